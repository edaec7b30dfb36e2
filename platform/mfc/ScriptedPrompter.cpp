/*
 * Stands in for the user: answers message boxes, file dialogs and print dialogs from queues filled
 * beforehand, and records the requests for later inspection. Constructing the object installs it
 * with SetPrompter, and destroying it passes null there. A dialog call records its request first
 * and then takes the oldest answer of its own queue. With an empty queue, a message box returns a
 * default button, while the file and print dialogs count as cancelled.
 */
#include "mfc/ScriptedPrompter.h"

#include <QPrinter>

#include "mfc/Printing.h"

namespace mfc {

ScriptedPrompter::ScriptedPrompter() { SetPrompter(this); }
ScriptedPrompter::~ScriptedPrompter() { SetPrompter(nullptr); }

int ScriptedPrompter::MessageBox(const std::string& text, const std::string& caption, unsigned style,
                                 QWidget* owner) {
    messages.push_back(Shown{text, caption, style, owner});
    if (!messageAnswers_.empty()) {
        int answer = messageAnswers_.front();
        messageAnswers_.pop_front();
        return answer;
    }
    // Unscripted: the first button of the box.
    switch (style & MB_TYPEMASK) {
        case MB_YESNO:
        case MB_YESNOCANCEL: return IDYES;
        default: return IDOK;
    }
}

FileDialogResult ScriptedPrompter::FileDialog(const FileDialogRequest& request) {
    fileRequests.push_back(request);
    if (fileAnswers_.empty()) return FileDialogResult{};
    FileAnswer answer = std::move(fileAnswers_.front());
    fileAnswers_.pop_front();
    FileDialogResult result;
    if (!answer.ok) return result;
    // Here the paths are successive tries at one name, not a multiple selection. If nameCheck
    // refuses the first and accepts the second, the result holds the second alone.
    if (answer.confirmTries) {
        for (const std::string& path : answer.paths) {
            if (!request.nameCheck || request.nameCheck(path, answer.filterIndex)) {
                // An accepted name that does not fit the buffer ends the dialog as cancelled;
                // later tries are not looked at.
                if (!SelectionFits({path}, request.nameBufferSize)) return result;
                result.ok = true;
                result.paths = {path};
                result.filterIndex = answer.filterIndex;
                // A negative value leaves the check box as the request had it.
                result.checked = answer.checked < 0 ? request.checked : answer.checked != 0;
                return result;
            }
        }
        return result;  // every try refused: the user gave up
    }
    // Without confirmTries a refusal cancels at once, and only the first path is put to nameCheck.
    if (request.nameCheck && !answer.paths.empty() && !request.nameCheck(answer.paths.front(), answer.filterIndex))
        return result;
    if (!SelectionFits(answer.paths, request.nameBufferSize)) return result;  // as the system's dialog does
    result.ok = true;
    result.paths = std::move(answer.paths);
    result.filterIndex = answer.filterIndex;
    result.checked = answer.checked < 0 ? request.checked : answer.checked != 0;
    return result;
}

bool ScriptedPrompter::PrintDialog(PrintDialogRequest& request) {
    printRequests.push_back(request);
    if (printAnswers_.empty()) return false;
    PrintAnswer answer = std::move(printAnswers_.front());
    printAnswers_.pop_front();
    if (!answer.ok) return false;
    if (request.printer) {
        GetPrinterSystem().Select(*request.printer, answer.printerName);
        request.printer->setCopyCount(answer.copies);
    }
    if (CPrintDialogData* data = request.data) {
        // With no positive first page, the flags and page range stay as the caller set them.
        if (answer.fromPage > 0) {
            data->Flags |= PD_PAGENUMS;
            data->nFromPage = answer.fromPage;
            data->nToPage = answer.toPage;
        }
        // Copies the application prints itself are no copies of the driver's.
        if (!(data->Flags & PD_USEDEVMODECOPIESANDCOLLATE)) {
            // With 3 copies and the flag clear, nCopies becomes 3 and the printer goes back to 1;
            // otherwise both would multiply.
            data->nCopies = answer.copies;
            if (request.printer) request.printer->setCopyCount(1);
        }
    }
    return true;
}

void ScriptedPrompter::PrintPreview(PrintPreviewRequest& request) {
    ++previews;
    if (request.paint && request.printer) request.paint(request.printer);
}

std::vector<std::string> ScriptedPrompter::Texts() const {
    std::vector<std::string> texts;
    for (const Shown& m : messages) texts.push_back(m.text);
    return texts;
}

}  // namespace mfc
