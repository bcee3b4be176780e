// The EPS line readers, path drawing and embedded hex image.
#include "lumen/epsrender.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumen/cgmrender.h"
#include "lumen/currentimage.h"
#include "lumen/drawingoutput.h"
#include "lumen/lumen32.h"
#include "lumen/metafiles.h"
#include "lumen/packeddib.h"
#include "platform/base/filenumbers.h"
#include "platform/base/memory.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/region.h"
#include "platform/gdi/syscolors.h"
#include "platform/ui/windowdc.h"
#include "shared/viewercontext.h"

namespace lumen {

// `line` must have room for 257 characters. False means the data had ended before the call; an
// empty line is true. Characters outside 32 to 127 are dropped, which also removes the other half
// of a CR LF pair, whichever of the two is the line end.
bool EpsLineReader::ReadEPSLine(char* line, char lineEnd) {
    if (count >= size) {
        line[0] = '\0';
        return false;
    }
    std::size_t n = 0;
    while (count < size) {
        const std::uint8_t c = data[count++];
        if (c == static_cast<std::uint8_t>(lineEnd))
            break;
        if (n == 256)
            break; // this character is lost; the rest is the next line
        // Dropped characters do not count towards the 256, as `n` moves only for those kept.
        if (c < 32 || c > 127)
            continue;
        line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    return true;
}

// The first 256 bytes decide. A file with CR LF is split at LF, and one without an early LF is
// split at CR.
char EpsLineEnd(const std::uint8_t* data, std::size_t size) {
    return std::memchr(data, '\n', std::min<std::size_t>(size, 256)) ? '\n' : '\r';
}

namespace {

// Also the size of the operand arrays: Numbers stops there, and Loop drops an operator that has
// more operands.
constexpr int kOperandsMax = 19;
// A file's coordinates are held to this, so that the box's sides and the
// flipped y of a point (sums and differences of two) still fit in an int.
constexpr int kCoordinateMax = 1'000'000'000;

int Whole(double v) {
    return std::clamp(hrbl::SaturatedInt(v), -kCoordinateMax, kCoordinateMax);
}
constexpr std::size_t kImageBytesMax = 64u << 20;

struct CurrentPoint {
    int x = 0, y = 0;
};
// Shared by successive drawings, so it outlives the EpsDrawing that set it. Moves, lines, curves
// and Paint set it, and the next curve starts from it.
CurrentPoint& Point() {
    static CurrentPoint point;
    return point;
}
// Raised and lowered in pairs by EPSCurveToPath, so it is back at 0 when an outermost curve is
// done.
int& CurveDepth() {
    static int depth = 0;
    return depth;
}

bool Has(const char* line, const char* what) {
    return std::strstr(line, what) != nullptr;
}

// Numbers after the first ':' split at blanks.
int Numbers(const char* text, double* out, int most) {
    int n = 0;
    const char* p = text;
    while (*p && n < most) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        // A word that is no number reads as 0 and still takes a place: "%%BoundingBox: (atend)"
        // gives one 0. Entries past the returned count keep what the caller put there.
        out[n++] = std::atof(p);
        while (*p && *p != ' ' && *p != '\t')
            ++p;
    }
    return n;
}

// One pass over an EPS text. Run skips to the EPSF line, Header sets up the mapping from the
// bounding box, and Loop splits the remaining lines into operands and operators. Operator gathers
// points through Append until Paint draws and empties the path. The context record must exist, as
// its counters and dialect flags are used without a check.
class EpsDrawing {
public:
    // The bytes are borrowed, so the file block must outlive the object.
    EpsDrawing(win::HDC dc, bool metafile, const std::uint8_t* data, std::size_t size, char lineEnd)
        : m_dc(dc), m_metafile(metafile), m_ctx(State().context), m_reader{data, size, 0}, m_lineEnd(lineEnd) {}
    // 1, 0, or -1 when the image decoder is to run.
    int Run();

private:
    bool Header();
    int Loop();
    void Operator(char op, const double* v, int n);
    // EPS counts y upwards, the device downwards: in a box from 100 to 700, y 100 becomes 700 and
    // y 700 becomes 100. The sum is made in double and held to the range afterwards.
    int Y(double y) const { return Whole(double(m_ury) + m_lly - y); }
    void Append(int x, int y);
    void EPSCurveToPath(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);
    void Paint(char op);
    void ReplacePen(win::HPEN pen);
    void ReplaceBrush(win::HBRUSH brush);

    win::HDC m_dc;
    bool m_metafile;
    ViewerContext* m_ctx;
    EpsLineReader m_reader;
    char m_lineEnd;
    char m_line[257] = {};
    int m_llx = 0, m_lly = 0, m_urx = 0, m_ury = 0;
    int m_startX = 0, m_startY = 0;
    // The pen and brush are owned here; the old ones belong to the DC and go back into it at the
    // end of Run.
    win::HPEN m_pen = nullptr;
    win::HBRUSH m_brush = nullptr;
    win::HGDIOBJ m_oldPen = nullptr, m_oldBrush = nullptr;
    // The points of the subpaths lie back to back in m_path, and m_subpaths has the lengths of the
    // finished ones. The length of the open one is SubpathPoints in the context record.
    std::vector<win::POINT> m_path;
    std::vector<int> m_subpaths;
};

void EpsDrawing::Append(int x, int y) {
    // A point past the limit is dropped without raising SubpathPoints, so the count still tells
    // how many points were stored.
    if (static_cast<int>(m_path.size()) >= kPathPointsMax)
        return;
    m_path.push_back(win::POINT{x, y});
    m_ctx->PathPointCount = static_cast<std::int32_t>(m_path.size());
    // Two points to spare, rounded up to a multiple of 50: 48 points give 50, 49 give 100.
    m_ctx->PathCapacity = static_cast<std::int32_t>((m_path.size() + 2 + 49) / 50 * 50);
    ++m_ctx->SubpathPoints;
}

// Flattens a Bézier curve by halving it three times. The eight pieces add their four control
// points each, 32 points for a curve, and the polygon through them lies close to it.
void EpsDrawing::EPSCurveToPath(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    int& depth = CurveDepth();
    if (depth >= 3) {
        Append(Whole(x0), Whole(y0));
        Append(Whole(x1), Whole(y1));
        Append(Whole(x2), Whole(y2));
        Append(Whole(x3), Whole(y3));
        Point() = CurrentPoint{Whole(x3), Whole(y3)};
        return;
    }
    // Midpoints of the control points, then midpoints of those; (mx, my) lies on the curve and is
    // both the end of the first half and the start of the second.
    const double ax = (x0 + x1) * 0.5, ay = (y0 + y1) * 0.5;
    const double bx = (x1 + x2) * 0.5, by = (y1 + y2) * 0.5;
    const double cx = (x2 + x3) * 0.5, cy = (y2 + y3) * 0.5;
    const double dx = (ax + bx) * 0.5, dy = (ay + by) * 0.5;
    const double ex = (bx + cx) * 0.5, ey = (by + cy) * 0.5;
    const double mx = (dx + ex) * 0.5, my = (dy + ey) * 0.5;
    ++depth;
    EPSCurveToPath(x0, y0, ax, ay, dx, dy, mx, my);
    EPSCurveToPath(mx, my, ex, ey, cx, cy, x3, y3);
    --depth;
}

// The new pen goes into the DC before the old one is deleted, because GDI does not delete a
// selected object. When creation failed, the pen in use stays.
void EpsDrawing::ReplacePen(win::HPEN pen) {
    if (!pen)
        return;
    win::SelectObject(m_dc, pen);
    if (m_pen)
        win::DeleteObject(m_pen);
    m_pen = pen;
}

// Same order as ReplacePen, for the same reason.
void EpsDrawing::ReplaceBrush(win::HBRUSH brush) {
    if (!brush)
        return;
    win::SelectObject(m_dc, brush);
    if (m_brush)
        win::DeleteObject(m_brush);
    m_brush = brush;
}

// 'S' strokes the subpaths as open lines, 's' outlines them as closed polygons, 'f' fills without
// an outline, and 'b' does both. Whatever gets drawn, the path is empty afterwards.
void EpsDrawing::Paint(char op) {
    // A subpath that no 'h' has closed is painted as well.
    if (m_ctx->SubpathPoints > 0)
        m_subpaths.push_back(m_ctx->SubpathPoints);
    // Only whole subpaths the buffer holds.
    std::vector<int> counts;
    std::size_t used = 0;
    for (int n : m_subpaths) {
        if (n <= 0 || used + static_cast<std::size_t>(n) > m_path.size())
            break;
        counts.push_back(n);
        used += static_cast<std::size_t>(n);
    }
    // A path reaching too far is not drawn, and the current point then stays where it was.
    if (!WithinReach(m_dc, m_path.data(), used))
        counts.clear();
    const bool stroke = op == 'S';
    win::HGDIOBJ replaced = nullptr;
    if (op == 'f' || op == 'F')
        replaced = win::SelectObject(m_dc, win::GetStockObject(win::NULL_PEN));
    else if (op == 's')
        replaced = win::SelectObject(m_dc, win::GetStockObject(win::NULL_BRUSH));
    // Several subpaths go out in one PolyPolygon, so that an inner one can cut a hole by the DC's
    // fill mode; separate polygons would paint over each other.
    if (counts.size() >= 2) {
        if (stroke) {
            std::size_t at = 0;
            for (int n : counts) {
                win::Polyline(m_dc, m_path.data() + at, n);
                at += static_cast<std::size_t>(n);
            }
            // A stroke leaves the current point at its last point; closed shapes go back to where
            // the last of them began.
            Point() = CurrentPoint{m_path[used - 1].x, m_path[used - 1].y};
        } else {
            win::PolyPolygon(m_dc, m_path.data(), counts.data(), static_cast<int>(counts.size()));
            // With counts 5 and 4, `used` is 9 and the last polygon begins at index 5.
            const win::POINT& first = m_path[used - static_cast<std::size_t>(counts.back())];
            Point() = CurrentPoint{first.x, first.y};
        }
    } else if (counts.size() == 1) {
        if (stroke) {
            win::Polyline(m_dc, m_path.data(), counts[0]);
            Point() = CurrentPoint{m_path[used - 1].x, m_path[used - 1].y};
        } else {
            win::Polygon(m_dc, m_path.data(), counts[0]);
            Point() = CurrentPoint{m_path[0].x, m_path[0].y};
        }
    }
    // Takes the stock object out again, so the file's own pen or brush serves the next path.
    if (replaced)
        win::SelectObject(m_dc, replaced);
    m_path.clear();
    m_subpaths.clear();
    m_ctx->PathPointCount = 0;
    m_ctx->SubpathCount = 0;
    m_ctx->SubpathPoints = 0;
}

// 0 is black and 1 is white: 0.2 gives 51 for red, green and blue alike.
win::COLORREF Grey(double v) {
    if (v == 0)
        return 0;
    if (v == 1)
        return 0xFFFFFF;
    const int g = hrbl::SaturatedInt(v * 255) & 0xFF;
    return win::RGB(g, g, g);
}

win::COLORREF Cmyk(double c, double m, double y, double k) {
    // Black is added to the ink before the component is inverted, and the sum may pass 1: cyan 0.8
    // with black 0.4 comes out negative and is held at 0.
    auto part = [](double v) { return std::clamp(hrbl::SaturatedInt((1 - v) * 255), 0, 255); };
    return win::RGB(part(c + k), part(m + k), part(y + k));
}

// Painting operators arrive with a null `v` and n 0, so a case that reads operands has to check
// their number first. An operator with too few is ignored and changes nothing.
void EpsDrawing::Operator(char op, const double* v, int n) {
    auto need = [n](int count) { return n >= count; };
    CurrentPoint& p = Point();
    switch (op) {
    case 'm':
        if (!need(2))
            return;
        m_ctx->SubpathPoints = 0;
        p = CurrentPoint{static_cast<std::int16_t>(Whole(v[0])), static_cast<std::int16_t>(Y(v[1]))};
        win::MoveToEx(m_dc, p.x, p.y, nullptr);
        // Remembered for 'h', which closes the subpath by returning to this point.
        m_startX = p.x;
        m_startY = p.y;
        Append(p.x, p.y);
        break;
    case 'l': case 'L': {
        if (!need(2))
            return;
        p = CurrentPoint{static_cast<std::int16_t>(Whole(v[0])), static_cast<std::int16_t>(Y(v[1]))};
        // With the null pen LineTo moves the DC's position without drawing; the line shows when
        // Paint runs over the collected points.
        win::HGDIOBJ pen = win::SelectObject(m_dc, win::GetStockObject(win::NULL_PEN));
        win::LineTo(m_dc, p.x, p.y);
        win::SelectObject(m_dc, pen);
        Append(p.x, p.y);
        break;
    }
    case 'c': case 'C':
        if (!need(6))
            return;
        // In this mode the two control points and the end point become vertices themselves, 3
        // points for a curve in place of 32.
        if (m_ctx->CollectCurvePoints) {
            for (int i = 0; i < 3; ++i)
                Append(Whole(v[i * 2]), Y(v[i * 2 + 1]));
            p = CurrentPoint{Whole(v[4]), Y(v[5])};
            win::HGDIOBJ pen = win::SelectObject(m_dc, win::GetStockObject(win::NULL_PEN));
            win::LineTo(m_dc, p.x, p.y);
            win::SelectObject(m_dc, pen);
        } else {
            // The recursion moves the point `p` refers to, but the start is passed by value and
            // does not change under it.
            EPSCurveToPath(p.x, p.y, Whole(v[0]), Y(v[1]), Whole(v[2]), Y(v[3]),
                        Whole(v[4]), Y(v[5]));
        }
        break;
    case 'v': case 'V':
        // The current point doubles as the first control point.
        if (need(4))
            EPSCurveToPath(p.x, p.y, p.x, p.y, Whole(v[0]), Y(v[1]), Whole(v[2]), Y(v[3]));
        break;
    case 'y': case 'Y':
        // The end point doubles as the second control point.
        if (need(4))
            EPSCurveToPath(p.x, p.y, Whole(v[0]), Y(v[1]), Whole(v[2]), Y(v[3]), Whole(v[2]),
                        Y(v[3]));
        break;
    case 'h': case 'H':
        // The start is added once more, so that a stroke closes too: a move, two lines and 'h'
        // make a subpath of 4 points.
        Append(m_startX, m_startY);
        m_subpaths.push_back(m_ctx->SubpathPoints);
        m_ctx->SubpathCount = static_cast<std::int32_t>(m_subpaths.size());
        m_ctx->SubpathPoints = 0;
        break;
    // Capital F and B act like the small letters, while 's' and 'S' differ and pass through
    // unchanged.
    case 'f': case 'F': case 's': case 'S': case 'b': case 'B': Paint(op == 'F' ? 'f' : op == 'B' ? 'b' : op); break;
    case 'n': case 'N':
        // Discards the path unpainted; lists and counters must be emptied together, or the next
        // lengths would not fit the points.
        m_path.clear();
        m_subpaths.clear();
        m_ctx->PathPointCount = m_ctx->SubpathCount = m_ctx->SubpathPoints = 0;
        break;
    case 'g':
        if (need(1))
            ReplaceBrush(win::CreateSolidBrush(Grey(v[0])));
        break;
    case 'G':
        // Capitals set the pen, small letters the brush. Width 0 gives a line one pixel wide
        // whatever the mapping.
        if (need(1))
            ReplacePen(win::CreatePen(win::PS_SOLID, 0, Grey(v[0])));
        break;
    case 'k':
        if (need(4))
            ReplaceBrush(win::CreateSolidBrush(Cmyk(v[0], v[1], v[2], v[3])));
        break;
    case 'K':
        if (need(4))
            ReplacePen(win::CreatePen(win::PS_SOLID, 0, Cmyk(v[0], v[1], v[2], v[3])));
        break;
    default: break;
    }
}

// Reads up to the first bounding box and leaves the reader behind it. Without one the data is used
// up, so the Loop that follows finds no lines and returns 1.
bool EpsDrawing::Header() {
    while (m_reader.ReadEPSLine(m_line, m_lineEnd)) {
        if (m_line[0] == ';' || m_line[0] == '*' || std::strlen(m_line) < 3)
            continue;
        // The creator decides whether Loop accepts the file's operators. It has to stand before
        // the bounding box: reading stops there, and Loop passes over other lines starting with
        // '%'.
        if (Has(m_line, "%%Creator")) {
            if (Has(m_line, "Corel TRACE"))
                m_ctx->CollectCurvePoints = 1;
            else if (Has(m_line, "Illustrator") || Has(m_line, "A&L"))
                m_ctx->ClosedShape = 1;
        }
        if (Has(m_line, "%%BoundingBox")) {
            double v[kOperandsMax] = {};
            const char* colon = std::strchr(m_line, ':');
            // A line without a colon gives a box of zeros, which sets no extents.
            Numbers(colon ? colon + 1 : "", v, kOperandsMax);
            m_llx = Whole(v[0]);
            m_lly = Whole(v[1]);
            m_urx = Whole(v[2]);
            m_ury = Whole(v[3]);
            // The window extent is set before the viewport extent, as the isotropic mode needs to
            // keep both axes to one scale.
            win::SetMapMode(m_dc, m_metafile ? win::MM_ANISOTROPIC : win::MM_ISOTROPIC);
            win::SetWindowOrgEx(m_dc, m_llx, m_lly, nullptr);
            const int w = m_urx - m_llx, h = m_ury - m_lly;
            // A box without size maps nothing; its points are drawn unscaled.
            if (w != 0 && h != 0)
                win::SetWindowExtEx(m_dc, w, h, nullptr);
            SetPlaceableBounds(static_cast<short>(m_llx), static_cast<short>(m_lly), static_cast<short>(m_urx),
                               static_cast<short>(m_ury));
            // A recorded metafile gets no viewport, so whoever plays it chooses its size.
            if (!m_metafile) {
                FitDrawingArea(w, h);
                win::SetViewportOrgEx(m_dc, m_ctx->PreviewOriginX, m_ctx->PreviewOriginY, nullptr);
                if (w != 0 && h != 0)
                    win::SetViewportExtEx(m_dc, m_ctx->PreviewWidth, m_ctx->PreviewHeight, nullptr);
            }
            return true;
        }
    }
    return false;
}

// Returns 1 at the trailer or the end of the data, 0 for operators or a procedure set of a dialect
// it does not know, and -1 when such a file mentions an image.
int EpsDrawing::Loop() {
    bool inProcSet = false, inSetup = false;
    while (m_reader.ReadEPSLine(m_line, m_lineEnd)) {
        const char* line = m_line;
        // Worked out anew for each line, because a procedure set further down can still set
        // ClosedShape.
        const bool known = m_ctx->CollectCurvePoints || m_ctx->ClosedShape;
        if (line[0] == ';' || line[0] == '*')
            continue;
        if (Has(line, "%%Trailer"))
            return 1;
        // Comes before the sections are skipped, so an "image" inside a setup section or a comment
        // counts too.
        if (Has(line, "image") && !known)
            return -1;
        // Procedure definitions are passed over, as their words would be taken for operators.
        if (inProcSet) {
            if (Has(line, "%%EndProcSet") || Has(line, "%%EndProlog"))
                inProcSet = false;
            continue;
        }
        if (Has(line, "%%BeginProcSet")) {
            if (Has(line, "Illustrator") || Has(line, "A&L")) {
                inProcSet = true;
                m_ctx->ClosedShape = 1;
                continue;
            }
            return 0;
        }
        if (inSetup) {
            if (Has(line, "%%EndSetup"))
                inSetup = false;
            continue;
        }
        if (Has(line, "%%BeginSetup")) {
            inSetup = true;
            continue;
        }
        if (line[0] == '%' || line[0] == '/')
            continue;
        char op = 0;
        // strchr also finds the terminating zero, so without the second test an empty line would
        // count as an operator. The test of line[1] below has the same purpose.
        if (std::strchr("fFhHbBnNsS", line[0]) && line[0])
            op = line[0];
        else if (line[0] == '_' && line[1] && std::strchr("fFbB", line[1]))
            op = line[1];
        if (op) {
            if (!known)
                return 0;
            Operator(op, nullptr, 0);
            continue;
        }
        double operands[kOperandsMax] = {};
        int n = 0;
        bool tooMany = false;
        // strtok writes zeros into the text it splits, so it works on a copy.
        std::string copy(line);
        for (char* token = std::strtok(copy.data(), " \t"); token; token = std::strtok(nullptr, " \t")) {
            // The first letter of a word decides: "100 200 m" collects 100 and 200, then stops
            // with op 'm' and n 2. What follows on the line is not read.
            if (std::strchr("mLlvVcCkKyYgG", token[0])) {
                op = token[0];
                break;
            }
            if (!known)
                return 0;
            if (n == kOperandsMax) {
                // The scan goes on to find the operator, which is then dropped, since its operands
                // are incomplete.
                tooMany = true;
                continue;
            }
            operands[n++] = std::atof(token);
        }
        if (op && !known)
            return 0;
        if (op && !tooMany)
            Operator(op, operands, n);
    }
    return 1;
}

int EpsDrawing::Run() {
    m_reader.count = 0;
    // The header ends at the first line naming EPSF.
    bool eps = false;
    // Without such a line the data is used up here; Header and Loop then find nothing, and the
    // result is 1.
    while (!eps && m_reader.ReadEPSLine(m_line, m_lineEnd))
        eps = Has(m_line, "EPSF");
    Header();
    m_path.reserve(50);
    m_subpaths.reserve(50);
    // Drawing starts with black for both, until the file sets its own colours.
    m_pen = win::CreatePen(win::PS_SOLID, 1, 0);
    m_brush = win::CreateSolidBrush(0);
    m_oldPen = win::SelectObject(m_dc, m_pen);
    m_oldBrush = win::SelectObject(m_dc, m_brush);
    const int result = Loop();
    // The DC's own objects go back first, because a selected pen or brush cannot be deleted. m_pen
    // and m_brush are by now the last ones the file set.
    win::SelectObject(m_dc, m_oldPen);
    win::SelectObject(m_dc, m_oldBrush);
    win::DeleteObject(m_pen);
    win::DeleteObject(m_brush);
    m_ctx->PathPointCount = static_cast<std::int32_t>(m_path.size());
    return result;
}

// Splits a line into blank-separated words.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        // False for blanks at the end of the text, so no word is empty and callers may look at its
        // first character.
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// A line of the image decoder: '/' lines without "def" joined with the
// following ones up to one that holds it, within the line buffer.
bool ReadJoined(EpsLineReader& reader, char lineEnd, std::string* out) {
    char line[257];
    if (!reader.ReadEPSLine(line, lineEnd))
        return false;
    *out = line;
    if (line[0] != '/' || Has(line, "def"))
        return true;
    // The length limit keeps a '/' line that has no "def" after it from swallowing the rest of the
    // file.
    while (out->find("def") == std::string::npos && out->size() < 256) {
        if (!reader.ReadEPSLine(line, lineEnd))
            break;
        // The blank keeps the words of two lines apart: "/w" and "300 def" become "/w 300 def".
        const char last = out->empty() ? ' ' : out->back();
        if (last != ' ' && last != '{')
            out->push_back(' ');
        out->append(line);
    }
    if (out->size() > 256)
        out->resize(256);
    return true;
}

// The value of a name defined in the lines from `first` up to `last`.
bool LookUp(const std::uint8_t* data, std::size_t size, char lineEnd, const std::string& name, int first, int last,
            int* value) {
    // Searches from the top with a reader of its own, so the caller's position stays put. `last`
    // itself is excluded, and the first definition found wins.
    EpsLineReader look{data, size, 0};
    std::string text;
    for (int number = 1; number < last && ReadJoined(look, lineEnd, &text); ++number) {
        if (number < first)
            continue;
        const std::vector<std::string> words = Words(text);
        // The leading '/' is dropped for the comparison: "/w 300 def" gives 300 for the name w.
        // Without a match `value` keeps what it had.
        if (words.size() >= 2 && words[0].size() > 1 && words[0].substr(1) == name) {
            *value = hrbl::SaturatedInt(std::atof(words[1].c_str()));
            return true;
        }
    }
    return false;
}

} // namespace

// Works in two stages: it finds the procedure that holds both "image" and "readhexstring" and
// takes width, height and depth from it, then waits for the line that calls it and decodes the hex
// digits after it. The result is 0 either way; success shows in CurrentDib.
int ReadEPSImage(const std::uint8_t* data, std::size_t size, char lineEnd) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 0;
    EpsLineReader reader{data, size, 0};
    ctx->EpsLinesRead = 0;
    ctx->EpsHeaderLines = 0;
    char raw[257];
    while (reader.ReadEPSLine(raw, lineEnd)) {
        ++ctx->EpsLinesRead;
        if (Has(raw, "EPSF"))
            break;
    }
    ctx->EpsHeaderLines = ctx->EpsLinesRead;
    std::string procedure;
    int width = 0, height = 0, bits = 0;
    std::string line;
    while (ReadJoined(reader, lineEnd, &line)) {
        ++ctx->EpsLinesRead;
        if (line.empty() || line[0] == '%')
            continue;
        // An empty name means the definition is still being looked for.
        if (procedure.empty()) {
            const bool image = line.find("image") != std::string::npos;
            const bool hex = line.find("readhexstring") != std::string::npos;
            // An image that does not read its data as hex text cannot be decoded here.
            if (image && !hex)
                return 0;
            if (!(image && hex))
                continue;
            const std::vector<std::string> words = Words(line);
            if (words.empty() || words[0].size() < 2)
                return 0;
            procedure = words[0].substr(1);
            // The values after the name, '{' and blanks skipped.
            std::string rest = line.size() > words[0].size() + 1 ? line.substr(line.find(words[0]) + words[0].size() + 1) : "";
            // Opening braces become blanks, so that "{64 48 8" splits into 64, 48 and 8.
            for (char& c : rest)
                if (c == '{')
                    c = ' ';
            std::vector<std::string> tokens = Words(rest);
            int values[3] = {};
            std::size_t next = 0;
            // Width, height and bits per pixel in this order. A word starting with a digit is the
            // value itself; others are looked up as names, and one without a definition is passed
            // over for the next word.
            for (int& v : values) {
                bool found = false;
                while (!found && next < tokens.size()) {
                    const std::string& t = tokens[next++];
                    if (std::isdigit(static_cast<unsigned char>(t[0]))) {
                        v = hrbl::SaturatedInt(std::atof(t.c_str()));
                        found = true;
                    } else if (ctx->EpsLinesRead > 2) {
                        found = LookUp(data, size, lineEnd, t, ctx->EpsHeaderLines, ctx->EpsLinesRead, &v);
                    }
                }
                if (!found)
                    return 0;
            }
            width = values[0];
            height = values[1];
            bits = values[2];
            if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
                return 0;
            continue;
        }
        // The reader now stands right after the calling line, where the hex digits begin.
        if (line.find(procedure) == std::string::npos || width <= 0 || height <= 0)
            continue;
        // Rows in the file are packed to whole bytes: 10 pixels of 1 bit take 2 bytes. The DIB
        // pads its rows to four bytes, so the target is asked for row by row.
        const std::size_t rowBytes = (static_cast<std::size_t>(bits) * static_cast<std::size_t>(width) + 7) / 8;
        // Checked before the block is allocated, so a few digits in the text cannot demand a huge
        // image.
        if (width > 65535 || height > 65535 || rowBytes * static_cast<std::size_t>(height) > kImageBytesMax)
            return 0;
        win::HGLOBAL dib = CreateBlankDib(width, height, bits);
        if (!dib)
            return 0;
        auto* header = static_cast<std::uint8_t*>(win::GlobalLock(dib));
        auto* colours = reinterpret_cast<win::RGBQUAD*>(header + sizeof(win::BITMAPINFOHEADER));
        // Matches PostScript's grey scale, where 0 is black and the highest value white.
        if (bits == 1) {
            colours[0] = win::RGBQUAD{0, 0, 0, 0};
            colours[1] = win::RGBQUAD{255, 255, 255, 0};
        } else if (bits == 8) {
            for (int i = 0; i < 256; ++i)
                colours[i] = win::RGBQUAD{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
        }
        // The first digit of a pair, or -1 when none is waiting: '4' then 'f' store 0x4F. Line
        // breaks and blanks between digits are skipped without losing it.
        int high = -1;
        // Data that ends early leaves the remaining rows as CreateBlankDib made them, and the
        // image is kept.
        for (int row = 0; row < height && reader.count < size; ++row) {
            int offset = 0;
            std::uint8_t* out = DibPixelPtrTopDown(header, 0, row, &offset);
            std::size_t filled = 0;
            while (filled < rowBytes && reader.count < size) {
                const int c = data[reader.count++];
                int nibble = -1;
                if (c >= '0' && c <= '9')
                    nibble = c - '0';
                else if (c >= 'a' && c <= 'f')
                    nibble = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    nibble = c - 'A' + 10;
                if (nibble < 0)
                    continue;
                if (high < 0) {
                    high = nibble;
                } else {
                    // The digits are used up even without a target row, so the following rows stay
                    // in step.
                    if (out)
                        out[filled] = static_cast<std::uint8_t>(high << 4 | nibble);
                    ++filled;
                    high = -1;
                }
            }
        }
        win::GlobalUnlock(dib);
        // The image held before is the library's to free.
        FreeCurrentImage();
        // The context record owns the block from here on. On the failures above, the image held
        // before is still in place.
        ctx->CurrentDib = dib;
        return 0;
    }
    return 0;
}

int DrawEPSFile(win::HDC dc, const char* path, int metafileMode) {
    ViewerContext* ctx = State().context;
    if (!ctx || !dc)
        return 0;
    if (ctx->PathBuffer) {
        win::GlobalFree(ctx->PathBuffer);
        ctx->PathBuffer = nullptr;
    }
    ctx->SubpathPoints = ctx->PathPointCount = ctx->SubpathCount = 0;
    // These flags mark a known dialect and must not carry over from the file drawn before.
    ctx->CollectCurvePoints = 0;
    ctx->ClosedShape = 0;
    // Declared before the drawing, which reads from its block.
    DrawingFile file;
    if (file.Read(path) != DrawingFile::Result::Read)
        return 0;
    const char lineEnd = EpsLineEnd(file.data(), file.size());
    EpsDrawing drawing(dc, metafileMode != 0, file.data(), file.size(), lineEnd);
    const int result = drawing.Run();
    // The decoder starts again at the top of the data with its own reader and delivers a DIB in
    // place of drawing on the DC.
    if (result < 0)
        return ReadEPSImage(file.data(), file.size(), lineEnd);
    return result;
}

int ShowEPS(win::HWND window, const char* path) {
    // Mode 0 fits the picture to the preview through the viewport, which a recorded metafile goes
    // without.
    return DrawClippedToPreview(window, [path](win::HDC dc) { return DrawEPSFile(dc, path, 0); });
}

} // namespace lumen
