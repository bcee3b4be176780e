// The main program's palettes and depth conversion: the rules where they
// differ from the viewer library's, the reserved colours, the caller's
// custom palette.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "shared/dibconversion.h"
#include "shared/dibhelpers.h"
#include "shared/dibpalette.h"
#include "shared/mediancut.h"
#include "shared/nearestcolour.h"
#include "tests/support/imagefixtures.h"

namespace {

using namespace win;
using hrbl::testing::MakeDib;

const std::string kFixtures = HRBL_IMAGE_FIXTURE_DIR;

struct LogPal {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(1032, 0);
    LOGPALETTE* get() { return reinterpret_cast<LOGPALETTE*>(bytes.data()); }
    int count() { return get()->palNumEntries; }
    PALETTEENTRY at(int i) { return get()->palPalEntry[i]; }
};

TEST(ProgramPalette, AdaptiveWithTheStaticColoursHoldsTwentyAndAtMost236) {
    HGLOBAL photo = hrbl::testing::LoadBmp(kFixtures + "/photo.bmp");
    LogPal pal;
    HPALETTE made = MakeDIBPalette(photo, pal.get(), 2, 256, 2);
    ASSERT_NE(made, nullptr);
    std::vector<PALETTEENTRY> statics = gdi::DefaultPaletteEntries();
    ASSERT_GT(pal.count(), 20);
    EXPECT_LE(pal.count(), 256);
    // Cut down by use, the static colours may move; they are all there.
    int found = 0;
    for (const PALETTEENTRY& s : statics)
        for (int i = 0; i < pal.count(); ++i)
            if (pal.at(i).peRed == s.peRed && pal.at(i).peGreen == s.peGreen && pal.at(i).peBlue == s.peBlue) {
                ++found;
                break;
            }
    EXPECT_EQ(found, 20);
    DeleteObject(made);
    // Straight from the quantiser they stand first, then at most 236 boxes.
    std::vector<std::uint8_t> map(32768);
    void* header = GlobalLock(photo);
    made = VariancePalette(header, map.data(), pal.get(), 256, 2);
    GlobalUnlock(photo);
    ASSERT_NE(made, nullptr);
    EXPECT_LE(pal.count(), 256);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(pal.at(i).peRed, statics[static_cast<std::size_t>(i)].peRed) << i;
    DeleteObject(made);
    GlobalFree(photo);
}

TEST(ProgramPalette, ATableWinsWhateverTheTypeAnd16BitsAre555WhateverTheMasks) {
    std::vector<RGBQUAD> table = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    HGLOBAL indexed = MakeDib(4, 2, 8, table, [](int x, int) { return static_cast<std::uint32_t>(x % 3); });
    for (int type : {0, 1, 2, 3, 4}) {
        LogPal pal;
        HPALETTE made = MakeDIBPalette(indexed, pal.get(), type, 256, 2);
        ASSERT_NE(made, nullptr) << type;
        EXPECT_EQ(pal.count(), 3) << type;
        EXPECT_EQ(pal.at(2).peRed, 9) << type;
        DeleteObject(made);
    }
    GlobalFree(indexed);

    // 0x8000 has no colour in 5-5-5 (half red in 5-6-5): the palette is black.
    std::size_t stride = gdi::DibStride(3, 16);
    HGLOBAL fields = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 52 + stride * 2);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(fields));
    BITMAPINFOHEADER h{40, 3, 2, 1, 16, BI_BITFIELDS, static_cast<DWORD>(stride * 2), 0, 0, 0, 0};
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(p, &h, 40);
    std::memcpy(p + 40, masks, 12);
    for (std::size_t i = 0; i < stride * 2; i += 2)
        p[52 + i + 1] = 0x80;
    GlobalUnlock(fields);
    LogPal pal;
    HPALETTE made = MakeDIBPalette(fields, pal.get(), 2, 256, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_LT(pal.at(0).peRed, 8);
    DeleteObject(made);
    GlobalFree(fields);
}

TEST(ProgramPalette, AShortPaletteIsSortedByUseOnlyByTheProgram) {
    // Table order is the reverse of use: index 0 (blue) once, 1 (green)
    // three times, 2 (red) ten times. The variance boxes come out by
    // population (red, green, blue); use is counted by pixel index, so the
    // program's sort turns them round, and the library leaves a palette
    // short of 256 as made.
    std::vector<RGBQUAD> table = {{200, 0, 0, 0}, {0, 200, 0, 0}, {0, 0, 200, 0}};
    std::vector<std::uint32_t> pixels = {0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    HGLOBAL dib = MakeDib(static_cast<int>(pixels.size()), 1, 8, table, [&](int x, int) { return pixels[static_cast<std::size_t>(x)]; });
    LogPal library, program;
    HPALETTE a = AdaptivePalette(dib, library.get(), 256, 0, kLibraryQuantizerRules);
    HPALETTE b = AdaptivePalette(dib, program.get(), 256, 0, kProgramQuantizerRules);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(library.count(), 3);
    ASSERT_EQ(program.count(), 3);
    EXPECT_GT(library.at(0).peRed, 150);
    EXPECT_GT(library.at(2).peBlue, 150);
    EXPECT_GT(program.at(0).peBlue, 150);
    EXPECT_GT(program.at(2).peRed, 150);
    DeleteObject(a);
    DeleteObject(b);
    GlobalFree(dib);
}

TEST(ProgramPalette, MedianCutCellsStopAt65535) {
    // 70,000 pixels of one colour and 100 of another: the counts weigh the
    // first colour's cell at 65,535 (no wrap to a small number), so it
    // still dominates a single box's mean.
    std::vector<std::uint8_t> rows;
    for (int i = 0; i < 70000; ++i)
        rows.insert(rows.end(), {0, 0, 0});
    for (int i = 0; i < 100; ++i)
        rows.insert(rows.end(), {255, 252, 248}); // white, last cells
    std::uint8_t b[256], g[256], r[256];
    int made = 0;
    ASSERT_EQ(QuantizeMedianCut(rows.data(), 70100, 1, nullptr, b, g, r, 1, &made), 0);
    ASSERT_EQ(made, 1);
    // Blue: (65,535 x 4 + 100 x 252) / 65,635 is 4; a wrapped count
    // (4,464) would give 9.
    EXPECT_EQ(b[0], 4);
}

TEST(ProgramConversion, CustomPaletteAndTheTypesThatHaveNone) {
    HGLOBAL photo = hrbl::testing::LoadBmp(kFixtures + "/photo.bmp");
    LogPal custom;
    custom.get()->palVersion = 0x300;
    custom.get()->palNumEntries = 3;
    custom.get()->palPalEntry[0] = PALETTEENTRY{255, 0, 0, 0};
    custom.get()->palPalEntry[1] = PALETTEENTRY{0, 255, 0, 0};
    custom.get()->palPalEntry[2] = PALETTEENTRY{0, 0, 255, 0};
    ConversionOptions options;
    options.customPalette = custom.get();
    for (bool dither : {false, true}) {
        HGLOBAL mapped = ConvertDIB(photo, BI_RGB, 4, dither, 4, 0, options);
        ASSERT_NE(mapped, nullptr) << dither;
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(mapped));
        EXPECT_EQ(h->biBitCount, 4);
        EXPECT_EQ(h->biClrUsed, 3u);
        auto* table = reinterpret_cast<RGBQUAD*>(h + 1);
        EXPECT_EQ(table[1].rgbGreen, 255);
        GlobalUnlock(mapped);
        for (std::uint32_t c : hrbl::testing::PictureOf(mapped).pixels)
            ASSERT_TRUE(c == 0xFF0000 || c == 0x00FF00 || c == 0x0000FF);
        GlobalFree(mapped);
    }
    // No custom palette given: none.
    EXPECT_EQ(ConvertDIB(photo, BI_RGB, 4, false, 4, 0), nullptr);
    // Palette type 2 to 8 bits with reserved colours: the static colours lead the table.
    HGLOBAL reduced = ConvertDIB(photo, BI_RGB, 8, false, 2, 2);
    ASSERT_NE(reduced, nullptr);
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(reduced));
    EXPECT_GT(h->biClrUsed, 20u);
    auto* table = reinterpret_cast<RGBQUAD*>(h + 1);
    EXPECT_EQ(table[8].rgbRed, 192);
    EXPECT_EQ(table[8].rgbGreen, 220);
    GlobalUnlock(reduced);
    GlobalFree(reduced);
    GlobalFree(photo);
}

} // namespace

namespace {

TEST(NearestColourSearch, AgreesWithTheDrawingLayerTiesIncluded) {
    // Palettes with repeated entries and entries one step apart, where the
    // first of equally near entries must win.
    std::uint32_t seed = 5;
    auto next = [&seed] { return (seed = seed * 1664525 + 1013904223) >> 24; };
    std::vector<std::vector<PALETTEENTRY>> palettes = {gdi::HalftoneEntries(), gdi::DefaultPaletteEntries(), {{0, 0, 0, 0}}};
    std::vector<PALETTEENTRY> ties;
    for (int i = 0; i < 40; ++i) {
        BYTE v = static_cast<BYTE>(next());
        ties.push_back(PALETTEENTRY{v, static_cast<BYTE>(v / 2), 9, 0});
        ties.push_back(PALETTEENTRY{v, static_cast<BYTE>(v / 2), 9, 0});
        ties.push_back(PALETTEENTRY{static_cast<BYTE>(v + 2), static_cast<BYTE>(v / 2), 9, 0});
    }
    palettes.push_back(ties);
    for (const auto& entries : palettes) {
        LogPal pal;
        pal.get()->palVersion = 0x300;
        pal.get()->palNumEntries = static_cast<WORD>(entries.size());
        std::copy(entries.begin(), entries.end(), pal.get()->palPalEntry);
        HPALETTE palette = CreatePalette(pal.get());
        NearestColour nearest(entries);
        for (int i = 0; i < 6000; ++i) {
            int r = static_cast<int>(next()), g = static_cast<int>(next()), b = i % 3 ? static_cast<int>(next()) : 9;
            ASSERT_EQ(static_cast<UINT>(nearest(r, g, b)), GetNearestPaletteIndex(palette, RGB(r, g, b))) << r << "," << g << "," << b;
        }
        DeleteObject(palette);
    }
}

} // namespace
