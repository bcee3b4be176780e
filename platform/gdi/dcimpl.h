// Inside of a device context, shared by the files that draw (not installed
// for callers): the state GDI keeps, the mapping, and the pixel writers
// every primitive ends in.
#pragma once

#include <functional>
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
};

struct PathFigure {
    std::vector<std::pair<double, double>> points; // device units
    bool closed = false;
};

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

} // namespace win::gdi
