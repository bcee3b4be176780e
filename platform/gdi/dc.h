// Device contexts: one interface over the raster backend (memory DCs on
// bitmaps and DIB sections, any thread), window DCs (a back buffer per
// window that platform/ui shows), printer DCs (pages to PDF) and metafile
// recorders. The DC keeps GDI's state (selected objects, colours, modes,
// mapping, clipping, the saved-state stack); the drawing calls follow GDI's
// pixel rules in our own code: boxes include their left and top edges and
// exclude the right and bottom ones, lines leave out their last point,
// arcs run counter-clockwise, nothing is antialiased.
//
// Threads: a DC is used by one thread at a time; memory DCs on any thread,
// window DCs on the GUI thread.
#pragma once

#include <functional>
#include <string>

#include "platform/gdi/gditypes.h"
#include "platform/gdi/surface.h"

namespace win {

HRBL_GDI_API HDC CreateCompatibleDC(HDC dc);
HRBL_GDI_API BOOL DeleteDC(HDC dc);
HRBL_GDI_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HRBL_GDI_API HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
HRBL_GDI_API int SaveDC(HDC dc);
// A negative level counts back from the latest save.
HRBL_GDI_API BOOL RestoreDC(HDC dc, int level);
HRBL_GDI_API int GetDeviceCaps(HDC dc, int index);
HRBL_GDI_API BOOL GdiFlush();

HRBL_GDI_API COLORREF SetTextColor(HDC dc, COLORREF colour);
HRBL_GDI_API COLORREF GetTextColor(HDC dc);
HRBL_GDI_API COLORREF SetBkColor(HDC dc, COLORREF colour);
HRBL_GDI_API COLORREF GetBkColor(HDC dc);
HRBL_GDI_API int SetBkMode(HDC dc, int mode);
HRBL_GDI_API int GetBkMode(HDC dc);
HRBL_GDI_API int SetROP2(HDC dc, int mode);
HRBL_GDI_API int GetROP2(HDC dc);
HRBL_GDI_API int SetPolyFillMode(HDC dc, int mode);
HRBL_GDI_API int GetPolyFillMode(HDC dc);
HRBL_GDI_API int SetStretchBltMode(HDC dc, int mode);
HRBL_GDI_API int GetStretchBltMode(HDC dc);
HRBL_GDI_API UINT SetTextAlign(HDC dc, UINT align);
HRBL_GDI_API UINT GetTextAlign(HDC dc);
HRBL_GDI_API int SetArcDirection(HDC dc, int direction);
HRBL_GDI_API BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);
HRBL_GDI_API HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background);
// Our screens are true colour: nothing to map, 0 entries changed.
HRBL_GDI_API UINT RealizePalette(HDC dc);

// Mapping.
HRBL_GDI_API int SetMapMode(HDC dc, int mode);
HRBL_GDI_API int GetMapMode(HDC dc);
HRBL_GDI_API BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous);
HRBL_GDI_API BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous);
HRBL_GDI_API BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* previous);
HRBL_GDI_API BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, POINT* previous);
HRBL_GDI_API BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* previous);
HRBL_GDI_API BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* previous);
HRBL_GDI_API BOOL GetWindowExtEx(HDC dc, SIZE* out);
HRBL_GDI_API BOOL GetViewportExtEx(HDC dc, SIZE* out);
HRBL_GDI_API BOOL GetWindowOrgEx(HDC dc, POINT* out);
HRBL_GDI_API BOOL GetViewportOrgEx(HDC dc, POINT* out);
HRBL_GDI_API BOOL LPtoDP(HDC dc, POINT* points, int count);
HRBL_GDI_API BOOL DPtoLP(HDC dc, POINT* points, int count);

// Clipping (regions in device units, as GDI keeps them).
HRBL_GDI_API int SelectClipRgn(HDC dc, HRGN region);
HRBL_GDI_API int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
HRBL_GDI_API int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
HRBL_GDI_API int GetClipBox(HDC dc, RECT* box);
HRBL_GDI_API BOOL PtVisible(HDC dc, int x, int y);

// Lines and shapes.
HRBL_GDI_API BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
HRBL_GDI_API BOOL GetCurrentPositionEx(HDC dc, POINT* out);
HRBL_GDI_API BOOL LineTo(HDC dc, int x, int y);
HRBL_GDI_API BOOL Polyline(HDC dc, const POINT* points, int count);
HRBL_GDI_API BOOL PolylineTo(HDC dc, const POINT* points, DWORD count);
HRBL_GDI_API BOOL PolyPolyline(HDC dc, const POINT* points, const DWORD* counts, DWORD lines);
HRBL_GDI_API BOOL Polygon(HDC dc, const POINT* points, int count);
HRBL_GDI_API BOOL PolyPolygon(HDC dc, const POINT* points, const INT* counts, int polygons);
HRBL_GDI_API BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
HRBL_GDI_API BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
HRBL_GDI_API BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
HRBL_GDI_API BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
HRBL_GDI_API BOOL Chord(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
HRBL_GDI_API BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
HRBL_GDI_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
HRBL_GDI_API int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
HRBL_GDI_API BOOL InvertRect(HDC dc, const RECT* rect);
HRBL_GDI_API BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
HRBL_GDI_API BOOL PaintRgn(HDC dc, HRGN region);
HRBL_GDI_API BOOL InvertRgn(HDC dc, HRGN region);
HRBL_GDI_API BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);
HRBL_GDI_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
HRBL_GDI_API COLORREF GetPixel(HDC dc, int x, int y);

// Paths: lines, polygons and rectangles collected between BeginPath and
// EndPath, then stroked or filled with the DC's fill mode.
HRBL_GDI_API BOOL BeginPath(HDC dc);
HRBL_GDI_API BOOL EndPath(HDC dc);
HRBL_GDI_API BOOL CloseFigure(HDC dc);
HRBL_GDI_API BOOL AbortPath(HDC dc);
HRBL_GDI_API BOOL StrokePath(HDC dc);
HRBL_GDI_API BOOL FillPath(HDC dc);
HRBL_GDI_API BOOL StrokeAndFillPath(HDC dc);

// Blits.
HRBL_GDI_API BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
HRBL_GDI_API BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
HRBL_GDI_API BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth,
                             int srcHeight, DWORD rop);
// The DIB calls trust the header for the sizes of table and bits, as GDI
// does; the Bounded forms take the bytes the caller has and refuse (0) a
// header, table or image that does not fit.
HRBL_GDI_API int StretchDIBits(HDC dc, int x, int y, int width, int height, int xSrc, int ySrc, int srcWidth,
                               int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
HRBL_GDI_API int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                                   UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage);
struct DibBlock {
    const BITMAPINFO* info;
    std::size_t infoBytes;
    const void* bits;
    std::size_t bitsBytes;
};
HRBL_GDI_API int StretchDIBitsBounded(HDC dc, int x, int y, int width, int height, int xSrc, int ySrc, int srcWidth,
                                      int srcHeight, const DibBlock& block, UINT usage, DWORD rop);
HRBL_GDI_API int SetDIBitsToDeviceBounded(HDC dc, int x, int y, DWORD width, DWORD height, int xSrc, int ySrc,
                                          UINT startScan, UINT scanLines, const DibBlock& block, UINT usage);

// Text, placed by our own metrics: the width measured is the width drawn.
HRBL_GDI_API BOOL TextOutA(HDC dc, int x, int y, const char* text, int length);
HRBL_GDI_API BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length,
                              const INT* dx);
HRBL_GDI_API BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size);
HRBL_GDI_API BOOL GetTextExtentPointA(HDC dc, const char* text, int length, SIZE* size);
HRBL_GDI_API BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
HRBL_GDI_API BOOL GetCharWidth32A(HDC dc, UINT first, UINT last, INT* widths);
HRBL_GDI_API int GetTextFaceA(HDC dc, int count, char* face);

// Memory DCs that draw straight on a caller's surface (a window's back
// buffer, a printer page): platform/ui and the printer backend use it.
namespace gdi {
enum class DcKind { Memory, Window, Printer, Metafile, Info };
struct DeviceContext;
HRBL_GDI_API HDC CreateSurfaceDC(DcKind kind, Surface surface, int dpiX, int dpiY);
// Points the DC at another surface (a resized back buffer).
HRBL_GDI_API void SetDCSurface(HDC dc, Surface surface);
// Called after every drawing call on the DC (a window's repaint request).
HRBL_GDI_API void SetDCChangeHook(HDC dc, std::function<void(const RECT& deviceBounds)> hook);
HRBL_GDI_API DcKind GetDCKind(HDC dc);
} // namespace gdi

} // namespace win
