#include "PixelCopy.h"

#include <cstring>

namespace volmer {

void SwapRedBlue(uint8_t* dst, const uint8_t* src, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, dst += 3, src += 3) {
        const uint8_t first = src[0];
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = first;
    }
}

// A caller stride that ends inside a pixel keeps only the bytes of that pixel
// which lie within the stride; the file row always has room for the whole pixel.
void CopyToFileRow(uint8_t* fileRow, const uint8_t* caller, size_t length, bool swap, bool rgb24) {
    if (length == 0) return;
    if (!(rgb24 && swap)) {
        std::memcpy(fileRow, caller, length);
        return;
    }
    const size_t whole = length / 3;
    SwapRedBlue(fileRow, caller, whole);
    if (const size_t rest = length - 3 * whole) {
        uint8_t pixel[3] = {};
        std::memcpy(pixel, caller + 3 * whole, rest);
        SwapRedBlue(fileRow + 3 * whole, pixel, 1);
    }
}

void CopyFromFileRow(uint8_t* caller, const uint8_t* fileRow, size_t length, bool swap, bool rgb24) {
    if (length == 0) return;
    if (!(rgb24 && swap)) {
        std::memcpy(caller, fileRow, length);
        return;
    }
    const size_t whole = length / 3;
    SwapRedBlue(caller, fileRow, whole);
    if (const size_t rest = length - 3 * whole) {
        uint8_t pixel[3];
        SwapRedBlue(pixel, fileRow + 3 * whole, 1);
        std::memcpy(caller + 3 * whole, pixel, rest);
    }
}

}  // namespace volmer
