/*
 * Lists the scanners SANE knows and turns them into TWAIN identities. Local devices are queried at
 * each listing, while network devices come from a cache file and are searched for again only when
 * that answer is too old or was dropped. A SaneSession must be held around this, as it keeps
 * libsane initialised through a count shared by all sessions. The device list then yields product
 * names in the same order, and a device with its name fills an identity.
 */
#include "Devices.h"

#include <QDateTime>
#include <QSettings>
#include <QStandardPaths>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace twain::sane_source {

namespace {

// Number of live sessions that hold libsane; sane_init runs when it leaves 0 and sane_exit when it
// returns there.
int g_holders = 0;
SANE_Int g_version = 0;

// How long the network's answer stands before it is asked again.
constexpr qint64 kNetworkListSeconds = 3600;

// At most `bytes` bytes of `text`, cut before a UTF-8 sequence, not inside it.
std::string Cut(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    std::string cut = text.substr(0, end);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut;
}

// Like Cut, but at a word's end when one is near.
std::string CutWords(const std::string& text, size_t bytes) {
    std::string cut = Cut(text, bytes);
    if (cut.size() == text.size() || text[cut.size()] == ' ') return cut;
    // The last space is used only if it lies in the second half, so that not too much is lost.
    // "Alpha Beta Gamma" cut to 12 gives "Alpha Beta G"; the space at 10 is past 6, so "Alpha
    // Beta" remains. A long word after an early space is cut in the middle instead.
    const size_t space = cut.rfind(' ');
    if (space != std::string::npos && space >= bytes / 2) cut.resize(space);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut;
}

// Leaves room for the terminator and zeroes the whole field first, so no old bytes remain behind
// the text.
void CopyString(char* field, size_t size, const std::string& text) {
    const std::string cut = Cut(text, size - 1);
    std::memset(field, 0, size);
    std::memcpy(field, cut.data(), cut.size());
}

std::vector<DeviceEntry> Query(bool localOnly) {
    std::vector<DeviceEntry> devices;
    const SANE_Device** list = nullptr;
    // The list belongs to libsane and does not outlast the next query, so the strings are copied.
    // A failed query looks the same as one without devices.
    if (sane_get_devices(&list, localOnly ? SANE_TRUE : SANE_FALSE) != SANE_STATUS_GOOD || !list) return devices;
    for (const SANE_Device** d = list; *d; ++d) {
        auto text = [](SANE_String_Const s) { return std::string(s ? s : ""); };
        // A device is opened by its name, so one without a name is of no use.
        if (!(*d)->name || !*(*d)->name) continue;
        devices.push_back(DeviceEntry{text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
    }
    return devices;
}

QSettings CacheFile() { return QSettings(QString::fromStdString(NetworkCachePath()), QSettings::IniFormat); }

std::vector<DeviceEntry> RememberedNetworkDevices(bool* fresh) {
    QSettings cache = CacheFile();
    const qint64 asked = cache.value("Network/Asked", 0).toLongLong();
    // An answer is fresh for less than an hour: asked at 10000, it still counts at 13599 but not
    // at 13600. A missing file gives 0 and is not fresh, nor is a time in the future, as after the
    // clock was set back.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    *fresh = asked > 0 && now >= asked && now - asked < kNetworkListSeconds;
    std::vector<DeviceEntry> devices;
    const int count = cache.beginReadArray("Devices");
    for (int i = 0; i < count; ++i) {
        cache.setArrayIndex(i);
        DeviceEntry d{cache.value("Name").toString().toStdString(), cache.value("Vendor").toString().toStdString(),
                      cache.value("Model").toString().toStdString(), cache.value("Type").toString().toStdString()};
        if (!d.name.empty()) devices.push_back(std::move(d));
    }
    cache.endArray();
    return devices;
}

void RememberNetworkDevices(const std::vector<DeviceEntry>& devices) {
    QSettings cache = CacheFile();
    // Clearing first removes the entries of a longer earlier list, which would otherwise stay in
    // the file.
    cache.clear();
    cache.setValue("Network/Asked", QDateTime::currentSecsSinceEpoch());
    cache.beginWriteArray("Devices", static_cast<int>(devices.size()));
    for (size_t i = 0; i < devices.size(); ++i) {
        cache.setArrayIndex(static_cast<int>(i));
        cache.setValue("Name", QString::fromStdString(devices[i].name));
        cache.setValue("Vendor", QString::fromStdString(devices[i].vendor));
        cache.setValue("Model", QString::fromStdString(devices[i].model));
        cache.setValue("Type", QString::fromStdString(devices[i].type));
    }
    cache.endArray();
    cache.sync();
}

}  // namespace

// Only the first holder initialises libsane. If that fails, the count stays at 0 and ok_ stays
// unset, so the destructor leaves libsane alone and a later session tries again.
SaneSession::SaneSession() {
    // libsane reads where its configuration is once per process and keeps
    // it; it is not made to be unloaded with this library and loaded again.
    static const bool kept = dlopen("libsane.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    (void)kept;
    if (g_holders == 0) {
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return;
        g_version = version;
    }
    ++g_holders;
    ok_ = true;
}

SaneSession::~SaneSession() {
    // A session that failed to start was not counted and must not lower the count, or it could
    // shut libsane down under another session.
    if (ok_ && --g_holders == 0) sane_exit();
}

SANE_Int SaneSession::Version() { return g_version; }

std::string NetworkCachePath() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/kivrel/sane-devices.ini")
        .toStdString();
}

// Removes the time of asking along with the devices, so the next ListDevices searches the network
// again.
void ForgetNetworkDevices() {
    QSettings cache = CacheFile();
    cache.clear();
    cache.sync();
}

std::vector<DeviceEntry> ListDevices(const SaneSession& session) {
    if (!session.Ok()) return {};
    std::vector<DeviceEntry> devices = Query(true);
    bool fresh = false;
    std::vector<DeviceEntry> network = RememberedNetworkDevices(&fresh);
    if (!fresh) {
        // The full query returns local devices as well. They are kept out of the cache, since an
        // unplugged scanner would otherwise go on being listed for up to an hour.
        std::set<std::string> local;
        for (const DeviceEntry& d : devices) local.insert(d.name);
        network.clear();
        for (DeviceEntry& d : Query(false))
            if (!local.count(d.name)) network.push_back(std::move(d));
        RememberNetworkDevices(network);
    }
    // Remembered network devices may by now also be reported as local; each name is listed once,
    // with the local entry taking precedence.
    for (DeviceEntry& d : network)
        if (std::none_of(devices.begin(), devices.end(), [&](const DeviceEntry& l) { return l.name == d.name; }))
            devices.push_back(std::move(d));
    return devices;
}

// Returns one name per device, in the same order. The names have to differ, because the manager
// looks sources up and remembers the default by product name.
std::vector<std::string> ProductNames(const std::vector<DeviceEntry>& devices) {
    constexpr size_t kRoom = sizeof(TW_STR32) - 1;
    std::vector<std::string> names;
    std::map<std::string, int> seen;
    for (const DeviceEntry& d : devices) {
        // Models often repeat the vendor ("HP" "HP LaserJet"); say it once.
        std::string base = d.model.rfind(d.vendor, 0) == 0 || d.vendor.empty() ? d.model : d.vendor + " " + d.model;
        // A device with neither vendor nor model goes by its SANE name.
        if (base.empty() || base == " ") base = d.name;
        const std::string full = CutWords(base, kRoom);
        // Counting uses the shortened name, so two long names that differ only in the part cut off
        // are numbered as well.
        const int n = ++seen[full];
        if (n == 1) {
            names.push_back(full);
            continue;
        }
        const std::string suffix = " (" + std::to_string(n) + ")";
        // Shortened anew to make room for the number: of 33 bytes, " (2)" takes 4 and leaves 29
        // for the name, so the number is not cut off when the field is filled.
        names.push_back(CutWords(base, kRoom - suffix.size()) + suffix);
    }
    return names;
}

void FillIdentity(TW_IDENTITY* identity, const DeviceEntry& device, const std::string& productName) {
    *identity = TW_IDENTITY{};
    // This is libsane's version, stored by the first session; before any session has succeeded it
    // is 0.
    const SANE_Int version = SaneSession::Version();
    identity->Version.MajorNum = static_cast<TW_UINT16>(SANE_VERSION_MAJOR(version));
    identity->Version.MinorNum = static_cast<TW_UINT16>(SANE_VERSION_MINOR(version));
    identity->Version.Language = TWLG_GERMAN;
    identity->Version.Country = TWCY_GERMANY;
    CopyString(identity->Version.Info, sizeof identity->Version.Info,
               "SANE " + std::to_string(SANE_VERSION_MAJOR(version)) + "." +
                   std::to_string(SANE_VERSION_MINOR(version)) + "." + std::to_string(SANE_VERSION_BUILD(version)));
    identity->ProtocolMajor = 1;
    identity->ProtocolMinor = 9;
    identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyString(identity->Manufacturer, sizeof identity->Manufacturer, device.vendor);
    CopyString(identity->ProductFamily, sizeof identity->ProductFamily, device.type);
    CopyString(identity->ProductName, sizeof identity->ProductName, productName);
}

// Not limited to a TWAIN field, so nothing is cut. The SANE name in parentheses tells two scanners
// of the same model apart.
std::string DisplayName(const DeviceEntry& device) {
    std::string shown = device.model.rfind(device.vendor, 0) == 0 ? device.model : device.vendor + " " + device.model;
    return shown + " (" + device.name + ")";
}

}  // namespace twain::sane_source
