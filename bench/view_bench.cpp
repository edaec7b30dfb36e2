// The view of an A4 text page (2480 x 3508, 300 dpi): building its display at
// the fit zoom of a 1000 x 800 window and at 100 % (scaling and the
// device-ready copy), the scaling alone at 100 %, against a memcpy of the
// page; and painting a 1000 x 800 window of it at 100 %, as every scroll step
// does, against Qt blitting an image of the window's size. Compare ratios,
// not times.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kivrel/image/DibImage.h"
#include "kivrel/view/KestraView.h"
#include "mfc/Prompter.h"
#include "tests/support/OneBitInfo.h"
#include "tests/support/TestPages.h"

namespace {

// The view is a widget: the application exists before any benchmark runs,
// and is never destroyed (Qt tears down badly after main).
QApplication* const g_app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kivrel_bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}();

// A failure must not try to show a dialog here.
class AbortingPrompter : public mfc::Prompter {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned, QWidget*) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::abort();
    }
    mfc::FileDialogResult FileDialog(const mfc::FileDialogRequest&) override { return {}; }
};

const kivrel::CDibImage& Page() {
    static kivrel::CDibImage* image = [] {
        static AbortingPrompter prompter;
        mfc::SetPrompter(&prompter);
        const testpages::Bitmap page = testpages::TextPage(testpages::kA4Width, testpages::kA4Height);
        const BITMAPINFO info = testpages::OneBitInfo(page.width, page.height);
        auto* loaded = new kivrel::CDibImage;
        if (!loaded->SetFromRows(&info, page.bits.data(), page.stride)) std::abort();
        return loaded;
    }();
    return *image;
}

// The fit zoom of a window of 1000 x 800 (outer size) for the padded page.
int FitZoom() { return std::min(1000 * 100 / Page().Width(), 800 * 100 / Page().Height()); }

void BM_RebuildDisplay(benchmark::State& state) {
    const int zoom = state.range(0) ? 100 : FitZoom();
    kivrel::CKestraView view;
    view.resize(1000, 800);
    view.m_nZoom = zoom;
    for (auto _ : state)
        if (!view.RebuildDisplay(Page())) state.SkipWithError("rebuild failed");
    state.SetLabel(std::to_string(zoom) + "%, " + std::to_string(view.m_rcImage.width()) + "x" +
                   std::to_string(view.m_rcImage.height()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Page().RowBytes() * size_t(Page().Height())));
}

// The scaling alone, into a display image made once: at 100 % the rows of
// the page (the height trimmed to a multiple of 8), against the memcpy below.
void BM_DisplayScale(benchmark::State& state) {
    const int zoom = int(state.range(0));
    kivrel::CDibImage display;
    if (!display.Create(kivrel::CKestraView::DisplaySide(Page().Width(), zoom),
                        kivrel::CKestraView::DisplaySide(Page().Height(), zoom)))
        std::abort();
    for (auto _ : state)
        if (!Page().ScaleInto(display)) state.SkipWithError("scale failed");
    state.SetLabel(std::to_string(zoom) + "%, " + std::to_string(display.Width()) + "x" +
                   std::to_string(display.Height()));
}

// The floor: copying the page's bytes once.
void BM_PageMemcpy(benchmark::State& state) {
    const size_t bytes = Page().RowBytes() * size_t(Page().Height());
    std::vector<uint8_t> copy(bytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), Page().GetBits(), bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// One paint of the window, background and all, with the page scrolled into
// the middle of its text.
void BM_PaintWindow(benchmark::State& state) {
    kivrel::CKestraView view;
    view.resize(1000, 800);
    view.show();  // lays out the scroll bars and the client area
    QCoreApplication::processEvents();
    view.m_nZoom = 100;
    if (!view.RebuildDisplay(Page())) std::abort();
    view.ScrollToPosition(QPoint(613, 1501));
    QImage target(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.viewport()->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetLabel(std::to_string(target.width()) + "x" + std::to_string(target.height()));
}

// The peer: Qt putting down an image of the window's size in its own format.
void BM_BlitWindow(benchmark::State& state) {
    QImage source(1000, 800, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::white);
    QImage target(source.size(), source.format());
    for (auto _ : state) {
        QPainter painter(&target);
        painter.drawImage(0, 0, source);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

}  // namespace

// 0: the fit zoom of a 1000 x 800 window, 1: 100 %.
BENCHMARK(BM_RebuildDisplay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayScale)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlitWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
