// DIB transfer: every depth and row order draws the same pixels, RLE is
// drawn compressed, GetDIBits' RLE is read back by ImageMagick and netpbm,
// and damaged blocks are refused without reading outside them.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "platform/gdi/dib.h"
#include "platform/gdi/tests/gditestsupport.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;
using hrbl::gditest::Canvas;
using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 13; // odd, so rows of every depth need padding
constexpr int kH = 5;

// Each component is 0 or 255, which lets MakeDib build a pixel by switching whole masks on or off.
// Entries 0 and 7 must stay black and white, because they are the two colours of the 1 bpp
// picture.
const COLORREF kColours[8] = {RGB(0, 0, 0),   RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(0, 0, 255),
                              RGB(255, 255, 0), RGB(0, 255, 255), RGB(255, 0, 255), RGB(255, 255, 255)};

// Index of the picture's pixel (x, y from the top); two colours for 1 bpp.
int PictureIndex(int x, int y, int bpp) {
    // For example (2, 1) gives 6 + 5 + 2 = 13, so index 5; at 1 bpp its low bit is set and the
    // index becomes 7, white.
    int v = (x * 3 + y * 5 + x * y) % 8;
    return bpp == 1 ? (v & 1) * 7 : v;
}

// Stores the value low byte first, as DIB fields are laid out, whatever the host's byte order. It
// overwrites in place, so the buffer must already hold four bytes from that offset.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Form {
    const char* name;
    int bpp;
    DWORD compression;
    // Read only when the compression is BI_BITFIELDS, in the order red, green, blue.
    DWORD masks[3];
};

// A packed DIB of the picture, written here bit by bit, independent of the
// library's encoder.
Bytes MakeDib(const Form& f, bool topDown) {
    // The 4 and 8 bpp forms carry a short table of 8 entries, so the count has to be written to
    // the header; with a count of 0 a reader would expect 16 or 256 entries and look for the rows
    // too far on.
    int colours = f.bpp <= 8 ? (f.bpp == 1 ? 2 : 8) : 0;
    // Rows are rounded up to a multiple of four bytes: 13 pixels at 4 bpp are 52 bits, so (52 +
    // 31) / 32 = 2 words, or 8 bytes; at 24 bpp 39 bytes become 40.
    std::size_t stride = static_cast<std::size_t>(((kW * f.bpp + 31) / 32) * 4);
    std::size_t table = static_cast<std::size_t>(colours) * 4 + (f.compression == BI_BITFIELDS ? 12 : 0);
    // Zero filled, which supplies the row padding and the header fields not set below, and lets
    // the 1 and 4 bpp cases build their bytes with OR.
    Bytes b(40 + table + stride * kH, 0);
    Put32(b, 0, 40);
    Put32(b, 4, kW);
    // A negative height marks the rows as stored top line first.
    Put32(b, 8, static_cast<std::uint32_t>(topDown ? -kH : kH));
    b[12] = 1;
    b[14] = static_cast<std::uint8_t>(f.bpp);
    Put32(b, 16, f.compression);
    Put32(b, 32, static_cast<std::uint32_t>(colours));
    std::size_t at = 40;
    // The three masks come directly after the 40-byte header and before the pixels.
    if (f.compression == BI_BITFIELDS)
        for (DWORD m : f.masks) {
            Put32(b, at, m);
            at += 4;
        }
    for (int i = 0; i < colours; ++i) {
        // At 1 bpp the two entries are colours 0 and 7, so a set bit in a row means picture index
        // 7.
        COLORREF c = kColours[f.bpp == 1 ? i * 7 : i];
        // Table entries are stored blue, green, red and a zero byte, the reverse of the order in
        // RGB().
        b[at++] = static_cast<std::uint8_t>(GetBValue(c));
        b[at++] = static_cast<std::uint8_t>(GetGValue(c));
        b[at++] = static_cast<std::uint8_t>(GetRValue(c));
        b[at++] = 0;
    }
    for (int y = 0; y < kH; ++y) {
        // Bottom-up puts the top line last in memory: y = 0 goes to row 4 and y = 4 to row 0.
        std::uint8_t* row = b.data() + at + stride * static_cast<std::size_t>(topDown ? y : kH - 1 - y);
        for (int x = 0; x < kW; ++x) {
            int index = PictureIndex(x, y, f.bpp);
            COLORREF c = kColours[index];
            int r = GetRValue(c), g = GetGValue(c), bl = GetBValue(c);
            switch (f.bpp) {
            // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1.
            case 1: if (index) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); break;
            // The even pixel takes the high half of the byte and the odd one the low half.
            case 4: row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? index : index << 4); break;
            case 8: row[x] = static_cast<std::uint8_t>(index); break;
            case 24: row[3 * x] = static_cast<std::uint8_t>(bl); row[3 * x + 1] = static_cast<std::uint8_t>(g); row[3 * x + 2] = static_cast<std::uint8_t>(r); break;
            default: {
                DWORD m[3] = {f.masks[0], f.masks[1], f.masks[2]};
                if (f.compression != BI_BITFIELDS) {
                    // Without bit fields the masks are implied by the format: 5-5-5 at 16 bpp, and
                    // red in the third byte at 32 bpp.
                    m[0] = f.bpp == 16 ? 0x7C00 : 0xFF0000;
                    m[1] = f.bpp == 16 ? 0x03E0 : 0xFF00;
                    m[2] = f.bpp == 16 ? 0x001F : 0xFF;
                }
                DWORD v = 0;
                const int comp[3] = {r, g, bl};
                for (int k = 0; k < 3; ++k)
                    v |= comp[k] ? m[k] : 0; // every component is 0 or 255
                // Writes the pixel low byte first; at 16 bpp pure red is 0x7C00 and is stored as
                // 00 7C.
                for (int byte = 0; byte < f.bpp / 8; ++byte)
                    row[static_cast<std::size_t>(x * f.bpp / 8 + byte)] = static_cast<std::uint8_t>(v >> (8 * byte));
            }
            }
        }
    }
    return b;
}

// BadBlocksAreRefused takes its 8 bpp form from here by position, index 2, so new forms belong at
// the end.
const Form kForms[] = {
    {"1 bpp", 1, BI_RGB, {}},
    {"4 bpp", 4, BI_RGB, {}},
    {"8 bpp", 8, BI_RGB, {}},
    {"16 bpp 5-5-5", 16, BI_RGB, {}},
    {"16 bpp 5-6-5", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
    {"24 bpp", 24, BI_RGB, {}},
    {"32 bpp", 32, BI_RGB, {}},
    {"32 bpp blue high", 32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}},
};

// ASSERT_EQ returns from this helper only, so a wrong picture reports its first bad pixel and the
// calling test goes on.
void ExpectPicture(const Canvas& c, int left, int top, int bpp, const std::string& what) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(GetPixel(c.dc(), left + x, top + y), kColours[PictureIndex(x, y, bpp)]) << what << " at " << x << "," << y;
}

TEST(DibTransfer, EveryDepthAndRowOrderDrawsTheSamePixels) {
    for (const Form& f : kForms)
        for (bool topDown : {false, true}) {
            std::string what = std::string(f.name) + (topDown ? " top-down" : " bottom-up");
            Bytes dib = MakeDib(f, topDown);
            gdi::DibInfo info;
            ASSERT_TRUE(gdi::ParseDibHeader(dib.data(), dib.size(), &info)) << what;
            const auto* bmi = reinterpret_cast<const BITMAPINFO*>(dib.data());
            // The pixels start after the header and whatever follows it: byte 72 at 8 bpp with its
            // 8 entries, byte 52 with three masks.
            const std::uint8_t* bits = dib.data() + info.headerSize + info.tableBytes;
            Canvas canvas(20, 20);
            EXPECT_EQ(SetDIBitsToDevice(canvas.dc(), 2, 1, kW, kH, 0, 0, 0, kH, bits, bmi, DIB_RGB_COLORS), kH) << what;
            ExpectPicture(canvas, 2, 1, f.bpp, what + " SetDIBitsToDevice");
            EXPECT_EQ(StretchDIBits(canvas.dc(), 4, 8, kW, kH, 0, 0, kW, kH, bits, bmi, DIB_RGB_COLORS, SRCCOPY), kH);
            ExpectPicture(canvas, 4, 8, f.bpp, what + " StretchDIBits");
            // CBM_INIT makes the call fill the new bitmap from the bits; the bitmap is then seen
            // through a memory DC and BitBlt.
            HBITMAP bitmap = CreateDIBitmap(canvas.dc(), &bmi->bmiHeader, CBM_INIT, bits, bmi, DIB_RGB_COLORS);
            ASSERT_NE(bitmap, nullptr) << what;
            HDC memory = CreateCompatibleDC(canvas.dc());
            HGDIOBJ old = SelectObject(memory, bitmap);
            BitBlt(canvas.dc(), 6, 14, kW, kH, memory, 0, 0, SRCCOPY);
            ExpectPicture(canvas, 6, 14, f.bpp, what + " CreateDIBitmap");
            // The bitmap is taken out of the DC before either is deleted, since GDI does not
            // delete a bitmap that is still selected.
            SelectObject(memory, old);
            DeleteDC(memory);
            DeleteObject(bitmap);
        }
}

// A 6 x 3 RLE picture with runs, an absolute run, a delta and an early end;
// the pixels it skips keep the grey underneath.
struct RleCase {
    const char* name;
    DWORD compression;
    Bytes data;
};

// Listed from the top line down, while the RLE data starts with the bottom line. In the RLE8 data,
// 3,1 is three pixels of colour 1; 0,3,2,3,4,0 is three literal pixels and a pad byte; 0,0 ends
// the line; 0,2,2,0 moves two pixels right; 0,1 ends the bitmap. Here -1 marks a pixel that is not
// drawn.
const int kRleExpected[3][6] = {
    {-1, -1, -1, -1, -1, -1}, // top line: the end of bitmap came first
    {5, 5, -1, -1, 6, 6},     // a delta skipped two pixels
    {1, 1, 1, 2, 3, 4},       // bottom line
};

TEST(DibTransfer, RleIsDrawnCompressed) {
    const RleCase cases[] = {
        {"RLE8", BI_RLE8, {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 2, 5, 0, 2, 2, 0, 2, 6, 0, 0, 0, 1}},
        // RLE4: a run of pairs, an absolute run of three nibbles in two bytes, a delta.
        {"RLE4", BI_RLE4, {3, 0x11, 0, 3, 0x23, 0x40, 0, 0, 2, 0x55, 0, 2, 2, 0, 2, 0x66, 0, 0, 0, 1}},
    };
    for (const RleCase& c : cases) {
        BITMAPINFO256 bmi{};
        // The image size is the length of the compressed data, as it can't be worked out from
        // width and height; the 8 near the end is the number of table entries used.
        bmi.bmiHeader = BITMAPINFOHEADER{40, 6, 3, 1, static_cast<WORD>(c.compression == BI_RLE8 ? 8 : 4), c.compression,
                                         static_cast<DWORD>(c.data.size()), 0, 0, 8, 0};
        for (int i = 0; i < 8; ++i)
            bmi.bmiColors[i] = RGBQUAD{static_cast<BYTE>(GetBValue(kColours[i])), static_cast<BYTE>(GetGValue(kColours[i])),
                                       static_cast<BYTE>(GetRValue(kColours[i])), 0};
        // One pixel larger than the picture on each side, which is drawn at (1, 1).
        Canvas canvas(8, 5);
        // Grey is neither in the table nor the canvas's own white, so a skipped pixel that was
        // painted with any table colour shows up.
        HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
        RECT all{0, 0, 8, 5};
        FillRect(canvas.dc(), &all, grey);
        DeleteObject(grey);
        const auto* info = reinterpret_cast<const BITMAPINFO*>(&bmi);
        EXPECT_GT(SetDIBitsToDevice(canvas.dc(), 1, 1, 6, 3, 0, 0, 0, 3, c.data.data(), info, DIB_RGB_COLORS), 0) << c.name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x) {
                int index = kRleExpected[y][x];
                COLORREF want = index < 0 ? RGB(128, 128, 128) : kColours[index];
                EXPECT_EQ(GetPixel(canvas.dc(), 1 + x, 1 + y), want) << c.name << " at " << x << "," << y;
            }
    }
}

// A picture of indexed colours for the encoder: long runs, short runs and
// noise, so that encoded and absolute runs both occur, with odd lengths.
QImage EncoderPicture(const std::vector<PALETTEENTRY>& palette, int colours, int width, int height) {
    // Colours come straight from the palette that the encoding uses, so reducing the picture to
    // indices need not change any pixel.
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same noise, and so the same files, on each run.
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int index;
            // Lines repeat in fours: runs of 37, runs of 3, noise, then half a line of one colour
            // followed by indices stepping by 7. At width 301 the first kind ends in a run of 5
            // and the last begins with a run of 150.
            if (y % 4 == 0)
                index = (x / 37) % colours;
            else if (y % 4 == 1)
                index = (x / 3 + y) % colours;
            else if (y % 4 == 2)
                index = static_cast<int>(random() % static_cast<unsigned>(colours));
            else
                index = x < width / 2 ? 5 % colours : static_cast<int>((x * 7) % colours);
            const PALETTEENTRY& e = palette[static_cast<std::size_t>(index)];
            image.setPixel(x, y, qRgb(e.peRed, e.peGreen, e.peBlue));
        }
    return image;
}

// Puts the 14-byte file header in front of the header, table and bits, so that other programs can
// open the result. The table is copied from directly behind the 40-byte header, so bmi must
// already hold its colours.
std::string BmpFile(const BITMAPINFO256& bmi, int colours, const Bytes& bits) {
    std::size_t headerBytes = 40 + static_cast<std::size_t>(colours) * 4;
    // 0x4D42 is the letters BM in file order. The last field is where the pixels start: with 256
    // colours 14 + 40 + 1024 = 1078.
    BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(14 + headerBytes + bits.size()), 0, 0, static_cast<DWORD>(14 + headerBytes)};
    std::string out(reinterpret_cast<const char*>(&file), 14);
    out.append(reinterpret_cast<const char*>(&bmi), headerBytes);
    out.append(reinterpret_cast<const char*>(bits.data()), bits.size());
    return out;
}

// Top line first, three bytes a pixel and no row padding: the layout of ImageMagick's rgb: output
// and of the pixels in a P6 file, so the results compare byte for byte.
std::string RgbBytes(const QImage& image) {
    std::string out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = image.pixel(x, y);
            out += static_cast<char>(qRed(p));
            out += static_cast<char>(qGreen(p));
            out += static_cast<char>(qBlue(p));
        }
    return out;
}

TEST(DibTransfer, GetDibitsRleDecodesInImageMagickAndNetpbmToTheSource) {
    using hrbl::testing::Quote;
    using hrbl::testing::RunCommand;
    using hrbl::testing::TestPath;
    if (RunCommand("command -v /usr/bin/convert >/dev/null && command -v bmptopnm >/dev/null") != 0)
        GTEST_SKIP() << "ImageMagick or netpbm missing (scripts/deps installs them)";
    // No Canvas is created in this test, so the application has to be started here.
    hrbl::gditest::EnsureGuiApp();
    struct Encoding {
        DWORD compression;
        int bpp;
        std::vector<PALETTEENTRY> palette;
    };
    const Encoding encodings[] = {{BI_RLE8, 8, gdi::HalftoneEntries()}, {BI_RLE4, 4, gdi::VgaEntries()}};
    for (const Encoding& e : encodings) {
        int colours = 1 << e.bpp;
        // An odd width longer than the 255 pixels one RLE count byte can cover, an even width, and
        // lines of a single pixel.
        for (QSize size : {QSize(301, 17), QSize(64, 9), QSize(1, 3)}) {
            QImage picture = EncoderPicture(e.palette, colours, size.width(), size.height());
            HBITMAP bitmap = gdi::BitmapFromImage(picture);
            HDC dc = CreateCompatibleDC(nullptr);
            BITMAPINFO256 bmi{};
            bmi.bmiHeader.biSize = 40;
            bmi.bmiHeader.biWidth = size.width();
            bmi.bmiHeader.biHeight = size.height();
            bmi.bmiHeader.biPlanes = 1;
            bmi.bmiHeader.biBitCount = static_cast<WORD>(e.bpp);
            bmi.bmiHeader.biCompression = e.compression;
            auto* info = reinterpret_cast<BITMAPINFO*>(&bmi);
            // With no buffer the call only reports: it leaves the space needed in biSizeImage,
            // which sizes the vector below.
            ASSERT_TRUE(GetDIBits(dc, bitmap, 0, static_cast<UINT>(size.height()), nullptr, info, DIB_RGB_COLORS));
            Bytes bits(bmi.bmiHeader.biSizeImage);
            // For the compressed formats biSizeImage tells the call how large the buffer is.
            bmi.bmiHeader.biSizeImage = static_cast<DWORD>(bits.size() - 1);
            EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(size.height()), bits.data(), info, DIB_RGB_COLORS), 0)
                << "a buffer one byte short is refused";
            // Set back to the full size before the real call; this header also goes into the file.
            bmi.bmiHeader.biSizeImage = static_cast<DWORD>(bits.size());
            // bmi began zeroed, so the colour table that BmpFile writes out is the one GetDIBits
            // filled in.
            ASSERT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(size.height()), bits.data(), info, DIB_RGB_COLORS), size.height());
            DeleteDC(dc);
            DeleteObject(bitmap);
            // Depth and width together keep the file names apart, as in rle8_301.
            std::string name = "rle" + std::to_string(e.bpp) + "_" + std::to_string(size.width());
            std::string bmp = TestPath(name + ".bmp");
            hrbl::testing::WriteFile(bmp, BmpFile(bmi, colours, bits));
            std::string want = RgbBytes(picture);
            ASSERT_EQ(RunCommand("/usr/bin/convert " + Quote(bmp) + " -depth 8 rgb:" + Quote(bmp + ".rgb")), 0);
            EXPECT_EQ(hrbl::testing::ReadFile(bmp + ".rgb"), want) << name << " through ImageMagick";
            ASSERT_EQ(RunCommand("bmptopnm " + Quote(bmp) + " > " + Quote(bmp + ".ppm") + " 2>/dev/null"), 0) << name;
            std::string ppm = hrbl::testing::ReadFile(bmp + ".ppm");
            // P6, width, height, maxval, then the pixels.
            std::size_t at = 0;
            // Stops just past the fourth separator, as the loop still advances after counting it.
            // For "P6", "301 17" and "255" on lines of their own that is byte 14. It relies on
            // single separators and no comment lines; the size check keeps substr within the
            // string if the output is cut short.
            for (int fields = 0; fields < 4 && at < ppm.size(); ++at)
                if (ppm[at] == '\n' || ppm[at] == ' ')
                    ++fields;
            EXPECT_EQ(ppm.substr(at), want) << name << " through netpbm";
        }
    }
}

TEST(DibTransfer, ImageMagicksRle8FileDecodesToItsPixels) {
    using hrbl::testing::Quote;
    using hrbl::testing::RunCommand;
    using hrbl::testing::TestPath;
    if (RunCommand("command -v /usr/bin/convert >/dev/null") != 0)
        GTEST_SKIP() << "ImageMagick missing";
    std::string bmp = TestPath("magick.bmp");
    // The expected pixels are read back from the finished BMP and not from the generated picture,
    // because reducing to 40 colours changes it. The BMP3 prefix asks for the older format with
    // the 40-byte header.
    ASSERT_EQ(RunCommand("/usr/bin/convert -size 37x11 plasma:fractal -seed 5 -colors 40 -compress RLE BMP3:" + Quote(bmp) +
                         " && /usr/bin/convert " + Quote(bmp) + " -depth 8 rgb:" + Quote(bmp + ".rgb")),
              0);
    std::string file = hrbl::testing::ReadFile(bmp);
    // 54 bytes are the file header and the info header together.
    ASSERT_GT(file.size(), 54u);
    // A packed DIB starts at the info header, so the 14-byte file header is dropped.
    Bytes block(file.begin() + 14, file.end());
    gdi::DibInfo info;
    ASSERT_TRUE(gdi::ParseDibHeader(block.data(), block.size(), &info));
    // Without this check a file written uncompressed would pass and the RLE decoder would not be
    // exercised.
    ASSERT_EQ(info.compression, BI_RLE8) << "ImageMagick wrote no RLE";
    gdi::DibImage image;
    ASSERT_TRUE(gdi::DecodePackedDib(block.data(), block.size(), &image));
    std::string rgb;
    // Pixels are taken in storage order, so the match also requires the decoder to deliver the top
    // line first and without padding, as 0xRRGGBB values.
    for (std::uint32_t p : image.pixels) {
        rgb += static_cast<char>((p >> 16) & 0xFF);
        rgb += static_cast<char>((p >> 8) & 0xFF);
        rgb += static_cast<char>(p & 0xFF);
    }
    EXPECT_EQ(rgb, hrbl::testing::ReadFile(bmp + ".rgb"));
}

// Blocks are checked before anything is read: each of these is refused.
TEST(DibTransfer, BadBlocksAreRefused) {
    // 152 bytes: 40 of header, 32 of colour table and 5 rows of 16.
    Bytes good = MakeDib(kForms[2], false); // 8 bpp, 8 colours
    struct Bad {
        const char* what;
        // Changes a copy of the good block in one respect, so that a refusal can be put down to
        // that change.
        std::function<void(Bytes&)> spoil;
    };
    // The sizes are chosen to strain arithmetic as well: 2^20 by 2^20 pixels at one byte each is
    // 2^40, past 32 bits. The short image with a size field of 4 shows that a small size field
    // doesn't excuse missing rows.
    const Bad cases[] = {
        {"unknown header size", [](Bytes& b) { Put32(b, 0, 41); }},
        {"zero width", [](Bytes& b) { Put32(b, 4, 0); }},
        {"negative width", [](Bytes& b) { Put32(b, 4, static_cast<std::uint32_t>(-3)); }},
        {"zero height", [](Bytes& b) { Put32(b, 8, 0); }},
        {"depth 7", [](Bytes& b) { b[14] = 7; }},
        {"RLE4 at 8 bpp", [](Bytes& b) { Put32(b, 16, BI_RLE4); }},
        {"top-down RLE8", [](Bytes& b) { Put32(b, 16, BI_RLE8); Put32(b, 8, static_cast<std::uint32_t>(-kH)); }},
        {"bit fields at 8 bpp", [](Bytes& b) { Put32(b, 16, BI_BITFIELDS); }},
        {"compression 9", [](Bytes& b) { Put32(b, 16, 9); }},
        {"colour table past the block", [](Bytes& b) { Put32(b, 32, 100000); }},
        {"picture too large", [](Bytes& b) { Put32(b, 4, 1 << 20); Put32(b, 8, 1 << 20); }},
        {"image one byte short", [](Bytes& b) { b.pop_back(); }},
        {"short image, small size field", [](Bytes& b) { Put32(b, 20, 4); b.resize(b.size() - 8); }},
        {"header cut", [](Bytes& b) { b.resize(30); }},
    };
    hrbl::gditest::EnsureGuiApp();
    for (const Bad& c : cases) {
        Bytes block = good;
        c.spoil(block);
        gdi::DibImage image;
        EXPECT_FALSE(gdi::DecodePackedDib(block.data(), block.size(), &image)) << c.what;
        Canvas canvas(4, 4);
        // The header part is 72 bytes, or the whole block if that is shorter. For the 30-byte
        // block the bits then start at its end with a size of 0, so neither the pointer nor the
        // subtraction goes out of range.
        std::size_t header = std::min<std::size_t>(block.size(), 40 + 32);
        DibBlock bounded{reinterpret_cast<const BITMAPINFO*>(block.data()), header, block.data() + header,
                         block.size() - header};
        EXPECT_EQ(StretchDIBitsBounded(canvas.dc(), 0, 0, 4, 4, 0, 0, kW, kH, bounded, DIB_RGB_COLORS, SRCCOPY), 0) << c.what;
    }
    // A size field smaller than the image is not trusted: the rows are there, so they are read.
    Bytes small = good;
    // Offset 20 is the image size field; it now says 4 while the rows take 80 bytes.
    Put32(small, 20, 4);
    gdi::DibImage image;
    EXPECT_TRUE(gdi::DecodePackedDib(small.data(), small.size(), &image));
}

TEST(DibTransfer, DamagedDibsNeverReadOutsideTheirBlock) {
    std::vector<Bytes> fixtures;
    for (const Form& f : kForms)
        fixtures.push_back(MakeDib(f, false));
    // RLE fixtures with a header of their own.
    for (DWORD compression : {BI_RLE8, BI_RLE4}) {
        Bytes rle = compression == BI_RLE8 ? Bytes{3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 2, 5, 0, 2, 2, 0, 2, 6, 0, 0, 0, 1}
                                           : Bytes{3, 0x11, 0, 3, 0x23, 0x40, 0, 0, 2, 0x55, 0, 2, 2, 0, 2, 0x66, 0, 0, 0, 1};
        // The header and a table of 16 entries, all left black, as this test compares no colours.
        Bytes b(40 + 64, 0);
        Put32(b, 0, 40);
        Put32(b, 4, 6);
        Put32(b, 8, 3);
        b[12] = 1;
        b[14] = compression == BI_RLE8 ? 8 : 4;
        Put32(b, 16, compression);
        Put32(b, 20, static_cast<std::uint32_t>(rle.size()));
        // Sets the table's entry count to 16, matching the 64 bytes reserved above; the RLE data
        // is appended right behind them.
        Put32(b, 32, 16);
        b.insert(b.end(), rle.begin(), rle.end());
        fixtures.push_back(b);
    }
    hrbl::gditest::EnsureGuiApp();
    // Shared by all mutations, since what is drawn on it is not examined.
    Canvas canvas(16, 16);
    int decoded = 0;
    for (const Bytes& good : fixtures)
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            // Each copy in a block of its own size, so that ASan sees any read past it.
            std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(m.bytes.size(), 1)]);
            // A mutation may leave no bytes at all; the allocation still has one byte, so the
            // pointer is valid, and the copy is skipped.
            if (!m.bytes.empty())
                std::memcpy(exact.get(), m.bytes.data(), m.bytes.size());
            gdi::DibImage image;
            // Adds 1 for each block that decodes. Refusing a block is an equally good result here.
            decoded += gdi::DecodePackedDib(exact.get(), m.bytes.size(), &image);
            gdi::DibInfo info;
            if (gdi::ParseDibHeader(exact.get(), m.bytes.size(), &info)) {
                // The subtraction below depends on ParseDibHeader accepting only blocks that
                // contain their whole header and table; otherwise the size would wrap round to a
                // huge value.
                std::size_t header = info.headerSize + info.tableBytes;
                DibBlock block{reinterpret_cast<const BITMAPINFO*>(exact.get()), header, exact.get() + header,
                               m.bytes.size() - header};
                // The return values are ignored on purpose: a damaged picture may draw or not, and
                // only the memory it touches matters.
                StretchDIBitsBounded(canvas.dc(), 0, 0, 16, 16, 0, 0, info.width, info.height, block, DIB_RGB_COLORS, SRCCOPY);
                SetDIBitsToDeviceBounded(canvas.dc(), 0, 0, 16, 16, 0, 0, 0, static_cast<UINT>(info.height), block, DIB_RGB_COLORS);
            }
        });
    // Guards against a run that proves nothing because nearly all blocks were turned away at the
    // header.
    EXPECT_GT(decoded, 100); // the flips that keep a block readable were read
}

TEST(DibSections, DrawingReachesTheCallersBits) {
    hrbl::gditest::EnsureGuiApp();
    // 8 bits with a four-colour table: drawing stores the nearest index.
    BITMAPINFO256 bmi{};
    bmi.bmiHeader = BITMAPINFOHEADER{40, 5, 3, 1, 8, BI_RGB, 0, 0, 0, 4, 0};
    bmi.bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    // RGBQUAD lists blue first, so entry 1 is a red of 250 and entry 2 a blue of 250. Neither
    // equals the pure colours drawn below, which forces a nearest match.
    bmi.bmiColors[1] = RGBQUAD{0, 0, 250, 0};
    bmi.bmiColors[2] = RGBQUAD{250, 0, 0, 0};
    bmi.bmiColors[3] = RGBQUAD{255, 255, 255, 0};
    void* raw = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bmi), DIB_RGB_COLORS, &raw, nullptr, 0);
    ASSERT_NE(section, nullptr);
    auto* bits = static_cast<std::uint8_t*>(raw);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, section);
    SetPixel(dc, 0, 0, RGB(255, 0, 0)); // top-left: the last row in memory
    SetPixel(dc, 4, 2, RGB(0, 0, 255));
    // Five 8-bit pixels are padded to 8 bytes.
    std::size_t stride = 8;
    // The top line of three is memory row 2, so (0, 0) is byte 16; (4, 2) lies on the bottom line,
    // row 0, and is byte 4.
    EXPECT_EQ(bits[2 * stride + 0], 1);
    EXPECT_EQ(bits[4], 2);
    // The caller's own writes are what the DC reads.
    bits[stride + 2] = 3;
    EXPECT_EQ(GetPixel(dc, 2, 1), RGB(255, 255, 255));
    // and drawing afterwards keeps them.
    SetPixel(dc, 3, 1, RGB(0, 0, 0));
    EXPECT_EQ(bits[stride + 2], 3);
    DIBSECTION ds;
    ASSERT_EQ(GetObjectA(section, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, raw);
    EXPECT_EQ(ds.dsBmih.biBitCount, 8);
    // The DC is used again for the second section, and this one must be out of it before it is
    // deleted.
    SelectObject(dc, old);
    // 32 bits bottom-up are drawn in place.
    BITMAPINFO256 wide{};
    wide.bmiHeader = BITMAPINFOHEADER{40, 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // raw is overwritten with the new section's memory, while bits still points into the first
    // one.
    HBITMAP direct = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&wide), DIB_RGB_COLORS, &raw, nullptr, 0);
    SelectObject(dc, direct);
    SetPixel(dc, 1, 0, RGB(1, 2, 3));
    auto* words = static_cast<std::uint32_t*>(raw);
    // Three 32-bit pixels need no padding, so the top line starts at word 3 and (1, 0) is word 4.
    // A DIB pixel holds red in its third byte, so RGB(1, 2, 3) reads 0x010203 where the COLORREF
    // itself is 0x030201.
    EXPECT_EQ(words[3 + 1], 0x010203u);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(section);
    DeleteObject(direct);
}

TEST(DibTransfer, GetDibitsAndSetDibitsRoundTripBothRowOrders) {
    hrbl::gditest::EnsureGuiApp();
    QImage picture(7, 4, QImage::Format_RGB32);
    // No two pixels are alike, as red gives x and green gives y, and the components stay within 0
    // to 200, so a shifted or mirrored copy can't compare equal.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            picture.setPixel(x, y, qRgb(x * 30, y * 60, 200 - x * y));
    HBITMAP source = gdi::BitmapFromImage(picture);
    for (int height : {4, -4})
        for (int bpp : {24, 32}) {
            BITMAPINFO256 bmi{};
            bmi.bmiHeader = BITMAPINFOHEADER{40, 7, height, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
            // At 24 bpp 21 bytes a row become 24, so the buffer is 96 bytes; at 32 bpp it is 112.
            Bytes bits(gdi::DibStride(7, bpp) * 4);
            auto* info = reinterpret_cast<BITMAPINFO*>(&bmi);
            // The line count stays 4 for either sign of the height, which sets only the order of
            // the rows.
            ASSERT_EQ(GetDIBits(nullptr, source, 0, 4, bits.data(), info, DIB_RGB_COLORS), 4);
            // The first row in the buffer is the bottom line unless the height is negative.
            int firstLine = height > 0 ? 3 : 0;
            EXPECT_EQ(bits[2], static_cast<std::uint8_t>(qRed(picture.pixel(0, firstLine))));
            HBITMAP copy = CreateCompatibleBitmap(nullptr, 7, 4);
            // The same header describes the buffer to both calls, so the copy comes out upright
            // only if both take the sign of the height the same way.
            ASSERT_EQ(SetDIBits(nullptr, copy, 0, 4, bits.data(), info, DIB_RGB_COLORS), 4);
            EXPECT_EQ(gdi::BitmapImage(copy), picture) << bpp << " bpp, height " << height;
            DeleteObject(copy);
        }
    DeleteObject(source);
}

} // namespace
