// The loaded drawing: WMF, placeable WMF, EMF and clipboard files loaded,
// drawn, rendered, copied, converted and printed. Inkscape's drawings are
// the fixtures of tests/fixtures/make-metafiles.sh; large placeable files
// and clipboard files are made here (their bytes explained where made).
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <QImage>
#include <QWidget>

#include "lumen/metafiles.h"
#include "lumen/packeddib.h"
#include "lumen/pluginrecord.h"
#include "lumen/tests/printsupport.h"
#include "platform/base/clipboard.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/palette.h"
#include "platform/gdi/printer.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "tests/support/mutation.h"
#include "tests/support/testfiles.h"

namespace {

using namespace lumentest;
using hrbl::testing::Quote;
using hrbl::testing::TestPath;
using Bytes = std::vector<std::uint8_t>;

std::string Fixture(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/metafiles/" + name;
}

// A file that cannot be opened reads as empty, so it is the caller's size check or comparison that
// notices it.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of its statement, so the file is complete on
// disk before its path is returned.
std::string WriteBytes(const std::string& name, const Bytes& bytes) {
    const std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Stores the low 16 bits of v, low byte first: 0xC350 becomes 50 C3. The vector must already reach
// past at + 1, for nothing is grown here.
void Put16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low word first, so 0x00012345 becomes 45 23 01 00.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// The first call passes no buffer and returns the size needed; the second fills a buffer of that
// size. The metafile stays the caller's to delete.
Bytes MetafileBits(win::HMETAFILE metafile) {
    Bytes bits(win::GetMetaFileBitsEx(metafile, 0, nullptr));
    win::GetMetaFileBitsEx(metafile, static_cast<win::UINT>(bits.size()), bits.data());
    return bits;
}

// A WMF whose one black box covers logical (-100, -50) to (0, 0), with
// `padding` tiny boxes far outside that to make the file large.
win::HMETAFILE QuadrantMetafile(int padding) {
    // A null name records into memory. CloseMetaFile ends the recording and uses up this DC, and
    // the caller must delete the metafile it returns.
    win::HDC rec = win::CreateMetaFileA(nullptr);
    win::SelectObject(rec, win::GetStockObject(win::BLACK_BRUSH));
    // With no pen there is no outline, so the ink comes from the black fill alone.
    win::SelectObject(rec, win::GetStockObject(win::NULL_PEN));
    for (int i = 0; i < padding; ++i)
        win::Rectangle(rec, 5000 + i % 50, 5000, 5001 + i % 50, 5001);
    // Recorded after the padding, so a reader that stops early loses this box, the one the pixel
    // checks look for.
    win::Rectangle(rec, -100, -50, 1, 1);
    return win::CloseMetaFile(rec);
}

// Placeable header (22 bytes, checksum made by the drawing layer) + bits.
Bytes Placeable(const Bytes& bits, short left, short top, short right, short bottom, win::WORD inch) {
    win::gdi::PlaceableHeader h;
    h.left = left;
    h.top = top;
    h.right = right;
    h.bottom = bottom;
    h.inch = inch;
    Bytes out(22 + bits.size());
    win::gdi::WritePlaceableHeader(h, out.data());
    // The metafile's own header therefore starts at byte 22, an offset that later tests rely on
    // when they patch its fields.
    std::copy(bits.begin(), bits.end(), out.begin() + 22);
    return out;
}

// Gives each test a viewer context with a 200 x 100 preview and frees what the code under test
// leaves in it. A test that deletes the bitmap, DIB or palette itself must also clear the field,
// or the destructor would free the same handle again.
struct Context {
    explicit Context(const std::string& name = "meta") : print(name) {
        print.context.PreviewWidth = 200;
        print.context.PreviewHeight = 100;
        print.context.LogPixelsX = 96;
        print.context.PaletteSize = 256;
    }
    ~Context() {
        if (print.context.CurrentBitmap)
            win::DeleteObject(print.context.CurrentBitmap);
        if (print.context.CurrentDib)
            lumen::FreeDib(print.context.CurrentDib);
        if (print.context.CurrentPalette)
            win::DeleteObject(print.context.CurrentPalette);
    }
    ViewerContext& ctx() { return print.context; }
    PrintContext print;
};

// A bitmap can be read only while it is selected into a DC, and only one DC may hold it at a time.
// The old bitmap is therefore selected back before the DC goes, which leaves this one free for the
// next call.
win::COLORREF PixelOf(win::HBITMAP bitmap, int x, int y) {
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::HGDIOBJ old = win::SelectObject(dc, bitmap);
    win::COLORREF c = win::GetPixel(dc, x, y);
    win::SelectObject(dc, old);
    win::DeleteDC(dc);
    return c;
}

// Counts the pixels that are not pure white, testing every second column of every second row. A
// 200 x 100 bitmap gives 5000 samples, so a limit of 50 in the tests asks for ink in more than one
// percent of them.
int InkOf(win::HBITMAP bitmap, int width, int height) {
    int ink = 0;
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2)
            ink += PixelOf(bitmap, x, y) != win::RGB(255, 255, 255);
    return ink;
}

TEST(PlaceableWmf, ALargeFileIsReadWholeAndItsBoxMapsOntoTheDrawingArea) {
    Context c;
    win::HMETAFILE wmf = QuadrantMetafile(6000);
    const Bytes bits = MetafileBits(wmf);
    win::DeleteMetaFile(wmf);
    // Each padding box takes a 14-byte record, so 6000 of them make 84000 bytes. The size must
    // exceed what 16 bits can count, or the test would say nothing about large files.
    ASSERT_GT(bits.size(), 65535u);
    const std::string path = WriteBytes("quadrant.wmf", Placeable(bits, -100, -50, 100, 50, 96));
    // libwmf reads it too.
    EXPECT_EQ(hrbl::testing::RunCommand("wmf2svg -o " + Quote(path + ".svg") + " " + Quote(path) + " >/dev/null 2>&1"), 0);
    c.ctx().FileType = lumen::kFileTypeWmf;
    // The second size doubles the first, so a mapping fixed to one pixel size would fail on one of
    // the two passes.
    for (auto [w, h] : {std::pair{200, 100}, std::pair{400, 200}}) {
        c.ctx().PreviewWidth = w;
        c.ctx().PreviewHeight = h;
        ASSERT_EQ(lumen::RenderDrawingToBitmap(path.c_str()), 1);
        ASSERT_NE(c.ctx().CurrentBitmap, nullptr);
        // The box's window of 200 x 100 units fills the area: the quadrant
        // is the top-left quarter, the last box drawn the one that counts.
        EXPECT_EQ(PixelOf(c.ctx().CurrentBitmap, w / 4, h / 4), win::RGB(0, 0, 0)) << w;
        // At 200 x 100 one pixel is one unit, with the origin at pixel (100, 50). This probe at
        // (98, 48) is logical (-2, -2), just inside the box; the next at (103, 53) is (3, 3), just
        // outside; the last at (150, 25) is (50, -25), to the right of it.
        EXPECT_EQ(PixelOf(c.ctx().CurrentBitmap, w / 2 - 2, h / 2 - 2), win::RGB(0, 0, 0)) << w;
        EXPECT_EQ(PixelOf(c.ctx().CurrentBitmap, w / 2 + 3, h / 2 + 3), win::RGB(255, 255, 255)) << w;
        EXPECT_EQ(PixelOf(c.ctx().CurrentBitmap, 3 * w / 4, h / 4), win::RGB(255, 255, 255)) << w;
        win::DeleteObject(c.ctx().CurrentBitmap);
        // Cleared so that the destructor does not delete it twice and the null check on the next
        // pass proves that a new bitmap was made.
        c.ctx().CurrentBitmap = nullptr;
    }
}

TEST(PlaceableWmf, TheWriterMakesTheKeyAndChecksumThatLibwmfReads) {
    Context c;
    // The writer has no argument for the box; it uses the bounds stored by this call, which must
    // come first. They stay in force for AddPlaceableHeader further down.
    lumen::SetPlaceableBounds(0, 0, 640, 480);
    win::HMETAFILE wmf = QuadrantMetafile(0);
    const std::string path = TestPath("written.wmf");
    ASSERT_EQ(lumen::WritePlaceableWmf(path.c_str(), wmf), 1);
    win::DeleteMetaFile(wmf);
    const Bytes b = ReadBytes(path);
    // 22 bytes of placeable header and the 18 of the metafile's own header make 40, so anything
    // larger also holds records.
    ASSERT_GT(b.size(), 40u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Bytes({0xD7, 0xCD, 0xC6, 0x9A}));
    // The checksum is the XOR of the ten 16-bit words before it: the two halves of the key, the
    // handle, left, top, right, bottom, units per inch and two reserved words. Here 0xCDD7 ^
    // 0x9AC6 is 0x5711, the sizes and the inch combine to 0x0300, and the result is 0x5411.
    const unsigned sum = 0xCDD7 ^ 0x9AC6 ^ 0 ^ 0 ^ 0 ^ 640 ^ 480 ^ 96 ^ 0 ^ 0;
    EXPECT_EQ(b[20] | b[21] << 8, sum);
    EXPECT_EQ(b[14] | b[15] << 8, 96);
    EXPECT_EQ(hrbl::testing::RunCommand("wmf2svg -o " + Quote(path + ".svg") + " " + Quote(path) + " >/dev/null 2>&1"), 0);
    // And the header goes in front of a plain file the same way.
    win::HMETAFILE plain = QuadrantMetafile(0);
    const std::string plainPath = WriteBytes("plain.wmf", MetafileBits(plain));
    win::DeleteMetaFile(plain);
    ASSERT_EQ(lumen::AddPlaceableHeader(plainPath.c_str(), TestPath("headed.wmf").c_str()), 1);
    // Both files must match byte for byte: the same drawing was recorded twice and the stored
    // bounds have not changed in between.
    EXPECT_EQ(ReadBytes(TestPath("headed.wmf")), b);
}

TEST(Metafiles, InkscapeDrawingsPreviewAndRenderAndPlainWmfsToo) {
    Context c;
    // Qt cannot create a widget before its application object exists, so this has to precede the
    // new QWidget.
    lumentest::EnsureGui();
    win::CWnd window;
    window.Attach(new QWidget, win::WindowKind::TopLevel);
    window.GetWidget()->resize(200, 100);
    window.GetWidget()->show();
    win::HMETAFILE quadrant = QuadrantMetafile(0);
    const std::string plain = WriteBytes("plain-quadrant.wmf", MetafileBits(quadrant));
    win::DeleteMetaFile(quadrant);
    struct Case {
        std::string path;
        win::WORD type;
    } cases[] = {
        {Fixture("inkscape-harbour.wmf"), lumen::kFileTypeWmf},
        {Fixture("inkscape-harbour.emf"), lumen::kFileTypeEmf},
        {plain, lumen::kFileTypeWmf},
    };
    for (const Case& k : cases) {
        c.ctx().FileType = k.type;
        EXPECT_EQ(lumen::PlayMeta(window.m_hWnd, k.path.c_str()), 1) << k.path;
        // The check reads the window's back buffer, so it sees what PlayMeta painted there and not
        // a separate rendering.
        const QImage shown = win::WindowBackBuffer(window.m_hWnd);
        int ink = 0;
        // The loops stop at the image's real size if the window came out smaller than asked. The
        // mask drops the alpha byte, so opaque white compares as 0xFFFFFF.
        for (int y = 0; y < std::min(100, shown.height()); ++y)
            for (int x = 0; x < std::min(200, shown.width()); ++x)
                ink += (shown.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        EXPECT_GT(ink, 200) << k.path;
        ASSERT_EQ(lumen::RenderDrawingToBitmap(k.path.c_str()), 1) << k.path;
        EXPECT_GT(InkOf(c.ctx().CurrentBitmap, 200, 100), 50) << k.path;
        win::DeleteObject(c.ctx().CurrentBitmap);
        c.ctx().CurrentBitmap = nullptr;
        win::HDC dc = win::GetDC(window.m_hWnd);
        // The same window serves every case; without this wipe the ink of one drawing would count
        // for the next.
        win::PatBlt(dc, 0, 0, 200, 100, win::WHITENESS);
        win::ReleaseDC(window.m_hWnd, dc);
    }
    // A file of the wrong kind is no drawing of its type.
    c.ctx().FileType = lumen::kFileTypeWmf;
    // Two bytes cannot hold even a metafile header, so the file is refused with 0.
    EXPECT_EQ(lumen::PlayMeta(window.m_hWnd, WriteBytes("short.wmf", {1, 2}).c_str()), 0);
    // The type in the context decides how a file is read, not its name or content: a good WMF
    // under a type that is no drawing is refused.
    c.ctx().FileType = 7;
    EXPECT_EQ(lumen::PlayMeta(window.m_hWnd, Fixture("inkscape-harbour.wmf").c_str()), 0);
}

// The drawing as the screen shows it in 200 x 100 pixels.
int InkOfFile(Context& c, const std::string& path, win::WORD type) {
    // Gives -1 when rendering fails, to keep that apart from a drawing that came out blank with 0.
    // The context must still have its 200 x 100 preview size, which the count below assumes.
    c.ctx().FileType = type;
    if (lumen::RenderDrawingToBitmap(path.c_str()) != 1 || !c.ctx().CurrentBitmap)
        return -1;
    const int ink = InkOf(c.ctx().CurrentBitmap, 200, 100);
    win::DeleteObject(c.ctx().CurrentBitmap);
    c.ctx().CurrentBitmap = nullptr;
    return ink;
}

// A clipboard picture played as a program pastes it: an EMF into a box, a
// WMF recorded for the screen onto a screen-sized bitmap.
int InkOfPlayed(win::HMETAFILE wmf, win::HENHMETAFILE emf) {
    // One of the two handles is expected and the other null; a non-null emf decides both the
    // bitmap's size and the way it is played.
    const int width = emf ? 200 : win::GetSystemMetricsScreenWidth();
    const int height = emf ? 100 : win::GetSystemMetricsScreenHeight();
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::HBITMAP bitmap = win::CreateCompatibleBitmap(dc, width, height);
    win::HGDIOBJ old = win::SelectObject(dc, bitmap);
    win::PatBlt(dc, 0, 0, width, height, win::WHITENESS);
    win::RECT r{0, 0, width, height};
    if (emf)
        win::PlayEnhMetaFile(dc, emf, &r);
    else
        win::PlayMetaFile(dc, wmf);
    win::SelectObject(dc, old);
    win::DeleteDC(dc);
    int ink = 0;
    // The steps keep the number of samples near 100 x 50 whatever the screen: 1920 x 1080 gives
    // steps of 19 and 21. The bitmap must be at least 100 wide and 50 high, because a step of zero
    // would never end the loop.
    for (int y = 0; y < height; y += height / 50)
        for (int x = 0; x < width; x += width / 100)
            ink += PixelOf(bitmap, x, y) != win::RGB(255, 255, 255);
    win::DeleteObject(bitmap);
    return ink;
}

TEST(Metafiles, CopyToTheClipboardAndBack) {
    Context c;
    for (auto [path, type] : {std::pair{Fixture("inkscape-harbour.wmf"), lumen::kFileTypeWmf},
                              std::pair{Fixture("inkscape-harbour.emf"), lumen::kFileTypeEmf}}) {
        c.ctx().FileType = type;
        lumen::ClipboardPicture picture = lumen::ClipboardMetafile(path.c_str());
        ASSERT_EQ(picture.format, type == lumen::kFileTypeWmf ? win::CF_METAFILEPICT : win::CF_ENHMETAFILE);
        ASSERT_TRUE(win::OpenClipboard(nullptr));
        win::EmptyClipboard();
        // Once this succeeds the clipboard owns the handle, so the test must not delete it.
        // EmptyClipboard comes first, which clears older data and makes this process the owner.
        ASSERT_NE(win::SetClipboardData(picture.format, picture.handle), nullptr);
        win::CloseClipboard();
        ASSERT_TRUE(win::IsClipboardFormatAvailable(picture.format));
        ASSERT_TRUE(win::OpenClipboard(nullptr));
        // The handle still belongs to the clipboard, so the picture is played before
        // CloseClipboard and is not freed here.
        win::HANDLE back = win::GetClipboardData(picture.format);
        ASSERT_NE(back, nullptr);
        int ink;
        if (picture.format == win::CF_METAFILEPICT) {
            // This format is a small record in global memory that in turn holds the metafile
            // handle, so it stays locked until the playing is done. An enhanced metafile is the
            // handle itself and needs no lock.
            auto* pict = static_cast<win::METAFILEPICT*>(win::GlobalLock(static_cast<win::HGLOBAL>(back)));
            EXPECT_EQ(pict->mm, win::MM_ANISOTROPIC);
            // In the anisotropic mode a positive extent states a real size, while zero or a
            // negative one states none, so both must be above zero.
            EXPECT_GT(pict->xExt, 0);
            EXPECT_GT(pict->yExt, 0);
            ink = InkOfPlayed(pict->hMF, nullptr);
            win::GlobalUnlock(static_cast<win::HGLOBAL>(back));
        } else {
            ink = InkOfPlayed(nullptr, static_cast<win::HENHMETAFILE>(back));
        }
        win::CloseClipboard();
        EXPECT_GT(ink, 50) << path;
    }
    // A palette travels as our record.
    win::LOGPALETTE* log = static_cast<win::LOGPALETTE*>(std::calloc(1, sizeof(win::LOGPALETTE) + 4 * 3));
    // The structure already includes one entry, so the allocation has room for the three used. It
    // is zeroed, which leaves the first two colours black, and only the third has to be set.
    log->palVersion = 0x300;
    log->palNumEntries = 3;
    log->palPalEntry[2] = win::PALETTEENTRY{10, 20, 30, 0};
    win::HPALETTE palette = win::CreatePalette(log);
    std::free(log);
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    win::EmptyClipboard();
    ASSERT_NE(win::SetClipboardData(win::CF_PALETTE, palette), nullptr);
    win::CloseClipboard();
    EXPECT_EQ(win::ClipboardFormatMimeType(win::CF_PALETTE), "application/x-harborline-palette");
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    auto back = static_cast<win::HPALETTE>(win::GetClipboardData(win::CF_PALETTE));
    win::PALETTEENTRY entries[3]{};
    ASSERT_EQ(win::GetPaletteEntries(back, 0, 3, entries), 3u);
    // The third entry is the only one that is not black, so its green of 20 shows that the colours
    // came back and not just the count.
    EXPECT_EQ(entries[2].peGreen, 20);
    win::CloseClipboard();
}

TEST(Metafiles, ConvertBothWaysAndTheResultsDraw) {
    Context c;
    win::HMETAFILE wmf = win::GetMetaFileA(Fixture("inkscape-harbour.wmf").c_str());
    ASSERT_NE(wmf, nullptr);
    const std::string emfPath = TestPath("converted.emf");
    ASSERT_EQ(lumen::WmfToEmfFile(wmf, emfPath.c_str()), 1);
    win::DeleteMetaFile(wmf);
    // Reads the converted file from disk and renders it, so a conversion that reports success but
    // writes an empty drawing fails here.
    EXPECT_GT(InkOfFile(c, emfPath, lumen::kFileTypeEmf), 50);
    // Back from the EMF just written (Inkscape's own EMF draws with paths,
    // which a WMF cannot hold).
    win::HENHMETAFILE emf = win::GetEnhMetaFileA(emfPath.c_str());
    ASSERT_NE(emf, nullptr);
    const std::string wmfPath = TestPath("converted.wmf");
    win::HDC screen = win::CreateDCA(nullptr, "DISPLAY", nullptr, nullptr);
    ASSERT_EQ(lumen::EmfToWmfFile(screen, emf, wmfPath.c_str()), 1);
    win::DeleteDC(screen);
    win::DeleteEnhMetaFile(emf);
    EXPECT_EQ(hrbl::testing::RunCommand("wmf2svg -o " + Quote(wmfPath + ".svg") + " " + Quote(wmfPath) + " >/dev/null 2>&1"), 0);
    EXPECT_GT(InkOfFile(c, wmfPath, lumen::kFileTypeWmf), 50) << wmfPath;
    // The recorded metafile keeps the kind of the drawing.
    c.ctx().FileType = lumen::kFileTypeEmf;
    // The result says through its enhanced flag which kind of handle it carries, and that handle
    // is the caller's to delete.
    lumen::RecordedDrawing recorded = lumen::RecordedMetafile(Fixture("inkscape-harbour.emf").c_str());
    EXPECT_TRUE(recorded.enhanced);
    EXPECT_GT(InkOfPlayed(nullptr, recorded.emf), 50);
    win::DeleteEnhMetaFile(recorded.emf);
}

// Clipboard files. A Windows 3.x file: identifier 0xC350, the count, then
// 89-byte entries (format u16, length u32, offset u32, 79-byte name), the
// data after the directory. An NT file: 0xC351, 172-byte entries with a
// 32-bit format.
struct ClipEntry {
    std::uint32_t format;
    Bytes data;
    std::int64_t lengthDelta = 0; // a length that lies about the data
};

Bytes ClipFile(bool nt, const std::vector<ClipEntry>& entries) {
    const std::size_t entrySize = nt ? 172 : 89;
    // The directory is reserved first, as zeros, and the data is appended behind it while the
    // entries are filled in. The name fields are left zero.
    Bytes out(4 + entrySize * entries.size());
    Put16(out, 0, nt ? 0xC351 : 0xC350);
    Put16(out, 2, static_cast<unsigned>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 4 + i * entrySize;
        // Worked out in signed 64 bits so that a delta may also be negative. Only the stated
        // length is changed; offsets follow the real data.
        const auto length = static_cast<std::uint32_t>(static_cast<std::int64_t>(entries[i].data.size()) + entries[i].lengthDelta);
        // The current end of the file is where this entry's data will land. With two Windows 3.x
        // entries the directory ends at 4 + 2 x 89 = 182, so a first entry of 13 bytes lies at 182
        // and the second at 195.
        const auto offset = static_cast<std::uint32_t>(out.size());
        if (nt) {
            Put32(out, at, entries[i].format);
            Put32(out, at + 4, length);
            Put32(out, at + 8, offset);
        } else {
            Put16(out, at, entries[i].format);
            Put32(out, at + 2, length);
            Put32(out, at + 6, offset);
        }
        out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
    }
    return out;
}

// A logical palette: version 0x300, the count, then RGB + flags entries.
Bytes PaletteData(unsigned count, unsigned stored) {
    // The header claims count entries while stored are really present; giving two different
    // numbers makes a palette that overstates its size. Entry 1 is (10, 200, 30) and the others
    // are black, so the bitmap test can recognise it.
    Bytes p(4 + 4 * stored);
    Put16(p, 0, 0x300);
    Put16(p, 2, count);
    for (unsigned i = 0; i < stored; ++i) {
        p[4 + 4 * i] = static_cast<std::uint8_t>(i == 1 ? 10 : 0);
        p[5 + 4 * i] = static_cast<std::uint8_t>(i == 1 ? 200 : 0);
        p[6 + 4 * i] = static_cast<std::uint8_t>(i == 1 ? 30 : 0);
    }
    return p;
}

// A CF_BITMAP: type, width, height, row width (u16 each), planes and bits
// (u8 each), a 4-byte pointer, then the rows; 4 x 2 pixels of index 1.
Bytes BitmapData(unsigned height, unsigned storedRows) {
    // Everything starts as 1, which makes every pixel index 1, and the 14 header bytes are then
    // overwritten. The height goes into the header while storedRows sets the real data, so the two
    // can be made to disagree.
    Bytes b(14 + 4 * storedRows, 1);
    Put16(b, 0, 0);
    Put16(b, 2, 4);
    Put16(b, 4, height);
    Put16(b, 6, 4);
    b[8] = 1;
    b[9] = 8;
    Put32(b, 10, 0);
    return b;
}

// A CF_METAFILEPICT: mapping mode, x and y extents (i16), a handle (u16),
// then the metafile bits.
Bytes PictureData(const Bytes& bits) {
    // Extents of 2000 x 1000 have the same 2:1 shape as the preview area.
    Bytes p(8 + bits.size());
    Put16(p, 0, win::MM_ANISOTROPIC);
    Put16(p, 2, 2000);
    Put16(p, 4, 1000);
    Put16(p, 6, 0);
    std::copy(bits.begin(), bits.end(), p.begin() + 8);
    return p;
}

// The closing zero is part of the entry's length, so "harbour text" makes 13 bytes.
Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

TEST(ClipboardFiles, LoadByTheirEntriesAndRefuseEntriesThatDoNotHold) {
    Context c;
    win::HMETAFILE quadrant = QuadrantMetafile(0);
    const Bytes wmf = MetafileBits(quadrant);
    win::DeleteMetaFile(quadrant);
    const Bytes emf = ReadBytes(Fixture("inkscape-harbour.emf"));
    // The refused rows each break one bound. Ten palette entries need 44 bytes where 16 are
    // stored; 60000 rows of 4 bytes need 240014 where there are 22; 6 bytes are less than the
    // 8-byte picture header; and the last entry claims 1000 bytes more than the file has.
    struct Case {
        const char* what;
        bool nt;
        std::vector<ClipEntry> entries;
        // The result is 1 both for a loaded picture and for a file where no entry could be used,
        // and 0 when text or a bitmap was taken. It cannot separate the first two, so the flags
        // below are checked as well.
        int result;
        bool loaded;
        bool dib;
        bool palette;
    } cases[] = {
        {"text first", false, {{1, Text("harbour text")}, {3, PictureData(wmf)}}, 0, false, false, false},
        {"picture", false, {{7, Text("skipped")}, {3, PictureData(wmf)}}, 1, true, false, false},
        {"palette before bitmap", false, {{9, PaletteData(2, 2)}, {2, BitmapData(2, 2)}}, 0, false, true, true},
        {"nt picture", true, {{1, Text("text")}, {14, emf}}, 1, true, false, false},
        {"nt without emf", true, {{8, BitmapData(2, 2)}, {1, Text("text")}}, 1, false, false, false},
        {"palette count over 256", false, {{9, PaletteData(300, 300)}}, 1, false, false, false},
        {"palette count past its entry", false, {{9, PaletteData(10, 3)}}, 1, false, false, false},
        {"bitmap longer than its entry", false, {{2, BitmapData(60000, 2)}}, 1, false, false, false},
        {"picture of 6 bytes", false, {{3, Bytes(6, 0)}}, 1, false, false, false},
        {"nt emf shorter than header and record", true, {{14, Bytes(emf.begin(), emf.begin() + 110)}}, 1, false, false, false},
        {"entry length past the file", false, {{3, PictureData(wmf), 1000}}, 1, false, false, false},
    };
    for (const Case& k : cases) {
        // One context serves all rows, so a palette or DIB left by the row before would spoil the
        // null checks of this one.
        if (c.ctx().CurrentPalette) {
            win::DeleteObject(c.ctx().CurrentPalette);
            c.ctx().CurrentPalette = nullptr;
        }
        if (c.ctx().CurrentDib) {
            lumen::FreeDib(c.ctx().CurrentDib);
            c.ctx().CurrentDib = nullptr;
        }
        c.ctx().DocumentPath[0] = '\0';
        c.ctx().FileType = lumen::kFileTypeClipboard;
        const Bytes file = ClipFile(k.nt, k.entries);
        const std::string path = WriteBytes("clip.clp", file);
        EXPECT_EQ(lumen::LoadDrawing(path.c_str()), k.result) << k.what;
        EXPECT_EQ(lumen::DrawingLoaded(), k.loaded) << k.what;
        EXPECT_EQ(c.ctx().CurrentDib != nullptr, k.dib) << k.what;
        EXPECT_EQ(c.ctx().CurrentPalette != nullptr, k.palette) << k.what;
        // Called after every row, also when nothing was loaded. The DIB and palette belong to the
        // context and not to the drawing, so they can still be examined below.
        lumen::ReleaseDrawing();
        // Loading must leave the file on disk exactly as it was.
        EXPECT_EQ(ReadBytes(path), file) << k.what;
        if (std::string(k.what) == "text first") {
            // A text entry is written out to a file whose path is put in DocumentPath, without the
            // closing zero. After a plain load that file is the caller's to remove.
            EXPECT_EQ(hrbl::testing::ReadFile(c.ctx().DocumentPath), "harbour text");
            std::remove(c.ctx().DocumentPath);
        }
        if (k.dib) {
            // Index 1 of the bitmap took the palette's second colour.
            auto* header = win::GlobalLock(c.ctx().CurrentDib);
            // The source bitmap had 8 bits per pixel; it comes back with its palette already
            // applied, as 32-bit colour.
            ASSERT_EQ(lumen::DibBitCount(c.ctx().CurrentDib), 32);
            const std::uint8_t* bgr = lumen::FindDibBits(header);
            // The bytes of a DIB pixel run blue, green, red, so they are picked in reverse to
            // compare as red, green, blue.
            EXPECT_EQ(std::vector<int>({bgr[2], bgr[1], bgr[0]}), std::vector<int>({10, 200, 30}));
            win::GlobalUnlock(c.ctx().CurrentDib);
        }
    }
    // A picture record maps its extents onto the area like a placeable box.
    const std::string picture = WriteBytes("picture.clp", ClipFile(false, {{3, PictureData(wmf)}}));
    EXPECT_GT(InkOfFile(c, picture, lumen::kFileTypeClipboard), 20);
    const std::string ntPicture = WriteBytes("nt.clp", ClipFile(true, {{14, emf}}));
    EXPECT_GT(InkOfFile(c, ntPicture, lumen::kFileTypeClipboard), 50);
}

TEST(PlaceableWmf, ASizeBelowTheHeaderIsNoDrawingAndOnePastTheFileIsCut) {
    Context c;
    c.ctx().FileType = lumen::kFileTypeWmf;
    win::HMETAFILE quadrant = QuadrantMetafile(0);
    const Bytes good = Placeable(MetafileBits(quadrant), -100, -50, 100, 50, 96);
    win::DeleteMetaFile(quadrant);
    EXPECT_EQ(lumen::LoadDrawing(WriteBytes("good.wmf", good).c_str()), 1);
    EXPECT_TRUE(lumen::DrawingLoaded());
    lumen::ReleaseDrawing();
    // The size field is at byte 6 of the metafile header, behind the 22 placeable bytes, and
    // counts 16-bit words. The 18-byte header alone is 9 words, so 8 is the largest value that
    // cannot even cover it.
    for (std::uint32_t words : {0u, 8u}) {
        Bytes bad = good;
        Put32(bad, 22 + 6, words);
        EXPECT_EQ(lumen::LoadDrawing(WriteBytes("bad.wmf", bad).c_str()), 0) << words;
        EXPECT_FALSE(lumen::DrawingLoaded()) << words;
        lumen::ReleaseDrawing();
    }
    // The first value counts the 22 header bytes as well, 11 words more than the metafile has. The
    // second, doubled to bytes, no longer fits 32 bits. In both cases the data that is there must
    // still draw.
    for (std::uint32_t words : {static_cast<std::uint32_t>((good.size() - 22) / 2 + 11), 0xFFFFFFFFu}) {
        Bytes large = good;
        Put32(large, 22 + 6, words);
        EXPECT_GT(InkOfFile(c, WriteBytes("large.wmf", large), lumen::kFileTypeWmf), 20) << words;
    }
}

TEST(Metafiles, PrintOnePagePerCopyAndAClipboardDibByTheImagePrinter) {
    Context c("meta-print");
    c.ctx().Copies = 2;
    c.ctx().FileType = lumen::kFileTypeWmf;
    const std::string wmf = Fixture("inkscape-harbour.wmf");
    EXPECT_EQ(lumen::PrintMetafile(nullptr, wmf.c_str()), 0);
    // Each copy becomes a document of its own with one page, not one document with two.
    for (int copy : {1, 2}) {
        ASSERT_TRUE(Exists(c.print.Document(copy)));
        EXPECT_EQ(PdfInfo(c.print.Document(copy), "Pages"), "1");
        EXPECT_EQ(PdfInfo(c.print.Document(copy), "Title"), "Printing: inkscape-harbour.wmf");
        // The page is dumped as decimal bytes padded to a fixed width, so a lone zero between
        // blanks is a black pixel and cannot be part of 10 or 200. The -v keeps od from folding
        // repeated lines into an asterisk.
        const std::string ppm = Capture("pdftoppm -r 20 -gray " + Quote(c.print.Document(copy)) + " | tail -c 100000 | od -An -tu1 -v");
        EXPECT_NE(ppm.find("  0 "), std::string::npos) << "no dark pixel";
    }
    PrintContext dibJob("meta-print-dib");
    dibJob.context.Copies = 1;
    dibJob.context.FileType = lumen::kFileTypeClipboard;
    dibJob.context.PrintOption = 3702;
    // The palette stands before the bitmap, as in the loading test, so that the bitmap's indexes
    // have colours.
    const std::string clip = WriteBytes("bitmap.clp", ClipFile(false, {{9, PaletteData(2, 2)}, {2, BitmapData(2, 2)}}));
    EXPECT_EQ(lumen::PrintMetafile(nullptr, clip.c_str()), 0);
    EXPECT_EQ(PdfInfo(dibJob.Document(1), "Pages"), "1");
    // The DIB made for the job is released and the field cleared once the printing is over.
    EXPECT_EQ(dibJob.context.CurrentDib, nullptr);
    // A text entry goes to the text printer through a temporary file.
    PrintContext textJob("meta-print-text");
    textJob.context.FileType = lumen::kFileTypeClipboard;
    textJob.context.PrintOutput = 1;
    const std::string text = WriteBytes("text.clp", ClipFile(false, {{1, Text("Berth seven is free\r\n")}}));
    EXPECT_EQ(lumen::PrintMetafile(nullptr, text.c_str()), 0);
    EXPECT_NE(PdfText(textJob.Document(1)).find("Berth seven is free"), std::string::npos);
    EXPECT_EQ(PdfInfo(textJob.Document(1), "Title"), "Printing: Draft");
    // Here the printing itself removes the temporary text file, unlike a plain load, and its path
    // stays in the context.
    EXPECT_FALSE(Exists(textJob.context.DocumentPath));
}

TEST(PlaceableWmf, PrintsItsBoxOntoTheConfiguredMargins) {
    Context c("meta-margins");
    c.ctx().FileType = lumen::kFileTypeWmf;
    c.ctx().PrintOption = 3703;
    // Margins are in inches: at 300 dpi each takes 300 printer pixels, or 100 in the page image
    // rendered below at 100 dpi.
    c.ctx().MarginLeft = c.ctx().MarginTop = c.ctx().MarginRight = c.ctx().MarginBottom = 1.0f;
    win::HMETAFILE quadrant = QuadrantMetafile(0);
    const std::string path = WriteBytes("margins.wmf", Placeable(MetafileBits(quadrant), -100, -50, 100, 50, 96));
    win::DeleteMetaFile(quadrant);
    EXPECT_EQ(lumen::PrintMetafile(nullptr, path.c_str()), 0);
    const std::string pdf = c.print.Document(1);
    ASSERT_TRUE(Exists(pdf));
    // A4 at 300 dpi with one-inch margins: the area is 300..2180 x
    // 300..3208; the box (-100, -50)..(1, 1) of the 200 x 100 window.
    Capture("pdftoppm -r 100 -gray " + Quote(pdf) + " " + Quote(pdf + "-page"));
    QImage page;
    // The number of digits that pdftoppm puts in the page number can differ, so the usual forms
    // are tried and the first that loads is used.
    for (const char* suffix : {"-1.pgm", "-01.pgm", "-001.pgm"})
        if (page.load(QString::fromStdString(pdf + "-page" + suffix)))
            break;
    ASSERT_FALSE(page.isNull());
    // The box starts inside out, so the first dark pixel sets all four sides. The right and bottom
    // sides are one past the last dark pixel, and a page with no ink leaves them at -1 and fails
    // below.
    int left = page.width(), top = page.height(), right = -1, bottom = -1;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
            }
    EXPECT_NEAR(left, 100, 2);
    EXPECT_NEAR(top, 100, 2);
    // The box spans 101 of the 200 units across: 1880 x 101 / 200 is 949.4, plus the margin
    // 1249.4, and divided by 3 for 300 to 100 dpi about 416. Downwards 51 of 100 units give (300 +
    // 1483) / 3, about 594.
    EXPECT_NEAR(right, (300 + 1880 * 101 / 200.0) / 3, 2);
    EXPECT_NEAR(bottom, (300 + 2908 * 51 / 100.0) / 3, 2);
}

TEST(Metafiles, AConverterPluginWithoutGetWmfPrintsNothing) {
    Context c;
    c.ctx().FileType = 85;
    // At this point no plugin is registered for the type, so both calls fail before any library is
    // involved.
    EXPECT_EQ(lumen::PluginMetafile("/any/drawing.cvt"), nullptr);
    EXPECT_EQ(lumen::PrintPluginMetafile(nullptr, "/any/drawing.cvt"), 1);
    // An entry for the type whose library has no "GetWMF".
    win::HGLOBAL table = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, sizeof(lumen::PluginRecord));
    auto* record = static_cast<lumen::PluginRecord*>(win::GlobalLock(table));
    // The maths library can be loaded but has no function of the wanted name, so the lookup fails
    // at its last step.
    std::snprintf(record->Path, sizeof record->Path, "libm.so.6");
    record->FileTypeCode = 85;
    win::GlobalUnlock(table);
    c.ctx().PluginTable = table;
    c.ctx().PluginCount = 1;
    // Confirms that the entry is found, so the null that follows comes from the missing function
    // and not from a missing path.
    EXPECT_EQ(lumen::FindPluginPath(85), "libm.so.6");
    EXPECT_EQ(lumen::PluginMetafile("/any/drawing.cvt"), nullptr);
    EXPECT_EQ(lumen::PrintPluginMetafile(nullptr, "/any/drawing.cvt"), 1);
    // The context must let go of the table before it is freed, or it would keep a dead handle and
    // a count of one.
    c.ctx().PluginTable = nullptr;
    c.ctx().PluginCount = 0;
    win::GlobalFree(table);
}

TEST(Metafiles, ReadersSurviveTruncationsAndBitFlips) {
    Context c;
    // Every mutated file is rendered in full, and a small area keeps each of those renderings
    // cheap.
    c.ctx().PreviewWidth = 32;
    c.ctx().PreviewHeight = 16;
    win::HMETAFILE quadrant = QuadrantMetafile(3);
    const Bytes wmf = MetafileBits(quadrant);
    win::DeleteMetaFile(quadrant);
    const Bytes emf = ReadBytes(Fixture("inkscape-harbour.emf"));
    struct Input {
        const char* what;
        Bytes bytes;
        win::WORD type;
    } inputs[] = {
        {"wmf", ReadBytes(Fixture("inkscape-harbour.wmf")), lumen::kFileTypeWmf},
        {"placeable", Placeable(wmf, -100, -50, 100, 50, 96), lumen::kFileTypeWmf},
        {"emf", emf, lumen::kFileTypeEmf},
        {"clp", ClipFile(false, {{9, PaletteData(2, 2)}, {2, BitmapData(2, 2)}, {3, PictureData(wmf)}}), lumen::kFileTypeClipboard},
        {"clp nt", ClipFile(true, {{14, emf}}), lumen::kFileTypeClipboard},
    };
    const std::string path = TestPath("mutated.bin");
    for (const Input& in : inputs) {
        c.ctx().FileType = in.type;
        hrbl::testing::ForEachMutation(in.bytes, [&](const hrbl::testing::Mutation& m) {
            // One path is reused for all mutations; truncating it matters because a shorter file
            // must not keep the tail of the one before.
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(m.bytes.data()), static_cast<std::streamsize>(m.bytes.size()));
            // Reset before each load, so a path found afterwards was put there by this mutation.
            c.ctx().DocumentPath[0] = '\0';
            // The result is ignored on purpose, because a flipped bit can leave a file perfectly
            // drawable; the test asks only that the call returns.
            lumen::RenderDrawingToBitmap(path.c_str());
            // A damaged clipboard file can turn into one with a text entry, which leaves a
            // temporary file behind for the test to remove.
            if (c.ctx().DocumentPath[0])
                std::remove(c.ctx().DocumentPath);
            if (c.ctx().CurrentBitmap) {
                win::DeleteObject(c.ctx().CurrentBitmap);
                c.ctx().CurrentBitmap = nullptr;
            }
            if (c.ctx().CurrentDib) {
                lumen::FreeDib(c.ctx().CurrentDib);
                c.ctx().CurrentDib = nullptr;
            }
        }, 150);
        SUCCEED() << in.what;
    }
}

} // namespace
