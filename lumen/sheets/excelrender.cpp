// One walk over the records per pass: the globals give the tables, the
// sheet's records the layout (only while it is not done) and the cells.
// Printing restarts the walk at the sheet's first record for every page.
#include "lumen/sheets/excelrender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lumen/sheets/cellvalue.h"
#include "lumen/sheets/sheettext.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/printer.h"
#include "platform/gdi/syscolors.h"

namespace lumen::sheets {
namespace {

constexpr int kPasswordMessage = 514;
constexpr int kMemoryMessage = 483;
constexpr int kDefaultColumnWidth = 10;
constexpr int kDefaultRowHeight = 255; // twips: 12.75 points
// Caps the row count taken from DIMENSIONS, which sizes an allocation.
constexpr int kMaxRows = 65536;

bool Printing(const PreviewData& view) {
    return view.FileType == 0;
}

// The palette value has red in its low byte, so 0x000000FF comes out as pure red.
win::COLORREF ColourRef(const WalkTables& tables, int index) {
    const std::uint32_t c = tables.Colour(index);
    return win::RGB(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
}

// The caller deletes the pen. Null means the style has no line here. The dashed and dotted styles
// stay one pixel wide because CreatePen draws wider ones solid.
win::HPEN CreateBorderPen(const WalkTables& tables, int style, int colour) {
    const win::COLORREF c = ColourRef(tables, colour);
    switch (style) {
    case 1:
    case 6: return win::CreatePen(win::PS_SOLID, 1, c);
    case 2: return win::CreatePen(win::PS_SOLID, 2, c);
    case 3:
    case 4: return win::CreatePen(win::PS_DASH, 1, c);
    case 5: return win::CreatePen(win::PS_SOLID, 3, c);
    case 7: return win::CreatePen(win::PS_DOT, 1, c);
    default: return nullptr;
    }
}

// Paints one view or prints a run of pages. Run picks the sheet, walks its records once for the
// layout if needed, then once per page for the cells. What must outlast the call (arrays, scroll
// position, current sheet) is kept in the PreviewData, while the members here serve a single call.
class ExcelRenderer {
public:
    ExcelRenderer(const BiffWorkbook& book, PreviewData& view, SheetPass& pass, win::HDC dc,
                  const NumberLocale& locale)
        : m_book(book), m_view(view), m_pass(pass), m_dc(dc), m_locale(locale) {}

    int Run();

private:
    // SheetEnd stands both for the sheet's EOF record and for records that simply run out.
    enum class Walk { SheetEnd, Done, Failed, Protected, Encrypted, NextSheet };
    bool AllocateColumns(int columns);
    bool FindShownSheet(std::size_t* offset, int* status);
    Walk WalkSheet(WalkTables& tables, std::size_t sheetStart, bool layoutOnly);
    void LayoutRecord(const BiffRecord& r, const WalkTables& tables);
    void DrawCell(const WalkTables& tables, const CellValue& cell);
    void DrawCellBox(const WalkTables& tables, const CellStyle& style, const CellValue& cell, const FormattedCell* text,
                     win::RECT rect, int align);
    win::HFONT MakeFont(const WalkTables& tables, int fontIndex, win::COLORREF* colour) const;
    // Printing: what follows a finished page; false when the job is done.
    bool NextPage(bool hadCells, bool* nextSheet);
    bool RowsRemain() const;
    bool ColumnsRemain() const;

    const BiffWorkbook& m_book;
    PreviewData& m_view;
    SheetPass& m_pass;
    win::HDC m_dc;
    const NumberLocale& m_locale;
    // Entries allocated in ColumnWidths; the loops that write widths are bounded by it.
    int m_columnEntries = 0;
    // Right end of the last text drawn in the current row. Cells that start left of it hold back
    // their left border and, when empty, part of their fill, so that they do not paint over text
    // that ran out of its cell.
    int m_overflowEnd = 0;
    int m_overflowRow = -1;
    // Counts pages within the current sheet for the footer; the page number in the pass runs on
    // across sheets.
    int m_sheetPage = 1;
    std::string m_sheetName;
};

// Grows the array and never shrinks it. Entry c + 1 belongs to column c, and entry 0 stays 0.
bool ExcelRenderer::AllocateColumns(int columns) {
    const std::size_t count = ColumnEdgeCount(columns);
    if (static_cast<int>(count) <= m_columnEntries && m_view.ColumnWidths)
        return true;
    // A failed realloc leaves the old block valid and still held by the view, so the pointer is
    // replaced only after success.
    auto* edges = static_cast<std::int32_t*>(std::realloc(m_view.ColumnWidths, count * sizeof(std::int32_t)));
    if (!edges)
        return false;
    // Widths already read are kept; only the added entries get the default.
    const int from = m_view.ColumnWidths ? m_columnEntries : 0;
    for (std::size_t i = static_cast<std::size_t>(from); i < count; ++i)
        edges[i] = kDefaultColumnWidth;
    edges[0] = 0;
    m_view.ColumnWidths = edges;
    m_columnEntries = static_cast<int>(count);
    return true;
}

// Fills the width and height arrays from the sheet's records. Heights are in twips, widths in
// whole characters, and 0 marks a hidden row or column. Entry n + 1 belongs to row or column n.
void ExcelRenderer::LayoutRecord(const BiffRecord& r, const WalkTables& tables) {
    switch (r.type) {
    case rec::kDimensions:
    case rec::kDimensions2: {
        const bool biff8 = tables.Biff8();
        // BIFF8 stores the row bounds as 32-bit fields, which moves the end row to offset 4 and
        // the end column to 10; older files have them at 2 and 6. Both ends are one past the last
        // used index, so they serve as counts.
        const long rows = std::min<long>(biff8 ? static_cast<long>(r.Long(4)) : r.Word(2), kMaxRows);
        const long columns = std::min<long>(biff8 ? r.Word(10) : r.Word(6), 256);
        std::free(m_view.RowHeights);
        m_view.RowHeights = static_cast<std::int32_t*>(std::malloc(static_cast<std::size_t>(rows + 1) * sizeof(std::int32_t)));
        // With the counts at zero, the bounds tests on rows and columns turn every later cell
        // away.
        if (!m_view.RowHeights || !AllocateColumns(static_cast<int>(columns))) {
            m_pass.rows = m_pass.columns = 0;
            m_view.RowCount = m_view.ColumnCount = 0;
            return;
        }
        m_view.RowHeights[0] = 0;
        for (long i = 1; i <= rows; ++i)
            m_view.RowHeights[i] = kDefaultRowHeight;
        m_pass.rows = m_view.RowCount = static_cast<int>(rows);
        m_pass.columns = m_view.ColumnCount = static_cast<int>(columns);
        m_pass.firstColumn = m_pass.firstRow = 0;
        return;
    }
    case rec::kRow:
    case rec::kRow2: {
        // Rows before DIMENSIONS, or past it, have no entry to change.
        const int row = r.Word(0);
        if (!m_view.RowHeights || row >= m_pass.rows)
            return;
        const bool hidden = m_book.Kind() >= 3 && (r.Byte(12) & 0x30);
        // The top bit is a flag and not part of the height: 0x80FF gives 255 twips, or 12.75
        // points.
        m_view.RowHeights[row + 1] = hidden ? 0 : r.Word(6) & 0x7FFF;
        return;
    }
    case rec::kColWidth: {
        // The width is in 1/256 of a character and is taken up to the next whole one: 0x0924 gives
        // 9 + 1 = 10.
        const int width = (r.Word(2) >> 8) + 1;
        for (int c = r.Byte(0); c <= r.Byte(1) && c < m_pass.columns && c + 1 < m_columnEntries; ++c)
            m_view.ColumnWidths[c + 1] = width;
        return;
    }
    case rec::kColInfo: {
        // Bit 0 of the options hides the columns. The width is cut to whole characters here, so
        // 0x0924 gives 9.
        const int width = r.Byte(8) & 1 ? 0 : r.Word(4) >> 8;
        const int last = std::min<int>(r.Word(2), 255);
        // Bounded by the allocated entries and not by the column count, because COLINFO records
        // may come before DIMENSIONS, while that count is still 0.
        for (int c = r.Word(0); c <= last && c + 1 < m_columnEntries; ++c)
            m_view.ColumnWidths[c + 1] = width;
        return;
    }
    case rec::kDefColWidth:
        // Overwrites the widths of all columns, so a COLINFO has to come after this record for its
        // width to last.
        for (int c = 1; c < m_columnEntries && c <= 256; ++c)
            m_view.ColumnWidths[c] = r.Word(0);
        return;
    case rec::kDefaultRowHeight2:
        // Has an effect only after DIMENSIONS has made the row array, and replaces heights set by
        // earlier ROW records.
        if (m_view.RowHeights)
            for (int i = 1; i <= m_pass.rows; ++i)
                m_view.RowHeights[i] = r.Word(0) & 0x7FFF;
        return;
    default: return;
    }
}

// The caller owns the font and must delete it once it is no longer selected into a DC. The colour
// is set on every call, black when the font names none.
win::HFONT ExcelRenderer::MakeFont(const WalkTables& tables, int fontIndex, win::COLORREF* colour) const {
    const CellFont f = tables.Font(fontIndex);
    win::LOGFONTA lf{};
    // A twip is 1/1440 inch. At 96 pixels per inch a 200 twip font gives 1 - 13 = -12; a negative
    // height asks GDI for a character height without the internal leading.
    lf.lfHeight = 1 - MulDiv(f.heightTwips, m_pass.logPixelsY, 1440);
    lf.lfWeight = f.bold ? 700 : 400;
    lf.lfItalic = f.italic;
    lf.lfUnderline = f.underline;
    lf.lfStrikeOut = f.strikeout;
    // Output precision 7 is OUT_TT_ONLY_PRECIS: a zoomed view asks for TrueType fonts, which scale
    // to any size.
    if (m_view.Zoom != 1 && !Printing(m_view))
        lf.lfOutPrecision = 7;
    // A face name longer than the LOGFONT field is cut and still ends in a null.
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", f.face.empty() ? "Arial" : f.face.c_str());
    *colour = f.colour < 0 ? win::RGB(0, 0, 0) : ColourRef(tables, f.colour);
    return win::CreateFontIndirectA(&lf);
}

// Draws one cell in the order fill, borders, text, so that later steps lie on top. A null or empty
// text still gets its fill and borders. Whatever reaches the page clears pageEmpty, which Run uses
// to decide whether a printed page counts.
void ExcelRenderer::DrawCellBox(const WalkTables& tables, const CellStyle& style, const CellValue& cell,
                                const FormattedCell* text, win::RECT rc, int align) {
    const int saved = win::SaveDC(m_dc);
    win::COLORREF textColour = 0;
    win::HFONT font = MakeFont(tables, style.fontIndex, &textColour);
    win::SelectObject(m_dc, font);
    if (text && text->negativeInRed)
        textColour = win::RGB(255, 0, 0);
    // BIFF2 cells are drawn on white whatever their style says. A white background is not painted
    // at all and does not mark the page as used.
    const bool filled = style.fill >= 0 && m_book.Kind() != 2;
    const win::COLORREF background = filled ? ColourRef(tables, style.fill) : win::RGB(255, 255, 255);
    win::SetTextColor(m_dc, textColour);
    win::SetBkColor(m_dc, background);
    win::SetBkMode(m_dc, win::TRANSPARENT);
    const bool empty = !text || text->text.empty();
    if (background != win::RGB(255, 255, 255)) {
        // FillRect leaves out the right and bottom edges, so one pixel is added to cover them.
        win::RECT fill{rc.left, rc.top, rc.right + 1, rc.bottom + 1};
        // An empty cell from 100 to 160 next to text that ran on to 140 is filled from 140 only. A
        // cell with its own text is filled whole and so covers the neighbour's overflow.
        if (empty && rc.left < m_overflowEnd)
            fill.left = m_overflowEnd;
        if (fill.left < fill.right) {
            win::HBRUSH brush = win::CreateSolidBrush(background);
            win::FillRect(m_dc, &fill, brush);
            win::DeleteObject(brush);
        }
        m_pass.pageEmpty = false;
    }
    // Bottom, top, left, right.
    const win::POINT ends[4][2] = {{{rc.left - 1, rc.bottom + 1}, {rc.right + 1, rc.bottom + 1}},
                                   {{rc.left - 1, rc.top - 1}, {rc.right + 1, rc.top - 1}},
                                   {{rc.left - 1, rc.top - 1}, {rc.left - 1, rc.bottom + 1}},
                                   {{rc.right + 1, rc.top}, {rc.right + 1, rc.bottom + 1}}};
    win::RECT textRect = rc;
    for (int side = 0; side < 4; ++side) {
        const int s = style.borderStyle[side];
        // Text running in from the left crosses this cell's left border, so that line is left out.
        if (!s || (side == 2 && rc.left < m_overflowEnd))
            continue;
        if (win::HPEN pen = CreateBorderPen(tables, s, style.borderColour[side])) {
            win::HGDIOBJ old = win::SelectObject(m_dc, pen);
            win::MoveToEx(m_dc, ends[side][0].x, ends[side][0].y, nullptr);
            win::LineTo(m_dc, ends[side][1].x, ends[side][1].y);
            // GDI will not delete a pen that is still selected, so the old one goes back first.
            win::SelectObject(m_dc, old);
            win::DeleteObject(pen);
            m_pass.pageEmpty = false;
        }
        // Wider pens reach into the cell, so the text area gives way: by one pixel at the bottom
        // and right for style 2, and on all four sides for style 5.
        if (s == 5 || s == 2) {
            if (side == 0)
                --textRect.bottom;
            if (side == 3)
                --textRect.right;
        }
        if (s == 5) {
            if (side == 1)
                ++textRect.top;
            if (side == 2)
                ++textRect.left;
        }
    }
    if (!empty) {
        m_pass.pageEmpty = false;
        // Runs: (start, font); plain text is one run in the cell's font.
        std::vector<std::pair<int, int>> runs;
        // The list holds at least this entry, starting at 0; the code below relies on it when it
        // reads runs[0] and cuts the list to one.
        runs.emplace_back(0, style.fontIndex);
        // A run at position 0 replaces the first font instead of adding an entry. Runs at or past
        // the end are dropped, measured against the formatted text, which may be shorter than the
        // cell's own.
        for (const auto& run : cell.runs)
            if (run.first > 0 && run.first < static_cast<int>(text->text.size()))
                runs.emplace_back(run.first, run.second);
            else if (run.first == 0)
                runs[0].second = run.second;
        std::string shown = text->text;
        if (text->fill) {
            // The fill character across the column, the text at its right.
            win::SIZE one{};
            win::GetTextExtentPoint32A(m_dc, &text->fillChar, 1, &one);
            const int width = rc.right - rc.left;
            win::SIZE body{};
            win::GetTextExtentPoint32A(m_dc, shown.c_str(), static_cast<int>(shown.size()), &body);
            // For a 100 pixel column, a 40 pixel text and a 6 pixel fill character this gives 60 /
            // 6 = 10 characters. The count is held at 1000, and a zero-width character gives none.
            const int count = one.cx > 0 ? std::max(0, (width - body.cx) / one.cx) : 0;
            shown = std::string(static_cast<std::size_t>(std::min(count, 1000)), text->fillChar) + shown;
            // The padding already pushes the text to the right, so the line starts at the left. It
            // also shifts every character position, so the later runs no longer fit and are
            // dropped.
            align = 1;
            runs.resize(1);
        }
        const int cellWidth = textRect.right - textRect.left;
        // Lines: one, or words broken at the cell's width.
        std::vector<std::string> lines;
        // Run positions count from the start of the whole text and would be wrong within a broken
        // line, so text with several runs stays on one line.
        if (style.wrap && runs.size() == 1) {
            std::string line;
            std::size_t at = 0;
            while (at < shown.size()) {
                std::size_t space = shown.find(' ', at);
                const std::string word = shown.substr(at, space == std::string::npos ? std::string::npos : space - at);
                const std::string candidate = line.empty() ? word : line + " " + word;
                win::SIZE s{};
                win::GetTextExtentPoint32A(m_dc, candidate.c_str(), static_cast<int>(candidate.size()), &s);
                // A word wider than the cell gets a line to itself: the test for an empty line
                // keeps a blank line from being stored ahead of it.
                if (s.cx > cellWidth && !line.empty()) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                if (space == std::string::npos)
                    break;
                at = space + 1;
            }
            lines.push_back(line);
        } else {
            lines.push_back(shown);
        }
        // Taken while the cell's font is selected, so all lines are spaced by that font, even
        // where a run uses a larger one.
        win::TEXTMETRICA tm{};
        win::GetTextMetricsA(m_dc, &tm);
        const int lineHeight = std::max<int>(1, tm.tmHeight);
        const int blockHeight = lineHeight * static_cast<int>(lines.size());
        // In a cell from 0 to 40 with 32 pixels of text, the first line starts at 1 for top, 4 for
        // centre and 8 for bottom.
        int y = textRect.top + 1;
        if (style.valign == 1)
            y = textRect.top + (textRect.bottom - textRect.top - blockHeight) / 2;
        else if (style.valign >= 2)
            y = textRect.bottom - blockHeight;
        // A single line taller than its row keeps its top in view and loses its lower part.
        if (lines.size() == 1)
            y = std::max(y, textRect.top + 1 - (blockHeight > textRect.bottom - textRect.top ? 0 : 0));
        // Starts at the cell's edge, so text that fits still reports that edge as its end.
        int textRight = rc.right;
        for (const std::string& line : lines) {
            // Measure the runs first so that centred and right text starts right.
            std::vector<win::HFONT> fonts;
            std::vector<win::COLORREF> colours;
            std::vector<int> widths;
            int total = 0;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                const std::size_t from = static_cast<std::size_t>(runs[i].first);
                // A run lasts until the next one starts, the last until the end of the line.
                const std::size_t to = i + 1 < runs.size() ? static_cast<std::size_t>(runs[i + 1].first) : line.size();
                win::COLORREF c = textColour;
                // Null stands for the cell's own font, which must outlive this loop; only the
                // fonts made here are deleted at its end.
                win::HFONT f = i == 0 && runs.size() == 1 ? nullptr : MakeFont(tables, runs[i].second, &c);
                // Red for negative numbers takes precedence over the colours of the runs.
                if (text->negativeInRed)
                    c = textColour;
                fonts.push_back(f);
                colours.push_back(c);
                win::SelectObject(m_dc, f ? f : font);
                win::SIZE s{};
                if (from < line.size())
                    win::GetTextExtentPoint32A(m_dc, line.c_str() + from, static_cast<int>(std::min(to, line.size()) - from), &s);
                widths.push_back(s.cx);
                total += s.cx;
            }
            int lineAlign = align;
            // Unwrapped text that is too wide starts at the left whatever its alignment, so its
            // beginning stays readable and it spills to the right.
            if (total > cellWidth && lineAlign != 1 && !style.wrap)
                lineAlign = 1;
            int x = textRect.left + 1;
            if (lineAlign == 3)
                x = textRect.right - total - 1;
            else if (lineAlign == 2)
                x = textRect.left + (cellWidth - total) / 2;
            // Carries the cell's colour along under the part of the text that leaves the cell on
            // the right.
            if (x + total > rc.right && background != win::RGB(255, 255, 255)) {
                win::RECT spill{rc.right, rc.top, x + total + 1, rc.bottom + 1};
                win::HBRUSH brush = win::CreateSolidBrush(background);
                win::FillRect(m_dc, &spill, brush);
                win::DeleteObject(brush);
            }
            for (std::size_t i = 0; i < runs.size(); ++i) {
                const std::size_t from = static_cast<std::size_t>(runs[i].first);
                const std::size_t to = i + 1 < runs.size() ? static_cast<std::size_t>(runs[i + 1].first) : line.size();
                win::SelectObject(m_dc, fonts[i] ? fonts[i] : font);
                win::SetTextColor(m_dc, colours[i]);
                if (from < line.size())
                    win::TextOutA(m_dc, x, y, line.c_str() + from, static_cast<int>(std::min(to, line.size()) - from));
                x += widths[i];
            }
            // The last run's font is still selected here and has to be replaced before it can be
            // deleted.
            win::SelectObject(m_dc, font);
            for (win::HFONT f : fonts)
                if (f)
                    win::DeleteObject(f);
            textRight = std::max(textRight, x);
            y += lineHeight;
        }
        // Read by the following cells of the same row; DrawCell clears it when the row changes.
        m_overflowEnd = textRight;
    }
    // Restoring the DC deselects the cell's font, which must happen before the font is deleted.
    win::RestoreDC(m_dc, saved);
    win::DeleteObject(font);
}

// Callback for each cell of the drawing walk. The frame call comes first because the background
// has to lie under the cells and the visible range is read right after it. The cell is then
// dropped if it lies off the page or is hidden, and otherwise formatted and passed to DrawCellBox.
void ExcelRenderer::DrawCell(const WalkTables& tables, const CellValue& cell) {
    DrawSheetFrame(m_view, m_pass, m_dc);
    if (m_view.LastVisibleColumn < 0 || m_view.LastVisibleRow < 0)
        return;
    const int row = cell.row - m_pass.firstRow, column = cell.column - m_pass.firstColumn;
    // Done before the visibility tests, so that even a cell that is not drawn ends the previous
    // row's overflow.
    if (row != m_overflowRow) {
        m_overflowRow = row;
        m_overflowEnd = 0;
    }
    // The comparison with the row count must stay ahead of the array access, which it keeps in
    // bounds.
    if (row < m_view.ScrollY || row > m_view.LastVisibleRow || row >= m_pass.rows || !m_view.RowHeights[row + 1])
        return;
    if (column < m_view.ScrollX || column > m_view.LastVisibleColumn || column >= m_pass.columns ||
        !m_view.ColumnWidths[column + 1])
        return;
    CellStyle style;
    if (!tables.Style(cell.xf, &style) || style.hidden)
        return;
    int align = style.align;
    // General alignment puts numbers at the right and everything else at the left.
    if (align == 0)
        align = cell.kind == CellValue::Number ? 3 : 1;
    const win::RECT rect = SheetCellRect(m_view, m_pass, column, row);
    FormattedCell shown;
    bool show = false;
    if (cell.kind == CellValue::Number || cell.kind == CellValue::Label) {
        std::string code;
        // Without a usable format code the cell still gets its box, only no text.
        if (tables.FormatCode(style.formatIndex, &code))
            show = FormatExcelValue(code, cell.kind == CellValue::Label, cell.text, cell.number, m_locale, &shown);
    } else if (cell.kind == CellValue::Fixed) {
        shown.text = cell.text;
        show = !cell.text.empty();
    }
    DrawCellBox(tables, style, cell, show ? &shown : nullptr, rect, align);
    if (m_view.SelectionKind == 1 && column == m_view.FoundColumn && row == m_view.FoundRow && !Printing(m_view)) {
        // The rectangle is stored before the host draws, because the call hands over nothing but
        // the DC. It lies one pixel outside the cell.
        m_view.TrackRect = win::RECT{rect.left - 1, rect.top - 1, rect.right + 1, rect.bottom + 1};
        m_pass.host->DrawTrackRect(m_dc);
    }
}

// Row records come in blocks between the cells, so the layout is read in a
// walk of its own before the first drawing walk turns it into edges.
ExcelRenderer::Walk ExcelRenderer::WalkSheet(WalkTables& tables, std::size_t sheetStart, bool layoutOnly) {
    CellWalker cells(m_book, tables);
    // Kind 5 files open with a globals part that holds fonts, formats and shared strings, so it is
    // walked first. In older files the sheet's own records carry the tables.
    bool inGlobals = m_book.Kind() == 5;
    std::size_t at = inGlobals ? 0 : sheetStart;
    BiffRecord r;
    while (m_book.RecordAt(at, &r)) {
        const std::size_t next = r.Next();
        if (IsBofType(r.type)) {
            tables.NoteBof(r);
            // An embedded chart is jumped over whole, so its EOF is not taken for the end of the
            // sheet. A result of 0 reads on with the next record.
            if (const std::size_t past = inGlobals ? 0 : m_book.PastNestedPart(r, sheetStart)) {
                at = past;
                continue;
            }
        } else if (r.type == rec::kEof) {
            // The first EOF closes the globals. The walk jumps to the chosen sheet and keeps the
            // tables filled so far.
            if (inGlobals) {
                inGlobals = false;
                at = sheetStart;
                cells.Reset();
                continue;
            }
            return Walk::SheetEnd;
        } else if (r.type == rec::kFilePass && r.Word(0) != 0) {
            return Walk::Encrypted;
        } else if (r.type == rec::kPassword && r.Word(0) != 0 && !inGlobals) {
            // A password record in the globals does not stop the walk; only one inside the sheet
            // does.
            return Walk::Protected;
        } else if (tables.Note(r)) {
        } else if (!inGlobals) {
            // Only records that the tables did not take get this far. Cells need both arrays, so a
            // sheet without DIMENSIONS draws none.
            if (layoutOnly)
                LayoutRecord(r, tables);
            else if (m_view.ColumnWidths && m_view.RowHeights)
                cells.Read(r, [&](const CellValue& cell) { DrawCell(tables, cell); });
        }
        // Each record moves the walk on by at least its 4-byte header, so even a zero length makes
        // progress.
        at = next;
    }
    return Walk::SheetEnd;
}

// Finds the BOF of the current sheet. On false, status holds the value Run must return: 1 when the
// pane shows a message for a hidden sheet, 0 when there is nothing to draw or print.
bool ExcelRenderer::FindShownSheet(std::size_t* offset, int* status) {
    for (;;) {
        int total = 0;
        const int found = m_book.FindSheet(m_view.CurrentSheet, offset, &m_sheetName, &total);
        m_pass.sheetTotal = total;
        if (found < 0) {
            FreeSheetArrays(m_view);
            *status = 0;
            return false;
        }
        if (found == 0)
            return true;
        if (!Printing(m_view)) {
            const win::RECT all{m_view.DrawOriginX, m_view.DrawOriginY, m_view.DrawOriginX + m_view.DrawWidth,
                                m_view.DrawOriginY + m_view.DrawHeight};
            win::FillRect(m_dc, &all, static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH)));
            m_pass.host->ShowPaneMessage(kPasswordMessage);
            m_pass.host->EnableControls(m_view, false);
            // Holds the last sheet index and not the number of sheets: three sheets give 2.
            if (total > 1)
                m_view.SheetCount = total - 1;
            *status = 1;
            return false;
        }
        // When all sheets are printed a hidden one is passed over; the layout flag is cleared
        // because the next sheet has sizes of its own.
        if (m_pass.printAllSheets && m_view.CurrentSheet + 1 < total) {
            ++m_view.CurrentSheet;
            m_view.SheetLayoutDone = 0;
            continue;
        }
        m_pass.host->ShowErrorBox(kPasswordMessage);
        FreeSheetArrays(m_view);
        *status = 0;
        return false;
    }
}

// Looks for a row with a height beyond the page, so hidden rows at the end do not cause another
// page. With 50 rows, 47 the last visible index and 48 and 49 hidden, the answer is false.
bool ExcelRenderer::RowsRemain() const {
    for (int r = m_view.LastVisibleRow + 1; r < m_pass.rows; ++r)
        if (m_view.RowHeights[r + 1])
            return true;
    return false;
}

bool ExcelRenderer::ColumnsRemain() const {
    for (int c = m_view.LastVisibleColumn + 1; c < m_pass.columns; ++c)
        if (m_view.ColumnWidths[c + 1])
            return true;
    return false;
}

// Pages go across the columns first, then down to the next band of rows, then on to the next
// sheet. An empty page with columns still to come skips the rest of its band; an empty page in the
// last columns ends the sheet.
bool ExcelRenderer::NextPage(bool hadCells, bool* nextSheet) {
    *nextSheet = false;
    // A new band starts again at the first column, and the offsets must be recomputed after the
    // scroll position changes.
    auto downOneBand = [this] {
        m_view.ScrollY = m_view.LastVisibleRow + 1;
        m_view.ScrollX = 0;
        ComputeFrameOffsets(m_view, m_pass);
    };
    if (m_view.LastVisibleColumn >= 0 && ColumnsRemain()) {
        if (hadCells) {
            m_view.ScrollX = m_view.LastVisibleColumn + 1;
            ComputeFrameOffsets(m_view, m_pass);
            return true;
        }
        if (m_view.LastVisibleRow >= 0 && RowsRemain()) {
            downOneBand();
            return true;
        }
    } else if (m_view.LastVisibleRow >= 0 && RowsRemain()) {
        if (hadCells) {
            downOneBand();
            return true;
        }
    }
    *nextSheet = m_pass.printAllSheets && m_view.CurrentSheet + 1 < m_pass.sheetTotal;
    return *nextSheet;
}

// The outer loop takes one sheet per turn, the inner one a page. The result is 1 for a finished
// paint or print, 0 for a missing sheet or a failure, and -1 when encryption or, in print, sheet
// protection stops it.
int ExcelRenderer::Run() {
    m_sheetPage = 1;
    m_overflowEnd = 0;
    for (;;) {
        m_view.FrameDrawn = 0;
        m_view.ColumnOffset = m_view.RowOffset = 0;
        // A repaint reuses the arrays kept in the view. The pass and the entry count are filled
        // again, since the renderer is new for each call.
        if (m_view.SheetLayoutDone && m_view.ColumnWidths && m_view.RowHeights) {
            m_pass.columns = m_view.ColumnCount;
            m_pass.rows = m_view.RowCount;
            m_columnEntries = static_cast<int>(ColumnEdgeCount(m_pass.columns));
            ComputeFrameOffsets(m_view, m_pass);
        } else {
            FreeSheetArrays(m_view);
            m_view.SheetLayoutDone = 0;
            m_columnEntries = 0;
            m_pass.columns = m_pass.rows = 0;
            m_view.ColumnCount = m_view.RowCount = 0;
            // Makes room for 256 columns before any record is read, so that column widths ahead of
            // DIMENSIONS have a place to go.
            if (!AllocateColumns(256)) {
                m_pass.host->ShowErrorBox(kMemoryMessage);
                return 0;
            }
        }
        std::size_t sheetStart = 0;
        int status = 0;
        if (!FindShownSheet(&sheetStart, &status))
            return status;
        if (!Printing(m_view) && m_pass.sheetTotal > 1)
            m_view.SheetCount = m_pass.sheetTotal - 1;
        bool nextSheet = false;
        // The result is not needed: the drawing walk meets the same records and reports encryption
        // or protection itself.
        if (!m_view.SheetLayoutDone) {
            WalkTables tables(m_book);
            WalkSheet(tables, sheetStart, true);
        }
        for (;;) {
            // Fresh tables for each page, because the walk notes the same XF and FORMAT records
            // again and would otherwise count them twice.
            WalkTables tables(m_book);
            m_view.FrameDrawn = 0;
            m_pass.pageEmpty = true;
            // No drawn row has this number, so the first cell clears the overflow left by the
            // previous page.
            m_overflowRow = -1;
            // Moves the origin to the print area for the cells; it goes back to 0 before the
            // header and footer are drawn.
            if (Printing(m_view))
                win::SetViewportOrgEx(m_dc, m_view.DrawOriginX, m_view.DrawOriginY, nullptr);
            const Walk w = WalkSheet(tables, sheetStart, false);
            if (w == Walk::Encrypted) {
                if (Printing(m_view))
                    m_pass.host->ShowErrorBox(kPasswordMessage);
                FreeSheetArrays(m_view);
                return -1;
            }
            if (w == Walk::Protected) {
                if (!Printing(m_view)) {
                    m_pass.host->ShowPaneMessage(kPasswordMessage);
                    m_pass.host->EnableControls(m_view, false);
                    return 1;
                }
                if (m_pass.printAllSheets && m_view.CurrentSheet + 1 < m_pass.sheetTotal) {
                    nextSheet = true;
                    // Leaves without ending the page, so the next sheet prints on the sheet of
                    // paper already started.
                    break;
                }
                m_pass.host->ShowErrorBox(kPasswordMessage);
                FreeSheetArrays(m_view);
                return -1;
            }
            if (!Printing(m_view)) {
                // An empty sheet still gets its (white) frame.
                DrawSheetFrame(m_view, m_pass, m_dc);
                // Comes after the cells so that the selection lies on top of them.
                DrawSheetSelection(m_view, m_pass, m_dc);
                return 1;
            }
            DrawSheetFrame(m_view, m_pass, m_dc);
            const bool hadCells = !m_pass.pageEmpty;
            win::SetViewportOrgEx(m_dc, 0, 0, nullptr);
            // A page without cells gets no header or footer and is not ended below, so the same
            // paper takes the next part.
            if (hadCells) {
                if (m_pass.printHeader)
                    m_pass.host->DrawPageHeader(m_dc, m_pass.printPageNumber);
                m_pass.host->DrawPageFooter(m_dc, m_sheetName, m_sheetPage);
            }
            const bool more = NextPage(hadCells, &nextSheet);
            // The last page returns before EndPage and is still open at that point.
            if (!more)
                return 1;
            if (hadCells) {
                win::EndPage(m_dc);
                if (win::StartPage(m_dc) <= 0)
                    return 0;
                ++m_pass.printPageNumber;
                ++m_sheetPage;
                m_pass.host->ShowPrintedPage(m_pass.printPageNumber);
            }
            if (nextSheet)
                break;
        }
        // The next visible worksheet, from its first page.
        ++m_view.CurrentSheet;
        m_sheetPage = 1;
        m_view.ScrollX = m_view.ScrollY = 0;
        m_view.SheetLayoutDone = 0;
    }
}

} // namespace

// Clearing the pointers allows repeated calls and makes the next Run build the layout again, as it
// tests them. The arrays must come from malloc or realloc.
void FreeSheetArrays(PreviewData& view) {
    std::free(view.ColumnWidths);
    std::free(view.RowHeights);
    view.ColumnWidths = nullptr;
    view.RowHeights = nullptr;
}

// Returns 0 at once for a buffer that is no workbook or a pass without a host, since the renderer
// uses the host unchecked; otherwise it returns what Run gives.
int RenderExcelSheet(const BiffWorkbook& book, PreviewData& view, SheetPass& pass, win::HDC dc,
                     const NumberLocale& locale) {
    if (!book.Kind() || !pass.host)
        return 0;
    ExcelRenderer renderer(book, view, pass, dc, locale);
    return renderer.Run();
}

} // namespace lumen::sheets
