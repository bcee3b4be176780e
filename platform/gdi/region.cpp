// Region arithmetic on span rows, and the region objects.
#include "platform/gdi/region.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/gdi/objects.h"

namespace win {
namespace {

// Boolean sweep over the edges of two rows.
Region::Row CombineRows(const Region::Row& a, const Region::Row& b, int mode) {
    auto keep = [mode](bool inA, bool inB) {
        switch (mode) {
        case RGN_AND: return inA && inB;
        case RGN_OR: return inA || inB;
        case RGN_XOR: return inA != inB;
        case RGN_DIFF: return inA && !inB;
        default: return inA;
        }
    };
    Region::Row out;
    // ia and ib count edges, not spans: an even index is the left edge of span ia / 2, an odd one
    // its right edge. Passing an edge flips that row's flag. Spans are half-open, so [0, 10)
    // covers pixels 0 to 9.
    std::size_t ia = 0, ib = 0;
    bool inA = false, inB = false;
    int start = 0;
    bool open = false;
    while (ia < a.size() * 2 || ib < b.size() * 2) {
        // INT_MAX stands for a row that has run out, so the minimum picks the other row's edge.
        int xa = ia < a.size() * 2 ? (ia % 2 ? a[ia / 2].second : a[ia / 2].first) : INT_MAX;
        int xb = ib < b.size() * 2 ? (ib % 2 ? b[ib / 2].second : b[ib / 2].first) : INT_MAX;
        int x = std::min(xa, xb);
        // Both rows are tested, with no else, so edges at the same x are taken together. For
        // RGN_OR of [0, 10) and [10, 20), one flag falls as the other rises, and a single span [0,
        // 20) comes out.
        if (xa == x) {
            inA = !inA;
            ++ia;
        }
        if (xb == x) {
            inB = !inB;
            ++ib;
        }
        bool now = keep(inA, inB);
        if (now && !open) {
            start = x;
            open = true;
        } else if (!now && open) {
            // If one row holds both [0, 10) and [10, 20), the sweep closes at 10 and reopens
            // there. Joining the pieces keeps one form per row, which operator== and Kind need as
            // they compare spans literally.
            if (!out.empty() && out.back().second == start)
                out.back().second = x;
            else if (x > start)
                out.emplace_back(start, x);
            open = false;
        }
    }
    // Each span gave two edges, so both flags are false again and no span is left open.
    return out;
}

// Kept with y0 < y1. dir remembers which way the ring ran, 1 toward larger y and -1 toward
// smaller, since swapping the ends would lose what the winding rule needs.
struct Edge {
    double x0, y0, x1, y1;
    int dir;
};

} // namespace

Region Region::FromRect(int left, int top, int right, int bottom) {
    Region r;
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left == right || top == bottom)
        return r;
    r.m_top = top;
    // One identical row per scan line. The right column and bottom line lie outside: (0, 0, 10, 5)
    // gives five rows of [0, 10).
    r.m_rows.assign(static_cast<std::size_t>(bottom - top), Row{{left, right}});
    return r;
}

Region Region::FromPolygonsF(const std::vector<std::vector<std::pair<double, double>>>& rings, int fillMode) {
    std::vector<Edge> edges;
    double minY = 1e18, maxY = -1e18;
    for (const auto& ring : rings) {
        std::size_t n = ring.size();
        if (n < 2)
            continue;
        for (std::size_t i = 0; i < n; ++i) {
            auto [x0, y0] = ring[i];
            // The modulo joins the last point to the first, so a ring need not repeat its starting
            // point.
            auto [x1, y1] = ring[(i + 1) % n];
            minY = std::min(minY, y0);
            maxY = std::max(maxY, y0);
            // A horizontal edge adds no crossing, and it would divide by zero in the formula
            // below.
            if (y0 == y1)
                continue;
            if (y0 < y1)
                edges.push_back({x0, y0, x1, y1, 1});
            else
                edges.push_back({x1, y1, x0, y0, -1});
        }
    }
    Region r;
    if (edges.empty())
        return r;
    int top = static_cast<int>(std::floor(minY));
    int bottom = static_cast<int>(std::ceil(maxY));
    // A drawing far outside any surface still stays bounded in memory.
    top = std::max(top, -(1 << 20));
    bottom = std::min(bottom, 1 << 20);
    if (bottom <= top)
        return r;
    r.m_top = top;
    r.m_rows.resize(static_cast<std::size_t>(bottom - top));
    std::vector<std::pair<double, int>> cross;
    for (int y = top; y < bottom; ++y) {
        // Rows are sampled at the pixel centres.
        double yc = y + 0.5;
        cross.clear();
        // The test is half-open in y, so when one edge ends and the next begins on the centre
        // line, the shared vertex counts once and not twice.
        for (const Edge& e : edges)
            if (e.y0 <= yc && yc < e.y1)
                cross.emplace_back(e.x0 + (yc - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir);
        std::sort(cross.begin(), cross.end());
        Row row;
        int winding = 0;
        for (std::size_t i = 0; i + 1 < cross.size(); ++i) {
            winding += cross[i].second;
            // Decides the stretch between crossings i and i + 1. Two nested squares drawn the same
            // way sum to 1, 2, 1, so WINDING fills the inner one; by parity the middle stretch has
            // i = 1 and stays a hole.
            bool inside = fillMode == WINDING ? winding != 0 : (i % 2) == 0;
            if (!inside)
                continue;
            // A pixel belongs when its centre lies between the crossings. Crossings 2.5 and 6.2
            // give ceil(2.0) = 2 and ceil(5.7) = 6, so pixels 2 to 5. A centre exactly on the left
            // crossing is in, one on the right is out.
            int x0 = static_cast<int>(std::ceil(cross[i].first - 0.5));
            int x1 = static_cast<int>(std::ceil(cross[i + 1].first - 0.5));
            if (x1 <= x0)
                continue;
            if (!row.empty() && row.back().second >= x0)
                row.back().second = std::max(row.back().second, x1);
            else
                row.emplace_back(x0, x1);
        }
        r.m_rows[static_cast<std::size_t>(y - top)] = std::move(row);
    }
    r.Trim();
    return r;
}

Region Region::FromPolygons(const POINT* points, const int* counts, int rings, int fillMode) {
    std::vector<std::vector<std::pair<double, double>>> all;
    // Runs on from ring to ring, so the points lie end to end: counts of 4 and 3 take points 0 to
    // 3, then 4 to 6. The array must hold as many points as the counts add up to.
    const POINT* p = points;
    for (int i = 0; i < rings; ++i) {
        std::vector<std::pair<double, double>> ring;
        for (int k = 0; k < counts[i]; ++k, ++p)
            ring.emplace_back(p->x, p->y);
        all.push_back(std::move(ring));
    }
    return FromPolygonsF(all, fillMode);
}

Region Region::FromEllipse(int left, int top, int right, int bottom) {
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    Region r;
    if (right - left < 1 || bottom - top < 1)
        return r;
    double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    r.m_top = top;
    r.m_rows.resize(static_cast<std::size_t>(bottom - top));
    for (int y = top; y < bottom; ++y) {
        // Distance of the row's centre from the middle, in units of ry. In a 10 x 10 box at 0, row
        // 0 has dy = -0.9 and q = 0.19, so hw is about 2.18 and the span is [3, 7).
        double dy = (y + 0.5 - cy) / ry;
        double q = 1 - dy * dy;
        if (q <= 0)
            continue;
        double hw = rx * std::sqrt(q);
        int x0 = static_cast<int>(std::ceil(cx - hw - 0.5));
        int x1 = static_cast<int>(std::ceil(cx + hw - 0.5));
        if (x1 > x0)
            r.m_rows[static_cast<std::size_t>(y - top)].emplace_back(x0, x1);
    }
    r.Trim();
    return r;
}

Region Region::FromRoundRect(int left, int top, int right, int bottom, int ew, int eh) {
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    // Clamped to the box, so facing corners can meet but not overlap. Negative sizes count by
    // their magnitude.
    ew = std::min(std::abs(ew), right - left);
    eh = std::min(std::abs(eh), bottom - top);
    // A radius under one pixel gives a plain rectangle.
    if (ew < 2 || eh < 2)
        return FromRect(left, top, right, bottom);
    // The corners are quarters of an ew x eh ellipse; the middle is straight.
    Region r;
    r.m_top = top;
    r.m_rows.resize(static_cast<std::size_t>(bottom - top));
    double rx = ew / 2.0, ry = eh / 2.0;
    for (int y = top; y < bottom; ++y) {
        double yc = y + 0.5;
        double inset = 0;
        double dy = 0;
        // dy is 0 along the straight part and rises toward 1 at the top and bottom. With top 0 and
        // a 10 x 10 corner ellipse, row 0 has dy = 0.9 and an inset of about 2.82, so a box
        // starting at x = 0 begins at pixel 3 there.
        if (yc < top + ry)
            dy = (top + ry - yc) / ry;
        else if (yc > bottom - ry)
            dy = (yc - (bottom - ry)) / ry;
        if (dy > 0) {
            double q = 1 - dy * dy;
            if (q <= 0)
                continue;
            inset = rx - rx * std::sqrt(q);
        }
        int x0 = static_cast<int>(std::ceil(left + inset - 0.5));
        int x1 = static_cast<int>(std::ceil(right - inset - 0.5));
        if (x1 > x0)
            r.m_rows[static_cast<std::size_t>(y - top)].emplace_back(x0, x1);
    }
    r.Trim();
    return r;
}

// Restores the normal form after rows were built one by one: the first and last rows hold spans,
// and a region without spans has no rows and top 0. Empty, Bounds and Kind rely on it. Empty rows
// in the middle stay, as they keep later rows at their right y.
void Region::Trim() {
    std::size_t first = 0;
    while (first < m_rows.size() && m_rows[first].empty())
        ++first;
    std::size_t last = m_rows.size();
    while (last > first && m_rows[last - 1].empty())
        --last;
    if (first == last) {
        m_rows.clear();
        m_top = 0;
        return;
    }
    // The tail goes first, because erasing the head would shift the rows and make last point
    // elsewhere.
    if (last < m_rows.size())
        m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(last), m_rows.end());
    if (first > 0) {
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(first));
        m_top += static_cast<int>(first);
    }
}

bool Region::Empty() const {
    return m_rows.empty();
}

// A y outside the region gives a shared empty row, so Combine can ask both operands about the same
// line. The reference points into the region and does not survive a change to its rows.
const Region::Row& Region::SpansAt(int y) const {
    static const Row none;
    if (y < m_top || y >= m_top + static_cast<int>(m_rows.size()))
        return none;
    return m_rows[static_cast<std::size_t>(y - m_top)];
}

bool Region::Contains(int x, int y) const {
    const Row& row = SpansAt(y);
    // Needs spans sorted and apart. It finds the first span ending beyond x, which holds x only if
    // it also starts at or before it: with [0, 5) and [8, 10), x = 5 reaches the second span and
    // is outside.
    auto it = std::upper_bound(row.begin(), row.end(), x, [](int v, const Span& s) { return v < s.second; });
    return it != row.end() && it->first <= x;
}

RECT Region::Bounds() const {
    RECT box{0, 0, 0, 0};
    if (m_rows.empty())
        return box;
    box.left = INT_MAX;
    box.right = INT_MIN;
    for (const Row& row : m_rows)
        if (!row.empty()) {
            // Spans are sorted, so the first and last of a row give its extent.
            box.left = std::min(box.left, row.front().first);
            box.right = std::max(box.right, row.back().second);
        }
    box.top = m_top;
    box.bottom = m_top + static_cast<int>(m_rows.size());
    return box;
}

int Region::Kind() const {
    if (m_rows.empty())
        return NULLREGION;
    // Simple means the same single span in each row. The size test comes first, so m_rows[0][0] is
    // read only once row 0 is known to have a span.
    for (const Row& row : m_rows)
        if (row.size() != 1 || row[0] != m_rows[0][0])
            return COMPLEXREGION;
    return SIMPLEREGION;
}

// Shifting both ends equally keeps the spans sorted and apart. Nothing is clamped, so the moved
// coordinates must still fit an int.
void Region::Offset(int dx, int dy) {
    m_top += dy;
    for (Row& row : m_rows)
        for (Span& s : row) {
            s.first += dx;
            s.second += dx;
        }
}

Region Region::Combine(const Region& a, const Region& b, int mode) {
    if (mode == RGN_COPY)
        return a;
    Region r;
    if (a.Empty() && b.Empty())
        return r;
    // An empty operand has no top worth using, so the other one decides. It may still push bottom
    // too far, but those rows come out empty and Trim removes them.
    int top = a.Empty() ? b.m_top : b.Empty() ? a.m_top : std::min(a.m_top, b.m_top);
    int bottom = std::max(a.m_top + a.RowCount(), b.m_top + b.RowCount());
    // Neither mode can yield a pixel outside a, so only the rows of a are visited. An empty a
    // leaves no rows and returns early.
    if (mode == RGN_AND || mode == RGN_DIFF) {
        top = a.m_top;
        bottom = a.m_top + a.RowCount();
    }
    if (bottom <= top)
        return r;
    r.m_top = top;
    r.m_rows.resize(static_cast<std::size_t>(bottom - top));
    for (int y = top; y < bottom; ++y)
        r.m_rows[static_cast<std::size_t>(y - top)] = CombineRows(a.SpansAt(y), b.SpansAt(y), mode);
    r.Trim();
    return r;
}

Region Region::Eroded(int times) const {
    // Nothing is left once the diamond of the erosion is wider than the region.
    RECT b = Bounds();
    // A pixel survives n passes only if everything within n steps of it is inside, which takes 2n
    // + 1 pixels each way: three passes need at least 7 x 7. The long long product cannot
    // overflow, and a huge count ends here without looping.
    if (times > 0 && 2LL * times + 1 > std::min<long long>(b.right - b.left, b.bottom - b.top))
        return Region{};
    Region r = *this;
    for (int i = 0; i < times && !r.Empty(); ++i) {
        // Intersecting the region with copies moved one pixel each way keeps a pixel only if its
        // four neighbours are inside too. A 5 x 5 square shrinks to 3 x 3, then to one pixel.
        Region left = r, right = r, up = r, down = r;
        left.Offset(-1, 0);
        right.Offset(1, 0);
        up.Offset(0, -1);
        down.Offset(0, 1);
        r = Combine(Combine(Combine(Combine(r, left, RGN_AND), right, RGN_AND), up, RGN_AND), down, RGN_AND);
    }
    return r;
}

bool Region::operator==(const Region& other) const {
    return m_top == other.m_top && m_rows == other.m_rows;
}

// Handles.

namespace {

HRGN Add(Region region) {
    return static_cast<HRGN>(gdi::AddObject(gdi::Kind::Region, gdi::RegionData{std::move(region)}));
}

Region* Find(HRGN handle) {
    // Keeps the found object alive after the return, so the pointer stays usable even if the
    // handle is deleted meanwhile. The next Find on this thread replaces it, so never hold two
    // results at once; EqualRgn copies its regions for that reason.
    static thread_local std::shared_ptr<gdi::Object> hold;
    hold = gdi::FindObject(handle, gdi::Kind::Region);
    auto* data = gdi::DataOf<gdi::RegionData>(hold);
    return data ? &data->region : nullptr;
}

} // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return Add(Region::FromRect(left, top, right, bottom));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
    if (!points || count < 0)
        return nullptr;
    // The single count serves as an array of one ring. Points that enclose no area become an empty
    // region, not an error.
    return Add(Region::FromPolygons(points, &count, 1, fillMode));
}

HRGN CreatePolyPolygonRgn(const POINT* points, const INT* counts, int rings, int fillMode) {
    if (!points || !counts || rings < 0)
        return nullptr;
    for (int i = 0; i < rings; ++i)
        if (counts[i] < 0)
            return nullptr;
    return Add(Region::FromPolygons(points, counts, rings, fillMode));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
    return Add(Region::FromEllipse(left, top, right, bottom));
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
    return Add(Region::FromRoundRect(left, top, right, bottom, width, height));
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
    auto d = gdi::FindObject(dest, gdi::Kind::Region);
    auto a = gdi::FindObject(src1, gdi::Kind::Region);
    // RGN_COPY has no use for src2, which may be null; standing in a for b lets the check below
    // pass.
    auto b = mode == RGN_COPY ? a : gdi::FindObject(src2, gdi::Kind::Region);
    if (!d || !a || !b || mode < RGN_AND || mode > RGN_COPY)
        return ERROR;
    // The result is complete before dest is touched, so dest may be the same handle as either
    // source.
    Region result = Region::Combine(gdi::DataOf<gdi::RegionData>(a)->region, gdi::DataOf<gdi::RegionData>(b)->region, mode);
    auto& target = gdi::DataOf<gdi::RegionData>(d)->region;
    target = std::move(result);
    return target.Kind();
}

BOOL PtInRegion(HRGN region, int x, int y) {
    Region* r = Find(region);
    return r && r->Contains(x, y) ? TRUE : FALSE;
}

int OffsetRgn(HRGN region, int dx, int dy) {
    Region* r = Find(region);
    if (!r)
        return ERROR;
    r->Offset(dx, dy);
    return r->Kind();
}

int GetRgnBox(HRGN region, RECT* box) {
    Region* r = Find(region);
    if (!r || !box)
        return ERROR;
    *box = r->Bounds();
    return r->Kind();
}

BOOL EqualRgn(HRGN a, HRGN b) {
    Region ra, rb;
    if (!GetRegionData(a, &ra) || !GetRegionData(b, &rb))
        return ERROR;
    return ra == rb ? TRUE : FALSE;
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
    Region* r = Find(region);
    if (!r)
        return FALSE;
    *r = Region::FromRect(left, top, right, bottom);
    return TRUE;
}

bool GetRegionData(HRGN region, Region* out) {
    Region* r = Find(region);
    if (!r)
        return false;
    // The copy is independent of the handle, so later changes to either leave the other alone. A
    // null out only tests the handle.
    if (out)
        *out = *r;
    return true;
}

} // namespace win
