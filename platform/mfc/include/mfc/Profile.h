// The application's profile functions: settings in sections and values under
// the application's key. On Linux they live in
// ~/.config/<registry key>/<application name>.conf (the key's backslashes
// become folders); the names are those the registry would carry on Windows.
#pragma once

#include <string>

namespace mfc {

// Sets the settings root, e.g. ("TORV\\Selvane", "Corvane Twain Reader").
void SetRegistryKey(const std::string& registryKey, const std::string& appName);
// The settings file in use (empty before SetRegistryKey).
std::string ProfileFilePath();

// A number from the settings, `defaultValue` when the value is missing or not a number.
int GetProfileInt(const std::string& section, const std::string& entry, int defaultValue);
// A text from the settings, `defaultValue` when missing.
std::string GetProfileString(const std::string& section, const std::string& entry,
                             const std::string& defaultValue = std::string());
bool WriteProfileInt(const std::string& section, const std::string& entry, int value);
bool WriteProfileString(const std::string& section, const std::string& entry, const std::string& value);
// Removes one value, or a whole section when entry is empty.
bool DeleteProfileEntry(const std::string& section, const std::string& entry);
// Removes every setting of the application (the unregister switch).
bool DeleteAllProfileSettings();

}  // namespace mfc
