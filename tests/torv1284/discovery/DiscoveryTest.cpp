// Finding ports in the hardware description, and the port-kind probe.
#include <gtest/gtest.h>

#include <cstring>

#include "../DriverRig.h"
#include "torv1284/discovery/KeyTable.h"

using rig::ControllerKey;
using rig::Reply;

namespace {

// Describes parallel ports in an in-memory registry, loads the driver on that description and
// checks which ports it finds and what it reports for them; the probe tests then classify
// simulated ports of different kinds. The description has to be complete before the load, because
// the search runs then. The search walks a table of key paths, multifunction adapters before EISA
// ones, and the first usable value for a port wins. Probing is a separate step, made by request on
// the selected port.
const std::u16string kConfig = u"Configuration Data";

// Records the order in which the driver looks at keys.
class Watching final : public windk::RegistryStore {
public:
    // Keeps a reference, so the wrapped store must outlive this object and can still be changed
    // behind it.
    explicit Watching(windk::RegistryStore& inner) : m_inner(inner) {}
    std::vector<std::u16string> asked;
    // Only existence checks are recorded, repeats included; value queries pass through unrecorded.
    bool KeyExists(const std::u16string& path) override {
        asked.push_back(path);
        return m_inner.KeyExists(path);
    }
    std::optional<windk::RegistryValue> QueryValue(const std::u16string& p, const std::u16string& n) override {
        return m_inner.QueryValue(p, n);
    }
    bool HasEntry(const std::u16string& p, const std::u16string& n) override { return m_inner.HasEntry(p, n); }

private:
    windk::RegistryStore& m_inner;
};

// Takes the characters up to the first zero, so the padding behind a path is not compared here.
std::u16string Row(int r) { return std::u16string(key[r]); }

// A row number is 3 x adapter + controller, and EISA rows start at 150 after 50 multifunction
// adapters. So 3 x 7 + 2 = 23 is multifunction adapter 7, controller 2, and 160 = 150 + 3 x 3 + 1
// is EISA adapter 3, controller 1.
TEST(KeyTable, RowsFollowTheAdapterAndControllerRule) {
    EXPECT_EQ(Row(0), ControllerKey(false, 0, 0));
    EXPECT_EQ(Row(3 * 7 + 2), ControllerKey(false, 7, 2));
    EXPECT_EQ(Row(149), ControllerKey(false, 49, 2));
    EXPECT_EQ(Row(150), ControllerKey(true, 0, 0));
    EXPECT_EQ(Row(160), ControllerKey(true, 3, 1));
    EXPECT_EQ(Row(164), ControllerKey(true, 4, 2));
    for (int r = 0; r < kKeyRows; ++r) {
        const size_t n = Row(r).size();
        // Strictly less, so at least one zero ends every path; the loop below requires the whole
        // rest of the row to be zero.
        ASSERT_LT(n, static_cast<size_t>(kKeyRowUnits));
        for (size_t i = n; i < kKeyRowUnits; ++i) ASSERT_EQ(key[r][i], 0) << r;
    }
}

// The driver relies on the description alone: a port that exists on the bus but is not described
// is not found, and nothing goes looking for it.
TEST(Discovery, NoControllersMeansNoPortAndNoProbe) {
    rig::Driver d;
    d.machine.AddPort(0x378, sim::PortKind::Ecp);  // on the bus, but not described
    ASSERT_EQ(d.Load(), STATUS_SUCCESS);
    EXPECT_EQ(d.Torv().PortKind(), 10);
    for (UCHAR p = 1; p <= 3; ++p) {
        EXPECT_EQ(d.Torv().PortFound(p), 0u);
        const Reply a = d.Ioctl(IOCTL_TORV1284_GET_PORT_INFO, {p}, 12);
        EXPECT_EQ(a.status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(a.out, std::vector<UCHAR>(12, 0));
    }
    EXPECT_EQ(d.Torv().SelectedPort(), 0);
    // With no port found the probe request succeeds with 10 for either selector. This differs from
    // a port that was found but not selected, where the request is refused.
    for (UCHAR selector : {0x00, 0xB0}) {
        const Reply a = d.Ioctl(IOCTL_TORV1284_GET_LPT_MODE, {selector}, 1);
        EXPECT_EQ(a.status, STATUS_SUCCESS);
        EXPECT_EQ(a.out, std::vector<UCHAR>{10});
    }
    EXPECT_EQ(d.machine.Accesses(), 0u);
}

TEST(Discovery, EisaRowIsFoundAfterTheEarlierRows) {
    rig::Driver d;
    d.registry.SetValue(ControllerKey(true, 3, 1), kConfig, rig::Port(0x278, 8, 5));
    Watching watching(d.registry);
    // Put in place for the load only. The original registry goes back right afterwards, since this
    // wrapper is destroyed before the driver rig.
    windk::InstallRegistry(&watching);
    ASSERT_EQ(d.Load(), STATUS_SUCCESS);
    windk::InstallRegistry(&d.registry);

    // The last path component is the controller number, counted from 0, so paths ending in 1
    // belong to the search for port 2.
    std::vector<std::u16string> port2;
    for (const auto& p : watching.asked)
        if (p.size() > 2 && p.substr(p.size() - 2) == u"\\1") port2.push_back(p);
    ASSERT_EQ(port2.size(), 54u);  // 50 multifunction rows, EISA 0-2, then EISA 3
    for (int i = 0; i < 50; ++i) EXPECT_EQ(port2[i], ControllerKey(false, i, 1));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(port2[50 + i], ControllerKey(true, i, 1));

    EXPECT_EQ(d.Torv().PortFound(1), 0u);
    EXPECT_EQ(d.Torv().PortFound(2), 1u);
    EXPECT_EQ(d.Torv().PortFound(3), 0u);
    // After loading, the kind is 100 when a port was found, against 10 when there was none; only
    // the probe narrows it down.
    EXPECT_EQ(d.Torv().PortKind(), 100);
    // This request also selects the port it names, as the two checks at the end show. The record
    // is base 0x278, length 8, vector 5.
    const Reply a = d.Ioctl(IOCTL_TORV1284_GET_PORT_INFO, {2}, 12);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.out, (std::vector<UCHAR>{0x78, 0x02, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(d.Torv().SelectedPort(), 2);
    EXPECT_EQ(d.Torv().SelectedPortBase(), 0x278u);
}

// Each row describes port 1 on one or more multifunction adapters and states the record that
// should come out. An adapter whose value yields no port is passed over in favour of the next.
TEST(Discovery, WhatEachValueYields) {
    using rig::Descriptor;
    using rig::Partial;
    // A descriptor is written as its type and three numbers. For type 1, a port, these are the low
    // and high half of the start and the length; for type 2, an interrupt, the second number is
    // the vector. So {1, 0x3BC, 0, 4} with {2, 7, 9, 1} gives base 0x3BC, length 4, vector 9, and
    // without an interrupt the vector stays 0.
    struct Row {
        const char* name;
        std::vector<std::pair<int, windk::RegistryValue>> adapters;  // multifunction adapter -> value
        ULONG found;
        _port_info record;
    } rows[] = {
        {"port then interrupt", {{0, Descriptor({{1, 0x3BC, 0, 4}, {2, 7, 9, 1}})}}, 1, {0x3BC, 4, 9}},
        {"interrupt then port", {{0, Descriptor({{2, 5, 6, 1}, {1, 0x278, 0, 8}})}}, 1, {0x278, 8, 6}},
        {"two ports: the second wins", {{0, Descriptor({{1, 0x378, 0, 8}, {1, 0x778, 0, 3}})}}, 1, {0x778, 3, 0}},
        {"other types skipped", {{0, Descriptor({{3, 1, 2, 3}, {1, 0x378, 0, 8}, {5, 4, 4, 4}})}}, 1, {0x378, 8, 0}},
        {"high half of the start ignored", {{0, Descriptor({{1, 0x378, 1, 8}})}}, 1, {0x378, 8, 0}},
        {"adapter 0 wins over adapter 1",
         {{0, rig::Port(0x378, 8, 7)}, {1, rig::Port(0x278, 8, 5)}}, 1, {0x378, 8, 7}},
        {"key without the value is skipped",
         {{0, windk::StringValue(u"not it")}, {2, rig::Port(0x3BC, 4)}}, 1, {0x3BC, 4, 0}},
        {"no descriptors: not a port", {{0, Descriptor({})}, {1, rig::Port(0x278, 8)}}, 1, {0x278, 8, 0}},
        {"value shorter than its header", {{0, {REG_FULL_RESOURCE_DESCRIPTOR, {1, 0, 0, 0}}}}, 0, {0, 0, 0}},
        // Mended faults: a count larger than the value, or than the five that fit,
        // copies only what is there and what fits.
        {"count larger than the value", {{0, Descriptor({{1, 0x378, 0, 8}}, 40)}}, 1, {0x378, 8, 0}},
        {"count of 2^32 - 1", {{0, Descriptor({{1, 0x278, 0, 8}, {2, 1, 2, 3}}, 0xFFFFFFFF)}}, 1, {0x278, 8, 2}},
        {"more descriptors than fit",
         {{0, Descriptor({{1, 0x378, 0, 8}, {2, 7, 7, 1}, {3, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0}, {1, 0x999, 0, 1}, {2, 9, 9, 9}})}},
         1,
         {0x378, 8, 7}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig::Driver d;
        for (auto& [adapter, value] : row.adapters) {
            // A string goes under another name, which makes the key exist without any
            // configuration value.
            if (value.type == REG_SZ)
                d.registry.SetValue(ControllerKey(false, adapter, 0), u"Identifier", value);
            else
                d.registry.SetValue(ControllerKey(false, adapter, 0), kConfig, value);
        }
        ASSERT_EQ(d.Load(), STATUS_SUCCESS);
        EXPECT_EQ(d.Torv().PortFound(1), row.found);
        const Reply a = d.Ioctl(IOCTL_TORV1284_GET_PORT_INFO, {1}, 12);
        EXPECT_EQ(a.status, row.found ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        // Stops this test if the reply is shorter than the 12 bytes copied below.
        ASSERT_EQ(a.out.size(), 12u);
        _port_info got{};
        std::memcpy(&got, a.out.data(), 12);
        EXPECT_EQ(got.base, row.record.base);
        EXPECT_EQ(got.length, row.record.length);
        EXPECT_EQ(got.vector, row.record.vector);
    }
}

// Losing the memory for one row counts as no port in that row, and the search goes on: adapter 0
// describes 0x378, but the result is 0x278 from adapter 1.
TEST(Discovery, PoolFailureIsAMissAtThatRow) {
    rig::Driver d;
    d.registry.SetValue(ControllerKey(false, 0, 0), kConfig, rig::Port(0x378, 8));
    d.registry.SetValue(ControllerKey(false, 1, 0), kConfig, rig::Port(0x278, 8));
    DRIVER_OBJECT driver{};
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, rig::kServiceKey.c_str());
    CTorv1284* dev = nullptr;
    PDEVICE_OBJECT obj = nullptr;
    // Set right before the device is created directly. Through Load the first allocation would be
    // the driver wrapper, and the load itself would fail.
    windk::FailPoolAllocations(1);  // the path copy for the first row
    ASSERT_EQ(CreateDevice(&driver, u"Torv12840", 0x9200, &path, 0, &dev, &obj, nullptr, 0, FALSE, 0), STATUS_SUCCESS);
    _port_info record{};
    EXPECT_EQ(dev->GetParallelPortInfo(1, &record), 1u);
    EXPECT_EQ(record.base, 0x278u);
    // No unload runs here, so the test takes the object apart itself: first the destructor,
    // without a delete, then the device object.
    dev->~CTorv1284();
    IoDeleteDevice(obj);
    EXPECT_EQ(windk::LivePoolBlocks(), 0u);
}

// The probe turns the data lines to input and looks whether the pattern it wrote is still there.
// If 0x55 is gone the port can let go, after two switches (40 us); if it is read back, 0xAA is
// tried as well (80 us), so lines that happen to float at 0x55 do not mislead it. The ECR is read
// afterwards: 0x15 gives 130 whatever the patterns showed, while 0x17 and 0xFF leave the pattern
// result.
TEST(Probe, Outcomes) {
    struct Row {
        const char* name;
        sim::PortKind kind;
        int floating;  // what the data lines read when let go; -1: 0xFF (pulled up)
        int ecr;       // -1: the port's own
        // 0x00 asks for the full probe, 0xB0 for the direction test alone, which reports an ECP
        // port as 120.
        UCHAR selector;
        UCHAR expected;
        bool readsEcr;
        ULONGLONG stallUs;  // 20 us after each direction switch of each pattern tried
    } rows[] = {
        {"output only", sim::PortKind::Standard, -1, -1, 0x00, 110, true, 80},
        {"bidirectional", sim::PortKind::Bidirectional, -1, -1, 0x00, 120, true, 40},
        {"ECP", sim::PortKind::Ecp, -1, -1, 0x00, 130, true, 40},
        {"ECP, bidirectional test only", sim::PortKind::Ecp, -1, -1, 0xB0, 120, false, 40},
        {"0x55 read back, 0xAA not", sim::PortKind::Bidirectional, 0x55, -1, 0x00, 120, true, 80},
        {"both read back, ECR 0xFF", sim::PortKind::Standard, -1, 0xFF, 0x00, 110, true, 80},
        {"both read back, ECR 0x15", sim::PortKind::Standard, -1, 0x15, 0x00, 130, true, 80},
        {"let go, ECR 0x17", sim::PortKind::Ecp, -1, 0x17, 0x00, 120, true, 40},
        {"let go, ECR 0x15", sim::PortKind::Ecp, -1, 0x15, 0x00, 130, true, 40},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig::Driver d;
        sim::CSimPort& port = d.AddPort1(0x378, row.kind);
        ASSERT_EQ(d.Load(), STATUS_SUCCESS);
        ASSERT_EQ(d.Select(1), STATUS_SUCCESS);
        if (row.floating >= 0) port.SetFloatingData(static_cast<UCHAR>(row.floating));
        if (row.ecr >= 0) port.OverrideEcr(static_cast<UCHAR>(row.ecr));
        // Taken after loading and selecting, so that only the stalls of the probe are counted.
        const ULONGLONG stalled = d.machine.Clock().StalledUs();
        const Reply a = d.Ioctl(IOCTL_TORV1284_GET_LPT_MODE, {row.selector}, 1);
        EXPECT_EQ(a.status, STATUS_SUCCESS);
        EXPECT_EQ(a.out, std::vector<UCHAR>{row.expected});
        EXPECT_EQ(d.machine.Clock().StalledUs() - stalled, row.stallUs);
        // The ECR lies 0x402 above the base, here at 0x77A.
        EXPECT_EQ(port.Reads(0x402) > 0, row.readsEcr);
        EXPECT_EQ(port.Control() & 0x20, 0);  // data lines back to output
        // The register is only looked at: a probe must not change the mode of an ECP port.
        EXPECT_EQ(port.Writes(0x402), 0u);
    }
}

}  // namespace

// A repeated request probes the hardware again and replaces the remembered kind, so a changed ECR
// shows at once.
TEST(Probe, RunsAfreshEveryTime) {
    rig::Driver d;
    sim::CSimPort& port = d.AddPort1(0x378, sim::PortKind::Ecp);
    ASSERT_EQ(d.Load(), STATUS_SUCCESS);
    ASSERT_EQ(d.Select(1), STATUS_SUCCESS);
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_GET_LPT_MODE, {0}, 1).out, std::vector<UCHAR>{130});
    port.OverrideEcr(0x17);
    EXPECT_EQ(d.Ioctl(IOCTL_TORV1284_GET_LPT_MODE, {0}, 1).out, std::vector<UCHAR>{120});
    EXPECT_EQ(d.Torv().PortKind(), 120);
    // Pattern writes and the direction switch, each with its 20 us stall.
    EXPECT_EQ(port.DataWrites(), (std::vector<UCHAR>{0x55, 0x55}));
}
