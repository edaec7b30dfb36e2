#include "PageReader.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace twain::sane_source {

namespace {
constexpr SANE_Int kChunk = 64 * 1024;
// Bytes read on this thread in one go, so that the event loop keeps its turn.
constexpr size_t kBytesPerWakeUp = 4u << 20;
// A device that does not react to a cancel between two reads within this
// time gets sane_cancel from this thread, as SANE allows.
constexpr int kCancelGraceMs = 2000;
}  // namespace

PageReader::PageReader(SANE_Handle handle, Events events) : handle_(handle), events_(std::move(events)) {
    // A timer of the reader's own, not a single shot of the event loop's: the
    // source's library is unloaded soon after the reader goes, and nothing of
    // its code may be left for the event loop to call or destroy then.
    grace_.setSingleShot(true);
    grace_.setInterval(kCancelGraceMs);
    connect(&grace_, &QTimer::timeout, this, [this] {
        if (graceGeneration_ == generation_ && busy_ && workerRunning_) sane_cancel(handle_);
    });
}

PageReader::~PageReader() {
    ++generation_;  // nothing posted from here on is delivered
    if (busy_) {
        cancelled_ = true;
        if (notifier_) sane_cancel(handle_);
    }
    StopWorker();
    delete notifier_;
}

void PageReader::StopWorker() {
    if (!worker_.joinable()) return;
    for (int waited = 0; workerRunning_ && waited < kCancelGraceMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (workerRunning_) sane_cancel(handle_);
    worker_.join();
}

void PageReader::Start(double dpiX, double dpiY) {
    if (busy_) return;
    busy_ = true;
    cancelled_ = false;
    page_ = RawPage{};
    page_.dpiX = dpiX;
    page_.dpiY = dpiY;
    StartFrame();
}

void PageReader::StartFrame() {
    if (worker_.joinable()) worker_.join();  // it has posted its last word and ends
    frame_ = Frame{};
    done_ = 0;
    reported_ = 0;
    const unsigned generation = ++generation_;
    workerRunning_ = true;
    worker_ = std::thread([this, generation] { WorkerStart(generation); });
}

void PageReader::Post(unsigned generation, std::function<void()> call) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, call = std::move(call)] {
            if (generation == generation_) call();
        },
        Qt::QueuedConnection);
}

size_t PageReader::Expected() const {
    const auto& p = frame_.parameters;
    if (p.lines <= 0 || p.bytes_per_line <= 0) return 0;
    return static_cast<size_t>(p.lines) * static_cast<size_t>(p.bytes_per_line);
}

// On the worker.
void PageReader::WorkerStart(unsigned generation) {
    SANE_Status status = sane_start(handle_);
    if (status == SANE_STATUS_GOOD) status = sane_get_parameters(handle_, &frame_.parameters);
    if (status == SANE_STATUS_GOOD && cancelled_) {
        sane_cancel(handle_);
        status = SANE_STATUS_CANCELLED;
    }
    if (status != SANE_STATUS_GOOD) {
        workerRunning_ = false;
        Post(generation, [this, status] { Finish(status); });
        return;
    }
    const size_t expected = Expected();
    if (expected > kMaxPageBytes) {
        sane_cancel(handle_);
        workerRunning_ = false;
        Post(generation, [this] { Finish(SANE_STATUS_NO_MEM); });
        return;
    }
    frame_.data.reserve(expected);
    const bool first = page_.frames.empty();
    SANE_Int fd = -1;
    const bool nonBlocking = sane_set_io_mode(handle_, SANE_TRUE) == SANE_STATUS_GOOD;
    if (nonBlocking && sane_get_select_fd(handle_, &fd) == SANE_STATUS_GOOD && fd >= 0) {
        workerRunning_ = false;
        Post(generation, [this, fd, first] {
            if (cancelled_) {  // while the descriptor was on its way here
                sane_cancel(handle_);
                FrameDone(SANE_STATUS_CANCELLED);
                return;
            }
            if (first && events_.started) events_.started();
            notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadReady(); });
        });
        return;
    }
    if (nonBlocking) sane_set_io_mode(handle_, SANE_FALSE);
    if (first) Post(generation, [this] {
        if (events_.started) events_.started();
    });
    status = ReadBlocking(generation);
    workerRunning_ = false;
    Post(generation, [this, status] { FrameDone(status); });
}

// On the worker: the frame into memory, until the end of the frame, a
// failure or a cancel.
SANE_Status PageReader::ReadBlocking(unsigned generation) {
    const size_t expected = Expected();
    size_t lastPosted = 0;
    for (;;) {
        if (cancelled_) {
            sane_cancel(handle_);
            return SANE_STATUS_CANCELLED;
        }
        const size_t have = frame_.data.size();
        if (have + kChunk > kMaxPageBytes) {
            sane_cancel(handle_);
            return SANE_STATUS_NO_MEM;
        }
        frame_.data.resize(have + kChunk);
        SANE_Int length = 0;
        const SANE_Status status = sane_read(handle_, frame_.data.data() + have, kChunk, &length);
        frame_.data.resize(have + static_cast<size_t>(status == SANE_STATUS_GOOD ? std::clamp(length, 0, kChunk) : 0));
        if (status != SANE_STATUS_GOOD) return cancelled_ ? SANE_STATUS_CANCELLED : status;
        if (length == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no spinning on a quiet device
        done_ = frame_.data.size();
        // Progress at every percent, or every chunk when the length is unknown.
        if (expected == 0 || (done_ - lastPosted) * 100 >= expected) {
            lastPosted = done_;
            Post(generation, [this] { ReportProgress(); });
        }
    }
}

void PageReader::ReportProgress() {
    const size_t done = done_;
    if (done == reported_) return;
    reported_ = done;
    size_t total = Expected();
    if (events_.progress) events_.progress(done, total);
}

// On this thread, in non-blocking mode, once the descriptor has data: reads
// until the device has nothing more for now, or the frame ends (which some
// backends tell only by the next read, not by the descriptor). The first read
// waits for the descriptor: some backends take "nothing yet" before any data
// for the end.
void PageReader::ReadReady() {
    if (!notifier_ || !notifier_->isEnabled()) return;
    for (size_t got = 0; got < kBytesPerWakeUp;) {
        const size_t have = frame_.data.size();
        if (have + kChunk > kMaxPageBytes) {
            sane_cancel(handle_);
            FrameDone(SANE_STATUS_NO_MEM);
            return;
        }
        frame_.data.resize(have + kChunk);
        SANE_Int length = 0;
        const SANE_Status status = sane_read(handle_, frame_.data.data() + have, kChunk, &length);
        const size_t read = status == SANE_STATUS_GOOD ? static_cast<size_t>(std::clamp(length, 0, kChunk)) : 0;
        frame_.data.resize(have + read);
        if (status != SANE_STATUS_GOOD) {
            FrameDone(status);
            return;
        }
        if (read == 0) break;
        got += read;
    }
    done_ = frame_.data.size();
    ReportProgress();
}

void PageReader::FrameDone(SANE_Status status) {
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (cancelled_) status = SANE_STATUS_CANCELLED;
    if (status != SANE_STATUS_EOF) {
        Finish(status);
        return;
    }
    done_ = frame_.data.size();
    ReportProgress();
    const bool last = frame_.parameters.last_frame || page_.frames.size() >= 2;
    page_.frames.push_back(std::move(frame_));
    frame_ = Frame{};
    if (last)
        Finish(SANE_STATUS_GOOD);
    else
        StartFrame();  // the next colour of a three-pass scan
}

void PageReader::Finish(SANE_Status status) {
    if (worker_.joinable() && !workerRunning_) worker_.join();
    busy_ = false;
    RawPage page = status == SANE_STATUS_GOOD ? std::move(page_) : RawPage{};
    page_ = RawPage{};
    if (events_.finished) events_.finished(status, std::move(page));
}

void PageReader::Cancel() {
    if (!busy_ || cancelled_) return;
    cancelled_ = true;
    if (notifier_) {
        notifier_->setEnabled(false);
        sane_cancel(handle_);
        Post(generation_, [this] { FrameDone(SANE_STATUS_CANCELLED); });
        return;
    }
    graceGeneration_ = generation_;
    grace_.start();
}

}  // namespace twain::sane_source
