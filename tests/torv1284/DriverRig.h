// A loaded driver on the simulated machine: registry in memory, the simulated
// port and peripheral on a virtual clock, and request packets sent the way the
// I/O manager sends them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torv1284/device/Torv1284.h"
#include "torv1284/sim/SimPort.h"
#include "windk/IoManager.h"
#include "windk/Registry.h"

namespace rig {

inline const std::u16string kServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\torv1284";

// ControllerKey(false, 0, 0) ends in MultifunctionAdapter\0\ParallelController\0.
inline std::u16string ControllerKey(bool eisa, int adapter, int controller) {
    std::string s = std::string("\\Registry\\Machine\\Hardware\\Description\\System\\") +
                    (eisa ? "EisaAdapter\\" : "MultifunctionAdapter\\") + std::to_string(adapter) +
                    "\\ParallelController\\" + std::to_string(controller);
    return windk::FromUtf8(s);
}

// A full resource descriptor from (type, a, b, c) partial descriptors: for a
// port a = start, c = length; for an interrupt a = level, b = vector, c = affinity.
struct Partial {
    UCHAR type;
    ULONG a, b, c;
};
// Lays out a 16-byte header, whose last four bytes hold the entry count, and 16 bytes per entry. A
// countOverride of 0 or more replaces only that count, so a test can make it disagree with the
// entries really present.
inline windk::RegistryValue Descriptor(const std::vector<Partial>& parts, long countOverride = -1) {
    std::vector<UCHAR> v(16 + 16 * parts.size(), 0);
    auto put = [&](size_t at, ULONG x) {
        // Little-endian, lowest byte first: 0x378 is stored as 78 03 00 00.
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<UCHAR>(x >> (8 * i));
    };
    put(0, 1);
    put(12, countOverride >= 0 ? static_cast<ULONG>(countOverride) : static_cast<ULONG>(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t d = 16 + 16 * i;
        v[d] = parts[i].type;
        v[d + 1] = 1;
        put(d + 4, parts[i].a);
        put(d + 8, parts[i].b);
        put(d + 12, parts[i].c);
    }
    return {REG_FULL_RESOURCE_DESCRIPTOR, v};
}
// A negative vector leaves the interrupt out. Port(0x378, 8, 7) gives two entries, 48 bytes in
// all, with 7 as both level and vector.
inline windk::RegistryValue Port(ULONG base, ULONG length, long vector = -1) {
    std::vector<Partial> parts = {{1, base, 0, length}};
    if (vector >= 0) parts.push_back({2, static_cast<ULONG>(vector), static_cast<ULONG>(vector), 1});
    return Descriptor(parts);
}

struct Reply {
    NTSTATUS status;
    ULONG_PTR information;
    bool completed;
    std::vector<UCHAR> out;  // the system buffer's first `information` bytes
};

class Driver {
public:
    // Declared before m_hal, which is built from it; members are destroyed in reverse order, so
    // the machine outlives the HAL scope.
    sim::CSimMachine machine;
    windk::MemoryRegistry registry;

    // Puts the in-memory registry in place and keeps the store it replaces. The driver is not
    // loaded yet, so a test can still add ports and registry values before Load.
    Driver() : m_hal(machine, machine.Clock()), m_previous(windk::InstallRegistry(&registry)) {
        registry.SetValue(kServiceKey, u"Torv12840", windk::DwordValue(1));
    }
    ~Driver() {
        // Must come before the old registry is put back, so that the driver unloads against the
        // registry it was loaded with. The HAL scope is still alive here too, as members go after
        // this body.
        Unload();
        windk::InstallRegistry(m_previous);
    }

    // Describes port 1 at `base` under multifunction adapter 0 and adds it to the machine.
    sim::CSimPort& AddPort1(IOPORT base = 0x378, sim::PortKind kind = sim::PortKind::Ecp) {
        registry.SetValue(ControllerKey(false, 0, 0), u"Configuration Data", Port(static_cast<ULONG>(base), 8, 7));
        return machine.AddPort(base, kind);
    }

    NTSTATUS Load() {
        UNICODE_STRING path;
        // The string only points into kServiceKey, which outlives the call; nothing is copied.
        RtlInitUnicodeString(&path, kServiceKey.c_str());
        m_loaded = true;
        return DriverEntry(&m_driver, &path);
    }
    // Clears the flag, so the destructor does nothing more after an explicit Unload, and a test
    // can call Load again.
    void Unload() {
        if (m_loaded && m_driver.DriverUnload) m_driver.DriverUnload(&m_driver);
        m_loaded = false;
    }

    PDEVICE_OBJECT Device() { return windk::ResolveLink(u"\\DosDevices\\Torv12840"); }
    // Needs the device link to exist, so call it only after a successful Load.
    CTorv1284& Torv() { return *static_cast<CTorv1284*>(CDevice::FromDeviceObject(Device())); }

    // What can end the waits of the requests sent (null: nothing).
    windk::Cancellation* cancel = nullptr;

    Reply Send(windk::Request r) {
        r.Send(Device(), nullptr, cancel);
        Reply a{r.Status(), r.Information(), r.Completed(), {}};
        // A buffered control request uses one system buffer for input and output, as large as the
        // longer of the two. The copy is cut to that size: with 1 byte in and 12 out, an
        // information of 20 yields 12 bytes. For other requests `out` stays empty.
        if (r.Stack()->MajorFunction == IRP_MJ_DEVICE_CONTROL && r.SystemBuffer())
            a.out.assign(r.SystemBuffer(),
                         r.SystemBuffer() + std::min<size_t>(a.information, std::max(r.Stack()->Parameters.DeviceIoControl.InputBufferLength,
                                                                                     r.Stack()->Parameters.DeviceIoControl.OutputBufferLength)));
        return a;
    }
    Reply Ioctl(ULONG code, std::vector<UCHAR> in, ULONG outLength) {
        return Send(windk::Request::DeviceControl(code, in.data(), static_cast<ULONG>(in.size()), outLength));
    }
    // The buffer's size is the length asked for, and the buffer is not resized; take the number of
    // bytes read from the reply's information.
    Reply Read(std::vector<UCHAR>& buffer) {
        return Send(windk::Request::Read(Device(), buffer.data(), static_cast<ULONG>(buffer.size())));
    }
    Reply Write(const std::vector<UCHAR>& data) {
        return Send(windk::Request::Write(Device(), data.data(), static_cast<ULONG>(data.size())));
    }

    NTSTATUS Select(UCHAR port) { return Ioctl(IOCTL_TORV1284_GET_PORT_INFO, {port}, 12).status; }
    NTSTATUS Negotiate(UCHAR request) { return Ioctl(IOCTL_TORV1284_NEGOTIATION, {request}, 0).status; }
    // When the reply carries no byte, at(0) throws std::out_of_range instead of returning a
    // made-up mode; ErrorCode does the same.
    UCHAR Mode() { return Ioctl(IOCTL_TORV1284_GET_1284_MODE, {}, 1).out.at(0); }
    UCHAR ErrorCode() { return Ioctl(IOCTL_TORV1284_GET_ERROR_CODE, {}, 1).out.at(0); }
    // Sends the five values in argument order as 20 bytes, each little-endian: 1000 goes out as E8
    // 03 00 00.
    NTSTATUS SetTimeOuts(ULONG t0, ULONG t1, ULONG t2, ULONG t3, ULONG t4) {
        std::vector<UCHAR> in;
        for (ULONG t : {t0, t1, t2, t3, t4})
            for (int i = 0; i < 4; ++i) in.push_back(static_cast<UCHAR>(t >> (8 * i)));
        return Ioctl(IOCTL_TORV1284_SET_TIMEOUT, in, 0).status;
    }

private:
    windk::HalScope m_hal;
    windk::RegistryStore* m_previous;
    // Zeroed, so DriverUnload is null until DriverEntry fills it in; the check in Unload relies on
    // that.
    DRIVER_OBJECT m_driver{};
    bool m_loaded = false;
};

}  // namespace rig
