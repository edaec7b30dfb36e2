// What the user last chose in the dialog for a device, kept across runs in
// $XDG_CONFIG_HOME/kivrel/sane.conf (normally ~/.config/kivrel/sane.conf),
// one section a device ("Device-test%3A0": QSettings escapes the name).
#pragma once

#include "SaneDialog.h"

#include <optional>
#include <string>

namespace twain::sane_source {

std::string SettingsPath();

struct SavedChoices {
    std::optional<TW_UINT16> pixelType;
    std::optional<double> dpi;
    std::optional<std::string> source;
    std::optional<int> threshold;  // kAutomaticThreshold or 0 to 255
    std::optional<std::string> paper;
    std::optional<Area> area;  // of the last preview
};

// Sections of earlier versions, whose names were escaped twice, are read
// once and written anew.
SavedChoices LoadChoices(const std::string& device);
void SaveChoices(const std::string& device, const ScanChoices& choices);

}  // namespace twain::sane_source
