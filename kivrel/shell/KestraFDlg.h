// The save dialog: the common save dialog whose name check asks before a name
// without extension would overwrite the file the save is going to write.
#pragma once

#include "mfc/FileDialog.h"

namespace kivrel {

class CKestraFDlg : public mfc::CFileDialog {
public:
    using mfc::CFileDialog::CFileDialog;

protected:
    bool OnFileNameOK() override;
};

}  // namespace kivrel
