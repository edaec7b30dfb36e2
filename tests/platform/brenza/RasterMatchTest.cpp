// The scaler and the band rotator give the same pixels as before their
// rewrite (PreviousRaster.h), on text, noise and edge widths, at every zoom
// step of the view and at other sizes, through the processor's instructions
// and through the portable code. The codec's sources are built into this
// test, so that it can switch between the two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/brenza/Portable.h"
#include "tests/platform/brenza/PreviousRaster.h"
#include "tests/support/TestPages.h"

namespace {

using testpages::Bitmap;

constexpr int kSteps[] = {400, 300, 200, 140, 100, 70, 50, 35, 24, 17, 16, 11, 8, 6};

// The page padded to a multiple of 32 pixels, as the image holds it.
Bitmap Padded(const Bitmap& page) { return testpages::WithStride(page, (size_t(page.width) + 31) / 32 * 4); }

struct Scaled {
    int status;
    std::vector<uint8_t> bits;
};

template <typename Scaler>
Scaled ScaleWith(Scaler scaler, const Bitmap& source, int tw, int th) {
    const size_t stride = (size_t(tw) + 31) / 32 * 4;
    Scaled out{0, std::vector<uint8_t>(stride * size_t(th), 0xA5)};  // garbage that must be overwritten
    std::vector<uint8_t> work(stride);
    CodecScaleBlock b{};
    b.flag = 1;
    b.source = source.bits.data();
    b.sourceRowBits = uint16_t(source.stride * 8);
    b.sourceHeight = b.sourceHeight2 = uint16_t(source.height);
    b.sourceWidth = uint16_t(source.width);
    b.target = out.bits.data();
    b.targetRowBits = uint16_t(stride * 8);
    b.targetHeight = b.targetHeight2 = uint16_t(th);
    b.targetWidth = uint16_t(tw);
    b.work = work.data();
    out.status = scaler(&b);
    return out;
}

void ExpectSameScaling(const Bitmap& source, int tw, int th, const std::string& what) {
    const Scaled before = ScaleWith([](CodecScaleBlock* b) { return previous::Scale(*b); }, source, tw, th);
    ASSERT_EQ(before.status, CODEC_DONE) << what;
    for (bool portable : {false, true}) {
        brenza::UsePortableScaling(portable);
        const Scaled now = ScaleWith(CodecScale, source, tw, th);
        EXPECT_EQ(now.status, CODEC_DONE) << what;
        EXPECT_TRUE(now.bits == before.bits) << what << " to " << tw << "x" << th << (portable ? " portable" : "");
    }
    brenza::UsePortableScaling(false);
}

int Side(int side, int zoom) { return side * zoom / 100 / 8 * 8; }

TEST(ScaleMatchesBefore, EveryZoomStepOfTextAndNoisePages) {
    const struct {
        const char* name;
        Bitmap page;
    } pages[] = {
        {"A4 text", Padded(testpages::TextPage(testpages::kA4Width, testpages::kA4Height))},
        {"A4 noise", Padded(testpages::Noise(testpages::kA4Width, testpages::kA4Height, 5))},
        {"fax text", Padded(testpages::TextPage(testpages::kFaxWidth, testpages::kFaxHeight))},
    };
    for (const auto& p : pages)
        for (int zoom : kSteps) {
            const int tw = Side(p.page.width, zoom), th = Side(p.page.height, zoom);
            ExpectSameScaling(p.page, tw, th, std::string(p.name) + " at " + std::to_string(zoom) + "%");
        }
}

// Widths around the word and byte edges, targets of any size (also not whole
// bytes), one side growing while the other shrinks, and solid and striped
// pages, whose counts reach the cells' full size.
TEST(ScaleMatchesBefore, EdgeWidthsAndOddTargets) {
    for (int width : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 129, 200}) {
        const int height = 37;
        // Black padding too: the bits past the width are no pixels.
        Bitmap dirty = Padded(testpages::Noise(width, height, uint32_t(width) + 1));
        for (int y = 0; y < height; ++y)
            for (size_t x = size_t(width); x < dirty.stride * 8; ++x) dirty.Row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
        const Bitmap sources[] = {Padded(testpages::Noise(width, height, uint32_t(width))),
                                  Padded(testpages::Black(width, height)),
                                  Padded(testpages::Alternating(width, height)), dirty};
        const std::pair<int, int> targets[] = {
            {width, height - 1}, {width, height},         {std::max(1, width - 1), height},
            {width * 3, height - 5}, {std::max(1, width / 3), height * 2}, {std::max(1, width / 7), 3},
            {1, 1},             {std::max(1, width * 2 / 3), height * 2 / 3}, {width * 2, height * 2},
            {std::max(1, width / 17), std::max(1, height / 17)}};
        for (const Bitmap& source : sources)
            for (auto [tw, th] : targets)
                ExpectSameScaling(source, tw, th, std::to_string(width) + " wide");
    }
}

// The whole image turned band by band, as the image object does it: rows of
// `bits` bits, `height` of them (a multiple of 32 unless the angle is 180).
template <typename Rotator>
std::vector<uint8_t> RotateWith(Rotator rotator, const std::vector<uint8_t>& image, int bits, int height, int angle) {
    const int newWidth = angle == 180 ? bits : height, newHeight = angle == 180 ? height : bits;
    const size_t rowBytes = size_t(newWidth) / 8;
    std::vector<uint8_t> out(rowBytes * size_t(newHeight), 0x5A);
    CodecRotateBlock b{};
    b.angle = uint16_t(angle);
    b.sourceRowBits = uint16_t(bits);
    b.bandHeight = 8;
    b.destinationWidth = uint16_t(newWidth);
    b.destinationHeight = uint16_t(newHeight);
    for (int band = 0; band < height / 8; ++band) {
        b.source = image.data() + size_t(band) * size_t(bits);
        switch (angle) {
            case 270: b.destination = out.data() + band; break;
            case 90: b.destination = out.data() + rowBytes - 1 - size_t(band); break;
            default: b.destination = out.data() + (size_t(newHeight) - 8 - 8 * size_t(band)) * rowBytes;
        }
        EXPECT_EQ(rotator(&b), CODEC_DONE);
    }
    return out;
}

TEST(RotateMatchesBefore, EveryAngleOnTextNoiseAndEdgeWidths) {
    struct Case {
        std::string name;
        Bitmap page;  // rows whole bytes wide
    };
    std::vector<Case> cases = {
        {"A4 text", Padded(testpages::TextPage(2496, 3520))},
        {"A4 noise", Padded(testpages::Noise(2496, 3520, 9))},
    };
    // Row lengths around the 8- and 16-byte steps of the transposes.
    for (int bytes : {1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 47})
        cases.push_back({std::to_string(bytes) + " bytes", testpages::Noise(bytes * 8, 64, uint32_t(bytes))});
    for (const Case& c : cases)
        for (int angle : {90, 180, 270}) {
            const int bits = int(c.page.stride * 8);
            const std::vector<uint8_t> before =
                RotateWith([](CodecRotateBlock* b) { return previous::RotateBand(*b); }, c.page.bits, bits, c.page.height, angle);
            for (bool portable : {false, true}) {
                brenza::UsePortableRotation(portable);
                const std::vector<uint8_t> now = RotateWith(CodecRotateBand, c.page.bits, bits, c.page.height, angle);
                EXPECT_TRUE(now == before) << c.name << " by " << angle << (portable ? " portable" : "");
            }
            brenza::UsePortableRotation(false);
        }
}

}  // namespace
