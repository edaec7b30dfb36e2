// The library's table of open files, shared by the handle exports and the BMP layer.
#pragma once

#include <climits>
#include <cstdint>

namespace volmer {

enum : uint8_t { kStateFree = 0, kStateWriting = 1, kStateReading = 2 };

struct OpenFileRecord {
    uint8_t state = kStateFree;
    char fileName[260] = {};
    uint8_t fileType = 0;
    uint8_t compression = 0;
    int fileHandle = -1;
    uint8_t bitsPerPixel = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xDpi = 0;
    uint32_t yDpi = 0;
    uint32_t extra = 0;
    // Length of the file's info header: 40 for files we write, the file's own
    // biSize for files we read, so that the colour table and rows are found
    // behind the longer headers other programs write.
    uint32_t infoSize = 40;
    // Replacing a file that exists: the new contents go to `newName`, a file of
    // their own in the same folder, and take the place of `target` (the old
    // file, symbolic links resolved) only when the handle is closed. The old
    // file stays open and locked in `lockHandle` until then. `newName` is
    // empty while a new file is written in place.
    char newName[PATH_MAX + 16] = {};
    char target[PATH_MAX] = {};
    int lockHandle = -1;
};

constexpr int kTableSize = 10;
constexpr int kMaxOpen = 9;  // one entry always stays free

}  // namespace volmer
