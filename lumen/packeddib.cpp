// The library's packed-DIB helpers over the shared DIB core.
#include "lumen/packeddib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/icon.h"
#include "shared/dibhelpers.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// Reads, builds and converts device-independent bitmaps held in one memory block: header, colour
// table or masks, then pixels. The small readers at the top take fields straight from the header
// bytes and rely on a header kind already checked by Known, which the public functions use before
// they compute an address. Blocks travel as global handles, and their lock state is part of the
// contract: some functions hand a block over locked, others unlocked, and FreeDib accepts both.
// Cursor files take the same road, read as a packed image with its mask and then turned into a
// monochrome cursor.
bool Core(const void* h) {
    DWORD size;
    std::memcpy(&size, h, 4);
    return size == 12;
}

// The bit count lies at byte 10 of the 12-byte header and at byte 14 of the 40-byte one. It is
// copied out bytewise, so the header need not be aligned.
int Bits(const void* h) {
    WORD v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(h) + (Core(h) ? 10 : 14), 2);
    return v;
}

// The 12-byte header has no compression field, and reading at offset 16 would fall into its colour
// table, so uncompressed is assumed.
DWORD CompressionOf(const void* h) {
    if (Core(h))
        return BI_RGB;
    DWORD v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(h) + 16, 4);
    return v;
}

// The library understands the 12- and 40-byte headers.
bool Known(const void* h) {
    // Null counts as unknown, so callers need no test of their own before they use the field
    // readers.
    DWORD kind = h ? GetDIBHeaderKind(h) : 0;
    return kind == 12 || kind == 40;
}

// Rounds up to the next usual depth: 5 becomes 8 and 17 becomes 24. Zero and negative values
// become 1, and the caller chooses what anything over 32 turns into.
int RoundBits(int bits, int above32) {
    if (bits <= 1) return 1;
    if (bits <= 4) return 4;
    if (bits <= 8) return 8;
    if (bits <= 16) return 16;
    if (bits <= 24) return 24;
    if (bits <= 32) return 32;
    return above32;
}

// The helpers count bits from DibPaletteSize, which differs from the
// strict table size only for 8-bit and smaller DIBs with bit fields.
bool BitsWhereTheCoreFindsThem(const void* h) {
    return !(CompressionOf(h) == BI_BITFIELDS && Bits(h) <= 8);
}

} // namespace

WORD DibNumColors(const void* header) {
    return Known(header) ? static_cast<WORD>(CountDIBColors(header)) : 0;
}

// Bytes between the header and the pixels. With 256 colours this is 256 * 4 = 1024, or 256 * 3 =
// 768 after the 12-byte header, whose entries have no fourth byte.
WORD DibPaletteSize(const void* header) {
    if (!Known(header))
        return 0;
    if (!Core(header) && (Bits(header) == 16 || Bits(header) == 32) && CompressionOf(header) == BI_BITFIELDS)
        return 12;
    return static_cast<WORD>(DibNumColors(header) * (Core(header) ? 3 : 4));
}

WORD DibColorTableSize(const void* header) {
    return Known(header) ? static_cast<WORD>(ColorTableBytes(header)) : 0;
}

std::uint8_t* FindDibBits(const void* header) {
    if (!Known(header))
        return nullptr;
    // With a 40-byte header and 256 colours the pixels start at 40 + 1024 = 1064. Nothing is
    // checked against the block's size, so callers that walk the pixels have to do that
    // themselves, as SwapRedBlueCopy does.
    return const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(header)) + GetDIBHeaderKind(header) + DibPaletteSize(header);
}

LONG DibWidth(const void* header) {
    return header ? DIBPixelWidth(header) : 0;
}

LONG DibHeight(const void* header) {
    return header ? DIBPixelHeight(header) : 0;
}

std::uint8_t* DibPixelPtr(const void* header, int x, int y) {
    return Known(header) && BitsWhereTheCoreFindsThem(header) ? DIBPixelPtrBottomUp(header, x, y) : nullptr;
}

std::uint8_t* DibPixelPtrTopDown(const void* header, int x, int y, int* bitOffset) {
    if (!Known(header) || !BitsWhereTheCoreFindsThem(header))
        return nullptr;
    if (bitOffset)
        *bitOffset = (x * Bits(header)) % 8;
    return DIBPixelPtr(header, x, y);
}

int GetRowPixel(int x, DWORD* value, const std::uint8_t* row, int bitCount) {
    return ReadRowPixel(x, value, row, bitCount);
}

int SetRowPixel(int x, DWORD value, std::uint8_t* row, int bitCount) {
    return WriteRowPixel(x, value, row, bitCount);
}

// The value is cleared first, so the caller sees 0 when the pixel cannot be reached.
int GetDibPixel(int x, int y, DWORD* value, const void* header) {
    if (value)
        *value = 0;
    std::uint8_t* p = DibPixelPtr(header, x, y);
    if (!p)
        return 0;
    int bpp = Bits(header);
    // The pointer already stands on the pixel's byte, while ReadRowPixel counts x from the start
    // of the row, so the distance is taken off again: x = 5 at 4 bits goes back 20 / 8 = 2 bytes.
    return ReadRowPixel(x, value, p - static_cast<std::size_t>(x) * bpp / 8, bpp);
}

int SetDibPixel(int x, int y, DWORD value, void* header) {
    std::uint8_t* p = DibPixelPtr(header, x, y);
    if (!p)
        return 0;
    int bpp = Bits(header);
    return WriteRowPixel(x, value, p - static_cast<std::size_t>(x) * bpp / 8, bpp);
}

// Returns 0 for a null handle or an unknown header, which is also the value of BI_RGB. A caller
// that must tell these apart can ask DibBitCount.
DWORD DibCompression(HGLOBAL dib) {
    const void* h = dib ? GlobalLock(dib) : nullptr;
    if (!h)
        return 0;
    DWORD v = Known(h) ? CompressionOf(h) : 0;
    GlobalUnlock(dib);
    return v;
}

WORD DibBitCount(HGLOBAL dib) {
    const void* h = dib ? GlobalLock(dib) : nullptr;
    if (!h)
        return 0;
    WORD v = Known(h) ? static_cast<WORD>(Bits(h)) : 0;
    GlobalUnlock(dib);
    return v;
}

// On success the block stays locked, because the returned pointers hold only as long as the lock
// does, and the caller unlocks it. On failure the lock has been given back. Any output pointer may
// be null.
int LockDibParts(HGLOBAL dib, BITMAPINFOHEADER** header, RGBQUAD** colours, std::uint8_t** bits) {
    auto* h = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!h)
        return 0;
    if (!Known(h)) {
        GlobalUnlock(dib);
        return 0;
    }
    DWORD size = GetDIBHeaderKind(h);
    if (header)
        *header = reinterpret_cast<BITMAPINFOHEADER*>(h);
    if (colours)
        *colours = reinterpret_cast<RGBQUAD*>(h + size);
    if (bits)
        *bits = h + size + DibColorTableSize(h);
    return 1;
}

// Goes by depth alone and ignores a smaller colour count in the header. Depths above 8 bits and
// unreadable blocks give 0.
int DibColorCount(HGLOBAL dib) {
    switch (DibBitCount(dib)) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

int GetDibInfoHeader(HGLOBAL dib, BITMAPINFOHEADER* out) {
    if (!dib || !ReadDIBHeaderInfo(dib, out))
        return 0;
    // Filled from the picture's own stride and height, never negative.
    if (out->biSizeImage == 0 || static_cast<LONG>(out->biSizeImage) < 0)
        out->biSizeImage = DIBStride(out->biWidth, out->biBitCount) * static_cast<DWORD>(std::abs(out->biHeight));
    return 1;
}

void InitBitmapInfoHeader(BITMAPINFOHEADER* out, int width, int height, int bits) {
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    bits = RoundBits(bits, 32);
    out->biSize = 40;
    out->biWidth = width;
    out->biHeight = height;
    out->biPlanes = 1;
    out->biBitCount = static_cast<WORD>(bits);
    // A negative height, which marks a top-down picture, stays in the header, but the image size
    // is worked out from its absolute value.
    out->biSizeImage = DIBStride(width, bits) * static_cast<DWORD>(std::abs(height));
}

HGLOBAL CreateBlankDib(int width, int height, int bits) {
    // Depths above 32 fall back to 4 bits here, unlike in InitBitmapInfoHeader, where they become
    // 32.
    HGLOBAL dib = NewBlankDIB(width, height, RoundBits(bits, 4));
    if (dib)
        GlobalLock(dib); // handed over locked once, as the library's callers expect
    return dib;
}

HGLOBAL CreateDibWithVgaColors(int bits, int width, int height, int colours) {
    HGLOBAL dib = NewDIBWithVGATable(bits, width, height, colours);
    // Locked once like the blocks of CreateBlankDib; FreeDib gives that lock back before it frees.
    if (dib)
        GlobalLock(dib);
    return dib;
}

// Returns a zeroed, unlocked block, or null for run-length compression, a depth other than 16, 24
// or 32, or a size that is not positive. Because the height must be positive, the result is
// bottom-up.
HGLOBAL CreateTrueColorDib(int width, int height, int bits, DWORD compression) {
    if ((bits != 16 && bits != 24 && bits != 32) || compression == BI_RLE8 || compression == BI_RLE4 || width <= 0 || height <= 0)
        return nullptr;
    // Rows have to end on 4 bytes. At 16 bits that means an even number of pixels, so width 5
    // counts as 6 and takes 12 bytes; at 32 bits a row fits by itself.
    DWORD image = bits == 16 ? static_cast<DWORD>(height) * static_cast<DWORD>((width + 1) & ~1) * 2
                 : bits == 24 ? DIBStride(width, 24) * static_cast<DWORD>(height)
                              : static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    // Bit fields need 12 more bytes behind the 40-byte header for the three colour masks.
    DWORD header = compression == BI_BITFIELDS ? 52 : 40;
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, header + image);
    auto* h = static_cast<BITMAPINFOHEADER*>(dib ? GlobalLock(dib) : nullptr);
    if (!h) {
        if (dib)
            GlobalFree(dib);
        return nullptr;
    }
    *h = BITMAPINFOHEADER{40, width, height, 1, static_cast<WORD>(bits), compression, image, 0, 0, 0, 0};
    if (compression == BI_BITFIELDS && bits == 16) {
        // Five bits of red, six of green and five of blue.
        const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(h + 1, masks, sizeof masks);
    }
    GlobalUnlock(dib);
    return dib;
}

HGLOBAL CopyGlobalBlock(HGLOBAL block) {
    return DuplicateGlobalBlock(block, false);
}

// Leaves the original alone. Other depths than 24 and 32 bits come back as an unchanged copy,
// since their pixels do not hold red and blue as separate bytes.
HGLOBAL SwapRedBlueCopy(HGLOBAL dib) {
    HGLOBAL copy = CopyGlobalBlock(dib);
    auto* h = static_cast<std::uint8_t*>(copy ? GlobalLock(copy) : nullptr);
    if (!h)
        return copy;
    int bpp = Known(h) ? Bits(h) : 0;
    if (bpp == 24 || bpp == 32) {
        LONG w = DibWidth(h), rows = std::abs(DibHeight(h));
        std::size_t stride = DIBStride(w, bpp);
        std::uint8_t* bits = FindDibBits(h);
        std::size_t size = GlobalSize(copy);
        std::size_t first = static_cast<std::size_t>(bits - h);
        // The header's height is not taken on trust: the loop ends at the first row that would not
        // fit into the block. Row order does not matter, because rows are handled one by one.
        for (LONG y = 0; y < rows && first + (std::size_t(y) + 1) * stride <= size; ++y)
            for (LONG x = 0; x < w; ++x) {
                std::uint8_t* p = bits + std::size_t(y) * stride + std::size_t(x) * std::size_t(bpp / 8);
                std::swap(p[0], p[2]);
            }
    }
    GlobalUnlock(copy);
    return copy;
}

void FreeDib(HGLOBAL dib) {
    if (!dib)
        return;
    // Gives back the one lock that CreateBlankDib and CreateDibWithVgaColors leave on the block.
    // On a block that is not locked the call changes nothing.
    GlobalUnlock(dib);
    GlobalFree(dib);
}

void StoreDibFormat(HGLOBAL dib) {
    ViewerContext* ctx = State().context;
    if (!dib || !ctx)
        return;
    ctx->ImageCompression = static_cast<std::int32_t>(DibCompression(dib));
    ctx->ImageBitsPerPixel = static_cast<std::int16_t>(DibBitCount(dib));
}

int FillDibColorTable(BITMAPINFOHEADER* header, HPALETTE palette, int mode) {
    if (!header)
        return 0;
    DWORD colours = DibNumColors(header);
    // Nothing to fill without a table. Three entries with bit fields are the colour masks, and
    // writing palette colours over them would change how the pixels are read.
    if (colours == 0 || (colours == 3 && header->biCompression == BI_BITFIELDS))
        return 1;
    HPALETTE source = palette ? palette : static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    auto* table = reinterpret_cast<std::uint8_t*>(header) + header->biSize;
    // In mode 1 the table holds 16-bit palette indexes 0, 1, 2 and so on instead of colours, the
    // form DIB_PAL_COLORS expects.
    if (mode == 1) {
        auto* indices = reinterpret_cast<WORD*>(table);
        for (DWORD i = 0; i < colours; ++i)
            indices[i] = static_cast<WORD>(i);
        return 1;
    }
    PALETTEENTRY entries[256];
    UINT n = GetPaletteEntries(source, 0, std::min<DWORD>(colours, 256), entries);
    auto* quads = reinterpret_cast<RGBQUAD*>(table);
    // Palette entries start with red and DIB entries with blue, so the members are copied by name.
    // If the palette has fewer colours than the table, the remaining entries keep their old
    // contents.
    for (UINT i = 0; i < n; ++i)
        quads[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    return 1;
}

HGLOBAL BitmapToDib(HBITMAP bitmap, HPALETTE palette) {
    return DibFromBitmap(bitmap, BI_RGB, 0, palette);
}

// Asks GetDIBits twice, first without a buffer for the image size, then for the pixels. A bits
// value of 0 means the bitmap's own depth. The result is unlocked and the caller's to free.
HGLOBAL DibFromBitmap(HBITMAP bitmap, DWORD compression, int bits, HPALETTE palette) {
    BITMAP bm;
    if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) == 0)
        return nullptr;
    int depth = RoundBits(bits ? bits : bm.bmPlanes * bm.bmBitsPixel, 32);
    HDC screen = CreateCompatibleDC(nullptr);
    // The colours GetDIBits reports for a palette bitmap depend on the palette selected into the
    // DC, so it is selected and realized before the first call.
    HPALETTE old = SelectPalette(screen, palette ? palette : static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    RealizePalette(screen);
    BITMAPINFO256 info{};
    InitBitmapInfoHeader(&info.bmiHeader, bm.bmWidth, bm.bmHeight, depth);
    info.bmiHeader.biCompression = compression;
    info.bmiHeader.biSizeImage = 0;
    HGLOBAL dib = nullptr;
    if (GetDIBits(screen, bitmap, 0, static_cast<UINT>(bm.bmHeight), nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)) {
        DWORD size = info.bmiHeader.biSizeImage;
        if (size == 0) {
            size = DIBStride(bm.bmWidth, depth) * static_cast<DWORD>(bm.bmHeight);
            // Without a size from the driver, compressed data gets half as much room again as the
            // plain rows: 15000 bytes become 22500.
            if (compression != BI_RGB)
                size += size / 2;
        }
        DWORD table = ColorTableBytes(&info.bmiHeader);
        dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + table + size);
        auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
        info.bmiHeader.biSizeImage = size;
        if (!p || !GetDIBits(screen, bitmap, 0, static_cast<UINT>(bm.bmHeight), p + 40 + table,
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)) {
            if (p)
                GlobalUnlock(dib);
            if (dib)
                GlobalFree(dib);
            dib = nullptr;
        } else {
            // Copied after the second call, because that call fills the colour table in info.
            // Copying earlier would store a table without colours.
            std::memcpy(p, &info, 40 + table);
            GlobalUnlock(dib);
        }
    }
    SelectPalette(screen, old, FALSE);
    DeleteDC(screen);
    return dib;
}

HBITMAP BitmapFromDib(HGLOBAL dib, HPALETTE palette) {
    return DIBToDDB(dib, palette);
}

// Converts by way of a device bitmap. Source and target both need at least 16 bits, and the target
// has to be uncompressed. The source block is left as it was.
HGLOBAL ConvertTrueColorDib(HGLOBAL dib, DWORD compression, int bits) {
    if (compression != BI_RGB || bits < 16 || !dib)
        return nullptr;
    const void* h = GlobalLock(dib);
    if (!h)
        return nullptr;
    int from = Known(h) ? Bits(h) : 0;
    bool ok = from >= 16 && (CompressionOf(h) == BI_RGB || CompressionOf(h) == BI_BITFIELDS);
    LONG w = DibWidth(h), height = DibHeight(h);
    GlobalUnlock(dib);
    if (!ok)
        return nullptr;
    // The absolute height makes the copy bottom-up even when the source is stored top-down.
    HGLOBAL target = CreateTrueColorDib(w, std::abs(height), bits, compression);
    if (!target)
        return nullptr;
    HBITMAP bitmap = DIBToDDB(dib, nullptr);
    auto* out = static_cast<std::uint8_t*>(bitmap ? GlobalLock(target) : nullptr);
    BITMAPINFO256 info{};
    if (out)
        std::memcpy(&info.bmiHeader, out, 40);
    bool done = out && GetDIBits(nullptr, bitmap, 0, static_cast<UINT>(std::abs(height)), out + 40,
                                 reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) > 0;
    if (out)
        GlobalUnlock(target);
    if (bitmap)
        DeleteObject(bitmap);
    if (!done) {
        GlobalFree(target);
        return nullptr;
    }
    return target;
}

// Reads the first image of a cursor file: 6 bytes of file head and a 16-byte directory entry, then
// the block that entry points to. The returned block is unlocked and its header still counts
// colour and mask rows together. A null result may or may not have shown a message.
HGLOBAL ReadCursorImage(const std::string& path, POINT* hotSpot) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    std::uint8_t head[22];
    HGLOBAL block = nullptr;
    do {
        if (std::fread(head, 1, sizeof head, f) != sizeof head)
            break;
        WORD type = static_cast<WORD>(head[2] | (head[3] << 8));
        if (type != 2 || head[9] != 0)
            break;
        DWORD bytes = DWORD(head[14]) | (DWORD(head[15]) << 8) | (DWORD(head[16]) << 16) | (DWORD(head[17]) << 24);
        DWORD offset = DWORD(head[18]) | (DWORD(head[19]) << 8) | (DWORD(head[20]) << 16) | (DWORD(head[21]) << 24);
        // The lower limit guarantees a whole 40-byte header, so it can be copied out below even if
        // the file ends early; the block was zeroed.
        if (bytes > 65535 || bytes < 40)
            break;
        block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        if (!block) {
            ShowErrorMessage(483);
            break;
        }
        auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
        bool complete = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(p, 1, bytes, f) == bytes;
        BITMAPINFOHEADER h;
        std::memcpy(&h, p, 40);
        // The stored height covers the colour image and the mask stacked on it, so 64 means 32
        // rows.
        LONG width = h.biWidth, rows = h.biHeight / 2;
        // The mask rows are single 32-bit words and there are 32 of them at most.
        bool fits = h.biSize == 40 && width > 0 && width <= 32 && rows > 0 && rows <= 32 &&
                    (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 || h.biBitCount == 24 || h.biBitCount == 32);
        // Header, colour table, and for every row its colour bytes plus 4 mask bytes. A 32 by 32
        // image at 1 bit needs 40 + 8 + (4 + 4) * 32 = 304 bytes.
        std::size_t needs = fits ? 40 + CountDIBColors(&h) * 4 + (DIBStride(width, h.biBitCount) + 4) * std::size_t(rows) : 0;
        GlobalUnlock(block);
        if (fits && complete && bytes >= needs) {
            if (hotSpot)
                *hotSpot = POINT{head[10] | (head[11] << 8), head[12] | (head[13] << 8)};
            break;
        }
        GlobalFree(block);
        block = nullptr;
        if (!fits || bytes < needs)
            ShowErrorMessage(516);
    } while (false);
    std::fclose(f);
    return block;
}

HCURSOR CreateCursorFromDib(HGLOBAL image, POINT hotSpot) {
    const auto* p = static_cast<const std::uint8_t*>(image ? GlobalLock(image) : nullptr);
    if (!p)
        return nullptr;
    HCURSOR cursor = nullptr;
    IconImageLayout layout;
    // The AND rows are single 32-bit words and there are 32 of them at most.
    if (CheckIconImage(p, GlobalSize(image), &layout) && layout.width <= 32 && layout.height <= 32) {
        BITMAPINFOHEADER h;
        std::memcpy(&h, p, 40);
        // The image part is decoded by itself, so its header must state the height without the
        // mask rows. The size is set to 0 because a stored one may count the mask as well.
        h.biHeight = layout.height;
        h.biSizeImage = 0;
        std::vector<std::uint8_t> header(layout.headerBytes + layout.tableBytes);
        std::memcpy(header.data(), p, header.size());
        std::memcpy(header.data(), &h, 40);
        gdi::DibInfo info;
        gdi::DibImage colour;
        if (gdi::ParseDibHeader(header.data(), header.size(), &info) &&
            gdi::DecodeDib(info, p + layout.xorOffset, GlobalSize(image) - layout.xorOffset, &colour)) {
            // Device rows of 1 bit, padded to 16 bits, top row first: the XOR
            // image as the monochrome bitmap the nearer of black and white
            // makes of it, the AND mask as stored (bottom-up) turned over.
            const std::size_t stride = static_cast<std::size_t>((layout.width + 15) / 16 * 2);
            std::vector<BYTE> xorBits(stride * std::size_t(layout.height)), andBits(xorBits.size());
            for (int y = 0; y < layout.height; ++y) {
                // The stored mask has its bottom row first, so output row 0 takes the last stored
                // one.
                const std::uint8_t* mask = p + layout.andOffset + layout.andStride * std::size_t(layout.height - 1 - y);
                for (int x = 0; x < layout.width; ++x) {
                    const std::uint32_t pixel = colour.pixels[std::size_t(y) * std::size_t(layout.width) + std::size_t(x)];
                    const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
                    const int toBlack = r * r + g * g + b * b;
                    const int toWhite = (255 - r) * (255 - r) + (255 - g) * (255 - g) + (255 - b) * (255 - b);
                    const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
                    // Squared distances decide the colour. For (200, 100, 100) black is 60000 away
                    // and white 51075, so the bit is set for white.
                    if (toWhite < toBlack)
                        xorBits[std::size_t(y) * stride + std::size_t(x / 8)] |= bit;
                    if ((mask[x / 8] >> (7 - x % 8)) & 1)
                        andBits[std::size_t(y) * stride + std::size_t(x / 8)] |= bit;
                }
            }
            cursor = CreateCursor(nullptr, hotSpot.x, hotSpot.y, layout.width, layout.height, andBits.data(),
                                  xorBits.data());
        }
    }
    GlobalUnlock(image);
    return cursor;
}

HCURSOR LoadCursorFile(const std::string& path) {
    POINT hot{};
    HGLOBAL image = ReadCursorImage(path, &hot);
    if (!image)
        return nullptr;
    HCURSOR cursor = CreateCursorFromDib(image, hot);
    // CreateCursor makes its own copy of the bits, so the image can go at once. The cursor is the
    // caller's to destroy.
    GlobalFree(image);
    return cursor;
}

// If the cursor cannot be loaded, the result is a plain white picture of 32 by 32 pixels, so it
// does not show the failure. The caller owns the bitmap.
HBITMAP CursorFileToBitmap(const std::string& path) {
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 32, 32);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, 32, 32, WHITENESS);
    if (HCURSOR cursor = LoadCursorFile(path)) {
        DrawIcon(dc, 0, 0, cursor);
        DestroyCursor(cursor);
    }
    // The bitmap is taken out of the DC before it is returned, since it cannot be selected
    // elsewhere while a DC holds it.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

HPALETTE CreateCubePalette(LOGPALETTE* palette) {
    return CreateCube216Palette(palette);
}

HPALETTE CreateVgaPalette(LOGPALETTE* palette) {
    return CreateStandard16Palette(palette);
}

HPALETTE CreateCubeVgaPalette(LOGPALETTE* palette) {
    return CreateCubeSnapped16Palette(palette);
}

HPALETTE CreateMonoPalette(LOGPALETTE* palette) {
    return CreateBlackWhitePalette(palette);
}

void MakeHalftonePalette() {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return;
    if (ctx->CurrentPalette)
        DeleteObject(ctx->CurrentPalette);
    // The old palette is already gone, so if creation fails the context is left with none and not
    // with a deleted handle.
    ctx->CurrentPalette = CreateHalftonePalette(nullptr);
}

void PaletteToLogPalette(HPALETTE palette, LOGPALETTE* out) {
    if (!palette || !out)
        return;
    // Called with no buffer, GetPaletteEntries returns the number of colours. The caller's record
    // has to hold that many: 256 colours need 4 + 1024 = 1028 bytes.
    CopyPaletteEntries(palette, out, static_cast<int>(GetPaletteEntries(palette, 0, 0, nullptr)));
}

} // namespace lumen
