// Encapsulated PostScript without a PostScript interpreter: the file is
// read line by line; drawings in the one-letter path notation of the
// Illustrator and Corel TRACE families are drawn with the DC, mapped by
// the bounding box; another file's hex image fed to "image" through
// "readhexstring" becomes the library's current image instead.
//
// Threads: the library's caller's (the user-interface thread); the
// current point, the subdivision depth and the readers' counts are
// module-wide, so the renderer is not reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/gditypes.h"

namespace lumen {

// Export 8: 1 drawn to %%Trailer or the end; 0 unreadable, not supported,
// or after an embedded image was decoded into ViewerContext.CurrentDib.
int ShowEPS(win::HWND window, const char* path);
int DrawEPSFile(win::HDC dc, const char* path, int metafileMode);

// One line of at most 256 characters (32 to 127 kept) into `line` (257
// bytes); false at the end of the data.
struct EpsLineReader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t count = 0; // bytes consumed
    bool ReadEPSLine(char* line, char lineEnd);
};

// Line feed when one occurs within the first 256 bytes, else return.
char EpsLineEnd(const std::uint8_t* data, std::size_t size);

// Decodes the hex image of an EPS file into ViewerContext.CurrentDib
// (freeing the image held there); 0.
int ReadEPSImage(const std::uint8_t* data, std::size_t size, char lineEnd);

} // namespace lumen
