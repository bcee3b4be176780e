// The grid frame every sheet renderer draws its cells into: the corner box,
// the row-number and column-letter headers, light grey gridlines, the
// layout of column and row edges, the zoom mapping, the page measurement
// that replaces the frame when printing, and the outline of the found cell.
// The view state lives in the pane's PreviewData; what the frame needs of
// the library around it (scroll bars, messages, the page texts) comes
// through SheetHost.
//
// Threads: the caller's (the user-interface thread).
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gditypes.h"
#include "shared/previewdata.h"

namespace lumen::sheets {

class SheetHost {
public:
    virtual ~SheetHost() = default;
    // The pane's bar (vertical: rows) gets the range 0..maximum, position 0.
    virtual void SetScrollRange(PreviewData& view, bool vertical, int maximum) = 0;
    // The pane's scroll bars and find box.
    virtual void EnableControls(PreviewData& view, bool enable) = 0;
    // The library's text `id` across the pane's bottom line.
    virtual void ShowPaneMessage(int id) = 0;
    virtual void ShowErrorBox(int id) = 0;
    // The inverted 3-unit outline of view.TrackRect.
    virtual void DrawTrackRect(win::HDC dc) = 0;
    // Printing: the page header and footer, the "Printing" dialog's page
    // text, and whether the user cancelled.
    virtual void DrawPageHeader(win::HDC dc, int page) = 0;
    virtual void DrawPageFooter(win::HDC dc, const std::string& text, int page) = 0;
    virtual void ShowPrintedPage(int page) = 0;
};

// The pass's settings and the extent of the sheet being drawn.
struct SheetPass {
    SheetHost* host = nullptr;
    int charWidth = 9;      // pixels per character of column width
    int logPixelsY = 96;    // the screen's, or the printer's while printing
    int columns = 0, rows = 0;
    int firstColumn = 0, firstRow = 0;
    int sheetTotal = 1;
    bool printHeader = false;
    bool printAllSheets = false;
    int printPageNumber = 1; // the job's running page number
    bool pageEmpty = true;
};

constexpr int kRowHeaderWidth = 42;
constexpr int kColumnHeaderHeight = 22;

int MulDiv(int number, int numerator, int denominator);

// The zoom mapping (export 31): anisotropic above or below step 1, the
// origin at the frame's corner.
void SetFrameOffset(PreviewData& view, win::HDC dc);
// Lays out once per sheet and draws the frame once per pass; returns with
// LastVisibleColumn/LastVisibleRow set (-1 when nothing fits).
void DrawSheetFrame(PreviewData& view, SheetPass& pass, win::HDC dc);
// The outline of the selected cell when it is in view.
void DrawSheetSelection(PreviewData& view, SheetPass& pass, win::HDC dc);
// ColumnOffset and RowOffset from ScrollX and ScrollY.
void ComputeFrameOffsets(PreviewData& view, const SheetPass& pass);
// The cell's box in the pane's logical units (cell area origin included).
win::RECT SheetCellRect(const PreviewData& view, const SheetPass& pass, int column, int row);
// x of a cumulative column edge, y of a cumulative row edge, from the cell
// area's origin.
int ColumnEdgeX(const PreviewData& view, const SheetPass& pass, int edge);
int RowEdgeY(const PreviewData& view, const SheetPass& pass, int edge);
// The column letters of column n ("A", "Z", "AA", ... "IV").
std::string ColumnLetters(int n);
// The average (or largest) character width of the DC's font; 0 when none.
int GetAverageCharWidth(win::HDC dc, bool largest);

} // namespace lumen::sheets
