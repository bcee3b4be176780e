// The library's depth conversion (DIBFromDIB): the main program's converter
// (shared/dibconversion.h) with the library's palettes (CreateDIBPalette's
// rules) and, for palette method 4, the host's palette in the shared
// context record's PaletteWork.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/gdi/gditypes.h"

namespace lumen {

// Methods: 0 standard set, 1 colour cube, 2 optimised, 3 median cut, 4 the
// host's palette. The source is never changed; null on any failure.
win::HGLOBAL DIBFromDIB(win::HGLOBAL dib, win::DWORD compression, int bits, win::BOOL dither, int method, int reserve);

win::HGLOBAL IndexedToTrueColor(win::HGLOBAL dib);
win::HGLOBAL TrueColorToIndexed(win::HGLOBAL dib, int bits, int method, int reserve);
win::HGLOBAL IndexedToIndexed(win::HGLOBAL dib, int bits, int method, int reserve);
win::HGLOBAL ConvertDibViaBitmap(win::HGLOBAL dib, int bits, win::DWORD compression, int method);

} // namespace lumen
