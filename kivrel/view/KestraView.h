// The view of every image window: the document's image at a zoom, centred on
// a grey background when it is smaller than the window, with the thirteen
// zoom steps, zoom in and out, fit-to-window, the rotation commands, scrolling
// by dragging the picture, and printing the image fitted to the page.
//
// The display is built once per change of image or zoom, by the codec's
// scaling into a 1-bit bitmap of the zoomed size; painting copies the visible
// part of it one to one.
#pragma once

#include <QPoint>
#include <QRect>
#include <memory>

#include "kivrel/view/DisplaySection.h"
#include "mfc/View.h"

namespace kivrel {

class CDibImage;
class CKestraDoc;

class CKestraView : public mfc::CScrollView {
    Q_OBJECT
public:
    // The zoom steps in percent, largest first.
    static constexpr int kZoomSteps[] = {400, 300, 200, 140, 100, 70, 50, 35, 24, 16, 11, 8, 6};

    CKestraView();
    ~CKestraView() override;

    CKestraDoc* GetDocument() const;

    // Before a newly opened or scanned image is shown: fitted to the window
    // when the options say so, without building the display.
    void FitOnLoad(const CDibImage& image);
    // Builds the display of `image` at the zoom; 1 on success, 0 after the
    // failure was reported.
    int RebuildDisplay(const CDibImage& image);
    // After a failed open or scan: no display, zoom back to 100 %.
    void ResetDisplay();

    // One side of the display at a zoom: truncated, then down to a multiple
    // of 8; 0 means the display vanishes.
    static int DisplaySide(int imageSide, int zoom);
    // Whether the display of an image of `width` x `height` at `zoom` is too
    // large for the codec. Both sides are held to the row limit, so that a
    // rotation at the same zoom fits as well.
    static bool Oversize(int width, int height, int zoom);
    // The zoom that fits an image of `w` x `h` into a window of outer size `outer`.
    static int FitZoom(QSize outer, int w, int h);

    // The display: an image whose rows are the section's bits.
    std::unique_ptr<CDisplaySection> m_hDisplayBitmap;
    std::unique_ptr<CDibImage> m_pDisplay;
    QRect m_rcImage;  // (0, 0, display width, display height)
    int m_nZoom = 100;
    int m_bFit = 0;  // the zoom came from fit-to-window
    // Set while painting when the display is narrower or lower than the window.
    int m_bCenterX = 0;
    int m_bCenterY = 0;
    int m_bNoZoomOut = 0;   // the next smaller step would make the display vanish
    int m_nVanishZoom = 0;  // the largest step at which it vanishes; 0: none
    // The same upwards: the codec's 16-bit size fields cannot carry a display
    // side above kLargestSide.
    int m_bNoZoomIn = 0;      // the next larger step would be too large
    int m_nOversizeZoom = 0;  // the smallest step at which it is too large; 0: none
    static constexpr int kLargestSide = 65504;  // 65535 rounded down to whole 32-bit rows

    // Drag scrolling.
    QRect m_rcDragClient;
    QPoint m_ptDragStart;
    int m_nDragStartH = 0;
    int m_nDragStartV = 0;
    // Copies still to print in the current print job.
    int m_nPagesLeft = 0;

    void OnInitialUpdate() override;
    void OnPrepareDC(mfc::CDC* pDC, mfc::CPrintInfo* pInfo = nullptr) override;
    void OnDraw(mfc::CDC* pDC) override;
    bool OnEraseBkgnd(mfc::CDC* pDC) override;

    bool OnPreparePrinting(mfc::CPrintInfo* pInfo) override;
    void OnBeginPrinting(mfc::CDC* pDC, mfc::CPrintInfo* pInfo) override;
    void OnPrint(mfc::CDC* pDC, mfc::CPrintInfo* pInfo) override;

    void OnLButtonDown(unsigned flags, QPoint point) override;
    void OnMouseMove(unsigned flags, QPoint point) override;
    void OnLButtonUp(unsigned flags, QPoint point) override;
    void OnCaptureChanged() override;

    void OnZoomStep(int zoom);
    void OnZoomIn();
    void OnZoomOut();
    void OnZoomFit();
    void OnUpdateZoomStep(mfc::CCmdUI* pCmdUI, int zoom);
    void OnUpdateZoomIn(mfc::CCmdUI* pCmdUI);
    void OnUpdateZoomOut(mfc::CCmdUI* pCmdUI);
    void OnUpdateZoomFit(mfc::CCmdUI* pCmdUI);
    void OnRotate90();
    void OnRotate180();
    void OnRotateMinus90();

private:
    void UpdateZoomLimits(int width, int height);
    // Rebuilds from the document's image and repaints the window.
    void ApplyZoom();
    int FitZoom(const CDibImage& image) const;
    void SetSizes();
    void DeleteDisplay();

    bool m_bDrawFailureReported = false;
};

}  // namespace kivrel
