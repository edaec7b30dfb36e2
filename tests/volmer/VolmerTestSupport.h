// Small helpers for the library's tests: a scratch folder, records, raw files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "volmer.h"

namespace volmer_test {

namespace fs = std::filesystem;

// A fresh folder under the test's TMPDIR, removed again at the end.
class ScratchDir {
public:
    // mkdtemp replaces the six X's inside the string's own buffer, so path_ is taken from the
    // pattern only after the call. A folder that cannot be made aborts the program, since no test
    // could go on without one.
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/volmer-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        // The error_code overload keeps remove_all from reporting through an exception, which
        // would end the program if it left a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string File(const std::string& leaf) const { return (path_ / leaf).string(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

inline std::string Numbered(const char* stem, int i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%d.bmp", stem, i);
    return name;
}

// The record starts zeroed, so fields not set here are zero. snprintf cuts a path that does not
// fit fileName but still terminates it.
inline ImageFileInfo WriteRequest(const std::string& path, uint8_t bits, uint32_t width, uint32_t height,
                                  uint32_t dpi = 300) {
    ImageFileInfo info{};
    info.access = VOLMER_ACCESS_WRITE;
    std::snprintf(info.fileName, sizeof info.fileName, "%s", path.c_str());
    info.fileType = VOLMER_TYPE_BMP;
    info.compression = VOLMER_COMPRESSION_NONE;
    info.bitsPerPixel = bits;
    info.width = width;
    info.height = height;
    info.xDpi = dpi;
    info.yDpi = dpi;
    info.extra = 0xC0FFEE;
    return info;
}

inline ImageFileInfo ReadRequest(const std::string& path) {
    ImageFileInfo info{};
    info.access = VOLMER_ACCESS_READ;
    std::snprintf(info.fileName, sizeof info.fileName, "%s", path.c_str());
    info.fileType = VOLMER_TYPE_BMP;
    return info;
}

// Both row numbers count: Band(0, 0, top, 4) describes one row of four bytes. The record only
// points at the buffer, which must outlive its use.
inline RowTransfer Band(uint32_t first, uint32_t last, void* buffer, uint32_t stride, uint8_t rowOrder = 1,
                        uint32_t bufferRows = 0, uint8_t colorOrder = 1) {
    RowTransfer t{};
    t.firstRow = first;
    t.lastRow = last;
    t.colorOrder = colorOrder;
    t.rowOrder = rowOrder;
    t.buffer = buffer;
    t.stride = stride;
    t.bufferRows = bufferRows;
    return t;
}

// A file that cannot be opened gives an empty vector, just like an empty file; use Exists to tell
// them apart.
inline std::vector<uint8_t> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void Spill(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The caller keeps at + 3 inside the vector, as the index is unchecked. Bytes 36 04 00 00 (hex)
// give 0x436, or 1078.
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// A bottom-up BMP made by hand, for layouts the library does not write itself.
struct RawBmp {
    uint16_t bits = 8;
    int32_t width = 4;
    int32_t height = 2;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    // 3780 pixels per metre is about 96 per inch (3780 * 0.0254 = 96.01).
    int32_t xPelsPerMeter = 3780;
    int32_t yPelsPerMeter = 3780;
    uint32_t infoSize = 40;
    // Kept apart from colorsUsed, so that a header can claim a different number of colours than
    // the file holds.
    uint32_t paletteEntries = 0;  // entries actually stored
    std::vector<uint8_t> pixels;  // stored rows as they lie in the file

    std::vector<uint8_t> Bytes() const {
        // Room for the 40-byte fields even when the header claims to be shorter.
        std::vector<uint8_t> b(14 + std::max<uint32_t>(infoSize, 40) + 4 * paletteEntries, 0);
        b[0] = 'B';
        b[1] = 'M';
        // Taken before the pixels are appended, the size is the pixel offset: 14 + 40 = 54 without
        // a palette, 54 + 4 * 256 = 1078 with 256 entries.
        Put32(b, 10, uint32_t(b.size()));
        Put32(b, 14, infoSize);
        Put32(b, 18, uint32_t(width));
        Put32(b, 22, uint32_t(height));
        Put16(b, 26, 1);
        Put16(b, 28, bits);
        Put32(b, 30, compression);
        Put32(b, 38, uint32_t(xPelsPerMeter));
        Put32(b, 42, uint32_t(yPelsPerMeter));
        Put32(b, 46, colorsUsed);
        // Counting back from the end puts the palette after the info header, whatever infoSize is.
        const size_t table = b.size() - 4 * paletteEntries;
        for (uint32_t i = 0; i < paletteEntries; ++i) {
            // The values wrap at 256: entry 100 stores 44, 45, 46 for 300, 301, 302. The fourth
            // byte stays zero.
            b[table + 4 * i + 0] = uint8_t(3 * i);      // blue
            b[table + 4 * i + 1] = uint8_t(3 * i + 1);  // green
            b[table + 4 * i + 2] = uint8_t(3 * i + 2);  // red
        }
        b.insert(b.end(), pixels.begin(), pixels.end());
        // The file size is written last, because the insert has just made the vector longer.
        Put32(b, 2, uint32_t(b.size()));
        return b;
    }
};

// Closes whatever a test left open, so that every test starts with an empty table.
class VolmerTableTest : public ::testing::Test {
protected:
    // Runs before dir_ is destroyed, so the handles are closed before their folder goes. Handles 0
    // to 9 are tried whether or not the test opened them.
    void TearDown() override {
        for (int h = 0; h < 10; ++h) VolmerCloseFile(h);
    }
    ScratchDir dir_;
};

}  // namespace volmer_test
