// Helpers for the image tests: pictures as plain pixel grids, files, and a
// builder for hand-made TIFF files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kivrel/image/DibImage.h"
#include "tests/support/OneBitInfo.h"
#include "tests/support/TestPages.h"

namespace imagetest {

// A bilevel picture, top row first, one byte per pixel (1 = black).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> px;

    Picture() = default;
    Picture(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * h) {}
    uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
    uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Picture&) const = default;
    friend void PrintTo(const Picture& p, std::ostream* os) {
        size_t black = 0, hash = 0;
        for (size_t i = 0; i < p.px.size(); ++i) {
            black += p.px[i];
            hash = hash * 31 + p.px[i] * (i + 1);
        }
        *os << p.width << " x " << p.height << " picture, " << black << " black, hash " << hash;
    }

    // Rows of `stride` bytes, top row first, MSB = leftmost; `black` is the bit value of black.
    std::vector<uint8_t> Rows(size_t stride, bool black = true) const {
        std::vector<uint8_t> rows(stride * height, black ? 0 : 0xFF);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) == black) rows[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
                else rows[y * stride + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        return rows;
    }
    // The picture placed at the top left of a larger white one.
    Picture Padded(int w, int h) const {
        Picture p(w, h);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) p.at(x, y) = at(x, y);
        return p;
    }
};

inline Picture Noise(int w, int h, uint32_t seed) {
    Picture p(w, h);
    std::mt19937 rng(seed);
    for (auto& v : p.px) v = rng() & 1;
    return p;
}

inline Picture FromBitmap(const testpages::Bitmap& b) {
    Picture p(b.width, b.height);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) p.at(x, y) = b.Pixel(x, y);
    return p;
}

// Something with structure in both directions, so that every turn and mirror shows.
inline Picture Marks(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = (x < 3 && y < h / 2) || (y == 1 && x < w / 3) || ((x * 7 + y * 3) % 11 == 0);
    return p;
}

// The image as displayed: memory rows are bottom-up, pixel value 1 is palette entry 1.
inline Picture FromImage(const kivrel::CDibImage& image) {
    Picture p(image.Width(), image.Height());
    const size_t R = image.RowBytes();
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = image.GetBits() + (p.height - 1 - y) * R;
        for (int x = 0; x < p.width; ++x) p.at(x, y) = (row[x / 8] >> (7 - x % 8)) & 1;
    }
    return p;
}

inline BITMAPINFO InfoFor(int w, int h) { return testpages::OneBitInfo(w, h, 11811); }

// Loads the picture as the TIFF reader does (padded to multiples of 32).
inline bool Load(kivrel::CDibImage& image, const Picture& p) {
    const size_t stride = kivrel::CDibImage::RowBytesFor(p.width);
    const BITMAPINFO info = InfoFor(p.width, p.height);
    const std::vector<uint8_t> rows = p.Rows(stride);
    return image.SetFromRows(&info, rows.data(), stride) == 1;
}

// Turns as displayed.
inline Picture Clockwise(const Picture& p) {
    Picture r(p.height, p.width);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) r.at(x, y) = p.at(y, p.height - 1 - x);
    return r;
}
inline Picture CounterClockwise(const Picture& p) {
    Picture r(p.height, p.width);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) r.at(x, y) = p.at(p.width - 1 - y, x);
    return r;
}
inline Picture HalfTurn(const Picture& p) {
    Picture r(p.width, p.height);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) r.at(x, y) = p.at(p.width - 1 - x, p.height - 1 - y);
    return r;
}

inline std::string TempDir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}
inline std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Hand-made Intel-order TIFF files: data blocks and directories appended in turn.
struct TiffBuilder {
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<uint8_t> bytes{'I', 'I', 42, 0, 0, 0, 0, 0};
    uint32_t lastDirectory = 0;

    uint32_t Append(const std::vector<uint8_t>& data) {
        if (bytes.size() % 2) bytes.push_back(0);
        const uint32_t at = uint32_t(bytes.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    uint32_t Rational(uint32_t num, uint32_t den) {
        std::vector<uint8_t> r(8);
        PutU32(r, 0, num);
        PutU32(r, 4, den);
        return Append(r);
    }
    // Appends a directory and links it from the previous one (or the header).
    uint32_t Directory(const std::vector<Entry>& entries) {
        std::vector<uint8_t> d(2 + 12 * entries.size() + 4);
        PutU16(d, 0, uint16_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            PutU16(d, 2 + 12 * i, entries[i].tag);
            PutU16(d, 4 + 12 * i, entries[i].type);
            PutU32(d, 6 + 12 * i, entries[i].count);
            PutU32(d, 10 + 12 * i, entries[i].value);
        }
        const uint32_t at = Append(d);
        if (lastDirectory) PutU32(bytes, NextField(lastDirectory), at);
        else PutU32(bytes, 4, at);
        lastDirectory = at;
        return at;
    }
    size_t NextField(uint32_t dir) const { return dir + 2 + 12 * size_t(U16(bytes, dir)); }
};

// The entries of a plain bilevel page whose single strip is at `strip`.
inline std::vector<TiffBuilder::Entry> BilevelEntries(uint32_t w, uint32_t h, uint32_t compression, uint32_t strip,
                                                       uint32_t stripBytes, uint32_t xres, uint32_t yres) {
    return {{256, 4, 1, w},   {257, 4, 1, h},          {258, 3, 1, 1},    {259, 3, 1, compression},
            {262, 3, 1, 0},   {273, 4, 1, strip},      {277, 3, 1, 1},    {278, 4, 1, h},
            {279, 4, 1, stripBytes}, {282, 5, 1, xres}, {283, 5, 1, yres}};
}

}  // namespace imagetest
