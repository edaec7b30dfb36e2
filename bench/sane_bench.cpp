// Black and white made of grey by the SANE source, against the SANE test
// backend delivering a grey page at 300 dpi: the thresholding must take a
// small part of what the device needs for the page. The backend's area ends
// at 200 x 200 mm, so both are timed on that page; an A4 page (2480 x 3508)
// is thresholded as well. Compare ratios, not times.
#include <benchmark/benchmark.h>

#include <sane/sane.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Page.h"
#include "Threshold.h"
#include "tests/support/SaneTestBackend.h"
#include "tests/support/TestPages.h"

namespace {

using twain::sane_source::Frame;
using twain::sane_source::RawPage;

// The backend's configuration in a folder of this run's own, before libsane starts.
const bool kConfigured = [] {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivrel_sane_bench";
    std::filesystem::create_directories(folder);
    setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    sanetest::UseTestConf({"test-picture \"Color pattern\""});
    return true;
}();

void Set(SANE_Handle handle, const char* name, double number, const char* text = nullptr) {
    SANE_Int count = 0;
    sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr);
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (!d || !d->name || std::strcmp(d->name, name) != 0) continue;
        SANE_Word word = d->type == SANE_TYPE_FIXED ? SANE_FIX(number) : static_cast<SANE_Word>(number);
        std::string value = text ? text : "";
        value.resize(static_cast<size_t>(d->size));
        sane_control_option(handle, i, SANE_ACTION_SET_VALUE, text ? static_cast<void*>(value.data()) : &word, nullptr);
        return;
    }
    throw std::runtime_error(std::string("no option ") + name);
}

// The test backend, open and set to 8-bit grey at 300 dpi over its whole area.
class Backend {
public:
    Backend() {
        (void)kConfigured;
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD || sane_open("test:0", &handle_) != SANE_STATUS_GOOD)
            throw std::runtime_error("the SANE test backend does not open");
        Set(handle_, "mode", 0, "Gray");
        Set(handle_, "depth", 8);
        Set(handle_, "resolution", 300);
        Set(handle_, "tl-x", 0);
        Set(handle_, "tl-y", 0);
        Set(handle_, "br-x", 200);
        Set(handle_, "br-y", 200);
    }
    ~Backend() {
        sane_close(handle_);
        sane_exit();
    }

    // One page, as the source's reader takes it.
    RawPage Scan() {
        RawPage page;
        page.dpiX = page.dpiY = 300;
        Frame frame;
        if (sane_start(handle_) != SANE_STATUS_GOOD || sane_get_parameters(handle_, &frame.parameters) != SANE_STATUS_GOOD)
            throw std::runtime_error("the backend does not scan");
        frame.data.resize(static_cast<size_t>(frame.parameters.bytes_per_line) * static_cast<size_t>(frame.parameters.lines));
        size_t have = 0;
        for (;;) {
            SANE_Int length = 0;
            const SANE_Int room = static_cast<SANE_Int>(std::min<size_t>(frame.data.size() - have, 64 * 1024));
            if (room == 0) break;
            const SANE_Status status = sane_read(handle_, frame.data.data() + have, room, &length);
            if (status != SANE_STATUS_GOOD) break;
            have += static_cast<size_t>(length);
        }
        sane_cancel(handle_);
        frame.data.resize(have);
        page.frames.push_back(std::move(frame));
        return page;
    }

private:
    SANE_Handle handle_ = nullptr;
};

Backend& TheBackend() {
    static Backend backend;
    return backend;
}

// An A4 text page as grey: the ink at 40, the paper at 230, with a little noise.
RawPage GreyA4() {
    const testpages::Bitmap text = testpages::TextPage(testpages::kA4Width, testpages::kA4Height);
    RawPage page;
    page.dpiX = page.dpiY = 300;
    Frame frame;
    frame.parameters = SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, text.width, text.width, text.height, 8};
    frame.data.resize(static_cast<size_t>(text.width) * static_cast<size_t>(text.height));
    uint32_t noise = 12345;
    for (int y = 0; y < text.height; ++y)
        for (int x = 0; x < text.width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int base = text.Pixel(x, y) ? 40 : 230;
            frame.data[static_cast<size_t>(y) * static_cast<size_t>(text.width) + static_cast<size_t>(x)] =
                static_cast<unsigned char>(base + static_cast<int>((noise >> 16) % 21) - 10);
        }
    page.frames.push_back(std::move(frame));
    return page;
}

void Threshold(benchmark::State& state, const RawPage& page, int threshold) {
    for (auto _ : state) {
        HGLOBAL block = twain::sane_source::PackThresholded(page, threshold);
        benchmark::DoNotOptimize(block);
        GlobalFree(block);
    }
    const auto& p = page.frames.front().parameters;
    state.counters["pixels"] = static_cast<double>(p.pixels_per_line) * p.lines;
}

void BM_TestBackendGreyPage(benchmark::State& state) {
    Backend& backend = TheBackend();
    size_t bytes = 0;
    for (auto _ : state) {
        RawPage page = backend.Scan();
        bytes = page.frames.front().data.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TestBackendGreyPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThresholdBackendPageFixed(benchmark::State& state) {
    static const RawPage page = TheBackend().Scan();
    Threshold(state, page, 128);
}
BENCHMARK(BM_ThresholdBackendPageFixed)->Unit(benchmark::kMillisecond);

void BM_ThresholdBackendPageOtsu(benchmark::State& state) {
    static const RawPage page = TheBackend().Scan();
    Threshold(state, page, twain::sane_source::kAutomaticThreshold);
}
BENCHMARK(BM_ThresholdBackendPageOtsu)->Unit(benchmark::kMillisecond);

void BM_ThresholdA4Otsu(benchmark::State& state) {
    static const RawPage page = GreyA4();
    Threshold(state, page, twain::sane_source::kAutomaticThreshold);
}
BENCHMARK(BM_ThresholdA4Otsu)->Unit(benchmark::kMillisecond);

}  // namespace
