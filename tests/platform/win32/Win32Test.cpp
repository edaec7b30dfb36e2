/*
 * Checks the Win32-style calls for memory blocks, window messages, temporary files, deletion and
 * program launching by their visible effects. The launch tests talk through the file system:
 * Folder makes an empty directory, a small shell script is written into it, ShellExecute starts
 * the script, and Recorded polls for its output, because a started program is no child that could
 * be waited for. ScopedEnv replaces environment variables for a scope, so that changes to TMP,
 * TMPDIR and PATH do not reach later tests. Folder itself reads TMPDIR, so folders are made before
 * a test replaces that variable.
 */
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "win32/Files.h"
#include "win32/GlobalMemory.h"
#include "win32/Shell.h"
#include "win32/WindowMessages.h"

TEST(GlobalMemory, BlocksLockNestAndFreeOnce) {
    // Counts are compared with this starting value, so blocks still held elsewhere in the process
    // do not disturb the test.
    const size_t before = GlobalLiveBlocks();
    HGLOBAL h = GlobalAlloc(GHND, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    EXPECT_EQ(GlobalLiveBlocks(), before + 1);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
    // The second lock gives the same address and raises the lock count to 2; the first unlock
    // leaves 1 and returns nonzero, the second reaches 0.
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_NE(GlobalUnlock(h), 0);  // still locked once
    EXPECT_EQ(GlobalUnlock(h), 0);
    // Null means success here; a failed free hands the handle back, which is how the repeated free
    // below shows its refusal.
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalLiveBlocks(), before);
    // A freed handle is refused, not dereferenced.
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
}

TEST(GlobalMemory, EmptyBlockIsValid) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(h, nullptr);
    // Even a block of no bytes has an address, so a null from GlobalLock means failure and not
    // emptiness.
    EXPECT_NE(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    // The block is still locked at this point, and the free succeeds all the same.
    EXPECT_EQ(GlobalFree(h), nullptr);
}

namespace {
// Records window messages in order of arrival, in two vectors that share an index, and answers
// each with wParam + lParam so that a sender can check the way back.
class Receiver : public QWidget {
public:
    std::vector<UINT> seen;
    std::vector<bool> posted;
    bool event(QEvent* e) override {
        // The cast below is valid only after this check, since Qt delivers its own events here
        // too.
        if (e->type() == WindowMessageEvent::EventType()) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            seen.push_back(m->message);
            posted.push_back(m->posted);
            m->result = static_cast<LRESULT>(m->wParam + m->lParam);
            return true;
        }
        return QWidget::event(e);
    }
};
}  // namespace

TEST(WindowMessages, SendIsSynchronousAndPostWaitsForTheLoop) {
    // QApplication keeps references to argc and argv, so both are declared before it and outlive
    // it. The widget comes after it, because a QWidget needs a living application.
    int argc = 1;
    char name[] = "win32_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Receiver w;
    // The sum 2 + 3 written into the event's result comes back as the return value, so the handler
    // has run before SendMessage returns.
    EXPECT_EQ(SendMessage(&w, WM_USER + 1, 2, 3), 5);
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_TRUE(PostMessage(&w, WM_USER + 2, 0, 0));
    EXPECT_EQ(w.seen.size(), 1u);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.seen.size(), 2u);
    EXPECT_EQ(w.seen[1], WM_USER + 2);
    EXPECT_EQ(w.posted, (std::vector<bool>{false, true}));
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
    // Zero is also a possible answer of a handler, so unlike PostMessage this result alone does
    // not tell a missing window.
    EXPECT_EQ(SendMessage(nullptr, WM_USER, 0, 0), 0);
}

TEST(WindowMessages, RegisteredNumbersAreStablePerName) {
    UINT a = RegisterWindowMessage("first");
    UINT b = RegisterWindowMessage("second");
    // Registered messages start at 0xC000 in Win32, clear of the private numbers counted up from
    // WM_USER.
    EXPECT_GE(a, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage("first"), a);
}

// ------------------------------------------------- temporary files, deletion

namespace {

// A fresh folder under the test's own TMPDIR.
std::string Folder(const std::string& name) {
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name;
    // Leftovers of an earlier run would upset tests that expect a file to be absent or wait for
    // one to appear.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

// Sets an environment variable for the scope; null unsets it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string, because the pointer from getenv may no longer hold the old value
        // after setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // No stored value means the variable was unset, which is restored as such and not as an
        // empty string.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(TempFiles, TheFolderIsTmpThenTmpdirThenSlashTmp) {
    const std::string a = Folder("env_tmp"), b = Folder("env_tmpdir");
    struct Case {
        const char* tmp;
        const char* tmpdir;
        std::string expected;
    };
    const std::string missing = a + "/fehlt";
    const std::string file = a + "/datei";
    std::ofstream(file) << "x";
    // A variable counts only if it names an existing folder: unset, empty, missing and plain-file
    // values of TMP all fall through. With TMP naming the file and TMPDIR unset, the answer is
    // "/tmp".
    for (const Case& c : {Case{a.c_str(), b.c_str(), a}, Case{nullptr, b.c_str(), b}, Case{"", b.c_str(), b},
                          Case{missing.c_str(), b.c_str(), b}, Case{file.c_str(), nullptr, "/tmp"},
                          Case{nullptr, nullptr, "/tmp"}}) {
        ScopedEnv tmp("TMP", c.tmp), tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(GetTempFolder(), c.expected) << (c.tmp ? c.tmp : "-") << " " << (c.tmpdir ? c.tmpdir : "-");
    }
}

TEST(TempFiles, EachCallCreatesANewDecimalNamedFileForTheUserAlone) {
    const std::string folder = Folder("created");
    ScopedEnv tmp("TMP", folder.c_str());
    std::set<std::string> paths;
    // The files stay in place during the loop, so each new name must also avoid the earlier ones;
    // the set would shrink below 20 on a repeat.
    for (int i = 0; i < 20; ++i) {
        std::string path;
        const int fd = CreateTempFile(".bmp", path);
        ASSERT_GE(fd, 0);
        ASSERT_FALSE(path.empty());
        // The descriptor is the file's: what goes through it is in the file.
        ASSERT_EQ(write(fd, "x", 1), 1);
        close(fd);
        const std::filesystem::path p(path);
        EXPECT_EQ(p.parent_path(), folder);
        const std::string name = p.filename().string();
        ASSERT_GT(name.size(), 4u);
        EXPECT_EQ(name.substr(name.size() - 4), ".bmp");
        // The first character that is no digit must be the dot of the suffix: in "123.bmp" that is
        // index 3, which is 7 - 4.
        EXPECT_EQ(name.find_first_not_of("0123456789"), name.size() - 4) << name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link in place of the file would fail the next
        // check.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 1);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 20u);
}

TEST(DeleteFile, DeletesFilesAndLinksButNoFolders) {
    const std::string folder = Folder("delete");
    const std::string file = folder + "/a.bmp", link = folder + "/link";
    std::ofstream(file) << "x";
    std::filesystem::create_symlink(file, link);
    EXPECT_TRUE(DeleteFile(link.c_str()));
    EXPECT_TRUE(std::filesystem::exists(file));  // the link went, not its target
    EXPECT_TRUE(DeleteFile(file.c_str()));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(DeleteFile(file.c_str()));
    // The folder is empty by now, so it is refused for being a folder and not for its contents.
    EXPECT_FALSE(DeleteFile(folder.c_str()));
    EXPECT_TRUE(std::filesystem::exists(folder));
    EXPECT_FALSE(DeleteFile(nullptr));
}

// ------------------------------------------------------------ shell execute

namespace {

// A program that writes its argument count and arguments, NUL-separated, to `out`.
std::string Recorder(const std::string& folder, const std::string& name, const std::string& out) {
    const std::string path = folder + "/" + name;
    // The script writes to a ".part" file and renames it, so the output name appears only once the
    // content is complete. The stream is a temporary and closes at the end of the statement,
    // before the script can be started. The output path stands in single quotes and must not
    // contain one.
    std::ofstream(path) << "#!/bin/sh\n{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
                        << out << ".part'\nmv '" << out << ".part' '" << out << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// What the recorder wrote, once it has: the count, then the arguments.
std::vector<std::string> Recorded(const std::string& out) {
    // Waits at most 1000 times 10 ms, about ten seconds. After that the file cannot be opened and
    // an empty list is returned, so the comparison fails instead of hanging.
    for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out, std::ios::binary);
    std::vector<std::string> fields;
    std::string field;
    while (std::getline(in, field, '\0')) fields.push_back(field);
    return fields;
}

}  // namespace

TEST(ShellExecute, TheProgramGetsThePathAsItsOneUnchangedArgument) {
    const std::string folder = Folder("Ziel programme");
    const std::string out = folder + "/record";
    const std::string program = Recorder(folder, "ziel", out);
    // A shell parsing this text would split it or create one of the planted files; the recorded
    // count "1" and the unchanged text show that none did.
    const std::string argument = folder + "/Bild \"1\" 'a' $(touch " + folder + "/planted) `touch " + folder +
                                 "/planted2`; touch " + folder + "/planted3 | & > .bmp";
    ASSERT_TRUE(ShellExecute(nullptr, "open", program.c_str(), argument.c_str(), nullptr, SW_SHOWNORMAL));
    EXPECT_EQ(Recorded(out), (std::vector<std::string>{"1", argument}));
    for (const char* planted : {"/planted", "/planted2", "/planted3"})
        EXPECT_FALSE(std::filesystem::exists(folder + planted)) << planted;

    // Without an argument, the program gets none.
    std::filesystem::remove(out);
    ASSERT_TRUE(ShellExecute(nullptr, nullptr, program.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_EQ(Recorded(out), std::vector<std::string>{"0"});
    // Nothing is left to wait for: the program is no child of ours.
    errno = 0;
    // A running child would give 0 and a finished one its process id; WNOHANG keeps the call from
    // blocking.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ShellExecute, ABareNameIsFoundInPathAndTheProgramRunsInTheGivenFolder) {
    const std::string folder = Folder("path_search");
    const std::string out = folder + "/where";
    const std::string path = folder + "/zeige";
    std::ofstream(path) << "#!/bin/sh\npwd > '" << out << ".part'\nmv '" << out << ".part' '" << out << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    const std::string work = Folder("work");
    // The search must get past a folder that does not exist. The system folders stay in the list
    // because the script itself calls mv.
    ScopedEnv env("PATH", ("/nonexistent:" + folder + ":/bin:/usr/bin").c_str());
    ASSERT_TRUE(ShellExecute(nullptr, "open", "zeige", "x", work.c_str(), SW_SHOWNORMAL));
    // pwd writes no NUL, so Recorded returns the whole output as one field, line feed included.
    EXPECT_EQ(Recorded(out), std::vector<std::string>{work + "\n"});
}

TEST(ShellExecute, WhatIsNoProgramIsNotStarted) {
    const std::string folder = Folder("not_programs");
    const std::string planted = folder + "/ran";
    // A script without "#!" would only run through a shell.
    const std::string bare = folder + "/ohne_kopf";
    std::ofstream(bare) << "touch '" << planted << "'\n";
    std::filesystem::permissions(bare, std::filesystem::perms::owner_all);
    const std::string plain = folder + "/nicht_ausfuehrbar";
    std::ofstream(plain) << "#!/bin/sh\ntouch '" << planted << "'\n";
    // In order: no interpreter line, no execute permission, a folder, a missing path, a name not
    // found in PATH, and an empty name.
    for (const std::string& file : {bare, plain, folder, folder + "/fehlt", std::string("kein-solches-programm-xyz"),
                                    std::string()})
        EXPECT_FALSE(ShellExecute(nullptr, "open", file.c_str(), "a.bmp", nullptr, SW_SHOWNORMAL)) << file;
    const std::string good = Recorder(folder, "gut", folder + "/record");
    // The program itself is startable, so this refusal comes from the verb and the next from the
    // missing working folder.
    EXPECT_FALSE(ShellExecute(nullptr, "print", good.c_str(), "a.bmp", nullptr, SW_SHOWNORMAL));
    EXPECT_FALSE(ShellExecute(nullptr, "open", good.c_str(), "a.bmp", (folder + "/fehlt").c_str(), SW_SHOWNORMAL));
    // A program started by mistake would run on its own, so it gets time to leave its trace before
    // the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(planted));
    EXPECT_FALSE(std::filesystem::exists(folder + "/record"));
}
