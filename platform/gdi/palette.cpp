// Palette objects and the nearest-entry rule.
#include "platform/gdi/palette.h"

#include <algorithm>
#include <climits>
#include <tuple>

#include "platform/gdi/objects.h"

namespace win {
namespace gdi {
namespace {

// Supplies fixed colour tables, searches a table for the entry nearest a colour, and keeps
// palettes as objects behind handles. The three table builders read this one array by index, so
// the order of its rows decides what they return. Creation fills a PaletteData and hands it to
// AddObject; the other handle calls find it again with FindObject and treat a null DataOf result
// as a bad handle. Both NearestIndex overloads go through one search, so palettes and RGBQUAD
// tables settle ties alike.
const BYTE kStatic[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

PALETTEENTRY Entry(int r, int g, int b) {
    return PALETTEENTRY{static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b), 0};
}

// The getter hides the entry type and returns ints, so the channel differences can go negative
// before they are squared.
template <typename Get>
int Nearest(std::size_t count, COLORREF colour, Get get) {
    int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    int best = -1;
    long bestDistance = LONG_MAX;
    for (std::size_t i = 0; i < count; ++i) {
        auto [er, eg, eb] = get(i);
        long d = long(er - r) * (er - r) + long(eg - g) * (eg - g) + long(eb - b) * (eb - b);
        // Strictly less keeps the lowest index on a tie. The largest distance is 3 * 255 * 255 =
        // 195075, so the first entry beats LONG_MAX and -1 is left only when count is 0.
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

} // namespace

std::vector<PALETTEENTRY> DefaultPaletteEntries() {
    std::vector<PALETTEENTRY> out;
    for (const auto& c : kStatic)
        out.push_back(Entry(c[0], c[1], c[2]));
    return out;
}

std::vector<PALETTEENTRY> VgaEntries() {
    std::vector<PALETTEENTRY> out;
    // Leaves out indices 8 to 11, so 8 + 8 = 16 entries remain.
    for (int i = 0; i < 20; ++i)
        if (i < 8 || i >= 12)
            out.push_back(Entry(kStatic[i][0], kStatic[i][1], kStatic[i][2]));
    return out;
}

std::vector<PALETTEENTRY> HalftoneEntries() {
    // The first ten static colours, the 6 x 6 x 6 cube, a grey ramp, the last ten.
    std::vector<PALETTEENTRY> out;
    for (int i = 0; i < 10; ++i)
        out.push_back(Entry(kStatic[i][0], kStatic[i][1], kStatic[i][2]));
    // Blue runs fastest, so cube colour (r, g, b) sits at index 10 + 36r + 6g + b. The step of 51
    // takes level 5 to exactly 255.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                out.push_back(Entry(r * 51, g * 51, b * 51));
    // Twenty greys bring the total to 10 + 216 + 20 + 10 = 256. Integer division gives 12 for i =
    // 1 and 242 for i = 20, so the ramp repeats neither black nor white.
    for (int i = 1; i <= 20; ++i) {
        int v = i * 255 / 21;
        out.push_back(Entry(v, v, v));
    }
    for (int i = 10; i < 20; ++i)
        out.push_back(Entry(kStatic[i][0], kStatic[i][1], kStatic[i][2]));
    return out;
}

int NearestIndex(const PALETTEENTRY* entries, std::size_t count, COLORREF colour) {
    return Nearest(count, colour, [entries](std::size_t i) {
        return std::tuple<int, int, int>(entries[i].peRed, entries[i].peGreen, entries[i].peBlue);
    });
}

int NearestIndex(const RGBQUAD* entries, std::size_t count, COLORREF colour) {
    return Nearest(count, colour, [entries](std::size_t i) {
        return std::tuple<int, int, int>(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue);
    });
}

} // namespace gdi

HPALETTE CreatePalette(const LOGPALETTE* palette) {
    if (!palette || palette->palNumEntries == 0)
        return nullptr;
    gdi::PaletteData data;
    data.entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    return static_cast<HPALETTE>(gdi::AddObject(gdi::Kind::Palette, std::move(data)));
}

HPALETTE CreateHalftonePalette(HDC) {
    return static_cast<HPALETTE>(gdi::AddObject(gdi::Kind::Palette, gdi::PaletteData{gdi::HalftoneEntries()}));
}

UINT GetPaletteEntries(HPALETTE palette, UINT first, UINT count, PALETTEENTRY* out) {
    // Keep this in scope while p is used: p points into the object it holds.
    auto object = gdi::FindObject(palette, gdi::Kind::Palette);
    auto* p = gdi::DataOf<gdi::PaletteData>(object);
    if (!p)
        return 0;
    UINT size = static_cast<UINT>(p->entries.size());
    // A null buffer asks for the size, and first and count are ignored.
    if (!out)
        return size;
    if (first >= size)
        return 0;
    // Subtracting cannot wrap, since first < size here, while first + count could. With 256
    // entries, first 250 and count 20 copy 6.
    UINT n = std::min(count, size - first);
    std::copy_n(p->entries.begin() + first, n, out);
    return n;
}

UINT SetPaletteEntries(HPALETTE palette, UINT first, UINT count, const PALETTEENTRY* in) {
    auto object = gdi::FindObject(palette, gdi::Kind::Palette);
    auto* p = gdi::DataOf<gdi::PaletteData>(object);
    UINT size = p ? static_cast<UINT>(p->entries.size()) : 0;
    if (!p || !in || first >= size)
        return 0;
    UINT n = std::min(count, size - first);
    // Overwrites in place and never grows the palette; entries past its end are dropped and the
    // answer counts only those stored.
    std::copy_n(in, n, p->entries.begin() + first);
    return n;
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour) {
    auto object = gdi::FindObject(palette, gdi::Kind::Palette);
    auto* p = gdi::DataOf<gdi::PaletteData>(object);
    if (!p || p->entries.empty())
        return CLR_INVALID;
    return static_cast<UINT>(gdi::NearestIndex(p->entries.data(), p->entries.size(), colour));
}

} // namespace win
