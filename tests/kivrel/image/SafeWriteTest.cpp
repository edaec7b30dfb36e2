// Replacing user-named files: permissions, links, and what an unfinished
// write leaves behind.
#include "kivrel/image/SafeWrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ImageTestUtil.h"
#include "tests/support/FileSizeLimit.h"

namespace {

namespace fs = std::filesystem;
using kivrel::SafeWrite;

// Every test starts in a folder that has been emptied and created again, so Files() lists just
// what the test itself made. A temporary file left behind by a write therefore shows up as an
// extra name.
struct SafeWriteTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        dir = imagetest::TempPath("safewrite");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // Sorted, because directory iteration has no fixed order and the tests compare the whole list.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // True means that stdio took all the bytes, not that they reached the file: a short text may
    // still sit in the stream's buffer until the commit.
    static bool Put(SafeWrite& w, const std::string& text) {
        return w.Open() && std::fwrite(text.data(), 1, text.size(), w.Stream()) == text.size();
    }
    // Follows links, and the mask keeps the permission bits while dropping the file type.
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
};

TEST_F(SafeWriteTest, ANewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
    // The umask belongs to the whole process, so the old one is put back below. With 027 a file
    // requested as 0666 comes out as 0640.
    const mode_t oldMask = umask(027);
    {
        SafeWrite w(Path("neu.bmp"));
        ASSERT_TRUE(Put(w, "neu"));
        // Until the commit only the new file of its own exists, already with the final mode.
        EXPECT_EQ(Mode(w.TemporaryPath()), 0640u);
        EXPECT_FALSE(fs::exists(Path("neu.bmp")));
        ASSERT_TRUE(w.Commit());
    }
    imagetest::WriteBytes(Path("alt.tif"), {'a'});
    // 0604 is not what the umask would give a new file (0640), so a kept mode can be told from a
    // fresh one.
    ASSERT_EQ(chmod(Path("alt.tif").c_str(), 0604), 0);
    {
        SafeWrite w(Path("alt.tif"));
        ASSERT_TRUE(Put(w, "neu"));
        ASSERT_TRUE(w.Commit());
    }
    umask(oldMask);
    EXPECT_EQ(Mode(Path("neu.bmp")), 0640u);
    EXPECT_EQ(Mode(Path("alt.tif")), 0604u);
    EXPECT_EQ(imagetest::ReadBytes(Path("alt.tif")), (std::vector<uint8_t>{'n', 'e', 'u'}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"alt.tif", "neu.bmp"}));
}

TEST_F(SafeWriteTest, ALinkKeepsPointingAtTheFileThatIsReplaced) {
    fs::create_directories(Path("echt"));
    imagetest::WriteBytes(Path("echt/seite.bmp"), {'a'});
    // The link's text is relative and resolves from the link's own folder, not from the working
    // directory.
    fs::create_symlink("echt/seite.bmp", Path("verweis.bmp"));
    SafeWrite w(Path("verweis.bmp"));
    ASSERT_TRUE(Put(w, "neu"));
    ASSERT_TRUE(w.Commit());
    EXPECT_TRUE(fs::is_symlink(Path("verweis.bmp")));
    EXPECT_EQ(imagetest::ReadBytes(Path("echt/seite.bmp")), (std::vector<uint8_t>{'n', 'e', 'u'}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"echt", "verweis.bmp"}));
}

TEST_F(SafeWriteTest, AnUnfinishedWriteLeavesTheTargetAndNothingElse) {
    imagetest::WriteBytes(Path("alt.bmp"), {'a'});
    {
        SafeWrite w(Path("alt.bmp"));
        ASSERT_TRUE(Put(w, "halb"));
    }  // never committed
    {
        SafeWrite w(Path("alt.bmp"));
        ASSERT_TRUE(Put(w, "halb"));
        w.Discard();
        EXPECT_FALSE(w.Commit());
    }
    {
        // Buffered bytes that only the commit's flush finds no room for.
        SafeWrite w(Path("alt.bmp"));
        // Declared after the writer, so the limit is lifted before the writer's destructor runs.
        // Put still succeeds because 100 bytes fit in the stdio buffer.
        suite::FileSizeLimit limit(2);
        ASSERT_TRUE(limit.Ok());
        ASSERT_TRUE(Put(w, std::string(100, 'x')));
        EXPECT_FALSE(w.Commit());
    }
    EXPECT_EQ(imagetest::ReadBytes(Path("alt.bmp")), (std::vector<uint8_t>{'a'}));
    EXPECT_EQ(Files(), std::vector<std::string>{"alt.bmp"});

    // No folder to create the file in: nothing to commit.
    SafeWrite missing(Path("fehlt/x.bmp"));
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.Stream(), nullptr);
}

TEST_F(SafeWriteTest, ADeviceIsWrittenInPlace) {
    SafeWrite w("/dev/null");
    ASSERT_TRUE(Put(w, "neu"));
    // No temporary path means there is nothing to rename over the device, which must still be a
    // device afterwards.
    EXPECT_TRUE(w.TemporaryPath().empty());
    EXPECT_TRUE(w.Commit());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
