// Inside of a device context, shared by the files that draw (not installed
// for callers): the state GDI keeps, the mapping, and the pixel writers
// every primitive ends in.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include <QFont>
#include <QString>

#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/region.h"

namespace win::gdi {

struct DcState {
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ palette = nullptr;
    HGDIOBJ bitmap = nullptr;
    COLORREF textColour = 0;
    COLORREF bkColour = 0xFFFFFF;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int fillMode = ALTERNATE;
    int stretchMode = BLACKONWHITE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int arcDirection = AD_COUNTERCLOCKWISE;
    POINT position{0, 0};
    POINT brushOrigin{0, 0};
    int mapMode = MM_TEXT;
    POINT windowOrigin{0, 0};
    POINT viewportOrigin{0, 0};
    SIZE windowExtent{1, 1};
    SIZE viewportExtent{1, 1};
    std::optional<Region> clip;
};

// A text run handed to a backend that keeps text as text (printer pages).
struct TextRun {
    QFont font;
    QString text;
    std::vector<int> x; // device x of each character's origin
    int baseline = 0;
    COLORREF colour = 0;
    std::optional<RECT> clip;
    // The run turns by the font's escapement (tenths of a degree, counter-
    // clockwise on the page) about this device point.
    int escapement = 0;
    POINT pivot{0, 0};
};

struct PathFigure {
    std::vector<std::pair<double, double>> points; // device units
    bool closed = false;
};

// EMF record types; the call list is kept in their terms.
enum : std::uint32_t {
    kHeader = 1, kPolygon = 3, kPolyline = 4, kPolyPolyline = 7, kPolyPolygon = 8, kWindowExt = 9, kWindowOrg = 10,
    kViewportExt = 11, kViewportOrg = 12, kBrushOrg = 13, kEof = 14, kPixel = 15, kMapMode = 17, kBkMode = 18,
    kFillMode = 19, kRop2 = 20, kStretchMode = 21, kTextAlign = 22, kTextColour = 24, kBkColour = 25, kMoveTo = 27,
    kExcludeClip = 29, kIntersectClip = 30, kSaveDC = 33, kRestoreDC = 34, kSelect = 37, kCreatePen = 38,
    kCreateBrush = 39, kDelete = 40, kEllipse = 42, kRectangle = 43, kRoundRect = 44, kArc = 45, kChord = 46,
    kPie = 47, kSelectPalette = 48, kCreatePalette = 49, kRealize = 52, kLineTo = 54, kArcDirection = 57,
    kPolyBezier = 2, kPolyBezierTo = 5, kPolylineTo = 6, kBeginPath = 59, kEndPath = 60, kCloseFigure = 61,
    kFillPath = 62, kStrokeAndFillPath = 63, kStrokePath = 64, kAbortPath = 68, kPolyBezier16 = 85,
    kPolyBezierTo16 = 88, kPolylineTo16 = 89, kExtCreatePen = 95, kBitBlt = 76, kSetDibits = 80, kStretchDib = 81, kFont = 82, kTextA = 83, kTextW = 84, kPolygon16 = 86,
    kPolyline16 = 87, kPolyPolyline16 = 90, kPolyPolygon16 = 91, kDibBrush = 94,
};
struct MetaRecorder;

struct DeviceContext {
    DcKind kind = DcKind::Memory;
    Surface surface;
    std::shared_ptr<Object> bitmapObject; // the selected bitmap of a memory DC
    int dpiX = 96;
    int dpiY = 96;
    // The whole page or window, for GetDeviceCaps.
    int physicalWidth = 0;
    int physicalHeight = 0;
    int physicalOffsetX = 0;
    int physicalOffsetY = 0;
    DcState s;
    std::vector<DcState> saved;
    int styleStep = 0; // where a dashed pen is in its pattern
    bool pathOpen = false;
    bool pathDone = false;
    std::vector<PathFigure> path;
    std::function<void(const RECT&)> changed;
    std::function<void(const TextRun&)> textSink;
    // Printer jobs.
    std::function<int(int call, const void* arg)> jobSink;
    // Metafile DCs: calls become records; state calls also apply here so
    // the mapping and the getters answer as on any DC.
    std::shared_ptr<MetaRecorder> recorder;

    // Mapping, logical to device and back (rounded to the nearest unit).
    double Dx(double x) const;
    double Dy(double y) const;
    POINT ToDevice(int x, int y) const;
    POINT ToLogical(int x, int y) const;
    double ScaleX() const;
    double ScaleY() const;
    RECT DeviceBox(int left, int top, int right, int bottom) const;
};

// The live DC of a handle, or null.
DeviceContext* FindDC(HDC dc);

// Paints a region: with a brush (pattern, hatch, solid; background colour in
// the gaps of a hatch when the mode is OPAQUE) or one colour, through the
// DC's ROP2, inside the clip and the surface.
void PaintRegion(DeviceContext& dc, const Region& region, const BrushData& brush);
void PaintRegionColour(DeviceContext& dc, const Region& region, COLORREF colour);
// One pixel through the ROP2 and the clip.
void PlotPixel(DeviceContext& dc, int x, int y, std::uint32_t pen);
bool Visible(const DeviceContext& dc, int x, int y);
// After a drawing call: a section of another depth gets its bits back, a
// window is asked to repaint.
void Touched(DeviceContext& dc, const RECT& deviceBounds);
void TouchedAll(DeviceContext& dc);

std::uint32_t Rop2(int rop, std::uint32_t pen, std::uint32_t dest);
std::uint32_t Rop3(DWORD rop, std::uint32_t pattern, std::uint32_t source, std::uint32_t dest);
// The brush's colour at a device pixel, false where a hatch leaves the gap transparent.
bool BrushPixel(const DeviceContext& dc, const BrushData& brush, int x, int y, std::uint32_t* out);

BrushData CurrentBrush(const DeviceContext& dc);
PenData CurrentPen(const DeviceContext& dc);
LOGFONTA CurrentFont(const DeviceContext& dc);

// Recording on a metafile DC (metafile.cpp).
void RecordValues(DeviceContext& dc, std::uint32_t type, std::initializer_list<std::int32_t> values);
void RecordPoints(DeviceContext& dc, std::uint32_t type, const POINT* points, const std::int32_t* counts, int groups);
void RecordSelect(DeviceContext& dc, HGDIOBJ object, bool palette);
void RecordText(DeviceContext& dc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length,
                const INT* dx, SIZE deviceExtent);
void RecordDib(DeviceContext& dc, std::uint32_t type, std::initializer_list<std::int32_t> values, const DibBlock& block);

} // namespace win::gdi
