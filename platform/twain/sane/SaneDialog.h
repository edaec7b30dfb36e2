// The SANE source's own user interface: a modeless dialog with the device,
// mode, resolution and paper source, a scan button, a progress bar with a
// cancel button, and a line that says what happened.
#pragma once

#include "twain/TwainTypes.h"

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace twain::sane_source {

// Object names, for tests that drive the dialog.
constexpr const char* kDialogName = "saneSourceDialog";
constexpr const char* kScanButtonName = "scanButton";
constexpr const char* kCancelButtonName = "cancelButton";
constexpr const char* kCloseButtonName = "closeButton";

struct ScanChoices {
    TW_UINT16 pixelType;
    double dpi;          // 0: the device has no resolution option
    std::string source;  // empty: the device has no paper source option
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
    };
    struct Actions {
        std::function<void(const ScanChoices&)> scan;
        std::function<void()> cancel;
        std::function<void()> close;
    };

    SaneDialog(QWidget* parent, const Setup& setup, Actions actions);

    // Shows what the device is set to now (after the application's negotiation).
    void Show(const Setup& setup);
    // While a page is read: the choices and the scan button off, cancel on.
    void SetScanning(bool scanning);
    // Bytes read of the page; a total of 0 shows a busy bar.
    void SetProgress(size_t done, size_t total);
    void SetStatus(const QString& text);
    QString Status() const;

    // How a paper source is shown.
    static QString SourceName(const std::string& source);
    static QString PixelTypeName(TW_UINT16 type);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QLabel* device_;
    QComboBox* pixelType_;
    QComboBox* resolution_;
    QComboBox* source_;
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* scan_;
    QPushButton* cancel_;
    Actions actions_;
};

}  // namespace twain::sane_source
