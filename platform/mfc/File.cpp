/*
 * Wraps a POSIX file descriptor for reading, writing and seeking. A negative fd_ marks the closed
 * state, which the operations test before using the descriptor. Read and Write loop until the
 * whole count is transferred, because one system call may move less, and they repeat a call
 * interrupted by a signal.
 */
#include "mfc/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mfc {

CFile::~CFile() { Close(); }

bool CFile::Open(const std::string& path, unsigned flags) {
    // An earlier file is closed even if the new open then fails, which leaves the object closed.
    Close();
    int oflags = O_CLOEXEC;
    switch (flags & 0x3) {
        case modeWrite: oflags |= O_WRONLY; break;
        case modeReadWrite: oflags |= O_RDWR; break;
        default: oflags |= O_RDONLY;
    }
    // An existing file is emptied unless modeNoTruncate is set too; without modeCreate that flag
    // has no effect.
    if (flags & modeCreate) oflags |= O_CREAT | ((flags & modeNoTruncate) ? 0 : O_TRUNC);
    int fd;
    do fd = ::open(path.c_str(), oflags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // Opening a folder for reading succeeds on Linux, but it is no file.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

size_t CFile::Read(void* buffer, size_t count) {
    if (fd_ < 0) return 0;
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // End of file and an error both stop here, and the bytes read so far are still returned:
        // 60 of 100 gives 60.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool CFile::Write(const void* buffer, size_t count) {
    if (fd_ < 0) return false;
    auto* p = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // Part of the data may already be written when this returns false.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int64_t CFile::Seek(int64_t offset, SeekPosition from) {
    if (fd_ < 0) return -1;
    const int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    return ::lseek(fd_, offset, whence);
}

// Seeking by 0 from the current position reports it without moving.
int64_t CFile::GetPosition() const { return fd_ < 0 ? -1 : ::lseek(fd_, 0, SEEK_CUR); }

int64_t CFile::GetLength() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool CFile::Close() {
    if (fd_ < 0) return true;
    // The descriptor is gone after close() even when it reports an error, so
    // it is never retried.
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    path_.clear();
    return ok;
}

}  // namespace mfc
