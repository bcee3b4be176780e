// Depth conversion: the indexed depths and 24 bits pixel by pixel, the rest
// through the drawing layer.
#include "shared/dibconversion.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "shared/dibhelpers.h"
#include "shared/dibpalette.h"
#include "shared/mediancut.h"
#include "shared/nearestcolour.h"

using namespace win;

namespace {

// Holds a block locked for as long as the object lives. A null handle or a failed lock leaves
// header null, and the destructor then skips the unlock. It does not own the block, so freeing
// stays with the code that made the handle.
struct Locked {
    explicit Locked(HGLOBAL h) : handle(h), header(h ? GlobalLock(h) : nullptr) {}
    ~Locked() {
        if (header)
            GlobalUnlock(handle);
    }
    // A copy would unlock the same handle a second time and upset its lock count.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    HGLOBAL handle;
    void* header;
};

// A view of a locked block, or none.
struct View {
    // ok turns true when the lock succeeded and ViewDib accepted the header, so a null handle, a
    // failed lock and a refused header all end in one test. Read view after that test, and no
    // longer than this object lives, because its pointers lead into the locked block.
    explicit View(HGLOBAL h, bool compressedToo = false) : lock(h) { ok = lock.header && ViewDib(lock.header, &view, compressedToo); }
    Locked lock;
    DibView view;
    bool ok = false;
};

// A 1,032-byte logical palette on the heap.
struct LogPalette {
    // A palette header takes 4 bytes and each entry 4 more, so 256 entries need 1,028 bytes and
    // fit. The zero fill makes the entry count start at 0, which DitherDIBToPalette refuses.
    LogPalette() : bytes(1032, 0) {}
    LOGPALETTE* get() { return reinterpret_cast<LOGPALETTE*>(bytes.data()); }
    std::vector<std::uint8_t> bytes;
};

bool Indexed(int bits) {
    return bits == 1 || bits == 4 || bits == 8;
}

// Anything other than 1 or 4 yields 256, so callers must have settled on an indexed depth first.
int ColoursFor(int bits) {
    return bits == 1 ? 2 : bits == 4 ? 16 : 256;
}

// A 24-bit pixel is stored blue, green, red while RGB takes red first, hence the reversed
// subscripts. At other depths the pixel is an index that is looked up in the view's colour table.
COLORREF ColourAt(const DibView& v, const std::uint8_t* row, int x) {
    if (v.info.bitsPerPixel == 24) {
        const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
        return RGB(p[2], p[1], p[0]);
    }
    DWORD index = 0;
    ReadRowPixel(x, &index, row, v.info.bitsPerPixel);
    RGBQUAD q = v.Entry(index);
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// The first call, with no buffer, asks just for the number of entries. A null palette gives an
// empty vector, which MapPixels turns into a failure.
std::vector<PALETTEENTRY> EntriesOf(HPALETTE palette, std::size_t most = 256) {
    UINT n = palette ? GetPaletteEntries(palette, 0, 0, nullptr) : 0;
    std::vector<PALETTEENTRY> out(std::min<std::size_t>(n, most));
    if (!out.empty())
        GetPaletteEntries(palette, 0, static_cast<UINT>(out.size()), out.data());
    return out;
}

// The table is written straight after a 40-byte header, so this suits blocks laid out that way and
// not longer headers. Palette entries run red, green, blue and table entries blue, green, red, so
// the fields are set one by one.
void WriteTable(HGLOBAL dib, const std::vector<PALETTEENTRY>& entries) {
    Locked lock(dib);
    auto* table = reinterpret_cast<RGBQUAD*>(static_cast<std::uint8_t*>(lock.header) + 40);
    for (std::size_t i = 0; i < entries.size() && i < 256; ++i)
        table[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
}

// A new DIB of `bits` with each pixel the nearest entry of the source pixel's colour.
HGLOBAL MapPixels(const DibView& source, const std::vector<PALETTEENTRY>& palette, int bits) {
    if (palette.empty())
        return nullptr;
    // A depth holds no more indices than it has room for.
    std::vector<PALETTEENTRY> usable(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(palette.size(), std::size_t(1) << bits)));
    // The palette has been cut to the depth by now: 256 colours at 4 bits leave the first 16, and
    // no index can exceed 15.
    HGLOBAL target = NewDIBWithVGATable(bits, source.info.width, source.info.height, static_cast<int>(usable.size()));
    if (!target)
        return nullptr;
    {
        View out(target);
        if (!out.ok) {
            GlobalFree(target);
            return nullptr;
        }
        // The search runs over the same list that WriteTable stores below, so an index found here
        // names the same colour in the finished table.
        NearestColour nearest(usable);
        for (int y = 0; y < source.info.height; ++y) {
            const std::uint8_t* from = source.Row(y);
            std::uint8_t* to = out.view.Row(y);
            for (int x = 0; x < source.info.width; ++x)
                WriteRowPixel(x, static_cast<DWORD>(nearest(ColourAt(source, from, x))), to, bits);
        }
    }
    WriteTable(target, usable);
    return target;
}

// The fixed target palettes of the indexed conversions; false when the type gives none.
bool FixedPalette(int bits, int paletteType, LOGPALETTE* out, HPALETTE* made) {
    // At 1 bit the palette type plays no part, and at 4 bits all types but 1 share the standard
    // sixteen. At 8 bits only types 1 and 0 produce a palette. The halftone case leaves out
    // unfilled, so a caller that needs the entries must read them back from the handle. The caller
    // deletes the palette.
    if (bits == 1)
        *made = CreateBlackWhitePalette(out);
    else if (bits == 4)
        *made = paletteType == 1 ? CreateCubeSnapped16Palette(out) : CreateStandard16Palette(out);
    else if (paletteType == 1)
        *made = CreateCube216Palette(out);
    else if (paletteType == 0)
        *made = CreateHalftonePalette(nullptr);
    else
        *made = nullptr;
    return *made != nullptr;
}

// Depth 0 stands for the source's own depth, so a run-length target then depends on sourceBits:
// RLE8 passes for an 8-bit source and fails for a 4-bit one.
bool WithinTarget(int sourceBits, DWORD sourceCompression, int bits, DWORD compression) {
    switch (bits) {
    case 0:
        return compression == BI_RGB || (compression == BI_RLE4 && sourceBits == 4) || (compression == BI_RLE8 && sourceBits == 8);
    case 1: return compression == BI_RGB;
    case 4: return compression == BI_RGB || compression == BI_RLE4;
    case 8: return compression == BI_RGB || compression == BI_RLE8;
    case 16:
    case 32: return compression == BI_RGB || compression == BI_BITFIELDS;
    case 24: return compression == BI_RGB;
    default: return false;
    }
    (void)sourceCompression;
}

} // namespace

HGLOBAL ConvertDIB(HGLOBAL dib, DWORD compression, int bits, bool dither, int paletteType, int reserved,
                   const ConversionOptions& options) {
    if (!dib)
        return nullptr;
    BITMAPINFOHEADER info;
    if (!ReadDIBHeaderInfo(dib, &info))
        return nullptr;
    int sourceBits = info.biBitCount;
    // Even when nothing needs converting the caller gets a block of its own, so it can free the
    // result without touching the source.
    if (info.biCompression == compression && sourceBits == bits)
        return DuplicateGlobalBlock(dib);
    // Our own pixel code takes uncompressed 1, 4, 8 and 24 bits on both sides. A target depth of 0
    // matches none of these and so goes through the drawing layer.
    bool simple = info.biCompression == BI_RGB && compression == BI_RGB && (Indexed(sourceBits) || sourceBits == 24) &&
                  (Indexed(bits) || bits == 24);
    if (!simple)
        return ConvertDIBThroughGDI(dib, bits, compression, paletteType, options);
    // A request to dither is ignored when the depth grows, as from 4 to 8 bits. Equal depths were
    // answered by the duplicate above, so the code after this block deals with a target shallower
    // than its source.
    if (!dither || sourceBits < bits) {
        if (sourceBits == 24)
            return ReduceTrueColorDIB(dib, bits, paletteType, reserved, options);
        if (bits == 24)
            return ExpandDIBTo24(dib);
        return ConvertPaletteDIB(dib, bits, paletteType, reserved, options);
    }
    LogPalette entries;
    HPALETTE palette = nullptr;
    // Types 2 and 3 derive their colours from the picture itself, and the palette builders are
    // handed 24-bit pixels, so an indexed source is widened first.
    if (paletteType == 2 || paletteType == 3) {
        HGLOBAL wide = sourceBits == 24 ? dib : ExpandDIBTo24(dib);
        if (!wide)
            return nullptr;
        palette = paletteType == 2 ? AdaptivePalette(wide, entries.get(), ColoursFor(bits), reserved, options.rules)
                                   : MedianCutPalette(wide, entries.get(), ColoursFor(bits));
        // For a 24-bit source wide is the caller's own block and must survive.
        if (wide != dib)
            GlobalFree(wide);
    } else if (paletteType == 4) {
        if (options.customPalette && options.customPalette->palNumEntries) {
            // The copy is the 4-byte palette header plus at most 256 entries. A caller's palette
            // of 300 entries gives 1,028 bytes, which the work block can hold.
            std::memcpy(entries.get(), options.customPalette, 4 + 4 * std::min<std::size_t>(options.customPalette->palNumEntries, 256));
            // The copy brought the caller's count along, so it is clamped as well; otherwise
            // CreatePalette would be told of entries that were not copied.
            entries.get()->palNumEntries = static_cast<WORD>(std::min<std::size_t>(entries.get()->palNumEntries, 256));
            palette = CreatePalette(entries.get());
        }
    } else if (FixedPalette(bits, paletteType, entries.get(), &palette)) {
        // The halftone palette comes as a handle alone, while the dithering below takes its
        // colours from entries.
        CopyPaletteEntries(palette, entries.get(), 256);
    }
    if (!palette)
        return nullptr;
    // Dithering yields a 24-bit picture already reduced to palette colours, and mapping then turns
    // those colours into indices. The line that dithering leaves alone gets its nearest colours in
    // this second step.
    HGLOBAL dithered = DitherDIBToPalette(dib, palette, entries.get());
    HGLOBAL result = dithered ? MapDIBToPalette(dithered, palette, bits) : nullptr;
    if (dithered)
        GlobalFree(dithered);
    DeleteObject(palette);
    return result;
}

HGLOBAL ExpandDIBTo24(HGLOBAL dib) {
    View source(dib);
    // Without a colour table the indices have no colours to expand to, so such a picture is
    // refused.
    if (!source.ok || !Indexed(source.view.info.bitsPerPixel) || source.view.info.colours.empty())
        return nullptr;
    const gdi::DibInfo& info = source.view.info;
    // A plain 24-bit block: a VGA table would sit where the first rows go.
    HGLOBAL target = NewBlankDIB(info.width, info.height, 24);
    // A failed allocation gives a null handle, which View reports as not ok, so the one test below
    // covers both failures.
    View out(target);
    if (!out.ok) {
        if (target)
            GlobalFree(target);
        return nullptr;
    }
    for (int y = 0; y < info.height; ++y) {
        const std::uint8_t* from = source.view.Row(y);
        std::uint8_t* to = out.view.Row(y);
        for (int x = 0; x < info.width; ++x)
            WriteRowPixel(x, ColourAt(source.view, from, x), to, 24);
    }
    // Both locks end as the function returns, so the caller receives an unlocked block.
    return target;
}

// There are three ways to the result. Type 3 at 8 bits takes its indices directly from the median
// cut, type 2 at 8 bits goes through an inverse map, and every other case makes a palette and
// searches the nearest entry for each pixel.
HGLOBAL ReduceTrueColorDIB(HGLOBAL dib, int bits, int paletteType, int reserved, const ConversionOptions& options) {
    if (!Indexed(bits))
        return nullptr;
    View source(dib);
    if (!source.ok || source.view.info.bitsPerPixel != 24)
        return nullptr;
    const gdi::DibInfo& info = source.view.info;
    if (paletteType == 3 && bits == 8) {
        HGLOBAL target = NewDIBWithVGATable(8, info.width, info.height, 256);
        View out(target);
        if (!out.ok) {
            if (target)
                GlobalFree(target);
            return nullptr;
        }
        std::size_t w = static_cast<std::size_t>(info.width), h = static_cast<std::size_t>(info.height);
        // The quantizer gets rows without padding, so they are copied out one at a time. At a
        // width of 3 a row is 9 bytes of pixels in a 12-byte stride.
        std::vector<std::uint8_t> rows(w * 3 * h), indices(w * h);
        for (std::size_t y = 0; y < h; ++y)
            std::memcpy(rows.data() + y * w * 3, source.view.bits + y * info.stride, w * 3);
        std::uint8_t blue[256], green[256], red[256];
        // Zero is the quantizer's success value. The indices come back unpadded too and are spread
        // over the target's stride: a width of 5 fills 5 of 8 bytes.
        if (QuantizeMedianCut(rows.data(), info.width, info.height, indices.data(), blue, green, red, 256) == 0) {
            for (std::size_t y = 0; y < h; ++y)
                std::memcpy(out.view.bits + y * out.view.info.stride, indices.data() + y * w, w);
            auto* table = reinterpret_cast<RGBQUAD*>(out.view.header + 40);
            for (int i = 0; i < 256; ++i)
                table[i] = RGBQUAD{blue[i], green[i], red[i], 0};
        }
        return target;
    }
    if (paletteType == 2 && bits == 8) {
        std::vector<std::uint8_t> map(32768, 0);
        LogPalette entries;
        // This must run before the mapping, since the same map buffer and palette are handed on to
        // MapDIBThroughInverseMap. The palette can go once the result exists.
        HPALETTE palette = VariancePalette(source.view.header, map.data(), entries.get(), 256, reserved, options.rules);
        if (!palette)
            return nullptr;
        HGLOBAL result = MapDIBThroughInverseMap(source.view.header, nullptr, palette, map.data());
        DeleteObject(palette);
        return result;
    }
    LogPalette entries;
    HPALETTE palette = nullptr;
    // Type 4 without a caller's palette, or with an empty one, leaves palette null and ends in
    // failure; no other palette is put in its place.
    if (paletteType == 4) {
        if (options.customPalette && options.customPalette->palNumEntries) {
            std::memcpy(entries.get(), options.customPalette, 4 + 4 * std::min<std::size_t>(options.customPalette->palNumEntries, 256));
            entries.get()->palNumEntries = static_cast<WORD>(std::min<std::size_t>(entries.get()->palNumEntries, 256));
            palette = CreatePalette(entries.get());
        }
    } else {
        // Types 2 and 3 also arrive here when the target is 1 or 4 bits, with the number of
        // colours limited to 2 or 16.
        palette = MakeDIBPalette(dib, entries.get(), paletteType, ColoursFor(bits), reserved, options.rules);
    }
    if (!palette)
        return nullptr;
    // EntriesOf copies the colours out of the handle, so the palette can be deleted right after
    // the mapping.
    HGLOBAL result = MapPixels(source.view, EntriesOf(palette), bits);
    DeleteObject(palette);
    return result;
}

HGLOBAL ConvertPaletteDIB(HGLOBAL dib, int bits, int paletteType, int reserved, const ConversionOptions& options) {
    if (!Indexed(bits))
        return nullptr;
    // Palettes drawn from the picture need true colours, so the indexed source is widened into a
    // temporary block and ReduceTrueColorDIB does the rest.
    if (paletteType == 2 || paletteType == 3) {
        HGLOBAL wide = ExpandDIBTo24(dib);
        if (!wide)
            return nullptr;
        HGLOBAL result = ReduceTrueColorDIB(wide, bits, paletteType, reserved, options);
        GlobalFree(wide);
        return result;
    }
    View source(dib);
    if (!source.ok || !Indexed(source.view.info.bitsPerPixel))
        return nullptr;
    LogPalette entries;
    HPALETTE palette = nullptr;
    // The caller's palette is not consulted here. Type 4 therefore fails at 8 bits, while at 1 and
    // 4 bits it gets the fixed colours.
    if (!FixedPalette(bits, paletteType, entries.get(), &palette))
        return nullptr;
    HGLOBAL result = MapPixels(source.view, EntriesOf(palette), bits);
    DeleteObject(palette);
    return result;
}

// The handle is merely tested for null; the colours come from entries. Both must describe the same
// palette, or a later mapping with the handle will not match the colours chosen here.
HGLOBAL DitherDIBToPalette(HGLOBAL dib, HPALETTE palette, const LOGPALETTE* entries) {
    if (!palette || !entries || entries->palNumEntries == 0)
        return nullptr;
    // The work is done in a 24-bit copy, a duplicate or an expansion, so the source stays
    // unchanged. The inner block ends the source's lock before the copy is edited.
    HGLOBAL work;
    {
        View source(dib);
        if (!source.ok)
            return nullptr;
        int bpp = source.view.info.bitsPerPixel;
        if (bpp == 24)
            work = DuplicateGlobalBlock(dib);
        else if (Indexed(bpp))
            work = ExpandDIBTo24(dib);
        else
            return nullptr;
    }
    View out(work);
    if (!out.ok) {
        if (work)
            GlobalFree(work);
        return nullptr;
    }
    // The search index refers to this vector, so both are built from the same capped list of at
    // most 256 entries.
    std::vector<PALETTEENTRY> table(entries->palPalEntry, entries->palPalEntry + std::min<std::size_t>(entries->palNumEntries, 256));
    NearestColour nearest(table);
    const int w = out.view.info.width, h = out.view.info.height;
    // A sum outside a byte is held at the limit: 250 plus 10 gives 255, where a plain cast would
    // wrap to 4 and leave a dark speck.
    auto spread = [](std::uint8_t* p, int amount) { *p = static_cast<std::uint8_t>(std::clamp(*p + amount, 0, 255)); };
    // Each row passes error to the one below, so the loop stops one short of the end. A picture
    // one row high comes back undithered.
    for (int y = 0; y + 1 < h; ++y) {
        std::uint8_t* row = out.view.Row(y);
        std::uint8_t* below = out.view.Row(y + 1);
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
            // By now p holds the original colour plus the error passed on by earlier pixels. All
            // three channels must be read before the loop below overwrites them.
            const PALETTEENTRY& e = table[static_cast<std::size_t>(nearest(RGB(p[2], p[1], p[0])))];
            const int chosen[3] = {e.peBlue, e.peGreen, e.peRed};
            for (int c = 0; c < 3; ++c) {
                // The difference has to be taken before the channel is replaced. The division
                // drops fractions: an error of 20 sends 8 to the right, 1 below right, 6 below and
                // 3 below left, 18 in all, and the remaining 2 are lost.
                int error = p[c] - chosen[c];
                p[c] = static_cast<std::uint8_t>(chosen[c]);
                // Shares that would fall outside the left or right edge are dropped, which also
                // keeps the writes inside the row.
                if (x + 1 < w) {
                    spread(p + 3 + c, error * 7 / 16);
                    spread(below + 3 * static_cast<std::size_t>(x + 1) + c, error / 16);
                }
                spread(below + 3 * static_cast<std::size_t>(x) + c, error * 5 / 16);
                if (x > 0)
                    spread(below + 3 * static_cast<std::size_t>(x - 1) + c, error * 3 / 16);
            }
        }
    }
    return work;
}

// Takes 24-bit pixels only, such as the output of DitherDIBToPalette; an indexed source has to be
// expanded first.
HGLOBAL MapDIBToPalette(HGLOBAL dib, HPALETTE palette, int bits) {
    if (!palette || !Indexed(bits))
        return nullptr;
    View source(dib);
    if (!source.ok || source.view.info.bitsPerPixel != 24)
        return nullptr;
    return MapPixels(source.view, EntriesOf(palette), bits);
}

HGLOBAL ConvertDIBThroughGDI(HGLOBAL dib, int bits, DWORD compression, int paletteType, const ConversionOptions& options) {
    BITMAPINFOHEADER info;
    if (!dib || !ReadDIBHeaderInfo(dib, &info) || !WithinTarget(info.biBitCount, info.biCompression, bits, compression))
        return nullptr;
    int target = bits ? bits : info.biBitCount;
    // When both sides are uncompressed and above 8 bits no palette is involved, so two DIB
    // sections are enough. Bit fields on either side, run lengths and indexed depths take the way
    // through a device bitmap.
    if (info.biBitCount > 8 && info.biCompression == BI_RGB && target > 8 && compression == BI_RGB)
        return ConvertTrueColorDIB(dib, compression, target);
    LogPalette entries;
    // The same palette serves for drawing the DIB and for reading the bitmap back, so it is
    // deleted after both steps.
    HPALETTE palette = MakeDIBPalette(dib, entries.get(), paletteType, 256, 0, options.rules);
    if (!palette)
        return nullptr;
    HBITMAP bitmap = DIBToDDBWithPalette(dib, palette);
    HGLOBAL result = bitmap ? DDBToDIBFormat(bitmap, compression, bits, palette) : nullptr;
    if (bitmap)
        DeleteObject(bitmap);
    DeleteObject(palette);
    return result;
}

HGLOBAL ConvertTrueColorDIB(HGLOBAL dib, DWORD compression, int bits) {
    if (compression != BI_RGB || bits < 16 || !dib)
        return nullptr;
    View source(dib);
    if (!source.ok || source.view.info.compression != BI_RGB || source.view.info.bitsPerPixel < 16)
        return nullptr;
    const gdi::DibInfo& info = source.view.info;
    HGLOBAL target = NewTrueColorDIB(info.width, info.height, bits, compression);
    if (!target)
        return nullptr;
    BITMAPINFO256 from{}, to{};
    // A longer header is cut to its first 40 bytes, and biSize is then set to match, so that
    // CreateDIBSection does not look for fields that were not copied.
    std::memcpy(&from.bmiHeader, source.view.header, std::min<std::size_t>(info.headerSize, 40));
    from.bmiHeader.biSize = 40;
    {
        Locked lock(target);
        std::memcpy(&to.bmiHeader, lock.header, 40);
    }
    bool done = false;
    // Despite its name this is a memory device context compatible with the screen, so it ends with
    // DeleteDC rather than ReleaseDC.
    HDC screen = CreateCompatibleDC(nullptr);
    void* fromBits = nullptr;
    void* toBits = nullptr;
    HBITMAP first = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&from), DIB_RGB_COLORS, &fromBits, nullptr, 0);
    HBITMAP second = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&to), DIB_RGB_COLORS, &toBits, nullptr, 0);
    HDC a = CreateCompatibleDC(screen), b = CreateCompatibleDC(screen);
    if (first && second && fromBits && toBits && a && b) {
        std::size_t bytes = info.stride * static_cast<std::size_t>(info.height);
        std::memcpy(fromBits, source.view.bits, bytes);
        HGDIOBJ oldA = SelectObject(a, first), oldB = SelectObject(b, second);
        // The blit between sections of different depth is what converts the pixels; the copies
        // before and after it just move bytes.
        if (oldA && oldB && BitBlt(b, 0, 0, info.width, info.height, a, 0, 0, SRCCOPY)) {
            // GDI may still hold the blit in its batch. Without the flush, the direct read of
            // toBits could see pixels not yet drawn.
            GdiFlush();
            Locked lock(target);
            BITMAPINFOHEADER* h = static_cast<BITMAPINFOHEADER*>(lock.header);
            std::size_t offset = 40 + (compression == BI_BITFIELDS ? 12 : 0);
            // The length is the biSizeImage that NewTrueColorDIB stored, so the copy fills exactly
            // the image area allocated there.
            std::memcpy(static_cast<std::uint8_t*>(lock.header) + offset, toBits, h->biSizeImage);
            done = true;
        }
        // The former bitmaps go back first, because a bitmap still selected into a device context
        // cannot be deleted.
        if (oldA)
            SelectObject(a, oldA);
        if (oldB)
            SelectObject(b, oldB);
    }
    if (a)
        DeleteDC(a);
    if (b)
        DeleteDC(b);
    if (first)
        DeleteObject(first);
    if (second)
        DeleteObject(second);
    DeleteDC(screen);
    // Every failure after the allocation arrives here with done still false, so the target is
    // freed in one place after the GDI objects are gone.
    if (!done) {
        GlobalFree(target);
        return nullptr;
    }
    return target;
}

HGLOBAL NewTrueColorDIB(int width, int height, int bits, DWORD compression) {
    if ((bits != 16 && bits != 24 && bits != 32) || compression == BI_RLE8 || compression == BI_RLE4 ||
        !DibWithinSizeCap(width, height, bits))
        return nullptr;
    // Rows must end on a 4-byte boundary. At 16 bits the width is rounded up to an even number, so
    // 5 pixels take 6 x 2 = 12 bytes; 32-bit rows are aligned by nature.
    std::size_t image = bits == 16 ? static_cast<std::size_t>(height) * static_cast<std::size_t>((width + 1) & ~1) * 2
                        : bits == 24 ? gdi::DibStride(width, 24) * static_cast<std::size_t>(height)
                                     : static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Bit fields add three 4-byte masks after the header, hence 52.
    std::size_t header = compression == BI_BITFIELDS ? 52 : 40;
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, header + image);
    auto* h = static_cast<BITMAPINFOHEADER*>(dib ? GlobalLock(dib) : nullptr);
    if (!h) {
        if (dib)
            GlobalFree(dib);
        return nullptr;
    }
    *h = BITMAPINFOHEADER{40, width, height, 1, static_cast<WORD>(bits), compression, static_cast<DWORD>(image), 0, 0, 0, 0};
    if (compression == BI_BITFIELDS) {
        const DWORD masks16[3] = {0xF800, 0x07E0, 0x001F};
        const DWORD masks32[3] = {0xFF0000, 0xFF00, 0xFF};
        // h + 1 is the first byte past the 40-byte header, where the masks belong and the pixels
        // would otherwise begin.
        std::memcpy(h + 1, bits == 16 ? masks16 : masks32, 12);
    }
    GlobalUnlock(dib);
    return dib;
}

HBITMAP DIBToDDBWithPalette(HGLOBAL dib, HPALETTE palette) {
    // Compressed data is let in here because the drawing call below decodes it.
    View source(dib, true);
    if (!source.ok)
        return nullptr;
    const gdi::DibInfo& info = source.view.info;
    // The drawing call is given the size of the header and table and the number of bytes of pixel
    // data, so its reads can be bounded by the block.
    std::size_t head = info.headerSize + info.tableBytes;
    HDC screen = CreateCompatibleDC(nullptr);
    // The palette is selected and realized before the bitmap is made and drawn, and the old one is
    // put back before the context is deleted.
    HPALETTE old = palette ? SelectPalette(screen, palette, FALSE) : nullptr;
    RealizePalette(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, info.width, info.height);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ was = bitmap ? SelectObject(memory, bitmap) : nullptr;
    DibBlock block{reinterpret_cast<const BITMAPINFO*>(source.view.header), head, source.view.bits, source.view.bitsBytes};
    // Success means that at least one line was drawn. If the bitmap could not be made or selected,
    // the draw is skipped and counts as a failure.
    bool drawn = was && SetDIBitsToDeviceBounded(memory, 0, 0, static_cast<DWORD>(info.width), static_cast<DWORD>(info.height), 0, 0,
                                                 0, static_cast<UINT>(info.height), block, DIB_RGB_COLORS) > 0;
    // The bitmap must leave the context before it is handed out, since GetDIBits requires a bitmap
    // that is not selected anywhere.
    if (was)
        SelectObject(memory, was);
    DeleteDC(memory);
    if (old)
        SelectPalette(screen, old, FALSE);
    DeleteDC(screen);
    if (!drawn && bitmap) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

HGLOBAL DDBToDIBFormat(HBITMAP bitmap, DWORD compression, int bits, HPALETTE palette) {
    BITMAP bm;
    if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) == 0)
        return nullptr;
    int depth = bits ? bits : bm.bmPlanes * bm.bmBitsPixel;
    HDC screen = CreateCompatibleDC(nullptr);
    HPALETTE old = SelectPalette(screen, palette ? palette : static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    RealizePalette(screen);
    BITMAPINFO256 info{};
    info.bmiHeader = BITMAPINFOHEADER{40, bm.bmWidth, bm.bmHeight, 1, static_cast<WORD>(depth), compression, 0, 0, 0, 0, 0};
    HGLOBAL dib = nullptr;
    // Called without a pixel buffer, GetDIBits just fills in the header, including the image size
    // when it can tell it.
    if (GetDIBits(screen, bitmap, 0, static_cast<UINT>(bm.bmHeight), nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)) {
        std::size_t size = info.bmiHeader.biSizeImage;
        if (size == 0) {
            // Rows are rounded up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, which
            // makes 4 units or 16 bytes.
            size = static_cast<std::size_t>((depth * bm.bmWidth + 31) >> 5) * static_cast<std::size_t>(bm.bmHeight) * 4;
            // Run-length data can come out larger than the plain pixels, so half as much again is
            // reserved.
            if (compression != BI_RGB && compression != BI_BITFIELDS)
                size = size * 3 / 2;
        }
        // The table has no more entries than the depth can index: a 256-colour palette at 4 bits
        // counts as 16. With no palette, or an empty one, the full 2, 16 or 256 are used.
        std::size_t colours = depth <= 8 ? std::min<std::size_t>(palette ? GetPaletteEntries(palette, 0, 0, nullptr) : 0, std::size_t(1) << depth) : 0;
        if (depth <= 8 && colours == 0)
            colours = std::size_t(1) << depth;
        std::size_t table = 4 * colours + (compression == BI_BITFIELDS ? 12 : 0);
        info.bmiHeader.biSizeImage = static_cast<DWORD>(size);
        dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + table + size);
        auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
        // The second call writes the pixels behind the space left for header and table, and puts
        // the colour table into info. The offset must agree with the size allocated above.
        if (!p || !GetDIBits(screen, bitmap, 0, static_cast<UINT>(bm.bmHeight), p + 40 + table,
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)) {
            if (p)
                GlobalUnlock(dib);
            if (dib)
                GlobalFree(dib);
            dib = nullptr;
        } else {
            info.bmiHeader.biClrUsed = static_cast<DWORD>(colours);
            // Header and table are copied last, because info is complete only after the second
            // GetDIBits and the colour count set just before.
            std::memcpy(p, &info, 40 + table);
            GlobalUnlock(dib);
        }
    }
    SelectPalette(screen, old, FALSE);
    DeleteDC(screen);
    return dib;
}
