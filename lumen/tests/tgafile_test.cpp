// Targa files against netpbm's ppmtotga and tgatoppm and ImageMagick: every
// type and depth, run-length packets, the writer's output, headers built by
// hand where a rule turns on one field, and damaged files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/lumen32.h"
#include "lumen/tests/filetests.h"
#include "lumen/tgafile.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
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

// Each picture x.tga used from here has its expected reading beside it as x-tgatoppm.pnm.
const std::string kRasters = std::string(HRBL_FIXTURES_DIR) + "/rasters";

// Decodes with the outside tool, so the writer is judged by something other than our own reader.
// The tool's messages are dropped to keep the log readable.
Picture Tgatoppm(const std::string& path) {
    return hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("tgatoppm " + hrbl::testing::Quote(path) + " 2>/dev/null"));
}

// An 18-byte header without ID or colour map.
Bytes Header(int type, int width, int height, int depth, int descriptor = 0) {
    Bytes h(18, 0);
    h[2] = static_cast<std::uint8_t>(type);
    h[12] = static_cast<std::uint8_t>(width);
    h[14] = static_cast<std::uint8_t>(height);
    h[16] = static_cast<std::uint8_t>(depth);
    h[17] = static_cast<std::uint8_t>(descriptor);
    return h;
}

// Goes through a real file because GetTGA takes a path. The caller owns the returned handle and
// frees it.
HGLOBAL Read(const Bytes& file) {
    return lumen::GetTGA(nullptr, Saved(file, "in.tga").c_str());
}

TEST(TgaFile, ReadsEveryTypeAsTgatoppmDoesAndWritesItBack) {
    struct Case {
        const char* file;
        int dibBits;
        const char* description;
    };
    // The rgba file expects 24 bits because the DIB made from it has no alpha channel.
    const Case cases[] = {
        {"cmap", 8, "Uncompressed"}, {"cmap-rle", 8, "RLE Compressed"}, {"rgb", 24, "Uncompressed"},
        {"rgb-rle", 24, "RLE Compressed"}, {"grey", 8, "Uncompressed"}, {"grey-rle", 8, "RLE Compressed"},
        {"rgba", 24, "Uncompressed"},
    };
    ViewerContext& ctx = Context();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kRasters + "/" + c.file + ".tga";
        const Picture expected = hrbl::testing::ReadPnm(kRasters + "/" + c.file + "-tgatoppm.pnm");
        HGLOBAL dib = lumen::GetTGA(nullptr, path.c_str());
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(PictureOf(dib), expected);
        EXPECT_EQ(ctx.ImageBitsPerPixel, c.dibBits);
        EXPECT_STREQ(ctx.MediaInfo.Description, c.description);
        EXPECT_EQ(ctx.MediaInfo.Width, expected.width);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ::MediaInfo info{};
        // Reads the header alone, from a file that the caller opens and closes. The depth it
        // leaves in the shared context has to agree with the one GetTGA left there.
        EXPECT_EQ(lumen::ReadTgaInfo(f, &info), 1);
        std::fclose(f);
        EXPECT_EQ(info.Height, expected.height);
        EXPECT_EQ(ctx.ImageBitsPerPixel, c.dibBits); // 32 bits count as 24

        const std::string out = hrbl::testing::TestPath("out.tga");
        ASSERT_EQ(lumen::WriteTgaFile(out.c_str(), dib), 0);
        EXPECT_EQ(Tgatoppm(out), expected);
        GlobalFree(dib);
    }
    // Palette pictures of 1 and 4 bits go the other way round: a BMP is written as Targa, the
    // header bytes are checked, and our own reader takes the file back.
    for (int bits : {1, 4}) {
        SCOPED_TRACE(bits);
        HGLOBAL dib = hrbl::testing::LoadBmp(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/d" + std::to_string(bits) + ".bmp");
        const std::string out = hrbl::testing::TestPath("small.tga");
        ASSERT_EQ(lumen::WriteTgaFile(out.c_str(), dib), 0);
        const Bytes written = hrbl::testing::ReadBytes(out);
        // In turn these are the flag for a colour map, the image type for uncompressed
        // colour-mapped data, the low byte of the map length and the pixel depth. With 4 bits the
        // map has 1 << 4 = 16 entries.
        EXPECT_EQ(written[1], 1);
        EXPECT_EQ(written[2], 1);
        EXPECT_EQ(written[5], 1 << bits);
        EXPECT_EQ(written[16], bits);
        HGLOBAL back = lumen::GetTGA(nullptr, out.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(PictureOf(back), PictureOf(dib));
        BITMAPINFOHEADER h;
        // 40 bytes are the size of a BITMAPINFOHEADER. Copying it out allows the lock to be
        // released before the check.
        std::memcpy(&h, GlobalLock(back), 40);
        GlobalUnlock(back);
        EXPECT_EQ(h.biBitCount, bits);
        GlobalFree(back);
        GlobalFree(dib);
    }
}

TEST(TgaFile, HeadersAndPacketsBuiltByHand) {
    Context();
    {
        SCOPED_TRACE("16-bit pixels widen each component by 255/31");
        Bytes file = Header(2, 2, 1, 16);
        // Low byte first, the pixels are 0x7FFF and 0x0421. The first has 31 in each five-bit
        // component, which gives 255. The second has 1 in each, and 1 * 255 / 31 is cut to 8.
        file.insert(file.end(), {0xFF, 0x7F, 0x21, 0x04});
        HGLOBAL dib = Read(file);
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(PictureOf(dib), (Picture{2, 1, {0xFFFFFF, 0x080808}}));
        GlobalFree(dib);
    }
    {
        SCOPED_TRACE("a repeat count of 127 gives 128 pixels, and runs carry into the next row");
        Bytes file = Header(11, 100, 2, 8);
        // The top bit of 0xFF marks a repeat and the other seven bits hold 127, so 128 pixels of
        // 0x40 follow. They fill the first row of 100 and columns 0 to 27 of the second. The bytes
        // 0 to 71 then fill columns 28 to 99, ending in 0x47.
        file.insert(file.end(), {0xFF, 0x40, 0x48});
        for (int i = 0; i < 72; ++i)
            file.push_back(static_cast<std::uint8_t>(i));
        HGLOBAL dib = Read(file);
        ASSERT_NE(dib, nullptr);
        const Picture p = PictureOf(dib);
        EXPECT_EQ(p.at(0, 1), 0x404040u); // the file's first row is the bottom one
        EXPECT_EQ(p.at(99, 1), 0x404040u);
        EXPECT_EQ(p.at(27, 0), 0x404040u);
        EXPECT_EQ(p.at(28, 0), 0x000000u);
        EXPECT_EQ(p.at(99, 0), 0x474747u);
        GlobalFree(dib);
    }
    {
        SCOPED_TRACE("top-down and bottom-up files of reversed rows give the same DIB");
        // Descriptor bit 0x20 says that the first row in the file is the top one. Both files show
        // 1 2 above 3 4, so the second stores the row 3 4 first.
        Bytes top = Header(3, 2, 2, 8, 0x20), bottom = Header(3, 2, 2, 8, 0);
        top.insert(top.end(), {1, 2, 3, 4});
        bottom.insert(bottom.end(), {3, 4, 1, 2});
        HGLOBAL a = Read(top);
        HGLOBAL b = Read(bottom);
        ASSERT_TRUE(a && b);
        // Compares the whole memory blocks and not just the pictures, so the headers and the
        // stored row order have to agree too.
        EXPECT_EQ(hrbl::testing::BytesOf(a), hrbl::testing::BytesOf(b));
        GlobalFree(a);
        GlobalFree(b);
    }
    Bytes mapFromOne = Header(1, 2, 1, 8);
    // Byte 1 announces a map, byte 3 is its first index, byte 5 its length and byte 7 the bits per
    // entry. Two entries of three bytes and two pixels follow.
    mapFromOne[1] = 1;
    mapFromOne[3] = 1;
    mapFromOne[5] = 2;
    mapFromOne[7] = 24;
    mapFromOne.insert(mapFromOne.end(), {0, 0, 0, 9, 9, 9, 0, 1});
    Bytes noMap = Header(1, 2, 1, 8);
    noMap.insert(noMap.end(), {0, 1});
    Bytes badDescriptor = Header(2, 1, 1, 24, 0x40);
    badDescriptor.insert(badDescriptor.end(), {1, 2, 3});
    // The first three files carry their pixel bytes as well, so it is not missing data that makes
    // the reader refuse them.
    for (const auto& [what, file] : std::vector<std::pair<const char*, Bytes>>{
             {"a map from entry 1", mapFromOne},
             {"colour-mapped without a map", noMap},
             {"descriptor bits 6-7", badDescriptor},
             {"grey of 4 bits", Header(3, 2, 2, 4)},
             {"true colour of 8 bits", Header(2, 2, 2, 8)},
             {"type 4", Header(4, 2, 2, 8)},
             {"the widest picture", Header(2, 0, 0, 24)},
         }) {
        SCOPED_TRACE(what);
        EXPECT_EQ(Read(file), nullptr);
    }
}

TEST(TgaFile, TruncatedFilesTellOnceAndDamagedOnesNeverCrash) {
    Context();
    Bytes cut = hrbl::testing::ReadBytes(kRasters + "/rgb.tga");
    cut.resize(cut.size() - 10);
    // The expected message has to be queued before the read that raises it. No pending script
    // afterwards shows that it was asked for.
    win::modal_testing::Script(win::ModalKind::MessageBox, "Error reading file", {});
    EXPECT_EQ(Read(cut), nullptr);
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);

    // Damaged copies may show the reading or memory message; none is left open.
    win::modal_testing::SetStrict(false);
    const std::string path = hrbl::testing::TestPath("damaged.tga");
    for (const char* name : {"cmap-rle.tga", "rgb-rle.tga", "grey-rle.tga", "rgba.tga"})
        hrbl::testing::ForEachMutation(hrbl::testing::ReadBytes(kRasters + "/" + name), [&](const hrbl::testing::Mutation& m) {
            // Saved and TestPath have to lead to the same file here, since the read below uses the
            // path made before the loop.
            Saved(m.bytes, "damaged.tga");
            if (HGLOBAL dib = lumen::GetTGA(nullptr, path.c_str()))
                GlobalFree(dib);
        }, 150);
    for (const win::ModalRequest& r : win::modal_testing::Seen())
        EXPECT_TRUE(r.text == "Error reading file" || r.text == "Couldn't allocate memory!") << r.text;
    // Puts the shared message box state back for the tests that run after this one.
    win::modal_testing::Reset();
    win::modal_testing::SetStrict(true);
}

} // namespace
