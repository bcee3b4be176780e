// PNG files through libpng: reading into a packed DIB at the file's depth
// (1, 4 or 8 bits with its palette or a grey ramp, else 24 bits; alpha
// dropped), and writing a DIB as a palette or RGB image. Transparency, the
// background colour and interlacing travel through the context's
// Transparent, BackgroundColour and Interlaced fields.
//
// Threads: the library's caller's.
#pragma once

#include "platform/base/types.h"

namespace lumen {

// The picture of the file; 0 when it cannot be read.
win::HGLOBAL ReadPNG(win::HWND preview, const char* path);
// 1 when written, 0 on failure.
int WritePngFile(const char* path, win::HGLOBAL dib);

} // namespace lumen
