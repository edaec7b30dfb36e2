// Runs the built kivrel-convert as a batch user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

#include "ImageTestUtil.h"
#include "kivrel/image/DibImage.h"
#include "kivrel/image/MultiPage.h"
#include "kivrel/image/Tiff.h"
#include "mfc/File.h"
#include "mfc/ScriptedPrompter.h"
#include "tests/support/PdfPeers.h"
#include "tests/support/FileSizeLimit.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

using imagetest::Picture;
namespace fs = std::filesystem;

// What a run of the tool left behind; exitCode is -1 when the process did not exit by itself, for
// instance when a signal ended it.
struct Result {
    int exitCode;
    std::string err;
};

// Runs the tool with an environment that has no display of any kind.
Result RunTool(std::vector<std::string> args) {
    // Lies beside the test's folder, not in it, so it does not turn up in the listings from
    // Files().
    const std::string errPath = imagetest::TempPath("convert.err");
    // posix_spawn does not search PATH, so the tool's full path serves both as program and as
    // argument zero.
    args.insert(args.begin(), KIVREL_CONVERT);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which therefore must not change or grow until
    // the process has been started. The same holds for env and envp; both arrays need a null at
    // the end.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        // With a start of 0, rfind matches at the beginning alone and gives 0 there. An entry is
        // kept when all three results are non-zero, so "DISPLAY=:0" is dropped.
        if (v.rfind("DISPLAY=", 0) && v.rfind("WAYLAND_DISPLAY=", 0) && v.rfind("QT_QPA_PLATFORM=", 0)) env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard error to the file. O_TRUNC removes the text of the previous run,
    // which would otherwise mix with this one.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The file is read after the child has ended, since its text may be incomplete before.
    waitpid(pid, &status, 0);
    const std::vector<uint8_t> err = imagetest::ReadBytes(errPath);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
}

// Gives each test an empty folder and a 1728 x 96 picture. Both sizes are multiples of 32, so the
// picture comes back without padding, also after a quarter turn.
struct ConvertTest : ::testing::Test {
    mfc::ScriptedPrompter prompter;
    std::string dir;
    const Picture picture = imagetest::Marks(1728, 96);

    void SetUp() override {
        dir = imagetest::TempPath("convert");
        // Leftovers of an earlier run would break the tests that compare the complete list of
        // files.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // A failed ASSERT leaves just this helper, not the test that called it, so the test goes on
    // without the input.
    void WriteInput(const std::string& name) {
        kivrel::CDibImage image;
        ASSERT_TRUE(imagetest::Load(image, picture));
        ASSERT_EQ(image.WriteBmp(Path(name)), 1);
    }
    // Names that do not end in .bmp are read as TIFF files and must hold exactly one page.
    Picture Loaded(const std::string& name) {
        kivrel::CDibImage image;
        if (name.ends_with(".bmp")) {
            mfc::CFile file;
            EXPECT_TRUE(file.Open(Path(name), mfc::CFile::modeRead));
            EXPECT_EQ(image.ReadBmp(file), 1);
        } else {
            std::FILE* f = std::fopen(Path(name).c_str(), "rb");
            if (!f) {
                // ASSERT cannot be used in a function that returns a value, so the failure is
                // recorded by hand and an empty picture returned.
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
        // A directory is listed in no particular order; sorting makes the result comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The cases build on each other: the first writes the page.tif that the second and third read, so
// their order matters. They cover both directions between the formats, options before and after
// the file names, and an extension in capitals.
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
        // Arguments with a dot are file names and get the test's folder in front; options and
        // angles such as "--rotate" and "-90" have none and pass unchanged.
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
    // The complete list also shows that no temporary file stays behind.
    EXPECT_EQ(Files(), (std::vector<std::string>{"back.tif", "half.bmp", "page.bmp", "page.tif", "plain.TIFF", "turned.bmp"}));
}

// A failed conversion must exit with 1, print one line and leave an existing output byte for byte
// as it was.
TEST_F(ConvertTest, FailuresPrintTheProgramsMessageAndLeaveAnExistingOutputAlone) {
    WriteInput("page.bmp");
    // The header of a big-endian TIFF file ("MM", 42, first directory at byte 8), a byte order the
    // program refuses.
    imagetest::WriteBytes(Path("mm.tif"), {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0});
    // Five bytes, less than the 14 of a BMP file header, so the file counts as damaged although it
    // starts with BM.
    imagetest::WriteBytes(Path("broken.bmp"), {'B', 'M', 1, 2, 3});
    imagetest::WriteBytes(Path("out.bmp"), {'o', 'l', 'd'});
    struct Case {
        // The input "page" does not exist, yet it gets the message about the format and not the
        // one about opening, so the extension is judged first.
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
    // None of the refused outputs may have been created, not even empty.
    EXPECT_EQ(Files(), (std::vector<std::string>{"broken.bmp", "mm.tif", "out.bmp", "page.bmp"}));
}

// The pixels take 216 bytes a row * 96 rows = 20736 bytes, far above the limit of 8192, so the
// write stops in the middle. The old output has to survive that, which rules out writing directly
// over it.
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
            // The inner block ends the limit's life before the checks below. Result is declared
            // outside it so that it outlives the block.
            suite::FileSizeLimit limit(8192);
            ASSERT_TRUE(limit.Ok());
            r = RunTool({Path("page.bmp"), Path(out)});
        }
        // A tool ended by a signal for passing the limit would give -1 here, so it has to see the
        // failed write and report it itself.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "kivrel-convert: Die Datei kann nicht geschrieben werden.\n");
        EXPECT_EQ(imagetest::ReadBytes(Path("out.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(imagetest::ReadBytes(Path("out.tif")), (std::vector<uint8_t>{'a', 'l', 't'}));
        EXPECT_EQ(Files(), before);
    }
}

// Wrong usage exits with 2, apart from the 1 of a failed conversion. The named inputs do not
// exist, so the arguments must be checked before a file is opened. Pages count from 1, which makes
// page 0 an error, and --all-pages excludes --page.
TEST_F(ConvertTest, WrongUsageShowsHowToCallIt) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"a.bmp"}, {"a.bmp", "b.bmp", "--rotate", "45"}, {"a.bmp", "b.bmp", "--fast"},
             {"a.tif", "b.pdf", "--page", "0"}, {"a.tif", "b.pdf", "--page", "zwei"}, {"a.tif", "b.pdf", "--page"},
             {"a.tif", "b.pdf", "--all-pages", "--page", "2"}}) {
        const Result r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("Aufruf: kivrel-convert EINGABE... AUSGABE", 0), 0u) << r.err;
    }
}

// The pages of a TIFF file as the program opens them, every one.
std::vector<Picture> TiffPages(const std::string& path) {
    // A file that cannot be opened gives an empty list, and a page that cannot be read is left
    // out, so callers have to check the number of pages before they index.
    std::vector<Picture> pictures;
    kivrel::CTiffPages file;
    if (!file.Open(path)) return pictures;
    for (int k = 0; k < file.Count(); ++k) {
        kivrel::CDibImage image;
        if (file.Read(k, image)) pictures.push_back(imagetest::FromImage(image));
    }
    return pictures;
}

TEST_F(ConvertTest, SeveralPagesMakeOnePdfOrMultiPageTiffWithEveryPageTurned) {
    WriteInput("a.bmp");
    // 200 is not a multiple of 32, so this page is stored as 224 x 64. Two pages of different size
    // and content show up a mix-up in their order.
    const Picture other = imagetest::Noise(200, 64, 11);
    kivrel::CDibImage noise;
    ASSERT_TRUE(imagetest::Load(noise, other));
    ASSERT_EQ(noise.WriteBmp(Path("b.bmp")), 1);
    // Runs the tool on names in the test's folder and expects success without a word on standard
    // error.
    auto run = [this](std::vector<std::string> args) {
        for (auto& a : args)
            if (a.find('.') != std::string::npos) a = Path(a);
        const Result r = RunTool(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    };

    // Two inputs turned a quarter into one PDF: each page its picture, turned, at 300 dpi.
    run({"a.bmp", "b.bmp", "zwei.pdf", "--rotate", "90"});
    const std::string pdf = Path("zwei.pdf");
    EXPECT_EQ(pdfpeers::Run("qpdf --check " + pdfpeers::Quote(pdf)).exitCode, 0);
    // The title comes from the first input, without its folder.
    EXPECT_EQ(pdfpeers::Info(pdf)["Title"], "a.bmp");
    // b.bmp holds the padded image the program saved.
    const Picture turned[] = {imagetest::Clockwise(picture), imagetest::Clockwise(other.Padded(224, 64))};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // At the picture's own 300 dpi one rendered pixel stands for one pixel of the page, so the
        // comparison can be exact. PDF pages count from 1, the array from 0.
        const pdfpeers::Gray g = pdfpeers::Render(pdf, i + 1, 300, 300, Path("render"));
        Picture rendered(g.width, g.height);
        // Darker than the middle grey counts as black, which is 1 in a Picture.
        for (size_t k = 0; k < g.px.size(); ++k) rendered.px[k] = g.px[k] < 128;
        EXPECT_EQ(rendered, turned[i]);
    }

    // The same pages G3-coded into one TIFF file, a page of which comes out alone,
    // and every page of it with one more input into a PDF file.
    run({"a.bmp", "b.bmp", "a.bmp", "drei.tif", "--g3"});
    const std::vector<Picture> pages = TiffPages(Path("drei.tif"));
    // Stops the test here if a page is missing, as the lines below index three pages.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], picture.Padded(1728, 96));
    EXPECT_EQ(pages[1], other.Padded(224, 64));
    EXPECT_EQ(pages[2], pages[0]);
    run({"drei.tif", "zweite.bmp", "--page", "2"});
    EXPECT_EQ(Loaded("zweite.bmp"), pages[1]);
    run({"drei.tif", "b.bmp", "vier.pdf", "--all-pages"});
    // Three pages from the TIFF file and one from b.bmp.
    EXPECT_EQ(pdfpeers::ListImages(Path("vier.pdf")).size(), 4u);
    // Without --all-pages a TIFF input gives its first page, as the program opens it.
    run({"drei.tif", "b.bmp", "erste.tif"});
    EXPECT_EQ(TiffPages(Path("erste.tif")), (std::vector<Picture>{pages[0], pages[1]}));

    // A chain of pages that ends in damage: every page is refused, a page before it is not.
    std::vector<uint8_t> damaged = imagetest::ReadBytes(Path("drei.tif"));
    // Byte 4 of a TIFF file holds the offset of its first directory. A directory is a 16-bit
    // count, 12 bytes for each entry and the offset of the next directory, so with 10 entries that
    // link lies 122 bytes in. The loop follows the links until one is 0, which marks the last
    // page.
    uint32_t last = imagetest::U32(damaged, 4);
    while (uint32_t next = imagetest::U32(damaged, last + 2 + 12 * imagetest::U16(damaged, last))) last = next;
    // The last page now points to a directory 8 bytes past the end of the file. The three pages
    // themselves stay intact, so page 3 can still be read alone, while taking the whole file
    // follows the bad link and fails.
    imagetest::PutU32(damaged, last + 2 + 12 * imagetest::U16(damaged, last), uint32_t(damaged.size() + 8));
    imagetest::WriteBytes(Path("kaputt.tif"), damaged);
    run({"kaputt.tif", "dritte.bmp", "--page", "3"});
    EXPECT_EQ(Loaded("dritte.bmp"), pages[2]);

    // Pages that are not there, a damaged file taken whole, and several pages for a BMP file.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } failures[] = {
        {{"drei.tif", "x.pdf", "--page", "4"}, "Die Datei " + Path("drei.tif") + " hat keine Seite 4."},
        {{"a.bmp", "x.pdf", "--page", "2"}, "Die Datei " + Path("a.bmp") + " hat keine Seite 2."},
        {{"kaputt.tif", "x.pdf", "--all-pages"}, "Die Datei kann nicht gelesen werden und ist möglicherweise zerstört."},
        {{"a.bmp", "b.bmp", "x.bmp"}, "Mehrere Seiten können nur als PDF- oder TIFF-Datei gespeichert werden."},
        {{"drei.tif", "x.bmp", "--all-pages"}, "Mehrere Seiten können nur als PDF- oder TIFF-Datei gespeichert werden."},
    };
    for (Case& c : failures) {
        SCOPED_TRACE(c.message);
        for (auto& a : c.args)
            if (a.find('.') != std::string::npos) a = Path(a);
        const Result r = RunTool(c.args);
        // These are failed conversions and not wrong usage, although the arguments cause some of
        // them: the number of pages is known after the inputs have been looked at.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "kivrel-convert: " + c.message + "\n");
    }
    // The refused outputs x.pdf and x.bmp are absent. The file render.pgm comes from the PDF
    // renderer, not from the tool.
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.bmp", "b.bmp", "drei.tif", "dritte.bmp", "erste.tif", "kaputt.tif",
                                                 "render.pgm", "vier.pdf", "zwei.pdf", "zweite.bmp"}));
    const pdfpeers::Output help = pdfpeers::Run(std::string(KIVREL_CONVERT) + " --help");
    // Help that was asked for is a success, unlike the usage text after wrong arguments.
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.text.find("--all-pages"), std::string::npos);
    EXPECT_NE(help.text.find("--page N"), std::string::npos);
}

}  // namespace
