// The walk keeps one line at a time; a line is flushed when a cell of
// another row comes or the sheet ends.
#include "lumen/sheets/sheettext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "lumen/sheets/cellvalue.h"

namespace lumen::sheets {
namespace {

class TextWalk {
public:
    TextWalk(const BiffWorkbook& book, const SheetTextRequest& request, SheetTextResult* result)
        : m_book(book), m_req(request), m_result(result), m_tables(book) {}

    int Run();

private:
    void StartSheet() {
        std::fill(std::begin(m_widths), std::end(m_widths), std::uint8_t{10});
        m_hiddenRows.clear();
        m_columns = 0;
        m_lineRow = -1;
        m_line.clear();
    }
    void Flush();
    // False ends the walk with a match.
    bool Cell(const CellValue& cell);
    std::size_t ColumnPosition(int column) const {
        std::size_t p = 0;
        for (int c = 0; c < column && c < 256; ++c)
            p += m_widths[c];
        return p;
    }
    // The next visible worksheet after `m_sheet`; false when none.
    bool NextSheet();

    const BiffWorkbook& m_book;
    const SheetTextRequest& m_req;
    SheetTextResult* m_result;
    WalkTables m_tables;
    std::uint8_t m_widths[256];
    std::vector<bool> m_hiddenRows;
    int m_columns = 0;
    int m_sheet = 0;
    std::size_t m_sheetOffset = 0;
    int m_lineRow = -1;
    std::vector<char> m_line;
    bool m_lineHasText = false;
    bool m_anyText = false;
};

void TextWalk::Flush() {
    if (!m_line.empty() && m_lineHasText) {
        std::size_t n = m_line.size();
        while (n && m_line[n - 1] == ' ')
            --n;
        if (!m_req.match) {
            std::string line(m_line.data(), n);
            line += "\r\n";
            if (m_req.write)
                m_req.write(line.data(), line.size());
            else
                m_result->text += line;
            m_anyText = true;
        }
    }
    m_line.clear();
    m_lineHasText = false;
}

bool TextWalk::Cell(const CellValue& cell) {
    const int row = cell.row, column = cell.column;
    if (row != m_lineRow) {
        Flush();
        m_lineRow = row;
    }
    if (m_line.empty()) {
        std::size_t length = ColumnPosition(std::min(m_columns, 256)) + 10;
        m_line.assign(length, ' ');
    }
    if (column >= 256 || m_widths[column] == 0)
        return true;
    if (row >= 0 && static_cast<std::size_t>(row) < m_hiddenRows.size() && m_hiddenRows[static_cast<std::size_t>(row)])
        return true;
    if (m_req.match) {
        if (row < m_req.row || (row == m_req.row && column < m_req.column))
            return true;
    } else if (m_req.mode == 2 && m_req.selection == 1 && (row != m_req.row || column != m_req.column)) {
        return true;
    }
    CellStyle style;
    if (!m_tables.Style(cell.xf, &style) || style.hidden)
        return true;
    int align = style.align;
    if (align == 0)
        align = cell.kind == CellValue::Number ? 3 : 1;
    if (m_req.match)
        align = 1;
    m_lineHasText = true;
    const std::size_t position = ColumnPosition(column);
    FormattedCell shown;
    bool show = false;
    switch (cell.kind) {
    case CellValue::Number:
    case CellValue::Label: {
        std::string code;
        if (m_tables.FormatCode(style.formatIndex, &code))
            show = FormatExcelValue(code, cell.kind == CellValue::Label, cell.text, cell.number, m_req.locale, &shown);
        break;
    }
    case CellValue::Fixed:
        shown.text = cell.text;
        show = !cell.text.empty();
        break;
    default: break;
    }
    if (!show)
        return true;
    const std::size_t end =
        PlaceFormattedCell(m_line.data(), m_line.size(), position, shown, align, m_widths[column]);
    if (m_req.match && end > position) {
        const std::string text(m_line.data() + position, end - position);
        if (m_req.match(text.c_str())) {
            m_result->foundColumn = column;
            m_result->foundRow = row;
            return false;
        }
    }
    return true;
}

bool TextWalk::NextSheet() {
    int total = 0;
    for (int s = m_sheet + 1;; ++s) {
        std::size_t offset = 0;
        const int found = m_book.FindSheet(s, &offset, nullptr, &total);
        if (found < 0 || s >= total || m_book.Kind() != 5)
            return false;
        if (found == 0) {
            m_sheet = s;
            m_sheetOffset = offset;
            return true;
        }
    }
}

int TextWalk::Run() {
    int total = 0;
    m_sheet = m_req.sheet;
    int found = m_book.FindSheet(m_sheet, &m_sheetOffset, nullptr, &total);
    m_result->sheetTotal = total;
    if (m_req.mode == 1) {
        while (found > 0 && m_book.Kind() == 5 && m_sheet + 1 < total)
            found = m_book.FindSheet(++m_sheet, &m_sheetOffset, nullptr, &total);
        if (found != 0)
            return -1;
    } else if (found != 0) {
        return -1;
    }
    StartSheet();
    bool inGlobals = m_book.Kind() == 5;
    bool inSheet = !inGlobals;
    std::size_t at = inGlobals ? 0 : m_sheetOffset;
    CellWalker cells(m_book, m_tables);
    BiffRecord r;
    while (m_book.RecordAt(at, &r)) {
        std::size_t next = r.Next();
        if (IsBofType(r.type)) {
            m_tables.NoteBof(r);
            // A nested part (an embedded chart) is passed over whole.
            if (const std::size_t past = inSheet ? m_book.PastNestedPart(r, m_sheetOffset) : 0) {
                at = past;
                continue;
            }
        } else if (r.type == rec::kEof) {
            if (inGlobals) {
                inGlobals = false;
                inSheet = true;
                at = m_sheetOffset;
                cells.Reset();
                continue;
            }
            Flush();
            if (m_req.mode == 1 && NextSheet()) {
                StartSheet();
                cells.Reset();
                at = m_sheetOffset;
                continue;
            }
            break;
        } else if (r.type == rec::kFilePass) {
            return -1;
        } else if (r.type == rec::kPassword && r.Word(0) != 0 && inSheet) {
            if (m_req.mode == 2)
                return -1;
            m_line.clear();
            m_lineHasText = false;
            if (!NextSheet())
                break;
            StartSheet();
            cells.Reset();
            at = m_sheetOffset;
            continue;
        } else if (m_tables.Note(r)) {
        } else if (r.type == rec::kDimensions || r.type == rec::kDimensions2) {
            const bool biff8 = m_tables.Biff8();
            m_columns = std::min<int>(biff8 ? r.Word(10) : r.Word(6), 256);
        } else if (r.type == rec::kRow || r.type == rec::kRow2) {
            // The row's option flags exist from BIFF3 on.
            if (m_book.Kind() >= 3 && (r.Byte(12) & 0x30)) {
                const std::size_t row = r.Word(0);
                if (row >= m_hiddenRows.size())
                    m_hiddenRows.resize(row + 1, false);
                m_hiddenRows[row] = true;
            }
        } else if (r.type == rec::kDefColWidth) {
            std::fill(std::begin(m_widths), std::end(m_widths), static_cast<std::uint8_t>(r.Word(0) & 0xFF));
        } else if (r.type == rec::kColWidth) {
            const int width = (r.Word(2) >> 8) + 1;
            for (int c = r.Byte(0); c <= r.Byte(1); ++c)
                m_widths[c] = static_cast<std::uint8_t>(std::min(width, 255));
        } else if (r.type == rec::kColInfo) {
            const int width = r.Byte(8) & 1 ? 0 : r.Word(4) >> 8;
            const int last = std::min<int>(r.Word(2), 255);
            for (int c = r.Word(0); c <= last; ++c)
                m_widths[c] = static_cast<std::uint8_t>(width);
        } else if (inSheet) {
            bool go = true;
            cells.Read(r, [&](const CellValue& cell) {
                if (go)
                    go = Cell(cell);
            });
            if (!go) {
                return 1;
            }
        }
        at = next;
    }
    if (m_req.match)
        return 0;
    return m_anyText ? 1 : 0;
}

} // namespace

int ParseExcelSheet(const BiffWorkbook& book, const SheetTextRequest& request, SheetTextResult* result) {
    *result = SheetTextResult();
    if (!book.Kind())
        return -1;
    TextWalk walk(book, request, result);
    return walk.Run();
}

} // namespace lumen::sheets
