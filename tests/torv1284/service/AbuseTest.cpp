// torv1284d --simulate under abuse from raw clients: waits that a signal or a
// hang-up ends, the descriptor limit, half-closed clients and a long run of
// large writes. Times are taken with the test's own monotonic clock and bounds
// are generous, except the service's promise to stop within 200 ms.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ServiceRig.h"
#include "torv1284/device/Torv1284.h"

extern char** environ;

using svc::Raw;
using torv1284::Op;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kCancelled = static_cast<int32_t>(0xC0000120);
#ifdef SUITE_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class Daemon {
public:
    // The service on a simulated machine, with its standard error in a file.
    explicit Daemon(const std::string& name, const std::string& extraConfig = "") {
        const std::string folder = svc::TempFolder("abuse-" + name);
        socket = folder + "/s.sock";
        log = folder + ".log";
        const std::string config = folder + ".conf";
        std::ofstream(config) << "Torv12840 = 1\nhardware = simulate\nsocket = " << socket << "\n" << extraConfig;
        std::vector<std::string> args = {TORV1284D, "--config", config};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Under the address sanitizer freed memory waits in a quarantine, which
        // would read as growth: the service frees at once here.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (std::string& e : env)
            if (e.rfind("ASAN_OPTIONS=", 0) == 0) e += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; i < 500; ++i) {
            struct stat st {};
            if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the service did not come up";
    }
    ~Daemon() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The exit status once the process has ended, waiting at most `ms`.
    std::optional<int> Reap(int ms) {
        const auto start = Clock::now();
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (MsSince(start) > ms) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // User and system CPU time of the service so far, in seconds.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string f;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14) utime = std::stoull(f);
            if (i == 15) stime = std::stoull(f);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    long RssKiB() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    std::string Log() const {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    pid_t pid = -1;
    std::string socket, log;
};

std::vector<uint8_t> Control(uint32_t code, uint32_t outLength, std::vector<uint8_t> in) {
    std::vector<uint8_t> p = svc::Le32(code);
    const auto out = svc::Le32(outLength);
    p.insert(p.end(), out.begin(), out.end());
    p.insert(p.end(), in.begin(), in.end());
    return p;
}

std::vector<uint8_t> TimeOuts(std::initializer_list<uint32_t> t) {
    std::vector<uint8_t> v;
    for (uint32_t x : t) torv1284::PutLe32(v, x);
    return v;
}

// Opens, selects port 1 and starts a special-lines wait of n x T1 + T2 = 2^32 - 1 ms
// (about 49 days). The simulated lines never show the pattern.
void StartLongWait(Raw& raw) {
    ASSERT_TRUE(raw.connected);
    raw.Request(static_cast<uint8_t>(Op::Open), 1, svc::Le32(3));
    raw.Request(static_cast<uint8_t>(Op::DeviceControl), 2, Control(IOCTL_TORV1284_GET_PORT_INFO, 12, {1}));
    raw.Request(static_cast<uint8_t>(Op::DeviceControl), 3,
                Control(IOCTL_TORV1284_SET_TIMEOUT, 0, TimeOuts({0, 0xFFFFFFFE, 1, 0, 0})));
    raw.Request(static_cast<uint8_t>(Op::DeviceControl), 4,
                Control(IOCTL_TORV1284_CHECK_SPECIAL_LINES, 0, svc::Le32(1)));
    for (uint32_t seq = 1; seq <= 3; ++seq) {
        auto r = raw.Next();
        ASSERT_TRUE(r);
        ASSERT_EQ(Raw::Status(*r), 0) << seq;
    }
    // Still waiting after a while: the wait really is a long one.
    ASSERT_FALSE(raw.Next(300));
}

TEST(Abuse, SignalsEndALongWaitWithinTheirBound) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Daemon d(sig == SIGTERM ? "sigterm" : "sigint");
        Raw raw(d.socket);
        StartLongWait(raw);
        const auto signalled = Clock::now();
        ASSERT_EQ(kill(d.pid, sig), 0);
        const std::optional<int> exit = d.Reap(5000);
        const double ms = MsSince(signalled);
        ASSERT_TRUE(exit);
        EXPECT_EQ(*exit, 0);
        EXPECT_LT(ms, 200.0);
        // The request in progress was answered before the service went.
        auto reply = raw.Next(1000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->seq, 4u);
        EXPECT_EQ(Raw::Status(*reply), kCancelled);
        EXPECT_FALSE(std::filesystem::exists(d.socket));
    }
}

TEST(Abuse, HangupEndsTheWaitAndTheQueuedQueryIsAnsweredAfterIt) {
    Daemon d("hangup");
    Raw waiter(d.socket);
    StartLongWait(waiter);
    // One request at a time: a state query waits behind the long wait...
    Raw asker(d.socket);
    ASSERT_TRUE(asker.Request(static_cast<uint8_t>(Op::State), 77, {}));
    EXPECT_FALSE(asker.Next(300));
    // ...and is answered once the waiter hangs up.
    waiter.Close();
    auto state = asker.Next(5000);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->seq, 77u);
    EXPECT_EQ(Raw::Status(*state), 0);
    const auto s = torv1284::DecodeState(state->payload.data() + 8, state->payload.size() - 8);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->openCount, 0u);  // the waiter's handle closed with its connection
    EXPECT_EQ(s->selectedPort, 1);
    EXPECT_LT(d.CpuSeconds(), 100.0);  // and the service is still there
    asker.Request(static_cast<uint8_t>(Op::State), 78, {});
    EXPECT_TRUE(asker.Next(5000));
}

TEST(Abuse, CtlGivesUpAfterItsTimeout) {
    Daemon d("ctltimeout");
    Raw waiter(d.socket);
    StartLongWait(waiter);
    const std::string command = std::string(TORV1284CTL) + " --socket " + d.socket + " --timeout 0.3 status 2>&1";
    const auto start = Clock::now();
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char b[256];
    while (fgets(b, sizeof b, p)) out += b;
    const int status = pclose(p);
    const double ms = MsSince(start);
    EXPECT_EQ(WEXITSTATUS(status), 3) << out;  // the service could not be reached in time
    EXPECT_NE(out.find("STATUS_IO_TIMEOUT"), std::string::npos) << out;
    EXPECT_GE(ms, 300.0);
    EXPECT_LT(ms, 5000.0);
}

TEST(Abuse, DescriptorLimitNeitherSpinsNorStopsTheService) {
    // The undefined-behaviour sanitizer opens a pipe to check a virtual call,
    // which fails at the descriptor limit and reads as a fault of the program.
    if (kSanitized) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
    // Enough connections allowed that the descriptor limit, not the count, bites.
    Daemon d("emfile", "max_connections = 5000\n");
    const rlimit limit{64, 64};
    ASSERT_EQ(prlimit(d.pid, RLIMIT_NOFILE, &limit, nullptr), 0);
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_cur < 1100) {
        own.rlim_cur = std::min<rlim_t>(own.rlim_max, 1100);
        setrlimit(RLIMIT_NOFILE, &own);
    }

    std::vector<int> connected;
    std::vector<int> all;
    for (int i = 0; i < 1000; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0) << i;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", d.socket.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) connected.push_back(fd);
        all.push_back(fd);
    }
    ASSERT_GT(connected.size(), 64u);  // more than the service can hold: some wait in its queue

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpuBefore = d.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_LT(d.CpuSeconds() - cpuBefore, 0.2);
    const std::string log = d.Log();
    const auto first = log.find("cannot accept a client");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("cannot accept a client", first + 1), std::string::npos) << "logged once: " << log;

    // Some leave; those still queued, and a newcomer, are served.
    const std::vector<int> kept(connected.end() - 4, connected.end());
    for (int fd : all)
        if (std::find(kept.begin(), kept.end(), fd) == kept.end()) close(fd);
    for (int fd : kept) {
        Raw r(d.socket);  // the newcomer
        ASSERT_TRUE(r.connected) << std::strerror(errno) << "\n" << d.Log();
        ASSERT_TRUE(r.Request(static_cast<uint8_t>(Op::State), 5, {}));
        auto reply = r.Next(10000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(Raw::Status(*reply), 0);

        Raw queued(fd);
        ASSERT_TRUE(queued.Request(static_cast<uint8_t>(Op::State), 6, {}));
        auto late = queued.Next(10000);
        ASSERT_TRUE(late);
        EXPECT_EQ(late->seq, 6u);
    }
}

TEST(Abuse, HalfClosedClientGetsEveryReply) {
    Daemon d("halfclose");
    Raw raw(d.socket);
    ASSERT_TRUE(raw.connected);
    uint32_t seq = 0;
    raw.Request(static_cast<uint8_t>(Op::Open), ++seq, svc::Le32(3));
    raw.Request(static_cast<uint8_t>(Op::DeviceControl), ++seq, Control(IOCTL_TORV1284_GET_PORT_INFO, 12, {1}));
    raw.Request(static_cast<uint8_t>(Op::DeviceControl), ++seq,
                Control(IOCTL_TORV1284_SET_TIMEOUT, 0, TimeOuts({10, 1, 60000, 1, 60000})));
    raw.Request(static_cast<uint8_t>(Op::Write), ++seq, {'h', 'i', '!'});
    raw.Request(static_cast<uint8_t>(Op::DeviceControl), ++seq, Control(IOCTL_TORV1284_NEGOTIATION, 0, {0x10}));
    // More replies than the socket holds: some are still owed when the input ends.
    const std::vector<uint8_t> block(TORV1284_MAX_TRANSFER, 0x5A);
    for (int i = 0; i < 10; ++i) {
        raw.Request(static_cast<uint8_t>(Op::Write), ++seq, block);
        raw.Request(static_cast<uint8_t>(Op::Read), ++seq, svc::Le32(TORV1284_MAX_TRANSFER));
    }
    ASSERT_EQ(shutdown(raw.fd, SHUT_WR), 0);
    // Not reading for a while, so that the service meets the end of the input
    // with replies it could not send yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t readBytes = 0;
    for (uint32_t want = 1; want <= seq; ++want) {
        auto r = raw.Next(10000);
        ASSERT_TRUE(r) << want;
        EXPECT_EQ(r->seq, want);
        EXPECT_EQ(Raw::Status(*r), 0) << want;
        if (want == 4) {
            EXPECT_EQ(torv1284::LoadLe32(r->payload.data() + 4), 3u);  // bytes written
        }
        if (r->op == (static_cast<uint8_t>(Op::Read) | torv1284::kReplyBit)) readBytes += r->payload.size() - 8;
    }
    EXPECT_GT(readBytes, 300'000u);
    EXPECT_FALSE(raw.Next(2000));  // then the service closes
}

TEST(Abuse, MemoryStaysFlatOverLargeWritesAndMixedRequests) {
    Daemon d("rss");
    torv1284_handle* h = nullptr;
    ASSERT_EQ(torv1284_open(d.socket.c_str(), TORV1284_SHARE_READ | TORV1284_SHARE_WRITE, &h), TORV1284_STATUS_SUCCESS);
    auto ioctl = [&](uint32_t code, std::vector<uint8_t> in, uint32_t outLength) {
        std::vector<uint8_t> out(outLength + 1);
        uint32_t info = 0;
        return torv1284_device_io_control(h, code, in.data(), static_cast<uint32_t>(in.size()), out.data(), outLength,
                                          &info);
    };
    ASSERT_EQ(ioctl(TORV1284_IOCTL_GET_PORT_INFO, {1}, 12), TORV1284_STATUS_SUCCESS);
    // 1 ms a byte and a minute more: a 64 KiB ECP write runs to its end.
    ASSERT_EQ(ioctl(TORV1284_IOCTL_SET_TIMEOUT, TimeOuts({10, 1, 60000, 1, 60000}), 0), TORV1284_STATUS_SUCCESS);
    ASSERT_EQ(ioctl(TORV1284_IOCTL_NEGOTIATION, {0x10}, 0), TORV1284_STATUS_SUCCESS);

    std::vector<uint8_t> block(TORV1284_MAX_TRANSFER);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    auto write = [&] {
        uint32_t info = 0;
        return torv1284_write(h, block.data(), static_cast<uint32_t>(block.size()), &info) == 0 &&
               info == block.size();
    };
    // The buffers of a large request are made by the first ones.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(write());
    const long start = d.RssKiB();
    int failed = 0;
    // A sanitizer build is many times slower: a tenth of the run shows growth all the same.
    const int writes = kSanitized ? 1000 : 10000;
    for (int i = 0; i < writes; ++i) failed += !write();
    EXPECT_EQ(failed, 0);
    const long afterWrites = d.RssKiB();
    EXPECT_LT(afterWrites - start, 2048) << "KiB at the start: " << start;

    // Every kind of request, the port-driving ones included: 10^5 requests in all.
    std::vector<uint8_t> buffer(4096);
    for (int i = 0; i < 9 * writes; ++i) {
        uint32_t info = 0;
        switch (i % 8) {
            case 0: ioctl(TORV1284_IOCTL_NEGOTIATION, {static_cast<uint8_t>(i % 16 == 0 ? 0x00 : 0x01)}, 0); break;
            case 1: torv1284_read(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &info); break;
            case 2: torv1284_write(h, block.data(), 512, &info); break;
            case 3: ioctl(TORV1284_IOCTL_GET_LPT_MODE, {0}, 1); break;
            case 4: ioctl(TORV1284_IOCTL_TERMINATION, {}, 0); break;
            case 5: ioctl(TORV1284_IOCTL_GET_ERROR_CODE, {}, 1); break;
            case 6: ioctl(0x9200201C, {}, 0); break;
            case 7: {
                torv1284_state s{};
                torv1284_get_state(h, &s);
                break;
            }
        }
    }
    EXPECT_LT(d.RssKiB() - start, 2048) << "KiB at the start: " << start;
    EXPECT_EQ(torv1284_close(h), TORV1284_STATUS_SUCCESS);
}

}  // namespace
