// The registry as a driver queries it, and what stands in for the system's
// registry on Linux: keys and values in memory, in a folder tree, or built from
// the machine's parallel ports in /proc/sys/dev/parport.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "windk/Io.h"

constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;
constexpr ULONG REG_RESOURCE_LIST = 8;
constexpr ULONG REG_FULL_RESOURCE_DESCRIPTOR = 9;

constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;

using PRTL_QUERY_REGISTRY_ROUTINE = NTSTATUS (*)(PWSTR valueName, ULONG valueType, PVOID valueData,
                                                 ULONG valueLength, PVOID context, PVOID entryContext);

struct RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;

// Runs the query routine of each table entry (up to the one with neither routine
// nor name) on the named value of the key at `path`. Only absolute paths. A
// missing key, or a missing value marked required, is STATUS_OBJECT_NAME_NOT_FOUND;
// a routine's failure ends the query with its status.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID environment);

namespace windk {

struct RegistryValue {
    ULONG type = REG_NONE;
    std::vector<UCHAR> data;
};

// Key paths are absolute ("\Registry\Machine\..."), compared without regard to case.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;
    virtual bool KeyExists(const std::u16string& path) = 0;
    virtual std::optional<RegistryValue> QueryValue(const std::u16string& path, const std::u16string& name) = 0;
    // True when the key has a subkey or a value of that name.
    virtual bool HasEntry(const std::u16string& path, const std::u16string& name) = 0;
};

// Installs the process's registry and returns the one it replaces (none: every key is missing).
RegistryStore* InstallRegistry(RegistryStore* store);
RegistryStore* CurrentRegistry();

class MemoryRegistry final : public RegistryStore {
public:
    void CreateKey(const std::u16string& path);
    void SetValue(const std::u16string& path, const std::u16string& name, RegistryValue value);

    bool KeyExists(const std::u16string& path) override;
    std::optional<RegistryValue> QueryValue(const std::u16string& path, const std::u16string& name) override;
    bool HasEntry(const std::u16string& path, const std::u16string& name) override;

private:
    struct Key {
        std::map<std::u16string, RegistryValue> values;  // by lower-case name
    };
    std::map<std::u16string, Key> m_keys;  // by lower-case path
};

// A folder tree: the folder stands for "\Registry", each subfolder for a key,
// each file for a value. A value file holds its type on the first line
// (REG_BINARY, REG_FULL_RESOURCE_DESCRIPTOR, REG_RESOURCE_LIST, REG_SZ or
// REG_DWORD) and then its data: hexadecimal bytes for the binary types, the text
// for REG_SZ, a number for REG_DWORD. '#' starts a comment in hex data.
class FolderRegistry final : public RegistryStore {
public:
    explicit FolderRegistry(std::filesystem::path root) : m_root(std::move(root)) {}

    // Writes a value file (creating its key folders).
    bool SetValue(const std::u16string& path, const std::u16string& name, const RegistryValue& value);

    bool KeyExists(const std::u16string& path) override;
    std::optional<RegistryValue> QueryValue(const std::u16string& path, const std::u16string& name) override;
    bool HasEntry(const std::u16string& path, const std::u16string& name) override;

    static std::optional<RegistryValue> ParseValueFile(const std::string& text);
    static std::string FormatValueFile(const RegistryValue& value);

private:
    std::optional<std::filesystem::path> Folder(const std::u16string& path, bool create = false);
    std::filesystem::path m_root;
};

// The machine's parallel ports as the kernel lists them under /proc/sys/dev/parport:
// parport0 to parport2 become ParallelController 0 to 2 of multifunction adapter
// 0, each with "Configuration Data" holding its I/O range and, when it has one,
// its interrupt.
class ParportRegistry final : public RegistryStore {
public:
    static constexpr const char* kDefaultRoot = "/proc/sys/dev/parport";
    explicit ParportRegistry(std::filesystem::path root = kDefaultRoot) : m_root(std::move(root)) {}

    bool KeyExists(const std::u16string& path) override;
    std::optional<RegistryValue> QueryValue(const std::u16string& path, const std::u16string& name) override;
    bool HasEntry(const std::u16string& path, const std::u16string& name) override;

    // The controller key of parportN.
    static std::u16string ControllerKey(int n);
    // The full resource descriptor for an I/O range and an interrupt (irq < 0: none).
    static std::vector<UCHAR> Describe(ULONG base, ULONG length, int irq);

private:
    int Controller(const std::u16string& path) const;
    std::filesystem::path m_root;
};

// Asks each store in turn; the first that knows a key answers for it.
class LayeredRegistry final : public RegistryStore {
public:
    void Add(RegistryStore* store) { m_stores.push_back(store); }

    bool KeyExists(const std::u16string& path) override;
    std::optional<RegistryValue> QueryValue(const std::u16string& path, const std::u16string& name) override;
    bool HasEntry(const std::u16string& path, const std::u16string& name) override;

private:
    std::vector<RegistryStore*> m_stores;
};

// Value data helpers.
RegistryValue StringValue(const std::u16string& text);
RegistryValue DwordValue(ULONG value);

}  // namespace windk
