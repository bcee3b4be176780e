// PCX for the viewer library: the header information, the signature test and
// the run-length writer; pictures are read by the program's one PCX reader,
// with the library's progress and messages around it.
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
#include "shared/pcxreader.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// `depth` is bits per pixel over all planes, not per plane: four planes of 1 bit give depth 4 and
// 16 colours. From 24 up the count is fixed at 16777216, which also keeps the shift within 32
// bits.
void FillInfo(::MediaInfo* info, int width, int height, int planes, int depth, bool compressed) {
    info->Width = width;
    info->Height = height;
    info->Colors = depth >= 24 ? 16777216 : std::int32_t(1) << depth;
    info->Planes = static_cast<std::int16_t>(planes);
    std::snprintf(info->Description, sizeof info->Description, "%s", GetResString(compressed ? 16 : 39));
}

} // namespace

// Seeks to the start itself and leaves the file 128 bytes in on success, so a caller that goes on
// to ReadPcxInfo must rewind first.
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

// Reads from the current position, which the caller must have put at the start of the file. `info`
// and the context are written only after the header parses.
int ReadPcxInfo(std::FILE* file, ::MediaInfo* info) {
    std::uint8_t raw[128];
    hrbl::PcxHeader h;
    if (std::fread(raw, 1, 128, file) != 128 || !hrbl::ParsePcxHeader(raw, &h))
        return 0;
    FillInfo(info, h.width, h.height, h.planes, h.planes * h.bits, h.encoding == 1);
    if (ViewerContext* ctx = State().context) {
        ctx->ImageCompression = 0;
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(h.planes * h.bits);
    }
    return 1;
}

HGLOBAL PCXToDIB(HWND preview, const char* path) {
    hrbl::RasterReadOptions options;
    // Without a preview window the callbacks stay unset and the read shows no progress.
    if (preview) {
        options.begin = [preview](int rows) { InitPreviewProgress(preview, rows); };
        options.step = [preview] { StepPreviewProgress(preview); };
    }
    const hrbl::RasterReadResult r = hrbl::ReadPcx(path, options);
    if (r.status == hrbl::RasterReadStatus::NoMemory)
        ShowErrorMessage(483);
    // The context is updated only when there is a picture, so a failed read keeps the facts of the
    // previous one. Only running out of memory shows a message here.
    if (r.dib) {
        if (ViewerContext* ctx = State().context) {
            FillInfo(&ctx->MediaInfo, r.width, r.height, r.planes, r.bits, r.compressed);
            ctx->ImageCompression = 0;
            ctx->ImageBitsPerPixel = static_cast<std::int16_t>(r.bits);
        }
    }
    return r.dib;
}

namespace {

// One line of bytes (every `step`th from `from`), run-length coded.
void EncodeLine(const std::uint8_t* from, int count, int step, std::vector<std::uint8_t>& out) {
    // A count byte has its top two bits set and the run length in the low six, hence the limit of
    // 63: 100 bytes of 05 become FF 05 E5 05 (63 + 37). A single byte of C0 or more would look
    // like a count, so it is written as a run of one: C5 becomes C1 C5.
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

// Builds the whole file in memory and opens the path only afterwards, so a DIB that is refused
// leaves an existing file as it was.
int WritePcxFile(HGLOBAL dib, const char* path) {
    const std::size_t size = dib ? GlobalSize(dib) : 0;
    const auto* p = static_cast<const std::uint8_t*>(size ? GlobalLock(dib) : nullptr);
    if (!p)
        return 1;
    gdi::DibInfo info;
    // The header stores sizes in 16 bits, which limits width and height. The last condition keeps
    // the row reads below inside the locked block.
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
    // Bytes per plane line, rounded up to an even number: 5 pixels of 8 bits give (40 + 15) / 16 =
    // 3 words, so 6 bytes.
    const int bpl = ((bitsPerPlane * width + 15) / 16) * 2;
    std::vector<std::uint8_t> out(128, 0);
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = static_cast<std::uint8_t>(bitsPerPlane);
    // Low byte first: 299 is stored as 2B 01.
    auto put16 = [&](std::size_t at, int v) {
        out[at] = static_cast<std::uint8_t>(v);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // The header holds the last column and row, not the size, so 300 pixels are stored as 299; the
    // first column and row stay 0.
    put16(8, width - 1);
    put16(10, height - 1);
    // Up to 16 colours fit in the header, at bytes 16 to 63; larger tables follow the pixels.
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
        // PCX rows run from the top, so a bottom-up DIB is read from its last stored row
        // backwards.
        const std::uint8_t* row = bits + std::size_t(info.topDown ? y : height - 1 - y) * info.stride;
        if (planes == 1) {
            std::fill(line.begin(), line.end(), 0);
            // DIB rows are padded to four bytes and PCX lines to two, so the lengths can differ: 5
            // pixels of 8 bits take 8 bytes here and 6 there. The smaller one bounds the copy.
            std::memcpy(line.data(), row, std::min<std::size_t>(info.stride, std::size_t(bpl)));
            EncodeLine(line.data(), bpl, 1, out);
        } else {
            // Red, green and blue planes from blue-green-red pixels; an odd
            // width gets a zero byte at the end of each plane line.
            for (int plane = 0; plane < 3; ++plane) {
                std::fill(line.begin(), line.end(), 0);
                for (int x = 0; x < width; ++x)
                    line[x] = row[3 * x + (2 - plane)];
                // Encoded plane by plane, so a run never crosses from one plane or row into the
                // next.
                EncodeLine(line.data(), bpl, 1, out);
            }
        }
    }
    GlobalUnlock(dib);
    out.push_back(12);
    if (colours >= 17) {
        // The table at the end always has 256 entries, 768 bytes, with black filling those the DIB
        // lacks.
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD c = i < colours ? info.colours[i] : RGBQUAD{0, 0, 0, 0};
            out.insert(out.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
        }
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 1;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first in the condition so that the file is closed even after a short write; its
    // own result counts because buffered bytes may fail only then.
    return std::fclose(f) == 0 && written ? 0 : 1;
}

} // namespace lumen
