// A page as SANE delivers it, and as the program takes it: a packed bitmap
// (BITMAPINFOHEADER, colour table, bottom-up rows padded to 32 bits) in a
// global memory block.
#pragma once

#include "twain/TwainTypes.h"
#include "win32/GlobalMemory.h"

#include <optional>
#include <sane/sane.h>
#include <vector>

namespace twain::sane_source {

struct Frame {
    SANE_Parameters parameters;
    std::vector<unsigned char> data;
};

// One page: one frame, or a red, a green and a blue frame from a three-pass
// scanner; at the resolution it was scanned at.
struct RawPage {
    std::vector<Frame> frames;
    double dpiX = 0, dpiY = 0;
};

// The frame format as a number: backends send formats of later SANE
// versions (JPEG, infrared, ...) that the enumeration does not hold.
int FormatOf(const SANE_Parameters& parameters);

// What the bitmap of a page will be.
struct PageShape {
    int width = 0, height = 0;
    int bits = 0;  // 1, 8 or 24
};

// The bitmap a page makes; nothing for a format without one (a depth other
// than 1, 8 or 16, colour line-art, compressed or text frames) or an empty page.
std::optional<PageShape> ShapeOf(const RawPage& page);
// The same for the parameters the device announces before it scans.
std::optional<PageShape> ShapeOf(const SANE_Parameters& parameters);

TW_IMAGEINFO ImageInfo(const PageShape& shape, double dpiX, double dpiY);

// The page as a new block; null when it has no bitmap or memory runs out.
// Rows the device announced but did not send are left out; so is a last
// row that came incomplete.
HGLOBAL PackPage(const RawPage& page);

// A grey page as a black-and-white block: pixels darker than `threshold`
// black, or with kAutomaticThreshold (Threshold.h) at the page's own Otsu
// threshold; *used receives the threshold applied. Null for a page that is
// not grey.
HGLOBAL PackThresholded(const RawPage& page, int threshold, int* used = nullptr);
// The shape of that block.
std::optional<PageShape> ThresholdedShapeOf(const RawPage& page);

// Pixels per metre for dots per inch, as the header holds them.
int32_t PelsPerMeter(double dpi);

// The largest page held in memory.
constexpr size_t kMaxPageBytes = size_t(1) << 30;

}  // namespace twain::sane_source
