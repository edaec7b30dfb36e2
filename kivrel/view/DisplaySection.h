// The view's display bitmap, as a DIB section is on Windows: 1-bit rows of
// the DIB layout (bottom row first, 32-bit padded) that the codec scales
// into, and a two-colour table.
//
// Once the codec has filled the rows, Prepare makes a copy in the screen's
// 32-bit format, so that a paint is a plain block copy of the exposed part:
// no conversion, nothing for Qt to hand to its threads. That copy costs four
// bytes a pixel; a display larger than the limit has none, and each paint
// converts only its exposed part instead.
#pragma once

#include <QImage>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kivrel/image/Bitmap.h"

class QPainter;

namespace kivrel {

class CDisplaySection {
public:
    // Pixels up to which Prepare keeps a device-ready copy: an A4 page at
    // 300 dpi up to 200 % (160 MB).
    static constexpr int64_t kDeviceImageLimit = 40'000'000;

    // A white bitmap of the block's size and colours; null when a side is not
    // positive or memory is short.
    static std::unique_ptr<CDisplaySection> Create(const BITMAPINFO& info,
                                                   int64_t deviceImageLimit = kDeviceImageLimit);

    uint8_t* Bits() { return bits_.get(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    size_t RowBytes() const { return rowBytes_; }

    // After the bits have changed: makes the device-ready copy, when the
    // display is within the limit and memory allows (otherwise paints convert).
    void Prepare();
    bool HasDeviceImage() const { return !device_.isNull(); }

    // Draws the part `source` (top-left origin, as displayed; clipped to the
    // bitmap) one pixel to one with its top-left corner at `destination`, both
    // in the painter's current coordinates, which the caller makes device
    // pixels. False when the staging image cannot be made.
    bool Draw(QPainter& painter, QPoint destination, const QRect& source);

private:
    CDisplaySection() = default;
    // Rows [top, top + count) of the display, columns [left, left + width),
    // as 32-bit pixels into `out`, `out` row 0 for display row `top`.
    void Convert(QImage& out, int left, int top, int width, int count) const;

    int width_ = 0;
    int height_ = 0;
    size_t rowBytes_ = 0;
    int64_t deviceImageLimit_ = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> bits_{nullptr, nullptr};
    // The 32-bit pixels of every byte value: one 32-byte copy a byte.
    struct ByteTable {
        QRgb pixels[256][8];
    };
    std::unique_ptr<ByteTable> table_;
    QImage device_;   // the whole display, top row first; null without one
    QImage staging_;  // without it: kept between paints, grown for a larger part
};

}  // namespace kivrel
