// Deterministic 1-bit test images for tests and benchmarks of every area.
//
// A Bitmap holds rows top row first, the leftmost pixel in the most
// significant bit of a byte, 1 = black, each row padded with white (0) bits
// to a multiple of 32 bits (`stride` bytes). FlipRows turns such a bitmap
// bottom-up (the order of the in-memory image) and back; WithStride repacks
// it to another row length, e.g. width / 8 bytes for the G3 encoder.
//
// Every generator gives the same pixels on every run. TextPage renders with
// Qt: it needs a QGuiApplication (or QApplication) and creates one, on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise, when none exists
// yet; a test that needs its own QApplication creates it first.
#ifndef TESTS_SUPPORT_TESTPAGES_H
#define TESTS_SUPPORT_TESTPAGES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testpages {

// Page sizes worth testing with: a G3 fax page at 204 x 196 dpi and an A4
// page at 300 dpi.
constexpr int kFaxWidth = 1728, kFaxHeight = 2304;
constexpr int kA4Width = 2480, kA4Height = 3508;

struct Bitmap {
    int width = 0;
    int height = 0;
    size_t stride = 0;          // bytes per row
    std::vector<uint8_t> bits;  // height * stride bytes

    uint8_t* Row(int y) { return bits.data() + size_t(y) * stride; }
    const uint8_t* Row(int y) const { return bits.data() + size_t(y) * stride; }
    bool Pixel(int x, int y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
    void Set(int x, int y, bool black);
    size_t BlackPixels() const;
    // Same size and the same bytes, padding included.
    bool operator==(const Bitmap& other) const = default;
};

Bitmap White(int width, int height);
Bitmap Black(int width, int height);        // padding bits stay white
Bitmap Alternating(int width, int height);  // single-pixel checkerboard, top-left black
Bitmap Noise(int width, int height, uint32_t seed);  // each pixel black with probability 1/2
// Lines of text (a bold heading, a rule, then paragraphs of body text) with
// a margin, the font size scaled to the page width (about 11 point at
// 300 dpi on an A4 page).
Bitmap TextPage(int width, int height);

Bitmap FlipRows(const Bitmap& page);
// The same pixels with `stride` bytes per row (at least (width + 7) / 8);
// bytes beyond the pixels are 0.
Bitmap WithStride(const Bitmap& page, size_t stride);

}  // namespace testpages

#endif
