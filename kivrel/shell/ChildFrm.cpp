#include "kivrel/shell/ChildFrm.h"

#include <QAction>
#include <QMenu>

#include "kivrel/image/DibImage.h"
#include "kivrel/res/CommandIds.h"
#include "kivrel/res/StringTable.h"
#include "kivrel/shell/KestraDoc.h"
#include "kivrel/shell/MainFrm.h"
#include "kivrel/shell/ReportError.h"
#include "mfc/WinApp.h"
#include "win32/Files.h"
#include "win32/Shell.h"

namespace kivrel {

CChildFrame::CChildFrame() {
    OnCommand(cmd::ID_SEND_IMAGE, [this] { OnSendImage(); });
    OnCommandRange(cmd::ID_SEND_TARGET_FIRST, cmd::ID_SEND_TARGET_LAST, [this](unsigned id) { OnSendTarget(id); });
}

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

void CChildFrame::OnSendImage() {
    CMainFrame* main = MainFrame();
    if (!main) return;
    const COptionE& targets = main->m_optionSheet.m_pageTargets;
    if (targets.m_nReferNum < 0 || targets.m_nReferNum >= COptionE::kTargets) return;
    const std::string& command = targets.FwCommand(targets.m_nReferNum);
    if (!command.empty()) ForwardImage(command);
}

void CChildFrame::OnSendTarget(unsigned id) {
    CMainFrame* main = MainFrame();
    if (!main) return;
    // The menu numbers its items by titles and this counts commands; the
    // targets page keeps every pair complete or empty, so the two agree.
    const COptionE& targets = main->m_optionSheet.m_pageTargets;
    unsigned wanted = id - cmd::ID_SEND_TARGET_FIRST;
    for (int i = 0; i < COptionE::kTargets; ++i) {
        if (targets.FwCommand(i).empty()) continue;
        if (wanted-- == 0) {
            ForwardImage(targets.FwCommand(i));
            return;
        }
    }
}

void CChildFrame::ForwardImage(const std::string& command) {
    auto* document = dynamic_cast<CKestraDoc*>(GetActiveDocument());
    if (!document) return;
    // The program gets the path as its one argument, never through a shell,
    // so no character of a path can make it run anything else. Whether it
    // starts is not reported.
    if (!document->GetPathName().empty()) {
        ShellExecute(this, "open", command.c_str(), document->GetPathName().c_str(), nullptr, SW_SHOWNORMAL);
        return;
    }
    if (!document->m_pImage) return;
    std::string temp;
    const int fd = CreateTempFile(".bmp", temp);
    if (fd < 0) {
        ReportError(ERR_OPEN);  // what the writer says when it cannot create its file
        return;
    }
    // Written through the descriptor that created the file exclusively, never
    // by its name again, so nothing planted under that name is written.
    const bool written = document->m_pImage->WriteBmpTo(fd);
    if (written) ShellExecute(this, "open", command.c_str(), temp.c_str(), nullptr, SW_SHOWNORMAL);
    if (CMainFrame* main = MainFrame()) main->AddTempFile(temp.c_str());
}

}  // namespace kivrel
