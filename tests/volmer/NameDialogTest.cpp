// The file-name dialog algorithm with scripted answers: what the chooser is
// asked to show, and what a choice, a cancel or a failure does to the record.
#include <limits.h>

#include "NameDialog.h"
#include "VolmerTestSupport.h"

using namespace volmer;
using namespace volmer_test;

namespace {

// Takes the place of the real chooser: SelectName calls Run, which keeps a copy of the request and
// hands back the answer set beforehand. A test sets the answer, calls SelectName and then looks at
// both shown and the record.
class ScriptedDialog : public NameDialog {
public:
    NameDialogAnswer answer;
    // One entry for each time the chooser was asked; empty means that SelectName gave up before
    // showing it.
    std::vector<NameDialogRequest> shown;
    NameDialogAnswer Run(const NameDialogRequest& request) override {
        shown.push_back(request);
        return answer;
    }
    // The filter is an index counted from 0, the one active when the user confirmed.
    void Choose(const std::string& path, int filter) {
        answer = {NameDialogAnswer::kChosen, path, filter};
    }
};

struct Filter {
    const char* text;
    const char* pattern;
    // File type for names chosen under this filter; 255 marks a filter without a type of its own,
    // such as all files.
    uint8_t type;
};

NameDialogSpec MakeDialogSpec(std::initializer_list<Filter> filters, const std::string& initialDir = "",
                    const std::string& title = "") {
    // Zeroed, so filterCount starts at 0 and can serve as the next free index below. Longer texts
    // are cut by snprintf and keep their final zero; specs with a missing zero are made by hand in
    // the tests.
    NameDialogSpec dialogSpec{};
    std::snprintf(dialogSpec.title, sizeof dialogSpec.title, "%s", title.c_str());
    std::snprintf(dialogSpec.initialDir, sizeof dialogSpec.initialDir, "%s", initialDir.c_str());
    for (const Filter& f : filters) {
        const int i = dialogSpec.filterCount++;
        std::snprintf(dialogSpec.filterText[i], sizeof dialogSpec.filterText[i], "%s", f.text);
        std::snprintf(dialogSpec.filterPattern[i], sizeof dialogSpec.filterPattern[i], "%s", f.pattern);
        dialogSpec.filterType[i] = f.type;
    }
    return dialogSpec;
}

ImageFileInfo Record(const std::string& fileName) {
    ImageFileInfo info{};
    std::memset(&info, 0x5C, sizeof info);  // every byte the dialog must leave alone shows
    // The name field is cleared first, so that the bytes after the name are zero and not the fill
    // value.
    std::memset(info.fileName, 0, sizeof info.fileName);
    std::snprintf(info.fileName, sizeof info.fileName, "%s", fileName.c_str());
    // 9 is a value no case here expects for type or compression, so a field that was not set is
    // told from one that was.
    info.fileType = 9;
    info.compression = 9;
    return info;
}

// An empty string if the directory cannot be found out.
std::string Cwd() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

const Filter kBitmaps{"Windows-Bitmap (*.bmp)", "*.bmp", 2};
const Filter kAllFiles{"Alle Dateien (*.*)", "*.*", 255};

struct TypeCase {
    const char* what;
    std::vector<Filter> filters;
    std::string chosen;
    int filter;
    uint8_t expectedType;
    // What the chooser is told to add to bare names; it comes from the filters alone, before
    // anything is chosen.
    std::string expectedExtension;
};

TEST(VolmerNameDialog, TypeOfTheChosenFile) {
    // Each typed filter has a type of its own, so the resulting number tells which filter was
    // picked.
    const Filter tiff{"TIFF (*.tif)", "*.tif", 7};
    const Filter dib{"DIB (*.bmp)", "*.bmp", 3};
    const Filter upper{"Bitmap (*.BMP)", "*.BMP", 4};
    const Filter pictures{"Bilder", "*.pic", 255};
    const TypeCase cases[] = {
        {"bitmap chosen under all files", {kBitmaps, kAllFiles}, "/d/scan.bmp", 1, 2, "bmp"},
        {"upper-case name under all files", {kBitmaps, kAllFiles}, "/d/SCAN.BMP", 1, 2, "bmp"},
        {"tif under all files: nothing matches, bmp is not BMP", {kBitmaps, kAllFiles}, "/d/scan.tif", 1, 255, "bmp"},
        {"a typed filter is taken as chosen", {kBitmaps, kAllFiles}, "/d/scan.tif", 0, 2, "bmp"},
        {"two typed filters with one extension: the first", {kBitmaps, dib, kAllFiles}, "/d/scan.bmp", 2, 2, "bmp"},
        {"the last typed filter gives the default extension", {kBitmaps, tiff, kAllFiles}, "/d/x.tif", 2, 7, "tif"},
        {"an upper-case default extension matches: last such wins",
         {upper, {"B2", "*.BMP", 5}, kAllFiles}, "/d/scan", 2, 5, "BMP"},
        {"no dot: the whole path is the extension", {kBitmaps, kAllFiles}, "/d/scan", 1, 255, "bmp"},
        {"only untyped filters", {kAllFiles, pictures}, "/d/scan.pic", 1, 255, ""},
        {"no filters at all", {}, "/d/scan.bmp", 0, 255, ""},
        {"a filter index out of range counts as the first", {kBitmaps, kAllFiles}, "/d/a.tif", 7, 2, "bmp"},
    };
    for (const TypeCase& c : cases) {
        NameDialogSpec dialogSpec{};
        for (const Filter& f : c.filters) {
            const int i = dialogSpec.filterCount++;
            std::snprintf(dialogSpec.filterText[i], 256, "%s", f.text);
            std::snprintf(dialogSpec.filterPattern[i], 256, "%s", f.pattern);
            dialogSpec.filterType[i] = f.type;
        }
        ScriptedDialog dialog;
        dialog.Choose(c.chosen, c.filter);
        // The record starts without a name, so the type can only come from the choice and the
        // filters.
        ImageFileInfo info = Record("");
        ASSERT_EQ(SelectName(dialog, NameDialogKind::kSave, nullptr, dialogSpec, info), 0) << c.what;
        EXPECT_EQ(info.fileType, c.expectedType) << c.what;
        // at() throws if the chooser was not asked, which fails the test instead of reading a
        // missing request.
        EXPECT_EQ(dialog.shown.at(0).defaultExtension, c.expectedExtension) << c.what;
    }
}

TEST(VolmerNameDialog, ChoiceFillsNameTypeAndCompressionOnly) {
    ScriptedDialog dialog;
    dialog.Choose("/d/neu.bmp", 0);
    // Longer than the new name on purpose: a plain string copy would leave its tail behind the new
    // zero.
    ImageFileInfo info = Record("/a/much/longer/old/name/than/the/new/one.bmp");
    const ImageFileInfo before = info;
    ASSERT_EQ(SelectName(dialog, NameDialogKind::kOpen, nullptr, MakeDialogSpec({kBitmaps, kAllFiles}), info), 0);
    EXPECT_STREQ(info.fileName, "/d/neu.bmp");
    // The new name has 10 characters, and its zero at index 10 is covered by the string
    // comparison; from 11 to the end of the 260 bytes nothing may be left.
    EXPECT_TRUE(std::all_of(info.fileName + 11, info.fileName + 260, [](char c) { return c == 0; }))
        << "the old name is cleared";
    EXPECT_EQ(info.fileType, 2);
    EXPECT_EQ(info.compression, 1);
    EXPECT_EQ(info.access, before.access);
    // Compares everything from bitsPerPixel to the end of the record in one go; the fill byte
    // makes a stray write show even in fields that have no check of their own.
    EXPECT_EQ(std::memcmp(&info.bitsPerPixel, &before.bitsPerPixel, sizeof info - offsetof(ImageFileInfo, bitsPerPixel)),
              0);
}

// Results are 249 for a cancel and 248 for a failure. In both cases the record must stay the same
// to the last byte and the current directory must not change.
TEST(VolmerNameDialog, CancelAndFailureLeaveTheRecord) {
    for (const auto outcome : {NameDialogAnswer::kCancelled, NameDialogAnswer::kFailed}) {
        ScriptedDialog dialog;
        // A path and a filter are given although nothing was chosen, to show that SelectName looks
        // at the outcome first.
        dialog.answer = {outcome, "/d/ignored.bmp", 0};
        ImageFileInfo info = Record("/d/alt.bmp");
        const ImageFileInfo before = info;
        const std::string cwd = Cwd();
        EXPECT_EQ(SelectName(dialog, NameDialogKind::kSave, nullptr, MakeDialogSpec({kBitmaps}), info),
                  outcome == NameDialogAnswer::kCancelled ? 249 : 248);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
        EXPECT_EQ(Cwd(), cwd);
    }
    // A path the record cannot hold is a failure too.
    ScriptedDialog dialog;
    // A slash and 259 letters are 260 characters, so with the final zero the path needs 261 bytes,
    // one more than fileName has.
    dialog.Choose("/" + std::string(259, 'x'), 0);
    ImageFileInfo info = Record("/d/alt.bmp");
    const ImageFileInfo before = info;
    EXPECT_EQ(SelectName(dialog, NameDialogKind::kSave, nullptr, MakeDialogSpec({kBitmaps}), info), 248);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

TEST(VolmerNameDialog, ChooserAndConfirmationByExport) {
    struct Case {
        NameDialogKind kind;
        bool save, confirm;
    };
    for (const Case& c : {Case{NameDialogKind::kOpen, false, false}, Case{NameDialogKind::kSave, true, true},
                          Case{NameDialogKind::kSaveNoConfirm, true, false}}) {
        ScriptedDialog dialog;
        // Only the request matters here, and a cancel ends the call right after it was recorded.
        dialog.answer.outcome = NameDialogAnswer::kCancelled;
        ImageFileInfo info = Record("");
        // Any address will do as the owner: it is only compared, to show that it reaches the
        // chooser unchanged.
        int owner = 0;
        SelectName(dialog, c.kind, &owner, MakeDialogSpec({kBitmaps, kAllFiles}, "", "Seite speichern"), info);
        // Has to stop the test on failure, as the next line takes the first request.
        ASSERT_EQ(dialog.shown.size(), 1u);
        const NameDialogRequest& rq = dialog.shown[0];
        EXPECT_EQ(rq.save, c.save);
        EXPECT_EQ(rq.confirmOverwrite, c.confirm);
        EXPECT_EQ(rq.owner, &owner);
        EXPECT_EQ(rq.title, "Seite speichern");
        ASSERT_EQ(rq.filters.size(), 2u);
        EXPECT_EQ(rq.filters[0].text, "Windows-Bitmap (*.bmp)");
        EXPECT_EQ(rq.filters[0].pattern, "*.bmp");
        EXPECT_EQ(rq.filters[1].text, "Alle Dateien (*.*)");
        EXPECT_EQ(rq.filters[1].pattern, "*.*");
    }
}

struct StartCase {
    const char* what;
    std::string initialDir;  // "@" stands for the scratch folder
    std::string fileName;
    std::string expectedFolder;  // "@" scratch folder, "." the current directory
    std::string expectedName;
};

TEST(VolmerNameDialog, InitialFolderAndName) {
    ScratchDir dir;
    const std::string bilder = dir.File("Bilder");
    fs::create_directory(bilder);
    const std::string cwd = Cwd();
    // "@/Bilder/" becomes the scratch folder's path followed by "/Bilder/", and "." the current
    // directory with a slash, the form in which the request gives folders. Other strings, the
    // empty one included, stay as they are.
    auto expand = [&](std::string s) {
        if (s.rfind("@", 0) == 0) return dir.Path().string() + s.substr(1);
        if (s == ".") return cwd + "/";
        return s;
    };
    const StartCase cases[] = {
        {"from the current file name", "", "@/Bilder/alt.bmp", "@/Bilder/", "alt.bmp"},
        {"initialDir wins over the file name", "@", "@/Bilder/alt.bmp", "@/", "alt.bmp"},
        {"one trailing slash is taken off and put back", "@/Bilder/", "", "@/Bilder/", ""},
        {"a missing initialDir starts in the current directory", "@/nicht/da", "alt.bmp", ".", "alt.bmp"},
        {"a missing folder of the file name, too", "", "@/weg/alt.bmp", ".", "alt.bmp"},
        {"a bare file name starts in the current directory", "", "alt.bmp", ".", "alt.bmp"},
        {"a file name ending in a slash has no name", "", "@/Bilder/", "@/Bilder/", ""},
        {"no file name at all", "", "", ".", ""},
        {"a file in the root starts in the root", "", "/alt.bmp", "/", "alt.bmp"},
        {"the root as initialDir", "/", "", "/", ""},
        {"a file instead of a folder", "@/Bilder/alt.bmp", "", ".", ""},
    };
    // Written before the loop because the last case needs a real file where a folder is expected.
    Spill(dir.File("Bilder/alt.bmp"), {1});
    for (const StartCase& c : cases) {
        ScriptedDialog dialog;
        dialog.answer.outcome = NameDialogAnswer::kCancelled;
        ImageFileInfo info = Record(expand(c.fileName));
        EXPECT_EQ(SelectName(dialog, NameDialogKind::kOpen, nullptr, MakeDialogSpec({kBitmaps}, expand(c.initialDir)), info), 249);
        ASSERT_EQ(dialog.shown.size(), 1u);
        EXPECT_EQ(dialog.shown[0].initialFolder, expand(c.expectedFolder)) << c.what;
        EXPECT_EQ(dialog.shown[0].initialName, c.expectedName) << c.what;
        // Working out the start folder must not leave the process in another directory, or later
        // relative names would mean other files.
        EXPECT_EQ(Cwd(), cwd) << c.what;
    }
}

TEST(VolmerNameDialog, SpecsThatDoNotFitAreRefusedUnshown) {
    // Takes copies, so one spec can be changed and tried again. False means that the result was
    // not 248; only after a refusal does it check that nothing was shown and the record is
    // untouched.
    auto refused = [](NameDialogSpec dialogSpec, ImageFileInfo info) {
        ScriptedDialog dialog;
        // The scripted answer is a good one, so 248 can only come from the spec or the record, not
        // from the dialog.
        dialog.Choose("/d/x.bmp", 0);
        const ImageFileInfo before = info;
        const uint8_t result = SelectName(dialog, NameDialogKind::kSave, nullptr, dialogSpec, info);
        if (result != 248) return false;
        EXPECT_TRUE(dialog.shown.empty());
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
        return true;
    };
    const ImageFileInfo plain = Record("/d/alt.bmp");

    NameDialogSpec many = MakeDialogSpec({kBitmaps});
    many.filterCount = 21;
    EXPECT_TRUE(refused(many, plain)) << "more than 20 filters";

    // 20 filters of "12345" and "*.abc" take 20 * 12 + 1 = 241 bytes and fit;
    // a description longer by 20 bytes brings the list to 261.
    NameDialogSpec twenty{};
    twenty.filterCount = 20;
    for (int i = 0; i < 20; ++i) {
        // Each filter takes 5 + 1 bytes of text and 5 + 1 of pattern, zeros included; one more
        // zero ends the list.
        std::strcpy(twenty.filterText[i], "12345");
        std::strcpy(twenty.filterPattern[i], "*.abc");
        twenty.filterType[i] = 2;
    }
    EXPECT_FALSE(refused(twenty, plain));
    // 25 characters instead of 5 add 20 bytes to 241, which is one over the limit of 260. The 24
    // characters tried next land exactly on it.
    std::strcpy(twenty.filterText[0], "1234567890123456789012345");
    EXPECT_TRUE(refused(twenty, plain)) << "a filter list of 261 bytes";
    std::strcpy(twenty.filterText[0], "123456789012345678901234");
    EXPECT_FALSE(refused(twenty, plain)) << "exactly 260 bytes";

    NameDialogSpec title = MakeDialogSpec({kBitmaps});
    // Fills the field to its last byte, so a reader looking for the end would run into the next
    // field.
    std::memset(title.title, 'T', sizeof title.title);
    EXPECT_TRUE(refused(title, plain)) << "title without its zero";
    NameDialogSpec folder = MakeDialogSpec({kBitmaps});
    std::memset(folder.initialDir, 'D', sizeof folder.initialDir);
    EXPECT_TRUE(refused(folder, plain)) << "initialDir without its zero";
    NameDialogSpec text = MakeDialogSpec({kBitmaps, kAllFiles});
    // The second of two filters, so the check has to reach every filter within filterCount, not
    // just the first.
    std::memset(text.filterPattern[1], '*', sizeof text.filterPattern[1]);
    EXPECT_TRUE(refused(text, plain)) << "a pattern without its zero";
    // Fields of filters beyond filterCount are not looked at.
    NameDialogSpec unused = MakeDialogSpec({kBitmaps});
    std::memset(unused.filterText[5], 'x', sizeof unused.filterText[5]);
    EXPECT_FALSE(refused(unused, plain));
    ImageFileInfo name = plain;
    std::memset(name.fileName, 'n', sizeof name.fileName);
    EXPECT_TRUE(refused(MakeDialogSpec({kBitmaps}), name)) << "fileName without its zero";
}

// Only a dot after the last slash counts: "/d.x/scan" still gets ".bmp", while "/d/scan.tif" keeps
// its own ending. With an empty extension not even the dot is added.
TEST(VolmerNameDialog, DefaultExtensionIsAddedToBareNames) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    for (const Case& c : {Case{"/d/scan", "bmp", "/d/scan.bmp"}, Case{"/d/scan.tif", "bmp", "/d/scan.tif"},
                          Case{"/d.x/scan", "bmp", "/d.x/scan.bmp"}, Case{"/d/scan", "", "/d/scan"},
                          Case{"scan", "bmp", "scan.bmp"}})
        EXPECT_EQ(WithDefaultExtension(c.path, c.extension), c.expected) << c.path;
}

// The real chooser with no display to show it on.
TEST(VolmerNameDialog, NoDisplayGives248AndLeavesTheRecord) {
    // Both variables have to go, since either could lead the chooser to a display. They stay unset
    // for the rest of the process.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const NameDialogSpec dialogSpec = MakeDialogSpec({kBitmaps, kAllFiles});
    // The three exports share one signature, so the same checks run over pointers to them. Unlike
    // SelectName they take the spec and the record by pointer and bring up the real chooser.
    for (auto* select : {&VolmerSelectOpenName, &VolmerSelectSaveName, &VolmerSelectSaveNameNonChk}) {
        ImageFileInfo info = Record("/d/alt.bmp");
        const ImageFileInfo before = info;
        EXPECT_EQ(select(nullptr, &dialogSpec, &info), VOLMER_DIALOG_FAILED);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    }
}

}  // namespace
