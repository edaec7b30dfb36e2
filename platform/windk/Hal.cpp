/*
 * Routes a driver's port, stall, time and delay calls to the installed PortIo and Clock, held in
 * two atomic pointers that InstallHal swaps. Without an installed clock, a SystemClock built on
 * first use serves. Without a port, writes are dropped and reads give 0xFF.
 */
#include "windk/Hal.h"

#include <atomic>

#include "windk/RealHal.h"

namespace windk {
namespace {

SystemClock& DefaultClock() {
    static SystemClock clock;
    return clock;
}

std::atomic<PortIo*> g_port{nullptr};
std::atomic<Clock*> g_clock{nullptr};

Clock& TheClock() {
    Clock* c = g_clock.load(std::memory_order_relaxed);
    return c ? *c : DefaultClock();
}

}  // namespace

Hal InstallHal(Hal hal) {
    Hal previous{g_port.exchange(hal.port), g_clock.exchange(hal.clock)};
    return previous;
}

Hal CurrentHal() { return {g_port.load(), g_clock.load()}; }

}  // namespace windk

void WRITE_PORT_UCHAR(IOPORT port, UCHAR value) {
    if (windk::PortIo* p = windk::g_port.load(std::memory_order_relaxed)) p->Write(port, value);
}

UCHAR READ_PORT_UCHAR(IOPORT port) {
    windk::PortIo* p = windk::g_port.load(std::memory_order_relaxed);
    return p ? p->Read(port) : 0xFF;
}

void KeStallExecutionProcessor(ULONG microseconds) { windk::TheClock().Stall(microseconds); }

void KeQuerySystemTime(PLARGE_INTEGER currentTime) { currentTime->QuadPart = windk::TheClock().SystemTime(); }

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    windk::Clock& clock = windk::TheClock();
    // Negative intervals are relative, others absolute, in 100 ns units: -50000 sleeps 5 ms, and a
    // time already past returns at once.
    LONGLONG duration = interval->QuadPart < 0 ? -interval->QuadPart : interval->QuadPart - clock.SystemTime();
    if (duration > 0) clock.Sleep(duration);
    return STATUS_SUCCESS;
}
