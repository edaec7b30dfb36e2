#include "mfc/WinApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QPrinter>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mfc/DocTemplate.h"
#include "mfc/Document.h"
#include "mfc/FrameWnd.h"
#include "mfc/Profile.h"
#include "mfc/Prompter.h"
#include "mfc/RecentFileList.h"
#include "mfc/Resources.h"
#include "mfc/View.h"

namespace mfc {
namespace {

CWinApp* g_app = nullptr;

// Between start-up and the end of AfxWinMain: an exit() meanwhile ends the
// process from inside the message loop.
bool g_inWinMain = false;

void AtProcessExit(int status, void*) {
    if (!g_inWinMain || !g_app) return;
    g_app->OnProcessExit();
    // The rest would be torn down around windows whose platform is gone
    // (and crash there): the process ends here, with the status it was given.
    std::fflush(nullptr);
    _exit(status);
}

// A signal only writes its number here; the message loop reads it.
int g_signalSocket[2] = {-1, -1};
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

void NoteSignal(int signo) {
    const int saved = errno;
    const char number = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t written = write(g_signalSocket[1], &number, 1);
    errno = saved;
}

QEvent::Type IdleEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

// Offers every queued (posted) window message to the main window, after Qt's
// own translation of input (its shortcuts run before a key event is
// delivered), and runs the idle update once the queue has been worked off.
// Messages sent with SendMessage never pass a message loop's pre-translation,
// and neither does anything that arrives while an offer is under way (a modal
// box shown from inside it).
class CWinApp::EventFilter : public QObject {
public:
    explicit EventFilter(CWinApp* app) : app_(app) {}

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == IdleEventType()) return false;
        // The user works on: a session end whose questions were answered did not come.
        if (event->spontaneous() && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
            app_->m_bSessionAsked = false;
        const bool message = event->type() == WindowMessageEvent::EventType();
        if (message || event->spontaneous()) app_->ScheduleIdle();
        auto* windowMessage = message ? static_cast<WindowMessageEvent*>(event) : nullptr;
        CMDIFrameWnd* main = app_->m_pMainWnd;
        if (!windowMessage || !windowMessage->posted || !main || offering_) return false;
        MSG msg = windowMessage->ToMsg(receiver->isWidgetType() ? static_cast<QWidget*>(receiver) : main);
        offering_ = true;
        const bool consumed = main->PreTranslateMessage(&msg);
        offering_ = false;
        return consumed;
    }

    bool event(QEvent* event) override {
        if (event->type() != IdleEventType()) return QObject::event(event);
        idlePending = false;
        app_->OnIdle();
        return true;
    }

    bool idlePending = false;

private:
    CWinApp* app_;
    bool offering_ = false;
};

CWinApp::CWinApp(const char* appName) : m_strAppName(appName ? appName : "") {
    g_app = this;
    OnCommand(ID_APP_EXIT, [this] { OnAppExit(); });
    OnCommandRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE16, [this](unsigned id) { OnOpenRecentFile(id); });
    OnUpdateCommandUIRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE16, [this](CCmdUI* ui) { OnUpdateRecentFileMenu(ui); });
}

CWinApp::~CWinApp() {
    if (m_pFilter && qApp) qApp->removeEventFilter(m_pFilter.get());
    delete m_pMainWnd;  // still there when start-up failed or the loop never ran
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_templates.clear();
    if (g_app == this) g_app = nullptr;
}

const std::string& CWinApp::AppName() const {
    if (m_strAppName.empty()) m_strAppName = LoadString(AFX_IDS_APP_TITLE);
    return m_strAppName;
}

void CWinApp::InstallEventFilter() {
    if (m_pFilter || !qApp) return;
    m_pFilter = std::make_unique<EventFilter>(this);
    qApp->installEventFilter(m_pFilter.get());
}

int CWinApp::ExitInstance() { return m_nExitCode; }

int CWinApp::Run() { return QApplication::exec(); }

void CWinApp::OnIdle() {
    if (m_pMainWnd) m_pMainWnd->UpdateCommandUI();
}

void CWinApp::ScheduleIdle() {
    if (!m_pFilter || m_pFilter->idlePending) return;
    m_pFilter->idlePending = true;
    QCoreApplication::postEvent(m_pFilter.get(), new QEvent(IdleEventType()), Qt::LowEventPriority);
}

void CWinApp::SetRegistryKey(const std::string& key) { mfc::SetRegistryKey(key, AppName()); }

void CWinApp::LoadStdProfileSettings(int maxMRU) {
    if (maxMRU > 0) {
        m_pRecentFileList = std::make_unique<CRecentFileList>(ID_FILE_MRU_FILE1, "Recent File List", "File%d", maxMRU);
        m_pRecentFileList->ReadList();
    }
    m_nNumPreviewPages = GetProfileInt("Settings", "PreviewPages", 0);
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate) { m_templates.emplace_back(docTemplate); }

CDocument* CWinApp::OpenDocumentFile(const std::string& path) {
    if (m_templates.empty() || path.empty()) return nullptr;
    // A file that is open already is shown again rather than opened twice.
    const std::string full = QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
    for (const auto& docTemplate : m_templates)
        for (CDocument* document : docTemplate->Documents())
            if (!document->GetPathName().empty() && document->GetPathName() == full) {
                if (CView* view = document->GetFirstView())
                    if (auto* frame = dynamic_cast<CMDIChildWnd*>(view->GetParentFrame())) frame->MDIActivate();
                return document;
            }
    return m_templates.front()->OpenDocumentFile(path);
}

void CWinApp::AddToRecentFileList(const std::string& path) {
    if (m_pRecentFileList && !m_bUnregistered) m_pRecentFileList->Add(path);
}

bool CWinApp::SaveAllModified() {
    for (const auto& docTemplate : m_templates)
        if (!docTemplate->SaveAllModified()) return false;
    return true;
}

void CWinApp::CloseAllDocuments(bool) {
    for (const auto& docTemplate : m_templates) docTemplate->CloseAllDocuments();
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) { info.ParseArguments(m_args); }

bool CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
    switch (info.m_nShellCommand) {
        case CCommandLineInfo::FileNew:
            OnFileNew();
            return m_pMainWnd != nullptr;
        case CCommandLineInfo::FileOpen:
            if (OpenDocumentFile(info.m_strFileName)) return true;
            m_nExitCode = 1;
            return false;
        case CCommandLineInfo::FilePrint:
        case CCommandLineInfo::FilePrintTo: {
            // Print the file and end; the main window is never shown.
            CDocument* document = OpenDocumentFile(info.m_strFileName);
            CView* view = document ? document->GetFirstView() : nullptr;
            if (!view) {
                m_nExitCode = 1;
                return false;
            }
            m_pCmdInfo = &info;
            view->OnCmdMsg(ID_FILE_PRINT_DIRECT, CmdCode::Command, nullptr);
            m_pCmdInfo = nullptr;
            return false;
        }
        case CCommandLineInfo::AppUnregister: {
            const bool done = Unregister();
            if (!info.m_bRunEmbedded) AfxMessageBox(done ? AFX_IDP_UNREG_DONE : AFX_IDP_UNREG_FAILURE);
            if (!done) m_nExitCode = 1;
            return false;
        }
        case CCommandLineInfo::AppRegister:
            return false;  // nothing is registered with the desktop
        case CCommandLineInfo::FileDDE:
        case CCommandLineInfo::FileNothing:
            return true;
    }
    return true;
}

bool CWinApp::Unregister() {
    // Nothing may write the settings again in this run.
    m_bUnregistered = true;
    return DeleteAllProfileSettings();
}

QPrinter& CWinApp::Printer() {
    if (!m_pPrinter) {
        m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
        GetPrinterSystem().Select(*m_pPrinter, std::string());
    }
    return *m_pPrinter;
}

void CWinApp::OnFileNew() {
    if (!m_templates.empty()) m_templates.front()->OpenDocumentFile(std::string());
}

void CWinApp::OnFileOpen() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.fileMustExist = true;
    const FileDialogResult result = GetPrompter().FileDialog(request);
    if (!result.ok) return;
    for (const std::string& path : result.paths) OpenDocumentFile(path);
}

void CWinApp::OnFilePrintSetup() {
    PrintDialogRequest request;
    request.setup = true;
    request.printer = &Printer();
    GetPrompter().PrintDialog(request);
}

void CWinApp::OnAppExit() {
    if (m_pMainWnd) m_pMainWnd->close();
}

bool CWinApp::OnOpenRecentFile(unsigned id) {
    if (!m_pRecentFileList) return false;
    const int index = static_cast<int>(id - ID_FILE_MRU_FILE1);
    if (index < 0 || index >= m_pRecentFileList->Count()) return false;
    const std::string path = (*m_pRecentFileList)[index];
    // A file that cannot be opened any more leaves the list.
    if (!OpenDocumentFile(path)) {
        const auto& files = m_pRecentFileList->Files();
        for (int i = 0; i < m_pRecentFileList->Count(); ++i)
            if (files[i] == path) {
                m_pRecentFileList->Remove(i);
                break;
            }
    }
    return true;
}

void CWinApp::OnUpdateRecentFileMenu(CCmdUI* pUI) {
    if (!m_pRecentFileList) {
        pUI->Enable(false);
        return;
    }
    m_pRecentFileList->UpdateMenu(pUI);
}

void CWinApp::EndOnSignals() {
    if (g_signalSocket[0] >= 0 || !qApp) return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSocket) != 0) return;
    fcntl(g_signalSocket[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_signalSocket[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [this] {
        char number = 0;
        if (read(g_signalSocket[0], &number, 1) == 1) EndBySignal(number);
    });
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kEndSignals) sigaction(signo, &action, nullptr);
}

void CWinApp::EndBySignal(int signo) {
    if (m_bEndRequested) return;
    m_bEndRequested = true;
    m_nExitCode = 128 + signo;
    // Every loop ends, the modal ones too: their dialogs return as cancelled,
    // and the rest happens in EndRun, outside them.
    QCoreApplication::exit(m_nExitCode);
}

bool CWinApp::OnCommitData(bool mayAsk) {
    if (!mayAsk) return true;  // nothing can be asked now
    if (!SaveAllModified()) return false;
    m_bSessionAsked = true;
    return true;
}

void CWinApp::OnProcessExit() {
    if (m_pMainWnd) m_pMainWnd->OnProcessExit();
}

void CWinApp::EndRun() {
    // A second signal from here on ends the program at once.
    for (int signo : kEndSignals) std::signal(signo, SIG_DFL);
    if (!m_pMainWnd) return;
    CloseAllDocuments(true);
    if (m_pMainWnd) m_pMainWnd->DestroyWindow();
}

CWinApp* AfxGetApp() { return g_app; }

CMDIFrameWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

int AfxMessageBox(const std::string& text, unsigned style) {
    // The framework's default icon: a warning for a notice, a question mark
    // where the user is asked to choose.
    if ((style & MB_ICONMASK) == 0) {
        const unsigned buttons = style & MB_TYPEMASK;
        style |= buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? MB_ICONQUESTION : MB_ICONEXCLAMATION;
    }
    const std::string caption = g_app ? g_app->AppName() : std::string();
    return GetPrompter().MessageBox(text, caption, style, nullptr);
}

int AfxMessageBox(unsigned stringId, unsigned style) { return AfxMessageBox(LoadString(stringId), style); }

int AfxWinMain(int argc, char** argv) {
    QApplication qapp(argc, argv);
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    std::vector<std::string> args;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(arguments.at(i).toStdString());
    app->SetArguments(std::move(args));
    app->EndOnSignals();
    // Qt ends the process with exit() when the X connection breaks.
    on_exit(AtProcessExit, nullptr);
    g_inWinMain = true;
    QObject::connect(&qapp, &QGuiApplication::commitDataRequest, &qapp, [app](QSessionManager& manager) {
        if (!app->OnCommitData(manager.allowsInteraction())) manager.cancel();
        manager.release();
    });
    if (app->InitInstance() && !app->EndRequested()) app->Run();
    app->EndRun();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_inWinMain = false;
    return app->ExitInstance();
}

}  // namespace mfc
