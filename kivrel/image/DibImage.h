// The program's one in-memory image: a 1-bit device-independent bitmap with
// bottom-up rows padded to 32 bits. Every loaded image is padded with white to
// multiples of 32 pixels in both directions, and pixel value 0 is white.
//
// Members return 1 on success and 0 on failure; a failure has been reported
// through ReportError unless a member says otherwise. Nothing throws, and a
// failed load or allocation leaves the previous content in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kivrel/image/Bitmap.h"
#include "win32/GlobalMemory.h"

namespace mfc {
class CFile;
}

namespace kivrel {

// The codec's parameter blocks carry sizes in 16 bits: the largest padded
// width or height an image may have.
constexpr int32_t kMaxImageSide = 65504;

// The part of an image that a loaded picture fills, in displayed coordinates
// (x from the left, y from the top); the rest is the white padding.
struct PictureArea {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

class CDibImage {
public:
    CDibImage();  // a 16 x 16 white image
    CDibImage(const CDibImage&) = delete;
    CDibImage& operator=(const CDibImage&) = delete;
    virtual ~CDibImage();

    // A blank white image of width x height pixels with owned, zero-filled rows.
    int Create(int32_t width, int32_t height);
    // Takes a copy of the 48-byte info block and borrows `rows`, which stay the
    // caller's: they are never freed here (the view's DIB section).
    int Attach(const BITMAPINFO* info, uint8_t* rows);
    // Releases the rows (when owned); the info block stays.
    void FreeBits();
    // Builds the image from an info block describing the picture (its own,
    // unpadded width and height) and picture rows given top row first,
    // `stride` bytes apart. Returns 0 without a report when a padded row is
    // shorter than the stride or the picture has no pixels.
    int SetFromRows(const BITMAPINFO* info, const uint8_t* rows, size_t stride);
    // Fills the target's rows with this image scaled to the target's size.
    int ScaleInto(CDibImage& target) const;
    // Turns the image by 90 (a quarter turn counter-clockwise as displayed),
    // 180 or 270 (clockwise). Returns 0 without a report for any other angle,
    // or when the height does not allow the turn. A quarter turn swaps the
    // X and Y resolutions.
    int Rotate(int angle);

    // BMP files and packed bitmaps.
    int ReadBmp(mfc::CFile& file);
    int ReadDib(HGLOBAL block);  // owns the block: it is freed on every path
    // Saves to `path`, replacing an existing file only by a complete one.
    int WriteBmp(const std::string& path) const;
    // Writes the file through an open descriptor (a file just created
    // exclusively) and closes it in every case.
    int WriteBmpTo(int fd) const;

    // TIFF files: page `page` of an open stream (after TiffGetPageCount on
    // it), and a single-page file, G3-coded when `g3` is set (an existing
    // file is replaced only by a complete one).
    int ReadTiff(std::FILE* stream, int page);
    int WriteTiff(const std::string& path, bool g3) const;

    const BITMAPINFO* GetInfo() const { return m_pInfo; }
    const uint8_t* GetBits() const { return m_pBits; }
    uint8_t* GetBits() { return m_pBits; }
    bool OwnsBits() const { return m_bOwnBits != 0; }
    int32_t Width() const { return m_pInfo ? m_pInfo->bmiHeader.biWidth : 0; }
    int32_t Height() const { return m_pInfo ? m_pInfo->bmiHeader.biHeight : 0; }
    // Bytes per row in memory.
    size_t RowBytes() const { return RowBytesFor(Width()); }
    static size_t RowBytesFor(int32_t width) { return (static_cast<size_t>(width) + 31) / 32 * 4; }
    // The loaded picture without its padding, followed through every turn;
    // the whole image for one that was created or attached.
    PictureArea Picture() const;

private:
    // Clears the padding columns and rows of freshly loaded rows while the
    // info block still holds the picture's own width and height; the rows must
    // span the padded height.
    void ClearPadding();
    // Takes a new info block and owned rows holding the picture of the block's
    // own size, clears the padding and sets the padded sizes.
    void TakeLoaded(BITMAPINFO* info, uint8_t* rows);
    void ReleaseBits();
    // The whole BMP file: headers, info block and rows.
    bool PutBmp(std::FILE* stream) const;

    BITMAPINFO* m_pInfo = nullptr;
    uint8_t* m_pBits = nullptr;
    int32_t m_bOwnBits = 1;
    PictureArea m_picture;  // width 0: the whole image
};

// The highest resolution taken from a file, in dots per inch.
constexpr int kMaxDpi = 100000;

// When either resolution is below one dot per inch (negative ones included)
// or above kMaxDpi, both become 15748 pixels per metre (400 dpi).
void ApplyResolutionRule(BITMAPINFOHEADER& header);

}  // namespace kivrel
