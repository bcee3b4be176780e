// The main program's packed-DIB helpers: measures, pixel access, blocks,
// conversions to and from device bitmaps, drawing and the view palettes.
// A packed DIB is one movable global block: header, colour table, rows.
// Every accessor checks the block first (header kind, colour table, rows
// inside the block); a pointer that starts a global block is bounded by that
// block's size, any other pointer by what its header says. A bad block gives
// 0 or null, never a read outside it.
//
// Threads: any (no state; the palette calls touch the shared context record
// only when told to).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/dib.h"
#include "platform/gdi/gditypes.h"

struct ViewerContext;

// Header measures (0 for an unknown header kind).
win::DWORD GetDIBHeaderKind(const void* header);
win::DWORD DIBStride(win::LONG width, int bpp);
win::DWORD GetDIBBitsOffset(const void* header);
win::DWORD GetDIBTotalSize(const void* header);
int FillBitmapFileHeader(const void* header, win::BITMAPFILEHEADER* out);

// Colour table and pixels (12- and 40-byte headers; later headers as 40).
win::DWORD CountDIBColors(const void* header);
win::DWORD ColorTableBytes(const void* header);
std::uint8_t* GetDIBPixels(const void* header);
win::LONG DIBPixelWidth(const void* header);
win::LONG DIBPixelHeight(const void* header);
int ReadDIBHeaderInfo(win::HGLOBAL dib, win::BITMAPINFOHEADER* out);
// Null when the pixel is outside the picture or its byte outside the block.
std::uint8_t* DIBPixelPtr(const void* header, int x, int y);
std::uint8_t* DIBPixelPtrBottomUp(const void* header, int x, int y);
int ReadRowPixel(int x, win::DWORD* value, const std::uint8_t* row, int bpp);
int WriteRowPixel(int x, win::DWORD value, std::uint8_t* row, int bpp);
// Pixel x of a row of any uncompressed depth as its stored value: an index,
// a 16-bit word, or the bytes of a 24- or 32-bit pixel (first byte lowest).
std::uint32_t ReadRawPixel(const std::uint8_t* row, int x, int bpp);
void WriteRawPixel(std::uint8_t* row, int x, int bpp, std::uint32_t value);
int GetDIBPixel(int x, int y, win::DWORD* value, const void* header);
int SetDIBPixel(int x, int y, win::DWORD value, void* header);

// A locked block measured once: its header and table read by the drawing
// layer's bounded parser, its rows known to lie inside the block. The image
// operations read pixels only through a view, so a damaged header cannot
// lead them outside the block.
struct DibView {
    std::uint8_t* header = nullptr;
    win::gdi::DibInfo info;
    std::uint8_t* bits = nullptr;
    std::size_t bitsBytes = 0;
    // Row `y` of the picture, 0 the top line (uncompressed views only).
    std::uint8_t* Row(int y) const {
        int stored = info.topDown ? y : info.height - 1 - y;
        return bits + static_cast<std::size_t>(stored) * info.stride;
    }
    // The colour of a colour-table index; an index beyond the table reads as index 0.
    win::RGBQUAD Entry(std::uint32_t index) const {
        if (index < info.colours.size())
            return info.colours[index];
        return info.colours.empty() ? win::RGBQUAD{0, 0, 0, 0} : info.colours[0];
    }
};
// False for an unknown or damaged header, or (unless `compressedToo`) for
// compressed bits or rows that do not fit in the block.
bool ViewDib(const void* header, DibView* out, bool compressedToo = false);

// The largest picture the image operations make, as width x height x bits
// per pixel (default 2^32 bits, 512 MiB); sizes are reckoned in 64 bits and
// a larger result is refused before anything is allocated.
std::uint64_t GetDibSizeCap();
void SetDibSizeCap(std::uint64_t bits);
bool DibWithinSizeCap(std::int64_t width, std::int64_t height, int bpp);

// Blocks and conversions.
win::HGLOBAL DuplicateGlobalBlock(win::HGLOBAL block, bool shareable = false);
win::HGLOBAL NewBlankDIB(int width, int height, int bpp);
win::HGLOBAL NewDIBWithVGATable(int bpp, int width, int height, int colours);
win::HBITMAP DIBToDDB(win::HGLOBAL dib, win::HPALETTE palette);
win::HGLOBAL DDBToDIB(win::HBITMAP bitmap, win::HPALETTE palette);
win::HGLOBAL RemapDIBToPalette(win::HGLOBAL dib, win::HPALETTE palette);
void StretchScanline(const void* destHeader, const void* srcHeader, int dx0, int dx1, int sx0, int sx1,
                     const std::uint8_t* srcRow, std::uint8_t* destRow);
// Scan lines drawn, 0 for a bad block. `versionClass` is the platform's
// class (GetWindowsVersionClass): 3 and up stretch with HALFTONE.
int PaintDIB(win::HDC dc, const win::RECT* dest, win::HGLOBAL dib, const win::RECT* src, win::HPALETTE palette,
             bool stretch, int versionClass = 6);
int PaintDIBAuto(win::HDC dc, const win::RECT* dest, win::HGLOBAL dib, const win::RECT* src, win::HPALETTE palette,
                 int versionClass = 6);

// Palettes.
win::HPALETTE CreateCube216Palette(win::LOGPALETTE* palette);
win::HPALETTE CreateStandard16Palette(win::LOGPALETTE* palette);
win::HPALETTE CreateBlackWhitePalette(win::LOGPALETTE* palette);
win::HPALETTE CreateCubeSnapped16Palette(win::LOGPALETTE* palette);
void CopyPaletteEntries(win::HPALETTE palette, win::LOGPALETTE* out, int most);
win::LOGPALETTE* NewLogPaletteCopy(win::HPALETTE palette, int most);
void FreeLogPaletteCopy(win::LOGPALETTE* block);
// `paletteType` is the option "palette type" (1: the colour cube). Without a
// buffer the palette goes to the context record's CurrentPalette and
// PaletteWork, replacing (deleting) the one there.
void MakeViewPalette(win::LOGPALETTE* out, int paletteType, ViewerContext* context);
