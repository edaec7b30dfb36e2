/*
 * Checks TIFF reading and writing against three references: exact byte layouts, libtiff, and files
 * made by command-line tools. Most reading tests build a file with WriteWithLibtiff or
 * TiffBuilder, pass it through the fixture's Open, and compare the resulting image with the source
 * picture padded to multiples of 32 pixels. Refusals are judged by the return codes and by the
 * messages the scripted prompter collects, so tests that loop over refused files clear those
 * messages before each case. Memory failures are provoked through a replaced global nothrow new[],
 * which is armed by a shared variable and disarms itself once it fires.
 */
#include "kivrel/image/Tiff.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <array>
#include <functional>
#include <map>
#include <new>
#include <optional>

#include "ImageTestUtil.h"
#include "brenza/Brenza.h"
#include "kivrel/image/DibImage.h"
#include "kivrel/shell/ReportError.h"
#include "mfc/ScriptedPrompter.h"

// Handed to posix_spawnp so that the started programs inherit this process's environment.
extern char** environ;

// The TIFF module takes its file copies and coding buffers with nothrow new[]:
// this one fails on demand, the `skip`-th next time a block of `bytes` is
// asked for (counting from 0), and otherwise allocates as usual.
namespace {
// Zero bytes means disarmed. The allocation function changes both fields, so a test can read them
// afterwards to see whether the failure happened.
struct ArrayFailure {
    size_t bytes = 0;
    int skip = 0;
} g_arrayFailure;
}  // namespace

// This replaces the function for the whole test binary. The order of the conditions matters: skip
// is counted down only for blocks of the armed size. With skip 1 the first such block finds 1 and
// is allocated, the second finds 0 and fails. Clearing bytes then makes it fail once only.
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    if (g_arrayFailure.bytes != 0 && bytes == g_arrayFailure.bytes && g_arrayFailure.skip-- == 0) {
        g_arrayFailure.bytes = 0;
        return nullptr;
    }
    try {
        // Passing on to the throwing form keeps the memory compatible with the ordinary delete[].
        // The exception must be caught here, because leaving a noexcept function with one would
        // end the program.
        return ::operator new[](bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

using imagetest::Picture;
using imagetest::TiffBuilder;
using kivrel::CDibImage;

// The tests compare these texts exactly. This one covers damaged files as well as some formats
// that are refused, such as Group 4.
const char* const kRead = "Die Datei kann nicht gelesen werden und ist möglicherweise zerstört.";
const char* const kColor = "Farbige und schattierte Bilder sind nicht geeignet.";
const char* const kCompression = "Dieses Bild-Kompressionsformat ist nicht geeignet.";

// How a test file is written through libtiff.
struct PeerPage {
    uint16_t compression = COMPRESSION_NONE;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    // An empty optional leaves the tag out of the file, which is not the same as writing its
    // default or 0. Reading a file without the tag is a case of its own.
    std::optional<uint16_t> fillOrder = std::nullopt;
    std::optional<uint32_t> t4Options = std::nullopt;
    std::optional<uint32_t> newSubfileType = std::nullopt;
    uint32_t rowsPerStrip = 0;  // 0: all rows in one strip
    uint16_t bitsPerSample = 1, samplesPerPixel = 1;
    float yResolution = 200;  // libtiff's 2D coder takes K 4 above 150 dpi, else K 2
};

// The mode decides the byte order: "wl" forces little-endian, "wb" forces big-endian. The b does
// not stand for binary here. A failed assertion leaves only this function, not the test that
// called it.
void WriteWithLibtiff(const std::string& path, const std::vector<Picture>& pages, const PeerPage& o,
                      const char* mode = "wl") {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    ASSERT_NE(tif, nullptr);
    for (const Picture& p : pages) {
        // Set again for every picture, because TIFFWriteDirectory ends a page and starts the next
        // one with default tags.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, o.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, o.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, o.compression);
        // Three samples per pixel override the photometric value of the options, so an RGB page
        // needs nothing but its sample count and depth.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, o.samplesPerPixel == 3 ? PHOTOMETRIC_RGB : o.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (o.fillOrder) TIFFSetField(tif, TIFFTAG_FILLORDER, *o.fillOrder);
        // Must come after the compression is set: libtiff knows this tag only once the Group 3
        // coder has been chosen.
        if (o.t4Options) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, *o.t4Options);
        if (o.newSubfileType) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, *o.newSubfileType);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip ? o.rowsPerStrip : uint32_t(p.height));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, o.yResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Computed by libtiff from width, depth and samples, so those fields have to be set first.
        // A bilevel page 100 pixels wide gives 13 bytes.
        const size_t line = size_t(TIFFScanlineSize(tif));
        std::vector<uint8_t> rows;
        if (o.bitsPerSample == 1) {
            // Pixel bits as the photometric interpretation says: black is 0 with BlackIsZero.
            rows = p.Rows(line, o.photometric == PHOTOMETRIC_MINISWHITE);
        } else {
            // Grey and colour pages get one flat value. They are meant to be refused for their
            // format, so their content does not matter.
            rows.assign(line * p.height, 0x80);
        }
        for (int y = 0; y < p.height; ++y) ASSERT_EQ(TIFFWriteScanline(tif, &rows[y * line], uint32_t(y), 0), 1);
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
}

// The prompter gathers the messages shown during a test, and the tests then compare them as a
// list. An empty list is the proof that a file was read without complaint.
struct TiffTest : ::testing::Test {
    mfc::ScriptedPrompter prompter;
    // Silences libtiff's warnings for the whole process; its errors are still printed.
    static void SetUpTestSuite() { TIFFSetWarningHandler(nullptr); }

    // Opens the file as the document does: page count, then page `page`.
    // Returns the page count (or its negative code) and ReadTiff's result.
    std::pair<int, int> Open(const std::string& path, CDibImage& image, int page = 0) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        const int count = kivrel::TiffGetPageCount(f);
        // The page is read only when the count is positive. A second value of 0 therefore means
        // either that the read failed or that it was never tried, and the first value tells which.
        const int read = count > 0 ? image.ReadTiff(f, page) : 0;
        std::fclose(f);
        return {count, read};
    }
    std::pair<int, int> Open(const std::vector<uint8_t>& bytes, CDibImage& image) {
        const std::string path = imagetest::TempPath("made.tif");
        imagetest::WriteBytes(path, bytes);
        return Open(path, image);
    }
};

// ---- The writer ----

struct Directory {
    // Keyed by tag for easy comparison, which loses the order in the file. The order is kept
    // separately because TIFF wants the entries sorted by tag.
    std::map<uint16_t, std::array<uint32_t, 3>> entries;  // tag: type, count, value
    std::vector<uint16_t> order;
};
// A directory is a 16-bit entry count followed by 12-byte entries: tag, type, count and a 4-byte
// value field. That field is taken raw as one little-endian number, so two shorts of 1 each read
// as 0x00010001, and values too long for it appear as their offset.
Directory ReadDirectory(const std::vector<uint8_t>& b, uint32_t at) {
    Directory d;
    const uint16_t n = imagetest::U16(b, at);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t e = at + 2 + 12 * i;
        d.order.push_back(imagetest::U16(b, e));
        d.entries[imagetest::U16(b, e)] = {imagetest::U16(b, e + 2), imagetest::U32(b, e + 4), imagetest::U32(b, e + 8)};
    }
    return d;
}

TEST_F(TiffTest, TheWriterLaysOutTheFileByteForByte) {
    CDibImage image;
    ASSERT_TRUE(imagetest::Load(image, imagetest::Marks(1728, 2304)));
    struct Case {
        bool g3;
        int32_t pelsPerMetre;
        // The offsets follow from the entry count. With 15 entries the directory takes 2 + 180 + 4
        // bytes after the 8-byte header, so the resolutions start at 194 and the strip, 16 bytes
        // later, at 210. With 17 entries these become 218 and 234. The resolution is truncated:
        // 7874 pixels per metre is 199.9996 dpi and becomes 199, and 15748 becomes 399.
        uint32_t entries, strip, xAt, dpi;
    } cases[] = {{false, 7874, 15, 210, 194, 199}, {true, 15748, 17, 234, 218, 399}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g3);
        BITMAPINFO info = *image.GetInfo();
        info.bmiHeader.biXPelsPerMeter = info.bmiHeader.biYPelsPerMeter = c.pelsPerMetre;
        CDibImage copy;
        // The same pixels are attached again under a header with the case's resolution, since the
        // writer takes its dpi values from there.
        const std::vector<uint8_t> rows(image.GetBits(), image.GetBits() + image.RowBytes() * image.Height());
        ASSERT_TRUE(copy.Attach(&info, const_cast<uint8_t*>(rows.data())));
        const std::string path = imagetest::TempPath("layout.tif");
        ASSERT_EQ(copy.WriteTiff(path, c.g3), 1);
        const std::vector<uint8_t> b = imagetest::ReadBytes(path);

        const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
        EXPECT_EQ(std::memcmp(b.data(), header, 8), 0);
        const Directory d = ReadDirectory(b, 8);
        // The strip comes last and runs to the end of the file, so its expected byte count is
        // whatever follows its start. This also works for the coded strip, whose length is not
        // known beforehand.
        const uint32_t stripBytes = uint32_t(b.size() - c.strip);
        // The full list belongs to the Group 3 file. The uncompressed file lacks FillOrder (266)
        // and T4Options (292), which are taken out below. A RowsPerStrip (278) of 0xFFFFFFFF puts
        // all rows in one strip.
        std::vector<uint16_t> order = {254, 256, 257, 258, 259, 262, 266, 273, 274, 277, 278, 279, 282, 283, 292, 296, 297};
        std::map<uint16_t, std::array<uint32_t, 3>> want = {
            {254, {4, 1, 0}},         {256, {3, 1, 1728}},     {257, {3, 1, 2304}},
            {258, {3, 1, 1}},         {259, {3, 1, c.g3 ? 3u : 1u}}, {262, {3, 1, 0}},
            {266, {3, 1, 2}},         {273, {4, 1, c.strip}},  {274, {3, 1, 1}},
            {277, {3, 1, 1}},         {278, {4, 1, 0xFFFFFFFF}}, {279, {4, 1, stripBytes}},
            {282, {5, 1, c.xAt}},     {283, {5, 1, c.xAt + 8}}, {292, {4, 1, 0}},
            {296, {3, 1, 2}},         {297, {3, 2, 0x00010001}}};
        if (!c.g3) {
            std::erase(order, 266);
            std::erase(order, 292);
            want.erase(266);
            want.erase(292);
        }
        EXPECT_EQ(imagetest::U16(b, 8), c.entries);
        EXPECT_EQ(d.order, order);
        EXPECT_EQ(d.entries, want);
        EXPECT_EQ(imagetest::U32(b, c.xAt - 4), 0u);  // no next directory
        // Each resolution is a rational, a numerator followed by a denominator, here the whole dpi
        // value over 1.
        EXPECT_EQ(imagetest::U32(b, c.xAt), c.dpi);
        EXPECT_EQ(imagetest::U32(b, c.xAt + 4), 1u);
        EXPECT_EQ(imagetest::U32(b, c.xAt + 8), c.dpi);
        EXPECT_EQ(imagetest::U32(b, c.xAt + 12), 1u);
        if (!c.g3) {
            // 1728 pixels are 216 bytes a row, and 2304 rows of them make 497664 bytes.
            EXPECT_EQ(b.size(), 210u + 216u * 2304u);
            EXPECT_EQ(stripBytes, 497664u);
        }
    }
}

TEST_F(TiffTest, LibtiffReadsTheFilesWeWriteWithTheSamePixels) {
    for (const Picture& p : {imagetest::FromBitmap(testpages::TextPage(2480, 3508)), imagetest::Noise(2480, 3508, 17)})
    for (bool g3 : {false, true}) {
        SCOPED_TRACE(g3);
        // Both sides are rounded up to a multiple of 32: 2480 becomes 78 * 32 = 2496, and 3508
        // becomes 110 * 32 = 3520. The writer stores the padded size, so libtiff has to report
        // that one.
        const Picture padded = p.Padded(2496, 3520);
        CDibImage image;
        ASSERT_TRUE(imagetest::Load(image, p));
        const std::string path = imagetest::TempPath("ours.tif");
        ASSERT_EQ(image.WriteTiff(path, g3), 1);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint32_t w = 0, h = 0;
        // The start values differ from the expected ones, so a tag that is missing cannot pass.
        // Photometric starts at 9 because the expected WhiteIsZero is itself 0; the Group 3
        // options below start at 99 for the same reason.
        uint16_t compression = 0, photometric = 9, fillOrder = 0, unit = 0, page = 0, pages = 0;
        float xres = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        // The defaulted form is needed because the uncompressed file carries no FillOrder tag.
        // libtiff then reports the standard's default, most significant bit first.
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages);
        EXPECT_EQ(w, 2496u);
        EXPECT_EQ(h, 3520u);
        EXPECT_EQ(compression, g3 ? COMPRESSION_CCITTFAX3 : COMPRESSION_NONE);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(fillOrder, g3 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
        EXPECT_EQ(unit, RESUNIT_INCH);
        EXPECT_EQ(xres, 299.0f);  // 11811 pixels per metre, truncated
        EXPECT_EQ(page, 1);
        EXPECT_EQ(pages, 1);
        if (g3) {
            uint32_t options = 99;
            TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options);
            EXPECT_EQ(options, 0u);
        }
        const size_t line = size_t(TIFFScanlineSize(tif));
        ASSERT_EQ(line, 312u);
        std::vector<uint8_t> rows(line * h);
        // Rows are fetched from the top in order, since a Group 3 row can only be reached by
        // decoding those before it in the strip.
        for (uint32_t y = 0; y < h; ++y) ASSERT_EQ(TIFFReadScanline(tif, &rows[y * line], y, 0), 1) << y;
        TIFFClose(tif);
        // Compared as a plain bool, so a mismatch does not print two vectors of more than a
        // million bytes.
        EXPECT_TRUE(rows == padded.Rows(line)) << "pixels differ";
    }
}

// ---- Files libtiff writes ----

TEST_F(TiffTest, BilevelFilesLibtiffWritesAreRead) {
    // The cases mix strip sizes with partly filled last strips: 300 rows in strips of 64 make four
    // full strips and one of 44. Widths such as 100 end inside a byte, so the padding on the right
    // is exercised too.
    struct Case {
        const char* name;
        Picture picture;
        PeerPage page;
    } cases[] = {
        {"uncompressed WhiteIsZero, strips of 7 rows", imagetest::Noise(1728, 77, 1), {.rowsPerStrip = 7}},
        {"uncompressed BlackIsZero", imagetest::Noise(100, 40, 2), {.photometric = PHOTOMETRIC_MINISBLACK}},
        {"G3 fill order 2", imagetest::FromBitmap(testpages::TextPage(1728, 2300)),
         {.compression = COMPRESSION_CCITTFAX3, .fillOrder = FILLORDER_LSB2MSB, .t4Options = 0}},
        {"G3 fill order 2, strips of 64 rows, fill bits", imagetest::Noise(2480, 300, 3),
         {.compression = COMPRESSION_CCITTFAX3, .fillOrder = FILLORDER_LSB2MSB, .t4Options = GROUP3OPT_FILLBITS,
          .rowsPerStrip = 64}},
        {"CCITT RLE", imagetest::Marks(1728, 500),
         {.compression = COMPRESSION_CCITTRLE, .fillOrder = FILLORDER_MSB2LSB, .rowsPerStrip = 100}},
        {"CCITT RLE without a fill order", imagetest::Noise(64, 33, 4), {.compression = COMPRESSION_CCITTRLE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = imagetest::TempPath("peer.tif");
        WriteWithLibtiff(path, {c.picture}, c.page);
        CDibImage image;
        EXPECT_EQ(Open(path, image), std::make_pair(1, 1));
        // Rounds up to the next multiple of 32. A 100 x 40 picture becomes 128 x 64: 131 / 32 is 4
        // and 71 / 32 is 2.
        const int W = (c.picture.width + 31) / 32 * 32, H = (c.picture.height + 31) / 32 * 32;
        EXPECT_EQ(imagetest::FromImage(image), c.picture.Padded(W, H));
        EXPECT_EQ(image.GetInfo()->bmiHeader.biXPelsPerMeter, 7874);  // 200 dpi
        EXPECT_EQ(image.GetInfo()->bmiColors[0].rgbReserved, 255);
    }
    EXPECT_TRUE(prompter.messages.empty());
}

// ---- Files other programs write ----

// Runs a program without a shell; true when it ran and exited with 0.
bool RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // A name without a slash, such as tiffcp, is looked up in PATH; one with a full path is used
    // as it is.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // The exit status is valid only after a normal exit, so a program killed by a signal counts as
    // failed.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The picture as libtiff reads the file: its samples, with black as the
// photometric interpretation says.
std::optional<Picture> ReadWithLibtiff(const std::string& path) {
    // An unopenable file or a row that cannot be decoded gives no picture at all, never a partial
    // one, and the handle is closed on each way out.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return std::nullopt;
    uint32_t w = 0, h = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    Picture p{int(w), int(h)};
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) != 1) {
            TIFFClose(tif);
            return std::nullopt;
        }
        // libtiff hands out rows with the leftmost pixel in the top bit, whatever the file's fill
        // order. Pixel 10 is thus bit 5 of byte 1. The exclusive or flips BlackIsZero samples, so
        // 1 means black in either case.
        for (uint32_t x = 0; x < w; ++x)
            p.at(int(x), int(y)) = uint8_t(((line[x / 8] >> (7 - x % 8)) & 1) ^ (photometric == PHOTOMETRIC_MINISBLACK));
    }
    TIFFClose(tif);
    return p;
}

// Removes an entry from the first directory, as a writer that never sets the tag would leave it.
void DropEntry(std::vector<uint8_t>& b, uint16_t tag) {
    // The first directory is found through the offset at byte 4 of the header. The entries behind
    // the dropped one move down 12 bytes together with the next-directory offset, which has to
    // follow the last entry directly. The file keeps its length, so offsets stored in other
    // entries stay valid.
    const uint32_t dir = imagetest::U32(b, 4);
    const uint16_t n = imagetest::U16(b, dir);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t e = dir + 2 + 12 * size_t(i);
        if (imagetest::U16(b, e) != tag) continue;
        const size_t end = dir + 2 + 12 * size_t(n) + 4;  // through the next-directory offset
        // The ranges overlap, which std::copy allows here because the destination starts before
        // the source.
        std::copy(b.begin() + long(e + 12), b.begin() + long(end), b.begin() + long(e));
        imagetest::PutU16(b, dir, uint16_t(n - 1));
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// A page with both kinds of content coding has to get right: text (long
// runs, vertical edges) and noise (runs of every length), at a width that is
// no multiple of 32.
Picture InteropPage() {
    Picture p = imagetest::FromBitmap(testpages::TextPage(1000, 150));
    // The noise replaces rows 110 to 149 of the text page.
    const Picture noise = imagetest::Noise(1000, 40, 77);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 1000; ++x) p.at(x, 110 + y) = noise.at(x, y);
    return p;
}

TEST_F(TiffTest, FilesThatOtherProgramsWriteReadAsLibtiffReadsThem) {
    const Picture picture = InteropPage();
    const std::string dir = imagetest::TempPath("interop");
    // Starts from an empty folder, so nothing from an earlier run can be taken for a tool's
    // output.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string plain = dir + "/plain.tif", pbm = dir + "/page.pbm", out = dir + "/out.tif";
    // With default options this is an uncompressed, one-strip file. It is the input tiffcp
    // converts, while the other tools start from the PBM file.
    WriteWithLibtiff(plain, {picture}, {});
    {
        std::vector<uint8_t> bytes;
        // The binary PBM header. Its rows are padded to whole bytes, 1000 / 8 = 125, and a 1 bit
        // is black, as in the picture's own rows.
        const std::string head = "P4\n1000 150\n";
        bytes.assign(head.begin(), head.end());
        const std::vector<uint8_t> rows = picture.Rows(125);
        bytes.insert(bytes.end(), rows.begin(), rows.end());
        imagetest::WriteBytes(pbm, bytes);
    }
    const std::string pillow =
        "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2], compression=sys.argv[3])\n";
    // Returns a function instead of running the tool, so each file is made only when its case is
    // reached. The inner lambda copies what it uses: the options are a parameter of the outer one
    // and are gone by the time the tool runs.
    auto tiffcp = [&](std::vector<std::string> options) -> std::function<bool()> {
        return [=] {
            std::vector<std::string> args{"tiffcp"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {plain, out});
            return RunProgram(args);
        };
    };
    auto magick = [&](std::vector<std::string> options) -> std::function<bool()> {
        return [=] {
            std::vector<std::string> args{"/usr/bin/convert", pbm};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(out);
            return RunProgram(args);
        };
    };
    auto python = [&](const std::string& compression) -> std::function<bool()> {
        return [=] { return RunProgram({"/usr/bin/python3", "-c", pillow, pbm, out, compression}); };
    };
    // libtiff through its own interface, for what the tools do not make;
    // `drop` removes a tag afterwards.
    auto libtiff = [&](PeerPage page, std::optional<uint16_t> drop = std::nullopt) -> std::function<bool()> {
        return [=] {
            WriteWithLibtiff(out, {picture}, page);
            // The tag is taken out of the finished file, because libtiff writes some tags even
            // when they were not set.
            if (drop) {
                std::vector<uint8_t> bytes = imagetest::ReadBytes(out);
                DropEntry(bytes, *drop);
                imagetest::WriteBytes(out, bytes);
            }
            return true;
        };
    };
    // Shared by the two K cases below, which change only the vertical resolution: 98 dpi makes
    // libtiff use K 2, and 196 makes it use K 4. With K 4, one row coded on its own is followed by
    // up to three rows coded against the row above.
    const PeerPage g3_2d{.compression = COMPRESSION_CCITTFAX3, .fillOrder = FILLORDER_MSB2LSB,
                         .t4Options = GROUP3OPT_2DENCODING, .rowsPerStrip = 50};
    struct Case {
        std::string name;
        std::function<bool()> make;
    } cases[] = {
        {"tiffcp -c g3 -r 1", tiffcp({"-c", "g3", "-r", "1"})},
        {"tiffcp -c g3 -r 16", tiffcp({"-c", "g3", "-r", "16"})},
        {"tiffcp -c g3, one strip", tiffcp({"-c", "g3", "-r", "150"})},
        {"tiffcp -c g3:2d -r 1", tiffcp({"-c", "g3:2d", "-r", "1"})},
        {"tiffcp -c g3:2d -r 16", tiffcp({"-c", "g3:2d", "-r", "16"})},
        {"tiffcp -c g3:2d, one strip", tiffcp({"-c", "g3:2d", "-r", "150"})},
        {"tiffcp -c g3:2d:fill -f lsb2msb -r 16", tiffcp({"-c", "g3:2d:fill", "-f", "lsb2msb", "-r", "16"})},
        {"tiffcp -c g3:1d:fill -r 1", tiffcp({"-c", "g3:1d:fill", "-r", "1"})},
        {"tiffcp -c g3:1d:fill -r 16", tiffcp({"-c", "g3:1d:fill", "-r", "16"})},
        {"tiffcp -c g3:1d:fill, one strip", tiffcp({"-c", "g3:1d:fill", "-r", "150"})},
        {"tiffcp -c g3 -f lsb2msb -r 16", tiffcp({"-c", "g3", "-f", "lsb2msb", "-r", "16"})},
        {"tiffcp -c none -f lsb2msb -r 1", tiffcp({"-c", "none", "-f", "lsb2msb", "-r", "1"})},
        {"tiffcp -c none -f lsb2msb -r 16", tiffcp({"-c", "none", "-f", "lsb2msb", "-r", "16"})},
        {"tiffcp -c none -f lsb2msb, one strip", tiffcp({"-c", "none", "-f", "lsb2msb", "-r", "150"})},
        {"convert -compress Fax", magick({"-compress", "Fax"})},
        {"convert -compress None", magick({"-compress", "None"})},
        {"convert -compress Fax, min-is-black", magick({"-define", "quantum:polarity=min-is-black", "-compress", "Fax"})},
        {"convert -compress None, min-is-black", magick({"-define", "quantum:polarity=min-is-black", "-compress", "None"})},
        {"Pillow group3", python("group3")},
        {"Pillow tiff_ccitt", python("tiff_ccitt")},
        {"Pillow raw", python("raw")},
        {"libtiff RLE, fill order 2, strips of 16", libtiff({.compression = COMPRESSION_CCITTRLE,
                                                             .fillOrder = FILLORDER_LSB2MSB, .rowsPerStrip = 16})},
        {"libtiff RLE, BlackIsZero, strips of 7", libtiff({.compression = COMPRESSION_CCITTRLE,
                                                           .photometric = PHOTOMETRIC_MINISBLACK, .rowsPerStrip = 7})},
        {"libtiff RLE, no RowsPerStrip", libtiff({.compression = COMPRESSION_CCITTRLE}, TIFFTAG_ROWSPERSTRIP)},
        {"libtiff, no Compression", libtiff({}, TIFFTAG_COMPRESSION)},
        {"libtiff G3 2D, K 2", libtiff([&] { PeerPage p = g3_2d; p.yResolution = 98; return p; }())},
        {"libtiff G3 2D, K 4", libtiff([&] { PeerPage p = g3_2d; p.yResolution = 196; return p; }())},
        {"libtiff G3 2D, fill order 2, fill bits, BlackIsZero",
         libtiff({.compression = COMPRESSION_CCITTFAX3, .photometric = PHOTOMETRIC_MINISBLACK,
                  .fillOrder = FILLORDER_LSB2MSB, .t4Options = GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a tool that made nothing could leave the previous case's file to be tested
        // again.
        std::filesystem::remove(out);
        ASSERT_TRUE(c.make()) << "the file could not be made";
        const std::optional<Picture> peer = ReadWithLibtiff(out);
        ASSERT_TRUE(peer.has_value());
        // Settles first that the tool kept the page intact. A difference found further down then
        // belongs to the reader under test, not to the tool.
        ASSERT_EQ(*peer, picture) << "libtiff does not read back the page";
        CDibImage image;
        EXPECT_EQ(Open(out, image), std::make_pair(1, 1));
        // 1000 x 150 is padded to 1024 x 160.
        EXPECT_EQ(imagetest::FromImage(image), peer->Padded(1024, 160));
    }
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{});

    // Group 4 stays refused, whoever wrote it.
    for (const auto& make : {tiffcp({"-c", "g4"}), magick({"-compress", "Group4"}), python("group4")}) {
        prompter.messages.clear();
        ASSERT_TRUE(make());
        CDibImage image;
        // The page still counts, since its directory is readable. The refusal comes only when the
        // page itself is read.
        EXPECT_EQ(Open(out, image), std::make_pair(1, 0));
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{kRead});
    }
}

// Twelve pages are written and eleven are reported, so the count stops there. With NewSubfileType
// 0, or without the tag, a file with three directories counts as one page.
TEST_F(TiffTest, MultiPageFilesCountUpToElevenPagesWhenTheFirstSaysItIsAPage) {
    std::vector<Picture> pages;
    for (int i = 0; i < 12; ++i) pages.push_back(imagetest::Noise(64, 32, 100 + i));
    const std::string path = imagetest::TempPath("pages.tif");

    // The page value is written to every directory. Pages 0 and 1 are both read to show that the
    // index picks the right one.
    WriteWithLibtiff(path, pages, {.newSubfileType = FILETYPE_PAGE});
    CDibImage first, second;
    EXPECT_EQ(Open(path, first), std::make_pair(11, 1));
    EXPECT_EQ(imagetest::FromImage(first), pages[0]);
    EXPECT_EQ(Open(path, second, 1), std::make_pair(11, 1));
    EXPECT_EQ(imagetest::FromImage(second), pages[1]);

    WriteWithLibtiff(path, std::vector<Picture>(pages.begin(), pages.begin() + 3), {.newSubfileType = 0});
    EXPECT_EQ(Open(path, first).first, 1);
    WriteWithLibtiff(path, std::vector<Picture>(pages.begin(), pages.begin() + 3), {});
    EXPECT_EQ(Open(path, first).first, 1);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    kivrel::TiffImageInfo info;
    // The file now holds three directories without the page value. Index 1 is refused although a
    // second directory exists, so asking for a page follows the same rule as counting.
    EXPECT_EQ(kivrel::TiffGetInfo(f, 1, &info), kivrel::TIFF_ERR_PAGE);
    std::fclose(f);
}

TEST_F(TiffTest, UnsuitableFilesLibtiffWritesAreRefused) {
    // The width is a case of its own: 32 pixels are refused here, while 33 are accepted in a later
    // test.
    struct Case {
        const char* name;
        PeerPage page;
        int width;
        const char* message;
    } cases[] = {
        {"8-bit grey", {.photometric = PHOTOMETRIC_MINISBLACK, .bitsPerSample = 8}, 64, kColor},
        {"RGB", {.bitsPerSample = 8, .samplesPerPixel = 3}, 64, kColor},
        {"Group 4", {.compression = COMPRESSION_CCITTFAX4}, 64, kRead},
        {"32 pixels wide", {}, 32, kRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.messages.clear();
        const std::string path = imagetest::TempPath("unsuitable.tif");
        WriteWithLibtiff(path, {imagetest::Noise(c.width, 40, 9)}, c.page);
        CDibImage image;
        EXPECT_EQ(Open(path, image), std::make_pair(1, 0));
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{c.message});
        // None of the cases is 16 pixels wide, so this shows that the refused page did not get
        // into the image.
        EXPECT_EQ(image.Width(), 16);
    }

    // Motorola byte order has no pages: the document shows its own message for that.
    const std::string path = imagetest::TempPath("mm.tif");
    // The byte-order error comes from the page count, so Open never tries to read a page.
    WriteWithLibtiff(path, {imagetest::Noise(64, 40, 9)}, {}, "wb");
    CDibImage image;
    EXPECT_EQ(Open(path, image).first, kivrel::TIFF_ERR_BYTE_ORDER);
}

TEST_F(TiffTest, ThirtyThreePixelsWideIsReadAsSixtyFourWithWhitePadding) {
    const Picture p = imagetest::Noise(33, 20, 12);
    std::vector<uint8_t> rows = p.Rows(5);
    // 33 pixels take 5 bytes, and only the top bit of the last one belongs to the picture. The
    // other seven are set to 1, which is black here, so a reader that copied whole bytes would
    // show them.
    for (size_t y = 0; y < 20; ++y) rows[y * 5 + 4] |= 0x7F;  // junk beyond the picture in the last byte
    TiffBuilder t;
    const uint32_t strip = t.Append(rows);
    // BilevelEntries takes the width, height, compression, strip offset, strip byte count and both
    // resolutions. Here 20 rows of 5 bytes make 100.
    t.Directory(imagetest::BilevelEntries(33, 20, 1, strip, 100, t.Rational(300, 1), t.Rational(300, 1)));
    CDibImage image;
    EXPECT_EQ(Open(t.bytes, image), std::make_pair(1, 1));
    EXPECT_EQ(imagetest::FromImage(image), p.Padded(64, 32));
}

// 100 pixels are stored as 13 bytes a row but read into rows of 128 bits, or 16 bytes. The last
// three have no source in the file.
TEST_F(TiffTest, UncompressedRowsAreCopiedAndTheRestOfEachRowIsZero) {
    const Picture p = imagetest::Noise(100, 3, 13);
    TiffBuilder t;
    const uint32_t strip = t.Append(p.Rows(13));
    t.Directory(imagetest::BilevelEntries(100, 3, 1, strip, 39, t.Rational(200, 1), t.Rational(200, 1)));
    const std::string path = imagetest::TempPath("rows.tif");
    imagetest::WriteBytes(path, t.bytes);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(kivrel::TiffGetPageCount(f), 1);
    kivrel::TiffImageInfo info;
    ASSERT_EQ(kivrel::TiffGetInfo(f, 0, &info), 0);
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.rowBits, 128);
    EXPECT_EQ(info.bitsPerPixel, 1);
    EXPECT_EQ(info.xDpi, 200);
    // Filled with 0xEE, so the zeros expected at the end of each row must come from the reader and
    // not from a fresh buffer.
    std::vector<uint8_t> rows(16 * 3, 0xEE);
    ASSERT_EQ(kivrel::TiffReadPage(f, 0, rows.data()), 0);
    std::fclose(f);
    std::vector<uint8_t> want = p.Rows(16);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(std::vector<uint8_t>(&rows[y * 16], &rows[y * 16 + 13]), std::vector<uint8_t>(&want[y * 16], &want[y * 16 + 13]));
        EXPECT_EQ(std::vector<uint8_t>(&rows[y * 16 + 13], &rows[y * 16 + 16]), std::vector<uint8_t>(3, 0));
    }
}

// The fraction is cut off: 2001 / 10 is 200.1 dpi, read as 200 and shown as 7874 pixels per metre.
// A zero denominator, a zero value and one far too large all end as 15748, the same as 400 dpi.
// Only the horizontal value varies, and only that one is checked.
TEST_F(TiffTest, ResolutionsAreReadAsWholeDotsPerInch) {
    struct Case {
        uint32_t num, den;
        int32_t want;
    } cases[] = {{200, 1, 7874}, {400, 1, 15748}, {300, 0, 15748}, {0, 1, 15748}, {2001, 10, 7874}, {0xFFFFFFFF, 1, 15748}};
    for (const Case& c : cases) {
        TiffBuilder t;
        const uint32_t strip = t.Append(std::vector<uint8_t>(8 * 32));
        t.Directory(imagetest::BilevelEntries(64, 32, 1, strip, 256, t.Rational(c.num, c.den), t.Rational(200, 1)));
        CDibImage image;
        ASSERT_EQ(Open(t.bytes, image), std::make_pair(1, 1));
        EXPECT_EQ(image.GetInfo()->bmiHeader.biXPelsPerMeter, c.want) << c.num << "/" << c.den;
    }
}

// ---- Files that point outside themselves, loop, or cannot be decoded ----

// A 64 x 32 uncompressed page with the given changes to its directory.
std::vector<uint8_t> Page(const std::function<void(std::vector<TiffBuilder::Entry>&, TiffBuilder&)>& change) {
    // The change runs before the directory is appended, so it can still alter the entries and sees
    // the file as it is at that point, with the pixels and resolutions but no directory.
    TiffBuilder t;
    const uint32_t strip = t.Append(imagetest::Marks(64, 32).Rows(8));
    auto entries = imagetest::BilevelEntries(64, 32, 1, strip, 256, t.Rational(300, 1), t.Rational(300, 1));
    change(entries, t);
    t.Directory(entries);
    return t.bytes;
}
// An existing entry is replaced where it stands. A new one is sorted in, because the entries of a
// TIFF directory have to be in ascending order of tag.
void Set(std::vector<TiffBuilder::Entry>& entries, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    for (auto& e : entries)
        if (e.tag == tag) {
            e = {tag, type, count, value};
            return;
        }
    entries.push_back({tag, type, count, value});
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
}
// Works on the entry list before the file is built, unlike DropEntry, which cuts into finished
// bytes. Dropping an absent tag does nothing.
void Drop(std::vector<TiffBuilder::Entry>& entries, uint16_t tag) {
    std::erase_if(entries, [tag](auto& e) { return e.tag == tag; });
}

TEST_F(TiffTest, BrokenAndUndecodablePagesAreRefused) {
    using E = std::vector<TiffBuilder::Entry>;
    // Each case breaks one thing in a page that is otherwise readable. The rational at 0xFFFFFFF8
    // ends exactly at 2^32, where a 32-bit sum would wrap to 0 and look valid. A RowsPerStrip of 8
    // asks for 32 / 8 = 4 strips: one case supplies a single offset, another a table of four that
    // lies outside the file.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"strip outside the file", Page([](E& e, TiffBuilder&) { Set(e, 273, 4, 1, 1u << 30); }), kRead},
        {"strip running past the end", Page([](E& e, TiffBuilder& t) { Set(e, 273, 4, 1, uint32_t(t.bytes.size() - 100)); }), kRead},
        {"rational outside the file", Page([](E& e, TiffBuilder&) { Set(e, 282, 5, 1, 0xFFFFFFF8); }), kRead},
        {"strip table outside the file", Page([](E& e, TiffBuilder&) { Set(e, 273, 4, 4, 0x7FFFFFF0); Set(e, 278, 4, 1, 8); }), kRead},
        {"no strip offsets", Page([](E& e, TiffBuilder&) { Drop(e, 273); }), kRead},
        {"no width", Page([](E& e, TiffBuilder&) { Drop(e, 256); }), kRead},
        {"too wide for 16 bits", Page([](E& e, TiffBuilder&) { Set(e, 256, 4, 1, 70000); }), kRead},
        {"rows per strip 0", Page([](E& e, TiffBuilder&) { Set(e, 278, 4, 1, 0); }), kRead},
        {"too few strips", Page([](E& e, TiffBuilder&) { Set(e, 278, 4, 1, 8); }), kRead},
        {"compression 0", Page([](E& e, TiffBuilder&) { Set(e, 259, 3, 1, 0); }), kCompression},
        {"G3 uncompressed mode", Page([](E& e, TiffBuilder&) { Set(e, 259, 3, 1, 3); Set(e, 292, 4, 1, 2); }), kCompression},
        {"G3 unknown option", Page([](E& e, TiffBuilder&) { Set(e, 259, 3, 1, 3); Set(e, 292, 4, 1, 8); }), kCompression},
        {"G3 strip that is no code", Page([](E& e, TiffBuilder&) { Set(e, 259, 3, 1, 3); }), kRead},
        {"RLE without strip byte counts", Page([](E& e, TiffBuilder&) { Set(e, 259, 3, 1, 2); Drop(e, 279); }), kRead},
        {"0 bits per sample", Page([](E& e, TiffBuilder&) { Set(e, 258, 3, 1, 0); }), kCompression},
        {"Compression 7", Page([](E& e, TiffBuilder&) { Set(e, 259, 3, 1, 7); }), kRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.messages.clear();
        CDibImage image;
        // The image starts with noise while the test pages hold marks, so the last check proves
        // that a refused read leaves the earlier picture untouched.
        ASSERT_TRUE(imagetest::Load(image, imagetest::Noise(64, 32, 1)));
        // The count is 1 for all of these files: counting does not reject what is wrong inside the
        // page.
        EXPECT_EQ(Open(c.bytes, image), std::make_pair(1, 0));
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(imagetest::FromImage(image), imagetest::Noise(64, 32, 1));
    }
}

TEST_F(TiffTest, DirectoryChainsEndWhereTheyLeaveTheFileOrLoop) {
    // Builds pages that share one strip, marks them as pages and hands over the directory offsets.
    // The callback then damages the finished file, for instance by overwriting the next-directory
    // field of one of them.
    auto multi = [](int pages, std::function<void(TiffBuilder&, std::vector<uint32_t>&)> link) {
        TiffBuilder t;
        const uint32_t strip = t.Append(std::vector<uint8_t>(256));
        std::vector<uint32_t> dirs;
        for (int i = 0; i < pages; ++i) {
            auto e = imagetest::BilevelEntries(64, 32, 1, strip, 256, t.Rational(300, 1), t.Rational(300, 1));
            Set(e, 254, 4, 1, 2);
            dirs.push_back(t.Directory(e));
        }
        link(t, dirs);
        return t.bytes;
    };
    // Open also tries page 0 when the count is positive, but only the count or error code is kept.
    auto count = [this](const std::vector<uint8_t>& bytes) {
        CDibImage image;
        return Open(bytes, image).first;
    };
    // The undamaged chain comes first, to show that the three pages are linked. Then the second of
    // two directories points back to the first, and after that a single one points to itself. Each
    // directory is counted once.
    EXPECT_EQ(count(multi(3, [](TiffBuilder&, std::vector<uint32_t>&) {})), 3);
    EXPECT_EQ(count(multi(2, [](TiffBuilder& t, std::vector<uint32_t>& d) { imagetest::PutU32(t.bytes, t.NextField(d[1]), d[0]); })), 2);
    EXPECT_EQ(count(multi(1, [](TiffBuilder& t, std::vector<uint32_t>& d) { imagetest::PutU32(t.bytes, t.NextField(d[0]), d[0]); })), 1);
    // A damaged later directory ends the pages there; page 0 is still read.
    EXPECT_EQ(count(multi(3, [](TiffBuilder& t, std::vector<uint32_t>& d) { imagetest::PutU32(t.bytes, t.NextField(d[1]), 1u << 31); })),
              2);
    // 900 entries would need 10800 bytes, far more than the file has. The damaged second directory
    // is not counted, and the third can no longer be reached.
    EXPECT_EQ(count(multi(3, [](TiffBuilder& t, std::vector<uint32_t>& d) { imagetest::PutU16(t.bytes, d[1], 900); })), 1);
    {
        std::vector<uint8_t> cut = multi(2, [](TiffBuilder&, std::vector<uint32_t>&) {});
        cut.resize(cut.size() - 10);  // the second directory's last entry and its next offset
        CDibImage image;
        EXPECT_EQ(Open(cut, image), std::make_pair(1, 1));
        EXPECT_EQ(image.Width(), 64);
    }
    // With no usable first directory there is no page to fall back on, so the result is an error
    // code and not a count of 0.
    EXPECT_EQ(count(multi(1, [](TiffBuilder& t, std::vector<uint32_t>&) { imagetest::PutU32(t.bytes, 4, 1u << 31); })),
              kivrel::TIFF_ERR_RANGE);
    // The first directory's entries run past the end of the file.
    EXPECT_EQ(count(multi(1, [](TiffBuilder& t, std::vector<uint32_t>& d) { imagetest::PutU16(t.bytes, d[0], 900); })),
              kivrel::TIFF_ERR_RANGE);
    // Four bytes hold a valid signature but no directory offset, which is a range error. A wrong
    // signature, 43 in place of 42, and an empty file both give the byte-order code.
    EXPECT_EQ(count({'I', 'I', 42, 0}), kivrel::TIFF_ERR_RANGE);
    EXPECT_EQ(count({'I', 'I', 43, 0, 8, 0, 0, 0}), kivrel::TIFF_ERR_BYTE_ORDER);
    EXPECT_EQ(count({}), kivrel::TIFF_ERR_BYTE_ORDER);
}

TEST_F(TiffTest, EachFileStartsWithFreshTagValues) {
    // A colour file, then a bilevel one that relies on the default of one sample per pixel.
    CDibImage image;
    // The refused file sets three samples per pixel. The next one leaves out samples and bits per
    // pixel, both 1 by default, so it is readable only if the 3 is not carried over. The single
    // message at the end belongs to the first file.
    EXPECT_EQ(Open(Page([](auto& e, TiffBuilder&) { Set(e, 277, 3, 1, 3); }), image).second, 0);
    EXPECT_EQ(Open(Page([](auto& e, TiffBuilder&) { Drop(e, 277); Drop(e, 258); }), image), std::make_pair(1, 1));
    EXPECT_EQ(imagetest::FromImage(image), imagetest::Marks(64, 32));
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{kColor});
}

TEST_F(TiffTest, StripTablesOfShortsAndStripsOutOfOrderAreRead) {
    // Uncompressed, three strips with 16-bit offsets, stored last strip first.
    const Picture p = imagetest::Noise(64, 30, 31);
    const std::vector<uint8_t> rows = p.Rows(8);
    TiffBuilder t;
    uint32_t at[3];
    // Ten rows of 8 bytes make 80 bytes a strip. The strips go in as 2, 1, 0, but each offset is
    // kept under its own index, so the table still follows the picture from top to bottom.
    for (int s = 2; s >= 0; --s) at[s] = t.Append(std::vector<uint8_t>(rows.begin() + s * 80, rows.begin() + std::min(240, s * 80 + 80)));
    std::vector<uint8_t> table(6);
    for (int s = 0; s < 3; ++s) imagetest::PutU16(table, 2 * s, uint16_t(at[s]));
    // Three shorts are 6 bytes and do not fit the 4-byte value field, so the entry holds the
    // table's offset.
    const uint32_t tableAt = t.Append(table);
    auto e = imagetest::BilevelEntries(64, 30, 1, 0, 0, t.Rational(300, 1), t.Rational(300, 1));
    Set(e, 273, 3, 3, tableAt);
    Set(e, 278, 4, 1, 10);
    // Uncompressed strips can do without byte counts, as their size follows from rows and row
    // length. RLE strips cannot, and an earlier case has them refused.
    Drop(e, 279);
    t.Directory(e);
    CDibImage image;
    EXPECT_EQ(Open(t.bytes, image), std::make_pair(1, 1));
    EXPECT_EQ(imagetest::FromImage(image), p.Padded(64, 32));

    // CCITT RLE strips from libtiff, put back into the file in reverse order.
    const Picture q = imagetest::Marks(1728, 90);
    const std::string path = imagetest::TempPath("rle.tif");
    WriteWithLibtiff(path, {q}, {.compression = COMPRESSION_CCITTRLE, .rowsPerStrip = 30});
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<std::vector<uint8_t>> strips(3);
    for (uint32_t s = 0; s < 3; ++s) {
        // The raw calls return the strips still coded, so they can go into another file unchanged.
        // 90 rows in strips of 30 make three.
        strips[s].resize(size_t(TIFFRawStripSize(tif, s)));
        ASSERT_EQ(TIFFReadRawStrip(tif, s, strips[s].data(), tmsize_t(strips[s].size())), tmsize_t(strips[s].size()));
    }
    TIFFClose(tif);
    TiffBuilder r;
    std::vector<uint8_t> offsets(12), counts(12);
    for (int s = 2; s >= 0; --s) {
        // The coded strips differ in length, so each one's offset and byte count must be stored
        // under the same index.
        imagetest::PutU32(offsets, 4 * s, r.Append(strips[s]));
        imagetest::PutU32(counts, 4 * s, uint32_t(strips[s].size()));
    }
    // Compression 2 is CCITT RLE. The zeros for strip offset and byte count only hold the place
    // until the tables are set below.
    auto re = imagetest::BilevelEntries(1728, 90, 2, 0, 0, r.Rational(200, 1), r.Rational(200, 1));
    Set(re, 273, 4, 3, r.Append(offsets));
    Set(re, 279, 4, 3, r.Append(counts));
    Set(re, 278, 4, 1, 30);
    r.Directory(re);
    EXPECT_EQ(Open(r.bytes, image), std::make_pair(1, 1));
    EXPECT_EQ(imagetest::FromImage(image), q.Padded(1728, 96));
}

// The three calls separate the two messages. A missing folder fails on opening, while /dev/full
// opens normally and fails when data is written to it, both without compression and with Group 3.
TEST_F(TiffTest, WriteFailuresAreReported) {
    CDibImage image;
    ASSERT_TRUE(imagetest::Load(image, imagetest::Marks(64, 32)));
    EXPECT_EQ(image.WriteTiff(imagetest::TempPath("no/such/folder/x.tif"), false), 0);
    EXPECT_EQ(image.WriteTiff("/dev/full", false), 0);
    EXPECT_EQ(image.WriteTiff("/dev/full", true), 0);
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{"Die Datei kann nicht geöffnet werden.",
                                                          "Die Datei kann nicht geschrieben werden.",
                                                          "Die Datei kann nicht geschrieben werden."}));
    std::FILE* f = std::tmpfile();
    // The rest of the call is consistent, with 64 pixels in 8-byte rows and 32 rows of them, so
    // the mode is the only reason for the refusal.
    const kivrel::TiffImageInfo info{64, 32, 64, 1, 300, 300};
    const std::vector<uint8_t> rows(8 * 32);
    for (int mode : {1, 3, 4, 5, 6, -1}) EXPECT_EQ(kivrel::TiffWriteImage(f, rows.data(), &info, mode), kivrel::TIFF_ERR_COMPRESSION);
    std::fclose(f);
}

TEST_F(TiffTest, MemoryFailuresInsideTheModuleAreShownAsTheStepTheyStop) {
    // Reading: the copy of the file for the directory is a memory failure; the
    // second copy, for the pixels, is a page that cannot be read. Writing: the
    // coding buffer is a failed write. Only the first asks the program to close.
    const std::string path = imagetest::TempPath("memory.tif");
    CDibImage image;
    ASSERT_TRUE(imagetest::Load(image, imagetest::Marks(1728, 64)));
    ASSERT_EQ(image.WriteTiff(path, false), 1);
    // The failure is aimed by size: the module copies the whole file into a block of exactly this
    // length, so that length picks out the copies among other allocations.
    const size_t fileBytes = imagetest::ReadBytes(path).size();
    struct Case {
        const char* name;
        ArrayFailure failure;
        bool write;
        const char* message;
    } cases[] = {
        {"directory copy", {fileBytes, 0}, false, "Unzureichender Speicher."},
        {"pixel copy", {fileBytes, 1}, false, kRead},
        {"coding buffer", {CODEC_OUTPUT_CAPACITY, 0}, true, "Die Datei kann nicht geschrieben werden."},
    };
    int closeRequests = 0;
    // The callback refers to a local variable, so it is removed at the end of the test.
    kivrel::SetCloseRequester([&] { ++closeRequests; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.messages.clear();
        closeRequests = 0;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        // Done before the failure is armed, so that nothing allocated while counting can use it
        // up.
        ASSERT_EQ(kivrel::TiffGetPageCount(f), 1);
        CDibImage loaded;
        g_arrayFailure = c.failure;
        EXPECT_EQ(c.write ? image.WriteTiff(imagetest::TempPath("memory_g3.tif"), true) : loaded.ReadTiff(f, 0), 0);
        // The allocation function clears this field when it fires. A value other than 0 would mean
        // that no matching block was requested and the case tested nothing.
        EXPECT_EQ(g_arrayFailure.bytes, 0u) << "the allocation was reached";
        // Disarmed in any case, so a failure that did not fire cannot strike in a later case or
        // test.
        g_arrayFailure = {};
        std::fclose(f);
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{c.message});
        // Compared as strings, since comparing the two pointers would not compare the texts.
        EXPECT_EQ(closeRequests, c.message == std::string("Unzureichender Speicher.") ? 1 : 0);
        EXPECT_EQ(loaded.Width(), 16);
    }
    kivrel::SetCloseRequester(nullptr);
}

TEST_F(TiffTest, ImagesRoundTripThroughBothWriters) {
    const Picture p = imagetest::Noise(1728, 96, 44);
    CDibImage image;
    ASSERT_TRUE(imagetest::Load(image, p));
    // A blank image of unpadded width: its 16-byte rows are written as the 14 bytes of ImageWidth 112.
    CDibImage narrow;
    ASSERT_EQ(narrow.Create(100, 40), 1);
    const Picture marks = imagetest::Marks(100, 40);
    const std::vector<uint8_t> rows = marks.Rows(16);
    // The bitmap stores its bottom row first, so picture row 0 goes to row 39 of the buffer.
    for (int y = 0; y < 40; ++y) std::memcpy(narrow.GetBits() + (39 - y) * 16, &rows[y * 16], 16);
    for (bool g3 : {false, true}) {
        SCOPED_TRACE(g3);
        const std::string path = imagetest::TempPath("round.tif");
        ASSERT_EQ(image.WriteTiff(path, g3), 1);
        CDibImage again;
        EXPECT_EQ(Open(path, again), std::make_pair(1, 1));
        // 1728 and 96 are already multiples of 32, so this picture comes back without padding.
        EXPECT_EQ(imagetest::FromImage(again), p);

        ASSERT_EQ(narrow.WriteTiff(path, g3), 1);
        EXPECT_EQ(Open(path, again), std::make_pair(1, 1));
        // The file is 112 x 40, and reading pads it to 128 x 64. Whatever lies beyond the 100
        // original columns must be white.
        EXPECT_EQ(imagetest::FromImage(again), marks.Padded(128, 64));
    }
}

}  // namespace
