/*
 * Draws one scene of GDI calls straight onto a canvas and through WMF and EMF recordings, then
 * compares the pictures pixel by pixel. The recordings travel as plain byte vectors, so a test can
 * play them, convert them to the other format, read their headers, hand them to an outside tool or
 * damage them. Each byte vector becomes a metafile handle for playback and the handle is deleted
 * afterwards, which lets two tests compare the count of live GDI objects before and after. The
 * remaining tests check how a frame is scaled to a playback rectangle and play the files of a
 * fixture folder; a missing tool or folder skips the test instead of failing it.
 */
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/metafile.h"
#include "platform/gdi/tests/gditestsupport.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using namespace win;
using hrbl::gditest::Canvas;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Both sizes are multiples of 24 because 24 pixels are exactly 635 units. A width of 250 would
// give 6614.58, cut to 6614, and playback would no longer be one to one.
constexpr int kW = 240, kH = 192; // whole pixels in 0.01 mm at 96 dpi: 6350 x 5080

// Everything both formats can say, in MM_TEXT.
void Scene(HDC dc) {
    HPEN red = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
    HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 0, 160));
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 128, 0));
    HBRUSH yellow = CreateSolidBrush(RGB(250, 220, 40));
    LOGFONTA lf{};
    // A negative height asks for the character height, not the cell height with its internal
    // leading.
    lf.lfHeight = -16;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&lf);

    // The DC's first objects are kept so that they can be put back before the scene deletes its
    // own; an object must not be deleted while a DC still has it selected.
    HGDIOBJ oldPen = SelectObject(dc, red);
    HGDIOBJ oldBrush = SelectObject(dc, yellow);
    HGDIOBJ oldFont = SelectObject(dc, font);
    Rectangle(dc, 10, 10, 80, 60);
    SelectObject(dc, hatch);
    Ellipse(dc, 90, 10, 170, 70);
    SelectObject(dc, dash);
    RoundRect(dc, 180, 10, 235, 60, 16, 12);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
    // Arcs run counterclockwise by default. From the centre (40, 100) the radials point right and
    // up, so this is the upper right quarter; the chord below takes the lower half of its circle
    // and the arc the upper half.
    Pie(dc, 10, 70, 70, 130, 70, 100, 40, 70);
    Chord(dc, 80, 70, 140, 130, 80, 100, 140, 100);
    Arc(dc, 150, 70, 210, 130, 210, 100, 150, 100);
    // The five points are joined in star order, so the edges cross and the middle is enclosed
    // twice. WINDING fills that middle and ALTERNATE would leave it empty, so a lost fill mode
    // shows in the pixels.
    POINT star[] = {{30, 140}, {50, 185}, {5, 155}, {55, 155}, {10, 185}};
    SetPolyFillMode(dc, WINDING);
    Polygon(dc, star, 5);
    // Eight points split by counts into two squares that run the same way round. ALTERNATE leaves
    // the inner one as a hole; WINDING would fill it.
    POINT rings[] = {{70, 140}, {120, 140}, {120, 188}, {70, 188}, {82, 152}, {108, 152}, {108, 176}, {82, 176}};
    INT counts[] = {4, 4};
    SetPolyFillMode(dc, ALTERNATE);
    PolyPolygon(dc, rings, counts, 2);
    SelectObject(dc, red);
    POINT zig[] = {{130, 140}, {145, 185}, {160, 140}, {175, 185}};
    Polyline(dc, zig, 4);
    MoveToEx(dc, 180, 140, nullptr);
    LineTo(dc, 235, 188);
    for (int i = 0; i < 20; ++i)
        SetPixel(dc, 190 + i, 150, RGB(0, 0, 255));
    // R2_NOT inverts whatever is already on the surface, here the lower part of the ellipse at y
    // 66 among others, so this line has to follow the shapes it crosses. The mode is set back at
    // once, or the clipped ellipse further down would be drawn inverted too.
    SetROP2(dc, R2_NOT);
    MoveToEx(dc, 0, 66, nullptr);
    LineTo(dc, kW, 66);
    SetROP2(dc, R2_COPYPEN);
    SetTextColor(dc, RGB(20, 20, 120));
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 14, 30, "Quay 7", 6);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(200, 255, 200));
    RECT box{100, 160, 170, 180};
    // ETO_OPAQUE fills the whole box with the background colour, not just the cells behind the
    // letters, and ETO_CLIPPED cuts the text at the box.
    ExtTextOutA(dc, 102, 162, ETO_OPAQUE | ETO_CLIPPED, &box, "Berth", 5, nullptr);
    RECT fill{200, 160, 230, 175};
    FillRect(dc, &fill, hatch);
    // A 4 x 2 DIB of 8 bits, stretched.
    struct {
        // BITMAPINFO declares room for a single colour, so the header and four palette entries are
        // laid out together here and cast at the call.
        BITMAPINFOHEADER h;
        RGBQUAD colours[4];
    } info{};
    info.h.biSize = 40;
    info.h.biWidth = 4;
    info.h.biHeight = 2;
    info.h.biPlanes = 1;
    info.h.biBitCount = 8;
    info.h.biClrUsed = 4;
    // RGBQUAD starts with blue, so the four entries are blue, green, red and black.
    info.colours[0] = RGBQUAD{255, 0, 0, 0};
    info.colours[1] = RGBQUAD{0, 255, 0, 0};
    info.colours[2] = RGBQUAD{0, 0, 255, 0};
    info.colours[3] = RGBQUAD{0, 0, 0, 0};
    // Rows of a DIB are padded to four bytes, which a width of 4 at 8 bits fills exactly. A
    // positive height means bottom-up: 0, 1, 2, 3 is the lower row and 3, 2, 1, 0 the upper one,
    // and each source pixel becomes a 10 x 10 block.
    std::uint8_t bits[8] = {0, 1, 2, 3, 3, 2, 1, 0};
    StretchDIBits(dc, 180, 70, 40, 20, 0, 0, 4, 2, bits, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                  SRCCOPY);
    // The clip and the yellow brush last until RestoreDC. Without the restore, the PatBlt at x 225
    // would fall outside the clip, which ends at x 200, and draw nothing.
    SaveDC(dc);
    IntersectClipRect(dc, 150, 100, 200, 130);
    SelectObject(dc, yellow);
    Ellipse(dc, 140, 90, 230, 140);
    RestoreDC(dc, -1);
    // DSTINVERT uses no brush and depends on the pixels below it, so its place in the order
    // matters as well.
    PatBlt(dc, 225, 100, 10, 30, DSTINVERT);

    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldFont);
    DeleteObject(red);
    DeleteObject(dash);
    DeleteObject(hatch);
    DeleteObject(yellow);
    DeleteObject(font);
}

// Records the scene in memory and returns a copy of its bytes. CloseMetaFile ends the recording DC
// and leaves a handle that has to be deleted separately.
Bytes WmfOfScene() {
    HDC dc = CreateMetaFileA(nullptr);
    Scene(dc);
    HMETAFILE mf = CloseMetaFile(dc);
    // A null buffer asks for the size, which makes the vector large enough for the second call.
    Bytes bits(GetMetaFileBitsEx(mf, 0, nullptr));
    GetMetaFileBitsEx(mf, static_cast<UINT>(bits.size()), bits.data());
    DeleteMetaFile(mf);
    return bits;
}

Bytes EmfOfScene() {
    // The frame is in 0.01 mm and matches the canvas at 96 dpi, so playing into a kW x kH
    // rectangle neither stretches nor shrinks the scene.
    RECT frame{0, 0, kW * 2540 / 96, kH * 2540 / 96};
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
    Scene(dc);
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    Bytes bits(GetEnhMetaFileBits(emf, 0, nullptr));
    GetEnhMetaFileBits(emf, static_cast<UINT>(bits.size()), bits.data());
    DeleteEnhMetaFile(emf);
    return bits;
}

// Counts pixels whose colour differs at all, however slightly; the mask drops the alpha byte. The
// loops follow the size of a, so b must be at least as large.
int PixelsDiffering(const QImage& a, const QImage& b) {
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differ += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
    return differ;
}

// A WMF is played in whatever mapping the DC has, so on a canvas left in MM_TEXT one recorded unit
// is one pixel. There is no target rectangle as there is for an EMF.
void PlayWmf(HDC dc, const Bytes& bits) {
    HMETAFILE mf = SetMetaFileBitsEx(static_cast<UINT>(bits.size()), bits.data());
    PlayMetaFile(dc, mf);
    DeleteMetaFile(mf);
}

// The frame stored in the EMF is scaled to rect; the default is the full canvas, which suits bytes
// from EmfOfScene.
void PlayEmf(HDC dc, const Bytes& bits, RECT rect = RECT{0, 0, kW, kH}) {
    HENHMETAFILE emf = SetEnhMetaFileBits(static_cast<UINT>(bits.size()), bits.data());
    PlayEnhMetaFile(dc, emf, &rect);
    DeleteEnhMetaFile(emf);
}

} // namespace

TEST(Metafile, EveryRouteOfTheSceneDrawsTheDirectPixels) {
    Canvas direct(kW, kH);
    Scene(direct.dc());
    QImage expected = direct.Image();
    // Taken after the direct canvas exists, since that canvas lives to the end of the test. Each
    // canvas of the loop is gone again before the second count.
    std::size_t objects = LiveObjectCount();

    // The name serves both as the failure trace and as the file name of a saved picture; play gets
    // the DC of a fresh canvas and must release whatever else it creates.
    struct Route {
        const char* name;
        std::function<void(HDC)> play;
    } routes[] = {
        {"recorded WMF played",
         [](HDC dc) {
             HDC rec = CreateMetaFileA(nullptr);
             Scene(rec);
             HMETAFILE mf = CloseMetaFile(rec);
             PlayMetaFile(dc, mf);
             DeleteMetaFile(mf);
         }},
        {"WMF bits out and in", [](HDC dc) { PlayWmf(dc, WmfOfScene()); }},
        {"EMF bits out and in", [](HDC dc) { PlayEmf(dc, EmfOfScene()); }},
        {"WMF converted to EMF",
         [](HDC dc) {
             Bytes wmf = WmfOfScene();
             // The WMF bytes do not say how large the picture is meant to be, so the extents here
             // supply it: 6350 x 5080, the same frame that EmfOfScene uses. The handle stays null
             // because the bytes are passed on their own.
             METAFILEPICT pict{MM_ANISOTROPIC, kW * 2540 / 96, kH * 2540 / 96, nullptr};
             HENHMETAFILE emf = SetWinMetaFileBits(static_cast<UINT>(wmf.size()), wmf.data(), nullptr, &pict);
             RECT rect{0, 0, kW, kH};
             PlayEnhMetaFile(dc, emf, &rect);
             DeleteEnhMetaFile(emf);
         }},
        {"EMF converted to WMF",
         [](HDC dc) {
             Bytes emfBits = EmfOfScene();
             HENHMETAFILE emf = SetEnhMetaFileBits(static_cast<UINT>(emfBits.size()), emfBits.data());
             // The size query and the copy must name the same mapping mode, as both calls convert
             // the EMF. The result is an independent vector, so the EMF can be deleted before
             // playing.
             Bytes wmf(GetWinMetaFileBits(emf, 0, nullptr, MM_ANISOTROPIC, nullptr));
             GetWinMetaFileBits(emf, static_cast<UINT>(wmf.size()), wmf.data(), MM_ANISOTROPIC, nullptr);
             DeleteEnhMetaFile(emf);
             PlayWmf(dc, wmf);
         }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        Canvas played(kW, kH);
        route.play(played.dc());
        int differ = PixelsDiffering(expected, played.Image());
        // A picture is written just for a route that differs, so that the wrong pixels can be
        // looked at.
        if (differ)
            played.Image().save(QString::fromStdString(hrbl::testing::TestPath(std::string(route.name) + ".png")));
        EXPECT_EQ(differ, 0);
    }
    EXPECT_EQ(LiveObjectCount(), objects); // playback deletes what it made
}

TEST(Metafile, HeadersDescribeTheBits) {
    hrbl::gditest::EnsureGuiApp();
    Bytes wmf = WmfOfScene();
    // The header is nine 16-bit words, 18 bytes. The assertion stops the test before the indexing
    // below could run past a shorter vector.
    ASSERT_GE(wmf.size(), 18u);
    EXPECT_EQ(wmf[0] | wmf[1] << 8, 1);      // memory metafile
    EXPECT_EQ(wmf[2] | wmf[3] << 8, 9);      // header words
    EXPECT_EQ(wmf[4] | wmf[5] << 8, 0x300);  // version
    // The file size is counted in 16-bit words, low byte first. The top byte is cast to unsigned
    // before its shift, since a value of 128 or more would reach the sign bit of an int.
    std::uint32_t words = wmf[6] | wmf[7] << 8 | wmf[8] << 16 | static_cast<std::uint32_t>(wmf[9]) << 24;
    EXPECT_EQ(words * 2, wmf.size());
    EXPECT_GE(wmf[10] | wmf[11] << 8, 4); // objects alive at once: pens, brushes, font

    RECT frame{0, 0, 5000, 2500};
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
    // LOGPALETTE declares one entry, so the block is sized by hand: 4 bytes for version and count
    // plus three entries of 4 bytes, 16 in all. The later entries are reached through a plain
    // pointer.
    std::vector<std::uint8_t> block(4 + 4 * 3);
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 3;
    lp->palPalEntry[0] = PALETTEENTRY{10, 20, 30, 0};
    reinterpret_cast<PALETTEENTRY*>(lp->palPalEntry)[1] = PALETTEENTRY{40, 50, 60, 0};
    reinterpret_cast<PALETTEENTRY*>(lp->palPalEntry)[2] = PALETTEENTRY{70, 80, 90, 0};
    HPALETTE palette = CreatePalette(lp);
    SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    Rectangle(dc, 5, 6, 50, 40);
    HENHMETAFILE emf = CloseEnhMetaFile(dc);
    // By now the recording is closed, so the palette is no longer selected in it and this deletion
    // cannot change the record count checked below.
    DeleteObject(palette);
    ENHMETAHEADER h{};
    ASSERT_EQ(GetEnhMetaFileHeader(emf, sizeof h, &h), sizeof h);
    EXPECT_EQ(h.iType, 1u);
    EXPECT_EQ(h.dSignature, ENHMETA_SIGNATURE);
    EXPECT_EQ(h.nBytes, GetEnhMetaFileBits(emf, 0, nullptr));
    EXPECT_EQ(h.nRecords, 6u); // header, palette, select, realize, rectangle, end
    EXPECT_EQ(h.rclFrame.right, 5000);
    EXPECT_EQ(h.rclFrame.bottom, 2500);
    // The bounds follow what was drawn, in the rectangle's own pixel coordinates, while the frame
    // stays as it was given at creation.
    EXPECT_EQ(h.rclBounds.left, 5);
    EXPECT_EQ(h.rclBounds.bottom, 40);
    // The null buffer asks for the count alone; it is settled before three entries are copied into
    // the fixed array.
    ASSERT_EQ(GetEnhMetaFilePaletteEntries(emf, 0, nullptr), 3u);
    PALETTEENTRY entries[3];
    ASSERT_EQ(GetEnhMetaFilePaletteEntries(emf, 3, entries), 3u);
    EXPECT_EQ(entries[2].peRed, 70);
    EXPECT_EQ(entries[2].peBlue, 90);
    DeleteEnhMetaFile(emf);

    gdi::PlaceableHeader placeable{0, 0, 1000, 500, 1440};
    BYTE head[22];
    gdi::WritePlaceableHeader(placeable, head);
    gdi::PlaceableHeader read;
    ASSERT_TRUE(gdi::ReadPlaceableHeader(head, sizeof head, &read));
    EXPECT_EQ(read.right, 1000);
    EXPECT_EQ(read.inch, 1440);
    // The last two of the 22 bytes hold the checksum. Flipping one bit there leaves the other
    // fields intact, so the refusal can come from the checksum alone.
    head[20] ^= 1;
    EXPECT_FALSE(gdi::ReadPlaceableHeader(head, sizeof head, &read)); // checksum
}

// The frame is 100 x 50 pixels at 96 dpi: 100 * 2540 / 96 is 2645.8, rounded to 2646, and the
// height rounds to 1323.
TEST(Metafile, FramesAreFittedToThePlaybackRectangle) {
    hrbl::gditest::EnsureGuiApp();
    // A 100 x 50 pixel frame drawn in MM_ANISOTROPIC units of 10 per pixel.
    RECT frame{0, 0, 2646, 1323};
    HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
    // The mode has to come before the extents, which a DC in MM_TEXT ignores.
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 1000, 500, nullptr);
    SetViewportExtEx(dc, 100, 50, nullptr);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    SelectObject(dc, GetStockObject(NULL_PEN));
    // 500 x 250 units are 50 x 25 pixels, a quarter of the frame. Doubled and moved, they cover x
    // 100 to 200 and y 50 to 100 of the canvas.
    Rectangle(dc, 0, 0, 500, 250);
    HENHMETAFILE emf = CloseEnhMetaFile(dc);

    Canvas canvas(300, 200);
    RECT rect{100, 50, 300, 150}; // twice the frame, moved
    ASSERT_TRUE(PlayEnhMetaFile(canvas.dc(), emf, &rect));
    QImage image = canvas.Image();
    EXPECT_EQ(image.pixel(100, 50) & 0xFFFFFF, 0u);
    // The far corner is probed two pixels inside and two outside, which leaves room for rounding
    // and for the missing pen; the left edge is checked to the pixel.
    EXPECT_EQ(image.pixel(198, 98) & 0xFFFFFF, 0u);
    EXPECT_EQ(image.pixel(202, 50) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(100, 102) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(99, 50) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(GetMapMode(canvas.dc()), MM_TEXT); // the DC's own state is back
    DeleteEnhMetaFile(emf);
}

TEST(Metafile, Wmf2svgReadsOurWmf) {
    if (hrbl::testing::RunCommand("command -v wmf2svg >/dev/null") != 0)
        GTEST_SKIP() << "libwmf-bin missing (scripts/deps installs it)";
    hrbl::gditest::EnsureGuiApp();
    Bytes wmf = WmfOfScene();
    BYTE head[22];
    // At 96 units per inch one unit is one pixel, which gives the tool a picture of 240 x 192. The
    // header goes in front of the bare WMF bytes.
    gdi::WritePlaceableHeader(gdi::PlaceableHeader{0, 0, kW, kH, 96}, head);
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end.
    std::string bytes(reinterpret_cast<char*>(head), 22);
    bytes.append(wmf.begin(), wmf.end());
    std::string in = hrbl::testing::TestPath("scene.wmf"), out = hrbl::testing::TestPath("scene.svg");
    hrbl::testing::WriteFile(in, bytes);
    ASSERT_EQ(hrbl::testing::RunCommand("wmf2svg -o " + hrbl::testing::Quote(out) + " " + hrbl::testing::Quote(in) +
                                        " 2>/dev/null"),
              0);
    std::string svg = hrbl::testing::ReadFile(out);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("Quay 7"), std::string::npos);
    EXPECT_NE(svg.find("Berth"), std::string::npos);
    EXPECT_NE(svg.find("ellipse"), std::string::npos);
    EXPECT_NE(svg.find("polygon"), std::string::npos);
}

TEST(Metafile, DamagedMetafilesStayInsideTheirBytes) {
    hrbl::gditest::EnsureGuiApp();
    Canvas canvas(64, 64);
    std::size_t objects = LiveObjectCount();
    int opened = 0;
    // The returned pointer owns the block, so it lives until the end of the callback that asked
    // for it.
    auto exactCopy = [](const Bytes& bytes) {
        // A block of the exact size, so that ASan sees any read past it.
        std::unique_ptr<BYTE[]> exact(new BYTE[std::max<std::size_t>(bytes.size(), 1)]);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty())
            std::memcpy(exact.get(), bytes.data(), bytes.size());
        return exact;
    };
    hrbl::testing::ForEachMutation(WmfOfScene(), [&](const hrbl::testing::Mutation& m) {
        auto exact = exactCopy(m.bytes);
        HMETAFILE mf = SetMetaFileBitsEx(static_cast<UINT>(m.bytes.size()), exact.get());
        // Refusing damaged bytes is a correct outcome; just the accepted ones go on to playback
        // and conversion.
        if (!mf)
            return;
        ++opened;
        PlayMetaFile(canvas.dc(), mf);
        // The converted copy is played by the same player: converting is enough.
        HENHMETAFILE emf = SetWinMetaFileBits(static_cast<UINT>(m.bytes.size()), exact.get(), nullptr, nullptr);
        DeleteEnhMetaFile(emf);
        DeleteMetaFile(mf);
    }, 150);
    hrbl::testing::ForEachMutation(EmfOfScene(), [&](const hrbl::testing::Mutation& m) {
        auto exact = exactCopy(m.bytes);
        HENHMETAFILE emf = SetEnhMetaFileBits(static_cast<UINT>(m.bytes.size()), exact.get());
        if (!emf)
            return;
        ++opened;
        RECT rect{0, 0, 64, 64};
        PlayEnhMetaFile(canvas.dc(), emf, &rect);
        Bytes wmf(GetWinMetaFileBits(emf, 0, nullptr, MM_ANISOTROPIC, nullptr));
        GetWinMetaFileBits(emf, static_cast<UINT>(wmf.size()), wmf.data(), MM_ANISOTROPIC, nullptr);
        DeleteEnhMetaFile(emf);
    }, 150);
    // Guards against a pass in which nearly everything was refused and the players hardly ran.
    EXPECT_GT(opened, 200);
    EXPECT_EQ(LiveObjectCount(), objects);
}

TEST(Metafile, FixtureMetafilesPlay) {
    std::string folder = std::string(HRBL_GDI_FIXTURE_DIR);
    // The deleter closes the folder on each way out, a failed assertion included, and is not run
    // for a null pointer.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        GTEST_SKIP() << "no fixture metafiles in " << folder;
    int played = 0;
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        // The length test comes first because size() - 4 would wrap around for a shorter name and
        // make substr throw.
        bool wmf = name.size() > 4 && name.substr(name.size() - 4) == ".wmf";
        bool emf = name.size() > 4 && name.substr(name.size() - 4) == ".emf";
        if (!wmf && !emf)
            continue;
        SCOPED_TRACE(name);
        Canvas canvas(200, 200);
        std::string path = folder + "/" + name;
        if (wmf) {
            HMETAFILE mf = GetMetaFileA(path.c_str());
            ASSERT_NE(mf, nullptr);
            // A placeable file's window is shown across the canvas.
            SetMapMode(canvas.dc(), MM_ANISOTROPIC);
            gdi::PlaceableHeader placeable;
            std::string bytes = hrbl::testing::ReadFile(path);
            // The header is read from the file's own bytes. A window of 1000 x 500 units, for
            // example, becomes 5 units per pixel across and 2.5 down, so proportions are not kept.
            // Without a header the window is left to the metafile's records.
            if (gdi::ReadPlaceableHeader(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), &placeable)) {
                SetWindowOrgEx(canvas.dc(), placeable.left, placeable.top, nullptr);
                SetWindowExtEx(canvas.dc(), placeable.right - placeable.left, placeable.bottom - placeable.top, nullptr);
            }
            SetViewportExtEx(canvas.dc(), 200, 200, nullptr);
            EXPECT_TRUE(PlayMetaFile(canvas.dc(), mf));
            DeleteMetaFile(mf);
        } else {
            HENHMETAFILE emf = GetEnhMetaFileA(path.c_str());
            ASSERT_NE(emf, nullptr);
            RECT rect{0, 0, 200, 200};
            EXPECT_TRUE(PlayEnhMetaFile(canvas.dc(), emf, &rect));
            DeleteEnhMetaFile(emf);
        }
        QImage image = canvas.Image();
        int inked = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                inked += (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        // 400 of the 40000 pixels is one percent, enough to tell a drawing from a blank canvas.
        EXPECT_GT(inked, 400) << "the drawing shows";
        if (name.find("harbour") != std::string::npos) {
            // Fills of the drawing the script makes, on a canvas of its size.
            struct {
                int x, y;
                // QRgb reads 0xRRGGBB, the reverse of a COLORREF, so 0x2060c0 is mostly blue.
                QRgb colour;
            } samples[] = {{100, 180, 0x2060c0}, {60, 80, 0xc04020}, {150, 100, 0xf0d020}, {160, 30, 0xf8a000},
                           {5, 5, 0xffffff}};
            for (const auto& sample : samples)
                EXPECT_EQ(image.pixel(sample.x, sample.y) & 0xFFFFFF, sample.colour) << sample.x << "," << sample.y;
        }
        // The extension stays in the name, so a .wmf and an .emf of the same name do not overwrite
        // each other's picture.
        image.save(QString::fromStdString(hrbl::testing::TestPath(name + ".png")));
        ++played;
    }
    if (!played)
        GTEST_SKIP() << "no fixture metafiles in " << folder;
}
