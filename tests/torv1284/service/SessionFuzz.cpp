// Fuzz target: a client's byte stream into one session of the device service,
// on a fresh simulated machine each time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "torv1284/service/Session.h"

namespace {

// Time-out records would let a line wait run for weeks of simulated time; the
// fuzzer is after the framing and the request paths, so they become an
// undefined function before the session sees them.
void DefuseTimeOuts(std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (bytes.size() - at >= torv1284::kHeaderSize) {
        const uint32_t length = torv1284::LoadLe32(bytes.data() + at);
        if (length < 8 || length > 8 + torv1284::kMaxPayload || bytes.size() - at < 4 + size_t{length}) return;
        if (bytes[at + 4] == static_cast<uint8_t>(torv1284::Op::DeviceControl) && length >= 16 &&
            torv1284::LoadLe32(bytes.data() + at + 12) == IOCTL_TORV1284_SET_TIMEOUT)
            bytes[at + 13] = 0x21;  // function 0x808
        at += 4 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    DefuseTimeOuts(bytes);

    torv1284::SimulatedMachine sim;
    windk::MemoryRegistry serviceKey;
    serviceKey.SetValue(torv1284::DeviceHost::kServiceKey, u"Torv12840", windk::DwordValue(1));
    windk::LayeredRegistry registry;
    registry.Add(&serviceKey);
    registry.Add(&sim.hardware);
    torv1284::DeviceHost host(registry, sim.machine, sim.machine.Clock());

    torv1284::Session session(host);
    std::vector<uint8_t> out;
    // Fed in two pieces, so that frames split across reads are exercised too.
    const size_t half = size ? data[0] % (size + 1) : 0;
    if (session.Feed(bytes.data(), half, out)) session.Feed(bytes.data() + half, bytes.size() - half, out);
    // Every reply is a whole, well-formed frame.
    torv1284::Frame f;
    while (torv1284::TakeFrame(out, &f) == torv1284::Parse::Complete) {
        if (f.payload.size() < 8 || !(f.op & torv1284::kReplyBit)) __builtin_trap();
    }
    if (!out.empty()) __builtin_trap();
    return 0;
}
