// Photo CD image packs written by ImageMagick: each resolution decoded from
// its YCC planes against ImageMagick's own decoding, the resolution mask of
// whole and cut files, the calls by ordinal, and damaged packs.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/graphictype.h"
#include "lumen/photocd.h"
#include "lumen/tests/filetests.h"
#include "platform/base/memory.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"

namespace {

using namespace win;
using hrbl::testing::Picture;
using hrbl::testing::PictureOf;
using Bytes = std::vector<std::uint8_t>;
using lumentest::Saved;

// The photograph as an image pack, made once by ImageMagick's writer.
std::string Pack() {
    const std::string out = hrbl::testing::TestPath("photo.pcd");
    const std::string photo = std::string(HRBL_IMAGE_FIXTURE_DIR) + "/photo.bmp";
    // The "!" makes ImageMagick take 768 x 512 exactly instead of keeping the photograph's
    // proportions; that is the size of the Base resolution tested below.
    EXPECT_EQ(hrbl::testing::RunCommand("convert " + hrbl::testing::Quote(photo) + " -resize '768x512!' " +
                                        hrbl::testing::Quote(out)), 0);
    return out;
}

// Opens a pack, chooses resolution and format, and loads. Each step runs if the one before
// returned 0, so `result` receives the first failure, or 0. The caller frees the DIB.
HGLOBAL Load(const std::string& path, int resolution, std::int16_t* result = nullptr) {
    lumen::PcdImage* image = nullptr;
    std::int16_t r = lumen::PcdOpen(path.c_str(), &image);
    HGLOBAL dib = nullptr;
    if (r == 0) {
        r = lumen::PcdSetResolution(image, resolution);
        if (r == 0)
            r = lumen::PcdSetOutputFormat(image, lumen::kPcdTrueColour);
        if (r == 0)
            r = lumen::PcdLoad(image, &dib);
        // An opened image is closed whether or not the later steps worked; if the open itself
        // failed there is nothing to close.
        EXPECT_EQ(lumen::PcdClose(image), 0);
    }
    if (result)
        *result = r;
    return dib;
}

TEST(PhotoCd, EveryResolutionAsImageMagickDecodesIt) {
    const std::string pack = Pack();
    for (int resolution : {lumen::kPcdBase16, lumen::kPcdBase4, lumen::kPcdBase}) {
        SCOPED_TRACE(resolution);
        int w = 0, h = 0;
        ASSERT_TRUE(lumen::PcdFrameSize(resolution, &w, &h));
        HGLOBAL dib = Load(pack, resolution);
        ASSERT_NE(dib, nullptr);
        const Picture ours = PictureOf(dib);
        GlobalFree(dib);
        // -size tells ImageMagick which resolution of the pack to decode, so it must come from the
        // same frame size as ours.
        const Picture theirs = hrbl::testing::ParsePnm(hrbl::testing::CommandOutput(
            "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " " + hrbl::testing::Quote(pack) +
            " -depth 8 ppm:- 2>/dev/null"));
        ASSERT_EQ(ours.width, w);
        ASSERT_EQ(ours.height, h);
        ASSERT_EQ(theirs.width, w);
        ASSERT_EQ(theirs.height, h);
        // Rounding apart the same; a wrong plane, chroma filter, row order or
        // resolution differs by far more.
        long total = 0;
        int worst = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); ++i)
            for (int shift : {0, 8, 16}) {
                const int d = std::abs(int(ours.pixels[i] >> shift & 0xFF) - int(theirs.pixels[i] >> shift & 0xFF));
                total += d;
                worst = std::max(worst, d);
            }
        const double mean = double(total) / double(ours.pixels.size() * 3);
        EXPECT_LT(mean, 0.5);
        EXPECT_LE(worst, 4);
    }
}

TEST(PhotoCd, MaskCallsAndRefusals) {
    const std::string pack = Pack();
    Bytes bytes = hrbl::testing::ReadBytes(pack);
    struct Case {
        const char* what;
        std::size_t size;
        std::uint32_t mask;
    };
    // Bit r of the mask stands for resolution r: 1 is Base/16, 2 is Base/4 and 3 is Base. 0xE has
    // all three; a cut inside Base clears bit 3 and leaves 0x6.
    const Case cases[] = {
        {"the whole pack", bytes.size(), 0xE},
        {"cut inside Base", 400000, 0x6},
        {"cut inside Base/4", 100000, 0x2},
        {"cut inside Base/16", 20000, 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Saved(Bytes(bytes.begin(), bytes.begin() + long(c.size)), "cut.pcd");
        lumen::PcdImage* image = nullptr;
        // Opening succeeds even for the pack cut at 20000 bytes, which holds no complete
        // resolution. A caller learns what can be loaded from the mask, not from the open.
        ASSERT_EQ(lumen::PcdOpen(path.c_str(), &image), 0);
        std::uint32_t mask = 0;
        EXPECT_EQ(lumen::PcdGetResolutions(image, &mask), 0);
        EXPECT_EQ(mask, c.mask);
        lumen::PcdClose(image);
        for (int r = 1; r <= 3; ++r) {
            std::int16_t result = -1;
            HGLOBAL dib = Load(path, r, &result);
            // The mask and the loader must agree: with 0x6, resolutions 1 and 2 load and 3 does
            // not.
            EXPECT_EQ(dib != nullptr, (c.mask >> r & 1) != 0);
            EXPECT_EQ(result == 0, dib != nullptr);
            if (dib)
                GlobalFree(dib);
        }
    }
    // 4 is above the three resolutions the mask reports for this pack, and is refused with a
    // non-zero result.
    std::int16_t result = 0;
    EXPECT_EQ(Load(pack, 4, &result), nullptr);
    EXPECT_NE(result, 0);

    // Called through the ordinals they are imported by.
    auto open = reinterpret_cast<lumen::PcdOrdinal<5>::Type>(lumen::PcdEntry(5));
    auto close = reinterpret_cast<lumen::PcdOrdinal<6>::Type>(lumen::PcdEntry(6));
    auto resolutions = reinterpret_cast<lumen::PcdOrdinal<14>::Type>(lumen::PcdEntry(14));
    auto load = reinterpret_cast<lumen::PcdOrdinal<3>::Type>(lumen::PcdEntry(3));
    ASSERT_TRUE(open && close && resolutions && load && lumen::PcdEntry(28) && lumen::PcdEntry(30));
    // A number without a function gives null.
    EXPECT_EQ(lumen::PcdEntry(7), nullptr);
    lumen::PcdImage* image = nullptr;
    ASSERT_EQ(open(pack.c_str(), &image), 0);
    std::uint32_t mask = 0;
    EXPECT_EQ(resolutions(image, &mask), 0);
    HGLOBAL dib = nullptr;
    EXPECT_EQ(load(image, &dib), 0); // Base unless told otherwise
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(PictureOf(dib).width, 768);
    GlobalFree(dib);
    EXPECT_EQ(close(image), 0);

    // An empty file or another format is no image pack; the type detection
    // names the pack and nothing else.
    for (const Bytes& other : {Bytes{}, Bytes(4096, 0)}) {
        const std::string path = Saved(other, "other.pcd");
        EXPECT_NE(lumen::PcdOpen(path.c_str(), &image), 0);
        // `image` still held the pack closed above, so null here shows that a failed open clears
        // the pointer.
        EXPECT_EQ(image, nullptr);
        std::uint16_t type = 0;
        EXPECT_EQ(lumen::DetectGraphicFileType(path.c_str(), &type), 0);
    }
    std::uint16_t type = 0;
    EXPECT_EQ(lumen::DetectGraphicFileType(pack.c_str(), &type), 1);
    EXPECT_EQ(type, 204);
}

TEST(PhotoCd, DamagedPacksNeverCrashTheReader) {
    const std::string path = hrbl::testing::TestPath("damaged.pcd");
    // Base/16 whole and Base/4 cut: past them there are only pixels.
    Bytes pack = hrbl::testing::ReadBytes(Pack());
    pack.resize(60000);
    hrbl::testing::ForEachMutation(pack, [&](const hrbl::testing::Mutation& m) {
        Saved(m.bytes, "damaged.pcd");
        // The smallest resolution the damaged pack still holds.
        lumen::PcdImage* image = nullptr;
        if (lumen::PcdOpen(path.c_str(), &image) != 0)
            return;
        std::uint32_t mask = 0;
        lumen::PcdGetResolutions(image, &mask);
        lumen::PcdClose(image);
        // The lowest set bit is the smallest picture, and the break stops after it, which keeps
        // each of the many rounds short.
        for (int r = 1; r <= 3; ++r)
            if (mask >> r & 1) {
                if (HGLOBAL dib = Load(path, r))
                    GlobalFree(dib);
                break;
            }
    }, 40);
}

} // namespace
