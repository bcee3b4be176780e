// Named streams of compound files and the text of fast-saved Word files
// rebuilt from their piece tables. The word-processor text, the content
// search and the sheet readers read their compound files through here.
// Every block handed out is movable, locked once and owned by the caller.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace lumen {

// Stream kinds of ReadCompoundStream.
enum CompoundStreamKind : int {
    kStreamWorkbook = 0, // "Book" or "Workbook"
    kStreamWordDocument = 1,
    kStreamWorks = 2, // "MN0"
    kStreamWordPerfect = 3, // "PerfectOffice_MAIN"
    kStreamTable0 = 4,
    kStreamTable1 = 5,
};

// The most bytes taken from one stream (and from a document file that is no
// compound file): far more text than a pane shows or a search wants, and a
// bound on what a hostile or sparse file can cost.
inline constexpr std::size_t kDocumentStreamMax = std::size_t{64} << 20;

// Bytes read by the last successful ReadCompoundStream, or produced by the
// last ReassembleWordPieces.
extern std::uint32_t CompoundStreamSize;

// The stream of `kind` (searched depth first through the storages; at most
// kDocumentStreamMax bytes of it), zero-filled past its end; null when the file is no compound file, the
// stream is missing or empty, or the read fails.
win::HGLOBAL ReadCompoundStream(const wchar_t* path, int kind);

// The "WordDocument" stream of a compound Word file, or the text rebuilt
// from its piece table in its place (`reassembled` set to 1); null when the
// file is no compound file or has no such stream.
win::HGLOBAL ReadWordDocument(const char* path, int* reassembled);

// The text of a fast-saved Word 2, 6/7 or 97 document in piece order (and
// of a Word 97 document with 16-bit text); the main data is
// CompoundStreamSize bytes long. Null when the document is not fast-saved or
// its piece table is corrupt.
win::HGLOBAL ReassembleWordPieces(win::HGLOBAL main, win::HGLOBAL table0, std::uint32_t table0Size,
                                  win::HGLOBAL table1, std::uint32_t table1Size);

} // namespace lumen
