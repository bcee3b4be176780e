// GIF files (87a and 89a): the first image read into a packed DIB of 1, 4
// or 8 bits, the header information, the animation test, and writing a DIB
// of 1, 4 or 8 bits. Transparency and interlacing travel through the
// context's Transparent, BackgroundColour and Interlaced fields.
//
// Threads: the library's caller's.
#pragma once

#include <cstdio>

#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"

struct MediaInfo;

namespace lumen {

// The first image of the file; 0 when it cannot be read.
win::HGLOBAL GIFToDIB(win::HWND preview, const char* path);
// 1 when the first block after the colour table is an application extension.
int IsAniGIF(const char* path);
// Size and colours of the first image of the file at offset 0; 1 or 0.
int ReadGifInfo(std::FILE* file, ::MediaInfo* info);
// Past a chain of data sub-blocks up to its zero-length end; false at the
// end of the file or on a failed seek.
bool SkipSubBlocks(std::FILE* f);
// 1 when written, 0 on failure (also for DIBs deeper than 8 bits).
int WriteGifFile(const char* path, win::HGLOBAL dib);

// A locked, zero-filled block for a LOGPALETTE of 256 entries; null (and
// the memory message) when there is no memory.
win::LOGPALETTE* AllocPaletteBuffer();
// Unlocks and frees the block of a pointer AllocPaletteBuffer gave.
void ReleaseLockedBlock(void* pointer);

} // namespace lumen
