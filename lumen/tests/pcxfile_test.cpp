// PCX files against netpbm's ppmtopcx and pcxtoppm: every plane layout, the
// palettes, the writer's output, headers built by hand where a rule turns on
// one field, and damaged files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/lumen32.h"
#include "lumen/pcxfile.h"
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

const std::string kRasters = std::string(HRBL_FIXTURES_DIR) + "/rasters";

// The tool's messages are dropped so that nothing but the picture reaches ParsePnm.
Picture Pcxtoppm(const std::string& path) {
    return hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("pcxtoppm " + hrbl::testing::Quote(path) + " 2>/dev/null"));
}

// A header for width x height with the given planes, bits per plane and bytes per line.
Bytes Header(int width, int height, int planes, int bits, int bpl, int version = 5) {
    // The zero-filled 128 bytes leave xmin and ymin at 0, so xmax and ymax are the width and
    // height less one: a width of 4 is stored as 3. Words are stored low byte first. Byte 0 is the
    // PCX signature and byte 2 says run-length coding.
    Bytes h(128, 0);
    h[0] = 10;
    h[1] = static_cast<std::uint8_t>(version);
    h[2] = 1;
    h[3] = static_cast<std::uint8_t>(bits);
    h[8] = static_cast<std::uint8_t>(width - 1);
    h[9] = static_cast<std::uint8_t>((width - 1) >> 8);
    h[10] = static_cast<std::uint8_t>(height - 1);
    h[11] = static_cast<std::uint8_t>((height - 1) >> 8);
    h[65] = static_cast<std::uint8_t>(planes);
    h[66] = static_cast<std::uint8_t>(bpl);
    h[67] = static_cast<std::uint8_t>(bpl >> 8);
    return h;
}

TEST(PcxFile, ReadsEveryLayoutAsPcxtoppmDoesAndWritesItBack) {
    struct Case {
        const char* file;
        int dibBits;
        int planes;
    };
    // d4 and d4-packed hold 16 colours in two ways, as four planes of 1 bit and as one plane of 4
    // bits; both must become a 4-bit DIB. The plane count reported stays that of the file.
    const Case cases[] = {
        {"d1", 1, 1}, {"d4", 4, 4}, {"d4-packed", 4, 1}, {"d8", 8, 1}, {"d24", 24, 3},
    };
    ViewerContext& ctx = Context();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kRasters + "/" + c.file + ".pcx";
        const Picture expected = hrbl::testing::ReadPnm(kRasters + "/" + c.file + "-pcxtoppm.pnm");
        HGLOBAL dib = lumen::PCXToDIB(nullptr, path.c_str());
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(PictureOf(dib), expected);
        BITMAPINFOHEADER h;
        // The header is copied out so that the block can be unlocked at once.
        std::memcpy(&h, GlobalLock(dib), 40);
        GlobalUnlock(dib);
        EXPECT_EQ(h.biBitCount, c.dibBits);
        EXPECT_EQ(ctx.ImageBitsPerPixel, c.dibBits);
        EXPECT_EQ(ctx.MediaInfo.Planes, c.planes);
        EXPECT_EQ(ctx.MediaInfo.Colors, c.dibBits == 24 ? 16777216 : 1 << c.dibBits);
        EXPECT_STREQ(ctx.MediaInfo.Description, "RLE Compressed");
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ::MediaInfo info{};
        EXPECT_EQ(lumen::ReadPcxInfo(f, &info), 1);
        // ReadPcxInfo has already read from this stream, so IsPcxFile has to find the header
        // wherever that call left the position.
        EXPECT_EQ(lumen::IsPcxFile(f), 1);
        std::fclose(f);
        EXPECT_EQ(info.Width, expected.width);
        EXPECT_EQ(info.Planes, c.planes);

        const std::string out = hrbl::testing::TestPath("out.pcx");
        // Success is 0 here, unlike the reading calls above, which answer 1.
        ASSERT_EQ(lumen::WritePcxFile(dib, out.c_str()), 0);
        EXPECT_EQ(Pcxtoppm(out), expected);
        const Bytes written = hrbl::testing::ReadBytes(out);
        const int bpl = written[66] | written[67] << 8;
        if (c.dibBits == 24) {
            EXPECT_EQ(written[65], 3);
            EXPECT_EQ(bpl, expected.width + 1); // 13 pixels: an even line of 14 bytes
        }
        // A 256-colour palette is a byte 12 followed by 768 bytes of colours, so the marker is 769
        // bytes from the end. In files of the other depths the test expects 12 as the very last
        // byte.
        if (c.dibBits == 8) {
            ASSERT_GT(written.size(), 769u);
            EXPECT_EQ(written[written.size() - 769], 12);
        } else {
            EXPECT_EQ(written.back(), 12);
        }
        GlobalFree(dib);
    }
}

TEST(PcxFile, HeadersBuiltByHand) {
    Context();
    {
        SCOPED_TRACE("version 3 takes the built-in 16 colours, whatever the header holds");
        Bytes file = Header(4, 1, 1, 4, 2, 3);
        // Had the header's palette been used, the four pixels would all be 555555.
        std::fill(file.begin() + 16, file.begin() + 64, 0x55);
        // Both bytes are below 0xC0, so they stand for themselves and are not run counts; each
        // carries two 4-bit pixels, the high nibble first.
        file.insert(file.end(), {0x01, 0x9C}); // indices 0, 1, 9, 12
        HGLOBAL dib = lumen::PCXToDIB(nullptr, Saved(file, "v3.pcx").c_str());
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(PictureOf(dib), (Picture{4, 1, {0x000000, 0x000080, 0x0000FF, 0xFF0000}}));
        GlobalFree(dib);
    }
    {
        SCOPED_TRACE("256 colours from the last 768 bytes, with no 12 before them; a run across lines");
        Bytes file = Header(3, 2, 1, 8, 3);
        // The two high bits mark a run and the low six give its length: 0xC5 means 5 times the
        // next byte. The picture has six pixels, so the 0x05 after it is the last one.
        file.insert(file.end(), {0xC5, 0x02}); // five bytes of 2: the first line and two of the second
        file.insert(file.end(), {0x05});
        file.push_back(0x99); // not 12
        for (int i = 0; i < 256; ++i)
            file.insert(file.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)});
        HGLOBAL dib = lumen::PCXToDIB(nullptr, Saved(file, "p256.pcx").c_str());
        ASSERT_NE(dib, nullptr);
        // The colour the palette above gives entry i, as red, green, blue: c(2) is 0x02FD01.
        auto c = [](int i) { return std::uint32_t(i) << 16 | std::uint32_t(255 - i) << 8 | std::uint32_t(i / 2); };
        EXPECT_EQ(PictureOf(dib), (Picture{3, 2, {c(2), c(2), c(2), c(2), c(2), c(5)}}));
        GlobalFree(dib);
    }
    {
        SCOPED_TRACE("a file that ends early keeps the rows it had");
        Bytes file = Header(2, 3, 1, 8, 2);
        // One row of two pixels out of three. The DIB still has its full height.
        file.insert(file.end(), {0x03, 0x04});
        HGLOBAL dib = lumen::PCXToDIB(nullptr, Saved(file, "short.pcx").c_str());
        ASSERT_NE(dib, nullptr);
        const Picture p = PictureOf(dib);
        EXPECT_EQ(p.height, 3);
        GlobalFree(dib);
    }
    struct Refused {
        const char* what;
        Bytes header;
    };
    Bytes reversed = Header(4, 4, 1, 8, 4);
    reversed[4] = 9; // xmin above xmax (3)
    // Rows of 100 pixels at 8 bits need 100 bytes in a plane, so 50 and 99 are both too few. The
    // widest picture would need rows of 65536 bytes after rounding, 4,294,901,760 bytes in all,
    // just under 2^32. The cut header has 100 of its 128 bytes.
    const std::vector<Refused> refused = {
        {"bytes per line below the row", Header(100, 2, 1, 8, 50)},
        {"24 bits in three planes with short lines", Header(100, 2, 3, 8, 99)},
        {"xmax below xmin", reversed},
        {"2 planes of 1 bit", Header(8, 8, 2, 1, 2)},
        {"the widest picture", Header(65535, 65535, 1, 8, 65535)},
        {"a header cut short", Bytes(100, 10)},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(lumen::PCXToDIB(nullptr, Saved(r.header, "bad.pcx").c_str()), nullptr);
    }
}

TEST(PcxFile, DamagedFilesNeverCrashTheReader) {
    Context();
    const std::string path = hrbl::testing::TestPath("damaged.pcx");
    for (const char* name : {"d1.pcx", "d4.pcx", "d4-packed.pcx", "d8.pcx", "d24.pcx"})
        hrbl::testing::ForEachMutation(hrbl::testing::ReadBytes(kRasters + "/" + name), [&](const hrbl::testing::Mutation& m) {
            Saved(m.bytes, "damaged.pcx");
            // A null handle is a proper answer to a damaged file. When a DIB does come back,
            // reading its pixels checks that the header and the block agree.
            if (HGLOBAL dib = lumen::PCXToDIB(nullptr, path.c_str())) {
                BITMAPINFOHEADER h;
                std::memcpy(&h, GlobalLock(dib), 40);
                GlobalUnlock(dib);
                // The product is taken in 64 bits because a damaged header can claim sides whose
                // product overflows an int; pictures of 65536 pixels or more are freed without
                // being read.
                if (std::int64_t(h.biWidth) * h.biHeight < (1 << 16))
                    PictureOf(dib);
                GlobalFree(dib);
            }
        }, 150);
}

} // namespace
