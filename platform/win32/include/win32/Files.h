// Temporary files and file deletion, as the program's runtime offers them.
#pragma once

#include <string>

// The folder temporary files go to: the one named by TMP, else by TMPDIR,
// else /tmp, whichever is first an existing folder this process may create
// files in. Empty when none is.
std::string GetTempFolder();

// Creates a new, empty file in the temporary folder, named by a decimal
// number followed by `suffix` (".bmp"), readable and writable by the user
// only. The file is created exclusively: a file or link that already has the
// name is never used, so nobody can plant the file beforehand. Returns its
// full path, or an empty string when no file could be created.
std::string CreateTempFile(const std::string& suffix);

// Deletes the file; false when it cannot be deleted (missing, a folder, no
// right to).
bool DeleteFile(const char* path);
