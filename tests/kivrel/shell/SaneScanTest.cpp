// Scanning from a real SANE device, the SANE test backend, through the
// program's own road: the Source Manager with a sources folder holding the
// SANE source and the virtual scanner, "Bild holen" with its fixed request,
// the source's dialog driven as the user drives it, and one document window
// per page. The backend itself (scanimage) is the oracle for the pixels.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "ShellTestSupport.h"
#include "TwainHarness.h"
#include "kivrel/twain/Twain.h"
#include "tests/support/SaneTestBackend.h"

namespace {

using namespace kivrel::cmd;
using sanetest::Picture;

[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

const char* const kScanner = "Noname frontend-tester";  // the backend's first device, test:0
const std::string kReadError = "Ein Lesefehler trat auf.";
const std::string kPixelType = "Dieser Bild-Typ ist nicht geeignet.";
// A batch of the backend's feeder is over in a second or two; a loaded
// machine under the sanitizers gets far more.
constexpr int kBatchMs = 180000;

// The backend's 1-bit picture at `dpi`, as scanimage makes it.
Picture LineArt(int dpi) {
    return sanetest::Scanimage({"-d", "test:0", "--mode", "Gray", "--depth", "1", "--resolution", std::to_string(dpi)});
}

// What reached the main frame, seen before its handlers take it: every page
// as the backend's picture, and where the end of the acquisition came.
class Messages : public QObject {
public:
    struct Received {
        UINT message;
        Picture picture;         // of a page
        sanetest::Header header;  // of a page
        size_t windowsBefore;
    };
    std::vector<Received> received;

    size_t Pages() const {
        return static_cast<size_t>(std::count_if(received.begin(), received.end(),
                                                 [](const Received& r) { return r.message == kivrel::WM_TWAIN_IMAGE; }));
    }

    kivrel::CMainFrame* frame = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != frame || e->type() != WindowMessageEvent::EventType()) return false;
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->posted || (m->message != kivrel::WM_TWAIN_IMAGE && m->message != kivrel::WM_TWAIN_DONE)) return false;
        Received r{m->message, {}, {}, frame->MDIChildren().size()};
        if (m->message == kivrel::WM_TWAIN_IMAGE && m->wParam) {
            auto block = reinterpret_cast<HGLOBAL>(m->wParam);
            r.picture = sanetest::FromPackedBitmap(block);
            r.header = sanetest::ReadHeader(block);
        }
        received.push_back(std::move(r));
        return false;  // the frame handles it as ever
    }
};

class SaneScanTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        sanetest::UseTestConf();
        sanetest::ForgetSourceSettings();
        twaintest::ClearManagerSettings();
        const std::string folder = twaintest::NewFolder("sources");
        twaintest::LinkInto(folder, VIRTUAL_SOURCE_PATH);
        twaintest::LinkInto(folder, SANE_SOURCE_PATH);
        twaintest::SetEnv("KIVREL_TWAIN_SOURCES", folder.c_str());
        blocks_ = GlobalLiveBlocks();
    }
    void TearDown() override {
        ShellTest::TearDown();
        sanetest::StopInjecting();
        EXPECT_EQ(GlobalLiveBlocks(), blocks_) << "every page and container is freed";
        EXPECT_EQ(twaintest::FindWindow("saneSourceDialog"), nullptr);
        twaintest::SetEnv("KIVREL_TWAIN_SOURCES", nullptr);
    }

    // Starts the program with the SANE device as the Source Manager's default.
    kivrel::CMainFrame* StartWithScanner() {
        QSettings settings(QString::fromStdString(twaintest::ManagerSettingsPath()), QSettings::IniFormat);
        settings.setValue("Default/Library",
                          QString::fromStdString(std::filesystem::path(SANE_SOURCE_PATH).filename().string()));
        settings.setValue("Default/ProductName", kScanner);
        settings.sync();
        return Started();
    }
    kivrel::CMainFrame* Started() {
        kivrel::CMainFrame* frame = Start();
        if (frame) {
            messages.frame = frame;
            frame->installEventFilter(&messages);
        }
        return frame;
    }

    // "Bild holen" from the menu; the source's dialog once it is up.
    QWidget* OpenScanner() {
        QAction* scan = MenuItem(ID_SCAN);
        EXPECT_TRUE(scan && scan->isEnabled());
        if (!scan) return nullptr;
        scan->trigger();
        QWidget* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (dialog = twaintest::FindWindow("saneSourceDialog")) != nullptr; }, 20000));
        return dialog;
    }
    static void Choose(QWidget* dialog, const char* combo, const char* text) {
        auto* box = dialog->findChild<QComboBox*>(combo);
        ASSERT_NE(box, nullptr) << combo;
        const int at = box->findText(QString::fromUtf8(text));
        ASSERT_GE(at, 0) << text;
        box->setCurrentIndex(at);
    }
    static void Press(QWidget* dialog, const char* button) {
        auto* b = dialog->findChild<QAbstractButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        ASSERT_TRUE(b->isEnabled()) << button;
        b->click();
    }
    static QString Status(QWidget* dialog) { return dialog->findChild<QLabel*>("status")->text(); }

    bool WaitForTheEnd() {
        const bool ended = QTest::qWaitFor([this] { return Frame()->m_bBusy == 0; }, kBatchMs);
        Idle();
        return ended;
    }
    // What the user sees of the two acquisition commands.
    bool ScanAvailable() {
        Idle();
        QAction* scan = MenuItem(ID_SCAN);
        return scan && scan->isEnabled() && MenuItem(ID_SELECT_SOURCE)->isEnabled() && Button(ID_SCAN)->isEnabled();
    }

    // The document of every window, first to last.
    std::vector<kivrel::CKestraDoc*> Documents() {
        std::vector<kivrel::CKestraDoc*> documents;
        for (mfc::CMDIChildWnd* child : Frame()->MDIChildren())
            documents.push_back(dynamic_cast<kivrel::CKestraDoc*>(child->GetActiveDocument()));
        return documents;
    }

    // The document's image holds the picture at its top left, padded with
    // white to multiples of 32 pixels, palette entry 0 white.
    static void ExpectThePicture(const kivrel::CDibImage& image, const Picture& picture) {
        const BITMAPINFO* info = image.GetInfo();
        ASSERT_NE(info, nullptr);
        const int32_t width = (picture.width + 31) / 32 * 32, height = (picture.height + 31) / 32 * 32;
        ASSERT_EQ(image.Width(), width);
        ASSERT_EQ(image.Height(), height);
        EXPECT_EQ(info->bmiHeader.biBitCount, 1);
        EXPECT_EQ(info->bmiHeader.biSizeImage, static_cast<uint32_t>(width * height / 8));
        const RGBQUAD white = info->bmiColors[0], black = info->bmiColors[1];
        EXPECT_EQ((std::array<int, 3>{white.rgbRed, white.rgbGreen, white.rgbBlue}), (std::array<int, 3>{255, 255, 255}));
        EXPECT_EQ((std::array<int, 3>{black.rgbRed, black.rgbGreen, black.rgbBlue}), (std::array<int, 3>{0, 0, 0}));
        const testpages::Bitmap pixels = Pixels(image);
        size_t wrong = 0, inkInPadding = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool black = pixels.Pixel(x, y);
                if (x < picture.width && y < picture.height)
                    wrong += black != (picture.samples[static_cast<size_t>(y * picture.width + x)] != 0);
                else
                    inkInPadding += black;
            }
        EXPECT_EQ(wrong, 0u) << "the backend's pixels";
        EXPECT_EQ(inkInPadding, 0u) << "white padding";
    }

    Messages messages;

private:
    size_t blocks_ = 0;
};

// The user chooses the scanner with "Datenquelle wählen" and scans a page
// from its flatbed: the backend's own 1-bit pixels become Tavek1.
TEST_F(SaneScanTest, AChosenScannersLineArtPageBecomesTavek1) {
    kivrel::CMainFrame* frame = Started();
    ASSERT_NE(frame, nullptr);
    std::vector<std::string> offered;
    twaintest::ClickWhenShown("twainSelectSourceDialog", "selectButton", [&](QWidget* dialog) {
        auto* list = dialog->findChild<QListWidget*>("sources");
        for (int row = 0; row < list->count(); ++row) offered.push_back(list->item(row)->text().toStdString());
        const auto found = list->findItems(kScanner, Qt::MatchExactly);
        if (!found.isEmpty()) list->setCurrentItem(found.front());
    });
    MenuItem(ID_SELECT_SOURCE)->trigger();
    Idle();
    EXPECT_EQ(offered, (std::vector<std::string>{kScanner, "Noname frontend-tester (2)", "Virtueller Scanner"}));
    ASSERT_TRUE(ScanAvailable());

    QWidget* dialog = OpenScanner();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), kScanner) << "the chosen scanner";
    EXPECT_EQ(dialog->findChild<QComboBox*>("pixelType")->currentText(), "Schwarzweiß") << "as the program asked";
    EXPECT_EQ(dialog->findChild<QComboBox*>("paperSource")->currentText(), "Flachbett");
    const QString dpi = dialog->findChild<QComboBox*>("resolution")->currentText();
    ASSERT_TRUE(dpi.endsWith(" dpi"));
    EXPECT_FALSE(ScanAvailable()) << "busy while the source's dialog is up";
    Press(dialog, "scanButton");
    ASSERT_TRUE(WaitForTheEnd());

    const Picture expected = LineArt(dpi.chopped(4).toInt());
    ASSERT_GT(expected.width, 0) << "scanimage scans";
    ASSERT_NE(expected.width % 32, 0) << "so that the rows need padding";
    ASSERT_NE(expected.height % 32, 0);
    ASSERT_EQ(messages.received.size(), 2u);
    const Messages::Received& page = messages.received[0];
    EXPECT_EQ(page.message, kivrel::WM_TWAIN_IMAGE);
    EXPECT_EQ(page.header.bits, 1);
    EXPECT_EQ(page.header.palette0, 0xffffffu) << "entry 0 white";
    EXPECT_EQ(page.header.pelsX, std::lround(dpi.chopped(4).toInt() / 0.0254));
    EXPECT_EQ(sanetest::Differences(page.picture, expected), 0u) << "exactly the backend's pixels";
    EXPECT_EQ(messages.received[1].message, kivrel::WM_TWAIN_DONE);

    EXPECT_EQ(WindowTitles(), std::vector<std::string>{"Tavek1"});
    kivrel::CKestraDoc* document = ActiveDoc();
    ASSERT_NE(document, nullptr);
    ASSERT_NE(document->m_pImage, nullptr);
    ExpectThePicture(*document->m_pImage, expected);
    EXPECT_EQ(document->m_pImage->GetInfo()->bmiHeader.biXPelsPerMeter, page.header.pelsX);
    EXPECT_TRUE(document->IsModified());

    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(twaintest::FindWindow("saneSourceDialog"), nullptr) << "the page was the whole batch";
    EXPECT_EQ(kivrel::TwainIsManagerOpen(), 0);
    ASSERT_TRUE(ScanAvailable());

    // Ctrl+B scans from the same scanner again, its source loaded afresh.
    Key(Qt::Key_B);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = twaintest::FindWindow("saneSourceDialog")) != nullptr; }, 20000));
    EXPECT_EQ(dialog->windowTitle(), kScanner);
    Press(dialog, "scanButton");
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"Tavek1", "Tavek2"}));
    ASSERT_TRUE(ActiveDoc() && ActiveDoc()->m_pImage);
    ExpectThePicture(*ActiveDoc()->m_pImage, expected);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_TRUE(ScanAvailable());
}

// The feeder's ten pages: ten windows, in the order the pages came, and the
// end of the acquisition after the last.
TEST_F(SaneScanTest, AFeederBatchGivesOneWindowPerPageInOrderThenTheEnd) {
    ASSERT_NE(StartWithScanner(), nullptr);
    QWidget* dialog = OpenScanner();
    ASSERT_NE(dialog, nullptr);
    Choose(dialog, "paperSource", "Vorlageneinzug");
    Choose(dialog, "resolution", "75 dpi");
    Press(dialog, "scanButton");
    ASSERT_TRUE(WaitForTheEnd());

    const Picture expected = LineArt(75);
    ASSERT_EQ(messages.received.size(), 11u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(messages.received[i].message, kivrel::WM_TWAIN_IMAGE) << i;
        EXPECT_EQ(messages.received[i].windowsBefore, i) << "each page its own window, made before the next page";
        EXPECT_EQ(sanetest::Differences(messages.received[i].picture, expected), 0u) << "page " << i + 1;
    }
    EXPECT_EQ(messages.received[10].message, kivrel::WM_TWAIN_DONE);
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"Tavek1", "Tavek2", "Tavek3", "Tavek4", "Tavek5", "Tavek6",
                                                        "Tavek7", "Tavek8", "Tavek9", "Tavek10"}));
    EXPECT_EQ(ActiveTitle(), "Tavek10");
    for (kivrel::CKestraDoc* document : Documents()) {
        ASSERT_TRUE(document && document->m_pImage);
        ExpectThePicture(*document->m_pImage, expected);
    }
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_TRUE(ScanAvailable());
}

struct Fault {
    const char* name;
    const char* status;
    int page;                        // the page that fails
    std::vector<std::string> texts;  // what the program says
    const char* dialogSays;
};

class FaultTest : public SaneScanTest, public ::testing::WithParamInterface<Fault> {};

// The backend fails a page of a feeder batch: the pages before it are
// windows, the source's dialog says what happened and stays for the user, and
// closing it ends the acquisition, so that scanning is possible again.
TEST_P(FaultTest, KeepsThePagesBeforeItAndEndsWhenTheSourceIsClosed) {
    const Fault& f = GetParam();
    ASSERT_NE(StartWithScanner(), nullptr);
    QWidget* dialog = OpenScanner();
    ASSERT_NE(dialog, nullptr);
    Choose(dialog, "paperSource", "Vorlageneinzug");
    Choose(dialog, "resolution", "75 dpi");
    sanetest::InjectReadStatus(f.page, f.status);
    Press(dialog, "scanButton");
    const QString said = QString::fromUtf8(f.dialogSays);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status(dialog) == said; }, kBatchMs)) << Status(dialog).toStdString();
    Idle();

    std::vector<std::string> before;
    for (int n = 1; n < f.page; ++n) before.push_back("Tavek" + std::to_string(n));
    EXPECT_EQ(WindowTitles(), before);
    const Picture expected = LineArt(75);
    for (kivrel::CKestraDoc* document : Documents()) {
        ASSERT_TRUE(document && document->m_pImage);
        ExpectThePicture(*document->m_pImage, expected);
    }
    EXPECT_EQ(prompter.Texts(), f.texts);
    EXPECT_EQ(Frame()->m_bBusy, 1) << "the source is still in charge";
    EXPECT_FALSE(ScanAvailable());

    Press(dialog, "closeButton");
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(twaintest::FindWindow("saneSourceDialog"), nullptr);
    EXPECT_EQ(messages.Pages(), before.size());
    EXPECT_EQ(messages.received.back().message, kivrel::WM_TWAIN_DONE);
    EXPECT_EQ(WindowTitles(), before);
    EXPECT_EQ(prompter.Texts(), f.texts) << "closing says nothing more";
    EXPECT_TRUE(ScanAvailable());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FaultTest,
    ::testing::Values(Fault{"JammedAtTheFourthPage", "SANE_STATUS_JAMMED", 4, {kReadError},
                            "Papierstau im Vorlageneinzug. Seite 4 fehlt. 3 Seiten wurden übertragen."},
                      Fault{"CancelledAtTheFourthPage", "SANE_STATUS_CANCELLED", 4, {},
                            "Der Scanvorgang wurde abgebrochen. 3 Seiten wurden übertragen."},
                      // Nothing is ready: the program hears of nothing.
                      Fault{"JammedAtTheFirstPage", "SANE_STATUS_JAMMED", 1, {}, "Papierstau im Vorlageneinzug."}),
    [](const auto& info) { return std::string(info.param.name); });

// The program takes black and white only, and says so in its negotiation:
// the source's dialog offers no other mode, so no page of the user's
// choosing can be refused.
TEST_F(SaneScanTest, TheDialogOffersOnlyTheModeTheProgramTakes) {
    ASSERT_NE(StartWithScanner(), nullptr);
    QWidget* dialog = OpenScanner();
    ASSERT_NE(dialog, nullptr);
    auto* mode = dialog->findChild<QComboBox*>("pixelType");
    ASSERT_EQ(mode->count(), 1);
    EXPECT_EQ(mode->itemText(0), "Schwarzweiß");
    Choose(dialog, "resolution", "75 dpi");
    Press(dialog, "scanButton");
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(WindowTitles(), std::vector<std::string>{"Tavek1"});
    ASSERT_TRUE(ActiveDoc() && ActiveDoc()->m_pImage);
    ExpectThePicture(*ActiveDoc()->m_pImage, LineArt(75));
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_TRUE(ScanAvailable());
}

// How the source reads a page: on a worker, or on the program's thread when
// the device offers non-blocking reads with a descriptor to wait on.
struct ReadPath {
    const char* name;
    std::vector<std::string> conf;
};

class SlowPageTest : public SaneScanTest, public ::testing::WithParamInterface<ReadPath> {
protected:
    void UseSlowPages(std::vector<std::string> conf) {
        conf.insert(conf.end(), GetParam().conf.begin(), GetParam().conf.end());
        conf.insert(conf.end(), {"read-delay true", "read-delay-duration 200000"});
        sanetest::UseTestConf(conf);
    }
};

// The user closes the source's dialog while the program waits for the next
// page of a slow feeder: the pages already there stay, and the acquisition
// ends without a word.
TEST_P(SlowPageTest, ClosingTheSourceDuringABatchKeepsThePagesAndEnds) {
    UseSlowPages({});
    ASSERT_NE(StartWithScanner(), nullptr);
    QWidget* dialog = OpenScanner();
    ASSERT_NE(dialog, nullptr);
    Choose(dialog, "paperSource", "Vorlageneinzug");
    Choose(dialog, "resolution", "75 dpi");
    // Its close button, as soon as a page has become a window.
    QPointer<QWidget> source = dialog;
    QTimer during;
    bool closed = false;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (closed || !source || Frame()->MDIChildren().empty()) return;
        closed = true;
        source->findChild<QAbstractButton*>("closeButton")->click();
    });
    during.start(10);
    Press(dialog, "scanButton");
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_TRUE(closed);
    EXPECT_EQ(twaintest::FindWindow("saneSourceDialog"), nullptr);
    const size_t pages = WindowTitles().size();
    EXPECT_GE(pages, 1u);
    EXPECT_LT(pages, 10u) << "the batch stopped";
    EXPECT_EQ(messages.Pages(), pages);
    EXPECT_EQ(messages.received.back().message, kivrel::WM_TWAIN_DONE);
    const Picture expected = LineArt(75);
    for (kivrel::CKestraDoc* document : Documents()) {
        ASSERT_TRUE(document && document->m_pImage);
        ExpectThePicture(*document->m_pImage, expected);
    }
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_TRUE(ScanAvailable());
    // The end of the acquisition unloaded the source's library; whatever the
    // source left to run after its cancel (the reader's grace of two seconds)
    // must not reach into it.
    sanetest::Pump(3000);
    EXPECT_TRUE(ScanAvailable());
}

// "Beenden" while the scanner reads a page: the program ends, the page is
// dropped, and the connection is closed on the way out.
TEST_P(SlowPageTest, EndingTheProgramWhileAPageIsReadClosesTheSource) {
    UseSlowPages({"test-picture \"Color pattern\""});
    ASSERT_NE(StartWithScanner(), nullptr);
    QWidget* dialog = OpenScanner();
    ASSERT_NE(dialog, nullptr);
    Press(dialog, "scanButton");
    auto* progress = dialog->findChild<QProgressBar*>("progress");
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->value() > 0 && progress->value() < 100; }, kBatchMs))
        << "the page is under way";
    Frame()->ExecuteCommand(ID_APP_EXIT);
    EXPECT_EQ(Frame(), nullptr) << "the main window is gone";
    Idle();
    EXPECT_EQ(twaintest::FindWindow("saneSourceDialog"), nullptr);
    EXPECT_EQ(kivrel::TwainIsManagerOpen(), 0);
    EXPECT_EQ(kivrel::TwainIsSourceOpen(), 0);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_TRUE(messages.received.empty());
    sanetest::Pump(3000);  // as above
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, SlowPageTest,
                         ::testing::Values(ReadPath{"worker", {}},
                                           ReadPath{"select", {"non-blocking true", "select-fd true"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
