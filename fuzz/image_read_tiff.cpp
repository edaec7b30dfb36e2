// The TIFF reader on a file of arbitrary bytes: the page count, then every
// page as the document would read page 0.
#include <cstdint>
#include <cstdio>

#include "image_fuzz.h"
#include "kivrel/image/DibImage.h"
#include "kivrel/image/Tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imagefuzz::InstallQuietPrompter();
    static uint8_t empty;
    std::FILE* stream = fmemopen(size ? const_cast<uint8_t*>(data) : &empty, size ? size : 1, "rb");
    if (!stream) return 0;
    const int pages = kivrel::TiffGetPageCount(stream);
    for (int page = 0; page < pages; ++page) {
        kivrel::CDibImage image;
        if (image.ReadTiff(stream, page) && (image.Width() % 32 || image.Height() % 32)) __builtin_trap();
    }
    std::fclose(stream);
    return 0;
}
