/*
 * Tests a one-bit image class from its initial state through loading, borrowed rows and the
 * resolution rule to turns and scaling. Many tests build a Picture of one byte per pixel, hand it
 * over as packed rows, apply one operation and compare what FromImage reads back with the same
 * operation done pixel by pixel on the Picture. A return of 1 means success and 0 refusal. The
 * prompter in the fixture collects the texts shown, so a silent refusal can be told from one that
 * shows a message.
 */
#include "kivrel/image/DibImage.h"

#include <gtest/gtest.h>

#include <climits>

#include <cstring>

#include "ImageTestUtil.h"
#include "mfc/ScriptedPrompter.h"

namespace {

using imagetest::Picture;
using kivrel::CDibImage;

struct DibImageTest : ::testing::Test {
    mfc::ScriptedPrompter prompter;
};

TEST_F(DibImageTest, StartsAsA16x16WhiteImageWithOwnedRows) {
    CDibImage image;
    ASSERT_NE(image.GetInfo(), nullptr);
    const BITMAPINFOHEADER& h = image.GetInfo()->bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 16);
    EXPECT_EQ(h.biHeight, 16);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_TRUE(image.OwnsBits());
    // Picture's constructor zeroes its pixels and 0 is white, so this expects a blank page.
    EXPECT_EQ(imagetest::FromImage(image), Picture(16, 16));
    const RGBQUAD* c = image.GetInfo()->bmiColors;
    EXPECT_EQ(std::make_tuple(c[0].rgbBlue, c[0].rgbGreen, c[0].rgbRed), std::make_tuple(255, 255, 255));
    EXPECT_EQ(std::make_tuple(c[1].rgbBlue, c[1].rgbGreen, c[1].rgbRed), std::make_tuple(0, 0, 0));
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(DibImageTest, LoadedPicturesArePaddedWithWhiteToMultiplesOf32) {
    // W and H are w and h rounded up to the next multiple of 32: 100 becomes 4 x 32 = 128, 2480
    // becomes 78 x 32 = 2496, and 64 stays as it is.
    struct Case {
        int w, h, W, H;
    } cases[] = {{100, 50, 128, 64}, {64, 64, 64, 64}, {33, 1, 64, 32}, {1, 33, 32, 64}, {2480, 3508, 2496, 3520}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        // Black everywhere, so that padding left black by the loader would show.
        Picture picture(c.w, c.h);
        std::fill(picture.px.begin(), picture.px.end(), 1);
        CDibImage image;
        ASSERT_TRUE(imagetest::Load(image, picture));
        EXPECT_EQ(image.Width(), c.W);
        EXPECT_EQ(image.Height(), c.H);
        // The padded width is a multiple of 32, so a row is whole bytes and already a multiple of
        // 4: 128 x 64 gives 16 x 64 = 1024 bytes.
        EXPECT_EQ(image.GetInfo()->bmiHeader.biSizeImage, uint32_t(c.W) * c.H / 8);
        EXPECT_EQ(imagetest::FromImage(image), picture.Padded(c.W, c.H));
    }
}

TEST_F(DibImageTest, RowsAreCopiedNoWiderThanTheStride) {
    const Picture picture = imagetest::Noise(100, 50, 7);
    const BITMAPINFO info = imagetest::InfoFor(100, 50);
    CDibImage image;
    // A stride wider than the padded row is refused without a message.
    const std::vector<uint8_t> wide = picture.Rows(20);
    // 100 pixels pad to 128, which is 16 bytes, so 20 is too wide; the image keeps its initial 16
    // x 16 size.
    EXPECT_EQ(image.SetFromRows(&info, wide.data(), 20), 0);
    EXPECT_EQ(image.Width(), 16);
    // A narrower one (13 bytes: 104 pixels) is padded with white.
    std::vector<uint8_t> narrow = picture.Rows(13);
    ASSERT_EQ(image.SetFromRows(&info, narrow.data(), 13), 1);
    EXPECT_EQ(imagetest::FromImage(image), picture.Padded(128, 64));
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(DibImageTest, AnImpossibleSizeIsAMemoryFailureThatKeepsThePreviousContent) {
    CDibImage image;
    ASSERT_TRUE(imagetest::Load(image, imagetest::Marks(64, 32)));
    EXPECT_EQ(image.Create(200000, 10), 0);
    EXPECT_EQ(image.Create(-1, 10), 0);
    const BITMAPINFO huge = imagetest::InfoFor(70000, 70000);
    // Only 4 bytes stand behind this pointer, so SetFromRows has to refuse the size before it
    // reads any row.
    const uint8_t row[4] = {};
    EXPECT_EQ(image.SetFromRows(&huge, row, 4), 0);
    // One message for each of the three refusals, the two from Create and the one from
    // SetFromRows.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>(3, "Unzureichender Speicher."));
    EXPECT_EQ(imagetest::FromImage(image), imagetest::Marks(64, 32));
}

TEST_F(DibImageTest, AttachBorrowsTheRowsAndNeverFreesThem) {
    // Rows on the stack: freeing them would abort the test.
    uint8_t rows[8 * 4];
    std::memset(rows, 0xA5, sizeof rows);
    BITMAPINFO info = imagetest::InfoFor(32, 8);
    {
        CDibImage display;  // its own 16 x 16 rows are released by Attach
        ASSERT_EQ(display.Attach(&info, rows), 1);
        EXPECT_FALSE(display.OwnsBits());
        EXPECT_EQ(display.GetBits(), rows);
        // The info block is a copy.
        info.bmiHeader.biWidth = 999;
        EXPECT_EQ(display.Width(), 32);
        // On borrowed rows this only drops the pointer. Attaching again afterwards lets the
        // destructor meet borrowed rows as well.
        display.FreeBits();
        EXPECT_EQ(display.GetBits(), nullptr);
        ASSERT_EQ(display.Attach(&info, rows), 1);
    }
    for (uint8_t b : rows) ASSERT_EQ(b, 0xA5);
}

TEST(ResolutionRule, BelowOneDotPerInchNegativeOrAbsurdInEitherDirectionBothBecome400Dpi) {
    // 39 pixels per metre are 39 x 0.0254 = 0.99 dpi and are replaced, 40 are 1.016 dpi and stay.
    // One bad direction replaces both values, since 400 / 0.0254 is about 15748. At the upper end
    // 3937048 x 0.0254 is just over 100001. INT32_MIN has no positive counterpart in 32 bits, so a
    // check that negates the value would overflow.
    struct Case {
        int32_t x, y, wantX, wantY;
    } cases[] = {
        {39, 11811, 15748, 15748},       {11811, 39, 15748, 15748},     {40, 40, 40, 40},
        {-39, 7874, 15748, 15748},       {-40, 7874, 15748, 15748},     {0, 0, 15748, 15748},
        {7874, -5000, 15748, 15748},     {INT32_MIN, 7874, 15748, 15748},
        // 100000 dots per inch is the most a file may say; 100001 is too much.
        {3937008, 7874, 3937008, 7874}, {7874, 3937048, 15748, 15748}, {INT32_MAX, INT32_MAX, 15748, 15748},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER h{};
        h.biXPelsPerMeter = c.x;
        h.biYPelsPerMeter = c.y;
        kivrel::ApplyResolutionRule(h);
        EXPECT_EQ(h.biXPelsPerMeter, c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(h.biYPelsPerMeter, c.wantY) << c.x << "," << c.y;
    }
}

// ---- Through the codec ----

TEST_F(DibImageTest, EachAngleTurnsThePictureAsDisplayed) {
    // Both sides are multiples of 32, so loading adds no padding and the whole image can be
    // compared after the turn.
    const Picture picture = imagetest::Marks(128, 64);
    // Angles count counter-clockwise as displayed, which is why 270 is paired with the clockwise
    // picture.
    struct Case {
        int angle;
        Picture want;
    } cases[] = {
        {270, imagetest::Clockwise(picture)},
        {90, imagetest::CounterClockwise(picture)},
        {180, imagetest::HalfTurn(picture)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        CDibImage image;
        BITMAPINFO info = imagetest::InfoFor(picture.width, picture.height);
        info.bmiHeader.biXPelsPerMeter = 8031;  // a fax page, 204 x 98 dpi
        info.bmiHeader.biYPelsPerMeter = 3858;
        const std::vector<uint8_t> rows = picture.Rows(16);
        ASSERT_EQ(image.SetFromRows(&info, rows.data(), 16), 1);
        const uint32_t sizeImage = image.GetInfo()->bmiHeader.biSizeImage;
        ASSERT_EQ(image.Rotate(c.angle), 1);
        EXPECT_EQ(image.Width(), c.want.width);
        EXPECT_EQ(image.Height(), c.want.height);
        // 16 bytes x 64 rows and 8 bytes x 128 rows are both 1024, so even a quarter turn must
        // leave the size alone.
        EXPECT_EQ(image.GetInfo()->bmiHeader.biSizeImage, sizeImage);
        // A quarter turn makes the rows columns: the resolutions change places.
        const bool quarter = c.angle != 180;
        EXPECT_EQ(image.GetInfo()->bmiHeader.biXPelsPerMeter, quarter ? 3858 : 8031);
        EXPECT_EQ(image.GetInfo()->bmiHeader.biYPelsPerMeter, quarter ? 8031 : 3858);
        EXPECT_TRUE(image.OwnsBits());
        EXPECT_EQ(imagetest::FromImage(image), c.want);
    }
}

TEST_F(DibImageTest, QuarterTurnsComposeAsTheViewUsesThem) {
    // 2496 and 160 are multiples of 32; with padding, the image would not equal the bare picture
    // after four turns.
    const Picture picture = imagetest::Noise(2496, 160, 11);
    CDibImage image;
    ASSERT_TRUE(imagetest::Load(image, picture));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(image.Rotate(270), 1);
    EXPECT_EQ(imagetest::FromImage(image), picture);

    // The view's -90: 270 then 180, a quarter turn counter-clockwise, the same as 90.
    ASSERT_EQ(image.Rotate(270), 1);
    ASSERT_EQ(image.Rotate(180), 1);
    EXPECT_EQ(imagetest::FromImage(image), imagetest::CounterClockwise(picture));
    CDibImage direct;
    ASSERT_TRUE(imagetest::Load(direct, picture));
    ASSERT_EQ(direct.Rotate(90), 1);
    EXPECT_EQ(imagetest::FromImage(direct), imagetest::FromImage(image));
}

TEST_F(DibImageTest, RefusedTurnsChangeNothingAndShowNothing) {
    CDibImage image;
    ASSERT_TRUE(imagetest::Load(image, imagetest::Marks(128, 64)));
    // Angles are not normalised: 360 and -90 are refused like 45, so a caller has to pass 90, 180
    // or 270.
    for (int angle : {45, 0, 360, -90, 100}) EXPECT_EQ(image.Rotate(angle), 0) << angle;
    EXPECT_EQ(imagetest::FromImage(image), imagetest::Marks(128, 64));

    // 12 rows are no whole bands; 40 rows would give quarter-turned rows of 5 bytes.
    CDibImage odd;
    ASSERT_EQ(odd.Create(64, 12), 1);
    EXPECT_EQ(odd.Rotate(180), 0);
    // 40 divides by 8 where 12 does not, so the half turn below works. A quarter turn would need
    // rows of 40 pixels, or 5 bytes, and DIB rows are multiples of 4 bytes.
    ASSERT_EQ(odd.Create(64, 40), 1);
    EXPECT_EQ(odd.Rotate(270), 0);
    EXPECT_EQ(odd.Rotate(180), 1);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(DibImageTest, ScaleIntoFillsTheTargetsRows) {
    const Picture picture = imagetest::Noise(64, 32, 3);
    CDibImage image;
    ASSERT_TRUE(imagetest::Load(image, picture));

    // Enlargement replicates pixels.
    std::vector<uint8_t> rows(16 * 64, 0x55);
    const BITMAPINFO info = imagetest::InfoFor(128, 64);
    CDibImage display;
    // The display borrows the vector, whose 0x55 filling would show as stripes wherever scaling
    // left a byte unwritten.
    ASSERT_EQ(display.Attach(&info, rows.data()), 1);
    ASSERT_EQ(image.ScaleInto(display), 1);
    Picture twice(128, 64);
    // Each source pixel becomes a 2 x 2 block: target pixel (5, 3) comes from source pixel (2, 1).
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) twice.at(x, y) = picture.at(x / 2, y / 2);
    EXPECT_EQ(imagetest::FromImage(display), twice);

    // The same size gives the same pixels.
    CDibImage same;
    ASSERT_EQ(same.Create(64, 32), 1);
    ASSERT_EQ(image.ScaleInto(same), 1);
    EXPECT_EQ(imagetest::FromImage(same), picture);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(DibImageTest, ScalingIntoATargetWithoutRowsIsACodecFailure) {
    CDibImage image, target;
    // The target keeps its header but has no rows, while the source still has its initial 16 x 16
    // ones, so the target alone causes the failure.
    target.FreeBits();
    EXPECT_EQ(image.ScaleInto(target), 0);
    // Unlike a refused turn, this failure shows a message.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Ein Fehler trat auf. Beenden Sie das Programm. (-120)"});
}

}  // namespace
