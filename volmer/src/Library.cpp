// The exported handle functions and the process-wide table of open files.
#include <unistd.h>

#include <cstring>

#include "BmpFile.h"
#include "OpenFileTable.h"
#include "volmer.h"

namespace volmer {
namespace {

OpenFileRecord g_table[kTableSize];
uint8_t g_openCount = 0;

// Only the low byte of a handle counts, as a signed index.
OpenFileRecord* EntryInUse(int32_t handle) {
    const auto index = int8_t(uint8_t(uint32_t(handle) & 0xFF));
    if (index < 0 || index >= kTableSize) return nullptr;
    OpenFileRecord& e = g_table[index];
    return e.state == kStateFree ? nullptr : &e;
}

// Frees the entry. `keep` false discards the file: a file being written is
// removed (a file it was to replace stays as it was), a file read is deleted.
bool Release(OpenFileRecord& e, bool keep) {
    bool done = true;
    if (e.state == kStateWriting) {
        done = EndWrite(e, keep);
    } else {
        close(e.fileHandle);
        e.fileHandle = -1;
        if (!keep) unlink(e.fileName);
    }
    e.state = kStateFree;
    --g_openCount;
    return done;
}

OpenFileRecord* Writable(int32_t handle) {
    OpenFileRecord* e = EntryInUse(handle);
    return e && e->state == kStateWriting && e->fileType == VOLMER_TYPE_BMP ? e : nullptr;
}

OpenFileRecord* Readable(int32_t handle) {
    OpenFileRecord* e = EntryInUse(handle);
    return e && e->state == kStateReading && e->fileType == VOLMER_TYPE_BMP ? e : nullptr;
}

// Unloading closes what is still open; files being written are kept as far as
// they were written, under their own names.
__attribute__((destructor)) void CloseAllAtUnload() {
    for (OpenFileRecord& e : g_table)
        if (e.state != kStateFree) Release(e, true);
}

}  // namespace
}  // namespace volmer

using namespace volmer;

extern "C" {

uint8_t VolmerOpenFile(ImageFileInfo* info) {
    if (g_openCount >= kMaxOpen) return VOLMER_TABLE_FULL;
    OpenFileRecord* entry = nullptr;
    for (OpenFileRecord& e : g_table) {
        if (e.state == kStateFree) {
            entry = &e;
            break;
        }
    }
    if (info->fileType != VOLMER_TYPE_BMP) return VOLMER_UNSUPPORTED;
    uint8_t result;
    switch (info->access) {
    case VOLMER_ACCESS_READ: result = OpenBmp(*entry, *info); break;
    case VOLMER_ACCESS_WRITE:
        result = info->compression != VOLMER_COMPRESSION_NONE ? uint8_t(VOLMER_UNSUPPORTED) : CreateBmp(*entry, *info);
        break;
    default: return VOLMER_BAD_REQUEST;
    }
    if (result != 0) return result;
    ++g_openCount;
    return uint8_t(entry - g_table);
}

int VolmerWriteFile(int32_t handle, const RowTransfer* rows) {
    OpenFileRecord* e = Writable(handle);
    if (!e) return 0;
    if (WriteRows(*e, *rows)) return 1;
    Release(*e, false);
    return 0;
}

int VolmerReadFile(int32_t handle, const RowTransfer* rows) {
    const OpenFileRecord* e = Readable(handle);
    return e && ReadRows(*e, *rows) ? 1 : 0;
}

int VolmerWriteColorMap(int32_t handle, const ColorMapBlock* map) {
    OpenFileRecord* e = Writable(handle);
    if (!e) return 0;
    if (WriteColorMap(*e, *map)) return 1;
    Release(*e, false);
    return 0;
}

int VolmerReadColorMap(int32_t handle, ColorMapBlock* map) {
    const OpenFileRecord* e = Readable(handle);
    return e && ReadColorMap(*e, *map) ? 1 : 0;
}

int VolmerCloseFile(int32_t handle) {
    OpenFileRecord* e = EntryInUse(handle);
    if (!e) return 0;
    // A new file that cannot take the old one's place is no file closed as
    // written: say so rather than report it kept.
    return Release(*e, true) ? 1 : 0;
}

int VolmerDeleteFile(int32_t handle) {
    OpenFileRecord* e = EntryInUse(handle);
    if (!e) return 0;
    Release(*e, false);
    return 1;
}

int VolmerGetInformation(int32_t handle, ImageFileInfo* info) {
    const OpenFileRecord* e = EntryInUse(handle);
    if (!e) return 0;
    info->access = e->state;
    std::memcpy(info->fileName, e->fileName, sizeof info->fileName);
    info->fileType = e->fileType;
    info->compression = e->compression;
    info->bitsPerPixel = e->bitsPerPixel;
    info->width = e->width;
    info->height = e->height;
    info->xDpi = e->xDpi;
    info->yDpi = e->yDpi;
    info->extra = e->extra;
    return 1;
}

}  // extern "C"
