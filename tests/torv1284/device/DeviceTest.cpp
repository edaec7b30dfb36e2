// The device through request packets, against the simulated port.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "../DriverRig.h"

using rig::Reply;
using sim::Answer;

namespace {

// Sends requests to the driver through a rig and checks each reply's status and byte count along
// with what the request leaves behind: mode, detail code, time-outs and port accesses. Most tests
// share a fixture with port 1 selected and a scripted peripheral behind it, which queues reverse
// data, swallows chosen handshake answers or holds Busy. Waits run on a simulated clock, so long
// time-outs cost no real time and elapsed times can be bounded closely. Tests about the state
// before a port is selected, about sharing and about loading build their own driver, because the
// fixture has already passed those points.
constexpr ULONG kUndefined807 = 0x9200201C;
constexpr ULONG kUndefined808 = 0x92002020;

// Members initialise in declaration order: the driver rig first, then the port added to it, then
// that port's peripheral. The port is therefore described before SetUp loads the driver, which
// looks for its ports while loading.
class Device : public ::testing::Test {
protected:
    rig::Driver d;
    sim::CSimPort& port = d.AddPort1();
    sim::CSimPeripheral& peer = port.Peripheral();

    // Selecting needs a loaded driver, and port requests need a selected port, so the order is
    // fixed. The five time-outs are also the reference values that WrongBufferLengthsChangeNothing
    // compares with.
    void SetUp() override {
        ASSERT_EQ(d.Load(), STATUS_SUCCESS);
        ASSERT_EQ(d.Select(1), STATUS_SUCCESS);
        ASSERT_EQ(d.SetTimeOuts(100, 10, 1000, 10, 1000), STATUS_SUCCESS);
    }
};

// Callers compile these numbers in, so they are spelled out here and not computed. By the Windows
// control code layout 0x92002000 is device type 0x9200, function 0x800, buffered, any access; each
// next function adds 4, so 0x92002024 is function 0x809.
TEST(DeviceCodes, ControlCodesAreTheContract) {
    EXPECT_EQ(IOCTL_TORV1284_GET_LPT_MODE, 0x92002000u);
    EXPECT_EQ(IOCTL_TORV1284_GET_1284_MODE, 0x92002004u);
    EXPECT_EQ(IOCTL_TORV1284_NEGOTIATION, 0x92002008u);
    EXPECT_EQ(IOCTL_TORV1284_TERMINATION, 0x9200200Cu);
    EXPECT_EQ(IOCTL_TORV1284_CHECK_SPECIAL_LINES, 0x92002010u);
    EXPECT_EQ(IOCTL_TORV1284_SET_TIMEOUT, 0x92002014u);
    EXPECT_EQ(IOCTL_TORV1284_GET_PORT_INFO, 0x92002018u);
    EXPECT_EQ(IOCTL_TORV1284_GET_ERROR_CODE, 0x92002024u);
}

TEST_F(Device, IsNamedLinkedAndDirect) {
    PDEVICE_OBJECT dev = windk::FindDevice(u"\\Device\\Torv12840");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(d.Device(), dev);
    EXPECT_EQ(dev->DeviceType, 0x9200u);
    EXPECT_EQ(dev->Characteristics, 0u);
    EXPECT_TRUE(dev->Flags & DO_DIRECT_IO);
    // With DO_EXCLUSIVE the I/O manager would refuse every second open, and the shared opens
    // tested in DeviceOpen could not succeed.
    EXPECT_FALSE(dev->Flags & DO_EXCLUSIVE);
    // 0xAA is the mode reported while no 1284 mode is negotiated. Selecting the port and setting
    // the time-outs must leave both this and the detail code as they are.
    EXPECT_EQ(d.Torv().TransferMode(), 0xAA);
    EXPECT_EQ(d.Torv().DetailCode(), 0);
}

// The length is checked before any port work, so the access count stays the same even though a
// port is selected.
TEST_F(Device, ZeroLengthTransfersAreInvalidAndTouchNothing) {
    const unsigned before = d.machine.Accesses();
    std::vector<UCHAR> none;
    for (const Reply& a : {d.Read(none), d.Write(none)}) {
        EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(a.information, 0u);
        EXPECT_TRUE(a.completed);
    }
    EXPECT_EQ(d.machine.Accesses(), before);
}

// Without a negotiated reverse mode a read is no error: it succeeds with 0 bytes, although the
// peripheral has three queued, and does not even sample the port.
TEST_F(Device, ReadWhileIdleMovesNothing) {
    peer.QueueReverse({1, 2, 3});
    std::vector<UCHAR> buf(3);
    const unsigned before = d.machine.Accesses();
    const Reply a = d.Read(buf);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 0u);
    EXPECT_EQ(d.machine.Accesses(), before);
}

// Each round reads exactly as many bytes as are queued, so the read ends without running dry and
// the mode survives it. Termination then brings the device back to 0xAA for the next negotiation.
TEST_F(Device, ReverseReadsInEachMode) {
    for (UCHAR mode : {0x00, 0x01, 0x10}) {
        SCOPED_TRACE(int(mode));
        ASSERT_EQ(d.Negotiate(mode), STATUS_SUCCESS);
        EXPECT_EQ(d.Mode(), mode);
        std::vector<UCHAR> data(40);
        // The start value differs by mode: 1 to 40 for 0x00, 2 to 41 for 0x01 and 17 to 56 for
        // 0x10. Bytes left over from an earlier round would not compare equal.
        std::iota(data.begin(), data.end(), UCHAR(mode + 1));
        peer.QueueReverse(data);
        std::vector<UCHAR> buf(40);
        const Reply a = d.Read(buf);
        EXPECT_EQ(a.status, STATUS_SUCCESS);
        EXPECT_EQ(a.information, 40u);
        EXPECT_EQ(buf, data);
        EXPECT_EQ(d.Mode(), mode);
        EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_TERMINATION, {}, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(d.Mode(), 0xAA);
    }
}

// Ten bytes are asked for and two are there. Running out of data is a successful short read, but
// unlike a read that is filled completely it drops the mode to 0xAA and leaves detail code 1.
TEST_F(Device, ReadPastTheDataEndsInCompatibilityMode) {
    ASSERT_EQ(d.Negotiate(0x00), STATUS_SUCCESS);
    peer.QueueReverse({0xA3, 0x5C});
    std::vector<UCHAR> buf(10);
    const Reply a = d.Read(buf);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 2u);
    EXPECT_EQ(d.Mode(), 0xAA);
    EXPECT_EQ(d.ErrorCode(), 1);
}

// A handshake that stops in the middle of a transfer is an error, yet the reply still carries the
// bytes received so far, and the device and the peripheral both end in compatibility mode.
TEST_F(Device, LostHandshakeIsDataLateAndTerminates) {
    struct Row {
        UCHAR mode;
        sim::Answer silence;
        // The occurrence of the answer from which the peripheral stays silent. In nibble mode the
        // second byte still counts although its closing answer is missing; in byte mode the third
        // byte never becomes ready, so two are counted there too.
        unsigned from;
        ULONG count;
        UCHAR detail;
    } rows[] = {{0x00, Answer::NibbleHighDone, 2, 2, 5}, {0x01, Answer::ByteReady, 3, 2, 9}};
    for (const Row& row : rows) {
        ASSERT_EQ(d.Negotiate(row.mode), STATUS_SUCCESS);
        peer.QueueReverse({1, 2, 3, 4});
        peer.Silence(row.silence, row.from);
        std::vector<UCHAR> buf(4);
        const auto a = d.Read(buf);
        EXPECT_EQ(a.status, STATUS_DATA_LATE_ERROR);
        EXPECT_EQ(a.information, row.count);
        EXPECT_EQ(d.Mode(), 0xAA);
        EXPECT_EQ(d.ErrorCode(), row.detail);
        EXPECT_EQ(peer.CurrentPhase(), sim::CSimPeripheral::Phase::Compat);
        // The read stopped with part of the four bytes untaken. Both the fault and that remainder
        // have to go, or the next row would negotiate against a silent peripheral and start with
        // old data.
        peer.ClearFaults();
        peer.DropReverse();
    }
}

// The first time-out is cut from 100 to 1 while each byte takes 3000 us. One byte gets through and
// the read then gives up, but no handshake was lost: the status is success and the negotiated mode
// stays.
TEST_F(Device, SlowByteIsASuccessfulShortRead) {
    ASSERT_EQ(d.SetTimeOuts(1, 10, 1000, 10, 1000), STATUS_SUCCESS);
    ASSERT_EQ(d.Negotiate(0x01), STATUS_SUCCESS);
    peer.QueueReverse({1, 2, 3, 4});
    peer.SetByteDelayUs(3000);
    std::vector<UCHAR> buf(4);
    const auto a = d.Read(buf);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 1u);
    EXPECT_EQ(d.Mode(), 0x01);
    EXPECT_EQ(d.ErrorCode(), 6);
}

// One kind of request takes two routes. While idle the bytes go out by the compatibility
// handshake; after negotiating 0x10 they go through the ECP forward channel, and the mode is kept
// afterwards.
TEST_F(Device, WriteInCompatibilityAndEcpMode) {
    const std::vector<UCHAR> data = {'h', 'e', 'l', 'l', 'o'};
    Reply a = d.Write(data);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 5u);
    EXPECT_EQ(peer.Received(), data);

    ASSERT_EQ(d.Negotiate(0x10), STATUS_SUCCESS);
    a = d.Write(data);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 5u);
    EXPECT_EQ(peer.EcpReceived(), data);
    EXPECT_EQ(d.Mode(), 0x10);
}

// Nibble and byte mode only carry data towards the host, so a write has to leave them first. It
// sends in compatibility mode and does not negotiate the old mode again.
TEST_F(Device, WriteAfterNibbleNegotiationTerminatesFirst) {
    for (UCHAR mode : {0x00, 0x01}) {
        ASSERT_EQ(d.Negotiate(mode), STATUS_SUCCESS);
        const Reply a = d.Write({0x42});
        EXPECT_EQ(a.status, STATUS_SUCCESS);
        EXPECT_EQ(a.information, 1u);
        EXPECT_EQ(d.Mode(), 0xAA);
        // Only the last byte is compared, so whatever the peripheral kept from the round before
        // does not matter.
        EXPECT_EQ(peer.Received().back(), 0x42);
    }
}

// Two ways to fail are told apart by count and detail code: Busy held from the start stops the
// first byte (0 sent, code 18), while Busy that stays up after a byte stops the next one (code
// 14).
TEST_F(Device, FailedCompatibilitySendIsUnsuccessfulWithTheCountSent) {
    peer.HoldBusy(sim::kForever);
    Reply a = d.Write({1, 2, 3});
    EXPECT_EQ(a.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(a.information, 0u);
    EXPECT_EQ(d.ErrorCode(), 18);

    peer.ClearFaults();
    d.Write({0});  // lets Busy go again
    peer.Silence(Answer::BusyRelease, 2);
    a = d.Write({1, 2, 3});
    // Busy is not released after the second byte. That byte has been handed over and counts, the
    // third cannot follow, so 2 of 3 are reported.
    EXPECT_EQ(a.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(a.information, 2u);
    EXPECT_EQ(d.ErrorCode(), 14);
}

// Request 0x40 succeeds without becoming the current mode, whether the device is idle or already
// in nibble mode.
TEST_F(Device, Request40LeavesTheMode) {
    for (UCHAR mode : {0xAA, 0x00}) {
        if (mode != 0xAA) {
            ASSERT_EQ(d.Negotiate(mode), STATUS_SUCCESS);
        }
        EXPECT_EQ(d.Negotiate(0x40), STATUS_SUCCESS);
        EXPECT_EQ(d.Mode(), mode);
    }
}

// The first two rows ask for modes that are refused with a well-behaved peripheral. The other
// three ask for supported modes, but the peripheral answers with Select at the wrong level: nibble
// mode expects it low, byte and ECP mode expect it high.
TEST_F(Device, FailedNegotiationIsDataLateAndIdle) {
    struct Row {
        const char* name;
        UCHAR request;
        bool wrongXflag;
    } rows[] = {{"0x04", 0x04, false}, {"0xFF", 0xFF, false}, {"nibble, Select high", 0x00, true},
                {"byte, Select low", 0x01, true}, {"ECP, Select low", 0x10, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting from byte mode gives the failure something to undo; from idle, a mode of 0xAA
        // afterwards would prove nothing. The wrong answer is switched on only after this step,
        // which has to succeed.
        ASSERT_EQ(d.Negotiate(0x01), STATUS_SUCCESS);
        peer.SetWrongXflag(row.wrongXflag);
        EXPECT_EQ(d.Negotiate(row.request), STATUS_DATA_LATE_ERROR);
        EXPECT_EQ(d.Mode(), 0xAA);
        peer.ClearFaults();
    }
}

// Termination takes no data, and its buffer lengths are not checked: 3 bytes in and 7 out are
// accepted, and 0 bytes are returned. While idle there is nothing to hand back to the peripheral,
// so the port is left alone.
TEST_F(Device, TerminationWhileIdleTouchesNothing) {
    const unsigned before = d.machine.Accesses();
    const Reply a = d.Ioctl(IOCTL_TORV1284_TERMINATION, {1, 2, 3}, 7);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 0u);
    EXPECT_EQ(d.machine.Accesses(), before);
}

// A code other than 0 does not mean failure; a plain one-byte write leaves 13. Fetching the code
// resets it, so it can be checked only once after a request.
TEST_F(Device, ErrorCodeIsClearedByReadingIt) {
    d.Write({1});
    const Reply first = d.Ioctl(IOCTL_TORV1284_GET_ERROR_CODE, {}, 1);
    EXPECT_EQ(first.status, STATUS_SUCCESS);
    EXPECT_EQ(first.information, 1u);
    EXPECT_EQ(first.out, std::vector<UCHAR>{13});
    EXPECT_EQ(d.ErrorCode(), 0);
}

// Lengths have to match exactly; a longer buffer is refused just like a shorter one. The time-out
// rows sit on both sides of the valid 20 bytes (five 32-bit values), and the port rows miss the 1
// byte in and 12 out in one direction each.
TEST_F(Device, WrongBufferLengthsChangeNothing) {
    d.Write({1});  // detail code 13 to keep
    struct Row {
        const char* name;
        ULONG code;
        ULONG in, out;
    } rows[] = {
        {"probe in 0", IOCTL_TORV1284_GET_LPT_MODE, 0, 1},  {"probe out 2", IOCTL_TORV1284_GET_LPT_MODE, 1, 2},
        {"mode out 0", IOCTL_TORV1284_GET_1284_MODE, 0, 0}, {"mode out 4", IOCTL_TORV1284_GET_1284_MODE, 4, 4},
        {"negotiate in 2", IOCTL_TORV1284_NEGOTIATION, 2, 0}, {"lines in 2", IOCTL_TORV1284_CHECK_SPECIAL_LINES, 2, 0},
        {"lines in 8", IOCTL_TORV1284_CHECK_SPECIAL_LINES, 8, 0}, {"time-outs in 16", IOCTL_TORV1284_SET_TIMEOUT, 16, 0},
        {"time-outs in 24", IOCTL_TORV1284_SET_TIMEOUT, 24, 0}, {"port in 2", IOCTL_TORV1284_GET_PORT_INFO, 2, 12},
        {"port out 8", IOCTL_TORV1284_GET_PORT_INFO, 1, 8},   {"error out 2", IOCTL_TORV1284_GET_ERROR_CODE, 0, 2},
        {"error out 0", IOCTL_TORV1284_GET_ERROR_CODE, 0, 0},
    };
    const unsigned before = d.machine.Accesses();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The filling is valid as content: 0x01 is a negotiable mode and an existing port, and
        // four of them make the time-out 0x01010101. If a length slipped through, the checks after
        // the loop would see the effect.
        std::vector<UCHAR> in(row.in, 0x01);
        in.resize(row.in);
        const Reply a = d.Ioctl(row.code, in, row.out);
        EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(a.information, 0u);
        EXPECT_TRUE(a.completed);
    }
    EXPECT_EQ(d.machine.Accesses(), before);
    // Still the values from SetUp, so the 16-byte and 24-byte records were not even stored in
    // part.
    const ULONG* t = d.Torv().TimeOuts();
    EXPECT_EQ(std::vector<ULONG>(t, t + 5), (std::vector<ULONG>{100, 10, 1000, 10, 1000}));
    EXPECT_EQ(d.Mode(), 0xAA);
    // Also shows that the two malformed error-code requests did not clear the code. It comes last
    // because reading the code resets it.
    EXPECT_EQ(d.ErrorCode(), 13);
}

// The first four values carry a single 1 in byte 0, 1, 2 and 3 in turn, so a wrong byte order
// shows up as a different number. The fifth shows that the largest value is stored as given,
// without a range check.
TEST_F(Device, TimeOutRecordIsLittleEndian) {
    const std::vector<UCHAR> in = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_SET_TIMEOUT, in, 0).status, STATUS_SUCCESS);
    const ULONG* t = d.Torv().TimeOuts();
    EXPECT_EQ(std::vector<ULONG>(t, t + 5), (std::vector<ULONG>{1, 0x100, 0x10000, 0x1000000, 0xFFFFFFFF}));
}

// The codes are the two gaps among the defined functions (0x807 and 0x808), the first one past the
// end (0x80A), a defined function under device type 0x9201, and 0. The fourth shows that the whole
// code is compared and not just its function part.
TEST_F(Device, UndefinedFunctionsAreNotImplemented) {
    for (ULONG code : {kUndefined807, kUndefined808, 0x92002028u, 0x92012000u, 0x00000000u}) {
        const Reply a = d.Ioctl(code, {0}, 1);
        EXPECT_EQ(a.status, STATUS_NOT_IMPLEMENTED) << std::hex << code;
        EXPECT_EQ(a.information, 0u);
        EXPECT_TRUE(a.completed);
    }
}

// The input is a 32-bit factor n, and the limit is n times the second time-out plus the third, in
// milliseconds. The lines are sampled once per round, with a 10 ms sleep in between.
TEST_F(Device, SpecialLinesWait) {
    ASSERT_EQ(d.SetTimeOuts(0, 0, 0, 0, 0), STATUS_SUCCESS);
    // n = 0, T2 = 0: one sample, one 10 ms sleep, then busy unless it matched.
    unsigned reads = port.Reads(1);
    LONGLONG start = d.machine.Clock().NowMs();
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_CHECK_SPECIAL_LINES, {0, 0, 0, 0}, 0).status, STATUS_DEVICE_BUSY);
    EXPECT_EQ(port.Reads(1) - reads, 1u);
    EXPECT_EQ(d.machine.Clock().Sleeps(), 1u);
    EXPECT_GE(d.machine.Clock().NowMs() - start, 10);

    peer.ForceStatusAt(0, 0x30 | 0x47);  // Busy high, PError and Select high, nFault low
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_CHECK_SPECIAL_LINES, {0, 0, 0, 0}, 0).status, STATUS_SUCCESS);
    // The total goes from 1 to 2: a first sample that matches is still followed by its sleep
    // before the request succeeds.
    EXPECT_EQ(d.machine.Clock().Sleeps(), 2u);
    peer.ForceStatusAt(0, 0x80 | 0x30 | 0x47);  // the same with Busy low is not the pattern
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_CHECK_SPECIAL_LINES, {0, 0, 0, 0}, 0).status, STATUS_DEVICE_BUSY);

    // The limit is taken modulo 2^32: 2 x 2^31 + 30 is 30 ms.
    peer.ClearFaults();
    ASSERT_EQ(d.SetTimeOuts(0, 0x80000000, 30, 0, 0), STATUS_SUCCESS);
    start = d.machine.Clock().NowMs();
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_CHECK_SPECIAL_LINES, {2, 0, 0, 0}, 0).status, STATUS_DEVICE_BUSY);
    // This bound proves the wrap. Without it the limit would be 2^32 + 30 ms, more than 49 days on
    // the simulated clock.
    EXPECT_LE(d.machine.Clock().NowMs() - start, 50);

    // n x T1 + T2 = 3 x 20 + 5 = 65 ms of 10 ms rounds.
    peer.ClearFaults();
    ASSERT_EQ(d.SetTimeOuts(0, 20, 5, 0, 0), STATUS_SUCCESS);
    reads = port.Reads(1);
    start = d.machine.Clock().NowMs();
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_CHECK_SPECIAL_LINES, {3, 0, 0, 0}, 0).status, STATUS_DEVICE_BUSY);
    // Eight samples 10 ms apart fall at 0, 10, ... 70 ms; the last is the first one beyond 65.
    // With the sleep after it the wait comes to about 80 ms, which is why the upper bound below is
    // 81.
    EXPECT_EQ(port.Reads(1) - reads, 8u);
    EXPECT_GE(d.machine.Clock().NowMs() - start, 65);
    EXPECT_LE(d.machine.Clock().NowMs() - start, 81);
}

// The caller always gets an idle device back: a peripheral that stops answering during termination
// changes neither the status nor the resulting mode.
TEST_F(Device, TerminationIdlesTheModeEvenWhenItsHandshakeFails) {
    for (Answer silent : {Answer::TerminationAck, Answer::TerminationDone}) {
        ASSERT_EQ(d.Negotiate(0x00), STATUS_SUCCESS);
        peer.Silence(silent);
        EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_TERMINATION, {}, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(d.Mode(), 0xAA);
        peer.ClearFaults();
    }
}

// Ends the waits once the simulated clock has passed a point.
class CancelAt final : public windk::Cancellation {
public:
    // The moment is fixed here, as now plus ms. Create the object after any set-up that advances
    // the simulated clock, or part of the span is already used up.
    CancelAt(sim::CSimClock& clock, LONGLONG ms) : m_clock(clock), m_at(clock.NowMs() + ms) {}
    // Nothing is signalled; the driver's waits have to ask. Once true it stays true as long as the
    // clock runs forward.
    bool Requested() override { return m_clock.NowMs() >= m_at; }

private:
    sim::CSimClock& m_clock;
    LONGLONG m_at;
};

// Each row blocks in a different wait that would last much longer than 20 ms, and the request has
// to come back cancelled soon after that moment, with the device idle.
TEST_F(Device, CancellationEndsEveryKindOfWait) {
    struct Row {
        const char* name;
        std::function<void()> setUp;
        std::function<Reply()> request;
        UCHAR mode;  // afterwards
    };
    // Longer than the single byte queued by the read rows. It is declared outside the rows because
    // their lambdas capture it by reference and run later.
    std::vector<UCHAR> buffer(8);
    const std::vector<UCHAR> data = {1, 2, 3, 4};
    // The first limit is 1 x 0xFFFFFFFE + 1 = 2^32 - 1 ms, about seven weeks and the longest that
    // does not wrap. Time-outs carry over from row to row, so the two read rows run with those of
    // the first row and the last row with those of the busy one.
    const std::vector<Row> rows = {
        {"special lines for weeks", [&] { d.SetTimeOuts(0, 0xFFFFFFFE, 1, 0, 0); },
         [&] { return d.Ioctl(IOCTL_TORV1284_CHECK_SPECIAL_LINES, {1, 0, 0, 0}, 0); }, 0xAA},
        {"nibble byte that never comes", [&] { d.Negotiate(0x00); peer.QueueReverse({1}); peer.Silence(Answer::NibbleLowReady); },
         [&] { return d.Read(buffer); }, 0xAA},
        {"byte that never comes", [&] { d.Negotiate(0x01); peer.QueueReverse({1}); peer.Silence(Answer::ByteReady); },
         [&] { return d.Read(buffer); }, 0xAA},
        {"peripheral busy for good", [&] { d.SetTimeOuts(0, 0, 0, 1000, 100000); peer.HoldBusy(sim::kForever); },
         [&] { return d.Write(data); }, 0xAA},
        {"negotiation unanswered", [&] { peer.Silence(Answer::NegotiationAck); },
         [&] { return d.Ioctl(IOCTL_TORV1284_NEGOTIATION, {0x01}, 0); }, 0xAA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Runs before the cancellation source is attached, so that negotiations made as
        // preparation are not cut short.
        row.setUp();
        CancelAt cancel(d.machine.Clock(), 20);
        d.cancel = &cancel;
        const LONGLONG start = d.machine.Clock().NowMs();
        const Reply r = row.request();
        // The source is local to this round, so it is detached before it goes out of scope.
        d.cancel = nullptr;
        EXPECT_EQ(r.status, STATUS_CANCELLED);
        EXPECT_TRUE(r.completed);
        EXPECT_GE(d.machine.Clock().NowMs() - start, 20);
        // 20 ms until the request for cancellation, one 10 ms round in which it may go unnoticed,
        // and 1 ms to spare.
        EXPECT_LE(d.machine.Clock().NowMs() - start, 31);
        EXPECT_EQ(d.Mode(), row.mode);
        peer.ClearFaults();
        peer.DropReverse();
    }
    // A source that never asks changes nothing: the wait runs its 65 ms.
    CancelAt never(d.machine.Clock(), 1'000'000'000);
    d.cancel = &never;
    ASSERT_EQ(d.SetTimeOuts(0, 20, 5, 0, 0), STATUS_SUCCESS);
    const LONGLONG start = d.machine.Clock().NowMs();
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_CHECK_SPECIAL_LINES, {3, 0, 0, 0}, 0).status, STATUS_DEVICE_BUSY);
    EXPECT_GE(d.machine.Clock().NowMs() - start, 65);
    // Nor does a source that asks while the lines answer at once.
    CancelAt now(d.machine.Clock(), 0);
    d.cancel = &now;
    // This source asks from the very first moment, but a port-info request has nothing to wait
    // for, so it completes normally.
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_GET_PORT_INFO, {1}, 12).status, STATUS_SUCCESS);
    // The fixture's driver outlives both local sources and must not keep a pointer to them.
    d.cancel = nullptr;
}

// The answer is both returned and remembered as the port kind; 130 is the result for an ECP port.
TEST_F(Device, ProbeAnswersThePortKind) {
    const Reply a = d.Ioctl(IOCTL_TORV1284_GET_LPT_MODE, {0x00}, 1);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 1u);
    EXPECT_EQ(a.out, std::vector<UCHAR>{130});
    EXPECT_EQ(d.Torv().PortKind(), 130);
}

// 0 and 4 are the values just outside the range. The request normally selects the port it names,
// so the check has to come before that: port 1 stays selected.
TEST_F(Device, PortNumbersOutsideOneToThreeAreRefused) {
    ASSERT_EQ(d.Select(1), STATUS_SUCCESS);
    for (UCHAR p : {0, 4, 5, 0x80, 0xFF}) {
        const Reply a = d.Ioctl(IOCTL_TORV1284_GET_PORT_INFO, {p}, 12);
        EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER) << int(p);
        EXPECT_EQ(a.information, 0u);
        EXPECT_EQ(d.Torv().SelectedPort(), 1);
    }
}

// Port 2 is a valid number without a port behind it. Unlike a bad number this returns the full 12
// bytes, all zero, with a failure status, and the selection and base address of port 1 remain.
TEST_F(Device, PortThatWasNotFound) {
    const Reply a = d.Ioctl(IOCTL_TORV1284_GET_PORT_INFO, {2}, 12);
    EXPECT_EQ(a.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(a.information, 12u);
    EXPECT_EQ(a.out, std::vector<UCHAR>(12, 0));
    EXPECT_EQ(d.Torv().SelectedPort(), 1);
    EXPECT_EQ(d.Torv().SelectedPortBase(), 0x378u);

    const Reply one = d.Ioctl(IOCTL_TORV1284_GET_PORT_INFO, {1}, 12);
    EXPECT_EQ(one.status, STATUS_SUCCESS);
    // Three little-endian 32-bit values: base 0x378, length 8, interrupt vector 7.
    EXPECT_EQ(one.out, (std::vector<UCHAR>{0x78, 0x03, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0}));
}

// Before a port is selected nothing may drive a port at address 0.
TEST(DeviceUnselected, PortRequestsAreRefusedUntilAPortIsSelected) {
    // The fixture cannot be used, since its SetUp selects port 1. Here the port is described and
    // found but not yet selected.
    rig::Driver d;
    d.AddPort1();
    ASSERT_EQ(d.Load(), STATUS_SUCCESS);
    std::vector<UCHAR> buf(4);
    const Reply refused[] = {
        d.Read(buf),
        d.Write({1, 2}),
        d.Ioctl(IOCTL_TORV1284_NEGOTIATION, {0x00}, 0),
        d.Ioctl(IOCTL_TORV1284_TERMINATION, {}, 0),
        d.Ioctl(IOCTL_TORV1284_CHECK_SPECIAL_LINES, {0, 0, 0, 0}, 0),
        d.Ioctl(IOCTL_TORV1284_GET_LPT_MODE, {0}, 1),
    };
    for (const Reply& a : refused) {
        EXPECT_EQ(a.status, STATUS_INVALID_DEVICE_STATE);
        EXPECT_EQ(a.information, 0u);
        EXPECT_TRUE(a.completed);
    }
    // A request malformed in itself is refused for that, selected port or not.
    std::vector<UCHAR> none;
    // Each of these is wrong in its length and also sent without a selected port. Getting
    // STATUS_INVALID_PARAMETER shows that the length check comes first.
    const Reply invalid[] = {
        d.Read(none),
        d.Write({}),
        d.Ioctl(IOCTL_TORV1284_NEGOTIATION, {0x00, 0x00}, 0),
        d.Ioctl(IOCTL_TORV1284_CHECK_SPECIAL_LINES, {0, 0}, 0),
        d.Ioctl(IOCTL_TORV1284_GET_LPT_MODE, {0}, 2),
    };
    for (const Reply& a : invalid) {
        EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(a.information, 0u);
        EXPECT_TRUE(a.completed);
    }
    // Counted from the start of the simulated machine, so loading the driver has not touched the
    // port either.
    EXPECT_EQ(d.machine.Accesses(), 0u);
    // What needs no port still works.
    EXPECT_EQ(d.Mode(), 0xAA);
    EXPECT_EQ(d.SetTimeOuts(1, 2, 3, 4, 5), STATUS_SUCCESS);
    EXPECT_EQ(d.ErrorCode(), 0);
    EXPECT_EQ(d.Select(1), STATUS_SUCCESS);
    // The same request was refused above; selecting the port is all that was missing.
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_TERMINATION, {}, 0).status, STATUS_SUCCESS);
}

// Share access 0 means exclusive. A second open succeeds only if both sides share, whichever came
// first.
TEST(DeviceOpen, ExclusiveAndSharedOpens) {
    rig::Driver d;
    ASSERT_EQ(d.Load(), STATUS_SUCCESS);
    struct Row {
        const char* name;
        USHORT first, second;
        NTSTATUS expected;
    } rows[] = {
        {"exclusive then exclusive", 0, 0, STATUS_SHARING_VIOLATION},
        {"exclusive then shared", 0, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
        {"shared then shared", FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_SHARE_READ, STATUS_SUCCESS},
        {"shared then exclusive", FILE_SHARE_READ, 0, STATUS_SHARING_VIOLATION},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<windk::FileHandle> a, b;
        ASSERT_EQ(windk::CreateFile(u"Torv12840", row.first, &a), STATUS_SUCCESS);
        EXPECT_EQ(windk::CreateFile(u"Torv12840", row.second, &b), row.expected);
        // A refused open must not be counted, or the count would never return to 0 and the device
        // would stay taken.
        EXPECT_EQ(d.Torv().OpenCount(), row.expected == STATUS_SUCCESS ? 2u : 1u);
        a.reset();
        b.reset();
        EXPECT_EQ(d.Torv().OpenCount(), 0u);
    }
    // Closing the exclusive handle frees the device for the next client.
    std::unique_ptr<windk::FileHandle> a;
    ASSERT_EQ(windk::CreateFile(u"Torv12840", 0, &a), STATUS_SUCCESS);
    EXPECT_EQ(a->Close(), STATUS_SUCCESS);
    ASSERT_EQ(windk::CreateFile(u"Torv12840", FILE_SHARE_READ, &a), STATUS_SUCCESS);
    EXPECT_EQ(windk::CreateFile(u"Torv12841", FILE_SHARE_READ, &a), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The driver loads only if its service key has an entry with the device's name, and either a value
// or a subkey will do.
TEST(DeviceLoad, NeedsTheDeviceEntryInTheServiceKey) {
    struct Row {
        const char* name;
        bool value, subkey;
        NTSTATUS expected;
    } rows[] = {{"value", true, false, STATUS_SUCCESS},
                {"subkey", false, true, STATUS_SUCCESS},
                {"neither", false, false, STATUS_INSUFFICIENT_RESOURCES}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig::Driver d;
        // Replaces what the rig set up, so that only the entries made below exist. The Start value
        // gives the key some content even in the "neither" row.
        d.registry = windk::MemoryRegistry();
        d.registry.SetValue(rig::kServiceKey, u"Start", windk::DwordValue(3));
        if (row.value) d.registry.SetValue(rig::kServiceKey, u"Torv12840", windk::DwordValue(1));
        if (row.subkey) d.registry.CreateKey(rig::kServiceKey + u"\\Torv12840");
        EXPECT_EQ(d.Load(), row.expected);
        const bool loaded = row.expected == STATUS_SUCCESS;
        EXPECT_EQ(windk::DeviceObjectCount(), loaded ? 1u : 0u);
        EXPECT_EQ(windk::SymbolicLinkCount(), loaded ? 1u : 0u);
        // Called after a failed load too. The object counts are global, so anything left here
        // would upset the next row.
        d.Unload();
        EXPECT_EQ(windk::DeviceObjectCount(), 0u);
        EXPECT_EQ(windk::SymbolicLinkCount(), 0u);
    }
}

// Each block makes the load fail at a different point and expects everything created up to then to
// be undone.
TEST(DeviceLoad, FailuresLeaveNothingBehind) {
    {  // no memory for the driver wrapper
        rig::Driver d;
        windk::FailPoolAllocations(1);
        EXPECT_EQ(d.Load(), STATUS_NO_MEMORY);
        EXPECT_EQ(windk::DeviceObjectCount(), 0u);
    }
    {  // the Win32 name is taken
        rig::Driver d;
        UNICODE_STRING link, target;
        RtlInitUnicodeString(&link, u"\\DosDevices\\Torv12840");
        RtlInitUnicodeString(&target, u"\\Device\\Other");
        // The test takes the name first, so the driver's own link collides during loading. The
        // device must not remain without its link.
        ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
        EXPECT_EQ(d.Load(), STATUS_OBJECT_NAME_COLLISION);
        EXPECT_EQ(windk::DeviceObjectCount(), 0u);
        // This link belongs to the test and not to the driver, so it has to go before the global
        // count below can be 0.
        IoDeleteSymbolicLink(&link);
    }
    EXPECT_EQ(windk::SymbolicLinkCount(), 0u);
    EXPECT_EQ(windk::LivePoolBlocks(), 0u);
}

}  // namespace
