// The Source Manager's selection dialog for MSG_USERSELECT.
#pragma once

#include "twain/TwainTypes.h"

#include <vector>

class QWidget;

namespace twain {

// Object names, for tests that drive the dialog.
constexpr const char* kSelectDialogName = "twainSelectSourceDialog";
constexpr const char* kSelectListName = "sources";
constexpr const char* kSelectButtonName = "selectButton";
constexpr const char* kCancelButtonName = "cancelButton";

// Shows the sources modally with `preselected` highlighted. Returns the index
// chosen, or -1 when the user cancelled.
int RunSelectSourceDialog(const std::vector<TW_IDENTITY>& sources, int preselected, QWidget* parent);

}  // namespace twain
