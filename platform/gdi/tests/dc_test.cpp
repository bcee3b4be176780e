// Drawing on memory DCs: golden pictures of a table of cases, and the
// pixel rules that callers count on (boxes, lines, ROP2, regions, mapping).
#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "platform/gdi/tests/gditestsupport.h"

namespace {

using namespace win;
using hrbl::gditest::Canvas;

// Returns a COLORREF, whose low byte is red. The tests read it as ink or paper: 0 is black and
// 0xFFFFFF the white of an untouched canvas.
COLORREF At(const Canvas& c, int x, int y) {
    return GetPixel(c.dc(), x, y);
}

// Selects a new object for the scope of a case and deletes it afterwards.
struct Use {
    // Inside the initialisers dc and object mean the parameters, so the order of the members does
    // not matter here. Keep the result in a named local: an unnamed temporary would be undone at
    // the end of its own statement, before anything is drawn with it.
    Use(HDC dc, HGDIOBJ object) : dc(dc), object(object), old(SelectObject(dc, object)) {}
    // The old object goes back first, because GDI does not delete an object that is still selected
    // into a DC. Two of these in one scope unwind in reverse order, so a later selection is undone
    // before an earlier one.
    ~Use() {
        SelectObject(dc, old);
        DeleteObject(object);
    }
    HDC dc;
    HGDIOBJ object;
    HGDIOBJ old;
};

// The name serves twice: it picks the golden picture and becomes the suffix of the test's name. It
// therefore has to be unique in the table and made of letters, digits and underscores, as
// GoogleTest requires.
struct DrawingCase {
    const char* name;
    std::function<void(HDC)> draw;
};

// The cases may leave modes, colours, clipping and mapping changed, because the Golden test draws
// each one on a canvas of its own. Coordinates are chosen for 64 by 64 pixels.
const DrawingCase kCases[] = {
    {"rectangle_ellipse", [](HDC dc) {
         Use brush(dc, CreateSolidBrush(RGB(0, 160, 0)));
         Rectangle(dc, 4, 4, 28, 20);
         Ellipse(dc, 32, 4, 60, 28);
         RoundRect(dc, 4, 32, 40, 60, 12, 12);
     }},
    {"arcs_chord_pie", [](HDC dc) {
         Use brush(dc, CreateSolidBrush(RGB(200, 0, 0)));
         // The last four numbers are two points whose rays from the centre cut the ellipse. Here
         // they point right (30,16) and up (16,2), and the default direction is counter-clockwise,
         // so the arc is the upper right quarter.
         Arc(dc, 2, 2, 30, 30, 30, 16, 16, 2);
         Chord(dc, 34, 2, 62, 30, 62, 16, 34, 16);
         Pie(dc, 2, 34, 30, 62, 30, 48, 16, 34);
         // The next Pie has its rays to the right and up like the one before. Going clockwise
         // between them, it covers the other three quarters.
         SetArcDirection(dc, AD_CLOCKWISE);
         Pie(dc, 34, 34, 62, 62, 62, 48, 48, 34);
     }},
    {"pens", [](HDC dc) {
         const UINT styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT};
         for (int i = 0; i < 5; ++i) {
             Use pen(dc, CreatePen(static_cast<int>(styles[i]), 1, RGB(0, 0, 200)));
             MoveToEx(dc, 2, 4 + 5 * i, nullptr);
             LineTo(dc, 62, 4 + 5 * i);
         }
         // GDI draws a dashed pen made by CreatePen as a solid line once it is wider than one
         // unit. The two joined segments also put a sharp corner into the picture.
         Use wide(dc, CreatePen(PS_DASH, 5, RGB(120, 0, 120)));
         MoveToEx(dc, 6, 34, nullptr);
         LineTo(dc, 56, 58);
         LineTo(dc, 56, 34);
     }},
    {"brushes", [](HDC dc) {
         // Lays the six hatches out in a grid of three columns and two rows, 20 pixels apart. For
         // h = 4 the column and row are both 1, so the box starts at 22,22. Even values show
         // yellow between the hatch lines, odd ones leave the canvas visible.
         for (int h = HS_HORIZONTAL; h <= HS_DIAGCROSS; ++h) {
             Use brush(dc, CreateHatchBrush(h, RGB(0, 0, 0)));
             SetBkColor(dc, RGB(255, 255, 0));
             SetBkMode(dc, h % 2 ? TRANSPARENT : OPAQUE);
             Rectangle(dc, 2 + 20 * (h % 3), 2 + 20 * (h / 3), 20 + 20 * (h % 3), 20 + 20 * (h / 3));
         }
         // The eight pixels of a row sit in the high byte of each entry.
         std::uint16_t rows[8] = {0xAA00, 0x5500, 0xAA00, 0x5500, 0xFF00, 0x0000, 0xFF00, 0x0000};
         std::uint8_t bytes[16];
         for (int i = 0; i < 8; ++i) {
             bytes[2 * i] = static_cast<std::uint8_t>(rows[i] >> 8);
             // CreateBitmap expects rows padded to 16 bits, so a row of eight one-bit pixels still
             // takes two bytes. The second is padding.
             bytes[2 * i + 1] = 0;
         }
         HBITMAP mono = CreateBitmap(8, 8, 1, 1, bytes);
         // A monochrome pattern takes its colours from the DC: 0 bits get the text colour and 1
         // bits the background colour. Row 0, 0xAA, thus alternates white and blue, and row 5 is
         // all blue.
         SetTextColor(dc, RGB(0, 0, 255));
         SetBkColor(dc, RGB(255, 255, 255));
         Use brush(dc, CreatePatternBrush(mono));
         // The bitmap is gone before the brush paints, so the picture depends on the brush keeping
         // its own copy of the pattern.
         DeleteObject(mono);
         // Use will pass this stock pen to DeleteObject, which leaves stock objects in place; the
         // Objects test below checks that.
         Use pen(dc, GetStockObject(NULL_PEN));
         Rectangle(dc, 2, 44, 62, 62);
     }},
    {"rop2", [](HDC dc) {
         Use brush(dc, CreateSolidBrush(RGB(255, 128, 0)));
         // Painted before the loop changes the ROP2 mode. The lines below then cross both orange
         // and white, which shows how a mode treats two different destinations.
         Rectangle(dc, 0, 0, 64, 32);
         for (int rop = R2_BLACK; rop <= R2_WHITE; ++rop) {
             SetROP2(dc, rop);
             Use pen(dc, CreatePen(PS_SOLID, 3, RGB(40, 200, 90)));
             // The modes run from 1 to 16, giving x from 2 to 62. Pens 3 wide at steps of 4 leave
             // a one-pixel gap between neighbours.
             MoveToEx(dc, 2 + 4 * (rop - 1), 2, nullptr);
             LineTo(dc, 2 + 4 * (rop - 1), 60);
         }
     }},
    {"fill_modes", [](HDC dc) {
         const POINT star[] = {{16, 2}, {26, 30}, {2, 12}, {30, 12}, {6, 30}};
         Use brush(dc, CreateSolidBrush(RGB(0, 120, 200)));
         // The star's edges cross, and its middle pentagon is enclosed twice. ALTERNATE leaves it
         // empty; WINDING, used for the copy 32 pixels to the right, fills it.
         SetPolyFillMode(dc, ALTERNATE);
         Polygon(dc, star, 5);
         POINT moved[5];
         for (int i = 0; i < 5; ++i)
             moved[i] = POINT{star[i].x + 32, star[i].y};
         SetPolyFillMode(dc, WINDING);
         Polygon(dc, moved, 5);
         // Two closed squares of four points, one inside the other and both running the same way
         // round. ALTERNATE turns the inner one into a hole, whereas WINDING would count 2 there
         // and fill it.
         const POINT rings[] = {{4, 36}, {28, 36}, {28, 60}, {4, 60}, {10, 42}, {22, 42}, {22, 54}, {10, 54}};
         const INT counts[] = {4, 4};
         SetPolyFillMode(dc, ALTERNATE);
         PolyPolygon(dc, rings, counts, 2);
     }},
    {"mapping_modes", [](HDC dc) {
         SetMapMode(dc, MM_ISOTROPIC);
         SetWindowExtEx(dc, 100, 100, nullptr);
         // Isotropic mode shrinks the viewport to equal scales, so 64 by -32 becomes 32 by -32.
         // With the origin at y 32 and y pointing up, logical 10,10 lands near pixel 3,29 and
         // 90,90 near 29,3.
         SetViewportExtEx(dc, 64, -32, nullptr);
         SetViewportOrgEx(dc, 0, 32, nullptr);
         Rectangle(dc, 10, 10, 90, 90);
         SetMapMode(dc, MM_TWIPS);
         SetViewportOrgEx(dc, 0, 32, nullptr);
         // Twips point up too, so the negative bottom lies lower on the canvas. At 15 twips to a
         // pixel, 400 is nearly 27 pixels.
         Ellipse(dc, 0, 0, 400, -400);
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowExtEx(dc, 10, 10, nullptr);
         // The axes scale separately here: x by 3 and y by 1. The box 10,40 to 20,60 covers pixels
         // 30,40 to 60,60.
         SetViewportExtEx(dc, 30, 10, nullptr);
         SetViewportOrgEx(dc, 0, 0, nullptr);
         Rectangle(dc, 10, 40, 20, 60);
     }},
    {"clipping", [](HDC dc) {
         HRGN ring = CreateEllipticRgn(4, 4, 60, 60);
         HRGN hole = CreateRectRgn(24, 24, 40, 40);
         CombineRgn(ring, ring, hole, RGN_DIFF);
         // The DC clips with a copy of the region, which is why both handles can be deleted before
         // anything is drawn.
         SelectClipRgn(dc, ring);
         DeleteObject(ring);
         DeleteObject(hole);
         Use brush(dc, CreateHatchBrush(HS_DIAGCROSS, RGB(200, 0, 0)));
         Rectangle(dc, 0, 0, 64, 64);
         // Drops the ring before the next clip is set. IntersectClipRect only narrows what is
         // there, so without this the line would also be cut by the ring and its hole.
         SelectClipRgn(dc, nullptr);
         IntersectClipRect(dc, 0, 0, 32, 64);
         Use pen(dc, CreatePen(PS_SOLID, 2, RGB(0, 0, 0)));
         MoveToEx(dc, 0, 32, nullptr);
         LineTo(dc, 64, 32);
     }},
    {"text", [](HDC dc) {
         LOGFONTA lf{};
         // A negative height asks for the height of the characters themselves; a positive one
         // would mean the whole cell, internal leading included.
         lf.lfHeight = -12;
         std::strcpy(lf.lfFaceName, "Arial");
         Use font(dc, CreateFontIndirectA(&lf));
         TextOutA(dc, 2, 2, "Harbor", 6);
         SetTextColor(dc, RGB(0, 0, 160));
         SetBkColor(dc, RGB(255, 255, 0));
         RECT r{2, 20, 40, 34};
         // ETO_OPAQUE fills the whole rectangle with the background colour, even where no glyph
         // falls, and ETO_CLIPPED cuts the text at its edges.
         ExtTextOutA(dc, 4, 21, ETO_OPAQUE | ETO_CLIPPED, &r, "clipped text", 12, nullptr);
         SetBkMode(dc, TRANSPARENT);
         // The point given to TextOutA now means the right end of the baseline, so the word lies
         // to the left of x 62.
         SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
         TextOutA(dc, 62, 52, "right", 5);
     }},
};

class Golden : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(Golden, MatchesItsPicture) {
    Canvas canvas(64, 64);
    GetParam().draw(canvas.dc());
    EXPECT_TRUE(hrbl::gditest::MatchesGolden(canvas.Image(), GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Drawing, Golden, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every shape drawn twice in R2_NOT leaves the picture as it was, outline and
// fill included: no pixel is inverted twice by one call.
TEST(Rop2, NotTwiceRestoresEveryShape) {
    Canvas canvas(64, 64);
    HDC dc = canvas.dc();
    // The fixed seed gives the same noise on each run. A noisy picture, unlike a plain one, also
    // shows pixels that were moved or overwritten with a constant colour.
    std::mt19937 random(7);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            SetPixel(dc, x, y, random() & 0xFFFFFF);
    QImage before = canvas.Image();
    const std::function<void()> shapes[] = {
        [&] { Rectangle(dc, 3, 5, 40, 33); },
        [&] { Ellipse(dc, 10, 10, 55, 47); },
        [&] { RoundRect(dc, 2, 2, 60, 50, 20, 14); },
        [&] { Chord(dc, 5, 5, 58, 58, 58, 30, 5, 12); },
        [&] { Pie(dc, 5, 5, 58, 58, 58, 30, 20, 5); },
        [&] { Arc(dc, 5, 5, 58, 58, 58, 30, 20, 5); },
        [&] { const POINT p[] = {{5, 5}, {60, 20}, {10, 60}, {40, 2}}; Polygon(dc, p, 4); },
        [&] { const POINT p[] = {{1, 1}, {60, 9}, {30, 60}}; Polyline(dc, p, 3); },
    };
    // R2_NOT inverts the destination and ignores the colours of pen and brush, which is why the
    // pens below can have any colour. It is set only after the noise has been drawn and kept in
    // before.
    SetROP2(dc, R2_NOT);
    for (int width : {1, 4}) {
        HPEN pen = CreatePen(PS_SOLID, width, 0);
        HGDIOBJ old = SelectObject(dc, pen);
        for (const auto& draw : shapes) {
            draw();
            draw();
            // The shapes share one canvas, so a pixel left changed by one would make the later
            // comparisons fail as well. ASSERT stops at the shape that caused it.
            ASSERT_EQ(canvas.Image(), before);
        }
        SelectObject(dc, old);
        DeleteObject(pen);
    }
}

TEST(PixelRules, BoxesIncludeLeftAndTopOnly) {
    Canvas canvas(16, 16);
    HDC dc = canvas.dc();
    HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // With its one-pixel pen the box covers x 2 to 5 and y 3 to 7; the right and bottom
    // coordinates, 6 and 8, stay outside.
    Rectangle(dc, 2, 3, 6, 8);
    EXPECT_EQ(At(canvas, 2, 3), 0u);
    EXPECT_EQ(At(canvas, 5, 7), 0u);
    EXPECT_EQ(At(canvas, 6, 7), 0xFFFFFFu);
    EXPECT_EQ(At(canvas, 5, 8), 0xFFFFFFu);
    // Without a pen the filled box loses its right column and bottom row.
    SelectObject(dc, GetStockObject(NULL_PEN));
    Rectangle(dc, 10, 10, 14, 14);
    EXPECT_EQ(At(canvas, 12, 12), 0u);
    EXPECT_EQ(At(canvas, 13, 12), 0xFFFFFFu);
    EXPECT_EQ(At(canvas, 12, 13), 0xFFFFFFu);
    // FillRect uses no pen and loses nothing further: 0,12 to 3,15 paints x 0 to 2 and y 12 to 14.
    RECT r{0, 12, 3, 15};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(At(canvas, 2, 14), 0u);
    EXPECT_EQ(At(canvas, 3, 14), 0xFFFFFFu);
    SelectObject(dc, old);
}

TEST(PixelRules, LinesLeaveOutTheirLastPoint) {
    Canvas canvas(16, 16);
    HDC dc = canvas.dc();
    MoveToEx(dc, 1, 1, nullptr);
    LineTo(dc, 10, 1);
    EXPECT_EQ(At(canvas, 1, 1), 0u);
    EXPECT_EQ(At(canvas, 9, 1), 0u);
    EXPECT_EQ(At(canvas, 10, 1), 0xFFFFFFu);
    // The current position still moves to the point left out, so a following LineTo starts by
    // drawing it, and a joint between two lines is not painted twice.
    POINT pos;
    GetCurrentPositionEx(dc, &pos);
    EXPECT_EQ(pos.x, 10);
}

TEST(Regions, PtInRegionAgreesWithThePaintedRegion) {
    const POINT star[] = {{16, 1}, {28, 31}, {1, 11}, {31, 11}, {4, 31}};
    // The table holds makers instead of handles. A region comes to life only in its own turn of
    // the loop, which then owns and deletes it.
    std::vector<std::pair<const char*, std::function<HRGN()>>> regions = {
        {"rect", [] { return CreateRectRgn(3, 4, 20, 29); }},
        {"ellipse", [] { return CreateEllipticRgn(1, 2, 30, 25); }},
        {"round rect", [] { return CreateRoundRectRgn(0, 0, 31, 27, 15, 9); }},
        {"star alternate", [&] { return CreatePolygonRgn(star, 5, ALTERNATE); }},
        {"star winding", [&] { return CreatePolygonRgn(star, 5, WINDING); }},
        {"xor", [] {
             HRGN a = CreateEllipticRgn(0, 0, 24, 24), b = CreateRectRgn(8, 8, 32, 32);
             // CombineRgn may write its result into one of its sources. Only b is deleted here; a
             // passes to the caller.
             CombineRgn(a, a, b, RGN_XOR);
             DeleteObject(b);
             return a;
         }},
    };
    for (auto& [name, make] : regions) {
        Canvas canvas(32, 32);
        HRGN region = make();
        FillRgn(canvas.dc(), region, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        int inside = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                bool painted = At(canvas, x, y) == 0;
                inside += painted;
                ASSERT_EQ(painted, PtInRegion(region, x, y) != 0) << name << " at " << x << "," << y;
            }
        // An empty region on an unpainted canvas would agree at all pixels and pass. This count
        // makes sure that something was really compared.
        EXPECT_GT(inside, 50) << name;
        DeleteObject(region);
    }
}

TEST(Regions, WindingFillsThePentagonAlternateLeavesIt) {
    const POINT star[] = {{16, 1}, {28, 31}, {1, 11}, {31, 11}, {4, 31}};
    HRGN alternate = CreatePolygonRgn(star, 5, ALTERNATE), winding = CreatePolygonRgn(star, 5, WINDING);
    // The pixel 16,16 is in the middle pentagon, which the outline goes round twice: even for
    // ALTERNATE, non-zero for WINDING. The tip at 16,5 is enclosed once, so it belongs to the
    // region under ALTERNATE too.
    EXPECT_FALSE(PtInRegion(alternate, 16, 16));
    EXPECT_TRUE(PtInRegion(winding, 16, 16));
    EXPECT_TRUE(PtInRegion(alternate, 16, 5));
    RECT box;
    EXPECT_EQ(GetRgnBox(CreateRectRgn(1, 2, 3, 4), &box), SIMPLEREGION);
    DeleteObject(alternate);
    DeleteObject(winding);
}

TEST(Mapping, IsotropicExtentsAndMetricModesGiveGdisNumbers) {
    Canvas canvas(100, 100);
    HDC dc = canvas.dc();
    struct Extents {
        SIZE window, viewport, expected;
    };
    // The axis with the larger scale shrinks to match the other, and the viewport keeps its own
    // signs. For window 3 by 7 and viewport 10 by 10 the smaller scale is 10/7, so x becomes 3 *
    // 10 / 7 = 4.28, given as 4, and y stays 10.
    const Extents iso[] = {
        {{1000, 1000}, {500, -300}, {300, -300}},
        {{100, 100}, {200, 100}, {100, 100}},
        {{3, 7}, {10, 10}, {4, 10}},
        {{-50, 100}, {100, 100}, {50, 100}},
    };
    for (const Extents& e : iso) {
        // Passing through MM_TEXT makes each row enter isotropic mode anew instead of setting a
        // mode that is already on.
        SetMapMode(dc, MM_TEXT);
        SetMapMode(dc, MM_ISOTROPIC);
        // The window extents have to come first, since the viewport is fitted to the window
        // extents in force when it is set.
        SetWindowExtEx(dc, e.window.cx, e.window.cy, nullptr);
        SetViewportExtEx(dc, e.viewport.cx, e.viewport.cy, nullptr);
        SIZE got;
        GetViewportExtEx(dc, &got);
        EXPECT_EQ(got.cx, e.expected.cx) << e.window.cx << "x" << e.window.cy;
        EXPECT_EQ(got.cy, e.expected.cy) << e.window.cx << "x" << e.window.cy;
    }
    struct Conversion {
        int mode;
        POINT device, logical;
    };
    // The numbers belong to 96 pixels per inch: 96 pixels are 2540 hundredths of a millimetre.
    // Results go to the nearest unit, so 10 pixels, 264.58, give 265 and 1 pixel, 26.46, gives 26.
    // Logical y is negative in the metric and English modes and in twips because their y axis
    // points up.
    const Conversion table[] = {
        {MM_HIMETRIC, {96, 96}, {2540, -2540}},
        {MM_HIMETRIC, {1, 1}, {26, -26}},
        {MM_HIMETRIC, {10, 0}, {265, 0}},
        {MM_LOMETRIC, {96, 48}, {254, -127}},
        {MM_TWIPS, {1, 2}, {15, -30}},
        {MM_LOENGLISH, {48, 96}, {50, -100}},
        {MM_HIENGLISH, {3, 0}, {31, 0}},
        {MM_TEXT, {7, 9}, {7, 9}},
    };
    for (const Conversion& c : table) {
        SetMapMode(dc, c.mode);
        POINT p = c.device;
        DPtoLP(dc, &p, 1);
        EXPECT_EQ(p.x, c.logical.x) << c.mode;
        EXPECT_EQ(p.y, c.logical.y) << c.mode;
    }
}

TEST(State, RestoreDcBringsBackObjectsModesAndMapping) {
    Canvas canvas(8, 8);
    HDC dc = canvas.dc();
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    // SaveDC returns the depth of the new entry. Level 1 holds the defaults, and level 2 below
    // holds the changes made in between.
    int level = SaveDC(dc);
    EXPECT_EQ(level, 1);
    SelectObject(dc, pen);
    SetROP2(dc, R2_XORPEN);
    SetMapMode(dc, MM_TWIPS);
    SetTextColor(dc, RGB(9, 9, 9));
    EXPECT_EQ(SaveDC(dc), 2);
    SetBkMode(dc, TRANSPARENT);
    // A negative number counts back from the newest entry, so this undoes only the background
    // mode; the twips mapping was saved with level 2. A positive number, as in the later call,
    // names a level directly.
    EXPECT_TRUE(RestoreDC(dc, -1));
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_EQ(GetMapMode(dc), MM_TWIPS);
    EXPECT_TRUE(RestoreDC(dc, level));
    EXPECT_EQ(GetROP2(dc), R2_COPYPEN);
    EXPECT_EQ(GetMapMode(dc), MM_TEXT);
    EXPECT_EQ(GetTextColor(dc), 0u);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_FALSE(RestoreDC(dc, 1)); // nothing saved any more
    // The pen can go now because restoring level 1 has put the stock pen back into the DC.
    DeleteObject(pen);
}

TEST(Text, MeasuredWidthIsTheDrawnWidth) {
    Canvas canvas(200, 40);
    HDC dc = canvas.dc();
    LOGFONTA lf{};
    lf.lfHeight = -16;
    std::strcpy(lf.lfFaceName, "Times New Roman");
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    const char* text = "Wavy lines, quiet harbour";
    int n = static_cast<int>(std::strlen(text));
    SIZE whole;
    ASSERT_TRUE(GetTextExtentPoint32A(dc, text, n, &whole));
    INT widths[256];
    ASSERT_TRUE(GetCharWidth32A(dc, 0, 255, widths));
    int sum = 0;
    for (int i = 0; i < n; ++i)
        sum += widths[static_cast<unsigned char>(text[i])];
    EXPECT_EQ(whole.cx, sum);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(whole.cy, tm.tmHeight);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    // The height of -16 sets the character height, and the cell adds internal leading to it, so
    // the cell may be taller but not shorter.
    EXPECT_GE(tm.tmHeight, 16);
    // Opaque text fills exactly its measured box with the background colour.
    SetBkColor(dc, RGB(0, 255, 0));
    TextOutA(dc, 10, 5, text, n);
    for (int x = 0; x < 200; ++x) {
        bool inBox = x >= 10 && x < 10 + whole.cx;
        // Row 5 is the top row of the text box. Green background and black glyphs both differ from
        // white, so the test need not know where the letters are.
        EXPECT_EQ(At(canvas, x, 5) != 0xFFFFFFu, inBox) << x;
    }
    EXPECT_NE(At(canvas, 10, 5 + whole.cy - 1), 0xFFFFFFu);
    EXPECT_EQ(At(canvas, 10, 5 + whole.cy), 0xFFFFFFu);
    SelectObject(dc, old);
    DeleteObject(font);
}

// The box of the pixels that are not white.
RECT InkBox(const Canvas& canvas, int width, int height) {
    // Starts inside out, so the first inked pixel sets all four sides. Right and bottom are one
    // past the last ink, as in other RECTs. A blank canvas returns the start values, whose width
    // and height are negative.
    RECT box{width, height, -1, -1};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (At(canvas, x, y) != 0xFFFFFFu) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box;
}

// Escapement turns a line of text counter-clockwise about its reference
// point: at 90 degrees it runs upwards from there, at 180 to the left of it
// and upside down, and the current position follows the turned line.
TEST(Text, EscapementTurnsTheLineAboutItsReferencePoint) {
    // Which side of the reference point the ink lies on.
    struct Case {
        // In tenths of a degree, as LOGFONT counts them.
        int escapement;
        // The side of the ink box that should lie next to the reference point. At 900 the text
        // runs upwards, so that is the bottom, and the check -1 * (bottom - 120) >= -2 allows a
        // bottom of 122 at most.
        LONG RECT::*edge;
        int sign; // the edge lies at most 2 pixels past the point, on this side
    };
    const Case cases[] = {{0, &RECT::left, +1}, {900, &RECT::bottom, -1}, {1800, &RECT::right, -1},
                          {2700, &RECT::top, +1}};
    const char* text = "Harbour light";
    const int n = static_cast<int>(std::strlen(text));
    constexpr int kSize = 240, kX = 120, kY = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escapement);
        Canvas canvas(kSize, kSize);
        HDC dc = canvas.dc();
        LOGFONTA lf{};
        lf.lfHeight = -16;
        // GDI's compatible graphics mode expects both angles to be equal; the glyphs then turn
        // together with their line.
        lf.lfEscapement = lf.lfOrientation = c.escapement;
        std::strcpy(lf.lfFaceName, "Arial");
        HFONT font = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        // With TA_UPDATECP, TextOutA ignores the 0,0 it is given, starts at the current position
        // and moves that to the end of the line. The checks after drawing rely on both.
        SetTextAlign(dc, TA_BASELINE | TA_LEFT | TA_UPDATECP);
        MoveToEx(dc, kX, kY, nullptr);
        SIZE extent{};
        // The extent is measured along the line as if it were not turned, so cx serves as the
        // length of the text at all four angles.
        ASSERT_TRUE(GetTextExtentPoint32A(dc, text, n, &extent));
        TextOutA(dc, 0, 0, text, n);
        const RECT ink = InkBox(canvas, kSize, kSize);
        const LONG wide = ink.right - ink.left, tall = ink.bottom - ink.top;
        const bool level = c.escapement % 1800 == 0;
        if (level) {
            EXPECT_GT(wide, 3 * tall);
            // Only a lower bound, because the ink leaves out the blank margins at the sides of the
            // first and last letters.
            EXPECT_GT(wide, extent.cx * 8 / 10);
        } else {
            EXPECT_GT(tall, 3 * wide);
            EXPECT_GT(tall, extent.cx * 8 / 10);
        }
        const LONG point = (c.edge == &RECT::left || c.edge == &RECT::right) ? kX : kY;
        EXPECT_GE(c.sign * (ink.*c.edge - point), -2);
        POINT at{};
        GetCurrentPositionEx(dc, &at);
        const double radians = c.escapement * 3.14159265358979323846 / 1800.0;
        EXPECT_NEAR(at.x, kX + extent.cx * std::cos(radians), 2.0);
        // Sine is subtracted because device y grows downwards: at 900 the line ends at about y 120
        // - cx. Two pixels allow for rounding.
        EXPECT_NEAR(at.y, kY - extent.cx * std::sin(radians), 2.0);
        SelectObject(dc, old);
        DeleteObject(font);
    }
}

TEST(Objects, StaleHandlesAreRefusedAndStockObjectsStay) {
    std::size_t before = LiveObjectCount();
    HPEN pen = CreatePen(PS_DOT, 1, RGB(1, 2, 3));
    LOGPEN lp;
    ASSERT_EQ(GetObjectA(pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
    EXPECT_EQ(lp.lopnStyle, PS_DOT);
    EXPECT_EQ(GetObjectType(pen), OBJ_PEN);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_EQ(GetObjectType(pen), 0u);
    HBRUSH brush = CreateSolidBrush(0);
    EXPECT_NE(static_cast<void*>(brush), static_cast<void*>(pen)); // a reused slot gets a new generation
    // The same handle passed off as a font has to be refused, leaving the brush alive for the
    // properly typed call that follows. The cast goes through void* because static_cast cannot
    // convert between unrelated handle types.
    EXPECT_FALSE(DeleteObject(static_cast<HFONT>(static_cast<void*>(brush))));
    DeleteObject(brush);
    // Deleting a stock object reports success but does nothing, which lets code such as Use treat
    // stock and created objects alike.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);
    EXPECT_EQ(LiveObjectCount(), before);
}

TEST(Palettes, NearestIndexIsTheFirstMinimum) {
    // LOGPALETTE already contains one entry, so room for four more leaves one to spare.
    std::vector<std::uint8_t> block(sizeof(LOGPALETTE) + 4 * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 4;
    const PALETTEENTRY entries[] = {{10, 0, 0, 0}, {0, 0, 0, 0}, {20, 0, 0, 0}, {0, 0, 0, 0}};
    std::memcpy(lp->palPalEntry, entries, sizeof entries);
    HPALETTE palette = CreatePalette(lp);
    EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(5, 0, 0)), 0u); // a tie between 0 and 1 goes to 0
    EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(0, 1, 0)), 1u); // 1 and 3 are equal: the first
    // 16 is 4 away from entry 2 and 6 away from entry 0.
    EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(16, 0, 0)), 2u);
    EXPECT_EQ(GetNearestPaletteIndex(nullptr, 0), CLR_INVALID);
    DeleteObject(palette);
    HPALETTE halftone = CreateHalftonePalette(nullptr);
    // With no buffer to fill, the call returns the number of entries in the palette.
    EXPECT_EQ(GetPaletteEntries(halftone, 0, 0, nullptr), 256u);
    DeleteObject(halftone);
}

} // namespace
