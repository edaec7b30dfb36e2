/*
 * Puts the view classes on top of Qt scroll areas: painting, mouse input, printing, scrolling and
 * an emulated mouse capture. Screen and printer share one path, OnPrepareDC and then the drawing,
 * and the CDC tells which of the two it serves. A print command first has OnPreparePrinting set up
 * the printer, then RunPrintJob walks the pages; a preview runs the same job from a callback. The
 * capture is held in one process-wide object, which reports its loss to the window by a custom
 * event.
 */
#include "mfc/View.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>

#include "mfc/Document.h"
#include "mfc/FrameWnd.h"
#include "mfc/Prompter.h"
#include "mfc/WinApp.h"

namespace mfc {
namespace {

// For a release, Qt's buttons() no longer contains the button let go, so OnLButtonUp gets flags
// without MK_LBUTTON.
unsigned MouseFlags(const QMouseEvent* event) {
    unsigned flags = 0;
    if (event->buttons() & Qt::LeftButton) flags |= MK_LBUTTON;
    if (event->buttons() & Qt::RightButton) flags |= MK_RBUTTON;
    if (event->modifiers() & Qt::ShiftModifier) flags |= MK_SHIFT;
    if (event->modifiers() & Qt::ControlModifier) flags |= MK_CONTROL;
    return flags;
}

// The number is registered once and kept; a fresh one per call would never match the test in
// viewportEvent.
QEvent::Type CaptureLostEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Holds the capture and watches the whole application, while a window has
// it, for whatever takes the mouse away from that window.
class CaptureWatch : public QObject {
public:
    // Setting the same window again sends no loss notice. Another window, or null, first ends the
    // old capture.
    void Set(QWidget* window) {
        if (window == window_) return;
        Lose();
        window_ = window;
        if (window_ && qApp) qApp->installEventFilter(this);
    }
    QWidget* Get() const { return window_.data(); }

    // Ends the capture and tells the window that had it.
    void Lose() {
        // The member is cleared before the notice goes out, so a handler that calls ReleaseCapture
        // in response finds nothing to lose and does not recurse. The QPointer turns null if the
        // window has been deleted meanwhile.
        QPointer<QWidget> had = window_;
        window_ = nullptr;
        if (qApp) qApp->removeEventFilter(this);
        if (had) {
            QEvent lost(CaptureLostEventType());
            QCoreApplication::sendEvent(had, &lost);
        }
    }

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!window_) return false;
        QWidget* top = window_->window();
        switch (event->type()) {
            // Qt delivers a release to the native window object first, which is no widget. Without
            // the isWidgetType test that delivery would end the capture before the capturing
            // window saw its own release.
            case QEvent::MouseButtonRelease:
                // The window's own release ends the drag in its handler.
                if (receiver->isWidgetType() && receiver != window_) Lose();
                break;
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    Lose();
                    // The key is swallowed: this Escape cancels the drag and nothing else.
                    return true;
                }
                break;
            // WindowBlocked comes when a modal window opens over this one.
            case QEvent::WindowBlocked:
            case QEvent::WindowDeactivate:
                if (receiver == top) Lose();
                break;
            case QEvent::Hide:
                if (receiver == window_ || receiver == top) Lose();
                break;
            default: break;
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
};

CaptureWatch& Capture() {
    static CaptureWatch capture;
    return capture;
}

}  // namespace

void SetCapture(QWidget* window) { Capture().Set(window); }
void ReleaseCapture() { Capture().Lose(); }
QWidget* GetCapture() { return Capture().Get(); }

// The painter's translate adds up, so only the difference is applied: going from (0,-50) to
// (0,-80) shifts by -30.
void CDC::SetViewportOrg(QPoint origin) {
    m_pPainter->translate(origin - m_origin);
    m_origin = origin;
}

// -------------------------------------------------------------------- CView

CView::CView() {
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, Qt reports moves only while a button is down.
    viewport()->setMouseTracking(true);
}

CView::~CView() {
    if (m_pDocument) m_pDocument->RemoveView(this);
}

CFrameWnd* CView::GetParentFrame() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* frame = dynamic_cast<CFrameWnd*>(w)) return frame;
    return nullptr;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0); }

void CView::OnUpdate(CView*, long) { Invalidate(true); }

bool CView::OnEraseBkgnd(CDC* pDC) {
    pDC->Painter()->fillRect(GetClientRect(), palette().brush(QPalette::Base));
    return true;
}

// On screen pInfo is null and nothing happens here. With the maximum at 0xFFFF, page 1 sets
// m_bContinuePrinting to true and page 2 sets it to false, which RunPrintJob tests right after
// this call. An override that finds the end of its own pages must set the flag after calling this
// one.
void CView::OnPrepareDC(CDC*, CPrintInfo* pInfo) {
    // A job whose length nobody told prints one page.
    if (pInfo && pInfo->GetMaxPage() == 0xFFFF) pInfo->m_bContinuePrinting = pInfo->m_nCurPage == 1;
}

bool CView::OnPreparePrinting(CPrintInfo* pInfo) { return DoPreparePrinting(pInfo); }
void CView::OnBeginPrinting(CDC*, CPrintInfo*) {}
void CView::OnPrint(CDC* pDC, CPrintInfo*) { OnDraw(pDC); }
void CView::OnEndPrinting(CDC*, CPrintInfo*) {}

// Creates the job's printer, owned by pInfo, and returns whether the job may go on. False covers
// both a cancelled dialog and a named printer that cannot be selected.
bool CView::DoPreparePrinting(CPrintInfo* pInfo) {
    CWinApp* app = AfxGetApp();
    pInfo->m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrinter& printer = *pInfo->m_printer;
    if (app) {
        // Start from the printer and paper chosen in printer setup.
        printer.setPrinterName(app->Printer().printerName());
        printer.setPageLayout(app->Printer().pageLayout());
    }
    // A plain pointer into pInfo->m_printer: valid only as long as that printer is.
    pInfo->m_pd.printer = &printer;
    if (pInfo->m_bPreview) {
        // A preview shows what the printer of printer setup would print;
        // without a printer the page layout alone is enough.
        GetPrinterSystem().Select(printer, app ? app->Printer().printerName().toStdString() : std::string());
        return true;
    }
    if (pInfo->m_bDirect) {
        if (GetPrinterSystem().Select(printer, pInfo->m_strPrinterName)) return true;
        if (!pInfo->m_strPrinterName.empty()) {
            AfxMessageBox(AFX_IDP_FAILED_TO_START_PRINT, MB_ICONEXCLAMATION);
            return false;
        }
        // No default printer: the dialog lets the user pick one.
    }
    PrintDialogRequest request;
    request.printer = &printer;
    request.data = &pInfo->m_pd;
    return GetPrompter().PrintDialog(request);
}

void CView::PrintCommand(bool direct) {
    CPrintInfo info;
    info.m_bDirect = direct;
    if (direct) {
        const CCommandLineInfo* line = AfxGetApp() ? AfxGetApp()->CommandLine() : nullptr;
        if (line && line->m_nShellCommand == CCommandLineInfo::FilePrintTo) info.m_strPrinterName = line->m_strPrinterName;
    }
    // A cancelled dialog counts as not printed, just like a job that failed.
    const bool printed = OnPreparePrinting(&info) && RunPrintJob(info);
    // A print switch of the command line that printed nothing ends the program with a failure.
    CWinApp* app = AfxGetApp();
    if (!printed && app && app->CommandLine()) app->m_nExitCode = 1;
}

void CView::OnFilePrint() { PrintCommand(false); }
void CView::OnFilePrintDirect() { PrintCommand(true); }

void CView::OnFilePrintPreview() {
    CPrintInfo info;
    info.m_bPreview = true;
    if (!OnPreparePrinting(&info) || !info.m_printer) return;
    PrintPreviewRequest request;
    request.printer = info.m_printer.get();
    request.owner = window();
    // The preview asks for the pages whenever it needs them again.
    request.paint = [this, &info](QPrinter* printer) { RunPrintJob(info, *printer); };
    // The paint callback refers to info on this stack frame, so it must not be called after
    // PrintPreview returns.
    GetPrompter().PrintPreview(request);
}

bool CView::RunPrintJob(CPrintInfo& info) { return info.m_printer && RunPrintJob(info, *info.m_printer); }

bool CView::RunPrintJob(CPrintInfo& info, QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) {
        AfxMessageBox(AFX_IDP_FAILED_TO_START_PRINT, MB_ICONEXCLAMATION);
        return false;
    }
    CDC dc(&painter, true);
    OnBeginPrinting(&dc, &info);
    bool first = true;
    // The loop keeps m_nCurPage current, as OnPrepareDC and OnPrint read the page to prepare or
    // draw from it.
    for (info.m_nCurPage = info.GetFromPage(); info.m_nCurPage <= info.GetToPage(); ++info.m_nCurPage) {
        OnPrepareDC(&dc, &info);
        if (!info.m_bContinuePrinting) break;
        // begin() has already opened the first page. Asking for a new one only after the
        // m_bContinuePrinting test keeps a job that stops there from ending in a blank sheet.
        if (!first) printer.newPage();
        first = false;
        info.m_rectDraw = QRect(QPoint(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
        // Pen, font or transform changes made while drawing one page must not reach the next.
        painter.save();
        OnPrint(&dc, &info);
        painter.restore();
    }
    OnEndPrinting(&dc, &info);
    return painter.end();
}

void CView::OnLButtonDown(unsigned, QPoint) {}
void CView::OnMouseMove(unsigned, QPoint) {}
void CView::OnLButtonUp(unsigned, QPoint) {}

QRect CView::GetClientRect() const { return viewport()->rect(); }

void CView::Invalidate(bool) { viewport()->update(); }
void CView::InvalidateRect(const QRect& rect, bool) { viewport()->update(rect); }

// The view's own handlers come before the document's; the result is false without a document.
bool CView::OnCmdMsg(unsigned id, CmdCode code, CCmdUI* pUI) {
    if (DispatchOwn(id, code, pUI)) return true;
    return m_pDocument && m_pDocument->OnCmdMsg(id, code, pUI);
}

void CView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    CDC dc(&painter, false);
    // Erasing comes before OnPrepareDC because it fills the client rectangle in viewport
    // coordinates; a scrolled origin would shift the fill.
    OnEraseBkgnd(&dc);
    OnPrepareDC(&dc, nullptr);
    OnDraw(&dc);
}

// The point is in viewport coordinates; a scrolled view must add GetScrollPosition() to get a
// place in its content.
void CView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) OnLButtonDown(MouseFlags(event), event->position().toPoint());
}

void CView::mouseMoveEvent(QMouseEvent* event) { OnMouseMove(MouseFlags(event), event->position().toPoint()); }

void CView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) OnLButtonUp(MouseFlags(event), event->position().toPoint());
}

// Events sent to the viewport arrive here, so the loss notice reaches OnCaptureChanged when the
// viewport is the window that held the capture.
bool CView::viewportEvent(QEvent* event) {
    if (event->type() == CaptureLostEventType()) {
        OnCaptureChanged();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// -------------------------------------------------------------- CScrollView

const QSize CScrollView::sizeDefault(0, 0);

CScrollView::CScrollView() = default;

// An empty page size becomes a tenth of the total, and an empty line size a tenth of the page: a
// total of 2000x1000 gives 200x100 and 20x10. QSize counts as empty when either side is zero or
// less, so a size with one side missing is replaced whole.
void CScrollView::SetScrollSizes(int mapMode, QSize total, QSize page, QSize line) {
    m_nMapMode = mapMode;
    m_totalSize = total;
    m_pageSize = page.isEmpty() ? QSize(total.width() / 10, total.height() / 10) : page;
    m_lineSize = line.isEmpty() ? QSize(m_pageSize.width() / 10, m_pageSize.height() / 10) : line;
    UpdateBars();
}

// The bars end where the last part of the content is in sight: a total of 1000 in a client of 300
// gives 0 to 700. Content that fits gives an empty range, which hides the bar. Depends on the
// client size, so it must run again after a resize.
void CScrollView::UpdateBars() {
    const QSize client = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, m_totalSize.width() - client.width()));
    v->setRange(0, std::max(0, m_totalSize.height() - client.height()));
    h->setPageStep(std::max(1, client.width()));
    v->setPageStep(std::max(1, client.height()));
    h->setSingleStep(std::max(1, m_lineSize.width()));
    v->setSingleStep(std::max(1, m_lineSize.height()));
}

QPoint CScrollView::GetScrollPosition() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CScrollView::ScrollToPosition(QPoint position) {
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

int CScrollView::GetScrollPos(int bar) const {
    return bar == SB_HORZ ? horizontalScrollBar()->value() : verticalScrollBar()->value();
}

// A changed value repaints through scrollContentsBy whatever redraw says; the flag adds a repaint
// when the position stays the same.
void CScrollView::SetScrollPos(int bar, int position, bool redraw) {
    (bar == SB_HORZ ? horizontalScrollBar() : verticalScrollBar())->setValue(position);
    if (redraw) viewport()->update();
}

// Reports the content's extent, not the furthest position: a total of 1000 in a client of 300
// gives a maximum of 999, though the bar stops at 700.
void CScrollView::GetScrollRange(int bar, int* min, int* max) const {
    const int total = bar == SB_HORZ ? m_totalSize.width() : m_totalSize.height();
    const int client = bar == SB_HORZ ? viewport()->width() : viewport()->height();
    *min = 0;
    *max = total > client ? total - 1 : 0;
}

void CScrollView::OnPrepareDC(CDC* pDC, CPrintInfo* pInfo) {
    if (!pDC->IsPrinting()) pDC->SetViewportOrg(-GetScrollPosition());
    CView::OnPrepareDC(pDC, pInfo);
}

void CScrollView::resizeEvent(QResizeEvent* event) {
    CView::resizeEvent(event);
    UpdateBars();
}

// No pixels are moved; the next paintEvent draws everything at the new position.
void CScrollView::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace mfc
