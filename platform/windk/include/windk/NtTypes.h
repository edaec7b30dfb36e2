// The NT kernel's basic types, status values and control-code layout, as the
// driver code is written against them. Widths follow the NT ABI (ULONG is 32 bits).
#pragma once

#include <cstddef>
#include <cstdint>

using UCHAR = std::uint8_t;
using PUCHAR = UCHAR*;
using CHAR = char;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using PULONG = ULONG*;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using BOOLEAN = UCHAR;
using WCHAR = char16_t;
using PWCHAR = WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PVOID = void*;
using NTSTATUS = LONG;
using CCHAR = char;

// An I/O port address. An integer rather than the kernel's byte pointer, so that
// "base + 0x402" is plain arithmetic and never a pointer to nowhere.
using IOPORT = ULONG_PTR;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }
constexpr NTSTATUS NtStatus(ULONG v) { return static_cast<NTSTATUS>(v); }

constexpr NTSTATUS STATUS_SUCCESS = NtStatus(0x00000000);
constexpr NTSTATUS STATUS_PENDING = NtStatus(0x00000103);
constexpr NTSTATUS STATUS_DEVICE_BUSY = NtStatus(0x80000011);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = NtStatus(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = NtStatus(0xC0000002);
constexpr NTSTATUS STATUS_INVALID_HANDLE = NtStatus(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = NtStatus(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = NtStatus(0xC000000E);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = NtStatus(0xC0000010);
constexpr NTSTATUS STATUS_NO_MEMORY = NtStatus(0xC0000017);
constexpr NTSTATUS STATUS_ACCESS_DENIED = NtStatus(0xC0000022);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = NtStatus(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = NtStatus(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = NtStatus(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = NtStatus(0xC0000035);
constexpr NTSTATUS STATUS_DATA_LATE_ERROR = NtStatus(0xC000003D);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = NtStatus(0xC0000043);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = NtStatus(0xC000009A);
constexpr NTSTATUS STATUS_IO_TIMEOUT = NtStatus(0xC00000B5);
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = NtStatus(0xC00000A3);
constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = NtStatus(0xC000011F);
constexpr NTSTATUS STATUS_CANCELLED = NtStatus(0xC0000120);
constexpr NTSTATUS STATUS_PIPE_BROKEN = NtStatus(0xC000014B);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = NtStatus(0xC0000184);
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = NtStatus(0xC0000206);
constexpr NTSTATUS STATUS_CONNECTION_REFUSED = NtStatus(0xC0000236);

// Symbolic name of a status ("STATUS_SUCCESS"), or null for one not listed above.
const char* NtStatusName(NTSTATUS status);

// Device-control codes: device type in bits 31-16, access in 15-14, function in
// 13-2, transfer method in 1-0.
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
