#include "PixelCopy.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace volmer {

namespace {

void SwapRedBlueScalar(uint8_t* dst, const uint8_t* src, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, dst += 3, src += 3) {
        const uint8_t first = src[0];
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = first;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels per 16-byte shuffle; the 16th byte is carried over unchanged and
// rewritten by the next step, so only whole blocks of 16 bytes are stored.
__attribute__((target("ssse3"))) void SwapRedBlueSsse3(uint8_t* dst, const uint8_t* src, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 6 <= pixels; i += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(v, order));
    }
    SwapRedBlueScalar(dst + 3 * i, src + 3 * i, pixels - i);
}
#endif

using SwapFunction = void (*)(uint8_t*, const uint8_t*, size_t);

SwapFunction ChooseSwap() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) return SwapRedBlueSsse3;
#endif
    return SwapRedBlueScalar;
}

}  // namespace

void SwapRedBlue(uint8_t* dst, const uint8_t* src, size_t pixels) {
    static const SwapFunction swap = ChooseSwap();
    swap(dst, src, pixels);
}

// A caller stride that ends inside a pixel keeps only the bytes of that pixel
// which lie within the stride; the file row always has room for the whole pixel.
void CopyToFileRow(uint8_t* fileRow, const uint8_t* caller, size_t length, bool swap, bool rgb24) {
    if (length == 0) return;
    if (!(rgb24 && swap)) {
        std::memcpy(fileRow, caller, length);
        return;
    }
    const size_t whole = length / 3;
    SwapRedBlue(fileRow, caller, whole);
    if (const size_t rest = length - 3 * whole) {
        uint8_t pixel[3] = {};
        std::memcpy(pixel, caller + 3 * whole, rest);
        SwapRedBlue(fileRow + 3 * whole, pixel, 1);
    }
}

void CopyFromFileRow(uint8_t* caller, const uint8_t* fileRow, size_t length, bool swap, bool rgb24) {
    if (length == 0) return;
    if (!(rgb24 && swap)) {
        std::memcpy(caller, fileRow, length);
        return;
    }
    const size_t whole = length / 3;
    SwapRedBlue(caller, fileRow, whole);
    if (const size_t rest = length - 3 * whole) {
        uint8_t pixel[3];
        SwapRedBlue(pixel, fileRow + 3 * whole, 1);
        std::memcpy(caller + 3 * whole, pixel, rest);
    }
}

}  // namespace volmer
