// A 24-bit 6000 x 4000 image written and read in bands of 64 rows through the
// library, against a plain sequential write and read of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "volmer.h"

namespace {

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
constexpr uint32_t kBand = 64;
constexpr uint32_t kRowBytes = 3 * kWidth;  // also the file stride: a multiple of 4
// A BMP's 54 header bytes and the pixels: 54 + 18000 x 4000 = 72000054.
constexpr size_t kFileBytes = 54 + size_t(kRowBytes) * kHeight;

// The process id keeps runs at the same time apart. Within one run the benchmarks share this path,
// which is why Finish deletes the file.
std::string ScratchPath() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/volmer-bench-" + std::to_string(getpid()) + ".bmp";
}

// One band of 1152000 bytes, shared by all writers and readers. The pattern is made once; a read
// overwrites it, which does not matter to the timing, as only the amount of data counts.
std::vector<uint8_t>& BandBuffer() {
    static std::vector<uint8_t> band = [] {
        std::vector<uint8_t> b(size_t(kRowBytes) * kBand);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 31 + (i >> 9));
        return b;
    }();
    return band;
}

// lastRow is inclusive, and first must be below kHeight. The last of the 63 bands starts at row
// 3968: min(4032, 4000) - 1 = 3999, so it has 32 rows instead of 64.
RowTransfer Band(uint32_t first, uint8_t colorOrder) {
    RowTransfer t{};
    t.firstRow = first;
    t.lastRow = std::min(first + kBand, kHeight) - 1;
    t.colorOrder = colorOrder;
    t.buffer = BandBuffer().data();
    t.stride = kRowBytes;
    return t;
}

// Built anew for each opening, because VolmerOpenFile gets a pointer it may write through.
// snprintf cuts a path longer than the field and still ends it with a zero.
ImageFileInfo Request(const std::string& path, uint8_t access) {
    ImageFileInfo info{};
    info.access = access;
    std::snprintf(info.fileName, sizeof info.fileName, "%s", path.c_str());
    info.fileType = VOLMER_TYPE_BMP;
    info.compression = VOLMER_COMPRESSION_NONE;
    info.bitsPerPixel = 24;
    info.width = kWidth;
    info.height = kHeight;
    info.xDpi = info.yDpi = 300;
    return info;
}

void Finish(benchmark::State& state, const std::string& path) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
    unlink(path.c_str());
}

// Both writers start from no file: replacing one in place costs the file
// system a flush at close that would blur the comparison.
// colorOrder 2 hands over pixels in file order; 1 has them swapped on the way.
void BM_VolmerWriteBands(benchmark::State& state) {
    const std::string path = ScratchPath();
    const auto colorOrder = uint8_t(state.range(0));
    for (auto _ : state) {
        unlink(path.c_str());
        ImageFileInfo info = Request(path, VOLMER_ACCESS_WRITE);
        const uint8_t h = VolmerOpenFile(&info);
        // Handles 0 to 9 are taken as open files, anything above as a failure.
        if (h > 9) return state.SkipWithError("cannot create the file");
        for (uint32_t first = 0; first < kHeight; first += kBand) {
            const RowTransfer band = Band(first, colorOrder);
            if (!VolmerWriteFile(h, &band)) return state.SkipWithError("write failed");
        }
        // Closing is timed here as in the plain writer, so work put off until then is counted.
        VolmerCloseFile(h);
    }
    Finish(state, path);
}

void BM_PlainSequentialWrite(benchmark::State& state) {
    const std::string path = ScratchPath();
    // Zeros of the header's length: the plain file matches in size, not in content.
    const std::vector<uint8_t> header(54, 0);
    for (auto _ : state) {
        unlink(path.c_str());
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A short write counts as a failure, and ok then stops the band loop.
        bool ok = fd >= 0 && write(fd, header.data(), header.size()) == ssize_t(header.size());
        for (uint32_t first = 0; ok && first < kHeight; first += kBand) {
            // The last band is 32 x 18000 = 576000 bytes.
            const size_t bytes = size_t(std::min(kBand, kHeight - first)) * kRowBytes;
            ok = write(fd, BandBuffer().data(), bytes) == ssize_t(bytes);
        }
        // Closed before the failure is reported, so that the early return does not leak the
        // descriptor.
        if (fd >= 0) close(fd);
        if (!ok) return state.SkipWithError("write failed");
    }
    Finish(state, path);
}

// Makes the input for both readers before their loops start, outside the timing. The pixels go in
// with colorOrder 2, whatever order the reader asks for later.
void WriteImageOnce(const std::string& path) {
    ImageFileInfo info = Request(path, VOLMER_ACCESS_WRITE);
    const uint8_t h = VolmerOpenFile(&info);
    for (uint32_t first = 0; h <= 9 && first < kHeight; first += kBand) {
        const RowTransfer band = Band(first, 2);
        VolmerWriteFile(h, &band);
    }
    VolmerCloseFile(h);
}

void BM_VolmerReadBands(benchmark::State& state) {
    const std::string path = ScratchPath();
    WriteImageOnce(path);
    const auto colorOrder = uint8_t(state.range(0));
    for (auto _ : state) {
        ImageFileInfo info = Request(path, VOLMER_ACCESS_READ);
        const uint8_t h = VolmerOpenFile(&info);
        if (h > 9) return state.SkipWithError("cannot open the file");
        for (uint32_t first = 0; first < kHeight; first += kBand) {
            // const covers the descriptor only; the rows read land in the shared band buffer it
            // points to.
            const RowTransfer band = Band(first, colorOrder);
            if (!VolmerReadFile(h, &band)) return state.SkipWithError("read failed");
        }
        VolmerCloseFile(h);
        benchmark::DoNotOptimize(BandBuffer().data());
    }
    Finish(state, path);
}

void BM_PlainSequentialRead(benchmark::State& state) {
    const std::string path = ScratchPath();
    WriteImageOnce(path);
    std::vector<uint8_t> header(54);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        // The header is read on its own, which leaves the file position at the first pixel row for
        // the bands.
        bool ok = fd >= 0 && read(fd, header.data(), header.size()) == ssize_t(header.size());
        for (uint32_t first = 0; ok && first < kHeight; first += kBand) {
            const size_t bytes = size_t(std::min(kBand, kHeight - first)) * kRowBytes;
            ok = read(fd, BandBuffer().data(), bytes) == ssize_t(bytes);
        }
        if (fd >= 0) close(fd);
        if (!ok) return state.SkipWithError("read failed");
        benchmark::DoNotOptimize(BandBuffer().data());
    }
    Finish(state, path);
}

// Real time, since waiting for the file system does not show up as CPU time; the bytes per second
// follow from it too.
BENCHMARK(BM_PlainSequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolmerWriteBands)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolmerReadBands)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
