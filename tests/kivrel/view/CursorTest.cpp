// The hand cursor on the real window, at the screen's device pixel ratio (this
// program runs once at 1 and once at 2, KIVREL_TEST_RATIO).
#include <QMouseEvent>

#include "tests/kivrel/shell/ShellTestSupport.h"

namespace {

using shelltest::ShellTest;

[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

// Pixels of `image` that are see-through and cannot be reached from its edge
// through other see-through pixels: holes in the outline.
int Holes(const QImage& image) {
    const int w = image.width(), h = image.height();
    std::vector<char> seen(static_cast<size_t>(w) * h, 0);
    std::vector<QPoint> todo;
    auto clear = [&](int x, int y) { return qAlpha(image.pixel(x, y)) == 0; };
    for (int x = 0; x < w; ++x) todo.insert(todo.end(), {QPoint(x, 0), QPoint(x, h - 1)});
    for (int y = 0; y < h; ++y) todo.insert(todo.end(), {QPoint(0, y), QPoint(w - 1, y)});
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h) continue;
        char& s = seen[static_cast<size_t>(p.y()) * w + p.x()];
        if (s || !clear(p.x(), p.y())) continue;
        s = 1;
        todo.insert(todo.end(), {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)});
    }
    int holes = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) holes += clear(x, y) && !seen[static_cast<size_t>(y) * w + x];
    return holes;
}

QRect Opaque(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
    return box;
}

TEST_F(ShellTest, TheHandIsAsLargeAsTheArrowAndHeldByItsCentreInDevicePixels) {
    mfc::WriteProfileInt("Settings", "ZoomFit", 0);
    ASSERT_NE(Start(), nullptr);
    OpenByDialog({PictureFile("bild.bmp", testpages::White(1728, 2304))});
    ASSERT_NE(ActiveView(), nullptr);
    QWidget* client = ActiveView()->viewport();
    const qreal ratio = KIVREL_TEST_RATIO;
    ASSERT_EQ(client->devicePixelRatioF(), ratio);
    QTest::mousePress(client, Qt::LeftButton, {}, QPoint(100, 100));
    const QCursor hand = client->cursor();
    QTest::mouseRelease(client, Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_EQ(hand.shape(), Qt::BitmapCursor);

    // The window system shows a cursor's pixels one to one, hot spot included.
    const QImage picture = hand.pixmap().toImage();
    EXPECT_EQ(picture.size(), QSize(32, 32) * ratio);
    const QRect outline = Opaque(picture);
    // The arrow is drawn in about 24 pixels at ratio 1.
    EXPECT_GE(outline.height(), 18 * ratio);
    EXPECT_LE(outline.height(), 26 * ratio);
    EXPECT_GE(outline.width(), 14 * ratio);
    EXPECT_LE(outline.width(), 26 * ratio);
    const QPointF centre = QRectF(outline).center();
    EXPECT_NEAR(hand.hotSpot().x(), centre.x(), 1.5 * ratio);
    EXPECT_NEAR(hand.hotSpot().y(), centre.y(), 1.5 * ratio);
    EXPECT_EQ(Holes(picture), 0);
}

}  // namespace
