// The two-dimensional modes (T.4 2D with tag bits, T.6) on streams crafted
// bit by bit: what the decoder accepts from writers and what it refuses.
// Width 8 throughout; the first bit of each byte is its most significant one
// in modes 5 and 6.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/brenza/CodecTestUtil.h"

namespace {

using namespace codectest;

struct Crafted {
    const char* what;
    uint8_t mode;
    std::string bits;
    std::vector<std::string> rows;  // expected; empty: failure
    int failingRows = 2;            // rows asked for where failure is expected
};

// Codes: V0 1, VR1 011, VL1 010, VL3 0000010, H 001, P 0001; white 0
// 00110101, 1 000111, 2 0111, 3 1000, 8 10011; black 1 010, 2 11, 3 10.
const std::string kEol = "000000000001 ";
// Row "..###..." against a white row: H(2, 3) then V0 at the row's end;
// then "...###.." against it: VR1, VR1, V0.
const std::string kTwoRows2D = "001 0111 10 1   011 011 1 ";
const std::vector<std::string> kTwoRows = {"..###...", "...###.."};

class CraftedTwoD : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedTwoD, GivesTheExpectedRowsOrFails) {
    const Crafted& c = GetParam();
    const bool lsb = c.mode == CODEC_MODE_T4_2D || c.mode == CODEC_MODE_T6_LSB;
    const int rows = c.rows.size() ? int(c.rows.size()) : c.failingRows;
    const Decoded d = Decode(Bits(c.bits, lsb), c.mode, 8, rows);
    if (c.rows.empty()) {
        EXPECT_EQ(d.status, CODEC_DECODE_FAILED);
        return;
    }
    ASSERT_EQ(d.status, CODEC_DONE);
    EXPECT_TRUE(d.page == Picture(c.rows));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CraftedTwoD,
    ::testing::Values(
        Crafted{"t6_without_eofb", CODEC_MODE_T6, kTwoRows2D, kTwoRows},
        Crafted{"t6_with_eofb", CODEC_MODE_T6, kTwoRows2D + kEol + kEol, kTwoRows},
        Crafted{"t6_fill_order_2", CODEC_MODE_T6_LSB, kTwoRows2D, kTwoRows},
        Crafted{"t6_pass_then_v0", CODEC_MODE_T6, "001 0111 10 1  0001 1", {"..###...", "........"}},
        Crafted{"t6_row_starting_black", CODEC_MODE_T6, "001 00110101 11 1  1 010 1",
                {"##......", "#......."}},
        Crafted{"t6_vl3_to_the_row_start", CODEC_MODE_T6, "001 1000 10 1  0000010 1 1",
                {"...###..", "######.."}},
        Crafted{"t6_left_of_the_row", CODEC_MODE_T6, "001 0111 10 1  0000010", {}},
        Crafted{"t6_past_the_width", CODEC_MODE_T6, "011", {}, 1},
        Crafted{"t6_eol_inside_the_image", CODEC_MODE_T6, "001 0111 10 1 " + kEol + "1", {}},
        Crafted{"t6_extension_code", CODEC_MODE_T6, "0000001111 00000000", {}, 1},
        Crafted{"t6_horizontal_run_past_the_width", CODEC_MODE_T6, "001 10011 10", {}, 1},
        Crafted{"t6_data_ends_inside_a_row", CODEC_MODE_T6, "001 0111 10 1  011", {}},
        Crafted{"mr_rows_tagged_1d_and_2d", CODEC_MODE_T4_2D_MSB,
                kEol + "1 0111 10 1000  " + kEol + "0 011 011 1", kTwoRows},
        Crafted{"mr_fill_order_2", CODEC_MODE_T4_2D, kEol + "1 0111 10 1000  " + kEol + "0 011 011 1",
                kTwoRows},
        Crafted{"mr_first_row_2d", CODEC_MODE_T4_2D_MSB, kEol + "0 " + kTwoRows2D, {"..###..."}},
        Crafted{"mr_tags_without_eols", CODEC_MODE_T4_2D_MSB, "1 0111 10 1000  0 011 011 1", kTwoRows},
        Crafted{"mr_fill_bits_and_rtc", CODEC_MODE_T4_2D_MSB,
                "0000 " + kEol + "1 0111 10 1000  00000 " + kEol + "0 011 011 1  " + kEol + "1 " + kEol +
                    "1 " + kEol + "1 " + kEol + "1 " + kEol + "1 " + kEol + "1",
                kTwoRows},
        Crafted{"mr_premature_eol_leaves_the_rest_white", CODEC_MODE_T4_2D_MSB,
                kEol + "1 0111 10 1000  " + kEol + "0 1  " + kEol + "0 0001",
                {"..###...", "........", "........"}},
        Crafted{"mr_premature_eol_after_a_pass_keeps_the_black_run", CODEC_MODE_T4_2D_MSB,
                kEol + "1 0111 010 000111 010 1000  " + kEol + "0 010 0001 " + kEol + "1 10011",
                {"..#.#...", ".###....", "........"}},
        Crafted{"mr_rtc_before_the_last_row", CODEC_MODE_T4_2D_MSB,
                kEol + "1 10011 " + kEol + "1 " + kEol + "1 " + kEol + "1 " + kEol + "1 " + kEol + "1 " +
                    kEol + "1",
                {}},
        Crafted{"mr_zeros_that_are_no_eol", CODEC_MODE_T4_2D_MSB, kEol + "0 0000000 01 1", {}, 1}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
