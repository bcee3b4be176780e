// GIF files and their LZW coder, against giftopnm, giftext and gifsicle:
// every colour-table size, interlacing, transparency, the writer's output,
// streams built code by code where a rule turns on one code, and damaged
// files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/giffile.h"
#include "lumen/giflzw.h"
#include "lumen/lumen32.h"
#include "lumen/tests/filetests.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;
using hrbl::testing::Picture;
using hrbl::testing::PictureOf;
using Bytes = std::vector<std::uint8_t>;
using lumentest::Context;
using lumentest::Saved;
using lumentest::HeaderOf;

const std::string kRasters = std::string(HRBL_FIXTURES_DIR) + "/rasters";

// Only standard output reaches ParsePnm. The tool's messages are discarded, so a file it rejects
// shows up as a picture that differs.
Picture Giftopnm(const std::string& path) {
    return hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("giftopnm " + hrbl::testing::Quote(path) + " 2>/dev/null"));
}

// Codes packed least significant bit first into 255-byte sub-blocks.
struct CodeStream {
    // Whole bytes ready to be cut into sub-blocks. acc holds the bits still short of a byte and
    // bits counts them, from 0 to 7 between calls.
    Bytes packed;
    std::uint32_t acc = 0;
    int bits = 0;
    // The new code goes above the bits already waiting, and full bytes leave from the bottom.
    // Put(16, 5), Put(3, 5), Put(17, 5) makes the bytes 0x70 and 0x44. The code isn't masked, so
    // it must fit in size bits, or it would spill into the next code.
    void Put(int code, int size) {
        acc |= std::uint32_t(code) << bits;
        bits += size;
        while (bits >= 8) {
            packed.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    // Call it once, after the last Put: it pushes the unfinished byte, padded with zero bits
    // above, without clearing acc or bits, so a second call would add that byte again.
    Bytes SubBlocks() {
        if (bits)
            packed.push_back(static_cast<std::uint8_t>(acc));
        Bytes out;
        // 600 packed bytes become blocks of 255, 255 and 90, each led by its length.
        for (std::size_t at = 0; at < packed.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), packed.begin() + at, packed.begin() + at + n);
        }
        // A sub-block of length zero ends the image data.
        out.push_back(0);
        return out;
    }
};

// A GIF of one width x height image with an 8-bit grey table around the given LZW data.
Bytes GifAround(int width, int height, int minCodeSize, const Bytes& data, int tableBits = 8, Bytes extensions = {}) {
    // Width and height are stored low byte first. The flag byte is 0x80 for a global colour table
    // plus the table's bits less one, so 8 table bits give 0x87 and 256 entries.
    Bytes g = {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(width), std::uint8_t(width >> 8), std::uint8_t(height),
               std::uint8_t(height >> 8), std::uint8_t(0x80 | (tableBits - 1)), 0, 0};
    // Green holds the index itself at every table size, while red is stretched to 0..255. With 8
    // bits entry 73 is (73, 73, 182); with 4 bits entry 3 is (51, 3, 252).
    for (int i = 0; i < (1 << tableBits); ++i)
        g.insert(g.end(), {std::uint8_t(i * 255 / ((1 << tableBits) - 1)), std::uint8_t(i), std::uint8_t(255 - i)});
    // Extensions stand before the image descriptor because a graphic control block applies to the
    // image that follows it.
    g.insert(g.end(), extensions.begin(), extensions.end());
    // The image covers the whole screen from (0, 0). Its zero flag byte means no local table and
    // no interlacing. The first codes of the data are one bit wider than minCodeSize.
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, std::uint8_t(width), std::uint8_t(width >> 8), std::uint8_t(height),
                       std::uint8_t(height >> 8), 0, std::uint8_t(minCodeSize)});
    g.insert(g.end(), data.begin(), data.end());
    g.push_back(';');
    return g;
}

TEST(GifFile, ReadsEveryTableSizeAsGiftopnmDoesAndWritesItBack) {
    // dibBits is the depth of the DIB and tableBits that of the GIF's colour table. They differ
    // where a DIB has no such depth: 2 bits are read into 4 and 6 bits into 8.
    struct Case {
        const char* file;
        int dibBits;
        int tableBits;
        int interlaced;
    };
    const Case cases[] = {
        {"d1", 1, 1, 0},
        {"c4", 4, 2, 0},
        {"d4", 4, 4, 0},
        {"photo256", 8, 8, 0},
        {"photo256-il", 8, 8, 1},
        {"three-il", 8, 6, 1},
        {"d4-trns", 4, 4, 0},
    };
    ViewerContext& ctx = Context();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kRasters + "/" + c.file + ".gif";
        const Picture expected = hrbl::testing::ReadPnm(kRasters + "/" + c.file + "-giftopnm.pnm");
        // Besides the handle, the reader leaves its findings in the context (bits per pixel, media
        // information, transparency), which the checks below and the writer use.
        HGLOBAL dib = lumen::GIFToDIB(nullptr, path.c_str());
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(PictureOf(dib), expected);
        const BITMAPINFOHEADER h = HeaderOf(dib);
        EXPECT_EQ(h.biBitCount, c.dibBits);
        // The DIB's table has room for its whole depth, so c4 has 16 entries here although its GIF
        // table and the reported colours number 4.
        EXPECT_EQ(h.biClrUsed, 1u << c.dibBits);
        EXPECT_EQ(ctx.ImageBitsPerPixel, c.tableBits);
        EXPECT_EQ(ctx.MediaInfo.Colors, 1 << c.tableBits);
        EXPECT_EQ(ctx.MediaInfo.Width, expected.width);
        EXPECT_EQ(ctx.MediaInfo.Height, expected.height);
        EXPECT_STREQ(ctx.MediaInfo.Description, "Compressed");
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ::MediaInfo info{};
        EXPECT_EQ(lumen::ReadGifInfo(f, &info), 1);
        std::fclose(f);
        EXPECT_EQ(info.Colors, 1 << c.tableBits);
        EXPECT_EQ(info.Height, expected.height);

        // Written with the reader's interlace and transparency, read back by the tools.
        ctx.Interlaced = c.interlaced;
        const std::string out = hrbl::testing::TestPath("out.gif");
        ASSERT_EQ(lumen::WriteGifFile(out.c_str(), dib), 1);
        EXPECT_EQ(Giftopnm(out), expected);
        // The first six bytes are the signature. A transparent picture needs version 89a, as the
        // graphic control block that carries the index came with that version.
        const std::string info2 = hrbl::testing::ReadFile(out).substr(0, 6);
        EXPECT_EQ(info2, ctx.Transparent ? "GIF89a" : "GIF87a");
        // Standard error is joined to the output, so a complaint from gifsicle appears in the text
        // printed when a check fails.
        const std::vector<std::uint8_t> described =
            hrbl::testing::CommandOutput("gifsicle -I " + hrbl::testing::Quote(out) + " 2>&1");
        const std::string text(described.begin(), described.end());
        EXPECT_EQ(text.find("interlaced") != std::string::npos, c.interlaced == 1) << text;
        EXPECT_EQ(text.find("transparent") != std::string::npos, ctx.Transparent == 1) << text;
        EXPECT_EQ(hrbl::testing::RunCommand("giftext " + hrbl::testing::Quote(out) + " >/dev/null 2>&1"), 0);
        GlobalFree(dib);
    }
}

TEST(GifFile, TransparencyAndAnimationFollowTheBlocks) {
    ViewerContext& ctx = Context();
    HGLOBAL dib = lumen::GIFToDIB(nullptr, (kRasters + "/d4-trns.gif").c_str());
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(ctx.Transparent, 1);
    RGBQUAD q;
    // The colour table follows the 40-byte BITMAPINFOHEADER in entries of 4 bytes, so entry 15
    // begins at byte 100.
    std::memcpy(&q, static_cast<const std::uint8_t*>(GlobalLock(dib)) + 40 + 4 * 15, 4); // gifsicle: transparent 15
    GlobalUnlock(dib);
    // A COLORREF keeps red in its low byte, whereas an RGBQUAD starts with blue, so the value is
    // put together from the fields and not copied.
    EXPECT_EQ(ctx.BackgroundColour, COLORREF(q.rgbRed | q.rgbGreen << 8 | q.rgbBlue << 16));
    GlobalFree(dib);

    // A transparent index beyond a 16-colour table leaves the colour alone.
    const Bytes control200 = {0x21, 0xF9, 4, 1, 0, 0, 200, 0};
    // With a minimum code size of 4 the codes start at 5 bits, the clear code is 16 and the end
    // code is 17. The stream holds one pixel of index 3 for a 2 x 2 picture, and the reader still
    // returns a DIB.
    CodeStream s;
    s.Put(16, 5);
    s.Put(3, 5);
    s.Put(17, 5);
    const Bytes onePixel = s.SubBlocks();
    // A known value set beforehand shows whether the read changes it: index 200 has no entry in a
    // table of 16.
    ctx.BackgroundColour = 0x123456;
    dib = lumen::GIFToDIB(nullptr, Saved(GifAround(2, 2, 4, onePixel, 4, control200), "t200.gif").c_str());
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(ctx.Transparent, 1);
    EXPECT_EQ(ctx.BackgroundColour, 0x123456u);
    GlobalFree(dib);

    EXPECT_EQ(lumen::IsAniGIF((kRasters + "/anim.gif").c_str()), 1);
    EXPECT_EQ(lumen::IsAniGIF((kRasters + "/d4.gif").c_str()), 0);
    // The looping block is well formed but comes second, after a comment block, and the answer is
    // 0 for such a file.
    const Bytes commentThenLoop = {0x21, 0xFE, 2, 'h', 'i', 0, 0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                   3, 1, 0, 0, 0};
    EXPECT_EQ(lumen::IsAniGIF(Saved(GifAround(2, 2, 4, onePixel, 4, commentThenLoop), "c.gif").c_str()), 0);
    EXPECT_EQ(lumen::IsAniGIF(hrbl::testing::TestPath("missing.gif").c_str()), 0);
}

TEST(GifFile, StreamsBuiltCodeByCode) {
    Context();
    {
        SCOPED_TRACE("the end code first: a blank picture");
        CodeStream s;
        // For 8-bit data the clear code is 256, the end code 257, and codes start at 9 bits.
        s.Put(257, 9);
        HGLOBAL dib = lumen::GIFToDIB(nullptr, Saved(GifAround(5, 3, 8, s.SubBlocks()), "end.gif").c_str());
        ASSERT_NE(dib, nullptr);
        // All 15 pixels keep index 0, whose table entry is (0, 0, 255), hence blue and not black.
        EXPECT_EQ(PictureOf(dib), (Picture{5, 3, std::vector<std::uint32_t>(15, 0x0000FF)}));
        GlobalFree(dib);
    }
    {
        SCOPED_TRACE("the end code right after a clear code: no picture");
        CodeStream s;
        s.Put(256, 9);
        s.Put(257, 9);
        EXPECT_EQ(lumen::GIFToDIB(nullptr, Saved(GifAround(5, 3, 8, s.SubBlocks()), "clearend.gif").c_str()), nullptr);
    }
    {
        SCOPED_TRACE("a code above the next free one");
        CodeStream s;
        s.Put(256, 9);
        s.Put(1, 9);
        // The first code after a clear adds no entry, so the next free code is still 258. That one
        // could be decoded from the code before it, but 300 refers to nothing yet.
        s.Put(300, 9);
        EXPECT_EQ(lumen::GIFToDIB(nullptr, Saved(GifAround(5, 3, 8, s.SubBlocks()), "above.gif").c_str()), nullptr);
    }
    {
        // 4,400 root codes without a clear: the table fills after 3,838 and
        // the rest are taken as they come, as giftopnm takes them.
        SCOPED_TRACE("codes after the table is full");
        CodeStream s;
        const int width = 100, height = 44;
        // Mirrors the decoder's bookkeeping so that each code is written at the width the decoder
        // will read. 258 is the first code free after the clear and end codes.
        int size = 9, next = 258;
        s.Put(256, size);
        for (int i = 0; i < width * height; ++i) {
            s.Put((i * 7) % 256, size);
            // Every code but the first adds one entry. At i = 254 next reaches 512 and codes from
            // i = 255 on take 10 bits. The width stops at 12 even when next reaches 4096.
            if (i > 0 && next < 4096 && ++next == (1 << size) && size < 12)
                ++size;
        }
        s.Put(257, size);
        const std::string path = Saved(GifAround(width, height, 8, s.SubBlocks()), "full.gif");
        HGLOBAL dib = lumen::GIFToDIB(nullptr, path.c_str());
        ASSERT_NE(dib, nullptr);
        const Picture ours = PictureOf(dib);
        EXPECT_EQ(ours, Giftopnm(path));
        // 4399 * 7 is 30793, which leaves 73, so the pixel in the last corner (99, 43) must be
        // 0x4949B6.
        const std::uint32_t last = (4399 * 7) % 256; // entry i of the table is (i, i, 255 - i)
        EXPECT_EQ(ours.at(99, 43), last << 16 | last << 8 | (255 - last));
        GlobalFree(dib);
    }
    {
        SCOPED_TRACE("a 1-bit picture is written with code size 2 and reads back");
        HGLOBAL d1 = hrbl::testing::LoadBmp(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/d1.bmp");
        // The writer takes both settings from the context, where an earlier read may have left
        // them set.
        Context().Transparent = 0;
        Context().Interlaced = 0;
        const std::string out = hrbl::testing::TestPath("d1.gif");
        ASSERT_EQ(lumen::WriteGifFile(out.c_str(), d1), 1);
        const Bytes written = hrbl::testing::ReadBytes(out);
        // The header and screen descriptor take 13 bytes, two colours 6 and the image descriptor
        // 10, so byte 29 is the minimum code size. GIF doesn't allow it below 2, even for one-bit
        // pictures.
        EXPECT_EQ(written[13 + 6 + 10], 2); // after the header, two table entries and the descriptor
        HGLOBAL back = lumen::GIFToDIB(nullptr, out.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(PictureOf(back), PictureOf(d1));
        EXPECT_EQ(Giftopnm(out), PictureOf(d1));
        GlobalFree(back);
        GlobalFree(d1);
    }
    {
        SCOPED_TRACE("transparent asked for, colour in no entry: 89a without a control block");
        HGLOBAL d4 = hrbl::testing::LoadBmp(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/d4.bmp");
        Context().Transparent = 1;
        Context().BackgroundColour = 0x010203;
        const std::string out = hrbl::testing::TestPath("d4.gif");
        ASSERT_EQ(lumen::WriteGifFile(out.c_str(), d4), 1);
        const std::string bytes = hrbl::testing::ReadFile(out);
        EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
        // The search covers the whole file, so the same two bytes inside the pixel data would fail
        // it too.
        EXPECT_EQ(bytes.find("\x21\xF9"), std::string::npos);
        // /dev/full can be opened but refuses the data, so the writer has to notice a failed write
        // and not just a failed open.
        EXPECT_EQ(lumen::WriteGifFile("/dev/full", d4), 0);
        Context().Transparent = 0;
        GlobalFree(d4);
    }
}

TEST(GifFile, TheEncoderSurvivesALongPictureAndTheDecoderReadsItBack) {
    // 300 x 200 of noise-like indices fills the table several times over.
    std::vector<std::uint8_t> indices(300 * 200);
    // A fixed seed gives the same picture on every run. The value comes from bit 16 upwards
    // because the low bits of such a generator repeat quickly.
    std::uint32_t seed = 7;
    for (auto& v : indices) {
        seed = seed * 1103515245 + 12345;
        v = static_cast<std::uint8_t>((seed >> 16) % 61);
    }
    // The encoder's result goes into the file as it is, so it must already be cut into sub-blocks
    // with the closing zero.
    const Bytes data = lumen::EncodeGifImage(8, indices);
    const std::string path = Saved(GifAround(300, 200, 8, data), "noise.gif");
    HGLOBAL dib = lumen::GIFToDIB(nullptr, path.c_str());
    ASSERT_NE(dib, nullptr);
    const Picture ours = PictureOf(dib);
    EXPECT_EQ(ours, Giftopnm(path));
    // The first two pixels, one in the middle and the last of the 60,000 are tied to the input
    // itself. Comparing with giftopnm alone would not show an encoder that stored the wrong
    // indices.
    for (int i : {0, 1, 777, 59999})
        EXPECT_EQ(ours.pixels[i] >> 8 & 0xFF, indices[i]) << i; // the green of the grey table is the index
    GlobalFree(dib);
}

TEST(GifFile, DamagedAndOversizedFilesNeverCrashTheReader) {
    Context();
    // Must name the file that Saved writes below, since each round replaces it and the readers
    // open it through this path.
    const std::string path = hrbl::testing::TestPath("damaged.gif");
    for (const char* name : {"d1.gif", "c4.gif", "photo256-il.gif", "d4-trns.gif", "anim.gif"})
        hrbl::testing::ForEachMutation(hrbl::testing::ReadBytes(kRasters + "/" + name), [&](const hrbl::testing::Mutation& m) {
            Saved(m.bytes, "damaged.gif");
            // Either answer will do, a picture or none. The test passes if no reader crashes on
            // the damaged bytes, so no result is compared.
            if (HGLOBAL dib = lumen::GIFToDIB(nullptr, path.c_str()))
                GlobalFree(dib);
            if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
                ::MediaInfo info{};
                lumen::ReadGifInfo(f, &info);
                std::fclose(f);
            }
            lumen::IsAniGIF(path.c_str());
        }, 100);
}

} // namespace
