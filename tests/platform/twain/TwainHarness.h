// Helpers for tests that talk to the Source Manager library directly, as an
// application does: load it, call DSM_Entry, route posted messages to the open
// source, and drive the Qt dialogs of the manager and the sources.
#pragma once

#include "twain/TwainTypes.h"
#include "tests/support/PackedBitmapHeader.h"
#include "win32/GlobalMemory.h"
#include "win32/WindowMessages.h"

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace twaintest {

// The one application object of a test program.
QApplication& App();

// Sets (or with null clears) an environment variable.
void SetEnv(const char* name, const char* value);
// A new empty folder under the test's TMPDIR.
std::string NewFolder(const std::string& name);
// Puts a link to `library` into `folder` under `name` (default: its own name).
void LinkInto(const std::string& folder, const std::string& library, const std::string& name = {});
// Writes `text` into a file and returns its path.
std::string WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

// The manager's settings file, and forgetting every choice stored in it.
std::string ManagerSettingsPath();
void ClearManagerSettings();

// The Source Manager library, loaded for the object's lifetime.
class Manager {
public:
    Manager();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    TW_UINT16 Call(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                   TW_MEMREF data) {
        return entry_(origin, dest, dg, dat, msg, data);
    }
    // The condition code the manager (dest null) or a source reports.
    TW_UINT16 Condition(TW_IDENTITY* origin, TW_IDENTITY* dest = nullptr);

    // Whether the library is in the process at all.
    static bool Loaded();

private:
    void* handle_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;
};

// An application identity with Id 0, as before MSG_OPENDSM.
TW_IDENTITY AppIdentity();
// An empty identity: MSG_OPENDS then opens the default source.
TW_IDENTITY NoIdentity();
// An identity naming a product, for MSG_OPENDS by name.
TW_IDENTITY Named(const char* productName);

// An owner window that offers every posted message to the open source, the
// way the program's main frame does, and records what the source said.
class Owner : public QWidget {
public:
    struct Event {
        TW_UINT16 rc;
        TW_UINT16 twMessage;
    };

    void Route(Manager* manager, TW_IDENTITY* app, TW_IDENTITY* source) {
        manager_ = manager;
        app_ = app;
        source_ = source;
    }
    // Events the source recognised (TWRC_DSEVENT) with what they said.
    std::vector<Event> events;
    std::vector<UINT> unrouted;  // posted messages nobody took
    // Runs the event loop until `done` holds or `ms` milliseconds have passed.
    bool PumpUntil(const std::function<bool()>& done, int ms = 5000);
    // Pumps until the source has said `twMessage`; true when it did.
    bool WaitFor(TW_UINT16 twMessage, int ms = 5000);
    size_t Count(TW_UINT16 twMessage) const;

protected:
    bool event(QEvent* e) override;

private:
    Manager* manager_ = nullptr;
    TW_IDENTITY* app_ = nullptr;
    TW_IDENTITY* source_ = nullptr;
};

// The top-level widget with this object name, or null.
QWidget* FindWindow(const char* objectName);
// Once the event loop runs (inside a modal dialog, say): waits for the
// window, lets `prepare` act on it, then clicks the button named `button`.
void ClickWhenShown(const char* windowName, const char* button, std::function<void(QWidget*)> prepare = {});
// Clicks a button of a shown window now; false when there is none.
bool Click(const char* windowName, const char* button);

// A page as a native transfer delivers it.
struct Page : suite::PackedBitmapHeader {
    double inkRatio = 0;                  // share of dark pixels
    bool readableAsBmp = false;           // QImage reads it as a BMP file
};
// Reads the block (it stays owned by the caller).
Page ReadPage(HGLOBAL block);
// The block as QImage reads it as a BMP file; a null image when it cannot.
QImage PageImage(HGLOBAL block);

}  // namespace twaintest
