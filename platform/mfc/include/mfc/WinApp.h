// The application object: start-up and the message loop, the document
// templates, the recent-file list, the command line, the idle update and the
// event pre-translation that offers every event to the main window.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "mfc/CmdTarget.h"
#include "mfc/CommandLineInfo.h"

class QApplication;
class QPrinter;

namespace mfc {

class CDocTemplate;
class CDocument;
class CMDIFrameWnd;
class CRecentFileList;

// The framework's application commands.
constexpr unsigned ID_FILE_NEW = 57600;
constexpr unsigned ID_FILE_OPEN = 57601;
constexpr unsigned ID_FILE_CLOSE = 57602;
constexpr unsigned ID_FILE_PRINT_SETUP = 57606;
constexpr unsigned ID_FILE_PRINT = 57607;
constexpr unsigned ID_FILE_PRINT_DIRECT = 57608;
constexpr unsigned ID_FILE_MRU_FILE1 = 57616;
constexpr unsigned ID_FILE_MRU_FILE16 = 57631;
constexpr unsigned ID_APP_ABOUT = 57664;
constexpr unsigned ID_APP_EXIT = 57665;
constexpr unsigned ID_HELP_INDEX = 57666;

class CWinApp : public CCmdTarget {
public:
    // Without a name the application takes string 57344 as its name.
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    // Start-up; false ends the program at once.
    virtual bool InitInstance() { return true; }
    // The end; returns the exit code.
    virtual int ExitInstance();
    // Runs the message loop until the main window is gone.
    int Run();
    // Runs when the program is idle: refreshes the main window's commands.
    virtual void OnIdle();
    // Asks for OnIdle once the events now queued have been handled.
    void ScheduleIdle();

    const std::string& AppName() const;
    // The arguments after the program name.
    void SetArguments(std::vector<std::string> args) { m_args = std::move(args); }
    const std::vector<std::string>& Arguments() const { return m_args; }

    // Settings root "Software\<key>\<app name>".
    void SetRegistryKey(const std::string& key);
    // Reads the recent-file list (of `maxMRU` entries) and "PreviewPages".
    void LoadStdProfileSettings(int maxMRU = 4);

    void AddDocTemplate(CDocTemplate* docTemplate);  // owned
    const std::vector<std::unique_ptr<CDocTemplate>>& DocTemplates() const { return m_templates; }
    virtual CDocument* OpenDocumentFile(const std::string& path);
    virtual void AddToRecentFileList(const std::string& path);
    CRecentFileList* RecentFileList() const { return m_pRecentFileList.get(); }
    bool SaveAllModified();
    void CloseAllDocuments(bool endSession = false);

    void ParseCommandLine(CCommandLineInfo& info);
    // Carries out the command line; false when the program is to end.
    bool ProcessShellCommand(CCommandLineInfo& info);
    const CCommandLineInfo* CommandLine() const { return m_pCmdInfo; }
    // Removes every setting of the program; false when that failed.
    virtual bool Unregister();

    // The printer print jobs start from and printer setup changes.
    QPrinter& Printer();

    // Framework command handlers.
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OnAppExit();
    bool OnOpenRecentFile(unsigned id);
    void OnUpdateRecentFileMenu(CCmdUI* pUI);

    // The main window: set by the application, cleared when it is destroyed.
    CMDIFrameWnd* m_pMainWnd = nullptr;
    int m_nNumPreviewPages = 0;

    // Exit code of the program; 1 when the command line could not be carried out.
    int m_nExitCode = 0;

    // Ending from outside. SIGTERM, SIGHUP and SIGINT end the program without
    // questions (nobody may be there to answer), the documents closed and the
    // main window destroyed the orderly way, with exit code 128 + the signal.
    void EndOnSignals();
    void EndBySignal(int signo);
    bool EndRequested() const { return m_bEndRequested; }
    // The session manager's request to save before the session ends: asks
    // about every modified document when it may ask; false cancels the end of
    // the session. The windows closing afterwards do not ask again.
    bool OnCommitData(bool mayAsk);
    bool m_bSessionAsked = false;
    // After the message loop: whatever is left of the main window goes the
    // orderly way, without questions.
    void EndRun();
    // The process ends by exit() from inside the message loop (the X
    // connection broke): nothing is destroyed any more, only what must not
    // outlive the process is done (CMDIFrameWnd::OnProcessExit), and the
    // process ends at once with that status.
    void OnProcessExit();

protected:
    std::vector<std::string> m_args;

private:
    friend class CMDIFrameWnd;
    class EventFilter;
    // Installed once there is a Qt application and a main frame to offer events to.
    void InstallEventFilter();

    mutable std::string m_strAppName;
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;
    std::unique_ptr<CRecentFileList> m_pRecentFileList;
    std::unique_ptr<QPrinter> m_pPrinter;
    std::unique_ptr<EventFilter> m_pFilter;
    CCommandLineInfo* m_pCmdInfo = nullptr;
    bool m_bUnregistered = false;
    bool m_bEndRequested = false;
};

CWinApp* AfxGetApp();
CMDIFrameWnd* AfxGetMainWnd();
// A message box with the application's name as caption, through the prompter;
// without an icon in `style` it gets the framework's default for its buttons.
int AfxMessageBox(const std::string& text, unsigned style = 0);
int AfxMessageBox(unsigned stringId, unsigned style = 0);

// The program's main: creates the Qt application, runs InitInstance, the
// message loop and ExitInstance of the application object.
int AfxWinMain(int argc, char** argv);

}  // namespace mfc
