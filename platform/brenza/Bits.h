// Word-level helpers shared by the coder, the scaler and the rotator.
//
// Rows are bit strings with the leftmost pixel in the most significant bit of
// the first byte. Inside the codec a row is read as 64-bit words in that same
// order (big-endian loads), so pixel x of a row is bit 63 - (x % 64) of word
// x / 64. No helper here reads or writes a byte outside the row it is given.
#ifndef BRENZA_BITS_H
#define BRENZA_BITS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brenza {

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

// Writes a row held as native words to `bytes` bytes of memory and clears
// the words for the next row.
inline void StoreRowClearing(uint8_t* row, size_t bytes, uint64_t* words) {
    size_t i = 0;
    for (; (i + 1) * 8 <= bytes; ++i) {
        StoreBE64(row + i * 8, words[i]);
        words[i] = 0;
    }
    for (size_t k = i * 8; k < bytes; ++k) row[k] = uint8_t(words[i] >> (56 - 8 * (k - i * 8)));
    if (i * 8 < bytes) words[i] = 0;
}

}  // namespace brenza

#endif
