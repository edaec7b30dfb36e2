// Frame windows: the MDI main frame (a QMainWindow around a QMdiArea) with
// menus, accelerators, toolbar and status bar built from resources, and the
// MDI child frames (QMdiSubWindow) that hold one view each.
#pragma once

#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mfc/CmdTarget.h"
#include "mfc/Resources.h"
#include "win32/WindowMessages.h"

class QLabel;
class QMdiArea;
class QMenu;
class QToolBar;

namespace mfc {

class CDocTemplate;
class CDocument;
class CMDIChildWnd;
class CView;

// Window styles that the frames look at.
constexpr unsigned WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr unsigned WS_MAXIMIZE = 0x01000000;
constexpr unsigned WS_VISIBLE = 0x10000000;
constexpr unsigned WS_MINIMIZE = 0x20000000;
constexpr unsigned WS_CHILD = 0x40000000;
constexpr unsigned FWS_ADDTOTITLE = 0x00008000;

// Size types of OnSize.
constexpr unsigned SIZE_RESTORED = 0;
constexpr unsigned SIZE_MINIMIZED = 1;
constexpr unsigned SIZE_MAXIMIZED = 2;

// The framework's bar commands and the message pane of the status bar.
constexpr unsigned ID_SEPARATOR = 0;
constexpr unsigned ID_VIEW_TOOLBAR = 59392;
constexpr unsigned ID_VIEW_STATUS_BAR = 59393;
constexpr unsigned ID_WINDOW_ARRANGE = 57649;
constexpr unsigned ID_WINDOW_CASCADE = 57650;
constexpr unsigned ID_WINDOW_TILE_HORZ = 57651;
// The popup holding a command of this range is the window menu, which lists
// the document windows after its own items.
constexpr unsigned ID_WINDOW_FIRST = 57648;
constexpr unsigned ID_WINDOW_LAST = 57663;
constexpr unsigned ID_INDICATOR_CAPS = 59137;
constexpr unsigned ID_INDICATOR_NUM = 59138;
constexpr unsigned ID_INDICATOR_SCRL = 59139;
constexpr unsigned ID_INDICATOR_KANA = 59142;

struct CREATESTRUCT {
    unsigned style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // 0: the framework's choice
};

// What a new child frame is created for.
struct CCreateContext {
    CDocument* document = nullptr;
    CDocTemplate* docTemplate = nullptr;
};

// What every frame has: an active view, a creation step with parameters, size
// tracking, destruction and a table of window-message handlers.
class CFrameWnd : public CCmdTarget {
public:
    ~CFrameWnd() override = default;

    virtual QWidget* GetSafeHwnd() = 0;
    CView* GetActiveView() const { return m_pActiveView; }
    void SetActiveView(CView* view) { m_pActiveView = view; }
    virtual CDocument* GetActiveDocument();

    // Creation parameters; false stops the creation.
    virtual bool PreCreateWindow(CREATESTRUCT& cs);
    // Window creation; -1 fails it.
    virtual int OnCreate() { return 0; }
    // The size type (SIZE_*) and the new client size.
    virtual void OnSize(unsigned type, int cx, int cy);
    // Runs when the window is being destroyed, before it goes.
    virtual void OnDestroy() {}
    // Destroys the window (the object is deleted once control is back in the event loop).
    virtual void DestroyWindow() = 0;
    virtual void OnUpdateFrameTitle() {}

    // Window messages sent or posted to this frame.
    void OnMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler);

protected:
    bool DispatchWindowMessage(QEvent* event);
    // Reports OnSize for the widget's present state.
    void ReportSize(QWidget* widget);

    CREATESTRUCT m_createStruct;
    bool m_bDestroying = false;

private:
    CView* m_pActiveView = nullptr;
    std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> m_messages;
};

class CMDIFrameWnd : public QMainWindow, public CFrameWnd {
    Q_OBJECT
public:
    CMDIFrameWnd();
    ~CMDIFrameWnd() override;

    QWidget* GetSafeHwnd() override { return this; }

    // Builds the window from resource `resourceId`: title string, icon, menu
    // and accelerator table, then runs PreCreateWindow and OnCreate.
    bool LoadFrame(unsigned resourceId, unsigned style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE);

    QMdiArea* MdiArea() const { return m_pMdiArea; }
    CMDIChildWnd* MDIGetActive() const;
    std::vector<CMDIChildWnd*> MDIChildren() const;
    CView* GetActiveViewOfChild() const;
    CDocument* GetActiveDocument() override;

    // Runs command `id` the way a menu item, button or key does: only when its
    // update leaves it enabled.
    void ExecuteCommand(unsigned id);
    // Recomputes enabled and checked states of every item, button and key;
    // with a menu, only that menu's items.
    void UpdateCommandUI(QMenu* menu = nullptr);
    // Every item, button and key action of a command.
    std::vector<QAction*> CommandActions(unsigned id) const;
    // A new action that runs command `id` and follows its update.
    QAction* CreateCommandAction(const std::string& text, unsigned id, QObject* parent);

    // The menus of the menu bar now, first to last.
    std::vector<QMenu*> MenuBarMenus() const;
    // Shows menu `menuId` in the menu bar (built once, then kept).
    void ShowMenu(unsigned menuId);
    unsigned ShownMenu() const { return m_nShownMenu; }
    unsigned DefaultMenu() const { return m_nDefaultMenu; }

    // Control bars.
    QToolBar* CreateToolBar(unsigned toolbarId);
    bool CreateStatusBar(const std::vector<unsigned>& indicators);
    QToolBar* GetToolBar() const { return m_pToolBar; }
    QLabel* IndicatorPane(unsigned id) const;
    // Shows the idle message or `text` in the message pane.
    void SetMessageText(const std::string& text);

    void DragAcceptFiles(bool accept = true);

    bool OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI) override;
    // Offered every event after Qt's own translation (shortcuts); true consumes it.
    virtual bool PreTranslateMessage(MSG* msg);
    void DestroyWindow() override;
    void OnUpdateFrameTitle() override;
    // The process ends without this window being destroyed (CWinApp::OnProcessExit).
    virtual void OnProcessExit() {}

    // The lock-key indicators read their state here (a folder of LED entries
    // as /sys/class/leds has them).
    static void SetLedFolder(const std::string& folder);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    void OnWindowCascade();
    void OnWindowTileHorz();
    void OnWindowArrange();

private:
    void OnChildActivated();
    QMenu* BuildPopup(const MenuDef& def, QWidget* parent);
    // The window menu's list of the document windows, numbered, the active one checked.
    void UpdateWindowList(QMenu* menu);
    void RegisterAction(QAction* action, unsigned id);
    void ApplyUpdate(CCmdUI& ui, QAction* action);
    void UpdateIndicators();

    QMdiArea* m_pMdiArea;
    QToolBar* m_pToolBar = nullptr;
    std::vector<std::pair<unsigned, QLabel*>> m_indicators;
    std::map<unsigned, std::vector<QMenu*>> m_menus;
    unsigned m_nDefaultMenu = 0;
    unsigned m_nShownMenu = 0;
    unsigned m_nResourceId = 0;
    std::vector<QPointer<QAction>> m_actions;
    bool m_bAcceptFiles = false;
};

class CMDIChildWnd : public QMdiSubWindow, public CFrameWnd {
    Q_OBJECT
public:
    CMDIChildWnd();
    ~CMDIChildWnd() override;

    QWidget* GetSafeHwnd() override { return this; }
    CMDIFrameWnd* GetMDIFrame() const;

    // Creates the child in the main frame's MDI area with a new view of the
    // context's document; PreCreateWindow decides its styles.
    bool LoadFrame(unsigned resourceId, CMDIFrameWnd* parent, CCreateContext* context, CView* view);
    // First update of the views, then shown and activated (maximized when the
    // creation style asked for it).
    void InitialUpdateFrame(CDocument* document, bool makeVisible = true);
    void ActivateFrame();
    void MDIActivate();
    void MDIMaximize();
    void MDIRestore();

    unsigned MenuResource() const { return m_nResourceId; }
    // Runs after the child has become the active one and its menu is shown.
    virtual void OnMDIActivate() {}

    bool OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI) override;
    void DestroyWindow() override;
    void OnUpdateFrameTitle() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    unsigned m_nResourceId = 0;
};

}  // namespace mfc
