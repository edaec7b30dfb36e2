/*
 * Creates the parallel port device at driver load and serves its requests. DriverEntry fills the
 * dispatch table and calls CreateDevice, whose constructor registers the name, resets the state
 * and starts the port search. Reads, writes and control requests meet in Torv1284_DriverDispatch,
 * which picks a handler and completes the request itself; handlers only return a status and set
 * the byte count. They share the selected port, the transfer mode and five timeouts. A successful
 * negotiation sets the mode that decides how later reads and writes run, and termination, a lost
 * handshake or a forward write out of nibble or byte mode returns it to idle.
 */
#include "torv1284/device/Torv1284.h"

#include <new>

using namespace lpt;

namespace {

// Assembling bytes works at any alignment. The top byte is widened before its shift because 0x80
// or more shifted by 24 would not fit a signed int. Bytes 10 27 00 00 (hex) give 10000.
ULONG LoadLe32(const UCHAR* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24;
}

// Writes the low byte first, at any alignment: 0x378 becomes 78 03 00 00.
void StoreLe32(UCHAR* p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

// Tells the modes that must be terminated from idle and from other negotiation requests, which are
// not stored as the current mode.
bool In1284Mode(UCHAR mode) { return mode == kNibbleMode || mode == kByteMode || mode == kEcpMode; }

PUCHAR SystemBuffer(PIRP irp) { return static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer); }

// The lengths must match exactly, not just suffice; a negative value skips that side. Handlers
// call this before they touch the system buffer, since it is what guarantees the bytes they index.
bool Lengths(PIO_STACK_LOCATION s, long in, long out) {
    const auto& p = s->Parameters.DeviceIoControl;
    return (in < 0 || p.InputBufferLength == static_cast<ULONG>(in)) &&
           (out < 0 || p.OutputBufferLength == static_cast<ULONG>(out));
}
constexpr long kAny = -1;

}  // namespace

// A constructor has no return value, so each failure is thrown with its status and CreateDevice
// turns it back into a return code.
CTorv1284::CTorv1284(PDRIVER_OBJECT driver, PCWSTR deviceName, ULONG deviceType, PUNICODE_STRING registryPath,
                     ULONG index, PDEVICE_OBJECT device, PVOID)
    : CDevice(driver, deviceName, deviceType, device) {
    CRegistry registry(registryPath);
    if (!registry.IsKeyPresent(deviceName))
        ThrowStatusExceptionFromConstructor(STATUS_INSUFFICIENT_RESOURCES,
                                            " CTorv1284::CTorv1284 -- Missing device name in registry");

    // The index is appended as decimal text: index 0 gives Torv12840.
    CString win32Name(u"Torv1284");
    win32Name.Concatenate(CString(index, 10));
    const NTSTATUS status = CreateWin32Name(win32Name.Text());
    if (!NT_SUCCESS(status))
        ThrowStatusExceptionFromConstructor(status, " CTorv1284::CTorv1284 -- CreateWin32Name failed \n");

    m_pWriteBuffer = m_pReadBuffer = nullptr;
    m_ulWriteLength = m_ulReadLength = 0;
    // Port numbers start at 1, so zero means that no port is selected, and CheckPortSelected
    // relies on that.
    m_ucSelectedPort = 0;
    m_SelectedPortBase = 0;
    m_ulSelectedPortLength = m_ulSelectedPortVector = 0;
    m_ucTransferMode = kIdle;
    m_ucPortKind = TORV1284_KIND_UNPROBED;
    for (ULONG& t : m_ulTimeOut) t = 0;

    // Set as the zero-filled extension has them already: members the constructor
    // leaves uninitialised would otherwise be read as indeterminate values.
    m_ucDetailCode = 0;
    for (ULONG i = 0; i < 3; ++i) {
        m_ulPortFound[i] = 0;
        m_PortInfo[i] = _port_info{};
    }

    // The port search comes after the resets, so that nothing it records is cleared again.
    if (const NTSTATUS board = InitializeBoard(); !NT_SUCCESS(board))
        ThrowStatusExceptionFromConstructor(board, " CTorv1284::CTorv1284 -- InitializeBoard Failed \n\n\n");
}

CTorv1284::~CTorv1284() { CleanupDeviceOnExit(); }

NTSTATUS CreateDevice(PDRIVER_OBJECT driver, PCWSTR deviceName, ULONG deviceType, PUNICODE_STRING registryPath,
                      ULONG index, CTorv1284** device, PDEVICE_OBJECT* deviceObject, PVOID context,
                      ULONG characteristics, BOOLEAN exclusive, ULONG extraSize) {
    *device = nullptr;
    *deviceObject = nullptr;
    try {
        // The allocation runs before the constructor's arguments are evaluated,
        // so the constructor gets the new device object.
        *device = new (driver, deviceName, deviceType, deviceObject, characteristics, exclusive, extraSize)
            CTorv1284(driver, deviceName, deviceType, registryPath, index, *deviceObject, context);
    } catch (const windk::StatusException& e) {
        *device = nullptr;
        // The throw may come before there is a device object or an extension, so both are checked
        // before the cleanup. Clearing the pointer afterwards keeps the caller from using a device
        // that is gone.
        if (*deviceObject && (*deviceObject)->DeviceExtension) {
            CleanupFromCreateDevice(*deviceObject);
            *deviceObject = nullptr;
        }
        return e.Status();
    }
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    CDriver* wrapper = new CDriver(driver);
    if (!wrapper) return STATUS_NO_MEMORY;

    // Reads, writes and control requests share one routine that branches on the major function;
    // opening and closing have their own.
    driver->MajorFunction[IRP_MJ_READ] = Torv1284_DriverDispatch;
    driver->MajorFunction[IRP_MJ_WRITE] = Torv1284_DriverDispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Torv1284_DriverDispatch;
    driver->MajorFunction[IRP_MJ_CREATE] = Torv1284_DriverCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = Torv1284_DriverClose;

    CTorv1284* device = nullptr;
    PDEVICE_OBJECT deviceObject = nullptr;
    const NTSTATUS status = CreateDevice(driver, TORV1284_DEVICE_NAME, TORV1284_DEVICE_TYPE, registryPath, 0, &device,
                                         &deviceObject, nullptr, 0, FALSE, 0);
    if (!NT_SUCCESS(status) && device) {
        device->~CTorv1284();
        IoDeleteDevice(deviceObject);
    }
    delete wrapper;
    return status;
}

NTSTATUS Torv1284_DriverCreate(PDEVICE_OBJECT device, PIRP irp) { return WinDKCreateFile(device, irp); }

NTSTATUS Torv1284_DriverClose(PDEVICE_OBJECT device, PIRP irp) { return WinDKCloseHandle(device, irp); }

NTSTATUS CTorv1284::CheckPortSelected() const {
    return m_ucSelectedPort != 0 ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

// Runs one handler and completes the request in a single place. Handlers must therefore not
// complete it themselves, and nothing may touch the request after CompleteIrp. An unknown control
// code keeps STATUS_NOT_IMPLEMENTED.
NTSTATUS Torv1284_DriverDispatch(PDEVICE_OBJECT deviceObject, PIRP irp) {
    auto* device = static_cast<CTorv1284*>(CDevice::FromDeviceObject(deviceObject));
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Cleared first, so that a handler which refuses the request reports zero bytes without having
    // to say so.
    irp->IoStatus.Information = 0;
    NTSTATUS status = STATUS_NOT_IMPLEMENTED;
    switch (stack->MajorFunction) {
        case IRP_MJ_READ:
            // Refused here because a zero-length direct transfer has no MDL for the handler to
            // map.
            status = stack->Parameters.Read.Length == 0 ? STATUS_INVALID_PARAMETER : device->Torv1284_ReadData(irp, stack);
            break;
        case IRP_MJ_WRITE:
            status =
                stack->Parameters.Write.Length == 0 ? STATUS_INVALID_PARAMETER : device->Torv1284_WriteData(irp, stack);
            break;
        case IRP_MJ_DEVICE_CONTROL:
            switch (stack->Parameters.DeviceIoControl.IoControlCode) {
                case IOCTL_TORV1284_GET_LPT_MODE: status = device->Torv1284_IoctlGetLPTMode(irp, stack); break;
                case IOCTL_TORV1284_GET_1284_MODE: status = device->Torv1284_IoctlGetOn1284Mode(irp, stack); break;
                case IOCTL_TORV1284_NEGOTIATION: status = device->Torv1284_IoctlNegotiation(irp, stack); break;
                case IOCTL_TORV1284_TERMINATION: status = device->Torv1284_IoctlTermination(irp, stack); break;
                case IOCTL_TORV1284_CHECK_SPECIAL_LINES: status = device->Torv1284_IoctlCheckSpecialLines(irp, stack); break;
                case IOCTL_TORV1284_SET_TIMEOUT: status = device->Torv1284_IoctlSetTimeOut(irp, stack); break;
                case IOCTL_TORV1284_GET_PORT_INFO: status = device->Torv1284_IoctlGetPortInfo(irp, stack); break;
                case IOCTL_TORV1284_GET_ERROR_CODE: status = device->Torv1284_IoctlGetErrorCode(irp, stack); break;
                default: break;
            }
            break;
        default:
            break;
    }
    // A request whose waits were ended reports that, with the bytes it moved before.
    if (irp->Cancel) status = STATUS_CANCELLED;
    return device->CompleteIrp(irp, status, IO_NO_INCREMENT);
}

// The transfer mode picks the protocol. Bytes received before a failure are still reported through
// count; in idle mode the read succeeds with zero bytes.
NTSTATUS CTorv1284::Torv1284_ReadData(PIRP irp, PIO_STACK_LOCATION stack) {
    if (const NTSTATUS s = CheckPortSelected(); !NT_SUCCESS(s)) return s;
    m_pReadBuffer = static_cast<PUCHAR>(MmGetSystemAddressForMdl(irp->MdlAddress));
    m_ulReadLength = stack->Parameters.Read.Length;
    if (!m_pReadBuffer) return STATUS_INVALID_PARAMETER;

    ULONG count = 0;
    NTSTATUS status = STATUS_SUCCESS;
    // Entries 0 to 2 time the reads, 3 and 4 the writes; the special-lines check also uses 1 and
    // 2.
    const ULONG* t = m_ulTimeOut;
    switch (m_ucTransferMode) {
        case kNibbleMode:
        case kByteMode: {
            const ULONG result =
                m_ucTransferMode == kNibbleMode
                    ? m_Lpt.GetNibble(m_SelectedPortBase, m_pReadBuffer, m_ulReadLength, m_ulReadLength, 0, &count,
                                      t[0], t[1], t[2], this)
                    : m_Lpt.ByteRead(m_SelectedPortBase, m_pReadBuffer, m_ulReadLength, &count, t[0], t[1], t[2], this);
            // After a lost handshake the link is terminated and the mode goes idle, so the client
            // has to negotiate again before it can read more.
            if (result == kReadHandshakeLost) {
                m_Lpt.Termination(m_SelectedPortBase);
                m_ucTransferMode = kIdle;
                status = STATUS_DATA_LATE_ERROR;
            }
            break;
        }
        case kEcpMode:
            // A short ECP receive shows only in the byte count; the status set here stays
            // successful.
            m_Lpt.ECPReceive(m_SelectedPortBase, m_pReadBuffer, m_ulReadLength, &count, t[0], t[1], t[2], this);
            break;
        default:  // idle: nothing negotiated, nothing to read
            break;
    }
    irp->IoStatus.Information = count;
    return status;
}

// The port and the buffer are checked before the mode is changed, so a refused write leaves a
// negotiated reverse mode in place.
NTSTATUS CTorv1284::Torv1284_WriteData(PIRP irp, PIO_STACK_LOCATION stack) {
    if (const NTSTATUS s = CheckPortSelected(); !NT_SUCCESS(s)) return s;
    m_pWriteBuffer = static_cast<PUCHAR>(MmGetSystemAddressForMdl(irp->MdlAddress));
    m_ulWriteLength = stack->Parameters.Write.Length;
    if (!m_pWriteBuffer) return STATUS_INVALID_PARAMETER;

    ULONG count = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (m_ucTransferMode == kNibbleMode || m_ucTransferMode == kByteMode) {
        // Forward data goes in compatibility mode: leave the reverse mode first.
        m_Lpt.Termination(m_SelectedPortBase);
        // The mode is not restored after the write: a client that wants to read again must
        // negotiate first.
        m_ucTransferMode = kIdle;
    }
    // ECP carries data both ways, so it stays negotiated. Every other mode has become idle by now
    // and takes the compatibility path.
    if (m_ucTransferMode == kEcpMode) {
        m_Lpt.ECPSend(m_SelectedPortBase, m_pWriteBuffer, m_ulWriteLength, &count, m_ulTimeOut[3], m_ulTimeOut[4],
                      this);
    } else if (!m_Lpt.CompatibleSend(m_SelectedPortBase, m_pWriteBuffer, m_ulWriteLength, &count, m_ulTimeOut[3],
                                     m_ulTimeOut[4], this)) {
        status = STATUS_UNSUCCESSFUL;
    }
    irp->IoStatus.Information = count;
    return status;
}

NTSTATUS CTorv1284::Torv1284_IoctlGetLPTMode(PIRP irp, PIO_STACK_LOCATION stack) {
    if (!Lengths(stack, 1, 1)) return STATUS_INVALID_PARAMETER;
    // With no port found at all the probe answers "none" and touches nothing.
    if (m_ucPortKind != TORV1284_KIND_NONE)
        if (const NTSTATUS s = CheckPortSelected(); !NT_SUCCESS(s)) return s;
    PUCHAR buffer = SystemBuffer(irp);
    // Buffered requests use one buffer for input and output: the selector is read from the byte
    // that the answer then overwrites.
    buffer[0] = CheckParallelPortMode(buffer[0], m_SelectedPortBase);
    irp->IoStatus.Information = 1;
    return STATUS_SUCCESS;
}

// Needs no selected port, because it reports only the stored mode and does not touch the hardware.
NTSTATUS CTorv1284::Torv1284_IoctlGetOn1284Mode(PIRP irp, PIO_STACK_LOCATION stack) {
    if (!Lengths(stack, kAny, 1)) return STATUS_INVALID_PARAMETER;
    SystemBuffer(irp)[0] = m_ucTransferMode;
    irp->IoStatus.Information = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CTorv1284::Torv1284_IoctlNegotiation(PIRP irp, PIO_STACK_LOCATION stack) {
    if (!Lengths(stack, 1, kAny)) return STATUS_INVALID_PARAMETER;
    if (const NTSTATUS s = CheckPortSelected(); !NT_SUCCESS(s)) return s;
    const UCHAR request = SystemBuffer(irp)[0];
    // A failed attempt also ends a mode that was active before: the link is terminated and the
    // mode becomes idle, whatever it was.
    if (!m_Lpt.Negotiation(m_SelectedPortBase, request)) {
        m_Lpt.Termination(m_SelectedPortBase);
        m_ucTransferMode = kIdle;
        return STATUS_DATA_LATE_ERROR;
    }
    if (In1284Mode(request)) m_ucTransferMode = request;  // 0x40 leaves the mode as it was
    return STATUS_SUCCESS;
}

// In idle mode there is nothing to leave, so the request succeeds without driving the port and may
// be repeated.
NTSTATUS CTorv1284::Torv1284_IoctlTermination(PIRP, PIO_STACK_LOCATION) {
    if (const NTSTATUS s = CheckPortSelected(); !NT_SUCCESS(s)) return s;
    if (In1284Mode(m_ucTransferMode)) {
        m_Lpt.Termination(m_SelectedPortBase);
        m_ucTransferMode = kIdle;
    }
    return STATUS_SUCCESS;
}

// Samples the status lines about every 10 ms until they match, the limit passes or the wait is
// cancelled.
NTSTATUS CTorv1284::Torv1284_IoctlCheckSpecialLines(PIRP irp, PIO_STACK_LOCATION stack) {
    if (!Lengths(stack, 4, kAny)) return STATUS_INVALID_PARAMETER;
    if (const NTSTATUS s = CheckPortSelected(); !NT_SUCCESS(s)) return s;
    const ULONG n = LoadLe32(SystemBuffer(irp));
    // The limit is in milliseconds: n = 10 with entries 1 and 2 at 100 and 500 gives 10 * 100 +
    // 500 = 1500. The sum is 32-bit unsigned and wraps beyond that range.
    const ULONG limit = n * m_ulTimeOut[1] + m_ulTimeOut[2];
    const LONGLONG start = m_Lpt.GetTimeNowMS();
    for (;;) {
        // The mask 0xB8 keeps Busy, PError, Select and nFault and drops nAck. The status register
        // shows Busy inverted, so a high Busy reads as 0 and the wanted state is 0x30, only PError
        // and Select set.
        const UCHAR lines = m_Lpt.PortIn(m_SelectedPortBase + kStatus) & 0xB8;
        // The time is taken before the sleep and belongs to the sample. Even a limit of zero
        // allows one sample, and a match wins over an expired limit.
        const LONGLONG now = m_Lpt.GetTimeNowMS();
        LARGE_INTEGER interval;
        // A negative interval is relative to now, in units of 100 ns.
        interval.QuadPart = -100000;  // 10 ms
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        // Busy high, PError high, Select high, nFault low.
        if (lines == 0x30) return STATUS_SUCCESS;
        if (now - start >= static_cast<LONGLONG>(limit)) return STATUS_DEVICE_BUSY;
        // The limit may be weeks away: a service that stops or a client that hangs up ends it.
        if (windk::WaitCancelled()) return STATUS_CANCELLED;
    }
}

// The 20 bytes are five little-endian values. The exact length check comes first, so the table is
// never partly replaced. No port needs to be selected.
NTSTATUS CTorv1284::Torv1284_IoctlSetTimeOut(PIRP irp, PIO_STACK_LOCATION stack) {
    if (!Lengths(stack, 20, kAny)) return STATUS_INVALID_PARAMETER;
    const PUCHAR in = SystemBuffer(irp);
    for (int i = 0; i < 5; ++i) m_ulTimeOut[i] = LoadLe32(in + 4 * i);
    return STATUS_SUCCESS;
}

NTSTATUS CTorv1284::Torv1284_IoctlGetPortInfo(PIRP irp, PIO_STACK_LOCATION stack) {
    if (!Lengths(stack, 1, 12)) return STATUS_INVALID_PARAMETER;
    PUCHAR buffer = SystemBuffer(irp);
    // Copied out first, because the answer is written over the same buffer.
    const UCHAR port = buffer[0];
    // Only ports 1 to 3 have records; any other number would index past them.
    if (port < 1 || port > 3) return STATUS_INVALID_PARAMETER;
    // Zeroed, so that the copied fields have defined values even if the lookup fills in nothing.
    _port_info record{};
    const ULONG found = GetParallelPortInfo(port, &record);
    StoreLe32(buffer, record.base);
    StoreLe32(buffer + 4, record.length);
    StoreLe32(buffer + 8, record.vector);
    // The record is laid out as base at 0, length at 4 and vector at 8. The count is set to 12
    // even when the port was not found and the status says so.
    irp->IoStatus.Information = 12;
    return found ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CTorv1284::Torv1284_IoctlGetErrorCode(PIRP irp, PIO_STACK_LOCATION stack) {
    if (!Lengths(stack, kAny, 1)) return STATUS_INVALID_PARAMETER;
    SystemBuffer(irp)[0] = m_ucDetailCode;
    // Reading the code clears it, so a second query gives 0 until the engine records another. A
    // request with a wrong length returns earlier and leaves the code in place.
    m_ucDetailCode = 0;
    irp->IoStatus.Information = 1;
    return STATUS_SUCCESS;
}
