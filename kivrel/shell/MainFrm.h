// The main window: an MDI frame with toolbar and status bar, the acquisition
// commands with the busy flag that keeps them from overlapping, one new
// document per scanned page, TWAIN event routing, the options sheet, and the
// temporary files of forwarded images, deleted when the frame goes.
#pragma once

#include <string>
#include <vector>

#include "kivrel/options/OptionSheet.h"
#include "mfc/FrameWnd.h"

namespace kivrel {

class CMainFrame : public mfc::CMDIFrameWnd {
    Q_OBJECT
public:
    static constexpr int kTempFileSlots = 50;
    static constexpr int kTempFileChars = 100;  // 99 characters and the terminating zero

    CMainFrame();
    ~CMainFrame() override;

    // Records a temporary file for deletion when the frame goes.
    void AddTempFile(const char* path);

    COptionSheet m_optionSheet;
    // Last size type of the main window other than minimized (0 restored, 2 maximized).
    int m_nFrameSizeType = 0;
    // The same for the document windows; the first one of a run opens maximized.
    int m_nChildSizeType = 0;
    int m_nTempFiles = 0;
    char m_szTempFiles[kTempFileSlots][kTempFileChars] = {};
    // An acquisition or a source selection is in progress.
    int m_bBusy = 0;

    void OnOptions();
    void OnScan();
    void OnSelectSource();
    void OnUpdateAcquire(mfc::CCmdUI* pCmdUI);
    LRESULT OnTwainImage(WPARAM wParam, LPARAM lParam);
    LRESULT OnTwainDone(WPARAM wParam, LPARAM lParam);

    // Documents of several pages (MainFrmPages.cpp): every document window's
    // image, in the order of the window menu, saved as one PDF or multi-page
    // TIFF file; every page of TIFF files opened in a window of its own.
    void OnFileSaveAllPages();
    void OnUpdateFileSaveAllPages(mfc::CCmdUI* pCmdUI);
    void OnFileOpenAllPages();

    int OnCreate() override;
    void OnDestroy() override;
    bool PreTranslateMessage(MSG* msg) override;
    void OnSize(unsigned type, int cx, int cy) override;
    // The temporary files go also when the process ends without this frame.
    void OnProcessExit() override { DeleteTempFiles(); }

private:
    void DeleteTempFiles();

    // Files that found no slot (a 51st file, a path too long for a slot).
    std::vector<std::string> m_extraTempFiles;
};

}  // namespace kivrel
