/*
 * Turns an error code into its message text and the decision whether the program should end, by
 * searching a fixed table.
 */
#include "kivrel/image/Report.h"

#include "kivrel/res/StringTable.h"

namespace kivrel {
namespace {

struct Row {
    int code;
    unsigned string;
    bool ends;
};

constexpr Row kRows[] = {
    {ERR_FORMAT, ids::IDS_ERR_FORMAT, false},       {ERR_OPEN, ids::IDS_ERR_OPEN, false},
    {ERR_READ, ids::IDS_ERR_READ, false},           {ERR_TIFF_FORMAT, ids::IDS_ERR_TIFF_FORMAT, false},
    {ERR_BMP_FORMAT, ids::IDS_ERR_BMP_FORMAT, false}, {ERR_COLOR, ids::IDS_ERR_COLOR, false},
    {ERR_COMPRESSION, ids::IDS_ERR_COMPRESSION, false}, {ERR_WRITE, ids::IDS_ERR_WRITE, false},
    {ERR_MEMORY, ids::IDS_ERR_MEMORY, true},        {ERR_STORAGE, ids::IDS_ERR_STORAGE, true},
};

}  // namespace

ErrorMessage GetErrorMessage(int code) {
    for (const Row& row : kRows)
        if (row.code == code) return {std::string(ResString(row.string)), row.ends};
    // A code without a row lands here: ERR_CODEC gives the general text followed by (-120), and
    // ends is true.
    return {std::string(ResString(ids::IDS_ERR_OTHER)) + " (" + std::to_string(code) + ")", true};
}

}  // namespace kivrel
