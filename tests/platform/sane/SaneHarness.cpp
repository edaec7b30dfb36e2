/*
 * Runs TWAIN calls against the SANE source and gathers what it delivers, either straight through
 * DS_Entry or through the Source Manager. A Session owns an AppWindow that points back to it: the
 * session sends the calls, and the window receives the source's posted messages, offers them back
 * through Session::Call and fetches the pages when one is ready. The usual order is Open, Set,
 * Enable, then a wait that pumps events until the window has recorded enough transfers, then
 * Disable and Close. The session's destructor walks down the same states, so a test may stop at
 * any point.
 */
#include "SaneHarness.h"

#include "twain/Capability.h"

#include <QCoreApplication>
#include <QLabel>
#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

using namespace twaintest;

namespace sanetest {

// --- The application ----------------------------------------------------------

AppWindow::~AppWindow() { FreePages(); }

// Empties the list as well as freeing the blocks, because it runs twice for a session: once from
// ~Session and again from the window's destructor.
void AppWindow::FreePages() {
    for (HGLOBAL page : pages) GlobalFree(page);
    pages.clear();
}

// Source messages end here whatever the source answers; those that were not posted are not even
// offered to it. The ready message runs the whole batch inside this handler, so event returns
// after the last page.
bool AppWindow::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) ++keyPresses;
    if (e->type() != WindowMessageEvent::EventType()) return QWidget::event(e);
    auto* message = static_cast<WindowMessageEvent*>(e);
    if (!message->posted) return true;
    MSG msg = message->ToMsg(this);
    TW_EVENT event{&msg, MSG_NULL};
    if (session_->Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) != TWRC_DSEVENT) return true;
    if (event.TWMessage == MSG_XFERREADY) {
        ++readyNotes;
        TransferAll();
    } else if (event.TWMessage == MSG_CLOSEDSREQ) {
        ++closeRequests;
    }
    return true;
}

void AppWindow::TransferAll() {
    TW_IMAGEINFO info{};
    if (session_->Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS) infos.push_back(info);
    // The bound stops the loop should the pending count never reach 0.
    for (int guard = 0; guard < 1000; ++guard) {
        TW_HANDLE handle = nullptr;
        const TW_UINT16 rc = session_->Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
        // A condition code belongs to the call before it, so it must be read before MSG_ENDXFER is
        // sent.
        const TW_UINT16 cc = rc == TWRC_FAILURE ? session_->Condition() : TWCC_SUCCESS;
        TW_PENDINGXFERS pending{};
        // Sent after failed transfers too: it closes the page and tells how many are still to
        // come.
        session_->Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        transfers.push_back(Transfer{rc, cc, pending.Count});
        if (rc == TWRC_XFERDONE && handle) {
            pages.push_back(static_cast<HGLOBAL>(handle));
            // The callback may itself send triplets. The loop goes on with the count read before
            // it, so a reset made here is still followed by one more transfer call if that count
            // was not 0.
            if (onPage) onPage(static_cast<HGLOBAL>(handle));
        }
        if (rc != TWRC_XFERDONE || pending.Count == 0) return;
    }
}

bool AppWindow::WaitForTransfers(size_t n, int ms) { return PumpUntil([&] { return transfers.size() >= n; }, ms); }

// Waits for a request newer than the call; one already counted does not satisfy it.
bool AppWindow::WaitForCloseRequest(int ms) {
    const int before = closeRequests;
    return PumpUntil([&] { return closeRequests > before; }, ms);
}

// --- The session -----------------------------------------------------------------

namespace {
// Loads the library on first use and keeps it, with its entry point, for the rest of the process,
// so direct sessions share one copy of the source's global state.
DSENTRYPROC DirectEntry() {
    static void* library = dlopen(SANE_SOURCE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error(dlerror());
    static auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(library, "DS_Entry"));
    return entry;
}
}  // namespace

Session::Session(Route route) : route_(route), app_(AppIdentity()) {
    App();
    parent_ = &window;
    if (route_ == Route::Manager) {
        const std::string folder = NewFolder("sane-sources");
        LinkInto(folder, SANE_SOURCE_PATH);
        // Set before the Manager is made, so that it starts with the folder that holds just this
        // source.
        SetEnv("KIVREL_TWAIN_SOURCES", folder.c_str());
        manager_ = std::make_unique<Manager>();
        managerOpen_ = manager_->Call(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_) == TWRC_SUCCESS;
        if (!managerOpen_) throw std::runtime_error("the Source Manager does not open");
    } else {
        DirectEntry();
        // Without a manager nobody numbers the application, so it gets an id here.
        app_.Id = 1;
    }
}

// Steps down through the TWAIN states: end the current transfer, drop the waiting ones, disable,
// close. Return codes are ignored because a step that does not fit the present state is simply
// refused.
Session::~Session() {
    TW_PENDINGXFERS pending{};
    if (sourceOpen_) {
        Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        Disable();
        Close();
    }
    if (managerOpen_) manager_->Call(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
    SetEnv("KIVREL_TWAIN_SOURCES", nullptr);
    StopInjecting();
    window.FreePages();
    // Objects given to deleteLater are not reliably deleted by processEvents alone; this removes
    // them before the fixture checks that no dialog is left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

std::vector<TW_IDENTITY> Session::List() {
    std::vector<TW_IDENTITY> found;
    TW_IDENTITY identity{};
    auto call = [&](TW_UINT16 msg) {
        identity = TW_IDENTITY{};
        return route_ == Route::Direct ? DirectEntry()(&app_, DG_CONTROL, DAT_IDENTITY, msg, &identity)
                                       : manager_->Call(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, msg, &identity);
    };
    // For three devices this is MSG_GETFIRST and three times MSG_GETNEXT, the last one failing.
    // The limit of 100 ends a listing that would not stop by itself.
    for (TW_UINT16 rc = call(MSG_GETFIRST); rc == TWRC_SUCCESS && found.size() < 100; rc = call(MSG_GETNEXT))
        found.push_back(identity);
    listed_ = found;
    return found;
}

// Picks from the stored list and does not ask again, so a device unplugged since the listing is
// still passed to the source. A name missing from the list fails here without any call to it.
TW_UINT16 Session::Open(const std::string& productName) {
    if (listed_.empty()) listed_ = List();
    TW_IDENTITY chosen{};
    for (const TW_IDENTITY& identity : listed_)
        if (productName.empty() || productName == identity.ProductName) {
            chosen = identity;
            break;
        }
    if (!chosen.ProductName[0]) return TWRC_FAILURE;
    TW_UINT16 rc;
    if (route_ == Route::Direct) {
        chosen.Id = 77;
        rc = DirectEntry()(&app_, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &chosen);
    } else {
        rc = manager_->Call(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &chosen);
    }
    if (rc == TWRC_SUCCESS) {
        source_ = chosen;
        sourceOpen_ = true;
    }
    return rc;
}

// For the manager route alone, since manager_ is null on the direct one. On success the identity
// filled in by the manager becomes the opened source.
TW_UINT16 Session::OpenDefault() {
    TW_IDENTITY chosen{};
    const TW_UINT16 rc = manager_->Call(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &chosen);
    if (rc == TWRC_SUCCESS) {
        source_ = chosen;
        sourceOpen_ = true;
    }
    return rc;
}

TW_UINT16 Session::Close() {
    const TW_UINT16 rc = route_ == Route::Direct
                             ? DirectEntry()(&app_, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_)
                             : manager_->Call(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    if (rc == TWRC_SUCCESS) sourceOpen_ = false;
    return rc;
}

TW_UINT16 Session::Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return route_ == Route::Direct ? DirectEntry()(&app_, dg, dat, msg, data)
                                   : manager_->Call(&app_, &source_, dg, dat, msg, data);
}

TW_UINT16 Session::Condition() {
    // Before a source is open the manager answers for it.
    if (route_ == Route::Manager && !sourceOpen_) return manager_->Condition(&app_);
    // The two odd values tell failures apart: 0xffff means the call succeeded but wrote no
    // condition, 0xfffe that the status call itself failed.
    TW_STATUS status{0xffff, 0};
    if (Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) return 0xfffe;
    return status.ConditionCode;
}

TW_UINT16 Session::Enable(bool showUI) {
    TW_USERINTERFACE ui{showUI ? TW_TRUE : TW_FALSE, TW_FALSE, &window};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    enabled_ = rc == TWRC_SUCCESS;
    return rc;
}

TW_UINT16 Session::Disable() {
    TW_USERINTERFACE ui{255, TW_FALSE, &window};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    if (rc == TWRC_SUCCESS) enabled_ = false;
    return rc;
}

// Decodes the container by byte offset, since TWAIN packs these structures: the item type takes 2
// bytes and the next field starts at offset 2, unaligned, hence memcpy. The block belongs to the
// application and is freed here. On failure only rc and cc are filled.
Session::Container Session::Get(TW_UINT16 cap, TW_UINT16 msg) {
    Container c;
    TW_CAPABILITY request{cap, TWON_DONTCARE16, nullptr};
    c.rc = Call(DG_CONTROL, DAT_CAPABILITY, msg, &request);
    if (c.rc != TWRC_SUCCESS) {
        c.cc = Condition();
        return c;
    }
    auto block = static_cast<HGLOBAL>(request.hContainer);
    c.conType = request.ConType;
    const size_t size = GlobalSize(block);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    std::memcpy(&c.itemType, bytes, 2);
    const size_t width = twain::ItemSize(c.itemType);
    auto item = [&](size_t at, size_t n) {
        TW_UINT32 raw = 0;
        std::memcpy(&raw, bytes + at, n);
        return twain::ItemToDouble(c.itemType, raw);
    };
    if (c.conType == TWON_ONEVALUE) {
        c.items = {item(2, 4)};
        c.current = c.items[0];
    } else if (c.conType == TWON_RANGE) {
        c.min = item(2, 4);
        c.max = item(6, 4);
        c.step = item(10, 4);
        c.byDefault = item(14, 4);
        c.current = item(18, 4);
    } else if (width) {
        const size_t list = c.conType == TWON_ENUMERATION ? 14 : 6;
        TW_UINT32 count;
        std::memcpy(&count, bytes + 2, 4);
        // Reads no further than the block reaches, whatever count says. Three 16-bit enumeration
        // items need 14 + 3 * 2 = 20 bytes.
        for (size_t i = 0; i < count && list + (i + 1) * width <= size; ++i) c.items.push_back(item(list + i * width, width));
        if (c.conType == TWON_ENUMERATION) {
            TW_UINT32 current, byDefault;
            std::memcpy(&current, bytes + 6, 4);
            std::memcpy(&byDefault, bytes + 10, 4);
            if (current < c.items.size()) c.current = c.items[current];
            if (byDefault < c.items.size()) c.byDefault = c.items[byDefault];
        }
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return c;
}

// The block stays the caller's and is freed whether or not the source took the value. A cc other
// than TWCC_SUCCESS is fetched for TWRC_FAILURE alone.
TW_UINT16 Session::Set(TW_UINT16 cap, TW_UINT16 itemType, double value, TW_UINT16* cc) {
    HGLOBAL block = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(block));
    one->ItemType = itemType;
    one->Item = twain::DoubleToItem(itemType, value);
    GlobalUnlock(block);
    TW_CAPABILITY request{cap, TWON_ONEVALUE, block};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
    GlobalFree(block);
    if (cc) *cc = rc == TWRC_FAILURE ? Condition() : TWCC_SUCCESS;
    return rc;
}

QWidget* SourceDialog() { return FindWindow("saneSourceDialog"); }

QString DialogStatus() {
    QWidget* dialog = SourceDialog();
    if (!dialog) return {};
    auto* status = dialog->findChild<QLabel*>("status");
    return status ? status->text() : QString();
}

}  // namespace sanetest
