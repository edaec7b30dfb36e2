// Runs the built kivrel-convert as a batch user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

#include "ImageTestUtil.h"
#include "kivrel/image/DibImage.h"
#include "kivrel/image/Tiff.h"
#include "mfc/File.h"
#include "mfc/ScriptedPrompter.h"
#include "tests/support/FileSizeLimit.h"

extern char** environ;

namespace {

using imagetest::Picture;
namespace fs = std::filesystem;

struct Result {
    int exitCode;
    std::string err;
};

// Runs the tool with an environment that has no display of any kind.
Result RunTool(std::vector<std::string> args) {
    const std::string errPath = imagetest::TempPath("convert.err");
    args.insert(args.begin(), KIVREL_CONVERT);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("DISPLAY=", 0) && v.rfind("WAYLAND_DISPLAY=", 0) && v.rfind("QT_QPA_PLATFORM=", 0)) env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::vector<uint8_t> err = imagetest::ReadBytes(errPath);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
}

struct ConvertTest : ::testing::Test {
    mfc::ScriptedPrompter prompter;
    std::string dir;
    const Picture picture = imagetest::Marks(1728, 96);

    void SetUp() override {
        dir = imagetest::TempPath("convert");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void WriteInput(const std::string& name) {
        kivrel::CDibImage image;
        ASSERT_TRUE(imagetest::Load(image, picture));
        ASSERT_EQ(image.WriteBmp(Path(name)), 1);
    }
    Picture Loaded(const std::string& name) {
        kivrel::CDibImage image;
        if (name.ends_with(".bmp")) {
            mfc::CFile file;
            EXPECT_TRUE(file.Open(Path(name), mfc::CFile::modeRead));
            EXPECT_EQ(image.ReadBmp(file), 1);
        } else {
            std::FILE* f = std::fopen(Path(name).c_str(), "rb");
            if (!f) {
                ADD_FAILURE() << "no " << name;
                return {};
            }
            EXPECT_EQ(kivrel::TiffGetPageCount(f), 1);
            EXPECT_EQ(image.ReadTiff(f, 0), 1);
            std::fclose(f);
        }
        return imagetest::FromImage(image);
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ConvertTest, ConvertsAndTurnsAsTheViewsCommandsDo) {
    WriteInput("page.bmp");
    struct Case {
        std::vector<std::string> args;
        std::string out;
        Picture want;
    } cases[] = {
        {{"page.bmp", "page.tif", "--g3"}, "page.tif", picture},
        {{"page.tif", "plain.TIFF"}, "plain.TIFF", picture},
        {{"page.tif", "turned.bmp", "--rotate", "90"}, "turned.bmp", imagetest::Clockwise(picture)},
        {{"--rotate", "-90", "page.bmp", "back.tif"}, "back.tif", imagetest::CounterClockwise(picture)},
        {{"page.bmp", "half.bmp", "--rotate", "180"}, "half.bmp", imagetest::HalfTurn(picture)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.out);
        for (auto& a : c.args)
            if (a.find('.') != std::string::npos) a = Path(a);
        const Result r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (c.out.ends_with(".TIFF")) {
            std::FILE* f = std::fopen(Path(c.out).c_str(), "rb");
            ASSERT_NE(f, nullptr);
            kivrel::CDibImage image;
            ASSERT_EQ(kivrel::TiffGetPageCount(f), 1);
            ASSERT_EQ(image.ReadTiff(f, 0), 1);
            std::fclose(f);
            EXPECT_EQ(imagetest::FromImage(image), c.want);
        } else {
            EXPECT_EQ(Loaded(c.out), c.want);
        }
        EXPECT_EQ(fs::status(Path(c.out)).permissions() & fs::perms::owner_read, fs::perms::owner_read);
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"back.tif", "half.bmp", "page.bmp", "page.tif", "plain.TIFF", "turned.bmp"}));
}

TEST_F(ConvertTest, FailuresPrintTheProgramsMessageAndLeaveAnExistingOutputAlone) {
    WriteInput("page.bmp");
    imagetest::WriteBytes(Path("mm.tif"), {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0});
    imagetest::WriteBytes(Path("broken.bmp"), {'B', 'M', 1, 2, 3});
    imagetest::WriteBytes(Path("out.bmp"), {'o', 'l', 'd'});
    struct Case {
        std::string in, out, message;
    } cases[] = {
        {"missing.bmp", "out.bmp", "Die Datei kann nicht geöffnet werden."},
        {"page", "out.bmp", "Dieses Bild-Dateiformat ist nicht geeignet."},
        {"mm.tif", "out.bmp", "Dieses TIFF-Dateiformat ist nicht geeignet."},
        {"broken.bmp", "out.bmp", "Die Datei kann nicht gelesen werden und ist möglicherweise zerstört."},
        {"page.bmp", "out.jpg", "Nur Bitmap- (.bmp) oder TIFF-Format (.tif) kann gespeichert werden."},
        {"page.bmp", "out", "Nur Bitmap- (.bmp) oder TIFF-Format (.tif) kann gespeichert werden."},
        {"page.bmp", "no/such/out.bmp", "Die Datei kann nicht geöffnet werden."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        const Result r = RunTool({Path(c.in), Path(c.out)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "kivrel-convert: " + c.message + "\n");
        EXPECT_EQ(imagetest::ReadBytes(Path("out.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"broken.bmp", "mm.tif", "out.bmp", "page.bmp"}));
}

TEST_F(ConvertTest, AWriteThatFailsPartWayLeavesTheOldOutputAndNoOtherFile) {
    WriteInput("page.bmp");
    imagetest::WriteBytes(Path("out.bmp"), {'o', 'l', 'd'});
    imagetest::WriteBytes(Path("out.tif"), {'a', 'l', 't'});
    const std::vector<std::string> before = Files();
    for (const char* out : {"out.bmp", "out.tif"}) {
        SCOPED_TRACE(out);
        // The tool inherits the limit; the page is 20 KB in either format.
        Result r;
        {
            suite::FileSizeLimit limit(8192);
            ASSERT_TRUE(limit.Ok());
            r = RunTool({Path("page.bmp"), Path(out)});
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "kivrel-convert: Die Datei kann nicht geschrieben werden.\n");
        EXPECT_EQ(imagetest::ReadBytes(Path("out.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(imagetest::ReadBytes(Path("out.tif")), (std::vector<uint8_t>{'a', 'l', 't'}));
        EXPECT_EQ(Files(), before);
    }
}

TEST_F(ConvertTest, WrongUsageShowsHowToCallIt) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"a.bmp"}, {"a.bmp", "b.bmp", "c.bmp"}, {"a.bmp", "b.bmp", "--rotate", "45"}, {"a.bmp", "b.bmp", "--fast"}}) {
        const Result r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("Aufruf: kivrel-convert EINGABE AUSGABE", 0), 0u) << r.err;
    }
}

}  // namespace
