#include "kivrel/shell/ChildFrm.h"

#include <QAction>
#include <QMenu>

#include "kivrel/res/CommandIds.h"
#include "kivrel/res/StringTable.h"
#include "kivrel/shell/MainFrm.h"
#include "mfc/WinApp.h"

namespace kivrel {

CChildFrame::CChildFrame() = default;

CMainFrame* CChildFrame::MainFrame() { return dynamic_cast<CMainFrame*>(mfc::AfxGetMainWnd()); }

bool CChildFrame::PreCreateWindow(mfc::CREATESTRUCT& cs) {
    if (CMainFrame* main = MainFrame(); main && main->m_nChildSizeType == mfc::SIZE_MAXIMIZED)
        cs.style |= mfc::WS_VISIBLE | mfc::WS_MAXIMIZE;
    return CMDIChildWnd::PreCreateWindow(cs);
}

void CChildFrame::OnSize(unsigned type, int cx, int cy) {
    CMainFrame* main = MainFrame();
    if (main && type != mfc::SIZE_MINIMIZED) main->m_nChildSizeType = static_cast<int>(type);
    CMDIChildWnd::OnSize(type, cx, cy);
    if (main && isMaximized()) main->m_nChildSizeType = mfc::SIZE_MAXIMIZED;
}

void CChildFrame::OnMDIActivate() {
    CMDIChildWnd::OnMDIActivate();
    RebuildSendMenu();
}

void CChildFrame::RebuildSendMenu() {
    CMainFrame* main = MainFrame();
    if (!main) return;
    COptionE& targets = main->m_optionSheet.m_pageTargets;
    if (!targets.m_bSendMenuDirty) return;
    // The submenu whose first item is the first send command; only menu 129 has it.
    const std::vector<QMenu*> menus = main->MenuBarMenus();
    QMenu* send = nullptr;
    for (auto it = menus.rbegin(); it != menus.rend() && !send; ++it) {
        const QList<QAction*> items = (*it)->actions();
        if (!items.isEmpty() && items.front()->data().toUInt() == cmd::ID_SEND_TARGET_FIRST) send = *it;
    }
    if (!send) return;  // stays dirty for the next activation
    const QList<QAction*> items = send->actions();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        send->removeAction(*it);
        delete *it;
    }
    unsigned id = cmd::ID_SEND_TARGET_FIRST;
    for (int i = 0; i < COptionE::kTargets; ++i)
        if (!targets.FwTitle(i).empty()) send->addAction(main->CreateCommandAction(targets.FwTitle(i), id++, send));
    if (id == cmd::ID_SEND_TARGET_FIRST)
        send->addAction(main->CreateCommandAction(std::string(ResString(ids::IDS_NO_SEND_TARGET)), id, send));
    targets.m_bSendMenuDirty = 0;
}

}  // namespace kivrel
