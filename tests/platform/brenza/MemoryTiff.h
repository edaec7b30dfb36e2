// A TIFF file held in memory for libtiff (TIFFClientOpen), so tests and
// benchmarks exchange strips with libtiff without touching the disk.
#ifndef TESTS_PLATFORM_BRENZA_MEMORYTIFF_H
#define TESTS_PLATFORM_BRENZA_MEMORYTIFF_H

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/TestPages.h"

namespace codectest {

// Lets libtiff write and read a TIFF in a byte vector, and builds on that the exchange of images
// and coded strips. The callbacks get the MemoryTiff back from the client handle and share one
// position, which Open resets, so only one TIFF may be open on an object at a time, and the object
// must stay in place until TIFFClose. WriteWithLibtiff and WrapStrip fill the bytes, one from
// pixels and the other from finished code; the read functions then open those same bytes again.
class MemoryTiff {
public:
    std::vector<uint8_t> bytes;

    // "w" starts an empty file; "r" reads the bytes held. Close with TIFFClose.
    TIFF* Open(const char* mode) {
        pos_ = 0;
        // Reading keeps the bytes, so a file can be written once and opened for reading many
        // times.
        if (mode[0] == 'w') bytes.clear();
        // The "m" in "rm" tells libtiff not to map the file, so all reading goes through Read and
        // Seek.
        return TIFFClientOpen("memory", mode[0] == 'w' ? "w" : "rm", this, Read, Write, Seek,
                              Close, Size, Map, Unmap);
    }

private:
    toff_t pos_ = 0;

    static MemoryTiff& Self(thandle_t h) { return *static_cast<MemoryTiff*>(h); }
    static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
        MemoryTiff& m = Self(h);
        // The position may lie beyond the end after a seek; the test keeps the unsigned
        // subtraction from wrapping, and the read then returns 0 bytes.
        const toff_t left = m.pos_ < m.bytes.size() ? m.bytes.size() - m.pos_ : 0;
        const tmsize_t k = tmsize_t(std::min<toff_t>(toff_t(n), left));
        std::memcpy(buf, m.bytes.data() + m.pos_, size_t(k));
        m.pos_ += toff_t(k);
        return k;
    }
    static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
        MemoryTiff& m = Self(h);
        // Grows the vector only when the write passes its end, so libtiff can go back and patch
        // earlier bytes, such as the header. A gap left by a seek is filled with zeros.
        if (m.pos_ + toff_t(n) > m.bytes.size()) m.bytes.resize(size_t(m.pos_) + size_t(n));
        std::memcpy(m.bytes.data() + m.pos_, buf, size_t(n));
        m.pos_ += toff_t(n);
        return n;
    }
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        MemoryTiff& m = Self(h);
        // SEEK_SET needs no branch, as the offset is already absolute. A negative step arrives as
        // a large unsigned value and still lands correctly: the addition wraps around.
        if (whence == SEEK_CUR) off += m.pos_;
        if (whence == SEEK_END) off += m.bytes.size();
        m.pos_ = off;
        return off;
    }
    // Nothing is released here, so the bytes remain available after TIFFClose.
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return Self(h).bytes.size(); }
    // Returning 0 says that no mapping is available.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
};

// The defaults describe one-dimensional Group 3 code, filled from the least significant bit, in a
// single strip.
struct TiffLayout {
    uint16_t compression = COMPRESSION_CCITTFAX3;
    uint16_t fillOrder = FILLORDER_LSB2MSB;
    uint32_t group3Options = 0;
    int faxMode = FAXMODE_CLASSIC;
    uint32_t rowsPerStrip = 0;  // 0: one strip
    float yResolution = 0;      // dpi; 0: no resolution tags (libtiff's 2D coder picks K from it)
};

inline void SetTags(TIFF* t, int width, int height, const TiffLayout& layout) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Must come before the Group 3 options and the fax mode: libtiff knows those tags only once
    // the codec for this compression is set up.
    TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(t, TIFFTAG_FILLORDER, layout.fillOrder);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip ? layout.rowsPerStrip : uint32_t(height));
    if (layout.compression == COMPRESSION_CCITTFAX3) {
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, layout.group3Options);
        TIFFSetField(t, TIFFTAG_FAXMODE, layout.faxMode);
    }
    if (layout.yResolution > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, layout.yResolution);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
}

// libtiff codes `page` (top row first) with the given layout.
inline bool WriteWithLibtiff(MemoryTiff& file, const testpages::Bitmap& page, const TiffLayout& layout) {
    TIFF* t = file.Open("w");
    if (!t) return false;
    SetTags(t, page.width, page.height, layout);
    // TIFFWriteScanline takes a non-const buffer, so each row is copied and the caller's page
    // stays untouched.
    std::vector<uint8_t> row(page.stride);
    bool ok = true;
    for (int y = 0; y < page.height && ok; ++y) {
        std::memcpy(row.data(), page.Row(y), page.stride);
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    }
    // Needed after a failed row as well, to free the handle. On success this is also where libtiff
    // writes the directory, so the bytes form a complete file only afterwards.
    TIFFClose(t);
    return ok;
}

// A file around a strip coded elsewhere.
inline bool WrapStrip(MemoryTiff& file, int width, int height, const std::vector<uint8_t>& strip,
                      const TiffLayout& layout) {
    TIFF* t = file.Open("w");
    if (!t) return false;
    SetTags(t, width, height, layout);
    // The bytes are stored as they are, so the layout must state the compression and fill order
    // they were coded with. Only strip 0 is written, so it has to hold all the rows.
    const bool ok = TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(strip.data()), tmsize_t(strip.size())) ==
                    tmsize_t(strip.size());
    TIFFClose(t);
    return ok;
}

// Every strip's stored bytes; empty on any error.
inline std::vector<std::vector<uint8_t>> RawStripList(MemoryTiff& file) {
    std::vector<std::vector<uint8_t>> strips;
    TIFF* t = file.Open("r");
    if (!t) return strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        std::vector<uint8_t> strip(size_t(TIFFRawStripSize(t, s)));
        // Gives the stored bytes, neither decoded nor put in another bit order.
        const tmsize_t n = TIFFReadRawStrip(t, s, strip.data(), tmsize_t(strip.size()));
        if (n < 0) {
            // Drops the strips already read, so a caller never takes part of a file for the whole.
            strips.clear();
            break;
        }
        strip.resize(size_t(n));
        strips.push_back(std::move(strip));
    }
    TIFFClose(t);
    return strips;
}

// Every strip's stored bytes, one after the other.
inline std::vector<uint8_t> RawStrips(MemoryTiff& file) {
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& strip : RawStripList(file)) all.insert(all.end(), strip.begin(), strip.end());
    return all;
}

// libtiff decodes the file; rows at the 32-bit padded stride. False on any error.
inline bool ReadWithLibtiff(MemoryTiff& file, testpages::Bitmap& page) {
    TIFF* t = file.Open("r");
    if (!t) return false;
    uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    page = testpages::White(int(width), int(height));
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        ok = TIFFReadScanline(t, row.data(), y, 0) == 1;
        // A scanline has only the bytes its pixels need: width 13 gives 2, while the page row has
        // 4. The remaining bytes stay white, and the smaller size bounds the copy.
        std::memcpy(page.Row(int(y)), row.data(), std::min(row.size(), page.stride));
    }
    TIFFClose(t);
    return ok;
}

}  // namespace codectest

#endif
