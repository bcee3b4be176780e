// The dBASE table viewer: the header, the field descriptors and every
// record of a ".dbf" file, one line each, into the preview's list box.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "lumen/listing.h"
#include "platform/base/types.h"

namespace lumen {

// The listing of a table; 0 (nothing written) for a file that is no table
// of the versions read (0x03, 0x83, 0x8B, 0xF5). `extent` receives the
// characters of the widest line the list box needs.
int ListDbfTable(const char* path, ListingWriter& out, int* extent);

// DisplayDBF: 1 when the table was listed into the preview's list box.
int DisplayDBF(win::HWND preview, const char* path);

} // namespace lumen
