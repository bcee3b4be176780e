// PCX rows are decoded one scan line (all planes) at a time into a line
// buffer and converted into the DIB row; every size comes from a checked
// header, computed in 64 bits.
#include "shared/pcxreader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/memory.h"
#include "platform/gdi/dib.h"

using namespace win;

namespace hrbl {
namespace {

// Entries are red, green, blue; ReadPcx uses them in place of the header's colours when a
// 16-colour file has version 3.
constexpr std::uint8_t kBuiltIn[16][3] = {
    {0, 0, 0},     {0, 0, 128},   {0, 128, 0},   {0, 128, 128}, {128, 0, 0},   {128, 0, 128},
    {128, 128, 0}, {128, 128, 128}, {192, 192, 192}, {0, 0, 255}, {0, 255, 0},  {0, 255, 255},
    {255, 0, 0},   {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
};

// Low byte first, whatever the host's byte order: 0x80, 0x02 gives 640.
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// One scan line (all planes) into the DIB row, never beyond it.
void Convert(const PcxHeader& h, const std::uint8_t* line, std::uint8_t* row, std::size_t stride) {
    const int bpl = h.bytesPerLine;
    if (h.planes == 1 && h.bits <= 8) {
        // The smaller size wins because the two paddings differ: a longer PCX line is cut at the
        // stride, a shorter one leaves the row's tail 0.
        std::memcpy(row, line, std::min<std::size_t>(stride, std::size_t(bpl)));
    } else if (h.planes == 4 && h.bits == 1) {
        for (int x = 0; x < h.width; ++x) {
            // The leftmost pixel is the top bit; x = 10 reads bit 5 of byte 1 in each plane, and
            // plane p supplies bit p of the colour index.
            const int bit = 7 - x % 8;
            int v = 0;
            for (int p = 0; p < 4; ++p)
                v |= ((line[p * bpl + x / 8] >> bit) & 1) << p;
            // Two pixels share a byte, the even one in the high nibble: x = 10 fills the upper
            // half of byte 5, x = 11 the lower.
            row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? v : v << 4);
        }
    } else if (h.planes == 3 && h.bits == 8) {
        for (int x = 0; x < h.width; ++x) {
            // The planes lie in the line as red, green, blue, while a DIB pixel is stored blue
            // first.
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

// Needs at least 68 readable bytes. On false, out may already be partly filled.
bool ParsePcxHeader(const std::uint8_t* h, PcxHeader* out) {
    out->version = h[1];
    out->encoding = h[2];
    out->bits = h[3];
    out->planes = h[65];
    out->bytesPerLine = Le16(h + 66);
    // Points into the caller's buffer, so that must outlive the use of out->palette.
    out->palette = h + 16;
    const int xmin = Le16(h + 4), ymin = Le16(h + 6), xmax = Le16(h + 8), ymax = Le16(h + 10);
    if (xmax < xmin || ymax < ymin)
        return false;
    // Both corners are inclusive: 0 to 639 is 640 pixels.
    out->width = xmax - xmin + 1;
    out->height = ymax - ymin + 1;
    const int depth = out->planes * out->bits;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24)
        return false;
    // Each plane line must hold the row's pixels.
    return std::int64_t(out->bytesPerLine) * 8 >= std::int64_t(out->width) * out->bits &&
           std::int64_t(out->width) * out->height <= gdi::kMaxDibPixels;
}

RasterReadResult ReadPcx(const char* path, const RasterReadOptions& options) {
    RasterReadResult result;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return result;
    // Closes the file on each return below, early ones included.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    std::uint8_t raw[128];
    PcxHeader h;
    if (std::fread(raw, 1, 128, file) != 128 || !ParsePcxHeader(raw, &h))
        return result;
    // The facts are stored before the allocation, so a NoMemory or Stopped result still carries
    // them.
    const int depth = h.planes * h.bits;
    result.width = h.width;
    result.height = h.height;
    result.bits = depth;
    result.planes = h.planes;
    result.compressed = h.encoding == 1;
    const int colours = depth <= 8 ? 1 << depth : 0;
    const std::size_t stride = gdi::DibStride(h.width, depth);
    // One block holds the 40-byte header, the colour table and the rows. Zero filling gives black
    // for table entries not set and colour 0 for rows not reached.
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + std::size_t(colours) * 4 + stride * h.height);
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        result.status = RasterReadStatus::NoMemory;
        return result;
    }
    if (options.begin)
        options.begin(h.height);
    // The positive height marks the rows as bottom-up, which the row offset in the decoding loop
    // matches.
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

    // Holds the planes back to back, bytesPerLine apart, as Convert indexes them.
    std::vector<std::uint8_t> line(std::size_t(h.bytesPerLine) * h.planes);
    std::vector<std::uint8_t> buffer(4000);
    std::size_t have = 0, at = 0;
    // Gives the next file byte, refilling the buffer when it is used up, or -1 at the end or on a
    // read error.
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
    // Kept outside the loop so that a run can outlast the line it began in.
    int runLeft = 0, runByte = 0;
    bool stopped = false;
    while (row < h.height) {
        int byte;
        if (runLeft > 0) {
            byte = runByte;
            --runLeft;
        } else {
            byte = next();
            if (byte < 0)
                break;
            // The two top bits mark a run, the low six its length: 0xC5, 0x0A stands for five
            // bytes of 0x0A, one stored in this pass and four through runLeft.
            if (h.encoding == 1 && byte >= 0xC0) {
                runLeft = byte & 0x3F;
                runByte = next();
                if (runByte < 0)
                    break;
                // A run of length 0 uses up its value byte but stores nothing.
                if (runLeft == 0)
                    continue;
                byte = runByte;
                --runLeft;
            }
        }
        // A run may go on into the next line.
        line[filled++] = static_cast<std::uint8_t>(byte);
        // Conversion waits for a full line, since a pixel's planes are spread across it; a last
        // line cut short by the end of the file is dropped.
        if (filled == line.size()) {
            // The file's first row goes to the last place in the block, at (height - 1) * stride.
            Convert(h, line.data(), bits + std::size_t(h.height - 1 - row) * stride, stride);
            if (options.step)
                options.step();
            filled = 0;
            ++row;
            if (!KeepGoing(options)) {
                stopped = true;
                break;
            }
        }
    }
    // A stopped read frees its partial picture, so result.dib stays null.
    if (stopped) {
        GlobalUnlock(dib);
        GlobalFree(dib);
        result.status = RasterReadStatus::Stopped;
        return result;
    }
    // The 256 colours are the file's last 768 bytes. They are read after the rows because seeking
    // earlier would upset the buffered reading. The offset must be 128 or more, so that the
    // palette cannot overlap the header; otherwise the table stays black.
    if (colours == 256) {
        std::uint8_t palette[768] = {};
        if (std::fseek(file, -768, SEEK_END) == 0 && std::ftell(file) >= 128 &&
            std::fread(palette, 1, 768, file) == 768) {
            for (int i = 0; i < 256; ++i)
                table[i] = RGBQUAD{palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0};
        }
    }
    // Unlocked before it is handed over; from here the caller owns the block and must free it.
    GlobalUnlock(dib);
    result.dib = dib;
    result.status = RasterReadStatus::Read;
    return result;
}

// Drops the status, so a null handle does not tell a refused file from a stopped read or lack of
// memory.
HGLOBAL ReadPcxToDIB(const char* path, const std::atomic<int>* keepGoing) {
    RasterReadOptions options;
    options.keepGoing = keepGoing;
    return ReadPcx(path, options).dib;
}

} // namespace hrbl
