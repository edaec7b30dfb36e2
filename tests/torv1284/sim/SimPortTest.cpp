// The simulated machine itself: time, registers and the kinds of port.
#include <gtest/gtest.h>

#include "torv1284/sim/SimPort.h"

namespace {

TEST(SimMachine, TimeMovesOnlyWithAccessesStallsAndSleeps) {
    sim::CSimMachine machine(25);
    windk::HalScope hal(machine, machine.Clock());
    const LONGLONG t0 = machine.Clock().Now();
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    EXPECT_EQ(now.QuadPart, t0);  // reading the clock costs nothing
    READ_PORT_UCHAR(0x378);
    WRITE_PORT_UCHAR(0x378, 1);
    EXPECT_EQ(machine.Clock().Now(), t0 + 50);
    KeStallExecutionProcessor(7);
    EXPECT_EQ(machine.Clock().Now(), t0 + 120);
    LARGE_INTEGER interval;
    interval.QuadPart = -100000;  // 10 ms, relative
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    EXPECT_EQ(machine.Clock().Now(), t0 + 100120);
    EXPECT_EQ(machine.StrayAccesses(), 2u);  // no port there
}

TEST(SimMachine, DataLinesLetGoOnlyOnBidirectionalPorts) {
    sim::CSimMachine machine;
    sim::CSimPort& standard = machine.AddPort(0x3BC, sim::PortKind::Standard);
    sim::CSimPort& bidir = machine.AddPort(0x378, sim::PortKind::Bidirectional);
    bidir.SetFloatingData(0x3C);
    for (sim::CSimPort* p : {&standard, &bidir}) {
        p->Write(p->Base(), 0x55);
        p->Write(p->Base() + 2, 0x2C);  // data lines to input
    }
    EXPECT_EQ(standard.Read(0x3BC), 0x55);
    EXPECT_EQ(bidir.Read(0x378), 0x3C);
    EXPECT_EQ(standard.Read(0x3BC + 0x402), 0xFF);  // no extended control register
    EXPECT_EQ(bidir.Read(0x378 + 2) & 0x3F, 0x2C);
}

TEST(SimMachine, EcrTellsWhetherTheFifoHoldsData) {
    sim::CSimMachine machine;
    sim::CSimPort& ecp = machine.AddPort(0x278, sim::PortKind::Ecp);
    ecp.Peripheral().QueueReverse({0x42});
    EXPECT_EQ(ecp.Read(0x278 + 0x402) & 0x03, 0x01);  // nothing comes before ECP mode
    // Negotiate ECP mode by hand: request on the data lines, events 1, 3 and 4.
    ecp.Write(0x278, 0x10);
    for (UCHAR control : {0x06, 0x07, 0x04}) {
        machine.Clock().Advance(1000);
        ecp.Write(0x278 + 2, control);
    }
    machine.Clock().Advance(1000);
    EXPECT_EQ(ecp.Peripheral().CurrentPhase(), sim::CSimPeripheral::Phase::Ecp);
    EXPECT_EQ(ecp.Read(0x278 + 0x402) & 0x03, 0x00);
    EXPECT_EQ(ecp.Read(0x278 + 0x400), 0x42);
    EXPECT_EQ(ecp.Read(0x278 + 0x402) & 0x03, 0x01);
    ecp.OverrideEcr(0x17);
    EXPECT_EQ(ecp.Read(0x278 + 0x402), 0x17);
}

TEST(SimMachine, EchoingPeripheralSendsBackWhatItTook) {
    sim::CSimMachine machine;
    sim::CSimPort& ecp = machine.AddPort(0x278, sim::PortKind::Ecp);
    ecp.Peripheral().SetEcho(true);
    ecp.Write(0x278, 0x61);
    ecp.Write(0x278 + 2, 0x0D);  // strobe
    ecp.Write(0x278 + 2, 0x0C);
    ecp.Write(0x278 + 0x400, 0x62);
    EXPECT_EQ(ecp.Peripheral().Received(), std::vector<UCHAR>{0x61});
    EXPECT_EQ(ecp.Peripheral().EcpReceived(), std::vector<UCHAR>{0x62});
    EXPECT_EQ(ecp.Peripheral().ReversePending(), 2u);
}

// Logs and the echo buffer keep the newest events only, so a machine that
// serves for days stays in bounded memory.
TEST(SimMachine, LogsAndEchoAreBounded) {
    sim::CSimMachine machine;
    machine.SetLogCapacity(4);
    sim::CSimPort& port = machine.AddPort(0x378, sim::PortKind::Ecp);
    port.Peripheral().SetEcho(true, 3);
    windk::HalScope hal(machine, machine.Clock());
    for (UCHAR b = 1; b <= 10; ++b) {
        WRITE_PORT_UCHAR(0x378, b);         // data register
        WRITE_PORT_UCHAR(0x378 + 0x400, b);  // ECP FIFO
    }
    EXPECT_EQ(port.DataWrites(), (std::vector<UCHAR>{7, 8, 9, 10}));
    EXPECT_EQ(port.DataWrites().Total(), 10u);
    EXPECT_EQ(port.Peripheral().EcpReceived(), (std::vector<UCHAR>{7, 8, 9, 10}));
    EXPECT_EQ(port.Peripheral().ReversePending(), 3u);  // the first three; the rest did not fit
    machine.SetLogCapacity(2);
    EXPECT_EQ(port.DataWrites(), (std::vector<UCHAR>{9, 10}));
}

}  // namespace
