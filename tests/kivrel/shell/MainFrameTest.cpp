// Start-up, scanning and the main frame's commands, reached as a user reaches them.
#include <QDesktopServices>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMenuBar>
#include <QPrinter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <set>

#include "ShellTestSupport.h"
#include "kivrel/res/CommandIds.h"
#include "kivrel/twain/Twain.h"
#include "kivrel/view/KestraView.h"

namespace {

using namespace kivrel::cmd;
using shelltest::ShellTest;

// Drives the whole program through the ShellTest fixture and checks what a user would find: window
// titles, menus, message texts, stored settings and files. A test may set up the virtual scanner
// with Scenario, calls Start, issues commands by menu, toolbar, key or command id, and lets posted
// work finish with Idle or WaitUntilIdle before it looks. Answers to message boxes and file
// dialogs are queued on prompter before the command that raises them, and prompter keeps what was
// asked. Dialogs that run their own modal loop are handled from a zero-delay timer set beforehand.
[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

const std::vector<std::string> kMenu128 = {"&Datei", "&Anzeigen", "&Hilfe"};
// Menu bar once a document window is active. The order counts: the send menu stands at index 2
// here, where menu 128 has the help menu.
const std::vector<std::string> kMenu129 = {"&Datei", "&Anzeigen", "&Bild senden", "&Fenster", "&Hilfe"};
constexpr char kTwainWarningCaption[] = "Corvane Twain Reader";

// Hidden dialogs are passed over, so nullptr means that no source window is up, even if the widget
// still exists. Look it up again for each acquisition instead of keeping the pointer.
QWidget* ScannerDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "virtualScannerDialog" && w->isVisible()) return w;
    return nullptr;
}

// The dialog must not be null, so callers assert that first. A missing button fails the test but
// only leaves this helper; the caller's next lines still run.
void Click(QWidget* dialog, const char* button) {
    auto* b = dialog->findChild<QAbstractButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

TEST_F(ShellTest, WithoutArgumentsTheMainWindowIsEmptyWithMenu128) {
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->MDIChildren().empty());
    EXPECT_EQ(MenuTitles(), kMenu128);
    EXPECT_EQ(frame->windowTitle().toStdString(), "Corvane Twain Reader");
    EXPECT_TRUE(prompter.messages.empty());
    // Dates, sizes and numbers in Qt's own dialogs follow the program's language.
    EXPECT_EQ(QLocale().name().toStdString(), "de_DE");
    // Menu 128 as the user reads it, with every command id.
    std::vector<std::pair<std::string, unsigned>> items;
    // Separators are left out. Text and id are compared as ordered pairs, so a moved entry fails
    // as well as a renamed one.
    for (QAction* a : frame->MenuBarMenus()[0]->actions())
        if (!a->isSeparator()) items.emplace_back(a->text().toStdString(), a->data().toUInt());
    // What follows the tab is the shortcut column of the menu. The recent-files entry shows its
    // placeholder text because no file has been opened yet; once there are files, the text of the
    // same id starts with "&1 ".
    EXPECT_EQ(items, (std::vector<std::pair<std::string, unsigned>>{{"Bild &holen...\tStrg+B", ID_SCAN},
                                                                     {"&Datei öffnen...\tStrg+O", ID_FILE_OPEN},
                                                                     {"Alle Seiten ö&ffnen...", ID_FILE_OPEN_ALL_PAGES},
                                                                     {"Datenquelle &wählen", ID_SELECT_SOURCE},
                                                                     {"Drucker &einstellen", ID_FILE_PRINT_SETUP},
                                                                     {"Zuletzt bearbeitete Dateien", ID_FILE_MRU_FILE1},
                                                                     {"&Beenden", ID_APP_EXIT}}));
    // Status bar: message pane and the four lock-key indicators; prompts from the strings.
    for (unsigned id : {59142u, 59137u, 59138u, 59139u}) EXPECT_NE(frame->IndicatorPane(id), nullptr) << id;
    EXPECT_EQ(MenuItem(ID_SCAN)->statusTip().toStdString(), "Bild holen");
    EXPECT_EQ(Button(ID_SCAN)->toolTip().toStdString(), "Scan");
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), " ");
}

TEST_F(ShellTest, AFileOnTheCommandLineOpensAndAnUnsuitableOneEndsStartUp) {
    for (const char* name : {"seite.bmp", "seite.TIF"}) {
        const std::string path = ImageFile(name);
        kivrel::CMainFrame* frame = Start({path});
        ASSERT_NE(frame, nullptr) << name;
        EXPECT_EQ(WindowTitles(), std::vector<std::string>{name});
        EXPECT_EQ(MenuTitles(), kMenu129);
        auto* view = dynamic_cast<kivrel::CKestraView*>(frame->GetActiveViewOfChild());
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->m_pDisplay, nullptr);
        EXPECT_EQ(view->m_bFit, 1);  // no stored options: fitted to the window
        // The calculation takes the image as 96 wide and 64 high. The fitted zoom is the smaller
        // of the two percentages, rounded down: a view of 960 by 480 gives min(960 * 100 / 96, 480
        // * 100 / 64) = min(1000, 750) = 750.
        EXPECT_EQ(view->m_pDisplay->Width(), kivrel::CKestraView::DisplaySide(96, view->m_nZoom));
        // Opened before the main window was shown, yet fitted to the window as the user sees
        // it, and named in the caption of the maximized document.
        EXPECT_EQ(view->m_nZoom, std::min(view->width() * 100 / 96, view->height() * 100 / 64));
        EXPECT_EQ(frame->windowTitle().toStdString(), std::string("Corvane Twain Reader - [") + name + "]");
        Quit();
    }
    EXPECT_TRUE(prompter.messages.empty());
    // An unsuitable file on the command line gives no main frame: the message is shown and the run
    // ends with exit code 1. The messages were empty until here, so the comparison proves that it
    // is the only one.
    EXPECT_EQ(Start({ImageFile("foto.jpg")}), nullptr);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Dieses Bild-Dateiformat ist nicht geeignet."});
    EXPECT_EQ(app->m_nExitCode, 1);
}

TEST_F(ShellTest, EveryScannedPageIsANewUntitledDocumentWhoseNumberIsNeverReused) {
    // With auto_scan and auto_close the scanner dialog needs no clicks; the test that leaves them
    // out has to press its buttons.
    Scenario("auto_scan = 1\nauto_close = 1\npaper_mm = 40 30\n");
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    for (int i = 0; i < 3; ++i) ScanByMenu();
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"Tavek1", "Tavek2", "Tavek3"}));
    EXPECT_EQ(MenuTitles(), kMenu129);
    // A scanned page has not been saved yet, so its document counts as modified from the start and
    // closing it raises the save question.
    for (mfc::CMDIChildWnd* child : frame->MDIChildren()) {
        auto* document = dynamic_cast<kivrel::CKestraDoc*>(child->GetActiveDocument());
        ASSERT_NE(document, nullptr);
        ASSERT_NE(document->m_pImage, nullptr);
        EXPECT_TRUE(document->IsModified());
    }
    // Close Tavek2; the next scan is Tavek4.
    frame->MDIChildren()[1]->MDIActivate();
    // The answer has to be queued before the close command, which asks because the page is
    // unsaved.
    prompter.AnswerMessage(mfc::IDNO);
    MenuItem(ID_FILE_CLOSE)->trigger();
    Idle();
    EXPECT_EQ(prompter.Texts().back(), "Änderungen in Tavek2 speichern?");
    // Numbering by open windows would give Tavek3 a second time here, as two are left; the number
    // comes from a count that closing does not lower.
    ScanByMenu();
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"Tavek1", "Tavek3", "Tavek4"}));
    EXPECT_EQ(ActiveTitle(), "Tavek4");
    // No global memory block may outlive the scans: the documents hold the pages, and whatever
    // carried them there must be freed.
    EXPECT_EQ(GlobalLiveBlocks(), 0u);
}

TEST_F(ShellTest, ABatchOfThreePagesGivesThreeWindowsTheLastActive) {
    Scenario("auto_scan = 1\nauto_close = 1\npages = 3\npaper_mm = 40 30\n");
    ASSERT_NE(Start(), nullptr);
    ScanByMenu();
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"Tavek1", "Tavek2", "Tavek3"}));
    EXPECT_EQ(ActiveTitle(), "Tavek3");
    EXPECT_EQ(GlobalLiveBlocks(), 0u);
}

TEST_F(ShellTest, ANullPageCreatesNothing) {
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    // Sent straight to the frame, past the scanner, with no page in either parameter. The handler
    // has to return 0 and must not open an empty document window.
    EXPECT_EQ(SendMessage(frame, kivrel::WM_TWAIN_IMAGE, 0, 0), 0);
    Idle();
    EXPECT_TRUE(frame->MDIChildren().empty());
}

TEST_F(ShellTest, WhileTheSourceIsUpScanAndSelectSourceAreDisabledEverywhere) {
    Scenario("paper_mm = 40 30\n");
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    // Only Idle follows, not WaitUntilIdle, since the acquisition has to be still running while
    // the disabled commands are checked.
    MenuItem(ID_SCAN)->trigger();
    Idle();
    QWidget* dialog = ScannerDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(frame->m_bBusy, 1);
    // Menu entry, toolbar button and shortcut are separate controls for one command, so each is
    // checked; one left enabled could start a second acquisition.
    for (unsigned id : {ID_SCAN, ID_SELECT_SOURCE}) EXPECT_FALSE(MenuItem(id)->isEnabled()) << id;
    EXPECT_FALSE(Button(ID_SCAN)->isEnabled());
    for (QAction* key : frame->CommandActions(ID_SCAN)) EXPECT_FALSE(key->isEnabled());
    // Key holds Ctrl unless told otherwise, so this is Ctrl+B.
    Key(Qt::Key_B);
    EXPECT_TRUE(prompter.messages.empty());  // no second start, so no "busy" warning

    // A page scanned from the source's dialog: the last page ends the acquisition.
    Click(dialog, "scanButton");
    WaitUntilIdle();
    EXPECT_EQ(WindowTitles(), std::vector<std::string>{"Tavek1"});
    EXPECT_EQ(ScannerDialog(), nullptr);
    for (unsigned id : {ID_SCAN, ID_SELECT_SOURCE}) EXPECT_TRUE(MenuItem(id)->isEnabled()) << id;
    EXPECT_TRUE(Button(ID_SCAN)->isEnabled());

    // Ctrl+B now starts the next acquisition.
    Key(Qt::Key_B);
    ASSERT_NE(ScannerDialog(), nullptr);
    EXPECT_EQ(frame->m_bBusy, 1);
    EXPECT_FALSE(Button(ID_SCAN)->isEnabled());
    // Closing the source's window ends the acquisition too.
    Click(ScannerDialog(), "closeButton");
    WaitUntilIdle();
    EXPECT_EQ(frame->m_bBusy, 0);
    EXPECT_TRUE(Button(ID_SCAN)->isEnabled());
    EXPECT_EQ(WindowTitles().size(), 1u);
}

TEST_F(ShellTest, AFailingStartShowsTheWarningAndLeavesTheCommandsEnabled) {
    // The path lies below the test's own folder and does not exist, so loading the manager fails.
    // It is set before Start so that the program finds it whenever it reads the variable.
    qputenv("KIVREL_TWAIN_MANAGER", (dir + "/missing/libtwain_32.so").toLocal8Bit());
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    QTest::mouseClick(Button(ID_SCAN), Qt::LeftButton);
    Idle();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, kTwainWarningCaption);
    // A start that fails must take the busy flag back, because the scan commands are disabled
    // while an acquisition is under way.
    EXPECT_EQ(frame->m_bBusy, 0);
    EXPECT_TRUE(Button(ID_SCAN)->isEnabled());
    EXPECT_TRUE(MenuItem(ID_SCAN)->isEnabled());
    EXPECT_TRUE(frame->MDIChildren().empty());
}

TEST_F(ShellTest, CommandsNobodyHandlesDoNothingAndCtrlNOpensAnEmptyWindow) {
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    Key(Qt::Key_M);
    Key(Qt::Key_C);
    EXPECT_TRUE(frame->MDIChildren().empty());
    EXPECT_TRUE(prompter.messages.empty());
    // An action whose command nobody handles has to be disabled; its key press then does nothing
    // and gives neither a window nor a message.
    for (unsigned id : {ID_FAX, ID_EDIT_COPY, ID_NEXT_PANE})
        for (QAction* key : frame->CommandActions(id)) EXPECT_FALSE(key->isEnabled()) << id;

    Key(Qt::Key_N);
    ASSERT_EQ(WindowTitles(), std::vector<std::string>{"Tavek1"});
    auto* document = dynamic_cast<kivrel::CKestraDoc*>(frame->GetActiveDocument());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->m_pImage, nullptr);
    EXPECT_FALSE(document->IsModified());
    // In a document window the same keys are still nobody's.
    Key(Qt::Key_M);
    EXPECT_EQ(WindowTitles().size(), 1u);
}

TEST_F(ShellTest, DocumentWindowsKeepTheSizeStateTheUserLastGaveThem) {
    Scenario("auto_scan = 1\nauto_close = 1\npaper_mm = 40 30\n");
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    ScanByMenu();
    ASSERT_EQ(frame->MDIChildren().size(), 1u);
    EXPECT_TRUE(frame->MDIChildren()[0]->isMaximized());
    frame->MDIChildren()[0]->showNormal();
    Idle();
    // 0 is the restored state and 2 the maximized one, for the document windows as for the main
    // window.
    EXPECT_EQ(frame->m_nChildSizeType, 0);
    // Restored, it is a window to work in, inside the area.
    const QRect area = frame->MdiArea()->viewport()->rect();
    EXPECT_TRUE(area.contains(frame->MDIChildren()[0]->geometry()));
    // A restored window must not shrink to little more than its caption: at least half the area's
    // height is required.
    EXPECT_GE(frame->MDIChildren()[0]->height(), area.height() / 2);
    ScanByMenu();
    ASSERT_EQ(frame->MDIChildren().size(), 2u);
    EXPECT_FALSE(frame->MDIChildren()[1]->isMaximized());
    EXPECT_TRUE(area.contains(frame->MDIChildren()[1]->geometry()));
    EXPECT_GT(frame->MDIChildren()[1]->y(), frame->MDIChildren()[0]->y());

    // Scanning while minimized brings the main window back, maximized as it was.
    frame->showMaximized();
    Idle();
    // Minimizing must not overwrite the remembered state: it stays 2, so that the scan can bring
    // the window back maximized.
    EXPECT_EQ(frame->m_nFrameSizeType, 2);
    frame->showMinimized();
    Idle();
    EXPECT_EQ(frame->m_nFrameSizeType, 2);
    frame->ExecuteCommand(ID_SCAN);
    WaitUntilIdle();
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_TRUE(frame->isMaximized());
    // The second round goes through the normal state first, so the same scan now has to bring back
    // a window that is neither minimized nor maximized.
    frame->showNormal();
    Idle();
    frame->showMinimized();
    Idle();
    frame->ExecuteCommand(ID_SCAN);
    WaitUntilIdle();
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_FALSE(frame->isMaximized());
}

// Only the user's own restore changes the size of later document windows:
// closing a maximized one, or one whose opening failed, leaves the others maximized.
TEST_F(ShellTest, ClosingAMaximizedWindowLeavesTheOthersMaximized) {
    for (int windows : {2, 3}) {
        SCOPED_TRACE(windows);
        Scenario("auto_scan = 1\nauto_close = 1\npaper_mm = 40 30\n");
        kivrel::CMainFrame* frame = Start();
        ASSERT_NE(frame, nullptr);
        std::vector<std::string> files;
        for (int i = 0; i < windows; ++i) files.push_back(ImageFile("seite" + std::to_string(i) + ".bmp"));
        OpenByDialog(files);
        ASSERT_EQ(frame->MDIChildren().size(), size_t(windows));
        ASSERT_TRUE(frame->MDIGetActive()->isMaximized());
        // Read from the window that is about to close. The one left was opened in the same
        // maximized area and has to show the same zoom afterwards.
        const int zoom = ActiveView()->m_nZoom;

        Command(ID_FILE_CLOSE);
        ASSERT_EQ(frame->MDIChildren().size(), size_t(windows - 1));
        EXPECT_TRUE(frame->MDIGetActive()->isMaximized());
        EXPECT_EQ(frame->m_nChildSizeType, 2);
        const std::string title = ActiveDoc()->GetTitle();
        EXPECT_EQ(frame->windowTitle().toStdString(), "Corvane Twain Reader - [" + title + "]");
        // Fitted when it was opened; a new size of its window does not fit it again.
        EXPECT_EQ(ActiveView()->m_nZoom, zoom);

        // A file that cannot be opened gets a window for a moment, maximized, and loses it.
        OpenByDialog({ImageFile("foto.jpg")});
        EXPECT_EQ(prompter.Texts().back(), "Dieses Bild-Dateiformat ist nicht geeignet.");
        ASSERT_EQ(frame->MDIChildren().size(), size_t(windows - 1));
        EXPECT_TRUE(frame->MDIGetActive()->isMaximized());
        EXPECT_EQ(frame->m_nChildSizeType, 2);

        ScanByMenu();
        ASSERT_EQ(frame->MDIChildren().size(), size_t(windows));
        EXPECT_TRUE(frame->MDIGetActive()->isMaximized());
        // Neither the opened files nor the one that failed used up an untitled number. After Quit
        // the count starts anew, so the second round expects Tavek1 too.
        EXPECT_EQ(ActiveTitle(), "Tavek1");
        Quit();
    }
}

TEST_F(ShellTest, FilesChosenInTheOpenDialogOpenInOrderAndStayInTheRecentList) {
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    std::vector<std::string> paths;
    for (const char* name : {"a.bmp", "b.tif", "c.tiff", "d.BMP"}) paths.push_back(ImageFile(name));
    prompter.AnswerFile({true, paths, 3});
    Key(Qt::Key_O);
    ASSERT_EQ(prompter.fileRequests.size(), 1u);
    const mfc::FileDialogRequest& request = prompter.fileRequests[0];
    // Filter numbers start at 1: all files, TIFF, bitmap. Index 3 is therefore the bitmap filter,
    // and the initial name "*.bmp" has to agree with it.
    EXPECT_EQ(request.filter, "Alle Dateien (*.*)|*.*| TIFF-Datei (*.tif;*.tiff)|*.tif;*.tiff| Bitmap-Datei (*.bmp)|*.bmp|");
    EXPECT_EQ(request.initialName, "*.bmp");
    EXPECT_EQ(request.filterIndex, 3);
    EXPECT_TRUE(request.multiSelect);
    EXPECT_TRUE(request.fileMustExist);
    EXPECT_EQ(request.nameBufferSize, 256u);
    EXPECT_EQ(WindowTitles(), (std::vector<std::string>{"a.bmp", "b.tif", "c.tiff", "d.BMP"}));

    // A cancelled dialog opens nothing.
    prompter.AnswerFileCancel();
    MenuItem(ID_FILE_OPEN)->trigger();
    Idle();
    EXPECT_EQ(WindowTitles().size(), 4u);

    // Ten more files: the list keeps the nine newest, also after a restart.
    for (int i = 0; i < 10; ++i) ASSERT_NE(app->OpenDocumentFile(ImageFile("n" + std::to_string(i) + ".bmp")), nullptr);
    Quit();
    ASSERT_NE(Start(), nullptr);
    // Fourteen files were opened, and the list has the newest first: n9 is File1, n8 File2, down
    // to n1 as File9. n0 and the four from the dialog have dropped out.
    EXPECT_EQ(mfc::GetProfileString("Recent File List", "File1"), (dir + "/n9.bmp").toStdString());
    EXPECT_EQ(mfc::GetProfileString("Recent File List", "File9"), (dir + "/n1.bmp").toStdString());
    // "-" is the default for a missing key, so getting it back proves that no tenth entry was
    // written.
    EXPECT_EQ(mfc::GetProfileString("Recent File List", "File10", "-"), "-");
    QAction* recent = MenuItem(ID_FILE_MRU_FILE1);
    EXPECT_EQ(recent->text().toStdString().substr(0, 3), "&1 ");
    EXPECT_EQ(Frame()->CommandActions(ID_FILE_MRU_FILE1 + 8).size(), 1u);
}

TEST_F(ShellTest, TemporaryFilesAreGoneWhenTheMainFrameIs) {
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    // Short paths fit the 50 slots of 100 characters; the rest must be deleted all the same.
    QTemporaryDir shortDir("/tmp/kvXXXXXX");
    ASSERT_TRUE(shortDir.isValid());
    std::vector<QString> files;
    // Paths of about twenty characters, well below the slot length. 52 of them overfill the 50
    // slots by two, so files 50 and 51 have to be remembered outside the slots.
    for (int i = 0; i < 52; ++i) files.push_back(shortDir.path() + QString("/%1.bmp").arg(i));
    files.push_back(shortDir.path() + "/" + QString(120, 'x') + ".bmp");  // longer than a slot
    for (const QString& f : files) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        frame->AddTempFile(f.toLocal8Bit().constData());
    }
    frame->AddTempFile((dir + "/never-written.bmp").toLocal8Bit().constData());
    EXPECT_EQ(frame->m_nTempFiles, 50);
    EXPECT_EQ(std::string(frame->m_szTempFiles[49]), files[49].toStdString());
    MenuItem(ID_APP_EXIT)->trigger();
    Idle();
    // The frame is gone from here on, so its pointer must not be used again.
    EXPECT_EQ(app->m_pMainWnd, nullptr);
    for (const QString& f : files) EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
}

TEST_F(ShellTest, OptionsCaptionAndTheSendMenuFollowingTheTargets) {
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    std::string caption;
    // The option sheet blocks inside trigger() until it is closed, so the steps within it are
    // queued first and run from the sheet's own event loop. The captured locals are still alive
    // then, because trigger() has not returned.
    QTimer::singleShot(0, [&] {
        QWidget* sheet = QApplication::activeModalWidget();
        ASSERT_NE(sheet, nullptr);
        caption = sheet->windowTitle().toStdString();
        frame->m_optionSheet.m_pageTargets.m_strFwTitle2 = "Faxprogramm";
        frame->m_optionSheet.m_pageTargets.m_strFwCommand2 = "/usr/bin/true";
        static_cast<QDialog*>(sheet)->reject();
    });
    MenuItem(ID_OPTIONS)->trigger();
    Idle();
    EXPECT_EQ(caption, "Optionen-Einstellung.");
    // No document window: the submenu is rebuilt when one becomes active.
    EXPECT_EQ(frame->m_optionSheet.m_pageTargets.m_bSendMenuDirty, 1);
    Key(Qt::Key_N);
    QMenu* send = frame->MenuBarMenus()[2];
    // The target set above has number 2, yet its entry gets the first send id: ids follow the
    // position in the menu, not the number of the target.
    ASSERT_EQ(send->actions().size(), 1);
    EXPECT_EQ(send->actions()[0]->text().toStdString(), "Faxprogramm");
    EXPECT_EQ(send->actions()[0]->data().toUInt(), ID_SEND_TARGET_FIRST);
    EXPECT_EQ(frame->m_optionSheet.m_pageTargets.m_bSendMenuDirty, 0);
}

TEST_F(ShellTest, AMemoryFailureClosesTheMainWindowAfterAskingAboutChanges) {
    Scenario("auto_scan = 1\nauto_close = 1\npaper_mm = 40 30\n");
    ASSERT_NE(Start(), nullptr);
    ScanByMenu();
    prompter.AnswerMessage(mfc::IDOK);  // the error
    prompter.AnswerMessage(mfc::IDNO);  // do not save Tavek1
    kivrel::ReportError(kivrel::ERR_MEMORY);
    // The close request is posted: nothing is asked or closed until the
    // reporting call has returned and the queue runs again.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Unzureichender Speicher."});
    EXPECT_NE(app->m_pMainWnd, nullptr);
    Idle();
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{"Unzureichender Speicher.", "Änderungen in Tavek1 speichern?"}));
    EXPECT_EQ(app->m_pMainWnd, nullptr);
}

TEST_F(ShellTest, TheEndOfTheSessionAsksAboutChangesOnce) {
    Scenario("auto_scan = 1\nauto_close = 1\npaper_mm = 40 30\n");
    ASSERT_NE(Start(), nullptr);
    ScanByMenu();
    const std::vector<std::string> question = {"Änderungen in Tavek1 speichern?"};
    // Without leave to ask nothing is asked; Cancel keeps the session going.
    EXPECT_TRUE(app->OnCommitData(false));
    EXPECT_TRUE(prompter.messages.empty());
    prompter.AnswerMessage(mfc::IDCANCEL);
    EXPECT_FALSE(app->OnCommitData(true));
    EXPECT_EQ(prompter.Texts(), question);
    // Answered, and then the user works on: the session did not end after
    // all, and closing the program asks again.
    prompter.AnswerMessage(mfc::IDNO);
    EXPECT_TRUE(app->OnCommitData(true));
    // Input after the answer shows that the session goes on. Pressing Shift alone changes nothing
    // in the document, but it has to make the earlier answer lapse.
    Key(Qt::Key_Shift, Qt::NoModifier);
    prompter.messages.clear();
    prompter.AnswerMessage(mfc::IDCANCEL);
    Frame()->close();
    Idle();
    ASSERT_NE(app->m_pMainWnd, nullptr);
    EXPECT_EQ(prompter.Texts(), question);
    prompter.messages.clear();
    prompter.AnswerMessage(mfc::IDNO);
    EXPECT_TRUE(app->OnCommitData(true));
    EXPECT_EQ(prompter.Texts(), question);
    // The session ends: its windows close without a second question.
    Frame()->close();
    Idle();
    EXPECT_EQ(prompter.Texts(), question);
    EXPECT_EQ(app->m_pMainWnd, nullptr);
}

TEST_F(ShellTest, EndingFromOutsideClosesWithoutQuestionsAndDeletesTheTemporaryFiles) {
    Scenario("auto_scan = 1\nauto_close = 1\npaper_mm = 40 30\n");
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    // Leaves an unsaved page, so an ordinary close would ask; EndRun must not.
    ScanByMenu();
    const QString temp = dir + "/12345.bmp";
    QFile file(temp);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    frame->AddTempFile(temp.toLocal8Bit().constData());
    app->EndRun();  // what follows a signal once the loops have ended
    Idle();
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(app->m_pMainWnd, nullptr);
    EXPECT_FALSE(QFile::exists(temp));
}

TEST_F(ShellTest, UnregisterRemovesTheSettingsAndEnds) {
    mfc::WriteProfileInt("Settings", "ZoomFit", 0);
    mfc::WriteProfileString("Recent File List", "File1", "/tmp/a.bmp");
    EXPECT_EQ(Start({"/Unregister"}), nullptr);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Die Einstellungen des Programms wurden entfernt."});
    // The file is looked for after the shutdown, so a run that wrote its settings back on the way
    // out would fail.
    Quit();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(mfc::ProfileFilePath())));
}

// Records what the desktop was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler, so it has to stay a slot
    // called open that takes one QUrl; this is also why the class needs Q_OBJECT and the moc
    // include at the end.
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(ShellTest, AboutBoxHelpAndPrinterSetup) {
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    std::vector<std::string> texts;
    std::string title;
    // Queued before trigger() because the about box is modal; accept() at the end lets trigger()
    // return.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        title = box->windowTitle().toStdString();
        // Labels without text are skipped. The first two that remain have to be the program name
        // and the version, so the order of the labels in the box matters.
        for (QLabel* label : box->findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts.push_back(label->text().toStdString());
        EXPECT_FALSE(box->findChild<QLabel*>("icon")->pixmap().isNull());
        static_cast<QDialog*>(box)->accept();
    });
    MenuItem(ID_APP_ABOUT)->trigger();
    EXPECT_EQ(title, "Details");
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Corvane Twain Reader");
    EXPECT_EQ(texts[1], "Version 1.90");

    UrlRecorder recorder;
    // Takes over file URLs so that no browser opens. Qt keeps only a pointer to the recorder, so
    // the handler is removed before the recorder goes out of scope.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    MenuItem(ID_HELP_INDEX)->trigger();
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.urls.size(), 1u);
    EXPECT_TRUE(recorder.urls[0].toLocalFile().endsWith("share/kivrel/manual/index.html"));
    EXPECT_TRUE(QFile::exists(recorder.urls[0].toLocalFile()));
    EXPECT_TRUE(prompter.messages.empty());

    MenuItem(ID_FILE_PRINT_SETUP)->trigger();
    ASSERT_EQ(prompter.printRequests.size(), 1u);
    EXPECT_TRUE(prompter.printRequests[0].setup);
}

TEST_F(ShellTest, ScreenshotOfTheMainWindowWithAScannedPage) {
    Scenario("auto_scan = 1\nauto_close = 1\npaper_mm = 60 40\n");
    kivrel::CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    frame->resize(900, 650);
    ScanByMenu();
    ASSERT_EQ(WindowTitles(), std::vector<std::string>{"Tavek1"});
    Idle();
    const QImage shot = frame->grab().toImage();
    const QString out = QCoreApplication::applicationDirPath() + "/../screenshots/kivrel_main.png";
    QDir().mkpath(QFileInfo(out).absolutePath());
    ASSERT_TRUE(shot.save(out));
    // The checks read the file back, so they cover the saving too and not only the picture in
    // memory.
    const QImage saved(out);
    ASSERT_FALSE(saved.isNull());
    // Not blank: many colours over the whole window.
    std::set<QRgb> colours;
    for (int y = 0; y < saved.height(); y += 3)
        for (int x = 0; x < saved.width(); x += 3) colours.insert(saved.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);
    // The menu bar and the toolbar are on it, and each carries drawn content.
    for (QWidget* bar : {static_cast<QWidget*>(frame->menuBar()), static_cast<QWidget*>(frame->GetToolBar())}) {
        ASSERT_TRUE(bar->isVisible());
        const QRect r = bar->geometry();
        ASSERT_TRUE(saved.rect().contains(r));
        std::set<QRgb> inBar;
        // QRect's bottom() and right() are the last row and column inside, hence <= here.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) inBar.insert(saved.pixel(x, y));
        EXPECT_GT(inBar.size(), 4u);
    }
    // The page itself: white and black pixels inside the document window.
    const QRect area(frame->MdiArea()->mapTo(frame, QPoint(0, 0)), frame->MdiArea()->size());
    bool white = false, black = false;
    for (int y = area.top(); y < area.bottom(); y += 2)
        for (int x = area.left(); x < area.right(); x += 2) {
            const QRgb p = saved.pixel(x, y);
            // The paper has to be pure white, while black only needs a grey value below 40, so
            // lines softened by scaling still count.
            white |= p == qRgb(255, 255, 255);
            black |= qGray(p) < 40;
        }
    EXPECT_TRUE(white);
    EXPECT_TRUE(black);
}

}  // namespace

#include "MainFrameTest.moc"
