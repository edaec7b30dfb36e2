#include "Settings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace twain::sane_source {

namespace {
// A device name as one settings group (names hold ':' and '/').
QString Group(const std::string& device) {
    return "Device-" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(device)));
}
}  // namespace

std::string SettingsPath() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/kivrel/sane.conf").toStdString();
}

SavedChoices LoadChoices(const std::string& device) {
    QSettings settings(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
    settings.beginGroup(Group(device));
    SavedChoices saved;
    bool ok = false;
    if (const uint type = settings.value("PixelType").toUInt(&ok); ok && type <= TWPT_RGB)
        saved.pixelType = static_cast<TW_UINT16>(type);
    if (const double dpi = settings.value("Resolution").toDouble(&ok); ok && dpi > 0) saved.dpi = dpi;
    if (settings.contains("Source")) saved.source = settings.value("Source").toString().toStdString();
    return saved;
}

void SaveChoices(const std::string& device, const ScanChoices& choices) {
    QSettings settings(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
    settings.beginGroup(Group(device));
    settings.setValue("PixelType", choices.pixelType);
    if (choices.dpi > 0) settings.setValue("Resolution", choices.dpi);
    if (!choices.source.empty()) settings.setValue("Source", QString::fromStdString(choices.source));
    settings.endGroup();
    settings.sync();
}

}  // namespace twain::sane_source
