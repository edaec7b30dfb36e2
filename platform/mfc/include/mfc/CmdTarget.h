// Command routing by numeric command id. A command goes to the first target
// on its route that has a handler; its update (enabled, checked) is asked of
// the first target that has an update handler, and a command that no target
// handles at all is shown disabled.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace mfc {

class CCmdTarget;

// The user-interface state of one command while it is being updated.
class CCmdUI {
public:
    explicit CCmdUI(unsigned id) : m_nID(id) {}

    void Enable(bool on = true);
    void SetCheck(int check = 1);
    void SetText(const std::string& text);

    // Asks `target`'s route; without an update handler the command is enabled
    // exactly when some target on the route handles it.
    void DoUpdate(CCmdTarget* target, bool disableIfNoHandler = true);

    unsigned m_nID;
    QMenu* m_pMenu = nullptr;     // the menu being opened, when the update is for one
    QAction* m_pAction = nullptr;  // the item of the command in that menu
    bool m_bEnableChanged = false;
    bool m_bEnabled = true;
    bool m_bCheckChanged = false;
    int m_nCheck = 0;
    std::optional<std::string> m_text;
};

enum class CmdCode {
    Command,  // run the handler
    Update,   // run the update handler
    Probe,    // only tell whether a command handler exists
};

class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // Offers the command to this target and the ones it routes to; true when taken.
    virtual bool OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI);

protected:
    // Handler tables, filled by the constructors of derived classes. A later
    // entry for the same id replaces an earlier one (a derived class overrides
    // its base).
    void OnCommand(unsigned id, std::function<void()> handler);
    void OnCommandRange(unsigned first, unsigned last, std::function<void(unsigned id)> handler);
    void OnUpdateCommandUI(unsigned id, std::function<void(CCmdUI*)> handler);
    void OnUpdateCommandUIRange(unsigned first, unsigned last, std::function<void(CCmdUI*)> handler);

    // This target's own handlers only, without routing.
    bool DispatchOwn(unsigned id, CmdCode code, CCmdUI* pUI);

private:
    struct Command {
        unsigned first, last;
        std::function<void(unsigned)> handler;
    };
    struct Update {
        unsigned first, last;
        std::function<void(CCmdUI*)> handler;
    };
    std::vector<Command> commands_;
    std::vector<Update> updates_;
};

}  // namespace mfc
