/*
 * Loads, shows, turns and saves the one image a document holds. Whether the image comes from a
 * file, the scanner or a page read by the caller, it ends up in m_pImage and is shown by
 * ShowImage. Loading a file or a scan deletes the old image before the new one is read, so a
 * failure past that point resets the view instead of going back. The modified flag follows the
 * image: a displayed scan or turn sets it, a successful save clears it.
 */
#include "kivrel/shell/KestraDoc.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "kivrel/image/DibImage.h"
#include "kivrel/image/Tiff.h"
#include "kivrel/res/CommandIds.h"
#include "kivrel/res/StringTable.h"
#include "kivrel/shell/KestraFDlg.h"
#include "kivrel/shell/MainFrm.h"
#include "kivrel/shell/ReportError.h"
#include "kivrel/view/KestraView.h"
#include "mfc/File.h"
#include "mfc/Prompter.h"
#include "mfc/WinApp.h"

namespace kivrel {
namespace {

// The three characters after the last "." of the path, lower case; empty
// when the path has no ".".
std::string Extension3(const std::string& path, bool* hasDot) {
    const size_t dot = path.rfind('.');
    *hasDot = dot != std::string::npos;
    if (!*hasDot) return std::string();
    // Three characters at most, so "page.TIFF" and "page.tif" both give "tif". A path ending in
    // "." gives an empty string with hasDot true, as substr accepts a start equal to the length.
    std::string ext = path.substr(dot + 1, 3);
    // The cast matters: tolower is undefined for the negative values a plain char can have, such
    // as the bytes of an umlaut.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    // The lengths are compared first, which keeps std::equal from reading past the end of b.
    return a.size() == std::strlen(b) &&
           std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

CKestraDoc::CKestraDoc() { OnCommand(cmd::ID_FILE_SAVE, [this] { OnFileSave(); }); }

CKestraDoc::~CKestraDoc() {
    delete m_pImage;
    CloseTiffStream();
}

CKestraView* CKestraDoc::GetView() const { return dynamic_cast<CKestraView*>(GetFirstView()); }

// Can be called with no stream open and more than once: the pointer is cleared, so the file is not
// closed twice.
void CKestraDoc::CloseTiffStream() {
    if (m_pTiffStream) std::fclose(m_pTiffStream);
    m_pTiffStream = nullptr;
    m_nTiffPages = 0;
}

void CKestraDoc::ResetView() {
    if (CKestraView* view = GetView()) view->ResetDisplay();
}

CDibImage* CKestraDoc::NewImage() {
    // The old image goes before the allocation, and the nothrow new stores null on failure.
    // m_pImage therefore never points to the deleted image, but callers must test the result.
    delete m_pImage;
    m_pImage = new (std::nothrow) CDibImage;
    return m_pImage;
}

// Needs a non-null m_pImage. The view fits the image first and then builds its display from it; a
// document without a view counts as shown.
bool CKestraDoc::ShowImage() {
    if (CKestraView* view = GetView()) {
        view->FitOnLoad(*m_pImage);
        if (!view->RebuildDisplay(*m_pImage)) return false;
    }
    UpdateAllViews(nullptr);
    return true;
}

bool CKestraDoc::OnOpenDocument(const std::string& path) {
    if (!CDocument::OnOpenDocument(path)) return false;
    bool hasDot = false;
    const std::string ext = Extension3(path, &hasDot);
    if (!hasDot) {
        ReportError(ERR_FORMAT);
        return false;
    }

    if (ext == "bmp") {
        CloseTiffStream();
        if (!NewImage()) {
            ReportError(ERR_MEMORY);
            ResetView();
            return false;
        }
        mfc::CFile file;
        if (!file.Open(path, mfc::CFile::modeRead | mfc::CFile::shareDenyWrite)) {
            ReportError(ERR_OPEN);
            ResetView();
            return false;
        }
        const int read = m_pImage->ReadBmp(file);
        // Closed before the result is tested, so the file is released on failure as well.
        file.Close();
        if (!read) {
            ResetView();
            return false;
        }
    } else if (ext == "tif") {
        CloseTiffStream();
        // Unlike the BMP file, this one stays open after loading, until CloseTiffStream runs for
        // the next BMP or TIFF file, for SetPageImage or in the destructor.
        m_pTiffStream = std::fopen(path.c_str(), "rb");
        if (!m_pTiffStream) {
            ReportError(ERR_OPEN);
            ResetView();
            return false;
        }
        m_nTiffPages = TiffGetPageCount(m_pTiffStream);
        if (m_nTiffPages <= 0) {
            // Also sets the page count back to 0, so a zero or negative count does not stay
            // behind.
            CloseTiffStream();
            ReportError(ERR_TIFF_FORMAT);
            ResetView();
            return false;
        }
        m_nTiffPage = 0;
        if (!NewImage()) {
            ReportError(ERR_MEMORY);
            ResetView();
            return false;
        }
        if (!m_pImage->ReadTiff(m_pTiffStream, 0)) {
            ResetView();
            return false;
        }
    } else {
        ReportError(ERR_FORMAT);
        ResetView();
        return false;
    }
    return ShowImage();
}

void CKestraDoc::SetScannedImage(HGLOBAL hDib) {
    if (!NewImage()) {
        // ReadDib is not reached on this path, so the block has to be freed here. After ReadDib it
        // must not be freed again.
        GlobalFree(hDib);
        ReportError(ERR_MEMORY);
        ResetView();
        return;
    }
    if (!m_pImage->ReadDib(hDib)) {  // frees the block
        ResetView();
        return;
    }
    // Bring the main window back to the user, maximized if it was.
    if (auto* main = dynamic_cast<CMainFrame*>(mfc::AfxGetMainWnd())) {
        // CMainFrame::OnSize does not record the minimized state, so a frame minimized during the
        // scan still comes back maximized if it was so before.
        if (main->m_nFrameSizeType == mfc::SIZE_MAXIMIZED)
            main->showMaximized();
        else
            main->showNormal();
    }
    if (!ShowImage()) return;
    SetModifiedFlag(true);
}

bool CKestraDoc::SetPageImage(CDibImage* image, const std::string& title) {
    CloseTiffStream();
    // `image` must not be the one the document already holds, since that is deleted here. The
    // document keeps `image` even when false is returned, so the caller must not delete it.
    delete m_pImage;
    m_pImage = image;
    SetTitle(title);
    if (!ShowImage()) return false;
    SetModifiedFlag(false);
    return true;
}

void CKestraDoc::RotateImage(int angle) {
    // Leaves before the display and the modified flag are touched if there is no image or the turn
    // is refused.
    if (!m_pImage || !m_pImage->Rotate(angle)) return;
    if (CKestraView* view = GetView(); view && !view->RebuildDisplay(*m_pImage)) return;
    UpdateAllViews(nullptr);
    SetModifiedFlag(true);
}

void CKestraDoc::OnFileSave() {
    if (!m_pImage) return;  // an empty document has nothing to write
    const std::string filter(ResString(ids::IDS_SAVE_FILTER));
    CKestraFDlg dialog(false, nullptr, GetTitle().c_str(),
                       mfc::OFN_EXPLORER | mfc::OFN_OVERWRITEPROMPT | mfc::OFN_HIDEREADONLY, filter.c_str());
    dialog.m_ofn.lpstrTitle = std::string(ResString(ids::IDS_SAVE_TITLE));
    dialog.m_ofn.nFilterIndex = 2;  // " Bitmap-Datei"
    dialog.m_ofn.nMaxFile = 256;
    if (dialog.DoModal() != mfc::IDOK) return;

    std::string name = dialog.GetFileName();
    std::string path = dialog.GetPathName();
    const std::string ext = dialog.GetFileExt();
    bool bmp = false;
    if (ext.empty()) {
        // The selected type decides: "Scan" becomes "Scan.bmp" with filter 2 and "Scan.tif" with
        // any other. CKestraFDlg::OnFileNameOK builds the same path for its overwrite question, so
        // both rules have to change together.
        bmp = dialog.m_ofn.nFilterIndex == 2;
        const char* added = bmp ? ".bmp" : ".tif";
        name += added;
        path += added;
    } else if (EqualsNoCase(ext, "bmp")) {
        bmp = true;
    } else if (!EqualsNoCase(ext, "tif") && !EqualsNoCase(ext, "tiff")) {
        // The dialog is closed by now: a name such as "Scan.pdf" ends the command with a message
        // and nothing is written.
        mfc::AfxMessageBox(ids::IDS_SAVE_ONLY_BMP_TIFF, mfc::MB_OK);
        return;
    }

    int written;
    if (bmp) {
        written = m_pImage->WriteBmp(path);
    } else {
        const bool g3 = mfc::AfxMessageBox(ids::IDS_SAVE_G3_QUESTION, mfc::MB_YESNO | mfc::MB_ICONQUESTION) == mfc::IDYES;
        written = m_pImage->WriteTiff(path, g3);
    }
    if (!written) return;  // the writer has said why; the document stays as it was
    // Title and path change only after the write succeeded, using the name with any added
    // extension.
    SetTitle(name);
    SetPathName(path);
    SetModifiedFlag(false);
}

bool CKestraDoc::DoFileSave() {
    OnFileSave();
    return true;
}

}  // namespace kivrel
