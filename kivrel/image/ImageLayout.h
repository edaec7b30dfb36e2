// Sizes of a loaded picture in memory, shared by the loaders. Internal to the
// image module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kivrel/image/DibImage.h"

namespace kivrel::detail {

// A picture of width x height pixels padded to multiples of 32.
struct PaddedLayout {
    int32_t width = 0;      // padded width W
    int32_t height = 0;     // padded height H
    size_t rowBytes = 0;    // R = W / 8
    size_t padRows = 0;     // P = H - h, the first rows in memory
    size_t bytes = 0;       // R x H
    size_t pictureBytes = 0;  // R x h, the rows the picture fills
};

// False when a side is not positive or the padded size is beyond kMaxImageSide.
inline bool ComputeLayout(int64_t w, int64_t h, PaddedLayout& out) {
    if (w <= 0 || h <= 0) return false;
    const int64_t W = (w + 31) / 32 * 32, H = (h + 31) / 32 * 32;
    if (W > kMaxImageSide || H > kMaxImageSide) return false;
    out.width = static_cast<int32_t>(W);
    out.height = static_cast<int32_t>(H);
    out.rowBytes = static_cast<size_t>(W / 8);
    out.padRows = static_cast<size_t>(H - h);
    out.bytes = out.rowBytes * static_cast<size_t>(H);
    out.pictureBytes = out.rowBytes * static_cast<size_t>(h);
    return true;
}

// Plain blocks, freed with std::free; null on failure instead of throwing.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Block = std::unique_ptr<T, FreeDeleter>;

template <class T = uint8_t>
Block<T> Allocate(size_t bytes) {
    return Block<T>(static_cast<T*>(std::malloc(bytes ? bytes : 1)));
}

// Writes the image as a single-page TIFF file to `stream`, as WriteTiff
// stores it: 0, ERR_MEMORY when its rows could not be turned top row first,
// or the TIFF module's negative code.
int WriteTiffTo(const CDibImage& image, std::FILE* stream, bool g3);

inline void InvertBytes(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

}  // namespace kivrel::detail
