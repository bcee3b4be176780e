// The one BMP reader of the program and the viewer library: bitmap files
// (with or without their 14-byte file header) into packed DIBs with
// bottom-up rows; a core header becomes a 40-byte header, RLE data stays
// compressed. Every read is bounded by the file: sizes are computed in 64
// bits and a picture beyond the drawing layer's pixel cap is refused before
// anything is allocated.
//
// Threads: any; the readers keep no state and touch no shared record.
#pragma once

#include <cstdio>

#include "platform/base/types.h"

namespace hrbl {

// The file header (optional) and bitmap header at the file's position, as a
// zero-filled block: a 40-byte information header (or the 108-byte header
// as stored), room for the bit-field masks, and the colour table in 4-byte
// entries. The file is left after the colour table. Null for anything but
// 12-, 40- and 108-byte headers, or for a header that cannot be a picture.
win::HGLOBAL ReadDIBHeaderFromFile(std::FILE* file);

// The whole file as a packed DIB; an uncompressed picture always gets
// max(biSizeImage, stride x height) bytes, zero beyond the file, an RLE
// stream its biSizeImage bounded by the file. The header's compression and
// bit count go to the out parameters that are given. Null on failure.
win::HGLOBAL ReadBmpToDIB(const char* path, win::DWORD* compression, win::WORD* bitCount);

} // namespace hrbl
