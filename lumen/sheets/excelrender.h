// The Excel sheet renderer: one worksheet of a workbook drawn as styled
// cell boxes (fills, borders, fonts, colours, alignment, wrapping, text
// running over empty neighbours, number formats, rich text) into the grid
// frame of a preview pane, or, when the view's FileType is 0, onto printer
// pages across, then down, and on through further sheets.
//
// Threads: the caller's (the user-interface thread).
#pragma once

#include "lumen/sheets/biffworkbook.h"
#include "lumen/sheets/numberformat.h"
#include "lumen/sheets/sheetframe.h"

namespace lumen::sheets {

// 1 drawn (or a message shown, or every page printed), 0 failure (no such
// sheet, out of memory, a page could not start, a hidden sheet printed
// alone), -1 an encrypted workbook or a protected sheet printed alone.
int RenderExcelSheet(const BiffWorkbook& book, PreviewData& view, SheetPass& pass, win::HDC dc,
                     const NumberLocale& locale);

// Frees the view's column and row arrays (process heap).
void FreeSheetArrays(PreviewData& view);

} // namespace lumen::sheets
