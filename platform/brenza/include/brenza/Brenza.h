/* The raster codec: CCITT T.4 coding, scaling and band rotation of 1-bit images.
 *
 * Pixels are 1 bit, leftmost in the most significant bit, 1 = black; rows are
 * padded to a multiple of 32 bits. Each entry takes a parameter block and
 * returns a status: CODEC_DONE, CODEC_FAILED, CODEC_DECODE_FAILED (decoder),
 * or any other value to ask for another call with the same block.
 *
 * The blocks keep the documented field order and widths; on a 64-bit build the
 * pointer fields are native pointers, so the offsets after them move. Fields
 * named reserved are 0. */
#ifndef BRENZA_BRENZA_H
#define BRENZA_BRENZA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRENZA_API __attribute__((visibility("default")))

enum {
    CODEC_DONE = 192,
    CODEC_FAILED = 193,
    CODEC_CONTINUE = 194, /* more output follows: call again */
    CODEC_DECODE_FAILED = 201
};

/* Coding modes. FillOrder 1 = most significant bit first, 2 = least
 * significant bit first. The T.4 decoders accept rows with or without EOLs,
 * fill bits before EOLs and RTC; the T.6 decoder accepts EOFB or the plain
 * end of data after the last row. */
enum {
    CODEC_MODE_T4_1D = 2,      /* TIFF Compression 3, T4Options 0, FillOrder 2 (encode + decode) */
    CODEC_MODE_T4_1D_MSB = 3,  /* T.4 1D, FillOrder 1 (decode) */
    CODEC_MODE_T4_2D = 4,      /* T.4 2D (T4Options bit 0): after each EOL a tag bit, 1 = 1D row,
                                  0 = 2D row; FillOrder 2 (decode) */
    CODEC_MODE_T4_2D_MSB = 5,  /* T.4 2D, FillOrder 1 (decode) */
    CODEC_MODE_T6 = 6,         /* T.6 (TIFF Compression 4, PDF CCITTFaxDecode K -1), FillOrder 1;
                                  encoding ends with EOFB (encode + decode) */
    CODEC_MODE_T6_LSB = 7,     /* T.6, FillOrder 2 (decode) */
    CODEC_MODE_RLE = 9,        /* TIFF Compression 2, rows byte-aligned, FillOrder 1 (decode) */
    CODEC_MODE_RLE_LSB = 10    /* TIFF Compression 2, FillOrder 2 (decode) */
};

enum { CODEC_OUTPUT_CAPACITY = 64512 };

/* 40 bytes on a 32-bit build.
 * The code of one image comes in chunks: each call writes at most
 * outputCapacity bytes from the start of output and sets produced; the
 * status is CODEC_CONTINUE while more follows, CODEC_DONE with the last bytes.
 * Input rows hold (width + 7) / 8 bytes (width / 8 for the usual widths).
 * The codec keeps its progress in reserved3: a block with reserved3 zeroed
 * starts a new image, and a caller that stops early just drops the block.
 * width2, height2 and flag are not consulted. */
typedef struct CodecEncodeBlock {
    uint8_t reserved0;
    uint8_t mode;          /* CODEC_MODE_T4_1D or CODEC_MODE_T6 */
    uint8_t flag;          /* 6 */
    uint8_t reserved3[5];
    uint8_t* output;       /* coded bytes of this call, from its start */
    uint32_t outputCapacity; /* CODEC_OUTPUT_CAPACITY */
    uint32_t produced;     /* set by the codec: bytes written by the last call */
    const uint8_t* input;  /* rows, top row first, width / 8 bytes each */
    uint16_t width;
    uint16_t height;
    uint16_t width2;       /* width again */
    uint16_t height2;      /* height again */
    uint8_t reserved32[8];
} CodecEncodeBlock;

/* 40 bytes on a 32-bit build.
 * Decodes all rows in one call. Bits of an output row beyond width are set
 * to 0. Corrupt or short input gives CODEC_DECODE_FAILED, a block that makes
 * no sense (no buffers, rowBits below width or not whole bytes, an unknown
 * mode) CODEC_FAILED. flag is not consulted. */
typedef struct CodecDecodeBlock {
    uint8_t reserved0;
    uint8_t mode;          /* a CODEC_MODE_ value */
    uint8_t flag;          /* 2 */
    uint8_t reserved3[5];
    const uint8_t* input;  /* coded bytes */
    uint32_t inputLength;
    uint32_t reserved16;
    uint8_t* output;       /* rows, top row first */
    uint16_t rowBits;      /* output row length in bits */
    uint16_t rows;         /* rows to decode */
    uint16_t width;        /* pixels per row */
    uint8_t reserved30[10];
} CodecDecodeBlock;

/* 32 bytes on a 32-bit build.
 * Row lengths are whole bytes. Bits of a target row beyond targetWidth are
 * set to 0. sourceHeight2, targetHeight2, flag and work are not consulted. */
typedef struct CodecScaleBlock {
    uint8_t reserved0;
    uint8_t flag;          /* 1 */
    uint8_t reserved2[2];
    const uint8_t* source; /* rows in memory order (bottom-up) */
    uint16_t sourceRowBits;
    uint16_t sourceHeight;
    uint16_t sourceWidth;
    uint16_t sourceHeight2;
    uint8_t* target;       /* rows in the same order as the source */
    uint16_t targetRowBits;
    uint16_t targetHeight;
    uint16_t targetWidth;
    uint16_t targetHeight2;
    uint8_t* work;         /* one target row */
} CodecScaleBlock;

/* 20 bytes on a 32-bit build. */
typedef struct CodecRotateBlock {
    uint16_t reserved0;
    uint16_t angle;        /* 90, 180 or 270 */
    const uint8_t* source; /* 8 rows of the source band */
    uint16_t sourceRowBits;
    uint16_t bandHeight;   /* 8 */
    uint8_t* destination;
    uint16_t destinationWidth;
    uint16_t destinationHeight;
} CodecRotateBlock;

BRENZA_API int CodecEncode(CodecEncodeBlock* block);
BRENZA_API int CodecDecode(CodecDecodeBlock* block);
BRENZA_API int CodecScale(CodecScaleBlock* block);
BRENZA_API int CodecRotateBand(CodecRotateBlock* block);

#ifdef __cplusplus
}
#endif

#endif
