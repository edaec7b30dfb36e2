// The backends for real machines. Nothing here writes to a real port: /dev/port
// is exercised on an ordinary file standing for the port space, and a real port
// is only read, and only when TORV1284_REAL_PORT names its base.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "windk/RealHal.h"

namespace {

std::string TempPath(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/" + name;
}

TEST(Hal, WithoutAPortReadsFloatAndWritesGoNowhere) {
    windk::Hal previous = windk::InstallHal({});
    WRITE_PORT_UCHAR(0x378, 0x12);
    EXPECT_EQ(READ_PORT_UCHAR(0x378), 0xFF);
    windk::InstallHal(previous);
}

TEST(SystemClock, StallsAtLeastAsLongAsAsked) {
    windk::SystemClock clock;
    const LONGLONG t0 = clock.SystemTime();
    clock.Stall(1500);
    const LONGLONG t1 = clock.SystemTime();
    EXPECT_GE(t1 - t0, 15000);
    clock.Sleep(20000);
    EXPECT_GE(clock.SystemTime() - t1, 20000);
}

TEST(DevPortIo, MissingDeviceIsAClearError) {
    std::string error;
    EXPECT_EQ(windk::DevPortIo::Open(TempPath("no-such-port-device"), &error), nullptr);
    EXPECT_NE(error.find("no-such-port-device"), std::string::npos);
    EXPECT_NE(error.find("No such file"), std::string::npos);
    EXPECT_NE(error.find("--simulate"), std::string::npos);
}

TEST(DevPortIo, RefusedAccessSaysRootIsNeeded) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens any file; the refusal shows only for other users";
    const std::string path = TempPath("locked-port");
    std::ofstream(path) << "x";
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    std::string error;
    EXPECT_EQ(windk::DevPortIo::Open(path, &error), nullptr);
    EXPECT_NE(error.find("needs root"), std::string::npos) << error;
    unlink(path.c_str());
}

TEST(DevPortIo, ReadsAndWritesAtThePortsOffset) {
    // An ordinary file stands for the port space: offset = port address.
    const std::string path = TempPath("port-space");
    std::ofstream(path, std::ios::binary) << std::string(0x800, '\0');
    std::string error;
    auto io = windk::DevPortIo::Open(path, &error);
    ASSERT_NE(io, nullptr) << error;
    io->Write(0x378, 0xA5);
    io->Write(0x37A, 0x0C);
    EXPECT_EQ(io->Read(0x378), 0xA5);
    EXPECT_EQ(io->Read(0x37A), 0x0C);
    EXPECT_EQ(io->Read(0x379), 0x00);
    EXPECT_TRUE(io->LastError().empty());
    EXPECT_EQ(io->Read(0x9000), 0xFF);  // past the end: nothing answers
    EXPECT_NE(io->LastError().find("0x9000"), std::string::npos);
    io.reset();

    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 0x800u);
    EXPECT_EQ(static_cast<UCHAR>(bytes[0x378]), 0xA5);
    unlink(path.c_str());
}

TEST(DevPortIo, RealPortStatusIsReadable) {
    const char* base = std::getenv("TORV1284_REAL_PORT");
    if (!base) GTEST_SKIP() << "set TORV1284_REAL_PORT=0x378 (as root) to read a real port's status register";
    std::string error;
    auto io = windk::DevPortIo::Open(windk::DevPortIo::kDefaultPath, &error);
    if (!io) GTEST_SKIP() << error;
    io->Read(std::strtoul(base, nullptr, 0) + 1);  // reading the status register changes nothing on the port
    EXPECT_TRUE(io->LastError().empty()) << io->LastError();
}

}  // namespace
