// The exported interface and the handle table: what is exported, the result
// codes, the state checks, cleanup of failed writes, exclusive opens.
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <numeric>
#include <set>

#include "VolmerTestSupport.h"

using namespace volmer_test;

namespace {

// These tests compare the library's exported symbols with a fixed list, then drive the handle
// table through the public calls. A handle is the index of a table entry: an open takes the lowest
// free one, and a close, a delete or a failed write frees it. Many tests rely on that and expect
// handle 0 or 1 outright, so they need an empty table at the start. Parameterised suites run one
// body over many causes, with a function pointer supplying the step that differs. Results are
// judged both by return codes and by what is left on disk.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    FILE* nm = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    if (!nm) return names;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        char address[64], kind[8], name[400];
        // The field widths leave room for the terminator in each buffer. Lines without all three
        // fields are skipped.
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) names.insert(name);
    }
    EXPECT_EQ(pclose(nm), 0);
    return names;
}

// Comparing whole sets catches a missing export as well as an additional one. If nm cannot be
// started, the set is empty and the comparison fails.
TEST(VolmerExports, OnlyTheElevenFunctionsAreExported) {
    const std::set<std::string> expected = {
        "VolmerOpenFile",       "VolmerWriteFile",        "VolmerReadFile",       "VolmerWriteColorMap",
        "VolmerReadColorMap",   "VolmerCloseFile",        "VolmerDeleteFile",     "VolmerGetInformation",
        "VolmerSelectOpenName", "VolmerSelectSaveName",   "VolmerSelectSaveNameNonChk"};
    EXPECT_EQ(DefinedDynamicSymbols(VOLMER_LIBRARY_PATH), expected);
}

using VolmerOpen = VolmerTableTest;

// The limit is on the number of open files: with handles 0 to 8 in use a further open is refused,
// although the table has an entry 9.
TEST_F(VolmerOpen, TenthOpenIsRefusedWhileOneEntryIsFree) {
    for (int i = 0; i < 9; ++i) {
        ImageFileInfo info = WriteRequest(dir_.File(Numbered("f", i)), 1, 8, 8);
        ASSERT_EQ(VolmerOpenFile(&info), i);
    }
    ImageFileInfo tenth = WriteRequest(dir_.File("tenth.bmp"), 1, 8, 8);
    EXPECT_EQ(VolmerOpenFile(&tenth), VOLMER_TABLE_FULL);
    // The refusal comes before the file is created.
    EXPECT_FALSE(Exists(tenth.fileName));
    ImageFileInfo state{};
    EXPECT_EQ(VolmerGetInformation(9, &state), 0) << "entry 9 stays free";
    // Closing a free handle does not lower the count of open files.
    EXPECT_EQ(VolmerCloseFile(9), 0);
    EXPECT_EQ(VolmerOpenFile(&tenth), VOLMER_TABLE_FULL);
    ASSERT_EQ(VolmerCloseFile(4), 1);
    // Closing handle 4 brings the count down to eight, and the open that was refused twice now
    // gets the freed entry.
    EXPECT_EQ(VolmerOpenFile(&tenth), 4);
}

// One request and the code it must yield. The initialisers below follow this order: access, file
// type, compression, bits per pixel, expected code.
struct RefusedOpen {
    const char* what;
    uint8_t access, fileType, compression, bits;
    uint8_t expected;
};

class VolmerRefusedOpen : public VolmerTableTest, public ::testing::WithParamInterface<RefusedOpen> {};

// None of these touch the file: it is neither created nor, when it exists, changed.
TEST_P(VolmerRefusedOpen, LeavesTheFileAlone) {
    const RefusedOpen& c = GetParam();
    // Both states matter: an absent file shows that nothing is created, an existing one that
    // nothing is truncated or rewritten.
    for (const bool existing : {false, true}) {
        const std::string path = dir_.File(existing ? "existing.bmp" : "absent.bmp");
        if (existing) Spill(path, {'k', 'e', 'e', 'p'});
        ImageFileInfo info = WriteRequest(path, c.bits, 8, 8);
        info.access = c.access;
        info.fileType = c.fileType;
        info.compression = c.compression;
        EXPECT_EQ(VolmerOpenFile(&info), c.expected) << c.what;
        EXPECT_EQ(Exists(path), existing) << c.what;
        if (existing) {
            EXPECT_EQ(Slurp(path), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << c.what;
        }
    }
}

// The third case has two wrong fields and expects 254, the file type's code, so the type is judged
// before the access. A wrong compression shares 254, while a wrong access or bit depth gives 247.
INSTANTIATE_TEST_SUITE_P(Codes, VolmerRefusedOpen,
                         ::testing::Values(RefusedOpen{"fileType 1, reading", 1, 1, 1, 8, 254},
                                           RefusedOpen{"fileType 1, writing", 2, 1, 1, 8, 254},
                                           RefusedOpen{"fileType 1 before access 3", 3, 1, 1, 8, 254},
                                           RefusedOpen{"access 3", 3, 2, 1, 8, 247},
                                           RefusedOpen{"access 0", 0, 2, 1, 8, 247},
                                           RefusedOpen{"compression 2", 2, 2, 2, 8, 254},
                                           RefusedOpen{"16 bits per pixel", 2, 2, 1, 16, 247},
                                           RefusedOpen{"0 bits per pixel", 2, 2, 1, 0, 247}));

// With 0, 1 and 2 open, closing 2 and then 0 leaves 1 in use. The next three opens must get 0, 2
// and then 3, whatever the order of the closes.
TEST_F(VolmerOpen, HandlesAreReusedLowestFirst) {
    std::vector<ImageFileInfo> infos;
    for (int i = 0; i < 4; ++i) infos.push_back(WriteRequest(dir_.File(Numbered("r", i)), 8, 3, 3));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(VolmerOpenFile(&infos[size_t(i)]), i);
    ASSERT_EQ(VolmerCloseFile(2), 1);
    ASSERT_EQ(VolmerCloseFile(0), 1);
    EXPECT_EQ(VolmerOpenFile(&infos[3]), 0);
    EXPECT_EQ(VolmerOpenFile(&infos[2]), 2);
    EXPECT_EQ(VolmerOpenFile(&infos[0]), 3);
}

// A request uses access 2 to write and 1 to read, but VolmerGetInformation reports 1 for the file
// being written and 2 for the one being read. A caller cannot pass the reported value back into an
// open unchanged.
TEST_F(VolmerOpen, InformationTellsTheStateTheOtherWayRound) {
    ImageFileInfo w = WriteRequest(dir_.File("w.bmp"), 4, 17, 9, 200);
    w.yDpi = 100;
    const uint8_t wh = VolmerOpenFile(&w);
    ASSERT_LE(wh, 9);
    ImageFileInfo got{};
    ASSERT_EQ(VolmerGetInformation(wh, &got), 1);
    EXPECT_EQ(got.access, 1);
    EXPECT_STREQ(got.fileName, w.fileName);
    EXPECT_EQ(got.fileType, 2);
    EXPECT_EQ(got.compression, 1);
    EXPECT_EQ(got.bitsPerPixel, 4);
    EXPECT_EQ(got.width, 17u);
    EXPECT_EQ(got.height, 9u);
    EXPECT_EQ(got.xDpi, 200u);
    EXPECT_EQ(got.yDpi, 100u);
    EXPECT_EQ(got.extra, 0xC0FFEEu) << "extra is kept for a file written";
    ASSERT_EQ(VolmerCloseFile(wh), 1);

    ImageFileInfo r = ReadRequest(w.fileName);
    r.extra = 77;
    const uint8_t rh = VolmerOpenFile(&r);
    ASSERT_LE(rh, 9);
    // The open overwrites the caller's 77, so the structure passed in is also an output when
    // reading.
    EXPECT_EQ(r.extra, 1u);
    EXPECT_EQ(r.compression, 1);
    ASSERT_EQ(VolmerGetInformation(rh, &got), 1);
    EXPECT_EQ(got.access, 2);
    EXPECT_EQ(got.extra, 1u);
    EXPECT_EQ(got.xDpi, 200u);
    EXPECT_EQ(got.yDpi, 100u);
    EXPECT_EQ(VolmerCloseFile(rh), 1);
    // After the close the same number is refused by all three calls, as it names a free entry.
    EXPECT_EQ(VolmerGetInformation(rh, &got), 0);
    EXPECT_EQ(VolmerCloseFile(rh), 0);
    EXPECT_EQ(VolmerDeleteFile(rh), 0);
}

TEST_F(VolmerOpen, HandlesOutsideTheTableAreRefused) {
    ImageFileInfo info = WriteRequest(dir_.File("h.bmp"), 8, 2, 2);
    ASSERT_EQ(VolmerOpenFile(&info), 0);
    uint8_t row[4] = {};
    const RowTransfer band = Band(0, 0, row, 4);
    ColorMapBlock map{};
    ImageFileInfo got{};
    // The values lie on both sides of the range 0 to 9. -1 and 0xFF have the same low byte, 255,
    // and 0x80 would be negative if that byte were taken as signed.
    for (const int32_t h : {-1, 10, 127, 0x80, 0xFF}) {
        EXPECT_EQ(VolmerWriteFile(h, &band), 0) << h;
        EXPECT_EQ(VolmerReadFile(h, &band), 0) << h;
        EXPECT_EQ(VolmerWriteColorMap(h, &map), 0) << h;
        EXPECT_EQ(VolmerReadColorMap(h, &map), 0) << h;
        EXPECT_EQ(VolmerGetInformation(h, &got), 0) << h;
        EXPECT_EQ(VolmerCloseFile(h), 0) << h;
        EXPECT_EQ(VolmerDeleteFile(h), 0) << h;
    }
    // Only the low byte of the argument names the handle.
    EXPECT_EQ(VolmerGetInformation(0x100, &got), 1);
    // The low byte of 0x7F00 is 0, so this closes the file opened as handle 0, as 0x100 queried it
    // above.
    EXPECT_EQ(VolmerCloseFile(0x7F00), 1);
    EXPECT_TRUE(Exists(info.fileName));
}

// Using a handle in the wrong direction is refused without ending it. This differs from a failed
// write on a write handle, which discards the file.
TEST_F(VolmerOpen, TransfersNeedAHandleOfTheirDirection) {
    ImageFileInfo w = WriteRequest(dir_.File("dir.bmp"), 8, 4, 2);
    const uint8_t wh = VolmerOpenFile(&w);
    ASSERT_LE(wh, 9);
    uint8_t rows[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const RowTransfer band = Band(0, 1, rows, 4);
    ColorMapBlock map{};
    EXPECT_EQ(VolmerReadFile(wh, &band), 0);
    EXPECT_EQ(VolmerReadColorMap(wh, &map), 0);
    EXPECT_EQ(VolmerWriteFile(wh, &band), 1) << "the write handle is still usable";
    ASSERT_EQ(VolmerCloseFile(wh), 1);

    ImageFileInfo r = ReadRequest(w.fileName);
    const uint8_t rh = VolmerOpenFile(&r);
    ASSERT_LE(rh, 9);
    const std::vector<uint8_t> before = Slurp(w.fileName);
    EXPECT_EQ(VolmerWriteFile(rh, &band), 0);
    EXPECT_EQ(VolmerWriteColorMap(rh, &map), 0);
    EXPECT_EQ(Slurp(w.fileName), before) << "a refused write on a read handle deletes nothing";
    ImageFileInfo got{};
    // The read handle has survived both refused writes.
    EXPECT_EQ(VolmerGetInformation(rh, &got), 1);
}

// Runs `body` under a file size limit of `bytes`, with the signal ignored so
// that the write fails instead of ending the test.
template <typename F>
void UnderSizeLimit(rlim_t bytes, F body) {
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Lowering just the soft limit allows the old value to be restored without special rights,
    // since the hard limit stays where it was.
    small.rlim_cur = bytes;
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    // A failed ASSERT inside the lambda returns from the lambda alone, so the limit and the signal
    // handler are still restored.
    body();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
}

// Every way a write can fail discards the file and frees its handle.
struct FailingWrite {
    const char* what;
    uint8_t bits;
    void (*provoke)(uint8_t handle);
};

class VolmerFailingWrite : public VolmerTableTest, public ::testing::WithParamInterface<FailingWrite> {};

// A second file stays open as handle 0 throughout, so the failure must remove one file and one
// entry without disturbing its neighbour.
TEST_P(VolmerFailingWrite, DeletesTheFileAndFreesTheHandle) {
    const FailingWrite& c = GetParam();
    ImageFileInfo keep = WriteRequest(dir_.File("keep.bmp"), 8, 4, 4);
    ASSERT_EQ(VolmerOpenFile(&keep), 0);
    ImageFileInfo info = WriteRequest(dir_.File("failing.bmp"), c.bits, 64, 64);
    const uint8_t h = VolmerOpenFile(&info);
    ASSERT_EQ(h, 1);
    ASSERT_TRUE(Exists(info.fileName));
    c.provoke(h);
    EXPECT_FALSE(Exists(info.fileName)) << c.what;
    ImageFileInfo got{};
    EXPECT_EQ(VolmerGetInformation(h, &got), 0) << c.what;
    // The failed write has already ended the handle, so a caller has nothing left to close.
    EXPECT_EQ(VolmerCloseFile(h), 0) << c.what;
    ImageFileInfo next = WriteRequest(dir_.File("next.bmp"), 8, 4, 4);
    EXPECT_EQ(VolmerOpenFile(&next), h) << "the freed entry is the lowest free one again";
    EXPECT_TRUE(Exists(keep.fileName));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, VolmerFailingWrite,
    ::testing::Values(
        FailingWrite{"the disk refuses the row", 8,
                     [](uint8_t h) {
                         // The file is already at its full size; a file size limit
                         // below the top row's offset makes its write fail.
                         std::vector<uint8_t> row(64, 0x5A);
                         // Rows are stored from the bottom up, so the top row comes last in the
                         // file: 54 header bytes, 1024 for the colour map and 63 rows of 64 bytes
                         // put it at offset 5110, beyond the limit of 2000.
                         const RowTransfer band = Band(0, 0, row.data(), 64);
                         UnderSizeLimit(2000, [&] { EXPECT_EQ(VolmerWriteFile(h, &band), 0); });
                     }},
        FailingWrite{"a band past the last row", 8,
                     [](uint8_t h) {
                         std::vector<uint8_t> rows(64 * 2, 1);
                         // The image has rows 0 to 63. Row 63 alone would be valid, but the band
                         // is refused as a whole. The buffer does hold two rows, so the range is
                         // the sole cause.
                         const RowTransfer band = Band(63, 64, rows.data(), 64);
                         EXPECT_EQ(VolmerWriteFile(h, &band), 0);
                     }},
        FailingWrite{"a colour map for a 24-bit file", 24, [](uint8_t h) {
                         ColorMapBlock map{};
                         map.entryCount = 1;
                         EXPECT_EQ(VolmerWriteColorMap(h, &map), 0);
                     }}));

// Creating a file over an existing one writes a file of its own beside it; only
// a close puts it in the old one's place. Every other end leaves the old file
// as it was, and nothing else behind.
struct Replacing {
    const char* what;
    uint8_t bits;
    // The file is opened through link.bmp, a symbolic link to page.bmp, instead of by its own
    // name.
    bool viaLink;
    // True when the action ends in a successful close, after which page.bmp must hold the new
    // image.
    bool replaced;
    // Opens `info` (or shows that it cannot be opened) and ends the handle.
    void (*act)(ImageFileInfo& info);
};

// Writes to handle 0, so the file must be the first one opened, 64 pixels wide and 8 bits deep.
// The caller passes the expected result, because one case needs this write to fail.
void WriteTopRow(int expected) {
    std::vector<uint8_t> row(64, 0x5A);
    const RowTransfer band = Band(0, 0, row.data(), 64);
    EXPECT_EQ(VolmerWriteFile(0, &band), expected);
}

class VolmerReplace : public VolmerTableTest, public ::testing::WithParamInterface<Replacing> {};

TEST_P(VolmerReplace, OnlyACloseReplacesTheOldFile) {
    const Replacing& c = GetParam();
    const std::string path = dir_.File("page.bmp");
    // The old content is a 700-byte counting pattern, not a bitmap. Its size differs from that of
    // the new file, so the two are easily told apart.
    std::vector<uint8_t> old(700);
    std::iota(old.begin(), old.end(), uint8_t(3));
    Spill(path, old);
    // An explicit mode makes it visible whether the replacement takes over the permissions of the
    // old file.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string name = path;
    if (c.viaLink) {
        name = dir_.File("link.bmp");
        // The target is relative, so it is resolved within the link's own folder.
        ASSERT_EQ(symlink("page.bmp", name.c_str()), 0);
    }
    ImageFileInfo info = WriteRequest(name, c.bits, 64, 64);
    c.act(info);
    ImageFileInfo state{};
    // The actions use handle 0 and must leave it free, including the one whose open fails.
    EXPECT_EQ(VolmerGetInformation(0, &state), 0) << c.what << ": the handle has ended";

    const std::vector<uint8_t> now = Slurp(path);
    if (c.replaced) {
        // 54 header bytes, 256 colour map entries of 4 bytes and 64 rows of 64 bytes make 5174.
        ASSERT_EQ(now.size(), 54u + 1024 + 64 * 64) << c.what;
        // Index 5110 is the first byte of the top row, which is stored last.
        EXPECT_EQ(now[54 + 1024 + 63 * 64], 0x5A) << c.what << ": the top row as written";
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what << ": the old file's permissions";
    } else {
        EXPECT_TRUE(now == old) << c.what << ": the old file is untouched";
    }
    // Listing the folder finds a working file left behind under whatever name it was given.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) left.insert(entry.path().filename().string());
    const std::set<std::string> expected =
        c.viaLink ? std::set<std::string>{"page.bmp", "link.bmp"} : std::set<std::string>{"page.bmp"};
    EXPECT_EQ(left, expected) << c.what;
    if (c.viaLink) {
        // The new file must replace the link's target; renaming it over the link itself would turn
        // link.bmp into a regular file and leave page.bmp old.
        EXPECT_TRUE(fs::is_symlink(name)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, VolmerReplace,
    ::testing::Values(
        Replacing{"the new file cannot be sized", 8, false, false,
                  [](ImageFileInfo& info) {
                      // The file needs 5174 bytes at the open, so a limit of 1000 makes the open
                      // itself fail.
                      UnderSizeLimit(1000, [&] { EXPECT_EQ(VolmerOpenFile(&info), VOLMER_IO_ERROR); });
                  }},
        Replacing{"the disk refuses a row", 8, false, false,
                  [](ImageFileInfo& info) {
                      ASSERT_EQ(VolmerOpenFile(&info), 0);
                      // The open is done before the limit applies, so sizing succeeds and it is
                      // the row at offset 5110 that fails.
                      UnderSizeLimit(2000, [&] { WriteTopRow(0); });
                  }},
        Replacing{"a band past the last row", 8, false, false,
                  [](ImageFileInfo& info) {
                      ASSERT_EQ(VolmerOpenFile(&info), 0);
                      std::vector<uint8_t> rows(64 * 2, 1);
                      const RowTransfer band = Band(63, 64, rows.data(), 64);
                      EXPECT_EQ(VolmerWriteFile(0, &band), 0);
                  }},
        Replacing{"a colour map for a 24-bit file", 24, false, false,
                  [](ImageFileInfo& info) {
                      ASSERT_EQ(VolmerOpenFile(&info), 0);
                      // The map is left with no entries, and is refused all the same for a 24-bit
                      // file.
                      ColorMapBlock map{};
                      EXPECT_EQ(VolmerWriteColorMap(0, &map), 0);
                  }},
        Replacing{"deleted after a write", 8, false, false,
                  [](ImageFileInfo& info) {
                      ASSERT_EQ(VolmerOpenFile(&info), 0);
                      WriteTopRow(1);
                      // Even after a successful write, a delete drops the new file and keeps the
                      // old one.
                      EXPECT_EQ(VolmerDeleteFile(0), 1);
                  }},
        Replacing{"closed after a write", 8, false, true,
                  [](ImageFileInfo& info) {
                      ASSERT_EQ(VolmerOpenFile(&info), 0);
                      WriteTopRow(1);
                      // During writing the name still leads to the old 700 bytes, so other
                      // programs see no half-written image.
                      EXPECT_TRUE(Slurp(info.fileName).size() == 700u) << "the old file until the close";
                      EXPECT_EQ(VolmerCloseFile(0), 1);
                  }},
        Replacing{"closed, named through a symbolic link", 8, true, true, [](ImageFileInfo& info) {
                      ASSERT_EQ(VolmerOpenFile(&info), 0);
                      WriteTopRow(1);
                      EXPECT_EQ(VolmerCloseFile(0), 1);
                  }}));

// A close whose new file cannot take the old name reports no success and
// leaves nothing of the new file behind.
TEST_F(VolmerOpen, CloseSaysWhenTheNewFileCannotTakeTheName) {
    const std::string path = dir_.File("page.bmp");
    Spill(path, std::vector<uint8_t>(700, 7));
    ImageFileInfo info = WriteRequest(path, 8, 64, 64);
    ASSERT_EQ(VolmerOpenFile(&info), 0);
    WriteTopRow(1);
    // Meanwhile the name has become a folder: nothing can be renamed over it.
    ASSERT_EQ(unlink(path.c_str()), 0);
    // A regular file cannot be renamed over a directory, so the final step of the close must fail
    // although all earlier writes succeeded.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // The result 0 means the image was not kept. The handle is gone as well, so the close cannot
    // be tried again.
    EXPECT_EQ(VolmerCloseFile(0), 0);
    ImageFileInfo state{};
    EXPECT_EQ(VolmerGetInformation(0, &state), 0) << "the handle has ended";
    EXPECT_TRUE(fs::is_directory(path));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) left.insert(entry.path().filename().string());
    // The one entry left is the folder made above; the working file has been removed.
    EXPECT_EQ(left, std::set<std::string>{"page.bmp"});
}

TEST_F(VolmerOpen, DeleteDiscardsAndCloseKeeps) {
    ImageFileInfo a = WriteRequest(dir_.File("a.bmp"), 1, 10, 10);
    ImageFileInfo b = WriteRequest(dir_.File("b.bmp"), 1, 10, 10);
    const uint8_t ha = VolmerOpenFile(&a), hb = VolmerOpenFile(&b);
    ASSERT_EQ(VolmerCloseFile(ha), 1);
    ASSERT_EQ(VolmerDeleteFile(hb), 1);
    EXPECT_TRUE(Exists(a.fileName));
    // No row was written, yet the file is complete: 54 header bytes and two 4-byte colours give
    // 62, and ten 1-bit pixels take 2 bytes padded to 4, for ten rows, 102 in all.
    EXPECT_EQ(Slurp(a.fileName).size(), 62u + 4 * 10);
    EXPECT_FALSE(Exists(b.fileName));
}

// Opens the file in a child process and reports the library's code.
uint8_t OpenFromOtherProcess(ImageFileInfo info) {
    // The child inherits a copy of the handle table, so its open does not change the parent's.
    // _exit skips the exit handlers and buffered output it inherited from the test program. The
    // code fits into the exit status, which carries 8 bits.
    const pid_t child = fork();
    if (child == 0) _exit(VolmerOpenFile(&info));
    int status = 0;
    waitpid(child, &status, 0);
    return uint8_t(WEXITSTATUS(status));
}

// A conflict is reported by direction: VOLMER_CANNOT_OPEN for a read and VOLMER_IO_ERROR for a
// write. Both are tried from this process and from a child, since a lock tied to the process would
// not stop a second open in the same one.
TEST_F(VolmerOpen, FilesAreHeldExclusively) {
    const std::string path = dir_.File("held.bmp");
    ImageFileInfo w = WriteRequest(path, 8, 16, 16);
    const uint8_t wh = VolmerOpenFile(&w);
    ASSERT_LE(wh, 9);
    ImageFileInfo r = ReadRequest(path);
    EXPECT_EQ(VolmerOpenFile(&r), VOLMER_CANNOT_OPEN) << "a file being written cannot be read";
    EXPECT_EQ(OpenFromOtherProcess(ReadRequest(path)), VOLMER_CANNOT_OPEN);
    EXPECT_EQ(OpenFromOtherProcess(w), VOLMER_IO_ERROR);
    ASSERT_EQ(VolmerCloseFile(wh), 1);

    const uint8_t rh = VolmerOpenFile(&r);
    ASSERT_LE(rh, 9);
    const std::vector<uint8_t> contents = Slurp(path);
    ImageFileInfo again = ReadRequest(path);
    // Two readers exclude each other too, so opening for reading is not shared.
    EXPECT_EQ(VolmerOpenFile(&again), VOLMER_CANNOT_OPEN);
    // The request is for a much smaller image, so a create that truncated the file before noticing
    // the conflict would show in the contents.
    ImageFileInfo overwrite = WriteRequest(path, 1, 1, 1);
    EXPECT_EQ(VolmerOpenFile(&overwrite), VOLMER_IO_ERROR);
    EXPECT_EQ(OpenFromOtherProcess(overwrite), VOLMER_IO_ERROR);
    EXPECT_EQ(Slurp(path), contents) << "a refused create must not empty the file someone reads";
    ASSERT_EQ(VolmerCloseFile(rh), 1);

    // A program of its own holding the file the usual way keeps us out too.
    const int fd = open(path.c_str(), O_RDONLY);
    // flock belongs to the open file description, so this descriptor conflicts with the library's
    // own even within one process. Closing it below releases the lock, and the same request then
    // succeeds.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(VolmerOpenFile(&r), VOLMER_CANNOT_OPEN);
    close(fd);
    const uint8_t h = VolmerOpenFile(&r);
    EXPECT_LE(h, 9);
}

TEST_F(VolmerOpen, OnlyRegularFilesAreOpened) {
    const std::string fifo = dir_.File("pipe.bmp");
    // Opening a pipe for reading normally waits until a writer appears. With none here, a library
    // that opened it that way would hang instead of returning a code.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ImageFileInfo r = ReadRequest(fifo);
    EXPECT_EQ(VolmerOpenFile(&r), VOLMER_CANNOT_OPEN);
    ImageFileInfo folder = ReadRequest(dir_.Path().string());
    EXPECT_EQ(VolmerOpenFile(&folder), VOLMER_CANNOT_OPEN);
    ImageFileInfo absent = ReadRequest(dir_.File("absent.bmp"));
    EXPECT_EQ(VolmerOpenFile(&absent), VOLMER_CANNOT_OPEN);
    // A missing folder on a write gives VOLMER_IO_ERROR, where a missing file on a read gives
    // VOLMER_CANNOT_OPEN.
    ImageFileInfo noFolder = WriteRequest(dir_.File("no/such/folder.bmp"), 8, 1, 1);
    EXPECT_EQ(VolmerOpenFile(&noFolder), VOLMER_IO_ERROR);
}

TEST_F(VolmerOpen, NamesWithoutTerminatorAreRefused) {
    ImageFileInfo w = WriteRequest("", 8, 1, 1);
    // The whole array is filled, leaving no zero byte, so treating it as a string would run on
    // past the field. The refusal uses the usual code of each direction.
    std::memset(w.fileName, 'a', sizeof w.fileName);
    EXPECT_EQ(VolmerOpenFile(&w), VOLMER_IO_ERROR);
    ImageFileInfo r = ReadRequest("");
    std::memset(r.fileName, 'a', sizeof r.fileName);
    EXPECT_EQ(VolmerOpenFile(&r), VOLMER_CANNOT_OPEN);
}

}  // namespace
