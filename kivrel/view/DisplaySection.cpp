/*
 * Expands bottom-up 1-bit rows to 32-bit pixels through a table lookup and paints them one to one.
 * Create allocates the rows and builds the table once from two palette colours; after the rows are
 * written, Prepare expands them all into device_ or leaves it null. Draw picks its path by that
 * null test, so device_ stays stale after a change of the rows until Prepare runs again.
 */
#include "kivrel/view/DisplaySection.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace kivrel {

std::unique_ptr<CDisplaySection> CDisplaySection::Create(const BITMAPINFO& info, int64_t deviceImageLimit) {
    const int32_t w = info.bmiHeader.biWidth, h = info.bmiHeader.biHeight;
    if (w <= 0 || h <= 0) return nullptr;
    std::unique_ptr<CDisplaySection> section(new (std::nothrow) CDisplaySection);
    if (!section) return nullptr;
    section->width_ = w;
    section->height_ = h;
    // A width of 33 takes (33 + 31) / 32 * 4 = 8 bytes.
    section->rowBytes_ = (static_cast<size_t>(w) + 31) / 32 * 4;
    section->deviceImageLimit_ = deviceImageLimit;
    section->bits_ = {static_cast<uint8_t*>(std::calloc(section->rowBytes_ * static_cast<size_t>(h), 1)), std::free};
    if (!section->bits_) return nullptr;
    section->table_.reset(new (std::nothrow) ByteTable);
    if (!section->table_) return nullptr;
    QRgb colours[2];
    for (int i = 0; i < 2; ++i) {
        const RGBQUAD& c = info.bmiColors[i];
        colours[i] = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
    // The highest bit is the leftmost pixel: byte 0x80 gives colours[1] at index 0 only.
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) section->table_->pixels[b][i] = colours[(b >> (7 - i)) & 1];
    return section;
}

// Needs a non-empty range inside the bitmap, as nothing is checked here. With left 5 and width 10,
// three pixels come from byte 0 and the last seven from byte 1.
void CDisplaySection::Convert(QImage& out, int left, int top, int width, int count) const {
    const int firstByte = left / 8, skip = left % 8;
    const int lastByte = (left + width - 1) / 8;
    for (int i = 0; i < count; ++i) {
        const uint8_t* in = bits_.get() + static_cast<size_t>(height_ - 1 - (top + i)) * rowBytes_;
        auto* pixels = reinterpret_cast<QRgb*>(out.scanLine(i));
        // The first byte may start inside; the last one may end inside.
        int x = 0;
        {
            const QRgb* eight = table_->pixels[in[firstByte]];
            // A part within one byte ends here: left 2, width 3 copies 3 pixels, not 6, and the
            // tail is skipped.
            const int n = std::min(8 - skip, width);
            std::memcpy(pixels, eight + skip, static_cast<size_t>(n) * sizeof(QRgb));
            x = n;
        }
        int byte = firstByte + 1;
        for (; byte < lastByte; ++byte, x += 8) std::memcpy(pixels + x, table_->pixels[in[byte]], 8 * sizeof(QRgb));
        if (x < width) std::memcpy(pixels + x, table_->pixels[in[byte]], static_cast<size_t>(width - x) * sizeof(QRgb));
    }
}

void CDisplaySection::Prepare() {
    // Multiplied in 64 bits, since 50000 x 50000 overflows an int.
    if (static_cast<int64_t>(width_) * height_ > deviceImageLimit_) {
        device_ = QImage();
        return;
    }
    if (device_.width() != width_ || device_.height() != height_) {
        device_ = QImage();  // the old copy goes first
        const size_t pixelBytes = static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4;
        constexpr size_t kHuge = size_t(2) << 20;
        if (pixelBytes < kHuge) {
            device_ = QImage(width_, height_, QImage::Format_RGB32);
        } else {
            // In huge pages where the system offers them: a fresh copy of a
            // page costs thousands of page faults otherwise.
            const size_t bytes = (pixelBytes + kHuge - 1) / kHuge * kHuge;
            // The size is a multiple of the alignment: 5,000,000 bytes become three 2 MiB blocks.
            void* memory = std::aligned_alloc(kHuge, bytes);
            if (!memory) return;
#ifdef MADV_HUGEPAGE
            madvise(memory, bytes, MADV_HUGEPAGE);
#endif
            device_ = QImage(static_cast<uchar*>(memory), width_, height_, static_cast<qsizetype>(width_) * 4,
                             QImage::Format_RGB32, std::free, memory);
            // A null image has not taken over the buffer; otherwise the image frees it.
            if (device_.isNull()) std::free(memory);
        }
        if (device_.isNull()) return;
    }
    Convert(device_, 0, 0, width_, height_);
}

bool CDisplaySection::Draw(QPainter& painter, QPoint destination, const QRect& source) {
    const QRect part = source & QRect(0, 0, width_, height_);
    if (part.isEmpty()) return true;
    // A source starting at x = -5 is clipped to 0, so the destination moves 5 right.
    destination += part.topLeft() - source.topLeft();
    if (!device_.isNull()) {
        painter.drawImage(destination, device_, part);
        return true;
    }
    if (staging_.width() < part.width() || staging_.height() < part.height()) {
        // Neither side shrinks: 800 x 100, then 100 x 600, gives 800 x 600.
        const QSize size = part.size().expandedTo(staging_.size());
        staging_ = QImage();
        staging_ = QImage(size, QImage::Format_RGB32);
        if (staging_.isNull()) return false;
    }
    Convert(staging_, part.left(), part.top(), part.width(), part.height());
    // Staging may exceed the part and hold older pixels beyond it.
    painter.drawImage(destination, staging_, QRect(0, 0, part.width(), part.height()));
    return true;
}

}  // namespace kivrel
