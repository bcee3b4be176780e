// The library's geometric operations on images: quarter turns of a device
// bitmap and of packed DIBs, mirroring, pasting with a transparent value,
// filling a rectangle, resizing (nearest or two-pass Lanczos-3) and
// cropping. Positions count from the picture's top-left pixel whatever the
// row order. New DIBs have the source's depth and colour table; a result
// larger than the configured size cap (shared/dibhelpers.h) is refused
// before it is allocated. Failures give null, silently, except the filtered
// resize, which says when it cannot have its contributor lists.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/gdi/gditypes.h"

namespace lumen {

constexpr win::DWORD kScaleFiltered = 0x10000;

// A quarter turn counter-clockwise, pixel by pixel through memory DCs.
win::HBITMAP Rotate90(win::HBITMAP bitmap);
// A quarter turn clockwise.
win::HGLOBAL RotateDIB(win::HGLOBAL dib);
win::HGLOBAL FlipVDIB(win::HGLOBAL dib);
win::HGLOBAL FlipHDIB(win::HGLOBAL dib);
// `transparent`: a colour value (red in the low byte), an index for 1, 4 and
// 8 bits, a 16-bit pixel value; -1 for none. Changes the target in place.
win::HGLOBAL PasteDIB(win::HGLOBAL target, win::HGLOBAL source, int x, int y, win::LONG transparent);
win::HGLOBAL PatCopyDIB(win::HGLOBAL dib, int x, int y, int width, int height, win::DWORD value);
// With kScaleFiltered the source is freed once the first pass is done.
win::HGLOBAL MyScaleDIB(win::HGLOBAL dib, int width, int height, win::DWORD flags);
win::HGLOBAL MyCropDIB(win::HGLOBAL dib, int left, int top, int right, int bottom);

} // namespace lumen
