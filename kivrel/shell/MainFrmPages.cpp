// The main frame's commands for documents of several pages.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <strings.h>

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include "kivrel/image/DibImage.h"
#include "kivrel/image/MultiPage.h"
#include "kivrel/ocr/Ocr.h"
#include "kivrel/options/Settings.h"
#include "kivrel/res/StringTable.h"
#include "kivrel/shell/KestraDoc.h"
#include "kivrel/shell/MainFrm.h"
#include "kivrel/shell/ReportError.h"
#include "mfc/DocTemplate.h"
#include "mfc/FileDialog.h"
#include "mfc/Profile.h"
#include "mfc/Prompter.h"
#include "mfc/WinApp.h"

namespace kivrel {
namespace {

// The save dialog's extension for filter 1 (PDF) and 2 (TIFF).
const char* AddedExtension(int filterIndex) { return filterIndex == 2 ? ".tif" : ".pdf"; }

// The save dialog of "Alle Seiten speichern": its name check asks, as the
// single-page save dialog does, before a name without extension would
// overwrite the file the save is going to write.
class CPagesFDlg : public mfc::CFileDialog {
public:
    using mfc::CFileDialog::CFileDialog;

protected:
    bool OnFileNameOK() override {
        if (!GetFileExt().empty()) return false;
        const std::string path = GetPathName() + AddedExtension(m_ofn.nFilterIndex);
        std::FILE* existing = std::fopen(path.c_str(), "rb");
        if (!existing) return false;
        std::fclose(existing);
        return mfc::AfxMessageBox(path + std::string(ResString(ids::IDS_FILE_EXISTS)), mfc::MB_YESNO) == mfc::IDNO;
    }
};

// "%1 - Seite %2" with the file name as the title bar shows it.
std::string PageTitle(const std::string& path, int page) {
    const size_t slash = path.rfind('/');
    std::string title(ResString(ids::IDS_PAGE_TITLE));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The number first: a file name may itself hold "%2".
    if (size_t at = title.find("%2"); at != std::string::npos) title.replace(at, 2, std::to_string(page + 1));
    if (size_t at = title.find("%1"); at != std::string::npos) title.replace(at, 2, name);
    return title;
}

// Every document window with an image, in the order the window menu lists them.
std::vector<CKestraDoc*> DocumentsWithImages(const CMainFrame& frame) {
    std::vector<CKestraDoc*> documents;
    for (mfc::CMDIChildWnd* child : frame.MDIChildren()) {
        auto* document = dynamic_cast<CKestraDoc*>(child->GetActiveDocument());
        if (document && document->m_pImage &&
            std::find(documents.begin(), documents.end(), document) == documents.end())
            documents.push_back(document);
    }
    return documents;
}

// The settings of text recognition: whether the save dialog's check box is
// checked, and the language ("deu", or for example "deu+eng").
constexpr char kOcrValue[] = "Ocr";
constexpr char kOcrLanguageValue[] = "OcrLanguage";

// Recognises the text of `pages` while a progress dialog with "Abbrechen"
// shows how far it is. The engine runs in child processes; this only polls
// them from the event loop, so the windows keep answering. Returns true with
// the words of every page; false when the user cancelled, or when the PDF
// file is to be saved without text (`withoutText`), after a message.
bool RecognisePages(const std::vector<const CDibImage*>& pages, QWidget* owner,
                    std::vector<std::vector<OcrWord>>& text, bool& withoutText) {
    withoutText = false;
    const std::string language = mfc::GetProfileString(kSettingsSection, kOcrLanguageValue, "deu");
    std::vector<PdfImage> pictures;
    for (const CDibImage* page : pages) pictures.push_back(PdfPageOf(*page));
    std::string missing;
    int rc = OcrCheckLanguage(language, &missing);
    COcrBatch batch;
    if (rc == OCR_OK) rc = batch.Start(pictures, language);
    if (rc == OCR_OK) {
        auto progressText = [&] {
            std::string label(ResString(ids::IDS_OCR_PROGRESS));
            label.replace(label.find("%1"), 2, std::to_string(std::min(batch.Done() + 1, batch.Count())));
            label.replace(label.find("%2"), 2, std::to_string(batch.Count()));
            return QString::fromStdString(label);
        };
        QProgressDialog progress(progressText(), QStringLiteral("Abbrechen"), 0, batch.Count(), owner);
        progress.setWindowTitle(QString::fromUtf8(ResString(ids::AFX_IDS_APP_TITLE).data()));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(0);
        progress.setAutoReset(false);
        progress.setAutoClose(false);
        QEventLoop loop;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            if (batch.Poll()) {
                loop.quit();
                return;
            }
            progress.setValue(batch.Done());
            progress.setLabelText(progressText());
        });
        QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
            batch.Cancel();
            loop.exit(1);
        });
        timer.start(20);
        progress.show();
        const bool cancelled = loop.exec() != 0;
        timer.stop();
        if (cancelled) return false;  // every process ended, every file of the batch removed
        rc = batch.Error();
    }
    if (rc != OCR_OK) {
        const std::string question = OcrMessage(rc, missing) + "\n" + std::string(ResString(ids::IDS_OCR_SAVE_WITHOUT));
        withoutText = mfc::AfxMessageBox(question, mfc::MB_YESNO | mfc::MB_ICONQUESTION) == mfc::IDYES;
        return false;
    }
    for (int page = 0; page < batch.Count(); ++page) text.push_back(batch.Words(page));
    return true;
}

}  // namespace

void CMainFrame::OnUpdateFileSaveAllPages(mfc::CCmdUI* pCmdUI) { pCmdUI->Enable(!DocumentsWithImages(*this).empty()); }

void CMainFrame::OnFileSaveAllPages() {
    const std::vector<CKestraDoc*> documents = DocumentsWithImages(*this);
    if (documents.empty()) return;
    const std::string filter(ResString(ids::IDS_PAGES_SAVE_FILTER));
    CPagesFDlg dialog(false, nullptr, documents.front()->GetTitle().c_str(),
                      mfc::OFN_EXPLORER | mfc::OFN_OVERWRITEPROMPT | mfc::OFN_HIDEREADONLY, filter.c_str());
    dialog.m_ofn.lpstrTitle = std::string(ResString(ids::IDS_PAGES_SAVE_TITLE));
    dialog.m_ofn.nFilterIndex = 1;  // "PDF-Dokument"
    dialog.m_ofn.nMaxFile = 256;
    dialog.m_strCheckBox = std::string(ResString(ids::IDS_OCR_CHECK));
    dialog.m_bChecked = mfc::GetProfileInt(kSettingsSection, kOcrValue, 0) != 0;
    if (dialog.DoModal() != mfc::IDOK) return;
    mfc::WriteProfileInt(kSettingsSection, kOcrValue, dialog.m_bChecked ? 1 : 0);

    std::string path = dialog.GetPathName();
    const std::string ext = dialog.GetFileExt();
    bool pdf = false;
    if (ext.empty()) {
        pdf = dialog.m_ofn.nFilterIndex != 2;
        path += AddedExtension(dialog.m_ofn.nFilterIndex);
    } else if (strcasecmp(ext.c_str(), "pdf") == 0) {
        pdf = true;
    } else if (strcasecmp(ext.c_str(), "tif") != 0 && strcasecmp(ext.c_str(), "tiff") != 0) {
        mfc::AfxMessageBox(ids::IDS_PAGES_SAVE_ONLY_PDF_TIFF, mfc::MB_OK);
        return;
    }

    std::vector<const CDibImage*> pages;
    for (CKestraDoc* document : documents) pages.push_back(document->m_pImage);
    int written;
    if (pdf) {
        std::vector<std::vector<OcrWord>> text;
        bool withText = false;
        if (dialog.m_bChecked) {
            bool withoutText = false;
            withText = RecognisePages(pages, this, text, withoutText);
            if (!withText && !withoutText) return;  // cancelled: nothing written, every document as it was
        }
        written = WritePdfPages(pages, path, PdfDocumentInfo(documents.front()->GetTitle()), withText ? &text : nullptr);
    } else {
        const bool g3 = mfc::AfxMessageBox(ids::IDS_SAVE_G3_QUESTION, mfc::MB_YESNO | mfc::MB_ICONQUESTION) == mfc::IDYES;
        written = WriteTiffPages(pages, path, g3);
    }
    if (!written) return;  // the writer has said why; every document stays as it was
    // Each page is kept in the new file: closing asks no more about it. The
    // documents keep their names, since none of them is that file.
    for (CKestraDoc* document : documents) document->SetModifiedFlag(false);
}

void CMainFrame::OnFileOpenAllPages() {
    mfc::CWinApp* app = mfc::AfxGetApp();
    if (!app || app->DocTemplates().empty()) return;
    mfc::CDocTemplate& docTemplate = *app->DocTemplates().front();
    mfc::FileDialogRequest request;
    request.kind = mfc::FileDialogRequest::Kind::Open;
    request.title = std::string(ResString(ids::IDS_PAGES_OPEN_TITLE));
    request.filter = std::string(ResString(ids::IDS_PAGES_OPEN_FILTER));
    request.filterIndex = 1;
    request.multiSelect = true;
    request.fileMustExist = true;
    const mfc::FileDialogResult result = mfc::GetPrompter().FileDialog(request);
    if (!result.ok) return;

    for (const std::string& path : result.paths) {
        // Any other file has one page: it opens as the open command opens it.
        const size_t dot = path.rfind('.');
        if (dot == std::string::npos || strncasecmp(path.c_str() + dot + 1, "tif", 3) != 0) {
            app->OpenDocumentFile(path);
            continue;
        }
        CTiffPages file;
        if (!file.Open(path)) continue;  // reported; the other files are still opened
        for (int page = 0; page < file.Count(); ++page) {
            std::unique_ptr<CDibImage> image(new (std::nothrow) CDibImage);
            if (!image) {
                ReportError(ERR_MEMORY);
                return;
            }
            if (!file.Read(page, *image)) continue;  // reported; the other pages still open
            docTemplate.OpenDocumentWith([&](mfc::CDocument* document) {
                auto* kestra = dynamic_cast<CKestraDoc*>(document);
                return kestra && kestra->SetPageImage(image.release(), PageTitle(path, page));
            });
        }
        if (file.Damaged()) ReportError(ERR_READ);
    }
}

}  // namespace kivrel
