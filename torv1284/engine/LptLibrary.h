// The host side of the IEEE 1284 parallel-port protocol, driven straight through
// the port's registers. It keeps no state: every operation gets the port base,
// and the transfers get their time limits and the device whose transfer mode and
// detail code they update. Hardware and time are reached only through the
// kernel's port and clock operations.
#pragma once

#include "windk/NtTypes.h"

// What a transfer records on the device it runs for.
class CLptDevice {
public:
    virtual void SetTransferMode(UCHAR mode) = 0;
    virtual void SetDetailCode(UCHAR code) = 0;

protected:
    ~CLptDevice() = default;
};

namespace lpt {

// Register offsets from the port base.
constexpr IOPORT kData = 0;
constexpr IOPORT kStatus = 1;
constexpr IOPORT kControl = 2;
constexpr IOPORT kEcpFifo = 0x400;
constexpr IOPORT kEcr = 0x402;

// Status register bits (nBusy reads inverted: 1 = Busy low).
constexpr UCHAR kNFault = 0x08;   // nDataAvail in nibble and byte mode
constexpr UCHAR kSelect = 0x10;   // Xflag
constexpr UCHAR kPError = 0x20;   // AckDataReq
constexpr UCHAR kNAck = 0x40;     // PtrClk
constexpr UCHAR kNBusy = 0x80;    // PtrBusy
constexpr UCHAR kEcrEmpty = 0x01;

// Control bytes; nInit is high in all of them.
constexpr UCHAR kCtlCompatIdle = 0x0C;
constexpr UCHAR kCtlStrobe = 0x0D;
constexpr UCHAR kCtlTermAutoFd = 0x0E;
constexpr UCHAR kCtlNegotiate = 0x06;    // also nibble mode: HostBusy low
constexpr UCHAR kCtlNegStrobe = 0x07;
constexpr UCHAR kCtlNegRelease = 0x04;   // also nibble mode: HostBusy high
constexpr UCHAR kCtlByteReady = 0x26;
constexpr UCHAR kCtlByteTaken = 0x25;
constexpr UCHAR kCtlByteClkHigh = 0x24;
constexpr UCHAR kCtlReverse = 0x20;

// Extensibility requests.
constexpr UCHAR kNibbleMode = 0x00;
constexpr UCHAR kByteMode = 0x01;
constexpr UCHAR kEcpMode = 0x10;
constexpr UCHAR kRequest40 = 0x40;
constexpr UCHAR kIdle = 0xAA;  // transfer mode: compatibility, nothing negotiated

// Data-available test answers.
constexpr ULONG kDataAvailable = 100;
constexpr ULONG kNoData = 110;
constexpr ULONG kDataAvailBoundMs = 500;

// Reverse read results.
constexpr ULONG kReadDone = 1;
constexpr ULONG kReadByteTimeout = 2;
constexpr ULONG kReadTotalTimeout = 3;
constexpr ULONG kReadHandshakeLost = 4;
// ECP results.
constexpr ULONG kEcpReceiveByteTimeout = 2;
constexpr ULONG kEcpSendDone = 10;
constexpr ULONG kEcpSendTimeout = 3;

// Detail codes recorded on the device.
enum DetailCode : UCHAR {
    kDetailNone = 0,
    kNibbleNoData = 1,
    kNibbleAck1Low = 2,
    kNibbleAck1High = 3,
    kNibbleAck2Low = 4,
    kNibbleAck2High = 5,
    kByteTooSlow = 6,
    kReadTooSlow = 7,
    kByteNoData = 8,
    kByteAckLow = 9,
    kByteAckHigh = 10,
    kSendDone = 13,
    kSendBusy = 14,
    kSendTooSlow = 17,
    kSendBusyAtStart = 18,
};

}  // namespace lpt

class CLptLibrary {
public:
    virtual ~CLptLibrary() = default;

    void PortOut(IOPORT port, UCHAR value);
    UCHAR PortIn(IOPORT port);
    void TC_Stall(ULONG microseconds);
    LONGLONG GetTimeNowMS();

    // 1 once (status AND mask) = value, 0 when the clock has passed now + timeout
    // or the request it runs for is being ended (windk::WaitCancelled). Samples
    // at least once.
    ULONG CheckFromSignalLineWithTimeOut(IOPORT base, UCHAR mask, UCHAR value, ULONG timeoutMs);
    // 100 after two equal samples of the data-available value, 110 after two of the
    // no-data value, and 110 when `boundMs` pass without either or the request is
    // being ended.
    ULONG ChaeckLine_DataNotAvailable(IOPORT base, UCHAR mask, UCHAR dataValue, UCHAR noDataValue, ULONG boundMs);

    ULONG Negotiation(IOPORT base, UCHAR request);
    ULONG Termination(IOPORT base);

    void Nibble_In(IOPORT base, PUCHAR nibble);
    ULONG GetNibble(IOPORT base, PUCHAR buffer, ULONG length, ULONG wrapLimit, ULONG startOffset, PULONG count,
                    ULONG t0, ULONG t1, ULONG t2, CLptDevice* device);
    ULONG ByteRead(IOPORT base, PUCHAR buffer, ULONG length, PULONG count, ULONG t0, ULONG t1, ULONG t2,
                   CLptDevice* device);
    ULONG ECPReceive(IOPORT base, PUCHAR buffer, ULONG length, PULONG count, ULONG t0, ULONG t1, ULONG t2,
                     CLptDevice* device);
    ULONG ECPSend(IOPORT base, const UCHAR* buffer, ULONG length, PULONG count, ULONG t3, ULONG t4,
                  CLptDevice* device);
    ULONG CompatibleSend(IOPORT base, const UCHAR* buffer, ULONG length, PULONG count, ULONG t3, ULONG t4,
                         CLptDevice* device);
};
