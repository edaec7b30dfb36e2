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
// name is never used, so nobody can plant the file beforehand. Returns the
// descriptor it was created with, open for writing, and sets `path` to its
// full path; -1 when no file could be created. Write through the descriptor:
// opening the name again would undo what the exclusive create protects.
int CreateTempFile(const std::string& suffix, std::string& path);

// Deletes the file; false when it cannot be deleted (missing, a folder, no
// right to).
bool DeleteFile(const char* path);
