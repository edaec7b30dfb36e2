#include "win32/Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsProgram(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it names a folder, else the first match in PATH.
std::string ResolveProgram(const char* file) {
    if (std::strchr(file, '/')) return IsProgram(file) ? std::string(file) : std::string();
    const char* env = std::getenv("PATH");
    const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        // An empty entry is the current folder.
        std::string candidate = colon > start ? path.substr(start, colon - start) : std::string(1, '.');
        candidate.push_back('/');
        candidate.append(file);
        if (IsProgram(candidate)) return candidate;
        start = colon + 1;
    }
    return std::string();
}

void ReportErrno(int fd) {
    const int error = errno;
    [[maybe_unused]] const ssize_t n = write(fd, &error, sizeof error);
}

}  // namespace

bool ShellExecute(HWND, const char* verb, const char* file, const char* argument, const char* directory, int) {
    if (!file || !*file || (verb && std::strcmp(verb, "open") != 0)) return false;
    std::string program = ResolveProgram(file);
    if (program.empty()) return false;
    // Everything the new process needs is made here: after fork only
    // async-signal-safe calls are allowed.
    std::string arg = argument ? argument : "";
    std::vector<char*> argv{program.data()};
    if (argument) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t helper = fork();
    if (helper == 0) {
        // The helper starts the program and leaves at once, so that the
        // program is adopted by the system and never lingers as our child.
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            for (int s = 1; s < NSIG; ++s) sigaction(s, &standard, nullptr);
            // Nothing this program has open reaches the other one.
            close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
            if (directory && *directory && chdir(directory) != 0) {
                ReportErrno(report[1]);
                _exit(127);
            }
            execv(argv[0], argv.data());
            ReportErrno(report[1]);
            _exit(127);
        }
        if (child < 0) ReportErrno(report[1]);
        _exit(0);
    }
    close(report[1]);
    if (helper < 0) {
        close(report[0]);
        return false;
    }
    int status = 0;
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without a word when the program has replaced the child.
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return n == 0;
}
