#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "NameDialog.h"

namespace volmer {
namespace {

constexpr size_t kFilterListBytes = 260;

template <size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

// A dialogSpec the fixed buffers of the dialog cannot take is refused as a failed
// dialog rather than read past its fields.
bool Usable(const NameDialogSpec& dialogSpec, const ImageFileInfo& info) {
    if (dialogSpec.filterCount > VOLMER_MAX_FILTERS) return false;
    if (!Terminated(dialogSpec.title) || !Terminated(dialogSpec.initialDir) || !Terminated(info.fileName)) return false;
    size_t listBytes = 1;  // the final zero byte
    for (int i = 0; i < dialogSpec.filterCount; ++i) {
        if (!Terminated(dialogSpec.filterText[i]) || !Terminated(dialogSpec.filterPattern[i])) return false;
        listBytes += std::strlen(dialogSpec.filterText[i]) + 1 + std::strlen(dialogSpec.filterPattern[i]) + 1;
    }
    return listBytes <= kFilterListBytes;
}

std::string CurrentFolder() {
    std::string cwd(4096, '\0');
    while (!getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) return std::string();
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd;
}

// Whether the folder could be made the current directory, asked without
// changing it: the process's current directory is shared with every thread.
bool Enterable(const std::string& folder) {
    struct stat st;
    return !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(folder.c_str(), X_OK) == 0;
}

std::string InitialFolder(const NameDialogSpec& dialogSpec, const std::string& fileName) {
    std::string folder;
    if (dialogSpec.initialDir[0] != '\0') {
        folder = dialogSpec.initialDir;
    } else if (const size_t slash = fileName.rfind('/'); slash != std::string::npos) {
        folder = slash == 0 ? "/" : fileName.substr(0, slash);
    } else {
        folder = CurrentFolder();
    }
    // The root keeps its only slash.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!Enterable(folder)) folder = CurrentFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The characters after the last dot, or everything when there is none.
std::string ExtensionOf(const std::string& s) {
    const size_t dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(dot + 1);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The filter a chosen name belongs to. A typed filter is taken as chosen; for
// an untyped one the name's extension picks the first typed filter with the
// same extension, else the filters whose extension equals the default
// extension (compared as it stands, so a lower-case one never matches).
uint8_t TypeOfChoice(const NameDialogSpec& dialogSpec, int chosen, const std::string& path,
                     const std::string& defaultExtension) {
    const int count = dialogSpec.filterCount;
    auto typeOf = [&](int k) { return k >= 0 && k < count ? dialogSpec.filterType[k] : uint8_t(VOLMER_TYPE_UNKNOWN); };
    int k = chosen >= 0 && chosen < count ? chosen : 0;
    if (typeOf(k) != VOLMER_TYPE_UNKNOWN) return typeOf(k);

    const std::string nameExtension = Upper(ExtensionOf(path));
    std::vector<std::string> extensions(count);
    for (int i = 0; i < count; ++i)
        if (dialogSpec.filterType[i] != VOLMER_TYPE_UNKNOWN) extensions[i] = Upper(ExtensionOf(dialogSpec.filterPattern[i]));
    for (int i = 0; i < count; ++i) {
        if (extensions[i] == nameExtension) {
            k = i;
            break;
        }
    }
    if (typeOf(k) == VOLMER_TYPE_UNKNOWN) {
        for (int i = 0; i < count; ++i)
            if (extensions[i] == defaultExtension) k = i;
    }
    return typeOf(k);
}

}  // namespace

std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (extension.empty() || (dot != std::string::npos && (slash == std::string::npos || dot > slash))) return path;
    return path + "." + extension;
}

uint8_t SelectName(NameDialog& dialog, NameDialogKind kind, void* owner, const NameDialogSpec& dialogSpec,
                   ImageFileInfo& info) {
    if (!Usable(dialogSpec, info)) return VOLMER_DIALOG_FAILED;

    NameDialogRequest request;
    request.save = kind != NameDialogKind::kOpen;
    request.confirmOverwrite = kind == NameDialogKind::kSave;
    request.owner = owner;
    request.title = dialogSpec.title;

    const std::string fileName = info.fileName;
    const size_t slash = fileName.rfind('/');
    request.initialName = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    request.initialFolder = InitialFolder(dialogSpec, fileName);

    for (int i = dialogSpec.filterCount - 1; i >= 0; --i) {
        if (dialogSpec.filterType[i] != VOLMER_TYPE_UNKNOWN) {
            request.defaultExtension = ExtensionOf(dialogSpec.filterPattern[i]);
            break;
        }
    }
    for (int i = 0; i < dialogSpec.filterCount; ++i) request.filters.push_back({dialogSpec.filterText[i], dialogSpec.filterPattern[i]});

    const NameDialogAnswer answer = dialog.Run(request);
    if (answer.outcome == NameDialogAnswer::kCancelled) return VOLMER_CANCELLED;
    // A path the record cannot hold is a failed dialog, as a name buffer too small is.
    if (answer.outcome != NameDialogAnswer::kChosen || answer.path.empty() ||
        answer.path.size() >= sizeof info.fileName)
        return VOLMER_DIALOG_FAILED;

    const uint8_t type = TypeOfChoice(dialogSpec, answer.filterIndex, answer.path, request.defaultExtension);
    std::memset(info.fileName, 0, sizeof info.fileName);
    std::memcpy(info.fileName, answer.path.data(), answer.path.size());
    info.fileType = type;
    info.compression = VOLMER_COMPRESSION_NONE;
    return VOLMER_OK;
}

}  // namespace volmer

extern "C" {

uint8_t VolmerSelectOpenName(void* owner, const NameDialogSpec* dialogSpec, ImageFileInfo* info) {
    return volmer::SelectName(volmer::DesktopNameDialog(), volmer::NameDialogKind::kOpen, owner, *dialogSpec, *info);
}

uint8_t VolmerSelectSaveName(void* owner, const NameDialogSpec* dialogSpec, ImageFileInfo* info) {
    return volmer::SelectName(volmer::DesktopNameDialog(), volmer::NameDialogKind::kSave, owner, *dialogSpec, *info);
}

uint8_t VolmerSelectSaveNameNonChk(void* owner, const NameDialogSpec* dialogSpec, ImageFileInfo* info) {
    return volmer::SelectName(volmer::DesktopNameDialog(), volmer::NameDialogKind::kSaveNoConfirm, owner, *dialogSpec,
                              *info);
}

}  // extern "C"
