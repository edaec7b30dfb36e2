// Band rotation and scaling through the codec's entries. Images here are held
// in memory order (bottom row first) unless a name says "display".
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "brenza/Brenza.h"
#include "tests/support/TestPages.h"

namespace {

using testpages::Bitmap;

// --- Rotation ---------------------------------------------------------------

// The formula for one band, pixel by pixel: S(j, x) is pixel x of band row j.
void RotateBandReference(const CodecRotateBlock& b, uint8_t* dst) {
    const int w = b.sourceRowBits;
    const size_t srcStride = size_t(w) / 8, dstStride = b.destinationWidth / 8u;
    // Pixels are packed with the leftmost in the most significant bit, so pixel 10 of a row is bit
    // 5 of its byte 1.
    auto s = [&](int j, int x) { return (b.source[size_t(j) * srcStride + size_t(x) / 8] >> (7 - x % 8)) & 1; };
    // A half turn reverses both directions: band row j lands in destination row 7 - j, and pixel x
    // is read from w - 1 - x. Only the w / 8 bytes of each row are cleared and rebuilt, so
    // whatever surrounds the eight rows keeps its fill value.
    if (b.angle == 180) {
        for (int j = 0; j < 8; ++j) {
            uint8_t* row = dst + size_t(7 - j) * dstStride;
            std::memset(row, 0, srcStride);
            for (int x = 0; x < w; ++x)
                if (s(j, w - 1 - x)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        return;
    }
    // A quarter turn makes one source column into one byte of destination row m. For 270 the
    // columns are taken from the right and band row 0 becomes the top bit; for 90 they are taken
    // from the left and band row 0 becomes the lowest bit. With w = 8 and angle 270, pixel 7 of
    // band row 0 ends up as bit 7 of row 0.
    for (int m = 0; m < w; ++m) {
        int byte = 0;
        for (int j = 0; j < 8; ++j)
            byte |= b.angle == 270 ? s(j, w - 1 - m) << (7 - j) : s(j, m) << j;
        // Rows are a whole destination stride apart and get a single byte each, because the
        // neighbouring byte columns belong to other bands.
        dst[size_t(m) * dstStride] = uint8_t(byte);
    }
}

TEST(RotateBand, EveryAngleFollowsTheFormulaAndWritesNothingElse) {
    std::mt19937 random(1);
    // In bytes per row these are 1, 3, 8, 9, 25 and 312, so rows shorter than a 64-bit word, of
    // exactly one word, of whole words and with a leftover all occur.
    for (int w : {8, 24, 64, 72, 200, 2496}) {
        std::vector<uint8_t> band(static_cast<size_t>(w));  // 8 rows of w / 8 bytes
        for (uint8_t& v : band) v = uint8_t(random());
        for (uint16_t angle : {90, 180, 270}) {
            CodecRotateBlock b{};
            b.angle = angle;
            b.source = band.data();
            b.sourceRowBits = uint16_t(w);
            b.bandHeight = 8;
            // A destination inside a larger buffer: three byte columns for the
            // quarter turns (the pointer on the middle one), a row above and
            // below the 8 rows for the half turn.
            size_t offset;
            if (angle == 180) {
                b.destinationWidth = uint16_t(w);
                b.destinationHeight = 8;
                offset = size_t(w) / 8;
            } else {
                b.destinationWidth = 24;
                b.destinationHeight = uint16_t(w);
                offset = 1;
            }
            // Two rows more than the destination height leave room around the written area. For a
            // half turn these are the row above and the row below; for a quarter turn with w = 8
            // the buffer has 30 bytes, of which only 1, 4, 7 and so on up to 22 may change.
            const size_t size = size_t(b.destinationWidth) / 8 * (b.destinationHeight + 2u);
            // Both buffers start with the same filler, so comparing them whole catches a byte
            // written outside the band's place as well as a wrong pixel.
            std::vector<uint8_t> got(size, 0xA5), want(size, 0xA5);
            b.destination = got.data() + offset;
            EXPECT_EQ(CodecRotateBand(&b), CODEC_DONE);
            RotateBandReference(b, want.data() + offset);
            EXPECT_EQ(got, want) << "width " << w << " angle " << angle;
        }
    }
}

TEST(RotateBand, RefusesBadBlocks) {
    std::vector<uint8_t> band(64), dst(64 * 8);
    CodecRotateBlock good{};
    good.angle = 90;
    good.source = band.data();
    good.sourceRowBits = 64;
    good.bandHeight = 8;
    good.destination = dst.data();
    good.destinationWidth = 64;
    good.destinationHeight = 64;
    // The unspoiled block has to succeed first; otherwise the refusals below could come from
    // something other than the one field each case changes.
    CodecRotateBlock b = good;
    ASSERT_EQ(CodecRotateBand(&b), CODEC_DONE);
    struct Case {
        const char* what;
        void (*spoil)(CodecRotateBlock&);
    };
    const Case cases[] = {
        {"angle 45", [](CodecRotateBlock& b) { b.angle = 45; }},
        {"band of 16 rows", [](CodecRotateBlock& b) { b.bandHeight = 16; }},
        {"no source", [](CodecRotateBlock& b) { b.source = nullptr; }},
        {"no destination", [](CodecRotateBlock& b) { b.destination = nullptr; }},
        {"row length not whole bytes", [](CodecRotateBlock& b) { b.sourceRowBits = 60; }},
        {"destination lower than the row", [](CodecRotateBlock& b) { b.destinationHeight = 63; }},
        {"half turn into narrower rows", [](CodecRotateBlock& b) {
             // 56 is still a whole number of bytes and the height of 64 is enough for eight rows,
             // so the only thing wrong is that a 64-pixel row does not fit.
             b.angle = 180;
             b.destinationWidth = 56;
         }},
    };
    for (const Case& c : cases) {
        // Starting from the good block again keeps one case's damage out of the next.
        b = good;
        c.spoil(b);
        EXPECT_EQ(CodecRotateBand(&b), CODEC_FAILED) << c.what;
    }
}

// Rotates a whole image the way the image object does: bands of 8 rows from
// the first row in memory, the destination pointer moved per band.
Bitmap RotateImage(const Bitmap& image, int angle) {
    // The width is taken from the stride, so padding bits turn along with the picture. Pointers
    // below are computed from out.stride while the block carries out.width, so the two must
    // describe the same row length: the image's height must fill whole rows for a quarter turn. It
    // must also be a multiple of 8, since only h / 8 full bands are turned.
    const int w = int(image.stride * 8), h = image.height;
    const bool quarter = angle != 180;
    Bitmap out = testpages::White(quarter ? h : w, quarter ? w : h);
    const size_t rowBytes = out.stride;
    CodecRotateBlock b{};
    b.angle = uint16_t(angle);
    b.sourceRowBits = uint16_t(w);
    b.bandHeight = 8;
    b.destinationWidth = uint16_t(out.width);
    b.destinationHeight = uint16_t(out.height);
    for (int band = 0; band < h / 8; ++band) {
        b.source = image.bits.data() + size_t(band) * 8 * image.stride;
        // For 270 band 0 fills the first byte column and later bands move right; for 90 it fills
        // the last column and they move left; for 180 it fills the last eight rows and they move
        // towards the start. With h = 64 a row has 8 bytes, so at 90 band 0 goes to byte 7 and
        // band 7 to byte 0.
        if (angle == 270)
            b.destination = out.bits.data() + band;
        else if (angle == 90)
            b.destination = out.bits.data() + rowBytes - 1 - band;
        else
            b.destination = out.bits.data() + (size_t(out.height - 8) - size_t(band) * 8) * rowBytes;
        CodecRotateBand(&b);
    }
    return out;
}

// Turns of the picture as displayed (top row first).
Bitmap DisplayClockwise(const Bitmap& p) {
    Bitmap q = testpages::White(p.height, p.width);
    // The top left pixel comes from the bottom left of p, and going right along the top row climbs
    // p's first column.
    for (int y = 0; y < q.height; ++y)
        for (int x = 0; x < q.width; ++x) q.Set(x, y, p.Pixel(y, p.height - 1 - x));
    return q;
}

Bitmap DisplayCounterClockwise(const Bitmap& p) {
    Bitmap q = testpages::White(p.height, p.width);
    // The top left pixel comes from p's top right, and going right along the top row descends p's
    // last column.
    for (int y = 0; y < q.height; ++y)
        for (int x = 0; x < q.width; ++x) q.Set(x, y, p.Pixel(p.width - 1 - y, x));
    return q;
}

Bitmap DisplayHalf(const Bitmap& p) {
    Bitmap q = testpages::White(p.width, p.height);
    for (int y = 0; y < q.height; ++y)
        for (int x = 0; x < q.width; ++x) q.Set(x, y, p.Pixel(p.width - 1 - x, p.height - 1 - y));
    return q;
}

std::vector<Bitmap> RotationImages() {
    // All sides are multiples of 32 and none of the images is square, so swapped dimensions show
    // up and each result can itself be turned again. The text page is flipped into memory order;
    // noise has no up or down to preserve.
    return {testpages::Noise(128, 64, 9), testpages::Noise(64, 96, 10),
            testpages::FlipRows(testpages::TextPage(2496, 3520))};
}

TEST(RotateImage, EachAngleTurnsTheDisplayedPicture) {
    for (const Bitmap& image : RotationImages()) {
        // Reversing the row order also reverses the sense of a turn. That is why 270, which is
        // counterclockwise on the rows as stored, must look clockwise once both images are flipped
        // for display.
        const Bitmap display = testpages::FlipRows(image);
        EXPECT_TRUE(testpages::FlipRows(RotateImage(image, 270)) == DisplayClockwise(display));
        EXPECT_TRUE(testpages::FlipRows(RotateImage(image, 90)) == DisplayCounterClockwise(display));
        EXPECT_TRUE(testpages::FlipRows(RotateImage(image, 180)) == DisplayHalf(display));
    }
}

TEST(RotateImage, FourQuarterTurnsGiveTheImageBack) {
    for (const Bitmap& image : RotationImages()) {
        for (int angle : {90, 270}) {
            Bitmap turned = image;
            for (int i = 0; i < 4; ++i) {
                turned = RotateImage(turned, angle);
                // Each turn swaps the sides, so after the first and third (i = 0 and 2) the width
                // is the original height, and after the second and fourth it is the original
                // width.
                EXPECT_EQ(turned.width, i % 2 ? image.width : image.height);
            }
            EXPECT_TRUE(turned == image) << angle;
        }
        EXPECT_TRUE(RotateImage(RotateImage(image, 180), 180) == image);
    }
}

TEST(RotateImage, TheViewsMinusNinetyIsOneQuarterTurnCounterClockwise) {
    // The view turns by -90 as 270 followed by 180.
    for (const Bitmap& image : RotationImages()) {
        // 270 + 180 is 450 degrees, a full turn and 90 more, so the pair must equal a single 90
        // pixel for pixel.
        const Bitmap viaTwo = RotateImage(RotateImage(image, 270), 180);
        EXPECT_TRUE(viaTwo == RotateImage(image, 90));
        EXPECT_TRUE(testpages::FlipRows(viaTwo) == DisplayCounterClockwise(testpages::FlipRows(image)));
    }
}

// --- Scaling ----------------------------------------------------------------

int Scale(const Bitmap& source, Bitmap& target) {
    // The target's own dimensions select the scale, so callers size the bitmap before the call.
    // The work buffer holds one target row and lives only as long as this call.
    std::vector<uint8_t> work(target.stride);
    CodecScaleBlock b{};
    b.flag = 1;
    b.source = source.bits.data();
    // The block's fields are 16 bits wide, so row lengths in bits and heights must stay below
    // 65536; the largest target here, 6912 x 9216, does.
    b.sourceRowBits = uint16_t(source.stride * 8);
    b.sourceHeight = b.sourceHeight2 = uint16_t(source.height);
    b.sourceWidth = uint16_t(source.width);
    b.target = target.bits.data();
    b.targetRowBits = uint16_t(target.stride * 8);
    b.targetHeight = b.targetHeight2 = uint16_t(target.height);
    b.targetWidth = uint16_t(target.width);
    b.work = work.data();
    return CodecScale(&b);
}

// The display size of the view: truncated, then down to a multiple of 8.
int Zoomed(int size, int zoom) { return size * zoom / 100 / 8 * 8; }

TEST(Scale, EnlargementReplicatesPixels) {
    const Bitmap source = testpages::Noise(64, 40, 4);
    // Besides whole factors there is the unchanged size, an uneven factor on both sides (100 x 57)
    // and a change of height alone (64 x 97).
    for (auto [tw, th] : {std::pair{64, 40}, {128, 80}, {192, 120}, {256, 160}, {100, 57}, {64, 97}}) {
        Bitmap target = testpages::Black(tw, th);
        ASSERT_EQ(Scale(source, target), CODEC_DONE);
        Bitmap want = testpages::White(tw, th);
        // The expected source pixel is the truncated quotient. At 64 to 100 wide, target columns 0
        // and 1 both show source column 0, column 2 shows column 1, and column 99 shows column 63.
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
                want.Set(x, y, source.Pixel(x * source.width / tw, y * source.height / th));
        EXPECT_TRUE(target == want) << tw << " x " << th;
    }
}

TEST(Scale, ReductionKeepsOnePixelLinesAndAddsNothing) {
    // A padded A4 page with single-pixel lines across and down it.
    const int w = 2496, h = 3520;
    // The first and last lines of the page and adjacent pairs are included, as cells at the
    // borders and two lines sharing a cell are the likeliest to go wrong.
    const int rows[] = {0, 1, 7, 1000, 1001, 2047, 3519};
    const int columns[] = {0, 5, 6, 1234, 2495};
    Bitmap source = testpages::White(w, h);
    for (int r : rows)
        for (int x = 0; x < w; ++x) source.Set(x, r, true);
    for (int c : columns)
        for (int y = 0; y < h; ++y) source.Set(c, y, true);

    for (int zoom : {17, 24, 16, 11, 6, 35, 50, 70}) {
        Bitmap target = testpages::White(Zoomed(w, zoom), Zoomed(h, zoom));
        ASSERT_EQ(Scale(source, target), CODEC_DONE);
        // Finds the cell i whose range, from i * sourceSize / targetSize up to the same for i + 1,
        // contains p. The first estimate can be one too low: for p = 5 with 2496 reduced to 424 it
        // gives 0, but cell 1 already starts at 2496 / 424 = 5, so the second loop moves on to 1.
        auto cellOf = [](int p, int sourceSize, int targetSize) {
            int i = int(int64_t(p) * targetSize / sourceSize);  // near the cell, then exact
            while (int64_t(i) * sourceSize / targetSize > p) --i;
            while (int64_t(i + 1) * sourceSize / targetSize <= p) ++i;
            return i;
        };
        std::vector<bool> lineRow(size_t(target.height)), lineColumn(size_t(target.width));
        for (int r : rows) lineRow[size_t(cellOf(r, h, target.height))] = true;
        for (int c : columns) lineColumn[size_t(cellOf(c, w, target.width))] = true;
        // Every pixel is compared both ways: a line that vanishes fails, and so does one that
        // spreads into a cell it does not cross.
        for (int y = 0; y < target.height; ++y)
            for (int x = 0; x < target.width; ++x)
                ASSERT_EQ(target.Pixel(x, y), lineRow[size_t(y)] || lineColumn[size_t(x)])
                    << "zoom " << zoom << " at " << x << ", " << y;
    }
}

TEST(Scale, ReductionKeepsADiagonalHairline) {
    Bitmap source = testpages::White(2496, 2496);
    // Both sides shrink by the same ratio, so source pixel (i, i) falls in a cell on the target's
    // own diagonal.
    for (int i = 0; i < 2496; ++i) source.Set(i, i, true);
    for (int zoom : {17, 24}) {
        Bitmap target = testpages::White(Zoomed(2496, zoom), Zoomed(2496, zoom));
        ASSERT_EQ(Scale(source, target), CODEC_DONE);
        int rowsWithLine = 0;
        for (int y = 0; y < target.height; ++y) {
            bool found = false;
            // One column to either side also counts, clipped at the page's edges, so the test asks
            // for an unbroken line rather than exact placement.
            for (int x = std::max(0, y - 1); x <= std::min(target.width - 1, y + 1); ++x)
                found = found || target.Pixel(x, y);
            rowsWithLine += found;
        }
        EXPECT_GE(rowsWithLine, target.height * 9 / 10) << zoom;
    }
}

TEST(Scale, TextKeepsItsWeightWhenReduced) {
    // Readable text neither fills in nor fades: the share of black stays
    // within a small factor of the page's own.
    const Bitmap page = testpages::FlipRows(testpages::TextPage(2496, 3520));
    // Shares rather than counts are compared, because the target has far fewer pixels than the
    // page.
    const double own = double(page.BlackPixels()) / (double(page.width) * page.height);
    for (int zoom : {50, 35, 24, 17}) {
        Bitmap target = testpages::White(Zoomed(page.width, zoom), Zoomed(page.height, zoom));
        ASSERT_EQ(Scale(page, target), CODEC_DONE);
        const double share = double(target.BlackPixels()) / (double(target.width) * target.height);
        // The upper limit is looser because keeping thin strokes adds black: a one-pixel line
        // through a cell four pixels wide covers a quarter of it but turns it entirely black.
        EXPECT_GT(share, own * 0.9) << zoom;
        EXPECT_LT(share, own * 3.0) << zoom;
    }
}

TEST(Scale, SolidPagesStaySolidAtEveryZoomStep) {
    for (bool black : {false, true}) {
        const Bitmap page = black ? testpages::Black(1728, 2304) : testpages::White(1728, 2304);
        for (int zoom : {400, 300, 200, 140, 100, 70, 50, 35, 24, 16, 11, 8, 6, 17}) {
            const int tw = Zoomed(1728, zoom), th = Zoomed(2304, zoom);
            // The target starts in the opposite colour, so a pixel the scaler fails to write is
            // noticed.
            Bitmap target = black ? testpages::White(tw, th) : testpages::Black(tw, th);
            ASSERT_EQ(Scale(page, target), CODEC_DONE);
            // Padding bits right of the target width are white either way.
            EXPECT_TRUE(target == (black ? testpages::Black(tw, th) : testpages::White(tw, th))) << zoom;
        }
    }
}

TEST(Scale, NarrowingWhileHeighteningKeepsAVerticalLine) {
    // Cells are 64 / 16 = 4 columns wide and one row high, with each source row shown 8 to 32,
    // that is four times. Column 10 lies in cell 10 / 4 = 2, where one black pixel out of four
    // must be enough.
    Bitmap source = testpages::White(64, 8);
    for (int y = 0; y < 8; ++y) source.Set(10, y, true);
    Bitmap target = testpages::White(16, 32);
    ASSERT_EQ(Scale(source, target), CODEC_DONE);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(target.Pixel(x, y), x == 2) << x << ", " << y;
}

TEST(Scale, RefusesBadBlocks) {
    const Bitmap source = testpages::White(64, 64);
    Bitmap target = testpages::White(32, 32);
    std::vector<uint8_t> work(target.stride);
    CodecScaleBlock good{};
    good.flag = 1;
    good.source = source.bits.data();
    good.sourceRowBits = 64;
    good.sourceHeight = good.sourceHeight2 = 64;
    good.sourceWidth = 64;
    good.target = target.bits.data();
    good.targetRowBits = 32;
    good.targetHeight = good.targetHeight2 = 32;
    good.targetWidth = 32;
    good.work = work.data();
    CodecScaleBlock b = good;
    ASSERT_EQ(CodecScale(&b), CODEC_DONE);
    struct Case {
        const char* what;
        void (*spoil)(CodecScaleBlock&);
    };
    // Zero in the last case is what a row of 65536 bits becomes when its length is cast to
    // uint16_t; it is refused for being shorter than the 64-pixel width.
    const Case cases[] = {
        {"no source", [](CodecScaleBlock& b) { b.source = nullptr; }},
        {"no target", [](CodecScaleBlock& b) { b.target = nullptr; }},
        {"target width 0", [](CodecScaleBlock& b) { b.targetWidth = 0; }},
        {"target height 0", [](CodecScaleBlock& b) { b.targetHeight = 0; }},
        {"source width 0", [](CodecScaleBlock& b) { b.sourceWidth = 0; }},
        {"source rows shorter than the width", [](CodecScaleBlock& b) { b.sourceRowBits = 32; }},
        {"target rows shorter than the width", [](CodecScaleBlock& b) { b.targetWidth = 40; }},
        {"row length of 16-bit overflow", [](CodecScaleBlock& b) { b.sourceRowBits = 0; }},
    };
    for (const Case& c : cases) {
        b = good;
        c.spoil(b);
        EXPECT_EQ(CodecScale(&b), CODEC_FAILED) << c.what;
    }
    // A missing block is tried separately, since the cases above change a block through a
    // reference.
    EXPECT_EQ(CodecScale(nullptr), CODEC_FAILED);
}

}  // namespace
