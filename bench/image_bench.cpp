// Opening a G3 TIFF page of an A4 text page (2480 x 3508, 300 dpi) and saving
// it again, uncompressed and G3, against libtiff doing the same work on the
// same files. Compare ratios, not times.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivrel/image/DibImage.h"
#include "kivrel/image/Tiff.h"
#include "mfc/Prompter.h"
#include "tests/support/TestPages.h"

namespace {

// A failure must not try to show a dialog here.
class BenchPrompter : public mfc::Prompter {
public:
    // Printing and aborting ends the run with the message on stderr, so no value is ever returned
    // to the caller.
    int MessageBox(const std::string& text, const std::string&, unsigned, QWidget*) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::abort();
    }
    mfc::FileDialogResult FileDialog(const mfc::FileDialogRequest&) override { return {}; }
};

// An empty TMPDIR counts as unset; otherwise the path would start at the root folder. The names
// are fixed, so a later run writes to the same files.
std::string BenchPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kivrel_image_bench_" + name;
}

// The input page, written once by libtiff as a single G3 strip (fill order 2).
const std::string& InputFile() {
    // Runs once, on the first call. Both benchmarks call InputFile before their loops, so making
    // the page is not timed, and the prompter is in place before the image code runs.
    static const std::string path = [] {
        // Static because its address is handed out and must stay valid after this lambda returns.
        static BenchPrompter prompter;
        mfc::SetPrompter(&prompter);
        TIFFSetWarningHandler(nullptr);
        const testpages::Bitmap page = testpages::TextPage(testpages::kA4Width, testpages::kA4Height);
        const std::string p = BenchPath("in.tif");
        TIFF* t = TIFFOpen(p.c_str(), "wl");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        // The compression has to be set before the Group 3 options, since libtiff knows that tag
        // only once the fax codec is chosen. Options of 0 mean one-dimensional coding without
        // byte-aligned line ends.
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // One strip for the whole page: BM_OpenSave_Libtiff reads strip 0 and nothing else.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // The rows go in from the top, one after another, as a compressed strip needs. libtiff
        // takes 310 bytes of each and ignores any padding behind them.
        for (int y = 0; y < page.height; ++y) TIFFWriteScanline(t, const_cast<uint8_t*>(page.Row(y)), uint32_t(y), 0);
        TIFFClose(t);
        return p;
    }();
    return path;
}

void BM_OpenSave_Kivrel(benchmark::State& state) {
    const bool g3 = state.range(0) != 0;
    const std::string in = InputFile(), out = BenchPath("ours.tif");
    for (auto _ : state) {
        std::FILE* f = std::fopen(in.c_str(), "rb");
        kivrel::CDibImage image;
        // Counting the pages is part of the timed opening; the read is tried only if the count is
        // 1. The image is new in each iteration, so its setup and release are timed too.
        if (kivrel::TiffGetPageCount(f) != 1 || !image.ReadTiff(f, 0)) state.SkipWithError("open failed");
        std::fclose(f);
        if (!image.WriteTiff(out, g3)) state.SkipWithError("save failed");
    }
    state.SetLabel(g3 ? "G3" : "plain");
}

void BM_OpenSave_Libtiff(benchmark::State& state) {
    const bool g3 = state.range(0) != 0;
    const std::string in = InputFile(), out = BenchPath("libtiff.tif");
    for (auto _ : state) {
        TIFF* t = TIFFOpen(in.c_str(), "r");
        uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        // The decoded size of a strip, here the whole page: 310 bytes x 3508 rows = 1087480 bytes.
        std::vector<uint8_t> rows(size_t(TIFFStripSize(t)));
        if (TIFFReadEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) < 0) state.SkipWithError("read failed");
        TIFFClose(t);

        TIFF* o = TIFFOpen(out.c_str(), "wl");
        TIFFSetField(o, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(o, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(o, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(o, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(o, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(o, TIFFTAG_COMPRESSION, g3 ? COMPRESSION_CCITTFAX3 : COMPRESSION_NONE);
        if (g3) {
            TIFFSetField(o, TIFFTAG_GROUP3OPTIONS, 0);
            TIFFSetField(o, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        }
        // As many rows per strip as the page has, so that the single write to strip 0 below covers
        // it all.
        TIFFSetField(o, TIFFTAG_ROWSPERSTRIP, h);
        TIFFSetField(o, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(o, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(o, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (TIFFWriteEncodedStrip(o, 0, rows.data(), tmsize_t(rows.size())) < 0) state.SkipWithError("write failed");
        // Closing writes the TIFF directory, so it belongs inside the timing.
        TIFFClose(o);
    }
    state.SetLabel(g3 ? "G3" : "plain");
}

}  // namespace

// Without the G3 flag and with it.
BENCHMARK(BM_OpenSave_Kivrel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSave_Libtiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
