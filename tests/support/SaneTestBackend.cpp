#include "SaneTestBackend.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QStandardPaths>
#include <dlfcn.h>
#include <pthread.h>
#include <sane/sane.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sanetest {

namespace {

// libsane takes SANE_CONFIG_DIR once per process, at the first sane_init;
// the files in it are read again at every sane_init.
std::string StartConfig() {
    const char* dir = std::getenv("SANE_CONFIG_DIR");
    return dir ? dir : "";
}
// libsane unloads its backends at sane_exit; this keeps the test backend in
// the process, so that what it leaves allocated (the picture buffer of a
// cancelled page) is traced to it and not to code that is gone.
void* const g_testBackend = dlopen(SANE_TEST_BACKEND_PATH, RTLD_NOW | RTLD_NODELETE);

std::atomic<int> g_starts{0};
std::atomic<int> g_readsHere{0}, g_readsElsewhere{0};
const std::thread::id g_mainThread = std::this_thread::get_id();  // static initialisation runs on it
std::atomic<int> g_faultAt{0};
std::mutex g_faultLock;
std::string g_faultStatus;
std::atomic<int> g_startFaultAt{0}, g_startFault{0};
std::atomic<bool> g_hideOneBit{false};

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void SetReadStatus(SANE_Handle handle, const std::string& status) {
    SANE_Int count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (!d || !d->name || std::strcmp(d->name, "read-return-value") != 0) continue;
        std::vector<char> value(static_cast<size_t>(d->size) + 1, 0);
        std::strncpy(value.data(), status.c_str(), static_cast<size_t>(d->size) - 1);
        sane_control_option(handle, i, SANE_ACTION_SET_VALUE, value.data(), nullptr);
        return;
    }
}

// PNM as scanimage writes it: a magic, width, height, the largest sample
// (not for P4), one white-space character, then the samples.
Picture ParsePnm(const QByteArray& data) {
    Picture picture;
    size_t at = 0;
    auto token = [&]() {
        std::string word;
        while (at < static_cast<size_t>(data.size())) {
            const char c = data[static_cast<qsizetype>(at)];
            if (c == '#') {
                while (at < static_cast<size_t>(data.size()) && data[static_cast<qsizetype>(at)] != '\n') ++at;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                if (!word.empty()) break;
                ++at;
            } else {
                word += c;
                ++at;
            }
        }
        return word;
    };
    const std::string magic = token();
    const int width = std::atoi(token().c_str()), height = std::atoi(token().c_str());
    const int maxval = magic == "P4" ? 1 : std::atoi(token().c_str());
    ++at;  // the one white-space character
    if (width <= 0 || height <= 0 || maxval <= 0) return picture;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + at;
    const size_t available = static_cast<size_t>(data.size()) - at;
    if (magic == "P4") {
        const size_t stride = (static_cast<size_t>(width) + 7) / 8;
        if (available < stride * static_cast<size_t>(height)) return picture;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.samples.push_back((bytes[stride * static_cast<size_t>(y) + static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1);
        picture.channels = 0;
    } else if (magic == "P5" || magic == "P6") {
        picture.channels = magic == "P5" ? 1 : 3;
        const size_t sampleBytes = maxval > 255 ? 2 : 1;
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(picture.channels);
        if (available < count * sampleBytes) return picture;
        for (size_t i = 0; i < count; ++i) picture.samples.push_back(bytes[i * sampleBytes]);  // 16 bits: the high byte first
    } else {
        return picture;
    }
    picture.width = width;
    picture.height = height;
    return picture;
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

void UseTestConf(const std::vector<std::string>& lines) {
    const std::string folder = StartConfig();
    if (folder.empty()) throw std::runtime_error("SANE_CONFIG_DIR is not set");
    WriteFile(folder + "/dll.conf", "test\n");
    // Every value a test changes is written: the backend stays loaded and
    // keeps what an earlier test.conf said for a value this one leaves out.
    std::vector<std::string> conf = {
        "number_of_devices 2", "mode Gray",         "depth 8",         "hand-scanner false",
        "three-pass false",    "test-picture \"Grid\"", "read-limit false", "read-delay false",
        "read-delay-duration 1000", "read-status-code \"Default\"", "non-blocking false", "select-fd false"};
    auto key = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    for (const std::string& line : lines) {
        const auto same = std::find_if(conf.begin(), conf.end(), [&](const std::string& c) { return key(c) == key(line); });
        if (same != conf.end())
            *same = line;
        else
            conf.push_back(line);
    }
    std::string text;
    for (const std::string& line : conf) text += line + "\n";
    WriteFile(folder + "/test.conf", text);
}

void ForgetSourceSettings() {
    std::filesystem::remove(
        (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/kivrel/sane.conf").toStdString());
}

void UseNoBackend() { WriteFile(StartConfig() + "/dll.conf", "\n"); }

Picture Scanimage(const std::vector<std::string>& options) {
    QStringList arguments;
    for (const std::string& o : options) arguments << QString::fromStdString(o);
    arguments << "--format=pnm";
    QProcess process;
    process.start(SCANIMAGE_PATH, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return ParsePnm(process.readAllStandardOutput());
}

Picture FromPackedBitmap(HGLOBAL block) {
    const Header h = ReadHeader(block);
    Picture picture;
    if (h.width <= 0 || h.height == 0 || h.compression != 0 || (h.bits != 1 && h.bits != 8 && h.bits != 24)) return picture;
    const size_t width = static_cast<size_t>(h.width), height = static_cast<size_t>(std::abs(h.height));
    const size_t colours = h.bits == 24 ? 0 : (h.colours ? h.colours : (1u << h.bits));
    const size_t stride = (width * h.bits + 31) / 32 * 4;
    const size_t offset = 40 + colours * 4;
    if (h.size < offset + stride * height) return picture;
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    auto colour = [&](size_t index) {  // as 0x00RRGGBB
        uint32_t v = 0;
        if (index < colours) std::memcpy(&v, bytes + 40 + 4 * index, 4);
        return v & 0xffffff;
    };
    picture.width = h.width;
    picture.height = static_cast<int>(height);
    picture.channels = h.bits == 1 ? 0 : h.bits == 8 ? 1 : 3;
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* row = bytes + offset + stride * (h.height > 0 ? height - 1 - y : y);
        for (size_t x = 0; x < width; ++x) {
            if (h.bits == 1) {
                const uint32_t c = colour((row[x / 8] >> (7 - x % 8)) & 1);
                const unsigned grey = ((c >> 16 & 0xff) + (c >> 8 & 0xff) + (c & 0xff)) / 3;
                picture.samples.push_back(grey < 128 ? 1 : 0);
            } else if (h.bits == 8) {
                picture.samples.push_back(static_cast<unsigned char>(colour(row[x]) & 0xff));
            } else {
                picture.samples.push_back(row[3 * x + 2]);
                picture.samples.push_back(row[3 * x + 1]);
                picture.samples.push_back(row[3 * x]);
            }
        }
    }
    GlobalUnlock(block);
    return picture;
}

size_t Differences(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.samples.size() != b.samples.size())
        return std::max(a.samples.size(), b.samples.size()) + 1;
    size_t n = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) n += a.samples[i] != b.samples[i];
    return n;
}

void InjectReadStatus(int start, const char* status) {
    std::lock_guard<std::mutex> guard(g_faultLock);
    g_faultStatus = status;
    g_starts = 0;
    g_faultAt = start;
}

void StopInjecting() {
    g_faultAt = 0;
    g_startFaultAt = 0;
}

void InjectStartStatus(int start, int status) {
    g_starts = 0;
    g_startFault = status;
    g_startFaultAt = start;
}

void HideOneBitDepth(bool hide) { g_hideOneBit = hide; }

int SaneStarts() { return g_starts; }

ReadThreads CountReads() {
    ReadThreads counts{g_readsHere.exchange(0), g_readsElsewhere.exchange(0)};
    return counts;
}

}  // namespace sanetest

// The backend's own fault injection, switched on in the middle of a batch:
// this program's sane_start comes before libsane's for the SANE source too.
extern "C" __attribute__((visibility("default"))) SANE_Status sane_start(SANE_Handle handle) {
    using Start = SANE_Status (*)(SANE_Handle);
    static const auto real = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "sane_start"));
    const int n = ++sanetest::g_starts;
    if (sanetest::g_startFaultAt > 0 && n >= sanetest::g_startFaultAt)
        return static_cast<SANE_Status>(sanetest::g_startFault.load());
    if (sanetest::g_faultAt > 0 && n == sanetest::g_faultAt) {
        std::lock_guard<std::mutex> guard(sanetest::g_faultLock);
        sanetest::SetReadStatus(handle, sanetest::g_faultStatus);
    }
    return real(handle);
}

// A device without a 1-bit mode: the depth option's list without 1.
extern "C" __attribute__((visibility("default"))) const SANE_Option_Descriptor* sane_get_option_descriptor(
    SANE_Handle handle, SANE_Int option) {
    using Get = const SANE_Option_Descriptor* (*)(SANE_Handle, SANE_Int);
    static const auto real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "sane_get_option_descriptor"));
    const SANE_Option_Descriptor* d = real(handle, option);
    if (!sanetest::g_hideOneBit || !d || !d->name || std::strcmp(d->name, "depth") != 0 ||
        d->constraint_type != SANE_CONSTRAINT_WORD_LIST)
        return d;
    static std::mutex lock;
    static SANE_Option_Descriptor copy;
    static std::vector<SANE_Word> words;
    std::lock_guard<std::mutex> guard(lock);
    words = {0};
    for (SANE_Word i = 1; i <= d->constraint.word_list[0]; ++i)
        if (d->constraint.word_list[i] != 1) words.push_back(d->constraint.word_list[i]);
    words[0] = static_cast<SANE_Word>(words.size() - 1);
    copy = *d;
    copy.constraint.word_list = words.data();
    return &copy;
}

extern "C" __attribute__((visibility("default"))) SANE_Status sane_read(SANE_Handle handle, SANE_Byte* data,
                                                                      SANE_Int maxLength, SANE_Int* length) {
    using Read = SANE_Status (*)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*);
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "sane_read"));
    ++(std::this_thread::get_id() == sanetest::g_mainThread ? sanetest::g_readsHere : sanetest::g_readsElsewhere);
    return real(handle, data, maxLength, length);
}

// The test backend reads in a thread of libsane's own helper, which asks
// for asynchronous cancellation; the end of every page and every sane_cancel
// cancel that thread, and a cancel that lands inside malloc or free leaves
// the allocator's lock taken for good: the thread hangs on its way out, and
// the test with it. Here the thread is cancelled at its next write or sleep
// instead, where it holds no lock.
extern "C" __attribute__((visibility("default"))) int pthread_setcanceltype(int, int* old) {
    using SetType = int (*)(int, int*);
    static const auto real = reinterpret_cast<SetType>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    return real(PTHREAD_CANCEL_DEFERRED, old);
}
