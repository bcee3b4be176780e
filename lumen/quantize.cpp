// Palettes of the library over the shared quantisers.
#include "lumen/quantize.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "shared/dibhelpers.h"
#include "shared/dibpalette.h"
#include "shared/mediancut.h"
#include "shared/variancequantizer.h"

using namespace win;

namespace lumen {
namespace {

// Writes the halftone colours into the caller's block, which needs room for up to 256 entries, and
// makes the palette from it. CreateColorMap ends here when the channel masks can't be used; its n
// does not limit the count.
HPALETTE Halftone(LOGPALETTE* palette) {
    std::vector<PALETTEENTRY> entries = gdi::HalftoneEntries();
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(std::min<std::size_t>(entries.size(), 256));
    std::copy_n(entries.begin(), palette->palNumEntries, palette->palPalEntry);
    return CreatePalette(palette);
}

// A channel read through its mask: shift down by the lowest set bit, keep
// at most the top 8 bits, scale up to 8 bits. False for a mask that is not
// one unbroken run of set bits.
struct Channel {
    int shift = 0;
    int bits = 0;
    DWORD mask = 0;
    // Mask 0x07E0 gives low 5 and run 0x3F, so bits is 6 and shift 5. A 10-bit mask 0x3FF00000
    // starts with shift 20, then gains 2 so that the top 8 bits are the ones kept.
    bool Set(DWORD m) {
        if (m == 0)
            return false;
        int low = std::countr_zero(m);
        DWORD run = m >> low;
        // Adding 1 to an unbroken run carries past its top bit, so 0x3F & 0x40 is 0. A gap leaves
        // a bit over: 5 & 6 is 4.
        if ((run & (run + 1)) != 0)
            return false;
        mask = m;
        bits = std::popcount(m);
        shift = low;
        if (bits > 8) {
            shift += bits - 8;
            bits = 8;
        }
        return true;
    }
    int Value(DWORD pixel) const {
        // The low bits are filled with zeros, so a full 5-bit channel gives 31 << 3 = 248, not
        // 255.
        return static_cast<int>(((pixel & mask) >> shift) & ((1u << bits) - 1)) << (8 - bits);
    }
};

} // namespace

// Popularity method: counts the pixels in 5-6-5 cells and makes the n fullest cells the palette.
// The block needs room for n entries, or for 256 when the halftone fallback is taken. A DIB with a
// 12-byte header is refused, since it has no biClrUsed or biCompression field.
HPALETTE CreateColorMap(BITMAPINFOHEADER* header, LOGPALETTE* palette, int n) {
    DibView view;
    if (!palette || n < 1 || n > 256 || !ViewDib(header, &view) || view.info.headerSize == 12)
        return nullptr;
    // Stored before the depth test, so the caller's header is updated even when an 8-bit DIB then
    // gets null.
    header->biClrUsed = CountDIBColors(header);
    const gdi::DibInfo& info = view.info;
    int bpp = info.bitsPerPixel;
    if (bpp != 16 && bpp != 24 && bpp != 32)
        return nullptr;
    Channel channels[3];
    if (bpp != 24) {
        DWORD defaults16[3] = {0x7C00, 0x03E0, 0x001F}, defaults32[3] = {0xFF0000, 0xFF00, 0xFF};
        const DWORD* masks = header->biCompression != BI_RGB ? info.masks : bpp == 16 ? defaults16 : defaults32;
        for (int i = 0; i < 3; ++i)
            if (!channels[i].Set(masks[i]))
                return Halftone(palette);
    }
    // The trailing parentheses zero all 65536 counters, and nothrow turns a failed allocation into
    // a null that can be tested. Without counters a 24-bit image gets no palette, while the masked
    // depths still get the halftone one.
    std::unique_ptr<std::uint16_t[]> counts(new (std::nothrow) std::uint16_t[65536]());
    if (!counts)
        return bpp == 24 ? nullptr : Halftone(palette);
    auto count = [&](int r, int g, int b) {
        // Red 255, green 128, blue 8 fall in cell 31 << 11 | 32 << 5 | 1 = 64513. The counter
        // stops at 0xFFFF, because wrapping to 0 would sort a very common colour last.
        std::uint16_t& c = counts[static_cast<std::size_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))];
        if (c != 0xFFFF)
            ++c;
    };
    if (bpp == 16) {
        // Rows of an even number of pixels, the pad pixel of an odd row included.
        int columns = (info.width + 1) & ~1;
        for (int y = 0; y < info.height; ++y) {
            const std::uint8_t* row = view.bits + static_cast<std::size_t>(y) * info.stride;
            for (int x = 0; x < columns; ++x) {
                DWORD p = ReadRawPixel(row, x, 16);
                count(channels[0].Value(p), channels[1].Value(p), channels[2].Value(p));
            }
        }
    } else {
        for (int y = 0; y < info.height; ++y) {
            const std::uint8_t* row = view.bits + static_cast<std::size_t>(y) * info.stride;
            for (int x = 0; x < info.width; ++x) {
                DWORD p = ReadRawPixel(row, x, bpp);
                if (bpp == 24)
                    count(static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF));
                else
                    count(channels[0].Value(p), channels[1].Value(p), channels[2].Value(p));
            }
        }
    }
    std::vector<int> keys(65536);
    std::iota(keys.begin(), keys.end(), 0);
    // Sorts cell numbers, not counts, so each key still holds its colour. Equal counts keep
    // ascending key order, which makes the result repeatable. If fewer than n cells are used, the
    // remaining entries are unused cells, lowest key first.
    std::stable_sort(keys.begin(), keys.end(), [&](int a, int b) { return counts[static_cast<std::size_t>(a)] > counts[static_cast<std::size_t>(b)]; });
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(n);
    for (int i = 0; i < n; ++i) {
        int key = keys[static_cast<std::size_t>(i)];
        // Reverses the packing in count: key 64513 becomes 248, 128, 8. The dropped low bits come
        // back as zeros, so pure white is stored as 248, 252, 248.
        palette->palPalEntry[i] = PALETTEENTRY{static_cast<BYTE>((key >> 11) << 3), static_cast<BYTE>(((key >> 5) & 63) << 2),
                                               static_cast<BYTE>((key & 31) << 3), 0};
    }
    return CreatePalette(palette);
}

HPALETTE MakePalette(BITMAPINFOHEADER* header, std::uint8_t* map, LOGPALETTE* palette, int colours, int reserve) {
    return VariancePalette(header, map, palette, colours, reserve, kLibraryQuantizerRules);
}

HGLOBAL DibReduce(const BITMAPINFOHEADER* header, const void* bits, HPALETTE palette, const std::uint8_t* map) {
    HGLOBAL dib = MapDIBThroughInverseMap(header, bits, palette, map);
    // Leaves one lock on the block for the caller, who has to balance it with GlobalUnlock.
    if (dib)
        GlobalLock(dib);
    return dib;
}

int MedianCutQuantize(const std::uint8_t* pixels, int width, int height, std::uint8_t* indices, std::uint8_t* first,
                      std::uint8_t* second, std::uint8_t* third, int colours) {
    return QuantizeMedianCut(pixels, width, height, indices, first, second, third, colours);
}

HPALETTE CreateOptimizedPalette(HGLOBAL dib, LOGPALETTE* palette, int count, int reserve) {
    return AdaptivePalette(dib, palette, count, reserve, kLibraryQuantizerRules);
}

HPALETTE CreateMedianCutPalette(HGLOBAL dib, LOGPALETTE* palette, int count) {
    return MedianCutPalette(dib, palette, count);
}

LOGPALETTE* CountPaletteUse(HGLOBAL dib, HPALETTE palette) {
    return SortPaletteByUsage(dib, palette);
}

// Gives the smallest of 1, 4 or 8 bits that holds the colours counted, or 0 when no smaller depth
// was found. 0 also covers a null or unreadable DIB and the depths not examined here, such as 16
// bits.
int MinimumDibDepth(HGLOBAL dib) {
    const void* header = dib ? GlobalLock(dib) : nullptr;
    if (!header)
        return 0;
    DibView view;
    int result = 0;
    if (ViewDib(header, &view)) {
        const gdi::DibInfo& info = view.info;
        int bpp = info.bitsPerPixel;
        if (bpp == 24 || bpp == 32) {
            bool seen[3][256] = {};
            int colours = 0;
            // The inner break leaves only the current row; the colours test in this condition then
            // ends the scan at the 257th colour.
            for (int y = 0; y < info.height && colours <= 256; ++y) {
                const std::uint8_t* row = view.bits + static_cast<std::size_t>(y) * info.stride;
                for (int x = 0; x < info.width; ++x) {
                    const std::uint8_t* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp / 8);
                    // A colour is new unless every one of its bytes was seen in its place.
                    if (!(seen[0][p[0]] && seen[1][p[1]] && seen[2][p[2]]) && ++colours > 256)
                        break;
                    // Bytes are remembered by position, not as whole pixels: after 10,20,30 and
                    // 40,50,60, a pixel 10,50,30 adds nothing to the count.
                    seen[0][p[0]] = seen[1][p[1]] = seen[2][p[2]] = true;
                }
            }
            result = colours > 256 ? 0 : colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
        } else if (bpp == 8 || bpp == 4) {
            // Counts the index values in use, not the colours behind them, so two entries of equal
            // colour count as two. An 8-bit image using 16 indices gives 4, one using 17 gives 0.
            bool seen[256] = {};
            int distinct = 0;
            for (int y = 0; y < info.height; ++y) {
                const std::uint8_t* row = view.bits + static_cast<std::size_t>(y) * info.stride;
                for (int x = 0; x < info.width; ++x) {
                    std::uint32_t v = ReadRawPixel(row, x, bpp);
                    if (!seen[v]) {
                        seen[v] = true;
                        ++distinct;
                    }
                }
            }
            if (bpp == 8)
                result = distinct > 16 ? 0 : distinct > 2 ? 4 : 1;
            else
                result = distinct > 2 ? 0 : 1;
        }
    }
    GlobalUnlock(dib);
    return result;
}

HPALETTE CreateDIBPalette(HGLOBAL dib, LOGPALETTE* palette, int method, int count, int reserve) {
    return MakeDIBPalette(dib, palette, method, count, reserve, kLibraryQuantizerRules);
}

// Used for what the call leaves in the caller's palette block: the GDI palette made on the way is
// deleted again. Returns 1 only if a palette was made and the DIB has no colour table of its own;
// with a table the result is 0 even after a successful call.
int CreateDIBLogPalette(HGLOBAL dib, LOGPALETTE* palette, int method, int count, int reserve) {
    if (!dib || !palette)
        return 0;
    const void* header = GlobalLock(dib);
    bool ownTable = header && CountDIBColors(header) != 0;
    if (header)
        GlobalUnlock(dib);
    // No median cut here: method 3 takes the count rules of the fixed palettes.
    HPALETTE made = MakeDIBPalette(dib, palette, method == 3 ? -1 : method, count, reserve, kLibraryQuantizerRules);
    if (!made)
        return 0;
    DeleteObject(made);
    return ownTable ? 0 : 1;
}

} // namespace lumen
