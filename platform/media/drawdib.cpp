// Handles index a table of the begun formats; a closed handle is refused.
#include "platform/media/drawdib.h"

#include <cstring>
#include <map>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/palette.h"

namespace win {
namespace {

// What one handle remembers between calls. format and table are copies, so the caller's header may
// go after DrawDibBegin; the table is what DrawDibRealize builds its palette from.
struct DrawDibState {
    bool begun = false;
    BITMAPINFOHEADER format{};
    std::vector<RGBQUAD> table;
    int destWidth = 0, destHeight = 0;
    // Owned by the handle: deleted when the next realise replaces it and when the handle closes.
    HPALETTE palette = nullptr;
};

std::map<std::uintptr_t, DrawDibState>& Handles() {
    static std::map<std::uintptr_t, DrawDibState> handles;
    return handles;
}
// Ids only count up, so a closed handle does not come to mean a later one. Starting above zero
// keeps the first handle from being null.
std::uintptr_t g_next = 0x10;

// The pointer stays good while other handles open and close, since std::map does not move its
// elements; it ends with the handle's own erase.
DrawDibState* StateOf(HDRAWDIB handle) {
    auto it = Handles().find(reinterpret_cast<std::uintptr_t>(handle));
    return it == Handles().end() ? nullptr : &it->second;
}

// Colours in the table after the header. At 8 bits, biClrUsed 16 gives 16, while 0 or 300 gives
// the full 256; above 8 bits there is no table.
int TableEntries(const BITMAPINFOHEADER& h) {
    if (h.biBitCount > 8)
        return 0;
    const int most = 1 << h.biBitCount;
    return h.biClrUsed && static_cast<int>(h.biClrUsed) < most ? static_cast<int>(h.biClrUsed) : most;
}

} // namespace

HDRAWDIB DrawDibOpen() {
    const std::uintptr_t id = g_next++;
    Handles()[id] = DrawDibState{};
    return reinterpret_cast<HDRAWDIB>(id);
}

BOOL DrawDibClose(HDRAWDIB drawDib) {
    DrawDibState* s = StateOf(drawDib);
    if (!s)
        return FALSE;
    // DrawDibState has no destructor to do this, so the palette has to go before the entry is
    // erased.
    if (s->palette)
        DeleteObject(s->palette);
    Handles().erase(reinterpret_cast<std::uintptr_t>(drawDib));
    return TRUE;
}

BOOL DrawDibBegin(HDRAWDIB drawDib, HDC, int destWidth, int destHeight, const BITMAPINFOHEADER* format,
                  int sourceWidth, int sourceHeight, UINT) {
    DrawDibState* s = StateOf(drawDib);
    if (!s || !format || format->biSize < sizeof(BITMAPINFOHEADER))
        return FALSE;
    s->format = *format;
    const int entries = TableEntries(*format);
    // The table is found by biSize rather than by the struct's size, so longer headers work too.
    const auto* colours =
        reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const std::uint8_t*>(format) + format->biSize);
    s->table.assign(colours, colours + entries);
    s->destWidth = destWidth < 0 ? sourceWidth : destWidth;
    s->destHeight = destHeight < 0 ? sourceHeight : destHeight;
    s->begun = true;
    return TRUE;
}

BOOL DrawDibEnd(HDRAWDIB drawDib) {
    DrawDibState* s = StateOf(drawDib);
    if (!s)
        return FALSE;
    // Only the flag falls. Format, table and palette stay, so DrawDibRealize still works after
    // this call.
    s->begun = false;
    return TRUE;
}

BOOL DrawDibDraw(HDRAWDIB drawDib, HDC dc, int x, int y, int width, int height, const BITMAPINFOHEADER* format,
                 const void* bits, int sourceX, int sourceY, int sourceWidth, int sourceHeight, UINT) {
    DrawDibState* s = StateOf(drawDib);
    if (!s || !dc)
        return FALSE;
    const BITMAPINFOHEADER* h = format ? format : (s->begun ? &s->format : nullptr);
    if (!h || !format)
        return FALSE;
    if (sourceWidth < 0)
        sourceWidth = h->biWidth;
    // A top-down DIB has a negative biHeight; its size is the magnitude.
    if (sourceHeight < 0)
        sourceHeight = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    // A negative size takes the one given to DrawDibBegin, and failing that the source's, which is
    // why the source sizes are settled first.
    if (width < 0)
        width = s->destWidth > 0 ? s->destWidth : sourceWidth;
    if (height < 0)
        height = s->destHeight > 0 ? s->destHeight : sourceHeight;
    // For a 40-byte header and a full 8-bit table this is byte 40 + 256 * 4 = 1064.
    if (!bits)
        bits = reinterpret_cast<const std::uint8_t*>(format) + format->biSize + TableEntries(*format) * sizeof(RGBQUAD);
    return StretchDIBits(dc, x, y, width, height, sourceX, sourceY, sourceWidth, sourceHeight, bits,
                         reinterpret_cast<const BITMAPINFO*>(format), DIB_RGB_COLORS, SRCCOPY) != 0
               ? TRUE
               : FALSE;
}

UINT DrawDibRealize(HDRAWDIB drawDib, HDC dc, BOOL background) {
    DrawDibState* s = StateOf(drawDib);
    if (!s || !dc || s->table.empty())
        return 0;
    // LOGPALETTE is declared with one entry, so its real length is allocated as bytes: 4 for
    // version and count, then 4 an entry, or 1028 for 256 colours.
    std::vector<std::uint8_t> block(4 + 4 * s->table.size());
    auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(s->table.size());
    // Copied field by field because RGBQUAD stores blue first and PALETTEENTRY red first.
    for (std::size_t i = 0; i < s->table.size(); ++i)
        palette->palPalEntry[i] = PALETTEENTRY{s->table[i].rgbRed, s->table[i].rgbGreen, s->table[i].rgbBlue, 0};
    if (s->palette)
        DeleteObject(s->palette);
    s->palette = CreatePalette(palette);
    if (!s->palette)
        return 0;
    // RealizePalette works on the palette selected in the DC, so the selection has to come before
    // it.
    SelectPalette(dc, s->palette, background);
    return RealizePalette(dc);
}

} // namespace win
