// Every page of a TIFF file of arbitrary bytes, as "Alle Seiten öffnen" reads
// them: the chain of directories without a page limit, each page read as the
// first page of a file of its own.
#include <cstdint>
#include <vector>

#include "image_fuzz.h"
#include "kivrel/image/DibImage.h"
#include "kivrel/image/MultiPage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imagefuzz::InstallQuietPrompter();
    kivrel::CTiffPages file;
    if (!file.Load(std::vector<uint8_t>(data, data + size))) return 0;
    // A page count beyond what the bytes can hold would be a runaway chain.
    if (static_cast<size_t>(file.Count()) > size / 6) __builtin_trap();
    for (int page = 0; page < file.Count(); ++page) {
        kivrel::CDibImage image;
        if (file.Read(page, image) && (image.Width() % 32 || image.Height() % 32)) __builtin_trap();
    }
    return 0;
}
