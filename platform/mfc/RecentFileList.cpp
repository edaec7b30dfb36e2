/*
 * Keeps the paths of recently used files, newest first, stores them as numbered profile entries
 * and shows them in a menu. Add and Remove write the list back at once, and ReadList replaces it
 * with what the profile holds. List index i belongs to command m_nFirstCommand + i. UpdateMenu
 * relies on this when it turns a placeholder action into the first entry and inserts the others
 * after it.
 */
#include "mfc/RecentFileList.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>

#include "mfc/CmdTarget.h"
#include "mfc/FrameWnd.h"
#include "mfc/Profile.h"
#include "mfc/WinApp.h"

namespace mfc {
namespace {

constexpr const char* kOriginalText = "mfcOriginalText";
constexpr int kMaxDisplayLength = 30;

// Puts the number in place of the first "%d": "File%d" with 3 gives "File3".
std::string Entry(const std::string& format, int number) {
    std::string entry = format;
    const size_t at = entry.find("%d");
    if (at != std::string::npos) entry.replace(at, 2, std::to_string(number));
    return entry;
}

// A path as a menu shows it: the bare name for files in the current folder,
// else the path, with the middle left out when it is long.
std::string DisplayName(const std::string& path) {
    const QString full = QString::fromStdString(path);
    const QFileInfo info(full);
    if (info.absolutePath() == QDir::currentPath()) return info.fileName().toStdString();
    if (full.size() <= kMaxDisplayLength) return path;
    // The search starts at 1 to pass over a leading slash: "/home/work/projects/drawings/plan.bmp"
    // has 37 characters and becomes "/home/.../plan.bmp".
    const qsizetype firstSlash = full.indexOf('/', 1);
    const QString head = firstSlash < 0 ? QString() : full.left(firstSlash + 1);
    const QString tail = QStringLiteral(".../") + info.fileName();
    // The file name itself is never cut, so a long one can still exceed the limit.
    return (head.size() + tail.size() > kMaxDisplayLength ? tail : head + tail).toStdString();
}

// A single '&' in a menu text marks the shortcut letter; doubled, it is shown as a character.
std::string EscapeAmpersands(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

}  // namespace

CRecentFileList::CRecentFileList(unsigned firstCommand, std::string section, std::string entryFormat, int size)
    : m_nFirstCommand(firstCommand), m_section(std::move(section)), m_entryFormat(std::move(entryFormat)),
      m_nSize(size) {}

// A path already listed moves to the front: adding c to a, b, c gives c, a, b. Paths are compared
// as exact strings.
void CRecentFileList::Add(const std::string& path) {
    auto it = std::find(m_files.begin(), m_files.end(), path);
    if (it != m_files.end()) m_files.erase(it);
    m_files.insert(m_files.begin(), path);
    if (static_cast<int>(m_files.size()) > m_nSize) m_files.resize(m_nSize);
    WriteList();
}

void CRecentFileList::Remove(int index) {
    if (index < 0 || index >= Count()) return;
    m_files.erase(m_files.begin() + index);
    WriteList();
}

// Empty and repeated entries are skipped, so later paths move up and an index may differ from the
// stored number until the next write.
void CRecentFileList::ReadList() {
    m_files.clear();
    for (int i = 1; i <= m_nSize; ++i) {
        const std::string path = GetProfileString(m_section, Entry(m_entryFormat, i));
        if (!path.empty() && std::find(m_files.begin(), m_files.end(), path) == m_files.end()) m_files.push_back(path);
    }
}

void CRecentFileList::WriteList() const {
    // Written at every change, so that the list survives however the program ends.
    for (int i = 1; i <= m_nSize; ++i) {
        // Entries past the end are deleted, or ReadList would bring removed files back.
        if (i <= Count())
            WriteProfileString(m_section, Entry(m_entryFormat, i), m_files[i - 1]);
        else
            DeleteProfileEntry(m_section, Entry(m_entryFormat, i));
    }
}

std::string CRecentFileList::MenuText(int index) const {
    // The path is filled in last, so that a "%1" within a file name is not taken for a place to
    // fill.
    return QStringLiteral("&%1 %2")
        .arg(index + 1)
        .arg(QString::fromStdString(EscapeAmpersands(DisplayName(m_files.at(index)))))
        .toStdString();
}

void CRecentFileList::UpdateMenu(CCmdUI* pUI) const {
    QMenu* menu = pUI->m_pMenu;
    QAction* placeholder = pUI->m_pAction;
    CMDIFrameWnd* frame = AfxGetMainWnd();
    // Only the placeholder's update rebuilds; the entries it made are enabled while listed.
    if (!menu || !placeholder || !frame || pUI->m_nID != m_nFirstCommand) {
        pUI->Enable(static_cast<int>(pUI->m_nID - m_nFirstCommand) < Count());
        return;
    }
    // Saved once, before the first file name replaces the text, so that an empty list can show it
    // again.
    if (!placeholder->property(kOriginalText).isValid()) placeholder->setProperty(kOriginalText, placeholder->text());
    for (QAction* action : menu->actions()) {
        const unsigned id = action->data().toUInt();
        // The lower bound leaves out the placeholder, which must survive: with first command 100
        // and size 4, only 101 to 103 are deleted.
        if (id > m_nFirstCommand && id < m_nFirstCommand + static_cast<unsigned>(m_nSize)) {
            menu->removeAction(action);
            delete action;
        }
    }
    if (Count() == 0) {
        placeholder->setText(placeholder->property(kOriginalText).toString());
        pUI->Enable(false);
        return;
    }
    placeholder->setText(QString::fromStdString(MenuText(0)));
    pUI->Enable(true);
    const QList<QAction*> actions = menu->actions();
    const qsizetype at = actions.indexOf(placeholder);
    // Each entry goes before the action that follows the placeholder, which keeps them in list
    // order. With null, insertAction appends at the end of the menu.
    QAction* before = at + 1 < actions.size() ? actions.at(at + 1) : nullptr;
    for (int i = 1; i < Count(); ++i) {
        QAction* entry = frame->CreateCommandAction(MenuText(i), m_nFirstCommand + i, menu);
        entry->setStatusTip(placeholder->statusTip());
        menu->insertAction(before, entry);
    }
}

}  // namespace mfc
