// The forward-target page of the options: five targets, each a title and the
// program to start, and the reference target of the toolbar's send button.
#pragma once

#include <string>

#include "mfc/PropertySheet.h"

namespace kivrel {

class COptionE : public mfc::CPropertyPage {
public:
    static constexpr int kTargets = 5;
    // Control identifiers of each target's row.
    struct RowIds {
        int title;
        int command;
        int browse;  // "..."
        int refer;   // reference radio button
    };
    static constexpr RowIds kRowIds[kTargets] = {
        {1023, 1024, 1025, 1041}, {1029, 1030, 1031, 1042}, {1032, 1033, 1034, 1043},
        {1035, 1036, 1037, 1044}, {1038, 1039, 1040, 1045},
    };
    static constexpr int IDC_REFER_FIRST = 1041;
    static constexpr int IDC_REFER_LAST = 1045;

    COptionE();

    std::string m_strFwTitle1, m_strFwTitle2, m_strFwTitle3, m_strFwTitle4, m_strFwTitle5;
    // The full paths of the programs to start.
    std::string m_strFwCommand1, m_strFwCommand2, m_strFwCommand3, m_strFwCommand4, m_strFwCommand5;
    // Reference target 0 to 4; -1 when no radio button is selected, and until loaded.
    int m_nReferNum = -1;
    // 1 when the "&Bild senden" submenu must be rebuilt from the targets.
    int m_bSendMenuDirty = 0;

    // Title and command of target `index` (0 to 4).
    std::string& FwTitle(int index);
    const std::string& FwTitle(int index) const;
    std::string& FwCommand(int index);
    const std::string& FwCommand(int index) const;

    // Reads "ReferNum" and the ten texts; marks the send menu dirty when a text was found.
    void LoadSettings();
    // 1 when every pair of title and command is complete or empty, and the
    // controls are then taken into the fields; else 0 after the message.
    int ValidateTargets();
    // Moves the reference target to a target with a command, shows it and writes all eleven values.
    void SaveSettings();

    bool OnSetActive() override;
    bool OnKillActive() override;

protected:
    void CreateControls(QWidget* page) override;
    void DoDataExchange(bool saveAndValidate) override;

private:
    void OnBrowse(int index);
};

}  // namespace kivrel
