// The device service's socket side: one Unix socket, one connection per open
// handle, every peer's credentials checked before anything it sends is read,
// and all requests of all clients run one at a time on the service's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "torv1284/service/Session.h"

namespace torv1284 {

struct ServerConfig {
    std::string socketPath;
    mode_t socketMode = 0660;
    mode_t folderMode = 0750;
    // Peers allowed besides root. With neither set, the service's own user.
    std::optional<uid_t> user;
    std::optional<gid_t> group;
    // Connections served at once; more are refused with a frame saying so. 0
    // sizes it from the descriptor limit when the server starts.
    size_t maxConnections = 0;
};

// The number of connections a server allows when none is configured: half the
// soft limit of open descriptors, so that a flood of clients runs into the
// refusal and not into the descriptor limit.
size_t DefaultMaxConnections();

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, where the kernel tells them
};

bool PeerAllowed(const PeerCredentials& peer, const ServerConfig& config, uid_t serviceUid);

class Server {
public:
    Server(DeviceHost& host, ServerConfig config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Makes the folder and the socket, refusing where either has wider
    // permissions than configured, is not what it should be, or where another
    // service already listens. False with a message on failure.
    bool Start(std::string* error);
    // Serves until Stop (from any thread) or a signal installed by HandleSignals.
    // Either also ends the request in progress; its reply is still sent.
    void Run();
    void Stop();

    // SIGTERM and SIGINT stop the running server; SIGPIPE is ignored.
    void HandleSignals();

    size_t Connections() const { return m_connections.size(); }

private:
    // Ends a connection's request when the server stops or the client hangs up.
    class Hangup final : public windk::Cancellation {
    public:
        Hangup(const Server& server, int fd) : m_server(server), m_fd(fd) {}
        bool Requested() override;

    private:
        const Server& m_server;
        int m_fd;
        long long m_nextPollNs = 0;
        bool m_requested = false;
    };
    struct Connection {
        int fd;
        std::unique_ptr<Hangup> hangup;
        std::unique_ptr<Session> session;
        std::vector<uint8_t> out;
        // Nothing more is read: after a close, a frame that cannot be trusted or
        // the end of the client's input. What is owed is still sent.
        bool ending = false;
    };

    bool Stopping() const;
    void Accept();
    // False when the connection is finished.
    bool Receive(Connection& c);
    // Sends what goes without waiting; false when the client is gone.
    bool Send(Connection& c);
    // Send, and false too once an ending connection has nothing left to send.
    bool Flush(Connection& c);

    DeviceHost& m_host;
    ServerConfig m_config;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    bool m_created = false;
    bool m_signals = false;
    std::atomic<bool> m_stopping{false};
    // Accepting is paused while the process is out of descriptors: until a
    // connection closes or this time (steady clock, ns) passes.
    long long m_acceptPausedUntil = 0;
    bool m_shortageLogged = false;
    std::map<int, Connection> m_connections;
};

}  // namespace torv1284
