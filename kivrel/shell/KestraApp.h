// The application object: start-up, the document template and the
// application's commands (open, new, printer setup, about, help).
#pragma once

#include <string>

#include "mfc/WinApp.h"

namespace kivrel {

class CKestraApp : public mfc::CWinApp {
public:
    CKestraApp();

    bool InitInstance() override;

    void OnFileOpen();
    void OnAppAbout();
    void OnHelpIndex();

    // The manual the help command opens: <program folder>/../share/kivrel/manual/index.html.
    static std::string ManualPath();
};

}  // namespace kivrel
