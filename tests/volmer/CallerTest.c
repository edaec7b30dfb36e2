/* A caller written in C, linked against libvolmer the way an outside program
 * is: it writes an 8-bit image with its colour map in bands from the bottom up,
 * reads it back from the top down in the reading order, and discards a second
 * file. Exits 0 when everything came back as written. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "volmer.h"

/* The image is never kept in memory as a whole: writer and reader both compute each expected byte
   from the same formula, so they share just the path and the dimensions. main calls them in order,
   because read_image needs the file that write_image has closed. Each function opens a handle of
   its own and ends it. A failed check adds to a file-wide counter and lets the run go on, and main
   turns that counter into the exit code. */
#define WIDTH 37
#define HEIGHT 23

static int failures = 0;

/* The do/while makes this one statement, so it can be the body of a for without braces. The
   condition is evaluated once, which lets calls such as VolmerCloseFile(handle) be checked
   directly. */
#define CHECK(cond)                                                  \
    do {                                                             \
        if (!(cond)) {                                               \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                              \
        }                                                            \
    } while (0)

/* The cast keeps the low 8 bits: the last pixel, x 36 and y 22, gives 252 + 286 = 538, stored as
   26. */
static unsigned char pixel(unsigned x, unsigned y) { return (unsigned char)(x * 7 + y * 13); }

static void name_in_tmp(char *out, size_t size, const char *leaf) {
    const char *tmp = getenv("TMPDIR");
    snprintf(out, size, "%s/%s", tmp ? tmp : "/tmp", leaf);
}

static void write_image(const char *path) {
    ImageFileInfo info;
    ColorMapBlock map;
    RowTransfer rows;
    unsigned char band[5][WIDTH];
    unsigned first, i, x, y;
    uint8_t handle;

    memset(&info, 0, sizeof info);
    info.access = VOLMER_ACCESS_WRITE;
    strcpy(info.fileName, path);
    info.fileType = VOLMER_TYPE_BMP;
    info.compression = VOLMER_COMPRESSION_NONE;
    info.bitsPerPixel = 8;
    info.width = WIDTH;
    info.height = HEIGHT;
    info.xDpi = 300;
    info.yDpi = 150;
    info.extra = 4711;
    handle = VolmerOpenFile(&info);
    CHECK(handle <= 9);

    memset(&map, 0, sizeof map);
    map.colorOrder = 1; /* red, green, blue */
    map.entryCount = 256;
    for (i = 0; i < 256; ++i) {
        map.entries[i][0] = (uint8_t)i;
        map.entries[i][1] = (uint8_t)(255 - i);
        map.entries[i][2] = (uint8_t)(i / 2);
    }
    CHECK(VolmerWriteColorMap(handle, &map) == 1);

    /* Bands of up to 5 rows from the bottom of the image to the top. */
    for (first = HEIGHT; first > 0;) {
        unsigned last = first - 1;
        /* first enters as the row just above the previous band, plus one. The bands are rows
           18-22, 13-17, 8-12, 3-7 and 0-2; without the clamp, 3 - 5 would wrap around in unsigned
           arithmetic. */
        first = first >= 5 ? first - 5 : 0;
        for (y = first; y <= last; ++y)
            for (x = 0; x < WIDTH; ++x) band[y - first][x] = pixel(x, y);
        memset(&rows, 0, sizeof rows);
        rows.firstRow = first;
        rows.lastRow = last;
        rows.buffer = band;
        rows.stride = WIDTH;
        CHECK(VolmerWriteFile(handle, &rows) == 1);
    }
    CHECK(VolmerCloseFile(handle) == 1);
}

static void read_image(const char *path) {
    ImageFileInfo info;
    ColorMapBlock map;
    RowTransfer rows;
    unsigned char band[4][WIDTH + 3]; /* a stride longer than the row */
    unsigned y, x, i;
    uint8_t handle;

    memset(&info, 0, sizeof info);
    info.access = VOLMER_ACCESS_READ;
    strcpy(info.fileName, path);
    info.fileType = VOLMER_TYPE_BMP;
    handle = VolmerOpenFile(&info);
    CHECK(handle <= 9);
    /* Everything but access, name and type was zero before the open, so these values come from the
       file. */
    CHECK(info.bitsPerPixel == 8 && info.width == WIDTH && info.height == HEIGHT);
    CHECK(info.xDpi == 300 && info.yDpi == 150);
    /* The 4711 given when writing does not come back; a file opened for reading reports 1 here. */
    CHECK(info.compression == VOLMER_COMPRESSION_NONE && info.extra == 1);

    memset(&map, 0, sizeof map);
    map.colorOrder = 1;
    CHECK(VolmerReadColorMap(handle, &map) == 1);
    CHECK(map.entryCount == 256);
    for (i = 0; i < 256; ++i)
        CHECK(map.entries[i][0] == i && map.entries[i][1] == 255 - i && map.entries[i][2] == i / 2);

    for (y = 0; y < HEIGHT; y += 4) {
        /* Rows 20-22 form a last band of three rows. */
        unsigned last = y + 3 < HEIGHT ? y + 3 : HEIGHT - 1;
        memset(&rows, 0, sizeof rows);
        rows.firstRow = y;
        rows.lastRow = last;
        /* The buffer's first row receives the band's last image row: for rows 4-7, band[0] holds
           row 7 and band[3] row 4. */
        rows.rowOrder = VOLMER_ORDER_REVERSED;
        rows.buffer = band;
        rows.stride = sizeof band[0];
        rows.bufferRows = last - y + 1;
        CHECK(VolmerReadFile(handle, &rows) == 1);
        for (i = 0; i <= last - y; ++i)
            for (x = 0; x < WIDTH; ++x) CHECK(band[last - y - i][x] == pixel(x, y + i));
    }
    CHECK(VolmerCloseFile(handle) == 1);
    /* The first close freed the handle, so a second one reports 0. */
    CHECK(VolmerCloseFile(handle) == 0);
}

static void discard_image(const char *path) {
    ImageFileInfo info, state;
    struct stat st;
    uint8_t handle;

    memset(&info, 0, sizeof info);
    info.access = VOLMER_ACCESS_WRITE;
    strcpy(info.fileName, path);
    info.fileType = VOLMER_TYPE_BMP;
    info.compression = VOLMER_COMPRESSION_NONE;
    info.bitsPerPixel = 24;
    info.width = 3;
    info.height = 2;
    handle = VolmerOpenFile(&info);
    CHECK(handle <= 9);
    CHECK(VolmerGetInformation(handle, &state) == 1 && state.access == 1);
    /* Three 24-bit pixels take 9 bytes, padded to 12; two such rows and 54 header bytes make 78.
       No row has been written yet, so the open itself gives the file its full size. */
    CHECK(stat(path, &st) == 0 && st.st_size == 54 + 12 * 2);
    CHECK(VolmerDeleteFile(handle) == 1);
    CHECK(stat(path, &st) != 0);
}

int main(void) {
    char path[200];
    name_in_tmp(path, sizeof path, "caller.bmp");
    write_image(path);
    read_image(path);
    name_in_tmp(path, sizeof path, "discarded.bmp");
    discard_image(path);
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    else printf("all checks passed\n");
    return failures ? 1 : 0;
}
