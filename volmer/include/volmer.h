/*
 * volmer: BMP files of 1, 4, 8 and 24 bits per pixel, read and written band by
 * band through small numbered handles, with colour maps and file-name dialogs.
 *
 * Reading:  access 1, fileName, fileType 2 -> VolmerOpenFile (fills the sizes)
 *           -> VolmerReadColorMap -> VolmerReadFile ... -> VolmerCloseFile
 * Writing:  access 2, fileName, fileType 2, compression 1, bitsPerPixel, width,
 *           height, xDpi, yDpi, extra -> VolmerOpenFile -> VolmerWriteColorMap
 *           (1, 4, 8 bits) -> VolmerWriteFile ... -> VolmerCloseFile to keep the
 *           file, VolmerDeleteFile to discard it.
 *
 * Rows are numbered from the top (0) whatever order the file stores them in.
 * Every record is packed on 1-byte boundaries; character fields are 8-bit text
 * ending with a zero byte. The library is not thread-safe: callers serialise
 * all calls. It shows nothing but the file chooser and logs nothing.
 */
#ifndef VOLMER_H
#define VOLMER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plain C linkage with the platform's standard calling convention. */
#define VOLMER_API __attribute__((visibility("default")))

/* Results of VolmerOpenFile (besides the handles 0 to 9) and of the dialogs. */
#define VOLMER_OK 0                /* dialogs: a name was chosen */
#define VOLMER_BAD_REQUEST 247     /* access not 1 or 2, bit count not 1/4/8/24 */
#define VOLMER_DIALOG_FAILED 248   /* the dialog could not be shown or the dialog record is unusable */
#define VOLMER_CANCELLED 249       /* the user cancelled the dialog */
#define VOLMER_TABLE_FULL 252      /* 9 files are open already */
#define VOLMER_IO_ERROR 253        /* cannot create, size or write; cannot read or too short */
#define VOLMER_UNSUPPORTED 254     /* not a file type / compression / layout handled */
#define VOLMER_CANNOT_OPEN 255     /* the file to read cannot be opened */

#define VOLMER_ACCESS_READ 1
#define VOLMER_ACCESS_WRITE 2
#define VOLMER_TYPE_BMP 2
#define VOLMER_TYPE_UNKNOWN 255
#define VOLMER_COMPRESSION_NONE 1
#define VOLMER_ORDER_REVERSED 2    /* RowTransfer.rowOrder: band's first row in the last slot */
#define VOLMER_ORDER_BGR 2         /* colorOrder: blue, green, red as in the file */
#define VOLMER_MAX_FILTERS 20

#pragma pack(push, 1)

typedef struct ImageFileInfo {
    uint8_t access;        /* request 1 read / 2 write; VolmerGetInformation: 1 writing, 2 reading */
    char fileName[260];
    uint8_t fileType;      /* 2 = Windows bitmap */
    uint8_t compression;   /* 1 = none */
    uint8_t bitsPerPixel;  /* 1, 4, 8 or 24 */
    uint32_t width;
    uint32_t height;
    uint32_t xDpi;
    uint32_t yDpi;
    uint32_t extra;        /* kept for the caller when writing; 1 when reading */
} ImageFileInfo;

typedef struct RowTransfer {
    uint32_t reserved;     /* not read by the library */
    uint32_t firstRow;     /* image row of the band's first row, 0 = top */
    uint32_t lastRow;      /* image row of the band's last row, inclusive */
    uint8_t colorOrder;    /* 24 bits: 2 = blue, green, red; otherwise red, green, blue */
    uint8_t rowOrder;      /* 2 = first row in the last buffer slot, going backwards */
    void *buffer;
    uint32_t stride;       /* bytes from one row to the next in buffer */
    uint32_t bufferRows;   /* row slots in buffer (used with rowOrder 2) */
} RowTransfer;

typedef struct ColorMapBlock {
    uint8_t colorOrder;    /* 2 = entries blue, green, red, x; otherwise red, green, blue, x */
    uint16_t entryCount;
    uint8_t entries[256][4];
} ColorMapBlock;

typedef struct NameDialogSpec {
    char title[256];                       /* empty = the chooser's default caption */
    char initialDir[260];                  /* empty = the folder of the current fileName */
    uint8_t filterCount;                   /* at most 20 */
    char filterText[VOLMER_MAX_FILTERS][256];
    char filterPattern[VOLMER_MAX_FILTERS][256]; /* e.g. "*.bmp"; several joined by ';' */
    uint8_t filterType[VOLMER_MAX_FILTERS];      /* file type code, 255 = untyped */
} NameDialogSpec;

#pragma pack(pop)

/* The layouts are the contract: fail the caller's build if a compiler disagrees. */
#ifdef __cplusplus
#define VOLMER_LAYOUT_CHECK(cond, tag) static_assert(cond, #tag)
#else
#define VOLMER_LAYOUT_CHECK(cond, tag) typedef char volmer_layout_##tag[(cond) ? 1 : -1]
#endif
VOLMER_LAYOUT_CHECK(offsetof(ImageFileInfo, fileName) == 1, info_name);
VOLMER_LAYOUT_CHECK(offsetof(ImageFileInfo, fileType) == 261, info_type);
VOLMER_LAYOUT_CHECK(offsetof(ImageFileInfo, compression) == 262, info_compression);
VOLMER_LAYOUT_CHECK(offsetof(ImageFileInfo, bitsPerPixel) == 263, info_bits);
VOLMER_LAYOUT_CHECK(offsetof(ImageFileInfo, width) == 264, info_width);
VOLMER_LAYOUT_CHECK(offsetof(ImageFileInfo, height) == 268, info_height);
VOLMER_LAYOUT_CHECK(offsetof(ImageFileInfo, xDpi) == 272, info_xdpi);
VOLMER_LAYOUT_CHECK(offsetof(ImageFileInfo, yDpi) == 276, info_ydpi);
VOLMER_LAYOUT_CHECK(offsetof(ImageFileInfo, extra) == 280, info_extra);
VOLMER_LAYOUT_CHECK(sizeof(ImageFileInfo) == 284, info_size);
VOLMER_LAYOUT_CHECK(offsetof(RowTransfer, firstRow) == 4, rows_first);
VOLMER_LAYOUT_CHECK(offsetof(RowTransfer, lastRow) == 8, rows_last);
VOLMER_LAYOUT_CHECK(offsetof(RowTransfer, colorOrder) == 12, rows_color);
VOLMER_LAYOUT_CHECK(offsetof(RowTransfer, rowOrder) == 13, rows_order);
VOLMER_LAYOUT_CHECK(offsetof(RowTransfer, buffer) == 14, rows_buffer);
VOLMER_LAYOUT_CHECK(offsetof(RowTransfer, stride) == 14 + sizeof(void *), rows_stride);
VOLMER_LAYOUT_CHECK(offsetof(RowTransfer, bufferRows) == 18 + sizeof(void *), rows_slots);
VOLMER_LAYOUT_CHECK(sizeof(RowTransfer) == 22 + sizeof(void *), rows_size);
VOLMER_LAYOUT_CHECK(offsetof(ColorMapBlock, entryCount) == 1, map_count);
VOLMER_LAYOUT_CHECK(offsetof(ColorMapBlock, entries) == 3, map_entries);
VOLMER_LAYOUT_CHECK(sizeof(ColorMapBlock) == 1027, map_size);
VOLMER_LAYOUT_CHECK(offsetof(NameDialogSpec, initialDir) == 256, spec_dir);
VOLMER_LAYOUT_CHECK(offsetof(NameDialogSpec, filterCount) == 516, spec_count);
VOLMER_LAYOUT_CHECK(offsetof(NameDialogSpec, filterText) == 517, spec_text);
VOLMER_LAYOUT_CHECK(offsetof(NameDialogSpec, filterPattern) == 5637, spec_pattern);
VOLMER_LAYOUT_CHECK(offsetof(NameDialogSpec, filterType) == 10757, spec_types);
VOLMER_LAYOUT_CHECK(sizeof(NameDialogSpec) == 10777, spec_size);
#undef VOLMER_LAYOUT_CHECK

/*
 * Handles are the low byte of the argument taken as a signed index; only 0 to 9
 * name a table entry, anything else is refused like a free handle.
 */

/* Returns a handle 0-9, or one of the codes 247, 252, 253, 254, 255. A file
 * created over an existing one takes its place only at VolmerCloseFile (or when
 * the library is unloaded); until then, and for good after a failed write or
 * VolmerDeleteFile, the old file stays as it was. */
VOLMER_API uint8_t VolmerOpenFile(ImageFileInfo *info);
/* 1 = done, 0 = failure. A failing write closes and deletes the file and frees the handle. */
VOLMER_API int VolmerWriteFile(int32_t handle, const RowTransfer *rows);
VOLMER_API int VolmerReadFile(int32_t handle, const RowTransfer *rows);
VOLMER_API int VolmerWriteColorMap(int32_t handle, const ColorMapBlock *map);
/* entryCount = the entries the file stores (its biClrUsed, or the full table for
 * the bit count when that is 0); the rest of the 256 entries are set to zero. */
VOLMER_API int VolmerReadColorMap(int32_t handle, ColorMapBlock *map);
/* 1 = closed (the file stays as written), 0 = handle not in use. */
VOLMER_API int VolmerCloseFile(int32_t handle);
/* 1 = closed and deleted, 0 = handle not in use. */
VOLMER_API int VolmerDeleteFile(int32_t handle);
/* 1 = filled (access holds 1 for a write handle, 2 for a read handle), 0 = not in use. */
VOLMER_API int VolmerGetInformation(int32_t handle, ImageFileInfo *info);

/*
 * File-name dialogs. owner is the X11 window id of the caller's window (cast to
 * a pointer) or NULL. On 0 the record's fileName, fileType and compression are
 * set; on 248 (no display, unusable dialog record, chooser failure) and 249 (cancelled)
 * the record is unchanged.
 */
VOLMER_API uint8_t VolmerSelectOpenName(void *owner, const NameDialogSpec *dialogSpec, ImageFileInfo *info);
VOLMER_API uint8_t VolmerSelectSaveName(void *owner, const NameDialogSpec *dialogSpec, ImageFileInfo *info);
VOLMER_API uint8_t VolmerSelectSaveNameNonChk(void *owner, const NameDialogSpec *dialogSpec, ImageFileInfo *info);

#ifdef __cplusplus
}
#endif

#endif /* VOLMER_H */
