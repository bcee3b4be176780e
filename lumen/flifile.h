// FLI and FLC animations as still images: the frame count and size, and one
// frame decoded (from the first frame up to it) into an 8-bit packed DIB
// with the colours of the first frame that has any.
//
// Threads: the library's caller's (the results go to the context record).
#pragma once

#include <cstdio>

struct MediaInfo;

namespace lumen {

// Size and frame count from the 128-byte header at the file's position; 1 or 0.
int ReadFliInfo(std::FILE* file, ::MediaInfo* info);
// Frame `frame` (from 1; 0 means 1; prefix records count as frames) into the
// context's CurrentDib, with a palette of its colours as CurrentPalette; 1 or 0.
int ReadFliFrame(const char* path, int frame);

} // namespace lumen
