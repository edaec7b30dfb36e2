// Decoding of CCITT fax rows in every mode the codec knows:
//   T.4 one-dimensional (modes 2 and 3), T.4 two-dimensional with a tag bit
//   after each EOL (modes 4 and 5), T.6 (modes 6 and 7) and TIFF
//   Compression 2 (modes 9 and 10), each in both fill orders.
//
// The T.4 modes accept what writers produce: EOL before rows or none, fill
// bits before an EOL, a premature EOL (the rest of that row stays white) and
// RTC or anything else after the last row; in the two-dimensional modes every
// row starts with its tag bit, after its EOL if it has one. T.6 rows follow
// each other without EOLs; whatever follows the last row (EOFB) is not read.
// Compression 2 starts every row on a byte boundary and knows no EOL.
// Anything else (an unknown code, a row longer than the width, a change
// outside the row, data ending before the last row) is a decoder failure.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Bits.h"
#include "FaxCodes.h"
#include "brenza/Brenza.h"

namespace brenza {
namespace {

#define BRENZA_INLINE inline __attribute__((always_inline))

#define BRENZA_TARGET
namespace portable {
#include "DecodeCore.h"
}  // namespace portable
#undef BRENZA_TARGET

#if defined(__x86_64__)
// Each code shifts the bit reader by a count from the table: with BMI2 that
// is one instruction of one cycle (shrx/shlx) instead of a slower shift by
// cl, about a tenth of the decoder's time.
#define BRENZA_TARGET __attribute__((target("bmi2")))
namespace withbmi2 {
#include "DecodeCore.h"
}  // namespace withbmi2
#undef BRENZA_TARGET

// Tests set BRENZA_PORTABLE_DECODER to run the portable build on machines
// with BMI2 as well.
bool UseBmi2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") && !std::getenv("BRENZA_PORTABLE_DECODER");
}
#endif

int Decode(const CodecDecodeBlock& b) {
    if (!b.input || !b.output || b.inputLength == 0 || b.rows == 0 || b.width == 0 ||
        b.rowBits % 8 != 0 || b.rowBits < b.width)
        return CODEC_FAILED;
#if defined(__x86_64__)
    static const bool bmi2 = UseBmi2();
    if (bmi2) return withbmi2::DecodeMode(b);
#endif
    return portable::DecodeMode(b);
}

}  // namespace
}  // namespace brenza

extern "C" int CodecDecode(CodecDecodeBlock* block) {
    if (!block) return CODEC_FAILED;
    try {
        return brenza::Decode(*block);
    } catch (const std::bad_alloc&) {
        return CODEC_FAILED;
    }
}
