// Line breaking of the formatting range, in a fixed-pitch font so that a
// line's room is a count of characters: where one line ends, what a band
// holds, and that a band always moves on.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/richtextlayout.h"
#include "platform/gdi/tests/gditestsupport.h"

namespace {

using namespace win;

struct Fixed {
    Fixed() : canvas(400, 200) {
        run.face = "Courier New";
        run.halfPoints = 20;
        // The font as the layout makes it, to learn its cell.
        HFONT font = CreateFontA(-(20 * 96 + 72) / 144, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0, "Courier New");
        HGDIOBJ old = SelectObject(canvas.dc(), font);
        GetCharWidth32A(canvas.dc(), 'a', 'a', &advance);
        GetCharWidth32A(canvas.dc(), 'i', 'i', &narrow);
        TEXTMETRICA tm{};
        GetTextMetricsA(canvas.dc(), &tm);
        lineHeight = tm.tmHeight + tm.tmExternalLeading;
        SelectObject(canvas.dc(), old);
        DeleteObject(font);
    }
    // Twips of `chars` characters across and `lines` lines down (at 96 dpi).
    RECT Area(int chars, double lines) const {
        return RECT{0, 0, chars * advance * 15, static_cast<LONG>(lines * lineHeight * 15)};
    }
    gdi::TextBand Band(const std::string& text, const RECT& area, LONG first = 0, LONG last = -1, bool render = false) {
        gdi::FormattedRun r = run;
        r.text = text;
        return gdi::LayoutTextBand(canvas.dc(), {r}, first, last, area, render);
    }
    hrbl::gditest::Canvas canvas;
    gdi::FormattedRun run;
    int advance = 0, narrow = 0, lineHeight = 0;
};

TEST(RichTextLayout, OneLineEndsAfterTheLastBlankThatFitsOrAtTheParagraphEnd) {
    Fixed f;
    if (f.advance != f.narrow || f.advance <= 0)
        GTEST_SKIP() << "no fixed-pitch family installed";
    struct Case {
        std::string text;
        int chars; // room of the line
        LONG next; // where the second line starts
    } cases[] = {
        {"aaaa bbbb cccc", 10, 10},  // the blank after "bbbb" hangs
        {"aaaa bbbbbb cc", 10, 5},   // "bbbbbb" does not fit after "aaaa "
        {"abcdefghijklmno", 10, 10}, // no blank: broken inside the word
        {"ab\r\ncd", 10, 4},
        {"ab\rcd", 10, 3},
        {"ab\ncd", 10, 3},
        {"\r\n\r\nx", 10, 2},        // an empty paragraph is a line
        {"short", 10, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const gdi::TextBand band = f.Band(c.text, f.Area(c.chars, 1.5));
        EXPECT_EQ(band.next, c.next);
        EXPECT_EQ(band.bottomTwips, f.lineHeight * 15);
    }
    // Tabs stop every half inch (48 pixels): "c" after the second tab needs
    // 96 pixels and its own width; short of that the line ends after the
    // second tab, and short of 96 pixels after the first.
    const int room = (96 + f.advance + f.advance - 1) / f.advance;
    EXPECT_EQ(f.Band("a\tb\tc", f.Area(room, 1.5)).next, 5);
    EXPECT_EQ(f.Band("a\tb\tc", RECT{0, 0, (96 + f.advance - 1) * 15, f.lineHeight * 15}).next, 4);
    EXPECT_EQ(f.Band("a\tb\tc", RECT{0, 0, 95 * 15, f.lineHeight * 15}).next, 2);
}

TEST(RichTextLayout, BandsCoverTheTextOnceAndAlwaysMoveOn) {
    Fixed f;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "word" + std::to_string(i) + (i % 7 == 6 ? "\r\n" : " ");
    // Three lines a band: the bands meet end to start and reach the end.
    LONG at = 0;
    int bands = 0;
    while (at < static_cast<LONG>(text.size()) && bands < 100) {
        const gdi::TextBand band = f.Band(text, f.Area(20, 3.5), at);
        ASSERT_GT(band.next, at);
        EXPECT_LE(band.bottomTwips, f.Area(20, 3.5).bottom);
        at = band.next;
        ++bands;
    }
    EXPECT_EQ(at, static_cast<LONG>(text.size()));
    EXPECT_GT(bands, 2);
    // A line taller than the band is still placed, alone.
    const gdi::TextBand tiny = f.Band("aaaa bbbb", RECT{0, 0, f.Area(5, 1).right, 15});
    EXPECT_EQ(tiny.next, 5);
    // The range's end stops the band; a start at or past the end places nothing.
    EXPECT_EQ(f.Band("aaaa bbbb cccc", f.Area(40, 2), 0, 3).next, 3);
    EXPECT_EQ(f.Band("abc", f.Area(40, 2), 3).next, 3);
    EXPECT_EQ(f.Band("abc", f.Area(40, 2), 7).next, 7);
    EXPECT_EQ(gdi::LayoutTextBand(nullptr, {}, 0, -1, f.Area(4, 4), true).next, 0);
}

TEST(RichTextLayout, MeasuringDrawsNothingAndRenderingDrawsInsideTheArea) {
    Fixed f;
    const RECT area{150, 150, 150 + 40 * f.advance * 15, 150 + 3 * f.lineHeight * 15};
    auto inked = [&](int x0, int y0, int x1, int y1) {
        int dark = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                dark += GetPixel(f.canvas.dc(), x, y) != 0xFFFFFF;
        return dark;
    };
    f.Band("Ink on paper", area);
    EXPECT_EQ(inked(0, 0, 400, 200), 0);
    f.Band("Ink on paper", area, 0, -1, true);
    // 150 twips are 10 pixels at 96 per inch.
    EXPECT_GT(inked(10, 10, 400, 10 + f.lineHeight), 20);
    EXPECT_EQ(inked(0, 0, 10, 200) + inked(0, 0, 400, 10), 0);
    EXPECT_EQ(inked(0, 10 + f.lineHeight + 1, 400, 200), 0);
}

} // namespace
