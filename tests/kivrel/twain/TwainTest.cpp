// Scanner acquisition against the real Source Manager and the virtual
// scanner, scripted by scenario files. A trace manager in front of the real
// one records every call (and can answer in its place); the owner window
// routes posted messages through TwainProcessEvent as the main frame does and
// records the messages the module sends it.

#include "kivrel/twain/Twain.h"

#include "TwainHarness.h"
#include "mfc/Profile.h"
#include "mfc/ScriptedPrompter.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace kivrel;
using namespace twaintest;

namespace {

// One entry per call through the trace manager, filled in two steps: KivrelTwainTraceBefore stores
// what goes in, KivrelTwainTraceAfter adds rc, handle and opened once the answer is known. Until
// then rc stays 0xffff. A field that does not apply to the call keeps its default, so a zero cap
// means the call was not about a capability.
struct Call {
    TW_UINT32 dg = 0;
    TW_UINT16 dat = 0, msg = 0;
    bool toSource = false;
    TW_UINT16 cap = 0;
    size_t setSize = 0;  // size of the block of a MSG_SET
    TW_UINT16 rc = 0xffff;
    TW_HANDLE handle = nullptr;  // what a native transfer returned
    TW_UINT16 itemType = 0;      // the one value of a MSG_SET
    TW_UINT32 item = 0;
    TW_UINT16 showUI = 0;        // of MSG_ENABLEDS and MSG_DISABLEDS
    TW_HANDLE parent = nullptr;
    std::string opened;          // the source MSG_OPENDS opened
};

// Kept in the order the calls began, not the order they returned. Tests compare positions in it to
// prove a sequence, and clear it to look at one round alone.
std::vector<Call> g_calls;
// A stack, since a call can start while another is still running, for example when the manager's
// modal dialog handles events. It holds indexes and not pointers, because g_calls may move its
// elements when a nested call is appended.
std::vector<size_t> g_open;  // calls under way
// A result of 0 or more becomes the return code and the real manager never sees the call, so its
// own state does not change either. Leave it empty to let everything through.
std::function<int(const Call&)> g_answer;  // -1: the manager answers

}  // namespace

// The trace manager finds this function by name with dlsym, so it needs C linkage and default
// visibility. The signature has to match the Before type there: nothing checks it, and with a
// changed name the lookup gives null and calls simply go unrecorded.
extern "C" __attribute__((visibility("default"))) int KivrelTwainTraceBefore(pTW_IDENTITY, pTW_IDENTITY dest,
                                                                             TW_UINT32 dg, TW_UINT16 dat,
                                                                             TW_UINT16 msg, TW_MEMREF data) {
    Call c;
    c.dg = dg;
    c.dat = dat;
    c.msg = msg;
    c.toSource = dest != nullptr;
    if (dat == DAT_CAPABILITY && data) {
        const auto* cap = static_cast<const TW_CAPABILITY*>(data);
        c.cap = cap->Cap;
        if (msg == MSG_SET) {
            // The size is read here because the caller may free the container as soon as the call
            // returns. TearDown later compares it with sizeof(TW_ONEVALUE).
            c.setSize = GlobalSize(static_cast<HGLOBAL>(cap->hContainer));
            // The block is read as a TW_ONEVALUE whatever its container type says, which fits
            // because the module is expected to send single values only. Each successful lock is
            // paired with an unlock, so the caller gets the block back with its lock count
            // unchanged.
            if (const auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(static_cast<HGLOBAL>(cap->hContainer)))) {
                c.itemType = one->ItemType;
                c.item = one->Item;
                GlobalUnlock(static_cast<HGLOBAL>(cap->hContainer));
            }
        }
    }
    if (dat == DAT_USERINTERFACE && data) {
        const auto* ui = static_cast<const TW_USERINTERFACE*>(data);
        c.showUI = ui->ShowUI;
        c.parent = ui->hParent;
    }
    g_calls.push_back(c);
    // Pushed before g_answer runs and before the manager is entered, so a nested call lands above
    // this one and its After takes the right entry off the stack.
    g_open.push_back(g_calls.size() - 1);
    // g_answer gets the local copy, which stays valid even if g_calls grows meanwhile. Without an
    // answer function, -1 hands the call to the real manager.
    return g_answer ? g_answer(c) : -1;
}

// Runs once for each Before, also when g_answer replied, because the trace manager calls it on
// both paths. That pairing keeps the stack of open calls balanced.
extern "C" __attribute__((visibility("default"))) void KivrelTwainTraceAfter(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32,
                                                                             TW_UINT16 dat, TW_UINT16,
                                                                             TW_MEMREF data, TW_UINT16 rc) {
    Call& c = g_calls[g_open.back()];
    g_open.pop_back();
    c.rc = rc;
    // Stored whatever the return code was, so a reader has to look at rc as well: the transfer
    // test takes only handles whose call answered TWRC_XFERDONE.
    if (dat == DAT_IMAGENATIVEXFER && data) c.handle = *static_cast<TW_HANDLE*>(data);
    // The name is read after the call because the manager fills in the identity while it opens the
    // source. On failure opened stays empty.
    if (dat == DAT_IDENTITY && c.msg == MSG_OPENDS && rc == TWRC_SUCCESS && data)
        c.opened = static_cast<const TW_IDENTITY*>(data)->ProductName;
}

namespace {

using Flags = std::array<int, 4>;  // manager open, source open, enabled, armed
// Reads the module's four states at this moment. With the manager and a source open but nothing
// enabled it gives {1, 1, 0, 0}, which lies between kClosed and kScanning.
Flags Now() { return {TwainIsManagerOpen(), TwainIsSourceOpen(), TwainIsSourceEnabled(), TwainIsAcquireArmed()}; }
constexpr Flags kClosed{0, 0, 0, 0};
constexpr Flags kScanning{1, 1, 1, 1};

// The main frame's part: pre-translation of posted messages, and the
// handlers of the two messages.
class Frame : public QWidget {
public:
    // What the frame saw when one sent message arrived. The flags belong to that moment, so a test
    // can tell whether the connection was still up then, even after everything has been closed.
    struct Received {
        UINT message;
        WPARAM handle;
        LPARAM lParam;
        Page page;
        bool freedOnce;
        Flags flags;
    };
    std::vector<Received> received;
    int consumed = 0;               // posted messages that were the source's
    std::vector<UINT> passedOn;     // posted messages left to the frame

    size_t Count(UINT message) const {
        size_t n = 0;
        for (const Received& r : received) n += r.message == message;
        return n;
    }

protected:
    // Separates the two ways a message arrives. Posted ones are offered to TwainProcessEvent and
    // end up either in consumed or in passedOn; sent ones are the module's own notifications and
    // are recorded in received. Other Qt events go to QWidget untouched.
    bool event(QEvent* e) override {
        if (e->type() != WindowMessageEvent::EventType()) return QWidget::event(e);
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->posted) {
            MSG msg = m->ToMsg(this);
            if (TwainProcessEvent(&msg, this)) {
                ++consumed;
            } else {
                passedOn.push_back(m->message);
            }
            return true;
        }
        // Now() is called before the page is touched, so the flags show the connection as the
        // module left it when it sent the message.
        Received r{m->message, m->wParam, m->lParam, {}, false, Now()};
        if (m->message == WM_TWAIN_IMAGE && m->wParam) {
            auto block = reinterpret_cast<HGLOBAL>(m->wParam);
            // The page has to be read before the block is freed in the next statement; afterwards
            // the handle kept in the record is only a number to compare.
            r.page = ReadPage(block);
            // GlobalFree returns null on success, so freedOnce is true when the block was valid
            // and this release worked. If the frame did not free it, the block count in TearDown
            // would not match.
            r.freedOnce = GlobalFree(block) == nullptr;  // the block is ours now
        }
        m->result = 1;
        received.push_back(r);
        return true;
    }
};

TwainScanSettings Nothing() { return TwainScanSettings{}; }

// What the scan command asks for.
TwainScanSettings ScanCommand() {
    TwainScanSettings s{};
    // The third number is the level for negotiation and the fourth the level for checking the
    // announced page. With 2 the scan starts even when the source does not offer black and white;
    // with 3 a page of another type is then refused, as the GreyPagesRefused row shows.
    s.pixelType = {1, TWPT_BW, 2, 3};
    return s;
}

// A cap of 0 matches every capability, so Calls(DAT_CAPABILITY, MSG_SET) counts all sets together.
// Calls answered by g_answer count too, and so do calls that failed.
size_t Calls(TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 cap = 0) {
    size_t n = 0;
    for (const Call& c : g_calls) n += c.dat == dat && c.msg == msg && (!cap || c.cap == cap);
    return n;
}
// Position of the first call of a kind at or after `from`, or -1.
int Find(TW_UINT16 dat, TW_UINT16 msg, int from = 0) {
    // Returns an index into g_calls, so two results can be compared to prove an order. To step
    // through all calls of a kind, pass the last result plus 1 as the next start.
    for (size_t i = static_cast<size_t>(from); i < g_calls.size(); ++i)
        if (g_calls[i].dat == dat && g_calls[i].msg == msg) return static_cast<int>(i);
    return -1;
}

// Must equal the program's messages byte for byte, umlauts included. The eight constants stand in
// the order of the warning kinds 1 to 8, so kBusy is kind 1 and kFeeder is kind 8.
const std::string kBusy = "Das Eingabegerät ist belegt.";
const std::string kRead = "Ein Lesefehler trat auf.";
const std::string kPixelType = "Dieser Bild-Typ ist nicht geeignet.";
const std::string kResolution = "Diese Auflösung ist nicht geeignet.";
const std::string kFlavor = "Monochrom-Pixel können nicht definiert werden.";
const std::string kPageCount = "Die Seitenzahl kann nicht eingestellt werden.";
const std::string kThreshold = "Dunkler kann nicht eingestellt werden.";
const std::string kFeeder = "Der automatische Papiervorschub kann nicht eingestellt werden.";
using Texts = std::vector<std::string>;

// Gives each test a closed connection, the trace manager in front of the real one, and a frame and
// prompter of its own. The checks in TearDown apply to every test built on it, so a leaked
// container or a warning with the wrong owner fails a test that never mentions either.
class TwainTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ClearManagerSettings();
        SetEnv("KIVREL_TWAIN_MANAGER", TRACE_MANAGER_PATH);
        SetEnv("KIVREL_TWAIN_SOURCES", nullptr);
        SetEnv("KIVREL_VIRTUAL_SCANNER_SCENARIO", nullptr);
        g_calls.clear();
        g_answer = nullptr;
        TwainInitIdentity();
        // Measured last, so that only blocks allocated by the test itself count. TearDown expects
        // exactly this number again.
        blocks_ = GlobalLiveBlocks();
    }

    void TearDown() override {
        // Comes first, since the checks below only make sense once the connection is down. A test
        // that left a source open on purpose is closed here. g_answer is still in force at this
        // point, so a scripted failure also applies to this closing.
        TwainCloseAll(&frame);
        g_answer = nullptr;
        EXPECT_EQ(GlobalLiveBlocks(), blocks_) << "every container and page is freed";
        EXPECT_FALSE(Manager::Loaded()) << "the Source Manager is unloaded";
        // Looks at the calls still in the list; a test that cleared g_calls midway is checked only
        // for what came after.
        for (const Call& c : g_calls) {
            if (c.dat == DAT_CAPABILITY && c.msg == MSG_SET) {
                EXPECT_EQ(c.setSize, sizeof(TW_ONEVALUE)) << c.cap;
            }
        }
        // Covers every warning of the test, including one shown by the TwainCloseAll above.
        for (const mfc::ScriptedPrompter::Shown& shown : prompter.messages) {
            EXPECT_EQ(shown.caption, "Corvane Twain Reader");
            EXPECT_EQ(shown.style, mfc::MB_OK | mfc::MB_ICONWARNING);
            EXPECT_EQ(shown.owner, &frame);
        }
        SetEnv("KIVREL_TWAIN_MANAGER", nullptr);
        SetEnv("KIVREL_TWAIN_SOURCES", nullptr);
        SetEnv("KIVREL_VIRTUAL_SCANNER_SCENARIO", nullptr);
    }

    // Writes the script to a new folder and points the scanner at it through the environment. Call
    // it before the source is opened, as the tests here do.
    void Scenario(const std::string& text) {
        const std::string folder = NewFolder("scenario");
        SetEnv("KIVREL_VIRTUAL_SCANNER_SCENARIO", WriteFile(folder + "/scenario.txt", text).c_str());
    }

    // Tests the condition before handling any event, so it returns at once when the condition
    // already holds. On timeout it returns false and leaves the failing to the caller, which is
    // why most calls sit inside ASSERT_TRUE.
    bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    void PumpFor(int ms) {
        // The condition never holds, so this runs for the full time and the false result is
        // dropped. It is used to give an unwanted message the chance to show up.
        PumpUntil([] { return false; }, ms);
    }
    bool PumpUntilDone() {
        // Counts every WM_TWAIN_DONE since the fixture was built. In a test with two acquisitions
        // it would return at once for the second if the first had already sent one.
        return PumpUntil([&] { return frame.Count(WM_TWAIN_DONE) > 0; });
    }

    // Members are built in the order of declaration and before SetUp runs, so the App() call there
    // would come too late for the frame, which is a widget. Keep this member above frame.
    struct AppFirst {
        AppFirst() { App(); }
    } appFirst_;  // widgets need the application object
    Frame frame;
    mfc::ScriptedPrompter prompter;

private:
    size_t blocks_ = 0;
};

// --- Connection ------------------------------------------------------------

TEST_F(TwainTest, IdentityComesFromTheStringTable) {
    const TW_IDENTITY& id = TwainAppIdentity();
    // Packed 32-bit fields are read by value, never bound to a reference.
    EXPECT_EQ(+id.Id, 0u);
    EXPECT_EQ(id.Version.MajorNum, 1);
    EXPECT_EQ(id.Version.MinorNum, 10);
    EXPECT_EQ(id.Version.Language, TWLG_ENGLISH);
    EXPECT_EQ(id.Version.Country, TWCY_JAPAN);
    EXPECT_STREQ(id.Version.Info, "Version 1.90");
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 6);
    EXPECT_EQ(+id.SupportedGroups, 3u);
    EXPECT_STREQ(id.Manufacturer, "TORV");
    EXPECT_STREQ(id.ProductFamily, "Corvane Scanning System");
    EXPECT_STREQ(id.ProductName, "Corvane Twain Reader");
}

TEST_F(TwainTest, FixedPointConversions) {
    // Each value is given with the two halves it must turn into. 200.25 becomes 200 and 0x4000, as
    // a quarter of 65536 is 16384; 1e9 does not fit and stops at the largest value, 32767 and
    // 0xffff. For -1, -65536 + 0.5 is cut to -65535, which is stored as -1 and 1.
    struct {
        float value;
        TW_INT16 whole;
        TW_UINT16 frac;
    } cases[] = {{300.0f, 300, 0}, {0.5f, 0, 0x8000}, {200.25f, 200, 0x4000}, {1e9f, 32767, 0xffff},
                 // x * 65536 + 0.5 truncated toward zero: negative values come out one 65536th short.
                 {-1.0f, -1, 1}};
    for (const auto& c : cases) {
        const TW_FIX32 fix = TwainFloatToFix(c.value);
        EXPECT_EQ(fix.Whole, c.whole) << c.value;
        EXPECT_EQ(fix.Frac, c.frac) << c.value;
    }
    EXPECT_EQ(TwainFixToFloat(TW_FIX32{300, 0}), 300.0f);
    EXPECT_EQ(TwainFixToFloat(TW_FIX32{0, 0x8000}), 0.5f);
    // The fraction is added upward even when the whole part is negative: -2 + 0x4000 / 65536 = -2
    // + 0.25 = -1.75.
    EXPECT_EQ(TwainFixToFloat(TW_FIX32{-2, 0x4000}), -1.75f);
}

TEST_F(TwainTest, ManagerPathFromEnvironmentThenProfileThenBesideTheProgram) {
    EXPECT_EQ(TwainManagerPath(), TRACE_MANAGER_PATH);
    // The environment variable wins over the other two places, so it has to be gone before they
    // can be seen.
    SetEnv("KIVREL_TWAIN_MANAGER", nullptr);
    const std::filesystem::path installed = TwainManagerPath();
    EXPECT_EQ(installed.filename(), "libtwain_32.so");
    // Compares the files and not the spelling of their paths, so a link or a relative part in
    // either path does no harm.
    EXPECT_TRUE(std::filesystem::equivalent(installed, TWAIN_MANAGER_PATH)) << installed;
    mfc::SetRegistryKey("TORV\\Selvane", "Corvane Twain Reader");
    mfc::WriteProfileString("TWAIN", "ManagerPath", "/opt/twain/libtwain_32.so");
    EXPECT_EQ(TwainManagerPath(), "/opt/twain/libtwain_32.so");
    // Profile entries are stored outside the test object, so this one is removed again; otherwise
    // it would go on naming a manager that does not exist.
    mfc::DeleteProfileEntry("TWAIN", "ManagerPath");
}

TEST_F(TwainTest, TheInstalledManagerScansOutOfTheBox) {
    // Takes the trace manager out of the way, so g_calls stays empty here and the test can judge
    // only by the frame, the prompter and the flags.
    SetEnv("KIVREL_TWAIN_MANAGER", nullptr);
    Scenario("auto_scan = 1\npaper_mm = 40 40\n");
    const TwainScanSettings s = ScanCommand();
    TwainStartAcquire(&frame, 1, &s);
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_EQ(frame.Count(WM_TWAIN_IMAGE), 1u);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(Now(), kClosed);
}

TEST_F(TwainTest, LoadingTwiceLoadsOnceAndClosingUnloads) {
    ASSERT_EQ(TwainLoadManager(&frame), 1);
    // The second call must succeed without opening the manager again, which the single MSG_OPENDSM
    // below proves. Loading is not counted either: one TwainCloseSession is enough to undo both
    // calls.
    ASSERT_EQ(TwainLoadManager(&frame), 1);
    EXPECT_EQ(Calls(DAT_PARENT, MSG_OPENDSM), 1u);
    EXPECT_EQ(TwainAppIdentity().Id != 0, true) << "the manager assigned an id";
    TwainCloseSession(&frame);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(Now(), kClosed);
    EXPECT_EQ(Calls(DAT_PARENT, MSG_CLOSEDSM), 1u);
    TwainCloseSession(&frame);  // nothing open: nothing happens
    EXPECT_EQ(Calls(DAT_PARENT, MSG_CLOSEDSM), 1u);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(TwainTest, WarningKindsOutsideOneToEightShowTheReadError) {
    // Kinds 1 to 8 each have a text of their own; 0, 9 and -1 lie just outside and far below that
    // range and must all fall back to the text of kind 2.
    for (int kind : {1, 2, 3, 4, 5, 6, 7, 8, 0, 9, -1}) TwainReportError(&frame, kind);
    EXPECT_EQ(prompter.Texts(), (Texts{kBusy, kRead, kPixelType, kResolution, kFlavor, kPageCount, kThreshold, kFeeder,
                                       kRead, kRead, kRead}));
}

// --- Acquisition start -------------------------------------------------------

struct StartCase {
    const char* name;
    const char* scenario;
    std::function<void(TwainScanSettings&)> request;  // changes to a record asking for nothing
    // Runs after the scenario is set and before the acquisition starts, so it can replace
    // environment settings or install g_answer. An empty function means there is nothing to
    // prepare.
    std::function<void()> arrange;
    Texts texts;
    // Tells which ending is expected: true for a source left enabled and armed, false for a start
    // that closed everything and sent WM_TWAIN_DONE.
    bool enabled;
    std::function<void()> also = {};
};

// Level 3 for negotiation makes a pixel type that cannot be set end the start with a warning,
// where the scan command's level 2 would go on.
void Strict(TwainScanSettings& s) { s.pixelType = {1, TWPT_BW, 3, 3}; }

// The rows fail later and later in the start: loading the manager, opening it, opening a source,
// negotiating, enabling. A failed query can give two different texts: code 6 for ICAP_PIXELTYPE
// counts as an unsuitable pixel type, code 5 as a read error.
const StartCase kStarts[] = {
    {"ManagerMissing", "", Strict, [] { SetEnv("KIVREL_TWAIN_MANAGER", "/nonexistent/libtwain_32.so"); }, {kRead}, false},
    {"ManagerNotALibrary", "", Strict,
     [] { SetEnv("KIVREL_TWAIN_MANAGER", WriteFile(NewFolder("fake") + "/libtwain_32.so", "text").c_str()); },
     {kRead}, false},
    {"ManagerWithoutEntry", "", Strict, [] { SetEnv("KIVREL_TWAIN_MANAGER", NOT_A_SOURCE_PATH); }, {kRead}, false},
    {"ManagerRefusesToOpen", "", Strict,
     [] { g_answer = [](const Call& c) { return c.msg == MSG_OPENDSM ? TWRC_FAILURE : -1; }; }, {kRead}, false},
    {"NoSources", "", Strict, [] { SetEnv("KIVREL_TWAIN_SOURCES", NewFolder("none").c_str()); }, {kRead}, false},
    {"OpenFails", "fail_open = 5\n", Strict, {}, {kRead}, false},
    {"PixelTypeNotOffered", "cap.ICAP_PIXELTYPE = enum uint16 1 2\n", Strict, {}, {kPixelType}, false},
    {"PixelTypeNotOfferedToTheScanCommand", "cap.ICAP_PIXELTYPE = enum uint16 1 2\n",
     [](TwainScanSettings& s) { s = ScanCommand(); }, {}, {}, true},
    {"PixelTypeBadCap", "fail_get.ICAP_PIXELTYPE = 6\n", Strict, {}, {kPixelType}, false},
    {"PixelTypeOtherFailure", "fail_get.ICAP_PIXELTYPE = 5\n", Strict, {}, {kRead}, false},
    {"PixelTypeSetRefused", "refuse_set.ICAP_PIXELTYPE = 10\n", Strict, {}, {kPixelType}, false},
    {"ResolutionNotOffered", "cap.ICAP_XRESOLUTION = range fix32 75 600 50\n",
     [](TwainScanSettings& s) { s.resolution = {1, 300, 300, 3, 0}; }, {}, {kResolution}, false},
    {"VerticalResolutionNotOffered", "cap.ICAP_YRESOLUTION = enum fix32 100 200\n",
     [](TwainScanSettings& s) { s.resolution = {1, 300, 300, 3, 0}; }, {}, {kResolution}, false,
     [] {
         // The horizontal value was already set when the vertical one turned out to be missing
         // from the list of 100 and 200, so the failure came from the second axis and not the
         // first.
         EXPECT_EQ(g_calls.end() != std::find_if(g_calls.begin(), g_calls.end(), [](const Call& c) {
                       return c.msg == MSG_SET && c.cap == ICAP_XRESOLUTION;
                   }),
                   true);
     }},
    {"UnitsNotOffered", "cap.ICAP_UNITS = enum uint16 1 5\n",
     [](TwainScanSettings& s) { s.resolution = {1, 300, 300, 3, 0}; }, {}, {kResolution}, false,
     [] {
         // Units are settled before either axis. Without inches a value of 300 would have no
         // agreed meaning, so the negotiation stops there.
         EXPECT_EQ(Calls(DAT_CAPABILITY, MSG_GET, ICAP_XRESOLUTION), 0u) << "resolutions are never queried";
         EXPECT_EQ(Calls(DAT_CAPABILITY, MSG_GET, ICAP_YRESOLUTION), 0u);
     }},
    {"UnitsQueryFails", "fail_get.ICAP_UNITS = 5\n", [](TwainScanSettings& s) { s.resolution = {1, 300, 300, 3, 0}; },
     {}, {kRead}, false},
    {"PixelFlavorRefused", "refuse_set.ICAP_PIXELFLAVOR = 10\n",
     [](TwainScanSettings& s) { s.pixelFlavor = {1, TWPF_VANILLA, 3}; }, {}, {kFlavor}, false},
    {"PageCountRefused", "refuse_set.CAP_XFERCOUNT = 10\nfail_get.CAP_XFERCOUNT = 5\n",
     [](TwainScanSettings& s) { s.pageCount = {1, 2, 3}; }, {}, {kPageCount}, false,
     [] { EXPECT_EQ(Calls(DAT_CAPABILITY, MSG_GET, CAP_XFERCOUNT), 0u) << "set without a query"; }},
    {"ThresholdNotOffered", "cap.ICAP_THRESHOLD = range fix32 0 255 2\n",
     [](TwainScanSettings& s) { s.threshold = {1, 127, 3}; }, {}, {kThreshold}, false},
    {"FeederReportedOff", "cap.CAP_FEEDERENABLED = one bool 0\n", [](TwainScanSettings& s) { s.autoFeed = {1, 3}; },
     {}, {kFeeder}, false,
     [] {
         // The feeder's own switch is negotiated first. As the source offers only 0 for it,
         // nothing is set and CAP_AUTOFEED is not reached.
         EXPECT_EQ(Calls(DAT_CAPABILITY, MSG_SET, CAP_FEEDERENABLED), 0u);
         EXPECT_EQ(Calls(DAT_CAPABILITY, MSG_GET, CAP_AUTOFEED), 0u) << "automatic feed is not touched";
         EXPECT_EQ(Calls(DAT_CAPABILITY, MSG_SET, CAP_AUTOFEED), 0u);
     }},
    {"AutoFeedRefused", "refuse_set.CAP_AUTOFEED = 10\n", [](TwainScanSettings& s) { s.autoFeed = {1, 3}; }, {},
     {kFeeder}, false},
    {"EnableFails", "fail_enable = 5\n", Strict, {}, {kRead}, false},
    {"EverythingAccepted", "",
     [](TwainScanSettings& s) {
         s.pixelType = {1, TWPT_BW, 3, 3};
         s.pageCount = {1, 5, 3};
         s.resolution = {1, 300, 300, 3, 3};
         s.pixelFlavor = {1, TWPF_VANILLA, 3};
         s.threshold = {1, 128, 3};
         s.autoFeed = {1, 3};
     },
     {}, {}, true,
     [] {
         // Six requests make nine sets: the resolution needs three (units, horizontal, vertical),
         // the feeder two (enabled, automatic feed), and the other four one each.
         EXPECT_EQ(Calls(DAT_CAPABILITY, MSG_SET), 9u);
         // In the order of the table, all before the source is enabled.
         std::vector<TW_UINT16> order;
         for (const Call& c : g_calls)
             if (c.msg == MSG_SET) order.push_back(c.cap);
         EXPECT_EQ(order, (std::vector<TW_UINT16>{ICAP_PIXELTYPE, ICAP_UNITS, ICAP_XRESOLUTION, ICAP_YRESOLUTION,
                                                  ICAP_PIXELFLAVOR, CAP_XFERCOUNT, ICAP_THRESHOLD, CAP_FEEDERENABLED,
                                                  CAP_AUTOFEED}));
         EXPECT_GT(Find(DAT_USERINTERFACE, MSG_ENABLEDS), Find(DAT_CAPABILITY, MSG_SET));
         // The values themselves, each in the item type of its capability.
         std::vector<std::pair<TW_UINT16, TW_UINT32>> sent;
         for (const Call& c : g_calls)
             if (c.msg == MSG_SET) sent.emplace_back(c.itemType, c.item);
         // The trace reads the item as a plain 32-bit number. A TW_FIX32 stores Whole first, so on
         // a little-endian machine 300.0 shows up as 300 and not as 300 * 65536.
         const TW_UINT32 fix300 = 300, fix128 = 128;  // Whole in the low half, Frac 0
         EXPECT_EQ(sent, (std::vector<std::pair<TW_UINT16, TW_UINT32>>{
                             {TWTY_UINT16, TWPT_BW}, {TWTY_UINT16, TWUN_INCHES}, {TWTY_FIX32, fix300},
                             {TWTY_FIX32, fix300}, {TWTY_UINT16, TWPF_VANILLA}, {TWTY_INT16, 5},
                             {TWTY_FIX32, fix128}, {TWTY_BOOL, 1}, {TWTY_BOOL, 1}}));
     }},
    {"FailuresBelowLevelThreeAreIgnored",
     "cap.ICAP_PIXELTYPE = enum uint16 1\ncap.ICAP_UNITS = enum uint16 1\nrefuse_set.ICAP_PIXELFLAVOR = 10\n"
     "refuse_set.CAP_XFERCOUNT = 10\nfail_get.ICAP_THRESHOLD = 5\ncap.CAP_FEEDERENABLED = one bool 0\n",
     [](TwainScanSettings& s) {
         s.pixelType = {1, TWPT_BW, 2, 0};
         s.pageCount = {1, 5, 0};
         s.resolution = {1, 300, 300, 1, 0};
         // Level 4 lies above three and is passed over as well. Together with the levels 0, 1 and
         // 2 in the other requests, this row shows that only a level of exactly 3 turns a failed
         // negotiation into a warning.
         s.pixelFlavor = {1, TWPF_VANILLA, 4};
         s.threshold = {1, 128, 0};
         s.autoFeed = {1, 2};
     },
     {}, {}, true},
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTest : public TwainTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, ReportsItsKindAndEndsWithDoneUnlessEnabled) {
    const StartCase& c = GetParam();
    // Set before arrange runs, so a row's own preparation has the last word on the environment.
    Scenario(c.scenario);
    if (c.arrange) c.arrange();
    TwainScanSettings s = Nothing();
    c.request(s);
    TwainStartAcquire(&frame, 1, &s);
    EXPECT_EQ(prompter.Texts(), c.texts);
    if (c.enabled) {
        EXPECT_EQ(Now(), kScanning);
        EXPECT_EQ(frame.Count(WM_TWAIN_DONE), 0u) << "the transfer sends it later";
        EXPECT_NE(FindWindow("virtualScannerDialog"), nullptr) << "the source shows its own interface";
    } else {
        EXPECT_EQ(Now(), kClosed);
        // No event has been handled since TwainStartAcquire returned, so only a message sent
        // directly can be here already. ASSERT stops the test if there is none, since back() on an
        // empty vector is undefined.
        ASSERT_EQ(frame.Count(WM_TWAIN_DONE), 1u) << "sent before the start returned";
        EXPECT_EQ(frame.received.back().handle, 0u);
        EXPECT_EQ(frame.received.back().lParam, 0);
    }
    if (c.also) c.also();
}

INSTANTIATE_TEST_SUITE_P(Paths, StartTest, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwainTest, StartingOrSelectingWhileASourceIsOpenSaysBusy) {
    ASSERT_EQ(TwainLoadManager(&frame), 1);
    ASSERT_EQ(TwainOpenSource(), 1);
    // The baseline is taken after loading and opening, so any call made by the two refused
    // attempts would raise the count.
    const size_t calls = g_calls.size();
    const TwainScanSettings s = ScanCommand();
    TwainStartAcquire(&frame, 1, &s);
    EXPECT_EQ(prompter.Texts(), Texts{kBusy});
    EXPECT_EQ(frame.Count(WM_TWAIN_DONE), 1u) << "so that the scan command is available again";
    TwainSelectSource(&frame);
    EXPECT_EQ(prompter.Texts(), (Texts{kBusy, kBusy}));
    EXPECT_EQ(g_calls.size(), calls) << "nothing reached the manager";
    // The refusal leaves the connection that was already open as it was; only the later
    // TwainCloseSession takes it down.
    EXPECT_EQ(Now(), (Flags{1, 1, 0, 0}));
    TwainCloseSession(&frame);
    EXPECT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(Now(), kClosed);
}

// --- Negotiation: which containers offer a value ---------------------------

struct OfferCase {
    const char* name;
    const char* scenario;
    // Returns 1 when the value was set, 0 when it is not offered or was refused, and -1 when the
    // query failed for another reason than an unsupported capability.
    std::function<int()> negotiate;
    int expected;
};

int X(float dpi) { return TwainNegotiateXResolution(dpi); }

// A range offers its minimum plus whole steps: 75 + 4 * 50 = 275 is accepted, while 300 would need
// 4.5 steps. With a step of 75 the maximum counts too, as 75 + 7 * 75 = 600. The finest step over
// -32000 to 32000 makes 64000 * 65536 = 4,194,304,000 steps, too many for a signed 32-bit number.
// A list shorter than its stated count is refused even when it holds the value.
const OfferCase kOffers[] = {
    {"Range50To600Step1Accepts300", "cap.ICAP_XRESOLUTION = range fix32 50 600 1\n", [] { return X(300); }, 1},
    {"Range75To600Step50Refuses300", "cap.ICAP_XRESOLUTION = range fix32 75 600 50\n", [] { return X(300); }, 0},
    {"Range75To600Step50Accepts275", "cap.ICAP_XRESOLUTION = range fix32 75 600 50\n", [] { return X(275); }, 1},
    {"RangeReachesItsMaximum", "cap.ICAP_XRESOLUTION = range fix32 75 600 75\n", [] { return X(600); }, 1},
    {"RangeMinimumAboveMaximum", "cap.ICAP_XRESOLUTION = range fix32 600 50 1\n", [] { return X(300); }, 0},
    {"RangeZeroStep", "cap.ICAP_XRESOLUTION = range fix32 50 600 0\n", [] { return X(300); }, 0},
    {"RangeNegativeStep", "cap.ICAP_XRESOLUTION = range fix32 600 50 -1\n", [] { return X(300); }, 0},
    {"RangeFineStepOverAWideSpan", "cap.ICAP_XRESOLUTION = range fix32 -32000 32000 0.0000152587890625\n",
     [] { return X(300.5f); }, 1},
    {"RangeOfIntegers", "cap.ICAP_XRESOLUTION = range uint16 50 600 1\n", [] { return X(300); }, 0},
    {"FixEnumerationHolding", "cap.ICAP_XRESOLUTION = enum fix32 100 200 300\n", [] { return X(300); }, 1},
    {"FixEnumerationLacking", "cap.ICAP_XRESOLUTION = enum fix32 100 200 300\n", [] { return X(250); }, 0},
    {"FixEnumerationShorterThanItsCount", "cap.ICAP_XRESOLUTION = enum fix32 100 300 count=5\n",
     [] { return X(300); }, 0},
    {"FixOneValueEqual", "cap.ICAP_XRESOLUTION = one fix32 300\n", [] { return X(300); }, 1},
    {"FixOneValueOther", "cap.ICAP_XRESOLUTION = one fix32 300.5\n", [] { return X(300); }, 0},
    {"FixArray", "cap.ICAP_XRESOLUTION = array fix32 300\n", [] { return X(300); }, 0},
    {"Uint16EnumerationHolding", "cap.ICAP_PIXELTYPE = enum uint16 2 0\n",
     [] { return TwainNegotiatePixelType(TWPT_BW); }, 1},
    {"Uint16EnumerationShorterThanItsCount", "cap.ICAP_PIXELTYPE = enum uint16 2 0 count=3\n",
     [] { return TwainNegotiatePixelType(TWPT_BW); }, 0},
    {"Uint16OneValueEqual", "cap.ICAP_PIXELTYPE = one uint16 0\n", [] { return TwainNegotiatePixelType(TWPT_BW); }, 1},
    {"Uint16OneValueOther", "cap.ICAP_PIXELTYPE = one uint16 2\n", [] { return TwainNegotiatePixelType(TWPT_BW); }, 0},
    {"Uint32Enumeration", "cap.ICAP_PIXELTYPE = enum uint32 0 1\n", [] { return TwainNegotiatePixelType(TWPT_BW); }, 0},
    {"Uint16Range", "cap.ICAP_PIXELTYPE = range uint16 0 2 1\n", [] { return TwainNegotiatePixelType(TWPT_BW); }, 0},
    {"Uint16Array", "cap.ICAP_PIXELTYPE = array uint16 0 1\n", [] { return TwainNegotiatePixelType(TWPT_BW); }, 0},
    {"UnitsInches", "", [] { return TwainNegotiateUnits(); }, 1},
    {"FlavorVanilla", "", [] { return TwainNegotiatePixelFlavor(TWPF_VANILLA); }, 1},
    {"ThresholdInRange", "", [] { return TwainNegotiateThreshold(100.5f); }, 0},
    {"ThresholdOnStep", "", [] { return TwainNegotiateThreshold(100); }, 1},
    {"BooleanTrue", "", [] { return TwainNegotiateFeederEnabled(); }, 1},
    {"BooleanFalse", "cap.CAP_FEEDERENABLED = one bool 0\n", [] { return TwainNegotiateFeederEnabled(); }, 0},
    {"BooleanEnumeration", "cap.CAP_AUTOFEED = enum bool 1\n", [] { return TwainNegotiateAutoFeed(); }, 0},
    {"BooleanOfOtherType", "cap.CAP_AUTOFEED = one uint16 1\n", [] { return TwainNegotiateAutoFeed(); }, 0},
    {"QueryFailsWithBadCap", "fail_get.ICAP_PIXELTYPE = 6\n", [] { return TwainNegotiatePixelType(TWPT_BW); }, 0},
    {"QueryFailsOtherwise", "fail_get.ICAP_PIXELTYPE = 1\n", [] { return TwainNegotiatePixelType(TWPT_BW); }, -1},
    {"OfferedButRefused", "refuse_set.ICAP_PIXELTYPE = 10\n", [] { return TwainNegotiatePixelType(TWPT_BW); }, 0},
    {"TransferCountWithoutQuery", "fail_get.CAP_XFERCOUNT = 1\n", [] { return TwainNegotiateTransferCount(3); }, 1},
    {"TransferCountRefused", "refuse_set.CAP_XFERCOUNT = 10\n", [] { return TwainNegotiateTransferCount(3); }, 0},
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class OfferTest : public TwainTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferTest, SetsExactlyTheOfferedValues) {
    Scenario(GetParam().scenario);
    // The routines are called directly on an open source, without an acquisition around them, so
    // levels play no part and the plain result can be checked.
    ASSERT_EQ(TwainLoadManager(&frame), 1);
    ASSERT_EQ(TwainOpenSource(), 1);
    const int result = GetParam().negotiate();
    EXPECT_EQ(result, GetParam().expected);
    const size_t gets = Calls(DAT_CAPABILITY, MSG_GET), sets = Calls(DAT_CAPABILITY, MSG_SET);
    // None for the transfer count, which is set without a query, and at most one for the others.
    EXPECT_LE(gets, 1u);
    // For an expected 0 the number of sets is left open: a value that is not offered is never
    // sent, but one that is offered and then refused has been sent once.
    if (GetParam().expected == 1) {
        EXPECT_EQ(sets, 1u);
    }
    // The gets == 1 test comes first because Find returns -1 when there was no query, which would
    // be no valid index.
    if (gets == 1 && g_calls[static_cast<size_t>(Find(DAT_CAPABILITY, MSG_GET))].rc != TWRC_SUCCESS) {
        EXPECT_EQ(sets, 0u) << "a failed query is not followed by a set";
    }
    // Closing here, although TearDown would do it, brings warnings shown while closing under the
    // next check as well.
    TwainCloseAll(&frame);
    EXPECT_TRUE(prompter.messages.empty()) << "the routines show nothing";
}

INSTANTIATE_TEST_SUITE_P(Containers, OfferTest, ::testing::ValuesIn(kOffers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwainTest, ResolutionNegotiatesVerticalOnlyAfterHorizontal) {
    Scenario("cap.ICAP_XRESOLUTION = enum fix32 100 200\n");
    ASSERT_EQ(TwainLoadManager(&frame), 1);
    ASSERT_EQ(TwainOpenSource(), 1);
    // 300 is missing from the list of 100 and 200, so the vertical axis is not even queried. The
    // next attempt asks for 200 and reaches it.
    EXPECT_EQ(TwainNegotiateResolution(300, 300), 0);
    EXPECT_EQ(Calls(DAT_CAPABILITY, MSG_GET, ICAP_YRESOLUTION), 0u);
    EXPECT_EQ(TwainNegotiateResolution(200, 300), 1);
    EXPECT_EQ(Calls(DAT_CAPABILITY, MSG_SET, ICAP_YRESOLUTION), 1u);
}

// --- Event routing and transfer ---------------------------------------------

struct TransferCase {
    const char* name;
    const char* scenario;  // auto_scan and a small paper size are added
    std::function<void(TwainScanSettings&)> request;
    Texts texts;
    size_t images;
    bool ends;  // false: the source stays enabled until it asks to be closed
    std::function<void()> also = {};
    std::function<void()> arrange = {};
};

void Command(TwainScanSettings& s) { s = ScanCommand(); }

// Find gives -1 for a call that never happened, and the two range tests turn that into false.
// Otherwise a missing first call would count as the earliest of all.
bool Before(int a, int b) { return a >= 0 && b >= 0 && a < b; }

// A row ends by itself when the source closes after its last page or when a read error makes the
// module tear down. Where pages are refused, cancelled or cut off by the limit and the clearing up
// succeeds, the source stays enabled and the user may try again.
const TransferCase kTransfers[] = {
    {"ThreePages", "pages = 3\n", Command, {}, 3, true,
     [] {
         // Walks from one MSG_ENDXFER to the next and keeps the last position. With no such call
         // it returns -1, which makes the Before check fail.
         const int lastEnd = [&] {
             int at = -1;
             for (int i = Find(DAT_PENDINGXFERS, MSG_ENDXFER); i >= 0; i = Find(DAT_PENDINGXFERS, MSG_ENDXFER, i + 1))
                 at = i;
             return at;
         }();
         const int disable = Find(DAT_USERINTERFACE, MSG_DISABLEDS);
         const int close = Find(DAT_IDENTITY, MSG_CLOSEDS);
         const int unload = Find(DAT_PARENT, MSG_CLOSEDSM);
         EXPECT_TRUE(Before(lastEnd, disable) && Before(disable, close) && Before(close, unload));
         EXPECT_EQ(Calls(DAT_IMAGEINFO, MSG_GET), 1u) << "read once per ready notification";
         EXPECT_EQ(Calls(DAT_PENDINGXFERS, MSG_RESET), 0u);
     }},
    {"PageLimitTheSourceHonours", "pages = 4\n",
     [](TwainScanSettings& s) {
         s = ScanCommand();
         s.pageCount = {1, 2, 3};
     },
     {}, 2, true},
    {"PageLimitDiscardsTheRest", "pages = 4\nrefuse_set.CAP_XFERCOUNT = 10\n",
     [](TwainScanSettings& s) {
         s = ScanCommand();
         // Level 2 lets the refused page count pass, so the source still has four pages to give.
         // The module itself stops after two and throws the rest away with one MSG_RESET.
         s.pageCount = {1, 2, 2};
     },
     {}, 2, false,
     [] {
         EXPECT_EQ(Calls(DAT_IMAGENATIVEXFER, MSG_GET), 2u);
         EXPECT_EQ(Calls(DAT_PENDINGXFERS, MSG_RESET), 1u);
     }},
    {"GreyPagesRefused", "bits = 8\npages = 2\n", Command, {kPixelType}, 0, false,
     [] {
         // The type is judged from the image information, before any page is fetched. One reset
         // then discards both waiting pages, so the warning appears once and not once per page.
         EXPECT_EQ(Calls(DAT_IMAGENATIVEXFER, MSG_GET), 0u);
         EXPECT_EQ(Calls(DAT_PENDINGXFERS, MSG_RESET), 1u);
     }},
    {"GreyPagesUncheckedPass", "bits = 8\n",
     [](TwainScanSettings& s) {
         s = ScanCommand();
         s.pixelType.checkLevel = 2;
     },
     {}, 1, true},
    {"ResolutionNotAsRequested", "info_resolution = 150\n",
     [](TwainScanSettings& s) { s.resolution = {1, 200, 200, 2, 3}; }, {kResolution}, 0, false},
    {"BothChecksReport", "info_resolution = 150\nbits = 8\n",
     [](TwainScanSettings& s) {
         s = ScanCommand();
         // Both checks are made even though the first already fails, and the warnings come in the
         // order pixel type, then resolution.
         s.resolution = {1, 200, 200, 2, 3};
     },
     {kPixelType, kResolution}, 0, false},
    {"CancelledPage", "cancel_page = 1\n", Command, {}, 0, false},
    {"CancelledLastOfTwo", "pages = 2\ncancel_page = 2\n", Command, {}, 1, false},
    {"CancelledWithFailingEnd", "cancel_page = 1\nfail_endxfer = 1\n", Command, {}, 0, true},
    {"HeaderWithoutResolution", "header_resolution = 0\n", Command, {}, 1, true},
    {"HeaderResolutionKept", "header_resolution = 300\n", Command, {}, 1, true},
    {"ImageInformationFails", "fail_imageinfo = 1\n", Command, {kRead}, 0, true,
     [] {
         EXPECT_TRUE(Before(Find(DAT_PENDINGXFERS, MSG_RESET), Find(DAT_USERINTERFACE, MSG_DISABLEDS)));
     }},
    {"TransferFails", "fail_page = 1\n", Command, {kRead}, 0, false},
    {"NullHandle", "null_handle_page = 1\n", Command, {kRead}, 0, true},
    {"EndOfTransferFails", "pages = 2\nfail_endxfer = 1\n", Command, {kRead}, 1, true},
    {"ResetFails", "bits = 8\nfail_reset = 5\n", Command, {kPixelType, kRead}, 0, true},
    {"DisableFailsAtTheEnd", "", Command, {kRead}, 1, true, {},
     [] { g_answer = [](const Call& c) { return c.msg == MSG_DISABLEDS ? TWRC_FAILURE : -1; }; }},
    {"UnloadFailsAtTheEnd", "", Command, {kRead}, 1, true, {},
     [] { g_answer = [](const Call& c) { return c.msg == MSG_CLOSEDSM ? TWRC_FAILURE : -1; }; }},
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class TransferTest : public TwainTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferTest, DeliversWhatIsReadyAndEndsAsItShould) {
    const TransferCase& c = GetParam();
    Scenario(std::string(c.scenario) + "auto_scan = 1\npaper_mm = 40 30\n");
    if (c.arrange) c.arrange();
    TwainScanSettings s = Nothing();
    c.request(s);
    TwainStartAcquire(&frame, 1, &s);
    // The source is already enabled with auto_scan, yet no page has come: its ready note is a
    // posted message and waits until the test handles events.
    ASSERT_EQ(Now(), kScanning);
    if (c.ends) {
        ASSERT_TRUE(PumpUntilDone());
        EXPECT_EQ(Now(), kClosed);
        EXPECT_EQ(frame.received.back().message, WM_TWAIN_DONE) << "last, after every page";
        // The module closes everything before it sends WM_TWAIN_DONE, so a frame that starts the
        // next scan on this message finds nothing open.
        EXPECT_EQ(frame.received.back().flags, kClosed);
        EXPECT_EQ(frame.Count(WM_TWAIN_DONE), 1u);
    } else {
        // Waits until the source's note has been handled, then pumps a little longer, so that a
        // wrongly sent WM_TWAIN_DONE would be noticed.
        ASSERT_TRUE(PumpUntil([&] { return frame.consumed > 0; }));
        PumpFor(50);
        EXPECT_EQ(Now(), kScanning) << "the source stays in charge";
        EXPECT_EQ(frame.Count(WM_TWAIN_DONE), 0u);
        EXPECT_NE(FindWindow("virtualScannerDialog"), nullptr);
    }
    EXPECT_EQ(prompter.Texts(), c.texts);
    ASSERT_EQ(frame.Count(WM_TWAIN_IMAGE), c.images);

    // Pages arrive in the order they were transferred, each freed once by the frame.
    std::vector<TW_HANDLE> transferred;
    // Cancelled and failed transfers drop out through rc, a transfer without a block through the
    // null handle. What remains is what the frame must have received.
    for (const Call& call : g_calls)
        if (call.dat == DAT_IMAGENATIVEXFER && call.rc == TWRC_XFERDONE && call.handle) transferred.push_back(call.handle);
    std::vector<TW_HANDLE> delivered;
    for (const Frame::Received& r : frame.received) {
        if (r.message != WM_TWAIN_IMAGE) continue;
        // The blocks have been freed by now, so the handles are only compared as numbers and must
        // not be locked again.
        delivered.push_back(reinterpret_cast<TW_HANDLE>(r.handle));
        EXPECT_TRUE(r.freedOnce);
        EXPECT_NE(r.lParam, 0) << "the source's identity";
        EXPECT_TRUE(r.page.readableAsBmp);
        EXPECT_EQ(r.flags, kScanning) << "the connection is up while the frame takes the page";
        // 300 dpi is 300 / 0.0254 = 11811 pixels per metre and 200 dpi is 7874. The row with
        // header_resolution = 0 expects 7874 as well, since the module fills in a missing
        // resolution.
        const int32_t pels = std::string(c.scenario).find("header_resolution = 300") != std::string::npos ? 11811 : 7874;
        EXPECT_EQ(r.page.pelsX, pels);
        EXPECT_EQ(r.page.pelsY, pels);
    }
    EXPECT_EQ(delivered, transferred);
    if (c.also) c.also();

    if (!c.ends) {
        // The user closes the source's window: that ends the acquisition.
        const size_t shown = prompter.messages.size();
        ASSERT_TRUE(Click("virtualScannerDialog", "closeButton"));
        ASSERT_TRUE(PumpUntilDone());
        EXPECT_EQ(Now(), kClosed);
        EXPECT_EQ(prompter.messages.size(), shown);
        EXPECT_EQ(FindWindow("virtualScannerDialog"), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, TransferTest, ::testing::ValuesIn(kTransfers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwainTest, TheUserScansFromTheSourcesDialog) {
    Scenario("paper_mm = 40 30\n");
    const TwainScanSettings s = ScanCommand();
    TwainStartAcquire(&frame, 1, &s);
    ASSERT_EQ(Now(), kScanning);
    // Without auto_scan the source has to wait for its button, so no page may arrive during this
    // time.
    PumpFor(30);
    EXPECT_EQ(frame.Count(WM_TWAIN_IMAGE), 0u);
    QWidget* dialog = FindWindow("virtualScannerDialog");
    ASSERT_NE(dialog, nullptr);
    // Sets the value through Qt's property system, so the test needs only the object name and not
    // the widget's class.
    dialog->findChild<QWidget*>("pageCount")->setProperty("value", 2);
    ASSERT_TRUE(Click("virtualScannerDialog", "scanButton"));
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_EQ(frame.Count(WM_TWAIN_IMAGE), 2u);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(TwainTest, AReadyNoteWhileNotArmedTransfersNothing) {
    Scenario("auto_scan = 1\npaper_mm = 40 30\n");
    ASSERT_EQ(TwainLoadManager(&frame), 1);
    ASSERT_EQ(TwainOpenSource(), 1);
    // Enabling the source directly skips TwainStartAcquire, which is what arms the transfer. This
    // gives the rare state of an enabled source with nobody asking for pages.
    ASSERT_EQ(TwainEnableSource(&frame, 1), 1);
    ASSERT_EQ(TwainIsAcquireArmed(), 0);
    ASSERT_TRUE(PumpUntil([&] { return frame.consumed > 0; }));
    PumpFor(30);
    EXPECT_EQ(frame.consumed, 1) << "the note is still reported as the source's";
    EXPECT_EQ(Calls(DAT_IMAGEINFO, MSG_GET), 0u);
    EXPECT_EQ(Calls(DAT_IMAGENATIVEXFER, MSG_GET), 0u);
    EXPECT_TRUE(frame.received.empty());
    // The source waits with its pages; unloading the manager closes it.
}

TEST_F(TwainTest, MessagesWhileNothingIsOpenNeverReachTheManager) {
    // At this point the manager is not even loaded, so TwainProcessEvent has to hand the message
    // back to the frame by itself.
    PostMessage(&frame, WM_USER + 5, 0, 0);
    PumpUntil([&] { return !frame.passedOn.empty(); });
    EXPECT_EQ(frame.passedOn, std::vector<UINT>{WM_USER + 5});

    // With the manager open but no source, inside the selection dialog.
    size_t passedDuringDialog = 0;
    size_t processed = 0;
    // Arranged in advance because TwainSelectSource returns only when its dialog is closed; the
    // function given here runs while the dialog is open. The numbers are stored and checked
    // afterwards.
    ClickWhenShown("twainSelectSourceDialog", "cancelButton", [&](QWidget*) {
        PostMessage(&frame, WM_USER + 6, 0, 0);
        QCoreApplication::processEvents();
        passedDuringDialog = frame.passedOn.size();
        processed = Calls(DAT_EVENT, MSG_PROCESSEVENT);
    });
    TwainSelectSource(&frame);
    // Two, as the message posted before the dialog is still in the list.
    EXPECT_EQ(passedDuringDialog, 2u);
    EXPECT_EQ(processed, 0u);
    EXPECT_EQ(Calls(DAT_EVENT, MSG_PROCESSEVENT), 0u);

    // After an acquisition has ended, its late notes go by the manager too.
    Scenario("auto_scan = 1\nauto_close = 1\npaper_mm = 40 30\n");
    const TwainScanSettings s = ScanCommand();
    TwainStartAcquire(&frame, 1, &s);
    ASSERT_TRUE(PumpUntilDone());
    // The baseline is taken when WM_TWAIN_DONE has arrived. The close request still in the queue
    // must then not be offered to the manager, which has already been unloaded.
    const size_t events = Calls(DAT_EVENT, MSG_PROCESSEVENT);
    PumpFor(50);  // the close request posted after the batch
    EXPECT_EQ(Calls(DAT_EVENT, MSG_PROCESSEVENT), events);
    EXPECT_EQ(frame.Count(WM_TWAIN_DONE), 1u);
}

TEST_F(TwainTest, EnableAndDisableSayWhetherTheSourceShowsItsInterfaceAndWhoseItIs) {
    Scenario("paper_mm = 40 30\n");
    // The round with the interface has to come first: it ends with TwainCloseSession, which sends
    // no WM_TWAIN_DONE. The other way round, PumpUntilDone would find the message of the earlier
    // round and not wait.
    for (int showUI : {1, 0}) {
        // Find returns the first match, so the calls of the previous round must be gone.
        g_calls.clear();
        const TwainScanSettings s = ScanCommand();
        TwainStartAcquire(&frame, showUI, &s);
        ASSERT_EQ(Now(), kScanning);
        if (showUI)
            TwainCloseSession(&frame);
        else
            ASSERT_TRUE(PumpUntilDone()) << "without its interface the source scans at once";
        const int enable = Find(DAT_USERINTERFACE, MSG_ENABLEDS), disable = Find(DAT_USERINTERFACE, MSG_DISABLEDS);
        ASSERT_TRUE(Before(enable, disable));
        EXPECT_EQ(g_calls[static_cast<size_t>(enable)].showUI, showUI);
        EXPECT_EQ(g_calls[static_cast<size_t>(enable)].parent, static_cast<TW_HANDLE>(&frame)) << "the owner";
        EXPECT_EQ(g_calls[static_cast<size_t>(disable)].showUI, 255);
    }
    EXPECT_TRUE(prompter.messages.empty());
}

// Only the source's own messages are taken from the frame while a source is
// open: the error reporter's posted close request, say, must reach the frame.
TEST_F(TwainTest, MessagesThatAreNotTheSourcesGoOnWhileItIsOpen) {
    Scenario("paper_mm = 40 30\n");
    const TwainScanSettings s = ScanCommand();
    TwainStartAcquire(&frame, 1, &s);
    ASSERT_EQ(Now(), kScanning);
    PostMessage(&frame, WM_CLOSE, 0, 0);
    PostMessage(&frame, WM_USER + 7, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return frame.passedOn.size() >= 2; }));
    EXPECT_EQ(frame.passedOn, (std::vector<UINT>{WM_CLOSE, WM_USER + 7}));
    EXPECT_EQ(frame.consumed, 0);
    // Being offered does not mean being taken: the source answers that a message is not its own,
    // and only then does the frame get it. Hence two calls here and a consumed count of 0.
    EXPECT_EQ(Calls(DAT_EVENT, MSG_PROCESSEVENT), 2u) << "both were offered to the source first";
    ASSERT_TRUE(Click("virtualScannerDialog", "closeButton"));
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_EQ(frame.consumed, 1) << "its close request was the source's";
}

// Different horizontal and vertical resolutions: each axis is negotiated
// with its own value, checked against its own, and a header without a
// resolution gets each axis's own in pixels per metre.
TEST_F(TwainTest, AnotherVerticalResolutionIsNegotiatedCheckedAndFilledInOnItsOwn) {
    Scenario("auto_scan = 1\npaper_mm = 40 30\nheader_resolution = 0\n");
    TwainScanSettings s = ScanCommand();
    // The last two numbers are the levels for negotiation and for checking. With both at 3, a
    // mix-up of the two axes would show as a warning.
    s.resolution = {1, 200, 100, 3, 3};
    TwainStartAcquire(&frame, 1, &s);
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_TRUE(prompter.messages.empty());
    ASSERT_EQ(frame.Count(WM_TWAIN_IMAGE), 1u);
    const Page& page = frame.received.front().page;
    // 200 / 0.0254 is 7874 and 100 / 0.0254 is 3937. The header came with no resolution, so both
    // numbers were filled in by the module.
    EXPECT_EQ(page.pelsX, 7874);
    EXPECT_EQ(page.pelsY, 3937);
    // 40 / 25.4 * 200 = 314.96, rounded to 315; the height is 30 / 25.4 * 100 = 118.11, so 118.
    // The height is taken without its sign because a bitmap stored top row first has a negative
    // one.
    EXPECT_EQ(page.width, 315) << "40 mm at 200 dpi";
    EXPECT_EQ(std::abs(page.height), 118) << "30 mm at 100 dpi";
    std::vector<std::pair<TW_UINT16, TW_UINT32>> resolutions;
    for (const Call& c : g_calls)
        if (c.msg == MSG_SET && (c.cap == ICAP_XRESOLUTION || c.cap == ICAP_YRESOLUTION)) resolutions.emplace_back(c.cap, c.item);
    EXPECT_EQ(resolutions,
              (std::vector<std::pair<TW_UINT16, TW_UINT32>>{{ICAP_XRESOLUTION, 200}, {ICAP_YRESOLUTION, 100}}));
}

TEST_F(TwainTest, CloseRequestTearsDownAndSaysDone) {
    Scenario("paper_mm = 40 30\n");
    const TwainScanSettings s = ScanCommand();
    TwainStartAcquire(&frame, 1, &s);
    ASSERT_TRUE(Click("virtualScannerDialog", "closeButton"));
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_EQ(Now(), kClosed);
    EXPECT_TRUE(prompter.messages.empty());
    // Each step needs the one before it: a source must be disabled before it can be closed, and
    // closed before the manager goes. Before also fails if one of the calls is missing.
    EXPECT_TRUE(Before(Find(DAT_USERINTERFACE, MSG_DISABLEDS), Find(DAT_IDENTITY, MSG_CLOSEDS)));
    EXPECT_TRUE(Before(Find(DAT_IDENTITY, MSG_CLOSEDS), Find(DAT_PARENT, MSG_CLOSEDSM)));
}

TEST_F(TwainTest, CloseSessionOfAnEnabledSourceAndItsFailure) {
    Scenario("paper_mm = 40 30\n");
    const TwainScanSettings s = ScanCommand();
    TwainStartAcquire(&frame, 1, &s);
    ASSERT_EQ(Now(), kScanning);
    TwainCloseSession(&frame);
    EXPECT_EQ(Now(), kClosed);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(frame.Count(WM_TWAIN_DONE), 0u) << "the frame is going; nobody waits for it";

    TwainStartAcquire(&frame, 1, &s);
    // Installed only after the source is enabled, so the start itself runs normally. The module is
    // told that disabling failed; it has to warn once and still close the source and the manager.
    g_answer = [](const Call& c) { return c.msg == MSG_DISABLEDS ? TWRC_FAILURE : -1; };
    TwainCloseSession(&frame);
    EXPECT_EQ(prompter.Texts(), Texts{kRead});
    EXPECT_EQ(Now(), kClosed);
}

// --- Source selection --------------------------------------------------------

TEST_F(TwainTest, SelectingMakesTheChoiceTheSourceOfTheNextScan) {
    const std::string folder = NewFolder("sources");
    LinkInto(folder, VIRTUAL_SOURCE_PATH);
    LinkInto(folder, PAIR_SOURCE_PATH);
    SetEnv("KIVREL_TWAIN_SOURCES", folder.c_str());
    // Must be set up before TwainSelectSource, which does not return until the dialog has been
    // answered.
    ClickWhenShown("twainSelectSourceDialog", "selectButton",
                   [](QWidget* d) { d->findChild<QListWidget*>("sources")->setCurrentRow(0); });
    TwainSelectSource(&frame);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(Now(), kClosed) << "loaded only around the dialog";
    EXPECT_EQ(Calls(DAT_IDENTITY, MSG_GETDEFAULT), 1u);
    EXPECT_EQ(Calls(DAT_IDENTITY, MSG_USERSELECT), 1u);

    // The Source Manager keeps the choice as its default.
    Manager dsm;
    Owner owner;
    HWND parent = &owner;
    TW_IDENTITY app = AppIdentity();
    // Asks the manager directly, under an identity of the test's own, so the answer does not
    // depend on anything the module remembers. The session is closed again below, before the
    // module starts its scan.
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
    TW_IDENTITY chosen{};
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &chosen), TWRC_SUCCESS);
    EXPECT_STREQ(chosen.ProductName, "Testquelle A");
    ASSERT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);

    // And the next scan opens it, not the virtual scanner that is the
    // default while nothing is chosen (this test source cannot be enabled).
    g_calls.clear();
    const TwainScanSettings s = ScanCommand();
    TwainStartAcquire(&frame, 1, &s);
    const int open = Find(DAT_IDENTITY, MSG_OPENDS);
    ASSERT_GE(open, 0);
    EXPECT_EQ(g_calls[static_cast<size_t>(open)].opened, "Testquelle A");
    EXPECT_EQ(FindWindow("virtualScannerDialog"), nullptr);
    // This source cannot be enabled, so the scan ends with the read error. Together with the
    // recorded name, that shows the choice was used.
    EXPECT_EQ(prompter.Texts(), Texts{kRead});
    EXPECT_EQ(Now(), kClosed);
}

TEST_F(TwainTest, CancellingTheSelectionIsNoFailure) {
    ClickWhenShown("twainSelectSourceDialog", "cancelButton");
    TwainSelectSource(&frame);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(Now(), kClosed);
    // The manager was loaded for the dialog and has to be closed on this path too, just as after a
    // choice.
    EXPECT_EQ(Calls(DAT_PARENT, MSG_CLOSEDSM), 1u);
}

TEST_F(TwainTest, SelectionFailuresShowTheReadError) {
    SetEnv("KIVREL_TWAIN_SOURCES", NewFolder("none").c_str());
    TwainSelectSource(&frame);  // no source at all
    EXPECT_EQ(prompter.Texts(), Texts{kRead});
    EXPECT_EQ(Now(), kClosed);
    // The second failure happens earlier than the first: there the manager loaded but had no
    // source to offer, here it cannot be loaded at all. Both give the same text and leave nothing
    // open.
    SetEnv("KIVREL_TWAIN_MANAGER", "/nonexistent/libtwain_32.so");
    TwainSelectSource(&frame);
    EXPECT_EQ(prompter.Texts(), (Texts{kRead, kRead}));
    EXPECT_EQ(Now(), kClosed);
}

}  // namespace
