#include "torv1284/engine/LptLibrary.h"

#include "windk/Hal.h"

using namespace lpt;

namespace {

// Limits in unsigned 32-bit arithmetic, as the time-out record defines them.
ULONG WholeLimit(ULONG length, ULONG multiplier, ULONG constant) { return length * multiplier + constant; }

bool Exceeded(LONGLONG elapsedMs, ULONG limitMs) { return elapsedMs > static_cast<LONGLONG>(limitMs); }

}  // namespace

void CLptLibrary::PortOut(IOPORT port, UCHAR value) { WRITE_PORT_UCHAR(port, value); }

UCHAR CLptLibrary::PortIn(IOPORT port) { return READ_PORT_UCHAR(port); }

void CLptLibrary::TC_Stall(ULONG microseconds) { KeStallExecutionProcessor(microseconds); }

LONGLONG CLptLibrary::GetTimeNowMS() {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart / 10000;
}

ULONG CLptLibrary::CheckFromSignalLineWithTimeOut(IOPORT base, UCHAR mask, UCHAR value, ULONG timeoutMs) {
    const LONGLONG deadline = GetTimeNowMS() + timeoutMs;
    for (;;) {
        if ((PortIn(base + kStatus) & mask) == value) return 1;
        if (GetTimeNowMS() > deadline) return 0;
        // A request that is being ended stops waiting: to its caller the lines did not answer.
        if (windk::WaitCancelled()) return 0;
    }
}

ULONG CLptLibrary::ChaeckLine_DataNotAvailable(IOPORT base, UCHAR mask, UCHAR dataValue, UCHAR noDataValue,
                                               ULONG boundMs) {
    // Decide only on two equal samples in a row. A line that never settles would
    // keep a request here for ever, so after the bound it counts as "no data".
    const LONGLONG deadline = GetTimeNowMS() + boundMs;
    int data = 0, noData = 0;
    for (;;) {
        const UCHAR s = PortIn(base + kStatus) & mask;
        if (s == dataValue) {
            noData = 0;
            if (++data == 2) return kDataAvailable;
        } else if (s == noDataValue) {
            data = 0;
            if (++noData == 2) return kNoData;
        }
        if (GetTimeNowMS() > deadline || windk::WaitCancelled()) return kNoData;
    }
}

ULONG CLptLibrary::Negotiation(IOPORT base, UCHAR request) {
    if (request != kNibbleMode && request != kByteMode && request != kEcpMode && request != kRequest40) return 0;
    PortOut(base + kControl, kCtlCompatIdle);
    PortOut(base + kData, request);  // Event 0: extensibility request on the data lines
    TC_Stall(100);
    PortOut(base + kControl, kCtlNegotiate);  // Event 1: nSelectIn high, nAutoFd low
    TC_Stall(100);
    // Event 2: peripheral sets nAck low, PError high, Select high, nFault high
    if (!CheckFromSignalLineWithTimeOut(base, kNAck | kPError | kSelect | kNFault, kPError | kSelect | kNFault, 75))
        return 0;
    PortOut(base + kControl, kCtlNegStrobe);  // Event 3: nStrobe low latches the request
    TC_Stall(50);
    PortOut(base + kControl, kCtlNegRelease);  // Event 4: nStrobe and nAutoFd high
    TC_Stall(50);
    // Event 6: nAck high again, with Xflag (Select) low for nibble mode, high otherwise
    const UCHAR xflag = request == kNibbleMode ? 0 : kSelect;
    return CheckFromSignalLineWithTimeOut(base, kNAck | kSelect, kNAck | xflag, 75);
}

ULONG CLptLibrary::Termination(IOPORT base) {
    PortOut(base + kControl, kCtlCompatIdle);  // Event 22: nSelectIn low, nAutoFd high
    TC_Stall(50);
    if (!CheckFromSignalLineWithTimeOut(base, kNAck, 0, 110)) return 0;  // Event 24: nAck low
    TC_Stall(10);
    PortOut(base + kControl, kCtlTermAutoFd);  // Event 25: nAutoFd low
    TC_Stall(50);
    if (!CheckFromSignalLineWithTimeOut(base, kNAck, kNAck, 110)) return 0;  // Event 27: nAck high
    TC_Stall(10);
    PortOut(base + kControl, kCtlCompatIdle);  // Event 28: nAutoFd high, back in compatibility mode
    TC_Stall(50);
    return 1;
}

void CLptLibrary::Nibble_In(IOPORT base, PUCHAR nibble) {
    const UCHAR s = PortIn(base + kStatus);
    *nibble = static_cast<UCHAR>(((s >> 3) & 0x07) | ((s & kNBusy) ? 0 : 0x08));
}

ULONG CLptLibrary::GetNibble(IOPORT base, PUCHAR buffer, ULONG length, ULONG wrapLimit, ULONG startOffset,
                             PULONG count, ULONG t0, ULONG t1, ULONG t2, CLptDevice* device) {
    if (length == 0) {
        *count = 0;
        return kReadDone;
    }
    const LONGLONG start = GetTimeNowMS();
    ULONG k = 0, result = kReadDone;
    for (ULONG i = 0; i < length; ++i) {
        if (ChaeckLine_DataNotAvailable(base, kNFault, 0x00, kNFault, kDataAvailBoundMs) == kNoData) {
            Termination(base);
            device->SetTransferMode(kIdle);
            device->SetDetailCode(kNibbleNoData);
            break;
        }
        const LONGLONG byteStart = GetTimeNowMS();
        PortOut(base + kControl, kCtlNegotiate);  // Event 7: HostBusy low, host ready
        if (!CheckFromSignalLineWithTimeOut(base, kNAck, 0, 5500)) {  // Event 9: PtrClk low, nibble valid
            device->SetDetailCode(kNibbleAck1Low);
            result = kReadHandshakeLost;
            break;
        }
        TC_Stall(3);
        UCHAR low, high;
        Nibble_In(base, &low);
        PortOut(base + kControl, kCtlNegRelease);  // Event 10: HostBusy high, nibble taken
        if (!CheckFromSignalLineWithTimeOut(base, kNAck, kNAck, 200)) {  // Event 11: PtrClk high
            device->SetDetailCode(kNibbleAck1High);
            result = kReadHandshakeLost;
            break;
        }
        PortOut(base + kControl, kCtlNegotiate);  // Event 7 for the high nibble
        if (!CheckFromSignalLineWithTimeOut(base, kNAck, 0, 75)) {  // Event 9
            device->SetDetailCode(kNibbleAck2Low);
            result = kReadHandshakeLost;
            break;
        }
        Nibble_In(base, &high);
        buffer[startOffset + k] = static_cast<UCHAR>(high * 16 + low);
        if (++k > wrapLimit) k = 0;
        PortOut(base + kControl, kCtlNegRelease);  // Event 10
        if (!CheckFromSignalLineWithTimeOut(base, kNAck, kNAck, 75)) {  // Event 11
            device->SetDetailCode(kNibbleAck2High);
            result = kReadHandshakeLost;
            break;
        }
        const LONGLONG now = GetTimeNowMS();
        if (Exceeded(now - byteStart, t0)) {
            device->SetDetailCode(kByteTooSlow);
            result = kReadByteTimeout;
            break;
        }
        if (Exceeded(now - start, WholeLimit(length, t1, t2))) {
            device->SetDetailCode(kReadTooSlow);
            result = kReadTotalTimeout;
            break;
        }
    }
    *count = k;
    return result;
}

ULONG CLptLibrary::ByteRead(IOPORT base, PUCHAR buffer, ULONG length, PULONG count, ULONG t0, ULONG t1, ULONG t2,
                            CLptDevice* device) {
    const LONGLONG start = GetTimeNowMS();
    ULONG k = 0, result = kReadDone;
    for (ULONG i = 0; i < length; ++i) {
        if (ChaeckLine_DataNotAvailable(base, kNFault, 0x00, kNFault, kDataAvailBoundMs) == kNoData) {
            Termination(base);
            device->SetTransferMode(kIdle);
            device->SetDetailCode(kByteNoData);
            break;
        }
        const LONGLONG byteStart = GetTimeNowMS();
        PortOut(base + kControl, kCtlByteReady);  // Event 7: data lines to input, HostBusy low
        TC_Stall(1);
        if (!CheckFromSignalLineWithTimeOut(base, kNAck, 0, 5500)) {  // Event 9: PtrClk low, byte valid
            device->SetDetailCode(kByteAckLow);
            result = kReadHandshakeLost;
            break;
        }
        TC_Stall(1);
        buffer[k++] = PortIn(base + kData);
        PortOut(base + kControl, kCtlByteTaken);  // Event 10: HostBusy high, HostClk low
        TC_Stall(1);
        if (!CheckFromSignalLineWithTimeOut(base, kNAck, kNAck, 200)) {  // Event 11: PtrClk high
            device->SetDetailCode(kByteAckHigh);
            result = kReadHandshakeLost;
            break;
        }
        TC_Stall(5);
        PortOut(base + kControl, kCtlByteClkHigh);  // Event 16: HostClk high, byte acknowledged
        const LONGLONG now = GetTimeNowMS();
        if (Exceeded(now - byteStart, t0)) {
            device->SetDetailCode(kByteTooSlow);
            result = kReadByteTimeout;
            break;
        }
        if (Exceeded(now - start, WholeLimit(length, t1, t2))) {
            device->SetDetailCode(kReadTooSlow);
            result = kReadTotalTimeout;
            break;
        }
    }
    *count = k;
    return result;
}

ULONG CLptLibrary::ECPReceive(IOPORT base, PUCHAR buffer, ULONG length, PULONG count, ULONG t0, ULONG t1, ULONG t2,
                              CLptDevice*) {
    const LONGLONG start = GetTimeNowMS();
    const ULONG limit = WholeLimit(length, t1, t2);
    ULONG k = 0, result = kReadDone;
    for (ULONG i = 0; i < length; ++i) {
        const LONGLONG pollStart = GetTimeNowMS();
        if (!(PortIn(base + kEcr) & kEcrEmpty)) buffer[k++] = PortIn(base + kEcpFifo);
        else if (windk::WaitCancelled()) break;  // waiting for data that may not come
        const LONGLONG now = GetTimeNowMS();
        if (Exceeded(now - pollStart, t0)) {
            result = kEcpReceiveByteTimeout;
            break;
        }
        if (Exceeded(now - start, limit)) break;
    }
    *count = k;
    return result;
}

ULONG CLptLibrary::ECPSend(IOPORT base, const UCHAR* buffer, ULONG length, PULONG count, ULONG t3, ULONG t4,
                           CLptDevice*) {
    const LONGLONG start = GetTimeNowMS();
    const ULONG limit = WholeLimit(length, t3, t4);
    for (ULONG k = 0; k < length;) {
        PortOut(base + kEcpFifo, buffer[k]);
        ++k;
        if (Exceeded(GetTimeNowMS() - start, limit)) {
            *count = k;
            return kEcpSendTimeout;
        }
    }
    *count = length;
    return kEcpSendDone;
}

ULONG CLptLibrary::CompatibleSend(IOPORT base, const UCHAR* buffer, ULONG length, PULONG count, ULONG t3, ULONG t4,
                                  CLptDevice* device) {
    const ULONG limit = WholeLimit(length, t3, t4);
    PortOut(base + kControl, kCtlCompatIdle);
    TC_Stall(1);
    if (!CheckFromSignalLineWithTimeOut(base, kNBusy, kNBusy, limit)) {  // peripheral not ready at all
        device->SetDetailCode(kSendBusyAtStart);
        return 0;
    }
    const LONGLONG start = GetTimeNowMS();
    ULONG k = 0;
    while (k < length) {
        if (!CheckFromSignalLineWithTimeOut(base, kNBusy, kNBusy, 4500)) {  // wait for Busy low
            device->SetDetailCode(kSendBusy);
            *count = k;
            return 0;
        }
        TC_Stall(3);
        PortOut(base + kData, buffer[k]);  // data set up before the strobe
        TC_Stall(2);
        PortOut(base + kControl, kCtlStrobe);  // nStrobe low: peripheral latches the byte
        // The peripheral answers by raising Busy; a peripheral that does not is
        // strobed for 75 ms and the send goes on.
        CheckFromSignalLineWithTimeOut(base, kNBusy, 0, 75);
        PortOut(base + kControl, kCtlCompatIdle);  // nStrobe high
        ++k;
        if (k == length) break;
        if (Exceeded(GetTimeNowMS() - start, limit)) {
            device->SetDetailCode(kSendTooSlow);
            *count = k;
            return 0;
        }
    }
    device->SetDetailCode(kSendDone);
    *count = k;
    return 1;
}
