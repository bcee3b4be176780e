// PNG files through libpng, against pngtopnm's and pngcheck's view of the
// same files: every colour type and depth, Adam7, tRNS and bKGD, the
// writer's output, and damaged files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "lumen/lumen32.h"
#include "lumen/pngfile.h"
#include "lumen/tests/filetests.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"

namespace {

using namespace win;
using hrbl::testing::Picture;
using hrbl::testing::PictureOf;
using Bytes = std::vector<std::uint8_t>;
using lumentest::Context;
using lumentest::Saved;
using lumentest::HeaderOf;

const std::string kRasters = std::string(HRBL_FIXTURES_DIR) + "/rasters";
// No colour made by RGB has anything in its top byte, so this value cannot be mistaken for white,
// 0xFFFFFF.
constexpr COLORREF kNone = 0xFFFFFFFF;

// Reads entry i of the colour table, which follows the 40-byte header at 4 bytes an entry. The
// entry is copied, so the block can be unlocked before returning.
RGBQUAD Entry(HGLOBAL dib, int i) {
    RGBQUAD q;
    std::memcpy(&q, static_cast<const std::uint8_t*>(GlobalLock(dib)) + 40 + 4 * i, 4);
    GlobalUnlock(dib);
    return q;
}

// The data of the file's first chunk of the kind, empty when there is none.
Bytes Chunk(const Bytes& file, const char* kind) {
    // The first 8 bytes are the PNG signature. A chunk is a length with its high byte first, a
    // 4-byte kind, the data and a 4-byte CRC, so the next one starts 12 + length bytes on.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], kind, 4) == 0)
            return Bytes(file.begin() + at + 8, file.begin() + at + 8 + length);
        at += 12 + length;
    }
    return {};
}

// pamdepth brings all samples to the range 0 to 255, so that 1-bit and 16-bit files can be
// compared with 8-bit pixels.
Picture Pngtopnm(const std::string& path) {
    return hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("pngtopnm " + hrbl::testing::Quote(path) +
                                                                " 2>/dev/null | pamdepth 255 2>/dev/null"));
}

TEST(PngFile, ReadsEveryLayoutAsPngtopnmDoesAndWritesItBack) {
    struct Case {
        const char* file;
        int dibBits;
        int interlaced;
        int transparent;
        COLORREF background;
    };
    // Backgrounds are colour values with red in the low byte: 0xF028F8 is red F8, green 28, blue
    // F0. Grey of 2 bits and of 16 bits both become 8-bit DIBs, and an alpha channel alone does
    // not set Transparent.
    const Case cases[] = {
        {"rgb", 24, 0, 0, kNone},
        {"adam7", 24, 1, 0, kNone},
        // ImageMagick writes a white bKGD.
        {"rgba", 24, 0, 0, 0xFFFFFF},
        {"grey1", 1, 0, 0, kNone},
        {"grey2", 8, 0, 0, kNone},
        {"grey16", 8, 0, 0, 0xFFFFFF},
        {"pal4", 4, 0, 0, kNone},
        // The transparent colour 00 80 00 (entry 2 of netpbm's table).
        {"pal4-trns", 4, 0, 1, 0x008000},
        {"rgb-trns", 24, 0, 1, 0xF028F8},
        // Entries 3 and 5 transparent, no bKGD: entry 3's blue is the colour.
        {"pal8-trns", 8, 0, 1, 0xFF0000},
    };
    // ReadPNG leaves its findings in this context and WritePngFile takes its options from it. Each
    // picture must therefore be written before another is read.
    ViewerContext& ctx = Context();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Picture expected = hrbl::testing::ReadPnm(kRasters + "/" + c.file + "-pngtopnm.pnm");
        HGLOBAL dib = lumen::ReadPNG(nullptr, (kRasters + "/" + c.file + ".png").c_str());
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(PictureOf(dib), expected);
        EXPECT_EQ(HeaderOf(dib).biBitCount, c.dibBits);
        EXPECT_EQ(ctx.Interlaced, c.interlaced);
        EXPECT_EQ(ctx.Transparent, c.transparent);
        EXPECT_EQ(ctx.BackgroundColour, c.background);
        EXPECT_EQ(ctx.WorkDib, nullptr);

        // The reader's properties carry over to the writer.
        const std::string out = hrbl::testing::TestPath("out.png");
        ASSERT_EQ(lumen::WritePngFile(out.c_str(), dib), 1);
        EXPECT_EQ(hrbl::testing::RunCommand("pngcheck -q " + hrbl::testing::Quote(out) + " >/dev/null"), 0);
        EXPECT_EQ(Pngtopnm(out), expected);
        const Bytes written = hrbl::testing::ReadBytes(out);
        // Byte 28 is the interlace method: IHDR's data starts at 16 and this is its thirteenth
        // byte.
        EXPECT_EQ(written[28] == 1, c.interlaced == 1);
        EXPECT_EQ(!Chunk(written, "tRNS").empty(), c.transparent == 1);
        GlobalFree(dib);
    }
}

TEST(PngFile, TransparentPaletteEntriesTakeTheBackground) {
    ViewerContext& ctx = Context();
    HGLOBAL plain = lumen::ReadPNG(nullptr, (kRasters + "/pal8-trns.png").c_str());
    HGLOBAL withBackground = lumen::ReadPNG(nullptr, (kRasters + "/pal8-trns-bkgd.png").c_str());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(withBackground, nullptr);
    // The context describes the last file read, so the file with the bKGD has to be the second.
    EXPECT_EQ(ctx.BackgroundColour, 0x0000FFu); // bKGD names entry 1, red
    // Gives red in the high byte, the reverse of a COLORREF: 0x0000FF was red in the line above
    // and is blue in the lines below.
    auto rgb = [](RGBQUAD q) { return q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue; };
    EXPECT_EQ(rgb(Entry(plain, 3)), 0x0000FF);
    EXPECT_EQ(rgb(Entry(plain, 5)), 0x00FFFF);
    // Entries 3 and 5 both turn into the background red, while entry 4, which is opaque, keeps its
    // yellow.
    EXPECT_EQ(rgb(Entry(withBackground, 3)), 0xFF0000);
    EXPECT_EQ(rgb(Entry(withBackground, 5)), 0xFF0000);
    EXPECT_EQ(rgb(Entry(withBackground, 4)), 0xFFFF00);
    GlobalFree(plain);
    GlobalFree(withBackground);
}

TEST(PngFile, WritesTheTransparentIndexAndSmallDepths) {
    ViewerContext& ctx = Context();
    // netpbm's 8-bit picture; its table's entry 4 gets the transparent colour.
    HGLOBAL d8 = hrbl::testing::LoadBmp(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/d8.bmp");
    const RGBQUAD four = Entry(d8, 4);
    // The writer's options are set by hand here, as no PNG was read before.
    ctx.Transparent = 1;
    ctx.Interlaced = 0;
    ctx.BackgroundColour = four.rgbRed | four.rgbGreen << 8 | four.rgbBlue << 16;
    const std::string out = hrbl::testing::TestPath("trns.png");
    ASSERT_EQ(lumen::WritePngFile(out.c_str(), d8), 1);
    // tRNS has one alpha byte for each entry from 0 and may stop early; the entries after it count
    // as opaque. Index 4 thus needs four times 255 and one 0.
    EXPECT_EQ(Chunk(hrbl::testing::ReadBytes(out), "tRNS"), (Bytes{255, 255, 255, 255, 0}));
    EXPECT_EQ(Pngtopnm(out), PictureOf(d8));
    ctx.BackgroundColour = 0x123456; // in no entry
    ASSERT_EQ(lumen::WritePngFile(out.c_str(), d8), 1);
    EXPECT_TRUE(Chunk(hrbl::testing::ReadBytes(out), "tRNS").empty());
    // /dev/full can be opened, but writes to it fail for lack of space, so this reaches the
    // writer's error path.
    EXPECT_EQ(lumen::WritePngFile("/dev/full", d8), 0);
    GlobalFree(d8);

    ctx.Transparent = 0;
    for (int bits : {1, 4}) {
        SCOPED_TRACE(bits);
        HGLOBAL dib = hrbl::testing::LoadBmp(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/d" + std::to_string(bits) + ".bmp");
        ASSERT_EQ(lumen::WritePngFile(out.c_str(), dib), 1);
        // Byte 24 is the ninth of IHDR's data, after the width and height.
        EXPECT_EQ(hrbl::testing::ReadBytes(out)[24], bits); // IHDR bit depth
        HGLOBAL back = lumen::ReadPNG(nullptr, out.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(PictureOf(back), PictureOf(dib));
        EXPECT_EQ(HeaderOf(back).biBitCount, bits);
        GlobalFree(back);
        GlobalFree(dib);
    }
}

TEST(PngFile, DamagedAndOversizedFilesNeverCrashTheReader) {
    Context();
    Bytes huge = hrbl::testing::ReadBytes(kRasters + "/pal4.png");
    // IHDR width and height of 2^30 each.
    const std::uint8_t side[4] = {0x40, 0, 0, 0};
    std::memcpy(&huge[16], side, 4);
    std::memcpy(&huge[20], side, 4);
    // The CRC covers the 4 bytes of the chunk's kind and its 13 of data, from 12 to 28, and is
    // stored behind them with the high byte first. With the old CRC libpng would reject the chunk
    // for its checksum, and the size would not be put to the test.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &huge[12], 17));
    const std::uint8_t crcBytes[4] = {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)};
    std::memcpy(&huge[29], crcBytes, 4);
    EXPECT_EQ(lumen::ReadPNG(nullptr, Saved(huge, "huge.png").c_str()), nullptr);
    const std::string path = hrbl::testing::TestPath("damaged.png");
    for (const char* name : {"pal4-trns.png", "adam7.png", "grey2.png", "pal8-trns-bkgd.png"})
        hrbl::testing::ForEachMutation(hrbl::testing::ReadBytes(kRasters + "/" + name), [&](const hrbl::testing::Mutation& m) {
            Saved(m.bytes, "damaged.png");
            // Either answer is accepted, null or a DIB; what counts is that the reader returns.
            if (HGLOBAL dib = lumen::ReadPNG(nullptr, path.c_str()))
                GlobalFree(dib);
        }, 100);
}

} // namespace
