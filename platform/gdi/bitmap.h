// Bitmaps: device-dependent bitmaps are 32-bit pixel arrays (compatible
// bitmaps are always 32 bpp; CreateBitmap also makes 1-bpp masks), DIB
// sections keep the caller's bits in DIB layout. The DIB transfers read and
// write every depth and both row orders; GetDIBits also encodes RLE8 and
// RLE4 as GDI's decoders read them.
//
// Threads: any (bitmaps are plain memory).
#pragma once

#include <QImage>

#include "platform/gdi/gditypes.h"

namespace win {

// 1 or 32 bits per pixel; `bits` (word-aligned rows, top row first) may be null.
HRBL_GDI_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
HRBL_GDI_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HRBL_GDI_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                      DWORD offset);
constexpr DWORD CBM_INIT = 0x04;
HRBL_GDI_API HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                    const BITMAPINFO* info, UINT usage);
// Lines of the DIB (from `start`, counted from the bottom for bottom-up
// DIBs) into the bitmap; the lines written, 0 on failure.
HRBL_GDI_API int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
                           UINT usage);
// Reads the bitmap as a DIB of the header's depth and compression. With no
// bits, fills in the header (bit count 0: the bitmap's own format) and the
// image size, and the colour table for 8 bits and fewer: the DC's palette
// when one is selected, else black and white, the 16 VGA colours or the
// halftone table. An RLE image larger than `biSizeImage` fails (0).
HRBL_GDI_API int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
HRBL_GDI_API LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* bits);
HRBL_GDI_API BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size);

namespace gdi {
// The 1 x 1 monochrome bitmap a new memory DC holds.
HRBL_GDI_API HGDIOBJ DefaultBitmap();
// The bitmap's pixels as an RGB32 image (a copy), null for a bad handle.
HRBL_GDI_API QImage BitmapImage(HBITMAP bitmap);
// A new 32-bit bitmap with the image's pixels.
HRBL_GDI_API HBITMAP BitmapFromImage(const QImage& image);
} // namespace gdi

} // namespace win
