/*
 * Drives the Source Manager in-process as an application would and lets tests act as its user.
 * Manager loads the library and calls its entry point, while posted window messages reach
 * Owner::event, which offers them to the routed source and records its notices for WaitFor to
 * count. Buttons are pressed by object name, either at once or from a timer when a dialog blocks
 * the caller. Transferred pages are read back as BMP images. App() has to run before widgets or
 * timers are used.
 */
#include "TwainHarness.h"

#include "win32/GlobalMemory.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace twaintest {

// QApplication keeps references to argc and argv, so they are static and live as long as it does.
QApplication& App() {
    static int argc = 1;
    static char name[] = "twain_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// A null value removes the variable, which is not the same as setting it to an empty string.
void SetEnv(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Whatever an earlier run left under this name is deleted, so the folder starts empty.
std::string NewFolder(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = std::filesystem::path(tmp ? tmp : "/tmp") / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

void LinkInto(const std::string& folder, const std::string& library, const std::string& name) {
    const std::filesystem::path target(library);
    std::filesystem::create_symlink(target, std::filesystem::path(folder) / (name.empty() ? target.filename().string() : name));
}

std::string WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ManagerSettingsPath() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/kivrel/twain_32.conf")
        .toStdString();
}

void ClearManagerSettings() {
    QSettings settings(QString::fromStdString(ManagerSettingsPath()), QSettings::IniFormat);
    settings.clear();
    settings.sync();
}

Manager::Manager() {
    // RTLD_NOW resolves the library's symbols here, so a missing one throws now and does not stop
    // a test halfway.
    handle_ = dlopen(TWAIN_MANAGER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(dlerror());
    entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(handle_, "DSM_Entry"));
    if (!entry_) throw std::runtime_error("no DSM_Entry");
}

Manager::~Manager() { dlclose(handle_); }

bool Manager::Loaded() {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, but it also adds a
    // reference. Without the dlclose, asking would keep the library in memory.
    void* h = dlopen(TWAIN_MANAGER_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

TW_UINT16 Manager::Condition(TW_IDENTITY* origin, TW_IDENTITY* dest) {
    // A result of 0xffff means that the call succeeded without writing a condition, 0xfffe that
    // the status call itself failed.
    TW_STATUS status{0xffff, 0};
    if (entry_(origin, dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) return 0xfffe;
    return status.ConditionCode;
}

TW_IDENTITY AppIdentity() {
    TW_IDENTITY app{};
    app.Version.MajorNum = 1;
    app.ProtocolMajor = 1;
    app.ProtocolMinor = 6;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(app.Manufacturer, "Test");
    std::strcpy(app.ProductFamily, "Test");
    std::strcpy(app.ProductName, "Testanwendung");
    return app;
}

TW_IDENTITY NoIdentity() { return TW_IDENTITY{}; }

TW_IDENTITY Named(const char* productName) {
    TW_IDENTITY identity{};
    // Copies at most one byte less than the field holds. The zeroed struct supplies the
    // terminator, and a longer name is cut.
    std::strncpy(identity.ProductName, productName, sizeof identity.ProductName - 1);
    return identity;
}

bool Owner::event(QEvent* e) {
    if (e->type() != WindowMessageEvent::EventType()) return QWidget::event(e);
    auto* message = static_cast<WindowMessageEvent*>(e);
    // Posted messages are offered to the source while a route is set. Those it claims are recorded
    // with their TWAIN message, the others land in unrouted.
    if (message->posted && manager_ && source_) {
        MSG msg = message->ToMsg(this);
        TW_EVENT event{&msg, MSG_NULL};
        const TW_UINT16 rc = manager_->Call(app_, source_, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
        if (rc == TWRC_DSEVENT) {
            events.push_back(Event{rc, event.TWMessage});
            return true;
        }
    }
    unrouted.push_back(message->message);
    return true;
}

bool Owner::PumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that is already met succeeds even with no
    // time left.
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

size_t Owner::Count(TW_UINT16 twMessage) const {
    size_t n = 0;
    for (const Event& e : events) n += e.twMessage == twMessage;
    return n;
}

bool Owner::WaitFor(TW_UINT16 twMessage, int ms) {
    // Notices received before the call do not count, so the caller waits for a new one.
    const size_t before = Count(twMessage);
    return PumpUntil([&] { return Count(twMessage) > before; }, ms);
}

QWidget* FindWindow(const char* objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible()) return w;
    return nullptr;
}

bool Click(const char* windowName, const char* button) {
    QWidget* window = FindWindow(windowName);
    if (!window) return false;
    auto* b = window->findChild<QAbstractButton*>(button);
    if (!b || !b->isEnabled()) return false;
    b->click();
    return true;
}

// Returns at once and looks for the window every 10 ms, giving up after about 5 seconds. It needs
// a running event loop, which a modal dialog provides.
void ClickWhenShown(const char* windowName, const char* button, std::function<void(QWidget*)> prepare) {
    auto* timer = new QTimer;
    QElapsedTimer* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* window = FindWindow(windowName);
        if (!window && clock->elapsed() < 5000) return;
        // Stopped before the window is touched, so that events handled during the click cannot
        // fire it again. It is deleted later because its own signal is still being delivered.
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (!window) return;  // the test's own expectations report it
        if (prepare) prepare(window);
        if (auto* b = window->findChild<QAbstractButton*>(button)) b->click();
    });
    timer->start(10);
}

QImage PageImage(HGLOBAL block) {
    const size_t size = GlobalSize(block);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    if (!bytes || size < 40) {
        GlobalUnlock(block);
        return {};
    }
    uint32_t colours;
    std::memcpy(&colours, bytes + 32, 4);
    // A BMP file is the packed bitmap behind a 14-byte file header.
    QByteArray file(14, 0);
    const auto fileSize = static_cast<uint32_t>(14 + size);
    // The pixels follow both headers and the colour table, at 4 bytes a colour: with two colours
    // the offset is 14 + 40 + 8 = 62.
    const uint32_t offset = 14 + 40 + colours * 4;
    file[0] = 'B';
    file[1] = 'M';
    std::memcpy(file.data() + 2, &fileSize, 4);
    std::memcpy(file.data() + 10, &offset, 4);
    file.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    GlobalUnlock(block);
    QImage image;
    if (!image.loadFromData(file, "BMP")) return {};
    return image;
}

Page ReadPage(HGLOBAL block) {
    Page page;
    static_cast<suite::PackedBitmapHeader&>(page) = suite::ReadPackedBitmapHeader(block);
    if (page.size < 40) return page;
    const QImage image = PageImage(block);
    // A bitmap stored top-down has a negative height, while QImage reports a positive one.
    page.readableAsBmp = !image.isNull() && image.width() == page.width && image.height() == std::abs(page.height);
    if (page.readableAsBmp) {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        size_t dark = 0;
        for (int y = 0; y < grey.height(); ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = 0; x < grey.width(); ++x) dark += row[x] < 128;
        }
        // Share of pixels darker than mid-grey: 25 dark ones out of 100 give 0.25. An unreadable
        // page keeps the default.
        page.inkRatio = static_cast<double>(dark) / (static_cast<double>(grey.width()) * grey.height());
    }
    return page;
}

}  // namespace twaintest
