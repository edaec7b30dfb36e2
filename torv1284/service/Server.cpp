/*
 * Serves the device to local clients over a Unix socket, from a single poll loop. Start prepares
 * the folder and socket and must succeed before Run. Run accepts permitted peers and gives each a
 * Session; Receive feeds it bytes, RunNext puts replies in the connection's output buffer, and
 * Send and Flush empty that buffer as the socket allows. Stop and the signal handler set a flag
 * and write to a wake-up pipe, which ends the poll, while Hangup carries the same stop, or a lost
 * client, into a request that is waiting.
 */
#include "torv1284/service/Server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace torv1284 {
namespace {

constexpr size_t kMaxPendingOutput = 1 << 20;  // stop reading from a peer that does not read its replies
// How often a waiting request looks whether its client has hung up, and how
// long accepting rests when the process is out of descriptors.
constexpr long long kHangupPollNs = 2'000'000;
constexpr long long kAcceptBackoffNs = 100'000'000;

std::atomic<int> g_signalFd{-1};
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

long long SteadyNs(clockid_t clock = CLOCK_MONOTONIC) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// The flag is set before the byte is written, so the loop that wakes up sees it. The pipe does not
// block: if it is full, a wake-up is already pending.
void OnSignal(int) {
    g_signalled.store(true);
    const int fd = g_signalFd.load();
    if (fd >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = write(fd, &b, 1);
    }
}

std::string Octal(mode_t m) {
    char b[8];
    std::snprintf(b, sizeof b, "%04o", static_cast<unsigned>(m & 07777));
    return b;
}

// "/run/a/b.sock" gives "/run/a", "/b.sock" gives "/" and "b.sock" gives ".".
std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The kernel supplies these ids, so the client has no say in them through what it sends. The group
// call returns its length in bytes: 12 means three groups. If it fails, the list is empty and only
// the uid and main gid count.
bool ReadCredentials(int fd, PeerCredentials* peer) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    peer->pid = cred.pid;
    peer->uid = cred.uid;
    peer->gid = cred.gid;
#ifdef SO_PEERGROUPS
    std::vector<gid_t> groups(64);
    socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) == 0)
        groups.resize(glen / sizeof(gid_t));
    else
        groups.clear();
    peer->groups = std::move(groups);
#endif
    return true;
}

}  // namespace

// Half the soft descriptor limit, leaving the rest for other uses: 1024 gives 512. Limits above
// 8192, or unlimited, count as 8192 and give 4096; the result is at least 1.
size_t DefaultMaxConnections() {
    rlimit limit{};
    rlim_t soft = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) soft = limit.rlim_cur;
    if (soft == RLIM_INFINITY || soft > 8192) soft = 8192;
    return std::max<size_t>(1, static_cast<size_t>(soft) / 2);
}

// Root always passes. With neither user nor group configured only the service's own uid does; once
// either is set that uid has no special standing, and matching one of the two is enough.
bool PeerAllowed(const PeerCredentials& peer, const ServerConfig& config, uid_t serviceUid) {
    if (peer.uid == 0) return true;
    if (!config.user && !config.group) return peer.uid == serviceUid;
    if (config.user && peer.uid == *config.user) return true;
    if (config.group) {
        if (peer.gid == *config.group) return true;
        if (std::find(peer.groups.begin(), peer.groups.end(), *config.group) != peer.groups.end()) return true;
    }
    return false;
}

Server::Server(DeviceHost& host, ServerConfig config) : m_host(host), m_config(std::move(config)) {
    // A failed pipe is only marked here with -1; Start reports it.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
}

Server::~Server() {
    int expected = m_wake[1];
    // Withdraws the pipe from the signal handler before it is closed, as the number could be
    // reused for another file. The exchange leaves the value alone if another server has
    // registered its own pipe.
    g_signalFd.compare_exchange_strong(expected, -1);
    for (auto& [fd, c] : m_connections) close(fd);
    m_connections.clear();  // closes every handle
    if (m_listen >= 0) close(m_listen);
    if (m_created) unlink(m_config.socketPath.c_str());
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
}

bool Server::Start(std::string* error) {
    const std::string& path = m_config.socketPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero in sun_path.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return Fail(error, "socket path \"" + path + "\" is empty or longer than " +
                               std::to_string(sizeof addr.sun_path - 1) + " bytes");
    if (m_wake[0] < 0) return Fail(error, std::string("cannot make the wake-up pipe: ") + std::strerror(errno));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    // The folder: made with the configured mode, or checked when it is there.
    const std::string folder = Folder(path);
    // lstat does not follow links, so a symbolic link in the folder's place fails the folder test
    // below.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        // The folder starts closed to others and gets its configured mode from chmod, which the
        // umask does not reduce. Only the last level is created; a missing parent is an error.
        if (errno != ENOENT || mkdir(folder.c_str(), 0700) != 0)
            return Fail(error, "cannot create " + folder + ": " + std::strerror(errno));
        if (chmod(folder.c_str(), m_config.folderMode) != 0 ||
            (m_config.group && chown(folder.c_str(), static_cast<uid_t>(-1), *m_config.group) != 0))
            return Fail(error, "cannot set the owner or mode of " + folder + ": " + std::strerror(errno));
        if (lstat(folder.c_str(), &st) != 0) return Fail(error, folder + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return Fail(error, folder + " is not a folder");
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return Fail(error, "refusing to start: " + folder + " belongs to another user");
    // Refuses any permission bit beyond the configured ones. Against 0750, a folder of 0755 leaves
    // 0005 and is refused, while 0700 leaves nothing and passes.
    if (st.st_mode & 07777 & ~m_config.folderMode)
        return Fail(error, "refusing to start: " + folder + " has mode " + Octal(st.st_mode) + ", wider than " +
                               Octal(m_config.folderMode));

    // An old socket: refuse one that is wider than configured or still served,
    // and never replace anything that is not a socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return Fail(error, "refusing to start: " + path + " exists and is not a socket");
        if (st.st_mode & 07777 & ~m_config.socketMode)
            return Fail(error, "refusing to start: socket " + path + " has mode " + Octal(st.st_mode) +
                                   ", wider than " + Octal(m_config.socketMode));
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connect shows that a process is still listening; otherwise the socket file
        // is treated as a leftover and removed.
        const bool served = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        if (served) return Fail(error, "refusing to start: another service listens on " + path);
        unlink(path.c_str());
    }

    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0) return Fail(error, std::string("socket: ") + std::strerror(errno));
    // Makes bind create the file without extra permissions from the start: mode 0660 gives a mask
    // of 0117. The mask belongs to the whole process, so it is put back right after.
    const mode_t oldMask = umask(static_cast<mode_t>(0777 & ~m_config.socketMode));
    const int bound = bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bindErr = errno;
    umask(oldMask);
    if (bound != 0) return Fail(error, "cannot bind " + path + ": " + std::strerror(bindErr));
    // Set only after bind, so the destructor never removes a socket file this server did not
    // create.
    m_created = true;
    if (chmod(path.c_str(), m_config.socketMode) != 0 ||
        (m_config.group && chown(path.c_str(), static_cast<uid_t>(-1), *m_config.group) != 0))
        return Fail(error, "cannot set the owner or mode of " + path + ": " + std::strerror(errno));
    if (lstat(path.c_str(), &st) != 0 || (st.st_mode & 07777 & ~m_config.socketMode))
        return Fail(error, "refusing to start: socket " + path + " came out wider than " + Octal(m_config.socketMode));
    // Listening comes last: no client can connect until the owner and mode are in place.
    if (listen(m_listen, 64) != 0) return Fail(error, std::string("listen: ") + std::strerror(errno));
    if (m_config.maxConnections == 0) m_config.maxConnections = DefaultMaxConnections();
    return true;
}

// The pipe is registered before the handlers, so the first signal can already wake the loop.
// m_signals makes this server obey the process-wide signal flag; without this call only Stop ends
// it.
void Server::HandleSignals() {
    m_signals = true;
    g_signalFd.store(m_wake[1]);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void Server::Stop() {
    m_stopping.store(true);
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(m_wake[1], &b, 1);
}

bool Server::Stopping() const { return m_stopping.load() || (m_signals && g_signalled.load()); }

// Once true, the answer stays true. A stop is checked on every call, the socket at most once per 2
// ms.
bool Server::Hangup::Requested() {
    if (m_requested) return true;
    if (m_server.Stopping()) return m_requested = true;
    // A poll per sample would slow every wait down; the coarse clock is cheap.
    const long long now = SteadyNs(CLOCK_MONOTONIC_COARSE);
    if (now < m_nextPollNs) return false;
    m_nextPollNs = now + kHangupPollNs;
    // Only a client gone both ways: one that merely ended its input still wants its replies.
    pollfd p{m_fd, 0, 0};
    // No events are asked for, since poll reports these three regardless.
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) m_requested = true;
    return m_requested;
}

namespace {

// Takes over the descriptor and closes it in every case. The message is sent once without waiting,
// and a failure is ignored.
void Refuse(int fd, NTSTATUS status) {
    // Told why, then dropped, before anything it sent is looked at.
    std::vector<uint8_t> refusal;
    Session::AppendRefusal(refusal, status);
    [[maybe_unused]] ssize_t n = send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
}

}  // namespace

// Takes waiting clients until accept4 fails, normally because the queue is empty; this relies on
// the listening socket being non-blocking.
void Server::Accept() {
    for (;;) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (OutOfDescriptors(errno)) {
                // The listening socket stays readable: watching it now would spin.
                m_acceptPausedUntil = SteadyNs() + kAcceptBackoffNs;
                if (!m_shortageLogged)
                    std::fprintf(stderr,
                                 "torv1284d: cannot accept a client (%s); new clients wait until one of the %zu "
                                 "connected ones leaves\n",
                                 std::strerror(errno), m_connections.size());
                m_shortageLogged = true;
            }
            return;
        }
        // A successful accept ends the shortage, so the next one is logged again.
        m_shortageLogged = false;
        if (m_connections.size() >= m_config.maxConnections) {
            Refuse(fd, STATUS_TOO_MANY_OPENED_FILES);
            continue;
        }
        PeerCredentials peer;
        // A peer whose credentials cannot be read is refused like one that is not permitted.
        if (!ReadCredentials(fd, &peer) || !PeerAllowed(peer, m_config, geteuid())) {
            Refuse(fd, STATUS_ACCESS_DENIED);
            continue;
        }
        // Hangup lives on the heap, so the pointer given to the session stays valid when the
        // connection moves into the map.
        Connection c{fd, std::make_unique<Hangup>(*this, fd), nullptr, {}, false};
        c.session = std::make_unique<Session>(m_host, c.hangup.get());
        m_connections.emplace(fd, std::move(c));
    }
}

// False means the connection is broken and must be dropped. True leaves the decision to Flush,
// also when the client has finished.
bool Server::Receive(Connection& c) {
    uint8_t buffer[16 * 1024];
    for (;;) {
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            // The client sent all it will (it may only have shut down its side):
            // it still gets what it is owed, then its handle closes with the session.
            c.ending = true;
            return true;
        }
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // One read may hold part of a request or several, so the loop below runs until the session
        // needs more bytes.
        c.session->Take(buffer, static_cast<size_t>(n));
        // A client that keeps sending must not hold a stop back.
        while (!Stopping()) {
            const Session::Step step = c.session->RunNext(c.out);
            if (step == Session::Step::NeedMore) break;
            if (step == Session::Step::End) {
                c.ending = true;
                return true;
            }
            // Each reply goes out before the next request, which may wait long.
            if (!Send(c)) return false;
        }
        // Above 1,048,576 unsent bytes reading stops; Run then stops asking for input until the
        // client takes some replies.
        if (c.out.size() > kMaxPendingOutput || Stopping()) return true;
    }
}

// True also covers a partial send: if 60 of 100 bytes go out, 40 stay in the buffer and Run waits
// for room. Only a real socket error gives false.
bool Server::Send(Connection& c) {
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
    return true;
}

// False tells Run to close: the send failed, or the connection is ending and everything owed has
// gone out.
bool Server::Flush(Connection& c) { return Send(c) && !(c.ending && c.out.empty()); }

void Server::Run() {
    std::vector<pollfd> fds;
    while (!Stopping()) {
        const bool paused = m_acceptPausedUntil != 0;
        fds.clear();
        // Slot 0 is the wake-up pipe, slot 1 the listening socket and the rest are clients. During
        // a pause slot 1 holds -1, which poll ignores, so the positions do not shift.
        fds.push_back({m_wake[0], POLLIN, 0});
        fds.push_back({paused ? -1 : m_listen, POLLIN, 0});
        for (auto& [fd, c] : m_connections) {
            short events = 0;
            if (!c.ending && c.out.size() <= kMaxPendingOutput) events |= POLLIN;
            if (!c.out.empty()) events |= POLLOUT;
            fds.push_back({fd, events, 0});
        }
        // Rounded up, so poll does not return just before the deadline and spin: 99.5 ms left
        // gives 100. Without a pause it waits indefinitely, relying on the pipe for a stop.
        const int timeout =
            paused ? static_cast<int>(std::max(1LL, (m_acceptPausedUntil - SteadyNs()) / 1'000'000 + 1)) : -1;
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) {
            char b[64];
            // The pipe must be emptied, or every later poll would return at once. Clients that
            // were ready too are reported again next round.
            while (read(m_wake[0], b, sizeof b) > 0) {
            }
            continue;  // a stop, or a signal that was not one
        }
        // Peers first, so that a hang-up frees the device before a newcomer asks for it.
        for (size_t i = 2; i < fds.size() && !Stopping(); ++i) {
            // The lookup finds its entry: this loop erases only the connection it is handling, and
            // Accept adds new ones after it.
            auto it = m_connections.find(fds[i].fd);
            Connection& c = it->second;
            bool alive = true;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !c.ending) alive = Receive(c);
            if (alive) alive = Flush(c);
            if (!alive) {
                close(c.fd);
                m_connections.erase(it);
                m_acceptPausedUntil = 0;  // a descriptor came free
            }
        }
        if (m_acceptPausedUntil != 0 && SteadyNs() >= m_acceptPausedUntil) m_acceptPausedUntil = 0;
        // Uses the pause as it stood before poll, when slot 1 was filled. If the pause has just
        // ended, the listening socket is watched from the next round.
        if (!paused && (fds[1].revents & POLLIN)) Accept();
    }
    // The request a stop ended has its reply: hand over what goes without waiting.
    for (auto& [fd, c] : m_connections) {
        c.ending = true;
        // The result is not needed, as the destructor closes every connection whether or not its
        // output went out.
        Flush(c);
    }
}

}  // namespace torv1284
