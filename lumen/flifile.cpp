// FLI/FLC frames are read record by record; each record's chunks are parsed
// from a buffer of the record (fliframes.h), so no chunk reads or writes past
// its record, its own size or the picture.
#include "lumen/flifile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lumen/fliframes.h"
#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/quantize.h"
#include "platform/base/memory.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/objects.h"
#include "platform/ui/windowdc.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

using namespace fli;

// The next record's header; false at the end of the file or for a size
// that cannot be a record.
bool NextRecord(std::FILE* file, RecordHeader* out) {
    std::uint8_t h[16];
    if (std::fread(h, 1, 16, file) != 16)
        return false;
    *out = ParseRecordHeader(h);
    // The size counts the 16-byte header as well, so a smaller value would make the later `size -
    // 16` wrap round to a huge unsigned number.
    return out->size >= 16;
}

// Puts the position back where it was. A result of -1 makes the bound in ReadBody refuse each
// body, since no size fits a file of -1 bytes.
long FileSize(std::FILE* file) {
    const long at = std::ftell(file);
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    std::fseek(file, at, SEEK_SET);
    return size;
}

// A record's body, never more than the file still holds; false on a short
// read or a failed allocation (`noMemory` set).
bool ReadBody(std::FILE* file, std::uint32_t size, long fileSize, std::vector<std::uint8_t>& body, bool* noMemory) {
    // The position is just after the record header. With a file of 1000 bytes and a record of 900
    // at 128, `at` is 144 and the body of 884 exceeds the 856 left, so it is refused before any
    // memory is asked for. The sum is done in 64 bits so that large sizes keep their sign.
    const long at = std::ftell(file);
    if (at < 0 || std::int64_t(size) - 16 > std::int64_t(fileSize) - at)
        return false;
    try {
        body.resize(size - 16);
    } catch (const std::bad_alloc&) {
        *noMemory = true;
        return false;
    }
    // A record of exactly 16 bytes has no body and counts as read.
    return body.empty() || std::fread(body.data(), 1, body.size(), file) == body.size();
}

void DropCurrentImage(ViewerContext& ctx) {
    if (ctx.CurrentDib) {
        GlobalFree(ctx.CurrentDib);
        ctx.CurrentDib = nullptr;
    }
    if (ctx.CurrentBitmap) {
        DeleteObject(ctx.CurrentBitmap);
        ctx.CurrentBitmap = nullptr;
    }
}

void MakeFramePalette(ViewerContext& ctx, HGLOBAL dib) {
    if (ctx.CurrentPalette)
        DeleteObject(ctx.CurrentPalette);
    // The context's work area when the program gave one, else our own.
    alignas(LOGPALETTE) std::uint8_t own[4 + 256 * sizeof(PALETTEENTRY) + 4];
    // The local buffer has room for the 4 bytes of version and count, 256 entries of 4 bytes and 4
    // to spare. It only has to last until the palette has been created.
    auto* work = ctx.PaletteWork ? static_cast<LOGPALETTE*>(ctx.PaletteWork) : reinterpret_cast<LOGPALETTE*>(own);
    ctx.CurrentPalette = CreateDIBPalette(dib, work, 0, 256, 0);
    if (!ctx.CurrentPalette)
        return;
    if (HDC screen = GetDC(nullptr)) {
        // The screen's former palette is selected back before the DC is released, so the new one
        // stays free to be deleted on the next call.
        HPALETTE old = SelectPalette(screen, ctx.CurrentPalette, FALSE);
        RealizePalette(screen);
        SelectPalette(screen, old, FALSE);
        ReleaseDC(nullptr, screen);
    }
}

} // namespace

int ReadFliInfo(std::FILE* file, ::MediaInfo* info) {
    info->Planes = 1;
    std::uint8_t raw[128];
    Header h;
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw || !ParseHeader(raw, &h))
        return 0;
    info->Width = h.width;
    info->Height = h.height;
    // Colors carries the number of frames here, not a number of colours.
    info->Colors = h.frames;
    std::snprintf(info->Description, sizeof info->Description, "%s", GetResString(16));
    if (ViewerContext* ctx = State().context) {
        ctx->FrameWidth = h.width;
        ctx->FrameHeight = h.height;
    }
    return 1;
}

// Works in two passes over the file: the first looks for colours only, the second draws from frame
// 1 on, because a delta chunk changes just part of the picture before it. The old image is dropped
// first, so a failed call leaves the context without one.
int ReadFliFrame(const char* path, int frame) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 0;
    DropCurrentImage(*ctx);
    if (frame <= 0)
        frame = 1;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        ShowErrorMessage(485);
        return 0;
    }
    std::uint8_t raw[128];
    Header h;
    // The product is taken in 64 bits: both sides can be 65535, and 65535 * 65535 does not fit an
    // int. The check comes before the allocation that depends on it.
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw || !ParseHeader(raw, &h) || h.width == 0 ||
        h.height == 0 || std::int64_t(h.width) * h.height > gdi::kMaxDibPixels || frame > h.frames) {
        std::fclose(file);
        return 0;
    }
    ctx->FrameWidth = h.width;
    ctx->FrameHeight = h.height;
    const long fileSize = FileSize(file);
    const std::size_t stride = gdi::DibStride(h.width, 8);
    // Header, 256 colours of 4 bytes, then the rows: 320 x 200 needs 40 + 1024 + 64000 = 65064
    // bytes. The zero fill matters, as pixels and colours that no chunk sets stay 0.
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 1024 + stride * std::size_t(h.height));
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        std::fclose(file);
        ShowErrorMessage(483);
        return 0;
    }
    BITMAPINFOHEADER header{40, h.width, h.height, 1, 8, BI_RGB, static_cast<DWORD>(stride * h.height), 0, 0, 0, 0};
    std::memcpy(p, &header, 40);
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    std::vector<std::uint8_t> body;
    bool noMemory = false;

    // The colours of the first frame that has any.
    bool coloured = false;
    RecordHeader r;
    // A damaged or short record just ends this search; whether the call fails is decided by the
    // second pass.
    for (int k = 0; k < h.frames && !coloured && NextRecord(file, &r); ++k) {
        if (r.magic != kFrameMagic && r.magic != kPrefixMagic)
            break;
        if (r.magic == kPrefixMagic) {
            if (std::fseek(file, long(r.size - 16), SEEK_CUR) != 0)
                break;
            continue;
        }
        if (!ReadBody(file, r.size, fileSize, body, &noMemory))
            break;
        coloured = ReadColours(body.data(), body.size(), r.chunks, table);
    }
    // The palette is made from the handle, so the memory is unlocked meanwhile. It is movable, so
    // `p` must be fetched again afterwards; `table` is not used past this point.
    if (coloured) {
        GlobalUnlock(dib);
        MakeFramePalette(*ctx, dib);
        p = static_cast<std::uint8_t*>(GlobalLock(dib));
    }

    // The pictures of every frame up to the chosen one.
    bool done = std::fseek(file, 128, SEEK_SET) == 0;
    // Only a failed allocation in the drawing pass may lead to the memory message below.
    noMemory = false;
    for (int k = 1; done && k <= frame; ++k) {
        if (!NextRecord(file, &r) || (r.magic != kFrameMagic && r.magic != kPrefixMagic)) {
            done = false;
            break;
        }
        // A prefix record uses up one step of `k`: if the file starts with one, frame 2 is the
        // first record with a picture.
        if (r.magic == kPrefixMagic) {
            done = std::fseek(file, long(r.size - 16), SEEK_CUR) == 0;
            continue;
        }
        if (!ReadBody(file, r.size, fileSize, body, &noMemory)) {
            done = false;
            break;
        }
        ApplyFrame(body.data(), body.size(), r.chunks, p + 40 + 1024, h.width, h.height);
    }
    std::fclose(file);
    GlobalUnlock(dib);
    if (!done) {
        GlobalFree(dib);
        // Damaged files fail without a message; only lack of memory is reported.
        if (noMemory)
            ShowErrorMessage(483);
        return 0;
    }
    // The context owns the DIB from here on; DropCurrentImage frees it on the next call.
    ctx->CurrentDib = dib;
    return 1;
}

} // namespace lumen
