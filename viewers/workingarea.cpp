/*
 * Answers whether a point lies in a rectangular or polygonal area, and moves, copies and stores
 * such areas; it also keeps a fixed-point table for line drawing. A polygon area holds its bounds,
 * its points and a region built from them, so a change to the points needs a new region before the
 * next hit test. The table is shared by the whole process and built once, by whichever of the
 * CDrawLine constructor and the two lookups runs first.
 */
#include "viewers/workingarea.h"

#include <cmath>
#include <mutex>

#include "platform/gdi/objects.h"
#include "platform/gdi/region.h"
#include "viewers/imagerect.h"

using namespace win;

namespace viewers {

BOOL CRectWorkingArea::Contains(POINT point) const {
    const bool in = PointInRect(Rect, point.x, point.y);
    return (Inverse ? !in : in) ? TRUE : FALSE;
}

CWorkingArea* CRectWorkingArea::Clone(const RECT*) const {
    return new CRectWorkingArea(Rect, OuterRect, FALSE);
}

void CRectWorkingArea::Offset(int dx, int dy) { MoveRect(&Rect, dx, dy); }

// Points outside rect are dropped and the rest stored relative to its corner: with rect at (10,
// 20), (15, 30) becomes (5, 10). Three or more kept points form the polygon and replace Rect by
// their bounds; with fewer, the region is the whole of rect.
CPolyWorkingArea::CPolyWorkingArea(const std::vector<POINT>& points, const RECT& rect, const RECT& outer,
                                   BOOL inverse)
    : OuterRect(outer), Rect(rect), Inverse(inverse) {
    LONG minX = rect.right, minY = rect.bottom, maxX = 0, maxY = 0;
    for (const POINT& p : points) {
        if (!PointInRect(rect, p.x, p.y))
            continue;
        POINT moved{p.x - rect.left, p.y - rect.top};
        Points.push_back(moved);
        minX = std::min(minX, moved.x);
        minY = std::min(minY, moved.y);
        maxX = std::max(maxX, moved.x);
        maxY = std::max(maxY, moved.y);
    }
    if (Points.size() > 2) {
        Rect = RECT{minX, minY, maxX + 1, maxY + 1};
        Region = CreatePolygonRgn(Points.data(), static_cast<int>(Points.size()), ALTERNATE);
    } else {
        Region = CreateRectRgnIndirect(&rect);
    }
}

CPolyWorkingArea::~CPolyWorkingArea() {
    if (Region)
        DeleteObject(Region);
}

BOOL CPolyWorkingArea::Contains(POINT point) const {
    const bool in = Region && PtInRegion(Region, point.x, point.y);
    return (Inverse ? !in : in) ? TRUE : FALSE;
}

CWorkingArea* CPolyWorkingArea::Clone(const RECT* rect) const {
    return new CPolyWorkingArea(Points, rect ? *rect : Rect, OuterRect, Inverse);
}

void CPolyWorkingArea::RebuildRegion() {
    if (Region)
        DeleteObject(Region);
    Region = Points.size() > 2 ? CreatePolygonRgn(Points.data(), static_cast<int>(Points.size()), ALTERNATE)
                               : CreateRectRgnIndirect(&Rect);
}

void CPolyWorkingArea::Offset(int dx, int dy) {
    MoveRect(&Rect, dx, dy);
    for (POINT& p : Points) {
        p.x += dx;
        p.y += dy;
    }
    RebuildRegion();
}

namespace {
void PutWord(std::vector<std::uint8_t>* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
} // namespace

// An empty list writes nothing, not even a zero count; three points take 4 + 3 * 8 = 28 bytes.
void CPolyWorkingArea::StorePoints(std::vector<std::uint8_t>* archive) const {
    if (Points.empty())
        return;
    PutWord(archive, static_cast<std::uint32_t>(Points.size()));
    for (const POINT& p : Points) {
        PutWord(archive, static_cast<std::uint32_t>(p.x));
        PutWord(archive, static_cast<std::uint32_t>(p.y));
    }
}

namespace {

std::once_flag g_tableOnce;
std::int32_t* g_table = nullptr;
int g_shift = 0;

void BuildTable() {
    const int levels = 1024;
    // Adding 0.999 rounds up and absorbs error in the logarithms: 1024 gives 10 bits, hence a
    // shift of 6.
    const int bits = static_cast<int>(std::log(double(levels)) / std::log(2.0) + 0.999);
    g_shift = 16 - bits;
    const int size = 1 << bits;
    g_table = new std::int32_t[static_cast<std::size_t>(size) + 1];
    for (int k = 0; k < size; ++k) {
        const double t = double(k) / size;
        // The cosine of the angle whose tangent is t, scaled by 65536: 65536 at t = 0, down to
        // 46341 in the extra last entry for t = 1.
        g_table[k] = static_cast<std::int32_t>(std::sqrt(1.0 / (1.0 + t * t)) * 65536.0 + 0.5);
    }
    g_table[size] = static_cast<std::int32_t>(std::sqrt(0.5) * 65536.0 + 0.5);
}

} // namespace

CDrawLine::CDrawLine() {
    static const int kSwitches[24] = {1, 0, 0, 1, 1, 0, 0, -1, 1, 1, 1, 1, 1, -1, 1, -1, 0, 1, 1, 0, 0, -1, 1, 0};
    for (int i = 0; i < 24; ++i)
        Switches[i] = kSwitches[i];
    std::call_once(g_tableOnce, BuildTable);
}

const std::int32_t* IntensityTable() {
    std::call_once(g_tableOnce, BuildTable);
    return g_table;
}

int IntensityShift() {
    std::call_once(g_tableOnce, BuildTable);
    return g_shift;
}

void FreeIntensityTable() {
    // Only at exit: the once flag is not reset, so later lookups get null.
    delete[] g_table;
    // Null makes a second call harmless, but pointers already handed out by IntensityTable dangle.
    g_table = nullptr;
}

} // namespace viewers
