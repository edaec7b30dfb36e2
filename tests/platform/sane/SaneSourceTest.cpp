// The SANE source scanning from the SANE test backend, reached directly
// through DS_Entry and through the Source Manager with the program's
// triplets; the backend itself, through scanimage, is the oracle.

#include "SaneHarness.h"
#include "Devices.h"
#include "Settings.h"
#include "Threshold.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QListWidget>
#include <QSettings>
#include <QComboBox>
#include <QFile>
#include <QMouseEvent>
#include <QSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace sanetest;
using twaintest::Click;

namespace {

// TWAIN's answer when more pages follow but their number is unknown. The field is unsigned, so -1
// is compared as 65535.
constexpr TW_UINT16 kMore = 0xffff;  // a pending count of -1
// Vendor and model joined by a space. Further devices of the same make carry a number after it, so
// this name picks the first one however many are configured.
const char* const kFirst = "Noname frontend-tester";

// Gives each test the standard backend configuration and no remembered settings, and afterwards
// compares the number of live global blocks with that at the start. Sessions must therefore be
// local to the test body: one that outlived it would still hold pages or an open dialog when
// TearDown looks.
class SaneSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any Session: its window is a QWidget member, built ahead of the
        // constructor's body, and Qt needs an application object by then.
        twaintest::App();
        UseTestConf();
        ForgetSourceSettings();
        // A baseline instead of an expected 0, so blocks that were alive before the test do not
        // count against it.
        liveBlocks_ = GlobalLiveBlocks();
        CountReads();
    }
    void TearDown() override {
        // The configuration and the hidden depth outlast a Session, so they are put back here even
        // when an assertion ended the test early.
        UseTestConf();
        HideOneBitDepth(false);
        EXPECT_EQ(GlobalLiveBlocks(), liveBlocks_) << "every block the source handed out or kept is freed";
        EXPECT_EQ(SourceDialog(), nullptr);
    }

    // The oracle: the backend's own 1-bit picture at `dpi`.
    static Picture LineArt(int dpi, const std::string& device = "test:0") {
        // Uses the configuration in force at the call, so it belongs after UseTestConf. Mode Gray
        // at depth 1 is the backend's black and white, the same mode the source offers as TWPT_BW.
        return Scanimage({"-d", device, "--mode", "Gray", "--depth", "1", "--resolution", std::to_string(dpi)});
    }

    // Opens the first device set to black and white at `dpi`.
    static void OpenForLineArt(Session& s, int dpi, bool feeder = false) {
        // A failed ASSERT leaves this helper but not the test that called it, which then goes on
        // with a source that is not set up. Later failures in such a test may be mere consequences
        // of the first.
        ASSERT_EQ(s.Open(kFirst), TWRC_SUCCESS);
        ASSERT_EQ(s.Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
        ASSERT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, dpi), TWRC_SUCCESS);
        ASSERT_EQ(s.Set(ICAP_YRESOLUTION, TWTY_FIX32, dpi), TWRC_SUCCESS);
        if (feeder) {
            ASSERT_EQ(s.Set(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
        }
    }

    // Waits until the dialog says something other than that it is reading.
    static QString SettledStatus(int ms = 20000) {
        // On a timeout the last text is returned, so the comparison that follows shows what the
        // dialog was stuck at. Any other non-empty text ends the wait, even one from an earlier
        // scan, so the scan must have been started before the call. The phrase looked for is part
        // of both the page's and the preview's message.
        QString text;
        PumpUntil(
            [&] {
                text = DialogStatus();
                return !text.isEmpty() && !text.contains("wird gelesen");
            },
            ms);
        return text;
    }

private:
    size_t liveBlocks_ = 0;
};

// Makes a std::string of the fixed character array, so that EXPECT_EQ against a literal compares
// the text and not two addresses.
std::string Name(const TW_IDENTITY& identity) { return identity.ProductName; }

// --- Identities -------------------------------------------------------------

TEST_F(SaneSourceTest, OffersOneIdentityPerDeviceNamedAfterVendorAndModel) {
    UseTestConf({"number_of_devices 3"});
    for (Route route : {Route::Direct, Route::Manager}) {
        Session s(route);
        const std::vector<TW_IDENTITY> listed = s.List();
        // Three on both routes: the manager's folder holds just the SANE source, so no other
        // source adds identities to its list.
        ASSERT_EQ(listed.size(), 3u);
        // Three devices of one make: the first keeps the plain name, so a
        // default chosen before a twin came stays the same device.
        EXPECT_EQ(Name(listed[0]), kFirst);
        EXPECT_EQ(Name(listed[1]), "Noname frontend-tester (2)");
        EXPECT_EQ(Name(listed[2]), "Noname frontend-tester (3)");
        for (const TW_IDENTITY& identity : listed) {
            EXPECT_STREQ(identity.Manufacturer, "Noname");
            EXPECT_STREQ(identity.ProductFamily, "virtual device");
            // EXPECT_EQ binds its arguments to references, which a packed, possibly unaligned
            // field does not allow. The braces make an aligned temporary.
            EXPECT_EQ(TW_UINT32{identity.SupportedGroups}, DG_CONTROL | DG_IMAGE) << "packed: read by value";
            // Strictly less than the field's size, which leaves room for the terminating zero even
            // with a number added to the name.
            EXPECT_LT(std::strlen(identity.ProductName), sizeof(TW_STR32));
        }
        if (route == Route::Manager) {
            EXPECT_NE(listed[0].Id, listed[1].Id) << "the manager numbers them";
        }
    }
}

TEST_F(SaneSourceTest, NoDeviceMeansNoIdentity) {
    UseNoBackend();
    Session s(Route::Direct);
    // List stops at the first answer other than TWRC_SUCCESS, so an empty result means that
    // MSG_GETFIRST already found nothing.
    EXPECT_TRUE(s.List().empty());
}

TEST_F(SaneSourceTest, ADeviceGoneSinceTheListingFailsToOpenCleanly) {
    for (Route route : {Route::Direct, Route::Manager}) {
        UseTestConf({"number_of_devices 2"});
        Session s(route);
        // The listing has to come before the configuration changes. Open takes the identity from
        // this stored list; with a list made afterwards the name would be missing and Open would
        // fail in the harness, without the source being asked.
        ASSERT_EQ(s.List().size(), 2u);
        UseTestConf({"number_of_devices 1"});  // the second is unplugged
        EXPECT_EQ(s.Open("Noname frontend-tester (2)"), TWRC_FAILURE);
        // Asked directly after the failure, before another call replaces the condition. On the
        // manager route no source is open at this point, so the manager gives the answer.
        EXPECT_EQ(s.Condition(), TWCC_CHECKDEVICEONLINE);
        EXPECT_EQ(s.Open(kFirst), TWRC_SUCCESS) << "the source is still usable";
    }
}

// --- Capabilities -----------------------------------------------------------

TEST_F(SaneSourceTest, CapabilitiesAnswerWithTheDevicesOwnContainers) {
    // The steps build on one another in a single open source: the resolution set in one place is
    // what the reset further down has to undo, and enabling comes last because it ends
    // negotiation.
    Session s(Route::Direct);
    ASSERT_EQ(s.Open(kFirst), TWRC_SUCCESS);

    const auto type = s.Get(ICAP_PIXELTYPE);
    EXPECT_EQ(type.conType, TWON_ENUMERATION);
    EXPECT_EQ(type.itemType, TWTY_UINT16);
    EXPECT_EQ(type.items, (std::vector<double>{TWPT_BW, TWPT_GRAY, TWPT_RGB})) << "Gray at 1 bit is black and white";

    const auto units = s.Get(ICAP_UNITS);
    EXPECT_EQ(units.items, (std::vector<double>{TWUN_INCHES}));
    TW_UINT16 cc = 0;
    // Inches are the one unit offered, so centimetres must be refused as a bad value and not
    // accepted and ignored.
    EXPECT_EQ(s.Set(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS, &cc), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);

    // The backend's resolution is a range of 1 to 1200 in steps of 1.
    for (TW_UINT16 axis : {ICAP_XRESOLUTION, ICAP_YRESOLUTION}) {
        const auto r = s.Get(axis);
        EXPECT_EQ(r.conType, TWON_RANGE) << axis;
        EXPECT_EQ(r.itemType, TWTY_FIX32);
        EXPECT_EQ(r.min, 1);
        EXPECT_EQ(r.max, 1200);
        EXPECT_EQ(r.step, 1);
        EXPECT_EQ(r.byDefault, 300) << "a resolution out of the device's range is brought to 300 dpi";
    }
    ASSERT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
    ASSERT_EQ(s.Set(ICAP_YRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
    EXPECT_EQ(s.Get(ICAP_XRESOLUTION, MSG_GETCURRENT).current, 300);
    EXPECT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 1300, &cc), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);
    // 150.5 is exact in TWTY_FIX32 (whole 150, fraction 32768 of 65536) and lies within 1 to 1200.
    // The step of 1 is thus the only thing that rules it out.
    EXPECT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 150.5, &cc), TWRC_FAILURE) << "off the steps";
    // One resolution option serves both axes.
    ASSERT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 600), TWRC_SUCCESS);
    // Y was set to 300 above and not touched since; it reads 600 because X was set to 600.
    EXPECT_EQ(s.Get(ICAP_YRESOLUTION, MSG_GETCURRENT).current, 600);

    EXPECT_EQ(s.Get(ICAP_THRESHOLD).cc, TWCC_BADCAP) << "the backend has no threshold";

    ASSERT_EQ(s.Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    // The flavour depends on the pixel type in force: vanilla means that the lowest value is
    // white, chocolate that it is black. That is why the type is set before each of these queries.
    EXPECT_EQ(s.Get(ICAP_PIXELFLAVOR).items, (std::vector<double>{TWPF_VANILLA})) << "palette entry 0 is white";
    ASSERT_EQ(s.Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
    EXPECT_EQ(s.Get(ICAP_PIXELTYPE, MSG_GETCURRENT).current, TWPT_GRAY);
    EXPECT_EQ(s.Get(ICAP_PIXELFLAVOR).items, (std::vector<double>{TWPF_CHOCOLATE}));

    // The feeder is the backend's "Automatic Document Feeder" source.
    const auto feeder = s.Get(CAP_FEEDERENABLED);
    EXPECT_EQ(feeder.conType, TWON_ONEVALUE);
    EXPECT_EQ(feeder.itemType, TWTY_BOOL);
    EXPECT_EQ(feeder.current, 0) << "the flatbed comes first";
    ASSERT_EQ(s.Set(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    // Switching the feeder on is read back through two capabilities, since CAP_AUTOFEED has to
    // report 1 as well once the feeder is in use.
    EXPECT_EQ(s.Get(CAP_FEEDERENABLED, MSG_GETCURRENT).current, 1);
    EXPECT_EQ(s.Get(CAP_AUTOFEED).current, 1);

    const auto count = s.Get(CAP_XFERCOUNT);
    EXPECT_EQ(count.itemType, TWTY_INT16);
    // -1 stands for as many pages as there are. A count of 0 would ask for nothing and is refused,
    // while a positive one is taken.
    EXPECT_EQ(count.current, -1);
    EXPECT_EQ(s.Set(CAP_XFERCOUNT, TWTY_INT16, 0, &cc), TWRC_FAILURE);
    EXPECT_EQ(s.Set(CAP_XFERCOUNT, TWTY_INT16, 3), TWRC_SUCCESS);

    const auto supported = s.Get(CAP_SUPPORTEDCAPS);
    EXPECT_EQ(supported.conType, TWON_ARRAY);
    for (TW_UINT16 cap : {CAP_XFERCOUNT, ICAP_PIXELTYPE, ICAP_UNITS, ICAP_XRESOLUTION, ICAP_YRESOLUTION,
                          ICAP_PIXELFLAVOR, CAP_FEEDERENABLED, CAP_AUTOFEED})
        EXPECT_NE(std::find(supported.items.begin(), supported.items.end(), cap), supported.items.end()) << cap;
    // The list has to agree with the single answers: the threshold was refused with TWCC_BADCAP
    // above, so it must not be advertised here.
    EXPECT_EQ(std::find(supported.items.begin(), supported.items.end(), ICAP_THRESHOLD), supported.items.end());

    // Reset goes back to the values of the open.
    TW_CAPABILITY reset{ICAP_XRESOLUTION, TWON_DONTCARE16, nullptr};
    // The resolution stands at 600 at this point, so the 300 read below shows that the reset did
    // something.
    ASSERT_EQ(s.Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &reset), TWRC_SUCCESS);
    // A reset answers with a container, as a query does, and the application has to free it. Left
    // alone, it would fail the block count in TearDown.
    GlobalFree(static_cast<HGLOBAL>(reset.hContainer));
    EXPECT_EQ(s.Get(ICAP_XRESOLUTION, MSG_GETCURRENT).current, 300);

    // Once enabled, nothing changes any more.
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    EXPECT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 200, &cc), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_SEQERROR);
    EXPECT_EQ(s.Get(ICAP_XRESOLUTION, MSG_GETCURRENT).current, 300);
}

// --- Pages --------------------------------------------------------------------

struct ReadPath {
    // One way for the source to read from SANE: the configuration that brings it about and the
    // thread on which the reads are then expected.
    const char* name;
    std::vector<std::string> conf;  // test.conf lines that offer (or not) non-blocking reads
    bool onMainThread;
};

// Runs with each pair of read path and resolution, three paths by two resolutions, so six tests.
class LineArtTest : public SaneSourceTest, public ::testing::WithParamInterface<std::tuple<ReadPath, int>> {};

TEST_P(LineArtTest, PagesHaveExactlyTheBackendsPixelsAtTheRequestedResolution) {
    const auto& [path, dpi] = GetParam();
    UseTestConf(path.conf);
    const Picture expected = LineArt(dpi);
    ASSERT_GT(expected.width, 0) << "scanimage scans";
    // Guards the padding check below. With a width divisible by 32 the rows would have no spare
    // bits, and that check would pass without looking at anything.
    ASSERT_NE(expected.width % 32, 0) << "rows need padding";

    Session s(Route::Direct);
    OpenForLineArt(s, dpi);
    CountReads();
    // Settings must be complete by now, because no click stands between this call and the first
    // page.
    ASSERT_EQ(s.Enable(false), TWRC_SUCCESS) << "without a dialog the scan starts at once";
    ASSERT_TRUE(s.window.WaitForTransfers(1));
    // WaitForTransfers is content with one or more, so the exact number is checked separately.
    ASSERT_EQ(s.window.transfers.size(), 1u);
    EXPECT_EQ(s.window.transfers[0].rc, TWRC_XFERDONE);
    EXPECT_EQ(s.window.transfers[0].count, 0) << "a flatbed page is the whole batch";
    ASSERT_EQ(s.window.pages.size(), 1u);
    HGLOBAL page = s.window.pages[0];

    const Header h = ReadHeader(page);
    EXPECT_EQ(h.bits, 1);
    EXPECT_EQ(h.compression, 0u);
    EXPECT_EQ(h.colours, 2u);
    EXPECT_EQ(h.palette0, 0xffffffu) << "entry 0 white";
    EXPECT_EQ(h.palette1, 0x000000u);
    EXPECT_GT(h.height, 0) << "rows bottom-up";
    // Bitmaps give the resolution in pixels per metre: 300 / 0.0254 rounds to 11811, and 75 /
    // 0.0254 = 2952.76 rounds to 2953.
    const int32_t pels = static_cast<int32_t>(std::lround(dpi / 0.0254));
    EXPECT_EQ(h.pelsX, pels);
    EXPECT_EQ(h.pelsY, pels);
    // Rows are padded to whole 32-bit words. A row of 236 pixels takes (236 + 31) / 32 = 8 words,
    // which is 32 bytes, and leaves 20 bits of padding.
    const size_t stride = (static_cast<size_t>(h.width) + 31) / 32 * 4;
    // 48 bytes come before the pixels: the 40-byte header and two palette entries of 4 bytes each.
    // The size must match exactly, with nothing spare at the end.
    EXPECT_EQ(h.size, 48 + stride * static_cast<size_t>(h.height));

    EXPECT_EQ(Differences(FromPackedBitmap(page), expected), 0u);

    // The padding after each row is white.
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(page));
    size_t inkInPadding = 0;
    // Walks from the first bit after the picture to the end of each row. The leftmost pixel of a
    // byte is its highest bit, hence 7 - x % 8, and a set bit means palette entry 1, black.
    for (int32_t y = 0; y < h.height; ++y)
        for (size_t x = static_cast<size_t>(h.width); x < stride * 8; ++x)
            inkInPadding += (bytes[48 + stride * static_cast<size_t>(y) + x / 8] >> (7 - x % 8)) & 1;
    GlobalUnlock(page);
    EXPECT_EQ(inkInPadding, 0u);

    ASSERT_EQ(s.window.infos.size(), 1u);
    const TW_IMAGEINFO& info = s.window.infos[0];
    // The resolution is a fixed-point number, so Whole carries the dpi and Frac must be 0. The
    // size has to be the real one from the oracle, as the application asks for it before it
    // fetches the page.
    EXPECT_EQ(info.XResolution.Whole, dpi);
    EXPECT_EQ(info.YResolution.Whole, dpi);
    EXPECT_EQ(info.XResolution.Frac, 0);
    EXPECT_EQ(info.BitsPerPixel, 1);
    EXPECT_EQ(info.PixelType, TWPT_BW);
    EXPECT_EQ(info.ImageWidth, expected.width);
    EXPECT_EQ(info.ImageLength, expected.height);

    // Never on the thread of the event loop unless SANE reads without blocking.
    const ReadThreads reads = CountReads();
    // Both counters are checked each time: some reads on the expected thread and none on the
    // other. A source that mixed the two would fail either way.
    if (path.onMainThread) {
        EXPECT_GT(reads.here, 0);
        EXPECT_EQ(reads.elsewhere, 0);
    } else {
        EXPECT_EQ(reads.here, 0);
        EXPECT_GT(reads.elsewhere, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReadPaths, LineArtTest,
    ::testing::Combine(::testing::Values(ReadPath{"worker", {}, false},
                                         ReadPath{"select", {"non-blocking true", "select-fd true"}, true},
                                         // non-blocking without a descriptor to wait on is no help
                                         ReadPath{"nonblocking_only", {"non-blocking true"}, false}),
                       ::testing::Values(300, 75)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)) + "dpi";
    });

// Pairs a backend configuration with the scanimage options that must yield the same picture, since
// the source gets its mode from conf and the oracle from its command line. A new case has to keep
// the two in step. Bits is the depth of the bitmap delivered, not that of the device: the 16-bit
// cases expect 8 and 24.
struct FormatCase {
    const char* name;
    std::vector<std::string> conf;
    int pixelType;  // -1: as the device is set
    std::vector<std::string> scanimage;
    int bits;
};

// Takes its cases from the Formats list below; each compares one page at 100 dpi with the oracle's
// picture.
class FormatTest : public SaneSourceTest, public ::testing::WithParamInterface<FormatCase> {};

// Grey and colour come as 8- and 24-bit bitmaps (the program refuses them by
// its own rules); 16-bit samples, three-pass colour and a hand scanner that
// does not know its length give the same pictures scanimage makes.
TEST_P(FormatTest, PagesMatchTheBackend) {
    const FormatCase& c = GetParam();
    UseTestConf(c.conf);
    std::vector<std::string> options = {"-d", "test:0", "--resolution", "100"};
    options.insert(options.end(), c.scanimage.begin(), c.scanimage.end());
    const Picture expected = Scanimage(options);
    ASSERT_GT(expected.width, 0);

    Session s(Route::Direct);
    ASSERT_EQ(s.Open(kFirst), TWRC_SUCCESS);
    // With -1 the capability is left alone, so that the mode and depth written in conf are what
    // gets scanned. The 16-bit and three-pass cases rely on that.
    if (c.pixelType >= 0) {
        ASSERT_EQ(s.Set(ICAP_PIXELTYPE, TWTY_UINT16, c.pixelType), TWRC_SUCCESS);
    }
    // One axis is enough, because the device has a single resolution option for both.
    ASSERT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 100), TWRC_SUCCESS);
    ASSERT_EQ(s.Enable(false), TWRC_SUCCESS);
    ASSERT_TRUE(s.window.WaitForTransfers(1));
    ASSERT_EQ(s.window.pages.size(), 1u);
    const Header h = ReadHeader(s.window.pages[0]);
    EXPECT_EQ(h.bits, c.bits);
    // An 8-bit bitmap needs a full grey palette of 256 entries and a 24-bit one has none, so the
    // header's colour count follows from the depth.
    EXPECT_EQ(h.colours, c.bits == 1 ? 2u : c.bits == 8 ? 256u : 0u);
    EXPECT_EQ(s.window.infos.at(0).BitsPerPixel, c.bits);
    EXPECT_EQ(Differences(FromPackedBitmap(s.window.pages[0]), expected), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(
        FormatCase{"grey", {"test-picture \"Color pattern\""}, TWPT_GRAY, {"--mode", "Gray", "--depth", "8"}, 8},
        FormatCase{"colour", {"test-picture \"Color pattern\""}, TWPT_RGB, {"--mode", "Color", "--depth", "8"}, 24},
        FormatCase{"grey16", {"test-picture \"Color pattern\"", "depth 16"}, -1, {"--mode", "Gray", "--depth", "16"}, 8},
        FormatCase{"colour16",
                   {"test-picture \"Color pattern\"", "mode Color", "depth 16"},
                   -1,
                   {"--mode", "Color", "--depth", "16"},
                   24},
        FormatCase{"threepass",
                   {"test-picture \"Color pattern\"", "mode Color", "three-pass true"},
                   -1,
                   {"--mode", "Color", "--depth", "8", "--three-pass=yes"},
                   24},
        FormatCase{"handscanner", {"hand-scanner true"}, TWPT_BW, {"--mode", "Gray", "--depth", "1", "--hand-scanner=yes"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Feeder batches -----------------------------------------------------------

TEST_F(SaneSourceTest, AFeederBatchOfTheBackendsTenPagesEndsWithTheFeeder) {
    // A single flatbed picture serves as the oracle for all ten pages, as the backend draws the
    // same picture each time.
    const Picture expected = LineArt(150);
    Session s(Route::Manager);
    OpenForLineArt(s, 150, /*feeder=*/true);
    ASSERT_EQ(s.Enable(false), TWRC_SUCCESS);
    // The window fetches the batch in one go inside its event handler, so this waits for a single
    // notification and the loop that follows it.
    ASSERT_TRUE(s.window.WaitForTransfers(10));
    Pump(300);  // nothing more comes

    ASSERT_EQ(s.window.transfers.size(), 10u);
    EXPECT_EQ(s.window.readyNotes, 1) << "one notification for the batch";
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(s.window.transfers[i].rc, TWRC_XFERDONE) << i;
        // Pages 1 to 9 answer 0xffff and page 10 answers 0. The application's loop ends on that 0,
        // so a source that still said more here would draw an eleventh transfer call.
        EXPECT_EQ(s.window.transfers[i].count, i < 9 ? kMore : 0) << "unknown until the feeder is empty, page " << i + 1;
        EXPECT_EQ(Differences(FromPackedBitmap(s.window.pages[i]), expected), 0u) << i;
    }
    // Disabling is accepted only if the batch is really over; a transfer left open would make this
    // call a sequence error.
    EXPECT_EQ(s.Disable(), TWRC_SUCCESS) << "back in state 5";
}

TEST_F(SaneSourceTest, TheTransferCountEndsAFeederBatchEarly) {
    Session s(Route::Manager);
    OpenForLineArt(s, 75, /*feeder=*/true);
    // Three of the ten pages the backend's feeder would give.
    ASSERT_EQ(s.Set(CAP_XFERCOUNT, TWTY_INT16, 3), TWRC_SUCCESS);
    InjectReadStatus(0, "Default");  // counts the pages started, injects nothing
    // The counter has to be in place before this call, which starts the scan.
    ASSERT_EQ(s.Enable(false), TWRC_SUCCESS);
    ASSERT_TRUE(s.window.WaitForTransfers(3));
    Pump(300);
    ASSERT_EQ(s.window.transfers.size(), 3u);
    EXPECT_EQ(s.window.transfers[2].count, 0);
    // Counting transfers would not be enough: a source that read ahead could have pulled a fourth
    // sheet through the scanner without handing it over.
    EXPECT_EQ(SaneStarts(), 3) << "no page is fed beyond the count";
}

TEST_F(SaneSourceTest, AResetDropsThePagesStillWaiting) {
    Session s(Route::Direct);
    OpenForLineArt(s, 75, /*feeder=*/true);
    // This application takes one page and then no more.
    s.window.onPage = [&](HGLOBAL) {
        TW_PENDINGXFERS pending{};
        EXPECT_EQ(s.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
        EXPECT_EQ(pending.Count, 0);
    };
    ASSERT_EQ(s.Enable(false), TWRC_SUCCESS);
    ASSERT_TRUE(s.window.WaitForTransfers(1));
    Pump(300);
    EXPECT_EQ(s.window.pages.size(), 1u);
    // The reset must have left no transfer open, or the source would refuse to be disabled.
    EXPECT_EQ(s.Disable(), TWRC_SUCCESS);
}

// --- Faults ---------------------------------------------------------------------

struct Fault {
    // One SANE status with its two outward signs: the codes the application gets and the sentence
    // the user reads. The status is kept by name because the read injection takes names.
    const char* status;
    TW_UINT16 rc, cc;  // what the failing page's transfer answers
    const char* text;  // what the dialog says
};

// Cancelling stands apart from the others: it answers TWRC_CANCEL, not a failure, so the window
// asks for no condition and records TWCC_SUCCESS. The texts are compared word for word, and the
// batch test adds its own sentences to them, so each must stay one complete sentence.
const Fault kFaults[] = {
    {"SANE_STATUS_JAMMED", TWRC_FAILURE, TWCC_PAPERJAM, "Papierstau im Vorlageneinzug."},
    {"SANE_STATUS_COVER_OPEN", TWRC_FAILURE, TWCC_INTERLOCK, "Die Abdeckung des Scanners ist offen."},
    {"SANE_STATUS_IO_ERROR", TWRC_FAILURE, TWCC_OPERATIONERROR, "Bei der Übertragung vom Scanner trat ein Fehler auf."},
    {"SANE_STATUS_DEVICE_BUSY", TWRC_FAILURE, TWCC_CHECKDEVICEONLINE, "Der Scanner ist belegt."},
    {"SANE_STATUS_NO_DOCS", TWRC_FAILURE, TWCC_NOMEDIA, "Im Vorlageneinzug liegen keine Vorlagen."},
    {"SANE_STATUS_ACCESS_DENIED", TWRC_FAILURE, TWCC_DENIED, "Der Zugriff auf den Scanner wurde verweigert."},
    {"SANE_STATUS_CANCELLED", TWRC_CANCEL, TWCC_SUCCESS, "Der Scanvorgang wurde abgebrochen."},
    {"SANE_STATUS_NO_MEM", TWRC_FAILURE, TWCC_LOWMEMORY, "Für die Seite ist nicht genug Speicher frei."},
    {"SANE_STATUS_EOF", TWRC_FAILURE, TWCC_OPERATIONERROR, "Der Scanner hat keine Seite geliefert."},
    {"SANE_STATUS_INVAL", TWRC_FAILURE, TWCC_OPERATIONERROR, "Der Scanner nimmt diese Einstellungen nicht an."},
};

// A fault from the backend's sane_read, or from sane_start itself.
struct FaultCase {
    // Copied rather than referenced, so a case stays usable however long the test framework keeps
    // it.
    Fault fault;
    bool atStart;
};

// Turns the ten faults into seventeen cases: ten from a read and seven from a start, since three
// statuses are left out there.
std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases;
    for (const Fault& f : kFaults) {
        cases.push_back({f, false});
        // A start that says the feeder is empty ends a batch; an end of file
        // or a cancel is no answer sane_start gives.
        const std::string status = f.status;
        if (status != "SANE_STATUS_NO_DOCS" && status != "SANE_STATUS_EOF" && status != "SANE_STATUS_CANCELLED")
            cases.push_back({f, true});
    }
    return cases;
}

// The number says which sane_start the fault belongs to, counted from 1: with 4, three pages come
// through first. The table covers just the statuses that FaultCases also tries at a start; at()
// throws for any other, so a status added to kFaults needs an entry here unless it is left out of
// the start cases.
void Inject(const FaultCase& c, int start) {
    static const std::map<std::string, int> kNumbers = {
        {"SANE_STATUS_DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY}, {"SANE_STATUS_INVAL", SANE_STATUS_INVAL},
        {"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED},           {"SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN},
        {"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR},       {"SANE_STATUS_NO_MEM", SANE_STATUS_NO_MEM},
        {"SANE_STATUS_ACCESS_DENIED", SANE_STATUS_ACCESS_DENIED}};
    if (c.atStart)
        InjectStartStatus(start, kNumbers.at(c.fault.status));
    else
        InjectReadStatus(start, c.fault.status);
}

// Each case runs through both tests below, once failing at the first page and once at the fourth.
class FaultTest : public SaneSourceTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, AtTheFirstPageNothingIsDeliveredAndTheDialogSaysWhy) {
    const Fault& f = GetParam().fault;
    Session s(Route::Manager);
    OpenForLineArt(s, 75);
    // With the dialog shown nothing is scanned until the click, so the fault can be set up after
    // enabling and still hit the first page.
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    Inject(GetParam(), 1);
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    EXPECT_EQ(SettledStatus(), QString::fromUtf8(f.text));
    // Gives a late notification time to arrive; the checks for 0 below would otherwise pass simply
    // by looking too early.
    Pump(100);
    // The source announces a batch when a page is ready. A fault at the first page therefore never
    // reaches the application as a transfer, and the dialog is the one place where it shows.
    EXPECT_EQ(s.window.readyNotes, 0) << "no page is complete";
    EXPECT_TRUE(s.window.pages.empty());
    EXPECT_EQ(s.window.closeRequests, 0) << "the user may scan again or close";
    QWidget* dialog = SourceDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QWidget*>("scanButton")) << "Return scans again";
    EXPECT_EQ(dialog->findChild<QProgressBar*>("progress")->value(), 0);
    // The device scans again once the fault is gone.
    StopInjecting();
    InjectReadStatus(1, "Default");
    // Scans again in the same dialog, without disabling or reopening, so the failed start must
    // have left the device usable.
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    ASSERT_TRUE(s.window.WaitForTransfers(1));
    // Index 0, because the failed attempt left no entry in the window's list.
    EXPECT_EQ(s.window.transfers[0].rc, TWRC_XFERDONE);
}

TEST_P(FaultTest, InTheMiddleOfABatchThePagesBeforeItAreDeliveredIntact) {
    const Fault& f = GetParam().fault;
    // Taken before the fault is set up, so that the oracle's own scan neither meets it nor counts
    // as a start.
    const Picture expected = LineArt(75);
    Session s(Route::Manager);
    OpenForLineArt(s, 75, /*feeder=*/true);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    Inject(GetParam(), 4);
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    // Three pages and the failing one: the fault takes up a transfer of its own here, unlike at
    // the first page.
    ASSERT_TRUE(s.window.WaitForTransfers(4));
    Pump(200);

    ASSERT_EQ(s.window.transfers.size(), 4u) << "nothing after the fault";
    ASSERT_EQ(s.window.pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.window.transfers[i].rc, TWRC_XFERDONE);
        // Also after page 3: the source had promised more by then, so the fault on page 4 can only
        // be told with that page's transfer.
        EXPECT_EQ(s.window.transfers[i].count, kMore);
        EXPECT_EQ(Differences(FromPackedBitmap(s.window.pages[i]), expected), 0u) << "page " << i + 1;
    }
    EXPECT_EQ(s.window.transfers[3].rc, f.rc) << "the program learns of it with the page's transfer";
    EXPECT_EQ(s.window.transfers[3].cc, f.cc);
    // A count of 0 ends the batch, although the backend's feeder would have held more pages.
    EXPECT_EQ(s.window.transfers[3].count, 0);
    // A jam reads "Papierstau im Vorlageneinzug. Seite 4 fehlt. 3 Seiten wurden übertragen." After
    // a cancel the sentence about the missing page is left out, since the user stopped it.
    const QString expectedText = f.rc == TWRC_CANCEL
                                     ? QString::fromUtf8(f.text) + " 3 Seiten wurden übertragen."
                                     : QString::fromUtf8(f.text) + " Seite 4 fehlt. 3 Seiten wurden übertragen.";
    EXPECT_EQ(SettledStatus(), expectedText);
    EXPECT_EQ(s.Disable(), TWRC_SUCCESS) << "back in state 5";
}

// Skips the 12 characters of "SANE_STATUS_", which gives names such as JAMMED_inRead and
// JAMMED_atStart. The second part keeps the two cases of one status apart, as names within a suite
// must differ.
INSTANTIATE_TEST_SUITE_P(Statuses, FaultTest, ::testing::ValuesIn(FaultCases()), [](const auto& info) {
    return std::string(info.param.fault.status + 12) + (info.param.atStart ? "_atStart" : "_inRead");
});

TEST_F(SaneSourceTest, WithoutADialogAFaultEndsInACloseRequest) {
    // A fault at the first page and one after three good pages. With no dialog there is nobody to
    // scan again, so both must end in a request to close the source.
    for (int start : {1, 4}) {
        Session s(Route::Direct);
        OpenForLineArt(s, 75, /*feeder=*/true);
        // Set before enabling, because a scan without a dialog starts right there. The session's
        // destructor stops the injection, so the second round begins afresh.
        InjectReadStatus(start, "SANE_STATUS_JAMMED");
        ASSERT_EQ(s.Enable(false), TWRC_SUCCESS);
        ASSERT_TRUE(s.window.WaitForCloseRequest()) << start;
        // The pages before the fault still arrive: none for 1, three for 4. They are fetched
        // during the wait for the close request.
        EXPECT_EQ(s.window.pages.size(), static_cast<size_t>(start - 1));
    }
}

// --- The dialog -------------------------------------------------------------------

class SlowPageTest : public SaneSourceTest, public ::testing::WithParamInterface<ReadPath> {};

// A page that takes seconds: the event loop keeps running (a timer ticks,
// the progress bar moves), and cancel stops it.
TEST_P(SlowPageTest, TheEventLoopRunsWhileAPageIsReadAndCancelStopsIt) {
    std::vector<std::string> conf = GetParam().conf;
    // Slows the backend's reads so far that the test can look at the dialog while a page is still
    // under way. The lines are added to those of the read path, so both paths are tried.
    conf.insert(conf.end(), {"test-picture \"Color pattern\"", "read-delay true", "read-delay-duration 100000"});
    UseTestConf(conf);
    Session s(Route::Manager);
    OpenForLineArt(s, 150);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    QWidget* dialog = SourceDialog();
    ASSERT_NE(dialog, nullptr);
    auto* progress = dialog->findChild<QProgressBar*>("progress");
    auto* cancel = dialog->findChild<QAbstractButton*>("cancelButton");
    auto* scan = dialog->findChild<QAbstractButton*>("scanButton");
    ASSERT_FALSE(cancel->isEnabled());

    int ticks = 0;
    QTimer timer;
    // Counts turns of the event loop. If a read held up the main thread, the timer could not fire
    // and the count would stay near 0.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    scan->click();
    // Checked with no pumping in between: the click itself must switch the buttons and the text,
    // or a second click could start a second scan.
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_FALSE(scan->isEnabled());
    EXPECT_EQ(DialogStatus(), "Seite 1 wird gelesen …");
    // Strictly between the two ends, which a bar that jumps from 0 to 100 when the page is
    // complete would not satisfy.
    ASSERT_TRUE(PumpUntil([&] { return progress->value() > 0 && progress->value() < 100; }, 10000))
        << "the bar moves while the page is read";
    EXPECT_GT(ticks, 3) << "and the event loop keeps its turn";
    cancel->click();
    // The short limit is part of the check: cancelling must take effect in the middle of the page
    // and not wait for its end.
    EXPECT_EQ(SettledStatus(3000), "Der Scanvorgang wurde abgebrochen.");
    EXPECT_TRUE(scan->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(progress->value(), 0) << "nothing of the cancelled page is left on the bar";
    EXPECT_EQ(dialog->focusWidget(), scan);
    // A page finished in spite of the cancel would announce itself in this time.
    Pump(100);
    EXPECT_EQ(s.window.readyNotes, 0);
    EXPECT_TRUE(s.window.pages.empty());

    // After the cancel the device scans again.
    UseTestConf(GetParam().conf);
    scan->click();
    ASSERT_TRUE(s.window.WaitForTransfers(1));
    EXPECT_EQ(s.window.transfers[0].rc, TWRC_XFERDONE);
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, SlowPageTest,
                         ::testing::Values(ReadPath{"worker", {}, false},
                                           ReadPath{"select", {"non-blocking true", "select-fd true"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the program waits in a transfer for the next page of a feeder, its
// windows take no input but the source's dialog does: its cancel ends the
// batch at that page.
TEST_F(SaneSourceTest, CancelInTheMiddleOfAFeederBatchEndsItAtThatPage) {
    UseTestConf({"test-picture \"Color pattern\"", "read-delay true", "read-delay-duration 100000"});
    Session s(Route::Manager);
    OpenForLineArt(s, 75, /*feeder=*/true);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    QTimer during;
    bool acted = false;
    QObject::connect(&during, &QTimer::timeout, [&] {
        // The timer fires many times, so acted lets the body run once. It can fire at all because
        // the source runs the event loop while the window's transfer call waits for page 2, with
        // TransferAll still on the stack.
        if (acted || s.window.transfers.size() != 1) return;  // page 1 is there, page 2 on its way
        acted = true;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier);
        // sendEvent delivers at once, so a key press that is not counted was held back on its way
        // and is not merely still queued.
        QCoreApplication::sendEvent(&s.window, &key);
        Click("saneSourceDialog", "cancelButton");
    });
    during.start(20);
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    ASSERT_TRUE(s.window.WaitForTransfers(2));
    EXPECT_TRUE(acted);
    EXPECT_EQ(s.window.keyPresses, 0) << "the program's window took no input while it waited";
    ASSERT_EQ(s.window.transfers.size(), 2u);
    EXPECT_EQ(s.window.transfers[0].rc, TWRC_XFERDONE);
    // The waiting call returns with the cancel, and page 1, already handed over, stays valid.
    EXPECT_EQ(s.window.transfers[1].rc, TWRC_CANCEL);
    EXPECT_EQ(s.window.transfers[1].count, 0);
    EXPECT_EQ(SettledStatus(), "Der Scanvorgang wurde abgebrochen. 1 Seite wurde übertragen.");
    QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier);
    // The same key as before, now counted: the block on input must end together with the batch,
    // even one that was cancelled.
    QCoreApplication::sendEvent(&s.window, &key);
    EXPECT_EQ(s.window.keyPresses, 1) << "and takes it again afterwards";
}

TEST_F(SaneSourceTest, TheDialogShowsTheNegotiatedSettingsAndScansWithTheUsersChoices) {
    Session s(Route::Manager);
    // 300 dpi and black and white are set through capabilities, and the dialog must start out from
    // them.
    OpenForLineArt(s, 300);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    QWidget* dialog = SourceDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), kFirst);
    EXPECT_EQ(dialog->findChild<QLabel*>("device")->text(), "Noname frontend-tester (test:0)");
    auto* mode = dialog->findChild<QComboBox*>("pixelType");
    auto* resolution = dialog->findChild<QComboBox*>("resolution");
    auto* source = dialog->findChild<QComboBox*>("paperSource");
    EXPECT_EQ(mode->currentText(), "Schwarzweiß");
    EXPECT_EQ(mode->count(), 1) << "black and white negotiated: nothing else is offered";
    EXPECT_EQ(resolution->currentText(), "300 dpi");
    EXPECT_EQ(source->currentText(), "Flachbett");
    // Index 1 is what setCurrentIndex uses below, so the test fixes the order as well as the text.
    ASSERT_EQ(source->findText("Vorlageneinzug"), 1);

    // Two pages from the feeder at 75 dpi.
    source->setCurrentIndex(1);
    resolution->setCurrentIndex(resolution->findText("75 dpi"));
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    ASSERT_TRUE(s.window.WaitForTransfers(2));
    // The header shows that the dialog's resolution won over the negotiated one: 75 dpi is 2953
    // pixels per metre, where 300 would be 11811.
    const Header h = ReadHeader(s.window.pages[0]);
    EXPECT_EQ(h.pelsX, 2953);
    EXPECT_EQ(h.bits, 1);
    // Waits for the rest of the feeder, since the status names the total and disabling needs a
    // finished batch.
    ASSERT_TRUE(s.window.WaitForTransfers(10));
    EXPECT_EQ(SettledStatus(), "10 Seiten wurden übertragen.");

    // The choices are the device's settings the next time it is opened.
    ASSERT_EQ(s.Disable(), TWRC_SUCCESS);
    ASSERT_EQ(s.Close(), TWRC_SUCCESS);
    // The test sets nothing after this open, so the 75 dpi and the feeder read below can only come
    // from what the source remembered for the device.
    ASSERT_EQ(s.Open(kFirst), TWRC_SUCCESS);
    EXPECT_EQ(s.Get(ICAP_XRESOLUTION, MSG_GETCURRENT).current, 75);
    EXPECT_EQ(s.Get(CAP_FEEDERENABLED, MSG_GETCURRENT).current, 1);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    // Looked up again because disabling took the earlier dialog away; the old pointer and those to
    // its boxes must not be used any more.
    dialog = SourceDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QComboBox*>("resolution")->currentText(), "75 dpi");
    EXPECT_EQ(dialog->findChild<QComboBox*>("paperSource")->currentText(), "Vorlageneinzug");
}

TEST_F(SaneSourceTest, ClosingTheDialogAsksTheApplicationToCloseTheSource) {
    Session s(Route::Manager);
    OpenForLineArt(s, 75);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    // The button only posts a request. Taking the dialog down from here would leave the
    // application with an enabled source it believes to be showing, so the window waits for the
    // call to disable.
    ASSERT_TRUE(Click("saneSourceDialog", "closeButton"));
    ASSERT_TRUE(s.window.WaitForCloseRequest());
    EXPECT_NE(SourceDialog(), nullptr) << "the window goes when the application disables the source";
    EXPECT_EQ(s.Disable(), TWRC_SUCCESS);
    EXPECT_EQ(SourceDialog(), nullptr);
}

TEST_F(SaneSourceTest, ClosingTheDialogDuringAPageCancelsItFirst) {
    UseTestConf({"test-picture \"Color pattern\"", "read-delay true", "read-delay-duration 100000"});
    Session s(Route::Manager);
    OpenForLineArt(s, 150);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    // Clicked with the page still being read. The request must come after the read has been
    // stopped, since the application answers it by disabling the source.
    ASSERT_TRUE(Click("saneSourceDialog", "closeButton"));
    ASSERT_TRUE(s.window.WaitForCloseRequest(5000));
    // The page cut short must not be announced as ready.
    EXPECT_EQ(s.window.readyNotes, 0);
    EXPECT_EQ(s.Disable(), TWRC_SUCCESS);
}

TEST_F(SaneSourceTest, DisablingDuringAPageStopsItAtOnce) {
    UseTestConf({"test-picture \"Color pattern\"", "read-delay true", "read-delay-duration 100000"});
    Session s(Route::Direct);
    OpenForLineArt(s, 150);
    ASSERT_EQ(s.Enable(false), TWRC_SUCCESS);
    // Long enough for the scan to get going, far too short for the slowed page to finish.
    Pump(200);
    // Called in the middle of a read with no transfer offered yet. It must stop the read and
    // release the half-filled page, which the block count in TearDown checks.
    EXPECT_EQ(s.Disable(), TWRC_SUCCESS);
    EXPECT_EQ(s.Close(), TWRC_SUCCESS);
    EXPECT_TRUE(s.window.pages.empty());
}

// --- Black and white from grey ------------------------------------------------

// A grey picture as black and white: what is darker than `threshold` is black.
Picture Thresholded(const Picture& grey, int threshold) {
    // The limit itself counts as white: at a threshold of 100, a value of 99 turns into 1, which
    // is black, and 100 turns into 0.
    Picture bw = grey;
    bw.channels = 0;
    for (unsigned char& v : bw.samples) v = v < threshold ? 1 : 0;
    return bw;
}

// The source's automatic threshold for a page: Otsu's, of the rows it counts.
int OtsuOf(const Picture& grey) {
    // Built from the source's own histogram and threshold functions, with its own choice of rows.
    // The test thus shows that a page is cut at that threshold, not that the threshold is a good
    // one. Counting every row instead could give another value and make the comparison fail.
    twain::sane_source::Histogram h{};
    const auto height = static_cast<size_t>(grey.height), width = static_cast<size_t>(grey.width);
    for (size_t y = 0; y < height; y += twain::sane_source::HistogramRowStep(height))
        twain::sane_source::AddToHistogram(h, grey.samples.data() + y * width, width);
    return twain::sane_source::OtsuThreshold(h);
}

TEST_F(SaneSourceTest, ADeviceWithoutAOneBitModeDeliversBlackAndWhiteAtTheThreshold) {
    UseTestConf({"test-picture \"Color pattern\""});
    // Set before both the oracle's scan and the session, so both see a device without the 1-bit
    // depth.
    HideOneBitDepth(true);
    const Picture grey = Scanimage({"-d", "test:0", "--mode", "Gray", "--depth", "8", "--resolution", "100"});
    ASSERT_EQ(grey.channels, 1);
    const int otsu = OtsuOf(grey);
    // A fixed threshold whose page is not the automatic one's.
    int fixed = 0;
    for (int t : {100, 60, 160, 200, 30, 230})
        if (!fixed && Differences(Thresholded(grey, t), Thresholded(grey, otsu)) > 1000) fixed = t;
    ASSERT_NE(fixed, 0) << "the two thresholds tell apart";

    Session s(Route::Manager);
    ASSERT_EQ(s.Open(kFirst), TWRC_SUCCESS);
    EXPECT_EQ(s.Get(ICAP_PIXELTYPE).items, (std::vector<double>{TWPT_BW, TWPT_GRAY, TWPT_RGB}))
        << "black and white although the device has no 1-bit mode";
    // An application that has not said what it takes is offered every mode.
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    EXPECT_EQ(SourceDialog()->findChild<QComboBox*>("pixelType")->count(), 3);
    // Has to come before the next Set, which an enabled source refuses.
    ASSERT_EQ(s.Disable(), TWRC_SUCCESS);

    ASSERT_EQ(s.Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    ASSERT_EQ(s.Set(ICAP_XRESOLUTION, TWTY_FIX32, 100), TWRC_SUCCESS);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    QWidget* dialog = SourceDialog();
    auto* mode = dialog->findChild<QComboBox*>("pixelType");
    ASSERT_EQ(mode->count(), 1);
    EXPECT_EQ(mode->itemText(0), "Schwarzweiß");
    auto* automatic = dialog->findChild<QCheckBox*>("autoThreshold");
    auto* threshold = dialog->findChild<QSpinBox*>("threshold");
    EXPECT_TRUE(automatic->isChecked()) << "automatic unless the user sets one";
    EXPECT_FALSE(threshold->isEnabled());

    automatic->setChecked(false);
    threshold->setValue(fixed);
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    // The first page must be complete before the box is ticked again, or the change could reach
    // the page still being made.
    ASSERT_TRUE(s.window.WaitForTransfers(1));
    automatic->setChecked(true);
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    ASSERT_TRUE(s.window.WaitForTransfers(2));

    ASSERT_EQ(s.window.pages.size(), 2u);
    // The device sends grey, yet both the bitmap and the image information have to speak of 1-bit
    // black and white.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ReadHeader(s.window.pages[i]).bits, 1);
        EXPECT_EQ(s.window.infos.at(i).BitsPerPixel, 1) << "the program checks the image information";
        EXPECT_EQ(s.window.infos.at(i).PixelType, TWPT_BW);
    }
    EXPECT_EQ(Differences(FromPackedBitmap(s.window.pages[0]), Thresholded(grey, fixed)), 0u) << "at " << fixed;
    EXPECT_EQ(Differences(FromPackedBitmap(s.window.pages[1]), Thresholded(grey, otsu)), 0u) << "Otsu's " << otsu;
}

// --- Scan area and preview -----------------------------------------------------

// Pixels of `mm` millimetres at `dpi`.
double Pixels(double mm, double dpi) { return mm / 25.4 * dpi; }

TEST_F(SaneSourceTest, ThePageFollowsThePaperSizeClippedToTheDevice) {
    struct Case {
        const char* paper;
        double width, height;  // the backend's area is 200 x 200 mm
    };
    Session s(Route::Manager);
    OpenForLineArt(s, 100);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    auto* paper = SourceDialog()->findChild<QComboBox*>("paperSize");
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(paper->currentText(), "Wie am Scanner eingestellt") << "the device's own area until one is chosen";
    // The expected sizes are the smaller of paper and device on each axis. A4 (210 x 297 mm) and
    // Legal (216 x 356 mm) are cut to 200 x 200, and A5 (148 x 210 mm) loses only its length. The
    // empty key, the device's own 80 x 100 mm, has to come first because it disappears once
    // another size is chosen.
    const Case cases[] = {{"", 80, 100}, {"full", 200, 200}, {"A4", 200, 200}, {"Legal", 200, 200}, {"A5", 148, 200}};
    size_t n = 0;
    for (const Case& c : cases) {
        // Entries are found by their data, not by the text shown or a fixed index: removing the
        // empty entry after the second choice moves the others up.
        const int at = paper->findData(QString(c.paper));
        ASSERT_GE(at, 0) << c.paper;
        paper->setCurrentIndex(at);
        ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
        ASSERT_TRUE(s.window.WaitForTransfers(++n)) << c.paper;
        if (n == 2) {
            EXPECT_EQ(paper->findData(QString()), -1) << "once chosen, a paper size stands";
        }
        const Header h = ReadHeader(s.window.pages.back());
        // One pixel of tolerance for rounding: 148 mm at 100 dpi is 582.7 pixels.
        EXPECT_NEAR(h.width, Pixels(c.width, 100), 1) << c.paper;
        EXPECT_NEAR(h.height, Pixels(c.height, 100), 1) << c.paper;
    }
    // Remembered for the device with the other choices.
    ASSERT_EQ(s.Disable(), TWRC_SUCCESS);
    ASSERT_EQ(s.Close(), TWRC_SUCCESS);
    ASSERT_EQ(s.Open(kFirst), TWRC_SUCCESS);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    // A5 was the last size chosen, and nothing sets it again after the reopening.
    EXPECT_EQ(SourceDialog()->findChild<QComboBox*>("paperSize")->currentData().toString(), "A5");
}

// Sends the events straight to the widget, so the drag is over when this returns. The release
// carries no pressed button, because Qt reports the state after the event there.
void Drag(QWidget* widget, QPoint from, QPoint to) {
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

TEST_F(SaneSourceTest, APreviewIsNoPageAndTheAreaDrawnOnItIsTheAreaScanned) {
    Session s(Route::Manager);
    OpenForLineArt(s, 100);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    QWidget* dialog = SourceDialog();
    auto* pane = dialog->findChild<twain::sane_source::PreviewPane*>("preview");
    ASSERT_NE(pane, nullptr);
    InjectReadStatus(0, "Default");  // counts the starts
    ASSERT_TRUE(Click("saneSourceDialog", "previewButton"));
    // This prompt appears once the preview is in, so it also serves as the signal that there is a
    // picture to draw on.
    EXPECT_TRUE(SettledStatus().startsWith("Ziehen Sie"));
    Pump(100);
    EXPECT_EQ(SaneStarts(), 1);
    // A preview is a real scan for the device, one start, but must raise neither a notification
    // nor a page.
    EXPECT_EQ(s.window.readyNotes, 0) << "a preview never reaches the program";
    EXPECT_TRUE(s.window.pages.empty());
    // The whole area at the lowest resolution from 50 dpi.
    EXPECT_NEAR(pane->Picture().width(), Pixels(200, 50), 1);
    EXPECT_NEAR(pane->Picture().height(), Pixels(200, 50), 1);
    EXPECT_EQ(s.Get(ICAP_XRESOLUTION, MSG_GETCURRENT).current, 100) << "the resolution comes back";

    // A rectangle from a quarter across and a tenth down to three quarters
    // across and half way down the picture.
    const QRect r = pane->PictureRect();
    const QPoint from(r.left() + r.width() / 4, r.top() + r.height() / 10);
    const QPoint to(r.left() + 3 * r.width() / 4, r.top() + r.height() / 2);
    Drag(pane, from, to);
    auto* paper = dialog->findChild<QComboBox*>("paperSize");
    // Drawing an area changes the paper choice by itself; with a named size left selected the
    // drawn rectangle would be overruled.
    EXPECT_EQ(paper->currentData().toString(), "custom");
    // Turns a pane position into millimetres of the 200 mm area. For a picture 400 pixels square,
    // a drag from (100, 40) to (300, 200) gives 50 and 20 mm for the upper left corner and 150 and
    // 100 mm for the lower right one, so the page is 100 x 80 mm.
    auto mm = [](int at, int start, int length) { return std::round(double(at - start) / length * 200); };  // on the 1 mm steps
    const double left = mm(from.x(), r.left(), r.width()), top = mm(from.y(), r.top(), r.height());
    const double right = mm(to.x(), r.left(), r.width()), bottom = mm(to.y(), r.top(), r.height());
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    ASSERT_TRUE(s.window.WaitForTransfers(1));
    // scanimage takes the corner with -l and -t but the extent with -x and -y, hence the
    // differences.
    const Picture expected = Scanimage({"-d", "test:0", "--mode", "Gray", "--depth", "1", "--resolution", "100", "-l",
                                        std::to_string(left), "-t", std::to_string(top), "-x",
                                        std::to_string(right - left), "-y", std::to_string(bottom - top)});
    ASSERT_GT(expected.width, 0);
    const Picture page = FromPackedBitmap(s.window.pages[0]);
    EXPECT_NEAR(page.width, Pixels(right - left, 100), 1);
    EXPECT_NEAR(page.height, Pixels(bottom - top, 100), 1);
    // The equal size would not reveal an area scanned at the wrong place; comparing the pixels
    // does.
    EXPECT_EQ(Differences(page, expected), 0u);
}

TEST_F(SaneSourceTest, APreviewIsCancelledLikeAScan) {
    UseTestConf({"test-picture \"Color pattern\"", "read-delay true", "read-delay-duration 100000"});
    Session s(Route::Manager);
    OpenForLineArt(s, 100);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    ASSERT_TRUE(Click("saneSourceDialog", "previewButton"));
    // The preview has a text of its own, which also contains the words SettledStatus waits out.
    EXPECT_EQ(DialogStatus(), "Die Vorschau wird gelesen …");
    ASSERT_TRUE(Click("saneSourceDialog", "cancelButton"));
    EXPECT_EQ(SettledStatus(5000), "Die Vorschau wurde abgebrochen.");
    Pump(100);
    EXPECT_EQ(s.window.readyNotes, 0);
    // The part already read is thrown away, so no area can be drawn on half a picture.
    EXPECT_TRUE(SourceDialog()->findChild<twain::sane_source::PreviewPane*>("preview")->Picture().isNull());
}

// --- Keyboard -------------------------------------------------------------------------

// The access key of a text ("Sc&hließen": h), or 0.
QChar AccessKey(const QString& text) {
    // A doubled ampersand is a literal one, so both characters are skipped: "A && &B" gives b. An
    // ampersand at the very end marks nothing. Lower case makes keys that differ only in case
    // count as the same.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

TEST_F(SaneSourceTest, EveryControlOfTheDialogHasAnAccessKeyOfItsOwn) {
    Session s(Route::Manager);
    OpenForLineArt(s, 100);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    QWidget* dialog = SourceDialog();
    std::map<QChar, QString> keys;
    std::set<QWidget*> reached;
    auto add = [&](const QString& text, QWidget* control) {
        const QChar key = AccessKey(text);
        ASSERT_FALSE(key.isNull()) << "no access key: " << text.toStdString();
        // emplace leaves an entry that is already there alone, so at->second is the text that took
        // the key first and the message can name both.
        const auto [at, fresh] = keys.emplace(key, text);
        EXPECT_TRUE(fresh) << text.toStdString() << " and " << at->second.toStdString() << " share Alt+"
                           << QString(key).toStdString();
        reached.insert(control);
    };
    // Labels without a buddy are plain text, and a buddy that takes no focus has no use for a key,
    // so both kinds are passed over.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->buddy() && label->buddy()->focusPolicy() != Qt::NoFocus) add(label->text(), label->buddy());
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) add(button->text(), button);
    // Combo and spin boxes show no caption that could carry a key, so each has to be the buddy of
    // one of the labels collected above.
    for (QWidget* control : dialog->findChildren<QWidget*>())
        if (qobject_cast<QComboBox*>(control) || qobject_cast<QSpinBox*>(control)) {
            EXPECT_TRUE(reached.count(control)) << control->objectName().toStdString() << " has no labelled access key";
        }
    // Keeps the test from passing on a dialog in which hardly any controls were found.
    EXPECT_GE(keys.size(), 10u);
}

TEST_F(SaneSourceTest, EscapeCancelsARunningScanAndClosesOnlyWhenNothingRuns) {
    UseTestConf({"test-picture \"Color pattern\"", "read-delay true", "read-delay-duration 100000"});
    Session s(Route::Manager);
    OpenForLineArt(s, 150);
    ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
    QWidget* dialog = SourceDialog();
    auto escape = [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &key);
    };
    ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
    auto* progress = dialog->findChild<QProgressBar*>("progress");
    // Makes sure that a page is really being read when the key arrives; before that the test would
    // not show that a running scan is stopped.
    ASSERT_TRUE(PumpUntil([&] { return progress->value() > 0; }, 10000));
    escape();
    EXPECT_EQ(SettledStatus(3000), "Der Scanvorgang wurde abgebrochen.");
    Pump(100);
    // The key must do one thing at a time: had it also asked for closing, the request would have
    // been counted by now.
    EXPECT_EQ(s.window.closeRequests, 0) << "Escape stopped the scan, not the source";
    EXPECT_EQ(progress->value(), 0);
    EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QWidget*>("scanButton"));
    // The same key in the same dialog; the sole difference is that no scan is running.
    escape();
    EXPECT_TRUE(s.window.WaitForCloseRequest(3000)) << "with nothing running it closes";
}

// --- Settings ---------------------------------------------------------------------

QString SettingsText() {
    // Gives an empty text when the file cannot be opened. Tests for something absent would pass on
    // that as well, so they stand next to one for something present.
    QFile file(QString::fromStdString(twain::sane_source::SettingsPath()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST_F(SaneSourceTest, SettingsSectionsAreEscapedOnceAndOldOnesMovedOver) {
    {
        // In a block of its own, so that the session is closed and its settings are written before
        // the file is read.
        Session s(Route::Manager);
        OpenForLineArt(s, 75);
        ASSERT_EQ(s.Enable(true), TWRC_SUCCESS);
        ASSERT_TRUE(Click("saneSourceDialog", "scanButton"));
        ASSERT_TRUE(s.window.WaitForTransfers(1));
    }
    // The colon of test:0 is escaped once as %3A. Escaping that again would turn the percent sign
    // into %25 and give %253A, which the next check rules out.
    EXPECT_TRUE(SettingsText().contains("[Device-test%3A0]")) << SettingsText().toStdString();
    EXPECT_FALSE(SettingsText().contains("%25"));

    // An earlier version's section: read, and written anew.
    ForgetSourceSettings();
    {
        // The block closes the file, so the section is on disk before the source opens the device.
        QFile file(QString::fromStdString(twain::sane_source::SettingsPath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Device-test%253A0]\nResolution=150\n");
    }
    Session s(Route::Manager);
    ASSERT_EQ(s.Open(kFirst), TWRC_SUCCESS);
    // 150 stands only in the old section, so reading it proves that the section was found. No scan
    // has run, which means that opening alone moves it to the new name.
    EXPECT_EQ(s.Get(ICAP_XRESOLUTION, MSG_GETCURRENT).current, 150);
    EXPECT_TRUE(SettingsText().contains("[Device-test%3A0]"));
    EXPECT_FALSE(SettingsText().contains("%253A")) << SettingsText().toStdString();
}

// --- The Source Manager's selection ------------------------------------------------

void StoreDefault(const char* productName) {
    // Writes the manager's settings as if the user had chosen this source before: the library by
    // file name alone, without its folder, and the product name that tells its devices apart.
    QSettings settings(QString::fromStdString(twaintest::ManagerSettingsPath()), QSettings::IniFormat);
    settings.setValue("Default/Library", QString::fromStdString(std::filesystem::path(SANE_SOURCE_PATH).filename().string()));
    settings.setValue("Default/ProductName", productName);
    // Brings the values to disk now, for the manager to read.
    settings.sync();
}

QString StoredDefault() {
    // A new QSettings object, so the answer reflects what the manager has stored and not an
    // earlier copy of the test's own.
    QSettings settings(QString::fromStdString(twaintest::ManagerSettingsPath()), QSettings::IniFormat);
    return settings.value("Default/ProductName").toString();
}

TEST_F(SaneSourceTest, AScannerGoneSinceItWasChosenIsNamedInTheSelectionInsteadOfSwitchingSilently) {
    twaintest::ClearManagerSettings();
    StoreDefault("Noname frontend-tester (2)");
    UseTestConf({"number_of_devices 1"});  // the second is unplugged
    Session s(Route::Manager);
    QString notice;
    int shown = -1;
    // Arranged before OpenDefault, which does not return while the selection is open. The function
    // looks at the dialog and selects a row first, then the button is clicked.
    twaintest::ClickWhenShown("twainSelectSourceDialog", "selectButton", [&](QWidget* dialog) {
        if (auto* line = dialog->findChild<QLabel*>("notice")) notice = line->text();
        auto* list = dialog->findChild<QListWidget*>("sources");
        shown = list->count();
        // The sole entry is chosen explicitly, as the manager must not fall back on it by itself.
        list->setCurrentRow(0);
    });
    ASSERT_EQ(s.OpenDefault(), TWRC_SUCCESS);
    EXPECT_TRUE(notice.contains("„Noname frontend-tester (2)“ wurde nicht gefunden")) << notice.toStdString();
    EXPECT_EQ(shown, 1);
    EXPECT_STREQ(s.Opened().ProductName, kFirst);
    // Read from the file: the name of the missing scanner has been replaced by that of the one
    // chosen.
    EXPECT_EQ(StoredDefault(), kFirst) << "the choice is the new default";
    ASSERT_EQ(s.Close(), TWRC_SUCCESS);

    // Present again: opened without a question.
    ASSERT_EQ(s.OpenDefault(), TWRC_SUCCESS);
    // No click is arranged for this call, so a selection that appeared again would keep it from
    // returning.
    EXPECT_STREQ(s.Opened().ProductName, kFirst);
    ASSERT_EQ(s.Close(), TWRC_SUCCESS);

    // Cancelled: nothing is opened.
    StoreDefault("Noname frontend-tester (2)");
    twaintest::ClickWhenShown("twainSelectSourceDialog", "cancelButton");
    EXPECT_EQ(s.OpenDefault(), TWRC_FAILURE);
    // Nothing is open after the cancel, so the manager is asked and reports that there is no
    // source.
    EXPECT_EQ(s.Condition(), TWCC_NODS);
    // TearDown does not touch the manager's settings, so the missing scanner's name is removed
    // here before other tests run.
    twaintest::ClearManagerSettings();
}

TEST_F(SaneSourceTest, SearchingAnewForgetsTheNetworkList) {
    twaintest::ClearManagerSettings();
    // A network scanner remembered from an hour's list that is not over yet.
    {
        QSettings cache(QString::fromStdString(twain::sane_source::NetworkCachePath()), QSettings::IniFormat);
        cache.clear();
        // Stamped with the present time, so the list counts as fresh and is used without searching
        // the network.
        cache.setValue("Network/Asked", QDateTime::currentSecsSinceEpoch());
        cache.beginWriteArray("Devices", 1);
        cache.setArrayIndex(0);
        cache.setValue("Name", "airscan:e0:Gone");
        cache.setValue("Vendor", "Fern");
        cache.setValue("Model", "Netzscanner");
        cache.endArray();
        // Written out before the session starts, since the source reads the list from the file.
        cache.sync();
    }
    UseTestConf({"number_of_devices 1"});
    Session s(Route::Manager);
    std::vector<QString> before, after;
    auto names = [](QWidget* dialog) {
        std::vector<QString> listed;
        auto* list = dialog->findChild<QListWidget*>("sources");
        for (int i = 0; i < list->count(); ++i) listed.push_back(list->item(i)->text());
        return listed;
    };
    twaintest::ClickWhenShown("twainSelectSourceDialog", "cancelButton", [&](QWidget* dialog) {
        // Taken before anything changes, with the remembered scanner still in the list.
        before = names(dialog);
        UseTestConf({"number_of_devices 2"});  // plugged in meanwhile
        ASSERT_TRUE(Click("twainSelectSourceDialog", "rescanButton"));
        // Read straight after the click without pumping, so the new search has to be finished when
        // the button's handler returns.
        after = names(dialog);
    });
    TW_IDENTITY chosen{};
    // The dialog is left through its cancel button, so this ends as a cancel although the list was
    // renewed in between.
    EXPECT_EQ(s.ToManager(DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_CANCEL);
    // The remembered scanner appears under its vendor and model beside the local device. After the
    // search it is gone, since nothing answers for it, and the device plugged in meanwhile has
    // joined.
    EXPECT_EQ(before, (std::vector<QString>{kFirst, "Fern Netzscanner"}));
    EXPECT_EQ(after, (std::vector<QString>{kFirst, "Noname frontend-tester (2)"})) << "asked again, the network too";
}

}  // namespace
