// The view's display bitmap, as a DIB section is on Windows: 1-bit rows of
// the DIB layout (bottom row first, 32-bit padded) that the codec scales
// into, and a two-colour table. Drawing copies the part asked for one to one:
// whole bytes of the visible rows into a small top-down image, which the
// painter puts down without scaling.
#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kivrel/image/Bitmap.h"

class QPainter;

namespace kivrel {

class CDisplaySection {
public:
    // A white bitmap of the block's size and colours; null when a side is not
    // positive or memory is short.
    static std::unique_ptr<CDisplaySection> Create(const BITMAPINFO& info);

    uint8_t* Bits() { return bits_.get(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    size_t RowBytes() const { return rowBytes_; }

    // Draws the part `source` (top-left origin, as displayed; clipped to the
    // bitmap) with its top-left corner at `destination`. False when the
    // staging image cannot be made.
    bool Draw(QPainter& painter, QPoint destination, const QRect& source);

private:
    CDisplaySection() = default;

    int width_ = 0;
    int height_ = 0;
    size_t rowBytes_ = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> bits_{nullptr, nullptr};
    QList<QRgb> colours_;
    QImage staging_;  // kept between paints, grown when a larger part is drawn
};

}  // namespace kivrel
