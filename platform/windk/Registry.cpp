/*
 * Serves driver registry queries from interchangeable stores: one in memory, one made of folders
 * and text files, one derived from parport entries below a root directory, and one that layers
 * other stores. RtlQueryRegistryValues walks the caller's table against the store last set by
 * InstallRegistry and hands values to the entry's callback as a type and raw bytes. The stores
 * share one path form, split by Components and compared without regard to ASCII case. Numbers and
 * UTF-16 text are kept as little-endian bytes.
 */
#include "windk/Registry.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace windk {
namespace {

// Not owned: nothing here deletes the store, so whoever installs it must keep it alive until it
// has been replaced.
std::atomic<RegistryStore*> g_registry{nullptr};

// Folds only A to Z; other letters must match exactly. MemoryRegistry stores its names folded, so
// its lookups must fold them too.
std::u16string Lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) { return Lower(a) == Lower(b); }

// "\Registry\Machine\X" -> {"Machine", "X"}; nothing for a path outside
// "\Registry" or one with empty, "." or ".." parts.
std::optional<std::vector<std::u16string>> Components(const std::u16string& path) {
    std::vector<std::u16string> parts;
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] != u'\\') return std::nullopt;
        size_t j = path.find(u'\\', i + 1);
        if (j == std::u16string::npos) j = path.size();
        std::u16string part = path.substr(i + 1, j - i - 1);
        // A doubled or trailing backslash shows up here as an empty part. Dots, slashes and NUL
        // are refused because FolderRegistry uses the parts as file names, where they would mean
        // another directory or end the name early.
        if (part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string::npos ||
            part.find(u'\0') != std::u16string::npos)
            return std::nullopt;
        parts.push_back(std::move(part));
        i = j;
    }
    if (parts.empty() || !EqualNoCase(parts[0], u"Registry")) return std::nullopt;
    parts.erase(parts.begin());
    return parts;
}

bool ValidName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string::npos &&
           name.find(u'\\') == std::u16string::npos && name.find(u'\0') == std::u16string::npos;
}

// Gives the form used as a key in m_keys: \Registry\Machine\X becomes \registry\machine\x. An
// invalid path gives an empty string, which is never stored as a key, so a lookup with it finds
// nothing.
std::u16string NormalPath(const std::u16string& path) {
    auto parts = Components(path);
    if (!parts) return {};
    std::u16string out = u"\\registry";
    for (auto& p : *parts) {
        out += u'\\';
        out += Lower(p);
    }
    return out;
}

// Writes in place, so v must already hold at + 4 bytes.
void PutLe32(std::vector<UCHAR>& v, size_t at, ULONG x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<UCHAR>(x >> (8 * i));
}

}  // namespace

RegistryStore* InstallRegistry(RegistryStore* store) { return g_registry.exchange(store); }

RegistryStore* CurrentRegistry() { return g_registry.load(); }

// The two zero bytes of the terminator are part of the data and count in its size: A becomes 41 00
// 00 00.
RegistryValue StringValue(const std::u16string& text) {
    RegistryValue v{REG_SZ, {}};
    for (char16_t c : text) {
        v.data.push_back(static_cast<UCHAR>(c & 0xFF));
        v.data.push_back(static_cast<UCHAR>(c >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

RegistryValue DwordValue(ULONG value) {
    RegistryValue v{REG_DWORD, std::vector<UCHAR>(4)};
    PutLe32(v.data, 0, value);
    return v;
}

// --- Memory ---

void MemoryRegistry::CreateKey(const std::u16string& path) {
    auto parts = Components(path);
    if (!parts) return;
    std::u16string p = u"\\registry";
    // Indexing alone creates a missing key and leaves an existing one with its values. The loop
    // does this for each ancestor on the way down, so KeyExists also holds for the parents.
    m_keys[p];
    for (auto& c : *parts) {
        p += u'\\';
        p += Lower(c);
        m_keys[p];
    }
}

void MemoryRegistry::SetValue(const std::u16string& path, const std::u16string& name, RegistryValue value) {
    if (!ValidName(name)) return;
    CreateKey(path);
    // CreateKey ignores an invalid path without a word, so the key is looked up again instead of
    // being taken for granted.
    auto it = m_keys.find(NormalPath(path));
    if (it != m_keys.end()) it->second.values[Lower(name)] = std::move(value);
}

bool MemoryRegistry::KeyExists(const std::u16string& path) {
    const std::u16string p = NormalPath(path);
    return !p.empty() && m_keys.count(p);
}

std::optional<RegistryValue> MemoryRegistry::QueryValue(const std::u16string& path, const std::u16string& name) {
    auto it = m_keys.find(NormalPath(path));
    if (it == m_keys.end()) return std::nullopt;
    auto v = it->second.values.find(Lower(name));
    if (v == it->second.values.end()) return std::nullopt;
    return v->second;
}

bool MemoryRegistry::HasEntry(const std::u16string& path, const std::u16string& name) {
    if (!ValidName(name)) return false;
    const std::u16string p = NormalPath(path);
    auto it = m_keys.find(p);
    if (it == m_keys.end()) return false;
    // An entry is either a value or a direct subkey, matching the folder store, where both are
    // names in one directory.
    return it->second.values.count(Lower(name)) || m_keys.count(p + u"\\" + Lower(name));
}

// --- Folder ---

namespace {

// The entry of `dir` called `name`, matched without regard to case.
std::optional<std::filesystem::path> Entry(const std::filesystem::path& dir, const std::u16string& name) {
    std::error_code ec;
    std::filesystem::path exact = dir / ToUtf8(name);
    // The exact spelling wins over others that differ only in case and saves scanning the
    // directory. symlink_status looks at a link itself, so a link whose target is missing still
    // counts as an entry.
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;
    const std::u16string want = Lower(name);
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (Lower(FromUtf8(e.path().filename().string())) == want) return e.path();
    }
    return std::nullopt;
}

bool IsDir(const std::filesystem::path& p) {
    std::error_code ec;
    // Links are not followed, so a link to a directory does not count as one and cannot serve as a
    // key. IsFile treats links to files the same way.
    return std::filesystem::is_directory(std::filesystem::symlink_status(p, ec));
}

bool IsFile(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec));
}

// One MiB; QueryValue reads a whole value file into memory and treats a larger one as absent.
constexpr std::uintmax_t kMaxValueFile = 1 << 20;

const struct {
    const char* name;
    ULONG type;
} kTypes[] = {{"REG_NONE", REG_NONE},
              {"REG_SZ", REG_SZ},
              {"REG_BINARY", REG_BINARY},
              {"REG_DWORD", REG_DWORD},
              {"REG_RESOURCE_LIST", REG_RESOURCE_LIST},
              {"REG_FULL_RESOURCE_DESCRIPTOR", REG_FULL_RESOURCE_DESCRIPTOR}};

}  // namespace

std::optional<std::filesystem::path> FolderRegistry::Folder(const std::u16string& path, bool create) {
    auto parts = Components(path);
    if (!parts) return std::nullopt;
    std::filesystem::path dir = m_root;
    if (!IsDir(dir)) return std::nullopt;
    for (const auto& part : *parts) {
        auto e = Entry(dir, part);
        if (e && IsDir(*e)) {
            dir = *e;
            continue;
        }
        // Only a missing entry may be created. One that exists but is no directory, such as a
        // value file of that name, ends the walk even when create is set.
        if (!create || e) return std::nullopt;
        std::error_code ec;
        dir /= ToUtf8(part);
        // create_directory also returns false when the directory is already there, for instance
        // because another process has just made it; the second test accepts that case.
        if (!std::filesystem::create_directory(dir, ec) && !IsDir(dir)) return std::nullopt;
    }
    return dir;
}

bool FolderRegistry::KeyExists(const std::u16string& path) { return Folder(path).has_value(); }

bool FolderRegistry::HasEntry(const std::u16string& path, const std::u16string& name) {
    if (!ValidName(name)) return false;
    auto dir = Folder(path);
    return dir && Entry(*dir, name).has_value();
}

std::optional<RegistryValue> FolderRegistry::QueryValue(const std::u16string& path, const std::u16string& name) {
    if (!ValidName(name)) return std::nullopt;
    auto dir = Folder(path);
    if (!dir) return std::nullopt;
    auto file = Entry(*dir, name);
    if (!file || !IsFile(*file)) return std::nullopt;
    std::error_code ec;
    if (std::filesystem::file_size(*file, ec) > kMaxValueFile || ec) return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return ParseValueFile(text.str());
}

bool FolderRegistry::SetValue(const std::u16string& path, const std::u16string& name, const RegistryValue& value) {
    if (!ValidName(name)) return false;
    auto dir = Folder(path, true);
    if (!dir) return false;
    std::ofstream out(*dir / ToUtf8(name), std::ios::binary | std::ios::trunc);
    out << FormatValueFile(value);
    return static_cast<bool>(out);
}

std::optional<RegistryValue> FolderRegistry::ParseValueFile(const std::string& text) {
    const size_t eol = text.find('\n');
    // The first line names the type and the rest is the body. Without a newline, eol is npos, so
    // the whole text is the type and the body is empty. Trailing blanks are dropped, which also
    // removes the carriage return of a CRLF file.
    std::string typeName = text.substr(0, eol);
    while (!typeName.empty() && std::isspace(static_cast<unsigned char>(typeName.back()))) typeName.pop_back();
    const std::string body = eol == std::string::npos ? std::string() : text.substr(eol + 1);
    RegistryValue v;
    bool known = false;
    for (const auto& t : kTypes)
        if (typeName == t.name) {
            v.type = t.type;
            known = true;
        }
    if (!known) return std::nullopt;
    if (v.type == REG_SZ) {
        std::string line = body.substr(0, body.find('\n'));
        return StringValue(FromUtf8(line));
    }
    if (v.type == REG_DWORD) {
        char* end = nullptr;
        // Base 0 takes the notation from the prefix, so 0x378 and 888 give the same value, while a
        // leading 0 means octal. Text after the number is ignored, but a body without a number is
        // refused.
        const unsigned long long x = std::strtoull(body.c_str(), &end, 0);
        if (end == body.c_str() || x > 0xFFFFFFFFull) return std::nullopt;
        return DwordValue(static_cast<ULONG>(x));
    }
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            if (w.size() != 2 || !std::isxdigit(static_cast<unsigned char>(w[0])) ||
                !std::isxdigit(static_cast<unsigned char>(w[1])))
                return std::nullopt;
            v.data.push_back(static_cast<UCHAR>(std::stoul(w, nullptr, 16)));
        }
    }
    return v;
}

std::string FolderRegistry::FormatValueFile(const RegistryValue& value) {
    // A type missing from kTypes keeps this name, so its bytes are written in full but read back
    // as REG_BINARY.
    std::string out = "REG_BINARY";
    for (const auto& t : kTypes)
        if (t.type == value.type) out = t.name;
    out += '\n';
    if (value.type == REG_SZ) {
        std::u16string s;
        // Stops at the terminator, which StringValue adds again on reading. An odd last byte is
        // left out because it forms no complete character.
        for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
            char16_t c = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
            if (!c) break;
            s += c;
        }
        return out + ToUtf8(s) + '\n';
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        // The top byte is converted to ULONG before shifting, since a value such as 0x80 shifted
        // by 24 does not fit a signed int.
        ULONG x = value.data[0] | value.data[1] << 8 | value.data[2] << 16 | static_cast<ULONG>(value.data[3]) << 24;
        return out + "0x" + [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%08X", x);
            return std::string(b);
        }() + '\n';
    }
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < value.data.size(); ++i) {
        out += hex[value.data[i] >> 4];
        out += hex[value.data[i] & 15];
        // Sixteen bytes go on a line, and the last byte ends its line however short: 18 bytes make
        // lines of 16 and 2.
        out += (i % 16 == 15 || i + 1 == value.data.size()) ? '\n' : ' ';
    }
    return out;
}

// --- /proc/sys/dev/parport ---

std::u16string ParportRegistry::ControllerKey(int n) {
    return u"\\Registry\\Machine\\Hardware\\Description\\System\\MultifunctionAdapter\\0\\ParallelController\\" +
           std::u16string(1, static_cast<char16_t>(u'0' + n));
}

// Turns a key path back into its controller number by comparing it with the three possible keys.
// The parport directory is tested on each call, so a port that comes or goes is noticed by the
// next query; -1 means no such controller.
int ParportRegistry::Controller(const std::u16string& path) const {
    const std::u16string p = NormalPath(path);
    for (int n = 0; n < 3; ++n)
        if (p == NormalPath(ControllerKey(n)) && IsDir(m_root / ("parport" + std::to_string(n)))) return n;
    return -1;
}

bool ParportRegistry::KeyExists(const std::u16string& path) { return Controller(path) >= 0; }

bool ParportRegistry::HasEntry(const std::u16string& path, const std::u16string& name) {
    return Controller(path) >= 0 && EqualNoCase(name, u"Configuration Data");
}

std::optional<RegistryValue> ParportRegistry::QueryValue(const std::u16string& path, const std::u16string& name) {
    const int n = Controller(path);
    if (n < 0 || !EqualNoCase(name, u"Configuration Data")) return std::nullopt;
    const std::filesystem::path dir = m_root / ("parport" + std::to_string(n));
    // Takes just the first number in the file and ignores what follows it.
    auto readNumber = [&](const char* file, long long* out) {
        std::ifstream in(dir / file);
        return static_cast<bool>(in >> *out);
    };
    long long base = 0, irq = -1;
    // Without a usable base address there is nothing to describe, so the value is reported as
    // absent. The limit is the 16-bit I/O port range.
    if (!readNumber("base-addr", &base) || base <= 0 || base > 0xFFFF) return std::nullopt;
    // A file holding a word instead of a number makes the extraction store 0, which would pass for
    // interrupt 0, so irq is set back to -1.
    if (!readNumber("irq", &irq)) irq = -1;
    return RegistryValue{REG_FULL_RESOURCE_DESCRIPTOR,
                         Describe(static_cast<ULONG>(base), 8, irq >= 0 && irq < 256 ? static_cast<int>(irq) : -1)};
}

std::vector<UCHAR> ParportRegistry::Describe(ULONG base, ULONG length, int irq) {
    const ULONG count = irq >= 0 ? 2 : 1;
    // A 16-byte header is followed by 16 bytes per resource, the port at offset 16 and the
    // interrupt at 32. Base 0x378 with irq 7 gives 48 bytes, a count of 2 at offset 12 and 78 03
    // 00 00 at offset 20; without an interrupt there are 32 bytes and a count of 1.
    std::vector<UCHAR> v(16 + 16 * count, 0);
    PutLe32(v, 0, 1);  // ISA
    v[8] = 1;           // version 1, revision 1
    v[10] = 1;
    PutLe32(v, 12, count);
    v[16] = 1;  // port
    v[17] = 1;  // device exclusive
    v[18] = 1;  // I/O space
    PutLe32(v, 20, base);
    PutLe32(v, 28, length);
    if (irq >= 0) {
        v[32] = 2;  // interrupt
        v[33] = 1;
        PutLe32(v, 36, static_cast<ULONG>(irq));  // level
        PutLe32(v, 40, static_cast<ULONG>(irq));  // vector
        PutLe32(v, 44, 0xFFFFFFFF);               // affinity
    }
    return v;
}

// --- Layers ---

bool LayeredRegistry::KeyExists(const std::u16string& path) {
    for (auto* s : m_stores)
        if (s->KeyExists(path)) return true;
    return false;
}

std::optional<RegistryValue> LayeredRegistry::QueryValue(const std::u16string& path, const std::u16string& name) {
    // The order of m_stores is the order of precedence, and the first store that has the key
    // answers alone. A value it lacks is not sought in later stores, so an empty key in an earlier
    // store hides a filled one behind it. HasEntry follows the same rule.
    for (auto* s : m_stores)
        if (s->KeyExists(path)) return s->QueryValue(path, name);
    return std::nullopt;
}

bool LayeredRegistry::HasEntry(const std::u16string& path, const std::u16string& name) {
    for (auto* s : m_stores)
        if (s->KeyExists(path)) return s->HasEntry(path, name);
    return false;
}

}  // namespace windk

// Looks up the table's names one after another and stops at the first error. Callbacks that ran
// before the error are not undone, so the caller may be left with part of its values set.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID) {
    if (relativeTo != RTL_REGISTRY_ABSOLUTE || !path || !queryTable) return STATUS_INVALID_PARAMETER;
    windk::RegistryStore* store = windk::g_registry.load();
    const std::u16string key(path);
    if (!store || !store->KeyExists(key)) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The table ends at an entry with neither a callback nor a name; without that entry the loop
    // would run past the array.
    for (PRTL_QUERY_REGISTRY_TABLE e = queryTable; e->QueryRoutine || e->Name; ++e) {
        if (!e->Name) return STATUS_INVALID_PARAMETER;  // only named values are served
        auto value = store->QueryValue(key, e->Name);
        NTSTATUS status = STATUS_SUCCESS;
        if (value) {
            // An entry without a callback merely tests for presence, which matters together with
            // the REQUIRED flag.
            if (e->QueryRoutine)
                status = e->QueryRoutine(e->Name, value->type, value->data.data(),
                                         static_cast<ULONG>(value->data.size()), context, e->EntryContext);
        } else if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        } else if (e->DefaultType != REG_NONE && e->QueryRoutine) {
            // The default stands in for an optional value that is missing. It goes through the
            // same callback, which cannot tell it from a stored one.
            status = e->QueryRoutine(e->Name, e->DefaultType, e->DefaultData, e->DefaultLength, context,
                                     e->EntryContext);
        }
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}
