/*
 * Backs the HAL with the real machine: a clock on CLOCK_MONOTONIC and nanosleep, and port access
 * by one-byte transfers on a device file, with the port number as file offset. Open yields an
 * object only when the file could be opened, and the destructor closes it. Read and Write return
 * no status; failures are noted in m_lastError.
 */
#include "windk/RealHal.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace windk {
namespace {

LONGLONG MonotonicNow100ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts 100 ns units from the monotonic clock's own start, not a calendar date: 2 s and 500
    // ns give 20000005.
    return static_cast<LONGLONG>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

}  // namespace

LONGLONG SystemClock::SystemTime() { return MonotonicNow100ns(); }

void SystemClock::Stall(ULONG microseconds) {
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const long long goal = static_cast<long long>(microseconds) * 1000;
    // Spins, since a sleep could overshoot a delay of microseconds by far.
    do {
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec) < goal);
}

void SystemClock::Sleep(LONGLONG interval100ns) {
    timespec ts{static_cast<time_t>(interval100ns / 10'000'000), static_cast<long>(interval100ns % 10'000'000) * 100};
    // An interrupted nanosleep stores the remaining time in ts, so the loop resumes rather than
    // restarts.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::unique_ptr<DevPortIo> DevPortIo::Open(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        int err = errno;
        if (error) {
            *error = path + ": " + std::strerror(err);
            if (err == EACCES || err == EPERM)
                *error += " (port register access needs root, or the CAP_SYS_RAWIO capability)";
            else if (err == ENOENT)
                *error += " (this kernel offers no port register access; use --simulate to try without hardware)";
        }
        return nullptr;
    }
    return std::unique_ptr<DevPortIo>(new DevPortIo(fd, path));
}

DevPortIo::~DevPortIo() { ::close(m_fd); }

void DevPortIo::Fail(const char* what, IOPORT port, int err) {
    // Keeps the first failure; later ones do not replace it.
    if (!m_lastError.empty()) return;
    char where[32];
    std::snprintf(where, sizeof where, " at port 0x%lx: ", static_cast<unsigned long>(port));
    m_lastError = m_path + ": " + what + where + (err ? std::strerror(err) : "short transfer");
}

void DevPortIo::Write(IOPORT port, UCHAR value) {
    ssize_t n = ::pwrite(m_fd, &value, 1, static_cast<off_t>(port));
    if (n != 1) Fail("write", port, n < 0 ? errno : 0);
}

UCHAR DevPortIo::Read(IOPORT port) {
    UCHAR value = 0xFF;
    ssize_t n = ::pread(m_fd, &value, 1, static_cast<off_t>(port));
    if (n != 1) {
        Fail("read", port, n < 0 ? errno : 0);
        return 0xFF;
    }
    return value;
}

}  // namespace windk
