// Helpers for the codec tests: whole-image encode and decode through the C
// entries, and bit strings written out as code bytes.
#ifndef TESTS_PLATFORM_BRENZA_CODECTESTUTIL_H
#define TESTS_PLATFORM_BRENZA_CODECTESTUTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brenza/Brenza.h"
#include "tests/support/TestPages.h"

namespace codectest {

using testpages::Bitmap;

inline size_t PackedStride(int width) { return (size_t(width) + 7) / 8; }
inline size_t PaddedStride(int width) { return (size_t(width) + 31) / 32 * 4; }

// Encodes `page` in `mode` with output buffers of `capacity` bytes, calling
// until the codec is done; records the size of every chunk in `chunks`.
inline std::vector<uint8_t> EncodeIn(uint8_t mode, const Bitmap& page, uint32_t capacity = CODEC_OUTPUT_CAPACITY,
                                     std::vector<uint32_t>* chunks = nullptr) {
    const Bitmap packed = testpages::WithStride(page, PackedStride(page.width));
    std::vector<uint8_t> buffer(capacity);
    CodecEncodeBlock b{};
    b.mode = mode;
    b.flag = 6;
    b.output = buffer.data();
    b.outputCapacity = capacity;
    b.input = packed.bits.data();
    b.width = b.width2 = uint16_t(page.width);
    b.height = b.height2 = uint16_t(page.height);
    std::vector<uint8_t> code;
    for (int calls = 0;; ++calls) {
        const int status = CodecEncode(&b);
        if (status != CODEC_DONE && status != CODEC_CONTINUE) {
            ADD_FAILURE() << "encode status " << status;
            return {};
        }
        EXPECT_LE(b.produced, capacity);
        if (chunks) chunks->push_back(b.produced);
        code.insert(code.end(), buffer.begin(), buffer.begin() + b.produced);
        if (status == CODEC_DONE) return code;
        if (calls > 100000) {
            ADD_FAILURE() << "encoder does not finish";
            return {};
        }
    }
}

inline std::vector<uint8_t> EncodeG3(const Bitmap& page, uint32_t capacity = CODEC_OUTPUT_CAPACITY,
                                     std::vector<uint32_t>* chunks = nullptr) {
    return EncodeIn(CODEC_MODE_T4_1D, page, capacity, chunks);
}

inline std::vector<uint8_t> EncodeT6(const Bitmap& page, uint32_t capacity = CODEC_OUTPUT_CAPACITY,
                                     std::vector<uint32_t>* chunks = nullptr) {
    return EncodeIn(CODEC_MODE_T6, page, capacity, chunks);
}

struct Decoded {
    int status = 0;
    Bitmap page;  // rows at the 32-bit padded stride
};

// Decodes `code` (copied to a buffer of exactly its size) into rows of the
// 32-bit padded length.
inline Decoded Decode(const std::vector<uint8_t>& code, uint8_t mode, int width, int height) {
    Decoded d;
    d.page = testpages::White(width, height);
    const std::vector<uint8_t> input(code.begin(), code.end());
    CodecDecodeBlock b{};
    b.mode = mode;
    b.flag = 2;
    b.input = input.data();
    b.inputLength = uint32_t(input.size());
    b.output = d.page.bits.data();
    b.rowBits = uint16_t(d.page.stride * 8);
    b.rows = uint16_t(height);
    b.width = uint16_t(width);
    for (int calls = 0; calls < 1000; ++calls) {
        d.status = CodecDecode(&b);
        if (d.status == CODEC_DONE || d.status == CODEC_FAILED ||
            d.status == CODEC_DECODE_FAILED)
            break;
    }
    return d;
}

// Code bytes from a string of '0' and '1' (first bit first; anything else is
// ignored), filled from the least or the most significant bit of each byte.
inline std::vector<uint8_t> Bits(std::string_view bits, bool lsbFirst = true) {
    std::vector<uint8_t> out;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= uint8_t(lsbFirst ? 1 << (n % 8) : 0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// A bitmap from rows of '.' (white) and '#' (black).
inline Bitmap Picture(const std::vector<std::string>& rows) {
    const int width = int(rows.front().size());
    Bitmap b = testpages::White(width, int(rows.size()));
    int y = 0;
    for (const std::string& row : rows) {
        for (int x = 0; x < width; ++x) b.Set(x, y, row[size_t(x)] == '#');
        ++y;
    }
    return b;
}

}  // namespace codectest

#endif
