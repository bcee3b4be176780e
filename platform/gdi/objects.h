// GDI objects: pens, brushes, fonts, palettes, bitmaps and regions in one
// process-wide table (this library is shared). A handle carries its slot,
// its kind and a generation, so a deleted handle never names a later object;
// stock objects live for the whole process and DeleteObject ignores them.
//
// Threads: any; the table has its own lock. An object is used by one thread
// at a time (as in GDI); a device context keeps the handles it has selected
// and reads them when it draws.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "platform/gdi/gditypes.h"
#include "platform/gdi/region.h"
#include "platform/gdi/surface.h"

namespace win {

HRBL_GDI_API HGDIOBJ GetStockObject(int index);
HRBL_GDI_API HPEN CreatePen(int style, int width, COLORREF colour);
HRBL_GDI_API HPEN CreatePenIndirect(const LOGPEN* pen);
HRBL_GDI_API HBRUSH CreateSolidBrush(COLORREF colour);
HRBL_GDI_API HBRUSH CreateHatchBrush(int hatch, COLORREF colour);
HRBL_GDI_API HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
// The pattern is the bitmap's top-left 8 x 8 pixels, taken now.
HRBL_GDI_API HBRUSH CreatePatternBrush(HBITMAP bitmap);
// A packed DIB (header, colour table, bits) of at least 8 x 8 pixels.
HRBL_GDI_API HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage);
// FALSE for stock objects and handles that are not live.
HRBL_GDI_API BOOL DeleteObject(HGDIOBJ object);
HRBL_GDI_API DWORD GetObjectType(HGDIOBJ object);
// LOGPEN, LOGBRUSH, LOGFONTA, BITMAP or DIBSECTION, WORD entry count of a
// palette; the bytes written, 0 for a bad handle or a short buffer.
HRBL_GDI_API int GetObjectA(HGDIOBJ object, int bytes, void* out);
// Live objects that are not stock, for leak checks in tests.
HRBL_GDI_API std::size_t LiveObjectCount();

namespace gdi {

enum class Kind : std::uint8_t { Pen = 1, Brush = 2, Palette = 5, Font = 6, Bitmap = 7, Region = 8 };

struct PenData {
    UINT style = PS_SOLID;
    int width = 1;
    COLORREF colour = 0;
};

// A brush pattern: pixels in device colours; a monochrome pattern takes the
// DC's text and background colours when it is drawn.
struct Pattern {
    int width = 8;
    int height = 8;
    bool mono = false;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, top row first; mono: 0 or 1
};

struct BrushData {
    UINT style = BS_SOLID;
    COLORREF colour = 0;
    int hatch = 0;
    std::shared_ptr<const Pattern> pattern;
};

struct FontData {
    LOGFONTA font{};
};

struct PaletteData {
    std::vector<PALETTEENTRY> entries;
};

struct BitmapData {
    int width = 0;
    int height = 0;
    int bitsPixel = 32;
    // The pixels the drawing code works on: 32 bits, top row first.
    std::vector<std::uint32_t> pixels;
    // DIB sections: the caller's view of the bits in DIB layout.
    bool section = false;
    std::vector<std::uint8_t> sectionBits;
    BITMAPINFOHEADER sectionHeader{};
    std::vector<RGBQUAD> sectionColours;
    DWORD sectionMasks[3] = {0, 0, 0};
    // A 32-bit uncompressed section is drawn in place; other depths are
    // copied into `pixels` when selected and back after each drawing call.
    bool sectionDirect = false;

    Surface GetSurface();
    void PullSection();
    void PushSection();
};

struct RegionData {
    Region region;
};

struct Object {
    Kind kind;
    bool stock = false;
    std::variant<PenData, BrushData, FontData, PaletteData, BitmapData, RegionData> data;
};

HRBL_GDI_API HGDIOBJ AddObject(Kind kind, decltype(Object::data) data);
// The live object, or null for a stale, foreign or wrong-kind handle.
HRBL_GDI_API std::shared_ptr<Object> FindObject(HGDIOBJ handle);
HRBL_GDI_API std::shared_ptr<Object> FindObject(HGDIOBJ handle, Kind kind);

// Live objects of one kind that are not stock.
HRBL_GDI_API std::size_t LiveObjectCountOf(Kind kind);

template <typename T>
T* DataOf(const std::shared_ptr<Object>& object) {
    return object ? std::get_if<T>(&object->data) : nullptr;
}

} // namespace gdi
} // namespace win
