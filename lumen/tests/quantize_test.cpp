// The library's palettes: the popularity map, the variance palette and its
// inverse map, the median cut, the palette exports, the smallest depth.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/quantize.h"
#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "shared/dibhelpers.h"
#include "shared/variancequantizer.h"
#include "tests/support/imagefixtures.h"

namespace {

using namespace win;
using hrbl::testing::MakeDib;

// The build supplies the directory as a macro. File names are appended with their own leading
// slash, as in "/photo.bmp".
const std::string kFixtures = HRBL_IMAGE_FIXTURE_DIR;

// Storage for a LOGPALETTE with the full 256 entries: 4 bytes of version and count plus 256 * 4
// bytes of entries make 1028, which fit in the 1032. The bytes start at zero, so count() is 0
// until a call fills the buffer.
struct LogPal {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(1032, 0);
    // The pointer aims into the vector's own storage, so it is good only as long as the LogPal
    // lives and its vector is not resized.
    LOGPALETTE* get() { return reinterpret_cast<LOGPALETTE*>(bytes.data()); }
    int count() { return get()->palNumEntries; }
    // Returns a copy of the entry without checking i against count(); the index has to stay below
    // 256.
    PALETTEENTRY at(int i) { return get()->palPalEntry[i]; }
};

// Packs an entry as 0xRRGGBB so that it compares directly with the colour literals below: (200,
// 100, 50) becomes 0xC86432. The flags byte is left out, so entries that differ only in peFlags
// count as equal.
std::uint32_t Rgb(const PALETTEENTRY& e) {
    return std::uint32_t(e.peRed) << 16 | std::uint32_t(e.peGreen) << 8 | e.peBlue;
}

// A 16-bit DIB with bit fields.
HGLOBAL Bitfields16(int width, int height, const DWORD masks[3], std::uint16_t value) {
    // Rows are padded to four bytes: 3 pixels of 16 bits take 6 bytes and the stride is 8.
    std::size_t stride = gdi::DibStride(width, 16);
    // 52 is the 40-byte header plus three 4-byte masks. A 3 by 2 image therefore takes 52 + 8 * 2
    // = 68 bytes. The caller owns the block and frees it with GlobalFree.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 52 + stride * height);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    // The positive height means rows stored bottom up, which does not matter here because all
    // pixels have the same value.
    BITMAPINFOHEADER header{40, width, height, 1, 16, BI_BITFIELDS, static_cast<DWORD>(stride * height), 0, 0, 0, 0};
    std::memcpy(p, &header, 40);
    // With BI_BITFIELDS and a 40-byte header, the red, green and blue masks follow the header
    // directly, in that order, and the pixels come after them.
    std::memcpy(p + 40, masks, 12);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(p + 52 + y * stride + 2 * x, &value, 2);
    // Handed back unlocked: a caller locks it for the functions that take a header pointer and
    // unlocks it before freeing.
    GlobalUnlock(h);
    return h;
}

TEST(ColourMap, KeepsTheMostFrequentColoursWithTheirLowBitsCleared) {
    // The ten colours stay distinct after their low bits are cleared, so no two of them merge and
    // upset the counts.
    const std::uint32_t colours[10] = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                       0xFF00FF, 0x00FFFF, 0x808080, 0x404040, 0xC86432};
    // Colour i appears 10 - i times: the order of the map is the order above.
    std::vector<std::uint32_t> pixels;
    // Gives 10 + 9 + ... + 1 = 55 pixels, laid out as a single row. No two counts are equal, so
    // the expected order has no ties.
    for (int i = 0; i < 10; ++i)
        pixels.insert(pixels.end(), static_cast<std::size_t>(10 - i), colours[i]);
    HGLOBAL dib = MakeDib(static_cast<int>(pixels.size()), 1, 24, {}, [&](int x, int) { return pixels[static_cast<std::size_t>(x)]; });
    LogPal pal;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    // Ten entries are asked for and ten colours exist, so none is dropped and the whole ranking
    // can be checked.
    HPALETTE made = lumen::CreateColorMap(header, pal.get(), 10);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(pal.count(), 10);
    // The mask keeps five bits of red, six of green and five of blue: 0xC86432 becomes 0xC86430,
    // losing only the low bits of blue.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Rgb(pal.at(i)), colours[i] & 0xF8FCF8) << i;
    EXPECT_EQ(Rgb(pal.at(0)), 0xF8FCF8u) << "white is (248, 252, 248)";
    // The header pointer is good only while the block is locked, so the unlock comes after the
    // last call that uses it.
    GlobalUnlock(dib);
    DeleteObject(made);
    GlobalFree(dib);
}

TEST(ColourMap, ReadsSixteenBitsThroughTheirMasksAndFallsBackToHalftone) {
    LogPal pal;
    // 5-6-5 masks: 0x8000 is the top bit of red, half red.
    const DWORD masks565[3] = {0xF800, 0x07E0, 0x001F};
    // 0x8000 under the red mask 0xF800 is 16 of 31; moved up to eight bits it is 0x80. The green
    // and blue bits are clear, which gives 0x800000.
    HGLOBAL dib = Bitfields16(3, 2, masks565, 0x8000);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    HPALETTE made = lumen::CreateColorMap(header, pal.get(), 1);
    EXPECT_EQ(Rgb(pal.at(0)), 0x800000u);
    DeleteObject(made);
    // The variance palette takes 16-bit pixels as 5-5-5 whatever the masks:
    // 0x8000 has no colour bits there.
    std::vector<std::uint8_t> map(32768);
    // The same block goes to the other algorithm, so the two readings of one pixel value can be
    // set side by side. The map needs a byte for each 5-5-5 colour: 32 * 32 * 32 = 32768.
    made = lumen::MakePalette(header, map.data(), pal.get(), 256, 0);
    ASSERT_NE(made, nullptr);
    // Red below 8 means its top five bits are zero. Read through the 5-6-5 masks, the same pixel
    // would have had red 128.
    EXPECT_LT(pal.at(0).peRed, 8);
    DeleteObject(made);
    GlobalUnlock(dib);
    GlobalFree(dib);

    // A mask that is not one run of bits gives the halftone palette.
    const DWORD broken[3] = {0xF800, 0x07E0, 0x0015};
    dib = Bitfields16(3, 2, broken, 0x1234);
    header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    // Sixteen entries are asked for, yet the fallback delivers the whole halftone palette, so the
    // count is compared with its size and not with 16.
    made = lumen::CreateColorMap(header, pal.get(), 16);
    ASSERT_NE(made, nullptr);
    std::vector<PALETTEENTRY> halftone = gdi::HalftoneEntries();
    ASSERT_EQ(pal.count(), static_cast<int>(halftone.size()));
    for (int i = 0; i < pal.count(); ++i)
        EXPECT_EQ(Rgb(pal.at(i)), Rgb(halftone[static_cast<std::size_t>(i)])) << i;
    DeleteObject(made);
    GlobalUnlock(dib);
    GlobalFree(dib);
}

TEST(VariancePalette, ReservedColoursStandFirstAndNeverInTheMap) {
    HGLOBAL photo = hrbl::testing::LoadBmp(kFixtures + "/photo.bmp");
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(photo));
    // The 6 by 6 by 6 cube in steps of 51, from white down to black, with red changing slowest and
    // blue fastest. Entry 0 is (255, 255, 255), entry 7 is (255, 204, 204) and entry 215 is (0, 0,
    // 0).
    std::vector<PALETTEENTRY> cube;
    for (int i = 0; i < 216; ++i)
        cube.push_back(PALETTEENTRY{static_cast<BYTE>(255 - 51 * (i / 36)), static_cast<BYTE>(255 - 51 * (i / 6 % 6)),
                                    static_cast<BYTE>(255 - 51 * (i % 6)), 0});
    struct Case {
        int colours, reserve;
        // The entries that must open the palette, in order. Empty means that nothing is reserved,
        // so the map may use index 0 as well.
        std::vector<PALETTEENTRY> first;
        int most; // entries at most
    } cases[] = {
        {256, 0, {}, 256},
        {256, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, 256},
        {256, 2, gdi::DefaultPaletteEntries(), 256},
        {256, 3, cube, 256},
        {16, 3, {}, 16},  // too few colours asked: nothing reserved
        {240, 3, cube, 256}, // reserved colours and boxes share 256 entries
    };
    for (const Case& c : cases) {
        LogPal pal;
        // 0xEE is 238. A cell the call left unwritten would keep it and fail the range check below
        // whenever the palette has 238 entries or fewer.
        std::vector<std::uint8_t> map(32768, 0xEE);
        HPALETTE made = lumen::MakePalette(header, map.data(), pal.get(), c.colours, c.reserve);
        ASSERT_NE(made, nullptr);
        EXPECT_LE(pal.count(), c.most) << c.colours << "/" << c.reserve;
        // Strictly greater: a palette of nothing but reserved entries would leave the map no index
        // it may use.
        EXPECT_GT(pal.count(), static_cast<int>(c.first.size())) << "the image's own colours follow";
        for (std::size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(Rgb(pal.at(static_cast<int>(i))), Rgb(c.first[i])) << c.reserve << " entry " << i;
        // Each of the 32768 cells must lie between the end of the reserved part and the end of the
        // palette. With reserve 1 that is from 2 to count - 1. ASSERT stops at the first bad cell
        // instead of reporting thousands.
        for (std::uint8_t index : map) {
            ASSERT_LT(index, pal.count());
            ASSERT_GE(index, static_cast<int>(c.first.size()));
        }
        // Without a buffer the call returns the number of entries, which shows that the palette
        // object and the LOGPALETTE agree in size.
        EXPECT_EQ(GetPaletteEntries(made, 0, 0, nullptr), static_cast<UINT>(pal.count()));
        DeleteObject(made);
    }
    GlobalUnlock(photo);
    GlobalFree(photo);
}

TEST(VariancePalette, LibraryAndProgramRulesDifferWhereTheySay) {
    // Three pixels a row, two white and one black; the five pad pixels of
    // each row's byte are black to the library, nothing to the program.
    const std::vector<RGBQUAD> mono = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // Four rows hold 8 white and 4 black pixels. Counting the pad bits adds 5 * 4 = 20 black ones,
    // which makes 24 black against 8 white and turns the order round.
    HGLOBAL dib = MakeDib(3, 4, 1, mono, [](int x, int) { return x < 2 ? 1u : 0u; });
    {
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        // Zero stands for the full table of the depth, two colours at 1 bit. It also makes it
        // visible whether a call writes the field.
        h->biClrUsed = 0;
        LogPal library, program;
        HPALETTE a = lumen::MakePalette(h, nullptr, library.get(), 256, 0);
        EXPECT_EQ(h->biClrUsed, 2u) << "the library stores the colours used";
        // Cleared again because the library call has just stored 2; otherwise the check after the
        // second call could not tell who wrote it.
        h->biClrUsed = 0;
        HPALETTE b = VariancePalette(h, nullptr, program.get(), 256, 0, kProgramQuantizerRules);
        EXPECT_EQ(h->biClrUsed, 0u);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Entry 0 is expected to be the colour with the larger count, so it alone shows which way
        // the pad bits were treated.
        EXPECT_LT(library.at(0).peRed, 16) << "black, counted 24 times against 8";
        EXPECT_GT(program.at(0).peRed, 200) << "white, 8 against 4";
        DeleteObject(a);
        DeleteObject(b);
        GlobalUnlock(dib);
    }
    GlobalFree(dib);
}

TEST(InverseMap, ReducesToEightBitsZeroFilledAndRefusesWhatItCannotMap) {
    const std::vector<RGBQUAD> mono = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // A checkerboard whose width is no multiple of four, so that the 8-bit result needs pad bytes:
    // 9 pixels in a 12-byte row.
    HGLOBAL dib = MakeDib(9, 3, 1, mono, [](int x, int y) { return (x + y) % 2 ? 1u : 0u; });
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    LogPal pal;
    std::vector<std::uint8_t> map(32768, 0);
    HPALETTE palette = lumen::MakePalette(header, map.data(), pal.get(), 256, 0);
    ASSERT_NE(palette, nullptr);
    // The map built together with this palette has to be the one passed here, since its cells are
    // indices into that palette.
    HGLOBAL reduced = lumen::DibReduce(header, nullptr, palette, map.data());
    ASSERT_NE(reduced, nullptr);
    // This releases the lock that came with the handle; the next line takes one of its own, which
    // is released after the checks.
    GlobalUnlock(reduced); // handed over locked
    auto* out = static_cast<std::uint8_t*>(GlobalLock(reduced));
    BITMAPINFOHEADER h;
    std::memcpy(&h, out, 40);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biClrUsed, static_cast<DWORD>(pal.count()));
    EXPECT_EQ(h.biSizeImage, 12u * 3);
    // The pixels follow the 40-byte header and a table of 4 bytes per colour used, so the offset
    // depends on the palette's size.
    const std::uint8_t* bits = out + 40 + 4 * h.biClrUsed;
    // Black has key 0, hence map[0]. The expected indices are read from the map and not fixed,
    // because the order of the palette is not what is tested here.
    std::uint8_t black = map[0], white = map[ColourKey555(255, 255, 255)];
    // If both colours shared an index, the pixel checks below would pass for any pattern.
    EXPECT_NE(black, white);
    for (int stored = 0; stored < 3; ++stored) {
        // Rows are stored bottom up: stored row 0 is y = 2 and stored row 2 is y = 0.
        int y = 2 - stored;
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(bits[stored * 12 + x], (x + y) % 2 ? white : black) << x << "," << y;
        for (int pad = 9; pad < 12; ++pad)
            EXPECT_EQ(bits[stored * 12 + pad], 0) << "pad bytes are zero";
    }
    GlobalUnlock(reduced);
    GlobalFree(reduced);
    GlobalUnlock(dib);

    // Run-length bits are not mapped: no half-made image.
    auto* h8 = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    // Only the header is changed; the block still holds 1-bit pixels and their size. The refusal
    // therefore has to come from the header fields, before pixels are read as 8-bit data.
    h8->biCompression = BI_RLE8;
    h8->biBitCount = 8;
    EXPECT_EQ(lumen::DibReduce(h8, nullptr, palette, map.data()), nullptr);
    GlobalUnlock(dib);
    // The palette is kept until here because the refused call takes it too.
    DeleteObject(palette);
    GlobalFree(dib);
}

TEST(MedianCut, StopsEarlyWithABlackTail) {
    // Three colours, three cells: no more boxes can be split.
    const std::uint32_t colours[3] = {0x102030, 0xF0E0D0, 0x40C080};
    HGLOBAL dib = MakeDib(6, 4, 24, {}, [&](int x, int y) { return colours[(x + y) % 3]; });
    LogPal pal;
    HPALETTE made = lumen::CreateMedianCutPalette(dib, pal.get(), 256);
    ASSERT_NE(made, nullptr);
    // The count stays at the 256 asked for although just three entries carry a colour.
    ASSERT_EQ(pal.count(), 256);
    // A set, since the order in which the boxes come out is not part of the rule tested.
    std::set<std::uint32_t> first;
    for (int i = 0; i < 3; ++i)
        first.insert(Rgb(pal.at(i)));
    // Each colour is its cell's centre.
    EXPECT_EQ(first, (std::set<std::uint32_t>{0x142234, 0xF4E2D4, 0x44C284}));
    for (int i = 3; i < 256; ++i)
        ASSERT_EQ(Rgb(pal.at(i)), 0u) << i;
    DeleteObject(made);

    // Pass two: each pixel takes its own colour's entry.
    std::vector<std::uint8_t> rows, indices(6 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            std::uint32_t c = colours[(x + y) % 3];
            // The rows are packed as blue, green, red without padding: 6 pixels take 18 bytes and
            // the four rows 72.
            rows.insert(rows.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16)});
        }
    std::uint8_t b[256], g[256], r[256];
    // This entry point takes bare rows and fills separate blue, green and red tables plus one
    // index per pixel. Zero means success.
    ASSERT_EQ(lumen::MedianCutQuantize(rows.data(), 6, 4, indices.data(), b, g, r, 256), 0);
    for (int i = 0; i < 24; ++i) {
        std::uint8_t k = indices[static_cast<std::size_t>(i)];
        ASSERT_LT(k, 3);
        // Byte 3 * i + 2 is the pixel's red. The entry's red lies 4 above it, as in 0x10 against
        // 0x14, so a wrong index would show as another difference.
        EXPECT_EQ(std::abs(int(r[k]) - int(rows[3 * i + 2])), 4) << i;
    }
    // A width of zero is refused with 1.
    EXPECT_EQ(lumen::MedianCutQuantize(rows.data(), 0, 4, indices.data(), b, g, r, 256), 1);
    GlobalFree(dib);
}

TEST(MinimumDepth, CountsColoursByTheirBytesPlaces) {
    struct Case {
        const char* what;
        int bpp;
        std::vector<std::uint32_t> pixels; // values as MakeDib takes them
        // 1 or 4 is the smaller depth that is enough; 0 means that no smaller depth was found, as
        // for a 1-bit image.
        int expected;
    } cases[] = {
        // Yellow's bytes were each seen in their place: two colours.
        {"red, green, yellow", 24, {0xFF0000, 0x00FF00, 0xFFFF00}, 1},
        {"three colours", 24, {0xFF0000, 0x00FF00, 0x0000FF}, 4},
        {"black and white", 32, {0, 0xFFFFFF, 0}, 1},
        {"indices 0, 1, 2", 8, {0, 1, 2}, 4},
        {"indices 0 and 1", 8, {0, 1, 1}, 1},
        {"seventeen indices", 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0},
        {"two nibbles", 4, {3, 9, 3}, 1},
        {"three nibbles", 4, {3, 9, 4}, 0},
        {"one bit", 1, {0, 1}, 0},
    };
    for (const Case& c : cases) {
        // The table is full size for the depth but all zero. Three indices still give 4 although
        // their colours are equal, so indices are counted and not the colours behind them.
        std::vector<RGBQUAD> table(c.bpp <= 8 ? std::size_t(1) << c.bpp : 0);
        HGLOBAL dib = MakeDib(static_cast<int>(c.pixels.size()), 1, c.bpp, table, [&](int x, int) { return c.pixels[static_cast<std::size_t>(x)]; });
        EXPECT_EQ(lumen::MinimumDibDepth(dib), c.expected) << c.what;
        GlobalFree(dib);
    }
    // More than 256 colours.
    // (Blue runs through all its values, then green brings new ones.)
    HGLOBAL many = MakeDib(300, 1, 24, {}, [](int x, int) { return static_cast<std::uint32_t>(x < 256 ? x : (x - 255) << 8); });
    EXPECT_EQ(lumen::MinimumDibDepth(many), 0);
    GlobalFree(many);
    EXPECT_EQ(lumen::MinimumDibDepth(nullptr), 0);
}

TEST(DibPalette, MethodAndCountChooseThePalette) {
    // Red and blue each take the steps 0, 0x40, 0x80 and 0xC0, giving 16 different colours and no
    // colour table to copy.
    HGLOBAL colour = MakeDib(4, 4, 24, {}, [](int x, int y) { return static_cast<std::uint32_t>(x * 0x400000 + y * 0x40); });
    std::vector<PALETTEENTRY> halftone = gdi::HalftoneEntries();
    struct Case {
        int method, count;
        int entries; // 0: no palette
        std::uint32_t first;
    } cases[] = {
        {0, 256, 256, Rgb(halftone[0])},
        {1, 256, 216, 0xFFFFFF},
        {1, 16, 16, 0},
        {0, 16, 16, 0},
        {0, 2, 2, 0},
        {1, 2, 2, 0},
        {7, 2, 2, 0},
        {0, 100, 0, 0},
        {7, 256, 0, 0},
    };
    // With count 2 even the unknown method 7 gives a palette, while with 256 it gives none. A
    // count of 100 has no palette under method 0.
    for (const Case& c : cases) {
        LogPal pal;
        HPALETTE made = lumen::CreateDIBPalette(colour, pal.get(), c.method, c.count, 0);
        EXPECT_EQ(made != nullptr, c.entries != 0) << c.method << "/" << c.count;
        if (!made)
            continue;
        EXPECT_EQ(pal.count(), c.entries) << c.method << "/" << c.count;
        EXPECT_EQ(Rgb(pal.at(0)), c.first) << c.method << "/" << c.count;
        // Multiples of 51 are the levels of the colour cube: 0, 51, 102, 153, 204 and 255.
        if (c.method == 1 && c.count == 16) {
            for (int i = 0; i < 16; ++i)
                EXPECT_TRUE(pal.at(i).peRed % 51 == 0 && pal.at(i).peGreen % 51 == 0 && pal.at(i).peBlue % 51 == 0) << i;
        }
        DeleteObject(made);
    }
    GlobalFree(colour);
}

TEST(DibPalette, AnOwnTableIsCopiedWithinItsBounds) {
    struct Case {
        const char* what;
        int bpp;
        DWORD used;       // colours-used in the header
        std::size_t held; // table entries the block holds
        int expected;
    } cases[] = {
        {"20 colours used", 8, 20, 20, 20},
        {"300 colours used", 8, 300, 300, 256},
        {"16 colours on a 1-bit image", 1, 16, 16, 2},
        {"a table the block does not hold", 8, 200, 20, 0},
    };
    for (const Case& c : cases) {
        std::vector<RGBQUAD> table(c.held);
        // RGBQUAD starts with blue, so blue carries the entry's own index and shows later which
        // table entry was copied.
        for (std::size_t i = 0; i < c.held; ++i)
            table[i] = RGBQUAD{static_cast<BYTE>(i), 1, 2, 0};
        HGLOBAL dib = MakeDib(3, 2, c.bpp, table, [](int, int) { return 0u; });
        // Overwritten after the block is built, so that the header can claim 200 colours while the
        // block has room for 20.
        static_cast<BITMAPINFOHEADER*>(GlobalLock(dib))->biClrUsed = c.used;
        GlobalUnlock(dib);
        // The result is the same for the four methods: an own table takes precedence over the
        // method.
        for (int method : {0, 1, 2, 3}) {
            LogPal pal;
            HPALETTE made = lumen::CreateDIBPalette(dib, pal.get(), method, 256, 0);
            EXPECT_EQ(made ? pal.count() : 0, c.expected) << c.what << ", method " << method;
            if (made) {
                // The last entry must carry its own index, such as 19 for 20 colours or 255 for
                // 300 cut to 256; a shifted copy would fail.
                EXPECT_EQ(pal.at(pal.count() - 1).peBlue, static_cast<BYTE>(pal.count() - 1));
                DeleteObject(made);
            }
            LogPal log;
            // The result is 0 both for a copied table and for a refused one. Only the entry count
            // tells them apart, and it reads 0 in the refused case.
            EXPECT_EQ(lumen::CreateDIBLogPalette(dib, log.get(), method, 256, 0), 0) << c.what;
            EXPECT_EQ(log.count(), c.expected) << c.what << ", method " << method;
        }
        GlobalFree(dib);
    }
    // Without a table: 1 when a palette was made for the purpose; no median cut.
    HGLOBAL colour = MakeDib(2, 2, 24, {}, [](int x, int) { return x ? 0xFFFFFFu : 0u; });
    // The image has two colours, black and white, so method 2 ends with two entries although 256
    // are asked for. Method 3 makes nothing at 256 but works at 16 and 2.
    struct LogCase {
        int method, count, result, entries;
    } logCases[] = {{1, 256, 1, 216}, {3, 256, 0, 0}, {3, 16, 1, 16}, {3, 2, 1, 2}, {2, 256, 1, 2}};
    for (const LogCase& c : logCases) {
        LogPal log;
        EXPECT_EQ(lumen::CreateDIBLogPalette(colour, log.get(), c.method, c.count, 0), c.result) << c.method << "/" << c.count;
        EXPECT_EQ(log.count(), c.entries) << c.method << "/" << c.count;
    }
    GlobalFree(colour);
}

TEST(DibPalette, UseCountsDoNotWrapAt256) {
    // Index 1 is used 256 times, index 0 ten times, index 2 five times.
    std::vector<RGBQUAD> table = {{0, 0, 10, 0}, {0, 0, 20, 0}, {0, 0, 30, 0}, {0, 0, 40, 0}};
    // A count kept in eight bits would bring 256 uses back to 0 and rank index 1 behind the
    // others.
    std::vector<std::uint32_t> pixels(256, 1);
    pixels.insert(pixels.end(), 10, 0);
    pixels.insert(pixels.end(), 5, 2);
    HGLOBAL indexed = MakeDib(static_cast<int>(pixels.size()), 1, 8, table, [&](int x, int) { return pixels[static_cast<std::size_t>(x)]; });
    LogPal pal;
    HPALETTE palette = lumen::CreateDIBPalette(indexed, pal.get(), 0, 256, 0);
    // Returns a separate copy sorted by use, which the test releases itself with
    // FreeLogPaletteCopy. Index 3 is never used but still belongs to the four entries.
    LOGPALETTE* ranked = lumen::CountPaletteUse(indexed, palette);
    ASSERT_NE(ranked, nullptr);
    ASSERT_EQ(ranked->palNumEntries, 4);
    // The reds name the source entries: 20 is index 1 with 256 uses, 10 is index 0 with ten and 30
    // is index 2 with five.
    EXPECT_EQ(ranked->palPalEntry[0].peRed, 20);
    EXPECT_EQ(ranked->palPalEntry[1].peRed, 10);
    EXPECT_EQ(ranked->palPalEntry[2].peRed, 30);
    FreeLogPaletteCopy(ranked);
    DeleteObject(palette);
    GlobalFree(indexed);

    // The optimised palette cut down to two keeps the two colours really used most.
    std::vector<std::uint32_t> colours(256, 0xC00000);
    colours.insert(colours.end(), 10, 0x00C000);
    colours.insert(colours.end(), 5, 0x0000C0);
    HGLOBAL wide = MakeDib(static_cast<int>(colours.size()), 1, 24, {}, [&](int x, int) { return colours[static_cast<std::size_t>(x)]; });
    // Three colours compete for two places, so the blue with five pixels has to go. The same
    // LogPal is reused and overwritten.
    HPALETTE two = lumen::CreateOptimizedPalette(wide, pal.get(), 2, 0);
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(pal.count(), 2);
    // The source level is 0xC0, which is 192. The bound of 150 leaves room for rounding but not
    // for a different colour.
    EXPECT_GT(pal.at(0).peRed, 150);
    EXPECT_GT(pal.at(1).peGreen, 150);
    DeleteObject(two);
    GlobalFree(wide);
}

} // namespace
