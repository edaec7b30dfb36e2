// The frame of every document window: it keeps the size state new document
// windows start with and keeps the "&Bild senden" submenu in line with the
// forward targets.
#pragma once

#include "mfc/FrameWnd.h"

namespace kivrel {

class CMainFrame;

class CChildFrame : public mfc::CMDIChildWnd {
    Q_OBJECT
public:
    CChildFrame();

    bool PreCreateWindow(mfc::CREATESTRUCT& cs) override;
    void OnSize(unsigned type, int cx, int cy) override;
    void OnMDIActivate() override;

    // Rebuilds the "&Bild senden" submenu from the targets when they changed.
    static void RebuildSendMenu();

private:
    static CMainFrame* MainFrame();
};

}  // namespace kivrel
