// Lines, shapes, region fills, pixels and paths. Shapes are built as
// regions in device units: the brush fills the region eroded by the pen's
// width and the pen paints the band that is left, so outline and interior
// never overlap and a shape drawn twice with R2_NOT leaves no trace.
#include <algorithm>
#include <cmath>

#include "platform/base/filenumbers.h"
#include "platform/gdi/dcimpl.h"
#include "platform/gdi/syscolors.h"

namespace win {
namespace gdi {
namespace {

// Carries out the drawing calls on a device context. A call looks up its context, converts logical
// coordinates to device units, builds a region or a point list, paints it with the current pen and
// brush, and reports the changed area through Touched. On a metafile context many calls write a
// record instead. Between BeginPath and EndPath, lines and several shapes are collected as figures
// in device units, which the stroke and fill calls then use up. The current position, dash
// position, ROP2 and path all live in the context, so the order of calls matters.
constexpr double kPi = 3.14159265358979323846;

using Ring = std::vector<std::pair<double, double>>;

// A width of 0 or 1 means one pixel at any scale; wider pens follow the horizontal scale and never
// fall below one pixel.
int DevicePenWidth(const DeviceContext& dc, const PenData& pen) {
    if (pen.width <= 1)
        return 1;
    return std::max(1, hrbl::SaturatedInt(std::round(pen.width * dc.ScaleX())));
}

// Dash lengths in pixels of the cosmetic styles, on and off in turn.
std::vector<int> StylePattern(UINT style) {
    switch (style) {
    case PS_DASH: return {18, 6};
    case PS_DOT: return {3, 3};
    case PS_DASHDOT: return {9, 6, 3, 6};
    case PS_DASHDOTDOT: return {9, 3, 3, 3, 3, 3};
    default: return {};
    }
}

// A one-pixel line from a to b, b itself left out.
void ThinSegment(DeviceContext& dc, const PenData& pen, POINT a, POINT b, RECT& bounds) {
    // Bresenham's line: err weighs the horizontal against the vertical distance, and a step may
    // move along both axes. From (0,0) to (3,1) it visits (0,0), (1,0) and (2,1). Leaving out the
    // end lets the next segment start there without painting the pixel twice, which matters under
    // R2_NOT or R2_XORPEN.
    std::vector<int> pattern = StylePattern(pen.style);
    int period = 0;
    for (int v : pattern)
        period += v;
    std::uint32_t colour = PixelFromColour(pen.colour), gap = PixelFromColour(dc.s.bkColour);
    int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    int x = a.x, y = a.y;
    while (x != b.x || y != b.y) {
        bool on = true;
        if (period) {
            // The step counter lives in the context, so dashes run on across the corners of a
            // polyline and into the next LineTo. For PS_DASHDOT at step 16, taking off 9 and 6
            // leaves 1 in entry 2, and even entries are drawn.
            int step = dc.styleStep++ % period, i = 0;
            while (step >= pattern[static_cast<std::size_t>(i)])
                step -= pattern[static_cast<std::size_t>(i++)];
            on = (i % 2) == 0;
        }
        if (on)
            PlotPixel(dc, x, y, colour);
        else if (dc.s.bkMode == OPAQUE)
            PlotPixel(dc, x, y, gap);
        // The bounds grow for each pixel visited, gaps and clipped pixels included, so they may
        // cover more than was painted. Right and bottom are exclusive.
        bounds.left = std::min(bounds.left, static_cast<LONG>(x));
        bounds.top = std::min(bounds.top, static_cast<LONG>(y));
        bounds.right = std::max(bounds.right, static_cast<LONG>(x + 1));
        bounds.bottom = std::max(bounds.bottom, static_cast<LONG>(y + 1));
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Approximates the round join with 32 corners on the circle.
Ring Disc(double cx, double cy, double radius) {
    Ring ring;
    for (int i = 0; i < 32; ++i) {
        double a = 2 * kPi * i / 32;
        ring.emplace_back(cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
    return ring;
}

// The part of a convex ring inside the box (edges cut where they cross it).
Ring ClipConvex(const Ring& ring, double left, double top, double right, double bottom) {
    // Cuts the ring against one side of the box at a time, each pass working on what the last one
    // left. A ring wholly outside ends up empty.
    Ring out = ring;
    const auto cut = [&out](auto inside, auto cross) {
        Ring kept;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto& a = out[i];
            const auto& b = out[(i + 1) % out.size()];
            if (inside(a))
                kept.push_back(a);
            // Where an edge changes sides, the crossing point is added. Its ends then differ in
            // the tested coordinate, so the divisions in atX and atY can't be by zero.
            if (inside(a) != inside(b))
                kept.push_back(cross(a, b));
        }
        out = std::move(kept);
    };
    using P = std::pair<double, double>;
    const auto atX = [](const P& a, const P& b, double x) {
        return P{x, a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first)};
    };
    const auto atY = [](const P& a, const P& b, double y) {
        return P{a.first + (b.first - a.first) * (y - a.second) / (b.second - a.second), y};
    };
    cut([&](const P& p) { return p.first >= left; }, [&](const P& a, const P& b) { return atX(a, b, left); });
    cut([&](const P& p) { return p.first <= right; }, [&](const P& a, const P& b) { return atX(a, b, right); });
    cut([&](const P& p) { return p.second >= top; }, [&](const P& a, const P& b) { return atY(a, b, top); });
    cut([&](const P& p) { return p.second <= bottom; }, [&](const P& a, const P& b) { return atY(a, b, bottom); });
    return out;
}

// True when the convex ring holds the point (on its edge counts).
bool ConvexHolds(const Ring& ring, double x, double y) {
    // The point is inside when it lies on the same side of each edge. The sign of the first edge
    // that isn't level with the point sets the side, so rings of either direction work.
    int sign = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto& a = ring[i];
        const auto& b = ring[(i + 1) % ring.size()];
        const double cross = (b.first - a.first) * (y - a.second) - (b.second - a.second) * (x - a.first);
        const int side = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (side != 0 && sign != 0 && side != sign)
            return false;
        if (side != 0)
            sign = side;
    }
    return true;
}

// The region a wide pen covers along device points: a band per segment and
// a round join at every point, each cut to the device's surface first, so
// that a pen far wider than the target costs no more than the target.
Region WideStroke(const std::vector<POINT>& points, int width, int surfaceWidth, int surfaceHeight) {
    // Points are moved by half a pixel to the pixel centres. A horizontal segment at y 0 with
    // width 4 thus covers y from -1.5 to 2.5.
    double half = width / 2.0;
    std::vector<Ring> rings;
    for (std::size_t i = 0; i < points.size(); ++i) {
        double x0 = points[i].x + 0.5, y0 = points[i].y + 0.5;
        rings.push_back(Disc(x0, y0, half));
        if (i + 1 == points.size())
            break;
        double x1 = points[i + 1].x + 0.5, y1 = points[i + 1].y + 0.5;
        double len = std::hypot(x1 - x0, y1 - y0);
        // A repeated point has no direction to build a band from, and dividing by its length would
        // fail; its disc has already been added.
        if (len == 0)
            continue;
        // The segment's normal, scaled to half the pen width, gives the four corners of the band.
        double nx = -(y1 - y0) / len * half, ny = (x1 - x0) / len * half;
        rings.push_back({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}});
    }
    Region all;
    // A pixel's margin around the surface keeps the cut edges off its pixels.
    const double left = -1, top = -1, right = surfaceWidth + 1.0, bottom = surfaceHeight + 1.0;
    for (const Ring& ring : rings) {
        // A ring over the whole surface leaves nothing for the others to add.
        if (ring.size() >= 3 && ConvexHolds(ring, left, top) && ConvexHolds(ring, right, top) &&
            ConvexHolds(ring, left, bottom) && ConvexHolds(ring, right, bottom))
            return Region::FromRect(-1, -1, surfaceWidth + 1, surfaceHeight + 1);
        const Ring inside = ClipConvex(ring, left, top, right, bottom);
        if (inside.size() >= 3)
            all = Region::Combine(all, Region::FromPolygonsF({inside}, WINDING), RGN_OR);
    }
    return all;
}

// Draws the outline of device points. Thin pens go pixel by pixel and keep dashes and ROP2 per
// step, while wide pens become one region, so overlapping bands and joins are painted once.
void Stroke(DeviceContext& dc, const std::vector<POINT>& points, bool closed) {
    PenData pen = CurrentPen(dc);
    if (pen.style == PS_NULL || points.empty())
        return;
    int width = DevicePenWidth(dc, pen);
    std::vector<POINT> path = points;
    // Repeating the first point adds the closing segment, which also paints the last corner that
    // an open thin line leaves out.
    if (closed && points.size() > 1)
        path.push_back(points.front());
    if (width > 1) {
        // Nothing is painted without a surface.
        if (!dc.surface.Valid())
            return;
        // Wide styled pens are drawn solid.
        Region band = WideStroke(path, width, dc.surface.width, dc.surface.height);
        PaintRegionColour(dc, band, pen.colour);
        Touched(dc, band.Bounds());
        return;
    }
    // Starts inside out, so that the first pixel sets all four sides; if no pixel was visited,
    // right stays below left and nothing is reported.
    RECT bounds{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        ThinSegment(dc, pen, path[i], path[i + 1], bounds);
    if (bounds.right > bounds.left)
        Touched(dc, bounds);
}

std::vector<POINT> ToDevice(const DeviceContext& dc, const POINT* points, std::size_t count) {
    std::vector<POINT> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(dc.ToDevice(points[i].x, points[i].y));
    return out;
}

using ShapeMaker = std::function<Region(const RECT&)>;

// Fills and outlines a shape made for a device box.
void Shape(DeviceContext& dc, RECT box, const ShapeMaker& make, bool fill) {
    // Builds the shape grown by part of the pen width, erodes it by the full width for the
    // interior, and gives the difference to the pen. The maker is called again with the adjusted
    // box, so the curve is made for the new size and not stretched.
    PenData pen = CurrentPen(dc);
    BrushData brush = CurrentBrush(dc);
    if (pen.style == PS_NULL) {
        // Without a pen GDI's shapes are one pixel smaller to the right and bottom.
        if (!fill)
            return;
        Region s = make(RECT{box.left, box.top, box.right - 1, box.bottom - 1});
        PaintRegion(dc, s, brush);
        Touched(dc, s.Bounds());
        return;
    }
    int width = DevicePenWidth(dc, pen);
    // Centres the pen on the box edge: width 3 grows the box by 1, and the band then covers one
    // pixel outside the edge pixel, the pixel itself and one inside. PS_INSIDEFRAME keeps the
    // whole band within the box.
    int inflate = pen.style == PS_INSIDEFRAME ? 0 : (width - 1) / 2;
    Region outer = make(RECT{box.left - inflate, box.top - inflate, box.right + inflate, box.bottom + inflate});
    Region inner = outer.Eroded(width);
    if (fill)
        PaintRegion(dc, inner, brush);
    PaintRegionColour(dc, Region::Combine(outer, inner, RGN_DIFF), pen.colour);
    Touched(dc, outer.Bounds());
}

double AngleOf(double cx, double cy, double x, double y) {
    // Device y grows downward, so it is negated to make angles increase counterclockwise as seen
    // on the screen.
    return std::atan2(-(y - cy), x - cx);
}

// The sweep from the start radial to the end radial in the DC's direction,
// as a polygon: the centre (pie) or the chord ends (chord) and points on a
// circle well outside the ellipse.
Ring Sector(const DeviceContext& dc, const RECT& box, POINT start, POINT end, bool chord) {
    double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
    // The half-axes are kept at 0.5 or more, because onEllipse divides by them and a flat box
    // would give zero.
    double rx = std::max(0.5, (box.right - box.left) / 2.0), ry = std::max(0.5, (box.bottom - box.top) / 2.0);
    double a0 = AngleOf(cx, cy, start.x, start.y), a1 = AngleOf(cx, cy, end.x, end.y);
    // The sweep is always built counterclockwise; a clockwise arc from start to end covers the
    // same part as a counterclockwise one from end to start.
    if (dc.s.arcDirection == AD_CLOCKWISE)
        std::swap(a0, a1);
    // Adding two full turns makes the difference positive before the remainder is taken: from 270
    // to 90 degrees gives 540, hence a sweep of 180. Equal radials give about zero and are taken
    // as the full ellipse.
    double sweep = std::fmod(a1 - a0 + 4 * kPi, 2 * kPi);
    if (sweep < 1e-9)
        sweep = 2 * kPi;
    // Far enough out that the straight steps between the 65 points don't cut into the ellipse of
    // the box.
    double big = 2 * std::max(rx, ry) + 4;
    auto onEllipse = [&](double a) {
        double c = std::cos(a), s = std::sin(a);
        // Distance from the centre to the ellipse along the real angle of the ray. With rx 20 and
        // ry 10 it is 20 at 0 degrees and 10 at 90.
        double t = 1 / std::sqrt((c / rx) * (c / rx) + (s / ry) * (s / ry));
        return std::pair<double, double>(cx + t * c, cy - t * s);
    };
    Ring ring;
    if (chord)
        ring.push_back(onEllipse(a0));
    else
        ring.emplace_back(cx, cy);
    const int steps = 64;
    for (int i = 0; i <= steps; ++i) {
        double a = a0 + sweep * i / steps;
        ring.emplace_back(cx + big * std::cos(a), cy - big * std::sin(a));
    }
    // The ring closes from this point back to the first one, and that closing edge is the chord.
    if (chord)
        ring.push_back(onEllipse(a0 + sweep));
    return ring;
}

void AddFigure(DeviceContext& dc, const std::vector<POINT>& device, bool closed) {
    PathFigure f;
    for (const POINT& p : device)
        f.points.emplace_back(p.x, p.y);
    f.closed = closed;
    dc.path.push_back(std::move(f));
}

// Adds to the open figure. With none, or after a closed one, it starts a new figure at the current
// position, so callers must not move the position until the line has been added.
void PathLineTo(DeviceContext& dc, POINT device) {
    if (dc.path.empty() || dc.path.back().closed) {
        POINT from = dc.ToDevice(dc.s.position.x, dc.s.position.y);
        dc.path.push_back(PathFigure{{{double(from.x), double(from.y)}}, false});
    }
    dc.path.back().points.emplace_back(device.x, device.y);
}

Region PathRegion(const DeviceContext& dc) {
    std::vector<Ring> rings;
    // Figures of one or two points enclose no area and are left out of the fill. The others go in
    // together, so the fill mode decides what happens where they overlap.
    for (const PathFigure& f : dc.path)
        if (f.points.size() > 2) {
            Ring ring;
            for (auto [x, y] : f.points)
                ring.emplace_back(x, y);
            rings.push_back(std::move(ring));
        }
    return Region::FromPolygonsF(rings, dc.s.fillMode);
}

// Rounds the stored points back to whole pixels for Stroke, which adds the closing segment for
// figures marked closed.
void StrokeFigures(DeviceContext& dc) {
    for (const PathFigure& f : dc.path) {
        std::vector<POINT> points;
        for (auto [x, y] : f.points)
            points.push_back(POINT{static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))});
        Stroke(dc, points, f.closed);
    }
}

BrushData BrushFromHandle(HBRUSH handle) {
    auto raw = reinterpret_cast<std::uintptr_t>(handle);
    // A system colour index plus one stands for that colour's brush.
    if (raw > 0 && raw <= 31)
        return BrushData{BS_SOLID, GetSysColor(static_cast<int>(raw - 1)), 0, nullptr};
    auto o = FindObject(handle, Kind::Brush);
    auto* b = DataOf<BrushData>(o);
    // A handle that names no brush turns into a null brush rather than an error.
    return b ? *b : BrushData{BS_NULL, 0, 0, nullptr};
}

// Regions given to the fill calls are in logical units of an unscaled
// mapping; only the origins move them.
Region ToDeviceRegion(const DeviceContext& dc, HRGN handle, bool* ok) {
    Region r;
    *ok = GetRegionData(handle, &r);
    // The offset is where logical (0, 0) lands on the device. Callers must check ok before they
    // use the region.
    POINT o = dc.ToDevice(0, 0);
    r.Offset(o.x, o.y);
    return r;
}

} // namespace
} // namespace gdi

using gdi::DeviceContext;
using gdi::FindDC;

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    // The position is recorded and also set here, so that reading it back from a metafile context
    // gives the right answer.
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kMoveTo, {x, y});
    // Must come before the new position is stored. The caller gets logical units, as they were
    // given.
    if (previous)
        *previous = dc->s.position;
    dc->s.position = POINT{x, y};
    // A move starts the dash pattern afresh, whereas LineTo lets it run on.
    dc->styleStep = 0;
    if (dc->pathOpen) {
        POINT p = dc->ToDevice(x, y);
        // Begins a new figure with this one point; the lines that follow attach to it.
        dc->path.push_back(gdi::PathFigure{{{double(p.x), double(p.y)}}, false});
    }
    return TRUE;
}

BOOL GetCurrentPositionEx(HDC handle, POINT* out) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !out)
        return FALSE;
    *out = dc->s.position;
    return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder) {
        // While recording, nothing is drawn, but the position still moves so that later calls and
        // queries agree.
        gdi::RecordValues(*dc, gdi::kLineTo, {x, y});
        dc->s.position = POINT{x, y};
        return TRUE;
    }
    // Both ends are mapped before the position changes, since the line starts at the old one.
    POINT from = dc->ToDevice(dc->s.position.x, dc->s.position.y), to = dc->ToDevice(x, y);
    if (dc->pathOpen)
        gdi::PathLineTo(*dc, to);
    else
        gdi::Stroke(*dc, {from, to}, false);
    dc->s.position = POINT{x, y};
    return TRUE;
}

// Draws from the first given point and neither uses nor moves the current position, unlike
// PolylineTo.
BOOL Polyline(HDC handle, const POINT* points, int count) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !points || count < 2)
        return FALSE;
    if (dc->recorder) {
        gdi::RecordPoints(*dc, gdi::kPolyline, points, &count, 1);
        return TRUE;
    }
    auto device = gdi::ToDevice(*dc, points, static_cast<std::size_t>(count));
    if (dc->pathOpen)
        gdi::AddFigure(*dc, device, false);
    else
        gdi::Stroke(*dc, device, false);
    return TRUE;
}

BOOL PolylineTo(HDC handle, const POINT* points, DWORD count) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !points)
        return FALSE;
    // The current position becomes the first point of the line. In a path the loop below skips it,
    // because PathLineTo supplies the start itself when it opens a figure.
    std::vector<POINT> device{dc->ToDevice(dc->s.position.x, dc->s.position.y)};
    for (DWORD i = 0; i < count; ++i)
        device.push_back(dc->ToDevice(points[i].x, points[i].y));
    if (dc->pathOpen) {
        for (std::size_t i = 1; i < device.size(); ++i)
            gdi::PathLineTo(*dc, device[i]);
    } else {
        gdi::Stroke(*dc, device, false);
    }
    // With no points there is no last one to read, and the position stays where it was.
    if (count)
        dc->s.position = points[count - 1];
    return TRUE;
}

BOOL PolyPolyline(HDC handle, const POINT* points, const DWORD* counts, DWORD lines) {
    if (!points || !counts)
        return FALSE;
    // Each line passes through Polyline and so is drawn, recorded or added to the path on its own.
    // A line with fewer than two points stops the call, and the lines before it remain drawn.
    for (DWORD i = 0; i < lines; ++i) {
        if (!Polyline(handle, points, static_cast<int>(counts[i])))
            return FALSE;
        points += counts[i];
    }
    return TRUE;
}

BOOL PolyPolygon(HDC handle, const POINT* points, const INT* counts, int polygons) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !points || !counts || polygons < 1)
        return FALSE;
    if (dc->recorder) {
        gdi::RecordPoints(*dc, polygons == 1 ? gdi::kPolygon : gdi::kPolyPolygon, points, counts, polygons);
        return TRUE;
    }
    std::vector<std::vector<POINT>> rings;
    const POINT* p = points;
    for (int i = 0; i < polygons; ++i) {
        // All counts are checked while the rings are gathered, so when this refuses a polygon
        // nothing has been painted yet.
        if (counts[i] < 2)
            return FALSE;
        rings.push_back(gdi::ToDevice(*dc, p, static_cast<std::size_t>(counts[i])));
        p += counts[i];
    }
    if (dc->pathOpen) {
        for (const auto& ring : rings)
            gdi::AddFigure(*dc, ring, true);
        return TRUE;
    }
    std::vector<gdi::Ring> fill;
    for (const auto& ring : rings) {
        gdi::Ring r;
        for (const POINT& q : ring)
            r.emplace_back(q.x, q.y);
        fill.push_back(std::move(r));
    }
    // The rings form one region, so with ALTERNATE a ring inside another makes a hole; filling
    // them one by one would cover it.
    Region region = Region::FromPolygonsF(fill, dc->s.fillMode);
    gdi::PaintRegion(*dc, region, gdi::CurrentBrush(*dc));
    gdi::Touched(*dc, region.Bounds());
    // The outlines come after the fill, so the pen's colour ends up on top along the edges.
    for (const auto& ring : rings)
        gdi::Stroke(*dc, ring, true);
    return TRUE;
}

BOOL Polygon(HDC handle, const POINT* points, int count) {
    return PolyPolygon(handle, points, &count, 1);
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder) {
        gdi::RecordValues(*dc, gdi::kRectangle, {left, top, right, bottom});
        return TRUE;
    }
    RECT box = dc->DeviceBox(left, top, right, bottom);
    if (dc->pathOpen) {
        // The path takes the corners of the device box as a closed figure; the pen and brush play
        // no part until the path is used.
        gdi::AddFigure(*dc, {{box.left, box.top}, {box.right, box.top}, {box.right, box.bottom}, {box.left, box.bottom}}, true);
        return TRUE;
    }
    gdi::Shape(*dc, box, [](const RECT& b) { return Region::FromRect(b.left, b.top, b.right, b.bottom); }, true);
    return TRUE;
}

BOOL RoundRect(HDC handle, int left, int top, int right, int bottom, int width, int height) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder) {
        gdi::RecordValues(*dc, gdi::kRoundRect, {left, top, right, bottom, width, height});
        return TRUE;
    }
    RECT box = dc->DeviceBox(left, top, right, bottom);
    // The corner size is scaled once and captured, so it stays the same when Shape asks for a
    // slightly larger or smaller box.
    int ew = hrbl::SaturatedInt(std::round(width * dc->ScaleX())), eh = hrbl::SaturatedInt(std::round(height * dc->ScaleY()));
    gdi::Shape(*dc, box, [ew, eh](const RECT& b) { return Region::FromRoundRect(b.left, b.top, b.right, b.bottom, ew, eh); }, true);
    return TRUE;
}

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder) {
        gdi::RecordValues(*dc, gdi::kEllipse, {left, top, right, bottom});
        return TRUE;
    }
    RECT box = dc->DeviceBox(left, top, right, bottom);
    if (dc->pathOpen) {
        std::vector<POINT> ring;
        double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
        // Inside a path the ellipse becomes a closed figure of 64 points, rounded to whole pixels.
        for (int i = 0; i < 64; ++i) {
            double a = 2 * gdi::kPi * i / 64;
            ring.push_back(POINT{static_cast<LONG>(std::lround(cx + (box.right - box.left) / 2.0 * std::cos(a))),
                                 static_cast<LONG>(std::lround(cy - (box.bottom - box.top) / 2.0 * std::sin(a)))});
        }
        gdi::AddFigure(*dc, ring, true);
        return TRUE;
    }
    gdi::Shape(*dc, box, [](const RECT& b) { return Region::FromEllipse(b.left, b.top, b.right, b.bottom); }, true);
    return TRUE;
}

namespace {

// Shared by the three arc calls: kind 0 is an arc, 1 a chord and 2 a pie. The radials pass through
// the two given points, which need not lie on the ellipse, as just their angles count.
BOOL ArcShape(HDC handle, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye, int kind) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder) {
        gdi::RecordValues(*dc, kind == 0 ? gdi::kArc : kind == 1 ? gdi::kChord : gdi::kPie, {left, top, right, bottom, xs, ys, xe, ye});
        return TRUE;
    }
    RECT box = dc->DeviceBox(left, top, right, bottom);
    POINT start = dc->ToDevice(xs, ys), end = dc->ToDevice(xe, ye);
    bool chord = kind == 1;
    gdi::Ring sector = gdi::Sector(*dc, box, start, end, chord);
    auto make = [&](const RECT& b) {
        Region e = Region::FromEllipse(b.left, b.top, b.right, b.bottom);
        // Chord and pie are cut out of the ellipse before Shape erodes them, so the pen also
        // follows their straight edges.
        return kind == 0 ? e : Region::Combine(e, Region::FromPolygonsF({sector}, WINDING), RGN_AND);
    };
    if (kind != 0) {
        gdi::Shape(*dc, box, make, true);
        return TRUE;
    }
    // An arc: the pen's band of the ellipse inside the sweep, nothing filled.
    gdi::PenData pen = gdi::CurrentPen(*dc);
    if (pen.style == PS_NULL)
        return TRUE;
    int width = gdi::DevicePenWidth(*dc, pen);
    int inflate = pen.style == PS_INSIDEFRAME ? 0 : (width - 1) / 2;
    Region outer = make(RECT{box.left - inflate, box.top - inflate, box.right + inflate, box.bottom + inflate});
    // Here the whole ellipse is eroded first and the sweep cut out afterwards. In the other order
    // the band would run along the two radials as well, as it does for a pie.
    Region band = Region::Combine(outer, outer.Eroded(width), RGN_DIFF);
    gdi::Ring pie = gdi::Sector(*dc, box, start, end, false);
    band = Region::Combine(band, Region::FromPolygonsF({pie}, WINDING), RGN_AND);
    gdi::PaintRegionColour(*dc, band, pen.colour);
    gdi::Touched(*dc, band.Bounds());
    return TRUE;
}

} // namespace

BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    return ArcShape(dc, left, top, right, bottom, xs, ys, xe, ye, 0);
}

BOOL Chord(HDC dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    return ArcShape(dc, left, top, right, bottom, xs, ys, xe, ye, 1);
}

BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    return ArcShape(dc, left, top, right, bottom, xs, ys, xe, ye, 2);
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brush) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !rect)
        return 0;
    if (dc->recorder) {
        // As a pattern blit with the brush selected for it.
        HGDIOBJ previous = dc->s.brush;
        SelectObject(handle, brush);
        // The record holds position and size, not right and bottom. The brush is selected just
        // before it, and the earlier one put back after it.
        gdi::RecordValues(*dc, gdi::kBitBlt,
                          {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                           static_cast<std::int32_t>(PATCOPY)});
        SelectObject(handle, previous);
        return 1;
    }
    gdi::BrushData b = gdi::BrushFromHandle(brush);
    RECT box = dc->DeviceBox(rect->left, rect->top, rect->right, rect->bottom);
    Region region = Region::FromRect(box.left, box.top, box.right, box.bottom);
    int rop = dc->s.rop2;
    // PaintRegion works through the context's ROP2, so plain copying is set for the fill and the
    // caller's mode put back; otherwise a mode such as R2_XORPEN would change the result.
    dc->s.rop2 = R2_COPYPEN;
    gdi::PaintRegion(*dc, region, b);
    dc->s.rop2 = rop;
    gdi::Touched(*dc, box);
    return 1;
}

int FrameRect(HDC handle, const RECT* rect, HBRUSH brush) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !rect)
        return 0;
    gdi::BrushData b = gdi::BrushFromHandle(brush);
    RECT box = dc->DeviceBox(rect->left, rect->top, rect->right, rect->bottom);
    Region outer = Region::FromRect(box.left, box.top, box.right, box.bottom);
    // The frame is one device pixel wide at any scale, because the inner box is shrunk after
    // mapping.
    Region frame = Region::Combine(outer, Region::FromRect(box.left + 1, box.top + 1, box.right - 1, box.bottom - 1), RGN_DIFF);
    int rop = dc->s.rop2;
    dc->s.rop2 = R2_COPYPEN;
    gdi::PaintRegion(*dc, frame, b);
    dc->s.rop2 = rop;
    gdi::Touched(*dc, box);
    return 1;
}

BOOL InvertRect(HDC handle, const RECT* rect) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !rect)
        return FALSE;
    RECT box = dc->DeviceBox(rect->left, rect->top, rect->right, rect->bottom);
    int rop = dc->s.rop2;
    // R2_NOT inverts what is there and ignores the pen, so the colour 0 passed below has no
    // effect. Doing it twice restores the picture.
    dc->s.rop2 = R2_NOT;
    gdi::PaintRegionColour(*dc, Region::FromRect(box.left, box.top, box.right, box.bottom), 0);
    dc->s.rop2 = rop;
    gdi::Touched(*dc, box);
    return TRUE;
}

// Unlike FillRect, this leaves the ROP2 alone, so the current mode applies to the fill.
BOOL FillRgn(HDC handle, HRGN region, HBRUSH brush) {
    DeviceContext* dc = FindDC(handle);
    bool ok = false;
    if (!dc)
        return FALSE;
    Region r = gdi::ToDeviceRegion(*dc, region, &ok);
    if (!ok)
        return FALSE;
    gdi::PaintRegion(*dc, r, gdi::BrushFromHandle(brush));
    gdi::Touched(*dc, r.Bounds());
    return TRUE;
}

BOOL PaintRgn(HDC handle, HRGN region) {
    DeviceContext* dc = FindDC(handle);
    // Same as FillRgn with the brush selected in the context; a missing context gives FALSE before
    // its brush is read.
    return dc && FillRgn(handle, region, static_cast<HBRUSH>(dc->s.brush));
}

BOOL InvertRgn(HDC handle, HRGN region) {
    DeviceContext* dc = FindDC(handle);
    bool ok = false;
    if (!dc)
        return FALSE;
    Region r = gdi::ToDeviceRegion(*dc, region, &ok);
    if (!ok)
        return FALSE;
    // The mode is set after the region has been checked, so the early returns have nothing to put
    // back.
    int rop = dc->s.rop2;
    dc->s.rop2 = R2_NOT;
    gdi::PaintRegionColour(*dc, r, 0);
    dc->s.rop2 = rop;
    gdi::Touched(*dc, r.Bounds());
    return TRUE;
}

BOOL FrameRgn(HDC handle, HRGN region, HBRUSH brush, int width, int height) {
    DeviceContext* dc = FindDC(handle);
    bool ok = false;
    if (!dc)
        return FALSE;
    Region r = gdi::ToDeviceRegion(*dc, region, &ok);
    if (!ok)
        return FALSE;
    // The frame is what is left of the region after shrinking it by the width and height.
    Region inner = r;
    // Each pass keeps the pixels whose left and right neighbours are also inside, taking one pixel
    // off both sides: columns 0 to 9 with width 2 shrink to 2 to 7. At least one pass is made, so
    // a width of 0 acts as 1.
    for (int i = 0; i < std::max(width, 1); ++i) {
        Region left = inner, right = inner;
        left.Offset(-1, 0);
        right.Offset(1, 0);
        inner = Region::Combine(Region::Combine(inner, left, RGN_AND), right, RGN_AND);
    }
    // The same for top and bottom, starting from what the sideways passes left.
    for (int i = 0; i < std::max(height, 1); ++i) {
        Region up = inner, down = inner;
        up.Offset(0, -1);
        down.Offset(0, 1);
        inner = Region::Combine(Region::Combine(inner, up, RGN_AND), down, RGN_AND);
    }
    Region frame = Region::Combine(r, inner, RGN_DIFF);
    gdi::PaintRegion(*dc, frame, gdi::BrushFromHandle(brush));
    gdi::Touched(*dc, frame.Bounds());
    return TRUE;
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF colour) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return CLR_INVALID;
    if (dc->recorder) {
        gdi::RecordValues(*dc, gdi::kPixel, {x, y, static_cast<std::int32_t>(colour & 0xFFFFFF)});
        return colour;
    }
    POINT p = dc->ToDevice(x, y);
    // Row and column are used as direct indices below, so a pixel outside the surface or the clip
    // must be turned away first.
    if (!gdi::Visible(*dc, p.x, p.y))
        return CLR_INVALID;
    // Written straight into the surface, so the ROP2 doesn't apply. The high byte of the colour is
    // dropped, and the value returned lacks it too.
    dc->surface.Row(p.y)[p.x] = gdi::PixelFromColour(colour & 0xFFFFFF);
    gdi::Touched(*dc, RECT{p.x, p.y, p.x + 1, p.y + 1});
    return colour & 0xFFFFFF;
}

COLORREF GetPixel(HDC handle, int x, int y) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return CLR_INVALID;
    POINT p = dc->ToDevice(x, y);
    // Clipped pixels can't be read either; they give CLR_INVALID just like those outside the
    // surface.
    if (!gdi::Visible(*dc, p.x, p.y))
        return CLR_INVALID;
    return gdi::ColourFromPixel(dc->surface.Row(p.y)[p.x]);
}

// Throws away any earlier path, finished or not, and switches lines and several shapes from
// painting to collecting.
BOOL BeginPath(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    dc->path.clear();
    dc->pathOpen = true;
    dc->pathDone = false;
    return TRUE;
}

BOOL EndPath(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !dc->pathOpen)
        return FALSE;
    dc->pathOpen = false;
    // UsePath accepts a path only once this is set, so a path must be ended before it can be
    // stroked or filled.
    dc->pathDone = true;
    return TRUE;
}

BOOL CloseFigure(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !dc->pathOpen || dc->path.empty())
        return FALSE;
    // Marks the last figure without adding a point; the closing segment appears when the figure is
    // stroked, and the next line starts a new figure.
    dc->path.back().closed = true;
    return TRUE;
}

// Works in any state, whether a path is open, finished or absent.
BOOL AbortPath(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    dc->path.clear();
    dc->pathOpen = dc->pathDone = false;
    return TRUE;
}

namespace {

// Uses the pen, brush and fill mode in force now, not those from when the path was built.
BOOL UsePath(HDC handle, bool stroke, bool fill) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !dc->pathDone)
        return FALSE;
    if (fill) {
        // Filling closes the figures for good, so when stroking follows, the outline includes the
        // closing segments too. StrokePath alone leaves open figures open.
        for (auto& f : dc->path)
            f.closed = true;
        Region r = gdi::PathRegion(*dc);
        gdi::PaintRegion(*dc, r, gdi::CurrentBrush(*dc));
        gdi::Touched(*dc, r.Bounds());
    }
    // The outline is drawn over the fill. Figures too short to fill still reach this step.
    if (stroke)
        gdi::StrokeFigures(*dc);
    // The path is used up: a second stroke or fill fails until another one has been built and
    // ended.
    dc->path.clear();
    dc->pathDone = false;
    return TRUE;
}

} // namespace

BOOL StrokePath(HDC dc) {
    return UsePath(dc, true, false);
}

BOOL FillPath(HDC dc) {
    return UsePath(dc, false, true);
}

BOOL StrokeAndFillPath(HDC dc) {
    return UsePath(dc, true, true);
}

} // namespace win
