/*
 * Builds documents with their frame and view from three factories and tracks the open ones in a
 * list. OpenDocumentFile passes a load step to OpenDocumentWith, which registers the new document,
 * creates its frame, runs the load and only then lets the frame do its initial update. The list
 * and each document's pointer to its template change together, and a dying document takes itself
 * off through RemoveDocument.
 */
#include "mfc/DocTemplate.h"

#include <algorithm>

#include "mfc/Document.h"
#include "mfc/FrameWnd.h"
#include "mfc/View.h"
#include "mfc/WinApp.h"

namespace mfc {

CDocTemplate::CDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame, ViewFactory view)
    : m_nIDResource(resourceId),
      m_makeDocument(std::move(document)),
      m_makeFrame(std::move(frame)),
      m_makeView(std::move(view)) {}

CDocTemplate::~CDocTemplate() {
    // Documents still open when the program ends go with their template.
    while (!m_documents.empty()) {
        CDocument* document = m_documents.back();
        // Unlinking both sides before the delete keeps the document's destructor from calling back
        // into this template.
        m_documents.pop_back();
        document->m_pDocTemplate = nullptr;
        delete document;
    }
}

std::string CDocTemplate::GetDocString(DocStringIndex index) const {
    const std::string s = LoadString(m_nIDResource);
    size_t start = 0;
    // Each round skips one field ended by a newline: for "A\nB\nC" and index 1, start becomes 2
    // and the result is "B". Too few fields give an empty string.
    for (int i = 0; i < index; ++i) {
        start = s.find('\n', start);
        if (start == std::string::npos) return std::string();
        ++start;
    }
    // In the last field find returns npos, which makes the length large enough for substr to run
    // to the end.
    return s.substr(start, s.find('\n', start) - start);
}

void CDocTemplate::AddDocument(CDocument* document) {
    m_documents.push_back(document);
    document->m_pDocTemplate = this;
}

void CDocTemplate::RemoveDocument(CDocument* document) {
    auto it = std::find(m_documents.begin(), m_documents.end(), document);
    if (it != m_documents.end()) m_documents.erase(it);
    document->m_pDocTemplate = nullptr;
}

CMDIChildWnd* CDocTemplate::CreateNewFrame(CDocument* document) {
    CMDIFrameWnd* main = AfxGetMainWnd();
    if (!main) return nullptr;
    CMDIChildWnd* frame = m_makeFrame();
    CView* view = frame ? m_makeView() : nullptr;
    // Covers a failure of either factory; the frame is deleted by hand because LoadFrame has not
    // taken over yet.
    if (!view) {
        delete frame;
        return nullptr;
    }
    CCreateContext context{document, this};
    if (!frame->LoadFrame(m_nIDResource, main, &context, view)) return nullptr;  // it deleted itself
    return frame;
}

CDocument* CDocTemplate::OpenDocumentFile(const std::string& path, bool makeVisible) {
    return OpenDocumentWith(
        [&](CDocument* document) {
            if (path.empty()) {
                SetDefaultTitle(document);
                if (!document->OnNewDocument()) return false;
                // Counted only after success, so a failed attempt leaves its number to the next
                // document. With a count of 2 the title ends in 3.
                ++m_nUntitledCount;
            } else {
                if (!document->OnOpenDocument(path)) return false;
                document->SetPathName(path);
            }
            return true;
        },
        makeVisible);
}

CDocument* CDocTemplate::OpenDocumentWith(const std::function<bool(CDocument*)>& load, bool makeVisible) {
    CDocument* document = m_makeDocument();
    if (!document) return nullptr;
    AddDocument(document);
    CMDIChildWnd* frame = CreateNewFrame(document);
    if (!frame) {
        // The destructor also takes the document off the list.
        delete document;
        return nullptr;
    }
    if (!load(document)) {
        frame->DestroyWindow();  // the document goes with its last view
        return nullptr;
    }
    frame->InitialUpdateFrame(document, makeVisible);
    return document;
}

void CDocTemplate::SetDefaultTitle(CDocument* document) {
    std::string name = GetDocString(docName);
    if (name.empty()) name = "Unbenannt";
    document->SetTitle(name + std::to_string(m_nUntitledCount + 1));
}

bool CDocTemplate::SaveAllModified() {
    const std::vector<CDocument*> documents = m_documents;
    for (CDocument* document : documents)
        if (!document->SaveModified()) return false;
    return true;
}

void CDocTemplate::CloseAllDocuments() {
    // A copy, because closing documents removes them from m_documents.
    const std::vector<CDocument*> documents = m_documents;
    for (CDocument* document : documents) {
        // Read before closing, since OnCloseDocument deletes an auto-delete document. One that
        // survives has to be taken off the list here.
        const bool autoDelete = document->m_bAutoDelete;
        document->OnCloseDocument();
        if (!autoDelete) RemoveDocument(document);
    }
}

}  // namespace mfc
