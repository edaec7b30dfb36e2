/*
 * Turns a client's byte stream into device requests and reply frames. Received bytes collect in
 * one buffer, whole frames are cut from it one at a time, and each is run against the device host
 * or the connection's open handle. The reply repeats the frame's op and sequence number and is
 * appended to the caller's buffer, which is not cleared here. A close or a malformed frame sets
 * the ended flag, after which new bytes are dropped and no more frames run.
 */
#include "torv1284/service/Session.h"

namespace torv1284 {

// Sequence number 0, because this answers no request of the peer.
void Session::AppendRefusal(std::vector<uint8_t>& out, int32_t status) {
    AppendReply(out, static_cast<uint8_t>(Op::Refused), 0, status, 0);
}

bool Session::Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    Take(data, size);
    for (;;) {
        switch (RunNext(out)) {
            case Step::Ran: break;
            case Step::NeedMore: return true;
            case Step::End: return false;
        }
    }
}

// Bytes that arrive after the end are dropped, so the buffer cannot grow with input that will not
// run.
void Session::Take(const uint8_t* data, size_t size) {
    if (!m_ended) m_in.insert(m_in.end(), data, data + size);
}

Session::Step Session::RunNext(std::vector<uint8_t>& out) {
    if (m_ended) return Step::End;
    Frame f;
    switch (TakeFrame(m_in, &f)) {
        case Parse::NeedMore:
            return Step::NeedMore;
        case Parse::Malformed:
            AppendReply(out, static_cast<uint8_t>(Op::Refused), 0, STATUS_INVALID_BUFFER_SIZE, 0);
            // Without a usable length the start of the next frame is unknown, so everything
            // buffered goes too, and the handle is released at once instead of with the session.
            m_in.clear();
            m_ended = true;
            m_handle.reset();
            return Step::End;
        case Parse::Complete:
            break;
    }
    Run(f, out);
    if (!m_ended) return Step::Ran;
    // Run sets the flag on a close; frames the client queued behind it are discarded unanswered.
    m_in.clear();
    return Step::End;
}

void Session::Run(const Frame& f, std::vector<uint8_t>& out) {
    const std::vector<uint8_t>& p = f.payload;
    auto reply = [&](NTSTATUS status, ULONG information = 0, const uint8_t* data = nullptr, size_t n = 0) {
        AppendReply(out, f.op, f.seq, status, information, data, n);
    };
    if (f.flags != 0 || f.reserved != 0) return reply(STATUS_INVALID_PARAMETER);

    switch (static_cast<Op>(f.op)) {
        case Op::Open: {
            // The range is checked before the value is narrowed to 16 bits: 0x10001 would
            // otherwise pass as 1.
            if (p.size() != 4 || LoadLe32(p.data()) > 0xFFFF) return reply(STATUS_INVALID_PARAMETER);
            if (m_handle) return reply(STATUS_INVALID_DEVICE_REQUEST);  // one handle per connection
            const NTSTATUS status = m_host.Open(static_cast<USHORT>(LoadLe32(p.data())), &m_handle);
            if (m_handle) m_handle->SetCancellation(m_cancel);
            return reply(status);
        }
        case Op::Close: {
            if (!p.empty()) return reply(STATUS_INVALID_PARAMETER);
            // A close without an open handle is answered with an error but still ends the session.
            const NTSTATUS status = m_handle ? m_handle->Close() : STATUS_INVALID_HANDLE;
            m_handle.reset();
            m_ended = true;
            return reply(status);
        }
        case Op::State: {
            if (!p.empty()) return reply(STATUS_INVALID_PARAMETER);
            const std::vector<uint8_t> s = EncodeState(m_host.State());
            return reply(STATUS_SUCCESS, static_cast<ULONG>(s.size()), s.data(), s.size());
        }
        case Op::Read: {
            if (p.size() != 4) return reply(STATUS_INVALID_PARAMETER);
            if (!m_handle) return reply(STATUS_INVALID_HANDLE);
            const ULONG length = LoadLe32(p.data());
            // Checked before the buffer is allocated, so a client cannot ask for an arbitrary
            // amount of memory.
            if (length > kMaxPayload - 8) return reply(STATUS_INVALID_BUFFER_SIZE);
            std::vector<uint8_t> buffer(length);
            ULONG information = 0;
            const NTSTATUS status = m_handle->Read(buffer.data(), length, &information);
            return reply(status, information, buffer.data(), information);
        }
        case Op::Write: {
            if (!m_handle) return reply(STATUS_INVALID_HANDLE);
            ULONG information = 0;
            const NTSTATUS status = m_handle->Write(p.data(), static_cast<ULONG>(p.size()), &information);
            return reply(status, information);
        }
        case Op::DeviceControl: {
            if (p.size() < 8) return reply(STATUS_INVALID_PARAMETER);
            if (!m_handle) return reply(STATUS_INVALID_HANDLE);
            // The code is at offset 0, the output length at 4 and the input from 8 on: a 12-byte
            // payload carries 4 input bytes.
            const ULONG code = LoadLe32(p.data()), outLength = LoadLe32(p.data() + 4);
            if (outLength > kMaxPayload - 8) return reply(STATUS_INVALID_BUFFER_SIZE);
            std::vector<uint8_t> output(outLength);
            ULONG information = 0;
            const NTSTATUS status = m_handle->DeviceIoControl(code, p.data() + 8, static_cast<ULONG>(p.size() - 8),
                                                              output.data(), outLength, &information);
            return reply(status, information, output.data(), information);
        }
        default:
            return reply(STATUS_INVALID_DEVICE_REQUEST);
    }
}

}  // namespace torv1284
