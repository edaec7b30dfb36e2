// A binary file on an operating-system handle, as the framework's file class:
// open for reading or writing, read, write, seek, length, close. Failures are
// returned, never thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mfc {

class CFile {
public:
    // Open flags, with the framework's values. Sharing flags are accepted for
    // the callers' sake; Linux has no mandatory sharing modes to map them to.
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,      // create, truncating an existing file
        modeNoTruncate = 0x2000,  // with modeCreate: keep an existing file's content
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    virtual ~CFile();  // closes the file if it is still open

    // Opens `path` with the given flags; false (with nothing open) on failure.
    bool Open(const std::string& path, unsigned flags);
    bool IsOpen() const { return fd_ >= 0; }

    // Reads up to `count` bytes; returns the number read (fewer at the end of
    // the file or on an error).
    size_t Read(void* buffer, size_t count);
    // Writes all `count` bytes; false when not all could be written.
    bool Write(const void* buffer, size_t count);
    // Moves the position; returns the new position from the start, or -1.
    int64_t Seek(int64_t offset, SeekPosition from);
    void SeekToBegin() { Seek(0, begin); }
    int64_t SeekToEnd() { return Seek(0, end); }
    // Current position, or -1 when nothing is open.
    int64_t GetPosition() const;
    // Length in bytes, or -1 when nothing is open.
    int64_t GetLength() const;
    // Closes the file; false when the system reports an error on closing.
    bool Close();
    // The path the file was opened with (empty when nothing is open).
    const std::string& GetFilePath() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace mfc
