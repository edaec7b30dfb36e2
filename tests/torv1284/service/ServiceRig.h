// The device service in a thread of the test, on the simulated machine, with
// raw and library clients on its socket.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "torv1284/service/Config.h"
#include "torv1284/service/torv1284_client.h"

namespace svc {

// Removes the named folder and does not create it again, so the service makes it with its own
// mode. The shared parent is set to 0755 explicitly, whatever the umask is.
inline std::string TempFolder(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = std::filesystem::path(tmp ? tmp : "/tmp") / "svc";
    std::filesystem::create_directories(base);
    std::filesystem::permissions(base, std::filesystem::perms(0755));
    std::filesystem::path p = base / name;
    std::filesystem::remove_all(p);
    return p.string();
}

// Members are destroyed in reverse order, and the server uses the host, which uses the registry
// and the machine. Keep that order of declaration. The destructor joins the thread first, so Run
// has returned before anything it uses goes away.
class Service {
public:
    // Builds everything but starts no thread, so a test can still fork between construction and
    // Start.
    explicit Service(const std::string& name, torv1284::ServerConfig config = {}) {
        torv1284::ServiceOptions options;
        options.FillServiceKey(m_serviceKey, torv1284::DeviceHost::kServiceKey);
        m_registry.Add(&m_serviceKey);
        m_registry.Add(&m_sim.hardware);
        m_host = std::make_unique<torv1284::DeviceHost>(m_registry, m_sim.machine, m_sim.machine.Clock());
        // A path given by the caller is used as it is and its folder is not cleared, which lets
        // two services be pointed at one socket.
        if (config.socketPath.empty()) config.socketPath = TempFolder(name) + "/dev.sock";
        socket = config.socketPath;
        m_server = std::make_unique<torv1284::Server>(*m_host, config);
    }
    ~Service() { Stop(); }

    sim::CSimMachine& Machine() { return m_sim.machine; }

    // The server starts on the calling thread, so a failure comes back here with its text and no
    // thread exists; only the loop runs on m_thread.
    bool Start(std::string* error = nullptr) {
        std::string e;
        if (!m_server->Start(&e)) {
            if (error) *error = e;
            return false;
        }
        m_thread = std::thread([this] { m_server->Run(); });
        return true;
    }
    // Does nothing unless the thread is running, so a test may call it before the destructor does.
    void Stop() {
        if (m_thread.joinable()) {
            m_server->Stop();
            m_thread.join();
        }
    }

    std::string socket;

private:
    torv1284::SimulatedMachine m_sim;
    windk::MemoryRegistry m_serviceKey;
    windk::LayeredRegistry m_registry;
    std::unique_ptr<torv1284::DeviceHost> m_host;
    std::unique_ptr<torv1284::Server> m_server;
    std::thread m_thread;
};

// A client that speaks frames by hand.
class Raw {
public:
    explicit Raw(const std::string& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Takes over a socket that is connected already.
    explicit Raw(int connectedFd) : fd(connectedFd), connected(true) {}
    // The object owns its descriptor; a copy would close it a second time.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    ~Raw() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    bool Send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        // send may take only part of the bytes. MSG_NOSIGNAL turns a connection closed by the
        // service into a false result instead of a SIGPIPE that would end the test program.
        while (done < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool Request(uint8_t op, uint32_t seq, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> f;
        torv1284::AppendFrame(f, op, seq, payload);
        return Send(f);
    }
    // The next whole frame, or nothing once the connection ends or `ms` pass.
    std::optional<torv1284::Frame> Next(int ms = 5000) {
        torv1284::Frame f;
        for (;;) {
            // Buffered bytes are tried before the socket, because one recv can bring several
            // replies. The time limit applies to each poll, so it bounds a silence and not the
            // whole call.
            if (torv1284::TakeFrame(in, &f) == torv1284::Parse::Complete) return f;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return std::nullopt;
            uint8_t b[4096];
            ssize_t n = recv(fd, b, sizeof b, 0);
            if (n <= 0) return std::nullopt;
            in.insert(in.end(), b, b + n);
        }
    }
    // Takes whatever has arrived; false once the server has closed the connection.
    bool Drain() {
        // The bytes are thrown away and not added to `in`, so replies drained here cannot be had
        // from Next later. An error such as a reset counts as closed too.
        uint8_t b[65536];
        for (;;) {
            ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    // Replies begin with the status as four little-endian bytes; the payload must hold at least
    // those.
    static int32_t Status(const torv1284::Frame& f) { return static_cast<int32_t>(torv1284::LoadLe32(f.payload.data())); }

    int fd = -1;
    bool connected = false;
    // Bytes received but not yet taken as a frame.
    std::vector<uint8_t> in;
};

inline std::vector<uint8_t> Le32(uint32_t v) {
    std::vector<uint8_t> out;
    torv1284::PutLe32(out, v);
    return out;
}

}  // namespace svc
