// Computer Graphics Metafiles in the binary encoding: one renderer walks
// the file's elements and draws the subset simple drawings use (16-bit
// integer coordinates, indexed and direct colour, lines, polygons, boxes,
// circles, ellipses, arcs, Bezier curves, text) into any DC; the entry
// points give it a window, a bitmap, a metafile, the clipboard or a
// printer. Also here: what the other drawing renderers and the library's
// services share (the aspect fit of the drawing area, the Bezier
// subdivision, freeing the current image).
//
// Threads: the library's caller's (the user-interface thread); the
// subdivision depth is module-wide, so the renderer is not reentrant.
#pragma once

#include "platform/gdi/metafile.h"

namespace lumen {

// 1 when END METAFILE was reached, 0 when refused or stopped (what was
// drawn stays). A nonzero metafileMode sets window mapping only.
int DrawCGMFile(win::HDC dc, const char* path, int metafileMode);

// Export 9: draws into the window, clipped to the drawing area.
int PreviewCGMFile(win::HWND window, const char* path);
// A screen-compatible bitmap of the drawing area, white behind; 0 when the
// renderer returned 0.
win::HBITMAP CGMFileToBitmap(const char* path);
// Recorded for the whole screen; also when the renderer stopped early.
win::HMETAFILE CGMFileToMetafile(const char* path);
int CGMFileToWMF(const char* path, const char* metafilePath);
// CF_METAFILEPICT on the clipboard; the renderer's result.
int CGMFileToClipboard(win::HWND owner, const char* path);
// 0 when every copy printed; 1 without a printer, when a job failed or
// was cancelled.
int PrintCGMFile(win::HWND owner, const char* path);

// Narrows the drawing area of the context record to the picture's aspect
// ratio, centred. A zero or negative size leaves it.
void FitDrawingArea(int width, int height);
// One cubic Bezier curve in 8 pieces: drawn as control polygons, or, while
// ViewerContext.CollectCurvePoints is set, appended to the path buffer.
void DrawBezierSegments(win::HDC dc, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                        double y3);
void DrawControlPolygon(win::HDC dc, int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3);

// The path buffer holds at most this many points.
constexpr int kPathPointsMax = 1 << 22;

} // namespace lumen
