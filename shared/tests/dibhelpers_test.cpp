// The main program's packed-DIB helpers: measures, pixels, blocks, drawing.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "shared/dibhelpers.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;

// Arguments are in order of use, not of the structure: used lands in biClrUsed and image in
// biSizeImage. The defaults describe an uncompressed DIB that leaves both at zero.
BITMAPINFOHEADER Header(LONG w, LONG h, WORD bpp, DWORD compression = BI_RGB, DWORD used = 0, DWORD image = 0) {
    return BITMAPINFOHEADER{40, w, h, 1, bpp, compression, image, 0, 0, used, 0};
}

TEST(DibMeasures, OffsetsAndTotals) {
    struct Case {
        const char* what;
        BITMAPINFOHEADER h;
        DWORD offset, total;
    };
    // The offset is the 40-byte header plus the colour table or masks: 256 colours of 4 bytes are
    // 1024, three bit-field masks are 12. The total adds the padded rows: 10 pixels at 8 bpp take
    // 12 bytes, 3 at 16 bpp take 8, and a height of -5 counts as 5 rows. RLE data has no fixed row
    // size, so its total needs biSizeImage and is 0 without it.
    const Case cases[] = {
        {"8 bpp", Header(10, 3, 8), 40 + 1024, 40 + 1024 + 12 * 3},
        {"8 bpp, 16 colours used", Header(10, 3, 8, BI_RGB, 16), 40 + 64, 40 + 64 + 36},
        {"16 bpp bit fields", Header(3, 2, 16, BI_BITFIELDS), 52, 52 + 8 * 2},
        {"24 bpp top-down", Header(2, -5, 24), 40, 40 + 8 * 5},
        {"RLE8 without an image size", Header(4, 4, 8, BI_RLE8), 40 + 1024, 0},
        {"RLE8 with one", Header(4, 4, 8, BI_RLE8, 0, 30), 40 + 1024, 40 + 1024 + 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetDIBBitsOffset(&c.h), c.offset) << c.what;
        EXPECT_EQ(GetDIBTotalSize(&c.h), c.total) << c.what;
        // The filler values make an untouched record recognisable when the call fails.
        BITMAPFILEHEADER file{1, 2, 3, 4, 5};
        EXPECT_EQ(FillBitmapFileHeader(&c.h, &file), c.total ? 1 : 0) << c.what;
        if (c.total) {
            // Copied out: the packed record's fields are not aligned.
            WORD type = file.bfType;
            DWORD bits = file.bfOffBits, size = file.bfSize;
            EXPECT_EQ(type, 0x4D42);
            // A file header of 14 bytes precedes the DIB in a file, so both the offset and the
            // size grow by 14.
            EXPECT_EQ(bits, c.offset + 14);
            EXPECT_EQ(size, c.total + 14);
        } else {
            WORD type = file.bfType;
            EXPECT_EQ(type, 1) << "nothing written";
        }
    }
    BITMAPINFOHEADER unknown = Header(1, 1, 8);
    // 64 is not a header size these helpers accept, so both the kind and the total come back as 0.
    unknown.biSize = 64;
    EXPECT_EQ(GetDIBHeaderKind(&unknown), 0u);
    EXPECT_EQ(GetDIBTotalSize(&unknown), 0u);
    // Rows are padded to 4 bytes: 33 pixels at 1 bpp need 5 bytes and take 8, one pixel at 24 bpp
    // needs 3 and takes 4.
    EXPECT_EQ(DIBStride(33, 1), 8u);
    EXPECT_EQ(DIBStride(1, 24), 4u);
}

TEST(DibBlocks, NewBlankDibRoundsItsDepth) {
    // A depth between two valid ones goes up to the next, as 12 to 16 and 25 to 32, but 40, above
    // the largest, falls to 4.
    for (auto [asked, made] : {std::pair{2, 4}, {40, 4}, {1, 1}, {12, 16}, {24, 24}, {25, 32}}) {
        HGLOBAL dib = NewBlankDIB(5, 5, asked);
        BITMAPINFOHEADER h;
        ASSERT_EQ(ReadDIBHeaderInfo(dib, &h), 1);
        EXPECT_EQ(h.biBitCount, made) << asked;
        GlobalFree(dib);
    }
    HGLOBAL vga = NewDIBWithVGATable(4, 3, 3, 0);
    BITMAPINFOHEADER h;
    ReadDIBHeaderInfo(vga, &h);
    EXPECT_EQ(h.biClrUsed, 16u);
    // Only 16 colours are declared, yet the block has room for a full table of 256, 1024 bytes,
    // before its 12 bytes of pixels.
    EXPECT_EQ(GlobalSize(vga), 40u + 1024 + 4 * 3);
    GlobalFree(vga);
    // A top-down header without an image size is filled with the height as stored.
    HGLOBAL top = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 8 * 2);
    *static_cast<BITMAPINFOHEADER*>(GlobalLock(top)) = Header(2, -2, 24);
    GlobalUnlock(top);
    ReadDIBHeaderInfo(top, &h);
    // Two pixels at 24 bpp make a stride of 8, and 8 times -2 is -16. The field is unsigned, hence
    // the cast.
    EXPECT_EQ(static_cast<LONG>(h.biSizeImage), -16);
    GlobalFree(top);
}

TEST(DibPixels, RowsAndBlocks) {
    std::uint8_t row[2] = {0xAB, 0xC0};
    DWORD v = 0;
    EXPECT_EQ(ReadRowPixel(1, &v, row, 4), 1);
    // At 4 bpp the high half of a byte is the left pixel, so pixel 1 of 0xAB is 0xB.
    EXPECT_EQ(v, 0xBu);
    EXPECT_EQ(ReadRowPixel(0, &v, row, 16), 0);
    // The value was 0xB before the refused depth, so this shows that a failure clears it.
    EXPECT_EQ(v, 0u);
    HGLOBAL dib = NewBlankDIB(3, 2, 24);
    void* h = GlobalLock(dib);
    ASSERT_EQ(SetDIBPixel(2, 0, RGB(9, 8, 7), h), 1); // y from the top
    const std::uint8_t* bottomRowFirst = GetDIBPixels(h);
    // Three pixels of 3 bytes pad to a stride of 12, and pixel 2 starts 6 bytes into its row. Blue
    // is stored first, hence 7.
    EXPECT_EQ(bottomRowFirst[12 + 6], 7); // the top line is the second row in the block
    EXPECT_EQ(GetDIBPixel(2, 0, &v, h), 1);
    EXPECT_EQ(v, RGB(9, 8, 7));
    // Valid columns are 0 to 2, so 3 is already outside.
    EXPECT_EQ(DIBPixelPtr(h, 3, 0), nullptr);
    EXPECT_EQ(DIBPixelPtrBottomUp(h, 0, 1), DIBPixelPtr(h, 0, 0));
    GlobalUnlock(dib);
    GlobalFree(dib);
}

TEST(DibDrawing, PaintDibAutoStretchesOnlyWhenTheSizesDiffer) {
    // Another test in the same process may have made the application already, and Qt allows only
    // one.
    if (!QGuiApplication::instance()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Qt keeps references to argc and argv, so they must live as long as the application,
        // which is never deleted here.
        static int argc = 1;
        static char name[] = "shared_tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
    HGLOBAL dib = NewBlankDIB(4, 4, 24);
    void* h = GlobalLock(dib);
    // Each pixel's colour encodes its position, so a colour read back tells which source pixel it
    // came from.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            SetDIBPixel(x, y, RGB(x * 60, y * 60, 100), h);
    GlobalUnlock(dib);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(dc, 16, 16);
    SelectObject(dc, target);
    // Right and bottom edges are exclusive, so both rectangles are 2 by 2.
    RECT src{1, 1, 3, 3}, dest{5, 5, 7, 7};
    EXPECT_EQ(PaintDIBAuto(dc, &dest, dib, &src, nullptr), 4); // the DIB's scan lines
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE) << "equal sizes never stretch";
    // The first target pixel shows source pixel (1,1), 60 for x and 60 for y; the next one
    // diagonally shows (2,2).
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(60, 60, 100));
    EXPECT_EQ(GetPixel(dc, 6, 6), RGB(120, 120, 100));
    // The same 2 by 2 source now fills 8 by 8, so the stretch mode must change while the corner
    // keeps its colour.
    RECT big{0, 8, 8, 16};
    EXPECT_GT(PaintDIBAuto(dc, &big, dib, &src, nullptr), 0);
    EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);
    EXPECT_EQ(GetPixel(dc, 0, 8), RGB(60, 60, 100));
    // Round trip through a device bitmap.
    HBITMAP ddb = DIBToDDB(dib, nullptr);
    HGLOBAL back = DDBToDIB(ddb, nullptr);
    BITMAPINFOHEADER info;
    ASSERT_EQ(ReadDIBHeaderInfo(back, &info), 1);
    EXPECT_EQ(info.biBitCount, 24);
    void* bh = GlobalLock(back);
    DWORD v;
    GetDIBPixel(3, 2, &v, bh);
    // Pixel (3,2) was written as 3 x 60 and 2 x 60.
    EXPECT_EQ(v, RGB(180, 120, 100));
    GlobalUnlock(back);
    GlobalFree(back);
    DeleteObject(ddb);
    // The DC goes first, because GDI does not delete a bitmap that is still selected into one.
    DeleteDC(dc);
    DeleteObject(target);
    GlobalFree(dib);
}

// There are no expectations on the results: a damaged block may be drawn or refused, but every
// call has to return without reading outside it.
TEST(DibBlocks, DamagedBlocksAreReadOnlyInside) {
    HGLOBAL dib = NewBlankDIB(7, 5, 8);
    std::vector<std::uint8_t> good(GlobalSize(dib));
    std::memcpy(good.data(), GlobalLock(dib), good.size());
    GlobalUnlock(dib);
    GlobalFree(dib);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(dc, 8, 8);
    SelectObject(dc, target);
    hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
        // The block is as long as the mutated bytes, so a shortened DIB really ends early; the
        // minimum of 1 still gives an empty one some memory to lock.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(m.bytes.size(), 1));
        void* p = GlobalLock(block);
        if (!m.bytes.empty())
            std::memcpy(p, m.bytes.data(), m.bytes.size());
        DWORD v;
        // The first pixel, the last one of the original 7 by 5 picture, and the middle one.
        for (auto [x, y] : {std::pair{0, 0}, {6, 4}, {3, 2}})
            GetDIBPixel(x, y, &v, p);
        BITMAPINFOHEADER info;
        ReadDIBHeaderInfo(block, &info);
        GlobalUnlock(block);
        RECT r{0, 0, 7, 5};
        PaintDIB(dc, &r, block, &r, nullptr, false);
        PaintDIB(dc, &r, block, &r, nullptr, true);
        HBITMAP made = DIBToDDB(block, nullptr);
        if (made)
            DeleteObject(made);
        GlobalFree(block);
    });
    DeleteDC(dc);
    DeleteObject(target);
}

TEST(ViewPalettes, CubeIndicesAndTheContextsPalette) {
    // A LOGPALETTE with 256 entries needs 4 bytes of head and 4 per entry, 1028, so 1032 is
    // enough.
    std::vector<std::uint8_t> block(1032);
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    HPALETTE cube = CreateCube216Palette(lp);
    for (int r : {0, 51, 255})
        for (int b : {0, 204}) {
            // The cube runs from bright to dark in steps of 51, red changing slowest and blue
            // fastest; green is 0 here, hence 6 x 5. Red 51 with blue 204 gives 144 + 30 + 1 =
            // 175.
            int index = 36 * (5 - r / 51) + 6 * 5 + (5 - b / 51);
            EXPECT_EQ(lp->palPalEntry[index].peRed, r);
            EXPECT_EQ(lp->palPalEntry[index].peBlue, b);
        }
    DeleteObject(cube);
    static ViewerContext ctx{};
    std::vector<std::uint8_t> work(1032);
    ctx.PaletteWork = work.data();
    MakeViewPalette(nullptr, 1, &ctx);
    HPALETTE first = ctx.CurrentPalette;
    EXPECT_EQ(GetPaletteEntries(first, 0, 0, nullptr), 216u);
    // The work record counts 256 entries although the palette made for type 1 has 216.
    EXPECT_EQ(reinterpret_cast<LOGPALETTE*>(work.data())->palNumEntries, 256);
    MakeViewPalette(nullptr, 2, &ctx);
    // A type of 0 means the handle is no longer valid: the second call deleted the palette it
    // replaced, so only the last one is left to delete.
    EXPECT_EQ(GetObjectType(first), 0u);
    EXPECT_EQ(GetPaletteEntries(ctx.CurrentPalette, 0, 0, nullptr), 256u);
    DeleteObject(ctx.CurrentPalette);
}

TEST(PreviewRecord, OnlyATemporaryCopyTheProgramMadeIsDeleted) {
    std::string made = hrbl::testing::TestPath("tmpA1.TMP");
    std::string users = hrbl::testing::TestPath("notes.TMP.txt");
    hrbl::testing::WriteFile(made, "x");
    hrbl::testing::WriteFile(users, "y");
    static PreviewData record{};
    ASSERT_TRUE(SetTemporarySecondPath(record, made.c_str()));
    EXPECT_TRUE(ReleaseSecondPath(record));
    EXPECT_TRUE(hrbl::testing::ReadFile(made).empty());
    // The file the user opened in mode 2 holds ".TMP" too, but is the user's.
    std::strcpy(record.SecondPath, users.c_str());
    EXPECT_FALSE(ReleaseSecondPath(record));
    EXPECT_EQ(hrbl::testing::ReadFile(users), "y");
    // The path is cleared even when the file is kept.
    EXPECT_EQ(record.SecondPath[0], '\0');
    // The flag adds 65536 and leaves the low 16 bits as given.
    EXPECT_EQ(WaveMediaWidth(2, true), 2 + 65536);
    PaneHandle h{};
    EXPECT_EQ(h.Get<HWND>(PaneHandle::Kind::Window), nullptr);
    // The stored value is only compared, never used as a handle. Reading it under another kind
    // gives null instead of the wrong type of handle.
    h.Set(PaneHandle::Kind::Dib, reinterpret_cast<HGLOBAL>(0x10));
    EXPECT_EQ(h.Get<HWND>(PaneHandle::Kind::Window), nullptr);
    EXPECT_EQ(h.Get<HGLOBAL>(PaneHandle::Kind::Dib), reinterpret_cast<HGLOBAL>(0x10));
}

} // namespace
