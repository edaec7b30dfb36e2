/*
 * Makes, fills, scales and turns a 1-bit bottom-up bitmap, held as an info block, a row buffer and
 * a flag telling whether the rows are to be freed. Replacement blocks are built first, and the old
 * ones are released only once nothing more can fail. SetFromRows passes a loaded picture to
 * TakeLoaded, which whitens the padding and switches the header to the padded size. From then on
 * m_picture alone tells where the picture lies, and Rotate moves it along with the pixels.
 */
#include "kivrel/image/DibImage.h"

#include <cstring>
#include <utility>

#include "brenza/Brenza.h"
#include "kivrel/image/ImageLayout.h"
#include "kivrel/image/Report.h"

namespace kivrel {

using detail::Allocate;
using detail::Block;

namespace {

constexpr RGBQUAD kWhite{255, 255, 255, 0};
constexpr RGBQUAD kBlack{0, 0, 0, 0};

// Row length in bits as the codec takes it: the width rounded up to 32.
int64_t RowBits(int32_t width) { return (static_cast<int64_t>(width) + 31) / 32 * 32; }

}  // namespace

void ApplyResolutionRule(BITMAPINFOHEADER& header) {
    // The single-precision 0.0254, widened: the threshold stored files were made with.
    const double inchesPerMetre = static_cast<double>(0.0254f);
    // Below one dot per inch (negative ones included) or beyond any scanner's
    // is no resolution at all: neither may reach a written file.
    auto unusable = [&](int32_t pelsPerMetre) {
        // The cast drops the fraction, so 39 pixels per metre (0.99 dpi) counts as 0 and is
        // refused, while 40 (1.016 dpi) counts as 1 and is kept.
        const int dpi = static_cast<int>(pelsPerMetre * inchesPerMetre);
        return dpi < 1 || dpi > kMaxDpi;
    };
    if (unusable(header.biXPelsPerMeter) || unusable(header.biYPelsPerMeter)) {
        header.biXPelsPerMeter = 15748;
        header.biYPelsPerMeter = 15748;
    }
}

CDibImage::CDibImage() { Create(16, 16); }

CDibImage::~CDibImage() {
    ReleaseBits();
    std::free(m_pInfo);
}

// Borrowed rows are only forgotten. The ownership flag is left as it was, so whoever installs new
// rows must set it afterwards.
void CDibImage::ReleaseBits() {
    if (m_bOwnBits) std::free(m_pBits);
    m_pBits = nullptr;
}

void CDibImage::FreeBits() { ReleaseBits(); }

PictureArea CDibImage::Picture() const {
    if (m_picture.width > 0) return m_picture;
    return PictureArea{0, 0, Width(), Height()};
}

int CDibImage::Create(int32_t width, int32_t height) {
    // The buffer spans whole 32-row groups, so that every row-group operation
    // stays inside it whatever the height.
    detail::PaddedLayout layout;
    if (!detail::ComputeLayout(width, height, layout)) return ReportError(ERR_MEMORY);
    Block<BITMAPINFO> info = Allocate<BITMAPINFO>(sizeof(BITMAPINFO));
    Block<uint8_t> bits(static_cast<uint8_t*>(std::calloc(layout.bytes, 1)));
    if (!info || !bits) return ReportError(ERR_MEMORY);

    std::memset(info.get(), 0, sizeof(BITMAPINFO));
    BITMAPINFOHEADER& h = info->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    // The header keeps the requested size while the buffer is padded: 40 x 40 gives 8-byte rows
    // and a biSizeImage of 320, in a buffer of 512 bytes.
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 1;
    h.biSizeImage = static_cast<uint32_t>(RowBytesFor(width) * static_cast<size_t>(height));
    info->bmiColors[0] = kWhite;
    info->bmiColors[1] = kBlack;

    ReleaseBits();
    std::free(m_pInfo);
    m_pInfo = info.release();
    m_pBits = bits.release();
    m_bOwnBits = 1;
    m_picture = PictureArea{};
    return 1;
}

int CDibImage::Attach(const BITMAPINFO* info, uint8_t* rows) {
    BITMAPINFO* copy = static_cast<BITMAPINFO*>(std::malloc(sizeof(BITMAPINFO)));
    if (!copy) return ReportError(ERR_MEMORY);
    // Copied before the old block is freed, so `info` may be this image's own block.
    std::memcpy(copy, info, sizeof(BITMAPINFO));
    std::free(m_pInfo);
    m_pInfo = copy;
    ReleaseBits();
    m_pBits = rows;
    m_bOwnBits = 0;
    m_picture = PictureArea{};
    return 1;
}

void CDibImage::ClearPadding() {
    const int32_t w = m_pInfo->bmiHeader.biWidth, h = m_pInfo->bmiHeader.biHeight;
    detail::PaddedLayout layout;
    if (!m_pBits || !detail::ComputeLayout(w, h, layout)) return;
    const size_t R = layout.rowBytes;
    // The padding columns are the last bits of each row. A width of 50 is padded to 64, so Q is
    // 14: the last byte is cleared whole and the one before it is masked with 0xC0, which keeps
    // pixels 48 and 49.
    const int32_t Q = layout.width - w;
    if (Q > 0) {
        const size_t wholeBytes = static_cast<size_t>(Q / 8);
        const uint8_t keep = static_cast<uint8_t>(0xFF << (Q % 8));
        for (size_t row = layout.padRows; row < static_cast<size_t>(layout.height); ++row) {
            uint8_t* end = m_pBits + (row + 1) * R;
            std::memset(end - wholeBytes, 0, wholeBytes);
            if (Q % 8) end[-static_cast<ptrdiff_t>(wholeBytes) - 1] &= keep;
        }
    }
    // Memory runs bottom-up, so the first rows are the ones displayed below the picture.
    std::memset(m_pBits, 0, layout.padRows * R);
}

void CDibImage::TakeLoaded(BITMAPINFO* info, uint8_t* rows) {
    ReleaseBits();
    std::free(m_pInfo);
    m_pInfo = info;
    m_pBits = rows;
    m_bOwnBits = 1;
    // Must come before the header is padded: given the padded size, ClearPadding would find
    // nothing to clear. A 50 x 40 picture ends with a 64 x 64 header and m_picture {0, 0, 50, 40}.
    ClearPadding();
    BITMAPINFOHEADER& h = m_pInfo->bmiHeader;
    m_picture = PictureArea{0, 0, h.biWidth, h.biHeight};
    h.biWidth = static_cast<int32_t>(RowBits(h.biWidth));
    h.biHeight = (h.biHeight + 31) / 32 * 32;
    h.biSizeImage = static_cast<uint32_t>(static_cast<size_t>(h.biWidth) / 8 * static_cast<size_t>(h.biHeight));
}

int CDibImage::SetFromRows(const BITMAPINFO* info, const uint8_t* rows, size_t stride) {
    if (!info || !rows) return 0;
    const int32_t w = info->bmiHeader.biWidth, h = info->bmiHeader.biHeight;
    if (w <= 0 || h <= 0) return 0;
    detail::PaddedLayout layout;
    if (!detail::ComputeLayout(w, h, layout)) return ReportError(ERR_MEMORY);
    const size_t R = layout.rowBytes;
    // A longer stride would make the copy below run past the end of its row.
    if (R < stride) return 0;

    Block<BITMAPINFO> newInfo = Allocate<BITMAPINFO>(sizeof(BITMAPINFO));
    Block<uint8_t> bits = Allocate(layout.bytes);
    if (!newInfo || !bits) return ReportError(ERR_MEMORY);
    std::memcpy(newInfo.get(), info, sizeof(BITMAPINFO));
    for (size_t i = 0; i < static_cast<size_t>(h); ++i) {
        // Sets the picture against the high end of the buffer. With 40 rows padded to 64, row 0
        // goes to memory row 63 and row 39 to row 24; rows 0 to 23 stay uninitialised until
        // TakeLoaded clears them.
        uint8_t* dst = bits.get() + (static_cast<size_t>(layout.height) - 1 - i) * R;
        std::memcpy(dst, rows + i * stride, stride);
        std::memset(dst + stride, 0, R - stride);
    }
    TakeLoaded(newInfo.release(), bits.release());
    return 1;
}

int CDibImage::ScaleInto(CDibImage& target) const {
    if (!m_pInfo || !m_pBits || !target.m_pInfo || !target.m_pBits) return ReportError(ERR_CODEC);
    const int32_t sw = Width(), sh = Height(), tw = target.Width(), th = target.Height();
    // Sizes the codec's 16-bit fields cannot carry would be cut short there.
    auto fits = [](int64_t v) { return v > 0 && v <= 0xFFFF; };
    // Row lengths are tested after rounding: a width of 65505 would round to 65536 and reach the
    // block as 0, so 65504 is the widest that passes.
    if (!fits(RowBits(sw)) || !fits(sh) || !fits(RowBits(tw)) || !fits(th)) return ReportError(ERR_CODEC);

    Block<uint8_t> work = Allocate(RowBytesFor(tw));
    if (!work) return ReportError(ERR_MEMORY);
    CodecScaleBlock block{};
    block.flag = 1;
    block.source = m_pBits;
    block.sourceRowBits = static_cast<uint16_t>(RowBits(sw));
    block.sourceHeight = static_cast<uint16_t>(sh);
    block.sourceWidth = static_cast<uint16_t>(sw);
    block.sourceHeight2 = static_cast<uint16_t>(sh);
    block.target = target.m_pBits;
    block.targetRowBits = static_cast<uint16_t>(RowBits(tw));
    block.targetHeight = static_cast<uint16_t>(th);
    block.targetWidth = static_cast<uint16_t>(tw);
    block.targetHeight2 = static_cast<uint16_t>(th);
    block.work = work.get();
    const int status = CodecScale(&block);
    if (status != CODEC_DONE) return ReportError(ERR_CODEC);
    return 1;
}

int CDibImage::Rotate(int angle) {
    if (!m_pInfo || !m_pBits) return 0;
    const int64_t W = RowBits(Width());
    const int32_t h = Height();
    if (h <= 0 || h % 8 != 0 || (angle != 90 && angle != 180 && angle != 270)) return 0;
    // A quarter turn makes the height the new width: unless it is a multiple
    // of 32 the new rows would not be 32-bit rows.
    if (angle != 180 && h % 32 != 0) return 0;
    if (W > 0xFFFF || h > 0xFFFF) return 0;

    const int32_t newWidth = angle == 180 ? static_cast<int32_t>(W) : h;
    const int32_t newHeight = angle == 180 ? h : static_cast<int32_t>(W);
    const size_t newRowBytes = static_cast<size_t>(newWidth) / 8;
    Block<uint8_t> rotated = Allocate(newRowBytes * static_cast<size_t>(newHeight));
    if (!rotated) return ReportError(ERR_MEMORY);

    CodecRotateBlock block{};
    block.angle = static_cast<uint16_t>(angle);
    block.sourceRowBits = static_cast<uint16_t>(W);
    block.bandHeight = 8;
    block.destinationWidth = static_cast<uint16_t>(newWidth);
    block.destinationHeight = static_cast<uint16_t>(newHeight);
    const size_t sourceBand = static_cast<size_t>(W);  // 8 rows of W / 8 bytes
    const size_t bands = static_cast<size_t>(h) / 8;
    for (size_t band = 0; band < bands; ++band) {
        block.source = m_pBits + band * sourceBand;
        // Band 0 is the bottom strip as displayed. Clockwise it becomes the leftmost byte column,
        // counter-clockwise the rightmost, and upside down the top 8 rows, which are last in
        // memory.
        switch (angle) {
            case 270: block.destination = rotated.get() + band; break;
            case 90: block.destination = rotated.get() + newRowBytes - 1 - band; break;
            default: block.destination = rotated.get() + (static_cast<size_t>(newHeight) - 8 - 8 * band) * newRowBytes;
        }
        CodecRotateBand(&block);
    }

    // The picture turns with its padding: where it lies afterwards.
    if (m_picture.width > 0) {
        // A 50 x 40 picture in the top left corner of a 64 x 64 image moves to {24, 0, 40, 50} for
        // 270, {0, 14, 40, 50} for 90 and {14, 24, 50, 40} for 180.
        const PictureArea p = m_picture;
        const int32_t oldW = static_cast<int32_t>(W);
        switch (angle) {
            case 270: m_picture = PictureArea{h - p.y - p.height, p.x, p.height, p.width}; break;
            case 90: m_picture = PictureArea{p.y, oldW - p.x - p.width, p.height, p.width}; break;
            default: m_picture = PictureArea{oldW - p.x - p.width, h - p.y - p.height, p.width, p.height};
        }
    }
    BITMAPINFOHEADER& header = m_pInfo->bmiHeader;
    // The width now counts the whole row with its padding bits. biSizeImage is left alone, since W
    // x h / 8 is the same either way round.
    header.biWidth = newWidth;
    header.biHeight = newHeight;
    // On a quarter turn the picture's rows become its columns, and with them the resolutions.
    if (angle != 180) std::swap(header.biXPelsPerMeter, header.biYPelsPerMeter);
    // Done last, because the bands were read from these rows. Borrowed rows stay unchanged with
    // their owner.
    ReleaseBits();
    m_pBits = rotated.release();
    m_bOwnBits = 1;
    return 1;
}

}  // namespace kivrel
