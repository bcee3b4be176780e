// The flat calls of the graphics library that the image editor's loader
// uses: a bitmap from a file (BMP, GIF, JPEG and PNG by Qt's image readers,
// EMF played by our metafile player) or from a bitmap handle, and a bitmap
// handle drawn over a background colour. Nothing works before
// GdiplusStartup: the calls then answer GdiplusNotInitialized.
//
// Threads: any; the start-up count is process-wide.
#pragma once

#include <cstdint>

#include "platform/gdi/gditypes.h"

namespace win::gdiplus {

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    FileNotFound = 10,
    UnknownImageFormat = 13,
    GdiplusNotInitialized = 18,
};

using ARGB = std::uint32_t;
struct GpBitmap;

struct GdiplusStartupInput {
    std::uint32_t GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};

HRBL_GDI_API Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
HRBL_GDI_API void GdiplusShutdown(ULONG_PTR token);
// True while at least one start-up has not been shut down.
HRBL_GDI_API bool GdiplusRunning();

HRBL_GDI_API Status GdipCreateBitmapFromFileICM(const wchar_t* path, GpBitmap** bitmap);
// The same by the name's own bytes (a name that is no UTF-8 opens too).
HRBL_GDI_API Status GdipCreateBitmapFromLocalFile(const char* path, GpBitmap** bitmap);
HRBL_GDI_API Status GdipCreateBitmapFromHBITMAP(HBITMAP source, HPALETTE palette, GpBitmap** bitmap);
HRBL_GDI_API Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* out, ARGB background);
HRBL_GDI_API Status GdipGetLastStatus(GpBitmap* bitmap);
HRBL_GDI_API Status GdipDisposeImage(GpBitmap* bitmap);

} // namespace win::gdiplus
