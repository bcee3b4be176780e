// Photo CD images as packed DIBs through the Photo CD calls: the resolution
// chosen from the drawing area (PCDToDIB) or given (the Select Size answer).
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/base/types.h"

namespace lumen {

// The image at resolution 1 to 6 (any other value is 6) as a new packed
// DIB, 0 when the file does not open or lacks that resolution. Writes the
// frame size and the image facts into the context record.
win::HGLOBAL ReadPcdImage(const char* path, int resolution);

// The resolution for a drawing area: the first whose limits both hold.
int PcdResolutionForArea(int width, int height);

// PCDToDIB.
win::HGLOBAL PCDToDIB(const char* path);

} // namespace lumen
