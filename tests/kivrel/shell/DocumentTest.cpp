// The image document on the real windows: opening by extension, saving
// through the save dialog, and the question before a modified document closes.
#include <tiffio.h>

#include <QFileInfo>
#include <QImage>

#include "ShellTestSupport.h"
#include "tests/support/FileSizeLimit.h"

namespace {

using namespace kivrel::cmd;
using shelltest::ShellTest;

// Drives the application's main window through menu commands and keys, with the answers to message
// boxes and file dialogs scripted beforehand in `prompter`, and compares what the document holds
// with what lands on disk. A test calls Start(), opens or scans a page, queues its answers and
// then triggers the command that asks for them. Saved files are read back by libtiff or QImage
// rather than by the application, so a fault shared by its reader and writer cannot hide. Messages
// and file requests pile up in `prompter`, so a step that counts messages either clears them first
// or relies on none having come before.
[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

// Shown when the extension is neither bitmap nor TIFF. The TIFF text below is for a file that has
// the right extension but content the TIFF reader refuses.
constexpr char kNotAnImageFormat[] = "Dieses Bild-Dateiformat ist nicht geeignet.";
constexpr char kNotATiffFormat[] = "Dieses TIFF-Dateiformat ist nicht geeignet.";
constexpr char kOnlyBmpOrTiff[] = "Nur Bitmap- (.bmp) oder TIFF-Format (.tif) kann gespeichert werden.";
constexpr char kG3Question[] = "Bild mit Verwendung der G3-Kompression speichern?";

// A picture with something on it: a black block at the top left and a
// diagonal, so that every turn and mirror shows.
testpages::Bitmap Marked(int width, int height) {
    // For 100 by 50 the block covers x 0 to 32 and y 0 to 11, and the diagonal runs from (0,0) to
    // (49,49), where the shorter side ends it.
    testpages::Bitmap page = testpages::White(width, height);
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 3; ++x) page.Set(x, y, true);
    for (int i = 0; i < std::min(width, height); ++i) page.Set(i, i, true);
    return page;
}

// A TIFF file read back by libtiff: its compression and its pixels (1 = black).
struct TiffFile {
    // Stays 0 when the file cannot be opened. That equals neither COMPRESSION_NONE (1) nor
    // COMPRESSION_CCITTFAX3 (3), so the caller's comparison fails as well.
    int compression = 0;
    testpages::Bitmap pixels;
};
// Uses EXPECT and an early return because the ASSERT macros need a function that returns void.
TiffFile ReadWithLibtiff(const std::string& path) {
    TiffFile result;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    if (!tif) return result;
    // TIFFGetField writes through these pointers, so the widths must match the tags: 32 bits for
    // the dimensions, 16 bits for compression and photometric.
    uint32_t w = 0, h = 0;
    uint16_t compression = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // With MINISWHITE a 1 bit is black, as in the test bitmap, so the rows below can be copied
    // without inverting them.
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    result.compression = compression;
    result.pixels = testpages::White(static_cast<int>(w), static_cast<int>(h));
    std::vector<uint8_t> line(TIFFScanlineSize(tif));
    for (uint32_t y = 0; y < h; ++y) {
        EXPECT_EQ(TIFFReadScanline(tif, line.data(), y), 1);
        // The two row lengths may differ through padding: 100 pixels are 13 bytes in the file,
        // while the bitmap goes by its own stride. Copying the smaller number of bytes overruns
        // neither buffer.
        std::memcpy(result.pixels.Row(static_cast<int>(y)), line.data(), std::min(line.size(), result.pixels.stride));
    }
    TIFFClose(tif);
    return result;
}

// A BMP file read back by QImage (1 = black).
testpages::Bitmap ReadWithQImage(const std::string& path) {
    const QImage image(QString::fromStdString(path));
    EXPECT_FALSE(image.isNull()) << path;
    testpages::Bitmap b = testpages::White(image.width(), image.height());
    // A failed load gives a null image of width and height 0, so this loop does nothing. Otherwise
    // grey 0 to 127 counts as black and 128 to 255 as white.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) b.Set(x, y, qGray(image.pixel(x, y)) < 128);
    return b;
}

std::string FileTitle(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName().toStdString(); }

class DocumentTest : public ShellTest {
protected:
    // Runs before the test body calls Start(), so the zoom setting is already stored when the
    // application starts.
    void SetUp() override {
        ShellTest::SetUp();
        mfc::WriteProfileInt("Settings", "ZoomFit", 0);  // shown at 100 %
    }
    // Saves the active document through Ctrl+F, answering the dialog with
    // `name` in the test folder and the filter `filterIndex`.
    void SaveAs(const std::string& name, int filterIndex) {
        // The answer has to be queued before the key, because the dialog is asked for while the
        // key is handled. Filter 1 is TIFF and 2 is bitmap. The filter supplies the extension when
        // the name has none, so "bild" with 2 becomes bild.bmp, but an extension in the name wins:
        // "bild2.BMP" with 1 is still a bitmap.
        prompter.AnswerFile({true, {(dir + "/" + QString::fromStdString(name)).toStdString()}, filterIndex});
        Key(Qt::Key_F);
    }
    std::string InDir(const std::string& name) { return (dir + "/" + QString::fromStdString(name)).toStdString(); }
};

TEST_F(DocumentTest, TheLastDotOfThePathChoosesTheReader) {
    ASSERT_NE(Start(), nullptr);
    const testpages::Bitmap page = Marked(100, 50);
    // The dot in the folder name matters: in "ordner.d/scan" it is the last dot of the path, so
    // what follows is no known extension and the file is refused, while "ordner.d/scan.bmp" opens.
    QDir().mkpath(dir + "/ordner.d");
    struct Case {
        std::string name;      // as opened
        std::string written;   // the file's real content: "bmp", "tif" or "jpg"
        bool tiffStream;       // the TIFF reader took it
        std::string message;   // empty: opens
    };
    // Upper and lower case are treated alike, and longer endings such as .tiff and .bmpx open too.
    // In "scan.tif.bmp" the earlier .tif has no say.
    const std::vector<Case> cases = {
        {"scan.TIF", "tif", true, ""},
        {"scan.tiff", "tif", true, ""},
        {"scan.Tif", "tif", true, ""},
        {"scan.bmp", "bmp", false, ""},
        {"SCAN.BMP", "bmp", false, ""},
        {"scan.bmpx", "bmp", false, ""},
        {"ordner.d/scan.bmp", "bmp", false, ""},
        {"scan.tif.bmp", "bmp", false, ""},
        // The extension alone decides; the reader then checks its format.
        {"falsch.tif", "bmp", false, kNotATiffFormat},
        {"falsch.bmp", "tif", false, "Dieses Bitmap-Dateiformat ist nicht geeignet."},
        {"foto.jpg", "jpg", false, kNotAnImageFormat},
        {"ordner.d/scan", "bmp", false, kNotAnImageFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = InDir(c.name);
        if (c.written == "jpg") {
            ImageFile(c.name);
        } else {
            // The picture is made under a name that fits its content and then renamed, so that
            // content and extension can disagree, as in falsch.tif, which holds a bitmap.
            const std::string made = PictureFile(c.written == "tif" ? "made.tif" : "made.bmp", page);
            // QFile::rename does not replace an existing file, so one of that name must go first.
            // The result is ignored because usually there is none.
            QFile::remove(QString::fromStdString(path));
            ASSERT_TRUE(QFile::rename(QString::fromStdString(made), QString::fromStdString(path)));
        }
        // Windows of earlier cases stay open, so the count is compared with this value and not
        // with a fixed number.
        const size_t before = Frame()->MDIChildren().size();
        prompter.messages.clear();
        OpenByDialog({path});
        if (!c.message.empty()) {
            EXPECT_EQ(prompter.Texts(), std::vector<std::string>{c.message});
            EXPECT_EQ(Frame()->MDIChildren().size(), before);
            continue;
        }
        EXPECT_TRUE(prompter.messages.empty());
        ASSERT_EQ(Frame()->MDIChildren().size(), before + 1);
        kivrel::CKestraDoc* doc = ActiveDoc();
        ASSERT_NE(doc, nullptr);
        ASSERT_NE(doc->m_pImage, nullptr);
        EXPECT_EQ(doc->m_pTiffStream != nullptr, c.tiffStream);
        // A bitmap has 0 TIFF pages, not 1; the page count is tied to the TIFF stream.
        EXPECT_EQ(doc->m_nTiffPages, c.tiffStream ? 1 : 0);
        EXPECT_EQ(doc->GetTitle(), FileTitle(path));
        EXPECT_FALSE(doc->IsModified());
        const testpages::Bitmap shown = Pixels(*doc->m_pImage);
        // The image in memory can be larger than the file: 100 by 50 becomes 128 by 64, while the
        // 96 by 64 page of the next test keeps its size. The loop below therefore compares just
        // the area of the original page.
        EXPECT_EQ(shown.width, 128);
        EXPECT_EQ(shown.height, 64);
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) ASSERT_EQ(shown.Pixel(x, y), page.Pixel(x, y)) << x << "," << y;
    }

    // A path without any "." at all (relative to the current folder).
    const QString cwd = QDir::currentPath();
    // The test folder's own path might contain a dot, so a relative name is needed here. The
    // current folder belongs to the whole process and is put back right after the open.
    QDir::setCurrent(dir);
    PictureFile("scan", page);
    prompter.messages.clear();
    EXPECT_EQ(app->OpenDocumentFile("scan"), nullptr);
    QDir::setCurrent(cwd);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{kNotAnImageFormat});
}

TEST_F(DocumentTest, AMultiPageTiffShowsItsFirstPageAndAnUnsuitableOneLeavesNoWindow) {
    ASSERT_NE(Start(), nullptr);
    // Two pages written by libtiff, each marked as one page of a multi-page file.
    const std::string path = InDir("zwei.tif");
    const testpages::Bitmap first = Marked(96, 64), second = testpages::Black(96, 64);
    // The "l" makes libtiff write little-endian on any machine. The reader refuses the other byte
    // order, as the end of this test shows.
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    ASSERT_NE(tif, nullptr);
    for (const testpages::Bitmap* page : {&first, &second}) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page->width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page->height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // Puts the whole page into a single strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page->height);
        for (int y = 0; y < page->height; ++y)
            ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(page->Row(y)), static_cast<uint32_t>(y)), 1);
        // Ends this page and begins a new directory with no tags set, which is why the loop sets
        // all of them again for the second page.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    // Closing flushes the file, so it must come before the application opens it.
    TIFFClose(tif);

    OpenByDialog({path});
    kivrel::CKestraDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->m_pImage, nullptr);
    EXPECT_EQ(doc->m_nTiffPages, 2);
    // The page count is 2 but the current page is counted from 0. The second page is solid black,
    // so showing it by mistake would fail the pixel comparison.
    EXPECT_EQ(doc->m_nTiffPage, 0);
    EXPECT_EQ(Pixels(*doc->m_pImage), first);

    // Byte order "MM": no pages.
    const std::string motorola = InDir("motorola.tif");
    QFile file(QString::fromStdString(motorola));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given because the data contains zero bytes; without it QByteArray would stop
    // at the first one and keep just "MM".
    file.write(QByteArray("MM\0*\0\0\0\x08\0\0", 10));
    file.close();
    OpenByDialog({motorola});
    // The messages were not cleared since Start(), so this also proves that opening zwei.tif
    // showed none.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{kNotATiffFormat});
    EXPECT_EQ(WindowTitles(), std::vector<std::string>{"zwei.tif"});
}

TEST_F(DocumentTest, SavingAsBitmapWithoutExtensionWritesBildBmpAndTakesItsName) {
    ASSERT_NE(Start(), nullptr);
    ScanPage();
    kivrel::CKestraDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->IsModified());
    SaveAs("bild", 2);
    ASSERT_EQ(prompter.fileRequests.size(), 1u);
    const mfc::FileDialogRequest& request = prompter.fileRequests[0];
    EXPECT_EQ(request.kind, mfc::FileDialogRequest::Kind::Save);
    EXPECT_EQ(request.title, "Speichern");
    EXPECT_EQ(request.filter, "TIFF-Datei (*.tif)|*.tif| Bitmap-Datei (*.bmp)|*.bmp|");
    EXPECT_EQ(request.filterIndex, 2);
    EXPECT_EQ(request.initialName, "Tavek1");
    EXPECT_EQ(request.nameBufferSize, 256u);
    EXPECT_TRUE(request.overwritePrompt);
    // The dialog is given no default extension, so the .bmp in the resulting path comes from the
    // chosen filter.
    EXPECT_TRUE(request.defaultExt.empty());
    EXPECT_TRUE(prompter.messages.empty());

    const std::string path = InDir("bild.bmp");
    EXPECT_EQ(doc->GetPathName(), path);
    EXPECT_EQ(doc->GetTitle(), "bild.bmp");
    EXPECT_EQ(ActiveTitle(), "bild.bmp");
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(ReadWithQImage(path), Pixels(*doc->m_pImage));
    EXPECT_EQ(mfc::GetProfileString("Recent File List", "File1"), path);

    // Saving always asks again, starting from the document's name.
    SaveAs("bild2.BMP", 1);
    // The second save was answered with the TIFF filter, yet the file is a bitmap, and the title
    // keeps the capitals of the extension as typed.
    EXPECT_EQ(prompter.fileRequests.back().initialName, "bild.bmp");
    EXPECT_EQ(doc->GetTitle(), "bild2.BMP");
    EXPECT_EQ(ReadWithQImage(InDir("bild2.BMP")), Pixels(*doc->m_pImage));
}

TEST_F(DocumentTest, SavingAsTiffAsksForG3AndLibtiffReadsBothKinds) {
    ASSERT_NE(Start(), nullptr);
    OpenByDialog({PictureFile("seite.bmp", Marked(200, 150))});
    kivrel::CKestraDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    // Taken from the document and not from Marked(), since the image in memory may be larger than
    // the 200 by 150 page. One copy serves all cases, because saving must not alter the image.
    const testpages::Bitmap pixels = Pixels(*doc->m_pImage);
    struct Case {
        std::string name;
        int filter;
        int answer;
        std::string written;
        int compression;
    };
    // The first two names get .tif from the filter. The last two choose TIFF by their own
    // extension although the bitmap filter is set. Yes and No are tried both ways.
    for (const Case& c : {Case{"bild", 1, mfc::IDNO, "bild.tif", COMPRESSION_NONE},
                          Case{"fax", 1, mfc::IDYES, "fax.tif", COMPRESSION_CCITTFAX3},
                          Case{"lang.TIFF", 2, mfc::IDYES, "lang.TIFF", COMPRESSION_CCITTFAX3},
                          Case{"kurz.tif", 2, mfc::IDNO, "kurz.tif", COMPRESSION_NONE}}) {
        SCOPED_TRACE(c.name);
        prompter.messages.clear();
        prompter.AnswerMessage(c.answer);
        SaveAs(c.name, c.filter);
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, kG3Question);
        EXPECT_EQ(prompter.messages[0].style & mfc::MB_TYPEMASK, mfc::MB_YESNO);
        EXPECT_EQ(prompter.messages[0].style & mfc::MB_ICONMASK, mfc::MB_ICONQUESTION);
        const TiffFile file = ReadWithLibtiff(InDir(c.written));
        EXPECT_EQ(file.compression, c.compression);
        // G3 coding is lossless, so the compressed files must match bit for bit too.
        EXPECT_EQ(file.pixels, pixels);
        EXPECT_EQ(doc->GetPathName(), InDir(c.written));
        EXPECT_EQ(doc->GetTitle(), c.written);
    }
}

TEST_F(DocumentTest, AnotherExtensionIsRefusedAndAnExistingFileIsAskedAbout) {
    ASSERT_NE(Start(), nullptr);
    ScanPage();
    kivrel::CKestraDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    SaveAs("bild.jpg", 2);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{kOnlyBmpOrTiff});
    EXPECT_EQ(prompter.messages[0].style & mfc::MB_TYPEMASK, mfc::MB_OK);
    // The extension is neither replaced nor extended to .bmp: the save is given up, and the
    // document keeps its title, empty path and modified state.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(InDir("bild.jpg"))));
    EXPECT_EQ(doc->GetTitle(), "Tavek1");
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->GetPathName().empty());

    // "bild" would write bild.bmp, which exists: No keeps the dialog open,
    // and the user goes on to another name.
    const std::string existing = ImageFile("bild.bmp", 32, 32);
    const qint64 size = QFileInfo(QString::fromStdString(existing)).size();
    prompter.messages.clear();
    prompter.AnswerMessage(mfc::IDNO);
    // Two names for one dialog: No turns down the first, and the second becomes neu.bmp, which
    // does not exist and so brings no further question.
    prompter.AnswerFile({true, {InDir("bild"), InDir("neu")}, 2, true});
    Key(Qt::Key_F);
    ASSERT_EQ(prompter.messages.size(), 1u);
    // The path and the text follow each other with nothing in between.
    EXPECT_EQ(prompter.messages[0].text, existing + "Die Datei existiert bereits.\nÜberschreiben?");
    EXPECT_EQ(prompter.messages[0].style & mfc::MB_TYPEMASK, mfc::MB_YESNO);
    EXPECT_EQ(prompter.messages[0].style & mfc::MB_ICONMASK, mfc::MB_ICONQUESTION);  // a question, no warning
    EXPECT_EQ(QFileInfo(QString::fromStdString(existing)).size(), size);
    EXPECT_EQ(doc->GetTitle(), "neu.bmp");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(InDir("neu.bmp"))));

    // Yes overwrites it; with the TIFF filter the name to check is bild.tif, which does not exist.
    prompter.messages.clear();
    prompter.AnswerMessage(mfc::IDYES);
    prompter.AnswerFile({true, {InDir("bild")}, 2, true});
    Key(Qt::Key_F);
    EXPECT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(ReadWithQImage(existing), Pixels(*doc->m_pImage));
    prompter.messages.clear();
    prompter.AnswerMessage(mfc::IDNO);  // the G3 question
    prompter.AnswerFile({true, {InDir("bild")}, 1, true});
    Key(Qt::Key_F);
    // bild.bmp exists at this point, so a check that ignored the filter would add the overwrite
    // question here.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{kG3Question});
    EXPECT_EQ(doc->GetTitle(), "bild.tif");
}

TEST_F(DocumentTest, ASaveThatFailsPartWayLeavesTheOldFileAsItWasAndNoOtherFile) {
    ASSERT_NE(Start(), nullptr);
    // Noise codes to more than the limit in every format.
    OpenByDialog({PictureFile("seite.bmp", testpages::Noise(1728, 600, 5))});
    kivrel::CKestraDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    const std::string oldBmp = ImageFile("alt.bmp", 64, 32), oldTif = ImageFile("alt.tif", 64, 32);
    auto bytes = [](const std::string& path) {
        QFile f(QString::fromStdString(path));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };
    const QByteArray bmpBefore = bytes(oldBmp), tifBefore = bytes(oldTif);
    // Hidden files are listed as well, so a temporary file left behind under a dotted name would
    // show up.
    const QStringList filesBefore = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    struct Case {
        const char* name;
        int filter;
        int g3Answer;  // 0: no question
    };
    // alt.tif can be the target twice because the failed first attempt must leave it untouched.
    for (const Case& c : {Case{"alt.bmp", 2, 0}, Case{"alt.tif", 1, mfc::IDNO}, Case{"alt.tif", 1, mfc::IDYES}}) {
        SCOPED_TRACE(std::string(c.name) + (c.g3Answer == mfc::IDYES ? " G3" : ""));
        prompter.messages.clear();
        if (c.g3Answer) prompter.AnswerMessage(c.g3Answer);
        {
            // Uncompressed, the page takes at least 1728 / 8 * 600 = 129600 bytes, so the limit of
            // 16384 strikes in the middle of writing. The block confines the limit to the save
            // itself.
            suite::FileSizeLimit limit(16384);
            ASSERT_TRUE(limit.Ok());
            SaveAs(c.name, c.filter);
        }
        std::vector<std::string> shown{"Die Datei kann nicht geschrieben werden."};
        // The G3 question comes before any writing, so it stands ahead of the error. A bitmap save
        // asks nothing and leaves just the error.
        if (c.g3Answer) shown.insert(shown.begin(), kG3Question);
        EXPECT_EQ(prompter.Texts(), shown);
        EXPECT_EQ(bytes(oldBmp), bmpBefore);
        EXPECT_EQ(bytes(oldTif), tifBefore);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), filesBefore);
        EXPECT_EQ(doc->GetTitle(), "seite.bmp");
    }
}

TEST_F(DocumentTest, AnEmptyDocumentSavesNothing) {
    ASSERT_NE(Start(), nullptr);
    Key(Qt::Key_N);
    ASSERT_NE(ActiveDoc(), nullptr);
    // This answer would produce leer.bmp if the dialog did appear; the checks below show that it
    // is never requested.
    prompter.AnswerFile({true, {InDir("leer")}, 2});
    Key(Qt::Key_F);
    EXPECT_TRUE(prompter.fileRequests.empty());
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
}

TEST_F(DocumentTest, ClosingAModifiedDocumentAsksAndYesThenCancelClosesWithoutSaving) {
    ASSERT_NE(Start(), nullptr);
    ScanPage();
    ScanPage();
    ASSERT_EQ(WindowTitles(), (std::vector<std::string>{"Tavek1", "Tavek2"}));
    // The close command acts on the active window, and after two scans that is the second one.
    // Idle() lets the activation take effect first.
    Frame()->MDIChildren()[0]->MDIActivate();
    Idle();

    // Cancel keeps it.
    prompter.AnswerMessage(mfc::IDCANCEL);
    Command(ID_FILE_CLOSE);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Änderungen in Tavek1 speichern?");
    EXPECT_EQ(prompter.messages[0].style & mfc::MB_TYPEMASK, mfc::MB_YESNOCANCEL);
    EXPECT_EQ(WindowTitles().size(), 2u);

    // Yes opens the save dialog; cancelling it still closes.
    prompter.AnswerMessage(mfc::IDYES);
    prompter.AnswerFileCancel();
    Command(ID_FILE_CLOSE);
    // One request in total: the earlier Cancel opened no save dialog, and the cancelled dialog is
    // counted here.
    EXPECT_EQ(prompter.fileRequests.size(), 1u);
    EXPECT_EQ(WindowTitles(), std::vector<std::string>{"Tavek2"});
    EXPECT_TRUE(QDir(dir).entryList({"*.bmp", "*.tif"}, QDir::Files).isEmpty());

    // Yes and a name: saved, then closed.
    prompter.AnswerMessage(mfc::IDYES);
    prompter.AnswerFile({true, {InDir("gerettet")}, 2});
    Command(ID_FILE_CLOSE);
    EXPECT_TRUE(WindowTitles().empty());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(InDir("gerettet.bmp"))));
}

TEST_F(DocumentTest, AnOpenedDocumentAsksOnlyAfterARotation) {
    ASSERT_NE(Start(), nullptr);
    const std::string path = PictureFile("seite.tif", Marked(64, 96));
    OpenByDialog({path});
    ASSERT_EQ(WindowTitles(), std::vector<std::string>{"seite.tif"});
    Command(ID_FILE_CLOSE);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_TRUE(WindowTitles().empty());

    OpenByDialog({path});
    // Half a turn keeps the width and height, yet it must still mark the document as modified.
    Command(ID_ROTATE_180);
    EXPECT_TRUE(ActiveDoc()->IsModified());
    prompter.AnswerMessage(mfc::IDNO);
    Command(ID_FILE_CLOSE);
    // No message was cleared in this test, so this is the sole question across both closings. It
    // names the file by its title, without the folder.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Änderungen in seite.tif speichern?"});
    EXPECT_TRUE(WindowTitles().empty());
}

}  // namespace
