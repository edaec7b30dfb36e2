/*
 * Finds a temporary folder, creates new files there and deletes files. CreateTempFile asks for the
 * folder on each call, then tries numbered names until an exclusive open succeeds. The caller owns
 * the returned descriptor and must close it.
 */
#include "win32/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

bool UsableFolder(const char* path) {
    struct stat st;
    // Creating a file in a folder takes both write and search permission.
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0;
}

// Numbers are tried from a start that differs between processes, so that two
// programs rarely meet on the same name; O_EXCL settles every meeting.
unsigned NextNumber() {
    static std::atomic<unsigned> next{static_cast<unsigned>(getpid()) * 7919u +
                                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() % 100000)};
    return next++ % 1000000000u;
}

}  // namespace

std::string GetTempFolder() {
    for (const char* name : {"TMP", "TMPDIR"}) {
        const char* folder = std::getenv(name);
        if (UsableFolder(folder)) return folder;
    }
    return UsableFolder("/tmp") ? "/tmp" : std::string();
}

int CreateTempFile(const std::string& suffix, std::string& path) {
    path.clear();
    std::string folder = GetTempFolder();
    if (folder.empty()) return -1;
    if (folder.back() != '/') folder += '/';
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string name = folder + std::to_string(NextNumber()) + suffix;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = std::move(name);
            return fd;
        }
        // Only a name already taken is worth another number; other errors end the search at once.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool DeleteFile(const char* path) {
    struct stat st;
    // lstat does not follow links, so a link to a folder is itself removed and its target left
    // alone.
    if (!path || lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlink(path) == 0;
}
