// The I/O manager's side of a request: what a caller of the driver goes through.
// It builds the request packet as the kernel would (a locked-buffer description
// for direct I/O, one system buffer for buffered control codes), hands it to the
// driver, and copies the output back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "windk/Io.h"

namespace windk {

// One request packet with its stack location and buffers.
class Request {
public:
    static Request Create(USHORT shareAccess);
    static Request Cleanup();
    static Request Close();
    // Direct I/O when the device asks for it, else buffered.
    static Request Read(PDEVICE_OBJECT device, void* buffer, ULONG length);
    static Request Write(PDEVICE_OBJECT device, const void* buffer, ULONG length);
    // Buffered method: one system buffer of the larger length; input copied in.
    static Request DeviceControl(ULONG code, const void* input, ULONG inputLength, ULONG outputLength);

    Request(Request&&) noexcept;
    Request& operator=(Request&&) noexcept;
    ~Request();

    // `cancel`, when given, can end the request's waits (see WaitCancelled).
    NTSTATUS Send(PDEVICE_OBJECT device, PFILE_OBJECT file = nullptr, Cancellation* cancel = nullptr);
    PIRP Irp() { return m_irp.get(); }
    PIO_STACK_LOCATION Stack() { return &m_irp->Stack; }
    bool Completed() const { return m_irp->Completed; }
    NTSTATUS Status() const { return m_irp->IoStatus.Status; }
    ULONG_PTR Information() const { return m_irp->IoStatus.Information; }
    // The system buffer of a control request (output overwrote the input there).
    const UCHAR* SystemBuffer() const { return m_system.data(); }
    // Copies the output of a completed read or control request to `out`: at
    // most `capacity` bytes and never more than the information count.
    ULONG CopyOutput(void* out, ULONG capacity) const;

private:
    explicit Request(UCHAR major);

    std::unique_ptr<IRP> m_irp;
    std::unique_ptr<MDL> m_mdl;
    std::vector<UCHAR> m_system;
    void* m_userBuffer = nullptr;
};

// An open handle on a device: the file object the driver sees.
class FileHandle {
public:
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    // Closing runs cleanup, then close.
    ~FileHandle();

    PDEVICE_OBJECT Device() const { return m_file.DeviceObject; }
    PFILE_OBJECT File() { return &m_file; }

    NTSTATUS Read(void* buffer, ULONG length, ULONG* information);
    NTSTATUS Write(const void* buffer, ULONG length, ULONG* information);
    NTSTATUS DeviceIoControl(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                             ULONG* information);
    NTSTATUS Close();

    // What ends the waits of this handle's reads, writes and control requests
    // early (null: nothing does). Not owned.
    void SetCancellation(Cancellation* cancel) { m_cancel = cancel; }

private:
    friend NTSTATUS CreateFile(const std::u16string&, USHORT, std::unique_ptr<FileHandle>*);
    explicit FileHandle(PDEVICE_OBJECT device) : m_file{device, nullptr} {}

    FILE_OBJECT m_file;
    bool m_open = true;
    Cancellation* m_cancel = nullptr;
};

// Opens a device by its Win32 name ("Torv12840" through "\DosDevices\") or by
// a full object name ("\Device\Torv12840").
NTSTATUS CreateFile(const std::u16string& name, USHORT shareAccess, std::unique_ptr<FileHandle>* handle);

}  // namespace windk
