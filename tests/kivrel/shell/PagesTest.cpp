// "Alle Seiten speichern..." and "Alle Seiten öffnen..." on the real program:
// scanned pages into one PDF or G3 TIFF file through the dialog, every page of
// a TIFF file in a window of its own, and failures that keep the old file.
#include <tiffio.h>

#include "ShellTestSupport.h"
#include "kivrel/image/MultiPage.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PdfPeers.h"

namespace {

using namespace kivrel::cmd;
using shelltest::ShellTest;

// Initialised before main, so the environment is registered before the first test runs; nothing
// reads the pointer, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

constexpr char kG3Question[] = "Bild mit Verwendung der G3-Kompression speichern?";

// The picture of an image without its padding, top row first (1 = black).
testpages::Bitmap PictureOf(const kivrel::CDibImage& image) {
    const kivrel::PictureArea a = image.Picture();
    testpages::Bitmap b = testpages::White(a.width, a.height);
    // R is the stored length of a row, which may exceed the picture's own width.
    const size_t R = image.RowBytes();
    for (int y = 0; y < a.height; ++y) {
        // The rows are stored bottom row first. With a height of 64 and a.y = 0, picture row 0 is
        // stored row 63 and picture row 63 is stored row 0.
        const uint8_t* row = image.GetBits() + (image.Height() - 1 - a.y - y) * R;
        // The leftmost pixel is the highest bit of its byte: with a.x = 0, pixel 10 is bit 5 of
        // byte 1.
        for (int x = 0; x < a.width; ++x) b.Set(x, y, (row[(a.x + x) / 8] >> (7 - (a.x + x) % 8)) & 1);
    }
    return b;
}

// Page `page` of a TIFF file as libtiff reads it, with its tags.
struct PeerPage {
    // TIFFGetField writes through untyped pointers, so these widths must match what libtiff stores
    // for each tag: 16 bits for the compression and for both page numbers, 32 for the subfile
    // type.
    uint16_t compression = 0, pageNumber = 0, pageCount = 0;
    uint32_t subfileType = 0;
    testpages::Bitmap pixels;
};
std::vector<PeerPage> ReadWithLibtiff(const std::string& path) {
    std::vector<PeerPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // A file that does not open gives an empty list, which the caller's check of the page count
    // turns into a failure.
    if (!tif) return pages;
    // TIFFOpen has already loaded the first directory, so the body runs once before
    // TIFFReadDirectory moves on; that call returns 0 after the last page.
    do {
        PeerPage p;
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &p.subfileType);
        TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p.pageNumber, &p.pageCount);
        p.pixels = testpages::White(static_cast<int>(w), static_cast<int>(h));
        // Decodes straight into the bitmap's row, one bit per pixel. The rows go in ascending
        // order because a compressed strip can only be decoded from its start onwards.
        for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(tif, p.pixels.Row(static_cast<int>(y)), y);
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

class PagesTest : public ShellTest {
protected:
    std::string InDir(const std::string& name) { return (dir + "/" + QString::fromStdString(name)).toStdString(); }
    // One entry per window, in the order of MDIChildren() and not of activation, so an index means
    // the same page throughout a test. A window with another kind of document gives a null entry.
    std::vector<kivrel::CKestraDoc*> Documents() {
        std::vector<kivrel::CKestraDoc*> documents;
        for (mfc::CMDIChildWnd* child : Frame()->MDIChildren())
            documents.push_back(dynamic_cast<kivrel::CKestraDoc*>(child->GetActiveDocument()));
        return documents;
    }
    void SaveAllPages(const std::string& name, int filterIndex) {
        // The answer has to be queued before the command, which asks for it while it runs. The
        // filter index counts from 1: 1 is the PDF type, 2 the TIFF type.
        prompter.AnswerFile({true, {InDir(name)}, filterIndex});
        Command(ID_FILE_SAVE_ALL_PAGES);
    }
    // Ends the program through "Beenden"; the questions it asked.
    std::vector<std::string> QuitByMenu() {
        // Messages from earlier in the test are cut off by this count. If one G3 question was
        // shown before, the result starts at index 1 and is empty when quitting asks nothing.
        const size_t before = prompter.messages.size();
        Command(ID_APP_EXIT);
        // The main window is gone from here on, so a test calls this last.
        EXPECT_EQ(app->m_pMainWnd, nullptr);
        const std::vector<std::string> texts = prompter.Texts();
        return std::vector<std::string>(texts.begin() + static_cast<long>(before), texts.end());
    }
};

TEST_F(PagesTest, ThreeScannedPagesSaveAsOnePdfAndAsOneG3TiffAndQuittingAsksNothing) {
    ASSERT_NE(Start(), nullptr);
    EXPECT_FALSE(MenuItem(ID_FILE_SAVE_ALL_PAGES));  // menu 128 has no documents to save
    Command(ID_FILE_NEW);
    ASSERT_NE(MenuItem(ID_FILE_SAVE_ALL_PAGES), nullptr);
    EXPECT_FALSE(MenuItem(ID_FILE_SAVE_ALL_PAGES)->isEnabled());  // an empty window is no page
    // This window has used up the name Tavek1, so the scans below start at Tavek2.
    Command(ID_FILE_CLOSE);
    for (int i = 0; i < 3; ++i) ScanPage();
    ASSERT_EQ(WindowTitles(), (std::vector<std::string>{"Tavek2", "Tavek3", "Tavek4"}));
    // The pages in the order of the window menu, whichever window is active.
    Frame()->MDIChildren()[1]->MDIActivate();
    Idle();
    EXPECT_TRUE(MenuItem(ID_FILE_SAVE_ALL_PAGES)->isEnabled());
    EXPECT_EQ(MenuItem(ID_FILE_SAVE_ALL_PAGES)->text().toStdString(), "&Alle Seiten speichern...");
    EXPECT_EQ(MenuItem(ID_FILE_SAVE_ALL_PAGES)->statusTip().toStdString(),
              "Alle Bildfenster als eine PDF- oder mehrseitige TIFF-Datei speichern");
    // Two views of each page: the PDF is compared with the picture alone, the TIFF file with the
    // whole bitmap including its padding.
    std::vector<testpages::Bitmap> pictures, pixels;
    std::vector<double> dpi;
    for (kivrel::CKestraDoc* doc : Documents()) {
        ASSERT_TRUE(doc && doc->m_pImage && doc->IsModified());
        pictures.push_back(PictureOf(*doc->m_pImage));
        pixels.push_back(ShellTest::Pixels(*doc->m_pImage));
        // Pixels per metre to dots per inch, rounded because the header holds whole numbers: 7874
        // * 0.0254 = 199.9996 gives 200.
        dpi.push_back(std::round(doc->m_pImage->GetInfo()->bmiHeader.biXPelsPerMeter * 0.0254));
    }

    // A name without extension and the first type: a PDF file.
    SaveAllPages("stapel", 1);
    ASSERT_EQ(prompter.fileRequests.size(), 1u);
    const mfc::FileDialogRequest& request = prompter.fileRequests[0];
    EXPECT_EQ(request.kind, mfc::FileDialogRequest::Kind::Save);
    EXPECT_EQ(request.title, "Alle Seiten speichern");
    EXPECT_EQ(request.filter, "PDF-Dokument (*.pdf)|*.pdf| Mehrseitige TIFF-Datei (*.tif)|*.tif|");
    // The first window's title is proposed although the second window is active.
    EXPECT_EQ(request.initialName, "Tavek2");
    EXPECT_TRUE(prompter.messages.empty());
    const std::string pdf = InDir("stapel.pdf");
    EXPECT_EQ(pdfpeers::Run("qpdf --check " + pdfpeers::Quote(pdf)).exitCode, 0);
    const std::vector<pdfpeers::ListedImage> listed = pdfpeers::ListImages(pdf);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(pdfpeers::Info(pdf)["Title"], "Tavek2");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i].encoding, "ccitt");
        // Rendering at the page's own resolution makes one rendered pixel out of each image pixel,
        // so sizes and pixels can be compared exactly. The renderer counts pages from 1.
        const pdfpeers::Gray g = pdfpeers::Render(pdf, i + 1, dpi[i], dpi[i], InDir("render"));
        ASSERT_EQ(g.width, pictures[i].width);
        ASSERT_EQ(g.height, pictures[i].height);
        testpages::Bitmap rendered = testpages::White(g.width, g.height);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) rendered.Set(x, y, g.px[static_cast<size_t>(y) * g.width + x] < 128);
        EXPECT_TRUE(rendered == pictures[i]);
    }
    // Saving all pages clears the modified flags but gives no document a path or a new title.
    for (kivrel::CKestraDoc* doc : Documents()) {
        EXPECT_FALSE(doc->IsModified());
        EXPECT_TRUE(doc->GetPathName().empty());  // none of them is that file
    }
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"Tavek2", "Tavek3", "Tavek4"}));

    // A turned page is modified again; the TIFF type asks the G3 question.
    Command(ID_ROTATE_180);
    EXPECT_TRUE(Documents()[1]->IsModified());
    // Only the active second page was turned, so only its expected pixels are taken again.
    pixels[1] = ShellTest::Pixels(*Documents()[1]->m_pImage);
    prompter.AnswerMessage(mfc::IDYES);
    SaveAllPages("stapel", 2);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{kG3Question});
    const std::vector<PeerPage> read = ReadWithLibtiff(InDir("stapel.tif"));
    ASSERT_EQ(read.size(), 3u);
    for (uint16_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(read[k].compression, COMPRESSION_CCITTFAX3);
        // The subfile type 2 marks one page of a multi-page file; the page numbers count from 0
        // and are stored with the total.
        EXPECT_EQ(read[k].subfileType, 2u);
        EXPECT_EQ(read[k].pageNumber, k);
        EXPECT_EQ(read[k].pageCount, 3);
        EXPECT_TRUE(read[k].pixels == pixels[k]);
    }
    for (kivrel::CKestraDoc* doc : Documents()) EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(QuitByMenu(), std::vector<std::string>{});
}

TEST_F(PagesTest, AFivePageTiffOpensAsFiveWindowsAndThePlainOpenStillShowsTheFirstPage) {
    std::vector<std::unique_ptr<kivrel::CDibImage>> images;
    std::vector<testpages::Bitmap> pages;
    for (int k = 0; k < 5; ++k) {
        // The widths are 96, 128, 160, 192 and 224, so a page in the wrong window already fails by
        // its size. All are multiples of 32, so the rows need no padding.
        pages.push_back(testpages::Noise(96 + 32 * k, 64, 40 + k));
        images.push_back(std::make_unique<kivrel::CDibImage>());
        BITMAPINFO info{};
        // One plane of one bit per pixel at 7874 pixels per metre, which is 200 dpi.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), pages[k].width, pages[k].height, 1, 1, 0, 0, 7874, 7874, 0, 0};
        // Palette entry 0 is white, so a 0 bit is paper, as in the test bitmaps.
        info.bmiColors[0] = {255, 255, 255, 0};
        ASSERT_EQ(images[k]->SetFromRows(&info, pages[k].bits.data(), pages[k].stride), 1);
    }
    const std::string path = InDir("fuenf.tif");
    ASSERT_EQ(kivrel::WriteTiffPages({images[0].get(), images[1].get(), images[2].get(), images[3].get(),
                                      images[4].get()},
                                     path, true),
              1);

    ASSERT_NE(Start(), nullptr);
    ASSERT_NE(MenuItem(ID_FILE_OPEN_ALL_PAGES), nullptr);  // in menu 128 as well
    prompter.AnswerFile({true, {path}, 1});
    Command(ID_FILE_OPEN_ALL_PAGES);
    ASSERT_EQ(prompter.fileRequests.size(), 1u);
    EXPECT_EQ(prompter.fileRequests[0].kind, mfc::FileDialogRequest::Kind::Open);
    EXPECT_EQ(prompter.fileRequests[0].title, "Alle Seiten öffnen");
    EXPECT_EQ(prompter.fileRequests[0].filter, "TIFF-Datei (*.tif;*.tiff)|*.tif;*.tiff| Alle Dateien (*.*)|*.*|");
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"fuenf.tif - Seite 1", "fuenf.tif - Seite 2",
                                                        "fuenf.tif - Seite 3", "fuenf.tif - Seite 4",
                                                        "fuenf.tif - Seite 5"}));
    // The last page ends up active.
    EXPECT_EQ(ActiveTitle(), "fuenf.tif - Seite 5");
    const std::vector<kivrel::CKestraDoc*> documents = Documents();
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        ASSERT_NE(documents[k]->m_pImage, nullptr);
        EXPECT_TRUE(PictureOf(*documents[k]->m_pImage) == pages[k]);
        EXPECT_FALSE(documents[k]->IsModified());
        EXPECT_TRUE(documents[k]->GetPathName().empty());
    }
    ASSERT_NE(ActiveView(), nullptr);
    EXPECT_NE(ActiveView()->m_pDisplay, nullptr);  // shown, not just loaded

    // The plain open command keeps showing page 1 only, titled with the file name.
    OpenByDialog({path});
    // The five page windows stay and the plain open adds a sixth.
    EXPECT_EQ(WindowTitles().size(), 6u);
    EXPECT_EQ(ActiveTitle(), "fuenf.tif");
    EXPECT_TRUE(PictureOf(*ActiveDoc()->m_pImage) == pages[0]);
    // A file of one page other than TIFF opens as the open command opens it.
    prompter.AnswerFile({true, {ImageFile("einzeln.bmp")}, 2});
    Command(ID_FILE_OPEN_ALL_PAGES);
    EXPECT_EQ(ActiveTitle(), "einzeln.bmp");
    // Unlike the windows of single TIFF pages, this document takes the path of its file.
    EXPECT_EQ(ActiveDoc()->GetPathName(), InDir("einzeln.bmp"));
    // A scan afterwards still gets the first untitled number.
    ScanPage();
    EXPECT_EQ(ActiveTitle(), "Tavek1");
    EXPECT_TRUE(prompter.messages.empty());
    // The scan is the only modified document, so quitting asks exactly one question, and No drops
    // the page.
    prompter.AnswerMessage(mfc::IDNO);
    EXPECT_EQ(QuitByMenu(), std::vector<std::string>{"Änderungen in Tavek1 speichern?"});
}

TEST_F(PagesTest, AFailedOrRefusedSaveLeavesTheOldFileAndEveryPageModified) {
    ASSERT_NE(Start(), nullptr);
    ScanPage();
    ScanPage();
    const std::vector<char> old{'a', 'l', 't'};
    for (const char* name : {"stapel.pdf", "stapel.tif"}) {
        // The local QFile closes at the end of each round, which puts the three bytes on disk
        // before the saves begin.
        QFile file(QString::fromStdString(InDir(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old.data(), 3);
    }
    // Hidden files are listed too, so that a temporary file left behind by a failed save would
    // show up.
    const QStringList filesBefore = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    // An answer of 0 means that no G3 question is expected. The second case pairs a .tif name with
    // the PDF type and queues an answer to that question; the third tries the long extension in
    // capitals.
    struct Case {
        const char* name;
        int filter;
        int g3Answer;
    } cases[] = {{"stapel", 1, 0}, {"stapel.tif", 1, mfc::IDNO}, {"stapel.TIFF", 2, mfc::IDYES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.messages.clear();
        if (c.g3Answer) prompter.AnswerMessage(c.g3Answer);
        {
            // The limit lives only in this block, so it is gone before the checks below read the
            // folder and the files.
            suite::FileSizeLimit limit(64);
            ASSERT_TRUE(limit.Ok());
            SaveAllPages(c.name, c.filter);
        }
        // The error is the last message, after a G3 question if there was one.
        EXPECT_EQ(prompter.Texts().back(), "Die Datei kann nicht geschrieben werden.");
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), filesBefore);
        // Both old files are checked in every case, also the one the save was not aimed at.
        for (const char* name : {"stapel.pdf", "stapel.tif"}) {
            QFile file(QString::fromStdString(InDir(name)));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("alt")) << name;
        }
    }
    // Another extension is refused before anything is written.
    prompter.messages.clear();
    SaveAllPages("stapel.jpg", 1);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Nur PDF- (.pdf) oder TIFF-Format (.tif) kann gespeichert werden."});
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), filesBefore);
    // Three failed saves and a refused one have left the flags alone.
    for (kivrel::CKestraDoc* doc : Documents()) EXPECT_TRUE(doc->IsModified());
    // A name without extension whose file exists is asked about; No keeps the dialog open.
    prompter.messages.clear();
    prompter.AnswerMessage(mfc::IDNO);
    // The second name is what the dialog returns after the No. "stapel" becomes stapel.pdf, which
    // exists; "neu" becomes neu.pdf, which does not, so only one question comes.
    prompter.AnswerFile({true, {InDir("stapel"), InDir("neu")}, 1, true});
    Command(ID_FILE_SAVE_ALL_PAGES);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{InDir("stapel.pdf") + "Die Datei existiert bereits.\nÜberschreiben?"});
    EXPECT_TRUE(QFile::exists(QString::fromStdString(InDir("neu.pdf"))));
    // The save that finally succeeds clears the flag of both pages, not just of the first.
    EXPECT_FALSE(Documents()[0]->IsModified());
    EXPECT_FALSE(Documents()[1]->IsModified());
}

}  // namespace
