// The device service over its socket, with the simulated peripheral.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "ServiceRig.h"

using svc::Raw;
using svc::Service;
using torv1284::Op;

namespace {

// What one library call gave back: its status, the byte count it reported, and the output cut to
// that count.
struct Call {
    torv1284_status status;
    uint32_t info;
    std::vector<uint8_t> out;
};

Call Ioctl(torv1284_handle* h, uint32_t code, std::vector<uint8_t> in, uint32_t outLength) {
    Call c{0, 0, std::vector<uint8_t>(outLength)};
    c.status = torv1284_device_io_control(h, code, in.data(), static_cast<uint32_t>(in.size()), c.out.data(),
                                          outLength, &c.info);
    // The buffer shrinks to the reported count, so comparing `out` checks length and content
    // together. The minimum keeps a count above outLength from growing it with zeros.
    c.out.resize(std::min(c.info, outLength));
    return c;
}

Call Read(torv1284_handle* h, uint32_t length) {
    Call c{0, 0, std::vector<uint8_t>(length)};
    c.status = torv1284_read(h, c.out.data(), length, &c.info);
    // A read may end short, so only the bytes reported are kept.
    c.out.resize(c.info);
    return c;
}

Call Write(torv1284_handle* h, const std::string& text) {
    Call c{0, 0, {}};
    c.status = torv1284_write(h, text.data(), static_cast<uint32_t>(text.size()), &c.info);
    return c;
}

// Three little-endian 32-bit values: base 0x378 as 78 03 00 00, length 8 and interrupt vector 7.
// The torv1284ctl test expects the same numbers as text.
const std::vector<uint8_t> kPort1 = {0x78, 0x03, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0};
const uint32_t kShared = TORV1284_SHARE_READ | TORV1284_SHARE_WRITE;
// In the Windows control code layout the function number sits in bits 2 to 13: 0x201C shifted
// right by 2 is 0x807.
constexpr uint32_t kUndefined807 = 0x9200201C;

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// One handle goes through the whole sequence, and each stage starts from the mode, selection and
// detail code that the one before left. Moving a step changes what the later ones should expect.
TEST(Service, EndToEnd) {
    Service s("e2e");
    ASSERT_TRUE(s.Start());
    torv1284_handle* h = nullptr;
    ASSERT_EQ(torv1284_open(s.socket.c_str(), kShared, &h), TORV1284_STATUS_SUCCESS);

    // Before a port is selected nothing drives a port.
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_NEGOTIATION, {0x00}, 0).status, TORV1284_STATUS_INVALID_DEVICE_STATE);

    // Asking for a port's information also selects that port, which is why the negotiation refused
    // just above succeeds below.
    Call c = Ioctl(h, TORV1284_IOCTL_GET_PORT_INFO, {1}, 12);
    EXPECT_EQ(c.status, TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(c.info, 12u);
    EXPECT_EQ(c.out, kPort1);

    // Nibble mode: the peripheral's greeting, then no more data ends the mode.
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_NEGOTIATION, {0x00}, 0).status, TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_GET_1284_MODE, {}, 1).out, std::vector<uint8_t>{0x00});
    // Asks for more than the peripheral has. The short read is a success, and the mode afterwards
    // is 0xAA, the value reported while no negotiated mode is active.
    c = Read(h, 100);
    EXPECT_EQ(c.status, TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(Text(c.out), torv1284::SimulatedMachine::kGreeting);
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_GET_1284_MODE, {}, 1).out, std::vector<uint8_t>{0xAA});
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_GET_ERROR_CODE, {}, 1).out, std::vector<uint8_t>{1});

    // Compatibility mode forward, then the echo back in byte mode.
    c = Write(h, "hello, port");
    EXPECT_EQ(c.status, TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(c.info, 11u);
    // Reading the detail code clears it: the first request returns 13 for a complete write, the
    // second returns 0.
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_GET_ERROR_CODE, {}, 1).out, std::vector<uint8_t>{13});
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_GET_ERROR_CODE, {}, 1).out, std::vector<uint8_t>{0});
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_NEGOTIATION, {0x01}, 0).status, TORV1284_STATUS_SUCCESS);
    // Takes 5 of the 11 echoed bytes. Data is left over, so byte mode is still on when the next
    // write comes.
    c = Read(h, 5);
    EXPECT_EQ(c.status, TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(Text(c.out), "hello");
    // A write in byte mode terminates it first.
    EXPECT_EQ(Write(h, "!").status, TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_GET_1284_MODE, {}, 1).out, std::vector<uint8_t>{0xAA});

    // The driver's statuses and counts, through the socket.
    struct Row {
        // Shown by SCOPED_TRACE, so a failure names its row.
        const char* name;
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t outLength;
        torv1284_status status;
        // The count is checked for failing calls too. Port 3 reports 12 bytes along with its
        // failure status, while port 4, out of range, reports none.
        uint32_t info;
    } rows[] = {
        {"probe", TORV1284_IOCTL_GET_LPT_MODE, {0x00}, 1, TORV1284_STATUS_SUCCESS, 1},
        {"time-outs of 16 bytes", TORV1284_IOCTL_SET_TIMEOUT, std::vector<uint8_t>(16), 0, TORV1284_STATUS_INVALID_PARAMETER, 0},
        {"time-outs of 24 bytes", TORV1284_IOCTL_SET_TIMEOUT, std::vector<uint8_t>(24), 0, TORV1284_STATUS_INVALID_PARAMETER, 0},
        {"error code into 2 bytes", TORV1284_IOCTL_GET_ERROR_CODE, {}, 2, TORV1284_STATUS_INVALID_PARAMETER, 0},
        {"function 0x807", kUndefined807, {}, 0, TORV1284_STATUS_NOT_IMPLEMENTED, 0},
        {"port 3, not found", TORV1284_IOCTL_GET_PORT_INFO, {3}, 12, TORV1284_STATUS_UNSUCCESSFUL, 12},
        {"port 4", TORV1284_IOCTL_GET_PORT_INFO, {4}, 12, TORV1284_STATUS_INVALID_PARAMETER, 0},
        {"negotiate 0x04", TORV1284_IOCTL_NEGOTIATION, {0x04}, 0, TORV1284_STATUS_DATA_LATE_ERROR, 0},
        {"terminate while idle", TORV1284_IOCTL_TERMINATION, {}, 0, TORV1284_STATUS_SUCCESS, 0},
        {"lines, n = 0", TORV1284_IOCTL_CHECK_SPECIAL_LINES, {0, 0, 0, 0}, 0, TORV1284_STATUS_DEVICE_BUSY, 0},
        {"time-outs", TORV1284_IOCTL_SET_TIMEOUT, std::vector<uint8_t>(20, 1), 0, TORV1284_STATUS_SUCCESS, 0},
    };
    // The rows run in order on the same handle. Time-outs are accepted only as 20 bytes, five
    // 32-bit values, so 16 and 24 are refused. The last row fills the record with ones, and the
    // state query below finds 0x01010101 in the first value.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        c = Ioctl(h, row.code, row.in, row.outLength);
        EXPECT_EQ(c.status, row.status);
        EXPECT_EQ(c.info, row.info);
    }
    // The loop compared only the count of the probe's output; this checks the value, the 130 that
    // torv1284ctl prints as ECP.
    EXPECT_EQ(Ioctl(h, TORV1284_IOCTL_GET_LPT_MODE, {0x00}, 1).out, std::vector<uint8_t>{130});
    c = Read(h, 4);  // idle
    EXPECT_EQ(c.status, TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(c.info, 0u);
    // A length of zero is refused in both directions, unlike the idle read above, which succeeds
    // with no bytes.
    EXPECT_EQ(Read(h, 0).status, TORV1284_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Write(h, "").status, TORV1284_STATUS_INVALID_PARAMETER);

    torv1284_state st{};
    // The query takes the socket's path and not the handle. It does not count as an open itself,
    // so open_count stays at 1.
    ASSERT_EQ(torv1284_query_state(s.socket.c_str(), &st), TORV1284_STATUS_SUCCESS);
    // The failed requests for ports 3 and 4 did not disturb the selection of port 1.
    EXPECT_EQ(st.selected_port, 1);
    EXPECT_EQ(st.transfer_mode, 0xAA);
    EXPECT_EQ(st.port_kind, 130);
    EXPECT_EQ(st.open_count, 1u);
    EXPECT_EQ(st.timeouts[0], 0x01010101u);
    EXPECT_EQ(torv1284_close(h), TORV1284_STATUS_SUCCESS);
}

TEST(Service, OpenRulesAcrossClients) {
    Service s("open");
    ASSERT_TRUE(s.Start());
    const char* path = s.socket.c_str();
    torv1284_handle *a = nullptr, *b = nullptr, *c = nullptr;
    // An exclusive open keeps out shared and exclusive ones alike, and a refused open leaves the
    // caller's handle null.
    ASSERT_EQ(torv1284_open(path, TORV1284_SHARE_EXCLUSIVE, &a), TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(torv1284_open(path, kShared, &b), TORV1284_STATUS_SHARING_VIOLATION);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(torv1284_open(path, TORV1284_SHARE_EXCLUSIVE, &b), TORV1284_STATUS_SHARING_VIOLATION);
    // The next open is not retried, so the service must have released the handle by the time this
    // call returns.
    EXPECT_EQ(torv1284_close(a), TORV1284_STATUS_SUCCESS);

    // Two opens that both share can stand together even with different share flags; an exclusive
    // one is refused while they last.
    ASSERT_EQ(torv1284_open(path, TORV1284_SHARE_READ, &a), TORV1284_STATUS_SUCCESS);
    ASSERT_EQ(torv1284_open(path, kShared, &b), TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(torv1284_open(path, TORV1284_SHARE_EXCLUSIVE, &c), TORV1284_STATUS_SHARING_VIOLATION);
    torv1284_close(a);
    torv1284_close(b);
    EXPECT_EQ(torv1284_open((s.socket + ".none").c_str(), kShared, &c), TORV1284_STATUS_OBJECT_NAME_NOT_FOUND);
}

// Opens exclusively, retrying while the service has not yet seen an earlier hang-up.
torv1284_status OpenExclusive(const std::string& path, torv1284_handle** h) {
    // Starting from the violation makes the loop run at least once. It tries up to 200 times at 10
    // ms, about two seconds, and any other status ends it at once.
    torv1284_status status = TORV1284_STATUS_SHARING_VIOLATION;
    for (int i = 0; i < 200 && status == TORV1284_STATUS_SHARING_VIOLATION; ++i) {
        status = torv1284_open(path.c_str(), TORV1284_SHARE_EXCLUSIVE, h);
        if (status == TORV1284_STATUS_SHARING_VIOLATION) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

TEST(Service, DroppedConnectionClosesItsHandle) {
    Service s("drop");
    ASSERT_TRUE(s.Start());
    // Variant 0 sends the whole read request, variant 1 only its first 7 bytes, and variant 2 all
    // but the last byte. Each then hangs up without a close request.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Raw raw(s.socket);
        ASSERT_TRUE(raw.connected);
        ASSERT_TRUE(raw.Request(static_cast<uint8_t>(Op::Open), 1, svc::Le32(0)));
        auto opened = raw.Next();
        ASSERT_TRUE(opened);
        ASSERT_EQ(Raw::Status(*opened), TORV1284_STATUS_SUCCESS);
        if (variant == 0) {
            // The payload is the control code 0x92002018 in little-endian order, an output length
            // of 12, and the input byte 1. It selects port 1, so that the read sent afterwards is
            // a real one for the device.
            raw.Request(static_cast<uint8_t>(Op::DeviceControl), 2, {0x18, 0x20, 0x00, 0x92, 12, 0, 0, 0, 1});
            raw.Next();  // selected port 1
        }
        std::vector<uint8_t> frame;
        torv1284::AppendFrame(frame, static_cast<uint8_t>(Op::Read), 3, svc::Le32(4000));
        if (variant == 1) frame.resize(7);  // hang up in the middle of a frame
        if (variant == 2) frame.resize(frame.size() - 1);
        raw.Send(frame);  // and, for the whole frame, before its reply
        // No close request was sent, so the service has to notice the hang-up and release the
        // handle itself.
        raw.Close();

        torv1284_handle* h = nullptr;
        // An exclusive open fails while any other handle is open, so its success shows that the
        // dropped one was closed.
        ASSERT_EQ(OpenExclusive(s.socket, &h), TORV1284_STATUS_SUCCESS);
        // The device must still answer for a new client after the interrupted request.
        const Call c = Ioctl(h, TORV1284_IOCTL_GET_PORT_INFO, {1}, 12);
        EXPECT_EQ(c.status, TORV1284_STATUS_SUCCESS);
        EXPECT_EQ(torv1284_close(h), TORV1284_STATUS_SUCCESS);
    }
}

TEST(Service, FramingErrorsAreAnsweredOrEndTheConnection) {
    Service s("frames");
    ASSERT_TRUE(s.Start());
    // One connection serves all the rows, which also shows that refusing a request does not end
    // the connection.
    Raw raw(s.socket);
    ASSERT_TRUE(raw.connected);
    struct Row {
        // Order matters here: the read before open has to precede the successful open, and the
        // second open has to follow it.
        const char* name;
        uint8_t op;
        std::vector<uint8_t> payload;
        // The last bytes of the control payloads are the output length: F8 FF 00 00 is 65528, F9
        // FF 00 00 is 65529, and 00 00 02 00 is 131072. The first gets as far as the device, which
        // refuses it with INVALID_PARAMETER; the others are turned down for their size.
        torv1284_status status;
    } rows[] = {
        {"read before open", static_cast<uint8_t>(Op::Read), svc::Le32(4), TORV1284_STATUS_INVALID_HANDLE},
        {"unknown op", 0x42, {}, TORV1284_STATUS_INVALID_DEVICE_REQUEST},
        {"open with a short payload", static_cast<uint8_t>(Op::Open), {0, 0}, TORV1284_STATUS_INVALID_PARAMETER},
        {"open with share above 16 bits", static_cast<uint8_t>(Op::Open), svc::Le32(0x10000), TORV1284_STATUS_INVALID_PARAMETER},
        {"open", static_cast<uint8_t>(Op::Open), svc::Le32(3), TORV1284_STATUS_SUCCESS},
        {"open twice", static_cast<uint8_t>(Op::Open), svc::Le32(3), TORV1284_STATUS_INVALID_DEVICE_REQUEST},
        {"control without its header", static_cast<uint8_t>(Op::DeviceControl), {1, 2, 3}, TORV1284_STATUS_INVALID_PARAMETER},
        {"read too long", static_cast<uint8_t>(Op::Read), svc::Le32(70000), TORV1284_STATUS_INVALID_BUFFER_SIZE},
        // The longest read whose reply fits a frame reaches the device (no port is selected yet)...
        {"read of the longest length", static_cast<uint8_t>(Op::Read), svc::Le32(65528), TORV1284_STATUS_INVALID_DEVICE_STATE},
        // ...one byte more does not.
        {"read one byte longer", static_cast<uint8_t>(Op::Read), svc::Le32(65529), TORV1284_STATUS_INVALID_BUFFER_SIZE},
        {"output of the longest length", static_cast<uint8_t>(Op::DeviceControl), {0x04, 0x20, 0x00, 0x92, 0xF8, 0xFF, 0, 0}, TORV1284_STATUS_INVALID_PARAMETER},
        {"output one byte longer", static_cast<uint8_t>(Op::DeviceControl), {0x04, 0x20, 0x00, 0x92, 0xF9, 0xFF, 0, 0}, TORV1284_STATUS_INVALID_BUFFER_SIZE},
        {"output too long", static_cast<uint8_t>(Op::DeviceControl), {0x04, 0x20, 0x00, 0x92, 0, 0, 2, 0}, TORV1284_STATUS_INVALID_BUFFER_SIZE},
        {"state", static_cast<uint8_t>(Op::State), {}, TORV1284_STATUS_SUCCESS},
    };
    uint32_t seq = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first request carries 101, and each reply must repeat the number of its own request.
        ASSERT_TRUE(raw.Request(row.op, ++seq, row.payload));
        auto reply = raw.Next();
        ASSERT_TRUE(reply);
        // The reply bit is added to whatever operation was sent, even the unknown 0x42.
        EXPECT_EQ(reply->op, row.op | torv1284::kReplyBit);
        EXPECT_EQ(reply->seq, seq);
        EXPECT_EQ(Raw::Status(*reply), row.status);
    }
    // Nonzero flags are refused; the connection goes on.
    raw.Send({8, 0, 0, 0, static_cast<uint8_t>(Op::State), 1, 0, 0, 9, 0, 0, 0});
    auto flagged = raw.Next();
    ASSERT_TRUE(flagged);
    EXPECT_EQ(Raw::Status(*flagged), TORV1284_STATUS_INVALID_PARAMETER);
    // A length that cannot be right ends the connection.
    raw.Send({0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0});
    auto last = raw.Next();
    ASSERT_TRUE(last);
    EXPECT_EQ(Raw::Status(*last), TORV1284_STATUS_INVALID_BUFFER_SIZE);
    EXPECT_FALSE(raw.Next(2000));
}

TEST(Service, CloseEndsTheConnection) {
    Service s("close");
    ASSERT_TRUE(s.Start());
    Raw raw(s.socket);
    ASSERT_TRUE(raw.connected);
    // All three frames leave in one send, so the state request can already be waiting at the
    // service when it handles the close.
    std::vector<uint8_t> frames;
    torv1284::AppendFrame(frames, static_cast<uint8_t>(Op::Open), 1, svc::Le32(3));
    torv1284::AppendFrame(frames, static_cast<uint8_t>(Op::Close), 2, {});
    torv1284::AppendFrame(frames, static_cast<uint8_t>(Op::State), 3, {});
    ASSERT_TRUE(raw.Send(frames));
    for (uint32_t seq : {1u, 2u}) {
        auto r = raw.Next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->seq, seq);
        EXPECT_EQ(Raw::Status(*r), TORV1284_STATUS_SUCCESS);
    }
    EXPECT_FALSE(raw.Next(2000));  // nothing after the close is run or answered
    torv1284_state st{};
    // A separate query confirms that the close released the handle.
    ASSERT_EQ(torv1284_query_state(s.socket.c_str(), &st), TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(st.open_count, 0u);
}

TEST(Service, ConnectionsBeyondTheMaximumAreRefused) {
    torv1284::ServerConfig config;
    config.maxConnections = 2;
    Service s("max", config);
    ASSERT_TRUE(s.Start());
    auto first = std::make_unique<Raw>(s.socket);
    Raw second(s.socket);
    // connect can succeed before the service has accepted the connection. A round trip on each
    // makes sure that both are counted before the third one arrives.
    for (Raw* r : {first.get(), &second}) {
        ASSERT_TRUE(r->Request(static_cast<uint8_t>(Op::State), 1, {}));
        ASSERT_TRUE(r->Next());
    }
    Raw third(s.socket);
    // The refusal arrives without any request having been sent.
    auto refusal = third.Next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->op, static_cast<uint8_t>(Op::Refused) | torv1284::kReplyBit);
    EXPECT_EQ(Raw::Status(*refusal), TORV1284_STATUS_TOO_MANY_OPENED_FILES);
    EXPECT_FALSE(third.Next(1000));
    torv1284_handle* h = nullptr;
    // The library must turn that same refusal into the status of the open, and leave the handle
    // null.
    EXPECT_EQ(torv1284_open(s.socket.c_str(), kShared, &h), TORV1284_STATUS_TOO_MANY_OPENED_FILES);
    EXPECT_EQ(h, nullptr);
    // Once one leaves there is room again.
    first.reset();
    // The open that follows is not retried, so the service gets a moment to notice the hang-up and
    // free the place.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(torv1284_open(s.socket.c_str(), kShared, &h), TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(torv1284_close(h), TORV1284_STATUS_SUCCESS);
}

TEST(Service, ClientTimeLimitsEndTheCallNotTheHandle) {
    Service s("timeout");
    ASSERT_TRUE(s.Start());
    torv1284_handle* waiter = nullptr;
    ASSERT_EQ(torv1284_open(s.socket.c_str(), kShared, &waiter), TORV1284_STATUS_SUCCESS);
    // Selects port 1, without which the line wait below would have no port to watch.
    ASSERT_EQ(Ioctl(waiter, TORV1284_IOCTL_GET_PORT_INFO, {1}, 12).status, TORV1284_STATUS_SUCCESS);
    // A line wait of 2^29 ms of simulated time: a second or so of the service's time.
    std::vector<uint8_t> record;
    // Five little-endian values make up the 20-byte record. Only the second is set: 0x1FFFFFFF is
    // 536,870,911 ms, about six days of simulated time.
    for (uint32_t t : {0u, 0x1FFFFFFFu, 0u, 0u, 0u}) torv1284::PutLe32(record, t);
    ASSERT_EQ(Ioctl(waiter, TORV1284_IOCTL_SET_TIMEOUT, record, 0).status, TORV1284_STATUS_SUCCESS);

    // A call with a limit gives up; the request goes on in the service.
    ASSERT_EQ(torv1284_set_timeout(waiter, 200), TORV1284_STATUS_SUCCESS);
    auto start = std::chrono::steady_clock::now();
    // The input is n = 1 as four bytes, so the wait is 1 x T1 + T2 with T2 zero.
    EXPECT_EQ(Ioctl(waiter, TORV1284_IOCTL_CHECK_SPECIAL_LINES, {1, 0, 0, 0}, 0).status, TORV1284_STATUS_IO_TIMEOUT);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The call must not give up early. The upper bound is loose, so that a slow machine does not
    // fail the test.
    EXPECT_GE(ms, 200.0);
    EXPECT_LT(ms, 5000.0);

    // A second client with a limit cannot even open while that request runs.
    torv1284_handle* other = nullptr;
    // This relies on the line wait still running some 300 ms after it began, and on the service
    // not answering others meanwhile.
    EXPECT_EQ(torv1284_open_timeout(s.socket.c_str(), kShared, 100, &other), TORV1284_STATUS_IO_TIMEOUT);
    EXPECT_EQ(other, nullptr);

    // Without a limit the next call waits for the wait to end and skips its late reply.
    EXPECT_EQ(torv1284_set_timeout(waiter, 0), TORV1284_STATUS_SUCCESS);
    torv1284_state st{};
    // The reply to the abandoned line wait comes first on this connection. If it were not skipped,
    // it would be taken for the answer to this request.
    EXPECT_EQ(torv1284_get_state(waiter, &st), TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(st.selected_port, 1);
    EXPECT_EQ(st.timeouts[1], 0x1FFFFFFFu);
    // A further request shows that replies are still matched to their own requests.
    const Call mode = Ioctl(waiter, TORV1284_IOCTL_GET_1284_MODE, {}, 1);
    EXPECT_EQ(mode.status, TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(mode.out, std::vector<uint8_t>{0xAA});
    EXPECT_EQ(torv1284_close(waiter), TORV1284_STATUS_SUCCESS);
}

TEST(Service, PeerAllowedByUserGroupOrRoot) {
    // With neither set, the service's own user and root may connect. Naming user 1000 admits that
    // user and no longer user 500, under whom the service runs. Naming group 7 admits a peer that
    // has it as its main group or among the extra ones, as in {20, 7}.
    torv1284::ServerConfig none, user, group;
    user.user = 1000;
    group.group = 7;
    struct Row {
        const torv1284::ServerConfig* config;
        torv1284::PeerCredentials peer;
        bool allowed;
    } rows[] = {
        {&none, {1, 0, 0, {}}, true},          {&none, {1, 500, 500, {}}, true},  // the service's own user
        {&none, {1, 501, 500, {}}, false},     {&user, {1, 1000, 1, {}}, true},
        {&user, {1, 500, 500, {}}, false},     {&group, {1, 1001, 7, {}}, true},
        {&group, {1, 1001, 100, {20, 7}}, true}, {&group, {1, 1001, 100, {20}}, false},
        {&group, {1, 0, 0, {}}, true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(torv1284::PeerAllowed(row.peer, *row.config, 500), row.allowed) << row.peer.uid << "/" << row.peer.gid;
}

TEST(Service, UnauthorisedPeerIsRefusedBeforeAnyRequest) {
    torv1284::ServerConfig config;
    // Under /tmp, so that the stranger can reach the socket whatever the test folder's parents allow.
    char folder[] = "/tmp/torv1284-refuse-XXXXXX";
    // mkdtemp writes the name over the X characters, so the array must be writable. It creates the
    // folder with mode 0700, hence the chmod after it.
    ASSERT_NE(mkdtemp(folder), nullptr);
    chmod(folder, 0755);
    // The inner folder does not exist yet; the service makes it with folderMode.
    config.socketPath = std::string(folder) + "/s/dev.sock";
    // Wide modes, so that only the credentials check stands in the way.
    config.socketMode = 0666;
    config.folderMode = 0755;
    // Root can turn the child into another user. Without root nobody can change user, so the
    // configuration names a different user and group instead, and the test's own user becomes the
    // stranger.
    const bool root = geteuid() == 0;
    const uid_t stranger = 65534;
    if (!root) {
        config.user = getuid() + 1;
        config.group = getgid() + 1;
    }
    Service s("refuse", config);
    // The peer is forked before the service's thread starts, and waits for it.
    int ready[2];
    // The child blocks on this pipe until the parent has tried to start the service.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so that it runs neither the test framework's exit code nor
    // destructors copied from the parent. Each step has its own number, which tells from the exit
    // code where it stopped.
    if (child == 0) {
        char go;
        // If the child kept this end open, a parent that died would leave it waiting for ever
        // instead of reading end of file.
        close(ready[1]);
        if (read(ready[0], &go, 1) != 1) _exit(9);
        // The order is fixed: once setuid has given up root, changing the groups is no longer
        // permitted.
        if (root && (setgroups(0, nullptr) != 0 || setgid(stranger) != 0 || setuid(stranger) != 0)) _exit(10);
        Raw raw(s.socket);
        if (!raw.connected) _exit(11);
        raw.Request(static_cast<uint8_t>(Op::Open), 1, svc::Le32(0));
        auto reply = raw.Next();
        if (!reply) _exit(12);
        if (reply->op != (static_cast<uint8_t>(Op::Refused) | torv1284::kReplyBit)) _exit(13);
        if (Raw::Status(*reply) != TORV1284_STATUS_ACCESS_DENIED) _exit(14);
        if (raw.Next(2000)) _exit(15);  // and then dropped
        torv1284_handle* h = nullptr;
        // The library has to report the refusal as a status and leave the handle null.
        if (torv1284_open(s.socket.c_str(), 0, &h) != TORV1284_STATUS_ACCESS_DENIED || h) _exit(16);
        _exit(0);
    }
    close(ready[0]);
    // The result is kept and checked only after the child has been collected. If the start fails,
    // the child still gets its byte, cannot connect, and exits with 11.
    const bool started = s.Start();
    [[maybe_unused]] ssize_t n = write(ready[1], "g", 1);
    close(ready[1]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);

    torv1284_state st{};
    // Without root the parent is a stranger as well and is denied. The state then keeps its zeros,
    // so the open count below is 0 in both cases.
    ASSERT_EQ(torv1284_query_state(s.socket.c_str(), &st), root ? TORV1284_STATUS_SUCCESS : TORV1284_STATUS_ACCESS_DENIED);
    EXPECT_EQ(st.open_count, 0u);
    // The service is stopped before the folder that holds its socket is removed.
    s.Stop();
    std::filesystem::remove_all(folder);
}

// A socket file left behind by a service that has gone, in a folder of mode 0750.
void LeaveSocket(const std::string& folder, const std::string& socket, mode_t mode) {
    std::filesystem::create_directories(folder);
    // Within the default folder mode, so only the socket's own mode can decide the result.
    chmod(folder.c_str(), 0750);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
    // bind creates the file, and closing the descriptor does not remove it. With no listener
    // behind it, it looks like the socket of a service that has ended.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The mode is set after bind because the umask takes bits away from a newly created file.
    chmod(socket.c_str(), mode);
    close(fd);
}

TEST(Service, RefusesToStartWherePermissionsAreWider) {
    struct Row {
        const char* name;
        // Runs before the service is built and puts the folder into the state under test.
        std::function<void(const std::string& folder, const std::string& socket)> prepare;
        const char* message;  // empty: starts
    } rows[] = {
        {"socket 0666", [](auto& folder, auto& socket) {
             LeaveSocket(folder, socket, 0666);
         }, "wider than 0660"},
        {"folder 0777", [](auto& folder, auto&) {
             std::filesystem::create_directories(folder);
             // Set with chmod because the umask would narrow the mode of a newly created folder.
             chmod(folder.c_str(), 0777);
         }, "wider than 0750"},
        {"a file in the way", [](auto& folder, auto& socket) {
             std::filesystem::create_directories(folder);
             chmod(folder.c_str(), 0750);
             // An ordinary file at the socket's path must stop the start; it is not treated as a
             // stale socket.
             std::ofstream(socket) << "x";
         }, "not a socket"},
        {"stale socket 0660 is replaced", [](auto& folder, auto& socket) {
             // The leftover is narrower than the 0660 allowed, so it does not stop the start, and
             // the checks below expect the socket to be at 0660 afterwards.
             LeaveSocket(folder, socket, 0600);
         }, ""},
        {"new folder", [](auto&, auto&) {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row left, so each row prepares its own folder from nothing.
        const std::string folder = svc::TempFolder("wide");
        torv1284::ServerConfig config;
        config.socketPath = folder + "/dev.sock";
        // Must come before Start, which does the checking.
        row.prepare(folder, config.socketPath);
        Service s("wide", config);
        std::string error;
        const bool started = s.Start(&error);
        EXPECT_EQ(started, std::string(row.message).empty()) << error;
        if (!started) {
            EXPECT_NE(error.find(row.message), std::string::npos) << error;
            continue;
        }
        struct stat st {};
        ASSERT_EQ(stat(config.socketPath.c_str(), &st), 0);
        // The mask drops the file type bits and leaves only the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0750u);
        // A second service on the same socket refuses.
        Service second("wide2", config);
        EXPECT_FALSE(second.Start(&error));
        EXPECT_NE(error.find("another service"), std::string::npos) << error;
    }
}

// Malformed, oversized and unknown frames from one client, 10 000 of them,
// while another client keeps getting right answers.
TEST(Service, RandomFramesHurtNobody) {
    Service s("random");
    ASSERT_TRUE(s.Start());
    torv1284_handle* good = nullptr;
    ASSERT_EQ(torv1284_open(s.socket.c_str(), kShared, &good), TORV1284_STATUS_SUCCESS);

    // The fixed seed sends the same frames on each run; only the timing differs.
    std::mt19937 rng(1284);
    // Gives 0 to n - 1, so n must not be zero.
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    // The eight entries match the pick(8) that chooses among them below; change both together.
    const uint32_t codes[] = {TORV1284_IOCTL_GET_LPT_MODE, TORV1284_IOCTL_GET_1284_MODE, TORV1284_IOCTL_NEGOTIATION,
                              TORV1284_IOCTL_TERMINATION, TORV1284_IOCTL_CHECK_SPECIAL_LINES,
                              TORV1284_IOCTL_GET_PORT_INFO, TORV1284_IOCTL_GET_ERROR_CODE, kUndefined807};
    auto raw = std::make_unique<Raw>(s.socket);
    int reconnects = 0;
    for (int i = 0; i < 10000; ++i) {
        // From 0 to 47 random bytes, which often is too short for the operation chosen.
        std::vector<uint8_t> payload(pick(48));
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        uint8_t op = static_cast<uint8_t>(pick(8));
        // About one frame in ten has its operation replaced by any byte value, mostly unknown
        // ones.
        if (pick(10) == 0) op = static_cast<uint8_t>(rng());
        // Eight bytes are needed for the code and the output length that are written over the
        // start; what follows stays random and becomes the input.
        if (op == static_cast<uint8_t>(Op::DeviceControl) && payload.size() >= 8 && pick(2)) {
            // Mostly real codes (not the time-outs: a line wait of n x T1 + T2 could then run for
            // weeks of simulated time), with random lengths.
            const auto code = svc::Le32(codes[pick(8)]);
            std::copy(code.begin(), code.end(), payload.begin());
            // Three times in four the length is 0 to 15, otherwise it is any 32-bit number.
            const auto out = svc::Le32(pick(4) ? pick(16) : rng());
            std::copy(out.begin(), out.end(), payload.begin() + 4);
        }
        if (op == static_cast<uint8_t>(Op::Read) && payload.size() >= 4 && pick(2)) {
            const auto n = svc::Le32(pick(3) ? pick(64) : rng());
            // The payload becomes exactly the four bytes of the length, so that these reads are
            // well formed.
            payload.assign(n.begin(), n.end());
        }
        std::vector<uint8_t> frame;
        torv1284::AppendFrame(frame, op, static_cast<uint32_t>(i), payload);
        // Four of the twenty values damage the finished frame, so about four frames in five go out
        // as built.
        switch (pick(20)) {
            case 0: frame[5] = static_cast<uint8_t>(rng()); break;                         // flags
            case 1: frame[0] = static_cast<uint8_t>(pick(8)); frame[1] = frame[2] = frame[3] = 0; break;  // too short
            // A nonzero top byte makes the claimed length at least 16,777,216.
            case 2: frame[3] = static_cast<uint8_t>(1 + pick(255)); break;                 // oversized
            // The service takes the start of the next frame as the missing rest, so the damage
            // spreads to whatever follows on that connection.
            case 3: frame.resize(pick(static_cast<uint32_t>(frame.size()))); break;        // cut short
            default: break;
        }
        // Replies are drained without being checked, so that they do not pile up unread in the
        // connection.
        if (!raw->Send(frame) || !raw->Drain()) {
            raw = std::make_unique<Raw>(s.socket);  // the service ended that connection
            ASSERT_TRUE(raw->connected);
            ++reconnects;
        }
        // The second client is checked a hundred times in all, each time with one request that
        // succeeds and one that must fail in a known way.
        if (i % 100 == 0) {
            const Call c = Ioctl(good, TORV1284_IOCTL_GET_PORT_INFO, {1}, 12);
            ASSERT_EQ(c.status, TORV1284_STATUS_SUCCESS) << i;
            ASSERT_EQ(c.out, kPort1);
            ASSERT_EQ(Ioctl(good, kUndefined807, {}, 0).status, TORV1284_STATUS_NOT_IMPLEMENTED);
        }
    }
    // Hangs up before the final checks, which leave the well-behaved client alone with the
    // service.
    raw.reset();
    // Frames that end their connection did end it: how many closes the client
    // notices depends on how far the service got before the next frame, so
    // only a floor well below the usual count is asserted.
    EXPECT_GT(reconnects, 20);
    torv1284_state st{};
    ASSERT_EQ(torv1284_query_state(s.socket.c_str(), &st), TORV1284_STATUS_SUCCESS);
    EXPECT_EQ(Ioctl(good, TORV1284_IOCTL_GET_PORT_INFO, {1}, 12).out, kPort1);
    EXPECT_EQ(torv1284_close(good), TORV1284_STATUS_SUCCESS);
}

// Eight clients, 1000 mixed requests each, port-driving ones among them: every reply right and in order.
TEST(Service, EightClientsUnderLoad) {
    Service s("load");
    ASSERT_TRUE(s.Start());
    {
        // Selects the port and sets short time-outs for all the clients. Both belong to the device
        // and outlive this handle, so the threads can use the port without selecting it.
        torv1284_handle* h = nullptr;
        ASSERT_EQ(torv1284_open(s.socket.c_str(), kShared, &h), TORV1284_STATUS_SUCCESS);
        ASSERT_EQ(Ioctl(h, TORV1284_IOCTL_GET_PORT_INFO, {1}, 12).status, TORV1284_STATUS_SUCCESS);
        std::vector<uint8_t> record;
        for (uint32_t t : {100u, 10u, 1000u, 10u, 1000u}) torv1284::PutLe32(record, t);
        ASSERT_EQ(Ioctl(h, TORV1284_IOCTL_SET_TIMEOUT, record, 0).status, TORV1284_STATUS_SUCCESS);
        torv1284_close(h);
    }
    struct Expect {
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t outLength;
        torv1284_status status;
        // The size is compared with the reported count even where anyOut is set, so those rows
        // hold one placeholder byte.
        std::vector<uint8_t> out;
        bool anyOut = false;  // drives the port: what it answers depends on the other clients
    };
    const std::vector<Expect> mix = {
        {TORV1284_IOCTL_NEGOTIATION, {0x00}, 0, TORV1284_STATUS_SUCCESS, {}},
        {TORV1284_IOCTL_NEGOTIATION, {0x01}, 0, TORV1284_STATUS_SUCCESS, {}},
        {TORV1284_IOCTL_NEGOTIATION, {0x10}, 0, TORV1284_STATUS_SUCCESS, {}},
        {TORV1284_IOCTL_GET_LPT_MODE, {0x00}, 1, TORV1284_STATUS_SUCCESS, {0}, true},
        {TORV1284_IOCTL_GET_PORT_INFO, {1}, 12, TORV1284_STATUS_SUCCESS, kPort1},
        {TORV1284_IOCTL_GET_PORT_INFO, {3}, 12, TORV1284_STATUS_UNSUCCESSFUL, std::vector<uint8_t>(12)},
        {TORV1284_IOCTL_GET_PORT_INFO, {9}, 12, TORV1284_STATUS_INVALID_PARAMETER, {}},
        {TORV1284_IOCTL_GET_1284_MODE, {}, 1, TORV1284_STATUS_SUCCESS, {0}, true},
        {TORV1284_IOCTL_GET_ERROR_CODE, {}, 1, TORV1284_STATUS_SUCCESS, {0}, true},
        {TORV1284_IOCTL_TERMINATION, {}, 0, TORV1284_STATUS_SUCCESS, {}},
        {TORV1284_IOCTL_SET_TIMEOUT, std::vector<uint8_t>(16), 0, TORV1284_STATUS_INVALID_PARAMETER, {}},
        {kUndefined807, {}, 0, TORV1284_STATUS_NOT_IMPLEMENTED, {}},
    };
    constexpr int kClients = 8, kRequests = 1000;
    // Shared by all the threads, hence atomic.
    std::atomic<int> wrong{0}, done{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
        // t is captured by value; by reference, it would change under the thread as the loop goes
        // on.
        clients.emplace_back([&, t] {
            torv1284_handle* h = nullptr;
            if (torv1284_open(s.socket.c_str(), kShared, &h) != TORV1284_STATUS_SUCCESS) {
                // A client that cannot open counts all its requests as wrong, and `done` falls
                // short as well.
                wrong += kRequests;
                return;
            }
            for (int i = 0; i < kRequests; ++i) {
                // Takes every tenth request: i = 3, 23, 43 read and i = 13, 33, 53 write, 50 of
                // each per client. Only the status is checked, since what a read returns depends
                // on the others.
                if (i % 10 == 3) {  // reads and writes in whatever mode the port is in
                    const Call c = i % 20 == 3 ? Read(h, 16) : Write(h, "load");
                    if (c.status != TORV1284_STATUS_SUCCESS) ++wrong;
                    ++done;
                    continue;
                }
                // 7 and the 12 entries have no common factor, so the index passes through the
                // whole list: 0, 7, 2, 9, 4 and so on for client 0. Adding t starts each client at
                // another entry. Keep the list's size free of the factor 7.
                const Expect& e = mix[(i * 7 + t) % mix.size()];
                const Call c = Ioctl(h, e.code, e.in, e.outLength);
                if (c.status != e.status || c.info != e.out.size() || (!e.anyOut && c.out != e.out)) ++wrong;
                ++done;
            }
            if (torv1284_close(h) != TORV1284_STATUS_SUCCESS) ++wrong;
        });
    }
    // The counters are final only once all the threads have ended.
    for (auto& c : clients) c.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(done.load(), kClients * kRequests);
    const double rate = done.load() / seconds;
    // The rate is printed and recorded but not asserted, because it depends on the machine.
    std::printf("load: %d requests from %d clients in %.3f s: %.0f requests per second\n", done.load(), kClients,
                seconds, rate);
    ::testing::Test::RecordProperty("requests_per_second", static_cast<int>(rate));
}

}  // namespace

namespace {

TEST(ServiceConfig, ShippedFileLoads) {
    torv1284::ServiceOptions options;
    std::string error;
    // Reads the file from the source tree, so a change to the shipped defaults has to be matched
    // here.
    ASSERT_TRUE(options.Load(TORV1284_SOURCE_DIR "/torv1284/service/torv1284d.conf", &error)) << error;
    EXPECT_EQ(options.server.socketPath, "/run/torv1284/torv1284.sock");
    EXPECT_EQ(options.server.socketMode, 0660u);
    EXPECT_EQ(options.server.folderMode, 0750u);
    // With a group and no user, admission goes by group membership, as in the group rows of the
    // peer test.
    EXPECT_FALSE(options.server.user.has_value());
    EXPECT_TRUE(options.server.group.has_value());  // lp
    // The file is only parsed; no port is opened here.
    EXPECT_EQ(options.hardware, torv1284::ServiceOptions::Hardware::Parport);
    windk::MemoryRegistry key;
    options.FillServiceKey(key, torv1284::DeviceHost::kServiceKey);
    // Without this entry the daemon refuses to load, as the test of a configuration lacking it
    // shows, so the shipped file has to produce it.
    EXPECT_TRUE(key.HasEntry(torv1284::DeviceHost::kServiceKey, u"Torv12840"));
}

}  // namespace
