// The image view on the real windows: the display at the zoom steps and
// fitted to the window, what the window paints, and the zoom commands'
// states, reached through the commands as the user reaches them.
#include <QMdiArea>
#include <QScrollBar>

#include "tests/kivrel/shell/ShellTestSupport.h"

namespace {

using namespace kivrel::cmd;
using kivrel::CKestraView;
using shelltest::ShellTest;

[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

constexpr QRgb kGrey = qRgb(128, 128, 128);

const unsigned kStepCommands[] = {ID_ZOOM_400, ID_ZOOM_300, ID_ZOOM_200, ID_ZOOM_140, ID_ZOOM_100,
                                  ID_ZOOM_70,  ID_ZOOM_50,  ID_ZOOM_35,  ID_ZOOM_24,  ID_ZOOM_16,
                                  ID_ZOOM_11,  ID_ZOOM_8,   ID_ZOOM_6};

// Something to see at every zoom: a block, a diagonal and a frame.
testpages::Bitmap Marked(int width, int height) {
    testpages::Bitmap page = testpages::White(width, height);
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 3; ++x) page.Set(x, y, true);
    for (int i = 0; i < std::min(width, height); ++i) page.Set(i, i, true);
    for (int x = 0; x < width; ++x) page.Set(x, height - 1, true);
    for (int y = 0; y < height; ++y) page.Set(width - 1, y, true);
    return page;
}

class ZoomTest : public ShellTest {
protected:
    // Starts the program and opens `page` from a BMP file, at 100 % or fitted.
    CKestraView* OpenPicture(const testpages::Bitmap& page, bool fit) {
        mfc::WriteProfileInt("Settings", "ZoomFit", fit ? 1 : 0);
        if (!Frame()) {
            EXPECT_NE(Start(), nullptr);
        }
        OpenByDialog({PictureFile("bild" + std::to_string(++files_) + ".bmp", page)});
        return ActiveView();
    }
    // Gives the active document window a normal size whose view measures `outer`.
    void SetViewSize(QSize outer) {
        mfc::CMDIChildWnd* child = Frame()->MDIGetActive();
        child->showNormal();
        child->resize(child->size() + outer - ActiveView()->size());
        Idle();
        ASSERT_EQ(ActiveView()->size(), outer);
    }
    QImage Painted() { return ActiveView()->viewport()->grab().toImage(); }
    bool Checked(unsigned id) { return MenuItem(id)->isChecked(); }
    // Zoom in and out are toolbar buttons only.
    bool Enabled(unsigned id) {
        if (QAction* item = MenuItem(id)) return item->isEnabled();
        return Button(id)->isEnabled();
    }

private:
    int files_ = 0;
};

TEST_F(ZoomTest, ZoomOutFrom100WalksTheStepsToSixAndStops) {
    const testpages::Bitmap page = Marked(testpages::kFaxWidth, testpages::kFaxHeight);
    CKestraView* view = OpenPicture(page, false);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->m_pDisplay, nullptr);
    EXPECT_EQ(view->m_nZoom, 100);
    EXPECT_EQ(view->m_bFit, 0);
    EXPECT_EQ(Pixels(*view->m_pDisplay), Pixels(*ActiveDoc()->m_pImage));  // 100 %: the image itself
    EXPECT_TRUE(Checked(ID_ZOOM_100));
    EXPECT_FALSE(Checked(ID_ZOOM_FIT));

    std::vector<int> walked;
    for (int i = 0; i < 10; ++i) {
        QTest::mouseClick(Button(ID_ZOOM_OUT), Qt::LeftButton);
        Idle();
        walked.push_back(view->m_nZoom);
    }
    EXPECT_EQ(walked, (std::vector<int>{70, 50, 35, 24, 16, 11, 8, 6, 6, 6}));
    EXPECT_FALSE(Enabled(ID_ZOOM_OUT));
    EXPECT_TRUE(Checked(ID_ZOOM_6));
    EXPECT_FALSE(Checked(ID_ZOOM_100));
    // 1728 x 2304 at 6 %: 103 x 138, down to multiples of 8.
    EXPECT_EQ(view->m_rcImage, QRect(0, 0, 96, 136));
    EXPECT_EQ(view->m_pDisplay->Width(), 96);
    EXPECT_EQ(view->m_pDisplay->Height(), 136);
    EXPECT_EQ(view->GetTotalSize(), QSize(96, 136));

    // The display is the codec's reduction of the document's image.
    Command(ID_ZOOM_35);
    kivrel::CDibImage reduced;
    ASSERT_EQ(reduced.Create(CKestraView::DisplaySide(1728, 35), CKestraView::DisplaySide(2304, 35)), 1);
    ASSERT_EQ(ActiveDoc()->m_pImage->ScaleInto(reduced), 1);
    EXPECT_EQ(Pixels(*view->m_pDisplay), Pixels(reduced));

    walked.clear();
    for (int i = 0; i < 8; ++i) {
        Command(ID_ZOOM_IN);
        walked.push_back(view->m_nZoom);
    }
    EXPECT_EQ(walked, (std::vector<int>{50, 70, 100, 140, 200, 300, 400, 400}));
    EXPECT_FALSE(Enabled(ID_ZOOM_IN));
    EXPECT_EQ(view->m_pDisplay->Width(), 4 * 1728);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(ZoomTest, FromAFitZoomBetweenStepsZoomGoesToTheNeighbouringSteps) {
    CKestraView* view = OpenPicture(Marked(640, 640), false);
    ASSERT_NE(view, nullptr);
    // min(500 x 100 / 640, 368 x 100 / 640) = min(78, 57)
    SetViewSize(QSize(500, 368));
    Command(ID_ZOOM_FIT);
    EXPECT_EQ(view->m_nZoom, 57);
    EXPECT_EQ(view->m_bFit, 1);
    EXPECT_TRUE(Checked(ID_ZOOM_FIT));
    for (unsigned id : kStepCommands) EXPECT_FALSE(Checked(id)) << id;
    EXPECT_EQ(view->m_rcImage.size(), QSize(360, 360));  // 364.8, down to a multiple of 8

    Command(ID_ZOOM_IN);
    EXPECT_EQ(view->m_nZoom, 70);
    EXPECT_EQ(view->m_bFit, 0);
    EXPECT_FALSE(Checked(ID_ZOOM_FIT));
    EXPECT_TRUE(Checked(ID_ZOOM_70));

    Command(ID_ZOOM_FIT);
    EXPECT_EQ(view->m_nZoom, 57);
    Command(ID_ZOOM_OUT);
    EXPECT_EQ(view->m_nZoom, 50);
    EXPECT_FALSE(Checked(ID_ZOOM_FIT));
    EXPECT_EQ(view->m_rcImage.size(), QSize(320, 320));
}

TEST_F(ZoomTest, ChoosingTheStepShownDoesNotRebuild) {
    CKestraView* view = OpenPicture(Marked(320, 320), false);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->m_hDisplayBitmap, nullptr);
    // A mark in the display that only a rebuild would wipe out.
    uint8_t* mark = view->m_hDisplayBitmap->Bits();
    const uint8_t original = *mark;
    *mark = static_cast<uint8_t>(~original);
    Command(ID_ZOOM_100);
    EXPECT_EQ(*view->m_hDisplayBitmap->Bits(), static_cast<uint8_t>(~original));
    Command(ID_ZOOM_50);
    Command(ID_ZOOM_100);
    EXPECT_EQ(*view->m_hDisplayBitmap->Bits(), original);
}

TEST_F(ZoomTest, ASmallImageDisablesTheStepsAtWhichItWouldVanish) {
    CKestraView* view = OpenPicture(Marked(64, 64), false);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_nVanishZoom, 11);  // 64 x 11 % = 7, down to 0
    for (unsigned id : {ID_ZOOM_11, ID_ZOOM_8, ID_ZOOM_6}) EXPECT_FALSE(Enabled(id)) << id;
    for (unsigned id : {ID_ZOOM_400, ID_ZOOM_100, ID_ZOOM_24, ID_ZOOM_16}) EXPECT_TRUE(Enabled(id)) << id;
    Command(ID_ZOOM_6);  // disabled: nothing happens
    EXPECT_EQ(view->m_nZoom, 100);

    Command(ID_ZOOM_16);
    EXPECT_EQ(view->m_rcImage.size(), QSize(8, 8));  // 10, down to 8
    EXPECT_EQ(view->m_bNoZoomOut, 1);
    EXPECT_FALSE(Enabled(ID_ZOOM_OUT));
    Command(ID_ZOOM_OUT);
    EXPECT_EQ(view->m_nZoom, 16);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(ZoomTest, ATallPageDisablesTheStepsTooLargeForTheCodec) {
    // 2048 x 17024 at 400 % would be 8192 x 68096; at 300 % 6144 x 51072.
    CKestraView* view = OpenPicture(testpages::White(2048, 17024), false);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_nOversizeZoom, 400);
    EXPECT_FALSE(Enabled(ID_ZOOM_400));
    for (unsigned id : {ID_ZOOM_300, ID_ZOOM_200, ID_ZOOM_IN}) EXPECT_TRUE(Enabled(id)) << id;
    Command(ID_ZOOM_400);  // disabled: nothing happens
    EXPECT_EQ(view->m_nZoom, 100);
    Command(ID_ZOOM_300);
    EXPECT_EQ(view->m_rcImage.size(), QSize(6144, 51072));
    EXPECT_EQ(view->m_bNoZoomIn, 1);
    EXPECT_FALSE(Enabled(ID_ZOOM_IN));
    Command(ID_ZOOM_IN);
    EXPECT_EQ(view->m_nZoom, 300);
    // Turned on its side at that zoom it still fits.
    Command(ID_ROTATE_90);
    EXPECT_EQ(view->m_rcImage.size(), QSize(51072, 6144));
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_NE(Frame(), nullptr);
}

TEST_F(ZoomTest, FitNeverPicksAZoomTooLargeForTheCodec) {
    // A window of 70000 x 70000 would fit 2048 x 17024 at 411 %, 69968 rows high.
    EXPECT_EQ(CKestraView::FitZoom(QSize(70000, 70000), 2048, 17024), 384);  // 65368 rows
    EXPECT_FALSE(CKestraView::Oversize(2048, 17024, 384));
    EXPECT_TRUE(CKestraView::Oversize(2048, 17024, 385));
    EXPECT_EQ(CKestraView::FitZoom(QSize(600, 400), 1728, 2304), 17);
}

TEST_F(ZoomTest, AFaxPageFitsASmallWindowAt17Percent) {
    ASSERT_NE(Start(), nullptr);
    // The first document window opens maximized: its view is the MDI area.
    Frame()->resize(Frame()->size() + QSize(600, 400) - Frame()->MdiArea()->size());
    Idle();
    CKestraView* view = OpenPicture(Marked(1728, 2304), true);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Frame()->MDIGetActive()->isMaximized());
    ASSERT_EQ(view->size(), QSize(600, 400));
    // min(600 x 100 / 1728, 400 x 100 / 2304) = min(34, 17); 293 x 391 down to multiples of 8
    EXPECT_EQ(view->m_nZoom, 17);
    EXPECT_EQ(view->m_bFit, 1);
    EXPECT_TRUE(Checked(ID_ZOOM_FIT));
    EXPECT_EQ(view->m_pDisplay->Width(), 288);
    EXPECT_EQ(view->m_pDisplay->Height(), 384);
}

TEST_F(ZoomTest, AScannedPageIsFittedOnlyWhenTheOptionSaysSo) {
    for (int fit : {1, 0}) {
        mfc::WriteProfileInt("Settings", "ZoomFit", fit);
        ASSERT_NE(Start(), nullptr);
        ScanPage();
        CKestraView* view = ActiveView();
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->m_pDisplay, nullptr);
        const kivrel::CDibImage& image = *ActiveDoc()->m_pImage;
        const int fitZoom = std::min(view->width() * 100 / image.Width(), view->height() * 100 / image.Height());
        EXPECT_EQ(view->m_bFit, fit);
        EXPECT_EQ(view->m_nZoom, fit ? fitZoom : 100);
        EXPECT_EQ(view->m_rcImage.width(), CKestraView::DisplaySide(image.Width(), view->m_nZoom));
        EXPECT_TRUE(ActiveDoc()->IsModified());
        Quit();
    }
}

TEST_F(ZoomTest, ALongStripFittedToAWindowStaysVisibleAndCannotZoomOutOfSight) {
    CKestraView* view = OpenPicture(Marked(64, 8192), false);
    ASSERT_NE(view, nullptr);
    SetViewSize(QSize(600, 400));
    // min(600 x 100 / 64, 400 x 100 / 8192) is 4, at which the strip's width
    // vanishes; the fit keeps it 8 pixels wide instead.
    Command(ID_ZOOM_FIT);
    EXPECT_EQ(view->m_nZoom, 13);
    EXPECT_EQ(view->m_rcImage.size(), QSize(8, 1064));
    // Zoom out would go to 11 %, where it vanishes.
    EXPECT_EQ(view->m_bNoZoomOut, 1);
    EXPECT_FALSE(Enabled(ID_ZOOM_OUT));
    Command(ID_ZOOM_OUT);
    EXPECT_EQ(view->m_nZoom, 13);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(ZoomTest, ASmallDisplayIsCentredOnGrey) {
    const testpages::Bitmap page = Marked(64, 64);
    CKestraView* view = OpenPicture(page, false);
    ASSERT_NE(view, nullptr);
    SetViewSize(QSize(400, 300));
    ASSERT_EQ(view->viewport()->size(), QSize(400, 300));  // no scroll bars
    const QImage shown = Painted();
    EXPECT_EQ(view->m_bCenterX, 1);
    EXPECT_EQ(view->m_bCenterY, 1);
    const QPoint at((400 - 64) / 2, (300 - 64) / 2);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QPoint p = QPoint(x, y) - at;
            const QRgb expected = QRect(0, 0, 64, 64).contains(p) ? (page.Pixel(p.x(), p.y()) ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) : kGrey;
            ASSERT_EQ(shown.pixel(x, y), expected) << x << "," << y;
        }
}

TEST_F(ZoomTest, PaintingShowsTheDisplayOneToOneAtTheScrollPosition) {
    const testpages::Bitmap page = testpages::TextPage(testpages::kFaxWidth, testpages::kFaxHeight);
    CKestraView* view = OpenPicture(page, false);
    ASSERT_NE(view, nullptr);
    SetViewSize(QSize(330, 250));
    for (unsigned step : {ID_ZOOM_100, ID_ZOOM_50}) {
        Command(step);
        SCOPED_TRACE(view->m_nZoom);
        // A position that is no multiple of 8, so that the copy starts inside a byte.
        view->ScrollToPosition(QPoint(213, 601));
        Idle();
        ASSERT_EQ(view->GetScrollPosition(), QPoint(213, 601));
        EXPECT_EQ(view->m_bCenterX, 0);
        const testpages::Bitmap display = Pixels(*view->m_pDisplay);
        const QImage shown = Painted();
        ASSERT_EQ(shown.size(), view->viewport()->size());
        size_t black = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const bool isBlack = display.Pixel(x + 213, y + 601);
                black += isBlack;
                ASSERT_EQ(shown.pixel(x, y), isBlack ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << x << "," << y;
            }
        EXPECT_GT(black, 100u);  // text, not a white margin
    }
}

TEST_F(ZoomTest, AnEmptyDocumentShowsGreyAndEveryZoomCommandIsHarmless) {
    ASSERT_NE(Start(), nullptr);
    Key(Qt::Key_N);
    CKestraView* view = ActiveView();
    ASSERT_NE(view, nullptr);
    for (unsigned id : kStepCommands) Command(id);
    for (unsigned id : {ID_ZOOM_IN, ID_ZOOM_OUT, ID_ZOOM_FIT, ID_ZOOM_OUT, ID_ZOOM_IN}) Command(id);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(view->m_pDisplay, nullptr);
    const QImage shown = Painted();
    for (int y = 0; y < shown.height(); y += 7)
        for (int x = 0; x < shown.width(); x += 7) ASSERT_EQ(shown.pixel(x, y), kGrey) << x << "," << y;
}

}  // namespace
