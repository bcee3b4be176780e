// The WPG renderer and its entry points.
#include "lumen/wpgrender.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lumen/cgmrender.h"
#include "lumen/drawingoutput.h"
#include "lumen/lumen32.h"
#include "lumen/metafiles.h"
#include "lumen/wpgbrush.h"
#include "platform/base/memory.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/palette.h"
#include "platform/gdi/printer.h"
#include "platform/gdi/region.h"
#include "platform/gdi/syscolors.h"
#include "platform/ui/windowdc.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// The four bytes every accepted file starts with; ReadWPGFile compares them before it looks at
// anything else.
constexpr std::uint8_t kSignature[4] = {0xFF, 'W', 'P', 'C'};
// Points of one object, whatever its count says (the record bounds it too).
constexpr int kObjectPointsMax = 1 << 20;

// Little-endian reads inside one record's data; reads past its end give
// zeros and mark the reader short.
struct Reader {
    // The bytes are borrowed: the reader neither copies nor frees them, so the file's buffer must
    // outlive it.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool shortRead = false;

    std::uint8_t U8() {
        // `at` stops at the end, so a truncated record yields zero coordinates and flags and is
        // still drawn as far as it goes.
        if (at >= size) {
            shortRead = true;
            return 0;
        }
        return data[at++];
    }
    std::uint16_t U16() {
        // The low byte is read in its own statement because C++ does not fix the order in which
        // the two sides of `|` are evaluated. In one expression the bytes could be swapped.
        const unsigned lo = U8();
        return static_cast<std::uint16_t>(lo | U8() << 8);
    }
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    std::uint32_t U32() {
        // As in U16, the low half has to be fetched first. The widening cast comes before the
        // shift so that a set top bit does not land in a signed int.
        const std::uint32_t lo = U16();
        return lo | static_cast<std::uint32_t>(U16()) << 16;
    }
    void Skip(std::size_t n) {
        // `n` is compared with what is left instead of testing `at + n`, which could wrap for a
        // large `n`. A skip that is too long parks the reader at the end.
        if (n > size - std::min(at, size)) {
            at = size;
            shortRead = true;
        } else {
            at += n;
        }
    }
    std::size_t Left() const { return at < size ? size - at : 0; }
};

// 16-bit coordinates, or 32-bit fixed point of which the upper half counts.
int Coordinate(Reader& r, bool wide) {
    if (!wide)
        return r.I16();
    // Little-endian order puts the fraction first, so it is read and dropped. 0x00058000 (5.5)
    // gives 5 and 0xFFFF8000 (-0.5) gives -1: fractions round down, not towards zero.
    r.U16();
    return r.I16();
}

// One variable-length integer: a byte, 0xFF for a 16-bit value, bit 15 of
// which asks for a further 16 bits below.
bool ReadWPGLength(const std::uint8_t* data, std::size_t size, std::size_t* at, std::uint32_t* out) {
    // Both helpers move the caller's position as they read, so after a failure `*at` may stand
    // part-way through the number. Callers give up on the record then.
    auto byte = [&](std::uint32_t* v) {
        if (*at >= size)
            return false;
        *v = data[(*at)++];
        return true;
    };
    auto word = [&](std::uint32_t* v) {
        std::uint32_t lo, hi;
        if (!byte(&lo) || !byte(&hi))
            return false;
        *v = lo | hi << 8;
        return true;
    };
    std::uint32_t v;
    if (!byte(&v))
        return false;
    // One byte holds the values 0 to 254; 255 is the escape and can't stand for itself.
    if (v != 0xFF) {
        *out = v;
        return true;
    }
    if (!word(&v))
        return false;
    // The first word is the upper half here, unlike the byte order inside each word. FF 34 12
    // gives 0x1234, while FF 01 80 34 12 reads 0x8001, drops bit 15 and gives 0x00011234.
    if (v & 0x8000) {
        std::uint32_t low;
        if (!word(&low))
            return false;
        v = (v & 0x7FFF) << 16 | low;
    }
    *out = v;
    return true;
}

// One record's header as ReadRecord found it. `start` is the offset of the data behind the header,
// so `start + length` is where the next record begins. `cls` stays 0 for version 1, whose headers
// have no such byte.
struct Record {
    int type = 0;
    int cls = 0;
    std::size_t start = 0;
    std::size_t length = 0;
};

// The record at `at`; false when its header or data leave the file.
bool ReadRecord(const std::uint8_t* data, std::size_t size, std::size_t at, bool version1, Record* r) {
    if (at >= size)
        return false;
    if (version1) {
        // A version-1 header is a type byte and a length. Version 2 has a class byte in front and
        // one more variable-length number before the length.
        r->cls = 0;
        r->type = data[at++];
    } else {
        if (at + 2 > size)
            return false;
        r->cls = data[at++];
        r->type = data[at++];
        // The value is not used, but its one, three or five bytes must be stepped over to find the
        // length.
        std::uint32_t extension;
        if (!ReadWPGLength(data, size, &at, &extension))
            return false;
    }
    std::uint32_t length;
    if (!ReadWPGLength(data, size, &at, &length))
        return false;
    // ReadWPGLength never moves `at` beyond `size`, so the subtraction can't wrap, whereas `at +
    // length` might. Passing this test is what lets DrawWPGRecord hand out `rec.length` bytes
    // unchecked.
    if (length > size - at)
        return false;
    r->start = at;
    r->length = length;
    return true;
}

// One pass over a file's records into one device context. It keeps what is private to the pass
// (the pen it made, the palette it displaced), while the attributes that carry over from record to
// record live in the viewer context, so two drawings must not run interleaved.
class WpgDrawing {
public:
    // Nothing is copied or selected yet. The context pointer may be null here; Run tests it before
    // any other method uses it.
    WpgDrawing(const std::uint8_t* data, std::size_t size, win::HDC dc, const WpgTransform& t)
        : m_data(data), m_size(size), m_dc(dc), m_t(t), m_ctx(State().context) {}
    void Run();

private:
    int DrawWPGRecord(const Record& rec);
    // Matrices can throw points far out: they are kept within an int.
    static int Clamped(double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); }
    // Picture units to device pixels. ComputeWPGTransform makes scaleY negative, because the
    // picture's y grows upwards and the device's downwards. With originY 600 and scaleY -0.6, a y
    // 1000 above the picture's origin lands on row 0.
    win::POINT Device(double x, double y) const {
        return win::POINT{Clamped(m_t.originX + (x - m_t.pictureX) * m_t.scaleX),
                          Clamped(m_t.originY + (y - m_t.pictureY) * m_t.scaleY)};
    }
    win::POINT Object(int x, int y) const;
    void Attributes(Reader& r);
    void ReplacePen();
    // Version 1.
    win::COLORREF Colour1(int index) const { return WPG1Colour(index); }
    void Line1(Reader& r);
    void Poly1(Reader& r, bool polygon);
    void Ellipse1(Reader& r);
    void ColourMap(Reader& r);
    // Version 2.
    void Polyline2(Reader& r);
    void Polycurve(Reader& r, bool attributes);
    void Rectangle2(Reader& r);
    void Arc2(Reader& r);
    void TextBlock(Reader& r);
    void TextData(Reader& r);
    void Outline(const std::vector<win::POINT>& points);
    // `points` is set for polygons only and borrowed from the caller's vector; the other kinds use
    // `box`, which must be ordered left to right and top to bottom. `ew` and `eh` are the corner
    // ellipse of a RoundRect.
    struct Shape {
        enum Kind { Polygon, Rect, RoundRect, Ellipse } kind;
        const std::vector<win::POINT>* points = nullptr;
        win::RECT box{};
        int ew = 0, eh = 0;
        bool winding = false;
    };
    // The inside of a shape as a region: the gradient over it when one is
    // active and allowed, else the current brush. Metafiles hold no
    // regions, so there the shape itself is drawn without a pen, one unit
    // larger to the right and below, which covers the region's pixels.
    void PaintShape(const Shape& shape, bool gradient);
    // Version-1 coordinates are 16-bit whatever precision is stored in the context; in version 2
    // the first record decides.
    bool Wide() const { return !m_ctx->WpgVersion1 && m_ctx->WpgPrecision32; }

    const std::uint8_t* m_data;
    std::size_t m_size;
    win::HDC m_dc;
    WpgTransform m_t;
    ViewerContext* m_ctx;
    // The pen this drawing created and must delete. It is null until the first ReplacePen
    // succeeds, so a pen that was in the device context before is not deleted by mistake.
    win::HPEN m_pen = nullptr;
    win::HGDIOBJ m_oldPen = nullptr;
    win::HGDIOBJ m_oldBrush = nullptr;
    // The palette that was selected before the first colour map; null means that no palette of
    // ours is selected.
    win::HPALETTE m_oldPalette = nullptr;
};

// An object's own matrix comes first, then its offset, both in picture units, and Device last. The
// order matters: an offset added before the matrix would be scaled and turned with the points.
win::POINT WpgDrawing::Object(int x, int y) const {
    double px = x, py = y;
    if (m_ctx->WpgHasMatrix) {
        const double* m = m_ctx->WpgMatrix; // m11, m22, m21, m12
        // The elements are stored in file order, not row by row: x takes m11 and m21 (indexes 0
        // and 2), y takes m12 and m22 (indexes 3 and 1).
        px = Clamped(x * m[0] + y * m[2]);
        py = Clamped(x * m[3] + y * m[1]);
    }
    if (m_ctx->WpgHasOffset) {
        px += m_ctx->WpgOffsetX;
        py += m_ctx->WpgOffsetY;
    }
    return Device(px, py);
}

// Reads the attribute block that leads a version-2 object and leaves the reader at the object's
// own data. The block's length depends on its flag bits, so even fields that aren't used must be
// skipped at their exact size, or the coordinates behind them would be read from the wrong place.
void WpgDrawing::Attributes(Reader& r) {
    ViewerContext& c = *m_ctx;
    // Everything is cleared first, since these fields live in the context and an object must not
    // inherit the matrix or fill flags of the one before it.
    c.CollectCurvePoints = 0;
    c.ClosedShape = 0;
    c.WpgFramed = 0;
    c.WpgWindingFill = 0;
    c.WpgHasMatrix = 0;
    c.WpgHasOffset = 0;
    c.WpgOffsetX = c.WpgOffsetY = 0;
    std::fill(std::begin(c.WpgMatrix), std::end(c.WpgMatrix), 0.0);
    const int a = r.U8();
    const int b = r.U8();
    // Signed 16.16 fixed point: 0x00018000 is 1.5, and the cast to a signed type makes 0xFFFF0000
    // come out as -1.
    auto fixed = [&r] { return static_cast<std::int32_t>(r.U32()) / 65536.0; };
    if (a & 0x80)
        r.Skip(4);
    if (a & 0x20)
        r.Skip(2);
    if (a & 0x10) {
        // With this bit the four matrix values follow together after a 4-byte field, so bits 0x08
        // and 0x04 are not looked at separately.
        r.Skip(4);
        for (double& v : c.WpgMatrix)
            v = fixed();
        c.WpgHasMatrix = 1;
    } else {
        if (a & 0x08) {
            c.WpgMatrix[0] = fixed();
            c.WpgMatrix[1] = fixed();
            c.WpgHasMatrix = 1;
        }
        if (a & 0x04) {
            c.WpgMatrix[2] = fixed();
            c.WpgMatrix[3] = fixed();
            c.WpgHasMatrix = 1;
        }
    }
    if (a & 0x02) {
        // A second reader, ended at most 12 bytes on, picks the two whole numbers out of the
        // field: x from bytes 2-3 and y from bytes 8-9. The main reader then skips the 12 bytes in
        // one go, whatever was taken from them.
        Reader offset{r.data, std::min(r.size, r.at + 12), r.at};
        offset.Skip(2);
        c.WpgOffsetX = offset.I16();
        offset.Skip(4);
        c.WpgOffsetY = offset.I16();
        c.WpgHasOffset = 1;
        r.Skip(12);
    }
    if (a & 0x01)
        r.Skip(8);
    // The winding and frame bits count only for an object that is filled (0x20) or closed (0x40);
    // otherwise all four flags keep the zeros set above.
    if (b & 0x60) {
        c.WpgWindingFill = (b & 0x10) != 0;
        c.CollectCurvePoints = (b & 0x20) != 0;
        c.ClosedShape = (b & 0x40) != 0;
        c.WpgFramed = (b & 0x80) != 0;
    }
}

// Makes the pen described by the context's style, width and colour current. Each record that
// changes one of the three calls it, as a GDI pen can't be altered once made.
void WpgDrawing::ReplacePen() {
    win::HPEN pen = win::CreatePen(m_ctx->WpgPenStyle, m_ctx->WpgPenWidth, m_ctx->WpgPenColor);
    // On failure the previous pen stays selected and owned, so drawing goes on with it.
    if (!pen)
        return;
    // The new pen is selected before the old one is deleted, because GDI does not delete a pen
    // that is still selected into a device context.
    win::SelectObject(m_dc, pen);
    if (m_pen)
        win::DeleteObject(m_pen);
    m_pen = pen;
}

void WpgDrawing::PaintShape(const Shape& shape, bool gradient) {
    const win::RECT& b = shape.box;
    // A polygon is tested by its points and the other kinds by their box, since `box` is left
    // empty for polygons. A shape that WithinReach refuses is dropped whole.
    if (shape.kind == Shape::Polygon ? !WithinReach(m_dc, shape.points->data(), shape.points->size())
                                     : !WithinReach(m_dc, b.left, b.top, b.right, b.bottom))
        return;
    if (!m_ctx->WpgMetafileMode) {
        win::HRGN region = nullptr;
        switch (shape.kind) {
        case Shape::Polygon:
            region = win::CreatePolygonRgn(shape.points->data(), static_cast<int>(shape.points->size()),
                                           shape.winding ? win::WINDING : win::ALTERNATE);
            break;
        case Shape::Rect: region = win::CreateRectRgn(b.left, b.top, b.right, b.bottom); break;
        case Shape::RoundRect: region = win::CreateRoundRectRgn(b.left, b.top, b.right, b.bottom, shape.ew, shape.eh); break;
        case Shape::Ellipse: region = win::CreateEllipticRgn(b.left, b.top, b.right, b.bottom); break;
        }
        // A region that could not be created just leaves the shape unfilled. FillWPGRegion does
        // not take the region over, so it is deleted here.
        if (region) {
            FillWPGRegion(m_dc, region, gradient);
            win::DeleteObject(region);
        }
        return;
    }
    // The null pen leaves the edge out: callers draw the outline themselves afterwards, and only
    // if the object has one.
    win::HGDIOBJ pen = win::SelectObject(m_dc, win::GetStockObject(win::NULL_PEN));
    switch (shape.kind) {
    case Shape::Polygon: {
        const int mode = win::SetPolyFillMode(m_dc, shape.winding ? win::WINDING : win::ALTERNATE);
        win::Polygon(m_dc, shape.points->data(), static_cast<int>(shape.points->size()));
        win::SetPolyFillMode(m_dc, mode);
        break;
    }
    case Shape::Rect: win::Rectangle(m_dc, b.left, b.top, b.right + 1, b.bottom + 1); break;
    case Shape::RoundRect: win::RoundRect(m_dc, b.left, b.top, b.right + 1, b.bottom + 1, shape.ew, shape.eh); break;
    case Shape::Ellipse: win::Ellipse(m_dc, b.left, b.top, b.right + 1, b.bottom + 1); break;
    }
    win::SelectObject(m_dc, pen);
}

void WpgDrawing::Line1(Reader& r) {
    const int x1 = r.U16(), y1 = r.U16(), x2 = r.U16(), y2 = r.U16();
    const win::POINT a = Device(x1, y1), b = Device(x2, y2);
    win::MoveToEx(m_dc, static_cast<std::uint16_t>(a.x), static_cast<std::uint16_t>(a.y), nullptr);
    win::LineTo(m_dc, static_cast<std::uint16_t>(b.x), static_cast<std::uint16_t>(b.y));
}

void WpgDrawing::Poly1(Reader& r, bool polygon) {
    // The stored count is limited by the bytes present, four to a point, so a false count can't
    // cause a huge reservation.
    const int count = std::min<int>(r.U16(), static_cast<int>(r.Left() / 4));
    std::vector<win::POINT> points;
    points.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // x gets its own statement because the order in which function arguments are evaluated is
        // not fixed; two reads inside one call could swap the coordinates.
        const int x = r.I16();
        points.push_back(Device(x, r.I16()));
    }
    if (points.empty() || !WithinReach(m_dc, points.data(), points.size()))
        return;
    // The interior goes first so that the outline lies on top of it. The shape's `winding` stays
    // false here, so overlapping parts of a version-1 polygon alternate between filled and empty.
    if (polygon && points.size() >= 3)
        PaintShape(Shape{Shape::Polygon, &points}, false);
    win::Polyline(m_dc, points.data(), count);
    if (polygon) {
        // Polyline neither uses nor moves the current position, so the closing edge back to the
        // first point needs its own MoveToEx.
        win::MoveToEx(m_dc, points.back().x, points.back().y, nullptr);
        win::LineTo(m_dc, points.front().x, points.front().y);
    }
}

void WpgDrawing::Ellipse1(Reader& r) {
    const int x = r.U16(), y = r.U16(), rx = r.U16(), ry = r.U16();
    const int rotation = r.U16(), start = r.U16(), end = r.U16();
    const int kind = r.U8() & 3;
    if (rotation != 0)
        return;
    // Picture y runs upwards, so `t`, made from the smaller y, is normally the larger device
    // value. That is why the box is put in order with min and max before it goes to PaintShape.
    const int l = static_cast<int>(m_t.originX + (x - rx) * m_t.scaleX);
    const int t = static_cast<int>(m_t.originY + (y - ry) * m_t.scaleY);
    const int rr = static_cast<int>(m_t.originX + (x + rx) * m_t.scaleX);
    const int b = static_cast<int>(m_t.originY + (y + ry) * m_t.scaleY);
    if (!WithinReach(m_dc, l, t, rr, b))
        return;
    // Both 359 and 360 count as the end of a full turn. Only a full ellipse goes through
    // PaintShape; it is then outlined with the null brush so that the outline doesn't fill it
    // again.
    if (start == 0 && (end == 360 || end == 359)) {
        if (kind)
            PaintShape(Shape{Shape::Ellipse, nullptr, win::RECT{std::min(l, rr), std::min(t, b), std::max(l, rr), std::max(t, b)}}, false);
        win::HGDIOBJ brush = win::SelectObject(m_dc, win::GetStockObject(win::NULL_BRUSH));
        win::Ellipse(m_dc, l, t, rr, b);
        win::SelectObject(m_dc, brush);
        return;
    }
    const double cx = m_t.originX + x * m_t.scaleX, cy = m_t.originY + y * m_t.scaleY;
    auto radial = [&](int a) {
        // GDI wants points on the two radial lines, not angles. Angles run counter-clockwise while
        // device y grows downwards, hence 360 - a: for 90 this is 270 degrees, with cosine 0 and
        // sine -1, a point 10000 above the centre. Only the direction counts, not the distance.
        const double radians = (360 - a) * 3.14159265358979 / 180;
        return win::POINT{static_cast<int>(cx + std::cos(radians) * 10000), static_cast<int>(cy + std::sin(radians) * 10000)};
    };
    const win::POINT s = radial(start), e = radial(end);
    // Chord and Pie fill with the current brush and draw the edge with the current pen in one
    // call, so partial ellipses need no PaintShape; Arc draws the curve alone.
    auto draw = kind == 2 ? win::Chord : kind == 1 ? win::Pie : win::Arc;
    draw(m_dc, l, t, rr, b, s.x, s.y, e.x, e.y);
}

void WpgDrawing::ColourMap(Reader& r) {
    r.U16(); // start index
    // The braced list is evaluated left to right, so Left() is taken after the count has been
    // read. The limits are 256 entries and the whole RGB triples present.
    const unsigned count = std::min<unsigned>({r.U16(), 256u, static_cast<unsigned>(r.Left() / 3)});
    // Room for the 4-byte LOGPALETTE header and 256 entries of 4 bytes. It is static because
    // PaletteWork keeps pointing to it after this drawing is gone.
    static std::uint8_t own[4 + 256 * 4];
    if (!m_ctx->PaletteWork)
        m_ctx->PaletteWork = own;
    auto* work = static_cast<win::LOGPALETTE*>(m_ctx->PaletteWork);
    work->palVersion = 0x300;
    work->palNumEntries = static_cast<win::WORD>(count);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t red = r.U8(), green = r.U8(), blue = r.U8();
        work->palPalEntry[i] = win::PALETTEENTRY{red, green, blue, 0};
    }
    if (m_ctx->CurrentPalette) {
        // The palette must be out of the device context before it can be deleted, so the one
        // displaced earlier goes back in first.
        if (m_oldPalette)
            win::SelectPalette(m_dc, m_oldPalette, win::FALSE);
        win::DeleteObject(m_ctx->CurrentPalette);
    }
    m_ctx->CurrentPalette = count ? win::CreatePalette(work) : nullptr;
    if (m_ctx->CurrentPalette) {
        win::HPALETTE previous = win::SelectPalette(m_dc, m_ctx->CurrentPalette, win::FALSE);
        // Only the first displaced palette is kept. With a second colour map, `previous` is again
        // that same palette, as it was reselected above.
        if (!m_oldPalette)
            m_oldPalette = previous;
        win::RealizePalette(m_dc);
    }
    // From here on WPG1Colour takes indexes from this map. Pens and brushes made earlier keep the
    // colour they were created with.
    m_ctx->WpgPaletteLoaded = 1;
}

// The outline of an object with the null brush.
void WpgDrawing::Outline(const std::vector<win::POINT>& points) {
    const int n = static_cast<int>(points.size());
    if (!WithinReach(m_dc, points.data(), points.size()))
        return;
    win::HGDIOBJ brush = win::SelectObject(m_dc, win::GetStockObject(win::NULL_BRUSH));
    // An open object is drawn as a line whether framed or not. A closed one needs the frame flag,
    // and Polygon adds the closing edge; closed without a frame draws no outline.
    if (!m_ctx->ClosedShape)
        win::Polyline(m_dc, points.data(), n);
    else if (m_ctx->WpgFramed)
        win::Polygon(m_dc, points.data(), n);
    win::SelectObject(m_dc, brush);
}

void WpgDrawing::Polyline2(Reader& r) {
    Attributes(r);
    const int each = Wide() ? 8 : 4;
    // Left() is evaluated after the count, as the braced list fixes the order. The count is
    // signed, so 0x8000 and above come out negative and are rejected below.
    const int count = std::min<int>({r.I16(), static_cast<int>(r.Left() / static_cast<std::size_t>(each)), kObjectPointsMax});
    if (count <= 0)
        return;
    std::vector<win::POINT> points;
    points.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int x = Coordinate(r, Wide());
        points.push_back(Object(x, Coordinate(r, Wide())));
    }
    // Two points enclose no area. Here the fill may be the active gradient, which Polycurve does
    // not allow for its shapes.
    if (m_ctx->CollectCurvePoints && count > 2) {
        Shape shape{Shape::Polygon, &points};
        shape.winding = m_ctx->WpgWindingFill != 0;
        PaintShape(shape, true);
    }
    Outline(points);
}

// Draws a chain of Bezier curves. Unfilled curves are drawn segment by segment; for filled ones
// the context gets a path buffer, whose points are afterwards read back as one polygon to fill and
// outline. Version 1 passes `attributes` as false and relies on the flags that Run cleared, so its
// curves are neither filled nor closed.
void WpgDrawing::Polycurve(Reader& r, bool attributes) {
    if (attributes)
        Attributes(r);
    const int each = Wide() ? 8 : 4;
    // Each curve point takes three coordinate pairs: 12 bytes with 16-bit coordinates, 24 with
    // 32-bit ones.
    const int count = std::min<int>({r.I16(), static_cast<int>(r.Left() / static_cast<std::size_t>(each * 3)),
                                     kObjectPointsMax / 3});
    if (count <= 0)
        return;
    // In-control, anchor and out-control of every point.
    std::vector<win::POINT> p;
    p.reserve(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count * 3; ++i) {
        const int x = Coordinate(r, Wide());
        p.push_back(Object(x, Coordinate(r, Wide())));
    }
    const bool filled = m_ctx->CollectCurvePoints != 0;
    if (filled) {
        // A buffer still held in the context is freed first, or its handle would be lost when the
        // new one is stored.
        if (m_ctx->PathBuffer)
            win::GlobalFree(m_ctx->PathBuffer);
        // Two 32-bit integers make 8 bytes a point. Capacity and point count are in points, not
        // bytes. GHND gives movable memory, so the handle has to be locked before it is read.
        m_ctx->PathBuffer = win::GlobalAlloc(win::GHND, static_cast<std::size_t>(count) * 3 * 8);
        m_ctx->PathPointCount = 0;
        m_ctx->PathCapacity = m_ctx->PathBuffer ? count * 3 : 0;
        if (!m_ctx->PathBuffer)
            return;
    }
    auto segment = [&](const win::POINT& a, const win::POINT& b, const win::POINT& c, const win::POINT& d) {
        const win::POINT control[4] = {a, b, c, d};
        if (!WithinReach(m_dc, control, 4))
            return;
        DrawBezierSegments(m_dc, a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y);
    };
    // Point i has its in-control at 3i, anchor at 3i+1 and out-control at 3i+2. A segment runs
    // from anchor to anchor, so with two points it uses p[1], p[2], p[3] and p[4].
    for (int i = 0; i + 1 < count; ++i)
        segment(p[i * 3 + 1], p[i * 3 + 2], p[(i + 1) * 3], p[(i + 1) * 3 + 1]);
    // The closing segment leaves the last anchor by its out-control and enters the first by its
    // in-control: p[4], p[5], p[0], p[1] for two points.
    if (m_ctx->ClosedShape)
        segment(p[(count - 1) * 3 + 1], p[(count - 1) * 3 + 2], p[0], p[1]);
    if (!filled)
        return;
    // The points are copied out so that the buffer can be unlocked before any painting starts.
    std::vector<win::POINT> collected(static_cast<std::size_t>(std::max(m_ctx->PathPointCount, 0)));
    if (auto* points = static_cast<const std::int32_t*>(win::GlobalLock(m_ctx->PathBuffer))) {
        for (std::size_t i = 0; i < collected.size(); ++i)
            collected[i] = win::POINT{points[i * 2], points[i * 2 + 1]};
        win::GlobalUnlock(m_ctx->PathBuffer);
    }
    if (collected.size() >= 3) {
        Shape shape{Shape::Polygon, &collected};
        shape.winding = m_ctx->WpgWindingFill != 0;
        PaintShape(shape, false);
    }
    if (!collected.empty())
        Outline(collected);
    // Handle and counts are cleared together; a stale handle in the context would be freed a
    // second time by the next filled curve.
    win::GlobalFree(m_ctx->PathBuffer);
    m_ctx->PathBuffer = nullptr;
    m_ctx->PathPointCount = 0;
    m_ctx->PathCapacity = 0;
}

// Orders two opposite corners into a RECT. It is needed because the y flip, or a matrix with
// negative scale, can put either corner first.
win::RECT Normal(win::POINT a, win::POINT b) {
    return win::RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void WpgDrawing::Rectangle2(Reader& r) {
    Attributes(r);
    const bool wide = Wide();
    const int x1 = Coordinate(r, wide), y1 = Coordinate(r, wide), x2 = Coordinate(r, wide), y2 = Coordinate(r, wide);
    const int rx = Coordinate(r, wide), ry = Coordinate(r, wide);
    const win::RECT box = Normal(Object(x1, y1), Object(x2, y2));
    // The corner sizes take only the size of the scale, as a negative one would make them
    // negative. Adding 0.5 rounds to the nearest pixel: 10 units at 0.25 give 2.5 and so 3.
    const int sx = static_cast<int>(std::abs(m_t.scaleX) * rx + 0.5);
    const int sy = static_cast<int>(std::abs(m_t.scaleY) * ry + 0.5);
    const bool filled = m_ctx->CollectCurvePoints != 0;
    if (filled) {
        // If either corner size rounds to 0, the rectangle is drawn with square corners. Only the
        // square form may take the gradient.
        Shape shape{sx && sy ? Shape::RoundRect : Shape::Rect, nullptr, box, sx, sy};
        PaintShape(shape, !(sx && sy));
    }
    if (m_ctx->WpgFramed && WithinReach(m_dc, box.left, box.top, box.right, box.bottom)) {
        win::HGDIOBJ brush = win::SelectObject(m_dc, win::GetStockObject(win::NULL_BRUSH));
        if (sx && sy)
            win::RoundRect(m_dc, box.left, box.top, box.right, box.bottom, sx, sy);
        else
            win::Rectangle(m_dc, box.left, box.top, box.right, box.bottom);
        win::SelectObject(m_dc, brush);
    }
}

void WpgDrawing::Arc2(Reader& r) {
    Attributes(r);
    const bool wide = Wide();
    const int cx = Coordinate(r, wide), cy = Coordinate(r, wide);
    const int rx = Coordinate(r, wide), ry = Coordinate(r, wide);
    const int sx = Coordinate(r, wide), sy = Coordinate(r, wide);
    const int ex = Coordinate(r, wide), ey = Coordinate(r, wide);
    const int close = r.U16();
    const win::RECT box = Normal(Object(cx - rx, cy - ry), Object(cx + rx, cy + ry));
    const bool filled = m_ctx->CollectCurvePoints != 0;
    if (!WithinReach(m_dc, box.left, box.top, box.right, box.bottom))
        return;
    // Equal start and end points mean the full ellipse. The start and end are relative to the
    // centre, so Object is given cx + sx and not sx alone.
    if (sx == ex && sy == ey) {
        if (filled)
            PaintShape(Shape{Shape::Ellipse, nullptr, box}, true);
        if (m_ctx->WpgFramed) {
            win::HGDIOBJ brush = win::SelectObject(m_dc, win::GetStockObject(win::NULL_BRUSH));
            win::Ellipse(m_dc, box.left, box.top, box.right, box.bottom);
            win::SelectObject(m_dc, brush);
        }
        return;
    }
    if (!m_ctx->ClosedShape)
        return;
    const win::POINT s = Object(cx + sx, cy + sy), e = Object(cx + ex, cy + ey);
    // Fill and edge come from one Chord or Pie call, so a part that isn't wanted is switched off
    // by a null brush or null pen. A null handle in `brush` or `pen` records that nothing was
    // replaced and nothing needs restoring.
    win::HGDIOBJ brush = filled ? nullptr : win::SelectObject(m_dc, win::GetStockObject(win::NULL_BRUSH));
    win::HGDIOBJ pen = m_ctx->WpgFramed ? nullptr : win::SelectObject(m_dc, win::GetStockObject(win::NULL_PEN));
    (close ? win::Chord : win::Pie)(m_dc, box.left, box.top, box.right, box.bottom, s.x, s.y, e.x, e.y);
    if (brush)
        win::SelectObject(m_dc, brush);
    if (pen)
        win::SelectObject(m_dc, pen);
}

// Draws nothing itself: it leaves the box in the context for the TextData record that follows.
// After the y flip the second corner is the upper one, so its y becomes the top.
void WpgDrawing::TextBlock(Reader& r) {
    Attributes(r);
    const bool wide = Wide();
    const int x1 = Coordinate(r, wide), y1 = Coordinate(r, wide), x2 = Coordinate(r, wide), y2 = Coordinate(r, wide);
    const win::POINT a = Object(x1, y1), b = Object(x2, y2);
    m_ctx->WpgTextRect = win::RECT{a.x, b.y, std::min(b.x, m_ctx->PreviewWidth), a.y};
}

// Walks the text stream once, gathering font and alignment from the function codes until the first
// run of printable characters, then draws that run in the box of the last TextBlock. It works on
// the record's bytes directly and doesn't move the reader.
void WpgDrawing::TextData(Reader& r) {
    const win::RECT box = m_ctx->WpgTextRect;
    // Run does not clear the box, so this catches an empty or inverted one only.
    if (box.right <= box.left || box.bottom <= box.top)
        return;
    const int dpi = m_ctx->LogPixelsY > 0 ? m_ctx->LogPixelsY : 96;
    win::LOGFONTA font{};
    // The default of 8 points in device pixels, rounded: at 96 dpi (768 + 36) / 72 gives 11. The
    // minus sign asks for character height without internal leading.
    font.lfHeight = -((8 * dpi + 36) / 72);
    std::strcpy(font.lfFaceName, "MS Sans Serif");
    win::UINT align = 0;
    const std::uint8_t* s = r.data;
    const std::size_t n = r.size;
    std::size_t i = 0;
    std::string text;
    while (i < n) {
        const std::uint8_t c = s[i];
        if (c >= 0xF0) {
            // A fixed-length function runs to the next of the same byte.
            const void* close = std::memchr(s + i + 1, c, n - i - 1);
            i = close ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - s) + 1 : n;
        } else if (c >= 0xD0) {
            const std::size_t group = i;
            const int sub = group + 1 < n ? s[group + 1] : 0;
            // A group carries its own length in bytes 2-3, low byte first, counted from its first
            // byte. Lengths below 4 are raised to 4, the size of the header, so the walk always
            // moves on.
            const std::size_t size = group + 3 < n ? static_cast<std::size_t>(s[group + 2] | s[group + 3] << 8) : 0;
            const std::size_t end = std::min(n, group + std::max<std::size_t>(size, 4));
            // Offsets count from the group's first byte. A word that isn't wholly inside the group
            // reads as 0, so short groups need no separate checks.
            auto word = [&](std::size_t at) {
                return group + at + 1 < end ? static_cast<unsigned>(s[group + at] | s[group + at + 1] << 8) : 0u;
            };
            if (c == 0xD4 && sub == 0x1B) {
                // The size is stored in 3600ths of an inch: 600 at 96 dpi gives 96 * 600 / 3600 =
                // 16 pixels.
                const int v = static_cast<int>(dpi * static_cast<long>(word(10)) / 3600);
                font.lfWidth = v;
                font.lfHeight = -v;
            } else if (c == 0xD4 && sub == 0x1A && word(40) != 0) {
                std::string face;
                // Two bytes a character, of which the low one is kept. 31 characters is the limit
                // because lfFaceName has 32 places, the last for the terminating zero.
                for (std::size_t at = 42; face.size() < 31; at += 2) {
                    const unsigned ch = word(at);
                    if (group + at + 1 >= end || ch == 0)
                        break;
                    face.push_back(static_cast<char>(ch & 0xFF));
                }
                std::strncpy(font.lfFaceName, face.c_str(), 31);
                font.lfFaceName[31] = '\0';
                // Weight and slant are found by searching the face name, with case ignored; "Arial
                // Bold Italic" sets both.
                std::string upper = face;
                for (char& ch : upper)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                if (upper.find("ITALIC") != std::string::npos)
                    font.lfItalic = 1;
                if (upper.find("BOLD") != std::string::npos)
                    font.lfWeight = 700;
            } else if (c == 0xD3 && sub == 5 && group + 7 < end) {
                const int a = s[group + 7];
                align = a == 2 ? win::TA_CENTER : a == 3 ? win::TA_RIGHT : 0;
            }
            // Always past the group's header, never past the record.
            i = end;
        } else if (c >= 0x20 && c < 0x80) {
            // The first run ends the walk: later codes and text in the record are not looked at,
            // so one call draws one line in one font.
            while (i < n && s[i] >= 0x20 && s[i] < 0x80)
                text.push_back(static_cast<char>(s[i++]));
            break;
        } else {
            ++i;
        }
    }
    if (text.empty())
        return;
    win::HFONT handle = win::CreateFontIndirectA(&font);
    win::HGDIOBJ old = win::SelectObject(m_dc, handle);
    win::SIZE extent{};
    win::GetTextExtentPoint32A(m_dc, text.c_str(), static_cast<int>(text.size()), &extent);
    const int width = box.right - box.left;
    // Text wider than the box is made narrower, not clipped or wrapped. The average character
    // width is scaled by box over extent: 7 * 100 / 140 gives 5.
    if (extent.cx > width && extent.cx > 0) {
        // A width of 0 lets GDI choose, so there is no number to scale until the real average is
        // asked from the selected font.
        if (font.lfWidth == 0) {
            win::TEXTMETRICA tm{};
            win::GetTextMetricsA(m_dc, &tm);
            font.lfWidth = tm.tmAveCharWidth;
        }
        font.lfWidth = static_cast<int>(static_cast<long long>(font.lfWidth) * width / extent.cx);
        // 0 must not come out of the division, as it would mean the default width again and undo
        // the narrowing.
        if (font.lfWidth < 1)
            font.lfWidth = 1;
        // The first font is deselected before it is deleted, and `old` is fetched anew so that the
        // restore at the end still puts back the font from before this call.
        win::SelectObject(m_dc, old);
        win::DeleteObject(handle);
        handle = win::CreateFontIndirectA(&font);
        old = win::SelectObject(m_dc, handle);
    }
    win::SetTextAlign(m_dc, align);
    win::ExtTextOutA(m_dc, box.left, box.top, 0, nullptr, text.c_str(), static_cast<win::UINT>(text.size()), nullptr);
    win::SetTextAlign(m_dc, 0);
    win::SelectObject(m_dc, old);
    win::DeleteObject(handle);
}

// Carries out one record and returns its type, by which Run sees the end of the drawing. The same
// type number means different things in the two versions, hence two separate switches. Types
// without a case change nothing.
int WpgDrawing::DrawWPGRecord(const Record& rec) {
    Reader r{m_data + rec.start, rec.length};
    if (m_ctx->WpgVersion1) {
        switch (rec.type) {
        case 0x01: SelectWPG1Brush(m_dc, WpgData{r.data, r.size}, kWpgBrushFill); break;
        case 0x02: {
            const int style = r.U8();
            const int index = r.U8();
            // Style 0 gives an invisible pen and all others a solid one; width is fixed at 1 for
            // version 1.
            m_ctx->WpgPenStyle = static_cast<std::int16_t>(style == 0 ? win::PS_NULL : win::PS_SOLID);
            m_ctx->WpgPenWidth = 1;
            m_ctx->WpgPenColor = Colour1(index);
            ReplacePen();
            break;
        }
        case 0x05: Line1(r); break;
        case 0x06: Poly1(r, false); break;
        case 0x08: Poly1(r, true); break;
        case 0x09: Ellipse1(r); break;
        case 0x0E: ColourMap(r); break;
        case 0x13:
            // The points follow a 4-byte field in version 1, where version 2 has the attribute
            // block.
            r.Skip(4);
            Polycurve(r, false);
            break;
        default: break;
        }
        return rec.type;
    }
    const WpgData data{r.data, r.size};
    switch (rec.type) {
    case 0x0F: TextData(r); break;
    case 0x15: case 0x16: Polyline2(r); break;
    case 0x17: Polycurve(r, true); break;
    case 0x18: Rectangle2(r); break;
    case 0x19: Arc2(r); break;
    case 0x1D: TextBlock(r); break;
    case 0x25: case 0x26: {
        const bool wide = rec.type == 0x26;
        const int red = wide ? r.U16() & 0xFF : r.U8();
        const int green = wide ? r.U16() & 0xFF : r.U8();
        const int blue = wide ? r.U16() & 0xFF : r.U8();
        m_ctx->WpgPenColor = win::RGB(red, green, blue);
        ReplacePen();
        break;
    }
    case 0x29: {
        // The style numbers are grouped into the GDI styles: 1-4 dash, 5-7 dot, and from 8 to 15
        // even ones dash-dot and odd ones dash-dot-dot. Above 15 the previous style stays.
        const int v = r.U16();
        if (v == 0)
            m_ctx->WpgPenStyle = win::PS_SOLID;
        else if (v <= 4)
            m_ctx->WpgPenStyle = win::PS_DASH;
        else if (v <= 7)
            m_ctx->WpgPenStyle = win::PS_DOT;
        else if (v <= 15)
            m_ctx->WpgPenStyle = static_cast<std::int16_t>(v % 2 ? win::PS_DASHDOTDOT : win::PS_DASHDOT);
        ReplacePen();
        break;
    }
    case 0x2B:
        // Pen width follows the horizontal scale and is clamped to what the 16-bit field can hold.
        // 5 units at 0.6 give 3; a thin pen that falls to 0 is still drawn, as GDI takes width 0
        // as one pixel.
        m_ctx->WpgPenWidth = static_cast<std::int16_t>(std::clamp(r.I16() * m_t.scaleX, -32768.0, 32767.0));
        ReplacePen();
        break;
    case 0x2F: case 0x30: SetWPGGradient(data); break;
    case 0x31: case 0x32:
        if (rec.cls != 3)
            SelectWPG2Brush(m_dc, data, rec.type == 0x31 ? kWpgBrushFore : kWpgBrushFore16);
        break;
    case 0x33: case 0x34: SelectWPG2Brush(m_dc, data, rec.type == 0x33 ? kWpgBrushBack : kWpgBrushBack16); break;
    case 0x35: SelectWPG2Brush(m_dc, data, kWpgBrushPattern); break;
    default: break;
    }
    return rec.type;
}

// Sets the shared context and the device context to a known start, feeds the records one by one to
// DrawWPGRecord, then takes its own objects out again. The start values matter because the context
// keeps what the last drawing left in it.
void WpgDrawing::Run() {
    if (!m_ctx || !m_dc)
        return;
    const bool v1 = m_ctx->WpgVersion1 != 0;
    std::size_t at = 16;
    if (!v1) {
        // The records start right after the 16-byte header in version 1; version 2 stores the
        // offset in bytes 4-7. The top byte is widened before its shift, since 0x80 << 24 in an
        // int would turn negative and become a huge offset.
        at = m_size >= 8 ? static_cast<std::size_t>(m_data[4] | m_data[5] << 8 | m_data[6] << 16) |
                               static_cast<std::size_t>(m_data[7]) << 24
                         : m_size;
    }
    m_oldBrush = win::GetCurrentObject(m_dc, win::OBJ_BRUSH);
    m_oldPen = win::GetCurrentObject(m_dc, win::OBJ_PEN);
    if (v1)
        SelectWPG1Brush(m_dc, {}, kWpgBrushSetUp);
    else
        SelectWPG2Brush(m_dc, {}, kWpgBrushSetUp);
    m_ctx->WpgPenColor = 0;
    m_ctx->WpgPenWidth = 1;
    m_ctx->WpgPenStyle = win::PS_SOLID;
    ReplacePen();
    // Until a colour map arrives, version-1 indexes go through the fixed 16-colour table, even if
    // an earlier file has left its palette in the context.
    m_ctx->WpgPaletteLoaded = 0;
    m_ctx->WpgGradientType = 0;
    m_ctx->WpgGradientSet = 0;
    // Curves of version 1 take no flags from an earlier drawing.
    m_ctx->CollectCurvePoints = 0;
    m_ctx->ClosedShape = 0;
    m_ctx->WpgFramed = 0;
    m_ctx->WpgHasMatrix = 0;
    m_ctx->WpgHasOffset = 0;
    const int endType = v1 ? 0x10 : 0x02;
    Record rec;
    // Ends at a record that does not fit in the file, at type 0 or at the version's end record.
    // What was drawn up to then stays.
    while (ReadRecord(m_data, m_size, at, v1, &rec)) {
        const int type = DrawWPGRecord(rec);
        if (type == 0 || type == endType)
            break;
        // A header takes at least two bytes, so the position grows even for a record of length 0
        // and the loop can't stand still.
        at = rec.start + rec.length;
    }
    ReleaseWPGBrushes(m_dc);
    // A stock pen replaces ours first so that ours can be deleted.
    win::SelectObject(m_dc, win::GetStockObject(win::BLACK_PEN));
    if (m_pen)
        win::DeleteObject(m_pen);
    // The colour map's palette only leaves the device context here. It stays in the context's
    // CurrentPalette until the next ColourMap deletes it.
    if (m_oldPalette)
        win::SelectPalette(m_dc, m_oldPalette, win::FALSE);
    m_ctx->CollectCurvePoints = 0;
}

// Uses the context without a test, so it may be called only after ReadWPGFile or
// ComputeWPGTransform has succeeded; both fail without a context. Each caller that sets a flag
// puts both back to 0 after drawing.
void SetFlags(int metafile, int print) {
    ViewerContext* ctx = State().context;
    ctx->WpgMetafileMode = static_cast<std::int16_t>(metafile);
    ctx->DrawingForPrint = print;
}

// A memory metafile of the picture fitted to the screen; F in `fitted`.
win::HMETAFILE RecordPicture(const DrawingFile& file, const char* metafilePath, win::RECT* fitted) {
    WpgTransform t;
    win::RECT f{};
    const bool computed = ComputeWPGTransform(file.data(), file.size(), &t, &f, ScreenArea());
    // A null path makes GDI keep the metafile in memory; otherwise it is written to that file.
    win::HDC recorder = win::CreateMetaFileA(metafilePath);
    if (!recorder)
        return nullptr;
    if (computed) {
        // The window extent is the size of the fitted picture and the mapping is anisotropic, so
        // whoever plays the metafile can stretch it to any viewport.
        win::SetMapMode(recorder, win::MM_ANISOTROPIC);
        win::SetWindowOrgEx(recorder, 0, 0, nullptr);
        win::SetWindowExtEx(recorder, f.right - f.left, f.bottom - f.top, nullptr);
        // The fit is centred in the screen area, but a metafile should start at (0, 0), so the
        // margin is taken off the origin.
        t.originX -= f.left;
        t.originY -= f.top;
        SetFlags(1, 0);
        DrawWPG(file.data(), file.size(), recorder, t);
        SetFlags(0, 0);
    }
    if (fitted)
        *fitted = f;
    return win::CloseMetaFile(recorder);
}

} // namespace

// Returns 1 with the file's bytes held in `file`, or 0 with nothing kept. It also sets the version
// flag in the context, which ComputeWPGTransform and the drawing depend on, so it must come before
// both and no other WPG file may be read in between.
int ReadWPGFile(const char* path, DrawingFile* file) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 0;
    ctx->WpgVersion1 = 0;
    if (file->Read(path) != DrawingFile::Result::Read)
        return 0;
    const std::uint8_t* d = file->data();
    // The size is tested first, which makes the header bytes up to 15 readable for the tests here
    // and for the version byte below.
    if (file->size() < 16 || std::memcmp(d, kSignature, 4) != 0 || d[9] != 0x16) {
        file->Free();
        return 0;
    }
    if (d[10] < 2)
        ctx->WpgVersion1 = 1;
    return 1;
}

// Finds the picture's bounds in its first record and fits them centred into `target` with the
// proportions kept. It also stores the coordinate precision that DrawWPG reads by, so it has to
// run before each drawing. On false, `t` and `fitted` are left as they were.
bool ComputeWPGTransform(const std::uint8_t* data, std::size_t size, WpgTransform* t, win::RECT* fitted,
                         const win::RECT& target) {
    ViewerContext* ctx = State().context;
    if (!ctx || size < 16)
        return false;
    int x = 0, y = 0, width = 0, height = 0;
    if (!ctx->WpgVersion1) {
        const std::size_t first = static_cast<std::size_t>(data[4] | data[5] << 8 | data[6] << 16) |
                                  static_cast<std::size_t>(data[7]) << 24;
        Record rec;
        if (!ReadRecord(data, size, first, false, &rec) || rec.type != 1)
            return false;
        // Two 16-bit resolutions, the precision byte, then the bounds taken
        // for the picture (the viewport; the image extents that follow are
        // not read). Offsets count from the data, whatever the length's form.
        Reader r{data + rec.start, rec.length};
        r.Skip(4);
        ctx->WpgPrecision32 = r.U8();
        const bool wide = ctx->WpgPrecision32 != 0;
        const int x1 = Coordinate(r, wide), y1 = Coordinate(r, wide), x2 = Coordinate(r, wide), y2 = Coordinate(r, wide);
        x = x1;
        y = y1;
        width = x2 - x1;
        height = y2 - y1;
    } else {
        ctx->WpgPrecision32 = 0;
        // Version 1 must begin with this record; its width and height are signed 16-bit values at
        // bytes 20 to 23, and the picture's origin is (0, 0).
        if (size < 24 || data[16] != 0x0F)
            return false;
        width = static_cast<std::int16_t>(data[20] | data[21] << 8);
        height = static_cast<std::int16_t>(data[22] | data[23] << 8);
    }
    // Both are divisors below.
    if (width == 0 || height == 0)
        return false;
    ctx->PreviewOriginX = x;
    ctx->PreviewOriginY = y;
    ctx->FrameWidth = width;
    ctx->FrameHeight = height;
    const int W = target.right - target.left, H = target.bottom - target.top;
    const double sx = static_cast<double>(W) / width, sy = static_cast<double>(H) / height;
    win::RECT f;
    // The smaller scale decides, and the other direction gets equal margins. A 1000 x 1000 picture
    // in 800 x 600 has 0.8 and 0.6, so the width becomes 600, m is 100 and the box runs from 100
    // to 700.
    if (sx >= sy) {
        const int m = static_cast<int>((W - width * sy) * 0.5);
        f = win::RECT{target.left + m, target.top, target.right - m, target.bottom};
    } else {
        const int m = static_cast<int>((H - height * sx) * 0.5);
        f = win::RECT{target.left, target.top + m, target.right, target.bottom - m};
    }
    // Worked out again from the box, as its margins were cut to whole pixels. Top minus bottom
    // makes scaleY negative, and originY is the bottom edge: in the example -0.6 and 600.
    t->scaleX = static_cast<double>(f.right - f.left) / width;
    t->scaleY = static_cast<double>(f.top - f.bottom) / height;
    t->originX = f.left;
    t->originY = f.bottom;
    t->pictureX = x;
    t->pictureY = y;
    if (fitted)
        *fitted = f;
    return true;
}

void DrawWPG(const std::uint8_t* data, std::size_t size, win::HDC dc, const WpgTransform& transform) {
    WpgDrawing drawing(data, size, dc, transform);
    drawing.Run();
}

// The result tells whether the file was read as WPG, not whether anything was drawn: a file
// without usable bounds still gives 1.
int PreviewWPGFile(win::HWND window, const char* path) {
    ViewerContext* ctx = State().context;
    DrawingFile file;
    if (!ctx || !ReadWPGFile(path, &file))
        return 0;
    WpgTransform t;
    if (ComputeWPGTransform(file.data(), file.size(), &t, nullptr, win::RECT{0, 0, ctx->PreviewWidth, ctx->PreviewHeight})) {
        if (win::HDC dc = win::GetDC(window)) {
            SetFlags(0, 0);
            DrawWPG(file.data(), file.size(), dc, t);
            win::ReleaseDC(window, dc);
        }
    }
    return 1;
}

// Draws into a bitmap of the preview's size that the caller then owns. If the bounds can't be
// used, the result is a plain white bitmap and not null.
win::HBITMAP WPGFileToBitmap(const char* path) {
    ViewerContext* ctx = State().context;
    if (!ctx || ctx->PreviewWidth <= 0 || ctx->PreviewHeight <= 0)
        return nullptr;
    const int w = ctx->PreviewWidth, h = ctx->PreviewHeight;
    DrawingFile file;
    if (!ReadWPGFile(path, &file))
        return nullptr;
    WpgTransform t;
    const bool computed = ComputeWPGTransform(file.data(), file.size(), &t, nullptr, win::RECT{0, 0, w, h});
    win::HDC screen = win::CreateDCA(nullptr, "DISPLAY", nullptr, nullptr);
    win::HDC memory = win::CreateCompatibleDC(screen);
    win::HBITMAP bitmap = win::CreateCompatibleBitmap(screen, w, h);
    if (memory && bitmap) {
        win::HGDIOBJ old = win::SelectObject(memory, bitmap);
        // A new bitmap's contents are undefined, and the drawing covers only its own shapes.
        win::PatBlt(memory, 0, 0, w, h, win::WHITENESS);
        SetFlags(0, 0);
        if (computed)
            DrawWPG(file.data(), file.size(), memory, t);
        // The bitmap has to leave the memory device context before that is deleted, so that the
        // caller gets it unselected.
        win::SelectObject(memory, old);
    }
    if (memory)
        win::DeleteDC(memory);
    if (screen)
        win::DeleteDC(screen);
    return bitmap;
}

win::HMETAFILE WPGFileToMetafile(const char* path) {
    DrawingFile file;
    if (!ReadWPGFile(path, &file))
        return nullptr;
    win::RECT f;
    win::HMETAFILE metafile = RecordPicture(file, nullptr, &f);
    SetPlaceableBounds(static_cast<short>(f.left), static_cast<short>(f.top), static_cast<short>(f.right),
                       static_cast<short>(f.bottom));
    return metafile;
}

int WPGFileToWMF(const char* path, const char* metafilePath) {
    DrawingFile file;
    if (!ReadWPGFile(path, &file))
        return 0;
    win::RECT f;
    win::HMETAFILE metafile = RecordPicture(file, metafilePath, &f);
    SetPlaceableBounds(static_cast<short>(f.left), static_cast<short>(f.top), static_cast<short>(f.right),
                       static_cast<short>(f.bottom));
    // For a metafile on disk this frees only the handle; the file itself stays.
    if (metafile)
        win::DeleteMetaFile(metafile);
    return 1;
}

int WPGFileToClipboard(win::HWND owner, const char* path) {
    DrawingFile file;
    if (!ReadWPGFile(path, &file))
        return 0;
    win::HMETAFILE metafile = RecordPicture(file, nullptr, nullptr);
    if (!metafile)
        return 1;
    // If no block can be made, the metafile is still ours and is deleted; otherwise it goes with
    // the block to PutMetafilePict.
    win::HGLOBAL block = MetafilePictBlock(metafile, ScreenArea());
    if (!block)
        win::DeleteMetaFile(metafile);
    else
        PutMetafilePict(owner, block);
    return 1;
}

int PrintWPGFile(win::HWND, const char* path) {
    // Declared outside the two lambdas because the first one fills it and the second one draws
    // from it.
    DrawingFile file;
    return PrintDrawing(
        path, [&] { return ReadWPGFile(path, &file) == 1; },
        [&](win::HDC dc, const win::RECT& page) {
            WpgTransform t;
            if (!ComputeWPGTransform(file.data(), file.size(), &t, nullptr, page))
                return;
            // The transform is worked out in the page's device pixels, so the mapping mode must be
            // one unit to a pixel.
            win::SetMapMode(dc, win::MM_TEXT);
            SetFlags(0, 1);
            DrawWPG(file.data(), file.size(), dc, t);
            SetFlags(0, 0);
        });
}

} // namespace lumen
