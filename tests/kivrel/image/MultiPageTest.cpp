// Files of several pages, judged by outside readers: qpdf and poppler for the
// PDF files, libtiff for the multi-page TIFF files, and libtiff's own
// multi-page files for reading every page.
#include "kivrel/image/MultiPage.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "ImageTestUtil.h"
#include "kivrel/image/DibImage.h"
#include "kivrel/image/Tiff.h"
#include "mfc/ScriptedPrompter.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PdfPeers.h"

namespace {

using imagetest::Picture;
using kivrel::CDibImage;
namespace fs = std::filesystem;

// A picture loaded as the readers load one, at its own resolution (pixels per metre).
std::unique_ptr<CDibImage> Loaded(const Picture& p, int32_t xPpm, int32_t yPpm) {
    auto image = std::make_unique<CDibImage>();
    // SetFromRows refuses a stride wider than the padded row, so the same RowBytesFor value is
    // used to pack the rows and to load them.
    const size_t stride = CDibImage::RowBytesFor(p.width);
    BITMAPINFO info = imagetest::InfoFor(p.width, p.height);
    // InfoFor puts 11811 in both directions. Setting them apart lets a test notice swapped or
    // merged resolutions, as with a fax page of 8031 x 7717, about 204 x 196 dpi.
    info.bmiHeader.biXPelsPerMeter = xPpm;
    info.bmiHeader.biYPelsPerMeter = yPpm;
    const std::vector<uint8_t> rows = p.Rows(stride);
    // An ASSERT would not compile here, because googletest's fatal checks return without a value
    // and this function returns a pointer.
    EXPECT_EQ(image->SetFromRows(&info, rows.data(), stride), 1);
    return image;
}

// What the image's picture area holds, as displayed.
Picture PictureOf(const CDibImage& image) {
    const Picture all = imagetest::FromImage(image);
    // The area can start away from the first pixel. A 100 x 50 picture padded to 128 x 64 and
    // turned clockwise lies in a 64 x 128 image at x = 64 - 50 = 14, y = 0, and is 50 wide and 100
    // high.
    const kivrel::PictureArea a = image.Picture();
    Picture p(a.width, a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) p.at(x, y) = all.at(a.x + x, a.y + y);
    return p;
}

// Gives each test an empty directory named after the test, so that tests do not meet each other's
// files and Files() lists just what the running test left behind.
struct MultiPageTest : ::testing::Test {
    mfc::ScriptedPrompter prompter;
    std::string dir;

    void SetUp() override {
        dir = imagetest::TempPath(std::string("multipage_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted run never reaches TearDown, so its files are cleared here too; remove_all
        // accepts a path that does not exist.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        // directory_iterator promises no order, so the names are sorted to compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(PictureAreaTest, ThePictureWithoutItsPaddingFollowsEveryTurn) {
    const Picture picture = imagetest::Marks(100, 50);
    auto image = Loaded(picture, 11811, 11811);
    // Shows that there is padding at all; without it the comparisons below would prove nothing
    // about the area.
    EXPECT_EQ(image->Width(), 128);
    EXPECT_EQ(PictureOf(*image), picture);
    struct Turn {
        int angle;
        Picture (*expected)(const Picture&);
    } turns[] = {{270, imagetest::Clockwise}, {270, imagetest::Clockwise}, {90, imagetest::CounterClockwise},
                 {180, imagetest::HalfTurn}, {90, imagetest::CounterClockwise}};
    // The expected picture is turned along with the image, so every step is checked on top of the
    // earlier ones. The area's corner has to move from (0, 0) to (14, 0), (28, 14), (14, 0), (0,
    // 28) and (28, 14), which covers all four orientations.
    Picture want = picture;
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.angle);
        ASSERT_EQ(image->Rotate(t.angle), 1);
        want = t.expected(want);
        EXPECT_EQ(PictureOf(*image), want);
    }
    // A created image is its own picture.
    CDibImage blank;
    ASSERT_EQ(blank.Create(70, 40), 1);
    const kivrel::PictureArea a = blank.Picture();
    // Create does not pad, so 70 x 40 stays as asked. The extra parentheses keep the macro from
    // splitting its arguments at the commas inside the braces.
    EXPECT_EQ((std::vector<int>{a.x, a.y, a.width, a.height}), (std::vector<int>{0, 0, 70, 40}));
}

TEST_F(MultiPageTest, PdfPagesAreGroup4ImagesAtTheirResolutionWithTheirPixelsExactly) {
    // An A4 text page at 200 dpi, a fax page at 204 x 196 dpi, and a noise page
    // of an odd size turned a quarter, so that its picture no longer starts at
    // the image's first pixel.
    const Picture text = imagetest::FromBitmap(testpages::TextPage(1654, 2339));
    const Picture fax = imagetest::Noise(1728, 300, 7);
    const Picture noise = imagetest::Noise(333, 201, 3);
    std::vector<std::unique_ptr<CDibImage>> images;
    images.push_back(Loaded(text, 7874, 7874));
    images.push_back(Loaded(fax, 8031, 7717));
    images.push_back(Loaded(noise, 11811, 11811));
    // 333 x 201 is padded to 352 x 224, so after the clockwise turn the picture starts at x = 224
    // - 201 = 23. That is inside a byte, and the PDF writer has to shift bits to cut the picture
    // out.
    ASSERT_EQ(images[2]->Rotate(270), 1);
    struct Page {
        Picture picture;
        double xDpi, yDpi;
    } pages[] = {{text, 200, 200}, {fax, 204, 196}, {imagetest::Clockwise(noise), 300, 300}};

    const std::string pdf = Path("stapel.pdf");
    // Parentheses delimit strings in PDF and ü is not ASCII, so this title tests both the escaping
    // and the encoding.
    const kivrel::PdfInfo info = kivrel::PdfDocumentInfo("Prüfung (Seite 1)");
    ASSERT_EQ(kivrel::WritePdfPages({images[0].get(), images[1].get(), images[2].get()}, pdf, info), 1);
    EXPECT_TRUE(prompter.messages.empty());

    // qpdf ends with a non-zero code for warnings as well as for errors, so 0 means it had nothing
    // to report.
    const pdfpeers::Output check = pdfpeers::Run("qpdf --check " + pdfpeers::Quote(pdf));
    EXPECT_EQ(check.exitCode, 0) << check.text;

    const std::vector<pdfpeers::ListedImage> listed = pdfpeers::ListImages(pdf);
    // Fatal, because the loop below indexes three entries.
    ASSERT_EQ(listed.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i].page, i + 1);
        EXPECT_EQ(listed[i].type, "image");
        // The size must be the picture's and not the padded image's: the fax page is listed with
        // 300 rows although its image has 320.
        EXPECT_EQ(listed[i].width, pages[i].picture.width);
        EXPECT_EQ(listed[i].height, pages[i].picture.height);
        EXPECT_EQ(listed[i].color, "gray");
        EXPECT_EQ(listed[i].components, 1);
        EXPECT_EQ(listed[i].bitsPerComponent, 1);
        EXPECT_EQ(listed[i].encoding, "ccitt");
    }

    // Not const, because operator[] adds an empty string for a missing key; a missing entry then
    // fails its own check instead of throwing.
    std::map<std::string, std::string> meta = pdfpeers::Info(pdf, 3);
    EXPECT_EQ(meta["Pages"], "3");
    EXPECT_EQ(meta["Title"], "Prüfung (Seite 1)");
    EXPECT_EQ(meta["Creator"], "Corvane Twain Reader");
    EXPECT_EQ(meta["Producer"], "Corvane Twain Reader Version 1.90");
    EXPECT_FALSE(meta["CreationDate"].empty());
    // The A4 scan is an A4 page (595 x 842 points within a point).
    double w = 0, h = 0;
    ASSERT_EQ(std::sscanf(meta["Page 1 size"].c_str(), "%lf x %lf", &w, &h), 2) << meta["Page 1 size"];
    // 1654 pixels at 200 dpi are 1654 x 72 / 200 = 595.44 points, and 2339 rows are 842.04, so
    // whole pixels alone already miss A4 by a fraction of a point.
    EXPECT_NEAR(w, 595.28, 1.0);
    EXPECT_NEAR(h, 841.89, 1.0);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Page& page = pages[i];
        ASSERT_EQ(std::sscanf(meta["Page " + std::to_string(i + 1) + " size"].c_str(), "%lf x %lf", &w, &h), 2);
        // The tolerance is tight enough to require whole dpi values. 1728 pixels are 609.88 points
        // at 204 dpi, but would be 609.92 at the 203.987 dpi that 8031 pixels per metre work out
        // to.
        EXPECT_NEAR(w, page.picture.width * 72.0 / page.xDpi, 0.01);
        EXPECT_NEAR(h, page.picture.height * 72.0 / page.yDpi, 0.01);
        // Rendered at the image's resolution, every pixel is the picture's, black or white.
        const pdfpeers::Gray g = pdfpeers::Render(pdf, i + 1, page.xDpi, page.yDpi, Path("render"));
        ASSERT_EQ(g.width, page.picture.width);
        ASSERT_EQ(g.height, page.picture.height);
        Picture rendered(g.width, g.height);
        // Collected in one flag, since a check per pixel would run almost 3.9 million times for
        // the text page. A single grey value, such as smoothing would give, clears it.
        bool onlyBlackAndWhite = true;
        for (size_t k = 0; k < g.px.size(); ++k) {
            onlyBlackAndWhite &= g.px[k] == 0 || g.px[k] == 255;
            // Gray 0 is black while Picture stores black as 1, so dark values become 1.
            rendered.px[k] = g.px[k] < 128;
        }
        EXPECT_TRUE(onlyBlackAndWhite);
        EXPECT_EQ(rendered, page.picture);
    }
}

TEST_F(MultiPageTest, APageCarriesExtraContentAndResourcesForALaterTextLayer) {
    const auto image = Loaded(imagetest::Marks(200, 100), 7874, 7874);
    const std::string pdf = Path("text.pdf");
    std::FILE* stream = std::fopen(pdf.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    // The writer works on a stream that the caller opens and closes. The calls follow a fixed
    // order: Begin, then the pages and other objects, then Finish.
    kivrel::CPdfWriter writer(stream);
    ASSERT_EQ(writer.Begin(), 0);
    // The page's resources have to name the font by number before the font object is written, so
    // the number is reserved first and filled in by WriteObject after the page.
    const uint32_t font = writer.ReserveObject();
    kivrel::PdfPageExtra extra;
    // Text mode 3 neither fills nor strokes, so the words can be extracted but are not painted
    // over the image.
    extra.content = "BT /F1 10 Tf 3 Tr 5 5 Td (Hallo Welt) Tj ET\n";
    extra.resources = "/Font<</F1 " + std::to_string(font) + " 0 R>>";
    ASSERT_EQ(writer.AddPage(kivrel::PdfPageOf(*image), &extra), 0);
    ASSERT_EQ(writer.WriteObject(font, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"), 0);
    ASSERT_EQ(writer.Finish(kivrel::PdfDocumentInfo("t")), 0);
    // Has to come before the tools run, because they open the file by its path and buffered bytes
    // may not have reached it yet.
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(pdfpeers::Run("qpdf --check " + pdfpeers::Quote(pdf)).exitCode, 0);
    EXPECT_NE(pdfpeers::Run("pdftotext " + pdfpeers::Quote(pdf) + " -").text.find("Hallo Welt"), std::string::npos);

    // A reserved object that is never written would leave a hole in the table.
    std::FILE* other = std::fopen(Path("hole.pdf").c_str(), "wb");
    kivrel::CPdfWriter holes(other);
    ASSERT_EQ(holes.Begin(), 0);
    // The number is dropped on purpose. AddPage still succeeds, and the gap is reported only when
    // Finish is called.
    holes.ReserveObject();
    ASSERT_EQ(holes.AddPage(kivrel::PdfPageOf(*image)), 0);
    EXPECT_EQ(holes.Finish(kivrel::PdfDocumentInfo("t")), kivrel::PDF_ERR_ORDER);
    std::fclose(other);
}

// Page k of a multi-page TIFF file as libtiff reads it.
struct PeerPage {
    // The zeros matter: TIFFGetField leaves its arguments untouched when a tag is absent, so a
    // missing tag reads as 0.
    uint32_t subfileType = 0, width = 0, height = 0;
    uint16_t compression = 0, pageNumber = 0, pageCount = 0;
    float xRes = 0;
    Picture picture;
};

std::vector<PeerPage> ReadWithLibtiff(const std::string& path) {
    std::vector<PeerPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return pages;
    // TIFFOpen has already read the first directory, so the body runs once before the first
    // TIFFReadDirectory.
    do {
        PeerPage p;
        TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &p.subfileType);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p.pageNumber, &p.pageCount);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xRes);
        p.picture = Picture(static_cast<int>(p.width), static_cast<int>(p.height));
        std::vector<uint8_t> row(TIFFScanlineSize(tif));
        for (uint32_t y = 0; y < p.height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y) < 0) return {};
            // The bits are taken as stored, without a look at the photometric tag; 1 counts as
            // black.
            for (uint32_t x = 0; x < p.width; ++x) p.picture.at(x, y) = (row[x / 8] >> (7 - x % 8)) & 1;
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

TEST_F(MultiPageTest, EveryTiffPageIsADirectoryAsTheSinglePageWriterWritesIt) {
    std::vector<std::unique_ptr<CDibImage>> images;
    images.push_back(Loaded(imagetest::FromBitmap(testpages::TextPage(1728, 500)), 8031, 7717));
    // A page whose G3 code has an odd length, so that the next page's directory needs a fill byte.
    for (uint32_t seed = 5; images.size() < 2 && seed < 100; ++seed) {
        auto candidate = Loaded(imagetest::Noise(333, 77, seed), 11811, 11811);
        ASSERT_EQ(candidate->WriteTiff(Path("odd.tif"), true), 1);
        if (fs::file_size(Path("odd.tif")) % 2) images.push_back(std::move(candidate));
    }
    ASSERT_EQ(images.size(), 2u);
    images.push_back(Loaded(imagetest::Marks(96, 64), 7874, 7874));
    const std::vector<const CDibImage*> pages{images[0].get(), images[1].get(), images[2].get()};
    for (bool g3 : {false, true}) {
        SCOPED_TRACE(g3 ? "G3" : "plain");
        const std::string path = Path(g3 ? "g3.tif" : "plain.tif");
        ASSERT_EQ(kivrel::WriteTiffPages(pages, path, g3), 1);
        const std::vector<PeerPage> read = ReadWithLibtiff(path);
        ASSERT_EQ(read.size(), 3u);
        // 8031 x 0.0254 = 203.99, 11811 x 0.0254 = 299.9994 and 7874 x 0.0254 = 199.9996 lose
        // their fractions. Whole numbers of this size are exact in a float, so they can be
        // compared for equality.
        const float xRes[] = {203, 299, 199};  // truncated from pixels per metre, as for one page
        for (uint16_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(read[k].subfileType, 2u);
            EXPECT_EQ(read[k].pageNumber, k);
            EXPECT_EQ(read[k].pageCount, 3);
            EXPECT_EQ(read[k].compression, g3 ? COMPRESSION_CCITTFAX3 : COMPRESSION_NONE);
            EXPECT_EQ(read[k].xRes, xRes[k]);
            // TIFF pages hold the whole image with its padding, unlike the PDF pages, so the
            // comparison uses FromImage: the 333 x 77 noise is read back as 352 x 96.
            EXPECT_EQ(read[k].picture, imagetest::FromImage(*pages[k]));
        }

        // Directories start on word boundaries, as TIFF 6.0 asks, after odd G3 lengths too.
        const std::vector<uint8_t> bytes = imagetest::ReadBytes(path);
        // Follows the chain: a directory is a 2-byte count, 12 bytes per entry and then the offset
        // of the next directory, with 0 as the end.
        for (uint32_t at = imagetest::U32(bytes, 4); at; at = imagetest::U32(bytes, at + 2 + 12 * imagetest::U16(bytes, at)))
            EXPECT_EQ(at % 2, 0u) << at;

        // Apart from the page marks and the chain, page 0 is the single-page file.
        ASSERT_EQ(pages[0]->WriteTiff(Path("single.tif"), g3), 1);
        const std::vector<uint8_t> single = imagetest::ReadBytes(Path("single.tif"));
        std::vector<uint8_t> multi = imagetest::ReadBytes(path);
        ASSERT_GT(multi.size(), single.size());
        // Works because page 0 and its data come first in the file, so the bytes beyond the length
        // of the single-page file belong to later pages.
        multi.resize(single.size());
        // The first directory follows the 8-byte header directly, so its count is at 8 and its
        // entries start at 10.
        const size_t entries = imagetest::U16(single, 8);
        for (size_t i = 0; i < entries; ++i) {
            const size_t at = 10 + 12 * i;
            // Tag 254 marks the kind of page and 297 holds the page number and count. An entry's
            // value lies 8 bytes into it, after tag, type and count.
            if (imagetest::U16(single, at) == 254) imagetest::PutU32(multi, at + 8, 0);
            // Two 16-bit values share this field, and the single-page file has 1 in both.
            if (imagetest::U16(single, at) == 297) imagetest::PutU32(multi, at + 8, 0x00010001);
        }
        // The link to page 1 becomes 0, the end of the chain, as in a file of one page.
        imagetest::PutU32(multi, 10 + 12 * entries, 0);
        EXPECT_TRUE(multi == single);

        // The program's own reader opens the first page.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Counting and reading share one stream, so ReadTiff must not depend on where the count
        // left the position.
        EXPECT_EQ(kivrel::TiffGetPageCount(f), 3);
        CDibImage first;
        EXPECT_EQ(first.ReadTiff(f, 0), 1);
        std::fclose(f);
        // The first image is already 1728 x 512, both multiples of 32, so reading it back adds no
        // further padding.
        EXPECT_EQ(imagetest::FromImage(first), imagetest::FromImage(*pages[0]));
    }
    EXPECT_TRUE(prompter.messages.empty());
}

// A multi-page file written by libtiff: pages of different widths and codings,
// with a reduced-resolution copy after page 2 that is not a page.
std::vector<Picture> WritePeerPages(const std::string& path, int count) {
    std::vector<Picture> pictures;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // Writes one complete page: the tags first, since libtiff fixes the layout with the first
    // scanline, then the rows, then the directory that closes the page.
    auto write = [tif](const Picture& p, uint32_t subfileType, bool g3) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfileType);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, g3 ? COMPRESSION_CCITTFAX3 : COMPRESSION_NONE);
        // The G3 options tag belongs to the codec, and libtiff knows it only once the compression
        // is set. The reversed fill order makes the reader under test handle codes whose bits run
        // from the low end of each byte.
        if (g3) {
            TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
        }
        // libtiff expects rows packed to whole bytes, not to multiples of 4: a 72-pixel row takes
        // 9 bytes here.
        const size_t stride = (p.width + 7) / 8;
        std::vector<uint8_t> rows = p.Rows(stride);
        for (int y = 0; y < p.height; ++y) TIFFWriteScanline(tif, rows.data() + y * stride, y);
        TIFFWriteDirectory(tif);
    };
    for (int k = 0; k < count; ++k) {
        pictures.push_back(imagetest::Noise(64 + 8 * k, 20 + k, 100 + k));
        // Odd pages are G3 and even ones plain, so a reader has to take the coding from each
        // page's own directory.
        write(pictures.back(), FILETYPE_PAGE, k % 2);
        // Not added to the returned pictures, so the file has one directory more than the caller
        // gets pictures.
        if (k == 2) write(imagetest::Noise(40, 10, 1), FILETYPE_REDUCEDIMAGE, false);
    }
    TIFFClose(tif);
    return pictures;
}

TEST_F(MultiPageTest, EveryPageOfATiffFileOpensBeyondTheFirstElevenAndReducedCopiesAreNoPages) {
    const std::string path = Path("dreizehn.tif");
    const std::vector<Picture> pictures = WritePeerPages(path, 13);
    ASSERT_EQ(pictures.size(), 13u);
    kivrel::CTiffPages file;
    ASSERT_EQ(file.Open(path), 1);
    ASSERT_EQ(file.Count(), 13);
    EXPECT_FALSE(file.Damaged());
    for (int k = 0; k < 13; ++k) {
        SCOPED_TRACE(k);
        CDibImage image;
        ASSERT_EQ(file.Read(k, image), 1);
        // Page 3 is the fifth directory, since the reduced copy lies before it; counting that copy
        // would shift every later picture. PictureOf cuts off the padding, which takes the
        // 72-pixel page to 96.
        EXPECT_EQ(PictureOf(image), pictures[k]);
    }
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(MultiPageTest, ADamagedOrCircularChainKeepsThePagesBeforeIt) {
    const std::string path = Path("drei.tif");
    const std::vector<Picture> pictures = WritePeerPages(path, 3);
    std::vector<uint8_t> bytes = imagetest::ReadBytes(path);
    // The directories in file order; libtiff writes each after its page's data.
    std::vector<uint32_t> directories;
    for (uint32_t at = imagetest::U32(bytes, 4); at; at = imagetest::U32(bytes, at + 2 + 12 * imagetest::U16(bytes, at)))
        directories.push_back(at);
    ASSERT_EQ(directories.size(), 4u);  // three pages and the reduced copy
    // The last directory is the reduced copy, so changing its link does damage only after all
    // three pages.
    const size_t lastNext = directories[3] + 2 + 12 * imagetest::U16(bytes, directories[3]);

    struct Case {
        // A link outside the file marks it as damaged, while a link back to a known directory just
        // ends the chain. The three pages stay readable either way.
        const char* name;
        uint32_t next;
        bool damaged;
    } cases[] = {{"beyond the end", uint32_t(bytes.size() + 100), true},
                 {"back to the first", directories[0], false},
                 {"back to itself", directories[3], false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        imagetest::PutU32(bytes, lastNext, c.next);
        imagetest::WriteBytes(path, bytes);
        kivrel::CTiffPages file;
        ASSERT_EQ(file.Open(path), 1);
        EXPECT_EQ(file.Count(), 3);
        EXPECT_EQ(file.Damaged(), c.damaged);
        CDibImage image;
        ASSERT_EQ(file.Read(2, image), 1);
        EXPECT_EQ(PictureOf(image), pictures[2]);
    }

    // An unusable first directory, or no TIFF file at all, opens nothing.
    imagetest::PutU32(bytes, 4, uint32_t(bytes.size() - 1));
    imagetest::WriteBytes(path, bytes);
    kivrel::CTiffPages file;
    EXPECT_EQ(file.Open(path), 0);
    EXPECT_EQ(file.Open(Path("fehlt.tif")), 0);
    // Only the two failed Open calls show a message; the broken chains above were opened silently.
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{"Dieses TIFF-Dateiformat ist nicht geeignet.",
                                                          "Die Datei kann nicht geöffnet werden."}));
}

TEST_F(MultiPageTest, AFailedWriteLeavesTheOldFileAndNoOtherFile) {
    // Noise hardly compresses, and plain it takes 216 x 416 = 89856 bytes a page, so both formats
    // run far past the limit of 8192 bytes.
    const auto image = Loaded(imagetest::Noise(1728, 400, 9), 7874, 7874);
    const std::vector<uint8_t> old{'a', 'l', 't'};
    for (const char* name : {"alt.pdf", "alt.tif"}) imagetest::WriteBytes(Path(name), old);
    const std::vector<const CDibImage*> pages{image.get(), image.get()};
    {
        suite::FileSizeLimit limit(8192);
        ASSERT_TRUE(limit.Ok());
        EXPECT_EQ(kivrel::WritePdfPages(pages, Path("alt.pdf"), kivrel::PdfDocumentInfo("alt")), 0);
        EXPECT_EQ(kivrel::WriteTiffPages(pages, Path("alt.tif"), false), 0);
    }
    // The directory does not exist, so this fails at opening and not while writing, which the
    // third message below tells apart.
    EXPECT_EQ(kivrel::WritePdfPages(pages, Path("fehlt/neu.pdf"), kivrel::PdfDocumentInfo("neu")), 0);
    // The old bytes can only survive if the target is not truncated before the new content is
    // complete.
    for (const char* name : {"alt.pdf", "alt.tif"}) EXPECT_EQ(imagetest::ReadBytes(Path(name)), old) << name;
    // Lists the whole directory, so a temporary file left by a failed write would show up here.
    EXPECT_EQ(Files(), (std::vector<std::string>{"alt.pdf", "alt.tif"}));
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{"Die Datei kann nicht geschrieben werden.",
                                                          "Die Datei kann nicht geschrieben werden.",
                                                          "Die Datei kann nicht geöffnet werden."}));
}

}  // namespace
