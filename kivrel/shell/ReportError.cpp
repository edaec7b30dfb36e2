/*
 * Turns an error code into a message box and, for codes marked as closing, calls the one stored
 * close callback.
 */
#include "kivrel/shell/ReportError.h"

#include <string>

#include "kivrel/res/StringTable.h"
#include "mfc/Prompter.h"

namespace kivrel {
namespace {

// Built on first use, so it is ready even while other files' globals are being constructed.
std::function<void()>& CloseRequester() {
    static std::function<void()> requester;
    return requester;
}

}  // namespace

int ReportError(int code) {
    const auto [text, closes] = GetErrorMessage(code);
    mfc::GetPrompter().MessageBox(text, std::string(ResString(ids::AFX_IDS_APP_TITLE)),
                                  mfc::MB_OK | mfc::MB_ICONEXCLAMATION);
    if (closes && CloseRequester()) CloseRequester()();
    return 0;
}

void SetCloseRequester(std::function<void()> requester) { CloseRequester() = std::move(requester); }

}  // namespace kivrel
