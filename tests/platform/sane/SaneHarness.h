// Helpers for tests that scan from the SANE test backend through the SANE
// source: an application that drives the source the way the program does,
// besides the backend's configuration, oracle and fault injection
// (SaneTestBackend.h).
#pragma once

#include "TwainHarness.h"
#include "tests/support/SaneTestBackend.h"
#include "twain/TwainTypes.h"
#include "win32/GlobalMemory.h"
#include "win32/WindowMessages.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sanetest {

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
    // Opens the manager's default source (an identity without a name).
    TW_UINT16 OpenDefault();
    const TW_IDENTITY& Opened() const { return source_; }
    TW_UINT16 Close();
    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    // A DG_CONTROL call to the Source Manager itself (MSG_USERSELECT, say).
    TW_UINT16 ToManager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return manager_->Call(&app_, nullptr, DG_CONTROL, dat, msg, data);
    }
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
