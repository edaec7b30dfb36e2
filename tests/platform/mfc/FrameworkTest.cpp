// The framework on real widgets (offscreen): a small application with one
// document template, reached through menus, toolbar buttons and keys.
#include <gtest/gtest.h>

#include "tests/support/QtTestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <map>
#include <memory>

#include "mfc/DocTemplate.h"
#include "mfc/Document.h"
#include "mfc/FrameWnd.h"
#include "mfc/Profile.h"
#include "mfc/RecentFileList.h"
#include "mfc/ScriptedPrompter.h"
#include "mfc/View.h"
#include "mfc/WinApp.h"

namespace {

using namespace mfc;

// Runs a small MDI application on the framework and checks what a user would see: menus, buttons,
// keys, captions, window placement, recent files, printing and dialogs. The fixture hands the
// framework its resources, an empty profile and a printer that writes PDF, then Start builds the
// application and runs its InitInstance. Commands arrive through actions, key events or
// ExecuteCommand, and the handlers note who ran in a log reached through g_log. Questions and
// print dialogs are answered by a scripted prompter, except in QtDialogTest, which drives the real
// Qt dialogs. Posted events and deferred deletes take effect only when a test calls Idle.
[[maybe_unused]] ::testing::Environment* const kQt = suite::AddQtTestEnvironment();

// Commands of the test program.
constexpr unsigned ID_VIEW_CMD = 100;     // the view handles it
constexpr unsigned ID_DOC_CMD = 101;      // document and application both handle it
constexpr unsigned ID_NOBODY = 102;       // nobody handles it
constexpr unsigned ID_FRAME_UPDATE = 103;  // the view runs it, the main frame decides its state
// IDR_MAIN selects a string, a menu, the accelerators and the toolbar; IDR_DOC has only a string
// and a menu.
constexpr unsigned IDR_MAIN = 128, IDR_DOC = 129;

// For a command, the text before the line break is the status prompt and the text after it the
// tool tip. The fields of IDR_DOC supply the name Dok, from which untitled windows become Dok1,
// Dok2 and so on. %1 in the save question stands for the document's name.
std::map<unsigned, std::string> g_strings = {
    {IDR_MAIN, "Testprogramm"},
    {IDR_DOC, "\nDok\nDok\n\n\n\n"},
    {ID_VIEW_CMD, "Ansicht-Befehl\nAnsicht"},
    {ID_NOBODY, "Niemand\nNiemand"},
    {AFX_IDS_APP_TITLE, "Testprogramm"},
    {AFX_IDS_IDLEMESSAGE, " "},
    {AFX_IDP_ASK_TO_SAVE, "Änderungen in %1 speichern?"},
    {AFX_IDP_FAILED_TO_OPEN_DOC, "Fehler beim Öffnen des Dokuments."},
};

// The item with ID_FILE_MRU_FILE1 is a placeholder; the framework puts the recent files in its
// place.
std::vector<MenuDef> MainMenu() {
    return {MenuDef::Popup("&Datei", {MenuDef::Item("&Neu", ID_FILE_NEW), MenuDef::Item("&Ansicht", ID_VIEW_CMD),
                                      MenuDef::Item("&Niemand", ID_NOBODY), MenuDef::Separator(),
                                      MenuDef::Item("Zuletzt", ID_FILE_MRU_FILE1), MenuDef::Item("&Ende", ID_APP_EXIT)})};
}
std::vector<MenuDef> DocMenu() {
    // Extends a copy of the main menu, so the two share their first popup and menu[0] is the file
    // menu.
    auto menu = MainMenu();
    menu[0].items.push_back(MenuDef::Item("&Schließen", ID_FILE_CLOSE));
    menu[0].items.push_back(MenuDef::Item("&Dokument", ID_DOC_CMD));
    menu[0].items.push_back(MenuDef::Item("&Rahmen", ID_FRAME_UPDATE));
    // The window menu has to stay last, because a test finds it as the last menu of the bar.
    menu.push_back(MenuDef::Popup("&Fenster", {MenuDef::Item("&Kaskade", ID_WINDOW_CASCADE)}));
    return menu;
}
// Ctrl+K has a handler in the view and Ctrl+J has none at all. Ctrl+N is left out on purpose for
// the test that presses it and expects nothing.
const std::vector<AccelDef> kAccels = {{FVIRTKEY | FCONTROL, 'K', ID_VIEW_CMD}, {FVIRTKEY | FCONTROL, 'J', ID_NOBODY}};
const ToolbarDef kToolbar{16, 15, {ID_VIEW_CMD, 0, ID_NOBODY}};

struct Log {
    std::vector<std::string> calls;
};
// The command handlers capture no fixture, so they reach the log through this pointer. It is set
// only between SetUp and TearDown, and Called does not check it.
Log* g_log = nullptr;
void Called(const std::string& who) { g_log->calls.push_back(who); }

class TestDoc : public CDocument {
public:
    TestDoc() {
        OnCommand(ID_DOC_CMD, [] { Called("doc"); });
    }
    // The base class opens first, so a missing file fails there. After that a path with "bad" in
    // it is refused, which gives the tests a file that exists but does not open; the search covers
    // the folder names too.
    bool OnOpenDocument(const std::string& path) override {
        if (!CDocument::OnOpenDocument(path)) return false;
        return path.find("bad") == std::string::npos;
    }
};

// Handles the view commands and records the page numbers it is asked to print, so that a test can
// tell which pages a job ran.
class TestView : public CScrollView {
public:
    TestView() {
        OnCommand(ID_VIEW_CMD, [] { Called("view"); });
        OnCommand(ID_FRAME_UPDATE, [] { Called("view"); });
        OnCommand(ID_FILE_PRINT_DIRECT, [this] { OnFilePrintDirect(); });
    }
    void OnDraw(CDC*) override {}
    void OnPrint(CDC* dc, CPrintInfo* info) override {
        pages.push_back(info->m_nCurPage);
        // Some ink on each page, so the output is not blank.
        dc->Painter()->fillRect(QRect(0, 0, 100, 100), Qt::black);
    }
    bool OnPreparePrinting(CPrintInfo* info) override {
        // 0 leaves the length unknown, and the job then prints one page.
        if (maxPage) info->SetMaxPage(maxPage);
        return DoPreparePrinting(info);
    }
    int maxPage = 0;
    // Grows across jobs; a test that runs a second job on the same view clears it first.
    std::vector<int> pages;
};

// The main frame supplies only the update handler of ID_FRAME_UPDATE. The command itself is
// handled in the view, so the two sit at different places on the route.
class TestFrame : public CMDIFrameWnd {
public:
    TestFrame() {
        OnUpdateCommandUI(ID_FRAME_UPDATE, [this](CCmdUI* ui) { ui->Enable(frameAllows); });
    }
    int OnCreate() override {
        // -1 reports failure and 0 success. The toolbar must exist, as the fixture's Button looks
        // its widgets up there.
        if (!CreateToolBar(IDR_MAIN)) return -1;
        return CreateStatusBar({ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM}) ? 0 : -1;
    }
    // Starts out false, so the command is disabled until a test allows it.
    bool frameAllows = false;
};

class TestApp : public CWinApp {
public:
    TestApp() {
        OnCommand(ID_FILE_NEW, [this] { OnFileNew(); });
        OnCommand(ID_DOC_CMD, [] { Called("app"); });
    }
    bool InitInstance() override {
        // The key decides where the profile lives, so it comes before the recent file list is
        // loaded from there.
        SetRegistryKey("Test\\Framework");
        LoadStdProfileSettings(9);
        // The template gets factories and not objects, because each document opened needs its own
        // document, child frame and view.
        AddDocTemplate(new CMultiDocTemplate(
            IDR_DOC, [] { return new TestDoc; }, [] { return new CMDIChildWnd; }, [] { return new TestView; }));
        auto* frame = new TestFrame;
        if (!frame->LoadFrame(IDR_MAIN)) return false;
        // Set before the command line is acted on, so a document opened or printed from there
        // already finds the main window.
        m_pMainWnd = frame;
        CCommandLineInfo info;
        ParseCommandLine(info);
        // No arguments parse as FileNew. Turning that into FileNothing starts the program without
        // a document, so the first ID_FILE_NEW in a test produces Dok1.
        if (info.m_nShellCommand == CCommandLineInfo::FileNew) info.m_nShellCommand = CCommandLineInfo::FileNothing;
        // Also false when the command is complete in itself, such as printing or unregistering.
        // The frame is then not shown and Start returns null.
        if (!ProcessShellCommand(info)) return false;
        frame->show();
        frame->activateWindow();
        return true;
    }
};

// Prints into PDF files in the test's temporary folder.
class FilePrinters : public PrinterSystem {
public:
    // Accepts the empty name, which stands for the default printer, and "Buero". A refusal happens
    // before anything is recorded or changed, so chosen lists only successful selections.
    bool Select(QPrinter& printer, const std::string& name) override {
        if (!name.empty() && name != "Buero") return false;
        chosen.push_back(name);
        printer.setOutputFormat(QPrinter::PdfFormat);
        // Jobs share this one file name, so a test that wants proof of a new job removes the old
        // file first.
        printer.setOutputFileName(QDir::tempPath() + "/print.pdf");
        return true;
    }
    std::vector<std::string> chosen;
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = &log;
        ResourceSet set;
        // An unknown id gives an empty view. The views point into g_strings, which is not changed
        // after its initialization.
        set.string = [](unsigned id) -> std::string_view {
            auto it = g_strings.find(id);
            return it == g_strings.end() ? std::string_view() : std::string_view(it->second);
        };
        // Static, because the framework keeps using the pointers returned below after SetUp has
        // ended; static locals also need no capture in the lambda.
        static const std::vector<MenuDef> mainMenu = MainMenu(), docMenu = DocMenu();
        set.menu = [](unsigned id) { return id == IDR_MAIN ? &mainMenu : id == IDR_DOC ? &docMenu : nullptr; };
        set.accelerators = [](unsigned id) { return id == IDR_MAIN ? &kAccels : nullptr; };
        set.toolbar = [](unsigned id) { return id == IDR_MAIN ? &kToolbar : nullptr; };
        SetResources(set);
        // Selects the profile that the next line empties. Without both, recent files from an
        // earlier test would show up in this one.
        SetRegistryKey("Test\\Framework", "Testprogramm");
        DeleteAllProfileSettings();
        SetPrinterSystem(&printers);
    }
    void TearDown() override {
        // The application goes first, while the printer system and the log that its windows may
        // still use are in place.
        app.reset();
        SetPrinterSystem(nullptr);
        g_log = nullptr;
    }

    TestFrame* Start(std::vector<std::string> args = {}) {
        // The new application is built before the assignment releases an old one, so a test that
        // starts again calls app.reset() beforehand to keep the two from overlapping.
        app = std::make_unique<TestApp>();
        app->SetArguments(std::move(args));
        // The failed or finished application stays in app, so the caller can still inspect the
        // prompter and printers and then reset it.
        if (!app->InitInstance()) return nullptr;
        return Frame();
    }
    // The cast holds because the InitInstance versions used here store a TestFrame. Needs a live
    // app, and gives null once the main window has closed.
    TestFrame* Frame() const { return static_cast<TestFrame*>(app->m_pMainWnd); }
    static void Idle() {
        QCoreApplication::sendPostedEvents();
        // Deferred deletes are sent by name because processEvents does not deliver those posted
        // outside a running event loop. Without this, closed windows would remain and still be
        // listed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // The item of command `id` as the user sees it with its menu open.
    QAction* MenuItem(unsigned id) {
        for (QMenu* menu : Frame()->MenuBarMenus()) {
            // Stands for opening the menu and makes the framework refresh its items. The state is
            // that of this moment, so after a change the item has to be fetched again.
            emit menu->aboutToShow();
            for (QAction* action : menu->actions())
                if (action->data().toUInt() == id) return action;
        }
        return nullptr;
    }
    // Unlike MenuItem, this triggers no update of its own, so tests call Idle before they look at
    // a button's state.
    QToolButton* Button(unsigned id) {
        for (QAction* action : Frame()->GetToolBar()->actions())
            if (action->data().toUInt() == id)
                return qobject_cast<QToolButton*>(Frame()->GetToolBar()->widgetForAction(action));
        return nullptr;
    }
    // The titles follow the order of MDIChildren, which the tests expect to be the order of
    // creation and not of activation.
    std::vector<std::string> Titles() {
        std::vector<std::string> titles;
        for (CMDIChildWnd* child : Frame()->MDIChildren()) titles.push_back(child->windowTitle().toStdString());
        return titles;
    }

    Log log;
    ScriptedPrompter prompter;
    FilePrinters printers;
    // Declared last and so destroyed first, before the log, prompter and printers above.
    std::unique_ptr<TestApp> app;
};

TEST_F(FrameworkTest, MenusItemsButtonsAndKeysFollowOneUpdateAndUnhandledCommandsAreDisabled) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    Idle();
    // No document window: the view's command has no handler on the route.
    EXPECT_FALSE(MenuItem(ID_VIEW_CMD)->isEnabled());
    EXPECT_FALSE(Button(ID_VIEW_CMD)->isEnabled());
    EXPECT_FALSE(MenuItem(ID_NOBODY)->isEnabled());
    EXPECT_FALSE(Button(ID_NOBODY)->isEnabled());
    EXPECT_TRUE(MenuItem(ID_FILE_NEW)->isEnabled());

    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);  // no such key: nothing
    MenuItem(ID_FILE_NEW)->trigger();
    Idle();
    ASSERT_EQ(Titles(), std::vector<std::string>{"Dok1"});
    // With a document window active the frame shows the document's menu in place of its own.
    EXPECT_EQ(frame->ShownMenu(), IDR_DOC);
    EXPECT_TRUE(MenuItem(ID_VIEW_CMD)->isEnabled());
    EXPECT_TRUE(Button(ID_VIEW_CMD)->isEnabled());
    EXPECT_FALSE(Button(ID_NOBODY)->isEnabled());

    // Three ways to the same command, by key, button and menu, must each log one call. Ctrl+J
    // afterwards must add none.
    QTest::keyClick(frame, Qt::Key_K, Qt::ControlModifier);
    QTest::mouseClick(Button(ID_VIEW_CMD), Qt::LeftButton);
    MenuItem(ID_VIEW_CMD)->trigger();
    QTest::keyClick(frame, Qt::Key_J, Qt::ControlModifier);  // unhandled: nothing
    EXPECT_EQ(log.calls, (std::vector<std::string>{"view", "view", "view"}));

    // The document comes before the application on the route.
    log.calls.clear();
    MenuItem(ID_DOC_CMD)->trigger();
    EXPECT_EQ(log.calls, std::vector<std::string>{"doc"});

    // An update handler later on the route still decides over a command handler earlier on it.
    log.calls.clear();
    EXPECT_FALSE(MenuItem(ID_FRAME_UPDATE)->isEnabled());
    MenuItem(ID_FRAME_UPDATE)->trigger();
    // trigger() on a disabled action does nothing in Qt itself. Calling ExecuteCommand goes past
    // the action, so here the framework has to consult the update handler before running the
    // command.
    frame->ExecuteCommand(ID_FRAME_UPDATE);
    EXPECT_TRUE(log.calls.empty());
    frame->frameAllows = true;
    // Looking the item up again is what refreshes it after frameAllows has changed.
    EXPECT_TRUE(MenuItem(ID_FRAME_UPDATE)->isEnabled());
    MenuItem(ID_FRAME_UPDATE)->trigger();
    EXPECT_EQ(log.calls, std::vector<std::string>{"view"});

    // Prompts and tool tips come from the command's string.
    EXPECT_EQ(MenuItem(ID_VIEW_CMD)->statusTip().toStdString(), "Ansicht-Befehl");
    EXPECT_EQ(Button(ID_VIEW_CMD)->toolTip().toStdString(), "Ansicht");
}

TEST_F(FrameworkTest, UntitledNumbersGrowAndAreNeverReused) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    for (int i = 0; i < 3; ++i) frame->ExecuteCommand(ID_FILE_NEW);
    Idle();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Dok1", "Dok2", "Dok3"}));
    // Index 1 is Dok2. It is made active because ID_FILE_CLOSE acts on the active window.
    frame->MDIChildren()[1]->MDIActivate();
    frame->ExecuteCommand(ID_FILE_CLOSE);
    Idle();
    // The next number is 4, although 2 is free again and only two windows are open.
    frame->ExecuteCommand(ID_FILE_NEW);
    Idle();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Dok1", "Dok3", "Dok4"}));
    EXPECT_EQ(frame->MDIGetActive()->windowTitle().toStdString(), "Dok4");
    EXPECT_NE(frame->windowTitle().toStdString().find("Dok4"), std::string::npos);
}

TEST_F(FrameworkTest, ClosingAModifiedDocumentAsksAndCancelKeepsIt) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    frame->ExecuteCommand(ID_FILE_NEW);
    frame->GetActiveDocument()->SetModifiedFlag();
    // The answer has to be queued before close(), which asks its question while it runs.
    prompter.AnswerMessage(IDCANCEL);
    frame->close();
    Idle();
    // Exactly one question, with the document's name in place of %1.
    ASSERT_EQ(prompter.Texts(), std::vector<std::string>{"Änderungen in Dok1 speichern?"});
    EXPECT_EQ(prompter.messages[0].style & MB_TYPEMASK, MB_YESNOCANCEL);
    EXPECT_EQ(prompter.messages[0].style & MB_ICONMASK, MB_ICONQUESTION);
    ASSERT_EQ(app->m_pMainWnd, frame);
    EXPECT_EQ(Titles().size(), 1u);
    prompter.AnswerMessage(IDNO);
    // After this close only the application's own pointer is checked; the local frame pointer is
    // not used again.
    frame->close();
    Idle();
    EXPECT_EQ(app->m_pMainWnd, nullptr);
}

TEST_F(FrameworkTest, RecentFilesKeepNineNewestFirstAndSurviveARestart) {
    ASSERT_NE(Start(), nullptr);
    const QString dir = QDir::tempPath();
    std::vector<std::string> paths;
    // Opening also creates the files, since a path that does not exist cannot be opened as a
    // document.
    for (int i = 1; i <= 12; ++i) {
        paths.push_back(QString("%1/file%2.txt").arg(dir).arg(i).toStdString());
        QFile f(QString::fromStdString(paths.back()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const std::string& path : paths) ASSERT_NE(app->OpenDocumentFile(path), nullptr);
    ASSERT_EQ(app->RecentFileList()->Count(), 9);
    // Twelve files go into nine places: the newest is paths[11], file12.txt, and the oldest one
    // kept is paths[3], file4.txt. The first three have dropped out.
    EXPECT_EQ((*app->RecentFileList())[0], paths[11]);
    EXPECT_EQ((*app->RecentFileList())[8], paths[3]);
    EXPECT_EQ(GetProfileString("Recent File List", "File1"), paths[11]);
    // The default "-" comes back, which shows that no tenth entry was written.
    EXPECT_EQ(GetProfileString("Recent File List", "File10", "-"), "-");

    // A restart within the test: SetUp does not run again, so the profile is kept and the second
    // application reads its list from there.
    app.reset();
    Idle();
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(app->RecentFileList()->Count(), 9);
    EXPECT_EQ((*app->RecentFileList())[0], paths[11]);
    // The menu lists them in place of its placeholder; choosing one opens it.
    QAction* first = MenuItem(ID_FILE_MRU_FILE1);
    ASSERT_TRUE(first->isEnabled());
    EXPECT_NE(first->text().toStdString().find("file12.txt"), std::string::npos);
    EXPECT_EQ(frame->CommandActions(ID_FILE_MRU_FILE1 + 8).size(), 1u);
    // The third entry, index 2 in the list, is paths[9], that is file10.txt. Opening it moves it
    // to the front.
    MenuItem(ID_FILE_MRU_FILE1 + 2)->trigger();
    Idle();
    EXPECT_EQ(Titles(), std::vector<std::string>{"file10.txt"});
    EXPECT_EQ((*app->RecentFileList())[0], paths[9]);
}

TEST_F(FrameworkTest, CommandLineRules) {
    // Lists arguments with the command, file and printer they must yield. An unknown word starting
    // with a slash is taken as a file name, since it may be an absolute path, and the first file
    // name wins: "/P", "a.bmp" opens "/P". An unknown switch with a dash is skipped.
    struct Case {
        std::vector<std::string> args;
        CCommandLineInfo::ShellCommand command;
        std::string file, printer;
    } cases[] = {
        {{}, CCommandLineInfo::FileNew, "", ""},
        {{"/home/u/scan.bmp"}, CCommandLineInfo::FileOpen, "/home/u/scan.bmp", ""},
        {{"/p", "a.bmp"}, CCommandLineInfo::FilePrint, "a.bmp", ""},
        {{"-p", "a.bmp"}, CCommandLineInfo::FilePrint, "a.bmp", ""},
        {{"/pt", "a.tif", "Buero", "drv", "port"}, CCommandLineInfo::FilePrintTo, "a.tif", "Buero"},
        {{"/P", "a.bmp"}, CCommandLineInfo::FileOpen, "/P", ""},  // shell switches are case-sensitive
        {{"/Unregister"}, CCommandLineInfo::AppUnregister, "", ""},
        {{"/unregserver"}, CCommandLineInfo::AppUnregister, "", ""},
        {{"-nosuch", "b.bmp"}, CCommandLineInfo::FileOpen, "b.bmp", ""},
    };
    for (const Case& c : cases) {
        // A new object for each case, so nothing parsed earlier carries over.
        CCommandLineInfo info;
        info.ParseArguments(c.args);
        EXPECT_EQ(info.m_nShellCommand, c.command) << c.args.size();
        EXPECT_EQ(info.m_strFileName, c.file);
        EXPECT_EQ(info.m_strPrinterName, c.printer);
    }
}

TEST_F(FrameworkTest, PrintSwitchesPrintThroughTheJobStepsAndEnd) {
    QFile file(QDir::tempPath() + "/page.txt");
    // An empty file is enough; it only has to exist so that the document opens.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const std::string path = file.fileName().toStdString();

    EXPECT_EQ(Start({"/p", path}), nullptr);  // start-up ends after printing
    EXPECT_EQ(printers.chosen.back(), "");
    EXPECT_TRUE(QFileInfo(QDir::tempPath() + "/print.pdf").size() > 0);
    EXPECT_TRUE(prompter.printRequests.empty());  // no dialog
    app.reset();

    // Cleared so that back() can only be a selection of the second run.
    printers.chosen.clear();
    EXPECT_EQ(Start({"/pt", path, "Buero"}), nullptr);
    EXPECT_EQ(printers.chosen.back(), "Buero");
    app.reset();

    // An unknown printer cannot start the job.
    EXPECT_EQ(Start({"/pt", path, "Keller"}), nullptr);
    // One message over all three starts, so the two successful jobs reported nothing and only the
    // unknown printer did. The null from Start cannot tell these cases apart.
    EXPECT_EQ(prompter.Texts().size(), 1u);
}

TEST_F(FrameworkTest, APrintJobRunsItsPagesUntilTheContinueFlagDrops) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    frame->ExecuteCommand(ID_FILE_NEW);
    auto* view = static_cast<TestView*>(frame->GetActiveViewOfChild());
    CPrintInfo info;
    // A direct job goes without the print dialog, so no answer is queued for it.
    info.m_bDirect = true;
    ASSERT_TRUE(view->OnPreparePrinting(&info));
    ASSERT_TRUE(view->RunPrintJob(info));
    EXPECT_EQ(view->pages, std::vector<int>{1});  // length unknown: one page

    // The view keeps the pages of the first job, which would otherwise stand in front of 1, 2, 3.
    view->pages.clear();
    view->maxPage = 3;
    CPrintInfo three;
    prompter.AnswerPrint({true, "", 1, 0, 0});
    ASSERT_TRUE(view->OnPreparePrinting(&three));  // not direct: the dialog
    ASSERT_EQ(prompter.printRequests.size(), 1u);
    ASSERT_TRUE(view->RunPrintJob(three));
    EXPECT_EQ(view->pages, (std::vector<int>{1, 2, 3}));

    CPrintInfo cancelled;
    // An answer left at its defaults counts as cancelling, and preparing the job then returns
    // false.
    prompter.AnswerPrint({});
    EXPECT_FALSE(view->OnPreparePrinting(&cancelled));
}

TEST_F(FrameworkTest, APreviewRunsTheJobStepsWithoutThePrintDialog) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    frame->ExecuteCommand(ID_FILE_NEW);
    auto* view = static_cast<TestView*>(frame->GetActiveViewOfChild());
    view->maxPage = 2;
    // Removes what an earlier job left under the same name, so the size check at the end shows
    // that this preview wrote the file.
    QFile::remove(QDir::tempPath() + "/print.pdf");
    view->OnFilePrintPreview();
    EXPECT_EQ(prompter.previews, 1);
    EXPECT_TRUE(prompter.printRequests.empty());
    EXPECT_EQ(view->pages, (std::vector<int>{1, 2}));
    EXPECT_GT(QFileInfo(QDir::tempPath() + "/print.pdf").size(), 0);  // on the printer of printer setup
}

TEST_F(FrameworkTest, UnregisterRemovesTheSettingsAndEnds) {
    // Settings can be written before an application exists because SetUp has already set the
    // registry key. They give the unregister run something to remove.
    WriteProfileString("Recent File List", "File1", "/tmp/x.bmp");
    WriteProfileInt("Settings", "ZoomFit", 0);
    EXPECT_EQ(Start({"/Unregister"}), nullptr);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(ProfileFilePath())));
    EXPECT_EQ(prompter.Texts().size(), 1u);
}

TEST_F(FrameworkTest, AFailedOpenLeavesNoWindowAndDroppedFilesOpenInOrder) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(app->OpenDocumentFile("/nonexistent/file.txt"), nullptr);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Fehler beim Öffnen des Dokuments."});
    // Gives a window closed after the failed open the chance to be deleted before the titles are
    // read.
    Idle();
    EXPECT_TRUE(Titles().empty());

    QList<QUrl> urls;
    // bad.txt exists, but TestDoc refuses it. The files after it in the drop must still open.
    for (const char* name : {"eins.txt", "bad.txt", "zwei.txt"}) {
        QFile f(QDir::tempPath() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        urls << QUrl::fromLocalFile(f.fileName());
    }
    // The frame has to be told to take files, otherwise the drag would not be accepted.
    frame->DragAcceptFiles();
    // The events only refer to this object and do not own it, so the test deletes it after the
    // drop has been handled.
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    // The drag enters the window, then the files are dropped.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame, &drop);
    Idle();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"eins.txt", "zwei.txt"}));
    delete mime;
}

TEST_F(FrameworkTest, WindowCommandsArrangeTheChildren) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    frame->resize(800, 600);
    for (int i = 0; i < 3; ++i) frame->ExecuteCommand(ID_FILE_NEW);
    Idle();
    // Brings the windows to their normal state first, as tiling and cascading place windows that
    // are neither maximized nor minimized.
    for (CMDIChildWnd* child : frame->MDIChildren()) child->showNormal();
    frame->ExecuteCommand(ID_WINDOW_TILE_HORZ);
    const auto children = frame->MDIChildren();
    const int width = frame->MdiArea()->viewport()->width();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(children[i]->width(), width);
        // Multiplying before dividing spreads the remainder: a viewport 500 high puts the windows
        // at 0, 166 and 333.
        EXPECT_EQ(children[i]->y(), frame->MdiArea()->viewport()->height() * i / 3);
    }
    frame->ExecuteCommand(ID_WINDOW_CASCADE);
    EXPECT_LT(children[0]->y(), children[1]->y());
    // Staggered inside the area, each window large enough to work in, the active one on top.
    const QRect area = frame->MdiArea()->viewport()->rect();
    for (CMDIChildWnd* child : children) {
        EXPECT_TRUE(area.contains(child->geometry())) << child->windowTitle().toStdString();
        EXPECT_GE(child->height(), area.height() / 2);
        EXPECT_GE(child->width(), area.width() / 2);
    }
    EXPECT_EQ(frame->MDIGetActive(), children[2]);
    // In stacking order Qt lists the topmost window last.
    EXPECT_EQ(frame->MdiArea()->subWindowList(QMdiArea::StackingOrder).back(), children[2]);
    children[0]->showMinimized();
    children[1]->showMinimized();
    frame->ExecuteCommand(ID_WINDOW_ARRANGE);
    EXPECT_EQ(children[0]->geometry().bottom(), frame->MdiArea()->viewport()->rect().bottom());
    // QRect::right() is x + width - 1, so a neighbour that touches starts at right() + 1: an icon
    // at 0 with a width of 160 has right() 159 and the next begins at 160.
    EXPECT_EQ(children[1]->x(), children[0]->geometry().right() + 1);
}

TEST_F(FrameworkTest, NewWindowsOpenStaggeredInsideTheAreaAndAMaximizedOneRestoresLarge) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    frame->resize(800, 600);
    // Lets the new frame size reach the MDI area before windows are placed in it.
    Idle();
    for (int i = 0; i < 3; ++i) frame->ExecuteCommand(ID_FILE_NEW);
    Idle();
    const auto children = frame->MDIChildren();
    const QRect area = frame->MdiArea()->viewport()->rect();
    ASSERT_EQ(children.size(), 3u);
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_TRUE(area.contains(children[i]->geometry())) << i;
        EXPECT_GE(children[i]->height(), area.height() / 2) << i;
        // The first window has no predecessor to compare with.
        if (i > 0) {
            EXPECT_GT(children[i]->pos().y(), children[i - 1]->pos().y());
        }
    }
    // A window maximized and restored again comes back at its place and size.
    const QRect normal = children[2]->geometry();
    children[2]->showMaximized();
    // Each change of state is followed by Idle so that its events are handled before the geometry
    // is read.
    Idle();
    children[2]->showNormal();
    Idle();
    EXPECT_EQ(children[2]->geometry(), normal);
}

TEST_F(FrameworkTest, TheWindowMenuListsTheDocumentWindowsToSwitchTo) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    for (int i = 0; i < 3; ++i) frame->ExecuteCommand(ID_FILE_NEW);
    Idle();
    QMenu* window = frame->MenuBarMenus().back();
    // Returns the window entries as the open menu shows them, the checked one marked with a star.
    // They are recognized by having no command id in their data, which also leaves out the menu's
    // own items; separators are skipped by hand.
    auto listed = [window] {
        emit window->aboutToShow();
        std::vector<std::string> items;
        for (QAction* a : window->actions())
            if (a->data().toUInt() == 0 && !a->isSeparator())
                items.push_back(a->text().toStdString() + (a->isChecked() ? " *" : ""));
        return items;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"&1 Dok1", "&2 Dok2", "&3 Dok3 *"}));
    EXPECT_EQ(window->actions().front()->data().toUInt(), ID_WINDOW_CASCADE);  // its own items first
    for (QAction* a : window->actions())
        if (a->text() == "&1 Dok1") a->trigger();
    Idle();
    EXPECT_EQ(frame->MDIGetActive()->windowTitle().toStdString(), "Dok1");
    frame->ExecuteCommand(ID_FILE_CLOSE);
    Idle();
    // The entries are numbered anew from 1, and the active mark has moved to Dok3, used before
    // Dok1.
    EXPECT_EQ(listed(), (std::vector<std::string>{"&1 Dok2", "&2 Dok3 *"}));
}

TEST_F(FrameworkTest, ClosingTheActiveWindowActivatesTheOneUsedBeforeIt) {
    TestFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    for (int i = 0; i < 3; ++i) frame->ExecuteCommand(ID_FILE_NEW);
    Idle();
    // The order of use is now Dok2, Dok3, Dok1, so closing Dok1 has to bring back Dok3.
    frame->MDIChildren()[0]->MDIActivate();  // Dok3 was the one before
    Idle();
    frame->ExecuteCommand(ID_FILE_CLOSE);
    Idle();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Dok2", "Dok3"}));
    ASSERT_NE(frame->MDIGetActive(), nullptr);
    EXPECT_EQ(frame->MDIGetActive()->windowTitle().toStdString(), "Dok3");
}

TEST_F(FrameworkTest, AMaximizedWindowOpenedBeforeTheFrameIsShownIsNamedOnceInTheCaption) {
    class MaximizedChild : public CMDIChildWnd {
    public:
        // The style is changed before the window exists, so the child is created maximized and is
        // not enlarged afterwards.
        bool PreCreateWindow(CREATESTRUCT& cs) override {
            cs.style |= WS_VISIBLE | WS_MAXIMIZE;
            return true;
        }
    };
    // Opens its document between loading and showing the frame, the order under test. It reads no
    // command line, so the path has to be put into file before InitInstance runs.
    class App : public TestApp {
    public:
        bool InitInstance() override {
            SetRegistryKey("Test\\Framework");
            AddDocTemplate(new CMultiDocTemplate(
                IDR_DOC, [] { return new TestDoc; }, [] { return new MaximizedChild; }, [] { return new TestView; }));
            auto* frame = new TestFrame;
            if (!frame->LoadFrame(IDR_MAIN)) return false;
            m_pMainWnd = frame;
            if (!OpenDocumentFile(file)) return false;
            // Read before show(), to compare with the size the view has once it is on screen.
            viewSizeBeforeShow = frame->GetActiveViewOfChild()->size();
            frame->show();
            return true;
        }
        std::string file;
        QSize viewSizeBeforeShow;
    };
    QFile file(QDir::tempPath() + "/seite.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto* custom = new App;
    custom->file = file.fileName().toStdString();
    // app takes ownership, while custom stays as a plain pointer to the members that TestApp does
    // not have.
    app.reset(custom);
    ASSERT_TRUE(app->InitInstance());
    Idle();
    // Qt itself adds the title of a maximized subwindow to the title of the main window, so a
    // framework that names the document too must not end up with it twice. The brackets belong to
    // the maximized state and are gone after showNormal below.
    EXPECT_EQ(Frame()->windowTitle().toStdString(), "Testprogramm - [seite.txt]");
    // The view had the size it is shown at when the document was loaded into it.
    EXPECT_EQ(custom->viewSizeBeforeShow, Frame()->GetActiveViewOfChild()->size());
    Frame()->MDIGetActive()->showNormal();
    Idle();
    EXPECT_EQ(Frame()->windowTitle().toStdString(), "Testprogramm - seite.txt");
}

TEST_F(FrameworkTest, MessageBoxesWithoutAnIconGetTheFrameworksDefault) {
    ASSERT_NE(Start(), nullptr);
    // Each pair holds the style passed in and the icon expected. Questions with yes and no get the
    // question mark, the others the exclamation mark, and an icon given by the caller is kept.
    const struct {
        unsigned style, icon;
    } cases[] = {
        {MB_OK, MB_ICONEXCLAMATION},     {MB_OKCANCEL, MB_ICONEXCLAMATION}, {MB_YESNO, MB_ICONQUESTION},
        {MB_YESNOCANCEL, MB_ICONQUESTION}, {MB_YESNO | MB_ICONHAND, MB_ICONHAND},
    };
    for (const auto& c : cases) {
        AfxMessageBox("Text", c.style);
        // The type bits must come through unchanged, with the expected icon added to them.
        EXPECT_EQ(prompter.messages.back().style, (c.style & MB_TYPEMASK) | c.icon) << c.style;
        EXPECT_EQ(prompter.messages.back().caption, "Testprogramm");
    }
}

TEST(NameBuffer, ASelectionMustFitAsTheSystemsDialogsLayItOut) {
    const std::string folder = "/home/benutzer/Dokumente/Scans/2024/Januar";  // 42 characters
    std::vector<std::string> eight;
    for (int i = 1; i <= 8; ++i) eight.push_back(folder + "/seite" + std::to_string(i) + ".tif");  // names of 10
    // size counts characters including the closing zeros. A single path needs its length plus one.
    // Several need the first path's folder once, then each name with its zero, and one more zero
    // at the end.
    const struct {
        std::vector<std::string> paths;
        size_t size;
        bool fits;
    } cases[] = {
        {{std::string(255, 'a')}, 256, true},  // the path and its zero
        {{std::string(256, 'a')}, 256, false},
        {eight, 256, true},  // the folder once: 43 + 8 x 11 + 1 = 132, not 8 whole paths (425)
        {eight, 131, false},
        {eight, 132, true},
        {{"/a/x.bmp", "/b/y.bmp"}, 19, true},  // one outside the first's folder counts whole: 3 + 6 + 9 + 1
        {{"/a/x.bmp", "/b/y.bmp"}, 18, false},
        {{std::string(1000, 'a')}, 0, true},  // no limit
    };
    for (const auto& c : cases) EXPECT_EQ(SelectionFits(c.paths, c.size), c.fits) << c.paths.size() << " " << c.size;
}

// The Qt dialogs themselves, driven as a user does.
class QtDialogTest : public FrameworkTest {
protected:
    // Without a prompter the framework shows its real dialogs. This comes after the base SetUp,
    // which prepares the rest as usual.
    void SetUp() override {
        FrameworkTest::SetUp();
        SetPrompter(nullptr);
    }
    void TearDown() override {
        // Put back before the application is destroyed, so a question asked at that point meets
        // the script and not a modal dialog that nobody closes.
        SetPrompter(&prompter);
        FrameworkTest::TearDown();
    }
    // Runs `step` on the modal dialog as soon as it is up.
    static void OnDialog(std::function<void(QDialog*)> step) {
        // Has to be called before the code that opens the dialog, since that code blocks until the
        // dialog ends. The timer fires inside the dialog's own event loop. step is copied, but
        // what it captures by reference must live until then.
        QTimer::singleShot(0, [step] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            step(dialog);
        });
    }
};

TEST_F(QtDialogTest, AFileDialogOpensInTheFolderOfTheLastChoice) {
    ASSERT_NE(Start(), nullptr);
    const QString folder = QDir::tempPath() + "/zuletzt";
    // Clears what an earlier run may have left, so the folder holds only this test's file.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/brief.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    OnDialog([&](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        // The whole path typed into the name field, the dialog still showing its own folder.
        auto* name = files->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(file.fileName());
        // QFileDialog::accept is protected, so it is invoked by name through the meta-object.
        QMetaObject::invokeMethod(files, "accept");
    });
    app->OnFileOpen();
    Idle();
    EXPECT_EQ(Titles(), std::vector<std::string>{"brief.txt"});

    QString openedIn;
    OnDialog([&](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        // Copied out while the dialog is open, because the dialog pointer is good only inside this
        // step.
        openedIn = files->directory().absolutePath();
        files->reject();
    });
    app->OnFileOpen();
    EXPECT_EQ(openedIn.toStdString(), QDir(folder).absolutePath().toStdString());
}

TEST_F(QtDialogTest, PrinterSetupIsNotCalledPrinting) {
    ASSERT_NE(Start(), nullptr);
    QString title, confirm;
    OnDialog([&](QDialog* dialog) {
        title = dialog->windowTitle();
        // If no OK button is found, confirm stays empty and the last check fails.
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
            if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) confirm = ok->text();
        // Ends the modal loop; without it OnFilePrintSetup would not return.
        dialog->reject();
    });
    app->OnFilePrintSetup();
    EXPECT_EQ(title.toStdString(), "Druckeinrichtung");
    EXPECT_EQ(confirm.toStdString(), "OK");
}

}  // namespace
