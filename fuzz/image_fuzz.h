// Shared by the image fuzz targets: failures are reported to a prompter that
// shows nothing.
#pragma once

#include "mfc/Prompter.h"

namespace imagefuzz {

class QuietPrompter : public mfc::Prompter {
public:
    QuietPrompter() { mfc::SetPrompter(this); }
    int MessageBox(const std::string&, const std::string&, unsigned, QWidget*) override { return mfc::IDOK; }
    mfc::FileDialogResult FileDialog(const mfc::FileDialogRequest&) override { return {}; }
};

inline void InstallQuietPrompter() { static QuietPrompter prompter; }

}  // namespace imagefuzz
