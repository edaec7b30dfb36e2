/*
 * Starts the program and answers the application-wide commands. InitInstance sets the German
 * locale and texts, registers the template that ties document, frame and view together, creates
 * the main frame and only then carries out the command line, since opening a file needs both the
 * template and the frame. If the frame or the command line fails, it returns false before the
 * window is shown. The handlers registered in the constructor then open files, show the about box
 * or open the manual.
 */
#include "kivrel/shell/KestraApp.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QUrl>

#include "kivrel/res/CommandIds.h"
#include "kivrel/res/Resources.h"
#include "kivrel/res/StringTable.h"
#include "kivrel/shell/AboutDlg.h"
#include "kivrel/shell/ChildFrm.h"
#include "kivrel/shell/KestraDoc.h"
#include "kivrel/shell/MainFrm.h"
#include "kivrel/shell/ReportError.h"
#include "kivrel/twain/Twain.h"
#include "kivrel/view/KestraView.h"
#include "mfc/DocTemplate.h"
#include "mfc/Prompter.h"

namespace kivrel {

CKestraApp::CKestraApp() {
    InstallResources();
    OnCommand(cmd::ID_FILE_NEW, [this] { OnFileNew(); });
    OnCommand(cmd::ID_FILE_OPEN, [this] { OnFileOpen(); });
    OnCommand(cmd::ID_FILE_PRINT_SETUP, [this] { OnFilePrintSetup(); });
    OnCommand(cmd::ID_APP_ABOUT, [this] { OnAppAbout(); });
    OnCommand(cmd::ID_HELP_INDEX, [this] { OnHelpIndex(); });
}

bool CKestraApp::InitInstance() {
    // Dialog controls have their three-dimensional look on Qt already.
    // Qt's own dialogs (file chooser, printing) speak German like the rest,
    // and write dates, sizes and numbers the German way.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Owned by qApp, so the texts last as long as the application. If loading fails, start-up goes
    // on and Qt's dialogs keep their untranslated texts.
    auto* qtTexts = new QTranslator(qApp);
    if (qtTexts->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);
    SetRegistryKey("TORV\\Selvane");
    LoadStdProfileSettings(9);
    AddDocTemplate(new mfc::CMultiDocTemplate(
        res::IDR_KESTRATYPE, [] { return new CKestraDoc; }, [] { return new CChildFrame; },
        [] { return new CKestraView; }));

    auto* mainFrame = new CMainFrame;  // reads the options
    if (!mainFrame->LoadFrame(res::IDR_MAINFRAME, mfc::WS_OVERLAPPEDWINDOW | mfc::FWS_ADDTOTITLE)) return false;
    m_pMainWnd = mainFrame;
    // Posted, not called directly: the close runs from the message loop once the code that asked
    // for it has returned. The main window is looked up at the time of the request, so a request
    // without one does nothing.
    SetCloseRequester([] {
        if (mfc::CMDIFrameWnd* main = mfc::AfxGetMainWnd()) PostMessage(main, WM_CLOSE, 0, 0);
    });

    mfc::CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    // No document at start without a file.
    if (cmdInfo.m_nShellCommand == mfc::CCommandLineInfo::FileNew)
        cmdInfo.m_nShellCommand = mfc::CCommandLineInfo::FileNothing;
    // A print switch without a file: said, and a status of its own for scripts.
    const bool printing = cmdInfo.m_nShellCommand == mfc::CCommandLineInfo::FilePrint ||
                          cmdInfo.m_nShellCommand == mfc::CCommandLineInfo::FilePrintTo;
    if (printing && cmdInfo.m_strFileName.empty()) {
        mfc::AfxMessageBox(ids::IDS_PRINT_NO_FILE);
        m_nExitCode = 2;
        return false;
    }
    // Runs while the main window is still hidden; a command that ends the program here never
    // brings the window up.
    if (!ProcessShellCommand(cmdInfo)) return false;

    mainFrame->DragAcceptFiles();
    mainFrame->show();
    mainFrame->activateWindow();
    mainFrame->repaint();
    TwainInitIdentity();
    return true;
}

void CKestraApp::OnFileOpen() {
    mfc::FileDialogRequest request;
    request.kind = mfc::FileDialogRequest::Kind::Open;
    request.filter = std::string(ResString(ids::IDS_OPEN_FILTER));
    request.filterIndex = 3;  // " Bitmap-Datei"
    request.initialName = "*.bmp";
    request.multiSelect = true;
    request.fileMustExist = true;
    request.nameBufferSize = 256;
    const mfc::FileDialogResult result = mfc::GetPrompter().FileDialog(request);
    if (!result.ok) return;
    // The results are not looked at, so one file that fails to open does not keep the remaining
    // ones from being tried.
    for (const std::string& path : result.paths) OpenDocumentFile(path);
}

void CKestraApp::OnAppAbout() {
    CAboutDlg dialog(m_pMainWnd);
    dialog.DoModal();
}

std::string CKestraApp::ManualPath() {
    // cleanPath removes the ".." by text alone: a program in /opt/k/bin gives
    // /opt/k/share/kivrel/manual/index.html.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/kivrel/manual/index.html").toStdString();
}

void CKestraApp::OnHelpIndex() {
    const QString manual = QString::fromStdString(ManualPath());
    // The file is checked first because openUrl only tells whether the request was passed on, not
    // whether the page could be shown.
    if (!QFileInfo::exists(manual) || !QDesktopServices::openUrl(QUrl::fromLocalFile(manual)))
        mfc::AfxMessageBox(ids::AFX_IDP_FAILED_TO_LAUNCH_HELP);
}

}  // namespace kivrel
