#include "kivrel/shell/ReportError.h"

#include <string>

#include "kivrel/res/StringTable.h"
#include "mfc/Prompter.h"

namespace kivrel {
namespace {

std::function<void()>& CloseRequester() {
    static std::function<void()> requester;
    return requester;
}

struct Row {
    int code;
    unsigned string;
    bool closes;
};

constexpr Row kRows[] = {
    {ERR_FORMAT, ids::IDS_ERR_FORMAT, false},       {ERR_OPEN, ids::IDS_ERR_OPEN, false},
    {ERR_READ, ids::IDS_ERR_READ, false},           {ERR_TIFF_FORMAT, ids::IDS_ERR_TIFF_FORMAT, false},
    {ERR_BMP_FORMAT, ids::IDS_ERR_BMP_FORMAT, false}, {ERR_COLOR, ids::IDS_ERR_COLOR, false},
    {ERR_COMPRESSION, ids::IDS_ERR_COMPRESSION, false}, {ERR_WRITE, ids::IDS_ERR_WRITE, false},
    {ERR_MEMORY, ids::IDS_ERR_MEMORY, true},        {ERR_STORAGE, ids::IDS_ERR_STORAGE, true},
};

}  // namespace

int ReportError(int code) {
    std::string text;
    bool closes = true;
    for (const Row& row : kRows) {
        if (row.code == code) {
            text = std::string(ResString(row.string));
            closes = row.closes;
            break;
        }
    }
    if (text.empty()) text = std::string(ResString(ids::IDS_ERR_OTHER)) + " (" + std::to_string(code) + ")";

    mfc::GetPrompter().MessageBox(text, std::string(ResString(ids::AFX_IDS_APP_TITLE)),
                                  mfc::MB_OK | mfc::MB_ICONEXCLAMATION);
    if (closes && CloseRequester()) CloseRequester()();
    return 0;
}

void SetCloseRequester(std::function<void()> requester) { CloseRequester() = std::move(requester); }

}  // namespace kivrel
