// The protocol engine against the simulated peripheral, on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "torv1284/engine/LptLibrary.h"
#include "torv1284/sim/SimPort.h"

using sim::Answer;

namespace {

// Base address of the simulated port. Register counts are asked for by offset from it: 1 is the
// status register and 0x402 the ECR.
constexpr IOPORT B = 0x378;
// One millisecond in the clock's 100 ns units; NowMs() is already in milliseconds, so the two must
// not be mixed in one sum.
constexpr LONGLONG kMs = 10000;

// Keeps the last mode and detail code the engine reported, so a test can tell a reported value
// from one left at its initial setting.
struct Device : CLptDevice {
    UCHAR mode = 0x55;  // neither idle nor a 1284 mode: shows whether a transfer set it
    UCHAR detail = 0;
    void SetTransferMode(UCHAR m) override { mode = m; }
    void SetDetailCode(UCHAR c) override { detail = c; }
};

// googletest builds a new fixture for each test, so register counts, write logs and the clock
// start afresh. Member order matters: port is bound from machine, peer from port, and hal takes
// the machine and its clock, so machine has to be declared first.
class Engine : public ::testing::Test {
protected:
    sim::CSimMachine machine;
    sim::CSimPort& port = machine.AddPort(B, sim::PortKind::Ecp);
    sim::CSimPeripheral& peer = port.Peripheral();
    // The library object is given no machine of its own; its register accesses and stalls reach
    // the simulation through this scope. SilenceAtEveryWait opens a second scope to point the same
    // object at another machine.
    windk::HalScope hal{machine, machine.Clock()};
    CLptLibrary lpt;
    Device dev;

    LONGLONG NowMs() { return machine.Clock().NowMs(); }

    // The ASSERT returns from this helper alone, so after a failed negotiation the calling test
    // still runs on.
    void Negotiate(UCHAR request) {
        ASSERT_EQ(lpt.Negotiation(B, request), 1u);
        // Drops faults set earlier, so a test must arrange its delays and silences after this
        // call.
        peer.ClearFaults();
    }
    // Counts up from 0 in a UCHAR and so wraps: 256 bytes hold each value once, and in a run of
    // 1000 element 256 is 0 again.
    static std::vector<UCHAR> Bytes(size_t n) {
        std::vector<UCHAR> v(n);
        std::iota(v.begin(), v.end(), UCHAR{0});
        return v;
    }
};

TEST_F(Engine, RequestsOutsideTheFourAreRefusedWithoutTouchingThePort) {
    // Several values combine an accepted request with another bit, such as 0x11 and 0x41, so a
    // test for single bits in place of whole values would let them through.
    for (int r : {0x02, 0x04, 0x08, 0x11, 0x14, 0x20, 0x41, 0x80, 0xFF}) {
        EXPECT_EQ(lpt.Negotiation(B, static_cast<UCHAR>(r)), 0u) << r;
    }
    // The count covers the whole loop: the request is judged before the first register access.
    EXPECT_EQ(machine.Accesses(), 0u);
}

// Runs the four accepted requests in turn on one port. The phase the peripheral reaches, the
// request byte on the data lines, the control writes and the stall time must all agree.
TEST_F(Engine, NegotiationDrivesTheEventsAndLandsInTheMode) {
    struct Row {
        UCHAR request;
        sim::CSimPeripheral::Phase phase;
    } rows[] = {{0x00, sim::CSimPeripheral::Phase::Nibble},
                {0x01, sim::CSimPeripheral::Phase::Byte},
                {0x10, sim::CSimPeripheral::Phase::Ecp},
                {0x40, sim::CSimPeripheral::Phase::Other}};
    for (const Row& row : rows) {
        // The write log and the stall counter grow over the rows, so each row remembers where it
        // began and compares what came after.
        const size_t writes = port.ControlWrites().size();
        const ULONGLONG stalled = machine.Clock().StalledUs();
        EXPECT_EQ(lpt.Negotiation(B, row.request), 1u);
        EXPECT_EQ(peer.CurrentPhase(), row.phase);
        EXPECT_EQ(port.DataWrites().back(), row.request);
        // 0x06 clears bit 3 and sets bit 1, which is event 1; 0x07 adds the strobe in bit 0 for
        // event 3; 0x04 drops bits 0 and 1 together.
        EXPECT_EQ(std::vector<UCHAR>(port.ControlWrites().begin() + writes, port.ControlWrites().end()),
                  (std::vector<UCHAR>{0x0C, 0x06, 0x07, 0x04}));
        EXPECT_EQ(machine.Clock().StalledUs() - stalled, 300u);
        // Without this the next row would try to negotiate from inside a 1284 mode.
        EXPECT_EQ(lpt.Termination(B), 1u);
        EXPECT_EQ(peer.CurrentPhase(), sim::CSimPeripheral::Phase::Compat);
    }
}

TEST_F(Engine, WrongXflagFailsNegotiationAfter75ms) {
    // Nibble mode wants Select low at event 6; the others want it high.
    for (UCHAR request : {0x00, 0x01, 0x10, 0x40}) {
        peer.SetWrongXflag(true);
        const LONGLONG start = NowMs();
        EXPECT_EQ(lpt.Negotiation(B, request), 0u) << int(request);
        // The peripheral does answer here, with Select at the wrong level, so the engine waits out
        // its 75 ms for event 6. The upper bound leaves 2 ms for stalls and earlier waits and
        // rules out a second full wait.
        const LONGLONG elapsed = NowMs() - start;
        EXPECT_GE(elapsed, 75) << int(request);
        EXPECT_LE(elapsed, 77) << int(request);
        peer.ClearFaults();
        // A failed negotiation leaves the handshake half done; terminating brings the port back
        // before the next request.
        lpt.Termination(B);
    }
}

// A refusal is an answer, not silence: termination still completes its handshake, and a supported
// mode can be negotiated straight afterwards.
TEST_F(Engine, UnsupportedModeIsRefusedByXflag) {
    peer.SetSupported(0x01, false);
    EXPECT_EQ(lpt.Negotiation(B, 0x01), 0u);
    EXPECT_EQ(lpt.Termination(B), 1u);
    EXPECT_EQ(lpt.Negotiation(B, 0x10), 1u);
}

TEST_F(Engine, TerminationSequenceAndStalls) {
    Negotiate(0x00);
    const size_t writes = port.ControlWrites().size();
    const ULONGLONG stalled = machine.Clock().StalledUs();
    EXPECT_EQ(lpt.Termination(B), 1u);
    // Nibble mode leaves the control register at 0x04, so the first write sets bit 3; bit 1 is
    // then raised and dropped again.
    EXPECT_EQ(std::vector<UCHAR>(port.ControlWrites().begin() + writes, port.ControlWrites().end()),
              (std::vector<UCHAR>{0x0C, 0x0E, 0x0C}));
    EXPECT_EQ(machine.Clock().StalledUs() - stalled, 170u);
}

TEST_F(Engine, LineWaitWithTimeoutZeroSamplesOnce) {
    // Idle status: Busy low (bit 7 set), nAck high.
    EXPECT_EQ(lpt.CheckFromSignalLineWithTimeOut(B, 0xC0, 0xC0, 0), 1u);
    EXPECT_EQ(port.Reads(1), 1u);

    const LONGLONG start = NowMs();
    // Asks for nAck low, which the idle peripheral does not show. The read count below includes
    // the one from the first call, so 2 means this call sampled at least once before giving up.
    EXPECT_EQ(lpt.CheckFromSignalLineWithTimeOut(B, 0x40, 0x00, 0), 0u);
    EXPECT_GE(port.Reads(1), 2u);
    EXPECT_LE(NowMs() - start, 1);
}

TEST_F(Engine, LineWaitSucceedsAtTheDeadlineAndFailsOnlyPastIt) {
    machine.SetAccessTime(kMs);  // one sample per millisecond
    // The two values differ in bit 6 alone, the bit the wait is masked to.
    const UCHAR idle = 0xDF, nAckLow = 0x9F;

    LONGLONG t0 = machine.Clock().Now();
    // nAck falls exactly on the 5 ms limit. The sample taken at that moment still counts, and the
    // clock stops there.
    peer.ForceStatusAt(t0 + 5 * kMs, nAckLow);
    EXPECT_EQ(lpt.CheckFromSignalLineWithTimeOut(B, 0x40, 0x00, 5), 1u);
    EXPECT_EQ(machine.Clock().Now(), t0 + 5 * kMs);

    // Time 0 is already past, so the idle status applies at once and nAck is high again for the
    // second half.
    peer.ForceStatusAt(0, idle);
    t0 = machine.Clock().Now();
    // Now nAck falls 2 ms after the limit. The sample at 5 ms is still within it, the one at 6 ms
    // is past it, and the change at 7 ms goes unseen.
    peer.ForceStatusAt(t0 + 7 * kMs, nAckLow);
    EXPECT_EQ(lpt.CheckFromSignalLineWithTimeOut(B, 0x40, 0x00, 5), 0u);
    EXPECT_EQ(machine.Clock().Now(), t0 + 6 * kMs);  // the first clock reading past the deadline
}

// Result 100 means data is available and 110 that it is not. The call takes the mask, the status
// value for each answer and a bound in milliseconds, and stops at the second matching sample. A
// sample of the opposite answer starts the count over.
TEST_F(Engine, DataAvailableTestDecidesOnTwoEqualSamples) {
    struct Row {
        std::vector<UCHAR> samples;
        ULONG expected;
        unsigned reads;
    } rows[] = {
        {{0x00, 0x00}, 100, 2},
        {{0x08, 0x08}, 110, 2},
        {{0x08, 0x00, 0x00}, 100, 3},
        {{0x00, 0x08, 0x08}, 110, 3},
        {{0x08, 0x10, 0x08}, 110, 3},  // a value that is neither changes nothing
    };
    for (const Row& row : rows) {
        const unsigned before = port.Reads(1);
        // Feeds the next status reads from the list, in order, in place of the simulated lines.
        port.ScriptStatus(row.samples);
        EXPECT_EQ(lpt.ChaeckLine_DataNotAvailable(B, 0x18, 0x00, 0x08, 500), row.expected);
        EXPECT_EQ(port.Reads(1) - before, row.reads);
    }
}

TEST_F(Engine, FloatingDataLineCountsAsNoDataAfterTheBound) {
    peer.SetFloatingDataLine(true);
    const LONGLONG start = NowMs();
    // With one bit in the mask each sample reads as one answer or the other, so two equal in a row
    // would decide at once. Running to the 500 ms bound shows they never came, and the call then
    // settles for 110.
    EXPECT_EQ(lpt.ChaeckLine_DataNotAvailable(B, 0x08, 0x00, 0x08, 500), 110u);
    EXPECT_GE(NowMs() - start, 500);
    EXPECT_LE(NowMs() - start, 501);
}

// Status bits 3, 4 and 5 become nibble bits 0, 1 and 2, and bit 7 becomes bit 3 inverted. So 0x38
// gives 0xF, 0xB8 gives 0x7, and 0x47 gives 0x8 because its set bits are ignored and bit 7 is
// clear.
TEST_F(Engine, NibbleAssemblyFromTheStatusLines) {
    struct Row {
        UCHAR status, nibble;
    } rows[] = {{0x80, 0x0}, {0x88, 0x1}, {0x90, 0x2}, {0xA0, 0x4}, {0x00, 0x8}, {0x38, 0xF}, {0xB8, 0x7}, {0x47, 0x8}};
    for (const Row& row : rows) {
        port.ScriptStatus({row.status});
        // Starts with every bit set, to show that Nibble_In replaces the whole byte and leaves the
        // upper half zero.
        UCHAR nibble = 0xFF;
        lpt.Nibble_In(B, &nibble);
        EXPECT_EQ(nibble, row.nibble) << int(row.status);
    }
}

TEST_F(Engine, NibbleModeReadsEveryByteValueLowNibbleFirst) {
    Negotiate(0x00);
    // The two halves differ, so a swapped order would show as 0x3A.
    peer.QueueReverse({0xA3});
    std::vector<UCHAR> buf(1);
    ULONG count = 99;
    EXPECT_EQ(lpt.GetNibble(B, buf.data(), 1, 1, 0, &count, 1000, 100, 1000, &dev), 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buf[0], 0xA3);

    const auto all = Bytes(256);
    peer.QueueReverse(all);
    buf.assign(256, 0);
    // Carries on in the same nibble session without negotiating again: a read that gets its full
    // length does not terminate the mode.
    EXPECT_EQ(lpt.GetNibble(B, buf.data(), 256, 256, 0, &count, 1000, 100, 1000, &dev), 1u);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(buf, all);
    EXPECT_EQ(port.Control(), 0x04);  // left in nibble mode
    EXPECT_EQ(dev.mode, 0x55);
}

// Nothing is queued, so the data test ends the read before a nibble is taken. The engine
// terminates the mode itself and reports 0xAA, yet the result is 1 as for a full read: a caller
// has to look at the count.
TEST_F(Engine, NoDataBeforeTheFirstNibbleTerminates) {
    Negotiate(0x00);
    UCHAR buf[4];
    ULONG count = 99;
    EXPECT_EQ(lpt.GetNibble(B, buf, 4, 4, 0, &count, 1000, 100, 1000, &dev), 1u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dev.mode, 0xAA);
    EXPECT_EQ(dev.detail, 1);
    EXPECT_EQ(peer.CurrentPhase(), sim::CSimPeripheral::Phase::Compat);
    EXPECT_EQ(port.Control(), 0x0C);
}

// Asks for 8 bytes with 3 queued. Both modes return 1 with the short count and differ in the
// detail code. The engine has already gone back to compatibility mode, which is why the loop
// negotiates again without a termination.
TEST_F(Engine, ReadsEndWhenThePeripheralRunsOutOfData) {
    struct Row {
        UCHAR mode;
        UCHAR detail;
    } rows[] = {{0x00, 1}, {0x01, 8}};
    for (const Row& row : rows) {
        Negotiate(row.mode);
        peer.QueueReverse({1, 2, 3});
        UCHAR buf[8];
        ULONG count = 99;
        const ULONG result = row.mode == 0 ? lpt.GetNibble(B, buf, 8, 8, 0, &count, 1000, 100, 1000, &dev)
                                           : lpt.ByteRead(B, buf, 8, &count, 1000, 100, 1000, &dev);
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(dev.detail, row.detail);
        EXPECT_EQ(dev.mode, 0xAA);
        EXPECT_EQ(std::vector<UCHAR>(buf, buf + 3), (std::vector<UCHAR>{1, 2, 3}));
    }
}

TEST_F(Engine, ByteModeReadsEveryByteValue) {
    Negotiate(0x01);
    const auto all = Bytes(256);
    peer.QueueReverse(all);
    std::vector<UCHAR> buf(256);
    ULONG count = 0;
    EXPECT_EQ(lpt.ByteRead(B, buf.data(), 256, &count, 1000, 100, 1000, &dev), 1u);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(buf, all);
    // 0x24 is the 0x04 of nibble mode plus bit 5, the direction bit.
    EXPECT_EQ(port.Control(), 0x24);  // data lines still reverse
}

// One byte costs nibble mode two rounds of 0x06 and 0x04, one per nibble. Byte mode needs a single
// round, with bit 5 held throughout and a strobe pulse, 0x25, at its end.
TEST_F(Engine, ReverseHandshakeControlBytesAndStalls) {
    struct Row {
        UCHAR mode;
        std::vector<UCHAR> controls;
        ULONGLONG stallUs;
    } rows[] = {{0x00, {0x06, 0x04, 0x06, 0x04}, 3}, {0x01, {0x26, 0x25, 0x24}, 1 + 1 + 1 + 5}};
    for (const Row& row : rows) {
        Negotiate(row.mode);
        peer.QueueReverse({0x5A});
        const size_t writes = port.ControlWrites().size();
        const ULONGLONG stalled = machine.Clock().StalledUs();
        UCHAR b = 0;
        ULONG count = 0;
        const ULONG result = row.mode == 0 ? lpt.GetNibble(B, &b, 1, 1, 0, &count, 1000, 100, 1000, &dev)
                                           : lpt.ByteRead(B, &b, 1, &count, 1000, 100, 1000, &dev);
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(b, 0x5A);
        EXPECT_EQ(std::vector<UCHAR>(port.ControlWrites().begin() + writes, port.ControlWrites().end()), row.controls)
            << int(row.mode);
        EXPECT_EQ(machine.Clock().StalledUs() - stalled, row.stallUs) << int(row.mode);
        lpt.Termination(B);
    }
}

// The per-byte limit runs from the start of each byte, not of the read.
TEST_F(Engine, T0IsMeasuredPerByte) {
    for (UCHAR mode : {0x00, 0x01}) {
        Negotiate(mode);
        peer.QueueReverse(Bytes(4));
        peer.SetByteDelayUs(2000);  // each byte about 2 ms, four together 8
        UCHAR buf[4];
        ULONG count = 0;
        // T0 is 3 ms here. Measured from the start of the read, the second byte would already be
        // at about 4 ms and stop it; the whole-read limit of 4 x 100 + 1000 ms is far off.
        const ULONG result = mode == 0 ? lpt.GetNibble(B, buf, 4, 4, 0, &count, 3, 100, 1000, &dev)
                                       : lpt.ByteRead(B, buf, 4, &count, 3, 100, 1000, &dev);
        EXPECT_EQ(result, 1u) << int(mode);
        EXPECT_EQ(count, 4u) << int(mode);
        peer.ClearFaults();
        lpt.Termination(B);
    }
}

// length x multiplier + constant is taken modulo 2^32: 2 x 2^31 + c is c.
TEST_F(Engine, WholeTransferLimitsWrapAt32Bits) {
    // Doubled, this is 2^32 and vanishes in 32 bits, leaving just the constant of 0 or 1 ms. In
    // wider arithmetic the limit would be about 49 days and every row would move both bytes.
    constexpr ULONG kHalf = 0x80000000;
    struct Row {
        const char* name;
        // Each row does its own set-up and then the transfer, because the slowness comes from the
        // peripheral in some rows and from the register access time in others. Negotiation comes
        // first, at normal speed.
        std::function<ULONG(ULONG* count)> run;
        ULONG result;
        ULONG count;
    };
    const std::vector<UCHAR> two = {1, 2};
    const std::vector<Row> rows = {
        {"nibble read", [&](ULONG* c) { Negotiate(0x00); peer.QueueReverse(two); peer.SetByteDelayUs(3000);
                                        UCHAR b[2]; return lpt.GetNibble(B, b, 2, 2, 0, c, 1000, kHalf, 1, &dev); }, 3, 1},
        {"byte read", [&](ULONG* c) { Negotiate(0x01); peer.QueueReverse(two); peer.SetByteDelayUs(3000);
                                      UCHAR b[2]; return lpt.ByteRead(B, b, 2, c, 1000, kHalf, 1, &dev); }, 3, 1},
        {"ECP read", [&](ULONG* c) { Negotiate(0x10); peer.QueueReverse(two); machine.SetAccessTime(kMs);
                                     UCHAR b[2]; return lpt.ECPReceive(B, b, 2, c, 1000, kHalf, 0, &dev); }, 1, 1},
        {"ECP send", [&](ULONG* c) { Negotiate(0x10); machine.SetAccessTime(kMs);
                                     return lpt.ECPSend(B, two.data(), 2, c, kHalf, 0, &dev); }, 3, 1},
        {"compatibility send", [&](ULONG* c) { machine.SetAccessTime(kMs);
                                               return lpt.CompatibleSend(B, two.data(), 2, c, kHalf, 0, &dev); }, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ULONG count = 0;
        EXPECT_EQ(row.run(&count), row.result);
        EXPECT_EQ(count, row.count);
        peer.ClearFaults();
        // The read rows stop with the second byte still queued; left there, it would be the first
        // byte of the next read.
        peer.DropReverse();
        machine.SetAccessTime(10);
        lpt.Termination(B);
    }
}

TEST_F(Engine, NegotiationWantsPErrorHighAtEvent2) {
    // nAck low, Select and nFault high, but PError low: not the peripheral's answer.
    peer.ForceStatusAt(0, 0x9F);
    const size_t writes = port.ControlWrites().size();
    const LONGLONG start = NowMs();
    EXPECT_EQ(lpt.Negotiation(B, 0x01), 0u);
    EXPECT_GE(NowMs() - start, 75);
    // The engine does not go on to strobe the request byte until event 2 has the whole expected
    // pattern.
    EXPECT_EQ(std::vector<UCHAR>(port.ControlWrites().begin() + writes, port.ControlWrites().end()),
              (std::vector<UCHAR>{0x0C, 0x06}));  // no event 3
}

// The limit is 1 ms and a byte takes about 2. T0 is checked once the byte is complete, so that
// byte is stored and counted before the read stops with result 2 and detail 6.
TEST_F(Engine, ByteSlowerThanT0StopsAfterTheFirst) {
    for (UCHAR mode : {0x00, 0x01}) {
        Negotiate(mode);
        peer.QueueReverse(Bytes(5));
        peer.SetByteDelayUs(2000);
        UCHAR buf[5];
        ULONG count = 0;
        const ULONG result = mode == 0 ? lpt.GetNibble(B, buf, 5, 5, 0, &count, 1, 100, 1000, &dev)
                                       : lpt.ByteRead(B, buf, 5, &count, 1, 100, 1000, &dev);
        EXPECT_EQ(result, 2u);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(dev.detail, 6);
        peer.ClearFaults();
        lpt.Termination(B);
    }
}

TEST_F(Engine, WholeReadLimitStopsWithResult3) {
    Negotiate(0x01);
    peer.QueueReverse(Bytes(10));
    peer.SetByteDelayUs(1500);  // within T0, but 10 bytes take 15 ms against 10 x 1 + 2
    UCHAR buf[10];
    ULONG count = 0;
    // The limit is 12 ms, which 1.5 ms a byte reaches after about eight bytes. The checks on the
    // count are deliberately loose.
    EXPECT_EQ(lpt.ByteRead(B, buf, 10, &count, 100, 1, 2, &dev), 3u);
    EXPECT_EQ(dev.detail, 7);
    EXPECT_GE(count, 2u);
    EXPECT_LT(count, 10u);
}

// With T0 at 0 a byte passes as long as the clock shows no time between its start and its end. The
// per-byte check is the one that reports, with detail 6, although the whole-read limit is 0 as
// well.
TEST_F(Engine, AllTimeoutsZeroStopAtTheFirstByteThatSpansAClockTick) {
    const auto all = Bytes(1000);
    for (UCHAR mode : {0x00, 0x01}) {
        Negotiate(mode);
        peer.QueueReverse(all);
        std::vector<UCHAR> buf(1000);
        ULONG count = 0;
        const ULONG result = mode == 0 ? lpt.GetNibble(B, buf.data(), 1000, 1000, 0, &count, 0, 0, 0, &dev)
                                       : lpt.ByteRead(B, buf.data(), 1000, &count, 0, 0, 0, &dev);
        EXPECT_EQ(result, 2u);
        EXPECT_EQ(dev.detail, 6);
        EXPECT_GE(count, 1u);
        EXPECT_LT(count, 1000u);  // a byte takes a few microseconds: a tick comes long before the end
        buf.resize(count);
        // The bytes taken before the stop are all in the buffer, in order, so a caller can keep
        // the first count bytes.
        EXPECT_EQ(buf, std::vector<UCHAR>(all.begin(), all.begin() + count));
        peer.DropReverse();
        lpt.Termination(B);
    }
}

TEST_F(Engine, CompatibleSendHandshakesEveryByte) {
    const std::vector<UCHAR> data = {0x10, 0x20, 0x30};
    ULONG count = 0;
    EXPECT_EQ(lpt.CompatibleSend(B, data.data(), 3, &count, 10, 100, &dev), 1u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(dev.detail, 13);
    EXPECT_EQ(peer.Received(), data);
    // An idle write comes first, then for each byte the strobe is raised in bit 0 and dropped
    // again.
    EXPECT_EQ(port.ControlWrites(), (std::vector<UCHAR>{0x0C, 0x0D, 0x0C, 0x0D, 0x0C, 0x0D, 0x0C}));
    EXPECT_EQ(machine.Clock().StalledUs(), 1u + 3 * 5);
}

// The whole-write limit, 4 x 2 + 7 = 15 ms, also bounds the first wait for the peripheral to be
// ready. When that wait fails the count is not written at all, so a caller must not read it after
// detail 18.
TEST_F(Engine, PeripheralThatNeverLeavesBusy) {
    peer.HoldBusy(sim::kForever);
    const UCHAR data[4] = {1, 2, 3, 4};
    ULONG count = 0xDEAD;
    const LONGLONG start = NowMs();
    EXPECT_EQ(lpt.CompatibleSend(B, data, 4, &count, 2, 7, &dev), 0u);
    EXPECT_EQ(count, 0xDEADu);
    EXPECT_EQ(dev.detail, 18);
    EXPECT_GE(NowMs() - start, 4 * 2 + 7);
    EXPECT_LE(NowMs() - start, 4 * 2 + 7 + 1);
    EXPECT_TRUE(peer.Received().empty());
}

TEST_F(Engine, BusyForAWhileIsWaitedOut) {
    peer.HoldBusy(30);
    const UCHAR data[2] = {7, 8};
    ULONG count = 0;
    // The limit is 2 x 0 + 50 = 50 ms, longer than the peripheral stays busy, so the send goes
    // ahead.
    EXPECT_EQ(lpt.CompatibleSend(B, data, 2, &count, 0, 50, &dev), 1u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(dev.detail, 13);
}

TEST_F(Engine, UnansweredStrobeStillCompletesTheSend) {
    // The number is the occurrence from which the peripheral stops answering: the strobes of bytes
    // 2 and 3 get no Busy. The bytes arrive all the same, and the engine treats a missing Busy as
    // no error.
    peer.Silence(Answer::StrobeBusy, 2);
    const UCHAR data[3] = {1, 2, 3};
    ULONG count = 0;
    const LONGLONG start = NowMs();
    EXPECT_EQ(lpt.CompatibleSend(B, data, 3, &count, 100, 100, &dev), 1u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(dev.detail, 13);
    EXPECT_GE(NowMs() - start, 2 * 75);  // two strobes held for 75 ms each
    EXPECT_EQ(peer.Received(), (std::vector<UCHAR>{1, 2, 3}));
}

TEST_F(Engine, WholeWriteLimitStopsTheSend) {
    peer.SetResponseTime(3 * kMs);  // every byte takes about 6 ms
    const UCHAR data[10] = {};
    ULONG count = 0;
    // The limit is 10 x 1 + 5 = 15 ms, passed after about three bytes. Unlike the peripheral that
    // is busy from the start, this failure has detail 17 and a valid count.
    EXPECT_EQ(lpt.CompatibleSend(B, data, 10, &count, 1, 5, &dev), 0u);
    EXPECT_EQ(dev.detail, 17);
    EXPECT_GE(count, 1u);
    EXPECT_LT(count, 10u);
}

// ECPSend reports success as 10 where the other operations use 1, so results cannot be compared
// across operations without care.
TEST_F(Engine, EcpSendAndReceiveThroughTheFifo) {
    Negotiate(0x10);
    const auto data = Bytes(64);
    ULONG count = 0;
    EXPECT_EQ(lpt.ECPSend(B, data.data(), 64, &count, 10, 10, &dev), 10u);
    EXPECT_EQ(count, 64u);
    EXPECT_EQ(peer.EcpReceived(), data);

    peer.QueueReverse({9, 8, 7});
    std::vector<UCHAR> buf(8, 0);
    EXPECT_EQ(lpt.ECPReceive(B, buf.data(), 8, &count, 10, 10, 10, &dev), 1u);
    EXPECT_EQ(count, 3u);  // one byte per poll, and only three came
    EXPECT_EQ(std::vector<UCHAR>(buf.begin(), buf.begin() + 3), (std::vector<UCHAR>{9, 8, 7}));

    EXPECT_EQ(lpt.ECPReceive(B, buf.data(), 8, &count, 10, 10, 10, &dev), 1u);
    EXPECT_EQ(count, 0u);
    // Two receives of length 8 read the ECR 16 times in all: the length bounds the polls, not the
    // bytes, and the send reads no ECR.
    EXPECT_EQ(port.Reads(0x402), 16u);
    EXPECT_EQ(port.Writes(0x402), 0u);  // the engine leaves the ECR mode alone
    // Neither ECP call reported a mode or a detail code; the device still holds its initial
    // values.
    EXPECT_EQ(dev.mode, 0x55);
    EXPECT_EQ(dev.detail, 0);
}

TEST_F(Engine, EcpLimits) {
    Negotiate(0x10);
    machine.SetAccessTime(kMs);
    const auto data = Bytes(8);
    ULONG count = 0;
    // Whole-write limit 0: the first byte is written before the clock is looked at.
    EXPECT_EQ(lpt.ECPSend(B, data.data(), 8, &count, 0, 0, &dev), 3u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(peer.EcpReceived().size(), 1u);

    peer.QueueReverse(data);
    std::vector<UCHAR> buf(8);
    // The first byte is stored before T0 is checked, so one of the eight queued bytes is gone
    // after this call.
    EXPECT_EQ(lpt.ECPReceive(B, buf.data(), 8, &count, 0, 100, 100, &dev), 2u);  // every poll takes > T0
    EXPECT_EQ(count, 1u);
    // The limit is 8 x 0 + 3 = 3 ms at 1 ms an access. Seven bytes were still queued, so a count
    // below 7 shows that the clock ended the read and not an empty queue, though the result is 1
    // either way.
    EXPECT_EQ(lpt.ECPReceive(B, buf.data(), 8, &count, 100, 0, 3, &dev), 1u);  // whole-read limit
    EXPECT_LT(count, 7u);
}

// A peripheral that stops answering at each wait of each operation: every one
// ends with its result, detail code and the bytes moved, in bounded time.
TEST_F(Engine, SilenceAtEveryWait) {
    // Chooses both the set-up and the call. Nibble starts from a negotiated 0x00, Byte and
    // Terminate from 0x01, and the other two from the idle port.
    enum Op { Negotiate0, Terminate, Nibble, Byte, Send };
    struct Row {
        std::string name;
        Op op;
        // Applied after the set-up, so it strikes the operation under test and not the negotiation
        // before it.
        std::function<void(sim::CSimPeripheral&)> fault;
        ULONG result;
        UCHAR detail;
        ULONG count;
        UCHAR mode;
        LONGLONG maxMs;
        LONGLONG minMs;  // a wait cut short shows from below
    };
    // Stands for a count the operation did not write, which differs from a written 0.
    const ULONG untouched = 0xDEAD;
    // The time bounds give the length of the wait that fails: 75 ms for negotiation, 110 ms for
    // termination, up to 5500 ms for a byte to become ready. A send that stalls midway waits 4500
    // ms, far beyond its own limit of 4 x 10 + 20 = 60 ms, which governs just the start.
    const std::vector<Row> rows = {
        {"event 2", Negotiate0, [](auto& p) { p.Silence(Answer::NegotiationAck); }, 0, 0, untouched, 0x55, 76, 75},
        {"event 6", Negotiate0, [](auto& p) { p.Silence(Answer::NegotiationReply); }, 0, 0, untouched, 0x55, 76, 75},
        {"event 24", Terminate, [](auto& p) { p.Silence(Answer::TerminationAck); }, 0, 0, untouched, 0x55, 111, 110},
        {"event 27", Terminate, [](auto& p) { p.Silence(Answer::TerminationDone); }, 0, 0, untouched, 0x55, 111, 110},
        {"nibble 1 low", Nibble, [](auto& p) { p.Silence(Answer::NibbleLowReady); }, 4, 2, 0, 0x55, 5501, 5500},
        {"nibble 2 ack", Nibble, [](auto& p) { p.Silence(Answer::NibbleLowDone, 2); }, 4, 3, 1, 0x55, 201, 200},
        {"nibble 3 high", Nibble, [](auto& p) { p.Silence(Answer::NibbleHighReady, 3); }, 4, 4, 2, 0x55, 76, 75},
        {"nibble 1 end", Nibble, [](auto& p) { p.Silence(Answer::NibbleHighDone); }, 4, 5, 1, 0x55, 76, 75},
        {"nibble floating", Nibble, [](auto& p) { p.SetFloatingDataLine(true); }, 1, 1, 0, 0xAA, 501 + 111 * 2, 500},
        {"byte 2 ready", Byte, [](auto& p) { p.Silence(Answer::ByteReady, 2); }, 4, 9, 1, 0x55, 5501, 5500},
        {"byte 3 done", Byte, [](auto& p) { p.Silence(Answer::ByteDone, 3); }, 4, 10, 3, 0x55, 201, 200},
        {"byte floating", Byte, [](auto& p) { p.SetFloatingDataLine(true); }, 1, 8, 0, 0xAA, 501 + 111 * 2, 500},
        {"send busy at start", Send, [](auto& p) { p.HoldBusy(sim::kForever); }, 0, 18, untouched, 0x55, 4 * 10 + 20 + 1, 60},
        {"send busy after 2", Send, [](auto& p) { p.Silence(Answer::BusyRelease, 2); }, 0, 14, 2, 0x55, 4501, 4500},
        {"send last strobe", Send, [](auto& p) { p.Silence(Answer::StrobeBusy, 4); }, 1, 13, 4, 0x55, 76, 75},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::CSimMachine machine;  // a fresh peripheral for every row
        sim::CSimPeripheral& peer = machine.AddPort(B, sim::PortKind::Ecp).Peripheral();
        // Hides the fixture's scope until the end of the row, so the shared library object drives
        // this row's machine.
        windk::HalScope hal(machine, machine.Clock());
        // The fixture's NowMs() would read the other machine's clock, which stands still here.
        auto NowMs = [&] { return machine.Clock().NowMs(); };
        // The device is shared by the rows; without a reset, a detail code from the row before
        // could pass for this one's.
        dev = Device{};
        if (row.op == Nibble || row.op == Byte || row.op == Terminate) {
            ASSERT_EQ(lpt.Negotiation(B, row.op == Nibble ? 0x00 : 0x01), 1u);
        }
        if (row.op == Nibble || row.op == Byte) peer.QueueReverse(Bytes(4));
        row.fault(peer);

        UCHAR buf[4] = {};
        const UCHAR out[4] = {1, 2, 3, 4};
        // 99 is no expected result in the table, so a call that did not happen would show.
        ULONG count = untouched, result = 99;
        const LONGLONG start = NowMs();
        switch (row.op) {
            case Negotiate0: result = lpt.Negotiation(B, 0x01); break;
            case Terminate: result = lpt.Termination(B); break;
            // T0 is 6000 ms and the whole limit 4 x 6000, both above the longest single wait of
            // 5500 ms, so the wait itself is what ends the read.
            case Nibble: result = lpt.GetNibble(B, buf, 4, 4, 0, &count, 6000, 6000, 0, &dev); break;
            case Byte: result = lpt.ByteRead(B, buf, 4, &count, 6000, 6000, 0, &dev); break;
            case Send: result = lpt.CompatibleSend(B, out, 4, &count, 10, 20, &dev); break;
        }
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(dev.detail, row.detail);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(dev.mode, row.mode);
        EXPECT_LE(NowMs() - start, row.maxMs);
        EXPECT_GE(NowMs() - start, row.minMs);
        if (row.op == Nibble || row.op == Byte) {
            // Bytes(4) holds its own indexes, so each stored byte equals its position. The bound
            // of 4 keeps an unwritten count of 0xDEAD from running past the buffer.
            for (ULONG i = 0; i < count && i < 4; ++i) EXPECT_EQ(buf[i], i);
        }
    }
}

}  // namespace
