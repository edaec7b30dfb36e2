// The backends for a real machine: the system clock with busy-wait stalls, and
// port registers through /dev/port.
#pragma once

#include <memory>
#include <string>

#include "windk/Hal.h"

namespace windk {

// Monotonic time, so that a clock change cannot stretch or cut a time-out; the
// engine only ever takes differences.
class SystemClock final : public Clock {
public:
    LONGLONG SystemTime() override;
    void Stall(ULONG microseconds) override;
    void Sleep(LONGLONG interval100ns) override;
};

// Byte reads and writes at the port's offset in /dev/port. Opening it needs root
// (CAP_SYS_RAWIO); Open answers null and a message saying so otherwise.
class DevPortIo final : public PortIo {
public:
    static constexpr const char* kDefaultPath = "/dev/port";

    static std::unique_ptr<DevPortIo> Open(const std::string& path, std::string* error);
    ~DevPortIo() override;

    void Write(IOPORT port, UCHAR value) override;
    // A failed read answers 0xFF, as a floating bus would.
    UCHAR Read(IOPORT port) override;

    // The first access that failed since opening, empty if none did.
    const std::string& LastError() const { return m_lastError; }

private:
    DevPortIo(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    void Fail(const char* what, IOPORT port, int err);

    int m_fd;
    std::string m_path;
    std::string m_lastError;
};

}  // namespace windk
