// Helpers for tests that scan from the SANE test backend through the SANE
// source: private SANE configurations, the backend itself as the oracle
// (scanimage), fault injection at a chosen page, and an application that
// drives the source the way the program does.
#pragma once

#include "TwainHarness.h"
#include "twain/TwainTypes.h"
#include "win32/GlobalMemory.h"
#include "win32/WindowMessages.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sanetest {

// Runs the event loop until `done` holds (true) or `ms` milliseconds have passed (false).
bool PumpUntil(const std::function<bool()>& done, int ms);
void Pump(int ms);

// Makes the test backend's configuration (in SANE_CONFIG_DIR, which libsane
// takes once per process) the defaults with these lines of test.conf in
// their place: two devices, grey at 8 bits, the grid picture, blocking
// reads. libsane reads it at its next sane_init.
void UseTestConf(const std::vector<std::string>& lines = {});
// Forgets what the source's dialog remembered.
void ForgetSourceSettings();
// No backend at all (the next UseTestConf brings the test backend back).
void UseNoBackend();

// A picture as black (1) and white (0) pixels, or as 8-bit samples
// (grey: one per pixel, colour: red, green, blue), top row first.
struct Picture {
    int width = 0, height = 0;
    int channels = 0;  // 0: black and white
    std::vector<unsigned char> samples;
    bool operator==(const Picture&) const = default;
};
// What the backend scans with these scanimage options (device, mode, depth,
// resolution), read from its PNM output; an empty picture when it fails.
Picture Scanimage(const std::vector<std::string>& options);
// A packed bitmap as the same: pixels through its colour table, rows turned top-down.
Picture FromPackedBitmap(HGLOBAL block);
// The number of pixels in which two pictures differ (all, when their sizes differ).
size_t Differences(const Picture& a, const Picture& b);

// From the `start`-th sane_start on (counted from this call), the backend's
// sane_read answers `status` ("SANE_STATUS_JAMMED", ...): its own fault
// injection, set on the open device in the middle of a batch.
void InjectReadStatus(int start, const char* status);
void StopInjecting();
int SaneStarts();
// Calls of sane_read on the test's main thread and on others since the last count.
struct ReadThreads {
    int here, elsewhere;
};
ReadThreads CountReads();

// The header fields a test looks at.
struct Header {
    int32_t width = 0, height = 0, pelsX = 0, pelsY = 0;
    uint16_t bits = 0;
    uint32_t compression = 0, colours = 0, palette0 = 0, palette1 = 0;
    size_t size = 0;
};
Header ReadHeader(HGLOBAL block);

// How the application reaches the source: DS_Entry itself, or the Source
// Manager with a sources folder that holds only the SANE source.
enum class Route { Direct, Manager };

class Session;

// The application's main window: offers every posted message to the source,
// and on a ready transfer fetches the pages as the program does (image
// information once, then native transfers with their end until the count
// is 0 or a transfer fails).
class AppWindow : public QWidget {
public:
    struct Transfer {
        TW_UINT16 rc, cc, count;
    };
    explicit AppWindow(Session* session) : session_(session) {}
    ~AppWindow() override;

    std::vector<HGLOBAL> pages;       // received, owned here
    std::vector<Transfer> transfers;  // every native transfer with the count after it
    std::vector<TW_IMAGEINFO> infos;  // one per ready notification
    int readyNotes = 0, closeRequests = 0;
    int keyPresses = 0;  // that reached this window
    // Called with each page as it arrives (the program makes its document then).
    std::function<void(HGLOBAL)> onPage;

    bool WaitForTransfers(size_t n, int ms = 20000);
    bool WaitForCloseRequest(int ms = 20000);
    void FreePages();

protected:
    bool event(QEvent* e) override;

private:
    void TransferAll();
    Session* session_;
};

class Session {
public:
    explicit Session(Route route);
    // Back to state 3 from wherever the test left the source.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Identities offered now (manager: every source's; direct: the library's own).
    std::vector<TW_IDENTITY> List();
    // Opens the source named `productName` as the last list showed it (a
    // new list when there was none); empty opens the first one.
    TW_UINT16 Open(const std::string& productName = {});
    TW_UINT16 Close();
    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Condition();
    TW_UINT16 Enable(bool showUI);
    TW_UINT16 Disable();

    struct Container {
        TW_UINT16 rc = TWRC_FAILURE, cc = 0, conType = 0, itemType = 0;
        std::vector<double> items;  // enumeration and array items, or the one value
        double min = 0, max = 0, step = 0, current = 0, byDefault = 0;
    };
    Container Get(TW_UINT16 cap, TW_UINT16 msg = MSG_GET);
    // Sets a one-value; the return code, and the condition in *cc on failure.
    TW_UINT16 Set(TW_UINT16 cap, TW_UINT16 itemType, double value, TW_UINT16* cc = nullptr);

    AppWindow window{this};

private:
    Route route_;
    TW_IDENTITY app_;
    TW_IDENTITY source_{};
    std::vector<TW_IDENTITY> listed_;
    HWND parent_ = nullptr;
    bool managerOpen_ = false, sourceOpen_ = false, enabled_ = false;
    std::unique_ptr<twaintest::Manager> manager_;
};

// The German status line of the source's dialog (empty when it is not shown).
QString DialogStatus();
QWidget* SourceDialog();

}  // namespace sanetest
