// Rotation of one band of 8 rows. For 90 and 270 each 8 x 8 block of the band
// (one byte of every band row) becomes one byte in each of 8 destination rows:
// a bit-matrix transpose, with SSE2 sixteen bytes of every row at a time (the
// bytes regrouped by column, then each pixel bit gathered with a byte mask),
// portably in a 64-bit word. For 180 each row is mirrored, 8 bytes at a time.
#include "Bits.h"
#include "Portable.h"
#include "brenza/Brenza.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool& PortableRotation() {
    static bool portable = false;
    return portable;
}

#if defined(__SSE2__)
// The sixteen bytes k .. k + 15 of every band row (pixel columns 8k ..
// 8k + 127) regrouped so that each vector holds two byte columns, band rows
// last to first: the sign bits of its bytes are then one destination byte
// for each of the two, band row 0 in the top bit, and adding the vector to
// itself brings the next pixel column up. `put` (x, byte) stores the
// destination byte of pixel column x, in the order the band walks the rows.
template <typename Row, typename Put>
void Sixteen(Row row, size_t k, bool forward, Put put) {
    __m128i r[8];
    for (int j = 0; j < 8; ++j) r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(7 - j) + k));
    __m128i a[8], b[8], c[8];
    for (int j = 0; j < 4; ++j) {  // rows 2j, 2j + 1: byte columns 0-7, 8-15
        a[2 * j] = _mm_unpacklo_epi8(r[2 * j], r[2 * j + 1]);
        a[2 * j + 1] = _mm_unpackhi_epi8(r[2 * j], r[2 * j + 1]);
    }
    for (int j = 0; j < 2; ++j) {  // four rows: byte columns 0-3, 4-7, 8-11, 12-15
        b[4 * j] = _mm_unpacklo_epi16(a[4 * j], a[4 * j + 2]);
        b[4 * j + 1] = _mm_unpackhi_epi16(a[4 * j], a[4 * j + 2]);
        b[4 * j + 2] = _mm_unpacklo_epi16(a[4 * j + 1], a[4 * j + 3]);
        b[4 * j + 3] = _mm_unpackhi_epi16(a[4 * j + 1], a[4 * j + 3]);
    }
    for (int j = 0; j < 4; ++j) {  // all eight rows: byte columns 2m, 2m + 1 in c[m]
        c[2 * j] = _mm_unpacklo_epi32(b[j], b[4 + j]);
        c[2 * j + 1] = _mm_unpackhi_epi32(b[j], b[4 + j]);
    }
    auto pair = [&](int m) {
        unsigned masks[8];
        __m128i v = c[m];
        for (int bit = 0; bit < 8; ++bit, v = _mm_add_epi8(v, v)) masks[bit] = unsigned(_mm_movemask_epi8(v));
        const size_t x = 8 * (k + 2 * size_t(m));
        if (forward) {
            for (int bit = 0; bit < 8; ++bit) put(x + bit, uint8_t(masks[bit]));
            for (int bit = 0; bit < 8; ++bit) put(x + 8 + bit, uint8_t(masks[bit] >> 8));
        } else {
            for (int bit = 8; bit-- > 0;) put(x + 8 + bit, uint8_t(masks[bit] >> 8));
            for (int bit = 8; bit-- > 0;) put(x + bit, uint8_t(masks[bit]));
        }
    };
    if (forward)
        for (int m = 0; m < 8; ++m) pair(m);
    else
        for (int m = 8; m-- > 0;) pair(m);
}
#endif

// Destination rows for 90 and 270: byte column c of block k goes to row
// 8k + c (90) or W - 1 - 8k - c (270); the block holds the band rows in
// reverse order for 90, so that band row j lands in bit j.
template <bool Clockwise>
void Quarter(const uint8_t* src, size_t bytes, uint8_t* dst, size_t dstStride) {
    const size_t w = bytes * 8;
    auto row = [&](int j) { return src + size_t(Clockwise ? j : 7 - j) * bytes; };
    // By value: a byte store could alias anything reached by reference, and
    // the pointer and sizes would be loaded again after every store.
    auto store = [dst, w, dstStride](size_t x, uint8_t byte) { dst[(Clockwise ? w - 1 - x : x) * dstStride] = byte; };
    auto put = [&](size_t k, uint64_t block) {
        const uint64_t t = Transpose8x8(block);
        for (size_t c = 0; c < 8; ++c) store(8 * k + c, uint8_t(t >> (56 - 8 * c)));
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
#if defined(__SSE2__)
    const size_t sixteens = PortableRotation() ? 0 : bytes / 16;
    auto sixteen = [&](size_t k, bool forward) { Sixteen(row, k, forward, store); };
#else
    const size_t sixteens = 0;
    auto sixteen = [&](size_t, bool) {};
#endif
    // Each band writes one byte into every destination row, far more rows
    // than the first-level cache holds lines: the stores are what the
    // rotation costs, so each destination byte is stored once, straight from
    // the registers. Consecutive bands write neighbouring bytes, so the
    // destination's parity tells neighbours apart: walking the rows the other
    // way round on every second band starts where the previous band's lines
    // are still cached.
    const size_t groups = bytes / 8;
    if ((reinterpret_cast<uintptr_t>(dst) & 1) == 0) {
        for (size_t s = 0; s < sixteens; ++s) sixteen(s * 16, true);
        for (size_t g = sixteens * 2; g < groups; ++g) group(g * 8);
        for (size_t k = groups * 8; k < bytes; ++k) single(k);
    } else {
        for (size_t k = bytes; k-- > groups * 8;) single(k);
        for (size_t g = groups; g-- > sixteens * 2;) group(g * 8);
        for (size_t s = sixteens; s-- > 0;) sixteen(s * 16, false);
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

void UsePortableRotation(bool portable) { PortableRotation() = portable; }

}  // namespace brenza

extern "C" int CodecRotateBand(CodecRotateBlock* block) {
    if (!block) return CODEC_FAILED;
    return brenza::RotateBand(*block);
}
