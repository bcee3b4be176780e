// The viewer library's packed-DIB helpers and standard palettes. They share
// the main program's DIB core (shared/dibhelpers.h); where the library's
// rules differ (the bits' offset after bit fields, y counted from the bottom
// line, 12- and 40-byte headers only) they are said here. None reports an
// error; a bad block gives 0 or null.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gditypes.h"

namespace lumen {

// Measuring and addressing a locked header.
win::WORD DibNumColors(const void* header);
win::WORD DibPaletteSize(const void* header);
win::WORD DibColorTableSize(const void* header);
std::uint8_t* FindDibBits(const void* header);
win::LONG DibWidth(const void* header);
win::LONG DibHeight(const void* header);
// y from the first row in the block (the bottom line); null outside the block.
std::uint8_t* DibPixelPtr(const void* header, int x, int y);
// y from the top line; `bitOffset` gets (x x bit count) mod 8.
std::uint8_t* DibPixelPtrTopDown(const void* header, int x, int y, int* bitOffset);
int GetDibPixel(int x, int y, win::DWORD* value, const void* header);
int GetRowPixel(int x, win::DWORD* value, const std::uint8_t* row, int bitCount);
int SetDibPixel(int x, int y, win::DWORD value, void* header);
int SetRowPixel(int x, win::DWORD value, std::uint8_t* row, int bitCount);
win::DWORD DibCompression(win::HGLOBAL dib);
win::WORD DibBitCount(win::HGLOBAL dib);
int LockDibParts(win::HGLOBAL dib, win::BITMAPINFOHEADER** header, win::RGBQUAD** colours, std::uint8_t** bits);
int DibColorCount(win::HGLOBAL dib);
int GetDibInfoHeader(win::HGLOBAL dib, win::BITMAPINFOHEADER* out);

// Creating, copying, freeing.
void InitBitmapInfoHeader(win::BITMAPINFOHEADER* out, int width, int height, int bits);
win::HGLOBAL CreateBlankDib(int width, int height, int bits);
win::HGLOBAL CreateDibWithVgaColors(int bits, int width, int height, int colours);
win::HGLOBAL CreateTrueColorDib(int width, int height, int bits, win::DWORD compression);
win::HGLOBAL CopyGlobalBlock(win::HGLOBAL block);
win::HGLOBAL SwapRedBlueCopy(win::HGLOBAL dib);
void FreeDib(win::HGLOBAL dib);
void StoreDibFormat(win::HGLOBAL dib);
int FillDibColorTable(win::BITMAPINFOHEADER* header, win::HPALETTE palette, int mode);

// Device bitmaps.
win::HGLOBAL BitmapToDib(win::HBITMAP bitmap, win::HPALETTE palette);
win::HGLOBAL DibFromBitmap(win::HBITMAP bitmap, win::DWORD compression, int bits, win::HPALETTE palette);
win::HBITMAP BitmapFromDib(win::HGLOBAL dib, win::HPALETTE palette);
win::HGLOBAL ConvertTrueColorDib(win::HGLOBAL dib, win::DWORD compression, int bits);

// Cursor files: the first image of a cursor file (type 2) as a block, with
// its hot spot; null for other files. An image larger than 32 x 32 is refused.
win::HGLOBAL ReadCursorImage(const std::string& path, win::POINT* hotSpot);
// A monochrome cursor of a cursor image (XOR and AND masks, at most 32 x 32)
// with its hot spot; null when the image does not hold one.
win::HICON CreateCursorFromDib(win::HGLOBAL image, win::POINT hotSpot);
// The first cursor of a cursor file; null when there is none.
win::HICON LoadCursorFile(const std::string& path);
// The cursor drawn at (0, 0) on a white 32 x 32 bitmap; white when the
// cursor cannot be read.
win::HBITMAP CursorFileToBitmap(const std::string& path);

// Standard palettes, built in the caller's LOGPALETTE.
win::HPALETTE CreateCubePalette(win::LOGPALETTE* palette);
win::HPALETTE CreateVgaPalette(win::LOGPALETTE* palette);
win::HPALETTE CreateCubeVgaPalette(win::LOGPALETTE* palette);
win::HPALETTE CreateMonoPalette(win::LOGPALETTE* palette);
void MakeHalftonePalette();
void PaletteToLogPalette(win::HPALETTE palette, win::LOGPALETTE* out);

} // namespace lumen
