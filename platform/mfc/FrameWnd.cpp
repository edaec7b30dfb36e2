/*
 * Implements MFC-style frame windows on QMainWindow and QMdiArea. Commands from menus, toolbar
 * buttons and accelerator keys are all QActions carrying a command ID; a triggered one is first
 * checked for being enabled, then offered to the active child, the frame and the application in
 * turn. LoadFrame builds a window in a fixed order around the PreCreateWindow and OnCreate hooks,
 * and DestroyWindow takes it down with deferred deletion. The m_bDestroying flag, shared by both
 * window kinds, stops callbacks from Qt and second calls from reaching a window that is going
 * away.
 */
#include "mfc/FrameWnd.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMenuBar>
#include <QMimeData>
#include <QResizeEvent>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <set>

#include "mfc/Document.h"
#include "mfc/View.h"
#include "mfc/WinApp.h"

namespace mfc {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

unsigned SizeType(const QWidget* widget) {
    if (widget->isMinimized()) return SIZE_MINIMIZED;
    if (widget->isMaximized()) return SIZE_MAXIMIZED;
    return SIZE_RESTORED;
}

// Gives 0 for an action without data, which is how UpdateCommandUI recognises entries that are not
// commands.
unsigned CommandIdOf(const QAction* action) { return action->data().toUInt(); }

// Returned by reference so that SetLedFolder can point LockKeyOn at another folder.
std::string& LedFolder() {
    static std::string folder = "/sys/class/leds";
    return folder;
}

// Lock keys as the keyboard LEDs show them; any keyboard with the LED lit counts.
bool LockKeyOn(unsigned indicator) {
    const char* led = nullptr;
    switch (indicator) {
        case ID_INDICATOR_CAPS: led = "capslock"; break;
        case ID_INDICATOR_NUM: led = "numlock"; break;
        case ID_INDICATOR_SCRL: led = "scrolllock"; break;
        case ID_INDICATOR_KANA: led = "kana"; break;
        default: return false;
    }
    // An entry such as "input3::capslock" matches "*::capslock"; its brightness file reads above 0
    // while the LED is lit. A missing folder or unreadable file counts as off.
    const QDir dir(Q(LedFolder()));
    for (const QString& entry : dir.entryList({QStringLiteral("*::") + led}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        QFile brightness(dir.filePath(entry + "/brightness"));
        if (brightness.open(QIODevice::ReadOnly) && brightness.readAll().trimmed().toInt() > 0) return true;
    }
    return false;
}

// Where a document window goes that is given no place of its own, and where
// cascading puts the index-th window: staggered down from the top-left corner
// by a title bar's height, starting again at the top once a third of the
// area's height is used, each window as large as the area less the room the
// staggering takes.
QRect CascadeGeometry(const QMdiArea* area, const QWidget* window, int index) {
    const QRect rect = area->viewport()->rect();
    const QStyle* style = window->style();
    const int spacing = std::max(1, style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window) +
                                        style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window) - 1);
    // With a viewport 600 high and a spacing of 24, stagger is 600 / 72 = 8. Windows 0 to 8 then
    // sit at offsets 0 to 192, window 9 starts again at 0, and each is 600 - 192 = 408 high. The
    // spacing is at least 1, so the division cannot be by zero.
    const int stagger = rect.height() / (3 * spacing);
    const int offset = spacing * (index % (stagger + 1));
    const int shrink = stagger * spacing;
    // The lower limit of half the area keeps windows usable when the area is narrow and the
    // stagger room would eat most of the width.
    return QRect(rect.left() + offset, rect.top() + offset, std::max(rect.width() - shrink, rect.width() / 2),
                 std::max(rect.height() - shrink, rect.height() / 2));
}

// A window not yet shown keeps the resize events of its layout pending, so
// its children do not know their sizes yet. Delivering them now gives every
// widget the size it will be shown at, as a window on Windows has from its
// creation: a document opened before the main window is first shown (from
// the command line) is laid out and fitted for the size the user sees.
void SettleGeometry(QWidget* top) {
    auto deliver = [](QWidget* widget) {
        if (!widget->testAttribute(Qt::WA_PendingResizeEvent)) return false;
        // Cleared before sending, so that Qt does not deliver the same pending resize again on
        // show, and so that a resize caused by the handler can set it anew for the next round.
        widget->setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent resize(widget->size(), QSize());
        QCoreApplication::sendEvent(widget, &resize);
        return true;
    };
    // The top window goes first because its layout decides the sizes of its children. The loop
    // below runs at least once even if the top had nothing pending, and stops after the first
    // round that delivers nothing.
    bool delivered = deliver(top);
    // Each delivery may lay out children anew; a few rounds reach the innermost ones.
    for (int round = 0; round < 8 && (delivered || round == 0); ++round) {
        delivered = false;
        for (QWidget* child : top->findChildren<QWidget*>()) delivered |= deliver(child);
    }
}

}  // namespace

// ---------------------------------------------------------------- CFrameWnd

CDocument* CFrameWnd::GetActiveDocument() {
    CView* view = GetActiveView();
    return view ? view->GetDocument() : nullptr;
}

// Overrides may change the CREATESTRUCT, which LoadFrame reads afterwards. Returning false makes
// LoadFrame delete the window.
bool CFrameWnd::PreCreateWindow(CREATESTRUCT&) { return true; }

void CFrameWnd::OnSize(unsigned, int, int) {}

void CFrameWnd::OnMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler) {
    // There is one handler per message; a later registration replaces the earlier one.
    m_messages[message] = std::move(handler);
}

bool CFrameWnd::DispatchWindowMessage(QEvent* event) {
    if (event->type() != WindowMessageEvent::EventType()) return false;
    auto* message = static_cast<WindowMessageEvent*>(event);
    auto it = m_messages.find(message->message);
    if (it == m_messages.end()) return false;
    // Called through a copy, so a handler that registers a new one for the same message does not
    // destroy the function object it is running in.
    auto handler = it->second;
    // The result travels back to the sender inside the event.
    message->result = handler(message->wParam, message->lParam);
    return true;
}

// Silent during destruction, because hiding and detaching a window can still cause resize and
// state events.
void CFrameWnd::ReportSize(QWidget* widget) {
    if (m_bDestroying) return;
    OnSize(SizeType(widget), widget->width(), widget->height());
}

// ------------------------------------------------------------- CMDIFrameWnd

CMDIFrameWnd::CMDIFrameWnd() : m_pMdiArea(new QMdiArea(this)) {
    if (CWinApp* app = AfxGetApp()) app->InstallEventFilter();
    m_pMdiArea->setBackground(palette().brush(QPalette::Dark));
    // Closing the active document window activates the one used before it.
    m_pMdiArea->setActivationOrder(QMdiArea::ActivationHistoryOrder);
    setCentralWidget(m_pMdiArea);
    // The activation signal is the one entry point for switching menu, title and command states;
    // see OnChildActivated.
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, [this] { OnChildActivated(); });

    OnCommand(ID_VIEW_TOOLBAR, [this] {
        // Tested with isHidden and not isVisible: a bar inside a frame that is not shown yet is
        // not visible, though nobody has hidden it.
        if (m_pToolBar) m_pToolBar->setVisible(m_pToolBar->isHidden());
    });
    OnUpdateCommandUI(ID_VIEW_TOOLBAR, [this](CCmdUI* ui) {
        ui->Enable(m_pToolBar != nullptr);
        ui->SetCheck(m_pToolBar && !m_pToolBar->isHidden());
    });
    OnCommand(ID_VIEW_STATUS_BAR, [this] { statusBar()->setVisible(statusBar()->isHidden()); });
    OnUpdateCommandUI(ID_VIEW_STATUS_BAR, [this](CCmdUI* ui) { ui->SetCheck(!statusBar()->isHidden()); });

    OnCommand(ID_WINDOW_CASCADE, [this] { OnWindowCascade(); });
    OnCommand(ID_WINDOW_TILE_HORZ, [this] { OnWindowTileHorz(); });
    OnCommand(ID_WINDOW_ARRANGE, [this] { OnWindowArrange(); });
    // One update handler serves every ID from ID_WINDOW_ARRANGE up to ID_WINDOW_TILE_HORZ, so the
    // range depends on the numeric order of these IDs.
    OnUpdateCommandUIRange(ID_WINDOW_ARRANGE, ID_WINDOW_TILE_HORZ,
                           [this](CCmdUI* ui) { ui->Enable(MDIGetActive() != nullptr); });
}

CMDIFrameWnd::~CMDIFrameWnd() {
    m_bDestroying = true;
    // The children go after this part of the object: their activations must not reach it.
    disconnect(m_pMdiArea, nullptr, this, nullptr);
    // Also reached when the frame is deleted without DestroyWindow, as LoadFrame does on failure,
    // so the application keeps no pointer to a dead window.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
}

// The frame must live on the heap: when PreCreateWindow or OnCreate refuses, it deletes itself,
// and after a false return the caller must not touch the pointer. Menu and accelerators exist
// before OnCreate runs. Command states are updated last, so that they also cover toolbar buttons
// made in OnCreate.
bool CMDIFrameWnd::LoadFrame(unsigned resourceId, unsigned style) {
    m_nResourceId = resourceId;
    m_createStruct.style = style;
    if (!PreCreateWindow(m_createStruct)) {
        delete this;
        return false;
    }
    setWindowTitle(Q(LoadString(resourceId)));
    setWindowIcon(LoadIcon(resourceId));

    // The accelerator table: one hidden action per command, with all its keys.
    if (const std::vector<AccelDef>* table = LoadAccelerators(resourceId)) {
        std::map<unsigned, QList<QKeySequence>> keys;
        // Keeps the commands in table order, which the map, sorted by ID, would lose. Entries for
        // 30, 10 and 30 give two actions, first 30 with two keys, then 10 with one.
        std::vector<unsigned> order;
        for (const AccelDef& accel : *table) {
            if (!keys.count(accel.id)) order.push_back(accel.id);
            keys[accel.id].append(AccelKeySequence(accel));
        }
        for (unsigned id : order) {
            QAction* action = CreateCommandAction(std::string(), id, this);
            action->setShortcuts(keys[id]);
            action->setShortcutContext(Qt::WindowShortcut);
            addAction(action);
        }
    }
    m_nDefaultMenu = resourceId;
    ShowMenu(resourceId);

    if (OnCreate() == -1) {
        delete this;
        return false;
    }
    // Both sizes must have been set in PreCreateWindow or OnCreate; one alone is ignored.
    if (m_createStruct.cx > 0 && m_createStruct.cy > 0)
        resize(m_createStruct.cx, m_createStruct.cy);
    else
        adjustSize();  // the size showing it would give
    SettleGeometry(this);
    UpdateCommandUI();
    return true;
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive() const {
    // The current child is the active one even while another program has the focus.
    auto* child = dynamic_cast<CMDIChildWnd*>(m_pMdiArea->currentSubWindow());
    return child;
}

// In creation order, which the numbering in the window list and the cascade position of a new
// child rely on. Subwindows of another class are left out.
std::vector<CMDIChildWnd*> CMDIFrameWnd::MDIChildren() const {
    std::vector<CMDIChildWnd*> children;
    for (QMdiSubWindow* sub : m_pMdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* child = dynamic_cast<CMDIChildWnd*>(sub)) children.push_back(child);
    return children;
}

CView* CMDIFrameWnd::GetActiveViewOfChild() const {
    CMDIChildWnd* child = MDIGetActive();
    return child ? child->GetActiveView() : nullptr;
}

CDocument* CMDIFrameWnd::GetActiveDocument() {
    CMDIChildWnd* child = MDIGetActive();
    return child ? child->GetActiveDocument() : nullptr;
}

void CMDIFrameWnd::ExecuteCommand(unsigned id) {
    // A command whose update leaves it disabled does nothing, however it was reached.
    CCmdUI ui(id);
    // The update handlers run at this moment, so the decision rests on the present state and not
    // on what a menu or button last showed.
    ui.DoUpdate(this, true);
    if (!ui.m_bEnabled) return;
    OnCmdMsg(id, CmdCode::Command, nullptr);
    // A command may have changed what other commands allow, so idle work is requested after it.
    if (CWinApp* app = AfxGetApp()) app->ScheduleIdle();
}

void CMDIFrameWnd::RegisterAction(QAction* action, unsigned id) {
    action->setData(id);
    // Held by QPointer: the entry turns null when the menu or toolbar owning the action is
    // deleted, and the next UpdateCommandUI drops it.
    m_actions.emplace_back(action);
}

// All menu items, buttons and accelerators are made here, so each one ends in ExecuteCommand and
// takes part in UpdateCommandUI. The parent owns the action. Accelerators pass an empty text, as
// they are never shown.
QAction* CMDIFrameWnd::CreateCommandAction(const std::string& text, unsigned id, QObject* parent) {
    auto* action = new QAction(Q(text), parent);
    const std::string prompt = LoadPrompt(id);
    if (!prompt.empty()) action->setStatusTip(Q(prompt));
    RegisterAction(action, id);
    connect(action, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
    return action;
}

std::vector<QAction*> CMDIFrameWnd::CommandActions(unsigned id) const {
    std::vector<QAction*> actions;
    for (const QPointer<QAction>& action : m_actions)
        if (action && CommandIdOf(action) == id) actions.push_back(action);
    return actions;
}

void CMDIFrameWnd::ApplyUpdate(CCmdUI& ui, QAction* action) {
    action->setEnabled(ui.m_bEnabled);
    // The mark changes only if the update handler set it; otherwise the action keeps what it had.
    if (ui.m_bCheckChanged) {
        if (ui.m_nCheck) {
            // An action can show a mark only while it is checkable, so this comes first when
            // setting and last when clearing. An unmarked command is not left checkable, and so
            // draws no empty box.
            action->setCheckable(true);
            action->setChecked(true);
        } else if (action->isCheckable()) {
            action->setChecked(false);
            action->setCheckable(false);
        }
    }
    if (ui.m_text) action->setText(Q(*ui.m_text));
}

// With a menu, updates just the commands directly in it, as it is about to open. Without one,
// updates every registered command and the indicator panes. Either way each command's handlers run
// once per call, however many actions share the ID.
void CMDIFrameWnd::UpdateCommandUI(QMenu* menu) {
    // Dead entries go first, because the loop over m_actions below reads each one without a check.
    m_actions.erase(std::remove_if(m_actions.begin(), m_actions.end(), [](const QPointer<QAction>& a) { return !a; }),
                    m_actions.end());
    std::vector<unsigned> ids;
    std::set<unsigned> seen;
    const QList<QAction*> menuActions = menu ? menu->actions() : QList<QAction*>();
    if (menu) {
        for (QAction* action : menuActions)
            if (!action->isSeparator() && !action->menu() && seen.insert(CommandIdOf(action)).second)
                ids.push_back(CommandIdOf(action));
    } else {
        for (const QPointer<QAction>& action : m_actions)
            if (seen.insert(CommandIdOf(action)).second) ids.push_back(CommandIdOf(action));
    }
    for (unsigned id : ids) {
        // Skips actions without a command ID, such as the entries of the window list.
        if (id == 0) continue;
        CCmdUI ui(id);
        if (menu) {
            ui.m_pMenu = menu;
            // The actions are read again for each command, since an earlier handler was given the
            // menu through m_pMenu and may have changed its items.
            for (QAction* action : menu->actions())
                if (CommandIdOf(action) == id) {
                    ui.m_pAction = action;
                    break;
                }
        }
        ui.DoUpdate(this, true);
        // Every item, button and key of the command follows the one update.
        for (QAction* action : CommandActions(id)) ApplyUpdate(ui, action);
    }
    if (!menu) UpdateIndicators();
}

std::vector<QMenu*> CMDIFrameWnd::MenuBarMenus() const {
    std::vector<QMenu*> menus;
    for (QAction* action : menuBar()->actions())
        if (action->menu()) menus.push_back(action->menu());
    return menus;
}

// Builds a menu and, by recursion, its submenus, each owned by its parent. The items refresh
// whenever the menu is about to open, so their states need not be current while it is closed.
QMenu* CMDIFrameWnd::BuildPopup(const MenuDef& def, QWidget* parent) {
    auto* menu = new QMenu(Q(def.text), parent);
    bool windowMenu = false;
    for (const MenuDef& item : def.items) {
        if (item.IsSeparator()) {
            menu->addSeparator();
        } else if (item.IsPopup()) {
            menu->addMenu(BuildPopup(item, menu));
        } else {
            menu->addAction(CreateCommandAction(item.text, item.id, menu));
            // Set only by items directly in this menu, so a submenu with window commands gets the
            // window list itself, not the menu above it.
            windowMenu |= item.id >= ID_WINDOW_FIRST && item.id <= ID_WINDOW_LAST;
        }
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu, windowMenu] {
        UpdateCommandUI(menu);
        if (windowMenu) UpdateWindowList(menu);
    });
    return menu;
}

// Rebuilds the numbered list of document windows at the end of the menu. The entries carry a
// marker property, by which the next call finds and deletes exactly those and leaves the menu's
// own items alone.
void CMDIFrameWnd::UpdateWindowList(QMenu* menu) {
    static const char kListed[] = "mdiWindowList";
    // The call to actions() returns a list of its own, so removing items from the menu does not
    // disturb the loop.
    for (QAction* action : menu->actions())
        if (action->property(kListed).toBool()) {
            menu->removeAction(action);
            delete action;
        }
    const std::vector<CMDIChildWnd*> children = MDIChildren();
    if (children.empty()) return;
    menu->addSeparator()->setProperty(kListed, true);
    int number = 0;
    for (CMDIChildWnd* child : children) {
        ++number;
        QString title = child->windowTitle();
        // A single ampersand would be taken as a mnemonic: "R&D" has to be written "R&&D" to show
        // as typed.
        title.replace('&', QStringLiteral("&&"));
        // Numbers 1 to 9 serve as mnemonics; from 10 on the number is plain. The title is filled
        // in last, so a "%1" inside it is not replaced.
        const QString text = number <= 9 ? QStringLiteral("&%1 %2").arg(number).arg(title)
                                         : QStringLiteral("%1 %2").arg(number).arg(title);
        QAction* item = menu->addAction(text);
        item->setProperty(kListed, true);
        // Only the active one carries a mark, as checked items of the menus do.
        item->setCheckable(child == MDIGetActive());
        item->setChecked(child == MDIGetActive());
        // The child may be gone by the time the entry is chosen, so it is held by QPointer and
        // tested.
        connect(item, &QAction::triggered, this, [window = QPointer<CMDIChildWnd>(child)] {
            if (window) window->MDIActivate();
        });
    }
}

// Menus are built the first time their ID is shown and kept for later switches. An ID without a
// menu definition is remembered with an empty list and leaves the bar empty.
void CMDIFrameWnd::ShowMenu(unsigned menuId) {
    if (menuId == m_nShownMenu) return;
    auto it = m_menus.find(menuId);
    if (it == m_menus.end()) {
        std::vector<QMenu*> menus;
        if (const std::vector<MenuDef>* defs = LoadMenu(menuId))
            for (const MenuDef& def : *defs) menus.push_back(BuildPopup(def, this));
        it = m_menus.emplace(menuId, std::move(menus)).first;
    }
    // Clearing only takes the entries off the bar; the menus belong to the frame and stay alive in
    // m_menus.
    menuBar()->clear();
    for (QMenu* menu : it->second) menuBar()->addMenu(menu);
    m_nShownMenu = menuId;
}

QToolBar* CMDIFrameWnd::CreateToolBar(unsigned toolbarId) {
    const ToolbarDef* def = LoadToolbar(toolbarId);
    if (!def) return nullptr;
    auto* bar = new QToolBar(this);
    // Qt identifies toolbars by object name when a main window's layout is saved and restored, so
    // the name has to be stable and differ between toolbars.
    bar->setObjectName(QStringLiteral("toolbar%1").arg(toolbarId));
    bar->setIconSize(QSize(def->buttonWidth, def->buttonHeight));
    bar->setAllowedAreas(Qt::AllToolBarAreas);
    bar->setMovable(true);
    for (unsigned id : def->commands) {
        if (id == ID_SEPARATOR) {
            bar->addSeparator();
            continue;
        }
        QAction* action = CreateCommandAction(LoadToolTip(id), id, bar);
        action->setIcon(LoadButtonIcon(toolbarId, id));
        action->setToolTip(Q(LoadToolTip(id)));
        bar->addAction(action);
    }
    addToolBar(Qt::TopToolBarArea, bar);
    // The toolbar command shows and hides the bar created last.
    m_pToolBar = bar;
    return bar;
}

bool CMDIFrameWnd::CreateStatusBar(const std::vector<unsigned>& indicators) {
    auto* bar = new QStatusBar(this);
    setStatusBar(bar);
    for (unsigned id : indicators) {
        if (id == ID_SEPARATOR) continue;  // the message pane is the bar's own message area
        const QString text = Q(LoadString(id));
        auto* pane = new QLabel(bar);
        pane->setObjectName(QStringLiteral("indicator%1").arg(id));
        pane->setAlignment(Qt::AlignCenter);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The width is fixed by the text while it is known, since the pane is emptied when its key
        // is off and would otherwise shrink and shift its neighbours.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(text) + 10);
        bar->addPermanentWidget(pane);
        m_indicators.emplace_back(id, pane);
    }
    SetMessageText(std::string());
    UpdateIndicators();
    return true;
}

QLabel* CMDIFrameWnd::IndicatorPane(unsigned id) const {
    for (const auto& [paneId, pane] : m_indicators)
        if (paneId == id) return pane;
    return nullptr;
}

void CMDIFrameWnd::SetMessageText(const std::string& text) {
    // Empty text brings back the idle message. That is what happens when the pointer leaves a menu
    // item, as Qt then sends an empty status tip.
    statusBar()->showMessage(Q(text.empty() ? LoadString(AFX_IDS_IDLEMESSAGE) : text));
}

void CMDIFrameWnd::UpdateIndicators() {
    // A lit key shows its name, any other state an empty pane. An indicator that is not one of the
    // lock keys in LockKeyOn therefore stays empty.
    for (const auto& [id, pane] : m_indicators) pane->setText(LockKeyOn(id) ? Q(LoadString(id)) : QString());
}

void CMDIFrameWnd::SetLedFolder(const std::string& folder) { LedFolder() = folder; }

void CMDIFrameWnd::DragAcceptFiles(bool accept) {
    m_bAcceptFiles = accept;
    setAcceptDrops(accept);
}

// The first handler to accept the command ends the search: active child (its view before itself),
// then this frame, then the application. This lets a view override a command that the frame also
// handles. Updates take the same path as the commands.
bool CMDIFrameWnd::OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI) {
    if (CMDIChildWnd* child = MDIGetActive(); child && child->OnCmdMsg(id, code, pUI)) return true;
    if (DispatchOwn(id, code, pUI)) return true;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(id, code, pUI);
}

bool CMDIFrameWnd::PreTranslateMessage(MSG*) { return false; }

void CMDIFrameWnd::DestroyWindow() {
    if (m_bDestroying) return;
    // Set before anything else, so that the activations caused by closing the children do not
    // rebuild menus and titles, and a nested call returns at once.
    m_bDestroying = true;
    OnDestroy();
    // MDIChildren returns a separate vector, so the children can leave the MDI area while the loop
    // runs.
    for (CMDIChildWnd* child : MDIChildren()) child->DestroyWindow();
    hide();
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        // Ends the message loop; without one running there is nothing to end
        // (and exit would stop every later loop at once).
        if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
    }
    // Deferred, because this is often reached from closeEvent, with Qt still working on the
    // window.
    deleteLater();
}

void CMDIFrameWnd::OnUpdateFrameTitle() {
    std::string title = LoadString(m_nResourceId);
    CDocument* document = GetActiveDocument();
    // A maximized child is named in brackets ("... - [Tavek1]"). The caption is
    // written whole here, also when the child was maximized before this window
    // was shown; the MDI area then finds its name in it and adds nothing.
    CMDIChildWnd* child = MDIGetActive();
    const bool childMaximized = child && child->isMaximized();
    if ((m_createStruct.style & FWS_ADDTOTITLE) && document && !document->GetTitle().empty())
        title += childMaximized ? " - [" + document->GetTitle() + "]" : " - " + document->GetTitle();
    setWindowTitle(Q(title));
}

void CMDIFrameWnd::OnChildActivated() {
    if (m_bDestroying) return;
    CMDIChildWnd* child = MDIGetActive();
    // The menu is switched before the update at the end, so that actions built for a menu shown
    // for the first time get their states too. With no child left, the frame's own menu returns.
    ShowMenu(child ? child->MenuResource() : m_nDefaultMenu);
    OnUpdateFrameTitle();
    if (child) child->OnMDIActivate();
    UpdateCommandUI();
}

bool CMDIFrameWnd::event(QEvent* event) {
    if (DispatchWindowMessage(event)) return true;
    if (event->type() == QEvent::StatusTip) {
        // Handled here and not in QMainWindow, so that an empty tip leads to the idle message.
        SetMessageText(static_cast<QStatusTipEvent*>(event)->tip().toStdString());
        return true;
    }
    return QMainWindow::event(event);
}

// Only the application's main window asks about modified documents, and a refusal leaves
// everything open. The documents are closed before the frame is destroyed. A close that arrives
// during destruction is simply accepted.
void CMDIFrameWnd::closeEvent(QCloseEvent* event) {
    if (!m_bDestroying) {
        CWinApp* app = AfxGetApp();
        if (app && app->m_pMainWnd == this) {
            // At the end of a session the questions were asked already.
            if (!app->m_bSessionAsked && !app->SaveAllModified()) {
                event->ignore();
                return;
            }
            app->CloseAllDocuments();
        }
        DestroyWindow();
    }
    event->accept();
}

void CMDIFrameWnd::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Reported apart from resizing, because a window can be minimized without getting a new size.
    // The base class has handled the event by then.
    if (event->type() == QEvent::WindowStateChange) ReportSize(this);
}

void CMDIFrameWnd::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    ReportSize(this);
}

void CMDIFrameWnd::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_bAcceptFiles || !event->mimeData()->hasUrls()) return;
    // One local file among the dragged items is enough; dropEvent skips the others.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
}

void CMDIFrameWnd::dropEvent(QDropEvent* event) {
    if (!m_bAcceptFiles || !event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    activateWindow();
    CWinApp* app = AfxGetApp();
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile() && app) app->OpenDocumentFile(url.toLocalFile().toStdString());
}

void CMDIFrameWnd::OnWindowCascade() {
    // Bottom window first, so that the active one ends on top, furthest in.
    std::vector<QMdiSubWindow*> windows;
    // Qt lists the topmost window last in stacking order. The list is taken before any window is
    // restored or raised, as both can change that order.
    for (QMdiSubWindow* sub : m_pMdiArea->subWindowList(QMdiArea::StackingOrder))
        if (sub->isVisible() && !sub->isMinimized()) windows.push_back(sub);
    // Restored before any placing, so that the new geometry is not given to a maximized window.
    for (QMdiSubWindow* sub : windows)
        if (sub->isMaximized()) sub->showNormal();
    for (size_t i = 0; i < windows.size(); ++i) {
        windows[i]->setGeometry(CascadeGeometry(m_pMdiArea, windows[i], static_cast<int>(i)));
        windows[i]->raise();
    }
}

void CMDIFrameWnd::OnWindowTileHorz() {
    // Horizontal tiling: wide windows one above the other; with many windows
    // they share rows as evenly as possible.
    std::vector<QMdiSubWindow*> windows;
    for (QMdiSubWindow* sub : m_pMdiArea->subWindowList(QMdiArea::CreationOrder))
        if (sub->isVisible() && !sub->isMinimized()) windows.push_back(sub);
    if (windows.empty()) return;
    for (QMdiSubWindow* sub : windows)
        if (sub->isMaximized()) sub->showNormal();
    const int n = static_cast<int>(windows.size());
    // Up to three windows form a single column. Five give a square root of 2.24, so 3 rows, and
    // the split below fills them with 2, 2 and 1 windows.
    const int rows = n <= 3 ? n : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const QRect area = m_pMdiArea->viewport()->rect();
    int index = 0;
    for (int row = 0; row < rows; ++row) {
        const int inRow = n / rows + (row < n % rows ? 1 : 0);
        // Each edge is computed from the full height, so rounding never adds up: 100 pixels in 3
        // rows give edges 0, 33, 66 and 100, without gap or overlap. The columns work the same
        // way.
        const int top = area.height() * row / rows, bottom = area.height() * (row + 1) / rows;
        for (int col = 0; col < inRow; ++col, ++index) {
            const int left = area.width() * col / inRow, right = area.width() * (col + 1) / inRow;
            windows[index]->setGeometry(left, top, right - left, bottom - top);
        }
    }
}

void CMDIFrameWnd::OnWindowArrange() {
    // Minimized windows in a row along the bottom edge, wrapping upwards.
    const QRect area = m_pMdiArea->viewport()->rect();
    // QRect::bottom() is the last row inside the rectangle, so the edge below it is one more.
    int x = 0, rowBottom = area.bottom() + 1;
    for (QMdiSubWindow* sub : m_pMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isMinimized()) continue;
        const QSize size = sub->size();
        // In an area 500 wide, windows 200 wide land at 0 and 200; the third would end at 600 and
        // starts a new row above. The test for x > 0 keeps a window wider than the area from
        // leaving an empty row.
        if (x > 0 && x + size.width() > area.width()) {
            x = 0;
            rowBottom -= size.height();
        }
        sub->move(x, rowBottom - size.height());
        x += size.width();
    }
}

// ------------------------------------------------------------- CMDIChildWnd

CMDIChildWnd::CMDIChildWnd() { setAttribute(Qt::WA_DeleteOnClose, false); }

// Takes the view out of its document also when the child is deleted without DestroyWindow, so the
// document does not keep a pointer to it.
CMDIChildWnd::~CMDIChildWnd() {
    m_bDestroying = true;
    if (CView* view = GetActiveView(); view && view->GetDocument()) view->GetDocument()->RemoveView(view);
}

CMDIFrameWnd* CMDIChildWnd::GetMDIFrame() const {
    // Null once the child has left the MDI area, so DestroyWindow asks for the frame before
    // removing itself.
    return mdiArea() ? dynamic_cast<CMDIFrameWnd*>(mdiArea()->window()) : nullptr;
}

// Takes over the view in every case. If PreCreateWindow refuses, view and window are deleted at
// once, since neither belongs to anything yet. If OnCreate refuses, the child is already in the
// area and its view may be in the document, so it goes through DestroyWindow. After a false return
// neither pointer may be used.
bool CMDIChildWnd::LoadFrame(unsigned resourceId, CMDIFrameWnd* parent, CCreateContext* context, CView* view) {
    m_nResourceId = resourceId;
    m_createStruct.style = WS_CHILD | WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE;
    if (!PreCreateWindow(m_createStruct)) {
        delete view;
        delete this;
        return false;
    }
    setWidget(view);
    SetActiveView(view);
    if (context && context->document) context->document->AddView(view);
    setWindowIcon(LoadIcon(resourceId));
    parent->MdiArea()->addSubWindow(this);
    hide();
    // Its normal place, also for a window that opens maximized (it comes back
    // there when restored): the next step of the cascade, never outside the area.
    QRect normal = CascadeGeometry(parent->MdiArea(), this, static_cast<int>(parent->MDIChildren().size()) - 1);
    // A size asked for in PreCreateWindow replaces only the size; the cascade position stays.
    if (m_createStruct.cx > 0 && m_createStruct.cy > 0) normal.setSize(QSize(m_createStruct.cx, m_createStruct.cy));
    setGeometry(normal);
    if (OnCreate() == -1) {
        DestroyWindow();
        return false;
    }
    // The view has its final size before a document is loaded into it: a
    // child created visible is shown now, maximized when asked.
    if (m_createStruct.style & WS_VISIBLE) {
        if (m_createStruct.style & WS_MAXIMIZE)
            showMaximized();
        else
            show();
    }
    // The layout must have given the view its size before the pending resize events are delivered.
    if (layout()) layout()->activate();
    SettleGeometry(this);
    return true;
}

void CMDIChildWnd::InitialUpdateFrame(CDocument*, bool makeVisible) {
    // The view prepares itself before the window is activated, so it is not first brought up with
    // unprepared contents.
    if (CView* view = GetActiveView()) view->OnInitialUpdate();
    OnUpdateFrameTitle();
    if (makeVisible) ActivateFrame();
}

void CMDIChildWnd::ActivateFrame() {
    // If both styles are set, maximizing wins.
    if (m_createStruct.style & WS_MAXIMIZE)
        showMaximized();
    else if (m_createStruct.style & WS_MINIMIZE)
        showMinimized();
    else
        show();
    MDIActivate();
}

void CMDIChildWnd::MDIActivate() {
    if (QMdiArea* area = mdiArea()) area->setActiveSubWindow(this);
}

void CMDIChildWnd::MDIMaximize() { showMaximized(); }
void CMDIChildWnd::MDIRestore() { showNormal(); }

bool CMDIChildWnd::OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI) {
    if (CView* view = GetActiveView(); view && view->OnCmdMsg(id, code, pUI)) return true;
    return DispatchOwn(id, code, pUI);
}

// Detaches the child from its document and MDI area, then leaves the deletion to the event loop.
// The order matters: OnDestroy still finds the view and area in place, while the frame, the area
// and the maximized state are read before removal, after which they are no longer available.
void CMDIChildWnd::DestroyWindow() {
    if (m_bDestroying) return;
    m_bDestroying = true;
    OnDestroy();
    CView* view = GetActiveView();
    SetActiveView(nullptr);
    if (view && view->GetDocument()) view->GetDocument()->RemoveView(view);
    CMDIFrameWnd* main = GetMDIFrame();
    // While one document window is maximized they all are, as in an MDI
    // client: the one that takes this one's place comes up maximized too.
    const bool maximized = isMaximized() && isVisible();
    QMdiArea* area = mdiArea();
    hide();
    if (area) area->removeSubWindow(this);
    // Kept as a hidden child of the main frame until deleted, so that nothing is lost.
    if (main) setParent(main, Qt::Widget);
    hide();
    if (maximized && area && !area->subWindowList().isEmpty()) {
        // Qt may already have chosen a successor. If not, the last one in activation history is
        // the window used most recently.
        QMdiSubWindow* next = area->currentSubWindow();
        if (!next) next = area->subWindowList(QMdiArea::ActivationHistoryOrder).last();
        next->showMaximized();
        area->setActiveSubWindow(next);
    }
    deleteLater();
}

void CMDIChildWnd::OnUpdateFrameTitle() {
    CDocument* document = GetActiveDocument();
    setWindowTitle(document ? Q(document->GetTitle()) : QString());
}

void CMDIChildWnd::closeEvent(QCloseEvent* event) {
    if (m_bDestroying) {
        event->accept();
        return;
    }
    // The event is refused in every case from here on: the window is taken down by the calls
    // below, not by Qt's own close handling, so a document that says no leaves it untouched.
    event->ignore();
    CDocument* document = GetActiveDocument();
    if (document && !document->CanCloseFrame(this)) return;
    // With several views on the document, only this frame goes and the document stays open. A
    // document without m_bAutoDelete also outlives its last frame.
    if (document && document->m_bAutoDelete && document->GetViews().size() == 1)
        document->OnCloseDocument();  // the last frame of the document closes it
    else
        DestroyWindow();
}

void CMDIChildWnd::changeEvent(QEvent* event) {
    QMdiSubWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        ReportSize(this);
        // The frame's caption puts the document name in brackets while the active child is
        // maximized, so it has to be rewritten when that state changes.
        if (CMDIFrameWnd* main = AfxGetMainWnd(); main && main->MDIGetActive() == this) main->OnUpdateFrameTitle();
    }
}

void CMDIChildWnd::resizeEvent(QResizeEvent* event) {
    QMdiSubWindow::resizeEvent(event);
    ReportSize(this);
}

}  // namespace mfc
