#include "kivrel/view/KestraView.h"

#include <QPainter>
#include <cstring>

#include "kivrel/image/DibImage.h"
#include "kivrel/res/CommandIds.h"
#include "kivrel/shell/KestraDoc.h"

namespace kivrel {

CKestraView::CKestraView() {
    OnCommand(cmd::ID_FILE_PRINT, [this] { OnFilePrint(); });
    OnCommand(cmd::ID_FILE_PRINT_DIRECT, [this] { OnFilePrintDirect(); });
}

CKestraView::~CKestraView() = default;

CKestraDoc* CKestraView::GetDocument() const { return static_cast<CKestraDoc*>(CScrollView::GetDocument()); }

void CKestraView::FitOnLoad(const CDibImage&) {}

int CKestraView::RebuildDisplay(const CDibImage& image) {
    const BITMAPINFO* info = image.GetInfo();
    if (!info || !image.GetBits() || image.Width() <= 0 || image.Height() <= 0) return 0;
    // Rows are bottom-up in the image, top-down in the display.
    QImage display(image.Width(), image.Height(), QImage::Format_Mono);
    if (display.isNull()) return 0;
    display.setColorTable({qRgb(info->bmiColors[0].rgbRed, info->bmiColors[0].rgbGreen, info->bmiColors[0].rgbBlue),
                           qRgb(info->bmiColors[1].rgbRed, info->bmiColors[1].rgbGreen, info->bmiColors[1].rgbBlue)});
    const size_t rowBytes = std::min<size_t>(image.RowBytes(), static_cast<size_t>(display.bytesPerLine()));
    for (int y = 0; y < image.Height(); ++y)
        std::memcpy(display.scanLine(y), image.GetBits() + static_cast<size_t>(image.Height() - 1 - y) * image.RowBytes(),
                    rowBytes);
    m_display = std::move(display);
    SetSizes();
    Invalidate();
    return 1;
}

void CKestraView::ResetDisplay() {
    m_display = QImage();
    m_nZoom = 100;
    m_bFit = 0;
    SetSizes();
    Invalidate();
}

void CKestraView::SetSizes() {
    SetScrollSizes(mfc::MM_TEXT, m_display.isNull() ? QSize(100, 100) : m_display.size());
}

void CKestraView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    SetSizes();
}

bool CKestraView::OnEraseBkgnd(mfc::CDC* pDC) {
    pDC->Painter()->fillRect(GetClientRect(), QColor(128, 128, 128));
    return true;
}

void CKestraView::OnDraw(mfc::CDC* pDC) {
    if (m_display.isNull()) return;
    // A display narrower or lower than the window is centred.
    const QRect client = pDC->DPtoLP(GetClientRect());
    QPoint at(0, 0);
    if (client.width() > m_display.width()) at.setX(client.left() + (client.width() - m_display.width()) / 2);
    if (client.height() > m_display.height()) at.setY(client.top() + (client.height() - m_display.height()) / 2);
    pDC->Painter()->drawImage(at, m_display);
}

}  // namespace kivrel
