// The program file viewer: DisplayExe lists a program's headers and tables
// in the quick-view pane's list box (a 16-bit program's NE header and
// tables, a PE file's dump, otherwise the DOS header) and keeps the parsed
// ExeInfo with the pane. The listings of the NE and DOS parts are here;
// each walk is bounded by the tables as they were read.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "lumen/exeinfo.h"
#include "lumen/listing.h"

namespace lumen {

int DisplayExe(win::HWND preview);

// The listing of a parsed program into `out`, as DisplayExe adds it.
void ListExecutable(const ExeInfo& info, bool isPe, ListingWriter& out);

void ListNeHeader(const ExeInfo& info, ListingWriter& out);
void ListDosHeader(const ExeInfo& info, ListingWriter& out);
void ListEntryTable(const ExeInfo& info, ListingWriter& out);
void ListSegmentTable(const ExeInfo& info, ListingWriter& out);
void ListResourceTable(const ExeInfo& info, ListingWriter& out);
void ListImportedNames(const ExeInfo& info, ListingWriter& out);
void ListResidentNames(const ExeInfo& info, ListingWriter& out);
void ListNonResidentNames(const ExeInfo& info, ListingWriter& out);

// The name of a numbered 16-bit resource type (number without the high
// bit): "CURSOR" ... "NAME TABLE", "unknown" for the others.
const char* NeResourceTypeName(unsigned number);

} // namespace lumen
