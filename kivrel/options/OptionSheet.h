// The options sheet: the zoom page, the forward-target page, and two buttons
// of its own beside OK that act on the zoom page.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <string>

#include "kivrel/options/OptionE.h"
#include "kivrel/options/OptionM.h"
#include "mfc/PropertySheet.h"

namespace kivrel {

class COptionSheet : public mfc::CPropertySheet {
public:
    static constexpr int IDC_APPLY = 1018;  // "Übernehmen"
    static constexpr int IDC_RESET = 1017;  // "Zurückstellen"

    explicit COptionSheet(const std::string& caption = {}, QWidget* parent = nullptr, int selectPage = 0);

    COptionM m_pageZoom;      // page 0, "Standardeinstellungen"
    COptionE m_pageTargets;   // page 1, "Ziel"
    // The extra buttons, while the sheet is shown.
    QPointer<QPushButton> m_btnApply;
    QPointer<QPushButton> m_btnReset;

    // Enables (1) or disables (0) both extra buttons.
    void EnableExtraButtons(int enable);

protected:
    bool OnInitDialog() override;

private:
    QPushButton* CreateExtraButton(unsigned textId, int id, void (COptionSheet::*handler)());
    void OnApplyZoom();
    void OnResetZoom();
};

}  // namespace kivrel
