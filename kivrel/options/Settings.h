// Where the options live in the application's settings.
#pragma once

namespace kivrel {

inline constexpr char kSettingsSection[] = "Settings";

}  // namespace kivrel
