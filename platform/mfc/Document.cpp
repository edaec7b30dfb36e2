/*
 * Keeps a document's title, path and contents in step with the views attached to it and the frames
 * around them. Closing the document destroys its frames, and losing the last view closes an
 * auto-delete document; m_bClosing stops these two paths from entering each other. OnCloseDocument
 * itself asks nothing, so SaveModified has to run before it, as in OnFileClose. Commands go to the
 * document's own tables first, then to its template.
 */
#include "mfc/Document.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "mfc/DocTemplate.h"
#include "mfc/FrameWnd.h"
#include "mfc/Prompter.h"
#include "mfc/View.h"
#include "mfc/WinApp.h"

namespace mfc {

CDocument::CDocument() { OnCommand(ID_FILE_CLOSE, [this] { OnFileClose(); }); }

CDocument::~CDocument() {
    // Views outliving their document must not reach it.
    for (CView* view : m_views) view->m_pDocument = nullptr;
    if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

void CDocument::SetTitle(const std::string& title) {
    m_strTitle = title;
    UpdateFrameTitles();
}

void CDocument::SetPathName(const std::string& path, bool addToMRU) {
    const QFileInfo info(QString::fromStdString(path));
    // Stored as an absolute path, while the title takes only the file name: "/tmp/a.txt" is shown
    // as "a.txt".
    m_strPathName = info.absoluteFilePath().toStdString();
    SetTitle(info.fileName().toStdString());
    if (addToMRU && AfxGetApp()) AfxGetApp()->AddToRecentFileList(m_strPathName);
}

bool CDocument::OnNewDocument() {
    DeleteContents();
    m_strPathName.clear();
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnOpenDocument(const std::string& path) {
    // Opened only to test that it can be read; on failure the method returns before
    // DeleteContents, so the present contents stay.
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        AfxMessageBox(AFX_IDP_FAILED_TO_OPEN_DOC, MB_ICONEXCLAMATION);
        return false;
    }
    file.close();
    DeleteContents();
    SetModifiedFlag(false);
    return true;
}

void CDocument::OnCloseDocument() {
    if (m_bClosing) return;
    m_bClosing = true;
    // Destroying a frame removes its view from the list.
    while (!m_views.empty()) {
        CView* view = m_views.front();
        CFrameWnd* frame = view->GetParentFrame();
        if (frame) {
            frame->DestroyWindow();
        }
        // Does nothing if destroying the frame already removed the view; for a view without a
        // frame it is what lets the loop end.
        RemoveView(view);
    }
    DeleteContents();
    // Must come last, as no member may be touched after the delete. A document that survives
    // clears the flag so that it can be closed again.
    if (m_bAutoDelete) delete this;
    else m_bClosing = false;
}

bool CDocument::SaveModified() {
    if (!IsModified()) return true;
    std::string text = LoadString(AFX_IDP_ASK_TO_SAVE);
    const size_t at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, m_strTitle);
    // No returns true and lets the caller go on without saving; Cancel or a failed save returns
    // false.
    switch (AfxMessageBox(text, MB_YESNOCANCEL)) {
        case IDCANCEL: return false;
        case IDYES: return DoFileSave();
        default: return true;
    }
}

// Asks about saving only if no view would remain in another frame. With views in frames A and B,
// closing A passes without a question.
bool CDocument::CanCloseFrame(CFrameWnd* frame) {
    for (CView* view : m_views)
        if (view->GetParentFrame() != frame) return true;  // another frame keeps the document
    return SaveModified();
}

void CDocument::AddView(CView* view) {
    if (std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
    m_views.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
    auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it == m_views.end()) return;
    m_views.erase(it);
    // The document may be deleted by the time RemoveView returns, so callers must not rely on it
    // afterwards.
    view->m_pDocument = nullptr;
    // A document whose last view has gone goes too.
    if (m_views.empty() && m_bAutoDelete && !m_bClosing) OnCloseDocument();
}

void CDocument::UpdateAllViews(CView* sender, long hint) {
    // The copy keeps the iteration valid if an OnUpdate adds or removes views.
    const std::vector<CView*> views = m_views;
    for (CView* view : views)
        if (view != sender) view->OnUpdate(sender, hint);
}

bool CDocument::OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI) {
    if (DispatchOwn(id, code, pUI)) return true;
    return m_pDocTemplate && m_pDocTemplate->OnCmdMsg(id, code, pUI);
}

void CDocument::OnFileClose() {
    if (!SaveModified()) return;
    OnCloseDocument();
}

void CDocument::UpdateFrameTitles() {
    for (CView* view : m_views)
        if (CFrameWnd* frame = view->GetParentFrame()) frame->OnUpdateFrameTitle();
    if (CMDIFrameWnd* main = AfxGetMainWnd()) main->OnUpdateFrameTitle();
}

}  // namespace mfc
