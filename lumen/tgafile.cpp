// Targa for the viewer library: the header information and the writer;
// pictures are read by the program's one Targa reader (CTga), with the
// library's progress and messages around it.
#include "lumen/tgafile.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "shared/mediainfo.h"
#include "shared/tga.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// Below 24 bits the colour count is a power of two, so 8 bits give 256. `type` only picks the
// description string, with 9 as the dividing value; GetTGA passes 9 or 1 for that purpose.
void FillInfo(::MediaInfo* info, int width, int height, int bits, int type) {
    info->Width = width;
    info->Height = height;
    info->Colors = bits >= 24 ? 16777216 : std::int32_t(1) << bits;
    info->Planes = 1;
    std::snprintf(info->Description, sizeof info->Description, "%s", GetResString(type < 9 ? 39 : 16));
}

} // namespace

// Reads the 18 header bytes from the current position and leaves the file open. A short read
// returns 0 with `info` untouched.
int ReadTgaInfo(std::FILE* file, ::MediaInfo* info) {
    std::uint8_t h[18];
    if (std::fread(h, 1, 18, file) != 18)
        return 0;
    // A depth of 32 is reported as 24. Width and height are stored low byte first: 0x80 and 0x02
    // give 640.
    const int bits = h[16] > 24 ? 24 : h[16];
    FillInfo(info, h[12] | h[13] << 8, h[14] | h[15] << 8, bits, h[2]);
    if (ViewerContext* ctx = State().context) {
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(bits);
        ctx->ImageCompression = 0;
    }
    return 1;
}

HGLOBAL GetTGA(HWND preview, const char* path) {
    hrbl::RasterReadOptions options;
    // Without a preview window the callbacks stay unset and the picture is read without progress.
    if (preview) {
        options.begin = [preview](int rows) { InitPreviewProgress(preview, rows); };
        options.step = [preview] { StepPreviewProgress(preview); };
    }
    hrbl::CTga tga;
    const hrbl::RasterReadResult r = tga.Read(path, options);
    // Refused with no depth means that not even the header was accepted: no message, and the
    // context keeps its former picture facts.
    if (r.status == hrbl::RasterReadStatus::Refused && r.bits == 0)
        return nullptr;
    // The header was taken: its facts go to the image information.
    if (ViewerContext* ctx = State().context) {
        FillInfo(&ctx->MediaInfo, r.width, r.height, r.bits, r.compressed ? 9 : 1);
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(r.bits);
        ctx->ImageCompression = 0;
    }
    if (r.status == hrbl::RasterReadStatus::NoMemory)
        ShowErrorMessage(483);
    else if (r.status == hrbl::RasterReadStatus::ReadError)
        ShowErrorMessage(484);
    // After a read error the message has been shown, but whatever the reader delivered is still
    // returned.
    return r.dib;
}

// Returns 0 on success and 1 on failure. The whole file is built in memory before `path` is
// opened, so a picture that cannot be converted does not overwrite an existing file.
int WriteTgaFile(const char* path, HGLOBAL dib) {
    const std::size_t size = dib ? GlobalSize(dib) : 0;
    const auto* p = static_cast<const std::uint8_t*>(size ? GlobalLock(dib) : nullptr);
    if (!p)
        return 1;
    gdi::DibInfo info;
    gdi::DibImage image;
    // The header has 16 bits for each dimension, so larger pictures are refused.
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
        // The number of palette entries, low byte first: 8 bits give 256, stored as 0 and 1.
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
    // Marks the first row as the top one, which the row loop below has to honour.
    out[17] = 0x20;
    if (palette)
        for (int i = 0; i < (1 << b); ++i) {
            // The header promises 1 << b entries, so a shorter palette is filled up with black.
            const RGBQUAD c = i < static_cast<int>(info.colours.size()) ? info.colours[i] : RGBQUAD{0, 0, 0, 0};
            out.insert(out.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed});
        }
    const std::uint8_t* bits = p + info.headerSize + info.tableBytes;
    // Only the used bytes of a row are written, without the DIB's padding: 10 pixels take 2 bytes
    // at 1 bit, 5 pixels take 3 at 4 bits.
    const std::size_t rowBytes = b == 1 ? (width + 7) / 8 : b == 4 ? (width + 1) / 2 : b == 8 ? width : std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        if (palette) {
            // A bottom-up DIB is turned over: with 100 rows, output row 0 comes from stored row
            // 99.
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
    // fclose stands first so that the file is closed even after a short write, and an error while
    // flushing counts as a failure.
    return std::fclose(f) == 0 && written ? 0 : 1;
}

} // namespace lumen
