// The SANE source's own user interface: a modeless dialog with the device,
// mode, resolution, threshold, paper source and paper size, a preview on
// which a rectangle sets the scan area, a scan button, a progress bar with a
// cancel button, and a line that says what happened.
#pragma once

#include "Options.h"
#include "twain/TwainTypes.h"

#include <QDialog>
#include <QImage>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace twain::sane_source {

// Object names, for tests that drive the dialog.
constexpr const char* kDialogName = "saneSourceDialog";
constexpr const char* kScanButtonName = "scanButton";
constexpr const char* kPreviewButtonName = "previewButton";
constexpr const char* kCancelButtonName = "cancelButton";
constexpr const char* kCloseButtonName = "closeButton";
constexpr const char* kPreviewName = "preview";

// The paper sizes of the dialog, by the names the settings keep; until the
// user chooses one the device's own area stands (kDeviceArea).
constexpr const char* kDeviceArea = "";
constexpr const char* kWholeArea = "full";
constexpr const char* kPreviewArea = "custom";
// The area of a paper size (kWholeArea, "A4", "A5", "Letter", "Legal") laid
// at the top left of the device's whole area; nothing for another name.
std::optional<Area> PaperArea(const std::string& paper, const Area& full);

struct ScanChoices {
    TW_UINT16 pixelType = TWPT_BW;
    double dpi = 0;          // 0: the device has no resolution option
    std::string source;      // empty: the device has no paper source option
    int threshold = -1;      // kAutomaticThreshold, or 0 to 255
    std::string paper;       // kDeviceArea: as the device is set
    std::optional<Area> area;  // the preview's area, for kPreviewArea
};

// The preview picture; dragging a rectangle on it chooses an area.
class PreviewPane : public QWidget {
public:
    explicit PreviewPane(QWidget* parent);
    void SetPicture(const QImage& picture, const Area& full);
    void SetSelection(const std::optional<Area>& area);
    void SetWhole(const Area& full);
    const QImage& Picture() const { return picture_; }
    // Where the whole area is drawn, within the widget.
    QRect PictureRect() const;
    std::function<void(const Area&)> selected;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Area AreaOf(const QPoint& a, const QPoint& b) const;
    QImage picture_;
    Area full_;
    std::optional<Area> selection_;
    std::optional<QPoint> dragFrom_;
    QPoint dragTo_;
};

class SaneDialog : public QDialog {
public:
    struct Setup {
        QString title, device;
        std::vector<TW_UINT16> pixelTypes;
        TW_UINT16 pixelType = TWPT_BW;
        std::vector<double> resolutions;
        double resolution = 0;
        std::vector<std::string> sources;
        std::string source;
        bool threshold = false;  // black and white has a threshold to set
        int thresholdLevel = -1;
        bool area = false;       // the device has area options
        Area fullArea, currentArea;
        std::string paper = kDeviceArea;
        std::optional<Area> previewArea;
    };
    struct Actions {
        std::function<void(const ScanChoices&)> scan;
        std::function<void(const ScanChoices&)> preview;
        std::function<void()> cancel;
        std::function<void()> close;
    };

    SaneDialog(QWidget* parent, const Setup& setup, Actions actions);

    // Shows what the device is set to now (after the application's negotiation).
    void Show(const Setup& setup);
    // While a page or preview is read: the choices and the scan buttons off,
    // cancel on, the bar back at 0. Afterwards the focus is on "Scannen",
    // and the bar back at 0 unless the page came complete.
    void SetScanning(bool scanning);
    void EndScanning(bool complete);
    // Bytes read of the page; a total of 0 shows a busy bar.
    void SetProgress(size_t done, size_t total);
    void SetStatus(const QString& text);
    QString Status() const;
    void SetPreview(const QImage& picture, const Area& full);
    ScanChoices Choices() const;

    // How a paper source is shown.
    static QString SourceName(const std::string& source);
    static QString PixelTypeName(TW_UINT16 type);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape: cancels what runs, and closes only when nothing does.
    void reject() override;

private:
    void UpdateThreshold();
    void SelectPreviewArea(const Area& area);
    std::optional<Area> AreaOf(const std::string& paper) const;

    QLabel* device_;
    QComboBox* pixelType_;
    QComboBox* resolution_;
    QSpinBox* threshold_;
    QCheckBox* autoThreshold_;
    QComboBox* source_;
    QComboBox* paper_;
    PreviewPane* preview_;
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* scan_;
    QPushButton* previewButton_;
    QPushButton* cancel_;
    Actions actions_;
    bool scanning_ = false;
    bool thresholdOffered_ = false;
    bool areaOffered_ = false;
    Area fullArea_, currentArea_;
    std::optional<Area> previewArea_;
};

}  // namespace twain::sane_source
