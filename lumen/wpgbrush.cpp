// WPG brushes, fill patterns and gradients.
#include "lumen/wpgbrush.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/region.h"
#include "platform/gdi/syscolors.h"
#include "shared/viewercontext.h"

namespace lumen {

// Makes the brushes that fill WPG shapes and paints their linear and radial gradients.
// SelectWPG1Brush and SelectWPG2Brush turn a record into a GDI brush, select it into the DC and
// keep it in a static slot, one for each version. The version-2 path also leaves colours, pattern
// and gradient type in the viewer context, where later records build on them, so its set-up
// operation has to come first. SetWPGGradient adds the angle and the centre, and FillWPGRegion
// then chooses between a gradient and the selected brush. ReleaseWPGBrushes takes the brushes out
// of the DC and deletes them.
const std::uint8_t kWpgPatternColours[16][3] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

// One byte a row, with the top bit as the leftmost pixel; a set bit takes the fore colour and a
// clear one the back colour. Entries 0 and 1 are all clear, so they give a plain back colour too.
const std::uint8_t kWpgPatterns[64][8] = {
    {}, {},
    {0x66, 0xCC, 0x99, 0x33, 0x66, 0xCC, 0x99, 0x33},
    {0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88, 0x11},
    {0x08, 0x10, 0x20, 0x40, 0x80, 0x01, 0x02, 0x04},
    {0xDD, 0xDD, 0x77, 0x77, 0xDD, 0xDD, 0x77, 0x77},
    {0xAA, 0x11, 0xAA, 0x44, 0xAA, 0x11, 0xAA, 0x44},
    {0x01, 0x82, 0x44, 0x28, 0x10, 0x28, 0x44, 0x82},
    {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},
    {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88},
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
    {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x20, 0x00},
    {0x22, 0x00, 0x88, 0x00, 0x22, 0x00, 0x88, 0x00},
    {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44},
    {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55},
    {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD},
    {0x77, 0xFF, 0xDD, 0xFF, 0x77, 0xFF, 0xDD, 0xFF},
    {0xFF, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF},
    {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF},
    {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00},
    {0xFF, 0x99, 0x99, 0xFF, 0xFF, 0x99, 0x99, 0xFF},
    {0x88, 0x88, 0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88},
    {0x08, 0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08},
    {0xCC, 0x66, 0x33, 0x99, 0xCC, 0x66, 0x33, 0x99},
    {0x44, 0x22, 0x11, 0x88, 0x44, 0x22, 0x11, 0x88},
    // 26 to 63: background only.
};

// COLORREF keeps red in the low byte, so 0x800000 at index 1 is blue 128. kWpg1PatternIndex sends
// that index to entry 4 of kWpgPatternColours, {0, 0, 128}, because the two tables are in
// different orders.
const win::COLORREF kWpg1Colours[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

namespace {

// Version-1 colour index to pattern colour index.
constexpr int kWpg1PatternIndex[16] = {0, 4, 2, 6, 1, 5, 3, 8, 7, 12, 10, 14, 9, 13, 11, 15};

// Each slot owns its brush; null means there is nothing to delete.
struct Brushes {
    win::HBRUSH v1 = nullptr;
    win::HBRUSH v2 = nullptr;
};

// One pair serves every DC, so a brush selected for a second DC replaces the one made for the
// first.
Brushes& Current() {
    static Brushes brushes;
    return brushes;
}

// Takes ownership of `brush`. A null brush, from a failed creation, leaves the slot and the
// selection as they were.
void Replace(win::HDC dc, win::HBRUSH* slot, win::HBRUSH brush) {
    if (!brush)
        return;
    // The new brush goes in first, because GDI does not delete a brush that is still selected into
    // a DC.
    win::SelectObject(dc, brush);
    if (*slot)
        win::DeleteObject(*slot);
    *slot = brush;
}

// Bytes past the end read as 0, so the callers can decode a short record without checking its size
// first.
std::uint8_t At(WpgData r, std::size_t i) {
    return i < r.size ? r.data[i] : 0;
}
// Low byte first: 0x34 0x12 gives 0x1234.
unsigned U16(WpgData r, std::size_t i) {
    return static_cast<unsigned>(At(r, i) | At(r, i + 1) << 8);
}

// Three bytes, or the low bytes of three 16-bit values.
win::COLORREF ColourAt(WpgData r, std::size_t i, bool wide) {
    return wide ? win::RGB(At(r, i), At(r, i + 2), At(r, i + 4)) : win::RGB(At(r, i), At(r, i + 1), At(r, i + 2));
}

int Clamp(int v) {
    return std::clamp(v, 0, 255);
}

// The colour `n` / `bands` of the way along the differences. With dr = 100, n = 3 and bands = 6,
// red moves by 50. Multiplying before dividing keeps the small steps that an integer dr / bands
// would lose.
win::COLORREF Blend(win::COLORREF c1, int n, int dr, int dg, int db, int bands) {
    if (bands <= 0)
        return c1;
    return win::RGB(Clamp(win::GetRValue(c1) + n * dr / bands), Clamp(win::GetGValue(c1) + n * dg / bands),
                    Clamp(win::GetBValue(c1) + n * db / bands));
}

} // namespace

// The measure is the difference between the sums of the squared channels. On a tie the lowest
// index wins, since only a smaller difference replaces the best one. The result is an index into
// kWpgPatternColours, not into kWpg1Colours.
int NearestWPGColourIndex(win::COLORREF colour) {
    const long r = win::GetRValue(colour), g = win::GetGValue(colour), b = win::GetBValue(colour);
    const long sum = r * r + g * g + b * b;
    int best = 0;
    long bestDistance = -1;
    for (int t = 0; t < 16; ++t) {
        const long R = kWpgPatternColours[t][0], G = kWpgPatternColours[t][1], B = kWpgPatternColours[t][2];
        const long d = std::labs(sum - (R * R + G * G + B * B));
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = t;
        }
    }
    return best;
}

// A loaded palette takes precedence over the 16 fixed colours. PaletteWork must have room for 256
// entries, as `index` is checked against that number. An index outside the table in use gives
// black.
win::COLORREF WPG1Colour(int index) {
    ViewerContext* ctx = State().context;
    if (ctx && ctx->WpgPaletteLoaded && ctx->PaletteWork && index >= 0 && index < 256) {
        const auto* work = static_cast<const win::LOGPALETTE*>(ctx->PaletteWork);
        const win::PALETTEENTRY& e = work->palPalEntry[index];
        return win::RGB(e.peRed, e.peGreen, e.peBlue);
    }
    return index >= 0 && index < 16 ? kWpg1Colours[index] : 0;
}

// Builds a packed DIB of 8 by 8 pixels in memory and makes the brush from it. The caller owns the
// result; null means the memory or the brush could not be had, which Replace accepts.
win::HBRUSH CreateWPG2PatternBrush(int number, int foreIndex, int backIndex) {
    // Header, 16 colours, 8 rows of 4 bytes (4 bits a pixel).
    constexpr std::size_t kBytes = 40 + 16 * 4 + 8 * 4;
    // GHND clears the block, so the fourth, reserved byte of each colour entry stays 0 without
    // being written.
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, kBytes);
    auto* p = block ? static_cast<std::uint8_t*>(win::GlobalLock(block)) : nullptr;
    if (!p) {
        if (block)
            win::GlobalFree(block);
        return nullptr;
    }
    win::BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = 8;
    // A positive height means a bottom-up bitmap: the first byte of a pattern is the bottom row of
    // the brush.
    h.biHeight = 8;
    h.biPlanes = 1;
    h.biBitCount = 4;
    h.biCompression = win::BI_RGB;
    std::memcpy(p, &h, sizeof h);
    for (int i = 0; i < 16; ++i) {
        // DIB colour entries run blue, green, red, while the table runs red, green, blue.
        p[40 + i * 4] = kWpgPatternColours[i][2];
        p[40 + i * 4 + 1] = kWpgPatternColours[i][1];
        p[40 + i * 4 + 2] = kWpgPatternColours[i][0];
    }
    // Four bits a pixel: a larger index would spill into the neighbouring pixel.
    const std::uint8_t fore = static_cast<std::uint8_t>(foreIndex & 15);
    const std::uint8_t back = static_cast<std::uint8_t>(backIndex & 15);
    // A number outside the table falls back to entry 0, which is the back colour alone.
    const std::uint8_t* rows = number >= 0 && number < 64 ? kWpgPatterns[number] : kWpgPatterns[0];
    std::uint8_t* bits = p + 40 + 64;
    for (int row = 0; row < 8; ++row)
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t index = rows[row] & (0x80 >> x) ? fore : back;
            std::uint8_t& b = bits[row * 4 + x / 2];
            // The even pixel sets the high half of the byte and the odd one adds the low half. Row
            // 0x66 with fore 9 and back 15 becomes F9 9F F9 9F.
            b = static_cast<std::uint8_t>(x % 2 ? (b | index) : index << 4);
        }
    win::HBRUSH brush = win::CreateDIBPatternBrushPt(p, win::DIB_RGB_COLORS);
    // The brush has its own copy of the bitmap, so the block can go at once.
    win::GlobalUnlock(block);
    win::GlobalFree(block);
    return brush;
}

// Version-1 patterns have a white background, entry 15.
win::HBRUSH CreateWPGPatternBrush(int number, int foreIndex) {
    return CreateWPG2PatternBrush(number, foreIndex, 15);
}

win::HBRUSH CreateWPGSolidBrush(win::COLORREF colour) {
    return win::CreateSolidBrush(colour);
}

// Byte 0 of the record is the style and byte 1 the colour index. Style 0 is hollow, 1 solid, 2 to
// 63 a pattern and 255 solid white; other styles keep the current brush. An empty record reads as
// style 0. Operations other than set-up all decode the record.
void SelectWPG1Brush(win::HDC dc, WpgData record, int operation) {
    Brushes& b = Current();
    if (operation == kWpgBrushSetUp) {
        Replace(dc, &b.v1, win::CreateSolidBrush(0xFFFFFF));
        return;
    }
    const int style = At(record, 0);
    const int index = At(record, 1);
    ViewerContext* ctx = State().context;
    const bool mapped = ctx && ctx->WpgPaletteLoaded;
    if (style == 0) {
        win::LOGBRUSH hollow{win::BS_HOLLOW, 0, 0};
        Replace(dc, &b.v1, win::CreateBrushIndirect(&hollow));
    } else if (style == 1) {
        Replace(dc, &b.v1, win::CreateSolidBrush(WPG1Colour(index)));
    } else if (style <= 63) {
        // A mapped colour is an RGB the 16 pattern colours come nearest to.
        const int fore = mapped ? NearestWPGColourIndex(WPG1Colour(index)) : kWpg1PatternIndex[index & 15];
        // Without a loaded palette the index goes through the fixed table, masked to 15 to stay
        // inside it.
        Replace(dc, &b.v1, CreateWPGPatternBrush(style, fore));
    } else if (style == 255) {
        Replace(dc, &b.v1, win::CreateSolidBrush(0xFFFFFF));
    }
}

// Each record updates its part of the context and rebuilds the brush from the whole, so fore, back
// and pattern records may follow one another in different orders. Without a context nothing
// happens, clean-up included.
void SelectWPG2Brush(win::HDC dc, WpgData r, int operation) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return;
    Brushes& b = Current();
    switch (operation) {
    case kWpgBrushSetUp:
        ctx->WpgBrushColor = 0;
        ctx->WpgBrushBackColor = 0xFFFFFF;
        ctx->WpgGradientColor = 0xFFFFFF;
        ctx->WpgBrushPattern = 0;
        ctx->WpgPatternForeIndex = 0;
        ctx->WpgPatternBackIndex = 15;
        Replace(dc, &b.v2, win::CreateSolidBrush(0));
        break;
    case kWpgBrushFore:
    case kWpgBrushFore16: {
        const bool wide = operation == kWpgBrushFore16;
        // A gradient lasts only until the next fore or pattern record; it is set again below if
        // this record describes one.
        ctx->WpgGradientType = 0;
        const int kind = At(r, 0);
        // Kind 0 has one colour straight after the kind byte. Other kinds have a 16-bit count
        // there and the colours from byte 3 on.
        if (kind == 0) {
            ctx->WpgBrushColor = ColourAt(r, 1, wide);
        } else {
            const unsigned count = U16(r, 1);
            // An entry has four values, of which ColourAt reads the first three. A record of 11
            // bytes with 4-byte entries holds (11 - 3) / 4 = 2 colours.
            const std::size_t each = wide ? 8 : 4;
            // Only the colours the record holds.
            const std::size_t held = r.size > 3 ? (r.size - 3) / each : 0;
            // With no colour to read, the brush and its colour stay as they were.
            if (count == 0 || held == 0)
                break;
            ctx->WpgBrushColor = ColourAt(r, 3, wide);
            // The second colour is taken only from a two-colour record and with no pattern in
            // force; otherwise the earlier gradient colour stays.
            if (ctx->WpgBrushPattern == 0 && count == 2 && held >= 2)
                ctx->WpgGradientColor = ColourAt(r, 3 + each, wide);
        }
        if (ctx->WpgBrushPattern == 0) {
            // Equal end colours leave the type at 0, so the shape gets the plain brush.
            if (kind != 0 && ctx->WpgGradientColor != ctx->WpgBrushColor)
                ctx->WpgGradientType = static_cast<std::int16_t>(kind);
            // Made for a gradient as well: FillWPGRegion uses it when no gradient may be painted.
            Replace(dc, &b.v2, CreateWPGSolidBrush(ctx->WpgBrushColor));
        } else {
            ctx->WpgPatternForeIndex = NearestWPGColourIndex(ctx->WpgBrushColor);
            Replace(dc, &b.v2,
                    CreateWPG2PatternBrush(ctx->WpgBrushPattern, ctx->WpgPatternForeIndex, ctx->WpgPatternBackIndex));
        }
        break;
    }
    case kWpgBrushBack:
    case kWpgBrushBack16:
        // Kept even with no pattern in force, because a later pattern record reads it.
        ctx->WpgBrushBackColor = ColourAt(r, 0, operation == kWpgBrushBack16);
        if (ctx->WpgBrushPattern != 0) {
            ctx->WpgPatternBackIndex = NearestWPGColourIndex(ctx->WpgBrushBackColor);
            Replace(dc, &b.v2,
                    CreateWPG2PatternBrush(ctx->WpgBrushPattern, ctx->WpgPatternForeIndex, ctx->WpgPatternBackIndex));
        }
        break;
    case kWpgBrushPattern: {
        ctx->WpgGradientType = 0;
        const int number = static_cast<int>(U16(r, 0));
        // Number 0 only ends the gradient; the pattern and brush in force stay.
        if (number == 0)
            break;
        ctx->WpgBrushPattern = number;
        // Both indices are worked out afresh, since fore and back records leave them alone while
        // no pattern is in force.
        ctx->WpgPatternForeIndex = NearestWPGColourIndex(ctx->WpgBrushColor);
        ctx->WpgPatternBackIndex = NearestWPGColourIndex(ctx->WpgBrushBackColor);
        Replace(dc, &b.v2, CreateWPG2PatternBrush(number, ctx->WpgPatternForeIndex, ctx->WpgPatternBackIndex));
        break;
    }
    case kWpgBrushCleanUp:
        // The stock brush frees the slot's brush from the DC so that it can be deleted.
        win::SelectObject(dc, win::GetStockObject(win::WHITE_BRUSH));
        if (b.v2)
            win::DeleteObject(b.v2);
        // Cleared so that ReleaseWPGBrushes or a later Replace does not delete the handle again.
        b.v2 = nullptr;
        break;
    default:
        break;
    }
}

// `dc` should be the DC the brushes are selected into, as that is the one they are taken out of.
void ReleaseWPGBrushes(win::HDC dc) {
    Brushes& b = Current();
    win::SelectObject(dc, win::GetStockObject(win::WHITE_BRUSH));
    for (win::HBRUSH* slot : {&b.v1, &b.v2}) {
        if (*slot)
            win::DeleteObject(*slot);
        *slot = nullptr;
    }
}

void SetWPGGradient(WpgData r) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return;
    // Cleared first, so metafile mode leaves no gradient set and FillWPGRegion uses the brush.
    ctx->WpgGradientSet = 0;
    if (ctx->WpgMetafileMode)
        return;
    // A 16.16 fixed-point angle in degrees, low word first: 00 00 2D 00 is 45.0.
    const std::uint32_t fixed = U16(r, 0) | static_cast<std::uint32_t>(U16(r, 2)) << 16;
    ctx->WpgGradientAngle = fixed / 65536.0;
    // The offsets are shares of the box from 0 to 65535, with 65535 as the far edge.
    ctx->WpgGradientOffsetX = static_cast<std::int32_t>(U16(r, 4));
    ctx->WpgGradientOffsetY = static_cast<std::int32_t>(U16(r, 6));
    ctx->WpgGradientSet = 1;
}

namespace {

// Bands of a half of `span` units: 1 unit each up to a span of 1, else 2.
void BandsOf(int span, int* size, int* bands) {
    // `bands` is at least 1, so it can be divided by. A span of 7 gives 7 / 2 + 1 = 4 bands of 2
    // units, enough to cover it.
    if (span <= 1) {
        *size = 1;
        *bands = std::max(span, 1);
    } else {
        *size = 2;
        *bands = span / 2 + 1;
    }
}

// The polygon of the box between two lines of direction (ux, uy) through
// a and b, as a region (alternate rule), painted with `brush`.
void PaintStrip(win::HDC dc, const win::RECT& box, double ax, double ay, double bx, double by, double ux, double uy,
                win::HBRUSH brush) {
    // Longer than the box in every direction, so the short ends of the strip fall outside it.
    const double far = 4.0 * (std::abs(box.right - box.left) + std::abs(box.bottom - box.top) + 4);
    // The corners go round the strip: back and forth along line a, then forth and back along line
    // b. Another order could make the outline cross itself.
    const win::POINT strip[4] = {
        {static_cast<int>(std::lround(ax - ux * far)), static_cast<int>(std::lround(ay - uy * far))},
        {static_cast<int>(std::lround(ax + ux * far)), static_cast<int>(std::lround(ay + uy * far))},
        {static_cast<int>(std::lround(bx + ux * far)), static_cast<int>(std::lround(by + uy * far))},
        {static_cast<int>(std::lround(bx - ux * far)), static_cast<int>(std::lround(by - uy * far))},
    };
    win::HRGN band = win::CreatePolygonRgn(strip, 4, win::ALTERNATE);
    win::HRGN clip = win::CreateRectRgn(box.left, box.top, box.right, box.bottom);
    // Cuts off the overlong ends and the part of the last band that lies past the corner.
    win::CombineRgn(band, band, clip, win::RGN_AND);
    win::FillRgn(dc, band, brush);
    win::DeleteObject(clip);
    win::DeleteObject(band);
}

} // namespace

// The first colour lies on a line through the centre point and shifts toward the second on both
// sides of it. The two sides are banded separately, so an off-centre line gives them different
// numbers of bands.
void FillWPGLinearGradient(win::HDC dc, int left, int top, int width, int height, int offsetX, int offsetY) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return;
    const win::COLORREF c1 = ctx->WpgBrushColor, c2 = ctx->WpgGradientColor;
    const int dr = win::GetRValue(c2) - win::GetRValue(c1);
    const int dg = win::GetGValue(c2) - win::GetGValue(c1);
    const int db = win::GetBValue(c2) - win::GetBValue(c1);
    const double angle = ctx->WpgGradientAngle;
    // Equal colours, an angle above 360 or an empty box return with nothing painted.
    if ((dr == 0 && dg == 0 && db == 0) || angle > 360 || width <= 0 || height <= 0)
        return;
    const int right = left + width, bottom = top + height;
    // The product is taken in 64 bits, as a large width times 65535 overflows an int. Width 200
    // with offset 32768 puts the centre 100 to the right of `left`.
    const int cx = static_cast<int>(left + static_cast<long long>(width) * offsetX / 65535);
    const int cy = static_cast<int>(top + static_cast<long long>(height) * offsetY / 65535);
    win::HGDIOBJ previous = win::GetCurrentObject(dc, win::OBJ_BRUSH);
    win::HBRUSH brush = nullptr;
    // Selects the new brush before deleting the last one. On the first call `brush` is null, so
    // the caller's own brush is left alone.
    auto use = [&](win::COLORREF colour) {
        win::HBRUSH next = CreateWPGSolidBrush(colour);
        win::SelectObject(dc, next);
        if (brush)
            win::DeleteObject(brush);
        brush = next;
    };
    // Exact comparison works here because whole degrees in 16.16 form convert to double without
    // rounding.
    if (angle == 90 || angle == 270) {
        int size, bands;
        BandsOf(right - cx, &size, &bands);
        // From the centre to the right edge. A span of 10 gives 6 bands by BandsOf, and n runs
        // from 0 to 4.
        for (int n = 0, x = cx; x < right; ++n, x += size) {
            use(Blend(c1, n, dr, dg, db, bands));
            win::PatBlt(dc, x, top, size, height, win::PATCOPY);
        }
        BandsOf(cx - left, &size, &bands);
        // Starts at 1, since the right side has already painted band 0 at the centre. The last
        // strip may begin one unit left of the box; the clip region set by FillWPGRegion cuts that
        // off.
        for (int n = 1, x = cx - size; x + size > left; ++n, x -= size) {
            use(Blend(c1, n, dr, dg, db, bands));
            win::PatBlt(dc, x, top, size, height, win::PATCOPY);
        }
    } else if (angle == 0 || angle == 180 || angle == 360) {
        int size, bands;
        BandsOf(bottom - cy, &size, &bands);
        for (int n = 0, y = cy; y < bottom; ++n, y += size) {
            use(Blend(c1, n, dr, dg, db, bands));
            win::PatBlt(dc, left, y, width, size, win::PATCOPY);
        }
        BandsOf(cy - top, &size, &bands);
        // As for the left side above: band 0 is done, and the top strip may overhang by a unit.
        for (int n = 1, y = cy - size; y + size > top; ++n, y -= size) {
            use(Blend(c1, n, dr, dg, db, bands));
            win::PatBlt(dc, left, y, width, size, win::PATCOPY);
        }
    } else {
        // Lines of slope |tan a|: rising to the right below 90 degrees and
        // between 180 and 270, falling otherwise; the bands run from the
        // centre line to the two corners across from them.
        const double t = std::abs(std::tan(angle * 0.017453));
        const bool rising = angle < 90 || (angle > 180 && angle < 270);
        // (ux, uy) is the unit vector along the bands. y grows downward, so a rising line has a
        // negative uy: at 45 degrees t is 1 and the vector is about (0.707, -0.707).
        const double length = std::sqrt(1 + t * t);
        const double ux = 1 / length, uy = (rising ? -t : t) / length;
        const win::RECT box{left, top, right, bottom};
        // Rising lines sweep toward the top left and bottom right corners, falling ones toward the
        // other two.
        const win::POINT ends[2] = {rising ? win::POINT{left, top} : win::POINT{right, top},
                                    rising ? win::POINT{right, bottom} : win::POINT{left, bottom}};
        for (const win::POINT& corner : ends) {
            const double dx = corner.x - cx, dy = corner.y - cy;
            int bands = static_cast<int>(std::sqrt(dx * dx + dy * dy));
            // About two units a band: a corner 50 units away gives 26 bands. A corner on the
            // centre itself still gets one.
            if (bands > 1)
                bands = bands / 2 + 1;
            bands = std::max(bands, 1);
            for (int n = 0; n < bands; ++n) {
                const double a = static_cast<double>(n) / bands;
                // The last band reaches past the corner.
                const double b = n + 1 == bands ? 1.5 : static_cast<double>(n + 1) / bands;
                use(Blend(c1, n, dr, dg, db, bands));
                // `brush` is the one `use` has just made. The strip lies between the fractions a
                // and b of the way from the centre to the corner.
                PaintStrip(dc, box, cx + dx * a, cy + dy * a, cx + dx * b, cy + dy * b, ux, uy, brush);
            }
        }
    }
    // The caller's brush goes back first, because the last gradient brush cannot be deleted while
    // selected.
    win::SelectObject(dc, previous);
    if (brush)
        win::DeleteObject(brush);
}

// Fills the box with the second colour, then paints ever smaller discs over it that shift toward
// the first colour at the centre. The discs are circles sized by the shorter side, so the rest of
// a long box keeps the second colour.
void FillWPGRadialGradient(win::HDC dc, int left, int top, int width, int height, int offsetX, int offsetY) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return;
    const int m = std::min(width, height);
    // From 2 up, r and n below are at least 1, which the divisions by n need.
    if (m < 2)
        return;
    const win::COLORREF c1 = ctx->WpgBrushColor, c2 = ctx->WpgGradientColor;
    const int cx = static_cast<int>(left + static_cast<long long>(width) * offsetX / 65535);
    const int cy = static_cast<int>(top + static_cast<long long>(height) * offsetY / 65535);
    win::HGDIOBJ previous = win::GetCurrentObject(dc, win::OBJ_BRUSH);
    win::HBRUSH brush = CreateWPGSolidBrush(c2);
    win::SelectObject(dc, brush);
    win::PatBlt(dc, left, top, width, height, win::PATCOPY);
    const int r = m / 2;
    // A box of 10 gives r = 5 and n = 4, so the radii are 5, 4, 3 and 2.
    const int n = m > 3 ? r - 1 : r;
    // Kept as a fraction and multiplied afresh for each disc, so rounding does not add up.
    const double sr = static_cast<double>(win::GetRValue(c1) - win::GetRValue(c2)) / n;
    const double sg = static_cast<double>(win::GetGValue(c1) - win::GetGValue(c2)) / n;
    const double sb = static_cast<double>(win::GetBValue(c1) - win::GetBValue(c2)) / n;
    for (int i = 0; i < n; ++i) {
        win::HRGN ring = win::CreateEllipticRgn(cx - r + i, cy - r + i, cx + r - i, cy + r - i);
        // Paints with the brush now selected, which the pass before made: disc i is i steps away
        // from the second colour, and disc 0 has that colour itself.
        win::PaintRgn(dc, ring);
        win::DeleteObject(ring);
        win::HBRUSH next = CreateWPGSolidBrush(win::RGB(Clamp(win::GetRValue(c2) + static_cast<int>((i + 1) * sr)),
                                                        Clamp(win::GetGValue(c2) + static_cast<int>((i + 1) * sg)),
                                                        Clamp(win::GetBValue(c2) + static_cast<int>((i + 1) * sb))));
        // Select, then delete: the old brush has to be out of the DC first.
        win::SelectObject(dc, next);
        win::DeleteObject(brush);
        brush = next;
    }
    win::SelectObject(dc, previous);
    win::DeleteObject(brush);
}

// A gradient needs the caller's leave, a SetWPGGradient call outside metafile mode, a gradient
// type from the fore record and a box of at least 2 by 2. Otherwise the region gets the brush
// selected into the DC. An empty region has a zero box and takes that path too.
void FillWPGRegion(win::HDC dc, win::HRGN region, bool gradientAllowed) {
    ViewerContext* ctx = State().context;
    win::RECT box{};
    win::GetRgnBox(region, &box);
    const int w = box.right - box.left, h = box.bottom - box.top;
    if (gradientAllowed && ctx && ctx->WpgGradientSet && ctx->WpgGradientType && w >= 2 && h >= 2) {
        // The gradients paint the whole bounding box, and the clip region holds them to the shape.
        win::SelectClipRgn(dc, region);
        // Type 1 is linear; every other non-zero type is painted as radial.
        if (ctx->WpgGradientType == 1)
            FillWPGLinearGradient(dc, box.left, box.top, w, h, ctx->WpgGradientOffsetX, ctx->WpgGradientOffsetY);
        else
            FillWPGRadialGradient(dc, box.left, box.top, w, h, ctx->WpgGradientOffsetX, ctx->WpgGradientOffsetY);
        // Null removes the clip region altogether, including one selected before this call.
        win::SelectClipRgn(dc, nullptr);
        return;
    }
    win::PaintRgn(dc, region);
}

} // namespace lumen
