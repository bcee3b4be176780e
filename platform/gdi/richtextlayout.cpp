// Lines are found by the fonts' character widths at the DC's resolution;
// each run's font is made once per band and deleted when the band is done.
#include "platform/gdi/richtextlayout.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"

namespace win::gdi {
namespace {

// Lays out joined text runs line by line. LayoutTextBand flattens the runs into one string, adds
// up the character widths that FontCache measured, and closes a line at a paragraph end or where
// the next character would cross the right edge. A closed line is tested against the bottom, drawn
// if asked, and only then do y and pos move on. Inside the loop all lengths are device pixels;
// twips occur only on the way in and out.
constexpr LONG kTabTwips = 720;

// Metrics in device pixels. The widths are indexed by byte value 0 to 255, so a char has to be
// made unsigned before it is used as an index.
struct RunFont {
    HFONT font = nullptr;
    int widths[256] = {};
    int ascent = 0;
    int descent = 0;
    int leading = 0;
};

using FontKey = std::tuple<std::string, int, bool, bool, bool, BYTE>;

// Owns its fonts, hence no copies: two caches would delete the same handles. It must die only
// after the DC has let go of the last font selected from it.
class FontCache {
public:
    FontCache(HDC dc, int dpiY) : m_dc(dc), m_dpiY(dpiY) {}
    ~FontCache() {
        for (auto& [key, f] : m_fonts)
            DeleteObject(f.font);
    }
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // Measures a font on first request only. The reference stays good while other fonts are added,
    // because map nodes do not move.
    const RunFont& Of(const FormattedRun& run) {
        FontKey key{run.face, run.halfPoints, run.bold, run.italic, run.underline, run.pitchAndFamily};
        auto it = m_fonts.find(key);
        if (it != m_fonts.end())
            return it->second;
        RunFont& f = m_fonts[key];
        // Half points to device pixels: a negative height asks for the character height.
        const int height = -std::max(1, (std::max(run.halfPoints, 1) * m_dpiY + 72) / 144);
        // The height is rounded: 20 half points at 96 dpi give (1920 + 72) / 144 = 13, so -13 is
        // asked for.
        f.font = CreateFontA(height, 0, 0, 0, run.bold ? 700 : 400, run.italic, run.underline, 0, 1, 0, 0, 0,
                             run.pitchAndFamily, run.face.c_str());
        // Metrics and widths are answered for the selected font, so it goes in for the queries and
        // the previous one comes back after them.
        HGDIOBJ old = SelectObject(m_dc, f.font);
        TEXTMETRICA tm{};
        GetTextMetricsA(m_dc, &tm);
        f.ascent = tm.tmAscent;
        f.descent = tm.tmDescent;
        f.leading = tm.tmExternalLeading;
        GetCharWidth32A(m_dc, 0, 255, f.widths);
        SelectObject(m_dc, old);
        return f;
    }

private:
    HDC m_dc;
    int m_dpiY;
    std::map<FontKey, RunFont> m_fonts;
};

// The runs as one text with the run of each stretch.
struct FlatText {
    std::string text;
    std::vector<LONG> runStart; // offset of each run in `text`
    // Steps one back from the first run that starts beyond pos. Of several runs with the same
    // start the last is taken, which skips empty ones: starts 0, 2, 2 and pos 2 give run 2.
    std::size_t RunAt(LONG pos) const {
        auto it = std::upper_bound(runStart.begin(), runStart.end(), pos);
        return static_cast<std::size_t>(std::max<long>(0, (it - runStart.begin()) - 1));
    }
};

// Multiplies in 64 bits, then cuts the fraction: 100 twips at 96 dpi are 6 pixels, which ToTwips
// turns back into 90.
LONG ToDevice(LONG twips, int dpi) {
    return static_cast<LONG>((static_cast<long long>(twips) * dpi) / 1440);
}

LONG ToTwips(LONG device, int dpi) {
    return static_cast<LONG>((static_cast<long long>(device) * 1440) / dpi);
}

} // namespace

TextBand LayoutTextBand(HDC dc, const std::vector<FormattedRun>& runs, LONG first, LONG last, const RECT& areaTwips,
                        bool render) {
    TextBand band;
    // Set before the early returns, so a call that places nothing reports its own start and the
    // top edge.
    band.next = std::max<LONG>(first, 0);
    band.bottomTwips = areaTwips.top;
    if (!dc)
        return band;
    FlatText flat;
    for (const FormattedRun& run : runs) {
        flat.runStart.push_back(static_cast<LONG>(flat.text.size()));
        flat.text += run.text;
    }
    const LONG size = static_cast<LONG>(flat.text.size());
    const LONG end = last < 0 || last > size ? size : last;
    if (band.next >= end || runs.empty())
        return band;

    int dpiX = GetDeviceCaps(dc, LOGPIXELSX);
    int dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    if (dpiX <= 0)
        dpiX = 96;
    if (dpiY <= 0)
        dpiY = 96;
    const LONG left = ToDevice(areaTwips.left, dpiX);
    const LONG top = ToDevice(areaTwips.top, dpiY);
    const LONG width = std::max<LONG>(1, ToDevice(areaTwips.right, dpiX) - left);
    const LONG bottom = ToDevice(areaTwips.bottom, dpiY);
    // At least one pixel, since the tab step is a divisor below.
    const LONG tab = std::max<LONG>(1, ToDevice(kTabTwips, dpiX));

    FontCache fonts(dc, dpiY);
    int saved = 0;
    if (render) {
        saved = SaveDC(dc);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, 0);
        SetTextAlign(dc, TA_LEFT | TA_BASELINE);
    }
    const std::string& text = flat.text;
    std::vector<LONG> xs; // x of each character of the line
    LONG y = top;
    LONG pos = band.next;
    while (pos < end) {
        const LONG lineStart = pos;
        LONG x = 0;
        LONG breakAfter = -1; // position after the last blank of the line
        LONG lineEnd = end;   // first position not drawn on this line
        LONG next = end;      // where the next line starts
        int ascent = 0, descent = 0, leading = 0;
        xs.clear();
        for (LONG i = lineStart; i < end; ++i) {
            const RunFont& f = fonts.Of(runs[flat.RunAt(i)]);
            const unsigned char c = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
            if (c == '\r' || c == '\n') {
                ascent = std::max(ascent, f.ascent);
                descent = std::max(descent, f.descent);
                leading = std::max(leading, f.leading);
                lineEnd = i;
                next = i + 1;
                if (c == '\r' && next < end && text[static_cast<std::size_t>(next)] == '\n')
                    ++next;
                break;
            }
            // With stops every 48 pixels a tab at x = 50 advances 46 to reach 96; one exactly on a
            // stop goes a full step on.
            const LONG advance = c == '\t' ? (x / tab + 1) * tab - x : f.widths[c];
            // A blank never starts a new line, and the first character is accepted however wide it
            // is, so each line takes at least one.
            if (c != ' ' && x + advance > width && i > lineStart) {
                if (breakAfter > lineStart) {
                    lineEnd = next = breakAfter;
                    // Characters after the last blank go back to the next line, and their
                    // positions go with them.
                    xs.resize(static_cast<std::size_t>(breakAfter - lineStart));
                } else {
                    lineEnd = next = i;
                }
                break;
            }
            ascent = std::max(ascent, f.ascent);
            descent = std::max(descent, f.descent);
            leading = std::max(leading, f.leading);
            xs.push_back(x);
            x += advance;
            if (c == ' ' || c == '\t')
                breakAfter = i + 1;
        }
        const LONG height = ascent + descent + leading;
        // Leaving here keeps pos at the start of this line, which becomes the next band's first
        // position.
        if (y + height > bottom && y > top)
            break;
        if (render) {
            // Same-run stretches between tabs go out as one call each.
            LONG i = lineStart;
            while (i < lineEnd) {
                if (text[static_cast<std::size_t>(i)] == '\t') {
                    ++i;
                    continue;
                }
                const std::size_t run = flat.RunAt(i);
                LONG j = i;
                while (j < lineEnd && flat.RunAt(j) == run && text[static_cast<std::size_t>(j)] != '\t')
                    ++j;
                const RunFont& f = fonts.Of(runs[run]);
                SelectObject(dc, f.font);
                TextOutA(dc, left + xs[static_cast<std::size_t>(i - lineStart)], y + ascent,
                         text.data() + i, static_cast<int>(j - i));
                i = j;
            }
        }
        y += height;
        pos = next;
    }
    // Also deselects the last run's font, before the cache's destructor deletes it on return.
    if (render)
        RestoreDC(dc, saved);
    band.next = pos;
    band.bottomTwips = ToTwips(y, dpiY);
    return band;
}

} // namespace win::gdi
