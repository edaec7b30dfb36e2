/*
 * Routes command ids to handlers kept in two tables per target, one for commands and one for
 * user-interface updates. An update first travels through the target's OnCmdMsg as
 * CmdCode::Update; if nothing answers, a Probe along the same route finds out whether a command
 * handler exists. New entries go to the front of a table and a lookup takes the first range
 * containing the id, so the latest registration wins.
 */
#include "mfc/CmdTarget.h"

#include <algorithm>

namespace mfc {

void CCmdUI::Enable(bool on) {
    m_bEnabled = on;
    m_bEnableChanged = true;
}

void CCmdUI::SetCheck(int check) {
    m_nCheck = check;
    m_bCheckChanged = true;
}

void CCmdUI::SetText(const std::string& text) { m_text = text; }

void CCmdUI::DoUpdate(CCmdTarget* target, bool disableIfNoHandler) {
    // Cleared first, so that afterwards it tells whether Enable was called during this update;
    // such a call is kept even if the route reports the id as unhandled.
    m_bEnableChanged = false;
    m_bEnabled = true;
    if (!target) {
        if (disableIfNoHandler) Enable(false);
        return;
    }
    // An update handler anywhere on the route decides; without one the
    // command is enabled exactly when somebody handles it.
    if (!target->OnCmdMsg(m_nID, CmdCode::Update, this) && disableIfNoHandler && !m_bEnableChanged)
        Enable(target->OnCmdMsg(m_nID, CmdCode::Probe, this));
}

bool CCmdTarget::OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI) { return DispatchOwn(id, code, pUI); }

void CCmdTarget::OnCommand(unsigned id, std::function<void()> handler) {
    OnCommandRange(id, id, [h = std::move(handler)](unsigned) { h(); });
}

void CCmdTarget::OnCommandRange(unsigned first, unsigned last, std::function<void(unsigned)> handler) {
    // With 100 to 199 registered first and 150 later, id 150 reaches the later handler and 151
    // still the range.
    commands_.insert(commands_.begin(), Command{first, last, std::move(handler)});
}

void CCmdTarget::OnUpdateCommandUI(unsigned id, std::function<void(CCmdUI*)> handler) {
    OnUpdateCommandUIRange(id, id, std::move(handler));
}

void CCmdTarget::OnUpdateCommandUIRange(unsigned first, unsigned last, std::function<void(CCmdUI*)> handler) {
    updates_.insert(updates_.begin(), Update{first, last, std::move(handler)});
}

bool CCmdTarget::DispatchOwn(unsigned id, CmdCode code, CCmdUI* pUI) {
    if (code == CmdCode::Update) {
        auto it = std::find_if(updates_.begin(), updates_.end(),
                               [id](const Update& u) { return id >= u.first && id <= u.last; });
        if (it == updates_.end()) return false;
        // Copied: a handler may change the tables it was found in.
        auto handler = it->handler;
        handler(pUI);
        return true;
    }
    auto it = std::find_if(commands_.begin(), commands_.end(),
                           [id](const Command& c) { return id >= c.first && id <= c.last; });
    if (it == commands_.end()) return false;
    // A Probe skips the handler and only reports that one exists.
    if (code == CmdCode::Command) {
        auto handler = it->handler;
        handler(id);
    }
    return true;
}

}  // namespace mfc
