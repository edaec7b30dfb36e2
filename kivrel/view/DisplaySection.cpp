#include "kivrel/view/DisplaySection.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kivrel {

std::unique_ptr<CDisplaySection> CDisplaySection::Create(const BITMAPINFO& info) {
    const int32_t w = info.bmiHeader.biWidth, h = info.bmiHeader.biHeight;
    if (w <= 0 || h <= 0) return nullptr;
    std::unique_ptr<CDisplaySection> section(new (std::nothrow) CDisplaySection);
    if (!section) return nullptr;
    section->width_ = w;
    section->height_ = h;
    section->rowBytes_ = (static_cast<size_t>(w) + 31) / 32 * 4;
    section->bits_ = {static_cast<uint8_t*>(std::calloc(section->rowBytes_ * static_cast<size_t>(h), 1)), std::free};
    if (!section->bits_) return nullptr;
    for (const RGBQUAD& c : info.bmiColors) section->colours_.push_back(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
    return section;
}

bool CDisplaySection::Draw(QPainter& painter, QPoint destination, const QRect& source) {
    const QRect part = source & QRect(0, 0, width_, height_);
    if (part.isEmpty()) return true;
    destination += part.topLeft() - source.topLeft();
    // Whole bytes of the visible columns, so that the copy is a plain row copy.
    const int firstByte = part.left() / 8;
    const size_t bytes = static_cast<size_t>(part.right() / 8 - firstByte + 1);
    const int stagingWidth = static_cast<int>(bytes * 8);
    if (staging_.width() < stagingWidth || staging_.height() < part.height()) {
        staging_ = QImage(std::max(stagingWidth, staging_.width()), std::max(part.height(), staging_.height()),
                          QImage::Format_Mono);
        if (staging_.isNull()) return false;
        staging_.setColorTable(colours_);
    }
    for (int i = 0; i < part.height(); ++i) {
        const size_t memoryRow = static_cast<size_t>(height_ - 1 - (part.top() + i));
        std::memcpy(staging_.scanLine(i), bits_.get() + memoryRow * rowBytes_ + firstByte, bytes);
    }
    painter.drawImage(destination, staging_, QRect(part.left() - firstByte * 8, 0, part.width(), part.height()));
    return true;
}

}  // namespace kivrel
