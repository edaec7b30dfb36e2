#include "BmpFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "PixelCopy.h"

namespace volmer {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint64_t kRunBytes = 256 * 1024;

struct Layout {
    uint64_t rowBytes;      // R
    uint64_t stride;        // S
    uint32_t paletteBytes;  // default P
};

bool LayoutFor(uint8_t bits, uint32_t width, Layout& out) {
    const uint64_t w = width;
    switch (bits) {
    case 1: out = {(w + 7) / 8, 0, 8}; break;
    case 4: out = {(w + 1) / 2, 0, 64}; break;
    case 8: out = {w, 0, 1024}; break;
    case 24: out = {3 * w, 0, 0}; break;
    default: return false;
    }
    out.stride = (out.rowBytes + 3) & ~uint64_t{3};
    return true;
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Regular files move whole blocks at once in practice; the loops only cover
// interrupted calls and the kernel's per-call limit for very long rows.
bool WriteAll(int fd, const uint8_t* p, uint64_t n, uint64_t offset) {
    while (n > 0) {
        const ssize_t done = pwrite(fd, p, n, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        n -= uint64_t(done);
        offset += uint64_t(done);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* p, uint64_t n, uint64_t offset) {
    while (n > 0) {
        const ssize_t done = pread(fd, p, n, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;  // an error or the end of the file before n bytes
        p += done;
        n -= uint64_t(done);
        offset += uint64_t(done);
    }
    return true;
}

bool Terminated(const char (&name)[260]) { return std::memchr(name, 0, sizeof name) != nullptr; }

// Opens a regular file and takes the exclusive lock that stands for "no
// sharing": any other open of the file through this library, in this process or
// another, fails while it is held. Non-blocking so that a FIFO cannot hang us.
int OpenExclusive(const char* name, int flags) {
    const int fd = open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        errno = EBUSY;
        return -1;
    }
    return fd;
}

// A new, empty file in the folder of `target`, with the permissions of the file
// it is to replace, so that the rename at the close cannot cross file systems.
int NewSibling(const char* target, mode_t mode, char (&name)[PATH_MAX + 16]) {
    const char* slash = std::strrchr(target, '/');
    const int folder = slash ? int(slash - target) : 0;
    std::snprintf(name, sizeof name, "%.*s/.volmer-XXXXXX", folder, target);
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        name[0] = '\0';
        return -1;
    }
    if (fchmod(fd, mode & 07777) != 0) {
        close(fd);
        unlink(name);
        name[0] = '\0';
        return -1;
    }
    return fd;
}

// The file a write handle writes into. A name nobody uses yet is created and
// written in place. An existing file is only opened and locked (proving that we
// may write it and keeping others out); the new contents go to a sibling file.
int OpenForWriting(OpenFileRecord& e, const char* name) {
    e.newName[0] = '\0';
    e.lockHandle = -1;
    const int created = OpenExclusive(name, O_WRONLY | O_CREAT | O_EXCL);
    if (created >= 0 || errno != EEXIST) return created;
    const int old = OpenExclusive(name, O_WRONLY);
    struct stat st;
    if (old < 0) return -1;
    if (fstat(old, &st) != 0 || !realpath(name, e.target)) {
        close(old);
        return -1;
    }
    const int fd = NewSibling(e.target, st.st_mode, e.newName);
    if (fd < 0) {
        close(old);
        return -1;
    }
    e.lockHandle = old;
    return fd;
}

// Sizes the file once; reserving the blocks makes a full disk fail here, at
// creation, rather than in the middle of a later band.
bool SizeFile(int fd, uint64_t size) {
    if (fallocate(fd, 0, 0, off_t(size)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    return ftruncate(fd, off_t(size)) == 0;
}

// biClrUsed of a file read, read again for every transfer: 0 means the full
// table for the bit count.
bool ColoursUsed(const OpenFileRecord& e, uint32_t& used) {
    uint8_t info[kInfoHeaderSize];
    if (!ReadAll(e.fileHandle, info, sizeof info, kFileHeaderSize)) return false;
    used = Get32(info + 32);
    return true;
}

// Offset of the first pixel byte: behind both headers and the colour table.
// For files read, the colour table's length comes from the file's biClrUsed;
// files written always use the default length.
bool PixelBase(const OpenFileRecord& e, const Layout& lay, bool reading, uint64_t& base) {
    uint64_t palette = lay.paletteBytes;
    if (reading) {
        uint32_t used;
        if (!ColoursUsed(e, used)) return false;
        if (used != 0) palette = uint64_t(used) * 4;
    }
    base = kFileHeaderSize + uint64_t(e.infoSize) + palette;
    return true;
}

bool TransferRows(const OpenFileRecord& e, const RowTransfer& t, bool writing) {
    Layout lay;
    if (!LayoutFor(e.bitsPerPixel, e.width, lay)) return false;
    // A band reaching past the image would land in the colour table or outside
    // the file; the loop counter could also wrap at the top of the range.
    if (t.firstRow <= t.lastRow && t.lastRow >= e.height) return false;
    uint64_t base;
    if (!PixelBase(e, lay, !writing, base)) return false;
    // Rows of no bytes need no I/O, however many a header claims.
    if (lay.stride == 0) return true;
    if (!writing) {
        // A file too short for even one row cannot be read; refuse before the
        // header's width makes us allocate a huge row buffer.
        struct stat st;
        if (fstat(e.fileHandle, &st) != 0 || uint64_t(st.st_size) < lay.stride) return false;
    }
    const size_t length = size_t(lay.rowBytes < t.stride ? lay.rowBytes : t.stride);
    const bool swap = e.bitsPerPixel == 24 && t.colorOrder != VOLMER_ORDER_BGR;
    const bool rgb24 = e.bitsPerPixel == 24;
    // The band's rows are neighbours in the file, so runs of them move with one
    // seek and one read or write through a buffer of a few rows (never less
    // than one): far fewer calls than a row at a time, in bounded memory.
    const uint64_t runRows = lay.stride < kRunBytes ? kRunBytes / lay.stride : 1;
    if (t.firstRow > t.lastRow) return true;
    const uint64_t bandRows = uint64_t(t.lastRow) - t.firstRow + 1;
    const uint64_t bufferRows = bandRows < runRows ? bandRows : runRows;
    // Zeroed once: the bytes of a file row beyond the caller's are never
    // touched afterwards, so written rows keep their zero padding.
    auto* run = static_cast<uint8_t*>(std::calloc(size_t(bufferRows * lay.stride), 1));
    if (!run) return false;

    auto* const buffer = static_cast<uint8_t*>(t.buffer);
    auto callerRow = [&](uint64_t r) {
        const int64_t slot = t.rowOrder == VOLMER_ORDER_REVERSED ? int64_t(t.bufferRows) - 1 - int64_t(r - t.firstRow)
                                                                 : int64_t(r - t.firstRow);
        return buffer + slot * int64_t(t.stride);
    };
    bool ok = true;
    // From the band's last image row (first in the file) upwards.
    for (uint64_t below = uint64_t(t.lastRow) + 1; ok && below > t.firstRow;) {
        const uint64_t count = below - t.firstRow < bufferRows ? below - t.firstRow : bufferRows;
        const uint64_t offset = base + (uint64_t(e.height) - below) * lay.stride;
        const size_t bytes = size_t(count * lay.stride);
        if (writing) {
            for (uint64_t j = 0; j < count; ++j)
                CopyToFileRow(run + j * lay.stride, callerRow(below - 1 - j), length, swap, rgb24);
            ok = WriteAll(e.fileHandle, run, bytes, offset);
        } else {
            ok = ReadAll(e.fileHandle, run, bytes, offset);
            for (uint64_t j = 0; ok && j < count; ++j)
                CopyFromFileRow(callerRow(below - 1 - j), run + j * lay.stride, length, swap, rgb24);
        }
        below -= count;
    }
    std::free(run);
    return ok;
}

uint32_t PaletteEntries(uint8_t bits) {
    switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

}  // namespace

int32_t DpiToPelsPerMeter(uint32_t dpi) {
    const double v = double(dpi) / 2.54 * 100.0;
    // Beyond about 54.5 million dpi the header field cannot hold the value.
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

uint32_t PelsPerMeterToDpi(int32_t pelsPerMeter) {
    const double v = pelsPerMeter > 0 ? double(pelsPerMeter) / 100.0 * 2.54 : 72.0;
    const uint32_t d = uint32_t(v);
    // Halves round up, decided by the first decimal digit alone.
    return uint64_t(v * 10.0) - uint64_t(d) * 10 >= 5 ? d + 1 : d;
}

uint8_t CreateBmp(OpenFileRecord& e, const ImageFileInfo& info) {
    Layout lay;
    if (!LayoutFor(info.bitsPerPixel, info.width, lay)) return VOLMER_BAD_REQUEST;
    if (!Terminated(info.fileName)) return VOLMER_IO_ERROR;
    // Sizes the headers cannot state (signed 32-bit dimensions, 32-bit file size).
    constexpr uint32_t kMaxDimension = uint32_t(std::numeric_limits<int32_t>::max());
    if (info.width > kMaxDimension || info.height > kMaxDimension) return VOLMER_IO_ERROR;
    const uint64_t imageBytes = lay.stride * info.height;
    const uint64_t fileSize = kFileHeaderSize + kInfoHeaderSize + lay.paletteBytes + imageBytes;
    if (fileSize > std::numeric_limits<uint32_t>::max()) return VOLMER_IO_ERROR;

    uint8_t headers[kFileHeaderSize + kInfoHeaderSize] = {};
    Put16(headers + 0, 0x4D42);
    Put32(headers + 2, uint32_t(fileSize));
    Put32(headers + 10, kFileHeaderSize + kInfoHeaderSize + lay.paletteBytes);
    uint8_t* bi = headers + kFileHeaderSize;
    Put32(bi + 0, kInfoHeaderSize);
    Put32(bi + 4, info.width);
    Put32(bi + 8, info.height);
    Put16(bi + 12, 1);
    Put16(bi + 14, info.bitsPerPixel);
    Put32(bi + 20, uint32_t(imageBytes));
    Put32(bi + 24, uint32_t(DpiToPelsPerMeter(info.xDpi)));
    Put32(bi + 28, uint32_t(DpiToPelsPerMeter(info.yDpi)));

    const int fd = OpenForWriting(e, info.fileName);
    if (fd < 0) return VOLMER_IO_ERROR;
    e.fileHandle = fd;
    std::memcpy(e.fileName, info.fileName, sizeof e.fileName);
    if (!SizeFile(fd, fileSize) || !WriteAll(fd, headers, sizeof headers, 0)) {
        EndWrite(e, false);
        return VOLMER_IO_ERROR;
    }

    e.state = kStateWriting;
    e.fileType = info.fileType;
    e.compression = info.compression;
    e.bitsPerPixel = info.bitsPerPixel;
    e.width = info.width;
    e.height = info.height;
    e.xDpi = info.xDpi;
    e.yDpi = info.yDpi;
    e.extra = info.extra;
    e.infoSize = kInfoHeaderSize;
    return 0;
}

uint8_t OpenBmp(OpenFileRecord& e, ImageFileInfo& info) {
    if (!Terminated(info.fileName)) return VOLMER_CANNOT_OPEN;
    const int fd = OpenExclusive(info.fileName, O_RDONLY);
    if (fd < 0) return VOLMER_CANNOT_OPEN;
    auto fail = [fd](uint8_t code) {
        close(fd);
        return code;
    };
    uint8_t fh[kFileHeaderSize], bi[kInfoHeaderSize];
    if (!ReadAll(fd, fh, sizeof fh, 0)) return fail(VOLMER_IO_ERROR);
    if (Get16(fh) != 0x4D42) return fail(VOLMER_UNSUPPORTED);
    if (!ReadAll(fd, bi, sizeof bi, kFileHeaderSize)) return fail(VOLMER_IO_ERROR);
    if (Get32(bi + 16) != 0) return fail(VOLMER_UNSUPPORTED);

    const uint32_t infoSize = Get32(bi + 0);
    const auto width = int32_t(Get32(bi + 4));
    const auto height = int32_t(Get32(bi + 8));
    const auto bits = uint8_t(Get16(bi + 14));
    // Shorter (OS/2) headers have other fields at these offsets; top-down files
    // (negative height) do not fit the bottom-up row offsets; negative widths
    // are no image at all.
    if (infoSize < kInfoHeaderSize || height < 0 || width < 0) return fail(VOLMER_UNSUPPORTED);
    Layout lay;
    if (LayoutFor(bits, uint32_t(width), lay)) {
        // Every row offset, with the largest colour table biClrUsed can state,
        // must be a file position.
        const unsigned __int128 end = (unsigned __int128)(lay.stride) * uint32_t(height) + kFileHeaderSize +
                                      infoSize + uint64_t{4} * std::numeric_limits<uint32_t>::max();
        if (end > (unsigned __int128)std::numeric_limits<off_t>::max()) return fail(VOLMER_UNSUPPORTED);
    }

    e.state = kStateReading;
    std::memcpy(e.fileName, info.fileName, sizeof e.fileName);
    e.fileType = info.fileType;
    e.compression = VOLMER_COMPRESSION_NONE;
    e.fileHandle = fd;
    e.bitsPerPixel = bits;
    e.width = uint32_t(width);
    e.height = uint32_t(height);
    e.xDpi = PelsPerMeterToDpi(int32_t(Get32(bi + 24)));
    e.yDpi = PelsPerMeterToDpi(int32_t(Get32(bi + 28)));
    e.extra = 1;
    e.infoSize = infoSize;

    info.compression = e.compression;
    info.bitsPerPixel = e.bitsPerPixel;
    info.width = e.width;
    info.height = e.height;
    info.xDpi = e.xDpi;
    info.yDpi = e.yDpi;
    info.extra = e.extra;
    return 0;
}

bool WriteRows(const OpenFileRecord& e, const RowTransfer& rows) { return TransferRows(e, rows, true); }
bool ReadRows(const OpenFileRecord& e, const RowTransfer& rows) { return TransferRows(e, rows, false); }

bool WriteColorMap(const OpenFileRecord& e, const ColorMapBlock& map) {
    const uint32_t n = PaletteEntries(e.bitsPerPixel);
    if (n == 0) return false;
    uint8_t table[256 * 4] = {};
    for (uint32_t i = 0; i < n && i < map.entryCount; ++i) {
        const uint8_t* c = map.entries[i];
        const bool bgr = map.colorOrder == VOLMER_ORDER_BGR;
        table[4 * i + 0] = bgr ? c[0] : c[2];
        table[4 * i + 1] = c[1];
        table[4 * i + 2] = bgr ? c[2] : c[0];
    }
    return WriteAll(e.fileHandle, table, 4 * n, kFileHeaderSize + e.infoSize);
}

bool ReadColorMap(const OpenFileRecord& e, ColorMapBlock& map) {
    const uint32_t n = PaletteEntries(e.bitsPerPixel);
    uint32_t used;
    if (n == 0 || !ColoursUsed(e, used)) return false;
    // The entries the file stores: biClrUsed of them (no more than the bit
    // count can index), or the full table when it says 0. Reading the full
    // table whatever biClrUsed says would take pixel bytes for colours, and
    // fail on a small file with a short table.
    const uint32_t stored = used != 0 && used < n ? used : n;
    uint8_t table[256 * 4] = {};
    if (!ReadAll(e.fileHandle, table, 4 * stored, kFileHeaderSize + uint64_t(e.infoSize))) return false;
    map.entryCount = uint16_t(stored);
    // The caller's entries past the stored ones come back as zeros.
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t* f = table + 4 * i;
        uint8_t* c = map.entries[i];
        const bool bgr = map.colorOrder == VOLMER_ORDER_BGR;
        c[0] = bgr ? f[0] : f[2];
        c[1] = f[1];
        c[2] = bgr ? f[2] : f[0];
        c[3] = f[3];
    }
    return true;
}

bool EndWrite(OpenFileRecord& e, bool keep) {
    const bool replacing = e.newName[0] != '\0';
    const bool asked = keep;
    // On disk before it takes the old file's name, so that a crash leaves one
    // whole file or the other. A failed rename keeps the old file.
    if (keep && replacing && (fsync(e.fileHandle) != 0 || rename(e.newName, e.target) != 0)) keep = false;
    close(e.fileHandle);
    e.fileHandle = -1;
    if (!keep) unlink(replacing ? e.newName : e.fileName);
    if (replacing) close(e.lockHandle);
    e.lockHandle = -1;
    e.newName[0] = '\0';
    return keep == asked;
}

}  // namespace volmer
