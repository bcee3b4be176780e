// Bounded DIB reading, decoding and encoding.
#include "platform/gdi/dib.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/gdi/palette.h"
#include "platform/gdi/surface.h"

namespace win::gdi {
namespace {

// Turns the bytes of a DIB into 32-bit pixels and back. ParseDibHeader comes first: it checks the
// header and fills the DibInfo that the decoding and row-encoding steps rely on for sizes, masks
// and colours. DecodeDib then sends uncompressed rows through DecodeRow, or collects RLE data as
// runs and copies them into the picture, turning stored row order into top row first. EncodeRow
// does the reverse for one row, while the RLE encoders take palette indices and need no DibInfo.
// Nothing is kept between calls, so the DibInfo carries all the state.
DWORD Read32(const std::uint8_t* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
WORD Read16(const std::uint8_t* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// One colour's field inside a 16 or 32-bit pixel: the mask, the position of its lowest bit and the
// largest value it can hold once shifted down.
struct Channel {
    DWORD mask = 0;
    int shift = 0;
    DWORD max = 0;
};

// Finds the lowest set bit and shifts the mask down to it, so 0x03E0 gives shift 5 and max 31. An
// empty mask must return early, because the search for a set bit would never end; its max stays 0,
// which Scale takes as no channel.
Channel MakeChannel(DWORD mask) {
    Channel c;
    c.mask = mask;
    if (!mask)
        return c;
    while (!((mask >> c.shift) & 1))
        ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

// Stretches a field to 0..255, rounding to nearest: 16 of 31 becomes (16 * 255 + 15) / 31 = 132.
// The product is 64-bit because a wide mask would overflow 32 bits.
std::uint32_t Scale(DWORD value, const Channel& c) {
    if (!c.max)
        return 0;
    value = (value & c.mask) >> c.shift;
    return static_cast<std::uint32_t>((std::uint64_t(value) * 255 + c.max / 2) / c.max);
}

std::uint32_t PixelOf(const RGBQUAD& q) {
    return (std::uint32_t(q.rgbRed) << 16) | (std::uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
}

bool ValidDepth(int bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

} // namespace

// Rounds the row's bits up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) /
// 32 = 4 words, hence 16 bytes. The width limit keeps the product inside 64 bits.
std::size_t DibStride(std::int64_t width, int bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0 || width > (std::int64_t(1) << 31))
        return 0;
    return static_cast<std::size_t>(((width * bitsPerPixel + 31) / 32) * 4);
}

// Checks each part against the byte count before reading it, and moves the result to the output at
// the very end, so a refused header leaves the caller's DibInfo as it was.
bool ParseDibHeader(const void* header, std::size_t bytes, DibInfo* out, UINT usage,
                    const std::vector<PALETTEENTRY>* palette) {
    if (!header || !out || bytes < 12)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(header);
    DibInfo info;
    info.headerSize = Read32(p);
    std::int64_t width, height;
    std::size_t colourCount = 0;
    bool core = info.headerSize == 12;
    // The 12-byte header holds unsigned 16-bit sizes and no compression field, so such a picture
    // is never top-down and keeps the BI_RGB default.
    if (core) {
        width = Read16(p + 4);
        height = Read16(p + 6);
        info.bitsPerPixel = Read16(p + 10);
        if (info.bitsPerPixel == 16 || info.bitsPerPixel == 32)
            return false;
    } else if (info.headerSize == 40 || info.headerSize == 108 || info.headerSize == 124) {
        if (bytes < info.headerSize)
            return false;
        // The sizes are read as signed: a negative height marks rows stored from the top, while a
        // negative width is refused below.
        width = static_cast<LONG>(Read32(p + 4));
        height = static_cast<LONG>(Read32(p + 8));
        info.bitsPerPixel = Read16(p + 14);
        info.compression = Read32(p + 16);
        info.imageBytes = Read32(p + 20);
        colourCount = Read32(p + 32);
    } else {
        return false;
    }
    if (!ValidDepth(info.bitsPerPixel) || width <= 0 || height == 0)
        return false;
    info.topDown = height < 0;
    // Negated in 64 bits, where even the lowest 32-bit height has a positive counterpart.
    height = height < 0 ? -height : height;
    if (width * height > kMaxDibPixels)
        return false;
    // Ties each compression to the depths it can describe. RLE is refused for top-down pictures
    // because its row commands count upward from the bottom line.
    switch (info.compression) {
    case BI_RGB: break;
    case BI_RLE8: if (info.bitsPerPixel != 8 || info.topDown) return false; break;
    case BI_RLE4: if (info.bitsPerPixel != 4 || info.topDown) return false; break;
    case BI_BITFIELDS: if (info.bitsPerPixel != 16 && info.bitsPerPixel != 32) return false; break;
    default: return false;
    }
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    info.stride = DibStride(width, info.bitsPerPixel);
    std::size_t offset = info.headerSize;
    if (info.compression == BI_BITFIELDS) {
        // The masks sit at byte 40 for each header size allowed here. After a 40-byte header they
        // are extra data and push the colour table 12 bytes on; the longer headers already contain
        // them.
        const std::uint8_t* m = p + 40;
        if (info.headerSize == 40) {
            if (bytes < offset + 12)
                return false;
            offset += 12;
        }
        for (int i = 0; i < 3; ++i)
            info.masks[i] = Read32(m + 4 * i);
    } else if (info.bitsPerPixel == 16) {
        info.masks[0] = 0x7C00;
        info.masks[1] = 0x03E0;
        info.masks[2] = 0x001F;
    } else if (info.bitsPerPixel == 32) {
        info.masks[0] = 0xFF0000;
        info.masks[1] = 0xFF00;
        info.masks[2] = 0xFF;
    }
    if (info.bitsPerPixel <= 8) {
        std::size_t full = std::size_t(1) << info.bitsPerPixel;
        // A count of zero means a full table, 16 entries for 4 bits. The 12-byte header has no
        // count and so gets a full table as well.
        if (core || colourCount == 0)
            colourCount = full;
    }
    // Bytes per entry: three in the old header, two for a palette index, four for an RGBQUAD.
    std::size_t entry = core ? 3 : usage == DIB_PAL_COLORS ? 2 : 4;
    // The earlier checks keep offset within bytes, so the subtraction can't wrap, and the cap on
    // the count comes before the multiplication.
    if (colourCount > (std::size_t(1) << 16) || bytes - offset < colourCount * entry)
        return false;
    const std::uint8_t* table = p + offset;
    // At most 256 colours are kept, since an index has no more than 8 bits, but the full count is
    // still added to the offset below so that the bits are found after the whole table.
    for (std::size_t i = 0; i < colourCount && i < 256; ++i) {
        RGBQUAD q{};
        if (usage == DIB_PAL_COLORS && !core) {
            WORD index = Read16(table + 2 * i);
            // An index outside the palette, or a call without one, leaves the entry black and
            // keeps later entries in their places.
            if (palette && index < palette->size()) {
                const PALETTEENTRY& e = (*palette)[index];
                q = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
            }
        } else {
            const std::uint8_t* e = table + entry * i;
            q = RGBQUAD{e[0], e[1], e[2], 0};
        }
        info.colours.push_back(q);
    }
    offset += colourCount * entry;
    info.tableBytes = offset - info.headerSize;
    // For uncompressed bits the size is computed and the header's figure dropped. For RLE the
    // header's figure stays, and may be zero.
    if (info.compression == BI_RGB || info.compression == BI_BITFIELDS)
        info.imageBytes = info.stride * static_cast<std::size_t>(info.height);
    *out = std::move(info);
    return true;
}

// Expands one stored row. The caller picks the row and must supply a full stride of input and room
// for width pixels; nothing is checked here.
void DecodeRow(const DibInfo& info, const std::uint8_t* row, std::uint32_t* out) {
    const int w = info.width;
    const std::size_t n = info.colours.size();
    // An index past the end of a short colour table gives black instead of reading beyond it.
    auto index = [&](unsigned i) -> std::uint32_t { return i < n ? PixelOf(info.colours[i]) : 0; };
    switch (info.bitsPerPixel) {
    case 1:
        // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 7 - 2 = 5.
        for (int x = 0; x < w; ++x)
            out[x] = index((row[x >> 3] >> (7 - (x & 7))) & 1);
        break;
    case 4:
        for (int x = 0; x < w; ++x)
            out[x] = index((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
        break;
    case 8:
        for (int x = 0; x < w; ++x)
            out[x] = index(row[x]);
        break;
    case 16: {
        Channel r = MakeChannel(info.masks[0]), g = MakeChannel(info.masks[1]), b = MakeChannel(info.masks[2]);
        for (int x = 0; x < w; ++x) {
            DWORD v = Read16(row + 2 * x);
            out[x] = (Scale(v, r) << 16) | (Scale(v, g) << 8) | Scale(v, b);
        }
        break;
    }
    case 24:
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* q = row + 3 * x;
            out[x] = (std::uint32_t(q[2]) << 16) | (std::uint32_t(q[1]) << 8) | q[0];
        }
        break;
    case 32:
        // The usual byte layout needs no scaling, so it is copied with the top byte cleared; other
        // masks take the slower way through Scale.
        if (info.masks[0] == 0xFF0000 && info.masks[1] == 0xFF00 && info.masks[2] == 0xFF) {
            for (int x = 0; x < w; ++x)
                out[x] = Read32(row + 4 * x) & 0xFFFFFF;
        } else {
            Channel r = MakeChannel(info.masks[0]), g = MakeChannel(info.masks[1]), b = MakeChannel(info.masks[2]);
            for (int x = 0; x < w; ++x) {
                DWORD v = Read32(row + 4 * x);
                out[x] = (Scale(v, r) << 16) | (Scale(v, g) << 8) | Scale(v, b);
            }
        }
        break;
    default: break;
    }
}

namespace {

// Extends the last run when the pixel follows it directly on the same row, otherwise opens a new
// run at the current end of the pixel list. Skipped pixels therefore show up as gaps between runs.
void AddPixel(RleRuns& out, int x, int y, std::uint32_t p) {
    if (out.runs.empty() || out.runs.back().y != y || out.runs.back().x + out.runs.back().length != x)
        out.runs.push_back(RleRuns::Run{y, x, 0, out.pixels.size()});
    out.pixels.push_back(p);
    ++out.runs.back().length;
}

} // namespace

// Walks the byte pairs of the data: a nonzero first byte repeats a colour, a zero one introduces a
// command or literal pixels. Data that stops short is no failure; the runs gathered so far are
// kept and the result is true.
bool DecodeRleRuns(const DibInfo& info, const void* bits, std::size_t n, RleRuns* out) {
    if (!out || !bits || (info.compression != BI_RLE8 && info.compression != BI_RLE4))
        return false;
    out->runs.clear();
    out->pixels.clear();
    // A nonzero size in the header can shorten the data but never lengthen it beyond what the
    // caller has.
    if (info.imageBytes && info.imageBytes < n)
        n = info.imageBytes;
    const auto* p = static_cast<const std::uint8_t*>(bits);
    const bool four = info.compression == BI_RLE4;
    const int w = info.width, h = info.height;
    const std::size_t colours = info.colours.size();
    auto colour = [&](unsigned index) { return index < colours ? PixelOf(info.colours[index]) : 0u; };
    std::int64_t x = 0, y = 0;
    std::size_t i = 0;
    while (i + 1 < n && y < h) {
        unsigned count = p[i], value = p[i + 1];
        i += 2;
        if (count) {
            // RLE4 alternates the two halves of the byte, high half first: count 5 with 0x12 gives
            // 1 2 1 2 1. Pixels past the right edge are dropped.
            for (unsigned k = 0; k < count && x < w; ++k, ++x)
                AddPixel(*out, static_cast<int>(x), static_cast<int>(y), colour(four ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value));
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 1 >= n)
                break;
            // Moves right and up without giving pixels, so those passed over stay uncovered. A
            // jump above the top row ends the loop through its condition.
            x += p[i];
            y += p[i + 1];
            i += 2;
        } else {
            std::size_t bytes = four ? (value + 1) / 2 : value;
            if (i + bytes > n)
                break;
            // x advances even beyond the right edge, so the position stays true to the data while
            // the surplus pixels are dropped.
            for (unsigned k = 0; k < value; ++k, ++x) {
                unsigned v = four ? ((k & 1) ? (p[i + k / 2] & 0x0F) : (p[i + k / 2] >> 4)) : p[i + k];
                if (x < w && y < h)
                    AddPixel(*out, static_cast<int>(x), static_cast<int>(y), colour(v));
            }
            // Literal data is padded to an even length: five RLE4 pixels take 3 bytes, so 4 are
            // skipped.
            i += bytes + (bytes & 1);
        }
    }
    return true;
}

bool DecodeDib(const DibInfo& info, const void* bits, std::size_t bitsBytes, DibImage* out) {
    if (!out || !bits || info.width <= 0 || info.height <= 0)
        return false;
    out->width = info.width;
    out->height = info.height;
    out->covered.clear();
    out->pixels.assign(std::size_t(info.width) * std::size_t(info.height), 0);
    const auto* p = static_cast<const std::uint8_t*>(bits);
    if (info.compression == BI_RLE8 || info.compression == BI_RLE4) {
        RleRuns runs;
        if (!DecodeRleRuns(info, p, bitsBytes, &runs))
            return false;
        // Only RLE gets a coverage map, since it alone can leave pixels unset; an empty map means
        // that the picture is complete.
        out->covered.assign(out->pixels.size(), 0);
        for (const RleRuns::Run& r : runs.runs) {
            // Runs count rows from the bottom line, the picture from the top, so run row 0 of a
            // 10-row picture lands in row 9.
            std::size_t row = std::size_t(info.height - 1 - r.y) * std::size_t(info.width);
            for (int k = 0; k < r.length; ++k) {
                out->pixels[row + std::size_t(r.x + k)] = runs.pixels[r.first + std::size_t(k)];
                out->covered[row + std::size_t(r.x + k)] = 1;
            }
        }
        return true;
    }
    // Dividing instead of multiplying stride by height keeps the test free of overflow.
    if (info.stride == 0 || bitsBytes / info.stride < std::size_t(info.height))
        return false;
    for (int y = 0; y < info.height; ++y) {
        int stored = info.topDown ? y : info.height - 1 - y;
        DecodeRow(info, p + std::size_t(stored) * info.stride, out->pixels.data() + std::size_t(y) * std::size_t(info.width));
    }
    return true;
}

std::size_t NominalPackedDibSize(const void* block) {
    DibInfo info;
    // The header says how long its table is; read it as if the block were large enough.
    if (!block)
        return 0;
    const auto* p = static_cast<const std::uint8_t*>(block);
    DWORD size = Read32(p);
    if (size != 12 && size != 40 && size != 108 && size != 124)
        return 0;
    // The pretended length lets the table checks pass; the size returned is built from the
    // header's own fields. RLE data whose image size is zero adds nothing for its bits.
    if (!ParseDibHeader(block, std::size_t(1) << 30, &info))
        return 0;
    return info.headerSize + info.tableBytes + info.imageBytes;
}

bool DecodePackedDib(const void* block, std::size_t bytes, DibImage* out) {
    DibInfo info;
    if (!ParseDibHeader(block, bytes, &info))
        return false;
    std::size_t offset = info.headerSize + info.tableBytes;
    return DecodeDib(info, static_cast<const std::uint8_t*>(block) + offset, bytes - offset, out);
}

// Clears the whole stride first, because the 1 and 4-bit cases OR their bits in and the padding
// must not hold old data.
void EncodeRow(const DibInfo& info, const std::uint32_t* pixels, std::uint8_t* row) {
    const int w = info.width;
    std::memset(row, 0, info.stride);
    if (info.bitsPerPixel <= 8) {
        // Remembers the index found for each colour of the row, so the table is searched once per
        // distinct colour. An unsuccessful search falls back to index 0.
        std::unordered_map<std::uint32_t, unsigned> cache;
        auto index = [&](std::uint32_t p) {
            auto it = cache.find(p);
            if (it != cache.end())
                return it->second;
            int i = NearestIndex(info.colours.data(), info.colours.size(), ColourFromPixel(p));
            unsigned v = i < 0 ? 0u : unsigned(i);
            cache.emplace(p, v);
            return v;
        };
        for (int x = 0; x < w; ++x) {
            unsigned v = index(pixels[x] & 0xFFFFFF);
            if (info.bitsPerPixel == 8)
                row[x] = static_cast<std::uint8_t>(v);
            else if (info.bitsPerPixel == 4)
                row[x >> 1] |= static_cast<std::uint8_t>((x & 1) ? (v & 0x0F) : ((v & 0x0F) << 4));
            else if (v & 1)
                row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
        return;
    }
    for (int x = 0; x < w; ++x) {
        std::uint32_t p = pixels[x];
        std::uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (info.bitsPerPixel == 24) {
            row[3 * x] = static_cast<std::uint8_t>(b);
            row[3 * x + 1] = static_cast<std::uint8_t>(g);
            row[3 * x + 2] = static_cast<std::uint8_t>(r);
            continue;
        }
        DWORD v = 0;
        for (int c = 0; c < 3; ++c) {
            Channel ch = MakeChannel(info.masks[c]);
            std::uint32_t component = c == 0 ? r : c == 1 ? g : b;
            // Scales 0..255 down to the field with rounding: 128 in a 5-bit field is (128 * 31 +
            // 127) / 255 = 16. An empty mask has max 0 and adds nothing.
            v |= (DWORD((component * ch.max + 127) / 255) << ch.shift) & ch.mask;
        }
        if (info.bitsPerPixel == 16) {
            row[2 * x] = static_cast<std::uint8_t>(v);
            row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        } else {
            std::memcpy(row + 4 * x, &v, 4);
        }
    }
}

namespace {

// One row of RLE: encoded runs for repeats, absolute runs (3 or more
// pixels, word-padded) for the rest, as GDI's decoder expects. An RLE4 run
// repeats a pair of indices, so alternating pixels count as a run there.
template <bool Four>
void EncodeRleRow(const std::uint8_t* v, int width, std::vector<std::uint8_t>& out) {
    // In RLE4 the first two pixels always make a pair, so a run counts as worthwhile only once the
    // whole pair has come again.
    constexpr int kWorthARun = Four ? 4 : 3;
    auto runAt = [&](int x) {
        int n = 1;
        while (x + n < width && n < 255 && v[x + n] == (Four ? v[x + (n & 1)] : v[x]))
            ++n;
        return n;
    };
    int x = 0;
    while (x < width) {
        int n = runAt(x);
        // The last one or two pixels must go out as encoded runs, because after a zero byte the
        // values 0, 1 and 2 are commands and not literal counts.
        if (n >= kWorthARun || width - x < 3) {
            out.push_back(static_cast<std::uint8_t>(n));
            if (Four)
                out.push_back(static_cast<std::uint8_t>((v[x] << 4) | (n > 1 ? v[x + 1] : 0)));
            else
                out.push_back(v[x]);
            x += n;
            continue;
        }
        int start = x;
        while (x < width && x - start < 255) {
            // Literals stop where a good run begins, but not before three pixels are gathered, the
            // shortest literal count there is.
            if (x - start >= 3 && runAt(x) >= kWorthARun)
                break;
            ++x;
        }
        int count = x - start;
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(count));
        std::size_t bytes = 0;
        if (Four) {
            // Packs two indices per byte with an odd last one in the high half: 1 2 3 4 5 becomes
            // 12 34 50 in hex, then a zero to make the length even.
            for (int k = 0; k < count; k += 2, ++bytes)
                out.push_back(static_cast<std::uint8_t>((v[start + k] << 4) | (k + 1 < count ? v[start + k + 1] : 0)));
        } else {
            out.insert(out.end(), v + start, v + x);
            bytes = std::size_t(count);
        }
        if (bytes & 1)
            out.push_back(0);
    }
}

template <bool Four>
std::vector<std::uint8_t> EncodeRle(const std::uint8_t* indices, int width, int height) {
    std::vector<std::uint8_t> out;
    if (!indices || width <= 0 || height <= 0)
        return out;
    out.reserve(std::size_t(width) * std::size_t(height) / 2 + std::size_t(height) * 2 + 2);
    // Starts with the last index row, as the output runs bottom-up. The top row comes last and
    // closes with the end-of-bitmap pair 0 1 in place of an end-of-line.
    for (int y = height - 1; y >= 0; --y) {
        EncodeRleRow<Four>(indices + std::size_t(y) * std::size_t(width), width, out);
        out.push_back(0);
        out.push_back(y == 0 ? 1 : 0);
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> EncodeRle8(const std::uint8_t* indices, int width, int height) {
    return EncodeRle<false>(indices, width, height);
}

std::vector<std::uint8_t> EncodeRle4(const std::uint8_t* indices, int width, int height) {
    return EncodeRle<true>(indices, width, height);
}

} // namespace win::gdi
