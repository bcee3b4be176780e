// The Excel sheet engine: one walk over a workbook's records that turns
// worksheets into fixed-width text (one line per row, CR LF ends) or looks
// for the next cell whose shown text matches. Values are formatted as the
// renderer formats them; shared-string labels are read as it reads them.
//
// Threads: any (no state of its own).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "lumen/sheets/biffworkbook.h"
#include "lumen/sheets/numberformat.h"

namespace lumen::sheets {

struct SheetTextRequest {
    int mode = 1;      // 1 every visible worksheet from `sheet` on, 2 one sheet
    int sheet = 0;
    int selection = 0; // mode 2 text: 1 only the cell (column, row)
    int column = 0;    // the cell, or where a search starts (row -1: the first cell)
    int row = 0;
    // Search: every shown cell's text, left-aligned; true ends the walk there.
    std::function<bool(const char*)> match;
    // Text to a file: each finished line; otherwise the text is collected.
    std::function<void(const char*, std::size_t)> write;
    NumberLocale locale = EnglishLocale();
};

struct SheetTextResult {
    std::string text; // collected text (no NUL)
    int foundColumn = -1, foundRow = -1;
    int sheetTotal = 0;
};

// 1: text produced (collected or written), or a cell found; 0: no text or
// no match; -1: no result (no such or a hidden sheet in mode 2, a
// protected sheet in mode 2, an encrypted workbook).
int ParseExcelSheet(const BiffWorkbook& book, const SheetTextRequest& request, SheetTextResult* result);

// The column-edge rule every sheet format shares: max(257, columns + 1)
// entries, so that a layout loop bounded by the sheet's columns never
// leaves the array.
inline std::size_t ColumnEdgeCount(long columns) {
    return columns + 1 > 257 ? static_cast<std::size_t>(columns + 1) : 257;
}

} // namespace lumen::sheets
