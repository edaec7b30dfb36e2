/*
 * Turns the settings held in m_ofn and the constructor's strings into one FileDialogRequest, lets
 * the prompter show it, and keeps the answer. DoModal reads the settings when it runs, so changes
 * to them must come first. The name getters cut their results from the path that DoModal stored.
 */
#include "mfc/FileDialog.h"

#include "mfc/Prompter.h"

namespace mfc {

CFileDialog::CFileDialog(bool openFileDialog, const char* defExt, const char* fileName, unsigned flags,
                         const char* filter, QWidget* parent)
    : m_bOpenFileDialog(openFileDialog),
      m_strDefExt(defExt ? defExt : ""),
      m_strInitialName(fileName ? fileName : ""),
      m_strFilter(filter ? filter : ""),
      m_pParent(parent) {
    m_ofn.Flags = flags | OFN_EXPLORER;
}

int CFileDialog::DoModal() {
    FileDialogRequest request;
    request.kind = m_bOpenFileDialog ? FileDialogRequest::Kind::Open : FileDialogRequest::Kind::Save;
    request.title = m_ofn.lpstrTitle;
    request.filter = m_strFilter;
    request.filterIndex = m_ofn.nFilterIndex;
    request.initialName = m_strInitialName;
    request.defaultExt = m_strDefExt;
    request.multiSelect = (m_ofn.Flags & OFN_ALLOWMULTISELECT) != 0;
    request.fileMustExist = (m_ofn.Flags & OFN_FILEMUSTEXIST) != 0;
    request.overwritePrompt = (m_ofn.Flags & OFN_OVERWRITEPROMPT) != 0;
    request.nameBufferSize = m_ofn.nMaxFile;
    request.owner = m_pParent;
    request.checkBox = m_strCheckBox;
    request.checked = m_bChecked;
    // The candidate path and filter are stored before OnFileNameOK runs, so an override can
    // already use GetFileName and GetFileExt. A nonzero return from it means refusal, hence the
    // negation.
    request.nameCheck = [this](const std::string& path, int filterIndex) {
        m_strPath = path;
        m_ofn.nFilterIndex = filterIndex;
        return !OnFileNameOK();
    };
    const FileDialogResult result = GetPrompter().FileDialog(request);
    if (!result.ok || result.paths.empty()) return IDCANCEL;
    m_strPath = result.paths.front();
    m_bChecked = result.checked;
    // A filter index of 0 or less leaves the earlier one standing.
    if (result.filterIndex > 0) m_ofn.nFilterIndex = result.filterIndex;
    return IDOK;
}

std::string CFileDialog::GetFileName() const {
    const size_t slash = m_strPath.rfind('/');
    return slash == std::string::npos ? m_strPath : m_strPath.substr(slash + 1);
}

std::string CFileDialog::GetFileExt() const {
    const std::string name = GetFileName();
    // Searching the bare name keeps dots in folder names out: "/a.b/file" gives an empty string,
    // "x.tar.gz" gives "gz".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace mfc
