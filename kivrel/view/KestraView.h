// The view of every image window: the document's image on a grey background.
#pragma once

#include <QImage>

#include "mfc/View.h"

namespace kivrel {

class CDibImage;
class CKestraDoc;

class CKestraView : public mfc::CScrollView {
    Q_OBJECT
public:
    CKestraView();
    ~CKestraView() override;

    CKestraDoc* GetDocument() const;

    // Before a newly opened or scanned image is shown.
    void FitOnLoad(const CDibImage& image);
    // Builds the display of `image`; 1 on success, 0 on failure.
    int RebuildDisplay(const CDibImage& image);
    // After a failed open or scan: no display, zoom back to 100 %.
    void ResetDisplay();

    int m_nZoom = 100;
    int m_bFit = 0;
    // What the window shows, at the zoom.
    const QImage& Display() const { return m_display; }

    void OnInitialUpdate() override;
    void OnDraw(mfc::CDC* pDC) override;
    bool OnEraseBkgnd(mfc::CDC* pDC) override;

private:
    void SetSizes();

    QImage m_display;
};

}  // namespace kivrel
