// Targa files: colour-mapped, true-colour and grey pictures, plain or
// run-length coded, read into packed DIBs of 1, 4, 8 or 24 bits; the header
// information; writing DIBs as colour-mapped (type 1) or true-colour
// (type 2) files.
//
// Threads: the library's caller's; the run-length state is the reader's own.
#pragma once

#include <cstdio>

#include "platform/base/types.h"

struct MediaInfo;

namespace lumen {

// The picture of the file; 0 when it cannot be read (a truncated file shows
// the reading error once).
win::HGLOBAL GetTGA(win::HWND preview, const char* path);
// Size and depth from the 18-byte header at offset 0; 1 or 0.
int ReadTgaInfo(std::FILE* file, ::MediaInfo* info);
// 0 when written, 1 on failure.
int WriteTgaFile(const char* path, win::HGLOBAL dib);

} // namespace lumen
