// How the image module tells of its failures. It shows nothing itself: it
// calls ReportError, which the program that links the module defines (the
// program's error reporter with its message box and close request, or the
// converter's line on standard error). The image module links no user
// interface that way.
#pragma once

#include <string>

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

// Tells the user of the failure `code` and returns 0, so that a caller can
// report and fail in one step. Defined by the program, not by this module.
int ReportError(int code);

// The German message for `code`: the code's own text, or the general one
// followed by the code. `ends` says whether the program should then end
// (memory codes and codes without a text of their own).
struct ErrorMessage {
    std::string text;
    bool ends;
};
ErrorMessage GetErrorMessage(int code);

}  // namespace kivrel
