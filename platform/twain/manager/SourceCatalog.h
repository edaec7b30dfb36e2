// The data source libraries of one folder and the identities they offer.
#pragma once

#include "twain/TwainTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace twain {

struct SourceLibrary {
    std::string path;
    std::string fileName;
    void* handle = nullptr;
    DSENTRYPROC entry = nullptr;
    bool open = false;  // one of its identities is open
};

struct SourceEntry {
    TW_IDENTITY identity;  // Id assigned by the manager
    SourceLibrary* library;
};

class SourceCatalog {
public:
    ~SourceCatalog() { Unload(); }

    // Loads every source library in `folder` and lists its identities, asking
    // with `self` as origin and numbering them from `nextId` on.
    void Load(const std::string& folder, TW_IDENTITY* self, TW_UINT32& nextId);
    // Unloads every library.
    void Unload();
    // Asks every library without an open identity to forget its devices and
    // lists it again; an identity listed before keeps its Id.
    void Relist(TW_IDENTITY* self, TW_UINT32& nextId);

    std::vector<SourceEntry>& Sources() { return sources_; }
    // Forgets the libraries without unloading them (the process is ending).
    void Forget() {
        sources_.clear();
        libraries_.clear();
    }
    SourceEntry* FindById(TW_UINT32 id);
    SourceEntry* FindByName(const char* productName);
    SourceEntry* Find(const std::string& fileName, const std::string& productName);

private:
    std::vector<std::unique_ptr<SourceLibrary>> libraries_;
    std::vector<SourceEntry> sources_;
};

}  // namespace twain
