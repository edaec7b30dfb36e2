// The application's resources as the framework reads them: numbered strings,
// menus, accelerator tables, toolbars, icons and cursors. The application
// registers them once at start-up; the framework looks them up by number.
#pragma once

#include <QCursor>
#include <QIcon>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mfc {

// One menu item: a command (id), a separator (no text, no id, no items) or a
// popup (items). Texts carry "&" for the mnemonic and "\t" before the key shown.
struct MenuDef {
    std::string text;
    unsigned id = 0;
    std::vector<MenuDef> items;

    static MenuDef Item(std::string text, unsigned id) { return MenuDef{std::move(text), id, {}}; }
    static MenuDef Separator() { return MenuDef{}; }
    static MenuDef Popup(std::string text, std::vector<MenuDef> items) { return MenuDef{std::move(text), 0, std::move(items)}; }
    bool IsSeparator() const { return text.empty() && id == 0 && items.empty(); }
    bool IsPopup() const { return !items.empty(); }
};

// Accelerator flags and the virtual keys the program's tables use.
constexpr unsigned FVIRTKEY = 0x01;
constexpr unsigned FSHIFT = 0x04;
constexpr unsigned FCONTROL = 0x08;
constexpr unsigned FALT = 0x10;
constexpr unsigned VK_BACK = 0x08;
constexpr unsigned VK_INSERT = 0x2D;
constexpr unsigned VK_DELETE = 0x2E;
constexpr unsigned VK_F1 = 0x70;  // VK_F1 + n - 1 is Fn
// Letters and digits are their upper-case characters ('B').

struct AccelDef {
    unsigned flags;  // FVIRTKEY | FCONTROL ...
    unsigned key;    // virtual key
    unsigned id;     // command
};

// A toolbar: button size and the commands of its buttons in order (0: separator).
struct ToolbarDef {
    int buttonWidth = 16;
    int buttonHeight = 15;
    std::vector<unsigned> commands;
};

// The application's resources. Every lookup returns null (or an empty value)
// for a number the application does not have.
struct ResourceSet {
    std::function<std::string_view(unsigned id)> string;
    std::function<const std::vector<MenuDef>*(unsigned id)> menu;
    std::function<const std::vector<AccelDef>*(unsigned id)> accelerators;
    std::function<const ToolbarDef*(unsigned id)> toolbar;
    std::function<QIcon(unsigned id)> icon;                              // program and document icons
    std::function<QIcon(unsigned toolbarId, unsigned command)> buttonIcon;  // toolbar pictures
    std::function<QCursor(unsigned id, qreal ratio)> cursor;  // for a screen of that device pixel ratio
};

void SetResources(ResourceSet resources);

// Lookups through the registered set.
std::string LoadString(unsigned id);
std::string LoadPrompt(unsigned id);   // text before "\n"
std::string LoadToolTip(unsigned id);  // text after "\n"
const std::vector<MenuDef>* LoadMenu(unsigned id);
const std::vector<AccelDef>* LoadAccelerators(unsigned id);
const ToolbarDef* LoadToolbar(unsigned id);
QIcon LoadIcon(unsigned id);
QIcon LoadButtonIcon(unsigned toolbarId, unsigned command);
QCursor LoadCursor(unsigned id, qreal ratio = 1);

// The key sequence of an accelerator entry.
QKeySequence AccelKeySequence(const AccelDef& accel);

// Strings of the framework itself, looked up in the application's table.
constexpr unsigned AFX_IDS_APP_TITLE = 57344;
constexpr unsigned AFX_IDS_IDLEMESSAGE = 57345;
constexpr unsigned AFX_IDP_FAILED_TO_OPEN_DOC = 61697;
constexpr unsigned AFX_IDP_ASK_TO_SAVE = 61699;
constexpr unsigned AFX_IDP_FAILED_TO_START_PRINT = 61702;
constexpr unsigned AFX_IDP_FAILED_TO_LAUNCH_HELP = 61703;
constexpr unsigned AFX_IDP_UNREG_DONE = 61707;
constexpr unsigned AFX_IDP_UNREG_FAILURE = 61708;

}  // namespace mfc
