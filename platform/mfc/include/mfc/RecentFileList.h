// The recent-file list: up to a fixed number of paths, newest first, kept in
// the settings section "Recent File List" as "File1", "File2", ... and shown in
// menus in place of the item with the first recent-file command.
#pragma once

#include <string>
#include <vector>

class QMenu;

namespace mfc {

class CCmdUI;

class CRecentFileList {
public:
    CRecentFileList(unsigned firstCommand, std::string section, std::string entryFormat, int size);

    int GetSize() const { return m_nSize; }
    int Count() const { return static_cast<int>(m_files.size()); }
    const std::string& operator[](int index) const { return m_files.at(index); }
    const std::vector<std::string>& Files() const { return m_files; }

    // Puts `path` first; a path already listed moves up, the oldest drops off.
    void Add(const std::string& path);
    void Remove(int index);

    void ReadList();
    void WriteList() const;

    // The menu text of entry `index`: "&1 name" with long paths shortened.
    std::string MenuText(int index) const;
    // Replaces the placeholder item and the entries of the menu being opened.
    void UpdateMenu(CCmdUI* pUI) const;

private:
    unsigned m_nFirstCommand;
    std::string m_section;
    std::string m_entryFormat;
    int m_nSize;
    std::vector<std::string> m_files;
};

}  // namespace mfc
