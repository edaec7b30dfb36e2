// ReadBmp on a file of arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "image_fuzz.h"
#include "kivrel/image/DibImage.h"
#include "mfc/File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imagefuzz::InstallQuietPrompter();
    // One file in memory, rewritten for every input and opened by path as the document does.
    static const int fd = memfd_create("image_read_bmp", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

    mfc::CFile file;
    if (!file.Open(path, mfc::CFile::modeRead)) return 0;
    kivrel::CDibImage image;
    if (image.ReadBmp(file)) {
        // A loaded image keeps the padding invariants.
        const BITMAPINFOHEADER& h = image.GetInfo()->bmiHeader;
        if (h.biWidth % 32 || h.biHeight % 32 || h.biSizeImage != uint32_t(h.biWidth) / 8 * uint32_t(h.biHeight))
            __builtin_trap();
    }
    return 0;
}
