#include "SaneDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace twain::sane_source {

QString SaneDialog::PixelTypeName(TW_UINT16 type) {
    switch (type) {
        case TWPT_BW: return QStringLiteral("Schwarzweiß");
        case TWPT_GRAY: return QStringLiteral("Graustufen");
        case TWPT_RGB: return QStringLiteral("Farbe");
        default: return QStringLiteral("Typ %1").arg(type);
    }
}

QString SaneDialog::SourceName(const std::string& source) {
    const QString s = QString::fromStdString(source);
    const QString l = s.toLower();
    if (l.contains("flatbed")) return QStringLiteral("Flachbett");
    if (l.contains("duplex")) return QStringLiteral("Vorlageneinzug, beidseitig");
    if (l.contains("adf") || l.contains("feeder") || l.contains("automatic document"))
        return QStringLiteral("Vorlageneinzug");
    if (l.contains("transparency") || l.contains("tma")) return QStringLiteral("Durchlichtaufsatz");
    if (l.contains("negative")) return QStringLiteral("Negativfilm");
    return s;
}

SaneDialog::SaneDialog(QWidget* parent, const Setup& setup, Actions actions)
    : QDialog(parent), actions_(std::move(actions)) {
    setObjectName(kDialogName);
    setModal(false);

    auto* form = new QFormLayout;
    device_ = new QLabel(this);
    device_->setObjectName("device");
    form->addRow(QStringLiteral("Gerät:"), device_);
    pixelType_ = new QComboBox(this);
    pixelType_->setObjectName("pixelType");
    form->addRow(QStringLiteral("&Modus:"), pixelType_);
    resolution_ = new QComboBox(this);
    resolution_->setObjectName("resolution");
    form->addRow(QStringLiteral("&Auflösung:"), resolution_);
    source_ = new QComboBox(this);
    source_->setObjectName("paperSource");
    form->addRow(QStringLiteral("&Papierquelle:"), source_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setEnabled(false);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setWordWrap(true);

    scan_ = new QPushButton(QStringLiteral("S&cannen"), this);
    scan_->setObjectName(kScanButtonName);
    scan_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("&Abbrechen"), this);
    cancel_->setObjectName(kCancelButtonName);
    cancel_->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("S&chließen"), this);
    close->setObjectName(kCloseButtonName);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(scan_);
    buttons->addWidget(cancel_);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(scan_, &QPushButton::clicked, this, [this] {
        ScanChoices choices{TWPT_BW, 0, std::string()};
        if (pixelType_->currentIndex() >= 0) choices.pixelType = static_cast<TW_UINT16>(pixelType_->currentData().toUInt());
        if (resolution_->currentIndex() >= 0) choices.dpi = resolution_->currentData().toDouble();
        if (source_->currentIndex() >= 0) choices.source = source_->currentData().toString().toStdString();
        if (actions_.scan) actions_.scan(choices);
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (actions_.cancel) actions_.cancel();
    });
    connect(close, &QPushButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    Show(setup);
}

void SaneDialog::Show(const Setup& setup) {
    setWindowTitle(setup.title);
    device_->setText(setup.device);
    pixelType_->clear();
    for (TW_UINT16 type : setup.pixelTypes) {
        pixelType_->addItem(PixelTypeName(type), type);
        if (type == setup.pixelType) pixelType_->setCurrentIndex(pixelType_->count() - 1);
    }
    resolution_->clear();
    for (double dpi : setup.resolutions) {
        resolution_->addItem(QStringLiteral("%1 dpi").arg(dpi), dpi);
        if (dpi == setup.resolution) resolution_->setCurrentIndex(resolution_->count() - 1);
    }
    source_->clear();
    for (const std::string& s : setup.sources) {
        source_->addItem(SourceName(s), QString::fromStdString(s));
        if (s == setup.source) source_->setCurrentIndex(source_->count() - 1);
    }
    pixelType_->setEnabled(pixelType_->count() > 1);
    resolution_->setEnabled(resolution_->count() > 1);
    source_->setEnabled(source_->count() > 1);
}

void SaneDialog::SetScanning(bool scanning) {
    scan_->setEnabled(!scanning);
    cancel_->setEnabled(scanning);
    for (QComboBox* box : {pixelType_, resolution_, source_}) box->setEnabled(!scanning && box->count() > 1);
    progress_->setEnabled(scanning);
    if (scanning) {
        progress_->setRange(0, 100);
        progress_->setValue(0);
    }
}

void SaneDialog::SetProgress(size_t done, size_t total) {
    if (total == 0) {
        progress_->setRange(0, 0);
        return;
    }
    progress_->setRange(0, 100);
    progress_->setValue(static_cast<int>(std::min<size_t>(100, done * 100 / total)));
}

void SaneDialog::SetStatus(const QString& text) { status_->setText(text); }

QString SaneDialog::Status() const { return status_->text(); }

// Closing the window asks the application to close the source; the window
// goes when the application disables it.
void SaneDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (actions_.close) actions_.close();
}

void SaneDialog::reject() {
    if (actions_.close) actions_.close();
}

}  // namespace twain::sane_source
