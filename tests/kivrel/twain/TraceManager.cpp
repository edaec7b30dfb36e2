// A test-only Source Manager library: it loads the real one and passes every
// call on, first showing it to the test program (KivrelTwainTraceBefore, which
// may answer in the manager's place) and then the answer
// (KivrelTwainTraceAfter). Both are looked up in the program itself.

#include "twain/TwainTypes.h"

#include <dlfcn.h>

namespace {

using Before = int (*)(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);
using After = void (*)(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF, TW_UINT16);

void* g_real = nullptr;
DSMENTRYPROC g_entry = nullptr;

__attribute__((constructor)) void LoadReal() {
    g_real = dlopen(REAL_MANAGER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (g_real) g_entry = reinterpret_cast<DSMENTRYPROC>(dlsym(g_real, "DSM_Entry"));
}

// The real manager goes with this one, as it would when the program unloads it.
__attribute__((destructor)) void UnloadReal() {
    if (g_real) dlclose(g_real);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest,
                                                                      TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                                                      TW_MEMREF data) {
    auto before = reinterpret_cast<Before>(dlsym(RTLD_DEFAULT, "KivrelTwainTraceBefore"));
    auto after = reinterpret_cast<After>(dlsym(RTLD_DEFAULT, "KivrelTwainTraceAfter"));
    const int answer = before ? before(origin, dest, dg, dat, msg, data) : -1;
    TW_UINT16 rc = TWRC_FAILURE;
    if (answer >= 0)
        rc = static_cast<TW_UINT16>(answer);
    else if (g_entry)
        rc = g_entry(origin, dest, dg, dat, msg, data);
    if (after) after(origin, dest, dg, dat, msg, data, rc);
    return rc;
}
