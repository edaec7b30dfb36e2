// Reads pages from an open device without holding up the event loop.
//
// sane_start, which may wait for the lamp or for paper, runs on a worker
// thread. Where the backend offers SANE's non-blocking mode and a select
// descriptor, the frame is then read on the user-interface thread whenever
// the descriptor says data is there; otherwise the worker goes on to read
// the frame into memory. Either way the finished page, its progress and its
// failure reach the owner on the user-interface thread, through its event
// queue.
#pragma once

#include "Page.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <sane/sane.h>
#include <thread>

class QSocketNotifier;

namespace twain::sane_source {

class PageReader : public QObject {
public:
    struct Events {
        // sane_start succeeded: a page is coming.
        std::function<void()> started;
        // Bytes of the page read so far, of `total` (0 when the device does not know).
        std::function<void(size_t done, size_t total)> progress;
        // SANE_STATUS_GOOD with the page, or why there is none.
        std::function<void(SANE_Status status, RawPage page)> finished;
    };

    PageReader(SANE_Handle handle, Events events);
    // Cancels a page under way and waits for the worker.
    ~PageReader() override;

    // Scans the next page at the given resolution (for its header).
    void Start(double dpiX, double dpiY);
    // Cancels the page under way; `finished` follows with SANE_STATUS_CANCELLED.
    void Cancel();
    bool Busy() const { return busy_; }
    // Whether the page under way is read on this thread (non-blocking mode).
    bool ReadingHere() const { return notifier_ != nullptr; }

private:
    void StartFrame();
    void WorkerStart(unsigned generation);
    SANE_Status ReadBlocking(unsigned generation);
    void ReadReady();
    void FrameDone(SANE_Status status);
    void Finish(SANE_Status status);
    void Post(unsigned generation, std::function<void()> call);
    void ReportProgress();
    void StopWorker();
    size_t Expected() const;

    SANE_Handle handle_;
    Events events_;
    bool busy_ = false;
    unsigned generation_ = 0;
    RawPage page_;
    Frame frame_;  // the frame being read; the worker's while it runs
    std::thread worker_;
    std::atomic<bool> workerRunning_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<size_t> done_{0};
    size_t reported_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    // After a cancel the worker gets this long to notice before sane_cancel
    // comes from this thread.
    QTimer grace_;
    unsigned graceGeneration_ = 0;
};

}  // namespace twain::sane_source
