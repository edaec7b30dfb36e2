// Mode 2 (T.4 one-dimensional, FillOrder 2) and mode 9 (TIFF Compression 2)
// through the codec's own entries: round trips, chunked output, what the
// decoder accepts from other writers and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/platform/brenza/CodecTestUtil.h"

namespace {

using namespace codectest;
using testpages::Bitmap;

// Checks the codec through its C entries. Pages drawn from a kind and a size are encoded, decoded
// and compared pixel by pixel, while fixed bit strings pin down the exact code of small images.
// Further tests shrink the output buffer, cut the code short, flip bits in it or spoil one field
// of a block. Many go through EncodeIn and Decode, which repeat the codec call until it reports an
// end; the block tests fill the C structures themselves and so also cover the progress an encode
// block carries from call to call.
struct PageCase {
    const char* kind;
    int width;
    int height;
};

// The four patterns are matched by name and every other kind falls through to the text page, which
// is why "text" is never compared.
Bitmap MakePage(const PageCase& c) {
    const std::string kind = c.kind;
    if (kind == "white") return testpages::White(c.width, c.height);
    if (kind == "black") return testpages::Black(c.width, c.height);
    if (kind == "alternating") return testpages::Alternating(c.width, c.height);
    // The seed depends only on the size, so a failing page can be made again: 13 x 37 uses 13 * 31
    // + 37 = 440.
    if (kind == "noise") return testpages::Noise(c.width, c.height, uint32_t(c.width * 31 + c.height));
    return testpages::TextPage(c.width, c.height);
}

// Gives 4 kinds * 7 widths * 2 heights = 56 pages and 3 text pages. Width 13 leaves 3 bits of its
// second byte unused, 2560 is exactly the longest make-up code, and 2700 needs that code plus more
// for a row of one colour.
std::vector<PageCase> RoundTripCases() {
    std::vector<PageCase> cases;
    for (const char* kind : {"white", "black", "alternating", "noise"})
        for (int width : {1, 13, 64, 1728, 2480, 2560, 2700})
            for (int height : {1, 37}) cases.push_back({kind, width, height});
    cases.push_back({"text", 64, 101});
    cases.push_back({"text", testpages::kFaxWidth, testpages::kFaxHeight - 1});
    cases.push_back({"text", testpages::kA4Width, testpages::kA4Height + 1});
    return cases;
}

class G3RoundTrip : public ::testing::TestWithParam<PageCase> {};

TEST_P(G3RoundTrip, DecodesToTheSamePixels) {
    const Bitmap page = MakePage(GetParam());
    for (uint8_t mode : {uint8_t(CODEC_MODE_T4_1D), uint8_t(CODEC_MODE_T6)}) {
        const std::vector<uint8_t> code = EncodeIn(mode, page);
        // EncodeIn returns no bytes after a failure, so the test stops here instead of handing
        // empty input to the decoder.
        ASSERT_FALSE(code.empty()) << int(mode);
        const Decoded d = Decode(code, mode, page.width, page.height);
        ASSERT_EQ(d.status, CODEC_DONE) << int(mode);
        EXPECT_TRUE(d.page == page) << int(mode);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique; kind and size together, as in white_13x37, meet both rules.
INSTANTIATE_TEST_SUITE_P(Pages, G3RoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) {
                             return std::string(info.param.kind) + "_" +
                                    std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST(G3Encode, CodesRowsWithEolsAndEndsWithRtc) {
    // Width 8: white 2, black 3, white 3; then a white row.
    const Bitmap page = Picture({"..###...", "........"});
    // The rows take 22 and 17 bits and the six closing EOLs 72, 111 in all, so the last of the 14
    // bytes has one spare bit, which must be zero. The second EOL starts at bit 22: rows are not
    // aligned to bytes.
    const std::vector<uint8_t> expected = Bits(
        "000000000001 0111 10 1000"    // EOL, white 2, black 3, white 3
        "000000000001 10011"           // EOL, white 8
        "000000000001 000000000001 000000000001 000000000001 000000000001 000000000001");
    EXPECT_EQ(EncodeG3(page), expected);
}

TEST(G3Encode, LongRunsTakeMakeupCodes) {
    // 2560 + 2560 + 64 + 2 white pixels then a black one; then a black row
    // that starts with a white run of zero.
    Bitmap page = testpages::White(5187, 2);
    // Column 5186 is the last one, so the row ends with its black run and no white code follows
    // it.
    page.Set(5186, 0, true);
    for (int x = 0; x < 5187; ++x) page.Set(x, 1, true);
    const std::string makeup2560 = "000000011111 ";
    // A run above 2560 repeats that make-up code, then takes a smaller make-up if 64 or more
    // remain, and closes with a terminating code: 5186 = 2560 + 2560 + 64 + 2. Rows begin with a
    // white run, hence the white zero before the black row. The 2560 code is the same for both
    // colours, while the codes for 64 differ.
    const std::vector<uint8_t> expected = Bits(
        "000000000001 " + makeup2560 + makeup2560 + "11011 0111 010 "  // white 5186, black 1
        "000000000001 00110101 " + makeup2560 + makeup2560 +
        "0000001111 10 "  // white 0, black 5187 = 2560 + 2560 + 64 + 3
        "000000000001 000000000001 000000000001 000000000001 000000000001 000000000001");
    EXPECT_EQ(EncodeG3(page), expected);
}

const uint8_t kEncodeModes[] = {CODEC_MODE_T4_1D, CODEC_MODE_T6};

TEST(G3Encode, ChunksNeverExceedTheCapacity) {
    const Bitmap page = testpages::Noise(2480, 400, 7);
    for (uint8_t mode : kEncodeModes) {
        std::vector<uint32_t> chunks;
        const std::vector<uint8_t> code = EncodeIn(mode, page, CODEC_OUTPUT_CAPACITY, &chunks);
        // More than three full buffers of code guarantees at least four chunks, so the encoder has
        // to stop and resume several times within this page.
        ASSERT_GT(code.size(), 3u * CODEC_OUTPUT_CAPACITY) << int(mode);
        ASSERT_GE(chunks.size(), 4u);
        // Covers the last chunk too: the call that reports the end must also deliver bytes.
        for (uint32_t n : chunks) EXPECT_GT(n, 0u);
        // One large buffer gives the same code in a single call.
        EXPECT_EQ(EncodeIn(mode, page, uint32_t(code.size() + 64)), code) << int(mode);
        const Decoded d = Decode(code, mode, page.width, page.height);
        ASSERT_EQ(d.status, CODEC_DONE);
        EXPECT_TRUE(d.page == page) << int(mode);
    }
}

TEST(G3Encode, TheCostliestRowsOfTheWidestPageStillFitAChunk) {
    // Single-pixel runs cost the most bits in 1D; a row of 65504 of them
    // takes more than half a chunk. In 2D noise costs more than stripes.
    for (uint8_t mode : kEncodeModes) {
        // 65504 = 2047 * 32 is the widest row whose padded length in bits still fits the 16-bit
        // rowBits field that Decode fills; the next step, 65536, would wrap to 0. A pair of single
        // pixels costs 6 + 3 bits in 1D, so a striped row takes about 32752 * 9 = 294768 bits, or
        // 36846 bytes.
        for (const Bitmap& page : {testpages::Alternating(65504, 5), testpages::Noise(65504, 5, 1)}) {
            std::vector<uint32_t> chunks;
            const std::vector<uint8_t> code = EncodeIn(mode, page, CODEC_OUTPUT_CAPACITY, &chunks);
            EXPECT_GE(chunks.size(), 2u) << int(mode);
            const Decoded d = Decode(code, mode, page.width, page.height);
            ASSERT_EQ(d.status, CODEC_DONE) << int(mode);
            EXPECT_TRUE(d.page == page) << int(mode);
        }
    }
}

TEST(G3Encode, SmallBuffersGiveTheSameCode) {
    const Bitmap page = testpages::TextPage(testpages::kFaxWidth, 300);
    for (uint8_t mode : kEncodeModes) {
        const std::vector<uint8_t> whole = EncodeIn(mode, page);
        for (uint32_t capacity : {1520u, 1600u, 4096u}) {  // just above one row's bound
            std::vector<uint32_t> chunks;
            EXPECT_EQ(EncodeIn(mode, page, capacity, &chunks), whole) << int(mode) << " " << capacity;
            // The division rounds down, so 5000 bytes at a capacity of 1600 give 3 and at least 4
            // chunks are asked for. This shows that the small buffer really split the output.
            EXPECT_GT(chunks.size(), whole.size() / capacity);
        }
    }
}

TEST(T6Encode, CodesRowsAgainstTheRowAboveAndEndsWithEofb) {
    // The streams of the decoder's crafted cases, most significant bit first.
    const Bitmap page = Picture({"..###...", "...###..", "........", "##......"});
    // Each row is coded against the one above, the first against an imaginary white row. The third
    // row is white, so it passes over the black run of the second and then ends with V0. The
    // fourth starts black and needs a white run of zero inside its horizontal code. The rows take
    // 10, 7, 5 and 14 bits and the end mark 24, so the 60 bits leave four zero bits in the eighth
    // byte.
    const std::vector<uint8_t> expected = Bits(
        "001 0111 10 1"            // H(2, 3), V0 at the end
        "011 011 1"                // VR1, VR1, V0
        "0001 1"                   // pass over the black run, V0
        "001 00110101 11 1"        // H(0, 2), V0
        "000000000001 000000000001", false);
    EXPECT_EQ(EncodeT6(page), expected);
}

// Supplies a valid 1D encode block that each test copies or uses directly. The block holds bare
// pointers into page and buffer, so neither vector may be resized while it is in use. The noise
// page is large enough that one call cannot finish it.
class EncodeBlockTest : public ::testing::Test {
protected:
    Bitmap page = testpages::Noise(1728, 400, 3);
    std::vector<uint8_t> buffer = std::vector<uint8_t>(CODEC_OUTPUT_CAPACITY);
    CodecEncodeBlock block{};

    void SetUp() override {
        block.mode = CODEC_MODE_T4_1D;
        block.flag = 6;
        block.output = buffer.data();
        block.outputCapacity = CODEC_OUTPUT_CAPACITY;
        block.input = page.bits.data();  // 1728 / 8 = 216 bytes a row, as padded
        block.width = block.width2 = 1728;
        block.height = block.height2 = 400;
    }
};

TEST_F(EncodeBlockTest, AnAbandonedEncodeLeavesNothingAndAFreshBlockStartsOver) {
    const std::vector<uint8_t> whole = EncodeG3(page);
    ASSERT_EQ(CodecEncode(&block), CODEC_CONTINUE);  // the caller gives up here
    CodecEncodeBlock fresh{};
    fresh = block;
    // The encoder keeps its place in reserved3, as the phase and row cases of the next test show.
    // Zeros there mean that nothing has been coded yet, so the copied block starts again at the
    // first row although all its other fields come from the abandoned run.
    std::memset(fresh.reserved3, 0, sizeof fresh.reserved3);
    std::vector<uint8_t> code;
    int status;
    do {
        status = CodecEncode(&fresh);
        // Each call writes from the start of the buffer again, so its bytes must be saved before
        // the next call. A failure also leaves the loop and is caught by the status check below.
        code.insert(code.end(), buffer.begin(), buffer.begin() + fresh.produced);
    } while (status == CODEC_CONTINUE);
    EXPECT_EQ(status, CODEC_DONE);
    EXPECT_EQ(code, whole);
}

TEST_F(EncodeBlockTest, RefusesBadBlocks) {
    struct Case {
        const char* what;
        void (*spoil)(CodecEncodeBlock&);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
    // Each one alters a block that is otherwise valid, so the refusal can be traced to that
    // change.
    const Case cases[] = {
        {"unknown mode", [](CodecEncodeBlock& b) { b.mode = 9; }},
        {"a mode only decoded", [](CodecEncodeBlock& b) { b.mode = CODEC_MODE_T6_LSB; }},
        {"no output", [](CodecEncodeBlock& b) { b.output = nullptr; }},
        {"no input", [](CodecEncodeBlock& b) { b.input = nullptr; }},
        {"width 0", [](CodecEncodeBlock& b) { b.width = 0; }},
        {"height 0", [](CodecEncodeBlock& b) { b.height = 0; }},
        {"capacity 0", [](CodecEncodeBlock& b) { b.outputCapacity = 0; }},
        {"capacity below one row", [](CodecEncodeBlock& b) { b.outputCapacity = 500; }},
        {"capacity below one 2D row", [](CodecEncodeBlock& b) {
             // With horizontal codes for single pixels, a pair costs 3 + 6 + 3 = 12 bits, so a row
             // of 1728 can approach 864 * 12 / 8 = 1296 bytes, well above the 600 offered.
             b.mode = CODEC_MODE_T6;
             b.outputCapacity = 600;
         }},
        {"progress past the last row", [](CodecEncodeBlock& b) {
             b.reserved3[0] = 1;
             // The row number is stored low byte first: 145 + 1 * 256 = 401, while the block has
             // 400 rows.
             b.reserved3[3] = 145;  // row 401
             b.reserved3[4] = 1;
         }},
        {"unknown phase", [](CodecEncodeBlock& b) { b.reserved3[0] = 7; }},
    };
    for (const Case& c : cases) {
        CodecEncodeBlock b = block;
        c.spoil(b);
        EXPECT_EQ(CodecEncode(&b), CODEC_FAILED) << c.what;
        // A caller that appends the produced bytes before looking at the status must gain nothing
        // from a refused block.
        EXPECT_EQ(b.produced, 0u) << c.what;
    }
    EXPECT_EQ(CodecEncode(nullptr), CODEC_FAILED);
}

// Decoder input crafted bit by bit, width 8 unless said otherwise.
struct Crafted {
    // Becomes the test's name, so it must be unique and made of letters, digits and underscores.
    const char* what;
    uint8_t mode;
    const char* bits;
    std::vector<std::string> rows;  // expected; empty: failure
    // Where rows are expected this must equal their length, because Picture takes its width from
    // the first row.
    int width = 8;
    int failingRows = 2;  // rows asked for where failure is expected
};

class CraftedDecode : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedDecode, GivesTheExpectedRowsOrFails) {
    const Crafted& c = GetParam();
    // Of the modes used here, T4_1D reads each byte from its least significant bit; the RLE cases
    // are packed from the most significant one.
    const bool lsb = c.mode == CODEC_MODE_T4_1D;
    const int rows = c.rows.size() ? int(c.rows.size()) : c.failingRows;
    const Decoded d = Decode(Bits(c.bits, lsb), c.mode, c.width, rows);
    if (c.rows.size() == 0) {
        // Damaged code gives CODEC_DECODE_FAILED, whereas CODEC_FAILED is the answer to a block
        // with bad fields.
        EXPECT_EQ(d.status, CODEC_DECODE_FAILED);
        return;
    }
    ASSERT_EQ(d.status, CODEC_DONE);
    EXPECT_TRUE(d.page == Picture(c.rows));
}

// White 9 (10100) overruns width 8, and so does the white make-up 64 (11011). The make-up case
// uses width 128 so that 2 + 64 pixels fit and only the missing terminating code is wrong. An EOL
// after 5 of 8 pixels is accepted in T4_1D and leaves the rest white. RLE has no EOLs, and its
// rows are padded to bytes: 10 code bits take 6 zeros. In the two cut cases, leading fill bits
// bring the total to 24, so that the data ends exactly inside the last code.
INSTANTIATE_TEST_SUITE_P(
    Streams, CraftedDecode,
    ::testing::Values(
        Crafted{"eols_and_rtc", CODEC_MODE_T4_1D,
                "000000000001 0111 10 1000  000000000001 00110101 011 0111 11 "
                "000000000001 000000000001 000000000001 000000000001 000000000001 000000000001",
                {"..###...", "####..##"}},
        Crafted{"no_eols", CODEC_MODE_T4_1D, "0111 10 1000 00110101 011 0111 11",
                {"..###...", "####..##"}},
        Crafted{"fill_bits_before_eols", CODEC_MODE_T4_1D,
                "0000 000000000001 0111 10 1000 0000000 000000000001 10011",
                {"..###...", "........"}},
        Crafted{"premature_eol_leaves_the_rest_white", CODEC_MODE_T4_1D,
                "000000000001 0111 10 000000000001 10011", {"..###...", "........"}},
        Crafted{"data_after_the_last_row_is_ignored", CODEC_MODE_T4_1D,
                "000000000001 10011 11111111 00000000", {"........"}},
        Crafted{"rle_rows_start_on_bytes", CODEC_MODE_RLE,
                "0111 10 1000 000000  00110101 011 0111 11 0000000", {"..###...", "####..##"}},
        Crafted{"run_past_the_width", CODEC_MODE_T4_1D, "000000000001 10100 000000000001 10011", {}},
        Crafted{"makeup_past_the_width", CODEC_MODE_T4_1D, "000000000001 11011 00110101", {}},
        Crafted{"unknown_code", CODEC_MODE_T4_1D, "000000000001 0111 0000000000000 1", {}},
        Crafted{"eol_after_a_makeup", CODEC_MODE_T4_1D,
                "000000000001 0111 0000001111 000000000001 10011", {}, 128},
        Crafted{"rtc_before_the_last_row", CODEC_MODE_T4_1D,
                "000000000001 10011 000000000001 000000000001 000000000001 000000000001 "
                "000000000001 000000000001",
                {}},
        Crafted{"data_ends_inside_a_row", CODEC_MODE_T4_1D, "000000000001 10011 000000000001 0111",
                {}},
        // The last code needs bits past the end of the data (zeros would
        // complete it: white 28, black 1).
        Crafted{"white_code_cut_by_the_end", CODEC_MODE_T4_1D, "00000000 000000000001 0011", {}, 28, 1},
        Crafted{"black_code_cut_by_the_end", CODEC_MODE_T4_1D, "000000 000000000001 0111 01", {}, 3, 1},
        Crafted{"eol_in_rle", CODEC_MODE_RLE, "000000000001 10011", {}},
        Crafted{"rle_data_ends_early", CODEC_MODE_RLE, "10011 000", {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(G3Decode, EveryTruncationFailsOrGivesTheWholeImage) {
    for (const Bitmap& page : {testpages::Noise(64, 9, 11), testpages::TextPage(200, 60)}) {
        const std::vector<uint8_t> code = EncodeG3(page);
        // Starts at 1 because empty input is refused as a bad block, not as damaged code.
        for (size_t n = 1; n < code.size(); ++n) {
            const std::vector<uint8_t> cut(code.begin(), code.begin() + long(n));
            const Decoded d = Decode(cut, CODEC_MODE_T4_1D, page.width, page.height);
            // The closing EOLs take 72 bits and the padding at most 7. Cutting 11 bytes or more
            // removes 88 bits, so at least 9 bits of the last row are gone and decoding must fail.
            // With a shorter cut either result may come, but success must mean the full image.
            if (n + 10 < code.size()) {
                EXPECT_EQ(d.status, CODEC_DECODE_FAILED) << n;  // rows are cut
            } else if (d.status == CODEC_DONE) {
                EXPECT_TRUE(d.page == page) << n;  // only the RTC is cut
            }
        }
    }
}

TEST(G3Decode, DamagedCodeNeverReachesOutsideItsBuffers) {
    // Under the sanitizers any stray access fails the test; here the status
    // must be one of the three final ones.
    const Bitmap page = testpages::TextPage(256, 120);
    const std::vector<uint8_t> code = EncodeG3(page);
    // The fixed seed makes every run damage the same bits.
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> damaged = code;
        // Flips one to four bits. The same bit can be drawn twice and so restored, which is one
        // reason why a successful decode is allowed.
        for (int k = 0; k < 1 + round % 4; ++k) damaged[random() % damaged.size()] ^= uint8_t(1 << (random() % 8));
        for (uint8_t mode : {uint8_t(CODEC_MODE_T4_1D), uint8_t(CODEC_MODE_RLE)}) {
            const int status = Decode(damaged, mode, page.width, page.height).status;
            // CODEC_FAILED does not pass, since the block itself is valid; nor does a decoder
            // still unfinished when Decode gives up after 1000 calls.
            EXPECT_TRUE(status == CODEC_DONE || status == CODEC_DECODE_FAILED) << status;
        }
    }
}

TEST(G3Decode, RefusesBadBlocks) {
    std::vector<uint8_t> code = Bits("000000000001 10011");
    std::vector<uint8_t> out(64);
    CodecDecodeBlock good{};
    good.mode = CODEC_MODE_T4_1D;
    good.flag = 2;
    good.input = code.data();
    good.inputLength = uint32_t(code.size());
    good.output = out.data();
    good.rowBits = 32;
    good.rows = 1;
    good.width = 8;
    CodecDecodeBlock b = good;
    // Proves that the unspoiled block works, so each refusal below comes from the one changed
    // field.
    ASSERT_EQ(CodecDecode(&b), CODEC_DONE);

    struct Case {
        const char* what;
        void (*spoil)(CodecDecodeBlock&);
    };
    const Case cases[] = {
        {"unknown mode", [](CodecDecodeBlock& b) { b.mode = 8; }},
        {"mode past the last", [](CodecDecodeBlock& b) { b.mode = 11; }},
        {"no input", [](CodecDecodeBlock& b) { b.input = nullptr; }},
        {"empty input", [](CodecDecodeBlock& b) { b.inputLength = 0; }},
        {"no output", [](CodecDecodeBlock& b) { b.output = nullptr; }},
        {"no rows", [](CodecDecodeBlock& b) { b.rows = 0; }},
        {"width 0", [](CodecDecodeBlock& b) { b.width = 0; }},
        {"rows shorter than the width", [](CodecDecodeBlock& b) { b.width = 33; }},
        {"row length not whole bytes", [](CodecDecodeBlock& b) { b.rowBits = 36; }},
    };
    for (const Case& c : cases) {
        // Restores all fields, so neither the previous change nor anything a call wrote into the
        // block carries over.
        b = good;
        c.spoil(b);
        EXPECT_EQ(CodecDecode(&b), CODEC_FAILED) << c.what;
    }
    EXPECT_EQ(CodecDecode(nullptr), CODEC_FAILED);
}

TEST(G3Decode, ClearsRowBitsBeyondTheWidth) {
    const Bitmap page = testpages::Black(20, 3);
    Bitmap dirty = testpages::Black(32, 3);  // rows at 32 bits, all set
    const std::vector<uint8_t> code = EncodeG3(page);
    CodecDecodeBlock b{};
    b.mode = CODEC_MODE_T4_1D;
    b.input = code.data();
    b.inputLength = uint32_t(code.size());
    b.output = dirty.bits.data();
    b.rowBits = 32;
    b.rows = 3;
    b.width = 20;
    ASSERT_EQ(CodecDecode(&b), CODEC_DONE);
    // Both buffers have 4-byte rows. The decoder must set 20 bits in each and clear the other 12,
    // which were all set beforehand.
    EXPECT_EQ(dirty.bits, page.bits);
}

}  // namespace
