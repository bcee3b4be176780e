// The cell records of a worksheet as values: numbers, labels (with their
// formatting runs), booleans and errors as fixed texts, and blanks. The
// renderer and the text engine read the same records through here, so both
// show the same values.
//
// Threads: any; one walker per walk.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lumen/sheets/biffworkbook.h"

namespace lumen::sheets {

struct CellValue {
    enum Kind { Blank, Number, Label, Fixed };
    Kind kind = Blank;
    int row = 0, column = 0, xf = 0;
    double number = 0;
    std::string text;
    // Rich text: (character position, font index), from RSTRING or the SST.
    std::vector<std::pair<int, int>> runs;
};

// "TRUE"/"FALSE" and the error texts of a BOOLERR or formula result; empty
// for other values.
std::string BoolErrText(int value, bool isError);

class CellWalker {
public:
    CellWalker(const BiffWorkbook& book, const WalkTables& tables) : m_book(book), m_tables(tables) {}
    // Forgets a string formula waiting for its STRING record.
    void Reset() { m_pendingString = false; }
    // Calls `use` for each cell of a cell record (MULRK and MULBLANK give
    // several); true when the record was a cell record.
    bool Read(const BiffRecord& r, const std::function<void(const CellValue&)>& use);

private:
    const BiffWorkbook& m_book;
    const WalkTables& m_tables;
    bool m_pendingString = false;
    CellValue m_formula;
};

} // namespace lumen::sheets
