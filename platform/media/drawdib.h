// DrawDib: the video drawing calls of the animation player, over
// StretchDIBits on any DC. A handle remembers the format given to
// DrawDibBegin; DrawDibRealize makes and realises a palette from that
// format's colour table.
//
// Threads: the thread that owns the DC.
#pragma once

#include "platform/gdi/gditypes.h"

namespace win {

struct HDRAWDIB__;
using HDRAWDIB = HDRAWDIB__*;

constexpr UINT DDF_SAME_HDC = 0x0004;
constexpr UINT DDF_SAME_DRAW = 0x0008;
constexpr UINT DDF_BACKGROUNDPAL = 0x0200;

// Null when no handle can be made.
HDRAWDIB DrawDibOpen();
BOOL DrawDibClose(HDRAWDIB drawDib);
// Width or height -1 in the destination: the source's.
BOOL DrawDibBegin(HDRAWDIB drawDib, HDC dc, int destWidth, int destHeight, const BITMAPINFOHEADER* format,
                  int sourceWidth, int sourceHeight, UINT flags);
BOOL DrawDibEnd(HDRAWDIB drawDib);
// The DIB's pixels (bits null: right after the header and its colour table).
BOOL DrawDibDraw(HDRAWDIB drawDib, HDC dc, int x, int y, int width, int height, const BITMAPINFOHEADER* format,
                 const void* bits, int sourceX, int sourceY, int sourceWidth, int sourceHeight, UINT flags);
// Entries of the palette realised on the DC (0 for a format without a table).
UINT DrawDibRealize(HDRAWDIB drawDib, HDC dc, BOOL background);

} // namespace win
