// The application's one way of telling the user that an image or file operation failed.
#pragma once

#include <functional>

#include "kivrel/image/Report.h"

namespace kivrel {

// Shows the code's German message with the application name as caption and
// returns 0, so that a caller can report and fail in one step. For the memory
// codes and every code without a message of its own it then asks the main
// window to close (posted: handled once the current operation has returned).
// The image module reports through this function too (kivrel/image/Report.h).
int ReportError(int code);

// How the main window is asked to close. The shell installs its own; until
// one is installed a close request does nothing.
void SetCloseRequester(std::function<void()> requester);

}  // namespace kivrel
