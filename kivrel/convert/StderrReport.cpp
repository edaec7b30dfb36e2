// The converter's error reporter: the program's German message on standard
// error. A batch tool has no one to click a box, needs no display, and goes
// on to its own exit status instead of a close request.
#include <cstdio>

#include "kivrel/image/Report.h"

namespace kivrel {

int ReportError(int code) {
    std::fprintf(stderr, "kivrel-convert: %s\n", GetErrorMessage(code).text.c_str());
    return 0;
}

}  // namespace kivrel
