// Text output and measurement. Every character advances by its own rounded
// width, so a string measures as the sum of its characters and is drawn at
// exactly those positions; glyphs are rendered without antialiasing into a
// mask and written in the text colour.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include "platform/gdi/dcimpl.h"
#include "platform/gdi/fonts.h"

namespace win {
namespace gdi {
namespace {

// What one realised font measures, in device pixels. Realize fills it once and hands it out as
// const, so several holders can share one entry.
struct FontInfo {
    QFont font;
    int ascent = 0;
    int descent = 0;
    int leading = 0;
    int average = 0;
    int maxWidth = 0;
    int pixelSize = 0;
    bool fixed = false;
    std::string family;
    // Indexed by the character as an unsigned byte. Measuring and drawing both read this table,
    // which is what keeps them in agreement.
    int advance[256] = {};
};

// Characters 0x80..0x9F of code page 1252; the rest is Latin-1.
const char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Only 0x80..0x9F need the table: 0x80 takes entry 0, the euro sign. From 0xA0 up, and below 0x80,
// the byte value already is the Unicode value.
QChar AnsiChar(unsigned char c) {
    return c >= 0x80 && c < 0xA0 ? QChar(kCp1252High[c - 0x80]) : QChar(c);
}

// Looks the font up by its description and dpi and builds it on a miss. The result is shared, so a
// caller's font outlives a clearing of the cache.
std::shared_ptr<const FontInfo> Realize(const LOGFONTA& lf, int dpi) {
    static std::mutex lock;
    // Allocated and not freed, so no destructor runs at exit and calls made during static
    // destruction still find the map intact.
    static auto* cache = new std::map<std::string, std::shared_ptr<const FontInfo>>;
    // The raw bytes of the structure are the key, zeros included, hence the explicit length.
    // Descriptions that differ only in bytes behind the face name's terminator get separate
    // entries.
    std::string key(reinterpret_cast<const char*>(&lf), sizeof lf);
    key += std::to_string(dpi);
    // Held through the whole miss as well, so two threads asking for the same new font do not both
    // build it.
    std::lock_guard guard(lock);
    auto it = cache->find(key);
    if (it != cache->end())
        return it->second;
    auto info = std::make_shared<FontInfo>();
    info->font = RealizeFont(lf, dpi);
    QFontMetrics m(info->font);
    info->ascent = m.ascent();
    info->descent = m.descent();
    // Qt may report a negative leading; callers get zero instead.
    info->leading = std::max(0, m.leading());
    info->average = m.averageCharWidth();
    info->maxWidth = m.maxWidth();
    info->pixelSize = info->font.pixelSize();
    info->fixed = QFontInfo(info->font).fixedPitch();
    info->family = QFontInfo(info->font).family().toStdString();
    // Control characters advance by nothing. The others are measured one at a time, so kerning
    // between neighbours plays no part.
    for (int c = 0; c < 256; ++c)
        info->advance[c] = c < 32 ? 0 : m.horizontalAdvance(AnsiChar(static_cast<unsigned char>(c)));
    // Keeps the cache bounded: a miss that finds 257 entries drops them all before adding its own.
    // Fonts still in use survive through their holders' shared pointers.
    if (cache->size() > 256)
        cache->clear();
    cache->emplace(key, info);
    return info;
}

// The font of the DC at device size.
std::shared_ptr<const FontInfo> DeviceFont(const DeviceContext& dc) {
    LOGFONTA lf = CurrentFont(dc);
    // Rounds half away from zero and keeps the sign at a positive scale: -13 at 1.5 gives -19.5
    // and so -20. The sign matters, as a negative height asks for a character height and a
    // positive one for a cell height.
    lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * dc.ScaleY()));
    // A width of 0, which leaves the choice to the font, stays 0 at any scale.
    lf.lfWidth = static_cast<LONG>(std::lround(lf.lfWidth * dc.ScaleX()));
    return Realize(lf, dc.dpiY);
}

// Fills a device rectangle with a plain colour, cut down to the given limits if there are any.
void FillDeviceRect(DeviceContext& dc, const RECT& r, COLORREF colour, const RECT* within) {
    RECT box = r;
    if (within) {
        box.left = std::max(box.left, within->left);
        box.top = std::max(box.top, within->top);
        box.right = std::min(box.right, within->right);
        box.bottom = std::min(box.bottom, within->bottom);
    }
    // The fill must replace what is there whatever drawing mode the DC has, so the mode is swapped
    // for the call and put back afterwards.
    int rop = dc.s.rop2;
    dc.s.rop2 = R2_COPYPEN;
    PaintRegionColour(dc, Region::FromRect(box.left, box.top, box.right, box.bottom), colour);
    dc.s.rop2 = rop;
}

// A turn by an escapement about a device point; none for 0.
class Turn {
public:
    // The escapement is in tenths of a degree, so 900 is a quarter turn.
    Turn(int escapement, POINT pivot)
        : m_turned(escapement != 0), m_cos(std::cos(escapement * kRadiansPerTenth)),
          m_sin(std::sin(escapement * kRadiansPerTenth)), m_pivot(pivot) {}

    bool Turned() const { return m_turned; }

    // Where a level point goes; counter-clockwise on a page whose y grows down.
    POINT Forward(int x, int y) const {
        // Level text skips the arithmetic and keeps its exact coordinates.
        if (!m_turned)
            return POINT{x, y};
        // With 900 the cosine is 0 and the sine 1, so a point 10 to the right of the pivot lands
        // 10 above it: x is the pivot's, y is the pivot's less 10.
        const double dx = x - m_pivot.x, dy = y - m_pivot.y;
        return POINT{static_cast<LONG>(std::lround(m_pivot.x + dx * m_cos + dy * m_sin)),
                     static_cast<LONG>(std::lround(m_pivot.y - dx * m_sin + dy * m_cos))};
    }

    // The level point a device pixel's centre came from.
    POINT Back(int x, int y) const {
        // The inverse of Forward, taken at the pixel's centre and floored to the level pixel
        // holding it. At 900 about (100,100), device pixel (100,89) has offsets 0.5 and -10.5 and
        // comes back as (110,100).
        const double dx = x + 0.5 - m_pivot.x, dy = y + 0.5 - m_pivot.y;
        return POINT{static_cast<LONG>(std::floor(m_pivot.x + dx * m_cos - dy * m_sin)),
                     static_cast<LONG>(std::floor(m_pivot.y + dx * m_sin + dy * m_cos))};
    }

    // The upright box around a turned rectangle. Its right and bottom edges are exclusive, as in
    // the rectangle it is given.
    RECT Bounds(const RECT& level) const {
        if (!m_turned)
            return level;
        const POINT corners[4] = {Forward(level.left, level.top), Forward(level.right, level.top),
                                  Forward(level.left, level.bottom), Forward(level.right, level.bottom)};
        RECT box{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
        for (const POINT& c : corners) {
            box.left = std::min(box.left, c.x);
            box.top = std::min(box.top, c.y);
            box.right = std::max(box.right, c.x);
            box.bottom = std::max(box.bottom, c.y);
        }
        // The largest corner coordinates are themselves pixels to visit, so the exclusive edges go
        // one further.
        ++box.right;
        ++box.bottom;
        return box;
    }

private:
    static constexpr double kRadiansPerTenth = 3.14159265358979323846 / 1800.0;
    bool m_turned;
    double m_cos;
    double m_sin;
    POINT m_pivot;
};

} // namespace
} // namespace gdi

using gdi::DeviceContext;
using gdi::FindDC;

// Lays the string out level in device pixels, then sends it to one destination: the recorder, the
// open path, the text sink or the surface. The later steps rely on that level layout, and turning
// is applied only at the end.
BOOL ExtTextOutA(HDC handle, int x, int y, UINT options, const RECT* rect, const char* text, UINT length, const INT* dx) {
    DeviceContext* dc = FindDC(handle);
    // Null text is accepted with a zero length, which allows a call that only fills the rectangle.
    if (!dc || (!text && length))
        return FALSE;
    auto font = gdi::DeviceFont(*dc);
    // A full turn of 3600 becomes 0 and counts as level; a negative escapement keeps its sign.
    const int escapement = gdi::CurrentFont(*dc).lfEscapement % 3600;
    std::vector<int> advances(length);
    int total = 0;
    for (UINT i = 0; i < length; ++i) {
        // The caller's spacing is in logical units and is scaled entry by entry, while the font's
        // own widths are device pixels already. The cast matters where char is signed: byte 0xE9
        // would index at -23.
        advances[i] = dx ? static_cast<int>(std::lround(dx[i] * dc->ScaleX())) : font->advance[static_cast<unsigned char>(text[i])];
        total += advances[i];
    }
    // A recording DC gets the original arguments with the measured size, and none of the drawing
    // below runs.
    if (dc->recorder) {
        gdi::RecordText(*dc, x, y, options, rect, text, length, dx, SIZE{total, font->ascent + font->descent});
        return TRUE;
    }
    // With TA_UPDATECP the current position replaces x and y, and is moved on at the end.
    bool update = (dc->s.textAlign & TA_UPDATECP) != 0;
    POINT ref = update ? dc->ToDevice(dc->s.position.x, dc->s.position.y) : dc->ToDevice(x, y);
    // TA_CENTER contains the bit of TA_RIGHT, and TA_BASELINE that of TA_BOTTOM, so each serves as
    // the mask for its group. The values must be compared whole, not tested bit by bit.
    UINT horizontal = dc->s.textAlign & TA_CENTER;
    UINT vertical = dc->s.textAlign & TA_BASELINE;
    // For a reference at 100 and a total of 50, the text starts at 50 when right-aligned, 75 when
    // centred and 100 otherwise.
    int left = horizontal == TA_RIGHT ? ref.x - total : horizontal == TA_CENTER ? ref.x - total / 2 : ref.x;
    // With ascent 12, descent 4 and a reference at 100, the baseline is 100 for TA_BASELINE, 96
    // for TA_BOTTOM and 112 for top alignment.
    int baseline = vertical == TA_BASELINE ? ref.y : vertical == TA_BOTTOM ? ref.y - font->descent : ref.y + font->ascent;
    RECT textBox{left, baseline - font->ascent, left + total, baseline + font->descent};
    std::optional<RECT> clip;
    RECT deviceRect{};
    if (rect) {
        deviceRect = dc->DeviceBox(rect->left, rect->top, rect->right, rect->bottom);
        if (options & ETO_CLIPPED)
            clip = deviceRect;
    }
    // Turned text: the layout above is made level about the reference point
    // and each device pixel looks back into it.
    const gdi::Turn turn(escapement, ref);
    // The rectangle's fill does not depend on the background mode. The background of turned text
    // is left to the pixel loop below, since an upright fill would not match it.
    if ((options & ETO_OPAQUE) && rect)
        gdi::FillDeviceRect(*dc, deviceRect, dc->s.bkColour, nullptr);
    else if (dc->s.bkMode == OPAQUE && length && !turn.Turned())
        gdi::FillDeviceRect(*dc, textBox, dc->s.bkColour, clip ? &*clip : nullptr);
    // The running position is unsigned, so a negative spacing wraps and the cast turns it back: an
    // advance of -3 puts the next character at left - 3.
    std::vector<int> xs(length);
    for (UINT i = 0, at = 0; i < length; at += static_cast<UINT>(advances[i]), ++i)
        xs[i] = left + static_cast<int>(at);
    // One QChar for each byte, so an index means the same character in text, string and xs.
    QString string;
    for (UINT i = 0; i < length; ++i)
        string.append(gdi::AnsiChar(static_cast<unsigned char>(text[i])));
    if (dc->pathOpen && length) {
        // Inside a path the glyphs' outlines join the path; nothing is drawn.
        QPainterPath glyphs;
        // Characters are added singly at their own positions; adding the whole string would let Qt
        // space it.
        for (UINT i = 0; i < length; ++i)
            glyphs.addText(QPointF(xs[i], baseline), font->font, QString(string[static_cast<int>(i)]));
        QTransform turned;
        // The steps apply to a point last one first: pivot to origin, turn, and back. Qt's
        // positive angles run clockwise when y grows down, hence the minus, and 900 tenths become
        // -90 degrees.
        if (escapement) {
            turned.translate(ref.x, ref.y);
            turned.rotate(-escapement / 10.0);
            turned.translate(-ref.x, -ref.y);
        }
        // Curves arrive here flattened to straight segments. Each outline is appended as a closed
        // figure, after whatever the path holds.
        for (const QPolygonF& ring : glyphs.toSubpathPolygons(turned)) {
            gdi::PathFigure figure;
            figure.closed = true;
            for (const QPointF& point : ring)
                figure.points.emplace_back(point.x(), point.y());
            dc->path.push_back(std::move(figure));
        }
        return TRUE;
    }
    if (dc->textSink && length) {
        // The run carries level positions, with the escapement and the pivot beside them for the
        // sink to apply.
        gdi::TextRun run{font->font, string, xs, baseline, dc->s.textColour, clip, escapement, ref};
        dc->textSink(run);
    } else if (length && dc->surface.Valid()) {
        // Room on both sides for glyphs that reach beyond their advance, as slanted ones do: an
        // ascent of 13 gives 8 pixels each side.
        int pad = font->ascent / 2 + 2;
        int width = total + 2 * pad, height = font->ascent + font->descent;
        // Sizes outside these limits draw no glyphs, yet the position update and the touched area
        // below still follow.
        if (width > 0 && height > 0 && width < (1 << 15) && height < (1 << 15)) {
            QImage mask(width, height, QImage::Format_Grayscale8);
            // A new QImage holds undefined pixels until it is filled.
            mask.fill(0);
            {
                // The inner block ends the painter before the mask's rows are read.
                QPainter p(&mask);
                p.setRenderHint(QPainter::TextAntialiasing, false);
                p.setFont(font->font);
                p.setPen(Qt::white);
                for (UINT i = 0; i < length; ++i)
                    p.drawText(QPoint(xs[i] - left + pad, font->ascent), QString(string[static_cast<int>(i)]));
            }
            std::uint32_t colour = gdi::PixelFromColour(dc->s.textColour);
            if (turn.Turned()) {
                // Where the mask lies in the level layout, padding included.
                const RECT level{left - pad, textBox.top, left - pad + width, textBox.top + height};
                const RECT box = turn.Bounds(level);
                const std::uint32_t back = gdi::PixelFromColour(dc->s.bkColour);
                const bool opaque = dc->s.bkMode == OPAQUE;
                for (int yy = box.top; yy < box.bottom; ++yy) {
                    for (int xx = box.left; xx < box.right; ++xx) {
                        // The clip is tested in device pixels after the turn, so the rectangle
                        // stays upright while the text slants.
                        if (clip && (xx < clip->left || xx >= clip->right || yy < clip->top || yy >= clip->bottom))
                            continue;
                        // Walking the device pixels and looking back gives each one a single
                        // source, so the turned glyphs have no holes.
                        const POINT at = turn.Back(xx, yy);
                        const int mx = at.x - level.left, my = at.y - level.top;
                        if (mx < 0 || my < 0 || mx >= width || my >= height || !gdi::Visible(*dc, xx, yy))
                            continue;
                        // Glyph pixels may fall in the padding, but the background is painted only
                        // across the text's own width.
                        if (mask.constScanLine(my)[mx] >= 128)
                            dc->surface.Row(yy)[xx] = colour;
                        else if (opaque && at.x >= textBox.left && at.x < textBox.right)
                            dc->surface.Row(yy)[xx] = back;
                    }
                }
            }
            for (int my = 0; !turn.Turned() && my < height; ++my) {
                const uchar* line = mask.constScanLine(my);
                int yy = textBox.top + my;
                for (int mx = 0; mx < width; ++mx) {
                    // Blank pixels are left as they are; an opaque background was filled before
                    // the glyphs.
                    if (line[mx] < 128)
                        continue;
                    int xx = left - pad + mx;
                    if (clip && (xx < clip->left || xx >= clip->right || yy < clip->top || yy >= clip->bottom))
                        continue;
                    if (gdi::Visible(*dc, xx, yy))
                        dc->surface.Row(yy)[xx] = colour;
                }
            }
        }
    }
    if (update) {
        // Left-aligned text moves the position to its right end, right-aligned text to its left
        // end, and centred text leaves x in place.
        int after = horizontal == TA_RIGHT ? left : horizontal == TA_CENTER ? ref.x : left + total;
        const POINT moved = turn.Forward(after, ref.y);
        POINT p = dc->ToLogical(moved.x, moved.y);
        dc->s.position.x = p.x;
        // Level text keeps its old y, so no rounding from device units and back creeps in.
        if (turn.Turned())
            dc->s.position.y = p.y;
    }
    RECT touched = turn.Bounds(textBox);
    if ((options & ETO_OPAQUE) && rect)
        touched = RECT{std::min(textBox.left, deviceRect.left), std::min(textBox.top, deviceRect.top),
                       std::max(textBox.right, deviceRect.right), std::max(textBox.bottom, deviceRect.bottom)};
    gdi::Touched(*dc, touched);
    return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, const char* text, int length) {
    // A length of -1 would otherwise turn into 4294967295 in the cast below.
    if (length < 0)
        return FALSE;
    return ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

// Adds up the widths in device pixels and converts the sum once. Three characters of 7 pixels at
// scale 2 give 21 / 2, rounded to 11, where rounding each one first would give 12.
BOOL GetTextExtentPoint32A(HDC handle, const char* text, int length, SIZE* size) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !size || length < 0 || (!text && length))
        return FALSE;
    auto font = gdi::DeviceFont(*dc);
    int total = 0;
    for (int i = 0; i < length; ++i)
        total += font->advance[static_cast<unsigned char>(text[i])];
    size->cx = static_cast<LONG>(std::lround(total / dc->ScaleX()));
    size->cy = static_cast<LONG>(std::lround((font->ascent + font->descent) / dc->ScaleY()));
    return TRUE;
}

BOOL GetTextExtentPointA(HDC dc, const char* text, int length, SIZE* size) {
    return GetTextExtentPoint32A(dc, text, length, size);
}

BOOL GetTextMetricsA(HDC handle, TEXTMETRICA* tm) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !tm)
        return FALSE;
    auto font = gdi::DeviceFont(*dc);
    LOGFONTA lf = gdi::CurrentFont(*dc);
    double sy = dc->ScaleY(), sx = dc->ScaleX();
    // Both helpers turn device pixels back into logical units, rounding each value on its own.
    auto ly = [sy](int v) { return static_cast<LONG>(std::lround(v / sy)); };
    auto lx = [sx](int v) { return static_cast<LONG>(std::lround(v / sx)); };
    std::memset(tm, 0, sizeof *tm);
    tm->tmAscent = ly(font->ascent);
    tm->tmDescent = ly(font->descent);
    // Converted from the device sum, just as GetTextExtentPoint32A does for cy, so the two heights
    // agree.
    tm->tmHeight = ly(font->ascent + font->descent);
    // The part of the cell above the nominal size: ascent 13 and descent 4 at pixel size 14 leave
    // 3.
    tm->tmInternalLeading = std::max<LONG>(0, ly(font->ascent + font->descent - font->pixelSize));
    tm->tmExternalLeading = ly(font->leading);
    tm->tmAveCharWidth = lx(font->average);
    tm->tmMaxCharWidth = lx(font->maxWidth);
    // A weight of 0 means no preference and is reported as normal, 400.
    tm->tmWeight = lf.lfWeight ? lf.lfWeight : 400;
    tm->tmDigitizedAspectX = dc->dpiX;
    tm->tmDigitizedAspectY = dc->dpiY;
    tm->tmFirstChar = 32;
    tm->tmLastChar = 255;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    tm->tmItalic = lf.lfItalic;
    tm->tmUnderlined = lf.lfUnderline;
    tm->tmStruckOut = lf.lfStrikeOut;
    // The low bit set means a variable pitch; 4 marks an outline font.
    tm->tmPitchAndFamily = static_cast<BYTE>((font->fixed ? 0 : 1) | 4 | (lf.lfPitchAndFamily & 0xF0));
    tm->tmCharSet = lf.lfCharSet;
    return TRUE;
}

// Both ends of the range are included, so the caller's array needs last - first + 1 entries: 65 to
// 90 takes 26.
BOOL GetCharWidth32A(HDC handle, UINT first, UINT last, INT* widths) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !widths || first > last || last > 255)
        return FALSE;
    auto font = gdi::DeviceFont(*dc);
    for (UINT c = first; c <= last; ++c)
        widths[c - first] = static_cast<INT>(std::lround(font->advance[c] / dc->ScaleX()));
    return TRUE;
}

// Reports the family actually realised, which can differ from the one asked for.
int GetTextFaceA(HDC handle, int count, char* face) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return 0;
    auto font = gdi::DeviceFont(*dc);
    int n = static_cast<int>(font->family.size());
    // Without a buffer the result counts the terminator; with one, it counts only the characters
    // copied.
    if (!face)
        return n + 1;
    if (count <= 0)
        return 0;
    // Leaves room for the terminator: an 11-character name with a count of 6 copies 5 characters
    // and returns 5.
    n = std::min(n, count - 1);
    std::memcpy(face, font->family.data(), static_cast<std::size_t>(n));
    face[n] = '\0';
    return n;
}

} // namespace win
