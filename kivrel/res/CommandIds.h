// Command identifiers of menus, accelerators and toolbar buttons. The program's
// own commands are 32800 to 32839; the framework's standard ones start at 57600.
#pragma once

namespace kivrel::cmd {

// The program's own commands.
constexpr unsigned ID_OPTIONS = 32800;
constexpr unsigned ID_ROTATE_90 = 32802;      // "90 Grad": codec rotation 270
constexpr unsigned ID_ROTATE_180 = 32803;
constexpr unsigned ID_ZOOM_IN = 32805;
constexpr unsigned ID_ZOOM_OUT = 32806;
constexpr unsigned ID_ZOOM_FIT = 32807;
constexpr unsigned ID_ROTATE_MINUS_90 = 32809;  // "-90 Grad": 270, then 180
constexpr unsigned ID_ZOOM_100 = 32810;
constexpr unsigned ID_ZOOM_140 = 32811;
constexpr unsigned ID_ZOOM_200 = 32812;
constexpr unsigned ID_ZOOM_300 = 32813;
constexpr unsigned ID_ZOOM_400 = 32814;
constexpr unsigned ID_ZOOM_70 = 32815;
constexpr unsigned ID_ZOOM_50 = 32816;
constexpr unsigned ID_ZOOM_35 = 32817;
constexpr unsigned ID_ZOOM_24 = 32818;
constexpr unsigned ID_ZOOM_16 = 32819;
constexpr unsigned ID_ZOOM_11 = 32820;
constexpr unsigned ID_ZOOM_8 = 32821;
constexpr unsigned ID_ZOOM_6 = 32822;
constexpr unsigned ID_SCAN = 32823;
constexpr unsigned ID_SELECT_SOURCE = 32824;
constexpr unsigned ID_FAX = 32830;            // accelerator Ctrl+M; nobody handles it
constexpr unsigned ID_SEND_IMAGE = 32831;
constexpr unsigned ID_SEND_TARGET_FIRST = 32835;  // first item of "&Bild senden"
constexpr unsigned ID_SEND_TARGET_LAST = 32839;

// Documents of several pages.
constexpr unsigned ID_FILE_SAVE_ALL_PAGES = 32840;  // "Alle Seiten speichern...": one PDF or multi-page TIFF
constexpr unsigned ID_FILE_OPEN_ALL_PAGES = 32841;  // "Alle Seiten öffnen...": a window per TIFF page

// The framework's standard commands.
constexpr unsigned ID_FILE_NEW = 57600;
constexpr unsigned ID_FILE_OPEN = 57601;
constexpr unsigned ID_FILE_CLOSE = 57602;
constexpr unsigned ID_FILE_SAVE = 57603;
constexpr unsigned ID_FILE_PRINT_SETUP = 57606;
constexpr unsigned ID_FILE_PRINT = 57607;
constexpr unsigned ID_FILE_PRINT_DIRECT = 57608;
constexpr unsigned ID_FILE_PRINT_PREVIEW = 57609;
constexpr unsigned ID_FILE_MRU_FILE1 = 57616;
constexpr unsigned ID_FILE_MRU_FILE9 = 57624;
constexpr unsigned ID_EDIT_COPY = 57634;
constexpr unsigned ID_EDIT_CUT = 57635;
constexpr unsigned ID_EDIT_PASTE = 57637;
constexpr unsigned ID_EDIT_UNDO = 57643;
constexpr unsigned ID_WINDOW_ARRANGE = 57649;
constexpr unsigned ID_WINDOW_CASCADE = 57650;
constexpr unsigned ID_WINDOW_TILE_HORZ = 57651;
constexpr unsigned ID_APP_ABOUT = 57664;
constexpr unsigned ID_APP_EXIT = 57665;
constexpr unsigned ID_HELP_INDEX = 57666;
constexpr unsigned ID_NEXT_PANE = 57680;
constexpr unsigned ID_PREV_PANE = 57681;
constexpr unsigned ID_VIEW_TOOLBAR = 59392;
constexpr unsigned ID_VIEW_STATUS_BAR = 59393;

}  // namespace kivrel::cmd
