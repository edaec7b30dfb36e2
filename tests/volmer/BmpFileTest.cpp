// BMP files behind the handles: headers, sizes, row placement and order, colour
// order, strides, resolutions, files refused at open, colour maps.
#include <numeric>

#include "VolmerTestSupport.h"

using namespace volmer_test;

namespace {

// Shared base of the BMP tests. A typical test creates a file through Create, sends rows or a
// colour map through the handle, closes it and checks the raw bytes, then opens the same file with
// OpenForReading and reads the data back. Both helpers overwrite info_, so its file name and
// results belong to the latest open.
class VolmerBmp : public VolmerTableTest {
protected:
    // The result is either a handle or an error code in the same byte, which is why callers check
    // for at most 9 before using it. The name the file got is then found in info_.fileName.
    uint8_t Create(const std::string& leaf, uint8_t bits, uint32_t width, uint32_t height, uint32_t dpi = 300) {
        info_ = WriteRequest(dir_.File(leaf), bits, width, height, dpi);
        return VolmerOpenFile(&info_);
    }
    // ReadRequest has built its result before info_ is assigned, so info_.fileName may be passed
    // in as the path. Tests that go on with handle 0 depend on no other file being open at this
    // point.
    uint8_t OpenForReading(const std::string& path) {
        info_ = ReadRequest(path);
        return VolmerOpenFile(&info_);
    }
    // Goes into the open call by pointer. For a file opened for reading the library fills in what
    // the headers say, such as bitsPerPixel and the two resolutions.
    ImageFileInfo info_{};
};

// The figures follow from 100 pixels of 1 bit: 13 bytes a row, padded to a stride of 16, so 50
// rows take 800 bytes. With 54 bytes of headers and a colour table of two 4-byte entries the rows
// start at 62 and the file ends at 862.
TEST_F(VolmerBmp, HeadersOfANewFile) {
    const uint8_t h = Create("page.bmp", 1, 100, 50, 200);
    ASSERT_LE(h, 9);
    // Read while the handle is still open and before a row has been written, so both the length
    // and the zeros checked at the end come from the open call alone.
    const std::vector<uint8_t> b = Slurp(info_.fileName);
    ASSERT_EQ(b.size(), 862u) << "created at its final size";
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Le32(b, 2), 862u);   // bfSize = P + S * height + 54
    EXPECT_EQ(Le32(b, 6), 0u);     // reserved
    EXPECT_EQ(Le32(b, 10), 62u);   // bfOffBits
    EXPECT_EQ(Le32(b, 14), 40u);   // biSize
    EXPECT_EQ(Le32(b, 18), 100u);  // biWidth
    EXPECT_EQ(Le32(b, 22), 50u);   // biHeight, bottom-up
    EXPECT_EQ(Le16(b, 26), 1);     // biPlanes
    EXPECT_EQ(Le16(b, 28), 1);     // biBitCount
    EXPECT_EQ(Le32(b, 30), 0u);    // biCompression
    EXPECT_EQ(Le32(b, 34), 800u);  // biSizeImage = S 16 * 50
    // 200 dots per inch divided by 0.0254 metres per inch is 7874.02, stored without its fraction.
    EXPECT_EQ(Le32(b, 38), 7874u);
    EXPECT_EQ(Le32(b, 42), 7874u);
    EXPECT_EQ(Le32(b, 46), 0u);  // biClrUsed
    EXPECT_EQ(Le32(b, 50), 0u);  // biClrImportant
    EXPECT_TRUE(std::all_of(b.begin() + 54, b.end(), [](uint8_t v) { return v == 0; }));
}

// One line of the size table: rowBytes is width times bits rounded up to whole bytes, stride is
// that rounded up to a multiple of 4, and palette is 4 bytes for each of the 2^bits colours, or 0
// at 24 bits. For 33 pixels of 1 bit this gives 5, 8 and 8.
struct Sizes {
    uint8_t bits;
    uint32_t width;
    uint32_t rowBytes, stride, palette;
};

class VolmerBmpSizes : public VolmerBmp, public ::testing::WithParamInterface<Sizes> {};

// The row length R shows in what a full stride of caller bytes leaves in the
// file; the stride S and palette P in the file's length and offsets.
TEST_P(VolmerBmpSizes, RowStrideAndPalette) {
    const Sizes& s = GetParam();
    const uint32_t height = 3;
    const uint8_t h = Create("sizes.bmp", s.bits, s.width, height);
    ASSERT_LE(h, 9);
    // Longer than the file's stride and without a zero in it, so caller bytes that spilled into
    // the row's padding, or into the row after it, would show up as 0xEE.
    std::vector<uint8_t> row(s.stride + 8, 0xEE);
    const RowTransfer band = Band(0, 0, row.data(), uint32_t(row.size()));
    ASSERT_EQ(VolmerWriteFile(h, &band), 1);
    ASSERT_EQ(VolmerCloseFile(h), 1);
    const std::vector<uint8_t> b = Slurp(info_.fileName);
    ASSERT_EQ(b.size(), 54 + s.palette + s.stride * height);
    EXPECT_EQ(Le32(b, 10), 54 + s.palette);
    EXPECT_EQ(Le32(b, 34), s.stride * height);
    // Image row 0 is stored last, behind the other height - 1 rows. For 33 pixels of 1 bit it
    // starts at 54 + 8 + 8 * 2 = 78: bytes 78 to 82 hold 0xEE and the padding at 83 to 85 is zero.
    const size_t top = 54 + s.palette + size_t(s.stride) * (height - 1);
    for (uint32_t i = 0; i < s.stride; ++i)
        EXPECT_EQ(b[top + i], i < s.rowBytes ? 0xEE : 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, VolmerBmpSizes,
                         ::testing::Values(Sizes{1, 100, 13, 16, 8}, Sizes{1, 1, 1, 4, 8}, Sizes{1, 33, 5, 8, 8},
                                           Sizes{4, 5, 3, 4, 64}, Sizes{4, 8, 4, 4, 64}, Sizes{8, 5, 5, 8, 1024},
                                           Sizes{8, 4, 4, 4, 1024}, Sizes{24, 3, 9, 12, 0},
                                           Sizes{24, 1, 3, 4, 0}, Sizes{24, 4, 12, 12, 0}));

// 8-bit, 4 wide, 10 rows: each image row r is written as bytes (r, r, r, r).
std::vector<uint8_t> FileRowOf(const std::vector<uint8_t>& file, uint32_t imageRow) {
    // Rows are stored bottom first behind 54 bytes of headers and 256 table entries of 4 bytes.
    // Row 9 is therefore at 1078, row 5 at 1094 and row 0 at 1114, the last 4 bytes of the
    // 1118-byte file.
    const size_t at = 54 + 1024 + size_t(9 - imageRow) * 4;
    return {file.begin() + long(at), file.begin() + long(at) + 4};
}

TEST_F(VolmerBmp, RowsLandByImageRowNumber) {
    const uint8_t h = Create("rows.bmp", 8, 4, 10);
    ASSERT_LE(h, 9);
    uint8_t top[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    RowTransfer band = Band(0, 0, top, 4);
    ASSERT_EQ(VolmerWriteFile(h, &band), 1);
    // Rows 5 to 9 in reverse order: row 5 in the last of 5 slots.
    uint8_t slots[5][4];
    // Slot 0 gets the value 9 and slot 4 the value 5, so the value of a slot is the number of the
    // image row it stands for.
    for (int s = 0; s < 5; ++s) std::memset(slots[s], 9 - s, 4);
    band = Band(5, 9, slots, 4, VOLMER_ORDER_REVERSED, 5);
    ASSERT_EQ(VolmerWriteFile(h, &band), 1);
    // A band of no rows is done at once.
    band = Band(3, 2, nullptr, 4);
    // First is one past last, which makes the row count zero; the call succeeds although the
    // buffer is null.
    EXPECT_EQ(VolmerWriteFile(h, &band), 1);
    ASSERT_EQ(VolmerCloseFile(h), 1);

    const std::vector<uint8_t> b = Slurp(info_.fileName);
    ASSERT_EQ(b.size(), 54u + 1024 + 40);
    EXPECT_EQ(FileRowOf(b, 0), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3})) << "row 0 is the file's last row";
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 4, b.end()), FileRowOf(b, 0));
    for (uint32_t r = 5; r <= 9; ++r) EXPECT_EQ(FileRowOf(b, r), std::vector<uint8_t>(4, uint8_t(r))) << r;
    for (uint32_t r = 1; r <= 4; ++r) EXPECT_EQ(FileRowOf(b, r), std::vector<uint8_t>(4, 0)) << "never written";

    // Read back the same way: rows 5 to 9 reversed into a buffer with one spare slot.
    ASSERT_LE(OpenForReading(info_.fileName), 9);
    uint8_t back[6][4] = {};
    // Reversed rows are counted back from the last slot, not from the number of rows moved. With 6
    // slots row 5 goes to slot 5 and row 9 to slot 1, so slot s holds row 10 - s and slot 0 is
    // left over.
    band = Band(5, 9, back, 4, VOLMER_ORDER_REVERSED, 6);
    ASSERT_EQ(VolmerReadFile(0, &band), 1);
    for (int s = 1; s < 6; ++s) EXPECT_EQ(back[s][0], 10 - s) << "slot " << s;
    EXPECT_EQ(back[0][0], 0) << "the spare first slot is not touched";
}

// Order 1 means red first in the caller's buffer and order 2 blue first, which is how the file
// stores pixels. Order 0 has to give the same bytes as order 1. The fourth byte in the file is the
// padding of a 3-byte row.
TEST_F(VolmerBmp, ColourOrderOf24BitPixels) {
    for (const uint8_t order : {1, 2, 0}) {
        const uint8_t h = Create("rgb.bmp", 24, 1, 1);
        ASSERT_LE(h, 9);
        uint8_t pixel[3] = {1, 2, 3};
        RowTransfer band = Band(0, 0, pixel, 3, 1, 0, order);
        ASSERT_EQ(VolmerWriteFile(h, &band), 1);
        ASSERT_EQ(VolmerCloseFile(h), 1);
        const std::vector<uint8_t> b = Slurp(info_.fileName);
        const std::vector<uint8_t> expected = order == 2 ? std::vector<uint8_t>{1, 2, 3, 0} : std::vector<uint8_t>{3, 2, 1, 0};
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.end()), expected) << int(order);

        ASSERT_LE(OpenForReading(info_.fileName), 9);
        uint8_t back[3] = {};
        band = Band(0, 0, back, 3, 1, 0, order);
        ASSERT_EQ(VolmerReadFile(0, &band), 1);
        // Reading with the order used for writing must undo the swap, so the caller gets 1, 2, 3
        // whatever the file holds.
        EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{1, 2, 3})) << int(order);
        ASSERT_EQ(VolmerCloseFile(0), 1);
    }
}

TEST_F(VolmerBmp, ColourOrderAtEveryRowWidth) {
    // Widths around the blocks of pixels that are swapped together.
    for (uint32_t width = 1; width <= 40; ++width) {
        // Two rows are needed to see that the swap starts afresh at the beginning of a row and
        // leaves the padding between rows out.
        const uint8_t h = Create("widths.bmp", 24, width, 2);
        ASSERT_LE(h, 9);
        std::vector<uint8_t> rgb(size_t(3) * width * 2);
        // The widest case has 3 * 40 * 2 = 240 bytes, which still fits a byte without wrapping.
        // All values in the buffer differ, so a byte taken from a wrong place cannot match by
        // chance.
        std::iota(rgb.begin(), rgb.end(), uint8_t(0));
        RowTransfer band = Band(0, 1, rgb.data(), 3 * width);
        ASSERT_EQ(VolmerWriteFile(h, &band), 1);
        ASSERT_EQ(VolmerCloseFile(h), 1);
        const std::vector<uint8_t> b = Slurp(info_.fileName);
        // For a width of 5 the 15 row bytes become a stride of 16. Row 0 then starts at 54 + 16 =
        // 70, and the first byte there is rgb[2], the blue of its first pixel.
        const size_t stride = (3 * width + 3) & ~size_t{3};
        for (uint32_t r = 0; r < 2; ++r)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(b[54 + (1 - r) * stride + 3 * x + c], rgb[(r * width + x) * 3 + 2 - c])
                        << "width " << width << " row " << r << " pixel " << x;
        ASSERT_LE(OpenForReading(info_.fileName), 9);
        std::vector<uint8_t> back(rgb.size());
        band = Band(0, 1, back.data(), 3 * width);
        ASSERT_EQ(VolmerReadFile(0, &band), 1);
        EXPECT_EQ(back, rgb) << "width " << width;
        ASSERT_EQ(VolmerCloseFile(0), 1);
    }
}

// Bands longer than the library moves in one go, and rows longer than that.
TEST_F(VolmerBmp, LongBandsAndLongRows) {
    struct Case {
        uint32_t width, height, band;
    };
    // The first two cases have many short rows, moved as one band and in pieces that do not divide
    // the height; the third has rows of 300000 bytes. All widths are multiples of 4, so no row is
    // padded.
    for (const Case& c : {Case{1000, 700, 700}, Case{1000, 700, 333}, Case{300000, 3, 3}}) {
        const uint8_t h = Create("long.bmp", 8, c.width, c.height);
        ASSERT_LE(h, 9);
        // x * 7 alone repeats after 256 pixels in a byte. Adding x >> 8 makes neighbouring blocks
        // of 256 differ, and the y term does the same for neighbouring rows, so data moved from a
        // wrong offset is noticed.
        auto value = [&](uint32_t x, uint32_t y) { return uint8_t(x * 7 + y * 13 + (x >> 8)); };
        std::vector<uint8_t> image(size_t(c.width) * c.height);
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) image[size_t(y) * c.width + x] = value(x, y);
        // Written in reversed bands from the bottom, read in forward bands from the top.
        for (uint32_t last = c.height; last > 0;) {
            // With 700 rows in bands of 333 the writes cover rows 367 to 699, 34 to 366 and 0 to
            // 33. The reads below start from the top with 0 to 332, 333 to 665 and 666 to 699, so
            // their bands cross the borders between the written ones.
            const uint32_t first = last > c.band ? last - c.band : 0;
            std::vector<uint8_t> slots(size_t(last - first) * c.width);
            for (uint32_t r = first; r < last; ++r)
                std::copy_n(image.begin() + long(r) * c.width, c.width,
                            slots.begin() + long(last - 1 - r) * c.width);
            // There are as many slots as rows, so the highest row is in slot 0, matching the copy
            // above. The last row of a band is inclusive, hence last - 1.
            const RowTransfer band = Band(first, last - 1, slots.data(), c.width, VOLMER_ORDER_REVERSED, last - first);
            ASSERT_EQ(VolmerWriteFile(h, &band), 1);
            last = first;
        }
        ASSERT_EQ(VolmerCloseFile(h), 1);
        ASSERT_LE(OpenForReading(info_.fileName), 9);
        std::vector<uint8_t> back(image.size());
        for (uint32_t first = 0; first < c.height; first += c.band) {
            const uint32_t last = std::min(first + c.band, c.height) - 1;
            const RowTransfer band = Band(first, last, back.data() + size_t(first) * c.width, c.width);
            ASSERT_EQ(VolmerReadFile(0, &band), 1);
        }
        EXPECT_TRUE(back == image) << c.width << " x " << c.height << " in bands of " << c.band;
        ASSERT_EQ(VolmerCloseFile(0), 1);
    }
}

// Strides shorter and longer than the row; nothing of the caller's buffer
// beyond each row's stride is read or written, even inside a 24-bit pixel.
struct StrideCase {
    const char* what;
    uint8_t bits;
    uint32_t width, stride;
};

class VolmerBmpStride : public VolmerBmp, public ::testing::WithParamInterface<StrideCase> {};

TEST_P(VolmerBmpStride, CopiesOnlyWithinTheStride) {
    const StrideCase& c = GetParam();
    const uint32_t rows = 3;
    const uint8_t h = Create("stride.bmp", c.bits, c.width, rows);
    ASSERT_LE(h, 9);
    const uint32_t rowBytes = c.bits == 24 ? 3 * c.width : (c.width * c.bits + 7) / 8;
    const uint32_t stride = (rowBytes + 3) & ~3u;
    // Three 24-bit pixels are 9 bytes, padded to 12 in the file. A caller stride of 7 allows 7
    // bytes, which ends after the first byte of the third pixel; a stride of 13 allows all 9 and
    // leaves 4 caller bytes a row unused.
    const uint32_t copied = std::min(rowBytes, c.stride);
    std::vector<uint8_t> caller(size_t(c.stride) * rows);
    // Values start at 1 and stay below 40 even for the largest buffer. A copied byte can thus be
    // mistaken neither for the zeros of an unwritten part of the file nor for the 0xCC guard used
    // when reading.
    std::iota(caller.begin(), caller.end(), uint8_t(1));
    // Blue first is the file's own order, so bytes arrive unswapped and can be compared one for
    // one with the caller's buffer.
    RowTransfer band = Band(0, rows - 1, caller.data(), c.stride, 1, 0, VOLMER_ORDER_BGR);
    ASSERT_EQ(VolmerWriteFile(h, &band), 1);
    ASSERT_EQ(VolmerCloseFile(h), 1);
    const std::vector<uint8_t> b = Slurp(info_.fileName);
    // Counted back from the end of the file, which gives the first stored row without working out
    // the size of the colour table for each depth.
    const size_t base = b.size() - size_t(stride) * rows;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t i = 0; i < stride; ++i)
            EXPECT_EQ(b[base + size_t(rows - 1 - r) * stride + i], i < copied ? caller[size_t(r) * c.stride + i] : 0)
                << c.what << " row " << r << " byte " << i;

    // Read into a buffer guarded on both sides, in both colour orders.
    for (const uint8_t order : {uint8_t(VOLMER_ORDER_BGR), uint8_t(1)}) {
        // The second round asks for red first, where a pixel cut off by the stride still has to be
        // swapped. That round checks only that bytes outside the rows stay untouched; the swapped
        // values themselves are covered by the partial pixel test.
        ASSERT_LE(OpenForReading(info_.fileName), 9);
        std::vector<uint8_t> guarded(size_t(c.stride) * rows + 32, 0xCC);
        uint8_t* into = guarded.data() + 16;
        band = Band(0, rows - 1, into, c.stride, 1, 0, order);
        ASSERT_EQ(VolmerReadFile(0, &band), 1);
        ASSERT_EQ(VolmerCloseFile(0), 1);
        for (size_t i = 0; i < guarded.size(); ++i) {
            // Besides the 16 guard bytes at either end, the tail of a slot beyond the copied
            // length counts as outside. With a stride of 13 and 9 bytes copied, bytes 9 to 12 of a
            // slot must keep their 0xCC.
            const bool inside = i >= 16 && i < 16 + size_t(c.stride) * rows && (i - 16) % c.stride < copied;
            if (!inside) {
                EXPECT_EQ(guarded[i], 0xCC) << c.what << " byte " << i << " outside the rows";
            } else if (order == VOLMER_ORDER_BGR) {
                EXPECT_EQ(guarded[i], caller[i - 16]) << c.what << " byte " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VolmerBmpStride,
                         ::testing::Values(StrideCase{"1 bit, shorter", 1, 40, 3}, StrideCase{"1 bit, longer", 1, 40, 9},
                                           StrideCase{"4 bit, shorter", 4, 7, 2}, StrideCase{"8 bit, longer", 8, 5, 11},
                                           StrideCase{"24 bit, inside a pixel", 24, 3, 7},
                                           StrideCase{"24 bit, one byte", 24, 3, 1},
                                           StrideCase{"24 bit, longer", 24, 3, 13}));

TEST_F(VolmerBmp, PartialPixelKeepsItsOwnBytesInCallerOrder) {
    // Red, green, blue pixels; a stride of 5 holds one pixel and the red and
    // green of the next.
    const uint8_t h = Create("partial.bmp", 24, 2, 1);
    ASSERT_LE(h, 9);
    uint8_t rgb[5] = {10, 20, 30, 40, 50};
    RowTransfer band = Band(0, 0, rgb, 5);
    ASSERT_EQ(VolmerWriteFile(h, &band), 1);
    ASSERT_EQ(VolmerCloseFile(h), 1);
    const std::vector<uint8_t> b = Slurp(info_.fileName);
    // The second pixel is swapped as a whole pixel whose missing blue counts as zero, giving 0,
    // 50, 40 rather than 50, 40 moved to the front. The last two zeros pad the 6-byte row to 8.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.end()), (std::vector<uint8_t>{30, 20, 10, 0, 50, 40, 0, 0}));
    ASSERT_LE(OpenForReading(info_.fileName), 9);
    // The sixth byte is beyond the stride of 5. The blue of the second pixel exists in the file,
    // but must not be delivered there.
    uint8_t back[6] = {0, 0, 0, 0, 0, 0xCC};
    band = Band(0, 0, back, 5);
    ASSERT_EQ(VolmerReadFile(0, &band), 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), (std::vector<uint8_t>{10, 20, 30, 40, 50, 0xCC}));
}

// One pair of values for both directions. pelsPerMeter is signed like the header field, which lets
// the reading test use a negative one.
struct Resolution {
    uint32_t dpi;
    int32_t pelsPerMeter;
};

// 96 dots per inch are 3779.53 pixels per metre and become 3779, not 3780. A resolution too large
// for the signed header field is held at its maximum, 0x7FFFFFFF.
TEST_F(VolmerBmp, ResolutionWrittenAsPixelsPerMetreTruncated) {
    for (const Resolution& c : {Resolution{200, 7874}, Resolution{300, 11811}, Resolution{96, 3779},
                                Resolution{72, 2834}, Resolution{1, 39}, Resolution{0, 0},
                                Resolution{4000000000u, 0x7FFFFFFF}}) {
        const uint8_t h = Create("dpi.bmp", 1, 1, 1, c.dpi);
        ASSERT_LE(h, 9);
        ASSERT_EQ(VolmerCloseFile(h), 1);
        const std::vector<uint8_t> b = Slurp(info_.fileName);
        EXPECT_EQ(int32_t(Le32(b, 38)), c.pelsPerMeter) << c.dpi;
        EXPECT_EQ(int32_t(Le32(b, 42)), c.pelsPerMeter) << c.dpi;
    }
}

// Unlike writing, reading goes to the nearest whole number: 59 gives 1, while 60, which is 1.524,
// gives 2. That brings 96 back from the truncated 3779 as well, as 95.99. Zero and negative values
// are reported as 72.
TEST_F(VolmerBmp, ResolutionReadRoundsHalvesUp) {
    // 7874 is 199.9996, 3780 is 96.012, 1969 is 50.0126 and 59 is 1.4986.
    for (const Resolution& c : {Resolution{200, 7874}, Resolution{300, 11811}, Resolution{96, 3780},
                                Resolution{72, 2835}, Resolution{50, 1969}, Resolution{1, 59}, Resolution{2, 60},
                                Resolution{72, 0}, Resolution{72, -3780}}) {
        RawBmp raw;
        raw.bits = 24;
        raw.width = 1;
        raw.height = 1;
        raw.xPelsPerMeter = c.pelsPerMeter;
        // Kept the same in all cases, so that an unusual horizontal value, even one replaced by
        // 72, is seen to leave the vertical resolution at 96.
        raw.yPelsPerMeter = 3780;
        raw.pixels.assign(4, 0);
        const std::string path = dir_.File("ppm.bmp");
        Spill(path, raw.Bytes());
        ASSERT_LE(OpenForReading(path), 9);
        EXPECT_EQ(info_.xDpi, c.dpi) << c.pelsPerMeter;
        EXPECT_EQ(info_.yDpi, 96u);
        ASSERT_EQ(VolmerCloseFile(0), 1);
    }
}

struct BadFile {
    const char* what;
    std::vector<uint8_t> bytes;
    uint8_t expected;
};

// Builds the file image of a small bitmap after change has altered its fields, so a case differs
// from an otherwise ordinary file in just the point it names. The plain function pointer takes
// lambdas without captures.
std::vector<uint8_t> Modified(void (*change)(RawBmp&)) {
    RawBmp raw;
    raw.pixels.assign(8, 0);
    change(raw);
    return raw.Bytes();
}

TEST_F(VolmerBmp, FilesRefusedAtOpen) {
    std::vector<uint8_t> truncatedInfo = Modified([](RawBmp&) {});
    // The 14-byte file header is complete, but the info header is one byte short of its 40.
    // Together with the two 10-byte cases this fixes the order of the checks: a file too short for
    // its headers is an I/O error whatever its first two bytes are.
    truncatedInfo.resize(14 + 39);
    std::vector<uint8_t> notBm = Modified([](RawBmp&) {});
    notBm[0] = 'M';
    notBm[1] = 'B';
    const BadFile cases[] = {
        {"a 10-byte file", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, VOLMER_IO_ERROR},
        {"an empty file", {}, VOLMER_IO_ERROR},
        {"an info header short of 40 bytes", truncatedInfo, VOLMER_IO_ERROR},
        {"not starting with BM", notBm, VOLMER_UNSUPPORTED},
        {"a 10-byte file not starting with BM", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, VOLMER_IO_ERROR},
        {"run-length compressed", Modified([](RawBmp& r) { r.compression = 1; }), VOLMER_UNSUPPORTED},
        {"bit fields", Modified([](RawBmp& r) { r.compression = 3; }), VOLMER_UNSUPPORTED},
        {"stored top down", Modified([](RawBmp& r) { r.height = -2; }), VOLMER_UNSUPPORTED},
        {"a negative width", Modified([](RawBmp& r) { r.width = -4; }), VOLMER_UNSUPPORTED},
        {"an OS/2 header", Modified([](RawBmp& r) { r.infoSize = 12; }), VOLMER_UNSUPPORTED},
        {"rows beyond any file position",
         Modified([](RawBmp& r) {
             // A row takes about 6.4e9 bytes, and 2147483647 of them about 1.4e19, more than the
             // 9.2e18 a signed 64-bit number can hold. The product has to be checked before it is
             // used as a position.
             r.bits = 24;
             r.width = 0x7FFFFFFF;
             r.height = 0x7FFFFFFF;
         }),
         VOLMER_UNSUPPORTED},
    };
    for (const BadFile& c : cases) {
        const std::string path = dir_.File("bad.bmp");
        Spill(path, c.bytes);
        EXPECT_EQ(OpenForReading(path), c.expected) << c.what;
        // Nothing stays open: the file can be taken for writing at once.
        ImageFileInfo w = WriteRequest(path, 1, 1, 1);
        const uint8_t h = VolmerOpenFile(&w);
        // Handle 0 is the first one given out. A refused open that kept its slot would push this
        // one to 1.
        EXPECT_EQ(h, 0) << c.what;
        // Also frees the handle, without which the next round could not get 0 again.
        VolmerDeleteFile(h);
    }
}

TEST_F(VolmerBmp, FilesAcceptedAtOpenWhoseRowsCannotBeRead) {
    // A 16-bit file opens and tells its size, but its rows have no layout here.
    RawBmp sixteen;
    sixteen.bits = 16;
    sixteen.pixels.assign(16, 0);
    const std::string path = dir_.File("sixteen.bmp");
    Spill(path, sixteen.Bytes());
    ASSERT_EQ(OpenForReading(path), 0);
    EXPECT_EQ(info_.bitsPerPixel, 16);
    uint8_t rows[2][8];
    RowTransfer band = Band(0, 1, rows, 8);
    // The open succeeded, so it is the transfer that has to turn down a depth it cannot lay out;
    // reading the colour map fails for the same file too.
    EXPECT_EQ(VolmerReadFile(0, &band), 0);
    ColorMapBlock map{};
    EXPECT_EQ(VolmerReadColorMap(0, &map), 0);
    ASSERT_EQ(VolmerCloseFile(0), 1);

    // An 8-bit file that claims more rows than it holds: the rows it has are
    // read, a band reaching past its end fails and the handle stays open.
    RawBmp shortFile;
    shortFile.width = 100000;
    shortFile.height = 100000;
    shortFile.paletteEntries = 256;
    // Being stored first, the bottom row is image row 99999 and lies wholly inside the file. Row 0
    // would begin at 1078 + 99999 * 100000 = 9999901078, far past the end, so only the read can
    // find out that it is missing.
    shortFile.pixels.assign(100000, 7);  // the bottom row only
    Spill(path, shortFile.Bytes());
    ASSERT_EQ(OpenForReading(path), 0);
    std::vector<uint8_t> row(100000);
    band = Band(99999, 99999, row.data(), 100000);
    EXPECT_EQ(VolmerReadFile(0, &band), 1);
    EXPECT_EQ(row[0], 7);
    band = Band(0, 0, row.data(), 100000);
    EXPECT_EQ(VolmerReadFile(0, &band), 0);
    band = Band(99999, 100000, row.data(), 100000);
    EXPECT_EQ(VolmerReadFile(0, &band), 0) << "past the last row";
    ImageFileInfo got{};
    EXPECT_EQ(VolmerGetInformation(0, &got), 1);

    // A width no file here can hold is refused before a row buffer is made.
    RawBmp wide;
    wide.bits = 24;
    wide.width = 0x7FFFFFFF;
    wide.height = 1;
    wide.pixels.assign(64, 0);
    const std::string widePath = dir_.File("wide.bmp");
    Spill(widePath, wide.Bytes());
    // The short file above is still open on handle 0, so the handle returned here is used instead
    // of a fixed 0.
    const uint8_t h = OpenForReading(widePath);
    ASSERT_LE(h, 9);
    band = Band(0, 0, row.data(), 16);
    EXPECT_EQ(VolmerReadFile(h, &band), 0);
}

TEST_F(VolmerBmp, WritingRefusesSizesTheHeadersCannotHold) {
    struct Case {
        uint8_t bits;
        uint32_t width, height;
    };
    // The first two cases have a width or height beyond a signed 32-bit header field. In the third
    // both fit, but 120000 bytes a row times 40000 rows is 4.8e9, more than the 32-bit size fields
    // hold.
    for (const Case& c : {Case{24, 0x80000000u, 1}, Case{1, 8, 0x80000000u}, Case{24, 40000, 40000},
                          Case{8, 0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        EXPECT_EQ(Create("huge.bmp", c.bits, c.width, c.height), VOLMER_IO_ERROR) << c.width << " x " << c.height;
        // A refused size must not leave an empty or partial file behind.
        EXPECT_FALSE(Exists(info_.fileName));
    }
}

TEST_F(VolmerBmp, ColourMapWithOneEntry) {
    const uint8_t h = Create("map1.bmp", 1, 8, 1);
    ASSERT_LE(h, 9);
    ColorMapBlock map{};
    map.colorOrder = 1;
    map.entryCount = 1;
    const uint8_t entry[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(map.entries[0], entry, 4);
    std::memset(map.entries[1], 0x77, 4);  // beyond entryCount: not used
    ASSERT_EQ(VolmerWriteColorMap(h, &map), 1);
    ASSERT_EQ(VolmerCloseFile(h), 1);
    const std::vector<uint8_t> b = Slurp(info_.fileName);
    // The entry is stored blue first and its fourth byte becomes zero instead of 0x44. The table
    // of a 1-bit file has room for two entries, and the one not supplied is zero rather than the
    // 0x77 left in the caller's block.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 62),
              (std::vector<uint8_t>{0x33, 0x22, 0x11, 0, 0, 0, 0, 0}));

    ASSERT_LE(OpenForReading(info_.fileName), 9);
    for (const uint8_t order : {1, 2}) {
        ColorMapBlock back{};
        back.colorOrder = order;
        ASSERT_EQ(VolmerReadColorMap(0, &back), 1);
        // The count comes from the two-entry table in the file, not from the single entry that was
        // written.
        EXPECT_EQ(int{back.entryCount}, 2);
        const std::vector<uint8_t> expected =
            order == 2 ? std::vector<uint8_t>{0x33, 0x22, 0x11, 0} : std::vector<uint8_t>{0x11, 0x22, 0x33, 0};
        EXPECT_EQ(std::vector<uint8_t>(back.entries[0], back.entries[0] + 4), expected);
    }
}

// The colour map holds the entries the file stores: biClrUsed of them, or the
// full table for the bit count when it says 0; the caller's other entries are
// zeros. The rows follow right after the stored table.
struct StoredTable {
    const char* what;
    uint16_t bits;
    uint32_t colorsUsed, stored;
    int expectedCount;  // 0: the colour map cannot be read
};

TEST_F(VolmerBmp, ColourMapHoldsTheStoredEntries) {
    const StoredTable cases[] = {
        {"8 bits, 16 entries, a file too small for 256", 8, 16, 16, 16},
        {"8 bits, 2 entries", 8, 2, 2, 2},
        {"8 bits, biClrUsed 0: the full table", 8, 0, 256, 256},
        {"4 bits, 4 entries", 4, 4, 4, 4},
        {"1 bit, biClrUsed 0", 1, 0, 2, 2},
        {"8 bits, more entries than 8 bits can index", 8, 300, 300, 256},
        {"8 bits, the file ends inside the table", 8, 16, 8, 0},
    };
    for (const StoredTable& c : cases) {
        RawBmp raw;
        raw.bits = c.bits;
        raw.width = 4;
        raw.height = 2;
        raw.colorsUsed = c.colorsUsed;
        raw.paletteEntries = c.stored;
        // Holds for all depths in the table: 4 pixels take 4 bytes at 8 bits, 2 at 4 bits and 1 at
        // 1 bit, and each is padded to 4.
        const uint32_t stride = 4;
        // The bottom row, then the top row: (1, 2, 3, 4) on top.
        if (c.stored >= (c.colorsUsed ? c.colorsUsed : 1u)) raw.pixels = {5, 6, 7, 8, 1, 2, 3, 4};
        const std::string path = dir_.File("table.bmp");
        Spill(path, raw.Bytes());
        ASSERT_EQ(OpenForReading(path), 0) << c.what;
        ColorMapBlock map;
        // Filled with something other than zero so that the zeros expected behind the last stored
        // entry must have been put there by the read.
        std::memset(&map, 0xEE, sizeof map);
        map.colorOrder = 1;
        ASSERT_EQ(VolmerReadColorMap(0, &map), c.expectedCount ? 1 : 0) << c.what;
        if (c.expectedCount) {
            EXPECT_EQ(int{map.entryCount}, c.expectedCount) << c.what;
            for (int i = 0; i < 256; ++i) {
                // Entry i is stored as 3i, 3i + 1, 3i + 2, cut to a byte, and comes back reversed
                // because red is asked for first: entry 1 reads 5, 4, 3.
                const std::vector<uint8_t> want =
                    i < c.expectedCount ? std::vector<uint8_t>{uint8_t(3 * i + 2), uint8_t(3 * i + 1), uint8_t(3 * i), 0}
                                        : std::vector<uint8_t>(4, 0);
                ASSERT_EQ(std::vector<uint8_t>(map.entries[i], map.entries[i] + 4), want) << c.what << ", entry " << i;
            }
            uint8_t rows[2][4];
            const RowTransfer band = Band(0, 1, rows, stride);
            // With 300 stored entries the map stops at 256, yet the rows begin behind all 300, at
            // 54 + 1200 = 1254. Taking the capped count would start reading inside the table.
            ASSERT_EQ(VolmerReadFile(0, &band), 1) << c.what;
            if (c.bits == 8) {
                EXPECT_EQ(std::vector<uint8_t>(rows[0], rows[0] + 4), (std::vector<uint8_t>{1, 2, 3, 4})) << c.what;
                EXPECT_EQ(std::vector<uint8_t>(rows[1], rows[1] + 4), (std::vector<uint8_t>{5, 6, 7, 8})) << c.what;
            }
        }
        ASSERT_EQ(VolmerCloseFile(0), 1);
    }
}

// The colour table follows the info header at its stated size, here at 14 + 124 = 138, and the
// rows come 64 bytes later at 202. A table assumed at byte 54 would pick up header fields instead.
TEST_F(VolmerBmp, RowsBehindALongerInfoHeader) {
    RawBmp raw;
    raw.infoSize = 124;
    raw.bits = 4;
    raw.width = 2;
    raw.height = 1;
    raw.paletteEntries = 16;
    raw.pixels = {0x5A, 0, 0, 0};
    const std::string path = dir_.File("v5.bmp");
    Spill(path, raw.Bytes());
    ASSERT_EQ(OpenForReading(path), 0);
    ColorMapBlock map{};
    map.colorOrder = 2;
    ASSERT_EQ(VolmerReadColorMap(0, &map), 1);
    // Blue first returns the entry as stored, so entry 1 is 3, 4, 5.
    EXPECT_EQ(std::vector<uint8_t>(map.entries[1], map.entries[1] + 3), (std::vector<uint8_t>{3, 4, 5}));
    uint8_t row = 0;
    // Two 4-bit pixels fill a single byte, so a stride of 1 takes the whole row and leaves the
    // three padding bytes in the file.
    RowTransfer band = Band(0, 0, &row, 1);
    ASSERT_EQ(VolmerReadFile(0, &band), 1);
    EXPECT_EQ(row, 0x5A);
}

}  // namespace
