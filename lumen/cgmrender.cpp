// The binary CGM renderer and the services the drawing renderers share.
// The file is held whole in one block; every read goes through a cursor
// bounded by the file, and an element whose parameters leave the file
// ends the walk with what was drawn.
#include "lumen/cgmrender.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumen/drawingoutput.h"
#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/metafiles.h"
#include "lumen/packeddib.h"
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

constexpr win::COLORREF kWhite = 0xFFFFFF;
// Points of one polyline or polygon, whatever its partitions claim.
constexpr std::size_t kPolyPointsMax = 1u << 22;

// The recursion level of DrawBezierSegments, back at 0 after each whole curve. It is one plain
// static shared by every caller, so curves must be drawn from one thread at a time.
int& BezierDepth() {
    static int depth = 0;
    return depth;
}

// The palette work area: the context's block, or ours when it has none.
win::LOGPALETTE* PaletteWorkArea() {
    static std::uint8_t own[4 + 256 * 4];
    ViewerContext* ctx = State().context;
    return reinterpret_cast<win::LOGPALETTE*>(ctx && ctx->PaletteWork ? ctx->PaletteWork : own);
}

// Reads big-endian values inside [0, size) of the file; reads past the end
// give zeros and move no further than the end.
struct Cursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;

    std::uint8_t U8() { return at < size ? data[at++] : (at = size, std::uint8_t{0}); }
    std::uint16_t U16() {
        // The high byte is taken in its own statement because C++ does not fix which operand of |
        // is evaluated first. I32 does the same with its upper half.
        const std::uint16_t hi = U8();
        return static_cast<std::uint16_t>(hi << 8 | U8());
    }
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    std::int32_t I32() {
        const std::uint32_t hi = U16();
        return static_cast<std::int32_t>(hi << 16 | U16());
    }
};

// Positions are offsets into the file. start and length cover only the first partition, so a
// cursor built from them sees no later one; ForEachPartition visits them all.
struct Element {
    int cls = 0;
    int id = 0;
    bool longForm = false;
    bool partitioned = false; // more than one partition
    std::size_t start = 0;    // first partition's parameters
    std::size_t length = 0;   // first partition's length
    std::size_t next = 0;     // the following element
};

// The element at `at`; false when its header or any partition leaves the file.
bool ReadElement(const std::uint8_t* data, std::size_t size, std::size_t at, Element* e) {
    if (at + 2 > size)
        return false;
    // Four bits of class, seven of id, five of length: 0x4028 is class 4, id 1, with 8 bytes of
    // parameters.
    const unsigned header = static_cast<unsigned>(data[at] << 8 | data[at + 1]);
    e->cls = static_cast<int>(header >> 12);
    e->id = static_cast<int>(header >> 5 & 0x7F);
    std::size_t length = header & 0x1F;
    std::size_t p = at + 2;
    // A length of 31 is a marker: the true length follows in a 16-bit word whose top bit announces
    // another partition after this one.
    e->longForm = length == 31;
    e->partitioned = false;
    if (!e->longForm) {
        if (p + length > size)
            return false;
        e->start = p;
        e->length = length;
        p += length;
    } else {
        bool first = true;
        bool more = true;
        while (more) {
            if (p + 2 > size)
                return false;
            const unsigned word = static_cast<unsigned>(data[p] << 8 | data[p + 1]);
            more = (word & 0x8000) != 0;
            length = word & 0x7FFF;
            p += 2;
            if (p + length > size)
                return false;
            if (first) {
                e->start = p;
                e->length = length;
            } else {
                e->partitioned = true;
            }
            first = false;
            p += length;
        }
    }
    // Elements start on even offsets: parameters ending at 15 put the next one at 16. This may
    // step one past the file's end, which the next call's first test catches.
    e->next = p + (p & 1);
    return true;
}

// Calls use(start, length) for each partition in file order. It does no bounds checks of its own
// and needs an element that ReadElement accepted.
template <typename F>
void ForEachPartition(const std::uint8_t* data, const Element& e, F&& use) {
    if (!e.longForm) {
        use(e.start, e.length);
        return;
    }
    std::size_t p = e.start - 2;
    bool more = true;
    while (more) {
        const unsigned word = static_cast<unsigned>(data[p] << 8 | data[p + 1]);
        more = (word & 0x8000) != 0;
        const std::size_t length = word & 0x7FFF;
        use(p + 2, length);
        p += 2 + length;
    }
}

// Draws one file. Run walks the elements, and Dispatch either stores a setting (precisions,
// colours, styles, the extent) or draws a primitive with the settings gathered so far, so the
// order of elements in the file decides the result. The device context is borrowed; the palette
// made for it is left in the viewer context.
class CgmRenderer {
public:
    CgmRenderer(win::HDC dc, bool metafile) : m_dc(dc), m_metafile(metafile), m_ctx(State().context) {}
    int Run(const char* path);

private:
    // Go moves to the next element. Fail and End both stop the walk and keep what was drawn, but
    // only End makes Run return 1.
    enum class Step { Go, Fail, End };

    Step Dispatch(const Element& e);
    bool DecodeDirect(Cursor& c, win::COLORREF* out);
    // Go, or Fail for a precision it cannot read; an index beyond the table
    // leaves *out.
    Step DecodeColour(Cursor& c, win::COLORREF* out);
    void RebuildPalette();
    void PaintBackground(win::COLORREF colour);
    // Mirrors y inside the extent, since the file's y grows upwards and the window's downwards:
    // with corners 0 and 1000, 100 becomes 900. Until SetExtent has run both corners are 0 and the
    // result is -y.
    int Y(int y) const { return static_cast<std::int16_t>(m_y1) + static_cast<std::int16_t>(m_y2) - y; }
    bool CanDraw() const { return m_vdcType == 0 && m_vdcIntPrec == 16; }
    // A component between the colour value extent's bounds as 0 to 255.
    std::uint8_t Scale(unsigned c, int k) const;

    void SetExtent(const Element& e);
    void Text(const Element& e);
    void FontIndex(Cursor& c);
    void ColourTable(const Element& e);
    Step Poly(const Element& e, bool polygon);
    void Shape(const Element& e);
    Step Bezier(const Element& e);

    win::HPEN LinePen() const {
        return win::CreatePen(static_cast<int>(m_lineType), 1, m_lineColour);
    }
    win::HPEN EdgePen() const {
        return m_edgeVisible == 1 ? win::CreatePen(static_cast<int>(m_edgeType), 1, m_edgeColour) : nullptr;
    }
    // Interior 1 is solid and 3 hatched; any other style gives null, and so an unfilled shape.
    win::HBRUSH FillBrush() const {
        if (m_interior == 1)
            return win::CreateSolidBrush(m_fillColour);
        if (m_interior == 3)
            return win::CreateHatchBrush(static_cast<int>(m_hatch), m_fillColour);
        return nullptr;
    }

    win::HDC m_dc;
    bool m_metafile;
    ViewerContext* m_ctx;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    // The palette the device context had before the first RebuildPalette; Run selects it again at
    // the end.
    win::HPALETTE m_oldPalette = nullptr;

    // 0 means integer coordinates; with any other value SetExtent reads raw 32-bit numbers, and
    // lines, shapes and curves are not drawn.
    std::int16_t m_vdcType = 0;
    std::int16_t m_vdcIntPrec = 16;
    std::int16_t m_colourPrec = 8;
    std::int16_t m_indexPrec = 8;
    std::uint16_t m_tableSize = 64;
    // Minimum red, green, blue, then the maxima.
    std::uint8_t m_extent[6] = {0, 0, 0, 255, 255, 255};
    // 1 reads colours as direct components, any other value as an index into the palette work
    // area.
    std::int16_t m_selection = 0;
    win::COLORREF m_lineColour = kWhite, m_edgeColour = kWhite, m_fillColour = kWhite, m_textColour = kWhite;
    win::COLORREF m_last = 0;
    bool m_lastSet = false;
    std::uint16_t m_lineType = 0, m_edgeType = 0;
    std::int16_t m_edgeVisible = 0;
    std::int16_t m_interior = 1;
    std::uint16_t m_hatch = 0;
    std::int16_t m_isotropy = 1;
    // Set by the first background fill; a second fill would wipe out what has been drawn since.
    bool m_backgroundPainted = false;
    win::LOGFONTA m_font{};
    bool m_hasFontList = false;
    std::size_t m_fontList = 0, m_fontListEnd = 0;
    bool m_hasExtent = false;
    std::int32_t m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0, m_winW = 0, m_winH = 0;
};

std::uint8_t CgmRenderer::Scale(unsigned c, int k) const {
    const std::uint32_t m = m_extent[k];
    const std::uint32_t M = m_extent[k + 3];
    // Equal bounds: the component as it stands.
    if (m == M)
        return static_cast<std::uint8_t>(std::min(c, 255u));
    // Maps the extent's minimum to 0 and its maximum to 255, rounding down: for bounds 0 and 63,
    // 32 becomes 8160 / 63 = 129.
    return static_cast<std::uint8_t>((c * 255u - m * 255u) / (M - m));
}

// At colour precision 16 a component's low byte is its value, as the
// files of the usual writers are read elsewhere too.
bool CgmRenderer::DecodeDirect(Cursor& c, win::COLORREF* out) {
    unsigned rgb[3];
    // The precision is the same for all three components, so an unreadable one returns before the
    // cursor moves or *out changes.
    for (unsigned& v : rgb) {
        if (m_colourPrec == 16)
            v = c.U16() & 0xFF;
        else if (m_colourPrec == 8)
            v = c.U8();
        else
            return false;
    }
    *out = win::RGB(Scale(rgb[0], 0), Scale(rgb[1], 1), Scale(rgb[2], 2));
    return true;
}

CgmRenderer::Step CgmRenderer::DecodeColour(Cursor& c, win::COLORREF* out) {
    if (m_selection == 1) {
        if (!DecodeDirect(c, out))
            return Step::Fail;
        m_last = *out;
        m_lastSet = true;
        return Step::Go;
    }
    unsigned index;
    // Index precisions other than 8 and 16 keep the current colour and let the walk go on.
    if (m_indexPrec == 16)
        index = c.U16();
    else if (m_indexPrec == 8)
        index = c.U8();
    else
        return Step::Go;
    const win::LOGPALETTE* work = PaletteWorkArea();
    if (index < m_tableSize && index < 256) {
        // The high byte 2 is the PALETTERGB form of a COLORREF: GDI matches it against the palette
        // selected in the device context, the one RebuildPalette keeps current.
        const win::PALETTEENTRY& p = work->palPalEntry[index];
        *out = 0x02000000u | static_cast<win::COLORREF>(p.peBlue) << 16 | static_cast<win::COLORREF>(p.peGreen) << 8 |
               p.peRed;
    } else if (m_lastSet) {
        *out = m_last;
    }
    // With an index out of range and nothing decoded before, *out is unchanged and its old colour
    // becomes the one remembered.
    m_last = *out;
    m_lastSet = true;
    return Step::Go;
}

void CgmRenderer::RebuildPalette() {
    // The current palette has to leave the device context before it can be deleted. On the first
    // call nothing of ours is selected yet, so the palette of an earlier drawing is deleted
    // directly.
    if (m_oldPalette)
        win::SelectPalette(m_dc, m_oldPalette, win::FALSE);
    if (m_ctx->CurrentPalette)
        win::DeleteObject(m_ctx->CurrentPalette);
    m_ctx->CurrentPalette = win::CreatePalette(PaletteWorkArea());
    if (m_ctx->CurrentPalette) {
        win::HPALETTE previous = win::SelectPalette(m_dc, m_ctx->CurrentPalette, win::FALSE);
        if (!m_oldPalette)
            m_oldPalette = previous;
        win::RealizePalette(m_dc);
    }
}

void CgmRenderer::PaintBackground(win::COLORREF colour) {
    win::HBRUSH brush = win::CreateSolidBrush(colour);
    win::HGDIOBJ old = win::SelectObject(m_dc, brush);
    if (m_hasExtent)
        win::PatBlt(m_dc, m_x1, m_y1, m_winW, m_winH, win::PATCOPY);
    else // no picture extent yet: the drawing area
        win::PatBlt(m_dc, m_ctx->PreviewOriginX, m_ctx->PreviewOriginY, m_ctx->PreviewWidth, m_ctx->PreviewHeight,
                    win::PATCOPY);
    win::SelectObject(m_dc, old);
    win::DeleteObject(brush);
}

void CgmRenderer::SetExtent(const Element& e) {
    Cursor c{m_data, e.start + e.length, e.start};
    std::int32_t v[4];
    for (std::int32_t& x : v)
        x = m_vdcType == 0 ? c.I16() : c.I32();
    // A first corner of -32768 (0x8000 in 16 bits) is taken as 0.
    if ((v[0] & 0xFFFF) == 0x8000)
        v[0] = 0;
    if ((v[1] & 0xFFFF) == 0x8000)
        v[1] = 0;
    m_x1 = v[0];
    m_y1 = v[1];
    m_x2 = v[2];
    m_y2 = v[3];
    // Real-type values are raw 32-bit numbers: the sum stays within an int.
    auto extent = [](std::int32_t a, std::int32_t b) {
        const long long sum = std::llabs(static_cast<long long>(a)) + std::llabs(static_cast<long long>(b));
        return static_cast<std::int32_t>(std::min<long long>(sum, 0x7FFFFFFF));
    };
    m_winW = extent(m_x1, m_x2);
    m_winH = extent(m_y1, m_y2);
    m_hasExtent = true;
    win::SetMapMode(m_dc, m_metafile || m_isotropy == 0 ? win::MM_ANISOTROPIC : win::MM_ISOTROPIC);
    win::SetWindowOrgEx(m_dc, m_x1, m_y1, nullptr);
    // A zero extent is no mapping at all; such a picture draws unscaled.
    if (m_winW > 0 && m_winH > 0)
        win::SetWindowExtEx(m_dc, m_winW, m_winH, nullptr);
    SetPlaceableBounds(static_cast<short>(m_x1), static_cast<short>(m_y1), static_cast<short>(m_x2),
                       static_cast<short>(m_y2));
    // A metafile records only the window side of the mapping; the program that plays it supplies
    // the viewport.
    if (!m_metafile) {
        // Shrinks the context's drawing area to the picture's proportions, so it must come before
        // the viewport is set from that area.
        if (m_isotropy != 0)
            FitDrawingArea(m_winW, m_winH);
        win::SetViewportOrgEx(m_dc, m_ctx->PreviewOriginX, m_ctx->PreviewOriginY, nullptr);
        // In MM_ISOTROPIC the viewport extent must follow the window extent, because GDI trims the
        // viewport to the window's ratio at this call.
        if (m_winW > 0 && m_winH > 0)
            win::SetViewportExtEx(m_dc, m_ctx->PreviewWidth, m_ctx->PreviewHeight, nullptr);
    }
    // Default text size, one hundredth of the longer side: 2000 units give 20. A later 0x50F
    // element replaces it.
    m_font.lfHeight = std::max(m_winW, m_winH) / 100;
}

void CgmRenderer::ColourTable(const Element& e) {
    Cursor c{m_data, e.start + e.length, e.start};
    unsigned start;
    std::size_t indexBytes;
    if (m_indexPrec == 16) {
        start = c.U16();
        indexBytes = 2;
    } else if (m_indexPrec == 8) {
        start = c.U8();
        indexBytes = 1;
    } else {
        return;
    }
    // What remains after the index. With 8-bit index and colours, 7 bytes hold (7 - 1) / 3 = 2
    // entries; an incomplete entry at the end is dropped by the division.
    const std::size_t body = e.length > indexBytes ? e.length - indexBytes : 0;
    std::size_t count;
    if (m_colourPrec == 16)
        count = body / 6;
    else if (m_colourPrec == 8)
        count = body / 3;
    else
        return;
    // The exclusive end, clipped to both limits: start 60 with 10 entries in a table of 64 ends at
    // 64, so four are stored.
    const unsigned end = static_cast<unsigned>(std::min<std::size_t>({start + count, m_tableSize, 256}));
    if (start >= end)
        return;
    win::LOGPALETTE* work = PaletteWorkArea();
    for (unsigned i = start; i < end; ++i) {
        win::COLORREF colour = 0;
        DecodeDirect(c, &colour);
        work->palPalEntry[i].peRed = win::GetRValue(colour);
        work->palPalEntry[i].peGreen = win::GetGValue(colour);
        work->palPalEntry[i].peBlue = win::GetBValue(colour);
    }
    work->palNumEntries = static_cast<win::WORD>(end);
    RebuildPalette();
    // Entry 0 is the background colour, so a table that starts there also fills the background,
    // but only if nothing has filled it yet.
    if (start == 0 && !m_backgroundPainted) {
        m_backgroundPainted = true;
        const win::PALETTEENTRY& p = work->palPalEntry[0];
        PaintBackground(0x02000000u | win::RGB(p.peRed, p.peGreen, p.peBlue));
    }
}

// The font list is a run of names, each behind a length byte, and the index counts from 1.
// Reaching a name means stepping over those before it: index 3 skips two. Values below 1 pick the
// first.
void CgmRenderer::FontIndex(Cursor& c) {
    const int k = c.I16();
    if (!m_hasFontList)
        return;
    Cursor names{m_data, m_fontListEnd, m_fontList};
    for (int skip = k > 1 ? k - 1 : 0; skip > 0; --skip) {
        const std::size_t n = names.U8();
        names.at += n;
        if (names.at >= m_fontListEnd)
            return; // fewer names than the index: the face stays
    }
    const std::size_t n = names.U8();
    if (names.at + n > m_fontListEnd)
        return;
    const std::size_t kept = std::min<std::size_t>(n, 31);
    std::memcpy(m_font.lfFaceName, m_data + names.at, kept);
    m_font.lfFaceName[kept] = '\0';
}

void CgmRenderer::Text(const Element& e) {
    // The string's own length governs, bounded by the file.
    Cursor c{m_data, m_size, e.start};
    const int x = c.I16();
    const int y = Y(c.I16());
    c.I16(); // final or not
    std::string text;
    // 255 is a marker for a long string made of parts, each behind a 16-bit word with the length
    // in the low 15 bits and a top bit that says another part follows.
    const unsigned count = c.U8();
    if (count < 255) {
        // The cursor never passes m_size, so the subtraction cannot wrap; a count beyond the file
        // is cut to what is there.
        const std::size_t n = std::min<std::size_t>(count, m_size - c.at);
        text.assign(reinterpret_cast<const char*>(m_data + c.at), n);
    } else {
        bool more = true;
        while (more && c.at < m_size) {
            const unsigned word = c.U16();
            more = (word & 0x8000) != 0;
            const std::size_t n = std::min<std::size_t>(word & 0x7FFF, m_size - c.at);
            text.append(reinterpret_cast<const char*>(m_data + c.at), n);
            c.at += n;
        }
    }
    // A character height no device shows is not drawn.
    win::POINT height[2] = {{0, 0}, {0, m_font.lfHeight}};
    // The height is measured between two converted points, which cancels the origin of the mapping
    // and leaves device pixels.
    win::LPtoDP(m_dc, height, 2);
    if (!WithinReach(m_dc, x, y, x, y) || std::abs(static_cast<long long>(height[1].y) - height[0].y) > kDeviceReach / 16)
        return;
    const win::COLORREF oldColour = win::SetTextColor(m_dc, m_textColour);
    win::HFONT font = win::CreateFontIndirectA(&m_font);
    win::HGDIOBJ oldFont = font ? win::SelectObject(m_dc, font) : nullptr;
    win::SetBkMode(m_dc, win::TRANSPARENT);
    win::TextOutA(m_dc, x, y, text.data(), static_cast<int>(text.size()));
    if (font) {
        win::SelectObject(m_dc, oldFont);
        win::DeleteObject(font);
    }
    win::SetTextColor(m_dc, oldColour);
}

// The pen and brush of one element, selected for it and deleted after it.
class ElementObjects {
public:
    // Takes ownership of the pen and the brush. Null selects the stock null object instead, so no
    // outline or no fill is drawn; withBrush false leaves the selected brush alone.
    ElementObjects(win::HDC dc, win::HPEN pen, win::HBRUSH brush, bool withBrush)
        : m_dc(dc), m_pen(pen), m_brush(brush), m_withBrush(withBrush) {
        m_oldPen = win::SelectObject(dc, pen ? static_cast<win::HGDIOBJ>(pen) : win::GetStockObject(win::NULL_PEN));
        if (withBrush)
            m_oldBrush =
                win::SelectObject(dc, brush ? static_cast<win::HGDIOBJ>(brush) : win::GetStockObject(win::NULL_BRUSH));
    }
    ~ElementObjects() {
        // The old objects go back first, because a pen or brush must not be deleted while a device
        // context holds it. Stock objects were never stored in m_pen or m_brush, so they are not
        // deleted.
        win::SelectObject(m_dc, m_oldPen);
        if (m_withBrush)
            win::SelectObject(m_dc, m_oldBrush);
        if (m_pen)
            win::DeleteObject(m_pen);
        if (m_brush)
            win::DeleteObject(m_brush);
    }

private:
    win::HDC m_dc;
    win::HPEN m_pen;
    win::HBRUSH m_brush;
    bool m_withBrush;
    win::HGDIOBJ m_oldPen = nullptr;
    win::HGDIOBJ m_oldBrush = nullptr;
};

CgmRenderer::Step CgmRenderer::Poly(const Element& e, bool polygon) {
    if (m_vdcIntPrec != 16)
        return Step::Fail;
    if (m_vdcType != 0)
        return Step::Go;
    std::vector<win::POINT> points;
    // All partitions feed one point list, so a long line is not broken where the file splits it.
    // Four bytes make a point; 10 bytes give two and the last 2 are ignored.
    ForEachPartition(m_data, e, [&](std::size_t start, std::size_t length) {
        Cursor c{m_data, start + length, start};
        for (std::size_t i = 0; i < length / 4 && points.size() < kPolyPointsMax; ++i) {
            const int x = c.I16();
            points.push_back(win::POINT{x, Y(c.I16())});
        }
    });
    const int n = static_cast<int>(points.size());
    if (!WithinReach(m_dc, points.data(), points.size()))
        return Step::Go;
    if (!polygon) {
        ElementObjects objects(m_dc, LinePen(), nullptr, false);
        win::Polyline(m_dc, points.data(), n);
    } else {
        ElementObjects objects(m_dc, EdgePen(), FillBrush(), true);
        // Two points enclose no area and are drawn as a line with the edge pen; a single point
        // draws nothing.
        if (n >= 3) {
            win::Polygon(m_dc, points.data(), n);
        } else if (n == 2) {
            win::MoveToEx(m_dc, points[0].x, points[0].y, nullptr);
            win::LineTo(m_dc, points[1].x, points[1].y);
        }
    }
    return Step::Go;
}

// Draws rectangles, circles, ellipses and arcs. The parameters come from one cursor in file order,
// so each read, including those in the lambdas, has to stay in its place.
void CgmRenderer::Shape(const Element& e) {
    if (!CanDraw())
        return;
    Cursor c{m_data, e.start + e.length, e.start};
    auto point = [&](int* x, int* y) {
        *x = c.I16();
        *y = Y(c.I16());
    };
    if (e.id == 11) { // RECTANGLE
        int x1, y1, x2, y2;
        point(&x1, &y1);
        point(&x2, &y2);
        win::RECT box{x1, y1, x2, y2};
        if (!WithinReach(m_dc, x1, y1, x2, y2) && !CutToReach(m_dc, &box))
            return;
        ElementObjects objects(m_dc, EdgePen(), FillBrush(), true);
        win::Rectangle(m_dc, box.left, box.top, box.right, box.bottom);
        return;
    }
    int x, y;
    point(&x, &y);
    if (e.id == 12) { // CIRCLE
        const int r = c.I16();
        if (!WithinReach(m_dc, x - r, y - r, x + r, y + r))
            return;
        ElementObjects objects(m_dc, EdgePen(), FillBrush(), true);
        win::Ellipse(m_dc, x - r, y - r, x + r, y + r);
        return;
    }
    // A direction from the centre; dy is subtracted because y is already mirrored. Centre (500,
    // 400) and vector (0, 100) give (500, 300). Arc, Chord and Pie use only the direction of the
    // point, so its distance does not matter.
    auto vector = [&](int* px, int* py) {
        const int dx = c.I16();
        const int dy = c.I16();
        *px = x + dx;
        *py = y - dy;
    };
    int rx, ry;
    // The arc from the start to the end vector; closed ones read their CLOSE
    // type (0 pie, 1 chord) after the vectors.
    auto arc = [&](bool closed, int sx, int sy, int ex, int ey) {
        if (!closed) {
            ElementObjects objects(m_dc, LinePen(), nullptr, false);
            win::Arc(m_dc, x - rx, y - ry, x + rx, y + ry, sx, sy, ex, ey);
            return;
        }
        const int close = c.I16();
        ElementObjects objects(m_dc, EdgePen(), FillBrush(), true);
        (close ? win::Chord : win::Pie)(m_dc, x - rx, y - ry, x + rx, y + ry, sx, sy, ex, ey);
    };
    if (e.id == 15 || e.id == 16) { // CIRCULAR ARC CENTRE (CLOSE)
        int sx, sy, ex, ey;
        vector(&sx, &sy);
        vector(&ex, &ey);
        // The radius lies between the vectors and the CLOSE type, so it must be read before arc
        // reads on.
        rx = ry = c.I16();
        if (!WithinReach(m_dc, x - rx, y - ry, x + rx, y + ry))
            return;
        arc(e.id == 16, sx, sy, ex, ey);
        return;
    }
    // ELLIPSE and ELLIPTICAL ARC (CLOSE): conjugate diameter end points.
    int ax, ay, bx, by;
    point(&ax, &ay);
    point(&bx, &by);
    // If the first point is straight above or below the centre it gives the vertical radius.
    // Centre (100, 100) with points (100, 160) and (140, 100) has ry 60 and rx 40.
    if (ax == x) {
        ry = std::abs(ay - y);
        rx = std::abs(bx - x);
    } else {
        ry = std::abs(by - y);
        rx = std::abs(ax - x);
    }
    if (!WithinReach(m_dc, x - rx, y - ry, x + rx, y + ry))
        return;
    if (e.id == 17) {
        ElementObjects objects(m_dc, EdgePen(), FillBrush(), true);
        win::Ellipse(m_dc, x - rx, y - ry, x + rx, y + ry);
        return;
    }
    int sx, sy, ex, ey;
    vector(&sx, &sy);
    vector(&ex, &ey);
    arc(e.id != 18, sx, sy, ex, ey);
}

CgmRenderer::Step CgmRenderer::Bezier(const Element& e) {
    // Only the first partition would be read below, so a split curve list ends the walk.
    if (e.partitioned)
        return Step::Fail;
    if (!CanDraw())
        return Step::Go;
    Cursor c{m_data, e.start + e.length, e.start};
    const int continuity = c.I16();
    const std::size_t count = e.length >= 2 ? (e.length - 2) / 4 : 0;
    std::vector<double> p;
    p.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const int x = c.I16();
        p.push_back(x);
        p.push_back(Y(c.I16()));
    }
    ElementObjects objects(m_dc, LinePen(), nullptr, false);
    // Continuous curves share their end point with the next one.
    std::size_t first = 0;
    // A curve takes four points. With continuity 2 the next one starts at the last point of this
    // one, so 7 points make two curves; otherwise it takes four new points and two curves need 8.
    while (first + 4 <= count) {
        const double* q = &p[first * 2];
        const win::POINT control[4] = {{static_cast<int>(q[0]), static_cast<int>(q[1])}, {static_cast<int>(q[2]), static_cast<int>(q[3])},
                                       {static_cast<int>(q[4]), static_cast<int>(q[5])}, {static_cast<int>(q[6]), static_cast<int>(q[7])}};
        if (!WithinReach(m_dc, control, 4)) {
            first += continuity == 2 ? 3 : 4;
            continue;
        }
        DrawBezierSegments(m_dc, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
        first += continuity == 2 ? 3 : 4;
    }
    return Step::Go;
}

// Acts on one element. The cursor ends with the first partition, so missing parameters read as 0
// instead of running into the next element.
CgmRenderer::Step CgmRenderer::Dispatch(const Element& e) {
    Cursor c{m_data, e.start + e.length, e.start};
    const int key = e.cls << 8 | e.id;
    // Elements whose long form ends the walk.
    switch (key) {
    case 0x103: case 0x104: case 0x105: case 0x106: case 0x107: case 0x108: case 0x109: case 0x10A:
    case 0x202: case 0x203: case 0x205: case 0x206: case 0x207:
    case 0x301: case 0x302:
    case 0x502: case 0x504: case 0x50E: case 0x516: case 0x517: case 0x518: case 0x51B: case 0x51D: case 0x51E:
        if (e.longForm)
            return Step::Fail;
        break;
    default:
        break;
    }
    switch (key) {
    case 0x002: return Step::End;
    case 0x103: m_vdcType = c.I16(); break;
    case 0x104:
        if (c.I16() != 16)
            return Step::Fail;
        if (m_vdcType == 0)
            m_vdcIntPrec = 16;
        break;
    case 0x106:
        if (c.I16() != 16)
            return Step::Fail;
        break;
    case 0x107: m_colourPrec = c.I16(); break;
    case 0x108: m_indexPrec = c.I16(); break;
    // The file gives the highest index, so 63 means 64 entries.
    case 0x109: m_tableSize = static_cast<std::uint16_t>(c.U16() + 1); break;
    case 0x10A:
        for (std::uint8_t& v : m_extent)
            v = m_colourPrec == 16 ? static_cast<std::uint8_t>(c.U16()) : c.U8();
        break;
    case 0x10D:
        m_hasFontList = true;
        m_fontList = e.start;
        m_fontListEnd = e.start + e.length;
        break;
    case 0x202: m_selection = c.I16(); break;
    case 0x206: SetExtent(e); break;
    // The background is given as direct components whatever the selection mode, and becomes entry
    // 0. Only the first one is painted; a later one changes the work area, but not the selected
    // palette until the next rebuild.
    case 0x207: {
        win::COLORREF colour = 0;
        if (m_colourPrec != 16 && m_colourPrec != 8)
            return Step::Fail;
        DecodeDirect(c, &colour);
        win::LOGPALETTE* work = PaletteWorkArea();
        work->palPalEntry[0].peRed = win::GetRValue(colour);
        work->palPalEntry[0].peGreen = win::GetGValue(colour);
        work->palPalEntry[0].peBlue = win::GetBValue(colour);
        m_last = colour;
        m_lastSet = true;
        if (!m_backgroundPainted) {
            m_backgroundPainted = true;
            RebuildPalette();
            PaintBackground(colour);
        }
        break;
    }
    case 0x20A: m_isotropy = c.I16(); break;
    case 0x301: m_vdcIntPrec = c.I16(); break;
    case 0x401: return Poly(e, false);
    case 0x404: Text(e); break;
    case 0x407: return Poly(e, true);
    case 0x40B: case 0x40C: case 0x40F: case 0x410: case 0x411: case 0x412: case 0x413: Shape(e); break;
    case 0x41A: return Bezier(e);
    case 0x502: {
        // The file counts line types from 1 and pen styles start at 0: 1 becomes 0, a solid pen. A
        // 0 stays 0. Hatches and edge types below shift the same way.
        const std::uint16_t v = c.U16();
        m_lineType = v ? static_cast<std::uint16_t>(v - 1) : 0;
        break;
    }
    case 0x504: return DecodeColour(c, &m_lineColour);
    case 0x50A: FontIndex(c); break;
    case 0x50B:
        switch (c.I16()) {
        case 0: m_font.lfOutPrecision = 1; break;
        case 1: m_font.lfOutPrecision = 2; break;
        case 2: m_font.lfOutPrecision = 3; break;
        default: break;
        }
        break;
    case 0x50E: return DecodeColour(c, &m_textColour);
    // A negative lfHeight asks for the height of the characters themselves, without the internal
    // leading a positive one includes.
    case 0x50F: m_font.lfHeight = -c.I16(); break;
    case 0x516: m_interior = c.I16(); break;
    case 0x517: return DecodeColour(c, &m_fillColour);
    case 0x518: {
        const std::uint16_t v = c.U16();
        m_hatch = v ? static_cast<std::uint16_t>(v - 1) : 0;
        break;
    }
    case 0x51B: {
        const std::uint16_t v = c.U16();
        m_edgeType = v ? static_cast<std::uint16_t>(v - 1) : 0;
        break;
    }
    case 0x51D: return DecodeColour(c, &m_edgeColour);
    case 0x51E: m_edgeVisible = c.I16(); break;
    case 0x522: ColourTable(e); break;
    default: break;
    }
    return Step::Go;
}

// Returns 1 only when the end-of-metafile element was reached; a file that breaks off or holds an
// unreadable element gives 0, with its drawing kept.
int CgmRenderer::Run(const char* path) {
    if (!m_ctx || !m_dc)
        return 0;
    win::LOGPALETTE* work = PaletteWorkArea();
    // CreatePalette expects version 0x300. Black and white serve until the file brings its own
    // colours.
    work->palVersion = 0x300;
    work->palNumEntries = 2;
    work->palPalEntry[0] = win::PALETTEENTRY{0, 0, 0, 0};
    work->palPalEntry[1] = win::PALETTEENTRY{255, 255, 255, 0};
    RebuildPalette();
    // Makes DrawBezierSegments draw its curves instead of collecting their points in the context.
    m_ctx->CollectCurvePoints = 0;
    int result = 0;
    DrawingFile file;
    Element e;
    if (file.Read(path) == DrawingFile::Result::Read) {
        m_data = file.data();
        m_size = file.size();
        if (ReadElement(m_data, m_size, 0, &e) && e.cls == 0 && e.id == 1) {
            std::size_t at = e.next;
            while (ReadElement(m_data, m_size, at, &e) && e.cls < 9) {
                // Classes 6 to 8 are stepped over; class 9 and above end the walk.
                Step step = e.cls <= 5 ? Dispatch(e) : Step::Go;
                if (step == Step::End)
                    result = 1;
                if (step != Step::Go)
                    break;
                at = e.next;
            }
        }
    }
    // The caller gets the device context back with its own palette; the new one stays in the
    // context until a later RebuildPalette deletes it.
    if (m_oldPalette)
        win::SelectPalette(m_dc, m_oldPalette, win::FALSE);
    return result;
}

// The drawing area of metafiles: the whole screen.
void SetScreenArea() {
    ViewerContext* ctx = State().context;
    const win::RECT screen = ScreenArea();
    ctx->PreviewOriginX = 0;
    ctx->PreviewOriginY = 0;
    ctx->PreviewWidth = screen.right;
    ctx->PreviewHeight = screen.bottom;
}

} // namespace

int DrawCGMFile(win::HDC dc, const char* path, int metafileMode) {
    CgmRenderer renderer(dc, metafileMode != 0);
    return renderer.Run(path);
}

int PreviewCGMFile(win::HWND window, const char* path) {
    return DrawClippedToPreview(window, [path](win::HDC dc) { return DrawCGMFile(dc, path, 0); });
}

win::HBITMAP CGMFileToBitmap(const char* path) {
    ViewerContext* ctx = State().context;
    if (!ctx || ctx->PreviewWidth <= 0 || ctx->PreviewHeight <= 0)
        return nullptr;
    win::HDC screen = win::CreateDCA(nullptr, "DISPLAY", nullptr, nullptr);
    win::HDC memory = win::CreateCompatibleDC(screen);
    // Made from the screen's device context: a fresh memory one holds a monochrome bitmap and
    // would give a monochrome result.
    win::HBITMAP bitmap = win::CreateCompatibleBitmap(screen, ctx->PreviewWidth, ctx->PreviewHeight);
    int result = 0;
    if (memory && bitmap) {
        win::HGDIOBJ old = win::SelectObject(memory, bitmap);
        win::PatBlt(memory, 0, 0, ctx->PreviewWidth, ctx->PreviewHeight, win::WHITENESS);
        ctx->PreviewOriginX = 0;
        ctx->PreviewOriginY = 0;
        result = DrawCGMFile(memory, path, 0);
        win::SelectObject(memory, old);
    }
    if (memory)
        win::DeleteDC(memory);
    if (screen)
        win::DeleteDC(screen);
    // A drawing that did not reach its end is thrown away here, unlike in CGMFileToMetafile, which
    // returns whatever was recorded.
    if (!result && bitmap) {
        win::DeleteObject(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

win::HMETAFILE CGMFileToMetafile(const char* path) {
    if (!State().context)
        return nullptr;
    SetScreenArea();
    win::HDC recorder = win::CreateMetaFileA(nullptr);
    if (!recorder)
        return nullptr;
    DrawCGMFile(recorder, path, 1);
    return win::CloseMetaFile(recorder);
}

int CGMFileToWMF(const char* path, const char* metafilePath) {
    if (!State().context)
        return 0;
    SetScreenArea();
    win::HDC recorder = win::CreateMetaFileA(metafilePath);
    if (!recorder)
        return 0;
    const int result = DrawCGMFile(recorder, path, 1);
    // This frees the handle only; the file at metafilePath stays.
    if (win::HMETAFILE metafile = win::CloseMetaFile(recorder))
        win::DeleteMetaFile(metafile);
    return result;
}

int CGMFileToClipboard(win::HWND owner, const char* path) {
    if (!State().context)
        return 0;
    SetScreenArea();
    win::HDC recorder = win::CreateMetaFileA(nullptr);
    if (!recorder)
        return 0;
    const int result = DrawCGMFile(recorder, path, 1);
    win::HMETAFILE metafile = win::CloseMetaFile(recorder);
    if (!metafile)
        return result;
    win::HGLOBAL block = MetafilePictBlock(metafile, ScreenArea());
    if (!block) {
        win::DeleteMetaFile(metafile);
        return result;
    }
    PutMetafilePict(owner, block);
    return result;
}

int PrintCGMFile(win::HWND, const char* path) {
    return PrintDrawing(path, nullptr, [path](win::HDC dc, const win::RECT& page) {
        ViewerContext* ctx = State().context;
        ctx->PreviewOriginX = page.left;
        ctx->PreviewOriginY = page.top;
        ctx->PreviewWidth = page.right - page.left;
        ctx->PreviewHeight = page.bottom - page.top;
        DrawCGMFile(dc, path, 0);
    });
}

// Cuts the side that is too long and centres the rest. An area of 800 by 600 and a square picture
// of 1000 give scales 0.8 and 0.6: the width loses 200 and the origin moves right by 100.
void FitDrawingArea(int width, int height) {
    ViewerContext* ctx = State().context;
    if (!ctx || width <= 0 || height <= 0)
        return;
    const double sx = static_cast<double>(ctx->PreviewWidth) / width;
    const double sy = static_cast<double>(ctx->PreviewHeight) / height;
    if (sx >= sy) {
        const int excess = static_cast<int>(ctx->PreviewWidth - width * sy);
        ctx->PreviewWidth -= excess;
        ctx->PreviewOriginX += excess / 2;
    } else {
        const int excess = static_cast<int>(ctx->PreviewHeight - height * sx);
        ctx->PreviewHeight -= excess;
        ctx->PreviewOriginY += excess / 2;
    }
}

void DrawControlPolygon(win::HDC dc, int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3) {
    win::MoveToEx(dc, x0, y0, nullptr);
    win::LineTo(dc, x1, y1);
    win::LineTo(dc, x2, y2);
    win::LineTo(dc, x3, y3);
}

namespace {

// Appends four points to the context's path buffer, growing it as needed;
// a buffer at its cap takes no more.
void CollectPoints(const win::POINT (&points)[4]) {
    ViewerContext* ctx = State().context;
    if (ctx->PathPointCount < 0 || ctx->PathCapacity < 0)
        return;
    if (!ctx->PathBuffer || ctx->PathPointCount + 4 >= ctx->PathCapacity) {
        // The new capacity adds the count to the old one, so the buffer about doubles: from empty
        // it grows to 4, 12, then 24 points. This keeps reallocations rare on long paths.
        const long long capacity = static_cast<long long>(ctx->PathCapacity) + ctx->PathPointCount + 4;
        if (capacity > kPathPointsMax)
            return;
        const std::size_t bytes = static_cast<std::size_t>(capacity) * 8;
        win::HGLOBAL grown = ctx->PathBuffer ? win::GlobalReAlloc(ctx->PathBuffer, bytes, win::GHND)
                                             : win::GlobalAlloc(win::GHND, bytes);
        // A failed GlobalReAlloc leaves the old block valid, so the buffer and its capacity change
        // only after success.
        if (!grown)
            return;
        ctx->PathBuffer = grown;
        ctx->PathCapacity = static_cast<std::int32_t>(capacity);
    }
    auto* out = static_cast<std::int32_t*>(win::GlobalLock(ctx->PathBuffer));
    if (!out)
        return;
    for (const win::POINT& p : points) {
        out[ctx->PathPointCount * 2] = p.x;
        out[ctx->PathPointCount * 2 + 1] = p.y;
        ++ctx->PathPointCount;
    }
    win::GlobalUnlock(ctx->PathBuffer);
}

} // namespace

// Splits the curve in half three times and draws the 8 pieces as the three lines through their
// control points, 24 lines in all. When the context asks for points instead, each piece adds four,
// so the end of one piece and the start of the next are both stored.
void DrawBezierSegments(win::HDC dc, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                        double y3) {
    int& depth = BezierDepth();
    if (depth >= 3) {
        ViewerContext* ctx = State().context;
        if (!ctx || ctx->CollectCurvePoints == 0) {
            DrawControlPolygon(dc, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1),
                               static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2), static_cast<int>(x3),
                               static_cast<int>(y3));
        } else {
            const win::POINT points[4] = {{static_cast<int>(x0), static_cast<int>(y0)},
                                          {static_cast<int>(x1), static_cast<int>(y1)},
                                          {static_cast<int>(x2), static_cast<int>(y2)},
                                          {static_cast<int>(x3), static_cast<int>(y3)}};
            CollectPoints(points);
        }
        return;
    }
    // Midpoints of midpoints: (0,0), (0,8), (8,8), (8,0) give a = (0,4), b = (4,8), c = (8,4),
    // then d = (2,6), e = (6,6), and m = (4,6), which lies on the curve.
    const double ax = (x0 + x1) * 0.5, ay = (y0 + y1) * 0.5;
    const double bx = (x1 + x2) * 0.5, by = (y1 + y2) * 0.5;
    const double cx = (x2 + x3) * 0.5, cy = (y2 + y3) * 0.5;
    const double dx = (ax + bx) * 0.5, dy = (ay + by) * 0.5;
    const double ex = (bx + cx) * 0.5, ey = (by + cy) * 0.5;
    const double mx = (dx + ex) * 0.5, my = (dy + ey) * 0.5;
    ++depth;
    DrawBezierSegments(dc, x0, y0, ax, ay, dx, dy, mx, my);
    DrawBezierSegments(dc, mx, my, ex, ey, cx, cy, x3, y3);
    // Must undo the step above, or the next curve would start too deep and be drawn with too few
    // lines.
    --depth;
}

} // namespace lumen
