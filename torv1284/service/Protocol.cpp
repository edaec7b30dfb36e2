/*
 * Builds and splits the length-prefixed frames sent over the socket, and packs the device state
 * into its fixed record. The append functions add to the end of a byte vector, so several frames
 * can queue in one buffer; TakeFrame removes them one by one from the front.
 */
#include "torv1284/service/Protocol.h"

namespace torv1284 {

// The caller must have four bytes ready. The top byte is widened to unsigned first, as shifting
// 0x80 or more by 24 would not fit an int.
uint32_t LoadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendFrame(std::vector<uint8_t>& out, uint8_t op, uint32_t seq, const std::vector<uint8_t>& payload) {
    // The length leaves out its own four bytes: a 5-byte payload gives 13, and 17 bytes on the
    // wire.
    PutLe32(out, static_cast<uint32_t>(8 + payload.size()));
    out.push_back(op);
    out.push_back(0);
    out.push_back(0);
    out.push_back(0);
    PutLe32(out, seq);
    out.insert(out.end(), payload.begin(), payload.end());
}

void AppendReply(std::vector<uint8_t>& out, uint8_t requestOp, uint32_t seq, int32_t status, uint32_t information,
                 const uint8_t* data, size_t size) {
    PutLe32(out, static_cast<uint32_t>(8 + 8 + size));
    out.push_back(static_cast<uint8_t>(requestOp | kReplyBit));
    out.push_back(0);
    out.push_back(0);
    out.push_back(0);
    PutLe32(out, seq);
    PutLe32(out, static_cast<uint32_t>(status));
    PutLe32(out, information);
    if (size) out.insert(out.end(), data, data + size);
}

Parse TakeFrame(std::vector<uint8_t>& buffer, Frame* frame) {
    if (buffer.size() < 4) return Parse::NeedMore;
    const uint32_t length = LoadLe32(buffer.data());
    // Checked before waiting for the rest, so a huge length cannot make the caller keep buffering.
    if (length < 8 || length > 8 + kMaxPayload) return Parse::Malformed;
    if (buffer.size() < 4 + static_cast<size_t>(length)) return Parse::NeedMore;
    frame->op = buffer[4];
    frame->flags = buffer[5];
    frame->reserved = static_cast<uint16_t>(buffer[6] | buffer[7] << 8);
    frame->seq = LoadLe32(buffer.data() + 8);
    // With length 13 this copies bytes 12 to 16, the five of the payload.
    frame->payload.assign(buffer.begin() + kHeaderSize, buffer.begin() + 4 + length);
    buffer.erase(buffer.begin(), buffer.begin() + 4 + length);
    return Parse::Complete;
}

std::vector<uint8_t> EncodeState(const DeviceState& s) {
    std::vector<uint8_t> out = {s.selectedPort, s.transferMode, s.portKind, s.detailCode};
    PutLe32(out, s.openCount);
    for (uint32_t t : s.timeOuts) PutLe32(out, t);
    return out;
}

std::optional<DeviceState> DecodeState(const uint8_t* data, size_t size) {
    // The exact size, 4 + 4 + 5 * 4 = 28, keeps the fixed offsets below in range.
    if (size != kDeviceStateSize) return std::nullopt;
    DeviceState s;
    s.selectedPort = data[0];
    s.transferMode = data[1];
    s.portKind = data[2];
    s.detailCode = data[3];
    s.openCount = LoadLe32(data + 4);
    for (int i = 0; i < 5; ++i) s.timeOuts[i] = LoadLe32(data + 8 + 4 * i);
    return s;
}

}  // namespace torv1284
