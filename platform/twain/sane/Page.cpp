/*
 * Turns the frames of a scan into a packed bitmap in a global memory block. Work starts from a
 * shape: the ShapeOf overloads check format, depth, row length and size, and give width, height
 * and bits per pixel, or nothing. Both packers stop without a shape, so their copy loops can index
 * the frame data with no further checks. NewBlock then writes header and colour table, and the
 * packer fills in the rows. The block is returned unlocked and belongs to the caller.
 */
#include "Page.h"

#include "Threshold.h"
#include "twain/Capability.h"

#include <cmath>
#include <cstring>

namespace twain::sane_source {

namespace {

bool IsColourPlane(const SANE_Parameters& p) {
    const int f = FormatOf(p);
    return f == SANE_FRAME_RED || f == SANE_FRAME_GREEN || f == SANE_FRAME_BLUE;
}

// Rows that arrived complete, at most as many as announced (when announced).
size_t RowsOf(const Frame& frame) {
    // A row length of zero or less would break the division. With 300 bytes per line, 1000 bytes
    // make 3 rows and the last 100 bytes are dropped; a negative line count means unknown and sets
    // no limit.
    const auto& p = frame.parameters;
    if (p.bytes_per_line <= 0) return 0;
    size_t rows = frame.data.size() / static_cast<size_t>(p.bytes_per_line);
    if (p.lines >= 0) rows = std::min(rows, static_cast<size_t>(p.lines));
    return rows;
}

// Checks that a row is long enough for its samples, which the packers rely on when they read by
// pixel index. An RGB row of 100 pixels at 16 bits has 4800 bits, so it needs at least 600 bytes
// per line; longer rows pass.
bool DepthFits(const SANE_Parameters& p) {
    const size_t samples = FormatOf(p) == SANE_FRAME_RGB ? 3 : 1;
    if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0) return false;
    if (p.depth != 1 && p.depth != 8 && p.depth != 16) return false;
    if (p.depth == 1 && FormatOf(p) != SANE_FRAME_GRAY) return false;
    return static_cast<size_t>(p.bytes_per_line) * 8 >= static_cast<size_t>(p.pixels_per_line) * samples * p.depth;
}

// `planes` says that the parameters describe one colour of a three-pass page: the result is then
// 24 bits, whereas without it a colour plane is refused. Grey at 16 bits becomes 8.
std::optional<PageShape> Shape(const SANE_Parameters& p, size_t rows, bool planes) {
    if (!DepthFits(p) || rows == 0 || rows > 0x7fffffff) return {};
    if (!planes && FormatOf(p) != SANE_FRAME_GRAY && FormatOf(p) != SANE_FRAME_RGB) return {};
    PageShape shape;
    shape.width = p.pixels_per_line;
    shape.height = static_cast<int>(rows);
    shape.bits = FormatOf(p) == SANE_FRAME_GRAY && !planes ? (p.depth == 1 ? 1 : 8) : 24;
    // 10 RGB pixels have 240 bits, which round up to 8 words of 32 bits, a stride of 32 bytes.
    const size_t stride = (static_cast<size_t>(shape.width) * static_cast<size_t>(shape.bits) + 31) / 32 * 4;
    // Dividing the limit, instead of multiplying stride by rows, keeps the test itself from
    // overflowing.
    if (stride > kMaxPageBytes / rows) return {};
    return shape;
}

// Sample x of a row as 8 bits; 16-bit samples come in the machine's byte order.
inline unsigned Sample8(const unsigned char* row, size_t x, int depth) {
    // `x` counts samples, not pixels. A depth other than 8 is read as 16 bits, so 1-bit rows must
    // not come here; memcpy copes with odd addresses. A sample 0xABCD gives 0xAB.
    if (depth == 8) return row[x];
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return v >> 8;
}

}  // namespace

int FormatOf(const SANE_Parameters& parameters) {
    int format;
    static_assert(sizeof format == sizeof parameters.format);
    std::memcpy(&format, &parameters.format, sizeof format);
    return format;
}

// An inch is 0.0254 m: 300 dpi is 11811.02 per metre, stored as 11811.
int32_t PelsPerMeter(double dpi) { return static_cast<int32_t>(std::lround(dpi / 0.0254)); }

// Before the scan, one announced colour plane stands for the whole three-pass page and gives 24
// bits. An unknown length, which SANE gives as -1, yields no shape.
std::optional<PageShape> ShapeOf(const SANE_Parameters& parameters) {
    if (parameters.lines <= 0) return {};
    return Shape(parameters, static_cast<size_t>(parameters.lines), IsColourPlane(parameters));
}

std::optional<PageShape> ShapeOf(const RawPage& page) {
    if (page.frames.size() == 1) {
        const Frame& f = page.frames.front();
        if (IsColourPlane(f.parameters)) return {};
        return Shape(f.parameters, RowsOf(f), false);
    }
    if (page.frames.size() != 3) return {};
    // Three planes, one of each colour, alike in size and depth.
    bool seen[3] = {false, false, false};
    // The shortest plane sets the height, so each row that is packed exists in all three.
    size_t rows = SIZE_MAX;
    const SANE_Parameters& first = page.frames.front().parameters;
    for (const Frame& f : page.frames) {
        const auto& p = f.parameters;
        if (!IsColourPlane(p) || p.pixels_per_line != first.pixels_per_line || p.depth != first.depth ||
            p.bytes_per_line != first.bytes_per_line)
            return {};
        // The three colour values are consecutive, so they map to 0, 1 and 2. A repeated colour
        // leaves a gap: red, red, blue never sets seen[1], and the page is refused.
        seen[FormatOf(p) - SANE_FRAME_RED] = true;
        rows = std::min(rows, RowsOf(f));
    }
    if (!seen[0] || !seen[1] || !seen[2]) return {};
    return Shape(first, rows, true);
}

TW_IMAGEINFO ImageInfo(const PageShape& shape, double dpiX, double dpiY) {
    TW_IMAGEINFO info{};
    info.XResolution = ItemToFix(DoubleToItem(TWTY_FIX32, dpiX));
    info.YResolution = ItemToFix(DoubleToItem(TWTY_FIX32, dpiY));
    info.ImageWidth = shape.width;
    info.ImageLength = shape.height;
    info.SamplesPerPixel = shape.bits == 24 ? 3 : 1;
    for (int i = 0; i < info.SamplesPerPixel; ++i) info.BitsPerSample[i] = static_cast<TW_INT16>(shape.bits == 24 ? 8 : shape.bits);
    info.BitsPerPixel = static_cast<TW_INT16>(shape.bits);
    info.Planar = TW_FALSE;
    info.PixelType = static_cast<TW_INT16>(shape.bits == 1 ? TWPT_BW : shape.bits == 8 ? TWPT_GRAY : TWPT_RGB);
    info.Compression = TWCP_NONE;
    return info;
}

namespace {

// A block with the header and colour table of a page of `shape`; the rows
// follow at *rows, `stride` bytes each. Locked; null when memory runs out.
unsigned char* NewBlock(const PageShape& shape, const RawPage& page, HGLOBAL* block, size_t* stride, unsigned char** rows) {
    const size_t width = static_cast<size_t>(shape.width), height = static_cast<size_t>(shape.height);
    *stride = (width * static_cast<size_t>(shape.bits) + 31) / 32 * 4;
    const size_t colours = shape.bits == 1 ? 2 : shape.bits == 8 ? 256 : 0;
    const size_t header = 40 + colours * 4;
    *block = GlobalAlloc(GHND, header + *stride * height);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(*block));
    if (!bytes) {
        GlobalFree(*block);
        *block = nullptr;
        return nullptr;
    }
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(width));
    put32(8, static_cast<uint32_t>(height));  // positive: bottom-up rows
    const uint16_t planes = 1, bits = static_cast<uint16_t>(shape.bits);
    std::memcpy(bytes + 12, &planes, 2);
    std::memcpy(bytes + 14, &bits, 2);
    put32(16, 0);  // uncompressed
    put32(20, static_cast<uint32_t>(*stride * height));
    put32(24, static_cast<uint32_t>(PelsPerMeter(page.dpiX)));
    put32(28, static_cast<uint32_t>(PelsPerMeter(page.dpiY)));
    put32(32, static_cast<uint32_t>(colours));
    put32(36, 0);
    // GHND hands out zeroed memory, so entry 1 is black already and the fourth byte of each entry
    // stays 0.
    if (shape.bits == 1) {
        std::memset(bytes + 40, 0xff, 3);  // entry 0 white, entry 1 black
    } else if (shape.bits == 8) {
        for (size_t i = 0; i < 256; ++i) std::memset(bytes + 40 + 4 * i, static_cast<int>(i), 3);
    }
    *rows = bytes + header;
    return bytes;
}

}  // namespace

// 16-bit grey qualifies too, since its shape already has 8 bits; line-art and colour do not.
std::optional<PageShape> ThresholdedShapeOf(const RawPage& page) {
    std::optional<PageShape> shape = ShapeOf(page);
    if (!shape || shape->bits != 8) return {};
    shape->bits = 1;
    return shape;
}

// The threshold is settled before the block is allocated, so *used is written even if memory then
// runs out.
HGLOBAL PackThresholded(const RawPage& page, int threshold, int* used) {
    const std::optional<PageShape> shape = ThresholdedShapeOf(page);
    if (!shape) return nullptr;
    const Frame& frame = page.frames.front();
    const size_t width = static_cast<size_t>(shape->width), height = static_cast<size_t>(shape->height);
    const auto bpl = static_cast<size_t>(frame.parameters.bytes_per_line);
    const int depth = frame.parameters.depth;
    // 16-bit samples are brought to 8 bits a row at a time.
    std::vector<uint8_t> row8(depth == 8 ? 0 : width);
    // For 16-bit data the rows share one buffer, so a returned pointer holds only until the next
    // call.
    auto row = [&](size_t y) -> const uint8_t* {
        const unsigned char* src = frame.data.data() + bpl * y;
        if (depth == 8) return src;
        for (size_t x = 0; x < width; ++x) row8[x] = static_cast<uint8_t>(Sample8(src, x, depth));
        return row8.data();
    };
    if (threshold == kAutomaticThreshold) {
        HistogramCounter counter;
        for (size_t y = 0; y < height; y += HistogramRowStep(height)) counter.Add(row(y), width);
        threshold = OtsuThreshold(counter.Result());
    }
    if (used) *used = threshold;
    HGLOBAL block = nullptr;
    size_t stride = 0;
    unsigned char* rows = nullptr;
    if (!NewBlock(*shape, page, &block, &stride, &rows)) return nullptr;
    for (size_t y = 0; y < height; ++y) ThresholdRow(row(y), width, threshold, rows + stride * (height - 1 - y));
    GlobalUnlock(block);
    return block;
}

HGLOBAL PackPage(const RawPage& page) {
    const std::optional<PageShape> shape = ShapeOf(page);
    if (!shape) return nullptr;
    const size_t width = static_cast<size_t>(shape->width), height = static_cast<size_t>(shape->height);
    HGLOBAL block = nullptr;
    size_t stride = 0;
    unsigned char* rows = nullptr;
    if (!NewBlock(*shape, page, &block, &stride, &rows)) return nullptr;

    const Frame& first = page.frames.front();
    const auto bpl = static_cast<size_t>(first.parameters.bytes_per_line);
    const int depth = first.parameters.depth;
    for (size_t y = 0; y < height; ++y) {
        unsigned char* dst = rows + stride * (height - 1 - y);
        const size_t at = bpl * y;
        if (shape->bits == 1) {
            // SANE's line-art has 1 for black, as palette entry 1 is here: the
            // bits go over as they are, and the bits past the width are cleared
            // to white.
            const size_t full = width / 8;
            std::memcpy(dst, first.data.data() + at, (width + 7) / 8);
            // For 10 pixels, 0xff00 >> 2 ends in 0xc0, which keeps the top two bits of the second
            // byte. At a multiple of 8 the mask would be 0 and dst[full] could lie beyond the row,
            // hence the test.
            if (width % 8) dst[full] &= static_cast<unsigned char>(0xff00 >> (width % 8));
        } else if (shape->bits == 8) {
            const unsigned char* src = first.data.data() + at;
            for (size_t x = 0; x < width; ++x) dst[x] = static_cast<unsigned char>(Sample8(src, x, depth));
        } else if (page.frames.size() == 1) {
            const unsigned char* src = first.data.data() + at;
            for (size_t x = 0; x < width; ++x) {
                dst[3 * x + 2] = static_cast<unsigned char>(Sample8(src, 3 * x, depth));
                dst[3 * x + 1] = static_cast<unsigned char>(Sample8(src, 3 * x + 1, depth));
                dst[3 * x] = static_cast<unsigned char>(Sample8(src, 3 * x + 2, depth));
            }
        } else {
            for (const Frame& plane : page.frames) {
                // The channel comes from the plane's own format, so the passes may arrive in any
                // order: red goes to byte 2, green to 1, blue to 0.
                const size_t channel = 2 - static_cast<size_t>(FormatOf(plane.parameters) - SANE_FRAME_RED);  // BGR order
                const unsigned char* src = plane.data.data() + at;
                for (size_t x = 0; x < width; ++x) dst[3 * x + channel] = static_cast<unsigned char>(Sample8(src, x, depth));
            }
        }
    }
    GlobalUnlock(block);
    return block;
}

}  // namespace twain::sane_source
