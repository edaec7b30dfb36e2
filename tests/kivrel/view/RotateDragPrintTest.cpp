// The view's rotation commands, drag scrolling with the hand, and printing
// to PDF files that poppler's tools read back, on the real windows.
#include <QDialog>
#include <QMouseEvent>
#include <functional>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include "kivrel/res/Resources.h"
#include "tests/kivrel/shell/ShellTestSupport.h"

namespace {

using namespace kivrel::cmd;
using kivrel::CKestraView;
using shelltest::ShellTest;

// The initialiser runs before main, so the environment is registered by the time the tests start;
// nothing reads the pointer afterwards.
[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

// A block at the top left and a diagonal: every turn and mirror shows.
testpages::Bitmap Marked(int width, int height) {
    // At 96 x 160 the block is 32 wide and 40 high. Its unequal sides and its corner tell the
    // turns apart.
    testpages::Bitmap page = testpages::White(width, height);
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 3; ++x) page.Set(x, y, true);
    // Stopping at the shorter side keeps the diagonal inside the page when it is not square.
    for (int i = 0; i < std::min(width, height); ++i) page.Set(i, i, true);
    return page;
}

// `page` turned a quarter turn clockwise, as the user sees it.
testpages::Bitmap Clockwise(const testpages::Bitmap& page) {
    // Width and height swap. The source row is counted from the bottom, so the page's pixel (0, 0)
    // lands at (height - 1, 0), the top right: for 96 x 160 that is (159, 0) of a 160 x 96 result.
    testpages::Bitmap turned = testpages::White(page.height, page.width);
    for (int y = 0; y < turned.height; ++y)
        for (int x = 0; x < turned.width; ++x) turned.Set(x, y, page.Pixel(y, page.height - 1 - x));
    return turned;
}

// Every printer prints into one PDF file, at 72 device units per inch on a
// page of the given size in points without margins.
class PdfPrinters : public mfc::PrinterSystem {
public:
    // Refuses the one unknown name before touching the printer, so a failed selection leaves no
    // file behind. Other names all lead to the same file, so a test that prints twice has to tell
    // the two results apart itself.
    bool Select(QPrinter& printer, const std::string& name) override {
        if (name == kUnknown) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        // At 72 units per inch one device unit is one point, so the default page measures 400 x
        // 520 units and the expected sizes can be read off directly.
        printer.setResolution(72);
        printer.setPageLayout(QPageLayout(QPageSize(page, QPageSize::Point), QPageLayout::Portrait, QMarginsF()));
        return true;
    }
    QString file;
    // Read at selection, so a test that wants another size must set it before it prints.
    QSizeF page{400, 520};
    static constexpr char kUnknown[] = "Unbekannt";  // a printer nobody has
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A tool that is
// missing, hangs for 30 seconds or exits with an error fails the test, but the caller still gets
// whatever output there was.
QString Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Gives -1 when pdfinfo reports no page count, which can never match an expected number of pages.
int PdfPages(const QString& pdf) {
    const QRegularExpressionMatch m = QRegularExpression("Pages:\\s+(\\d+)").match(Run("pdfinfo", {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Page `number` of the PDF as poppler renders it, in grey, at `dpi`.
QImage PdfPage(const QString& pdf, int number, int dpi) {
    const QString out = pdf + QString("-page%1").arg(number);
    // Anti-aliasing is off so that edges do not blur into grey. With -singlefile the tool adds
    // only the extension to the output name, without a page number, which is why the name can be
    // put together again below.
    Run("pdftoppm", {"-r", QString::number(dpi), "-gray", "-aa", "no", "-aaVector", "no", "-f", QString::number(number),
                     "-l", QString::number(number), "-singlefile", pdf, out});
    // The image is null if the file cannot be read, so callers check it or its size before they
    // look at pixels.
    return QImage(out + ".pgm");
}

class RotateDragPrintTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        printers.file = dir + "/druck.pdf";
        // The printer system is a member of this fixture and is passed by address, so TearDown has
        // to take it out again before the fixture is destroyed.
        mfc::SetPrinterSystem(&printers);
    }
    void TearDown() override {
        // The base class shuts down first, while the printer system is still in place.
        ShellTest::TearDown();
        mfc::SetPrinterSystem(nullptr);
    }
    CKestraView* OpenPicture(const testpages::Bitmap& page, bool fit = false) {
        // The option is written before the program starts and the picture opens, so that the new
        // view finds it.
        mfc::WriteProfileInt("Settings", "ZoomFit", fit ? 1 : 0);
        if (!Frame()) {
            EXPECT_NE(Start(), nullptr);
        }
        OpenByDialog({PictureFile("bild.bmp", page)});
        return ActiveView();
    }
    void SetViewSize(QSize outer) {
        mfc::CMDIChildWnd* child = Frame()->MDIGetActive();
        child->showNormal();
        // Grows the window by what the view still lacks. The borders around the view stay the
        // same, so the difference carries over one to one.
        child->resize(child->size() + outer - ActiveView()->size());
        Idle();
        // ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
        ASSERT_EQ(ActiveView()->size(), outer);
    }
    // Prints through Ctrl+P with `copies` chosen in the print dialog.
    void Print(int copies) {
        // The answer must be ready before the key is pressed, because the dialog asks for it while
        // the command runs.
        prompter.AnswerPrint({true, "", copies});
        Key(Qt::Key_P);
    }
    // Checks that a page shows `picture` at `size` in its top-left corner and white beyond.
    void ExpectPrinted(const QImage& page, const testpages::Bitmap& picture, QSize size) {
        ASSERT_FALSE(page.isNull());
        // Holds only for pages rendered at 72 dpi, where a point is a pixel.
        ASSERT_EQ(page.size(), printers.page.toSize());
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                // Pixel centres only: the edges of each enlarged pixel may fall either way.
                const double px = (x + 0.5) * picture.width / size.width(), py = (y + 0.5) * picture.height / size.height();
                // The fractions say where in a picture pixel the page pixel's centre falls. With
                // 96 pixels spread over 384, columns 0 to 3 give 0.125, 0.375, 0.625 and 0.875, so
                // only the middle two are compared.
                const double fx = px - std::floor(px), fy = py - std::floor(py);
                const bool inside = x < size.width() && y < size.height();
                if (inside && (fx < 0.2 || fx > 0.8 || fy < 0.2 || fy > 0.8)) continue;
                if (x == size.width() || y == size.height()) continue;  // the renderer's rounding at the edge
                // The test of `inside` comes first, so Pixel is not asked for a place beyond the
                // picture; everything out there must be white.
                const bool black = inside && picture.Pixel(int(px), int(py));
                ASSERT_EQ(qGray(page.pixel(x, y)) < 128, black) << x << "," << y;
            }
    }

    PdfPrinters printers;
};

TEST_F(RotateDragPrintTest, MinusNinetyThenNinetyGivesBackThePictureAndEachMarksTheDocument) {
    const testpages::Bitmap page = Marked(96, 160);
    CKestraView* view = OpenPicture(page);
    ASSERT_NE(view, nullptr);
    kivrel::CKestraDoc* doc = ActiveDoc();
    ASSERT_FALSE(doc->IsModified());

    QTest::mouseClick(Button(ID_ROTATE_MINUS_90), Qt::LeftButton);  // "-90 Grad"
    Idle();
    EXPECT_TRUE(doc->IsModified());
    // A quarter turn counter-clockwise is three clockwise ones.
    EXPECT_EQ(Pixels(*doc->m_pImage), Clockwise(Clockwise(Clockwise(page))));
    EXPECT_EQ(Pixels(*view->m_pDisplay), Pixels(*doc->m_pImage));
    EXPECT_EQ(view->m_rcImage.size(), QSize(160, 96));

    // Cleared so that the next check proves the second rotation marks the document by itself.
    doc->SetModifiedFlag(false);
    MenuItem(ID_ROTATE_90)->trigger();  // "Drehen" / "90 Grad"
    Idle();
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(Pixels(*doc->m_pImage), page);

    Command(ID_ROTATE_90);
    EXPECT_EQ(Pixels(*doc->m_pImage), Clockwise(page));
    // Two half turns cancel out, so the result must still be the quarter turn made before them.
    Command(ID_ROTATE_180);
    Command(ID_ROTATE_180);
    EXPECT_EQ(Pixels(*doc->m_pImage), Clockwise(page));
    EXPECT_EQ(Pixels(*view->m_pDisplay), Clockwise(page));
}

TEST_F(RotateDragPrintTest, ARotationKeepsTheFitZoom) {
    CKestraView* view = OpenPicture(Marked(320, 640));
    ASSERT_NE(view, nullptr);
    SetViewSize(QSize(500, 400));
    Command(ID_ZOOM_FIT);
    ASSERT_EQ(view->m_nZoom, 62);  // min(500 x 100 / 320, 400 x 100 / 640)
    Command(ID_ROTATE_90);
    // Fitting anew would give min(500 x 100 / 640, 400 x 100 / 320) = 78, so 62 shows that the
    // zoom was kept.
    EXPECT_EQ(view->m_nZoom, 62);
    EXPECT_EQ(view->m_bFit, 1);
    // 640 x 320 at 62 %: no longer fitting the window's width.
    EXPECT_EQ(view->m_rcImage.size(), QSize(392, 192));
    EXPECT_TRUE(MenuItem(ID_ZOOM_FIT)->isChecked());
}

TEST_F(RotateDragPrintTest, ThePictureFollowsTheHand) {
    CKestraView* view = OpenPicture(Marked(1728, 2304));
    ASSERT_NE(view, nullptr);
    // The picture is larger than the view both ways, so both scroll positions can move.
    SetViewSize(QSize(400, 300));
    view->ScrollToPosition(QPoint(500, 700));
    Idle();
    QWidget* client = view->viewport();
    client->grab();  // painted once: the centring is known
    QTest::mousePress(client, Qt::LeftButton, {}, QPoint(300, 150));
    EXPECT_EQ(client->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(client->cursor().hotSpot(), QPoint(16, 16));
    EXPECT_EQ(client->cursor().pixmap().toImage(), mfc::LoadCursor(kivrel::res::IDC_HAND).pixmap().toImage());

    // 100 to the left moves the horizontal position by about 100; down lowers the vertical one.
    QTest::mouseMove(client, QPoint(200, 150));
    EXPECT_NEAR(view->GetScrollPos(mfc::SB_HORZ), 600, 2);
    EXPECT_EQ(view->GetScrollPos(mfc::SB_VERT), 700);
    QTest::mouseMove(client, QPoint(250, 250));
    // Measured from the press at (300, 150): 500 + 50 across and 700 - 100 down.
    EXPECT_NEAR(view->GetScrollPos(mfc::SB_HORZ), 550, 2);
    EXPECT_NEAR(view->GetScrollPos(mfc::SB_VERT), 600, 2);
    QTest::mouseRelease(client, Qt::LeftButton, {}, QPoint(250, 250));
    EXPECT_EQ(client->cursor().shape(), Qt::ArrowCursor);
    const QPoint after = view->GetScrollPosition();
    QTest::mouseMove(client, QPoint(10, 10));
    EXPECT_EQ(view->GetScrollPosition(), after);
}

TEST_F(RotateDragPrintTest, ADragEndsWhenTheViewLosesTheMouse) {
    CKestraView* view = OpenPicture(Marked(1728, 2304));
    ASSERT_NE(view, nullptr);
    SetViewSize(QSize(400, 300));
    QWidget* client = view->viewport();
    client->grab();
    // The cases below capture this pointer and `other` by reference, so the loop sees the dialog a
    // case has created and can delete it.
    QDialog* dialog = nullptr;
    QWidget other;
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"released over the toolbar", [&] { QTest::mouseRelease(Frame()->GetToolBar(), Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"Escape", [&] { QTest::keyClick(Frame(), Qt::Key_Escape); }},
        {"a dialog over the window",
         [&] {
             dialog = new QDialog(Frame());
             dialog->setModal(true);
             // Shown with show() rather than exec(), so control comes back here while the modal
             // dialog is still open.
             dialog->show();
             Idle();
         }},
        {"another window activated",
         [&] {
             other.show();
             other.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have left another window active, so each one starts from the active
        // frame and the same scroll position.
        Frame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
        view->ScrollToPosition(QPoint(500, 700));
        QTest::mousePress(client, Qt::LeftButton, {}, QPoint(300, 150));
        QTest::mouseMove(client, QPoint(250, 150));
        // Proves that the drag is under way before the case tries to end it.
        ASSERT_NEAR(view->GetScrollPos(mfc::SB_HORZ), 550, 2);
        c.act();
        EXPECT_EQ(client->cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(mfc::GetCapture(), nullptr);
        // Moving the mouse afterwards no longer scrolls.
        const QPoint after = view->GetScrollPosition();
        QTest::mouseMove(client, QPoint(100, 50));
        EXPECT_EQ(view->GetScrollPosition(), after);
        // Ends the press for the cases that sent no release of their own, so that the next one
        // starts with the button up.
        QTest::mouseRelease(client, Qt::LeftButton, {}, QPoint(100, 50));
        // Deleting null does nothing, so cases without a dialog pass through; resetting the
        // pointer keeps a later round from deleting it twice.
        delete dialog;
        dialog = nullptr;
        other.hide();
    }
}

TEST_F(RotateDragPrintTest, ADisplayCentredHorizontallyIsNotDraggedSideways) {
    CKestraView* view = OpenPicture(Marked(256, 2304));
    ASSERT_NE(view, nullptr);
    SetViewSize(QSize(400, 300));
    view->ScrollToPosition(QPoint(0, 700));
    QWidget* client = view->viewport();
    client->grab();
    // 256 pixels fit into a view 400 wide, while the height of 2304 still scrolls. The move of 100
    // left and 50 up may therefore only change the vertical position, from 700 to 750.
    EXPECT_EQ(view->m_bCenterX, 1);
    QTest::mousePress(client, Qt::LeftButton, {}, QPoint(300, 150));
    QTest::mouseMove(client, QPoint(200, 100));
    EXPECT_EQ(view->GetScrollPos(mfc::SB_HORZ), 0);
    EXPECT_NEAR(view->GetScrollPos(mfc::SB_VERT), 750, 2);
    QTest::mouseRelease(client, Qt::LeftButton, {}, QPoint(200, 100));
}

TEST_F(RotateDragPrintTest, ThreeCopiesAreThreePagesEachTheWholePicture) {
    const testpages::Bitmap page = Marked(96, 128);
    ASSERT_NE(OpenPicture(page), nullptr);
    Print(3);
    ASSERT_EQ(prompter.printRequests.size(), 1u);
    EXPECT_FALSE(prompter.printRequests[0].setup);
    ASSERT_EQ(PdfPages(printers.file), 3);
    // 400 x 520: factor min(4.17, 4.06); 390 x 520 down to multiples of 8.
    for (int number : {1, 3}) {
        SCOPED_TRACE(number);
        ExpectPrinted(PdfPage(printers.file, number, 72), page, QSize(384, 520));
    }
}

TEST_F(RotateDragPrintTest, TheCopiesBecomePagesOfAJobThePrinterPrintsOnce) {
    CKestraView* view = OpenPicture(Marked(96, 128));
    ASSERT_NE(view, nullptr);
    // As a print dialog that also left the count with the printer hands the job over.
    QPrinter printer;
    printer.setCopyCount(3);
    mfc::CPrintInfo info;
    info.m_pd.printer = &printer;
    info.m_pd.nCopies = 3;
    view->OnBeginPrinting(nullptr, &info);
    // The copies are already pages of the job. A printer that kept its count of 3 would turn them
    // into nine.
    EXPECT_EQ(printer.copyCount(), 1);
    EXPECT_EQ(view->m_nPagesLeft, 3);
    EXPECT_EQ(info.GetFromPage(), 1);
    EXPECT_EQ(info.GetToPage(), 3);
}

TEST_F(RotateDragPrintTest, APictureHalfAsWideAsHighPrintsAtTwiceItsSizeOnASquarePage) {
    // The factor is min(4096 / 1024, 4096 / 2048) = 2, limited by the height.
    printers.page = QSizeF(4096, 4096);
    ASSERT_NE(OpenPicture(testpages::Black(1024, 2048)), nullptr);
    Print(1);
    ASSERT_EQ(PdfPages(printers.file), 1);
    // At 9 dpi an eighth: the picture's 2048 x 4096 are 256 x 512.
    const QImage shown = PdfPage(printers.file, 1, 9);
    ASSERT_EQ(shown.size(), QSize(512, 512));
    for (int y = 0; y < 512; ++y) {
        // The picture's right edge lies at column 256; six columns to either side keep clear of
        // rounding there.
        ASSERT_LT(qGray(shown.pixel(250, y)), 128) << y;
        ASSERT_GT(qGray(shown.pixel(262, y)), 128) << y;
    }
}

TEST_F(RotateDragPrintTest, AnEmptyDocumentPrintsBlankPages) {
    ASSERT_NE(Start(), nullptr);
    Key(Qt::Key_N);
    Print(2);
    ASSERT_EQ(PdfPages(printers.file), 2);
    const QImage shown = PdfPage(printers.file, 2, 36);
    // Without this check a null image would skip the loops and pass as blank.
    ASSERT_FALSE(shown.isNull());
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) ASSERT_EQ(qGray(shown.pixel(x, y)), 255) << x << "," << y;
}

TEST_F(RotateDragPrintTest, ThePreviewAndThePrintSwitchShowTheSamePage) {
    const testpages::Bitmap page = Marked(96, 128);
    ASSERT_NE(OpenPicture(page), nullptr);
    Command(ID_FILE_PRINT_PREVIEW);
    EXPECT_EQ(prompter.previews, 1);
    EXPECT_TRUE(prompter.printRequests.empty());  // no print dialog for a preview
    ASSERT_EQ(PdfPages(printers.file), 1);
    ExpectPrinted(PdfPage(printers.file, 1, 72), page, QSize(384, 520));
    // Taken before Quit, while the document is still there to ask.
    const std::string path = ActiveDoc()->GetPathName();
    Quit();

    // Removed so that the pages counted below can only come from the run with the switch.
    QFile::remove(printers.file);
    EXPECT_EQ(Start({"/p", path}), nullptr);  // prints and ends
    EXPECT_TRUE(prompter.printRequests.empty());
    ASSERT_EQ(PdfPages(printers.file), 1);
    ExpectPrinted(PdfPage(printers.file, 1, 72), page, QSize(384, 520));
}

TEST_F(RotateDragPrintTest, ThePrintSwitchesTellScriptsWhetherTheyPrinted) {
    const std::string path = PictureFile("bild.bmp", Marked(96, 128));
    EXPECT_EQ(Start({"/pt", path, PdfPrinters::kUnknown}), nullptr);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Der Druckvorgang konnte nicht gestartet werden."});
    EXPECT_EQ(app->m_nExitCode, 1);
    // The selection failed before an output file was set, so none may exist.
    EXPECT_FALSE(QFile::exists(printers.file));
    Quit();

    EXPECT_EQ(Start({"/pt", path, "Drucker"}), nullptr);
    EXPECT_EQ(app->m_nExitCode, 0);
    EXPECT_EQ(PdfPages(printers.file), 1);
    Quit();

    for (const char* option : {"/p", "/pt"}) {
        SCOPED_TRACE(option);
        // Drops the texts of the earlier runs, so that the comparison sees only this one's.
        prompter.messages.clear();
        EXPECT_EQ(Start({option}), nullptr);
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Zum Drucken muss der Name einer Bilddatei angegeben werden."});
        // A missing file name ends with 2, apart from the 1 of a print job that could not start.
        EXPECT_EQ(app->m_nExitCode, 2);
        Quit();
    }
}

}  // namespace
