// Every message box and file dialog of the program goes through one prompter.
// The real one shows Qt dialogs; the scripted one (ScriptedPrompter.h) answers
// from a script and records every text shown, for tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QPrinter;
class QWidget;

namespace mfc {

struct CPrintDialogData;

// Message box styles (buttons | icon) and answers, with the framework's values.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_YESNOCANCEL = 0x03;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr unsigned MB_TYPEMASK = 0x0F;
constexpr unsigned MB_ICONMASK = 0xF0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct FileDialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string title;        // empty: the system's default title
    std::string filter;       // "Description|*.a;*.b|Description|*.c|"
    int filterIndex = 1;      // filter selected when the dialog opens, from 1
    std::string initialName;  // file name field
    std::string initialDir;   // empty: the dialog's own choice
    std::string defaultExt;   // appended when a name without extension is chosen
    bool multiSelect = false;
    bool fileMustExist = false;
    bool overwritePrompt = false;
    size_t nameBufferSize = 0;  // 0: no limit; else the selection must fit (SelectionFits)
    // Run when the user confirms a name; false keeps the dialog open.
    std::function<bool(const std::string& path, int filterIndex)> nameCheck;
    QWidget* owner = nullptr;  // null: the active window
    // A check box below the file list: its text ("&..." for the access key),
    // empty for none, and whether it is checked when the dialog opens.
    std::string checkBox;
    bool checked = false;
};

struct FileDialogResult {
    bool ok = false;                 // false: cancelled or failed
    std::vector<std::string> paths;  // full paths, in the dialog's order
    int filterIndex = 0;             // filter selected when the dialog closed, from 1
    bool checked = false;            // the request's check box when the dialog closed
};

// The print dialog (page range, copies, printer) or, with `setup`, printer
// setup (printer and paper only). The dialog edits `printer` in place.
struct PrintDialogRequest {
    bool setup = false;
    QPrinter* printer = nullptr;
    CPrintDialogData* data = nullptr;  // print dialog only: pages and copies
    QWidget* owner = nullptr;          // null: the active window
};

// Print preview: the job's pages shown on screen as `printer` would print
// them. `paint` prints every page of the job on the printer it is given (the
// preview's own, or the real one when the user prints from the preview).
struct PrintPreviewRequest {
    QPrinter* printer = nullptr;
    std::function<void(QPrinter*)> paint;
    QWidget* owner = nullptr;  // null: the active window
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // Shows a modal message box and returns the button chosen (IDOK, IDYES, ...).
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style,
                           QWidget* owner = nullptr) = 0;
    virtual FileDialogResult FileDialog(const FileDialogRequest& request) = 0;
    // True on OK. A prompter without print dialogs answers Cancel.
    virtual bool PrintDialog(PrintDialogRequest& request);
    // Shows the preview until the user closes it. A prompter without one shows nothing.
    virtual void PrintPreview(PrintPreviewRequest& request);
};

// The prompter in force: the one set last, else the Qt prompter.
Prompter& GetPrompter();
// Installs a prompter (not owned); null goes back to the Qt prompter.
void SetPrompter(Prompter* prompter);

// Whether a chosen selection fits a name buffer of `size` characters (0: no
// limit), laid out as the system's dialogs fill it: one file as its full path
// with its terminating zero; several as their folder and then each name, every
// part with its terminating zero, and one zero more at the end.
bool SelectionFits(const std::vector<std::string>& paths, size_t size);

// Splits a "Description|pattern|..." filter into (description, pattern) pairs.
std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter);

}  // namespace mfc
