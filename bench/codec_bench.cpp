// The codec's raster work timed in the same run as its peer: rotation by 90
// against a memcpy of the same size, and the reductions the view makes. The
// coding and decoding against libtiff are the paired BM_Fax_* benchmarks.
// Compare ratios, not times: the machines are noisy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "brenza/Brenza.h"
#include "tests/support/TestPages.h"

namespace {

using testpages::Bitmap;

// --- Rotation and reduction of the A4 page as the image holds it -------------

const Bitmap& A4Image() {
    // Padded to 2496 x 3520, bottom row first.
    static const Bitmap image = [] {
        const Bitmap rows = testpages::TextPage(testpages::kA4Width, testpages::kA4Height);
        Bitmap padded = testpages::White(2496, 3520);
        for (int y = 0; y < rows.height; ++y) std::memcpy(padded.Row(y), rows.Row(y), rows.stride);
        return testpages::FlipRows(padded);
    }();
    return image;
}

void BM_Rotate90_Brenza(benchmark::State& state) {
    const Bitmap& image = A4Image();
    std::vector<uint8_t> out(image.bits.size());
    const size_t rowBytes = size_t(image.height) / 8;
    for (auto _ : state) {
        CodecRotateBlock b{};
        b.angle = 90;
        b.sourceRowBits = uint16_t(image.stride * 8);
        b.bandHeight = 8;
        b.destinationWidth = uint16_t(image.height);
        b.destinationHeight = uint16_t(image.stride * 8);
        for (int band = 0; band < image.height / 8; ++band) {
            b.source = image.bits.data() + size_t(band) * 8 * image.stride;
            b.destination = out.data() + rowBytes - 1 - size_t(band);
            CodecRotateBand(&b);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.bits.size()));
}

// The floor the band walk sets: each call stores one byte into every one of
// the 2496 destination rows, 440 bytes apart, so every store touches its own
// cache line. Here only those stores are done, in the order the codec does
// them (the row walk reversed on every second band), with nothing computed.
void BM_Rotate90_StoresAlone(benchmark::State& state) {
    const Bitmap& image = A4Image();
    std::vector<uint8_t> out(image.bits.size());
    const size_t rowBytes = size_t(image.height) / 8, rows = size_t(image.stride) * 8;
    for (auto _ : state) {
        for (size_t band = 0; band < rowBytes; ++band) {
            uint8_t* d = out.data() + rowBytes - 1 - band;
            const uint8_t v = uint8_t(band);
            if (band % 2 == 0)
                for (size_t x = 0; x < rows; ++x) d[x * rowBytes] = v;
            else
                for (size_t x = rows; x-- > 0;) d[x * rowBytes] = v;
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.bits.size()));
}

void BM_Rotate90_Memcpy(benchmark::State& state) {
    const Bitmap& image = A4Image();
    std::vector<uint8_t> out(image.bits.size());
    for (auto _ : state) {
        std::memcpy(out.data(), image.bits.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.bits.size()));
}

// The A4 page's size, each pixel black with probability 1/2: the worst case
// for a scaler that follows the runs.
const Bitmap& A4Noise() {
    static const Bitmap image = testpages::Noise(2496, 3520, 24);
    return image;
}

// Arguments: zoom in percent, and 0 for the text page, 1 for the noise page.
void BM_Reduce_Brenza(benchmark::State& state) {
    const Bitmap& image = state.range(1) ? A4Noise() : A4Image();
    const int zoom = int(state.range(0));
    Bitmap target = testpages::White(image.width * zoom / 100 / 8 * 8, image.height * zoom / 100 / 8 * 8);
    std::vector<uint8_t> work(target.stride);
    for (auto _ : state) {
        CodecScaleBlock b{};
        b.flag = 1;
        b.source = image.bits.data();
        b.sourceRowBits = uint16_t(image.stride * 8);
        b.sourceHeight = b.sourceHeight2 = uint16_t(image.height);
        b.sourceWidth = uint16_t(image.width);
        b.target = target.bits.data();
        b.targetRowBits = uint16_t(target.stride * 8);
        b.targetHeight = b.targetHeight2 = uint16_t(target.height);
        b.targetWidth = uint16_t(target.width);
        b.work = work.data();
        if (CodecScale(&b) != CODEC_DONE) state.SkipWithError("scale failed");
        benchmark::DoNotOptimize(target.bits.data());
    }
    state.SetLabel(std::to_string(zoom) + "% of 2496x3520 " + (state.range(1) ? "noise" : "text"));
}

}  // namespace

BENCHMARK(BM_Rotate90_Brenza)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90_StoresAlone)->Unit(benchmark::kMillisecond);
// 100 % keeps the width and trims the height to a multiple of 8; 17 % is the
// fit of a 1000 x 800 window.
BENCHMARK(BM_Reduce_Brenza)
    ->ArgsProduct({{100, 70, 50, 35, 24, 17, 16, 11, 8, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
