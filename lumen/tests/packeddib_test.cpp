// The library's packed-DIB helpers and standard palettes.
#include <cstring>

#include <gtest/gtest.h>

#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/icon.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;

// Takes over a global block: the constructor locks it, so `header` stays valid for the object's
// lifetime, and the destructor unlocks and frees it. A test that wraps a handle must not free it
// again, and pointers into the block end with the wrapper.
struct Dib {
    explicit Dib(HGLOBAL h) : handle(h), header(static_cast<BITMAPINFOHEADER*>(GlobalLock(h))) {}
    ~Dib() {
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    HGLOBAL handle;
    BITMAPINFOHEADER* header;
};

TEST(PackedDib, StridesAndWhereTheBitsStart) {
    struct Case {
        int width, bits;
        DWORD compression;
        DWORD stride, bitsOffset, tableSize;
    };
    // Strides round a row up to 32 bits: 33 pixels of 1 bit take 64 bits, or 8 bytes, and 5 pixels
    // of 16 bits take 96 bits, or 12. The table is 4 bytes a colour, 1024 for 256 colours. With
    // BI_BITFIELDS it is the three DWORD masks, so the bits start at 40 + 12 = 52.
    const Case cases[] = {
        {33, 1, BI_RGB, 8, 40 + 8, 8},
        {1, 24, BI_RGB, 4, 40, 0},
        {3, 8, BI_RGB, 4, 40 + 1024, 1024},
        {5, 16, BI_BITFIELDS, 12, 52, 12},
        {5, 32, BI_BITFIELDS, 20, 52, 12},
    };
    for (const Case& c : cases) {
        HGLOBAL h = c.compression == BI_BITFIELDS ? lumen::CreateTrueColorDib(c.width, 2, c.bits, c.compression)
                                                  : lumen::CreateBlankDib(c.width, 2, c.bits);
        ASSERT_NE(h, nullptr);
        Dib dib(h);
        EXPECT_EQ(static_cast<DWORD>(gdi::DibStride(c.width, c.bits)), c.stride);
        EXPECT_EQ(static_cast<DWORD>(lumen::FindDibBits(dib.header) - reinterpret_cast<std::uint8_t*>(dib.header)), c.bitsOffset)
            << c.width << "x" << c.bits;
        EXPECT_EQ(lumen::DibColorTableSize(dib.header), c.tableSize);
        BITMAPINFOHEADER* hh;
        RGBQUAD* colours;
        std::uint8_t* bits;
        // This lock comes on top of the one Dib took. The GlobalUnlock at the end of the loop body
        // balances it, so the header stays locked until the destructor runs.
        ASSERT_EQ(lumen::LockDibParts(h, &hh, &colours, &bits), 1);
        EXPECT_EQ(bits, lumen::FindDibBits(dib.header)); // the two rules agree on these
        GlobalUnlock(h);
    }
    // A request above 32 bits gives 4; InitBitmapInfoHeader rounds it to 32.
    HGLOBAL odd = lumen::CreateBlankDib(3, 3, 40);
    EXPECT_EQ(lumen::DibBitCount(odd), 4);
    lumen::FreeDib(odd);
    BITMAPINFOHEADER h;
    lumen::InitBitmapInfoHeader(&h, 3, 3, 40);
    EXPECT_EQ(h.biBitCount, 32);
}

TEST(PackedDib, PixelsAreColourValuesAndStayInsideTheBlock) {
    HGLOBAL h = lumen::CreateBlankDib(4, 3, 24);
    Dib dib(h);
    // FindDibBits gives the first row in memory, which is the bottom row of the picture. The pixel
    // calls below count y from that row too, so pixel (0, 0) is made of these three bytes, stored
    // blue, green, red.
    std::uint8_t* row = lumen::FindDibBits(dib.header);
    row[0] = 10;
    row[1] = 20;
    row[2] = 30;
    DWORD v = 0;
    ASSERT_EQ(lumen::GetDibPixel(0, 0, &v, dib.header), 1);
    // A colour value has red in its low byte, the reverse of the order in memory: 10 << 16 | 20 <<
    // 8 | 30.
    EXPECT_EQ(v, 0x0A141Eu); // red 30, green 20, blue 10
    EXPECT_EQ(GetRValue(v), 30);
    ASSERT_EQ(lumen::SetDibPixel(3, 2, RGB(1, 2, 3), dib.header), 1);
    // Four pixels of 3 bytes fill 12 bytes with no padding, so pixel (3, 2) lies two rows of 12
    // and three pixels of 3 bytes further on.
    std::uint8_t* top = row + 2 * 12 + 9;
    EXPECT_EQ(top[0], 3);
    EXPECT_EQ(top[2], 1);
    // Column 4 and row 3 are one past the last of a 4 x 3 picture.
    EXPECT_EQ(lumen::GetDibPixel(4, 0, &v, dib.header), 0);
    EXPECT_EQ(lumen::GetDibPixel(0, 3, &v, dib.header), 0);
    // A block too small for its rows gives nothing at all.
    HGLOBAL cut = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 12 * 3 - 1);
    // The block has 75 bytes, one fewer than the header and three rows of 12 need, while the
    // header copied into it still says 4 x 3. Even pixel (0, 0), whose own bytes are there, is
    // refused.
    auto* ch = static_cast<BITMAPINFOHEADER*>(GlobalLock(cut));
    *ch = *dib.header;
    EXPECT_EQ(lumen::GetDibPixel(0, 0, &v, ch), 0);
    EXPECT_EQ(lumen::DibPixelPtr(ch, 0, 2), nullptr);
    GlobalUnlock(cut);
    GlobalFree(cut);
    // 4-bit rows: the high nibble first.
    HGLOBAL four = lumen::CreateBlankDib(3, 1, 4);
    Dib f(four);
    lumen::FindDibBits(f.header)[0] = 0xAB;
    ASSERT_EQ(lumen::GetDibPixel(1, 0, &v, f.header), 1);
    // Below 16 bits the value is the index into the colour table, not a colour.
    EXPECT_EQ(v, 0xBu);
    int bit = -1;
    lumen::DibPixelPtrTopDown(f.header, 1, 0, &bit);
    // The bit offset counts from the high end of the byte: pixel 1 of 4 bits starts at bit 4, the
    // low nibble.
    EXPECT_EQ(bit, 4);
}

TEST(PackedDib, CubeAndVgaPalettes) {
    // LOGPALETTE takes 8 bytes with its first entry; the other 1024 leave room for 256 entries
    // more. The palette functions fill this block, so it must hold the largest palette asked of
    // them.
    std::vector<std::uint8_t> block(1032);
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    HPALETTE cube = lumen::CreateCubePalette(lp);
    // Six steps for each of three colours make 216 entries. Blue moves on with every entry and red
    // after 36, and the values fall from 255 in steps of 51, so entry 36 is the first with red at
    // 204.
    ASSERT_EQ(lp->palNumEntries, 216);
    EXPECT_EQ(lp->palPalEntry[0].peRed, 255);
    EXPECT_EQ(lp->palPalEntry[215].peBlue, 0);
    EXPECT_EQ(lp->palPalEntry[1].peBlue, 204); // blue varies fastest
    EXPECT_EQ(lp->palPalEntry[36].peRed, 204);
    // Each snapped VGA colour is a cube colour: multiples of 51.
    lumen::CreateCubeVgaPalette(lp);
    ASSERT_EQ(lp->palNumEntries, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(lp->palPalEntry[i].peRed % 51, 0);
    // 192 / 51 is about 3.8, so the nearest step is the fourth, 4 * 51 = 204.
    EXPECT_EQ(lp->palPalEntry[7].peRed, 204); // light grey C0C0C0 snaps to CCCCCC
    EXPECT_EQ(lp->palPalEntry[15].peGreen, 255);
    // The block held the 16 VGA colours until now; the count goes back to 216 because the entries
    // are read from the palette object, which does not depend on the block.
    lumen::PaletteToLogPalette(cube, lp);
    EXPECT_EQ(lp->palNumEntries, 216);
    DeleteObject(cube);
}

// A cursor file: directory, one entry, a 40-byte header with doubled
// height, two colours, XOR bits and AND bits.
std::string CursorFile(int size, int hotX, int hotY, std::size_t cutImage = 0) {
    std::size_t xorStride = static_cast<std::size_t>((size + 31) / 32 * 4);
    std::size_t andStride = xorStride;
    // A 32 x 32 cursor has rows of 4 bytes, so its image takes 40 + 8 + 8 * 32 = 304 bytes and the
    // file 326 with the 22 bytes of directory and entry.
    std::size_t image = 40 + 8 + (xorStride + andStride) * static_cast<std::size_t>(size);
    std::string f(6 + 16 + image, '\0');
    auto put16 = [&](std::size_t at, int v) { f[at] = char(v & 0xFF); f[at + 1] = char((v >> 8) & 0xFF); };
    auto put32 = [&](std::size_t at, std::size_t v) { for (int i = 0; i < 4; ++i) f[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF); };
    // Type 2 marks a cursor file and type 1 an icon. In a cursor's entry, the words at 10 and 12
    // hold the hot spot.
    put16(2, 2);
    put16(4, 1);
    f[6] = char(size);
    f[7] = char(size);
    put16(10, hotX);
    put16(12, hotY);
    // The recorded size shrinks together with the file, so a cut image still agrees with its
    // entry; what it contradicts is its own header, which goes on asking for every row.
    put32(14, image - cutImage);
    put32(18, 22);
    put32(22, 40);
    put32(26, static_cast<std::size_t>(size));
    put32(30, static_cast<std::size_t>(size * 2));
    put16(34, 1);
    put16(36, 1);
    // Colour 1 white; the XOR image black, the AND mask clear in the top-left quarter.
    f[22 + 40 + 4] = char(255);
    f[22 + 40 + 5] = char(255);
    f[22 + 40 + 6] = char(255);
    std::size_t andBits = 22 + 48 + xorStride * static_cast<std::size_t>(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            bool opaque = x < size / 2 && y >= size / 2; // bottom-up rows: the top-left quarter
            if (!opaque)
                f[andBits + std::size_t(y) * andStride + std::size_t(x / 8)] |= char(0x80 >> (x % 8));
        }
    f.resize(f.size() - cutImage);
    return f;
}

TEST(PackedDib, CursorFilesBecomeA32By32Bitmap) {
    std::string path = hrbl::testing::TestPath("arrow.cur");
    hrbl::testing::WriteFile(path, CursorFile(32, 3, 4));
    POINT hot{};
    HGLOBAL image = lumen::ReadCursorImage(path, &hot);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(hot.x, 3);
    EXPECT_EQ(hot.y, 4);
    GlobalFree(image);
    HBITMAP bitmap = lumen::CursorFileToBitmap(path);
    QImage drawn = gdi::BitmapImage(bitmap);
    ASSERT_EQ(drawn.size(), QSize(32, 32));
    // Pixel (2, 2) is in the opaque quarter and (20, 20) outside it, so the pair shows the mask at
    // work as well as the colour.
    EXPECT_EQ(drawn.pixel(2, 2) & 0xFFFFFF, 0u);        // opaque black
    EXPECT_EQ(drawn.pixel(20, 20) & 0xFFFFFF, 0xFFFFFFu); // transparent over white
    DeleteObject(bitmap);

    // The cursor object keeps the hot spot; its colours become the nearer of
    // black and white (a light grey image draws white, a dark one black).
    HCURSOR cursor = lumen::LoadCursorFile(path);
    ASSERT_NE(cursor, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 3u);
    EXPECT_EQ(info.yHotspot, 4u);
    DestroyCursor(cursor);
    for (int grey : {200, 60}) {
        std::string file = CursorFile(32, 0, 0);
        // The XOR bits are all 0, so the opaque pixels take colour 0; changing its three bytes
        // shades the whole visible quarter.
        for (int i = 0; i < 3; ++i)
            file[22 + 40 + i] = char(grey); // colour 0, the XOR image's
        hrbl::testing::WriteFile(path, file);
        HBITMAP shade = lumen::CursorFileToBitmap(path);
        EXPECT_EQ(gdi::BitmapImage(shade).pixel(2, 2) & 0xFFFFFF, grey > 127 ? 0xFFFFFFu : 0u) << grey;
        DeleteObject(shade);
    }
}

TEST(PackedDib, CursorFilesThatDoNotFitAreRefused) {
    namespace mt = win::modal_testing;
    struct Case {
        const char* what;
        std::string bytes;
        bool message; // 516 "Invalid format!"
    };
    std::string icon = CursorFile(32, 0, 0);
    icon[2] = 1; // an icon, not a cursor
    std::string reserved = CursorFile(32, 0, 0);
    reserved[9] = 1;
    // The message belongs to files whose entry is sound but whose image is not usable: 204 bytes
    // where 304 are needed, or 48 pixels a side. The last two are refused without one: 15 bytes
    // end inside the 22 of directory and entry, and 200 bytes are fewer than the 326 the entry
    // speaks of.
    const Case cases[] = {
        {"icon", icon, false},
        {"reserved byte", reserved, false},
        {"image shorter than its header needs", CursorFile(32, 0, 0, 100), true},
        {"larger than 32 x 32", CursorFile(48, 0, 0), true},
        {"directory cut", CursorFile(32, 0, 0).substr(0, 15), false},
        {"file shorter than its entry", CursorFile(32, 0, 0).substr(0, 200), false},
    };
    for (const Case& c : cases) {
        std::string path = hrbl::testing::TestPath("bad.cur");
        hrbl::testing::WriteFile(path, c.bytes);
        if (c.message)
            mt::Script(ModalKind::MessageBox, "Invalid format!", ModalAnswer{IDOK, {}});
        EXPECT_EQ(lumen::ReadCursorImage(path, nullptr), nullptr) << c.what;
        // Where a box was scripted, nothing left pending shows that it was raised.
        EXPECT_EQ(mt::PendingScripts(), 0u) << c.what;
        if (c.message)
            mt::Script(ModalKind::MessageBox, "Invalid format!", ModalAnswer{IDOK, {}});
        // The file is read again here, so the message comes a second time and had to be scripted
        // anew. Failure still gives a bitmap, a white one, which the caller deletes.
        HBITMAP white = lumen::CursorFileToBitmap(path);
        EXPECT_EQ(mt::PendingScripts(), 0u) << c.what;
        EXPECT_EQ(gdi::BitmapImage(white).pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
        DeleteObject(white);
    }
}

TEST(PackedDib, StoreDibFormatAndHalftonePaletteUseTheContext) {
    static ViewerContext ctx{};
    // The library's state is global, so the context must be taken out again at the end or later
    // tests would run with it.
    lumen::State().context = &ctx;
    HGLOBAL dib = lumen::CreateTrueColorDib(4, 4, 16, BI_BITFIELDS);
    lumen::StoreDibFormat(dib);
    // 3 is BI_BITFIELDS.
    EXPECT_EQ(ctx.ImageCompression, 3);
    EXPECT_EQ(ctx.ImageBitsPerPixel, 16);
    GlobalFree(dib);
    lumen::MakeHalftonePalette();
    HPALETTE first = ctx.CurrentPalette;
    ASSERT_NE(first, nullptr);
    lumen::MakeHalftonePalette();
    // GetObjectType gives 0 for a handle that no longer names an object. The second palette is
    // still the context's, so the test deletes it itself.
    EXPECT_EQ(GetObjectType(first), 0u) << "the previous palette is deleted";
    DeleteObject(ctx.CurrentPalette);
    lumen::State().context = nullptr;
}

} // namespace
