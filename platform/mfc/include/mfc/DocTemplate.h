// The document template: makes a document, its child frame and its view, and
// names untitled documents after the template's document name with a running
// number (Tavek1, Tavek2, ...) that is never reused in a run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mfc/CmdTarget.h"

namespace mfc {

class CDocument;
class CMDIChildWnd;
class CView;

class CDocTemplate : public CCmdTarget {
public:
    // Fields of the template's document string, "\n"-separated.
    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };

    using DocumentFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CMDIChildWnd*()>;
    using ViewFactory = std::function<CView*()>;

    // `resourceId` names the document string, the child menu and the document icon.
    CDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame, ViewFactory view);
    ~CDocTemplate() override;

    unsigned GetResourceId() const { return m_nIDResource; }
    std::string GetDocString(DocStringIndex index) const;

    // Opens `path` as a new document, or makes a new untitled one when the
    // path is empty. The new child window is activated. Null on failure, with
    // nothing left behind.
    virtual CDocument* OpenDocumentFile(const std::string& path, bool makeVisible = true);
    // Makes a new document with its child window and fills it with `load`
    // instead of a file or the untitled path: it takes no untitled number and
    // no path. The new child window is activated. Null when `load` fails, with
    // nothing left behind.
    CDocument* OpenDocumentWith(const std::function<bool(CDocument*)>& load, bool makeVisible = true);
    // Gives a new document the next untitled name.
    virtual void SetDefaultTitle(CDocument* document);

    const std::vector<CDocument*>& Documents() const { return m_documents; }
    void AddDocument(CDocument* document);
    void RemoveDocument(CDocument* document);
    // Asks every document; false as soon as one refuses.
    bool SaveAllModified();
    void CloseAllDocuments();

private:
    CMDIChildWnd* CreateNewFrame(CDocument* document);

    unsigned m_nIDResource;
    DocumentFactory m_makeDocument;
    FrameFactory m_makeFrame;
    ViewFactory m_makeView;
    std::vector<CDocument*> m_documents;
    unsigned m_nUntitledCount = 0;
};

// The multiple-document template (one child window per document).
class CMultiDocTemplate : public CDocTemplate {
public:
    using CDocTemplate::CDocTemplate;
};

}  // namespace mfc
