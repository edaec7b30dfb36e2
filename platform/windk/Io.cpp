/*
 * Implements the kernel routines a driver calls for counted strings, pool memory, device objects,
 * symbolic links and requests, on top of ordinary C++ containers. A named device is in the name
 * map and in its driver's linked list, both changed under one lock. A link stores only the name of
 * its target, which is looked up afresh on every resolve. IoCallDriver runs the driver's dispatch
 * routine on the calling thread and remembers the request there, so that WaitCancelled can find
 * its cancel state from inside a wait.
 */
#include "windk/Io.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

// Points the string at the caller's text without copying, so source must outlive destination.
// Lengths are in bytes: the two characters AB give Length 4 and MaximumLength 6, which counts the
// terminator.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    size_t n = 0;
    if (source)
        while (source[n]) ++n;
    destination->Buffer = const_cast<PWSTR>(source);
    destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(source ? destination->Length + sizeof(WCHAR) : 0);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    if (source->Length == 0) return STATUS_SUCCESS;
    // Both lengths are USHORT, so the sum is taken in size_t where it cannot wrap. When it does
    // not fit, the destination is left as it was.
    if (static_cast<size_t>(destination->Length) + source->Length > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<UCHAR*>(destination->Buffer) + destination->Length, source->Buffer, source->Length);
    destination->Length = static_cast<USHORT>(destination->Length + source->Length);
    // The terminator is a courtesy that Length does not count: with MaximumLength 10, a result of
    // 8 bytes gets one and a result of 10 does not.
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

namespace windk {

std::u16string ToU16(PCUNICODE_STRING s) {
    if (!s || !s->Buffer) return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high and a low surrogate join into one code point, and ++i consumes the low half: D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which takes the four-byte form below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = s[i];
        char32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            c = 0xFFFD;
            extra = 0;
        }
        ++i;
        for (int k = 0; k < extra; ++k, ++i) {
            // A sequence cut short yields a single U+FFFD, and i stays on the byte that broke it,
            // so that byte is decoded in its own right: C3 41 gives U+FFFD and then A.
            if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

namespace {

std::mutex g_objectsLock;
std::map<std::u16string, PDEVICE_OBJECT> g_devices;
std::map<std::u16string, std::u16string> g_links;

std::mutex g_poolLock;
unsigned g_poolFailures = 0;
size_t g_poolLive = 0;

}  // namespace

// Makes the next count allocations return null. The count replaces what was left of an earlier
// one, so 0 ends the failures.
void FailPoolAllocations(unsigned count) {
    std::lock_guard<std::mutex> lock(g_poolLock);
    g_poolFailures = count;
}

size_t LivePoolBlocks() {
    std::lock_guard<std::mutex> lock(g_poolLock);
    return g_poolLive;
}

PDEVICE_OBJECT FindDevice(const std::u16string& name) {
    std::lock_guard<std::mutex> lock(g_objectsLock);
    auto it = g_devices.find(name);
    return it == g_devices.end() ? nullptr : it->second;
}

PDEVICE_OBJECT ResolveLink(const std::u16string& linkName) {
    std::u16string target;
    {
        std::lock_guard<std::mutex> lock(g_objectsLock);
        auto it = g_links.find(linkName);
        if (it == g_links.end()) return nullptr;
        // The name is copied and the lock released before FindDevice, which locks the same mutex;
        // std::mutex is not recursive, so calling it from inside this block would deadlock.
        target = it->second;
    }
    return FindDevice(target);
}

size_t DeviceObjectCount() {
    std::lock_guard<std::mutex> lock(g_objectsLock);
    return g_devices.size();
}

size_t SymbolicLinkCount() {
    std::lock_guard<std::mutex> lock(g_objectsLock);
    return g_links.size();
}

}  // namespace windk

void ExRaiseStatus(NTSTATUS status) { throw windk::StatusException(status); }

PVOID ExAllocatePoolWithTag(POOL_TYPE, size_t bytes, ULONG) {
    {
        std::lock_guard<std::mutex> lock(windk::g_poolLock);
        if (windk::g_poolFailures) {
            --windk::g_poolFailures;
            return nullptr;
        }
        ++windk::g_poolLive;
    }
    // malloc may return null for zero bytes, which a driver would take for exhausted memory, so at
    // least one byte is requested.
    return std::malloc(bytes ? bytes : 1);
}

void ExFreePool(PVOID block) {
    if (!block) return;
    std::free(block);
    std::lock_guard<std::mutex> lock(windk::g_poolLock);
    --windk::g_poolLive;
}

PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE) {
    // Nothing is mapped: the memory already lies in this address space, so the result is just the
    // start plus the offset.
    mdl->MappedSystemVa = static_cast<UCHAR*>(mdl->StartVa) + mdl->ByteOffset;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

void IofCompleteRequest(PIRP irp, CCHAR priorityBoost) {
    irp->Completed = TRUE;
    irp->PriorityBoost = priorityBoost;
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, ULONG deviceType,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* deviceObject) {
    *deviceObject = nullptr;
    const std::u16string n = windk::ToU16(name);
    std::lock_guard<std::mutex> lock(windk::g_objectsLock);
    // An empty name means an unnamed device. It skips the collision test and the name map, so
    // several can exist at once, reachable only through their driver's list.
    if (!n.empty() && windk::g_devices.count(n)) return STATUS_OBJECT_NAME_COLLISION;
    auto* dev = new (std::nothrow) DEVICE_OBJECT{};
    if (!dev) return STATUS_INSUFFICIENT_RESOURCES;
    if (extensionSize) {
        // The extension holds a structure of the driver's choosing, hence the strictest ordinary
        // alignment. IoDeleteDevice must free it with the same alignment argument.
        dev->DeviceExtension = ::operator new(extensionSize, std::align_val_t{alignof(std::max_align_t)}, std::nothrow);
        if (!dev->DeviceExtension) {
            delete dev;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memset(dev->DeviceExtension, 0, extensionSize);
    }
    dev->DriverObject = driver;
    dev->DeviceType = deviceType;
    dev->Characteristics = characteristics;
    dev->Flags = exclusive ? DO_EXCLUSIVE : 0;
    dev->Name = n;
    // New devices go to the head, so the driver's list runs from the newest to the oldest.
    dev->NextDevice = driver->DeviceObject;
    driver->DeviceObject = dev;
    if (!n.empty()) windk::g_devices[n] = dev;
    *deviceObject = dev;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
    {
        std::lock_guard<std::mutex> lock(windk::g_objectsLock);
        if (!device->Name.empty()) windk::g_devices.erase(device->Name);
        // p walks the links rather than the nodes, so removing the first device updates
        // driver->DeviceObject through the same assignment that unlinks a later one.
        for (PDEVICE_OBJECT* p = &device->DriverObject->DeviceObject; *p; p = &(*p)->NextDevice) {
            if (*p == device) {
                *p = device->NextDevice;
                break;
            }
        }
    }
    ::operator delete(device->DeviceExtension, std::align_val_t{alignof(std::max_align_t)});
    delete device;
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName) {
    const std::u16string link = windk::ToU16(linkName);
    if (link.empty()) return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard<std::mutex> lock(windk::g_objectsLock);
    if (windk::g_links.count(link)) return STATUS_OBJECT_NAME_COLLISION;
    // The target need not exist yet. Until a device of that name is created, ResolveLink returns
    // null for this link.
    windk::g_links[link] = windk::ToU16(deviceName);
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName) {
    std::lock_guard<std::mutex> lock(windk::g_objectsLock);
    return windk::g_links.erase(windk::ToU16(linkName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

namespace {
// The request the thread is executing, for the waits inside it.
thread_local PIRP t_currentIrp = nullptr;
}  // namespace

// Polls the cancel source of the request this thread is executing and latches the answer in
// irp->Cancel, so later polls skip the source. Outside a dispatch routine there is no request and
// the answer is false.
bool windk::WaitCancelled() {
    PIRP irp = t_currentIrp;
    if (!irp) return false;
    if (!irp->Cancel && irp->CancelSource && irp->CancelSource->Requested()) irp->Cancel = TRUE;
    return irp->Cancel;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    s->DeviceObject = device;
    PDRIVER_DISPATCH routine = device->DriverObject->MajorFunction[s->MajorFunction];
    // A major function the driver left unset is completed here as a failure with no bytes
    // transferred, so the sender still gets a finished request.
    if (!routine) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        IofCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The outer request is put back afterwards because a dispatch routine may itself call
    // IoCallDriver; its later waits must see its own cancel state, not the inner request's.
    const PIRP outer = t_currentIrp;
    t_currentIrp = irp;
    const NTSTATUS status = routine(device, irp);
    t_currentIrp = outer;
    return status;
}
