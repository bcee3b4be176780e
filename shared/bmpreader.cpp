// Bitmap files over stdio: one block grown from the header to the whole
// DIB. No state between reads and no shared record: any thread may read.
#include "shared/bmpreader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "platform/base/memory.h"
#include "platform/gdi/dib.h"

using namespace win;

namespace hrbl {
namespace {

// Builds the value byte by byte, so neither the alignment of p nor the machine's byte order
// matters: 28 00 00 00 gives 40.
std::uint32_t Le32(const std::uint8_t* p) {
    // The casts come before the shifts, as a top byte of 0x80 or more would not fit a signed int
    // when shifted by 24.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// A colour table bigger than an 8-bit picture can use is no bitmap's.
constexpr DWORD kMaxColours = 256;

// A count given in the header wins; zero means the full table for the depth: 16 entries for 4
// bits, 256 for 8, none above 8. The count is not limited here, that is left to Plausible.
DWORD ColoursOf(int bits, DWORD used) {
    if (used)
        return used;
    return bits <= 8 ? DWORD(1) << bits : 0;
}

// Depth, compression and size that the drawing layer can hold.
bool Plausible(const BITMAPINFOHEADER& h) {
    // Checked first, so the shift in ColoursOf only ever sees one of these depths.
    const int bits = h.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    switch (h.biCompression) {
    case BI_RGB: break;
    // Run-length data is accepted only bottom-up. ReadBmpToDIB relies on this: it reverses rows of
    // full stride, which a compressed stream does not have.
    case BI_RLE8: if (bits != 8 || h.biHeight < 0) return false; break;
    case BI_RLE4: if (bits != 4 || h.biHeight < 0) return false; break;
    case BI_BITFIELDS: if (bits != 16 && bits != 32) return false; break;
    default: return false;
    }
    // In 64 bits the lowest 32-bit height has a positive counterpart, and width times height
    // cannot overflow.
    const std::int64_t height = std::abs(std::int64_t(h.biHeight));
    return h.biWidth > 0 && height > 0 && std::int64_t(h.biWidth) * height <= gdi::kMaxDibPixels &&
           ColoursOf(bits, h.biClrUsed) <= kMaxColours;
}

// Measured from the current position, so it has to be called once the header and colour table have
// been read. A failure counts as nothing left.
std::int64_t BytesLeft(std::FILE* file) {
    struct stat st;
    long at = std::ftell(file);
    if (at < 0 || fstat(fileno(file), &st) != 0)
        return 0;
    return std::max<std::int64_t>(0, std::int64_t(st.st_size) - at);
}

// Bytes between the start of the block and the pixels.
std::size_t BitsOffset(const BITMAPINFOHEADER& h) {
    // Only the 40-byte header is followed by separate masks; the 108-byte one holds them itself.
    // An 8-bit picture with 256 colours gives 40 + 1024 = 1064. biClrUsed must already hold the
    // real table size, as ReadDIBHeaderFromFile leaves it.
    std::size_t masks = h.biSize == 40 && h.biCompression == BI_BITFIELDS ? 12 : 0;
    return h.biSize + masks + std::size_t(h.biClrUsed) * 4;
}


// Top-down rows into bottom-up order, in place.
void ReverseRows(std::uint8_t* bits, std::size_t stride, std::size_t rows) {
    // Needs at least one row, since rows - 1 would wrap at zero; Plausible sees to that. With an
    // odd count the middle row stays where it is.
    std::vector<std::uint8_t> swap(stride);
    for (std::size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
        std::memcpy(swap.data(), bits + top * stride, stride);
        std::memcpy(bits + top * stride, bits + bottom * stride, stride);
        std::memcpy(bits + bottom * stride, swap.data(), stride);
    }
}

} // namespace

// Reads from the current position and returns a block with header, masks and colour table, which
// the caller owns, or null. On success the file stands just after the colour table, where
// ReadBmpToDIB goes on with the pixels.
HGLOBAL ReadDIBHeaderFromFile(std::FILE* file) {
    const long start = std::ftell(file);
    std::uint8_t head[14];
    if (start < 0 || std::fread(head, 1, 14, file) != 14)
        return nullptr;
    // Without the "BM" mark the data is taken to start directly with the DIB header, so the 14
    // bytes are given back.
    if (head[0] != 'B' || head[1] != 'M')
        std::fseek(file, start, SEEK_SET);
    std::uint8_t raw[40];
    if (std::fread(raw, 1, 40, file) != 40)
        return nullptr;
    BITMAPINFOHEADER h{};
    const DWORD kind = Le32(raw);
    // The 12-byte header has 16-bit sizes and no colour count; it is turned into the 40-byte form
    // so that later code handles one layout. As 40 bytes were read, the file goes back by 28 to
    // the start of the table.
    if (kind == 12) {
        h.biSize = 40;
        h.biWidth = Le16(raw + 4);
        h.biHeight = Le16(raw + 6);
        h.biPlanes = Le16(raw + 8);
        h.biBitCount = Le16(raw + 10);
        h.biClrUsed = h.biClrImportant = ColoursOf(h.biBitCount, 0);
        std::fseek(file, -28, SEEK_CUR);
    } else if (kind == 40 || kind == 108) {
        std::memcpy(&h, raw, 40);
    } else {
        return nullptr;
    }
    if (!Plausible(h))
        return nullptr;
    const DWORD colours = ColoursOf(h.biBitCount, h.biClrUsed);
    const std::uint64_t stride = gdi::DibStride(h.biWidth, h.biBitCount);
    const std::uint64_t rows = std::abs(std::int64_t(h.biHeight));
    // Files may leave the image size at zero; it is filled in here, limited to what 32 bits hold.
    if (h.biSizeImage == 0)
        h.biSizeImage = static_cast<DWORD>(std::min<std::uint64_t>(stride * rows, 0xFFFFFFFFu));
    if (h.biClrUsed == 0)
        h.biClrUsed = colours;

    const DWORD headerSize = kind == 108 ? 108 : 40;
    // The 12 extra bytes leave room for the colour masks that may stand between header and table.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, headerSize + std::size_t(colours) * 4 + 12);
    auto* p = static_cast<std::uint8_t*>(block ? GlobalLock(block) : nullptr);
    if (!p) {
        if (block)
            GlobalFree(block);
        return nullptr;
    }
    // Copies the completed header, not the raw bytes, so the block carries the filled-in size and
    // colour count.
    std::memcpy(p, &h, 40);
    bool ok = true;
    std::uint8_t* table = p + headerSize;
    if (kind == 108) {
        // The remaining 68 of the 108 bytes, the masks among them.
        ok = std::fread(p + 40, 1, 68, file) == 68;
    } else if (h.biCompression == BI_BITFIELDS) {
        ok = std::fread(p + 40, 1, 12, file) == 12;
        table += 12;
    }
    if (ok && kind == 12) {
        // Three bytes per entry on disk, spread from the end so nothing is overwritten.
        ok = std::fread(table, 1, std::size_t(colours) * 3, file) == std::size_t(colours) * 3;
        // Entry 1 moves from bytes 3 to 5 to bytes 4 to 7. The ranges overlap, so the three values
        // are read before the first is written.
        for (DWORD i = colours; ok && i-- > 0;) {
            std::uint8_t b = table[3 * i], g = table[3 * i + 1], r = table[3 * i + 2];
            table[4 * i] = b;
            table[4 * i + 1] = g;
            table[4 * i + 2] = r;
            table[4 * i + 3] = 0;
        }
    } else if (ok) {
        // With no colour table zero bytes are asked for and zero read, which counts as success.
        ok = std::fread(table, 1, std::size_t(colours) * 4, file) == std::size_t(colours) * 4;
    }
    GlobalUnlock(block);
    if (!ok) {
        GlobalFree(block);
        return nullptr;
    }
    return block;
}

// Returns a movable block with the whole picture in bottom-up order, owned by the caller, or null.
// The two outputs may be null and are written only on success.
HGLOBAL ReadBmpToDIB(const char* path, DWORD* compression, WORD* bitCount) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    HGLOBAL block = ReadDIBHeaderFromFile(file);
    if (!block) {
        std::fclose(file);
        return nullptr;
    }
    BITMAPINFOHEADER h;
    // Works on a copy of the header, since the block may move when it grows.
    std::memcpy(&h, GlobalLock(block), 40);
    GlobalUnlock(block);

    // Uncompressed rows always get their full stride x height (zero beyond
    // the file); an RLE stream keeps its own size, never more than the file holds.
    const std::int64_t left = BytesLeft(file);
    const std::int64_t rows = std::abs(std::int64_t(h.biHeight));
    const std::int64_t need = std::int64_t(gdi::DibStride(h.biWidth, h.biBitCount)) * rows;
    std::int64_t image;
    if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) {
        // A stream size beyond the end of the file is cut to what is left; if that is nothing, the
        // read fails below.
        image = std::min<std::int64_t>(h.biSizeImage, left);
        h.biSizeImage = static_cast<DWORD>(image);
    } else {
        // If the rows need 16 bytes and the header says 20, then with 30 left 20 are taken and the
        // header stays. With only 10 left it is 16, and the header is corrected to 16.
        image = std::max<std::int64_t>(need, std::min<std::int64_t>(h.biSizeImage, left));
        if (image > std::int64_t(h.biSizeImage) || std::int64_t(h.biSizeImage) > left)
            h.biSizeImage = static_cast<DWORD>(std::min<std::int64_t>(image, 0xFFFFFFFFu));
    }
    const std::size_t offset = BitsOffset(h);
    // A failed GlobalReAlloc leaves the old block valid, so that one still has to be freed.
    HGLOBAL grown = image > 0 ? GlobalReAlloc(block, offset + std::size_t(image), GMEM_MOVEABLE | GMEM_ZEROINIT) : nullptr;
    if (!grown) {
        GlobalFree(block);
        std::fclose(file);
        return nullptr;
    }
    block = grown;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    std::memcpy(p, &h, 40);
    // A short read is accepted: the missing rows stay zero from the allocation. Only a file
    // without a single pixel byte is refused.
    const std::size_t got = std::fread(p + offset, 1, std::size_t(image), file);
    GlobalUnlock(block);
    std::fclose(file);
    if (got == 0) {
        GlobalFree(block);
        return nullptr;
    }

    // A negative height marks top-down rows. The sign and the row order have to change together,
    // or the picture would stand on its head.
    if (h.biHeight < 0) {
        p = static_cast<std::uint8_t*>(GlobalLock(block));
        h.biHeight = -h.biHeight;
        std::memcpy(p, &h, 40);
        ReverseRows(p + offset, gdi::DibStride(h.biWidth, h.biBitCount), std::size_t(rows));
        GlobalUnlock(block);
    }
    if (compression)
        *compression = h.biCompression;
    if (bitCount)
        *bitCount = h.biBitCount;
    return block;
}

} // namespace hrbl
