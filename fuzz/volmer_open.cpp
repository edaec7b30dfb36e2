// Opens arbitrary bytes as a BMP file through the library and, when the open
// succeeds, reads its information, colour map and rows every way a caller can.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "volmer.h"

namespace {

// One scratch file per process, removed at exit (kept alive past static
// destruction, so that the exit handler can still name it).
const std::string& ScratchFile() {
    static const std::string* path = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* p = new std::string(std::string(tmp ? tmp : "/tmp") + "/volmer-fuzz-" + std::to_string(getpid()) + ".bmp");
        std::atexit([] { unlink(ScratchFile().c_str()); });
        return p;
    }();
    return *path;
}

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

uint64_t RowBytes(uint8_t bits, uint32_t width) {
    switch (bits) {
    case 1: return (uint64_t(width) + 7) / 8;
    case 4: return (uint64_t(width) + 1) / 2;
    case 8: return width;
    case 24: return 3 * uint64_t(width);
    default: return 0;
    }
}

RowTransfer Band(uint32_t first, uint32_t last, void* buffer, uint32_t stride, uint8_t rowOrder, uint32_t slots,
                 uint8_t colorOrder) {
    RowTransfer t{};
    t.firstRow = first;
    t.lastRow = last;
    t.rowOrder = rowOrder;
    t.colorOrder = colorOrder;
    t.buffer = buffer;
    t.stride = stride;
    t.bufferRows = slots;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScratchFile();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    if (!written) return 0;

    ImageFileInfo info{};
    info.access = VOLMER_ACCESS_READ;
    std::snprintf(info.fileName, sizeof info.fileName, "%s", path.c_str());
    info.fileType = VOLMER_TYPE_BMP;
    const uint8_t h = VolmerOpenFile(&info);
    if (h > 9) {
        Require(h >= 253);  // cannot be read, unsupported, cannot be opened
        return 0;
    }
    ImageFileInfo state{};
    Require(VolmerGetInformation(h, &state) == 1);
    Require(state.access == 2 && state.width == info.width && state.height == info.height && info.extra == 1);

    for (const uint8_t order : {1, 2}) {
        ColorMapBlock map{};
        map.colorOrder = order;
        if (VolmerReadColorMap(h, &map)) Require(map.entryCount == 2 || map.entryCount == 16 || map.entryCount == 256);
    }

    // A stride of 0 copies nothing, so any width can be tried with a tiny buffer.
    uint8_t none = 0;
    RowTransfer band = Band(0, info.height ? info.height - 1 : 0, &none, 0, 1, 0, 1);
    VolmerReadFile(h, &band);
    band = Band(info.height, info.height, &none, 0, 1, 0, 1);
    Require(VolmerReadFile(h, &band) == 0);  // past the last row

    const uint64_t rowBytes = RowBytes(info.bitsPerPixel, info.width);
    if (rowBytes > 0 && rowBytes <= 4096 && info.height > 0) {
        const uint32_t rows = info.height < 16 ? info.height : 16;
        // Strides one byte short (ends inside a 24-bit pixel) and a little long.
        for (const uint64_t stride : {rowBytes - 1, rowBytes + 5}) {
            if (stride == 0) continue;
            std::vector<uint8_t> buffer(size_t(stride) * rows);
            band = Band(0, rows - 1, buffer.data(), uint32_t(stride), 1, 0, 1);
            VolmerReadFile(h, &band);
            band = Band(info.height - rows, info.height - 1, buffer.data(), uint32_t(stride), 2, rows, 2);
            VolmerReadFile(h, &band);
        }
    }
    Require(VolmerCloseFile(h) == 1);
    Require(VolmerCloseFile(h) == 0);
    return 0;
}
