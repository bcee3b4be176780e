// Device-independent bitmaps as bytes: reading a header and colour table,
// decoding the bits of every depth (1, 4, 8, 16 with 5-5-5 or bit fields,
// 24, 32), both row orders and both RLE forms into 32-bit pixels, and
// encoding pixels back, RLE8 and RLE4 included. Every read is bounded by the
// bytes the caller says it has: a header, colour table or image that does
// not fit is refused, never read past. No Qt, no objects: the DIB calls of
// the drawing layer and the viewer library's DIB helpers both stand on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi/gditypes.h"

namespace win::gdi {

// Largest picture we decode, in pixels (a bad header must not ask for more).
constexpr std::int64_t kMaxDibPixels = std::int64_t(1) << 27;

// Bytes per row: ((width x bpp + 31) / 32) x 4; 0 for nonsense.
HRBL_GDI_API std::size_t DibStride(std::int64_t width, int bitsPerPixel);

struct DibInfo {
    DWORD headerSize = 0;  // 12, 40, 108 or 124
    int width = 0;
    int height = 0;        // always positive
    bool topDown = false;  // rows stored from the top line
    int bitsPerPixel = 0;
    DWORD compression = BI_RGB;
    DWORD masks[3] = {0, 0, 0}; // red, green, blue for 16 and 32 bits
    std::vector<RGBQUAD> colours;
    std::size_t tableBytes = 0;  // colour table and masks after the header
    std::size_t imageBytes = 0;  // what the header says or stride x height
    std::size_t stride = 0;
};

// Reads a header and what follows it (masks, colour table) from `bytes`
// bytes at `header`. With DIB_PAL_COLORS the table holds 16-bit indices
// into `palette`. False for an unknown header kind, a depth or compression
// that does not go together, a size beyond kMaxDibPixels, or a table that
// does not fit.
HRBL_GDI_API bool ParseDibHeader(const void* header, std::size_t bytes, DibInfo* out, UINT usage = DIB_RGB_COLORS,
                                 const std::vector<PALETTEENTRY>* palette = nullptr);

// Decoded pixels, top row first, 0x00RRGGBB; `covered` is empty when every
// pixel was given, else one byte per pixel (RLE skips and early ends leave 0).
struct DibImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> covered;
};

// The pixels an RLE image gives, as runs in the order of the data (rows from
// the bottom line up): memory in proportion to the data, whatever size the
// header claims.
struct RleRuns {
    struct Run {
        int y;      // row counted from the bottom line
        int x;
        int length;
        std::size_t first; // into `pixels`
    };
    std::vector<Run> runs;
    std::vector<std::uint32_t> pixels;
};
HRBL_GDI_API bool DecodeRleRuns(const DibInfo& info, const void* bits, std::size_t bitsBytes, RleRuns* out);

// Decodes `bitsBytes` bytes of bits. Uncompressed bits must hold stride x
// height; a too small image-size field is not trusted. RLE data that ends
// early leaves the rest uncovered.
HRBL_GDI_API bool DecodeDib(const DibInfo& info, const void* bits, std::size_t bitsBytes, DibImage* out);
// Header, table and bits in one block of `bytes` bytes.
HRBL_GDI_API bool DecodePackedDib(const void* block, std::size_t bytes, DibImage* out);
// The size a packed DIB says it has (header, table, image), for callers
// that hand over a block without its length; 0 for an unknown header.
HRBL_GDI_API std::size_t NominalPackedDibSize(const void* block);

// Reads row `y` (0 = top line of the picture) of uncompressed bits into 0x00RRGGBB pixels.
HRBL_GDI_API void DecodeRow(const DibInfo& info, const std::uint8_t* row, std::uint32_t* out);
// Writes 0x00RRGGBB pixels as one row of the header's depth; indices by
// the nearest colour of the table (first minimum).
HRBL_GDI_API void EncodeRow(const DibInfo& info, const std::uint32_t* pixels, std::uint8_t* row);

// RLE encodings of index rows given top row first; the output lists rows
// bottom-up as a DIB does, each ended by an end-of-line, the whole by an
// end-of-bitmap.
HRBL_GDI_API std::vector<std::uint8_t> EncodeRle8(const std::uint8_t* indices, int width, int height);
HRBL_GDI_API std::vector<std::uint8_t> EncodeRle4(const std::uint8_t* indices, int width, int height);

} // namespace win::gdi
