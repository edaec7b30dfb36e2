// Replacing a user-named file so that a failed write never costs the old one.
//
// The new content goes to a file of its own in the target's folder, created
// exclusively with the mode the target would get (the umask for a new file,
// the old file's mode for an existing one). Only once everything was written,
// flushed and synced does it take the target's name, in one rename; on any
// failure it is removed and the target is left as it was. A target that is a
// link is replaced where the link points; an existing target that is not a
// regular file (a device, a pipe) is written in place, since it cannot be
// renamed over.
//
// Plain POSIX, no Qt: the image writers and the command-line tools use it.
#pragma once

#include <cstdio>
#include <string>

namespace kivrel {

class SafeWrite {
public:
    explicit SafeWrite(std::string target);
    SafeWrite(const SafeWrite&) = delete;
    SafeWrite& operator=(const SafeWrite&) = delete;
    ~SafeWrite();  // removes a new file that was not committed

    // Creates the new file; false (errno set) when it cannot be created.
    bool Open();
    // The new file, open for writing and seeking; null before Open succeeded.
    // Close it only through Commit or Discard.
    std::FILE* Stream() const { return m_stream; }
    // Flushes and syncs the new file and renames it over the target. False
    // when any step failed; then the new file is gone and the target unchanged.
    bool Commit();
    // Drops the new file; the target stays as it was.
    void Discard();

    // The name of the new file while it is open (empty when writing in place).
    const std::string& TemporaryPath() const { return m_temp; }

private:
    std::string m_target;  // where the file ends up (a link resolved)
    std::string m_temp;
    std::FILE* m_stream = nullptr;
    bool m_inPlace = false;
};

}  // namespace kivrel
