// The driver loaded in the service's process: DriverEntry with the service key
// and hardware description of a registry, on the port and clock backends given,
// and unloaded again at the end.
#pragma once

#include <memory>
#include <string>

#include "torv1284/device/Torv1284.h"
#include "torv1284/service/Protocol.h"
#include "torv1284/sim/SimPort.h"
#include "windk/IoManager.h"

namespace torv1284 {

class DeviceHost {
public:
    static constexpr const char16_t* kServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\torv1284";

    // Installs the backends and the registry for the process and loads the driver.
    DeviceHost(windk::RegistryStore& registry, windk::PortIo& port, windk::Clock& clock);
    ~DeviceHost();
    DeviceHost(const DeviceHost&) = delete;
    DeviceHost& operator=(const DeviceHost&) = delete;

    // The status of DriverEntry.
    NTSTATUS LoadStatus() const { return m_status; }
    bool Loaded() const { return NT_SUCCESS(m_status); }

    // Opens the device with the driver's open rules.
    NTSTATUS Open(USHORT shareAccess, std::unique_ptr<windk::FileHandle>* handle);
    DeviceState State();

private:
    DRIVER_OBJECT m_driver{};
    windk::Hal m_previousHal;
    windk::RegistryStore* m_previousRegistry;
    NTSTATUS m_status;
};

// The embedded default for trying the service without hardware: port 1 an ECP
// port at 0x378 (interrupt 7), port 2 a bidirectional one at 0x278, each with a
// peripheral that sends a greeting and then echoes whatever it receives.
struct SimulatedMachine {
    SimulatedMachine();
    // The two ports with their peripherals, on a machine of the caller's.
    static void AddPorts(sim::CSimMachine& machine);
    sim::CSimMachine machine;
    windk::MemoryRegistry hardware;
    static constexpr const char* kGreeting = "torv1284 simulated peripheral\n";
};

}  // namespace torv1284
