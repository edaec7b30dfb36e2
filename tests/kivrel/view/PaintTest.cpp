// What the view paints, in device pixels, at the device pixel ratio the
// process runs with (QT_SCALE_FACTOR; the test runs at 1 and at 2): at 100 %
// one image pixel is one device pixel, at 200 % two by two, crisp, at every
// scroll position; the grey around a small display; and the display bitmap's
// two ways of painting (its device-ready copy, or converting each exposed
// part when the display is too large for a copy) give the same pixels.
#include <QPainter>

#include "kivrel/view/DisplaySection.h"
#include "tests/kivrel/shell/ShellTestSupport.h"

namespace {

using namespace kivrel::cmd;
using kivrel::CKestraView;
using shelltest::ShellTest;

[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

constexpr QRgb kGrey = qRgb(128, 128, 128), kBlack = qRgb(0, 0, 0), kWhite = qRgb(255, 255, 255);

qreal ExpectedRatio() {
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

class PaintTest : public ShellTest {
protected:
    CKestraView* Open(const testpages::Bitmap& page, QSize outer) {
        mfc::WriteProfileInt("Settings", "ZoomFit", 0);
        if (!Frame()) {
            EXPECT_NE(Start(), nullptr);
        }
        OpenByDialog({PictureFile("bild.bmp", page)});
        CKestraView* view = ActiveView();
        if (!view) return nullptr;
        mfc::CMDIChildWnd* child = Frame()->MDIGetActive();
        child->showNormal();
        child->resize(child->size() + outer - view->size());
        Idle();
        EXPECT_EQ(view->size(), outer);
        return view;
    }
    // The viewport as the screen gets it: device pixels.
    static QImage Painted(CKestraView* view) { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST_F(PaintTest, AtHundredPercentOneImagePixelIsOneDevicePixelAtEveryScrollPosition) {
    const testpages::Bitmap page = testpages::TextPage(testpages::kFaxWidth, testpages::kFaxHeight);
    CKestraView* view = Open(page, QSize(330, 250));
    ASSERT_NE(view, nullptr);
    const qreal ratio = ExpectedRatio();
    ASSERT_EQ(view->devicePixelRatioF(), ratio);
    struct Case {
        unsigned step;
        int pixelsPerImagePixel;
    } cases[] = {{ID_ZOOM_100, 1}, {ID_ZOOM_200, 2}};
    for (const Case& c : cases) {
        Command(c.step);
        SCOPED_TRACE(view->m_nZoom);
        // In logical units the display covers its device size over the ratio.
        EXPECT_EQ(view->m_rcImage.width(), int(view->m_pDisplay->Width() / ratio));
        EXPECT_EQ(view->GetTotalSize(), view->m_rcImage.size());
        for (QPoint scroll : {QPoint(0, 0), QPoint(213, 601)}) {
            view->ScrollToPosition(scroll);
            Idle();
            ASSERT_EQ(view->GetScrollPosition(), scroll);
            const QImage shown = Painted(view);
            ASSERT_EQ(shown.size(), view->viewport()->size() * ratio);
            const QPoint origin = (QPointF(scroll) * ratio).toPoint();  // device pixel at the window's corner
            size_t black = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const int ix = (x + origin.x()) / c.pixelsPerImagePixel, iy = (y + origin.y()) / c.pixelsPerImagePixel;
                    const bool isBlack = page.Pixel(ix, iy);
                    black += isBlack;
                    ASSERT_EQ(shown.pixel(x, y), isBlack ? kBlack : kWhite) << x << "," << y << " scroll " << scroll.x();
                }
            if (scroll != QPoint(0, 0)) {
                EXPECT_GT(black, 100u);  // text, not the margin
            }
        }
    }
}

TEST_F(PaintTest, ASmallDisplayIsCentredOnGreyInDevicePixels) {
    testpages::Bitmap page = testpages::White(64, 64);
    for (int i = 0; i < 64; ++i) page.Set(i, i, true), page.Set(i, 0, true);
    CKestraView* view = Open(page, QSize(400, 300));
    ASSERT_NE(view, nullptr);
    const qreal ratio = ExpectedRatio();
    const QImage shown = Painted(view);
    ASSERT_EQ(shown.size(), QSize(400, 300) * ratio);
    EXPECT_EQ(view->m_bCenterX, 1);
    EXPECT_EQ(view->m_bCenterY, 1);
    const QSize logical(int(64 / ratio), int(64 / ratio));
    const QPoint at = QPoint((400 - logical.width()) / 2, (300 - logical.height()) / 2) * ratio;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QPoint p = QPoint(x, y) - at;
            const QRgb expected = QRect(0, 0, 64, 64).contains(p) ? (page.Pixel(p.x(), p.y()) ? kBlack : kWhite) : kGrey;
            ASSERT_EQ(shown.pixel(x, y), expected) << x << "," << y;
        }
}

// Fit measures the window in device pixels too: the fitted display fills
// the window, whatever the ratio.
TEST_F(PaintTest, FitFillsTheWindowInDevicePixels) {
    testpages::Bitmap page = testpages::White(640, 640);
    for (int i = 0; i < 640; ++i) page.Set(i, i, true);
    CKestraView* view = Open(page, QSize(500, 368));
    ASSERT_NE(view, nullptr);
    const qreal ratio = ExpectedRatio();
    Command(ID_ZOOM_FIT);
    // min(500 x r x 100 / 640, 368 x r x 100 / 640)
    EXPECT_EQ(view->m_nZoom, int(368 * ratio) * 100 / 640);
    const int side = CKestraView::DisplaySide(640, view->m_nZoom);
    EXPECT_EQ(view->m_pDisplay->Width(), side);
    EXPECT_LE(side, 368 * ratio);
    EXPECT_GT(side, 368 * ratio - 16);
}

// The display bitmap alone: with and without its device-ready copy, parts
// starting and ending inside a byte, in an unusual pair of colours.
TEST(DisplaySectionTest, TheDeviceReadyCopyAndThePerPaintConversionPaintTheSamePixels) {
    const testpages::Bitmap noise = testpages::Noise(77, 45, 7);  // bits as displayed, top row first
    BITMAPINFO info = testpages::OneBitInfo(noise.width, noise.height);
    info.bmiColors[0] = {10, 200, 30, 0};  // blue, green, red
    info.bmiColors[1] = {250, 5, 100, 0};
    const QRgb colour[2] = {qRgb(30, 200, 10), qRgb(100, 5, 250)};
    for (int64_t limit : {int64_t(77 * 45), int64_t(77 * 45 - 1)}) {
        SCOPED_TRACE(limit);
        auto section = kivrel::CDisplaySection::Create(info, limit);
        ASSERT_NE(section, nullptr);
        for (int y = 0; y < noise.height; ++y)  // bottom-up rows
            std::memcpy(section->Bits() + size_t(noise.height - 1 - y) * section->RowBytes(), noise.Row(y), noise.stride);
        section->Prepare();
        EXPECT_EQ(section->HasDeviceImage(), limit >= 77 * 45);
        for (const QRect& source : {QRect(0, 0, 77, 45), QRect(3, 5, 1, 1), QRect(9, 2, 5, 40), QRect(13, 7, 60, 30),
                                    QRect(70, 40, 20, 20)}) {
            QImage target(50, 50, QImage::Format_RGB32);
            target.fill(kGrey);
            QPainter painter(&target);
            ASSERT_TRUE(section->Draw(painter, QPoint(-3, 2), source));
            painter.end();
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 50; ++x) {
                    const QPoint p = QPoint(x, y) - QPoint(-3, 2) + source.topLeft();
                    const bool inside = source.contains(p) && QRect(0, 0, 77, 45).contains(p);
                    ASSERT_EQ(target.pixel(x, y), inside ? colour[noise.Pixel(p.x(), p.y())] : kGrey)
                        << x << "," << y << " of " << source.x() << "," << source.y();
                }
        }
    }
}

}  // namespace
