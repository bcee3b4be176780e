// Packed-DIB helpers of the main program.
#include "shared/dibhelpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"
#include "shared/viewercontext.h"

using namespace win;

namespace {

// Copies the four bytes out instead of casting the pointer, so a field at an unaligned address can
// be read. No bounds are checked here: callers first let GetDIBHeaderKind confirm that the header
// is complete, or compare the block size themselves.
DWORD Read32(const void* p, std::size_t at) {
    DWORD v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(p) + at, 4);
    return v;
}
WORD Read16(const void* p, std::size_t at) {
    WORD v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(p) + at, 2);
    return v;
}

// The first DWORD of a DIB header is its own size. A size of 12 means the short layout, with
// 16-bit width and height at offsets 4 and 6 and the bit count at 10. The longer layouts use
// 32-bit sizes and keep the bit count at 14, so each field reader branches on this test first.
bool Core(const void* h) {
    return Read32(h, 0) == 12;
}
int BitCount(const void* h) {
    return Core(h) ? Read16(h, 10) : Read16(h, 14);
}
DWORD Compression(const void* h) {
    return Core(h) ? BI_RGB : Read32(h, 16);
}
// The short header has no such field, so 0 is returned, which callers take as "use the full table
// for the depth".
DWORD ClrUsed(const void* h) {
    return Core(h) ? 0 : Read32(h, 32);
}

// Bytes of the block that starts at `header`: its global block's size, or
// for memory of the caller's own what the header says it needs.
std::size_t BlockBytes(const void* header) {
    // A pointer into the middle of a block, or to stack memory, has no global handle and falls
    // through to the size computed from the header.
    if (HGLOBAL block = GlobalHandle(header))
        return GlobalSize(block);
    return GetDIBTotalSize(header);
}

// The block holds the header, its table and every row.
bool RowsInside(const void* header) {
    DWORD kind = GetDIBHeaderKind(header);
    if (kind == 0 || (kind != 12 && kind != 40 && kind != 108 && kind != 124))
        return false;
    // A negative height marks rows stored top line first. Only the row count matters for the size
    // check, so the sign is dropped.
    LONG w = DIBPixelWidth(header), h = std::abs(DIBPixelHeight(header));
    int bpp = BitCount(header);
    if (w <= 0 || h <= 0 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
        return false;
    std::size_t size = BlockBytes(header);
    std::size_t first = static_cast<std::size_t>(GetDIBPixels(header) - static_cast<const std::uint8_t*>(header));
    std::size_t stride = DIBStride(w, bpp);
    // Dividing the remaining bytes by the stride avoids a stride times height product that could
    // overflow. With a 40-byte header, no table, stride 32 and 3 rows, a block of 136 bytes gives
    // 96 / 32 = 3 and passes, while 135 bytes gives 2 and fails. Testing `first <= size`
    // beforehand keeps the unsigned subtraction from wrapping.
    return first <= size && stride != 0 && (size - first) / stride >= static_cast<std::size_t>(h);
}

// Zero-filled memory means a new DIB starts with index 0 or black in each pixel, and with black in
// table entries not yet written.
HGLOBAL AllocDib(std::size_t bytes) {
    return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
}

// Rounds up to the next depth a DIB can store, so 12 becomes 16 and anything at or below 1,
// negatives included, becomes 1.
int RoundDepth(int bpp) {
    if (bpp <= 1) return 1;
    if (bpp <= 4) return 4;
    if (bpp <= 8) return 8;
    if (bpp <= 16) return 16;
    if (bpp <= 24) return 24;
    if (bpp <= 32) return 32;
    return 4; // as the system's helpers do for a request above 32
}

// Stored in red, green, blue order. Code that fills an RGBQUAD must take the components in
// reverse, because that structure begins with blue; PALETTEENTRY takes them as they stand.
const BYTE kVga[16][3] = {{0, 0, 0},       {128, 0, 0}, {0, 128, 0}, {128, 128, 0}, {0, 0, 128}, {128, 0, 128},
                          {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
                          {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Fills the caller's buffer and creates a palette from it, so the caller gets both the entries and
// a handle it must delete. LOGPALETTE declares room for a single entry, so the buffer must really
// extend to `count` entries: 4 + 4 * count bytes, or 868 for 216.
HPALETTE MakePalette(LOGPALETTE* lp, int count, const std::function<PALETTEENTRY(int)>& entry) {
    if (!lp)
        return nullptr;
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(count);
    for (int i = 0; i < count; ++i)
        lp->palPalEntry[i] = entry(i);
    return CreatePalette(lp);
}

// Index digits in base 6 select the levels, red changing slowest and blue fastest, counted down
// from 255 in steps of 51. Index 0 is white and 215 black; index 100 has digits 2, 4, 4 and gives
// (153, 51, 51). The index must stay within 0 to 215.
PALETTEENTRY CubeEntry(int i) {
    return PALETTEENTRY{static_cast<BYTE>(255 - 51 * (i / 36)), static_cast<BYTE>(255 - 51 * ((i / 6) % 6)),
                        static_cast<BYTE>(255 - 51 * (i % 6)), 0};
}

// One limit shared by all callers. It is read at each DibWithinSizeCap call, so a change affects
// later requests and leaves existing blocks alone.
std::uint64_t g_sizeCap = std::uint64_t(1) << 32;

} // namespace

bool ViewDib(const void* header, DibView* out, bool compressedToo) {
    if (!header || !out || !GetDIBHeaderKind(header))
        return false;
    // For a global block this is the allocated size, which can exceed what the picture needs;
    // `bitsBytes` then includes the surplus.
    std::size_t size = BlockBytes(header);
    DibView view;
    view.header = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(header));
    // The view is built in a local and moved to `out` at the very end, so a failed call leaves the
    // caller's view as it was.
    if (!gdi::ParseDibHeader(header, size, &view.info))
        return false;
    std::size_t first = view.info.headerSize + view.info.tableBytes;
    if (first > size)
        return false;
    view.bits = view.header + first;
    view.bitsBytes = size - first;
    bool compressed = view.info.compression == BI_RLE8 || view.info.compression == BI_RLE4;
    // Run-length data has no fixed row size, so the row count test applies to other formats only.
    // A compressed picture passes solely when the caller asked for it, and such a view must not be
    // used with Row().
    if (compressed ? !compressedToo : view.bitsBytes / view.info.stride < static_cast<std::size_t>(view.info.height))
        return false;
    *out = std::move(view);
    return true;
}

std::uint64_t GetDibSizeCap() {
    return g_sizeCap;
}

void SetDibSizeCap(std::uint64_t bits) {
    g_sizeCap = bits;
}

bool DibWithinSizeCap(std::int64_t width, std::int64_t height, int bpp) {
    // The limit of 2^31 on each side keeps the 64-bit row arithmetic below from overflowing.
    if (width <= 0 || height <= 0 || bpp <= 0 || width > (std::int64_t(1) << 31) || height > (std::int64_t(1) << 31))
        return false;
    // Whole rows as stored, so that padding counts too.
    std::uint64_t rowBits = static_cast<std::uint64_t>(gdi::DibStride(width, bpp)) * 8;
    // Divides the cap by the height instead of multiplying, which could overflow. At the default
    // cap, 10000 x 10000 at 24 bits has rows of 240000 bits against a limit of 429496 and passes;
    // 20000 x 20000 has 480000 against 214748 and is refused.
    return rowBits != 0 && rowBits <= g_sizeCap / static_cast<std::uint64_t>(height);
}

DWORD GetDIBHeaderKind(const void* header) {
    if (!header)
        return 0;
    // A global block must hold the whole header before any field is read.
    HGLOBAL block = GlobalHandle(header);
    // Memory that is not a global block has no known size, so it counts as unlimited and the
    // caller must guarantee that the whole header is readable.
    std::size_t available = block ? GlobalSize(block) : SIZE_MAX;
    if (available < 4)
        return 0;
    DWORD size = Read32(header, 0);
    bool known = size == 12 || size == 40 || size == 108 || size == 124;
    // The return value doubles as the header's byte count, which other functions add to the
    // pointer to reach the table. Zero covers a null pointer, an unknown size and a block too
    // short for its header.
    return known && available >= size ? size : 0;
}

DWORD DIBStride(LONG width, int bpp) {
    return static_cast<DWORD>(gdi::DibStride(width, bpp));
}

// Distance from the header to the rows, as needed for a bitmap file. FillBitmapFileHeader uses it,
// while pixel access goes through GetDIBPixels.
DWORD GetDIBBitsOffset(const void* header) {
    DWORD kind = GetDIBHeaderKind(header);
    if (!kind)
        return 0;
    int bpp = BitCount(header);
    // Short headers use 3-byte table entries, so an 8-bit picture starts at 12 + 768 = 780.
    if (kind == 12)
        return bpp <= 8 ? 12 + 3 * (1u << bpp) : 12;
    DWORD offset = kind;
    DWORD used = ClrUsed(header);
    // A stated colour count wins over the depth, and it counts above 8 bits too, where a table is
    // optional.
    if (used)
        offset += 4 * used;
    else if (bpp <= 8)
        offset += 4 * (1u << bpp);
    // Only the 40-byte header is followed by three separate colour masks; the longer ones contain
    // them. A 16-bit picture with masks and no table therefore starts at 52.
    if (kind == 40 && Compression(header) == BI_BITFIELDS)
        offset += 12;
    if (kind == 124) {
        DWORD profileOffset = Read32(header, 112), profileSize = Read32(header, 116);
        if (profileOffset <= offset)
            offset += profileSize;
    }
    return offset;
}

DWORD GetDIBTotalSize(const void* header) {
    DWORD kind = GetDIBHeaderKind(header);
    if (!kind)
        return 0;
    int bpp = BitCount(header);
    LONG w = DIBPixelWidth(header), h = DIBPixelHeight(header);
    if (kind == 12)
        return GetDIBBitsOffset(header) + DIBStride(w, bpp) * static_cast<DWORD>(std::abs(h));
    DWORD used = ClrUsed(header);
    DWORD total = kind + (used ? 4 * used : bpp <= 8 ? 4 * (1u << bpp) : 0);
    DWORD image = Read32(header, 20);
    DWORD compression = Compression(header);
    // Uncompressed rows can be measured from width, depth and height, but the length of compressed
    // data is known only from this field, so a compressed header that leaves it 0 yields no total.
    if (image == 0) {
        if (compression != BI_RGB && compression != BI_BITFIELDS)
            return 0;
        image = DIBStride(w, bpp) * static_cast<DWORD>(std::abs(h));
    }
    total += image;
    if (kind == 40 && compression == BI_BITFIELDS)
        total += 12;
    if (kind == 124) {
        DWORD profileOffset = Read32(header, 112), profileSize = Read32(header, 116);
        // Starting from the later of the two positions includes any gap between the rows and the
        // colour profile.
        total = std::max(total, profileOffset) + profileSize;
    }
    return total;
}

// The 14 added to both numbers is the size of the file header itself, which precedes the packed
// DIB in the file. A 40-byte header with 256 colours gives a pixel offset of 40 + 1024 + 14 =
// 1078. On failure `out` is left untouched.
int FillBitmapFileHeader(const void* header, BITMAPFILEHEADER* out) {
    DWORD total = GetDIBTotalSize(header), offset = GetDIBBitsOffset(header);
    if (!total || !offset || !out)
        return 0;
    *out = BITMAPFILEHEADER{0x4D42, total + 14, 0, 0, offset + 14};
    return 1;
}

DWORD CountDIBColors(const void* header) {
    if (!GetDIBHeaderKind(header))
        return 0;
    // The stated count is returned unclamped and may exceed what the depth can index, so callers
    // that fill fixed arrays of 256 entries need their own bound.
    if (!Core(header) && ClrUsed(header))
        return ClrUsed(header);
    switch (BitCount(header)) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// Counts the 12 mask bytes for each non-short header with BI_BITFIELDS, even when the masks lie
// inside the header; GetDIBPixels takes them off again for the longer ones.
DWORD ColorTableBytes(const void* header) {
    if (!GetDIBHeaderKind(header))
        return 0;
    if (Core(header))
        return CountDIBColors(header) * 3;
    return CountDIBColors(header) * 4 + (Compression(header) == BI_BITFIELDS ? 12 : 0);
}

std::uint8_t* GetDIBPixels(const void* header) {
    DWORD kind = GetDIBHeaderKind(header);
    if (!kind)
        return nullptr;
    // 108- and 124-byte headers carry their masks inside; no 12 bytes follow them.
    DWORD table = ColorTableBytes(header);
    if (kind != 40 && kind != 12 && Compression(header) == BI_BITFIELDS)
        table -= 12;
    return const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(header)) + kind + table;
}

LONG DIBPixelWidth(const void* header) {
    if (!GetDIBHeaderKind(header))
        return 0;
    return Core(header) ? Read16(header, 4) : static_cast<LONG>(Read32(header, 4));
}

// The sign is kept: negative means the top line is stored first. Short headers hold an unsigned
// 16-bit height, so theirs is never negative. A result of 0 also stands for a bad header.
LONG DIBPixelHeight(const void* header) {
    if (!GetDIBHeaderKind(header))
        return 0;
    return Core(header) ? Read16(header, 6) : static_cast<LONG>(Read32(header, 8));
}

// Produces a 40-byte header whatever the block holds, with image size and colour count filled in
// when they were 0. Only the caller's copy changes, not the block.
int ReadDIBHeaderInfo(HGLOBAL dib, BITMAPINFOHEADER* out) {
    if (!dib || !out)
        return 0;
    const void* h = GlobalLock(dib);
    // The size is tested before the first read, as even the short header needs 12 bytes. Anything
    // not marked as short must supply the 40 bytes copied below.
    if (!h || GlobalSize(dib) < 12 || (Read32(h, 0) != 12 && GlobalSize(dib) < 40)) {
        if (h)
            GlobalUnlock(dib);
        return 0;
    }
    if (Core(h)) {
        *out = BITMAPINFOHEADER{40, Read16(h, 4), Read16(h, 6), Read16(h, 8), Read16(h, 10), 0, 0, 0, 0, 0, 0};
    } else {
        std::memcpy(out, h, 40);
    }
    GlobalUnlock(dib);
    // The height as stored, as the system's helper computes it.
    if (out->biSizeImage == 0)
        out->biSizeImage = static_cast<DWORD>((std::int64_t(out->biBitCount) * out->biWidth + 31) / 32 * out->biHeight * 4);
    // Counting from `out` rather than the block works because `out` now has the 40-byte layout in
    // either case, and the block is already unlocked.
    if (out->biClrUsed == 0)
        out->biClrUsed = CountDIBColors(out);
    return 1;
}

namespace {

// Pixel (x, row) where `row` counts rows as they lie in the block.
std::uint8_t* StoredPixel(const void* header, int x, int row) {
    // Checked on every call, so the pointer computed below lies inside the block. Loops over many
    // pixels pay for this each time, whereas a DibView is measured once.
    if (!RowsInside(header))
        return nullptr;
    LONG w = DIBPixelWidth(header), h = std::abs(DIBPixelHeight(header));
    if (x < 0 || row < 0 || x >= w || row >= h)
        return nullptr;
    int bpp = BitCount(header);
    // For depths below 8 the result is the byte that contains the pixel. With 4 bits and x = 5, 20
    // / 8 moves on by 2 bytes, and the caller still has to pick the half byte.
    return GetDIBPixels(header) + static_cast<std::size_t>(row) * DIBStride(w, bpp) + static_cast<std::size_t>(x) * bpp / 8;
}

} // namespace

// Here y = 0 is the bottom line of the picture. That is stored row 0 when the height is positive,
// and the last stored row when it is negative: height -100 maps y = 0 to row 99.
std::uint8_t* DIBPixelPtrBottomUp(const void* header, int x, int y) {
    LONG h = DIBPixelHeight(header);
    return StoredPixel(header, x, h < 0 ? static_cast<int>(-h) - 1 - y : y);
}

// Here y = 0 is the top line, the mirror of DIBPixelPtrBottomUp. An out-of-range y becomes an
// out-of-range row, which StoredPixel refuses.
std::uint8_t* DIBPixelPtr(const void* header, int x, int y) {
    LONG h = DIBPixelHeight(header);
    return StoredPixel(header, x, h < 0 ? y : static_cast<int>(h) - 1 - y);
}

// Returns palette indices up to 8 bits and a COLORREF at 24 bits, with red in the lowest byte.
// Stored bytes 10 20 30 (hex) are blue, green, red and give 0x102030, whereas ReadRawPixel gives
// 0x302010. Depths 16 and 32 return 0 and set the value to 0. Neither x nor the row length is
// checked.
int ReadRowPixel(int x, DWORD* value, const std::uint8_t* row, int bpp) {
    DWORD v = 0;
    int ok = 1;
    switch (bpp) {
    case 1: v = (row[x / 8] >> (7 - x % 8)) & 1; break;
    case 4: v = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4); break;
    case 8: v = row[x]; break;
    case 24: v = row[3 * x + 2] | (row[3 * x + 1] << 8) | (DWORD(row[3 * x]) << 16); break;
    default: ok = 0;
    }
    if (value)
        *value = v;
    return ok;
}

// The inverse of ReadRowPixel, with the same depths and the same COLORREF order at 24 bits. Below
// 8 bits it merges into the shared byte so that neighbouring pixels survive; at 1 bit any non-zero
// value sets the pixel.
int WriteRowPixel(int x, DWORD value, std::uint8_t* row, int bpp) {
    switch (bpp) {
    case 1:
        if (value)
            row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
        else
            row[x / 8] = static_cast<std::uint8_t>(row[x / 8] & ~(0x80 >> (x % 8)));
        return 1;
    case 4:
        row[x / 2] = static_cast<std::uint8_t>((x & 1) ? ((row[x / 2] & 0xF0) | (value & 0x0F)) : ((row[x / 2] & 0x0F) | ((value & 0x0F) << 4)));
        return 1;
    case 8: row[x] = static_cast<std::uint8_t>(value); return 1;
    case 24:
        row[3 * x] = static_cast<std::uint8_t>(value >> 16);
        row[3 * x + 1] = static_cast<std::uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<std::uint8_t>(value);
        return 1;
    default: return 0;
    }
}

// Unlike ReadRowPixel, this also handles 16 and 32 bits and keeps the stored byte order, so a
// value passes unchanged to WriteRawPixel at the same depth. The caller must keep x inside the
// row.
std::uint32_t ReadRawPixel(const std::uint8_t* row, int x, int bpp) {
    std::size_t i = static_cast<std::size_t>(x);
    switch (bpp) {
    case 1: return (row[i / 8] >> (7 - i % 8)) & 1;
    case 4: return (i & 1) ? row[i / 2] & 0x0F : row[i / 2] >> 4;
    case 8: return row[i];
    case 16: return row[2 * i] | (std::uint32_t(row[2 * i + 1]) << 8);
    case 24: return row[3 * i] | (std::uint32_t(row[3 * i + 1]) << 8) | (std::uint32_t(row[3 * i + 2]) << 16);
    case 32: {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * i, 4);
        return v;
    }
    default: return 0;
    }
}

// Bits of the value above the depth are dropped, except at 1 bit, where any non-zero value writes
// 1. An unsupported depth leaves the row unchanged.
void WriteRawPixel(std::uint8_t* row, int x, int bpp, std::uint32_t value) {
    std::size_t i = static_cast<std::size_t>(x);
    switch (bpp) {
    case 1: {
        std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (i % 8));
        row[i / 8] = static_cast<std::uint8_t>(value ? row[i / 8] | bit : row[i / 8] & ~bit);
        break;
    }
    case 4:
        row[i / 2] = static_cast<std::uint8_t>((i & 1) ? (row[i / 2] & 0xF0) | (value & 0x0F) : (row[i / 2] & 0x0F) | ((value & 0x0F) << 4));
        break;
    case 8: row[i] = static_cast<std::uint8_t>(value); break;
    case 16:
        row[2 * i] = static_cast<std::uint8_t>(value);
        row[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        break;
    case 24:
        row[3 * i] = static_cast<std::uint8_t>(value);
        row[3 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        row[3 * i + 2] = static_cast<std::uint8_t>(value >> 16);
        break;
    case 32: std::memcpy(row + 4 * i, &value, 4); break;
    default: break;
    }
}

int GetDIBPixel(int x, int y, DWORD* value, const void* header) {
    if (value)
        *value = 0;
    std::uint8_t* p = DIBPixelPtr(header, x, y);
    if (!p)
        return 0;
    // The row pointer is moved back so that the row helper's x finds the pixel.
    int bpp = BitCount(header);
    // Subtracts exactly the offset StoredPixel added, with the same rounding down, which gives the
    // start of the row. ReadRowPixel then applies x itself.
    return ReadRowPixel(x, value, p - static_cast<std::size_t>(x) * bpp / 8, bpp);
}

int SetDIBPixel(int x, int y, DWORD value, void* header) {
    std::uint8_t* p = DIBPixelPtr(header, x, y);
    if (!p)
        return 0;
    int bpp = BitCount(header);
    return WriteRowPixel(x, value, p - static_cast<std::size_t>(x) * bpp / 8, bpp);
}

// Copies the whole allocation, including bytes beyond the picture, because the size comes from the
// block and not from any header. The source stays the caller's, and the copy is a separate handle
// to free.
HGLOBAL DuplicateGlobalBlock(HGLOBAL block, bool shareable) {
    if (!block)
        return nullptr;
    std::size_t size = GlobalSize(block);
    const void* from = GlobalLock(block);
    if (!from)
        return nullptr;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | (shareable ? GMEM_SHARE | GMEM_ZEROINIT : 0), size);
    if (void* to = copy ? GlobalLock(copy) : nullptr) {
        std::memcpy(to, from, size);
        GlobalUnlock(copy);
    }
    GlobalUnlock(block);
    return copy;
}

// The depth is rounded before the cap is tested, so the limit applies to what is really allocated.
// A zero or negative size fails that test, so these blocks are always bottom-up. Tables are
// full-sized and black: 4 << 8 gives 1024 bytes at 8 bits.
HGLOBAL NewBlankDIB(int width, int height, int bpp) {
    bpp = RoundDepth(bpp);
    if (!DibWithinSizeCap(width, height, bpp))
        return nullptr;
    std::size_t image = gdi::DibStride(width, bpp) * static_cast<std::size_t>(height);
    DWORD table = bpp <= 8 ? 4u << bpp : 0;
    HGLOBAL dib = AllocDib(40 + table + image);
    auto* h = static_cast<BITMAPINFOHEADER*>(dib ? GlobalLock(dib) : nullptr);
    if (!h) {
        if (dib)
            GlobalFree(dib);
        return nullptr;
    }
    *h = BITMAPINFOHEADER{40, width, height, 1, static_cast<WORD>(bpp), BI_RGB, static_cast<DWORD>(image), 0, 0, 0, 0};
    GlobalUnlock(dib);
    return dib;
}

HGLOBAL NewDIBWithVGATable(int bpp, int width, int height, int colours) {
    if (!DibWithinSizeCap(width, std::abs(static_cast<std::int64_t>(height)), bpp))
        return nullptr;
    std::size_t image = gdi::DibStride(width, bpp) * static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(height)));
    // Room for 256 entries is reserved at any depth, because the fill loop below always writes
    // that many.
    HGLOBAL dib = AllocDib(40 + 1024 + image);
    auto* h = static_cast<BITMAPINFOHEADER*>(dib ? GlobalLock(dib) : nullptr);
    if (!h) {
        if (dib)
            GlobalFree(dib);
        return nullptr;
    }
    int most = bpp == 1 ? 2 : bpp == 4 ? 16 : bpp == 8 ? 256 : colours;
    // For palette depths a count of 0, or one above what the depth can index, becomes the full
    // table; 300 colours at 8 bits is stored as 256. Higher depths keep the count as passed.
    if (bpp <= 8 && (colours == 0 || colours > most))
        colours = most;
    *h = BITMAPINFOHEADER{40, width, height, 1, static_cast<WORD>(bpp), BI_RGB, static_cast<DWORD>(image), 0, 0, static_cast<DWORD>(colours), 0};
    auto* table = reinterpret_cast<RGBQUAD*>(h + 1);
    for (int i = 0; i < 256; ++i)
        table[i] = RGBQUAD{kVga[i % 16][2], kVga[i % 16][1], kVga[i % 16][0], 0};
    GlobalUnlock(dib);
    return dib;
}

// Returns a new bitmap that the caller must delete. The DIB is only locked and read, and stays the
// caller's.
HBITMAP DIBToDDB(HGLOBAL dib, HPALETTE palette) {
    if (!dib)
        return nullptr;
    const void* h = GlobalLock(dib);
    if (!h || !RowsInside(h)) {
        if (h)
            GlobalUnlock(dib);
        return nullptr;
    }
    HDC screen = CreateCompatibleDC(nullptr);
    HPALETTE old = palette ? SelectPalette(screen, palette, FALSE) : nullptr;
    RealizePalette(screen);
    std::size_t size = GlobalSize(dib);
    std::size_t header = static_cast<std::size_t>(GetDIBPixels(h) - static_cast<const std::uint8_t*>(h));
    BITMAPINFO256 converted{};
    const BITMAPINFO* info = static_cast<const BITMAPINFO*>(h);
    std::size_t infoBytes = header;
    if (Core(h)) {
        // The system is given a 40-byte header with the table widened.
        DWORD colours = CountDIBColors(h);
        converted.bmiHeader = BITMAPINFOHEADER{40, Read16(h, 4), Read16(h, 6), Read16(h, 8), Read16(h, 10), 0, 0, 0, 0, colours, colours};
        const auto* triples = static_cast<const std::uint8_t*>(h) + 12;
        // Short-header entries are blue, green, red, the order RGBQUAD also uses, so they are
        // copied straight across with a zero fourth byte.
        for (DWORD i = 0; i < colours && i < 256; ++i)
            converted.bmiColors[i] = RGBQUAD{triples[3 * i], triples[3 * i + 1], triples[3 * i + 2], 0};
        info = reinterpret_cast<const BITMAPINFO*>(&converted);
        infoBytes = 40 + 4 * std::min<DWORD>(colours, 256);
    }
    LONG w = DIBPixelWidth(h), height = std::abs(DIBPixelHeight(h));
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, height);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ was = SelectObject(memory, bitmap);
    // The rows come from the original block at its own offset even when `info` points to the
    // converted header, which is why `infoBytes` and `header` are kept apart. A short 8-bit DIB
    // has 1064 info bytes but rows at 780.
    DibBlock block{info, infoBytes, static_cast<const std::uint8_t*>(h) + header, size - header};
    if (!SetDIBitsToDeviceBounded(memory, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(height), 0, 0, 0,
                                  static_cast<UINT>(height), block, DIB_RGB_COLORS)) {
        // The bitmap must be out of the memory context before it is deleted, since GDI does not
        // delete a bitmap that is still selected.
        SelectObject(memory, was);
        DeleteObject(bitmap);
        bitmap = nullptr;
    } else {
        SelectObject(memory, was);
    }
    DeleteDC(memory);
    if (old)
        SelectPalette(screen, old, FALSE);
    DeleteDC(screen);
    GlobalUnlock(dib);
    return bitmap;
}

HGLOBAL DDBToDIB(HBITMAP bitmap, HPALETTE palette) {
    BITMAP bm;
    if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) == 0)
        return nullptr;
    int bits = bm.bmPlanes * bm.bmBitsPixel;
    // Device depths above 8 are all written as 24 bits, so a 16- or 32-bit bitmap needs neither
    // masks nor a table.
    int bpp = bits <= 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : 24;
    HDC screen = CreateCompatibleDC(nullptr);
    HPALETTE old = SelectPalette(screen, palette ? palette : static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    RealizePalette(screen);
    DWORD colours = bpp <= 8 ? 1u << bpp : 0;
    BITMAPINFO256 info{};
    info.bmiHeader = BITMAPINFOHEADER{40, bm.bmWidth, bm.bmHeight, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
    HGLOBAL dib = nullptr;
    // The first call passes no buffer and only lets the system complete the header, above all the
    // image size, which is needed to allocate the block. The second call fetches the rows and the
    // colour table.
    if (GetDIBits(screen, bitmap, 0, static_cast<UINT>(bm.bmHeight), nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)) {
        info.bmiHeader.biClrUsed = colours;
        if (info.bmiHeader.biSizeImage == 0)
            info.bmiHeader.biSizeImage = DIBStride(bm.bmWidth, bpp) * static_cast<DWORD>(bm.bmHeight);
        dib = AllocDib(40 + 4 * colours + info.bmiHeader.biSizeImage);
        auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
        if (!p || !GetDIBits(screen, bitmap, 0, static_cast<UINT>(bm.bmHeight), p + 40 + 4 * colours,
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS)) {
            if (p)
                GlobalUnlock(dib);
            if (dib)
                GlobalFree(dib);
            dib = nullptr;
        } else {
            info.bmiHeader.biClrUsed = colours;
            // Header and table are copied last because GetDIBits fills the table in `info`, while
            // the rows went straight to their place in the block. The colour count is set again
            // first, so that the stored header matches the space reserved for the table.
            std::memcpy(p, &info, 40 + 4 * colours);
            GlobalUnlock(dib);
        }
    }
    SelectPalette(screen, old, TRUE);
    DeleteDC(screen);
    return dib;
}

// Accepts only 8-bit DIBs with a 40-byte header. With equal colour counts the block is changed in
// place and the same handle comes back; otherwise a new block is returned and the input remains
// the caller's to free. Callers must compare the handles before freeing either one.
HGLOBAL RemapDIBToPalette(HGLOBAL dib, HPALETTE palette) {
    UINT entries = GetPaletteEntries(palette, 0, 0, nullptr);
    if (!dib || entries == 0)
        return nullptr;
    auto* h = static_cast<std::uint8_t*>(GlobalLock(dib));
    if (!h || GetDIBHeaderKind(h) != 40 || BitCount(h) != 8 || !RowsInside(h)) {
        if (h)
            GlobalUnlock(dib);
        return nullptr;
    }
    std::vector<PALETTEENTRY> pal(entries);
    GetPaletteEntries(palette, 0, entries, pal.data());
    DWORD colours = CountDIBColors(h);
    const auto* table = reinterpret_cast<const RGBQUAD*>(h + 40);
    std::uint8_t map[256] = {};
    // The map is built from the old table before anything is written, since in the in-place case
    // the new table overwrites it. Indices beyond the old table stay mapped to 0.
    for (DWORD i = 0; i < colours && i < 256; ++i)
        map[i] = static_cast<std::uint8_t>(GetNearestPaletteIndex(palette, RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue)));
    DWORD image = DIBStride(DIBPixelWidth(h), 8) * static_cast<DWORD>(std::abs(DIBPixelHeight(h)));
    std::uint8_t* pixels = GetDIBPixels(h);
    HGLOBAL result = dib;
    std::uint8_t* out = h;
    if (entries != colours) {
        // A different entry count moves the rows, so a new block is needed: a 256-colour DIB
        // mapped to 216 entries puts them at 40 + 864 = 904 instead of 1064.
        result = AllocDib(40 + 4 * entries + image);
        out = static_cast<std::uint8_t*>(result ? GlobalLock(result) : nullptr);
        if (!out) {
            if (result)
                GlobalFree(result);
            GlobalUnlock(dib);
            return nullptr;
        }
        std::memcpy(out, h, 40);
        reinterpret_cast<BITMAPINFOHEADER*>(out)->biClrUsed = entries;
    }
    std::uint8_t* target = out + 40 + 4 * entries;
    for (DWORD i = 0; i < image; ++i)
        target[i] = map[pixels[i]];
    auto* outTable = reinterpret_cast<RGBQUAD*>(out + 40);
    for (UINT i = 0; i < entries; ++i)
        outTable[i] = RGBQUAD{pal[i].peBlue, pal[i].peGreen, pal[i].peRed, 0};
    if (result != dib)
        GlobalUnlock(result);
    GlobalUnlock(dib);
    return result;
}

// Integer stretching of one row with an error term, without scaling by division. The end
// coordinates are exclusive on the destination side, and either range may run backwards to mirror.
// Values are copied as ReadRowPixel gives them, with no conversion between depths, and the caller
// must pass rows that match the headers.
void StretchScanline(const void* destHeader, const void* srcHeader, int dx0, int dx1, int sx0, int sx1,
                     const std::uint8_t* srcRow, std::uint8_t* destRow) {
    int n = std::abs(dx1 - dx0);
    int dstep = dx1 >= dx0 ? 1 : -1, sstep = sx1 >= sx0 ? 1 : -1;
    int ds = std::abs(sx1 - sx0);
    int err = 2 * ds - n;
    int dx = dx0, sx = sx0;
    LONG destWidth = DIBPixelWidth(destHeader), srcWidth = DIBPixelWidth(srcHeader);
    int destBpp = BitCount(destHeader), srcBpp = BitCount(srcHeader);
    // The loop ends at the first destination pixel outside the picture, so a start left of 0
    // running rightwards draws nothing. A source position outside its row only skips that pixel.
    for (int i = 0; i < n && dx >= 0 && dx < destWidth; ++i) {
        if (sx >= 0 && sx < srcWidth) {
            DWORD v;
            if (ReadRowPixel(sx, &v, srcRow, srcBpp))
                WriteRowPixel(dx, v, destRow, destBpp);
        }
        // Moves the source on by as many pixels as the error allows, several when shrinking.
        // Taking 4 source pixels to 2, `err` starts at 6 and two steps bring it to -2, so pixels 0
        // and 2 are read. Going from 2 to 4 it starts at 0, and pixels 0, 1, 1, 2 are read.
        while (err >= 0 && n > 0) {
            sx += sstep;
            err -= 2 * n;
        }
        err += 2 * ds;
        dx += dstep;
    }
}

int PaintDIB(HDC dc, const RECT* dest, HGLOBAL dib, const RECT* src, HPALETTE palette, bool stretch, int versionClass) {
    if (!dib || !dest || !src)
        return 0;
    const void* h = GlobalLock(dib);
    if (!h)
        return 0;
    int lines = 0;
    if (RowsInside(h)) {
        std::size_t size = GlobalSize(dib);
        std::size_t header = static_cast<std::size_t>(GetDIBPixels(h) - static_cast<const std::uint8_t*>(h));
        DibBlock block{static_cast<const BITMAPINFO*>(h), header, static_cast<const std::uint8_t*>(h) + header, size - header};
        HPALETTE old = nullptr;
        if (palette) {
            old = SelectPalette(dc, palette, FALSE);
            RealizePalette(dc);
        }
        LONG height = DIBPixelHeight(h);
        if (stretch) {
            SetStretchBltMode(dc, versionClass >= 3 ? HALFTONE : COLORONCOLOR);
            lines = StretchDIBitsBounded(dc, dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top,
                                         src->left, height - src->bottom, src->right - src->left, src->bottom - src->top,
                                         block, DIB_RGB_COLORS, SRCCOPY);
        } else {
            lines = SetDIBitsToDeviceBounded(dc, dest->left, dest->top, static_cast<DWORD>(dest->right - dest->left),
                                             static_cast<DWORD>(dest->bottom - dest->top), src->left,
                                             height - src->bottom, 0, static_cast<WORD>(height), block, DIB_RGB_COLORS);
        }
        // Puts the previous palette back so that the caller's device context does not keep a
        // reference to `palette`, which could then not be deleted.
        if (palette && old) {
            SelectPalette(dc, old, FALSE);
            RealizePalette(dc);
        }
    }
    GlobalUnlock(dib);
    return lines;
}

int PaintDIBAuto(HDC dc, const RECT* dest, HGLOBAL dib, const RECT* src, HPALETTE palette, int versionClass) {
    if (!dest || !src)
        return 0;
    // Only the sizes are compared, so moving a rectangle does not count as stretching and the
    // plain copy is used.
    bool stretch = dest->right - dest->left != src->right - src->left || dest->bottom - dest->top != src->bottom - src->top;
    return PaintDIB(dc, dest, dib, src, palette, stretch, versionClass);
}

HPALETTE CreateCube216Palette(LOGPALETTE* palette) {
    return MakePalette(palette, 216, CubeEntry);
}

HPALETTE CreateStandard16Palette(LOGPALETTE* palette) {
    return MakePalette(palette, 16, [](int i) { return PALETTEENTRY{kVga[i][0], kVga[i][1], kVga[i][2], 0}; });
}

HPALETTE CreateBlackWhitePalette(LOGPALETTE* palette) {
    return MakePalette(palette, 2, [](int i) {
        BYTE v = i ? 255 : 0;
        return PALETTEENTRY{v, v, v, 0};
    });
}

// The 16 standard colours, each replaced by the nearest one in the 216-colour cube, so the 192
// grey becomes 204. The scratch buffer only serves to create the cube, and the caller's buffer
// receives the 16 results.
HPALETTE CreateCubeSnapped16Palette(LOGPALETTE* palette) {
    if (!palette)
        return nullptr;
    std::vector<std::uint8_t> block(1032, 0);
    HPALETTE cube = CreateCube216Palette(reinterpret_cast<LOGPALETTE*>(block.data()));
    HPALETTE made = MakePalette(palette, 16, [cube](int i) {
        UINT k = GetNearestPaletteIndex(cube, RGB(kVga[i][0], kVga[i][1], kVga[i][2]));
        return CubeEntry(static_cast<int>(k));
    });
    // The cube must live until MakePalette has returned, because the entry function looks colours
    // up in it.
    DeleteObject(cube);
    return made;
}

void CopyPaletteEntries(HPALETTE palette, LOGPALETTE* out, int most) {
    if (!palette || !out)
        return;
    // The call without a buffer returns the palette's size. A negative `most` counts as 0, and the
    // caller's buffer must have room for `most` entries.
    UINT n = std::min<UINT>(GetPaletteEntries(palette, 0, 0, nullptr), static_cast<UINT>(std::max(most, 0)));
    out->palVersion = 0x300;
    out->palNumEntries = static_cast<WORD>(GetPaletteEntries(palette, 0, n, out->palPalEntry));
}

// The block comes from calloc and belongs to the caller, who returns it through
// FreeLogPaletteCopy. Capping at 256 entries keeps the copy within 4 + 1024 of the 1032 bytes. A
// null palette still gives a block, zeroed and with a count of 0.
LOGPALETTE* NewLogPaletteCopy(HPALETTE palette, int most) {
    auto* block = static_cast<LOGPALETTE*>(std::calloc(1, 1032));
    if (block)
        CopyPaletteEntries(palette, block, std::min(most, 256));
    return block;
}

void FreeLogPaletteCopy(LOGPALETTE* block) {
    std::free(block);
}

void MakeViewPalette(LOGPALETTE* out, int paletteType, ViewerContext* context) {
    std::vector<std::uint8_t> scratch(1032, 0);
    HPALETTE made = paletteType == 1 ? CreateCube216Palette(reinterpret_cast<LOGPALETTE*>(scratch.data()))
                                     : CreateHalftonePalette(nullptr);
    // An explicit buffer takes precedence over the context's work area, which must likewise have
    // room for 256 entries.
    LOGPALETTE* target = out ? out : context ? static_cast<LOGPALETTE*>(context->PaletteWork) : nullptr;
    UINT count = made ? GetPaletteEntries(made, 0, 0, nullptr) : 0;
    if (target) {
        target->palVersion = 0x300;
        target->palNumEntries = 256;
        if (count)
            GetPaletteEntries(made, 0, std::min<UINT>(count, 256), target->palPalEntry);
    }
    // Without a usable palette the function stops here, so the context keeps its current palette
    // instead of losing it.
    if (!made || count == 0) {
        if (made)
            DeleteObject(made);
        return;
    }
    // The caller wanted only the entries, or there is no context to own the handle, so the palette
    // is deleted here.
    if (out || !context) {
        DeleteObject(made);
        return;
    }
    // The context owns its palette: the old one is deleted before the new handle takes its place,
    // so handles copied from CurrentPalette earlier become invalid.
    if (context->CurrentPalette)
        DeleteObject(context->CurrentPalette);
    context->CurrentPalette = made;
}
