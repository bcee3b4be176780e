/*
 * Releases what the shared context record holds, testing bitmap and DIB separately, and clears
 * both handles so that a second call finds nothing to free.
 */
#include "lumen/currentimage.h"

#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "platform/gdi/objects.h"
#include "shared/viewercontext.h"

namespace lumen {

void FreeCurrentImage() {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return;
    if (ctx->CurrentBitmap) {
        win::DeleteObject(ctx->CurrentBitmap);
        ctx->CurrentBitmap = nullptr;
    }
    if (ctx->CurrentDib) {
        FreeDib(ctx->CurrentDib);
        ctx->CurrentDib = nullptr;
    }
}

} // namespace lumen
