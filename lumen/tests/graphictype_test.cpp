// Naming a file's image format by its signature: files the real tools
// wrote, and headers built by hand where a rule turns on one byte.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/exports.h"
#include "lumen/graphictype.h"
#include "lumen/lumen32.h"
#include "lumen/tests/filetests.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testenv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using lumentest::Saved;

const std::string kRasters = std::string(HRBL_FIXTURES_DIR) + "/rasters";
// Put into the type before each call. Finding it there afterwards proves that a failed detection
// left the caller's variable alone; it equals none of the types expected below.
constexpr std::uint16_t kUntouched = 0xBEEF;

// A 128-byte PCX header: maker 10, version 5, the encoding, depth and planes.
Bytes Pcx(int encoding, int bits, int planes) {
    Bytes h(128, 0);
    h[0] = 10;
    h[1] = 5;
    h[2] = static_cast<std::uint8_t>(encoding);
    h[3] = static_cast<std::uint8_t>(bits);
    h[65] = static_cast<std::uint8_t>(planes);
    return h;
}

// 2048 bytes of overview area, then the image pack information sector.
Bytes PhotoCd() {
    Bytes b(4096, 0);
    const char mark[] = "PCD_IPI";
    // Copies the seven letters without the closing zero of the string.
    std::copy(mark, mark + 7, b.begin() + 2048);
    return b;
}

// The given bytes padded with zeros to size; a size below their number would cut them off.
Bytes Bytes14(std::initializer_list<std::uint8_t> start, std::size_t size) {
    Bytes b(start);
    b.resize(size, 0);
    return b;
}

TEST(DetectGraphicFileType, NamesEachSignatureInItsOrder) {
    // The library state outlives a single test, so it is set up only when no earlier test has done
    // so.
    if (!lumen::State().context)
        lumen::Init(nullptr);
    ViewerContext& ctx = *lumen::State().context;
    auto file = [](const char* name) { return hrbl::testing::ReadBytes(kRasters + "/" + name); };
    Bytes bare = hrbl::testing::ReadBytes(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/d8.bmp");
    // Without the 14-byte file header the data starts straight at the information header and has
    // no "BM" to recognise.
    bare.erase(bare.begin(), bare.begin() + 14);
    Bytes tooShortBmp = file("os2-d1.bmp");
    tooShortBmp.resize(50);
    Bytes shortPcx = Pcx(1, 8, 1);
    // The fields at 0 to 3 and 65 all survive the cut, so only the missing end of the 128-byte
    // header can cause the refusal.
    shortPcx.resize(100);
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint16_t type; // kUntouched: not recognised
        // The byte order is kept even when the type is refused: "MM" followed by 43 leaves 1 here
        // while the type stays untouched.
        int bigEndian = -1; // the TIFF byte order it leaves, -1 when not TIFF
    };
    const std::vector<Case> cases = {
        {"GIF", file("d24.gif"), 202},
        {"JPEG", file("d24.jpg"), 203},
        {"PNG", file("d24.png"), 209},
        {"TIFF, Intel order", file("d24-ii.tif"), 208, 0},
        {"TIFF, Motorola order", file("d24-mm.tif"), 208, 1},
        {"TIFF order without 42", Bytes14({'M', 'M', 0, 43}, 16), kUntouched, 1},
        {"bitmap, information header", hrbl::testing::ReadBytes(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/d24.bmp"), 201},
        {"bitmap, core header", file("os2-d1.bmp"), 201},
        // 14 + 40 bytes must be there even for a core header.
        {"bitmap shorter than a 40-byte read", tooShortBmp, kUntouched},
        {"bitmap, 124-byte header", file("v5.bmp"), kUntouched},
        {"bare DIB", bare, kUntouched},
        {"OS/2 icon", Bytes14({'I', 'C'}, 64), 1},
        {"OS/2 pointer", Bytes14({'P', 'T'}, 64), 2},
        {"PCX, 8 bits", file("d8.pcx"), 205},
        {"PCX, 24 bits", file("d24.pcx"), 205},
        {"PCX, 8 bits in 3 planes", Pcx(1, 8, 3), 205},
        {"PCX, 1 bit in 4 planes", Pcx(1, 1, 4), 205},
        {"PCX, 1 bit in 5 planes", Pcx(1, 1, 5), kUntouched},
        {"PCX, 4 bits in 2 planes", Pcx(1, 4, 2), kUntouched},
        {"PCX, 2 bits", Pcx(1, 2, 1), kUntouched},
        {"PCX, not RLE", Pcx(0, 8, 1), kUntouched},
        {"PCX header cut short", shortPcx, kUntouched},
        {"Photo CD image pack", PhotoCd(), 204},
        {"empty file", {}, kUntouched},
        {"text", Bytes14({'h', 'e', 'l', 'l', 'o'}, 200), kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, or the order left by a TIFF would still be there for the cases
        // after it.
        ctx.TiffBigEndian = -1;
        std::uint16_t type = kUntouched;
        // All cases are saved under the same name without an extension, so only the contents can
        // decide the type.
        const int found = lumen::DetectGraphicFileType(Saved(c.bytes, "file").c_str(), &type);
        EXPECT_EQ(found, c.type != kUntouched ? 1 : 0);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ctx.TiffBigEndian, c.bigEndian);
    }
    // A file that can't be opened gives 0 and leaves the type alone, as unknown contents do.
    std::uint16_t type = kUntouched;
    EXPECT_EQ(lumen::DetectGraphicFileType(hrbl::testing::TestPath("missing").c_str(), &type), 0);
    EXPECT_EQ(type, kUntouched);
}

} // namespace

namespace {

// lumen-image picks the reader by the signature (Targa by its name) and
// writes PAM, which netpbm turns back into the tools' pictures.
TEST(LumenImageTool, ReadsEachFormatByItsSignature) {
    // Each fixture is paired with the stored picture it must decode to.
    const std::pair<const char*, const char*> cases[] = {
        {"os2-d8.bmp", "d8.pnm"},          {"rle8.bmp", "runs.ppm"},          {"photo256-il.gif", "photo256-il-giftopnm.pnm"},
        {"photo.jpg", "photo-djpeg.pnm"},  {"adam7.png", "adam7-pngtopnm.pnm"}, {"d4.pcx", "d4-pcxtoppm.pnm"},
        {"rgb-rle.tga", "rgb-rle-tgatoppm.pnm"},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        // pamtopnm turns the PAM output into a form ParsePnm can compare. Its error output is
        // dropped, so a failure of either program shows up as a different picture.
        const std::string command = std::string(HRBL_LUMEN_IMAGE) + " " + hrbl::testing::Quote(kRasters + "/" + file) +
                                    " | pamtopnm 2>/dev/null";
        EXPECT_EQ(hrbl::testing::ParsePnm(hrbl::testing::CommandOutput(command)),
                  hrbl::testing::ReadPnm(kRasters + "/" + expected));
    }
    // No pipe here, because the shell would then report the status of the last command and hide
    // that of lumen-image. The 124-byte header that detection doesn't recognise must give a
    // failing status.
    EXPECT_NE(hrbl::testing::RunCommand(std::string(HRBL_LUMEN_IMAGE) + " " +
                                        hrbl::testing::Quote(kRasters + "/v5.bmp") + " 2>/dev/null"), 0);
}

} // namespace
