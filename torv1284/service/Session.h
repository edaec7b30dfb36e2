// One client connection of the device service: it takes the client's frames,
// runs each as a request on the device, and answers with reply frames. Nothing
// a client sends can make it read or write outside its buffers; a frame whose
// length cannot be trusted ends the connection.
#pragma once

#include <memory>
#include <vector>

#include "torv1284/service/DeviceHost.h"

namespace torv1284 {

class Session {
public:
    // `cancel` (not owned), when given, can end the waits of this session's requests.
    explicit Session(DeviceHost& host, windk::Cancellation* cancel = nullptr) : m_host(host), m_cancel(cancel) {}
    // A dropped connection is a close.
    ~Session() { m_handle.reset(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs every complete frame in `data` (and what was left over before) and
    // appends the replies to `out`. Answers false once the connection must end:
    // after a close, or after a frame that cannot be trusted.
    bool Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

    // The same a frame at a time, so that a reply can go out before the next
    // request starts: Take adds the client's bytes, RunNext runs the next whole
    // frame, if there is one, and appends its reply.
    enum class Step { Ran, NeedMore, End };
    void Take(const uint8_t* data, size_t size);
    Step RunNext(std::vector<uint8_t>& out);

    bool IsOpen() const { return m_handle != nullptr; }

    // What a refused peer is told before the connection is dropped.
    static void AppendRefusal(std::vector<uint8_t>& out, int32_t status);

private:
    void Run(const Frame& f, std::vector<uint8_t>& out);

    DeviceHost& m_host;
    windk::Cancellation* m_cancel;
    std::unique_ptr<windk::FileHandle> m_handle;
    std::vector<uint8_t> m_in;
    bool m_ended = false;
};

}  // namespace torv1284
