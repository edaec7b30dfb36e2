/*
 * Answers register accesses as a parallel port with an IEEE 1284 peripheral would, in virtual
 * time. The machine moves the clock, finds the port that decodes the address, and the port lets
 * the peripheral apply the answers now due before it handles the access itself. Control writes
 * drive the peripheral's phases: the phase changes at once, while the line changes wait in a queue
 * sorted by due time. Status reads show the lines as they stand. Nibble, byte and ECP reads all
 * drain the same queue of bytes for the host.
 */
#include "torv1284/sim/SimPort.h"

#include <algorithm>

namespace sim {
namespace {

// Slot of a request in m_supported, or -1 for an unknown one, which callers must rule out before
// indexing.
int Index(UCHAR request) {
    switch (request) {
        case 0x00: return 0;
        case 0x01: return 1;
        case 0x10: return 2;
        case 0x40: return 3;
        default: return -1;
    }
}

}  // namespace

void CSimPeripheral::SetSupported(UCHAR request, bool on) {
    // Slot 0 is left out along with -1, so nibble mode can't be switched off.
    if (int i = Index(request); i > 0) m_supported[i] = on;
}

// The occurrence counts stay, since Silence counts from them. An answer that was already swallowed
// is not made up for.
void CSimPeripheral::ClearFaults() {
    m_silenceFrom.fill(0);
    m_wrongXflag = false;
    m_busyUntil = 0;
    m_byteDelay = 0;
    m_floating = false;
    m_forced = false;
}

void CSimPeripheral::HoldBusy(LONGLONG ms) {
    // The clock counts 100 ns units, so 5 ms adds 50,000. kForever is stored as a mark and not as
    // a time.
    m_busyUntil = ms == kForever ? kForever : m_clock.Now() + ms * 10000;
}

void CSimPeripheral::ForceStatusAt(LONGLONG at, UCHAR status) {
    m_forced = true;
    m_forcedAt = at;
    m_forcedStatus = status;
}

// Counts the answer even when it is silenced. After 3 occurrences, Silence(answer, 2) sets the
// limit to 5: the fourth still comes, the fifth and later ones are dropped. The caller has already
// changed phase by then, so the host just sees lines that don't move.
void CSimPeripheral::Schedule(Answer answer, LONGLONG delay, std::function<void()> change) {
    const int i = static_cast<int>(answer);
    ++m_occurrences[i];
    if (m_silenceFrom[i] != 0 && m_occurrences[i] >= m_silenceFrom[i]) return;
    Later(delay, std::move(change));
}

void CSimPeripheral::Later(LONGLONG delay, std::function<void()> change) {
    Pending p{m_clock.Now() + delay, std::move(change)};
    // upper_bound puts a change behind those with the same due time, so they run in the order they
    // were queued.
    auto at = std::upper_bound(m_pending.begin(), m_pending.end(), p.at,
                               [](LONGLONG t, const Pending& q) { return t < q.at; });
    m_pending.insert(at, std::move(p));
}

void CSimPeripheral::Advance() {
    const LONGLONG now = m_clock.Now();
    while (!m_pending.empty() && m_pending.front().at <= now) {
        // Moved out and erased before the call, because a change may itself call Later and so
        // insert into m_pending.
        auto change = std::move(m_pending.front().change);
        m_pending.erase(m_pending.begin());
        change();
    }
}

void CSimPeripheral::Take(UCHAR byte, EventLog& into) {
    into.Add(byte);
    if (m_echo && m_toHost.size() < m_echoCapacity) m_toHost.push_back(byte);
}

// Puts bits 0 to 3 on nFault, Select, PError and Busy. Status inverts Busy, so nibble 0x9 with
// nAck low reads as 0x0F, and the host must flip bit 7 back.
void CSimPeripheral::ShowNibble(UCHAR nibble) {
    m_lines.nFault = nibble & 1;
    m_lines.select = nibble & 2;
    m_lines.pError = nibble & 4;
    m_lines.busy = nibble & 8;
}

// Gives Select its Xflag meaning again after it carried a nibble bit. Status fills in nFault and
// PError from the queue.
void CSimPeripheral::ShowDataAvailable() {
    m_lines.select = m_xflag;
    m_lines.busy = false;
}

void CSimPeripheral::StartNegotiation(UCHAR request) {
    m_phase = Phase::NegAcked;
    m_request = request;
    m_driving = false;
    // Answers still waiting from the previous phase would otherwise change the lines in the middle
    // of the negotiation.
    m_pending.clear();
    Schedule(Answer::NegotiationAck, m_response, [this] {
        m_lines.nAck = false;
        m_lines.pError = true;
        m_lines.select = true;
        m_lines.nFault = true;
    });
}

void CSimPeripheral::StartTermination() {
    m_phase = Phase::TermAcked;
    m_pending.clear();
    Schedule(Answer::TerminationAck, m_response, [this] {
        m_driving = false;
        m_lines.busy = false;
        m_lines.nFault = true;
        m_lines.nAck = false;
    });
}

void CSimPeripheral::CompatStrobe(UCHAR data) {
    m_phase = Phase::Compat;
    Take(data, m_received);
    Schedule(Answer::StrobeBusy, m_response, [this] { m_lines.busy = true; });
}

// Works on edges between two control values. The port inverts bits 0, 1 and 3, so a set bit means
// a low line: going from 0x0C to 0x06 raises nSelectIn with nAutoFd low and starts a negotiation.
// A write that changes nSelectIn is handled for that alone; strobe edges in it are ignored.
void CSimPeripheral::OnControl(UCHAR previous, UCHAR control, UCHAR dataLatch) {
    const bool strobeLow = control & 0x01, wasStrobeLow = previous & 0x01;
    const bool autoFdLow = control & 0x02, wasAutoFdLow = previous & 0x02;
    const bool active = !(control & 0x08), wasActive = !(previous & 0x08);  // nSelectIn high

    if (active && !wasActive) {
        if (autoFdLow) StartNegotiation(dataLatch);  // event 1
        return;
    }
    if (!active && wasActive) {
        if (m_phase != Phase::Compat) StartTermination();  // event 22
        return;
    }
    const bool strobeFell = strobeLow && !wasStrobeLow, strobeRose = !strobeLow && wasStrobeLow;
    const bool autoFdFell = autoFdLow && !wasAutoFdLow, autoFdRose = !autoFdLow && wasAutoFdLow;

    switch (m_phase) {
        case Phase::Compat:
        case Phase::TermAcked:
            // A strobe is also taken while a termination is unfinished; CompatStrobe then returns
            // the phase to Compat.
            if (!active && strobeFell && !autoFdLow) {
                CompatStrobe(dataLatch);
            } else if (!active && strobeRose && m_phase == Phase::Compat) {
                Schedule(Answer::BusyRelease, m_response, [this] {
                    m_lines.nAck = false;  // the acknowledge pulse, then ready again
                    // The pulse is timed from the access that applies nAck low, and lasts at least
                    // 5 us.
                    Later(50, [this] {
                        m_lines.nAck = true;
                        m_lines.busy = false;
                    });
                });
            } else if (m_phase == Phase::TermAcked && autoFdFell) {  // event 25
                m_phase = Phase::Compat;
                Schedule(Answer::TerminationDone, m_response, [this] { m_lines = Lines{}; });
            }
            break;
        case Phase::NegAcked:
            if (strobeFell) {  // event 3
                // Replaces the value seen at event 1; this one decides the mode.
                m_request = dataLatch;
                m_phase = Phase::NegLatched;
            }
            break;
        case Phase::NegLatched:
            // Whichever line rises last completes the event, and one write may raise both.
            if (!strobeLow && !autoFdLow && (strobeRose || autoFdRose)) {  // event 4
                const int i = Index(m_request);
                const bool accepted = i == 0 || (i > 0 && m_supported[i]);
                // Nibble mode is accepted with Xflag low, the other requests with Xflag high. A
                // supported 0x10 gives high and Phase::Ecp; a refused one gives low and
                // Phase::Other. The wrong-Xflag fault flips the flag alone, not the phase.
                m_xflag = m_request == 0x00 ? false : accepted;
                if (m_wrongXflag) m_xflag = !m_xflag;
                m_phase = !accepted                ? Phase::Other
                          : m_request == 0x00      ? Phase::Nibble
                          : m_request == 0x01      ? Phase::Byte
                          : m_request == 0x10      ? Phase::Ecp
                                                   : Phase::Other;
                m_half = Half::LowRequest;
                Schedule(Answer::NegotiationReply, m_response, [this] {
                    m_lines.select = m_xflag;  // event 5
                    m_lines.pError = false;
                    m_lines.nFault = true;
                    m_lines.busy = false;
                    m_lines.nAck = true;  // event 6
                });
            }
            break;
        case Phase::Nibble:
            // With nothing queued the request gets no answer, and the host's wait runs out.
            if (autoFdFell && m_half == Half::LowRequest && !m_toHost.empty()) {  // event 7
                m_half = Half::LowAck;
                Schedule(Answer::NibbleLowReady, m_response + m_byteDelay, [this] {
                    // The queue may have been dropped since the request, hence the test. Both
                    // halves read the front byte, so 0x5A shows 0xA and then 0x5.
                    ShowNibble(m_toHost.empty() ? 0 : m_toHost.front() & 0x0F);
                    m_lines.nAck = false;
                });
            } else if (autoFdRose && m_half == Half::LowAck) {  // event 10
                m_half = Half::HighRequest;
                Schedule(Answer::NibbleLowDone, m_response, [this] { m_lines.nAck = true; });
            } else if (autoFdFell && m_half == Half::HighRequest) {
                m_half = Half::HighAck;
                Schedule(Answer::NibbleHighReady, m_response, [this] {
                    ShowNibble(m_toHost.empty() ? 0 : m_toHost.front() >> 4);
                    m_lines.nAck = false;
                });
            } else if (autoFdRose && m_half == Half::HighAck) {
                m_half = Half::LowRequest;
                // Removed only after the second nibble was acknowledged; Status then tells from
                // the rest whether more follows.
                if (!m_toHost.empty()) m_toHost.pop_front();
                Schedule(Answer::NibbleHighDone, m_response, [this] {
                    ShowDataAvailable();
                    m_lines.nAck = true;
                });
            }
            break;
        case Phase::Byte:
            // Bit 5 must be set, as the host has to release the data lines before the peripheral
            // drives them.
            if (autoFdFell && (control & 0x20) && m_half == Half::LowRequest && !m_toHost.empty()) {  // event 7
                m_half = Half::LowAck;
                Schedule(Answer::ByteReady, m_response + m_byteDelay, [this] {
                    m_driving = true;  // event 8: byte on the data lines
                    m_driven = m_toHost.empty() ? 0xFF : m_toHost.front();
                    m_lines.nAck = false;  // event 9
                });
            } else if (autoFdRose && m_half == Half::LowAck) {  // event 10
                m_half = Half::LowRequest;
                // m_driven still holds the byte, so it stays on the lines until ByteDone is
                // applied.
                if (!m_toHost.empty()) m_toHost.pop_front();
                Schedule(Answer::ByteDone, m_response, [this] {
                    m_driving = false;
                    m_lines.nAck = true;  // event 11
                });
            }
            break;
        case Phase::Ecp:
        case Phase::Other:
            break;
    }
}

UCHAR CSimPeripheral::Status() {
    const LONGLONG now = m_clock.Now();
    if (m_forced && now >= m_forcedAt) return m_forcedStatus;
    // A copy, so that held Busy and the floating line leave the real line states alone.
    Lines l = m_lines;
    // Between reverse bytes nDataAvail and AckDataReq tell whether more is queued.
    if ((m_phase == Phase::Nibble || m_phase == Phase::Byte) && m_half == Half::LowRequest) {
        l.nFault = m_toHost.empty();
        l.pError = m_toHost.empty();
    }
    if (m_busyUntil == kForever || now < m_busyUntil) l.busy = true;
    if (m_floating) {
        m_floatLevel = !m_floatLevel;
        l.nFault = m_floatLevel;
    }
    // Busy is inverted and the low three bits read as 1: idle lines give 0x80 + 0x40 + 0x10 + 0x08
    // + 0x07 = 0xDF.
    return static_cast<UCHAR>((l.busy ? 0 : 0x80) | (l.nAck ? 0x40 : 0) | (l.pError ? 0x20 : 0) |
                              (l.select ? 0x10 : 0) | (l.nFault ? 0x08 : 0) | 0x07);
}

bool CSimPeripheral::DrivesData(UCHAR* value) const {
    if (m_driving) *value = m_driven;
    return m_driving;
}

void CSimPeripheral::FifoWrite(UCHAR value) { Take(value, m_ecpReceived); }

// The peripheral fills the FIFO only once ECP mode is negotiated.
bool CSimPeripheral::FifoEmpty() const {
    return m_phase != Phase::Ecp || m_toHost.empty() || m_clock.Now() < m_fifoReadyAt;
}

UCHAR CSimPeripheral::FifoRead() {
    if (FifoEmpty()) return 0xFF;
    UCHAR b = m_toHost.front();
    m_toHost.pop_front();
    // The delay runs from this read to the next byte, so the first byte comes without one.
    m_fifoReadyAt = m_clock.Now() + m_byteDelay;
    return b;
}

// --- Port registers ---

bool CSimPort::Decodes(IOPORT port) const {
    // Keeps lower addresses out of the subtraction. A base of 0x378 decodes 0x378-0x37F and
    // 0x778-0x77F.
    if (port < m_base) return false;
    const IOPORT off = port - m_base;
    return off < 8 || (off >= 0x400 && off < 0x408);
}

void CSimPort::Count(IOPORT offset, bool write) {
    ++m_accesses;
    ++(write ? m_writes : m_reads)[Slot(offset)];
}

unsigned CSimPort::Reads(IOPORT offset) const {
    // Slot is valid for decoded offsets only; others would index past the 16 counters.
    return offset < 8 || (offset >= 0x400 && offset < 0x408) ? m_reads[Slot(offset)] : 0;
}

unsigned CSimPort::Writes(IOPORT offset) const {
    return offset < 8 || (offset >= 0x400 && offset < 0x408) ? m_writes[Slot(offset)] : 0;
}

void CSimPort::Write(IOPORT port, UCHAR value) {
    const IOPORT off = port - m_base;
    Count(off, true);
    // Answers due by now must change the lines before the host's new edge is judged.
    m_peripheral.Advance();
    switch (off) {
        case 0:
            m_data = value;
            m_dataWrites.Add(value);
            break;
        case 2: {
            const UCHAR previous = m_control;
            m_control = value;
            m_controlWrites.Add(value);
            m_peripheral.OnControl(previous, value, m_data);
            break;
        }
        case 0x400:
            if (m_kind == PortKind::Ecp) m_peripheral.FifoWrite(value);
            break;
        case 0x402:
            m_ecrMode = value;
            break;
        default:
            break;
    }
}

UCHAR CSimPort::Read(IOPORT port) {
    const IOPORT off = port - m_base;
    Count(off, false);
    m_peripheral.Advance();
    switch (off) {
        case 0: {
            // Without the direction bit, or on an output-only port, the host reads back its own
            // latch.
            if (!(m_control & 0x20) || m_kind == PortKind::Standard) return m_data;
            UCHAR driven;
            return m_peripheral.DrivesData(&driven) ? driven : m_floatData;
        }
        case 1:
            if (!m_script.empty()) {
                UCHAR s = m_script.front();
                m_script.pop_front();
                return s;
            }
            return m_peripheral.Status();
        case 2:
            return m_control | 0xC0;  // bits 6-7 are not wired and read as 1
        case 0x400:
            return m_kind == PortKind::Ecp ? m_peripheral.FifoRead() : 0xFF;
        case 0x402:
            if (m_ecrOverride) return m_ecrValue;
            if (m_kind != PortKind::Ecp) return 0xFF;
            // Mode bits come from the last write and bit 0 is the empty flag: 0x14 with an empty
            // FIFO reads 0x15.
            return static_cast<UCHAR>((m_ecrMode & 0xFC) | (m_peripheral.FifoEmpty() ? 0x01 : 0x00));
        default:
            return 0xFF;
    }
}

// --- The machine ---

CSimPort& CSimMachine::AddPort(IOPORT base, PortKind kind) {
    // Held by pointer, so references handed out stay valid when the vector grows.
    m_ports.push_back(std::make_unique<CSimPort>(m_clock, base, kind));
    m_ports.back()->SetLogCapacity(m_logCapacity);
    return *m_ports.back();
}

void CSimMachine::SetLogCapacity(size_t events) {
    m_logCapacity = events;
    for (auto& p : m_ports) p->SetLogCapacity(events);
}

CSimPort* CSimMachine::Port(IOPORT base) {
    for (auto& p : m_ports)
        if (p->Base() == base) return p.get();
    return nullptr;
}

CSimPort* CSimMachine::Decoder(IOPORT port) {
    for (auto& p : m_ports)
        if (p->Decodes(port)) return p.get();
    return nullptr;
}

unsigned CSimMachine::Accesses() const {
    // Starts from the stray accesses, so the sum covers undecoded addresses too.
    unsigned n = m_stray;
    for (const auto& p : m_ports) n += p->Accesses();
    return n;
}

void CSimMachine::Write(IOPORT port, UCHAR value) {
    // The access's own time counts. With the default 10 units per access and a response of 20, the
    // second read after a control write is the first to see the answer.
    m_clock.Advance(m_accessTime);
    if (CSimPort* p = Decoder(port))
        p->Write(port, value);
    else
        ++m_stray;
}

UCHAR CSimMachine::Read(IOPORT port) {
    m_clock.Advance(m_accessTime);
    if (CSimPort* p = Decoder(port)) return p->Read(port);
    ++m_stray;
    return 0xFF;
}

}  // namespace sim
