// Views: a window that shows a document, with painting through a device
// context, scrolling and the print job steps.
#pragma once

#include <QAbstractScrollArea>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "mfc/CmdTarget.h"
#include "mfc/Printing.h"

class QPainter;
class QPaintDevice;

namespace mfc {

class CDocument;
class CFrameWnd;

// A device context: a painter on a window or a printer page. Logical
// coordinates are device coordinates moved by the viewport origin (the scroll
// position of a scrolled view).
class CDC {
public:
    CDC(QPainter* painter, bool printing) : m_pPainter(painter), m_bPrinting(printing) {}

    QPainter* Painter() const { return m_pPainter; }
    bool IsPrinting() const { return m_bPrinting; }
    // Logical (0, 0) is drawn at device point `origin`.
    void SetViewportOrg(QPoint origin);
    QPoint GetViewportOrg() const { return m_origin; }
    QRect DPtoLP(const QRect& device) const { return device.translated(-m_origin); }
    QPoint DPtoLP(QPoint device) const { return device - m_origin; }

private:
    QPainter* m_pPainter;
    bool m_bPrinting;
    QPoint m_origin;
};

// Mouse capture: the window that owns the mouse while a button is held. Qt
// already delivers every move to the window the button went down in; the
// capture tells the window whether a drag of its own is under way. It ends
// with ReleaseCapture, and also when the window loses the mouse: a button
// released over another window, Escape, a modal window opened over it, its
// window deactivated or hidden. A view losing it hears of it in
// OnCaptureChanged, as a window hears of it on Windows.
void SetCapture(QWidget* window);
void ReleaseCapture();
QWidget* GetCapture();

constexpr int MM_TEXT = 1;
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;

// Mouse-message key state flags.
constexpr unsigned MK_LBUTTON = 0x0001;
constexpr unsigned MK_RBUTTON = 0x0002;
constexpr unsigned MK_SHIFT = 0x0004;
constexpr unsigned MK_CONTROL = 0x0008;

class CView : public QAbstractScrollArea, public CCmdTarget {
    Q_OBJECT
public:
    CView();
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetParentFrame() const;

    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* sender, long hint);
    virtual void OnDraw(CDC* pDC) = 0;
    // Returns true when the background is drawn; false lets the window's own colour show.
    virtual bool OnEraseBkgnd(CDC* pDC);
    virtual void OnPrepareDC(CDC* pDC, CPrintInfo* pInfo = nullptr);

    // Print job steps, in the order the print command calls them.
    virtual bool OnPreparePrinting(CPrintInfo* pInfo);
    virtual void OnBeginPrinting(CDC* pDC, CPrintInfo* pInfo);
    virtual void OnPrint(CDC* pDC, CPrintInfo* pInfo);
    virtual void OnEndPrinting(CDC* pDC, CPrintInfo* pInfo);
    // The print dialog, or for a direct job the default or named printer.
    bool DoPreparePrinting(CPrintInfo* pInfo);

    // Commands 57607 and 57608 (direct: no dialog), and 57609: the pages on
    // screen, from the printer chosen in printer setup.
    void OnFilePrint();
    void OnFilePrintDirect();
    void OnFilePrintPreview();

    // Mouse steps (device coordinates of the view's client area).
    virtual void OnLButtonDown(unsigned flags, QPoint point);
    virtual void OnMouseMove(unsigned flags, QPoint point);
    virtual void OnLButtonUp(unsigned flags, QPoint point);
    // The view's client area (its viewport) has lost the mouse capture.
    virtual void OnCaptureChanged() {}

    // Client area and repainting. The whole client area is always painted
    // again, background first, so `erase` changes nothing.
    QRect GetClientRect() const;
    void Invalidate(bool erase = true);
    void InvalidateRect(const QRect& rect, bool erase = true);

    bool OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI) override;

    // Prints the job described by `info` to its printer (or to `printer`);
    // false when it could not start.
    bool RunPrintJob(CPrintInfo& info);
    bool RunPrintJob(CPrintInfo& info, QPrinter& printer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend class CDocument;
    void PrintCommand(bool direct);

    CDocument* m_pDocument = nullptr;
};

// A view whose content has a size of its own; scroll bars appear when the
// window is smaller than the content.
class CScrollView : public CView {
    Q_OBJECT
public:
    static const QSize sizeDefault;

    CScrollView();

    // Page and line sizes default to a tenth and a hundredth of the total.
    void SetScrollSizes(int mapMode, QSize total, QSize page = sizeDefault, QSize line = sizeDefault);
    QSize GetTotalSize() const { return m_totalSize; }
    QPoint GetScrollPosition() const;
    void ScrollToPosition(QPoint position);
    int GetScrollPos(int bar) const;
    void SetScrollPos(int bar, int position, bool redraw = true);
    // Range of positions (min, max); (0, 0) when the content fits.
    void GetScrollRange(int bar, int* min, int* max) const;

    void OnPrepareDC(CDC* pDC, CPrintInfo* pInfo = nullptr) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateBars();

    int m_nMapMode = MM_TEXT;
    QSize m_totalSize{0, 0};
    QSize m_pageSize{0, 0};
    QSize m_lineSize{0, 0};
};

}  // namespace mfc
