// The codec against its peers, timed in the same run: G3 coding and decoding
// and CCITT RLE decoding against libtiff (in memory), rotation by 90 against
// a memcpy of the same size, and the reductions the view makes. Compare
// ratios, not times: the machines are noisy.
//
// Arguments: 0 = 1728 x 2304 fax page, 1 = 2480 x 3508 A4 text page (300 dpi).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "brenza/Brenza.h"
#include "tests/platform/brenza/CodecTestUtil.h"
#include "tests/platform/brenza/MemoryTiff.h"
#include "tests/support/TestPages.h"

namespace {

using codectest::MemoryTiff;
using codectest::TiffLayout;
using testpages::Bitmap;

struct Page {
    Bitmap rows;        // top row first, rows padded to 32 bits
    Bitmap packed;      // the same at width / 8 bytes a row, as the encoder takes it
    std::vector<uint8_t> g3, rle;  // libtiff's strips
    MemoryTiff g3File, rleFile;
};

Page& GetPage(int64_t which) {
    static Page pages[2];
    Page& p = pages[which];
    if (p.rows.width == 0) {
        TIFFSetWarningHandler(nullptr);
        p.rows = which == 0 ? testpages::TextPage(testpages::kFaxWidth, testpages::kFaxHeight)
                            : testpages::TextPage(testpages::kA4Width, testpages::kA4Height);
        p.packed = testpages::WithStride(p.rows, codectest::PackedStride(p.rows.width));
        codectest::WriteWithLibtiff(p.g3File, p.rows, TiffLayout{});
        codectest::WriteWithLibtiff(p.rleFile, p.rows,
                                    TiffLayout{.compression = COMPRESSION_CCITTRLE,
                                               .fillOrder = FILLORDER_MSB2LSB});
        p.g3 = codectest::RawStrips(p.g3File);
        p.rle = codectest::RawStrips(p.rleFile);
    }
    return p;
}

void Label(benchmark::State& state, const Page& p) {
    state.SetLabel(std::to_string(p.rows.width) + "x" + std::to_string(p.rows.height));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.packed.bits.size()));
}

// --- G3 encode -------------------------------------------------------------

void BM_G3Encode_Brenza(benchmark::State& state) {
    Page& p = GetPage(state.range(0));
    std::vector<uint8_t> buffer(CODEC_OUTPUT_CAPACITY), strip(p.g3.size() + (1 << 20));
    for (auto _ : state) {
        CodecEncodeBlock b{};
        b.mode = CODEC_MODE_T4_1D;
        b.flag = 6;
        b.output = buffer.data();
        b.outputCapacity = CODEC_OUTPUT_CAPACITY;
        b.input = p.packed.bits.data();
        b.width = b.width2 = uint16_t(p.rows.width);
        b.height = b.height2 = uint16_t(p.rows.height);
        size_t total = 0;
        int status;
        do {
            status = CodecEncode(&b);
            std::memcpy(strip.data() + total, buffer.data(), b.produced);  // as the writer stores it
            total += b.produced;
        } while (status == CODEC_CONTINUE);
        if (status != CODEC_DONE) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(strip.data());
    }
    Label(state, p);
}

void BM_G3Encode_Libtiff(benchmark::State& state) {
    Page& p = GetPage(state.range(0));
    MemoryTiff file;
    for (auto _ : state) {
        TIFF* t = file.Open("w");
        codectest::SetTags(t, p.rows.width, p.rows.height, TiffLayout{});
        if (TIFFWriteEncodedStrip(t, 0, p.packed.bits.data(), tmsize_t(p.packed.bits.size())) < 0)
            state.SkipWithError("libtiff encode failed");
        TIFFClose(t);
        benchmark::DoNotOptimize(file.bytes.data());
    }
    Label(state, p);
}

// --- G3 and RLE decode -----------------------------------------------------

void DecodeBrenza(benchmark::State& state, uint8_t mode) {
    Page& p = GetPage(state.range(0));
    const std::vector<uint8_t>& code = mode == CODEC_MODE_RLE ? p.rle : p.g3;
    Bitmap out = testpages::White(p.rows.width, p.rows.height);
    for (auto _ : state) {
        CodecDecodeBlock b{};
        b.mode = mode;
        b.flag = 2;
        b.input = code.data();
        b.inputLength = uint32_t(code.size());
        b.output = out.bits.data();
        b.rowBits = uint16_t(out.stride * 8);
        b.rows = uint16_t(out.height);
        b.width = uint16_t(out.width);
        if (CodecDecode(&b) != CODEC_DONE) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.bits.data());
    }
    Label(state, p);
}

void DecodeLibtiff(benchmark::State& state, bool rle) {
    Page& p = GetPage(state.range(0));
    TIFF* t = (rle ? p.rleFile : p.g3File).Open("r");
    std::vector<uint8_t> out(p.packed.bits.size());
    for (auto _ : state) {
        if (TIFFReadEncodedStrip(t, 0, out.data(), tmsize_t(out.size())) < 0)
            state.SkipWithError("libtiff decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    TIFFClose(t);
    Label(state, p);
}

void BM_G3Decode_Brenza(benchmark::State& state) { DecodeBrenza(state, CODEC_MODE_T4_1D); }
void BM_G3Decode_Libtiff(benchmark::State& state) { DecodeLibtiff(state, false); }
void BM_RleDecode_Brenza(benchmark::State& state) { DecodeBrenza(state, CODEC_MODE_RLE); }
void BM_RleDecode_Libtiff(benchmark::State& state) { DecodeLibtiff(state, true); }

// --- Rotation and reduction of the A4 page as the image holds it -------------

const Bitmap& A4Image() {
    // Padded to 2496 x 3520, bottom row first.
    static const Bitmap image = [] {
        const Bitmap& rows = GetPage(1).rows;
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

BENCHMARK(BM_G3Encode_Brenza)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G3Encode_Libtiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G3Decode_Brenza)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G3Decode_Libtiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleDecode_Brenza)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleDecode_Libtiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90_Brenza)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90_Memcpy)->Unit(benchmark::kMillisecond);
// 100 % keeps the width and trims the height to a multiple of 8; 17 % is the
// fit of a 1000 x 800 window.
BENCHMARK(BM_Reduce_Brenza)
    ->ArgsProduct({{100, 70, 50, 35, 24, 17, 16, 11, 8, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
