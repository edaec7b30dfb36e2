// Scanner acquisition: the one TWAIN connection of the process, as plain
// functions over module-global state. Everything runs on the user-interface
// thread. "owner" is the main frame's window; flags and results are 1 for
// success and 0 for failure.
#pragma once

#include "twain/TwainTypes.h"
#include "win32/WindowMessages.h"

#include <string>

namespace kivrel {

// Sent (synchronously) to the owner window.
//   WM_TWAIN_IMAGE: wParam is the global memory handle (HGLOBAL) of one page, a
//   packed bitmap (BITMAPINFOHEADER, colour table, rows); lParam the address of
//   the source's identity (not for use). The block belongs to the receiver,
//   which frees it whether it takes the page or not.
//   WM_TWAIN_DONE: wParam 0, lParam 0; the acquisition has ended or failed to start.
constexpr UINT WM_TWAIN_IMAGE = WM_USER + 800;  // 0x0720
constexpr UINT WM_TWAIN_DONE = WM_USER + 801;   // 0x0721
static_assert(WM_TWAIN_IMAGE == 0x0720 && WM_TWAIN_DONE == 0x0721);

// The capability request of one acquisition. A group is negotiated when its
// `use` is 1; a failure aborts the acquisition only when its `setLevel` is 3;
// a `checkLevel` of 3 compares the image information with the request before
// the pages are transferred. Little-endian, packed on 2-byte boundaries.
#pragma pack(push, 2)
struct TwainScanSettings {
    struct PixelType {
        TW_UINT16 use;
        TW_UINT16 value;  // TWPT_BW is the only type the image check knows
        TW_UINT16 setLevel;
        TW_UINT16 checkLevel;
    } pixelType;
    struct PageCount {
        TW_UINT16 use;  // also stops the transfer after `value` pages
        TW_UINT16 value;
        TW_UINT16 setLevel;
    } pageCount;
    struct Resolution {
        TW_UINT16 use;  // units (inches), then X and Y resolution
        float x;        // dots per inch
        float y;
        TW_UINT16 setLevel;
        TW_UINT16 checkLevel;
    } resolution;
    struct PixelFlavor {
        TW_UINT16 use;
        TW_UINT16 value;
        TW_UINT16 setLevel;
    } pixelFlavor;
    struct Threshold {
        TW_UINT16 use;
        float value;
        TW_UINT16 setLevel;
    } threshold;
    struct AutoFeed {
        TW_UINT16 use;  // feeder enabled and automatic feed, both TRUE
        TW_UINT16 setLevel;
    } autoFeed;
};
#pragma pack(pop)
static_assert(sizeof(TwainScanSettings) == 46);

// The warning kinds of TwainReportError.
constexpr int TWAIN_ERR_BUSY = 1;         // a source is already open
constexpr int TWAIN_ERR_READ = 2;         // every other TWAIN failure
constexpr int TWAIN_ERR_PIXEL_TYPE = 3;
constexpr int TWAIN_ERR_RESOLUTION = 4;
constexpr int TWAIN_ERR_PIXEL_FLAVOR = 5;
constexpr int TWAIN_ERR_PAGE_COUNT = 6;
constexpr int TWAIN_ERR_THRESHOLD = 7;
constexpr int TWAIN_ERR_FEEDER = 8;

// --- Connection -----------------------------------------------------------

// Fills the application's identity from the string table. Once, after the
// main window has been created and shown.
void TwainInitIdentity();
// The application's identity, origin of every call.
const TW_IDENTITY& TwainAppIdentity();

// Where the Source Manager library is looked for: the environment variable
// KIVREL_TWAIN_MANAGER, else the profile value "ManagerPath" of section
// "TWAIN", else <program folder>/../lib/kivrel/libtwain_32.so.
std::string TwainManagerPath();

// Loads the Source Manager and opens it for `owner` (state 3).
int TwainLoadManager(HWND owner);
// Closes the Source Manager and unloads it.
int TwainUnloadManager(HWND owner);
// Opens the data source named by the source identity (state 4).
int TwainOpenSource();
int TwainCloseSource();
// Enables the source (state 5), with its own user interface when showUI is 1.
int TwainEnableSource(HWND owner, int showUI);
int TwainDisableSource();
// The Source Manager's selection dialog: 1 when a source was chosen or the
// user cancelled, 0 on failure.
int TwainUserSelect();

int TwainIsManagerOpen();
int TwainIsSourceOpen();
int TwainIsSourceEnabled();
int TwainIsAcquireArmed();

// Worker of the command "Datenquelle wählen".
void TwainSelectSource(HWND owner);
// Orderly teardown of whatever is open, with warnings. When the main window
// is destroyed, and when the source asks to be closed.
void TwainCloseSession(HWND owner);
// Teardown without warnings, after a failure.
void TwainCloseAll(HWND owner);
// The warning box of a kind 1 to 8 (other kinds show kind 2).
void TwainReportError(HWND owner, int kind);

// --- Acquisition start -----------------------------------------------------

// Worker of the scan command: loads the Source Manager, opens the default
// source, negotiates `settings` and enables the source. Every path that ends
// before the source is enabled sends WM_TWAIN_DONE to `owner`; otherwise the
// transfer sends it when the acquisition is over.
void TwainStartAcquire(HWND owner, int showUI, const TwainScanSettings* settings);

// Negotiation routines, to the open source in state 4: 1 when the value was
// set, 0 when it is not offered or not accepted, -1 when the source failed the
// query with a condition code other than success and TWCC_BADCAP.
int TwainNegotiatePixelType(TW_UINT16 pixelType);
int TwainNegotiateUnits();  // to inches
int TwainNegotiateResolution(float x, float y);
int TwainNegotiateXResolution(float x);
int TwainNegotiateYResolution(float y);
int TwainNegotiatePixelFlavor(TW_UINT16 pixelFlavor);
int TwainNegotiateTransferCount(TW_UINT16 count);  // sets without a query; never -1
int TwainNegotiateThreshold(float threshold);
int TwainNegotiateFeeder();  // feeder enabled, then automatic feed
int TwainNegotiateFeederEnabled();
int TwainNegotiateAutoFeed();

TW_FIX32 TwainFloatToFix(float value);
float TwainFixToFloat(TW_FIX32 value);

// --- Event routing and transfer -------------------------------------------

// Offers a window message to the open source; 1 when it was the source's (the
// caller then treats it as translated and does not dispatch it), else 0.
// The main frame passes every message that comes to it through the event
// queue (WindowMessageEvent::posted), after its own pre-translation; messages
// sent with SendMessage, WM_TWAIN_IMAGE and WM_TWAIN_DONE among them, do not
// pass through here. Ready pages are transferred, and WM_TWAIN_IMAGE and
// WM_TWAIN_DONE sent, from inside this call.
int TwainProcessEvent(MSG* message, HWND owner);
// Transfers every page the source has ready; called by TwainProcessEvent.
void TwainTransferImages(HWND owner);

}  // namespace kivrel
