/*
 * Builds the menus, the accelerator table and the toolbar as static tables and finds them by
 * resource number. Each table is made on the first request and then shared, so the pointers handed
 * out stay valid while the program runs. InstallResources passes these lookups, together with
 * those for strings, icons and cursors, to the framework in one set.
 */
#include "kivrel/res/Resources.h"

#include "kivrel/res/CommandIds.h"
#include "kivrel/res/StringTable.h"

namespace kivrel {
namespace {

using mfc::AccelDef;
using mfc::MenuDef;
using namespace cmd;

// The key named after the tab, such as Strg+B, is written separately from the accelerator that
// acts on it, so a change here needs the same change in MainAccelerators.
MenuDef I(const char* text, unsigned id) { return MenuDef::Item(text, id); }
MenuDef Sep() { return MenuDef::Separator(); }
MenuDef P(const char* text, std::vector<MenuDef> items) { return MenuDef::Popup(text, std::move(items)); }

// The commands for documents of several pages, in both menus.
constexpr char kOpenAllPages[] = "Alle Seiten ö&ffnen...";
constexpr char kSaveAllPages[] = "&Alle Seiten speichern...";

// Menu 128: no document open.
const std::vector<MenuDef>& MainMenu() {
    // Within each popup the letters after & differ, so one key picks one item. A new item needs a
    // letter its popup does not use yet; the first popup here has taken h, d, f, w, e and b.
    static const std::vector<MenuDef> menu = {
        P("&Datei", {I("Bild &holen...\tStrg+B", ID_SCAN), I("&Datei öffnen...\tStrg+O", ID_FILE_OPEN),
                     I(kOpenAllPages, ID_FILE_OPEN_ALL_PAGES), I("Datenquelle &wählen", ID_SELECT_SOURCE), Sep(),
                     I("Drucker &einstellen", ID_FILE_PRINT_SETUP), Sep(),
                     I("Zuletzt bearbeitete Dateien", ID_FILE_MRU_FILE1), Sep(), I("&Beenden", ID_APP_EXIT)}),
        P("&Anzeigen", {I("&Werkzeugleiste", ID_VIEW_TOOLBAR), I("&Statusleiste", ID_VIEW_STATUS_BAR), Sep(),
                        I("&Options", ID_OPTIONS)}),
        P("&Hilfe", {I("&Inhalt", ID_HELP_INDEX), Sep(), I("&Details...", ID_APP_ABOUT)}),
    };
    return menu;
}

// Menu 129: a document window is active.
const std::vector<MenuDef>& DocumentMenu() {
    // The one item of "&Bild senden" is a placeholder. CChildFrame::RebuildSendMenu recognises the
    // popup by its first item being ID_SEND_TARGET_FIRST and then replaces its items with the
    // configured targets, so no other popup may begin with that command.
    static const std::vector<MenuDef> menu = {
        P("&Datei", {I("Bild &holen...\tStrg+B", ID_SCAN), I("&Öffnen...\tStrg+O", ID_FILE_OPEN),
                     I(kOpenAllPages, ID_FILE_OPEN_ALL_PAGES), I("Datenquelle &wählen", ID_SELECT_SOURCE), Sep(),
                     I("&Schließen", ID_FILE_CLOSE), I("&Datei speichern...\tStrg+F", ID_FILE_SAVE),
                     I(kSaveAllPages, ID_FILE_SAVE_ALL_PAGES), Sep(), I("D&rucken...\tStrg+P", ID_FILE_PRINT),
                     I("Drucker &einstellen", ID_FILE_PRINT_SETUP), Sep(),
                     I("&Zuletzt bearbeitete Dateien", ID_FILE_MRU_FILE1), Sep(), I("&Beenden", ID_APP_EXIT)}),
        P("&Anzeigen",
          {P("Drehen", {I("90 Grad", ID_ROTATE_90), I("180 Grad", ID_ROTATE_180), I("-90 Grad", ID_ROTATE_MINUS_90)}),
           P("Vergrößern/Verkleinern",
             {I("400%", ID_ZOOM_400), I("300%", ID_ZOOM_300), I("200%", ID_ZOOM_200), I("140%", ID_ZOOM_140),
              I("100%", ID_ZOOM_100), I("70%", ID_ZOOM_70), I("50%", ID_ZOOM_50), I("35%", ID_ZOOM_35),
              I("24%", ID_ZOOM_24), I("16%", ID_ZOOM_16), I("11%", ID_ZOOM_11), I("8%", ID_ZOOM_8), I("6%", ID_ZOOM_6),
              Sep(), I("Anpassen", ID_ZOOM_FIT)}),
           Sep(), I("&Werkzeugleiste", ID_VIEW_TOOLBAR), I("&Statusleiste", ID_VIEW_STATUS_BAR), Sep(),
           I("&Optionen", ID_OPTIONS)}),
        P("&Bild senden", {I("Die Weitersendeadresse des Bildes ist nicht eingestellt.", ID_SEND_TARGET_FIRST)}),
        P("&Fenster", {I("&Kaskade", ID_WINDOW_CASCADE), I("&Teilen", ID_WINDOW_TILE_HORZ),
                       I("&Symbole anordnen", ID_WINDOW_ARRANGE)}),
        P("&Hilfe", {I("&Inhalt", ID_HELP_INDEX), Sep(), I("&Details...", ID_APP_ABOUT)}),
    };
    return menu;
}

// Accelerator table 128.
const std::vector<AccelDef>& MainAccelerators() {
    using mfc::FCONTROL, mfc::FSHIFT, mfc::FALT, mfc::FVIRTKEY;
    // With FVIRTKEY the codes are virtual keys, which for letters equal the upper-case ASCII
    // character; a lower-case letter would name a different key. VK_F1 + 5 is F6.
    static const std::vector<AccelDef> table = {
        {FVIRTKEY | FCONTROL, 'B', ID_SCAN},
        {FVIRTKEY | FCONTROL, 'O', ID_FILE_OPEN},
        {FVIRTKEY | FCONTROL, 'N', ID_FILE_NEW},
        {FVIRTKEY | FCONTROL, 'F', ID_FILE_SAVE},
        {FVIRTKEY | FCONTROL, 'P', ID_FILE_PRINT},
        {FVIRTKEY | FCONTROL, 'M', ID_FAX},
        {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},
        {FVIRTKEY | FCONTROL, mfc::VK_INSERT, ID_EDIT_COPY},
        {FVIRTKEY | FCONTROL, 'X', ID_EDIT_CUT},
        {FVIRTKEY | FSHIFT, mfc::VK_DELETE, ID_EDIT_CUT},
        {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE},
        {FVIRTKEY | FSHIFT, mfc::VK_INSERT, ID_EDIT_PASTE},
        {FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO},
        {FVIRTKEY | FALT, mfc::VK_BACK, ID_EDIT_UNDO},
        {FVIRTKEY, mfc::VK_F1 + 5, ID_NEXT_PANE},
        {FVIRTKEY | FSHIFT, mfc::VK_F1 + 5, ID_PREV_PANE},
    };
    return table;
}

const mfc::ToolbarDef& MainToolbar() {
    // A 0 is no command but divides the groups: file, rotation, zoom and sending.
    static const mfc::ToolbarDef toolbar{16, 15,
                                         {ID_SCAN, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_PRINT, 0, ID_ROTATE_90,
                                          ID_ROTATE_180, ID_ROTATE_MINUS_90, 0, ID_ZOOM_IN, ID_ZOOM_OUT, ID_ZOOM_FIT,
                                          0, ID_SEND_IMAGE}};
    return toolbar;
}

}  // namespace

// Number 129 has a menu only: Accelerators and Toolbar return null for it, as all three do for
// unknown numbers, so callers must test the pointer.
const std::vector<MenuDef>* Menu(unsigned id) {
    if (id == res::IDR_MAINFRAME) return &MainMenu();
    if (id == res::IDR_KESTRATYPE) return &DocumentMenu();
    return nullptr;
}

const std::vector<AccelDef>* Accelerators(unsigned id) {
    return id == res::IDR_MAINFRAME ? &MainAccelerators() : nullptr;
}

const mfc::ToolbarDef* Toolbar(unsigned id) { return id == res::IDR_MAINFRAME ? &MainToolbar() : nullptr; }

void InstallResources() {
    mfc::ResourceSet set;
    set.string = [](unsigned id) { return ResString(id); };
    set.menu = Menu;
    set.accelerators = Accelerators;
    set.toolbar = Toolbar;
    set.icon = Icon;
    // ButtonIcon knows only commands, so the toolbar number is checked here; another toolbar gets
    // a null icon.
    set.buttonIcon = [](unsigned toolbarId, unsigned command) {
        return toolbarId == res::IDR_MAINFRAME ? ButtonIcon(command) : QIcon();
    };
    // The default ratio in the header does not carry over to a stored function, so whoever calls
    // through the set must pass the ratio.
    set.cursor = Cursor;
    mfc::SetResources(std::move(set));
}

}  // namespace kivrel
