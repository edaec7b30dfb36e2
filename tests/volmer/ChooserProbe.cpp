// Shows one file chooser through the library, as a caller would, and prints
// the result: "result=<code> type=<fileType> name=<fileName>".
//   volmer_chooser_probe open|save|savenc <folder> <title>
#include <cstdio>
#include <cstring>
#include <string>

#include "volmer.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s open|save|savenc <folder> <title>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    NameDialogSpec spec{};
    std::snprintf(spec.title, sizeof spec.title, "%s", argv[3]);
    std::snprintf(spec.initialDir, sizeof spec.initialDir, "%s", argv[2]);
    spec.filterCount = 2;
    std::strcpy(spec.filterText[0], "Windows-Bitmap (*.bmp)");
    std::strcpy(spec.filterPattern[0], "*.bmp");
    spec.filterType[0] = VOLMER_TYPE_BMP;
    std::strcpy(spec.filterText[1], "Alle Dateien (*.*)");
    std::strcpy(spec.filterPattern[1], "*.*");
    spec.filterType[1] = VOLMER_TYPE_UNKNOWN;
    ImageFileInfo info{};
    std::snprintf(info.fileName, sizeof info.fileName, "%s/alt.bmp", argv[2]);
    info.fileType = 99;
    uint8_t result;
    if (mode == "open") result = VolmerSelectOpenName(nullptr, &spec, &info);
    else if (mode == "save") result = VolmerSelectSaveName(nullptr, &spec, &info);
    else result = VolmerSelectSaveNameNonChk(nullptr, &spec, &info);
    std::printf("result=%d type=%d name=%s\n", result, info.fileType, info.fileName);
    return 0;
}
