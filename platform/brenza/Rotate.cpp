// Rotation of one band of 8 rows. For 90 and 270 each 8 x 8 block of the band
// (one byte of every band row) becomes one byte in each of 8 destination rows:
// a bit-matrix transpose in a 64-bit word. For 180 each row is mirrored, 8
// bytes at a time.
#include "Bits.h"
#include "brenza/Brenza.h"

namespace brenza {
namespace {

// Transposes an 8 x 8 bit matrix held row by row, first row in the most
// significant byte, first column in the most significant bit of each byte.
inline uint64_t Transpose8x8(uint64_t x) {
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

inline uint64_t ReverseBitsOfBytes(uint64_t v) {
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    return v;
}

// Destination rows for 90 and 270: byte column c of block k goes to row
// 8k + c (90) or W - 1 - 8k - c (270); the block holds the band rows in
// reverse order for 90, so that band row j lands in bit j.
template <bool Clockwise>
void Quarter(const uint8_t* src, size_t bytes, uint8_t* dst, size_t dstStride) {
    const size_t w = bytes * 8;
    auto put = [&](size_t k, uint64_t block) {
        const uint64_t t = Transpose8x8(block);
        for (size_t c = 0; c < 8; ++c) {
            const size_t m = Clockwise ? w - 1 - 8 * k - c : 8 * k + c;
            dst[m * dstStride] = uint8_t(t >> (56 - 8 * c));
        }
    };
    auto row = [&](int j) { return src + size_t(Clockwise ? j : 7 - j) * bytes; };
    size_t k = 0;
    for (; k + 8 <= bytes; k += 8) {
        uint64_t words[8];
        for (int j = 0; j < 8; ++j) words[j] = LoadBE64(row(j) + k);
        for (size_t b = 0; b < 8; ++b) {
            uint64_t block = 0;
            for (int j = 0; j < 8; ++j) block |= ((words[j] >> (56 - 8 * b)) & 0xFF) << (56 - 8 * j);
            put(k + b, block);
        }
    }
    for (; k < bytes; ++k) {
        uint64_t block = 0;
        for (int j = 0; j < 8; ++j) block |= uint64_t(row(j)[k]) << (56 - 8 * j);
        put(k, block);
    }
}

void Half(const uint8_t* src, size_t bytes, uint8_t* dst, size_t dstStride) {
    static constexpr auto kReverse = [] {
        struct { uint8_t v[256]; } r{};
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                if (b & (1 << i)) r.v[b] |= uint8_t(0x80 >> i);
        return r;
    }();
    for (int j = 0; j < 8; ++j) {
        const uint8_t* in = src + size_t(j) * bytes;
        uint8_t* out = dst + size_t(7 - j) * dstStride;
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8)
            StoreLE64(out + i, ReverseBitsOfBytes(LoadBE64(in + bytes - 8 - i)));
        for (; i < bytes; ++i) out[i] = kReverse.v[in[bytes - 1 - i]];
    }
}

int RotateBand(const CodecRotateBlock& b) {
    const uint32_t w = b.sourceRowBits;
    if (!b.source || !b.destination || b.bandHeight != 8 || w == 0 || w % 8 != 0 ||
        b.destinationWidth < 8 || b.destinationWidth % 8 != 0)
        return CODEC_FAILED;
    const size_t bytes = w / 8, dstStride = b.destinationWidth / 8;
    switch (b.angle) {
    case 90:
    case 270:
        if (b.destinationHeight < w) return CODEC_FAILED;
        if (b.angle == 270)
            Quarter<true>(b.source, bytes, b.destination, dstStride);
        else
            Quarter<false>(b.source, bytes, b.destination, dstStride);
        return CODEC_DONE;
    case 180:
        if (b.destinationWidth < w || b.destinationHeight < 8) return CODEC_FAILED;
        Half(b.source, bytes, b.destination, dstStride);
        return CODEC_DONE;
    default:
        return CODEC_FAILED;
    }
}

}  // namespace
}  // namespace brenza

extern "C" int CodecRotateBand(CodecRotateBlock* block) {
    if (!block) return CODEC_FAILED;
    return brenza::RotateBand(*block);
}
