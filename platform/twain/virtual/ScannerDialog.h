// The virtual scanner's own user interface: a modeless dialog with the page
// count, pixel type and resolution and a button that scans.
#pragma once

#include "twain/TwainTypes.h"

#include <QDialog>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace twain::virtual_scanner {

// Object names, for tests that drive the dialog.
constexpr const char* kDialogName = "virtualScannerDialog";
constexpr const char* kScanButtonName = "scanButton";
constexpr const char* kCloseButtonName = "closeButton";

struct ScanChoices {
    int pages;
    TW_UINT16 pixelType;
    double dpi;
};

class ScannerDialog : public QDialog {
public:
    struct Setup {
        int pages = 1;
        std::vector<TW_UINT16> pixelTypes;
        TW_UINT16 pixelType = TWPT_BW;
        std::vector<double> resolutions;
        double resolution = 200;
    };

    ScannerDialog(QWidget* parent, const Setup& setup, std::function<void(const ScanChoices&)> onScan,
                  std::function<void()> onClose);

    // While pages are waiting to be transferred the scan button is off.
    void SetBusy(bool busy);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QSpinBox* pages_;
    QComboBox* pixelType_;
    QComboBox* resolution_;
    QPushButton* scan_;
    QLabel* status_;
    std::function<void(const ScanChoices&)> onScan_;
    std::function<void()> onClose_;
};

}  // namespace twain::virtual_scanner
