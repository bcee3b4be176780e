/*
 * Passes each request for a CGM or WPG drawing on to its renderer and turns the result into the
 * form the caller takes. Bitmaps end up in the shared context record, metafiles in a clipboard
 * block or a recording. File writing and printing hand back the renderer's own result.
 */
#include "lumen/vectordrawings.h"

#include "lumen/cgmrender.h"
#include "lumen/drawingoutput.h"
#include "lumen/lumen32.h"
#include "lumen/wpgrender.h"
#include "platform/base/clipboard.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// Takes the bitmap over: it goes to the context record, or is deleted when there is no context to
// hold it.
int KeepAsCurrentBitmap(win::HBITMAP bitmap) {
    ViewerContext* ctx = State().context;
    if (!ctx || !bitmap) {
        if (bitmap)
            win::DeleteObject(bitmap);
        return 0;
    }
    ctx->CurrentBitmap = bitmap;
    return 1;
}

// The recording as CF_METAFILEPICT over the whole screen, as the
// renderers' own clipboard copy puts it.
ClipboardPicture AsClipboardPicture(win::HMETAFILE metafile) {
    ClipboardPicture out;
    if (!metafile)
        return out;
    // CF_METAFILEPICT is a memory block that refers to the metafile, so the metafile must outlive
    // this call on success. It is deleted only when no block could be made.
    if (win::HGLOBAL block = MetafilePictBlock(metafile, ScreenArea())) {
        out.format = win::CF_METAFILEPICT;
        out.handle = block;
    } else {
        win::DeleteMetaFile(metafile);
    }
    return out;
}

RecordedDrawing AsRecordedDrawing(win::HMETAFILE metafile) {
    RecordedDrawing out;
    out.wmf = metafile;
    return out;
}

} // namespace

int RenderCgmToBitmap(const char* path) {
    return KeepAsCurrentBitmap(CGMFileToBitmap(path));
}

int RenderWpgToBitmap(const char* path) {
    return KeepAsCurrentBitmap(WPGFileToBitmap(path));
}

ClipboardPicture CgmClipboardMetafile(const char* path) {
    return AsClipboardPicture(CGMFileToMetafile(path));
}

ClipboardPicture WpgClipboardMetafile(const char* path) {
    return AsClipboardPicture(WPGFileToMetafile(path));
}

RecordedDrawing CgmRecordedMetafile(const char* path) {
    return AsRecordedDrawing(CGMFileToMetafile(path));
}

RecordedDrawing WpgRecordedMetafile(const char* path) {
    return AsRecordedDrawing(WPGFileToMetafile(path));
}

int CgmToWmfFile(const char* path, const char* destination) {
    return CGMFileToWMF(path, destination);
}

int WpgToWmfFile(const char* path, const char* destination) {
    return WPGFileToWMF(path, destination);
}

int PrintCgmFile(win::HWND owner, const char* path) {
    return PrintCGMFile(owner, path);
}

int PrintWpgFile(win::HWND owner, const char* path) {
    return PrintWPGFile(owner, path);
}

} // namespace lumen
