// The TIFF module: a reader for bilevel Intel-order TIFF files (uncompressed,
// CCITT modified Huffman run length, CCITT Group 3 one- and two-dimensional,
// either fill order, either photometric interpretation) and a writer of
// single-page, single-strip files, uncompressed or Group 3 coded.
//
// The reader keeps its state from call to call: TiffGetPageCount starts it
// afresh for a file and finds its pages, TiffGetInfo reads one page's
// directory, and TiffReadPage decodes that same page with it. Not reentrant.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kivrel {

struct TiffImageInfo {
    int32_t width;
    int32_t height;
    int32_t rowBits;  // width rounded up to a multiple of 32
    int32_t bitsPerPixel;
    int32_t xDpi;
    int32_t yDpi;
};

// The module's own codes; the members ReadTiff and WriteTiff turn them into
// the program's error codes.
constexpr int TIFF_ERR_MEMORY = -5001;
constexpr int TIFF_ERR_FILE_READ = -5002;       // length unknown, or the file cannot be read whole
constexpr int TIFF_ERR_BYTE_ORDER = -5003;      // not "II" with 42
constexpr int TIFF_ERR_RANGE = -5004;           // an offset or count points outside the file, or a size is out of range
constexpr int TIFF_ERR_COLOR = -5005;           // more than 1 bit per sample or more than one sample
constexpr int TIFF_ERR_PIXEL_WRITE = -5006;     // writing the pixel data or encoding failed
constexpr int TIFF_ERR_DECODE = -5007;
constexpr int TIFF_ERR_CODING = -5008;          // a compression variant the reader cannot decode
constexpr int TIFF_ERR_PAGE = -5009;            // no such page, or its directory was not read
constexpr int TIFF_ERR_NARROW = -5010;          // row length below 64 bits
constexpr int TIFF_ERR_HEADER_WRITE = -5011;    // writing the header or a directory entry failed
constexpr int TIFF_ERR_COMPRESSION = -5012;     // Compression above 3, or an unsupported write mode

constexpr int TIFF_WRITE_PLAIN = 0;
constexpr int TIFF_WRITE_G3 = 2;

// Number of pages (1 to 11), or a negative code.
int TiffGetPageCount(std::FILE* stream);
// Reads the directory of `page` and fills `info`; 0 or a negative code.
int TiffGetInfo(std::FILE* stream, int page, TiffImageInfo* info);
// Decodes the page TiffGetInfo read last into rows of rowBits / 8 bytes, top
// row first (height rows); 0 or a negative code.
int TiffReadPage(std::FILE* stream, int page, uint8_t* rows);
// Writes a single-page file of the rows (top row first, rowBits / 8 bytes
// apart), mode TIFF_WRITE_PLAIN or TIFF_WRITE_G3; 0 or a negative code. The
// caller closes the stream.
int TiffWriteImage(std::FILE* stream, const uint8_t* rows, const TiffImageInfo* info, int mode);

}  // namespace kivrel
