// Shows one file chooser through the library, as a caller would, and prints
// the result: "result=<code> type=<fileType> name=<fileName>".
//   volmer_chooser_probe open|save|savenc <folder> <title>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "volmer.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s open|save|savenc <folder> <title>\n", argv[0]);
        return 2;
    }
    std::setlocale(LC_ALL, "");  // as a program in the user's language does
    const std::string mode = argv[1];
    NameDialogSpec dialogSpec{};
    std::snprintf(dialogSpec.title, sizeof dialogSpec.title, "%s", argv[3]);
    std::snprintf(dialogSpec.initialDir, sizeof dialogSpec.initialDir, "%s", argv[2]);
    dialogSpec.filterCount = 2;
    std::strcpy(dialogSpec.filterText[0], "Windows-Bitmap (*.bmp)");
    std::strcpy(dialogSpec.filterPattern[0], "*.bmp");
    dialogSpec.filterType[0] = VOLMER_TYPE_BMP;
    std::strcpy(dialogSpec.filterText[1], "Alle Dateien (*.*)");
    std::strcpy(dialogSpec.filterPattern[1], "*.*");
    dialogSpec.filterType[1] = VOLMER_TYPE_UNKNOWN;
    ImageFileInfo info{};
    std::snprintf(info.fileName, sizeof info.fileName, "%s/alt.bmp", argv[2]);
    info.fileType = 99;
    uint8_t result;
    if (mode == "open") result = VolmerSelectOpenName(nullptr, &dialogSpec, &info);
    else if (mode == "save") result = VolmerSelectSaveName(nullptr, &dialogSpec, &info);
    else result = VolmerSelectSaveNameNonChk(nullptr, &dialogSpec, &info);
    std::printf("result=%d type=%d name=%s\n", result, info.fileType, info.fileName);
    return 0;
}
