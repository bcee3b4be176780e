// Targa pixels are read unit by unit (a pixel, or one byte of a packed row)
// through a run-length state that carries over from row to row.
#include "lumen/tgafile.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

std::uint8_t Widen(unsigned v) {
    return static_cast<std::uint8_t>((v & 31) * 255 / 31);
}

void FillInfo(::MediaInfo* info, int width, int height, int bits, int type) {
    info->Width = width;
    info->Height = height;
    info->Colors = bits >= 24 ? 16777216 : std::int32_t(1) << bits;
    info->Planes = 1;
    std::snprintf(info->Description, sizeof info->Description, "%s", GetResString(type < 9 ? 39 : 16));
}

// Units of n bytes, plain or from run-length packets.
class UnitReader {
public:
    UnitReader(std::FILE* file, bool rle, int n) : m_file(file), m_rle(rle), m_n(n) {}
    // False at the end of the file.
    bool Next(std::uint8_t* unit) {
        if (m_rle) {
            if (m_repeatLeft > 0) {
                --m_repeatLeft;
                std::memcpy(unit, m_last, static_cast<std::size_t>(m_n));
                return true;
            }
            if (--m_rawLeft < 0) {
                const int header = std::fgetc(m_file);
                if (header < 0)
                    return false;
                if (header & 0x80) {
                    m_repeatLeft = header & 0x7F;
                    m_rawLeft = 0;
                } else {
                    m_rawLeft = header & 0x7F;
                }
            }
        }
        if (std::fread(m_last, 1, static_cast<std::size_t>(m_n), m_file) != static_cast<std::size_t>(m_n))
            return false;
        std::memcpy(unit, m_last, static_cast<std::size_t>(m_n));
        return true;
    }

private:
    std::FILE* m_file;
    bool m_rle;
    int m_n;
    int m_rawLeft = 0;
    int m_repeatLeft = 0;
    std::uint8_t m_last[4] = {};
};

} // namespace

int ReadTgaInfo(std::FILE* file, ::MediaInfo* info) {
    std::uint8_t h[18];
    if (std::fread(h, 1, 18, file) != 18)
        return 0;
    const int bits = h[16] > 24 ? 24 : h[16];
    FillInfo(info, h[12] | h[13] << 8, h[14] | h[15] << 8, bits, h[2]);
    if (ViewerContext* ctx = State().context) {
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(bits);
        ctx->ImageCompression = 0;
    }
    return 1;
}

HGLOBAL GetTGA(HWND preview, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    std::uint8_t h[18];
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    if (std::fread(h, 1, 18, file) != 18)
        return nullptr;
    const int mapType = h[1], type = h[2], firstEntry = h[3] | h[4] << 8, mapLength = h[5] | h[6] << 8;
    const int entryBits = h[7], width = h[12] | h[13] << 8, height = h[14] | h[15] << 8;
    const int depth = h[16] == 15 ? 16 : h[16], descriptor = h[17];
    const int dibBits = depth <= 8 ? depth : 24;
    const bool packed = depth == 1 || depth == 4;
    const int unitBytes = packed ? 1 : depth / 8;
    const int base = type > 8 ? type - 8 : type;
    bool fits = (mapType == 0 || mapType == 1) && (packed || (depth % 8 == 0 && unitBytes >= 1 && unitBytes <= 4)) &&
                descriptor < 64 && (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11);
    if (base == 1)
        fits = fits && mapType == 1 && (depth == 1 || depth == 4 || depth == 8);
    else if (base == 3)
        fits = fits && depth == 8;
    else
        fits = fits && (depth == 16 || depth == 24 || depth == 32);
    if (!fits || width == 0 || height == 0 || std::int64_t(width) * height > gdi::kMaxDibPixels)
        return nullptr;
    if (std::fseek(file, h[0], SEEK_CUR) != 0)
        return nullptr;
    if (ViewerContext* ctx = State().context) {
        FillInfo(&ctx->MediaInfo, width, height, dibBits, type);
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(dibBits);
        ctx->ImageCompression = 0;
    }
    // A table as long as the depth holds: 256 entries behind a 4-bit header
    // would put the pixels where no reader of the DIB looks for them.
    const int colours = dibBits <= 8 ? 1 << dibBits : 0;
    const std::size_t stride = gdi::DibStride(width, dibBits);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + std::size_t(colours) * 4 + stride * height);
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        ShowErrorMessage(483);
        return nullptr;
    }
    auto fail = [&](bool tell) -> HGLOBAL {
        GlobalUnlock(dib);
        GlobalFree(dib);
        if (tell)
            ShowErrorMessage(484);
        return nullptr;
    };
    if (preview)
        InitPreviewProgress(preview, height);
    BITMAPINFOHEADER header{40, width, height, 1, static_cast<WORD>(dibBits), BI_RGB,
                            static_cast<DWORD>(stride * height), 0, 0, 0, 0};
    std::memcpy(p, &header, 40);
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    if (mapType == 1) {
        if (mapLength == 0 || (entryBits != 16 && entryBits != 24 && entryBits != 15))
            return fail(true);
        if (firstEntry != 0 || mapLength > 256 || (dibBits == 1 && mapLength > 2))
            return fail(false);
        const int entryBytes = entryBits == 24 ? 3 : 2;
        for (int i = 0; i < mapLength; ++i) {
            std::uint8_t e[3];
            if (std::fread(e, 1, static_cast<std::size_t>(entryBytes), file) != static_cast<std::size_t>(entryBytes))
                return fail(true);
            if (dibBits > 8)
                continue;
            if (entryBytes == 3) {
                table[i] = RGBQUAD{e[0], e[1], e[2], 0};
            } else {
                const unsigned v = e[0] | e[1] << 8;
                table[i] = RGBQUAD{Widen(v), Widen(v >> 5), Widen(v >> 10), 0};
            }
        }
    }
    if (base == 3)
        for (int i = 0; i < 256; ++i)
            table[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};

    std::uint8_t* bits = p + 40 + std::size_t(colours) * 4;
    UnitReader reader(file, type > 8, unitBytes);
    const int unitsPerRow = depth == 1 ? (width + 7) / 8 : depth == 4 ? (width + 1) / 2 : width;
    const bool topFirst = descriptor & 0x20;
    for (int y = 0; y < height; ++y) {
        if (preview)
            StepPreviewProgress(preview);
        std::uint8_t* row = bits + std::size_t(topFirst ? height - 1 - y : y) * stride;
        std::uint8_t unit[4];
        for (int u = 0; u < unitsPerRow; ++u) {
            if (!reader.Next(unit))
                return fail(true);
            switch (depth) {
            case 1:
            case 4:
            case 8: row[u] = unit[0]; break;
            case 16: {
                const unsigned v = unit[0] | unit[1] << 8;
                row[3 * u] = Widen(v);
                row[3 * u + 1] = Widen(v >> 5);
                row[3 * u + 2] = Widen(v >> 10);
                break;
            }
            default: std::memcpy(row + 3 * u, unit, 3); break;
            }
        }
    }
    GlobalUnlock(dib);
    return dib;
}

int WriteTgaFile(const char* path, HGLOBAL dib) {
    const std::size_t size = dib ? GlobalSize(dib) : 0;
    const auto* p = static_cast<const std::uint8_t*>(size ? GlobalLock(dib) : nullptr);
    if (!p)
        return 1;
    gdi::DibInfo info;
    gdi::DibImage image;
    bool ok = gdi::ParseDibHeader(p, size, &info) && info.width <= 0xFFFF && info.height <= 0xFFFF;
    // Palette pictures keep their indices; any other depth is written from
    // the drawing layer's decoding as 24 bits.
    const bool palette = ok && info.bitsPerPixel <= 8 && info.compression == BI_RGB &&
                         info.headerSize + info.tableBytes + info.stride * info.height <= size;
    if (ok && !palette)
        ok = gdi::DecodePackedDib(p, size, &image);
    if (!ok) {
        GlobalUnlock(dib);
        return 1;
    }
    const int width = info.width, height = info.height, b = palette ? info.bitsPerPixel : 24;
    std::vector<std::uint8_t> out(18, 0);
    if (palette) {
        out[1] = 1;
        out[2] = 1;
        out[5] = static_cast<std::uint8_t>((1 << b) & 0xFF);
        out[6] = static_cast<std::uint8_t>((1 << b) >> 8);
        out[7] = 24;
    } else {
        out[2] = 2;
    }
    out[12] = static_cast<std::uint8_t>(width);
    out[13] = static_cast<std::uint8_t>(width >> 8);
    out[14] = static_cast<std::uint8_t>(height);
    out[15] = static_cast<std::uint8_t>(height >> 8);
    out[16] = static_cast<std::uint8_t>(b);
    out[17] = 0x20;
    if (palette)
        for (int i = 0; i < (1 << b); ++i) {
            const RGBQUAD c = i < static_cast<int>(info.colours.size()) ? info.colours[i] : RGBQUAD{0, 0, 0, 0};
            out.insert(out.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed});
        }
    const std::uint8_t* bits = p + info.headerSize + info.tableBytes;
    const std::size_t rowBytes = b == 1 ? (width + 7) / 8 : b == 4 ? (width + 1) / 2 : b == 8 ? width : std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        if (palette) {
            const std::uint8_t* row = bits + std::size_t(info.topDown ? y : height - 1 - y) * info.stride;
            out.insert(out.end(), row, row + rowBytes);
        } else {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t c = image.pixels[std::size_t(y) * width + x];
                out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
            }
        }
    }
    GlobalUnlock(dib);
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 1;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && written ? 0 : 1;
}

} // namespace lumen
