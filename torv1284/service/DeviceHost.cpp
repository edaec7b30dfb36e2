/*
 * Runs the driver inside this process on the registry, ports and clock it is handed. The
 * constructor installs these and calls DriverEntry, Open and State reach the device only if that
 * succeeded, and the destructor unloads the driver and puts the earlier backends back.
 * SimulatedMachine provides simulated ports and a matching hardware description to run it on.
 */
#include "torv1284/service/DeviceHost.h"

#include <cstring>

namespace torv1284 {

// The initializers install both backends before the body runs DriverEntry, so the driver finds
// them from its first call.
DeviceHost::DeviceHost(windk::RegistryStore& registry, windk::PortIo& port, windk::Clock& clock)
    : m_previousHal(windk::InstallHal({&port, &clock})), m_previousRegistry(windk::InstallRegistry(&registry)) {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, kServiceKey);
    m_status = DriverEntry(&m_driver, &path);
}

DeviceHost::~DeviceHost() {
    // Unload comes first, while this host's backends are still installed.
    if (Loaded() && m_driver.DriverUnload) m_driver.DriverUnload(&m_driver);
    windk::InstallRegistry(m_previousRegistry);
    windk::InstallHal(m_previousHal);
}

NTSTATUS DeviceHost::Open(USHORT shareAccess, std::unique_ptr<windk::FileHandle>* handle) {
    if (!Loaded()) return STATUS_NO_SUCH_DEVICE;
    return windk::CreateFile(TORV1284_DEVICE_NAME, shareAccess, handle);
}

DeviceState DeviceHost::State() {
    DeviceState s;
    PDEVICE_OBJECT obj = Loaded() ? windk::FindDevice(u"\\Device\\Torv12840") : nullptr;
    auto* dev = obj ? static_cast<CTorv1284*>(CDevice::FromDeviceObject(obj)) : nullptr;
    // Without a loaded driver or its device the caller gets a record of zeros, not an error.
    if (!dev) return s;
    s.selectedPort = dev->SelectedPort();
    s.transferMode = dev->TransferMode();
    s.portKind = dev->PortKind();
    s.detailCode = dev->DetailCode();
    s.openCount = dev->OpenCount();
    std::memcpy(s.timeOuts, dev->TimeOuts(), sizeof s.timeOuts);
    return s;
}

SimulatedMachine::SimulatedMachine() {
    const std::u16string controller =
        u"\\Registry\\Machine\\Hardware\\Description\\System\\MultifunctionAdapter\\0\\ParallelController\\";
    hardware.SetValue(controller + u"0", u"Configuration Data",
                      {REG_FULL_RESOURCE_DESCRIPTOR, windk::ParportRegistry::Describe(0x378, 8, 7)});
    hardware.SetValue(controller + u"1", u"Configuration Data",
                      {REG_FULL_RESOURCE_DESCRIPTOR, windk::ParportRegistry::Describe(0x278, 8, -1)});
    // AddPorts must use the same bases as the descriptions above, 0x378 and 0x278.
    AddPorts(machine);
}

void SimulatedMachine::AddPorts(sim::CSimMachine& machine) {
    for (auto [base, kind] : {std::pair{IOPORT{0x378}, sim::PortKind::Ecp}, {IOPORT{0x278}, sim::PortKind::Bidirectional}}) {
        sim::CSimPeripheral& peer = machine.AddPort(base, kind).Peripheral();
        const char* g = kGreeting;
        peer.QueueReverse(std::vector<UCHAR>(g, g + std::strlen(g)));
        peer.SetEcho(true);
    }
}

}  // namespace torv1284
