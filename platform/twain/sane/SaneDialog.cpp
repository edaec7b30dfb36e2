/*
 * Shows the scan settings with a preview and passes the user's wishes on; the scanning itself is
 * left to the owner. Show fills the controls from a Setup, the buttons call the callbacks in
 * Actions, two of them with what Choices reads back, and the owner reports through SetScanning,
 * SetProgress, SetPreview and EndScanning. The paper list and the preview mirror each other:
 * choosing an entry moves the marked area, and an area dragged on the preview selects an entry of
 * its own. Areas are in millimetres, and the pane converts them to and from pixels.
 */
#include "SaneDialog.h"

#include "Threshold.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace twain::sane_source {

namespace {

struct Paper {
    const char* name;
    const char* shown;
    double width, height;  // millimetres
};
constexpr Paper kPapers[] = {
    {"A4", "A4 (210 × 297 mm)", 210, 297},
    {"A5", "A5 (148 × 210 mm)", 148, 210},
    {"Letter", "Letter (8,5 × 11 Zoll)", 215.9, 279.4},
    {"Legal", "Legal (8,5 × 14 Zoll)", 215.9, 355.6},
};

}  // namespace

// Places the sheet at the top left corner of `full` without cutting it to that area: Legal on a
// bed 297 mm long still ends 355.6 mm below the top. An unknown name gives nothing.
std::optional<Area> PaperArea(const std::string& paper, const Area& full) {
    if (paper == kWholeArea) return full;
    for (const Paper& p : kPapers)
        if (paper == p.name) return Area{full.left, full.top, full.left + p.width, full.top + p.height};
    return {};
}

// --- The preview -------------------------------------------------------------

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setObjectName(kPreviewName);
    setMinimumSize(220, 220);
    setCursor(Qt::CrossCursor);
}

void PreviewPane::SetPicture(const QImage& picture, const Area& full) {
    picture_ = picture;
    full_ = full;
    update();
}

// Does not call `selected`, so the dialog can mark an area without being told of it in return.
void PreviewPane::SetSelection(const std::optional<Area>& area) {
    selection_ = area;
    update();
}

void PreviewPane::SetWhole(const Area& full) {
    full_ = full;
    update();
}

// Fits the area into the pane with its proportions kept, taking A4 while no size is known. A4 in a
// pane of 222 × 299 pixels gets scale 1 and lies at (6, 1), 210 × 297 pixels large. At least one
// pixel each way keeps the divisions in AreaOf valid.
QRect PreviewPane::PictureRect() const {
    const double w = full_.Width() > 0 ? full_.Width() : 210, h = full_.Height() > 0 ? full_.Height() : 297;
    const double scale = std::min((width() - 2) / w, (height() - 2) / h);
    const int pw = std::max(1, static_cast<int>(w * scale)), ph = std::max(1, static_cast<int>(h * scale));
    return QRect((width() - pw) / 2, (height() - ph) / 2, pw, ph);
}

// The corners may come in any order, and points outside the picture count as its edge. With the
// picture 210 pixels wide from x = 6 and a bed 210 mm wide from 0, x = 111 gives 105 mm.
Area PreviewPane::AreaOf(const QPoint& a, const QPoint& b) const {
    const QRect r = PictureRect();
    auto mmX = [&](int x) { return full_.left + std::clamp(double(x - r.left()) / r.width(), 0.0, 1.0) * full_.Width(); };
    auto mmY = [&](int y) { return full_.top + std::clamp(double(y - r.top()) / r.height(), 0.0, 1.0) * full_.Height(); };
    return Area{std::min(mmX(a.x()), mmX(b.x())), std::min(mmY(a.y()), mmY(b.y())), std::max(mmX(a.x()), mmX(b.x())),
                std::max(mmY(a.y()), mmY(b.y()))};
}

void PreviewPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = PictureRect();
    painter.fillRect(r, Qt::white);
    if (!picture_.isNull()) painter.drawImage(r, picture_);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    std::optional<Area> shown = selection_;
    // A drag under way hides the stored selection, which stays as it was until the button is
    // released.
    if (dragFrom_) shown = AreaOf(*dragFrom_, dragTo_);
    if (!shown || full_.Width() <= 0 || full_.Height() <= 0) return;
    // The reverse of AreaOf, but without the clamp: paper larger than the bed is drawn past the
    // picture's edge.
    auto x = [&](double mm) { return r.left() + static_cast<int>((mm - full_.left) / full_.Width() * r.width()); };
    auto y = [&](double mm) { return r.top() + static_cast<int>((mm - full_.top) / full_.Height() * r.height()); };
    const QRect s(QPoint(x(shown->left), y(shown->top)), QPoint(x(shown->right), y(shown->bottom)));
    painter.fillRect(s, QColor(0, 120, 215, 50));
    painter.setPen(QPen(QColor(0, 120, 215), 1, Qt::DashLine));
    painter.drawRect(s);
}

void PreviewPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) return;
    dragFrom_ = event->position().toPoint();
    dragTo_ = *dragFrom_;
    update();
}

void PreviewPane::mouseMoveEvent(QMouseEvent* event) {
    if (!dragFrom_) return;
    dragTo_ = event->position().toPoint();
    update();
}

void PreviewPane::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragFrom_ || event->button() != Qt::LeftButton) return;
    const Area area = AreaOf(*dragFrom_, event->position().toPoint());
    dragFrom_.reset();
    // A click without a drag chooses nothing.
    if (area.Width() < 1 || area.Height() < 1) {
        // Less than 1 mm in either direction counts as a click; the repaint brings back the
        // earlier selection.
        update();
        return;
    }
    selection_ = area;
    update();
    if (selected) selected(area);
}

// --- The dialog --------------------------------------------------------------

QString SaneDialog::PixelTypeName(TW_UINT16 type) {
    switch (type) {
        case TWPT_BW: return QStringLiteral("Schwarzweiß");
        case TWPT_GRAY: return QStringLiteral("Graustufen");
        case TWPT_RGB: return QStringLiteral("Farbe");
        default: return QStringLiteral("Typ %1").arg(type);
    }
}

// Gives the label only; the device's own name travels in the item data. The order of the tests
// matters: "ADF Duplex" holds both words and must meet the duplex test first. A name that matches
// nothing is shown unchanged.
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

    // Every control has an access key of its own: M, L, W, T, P, F, V, S, A, H.
    auto* form = new QFormLayout;
    device_ = new QLabel(this);
    device_->setObjectName("device");
    form->addRow(QStringLiteral("Gerät:"), device_);
    pixelType_ = new QComboBox(this);
    pixelType_->setObjectName("pixelType");
    form->addRow(QStringLiteral("&Modus:"), pixelType_);
    resolution_ = new QComboBox(this);
    resolution_->setObjectName("resolution");
    form->addRow(QStringLiteral("Auf&lösung:"), resolution_);
    threshold_ = new QSpinBox(this);
    threshold_->setObjectName("threshold");
    threshold_->setRange(0, 255);
    threshold_->setValue(128);
    threshold_->setToolTip(QStringLiteral("Hellere Punkte werden weiß, dunklere schwarz (0 bis 255)."));
    autoThreshold_ = new QCheckBox(QStringLiteral("Automa&tisch"), this);
    autoThreshold_->setObjectName("autoThreshold");
    autoThreshold_->setToolTip(QStringLiteral("Die Schwelle wird für jede Seite aus ihren Grautönen bestimmt."));
    auto* thresholdRow = new QHBoxLayout;
    thresholdRow->addWidget(threshold_);
    thresholdRow->addWidget(autoThreshold_);
    thresholdRow->addStretch();
    form->addRow(QStringLiteral("Sch&welle:"), thresholdRow);
    // A row made of a layout gets no buddy by itself, and without one the label's access key would
    // do nothing.
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(thresholdRow))) label->setBuddy(threshold_);
    source_ = new QComboBox(this);
    source_->setObjectName("paperSource");
    form->addRow(QStringLiteral("&Papierquelle:"), source_);
    paper_ = new QComboBox(this);
    paper_->setObjectName("paperSize");
    form->addRow(QStringLiteral("Papier&format:"), paper_);

    preview_ = new PreviewPane(this);
    preview_->selected = [this](const Area& area) { SelectPreviewArea(area); };

    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setEnabled(false);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setWordWrap(true);

    previewButton_ = new QPushButton(QStringLiteral("&Vorschau"), this);
    previewButton_->setObjectName(kPreviewButtonName);
    // Otherwise this button would become the default whenever it had the focus, and Enter would
    // start a preview instead of a scan. The same goes for the cancel and close buttons.
    previewButton_->setAutoDefault(false);
    scan_ = new QPushButton(QStringLiteral("&Scannen"), this);
    scan_->setObjectName(kScanButtonName);
    scan_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("&Abbrechen"), this);
    cancel_->setObjectName(kCancelButtonName);
    cancel_->setEnabled(false);
    cancel_->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("Sc&hließen"), this);
    close->setObjectName(kCloseButtonName);
    close->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(previewButton_);
    buttons->addStretch();
    buttons->addWidget(scan_);
    buttons->addWidget(cancel_);
    buttons->addWidget(close);

    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addWidget(preview_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(scan_, &QPushButton::clicked, this, [this] {
        if (actions_.scan) actions_.scan(Choices());
    });
    connect(previewButton_, &QPushButton::clicked, this, [this] {
        if (actions_.preview) actions_.preview(Choices());
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (actions_.cancel) actions_.cancel();
    });
    connect(close, &QPushButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    connect(pixelType_, &QComboBox::currentIndexChanged, this, [this] { UpdateThreshold(); });
    connect(autoThreshold_, &QCheckBox::toggled, this, [this] { UpdateThreshold(); });
    connect(paper_, &QComboBox::currentIndexChanged, this,
            [this] { preview_->SetSelection(AreaOf(paper_->currentData().toString().toStdString())); });
    Show(setup);
}

void SaneDialog::Show(const Setup& setup) {
    setWindowTitle(setup.title);
    device_->setText(setup.device);
    // Clearing and refilling would fire the handlers for each passing index; their work is done
    // once at the end instead. The resolution and source lists have no handler here and need no
    // blocker.
    const QSignalBlocker blockType(pixelType_), blockPaper(paper_);
    pixelType_->clear();
    for (TW_UINT16 type : setup.pixelTypes) {
        pixelType_->addItem(PixelTypeName(type), type);
        // The first item added to an empty list becomes current by itself, so a type that is not
        // on offer leaves the first one chosen. The next two lists work alike; resolutions are
        // compared exactly.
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
    thresholdOffered_ = setup.threshold;
    autoThreshold_->setChecked(setup.thresholdLevel == kAutomaticThreshold);
    // In automatic mode the spin box keeps its old number, which is there again when the box is
    // unticked.
    if (setup.thresholdLevel != kAutomaticThreshold) threshold_->setValue(setup.thresholdLevel);
    areaOffered_ = setup.area;
    fullArea_ = setup.fullArea;
    currentArea_ = setup.currentArea;
    previewArea_ = setup.previewArea;
    paper_->clear();
    if (setup.area) {
        if (setup.paper == kDeviceArea) paper_->addItem(QStringLiteral("Wie am Scanner eingestellt"), QString(kDeviceArea));
        paper_->addItem(QStringLiteral("Ganze Fläche"), QString(kWholeArea));
        for (const Paper& p : kPapers) paper_->addItem(QString::fromUtf8(p.shown), QString(p.name));
        if (previewArea_) paper_->addItem(QStringLiteral("Ausschnitt der Vorschau"), QString(kPreviewArea));
        const int at = paper_->findData(QString::fromStdString(setup.paper));
        // findData gives -1 for an unknown name; the first entry is taken then.
        paper_->setCurrentIndex(std::max(0, at));
    }
    preview_->SetWhole(fullArea_);
    preview_->SetSelection(AreaOf(paper_->currentData().toString().toStdString()));
    // Applies the current state again, because what is enabled depends on the new entry counts,
    // areaOffered_ and thresholdOffered_.
    SetScanning(scanning_);
}

std::optional<Area> SaneDialog::AreaOf(const std::string& paper) const {
    if (paper == kDeviceArea) return currentArea_;
    if (paper == kPreviewArea) return previewArea_;
    return PaperArea(paper, fullArea_);
}

// An empty list leaves its field at the default of ScanChoices. The threshold is filled in
// whatever the mode, but the area only for the preview section, whose name alone does not tell its
// size.
ScanChoices SaneDialog::Choices() const {
    ScanChoices choices;
    if (pixelType_->currentIndex() >= 0) choices.pixelType = static_cast<TW_UINT16>(pixelType_->currentData().toUInt());
    if (resolution_->currentIndex() >= 0) choices.dpi = resolution_->currentData().toDouble();
    if (source_->currentIndex() >= 0) choices.source = source_->currentData().toString().toStdString();
    choices.threshold = autoThreshold_->isChecked() ? kAutomaticThreshold : threshold_->value();
    if (paper_->currentIndex() >= 0) choices.paper = paper_->currentData().toString().toStdString();
    if (choices.paper == kPreviewArea) choices.area = previewArea_;
    return choices;
}

void SaneDialog::UpdateThreshold() {
    const bool bw = pixelType_->currentIndex() >= 0 && pixelType_->currentData().toUInt() == TWPT_BW;
    // The level needs three things: no scan running, an offer from the setup, and black-and-white
    // mode. The number is locked as well while the automatic is on.
    const bool on = !scanning_ && thresholdOffered_ && bw;
    autoThreshold_->setEnabled(on);
    threshold_->setEnabled(on && !autoThreshold_->isChecked());
}

// Runs when a drag on the preview ends. The pane already shows the area, so the list's handler is
// held back; the entry is added if the list lacks it and reused after that.
void SaneDialog::SelectPreviewArea(const Area& area) {
    previewArea_ = area;
    const QSignalBlocker block(paper_);
    int at = paper_->findData(QString(kPreviewArea));
    if (at < 0) {
        paper_->addItem(QStringLiteral("Ausschnitt der Vorschau"), QString(kPreviewArea));
        at = paper_->count() - 1;
    }
    paper_->setCurrentIndex(at);
}

// The pane maps pixels with its own copy of the area and the dialog places paper with fullArea_,
// so both must change together.
void SaneDialog::SetPreview(const QImage& picture, const Area& full) {
    fullArea_ = full;
    preview_->SetPicture(picture, full);
}

void SaneDialog::SetScanning(bool scanning) {
    scanning_ = scanning;
    scan_->setEnabled(!scanning);
    previewButton_->setEnabled(!scanning && areaOffered_);
    cancel_->setEnabled(scanning);
    // A list with fewer than two entries offers no choice and stays disabled.
    for (QComboBox* box : {pixelType_, resolution_, source_, paper_}) box->setEnabled(!scanning && box->count() > 1);
    preview_->setEnabled(!scanning && areaOffered_);
    UpdateThreshold();
    progress_->setEnabled(scanning);
    if (scanning) {
        progress_->setRange(0, 100);
        progress_->setValue(0);
    }
}

void SaneDialog::EndScanning(bool complete) {
    SetScanning(false);
    // A scan of unknown length leaves the range at 0 to 0, in which no value would show.
    progress_->setRange(0, 100);
    progress_->setValue(complete ? 100 : 0);
    // Cancel may have had the focus and is disabled now. Scan can take it only after SetScanning
    // has enabled it again.
    scan_->setFocus(Qt::OtherFocusReason);
}

void SaneDialog::SetProgress(size_t done, size_t total) {
    if (total == 0) {
        // Qt shows a range of 0 to 0 as a busy bar without an end.
        progress_->setRange(0, 0);
        return;
    }
    progress_->setRange(0, 100);
    // 3,000,000 of 8,000,000 bytes give 37, rounded down; the cap holds when more bytes come than
    // were announced.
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

// Escape ends up here. During a scan it cancels only that scan; otherwise it asks for the source
// to be closed. The base class is not called, so the dialog does not hide itself.
void SaneDialog::reject() {
    if (scanning_) {
        if (actions_.cancel) actions_.cancel();
        return;
    }
    if (actions_.close) actions_.close();
}

}  // namespace twain::sane_source
