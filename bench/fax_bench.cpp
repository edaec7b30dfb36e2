// The fax coder and decoder against libtiff's, in memory, on the same pages:
// each iteration runs both contenders once, in alternating order, and the
// benchmark reports the median of each and their ratio (ours / libtiff).
// The time column is ours; compare ratios, not times: the machines are noisy.
//
// Pages (argument): 0 = 1728 x 2304 fax text page, 1 = 2480 x 3508 A4 text
// page (300 dpi), 2 = A4 noise page (each pixel black with probability 1/2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "brenza/Brenza.h"
#include "tests/platform/brenza/CodecTestUtil.h"
#include "tests/platform/brenza/MemoryTiff.h"
#include "tests/support/TestPages.h"

namespace {

using codectest::MemoryTiff;
using codectest::TiffLayout;
using testpages::Bitmap;

// The values index kDecodeMode, Page::files and Page::strips, and kCodings is their length. A new
// coding goes before kCodings and needs an entry in kDecodeMode and a case in LayoutOf, which
// otherwise gives it Group 4.
enum Coding { kG3, kRle, kMr, kG4, kCodings };

// Used for the files GetPage prepares and again for the timed libtiff encoder, so both have the
// same format. Group 4 takes the default branch.
TiffLayout LayoutOf(Coding c) {
    switch (c) {
    case kG3: return TiffLayout{};
    case kRle: return TiffLayout{.compression = COMPRESSION_CCITTRLE, .fillOrder = FILLORDER_MSB2LSB};
    case kMr: return TiffLayout{.group3Options = GROUP3OPT_2DENCODING, .yResolution = 196};  // K = 4
    default: return TiffLayout{.compression = COMPRESSION_CCITTFAX4, .fillOrder = FILLORDER_MSB2LSB};
    }
}

// In the order of Coding: entry c must be the mode that reads what LayoutOf(c) makes libtiff
// write.
const uint8_t kDecodeMode[kCodings] = {CODEC_MODE_T4_1D, CODEC_MODE_RLE, CODEC_MODE_T4_2D, CODEC_MODE_T6};

struct Page {
    Bitmap rows;    // top row first, rows padded to 32 bits
    Bitmap packed;  // the same at width / 8 bytes a row, as the encoder takes it
    MemoryTiff files[kCodings];            // libtiff's files of the page
    std::vector<uint8_t> strips[kCodings];  // their strips
};

// Builds a page on its first request and keeps it, because the library may call a benchmark
// function several times while it looks for an iteration count. A width of 0 marks a page not yet
// built. The index must be 0 to 2, as registered below.
Page& GetPage(int64_t which) {
    static Page pages[3];
    Page& p = pages[which];
    if (p.rows.width == 0) {
        TIFFSetWarningHandler(nullptr);
        p.rows = which == 0   ? testpages::TextPage(testpages::kFaxWidth, testpages::kFaxHeight)
                 : which == 1 ? testpages::TextPage(testpages::kA4Width, testpages::kA4Height)
                              : testpages::Noise(testpages::kA4Width, testpages::kA4Height, 17);
        // At 2480 pixels a packed row takes 310 bytes and a padded one 312; at 1728 both take 216.
        p.packed = testpages::WithStride(p.rows, codectest::PackedStride(p.rows.width));
        for (int c = 0; c < kCodings; ++c) {
            codectest::WriteWithLibtiff(p.files[c], p.rows, LayoutOf(Coding(c)));
            p.strips[c] = codectest::RawStrips(p.files[c]);
        }
    }
    return p;
}

// Runs `ours` and `theirs` once each per iteration and reports both medians.
template <typename Ours, typename Theirs>
void Paired(benchmark::State& state, const Page& p, Ours ours, Theirs theirs) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> a, b;
    bool oursFirst = true;
    for (auto _ : state) {
        double tOurs = 0, tTheirs = 0;
        for (int k = 0; k < 2; ++k) {
            // With oursFirst true, k = 0 runs ours and k = 1 libtiff; with false it is the other
            // way round. Swapping after each iteration keeps either side from always profiting
            // from what the other left in the caches.
            const bool runOurs = (k == 0) == oursFirst;
            const auto t0 = Clock::now();
            if (runOurs ? !ours() : !theirs()) state.SkipWithError(runOurs ? "ours failed" : "libtiff failed");
            const double t = std::chrono::duration<double>(Clock::now() - t0).count();
            (runOurs ? tOurs : tTheirs) = t;
        }
        oursFirst = !oursFirst;
        a.push_back(tOurs);
        b.push_back(tTheirs);
        state.SetIterationTime(tOurs);
    }
    auto median = [](std::vector<double>& v) {
        // Reorders the samples in place, so it runs after the loop. An even count gives the upper
        // of the middle two: of 4 samples index 2, the third smallest. No samples give 0, and the
        // ratio is then 0 too.
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double mOurs = median(a), mTheirs = median(b);
    state.counters["ours_ms"] = mOurs * 1e3;
    state.counters["libtiff_ms"] = mTheirs * 1e3;
    state.counters["ratio"] = mTheirs > 0 ? mOurs / mTheirs : 0;
    state.SetLabel(std::to_string(p.rows.width) + "x" + std::to_string(p.rows.height) +
                   (state.range(0) == 2 ? " noise" : " text"));
}

// --- Encoding: mode 2 against libtiff's G3 1D, mode 6 against its Group 4 ---

bool EncodeOurs(const Page& p, uint8_t mode, std::vector<uint8_t>& buffer, std::vector<uint8_t>& strip) {
    // The block is set up once and passed to CodecEncode until the status is no longer
    // CODEC_CONTINUE; each call leaves its next bytes in buffer, which must hold the capacity
    // promised here.
    CodecEncodeBlock b{};
    b.mode = mode;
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
        // strip grows but never shrinks, so its size is not the coded length; total is.
        if (total + b.produced > strip.size()) strip.resize(total + b.produced);
        std::memcpy(strip.data() + total, buffer.data(), b.produced);  // as the writer stores it
        total += b.produced;
    } while (status == CODEC_CONTINUE);
    benchmark::DoNotOptimize(strip.data());
    return status == CODEC_DONE;
}

bool EncodeLibtiff(const Page& p, Coding c, MemoryTiff& file) {
    TIFF* t = file.Open("w");
    codectest::SetTags(t, p.rows.width, p.rows.height, LayoutOf(c));
    // libtiff takes rows without padding, hence the packed copy.
    const bool ok = TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(p.packed.bits.data()),
                                          tmsize_t(p.packed.bits.size())) >= 0;
    TIFFClose(t);
    benchmark::DoNotOptimize(file.bytes.data());
    return ok;
}

// mode and c must stand for the same coding, or the ratio means nothing. The buffers are allocated
// before the timing, and strip starts 1 MiB above libtiff's size to leave room without growing.
void Encode(benchmark::State& state, uint8_t mode, Coding c) {
    const Page& p = GetPage(state.range(0));
    std::vector<uint8_t> buffer(CODEC_OUTPUT_CAPACITY), strip(p.strips[c].size() + (1 << 20));
    MemoryTiff file;
    Paired(state, p, [&] { return EncodeOurs(p, mode, buffer, strip); }, [&] { return EncodeLibtiff(p, c, file); });
}

// --- Decoding of libtiff's strips ---------------------------------------------

void Decode(benchmark::State& state, Coding c) {
    Page& p = GetPage(state.range(0));
    const std::vector<uint8_t>& code = p.strips[c];
    Bitmap out = testpages::White(p.rows.width, p.rows.height);
    // Opened once before the timing and closed after Paired, because the second lambda still reads
    // through it.
    TIFF* t = p.files[c].Open("r");
    std::vector<uint8_t> theirs(p.packed.bits.size());
    Paired(
        state, p,
        [&] {
            CodecDecodeBlock b{};
            b.mode = kDecodeMode[c];
            b.flag = 2;
            b.input = code.data();
            b.inputLength = uint32_t(code.size());
            b.output = out.bits.data();
            b.rowBits = uint16_t(out.stride * 8);
            b.rows = uint16_t(out.height);
            b.width = uint16_t(out.width);
            const bool ok = CodecDecode(&b) == CODEC_DONE;
            benchmark::DoNotOptimize(out.bits.data());
            return ok;
        },
        [&] {
            const bool ok = TIFFReadEncodedStrip(t, 0, theirs.data(), tmsize_t(theirs.size())) >= 0;
            benchmark::DoNotOptimize(theirs.data());
            return ok;
        });
    TIFFClose(t);
}

void BM_Fax_G3Encode(benchmark::State& s) { Encode(s, CODEC_MODE_T4_1D, kG3); }
void BM_Fax_T6Encode(benchmark::State& s) { Encode(s, CODEC_MODE_T6, kG4); }
void BM_Fax_G3Decode(benchmark::State& s) { Decode(s, kG3); }
void BM_Fax_RleDecode(benchmark::State& s) { Decode(s, kRle); }
void BM_Fax_MrDecode(benchmark::State& s) { Decode(s, kMr); }
void BM_Fax_T6Decode(benchmark::State& s) { Decode(s, kG4); }

}  // namespace

// UseManualTime makes the library take the time Paired sets; without it the time column would
// count both contenders.
#define FAX_BENCHMARK(f) BENCHMARK(f)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)
FAX_BENCHMARK(BM_Fax_G3Encode);
FAX_BENCHMARK(BM_Fax_T6Encode);
FAX_BENCHMARK(BM_Fax_G3Decode);
FAX_BENCHMARK(BM_Fax_RleDecode);
FAX_BENCHMARK(BM_Fax_MrDecode);
FAX_BENCHMARK(BM_Fax_T6Decode);
