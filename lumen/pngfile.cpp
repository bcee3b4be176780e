// libpng's errors jump back into the routine that set them up; nothing
// with a destructor is made after the jump point.
#include "lumen/pngfile.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "platform/base/memory.h"
#include "platform/base/regularfile.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/qtimagefile.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

COLORREF Rgb(unsigned r, unsigned g, unsigned b) {
    // Red sits in the lowest byte and the top byte stays zero: Rgb(255, 128, 0) is 0x000080FF.
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}

// Turns a bKGD or tRNS colour into a COLORREF according to the picture's colour type. A palette
// picture gives only an index, looked up in PLTE, and an index beyond the palette yields black.
COLORREF ColourOf(png_structp png, png_infop info, const png_color_16& c) {
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) && c.index < count)
            return Rgb(palette[c.index].red, palette[c.index].green, palette[c.index].blue);
        return 0;
    }
    if (!(type & PNG_COLOR_MASK_COLOR))
        return Rgb(c.gray, c.gray, c.gray);
    return Rgb(c.red, c.green, c.blue);
}

// The most a chunk's inflated text or profile may take, the count of
// ancillary chunks kept, and a side's most pixels. A chunk's own length
// libpng only warns about before allocating it (2 GB for a 44-byte file):
// the file's chunks are measured against its size before libpng reads.
constexpr png_alloc_size_t kChunkBytesMax = 8u << 20;
constexpr png_uint_32 kCachedChunksMax = 1000;
constexpr png_uint_32 kSideMax = 1u << 24;

// A damaged file is an ordinary failure of the reader: nothing on stderr.
[[noreturn]] void Fail(png_structp png, png_const_charp) {
    // libpng does not allow an error handler to return. The jump lands at the setjmp of ReadPNG or
    // WritePngFile, whichever made the struct.
    png_longjmp(png, 1);
}
void Ignore(png_structp, png_const_charp) {}

} // namespace

HGLOBAL ReadPNG(HWND preview, const char* path) {
    ViewerContext scratch{};
    // Without a context the results go to a local record, so the code below can write its fields
    // unconditionally.
    ViewerContext& out = State().context ? *State().context : scratch;
    out.Transparent = 0;
    out.Interlaced = 0;
    // Marks "no background known", which the palette loop below tests. Rgb leaves the top byte
    // zero, so no real colour can equal it.
    out.BackgroundColour = 0xFFFFFFFF;
    std::FILE* file = win::OpenRegularStream(path);
    if (!file)
        return nullptr;
    if (!gdi::PngChunksFitFile(::fileno(file))) {
        std::fclose(file);
        return nullptr;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both failed creations, since info stays null when png is null. No jump point
    // exists yet, so this path cleans up by itself.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        return nullptr;
    }
    // Assigned after setjmp and read after the jump. Without volatile its value there would be
    // indeterminate.
    HGLOBAL volatile dib = nullptr;
    // Every libpng error from here on arrives in this block, as do this routine's own png_error
    // calls. A null dib means the block was not allocated yet, so there is nothing to unlock or
    // free.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        if (dib) {
            GlobalUnlock(dib);
            GlobalFree(dib);
        }
        out.WorkDib = nullptr;
        return nullptr;
    }
    png_set_chunk_malloc_max(png, kChunkBytesMax);
    png_set_chunk_cache_max(png, kCachedChunksMax);
    // The limits must be in place before png_read_info, which already reads the header and the
    // chunks ahead of the pixels.
    png_set_user_limits(png, kSideMax, kSideMax);
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the
    // test.
    if (std::int64_t(width) * height > gdi::kMaxDibPixels)
        png_error(png, "picture too large");
    // Two-bit pixels are not among the depths accepted below, so libpng spreads them to a byte
    // each. The values stay 0 to 3, which is why a table of four colours is enough for a grey one.
    if (depth == 2)
        png_set_packing(png);
    if (depth == 16)
        png_set_strip_16(png);
    png_set_strip_alpha(png);
    // A 24-bit DIB stores blue first, whereas PNG stores red first.
    png_set_bgr(png);
    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background))
        out.BackgroundColour = ColourOf(png, info, *background);
    // Before the update: dropping alpha also drops the tRNS values from the information.
    png_byte alphas[256];
    int alphaCount = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        out.Transparent = 1;
        png_bytep values = nullptr;
        png_color_16p transparent = nullptr;
        png_get_tRNS(png, info, &values, &alphaCount, &transparent);
        // The clamp keeps the copy inside alphas. Entries past alphaCount have no stored alpha and
        // count as opaque in the palette loop.
        alphaCount = values ? std::clamp(alphaCount, 0, 256) : 0;
        if (alphaCount)
            std::memcpy(alphas, values, static_cast<std::size_t>(alphaCount));
        // In a palette picture tRNS lists an alpha per index, handled in the palette loop. In
        // other types it names one colour, which here replaces a bKGD colour.
        if (type != PNG_COLOR_TYPE_PALETTE && transparent)
            out.BackgroundColour = ColourOf(png, info, *transparent);
    }
    int passes = 1;
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        out.Interlaced = 1;
        // Must be asked for before png_read_update_info. For an interlaced file it returns 7, and
        // the read loop then goes over all rows seven times.
        passes = png_set_interlace_handling(png);
    }
    png_read_update_info(png, info);

    // After the update libpng reports the converted format, while type and depth still hold the
    // file's own. A 2-bit grey file has bits 8 here but depth 2.
    int bits = png_get_bit_depth(png, info) * png_get_channels(png, info);
    if (bits > 23)
        bits = 24;
    png_colorp palette = nullptr;
    int paletteCount = 0;
    int colours = 0;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_get_PLTE(png, info, &palette, &paletteCount);
        colours = paletteCount;
    } else if (bits <= 8) {
        colours = 1 << std::min(depth, 8);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        png_error(png, "unexpected depth");
    // The rows libpng hands over must fit the DIB's.
    const std::size_t stride = gdi::DibStride(width, bits);
    if (png_get_rowbytes(png, info) > stride)
        png_error(png, "rows wider than the picture");
    // The block is the 40-byte header, four bytes per colour, then the rows. Zero filling also
    // clears the padding at the end of each row.
    HGLOBAL made = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + std::size_t(colours) * 4 + stride * height);
    if (!made)
        png_error(png, "out of memory");
    // From here the jump block frees the picture. WorkDib shows the unfinished block in the
    // context and is reset on both ways out.
    dib = made;
    out.WorkDib = made;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(made));
    BITMAPINFOHEADER h{};
    InitBitmapInfoHeader(&h, static_cast<int>(width), static_cast<int>(height), bits);
    h.biClrUsed = static_cast<DWORD>(colours);
    std::memcpy(p, &h, 40);
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        bool lookAtAlpha = true;
        for (int i = 0; i < paletteCount; ++i) {
            table[i] = RGBQUAD{palette[i].blue, palette[i].green, palette[i].red, 0};
            // Only fully transparent entries matter. With alphas 255, 0, 0 and no background
            // known, entry 1's colour becomes the background and the search ends, so entry 2 keeps
            // its colour. With a known background, entries 1 and 2 are both painted in it.
            if (!lookAtAlpha || i >= alphaCount || alphas[i] != 0)
                continue;
            if (out.BackgroundColour == 0xFFFFFFFF) {
                out.BackgroundColour = Rgb(palette[i].red, palette[i].green, palette[i].blue);
                lookAtAlpha = false;
            } else {
                const COLORREF c = out.BackgroundColour;
                table[i] = RGBQUAD{static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c), 0};
            }
        }
    } else {
        for (int i = 0; i < colours; ++i) {
            // Spreads the ramp evenly from black to white: four colours give 0, 85, 170 and 255.
            const auto v = static_cast<BYTE>(colours > 1 ? i * 255 / (colours - 1) : 0);
            table[i] = RGBQUAD{v, v, v, 0};
        }
    }
    std::uint8_t* bitsAt = p + 40 + std::size_t(colours) * 4;
    // The range counts rows times passes, matching the one step per row read below.
    if (preview)
        InitPreviewProgress(preview, static_cast<int>(height) * passes);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            // The DIB is stored bottom up, so of three rows, file row 0 goes to offset 2 * stride.
            // Each interlace pass must get the same row memory again, because libpng adds the new
            // pixels to those already there.
            png_bytep row = bitsAt + (height - 1 - y) * stride;
            png_read_rows(png, &row, nullptr, 1);
            if (preview)
                StepPreviewProgress(preview);
        }
    // Reads the chunks behind the pixels. An error here still jumps back and discards the whole
    // picture.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    GlobalUnlock(made);
    out.WorkDib = nullptr;
    // The block is unlocked and now belongs to the caller.
    return made;
}

int WritePngFile(const char* path, HGLOBAL dib) {
    const std::size_t size = dib ? GlobalSize(dib) : 0;
    const auto* p = static_cast<const std::uint8_t*>(size ? GlobalLock(dib) : nullptr);
    if (!p)
        return 0;
    gdi::DibInfo dibInfo;
    gdi::DibImage image;
    bool ok = gdi::ParseDibHeader(p, size, &dibInfo);
    // Uncompressed palette pictures keep their indices; everything else is
    // written as RGB from the drawing layer's decoding.
    const bool packed = ok && dibInfo.bitsPerPixel <= 8 && dibInfo.compression == BI_RGB &&
                        dibInfo.headerSize + dibInfo.tableBytes + dibInfo.stride * dibInfo.height <= size;
    if (ok && !packed)
        ok = gdi::DecodePackedDib(p, size, &image);
    // The file is opened only once the picture has proved readable, because "wb" empties an
    // existing file.
    std::FILE* file = ok ? std::fopen(path, "wb") : nullptr;
    if (!file) {
        GlobalUnlock(dib);
        return 0;
    }
    const ViewerContext* ctx = State().context;
    // volatile: read again after libpng's error jump.
    const volatile bool interlaced = ctx && ctx->Interlaced;
    const volatile bool transparent = ctx && ctx->Transparent;
    const volatile COLORREF key = ctx ? ctx->BackgroundColour : 0;
    const int width = dibInfo.width, height = dibInfo.height;
    // The three vectors are made before setjmp, so an error jump skips no destructor. Three bytes
    // per pixel hold an RGB row and also a packed row, which needs at most one byte per pixel.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3 + 4);
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        GlobalUnlock(dib);
        return 0;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 packed ? dibInfo.bitsPerPixel : 8, packed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (packed) {
        for (const RGBQUAD& c : dibInfo.colours)
            palette.push_back(png_color{c.rgbRed, c.rgbGreen, c.rgbBlue});
        // A palette PNG needs at least one entry, so an empty table becomes a single black one.
        if (palette.empty())
            palette.push_back(png_color{0, 0, 0});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (transparent) {
            for (std::size_t i = 0; i < palette.size(); ++i)
                if (Rgb(palette[i].red, palette[i].green, palette[i].blue) == (key & 0xFFFFFF)) {
                    // tRNS may be shorter than the palette, and entries beyond it are opaque. A
                    // match at index 3 writes 255, 255, 255, 0, and later entries of the same
                    // colour stay opaque.
                    alphas.assign(i + 1, 255);
                    alphas[i] = 0;
                    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
                    break;
                }
        }
    } else if (transparent) {
        png_color_16 colour{};
        colour.red = key & 0xFF;
        colour.green = (key >> 8) & 0xFF;
        colour.blue = (key >> 16) & 0xFF;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    const std::uint8_t* bits = p + dibInfo.headerSize + dibInfo.tableBytes;
    // The bytes that carry pixels, without the DIB's row padding: five pixels of 4 bits take (20 +
    // 7) / 8 = 3 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * dibInfo.bitsPerPixel + 7) / 8;
    // With interlacing each pass hands over all the rows, and libpng picks the pixels that belong
    // to it.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            if (packed) {
                // PNG wants the top row first, so a bottom-up DIB is read from its last stored
                // row.
                const int stored = dibInfo.topDown ? y : height - 1 - y;
                std::memcpy(row.data(), bits + static_cast<std::size_t>(stored) * dibInfo.stride, rowBytes);
            } else {
                const std::uint32_t* from = &image.pixels[static_cast<std::size_t>(y) * width];
                for (int x = 0; x < width; ++x) {
                    // Decoded pixels carry red in bits 16 to 23 and blue in the lowest byte, with
                    // the top row first.
                    row[3 * x] = static_cast<png_byte>(from[x] >> 16);
                    row[3 * x + 1] = static_cast<png_byte>(from[x] >> 8);
                    row[3 * x + 2] = static_cast<png_byte>(from[x]);
                }
            }
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    GlobalUnlock(dib);
    // Buffered data may reach the disk only at the close, so a full disk can show up here and must
    // count as failure.
    return std::fclose(file) == 0 ? 1 : 0;
}

} // namespace lumen
