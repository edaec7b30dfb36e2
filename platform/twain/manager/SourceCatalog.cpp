/*
 * Loads the source libraries of a folder, asks each through its entry function which identities it
 * offers, and keeps one flat list of them. Each listed entry points to the library it came from,
 * and the libraries are held by unique_ptr so that these pointers stay good while more are added.
 * Ids come from a counter owned by the caller, which lets numbering go on across loads. Pointers
 * returned by the find methods last only until the list is next rebuilt or cleared.
 */
#include "SourceCatalog.h"

#include "twain/DataSource.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace twain {

namespace {

// The error_code overloads keep a missing or unreadable folder from throwing; it simply yields no
// files. Directory order is unspecified, so sorting by name is what gives the sources a repeatable
// order.
std::vector<std::filesystem::path> LibraryFiles(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() == ".so" && it->is_regular_file(error)) files.push_back(path);
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

// The identities a library offers: a list, or the one MSG_GET answers.
std::vector<TW_IDENTITY> Identities(DSENTRYPROC entry, TW_IDENTITY* self) {
    std::vector<TW_IDENTITY> found;
    TW_IDENTITY identity{};
    TW_UINT16 rc = entry(self, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity);
    // A library that fails the list request is asked for a single identity instead. The struct is
    // zeroed again first, so nothing from the failed call remains in it.
    if (rc == TWRC_FAILURE) {
        identity = TW_IDENTITY{};
        if (entry(self, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) == TWRC_SUCCESS) found.push_back(identity);
        return found;
    }
    // Any answer other than success ends the list. The cap stops the loop for a library that would
    // go on answering success.
    while (rc == TWRC_SUCCESS && found.size() < static_cast<size_t>(kMaxIdentitiesPerLibrary)) {
        found.push_back(identity);
        identity = TW_IDENTITY{};
        rc = entry(self, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity);
    }
    return found;
}

// Strings from a library are made safe to copy and compare.
void Terminate(TW_IDENTITY& identity) {
    identity.Version.Info[sizeof identity.Version.Info - 1] = 0;
    identity.Manufacturer[sizeof identity.Manufacturer - 1] = 0;
    identity.ProductFamily[sizeof identity.ProductFamily - 1] = 0;
    identity.ProductName[sizeof identity.ProductName - 1] = 0;
}

}  // namespace

void SourceCatalog::Load(const std::string& folder, TW_IDENTITY* self, TW_UINT32& nextId) {
    Unload();
    for (const std::filesystem::path& path : LibraryFiles(folder)) {
        // RTLD_NOW makes a library with unresolved symbols fail here instead of during a later
        // call. RTLD_LOCAL keeps its symbols, among them the entry name shared by all source
        // libraries, out of the global scope.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) continue;  // not a loadable library
        auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(handle, kDataSourceEntryName));
        std::vector<TW_IDENTITY> identities;
        if (entry) identities = Identities(entry, self);
        // A library without the entry function, or with nothing to offer, is closed at once and
        // leaves no trace in the catalog.
        if (identities.empty()) {
            dlclose(handle);
            continue;
        }
        auto library = std::make_unique<SourceLibrary>();
        library->path = path.string();
        library->fileName = path.filename().string();
        library->handle = handle;
        library->entry = entry;
        for (TW_IDENTITY& identity : identities) {
            Terminate(identity);
            identity.Id = nextId++;
            sources_.push_back(SourceEntry{identity, library.get()});
        }
        libraries_.push_back(std::move(library));
    }
}

// Builds the new list beside the old one, library by library, so the old Ids can still be looked
// up. With A as 1 and B as 2 and the counter at 4, a library that now offers A and C yields A as 1
// and C as 4.
void SourceCatalog::Relist(TW_IDENTITY* self, TW_UINT32& nextId) {
    std::vector<SourceEntry> sources;
    for (auto& library : libraries_) {
        std::vector<SourceEntry> before;
        for (const SourceEntry& entry : sources_)
            if (entry.library == library.get()) before.push_back(entry);
        // A library in use is not asked again; its entries are carried over unchanged, so the open
        // source can still be found by its Id.
        if (library->open) {
            sources.insert(sources.end(), before.begin(), before.end());
            continue;
        }
        TW_IDENTITY ignored{};
        // The answer is not checked: a library that does not know this message is listed again all
        // the same.
        library->entry(self, DG_CONTROL, DAT_IDENTITY, kMsgForgetDevices, &ignored);
        for (TW_IDENTITY& identity : Identities(library->entry, self)) {
            Terminate(identity);
            const auto same = std::find_if(before.begin(), before.end(), [&](const SourceEntry& e) {
                return std::strncmp(e.identity.ProductName, identity.ProductName, sizeof(TW_STR32)) == 0;
            });
            identity.Id = same != before.end() ? same->identity.Id : nextId++;
            sources.push_back(SourceEntry{identity, library.get()});
        }
    }
    // From here on, SourceEntry pointers obtained earlier are invalid. A library that offered
    // nothing this time stays loaded and is asked again at the next relisting.
    sources_ = std::move(sources);
}

// The entries go first because they point into the libraries. After dlclose the entry functions
// are gone as well, so no source may still be in use.
void SourceCatalog::Unload() {
    sources_.clear();
    for (auto& library : libraries_) dlclose(library->handle);
    libraries_.clear();
}

SourceEntry* SourceCatalog::FindById(TW_UINT32 id) {
    for (SourceEntry& entry : sources_)
        if (entry.identity.Id == id) return &entry;
    return nullptr;
}

SourceEntry* SourceCatalog::FindByName(const char* productName) {
    for (SourceEntry& entry : sources_)
        if (std::strncmp(entry.identity.ProductName, productName, sizeof(TW_STR32)) == 0) return &entry;
    return nullptr;
}

// Compares the file name as well, so equal product names from two libraries are told apart.
// FindByName would return the first of them in list order.
SourceEntry* SourceCatalog::Find(const std::string& fileName, const std::string& productName) {
    for (SourceEntry& entry : sources_)
        if (entry.library->fileName == fileName && productName == entry.identity.ProductName) return &entry;
    return nullptr;
}

}  // namespace twain
