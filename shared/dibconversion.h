// Depth and compression conversion of packed DIBs, the one converter both
// the main program and the viewer library run: 1, 4, 8 and 24 bits by our
// own pixel code (a palette by palette type, optionally Floyd-Steinberg
// error diffusion), 16 and 32 bits and RLE through a device bitmap and the
// drawing layer, which does the RLE encoding. The source is never changed;
// every result is a new movable block the caller owns. Nothing is reported;
// a refused target or a failure gives null.
//
// Threads: any (GDI objects are process-wide handles).
#pragma once

#include "platform/gdi/gditypes.h"
#include "shared/variancequantizer.h"

// What differs between the converter's callers.
struct ConversionOptions {
    // Palette type 4: the caller's palette (the library passes its shared
    // palette work block); null gives no palette.
    const win::LOGPALETTE* customPalette = nullptr;
    QuantizerRules rules = kProgramQuantizerRules;
};

// Target depths 1, 4, 8, 16, 24, 32 (0 keeps the source's); compressions
// BI_RGB, BI_RLE4 (4 bits), BI_RLE8 (8 bits), BI_BITFIELDS (16, 32).
win::HGLOBAL ConvertDIB(win::HGLOBAL dib, win::DWORD compression, int bits, bool dither, int paletteType,
                        int reserved, const ConversionOptions& options = {});

win::HGLOBAL ExpandDIBTo24(win::HGLOBAL dib);
win::HGLOBAL ReduceTrueColorDIB(win::HGLOBAL dib, int bits, int paletteType, int reserved,
                                const ConversionOptions& options = {});
win::HGLOBAL ConvertPaletteDIB(win::HGLOBAL dib, int bits, int paletteType, int reserved,
                               const ConversionOptions& options = {});
// A 24-bit copy whose pixels, all but the bottom line's, are palette colours.
win::HGLOBAL DitherDIBToPalette(win::HGLOBAL dib, win::HPALETTE palette, const win::LOGPALETTE* entries);
win::HGLOBAL MapDIBToPalette(win::HGLOBAL dib, win::HPALETTE palette, int bits);
win::HGLOBAL ConvertDIBThroughGDI(win::HGLOBAL dib, int bits, win::DWORD compression, int paletteType,
                                  const ConversionOptions& options = {});
// 16, 24 and 32 bits uncompressed, through two DIB sections.
win::HGLOBAL ConvertTrueColorDIB(win::HGLOBAL dib, win::DWORD compression, int bits);

// A zero-filled 16-, 24- or 32-bit DIB (bit fields 5-6-5 for 16 bits with BI_BITFIELDS).
win::HGLOBAL NewTrueColorDIB(int width, int height, int bits, win::DWORD compression);
// A screen bitmap of the DIB (RLE bits too), drawn with the palette.
win::HBITMAP DIBToDDBWithPalette(win::HGLOBAL dib, win::HPALETTE palette);
// The bitmap read back as a packed DIB of that compression and depth (0: the
// bitmap's), with the palette's colours (the default palette when null).
win::HGLOBAL DDBToDIBFormat(win::HBITMAP bitmap, win::DWORD compression, int bits, win::HPALETTE palette);
