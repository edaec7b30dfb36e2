// A modal dialog.
#pragma once

#include <QDialog>

namespace mfc {

class CDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDialog(unsigned templateId, QWidget* parent = nullptr);

    unsigned TemplateId() const { return m_nIDTemplate; }
    // Shows the dialog modally, owned by the active window when it has no
    // parent; returns IDOK or IDCANCEL.
    virtual int DoModal();
    virtual bool OnInitDialog() { return true; }

private:
    unsigned m_nIDTemplate;
};

}  // namespace mfc
