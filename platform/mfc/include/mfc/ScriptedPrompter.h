// A prompter for tests: answers message boxes and file dialogs from queues and
// records everything it was asked to show.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "mfc/Prompter.h"

namespace mfc {

class ScriptedPrompter : public Prompter {
public:
    struct Shown {
        std::string text;
        std::string caption;
        unsigned style;
        QWidget* owner;
    };
    // What a scripted file dialog answers. With `confirmTries`, each path is
    // offered to the request's name check in turn, as a user who retypes a name
    // after a refusal; the first accepted one ends the dialog with OK.
    struct FileAnswer {
        bool ok = false;
        std::vector<std::string> paths;
        int filterIndex = 1;
        bool confirmTries = false;
        int checked = -1;  // the request's check box: -1 left as it opened, else 0 or 1
    };

    // What a scripted print dialog answers: OK with a printer (through the
    // printer system), copies and optionally a page range; or Cancel.
    struct PrintAnswer {
        bool ok = false;
        std::string printerName;
        int copies = 1;
        int fromPage = 0;  // 0: all pages
        int toPage = 0;
    };

    ScriptedPrompter();            // installs itself
    ~ScriptedPrompter() override;  // restores the Qt prompter

    void AnswerMessage(int answer) { messageAnswers_.push_back(answer); }
    void AnswerFile(FileAnswer answer) { fileAnswers_.push_back(std::move(answer)); }
    void AnswerFileCancel() { fileAnswers_.push_back(FileAnswer{}); }
    void AnswerPrint(PrintAnswer answer) { printAnswers_.push_back(std::move(answer)); }

    int MessageBox(const std::string& text, const std::string& caption, unsigned style,
                   QWidget* owner) override;
    FileDialogResult FileDialog(const FileDialogRequest& request) override;
    // Unscripted: Cancel.
    bool PrintDialog(PrintDialogRequest& request) override;
    // Renders the pages once on the request's printer, as the preview would show them.
    void PrintPreview(PrintPreviewRequest& request) override;

    // Every message shown, oldest first, and every dialog request.
    std::vector<Shown> messages;
    std::vector<FileDialogRequest> fileRequests;
    std::vector<PrintDialogRequest> printRequests;
    int previews = 0;
    // The texts alone, for short assertions.
    std::vector<std::string> Texts() const;

private:
    std::deque<int> messageAnswers_;
    std::deque<FileAnswer> fileAnswers_;
    std::deque<PrintAnswer> printAnswers_;
};

}  // namespace mfc
