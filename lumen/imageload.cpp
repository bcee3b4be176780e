/*
 * Loads a file as the current image and reads facts about an image, in both cases by a switch on
 * the type code in ViewerContext.FileType. The code is taken from the context, not worked out from
 * the path, so it must be set before either call. CreateImageFromFile drops the previous image and
 * leaves the new one in CurrentDib or CurrentBitmap, asking first where an area, a frame or a
 * resolution is needed. GetImageInfo fills a MediaInfo through a plug-in, a special case or a
 * reader on an open file. IsBinaryFile stands apart and uses no context.
 */
#include "lumen/imageload.h"

#include <cstdio>
#include <memory>
#include <string>

#include "lumen/bmpfile.h"
#include "lumen/currentimage.h"
#include "lumen/flifile.h"
#include "lumen/giffile.h"
#include "lumen/icons.h"
#include "lumen/imagedialogs.h"
#include "lumen/jpegfile.h"
#include "lumen/lumen32.h"
#include "lumen/metafiles.h"
#include "lumen/packeddib.h"
#include "lumen/pcdimage.h"
#include "lumen/pcxfile.h"
#include "lumen/pluginrecord.h"
#include "lumen/pngfile.h"
#include "lumen/tgafile.h"
#include "lumen/tifffile.h"
#include "lumen/vectordrawings.h"
#include "lumen/videoframes.h"
#include "platform/base/memory.h"
#include "platform/gdi/objects.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so fclose never gets the null of a
// failed open.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenBinary(const char* path) {
    return File(std::fopen(path, "rb"));
}

// Drawings without a size of their own: the area first, then the renderer.
void LoadRenderedDrawing(ViewerContext* ctx, const char* path, int (*render)(const char*)) {
    // Cancel leaves the context without an image, because CreateImageFromFile has already freed
    // the previous one.
    CDefineAreaSizeDlg area;
    if (!area.Run())
        return;
    render(path);
    // The function pointer doubles as the type test: the CGM and WPG renderers get no halftone
    // palette here.
    if (ctx->CurrentBitmap && render == &RenderDrawingToBitmap)
        MakeHalftonePalette();
}

void LoadClipboardFile(ViewerContext* ctx, const char* path) {
    // The first pass shows what the file holds: a DIB is finished, anything else still needs an
    // area.
    RenderDrawingToBitmap(path);
    if (ctx->CurrentDib)
        return; // the file held a bitmap
    CDefineAreaSizeDlg area;
    if (!area.Run()) {
        // The first pass may have left a picture that nobody gave a size for; Cancel must not
        // leave it current.
        FreeCurrentImage();
        return;
    }
    // Rendered again at the area just entered: before the dialog the area
    // may have been empty, and the picture must have the size asked for.
    RenderDrawingToBitmap(path);
    if (ctx->CurrentBitmap)
        MakeHalftonePalette();
}

void LoadVideoFrame(ViewerContext* ctx, const char* path) {
    ::MediaInfo info{};
    if (!ReadVideoInformation(path, &info, true))
        return;
    // Colors is used here as the dialog's highest frame number, not as a colour count.
    CEnterFrameDlg frame(info.Colors, false);
    if (!frame.Run())
        return;
    GrabVideoFrame(path, ctx->FrameNumber, info.Colors);
}

int LoadAnimationFrame(ViewerContext* ctx, const char* path) {
    ::MediaInfo info{};
    {
        // The inner block closes the file before the dialog waits for the user and before
        // ReadFliFrame is given the path.
        File file = OpenBinary(path);
        if (!file)
            return 0;
        if (!ReadFliInfo(file.get(), &info))
            return 0;
    }
    CEnterFrameDlg frame(info.Colors, false);
    if (frame.Run())
        ReadFliFrame(path, ctx->FrameNumber);
    return 1;
}

void LoadIconFile(ViewerContext* ctx, const char* path) {
    ctx->CurrentDib = IconFileToDib(path);
}

void LoadCursorFile(ViewerContext* ctx, const char* path) {
    ctx->CurrentBitmap = CursorFileToBitmap(path);
    if (ctx->CurrentBitmap)
        MakeHalftonePalette();
}

void LoadPhotoCd(ViewerContext* ctx, const char* path) {
    CSelectSizeDlg size;
    // PcdResolution is valid only after Run returned 1, so it is read after the dialog and not
    // before.
    if (size.Run())
        ctx->CurrentDib = ReadPcdImage(path, ctx->PcdResolution);
}

int PluginImageInfo(ViewerContext* ctx, const char* path, ::MediaInfo* info) {
    const std::string library = FindPluginPath(ctx->FileType);
    if (!library.empty()) {
        PluginLibrary plugin(library);
        using InfoFn = int (*)(const char*, ::MediaInfo*);
        // The call is made while the PluginLibrary object is still in scope, since the function
        // belongs to that library.
        if (auto fn = reinterpret_cast<InfoFn>(plugin.Function("GetImageInfo")); fn && fn(path, info))
            return 1;
    }
    // Without an answer from the plug-in the type code is cleared, so a later load of this file
    // ends in the default case.
    ctx->FileType = 0;
    return 0;
}

int IconImageInfo(ViewerContext* ctx, const char* path, ::MediaInfo* info, bool cursor) {
    int width = 0, height = 0, bits = 0;
    if (cursor) {
        win::POINT hot{};
        win::HGLOBAL image = ReadCursorImage(path, &hot);
        if (!image)
            return 0;
        // The locked pointer serves for the two sizes only; DibBitCount takes the handle and
        // follows the unlock.
        const void* header = win::GlobalLock(image);
        width = DibWidth(header);
        height = DibHeight(header);
        win::GlobalUnlock(image);
        bits = DibBitCount(image);
        FreeDib(image);
    } else {
        std::optional<IconList> list = ReadIconFile(path);
        if (!list || list->images.empty())
            return 0;
        // A file with several icons is described by its first image.
        width = list->images[0].width;
        height = list->images[0].height;
        bits = list->images[0].colourBits;
    }
    info->Width = width;
    info->Height = height;
    // 4 bits give 16 colours and 24 give 16777216; from 31 bits on the shift would leave the range
    // of int, so the largest int stands in.
    info->Colors = bits >= 31 ? 0x7FFFFFFF : (1 << bits);
    info->Planes = 1;
    ctx->ImageCompression = 0;
    ctx->ImageBitsPerPixel = static_cast<std::int16_t>(bits);
    return 1;
}

} // namespace

int CreateImageFromFile(const char* path) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 0;
    // The old image goes before the path is checked, so a call with an empty path still clears the
    // current image.
    FreeCurrentImage();
    if (!path || !*path)
        return 0;
    if (!SetViewerContextPath(ctx->FilePath, path))
        return 0;
    switch (ctx->FileType) {
    case 1: LoadIconFile(ctx, path); return 1;
    case 2: LoadCursorFile(ctx, path); return 1;
    case 5: ctx->CurrentDib = ProgramIconToDib(path); return 1;
    case 20: LoadClipboardFile(ctx, path); return 1;
    case 21:
    case 22: LoadRenderedDrawing(ctx, path, &RenderDrawingToBitmap); return 1;
    case 23: LoadRenderedDrawing(ctx, path, &RenderCgmToBitmap); return 1;
    case 24: LoadRenderedDrawing(ctx, path, &RenderWpgToBitmap); return 1;
    case 100: LoadVideoFrame(ctx, path); return 1;
    case 101: return LoadAnimationFrame(ctx, path);
    case 201: ctx->CurrentDib = ReadBmpFile(path); return 1;
    case 202: ctx->CurrentDib = GIFToDIB(nullptr, path); return 1;
    case 203: ctx->CurrentDib = ReadJPEG1(nullptr, path); return 1;
    case 204: LoadPhotoCd(ctx, path); return 1;
    case 205: ctx->CurrentDib = PCXToDIB(nullptr, path); return 1;
    case 207: ctx->CurrentDib = GetTGA(nullptr, path); return 1;
    case 208: ctx->CurrentDib = ReadTiffFile(path); return 1;
    case 209: ctx->CurrentDib = ReadPNG(nullptr, path); return 1;
    default: return 0;
    }
}

int GetImageInfo(const char* path, ::MediaInfo* info) {
    ViewerContext* ctx = State().context;
    if (!ctx || !path || !*path || !info)
        return 0;
    // Set before the readers run, so this value stands unless one of them writes a length.
    info->Length = 0xFFFFFFFFu;
    const std::uint16_t code = ctx->FileType;
    if (code >= 250 && code <= 299)
        return PluginImageInfo(ctx, path, info);
    switch (code) {
    case 1:
    case 2: return IconImageInfo(ctx, path, info, code == 2);
    case 100: return ReadVideoInformation(path, info, true);
    case 102:
        if (!ctx->MediaByMci)
            return 0;
        return ReadVideoInformation(path, info, false);
    // The size of a Photo CD image depends on the resolution chosen at load time, so it is
    // reported as 0 by 0; the file is not opened.
    case 204:
        ctx->ImageCompression = 0;
        ctx->ImageBitsPerPixel = 24;
        info->Width = 0;
        info->Height = 0;
        info->Colors = 16777216;
        return 1;
    default: break;
    }
    // The remaining readers share one signature, so opening and closing the file is written once
    // below.
    int (*reader)(std::FILE*, ::MediaInfo*) = nullptr;
    switch (code) {
    case 101: reader = &ReadFliInfo; break;
    case 201: reader = &GetBmpInfo; break;
    case 202: reader = &ReadGifInfo; break;
    case 203: reader = &ReadJpegInfo; break;
    case 205: reader = &ReadPcxInfo; break;
    case 207: reader = &ReadTgaInfo; break;
    case 208: reader = &ReadTiffInfo; break;
    default: return 0;
    }
    File file = OpenBinary(path);
    if (!file)
        return 0;
    const int read = reader(file.get(), info);
    if (read && code == 101) {
        ctx->FrameWidth = info->Width;
        ctx->FrameHeight = info->Height;
    }
    return read;
}

bool IsBinaryFile(const char* path) {
    File file = path ? OpenBinary(path) : nullptr;
    if (!file)
        return false;
    unsigned char head[512];
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    std::size_t binary = 0, other = 0;
    for (std::size_t i = 0; i < got; ++i) {
        // The test is made only at a binary byte. "A" then 0 counts 1 against 1 and is binary;
        // "AB" then 0 counts 1 against 2 and reading goes on. An empty file is not binary.
        if (head[i] == 0 || head[i] >= 128) {
            if (++binary >= other)
                return true;
        } else {
            ++other;
        }
    }
    return false;
}

} // namespace lumen
