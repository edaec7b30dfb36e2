// The frames the device service and its clients exchange over the Unix socket.
// Every frame, both ways, starts with the same 12 bytes, little-endian:
//   u32 length   bytes after this field: 8 + payload, at most 8 + kMaxPayload
//   u8  op       request kind; a reply carries op | 0x80
//   u8  flags    0
//   u16 reserved 0
//   u32 seq      chosen by the client, echoed in the reply
// Request payloads: Open u32 share access; Close none; Read u32 length; Write the
// bytes; DeviceControl u32 code, u32 output length, then the input bytes; State
// none. Reply payload: u32 NT status, u32 information, then the data (read
// bytes, control output, or the state record).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace torv1284 {

constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kMaxPayload = 64 * 1024;
constexpr uint32_t kMaxFrame = kHeaderSize + kMaxPayload;

enum class Op : uint8_t { Open = 1, Close = 2, Read = 3, Write = 4, DeviceControl = 5, State = 6, Refused = 0x7F };
constexpr uint8_t kReplyBit = 0x80;

struct Frame {
    uint8_t op = 0;
    uint8_t flags = 0;
    uint16_t reserved = 0;
    uint32_t seq = 0;
    std::vector<uint8_t> payload;
};

// The device's state as the State request returns it (28 bytes).
struct DeviceState {
    uint8_t selectedPort = 0;
    uint8_t transferMode = 0;
    uint8_t portKind = 0;
    uint8_t detailCode = 0;
    uint32_t openCount = 0;
    uint32_t timeOuts[5] = {};
};
constexpr uint32_t kDeviceStateSize = 28;

uint32_t LoadLe32(const uint8_t* p);
void PutLe32(std::vector<uint8_t>& out, uint32_t v);

void AppendFrame(std::vector<uint8_t>& out, uint8_t op, uint32_t seq, const std::vector<uint8_t>& payload);
void AppendReply(std::vector<uint8_t>& out, uint8_t requestOp, uint32_t seq, int32_t status, uint32_t information,
                 const uint8_t* data = nullptr, size_t size = 0);

enum class Parse { NeedMore, Complete, Malformed };
// Takes one frame off the front of `buffer` when it is complete. A length
// field outside 8 .. 8 + kMaxPayload is Malformed: the stream cannot be trusted after it.
Parse TakeFrame(std::vector<uint8_t>& buffer, Frame* frame);

std::vector<uint8_t> EncodeState(const DeviceState& s);
std::optional<DeviceState> DecodeState(const uint8_t* data, size_t size);

}  // namespace torv1284
