// The bitmap file reader and writer: netpbm's and ImageMagick's files at
// every header kind and depth, the layouts no tool here writes built from
// them byte by byte, and damaged files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/bmpfile.h"
#include "lumen/lumen32.h"
#include "lumen/tests/filetests.h"
#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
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

const std::string kImages = HRBL_IMAGE_FIXTURE_DIR;
const std::string kRasters = std::string(HRBL_FIXTURES_DIR) + "/rasters";

// Bitmap fields are little-endian. The top byte is widened to unsigned before the shift, because
// 0x80 or more shifted by 24 would run into the sign bit of an int. The caller must make sure that
// four bytes exist at the offset.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes Netpbm(int depth) {
    return hrbl::testing::ReadBytes(kImages + "/d" + std::to_string(depth) + ".bmp");
}

// netpbm writes 40-byte headers with the pixels right after the table.
std::size_t BitsAt(const Bytes& file) {
    return Get32(file, 10);
}

// The 68 further bytes of a version-4 header (masks, colour space, gamma),
// all zero: what a plain BI_RGB picture carries.
Bytes Version4(Bytes file) {
    // Offset 54 is the end of the 14-byte file header and the 40-byte information header, so the
    // colour table and pixels move up by 68. The header size becomes 40 + 68 = 108, the pixel
    // offset grows by the same 68, and the file size is taken after the insertion.
    file.insert(file.begin() + 54, 68, 0);
    Set32(file, 14, 108);
    Set32(file, 10, Get32(file, 10) + 68);
    Set32(file, 2, static_cast<std::uint32_t>(file.size()));
    return file;
}

// Rows stored from the top line, the height negative.
Bytes TopDown(Bytes file) {
    // The input must be stored bottom-up with a positive height, since the height serves as the
    // row count here and is negated at the end.
    const auto width = static_cast<int>(Get32(file, 18)), height = static_cast<int>(Get32(file, 22));
    // Rows are padded to whole 4-byte units: 13 pixels at 24 bits take 39 bytes and a stride of
    // 40. The flip therefore copies whole strides, padding included.
    const std::size_t stride = gdi::DibStride(width, file[28]), bits = BitsAt(file);
    Bytes flipped = file;
    for (int y = 0; y < height; ++y)
        std::memcpy(&flipped[bits + y * stride], &file[bits + (height - 1 - y) * stride], stride);
    Set32(flipped, 22, static_cast<std::uint32_t>(-height));
    return flipped;
}

// 16 bits per pixel with 5-6-5 bit fields after the header.
Bytes Bitfields565(const Picture& p) {
    const std::size_t stride = gdi::DibStride(p.width, 16);
    // The pixels start at 14 + 40 + 12 = 66, the three 4-byte masks lying between header and rows.
    // The zero fill also supplies the row padding and the header fields not set below.
    Bytes file(14 + 40 + 12 + stride * p.height, 0);
    file[0] = 'B';
    file[1] = 'M';
    Set32(file, 2, static_cast<std::uint32_t>(file.size()));
    Set32(file, 10, 66);
    Set32(file, 14, 40);
    Set32(file, 18, p.width);
    Set32(file, 22, p.height);
    file[26] = 1;
    file[28] = 16;
    Set32(file, 30, BI_BITFIELDS);
    // The masks stand in the order red, green, blue and cover 5, 6 and 5 bits. The packing in the
    // loop below must agree with them.
    Set32(file, 54, 0xF800);
    Set32(file, 58, 0x07E0);
    Set32(file, 62, 0x001F);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint32_t c = p.at(x, y);
            // Keeps the top 5, 6 and 5 bits of a 0xRRGGBB colour. 0xFF8040 gives 31, 32 and 8,
            // packed as 0xF800 + 0x0400 + 0x0008 = 0xFC08.
            std::uint32_t v = ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31);
            std::size_t at = 66 + (p.height - 1 - y) * stride + 2 * x;
            file[at] = static_cast<std::uint8_t>(v);
            file[at + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    return file;
}

// netpbm's 4-bit picture with its rows RLE4-encoded.
Bytes Rle4() {
    Bytes file = Netpbm(4);
    const int width = static_cast<int>(Get32(file, 18)), height = static_cast<int>(Get32(file, 22));
    const std::size_t stride = gdi::DibStride(width, 4), bits = BitsAt(file);
    std::vector<std::uint8_t> indices;
    // The last stored row is the top line, so counting down hands the encoder its indices from the
    // top line on, one byte per pixel.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t b = file[bits + y * stride + x / 2];
            // The left pixel of a pair sits in the high half of the byte: 0x3A gives index 3 for
            // the even x and 10 for the odd one.
            indices.push_back(x % 2 ? b & 15 : b >> 4);
        }
    Bytes rle = gdi::EncodeRle4(indices.data(), width, height);
    // Cutting at the pixel offset keeps the headers and the colour table, which the encoded rows
    // still need. The compression, image size and file size fields are then brought into line with
    // the new data.
    file.resize(bits);
    file.insert(file.end(), rle.begin(), rle.end());
    Set32(file, 30, BI_RLE4);
    Set32(file, 34, static_cast<std::uint32_t>(rle.size()));
    Set32(file, 2, static_cast<std::uint32_t>(file.size()));
    return file;
}

// Owns a global memory handle and frees it at the end of the scope, also when an ASSERT leaves the
// test early. Do not copy it: both copies would free the same handle.
struct Block {
    HGLOBAL h = nullptr;
    explicit Block(HGLOBAL block) : h(block) {}
    ~Block() {
        if (h)
            GlobalFree(h);
    }
    // Returns a copy, so nothing points into the block once it is unlocked. The handle must not be
    // null, which the tests assert first.
    BITMAPINFOHEADER header() const {
        BITMAPINFOHEADER out;
        std::memcpy(&out, GlobalLock(h), 40);
        GlobalUnlock(h);
        return out;
    }
};

// One layout and what reading it must report. The file is a function, so that it is built inside
// the loop under its own trace; the expected picture is a file name under kRasters.
struct ReadCase {
    const char* what;
    std::function<Bytes()> file;
    std::string expected; // PNM
    DWORD compression;
    int bits;
    std::int32_t colours;
    const char* description;
    const char* reader; // the tool that reads the written file back
};

// Takes each layout through a full round: the decoded block must equal the reference picture, and
// after writing, an outside tool must read the same picture from the new file. The second half
// keeps a reader and writer that share a mistake from agreeing with each other.
TEST(BmpFile, ReadsEveryLayoutAsTheToolsDoAndWritesItBack) {
    auto file = [](std::string path) { return [path] { return hrbl::testing::ReadBytes(path); }; };
    const std::vector<ReadCase> cases = {
        {"netpbm 1-bit", [] { return Netpbm(1); }, "d1.pnm", BI_RGB, 1, 2, "Uncompressed", "bmptopnm"},
        {"netpbm 4-bit", [] { return Netpbm(4); }, "d4.pnm", BI_RGB, 4, 16, "Uncompressed", "bmptopnm"},
        {"netpbm 8-bit", [] { return Netpbm(8); }, "d8.pnm", BI_RGB, 8, 256, "Uncompressed", "bmptopnm"},
        {"netpbm 24-bit", [] { return Netpbm(24); }, "d24.pnm", BI_RGB, 24, 16777216, "Uncompressed", "bmptopnm"},
        {"core header 1-bit", file(kRasters + "/os2-d1.bmp"), "d1.pnm", BI_RGB, 1, 2, "Uncompressed", "bmptopnm"},
        {"core header 4-bit", file(kRasters + "/os2-d4.bmp"), "d4.pnm", BI_RGB, 4, 16, "Uncompressed", "bmptopnm"},
        {"core header 8-bit", file(kRasters + "/os2-d8.bmp"), "d8.pnm", BI_RGB, 8, 256, "Uncompressed", "bmptopnm"},
        {"core header 24-bit", file(kRasters + "/os2-d24.bmp"), "d24.pnm", BI_RGB, 24, 16777216, "Uncompressed", "bmptopnm"},
        {"version-4 header", [] { return Version4(Netpbm(8)); }, "d8.pnm", BI_RGB, 8, 256, "Uncompressed", "bmptopnm"},
        {"top-down 24-bit", [] { return TopDown(Netpbm(24)); }, "d24.pnm", BI_RGB, 24, 16777216, "Uncompressed", "bmptopnm"},
        {"top-down 1-bit", [] { return TopDown(Netpbm(1)); }, "d1.pnm", BI_RGB, 1, 2, "Uncompressed", "bmptopnm"},
        // netpbm refuses ImageMagick's RLE8 rows, so ImageMagick reads them.
        {"ImageMagick RLE8", file(kRasters + "/rle8.bmp"), "runs.ppm", BI_RLE8, 8, 256, "RLE Compressed", "convert"},
        {"RLE4", Rle4, "d4.pnm", BI_RLE4, 4, 16, "RLE Compressed", "bmptopnm"},
    };
    ViewerContext& ctx = Context();
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = c.file();
        const std::string path = Saved(bytes, "in.bmp");
        const Picture expected = hrbl::testing::ReadPnm(kRasters + "/" + c.expected);
        // The context is shared by all cases, so it is cleared to keep one case's values from
        // satisfying the checks of the next.
        std::memset(&ctx.MediaInfo, 0, sizeof ctx.MediaInfo);
        Block dib(lumen::ReadBmpFile(path.c_str()));
        ASSERT_NE(dib.h, nullptr);
        EXPECT_EQ(PictureOf(dib.h), expected);
        const BITMAPINFOHEADER h = dib.header();
        // This holds for the top-down cases too: the reader must turn their rows over and hand
        // back a positive height.
        EXPECT_GT(h.biHeight, 0);
        EXPECT_EQ(h.biCompression, c.compression);
        EXPECT_EQ(ctx.MediaInfo.Width, expected.width);
        EXPECT_EQ(ctx.MediaInfo.Height, expected.height);
        EXPECT_EQ(ctx.MediaInfo.Colors, c.colours);
        EXPECT_EQ(ctx.MediaInfo.Planes, 1);
        EXPECT_STREQ(ctx.MediaInfo.Description, c.description);
        EXPECT_EQ(ctx.ImageCompression, static_cast<std::int32_t>(c.compression));
        EXPECT_EQ(ctx.ImageBitsPerPixel, c.bits);

        const std::string written = hrbl::testing::TestPath("out.bmp");
        ASSERT_EQ(lumen::WriteBmpFile(dib.h, written.c_str()), 1);
        // bmptopnm writes to standard output by itself, while convert must be told to with ppm:-.
        // Error output is dropped, so a tool that fails shows up as a picture that does not match.
        const std::string command = std::string(c.reader) + " " + hrbl::testing::Quote(written) +
                                    (std::string(c.reader) == "convert" ? " ppm:-" : "") + " 2>/dev/null";
        EXPECT_EQ(hrbl::testing::ParsePnm(hrbl::testing::CommandOutput(command)), expected) << command;
    }
}

TEST(BmpFile, KeepsWhatTheFileSaysAboutItsLayout) {
    Context();
    {
        SCOPED_TRACE("a core header becomes an information header with the table in 4-byte entries");
        Block dib(lumen::ReadBmpFile((kRasters + "/os2-d8.bmp").c_str()));
        ASSERT_NE(dib.h, nullptr);
        const BITMAPINFOHEADER h = dib.header();
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biClrUsed, 256u);
        EXPECT_EQ(h.biClrImportant, 256u);
        const Bytes file = hrbl::testing::ReadBytes(kRasters + "/os2-d8.bmp");
        const Bytes block = hrbl::testing::BytesOf(dib.h);
        // The core file's table starts at 14 + 12 = 26 with 3-byte entries, the block's at 40 with
        // 4-byte entries. Entry 77 is thus compared from file byte 257 to block byte 348; the
        // fourth byte is not compared.
        for (int i : {0, 1, 77, 255})
            EXPECT_EQ(Bytes(block.begin() + 40 + 4 * i, block.begin() + 43 + 4 * i),
                      Bytes(file.begin() + 26 + 3 * i, file.begin() + 29 + 3 * i)) << i;
    }
    {
        SCOPED_TRACE("RLE8 data stays compressed, byte for byte");
        const Bytes file = hrbl::testing::ReadBytes(kRasters + "/rle8.bmp");
        Block dib(lumen::ReadBmpFile((kRasters + "/rle8.bmp").c_str()));
        ASSERT_NE(dib.h, nullptr);
        const Bytes block = hrbl::testing::BytesOf(dib.h);
        const std::size_t bits = Get32(file, 10);
        // The block is the file without its 14-byte file header, so every file offset drops by 14
        // inside it.
        ASSERT_EQ(block.size(), file.size() - 14);
        EXPECT_TRUE(std::equal(file.begin() + bits, file.end(), block.begin() + (bits - 14)));
    }
    {
        // netpbm takes every 16-bit picture as 5-5-5; ImageMagick reads the masks.
        SCOPED_TRACE("16-bit masks and pixels are kept as stored");
        const Bytes file = Bitfields565(hrbl::testing::ReadPnm(kRasters + "/d24.pnm"));
        const std::string in = Saved(file, "565.bmp");
        Block dib(lumen::ReadBmpFile(in.c_str()));
        ASSERT_NE(dib.h, nullptr);
        const Bytes block = hrbl::testing::BytesOf(dib.h);
        ASSERT_EQ(block.size(), file.size() - 14);
        // The masks directly follow the 40-byte header in both, so this one comparison covers
        // masks and pixels.
        EXPECT_TRUE(std::equal(file.begin() + 54, file.end(), block.begin() + 40));
        EXPECT_EQ(Context().MediaInfo.Colors, 65536);
        const std::string out = hrbl::testing::TestPath("565-out.bmp");
        ASSERT_EQ(lumen::WriteBmpFile(dib.h, out.c_str()), 1);
        auto convert = [](const std::string& path) {
            return hrbl::testing::CommandOutput("convert " + hrbl::testing::Quote(path) + " ppm:- 2>/dev/null");
        };
        // The reference is the input file as ImageMagick shows it, not d24.pnm, because packing to
        // 5-6-5 has dropped the low bits. The check for empty output matters: if convert failed on
        // both files, two empty results would compare equal.
        const Bytes expected = convert(in);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(convert(out), expected);
    }
    {
        SCOPED_TRACE("a bare DIB reads from its first byte");
        Bytes bare = Netpbm(24);
        // Without the file header the information header comes first, and there is no stored pixel
        // offset to consult.
        bare.erase(bare.begin(), bare.begin() + 14);
        Block dib(lumen::ReadBmpFile(Saved(bare, "bare.dib").c_str()));
        ASSERT_NE(dib.h, nullptr);
        EXPECT_EQ(PictureOf(dib.h), hrbl::testing::ReadPnm(kRasters + "/d24.pnm"));
    }
    {
        SCOPED_TRACE("the pixels are read right after the table, whatever offset the file header names");
        Bytes gap = Netpbm(8);
        const std::size_t bits = BitsAt(gap);
        // The 16 filler bytes are expected as the first pixel bytes of the block. The 32 bytes
        // compared are that filler and the first 16 real ones.
        gap.insert(gap.begin() + bits, 16, 0xAA);
        Set32(gap, 10, static_cast<std::uint32_t>(bits + 16));
        Block dib(lumen::ReadBmpFile(Saved(gap, "gap.bmp").c_str()));
        ASSERT_NE(dib.h, nullptr);
        const Bytes block = hrbl::testing::BytesOf(dib.h);
        EXPECT_TRUE(std::equal(gap.begin() + bits, gap.begin() + bits + 32, block.begin() + (bits - 14)));
    }
    {
        SCOPED_TRACE("the information reports the stored height, sign included");
        const std::string path = Saved(TopDown(Netpbm(24)), "top.bmp");
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ::MediaInfo info{};
        ASSERT_EQ(lumen::GetBmpInfo(f, &info), 1);
        std::fclose(f);
        EXPECT_EQ(info.Width, 13);
        // GetBmpInfo keeps the sign, unlike ReadBmpFile, which reports the positive height of the
        // rows it has turned over.
        EXPECT_EQ(info.Height, -7);
        EXPECT_EQ(info.Colors, 16777216);
        EXPECT_EQ(info.Planes, 1);
        EXPECT_EQ(Context().ImageBitsPerPixel, 24);
    }
}

// For uncompressed rows the block size must come from width, height and depth, whatever the image
// size field says or the file holds. For RLE the size cannot be computed that way, so the file's
// length is the limit.
TEST(BmpFile, UncompressedRowsAreAlwaysWholeAndRleIsBoundedByTheFile) {
    Context();
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        std::size_t blockAtMost; // 0: exactly the header, table and full rows
    };
    const Bytes good = Netpbm(8);
    const std::size_t full = good.size() - 14;
    const std::vector<Case> cases = {
        {"image size 0", [](Bytes& b) { Set32(b, 34, 0); }, 0},
        {"image size below stride x height", [](Bytes& b) { Set32(b, 34, 5); }, 0},
        {"image size of 4 GiB", [](Bytes& b) { Set32(b, 34, 0xFFFFFFF0u); }, 0},
        {"rows cut short", [](Bytes& b) { b.resize(b.size() - 50); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        c.change(bytes);
        Block dib(lumen::ReadBmpFile(Saved(bytes, "in.bmp").c_str()));
        ASSERT_NE(dib.h, nullptr);
        EXPECT_EQ(GlobalSize(dib.h), full);
        // Only files of full length are compared as pictures; the one cut short has no stored
        // pixels for its missing rows.
        if (bytes.size() == good.size()) {
            EXPECT_EQ(PictureOf(dib.h), hrbl::testing::ReadPnm(kRasters + "/d8.pnm"));
        }
    }
    {
        SCOPED_TRACE("an RLE image size beyond the file");
        Bytes rle = hrbl::testing::ReadBytes(kRasters + "/rle8.bmp");
        Set32(rle, 34, 0x7FFFFFFF);
        Block dib(lumen::ReadBmpFile(Saved(rle, "rle.bmp").c_str()));
        ASSERT_NE(dib.h, nullptr);
        EXPECT_EQ(GlobalSize(dib.h), rle.size() - 14);
        // The stored size of 0x7FFFFFFF must be replaced in the returned header by the bytes that
        // really follow the pixel offset, so that later users of the block stay inside it.
        EXPECT_EQ(dib.header().biSizeImage, rle.size() - Get32(rle, 10));
    }
}

TEST(BmpFile, RefusesWhatIsNoBitmapWeRead) {
    Context();
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
    };
    // Apart from the first, each change damages one property of a good 8-bit file, using the file
    // offsets 18 width, 22 height, 28 depth, 30 compression and 46 colours used. The billion
    // pixels are 32,768 x 32,768 = 1,073,741,824, and height 0x80000000 has no positive
    // counterpart in 32 bits.
    const std::vector<Case> cases = {
        {"a 124-byte header", [](Bytes& b) { b = hrbl::testing::ReadBytes(kRasters + "/v5.bmp"); }},
        {"an empty file", [](Bytes& b) { b.clear(); }},
        {"the file header alone", [](Bytes& b) { b.resize(14); }},
        {"no pixels at all", [](Bytes& b) { b.resize(BitsAt(b)); }},
        {"width 0", [](Bytes& b) { Set32(b, 18, 0); }},
        {"height 0", [](Bytes& b) { Set32(b, 22, 0); }},
        {"a billion pixels", [](Bytes& b) { Set32(b, 18, 1 << 15); Set32(b, 22, 1 << 15); }},
        {"the widest negative height", [](Bytes& b) { Set32(b, 22, 0x80000000u); }},
        {"7 bits per pixel", [](Bytes& b) { b[28] = 7; }},
        {"RLE8 at 24 bits", [](Bytes& b) { b[28] = 24; Set32(b, 30, BI_RLE8); }},
        {"a top-down RLE8", [](Bytes& b) { Set32(b, 30, BI_RLE8); Set32(b, 22, static_cast<std::uint32_t>(-7)); }},
        {"JPEG compression", [](Bytes& b) { Set32(b, 30, 4); }},
        {"4 billion colours", [](Bytes& b) { Set32(b, 46, 0xFFFFFFFFu); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = Netpbm(8);
        c.change(bytes);
        const std::string path = Saved(bytes, "in.bmp");
        EXPECT_EQ(lumen::ReadBmpFile(path.c_str()), nullptr);
    }
    EXPECT_EQ(lumen::ReadBmpFile(hrbl::testing::TestPath("missing.bmp").c_str()), nullptr);
}

TEST(BmpFile, AShortWriteIsAFailure) {
    Block dib(hrbl::testing::LoadBmp(kImages + "/d24.bmp"));
    // On Linux this device opens normally and then fails writes for lack of space, so the failure
    // comes after the opening. The next call fails at the opening itself, its folder being absent.
    EXPECT_EQ(lumen::WriteBmpFile(dib.h, "/dev/full"), 0);
    EXPECT_EQ(lumen::WriteBmpFile(dib.h, hrbl::testing::TestPath("no/such/folder/x.bmp").c_str()), 0);
}

TEST(BmpFile, DamagedFilesNeverCrashTheReader) {
    Context();
    // The starting files differ in header kind, depth, row order and compression, so the damage
    // reaches different branches of the reader.
    const std::vector<Bytes> goods = {
        Netpbm(1), Netpbm(24), TopDown(Netpbm(4)), Version4(Netpbm(8)), Rle4(),
        hrbl::testing::ReadBytes(kRasters + "/os2-d8.bmp"), hrbl::testing::ReadBytes(kRasters + "/rle8.bmp"),
    };
    const std::string path = hrbl::testing::TestPath("damaged.bmp");
    for (const Bytes& good : goods)
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            // Each mutation overwrites the same file, which both readers below then open by path.
            Saved(m.bytes, "damaged.bmp");
            if (HGLOBAL dib = lumen::ReadBmpFile(path.c_str())) {
                // A flipped size bit may ask for a big picture; decode the small ones.
                BITMAPINFOHEADER h;
                std::memcpy(&h, GlobalLock(dib), 40);
                GlobalUnlock(dib);
                // The product is formed in 64 bits: 65,536 x 65,536 would wrap to 0 in 32 bits and
                // pass as small. Pictures of 65,536 pixels or more are read but not decoded, which
                // keeps the run short.
                if (std::int64_t(h.biWidth) * h.biHeight < (1 << 16))
                    PictureOf(dib);
                GlobalFree(dib);
            }
            if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
                ::MediaInfo info{};
                // Runs even when ReadBmpFile refused the file, since this function parses the
                // header on its own call. Its result is ignored; the test asks only that it
                // returns.
                lumen::GetBmpInfo(f, &info);
                std::fclose(f);
            }
        }, 200);
}

} // namespace
