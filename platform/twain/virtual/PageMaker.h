// Test pages that look like scanned paper: lines of text in a frame with the
// page number, as a packed bitmap (BITMAPINFOHEADER, colour table, bottom-up
// rows) in a global memory block.
#pragma once

#include "win32/GlobalMemory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twain::virtual_scanner {

struct PageRequest {
    int pageNumber = 1;
    int width = 0, height = 0;  // pixels
    double dpiX = 200, dpiY = 200;  // the scale the page is drawn at
    int bits = 1;               // 1, 8 or 24
    bool blackFirst = true;     // 1-bit colour table order
    int32_t pelsPerMeterX = 0, pelsPerMeterY = 0;  // as written into the header
};

// The pixel dimensions of `mm` millimetres at `dpi`, at least one pixel.
int PixelsFor(double mm, double dpi);
// Dots per inch as pixels per metre, rounded.
int32_t PelsPerMeter(double dpi);

// The title and paragraphs the pages print (UTF-8), for readers of the pages
// such as text recognition to be checked against.
std::vector<std::string> PrintedTexts();

// Renders the page into a new block; null when it is too large or memory runs out.
HGLOBAL MakePage(const PageRequest& request);

}  // namespace twain::virtual_scanner
