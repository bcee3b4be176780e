// The library's depth conversion: its own pixel code between 1, 4, 8 and
// 24 bits, the drawing layer for 16, 32 bits and RLE, whose files
// ImageMagick and netpbm read back.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/binding.h"
#include "lumen/depthconversion.h"
#include "lumen/exports.h"
#include "lumen/lumen32.h"
#include "lumen/tests/filetests.h"
#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "shared/dibhelpers.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testenv.h"

namespace {

using namespace win;
using hrbl::testing::MakeDib;
using hrbl::testing::Picture;
using hrbl::testing::PictureOf;
using lumentest::HeaderOf;

// Converts bitmaps between depths with DIBFromDIB and checks the result by its header, its colour
// table or its decoded pixels. Expected pictures come from the source itself, from stored
// fixtures, or from command-line tools reading the written file. Blocks are made or loaded,
// converted, compared and freed within each test. The host palette test also needs a Host alive,
// since method 4 takes its colours through the library's shared state.
const std::string kFixtures = HRBL_IMAGE_FIXTURE_DIR;

// Counts the entries as the header gives them: biClrUsed if set, else 2 to the power of the depth
// up to 8 bits, else none. An 8-bit DIB with biClrUsed 0 gives 256 entries, a 24-bit one an empty
// table. The table is read at byte 40, so the DIB must have a plain 40-byte header.
std::vector<RGBQUAD> TableOf(HGLOBAL dib) {
    BITMAPINFOHEADER h = HeaderOf(dib);
    std::size_t n = h.biClrUsed ? h.biClrUsed : h.biBitCount <= 8 ? std::size_t(1) << h.biBitCount : 0;
    std::vector<RGBQUAD> table(n);
    std::memcpy(table.data(), static_cast<std::uint8_t*>(GlobalLock(dib)) + 40, 4 * n);
    GlobalUnlock(dib);
    return table;
}

// Entry i is grey i, so a pixel index is also its brightness: index 100 shows as 100, 100, 100.
std::vector<RGBQUAD> Greys() {
    std::vector<RGBQUAD> t(256);
    for (int i = 0; i < 256; ++i)
        t[static_cast<std::size_t>(i)] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    return t;
}

// The library's context record with a palette work block of the test's own.
struct Host {
    // Both members are built before this body runs, so work.data() is valid although work is
    // declared after context. The library keeps plain pointers into this object, so it must stay
    // in place and outlive the conversions that use it.
    Host() {
        context.PaletteWork = work.data();
        lumen::State().context = &context;
    }
    // Clears the shared pointer, or later tests would reach a context that no longer exists.
    ~Host() { lumen::State().context = nullptr; }
    LOGPALETTE* palette() { return reinterpret_cast<LOGPALETTE*>(work.data()); }
    ViewerContext context{};
    // Room for a LOGPALETTE of 256 entries, which needs 4 + 256 * 4 = 1028 bytes.
    std::vector<std::uint8_t> work = std::vector<std::uint8_t>(1032, 0);
};

// The shell returns 0 only if both programs are found.
bool HaveTools() {
    return std::system("command -v bmptopnm >/dev/null && command -v convert >/dev/null") == 0;
}

// No Host exists here, so method 4 too has to make its copy without a host palette.
TEST(DepthConversion, SameDepthIsACopyWhateverTheMethod) {
    HGLOBAL d8 = hrbl::testing::LoadBmp(kFixtures + "/d8.bmp");
    for (int method : {0, 1, 2, 3, 4}) {
        HGLOBAL copy = lumen::DIBFromDIB(d8, BI_RGB, 8, TRUE, method, 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, d8);
        EXPECT_EQ(hrbl::testing::BytesOf(copy), hrbl::testing::BytesOf(d8)) << method;
        GlobalFree(copy);
    }
    GlobalFree(d8);
}

TEST(DepthConversion, TrueColourToEightBitsByOptimisedAndMedianCutPalettes) {
    HGLOBAL photo = hrbl::testing::LoadBmp(kFixtures + "/photo.bmp");
    Picture source = PictureOf(photo);
    // Optimised: the table is the variance palette, colours-used its size.
    HGLOBAL optimised = lumen::DIBFromDIB(photo, BI_RGB, 8, FALSE, 2, 0);
    ASSERT_NE(optimised, nullptr);
    BITMAPINFOHEADER h = HeaderOf(optimised);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_GT(h.biClrUsed, 16u);
    EXPECT_LE(h.biClrUsed, 256u);
    // Median cut dithers even without the flag: 256 entries.
    HGLOBAL cut = lumen::DIBFromDIB(photo, BI_RGB, 8, FALSE, 3, 0);
    ASSERT_NE(cut, nullptr);
    // TableOf reads a biClrUsed of 0 as 256 at this depth, so either way of writing a full table
    // passes.
    EXPECT_EQ(TableOf(cut).size(), 256u);

    // Against ImageMagick's 256 colours of the same photograph: within half as much error again.
    Picture theirs = hrbl::testing::ReadPnm(kFixtures + "/photo-colors256.ppm");
    // Mean absolute difference per colour component, over three components a pixel. A picture off
    // by 3 everywhere scores 3. Pixels are paired by index, so both pictures must have the same
    // size.
    auto meanError = [&](const Picture& p) {
        double total = 0;
        for (std::size_t i = 0; i < p.pixels.size(); ++i)
            for (int shift : {0, 8, 16})
                total += std::abs(int((p.pixels[i] >> shift) & 0xFF) - int((source.pixels[i] >> shift) & 0xFF));
        return total / (3.0 * static_cast<double>(p.pixels.size()));
    };
    double reference = meanError(theirs);
    // Kept beside the test binary for a look.
    hrbl::testing::WriteBmp(cut, std::string(HRBL_ARTIFACTS_DIR) + "/photo-median-cut.bmp");
    hrbl::testing::WriteBmp(optimised, std::string(HRBL_ARTIFACTS_DIR) + "/photo-optimised.bmp");
    // With a reference of 4 the limit is 1.5 * 4 + 1 = 7. The added 1 leaves some room when the
    // reference is close to zero.
    EXPECT_LT(meanError(PictureOf(cut)), 1.5 * reference + 1) << "ImageMagick: " << reference;
    EXPECT_LT(meanError(PictureOf(optimised)), 1.5 * reference + 1) << "ImageMagick: " << reference;
    for (HGLOBAL d : {photo, optimised, cut})
        GlobalFree(d);
}

TEST(DepthConversion, DitheringOnlyGoesDownAndLeavesTheLastRowPlain) {
    // Four bits up to eight never dither.
    HGLOBAL d4 = hrbl::testing::LoadBmp(kFixtures + "/d4.bmp");
    HGLOBAL plain = lumen::DIBFromDIB(d4, BI_RGB, 8, FALSE, 0, 0);
    // Asks for dithering on the way up; the bytes must equal those of the plain conversion.
    HGLOBAL asked = lumen::DIBFromDIB(d4, BI_RGB, 8, TRUE, 0, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(hrbl::testing::BytesOf(plain), hrbl::testing::BytesOf(asked));
    GlobalFree(plain);
    GlobalFree(asked);
    GlobalFree(d4);

    // Mid grey to one bit: nearest gives all black, diffusion mixes in white.
    HGLOBAL grey = MakeDib(16, 6, 8, Greys(), [](int, int) { return 100u; });
    HGLOBAL nearest = lumen::DIBFromDIB(grey, BI_RGB, 1, FALSE, 0, 0);
    HGLOBAL diffused = lumen::DIBFromDIB(grey, BI_RGB, 1, TRUE, 0, 0);
    ASSERT_NE(nearest, nullptr);
    ASSERT_NE(diffused, nullptr);
    Picture n = PictureOf(nearest), d = PictureOf(diffused);
    int white = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 16; ++x) {
            // 100 is nearer to 0 than to 255, so without diffusion each pixel falls to black.
            EXPECT_EQ(n.at(x, y), 0u);
            white += d.at(x, y) == 0xFFFFFFu;
        }
    // About 100 / 255 of the pixels above the last row.
    EXPECT_GT(white, 25);
    // The five rows above the last hold 80 pixels, and 80 * 100 / 255 is about 31. The room up to
    // 44 also covers whites that carried errors bring out in the last row.
    EXPECT_LT(white, 45);
    for (HGLOBAL h : {grey, nearest, diffused})
        GlobalFree(h);

    // One row is all last row: it is mapped by nearest colour, undithered.
    HGLOBAL line = MakeDib(16, 1, 24, {}, [](int, int) { return 0x646464u; });
    // 0x646464 is 100 in each component, so plain mapping gives black even though dithering is
    // asked for.
    HGLOBAL one = lumen::DIBFromDIB(line, BI_RGB, 1, TRUE, 0, 0);
    for (std::uint32_t c : PictureOf(one).pixels)
        EXPECT_EQ(c, 0u);
    // Two rows: the last takes the first row's errors, then the nearest colour.
    HGLOBAL two = MakeDib(16, 2, 24, {}, [](int, int) { return 0x646464u; });
    HGLOBAL mixed = lumen::DIBFromDIB(two, BI_RGB, 1, TRUE, 0, 0);
    Picture m = PictureOf(mixed);
    int whiteTop = 0, whiteBottom = 0;
    for (int x = 0; x < 16; ++x) {
        whiteTop += m.at(x, 0) != 0;
        whiteBottom += m.at(x, 1) != 0;
    }
    // About 16 * 100 / 255, or 6, whites are expected in the first row, so more than 3 leaves a
    // margin.
    EXPECT_GT(whiteTop, 3);
    // Grey 100 alone maps to black, so a white pixel here can only come from errors carried down.
    EXPECT_GT(whiteBottom, 0) << "errors reach the last row";
    for (HGLOBAL h : {line, one, two, mixed})
        GlobalFree(h);
}

TEST(DepthConversion, RunLengthThroughTheDrawingLayerReadsBackInImageMagickAndNetpbm) {
    // Skips before any block is allocated, so nothing is left to free.
    if (!HaveTools())
        GTEST_SKIP() << "bmptopnm or convert missing";
    HGLOBAL d8 = hrbl::testing::LoadBmp(kFixtures + "/d8.bmp");
    Picture source = PictureOf(d8);
    HGLOBAL rle = lumen::DIBFromDIB(d8, BI_RLE8, 8, FALSE, 0, 0);
    ASSERT_NE(rle, nullptr);
    EXPECT_EQ(HeaderOf(rle).biCompression, BI_RLE8);
    // The RLE4 part below writes to the same path, so the RLE8 readings have to be finished first.
    std::string path = hrbl::testing::TestPath("rle8.bmp");
    hrbl::testing::WriteBmp(rle, path);
    // Run-length coding loses nothing, so the picture must match exactly, not just closely.
    EXPECT_EQ(hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("convert " + hrbl::testing::Quote(path) + " ppm:-")), source);
    EXPECT_EQ(hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("bmptopnm " + hrbl::testing::Quote(path) + " 2>/dev/null")), source);
    // And back to plain bits.
    HGLOBAL back = lumen::DIBFromDIB(rle, BI_RGB, 8, FALSE, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(PictureOf(back), source);
    // RLE8 is for eight bits only; two bits per pixel are no depth at all.
    EXPECT_EQ(lumen::DIBFromDIB(d8, BI_RLE8, 4, FALSE, 0, 0), nullptr);
    EXPECT_EQ(lumen::DIBFromDIB(d8, BI_RGB, 2, FALSE, 0, 0), nullptr);
    // The refusal must hold with dithering and another method too.
    EXPECT_EQ(lumen::DIBFromDIB(d8, BI_RGB, 2, TRUE, 1, 0), nullptr);
    HGLOBAL d4 = hrbl::testing::LoadBmp(kFixtures + "/d4.bmp");
    HGLOBAL rle4 = lumen::DIBFromDIB(d4, BI_RLE4, 4, FALSE, 0, 0);
    ASSERT_NE(rle4, nullptr);
    hrbl::testing::WriteBmp(rle4, path);
    EXPECT_EQ(hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("bmptopnm " + hrbl::testing::Quote(path) + " 2>/dev/null")),
              PictureOf(d4));
    // ImageMagick reads this 4-bit table its own way (128 as 119): our RLE4
    // file must read as its reading of the source file.
    EXPECT_EQ(hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("convert " + hrbl::testing::Quote(path) + " ppm:-")),
              hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("convert " + hrbl::testing::Quote(kFixtures + "/d4.bmp") + " ppm:-")));
    for (HGLOBAL h : {d8, rle, back, d4, rle4})
        GlobalFree(h);
}

TEST(DepthConversion, SixteenAndThirtyTwoBitsGoThroughDibSections) {
    HGLOBAL d24 = hrbl::testing::LoadBmp(kFixtures + "/d24.bmp");
    Picture source = PictureOf(d24);
    HGLOBAL d32 = lumen::DIBFromDIB(d24, BI_RGB, 32, FALSE, 0, 0);
    ASSERT_NE(d32, nullptr);
    EXPECT_EQ(HeaderOf(d32).biBitCount, 32);
    EXPECT_EQ(PictureOf(d32), source);
    HGLOBAL d16 = lumen::DIBFromDIB(d24, BI_RGB, 16, FALSE, 0, 0);
    ASSERT_NE(d16, nullptr);
    EXPECT_EQ(HeaderOf(d16).biBitCount, 16);
    // Five bits a component: within one step of the source (the drawing
    // layer scales by 31 / 255 and back).
    auto near = [&](const Picture& p, int step) {
        // Sizes are compared first, as the loop indexes both pictures by the same i.
        if (p.pixels.size() != source.pixels.size())
            return false;
        for (std::size_t i = 0; i < p.pixels.size(); ++i)
            for (int shift : {0, 8, 16})
                if (std::abs(int((p.pixels[i] >> shift) & 0xFF) - int((source.pixels[i] >> shift) & 0xFF)) > step)
                    return false;
        return true;
    };
    // Five-bit levels lie 255 / 31, about 8.2, apart, so a limit of 8 admits a component cut down
    // to the level below it.
    EXPECT_TRUE(near(PictureOf(d16), 8));
    for (HGLOBAL from : {d32, d16}) {
        HGLOBAL back = lumen::DIBFromDIB(from, BI_RGB, 24, FALSE, 0, 0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(HeaderOf(back).biBitCount, 24);
        // 32 bits keep eight bits a component, so the way back is exact. From 16 bits the loss
        // stays, and the limit is still measured against the first source, so the way back may not
        // add to it.
        if (from == d32)
            EXPECT_EQ(PictureOf(back), source);
        else
            EXPECT_TRUE(near(PictureOf(back), 8));
        GlobalFree(back);
    }
    for (HGLOBAL h : {d24, d32, d16})
        GlobalFree(h);
}

TEST(DepthConversion, MethodFourUsesTheHostsPaletteExactly) {
    // Declared first so that method 4 finds its palette. A failed ASSERT returns from the test,
    // and the destructor still clears the shared pointer.
    Host host;
    LOGPALETTE* lp = host.palette();
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    // The entries all differ and the components run differently, so a swapped channel or a moved
    // entry shows up. Entry 10 is red 10, green 245, blue 5.
    for (int i = 0; i < 256; ++i)
        lp->palPalEntry[i] = PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2), 0};
    HGLOBAL photo = hrbl::testing::LoadBmp(kFixtures + "/photo.bmp");
    // Dithering may change which index a pixel gets, but not the table.
    for (BOOL dither : {FALSE, TRUE}) {
        HGLOBAL mapped = lumen::DIBFromDIB(photo, BI_RGB, 8, dither, 4, 0);
        ASSERT_NE(mapped, nullptr) << dither;
        std::vector<RGBQUAD> table = TableOf(mapped);
        ASSERT_EQ(table.size(), 256u);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(table[static_cast<std::size_t>(i)].rgbRed == i && table[static_cast<std::size_t>(i)].rgbGreen == 255 - i &&
                        table[static_cast<std::size_t>(i)].rgbBlue == i / 2)
                << i;
        GlobalFree(mapped);
    }
    // Indexed to eight bits has no host palette.
    HGLOBAL d4 = hrbl::testing::LoadBmp(kFixtures + "/d4.bmp");
    // The Host is still alive here, so the null comes from the indexed source and not from an
    // absent palette.
    EXPECT_EQ(lumen::DIBFromDIB(d4, BI_RGB, 8, FALSE, 4, 0), nullptr);
    GlobalFree(d4);
    GlobalFree(photo);
}

TEST(DepthConversion, IndicesBeyondTheTableReadAsIndexZero) {
    // RGBQUAD stores blue first: 10, 20, 30 is blue 10, green 20, red 30, which reads as 0x1E140A
    // below.
    std::vector<RGBQUAD> two = {{10, 20, 30, 0}, {200, 200, 200, 0}};
    // The outer pixels hold 77, far past a two-entry table; the middle one holds the valid index 1
    // and must keep its own colour.
    HGLOBAL dib = MakeDib(3, 1, 8, two, [](int x, int) { return x == 1 ? 1u : 77u; });
    HGLOBAL wide = lumen::DIBFromDIB(dib, BI_RGB, 24, FALSE, 0, 0);
    ASSERT_NE(wide, nullptr);
    Picture p = PictureOf(wide);
    EXPECT_EQ(p.at(0, 0), 0x1E140Au);
    EXPECT_EQ(p.at(1, 0), 0xC8C8C8u);
    EXPECT_EQ(p.at(2, 0), 0x1E140Au);
    GlobalFree(wide);
    GlobalFree(dib);
}

TEST(DepthConversion, TheImageExportsFillTheirOrdinals) {
    std::string error;
    // Loading has to succeed before the ordinals are looked up or called, hence the ASSERT.
    ASSERT_TRUE(lumen::Library::Load(&error)) << error;
    for (unsigned ordinal : {11u, 12u, 13u, 32u, 35u, 36u, 55u, 56u, 63u, 64u, 66u, 70u, 71u, 73u})
        EXPECT_NE(lumen::Library::Raw(ordinal), nullptr) << ordinal << " " << lumen::kExportNames[ordinal];
    // Called through the table as the program calls them.
    HGLOBAL d8 = hrbl::testing::LoadBmp(kFixtures + "/d8.bmp");
    HGLOBAL turned = lumen::Library::Get<11>()(d8);
    ASSERT_NE(turned, nullptr);
    // Takes the output of ordinal 11 as its input, so the one picture comparison below checks both
    // calls.
    HGLOBAL wide = lumen::Library::Get<66>()(turned, BI_RGB, 24, FALSE, 0, 0);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(PictureOf(wide), hrbl::testing::ReadPnm(kFixtures + "/d8-cw.pnm"));
    for (HGLOBAL h : {d8, turned, wide})
        GlobalFree(h);
}

} // namespace
