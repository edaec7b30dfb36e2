/*
 * Runs a modal dialog, adopting the active window as parent if it has none, and reduces the
 * outcome to IDOK or IDCANCEL.
 */
#include "mfc/Dialog.h"

#include <QApplication>

#include "mfc/Prompter.h"

namespace mfc {

CDialog::CDialog(unsigned templateId, QWidget* parent) : QDialog(parent), m_nIDTemplate(templateId) {}

int CDialog::DoModal() {
    // Passing windowFlags() on keeps the dialog a separate window; setParent without flags would
    // reset them.
    if (!parentWidget())
        if (QWidget* owner = QApplication::activeWindow(); owner && owner != this) setParent(owner, windowFlags());
    if (!OnInitDialog()) return IDCANCEL;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

}  // namespace mfc
