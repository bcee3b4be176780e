// Windows bitmap files (.BMP, .DIB, .RLE): reading into a packed DIB with
// bottom-up rows (RLE data stays compressed), the header information for
// the image information, and writing a packed DIB back. Every read is
// bounded by the file: sizes are computed in 64 bits and a picture beyond
// the drawing layer's pixel cap is refused before anything is allocated.
//
// Threads: the library's caller's; the readers keep no state of their own.
#pragma once

#include <cstdio>
#include <string>

#include "platform/base/types.h"

struct MediaInfo;

namespace lumen {

// The file header (optional) and bitmap header at the file's position, as a
// zero-filled block: a 40-byte information header (or the 108-byte header
// as stored), room for the bit-field masks, and the colour table in 4-byte
// entries. The file is left after the colour table. Null for anything but
// 12-, 40- and 108-byte headers, or for a header that cannot be a picture.
win::HGLOBAL ReadBmpHeader(std::FILE* file);

// The whole file as a packed DIB; the context's image fields are written
// once the pixels were read. Null on failure; nothing is shown.
win::HGLOBAL ReadBmpFile(const char* path);

// Width, the stored height (sign kept), colours and planes of the file at
// its position, and the context's compression and bit count; 1 or 0.
int GetBmpInfo(std::FILE* file, ::MediaInfo* info);

// The packed DIB as a bitmap file; 0 when the file cannot be made or a
// write falls short.
int WriteBmpFile(win::HGLOBAL dib, const char* path);

} // namespace lumen
