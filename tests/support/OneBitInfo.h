// The info block of a 1-bit picture, palette entry 0 white, as the tests and
// benchmarks hand their pages to CDibImage::SetFromRows.
#pragma once

#include <cstdint>

#include "kivrel/image/Bitmap.h"

namespace testpages {

inline BITMAPINFO OneBitInfo(int32_t width, int32_t height, int32_t pixelsPerMetre = 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 1;
    info.bmiHeader.biXPelsPerMeter = info.bmiHeader.biYPelsPerMeter = pixelsPerMetre;
    info.bmiColors[0] = {255, 255, 255, 0};
    return info;
}

}  // namespace testpages
