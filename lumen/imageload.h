// A file as the library's current image, and facts about an image without
// decoding it, by ViewerContext.FileType; the binary-file test of the print
// services.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/base/types.h"

struct MediaInfo;

namespace lumen {

// CreateImageFromFile: 1 for every code it handles (whether or not an image
// was left in CurrentDib or CurrentBitmap), 0 for the others and an empty path.
int CreateImageFromFile(const char* path);

// GetImageInfo: 1 when the information was read.
int GetImageInfo(const char* path, ::MediaInfo* info);

// True when the first 512 bytes make the file binary: at some byte that is
// 0 or 128 and above, such bytes so far number at least the others.
bool IsBinaryFile(const char* path);

} // namespace lumen
