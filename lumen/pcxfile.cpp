// PCX rows are decoded one plane line set at a time into a line buffer and
// converted into the DIB row; every size comes from a checked header.
#include "lumen/pcxfile.h"

#include <algorithm>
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

constexpr std::uint8_t kBuiltIn[16][3] = {
    {0, 0, 0},     {0, 0, 128},   {0, 128, 0},   {0, 128, 128}, {128, 0, 0},   {128, 0, 128},
    {128, 128, 0}, {128, 128, 128}, {192, 192, 192}, {0, 0, 255}, {0, 255, 0},  {0, 255, 255},
    {255, 0, 0},   {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
};

struct Header {
    int version, encoding, bits, planes, bytesPerLine;
    int width, height;
    const std::uint8_t* palette;
};

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The header's layout; false for one whose sizes do not hold a picture.
bool Parse(const std::uint8_t* h, Header* out) {
    out->version = h[1];
    out->encoding = h[2];
    out->bits = h[3];
    out->planes = h[65];
    out->bytesPerLine = Le16(h + 66);
    out->palette = h + 16;
    const int xmin = Le16(h + 4), ymin = Le16(h + 6), xmax = Le16(h + 8), ymax = Le16(h + 10);
    if (xmax < xmin || ymax < ymin)
        return false;
    out->width = xmax - xmin + 1;
    out->height = ymax - ymin + 1;
    const int depth = out->planes * out->bits;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24)
        return false;
    // Each plane line must hold the row's pixels.
    return std::int64_t(out->bytesPerLine) * 8 >= std::int64_t(out->width) * out->bits &&
           std::int64_t(out->width) * out->height <= gdi::kMaxDibPixels;
}

void FillInfo(::MediaInfo* info, const Header& h) {
    const int depth = h.planes * h.bits;
    info->Width = h.width;
    info->Height = h.height;
    info->Colors = depth >= 24 ? 16777216 : std::int32_t(1) << depth;
    info->Planes = static_cast<std::int16_t>(h.planes);
    std::snprintf(info->Description, sizeof info->Description, "%s", GetResString(h.encoding == 1 ? 16 : 39));
}

// One line (all planes) into the DIB row.
void Convert(const Header& h, const std::uint8_t* line, std::uint8_t* row, std::size_t stride) {
    const int bpl = h.bytesPerLine;
    if (h.planes == 1 && h.bits <= 8) {
        std::memcpy(row, line, std::min<std::size_t>(stride, std::size_t(bpl)));
    } else if (h.planes == 4 && h.bits == 1) {
        for (int x = 0; x < h.width; ++x) {
            const int bit = 7 - x % 8;
            int v = 0;
            for (int p = 0; p < 4; ++p)
                v |= ((line[p * bpl + x / 8] >> bit) & 1) << p;
            row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? v : v << 4);
        }
    } else if (h.planes == 3 && h.bits == 8) {
        for (int x = 0; x < h.width; ++x) {
            row[3 * x] = line[2 * bpl + x];
            row[3 * x + 1] = line[bpl + x];
            row[3 * x + 2] = line[x];
        }
    } else if (h.planes == 1 && h.bits == 24) {
        for (int x = 0; x < h.width && 3 * x + 2 < bpl; ++x) {
            row[3 * x] = line[3 * x + 2];
            row[3 * x + 1] = line[3 * x + 1];
            row[3 * x + 2] = line[3 * x];
        }
    }
    // Other plane and depth mixes have no conversion; their rows stay 0.
}

} // namespace

int IsPcxFile(std::FILE* file) {
    std::uint8_t h[128];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(h, 1, sizeof h, file) != sizeof h)
        return 0;
    if (h[0] != 10 || h[2] != 1)
        return 0;
    const int planes = h[65];
    switch (h[3]) {
    case 1: return planes < 5;
    case 4:
    case 8: return planes == 1 || planes == 3;
    case 24: return 1;
    default: return 0;
    }
}

int ReadPcxInfo(std::FILE* file, ::MediaInfo* info) {
    std::uint8_t raw[128];
    Header h;
    if (std::fread(raw, 1, 128, file) != 128 || !Parse(raw, &h))
        return 0;
    FillInfo(info, h);
    if (ViewerContext* ctx = State().context) {
        ctx->ImageCompression = 0;
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(h.planes * h.bits);
    }
    return 1;
}

HGLOBAL PCXToDIB(HWND preview, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    std::uint8_t raw[128];
    Header h;
    if (std::fread(raw, 1, 128, file) != 128 || !Parse(raw, &h)) {
        std::fclose(file);
        return nullptr;
    }
    const int depth = h.planes * h.bits;
    const int colours = depth <= 8 ? 1 << depth : 0;
    const std::size_t stride = gdi::DibStride(h.width, depth);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + std::size_t(colours) * 4 + stride * h.height);
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        std::fclose(file);
        ShowErrorMessage(483);
        return nullptr;
    }
    if (ViewerContext* ctx = State().context) {
        FillInfo(&ctx->MediaInfo, h);
        ctx->ImageCompression = 0;
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(depth);
    }
    if (preview)
        InitPreviewProgress(preview, h.height);
    BITMAPINFOHEADER header{40, h.width, h.height, 1, static_cast<WORD>(depth), BI_RGB,
                            static_cast<DWORD>(stride * h.height), 0, 0, 0, 0};
    std::memcpy(p, &header, 40);
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    if (colours == 2) {
        table[1] = RGBQUAD{255, 255, 255, 0};
    } else if (colours == 16) {
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* c = h.version == 3 ? kBuiltIn[i] : h.palette + 3 * i;
            table[i] = RGBQUAD{c[2], c[1], c[0], 0};
        }
    }
    std::uint8_t* bits = p + 40 + std::size_t(colours) * 4;

    std::vector<std::uint8_t> line(std::size_t(h.bytesPerLine) * h.planes);
    std::vector<std::uint8_t> buffer(4000);
    std::size_t have = 0, at = 0;
    auto next = [&]() -> int {
        if (at == have) {
            have = std::fread(buffer.data(), 1, buffer.size(), file);
            at = 0;
            if (have == 0)
                return -1;
        }
        return buffer[at++];
    };
    int row = 0;
    std::size_t filled = 0;
    int runLeft = 0, runByte = 0;
    while (row < h.height) {
        int byte;
        if (runLeft > 0) {
            byte = runByte;
            --runLeft;
        } else {
            byte = next();
            if (byte < 0)
                break;
            if (h.encoding == 1 && byte >= 0xC0) {
                runLeft = byte & 0x3F;
                runByte = next();
                if (runByte < 0)
                    break;
                if (runLeft == 0)
                    continue;
                byte = runByte;
                --runLeft;
            }
        }
        // A run may go on into the next line.
        line[filled++] = static_cast<std::uint8_t>(byte);
        if (filled == line.size()) {
            Convert(h, line.data(), bits + std::size_t(h.height - 1 - row) * stride, stride);
            if (preview)
                StepPreviewProgress(preview);
            filled = 0;
            ++row;
        }
    }
    if (colours == 256) {
        std::uint8_t palette[768] = {};
        if (std::fseek(file, -768, SEEK_END) == 0 && std::ftell(file) >= 128 &&
            std::fread(palette, 1, 768, file) == 768) {
            for (int i = 0; i < 256; ++i)
                table[i] = RGBQUAD{palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0};
        }
    }
    std::fclose(file);
    GlobalUnlock(dib);
    return dib;
}

namespace {

// One line of bytes (every `step`th from `from`), run-length coded.
void EncodeLine(const std::uint8_t* from, int count, int step, std::vector<std::uint8_t>& out) {
    for (int i = 0; i < count;) {
        const std::uint8_t v = from[std::size_t(i) * step];
        int run = 1;
        while (i + run < count && run < 63 && from[std::size_t(i + run) * step] == v)
            ++run;
        if (run > 1 || v >= 0xC0) {
            out.push_back(static_cast<std::uint8_t>(0xC0 | run));
            out.push_back(v);
        } else {
            out.push_back(v);
        }
        i += run;
    }
}

} // namespace

int WritePcxFile(HGLOBAL dib, const char* path) {
    const std::size_t size = dib ? GlobalSize(dib) : 0;
    const auto* p = static_cast<const std::uint8_t*>(size ? GlobalLock(dib) : nullptr);
    if (!p)
        return 1;
    gdi::DibInfo info;
    const bool fits = gdi::ParseDibHeader(p, size, &info) && info.compression == BI_RGB &&
                      (info.bitsPerPixel == 1 || info.bitsPerPixel == 4 || info.bitsPerPixel == 8 ||
                       info.bitsPerPixel == 24) &&
                      info.width <= 0xFFFF && info.height <= 0xFFFF &&
                      info.headerSize + info.tableBytes + info.stride * info.height <= size;
    if (!fits) {
        GlobalUnlock(dib);
        return 1;
    }
    const int colours = std::min<int>(256, static_cast<int>(info.colours.size()));
    // 24-bit pixels always go as three planes, whatever table the DIB carries.
    const int planes = colours >= 1 && info.bitsPerPixel <= 8 ? 1 : 3;
    const int bitsPerPlane = info.bitsPerPixel / planes;
    const int width = info.width, height = info.height;
    const int bpl = ((bitsPerPlane * width + 15) / 16) * 2;
    std::vector<std::uint8_t> out(128, 0);
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = static_cast<std::uint8_t>(bitsPerPlane);
    auto put16 = [&](std::size_t at, int v) {
        out[at] = static_cast<std::uint8_t>(v);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(8, width - 1);
    put16(10, height - 1);
    if (colours >= 1 && colours <= 16)
        for (int i = 0; i < colours; ++i) {
            out[16 + 3 * i] = info.colours[i].rgbRed;
            out[17 + 3 * i] = info.colours[i].rgbGreen;
            out[18 + 3 * i] = info.colours[i].rgbBlue;
        }
    out[65] = static_cast<std::uint8_t>(planes);
    put16(66, bpl);

    const std::uint8_t* bits = p + info.headerSize + info.tableBytes;
    std::vector<std::uint8_t> line(std::size_t(bpl) * 3, 0);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bits + std::size_t(info.topDown ? y : height - 1 - y) * info.stride;
        if (planes == 1) {
            std::fill(line.begin(), line.end(), 0);
            std::memcpy(line.data(), row, std::min<std::size_t>(info.stride, std::size_t(bpl)));
            EncodeLine(line.data(), bpl, 1, out);
        } else {
            // Red, green and blue planes from blue-green-red pixels; an odd
            // width gets a zero byte at the end of each plane line.
            for (int plane = 0; plane < 3; ++plane) {
                std::fill(line.begin(), line.end(), 0);
                for (int x = 0; x < width; ++x)
                    line[x] = row[3 * x + (2 - plane)];
                EncodeLine(line.data(), bpl, 1, out);
            }
        }
    }
    GlobalUnlock(dib);
    out.push_back(12);
    if (colours >= 17) {
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD c = i < colours ? info.colours[i] : RGBQUAD{0, 0, 0, 0};
            out.insert(out.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
        }
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 1;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && written ? 0 : 1;
}

} // namespace lumen
