/*
 * Plays the caller's side of a driver: a Request builds an IRP with its buffers, sends it and
 * hands back the results, while a FileHandle strings requests into open, transfer and close.
 * CreateFile finds the device and sends the create request; the handle then passes the same file
 * object with its later requests. Send returns after the dispatch routine has run, so output is
 * copied straight afterwards, while the Request still owns the IRP and its buffers.
 */
#include "windk/IoManager.h"

#include <algorithm>
#include <cstring>

namespace windk {

Request::Request(UCHAR major) : m_irp(std::make_unique<IRP>()) {
    std::memset(m_irp.get(), 0, sizeof(IRP));
    m_irp->RequestorMode = UserMode;
    m_irp->Stack.MajorFunction = major;
    // The IRP points into itself. Moving a Request keeps this valid, because only the owning
    // pointer moves and the IRP stays where it is.
    m_irp->CurrentStackLocation = &m_irp->Stack;
    m_irp->IoStatus.Status = STATUS_PENDING;  // until the driver completes it
}

Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;
Request::~Request() = default;

Request Request::Create(USHORT shareAccess) {
    Request r(IRP_MJ_CREATE);
    r.Stack()->Parameters.Create.ShareAccess = shareAccess;
    return r;
}

Request Request::Cleanup() { return Request(IRP_MJ_CLEANUP); }

Request Request::Close() { return Request(IRP_MJ_CLOSE); }

Request Request::Read(PDEVICE_OBJECT device, void* buffer, ULONG length) {
    Request r(IRP_MJ_READ);
    r.Stack()->Parameters.Read.Length = length;
    r.m_userBuffer = buffer;
    if (length == 0) return r;  // no buffer to describe
    // For direct I/O the MDL describes the caller's own memory, which must outlive the request.
    // Otherwise the driver fills a zeroed system buffer and CopyOutput carries the result over.
    if (device && (device->Flags & DO_DIRECT_IO)) {
        r.m_mdl = std::make_unique<MDL>(MDL{nullptr, 0, nullptr, buffer, 0, length});
        r.m_irp->MdlAddress = r.m_mdl.get();
    } else {
        r.m_system.assign(length, 0);
        r.m_irp->AssociatedIrp.SystemBuffer = r.m_system.data();
    }
    return r;
}

Request Request::Write(PDEVICE_OBJECT device, const void* buffer, ULONG length) {
    Request r(IRP_MJ_WRITE);
    r.Stack()->Parameters.Write.Length = length;
    if (length == 0) return r;
    if (device && (device->Flags & DO_DIRECT_IO)) {
        r.m_mdl = std::make_unique<MDL>(MDL{nullptr, 0, nullptr, const_cast<void*>(buffer), 0, length});
        r.m_irp->MdlAddress = r.m_mdl.get();
    } else {
        const auto* b = static_cast<const UCHAR*>(buffer);
        r.m_system.assign(b, b + length);
        r.m_irp->AssociatedIrp.SystemBuffer = r.m_system.data();
    }
    return r;
}

Request Request::DeviceControl(ULONG code, const void* input, ULONG inputLength, ULONG outputLength) {
    Request r(IRP_MJ_DEVICE_CONTROL);
    auto& p = r.Stack()->Parameters.DeviceIoControl;
    p.IoControlCode = code;
    p.InputBufferLength = inputLength;
    p.OutputBufferLength = outputLength;
    // Input and output share one buffer, sized for the larger: 4 bytes in and 16 out give 16
    // bytes, the last 12 zero. The driver's output overwrites the input.
    r.m_system.assign(std::max(inputLength, outputLength), 0);
    if (inputLength && input) std::memcpy(r.m_system.data(), input, inputLength);
    r.m_irp->AssociatedIrp.SystemBuffer = r.m_system.empty() ? nullptr : r.m_system.data();
    return r;
}

NTSTATUS Request::Send(PDEVICE_OBJECT device, PFILE_OBJECT file, Cancellation* cancel) {
    Stack()->FileObject = file;
    m_irp->CancelSource = cancel;
    return IoCallDriver(device, m_irp.get());
}

ULONG Request::CopyOutput(void* out, ULONG capacity) const {
    // The minimum is taken at full pointer width, so a large Information is not truncated before
    // the comparison. The result is then held to the system buffer's size.
    ULONG n = static_cast<ULONG>(std::min<ULONG_PTR>(m_irp->IoStatus.Information, capacity));
    if (m_irp->Stack.MajorFunction == IRP_MJ_READ && m_mdl) return n;  // the driver wrote in place
    n = std::min<ULONG>(n, static_cast<ULONG>(m_system.size()));
    if (n && out) std::memcpy(out, m_system.data(), n);
    return n;
}

FileHandle::~FileHandle() { Close(); }

NTSTATUS FileHandle::Close() {
    if (!m_open) return STATUS_INVALID_HANDLE;
    // Cleared before sending, so a second Close, including the destructor's, sends nothing.
    // Cleanup goes before close, and neither is given m_cancel.
    m_open = false;
    Request::Cleanup().Send(Device(), &m_file);
    return Request::Close().Send(Device(), &m_file);
}

NTSTATUS FileHandle::Read(void* buffer, ULONG length, ULONG* information) {
    if (!m_open) return STATUS_INVALID_HANDLE;
    Request r = Request::Read(Device(), buffer, length);
    const NTSTATUS status = r.Send(Device(), &m_file, m_cancel);
    *information = r.CopyOutput(buffer, length);
    return status;
}

NTSTATUS FileHandle::Write(const void* buffer, ULONG length, ULONG* information) {
    if (!m_open) return STATUS_INVALID_HANDLE;
    Request r = Request::Write(Device(), buffer, length);
    const NTSTATUS status = r.Send(Device(), &m_file, m_cancel);
    *information = static_cast<ULONG>(std::min<ULONG_PTR>(r.Information(), length));
    return status;
}

NTSTATUS FileHandle::DeviceIoControl(ULONG code, const void* input, ULONG inputLength, void* output,
                                     ULONG outputLength, ULONG* information) {
    if (!m_open) return STATUS_INVALID_HANDLE;
    Request r = Request::DeviceControl(code, input, inputLength, outputLength);
    const NTSTATUS status = r.Send(Device(), &m_file, m_cancel);
    *information = r.CopyOutput(output, outputLength);
    return status;
}

NTSTATUS CreateFile(const std::u16string& name, USHORT shareAccess, std::unique_ptr<FileHandle>* handle) {
    handle->reset();
    // A leading backslash marks a device name; anything else is a link name, so LPT1 is looked up
    // as \DosDevices\LPT1.
    PDEVICE_OBJECT device = name.rfind(u"\\", 0) == 0 ? FindDevice(name) : ResolveLink(u"\\DosDevices\\" + name);
    if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
    std::unique_ptr<FileHandle> h(new FileHandle(device));
    Request r = Request::Create(shareAccess);
    const NTSTATUS status = r.Send(device, h->File());
    if (!NT_SUCCESS(status)) {
        // The driver refused the open, so the destructor must not send it cleanup and close.
        h->m_open = false;
        return status;
    }
    *handle = std::move(h);
    return status;
}

}  // namespace windk
