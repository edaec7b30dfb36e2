// The codec against libtiff's CCITT coder in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/platform/brenza/CodecTestUtil.h"
#include "tests/platform/brenza/MemoryTiff.h"

namespace {

using namespace codectest;
using testpages::Bitmap;

// Runs bilevel pages through the codec and through libtiff and compares the outcome, in both
// directions. In one direction EncodeT6 and EncodeG3 output is wrapped in an in-memory TIFF for
// libtiff to decode, or compared byte for byte with what libtiff's coder writes. In the other,
// libtiff writes the strips and Decode must give the page back, from joined data or strip by strip
// through DecodeStrips. The sample pages are built once for the suite and only read by the tests,
// which copy the list when they need more. The last tests cut and damage libtiff's data to see how
// decoding fails.
struct Page {
    std::string name;
    Bitmap bitmap;
};

std::vector<Page> Pages() {
    std::vector<Page> pages;
    // Three widths with four patterns give 12 pages, and the two text pages below bring the list
    // to 14. The height of 33 is not a multiple of 16, so a layout of 16 rows per strip ends with
    // a strip of a single row.
    for (int width : {64, 1728, 2480}) {
        const std::string w = std::to_string(width);
        pages.push_back({"white_" + w, testpages::White(width, 33)});
        pages.push_back({"black_" + w, testpages::Black(width, 33)});
        pages.push_back({"alternating_" + w, testpages::Alternating(width, 33)});
        pages.push_back({"noise_" + w, testpages::Noise(width, 33, uint32_t(width))});
    }
    pages.push_back({"text_fax", testpages::TextPage(testpages::kFaxWidth, testpages::kFaxHeight + 1)});
    pages.push_back({"text_a4", testpages::TextPage(testpages::kA4Width, testpages::kA4Height)});
    return pages;
}

class TiffInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A null handler silences libtiff for the whole process, not just for this suite.
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);  // results are checked; alternating rows overflow its decoder
        // Held through a pointer so that the pages are built when the suite starts and released in
        // TearDownTestSuite, not during static initialization.
        pages_ = new std::vector<Page>(Pages());
    }
    static void TearDownTestSuite() {
        delete pages_;
        pages_ = nullptr;
    }
    static std::vector<Page>* pages_;
};
std::vector<Page>* TiffInterop::pages_ = nullptr;

// Single-pixel columns, every row starting white. libtiff's decoder keeps
// room for only `width` runs a row when the width is a multiple of 32, so it
// refuses checkerboard rows that start black (width + 1 runs) even from its
// own coder; these rows stay within that.
Bitmap Stripes(int width, int height) {
    Bitmap b = testpages::White(width, height);
    // Black starts at column 1. At width 64 the black columns are 1, 3, up to 63, which makes 64
    // runs, exactly the width; at width 1 the row stays white.
    for (int y = 0; y < height; ++y)
        for (int x = 1; x < width; x += 2) b.Set(x, y, true);
    return b;
}

TEST_F(TiffInterop, LibtiffDecodesOurStrips) {
    std::vector<Page> pages;
    // rfind with position 0 can match only at the start, so this is a prefix test. It drops the
    // checkerboard pages, and the stripes added next take their place at the same three widths.
    for (const Page& p : *pages_)
        if (p.name.rfind("alternating", 0) != 0) pages.push_back(p);
    for (int width : {64, 1728, 2480}) pages.push_back({"stripes_" + std::to_string(width), Stripes(width, 9)});
    const TiffLayout g4{.compression = COMPRESSION_CCITTFAX4, .fillOrder = FILLORDER_MSB2LSB};
    for (const Page& p : pages) {
        for (bool twoD : {false, true}) {
            MemoryTiff file;
            // twoD picks the coder and the layout together. The two must agree, because libtiff
            // chooses its decoder from the tags and not from the data.
            ASSERT_TRUE(WrapStrip(file, p.bitmap.width, p.bitmap.height,
                                  twoD ? EncodeT6(p.bitmap) : EncodeG3(p.bitmap), twoD ? g4 : TiffLayout{}))
                << p.name;
            Bitmap decoded;
            ASSERT_TRUE(ReadWithLibtiff(file, decoded)) << p.name << " 2D " << twoD;
            EXPECT_TRUE(decoded == p.bitmap) << p.name << " 2D " << twoD;
        }
    }
}

TEST_F(TiffInterop, OurT6StripsEqualLibtiffsGroup4) {
    for (const Page& p : *pages_) {
        MemoryTiff file;
        // The layout sets no rowsPerStrip, so the page is one strip and can be compared with a
        // single EncodeT6 result; in a split file the coder would start afresh at each strip.
        ASSERT_TRUE(WriteWithLibtiff(
            file, p.bitmap, TiffLayout{.compression = COMPRESSION_CCITTFAX4, .fillOrder = FILLORDER_MSB2LSB}));
        EXPECT_EQ(EncodeT6(p.bitmap), RawStrips(file)) << p.name;
    }
}

TEST_F(TiffInterop, OurRowCodesEqualLibtiffs) {
    // libtiff puts the same codes, but starts its RTC on a byte boundary;
    // without RTC its strip is a prefix of ours up to the last, partial byte.
    for (const Page& p : *pages_) {
        MemoryTiff file;
        ASSERT_TRUE(WriteWithLibtiff(file, p.bitmap, TiffLayout{.faxMode = FAXMODE_NORTC}));
        const std::vector<uint8_t> theirs = RawStrips(file), ours = EncodeG3(p.bitmap);
        ASSERT_FALSE(theirs.empty());
        // std::equal below has no end for its second range, so this check is what keeps it from
        // reading past ours. It has to stay an ASSERT, as does the one above, which makes end() -
        // 1 valid.
        ASSERT_GT(ours.size(), theirs.size()) << p.name;
        // The last byte is left out because libtiff pads it after the final row code, while ours
        // carries on with further code bits there.
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end() - 1, ours.begin())) << p.name;
    }
}

TEST_F(TiffInterop, WeDecodeLibtiffG3Strips) {
    // The initializers below name the members of TiffLayout, and C++ requires them in the order in
    // which the members are declared.
    struct Variant {
        const char* name;
        TiffLayout layout;
    };
    const Variant variants[] = {
        {"plain", TiffLayout{}},
        {"fill bits", TiffLayout{.group3Options = GROUP3OPT_FILLBITS}},
        {"no RTC", TiffLayout{.faxMode = FAXMODE_NORTC}},
        {"no EOL", TiffLayout{.faxMode = FAXMODE_NOEOL | FAXMODE_NORTC}},
        {"strips of 16 rows", TiffLayout{.rowsPerStrip = 16}},
        {"strips of 16 rows with fill bits",
         TiffLayout{.group3Options = GROUP3OPT_FILLBITS, .rowsPerStrip = 16}},
    };
    for (const Variant& v : variants) {
        for (const Page& p : *pages_) {
            MemoryTiff file;
            ASSERT_TRUE(WriteWithLibtiff(file, p.bitmap, v.layout)) << v.name << " " << p.name;
            // A split file is decoded here as one joined run of bytes with the height of the whole
            // page, so the decoder has to carry on across strip boundaries. The raw data holds no
            // dimensions, which is why both are passed in.
            const Decoded d = Decode(RawStrips(file), CODEC_MODE_T4_1D, p.bitmap.width, p.bitmap.height);
            ASSERT_EQ(d.status, CODEC_DONE) << v.name << " " << p.name;
            EXPECT_TRUE(d.page == p.bitmap) << v.name << " " << p.name;
        }
    }
}

TEST_F(TiffInterop, WeDecodeLibtiffRleStrips) {
    // 0 leaves the page in one strip; 16 splits the pages of 33 rows into 16, 16 and 1.
    for (uint32_t rowsPerStrip : {0u, 16u}) {
        for (const Page& p : *pages_) {
            MemoryTiff file;
            const TiffLayout layout{.compression = COMPRESSION_CCITTRLE,
                                    .fillOrder = FILLORDER_MSB2LSB,
                                    .rowsPerStrip = rowsPerStrip};
            ASSERT_TRUE(WriteWithLibtiff(file, p.bitmap, layout)) << p.name;
            const Decoded d = Decode(RawStrips(file), CODEC_MODE_RLE, p.bitmap.width, p.bitmap.height);
            ASSERT_EQ(d.status, CODEC_DONE) << p.name << " rows per strip " << rowsPerStrip;
            EXPECT_TRUE(d.page == p.bitmap) << p.name << " rows per strip " << rowsPerStrip;
        }
    }
}

// Decodes every strip of `file` on its own, as a TIFF reader does.
Decoded DecodeStrips(MemoryTiff& file, uint8_t mode, int width, int height, uint32_t rowsPerStrip) {
    Decoded all;
    // The result has its full size from the start, because the decoded strips are copied into
    // their rows below.
    all.page = testpages::White(width, height);
    const std::vector<std::vector<uint8_t>> strips = RawStripList(file);
    const int perStrip = rowsPerStrip ? int(rowsPerStrip) : height;
    // The expected count is rounded up: 33 rows at 16 per strip give (33 + 15) / 16 = 3. With
    // another count nothing is decoded, and the status stays what a new Decoded holds.
    if (strips.size() != size_t((height + perStrip - 1) / perStrip)) return all;
    for (size_t s = 0; s < strips.size(); ++s) {
        // The last strip may be shorter. For 33 rows and strip 2, first is 32 and rows is min(16,
        // 1) = 1.
        const int first = int(s) * perStrip, rows = std::min(perStrip, height - first);
        const Decoded d = Decode(strips[s], mode, width, rows);
        // Overwritten for each strip, and the first failure ends the loop, so CODEC_DONE at the
        // end means that no strip failed.
        all.status = d.status;
        if (d.status != CODEC_DONE) return all;
        // Strip and page have the same width and therefore the same row size, so the strip's bits
        // can be copied in one block starting at its first row.
        std::copy(d.page.bits.begin(), d.page.bits.end(), all.page.Row(first));
    }
    return all;
}

// Pairs a way for libtiff to write with the codec mode that must read it. The mode has to match
// the layout's compression, fill order and 2D option, since Decode is told nothing else about the
// data.
struct ModeVariant {
    const char* name;
    uint8_t mode;
    TiffLayout layout;
};

constexpr uint32_t k2D = GROUP3OPT_2DENCODING;

// libtiff's 2D coder puts a 1D row every 2 rows at low vertical resolution
// and every 4 above 150 dpi.
const ModeVariant kLibtiffVariants[] = {
    {"G3 1D, FillOrder 1", CODEC_MODE_T4_1D_MSB, TiffLayout{.fillOrder = FILLORDER_MSB2LSB}},
    {"G3 1D, FillOrder 1, fill bits, strips of 16", CODEC_MODE_T4_1D_MSB,
     TiffLayout{.fillOrder = FILLORDER_MSB2LSB, .group3Options = GROUP3OPT_FILLBITS, .rowsPerStrip = 16}},
    {"G3 1D, FillOrder 1, no EOL", CODEC_MODE_T4_1D_MSB,
     TiffLayout{.fillOrder = FILLORDER_MSB2LSB, .faxMode = FAXMODE_NOEOL | FAXMODE_NORTC}},
    {"G3 2D K 2, FillOrder 2", CODEC_MODE_T4_2D, TiffLayout{.group3Options = k2D, .yResolution = 98}},
    {"G3 2D K 4, FillOrder 2", CODEC_MODE_T4_2D, TiffLayout{.group3Options = k2D, .yResolution = 196}},
    {"G3 2D K 4, FillOrder 2, fill bits, no RTC", CODEC_MODE_T4_2D,
     TiffLayout{.group3Options = k2D | GROUP3OPT_FILLBITS, .faxMode = FAXMODE_NORTC, .yResolution = 196}},
    {"G3 2D K 2, FillOrder 1", CODEC_MODE_T4_2D_MSB,
     TiffLayout{.fillOrder = FILLORDER_MSB2LSB, .group3Options = k2D, .yResolution = 98}},
    {"G3 2D K 4, FillOrder 1, fill bits, strips of 16", CODEC_MODE_T4_2D_MSB,
     TiffLayout{.fillOrder = FILLORDER_MSB2LSB, .group3Options = k2D | GROUP3OPT_FILLBITS,
                .rowsPerStrip = 16, .yResolution = 196}},
    {"G4, FillOrder 1", CODEC_MODE_T6,
     TiffLayout{.compression = COMPRESSION_CCITTFAX4, .fillOrder = FILLORDER_MSB2LSB}},
    {"G4, FillOrder 1, strips of 16", CODEC_MODE_T6,
     TiffLayout{.compression = COMPRESSION_CCITTFAX4, .fillOrder = FILLORDER_MSB2LSB, .rowsPerStrip = 16}},
    {"G4, FillOrder 2", CODEC_MODE_T6_LSB, TiffLayout{.compression = COMPRESSION_CCITTFAX4}},
    {"RLE, FillOrder 2", CODEC_MODE_RLE_LSB, TiffLayout{.compression = COMPRESSION_CCITTRLE}},
    {"RLE, FillOrder 2, strips of 16", CODEC_MODE_RLE_LSB,
     TiffLayout{.compression = COMPRESSION_CCITTRLE, .rowsPerStrip = 16}},
};

TEST_F(TiffInterop, WeDecodeLibtiffStripsInEveryMode) {
    // A copy, so that the extra pages stay out of the shared list.
    std::vector<Page> pages = *pages_;
    // None of these widths is a multiple of 8, so rows end inside a byte: 13 is 8 + 5 and 2700 is
    // 337 x 8 + 4. The shared pages have widths that fill whole bytes.
    for (int width : {1, 13, 2700}) {
        pages.push_back({"noise_" + std::to_string(width), testpages::Noise(width, 37, uint32_t(width))});
        pages.push_back({"stripes_" + std::to_string(width), Stripes(width, 5)});
    }
    for (const ModeVariant& v : kLibtiffVariants) {
        for (const Page& p : pages) {
            MemoryTiff file;
            ASSERT_TRUE(WriteWithLibtiff(file, p.bitmap, v.layout)) << v.name << " " << p.name;
            const Decoded d =
                DecodeStrips(file, v.mode, p.bitmap.width, p.bitmap.height, v.layout.rowsPerStrip);
            ASSERT_EQ(d.status, CODEC_DONE) << v.name << " " << p.name;
            EXPECT_TRUE(d.page == p.bitmap) << v.name << " " << p.name;
            // libtiff's own reading of the file, where its decoder manages the
            // page (see Stripes), is the same.
            Bitmap theirs;
            if (ReadWithLibtiff(file, theirs)) {
                EXPECT_TRUE(d.page == theirs) << v.name << " " << p.name;
            }
        }
    }
}

TEST_F(TiffInterop, CutOrDamagedStripsFailInEveryMode) {
    const Bitmap page = testpages::TextPage(300, 81);
    // The fixed seed makes the damage the same on each run, so a failing round can be repeated.
    std::mt19937 random(9);
    for (const ModeVariant& v : kLibtiffVariants) {
        // Decode gets the data as one strip of the full page height here, so the split layouts are
        // left out.
        if (v.layout.rowsPerStrip) continue;
        MemoryTiff file;
        ASSERT_TRUE(WriteWithLibtiff(file, page, v.layout));
        const std::vector<uint8_t> code = RawStrips(file);
        // Whatever ends the data (RTC, EOFB) takes fewer than 11 bytes.
        for (size_t n = 1; n < code.size(); ++n) {
            const std::vector<uint8_t> cut(code.begin(), code.begin() + long(n));
            const Decoded d = Decode(cut, v.mode, page.width, page.height);
            // With 100 bytes of code, cuts to 88 bytes or fewer must fail. From 89 to 99 only the
            // end marker may be missing, so success is accepted, but then the page must be right.
            if (n + 11 < code.size()) {
                EXPECT_EQ(d.status, CODEC_DECODE_FAILED) << v.name << " " << n;
            } else if (d.status == CODEC_DONE) {
                EXPECT_TRUE(d.page == page) << v.name << " " << n;
            }
        }
        // Under the sanitizers any stray access fails here.
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> damaged = code;
            // Flips one to four bits: round 0 flips one, round 7 flips 1 + 3 = 4.
            for (int k = 0; k < 1 + round % 4; ++k) damaged[random() % damaged.size()] ^= uint8_t(1 << (random() % 8));
            const int status = Decode(damaged, v.mode, page.width, page.height).status;
            // A flipped bit can still leave decodable code for a different page, so success is
            // allowed and the pixels are not compared. Other status values fail.
            EXPECT_TRUE(status == CODEC_DONE || status == CODEC_DECODE_FAILED) << v.name << " " << status;
        }
    }
}

TEST_F(TiffInterop, TruncatedRleStripsFail) {
    const Bitmap page = testpages::TextPage(300, 80);
    MemoryTiff file;
    ASSERT_TRUE(WriteWithLibtiff(file, page, TiffLayout{.compression = COMPRESSION_CCITTRLE,
                                                        .fillOrder = FILLORDER_MSB2LSB}));
    const std::vector<uint8_t> code = RawStrips(file);
    // This coding has no end marker, so there is no tolerance as in the test above: even the last
    // byte belongs to the last row, and a strip short by one byte must fail.
    for (size_t n = 1; n < code.size(); ++n) {
        const std::vector<uint8_t> cut(code.begin(), code.begin() + long(n));
        EXPECT_EQ(Decode(cut, CODEC_MODE_RLE, page.width, page.height).status, CODEC_DECODE_FAILED) << n;
    }
}

}  // namespace
