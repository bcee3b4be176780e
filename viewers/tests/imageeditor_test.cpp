// The image editor's picture object, its selection areas and metafile
// objects, the loader over files that ImageMagick writes, the archive
// records, and the graphics start-up object.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "core/app.h"
#include "filemanager/viewoptions.h"
#include "lumen/binding.h"
#include "platform/base/archive.h"
#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdiplus.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/palette.h"
#include "platform/ui/ui.h"
#include "shared/dibhelpers.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "viewers/dibimage.h"
#include "viewers/gdipinitializer.h"
#include "viewers/imagezoom.h"
#include "viewers/metafileobject.h"
#include "viewers/workingarea.h"

namespace win {
// It stands in the namespace of RECT so that argument-dependent lookup finds it from inside
// EXPECT_EQ and the vector comparisons.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// GoogleTest finds this the same way and prints the four edges on a failure instead of the raw
// bytes.
void PrintTo(const RECT& r, std::ostream* os) {
    *os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
} // namespace win

namespace {

using namespace win;
using namespace viewers;
using hrbl::testing::MakeDib;
using hrbl::testing::Picture;
using hrbl::testing::PictureOf;
using Bytes = std::vector<std::uint8_t>;

// Creates the application object once; later calls find it and return. The environment variable is
// set without overwriting, so a platform chosen outside wins. argc and argv are static because Qt
// refers to them for as long as the application lives.
void EnsureGui() {
    if (QGuiApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "imageeditor_tests";
    static char* argv[] = {name, nullptr};
    InitGuiThread(argc, argv);
}


std::vector<RGBQUAD> Grey(int n) {
    std::vector<RGBQUAD> t;
    for (int i = 0; i < n; ++i) {
        // Spreads n greys evenly from 0 to 255: 16 entries are 17 apart. A single entry would
        // divide by zero and is made black; n = 0 gives an empty table.
        const BYTE v = static_cast<BYTE>(n == 1 ? 0 : i * 255 / (n - 1));
        t.push_back(RGBQUAD{v, v, v, 0});
    }
    return t;
}

// A picture whose pixel (x, y) holds a value unique to its place.
void Numbered(CDibImage* image, int w, int h, int bpp = 8) {
    // The number of colours for an indexed picture, 16 at 4 bits; 24-bit pictures have no colour
    // table.
    const int n = bpp <= 8 ? 1 << bpp : 0;
    image->SetDIB(MakeDib(w, h, bpp, Grey(n), [&](int x, int y) -> std::uint32_t {
        // At 24 bits the column goes into the top byte and the row into the middle one, each plus
        // one, so (0, 0) is 0x010107 and no pixel equals an untouched zero. Indexed values count
        // along the rows and repeat after n, so they are unique only while w * h does not exceed
        // n.
        return bpp == 24 ? std::uint32_t(0x010000 * (x + 1) + 0x100 * (y + 1) + 7) : std::uint32_t((y * w + x) % (n ? n : 256));
    }));
}

DWORD Px(const CDibImage& image, int x, int y) {
    // The marker is returned when the pixel cannot be read, beside the recorded failure. EXPECT is
    // used because ASSERT cannot leave a function that returns a value.
    DWORD v = 0xDEAD;
    EXPECT_TRUE(image.GetPixel(x, y, &v)) << x << "," << y;
    return v;
}

// Lists the pixels row by row from the top left, so whole pictures can be compared as vectors
// whatever the padding of their rows.
std::vector<DWORD> All(const CDibImage& image) {
    std::vector<DWORD> out;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            out.push_back(Px(image, x, y));
    return out;
}

// ---- selection areas

TEST(SelectionAreas, RectanglesAndPolygonsAnswerAsTheirShapes) {
    // The arguments are the box, the rectangle around it and the inverse flag. Inverted, the area
    // holds what lies in the outer rectangle but not in the box, so its bounds are the outer
    // rectangle; the clone is not inverted and has the box as its bounds.
    CRectWorkingArea inverted({10, 10, 20, 20}, {0, 0, 100, 100}, TRUE);
    EXPECT_TRUE(inverted.Contains({0, 0}));
    EXPECT_FALSE(inverted.Contains({15, 15}));
    EXPECT_FALSE(inverted.Contains({10, 10}));
    EXPECT_TRUE(inverted.Contains({20, 20})) << "right and bottom edges are outside the box";
    EXPECT_EQ(inverted.BoundingRect(), (RECT{0, 0, 100, 100}));
    std::unique_ptr<CWorkingArea> rectClone(inverted.Clone(nullptr));
    EXPECT_FALSE(rectClone->IsInverse()) << "a rectangle's clone is never inverted";
    EXPECT_EQ(rectClone->BoundingRect(), (RECT{10, 10, 20, 20}));
    // Offset moves the box alone. The outer rectangle describes the picture and stays.
    inverted.Offset(5, 5);
    EXPECT_EQ(inverted.Rect, (RECT{15, 15, 25, 25}));
    EXPECT_EQ(inverted.OuterRect, (RECT{0, 0, 100, 100}));

    // The three points left enclose the half of their box where x is not less than y, so (13, 7)
    // is in and (6, 13) is out. The bounds end at 16 because right and bottom lie one past the
    // last point, 15.
    CPolyWorkingArea triangle({{5, 5}, {15, 5}, {15, 15}, {50, 50}}, {0, 0, 20, 20}, {0, 0, 100, 100}, FALSE);
    EXPECT_EQ(triangle.Points.size(), 3u) << "a point outside R is dropped";
    EXPECT_EQ(triangle.BoundingRect(), (RECT{5, 5, 16, 16}));
    EXPECT_TRUE(triangle.Contains({13, 7}));
    EXPECT_FALSE(triangle.Contains({6, 13})) << "the other half of the box";
    triangle.ToggleInverse();
    std::unique_ptr<CWorkingArea> polyClone(triangle.Clone(nullptr));
    EXPECT_TRUE(polyClone->IsInverse()) << "a polygon's clone keeps the flag";
    EXPECT_TRUE(polyClone->Contains({6, 13}));
    EXPECT_EQ(polyClone->BoundingRect(), (RECT{0, 0, 100, 100}));
    triangle.ToggleInverse();
    // The corners move to (8, 9), (18, 9) and (18, 19). What was (13, 7) is now (16, 11), and the
    // old place lies above the triangle.
    triangle.Offset(3, 4);
    EXPECT_EQ(triangle.Points[0].x, 8);
    EXPECT_EQ(triangle.Points[0].y, 9);
    EXPECT_TRUE(triangle.Contains({16, 11}));
    EXPECT_FALSE(triangle.Contains({13, 7}));
    EXPECT_EQ(triangle.OuterRect, (RECT{0, 0, 100, 100}));

    // Moved to R's corner: a point at (25, 25) in R = (20, 20, 40, 40) is (5, 5).
    CPolyWorkingArea moved({{25, 25}, {35, 25}, {35, 35}}, {20, 20, 40, 40}, {0, 0, 100, 100}, FALSE);
    EXPECT_EQ(moved.BoundingRect(), (RECT{5, 5, 16, 16}));
    CPolyWorkingArea two({{5, 5}, {15, 5}}, {0, 0, 20, 20}, {0, 0, 100, 100}, FALSE);
    EXPECT_TRUE(two.Contains({0, 19})) << "two points: the region is the whole of R";
    EXPECT_FALSE(two.Contains({20, 0}));

    Bytes stored;
    // Without points nothing is written, not even a count. Otherwise a 32-bit count comes first
    // and then x and y of each point, low byte first: 4 + 3 * 8 = 28 bytes.
    CPolyWorkingArea({}, {0, 0, 20, 20}, {0, 0, 20, 20}, FALSE).StorePoints(&stored);
    EXPECT_TRUE(stored.empty());
    CPolyWorkingArea({{1, 2}, {3, 4}, {5, 6}}, {0, 0, 20, 20}, {0, 0, 20, 20}, FALSE).StorePoints(&stored);
    EXPECT_EQ(stored, (Bytes{3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}));
}

TEST(SelectionAreas, IntensityTableInSixteenSixteenFixedPoint) {
    CDrawLine settings;
    const std::int32_t* table = IntensityTable();
    ASSERT_NE(table, nullptr);
    // 65536 stands for 1.0. The entries checked here fit 65536 / sqrt(1 + (i / 1024)^2): 0.894 at
    // 512 and 0.707 at 1024, where the line runs at 45 degrees.
    EXPECT_EQ(table[0], 65536);
    EXPECT_EQ(table[512], 58617);
    EXPECT_EQ(table[1024], 46341);
    EXPECT_EQ(IntensityShift(), 6);
    EXPECT_FLOAT_EQ(settings.Diagonal, 1.4142135f);
    EXPECT_EQ(settings.Levels, 128);
}

// ---- metafile objects

TEST(MetaFileObject, PlacementsFitTheRectangle) {
    // Placements 1 to 9 are a grid, row by row from the top left, at the given size. 10 and 12
    // fill the rectangle. 11 keeps the proportions: 40 x 20 grows to 100 x 50, and (100 - 50) / 2
    // = 25 is left free above and below.
    struct Case {
        int placement, w, h;
        RECT expected;
    } cases[] = {
        {1, 40, 20, {0, 0, 40, 20}},    {2, 40, 20, {30, 0, 70, 20}},    {3, 40, 20, {60, 0, 100, 20}},
        {4, 40, 20, {0, 40, 40, 60}},   {5, 40, 20, {30, 40, 70, 60}},   {6, 40, 20, {60, 40, 100, 60}},
        {7, 40, 20, {0, 80, 40, 100}},  {8, 40, 20, {30, 80, 70, 100}},  {9, 40, 20, {60, 80, 100, 100}},
        {5, 200, 20, {0, 40, 100, 60}}, // wider than the rectangle: clipped
        {10, 40, 20, {0, 0, 100, 100}}, {11, 40, 20, {0, 25, 100, 75}}, // twice as wide: a centred band
        {11, 20, 40, {25, 0, 75, 100}}, {12, 40, 20, {0, 0, 100, 100}},
    };
    for (const Case& c : cases) {
        // The function changes the rectangle in place, so each case needs a new one.
        RECT r{0, 0, 100, 100};
        FitMetaFileRect(&r, c.w, c.h, c.placement);
        EXPECT_EQ(r, c.expected) << "placement " << c.placement << " of " << c.w << "x" << c.h;
    }
}

// Writes the frame's edges and its units into the header as five 16-bit numbers from byte 6 on,
// low byte first. 2540 is 0x09EC and is stored as EC 09. Only the low 16 bits of each value are
// kept.
void SetFrame(CMetaFile* m, int l, int t, int r, int b, int units) {
    std::uint8_t* h = m->Header();
    const int v[] = {l, t, r, b, units};
    for (int i = 0; i < 5; ++i) {
        h[6 + 2 * i] = static_cast<std::uint8_t>(v[i]);
        h[7 + 2 * i] = static_cast<std::uint8_t>(v[i] >> 8);
    }
}

// Records a filled box of 200 x 100. The colour has red in its lowest byte. Closing the recording
// context yields the handle, which passes to the caller.
HENHMETAFILE RedBox() {
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    RECT box{0, 0, 200, 100};
    HBRUSH red = CreateSolidBrush(0x0000FF);
    FillRect(dc, &box, red);
    DeleteObject(red);
    return CloseEnhMetaFile(dc);
}

TEST(MetaFileObject, RecordsAndNaturalSize) {
    // An object without a metafile still writes a record of fixed length, and reading it back
    // gives a null handle without counting as a failure.
    CMetaFile empty;
    CArchiveWriter w;
    empty.Store(w);
    EXPECT_EQ(w.Bytes().size(), 26u);
    CArchiveReader r(w.Bytes());
    CMetaFile back;
    back.Load(r);
    EXPECT_EQ(back.Handle(), nullptr);
    EXPECT_FALSE(r.Failed());

    CMetaFile full;
    full.Attach(RedBox());
    ASSERT_NE(full.Handle(), nullptr);
    SetFrame(&full, 0, 0, 2000, 1000, 254 * 10); // natural size 200 x 100
    CArchiveWriter w2;
    full.Store(w2);
    CArchiveReader r2(w2.Bytes());
    CMetaFile copy;
    copy.Load(r2);
    ASSERT_NE(copy.Handle(), nullptr);
    // Load has to take exactly what Store wrote; bytes left over would shift the object that
    // follows in an archive.
    EXPECT_EQ(r2.Remaining(), 0u);
    // At 200 x 100, placement 11 fits a square of 100 as a band of 50 starting at 25, while
    // placement 1 keeps the natural size in the top left corner of a larger rectangle.
    EXPECT_EQ(copy.PlayRect({0, 0, 100, 100}, 11), (RECT{0, 25, 100, 75}));
    EXPECT_EQ(copy.PlayRect({0, 0, 300, 300}, 1), (RECT{0, 0, 200, 100}));

    // No natural size: the rectangle as it is (a zero width or height
    // included, which used to divide by zero in the aspect fit).
    struct Frame {
        // Each frame lacks a width, a height or the units, so no natural size can be worked out.
        // The placements stand for the three ways of placing: in a corner, centred and scaled.
        int l, t, r, b, units;
    } none[] = {{0, 0, 0, 0, 0}, {10, 0, 10, 50, 96}, {0, 5, 40, 5, 96}, {0, 0, 40, 0, 0}};
    for (const Frame& f : none) {
        SetFrame(&copy, f.l, f.t, f.r, f.b, f.units);
        for (int placement : {1, 5, 11})
            EXPECT_EQ(copy.PlayRect({3, 4, 53, 24}, placement), (RECT{3, 4, 53, 24}))
                << f.l << "," << f.t << "," << f.r << "," << f.b << " units " << f.units << " at " << placement;
    }

    // Played at placement 11 into a square: red in the centred band only.
    SetFrame(&copy, 0, 0, 2000, 1000, 2540);
    // The background is filled white first, so that pixels the metafile leaves alone can be told
    // apart. In a square of 40 the 2 : 1 picture covers rows 10 to 29: row 20 must be red and rows
    // 5 and 35 white.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(40, 40, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 40, 40};
    HBRUSH white = CreateSolidBrush(0xFFFFFF);
    FillRect(dc, &all, white);
    DeleteObject(white);
    copy.Draw(dc, all, 11);
    // The bitmap is taken out of the context before the context goes and before the bitmap is read
    // and deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    const QImage shown = gdi::BitmapImage(bitmap);
    DeleteObject(bitmap);
    // The mask drops the alpha byte. QImage has red in the high byte, the other way round from the
    // brush colour above, so red reads as 0xFF0000.
    EXPECT_EQ(shown.pixel(20, 5) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(shown.pixel(20, 20) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(20, 35) & 0xFFFFFF, 0xFFFFFFu);
}

// ---- pixels and picture operations

TEST(DibImage, PixelsCountFromTheTopLeftAtEveryDepth) {
    struct Case {
        int bpp;
        DWORD value;
        int byte;         // offset in the stored row
        // Pixel 2 is written in each case. At 1 bit it is the third bit from the left, 0x20; at 4
        // bits the high half of byte 1; at 8 bits byte 2; at 24 bits it starts at byte 6, where
        // blue comes first, so the value's high byte 0x33 is stored there.
        std::uint8_t set; // that byte after the write into a zero row
    } cases[] = {{1, 1, 0, 0x20}, {4, 9, 1, 0x90}, {8, 200, 2, 200}, {24, 0x00332211, 6, 0x33}};
    for (const Case& c : cases) {
        CDibImage image;
        ASSERT_TRUE(image.Create(5, 3, c.bpp, nullptr));
        ASSERT_TRUE(image.SetPixel(2, 0, c.value)) << c.bpp;
        EXPECT_EQ(Px(image, 2, 0), c.value) << c.bpp;
        // The top line is the last one stored.
        std::uint8_t* top = image.Bits() + 2 * image.Stride;
        EXPECT_EQ(top[c.byte], c.set) << c.bpp;
        DWORD v = 0;
        // The four points lie one step outside each edge. Both calls have to refuse them and
        // return 0.
        for (POINT p : {POINT{-1, 0}, POINT{5, 0}, POINT{0, -1}, POINT{0, 3}}) {
            EXPECT_EQ(image.GetPixel(p.x, p.y, &v), 0);
            EXPECT_EQ(image.SetPixel(p.x, p.y, 1), 0);
        }
        if (c.bpp == 4) {
            // Of 0xFE only the low four bits fit a pixel. Pixel 3 shares byte 1 with pixel 2, so
            // 0x90 becomes 0x9E.
            image.SetPixel(3, 0, 0xFE);
            EXPECT_EQ(top[1], 0x9E) << "only the odd pixel's nibble changes";
        }
    }
    CDibImage image;
    EXPECT_EQ(image.SetDIB(nullptr), 0);
    Numbered(&image, 4, 4);
    HGLOBAL before = image.Dib;
    image.SetWorkingArea(new CRectWorkingArea({1, 1, 2, 2}, {0, 0, 4, 4}, TRUE));
    EXPECT_EQ(image.SetDIB(nullptr), 0);
    EXPECT_EQ(image.Dib, before) << "a null handle keeps the picture";
    // A selection survives a new picture as long as the size stays the same. With another width it
    // is replaced by a plain area over the whole new picture, as it might no longer fit.
    Numbered(&image, 4, 4);
    EXPECT_TRUE(image.Area->IsInverse()) << "an area over a picture of the same size stays";
    Numbered(&image, 5, 4);
    EXPECT_FALSE(image.Area->IsInverse());
    EXPECT_EQ(image.Area->BoundingRect(), (RECT{0, 0, 5, 4}));
    // The handle now belongs to the caller, who frees it below. The picture object stays usable:
    // operations on it return 0.
    HGLOBAL taken = image.DetachDIB();
    EXPECT_EQ(image.Dib, nullptr);
    EXPECT_EQ(image.Flip(), 0);
    EXPECT_EQ(image.Width, 5) << "size stays after a detach";
    GlobalFree(taken);
}

TEST(DibImage, FlipAndMirrorExchangeFromTheOutsideIn) {
    for (int bpp : {4, 8, 24}) {
        CDibImage image;
        Numbered(&image, 3, 5, bpp);
        const CDibImage before(image, TRUE);
        // The area covers rows 0 to 3 of five, so row 0 changes with 3 and row 1 with 2, while row
        // 4 is left alone.
        image.SetWorkingArea(new CRectWorkingArea({0, 0, 3, 4}, {0, 0, 3, 5}, FALSE));
        ASSERT_TRUE(image.Flip());
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(Px(image, x, 0), Px(before, x, 3)) << bpp;
            EXPECT_EQ(Px(image, x, 1), Px(before, x, 2)) << bpp;
            EXPECT_EQ(Px(image, x, 3), Px(before, x, 0)) << bpp;
            EXPECT_EQ(Px(image, x, 4), Px(before, x, 4)) << "outside the area";
        }
        // Over the whole picture: a flip and a mirror turn it half round.
        CDibImage whole;
        Numbered(&whole, 3, 5, bpp);
        const CDibImage wholeBefore(whole, TRUE);
        // Flip swaps rows and Mirror swaps columns, so together (x, y) ends up holding what was at
        // (2 - x, 4 - y).
        ASSERT_TRUE(whole.Flip());
        ASSERT_TRUE(whole.Mirror());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(Px(whole, x, y), Px(wholeBefore, 2 - x, 4 - y)) << bpp;
    }
    // Five rows: the middle one stays; a polygon moves only what it holds.
    CDibImage image;
    Numbered(&image, 4, 5);
    const CDibImage before(image, TRUE);
    // With an odd number of rows the middle one is its own partner and must come through
    // unchanged.
    ASSERT_TRUE(image.Flip());
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(Px(image, x, 2), Px(before, x, 2));
        EXPECT_EQ(Px(image, x, 0), Px(before, x, 4));
    }
    CDibImage poly;
    Numbered(&poly, 4, 4);
    const CDibImage polyBefore(poly, TRUE);
    // A triangle over the left column and the top row's start.
    poly.SetWorkingArea(new CPolyWorkingArea({{0, 0}, {3, 0}, {0, 3}}, {0, 0, 4, 4}, {0, 0, 4, 4}, FALSE));
    // A second triangle with the same points answers which pixels belonged to the selection,
    // independent of what Mirror does to the picture's own area.
    const CPolyWorkingArea triangle({{0, 0}, {3, 0}, {0, 3}}, {0, 0, 4, 4}, {0, 0, 4, 4}, FALSE);
    ASSERT_TRUE(poly.Mirror());
    EXPECT_EQ(poly.Area->BoundingRect(), (RECT{0, 0, 4, 4}));
    int moved = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool in = triangle.Contains({x, y});
            // What decides is whether the pixel on the other side was selected: if so, its value
            // is taken over. A selected pixel whose partner is not selected keeps its own value,
            // so nothing is blanked out.
            const bool mirroredIn = triangle.Contains({3 - x, y});
            // Counts the pixels that had to change place, so that the loop cannot pass on a
            // triangle that holds nothing.
            moved += mirroredIn && x != 3 - x;
            if (mirroredIn) {
                EXPECT_EQ(Px(poly, x, y), Px(polyBefore, 3 - x, y)) << x << "," << y;
            } else {
                EXPECT_EQ(Px(poly, x, y), Px(polyBefore, x, y)) << x << "," << y << (in ? " in" : " out");
            }
        }
    EXPECT_GT(moved, 2);
}

TEST(DibImage, RotationOfThePictureAndOfASelection) {
    CDibImage image;
    // Turns clockwise: the pixel at (x, y) goes to (height - 1 - y, x). With a height of 2, the
    // lower left corner (0, 1) becomes the upper left one. The selection is replaced by the whole
    // picture with its sides exchanged.
    Numbered(&image, 3, 2, 24);
    const CDibImage before(image, TRUE);
    ASSERT_TRUE(image.Rotate90());
    EXPECT_EQ(image.Width, 2);
    EXPECT_EQ(image.Height, 3);
    EXPECT_EQ(Px(image, 0, 0), Px(before, 0, 1));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Px(image, 1 - y, x), Px(before, x, y));
    EXPECT_EQ(image.Area->BoundingRect(), (RECT{0, 0, 2, 3}));
    EXPECT_EQ(image.GetUndoText(), "Rotate");

    CDibImage big;
    Numbered(&big, 6, 5);
    const CDibImage bigBefore(big, TRUE);
    // With a smaller selection the picture keeps its size and the square turns in place: (0, 0)
    // goes to (1, 0), and pixels outside, such as (3, 3), stay. Rotate90 records its own undo
    // step, so one Undo brings everything back.
    big.SetWorkingArea(new CRectWorkingArea({0, 0, 2, 2}, {0, 0, 6, 5}, FALSE));
    ASSERT_TRUE(big.Rotate90());
    EXPECT_EQ(Px(big, 1, 0), Px(bigBefore, 0, 0));
    EXPECT_EQ(Px(big, 1, 1), Px(bigBefore, 1, 0));
    EXPECT_EQ(Px(big, 0, 0), Px(bigBefore, 0, 1));
    EXPECT_EQ(Px(big, 0, 1), Px(bigBefore, 1, 1));
    EXPECT_EQ(Px(big, 3, 3), Px(bigBefore, 3, 3));
    EXPECT_EQ(big.Area->BoundingRect(), (RECT{0, 0, 2, 2}));
    ASSERT_TRUE(big.Undo());
    EXPECT_EQ(All(big), All(bigBefore));
}

TEST(DibImage, PasteFollowsOpacityTransparencyAndMask) {
    // An 8-bit source whose indexes 1 and 2 have the same colour.
    std::vector<RGBQUAD> table{{0, 0, 0, 0}, {0, 0, 200, 0}, {0, 0, 200, 0}, {100, 100, 100, 0}};
    // Fills the colour table up to the 256 entries of an 8-bit picture; the added ones are black.
    table.resize(256);
    auto source = [&] {
        // The upper row holds indexes 1 and 2, the lower one index 3 twice. With two indexes for
        // one colour, the test can tell whether transparency compares colours or indexes.
        auto* s = new CDibImage;
        s->SetDIB(MakeDib(2, 2, 8, table, [](int x, int y) -> std::uint32_t { return y == 0 ? 1 + x : 3; }),
                  nullptr);
        return s;
    };
    std::unique_ptr<CDibImage> src(source());
    auto target = [] {
        auto* t = new CDibImage;
        t->Create(2, 2, 24, nullptr);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                t->SetPixel(x, y, 0x00000064); // red 100
        return t;
    };
    std::unique_ptr<CDibImage> t(target());
    // Opacity 0 pastes nothing and returns 0; the transparent colour -1 means there is none.
    EXPECT_EQ(src->PasteInto(t.get(), 0, 0, 2, 2, 0, 0, -1, 0, nullptr), 0);
    EXPECT_EQ(All(*t), (std::vector<DWORD>(4, 0x64)));

    // Opacity 100 with a transparent colour: index 1 and 2 both read as red 200.
    EXPECT_EQ(src->PasteInto(t.get(), 0, 0, 2, 2, 0, 0, 0x0000C8, 100, nullptr), 1);
    EXPECT_EQ(All(*t), (std::vector<DWORD>{0x64, 0x64, 0x646464, 0x646464}));

    // Opacity 50 compares the raw index: only index 2 is skipped.
    t.reset(target());
    EXPECT_EQ(src->PasteInto(t.get(), 0, 0, 2, 2, 0, 0, 2, 50, nullptr), 1);
    // Half of each colour: red 200 over 100 gives 150. The grey 100 over red 100 keeps red at 100
    // and gives green and blue 50, which is 0x323264.
    EXPECT_EQ(All(*t), (std::vector<DWORD>{(200 + 100) / 2, 0x64, 0x323264, 0x323264}));

    // The mask holds the source's left column only.
    t.reset(target());
    // The mask is in the source's coordinates. The left column is copied in full and the right one
    // keeps the target's red 100.
    CRectWorkingArea left({0, 0, 1, 2}, {0, 0, 2, 2}, FALSE);
    EXPECT_EQ(src->PasteInto(t.get(), 0, 0, 2, 2, 0, 0, -1, 100, &left), 1);
    EXPECT_EQ(All(*t), (std::vector<DWORD>{0xC8, 0x64, 0x646464, 0x64}));

    // Negative x on either side shifts both and narrows the block.
    t.reset(target());
    CDibImage wide;
    Numbered(&wide, 4, 2, 24);
    // The target x of -1 cuts off the block's first column: the source then starts at 1 with a
    // width of 2, so (0, 0) receives the source's (1, 0) and (1, 1) its (2, 1).
    EXPECT_EQ(wide.PasteInto(t.get(), -1, 0, 3, 2, 0, 0, -1, 100, nullptr), 1);
    EXPECT_EQ(Px(*t, 0, 0), Px(wide, 1, 0));
    EXPECT_EQ(Px(*t, 1, 1), Px(wide, 2, 1));
}

TEST(DibImage, BulkPasteSkipsRowsOutsideEitherPicture) {
    // Sprites and dirty rectangles partly above or below the pictures.
    struct Case {
        // With ty = -3 target row 0 shows source row 3, and row 7 would need row 10, which does
        // not exist. With sy = -4 the first four target rows have no source. The last case reaches
        // far outside on both sides, yet its rows still match one to one.
        int ty, sy, height;
    } cases[] = {{-3, 0, 10}, {5, 0, 10}, {0, -4, 10}, {2, 3, 20}, {-50, -50, 200}};
    for (int bpp : {8, 24}) {
        for (const Case& c : cases) {
            CDibImage from, to;
            Numbered(&from, 10, 10, bpp);
            // The target starts out zero and shares the source's palette, so a copied pixel keeps
            // its value and a skipped row can be recognised by its zeros.
            ASSERT_TRUE(to.Create(8, 8, bpp, from.Palette));
            from.PasteInto(&to, 0, c.ty, 10, c.height, 0, c.sy, -1, 100, nullptr);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // Works out for each target row, independent of the paste code, which source
                    // row belongs there and whether it lies in the source and in the block's
                    // height.
                    const int sy = y - c.ty + c.sy;
                    const bool copied = sy >= 0 && sy < 10 && y - c.ty >= 0 && y - c.ty < c.height;
                    EXPECT_EQ(Px(to, x, y), copied ? Px(from, x, sy) : 0u)
                        << bpp << " bits, ty " << c.ty << " sy " << c.sy << " at " << x << "," << y;
                }
        }
    }
}

TEST(DibImage, UndoKeepsTheLimitAndRedoRestores) {
    // The option is global and is set before the picture is made, since the picture takes its
    // limit from it.
    g_optViewUndoLevel = 3;
    CDibImage image;
    Numbered(&image, 4, 3);
    EXPECT_EQ(image.UndoLimit, 3);
    std::vector<std::vector<DWORD>> states{All(image)};
    const char* names[] = {"one", "two", "three", "four"};
    for (const char* name : names) {
        // A step is recorded before the change and holds the state to go back to. So states[0] is
        // the untouched picture and the step "two" holds states[1].
        image.PushUndo(name, TRUE);
        image.SetPixel(0, 0, Px(image, 0, 0) + 1);
        states.push_back(All(image));
    }
    ASSERT_EQ(image.UndoList.size(), 3u);
    EXPECT_EQ(image.UndoList.front()->Text, "two") << "the oldest went";
    EXPECT_EQ(image.GetUndoText(), "four");
    ASSERT_TRUE(image.Undo());
    EXPECT_EQ(All(image), states[3]);
    EXPECT_EQ(image.GetRedoText(), "four");
    ASSERT_TRUE(image.Redo());
    EXPECT_EQ(All(image), states[4]);
    ASSERT_TRUE(image.Undo());
    // At this point the picture equals states[3], and the new step pushes out "two"'s successor
    // only when the limit is passed: the list is "two", "three", "five". Undoing them in turn
    // gives states[3], states[2] and states[1].
    image.PushUndo("five", TRUE);
    EXPECT_EQ(image.RedoList.size(), 1u) << "a new step leaves the redo list";
    EXPECT_EQ(image.UndoList.size(), 3u);
    while (image.Undo()) {
    }
    EXPECT_EQ(All(image), states[1]) << "three steps back from the fourth state";
    EXPECT_FALSE(image.CanUndo());

    // A step without pixels keeps the picture and takes back the rest.
    image.SelectionActive = TRUE;
    // With FALSE the step records the selection state but no pixels, so undoing it brings
    // SelectionActive back and leaves the picture as it is.
    image.PushUndo("area", FALSE);
    image.SelectionActive = FALSE;
    const std::vector<DWORD> now = All(image);
    ASSERT_TRUE(image.Undo());
    EXPECT_TRUE(image.SelectionActive);
    EXPECT_EQ(All(image), now);

    // A limit of 0 switches undo off, and PushUndo says so by returning 0. The option is set to 32
    // at the end because the tests after this one share it.
    g_optViewUndoLevel = 0;
    CDibImage none;
    Numbered(&none, 2, 2);
    EXPECT_EQ(none.PushUndo("x", TRUE), 0);
    g_optViewUndoLevel = 32;
}

TEST(DibImage, CopyOfAnInvertedAreaLeavesTheBandZero) {
    // The clipboard needs the application object, which the tests before this one do without.
    EnsureGui();
    CDibImage image;
    Numbered(&image, 6, 5, 24);
    image.SetWorkingArea(new CRectWorkingArea({1, 1, 4, 3}, {0, 0, 6, 5}, TRUE));
    // An inverted area has the whole picture as its bounds, so the copy has full size, and the
    // pixels inside the box are left zero.
    ASSERT_EQ(image.CopyToClipboard(nullptr), 1);
    ASSERT_TRUE(OpenClipboard(nullptr));
    auto held = static_cast<HGLOBAL>(GetClipboardData(CF_DIB));
    ASSERT_NE(held, nullptr);
    const Picture got = PictureOf(held);
    CloseClipboard();
    ASSERT_EQ(got.width, 6);
    ASSERT_EQ(got.height, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool band = x >= 1 && x < 4 && y >= 1 && y < 3;
            const DWORD c = Px(image, x, y);
            // GetPixel gives red in the low byte and the fixture's picture has it in the high
            // byte, so the two outer bytes change places before the comparison.
            const std::uint32_t rgb = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
            EXPECT_EQ(got.at(x, y), band ? 0u : rgb) << x << "," << y;
        }
    CDibImage empty;
    EXPECT_EQ(empty.CopyToClipboard(nullptr), 0);
}

// ---- the image record

TEST(DibImage, ImageRecordRoundTripsAndRefusesDamage) {
    CDibImage image;
    Numbered(&image, 5, 3);
    image.TargetBitCount = 8;
    image.ExtraData = {1, 2, 3};
    CArchiveWriter w;
    image.Store(w);
    image.ExtraData = {1, 2, 3}; // kept for the comparison below
    const Bytes record = w.Bytes();
    const std::size_t dibBytes = GlobalSize(image.Dib);
    // The record starts with the length of the picture and the picture itself, followed by the
    // palette's length at 4 + dibBytes. The damaged copies below change the record at exactly
    // these two places.
    ASSERT_EQ(record.size(), 4 + dibBytes + 4 + 1032 + 4 + 4 + 3);

    CArchiveReader r(record);
    CDibImage back;
    back.Load(r);
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(All(back), All(image));
    EXPECT_EQ(back.TargetBitCount, 8);
    EXPECT_EQ(back.ExtraData, (Bytes{1, 2, 3}));
    EXPECT_NE(back.Palette, nullptr);

    CDibImage emptyImage;
    CArchiveWriter none;
    emptyImage.Store(none);
    EXPECT_TRUE(none.Bytes().empty());

    // L shorter than the header's picture: refused before it becomes the picture.
    Bytes shortDib = record;
    const std::uint32_t cut = static_cast<std::uint32_t>(dibBytes - 5);
    // Five bytes are taken from the picture's end and the stored length is lowered to match. The
    // rest of the record still lines up, so what is wrong is only that the header promises more
    // pixels than there are.
    shortDib.erase(shortDib.begin() + 4 + cut, shortDib.begin() + 4 + long(dibBytes));
    std::memcpy(shortDib.data(), &cut, 4);
    CArchiveReader rs(shortDib);
    CDibImage refused;
    refused.Load(rs);
    EXPECT_EQ(refused.Dib, nullptr);
    EXPECT_EQ(refused.TargetBitCount, 8) << "the rest of the record is still read";

    // A palette longer than its block.
    Bytes longPalette = record;
    const std::uint32_t big = 2000;
    // After this length 1032 + 4 + 4 + 3 = 1043 bytes follow, so 2000 runs past the end of the
    // record. The reader is marked as failed and the picture read before it is given up too.
    std::memcpy(longPalette.data() + 4 + dibBytes, &big, 4);
    CArchiveReader rl(longPalette);
    CDibImage rejected;
    rejected.Load(rl);
    EXPECT_EQ(rejected.Dib, nullptr);
    EXPECT_TRUE(rl.Failed());

    int pictures = 0;
    // A damaged record may be refused or may still give a picture. In the second case the size
    // fields have to agree with the memory, which is tried by reading one pixel beyond every edge
    // and by operations that walk over the whole picture.
    hrbl::testing::ForEachMutation(record, [&](const hrbl::testing::Mutation& m) {
        CArchiveReader mr(m.bytes);
        CDibImage damaged;
        damaged.Load(mr);
        if (damaged.Dib) {
            ++pictures;
            DWORD v;
            for (int y = -1; y <= damaged.Height; ++y)
                for (int x = -1; x <= damaged.Width; ++x)
                    damaged.GetPixel(x, y, &v);
            damaged.Flip();
            damaged.Rotate90();
            CDibImage copy;
            damaged.CopyArea(&copy, nullptr);
        }
    });
    // If all damaged records were refused, the operations above would not have run at all.
    EXPECT_GT(pictures, 0);
}

TEST(Archive, ClassTagsShareOneIndexSpace) {
    CArchiveWriter w;
    const ArchiveClass sprite{"CSprite", 0};
    w.WriteClassTag(kDibImageClass); // class 1, object 2
    // Classes and objects draw their numbers from one counter. The second sprite therefore refers
    // to its class as number 3 with the high bit set, 0x8003, stored as 03 80, and itself takes
    // number 5.
    w.WriteClassTag(sprite);         // class 3, object 4
    w.WriteClassTag(sprite);         // 0x8003, object 5
    w.WriteNullTag();
    // A class met for the first time is written as FF FF, its schema and the length of its name,
    // each in 16 bits, and the name without a terminator. The null tag is two zero bytes.
    const Bytes expected{0xFF, 0xFF, 0, 0, 9, 0, 'C', 'D', 'i', 'b', 'I', 'm', 'a', 'g', 'e',
                         0xFF, 0xFF, 0, 0, 7, 0, 'C', 'S', 'p', 'r', 'i', 't', 'e', 0x03, 0x80, 0, 0};
    EXPECT_EQ(w.Bytes(), expected);
    CArchiveReader r(expected);
    const std::vector<ArchiveClass> accepted{kDibImageClass, sprite};
    // The result is the position of the class in the accepted list, -1 for the null tag and -2 for
    // a tag that is refused.
    EXPECT_EQ(r.ReadClassTag(accepted), 0);
    EXPECT_EQ(r.ReadClassTag(accepted), 1);
    EXPECT_EQ(r.ReadClassTag(accepted), 1);
    EXPECT_EQ(r.ReadClassTag(accepted), -1);
    EXPECT_FALSE(r.Failed());

    struct Bad {
        const char* what;
        Bytes bytes;
    } bad[] = {
        {"unknown class", {0xFF, 0xFF, 0, 0, 3, 0, 'C', 'X', 'Y'}},
        {"other schema", {0xFF, 0xFF, 1, 0, 7, 0, 'C', 'S', 'p', 'r', 'i', 't', 'e'}},
        {"index never met", {0x05, 0x80}},
        {"object back-reference", {0xFF, 0xFF, 0, 0, 7, 0, 'C', 'S', 'p', 'r', 'i', 't', 'e', 0x02, 0x00}},
        {"name past the end", {0xFF, 0xFF, 0, 0, 70, 0, 'C'}},
        {"short tag", {0xFF}},
    };
    for (const Bad& b : bad) {
        CArchiveReader br(b.bytes);
        int result = br.ReadClassTag({sprite});
        // In the back-reference case the first tag is a valid sprite and the one after it, object
        // number 2, is refused; hence the second read. The others already fail on the first.
        if (result >= 0)
            result = br.ReadClassTag({sprite});
        EXPECT_EQ(result, -2) << b.what;
        EXPECT_TRUE(br.Failed()) << b.what;
    }
    const Bytes two{1, 2};
    CArchiveReader shortRead(two);
    // The two bytes present fill the low half: 01 02 reads as 0x00000201. The failure is to be
    // seen from Failed(), not from the value.
    EXPECT_EQ(shortRead.ReadU32(), 0x0201u) << "missing bytes read as zero";
    EXPECT_TRUE(shortRead.Failed());
}

// ---- the loader

// With the viewer library bound and given a context record, as at the
// program's start, and the graphics library started.
struct LoaderTest : ::testing::Test {
    static void SetUpTestSuite() {
        // Paired with the Deinitialize at the end of the suite, as the use count has to come back
        // to where it was.
        gfxinterface::CGDIpInitializer::Process().Initialize();
        std::string error;
        ASSERT_TRUE(lumen::Library::Load(&error)) << error;
        // A context that already exists is kept. The block made here stays locked, because
        // g_pViewerContext points into it; the library receives the handle and not the pointer.
        if (!g_pViewerContext) {
            context = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(ViewerContext));
            g_pViewerContext = static_cast<ViewerContext*>(GlobalLock(context));
            if (auto init = lumen::Library::Get<25>())
                init(context);
        }
    }
    static void TearDownTestSuite() { gfxinterface::CGDIpInitializer::Process().Deinitialize(); }
    static inline HGLOBAL context = nullptr;

    // The reference picture written by ImageMagick; `args` ends with the
    // output format's prefix ("GIF:"), which goes right before the path.
    std::string Made(const std::string& name, const std::string& args) {
        const std::string path = hrbl::testing::TestPath(name);
        const std::string photo = std::string(HRBL_FIXTURES_DIR) + "/images/d24.bmp";
        // The format prefix overrides the file's extension, which lets a test write a GIF under
        // the name of a PCX.
        EXPECT_EQ(hrbl::testing::RunCommand("convert " + hrbl::testing::Quote(photo) + " " + args +
                                            hrbl::testing::Quote(path)),
                  0)
            << args;
        return path;
    }
};

TEST_F(LoaderTest, FollowsTheTypeTable) {
    const std::string photo = std::string(HRBL_FIXTURES_DIR) + "/images/d24.bmp";
    CDibImage reference;
    ASSERT_TRUE(reference.Load(photo.c_str(), 201));
    ASSERT_EQ(reference.BitCount, 24);
    EXPECT_EQ(reference.FileBitCount, 24);
    const Picture expected = PictureOf(reference.Dib);

    struct Case {
        const char* name;
        std::string args;
        int type;
        // The depth of the picture in memory can differ from the file's: the 32-bit bitmap is
        // taken at 24 bits, and the same GIF gives 8 bits through type 205 but 24 through 202.
        int bits;          // of the picture taken
        bool exact;        // pixels equal the reference
        int fileBits;      // FileBitCount
    } cases[] = {
        {"a.gif.pcx", "-colors 256 GIF:", 205, 8, true, 0}, // a GIF named like a PCX: sniffed, the GIF reader
        {"a.gif", "-colors 256 GIF:", 202, 24, false, 0},
        {"a.png", "PNG24:", 209, 24, true, 0},
        {"a.jpg", "-quality 95 JPEG:", 203, 24, false, 0},
        {"a32.bmp", "-alpha on -define bmp3:alpha=true BMP3:", 201, 24, true, 32},
        {"a.pcx", "PCX:", 205, 24, true, 0},
        {"a.tga", "TGA:", 207, 24, false, 0},
    };
    for (const Case& c : cases) {
        const std::string path = Made(c.name, c.args);
        CDibImage image;
        ASSERT_TRUE(image.Load(path.c_str(), c.type)) << c.name;
        EXPECT_EQ(image.BitCount, c.bits) << c.name;
        EXPECT_EQ(image.FileBitCount, c.fileBits) << c.name;
        EXPECT_EQ(image.Width, expected.width) << c.name;
        EXPECT_EQ(image.Height, expected.height) << c.name;
        // Where the flag is not set, only depth and size are compared; JPEG, for one, does not
        // keep the exact colours.
        if (c.exact) {
            EXPECT_EQ(PictureOf(image.Dib), expected) << c.name;
        }
    }

    // RLE: uncompressed at the depth the shared record asks for saving.
    const std::string rle = Made("rle.bmp", "-colors 16 -type Palette -compress RLE BMP3:");
    const std::string rlePixels = hrbl::testing::TestPath("rle.ppm");
    // ImageMagick unpacks the same file to a plain format, which gives an expected picture that
    // does not depend on the loader.
    ASSERT_EQ(hrbl::testing::RunCommand("convert " + hrbl::testing::Quote(rle) + " PPM:" + hrbl::testing::Quote(rlePixels)), 0);
    const Picture rleExpected = hrbl::testing::ReadPnm(rlePixels);
    for (int depth : {24, 8}) {
        // The wanted depth is read from the shared record, so it has to be set before Load.
        // Sixteen colours fit an 8-bit palette, so both depths must show the same picture, while
        // the File fields go on describing the file.
        g_pViewerContext->SaveBitsPerPixel = static_cast<std::int16_t>(depth);
        CDibImage unpacked;
        ASSERT_TRUE(unpacked.Load(rle.c_str(), 201));
        EXPECT_EQ(unpacked.FileCompression, 1);
        EXPECT_EQ(unpacked.FileBitCount, 8);
        EXPECT_FALSE(unpacked.IsRLE());
        EXPECT_TRUE(unpacked.CanEdit());
        EXPECT_EQ(unpacked.BitCount, depth);
        EXPECT_EQ(PictureOf(unpacked.Dib), rleExpected) << depth;
    }
    EXPECT_EQ(g_pViewerContext->SaveCompression, 0);

    // A JPEG named like a PCX has no second reader.
    const std::string jpegPcx = Made("j.pcx", "JPEG:");
    CDibImage refused;
    // The GIF under the same wrong name was accepted above; this one is refused and must leave no
    // picture behind.
    EXPECT_EQ(refused.Load(jpegPcx.c_str(), 205), 0);
    EXPECT_EQ(refused.Dib, nullptr);
    EXPECT_EQ(refused.Load(photo.c_str(), 300), 0) << "not an image code";
    EXPECT_EQ(refused.Load("/nonexistent/x.jpg", 203), 0);
}

TEST_F(LoaderTest, ThumbnailReadersRunOnTwoThreadsAtOnce) {
    // The "!" makes convert ignore the proportions. A width of 5 is chosen because 5 * 3 = 15
    // bytes is not a multiple of four, so each row needs a byte of padding.
    const std::string narrow = Made("narrow.jpg", "-resize '5x3!' -quality 100 JPEG:");
    HGLOBAL five = ReadJpegToDIB(narrow.c_str());
    ASSERT_NE(five, nullptr);
    BITMAPINFOHEADER header{};
    ReadDIBHeaderInfo(five, &header);
    EXPECT_EQ(header.biWidth, 5);
    EXPECT_EQ(header.biHeight, 3);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(GlobalSize(five), 40u + 16 * 3) << "rows of 15 pixel bytes and 1 zero byte";
    const Bytes fiveBytes = hrbl::testing::BytesOf(five);
    // The padding is checked as well because whole blocks are compared byte by byte below; stray
    // values there would look like differences.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(fiveBytes[40 + 16 * y + 15], 0);
    GlobalFree(five);

    const std::string jpeg = Made("thumb.jpg", "-quality 90 JPEG:");
    const std::string pcd = Made("thumb.pcd", "-resize '768x512!' PCD:");
    // One run of each reader on a single thread gives the bytes that the parallel runs are
    // measured against.
    HGLOBAL jpegOnce = ReadJpegToDIB(jpeg.c_str());
    HGLOBAL pcdOnce = LoadPhotoCDImage(pcd.c_str(), 1);
    ASSERT_NE(jpegOnce, nullptr);
    ASSERT_NE(pcdOnce, nullptr);
    const Bytes jpegBytes = hrbl::testing::BytesOf(jpegOnce);
    const Bytes pcdBytes = hrbl::testing::BytesOf(pcdOnce);
    GlobalFree(jpegOnce);
    GlobalFree(pcdOnce);
    BITMAPINFOHEADER pcdHeader{};
    std::memcpy(&pcdHeader, pcdBytes.data(), 40);
    // The file is written at 768 x 512, the Base size. Resolution 1 gives a quarter of each side,
    // 192, and the unknown number 9 falls back to the full 768.
    EXPECT_EQ(pcdHeader.biWidth, 192) << "Base/16";
    HGLOBAL odd = LoadPhotoCDImage(pcd.c_str(), 9);
    ASSERT_NE(odd, nullptr) << "an unknown resolution is Base";
    std::memcpy(&pcdHeader, GlobalLock(odd), 40);
    GlobalUnlock(odd);
    GlobalFree(odd);
    EXPECT_EQ(pcdHeader.biWidth, 768);

    std::atomic<int> differences{0};
    auto run = [&](bool photo) {
        for (int i = 0; i < 12; ++i) {
            HGLOBAL dib = photo ? LoadPhotoCDImage(pcd.c_str(), 1) : ReadJpegToDIB(jpeg.c_str());
            // The null check comes first, so a failed read counts as a difference and is not
            // looked into. The workers only count; the check itself is made after all of them have
            // been joined.
            if (!dib || hrbl::testing::BytesOf(dib) != (photo ? pcdBytes : jpegBytes))
                ++differences;
            if (dib)
                GlobalFree(dib);
        }
    };
    // Two threads for each reader, so that each one runs beside itself as well as beside the
    // other.
    std::thread a(run, false), b(run, true), c(run, false), d(run, true);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(differences.load(), 0);
    EXPECT_EQ(ReadJpegToDIB(pcd.c_str()), nullptr);
    EXPECT_EQ(LoadPhotoCDImage(jpeg.c_str(), 3), nullptr);
}

// ---- graphics start-up

TEST(GraphicsStartup, StartsOncePerProcessAndStopsWithTheStarter) {
    // Another suite may have left the library running, so the test compares with the state it
    // found instead of with zero.
    const std::int32_t base = gfxinterface::CGDIpInitializer::UseCount();
    const bool runningBefore = gdiplus::GdiplusRunning();
    {
        gfxinterface::CGDIpInitializer first, second;
        first.Initialize();
        second.Initialize();
        EXPECT_EQ(first.Started(), !runningBefore || base == 0);
        EXPECT_FALSE(second.Started()) << "the process is marked";
        EXPECT_TRUE(gdiplus::GdiplusRunning());
        EXPECT_EQ(gfxinterface::CGDIpInitializer::UseCount(), base + 2);
        // The second object did not start the library, so its end must not stop it. Only when the
        // starter ends does the library go back to the state before.
        second.Deinitialize();
        EXPECT_TRUE(gdiplus::GdiplusRunning());
        first.Deinitialize();
        EXPECT_EQ(gfxinterface::CGDIpInitializer::UseCount(), base);
        EXPECT_EQ(gdiplus::GdiplusRunning(), runningBefore);
    }
    {
        // Built with true, the object starts the library in its constructor and stops it in its
        // destructor, at the end of this block.
        gfxinterface::CGDIpInitializer scoped(true);
        EXPECT_TRUE(gdiplus::GdiplusRunning());
    }
    EXPECT_EQ(gdiplus::GdiplusRunning(), runningBefore) << "one built to start at construction stops itself";
    gdiplus::GpBitmap* bitmap = nullptr;
    // If the library was running before, the call would get as far as the missing file and give
    // another status, so the check is made only when it was stopped.
    if (!runningBefore) {
        EXPECT_EQ(gdiplus::GdipCreateBitmapFromFileICM(L"/nonexistent", &bitmap), gdiplus::GdiplusNotInitialized);
    }
}

} // namespace

namespace {

using viewers::ZoomState;

TEST(ImageZoom, StepsFitsAndTheZoomTool) {
    ZoomState z;
    z.ZoomNormal();
    std::vector<std::string> shown;
    for (int i = 0; i < 3; ++i) {
        // Each step out raises the divisor by one: 1/2, 1/3, 1/4. Stepping in goes the same way
        // back, and only past 100 % does it turn from dividing to multiplying.
        z.StepOut();
        shown.push_back(viewers::ZoomStatusText(z.Scale * 100.0));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"50.00%", "33.33%", "25.00%"}));
    EXPECT_EQ(z.ZoomOutDivisor, 4);
    z.StepIn();
    EXPECT_EQ(z.ZoomOutDivisor, 3);
    z.StepIn();
    EXPECT_EQ(z.ZoomOutDivisor, 2);
    z.StepIn();
    EXPECT_FLOAT_EQ(z.Scale, 1);
    EXPECT_FALSE(z.ZoomingIn) << "still reducing at 100 %";
    z.StepIn();
    EXPECT_FLOAT_EQ(z.Scale, 2);
    EXPECT_TRUE(z.ZoomingIn);
    // More steps than the range has, to show that the scale stays at 16 and, going the other way,
    // at 1/16.
    for (int i = 0; i < 20; ++i)
        z.StepIn();
    EXPECT_FLOAT_EQ(z.Scale, 16);
    z.ZoomNormal();
    for (int i = 0; i < 20; ++i)
        z.StepOut();
    EXPECT_FLOAT_EQ(z.Scale, 1.0f / 16);

    struct Fit {
        // The client size for a picture of 300 x 200. 150 x 150 allows 0.5 across and 0.75 down,
        // and the smaller counts. 1000 x 700 allows 3.33 and 3.5, cut to a whole 3. An empty side
        // cannot be fitted; -1 marks that case, in which the scale of 1/5 set before stays.
        int cw, ch;
        float scale, divisor;
    } fits[] = {{150, 150, 0.5f, 2}, {1000, 700, 3, 0}, {300, 200, 1, 0}, {0, 700, -1, 0}};
    for (const Fit& f : fits) {
        ZoomState s;
        s.ZoomOut(5);
        const bool fitted = s.Fit(f.cw, f.ch, 300, 200, true);
        EXPECT_EQ(fitted, f.scale > 0);
        EXPECT_FLOAT_EQ(s.Scale, f.scale > 0 ? f.scale : 0.2f) << f.cw << "x" << f.ch;
        if (f.divisor) {
            EXPECT_FLOAT_EQ(s.ZoomOutDivisor, f.divisor);
        }
    }

    ZoomState large;
    large.ZoomIn(2);
    // The large size is 4 whatever the scale was, and switching it off leads to 1, not back to the
    // 2 before it.
    large.ToggleLarge();
    EXPECT_FLOAT_EQ(large.Scale, 4);
    large.ToggleLarge();
    EXPECT_FLOAT_EQ(large.Scale, 1);
    EXPECT_FALSE(large.LargeSize);

    // The zoom tool from 1/3: 1/2, 100 %, then 2x, 3x ... 16x.
    ZoomState tool;
    tool.ZoomOut(3);
    std::vector<float> scales;
    // The tool answers with the command for its next step and with 0 once 16x is reached, which
    // ends the loop. Running the command is what moves the scale on.
    for (unsigned id; (id = tool.ZoomToolCommand()) != 0;) {
        ASSERT_TRUE(tool.RunCommand(id));
        scales.push_back(tool.Scale);
    }
    std::vector<float> expected{0.5f, 1};
    for (int f = 2; f <= 16; ++f)
        expected.push_back(float(f));
    EXPECT_EQ(scales, expected);
    ZoomState five;
    ASSERT_TRUE(five.RunCommand(42808));
    EXPECT_FLOAT_EQ(five.Scale, 5) << "ids between the menu's are magnifications too";
    ASSERT_TRUE(five.RunCommand(42900));
    EXPECT_FLOAT_EQ(five.Scale, 1.0f / 16);
}

TEST(ImageZoom, DirtyRectanglesMerge) {
    viewers::CRectList list;
    list.AddRect({0, 0, 10, 10});
    list.AddRect({50, 50, 60, 60});
    list.AddRect({55, 55, 70, 70}); // overlaps the first in the list: united
    ASSERT_EQ(list.Items().size(), 2u);
    EXPECT_EQ(list.Items().front(), (RECT{50, 50, 70, 70}));
    list.AddRect({100, 0, 110, 10});
    // It overlaps the rectangle at the right, giving (5, 0, 110, 10), and that in turn reaches (0,
    // 0, 10, 10). One band from 0 to 110 remains, and the pair that starts at 50 down is not
    // touched.
    list.AddRect({5, 5, 105, 8}); // joins everything but the united pair
    list.Merge();
    ASSERT_EQ(list.Items().size(), 2u);
    std::vector<RECT> rects(list.Items().begin(), list.Items().end());
    EXPECT_EQ(rects[0], (RECT{0, 0, 110, 10}));
    EXPECT_EQ(rects[1], (RECT{50, 50, 70, 70}));
    list.RemoveAll();
    EXPECT_TRUE(list.Empty());
}

} // namespace

namespace {

// Icons made by icoutils and a WMF recorded by our metafile DC, as
// bitmaps at screen resolution, through the graphics library too.
TEST_F(LoaderTest, IconsAndWindowsMetafilesAsBitmaps) {
    const std::string png = hrbl::testing::TestPath("red.png");
    const std::string ico = hrbl::testing::TestPath("red.ico");
    ASSERT_EQ(hrbl::testing::RunCommand("convert -size 32x32 xc:red PNG32:" + hrbl::testing::Quote(png)), 0);
    // Without icotool the whole test is skipped here, the metafile part below included.
    if (hrbl::testing::RunCommand("icotool -c -o " + hrbl::testing::Quote(ico) + " " + hrbl::testing::Quote(png)) != 0)
        GTEST_SKIP() << "icoutils is not installed";
    for (int viaLibrary : {0, 1}) {
        HBITMAP bitmap = viaLibrary ? GdiplusLoadHBITMAP(ico.c_str(), 1) : LoadPictureAsBitmap(ico.c_str(), nullptr);
        ASSERT_NE(bitmap, nullptr) << viaLibrary;
        const QImage image = gdi::BitmapImage(bitmap);
        DeleteObject(bitmap);
        EXPECT_EQ(image.width(), 32);
        EXPECT_EQ(image.pixel(16, 16) & 0xFFFFFF, 0xFF0000u);
    }
    // The second argument points to a flag that breaks off the loading: with a nonzero value the
    // result is null although the file is good. A null pointer means there is no flag.
    const int stop = 1;
    EXPECT_EQ(LoadPictureAsBitmap(ico.c_str(), &stop), nullptr);

    const std::string wmf = hrbl::testing::TestPath("box.wmf");
    HDC recorder = CreateMetaFileA(wmf.c_str());
    ASSERT_NE(recorder, nullptr);
    SetWindowExtEx(recorder, 60, 40, nullptr); // as drawing programs record it
    RECT box{0, 0, 60, 40};
    HBRUSH red = CreateSolidBrush(0x0000FF);
    FillRect(recorder, &box, red);
    DeleteObject(red);
    // Closing the recorder finishes the file on disk; DeleteMetaFile then releases only the
    // handle, so the file is still there to be loaded.
    DeleteMetaFile(CloseMetaFile(recorder));
    HBITMAP picture = LoadPictureAsBitmap(wmf.c_str(), nullptr);
    ASSERT_NE(picture, nullptr);
    const QImage shown = gdi::BitmapImage(picture);
    DeleteObject(picture);
    // The width depends on the screen resolution, so the test asks for a plausible size and looks
    // at the pixel in the middle.
    ASSERT_GT(shown.width(), 10);
    EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(LoadPictureAsBitmap(hrbl::testing::TestPath("none.wmf").c_str(), nullptr), nullptr);
}

} // namespace
