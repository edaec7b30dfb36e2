// The codec against libtiff's CCITT coder in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/platform/brenza/CodecTestUtil.h"
#include "tests/platform/brenza/MemoryTiff.h"

namespace {

using namespace codectest;
using testpages::Bitmap;

struct Page {
    std::string name;
    Bitmap bitmap;
};

std::vector<Page> Pages() {
    std::vector<Page> pages;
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
        TIFFSetWarningHandler(nullptr);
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
    for (int y = 0; y < height; ++y)
        for (int x = 1; x < width; x += 2) b.Set(x, y, true);
    return b;
}

TEST_F(TiffInterop, LibtiffDecodesOurStrips) {
    std::vector<Page> pages;
    for (const Page& p : *pages_)
        if (p.name.rfind("alternating", 0) != 0) pages.push_back(p);
    for (int width : {64, 1728, 2480}) pages.push_back({"stripes_" + std::to_string(width), Stripes(width, 9)});
    for (const Page& p : pages) {
        MemoryTiff file;
        ASSERT_TRUE(WrapStrip(file, p.bitmap.width, p.bitmap.height, EncodeG3(p.bitmap), TiffLayout{}))
            << p.name;
        Bitmap decoded;
        ASSERT_TRUE(ReadWithLibtiff(file, decoded)) << p.name;
        EXPECT_TRUE(decoded == p.bitmap) << p.name;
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
        ASSERT_GT(ours.size(), theirs.size()) << p.name;
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end() - 1, ours.begin())) << p.name;
    }
}

TEST_F(TiffInterop, WeDecodeLibtiffG3Strips) {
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
            const Decoded d = Decode(RawStrips(file), CODEC_MODE_T4_1D, p.bitmap.width, p.bitmap.height);
            ASSERT_EQ(d.status, CODEC_DONE) << v.name << " " << p.name;
            EXPECT_TRUE(d.page == p.bitmap) << v.name << " " << p.name;
        }
    }
}

TEST_F(TiffInterop, WeDecodeLibtiffRleStrips) {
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

TEST_F(TiffInterop, TruncatedRleStripsFail) {
    const Bitmap page = testpages::TextPage(300, 80);
    MemoryTiff file;
    ASSERT_TRUE(WriteWithLibtiff(file, page, TiffLayout{.compression = COMPRESSION_CCITTRLE,
                                                        .fillOrder = FILLORDER_MSB2LSB}));
    const std::vector<uint8_t> code = RawStrips(file);
    for (size_t n = 1; n < code.size(); ++n) {
        const std::vector<uint8_t> cut(code.begin(), code.begin() + long(n));
        EXPECT_EQ(Decode(cut, CODEC_MODE_RLE, page.width, page.height).status, CODEC_DECODE_FAILED) << n;
    }
}

}  // namespace
