/* Client library of the torv1284 device service: opens the parallel-port device
 * through the service's Unix socket and sends it reads, writes and device
 * control requests. Every call returns the request's NT status; calls that
 * move data also return the information count (bytes moved or returned).
 * One handle serves one request at a time; use one handle per thread. */
#ifndef TORV1284_CLIENT_H
#define TORV1284_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TORV1284_BUILDING_CLIENT) && defined(__GNUC__)
#define TORV1284_API __attribute__((visibility("default")))
#else
#define TORV1284_API
#endif

typedef int32_t torv1284_status;
typedef struct torv1284_handle torv1284_handle;

/* Device control codes: device type 0x9200, buffered, any access. */
#define TORV1284_IOCTL_GET_LPT_MODE 0x92002000u         /* in 1: probe selector; out 1: port kind */
#define TORV1284_IOCTL_GET_1284_MODE 0x92002004u        /* out 1: transfer mode */
#define TORV1284_IOCTL_NEGOTIATION 0x92002008u          /* in 1: extensibility request */
#define TORV1284_IOCTL_TERMINATION 0x9200200Cu          /* back to compatibility mode */
#define TORV1284_IOCTL_CHECK_SPECIAL_LINES 0x92002010u  /* in 4: count n */
#define TORV1284_IOCTL_SET_TIMEOUT 0x92002014u          /* in 20: T0..T4, ms, little-endian */
#define TORV1284_IOCTL_GET_PORT_INFO 0x92002018u        /* in 1: port 1-3; out 12: base, length, vector */
#define TORV1284_IOCTL_GET_ERROR_CODE 0x92002024u       /* out 1: detail code, then cleared */

/* Share access of an open: 0 opens exclusively. */
#define TORV1284_SHARE_EXCLUSIVE 0u
#define TORV1284_SHARE_READ 1u
#define TORV1284_SHARE_WRITE 2u

/* Statuses the device and the service answer with. */
#define TORV1284_STATUS_SUCCESS ((torv1284_status)0x00000000)
#define TORV1284_STATUS_DEVICE_BUSY ((torv1284_status)0x80000011)
#define TORV1284_STATUS_UNSUCCESSFUL ((torv1284_status)0xC0000001)
#define TORV1284_STATUS_NOT_IMPLEMENTED ((torv1284_status)0xC0000002)
#define TORV1284_STATUS_INVALID_HANDLE ((torv1284_status)0xC0000008)
#define TORV1284_STATUS_INVALID_PARAMETER ((torv1284_status)0xC000000D)
#define TORV1284_STATUS_NO_SUCH_DEVICE ((torv1284_status)0xC000000E)
#define TORV1284_STATUS_INVALID_DEVICE_REQUEST ((torv1284_status)0xC0000010)
#define TORV1284_STATUS_NO_MEMORY ((torv1284_status)0xC0000017)
#define TORV1284_STATUS_ACCESS_DENIED ((torv1284_status)0xC0000022)
#define TORV1284_STATUS_OBJECT_NAME_NOT_FOUND ((torv1284_status)0xC0000034)
#define TORV1284_STATUS_DATA_LATE_ERROR ((torv1284_status)0xC000003D)
#define TORV1284_STATUS_SHARING_VIOLATION ((torv1284_status)0xC0000043)
#define TORV1284_STATUS_INSUFFICIENT_RESOURCES ((torv1284_status)0xC000009A)
#define TORV1284_STATUS_IO_TIMEOUT ((torv1284_status)0xC00000B5)
#define TORV1284_STATUS_TOO_MANY_OPENED_FILES ((torv1284_status)0xC000011F)
#define TORV1284_STATUS_CANCELLED ((torv1284_status)0xC0000120)
#define TORV1284_STATUS_PIPE_BROKEN ((torv1284_status)0xC000014B)
#define TORV1284_STATUS_INVALID_DEVICE_STATE ((torv1284_status)0xC0000184)
#define TORV1284_STATUS_INVALID_BUFFER_SIZE ((torv1284_status)0xC0000206)
#define TORV1284_STATUS_CONNECTION_REFUSED ((torv1284_status)0xC0000236)

/* The longest read, write, control input or output one request carries. */
#define TORV1284_MAX_TRANSFER 65528u

/* The device's state as the service sees it. */
typedef struct torv1284_state {
    uint8_t selected_port; /* 1-3, 0 before one is selected */
    uint8_t transfer_mode; /* 0xAA idle, 0x00 nibble, 0x01 byte, 0x10 ECP */
    uint8_t port_kind;     /* 10 none, 100 not probed, 110 standard, 120 bidirectional, 130 ECP */
    uint8_t detail_code;   /* last transfer's detail code, not cleared by asking */
    uint32_t open_count;
    uint32_t timeouts[5]; /* T0..T4, ms */
} torv1284_state;

/* The socket of the service: $TORV1284_SOCKET, else /run/torv1284/torv1284.sock. */
TORV1284_API const char* torv1284_default_socket(void);

/* Opens the device; *handle is null unless the status is a success. A null
 * path means the default socket. */
TORV1284_API torv1284_status torv1284_open(const char* socket_path, uint32_t share_access, torv1284_handle** handle);
/* Like torv1284_open, with a time limit in milliseconds for connecting, for the
 * open and for every later call on the handle; 0 means none, as torv1284_open. */
TORV1284_API torv1284_status torv1284_open_timeout(const char* socket_path, uint32_t share_access, uint32_t timeout_ms,
                                                   torv1284_handle** handle);
/* Sets the time limit of every later call on the handle, in milliseconds; 0
 * (the default) waits as long as the request takes. A call that runs out
 * answers TORV1284_STATUS_IO_TIMEOUT: its request may still run in the
 * service, whose late reply the next calls skip. */
TORV1284_API torv1284_status torv1284_set_timeout(torv1284_handle* handle, uint32_t timeout_ms);
TORV1284_API torv1284_status torv1284_device_io_control(torv1284_handle* handle, uint32_t code, const void* input,
                                           uint32_t input_length, void* output, uint32_t output_length,
                                           uint32_t* information);
TORV1284_API torv1284_status torv1284_read(torv1284_handle* handle, void* buffer, uint32_t length, uint32_t* information);
TORV1284_API torv1284_status torv1284_write(torv1284_handle* handle, const void* buffer, uint32_t length, uint32_t* information);
/* Closes the handle and frees it, whatever the status. */
TORV1284_API torv1284_status torv1284_close(torv1284_handle* handle);

/* Asks the service for the device's state without opening it. */
TORV1284_API torv1284_status torv1284_query_state(const char* socket_path, torv1284_state* state);
/* The same over an open handle's connection, within the handle's time limit. */
TORV1284_API torv1284_status torv1284_get_state(torv1284_handle* handle, torv1284_state* state);

/* "STATUS_SUCCESS" and the like, or null for a status without a name here. */
TORV1284_API const char* torv1284_status_name(torv1284_status status);

#ifdef __cplusplus
}
#endif

#endif
