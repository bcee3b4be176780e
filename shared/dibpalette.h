// Palettes for images, by palette type: the image's own colour table, the
// fixed palettes, or one of the two quantisers. The main program's names;
// the viewer library's palette exports are the same functions with its own
// quantiser rules.
//
// Threads: any (GDI palette objects are process-wide handles).
#pragma once

#include "platform/gdi/gditypes.h"
#include "shared/variancequantizer.h"

// Palette types: 0 the halftone palette, 1 the 216-colour cube, 2 adaptive
// (variance splitting), 3 median cut, 4 a palette the caller supplies.
//
// A DIB with a colour table gets that table, at most min(colours used,
// 2^depth, 256, the entries the block holds), whatever the type. Otherwise
// by type and colours (2, 16, 256); null for a combination without a
// palette. `palette` has room for 256 entries and receives the entries.
win::HPALETTE MakeDIBPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int paletteType, int colours, int reserved,
                             const QuantizerRules& rules = kProgramQuantizerRules);

// The first median-cut pass over the image's colours: `colours` entries
// (those past the colours made black).
win::HPALETTE MedianCutPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int colours);

// The variance palette for 256 colours, cut down to `colours` by use.
win::HPALETTE AdaptivePalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int colours, int reserved,
                              const QuantizerRules& rules = kProgramQuantizerRules);

// The palette's entries (up to 256, flags 0), most used by the image's
// pixels first (32-bit counts; 16- and 32-bit pixels are not counted). A
// new 1,032-byte block the caller frees with FreeLogPaletteCopy; null when
// the palette or the image cannot be read.
win::LOGPALETTE* SortPaletteByUsage(win::HGLOBAL dib, win::HPALETTE palette);
