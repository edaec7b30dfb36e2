#include "kivrel/shell/KestraFDlg.h"

#include <cstdio>

#include "kivrel/res/StringTable.h"
#include "mfc/Prompter.h"
#include "mfc/WinApp.h"

namespace kivrel {

bool CKestraFDlg::OnFileNameOK() {
    // A name with an extension is the one written; the dialog's own overwrite prompt covers it.
    if (!GetFileExt().empty()) return false;
    // Otherwise the save appends the extension of the selected type.
    const std::string path = GetPathName() + (m_ofn.nFilterIndex == 2 ? ".bmp" : ".tif");
    std::FILE* existing = std::fopen(path.c_str(), "rb");
    if (!existing) return false;
    std::fclose(existing);
    return mfc::AfxMessageBox(path + std::string(ResString(ids::IDS_FILE_EXISTS)), mfc::MB_YESNO) == mfc::IDNO;
}

}  // namespace kivrel
