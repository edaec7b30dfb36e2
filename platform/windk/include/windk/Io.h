// Kernel objects a driver meets: driver and device objects, request packets with
// their stack location, locked-buffer descriptions, counted strings, pool
// memory, spin locks and raised statuses. Laid out after the NT kernel's
// documented structures, keeping only the members a driver here relies on.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

#include "windk/Hal.h"

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
struct FILE_OBJECT;
class CBaseDevice;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PIRP = IRP*;
using PFILE_OBJECT = FILE_OBJECT*;

// --- Counted strings (lengths in bytes, not necessarily NUL-terminated) ---
struct UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
// Appends as much as fits; STATUS_BUFFER_TOO_SMALL (and nothing appended) when it does not.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);

namespace windk {
std::u16string ToU16(PCUNICODE_STRING s);
std::string ToUtf8(const std::u16string& s);
std::u16string FromUtf8(const std::string& s);

// A raised NT status; the kernel's exception, here a C++ one.
class StatusException : public std::runtime_error {
public:
    explicit StatusException(NTSTATUS status) : std::runtime_error("NT status"), m_status(status) {}
    NTSTATUS Status() const { return m_status; }

private:
    NTSTATUS m_status;
};
}  // namespace windk

[[noreturn]] void ExRaiseStatus(NTSTATUS status);

// --- Pool memory ---
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };
PVOID ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, ULONG tag);
void ExFreePool(PVOID block);
namespace windk {
// The next `count` pool allocations fail, to exercise allocation-failure paths.
void FailPoolAllocations(unsigned count);
size_t LivePoolBlocks();
}  // namespace windk

// --- Spin locks ---
using KIRQL = UCHAR;
struct KSPIN_LOCK {
    std::mutex mutex;
};
using PKSPIN_LOCK = KSPIN_LOCK*;
inline void KeInitializeSpinLock(PKSPIN_LOCK) {}
inline void KeAcquireSpinLock(PKSPIN_LOCK lock, KIRQL* oldIrql) {
    lock->mutex.lock();
    *oldIrql = 0;
}
inline void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL) { lock->mutex.unlock(); }

// --- Request packets ---
constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

constexpr CCHAR IO_NO_INCREMENT = 0;

// Share access of an open.
constexpr USHORT FILE_SHARE_READ = 0x0001;
constexpr USHORT FILE_SHARE_WRITE = 0x0002;

// A locked buffer of the caller's.
constexpr USHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr USHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
struct MDL {
    MDL* Next;
    USHORT MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteOffset;
    ULONG ByteCount;
};
using PMDL = MDL*;

// Maps the locked pages for the kernel: the caller's buffer lives in this process.
PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE mode);
inline PVOID MmGetSystemAddressForMdl(PMDL mdl) {
    if (!mdl) return nullptr;
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
    return MmMapLockedPages(mdl, KernelMode);
}

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    union {
        struct {
            ULONG Options;
            USHORT FileAttributes;
            USHORT ShareAccess;
        } Create;
        struct {
            ULONG Length;
            ULONG Key;
            LONGLONG ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LONGLONG ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
    PMDL MdlAddress;
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    PVOID UserBuffer;
    PIO_STACK_LOCATION CurrentStackLocation;
    IO_STACK_LOCATION Stack;
    // Set by IofCompleteRequest.
    BOOLEAN Completed;
    // Set once a wait of the request was ended by its cancellation source.
    BOOLEAN Cancel;
    windk::Cancellation* CancelSource;
    CCHAR PriorityBoost;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->CurrentStackLocation; }
void IofCompleteRequest(PIRP irp, CCHAR priorityBoost);
inline void IoCompleteRequest(PIRP irp, CCHAR priorityBoost) { IofCompleteRequest(irp, priorityBoost); }

struct FILE_OBJECT {
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;
};

// --- Driver and device objects ---
using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT, PIRP);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT);

struct DRIVER_OBJECT {
    PDEVICE_OBJECT DeviceObject;  // first of the driver's devices
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_EXCLUSIVE = 0x00000008;
constexpr ULONG DO_DIRECT_IO = 0x00000010;

struct DEVICE_OBJECT {
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    PVOID DeviceExtension;
    ULONG Flags;
    ULONG DeviceType;
    ULONG Characteristics;
    // Kept by the framework: the object built in the extension, and its link.
    CBaseDevice* FrameworkDevice;
    std::u16string Name;
    std::u16string LinkName;
};

// Creates "name" with a zero-filled extension of `extensionSize` bytes.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, ULONG deviceType,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* deviceObject);
void IoDeleteDevice(PDEVICE_OBJECT device);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName);
// Hands the request to the driver's routine for its major function.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);

namespace windk {
// The object directory: named devices and links, for the I/O manager and tests.
PDEVICE_OBJECT FindDevice(const std::u16string& name);
// The device a link ("\DosDevices\...") leads to, or null.
PDEVICE_OBJECT ResolveLink(const std::u16string& linkName);
size_t DeviceObjectCount();
size_t SymbolicLinkCount();
}  // namespace windk
