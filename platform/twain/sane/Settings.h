// What the user last chose in the dialog for a device, kept across runs in
// $XDG_CONFIG_HOME/kivrel/sane.conf (normally ~/.config/kivrel/sane.conf).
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
};

SavedChoices LoadChoices(const std::string& device);
void SaveChoices(const std::string& device, const ScanChoices& choices);

}  // namespace twain::sane_source
