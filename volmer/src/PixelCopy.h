// Copies between a caller's row and a file row. Only the first `length` bytes of
// the caller's row are touched; 24-bit pixels change between red-green-blue and
// the file's blue-green-red when `swap` is set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace volmer {

void CopyToFileRow(uint8_t* fileRow, const uint8_t* caller, size_t length, bool swap, bool rgb24);
void CopyFromFileRow(uint8_t* caller, const uint8_t* fileRow, size_t length, bool swap, bool rgb24);

// Swaps the first and third byte of `pixels` 3-byte pixels from src into dst.
void SwapRedBlue(uint8_t* dst, const uint8_t* src, size_t pixels);

}  // namespace volmer
