#include "kivrel/image/Tiff.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "brenza/Brenza.h"
#include "kivrel/image/DibImage.h"
#include "kivrel/image/ImageLayout.h"
#include "kivrel/image/Report.h"
#include "kivrel/image/SafeWrite.h"

namespace kivrel {
namespace {

enum : uint16_t {
    TAG_NEW_SUBFILE_TYPE = 254,
    TAG_SUBFILE_TYPE = 255,
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_FILL_ORDER = 266,
    TAG_STRIP_OFFSETS = 273,
    TAG_ORIENTATION = 274,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_ROWS_PER_STRIP = 278,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_T4_OPTIONS = 292,
    TAG_RESOLUTION_UNIT = 296,
    TAG_PAGE_NUMBER = 297,
};
enum : uint16_t { TYPE_BYTE = 1, TYPE_SHORT = 3, TYPE_LONG = 4, TYPE_RATIONAL = 5 };

constexpr uint32_t kAllRows = 0xFFFFFFFF;
constexpr int kMaxPages = 11;
constexpr uint32_t kT4TwoDimensional = 1;  // MR coding: rows after a 1D row may be coded against the row above
constexpr uint32_t kT4FillBits = 4;         // EOLs padded to a byte boundary: the decoders skip fill bits anyway
constexpr uint32_t kFillOrderLsbFirst = 2;

// The whole file in memory; every offset taken from it is checked against its size.
struct FileCopy {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;

    bool Holds(uint64_t offset, uint64_t bytes) const { return offset <= size && bytes <= size - offset; }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(data[at] | data[at + 1] << 8); }
    uint32_t U32(size_t at) const {
        return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
               static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    }
};

int ReadWhole(std::FILE* stream, FileCopy& file) {
    if (!stream || fseeko(stream, 0, SEEK_END) != 0) return TIFF_ERR_FILE_READ;
    const off_t length = ftello(stream);
    if (length < 0) return TIFF_ERR_FILE_READ;
    file.size = static_cast<size_t>(length);
    file.data.reset(new (std::nothrow) uint8_t[file.size ? file.size : 1]);
    if (!file.data) return TIFF_ERR_MEMORY;
    if (fseeko(stream, 0, SEEK_SET) != 0 || std::fread(file.data.get(), 1, file.size, stream) != file.size)
        return TIFF_ERR_FILE_READ;
    return 0;
}

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;
    size_t at = 0;  // offset of the entry's value field in the file
};

// A directory whose entries lie inside the file.
struct Directory {
    uint32_t offset = 0;
    uint16_t count = 0;

    Entry At(const FileCopy& f, uint16_t i) const {
        const size_t at = offset + 2 + 12 * static_cast<size_t>(i);
        return Entry{f.U16(at), f.U16(at + 2), f.U32(at + 4), f.U32(at + 8), at + 8};
    }
    size_t NextAt() const { return offset + 2 + 12 * static_cast<size_t>(count); }
};

int OpenDirectory(const FileCopy& f, uint32_t offset, Directory& dir) {
    if (!f.Holds(offset, 2)) return TIFF_ERR_RANGE;
    dir.offset = offset;
    dir.count = f.U16(offset);
    return f.Holds(offset + 2ull, 12ull * dir.count) ? 0 : TIFF_ERR_RANGE;
}

// A single value by its type (a SHORT in the low half of the value field).
uint32_t Scalar(const Entry& e) {
    switch (e.type) {
        case TYPE_BYTE: return e.value & 0xFF;
        case TYPE_SHORT: return e.value & 0xFFFF;
        default: return e.value;
    }
}

// The SHORT or LONG values of a strip table: in the entry when they fit in
// its 4 bytes, else in an array at the entry's offset.
int ReadValues(const FileCopy& f, const Entry& e, std::vector<uint32_t>& out) {
    if (e.type != TYPE_SHORT && e.type != TYPE_LONG) return TIFF_ERR_RANGE;
    const uint64_t width = e.type == TYPE_SHORT ? 2 : 4;
    const uint64_t bytes = width * e.count;
    const size_t at = bytes <= 4 ? e.at : e.value;
    if (e.count == 0 || !f.Holds(at, bytes)) return TIFF_ERR_RANGE;
    out.resize(e.count);
    for (uint32_t i = 0; i < e.count; ++i) out[i] = width == 2 ? f.U16(at + 2 * i) : f.U32(at + 4 * i);
    return 0;
}

// Tag values of one directory. Each directory starts afresh from the TIFF
// defaults, so nothing of an earlier file or page is carried over.
struct Tags {
    uint32_t newSubfileType = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerSample = 1;
    uint32_t compression = 1;
    uint32_t photometric = 0;
    uint32_t fillOrder = 1;
    uint32_t samplesPerPixel = 1;
    uint32_t rowsPerStrip = kAllRows;
    uint32_t t4Options = 0;
    uint32_t xDpi = 0;
    uint32_t yDpi = 0;
    int32_t rowBits = 0;
};

struct ReaderState {
    int pageCount = 0;
    uint32_t directories[kMaxPages] = {};  // directory offset of each page
    Tags tags;
    int infoPage = -1;  // the page whose directory TiffGetInfo read
};
ReaderState g_state;

int PageDirectory(const FileCopy& f, int page, Directory& dir) {
    if (page == 0) {
        if (!f.Holds(4, 4)) return TIFF_ERR_RANGE;
        return OpenDirectory(f, f.U32(4), dir);
    }
    return OpenDirectory(f, g_state.directories[page], dir);
}

int Rational(const FileCopy& f, const Entry& e, uint32_t& out) {
    if (!f.Holds(e.value, 8)) return TIFF_ERR_RANGE;
    const uint32_t numerator = f.U32(e.value), denominator = f.U32(e.value + 4);
    out = denominator ? numerator / denominator : 0;
    return 0;
}

int ReadTags(const FileCopy& f, const Directory& dir, Tags& t) {
    t = Tags{};
    for (uint16_t i = 0; i < dir.count; ++i) {
        const Entry e = dir.At(f, i);
        switch (e.tag) {
            case TAG_NEW_SUBFILE_TYPE:
            case TAG_SUBFILE_TYPE: t.newSubfileType = Scalar(e); break;
            case TAG_IMAGE_WIDTH: t.width = Scalar(e); break;
            case TAG_IMAGE_LENGTH: t.height = Scalar(e); break;
            case TAG_BITS_PER_SAMPLE: t.bitsPerSample = Scalar(e); break;
            case TAG_COMPRESSION: t.compression = Scalar(e); break;
            case TAG_PHOTOMETRIC: t.photometric = Scalar(e); break;
            case TAG_FILL_ORDER: t.fillOrder = Scalar(e); break;
            case TAG_SAMPLES_PER_PIXEL: t.samplesPerPixel = Scalar(e); break;
            case TAG_ROWS_PER_STRIP: t.rowsPerStrip = Scalar(e); break;
            case TAG_T4_OPTIONS: t.t4Options = Scalar(e); break;
            case TAG_X_RESOLUTION:
                if (int rc = Rational(f, e, t.xDpi)) return rc;
                break;
            case TAG_Y_RESOLUTION:
                if (int rc = Rational(f, e, t.yDpi)) return rc;
                break;
            default: break;  // resolutions are always taken as dots per inch
        }
        if (t.bitsPerSample > 1 || t.samplesPerPixel > 1) return TIFF_ERR_COLOR;
        if (t.compression > 3) return TIFF_ERR_COMPRESSION;
    }
    // Sizes beyond what the image object and the codec's 16-bit fields carry.
    if (t.width < 1 || t.height < 1 || t.width > kMaxImageSide || t.height > kMaxImageSide) return TIFF_ERR_RANGE;
    t.rowBits = static_cast<int32_t>((t.width + 31) / 32 * 32);
    return 0;
}

uint8_t ReverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Pixel value 0 is black (PhotometricInterpretation other than WhiteIsZero),
// whatever the compression: the rows are inverted to the image's 0 = white.
bool BlackIsZero(const Tags& t) { return t.photometric != 0; }

int32_t ClampDpi(uint32_t dpi) { return static_cast<int32_t>(std::min<uint32_t>(dpi, INT32_MAX)); }

int ReadUncompressed(const FileCopy& f, const Tags& t, const std::vector<uint32_t>& offsets, uint8_t* rows) {
    const size_t fileRow = (t.width + 7) / 8, outRow = static_cast<size_t>(t.rowBits) / 8;
    if (t.rowsPerStrip == 0) return TIFF_ERR_RANGE;
    const uint32_t perStrip = std::min(t.rowsPerStrip, t.height);
    const size_t strips = (t.height + perStrip - 1) / perStrip;
    if (strips > offsets.size()) return TIFF_ERR_RANGE;
    for (size_t s = 0; s < strips; ++s)
        if (!f.Holds(offsets[s], std::min<uint64_t>(perStrip, t.height - s * perStrip) * fileRow)) return TIFF_ERR_RANGE;

    // Every byte through one table: the bit order of FillOrder 2 reversed,
    // BlackIsZero inverted.
    uint8_t map[256];
    for (int v = 0; v < 256; ++v) {
        uint8_t b = static_cast<uint8_t>(v);
        if (t.fillOrder == kFillOrderLsbFirst) b = ReverseBits(b);
        map[v] = BlackIsZero(t) ? static_cast<uint8_t>(~b) : b;
    }
    for (uint32_t y = 0; y < t.height; ++y) {
        const uint8_t* src = f.data.get() + offsets[y / perStrip] + (y % perStrip) * fileRow;
        uint8_t* dst = rows + y * outRow;
        for (size_t i = 0; i < fileRow; ++i) dst[i] = map[src[i]];
        std::memset(dst + fileRow, 0, outRow - fileRow);
    }
    return 0;
}

// The codec mode for a coded page, or TIFF_ERR_CODING for a coding there is
// no decoder for (Compression 0, Group 3 with uncompressed mode).
int CodecModeFor(const Tags& t, uint8_t& mode) {
    const bool lsbFirst = t.fillOrder == kFillOrderLsbFirst;
    switch (t.compression) {
        case 2: mode = lsbFirst ? CODEC_MODE_RLE_LSB : CODEC_MODE_RLE; return 0;
        case 3:
            if ((t.t4Options & ~(kT4TwoDimensional | kT4FillBits)) != 0) return TIFF_ERR_CODING;
            if (t.t4Options & kT4TwoDimensional) mode = lsbFirst ? CODEC_MODE_T4_2D : CODEC_MODE_T4_2D_MSB;
            else mode = lsbFirst ? CODEC_MODE_T4_1D : CODEC_MODE_T4_1D_MSB;
            return 0;
        default: return TIFF_ERR_CODING;
    }
}

int DecodeStrip(uint8_t mode, const uint8_t* input, uint32_t length, const Tags& t, uint32_t rowCount, uint8_t* rows) {
    CodecDecodeBlock block{};
    block.mode = mode;
    block.flag = 2;
    block.input = input;
    block.inputLength = length;
    block.output = rows;
    block.rowBits = static_cast<uint16_t>(t.rowBits);
    block.rows = static_cast<uint16_t>(rowCount);
    block.width = static_cast<uint16_t>(t.width);
    for (;;) {
        const int status = CodecDecode(&block);
        if (status == CODEC_DONE) return 0;
        if (status == CODEC_FAILED || status == CODEC_DECODE_FAILED) return TIFF_ERR_DECODE;
    }
}

int ReadCoded(const FileCopy& f, const Tags& t, const Directory& dir, const std::vector<uint32_t>& offsets,
              uint8_t* rows) {
    uint8_t mode = 0;
    if (int rc = CodecModeFor(t, mode)) return rc;
    std::vector<uint32_t> counts;
    bool haveCounts = false;
    for (uint16_t i = 0; i < dir.count && !haveCounts; ++i) {
        const Entry e = dir.At(f, i);
        if (e.tag != TAG_STRIP_BYTE_COUNTS) continue;
        if (int rc = ReadValues(f, e, counts)) return rc;
        haveCounts = true;
    }
    if (!haveCounts) return TIFF_ERR_RANGE;

    // Each strip is coded on its own (a 2D strip starts with a 1D row, and
    // may end in its own RTC), so each is decoded on its own, in the order
    // of its rows whatever its place in the file.
    if (t.rowsPerStrip == 0) return TIFF_ERR_RANGE;
    const uint32_t perStrip = std::min(t.rowsPerStrip, t.height);
    const size_t strips = (t.height + perStrip - 1) / perStrip;
    if (strips > offsets.size() || strips > counts.size()) return TIFF_ERR_RANGE;
    for (size_t s = 0; s < strips; ++s)
        if (!f.Holds(offsets[s], counts[s])) return TIFF_ERR_RANGE;
    const size_t outRow = static_cast<size_t>(t.rowBits) / 8;
    for (size_t s = 0; s < strips; ++s) {
        const uint32_t first = static_cast<uint32_t>(s) * perStrip;
        const uint32_t rowCount = std::min(perStrip, t.height - first);
        if (int rc = DecodeStrip(mode, f.data.get() + offsets[s], counts[s], t, rowCount, rows + first * outRow))
            return rc;
    }
    // The bytes that hold the picture, as uncompressed rows are inverted; the
    // rest of each row stays 0.
    if (BlackIsZero(t))
        for (uint32_t y = 0; y < t.height; ++y) detail::InvertBytes(rows + y * outRow, (t.width + 7) / 8);
    return 0;
}

void PutEntry(uint8_t* p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    const uint8_t bytes[12] = {
        static_cast<uint8_t>(tag),         static_cast<uint8_t>(tag >> 8),
        static_cast<uint8_t>(type),        static_cast<uint8_t>(type >> 8),
        static_cast<uint8_t>(count),       static_cast<uint8_t>(count >> 8),
        static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24),
        static_cast<uint8_t>(value),       static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::memcpy(p, bytes, 12);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool WriteAt(std::FILE* stream, long offset, const void* data, size_t bytes) {
    return std::fseek(stream, offset, SEEK_SET) == 0 && std::fwrite(data, 1, bytes, stream) == bytes;
}

}  // namespace

int TiffGetPageCount(std::FILE* stream) {
    g_state = ReaderState{};
    FileCopy f;
    if (int rc = ReadWhole(stream, f)) return rc;
    if (!f.Holds(0, 4) || f.U16(0) != 0x4949 || f.U16(2) != 42) return TIFF_ERR_BYTE_ORDER;

    Directory dir;
    if (int rc = PageDirectory(f, 0, dir)) return rc;
    uint32_t newSubfileType = 0;
    for (uint16_t i = 0; i < dir.count; ++i) {
        const Entry e = dir.At(f, i);
        if (e.tag == TAG_NEW_SUBFILE_TYPE) newSubfileType = Scalar(e);
    }
    g_state.directories[0] = dir.offset;
    int count = 1;
    // Only a first page that calls itself one page of several has followers.
    // The chain ends at 0, where it comes back to a directory already
    // counted, and where it is damaged: pages from there on are absent, and
    // the ones before it stay readable.
    if (newSubfileType == 2) {
        while (count < kMaxPages && f.Holds(dir.NextAt(), 4)) {
            const uint32_t next = f.U32(dir.NextAt());
            if (next == 0 || std::find(g_state.directories, g_state.directories + count, next) !=
                                 g_state.directories + count)
                break;
            if (OpenDirectory(f, next, dir) != 0) break;
            g_state.directories[count++] = next;
        }
    }
    g_state.pageCount = count;
    return count;
}

int TiffGetInfo(std::FILE* stream, int page, TiffImageInfo* info) {
    g_state.infoPage = -1;
    if (page < 0 || page >= g_state.pageCount) return TIFF_ERR_PAGE;
    FileCopy f;
    if (int rc = ReadWhole(stream, f)) return rc;
    Directory dir;
    if (int rc = PageDirectory(f, page, dir)) return rc;
    Tags t;
    if (int rc = ReadTags(f, dir, t)) return rc;
    g_state.tags = t;
    g_state.infoPage = page;
    *info = TiffImageInfo{static_cast<int32_t>(t.width), static_cast<int32_t>(t.height), t.rowBits, 1,
                          ClampDpi(t.xDpi), ClampDpi(t.yDpi)};
    return 0;
}

int TiffReadPage(std::FILE* stream, int page, uint8_t* rows) {
    if (page < 0 || page >= g_state.pageCount || page != g_state.infoPage) return TIFF_ERR_PAGE;
    FileCopy f;
    if (int rc = ReadWhole(stream, f)) return rc;
    Directory dir;
    if (int rc = PageDirectory(f, page, dir)) return rc;
    std::vector<uint32_t> offsets;
    bool haveOffsets = false;
    for (uint16_t i = 0; i < dir.count && !haveOffsets; ++i) {
        const Entry e = dir.At(f, i);
        if (e.tag != TAG_STRIP_OFFSETS) continue;
        if (int rc = ReadValues(f, e, offsets)) return rc;
        haveOffsets = true;
    }
    if (!haveOffsets) return TIFF_ERR_RANGE;

    // Sizes come from the directory TiffGetInfo read, which the caller's buffer was made for.
    const Tags& t = g_state.tags;
    if (t.bitsPerSample != 1) return TIFF_ERR_CODING;
    if (t.rowBits < 64) return TIFF_ERR_NARROW;
    if (t.compression == 1) return ReadUncompressed(f, t, offsets, rows);
    return ReadCoded(f, t, dir, offsets, rows);
}

int TiffWriteImage(std::FILE* stream, const uint8_t* rows, const TiffImageInfo* info, int mode) {
    // The encoder has one coding, so the modes the program never passes are refused.
    if (mode != TIFF_WRITE_PLAIN && mode != TIFF_WRITE_G3) return TIFF_ERR_COMPRESSION;
    const bool g3 = mode == TIFF_WRITE_G3;
    const int64_t imageWidth = (static_cast<int64_t>(info->width) + 15) / 16 * 16;
    if (info->width < 1 || info->height < 1 || imageWidth > 0xFFFF || info->height > 0xFFFF ||
        info->rowBits < imageWidth)
        return TIFF_ERR_HEADER_WRITE;
    const size_t fileRow = static_cast<size_t>(imageWidth) / 8, stride = static_cast<size_t>(info->rowBits) / 8;
    const size_t height = static_cast<size_t>(info->height);

    const uint8_t header[10] = {'I', 'I', 42, 0, 8, 0, 0, 0, static_cast<uint8_t>(g3 ? 17 : 15), 0};
    if (!WriteAt(stream, 0, header, sizeof header)) return TIFF_ERR_HEADER_WRITE;

    // The file's rows are 16-bit multiples; rows held wider are packed first.
    const uint8_t* pixels = rows;
    std::unique_ptr<uint8_t[]> packed;
    if (stride != fileRow) {
        packed.reset(new (std::nothrow) uint8_t[fileRow * height]);
        if (!packed) return TIFF_ERR_MEMORY;
        for (size_t y = 0; y < height; ++y) std::memcpy(packed.get() + y * fileRow, rows + y * stride, fileRow);
        pixels = packed.get();
    }

    const uint32_t dataStart = g3 ? 234 : 210;
    uint64_t stripBytes = 0;
    if (!g3) {
        stripBytes = fileRow * height;
        if (!WriteAt(stream, dataStart, pixels, stripBytes)) return TIFF_ERR_PIXEL_WRITE;
    } else {
        if (std::fseek(stream, dataStart, SEEK_SET) != 0) return TIFF_ERR_PIXEL_WRITE;
        std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[CODEC_OUTPUT_CAPACITY]);
        if (!output) return TIFF_ERR_MEMORY;
        CodecEncodeBlock block{};
        block.mode = CODEC_MODE_T4_1D;
        block.flag = 6;
        block.output = output.get();
        block.outputCapacity = CODEC_OUTPUT_CAPACITY;
        block.input = pixels;
        block.width = block.width2 = static_cast<uint16_t>(imageWidth);
        block.height = block.height2 = static_cast<uint16_t>(height);
        for (;;) {
            const int status = CodecEncode(&block);
            if (status == CODEC_FAILED || block.produced > CODEC_OUTPUT_CAPACITY) return TIFF_ERR_PIXEL_WRITE;
            stripBytes += block.produced;
            if (std::fwrite(output.get(), 1, block.produced, stream) != block.produced) return TIFF_ERR_PIXEL_WRITE;
            if (status == CODEC_DONE) break;
        }
        if (stripBytes > 0xFFFFFFFFu - dataStart) return TIFF_ERR_PIXEL_WRITE;
    }

    // Directory, next-directory offset and the two resolutions, in one piece.
    const uint32_t xResAt = g3 ? 218 : 194, yResAt = xResAt + 8;
    uint8_t dir[17 * 12 + 4 + 16];
    uint8_t* p = dir;
    auto put = [&p](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        PutEntry(p, tag, type, count, value);
        p += 12;
    };
    put(TAG_NEW_SUBFILE_TYPE, TYPE_LONG, 1, 0);
    put(TAG_IMAGE_WIDTH, TYPE_SHORT, 1, static_cast<uint32_t>(imageWidth));
    put(TAG_IMAGE_LENGTH, TYPE_SHORT, 1, static_cast<uint32_t>(height));
    put(TAG_BITS_PER_SAMPLE, TYPE_SHORT, 1, static_cast<uint32_t>(info->bitsPerPixel));
    put(TAG_COMPRESSION, TYPE_SHORT, 1, g3 ? 3 : 1);
    put(TAG_PHOTOMETRIC, TYPE_SHORT, 1, 0);
    if (g3) put(TAG_FILL_ORDER, TYPE_SHORT, 1, 2);
    put(TAG_STRIP_OFFSETS, TYPE_LONG, 1, dataStart);
    put(TAG_ORIENTATION, TYPE_SHORT, 1, 1);
    put(TAG_SAMPLES_PER_PIXEL, TYPE_SHORT, 1, 1);
    put(TAG_ROWS_PER_STRIP, TYPE_LONG, 1, kAllRows);
    put(TAG_STRIP_BYTE_COUNTS, TYPE_LONG, 1, static_cast<uint32_t>(stripBytes));
    put(TAG_X_RESOLUTION, TYPE_RATIONAL, 1, xResAt);
    put(TAG_Y_RESOLUTION, TYPE_RATIONAL, 1, yResAt);
    if (g3) put(TAG_T4_OPTIONS, TYPE_LONG, 1, 0);
    put(TAG_RESOLUTION_UNIT, TYPE_SHORT, 1, 2);
    put(TAG_PAGE_NUMBER, TYPE_SHORT, 2, 0x00010001);
    PutU32(p, 0);
    PutU32(p + 4, static_cast<uint32_t>(info->xDpi));
    PutU32(p + 8, 1);
    PutU32(p + 12, static_cast<uint32_t>(info->yDpi));
    PutU32(p + 16, 1);
    p += 20;
    if (!WriteAt(stream, 10, dir, static_cast<size_t>(p - dir))) return TIFF_ERR_HEADER_WRITE;
    return 0;
}

// ---- The image object's members ----

namespace {

// What TiffGetInfo's failures are shown as: a colour page, memory for the
// copy of the file, or a file that cannot be read.
int InfoErrorCode(int tiffCode) {
    switch (tiffCode) {
        case TIFF_ERR_COLOR: return ERR_COLOR;
        case TIFF_ERR_MEMORY: return ERR_MEMORY;
        default: return ERR_READ;
    }
}

// TiffReadPage's failures: a coding the reader has no decoder for, else a
// page that cannot be read (its own allocations included).
int PageErrorCode(int tiffCode) { return tiffCode == TIFF_ERR_CODING ? ERR_COMPRESSION : ERR_READ; }

int32_t PelsPerMetre(int32_t dpi) {
    const double pels = dpi * 39.37007874015748;
    // Resolutions beyond any scanner's become 0 and so fall to the default.
    return pels < INT32_MAX ? static_cast<int32_t>(pels) : 0;
}

}  // namespace

int CDibImage::ReadTiff(std::FILE* stream, int page) {
    TiffImageInfo ti;
    if (int rc = TiffGetInfo(stream, page, &ti)) return ReportError(InfoErrorCode(rc));

    BITMAPINFO info{};
    BITMAPINFOHEADER& h = info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = ti.width;
    h.biHeight = ti.height;
    h.biPlanes = 1;
    h.biBitCount = 1;
    h.biCompression = BI_RGB;
    h.biXPelsPerMeter = PelsPerMetre(ti.xDpi);
    h.biYPelsPerMeter = PelsPerMetre(ti.yDpi);
    ApplyResolutionRule(h);
    info.bmiColors[0] = RGBQUAD{255, 255, 255, 255};
    info.bmiColors[1] = RGBQUAD{0, 0, 0, 0};

    const size_t stride = static_cast<size_t>(ti.rowBits) / 8;
    detail::Block<uint8_t> rows = detail::Allocate(stride * static_cast<size_t>(ti.height));
    if (!rows) return ReportError(ERR_MEMORY);
    if (int rc = TiffReadPage(stream, page, rows.get())) return ReportError(PageErrorCode(rc));
    return SetFromRows(&info, rows.get(), stride);
}

namespace detail {

int WriteTiffTo(const CDibImage& image, std::FILE* stream, bool g3) {
    const BITMAPINFOHEADER& h = image.GetInfo()->bmiHeader;
    const TiffImageInfo ti{h.biWidth,
                           h.biHeight,
                           static_cast<int32_t>((static_cast<int64_t>(h.biWidth) + 31) / 32 * 32),
                           h.biBitCount,
                           static_cast<int32_t>(h.biXPelsPerMeter * 0.0254),
                           static_cast<int32_t>(h.biYPelsPerMeter * 0.0254)};
    const size_t R = image.RowBytes(), height = static_cast<size_t>(h.biHeight);
    Block<uint8_t> rows = Allocate(R * height);
    if (!rows) return ERR_MEMORY;
    for (size_t y = 0; y < height; ++y) std::memcpy(rows.get() + y * R, image.GetBits() + (height - 1 - y) * R, R);
    return TiffWriteImage(stream, rows.get(), &ti, g3 ? TIFF_WRITE_G3 : TIFF_WRITE_PLAIN);
}

}  // namespace detail

int CDibImage::WriteTiff(const std::string& path, bool g3) const {
    if (!m_pInfo || !m_pBits) return ReportError(ERR_WRITE);
    SafeWrite file(path);
    if (!file.Open()) return ReportError(ERR_OPEN);
    // Every failure of the writer, its coding buffer included, is a failed write.
    const int rc = detail::WriteTiffTo(*this, file.Stream(), g3);
    if (rc == ERR_MEMORY) return ReportError(ERR_MEMORY);
    if (rc < 0) return ReportError(ERR_WRITE);
    return file.Commit() ? 1 : ReportError(ERR_WRITE);
}

}  // namespace kivrel
