// The library's colour quantisation and palette choice: the popularity map
// (CreateColorMap, 5-6-5 cells, 16- and 32-bit pixels through their masks),
// the variance-splitting palette and its inverse map (MakePalette,
// DibReduce), the median cut (MedianCutQuantize) and the palette exports
// that choose between a DIB's own table, the standard palettes and these.
// The quantisers are the main program's (shared/), run with the library's
// rules (pad pixels counted, colours-used stored, 64-bit variances).
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstdint>

#include "platform/gdi/gditypes.h"

namespace lumen {

win::HPALETTE CreateColorMap(win::BITMAPINFOHEADER* header, win::LOGPALETTE* palette, int n);
win::HPALETTE MakePalette(win::BITMAPINFOHEADER* header, std::uint8_t* map, win::LOGPALETTE* palette, int colours,
                          int reserve);
// A new 8-bit DIB (zero-filled, handed over locked once); null for a source
// depth it does not map (1, 4, 8, 16, 24, 32 uncompressed).
win::HGLOBAL DibReduce(const win::BITMAPINFOHEADER* header, const void* bits, win::HPALETTE palette,
                       const std::uint8_t* map);
int MedianCutQuantize(const std::uint8_t* pixels, int width, int height, std::uint8_t* indices, std::uint8_t* first,
                      std::uint8_t* second, std::uint8_t* third, int colours);
win::HPALETTE CreateOptimizedPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int count, int reserve);
win::HPALETTE CreateMedianCutPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int count);
// The palette's entries by use in the image, most used first (32-bit
// counts); a 1,032-byte block freed with FreeLogPaletteCopy.
win::LOGPALETTE* CountPaletteUse(win::HGLOBAL dib, win::HPALETTE palette);
int MinimumDibDepth(win::HGLOBAL dib);
win::HPALETTE CreateDIBPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int method, int count, int reserve);
int CreateDIBLogPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int method, int count, int reserve);

} // namespace lumen
