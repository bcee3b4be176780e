// TIFF files: read through libtiff into packed DIBs of 1, 4, 8 or 24 bits,
// their facts read by our own IFD parser, the signature test, and DIBs of
// 1, 4, 8 or 24 bits written by our own writer (one row per strip; none,
// PackBits or LZW).
//
// Threads: the library's caller's.
#pragma once

#include <cstdio>

#include "platform/base/types.h"

struct MediaInfo;

namespace lumen {

// The picture of the file, the file's first row at the top; 0 when libtiff
// cannot read it or its samples are not 1, 4 or 8 bits of one sample or 8
// bits of three.
win::HGLOBAL ReadTiffFile(const char* path);
// ReadTiffFile; the window is not used.
win::HGLOBAL TIFToDIB(win::HWND window, const char* path);
// Size, colours and compression from the IFDs of the file at offset 0; 1 or 0.
// Follows the IFD chain past reduced images, at most kMaxTiffIfds IFDs and
// never the same IFD twice.
int ReadTiffInfo(std::FILE* file, ::MediaInfo* info);
constexpr int kMaxTiffIfds = 32;
// 1 for "II" or "MM" followed by 42 in that byte order; sets the context's
// TiffBigEndian for the reader that follows.
int IsTiffFile(std::FILE* file);
// Non-zero when written, 0 on failure. Compressed when the context's
// TiffCompress is set: PackBits for 1-bit pictures, LZW for the others.
// A 24-bit DIB's pixels are written in the byte order they stand in, which
// the caller makes red, green, blue.
int WriteTiffFile(const char* path, win::HGLOBAL dib);

} // namespace lumen
