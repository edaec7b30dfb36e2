// The scaler and the band rotator as they were before their bit-parallel
// rewrite, kept word for word as the reference the new ones must match pixel
// for pixel (with the word helpers they used).
#ifndef TESTS_PLATFORM_BRENZA_PREVIOUSRASTER_H
#define TESTS_PLATFORM_BRENZA_PREVIOUSRASTER_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brenza/Brenza.h"

namespace previous {
namespace bits {


inline uint64_t LoadBE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline uint64_t LoadLE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void StoreBE64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline void StoreLE64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Word i of a row of `bytes` bytes, zero-filled past the row's end.
inline uint64_t RowWord(const uint8_t* row, size_t bytes, size_t i) {
    size_t at = i * 8;
    if (at + 8 <= bytes) return LoadBE64(row + at);
    uint64_t v = 0;
    for (size_t k = 0; at + k < bytes && k < 8; ++k) v |= uint64_t(row[at + k]) << (56 - 8 * k);
    return v;
}

// Colour changes of a row of `width` pixels (white before the first pixel):
// writes the positions where the colour differs from the pixel before, and
// `width` when the row ends black, so entries pair up as black runs
// [t0, t1), [t2, t3), ... Returns the count (at most width + 1). Blank and
// solid words cost one test each.
inline size_t FindTransitions(const uint8_t* row, uint32_t width, uint32_t* out) {
    const size_t bytes = (size_t(width) + 7) / 8;
    const size_t words = (size_t(width) + 63) / 64;
    const unsigned tail = width % 64;
    size_t n = 0;
    uint64_t carry = 0;  // last pixel of the previous word, in bit 63
    for (size_t i = 0; i < words; ++i) {
        uint64_t w = RowWord(row, bytes, i);
        if (i + 1 == words && tail) w &= ~uint64_t(0) << (64 - tail);
        uint64_t t = w ^ ((w >> 1) | carry);
        carry = w << 63;
        while (t) {
            unsigned z = std::countl_zero(t);
            out[n++] = uint32_t(i * 64 + z);
            t ^= (uint64_t(1) << 63) >> z;
        }
    }
    if (carry) out[n++] = width;
    return n;
}

// Sets bits [a, b) of a row held as native words (a < b).
inline void FillSpan(uint64_t* words, uint32_t a, uint32_t b) {
    uint32_t wa = a >> 6, wb = (b - 1) >> 6;
    uint64_t head = ~uint64_t(0) >> (a & 63);
    uint64_t tail = ~uint64_t(0) << (63 - ((b - 1) & 63));
    if (wa == wb) {
        words[wa] |= head & tail;
        return;
    }
    words[wa] |= head;
    for (uint32_t i = wa + 1; i < wb; ++i) words[i] = ~uint64_t(0);
    words[wb] |= tail;
}

// Writes a row held as native words to `bytes` bytes of memory.
inline void StoreRow(uint8_t* row, size_t bytes, const uint64_t* words) {
    size_t i = 0;
    for (; (i + 1) * 8 <= bytes; ++i) StoreBE64(row + i * 8, words[i]);
    for (size_t k = i * 8; k < bytes; ++k) row[k] = uint8_t(words[i] >> (56 - 8 * (k - i * 8)));
}

}  // namespace bits

namespace scale {
using namespace bits;


struct Geometry {
    const uint8_t* source;
    uint32_t sw, sh;
    size_t sourceStride;
    uint8_t* target;
    uint32_t tw, th;
    size_t targetStride;
};

inline uint32_t Floor(uint64_t i, uint64_t num, uint64_t den) { return uint32_t(i * num / den); }

// ceil(p * tw / sw) for p = 0..sw: the first target column showing source
// pixel p when enlarging horizontally.
inline std::vector<uint32_t> TargetStarts(uint32_t sw, uint32_t tw) {
    std::vector<uint32_t> starts(size_t(sw) + 1);
    for (uint32_t p = 0; p <= sw; ++p) starts[p] = uint32_t((uint64_t(p) * tw + sw - 1) / sw);
    return starts;
}

// Source row behind target row i when rows are not reduced.
inline uint32_t SourceRow(const Geometry& g, uint32_t i) { return Floor(i, g.sh, g.th); }

inline int Replicate(const Geometry& g) {
    const std::vector<uint32_t> starts = TargetStarts(g.sw, g.tw);
    std::vector<uint32_t> transitions(size_t(g.sw) + 2);
    std::vector<uint64_t> words(g.targetStride / 8 + 1);
    uint32_t previous = UINT32_MAX;
    for (uint32_t i = 0; i < g.th; ++i) {
        uint8_t* out = g.target + size_t(i) * g.targetStride;
        const uint32_t sr = SourceRow(g, i);
        if (sr == previous) {
            std::memcpy(out, out - g.targetStride, g.targetStride);
            continue;
        }
        previous = sr;
        std::fill(words.begin(), words.end(), 0);
        const size_t n =
            FindTransitions(g.source + size_t(sr) * g.sourceStride, g.sw, transitions.data());
        for (size_t k = 0; k + 1 < n; k += 2)
            FillSpan(words.data(), starts[transitions[k]], starts[transitions[k + 1]]);
        StoreRow(out, g.targetStride, words.data());
    }
    return CODEC_DONE;
}

// Black pixels a cell of cw x ch needs to show black: half the cell for small
// cells, at most three quarters of its shorter side for larger ones.
inline uint32_t Threshold(uint32_t cw, uint32_t ch) {
    const uint32_t side = std::min(cw, ch);
    const uint32_t t = std::min((cw * ch + 1) / 2, (3 * side + 3) / 4);
    return std::max(t, 1u);
}

inline int Reduce(const Geometry& g) {
    const bool narrower = g.tw < g.sw;
    // Column cells: [left[x], left[x] + cellWidth[x]).
    std::vector<uint32_t> left(size_t(g.tw) + 1), cellWidth(g.tw);
    for (uint32_t x = 0; x <= g.tw; ++x) left[x] = Floor(x, g.sw, g.tw);
    for (uint32_t x = 0; x < g.tw; ++x) cellWidth[x] = std::max(left[x + 1] - left[x], 1u);
    std::vector<uint32_t> column;  // target column of each source pixel when narrower
    std::vector<uint32_t> starts;  // otherwise the first target column of each
    if (narrower) {
        column.resize(g.sw);
        for (uint32_t x = 0; x < g.tw; ++x)
            std::fill(column.begin() + left[x], column.begin() + left[x + 1], x);
    } else {
        starts = TargetStarts(g.sw, g.tw);
    }

    std::vector<uint32_t> transitions(size_t(g.sw) + 2);
    std::vector<uint32_t> counts(g.tw), threshold(g.tw);
    uint32_t thresholdFor = 0;
    uint32_t previous = UINT32_MAX;
    const size_t packed = (size_t(g.tw) + 7) / 8;
    for (uint32_t i = 0; i < g.th; ++i) {
        uint8_t* out = g.target + size_t(i) * g.targetStride;
        const uint32_t r0 = Floor(i, g.sh, g.th);
        const uint32_t r1 = std::max(Floor(i + 1, g.sh, g.th), r0 + 1);
        if (r0 == previous) {  // rows enlarged: the same source row again
            std::memcpy(out, out - g.targetStride, g.targetStride);
            continue;
        }
        previous = r0;

        bool any = false;
        for (uint32_t r = r0; r < r1; ++r) {
            const size_t n =
                FindTransitions(g.source + size_t(r) * g.sourceStride, g.sw, transitions.data());
            if (n && !any) {
                std::fill(counts.begin(), counts.end(), 0);
                any = true;
            }
            for (size_t k = 0; k + 1 < n; k += 2) {
                const uint32_t a = transitions[k], b = transitions[k + 1];
                if (!narrower) {
                    for (uint32_t x = starts[a]; x < starts[b]; ++x) ++counts[x];
                    continue;
                }
                const uint32_t xa = column[a], xb = column[b - 1];
                if (xa == xb) {
                    counts[xa] += b - a;
                    continue;
                }
                counts[xa] += left[xa + 1] - a;
                for (uint32_t x = xa + 1; x < xb; ++x) counts[x] += cellWidth[x];
                counts[xb] += b - left[xb];
            }
        }
        if (!any) {  // a white band of the source, as most of a text page
            std::memset(out, 0, g.targetStride);
            continue;
        }

        const uint32_t ch = r1 - r0;
        if (ch != thresholdFor) {
            for (uint32_t x = 0; x < g.tw; ++x) threshold[x] = Threshold(cellWidth[x], ch);
            thresholdFor = ch;
        }
        size_t k = 0;
        for (; (k + 1) * 8 <= g.tw; ++k) {
            const uint32_t* c = counts.data() + k * 8;
            const uint32_t* t = threshold.data() + k * 8;
            uint32_t byte = 0;
            for (int j = 0; j < 8; ++j) byte = (byte << 1) | uint32_t(c[j] >= t[j]);
            out[k] = uint8_t(byte);
        }
        if (k < packed) {
            uint32_t byte = 0;
            for (uint32_t x = uint32_t(k * 8); x < g.tw; ++x)
                byte |= uint32_t(counts[x] >= threshold[x]) << (7 - (x - k * 8));
            out[k] = uint8_t(byte);
        }
        std::memset(out + packed, 0, g.targetStride - packed);
    }
    return CODEC_DONE;
}

inline int Scale(const CodecScaleBlock& b) {
    if (!b.source || !b.target || b.sourceWidth == 0 || b.sourceHeight == 0 ||
        b.targetWidth == 0 || b.targetHeight == 0 || b.sourceRowBits % 8 != 0 ||
        b.targetRowBits % 8 != 0 || b.sourceRowBits < b.sourceWidth ||
        b.targetRowBits < b.targetWidth)
        return CODEC_FAILED;
    const Geometry g{b.source,      b.sourceWidth, b.sourceHeight, size_t(b.sourceRowBits) / 8,
                     b.target,      b.targetWidth, b.targetHeight, size_t(b.targetRowBits) / 8};
    if (g.tw >= g.sw && g.th >= g.sh) return Replicate(g);
    return Reduce(g);
}

}  // namespace scale

namespace rotate {
using namespace bits;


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
    auto row = [&](int j) { return src + size_t(Clockwise ? j : 7 - j) * bytes; };
    auto put = [&](size_t k, uint64_t block) {
        const uint64_t t = Transpose8x8(block);
        for (size_t c = 0; c < 8; ++c) {
            const size_t m = Clockwise ? w - 1 - 8 * k - c : 8 * k + c;
            dst[m * dstStride] = uint8_t(t >> (56 - 8 * c));
        }
    };
    auto group = [&](size_t k) {  // 8 byte columns from one word of each row
        uint64_t words[8];
        for (int j = 0; j < 8; ++j) words[j] = LoadBE64(row(j) + k);
        for (size_t b = 0; b < 8; ++b) {
            uint64_t block = 0;
            for (int j = 0; j < 8; ++j) block |= ((words[j] >> (56 - 8 * b)) & 0xFF) << (56 - 8 * j);
            put(k + b, block);
        }
    };
    auto single = [&](size_t k) {
        uint64_t block = 0;
        for (int j = 0; j < 8; ++j) block |= uint64_t(row(j)[k]) << (56 - 8 * j);
        put(k, block);
    };
    // Each band writes one byte into every destination row, far more rows
    // than the first-level cache holds lines. Consecutive bands write
    // neighbouring bytes, so the destination's parity tells neighbours apart:
    // walking the rows the other way round on every second band starts where
    // the previous band's lines are still cached.
    const size_t groups = bytes / 8;
    if ((reinterpret_cast<uintptr_t>(dst) & 1) == 0) {
        for (size_t g = 0; g < groups; ++g) group(g * 8);
        for (size_t k = groups * 8; k < bytes; ++k) single(k);
    } else {
        for (size_t k = bytes; k-- > groups * 8;) single(k);
        for (size_t g = groups; g-- > 0;) group(g * 8);
    }
}

inline void Half(const uint8_t* src, size_t bytes, uint8_t* dst, size_t dstStride) {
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

inline int RotateBand(const CodecRotateBlock& b) {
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

}  // namespace rotate

inline int Scale(const CodecScaleBlock& b) { return scale::Scale(b); }
inline int RotateBand(const CodecRotateBlock& b) { return rotate::RotateBand(b); }

}  // namespace previous

#endif
