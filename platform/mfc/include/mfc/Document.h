// A document: title, path, modified flag and its views. Closing asks through
// the save-modified question, which a derived document may replace.
#pragma once

#include <string>
#include <vector>

#include "mfc/CmdTarget.h"

namespace mfc {

class CDocTemplate;
class CFrameWnd;
class CView;

class CDocument : public CCmdTarget {
public:
    CDocument();
    ~CDocument() override;

    const std::string& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(const std::string& title);
    const std::string& GetPathName() const { return m_strPathName; }
    // Takes the full path, titles the document with the file name and, when
    // asked, enters the path in the recent-file list.
    virtual void SetPathName(const std::string& path, bool addToMRU = true);

    virtual bool IsModified() { return m_bModified; }
    virtual void SetModifiedFlag(bool modified = true) { m_bModified = modified; }

    // New untitled document: clears the contents.
    virtual bool OnNewDocument();
    // The framework's part of opening: the file must be readable; a failure
    // shows the framework's message. Clears the contents and the modified flag.
    virtual bool OnOpenDocument(const std::string& path);
    // Destroys every frame showing the document, then the document itself.
    virtual void OnCloseDocument();
    // Asked before the document or the program closes; true allows closing.
    // The framework's question: string 61699 with Yes, No and Cancel.
    virtual bool SaveModified();
    // Asked when `frame` is closing; only the last frame of a document asks.
    virtual bool CanCloseFrame(CFrameWnd* frame);
    virtual void DeleteContents() {}
    // Used by the framework's question on Yes; the framework itself cannot save.
    virtual bool DoFileSave() { return false; }

    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& GetViews() const { return m_views; }
    CView* GetFirstView() const { return m_views.empty() ? nullptr : m_views.front(); }
    void UpdateAllViews(CView* sender, long hint = 0);

    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

    bool OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI) override;

    // Command 57602 ("&Schließen").
    virtual void OnFileClose();

    bool m_bAutoDelete = true;

private:
    friend class CDocTemplate;
    void UpdateFrameTitles();

    std::string m_strTitle;
    std::string m_strPathName;
    bool m_bModified = false;
    bool m_bClosing = false;
    std::vector<CView*> m_views;
    CDocTemplate* m_pDocTemplate = nullptr;
};

}  // namespace mfc
