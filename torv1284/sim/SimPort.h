// A simulated PC parallel port with an IEEE 1284 peripheral on its cable, and a
// virtual clock. Time moves only with the host: by a set amount per register
// access, by every stall and by every sleep, so time-outs of seconds happen in
// simulated time and a test runs in milliseconds.
#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "windk/Hal.h"

namespace sim {

class CSimClock final : public windk::Clock {
public:
    // A start on a whole millisecond, so that millisecond arithmetic in tests is exact.
    static constexpr LONGLONG kStart = 133'000'000'000'000'000LL;

    LONGLONG SystemTime() override { return m_now; }
    void Stall(ULONG microseconds) override {
        m_now += static_cast<LONGLONG>(microseconds) * 10;
        m_stalledUs += microseconds;
    }
    void Sleep(LONGLONG interval100ns) override {
        m_now += interval100ns;
        ++m_sleeps;
    }

    void Advance(LONGLONG interval100ns) { m_now += interval100ns; }
    LONGLONG Now() const { return m_now; }
    LONGLONG NowMs() const { return m_now / 10000; }
    ULONGLONG StalledUs() const { return m_stalledUs; }
    unsigned Sleeps() const { return m_sleeps; }

private:
    LONGLONG m_now = kStart;
    ULONGLONG m_stalledUs = 0;
    unsigned m_sleeps = 0;
};

// The points where the peripheral answers the host. Each can be silenced to
// make the host's wait for it run out.
enum class Answer {
    NegotiationAck,    // event 2: nAck low, PError, Select and nFault high
    NegotiationReply,  // events 5 and 6: Xflag set, nAck high
    NibbleLowReady,    // events 8 and 9 of the first nibble: nibble on the lines, PtrClk low
    NibbleLowDone,     // event 11 of the first nibble: PtrClk high
    NibbleHighReady,   // events 8 and 9 of the second nibble
    NibbleHighDone,    // event 11 of the second nibble
    ByteReady,         // events 8 and 9 of a byte-mode byte: data driven, PtrClk low
    ByteDone,          // event 11 of a byte-mode byte: PtrClk high
    TerminationAck,    // events 23 and 24: nAck low
    TerminationDone,   // events 26 and 27: nAck high, compatibility mode
    StrobeBusy,        // compatibility mode: Busy raised for a strobed byte
    BusyRelease,       // compatibility mode: nAck pulse and Busy low after a byte
    Count
};

constexpr LONGLONG kForever = -1;

// The last events of one kind (bytes written to a register, bytes a peripheral
// took), oldest first: a ring of a set capacity, so that a simulated machine
// that serves for days keeps a bounded memory. Compares equal to the vector of
// the events it holds.
class EventLog {
public:
    using value_type = UCHAR;
    using const_iterator = std::deque<UCHAR>::const_iterator;
    using iterator = const_iterator;
    static constexpr size_t kDefaultCapacity = 64 * 1024;

    void Add(UCHAR event) {
        ++m_total;
        if (m_capacity == 0) return;
        if (m_events.size() == m_capacity) m_events.pop_front();
        m_events.push_back(event);
    }
    // Keeps the newest `capacity` events from now on.
    void SetCapacity(size_t capacity) {
        m_capacity = capacity;
        while (m_events.size() > capacity) m_events.pop_front();
        m_events.shrink_to_fit();
    }
    size_t Capacity() const { return m_capacity; }
    // Every event since the start, also those the ring no longer holds.
    ULONGLONG Total() const { return m_total; }

    size_t size() const { return m_events.size(); }
    bool empty() const { return m_events.empty(); }
    UCHAR back() const { return m_events.back(); }
    const_iterator begin() const { return m_events.begin(); }
    const_iterator end() const { return m_events.end(); }
    friend bool operator==(const EventLog& log, const std::vector<UCHAR>& v) {
        return log.size() == v.size() && std::equal(v.begin(), v.end(), log.begin());
    }

private:
    std::deque<UCHAR> m_events;
    size_t m_capacity = kDefaultCapacity;
    ULONGLONG m_total = 0;
};

class CSimPeripheral {
public:
    enum class Phase { Compat, NegAcked, NegLatched, Nibble, Byte, Ecp, Other, TermAcked };

    explicit CSimPeripheral(CSimClock& clock) : m_clock(clock) {}

    // --- What the peripheral has and can do ---
    void QueueReverse(const std::vector<UCHAR>& bytes) { m_toHost.insert(m_toHost.end(), bytes.begin(), bytes.end()); }
    size_t ReversePending() const { return m_toHost.size(); }
    void DropReverse() { m_toHost.clear(); }
    // Bytes it took in compatibility mode, and through the ECP FIFO (the newest
    // ones, see SetLogCapacity).
    const EventLog& Received() const { return m_received; }
    const EventLog& EcpReceived() const { return m_ecpReceived; }
    void SetLogCapacity(size_t events) {
        m_received.SetCapacity(events);
        m_ecpReceived.SetCapacity(events);
    }
    // Whatever it receives it queues to send back: a loopback plug. What does not
    // fit into its buffer of `capacity` bytes waiting for the host is dropped.
    void SetEcho(bool on, size_t capacity = kDefaultEchoCapacity) {
        m_echo = on;
        m_echoCapacity = capacity;
    }
    static constexpr size_t kDefaultEchoCapacity = 64 * 1024;
    // Extensibility requests it accepts (nibble mode is always possible).
    void SetSupported(UCHAR request, bool on);
    // Delay of every answer after the host's line change, in 100 ns units.
    void SetResponseTime(LONGLONG interval100ns) { m_response = interval100ns; }

    // --- Faults ---
    // No answer at `answer` from its `fromOccurrence`-th time on, counted from now (1 = at once).
    void Silence(Answer answer, unsigned fromOccurrence = 1) {
        const int i = static_cast<int>(answer);
        m_silenceFrom[i] = m_occurrences[i] + fromOccurrence;
    }
    void ClearFaults();
    // Answers negotiation with the opposite Xflag.
    void SetWrongXflag(bool on) { m_wrongXflag = on; }
    // Holds Busy high for `ms` from now (kForever: never lets go).
    void HoldBusy(LONGLONG ms);
    // Every reverse byte (and every ECP FIFO byte) takes this long to come.
    void SetByteDelayUs(ULONG us) { m_byteDelay = static_cast<LONGLONG>(us) * 10; }
    // nFault (nDataAvail) floats: every sample reads the opposite of the last.
    void SetFloatingDataLine(bool on) { m_floating = on; }
    // From virtual time `at` on, the status lines read `status` (bits as in the register).
    void ForceStatusAt(LONGLONG at, UCHAR status);

    // --- Inspection ---
    Phase CurrentPhase() const { return m_phase; }
    unsigned Occurrences(Answer a) const { return m_occurrences[static_cast<int>(a)]; }

    // --- The port's side of the cable ---
    void OnControl(UCHAR previous, UCHAR control, UCHAR dataLatch);
    UCHAR Status();
    // The byte the peripheral drives on the data lines, if any.
    bool DrivesData(UCHAR* value) const;
    void FifoWrite(UCHAR value);
    bool FifoEmpty() const;
    UCHAR FifoRead();
    // Applies the answers that are due by now.
    void Advance();

private:
    struct Lines {
        bool busy = false;
        bool nAck = true;
        bool pError = false;
        bool select = true;
        bool nFault = true;
    };
    struct Pending {
        LONGLONG at;
        std::function<void()> change;
    };
    enum class Half { LowRequest, LowAck, HighRequest, HighAck };

    void Schedule(Answer answer, LONGLONG delay, std::function<void()> change);
    void Later(LONGLONG delay, std::function<void()> change);
    void StartNegotiation(UCHAR request);
    void StartTermination();
    void CompatStrobe(UCHAR data);
    void ShowNibble(UCHAR nibble);
    void ShowDataAvailable();
    void Take(UCHAR byte, EventLog& into);

    CSimClock& m_clock;
    Lines m_lines;
    Phase m_phase = Phase::Compat;
    Half m_half = Half::LowRequest;
    UCHAR m_request = 0;
    bool m_xflag = false;
    bool m_driving = false;
    UCHAR m_driven = 0;
    std::deque<UCHAR> m_toHost;
    EventLog m_received, m_ecpReceived;
    std::vector<Pending> m_pending;
    LONGLONG m_response = 20;  // 2 us
    LONGLONG m_byteDelay = 0;
    LONGLONG m_fifoReadyAt = 0;
    bool m_echo = false;
    size_t m_echoCapacity = kDefaultEchoCapacity;
    bool m_supported[4] = {true, true, true, true};  // 0x00, 0x01, 0x10, 0x40
    std::array<unsigned, static_cast<int>(Answer::Count)> m_silenceFrom{};
    std::array<unsigned, static_cast<int>(Answer::Count)> m_occurrences{};
    bool m_wrongXflag = false;
    LONGLONG m_busyUntil = 0;
    bool m_floating = false;
    bool m_floatLevel = false;
    bool m_forced = false;
    LONGLONG m_forcedAt = 0;
    UCHAR m_forcedStatus = 0;
};

// What a port can do: output only, bidirectional data lines, or an ECP port
// with its FIFO and extended control register.
enum class PortKind { Standard, Bidirectional, Ecp };

class CSimPort {
public:
    CSimPort(CSimClock& clock, IOPORT base, PortKind kind) : m_base(base), m_kind(kind), m_peripheral(clock) {}

    IOPORT Base() const { return m_base; }
    PortKind Kind() const { return m_kind; }
    CSimPeripheral& Peripheral() { return m_peripheral; }

    // What the data register reads while the lines are inputs and nobody drives them.
    void SetFloatingData(UCHAR value) { m_floatData = value; }
    // Makes the extended control register read `value` whatever the FIFO holds.
    void OverrideEcr(UCHAR value) {
        m_ecrOverride = true;
        m_ecrValue = value;
    }
    // Status reads answer these values first, one per read, then the peripheral again.
    void ScriptStatus(std::vector<UCHAR> reads) { m_script.assign(reads.begin(), reads.end()); }

    // Register access accounting.
    unsigned Accesses() const { return m_accesses; }
    unsigned Reads(IOPORT offset) const;
    unsigned Writes(IOPORT offset) const;
    // The newest control and data register writes, and those the peripheral took.
    const EventLog& ControlWrites() const { return m_controlWrites; }
    const EventLog& DataWrites() const { return m_dataWrites; }
    void SetLogCapacity(size_t events) {
        m_controlWrites.SetCapacity(events);
        m_dataWrites.SetCapacity(events);
        m_peripheral.SetLogCapacity(events);
    }
    UCHAR Control() const { return m_control; }

    bool Decodes(IOPORT port) const;
    void Write(IOPORT port, UCHAR value);
    UCHAR Read(IOPORT port);

private:
    void Count(IOPORT offset, bool write);
    // Counter slot of a decoded register: offsets 0-7, then 0x400-0x407.
    static size_t Slot(IOPORT offset) { return offset < 8 ? offset : 8 + (offset - 0x400); }

    IOPORT m_base;
    PortKind m_kind;
    CSimPeripheral m_peripheral;
    UCHAR m_data = 0;
    UCHAR m_control = 0x0C;
    UCHAR m_floatData = 0xFF;
    bool m_ecrOverride = false;
    UCHAR m_ecrValue = 0;
    UCHAR m_ecrMode = 0x14;
    std::deque<UCHAR> m_script;
    unsigned m_accesses = 0;
    std::array<unsigned, 16> m_reads{}, m_writes{};
    EventLog m_controlWrites, m_dataWrites;
};

// The simulated machine: a virtual clock and the ports on its I/O bus. Install
// it with windk::HalScope(machine, machine.Clock()).
class CSimMachine final : public windk::PortIo {
public:
    // Every register access takes this long (default 1 us, as on an ISA bus).
    explicit CSimMachine(LONGLONG accessTime100ns = 10) : m_accessTime(accessTime100ns) {}

    CSimPort& AddPort(IOPORT base, PortKind kind);
    // The capacity of every port's and peripheral's logs, also of ports added later.
    void SetLogCapacity(size_t events);
    CSimPort* Port(IOPORT base);
    CSimClock& Clock() { return m_clock; }
    void SetAccessTime(LONGLONG interval100ns) { m_accessTime = interval100ns; }
    // Accesses to addresses no port decodes.
    unsigned StrayAccesses() const { return m_stray; }
    // Register accesses of every port together.
    unsigned Accesses() const;

    void Write(IOPORT port, UCHAR value) override;
    UCHAR Read(IOPORT port) override;

private:
    CSimPort* Decoder(IOPORT port);

    CSimClock m_clock;
    LONGLONG m_accessTime;
    size_t m_logCapacity = EventLog::kDefaultCapacity;
    std::vector<std::unique_ptr<CSimPort>> m_ports;
    unsigned m_stray = 0;
};

}  // namespace sim
