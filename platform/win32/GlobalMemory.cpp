#include "win32/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

struct GlobalBlock {
    size_t size;
    int locks;
    unsigned char* data;
};

namespace {
// Live handles are remembered so that a stale or foreign handle is refused
// instead of being dereferenced. Sources may run on threads of their own.
std::mutex g_lock;
std::unordered_set<GlobalBlock*>& Live() {
    static auto* live = new std::unordered_set<GlobalBlock*>;
    return *live;
}
bool IsLive(GlobalBlock* b) { return b && Live().count(b) != 0; }
}  // namespace

HGLOBAL GlobalAlloc(unsigned flags, size_t bytes) {
    auto* block = new (std::nothrow) GlobalBlock{bytes, 0, nullptr};
    if (!block) return nullptr;
    // malloc(0) may return null; keep one byte so that a locked empty block is valid.
    block->data = static_cast<unsigned char*>(
        (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1));
    if (!block->data) {
        delete block;
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> guard(g_lock);
        Live().insert(block);
    } catch (...) {
        std::free(block->data);
        delete block;
        return nullptr;
    }
    return block;
}

void* GlobalLock(HGLOBAL block) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!IsLive(block)) return nullptr;
    ++block->locks;
    return block->data;
}

int GlobalUnlock(HGLOBAL block) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!IsLive(block) || block->locks == 0) return 0;
    return --block->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!IsLive(block)) return block;
        Live().erase(block);
    }
    std::free(block->data);
    delete block;
    return nullptr;
}

size_t GlobalSize(HGLOBAL block) {
    std::lock_guard<std::mutex> guard(g_lock);
    return IsLive(block) ? block->size : 0;
}

size_t GlobalLiveBlocks() {
    std::lock_guard<std::mutex> guard(g_lock);
    return Live().size();
}
