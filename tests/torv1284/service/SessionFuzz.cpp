// Fuzz target: a client's byte stream into one session of the device service.
// The driver is loaded once per process (a load costs far more than an input);
// every input gets a fresh simulated machine and a device put back into a known
// state, so an input does the same whatever ran before it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "torv1284/service/Session.h"

namespace {

// Ends an input's waits after a budget of samples: time-outs of seconds (or,
// through the time-out request, of weeks) cost the fuzzer nothing, while the
// short handshake waits still run out on the slowed-down machine below.
class Budget final : public windk::Cancellation {
public:
    explicit Budget(unsigned samples) : m_left(samples) {}
    bool Requested() override {
        if (m_left == 0) return true;
        --m_left;
        return false;
    }

private:
    unsigned m_left;
};

struct Rig {
    torv1284::SimulatedMachine loadMachine;
    windk::MemoryRegistry serviceKey;
    windk::LayeredRegistry registry;
    std::unique_ptr<torv1284::DeviceHost> host;

    Rig() {
        serviceKey.SetValue(torv1284::DeviceHost::kServiceKey, u"Torv12840", windk::DwordValue(1));
        registry.Add(&serviceKey);
        registry.Add(&loadMachine.hardware);
        host = std::make_unique<torv1284::DeviceHost>(registry, loadMachine.machine, loadMachine.machine.Clock());
        if (!host->Loaded()) __builtin_trap();
    }

    // Port 1 selected, compatibility mode, time-outs and detail code 0. The
    // termination's waits end at once: the fresh peripheral is idle anyway.
    void Reset() {
        const torv1284::DeviceState s = host->State();
        if (s.selectedPort == 1 && s.transferMode == 0xAA && s.detailCode == 0 && s.openCount == 0 &&
            std::all_of(std::begin(s.timeOuts), std::end(s.timeOuts), [](uint32_t t) { return t == 0; }))
            return;  // as the last input left it
        Budget none(0);
        std::unique_ptr<windk::FileHandle> h;
        if (!NT_SUCCESS(host->Open(FILE_SHARE_READ | FILE_SHARE_WRITE, &h))) __builtin_trap();
        h->SetCancellation(&none);
        UCHAR port = 1, record[12], code = 0;
        const UCHAR zeros[20] = {};
        ULONG n = 0;
        h->DeviceIoControl(IOCTL_TORV1284_GET_PORT_INFO, &port, 1, record, sizeof record, &n);
        h->DeviceIoControl(IOCTL_TORV1284_TERMINATION, nullptr, 0, nullptr, 0, &n);
        h->DeviceIoControl(IOCTL_TORV1284_SET_TIMEOUT, zeros, sizeof zeros, nullptr, 0, &n);
        h->DeviceIoControl(IOCTL_TORV1284_GET_ERROR_CODE, nullptr, 0, &code, 1, &n);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    // A millisecond a register access: a 75 ms wait is 75 samples, 500 ms 500.
    sim::CSimMachine machine(10000);
    torv1284::SimulatedMachine::AddPorts(machine);
    windk::HalScope hal(machine, machine.Clock());
    rig.Reset();

    Budget budget(1000);
    torv1284::Session session(*rig.host, &budget);
    std::vector<uint8_t> out;
    // Fed in two pieces, so that frames split across reads are exercised too.
    const size_t half = size ? data[0] % (size + 1) : 0;
    if (session.Feed(data, half, out)) session.Feed(data + half, size - half, out);
    // Every reply is a whole, well-formed frame.
    torv1284::Frame f;
    while (torv1284::TakeFrame(out, &f) == torv1284::Parse::Complete) {
        if (f.payload.size() < 8 || !(f.op & torv1284::kReplyBit)) __builtin_trap();
    }
    if (!out.empty()) __builtin_trap();
    return 0;
}
