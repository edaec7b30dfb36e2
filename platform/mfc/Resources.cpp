/*
 * Looks up strings, menus, accelerators, toolbars, icons and cursors by numeric id through a set
 * of callbacks that SetResources installs. The loaders test their callback first and give back an
 * empty value or null when it is unset. AccelKeySequence stands apart: it turns an accelerator
 * entry into a Qt key sequence.
 */
#include "mfc/Resources.h"

#include <QKeySequence>

namespace mfc {
namespace {

// A function-local static is built on first use, so it exists even when another file's static
// initializer asks first.
ResourceSet& Set() {
    static ResourceSet set;
    return set;
}

}  // namespace

void SetResources(ResourceSet resources) { Set() = std::move(resources); }

std::string LoadString(unsigned id) {
    return Set().string ? std::string(Set().string(id)) : std::string();
}

// "Open a file\nOpen" gives "Open a file" here and "Open" from LoadToolTip. Without a newline the
// whole string is the prompt and the tooltip is empty.
std::string LoadPrompt(unsigned id) {
    const std::string s = LoadString(id);
    return s.substr(0, s.find('\n'));
}

std::string LoadToolTip(unsigned id) {
    const std::string s = LoadString(id);
    const size_t nl = s.find('\n');
    return nl == std::string::npos ? std::string() : s.substr(nl + 1);
}

const std::vector<MenuDef>* LoadMenu(unsigned id) { return Set().menu ? Set().menu(id) : nullptr; }
const std::vector<AccelDef>* LoadAccelerators(unsigned id) {
    return Set().accelerators ? Set().accelerators(id) : nullptr;
}
const ToolbarDef* LoadToolbar(unsigned id) { return Set().toolbar ? Set().toolbar(id) : nullptr; }
QIcon LoadIcon(unsigned id) { return Set().icon ? Set().icon(id) : QIcon(); }
QIcon LoadButtonIcon(unsigned toolbarId, unsigned command) {
    return Set().buttonIcon ? Set().buttonIcon(toolbarId, command) : QIcon();
}
QCursor LoadCursor(unsigned id, qreal ratio) { return Set().cursor ? Set().cursor(id, ratio) : QCursor(); }

// VK_F1 + 4 maps to Qt::Key_F5; a key outside the cases below gives an empty sequence.
QKeySequence AccelKeySequence(const AccelDef& accel) {
    int key = 0;
    const unsigned vk = accel.key;
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        key = static_cast<int>(vk);  // Qt's letter and digit keys are their characters
    else if (vk >= VK_F1 && vk < VK_F1 + 24)
        key = Qt::Key_F1 + static_cast<int>(vk - VK_F1);
    else if (vk == VK_BACK)
        key = Qt::Key_Backspace;
    else if (vk == VK_INSERT)
        key = Qt::Key_Insert;
    else if (vk == VK_DELETE)
        key = Qt::Key_Delete;
    else
        return QKeySequence();
    Qt::KeyboardModifiers mods;
    if (accel.flags & FCONTROL) mods |= Qt::ControlModifier;
    if (accel.flags & FSHIFT) mods |= Qt::ShiftModifier;
    if (accel.flags & FALT) mods |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key)));
}

}  // namespace mfc
