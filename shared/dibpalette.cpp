// Palette choice by palette type over the two quantisers.
#include "shared/dibpalette.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "shared/dibhelpers.h"
#include "shared/mediancut.h"
#include "shared/nearestcolour.h"

using namespace win;

namespace {

// Unlocks the block when it goes out of scope.
struct Locked {
    // A null handle or a failed lock leaves header null, and the destructor then skips the unlock,
    // so locks and unlocks stay paired.
    explicit Locked(HGLOBAL h) : handle(h), header(h ? GlobalLock(h) : nullptr) {}
    ~Locked() {
        if (header)
            GlobalUnlock(handle);
    }
    HGLOBAL handle;
    void* header;
};

// Fills the caller's LOGPALETTE and makes the GDI palette from it, so the caller gets both the
// entries and a handle. The buffer must have room for the entries copied, at most 256; anything
// past that is dropped.
HPALETTE FromEntries(LOGPALETTE* palette, const PALETTEENTRY* entries, std::size_t count) {
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(std::min<std::size_t>(count, 256));
    std::copy_n(entries, palette->palNumEntries, palette->palPalEntry);
    return CreatePalette(palette);
}

// The pixels as tight blue, green, red rows in block order.
bool PackedRows(const DibView& view, std::vector<std::uint8_t>* out) {
    const gdi::DibInfo& info = view.info;
    std::size_t w = static_cast<std::size_t>(info.width);
    out->resize(w * 3 * static_cast<std::size_t>(info.height));
    std::vector<std::uint32_t> decoded(w);
    for (int y = 0; y < info.height; ++y) {
        const std::uint8_t* row = view.bits + static_cast<std::size_t>(y) * info.stride;
        std::uint8_t* to = out->data() + static_cast<std::size_t>(y) * w * 3;
        // 24-bit pixels are already blue, green, red, so only the row padding has to go: a 5-pixel
        // row copies 15 bytes and leaves the rest of its stride behind.
        if (info.bitsPerPixel == 24) {
            std::memcpy(to, row, w * 3);
            continue;
        }
        gdi::DecodeRow(info, row, decoded.data());
        // Decoded pixels hold blue in the low byte, so 0x112233 is written as 33, 22, 11 (hex).
        for (std::size_t x = 0; x < w; ++x) {
            to[3 * x] = static_cast<std::uint8_t>(decoded[x]);
            to[3 * x + 1] = static_cast<std::uint8_t>(decoded[x] >> 8);
            to[3 * x + 2] = static_cast<std::uint8_t>(decoded[x] >> 16);
        }
    }
    return true;
}

} // namespace

HPALETTE MakeDIBPalette(HGLOBAL dib, LOGPALETTE* palette, int paletteType, int colours, int reserved,
                        const QuantizerRules& rules) {
    if (!dib || !palette)
        return nullptr;
    DibView view;
    {
        Locked lock(dib);
        if (!ViewDib(lock.header, &view, true))
            return nullptr;
        // An image with its own colour table never reaches the choice by type below; its table is
        // the answer even when adaptive or median cut was asked for.
        if (CountDIBColors(lock.header) != 0) {
            std::size_t count = std::min<std::size_t>(CountDIBColors(lock.header), view.info.colours.size());
            // Pixels cannot address more than 2^depth entries, so a 4-bit image that claims 256
            // colours still gives 16.
            if (view.info.bitsPerPixel <= 8)
                count = std::min<std::size_t>(count, std::size_t(1) << view.info.bitsPerPixel);
            if (count == 0)
                return nullptr;
            std::vector<PALETTEENTRY> entries;
            for (std::size_t i = 0; i < count; ++i) {
                const RGBQUAD& q = view.info.colours[i];
                entries.push_back(PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
            }
            return FromEntries(palette, entries.data(), entries.size());
        }
    }
    // The lock above has ended here; both quantiser routines take the handle and lock the block
    // themselves. They are tested before the fixed sizes, so 16 or 2 colours with these types
    // still gives a palette computed from the image.
    if (paletteType == 2)
        return AdaptivePalette(dib, palette, colours, reserved, rules);
    if (paletteType == 3)
        return MedianCutPalette(dib, palette, colours);
    if (colours == 16)
        return paletteType == 1 ? CreateCubeSnapped16Palette(palette) : CreateStandard16Palette(palette);
    if (colours == 2)
        return CreateBlackWhitePalette(palette);
    // Only types 0 and 1 have a fixed 256-colour palette; other types fall through to null.
    if (colours == 256) {
        if (paletteType == 1)
            return CreateCube216Palette(palette);
        if (paletteType == 0) {
            std::vector<PALETTEENTRY> halftone = gdi::HalftoneEntries();
            return FromEntries(palette, halftone.data(), halftone.size());
        }
    }
    return nullptr;
}

HPALETTE MedianCutPalette(HGLOBAL dib, LOGPALETTE* palette, int colours) {
    if (!dib || !palette || colours < 1 || colours > 256)
        return nullptr;
    std::vector<std::uint8_t> rows;
    {
        Locked lock(dib);
        DibView view;
        if (!ViewDib(lock.header, &view) || !PackedRows(view, &rows))
            return nullptr;
        // The quantiser clears 256 bytes in each map whatever the colour count, so these arrays
        // must keep their full size.
        std::uint8_t blue[256], green[256], red[256];
        // Null indices stop the quantiser after the palette, without dithering; a non-zero result
        // means failure.
        if (QuantizeMedianCut(rows.data(), view.info.width, view.info.height, nullptr, blue, green, red, colours) != 0)
            return nullptr;
        // All requested entries are passed on, even if the image gave fewer boxes; the surplus
        // ones are the zeros the quantiser wrote.
        std::vector<PALETTEENTRY> entries(static_cast<std::size_t>(colours));
        for (int i = 0; i < colours; ++i)
            entries[static_cast<std::size_t>(i)] = PALETTEENTRY{red[i], green[i], blue[i], 0};
        return FromEntries(palette, entries.data(), entries.size());
    }
}

// Always asks for 256 colours first, then, unless that palette can be returned as it is, ranks its
// entries by use and rebuilds a shorter one in the same buffer.
HPALETTE AdaptivePalette(HGLOBAL dib, LOGPALETTE* palette, int colours, int reserved, const QuantizerRules& rules) {
    if (!dib || !palette)
        return nullptr;
    std::vector<std::uint8_t> map(32768, 0);
    HPALETTE made;
    {
        Locked lock(dib);
        made = VariancePalette(lock.header, map.data(), palette, 256, reserved, rules);
    }
    if (!made)
        return nullptr;
    UINT entries = GetPaletteEntries(made, 0, 0, nullptr);
    // With sortShortPalettes, a palette of 200 entries is sorted even when 256 colours were asked
    // for; without it, any request for 256 or more returns the palette unsorted.
    bool asMade = rules.sortShortPalettes ? entries == 256 && colours == 256 : colours >= 256;
    if (asMade)
        return made;
    LOGPALETTE* sorted = SortPaletteByUsage(dib, made);
    // The sorted copy holds its own entries, so the first palette can go now, before the failure
    // check, and is released on both paths.
    DeleteObject(made);
    if (!sorted)
        return nullptr;
    // A negative count is raised to 0 before the conversion, which would otherwise turn it into a
    // huge size; keeping 0 entries yields null.
    std::size_t keep = std::min<std::size_t>(sorted->palNumEntries, static_cast<std::size_t>(std::max(colours, 0)));
    HPALETTE result = keep ? FromEntries(palette, sorted->palPalEntry, keep) : nullptr;
    FreeLogPaletteCopy(sorted);
    return result;
}

LOGPALETTE* SortPaletteByUsage(HGLOBAL dib, HPALETTE palette) {
    UINT count = palette ? std::min<UINT>(GetPaletteEntries(palette, 0, 0, nullptr), 256) : 0;
    if (!dib || count == 0)
        return nullptr;
    std::vector<PALETTEENTRY> entries(count);
    GetPaletteEntries(palette, 0, count, entries.data());
    std::vector<std::uint32_t> uses(count, 0);
    {
        Locked lock(dib);
        DibView view;
        if (!ViewDib(lock.header, &view))
            return nullptr;
        const gdi::DibInfo& info = view.info;
        NearestColour nearest(entries);
        for (int y = 0; y < info.height; ++y) {
            const std::uint8_t* row = view.bits + static_cast<std::size_t>(y) * info.stride;
            for (int x = 0; x < info.width; ++x) {
                DWORD index;
                // Up to 8 bits the pixel value itself is counted as the palette position, so the
                // ranking is meaningful only if the palette follows the image's colour table
                // order. 24-bit pixels are matched to their nearest entry instead.
                if (info.bitsPerPixel <= 8) {
                    ReadRowPixel(x, &index, row, info.bitsPerPixel);
                } else if (info.bitsPerPixel == 24) {
                    const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                    index = static_cast<DWORD>(nearest(p[2], p[1], p[0]));
                } else {
                    // Nothing is counted at other depths, so all uses stay 0 and the sort below
                    // keeps the palette's own order.
                    break;
                }
                // Pixel values past the palette's end are ignored, and a full counter stays at its
                // maximum instead of wrapping to 0.
                if (index < count && uses[index] != 0xFFFFFFFFu)
                    ++uses[index];
            }
        }
    }
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so equally used entries keep their palette order: uses 5, 9, 5 give the order 1, 0,
    // 2.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return uses[static_cast<std::size_t>(a)] > uses[static_cast<std::size_t>(b)]; });
    auto* block = static_cast<LOGPALETTE*>(std::calloc(1, 1032));
    if (!block)
        return nullptr;
    block->palVersion = 0x300;
    block->palNumEntries = static_cast<WORD>(count);
    for (UINT i = 0; i < count; ++i) {
        block->palPalEntry[i] = entries[static_cast<std::size_t>(order[i])];
        block->palPalEntry[i].peFlags = 0;
    }
    return block;
}
