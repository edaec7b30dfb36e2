// Movable global memory blocks, as the scanner hands pages over in them.
// One allocator lives in this shared library, so a block allocated by a data
// source is freed by the application and the other way round.
#pragma once

#include <cstddef>
#include <cstdint>

struct GlobalBlock;
using HGLOBAL = GlobalBlock*;

constexpr unsigned GMEM_FIXED = 0x0000;
constexpr unsigned GMEM_MOVEABLE = 0x0002;
constexpr unsigned GMEM_ZEROINIT = 0x0040;
constexpr unsigned GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Returns a new block of `bytes` bytes (zero-filled with GMEM_ZEROINIT), or null.
HGLOBAL GlobalAlloc(unsigned flags, size_t bytes);
// The block's memory, or null for a null or freed handle. Locks nest.
void* GlobalLock(HGLOBAL block);
// Returns nonzero while the block is still locked after this call.
int GlobalUnlock(HGLOBAL block);
// Frees the block; returns null on success, the handle itself on failure
// (a null, unknown or already freed handle).
HGLOBAL GlobalFree(HGLOBAL block);
// Size in bytes, 0 for a null or freed handle.
size_t GlobalSize(HGLOBAL block);

// Number of blocks allocated and not yet freed, for tests of ownership.
size_t GlobalLiveBlocks();
