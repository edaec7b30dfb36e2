/*
 * Lets the user choose page count, pixel type and resolution, and reports what they do through two
 * callbacks. A click on the scan button reads the widgets at that moment and passes the choices to
 * onScan_. The close button, the window's own close control and Escape all lead to onClose_, and
 * none of them hides the dialog itself. SetBusy switches scanning off and on from outside.
 */
#include "ScannerDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace twain::virtual_scanner {

namespace {
QString PixelTypeName(TW_UINT16 type) {
    switch (type) {
        case TWPT_BW: return QStringLiteral("Schwarzweiß");
        case TWPT_GRAY: return QStringLiteral("Graustufen");
        case TWPT_RGB: return QStringLiteral("Farbe");
        // A type without a name still gets a label of its own.
        default: return QStringLiteral("Typ %1").arg(type);
    }
}
}  // namespace

// The setup supplies the lists and the preselected entries. Both callbacks must be callable, since
// they are invoked without a test.
ScannerDialog::ScannerDialog(QWidget* parent, const Setup& setup, std::function<void(const ScanChoices&)> onScan,
                             std::function<void()> onClose)
    : QDialog(parent), onScan_(std::move(onScan)), onClose_(std::move(onClose)) {
    setObjectName(kDialogName);
    setWindowTitle(QStringLiteral("Virtueller Scanner"));
    setModal(false);

    auto* form = new QFormLayout;
    pages_ = new QSpinBox(this);
    pages_->setObjectName("pageCount");
    // Set before the value, because a spin box clamps to its present range and starts with a
    // maximum of 99.
    pages_->setRange(1, 999);
    pages_->setValue(setup.pages);
    form->addRow(QStringLiteral("&Seitenzahl:"), pages_);

    pixelType_ = new QComboBox(this);
    pixelType_->setObjectName("pixelType");
    for (TW_UINT16 type : setup.pixelTypes) {
        // The type travels as item data, which the scan click reads back instead of the label. If
        // setup.pixelType is not in the list, the first entry stays selected.
        pixelType_->addItem(PixelTypeName(type), type);
        if (type == setup.pixelType) pixelType_->setCurrentIndex(pixelType_->count() - 1);
    }
    form->addRow(QStringLiteral("&Bildtyp:"), pixelType_);

    resolution_ = new QComboBox(this);
    resolution_->setObjectName("resolution");
    for (double dpi : setup.resolutions) {
        resolution_->addItem(QStringLiteral("%1 dpi").arg(dpi), dpi);
        // An exact comparison, so the preselected resolution must be the same double as a list
        // entry.
        if (dpi == setup.resolution) resolution_->setCurrentIndex(resolution_->count() - 1);
    }
    form->addRow(QStringLiteral("&Auflösung:"), resolution_);

    status_ = new QLabel(this);
    status_->setObjectName("status");

    scan_ = new QPushButton(QStringLiteral("Sca&nnen"), this);
    scan_->setObjectName(kScanButtonName);
    scan_->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("S&chließen"), this);
    close->setObjectName(kCloseButtonName);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(scan_);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    // A dialog: a close button only, and room for its title beside the
    // window manager's icon and button, set in a bold font.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont titleFont = font();
    titleFont.setBold(true);
    constexpr int kTitleBarRoom = 120;
    // The size hint is taken after the layout is filled, so the dialog fits its widgets as well as
    // its title.
    setMinimumWidth(std::max(sizeHint().width(), QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + kTitleBarRoom));

    connect(scan_, &QPushButton::clicked, this, [this] {
        // Black and white at 200 dpi remain in force when a list is empty, as its current index is
        // then -1.
        ScanChoices choices{pages_->value(), TWPT_BW, 200};
        if (pixelType_->currentIndex() >= 0) choices.pixelType = static_cast<TW_UINT16>(pixelType_->currentData().toUInt());
        if (resolution_->currentIndex() >= 0) choices.dpi = resolution_->currentData().toDouble();
        onScan_(choices);
    });
    connect(close, &QPushButton::clicked, this, [this] { onClose_(); });
}

void ScannerDialog::SetBusy(bool busy) {
    scan_->setEnabled(!busy);
    status_->setText(busy ? QStringLiteral("Die Seiten werden übertragen …") : QString());
}

// Closing the window asks the application to close the source; the window
// goes when the application disables it.
void ScannerDialog::closeEvent(QCloseEvent* event) {
    // An ignored close event keeps the window open.
    event->ignore();
    onClose_();
}

// QDialog calls this on Escape. The base version would hide the dialog, so it is deliberately not
// called.
void ScannerDialog::reject() { onClose_(); }

}  // namespace twain::virtual_scanner
