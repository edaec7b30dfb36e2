// BMP files and packed bitmaps: 1-bit, uncompressed, bottom-up.
#include <cstring>
#include <unistd.h>

#include "kivrel/image/DibImage.h"
#include "kivrel/image/ImageLayout.h"
#include "kivrel/image/SafeWrite.h"
#include "kivrel/shell/ReportError.h"
#include "mfc/File.h"

namespace kivrel {

using detail::Allocate;
using detail::Block;

namespace {

constexpr uint32_t kFileHeaderBytes = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFO);  // 62

bool IsBlack(const uint8_t* bgr) { return bgr[0] == 0 && bgr[1] == 0 && bgr[2] == 0; }
bool IsWhite(const uint8_t* bgr) { return bgr[0] == 255 && bgr[1] == 255 && bgr[2] == 255; }

// The checks both readers make on the header; 0 when it describes a picture
// the program can hold, else the code to report.
int CheckHeader(const BITMAPINFOHEADER& h, detail::PaddedLayout& layout) {
    if (h.biBitCount != 1) return ERR_COLOR;
    if (h.biCompression != BI_RGB) return ERR_COMPRESSION;
    // Top-down (negative height), empty and oversized pictures.
    if (!detail::ComputeLayout(h.biWidth, h.biHeight, layout)) return ERR_BMP_FORMAT;
    return 0;
}

}  // namespace

int CDibImage::ReadBmp(mfc::CFile& file) {
    const int64_t start = file.GetPosition();
    BITMAPFILEHEADER fileHeader;
    if (start < 0 || file.Read(&fileHeader, sizeof fileHeader) != sizeof fileHeader) return ReportError(ERR_READ);
    if (fileHeader.bfType != BMP_SIGNATURE) return ReportError(ERR_BMP_FORMAT);

    Block<BITMAPINFO> info = Allocate<BITMAPINFO>(sizeof(BITMAPINFO));
    if (!info) return ReportError(ERR_MEMORY);
    if (file.Read(info.get(), sizeof(BITMAPINFO)) != sizeof(BITMAPINFO)) return ReportError(ERR_READ);
    BITMAPINFOHEADER& h = info->bmiHeader;
    // Smaller headers (OS/2) have another layout. Larger ones keep their
    // palette after the whole header; the block held here has a 40-byte
    // header, and says so, so that a saved copy is a valid file.
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return ReportError(ERR_BMP_FORMAT);
    if (h.biSize > sizeof(BITMAPINFOHEADER)) {
        if (file.Seek(start + sizeof(BITMAPFILEHEADER) + h.biSize, mfc::CFile::begin) < 0 ||
            file.Read(info->bmiColors, sizeof info->bmiColors) != sizeof info->bmiColors)
            return ReportError(ERR_READ);
        h.biSize = sizeof(BITMAPINFOHEADER);
    }

    detail::PaddedLayout layout;
    if (int code = CheckHeader(h, layout)) return ReportError(code);
    ApplyResolutionRule(h);

    // A file too short for its pixels is refused before anything that large is allocated.
    const int64_t pixelStart = start + fileHeader.bfOffBits;
    const int64_t length = file.GetLength();
    if (length < 0 || pixelStart + static_cast<int64_t>(layout.pictureBytes) > length) return ReportError(ERR_READ);

    Block<uint8_t> bits = Allocate(layout.bytes);
    if (!bits) return ReportError(ERR_MEMORY);
    uint8_t* picture = bits.get() + layout.padRows * layout.rowBytes;
    if (file.Seek(pixelStart, mfc::CFile::begin) != pixelStart ||
        file.Read(picture, layout.pictureBytes) != layout.pictureBytes)
        return ReportError(ERR_READ);

    // A black entry 0 is turned into white by inverting every pixel; any
    // other entry 0 is kept as the file has it.
    RGBQUAD* colors = info->bmiColors;
    if (IsBlack(&colors[0].rgbBlue)) {
        colors[0].rgbBlue = colors[0].rgbGreen = colors[0].rgbRed = 255;
        colors[1].rgbBlue = colors[1].rgbGreen = colors[1].rgbRed = 0;
        detail::InvertBytes(picture, layout.pictureBytes);
    }
    TakeLoaded(info.release(), bits.release());
    return 1;
}

int CDibImage::ReadDib(HGLOBAL handle) {
    struct Owner {
        HGLOBAL handle;
        bool locked = false;
        ~Owner() {
            if (locked) GlobalUnlock(handle);
            GlobalFree(handle);
        }
    } owner{handle};

    Block<BITMAPINFO> info = Allocate<BITMAPINFO>(sizeof(BITMAPINFO));
    if (!info) return ReportError(ERR_READ);
    const auto* data = static_cast<const uint8_t*>(GlobalLock(handle));
    if (!data) return ReportError(ERR_READ);
    owner.locked = true;
    const size_t size = GlobalSize(handle);
    if (size < sizeof(BITMAPINFO)) return ReportError(ERR_READ);

    // The layout is fixed: header, two palette entries, rows from byte 48,
    // whatever biSize says; the block held here says 40.
    BITMAPINFOHEADER& h = info->bmiHeader;
    std::memcpy(&h, data, sizeof h);
    h.biSize = sizeof(BITMAPINFOHEADER);
    detail::PaddedLayout layout;
    if (int code = CheckHeader(h, layout)) return ReportError(code);
    ApplyResolutionRule(h);
    if (size - sizeof(BITMAPINFO) < layout.pictureBytes) return ReportError(ERR_READ);

    Block<uint8_t> bits = Allocate(layout.bytes);
    if (!bits) return ReportError(ERR_MEMORY);
    uint8_t* picture = bits.get() + layout.padRows * layout.rowBytes;
    const uint8_t* palette = data + sizeof(BITMAPINFOHEADER);
    const uint8_t* rows = data + sizeof(BITMAPINFO);
    if (IsBlack(palette)) {
        info->bmiColors[0] = RGBQUAD{255, 255, 255, 0};
        info->bmiColors[1] = RGBQUAD{0, 0, 0, 0};
        for (size_t i = 0; i < layout.pictureBytes; ++i) picture[i] = static_cast<uint8_t>(~rows[i]);
    } else if (IsWhite(palette)) {
        std::memcpy(info->bmiColors, palette, sizeof info->bmiColors);
        std::memcpy(picture, rows, layout.pictureBytes);
    } else {
        return ReportError(ERR_COLOR);
    }
    TakeLoaded(info.release(), bits.release());
    return 1;
}

namespace {

bool WriteAll(std::FILE* stream, const void* data, size_t bytes) { return std::fwrite(data, 1, bytes, stream) == bytes; }

}  // namespace

bool CDibImage::PutBmp(std::FILE* stream) const {
    const size_t pixelBytes = RowBytes() * static_cast<size_t>(Height());
    const BITMAPFILEHEADER fileHeader{BMP_SIGNATURE, static_cast<uint32_t>(kFileHeaderBytes + pixelBytes), 0, 0,
                                      kFileHeaderBytes};
    return WriteAll(stream, &fileHeader, sizeof fileHeader) && WriteAll(stream, m_pInfo, sizeof(BITMAPINFO)) &&
           WriteAll(stream, m_pBits, pixelBytes);
}

int CDibImage::WriteBmp(const std::string& path) const {
    if (!m_pInfo || !m_pBits) return ReportError(ERR_WRITE);
    SafeWrite file(path);
    if (!file.Open()) return ReportError(ERR_OPEN);
    if (!PutBmp(file.Stream())) {
        file.Discard();
        return ReportError(ERR_WRITE);
    }
    return file.Commit() ? 1 : ReportError(ERR_WRITE);
}

int CDibImage::WriteBmpTo(int fd) const {
    std::FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!stream) {
        if (fd >= 0) close(fd);
        return ReportError(ERR_OPEN);
    }
    bool ok = m_pInfo && m_pBits && PutBmp(stream);
    ok = std::fclose(stream) == 0 && ok;
    return ok ? 1 : ReportError(ERR_WRITE);
}

}  // namespace kivrel
