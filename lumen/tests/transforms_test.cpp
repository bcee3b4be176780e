// Turns, mirrors, crops, pastes, fills and resizes of the library, against
// what netpbm and ImageMagick make of the same pictures.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lumen/packeddib.h"
#include "lumen/transforms.h"
#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "shared/dibhelpers.h"
#include "tests/support/imagefixtures.h"

namespace {

using namespace win;
using hrbl::testing::Picture;
using hrbl::testing::PictureOf;

const std::string kFixtures = HRBL_IMAGE_FIXTURE_DIR;

// The 24-bit fixture rewritten as 16 bits (5-5-5) or 32 bits; its colours
// are multiples of 8, so both hold them exactly.
HGLOBAL Rewritten(int bpp) {
    HGLOBAL d24 = hrbl::testing::LoadBmp(kFixtures + "/d24.bmp");
    Picture p = PictureOf(d24);
    GlobalFree(d24);
    return hrbl::testing::MakeDib(p.width, p.height, bpp, {}, [&](int x, int y) {
        std::uint32_t c = p.at(x, y);
        if (bpp == 32)
            return c;
        return ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
    });
}

HGLOBAL Fixture(int bpp) {
    if (bpp == 16 || bpp == 32)
        return Rewritten(bpp);
    return hrbl::testing::LoadBmp(kFixtures + "/d" + std::to_string(bpp) + ".bmp");
}

// Expected results of the 16- and 32-bit pictures are the 24-bit ones.
Picture Expected(int bpp, const char* what) {
    int from = bpp == 16 || bpp == 32 ? 24 : bpp;
    return hrbl::testing::ReadPnm(kFixtures + "/d" + std::to_string(from) + "-" + what + ".pnm");
}

HGLOBAL ThreeTurns(HGLOBAL dib) {
    HGLOBAL a = lumen::RotateDIB(dib);
    HGLOBAL b = lumen::RotateDIB(a);
    HGLOBAL c = lumen::RotateDIB(b);
    GlobalFree(a);
    GlobalFree(b);
    return c;
}

TEST(DibTransforms, MatchNetpbmAndImageMagickAtEveryDepth) {
    for (int bpp : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE("depth " + std::to_string(bpp));
        HGLOBAL source = Fixture(bpp);
        ASSERT_NE(source, nullptr);
        Picture original = PictureOf(source);
        ASSERT_EQ(original.width, 13);

        HGLOBAL cut = lumen::MyCropDIB(source, 3, 2, 10, 6);
        HGLOBAL pasted = hrbl::testing::BlockOf(hrbl::testing::BytesOf(source).data(), GlobalSize(source));
        ASSERT_EQ(lumen::PasteDIB(pasted, cut, 9, 4, -1), pasted);
        struct Case {
            const char* what;
            HGLOBAL made;
        } cases[] = {
            {"cw", lumen::RotateDIB(source)},
            {"ccw", ThreeTurns(source)},
            {"tb", lumen::FlipVDIB(source)},
            {"lr", lumen::FlipHDIB(source)},
            {"cut", cut},
            {"paste", pasted},
        };
        for (const Case& c : cases) {
            ASSERT_NE(c.made, nullptr) << c.what;
            EXPECT_EQ(PictureOf(c.made), Expected(bpp, c.what)) << c.what;
            EXPECT_EQ(lumen::DibBitCount(c.made), bpp) << c.what;
        }
        // The fourth quarter turn gives the source back.
        HGLOBAL round = lumen::RotateDIB(cases[1].made);
        EXPECT_EQ(PictureOf(round), original);
        EXPECT_EQ(PictureOf(source), original) << "the source is never changed";
        GlobalFree(round);
        for (const Case& c : cases)
            GlobalFree(c.made);
        GlobalFree(source);
    }
}

TEST(DibTransforms, QuarterTurnsPutTheFirstPixelWhereThePictureSays) {
    // Left pixel red, right blue: clockwise, red ends on top.
    HGLOBAL wide = hrbl::testing::MakeDib(2, 1, 24, {}, [](int x, int) { return x == 0 ? 0xFF0000u : 0x0000FFu; });
    HGLOBAL tall = lumen::RotateDIB(wide);
    Picture p = PictureOf(tall);
    ASSERT_EQ(p.width, 1);
    ASSERT_EQ(p.height, 2);
    EXPECT_EQ(p.at(0, 0), 0xFF0000u);
    EXPECT_EQ(p.at(0, 1), 0x0000FFu);
    GlobalFree(wide);
    GlobalFree(tall);

    // A device bitmap turns the other way: the red top-left goes to the bottom-left.
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 3, 2);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, 3, 2, WHITENESS);
    SetPixel(dc, 0, 0, RGB(255, 0, 0));
    SelectObject(dc, old);
    HBITMAP turned = lumen::Rotate90(bitmap);
    ASSERT_NE(turned, nullptr);
    BITMAP bm;
    GetObjectA(turned, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 2);
    EXPECT_EQ(bm.bmHeight, 3);
    old = SelectObject(dc, turned);
    EXPECT_EQ(GetPixel(dc, 0, 2), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(turned);
    EXPECT_EQ(lumen::Rotate90(nullptr), nullptr);
}

TEST(DibTransforms, MirroringSmallDepthsCrossesByteBoundaries) {
    const std::vector<RGBQUAD> mono = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    HGLOBAL one = hrbl::testing::MakeDib(10, 1, 1, mono, [](int x, int) { return x == 0 ? 1u : 0u; });
    HGLOBAL flipped = lumen::FlipHDIB(one);
    Picture p = PictureOf(flipped);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(p.at(x, 0), x == 9 ? 0xFFFFFFu : 0u) << x;
    // Cropping from column 3 makes pixel 3 the first.
    HGLOBAL tall = hrbl::testing::MakeDib(12, 2, 1, mono, [](int x, int) { return x == 3 ? 1u : 0u; });
    HGLOBAL cut = lumen::MyCropDIB(tall, 3, 0, 9, 1);
    EXPECT_EQ(PictureOf(cut).at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(PictureOf(cut).at(1, 0), 0u);
    for (HGLOBAL h : {one, flipped, tall, cut})
        GlobalFree(h);
}

TEST(DibTransforms, CropsOutsideOrOfTheWholePictureAreRefused) {
    HGLOBAL dib = hrbl::testing::MakeDib(8, 6, 24, {}, [](int, int) { return 0u; });
    struct Case {
        int left, top, right, bottom;
        bool made;
    } cases[] = {
        {0, 0, 8, 6, false},  // the whole picture
        {0, 0, 8, 3, false},  // as wide as the picture
        {2, 2, 9, 4, false},  // past the right edge
        {2, 2, 4, 7, false},  // past the bottom
        {-1, 0, 3, 3, false}, // before the left edge
        {3, 3, 3, 5, false},  // empty
        {1, 1, 7, 5, true},
    };
    for (const Case& c : cases) {
        HGLOBAL cut = lumen::MyCropDIB(dib, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(cut != nullptr, c.made) << c.left << "," << c.top << " " << c.right << "," << c.bottom;
        if (cut)
            GlobalFree(cut);
    }
    GlobalFree(dib);
}

TEST(DibTransforms, PastingSkipsTheTransparentValue) {
    // 24 bits: the value is a colour value, red in the low byte.
    HGLOBAL target = hrbl::testing::MakeDib(4, 2, 24, {}, [](int, int) { return 0x00FF00u; });
    HGLOBAL source = hrbl::testing::MakeDib(2, 1, 24, {}, [](int x, int) { return x == 0 ? 0xFF0000u : 0x0000FFu; });
    ASSERT_EQ(lumen::PasteDIB(target, source, 1, 1, static_cast<LONG>(RGB(255, 0, 0))), target);
    Picture p = PictureOf(target);
    EXPECT_EQ(p.at(1, 1), 0x00FF00u) << "pure red is transparent";
    EXPECT_EQ(p.at(2, 1), 0x0000FFu);
    EXPECT_EQ(p.at(1, 0), 0x00FF00u);
    // At x equal to the target's width nothing is pasted.
    Picture before = PictureOf(target);
    lumen::PasteDIB(target, source, 4, 0, -1);
    EXPECT_EQ(PictureOf(target), before);
    // Different depths are refused.
    HGLOBAL mono = hrbl::testing::MakeDib(2, 1, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, [](int, int) { return 1u; });
    EXPECT_EQ(lumen::PasteDIB(target, mono, 0, 0, -1), nullptr);

    // 1 bit: a non-zero value makes 1 transparent, 0 makes 0 transparent; 4 bits: the low byte's nibble.
    struct Case {
        int bpp;
        LONG transparent;
        std::uint32_t expectedFirst, expectedSecond; // target pixels 0 and 1 after pasting source (a, b)
        std::uint32_t a, b, under;
    } cases[] = {
        {1, 1, 0, 0, 1, 0, 0},  // 1 transparent: only the 0 lands (on 0)
        {1, 0, 1, 1, 1, 0, 1},  // 0 transparent: the 1 lands, under stays 1
        {1, -1, 1, 0, 1, 0, 1}, // no transparency
        {4, 7, 2, 5, 7, 5, 2},
        {8, 7, 2, 5, 7, 5, 2},
    };
    for (const Case& c : cases) {
        std::vector<RGBQUAD> table(std::size_t(1) << c.bpp);
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = RGBQUAD{static_cast<BYTE>(i * 3), static_cast<BYTE>(i * 5), static_cast<BYTE>(i * 7), 0};
        HGLOBAL t = hrbl::testing::MakeDib(3, 1, c.bpp, table, [&](int, int) { return c.under; });
        HGLOBAL s = hrbl::testing::MakeDib(2, 1, c.bpp, table, [&](int x, int) { return x == 0 ? c.a : c.b; });
        lumen::PasteDIB(t, s, 0, 0, c.transparent);
        Picture got = PictureOf(t);
        auto colour = [&](std::uint32_t i) { return std::uint32_t(table[i].rgbRed) << 16 | table[i].rgbGreen << 8 | table[i].rgbBlue; };
        EXPECT_EQ(got.at(0, 0), colour(c.expectedFirst)) << c.bpp << " bits, value " << c.transparent;
        EXPECT_EQ(got.at(1, 0), colour(c.expectedSecond)) << c.bpp << " bits, value " << c.transparent;
        GlobalFree(t);
        GlobalFree(s);
    }
    for (HGLOBAL h : {target, source, mono})
        GlobalFree(h);
}

TEST(DibTransforms, FillingSetsExactlyTheRectangle) {
    HGLOBAL mono = hrbl::testing::MakeDib(16, 4, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, [](int, int) { return 0u; });
    ASSERT_EQ(lumen::PatCopyDIB(mono, 0, 1, 1, 2, 1), mono);
    {
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(mono));
        const std::uint8_t* bits = reinterpret_cast<std::uint8_t*>(h) + 40 + 8;
        // Rows from the top 1 and 2 are rows 2 and 1 of the block.
        const std::uint8_t expected[4][2] = {{0, 0}, {0x80, 0}, {0x80, 0}, {0, 0}};
        for (int stored = 0; stored < 4; ++stored) {
            EXPECT_EQ(bits[stored * 4], expected[3 - stored][0]) << stored;
            EXPECT_EQ(bits[stored * 4 + 1], expected[3 - stored][1]) << stored;
        }
        GlobalUnlock(mono);
    }
    // 4 bits: the nibble of even x is the high one; 24 bits take blue, green, red of the colour value.
    HGLOBAL nibbles = hrbl::testing::MakeDib(5, 1, 4, std::vector<RGBQUAD>(16), [](int, int) { return 0u; });
    lumen::PatCopyDIB(nibbles, 1, 0, 3, 9, 0x1C);
    {
        auto* p = static_cast<std::uint8_t*>(GlobalLock(nibbles)) + 40 + 64;
        EXPECT_EQ(p[0], 0x0C);
        EXPECT_EQ(p[1], 0xCC);
        EXPECT_EQ(p[2], 0x00);
        GlobalUnlock(nibbles);
    }
    HGLOBAL colour = hrbl::testing::MakeDib(3, 3, 24, {}, [](int, int) { return 0u; });
    lumen::PatCopyDIB(colour, 2, 2, 10, 10, RGB(10, 20, 30));
    Picture p = PictureOf(colour);
    EXPECT_EQ(p.at(2, 2), 0x0A141Eu);
    EXPECT_EQ(p.at(1, 2), 0u);
    EXPECT_EQ(p.at(2, 1), 0u);
    EXPECT_EQ(lumen::PatCopyDIB(colour, -1, 0, 1, 1, 0), nullptr);
    for (HGLOBAL h : {mono, nibbles, colour})
        GlobalFree(h);
}

TEST(DibTransforms, PlainScalingTakesTheNearestColumns) {
    std::vector<RGBQUAD> grey(256);
    for (int i = 0; i < 256; ++i)
        grey[static_cast<std::size_t>(i)] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    struct Case {
        int from, to;
        std::vector<int> columns;
    } cases[] = {
        {10, 5, {0, 2, 4, 6, 8}},
        {7, 3, {0, 2, 5}},
        {4, 4, {0, 1, 2, 3}},
        // Enlarging: the last columns would step past the picture; they take its last column.
        {1, 5, {0, 0, 0, 0, 0}},
        {2, 5, {0, 0, 1, 1, 1}},
    };
    for (const Case& c : cases)
        for (int bpp : {8, 24}) {
            HGLOBAL source = hrbl::testing::MakeDib(c.from, 2, bpp, bpp == 8 ? grey : std::vector<RGBQUAD>{},
                                                    [](int x, int) { return static_cast<std::uint32_t>(x * 0x010101 + 1); });
            HGLOBAL scaled = lumen::MyScaleDIB(source, c.to, 2, 0);
            ASSERT_NE(scaled, nullptr);
            Picture p = PictureOf(scaled);
            ASSERT_EQ(p.width, c.to);
            for (int x = 0; x < c.to; ++x)
                EXPECT_EQ(p.at(x, 1) & 0xFF, static_cast<std::uint32_t>(c.columns[static_cast<std::size_t>(x)] + 1))
                    << c.from << " -> " << c.to << " at " << x << ", " << bpp << " bits";
            GlobalFree(source);
            GlobalFree(scaled);
        }
}

TEST(DibTransforms, LanczosKeepsAUniformPictureAndFollowsImageMagickOnAPhotograph) {
    for (int bpp : {24, 32}) {
        HGLOBAL uniform = hrbl::testing::MakeDib(9, 7, bpp, {}, [](int, int) { return 0x7B30C8u; });
        HGLOBAL same = lumen::MyScaleDIB(uniform, 9, 7, lumen::kScaleFiltered);
        ASSERT_NE(same, nullptr);
        Picture p = PictureOf(same);
        for (std::uint32_t c : p.pixels)
            ASSERT_EQ(c, 0x7B30C8u) << bpp;
        GlobalFree(same); // the source went with the first pass
    }
    // An indexed picture keeps its table and takes the nearest entries.
    std::vector<RGBQUAD> two = {{0, 0, 0, 0}, {200, 100, 50, 0}};
    HGLOBAL indexed = hrbl::testing::MakeDib(6, 4, 8, two, [](int, int) { return 1u; });
    HGLOBAL shrunk = lumen::MyScaleDIB(indexed, 3, 2, lumen::kScaleFiltered);
    ASSERT_NE(shrunk, nullptr);
    for (std::uint32_t c : PictureOf(shrunk).pixels)
        EXPECT_EQ(c, 0x3264C8u);
    GlobalFree(shrunk);

    // Our filter is not ImageMagick's (no normalised weights, no half-pixel
    // offset): a tolerance, not equality.
    HGLOBAL photo = hrbl::testing::LoadBmp(kFixtures + "/photo.bmp");
    HGLOBAL half = lumen::MyScaleDIB(photo, 48, 32, lumen::kScaleFiltered);
    ASSERT_NE(half, nullptr);
    Picture ours = PictureOf(half), theirs = hrbl::testing::ReadPnm(kFixtures + "/photo-lanczos-half.ppm");
    ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
    double total = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); ++i)
        for (int shift : {0, 8, 16})
            total += std::abs(int((ours.pixels[i] >> shift) & 0xFF) - int((theirs.pixels[i] >> shift) & 0xFF));
    double mean = total / (3.0 * static_cast<double>(ours.pixels.size()));
    EXPECT_LT(mean, 8.0) << "5.4 when this was written";
    hrbl::testing::WriteBmp(half, std::string(HRBL_ARTIFACTS_DIR) + "/photo-lanczos-half.bmp");
    GlobalFree(half);
}

TEST(DibTransforms, TargetsBeyondTheSizeCapAreRefusedBeforeAllocation) {
    HGLOBAL dib = hrbl::testing::MakeDib(40, 30, 24, {}, [](int, int) { return 0u; });
    // 70,000 x 70,000 x 24 bits overflows 32 bits; it must be refused, not wrapped.
    EXPECT_EQ(lumen::MyScaleDIB(dib, 70000, 70000, 0), nullptr);
    std::uint64_t old = GetDibSizeCap();
    SetDibSizeCap(40ull * 30 * 24); // exactly this picture
    HGLOBAL turned = lumen::RotateDIB(dib);
    EXPECT_EQ(turned, nullptr) << "30 x 40 at 24 bits has wider padded rows";
    HGLOBAL copy = lumen::MyScaleDIB(dib, 40, 30, 0);
    EXPECT_NE(copy, nullptr);
    EXPECT_EQ(lumen::MyScaleDIB(dib, 41, 30, 0), nullptr);
    EXPECT_EQ(lumen::MyScaleDIB(dib, 40, 31, lumen::kScaleFiltered), nullptr);
    SetDibSizeCap(old);
    if (copy)
        GlobalFree(copy);
    // The filtered resize refused before its first pass keeps its source.
    EXPECT_GT(GlobalSize(dib), 0u);
    GlobalFree(dib);
}

} // namespace
