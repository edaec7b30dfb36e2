// Unloading the library closes every open file: written files stay on disk as
// far as they were written, under their own names (in place of the files they
// replace), and no lock outlives the library. This program is
// not linked against the library so that dlclose really unloads it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>

#include "VolmerTestSupport.h"

using namespace volmer_test;

namespace {

bool Lockable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
}

TEST(VolmerUnload, ClosesOpenFilesAndKeepsFilesBeingWritten) {
    ScratchDir dir;
    const std::string written = dir.File("written.bmp");
    const std::string read = dir.File("read.bmp");
    RawBmp raw;
    raw.pixels.assign(8, 1);
    Spill(read, raw.Bytes());
    Spill(written, {1, 2, 3});  // an old file, replaced at the unload

    // The toolkit under the dialogs stays loaded, as in most callers; what it
    // allocates when it is loaded is its own business, not the library's.
    ASSERT_NE(dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    void* library = dlopen(VOLMER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto open = reinterpret_cast<decltype(&VolmerOpenFile)>(dlsym(library, "VolmerOpenFile"));
    auto write = reinterpret_cast<decltype(&VolmerWriteFile)>(dlsym(library, "VolmerWriteFile"));
    ASSERT_TRUE(open && write);

    ImageFileInfo w = WriteRequest(written, 8, 4, 2);
    ASSERT_EQ(open(&w), 0);
    uint8_t top[4] = {9, 8, 7, 6};
    const RowTransfer band = Band(0, 0, top, 4);
    ASSERT_EQ(write(0, &band), 1);
    ImageFileInfo r = ReadRequest(read);
    ASSERT_EQ(open(&r), 1);
    EXPECT_FALSE(Lockable(written));
    EXPECT_FALSE(Lockable(read));

    ASSERT_EQ(dlclose(library), 0);
    ASSERT_EQ(dlopen(VOLMER_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is really gone";
    EXPECT_TRUE(Lockable(written)) << "the write handle was closed";
    EXPECT_TRUE(Lockable(read)) << "the read handle was closed";
    const std::vector<uint8_t> b = Slurp(written);
    ASSERT_EQ(b.size(), 54u + 1024 + 8);
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 4, b.end()), (std::vector<uint8_t>{9, 8, 7, 6}));
}

}  // namespace
