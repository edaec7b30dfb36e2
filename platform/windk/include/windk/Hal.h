// Port registers and time, the only hardware the driver touches. The kernel's
// four operations dispatch through a table installed for the process: the
// simulated port with its virtual clock in tests, /dev/port and the system clock
// for real hardware.
#pragma once

#include "windk/NtTypes.h"

namespace windk {

// Byte-wide I/O port access. Every read samples the lines anew.
class PortIo {
public:
    virtual ~PortIo() = default;
    virtual void Write(IOPORT port, UCHAR value) = 0;
    virtual UCHAR Read(IOPORT port) = 0;
};

// Time as the kernel keeps it: 100-nanosecond units.
class Clock {
public:
    virtual ~Clock() = default;
    virtual LONGLONG SystemTime() = 0;
    // Busy-waits at least `microseconds` without giving up the processor.
    virtual void Stall(ULONG microseconds) = 0;
    // Gives up the processor for `interval100ns` units (a positive duration).
    virtual void Sleep(LONGLONG interval100ns) = 0;
};

struct Hal {
    PortIo* port = nullptr;
    Clock* clock = nullptr;
};

// Installs `hal` for the process and returns the one it replaces. With no port
// installed every read answers 0xFF and writes go nowhere; with no clock the
// system clock is used.
Hal InstallHal(Hal hal);
Hal CurrentHal();

// What may end a request's waits before their time runs out: the service
// stopping, its client hanging up, a fuzz harness's budget. Asked by the
// thread that waits, between samples, so it must be cheap; once it has said
// yes it keeps saying yes.
class Cancellation {
public:
    virtual ~Cancellation() = default;
    virtual bool Requested() = 0;
};

// Whether the request the calling thread is executing has been asked to end.
// Every wait of the driver asks between its samples and gives up when told so;
// the request is then marked (IRP::Cancel) and completes with STATUS_CANCELLED.
// Outside a request, or for a request nobody can end, always false.
bool WaitCancelled();

// Installs a table for the life of a scope and puts the previous one back.
class HalScope {
public:
    HalScope(PortIo& port, Clock& clock) : m_previous(InstallHal({&port, &clock})) {}
    ~HalScope() { InstallHal(m_previous); }
    HalScope(const HalScope&) = delete;
    HalScope& operator=(const HalScope&) = delete;

private:
    Hal m_previous;
};

}  // namespace windk

enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };

void WRITE_PORT_UCHAR(IOPORT port, UCHAR value);
UCHAR READ_PORT_UCHAR(IOPORT port);
void KeStallExecutionProcessor(ULONG microseconds);
void KeQuerySystemTime(PLARGE_INTEGER currentTime);
// A negative interval is relative, in 100 ns units; a positive one an absolute time.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);
