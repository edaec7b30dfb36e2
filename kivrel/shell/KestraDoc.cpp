#include "kivrel/shell/KestraDoc.h"

#include <cctype>
#include <new>

#include "kivrel/image/DibImage.h"
#include "kivrel/image/Tiff.h"
#include "kivrel/shell/MainFrm.h"
#include "kivrel/shell/ReportError.h"
#include "kivrel/view/KestraView.h"
#include "mfc/File.h"
#include "mfc/WinApp.h"

namespace kivrel {
namespace {

// The three characters after the last "." of the path, lower case; empty
// when the path has no ".".
std::string Extension3(const std::string& path, bool* hasDot) {
    const size_t dot = path.rfind('.');
    *hasDot = dot != std::string::npos;
    if (!*hasDot) return std::string();
    std::string ext = path.substr(dot + 1, 3);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

CKestraDoc::CKestraDoc() = default;

CKestraDoc::~CKestraDoc() {
    delete m_pImage;
    CloseTiffStream();
}

CKestraView* CKestraDoc::GetView() const { return dynamic_cast<CKestraView*>(GetFirstView()); }

void CKestraDoc::CloseTiffStream() {
    if (m_pTiffStream) std::fclose(m_pTiffStream);
    m_pTiffStream = nullptr;
    m_nTiffPages = 0;
}

void CKestraDoc::ResetView() {
    if (CKestraView* view = GetView()) view->ResetDisplay();
}

CDibImage* CKestraDoc::NewImage() {
    delete m_pImage;
    m_pImage = new (std::nothrow) CDibImage;
    return m_pImage;
}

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
        file.Close();
        if (!read) {
            ResetView();
            return false;
        }
    } else if (ext == "tif") {
        CloseTiffStream();
        m_pTiffStream = std::fopen(path.c_str(), "rb");
        if (!m_pTiffStream) {
            ReportError(ERR_OPEN);
            ResetView();
            return false;
        }
        m_nTiffPages = TiffGetPageCount(m_pTiffStream);
        if (m_nTiffPages <= 0) {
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
        if (main->m_nFrameSizeType == mfc::SIZE_MAXIMIZED)
            main->showMaximized();
        else
            main->showNormal();
    }
    if (!ShowImage()) return;
    SetModifiedFlag(true);
}

}  // namespace kivrel
