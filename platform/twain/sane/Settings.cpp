/*
 * Stores a device's scan choices in an INI file and reads them back. LoadChoices first has
 * MoveOldSection bring a section to its present name, then takes over the values that pass their
 * checks and leaves the other fields empty. SaveChoices writes the same keys, so a key or its
 * format must change in both.
 */
#include "Settings.h"

#include "Threshold.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace twain::sane_source {

namespace {

// QSettings escapes what a section name cannot hold (':' as %3A).
QString Group(const std::string& device) { return "Device-" + QString::fromStdString(device); }

// The section of earlier versions: the name escaped here, then again by QSettings.
QString OldGroup(const std::string& device) {
    // "test:0" becomes "Device-test%3A0" here, and QSettings escapes the '%' again:
    // "Device-test%253A0" in the file.
    return "Device-" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(device)));
}

void MoveOldSection(QSettings& settings, const std::string& device) {
    const QString old = OldGroup(device), now = Group(device);
    // A name with nothing to escape is the same both ways. childGroups looks below the open group,
    // so none may be open here.
    if (old == now || !settings.childGroups().contains(old)) return;
    settings.beginGroup(old);
    const QStringList keys = settings.allKeys();
    QVariantMap values;
    for (const QString& key : keys) values[key] = settings.value(key);
    settings.endGroup();
    // Comes after endGroup, as the name is relative to the open group, and after the copy, as it
    // erases the keys.
    settings.remove(old);
    settings.beginGroup(now);
    // A key already in the present section wins: with Resolution 300 in the old and 600 in the
    // new, 600 stays.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!settings.contains(it.key())) settings.setValue(it.key(), it.value());
    settings.endGroup();
    settings.sync();
}

}  // namespace

std::string SettingsPath() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/kivrel/sane.conf").toStdString();
}

SavedChoices LoadChoices(const std::string& device) {
    QSettings settings(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
    MoveOldSection(settings, device);
    settings.beginGroup(Group(device));
    SavedChoices saved;
    bool ok = false;
    // A missing key gives an invalid QVariant, for which toUInt sets ok to false.
    if (const uint type = settings.value("PixelType").toUInt(&ok); ok && type <= TWPT_RGB)
        saved.pixelType = static_cast<TW_UINT16>(type);
    if (const double dpi = settings.value("Resolution").toDouble(&ok); ok && dpi > 0) saved.dpi = dpi;
    if (settings.contains("Source")) saved.source = settings.value("Source").toString().toStdString();
    if (const int t = settings.value("Threshold").toInt(&ok); ok && t >= kAutomaticThreshold && t <= 255)
        saved.threshold = t;
    if (settings.contains("Paper")) saved.paper = settings.value("Paper").toString().toStdString();
    const QStringList area = settings.value("Area").toString().split(' ', Qt::SkipEmptyParts);
    if (area.size() == 4) {
        bool all = true;
        double v[4];
        for (int i = 0; i < 4; ++i) {
            v[i] = area[i].toDouble(&ok);
            all = all && ok;
        }
        // Left, top, right, bottom: "10 10 5 20" is dropped whole, since 5 is not beyond 10.
        if (all && v[2] > v[0] && v[3] > v[1]) saved.area = Area{v[0], v[1], v[2], v[3]};
    }
    return saved;
}

void SaveChoices(const std::string& device, const ScanChoices& choices) {
    QSettings settings(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
    settings.beginGroup(Group(device));
    settings.setValue("PixelType", choices.pixelType);
    // An unset value leaves the stored one in place: after a dpi of 0 a saved 300 is still there.
    if (choices.dpi > 0) settings.setValue("Resolution", choices.dpi);
    if (!choices.source.empty()) settings.setValue("Source", QString::fromStdString(choices.source));
    settings.setValue("Threshold", choices.threshold);
    if (!choices.paper.empty()) settings.setValue("Paper", QString::fromStdString(choices.paper));
    if (choices.area)
        settings.setValue("Area", QStringLiteral("%1 %2 %3 %4")
                                      .arg(choices.area->left)
                                      .arg(choices.area->top)
                                      .arg(choices.area->right)
                                      .arg(choices.area->bottom));
    settings.endGroup();
    settings.sync();
}

}  // namespace twain::sane_source
