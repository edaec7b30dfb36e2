// Registry queries over the stores that stand in for the system registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "windk/Registry.h"

namespace fs = std::filesystem;

namespace {

// An absolute path that the tests share, with subkeys appended where needed.
const std::u16string kKey = u"\\Registry\\Machine\\Hardware\\Description\\System\\MultifunctionAdapter\\0";

fs::path TempDir(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    fs::path p = fs::path(tmp ? tmp : "/tmp") / name;
    // Values are files here, so remains of an earlier run would show up as registry entries.
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// What the callback received, one entry per call in each vector, so the size also tells how often
// it was called.
struct Seen {
    std::vector<std::u16string> names;
    std::vector<std::vector<UCHAR>> data;
    std::vector<ULONG> types;
};

// The query callback: context is the Seen to fill, and entry, when set, points to a status to
// return, which lets a table row play a failing callback.
NTSTATUS Record(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entry) {
    auto* seen = static_cast<Seen*>(context);
    seen->names.push_back(name);
    seen->types.push_back(type);
    const auto* b = static_cast<const UCHAR*>(data);
    // The bytes are copied, since the tests look at them after the query has returned.
    seen->data.emplace_back(b, b + length);
    return entry ? *static_cast<NTSTATUS*>(entry) : STATUS_SUCCESS;
}

class Query : public ::testing::Test {
protected:
    windk::MemoryRegistry mem;
    // Members are initialised in the order of declaration, so mem exists before it is installed
    // here. The destructor body puts the former store back before mem is destroyed.
    windk::RegistryStore* previous = windk::InstallRegistry(&mem);
    ~Query() override { windk::InstallRegistry(previous); }

    NTSTATUS Run(const std::u16string& path, std::vector<RTL_QUERY_REGISTRY_TABLE> table, Seen* seen) {
        // An empty row ends the table; without it the query would read past the last row. The
        // table is taken by value so that it can be extended here.
        table.push_back({});
        return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), table.data(), seen, nullptr);
    }
};

TEST_F(Query, RequiredValueMissingKeyAndDefaults) {
    mem.SetValue(kKey, u"Configuration Data", {REG_BINARY, {1, 2, 3}});
    // The table takes names as pointers to writable characters, so these are arrays and not
    // literals.
    WCHAR config[] = u"configuration data", other[] = u"Identifier";
    Seen seen;
    EXPECT_EQ(Run(kKey, {{Record, RTL_QUERY_REGISTRY_REQUIRED, config, nullptr, REG_NONE, nullptr, 0}}, &seen),
              STATUS_SUCCESS);
    ASSERT_EQ(seen.data.size(), 1u);  // names match without regard to case
    EXPECT_EQ(seen.data[0], (std::vector<UCHAR>{1, 2, 3}));
    EXPECT_EQ(seen.types[0], REG_BINARY);

    EXPECT_EQ(Run(kKey, {{Record, RTL_QUERY_REGISTRY_REQUIRED, other, nullptr, REG_NONE, nullptr, 0}}, &seen),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The value is optional in this row, yet a missing key is still an error.
    EXPECT_EQ(Run(kKey + u"\\Missing", {{Record, 0, config, nullptr, REG_NONE, nullptr, 0}}, &seen),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Neither failed query called Record, so the one entry from the first query is all there is.
    EXPECT_EQ(seen.data.size(), 1u);

    UCHAR fallback[2] = {9, 9};
    // An optional value that is missing is replaced by the row's default, passed to the callback
    // like a stored value: type REG_BINARY, two bytes.
    EXPECT_EQ(Run(kKey, {{Record, 0, other, nullptr, REG_BINARY, fallback, 2}}, &seen), STATUS_SUCCESS);
    EXPECT_EQ(seen.data.back(), (std::vector<UCHAR>{9, 9}));
    // With REG_NONE there is no default, so the row is skipped without an error and the count
    // stays at 2.
    EXPECT_EQ(Run(kKey, {{Record, 0, other, nullptr, REG_NONE, nullptr, 0}}, &seen), STATUS_SUCCESS);
    EXPECT_EQ(seen.data.size(), 2u);

    NTSTATUS failure = STATUS_INSUFFICIENT_RESOURCES;
    // A failing status from the callback becomes the result of the whole query.
    EXPECT_EQ(Run(kKey, {{Record, 0, config, &failure, REG_NONE, nullptr, 0}}, &seen), failure);
    EXPECT_EQ(RtlQueryRegistryValues(1, kKey.c_str(), nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(Query, PathsOutsideTheRegistryOrWithDotsAreMissing) {
    // Setting one value also brings the keys above it into being, which the checks on the Hardware
    // key below depend on.
    mem.SetValue(kKey, u"V", windk::DwordValue(1));
    // In order: no leading backslash, a different root, a parent step, an empty path component,
    // and a single dot.
    for (const std::u16string& p : {std::u16string(u"Registry\\Machine"), std::u16string(u"\\Other\\Machine"),
                                    kKey + u"\\..", kKey + u"\\\\x", std::u16string(u"\\Registry\\Machine\\.")}) {
        EXPECT_FALSE(mem.KeyExists(p)) << windk::ToUtf8(p);
    }
    EXPECT_TRUE(mem.KeyExists(u"\\REGISTRY\\machine\\HARDWARE"));
    // An entry may be a subkey, as here, or a value, as in the next line.
    EXPECT_TRUE(mem.HasEntry(u"\\Registry\\Machine\\Hardware", u"description"));
    EXPECT_TRUE(mem.HasEntry(kKey, u"v"));
    EXPECT_FALSE(mem.HasEntry(kKey, u"w"));
}

TEST(FolderRegistry, ValuesAreFilesInKeyFolders) {
    const fs::path root = TempDir("registry");
    windk::FolderRegistry reg(root);
    const std::vector<UCHAR> bytes = {0x01, 0x00, 0xFF, 0x10, 0x78, 0x03};
    ASSERT_TRUE(reg.SetValue(kKey + u"\\ParallelController\\0", u"Configuration Data",
                             {REG_FULL_RESOURCE_DESCRIPTOR, bytes}));
    ASSERT_TRUE(reg.SetValue(kKey, u"Identifier", windk::StringValue(u"Schnittstelle \u00fc")));
    ASSERT_TRUE(reg.SetValue(kKey, u"Count", windk::DwordValue(0x1234)));
    // The "\Registry" prefix is dropped and each further key becomes a folder under the root; the
    // value's name is the file name as it stands.
    EXPECT_TRUE(fs::is_regular_file(root / "Machine/Hardware/Description/System/MultifunctionAdapter/0/"
                                           "ParallelController/0/Configuration Data"));

    // Names match without regard to case here too, although the folders on disk keep the spelling
    // they were created with.
    auto v = reg.QueryValue(kKey + u"\\PARALLELCONTROLLER\\0", u"configuration data");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, REG_FULL_RESOURCE_DESCRIPTOR);
    EXPECT_EQ(v->data, bytes);
    // The text holds a letter outside ASCII, so the round trip also covers 16-bit characters.
    EXPECT_EQ(reg.QueryValue(kKey, u"Identifier")->data, windk::StringValue(u"Schnittstelle \u00fc").data);
    EXPECT_EQ(reg.QueryValue(kKey, u"Count")->data, windk::DwordValue(0x1234).data);
    EXPECT_TRUE(reg.HasEntry(kKey, u"ParallelController"));
    EXPECT_FALSE(reg.KeyExists(kKey + u"\\Identifier"));  // a value is not a key
    // As a file name ".." would be the parent folder; it is refused as a value name here and as a
    // key component in the next line.
    EXPECT_FALSE(reg.QueryValue(kKey, u"..").has_value());
    EXPECT_FALSE(reg.SetValue(kKey + u"\\..\\..", u"x", windk::DwordValue(1)));
}

TEST(FolderRegistry, HandWrittenValueFiles) {
    // The first line of a file names the type. Binary data is pairs of hex digits in either case,
    // with comments and free spacing, so "1 2" is refused. A REG_DWORD is stored low byte first,
    // 0x10 as 10 00 00 00, and 0x100000000 is refused because it needs 33 bits.
    struct Row {
        const char* text;
        bool ok;
        ULONG type;
        std::vector<UCHAR> data;
    } rows[] = {
        {"REG_BINARY\n01 02 # a comment\n  ff\n", true, REG_BINARY, {1, 2, 0xFF}},
        {"REG_FULL_RESOURCE_DESCRIPTOR\r\n0a 0B\n", true, REG_FULL_RESOURCE_DESCRIPTOR, {0x0A, 0x0B}},
        {"REG_DWORD\n0x10\n", true, REG_DWORD, {0x10, 0, 0, 0}},
        {"REG_BINARY\n1 2\n", false, 0, {}},
        {"REG_BINARY\nzz\n", false, 0, {}},
        {"REG_DWORD\n0x100000000\n", false, 0, {}},
        {"REG_MULTI\n00\n", false, 0, {}},
        {"", false, 0, {}},
    };
    for (const auto& row : rows) {
        auto v = windk::FolderRegistry::ParseValueFile(row.text);
        ASSERT_EQ(v.has_value(), row.ok) << row.text;
        // A refused text has no value to compare.
        if (!v) continue;
        EXPECT_EQ(v->type, row.type);
        EXPECT_EQ(v->data, row.data);
    }
}

TEST(ParportRegistry, MachinePortsBecomeControllerKeys) {
    const fs::path proc = TempDir("parport");
    fs::create_directories(proc / "parport0");
    fs::create_directories(proc / "parport1");
    // The addresses are decimal: 888 is 0x378 and 632 is 0x278. Only the first number of the line
    // appears in the expected description. An irq of -1 stands for no interrupt.
    std::ofstream(proc / "parport0/base-addr") << "888\t1912\n";
    std::ofstream(proc / "parport0/irq") << "7\n";
    std::ofstream(proc / "parport1/base-addr") << "632\t0\n";
    std::ofstream(proc / "parport1/irq") << "-1\n";
    windk::ParportRegistry reg(proc);

    // The number in the folder name is the controller's index, so with parport0 and parport1 there
    // is no key 2.
    EXPECT_TRUE(reg.KeyExists(windk::ParportRegistry::ControllerKey(0)));
    EXPECT_FALSE(reg.KeyExists(windk::ParportRegistry::ControllerKey(2)));
    auto p0 = reg.QueryValue(windk::ParportRegistry::ControllerKey(0), u"Configuration Data");
    ASSERT_TRUE(p0);
    EXPECT_EQ(p0->data, windk::ParportRegistry::Describe(0x378, 8, 7));
    // A header of 16 bytes and two descriptors of 16 bytes each make 48, so the descriptors start
    // at offsets 16 and 32.
    EXPECT_EQ(p0->data.size(), 48u);
    EXPECT_EQ(p0->data[12], 2);     // two partial descriptors
    // The port address is stored low byte first: 0x378 gives 0x78, then 0x03.
    EXPECT_EQ(p0->data[16 + 4], 0x78);
    EXPECT_EQ(p0->data[16 + 5], 0x03);
    EXPECT_EQ(p0->data[32], 2);     // the interrupt
    EXPECT_EQ(p0->data[32 + 8], 7);
    auto p1 = reg.QueryValue(windk::ParportRegistry::ControllerKey(1), u"Configuration Data");
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->data, windk::ParportRegistry::Describe(0x278, 8, -1));
    // The key exists but has no such value, so the answer is empty.
    EXPECT_FALSE(reg.QueryValue(windk::ParportRegistry::ControllerKey(1), u"Identifier"));

    // Layered under a folder: the folder's keys first, the machine's for the rest.
    windk::MemoryRegistry service;
    service.SetValue(u"\\Registry\\Machine\\System\\Services\\torv1284", u"Torv12840", windk::DwordValue(1));
    windk::LayeredRegistry layers;
    layers.Add(&service);
    layers.Add(&reg);
    // This entry is found in the first layer and the controller's data in the second; key 2 is in
    // neither, so the last check fails to find it.
    EXPECT_TRUE(layers.HasEntry(u"\\Registry\\Machine\\System\\Services\\torv1284", u"Torv12840"));
    EXPECT_TRUE(layers.QueryValue(windk::ParportRegistry::ControllerKey(0), u"Configuration Data"));
    EXPECT_FALSE(layers.KeyExists(windk::ParportRegistry::ControllerKey(2)));
}

}  // namespace
