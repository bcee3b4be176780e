/*
 * Picks a Photo CD resolution from a drawing area and decodes that image to a packed DIB. PCDToDIB
 * takes the preview size from the shared context, or resolution 1 without one, and hands over to
 * ReadPcdImage, which opens, loads and closes the image. The same context receives the frame facts
 * and decides between palette and true-colour output.
 */
#include "lumen/pcdimage.h"

#include <cstring>

#include "lumen/lumen32.h"
#include "lumen/photocd.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"

namespace lumen {

// Both limits are exclusive: 600 x 400 fails the 512 width limit and gives 3, and a width of
// exactly 256 gives at least 2.
int PcdResolutionForArea(int width, int height) {
    static const int kLimits[5][2] = {{256, 384}, {512, 768}, {1024, 1536}, {2048, 3072}, {4096, 6144}};
    for (int r = 0; r < 5; ++r)
        if (width < kLimits[r][0] && height < kLimits[r][1])
            return r + 1;
    return 6;
}

win::HGLOBAL ReadPcdImage(const char* path, int resolution) {
    if (resolution < 1 || resolution > 5)
        resolution = 6;
    PcdImage* image = nullptr;
    if (!path || PcdOpen(path, &image) != 0)
        return nullptr;
    // Filled in once the file opens but before the resolution is looked for, so the context
    // changes even when the result is null.
    if (ViewerContext* ctx = State().context) {
        ctx->MediaInfo.Colors = 16777216;
        ctx->MediaInfo.Planes = 1;
        // Sizes of the resolutions this reader does not decode follow the
        // same doubling.
        int w = 0, h = 0;
        if (!PcdFrameSize(resolution, &w, &h)) {
            PcdFrameSize(kPcdBase, &w, &h);
            w <<= resolution - kPcdBase;
            h <<= resolution - kPcdBase;
        }
        ctx->FrameWidth = w;
        ctx->FrameHeight = h;
        ctx->MediaInfo.Width = w;
        ctx->MediaInfo.Height = h;
        std::strncpy(ctx->MediaInfo.Description, GetResString(73), sizeof ctx->MediaInfo.Description - 1);
        ctx->MediaInfo.Description[sizeof ctx->MediaInfo.Description - 1] = '\0';
    }
    std::uint32_t mask = 0;
    win::HGLOBAL dib = nullptr;
    if (PcdGetResolutions(image, &mask) == 0 && (mask & (1u << resolution)) &&
        PcdSetResolution(image, resolution) == 0) {
        const ViewerContext* ctx = State().context;
        PcdSetOutputFormat(image, ctx && ctx->PaletteDevice ? kPcdPaletteScreen : kPcdTrueColour);
        if (PcdLoad(image, &dib) != 0)
            dib = nullptr;
    }
    // Every path after a successful open passes here, so the image is closed whether or not it
    // loaded.
    PcdClose(image);
    return dib;
}

win::HGLOBAL PCDToDIB(const char* path) {
    const ViewerContext* ctx = State().context;
    const int resolution = ctx ? PcdResolutionForArea(ctx->PreviewWidth, ctx->PreviewHeight) : 1;
    return ReadPcdImage(path, resolution);
}

} // namespace lumen
