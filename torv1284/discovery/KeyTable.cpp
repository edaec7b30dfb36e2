/*
 * Builds the hardware-description key paths at compile time, one zero-filled row per adapter and
 * controller pair, so the search can index them with no set-up at run time.
 */
#include "torv1284/discovery/KeyTable.h"

namespace {

struct Table {
    WCHAR rows[kKeyRows][kKeyRowUnits];
};

constexpr void Append(WCHAR* row, int& n, const char* text) {
    while (*text) row[n++] = static_cast<WCHAR>(*text++);
}

constexpr void AppendNumber(WCHAR* row, int& n, int value) {
    if (value >= 10) AppendNumber(row, n, value / 10);
    row[n++] = static_cast<WCHAR>(u'0' + value % 10);
}

constexpr Table Build() {
    Table t{};
    for (int r = 0; r < kKeyRows; ++r) {
        const bool eisa = r >= 150;
        // Row 5 gives adapter 1, controller 2. Row 151 gives EISA adapter 0, controller 1: 150 is
        // a multiple of 3, so the controller needs no offset.
        const int adapter = (eisa ? r - 150 : r) / 3, controller = r % 3;
        int n = 0;
        Append(t.rows[r], n, "\\Registry\\Machine\\Hardware\\Description\\System\\");
        Append(t.rows[r], n, eisa ? "EisaAdapter\\" : "MultifunctionAdapter\\");
        AppendNumber(t.rows[r], n, adapter);
        Append(t.rows[r], n, "\\ParallelController\\");
        AppendNumber(t.rows[r], n, controller);
    }
    return t;
}

constexpr Table kTable = Build();

}  // namespace

// The rows NUL-padded to their full width, as the search walks them.
const WCHAR (&key)[kKeyRows][kKeyRowUnits] = kTable.rows;
