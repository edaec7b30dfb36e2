/*
 * Lays out the dialog as a grid, with the icon beside three lines of text and an OK button that
 * closes it.
 */
#include "kivrel/shell/AboutDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "kivrel/res/Resources.h"

namespace kivrel {

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(res::IDD_ABOUTBOX, parent) {
    setWindowTitle(QString::fromUtf8(res::kAboutCaption));
    auto* layout = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setObjectName("icon");
    icon->setPixmap(Icon(res::IDR_MAINFRAME).pixmap(32, 32));
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    const char* lines[] = {res::kAboutProduct, res::kAboutVersion, res::kAboutNotice};
    for (int i = 0; i < 3; ++i) layout->addWidget(new QLabel(QString::fromUtf8(lines[i]), this), i, 1);
    auto* ok = new QPushButton(QString::fromUtf8(res::kAboutOk), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, 2, Qt::AlignTop);
    layout->setColumnStretch(1, 1);
    // 304 x 68 dialog units of the dialog's font.
    const QFontMetrics metrics(font());
    // A dialog unit is a quarter of the average character width and an eighth of the height.
    // Multiplying first keeps the rounding small: width 7 and height 15 give 532 x 127 pixels.
    setMinimumSize(304 * metrics.averageCharWidth() / 4, 68 * metrics.height() / 8);
}

}  // namespace kivrel
