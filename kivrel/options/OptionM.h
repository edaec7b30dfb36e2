// The zoom page of the options: the default zoom of newly shown images.
#pragma once

#include "mfc/PropertySheet.h"

namespace kivrel {

class COptionM : public mfc::CPropertyPage {
public:
    static constexpr int IDC_ZOOM_100 = 1019;  // "100%", first of the group
    static constexpr int IDC_ZOOM_FIT = 1020;  // "Anpassen"

    COptionM();

    // 0: images open at 100 %; 1: fitted to the window; -1 until loaded.
    int m_nZoomFit = -1;

    // Reads "ZoomFit"; a missing value means fit, any non-zero number is 1.
    void LoadSettings();
    // Takes the radio buttons into m_nZoomFit and writes "ZoomFit".
    void SaveSettings();

protected:
    void CreateControls(QWidget* page) override;
    void DoDataExchange(bool saveAndValidate) override;
};

}  // namespace kivrel
