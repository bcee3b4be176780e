// Bitmap files over stdio: the reader grows one block from the header to the
// whole DIB, the writer puts the block behind a 14-byte file header.
#include "lumen/bmpfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "shared/bmpreader.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// Stores the low byte first, whatever the host's byte order: 1078 (0x436) becomes 36 04 00 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t ColourCount(int bits) {
    // 8 bits give 256; 24 and 32 bits both report 16777216, which also keeps the shift below the
    // sign bit.
    return bits >= 24 ? 16777216 : std::int32_t(1) << bits;
}

} // namespace

HGLOBAL ReadBmpHeader(std::FILE* file) {
    return hrbl::ReadDIBHeaderFromFile(file);
}

HGLOBAL ReadBmpFile(const char* path) {
    HGLOBAL block = hrbl::ReadBmpToDIB(path, nullptr, nullptr);
    if (!block)
        return nullptr;
    BITMAPINFOHEADER h;
    std::memcpy(&h, GlobalLock(block), 40);
    GlobalUnlock(block);
    // Only a picture that was read reaches this point, so a failed read leaves the fields below as
    // they were. Without a context the block is still returned.
    if (ViewerContext* ctx = State().context) {
        ctx->MediaInfo.Planes = 1;
        ctx->MediaInfo.Width = h.biWidth;
        ctx->MediaInfo.Height = h.biHeight;
        ctx->MediaInfo.Colors = ColourCount(h.biBitCount);
        ctx->ImageCompression = static_cast<std::int32_t>(h.biCompression);
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(h.biBitCount);
        const char* text = "";
        if (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS)
            text = GetResString(39);
        else if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4)
            text = GetResString(16);
        std::snprintf(ctx->MediaInfo.Description, sizeof ctx->MediaInfo.Description, "%s", text);
    }
    return block;
}

int GetBmpInfo(std::FILE* file, ::MediaInfo* info) {
    // Set before the read, so it holds 1 even when the function returns 0.
    info->Planes = 1;
    HGLOBAL block = ReadBmpHeader(file);
    if (!block)
        return 0;
    BITMAPINFOHEADER h;
    std::memcpy(&h, GlobalLock(block), 40);
    GlobalUnlock(block);
    GlobalFree(block);
    info->Width = h.biWidth;
    info->Height = h.biHeight;
    info->Colors = ColourCount(h.biBitCount);
    if (ViewerContext* ctx = State().context) {
        ctx->ImageCompression = static_cast<std::int32_t>(h.biCompression);
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(h.biBitCount);
    }
    return 1;
}

int WriteBmpFile(HGLOBAL dib, const char* path) {
    const std::size_t size = dib ? GlobalSize(dib) : 0;
    const auto* p = static_cast<const std::uint8_t*>(size ? GlobalLock(dib) : nullptr);
    if (!p)
        return 0;
    gdi::DibInfo info;
    // The file header stores the size in 32 bits, so a larger block is refused before fopen
    // creates the file or empties an existing one.
    bool ok = size + 14 <= 0xFFFFFFFFu && gdi::ParseDibHeader(p, size, &info);
    std::FILE* file = ok ? std::fopen(path, "wb") : nullptr;
    if (file) {
        std::uint8_t head[14] = {'B', 'M'};
        Put32(head + 2, static_cast<std::uint32_t>(size + 14));
        // Offset of the pixels from the file's start: with a 40-byte header and 1024 bytes of
        // table, 14 + 40 + 1024 = 1078.
        Put32(head + 10, static_cast<std::uint32_t>(14 + info.headerSize + info.tableBytes));
        ok = std::fwrite(head, 1, 14, file) == 14 && std::fwrite(p, 1, size, file) == size;
        // fclose comes first in the expression so the file is closed even after a short write; its
        // own result counts because buffered bytes may only be written then.
        ok = std::fclose(file) == 0 && ok;
    } else {
        ok = false;
    }
    GlobalUnlock(dib);
    return ok ? 1 : 0;
}

} // namespace lumen
