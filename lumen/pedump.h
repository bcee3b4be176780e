// The PE file dump: the headers, data directories, section table, resource
// directory tree, imports and exports of a Win32 program or library, read
// from a read-only view of the file. Every field and table is looked up
// within the view (and, for the section-based parts, within its section's
// raw data); the first one outside ends the dump there, keeping the lines
// already listed. PE32+ files list their headers as far as they share the
// 32-bit layout, and their tables where those do not depend on it.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <string>

#include "lumen/listing.h"

namespace win {
class FileMapping;
}

namespace lumen {

// Each part lists into `out` and answers false when it stopped at a field
// outside the file; the dump then ends.
bool ListPeHeaders(const win::FileMapping& file, ListingWriter& out);
bool ListPeDirectories(const win::FileMapping& file, ListingWriter& out);
bool ListPeSections(const win::FileMapping& file, ListingWriter& out);
bool ListPeResources(const win::FileMapping& file, ListingWriter& out);
bool ListPeImportsExports(const win::FileMapping& file, ListingWriter& out);

// The five parts in order with two empty lines between them.
void ListPeFile(const std::string& path, ListingWriter& out);

// The name of a numbered PE resource type: "CURSOR" ... "VERSION",
// "???_n" for the unnamed ones below 17, the number in hexadecimal above.
std::string PeResourceTypeName(unsigned number);

} // namespace lumen
