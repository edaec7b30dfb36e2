#include "kivrel/view/KestraView.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "kivrel/image/DibImage.h"
#include "kivrel/res/CommandIds.h"
#include "kivrel/res/Resources.h"
#include "kivrel/shell/KestraDoc.h"
#include "kivrel/shell/MainFrm.h"
#include "kivrel/shell/ReportError.h"
#include "mfc/Resources.h"
#include "mfc/WinApp.h"

namespace kivrel {
namespace {

constexpr unsigned kStepCommands[] = {cmd::ID_ZOOM_400, cmd::ID_ZOOM_300, cmd::ID_ZOOM_200, cmd::ID_ZOOM_140,
                                      cmd::ID_ZOOM_100, cmd::ID_ZOOM_70,  cmd::ID_ZOOM_50,  cmd::ID_ZOOM_35,
                                      cmd::ID_ZOOM_24,  cmd::ID_ZOOM_16,  cmd::ID_ZOOM_11,  cmd::ID_ZOOM_8,
                                      cmd::ID_ZOOM_6};
static_assert(std::size(kStepCommands) == std::size(CKestraView::kZoomSteps));

constexpr int kLargestStep = CKestraView::kZoomSteps[0];
constexpr int kSmallestStep = CKestraView::kZoomSteps[std::size(CKestraView::kZoomSteps) - 1];

// The largest step below `zoom`, 0 when there is none.
int StepBelow(int zoom) {
    for (int step : CKestraView::kZoomSteps)
        if (step < zoom) return step;
    return 0;
}

// The smallest step above `zoom`, 0 when there is none.
int StepAbove(int zoom) {
    int above = 0;
    for (int step : CKestraView::kZoomSteps)
        if (step > zoom) above = step;
    return above;
}

// The document's image top row first, for the printer.
QImage PrintImage(const CDibImage& image) {
    const BITMAPINFO* info = image.GetInfo();
    QImage out(image.Width(), image.Height(), QImage::Format_Mono);
    if (out.isNull()) return out;
    const QRgb c0 = qRgb(info->bmiColors[0].rgbRed, info->bmiColors[0].rgbGreen, info->bmiColors[0].rgbBlue);
    const QRgb c1 = qRgb(info->bmiColors[1].rgbRed, info->bmiColors[1].rgbGreen, info->bmiColors[1].rgbBlue);
    // Print engines keep a bitmap of black on white as a lossless 1-bit image
    // (the PDF engine would otherwise write the page as a JPEG): for the usual
    // white-and-black palette the bits are inverted to that order.
    const bool invert = c0 == qRgb(255, 255, 255) && c1 == qRgb(0, 0, 0);
    out.setColorTable(invert ? QList<QRgb>{c1, c0} : QList<QRgb>{c0, c1});
    const size_t rowBytes = image.RowBytes();
    for (int y = 0; y < image.Height(); ++y) {
        uchar* row = out.scanLine(y);
        std::memcpy(row, image.GetBits() + static_cast<size_t>(image.Height() - 1 - y) * rowBytes, rowBytes);
        if (invert)
            for (size_t x = 0; x < rowBytes; ++x) row[x] = static_cast<uchar>(~row[x]);
    }
    return out;
}

}  // namespace

CKestraView::CKestraView() {
    // The view paints every pixel itself (grey and the display), so Qt need
    // not fill the window first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    OnCommand(cmd::ID_FILE_PRINT, [this] { OnFilePrint(); });
    OnCommand(cmd::ID_FILE_PRINT_DIRECT, [this] { OnFilePrintDirect(); });
    OnCommand(cmd::ID_FILE_PRINT_PREVIEW, [this] { OnFilePrintPreview(); });
    for (size_t i = 0; i < std::size(kZoomSteps); ++i) {
        const int zoom = kZoomSteps[i];
        OnCommand(kStepCommands[i], [this, zoom] { OnZoomStep(zoom); });
        OnUpdateCommandUI(kStepCommands[i], [this, zoom](mfc::CCmdUI* ui) { OnUpdateZoomStep(ui, zoom); });
    }
    OnCommand(cmd::ID_ZOOM_IN, [this] { OnZoomIn(); });
    OnCommand(cmd::ID_ZOOM_OUT, [this] { OnZoomOut(); });
    OnCommand(cmd::ID_ZOOM_FIT, [this] { OnZoomFit(); });
    OnUpdateCommandUI(cmd::ID_ZOOM_IN, [this](mfc::CCmdUI* ui) { OnUpdateZoomIn(ui); });
    OnUpdateCommandUI(cmd::ID_ZOOM_OUT, [this](mfc::CCmdUI* ui) { OnUpdateZoomOut(ui); });
    OnUpdateCommandUI(cmd::ID_ZOOM_FIT, [this](mfc::CCmdUI* ui) { OnUpdateZoomFit(ui); });
    OnCommand(cmd::ID_ROTATE_90, [this] { OnRotate90(); });
    OnCommand(cmd::ID_ROTATE_180, [this] { OnRotate180(); });
    OnCommand(cmd::ID_ROTATE_MINUS_90, [this] { OnRotateMinus90(); });
}

CKestraView::~CKestraView() = default;

CKestraDoc* CKestraView::GetDocument() const { return static_cast<CKestraDoc*>(CScrollView::GetDocument()); }

int CKestraView::DisplaySide(int imageSide, int zoom) {
    const int64_t side = static_cast<int64_t>(imageSide) * zoom / 100;
    return static_cast<int>(std::clamp<int64_t>(side / 8 * 8, 0, INT32_MAX / 8 * 8));
}

bool CKestraView::Oversize(int width, int height, int zoom) {
    return DisplaySide(width, zoom) > kLargestSide || DisplaySide(height, zoom) > kLargestSide;
}

// ------------------------------------------------------------------ display

void CKestraView::DeleteDisplay() {
    m_pDisplay.reset();
    m_hDisplayBitmap.reset();
}

void CKestraView::SetSizes() {
    // One display pixel is one device pixel: in logical units the display
    // covers its size over the device pixel ratio, which may change between
    // paints (a window moved to another screen).
    if (m_pDisplay && m_hDisplayBitmap) {
        const qreal ratio = devicePixelRatioF();
        m_rcImage = QRect(0, 0, static_cast<int>(std::ceil(m_hDisplayBitmap->Width() / ratio)),
                          static_cast<int>(std::ceil(m_hDisplayBitmap->Height() / ratio)));
    }
    SetScrollSizes(mfc::MM_TEXT, m_pDisplay ? m_rcImage.size() : QSize(100, 100));
}

void CKestraView::UpdateZoomLimits(int width, int height) {
    auto vanishes = [width, height](int zoom) { return DisplaySide(width, zoom) <= 0 || DisplaySide(height, zoom) <= 0; };
    m_nVanishZoom = 0;
    for (int step : kZoomSteps)
        if (vanishes(step)) {
            m_nVanishZoom = step;
            break;
        }
    // The step zoom out would go to; from a fit zoom between steps that is
    // the next step below it, not the largest one.
    const int next = m_nZoom > kLargestStep ? kLargestStep : StepBelow(m_nZoom);
    m_bNoZoomOut = next != 0 && vanishes(next);

    m_nOversizeZoom = 0;
    for (auto step = std::rbegin(kZoomSteps); step != std::rend(kZoomSteps); ++step)
        if (Oversize(width, height, *step)) {
            m_nOversizeZoom = *step;
            break;
        }
    const int above = StepAbove(m_nZoom);
    m_bNoZoomIn = above != 0 && Oversize(width, height, above);
}

int CKestraView::RebuildDisplay(const CDibImage& image) {
    BITMAPINFO info = *image.GetInfo();
    info.bmiHeader.biWidth = DisplaySide(image.Width(), m_nZoom);
    info.bmiHeader.biHeight = DisplaySide(image.Height(), m_nZoom);
    info.bmiHeader.biSizeImage = 0;
    UpdateZoomLimits(image.Width(), image.Height());
    DeleteDisplay();

    std::unique_ptr<CDibImage> display(new (std::nothrow) CDibImage);
    // A display that vanishes cannot be made either.
    std::unique_ptr<CDisplaySection> section = display ? CDisplaySection::Create(info) : nullptr;
    if (!section) {
        SetSizes();
        return ReportError(ERR_MEMORY);
    }
    if (!display->Attach(&info, section->Bits())) {  // reported
        SetSizes();
        return 0;
    }
    m_hDisplayBitmap = std::move(section);
    m_pDisplay = std::move(display);
    SetSizes();
    m_bDrawFailureReported = false;
    if (!image.ScaleInto(*m_pDisplay)) {
        DeleteDisplay();
        SetSizes();
        return 0;
    }
    m_hDisplayBitmap->Prepare();
    return 1;
}

void CKestraView::ResetDisplay() {
    DeleteDisplay();
    m_nZoom = 100;
    m_bFit = 0;
    SetSizes();
    Invalidate(true);
}

void CKestraView::ApplyZoom() {
    if (CKestraDoc* document = GetDocument(); document && document->m_pImage) RebuildDisplay(*document->m_pImage);
    Invalidate(true);
}

int CKestraView::FitZoom(const CDibImage& image) const {
    // The window's outer size, scroll bars included, in device pixels as the display is.
    return FitZoom(size() * devicePixelRatioF(), image.Width(), image.Height());
}

int CKestraView::FitZoom(QSize outer, int w, int h) {
    const int zoom = std::min(outer.width() * 100 / w, outer.height() * 100 / h);
    // A long strip in a small window keeps both sides of its display at least
    // 8 pixels instead of vanishing.
    const int shorter = std::min(w, h);
    int fit = std::max(zoom, (800 + shorter - 1) / shorter);
    // Never a display the codec cannot make.
    while (fit > 1 && Oversize(w, h, fit)) --fit;
    return fit;
}

void CKestraView::FitOnLoad(const CDibImage& image) {
    auto* main = dynamic_cast<CMainFrame*>(mfc::AfxGetMainWnd());
    if (!main || main->m_optionSheet.m_pageZoom.m_nZoomFit != 1) return;
    m_nZoom = FitZoom(image);
    m_bFit = 1;
}

// ----------------------------------------------------------------- painting

void CKestraView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    SetSizes();
}

void CKestraView::OnPrepareDC(mfc::CDC* pDC, mfc::CPrintInfo* pInfo) {
    if (!pDC->IsPrinting()) SetSizes();
    CScrollView::OnPrepareDC(pDC, pInfo);
    if (pInfo) pInfo->m_bContinuePrinting = m_nPagesLeft >= 1;
}

bool CKestraView::OnEraseBkgnd(mfc::CDC* pDC) {
    // Grey where the display does not cover the window: the display is a
    // full copy over the rest, and filling under it would double each paint.
    const QRect client = GetClientRect();
    QRegion grey(client);
    if (m_pDisplay && m_hDisplayBitmap) {
        const qreal ratio = devicePixelRatioF();
        const QSize covered(static_cast<int>(m_hDisplayBitmap->Width() / ratio),
                            static_cast<int>(m_hDisplayBitmap->Height() / ratio));
        const QPoint scroll = GetScrollPosition();
        const int x = client.width() > m_rcImage.width() ? (client.width() - m_rcImage.width()) / 2 : -scroll.x();
        const int y = client.height() > m_rcImage.height() ? (client.height() - m_rcImage.height()) / 2 : -scroll.y();
        grey -= QRect(QPoint(x, y), covered);
    }
    for (const QRect& part : grey) pDC->Painter()->fillRect(part, QColor(128, 128, 128));
    return true;
}

void CKestraView::OnDraw(mfc::CDC* pDC) {
    if (!m_pDisplay || !m_hDisplayBitmap) return;
    m_bCenterX = m_bCenterY = 0;
    const QRect client = GetClientRect();
    const QRect logical = pDC->DPtoLP(client);
    QPoint destination = logical.topLeft();
    QRect source = logical;
    if (logical.width() > m_rcImage.width()) {
        m_bCenterX = 1;
        destination.setX(logical.left() + (client.width() - m_rcImage.width()) / 2);
        source.setX(0);
        source.setWidth(m_rcImage.width());
    }
    if (logical.height() > m_rcImage.height()) {
        m_bCenterY = 1;
        destination.setY(logical.top() + (client.height() - m_rcImage.height()) / 2);
        source.setY(0);
        source.setHeight(m_rcImage.height());
    }
    // The part goes down in device pixels, past the painter's scaling for the
    // screen, so that it stays a one-to-one copy at every device pixel ratio.
    QPainter& painter = *pDC->Painter();
    const qreal ratio = painter.deviceTransform().m11() > 0 ? painter.deviceTransform().m11() : 1.0;
    const QPoint at = (painter.worldTransform().map(QPointF(destination)) * ratio).toPoint();
    const QPoint from = (QPointF(source.topLeft()) * ratio).toPoint();
    const QPoint to = (QPointF(source.topLeft() + QPoint(source.width(), source.height())) * ratio).toPoint();
    painter.save();
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    const bool drawn = m_hDisplayBitmap->Draw(painter, at, QRect(from, to - QPoint(1, 1)));
    painter.restore();
    if (!drawn) painter.fillRect(QRect(destination, source.size()), QColor(128, 128, 128));  // nothing left unpainted
    if (!drawn && !m_bDrawFailureReported) {
        // Not from inside the paint: the message box would paint again.
        m_bDrawFailureReported = true;
        QMetaObject::invokeMethod(this, [] { ReportError(ERR_STORAGE); }, Qt::QueuedConnection);
    }
}

// --------------------------------------------------------------------- zoom

void CKestraView::OnZoomStep(int zoom) {
    if (m_nZoom == zoom) return;
    m_nZoom = zoom;
    m_bFit = 0;
    ApplyZoom();
}

void CKestraView::OnZoomIn() {
    if (m_nZoom >= kLargestStep) return;
    m_nZoom = StepAbove(m_nZoom);
    m_bFit = 0;
    ApplyZoom();
}

void CKestraView::OnZoomOut() {
    if (m_nZoom <= kSmallestStep) return;
    m_nZoom = m_nZoom > kLargestStep ? kLargestStep : StepBelow(m_nZoom);
    m_bFit = 0;
    ApplyZoom();
}

void CKestraView::OnZoomFit() {
    CKestraDoc* document = GetDocument();
    if (!document || !document->m_pImage) return;  // nothing to fit
    m_nZoom = FitZoom(*document->m_pImage);
    m_bFit = 1;
    ApplyZoom();
}

void CKestraView::OnUpdateZoomStep(mfc::CCmdUI* pCmdUI, int zoom) {
    const bool tooLarge = m_nOversizeZoom != 0 && zoom >= m_nOversizeZoom;
    pCmdUI->Enable((zoom == kLargestStep || m_nVanishZoom < zoom) && !tooLarge);
    pCmdUI->SetCheck(m_nZoom == zoom);
}

void CKestraView::OnUpdateZoomIn(mfc::CCmdUI* pCmdUI) { pCmdUI->Enable(m_nZoom < kLargestStep && !m_bNoZoomIn); }

void CKestraView::OnUpdateZoomOut(mfc::CCmdUI* pCmdUI) { pCmdUI->Enable(m_nZoom > kSmallestStep && !m_bNoZoomOut); }

void CKestraView::OnUpdateZoomFit(mfc::CCmdUI* pCmdUI) {
    pCmdUI->Enable(true);
    pCmdUI->SetCheck(m_bFit == 1);
}

// ----------------------------------------------------------------- rotation

// As displayed, the codec's 270 is a quarter turn clockwise.
void CKestraView::OnRotate90() {
    if (CKestraDoc* document = GetDocument()) document->RotateImage(270);
}

void CKestraView::OnRotate180() {
    if (CKestraDoc* document = GetDocument()) document->RotateImage(180);
}

void CKestraView::OnRotateMinus90() {
    if (CKestraDoc* document = GetDocument()) {
        document->RotateImage(270);
        document->RotateImage(180);
    }
}

// ------------------------------------------------------------ drag scrolling

void CKestraView::OnLButtonDown(unsigned flags, QPoint point) {
    mfc::SetCapture(viewport());
    viewport()->setCursor(mfc::LoadCursor(res::IDC_HAND, viewport()->devicePixelRatioF()));
    m_rcDragClient = GetClientRect();
    m_ptDragStart = point;
    m_nDragStartH = GetScrollPos(mfc::SB_HORZ);
    m_nDragStartV = GetScrollPos(mfc::SB_VERT);
    CScrollView::OnLButtonDown(flags, point);
}

void CKestraView::OnMouseMove(unsigned flags, QPoint point) {
    SetSizes();
    if (mfc::GetCapture() != viewport()) {
        CScrollView::OnMouseMove(flags, point);
        return;
    }
    // The button went up where this window did not hear of it: the drag is over.
    if (!(flags & mfc::MK_LBUTTON)) {
        mfc::ReleaseCapture();
        return;
    }
    // Scroll units per device unit of the hand: the display's extent over the scroll range.
    auto step = [this](int bar, int start, int now, int extent) {
        int min = 0, max = 0;
        GetScrollRange(bar, &min, &max);
        if (max <= min || extent <= 0) return 0;
        return static_cast<int>((start - now) / (static_cast<double>(extent) / (max - min)));
    };
    const int dx = m_bCenterX ? 0 : step(mfc::SB_HORZ, m_ptDragStart.x(), point.x(), m_rcImage.width());
    const int dy = m_bCenterY ? 0 : step(mfc::SB_VERT, m_ptDragStart.y(), point.y(), m_rcImage.height());
    if (dx != 0) SetScrollPos(mfc::SB_HORZ, m_nDragStartH + dx, true);
    if (dy != 0) SetScrollPos(mfc::SB_VERT, m_nDragStartV + dy, true);
    InvalidateRect(m_rcDragClient, false);
}

void CKestraView::OnLButtonUp(unsigned flags, QPoint point) {
    mfc::ReleaseCapture();
    viewport()->setCursor(Qt::ArrowCursor);
    CScrollView::OnLButtonUp(flags, point);
}

// However the drag ended (a release elsewhere, Escape, a dialog over the
// window, another window activated), the hand goes with it.
void CKestraView::OnCaptureChanged() { viewport()->setCursor(Qt::ArrowCursor); }

// ----------------------------------------------------------------- printing

bool CKestraView::OnPreparePrinting(mfc::CPrintInfo* pInfo) {
    m_nPagesLeft = 1;
    pInfo->SetMaxPage(1);
    // The dialog reports the copies to the program, which prints them as pages.
    pInfo->m_pd.Flags &= ~mfc::PD_USEDEVMODECOPIESANDCOLLATE;
    return DoPreparePrinting(pInfo);
}

void CKestraView::OnBeginPrinting(mfc::CDC*, mfc::CPrintInfo* pInfo) {
    // The printer already makes one copy of each page: the print dialog left
    // the copies to the program. The count is set also for one copy, so that
    // a preview asking for its pages again starts from the beginning.
    const int copies = pInfo->m_pd.nCopies;
    m_nPagesLeft = copies;
    if (copies == 1) return;
    // The driver prints one copy of each of the pages printed here.
    if (pInfo->m_pd.printer) pInfo->m_pd.printer->setCopyCount(1);
    pInfo->SetMinPage(1);
    pInfo->m_pd.nFromPage = 1;
    pInfo->SetMaxPage(copies);
    pInfo->m_pd.nToPage = copies;
}

void CKestraView::OnPrint(mfc::CDC* pDC, mfc::CPrintInfo* pInfo) {
    CKestraDoc* document = GetDocument();
    if (!document || !document->m_pImage) return;  // a blank page
    const CDibImage& image = *document->m_pImage;
    const int w = image.Width(), h = image.Height();
    const QRect& page = pInfo->m_rectDraw;
    // The largest size that keeps the proportions; the vertical factor in
    // single precision, and it wins a tie.
    const double horizontal = static_cast<double>(page.width()) / w;
    const float vertical = static_cast<float>(page.height()) / static_cast<float>(h);
    const double factor = horizontal < vertical ? horizontal : static_cast<double>(vertical);
    const int width = static_cast<int>(factor * w) / 8 * 8;
    const int height = static_cast<int>(factor * static_cast<float>(h)) / 8 * 8;
    if (width > 0 && height > 0) {
        const QImage picture = PrintImage(image);
        if (!picture.isNull()) pDC->Painter()->drawImage(QRect(page.left(), page.top(), width, height), picture);
    }
    --m_nPagesLeft;
}

}  // namespace kivrel
