// The virtual scanner through the Source Manager: its capabilities, its
// dialog, its pages, and every switch of its scenario file.

#include "PageMaker.h"
#include "Scenario.h"
#include "TwainHarness.h"
#include "twain/Capability.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <set>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace twaintest;
using twain::DoubleToItem;
using twain::ItemToDouble;

namespace {

// A capability container decoded into plain numbers, so that a test can compare it without knowing
// its byte layout. Which fields mean something depends on conType: a range fills min, max, step
// and current and leaves items empty, while an array has no current value and leaves it 0.
struct Container {
    // The condition is fetched only when rc is not success; after a successful query cc stays 0.
    TW_UINT16 rc = TWRC_FAILURE, cc = 0, conType = 0, itemType = 0;
    // The count the container claims, read for enumerations and arrays only. It is kept apart from
    // items.size() because a scenario may claim more items than the block holds.
    TW_UINT32 numItems = 0;
    size_t size = 0;
    std::vector<double> items;  // enumeration, array and one-value items
    double min = 0, max = 0, step = 0, current = 0;
};

// One application with the virtual scanner open, scripted by a scenario.
class Scanner {
public:
    // The environment must be set before the manager and the source are opened, because that is
    // how the case's folder and scenario reach them. The folder holds one link, so opening with an
    // empty identity leads to the virtual source. Nothing is asserted here: the results are
    // stored, which lets a case expect the opening to fail.
    explicit Scanner(const std::string& scenario) {
        const std::string folder = NewFolder("virtual-only");
        LinkInto(folder, VIRTUAL_SOURCE_PATH);
        SetEnv("KIVREL_TWAIN_SOURCES", folder.c_str());
        SetEnv("KIVREL_VIRTUAL_SCANNER_SCENARIO", WriteFile(folder + "/scenario.txt", scenario).c_str());
        parent_ = &owner;
        openDsm = dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_);
        openRc = dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
        // Asked of the manager, since a source that failed to open cannot answer for itself. It
        // follows MSG_OPENDS directly because a later call may replace the condition code.
        openCondition = dsm.Condition(&app);
        // The owner gets pointers to this object's members, so it sees the identity as MSG_OPENDS
        // left it. Messages are routed only from here on.
        owner.Route(&dsm, &app, &source);
    }
    // Walks down the TWAIN states in order: end a transfer (7 to 6), drop the batch (6 to 5),
    // disable (5 to 4), close (4 to 3). The results of the first three calls are ignored because a
    // case may already have gone part of the way, and a call out of sequence then just fails.
    ~Scanner() {
        // Back to state 3 from wherever the case left the source.
        TW_PENDINGXFERS pending{};
        TW_USERINTERFACE ui{};
        Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        // A case with a failing open has no source to close. For the others a refused close means
        // that the steps above did not bring the source down to state 4.
        if (openRc == TWRC_SUCCESS) {
            EXPECT_EQ(dsm.Call(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
        }
        dsm.Call(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
        // Keeps the scenario from reaching a later test. The folder variable stays set and is
        // overwritten by the next Scanner.
        SetEnv("KIVREL_VIRTUAL_SCANNER_SCENARIO", nullptr);
    }

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return dsm.Call(&app, &source, dg, dat, msg, data);
    }
    // Ask straight after the failing call: the code describes the latest operation, and another
    // call to the source may replace it.
    TW_UINT16 Condition() { return dsm.Condition(&app, &source); }

    // Sends a capability query and decodes the container the source allocates for it. The same
    // path serves MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT and MSG_RESET, as each of them answers
    // with a container. On failure nothing is decoded and no block is freed.
    Container Get(TW_UINT16 cap, TW_UINT16 msg = MSG_GET) {
        Container c;
        TW_CAPABILITY request{cap, TWON_DONTCARE16, nullptr};
        c.rc = Call(DG_CONTROL, DAT_CAPABILITY, msg, &request);
        if (c.rc != TWRC_SUCCESS) {
            c.cc = Condition();
            return c;
        }
        auto block = static_cast<HGLOBAL>(request.hContainer);
        c.conType = request.ConType;
        // The real size of the block, which bounds the item loop below whatever count the
        // container states.
        c.size = GlobalSize(block);
        const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
        // All four container kinds begin with the two-byte item type, so it can be read before
        // looking at the kind.
        std::memcpy(&c.itemType, bytes, 2);
        const size_t width = twain::ItemSize(c.itemType);
        // Copies n bytes into a zeroed 32-bit value, so a two-byte item lands in the low half on a
        // little-endian machine. The copy is needed because the fields follow a two-byte type and
        // are not aligned for a direct 32-bit read. n must not exceed the four bytes of raw.
        auto item = [&](size_t at, size_t n) {
            TW_UINT32 raw = 0;
            std::memcpy(&raw, bytes + at, n);
            return ItemToDouble(c.itemType, raw);
        };
        if (c.conType == TWON_ONEVALUE) {
            // A one-value stores its item in a full four-byte field whatever the item type, hence
            // 4 and not width.
            c.items = {item(2, 4)};
            c.current = c.items[0];
        } else if (c.conType == TWON_RANGE) {
            // A range is the type followed by five four-byte fields: minimum at 2, maximum at 6,
            // step at 10, default at 14 and current at 18. The default is skipped.
            c.min = item(2, 4);
            c.max = item(6, 4);
            c.step = item(10, 4);
            c.current = item(18, 4);
        } else {
            // The list starts after the fixed header. An enumeration has type, count, current
            // index and default index, 2 + 4 + 4 + 4 = 14 bytes; an array has just type and count,
            // 2 + 4 = 6.
            const size_t list = c.conType == TWON_ENUMERATION ? 14 : 6;
            std::memcpy(&c.numItems, bytes + 2, 4);
            // Runs to the end of the block and not to numItems, so an overstated count never leads
            // past the memory. With two 16-bit items in 18 bytes it reads at 14 and 16 and stops
            // at 18, even if the count says 5.
            for (size_t at = list; at + width <= c.size; at += width) c.items.push_back(item(at, width));
            if (c.conType == TWON_ENUMERATION) {
                TW_UINT32 index;
                std::memcpy(&index, bytes + 6, 4);
                // An index beyond the items actually present leaves current at 0.
                if (index < c.items.size()) c.current = c.items[index];
            }
        }
        GlobalUnlock(block);
        // The container belongs to the caller once the query has succeeded. Without this the live
        // block count checked after each scenario would not return to its start.
        GlobalFree(block);
        return c;
    }

    // Sets a one-value; returns TWCC_SUCCESS or the condition of the refusal.
    TW_UINT16 Set(TW_UINT16 cap, TW_UINT16 itemType, double value) {
        HGLOBAL block = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
        auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(block));
        one->ItemType = itemType;
        // The value is encoded as the type the test names, not the one the capability expects, so
        // a test can send a deliberate mismatch.
        one->Item = DoubleToItem(itemType, value);
        GlobalUnlock(block);
        TW_CAPABILITY request{cap, TWON_ONEVALUE, block};
        const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
        // The block stays the caller's in a set, so it is freed whether or not the source accepted
        // it. Freeing is no call to the source and leaves the condition read next untouched.
        GlobalFree(block);
        return rc == TWRC_SUCCESS ? TWCC_SUCCESS : Condition();
    }

    // Takes the source from state 4 to 5, or straight on to 6 when it scans by itself. Either way
    // MSG_XFERREADY is seen only once the owner's event loop runs, so callers wait for it
    // afterwards.
    TW_UINT16 Enable(bool showUI = true) {
        TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUI), TW_TRUE, &owner};
        return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    }
    TW_UINT16 Disable() {
        TW_USERINTERFACE ui{};
        return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
    // A missing window or button gives false at once, without waiting for a message that cannot
    // come.
    bool Scan() { return Click("virtualScannerDialog", "scanButton") && owner.WaitFor(MSG_XFERREADY); }

    TW_IMAGEINFO info{};
    TW_UINT16 Info() { return Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info); }

    struct Transfer {
        TW_UINT16 rc;
        TW_HANDLE handle;
        Page page;
    };
    // One native transfer; the page's block is read and freed here.
    Transfer Take() {
        // The handle starts null, so a cancelled or failed transfer that delivers nothing leaves
        // page at its defaults. After a transfer End() must be called before the next Take().
        Transfer t{0, nullptr, {}};
        t.rc = Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &t.handle);
        // Tests the handle and not the return code, because a scenario can report TWRC_XFERDONE
        // with no block at all.
        if (t.handle) {
            t.page = ReadPage(static_cast<HGLOBAL>(t.handle));
            // GlobalFree returns null on success, so this also proves that the source handed over
            // a valid block that it had not freed.
            EXPECT_EQ(GlobalFree(static_cast<HGLOBAL>(t.handle)), nullptr);
        }
        return t;
    }
    // The number of pages left according to the latest End() or Reset(), stored even when that
    // call failed.
    TW_UINT16 count = 0;
    TW_UINT16 End() {
        TW_PENDINGXFERS pending{};
        const TW_UINT16 rc = Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        count = pending.Count;
        return rc;
    }
    TW_UINT16 Reset() {
        // Starts from 99 so that a count of 0 afterwards shows that the source wrote it, also when
        // it refuses the reset.
        TW_PENDINGXFERS pending{99, 0};
        const TW_UINT16 rc = Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        count = pending.Count;
        return rc;
    }
    TW_UINT16 Pending() {
        TW_PENDINGXFERS pending{};
        Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending);
        return pending.Count;
    }

    // Declared before the owner and the identities and therefore destroyed after them: the library
    // stays loaded until the window that routes messages through it is gone.
    Manager dsm;
    Owner owner;
    TW_IDENTITY app = AppIdentity();
    TW_IDENTITY source = NoIdentity();
    TW_UINT16 openDsm, openRc, openCondition;

private:
    HWND parent_;
};

// TWAIN's fixed-point number: a signed whole part plus an unsigned fraction in 65536ths. Whole 2
// with Frac 32768 is 2.5, and Whole -1 with Frac 32768 is -0.5.
double Fix(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

class VirtualScannerTest : public ::testing::Test {
protected:
    // The application object has to exist before a Scanner is made, because its owner is a widget.
    // Stored manager choices are dropped so that one test cannot steer which source the next one
    // opens.
    void SetUp() override {
        App();
        ClearManagerSettings();
    }
};

TEST_F(VirtualScannerTest, DefaultsAreAFlatbedWithFeederOfferingRealContainers) {
    Scanner s("");
    ASSERT_EQ(s.openRc, TWRC_SUCCESS);
    Container type = s.Get(ICAP_PIXELTYPE);
    EXPECT_EQ(type.conType, TWON_ENUMERATION);
    EXPECT_EQ(type.itemType, TWTY_UINT16);
    EXPECT_EQ(type.items, (std::vector<double>{TWPT_BW, TWPT_GRAY, TWPT_RGB}));
    EXPECT_EQ(type.numItems, 3u);
    Container units = s.Get(ICAP_UNITS);
    EXPECT_EQ(units.conType, TWON_ENUMERATION);
    EXPECT_EQ(units.items.front(), TWUN_INCHES);
    for (TW_UINT16 cap : {ICAP_XRESOLUTION, ICAP_YRESOLUTION}) {
        Container r = s.Get(cap);
        EXPECT_EQ(r.conType, TWON_RANGE);
        EXPECT_EQ(r.itemType, TWTY_FIX32);
        EXPECT_EQ(r.min, 50);
        EXPECT_EQ(r.max, 600);
        EXPECT_EQ(r.step, 1);
        EXPECT_EQ(r.current, 200);
    }
    EXPECT_EQ(s.Get(ICAP_PIXELFLAVOR).items, (std::vector<double>{TWPF_CHOCOLATE, TWPF_VANILLA}));
    EXPECT_EQ(s.Get(ICAP_THRESHOLD).current, 128);
    for (TW_UINT16 cap : {CAP_FEEDERENABLED, CAP_AUTOFEED}) {
        Container b = s.Get(cap);
        EXPECT_EQ(b.conType, TWON_ONEVALUE);
        EXPECT_EQ(b.itemType, TWTY_BOOL);
        EXPECT_EQ(b.current, 1);
        // Two bytes of type and a four-byte item, with no padding between or after them.
        EXPECT_EQ(b.size, 6u);
    }
    Container count = s.Get(CAP_XFERCOUNT);
    EXPECT_EQ(count.itemType, TWTY_INT16);
    EXPECT_EQ(count.current, -1);
    Container unknown = s.Get(0x8123);
    EXPECT_EQ(unknown.rc, TWRC_FAILURE);
    EXPECT_EQ(unknown.cc, TWCC_BADCAP);

    // Sets take a one-value of the capability's type with an offered value.
    EXPECT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 300), TWCC_SUCCESS);
    EXPECT_EQ(s.Get(ICAP_XRESOLUTION, MSG_GETCURRENT).current, 300);
    // A set changes the current value and leaves the default alone.
    EXPECT_EQ(s.Get(ICAP_XRESOLUTION, MSG_GETDEFAULT).current, 200);
    // 601 is one past the maximum. The next line sends an offered value in the wrong item type,
    // which is refused with the same code.
    EXPECT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 601), TWCC_BADVALUE);
    EXPECT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_UINT16, 300), TWCC_BADVALUE);
    EXPECT_EQ(s.Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_PALETTE), TWCC_BADVALUE);
    EXPECT_EQ(s.Set(CAP_XFERCOUNT, TWTY_INT16, 0), TWCC_BADVALUE);
    EXPECT_EQ(s.Set(CAP_FEEDERENABLED, TWTY_BOOL, 0), TWCC_SUCCESS);
    EXPECT_EQ(s.Get(CAP_FEEDERENABLED).current, 0);
    // MSG_RESET answers with a container too; it shows 200 again after the 300 set above.
    Container reset = s.Get(ICAP_XRESOLUTION, MSG_RESET);
    EXPECT_EQ(reset.current, 200);
}

TEST_F(VirtualScannerTest, DialogScansWithTheUsersChoicesAndClosingAsksToClose) {
    Scanner s("pages = 2\npaper_mm = 50 40\n");
    ASSERT_EQ(s.Enable(), TWRC_SUCCESS);
    QWidget* dialog = FindWindow("virtualScannerDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Virtueller Scanner"));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), &s.owner);
    // The condition never holds, so the loop runs for the full 50 ms and gives an unwanted message
    // time to arrive.
    s.owner.PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(s.owner.events.empty()) << "nothing happens before the user scans";

    auto* pages = dialog->findChild<QWidget*>("pageCount");
    ASSERT_NE(pages, nullptr);
    // The controls are set through Qt properties, so the test depends on object names and not on
    // the dialog's widget classes. The 3 replaces the scenario's 2 pages, which Pending() confirms
    // below.
    pages->setProperty("value", 3);
    auto* type = dialog->findChild<QWidget*>("pixelType");
    type->setProperty("currentIndex", 1);  // grey
    auto* resolution = dialog->findChild<QWidget*>("resolution");
    ASSERT_GT(resolution->property("count").toInt(), 3);
    resolution->setProperty("currentIndex", 0);  // 75 dpi
    ASSERT_TRUE(s.Scan());
    EXPECT_FALSE(dialog->findChild<QAbstractButton*>("scanButton")->isEnabled()) << "pages are waiting";
    EXPECT_EQ(s.Pending(), 3);
    ASSERT_EQ(s.Info(), TWRC_SUCCESS);
    EXPECT_EQ(s.info.BitsPerPixel, 8);
    EXPECT_EQ(Fix(s.info.XResolution), 75);
    Scanner::Transfer t = s.Take();
    EXPECT_EQ(t.rc, TWRC_XFERDONE);
    EXPECT_EQ(t.page.bits, 8);
    EXPECT_EQ(t.page.width, twain::virtual_scanner::PixelsFor(50, 75));

    // Closing while pages wait drops them and asks the application to close.
    ASSERT_EQ(s.End(), TWRC_SUCCESS);
    // Three pages were scanned and one has been ended.
    EXPECT_EQ(s.count, 2);
    ASSERT_TRUE(Click("virtualScannerDialog", "closeButton"));
    ASSERT_TRUE(s.owner.WaitFor(MSG_CLOSEDSREQ));
    // Disabling is allowed in state 5 only, so success here shows that closing the dialog dropped
    // the two waiting pages.
    EXPECT_EQ(s.Disable(), TWRC_SUCCESS) << "back in state 5";
    EXPECT_EQ(FindWindow("virtualScannerDialog"), nullptr);
}

TEST_F(VirtualScannerTest, TheDialogHasRoomForItsTitleOnlyACloseButtonAndDistinctKeys) {
    Scanner s("pages = 1\n");
    ASSERT_EQ(s.Enable(), TWRC_SUCCESS);
    QWidget* dialog = FindWindow("virtualScannerDialog");
    ASSERT_NE(dialog, nullptr);
    // The window manager sets the title in a bold font beside its icon and buttons.
    QFont bold = dialog->font();
    bold.setBold(true);
    const int title = QFontMetrics(bold).horizontalAdvance(dialog->windowTitle());
    EXPECT_GE(dialog->width(), title + 96) << title;
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);  // only the buttons asked for
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    std::set<QChar> keys;
    std::vector<QString> texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts.push_back(label->text());
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) texts.push_back(button->text());
    int marked = 0;
    for (const QString& text : texts) {
        const qsizetype amp = text.indexOf('&');
        // Skips texts without a marker and those where the ampersand is the last character and
        // marks nothing.
        if (amp < 0 || amp + 1 >= text.size()) continue;
        ++marked;
        // insert reports false for a key already present. Lower case is used because Alt shortcuts
        // ignore case: "&Scan" and "&size" would clash on s.
        EXPECT_TRUE(keys.insert(text.at(amp + 1).toLower()).second) << text.toStdString();
    }
    // Without a fixed number the check for distinct keys would also pass if the labels lost their
    // markers.
    EXPECT_EQ(marked, 5);
    ASSERT_TRUE(Click("virtualScannerDialog", "closeButton"));
    ASSERT_TRUE(s.owner.WaitFor(MSG_CLOSEDSREQ));
    EXPECT_EQ(s.Disable(), TWRC_SUCCESS);
}

TEST_F(VirtualScannerTest, WithoutItsInterfaceTheSourceScansAtOnce) {
    Scanner s("pages = 2\npaper_mm = 30 30\n");
    // With no dialog there is no button to press, so enabling alone has to start the batch, though
    // the scenario does not set auto_scan.
    ASSERT_EQ(s.Enable(false), TWRC_SUCCESS);
    EXPECT_EQ(FindWindow("virtualScannerDialog"), nullptr);
    ASSERT_TRUE(s.owner.WaitFor(MSG_XFERREADY));
    EXPECT_EQ(s.Pending(), 2);
}

TEST_F(VirtualScannerTest, TransferCountLimitsTheBatch) {
    Scanner s("pages = 4\nauto_scan = 1\npaper_mm = 30 30\n");
    // Set while the source is open but not enabled, so the limit is in place before the automatic
    // scan starts. Of the four pages two are offered.
    ASSERT_EQ(s.Set(CAP_XFERCOUNT, TWTY_INT16, 2), TWCC_SUCCESS);
    ASSERT_EQ(s.Enable(), TWRC_SUCCESS);
    ASSERT_TRUE(s.owner.WaitFor(MSG_XFERREADY));
    EXPECT_EQ(s.Pending(), 2);
}

TEST_F(VirtualScannerTest, ALeftoverNotificationIsTheSourcesButSaysNothing) {
    Scanner s("auto_scan = 1\npaper_mm = 30 30\n");
    ASSERT_EQ(s.Enable(), TWRC_SUCCESS);
    // The batch is dropped before the posted ready note is handled.
    ASSERT_EQ(s.Reset(), TWRC_SUCCESS);
    // The ready note was posted while enabling and is still queued. The source must claim it as
    // its own, yet report MSG_NULL, or the application would start a transfer with no pages behind
    // it.
    ASSERT_TRUE(s.owner.PumpUntil([&] { return !s.owner.events.empty(); }));
    EXPECT_EQ(s.owner.events.front().rc, TWRC_DSEVENT);
    EXPECT_EQ(s.owner.events.front().twMessage, MSG_NULL);
    // Other messages are not the source's.
    PostMessage(&s.owner, WM_USER + 7, 0, 0);
    ASSERT_TRUE(s.owner.PumpUntil([&] { return !s.owner.unrouted.empty(); }));
    EXPECT_EQ(s.owner.unrouted.front(), WM_USER + 7);
    // The foreign message added no event; it went to unrouted alone.
    EXPECT_EQ(s.owner.events.size(), 1u);
}

// Every switch of the scenario file, each with what shows it.
struct SwitchCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char* name;
    const char* scenario;
    // Runs with the manager open. Whether the source opened is left to the check, since one case
    // expects that it did not.
    std::function<void(Scanner&)> check;
};

// Brings a source with auto_scan to state 6, with pages ready to transfer. A failed ASSERT leaves
// only this helper, not the check that called it.
void ReadyBatch(Scanner& s) {
    ASSERT_EQ(s.openRc, TWRC_SUCCESS);
    ASSERT_EQ(s.Enable(), TWRC_SUCCESS);
    ASSERT_TRUE(s.owner.WaitFor(MSG_XFERREADY)) << "auto_scan";
}

const SwitchCase kSwitches[] = {
    {"Pages", "pages = 3\nauto_scan = 1\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         EXPECT_EQ(s.Pending(), 3);
         // The count after each End() is what remains: 2, 1, 0. At 0 the source is back in state
         // 5, which is why it can be disabled without a reset.
         for (int expected = 2; expected >= 0; --expected) {
             EXPECT_EQ(s.Take().rc, TWRC_XFERDONE);
             ASSERT_EQ(s.End(), TWRC_SUCCESS);
             EXPECT_EQ(s.count, expected);
         }
         EXPECT_EQ(s.Disable(), TWRC_SUCCESS);
     }},
    {"PaperSize", "auto_scan = 1\npaper_mm = 100 50\n",
     [](Scanner& s) {
         ReadyBatch(s);
         ASSERT_EQ(s.Info(), TWRC_SUCCESS);
         // At the default 200 dpi, 100 mm is 100 / 25.4 * 200 = 787.4 and 50 mm is 393.7 pixels,
         // rounded to the nearest. The plus makes a temporary, so the macro's reference does not
         // bind to a struct member that may be misaligned.
         EXPECT_EQ(+s.info.ImageWidth, 787);
         EXPECT_EQ(+s.info.ImageLength, 394);
         const Scanner::Transfer t = s.Take();
         EXPECT_EQ(t.page.width, 787);
         EXPECT_EQ(t.page.height, 394);
     }},
    {"A4ByDefault", "auto_scan = 1\n",
     [](Scanner& s) {
         ReadyBatch(s);
         const Scanner::Transfer t = s.Take();
         // 210 mm at 200 dpi is 1653.5 pixels and 297 mm is 2338.6, both rounded up here.
         EXPECT_EQ(t.page.width, 1654);
         EXPECT_EQ(t.page.height, 2339);
         EXPECT_EQ(t.page.bits, 1);
         EXPECT_EQ(t.page.colours, 2u);
         EXPECT_EQ(t.page.palette0, 0x000000u) << "chocolate: black first";
         // Dots per metre: 200 / 0.0254 = 7874.02.
         EXPECT_EQ(t.page.pelsX, 7874);
         EXPECT_TRUE(t.page.readableAsBmp);
         EXPECT_GT(t.page.inkRatio, 0.01) << "text, not a blank sheet";
         EXPECT_LT(t.page.inkRatio, 0.3);
     }},
    {"Grey", "auto_scan = 1\nbits = 8\npaper_mm = 40 40\n",
     [](Scanner& s) {
         ReadyBatch(s);
         ASSERT_EQ(s.Info(), TWRC_SUCCESS);
         EXPECT_EQ(s.info.BitsPerPixel, 8);
         EXPECT_EQ(s.info.PixelType, TWPT_GRAY);
         const Scanner::Transfer t = s.Take();
         EXPECT_EQ(t.page.bits, 8);
         EXPECT_EQ(t.page.colours, 256u);
         EXPECT_TRUE(t.page.readableAsBmp);
     }},
    {"Colour", "auto_scan = 1\nbits = 24\npaper_mm = 40 40\n",
     [](Scanner& s) {
         ReadyBatch(s);
         ASSERT_EQ(s.Info(), TWRC_SUCCESS);
         EXPECT_EQ(s.info.BitsPerPixel, 24);
         EXPECT_EQ(s.info.SamplesPerPixel, 3);
         const Scanner::Transfer t = s.Take();
         EXPECT_EQ(t.page.bits, 24);
         // A 24-bit bitmap holds its colours in the pixels and has no palette.
         EXPECT_EQ(t.page.colours, 0u);
         EXPECT_TRUE(t.page.readableAsBmp);
     }},
    {"WhiteFirstPalette", "auto_scan = 1\npalette = white-first\npaper_mm = 60 60\n",
     [](Scanner& s) {
         ReadyBatch(s);
         const Scanner::Transfer t = s.Take();
         EXPECT_EQ(t.page.palette0, 0xffffffu);
         EXPECT_EQ(t.page.palette1, 0x000000u);
         EXPECT_GT(t.page.inkRatio, 0.01);
         // The pixel bits have to be swapped along with the palette. If only the palette changed,
         // paper would turn dark and the ratio would rise far above one half.
         EXPECT_LT(t.page.inkRatio, 0.5) << "the page is still mostly white";
     }},
    {"HeaderWithoutResolution", "auto_scan = 1\nheader_resolution = 0\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         ASSERT_EQ(s.Info(), TWRC_SUCCESS);
         // The switch affects the bitmap header alone; the image info still gives the true
         // resolution.
         EXPECT_EQ(Fix(s.info.XResolution), 200);
         const Scanner::Transfer t = s.Take();
         EXPECT_EQ(t.page.pelsX, 0);
         EXPECT_EQ(t.page.pelsY, 0);
     }},
    {"HeaderResolution", "auto_scan = 1\nheader_resolution = 300\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         // 300 / 0.0254 = 11811.02 dots per metre, although the page is scanned at the default
         // resolution.
         EXPECT_EQ(s.Take().page.pelsX, 11811);
     }},
    {"InfoResolution", "auto_scan = 1\ninfo_resolution = 150\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         ASSERT_EQ(s.Info(), TWRC_SUCCESS);
         EXPECT_EQ(Fix(s.info.XResolution), 150);
         EXPECT_EQ(Fix(s.info.YResolution), 150);
         EXPECT_EQ(s.Take().page.pelsX, 7874) << "the page itself is at 200 dpi";
     }},
    {"OneValueContainer", "cap.CAP_FEEDERENABLED = one bool 0\n",
     [](Scanner& s) {
         const Container c = s.Get(CAP_FEEDERENABLED);
         EXPECT_EQ(c.conType, TWON_ONEVALUE);
         EXPECT_EQ(c.itemType, TWTY_BOOL);
         EXPECT_EQ(c.current, 0);
     }},
    {"ShortEnumeration", "cap.ICAP_PIXELTYPE = enum uint16 1 2 count=5\n",
     [](Scanner& s) {
         const Container c = s.Get(ICAP_PIXELTYPE);
         EXPECT_EQ(c.conType, TWON_ENUMERATION);
         EXPECT_EQ(c.numItems, 5u);
         EXPECT_EQ(c.size, 14u + 2 * 2) << "holds only the two items given";
         EXPECT_EQ(c.items, (std::vector<double>{1, 2}));
         // Black and white is normally offered, but the scripted list holds 1 and 2 only. Sets are
         // checked against the scripted container too.
         EXPECT_EQ(s.Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWCC_BADVALUE);
     }},
    {"ArrayContainer", "cap.ICAP_UNITS = array uint16 1 5\n",
     [](Scanner& s) {
         const Container c = s.Get(ICAP_UNITS);
         EXPECT_EQ(c.conType, TWON_ARRAY);
         EXPECT_EQ(c.items, (std::vector<double>{1, 5}));
     }},
    {"RangeWithCurrent", "cap.ICAP_XRESOLUTION = range fix32 75 600 50 current=275\n",
     [](Scanner& s) {
         const Container c = s.Get(ICAP_XRESOLUTION);
         EXPECT_EQ(c.conType, TWON_RANGE);
         EXPECT_EQ(c.min, 75);
         EXPECT_EQ(c.max, 600);
         EXPECT_EQ(c.step, 50);
         EXPECT_EQ(c.current, 275);
         // 300 lies inside the range but not on a step: from 75 in steps of 50 come 275 and 325,
         // so the next line is accepted.
         EXPECT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 300), TWCC_BADVALUE);
         EXPECT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 325), TWCC_SUCCESS);
     }},
    {"OtherItemType", "cap.ICAP_PIXELTYPE = one uint32 0\n",
     [](Scanner& s) { EXPECT_EQ(s.Get(ICAP_PIXELTYPE).itemType, TWTY_UINT32); }},
    {"FailingQuery", "fail_get.ICAP_PIXELTYPE = 6\nfail_get.0x1118 = 5\n",
     [](Scanner& s) {
         // The scenario accepts a capability by name or by number, and the value after the equals
         // sign is the condition code to report.
         const Container c = s.Get(ICAP_PIXELTYPE);
         EXPECT_EQ(c.rc, TWRC_FAILURE);
         EXPECT_EQ(c.cc, TWCC_BADCAP);
         EXPECT_EQ(s.Get(ICAP_XRESOLUTION).cc, TWCC_OPERATIONERROR);
         EXPECT_EQ(s.Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWCC_SUCCESS) << "only queries fail";
     }},
    {"RefusedSet", "refuse_set.ICAP_UNITS = 10\n",
     [](Scanner& s) {
         EXPECT_EQ(s.Get(ICAP_UNITS).rc, TWRC_SUCCESS);
         // Inches is a value the source offers by default, so the refusal comes from the scenario
         // and not from the value check.
         EXPECT_EQ(s.Set(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES), TWCC_BADVALUE);
     }},
    {"FailingOpen", "fail_open = 4\n",
     [](Scanner& s) {
         EXPECT_EQ(s.openRc, TWRC_FAILURE);
         EXPECT_EQ(s.openCondition, TWCC_MAXCONNECTIONS) << "the source's code, answered by the manager";
     }},
    {"FailingEnable", "fail_enable = 5\n",
     [](Scanner& s) {
         EXPECT_EQ(s.Enable(), TWRC_FAILURE);
         EXPECT_EQ(s.Condition(), TWCC_OPERATIONERROR);
         EXPECT_EQ(FindWindow("virtualScannerDialog"), nullptr);
     }},
    {"FailingImageInfo", "auto_scan = 1\nfail_imageinfo = 1\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         EXPECT_EQ(s.Info(), TWRC_FAILURE);
         EXPECT_EQ(s.Condition(), TWCC_BUMMER);
         // A failed info query does not lose the batch: the source is still in state 6 and can be
         // reset.
         EXPECT_EQ(s.Reset(), TWRC_SUCCESS);
     }},
    {"FailingReset", "auto_scan = 1\npages = 2\nfail_reset = 5\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         EXPECT_EQ(s.Reset(), TWRC_FAILURE);
         EXPECT_EQ(s.Condition(), TWCC_OPERATIONERROR);
         // Reset() starts from 99, so the 0 was written by the source although it reported a
         // failure.
         EXPECT_EQ(s.count, 0);
         EXPECT_EQ(s.Disable(), TWRC_SUCCESS) << "the pages are dropped all the same";
     }},
    {"FailingEndOfTransfer", "auto_scan = 1\npages = 3\nfail_endxfer = 2\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         EXPECT_EQ(s.Take().rc, TWRC_XFERDONE);
         EXPECT_EQ(s.End(), TWRC_SUCCESS);
         EXPECT_EQ(s.Take().rc, TWRC_XFERDONE);
         EXPECT_EQ(s.End(), TWRC_FAILURE);
         EXPECT_EQ(s.Condition(), TWCC_OPERATIONERROR);
         // One of the three pages had not been transferred yet. The failing end drops it, which is
         // also why disabling works next.
         EXPECT_EQ(s.count, 0);
         EXPECT_EQ(s.Disable(), TWRC_SUCCESS);
     }},
    {"CancelledPage", "auto_scan = 1\npages = 3\ncancel_page = 2\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         EXPECT_EQ(s.Take().rc, TWRC_XFERDONE);
         EXPECT_EQ(s.End(), TWRC_SUCCESS);
         // Taken just before the cancelled transfer, so that a block allocated and then abandoned
         // by the source would show.
         const size_t blocks = GlobalLiveBlocks();
         const Scanner::Transfer cancelled = s.Take();
         EXPECT_EQ(cancelled.rc, TWRC_CANCEL);
         EXPECT_EQ(cancelled.handle, nullptr);
         EXPECT_EQ(GlobalLiveBlocks(), blocks);
         // A cancelled page still has to be ended before the next one. Page 2 of 3 is then done
         // with and one is left.
         EXPECT_EQ(s.End(), TWRC_SUCCESS);
         EXPECT_EQ(s.count, 1);
         EXPECT_EQ(s.Take().rc, TWRC_XFERDONE);
     }},
    {"FailedPage", "auto_scan = 1\npages = 2\nfail_page = 1\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         EXPECT_EQ(s.Take().rc, TWRC_FAILURE);
         EXPECT_EQ(s.Condition(), TWCC_OPERATIONERROR);
         EXPECT_EQ(s.End(), TWRC_SUCCESS) << "still state 6: the page can be ended";
         EXPECT_EQ(s.Take().rc, TWRC_XFERDONE);
     }},
    {"NullHandle", "auto_scan = 1\nnull_handle_page = 1\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         const Scanner::Transfer t = s.Take();
         EXPECT_EQ(t.rc, TWRC_XFERDONE);
         EXPECT_EQ(t.handle, nullptr);
     }},
    {"AutoClose", "auto_scan = 1\nauto_close = 1\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         EXPECT_EQ(s.Take().rc, TWRC_XFERDONE);
         EXPECT_EQ(s.End(), TWRC_SUCCESS);
         EXPECT_TRUE(s.owner.WaitFor(MSG_CLOSEDSREQ));
     }},
    {"AutoCloseAfterReset", "auto_scan = 1\nauto_close = 1\npages = 2\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         // Dropping the batch counts as finishing it: the close request comes without any page
         // having been transferred.
         EXPECT_EQ(s.Reset(), TWRC_SUCCESS);
         EXPECT_TRUE(s.owner.WaitFor(MSG_CLOSEDSREQ));
     }},
    {"CommentsAndBlankLines", "# a comment\n\n   pages = 2  \nauto_scan = 1\npaper_mm = 30 30\n",
     [](Scanner& s) {
         ReadyBatch(s);
         EXPECT_EQ(s.Pending(), 2);
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SwitchCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class ScenarioSwitchTest : public VirtualScannerTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ScenarioSwitchTest, DoesWhatItSays) {
    // Counted before the scanner exists. The inner scope then makes its destructor run before the
    // count is compared and the library is looked for.
    const size_t blocks = GlobalLiveBlocks();
    {
        Scanner s(GetParam().scenario);
        // Only the manager is required here; the source's own result is left to the check because
        // of the failing-open case.
        ASSERT_EQ(s.openDsm, TWRC_SUCCESS);
        GetParam().check(s);
    }
    EXPECT_EQ(GlobalLiveBlocks(), blocks) << "every block was freed";
    EXPECT_FALSE(Manager::Loaded());
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioSwitchTest, ::testing::ValuesIn(kSwitches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualScannerTest, ABadScenarioRefusesToOpenSayingWhere) {
    struct Bad {
        const char* text;
        const char* says;
    } cases[] = {
        {"pages = 0\n", "line 1: bad value '0' for pages"},
        {"\nfrobnicate = 1\n", "line 2: unknown key 'frobnicate'"},
        {"cap.ICAP_NOTHING = one bool 1\n", "unknown capability 'ICAP_NOTHING'"},
        {"cap.ICAP_UNITS = list uint16 1\n", "is not a container"},
        {"cap.ICAP_UNITS = enum float 1\n", "unknown item type 'float'"},
        {"cap.ICAP_UNITS = range uint16 1 2\n", "is not a container"},
        {"bits = 4\n", "bad value '4' for bits"},
        {"auto_scan = yes\n", "bad value 'yes' for auto_scan"},
        {"just words\n", "expected key = value"},
    };
    for (const Bad& bad : cases) {
        std::string error;
        EXPECT_FALSE(twain::virtual_scanner::ParseScenario(bad.text, &error)) << bad.text;
        EXPECT_NE(error.find(bad.says), std::string::npos) << error;
        Scanner s(bad.text);
        EXPECT_EQ(s.openRc, TWRC_FAILURE) << bad.text;
        EXPECT_EQ(s.openCondition, TWCC_BADVALUE);
    }
    // The last Scanner cleared the variable, so it is set again for a file that cannot be read,
    // which is a different failure from a bad line. It is cleared at the end to keep later tests
    // unaffected.
    SetEnv("KIVREL_VIRTUAL_SCANNER_SCENARIO", "/nonexistent/scenario.txt");
    std::string error;
    EXPECT_FALSE(twain::virtual_scanner::LoadScenario(&error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    SetEnv("KIVREL_VIRTUAL_SCANNER_SCENARIO", nullptr);
}

TEST_F(VirtualScannerTest, PagesLookLikeTextInAFrameWithTheirNumber) {
    twain::virtual_scanner::PageRequest request;
    request.width = twain::virtual_scanner::PixelsFor(210, 100);
    request.height = twain::virtual_scanner::PixelsFor(297, 100);
    request.dpiX = request.dpiY = 100;
    request.pelsPerMeterX = request.pelsPerMeterY = twain::virtual_scanner::PelsPerMeter(100);
    HGLOBAL first = twain::virtual_scanner::MakePage(request);
    request.pageNumber = 2;
    HGLOBAL second = twain::virtual_scanner::MakePage(request);
    const QImage a = PageImage(first).convertToFormat(QImage::Format_Grayscale8);
    const QImage b = PageImage(second).convertToFormat(QImage::Format_Grayscale8);
    GlobalFree(first);
    GlobalFree(second);
    ASSERT_FALSE(a.isNull());
    // A4 at 100 dpi: 210 / 25.4 * 100 = 826.8 and 297 / 25.4 * 100 = 1169.3, rounded.
    ASSERT_EQ(a.size(), QSize(827, 1169));

    auto darkShare = [](const QImage& img, QRect r) {
        size_t dark = 0;
        // The bounds are inclusive because QRect's bottom() and right() name the last row and
        // column inside the rectangle.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) dark += img.pixelColor(x, y).value() < 128;
        return static_cast<double>(dark) / (r.width() * r.height());
    };
    // The frame 15 mm from the edge; blank paper outside it.
    const int margin = static_cast<int>(15 * 100 / 25.4);
    double top = 0, left = 0;
    for (int at = margin - 2; at <= margin + 2; ++at) {
        top = std::max(top, darkShare(a, QRect(margin + 10, at, a.width() - 2 * margin - 20, 1)));
        left = std::max(left, darkShare(a, QRect(at, margin + 10, 1, a.height() - 2 * margin - 20)));
    }
    EXPECT_GT(top, 0.99);
    EXPECT_GT(left, 0.99);
    // Covers rows 0 to 54, which end clear of the five rows searched for the frame, so not one
    // dark pixel is allowed.
    EXPECT_EQ(darkShare(a, QRect(0, 0, a.width(), margin - 4)), 0.0);
    // Lines of text fill the body: dark rows alternate with blank gaps.
    const QRect body(margin * 2, a.height() / 3, a.width() - margin * 4, a.height() / 3);
    const double ink = darkShare(a, body);
    EXPECT_GT(ink, 0.03);
    EXPECT_LT(ink, 0.3);
    int blankRows = 0;
    // Adds 1 for a row without any dark pixel. Of the 389 rows of the body more than 77 and fewer
    // than 311 must be blank, which rules out both a solid block and a nearly empty page.
    for (int y = body.top(); y <= body.bottom(); ++y) blankRows += darkShare(a, QRect(body.left(), y, body.width(), 1)) == 0;
    EXPECT_GT(blankRows, body.height() / 5) << "line gaps";
    EXPECT_LT(blankRows, body.height() * 4 / 5);
    // Only the page number differs from one page to the next.
    QRect differs;
    // Grows one rectangle around all differing pixels; an empty QRect adds nothing to a union, so
    // it needs no special first step. The checks below then place the whole difference in the
    // right half and the top fifth of the page.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) differs |= QRect(x, y, 1, 1);
    ASSERT_FALSE(differs.isEmpty());
    EXPECT_GT(differs.left(), a.width() / 2);
    EXPECT_LT(differs.bottom(), a.height() / 5);
}

TEST_F(VirtualScannerTest, OversizedPagesAreRefusedNotAllocated) {
    twain::virtual_scanner::PageRequest request;
    request.width = 100000;
    request.height = 100000;
    const size_t blocks = GlobalLiveBlocks();
    // These are ten thousand million pixels, more than a gigabyte even at one bit each, and too
    // many for a 32-bit count.
    EXPECT_EQ(twain::virtual_scanner::MakePage(request), nullptr);
    request.width = 0;
    // The height is still 100000, so this shows that one empty dimension is enough for a refusal.
    EXPECT_EQ(twain::virtual_scanner::MakePage(request), nullptr);
    EXPECT_EQ(GlobalLiveBlocks(), blocks);
}

}  // namespace
