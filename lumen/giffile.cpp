// GIF blocks are walked ten bytes at a time from the screen descriptor to
// the first image; the LZW data goes through giflzw.
#include "lumen/giffile.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "lumen/frame.h"
#include "lumen/giflzw.h"
#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// Closes the stream on each early return of the functions that hold one. It must not be copied, as
// both copies would close the same stream.
struct File {
    std::FILE* f;
    explicit File(const char* path, const char* mode) : f(std::fopen(path, mode)) {}
    ~File() {
        if (f)
            std::fclose(f);
    }
};

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Rounds up to a depth that a DIB can have: a 3-bit table with 8 colours gets a 4-bit DIB with 16
// entries.
int DibBitsFor(int tableBits) {
    return tableBits == 1 ? 1 : tableBits <= 4 ? 4 : 8;
}

// What the walk to the first image found.
struct FirstImage {
    // Stays 8 when the file has no colour table at all, which leads to an 8-bit DIB.
    int bits = 8;
    bool hasTable = false;
    std::uint8_t table[256 * 3] = {};
    bool transparent = false;
    int transparentIndex = 0;
    int width = 0, height = 0;
    bool interlaced = false;
};

// Reads the header and the blocks up to the first image's colour table;
// the file is left at the minimum code size. `controls`: graphic control
// extensions are read (the reader) or skipped (the information).
bool WalkToImage(std::FILE* f, FirstImage* image, bool controls) {
    // Six signature bytes and the seven of the screen descriptor. Byte 10 holds the flags: bit 7
    // announces a global table and the low three bits give its size.
    std::uint8_t head[13];
    if (std::fread(head, 1, 13, f) != 13 || std::memcmp(head, "GIF", 3) != 0)
        return false;
    if (head[10] & 0x80) {
        image->bits = (head[10] & 7) + 1;
        image->hasTable = true;
        // Three bytes for each colour: flags of 0x91 give 2 bits, so 4 colours and 12 bytes.
        const std::size_t bytes = std::size_t(3) << image->bits;
        if (std::fread(image->table, 1, bytes, f) != bytes)
            return false;
    }
    // Ten bytes are exactly one image descriptor, so after 0x2C the file already stands behind it.
    // For an extension the read goes too far, and the seeks below count from start instead.
    std::uint8_t block[10];
    for (;;) {
        const long start = std::ftell(f);
        if (std::fread(block, 1, 10, f) != 10)
            return false;
        if (block[0] == 0x2C)
            break;
        if (block[0] != 0x21)
            return false;
        if (controls && block[1] == 0xF9 && block[2] == 4) {
            // Introducer, label, length, flags, delay, index, terminator.
            image->transparent = block[3] & 1;
            image->transparentIndex = block[6];
            // The extension is 8 bytes long. When several precede the image, the last one decides
            // the transparency.
            if (std::fseek(f, start + 8, SEEK_SET) != 0)
                return false;
            continue;
        }
        // Two bytes pass the introducer and the label, so that SkipSubBlocks begins on a length
        // byte.
        if (std::fseek(f, start + 2, SEEK_SET) != 0 || !SkipSubBlocks(f))
            return false;
    }
    // Bytes 1 to 4 are the image's position on the screen, which is ignored; width and height
    // follow.
    image->width = Le16(block + 5);
    image->height = Le16(block + 7);
    image->interlaced = block[9] & 0x40;
    // A local table replaces the global one along with its depth. Clearing first keeps colours of
    // a longer global table from staying behind the new ones.
    if (block[9] & 0x80) {
        image->bits = (block[9] & 7) + 1;
        image->hasTable = true;
        std::memset(image->table, 0, sizeof image->table);
        const std::size_t bytes = std::size_t(3) << image->bits;
        if (std::fread(image->table, 1, bytes, f) != bytes)
            return false;
    }
    return true;
}

void FillInfo(::MediaInfo* info, const FirstImage& image) {
    info->Width = image.width;
    info->Height = image.height;
    // Counts the colours of the file's table, not of the DIB: 3 bits give 8 here although the DIB
    // has 16 entries.
    info->Colors = std::int32_t(1) << image.bits;
    info->Planes = 1;
    std::snprintf(info->Description, sizeof info->Description, "%s", GetResString(73));
}

} // namespace

bool SkipSubBlocks(std::FILE* f) {
    for (;;) {
        const int length = std::fgetc(f);
        if (length < 0)
            return false;
        if (length == 0)
            return true;
        // Seeking past the end of a file can succeed, so a truncated chain is noticed by the next
        // fgetc.
        if (std::fseek(f, length, SEEK_CUR) != 0)
            return false;
    }
}

LOGPALETTE* AllocPaletteBuffer() {
    // Room for 256 four-byte entries behind the two leading words. Those words stay zero here.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1032);
    auto* p = static_cast<LOGPALETTE*>(block ? GlobalLock(block) : nullptr);
    if (!p) {
        if (block)
            GlobalFree(block);
        ShowErrorMessage(483);
    }
    return p;
}

void ReleaseLockedBlock(void* pointer) {
    // The handle is recovered from the pointer, so callers have just the pointer to keep. Null is
    // ignored.
    if (HGLOBAL block = pointer ? GlobalHandle(pointer) : nullptr) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
}

HGLOBAL GIFToDIB(HWND preview, const char* path) {
    ViewerContext* ctx = State().context;
    // Reset before the file is opened, so that a failed read does not leave the flags of an
    // earlier picture.
    if (ctx) {
        ctx->Transparent = 0;
        ctx->Interlaced = 0;
    }
    File file(path, "rb");
    if (!file.f)
        return nullptr;
    FirstImage image;
    if (!WalkToImage(file.f, &image, true))
        return nullptr;
    const int minCodeSize = std::fgetc(file.f);
    // An end of file arrives as -1 and fails the lower bound. The product is taken in 64 bits
    // because 65535 * 65535 does not fit in 32 signed bits.
    if (minCodeSize < 2 || minCodeSize > 9 || image.width == 0 || image.height == 0 ||
        std::int64_t(image.width) * image.height > gdi::kMaxDibPixels)
        return nullptr;
    if (ctx) {
        FillInfo(&ctx->MediaInfo, image);
        ctx->ImageCompression = 0;
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(image.bits);
        ctx->Transparent = image.transparent;
    }
    const int bits = DibBitsFor(image.bits);
    const int colours = 1 << bits;
    const std::size_t stride = gdi::DibStride(image.width, bits);
    // Header, colour table and rows in one block. A 5 x 3 picture with 3-bit colours has 4-bit
    // pixels and rows padded to 4 bytes: 40 + 64 + 12 = 116 bytes. The zero fill is needed: unused
    // table entries stay black and the pixels are OR-ed in.
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + std::size_t(colours) * 4 + stride * image.height);
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        ShowErrorMessage(483);
        return nullptr;
    }
    BITMAPINFOHEADER h{40, image.width, image.height, 1, static_cast<WORD>(bits), BI_RGB,
                       static_cast<DWORD>(stride * image.height), 0, 0, static_cast<DWORD>(colours), 0};
    std::memcpy(p, &h, 40);
    LOGPALETTE* palette = AllocPaletteBuffer();
    if (!palette) {
        GlobalUnlock(dib);
        GlobalFree(dib);
        return nullptr;
    }
    const int tableEntries = image.hasTable ? 1 << image.bits : 0;
    for (int i = 0; i < tableEntries; ++i) {
        palette->palPalEntry[i] = PALETTEENTRY{image.table[3 * i], image.table[3 * i + 1], image.table[3 * i + 2], 0};
        // Red goes in the low byte, the layout WriteGifFile compares against. An index outside the
        // table leaves BackgroundColour as it was.
        if (ctx && image.transparent && i == image.transparentIndex)
            ctx->BackgroundColour = image.table[3 * i] | image.table[3 * i + 1] << 8 | image.table[3 * i + 2] << 16;
    }
    auto* entries = reinterpret_cast<RGBQUAD*>(p + 40);
    if (image.hasTable) {
        for (int i = 0; i < tableEntries && i < colours; ++i)
            entries[i] = RGBQUAD{palette->palPalEntry[i].peBlue, palette->palPalEntry[i].peGreen, palette->palPalEntry[i].peRed, 0};
    } else {
        // No table at all: the indices shown as grey levels.
        for (int i = 0; i < colours; ++i)
            entries[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    }
    ReleaseLockedBlock(palette);

    std::uint8_t* pixels = p + 40 + std::size_t(colours) * 4;
    const int height = image.height;
    // The range is the number of rows because the decoder calls the second callback once for each
    // row it starts.
    if (preview)
        InitPreviewProgress(preview, height);
    const bool ok = DecodeGifImage(
        file.f, minCodeSize, image.width, height, image.interlaced,
        [&](int x, int y, std::uint8_t index) {
            // The DIB is stored bottom-up: with a height of 3, picture row 0 goes to stored row 2.
            std::uint8_t* row = pixels + std::size_t(height - 1 - y) * stride;
            switch (bits) {
            // The leftmost pixel takes the highest bits. At x = 3 a 1-bit pixel is shifted by 4 in
            // byte 0, and a 4-bit pixel fills the low half of byte 1.
            case 1: row[x / 8] |= static_cast<std::uint8_t>((index & 1) << (7 - x % 8)); break;
            case 4: row[x / 2] |= static_cast<std::uint8_t>((index & 15) << (x % 2 ? 0 : 4)); break;
            default: row[x] = index; break;
            }
        },
        [&] {
            if (preview)
                StepPreviewProgress(preview);
        });
    GlobalUnlock(dib);
    // Broken data discards the whole picture. An early end code is accepted unless it directly
    // follows a clear code, and the remaining pixels keep index 0.
    if (!ok) {
        GlobalFree(dib);
        return nullptr;
    }
    return dib;
}

int IsAniGIF(const char* path) {
    File file(path, "rb");
    std::uint8_t head[13], block[10];
    if (!file.f || std::fread(head, 1, 13, file.f) != 13 || std::memcmp(head, "GIF", 3) != 0)
        return 0;
    if ((head[10] & 0x80) && std::fseek(file.f, long(3) << ((head[10] & 7) + 1), SEEK_CUR) != 0)
        return 0;
    if (std::fread(block, 1, 10, file.f) != 10)
        return 0;
    // The application's name is not compared. A file that starts with another block, such as a
    // graphic control extension, gives 0 however many images follow.
    return block[0] == 0x21 && block[1] == 0xFF && block[2] == 0x0B ? 1 : 0;
}

int ReadGifInfo(std::FILE* file, ::MediaInfo* info) {
    FirstImage image;
    // Graphic controls are skipped, so the context's Transparent and BackgroundColour keep their
    // values. The stream stays open for the caller, and info is written on success alone.
    if (!WalkToImage(file, &image, false))
        return 0;
    FillInfo(info, image);
    if (ViewerContext* ctx = State().context) {
        ctx->ImageCompression = 0;
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(image.bits);
    }
    return 1;
}

int WriteGifFile(const char* path, HGLOBAL dib) {
    const std::size_t size = dib ? GlobalSize(dib) : 0;
    const auto* p = static_cast<const std::uint8_t*>(size ? GlobalLock(dib) : nullptr);
    if (!p)
        return 0;
    gdi::DibInfo info;
    // GIF sizes are 16 bits wide, and the last test makes sure that each row read below lies
    // within the block.
    const bool fits = gdi::ParseDibHeader(p, size, &info) && info.compression == BI_RGB &&
                      (info.bitsPerPixel == 1 || info.bitsPerPixel == 4 || info.bitsPerPixel == 8) &&
                      info.width <= 0xFFFF && info.height <= 0xFFFF &&
                      info.headerSize + info.tableBytes + info.stride * info.height <= size;
    if (!fits) {
        GlobalUnlock(dib);
        return 0;
    }
    const ViewerContext* ctx = State().context;
    const bool wantTransparent = ctx && ctx->Transparent;
    const bool interlaced = ctx && ctx->Interlaced;
    const int b = info.bitsPerPixel;
    const int width = info.width, height = info.height;
    std::vector<std::uint8_t> out;
    // The graphic control extension belongs to version 89a, hence the 9 when transparency is
    // wanted.
    out.insert(out.end(), {'G', 'I', 'F', '8', static_cast<std::uint8_t>(wantTransparent ? '9' : '7'), 'a'});
    auto put16 = [&](int v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(width);
    put16(height);
    // A global table follows, with b - 1 as both colour resolution and table size: 0xF7 for 8
    // bits, 0xB3 for 4.
    out.push_back(static_cast<std::uint8_t>(0x80 | (b - 1) << 4 | (b - 1)));
    out.push_back(0);
    out.push_back(0);
    int transparentIndex = -1;
    for (int i = 0; i < (1 << b); ++i) {
        // A table shorter than the depth is padded with black.
        RGBQUAD c = i < static_cast<int>(info.colours.size()) ? info.colours[i] : RGBQUAD{0, 0, 0, 0};
        out.insert(out.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
        const COLORREF colour = c.rgbRed | c.rgbGreen << 8 | c.rgbBlue << 16;
        // The first entry with the background colour wins; later duplicates stay opaque. Without a
        // match no extension is written.
        if (wantTransparent && transparentIndex < 0 && colour == (ctx->BackgroundColour & 0xFFFFFF))
            transparentIndex = i;
    }
    if (transparentIndex >= 0)
        out.insert(out.end(), {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(transparentIndex), 0x00});
    out.push_back(0x2C);
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    out.push_back(interlaced ? 0x40 : 0);
    // The format has no code size below 2, so 1-bit pixels are coded with four roots.
    const int minCodeSize = b == 1 ? 2 : b;
    out.push_back(static_cast<std::uint8_t>(minCodeSize));

    std::vector<std::uint8_t> indices;
    indices.reserve(static_cast<std::size_t>(width) * height);
    const std::uint8_t* bits = p + info.headerSize + info.tableBytes;
    // The decoder takes its rows from the same class, so both sides agree on the interlaced order.
    GifRowOrder order{height, interlaced};
    for (bool more = order.Start(); more; more = order.Next()) {
        const int stored = info.topDown ? order.row : height - 1 - order.row;
        const std::uint8_t* row = bits + std::size_t(stored) * info.stride;
        for (int x = 0; x < width; ++x) {
            switch (b) {
            case 1: indices.push_back((row[x / 8] >> (7 - x % 8)) & 1); break;
            case 4: indices.push_back(x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4); break;
            default: indices.push_back(row[x]); break;
            }
        }
    }
    // The DIB's bits are not read after this point; the encoder works on the copied indices.
    GlobalUnlock(dib);
    const std::vector<std::uint8_t> data = EncodeGifImage(minCodeSize, indices);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(';');

    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first in the test so that the file is closed even after a short write, and a
    // failure to flush counts as a failure.
    return std::fclose(f) == 0 && written ? 1 : 0;
}

} // namespace lumen
