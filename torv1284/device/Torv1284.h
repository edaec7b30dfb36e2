// The torv1284 device: one device object, opened by a client through its Win32
// name, serving reads, writes and eight control requests on the selected port
// through the IEEE 1284 engine. It also finds the ports in the hardware
// description and probes their kind.
#pragma once

#include "torv1284/engine/LptLibrary.h"
#include "windk/Registry.h"
#include "windk/WinDK.h"

constexpr ULONG TORV1284_DEVICE_TYPE = 0x9200;
constexpr PCWSTR TORV1284_DEVICE_NAME = u"Torv12840";

constexpr ULONG Torv1284Ioctl(ULONG n) { return CTL_CODE(TORV1284_DEVICE_TYPE, 0x800 + n, METHOD_BUFFERED, FILE_ANY_ACCESS); }
constexpr ULONG IOCTL_TORV1284_GET_LPT_MODE = Torv1284Ioctl(0);         // 0x92002000
constexpr ULONG IOCTL_TORV1284_GET_1284_MODE = Torv1284Ioctl(1);        // 0x92002004
constexpr ULONG IOCTL_TORV1284_NEGOTIATION = Torv1284Ioctl(2);          // 0x92002008
constexpr ULONG IOCTL_TORV1284_TERMINATION = Torv1284Ioctl(3);          // 0x9200200C
constexpr ULONG IOCTL_TORV1284_CHECK_SPECIAL_LINES = Torv1284Ioctl(4);  // 0x92002010
constexpr ULONG IOCTL_TORV1284_SET_TIMEOUT = Torv1284Ioctl(5);          // 0x92002014
constexpr ULONG IOCTL_TORV1284_GET_PORT_INFO = Torv1284Ioctl(6);        // 0x92002018
constexpr ULONG IOCTL_TORV1284_GET_ERROR_CODE = Torv1284Ioctl(9);       // 0x92002024

// Port kinds.
constexpr UCHAR TORV1284_KIND_NONE = 10;
constexpr UCHAR TORV1284_KIND_UNPROBED = 100;
constexpr UCHAR TORV1284_KIND_STANDARD = 110;
constexpr UCHAR TORV1284_KIND_BIDIRECTIONAL = 120;
constexpr UCHAR TORV1284_KIND_ECP = 130;
constexpr UCHAR TORV1284_PROBE_BIDIRECTIONAL_ONLY = 0xB0;

// The port record, also the 12 bytes returned by the port-info request.
struct _port_info {
    ULONG base;
    ULONG length;
    ULONG vector;
};

class CTorv1284 : public CDevice, public CLptDevice {
public:
    CTorv1284(PDRIVER_OBJECT driver, PCWSTR deviceName, ULONG deviceType, PUNICODE_STRING registryPath, ULONG index,
              PDEVICE_OBJECT device, PVOID context);
    ~CTorv1284() override;

    // Request handlers: the request and its current stack location.
    NTSTATUS Torv1284_ReadData(PIRP irp, PIO_STACK_LOCATION stack);
    NTSTATUS Torv1284_WriteData(PIRP irp, PIO_STACK_LOCATION stack);
    NTSTATUS Torv1284_IoctlGetLPTMode(PIRP irp, PIO_STACK_LOCATION stack);
    NTSTATUS Torv1284_IoctlGetOn1284Mode(PIRP irp, PIO_STACK_LOCATION stack);
    NTSTATUS Torv1284_IoctlNegotiation(PIRP irp, PIO_STACK_LOCATION stack);
    NTSTATUS Torv1284_IoctlTermination(PIRP irp, PIO_STACK_LOCATION stack);
    NTSTATUS Torv1284_IoctlCheckSpecialLines(PIRP irp, PIO_STACK_LOCATION stack);
    NTSTATUS Torv1284_IoctlSetTimeOut(PIRP irp, PIO_STACK_LOCATION stack);
    NTSTATUS Torv1284_IoctlGetPortInfo(PIRP irp, PIO_STACK_LOCATION stack);
    NTSTATUS Torv1284_IoctlGetErrorCode(PIRP irp, PIO_STACK_LOCATION stack);

    // The one precondition of every request that drives the port: a found port is
    // selected. Answers the status to refuse it with, or STATUS_SUCCESS. Asked
    // after a request's own parameter checks, so that a zero-length transfer or a
    // wrong buffer length is refused as invalid whether or not a port is selected.
    NTSTATUS CheckPortSelected() const;

    // Port discovery and the port-kind probe.
    NTSTATUS InitializeBoard();
    ULONG GetParallelResourcesFromRegistry(UCHAR portNumber, _port_info* record);
    ULONG CreateParallelResourceDescripter(PCWSTR keyPath, PUCHAR copyBuffer);
    static NTSTATUS prtl_query_registry_routine(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength,
                                                PVOID context, PVOID entryContext);
    ULONG GetParallelPortInfo(UCHAR portNumber, _port_info* record);
    UCHAR CheckParallelPortMode(UCHAR selector, IOPORT base);

    // What the engine records.
    void SetTransferMode(UCHAR mode) override { m_ucTransferMode = mode; }
    void SetDetailCode(UCHAR code) override { m_ucDetailCode = code; }

    // Read-only views of the device's state, for the service's status request and tests.
    UCHAR SelectedPort() const { return m_ucSelectedPort; }
    IOPORT SelectedPortBase() const { return m_SelectedPortBase; }
    UCHAR PortKind() const { return m_ucPortKind; }
    UCHAR TransferMode() const { return m_ucTransferMode; }
    UCHAR DetailCode() const { return m_ucDetailCode; }
    const ULONG* TimeOuts() const { return m_ulTimeOut; }
    ULONG PortFound(UCHAR portNumber) const { return portNumber >= 1 && portNumber <= 3 ? m_ulPortFound[portNumber - 1] : 0; }

    // The copy buffer of the search: the descriptor header and five partial descriptors.
    static constexpr ULONG kCopyBufferSize = 100;

private:
    UCHAR m_ucSelectedPort;
    IOPORT m_SelectedPortBase;
    ULONG m_ulSelectedPortLength;
    ULONG m_ulSelectedPortVector;
    UCHAR m_ucPortKind;
    UCHAR m_ucTransferMode;
    PUCHAR m_pWriteBuffer;
    PUCHAR m_pReadBuffer;
    ULONG m_ulWriteLength;
    ULONG m_ulReadLength;
    CLptLibrary m_Lpt;
    ULONG m_ulTimeOut[5];
    ULONG m_ulPortFound[3];
    _port_info m_PortInfo[3];
    UCHAR m_ucDetailCode;
};

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
NTSTATUS CreateDevice(PDRIVER_OBJECT driver, PCWSTR deviceName, ULONG deviceType, PUNICODE_STRING registryPath,
                      ULONG index, CTorv1284** device, PDEVICE_OBJECT* deviceObject, PVOID context,
                      ULONG characteristics, BOOLEAN exclusive, ULONG extraSize);
NTSTATUS Torv1284_DriverCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS Torv1284_DriverClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS Torv1284_DriverDispatch(PDEVICE_OBJECT device, PIRP irp);
