// The common open and save dialog as the framework's dialog class: built from
// the usual constructor arguments, shown through the prompter. A derived
// dialog may check a name the user confirms before the dialog closes.
#pragma once

#include <cstddef>
#include <string>

class QWidget;

namespace mfc {

// Dialog flags, with the framework's values.
constexpr unsigned OFN_OVERWRITEPROMPT = 0x00000002;
constexpr unsigned OFN_HIDEREADONLY = 0x00000004;
constexpr unsigned OFN_ALLOWMULTISELECT = 0x00000200;
constexpr unsigned OFN_FILEMUSTEXIST = 0x00001000;
constexpr unsigned OFN_EXPLORER = 0x00080000;

// What the dialog is opened with and, after it, what the user chose.
struct OPENFILENAME {
    unsigned Flags = 0;
    // The filter selected when the dialog opens, from 1; while a name is
    // checked and after the dialog closes, the one the user had selected.
    int nFilterIndex = 1;
    std::string lpstrTitle;  // empty: the system's title
    size_t nMaxFile = 260;   // size of the name buffer, terminating zero included
};

class CFileDialog {
public:
    // `filter` is "Description|pattern|...|"; `fileName` the initial name.
    CFileDialog(bool openFileDialog, const char* defExt = nullptr, const char* fileName = nullptr,
                unsigned flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                QWidget* parent = nullptr);
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;
    virtual ~CFileDialog() = default;

    // IDOK or IDCANCEL.
    virtual int DoModal();

    // The chosen name (while a name is checked: the name being checked).
    std::string GetPathName() const { return m_strPath; }
    std::string GetFileName() const;  // name and extension
    std::string GetFileExt() const;   // after the last "." of the name; empty without one

    OPENFILENAME m_ofn;
    // A check box in the dialog: its text (empty: none) and, after DoModal,
    // whether the user left it checked.
    std::string m_strCheckBox;
    bool m_bChecked = false;

protected:
    // Runs when the user confirms a name, GetPathName and m_ofn.nFilterIndex
    // telling which; true refuses the name and keeps the dialog open.
    virtual bool OnFileNameOK() { return false; }

private:
    bool m_bOpenFileDialog;
    std::string m_strDefExt;
    std::string m_strInitialName;
    std::string m_strFilter;
    QWidget* m_pParent;
    std::string m_strPath;
};

}  // namespace mfc
