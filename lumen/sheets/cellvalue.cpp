/*
 * Turns one cell record into zero or more CellValue objects and hands each to the caller's
 * callback. CellWalker::Read first takes row, column and XF index, which the cell records keep in
 * the same place, then branches on the record type to decode the value. Shared strings and the
 * BIFF8 flag come from the WalkTables, so the globals must have been noted before cells are read.
 * A formula with a text result spans two records: its position waits in the walker until the
 * STRING record brings the text.
 */
#include "lumen/sheets/cellvalue.h"

#include <cmath>
#include <cstring>

namespace lumen::sheets {
namespace {

// Yields 0 when the eight bytes are not all inside the body; memcpy copes with any alignment of
// the record in the buffer.
double DoubleAt(const BiffRecord& r, std::size_t at) {
    double v = 0;
    if (at + 8 <= r.length)
        std::memcpy(&v, r.body + at, sizeof v);
    return v;
}

} // namespace

std::string BoolErrText(int value, bool isError) {
    if (!isError)
        return value == 0 ? "FALSE" : value == 1 ? "TRUE" : "";
    switch (value) {
    case 0x00: return "NULL!";
    case 0x07: return "DIV/0!";
    case 0x17: return "REF!";
    case 0x1D: return "NAME?";
    case 0x24: return "NUM!";
    case 0x2A: return "N/A!";
    default: return "Error!";
    }
}

bool CellWalker::Read(const BiffRecord& r, const std::function<void(const CellValue&)>& use) {
    const bool biff2 = m_book.Kind() == 2;
    const bool biff8 = m_tables.Biff8();
    CellValue c;
    c.row = r.Word(0);
    c.column = r.Word(2);
    // BIFF2 cells carry three attribute bytes; the XF index is in the first.
    c.xf = biff2 && r.type < 0x0100 ? r.Byte(4) & 0x3F : r.Word(4);
    // Row and column take four bytes; then come three attribute bytes in BIFF2 (value at 7) or a
    // two-byte XF index (value at 6).
    const std::size_t value = biff2 && r.type < 0x0100 ? 7 : 6;
    switch (r.type) {
    case rec::kBlank2:
    case rec::kBlank: use(c); return true;
    case rec::kMulBlank: {
        // Row, first column and a closing last column make 6 bytes, and each cell adds a 2-byte
        // XF: a length of 12 gives 3 cells.
        const int count = r.length >= 6 ? (r.length - 6) / 2 : 0;
        for (int i = 0; i < count; ++i) {
            c.column = r.Word(2) + i;
            c.xf = r.Word(4 + 2 * static_cast<std::size_t>(i));
            use(c);
        }
        return true;
    }
    case rec::kInteger2:
        c.kind = CellValue::Number;
        c.number = r.Word(value);
        use(c);
        return true;
    case rec::kNumber2:
    case rec::kNumber:
        c.kind = CellValue::Number;
        c.number = DoubleAt(r, value);
        if (std::isfinite(c.number))
            use(c);
        return true;
    case rec::kRk:
    case rec::kRk5:
        c.kind = CellValue::Number;
        c.number = DecodeRk(r.Long(6));
        use(c);
        return true;
    case rec::kMulRk: {
        // Each cell is a 2-byte XF and a 4-byte RK number, so a length of 18 gives 2 cells, read
        // at offsets 4 and 10.
        const int count = r.length >= 6 ? (r.length - 6) / 6 : 0;
        c.kind = CellValue::Number;
        for (int i = 0; i < count; ++i) {
            const std::size_t at = 4 + 6 * static_cast<std::size_t>(i);
            c.column = r.Word(2) + i;
            c.xf = r.Word(at);
            c.number = DecodeRk(r.Long(at + 2));
            use(c);
        }
        return true;
    }
    case rec::kLabel2:
    case rec::kLabel:
        c.kind = CellValue::Label;
        c.text = BiffWorkbook::StringAt(r, value, !biff2, biff8);
        use(c);
        return true;
    case rec::kRString: {
        c.kind = CellValue::Label;
        c.text = BiffWorkbook::StringAt(r, 6, true, biff8);
        // The run count follows the 2-byte length and the text at one byte per character: for 5
        // characters it is at 13, and the first pair at 14 and 15.
        const std::size_t runsAt = 8 + static_cast<std::size_t>(r.Word(6));
        const int count = r.Byte(runsAt);
        for (int i = 0; i < count; ++i)
            c.runs.emplace_back(r.Byte(runsAt + 1 + 2 * static_cast<std::size_t>(i)),
                                r.Byte(runsAt + 2 + 2 * static_cast<std::size_t>(i)));
        use(c);
        return true;
    }
    case rec::kLabelSst:
        c.kind = CellValue::Label;
        // An index outside the table gives no cell, yet the record still counts as handled.
        if (m_tables.SharedString(r.Long(6), &c.text, &c.runs))
            use(c);
        return true;
    case rec::kBoolErr2:
    case rec::kBoolErr:
        c.kind = CellValue::Fixed;
        c.text = BoolErrText(r.Byte(value), r.Byte(value + 1) == 1);
        use(c);
        return true;
    case rec::kFormula2:
    case rec::kFormula3:
    case rec::kFormula: {
        m_pendingString = false;
        if (r.length < value + 8)
            return true;
        const std::uint8_t* v = r.body + value;
        // Two 0xFF bytes at the top of the result mark it as no number; the first byte then tells
        // text (0), boolean (1) or error (2).
        if (v[6] == 0xFF && v[7] == 0xFF) {
            if (v[0] == 0) {
                m_pendingString = true;
                m_formula = c;
                return true;
            }
            if (v[0] == 1 || v[0] == 2) {
                c.kind = CellValue::Fixed;
                c.text = BoolErrText(v[2], v[0] == 2);
                use(c);
            }
            return true;
        }
        c.kind = CellValue::Number;
        c.number = DoubleAt(r, value);
        if (std::isfinite(c.number))
            use(c);
        return true;
    }
    case rec::kString2:
    case rec::kString:
        // Other records may stand between the formula and its STRING, since only a new formula, a
        // STRING or Reset clears the flag. A STRING with no formula waiting is skipped.
        if (m_pendingString) {
            m_pendingString = false;
            CellValue s = m_formula;
            s.kind = CellValue::Label;
            s.text = BiffWorkbook::StringAt(r, 0, !biff2, biff8);
            use(s);
        }
        return true;
    default: return false;
    }
}

} // namespace lumen::sheets
