// The header of a packed bitmap in a global memory block, as the TWAIN sources
// hand pages over, read field by field for assertions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "win32/GlobalMemory.h"

namespace suite {

struct PackedBitmapHeader {
    int32_t width = 0, height = 0, pelsX = 0, pelsY = 0;
    uint16_t bits = 0;
    uint32_t compression = 0, colours = 0;
    uint32_t palette0 = 0, palette1 = 0;  // first two colour table entries, 0x00RRGGBB
    size_t size = 0;                      // of the whole block
};

// Reads the block's header (the block stays owned by the caller); all zero
// but `size` when the block is too short for one.
inline PackedBitmapHeader ReadPackedBitmapHeader(HGLOBAL block) {
    PackedBitmapHeader h;
    h.size = GlobalSize(block);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    if (!bytes || h.size < 40) {
        GlobalUnlock(block);
        return h;
    }
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };
    h.width = static_cast<int32_t>(u32(4));
    h.height = static_cast<int32_t>(u32(8));
    h.bits = static_cast<uint16_t>(u32(12) >> 16);
    h.compression = u32(16);
    h.pelsX = static_cast<int32_t>(u32(24));
    h.pelsY = static_cast<int32_t>(u32(28));
    h.colours = u32(32);
    if (h.colours >= 2 && h.size >= 48) {
        h.palette0 = u32(40) & 0xffffff;
        h.palette1 = u32(44) & 0xffffff;
    }
    GlobalUnlock(block);
    return h;
}

}  // namespace suite
