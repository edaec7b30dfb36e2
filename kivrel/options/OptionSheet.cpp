/*
 * Joins the zoom page and the targets page in one sheet and adds two buttons that work on the zoom
 * page alone. The targets page switches these buttons off and on through EnableExtraButtons as it
 * is entered and left.
 */
#include "kivrel/options/OptionSheet.h"

#include "kivrel/res/StringTable.h"

namespace kivrel {

COptionSheet::COptionSheet(const std::string& caption, QWidget* parent, int selectPage)
    : CPropertySheet(caption, parent, selectPage) {
    // The order fixes the page indexes; OnApplyZoom and OnResetZoom rely on the zoom page being 0.
    AddPage(&m_pageZoom);
    AddPage(&m_pageTargets);
}

void COptionSheet::EnableExtraButtons(int enable) {
    // Both pointers are null until OnInitDialog has made the buttons, so an earlier call does
    // nothing.
    for (QPushButton* button : {m_btnApply.data(), m_btnReset.data()})
        if (button) button->setEnabled(enable != 0);
}

bool COptionSheet::OnInitDialog() {
    CPropertySheet::OnInitDialog();
    m_btnApply = CreateExtraButton(ids::IDS_APPLY, IDC_APPLY, &COptionSheet::OnApplyZoom);
    m_btnReset = CreateExtraButton(ids::IDS_RESET, IDC_RESET, &COptionSheet::OnResetZoom);
    // They start enabled unless the sheet opens on the targets page.
    EnableExtraButtons(GetActivePage() != &m_pageTargets);
    return true;
}

QPushButton* COptionSheet::CreateExtraButton(unsigned textId, int id, void (COptionSheet::*handler)()) {
    const std::string_view text = ResString(textId);
    auto* button = new QPushButton(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    mfc::CPropertyPage::SetDlgCtrlID(button, id);
    QObject::connect(button, &QPushButton::clicked, button, [this, handler] { (this->*handler)(); });
    AddExtraButton(button);
    return button;
}

void COptionSheet::OnApplyZoom() {
    if (GetActiveIndex() == 0) m_pageZoom.SaveSettings();
}

void COptionSheet::OnResetZoom() {
    // Only selects "fit" on the page; nothing is written until SaveSettings runs.
    if (GetActiveIndex() == 0)
        m_pageZoom.CheckRadioButton(COptionM::IDC_ZOOM_100, COptionM::IDC_ZOOM_FIT, COptionM::IDC_ZOOM_FIT);
}

}  // namespace kivrel
