#include "kivrel/image/SafeWrite.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace kivrel {
namespace {

// Eight letters that another writer in the same folder is unlikely to pick;
// O_EXCL settles it when one does.
std::string Letters() {
    static std::atomic<unsigned> counter{0};
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
        r = static_cast<uint64_t>(getpid()) << 32 ^ counter++;
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i, r /= 36) s += kAlphabet[r % 36];
    return s;
}

// Where a write to `path` should land: through a link to the file it names.
std::string Resolve(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    return path;
}

void SyncFolder(const std::string& folder) {
    // The rename itself is durable only once the folder is; a failure here
    // loses nothing that was there before, so it is not reported.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

SafeWrite::SafeWrite(std::string target) : m_target(Resolve(target)) {}

SafeWrite::~SafeWrite() { Discard(); }

bool SafeWrite::Open() {
    if (m_stream) return true;
    struct stat st;
    const bool exists = stat(m_target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        m_inPlace = true;
        m_stream = std::fopen(m_target.c_str(), "wb");
        return m_stream != nullptr;
    }

    const size_t slash = m_target.rfind('/');
    const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    const std::string prefix = (slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1)) + "." + name + ".";
    // A new file gets what the umask leaves of 0666, as a plain create would;
    // a replaced one keeps its permissions.
    const mode_t mode = exists ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = prefix + Letters();
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (exists) fchmod(fd, st.st_mode & 0777);
        m_stream = fdopen(fd, "wb");
        if (!m_stream) {
            const int saved = errno;
            close(fd);
            unlink(temp.c_str());
            errno = saved;
            return false;
        }
        m_temp = std::move(temp);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool SafeWrite::Commit() {
    if (!m_stream) return false;
    std::FILE* stream = std::exchange(m_stream, nullptr);
    if (m_inPlace) {
        const bool flushed = std::fflush(stream) == 0;
        return (std::fclose(stream) == 0) && flushed;
    }

    bool ok = std::fflush(stream) == 0 && !std::ferror(stream) && fsync(fileno(stream)) == 0;
    ok = (std::fclose(stream) == 0) && ok;
    ok = ok && std::rename(m_temp.c_str(), m_target.c_str()) == 0;
    if (!ok) {
        unlink(m_temp.c_str());
        m_temp.clear();
        return false;
    }
    m_temp.clear();
    SyncFolder(FolderOf(m_target));
    return true;
}

void SafeWrite::Discard() {
    if (m_stream) std::fclose(std::exchange(m_stream, nullptr));
    if (!m_temp.empty()) unlink(m_temp.c_str());
    m_temp.clear();
}

}  // namespace kivrel
