// The device service's socket side: one Unix socket, one connection per open
// handle, every peer's credentials checked before anything it sends is read,
// and all requests of all clients run one at a time on the service's thread.
#pragma once

#include <sys/types.h>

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
};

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
    void Run();
    void Stop();

    // SIGTERM and SIGINT stop the running server; SIGPIPE is ignored.
    void HandleSignals();

    size_t Connections() const { return m_connections.size(); }

private:
    struct Connection {
        int fd;
        std::unique_ptr<Session> session;
        std::vector<uint8_t> out;
        bool ending = false;
    };

    void Accept();
    // False when the connection is finished.
    bool Receive(Connection& c);
    bool Flush(Connection& c);

    DeviceHost& m_host;
    ServerConfig m_config;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    bool m_created = false;
    std::map<int, Connection> m_connections;
};

}  // namespace torv1284
