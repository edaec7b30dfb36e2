/*
 * Keeps the default zoom as one number and shows it as two radio buttons. LoadSettings brings the
 * stored number into the field, DoDataExchange carries it between field and buttons, and
 * SaveSettings takes the buttons back into the field before it writes.
 */
#include "kivrel/options/OptionM.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "kivrel/options/Settings.h"
#include "mfc/Profile.h"

namespace kivrel {
namespace {

// Dialog 132.
constexpr char kCaption[] = "Standardeinstellungen";
constexpr int kWidthDlu = 237;
constexpr int kHeightDlu = 227;
constexpr char kZoomGroup[] = "Vergrößerung";
constexpr char kZoom100[] = "100%";
constexpr char kZoomFit[] = "Anpassen";

constexpr char kZoomFitValue[] = "ZoomFit";

}  // namespace

COptionM::COptionM() : CPropertyPage(kCaption, kWidthDlu, kHeightDlu) {}

void COptionM::LoadSettings() {
    // 999 only tells a missing value apart; it reads as fit like every non-zero number.
    m_nZoomFit = mfc::GetProfileInt(kSettingsSection, kZoomFitValue, 999) == 0 ? 0 : 1;
}

void COptionM::SaveSettings() {
    // Without this step the value from the last exchange would be written instead of the button
    // now selected.
    UpdateData(true);
    mfc::WriteProfileInt(kSettingsSection, kZoomFitValue, m_nZoomFit);
}

void COptionM::CreateControls(QWidget* page) {
    auto* group = new QGroupBox(QString::fromUtf8(kZoomGroup), page);
    // Both buttons are children of the group box, so selecting one clears the other.
    auto* zoom100 = new QRadioButton(QString::fromUtf8(kZoom100), group);
    SetDlgCtrlID(zoom100, IDC_ZOOM_100);
    auto* zoomFit = new QRadioButton(QString::fromUtf8(kZoomFit), group);
    SetDlgCtrlID(zoomFit, IDC_ZOOM_FIT);

    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(zoom100);
    groupLayout->addWidget(zoomFit);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addStretch(1);
}

void COptionM::DoDataExchange(bool saveAndValidate) {
    // The position in the identifier range is the stored number: 1019 gives 0, 1020 gives 1.
    DDX_Radio(saveAndValidate, IDC_ZOOM_100, IDC_ZOOM_FIT, m_nZoomFit);
}

}  // namespace kivrel
