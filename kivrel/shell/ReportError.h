// The application's one way of telling the user that an image or file operation failed.
#pragma once

#include <functional>

namespace kivrel {

// Error codes passed to ReportError.
constexpr int ERR_FORMAT = -101;       // not a suitable image file format
constexpr int ERR_OPEN = -102;         // the file cannot be opened
constexpr int ERR_READ = -103;         // the file cannot be read, possibly damaged
constexpr int ERR_TIFF_FORMAT = -104;
constexpr int ERR_BMP_FORMAT = -105;
constexpr int ERR_COLOR = -106;        // colour and grey images are not suitable
constexpr int ERR_COMPRESSION = -107;
constexpr int ERR_WRITE = -108;
constexpr int ERR_MEMORY = -110;
constexpr int ERR_STORAGE = -111;
constexpr int ERR_CODEC = -120;

// Shows the code's German message with the application name as caption and
// returns 0, so that a caller can report and fail in one step. For the memory
// codes and every code without a message of its own it then asks the main
// window to close (posted: handled once the current operation has returned).
int ReportError(int code);

// How the main window is asked to close. The shell installs its own; until
// one is installed a close request does nothing.
void SetCloseRequester(std::function<void()> requester);

}  // namespace kivrel
