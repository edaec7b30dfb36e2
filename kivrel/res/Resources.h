// The program's resources besides the string table: menus, the accelerator
// table, the toolbar, the icons and the hand cursor, and the texts of the
// about dialog. InstallResources hands them all to the framework.
#pragma once

#include <QCursor>
#include <QIcon>
#include <vector>

#include "mfc/Resources.h"

namespace kivrel {

namespace res {
constexpr unsigned IDR_MAINFRAME = 128;   // menu, accelerators, toolbar, program icon
constexpr unsigned IDR_KESTRATYPE = 129;  // document menu and icon
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDC_HAND = 141;

// Dialog 100.
constexpr char kAboutCaption[] = "Details";
constexpr char kAboutProduct[] = "Corvane Twain Reader";
constexpr char kAboutVersion[] = "Version 1.90";
constexpr char kAboutNotice[] = "Copyright \xC2\xA9 TORV. Alle Rechte vorbehalten.";
constexpr char kAboutOk[] = "OK";
}  // namespace res

const std::vector<mfc::MenuDef>* Menu(unsigned id);
const std::vector<mfc::AccelDef>* Accelerators(unsigned id);
const mfc::ToolbarDef* Toolbar(unsigned id);
// Drawn in code, sharp at every scale.
QIcon Icon(unsigned id);
QIcon ButtonIcon(unsigned command);
// Cursors in device pixels for a screen of device pixel ratio `ratio`.
QCursor Cursor(unsigned id, qreal ratio = 1);

// Registers the string table and everything above with the framework.
void InstallResources();

}  // namespace kivrel
