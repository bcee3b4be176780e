// JPEG files through libjpeg: reading into a packed DIB (24 bits, or 8 bits
// with a grey table for greyscale files), the header information, and
// writing a DIB of any depth. The progressive flag travels through the
// context's Interlaced field from the reader to the writers.
//
// Threads: the library's caller's; ReadJPEG1 also runs on thumbnail workers
// and then touches only the context fields it documents.
#pragma once

#include <cstdio>

#include "platform/base/types.h"

struct MediaInfo;

namespace lumen {

// The picture of the file; 0 when it cannot be read. A corrupt stream ends
// the read with the rows decoded so far (the rest black).
win::HGLOBAL ReadJPEG1(win::HWND preview, const char* path);
// Size, colours and bit count from the header; 1 or 0.
int ReadJpegInfo(std::FILE* file, ::MediaInfo* info);
// 0 when written, 1 on failure.
int WriteJpegFile(const char* path, win::HGLOBAL dib);

} // namespace lumen
