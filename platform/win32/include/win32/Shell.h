// Starting another program with a file, as the desktop's shell does.
#pragma once

#include "win32/WindowMessages.h"

constexpr int SW_SHOWNORMAL = 1;

// Starts the program `file` with `argument` as its single argument (none when
// null), verb "open" (or null) only. The program is started directly, never
// through a shell: no character of the argument or of the program's path has
// any meaning beyond naming a file. A bare name is looked up in PATH. The
// program runs on its own (nothing waits for it, and it is no child of this
// process once started), in `directory` when one is given. `owner` and `show`
// are accepted for the callers' sake; a desktop program shows itself.
// Returns true once the program has been started; false when it cannot be
// (missing, not executable, not a program).
bool ShellExecute(HWND owner, const char* verb, const char* file, const char* argument, const char* directory,
                  int show);
