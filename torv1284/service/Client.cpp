/*
 * Carries device requests to a service over a Unix stream socket and offers them as a C interface.
 * A request goes through Exchange, which numbers it, sends it as one frame and waits for the reply
 * with the same number. A reply payload starts with a 32-bit status and a 32-bit information
 * value, and the data follows. The handle keeps unread bytes and the count of timed-out calls from
 * one call to the next, because a late reply still arrives on the same stream. Nothing here locks
 * the handle, so calls on one handle must not overlap.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "torv1284/service/Protocol.h"
#include "torv1284/service/torv1284_client.h"
#include "windk/NtTypes.h"

using namespace torv1284;

// One connection and the state its calls share. Opening allocates it and torv1284_close frees it;
// torv1284_query_state keeps a short-lived one on the stack.
struct torv1284_handle {
    int fd = -1;
    uint32_t seq = 0;
    // Received bytes not yet taken as frames. They outlive a call because one recv may bring in
    // more than the reply being waited for.
    std::vector<uint8_t> in;
    uint32_t timeoutMs = 0;  // 0: none
    uint32_t owed = 0;       // replies of requests whose calls ran out of time
    bool broken = false;     // a frame went out in part: the stream is out of step
};

namespace {

// The 8 bytes are the control code and output length ahead of the input in a control request, and
// the status and information ahead of the data in a reply.
static_assert(TORV1284_MAX_TRANSFER == kMaxPayload - 8);

// Monotonic, so setting the system clock neither shortens nor stretches a running time limit.
long long NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The end of a call with a time limit (monotonic microseconds), or -1 for none.
long long Deadline(uint32_t timeoutMs) { return timeoutMs ? NowUs() + timeoutMs * 1000LL : -1; }

// Waits for `events` on fd: 1 ready, 0 the deadline passed, -1 failed.
int WaitFor(int fd, short events, long long deadline) {
    // With 1500 us left poll gets 2 ms, with none left it looks once without waiting, and with no
    // deadline it gets -1 and blocks. An interrupted poll works out the rest afresh, so signals do
    // not extend the limit.
    for (;;) {
        // Rounded up, so that a call never gives up before its time.
        const long long left = deadline < 0 ? -1 : std::max(0LL, (deadline - NowUs() + 999) / 1000);
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        // With a single descriptor n is 1 or 0. A hang-up or error also counts as ready, and the
        // send or recv that follows reports it.
        return n < 0 ? -1 : n;
    }
}

// Connects to the path, or to the default socket if it is null. A path refused for its length
// leaves *fd as the caller set it, so callers must start with -1 to know whether there is anything
// to close.
torv1284_status Connect(const char* path, int* fd, long long deadline = -1) {
    if (!path) path = torv1284_default_socket();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t n = std::strlen(path);
    // The terminating NUL must fit too: with a 108-byte sun_path the longest path is 107 bytes.
    if (n == 0 || n >= sizeof addr.sun_path) return STATUS_OBJECT_NAME_INVALID;
    std::memcpy(addr.sun_path, path, n + 1);
    *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (deadline >= 0 ? SOCK_NONBLOCK : 0), 0);
    if (*fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
    int connected = connect(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // With a time limit: a service whose queue of newcomers is full answers
    // EAGAIN at once, so ask again until the limit.
    while (connected != 0 && deadline >= 0 && errno == EAGAIN && NowUs() < deadline) {
        usleep(5000);
        connected = connect(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (connected != 0 && deadline >= 0 && errno == EAGAIN) {
        close(*fd);
        *fd = -1;
        return STATUS_IO_TIMEOUT;
    }
    // Back to blocking mode, since SendAll asks for non-blocking sends one by one. Otherwise a
    // handle whose limit is later set to 0 would spin on EAGAIN instead of sleeping in send.
    if (connected == 0 && deadline >= 0) fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    if (connected != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        close(*fd);
        *fd = -1;
        if (err == ENOENT) return STATUS_OBJECT_NAME_NOT_FOUND;
        if (err == EACCES || err == EPERM) return STATUS_ACCESS_DENIED;
        return STATUS_CONNECTION_REFUSED;
    }
    return STATUS_SUCCESS;
}

// Sends the whole frame; the bytes that went out in `*done`.
torv1284_status SendAll(int fd, const std::vector<uint8_t>& bytes, long long deadline, size_t* done) {
    *done = 0;
    while (*done < bytes.size()) {
        if (deadline >= 0) {
            const int ready = WaitFor(fd, POLLOUT, deadline);
            if (ready == 0) return STATUS_IO_TIMEOUT;
            if (ready < 0) return STATUS_PIPE_BROKEN;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the calling program. A send may take only part of the frame, so the loop goes
        // on from *done.
        const ssize_t n =
            send(fd, bytes.data() + *done, bytes.size() - *done, MSG_NOSIGNAL | (deadline >= 0 ? MSG_DONTWAIT : 0));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return STATUS_PIPE_BROKEN;
        }
        *done += static_cast<size_t>(n);
    }
    return STATUS_SUCCESS;
}

// Waits for the reply to `seq`. A refusal frame (sent before anything is read)
// answers with its status. Replies owed to calls that ran out of time are skipped.
torv1284_status Receive(torv1284_handle* h, uint8_t op, uint32_t seq, Frame* reply, long long deadline) {
    // Parses what is already buffered before reading more, since the reply may have come in with
    // an earlier recv.
    for (;;) {
        switch (TakeFrame(h->in, reply)) {
            case Parse::Malformed:
                return STATUS_PIPE_BROKEN;
            case Parse::Complete:
                if (reply->payload.size() < 8) return STATUS_PIPE_BROKEN;
                // A refusal is accepted whatever its sequence number, so this test must stay ahead
                // of the owed one, which could drop it as a late reply.
                if (reply->op == (static_cast<uint8_t>(Op::Refused) | kReplyBit))
                    return static_cast<torv1284_status>(LoadLe32(reply->payload.data()));
                // If request 7 timed out, owed is 1: call 8 meets reply 7, drops it, brings owed
                // to 0 and goes on to reply 8. With nothing owed, a foreign number means the
                // stream is out of step.
                if (reply->seq != seq && h->owed > 0) {
                    --h->owed;
                    continue;
                }
                if (reply->op != (op | kReplyBit) || reply->seq != seq) return STATUS_PIPE_BROKEN;
                return static_cast<torv1284_status>(LoadLe32(reply->payload.data()));
            case Parse::NeedMore:
                break;
        }
        if (deadline >= 0) {
            const int ready = WaitFor(h->fd, POLLIN, deadline);
            if (ready == 0) return STATUS_IO_TIMEOUT;
            if (ready < 0) return STATUS_PIPE_BROKEN;
        }
        uint8_t buffer[16 * 1024];
        const ssize_t n = recv(h->fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed the stream before the whole reply came.
        if (n <= 0) return STATUS_PIPE_BROKEN;
        h->in.insert(h->in.end(), buffer, buffer + n);
    }
}

// One request and its reply. The data after status and information is handed
// back in `data`.
torv1284_status Exchange(torv1284_handle* h, Op op, const std::vector<uint8_t>& payload, uint32_t* information,
                         std::vector<uint8_t>* data) {
    if (information) *information = 0;
    if (!h || h->fd < 0) return STATUS_INVALID_HANDLE;
    if (h->broken) return STATUS_PIPE_BROKEN;
    const long long deadline = Deadline(h->timeoutMs);
    const uint32_t seq = ++h->seq;
    std::vector<uint8_t> frame;
    AppendFrame(frame, static_cast<uint8_t>(op), seq, payload);
    size_t done = 0;
    const torv1284_status sent = SendAll(h->fd, frame, deadline, &done);
    if (sent == STATUS_IO_TIMEOUT) {
        // If no byte went out, the stream is still in step and no reply is owed, so the handle
        // stays usable.
        if (done) h->broken = true;  // the service holds half a frame
        return STATUS_IO_TIMEOUT;
    }
    Frame reply;
    // A peer refused at once may have closed before the frame went out: its
    // refusal may still be there to read.
    const torv1284_status status = Receive(h, static_cast<uint8_t>(op), seq, &reply, deadline);
    if (status == STATUS_IO_TIMEOUT) {
        ++h->owed;
        return status;
    }
    // The send failed and no refusal was left to explain it. If one was read, its status is
    // returned instead.
    if (!NT_SUCCESS(sent) && status == STATUS_PIPE_BROKEN) return STATUS_PIPE_BROKEN;
    // Done for failure statuses too, so an error reply can still hand back information and data.
    if (reply.payload.size() >= 8) {
        const uint32_t info = LoadLe32(reply.payload.data() + 4);
        if (information) *information = info;
        if (data) data->assign(reply.payload.begin() + 8, reply.payload.end());
    }
    return status;
}

std::vector<uint8_t> Le32(uint32_t v) {
    std::vector<uint8_t> out;
    PutLe32(out, v);
    return out;
}

}  // namespace

extern "C" {

// An unset and an empty variable both give the built-in path. The caller does not own the string
// and must not free it.
const char* torv1284_default_socket(void) {
    const char* env = std::getenv("TORV1284_SOCKET");
    return env && *env ? env : "/run/torv1284/torv1284.sock";
}

torv1284_status torv1284_open(const char* socket_path, uint32_t share_access, torv1284_handle** handle) {
    return torv1284_open_timeout(socket_path, share_access, 0, handle);
}

torv1284_status torv1284_open_timeout(const char* socket_path, uint32_t share_access, uint32_t timeout_ms,
                                      torv1284_handle** handle) {
    if (!handle) return STATUS_INVALID_PARAMETER;
    *handle = nullptr;
    // Sent as 32 bits, but only values that fit in 16 are accepted.
    if (share_access > 0xFFFF) return STATUS_INVALID_PARAMETER;
    auto* h = new (std::nothrow) torv1284_handle;
    if (!h) return STATUS_NO_MEMORY;
    h->timeoutMs = timeout_ms;
    // Connecting and the open request each get the full limit, so 1000 ms here can take about 2000
    // ms in all.
    torv1284_status status = Connect(socket_path, &h->fd, Deadline(timeout_ms));
    if (NT_SUCCESS(status)) status = Exchange(h, Op::Open, Le32(share_access), nullptr, nullptr);
    if (!NT_SUCCESS(status)) {
        if (h->fd >= 0) close(h->fd);
        delete h;
        return status;
    }
    *handle = h;
    return status;
}

// Takes effect from the next request; 0 removes the limit. Replies already owed stay counted.
torv1284_status torv1284_set_timeout(torv1284_handle* handle, uint32_t timeout_ms) {
    if (!handle) return STATUS_INVALID_HANDLE;
    handle->timeoutMs = timeout_ms;
    return STATUS_SUCCESS;
}

torv1284_status torv1284_device_io_control(torv1284_handle* handle, uint32_t code, const void* input,
                                           uint32_t input_length, void* output, uint32_t output_length,
                                           uint32_t* information) {
    if (information) *information = 0;
    // A null pointer is accepted only together with a zero length.
    if (input_length > TORV1284_MAX_TRANSFER || output_length > TORV1284_MAX_TRANSFER ||
        (input_length && !input) || (output_length && !output))
        return STATUS_INVALID_PARAMETER;
    std::vector<uint8_t> payload = Le32(code);
    PutLe32(payload, output_length);
    const auto* in = static_cast<const uint8_t*>(input);
    if (input_length) payload.insert(payload.end(), in, in + input_length);
    std::vector<uint8_t> data;
    uint32_t info = 0;
    const torv1284_status status = Exchange(handle, Op::DeviceControl, payload, &info, &data);
    // Bounded by the data received, the caller's buffer and the reported count. With 16 bytes
    // received, room for 8 and information 12, 8 are copied while *information still says 12.
    const size_t n = std::min<size_t>({data.size(), output_length, info});
    if (n) std::memcpy(output, data.data(), n);
    if (information) *information = info;
    return status;
}

torv1284_status torv1284_read(torv1284_handle* handle, void* buffer, uint32_t length, uint32_t* information) {
    if (information) *information = 0;
    if (length > TORV1284_MAX_TRANSFER || (length && !buffer)) return STATUS_INVALID_PARAMETER;
    std::vector<uint8_t> data;
    uint32_t info = 0;
    const torv1284_status status = Exchange(handle, Op::Read, Le32(length), &info, &data);
    const size_t n = std::min<size_t>({data.size(), length, info});
    if (n) std::memcpy(buffer, data.data(), n);
    // Unlike the control call, this reports the bytes really copied, not the number the service
    // gave.
    if (information) *information = static_cast<uint32_t>(n);
    return status;
}

torv1284_status torv1284_write(torv1284_handle* handle, const void* buffer, uint32_t length, uint32_t* information) {
    if (information) *information = 0;
    if (length > TORV1284_MAX_TRANSFER || (length && !buffer)) return STATUS_INVALID_PARAMETER;
    const auto* b = static_cast<const uint8_t*>(buffer);
    return Exchange(handle, Op::Write, std::vector<uint8_t>(b, b + length), information, nullptr);
}

// Frees the handle whatever the status, even after a time-out or a broken stream, so it must not
// be used or closed again when this fails.
torv1284_status torv1284_close(torv1284_handle* handle) {
    if (!handle) return STATUS_INVALID_HANDLE;
    const torv1284_status status = Exchange(handle, Op::Close, {}, nullptr, nullptr);
    if (handle->fd >= 0) close(handle->fd);
    delete handle;
    return status;
}

// Asks over a connection of its own without sending an open request. The temporary handle has no
// time limit, so the call may block until the service answers.
torv1284_status torv1284_query_state(const char* socket_path, torv1284_state* state) {
    if (!state) return STATUS_INVALID_PARAMETER;
    torv1284_handle h;
    const torv1284_status status = Connect(socket_path, &h.fd);
    if (!NT_SUCCESS(status)) return status;
    const torv1284_status asked = torv1284_get_state(&h, state);
    close(h.fd);
    return asked;
}

torv1284_status torv1284_get_state(torv1284_handle* handle, torv1284_state* state) {
    if (!state) return STATUS_INVALID_PARAMETER;
    std::vector<uint8_t> data;
    const torv1284_status status = Exchange(handle, Op::State, {}, nullptr, &data);
    if (!NT_SUCCESS(status)) return status;
    const auto s = DecodeState(data.data(), data.size());
    // A reply that cannot be decoded leaves *state untouched, as the earlier failures do.
    if (!s) return STATUS_PIPE_BROKEN;
    state->selected_port = s->selectedPort;
    state->transfer_mode = s->transferMode;
    state->port_kind = s->portKind;
    state->detail_code = s->detailCode;
    state->open_count = s->openCount;
    for (int i = 0; i < 5; ++i) state->timeouts[i] = s->timeOuts[i];
    return status;
}

const char* torv1284_status_name(torv1284_status status) { return NtStatusName(status); }

}  // extern "C"
