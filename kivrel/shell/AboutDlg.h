// Dialog 100, "Details": the program's icon, name, version and notice.
#pragma once

#include "mfc/Dialog.h"

namespace kivrel {

class CAboutDlg : public mfc::CDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace kivrel
