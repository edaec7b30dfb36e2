// The frame of every document window: it keeps the size state new document
// windows start with, keeps the "&Bild senden" submenu in line with the
// forward targets and hands the image to the target programs.
#pragma once

#include <string>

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

    // Command 32831 (toolbar "Senden"): to the reference target.
    void OnSendImage();
    // Commands 32835 to 32839: to the first to fifth target that has a command.
    void OnSendTarget(unsigned id);
    // Starts the program `command` with the active document's file: its own
    // when it has one (as stored), else a new temporary BMP file deleted at
    // exit. An untitled document without an image sends nothing.
    void ForwardImage(const std::string& command);

private:
    static CMainFrame* MainFrame();
};

}  // namespace kivrel
