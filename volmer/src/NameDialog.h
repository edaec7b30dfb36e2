// The file-name dialogs: the algorithm behind the three exports, and the seam
// between it and the chooser that asks the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volmer.h"

namespace volmer {

struct NameFilter {
    std::string text;     // as shown in the type list
    std::string pattern;  // e.g. "*.bmp", several joined by ';'
};

struct NameDialogRequest {
    bool save = false;              // save chooser, else open chooser
    bool confirmOverwrite = false;  // ask before an existing file is replaced
    void* owner = nullptr;          // the caller's X11 window id, or null
    std::string title;              // empty: the chooser's default caption
    std::string initialName;
    std::string initialFolder;      // ends with '/'; empty when none is known
    std::string defaultExtension;   // appended to a name typed without one
    std::vector<NameFilter> filters;  // the first one is preselected
};

struct NameDialogAnswer {
    enum Outcome { kChosen, kCancelled, kFailed } outcome = kFailed;
    std::string path;     // kChosen: the chosen file, default extension applied
    int filterIndex = 0;  // kChosen: the filter in force when the user closed the chooser
};

class NameDialog {
public:
    virtual ~NameDialog() = default;
    virtual NameDialogAnswer Run(const NameDialogRequest& request) = 0;
};

// The desktop's file chooser through GTK 3.
NameDialog& DesktopNameDialog();

enum class NameDialogKind { kOpen, kSave, kSaveNoConfirm };

// Runs the whole algorithm: checks the dialogSpec, works out the initial name and
// folder, the default extension and the filters, asks `dialog`, and on a choice
// writes fileName, fileType and compression. Returns 0, 248 or 249.
uint8_t SelectName(NameDialog& dialog, NameDialogKind kind, void* owner, const NameDialogSpec& dialogSpec,
                   ImageFileInfo& info);

// "scan" with extension "bmp" gives "scan.bmp"; a name whose last part has a
// dot already, or an empty extension, leaves the name as it is.
std::string WithDefaultExtension(const std::string& path, const std::string& extension);

}  // namespace volmer
