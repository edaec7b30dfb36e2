// ReadDib on a global memory block of arbitrary bytes.
#include <cstdint>
#include <cstring>

#include "image_fuzz.h"
#include "kivrel/image/DibImage.h"
#include "win32/GlobalMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imagefuzz::InstallQuietPrompter();
    const size_t live = GlobalLiveBlocks();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return 0;
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    kivrel::CDibImage image;
    image.ReadDib(block);
    // The reader owns the block and frees it on every path.
    if (GlobalLiveBlocks() != live) __builtin_trap();
    return 0;
}
