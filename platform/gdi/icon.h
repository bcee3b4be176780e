// Icons and cursors made from their images: an icon image as stored in
// programs and icon files is a BITMAPINFOHEADER whose height counts the
// colour (XOR) image and the mask (AND) image, the colour table, the XOR
// rows and the AND rows, every row padded to 32 bits. CheckIconImage is the
// one check of that layout: every part must lie inside the image's bytes
// before anything is decoded or drawn. An icon handle holds the decoded
// colour image and mask (a set mask bit keeps the screen, inverted where
// the colour is not black) and, for a cursor, the hot spot.
//
// Threads: any (icons are plain memory); drawing as the DC's thread.
#pragma once

#include <cstddef>
#include <vector>

#include <QImage>

#include "platform/gdi/gditypes.h"

namespace win {

using HCURSOR = HICON;

constexpr UINT DI_MASK = 0x0001;
constexpr UINT DI_IMAGE = 0x0002;
constexpr UINT DI_NORMAL = 0x0003;
constexpr UINT DI_DEFAULTSIZE = 0x0008;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;

struct IconImageLayout {
    int width = 0;
    int height = 0;       // the picture's, half the header's
    int bitsPerPixel = 0; // planes x bits
    std::size_t headerBytes = 0;
    std::size_t tableBytes = 0;
    std::size_t xorOffset = 0; // from the image's start
    std::size_t xorStride = 0;
    std::size_t andOffset = 0;
    std::size_t andStride = 0;
};

// True when `bytes` bytes at `image` hold a whole icon image: a 40-byte (or
// larger) header of a sane size and depth, uncompressed, and its colour
// table, XOR rows and AND rows inside the image.
HRBL_GDI_API bool CheckIconImage(const void* image, std::size_t bytes, IconImageLayout* out);

// An icon (isIcon) or cursor from an image as stored in a program's
// resources; a cursor's data starts with its hot spot (two 16-bit values).
// version is 0x30000; width and height 0 keep the image's size. Null when
// the image fails the check.
HRBL_GDI_API HICON CreateIconFromResourceEx(const BYTE* data, DWORD size, BOOL isIcon, DWORD version, int width,
                                            int height, UINT flags);
// From the AND and XOR bits as device bitmaps give them: 1-bit AND rows
// padded to 16 bits, XOR rows of `bitsPerPixel` (1 or 32) padded likewise.
HRBL_GDI_API HICON CreateIcon(HINSTANCE instance, int width, int height, BYTE planes, BYTE bitsPerPixel,
                              const BYTE* andBits, const BYTE* xorBits);
HRBL_GDI_API HCURSOR CreateCursor(HINSTANCE instance, int hotX, int hotY, int width, int height, const void* andBits,
                                  const void* xorBits);
// `step` picks the step of an animated cursor (counted again from the
// first past the last).
HRBL_GDI_API BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH background,
                             UINT flags);
HRBL_GDI_API BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
HRBL_GDI_API BOOL DestroyIcon(HICON icon);
HRBL_GDI_API BOOL DestroyCursor(HCURSOR cursor);

// The identifier of the image in a group directory (6-byte header, then
// 14-byte entries; the caller has checked that they lie in its bytes) best
// for our screens: a 32 x 32 image first, then the deepest colour up to 32
// bits; the wanted size and flags do not change that. 0 for none.
HRBL_GDI_API UINT LookupIconIdFromDirectoryEx(const BYTE* directory, BOOL icon, int width, int height, UINT flags);

// A static or animated cursor (or icon) file; null when it is neither.
HRBL_GDI_API HCURSOR LoadCursorFromFileA(const char* path);

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
};
HRBL_GDI_API BOOL GetIconInfo(HICON icon, ICONINFO* info);

namespace gdi {
// One animated cursor of the still steps given (which stay the caller's).
HRBL_GDI_API HICON CreateAnimatedCursor(const std::vector<HICON>& steps);
// 1 for a still icon, the steps of an animated cursor, 0 for no icon.
HRBL_GDI_API std::size_t IconStepCount(HICON icon);
// The icon's pixels as drawn over a background (tests, image lists).
HRBL_GDI_API QImage IconImage(HICON icon, QRgb background);
HRBL_GDI_API QSize IconSize(HICON icon);
HRBL_GDI_API std::size_t LiveIconCount();
} // namespace gdi

} // namespace win
