// Regions as rows of pixel spans in device units. Every filled shape of the
// drawing layer becomes a Region first, so that what is painted, what clips
// and what PtInRegion answers are one set of pixels. A pixel belongs to a
// shape when its centre (x + 0.5, y + 0.5) lies inside the shape; edges on
// pixel boundaries therefore give GDI's inclusive-exclusive boxes.
//
// Threads: a Region is a value; the handles below live in the object table.
#pragma once

#include <utility>
#include <vector>

#include "platform/gdi/gditypes.h"

namespace win {

class HRBL_GDI_API Region {
public:
    using Span = std::pair<int, int>; // [first, end)
    using Row = std::vector<Span>;

    Region() = default;
    static Region FromRect(int left, int top, int right, int bottom);
    // Polygons are given as rings (counts[i] points each), in device units.
    static Region FromPolygons(const POINT* points, const int* counts, int rings, int fillMode);
    static Region FromPolygonsF(const std::vector<std::vector<std::pair<double, double>>>& rings, int fillMode);
    static Region FromEllipse(int left, int top, int right, int bottom);
    static Region FromRoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);

    bool Empty() const;
    bool Contains(int x, int y) const;
    RECT Bounds() const;
    // NULLREGION, SIMPLEREGION or COMPLEXREGION.
    int Kind() const;
    void Offset(int dx, int dy);
    static Region Combine(const Region& a, const Region& b, int mode);
    // The pixels of the region whose four neighbours are all inside, `times` times over.
    Region Eroded(int times) const;
    bool operator==(const Region& other) const;

    int Top() const { return m_top; }
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    const Row& RowAt(int index) const { return m_rows[static_cast<std::size_t>(index)]; }
    // Spans of device row y, empty outside.
    const Row& SpansAt(int y) const;

    template <typename F>
    void ForEachSpan(F&& f) const {
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            for (const Span& s : m_rows[i])
                f(m_top + static_cast<int>(i), s.first, s.second);
    }

private:
    void Trim();

    int m_top = 0;
    std::vector<Row> m_rows;
};

// Win32 region objects over Region.
HRBL_GDI_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRBL_GDI_API HRGN CreateRectRgnIndirect(const RECT* rect);
HRBL_GDI_API HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
HRBL_GDI_API HRGN CreatePolyPolygonRgn(const POINT* points, const INT* counts, int rings, int fillMode);
HRBL_GDI_API HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
HRBL_GDI_API HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
HRBL_GDI_API int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
HRBL_GDI_API BOOL PtInRegion(HRGN region, int x, int y);
HRBL_GDI_API int OffsetRgn(HRGN region, int dx, int dy);
HRBL_GDI_API int GetRgnBox(HRGN region, RECT* box);
HRBL_GDI_API BOOL EqualRgn(HRGN a, HRGN b);
HRBL_GDI_API BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
// The region of a live handle (a copy); false for any other handle.
HRBL_GDI_API bool GetRegionData(HRGN region, Region* out);

} // namespace win
