// PCX files: run-length coded rows of one to four planes read into packed
// DIBs of 1, 4, 8 or 24 bits, the header information and signature test,
// and writing DIBs of 1, 4, 8 or 24 bits.
//
// Threads: the library's caller's.
#pragma once

#include <cstdio>

#include "platform/base/types.h"

struct MediaInfo;

namespace lumen {

// The picture of the file; 0 when it cannot be read. Rows missing at the
// file's end stay colour 0.
win::HGLOBAL PCXToDIB(win::HWND preview, const char* path);
// Size, planes and colours from the 128-byte header at offset 0; 1 or 0.
int ReadPcxInfo(std::FILE* file, ::MediaInfo* info);
// 1 when the file's first 128 bytes are a PCX header we read: maker byte 10,
// RLE encoding, and a depth and plane count that go together.
int IsPcxFile(std::FILE* file);
// 0 when written, 1 on failure.
int WritePcxFile(win::HGLOBAL dib, const char* path);

} // namespace lumen
