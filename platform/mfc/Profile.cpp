/*
 * Keeps application settings by section and entry in one QSettings object. SetRegistryKey has to
 * come first: until then reads return their default and writes report failure. Each write is
 * synced at once, so its return value tells whether the store accepted it.
 */
#include "mfc/Profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <memory>

namespace mfc {
namespace {

std::unique_ptr<QSettings> g_settings;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// QSettings takes the slash as its group separator, so each section becomes a group.
QString Key(const std::string& section, const std::string& entry) { return Q(section) + '/' + Q(entry); }

QSettings* Settings() { return g_settings.get(); }

}  // namespace

void SetRegistryKey(const std::string& registryKey, const std::string& appName) {
    QString organisation = Q(registryKey);
    // A key such as "Vendor\Suite" thus becomes the nested path "Vendor/Suite".
    organisation.replace('\\', '/');
    g_settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organisation, Q(appName));
}

std::string ProfileFilePath() { return g_settings ? g_settings->fileName().toStdString() : std::string(); }

int GetProfileInt(const std::string& section, const std::string& entry, int defaultValue) {
    QSettings* s = Settings();
    if (!s) return defaultValue;
    QVariant v = s->value(Key(section, entry));
    if (!v.isValid()) return defaultValue;
    bool ok = false;
    // Stored as an unsigned 32-bit value the way a DWORD is; read back as the signed int.
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    // Accepts both signed and unsigned spellings: "-1" and "4294967295" both give -1. Text that is
    // no number, or 5000000000, gives the default.
    if (!ok || n < INT32_MIN || n > UINT32_MAX) return defaultValue;
    return static_cast<int>(static_cast<uint32_t>(n));
}

std::string GetProfileString(const std::string& section, const std::string& entry, const std::string& defaultValue) {
    QSettings* s = Settings();
    if (!s) return defaultValue;
    QVariant v = s->value(Key(section, entry));
    // An entry that exists but is empty returns the empty string, not the default.
    return v.isValid() ? v.toString().toUtf8().toStdString() : defaultValue;
}

bool WriteProfileInt(const std::string& section, const std::string& entry, int value) {
    QSettings* s = Settings();
    if (!s) return false;
    s->setValue(Key(section, entry), value);
    s->sync();
    return s->status() == QSettings::NoError;
}

bool WriteProfileString(const std::string& section, const std::string& entry, const std::string& value) {
    QSettings* s = Settings();
    if (!s) return false;
    s->setValue(Key(section, entry), Q(value));
    s->sync();
    return s->status() == QSettings::NoError;
}

bool DeleteProfileEntry(const std::string& section, const std::string& entry) {
    QSettings* s = Settings();
    if (!s) return false;
    // An empty entry name removes the whole section with everything in it.
    s->remove(entry.empty() ? Q(section) : Key(section, entry));
    s->sync();
    return s->status() == QSettings::NoError;
}

bool DeleteAllProfileSettings() {
    QSettings* s = Settings();
    if (!s) return false;
    s->clear();
    s->sync();
    const QString file = s->fileName();
    // Clearing leaves an empty file behind, which is removed too; a file that does not exist
    // counts as success.
    return !QFileInfo::exists(file) || QFile::remove(file);
}

}  // namespace mfc
