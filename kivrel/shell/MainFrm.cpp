/*
 * Runs the main window and the scanning that goes through it. OnScan raises m_bBusy and starts an
 * acquisition; PreTranslateMessage offers messages to the TWAIN code, a page arrives as
 * WM_TWAIN_IMAGE and goes into a new document, and WM_TWAIN_DONE drops the flag again. The frame
 * also owns the options sheet, whose settings are loaded in the constructor, and the list of
 * temporary files it deletes at its end.
 */
#include "kivrel/shell/MainFrm.h"

#include <QToolBar>
#include <cstdio>
#include <cstring>

#include "kivrel/res/CommandIds.h"
#include "kivrel/res/Resources.h"
#include "kivrel/res/StringTable.h"
#include "kivrel/shell/ChildFrm.h"
#include "kivrel/shell/KestraDoc.h"
#include "kivrel/twain/Twain.h"
#include "mfc/WinApp.h"
#include "win32/Files.h"

namespace kivrel {

CMainFrame::CMainFrame() : m_optionSheet(std::string(), nullptr, 0) {
    m_optionSheet.m_pageZoom.LoadSettings();
    m_optionSheet.m_pageTargets.m_bSendMenuDirty = 0;
    m_optionSheet.m_pageTargets.LoadSettings();
    m_nChildSizeType = mfc::SIZE_MAXIMIZED;

    OnCommand(cmd::ID_OPTIONS, [this] { OnOptions(); });
    OnCommand(cmd::ID_SCAN, [this] { OnScan(); });
    OnCommand(cmd::ID_SELECT_SOURCE, [this] { OnSelectSource(); });
    // Both acquisition commands share one updater, so they are greyed and enabled together by
    // m_bBusy.
    OnUpdateCommandUI(cmd::ID_SCAN, [this](mfc::CCmdUI* ui) { OnUpdateAcquire(ui); });
    OnUpdateCommandUI(cmd::ID_SELECT_SOURCE, [this](mfc::CCmdUI* ui) { OnUpdateAcquire(ui); });
    OnCommand(cmd::ID_FILE_SAVE_ALL_PAGES, [this] { OnFileSaveAllPages(); });
    OnUpdateCommandUI(cmd::ID_FILE_SAVE_ALL_PAGES, [this](mfc::CCmdUI* ui) { OnUpdateFileSaveAllPages(ui); });
    OnCommand(cmd::ID_FILE_OPEN_ALL_PAGES, [this] { OnFileOpenAllPages(); });
    OnMessage(WM_TWAIN_IMAGE, [this](WPARAM w, LPARAM l) { return OnTwainImage(w, l); });
    OnMessage(WM_TWAIN_DONE, [this](WPARAM w, LPARAM l) { return OnTwainDone(w, l); });
    // The error reporter's close request.
    OnMessage(WM_CLOSE, [this](WPARAM, LPARAM) {
        close();
        return LRESULT(0);
    });
}

CMainFrame::~CMainFrame() { DeleteTempFiles(); }

void CMainFrame::DeleteTempFiles() {
    // Deleted first to last; one that cannot be deleted is skipped without a word.
    for (int i = 0; i < m_nTempFiles; ++i) {
        char path[260];
        std::snprintf(path, sizeof path, "%s", m_szTempFiles[i]);
        DeleteFile(path);
    }
    for (const std::string& path : m_extraTempFiles) DeleteFile(path.c_str());
    // Emptying both lists makes a second call harmless: OnProcessExit and the destructor can both
    // get here.
    m_nTempFiles = 0;
    m_extraTempFiles.clear();
}

void CMainFrame::AddTempFile(const char* path) {
    if (!path) return;
    // A path of 99 characters still fits a slot with its terminating zero; one of 100 goes to the
    // vector. Cutting it short instead would make DeleteTempFiles aim at a different file.
    if (m_nTempFiles < kTempFileSlots && std::strlen(path) < static_cast<size_t>(kTempFileChars)) {
        std::snprintf(m_szTempFiles[m_nTempFiles], kTempFileChars, "%s", path);
        ++m_nTempFiles;
    } else {
        m_extraTempFiles.emplace_back(path);
    }
}

int CMainFrame::OnCreate() {
    // The base class comes first, as the bars are added to a window it has created. Returning -1
    // reports that creation failed.
    if (CMDIFrameWnd::OnCreate() == -1) return -1;
    QToolBar* toolbar = CreateToolBar(res::IDR_MAINFRAME);
    if (!toolbar) return -1;
    if (!CreateStatusBar({mfc::ID_SEPARATOR, mfc::ID_INDICATOR_KANA, mfc::ID_INDICATOR_CAPS, mfc::ID_INDICATOR_NUM,
                          mfc::ID_INDICATOR_SCRL}))
        return -1;
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    return 0;
}

void CMainFrame::OnDestroy() {
    // Done before the base class handles the destruction, while the frame passed to the session is
    // still intact.
    TwainCloseSession(this);
    CMDIFrameWnd::OnDestroy();
}

bool CMainFrame::PreTranslateMessage(MSG* msg) {
    // The base class has first pick, and only messages it did not take are offered to TWAIN. A
    // nonzero answer means the message is used up and must not be dispatched again.
    if (CMDIFrameWnd::PreTranslateMessage(msg)) return true;
    return TwainProcessEvent(msg, this) != 0;
}

void CMainFrame::OnSize(unsigned type, int cx, int cy) {
    if (type != mfc::SIZE_MINIMIZED) m_nFrameSizeType = static_cast<int>(type);
    CMDIFrameWnd::OnSize(type, cx, cy);
    // Qt's own state has the last word: a size event that says restored while the window is
    // maximized is recorded as maximized. A window minimized from maximized can report both
    // states, hence the second test.
    if (isMaximized() && !isMinimized()) m_nFrameSizeType = mfc::SIZE_MAXIMIZED;
}

void CMainFrame::OnOptions() {
    m_optionSheet.SetTitle(std::string(ResString(ids::IDS_OPTIONS_CAPTION)));
    m_optionSheet.RemoveApplyButton();
    m_optionSheet.DoModal();
    // Whatever the pages took over stays; the send menu follows the targets.
    m_optionSheet.m_pageTargets.m_bSendMenuDirty = 1;
    CChildFrame::RebuildSendMenu();
}

void CMainFrame::OnScan() {
    if (m_bBusy) return;
    // Raised before the start, so that a WM_TWAIN_DONE handled during the call is not overwritten
    // afterwards.
    m_bBusy = 1;
    // The braces zero every setting that is not filled in below.
    TwainScanSettings settings{};
    settings.pixelType.use = 1;
    settings.pixelType.value = TWPT_BW;
    settings.pixelType.setLevel = 2;
    settings.pixelType.checkLevel = 3;
    // Busy until WM_TWAIN_DONE, which follows every start, failed or not.
    TwainStartAcquire(this, 1, &settings);
}

void CMainFrame::OnSelectSource() {
    if (m_bBusy) return;
    m_bBusy = 1;
    // The flag covers just this call: a scan command handled while the selection is open returns
    // at once.
    TwainSelectSource(this);
    m_bBusy = 0;
}

void CMainFrame::OnUpdateAcquire(mfc::CCmdUI* pCmdUI) { pCmdUI->Enable(m_bBusy == 0); }

LRESULT CMainFrame::OnTwainImage(WPARAM wParam, LPARAM) {
    HGLOBAL page = reinterpret_cast<HGLOBAL>(wParam);
    if (!page) return 0;
    // OnFileNew returns nothing that is used here, so success is read from the active document: if
    // it is the same before and after, or null, no new one was made. The page belongs to this
    // handler until SetScannedImage takes it over.
    CKestraDoc* before = dynamic_cast<CKestraDoc*>(GetActiveDocument());
    if (mfc::CWinApp* app = mfc::AfxGetApp()) app->OnFileNew();
    CKestraDoc* document = dynamic_cast<CKestraDoc*>(GetActiveDocument());
    // Without a new document the page is dropped rather than put into another one.
    if (document && document != before)
        document->SetScannedImage(page);
    else
        GlobalFree(page);
    return 1;
}

LRESULT CMainFrame::OnTwainDone(WPARAM, LPARAM) {
    m_bBusy = 0;
    return 1;
}

}  // namespace kivrel
