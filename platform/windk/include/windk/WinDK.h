// The driver class framework: the driver wrapper, devices built in place inside
// their device object's extension with the open rules and the Win32 link,
// counted strings, registry presence tests, and the framework's own dispatch
// routines for create, close, cleanup and unload.
#pragma once

#include <string>

#include "windk/Io.h"

class CString {
public:
    CString() = default;
    CString(PCWSTR text) : m_text(text ? text : u"") {}  // NOLINT: strings convert freely, as in the framework
    // The number as text in the given base.
    CString(ULONG value, ULONG base);

    CString& Concatenate(const CString& other) {
        m_text += other.m_text;
        return *this;
    }
    PCWSTR Text() const { return m_text.c_str(); }
    const std::u16string& Str() const { return m_text; }
    // A counted-string view, valid while this object is unchanged.
    UNICODE_STRING* Unicode();

private:
    std::u16string m_text;
    UNICODE_STRING m_unicode{};
};

class CRegistry {
public:
    explicit CRegistry(PUNICODE_STRING path) : m_path(windk::ToU16(path)) {}
    // True when the key at the path has a subkey or a value called `name`.
    BOOLEAN IsKeyPresent(PCWSTR name);

private:
    std::u16string m_path;
};

class CDriver {
public:
    // Installs the framework's create, close, cleanup and unload routines.
    explicit CDriver(PDRIVER_OBJECT driver);
    // Leaves the installed routines in place.
    ~CDriver() = default;

    // From pool memory; null when there is none.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

private:
    PDRIVER_OBJECT m_pDriverObject;
};

class CBaseDevice {
public:
    virtual ~CBaseDevice() = default;
    virtual NTSTATUS CompleteIrpAndStartNext(PIRP irp, NTSTATUS status, CCHAR boost);
    virtual NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, CCHAR boost);
    virtual void StartNextPacket() {}
    virtual void CleanupDeviceOnExit() {}

    PDEVICE_OBJECT DeviceObject() const { return m_pDeviceObject; }
    PDRIVER_OBJECT DriverObject() const { return m_pDriverObject; }

protected:
    CBaseDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT device) : m_pDriverObject(driver), m_pDeviceObject(device) {}

    PDRIVER_OBJECT m_pDriverObject;
    PDEVICE_OBJECT m_pDeviceObject;
};

class CDevice : public CBaseDevice {
public:
    // Creates the device object "\Device\" + name with an extension of size +
    // extraSize bytes, zero-filled, and answers the extension to build the
    // object in. Raises the failure status otherwise.
    static void* operator new(size_t size, PDRIVER_OBJECT driver, PCWSTR deviceName, ULONG deviceType,
                              PDEVICE_OBJECT* deviceObject, ULONG characteristics, BOOLEAN exclusive,
                              ULONG extraSize);
    // The memory belongs to the device object, which goes with it.
    static void operator delete(void*, PDRIVER_OBJECT, PCWSTR, ULONG, PDEVICE_OBJECT*, ULONG, BOOLEAN, ULONG) {}
    static void operator delete(void*) {}

    CDevice(PDRIVER_OBJECT driver, PCWSTR deviceName, ULONG deviceType, PDEVICE_OBJECT device);

    // The object built in a device object's extension.
    static CDevice* FromDeviceObject(PDEVICE_OBJECT device);

    // Links "\DosDevices\" + win32Name to this device.
    NTSTATUS CreateWin32Name(PCWSTR win32Name);
    // Removes the link.
    void CleanupDeviceOnExit() override;

    // The open rules, under the device's lock.
    NTSTATUS Open(USHORT shareAccess);
    void CloseHandle();
    ULONG OpenCount();
    BOOLEAN IsOpenExclusive();

protected:
    ULONG m_DeviceType;
    CString m_DeviceName;
    CString m_Win32Name;

private:
    ULONG m_ulOpenCount = 0;
    BOOLEAN m_bExclusive = FALSE;
    KSPIN_LOCK m_OpenLock;
};

// Raises `status`; the diagnostic text is not written anywhere.
[[noreturn]] void ThrowStatusExceptionFromConstructor(NTSTATUS status, const char* diagnostic);
// Tears down a device whose construction failed: its link, then the device object.
void CleanupFromCreateDevice(PDEVICE_OBJECT device);

NTSTATUS WinDKCreateFile(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS WinDKCloseHandle(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS WinDKCleanup(PDEVICE_OBJECT device, PIRP irp);
// Destroys every device of the driver and deletes their device objects.
void WinDKDriverUnload(PDRIVER_OBJECT driver);
