// The WPG renderer and its brushes: version-1 and version-2 files built
// here record by record (each record's bytes explained by the builder),
// checked against libwpg's reading of them (wpg2raw), drawn into bitmaps,
// windows, metafiles, the clipboard and PDF pages.
#include <cmath>

#include <gtest/gtest.h>
#include <QPainter>
#include <QWidget>

#include "lumen/drawingoutput.h"
#include "lumen/tests/drawingsupport.h"
#include "lumen/wpgbrush.h"
#include "lumen/wpgrender.h"
#include "platform/base/clipboard.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "tests/support/mutation.h"
#include "tests/support/testfiles.h"

namespace {

using namespace drawingtest;
using hrbl::testing::Quote;
using hrbl::testing::TestPath;

// A WPG file: the 16-byte header (FF "WPC", offset of the first record 16,
// product 1, file type 0x16, major version 1 or 2, minor 0, 4 zero bytes),
// then records. Version 1: type, length, data. Version 2: class, type,
// extension (0), length, data. Lengths are variable: a byte below 0xFF, or
// 0xFF and a 16-bit value, bit 15 of which adds a further 16 bits.
struct Wpg {
    bool v1;
    Bytes b;

    explicit Wpg(bool version1) : v1(version1), b{0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x16, static_cast<std::uint8_t>(version1 ? 1 : 2), 0, 0, 0, 0, 0} {}

    static Bytes S16(std::initializer_list<int> values) {
        Bytes out;
        for (int v : values) {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        return out;
    }
    static Bytes Cat(std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    void Length(std::size_t n) {
        if (n < 0xFF) {
            b.push_back(static_cast<std::uint8_t>(n));
        } else if (n < 0x8000) {
            b.push_back(0xFF);
            b.push_back(static_cast<std::uint8_t>(n));
            b.push_back(static_cast<std::uint8_t>(n >> 8));
        } else {
            b.push_back(0xFF);
            b.push_back(static_cast<std::uint8_t>(n >> 16));
            b.push_back(static_cast<std::uint8_t>(n >> 24 | 0x80));
            b.push_back(static_cast<std::uint8_t>(n));
            b.push_back(static_cast<std::uint8_t>(n >> 8));
        }
    }
    Wpg& Rec(int type, const Bytes& data, int cls = 2) {
        if (!v1) {
            b.push_back(static_cast<std::uint8_t>(cls));
        }
        b.push_back(static_cast<std::uint8_t>(type));
        if (!v1)
            b.push_back(0);
        Length(data.size());
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    // 32-bit coordinates: 16.16 fixed point, the integer in the upper half.
    static Bytes Fixed(std::initializer_list<int> values) {
        Bytes out;
        for (int v : values) {
            const Bytes word = Cat({S16({0}), S16({v})});
            out.insert(out.end(), word.begin(), word.end());
        }
        return out;
    }
    // Version 1 start: version 1, flags 0, width, height.
    Wpg& Start(int w, int h) { return v1 ? Rec(0x0F, Cat({{1, 0}, S16({w, h})})) : Start2(false, {0, 0, w, h}); }
    // Version 2 start: 1200 units an inch both ways, the precision byte (0
    // 16-bit, 1 32-bit), the viewport (x1, y1, x2, y2) and the image
    // extents, here the same bounds twice. Our renderer maps the viewport,
    // libwpg the extents.
    Wpg& Start2(bool wide, std::initializer_list<int> bounds) {
        const Bytes box = wide ? Fixed(bounds) : S16(bounds);
        return Rec(0x01, Cat({S16({1200, 1200}), {static_cast<std::uint8_t>(wide)}, box, box}), 1);
    }
    Wpg& End() { return v1 ? Rec(0x10, {}) : Rec(0x02, {}, 1); }
    std::string Save(const std::string& name) const { return WriteBytes(name, b); }
};

// Object characterisation: flags A 0, flags B with 0x20 filled, 0x40
// closed, 0x80 framed (0x10 winding).
Bytes Flags(bool filled, bool closed, bool framed) {
    const int b = (filled ? 0x20 : 0) | (closed ? 0x40 : 0) | (framed ? 0x80 : 0);
    return {0, static_cast<std::uint8_t>(b)};
}

// Version 2: pen colour red (0x25: r, g, b, a), brush blue (0x31: kind 0, r, g, b, a).
Wpg V2(int w = 100, int h = 100) {
    Wpg f(false);
    f.Start(w, h).Rec(0x25, {255, 0, 0, 0}).Rec(0x31, {0, 0, 0, 255, 0});
    return f;
}

constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

QImage Bitmap(Context& c, const Bytes& file, int w = 100, int h = 100) {
    const std::string path = WriteBytes("drawn.wpg", file);
    c.Area(0, 0, w, h);
    win::HBITMAP bitmap = lumen::WPGFileToBitmap(path.c_str());
    if (!bitmap)
        return QImage();
    QImage image = win::gdi::BitmapImage(bitmap);
    win::DeleteObject(bitmap);
    return image;
}

std::string Raw(const std::string& path) {
    return lumentest::Capture("wpg2raw " + Quote(path) + " 2>&1");
}

TEST(WpgRenderer, Version1LinesAndFillsTakeTheColourMapOrTheSixteenColours) {
    Context c;
    // Line attributes (style 1, colour 12, width 1), fill attributes (solid,
    // colour 9), a polygon (count, points) and a polyline across it.
    auto picture = [](bool mapped) {
        Wpg f(true);
        f.Start(100, 100);
        if (mapped) {
            // Colour map from 0: 16 entries, entry 9 (0, 128, 0), entry 12 (255, 128, 0).
            Bytes map = Wpg::S16({0, 16});
            for (int i = 0; i < 16; ++i) {
                const Bytes rgb = i == 9 ? Bytes{0, 128, 0} : i == 12 ? Bytes{255, 128, 0} : Bytes{1, 2, 3};
                map.insert(map.end(), rgb.begin(), rgb.end());
            }
            f.Rec(0x0E, map);
        }
        f.Rec(0x02, Wpg::Cat({{1, 12}, Wpg::S16({1})})).Rec(0x01, {1, 9});
        f.Rec(0x08, Wpg::Cat({Wpg::S16({4}), Wpg::S16({10, 10, 90, 10, 90, 90, 10, 90})}));
        f.Rec(0x06, Wpg::Cat({Wpg::S16({2}), Wpg::S16({0, 50, 100, 50})}));
        return f.End().b;
    };
    const QImage table = Bitmap(c, picture(false));
    // COLORREF 0xFF0000 (index 9) is blue, 0x0000FF (index 12) red.
    EXPECT_EQ(Rgb(table, 30, 30), kBlue);
    EXPECT_EQ(Rgb(table, 30, 50), kRed);
    EXPECT_EQ(Rgb(table, 50, 10), kRed); // the polygon's outline (y up: 90 is row 10)
    EXPECT_EQ(c.ctx().WpgPaletteLoaded, 0);
    const QImage mapped = Bitmap(c, picture(true));
    EXPECT_EQ(Rgb(mapped, 30, 30), 0x008000u);
    EXPECT_EQ(Rgb(mapped, 30, 50), 0xFF8000u);
    EXPECT_EQ(c.ctx().WpgPaletteLoaded, 1);
    // libwpg reads the same picture: a polygon and a polyline.
    const std::string raw = Raw(WriteBytes("v1.wpg", picture(false)));
    EXPECT_NE(raw.find("drawPolygon"), std::string::npos) << raw;
    EXPECT_NE(raw.find("drawPolyline"), std::string::npos) << raw;
}

TEST(WpgRenderer, ClosedFilledAndFramedCombinations) {
    Context c;
    struct Case {
        bool filled, closed, framed;
        std::uint32_t inside, bottomEdge, closingEdge;
    } cases[] = {
        // A triangle (10, 10), (90, 10), (50, 90): y runs up.
        {true, true, true, kBlue, kRed, kRed},
        {true, true, false, kBlue, kWhite, kBlue}, // the region leaves out its bottom edge
        {false, true, true, kWhite, kRed, kRed},
        {false, true, false, kWhite, kWhite, kWhite},
        {false, false, false, kWhite, kRed, kWhite},
        {true, false, false, kBlue, kRed, kBlue},
    };
    for (const Case& k : cases) {
        const Bytes file = V2().Rec(0x15, Wpg::Cat({Flags(k.filled, k.closed, k.framed), Wpg::S16({3, 10, 10, 90, 10, 50, 90})}))
                               .End().b;
        const QImage image = Bitmap(c, file);
        const std::string what = std::to_string(k.filled) + std::to_string(k.closed) + std::to_string(k.framed);
        EXPECT_EQ(Rgb(image, 50, 60), k.inside) << what;
        EXPECT_EQ(Rgb(image, 50, 90), k.bottomEdge) << what;
        // The edge from (50, 90) back to (10, 10): device (30, 50).
        std::uint32_t closing = kWhite;
        for (int x = 28; x <= 32; ++x)
            if (Rgb(image, x, 50) != kWhite && Rgb(image, x, 50) != kBlue)
                closing = Rgb(image, x, 50);
        if (closing == kWhite && Rgb(image, 31, 50) == kBlue)
            closing = kBlue;
        EXPECT_EQ(closing, k.closingEdge) << what;
    }
}

TEST(WpgRenderer, ArcsRectanglesAndTheirFills) {
    Context c;
    // Arc: centre, radii, start and end as offsets, close type.
    auto arc = [](Bytes flags, std::initializer_list<int> offsets, int close) {
        Bytes data = Wpg::Cat({flags, Wpg::S16({50, 50, 30, 20}), Wpg::S16(offsets), Wpg::S16({close})});
        return V2().Rec(0x19, data).End().b;
    };
    struct Case {
        const char* what;
        Bytes file;
        int minBlue, maxBlue;
    } cases[] = {
        {"equal start and end: a whole ellipse", arc(Flags(true, false, false), {30, 0, 30, 0}, 0), 1700, 1950},
        {"an open arc draws nothing", arc(Flags(true, false, true), {30, 0, -30, 0}, 0), 0, 0},
        {"a closed arc is a pie", arc(Flags(true, true, false), {30, 0, -30, 0}, 0), 850, 1000},
        {"rectangle", V2().Rec(0x18, Wpg::Cat({Flags(true, true, true), Wpg::S16({10, 10, 60, 40, 0, 0})})).End().b, 1300,
         1400},
        {"rounded rectangle", V2().Rec(0x18, Wpg::Cat({Flags(true, true, false), Wpg::S16({10, 10, 60, 40, 8, 8})})).End().b,
         1380, 1499},
    };
    for (const Case& k : cases) {
        const QImage image = Bitmap(c, k.file);
        const int blue = CountOf(image, kBlue);
        EXPECT_GE(blue, k.minBlue) << k.what;
        EXPECT_LE(blue, k.maxBlue) << k.what;
    }
    // libwpg agrees on the whole ellipse.
    EXPECT_NE(Raw(WriteBytes("arc.wpg", arc(Flags(true, false, false), {30, 0, 30, 0}, 0))).find("drawEllipse"), std::string::npos);
}

TEST(WpgRenderer, PicturesKeepTheirAspectCentred) {
    Context c;
    const Bytes wide = V2(200, 100).Rec(0x18, Wpg::Cat({Flags(true, true, false), Wpg::S16({0, 0, 200, 100, 0, 0})})).End().b;
    const QImage image = Bitmap(c, wide);
    EXPECT_EQ(Rgb(image, 50, 20), kWhite);
    EXPECT_EQ(Rgb(image, 50, 30), kBlue);
    EXPECT_EQ(Rgb(image, 50, 70), kBlue);
    EXPECT_EQ(Rgb(image, 50, 80), kWhite);
    // Equal margins above and below.
    int top = 0, bottom = 0;
    while (top < 100 && Rgb(image, 50, top) == kWhite)
        ++top;
    while (bottom < 100 && Rgb(image, 50, 99 - bottom) == kWhite)
        ++bottom;
    EXPECT_NEAR(top, bottom, 1);
    EXPECT_EQ(c.ctx().FrameWidth, 200);
    EXPECT_EQ(c.ctx().FrameHeight, 100);
}

// A length in inches from wpg2raw's listing: `key` in the first line
// naming `call`; -1 when absent.
double RawInches(const std::string& raw, const std::string& call, const std::string& key) {
    const std::size_t line = raw.find(call);
    if (line == std::string::npos)
        return -1;
    const std::size_t at = raw.find(key + ": ", line);
    if (at == std::string::npos || at > raw.find('\n', line))
        return -1;
    return std::atof(raw.c_str() + at + key.size() + 2);
}

// A blue box in the middle of a picture of 2 x 1 inches whose origin is
// (dx, dy), its coordinates at 16-bit or 32-bit precision.
Bytes BlueBox(bool wide, int dx, int dy) {
    Wpg f(false);
    f.Start2(wide, {dx, dy, dx + 2400, dy + 1200}).Rec(0x31, {0, 0, 0, 255, 0});
    const std::initializer_list<int> corners = {dx + 600, dy + 300, dx + 1800, dy + 900, 0, 0};
    f.Rec(0x18, Wpg::Cat({Flags(true, true, false), wide ? Wpg::Fixed(corners) : Wpg::S16(corners)}));
    return f.End().b;
}

TEST(WpgRenderer, StartRecordBoundsAsLibwpgReadsThem) {
    Context c;
    // At both precisions, with the picture's origin at 0 or moved: libwpg's
    // page is the picture and the box sits where our renderer puts it.
    struct Case {
        bool wide;
        int dx, dy;
    } cases[] = {{false, 0, 0}, {true, 0, 0}, {false, 1200, 600}, {true, -2400, 3600}};
    for (const Case& k : cases) {
        const Bytes file = BlueBox(k.wide, k.dx, k.dy);
        const std::string what = std::to_string(k.wide) + " " + std::to_string(k.dx) + "," + std::to_string(k.dy);
        const std::string raw = Raw(WriteBytes("start.wpg", file));
        EXPECT_DOUBLE_EQ(RawInches(raw, "startPage", "svg:width"), 2.0) << what << raw;
        EXPECT_DOUBLE_EQ(RawInches(raw, "startPage", "svg:height"), 1.0) << what << raw;
        EXPECT_DOUBLE_EQ(RawInches(raw, "drawRectangle", "svg:x"), 0.5) << what << raw;
        EXPECT_DOUBLE_EQ(RawInches(raw, "drawRectangle", "svg:y"), 0.25) << what << raw;
        const QImage image = Bitmap(c, file, 200, 100);
        EXPECT_EQ(c.ctx().WpgPrecision32, k.wide ? 1 : 0) << what;
        EXPECT_EQ(CountOf(image, kBlue), 100 * 50) << what;
        EXPECT_EQ(Rgb(image, 50, 25), kBlue) << what;
        EXPECT_EQ(Rgb(image, 149, 74), kBlue) << what;
    }
}

TEST(WpgRenderer, Version1EllipsesAndArcs) {
    Context c;
    // Ellipse: centre, radii, rotation, start and end angle, flags (1 pie).
    auto ellipse = [](int rotation, int start, int end, int kind) {
        Wpg f(true);
        f.Start(100, 100).Rec(0x02, Wpg::Cat({{1, 12}, Wpg::S16({1})})).Rec(0x01, {1, 9});
        f.Rec(0x09, Wpg::Cat({Wpg::S16({50, 50, 30, 20, rotation, start, end}), {static_cast<std::uint8_t>(kind)}}));
        return f.End().b;
    };
    EXPECT_GT(CountOf(Bitmap(c, ellipse(0, 0, 360, 1)), kBlue), 1500);
    EXPECT_EQ(Ink(Bitmap(c, ellipse(45, 0, 360, 1))), 0);
    // An outline only without fill flags.
    const QImage outline = Bitmap(c, ellipse(0, 0, 359, 0));
    EXPECT_EQ(CountOf(outline, kBlue), 0);
    EXPECT_GT(CountOf(outline, kRed), 100);
    // A quarter pie from 0 to 90 degrees: the upper right.
    const QImage pie = Bitmap(c, ellipse(0, 0, 90, 1));
    EXPECT_EQ(Rgb(pie, 60, 45), kBlue);
    EXPECT_EQ(Rgb(pie, 40, 45), kWhite);
    EXPECT_EQ(Rgb(pie, 60, 55), kWhite);
}

TEST(WpgBrushes, PatternsAndTheirColours) {
    Context c;
    // Brush back colour white (0x33), pattern n (0x35), then a box.
    auto box = [](int pattern) {
        return V2().Rec(0x33, {255, 255, 255, 0}).Rec(0x31, {0, 0, 0, 0, 0}).Rec(0x35, Wpg::S16({pattern}))
            .Rec(0x18, Wpg::Cat({Flags(true, true, false), Wpg::S16({0, 0, 100, 100, 0, 0})})).End().b;
    };
    for (int n : {26, 40, 63}) {
        const QImage image = Bitmap(c, box(n));
        EXPECT_EQ(CountOf(image, 0), 0) << n;
    }
    // 14 is a checkerboard, 8 vertical pairs of columns.
    const QImage checker = Bitmap(c, box(14));
    EXPECT_NEAR(CountOf(checker, 0), 99 * 99 / 2, 120);
    EXPECT_NE(Rgb(checker, 10, 10), Rgb(checker, 11, 10));
    const QImage columns = Bitmap(c, box(8));
    EXPECT_EQ(Rgb(columns, 16, 5), Rgb(columns, 16, 6));
    // A version-1 pattern fill: pattern 9 in colour 4 (dark red), 26 and up background only.
    Wpg v1(true);
    v1.Start(100, 100).Rec(0x01, {9, 4}).Rec(0x08, Wpg::Cat({Wpg::S16({4}), Wpg::S16({0, 0, 100, 0, 100, 100, 0, 100})})).End();
    const QImage lines = Bitmap(c, v1.b);
    EXPECT_GT(CountOf(lines, 0x800000), 1000);
    // Style 0 leaves the inside alone, 255 is white.
    for (auto [style, colour] : {std::pair{0, kWhite}, std::pair{255, kWhite}, std::pair{1, 0x000080u}}) {
        Wpg f(true);
        f.Start(100, 100).Rec(0x01, {1, 1}).Rec(0x08, Wpg::Cat({Wpg::S16({4}), Wpg::S16({0, 0, 100, 0, 100, 100, 0, 100})}));
        f.Rec(0x01, {static_cast<std::uint8_t>(style), 1}).Rec(0x08, Wpg::Cat({Wpg::S16({4}), Wpg::S16({20, 20, 80, 20, 80, 80, 20, 80})}));
        const QImage image = Bitmap(c, f.End().b);
        EXPECT_EQ(Rgb(image, 50, 50), style == 0 ? 0x000080u : colour) << style;
    }
}

TEST(WpgBrushes, NearestColourIndexComparesBrightness) {
    struct Case {
        win::COLORREF colour;
        int index;
    } cases[] = {
        {win::RGB(0, 0, 0), 0},     {win::RGB(255, 255, 255), 15}, {win::RGB(250, 0, 0), 9},
        {win::RGB(0, 250, 0), 9},   // equal brightness: the first of the table
        {win::RGB(128, 128, 0), 3}, {win::RGB(190, 190, 190), 8},
    };
    for (const Case& k : cases)
        EXPECT_EQ(lumen::NearestWPGColourIndex(k.colour), k.index) << std::hex << k.colour;
}

// Fore colour record with a gradient: kind, count, colours of four bytes.
Bytes GradientFore(int kind, win::COLORREF c1, win::COLORREF c2) {
    return {static_cast<std::uint8_t>(kind), 2, 0, static_cast<std::uint8_t>(win::GetRValue(c1)),
            static_cast<std::uint8_t>(win::GetGValue(c1)), static_cast<std::uint8_t>(win::GetBValue(c1)), 0,
            static_cast<std::uint8_t>(win::GetRValue(c2)), static_cast<std::uint8_t>(win::GetGValue(c2)),
            static_cast<std::uint8_t>(win::GetBValue(c2)), 0};
}

// Gradient record: angle (16.16), centre offsets x and y in 65535ths.
Bytes Gradient(int angle, int ox = 32767, int oy = 32767) {
    return Wpg::Cat({Wpg::S16({0, angle, ox, oy})});
}

TEST(WpgBrushes, GradientsFillShapesButNeverMetafiles) {
    Context c;
    auto filled = [](int kind, int angle, win::COLORREF c2) {
        return V2().Rec(0x30, Gradient(angle)).Rec(0x31, GradientFore(kind, win::RGB(0, 0, 0), c2))
            .Rec(0x18, Wpg::Cat({Flags(true, true, false), Wpg::S16({0, 0, 100, 100, 0, 0})})).End().b;
    };
    // Linear at 0 degrees: black at the centre line, white at top and bottom.
    const QImage horizontal = Bitmap(c, filled(1, 0, kWhite));
    EXPECT_LT(qGray(horizontal.pixel(50, 50)), 20);
    EXPECT_GT(qGray(horizontal.pixel(50, 2)), 200);
    EXPECT_GT(qGray(horizontal.pixel(50, 97)), 200);
    EXPECT_EQ(Rgb(horizontal, 10, 30), Rgb(horizontal, 90, 30));
    const QImage vertical = Bitmap(c, filled(1, 90, kWhite));
    EXPECT_EQ(Rgb(vertical, 30, 10), Rgb(vertical, 30, 90));
    EXPECT_GT(qGray(vertical.pixel(2, 50)), 200);
    // Oblique: equal along the band, lighter towards the corners.
    const QImage oblique = Bitmap(c, filled(1, 45, kWhite));
    EXPECT_LT(qGray(oblique.pixel(50, 50)), 30);
    EXPECT_GT(qGray(oblique.pixel(3, 3)), 180);
    EXPECT_GT(qGray(oblique.pixel(96, 96)), 180);
    EXPECT_LT(qGray(oblique.pixel(90, 10)), 60);
    // Concentric: dark in the middle, the gradient colour outside.
    const QImage radial = Bitmap(c, filled(2, 0, kWhite));
    EXPECT_LT(qGray(radial.pixel(49, 49)), 40);
    EXPECT_EQ(Rgb(radial, 1, 1), kWhite);
    // Equal colours: a solid brush and no gradient.
    const QImage solid = Bitmap(c, filled(1, 0, 0));
    EXPECT_EQ(c.ctx().WpgGradientType, 0);
    EXPECT_EQ(CountOf(solid, 0), 100 * 100);
    // Recorded, the gradient is left out: the box is one region fill.
    const std::string path = WriteBytes("gradient.wpg", filled(1, 0, kWhite));
    win::HMETAFILE metafile = lumen::WPGFileToMetafile(path.c_str());
    ASSERT_NE(metafile, nullptr);
    const auto records = MetaRecords(MetaBits(metafile));
    win::DeleteMetaFile(metafile);
    EXPECT_EQ(CountFunction(records, 0x061D), 0); // no PatBlt bands
    EXPECT_EQ(CountFunction(records, 0x012C), 0); // no clip region
}

TEST(WpgBrushes, RadialGradientOfSmallBoxes) {
    Context c;
    c.ctx().WpgBrushColor = win::RGB(0, 0, 0);
    c.ctx().WpgGradientColor = win::RGB(200, 100, 0);
    struct Case {
        int size;
        int painted;
        bool onlyC2;
    } cases[] = {{1, 0, true}, {3, 9, true}, {9, 81, false}};
    for (const Case& k : cases) {
        const QImage image = RenderOn(12, 12, kWhite, [&](win::HDC dc) {
            lumen::FillWPGRadialGradient(dc, 1, 1, k.size, k.size, 32767, 32767);
        });
        EXPECT_EQ(Ink(image), k.painted) << k.size;
        EXPECT_EQ(CountOf(image, 0xC86400) == k.painted, k.onlyC2) << k.size;
    }
}

TEST(WpgRenderer, TextBlocksAndTheirStreams) {
    Context c;
    // Text block (attributes, corners), then text data: a font-size group
    // (0xD4 0x1B, size 16 bytes, 16-bit value 1800 at byte 10: 0.5 inch),
    // a fixed-length function F2 ... F2, then the text.
    Bytes group{0xD4, 0x1B, 16, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x07, 0, 0, 0, 0};
    const Bytes text = Wpg::Cat({group, {0xF2, 1, 2, 0xF2}, {'H', 'a', 'r', 'b', 'o', 'r'}});
    const Bytes file = V2(200, 100).Rec(0x1D, Wpg::Cat({Flags(false, false, false), Wpg::S16({10, 10, 190, 90})}))
                           .Rec(0x0F, text).End().b;
    const QImage image = Bitmap(c, file, 200, 100);
    EXPECT_GT(Ink(image), 150);
    // A group whose size is 0 still moves on, and one that runs past the
    // record stops there.
    for (const Bytes& stream : {Bytes{0xD0, 0, 0, 0, 'Q'}, Bytes{0xD4, 0x1A, 0xFF, 0x7F, 1, 2}, Bytes{0xF5, 1, 2}}) {
        const Bytes bad = V2(200, 100).Rec(0x1D, Wpg::Cat({Flags(false, false, false), Wpg::S16({10, 10, 190, 90})}))
                              .Rec(0x0F, stream).End().b;
        Bitmap(c, bad, 200, 100);
    }
}

TEST(WpgRenderer, RecordFieldsStayInsideTheirRecords) {
    Context c;
    // Negative and oversized counts, colour counts beyond the record, a
    // record longer than the file: nothing read outside, what fits drawn.
    struct Case {
        const char* what;
        Bytes file;
        int minBlue;
    } cases[] = {
        {"negative polyline count", V2().Rec(0x15, Wpg::Cat({Flags(true, true, false), Wpg::S16({-3, 10, 10, 90, 10, 50, 90})})).End().b, 0},
        {"count beyond the points", V2().Rec(0x15, Wpg::Cat({Flags(true, true, false), Wpg::S16({30000, 10, 10, 90, 10, 50, 90})})).End().b,
         2000},
        {"polycurve count beyond", V2().Rec(0x17, Wpg::Cat({Flags(true, true, false), Wpg::S16({20000, 1, 2, 3})})).End().b, 0},
        {"colour count beyond", V2().Rec(0x31, {1, 0xFF, 0x7F, 1, 2, 3}).Rec(0x18, Wpg::Cat({Flags(true, true, false), Wpg::S16({0, 0, 100, 100, 0, 0})})).End().b, 0},
        {"colour map count beyond", Wpg(true).Start(100, 100).Rec(0x0E, Wpg::S16({0, 5000, 1})).End().b, 0},
    };
    for (const Case& k : cases) {
        const QImage image = Bitmap(c, k.file);
        ASSERT_FALSE(image.isNull()) << k.what;
        EXPECT_GE(CountOf(image, kBlue), k.minBlue) << k.what;
    }
    // A record whose length leaves the file ends the drawing; earlier ones stay.
    Bytes cut = V2().Rec(0x18, Wpg::Cat({Flags(true, true, false), Wpg::S16({0, 0, 50, 50, 0, 0})})).b;
    const Bytes next = Wpg::Cat({{2, 0x18, 0, 0xFF, 0xFF, 0x70}, Flags(true, true, false)});
    cut.insert(cut.end(), next.begin(), next.end());
    EXPECT_GT(CountOf(Bitmap(c, cut), kBlue), 2000);
    // Not WPG files: the entry points answer 0.
    for (const Bytes& bad : {Bytes{0xFF, 'W', 'P', 'C'}, Bytes(16, 0), Wpg::Cat({Bytes{0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x17, 2}, Bytes(5)})}) {
        const std::string path = WriteBytes("bad.wpg", bad);
        c.Area(0, 0, 20, 20);
        EXPECT_EQ(lumen::WPGFileToBitmap(path.c_str()), nullptr);
        EXPECT_EQ(lumen::WPGFileToWMF(path.c_str(), TestPath("bad.wmf").c_str()), 0);
        EXPECT_EQ(lumen::WPGFileToClipboard(nullptr, path.c_str()), 0);
    }
}

// The pictures the entry point tests draw; written to the fixtures too
// (with HRBL_WRITE_GOLDEN) for LibreOffice's renderings. Both in
// WordPerfect units (1200 an inch), so that LibreOffice shows them large.
Bytes HarbourV2() {
    Wpg f = V2(4000, 3000);
    f.Rec(0x31, {0, 32, 96, 192, 0}).Rec(0x18, Wpg::Cat({Flags(true, true, true), Wpg::S16({0, 0, 4000, 1200, 0, 0})}));
    f.Rec(0x31, {0, 192, 64, 32, 0}).Rec(0x15, Wpg::Cat({Flags(true, true, true), Wpg::S16({3, 400, 1200, 2000, 1200, 1200, 2600})}));
    f.Rec(0x31, {0, 240, 208, 32, 0}).Rec(0x19, Wpg::Cat({Flags(true, false, true), Wpg::S16({3200, 2300, 400, 400, 400, 0, 400, 0, 0})}));
    // An open curve: libwpg strokes it only when framed, we always do.
    f.Rec(0x25, {0, 0, 0, 0}).Rec(0x17, Wpg::Cat({Flags(false, false, true),
                                             Wpg::S16({3, 2000, 1800, 2200, 1600, 2600, 1400, 2800, 1800, 3000, 2000, 3300, 1600, 3400, 1500})}));
    return f.End().b;
}

Bytes HarbourV1() {
    Wpg f(true);
    f.Start(4000, 3000).Rec(0x02, Wpg::Cat({{1, 0}, Wpg::S16({1})}));
    f.Rec(0x01, {1, 1}).Rec(0x08, Wpg::Cat({Wpg::S16({4}), Wpg::S16({0, 0, 4000, 0, 4000, 1200, 0, 1200})}));
    f.Rec(0x01, {1, 4}).Rec(0x08, Wpg::Cat({Wpg::S16({3}), Wpg::S16({400, 1200, 2000, 1200, 1200, 2600})}));
    f.Rec(0x01, {1, 14}).Rec(0x09, Wpg::Cat({Wpg::S16({3200, 2300, 400, 400, 0, 0, 360}), {1}}));
    f.Rec(0x06, Wpg::Cat({Wpg::S16({3}), Wpg::S16({2000, 1800, 2800, 1800, 3400, 1500})}));
    return f.End().b;
}

struct Named {
    const char* name;
    Bytes file;
};

std::vector<Named> Pictures() {
    return {{"harbour-v2.wpg", HarbourV2()}, {"harbour-v1.wpg", HarbourV1()}};
}

TEST(WpgEntryPoints, BitmapsMatchTheirGoldenPicturesAndLibreOffice) {
    Context c;
    for (const Named& p : Pictures()) {
        if (std::getenv("HRBL_WRITE_GOLDEN"))
            hrbl::testing::WriteFile(Fixture(p.name), std::string(p.file.begin(), p.file.end()));
        const QImage image = Bitmap(c, p.file, 240, 180);
        EXPECT_GT(Ink(image), 5000) << p.name;
        EXPECT_TRUE(MatchesGolden(image, std::string(p.name) + ".png")) << p.name;
        // libwpg renders the same file to SVG.
        const std::string path = WriteBytes(p.name, p.file);
        EXPECT_NE(lumentest::Capture("wpg2svg " + Quote(path) + " 2>/dev/null").find("<svg"), std::string::npos);
    }
    // LibreOffice's pictures: its page is the picture's bounds, so the
    // whole frames compare, margins and all.
    for (const Named& p : Pictures()) {
        const std::string name = p.name;
        QImage lo(QString::fromStdString(Fixture("lo-" + name.substr(0, name.size() - 4) + ".png")));
        ASSERT_FALSE(lo.isNull()) << name;
        QImage flat(lo.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, lo);
        EXPECT_EQ(flat.width() * 3, flat.height() * 4) << name;
        EXPECT_LT(MeanGreyDifference(Bitmap(c, p.file, flat.width(), flat.height()), flat, 64, false), 20.0) << name;
    }
}

TEST(WpgEntryPoints, MetafilesPlayBackToTheBitmapsPixels) {
    Context c;
    for (const Named& p : Pictures()) {
        const std::string path = WriteBytes(p.name, p.file);
        const std::string wmf = TestPath(std::string(p.name) + ".wmf");
        ASSERT_EQ(lumen::WPGFileToWMF(path.c_str(), wmf.c_str()), 1);
        win::HMETAFILE metafile = win::GetMetaFileA(wmf.c_str());
        ASSERT_NE(metafile, nullptr);
        // The fitted picture of a 4:3 file on the screen, played at 4:3.
        const QImage played = PlayInto(metafile, 240, 180);
        win::DeleteMetaFile(metafile);
        const QImage drawn = Bitmap(c, p.file, 240, 180);
        int differ = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 240; ++x)
                differ += Rgb(played, x, y) != Rgb(drawn, x, y);
        // Scaling once or twice may move an edge by a pixel.
        EXPECT_LT(differ, 240 * 180 / 50) << p.name;
        EXPECT_EQ(hrbl::testing::RunCommand("wmf2svg -o " + Quote(wmf + ".svg") + " " + Quote(wmf) + " >/dev/null 2>&1"), 0);
        const std::string svg = hrbl::testing::ReadFile(wmf + ".svg");
        EXPECT_NE(svg.find("<polygon"), std::string::npos) << p.name;
    }
    // The clipboard's picture.
    const std::string path = WriteBytes("clip.wpg", HarbourV2());
    ASSERT_EQ(lumen::WPGFileToClipboard(nullptr, path.c_str()), 1);
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    auto block = static_cast<win::HGLOBAL>(win::GetClipboardData(win::CF_METAFILEPICT));
    ASSERT_NE(block, nullptr);
    auto* pict = static_cast<win::METAFILEPICT*>(win::GlobalLock(block));
    EXPECT_EQ(pict->mm, win::MM_ANISOTROPIC);
    EXPECT_GT(pict->xExt, 0);
    const QImage played = PlayInto(pict->hMF, 240, 180);
    win::GlobalUnlock(block);
    win::CloseClipboard();
    EXPECT_GT(CountOf(played, 0x2060C0), 5000);
}

TEST(WpgEntryPoints, PreviewAndPrint) {
    Context c("wpg");
    lumentest::EnsureGui();
    win::CWnd window;
    window.Attach(new QWidget, win::WindowKind::TopLevel);
    window.GetWidget()->resize(320, 200);
    window.GetWidget()->show();
    const std::string path = WriteBytes("preview.wpg", HarbourV2());
    c.Area(0, 0, 320, 200);
    EXPECT_EQ(lumen::PreviewWPGFile(window.m_hWnd, path.c_str()), 1);
    const QImage shown = win::WindowBackBuffer(window.m_hWnd);
    ASSERT_FALSE(shown.isNull());
    EXPECT_GT(CountOf(shown.copy(0, 0, 320, 200), 0x2060C0), 10000);
    shown.save(QString::fromStdString(TestPath("wpg-preview.png")));
    EXPECT_EQ(lumen::PreviewWPGFile(window.m_hWnd, Fixture("pic-shapes.cgm").c_str()), 0);
    // Two copies, each a document.
    c.ctx().Copies = 2;
    EXPECT_EQ(lumen::PrintWPGFile(nullptr, path.c_str()), 0);
    for (int copy = 1; copy <= 2; ++copy) {
        const std::string pdf = c.print.Document(copy);
        ASSERT_TRUE(lumentest::Exists(pdf));
        lumentest::Capture("pdftoppm -r 30 -png -singlefile " + Quote(pdf) + " " + Quote(pdf + "-page"));
        QImage page = QImage(QString::fromStdString(pdf + "-page.png")).convertToFormat(QImage::Format_RGB32);
        int blue = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                blue += qBlue(page.pixel(x, y)) > 150 && qRed(page.pixel(x, y)) < 80;
        EXPECT_GT(blue, 200) << copy;
    }
    // An unreadable file prints nothing.
    c.ctx().Copies = 1;
    EXPECT_EQ(lumen::PrintWPGFile(nullptr, TestPath("missing.wpg").c_str()), 0);
    EXPECT_FALSE(lumentest::Exists(c.print.Document(3)));
}

TEST(WpgRobustness, DamagedFilesNeitherCrashNorHang) {
    Context c;
    // A picture one unit wide: its shapes reach far past any device.
    const Bytes giant = V2(1, 1).Rec(0x19, Wpg::Cat({Flags(true, false, true), Wpg::S16({0, 0, 32000, 32000, 5, 0, 5, 0, 0})}))
                            .Rec(0x15, Wpg::Cat({Flags(true, true, true), Wpg::S16({3, -32000, -32000, 32000, -32000, 0, 32000})}))
                            .Rec(0x18, Wpg::Cat({Flags(true, true, true), Wpg::S16({-32000, -32000, 32000, 32000, 0, 0})}))
                            .End().b;
    EXPECT_FALSE(Bitmap(c, giant, 40, 30).isNull());
    const std::string path = TestPath("damaged.wpg");
    std::vector<Named> inputs = Pictures();
    inputs.push_back({"32-bit box", BlueBox(true, -2400, 3600)});
    for (const Named& p : inputs) {
        hrbl::testing::ForEachMutation(p.file, [&](const hrbl::testing::Mutation& m) {
            WriteBytes("damaged.wpg", m.bytes);
            c.Area(0, 0, 40, 30);
            if (win::HBITMAP bitmap = lumen::WPGFileToBitmap(path.c_str()))
                win::DeleteObject(bitmap);
        }, 200);
    }
    SUCCEED();
}

} // namespace
