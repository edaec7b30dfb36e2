// torv1284d and torv1284ctl as a person runs them: the simulated mode, the
// messages and exit codes, a refused configuration, and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program. Both posix_spawn calls pass it on, so
// the children see the test's own environment.
extern char** environ;

namespace {

// Only the parent of the returned path is created; the last component is removed and left absent.
// Temp("wide") gives /tmp/daemon/wide when TMPDIR is unset, so a test can write wide.conf beside
// it at once, while the daemon has to make the folder for its socket.
std::string Temp(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path p = std::filesystem::path(tmp ? tmp : "/tmp") / "daemon" / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p.parent_path());
    return p.string();
}

// After Execute, exit is the program's own code, or 128 plus the signal number if a signal ended
// it.
struct Outcome {
    int exit = -1;
    std::string out, err;
};

// Runs a program to its end with `input` on its standard input.
Outcome Execute(std::vector<std::string> args, const std::string& input = "") {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child performs these actions in the order they were added, so the pipe ends are first
    // copied to 0, 1 and 2 and only then closed. Closing in[1] there matters: a child holding the
    // write end of its own input would never see it end.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent holds a write end of the output pipes, reading them cannot reach end of
    // file, and both slurp calls below would hang.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The whole input goes out before any output is read, so it has to fit in the pipe's buffer,
    // as the five bytes of "hello" do. The close after it tells the child that the input has
    // ended.
    [[maybe_unused]] ssize_t w = write(in[1], input.data(), input.size());
    close(in[1]);
    Outcome r;
    auto slurp = [](int fd, std::string* into) {
        char b[4096];
        ssize_t n;
        while ((n = read(fd, b, sizeof b)) > 0) into->append(b, static_cast<size_t>(n));
        close(fd);
    };
    // Both pipes are drained at the same time. Read one after the other, a child that filled the
    // second pipe would block and never close the first.
    std::thread t([&] { slurp(err[0], &r.err); });
    slurp(out[0], &r.out);
    t.join();
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Owns one running child. m_pid is positive while there is a process to reap, and -1 after Kill or
// Terminate, so the destructor does not signal it again. Call just one of the two, and once:
// kill() takes -1 to mean every process it may signal.
class Daemon {
public:
    explicit Daemon(std::vector<std::string> extra) {
        std::vector<std::string> args = {TORV1284D};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }
    ~Daemon() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Polls 500 times at 10 ms, about five seconds, and accepts only a socket, so a plain file at
    // that path does not count.
    bool WaitFor(const std::string& socket) {
        for (int i = 0; i < 500; ++i) {
            struct stat st {};
            if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // SIGKILL cannot be caught, so the daemon gets no chance to remove its socket file. Once
    // waitpid returns, the process is gone and the file is stale.
    void Kill() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // A result of 0 means that the daemon handled the signal and exited by itself; dying from
    // SIGTERM would give 128 + 15 = 143.
    int Terminate() {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
};

// Puts the program and the socket option ahead of the commands. Each call is a new process with
// its own connection, so whatever carries over from one call to the next is held by the daemon.
Outcome Ctl(const std::string& socket, std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {TORV1284CTL, "--socket", socket});
    return Execute(args, input);
}

TEST(Daemon, SimulatedModeFromTheCommandLine) {
    const std::string folder = Temp("sim");
    const std::string socket = folder + "/torv1284.sock";
    Daemon d({"--simulate", "--socket", socket});
    ASSERT_TRUE(d.WaitFor(socket));

    Outcome r = Ctl(socket, {"ports"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("port 1: base 0x378, length 8, interrupt vector 7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("port 3: not found"), std::string::npos) << r.out;

    r = Ctl(socket, {"select", "1", "probe", "negotiate", "nibble", "read", "64"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "torv1284 simulated peripheral\n");  // standard output carries only the data
    EXPECT_NE(r.err.find("port kind: 130 ECP"), std::string::npos) << r.err;
    // The greeting, newline included, is 30 bytes, so a read of 64 ends short and still counts as
    // a success.
    EXPECT_NE(r.err.find("read 30 of 64 bytes: STATUS_SUCCESS (0x00000000)"), std::string::npos) << r.err;

    // No port is selected here: the selection made by the previous process still holds. The
    // peripheral echoes what was written, and the detail code of the write survives the read that
    // follows it.
    r = Ctl(socket, {"write", "negotiate", "byte", "read", "5", "error"}, "hello");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "hello");
    EXPECT_NE(r.err.find("wrote 5 of 5 bytes: STATUS_SUCCESS (0x00000000)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("detail code: 13 all bytes were sent"), std::string::npos) << r.err;

    r = Ctl(socket, {"timeouts", "1", "2", "3", "4", "5", "timeouts", "mode"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("T0 1, T1 2, T2 3, T3 4, T4 5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("transfer mode: 0x01 byte"), std::string::npos) << r.out;

    // A command that the device fails exits with 1, wrong usage with 2, and a socket that cannot
    // be reached with 3. The failed selection of port 3 leaves port 1 selected, as the last of
    // these reports shows.
    r = Ctl(socket, {"select", "3"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("select port 3: STATUS_UNSUCCESSFUL (0xC0000001)"), std::string::npos) << r.out;
    r = Ctl(socket, {"negotiate", "0x04"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("STATUS_DATA_LATE_ERROR (0xC000003D)"), std::string::npos) << r.out;
    r = Ctl(socket, {"wait-lines", "0", "status"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("STATUS_DEVICE_BUSY (0x80000011)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("selected port: 1"), std::string::npos) << r.out;

    EXPECT_EQ(Ctl(socket, {"frobnicate"}).exit, 2);
    EXPECT_EQ(Ctl(socket, {"select", "4"}).exit, 2);
    EXPECT_EQ(Ctl(socket, {"timeouts", "1", "2"}).exit, 2);
    r = Ctl(socket + ".missing", {"mode"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_NE(r.err.find("STATUS_OBJECT_NAME_NOT_FOUND"), std::string::npos) << r.err;

    EXPECT_EQ(d.Terminate(), 0);
    // Terminate has already waited for the process to end, so the daemon has had its time to
    // remove the file.
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(Daemon, ConfigurationWithoutTheDeviceEntryDoesNotLoad) {
    const std::string folder = Temp("noentry");
    const std::string config = folder + ".conf";
    std::ofstream(config) << "# no device entry\nsocket = " << folder << "/s.sock\nhardware = simulate\n";
    Outcome r = Execute({TORV1284D, "--config", config});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("STATUS_INSUFFICIENT_RESOURCES (0xC000009A)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Torv12840"), std::string::npos) << r.err;

    std::ofstream(config) << "Torv12840 = 1\nsocket_mode = 0999\n";
    r = Execute({TORV1284D, "--config", config});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(":2: socket_mode"), std::string::npos) << r.err;
}

TEST(Daemon, WiderSocketPermissionsRefuseToStart) {
    const std::string folder = Temp("wide");
    const std::string config = folder + ".conf";
    std::ofstream(config) << "Torv12840 = 1\nsocket = " << folder << "/s.sock\nhardware = simulate\n"
                          << "socket_mode = 0600\n";
    Daemon first({"--config", config});
    ASSERT_TRUE(first.WaitFor(folder + "/s.sock"));
    // Widened behind the service's back, and left behind by a hard kill.
    ASSERT_EQ(chmod((folder + "/s.sock").c_str(), 0666), 0);
    first.Kill();
    // The second start finds the file at 0666, which grants group and others bits that the
    // configured 0600 does not, and must refuse instead of replacing it.
    const Outcome r = Execute({TORV1284D, "--config", config});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("has mode 0666, wider than 0600"), std::string::npos) << r.err;
}

TEST(Daemon, RealPortsNeedPortAccess) {
    if (access("/dev/port", F_OK) == 0) GTEST_SKIP() << "this machine has /dev/port; the test never touches it";
    const std::string folder = Temp("real");
    const Outcome r = Execute({TORV1284D, "--socket", folder + "/s.sock"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("/dev/port"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--simulate"), std::string::npos) << r.err;
}

}  // namespace
