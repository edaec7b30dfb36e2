/* Compile-time checks of the parameter block layouts. On a 32-bit build the
 * blocks must match the documented sizes and byte offsets exactly; on a 64-bit
 * build the pointers are native, and the checks cover what still holds: the
 * field widths, their order and the offsets before the first pointer. The
 * build also compiles this file with -m32 when the compiler can, so both sets
 * of checks run on every build. */
#include <stddef.h>
#include <stdint.h>

#include "brenza/Brenza.h"

/* A false condition stops the build and shows its own text as the message. Nothing is left in the
   object code. */
#define CHECK(cond) _Static_assert(cond, #cond)
/* sizeof does not evaluate its operand, so the null pointer is never followed. */
#define WIDTH(type, field) sizeof(((type*)0)->field)
#define AT(type, field) offsetof(type, field)
/* Demands that a ends no later than b starts. Padding between them is accepted, which lets one
   check serve both pointer sizes. The semicolon comes from the place of use. */
#define BEFORE(type, a, b) CHECK(AT(type, a) + WIDTH(type, a) <= AT(type, b))

/* Encode block. */
CHECK(AT(CodecEncodeBlock, mode) == 1);
CHECK(AT(CodecEncodeBlock, flag) == 2);
/* Offset 8 suits pointers of 4 and of 8 bytes alike, so this can be checked outside the #if. */
CHECK(AT(CodecEncodeBlock, output) == 8);
CHECK(WIDTH(CodecEncodeBlock, outputCapacity) == 4);
CHECK(WIDTH(CodecEncodeBlock, produced) == 4);
CHECK(WIDTH(CodecEncodeBlock, width) == 2);
CHECK(WIDTH(CodecEncodeBlock, height2) == 2);
/* Only the order can be fixed here: with output at 8, outputCapacity may start at 12 when pointers
   have 4 bytes but not before 16 when they have 8. */
BEFORE(CodecEncodeBlock, output, outputCapacity);
BEFORE(CodecEncodeBlock, outputCapacity, produced);
BEFORE(CodecEncodeBlock, produced, input);
BEFORE(CodecEncodeBlock, input, width);
/* Offsets are taken from width, because the place of the whole group moves with the pointer size
   while the steps of two bytes inside it do not. */
CHECK(AT(CodecEncodeBlock, height) == AT(CodecEncodeBlock, width) + 2);
CHECK(AT(CodecEncodeBlock, width2) == AT(CodecEncodeBlock, width) + 4);
CHECK(AT(CodecEncodeBlock, height2) == AT(CodecEncodeBlock, width) + 6);

/* Decode block. */
CHECK(AT(CodecDecodeBlock, mode) == 1);
CHECK(AT(CodecDecodeBlock, flag) == 2);
CHECK(AT(CodecDecodeBlock, input) == 8);
CHECK(WIDTH(CodecDecodeBlock, inputLength) == 4);
CHECK(WIDTH(CodecDecodeBlock, rowBits) == 2);
BEFORE(CodecDecodeBlock, input, inputLength);
BEFORE(CodecDecodeBlock, inputLength, output);
BEFORE(CodecDecodeBlock, output, rowBits);
CHECK(AT(CodecDecodeBlock, rows) == AT(CodecDecodeBlock, rowBits) + 2);
CHECK(AT(CodecDecodeBlock, width) == AT(CodecDecodeBlock, rowBits) + 4);

/* Scale block. */
CHECK(AT(CodecScaleBlock, flag) == 1);
/* The first pointer follows directly after the small leading fields, so its alignment decides: 4
   on a 32-bit build, 8 on a 64-bit one. */
CHECK(AT(CodecScaleBlock, source) == 4 || AT(CodecScaleBlock, source) == 8);
CHECK(WIDTH(CodecScaleBlock, sourceRowBits) == 2);
BEFORE(CodecScaleBlock, source, sourceRowBits);
CHECK(AT(CodecScaleBlock, sourceHeight) == AT(CodecScaleBlock, sourceRowBits) + 2);
CHECK(AT(CodecScaleBlock, sourceWidth) == AT(CodecScaleBlock, sourceRowBits) + 4);
CHECK(AT(CodecScaleBlock, sourceHeight2) == AT(CodecScaleBlock, sourceRowBits) + 6);
BEFORE(CodecScaleBlock, sourceHeight2, target);
BEFORE(CodecScaleBlock, target, targetRowBits);
/* The target fields repeat the source group's spacing of 0, 2, 4 and 6 bytes. */
CHECK(AT(CodecScaleBlock, targetHeight) == AT(CodecScaleBlock, targetRowBits) + 2);
CHECK(AT(CodecScaleBlock, targetWidth) == AT(CodecScaleBlock, targetRowBits) + 4);
CHECK(AT(CodecScaleBlock, targetHeight2) == AT(CodecScaleBlock, targetRowBits) + 6);
BEFORE(CodecScaleBlock, targetHeight2, work);

/* Rotate block. */
CHECK(AT(CodecRotateBlock, angle) == 2);
/* The rotator compares angle with 270, which one byte could not hold. */
CHECK(WIDTH(CodecRotateBlock, angle) == 2);
BEFORE(CodecRotateBlock, angle, source);
BEFORE(CodecRotateBlock, source, sourceRowBits);
CHECK(AT(CodecRotateBlock, bandHeight) == AT(CodecRotateBlock, sourceRowBits) + 2);
BEFORE(CodecRotateBlock, bandHeight, destination);
BEFORE(CodecRotateBlock, destination, destinationWidth);
CHECK(AT(CodecRotateBlock, destinationHeight) == AT(CodecRotateBlock, destinationWidth) + 2);

#if UINTPTR_MAX == 0xFFFFFFFFu
/* The last field checked by name, height2, ends at 32; only the total size guards the 8 bytes
   after it. */
CHECK(sizeof(CodecEncodeBlock) == 40);
CHECK(AT(CodecEncodeBlock, outputCapacity) == 12);
CHECK(AT(CodecEncodeBlock, produced) == 16);
CHECK(AT(CodecEncodeBlock, input) == 20);
CHECK(AT(CodecEncodeBlock, width) == 24);
CHECK(AT(CodecEncodeBlock, height) == 26);
CHECK(AT(CodecEncodeBlock, width2) == 28);
CHECK(AT(CodecEncodeBlock, height2) == 30);

CHECK(sizeof(CodecDecodeBlock) == 40);
CHECK(AT(CodecDecodeBlock, inputLength) == 12);
/* inputLength ends at 16, so four bytes lie between it and output. BEFORE would accept any gap
   there; this line fixes it. */
CHECK(AT(CodecDecodeBlock, output) == 20);
CHECK(AT(CodecDecodeBlock, rowBits) == 24);
CHECK(AT(CodecDecodeBlock, rows) == 26);
CHECK(AT(CodecDecodeBlock, width) == 28);

/* The offsets below leave no gaps from source onward: each field starts where the one before it
   ends. */
CHECK(sizeof(CodecScaleBlock) == 32);
CHECK(AT(CodecScaleBlock, source) == 4);
CHECK(AT(CodecScaleBlock, sourceRowBits) == 8);
CHECK(AT(CodecScaleBlock, sourceHeight) == 10);
CHECK(AT(CodecScaleBlock, sourceWidth) == 12);
CHECK(AT(CodecScaleBlock, sourceHeight2) == 14);
CHECK(AT(CodecScaleBlock, target) == 16);
CHECK(AT(CodecScaleBlock, targetRowBits) == 20);
CHECK(AT(CodecScaleBlock, targetHeight) == 22);
CHECK(AT(CodecScaleBlock, targetWidth) == 24);
CHECK(AT(CodecScaleBlock, targetHeight2) == 26);
CHECK(AT(CodecScaleBlock, work) == 28);

CHECK(sizeof(CodecRotateBlock) == 20);
CHECK(AT(CodecRotateBlock, source) == 4);
CHECK(AT(CodecRotateBlock, sourceRowBits) == 8);
CHECK(AT(CodecRotateBlock, bandHeight) == 10);
CHECK(AT(CodecRotateBlock, destination) == 12);
CHECK(AT(CodecRotateBlock, destinationWidth) == 16);
CHECK(AT(CodecRotateBlock, destinationHeight) == 18);
#else
/* Any pointer size other than 4 or 8 bytes stops the build here. */
CHECK(sizeof(void*) == 8);
CHECK(sizeof(CodecEncodeBlock) == 48);
CHECK(sizeof(CodecDecodeBlock) == 48);
CHECK(sizeof(CodecScaleBlock) == 48);
/* Rotation grows from 20 to 40 bytes by more than its two wider pointers: source moves to 8,
   destination to 24, and the end is padded from 36 to a multiple of 8. */
CHECK(sizeof(CodecRotateBlock) == 40);
#endif
