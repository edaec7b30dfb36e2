// The SANE test backend as a scanner for tests: its configuration (in a
// private SANE_CONFIG_DIR, which libsane takes once per process), the
// backend itself as the oracle (scanimage), packed bitmaps read back as
// pictures, and the backend's own fault injection at a chosen page.
//
// The fault injection and the read counts come from this library's
// sane_start and sane_read, which stand before libsane's; its
// pthread_setcanceltype keeps the backend's reader thread from being
// cancelled inside the allocator. A test program that uses the library is
// linked with ENABLE_EXPORTS, so that a data source and a backend loaded at
// run time call them too.
#pragma once

#include "tests/support/PackedBitmapHeader.h"
#include "win32/GlobalMemory.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sanetest {

// Runs the event loop until `done` holds (true) or `ms` milliseconds have passed (false).
bool PumpUntil(const std::function<bool()>& done, int ms);
void Pump(int ms);

// Makes the test backend's configuration the defaults with these lines of
// test.conf in their place: two devices, grey at 8 bits, the grid picture,
// blocking reads. libsane reads it at its next sane_init.
void UseTestConf(const std::vector<std::string>& lines = {});
// Forgets what the SANE source's dialog remembered.
void ForgetSourceSettings();
// No backend at all (the next UseTestConf brings the test backend back).
void UseNoBackend();

// A picture as black (1) and white (0) pixels, or as 8-bit samples
// (grey: one per pixel, colour: red, green, blue), top row first.
struct Picture {
    int width = 0, height = 0;
    int channels = 0;  // 0: black and white
    std::vector<unsigned char> samples;
    bool operator==(const Picture&) const = default;
};
// What the backend scans with these scanimage options (device, mode, depth,
// resolution), read from its PNM output; an empty picture when it fails.
Picture Scanimage(const std::vector<std::string>& options);
// A packed bitmap as the same: pixels through its colour table, rows turned top-down.
Picture FromPackedBitmap(HGLOBAL block);
// The number of pixels in which two pictures differ (all, when their sizes differ).
size_t Differences(const Picture& a, const Picture& b);

// From the `start`-th sane_start on (counted from this call), the backend's
// sane_read answers `status` ("SANE_STATUS_JAMMED", ...): its own fault
// injection, set on the open device in the middle of a batch.
void InjectReadStatus(int start, const char* status);
void StopInjecting();
// From the `start`-th sane_start on (counted from this call), sane_start
// itself fails with `status` (SANE_STATUS_JAMMED, ...) until StopInjecting.
void InjectStartStatus(int start, int status);
int SaneStarts();
// The device as one without a 1-bit mode: its depth option offers 8 and 16
// bits only (to the program, not to scanimage).
void HideOneBitDepth(bool hide);
// Calls of sane_read on the test's main thread and on others since the last count.
struct ReadThreads {
    int here, elsewhere;
};
ReadThreads CountReads();

// The header fields of a packed bitmap that a test looks at.
using Header = suite::PackedBitmapHeader;
inline Header ReadHeader(HGLOBAL block) { return suite::ReadPackedBitmapHeader(block); }

}  // namespace sanetest
