// The Source Manager's selection dialog for MSG_USERSELECT.
#pragma once

#include "twain/TwainTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace twain {

// Object names, for tests that drive the dialog.
constexpr const char* kSelectDialogName = "twainSelectSourceDialog";
constexpr const char* kSelectListName = "sources";
constexpr const char* kSelectButtonName = "selectButton";
constexpr const char* kCancelButtonName = "cancelButton";
constexpr const char* kRescanButtonName = "rescanButton";
constexpr const char* kNoticeName = "notice";

struct SelectSourceRequest {
    std::vector<TW_IDENTITY> sources;
    int preselected = 0;
    // A line above the list (the default source that was not found), or empty.
    std::string notice;
    // "Neu suchen": the sources found when asked again.
    std::function<std::vector<TW_IDENTITY>()> rescan;
};

// Shows the sources modally. Returns the one chosen, or nothing when the
// user cancelled.
std::optional<TW_IDENTITY> RunSelectSourceDialog(const SelectSourceRequest& request, QWidget* parent);
// The same without a notice or a new search: the index chosen, or -1.
int RunSelectSourceDialog(const std::vector<TW_IDENTITY>& sources, int preselected, QWidget* parent);

}  // namespace twain
