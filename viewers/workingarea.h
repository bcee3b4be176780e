// Selection areas of the image editor: which pixels of a picture an
// operation touches. A rectangle or a polygon, each of which can be
// inverted (then it holds everything outside its shape within its outer
// rectangle). A polygon keeps its points and region moved to the corner of
// the rectangle it was built in, and is tested in those coordinates.
//
// Threads: an area belongs to its picture's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"

namespace viewers {

class CWorkingArea {
public:
    virtual ~CWorkingArea() = default;
    virtual win::BOOL Contains(win::POINT point) const = 0;
    virtual void GetBoundingRect(win::RECT* out) const = 0;
    virtual CWorkingArea* Clone(const win::RECT* rect) const = 0;
    virtual int IsPolygon() const = 0;
    virtual void Reset() = 0;
    virtual win::BOOL ToggleInverse() = 0;
    virtual win::BOOL IsInverse() const = 0;
    virtual void Offset(int dx, int dy) = 0;
    virtual const std::vector<win::POINT>* GetPoints() const = 0;
    // Polygons: the point count and the points, 32-bit little-endian each.
    virtual void StorePoints(std::vector<std::uint8_t>* archive) const = 0;

    win::RECT BoundingRect() const {
        win::RECT r;
        GetBoundingRect(&r);
        return r;
    }
};

class CRectWorkingArea final : public CWorkingArea {
public:
    CRectWorkingArea(const win::RECT& rect, const win::RECT& outer, win::BOOL inverse)
        : Rect(rect), OuterRect(outer), Inverse(inverse) {}

    win::BOOL Contains(win::POINT point) const override;
    void GetBoundingRect(win::RECT* out) const override { *out = Inverse ? OuterRect : Rect; }
    CWorkingArea* Clone(const win::RECT* rect) const override;
    int IsPolygon() const override { return 0; }
    void Reset() override {}
    win::BOOL ToggleInverse() override { return Inverse = !Inverse; }
    win::BOOL IsInverse() const override { return Inverse; }
    void Offset(int dx, int dy) override;
    const std::vector<win::POINT>* GetPoints() const override { return nullptr; }
    void StorePoints(std::vector<std::uint8_t>*) const override {}

    win::RECT Rect;
    win::RECT OuterRect;
    win::BOOL Inverse;
};

class CPolyWorkingArea final : public CWorkingArea {
public:
    CPolyWorkingArea(const std::vector<win::POINT>& points, const win::RECT& rect, const win::RECT& outer,
                     win::BOOL inverse);
    ~CPolyWorkingArea() override;
    CPolyWorkingArea(const CPolyWorkingArea&) = delete;
    CPolyWorkingArea& operator=(const CPolyWorkingArea&) = delete;

    win::BOOL Contains(win::POINT point) const override;
    void GetBoundingRect(win::RECT* out) const override { *out = Inverse ? OuterRect : Rect; }
    CWorkingArea* Clone(const win::RECT* rect) const override;
    int IsPolygon() const override { return 1; }
    void Reset() override { Points.clear(); }
    win::BOOL ToggleInverse() override { return Inverse = !Inverse; }
    win::BOOL IsInverse() const override { return Inverse; }
    void Offset(int dx, int dy) override;
    const std::vector<win::POINT>* GetPoints() const override { return &Points; }
    void StorePoints(std::vector<std::uint8_t>* archive) const override;

    win::RECT OuterRect;
    win::RECT Rect;
    win::HRGN Region = nullptr;
    std::vector<win::POINT> Points;
    win::BOOL Inverse;

private:
    void RebuildRegion();
};

// Line-drawing settings every picture carries; nothing reads them yet.
class CDrawLine {
public:
    CDrawLine();
    float Width = 1.0f;
    float Diagonal = 1.4142135f;
    int Levels = 128;
    int Switches[24];
};

// The 16.16 intensity table of the line drawing (1,025 entries), made by
// the first CDrawLine; the shift that goes with it.
const std::int32_t* IntensityTable();
int IntensityShift();
// Frees the table at exit.
void FreeIntensityTable();

} // namespace viewers
