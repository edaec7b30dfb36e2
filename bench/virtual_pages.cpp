// virtual_pages DIR N DPI: the virtual scanner's first N pages at DPI as
// 1-bit BMP files DIR/page1.bmp ... for the whole-process benchmarks.
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PageMaker.h"
#include "kivrel/image/DibImage.h"
#include "mfc/Prompter.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: virtual_pages DIR N DPI\n");
        return 2;
    }
    QGuiApplication app(argc, argv);  // the pages need fonts to carry text
    namespace vs = twain::virtual_scanner;
    const int count = std::atoi(argv[2]);
    const double dpi = std::atof(argv[3]);
    for (int n = 1; n <= count; ++n) {
        vs::PageRequest request;
        request.pageNumber = n;
        request.width = vs::PixelsFor(210, dpi);
        request.height = vs::PixelsFor(297, dpi);
        request.dpiX = request.dpiY = dpi;
        request.pelsPerMeterX = request.pelsPerMeterY = vs::PelsPerMeter(dpi);
        kivrel::CDibImage image;
        if (image.ReadDib(vs::MakePage(request)) != 1 ||
            image.WriteBmp(std::string(argv[1]) + "/page" + std::to_string(n) + ".bmp") != 1)
            return 1;
    }
    return 0;
}
