/*
 * Implements the base layer of a driver framework: it builds device objects, creates and removes
 * their Win32 links, tracks opens, and answers create, cleanup and close requests. Constructing
 * CDriver installs the dispatch routines, which find the framework object through FrameworkDevice
 * and complete the packet themselves. A CDevice lives inside its device object's extension, so the
 * two share one lifetime. Its open count and exclusive flag change only under m_OpenLock.
 */
#include "windk/WinDK.h"

#include "windk/Registry.h"

namespace {

void RemoveLink(PDEVICE_OBJECT device) {
    if (!device || device->LinkName.empty()) return;
    std::u16string link = device->LinkName;
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, link.c_str());
    IoDeleteSymbolicLink(&u);
    // An empty LinkName means no link, so a second call does nothing.
    device->LinkName.clear();
}

}  // namespace

CString::CString(ULONG value, ULONG base) {
    if (base < 2 || base > 16) base = 10;
    // Digits come out lowest first, hence the insertion at the front: 888 in base 16 yields 8, 7,
    // 3 and reads "378". Testing after the body makes zero produce "0".
    do {
        m_text.insert(m_text.begin(), u"0123456789ABCDEF"[value % base]);
        value /= base;
    } while (value);
}

// The result borrows m_text's storage, so changing the string afterwards leaves it stale. Lengths
// are in bytes: four characters give Length 8 and MaximumLength 10, which counts the terminator.
UNICODE_STRING* CString::Unicode() {
    m_unicode.Buffer = m_text.data();
    m_unicode.Length = static_cast<USHORT>(m_text.size() * sizeof(WCHAR));
    m_unicode.MaximumLength = static_cast<USHORT>(m_unicode.Length + sizeof(WCHAR));
    return &m_unicode;
}

// A value of that name also yields TRUE, since HasEntry matches subkeys and values alike.
BOOLEAN CRegistry::IsKeyPresent(PCWSTR name) {
    windk::RegistryStore* store = windk::CurrentRegistry();
    return store && name && store->HasEntry(m_path, name) ? TRUE : FALSE;
}

CDriver::CDriver(PDRIVER_OBJECT driver) : m_pDriverObject(driver) {
    driver->DriverUnload = WinDKDriverUnload;
    driver->MajorFunction[IRP_MJ_CREATE] = WinDKCreateFile;
    driver->MajorFunction[IRP_MJ_CLOSE] = WinDKCloseHandle;
    driver->MajorFunction[IRP_MJ_CLEANUP] = WinDKCleanup;
}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor.
void* CDriver::operator new(size_t size) noexcept { return ExAllocatePoolWithTag(NonPagedPool, size, 0x4B446E57); }

void CDriver::operator delete(void* block) noexcept { ExFreePool(block); }

// IoStatus.Information is left alone, so the caller must set it beforehand.
NTSTATUS CBaseDevice::CompleteIrp(PIRP irp, NTSTATUS status, CCHAR boost) {
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, boost);
    return status;
}

NTSTATUS CBaseDevice::CompleteIrpAndStartNext(PIRP irp, NTSTATUS status, CCHAR boost) {
    CompleteIrp(irp, status, boost);
    StartNextPacket();
    return status;
}

void* CDevice::operator new(size_t size, PDRIVER_OBJECT driver, PCWSTR deviceName, ULONG deviceType,
                            PDEVICE_OBJECT* deviceObject, ULONG characteristics, BOOLEAN exclusive,
                            ULONG extraSize) {
    std::u16string name = u"\\Device\\";
    name += deviceName ? deviceName : u"";
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, name.c_str());
    // The extension holds the object followed by extraSize bytes: 200 plus 56 requests 256.
    const NTSTATUS status = IoCreateDevice(driver, static_cast<ULONG>(size + extraSize), &u, deviceType,
                                           characteristics, exclusive, deviceObject);
    // Raising here keeps the constructor from running on an extension that was never created.
    if (!NT_SUCCESS(status)) ExRaiseStatus(status);
    return (*deviceObject)->DeviceExtension;
}

CDevice::CDevice(PDRIVER_OBJECT driver, PCWSTR deviceName, ULONG deviceType, PDEVICE_OBJECT device)
    : CBaseDevice(driver, device), m_DeviceType(deviceType), m_DeviceName(deviceName) {
    device->Flags |= DO_DIRECT_IO;
    device->FrameworkDevice = this;
    KeInitializeSpinLock(&m_OpenLock);
}

CDevice* CDevice::FromDeviceObject(PDEVICE_OBJECT device) {
    return device ? static_cast<CDevice*>(device->FrameworkDevice) : nullptr;
}

NTSTATUS CDevice::CreateWin32Name(PCWSTR win32Name) {
    m_Win32Name = CString(win32Name);
    std::u16string link = u"\\DosDevices\\" + m_Win32Name.Str();
    std::u16string target = u"\\Device\\" + m_DeviceName.Str();
    UNICODE_STRING l, t;
    RtlInitUnicodeString(&l, link.c_str());
    RtlInitUnicodeString(&t, target.c_str());
    const NTSTATUS status = IoCreateSymbolicLink(&l, &t);
    // Recorded only on success, so cleanup cannot delete a link that belongs to another device.
    if (NT_SUCCESS(status)) m_pDeviceObject->LinkName = link;
    return status;
}

void CDevice::CleanupDeviceOnExit() { RemoveLink(m_pDeviceObject); }

// Zero share access asks for exclusive use and succeeds only at count 0; with one open present it
// gets a sharing violation. Check and increment share one lock hold, so two racing opens cannot
// both become exclusive.
NTSTATUS CDevice::Open(USHORT shareAccess) {
    KIRQL irql;
    KeAcquireSpinLock(&m_OpenLock, &irql);
    NTSTATUS status = STATUS_SUCCESS;
    if (shareAccess == 0) {
        if (m_ulOpenCount > 0)
            status = STATUS_SHARING_VIOLATION;
        else
            m_bExclusive = TRUE;
    } else if (m_bExclusive) {
        status = STATUS_SHARING_VIOLATION;
    }
    if (NT_SUCCESS(status)) ++m_ulOpenCount;
    KeReleaseSpinLock(&m_OpenLock, irql);
    return status;
}

void CDevice::CloseHandle() {
    KIRQL irql;
    KeAcquireSpinLock(&m_OpenLock, &irql);
    if (m_ulOpenCount > 0) --m_ulOpenCount;
    // An exclusive open is the sole open, so its close can clear the flag unconditionally.
    m_bExclusive = FALSE;
    KeReleaseSpinLock(&m_OpenLock, irql);
}

ULONG CDevice::OpenCount() {
    KIRQL irql;
    KeAcquireSpinLock(&m_OpenLock, &irql);
    const ULONG n = m_ulOpenCount;
    KeReleaseSpinLock(&m_OpenLock, irql);
    return n;
}

BOOLEAN CDevice::IsOpenExclusive() {
    KIRQL irql;
    KeAcquireSpinLock(&m_OpenLock, &irql);
    const BOOLEAN b = m_bExclusive;
    KeReleaseSpinLock(&m_OpenLock, irql);
    return b;
}

void ThrowStatusExceptionFromConstructor(NTSTATUS status, const char*) { ExRaiseStatus(status); }

void CleanupFromCreateDevice(PDEVICE_OBJECT device) {
    // The link goes first because its name is stored in the device object about to be deleted.
    RemoveLink(device);
    IoDeleteDevice(device);
}

NTSTATUS WinDKCreateFile(PDEVICE_OBJECT device, PIRP irp) {
    CDevice* d = CDevice::FromDeviceObject(device);
    const NTSTATUS status =
        d ? d->Open(IoGetCurrentIrpStackLocation(irp)->Parameters.Create.ShareAccess) : STATUS_NO_SUCH_DEVICE;
    irp->IoStatus.Information = 0;
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the local copy, because the packet may no longer be valid once completed.
    return status;
}

NTSTATUS WinDKCloseHandle(PDEVICE_OBJECT device, PIRP irp) {
    if (CDevice* d = CDevice::FromDeviceObject(device)) d->CloseHandle();
    irp->IoStatus.Information = 0;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Leaves the open count alone; the close request that follows lowers it.
NTSTATUS WinDKCleanup(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Information = 0;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

void WinDKDriverUnload(PDRIVER_OBJECT driver) {
    // Rereads the list head on each pass, relying on IoDeleteDevice to unlink the device.
    while (PDEVICE_OBJECT device = driver->DeviceObject) {
        if (CBaseDevice* d = device->FrameworkDevice) {
            device->FrameworkDevice = nullptr;
            // Destroyed explicitly because the extension owns the memory; this must precede
            // IoDeleteDevice.
            d->~CBaseDevice();
        }
        IoDeleteDevice(device);
    }
}
