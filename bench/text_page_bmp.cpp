// Writes the A4 text page (2480 x 3508, 300 dpi) of the test pages as a
// 1-bit BMP file, as input for the whole-process converter benchmark.
#include <cstdio>

#include "kivrel/image/DibImage.h"
#include "tests/support/TestPages.h"
#include "tests/support/OneBitInfo.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.bmp\n", argv[0]);
        return 2;
    }
    const testpages::Bitmap page = testpages::TextPage(testpages::kA4Width, testpages::kA4Height);
    const BITMAPINFO info = testpages::OneBitInfo(page.width, page.height);
    kivrel::CDibImage image;
    return image.SetFromRows(&info, page.bits.data(), page.stride) && image.WriteBmp(argv[1]) ? 0 : 1;
}
