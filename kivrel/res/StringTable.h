// The program's German string table: every user-visible text, by number.
#pragma once

#include <string>
#include <string_view>

namespace kivrel {

// The text of string `id` in UTF-8, or an empty view when there is none.
std::string_view ResString(unsigned id);
// True when the table has string `id` (some strings are a single blank).
bool HasResString(unsigned id);

// A command's status-bar prompt (text before "\n") and tool tip (after it).
std::string ResPrompt(unsigned id);
std::string ResToolTip(unsigned id);

// Strings that have no command number of their own.
namespace ids {
constexpr unsigned IDR_MAINFRAME = 128;       // caption of the main window
constexpr unsigned IDR_KESTRATYPE = 129;      // document string
constexpr unsigned IDS_ERR_FORMAT = 200;
constexpr unsigned IDS_ERR_OPEN = 201;
constexpr unsigned IDS_ERR_READ = 202;
constexpr unsigned IDS_ERR_WRITE = 203;
constexpr unsigned IDS_ERR_TIFF_FORMAT = 204;
constexpr unsigned IDS_ERR_BMP_FORMAT = 205;
constexpr unsigned IDS_ERR_COLOR = 206;
constexpr unsigned IDS_ERR_COMPRESSION = 207;
constexpr unsigned IDS_ERR_STORAGE = 209;
constexpr unsigned IDS_ERR_OTHER = 210;
constexpr unsigned IDS_ERR_MEMORY = 211;
constexpr unsigned IDS_OPTIONS_CAPTION = 213;
constexpr unsigned IDS_APPLY = 214;
constexpr unsigned IDS_RESET = 215;
constexpr unsigned IDS_OPEN_FILTER = 216;
constexpr unsigned IDS_SAVE_FILTER = 217;
constexpr unsigned IDS_SAVE_TITLE = 218;
constexpr unsigned IDS_SAVE_ONLY_BMP_TIFF = 219;
constexpr unsigned IDS_SAVE_G3_QUESTION = 220;
constexpr unsigned IDS_TARGET_BROWSE_TITLE = 222;
constexpr unsigned IDS_TARGET_BROWSE_FILTER = 223;
constexpr unsigned IDS_TARGET_INCOMPLETE = 224;
constexpr unsigned IDS_FILE_EXISTS = 225;
constexpr unsigned IDS_TW_PRODUCT_NAME = 226;
constexpr unsigned IDS_TW_PRODUCT_FAMILY = 227;
constexpr unsigned IDS_TW_MANUFACTURER = 228;
constexpr unsigned IDS_TW_VERSION_MAJOR = 229;
constexpr unsigned IDS_TW_VERSION_MINOR = 230;
constexpr unsigned IDS_TW_VERSION_INFO = 231;
constexpr unsigned IDS_TW_BUSY = 234;
constexpr unsigned IDS_TW_PIXEL_TYPE = 235;
constexpr unsigned IDS_TW_RESOLUTION = 236;
constexpr unsigned IDS_TW_PIXEL_FLAVOR = 237;
constexpr unsigned IDS_TW_PAGE_COUNT = 238;
constexpr unsigned IDS_TW_THRESHOLD = 239;
constexpr unsigned IDS_TW_FEEDER = 240;
constexpr unsigned IDS_TW_READ_ERROR = 241;
// Documents of several pages.
constexpr unsigned IDS_PAGES_SAVE_FILTER = 250;
constexpr unsigned IDS_PAGES_SAVE_TITLE = 251;
constexpr unsigned IDS_PAGES_SAVE_ONLY_PDF_TIFF = 252;
constexpr unsigned IDS_PAGES_OPEN_FILTER = 253;
constexpr unsigned IDS_PAGES_OPEN_TITLE = 254;
constexpr unsigned IDS_PAGE_TITLE = 255;             // %1 file name, %2 page number from 1
constexpr unsigned IDS_CONVERT_PAGES_NEED_PDF_TIFF = 256;
constexpr unsigned IDS_CONVERT_NO_SUCH_PAGE = 257;   // %1 file, %2 page number
constexpr unsigned IDS_PRINT_NO_FILE = 270;
constexpr unsigned IDS_CMDLINE_USAGE = 290;   // "kivrel --help"
constexpr unsigned IDS_OCR_NO_ENGINE = 280;
constexpr unsigned IDS_OCR_NO_LANGUAGE = 281;        // %1 language, %2 package
constexpr unsigned IDS_OCR_FAILED = 282;
constexpr unsigned IDS_OCR_CHECK = 283;              // the save dialog's check box
constexpr unsigned IDS_OCR_PROGRESS = 284;           // %1 pages done, %2 pages
constexpr unsigned IDS_OCR_SAVE_WITHOUT = 285;       // question after a message
constexpr unsigned IDS_OCR_SAVED_WITHOUT = 286;      // the converter's note
constexpr unsigned IDS_NO_SEND_TARGET = 32834;
constexpr unsigned AFX_IDS_APP_TITLE = 57344;
constexpr unsigned AFX_IDS_IDLEMESSAGE = 57345;
constexpr unsigned ID_INDICATOR_CAPS = 59137;
constexpr unsigned ID_INDICATOR_NUM = 59138;
constexpr unsigned ID_INDICATOR_SCRL = 59139;
constexpr unsigned ID_INDICATOR_KANA = 59142;
constexpr unsigned AFX_IDP_FAILED_TO_OPEN_DOC = 61697;
constexpr unsigned AFX_IDP_ASK_TO_SAVE = 61699;
constexpr unsigned AFX_IDP_FAILED_TO_START_PRINT = 61702;
constexpr unsigned AFX_IDP_FAILED_TO_LAUNCH_HELP = 61703;
constexpr unsigned AFX_IDP_UNREG_DONE = 61707;
constexpr unsigned AFX_IDP_UNREG_FAILURE = 61708;
}  // namespace ids

}  // namespace kivrel
