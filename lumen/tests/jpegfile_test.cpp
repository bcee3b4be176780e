// JPEG files through libjpeg, against djpeg's and cjpeg's handling of the
// same files: baseline, progressive, grey and cut-off pictures, the writer's
// output, and damaged files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/jpegfile.h"
#include "lumen/lumen32.h"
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

// Decodes with the djpeg tool and parses its PNM output; its warnings are dropped, so a damaged
// file still yields whatever picture it managed.
Picture Djpeg(const std::string& path) {
    return hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("djpeg -pnm " + hrbl::testing::Quote(path) + " 2>/dev/null"));
}

// Pixels are packed as 0xRRGGBB, so 0x0A141E is written as the bytes 10, 20, 30; a value in the
// top byte is lost in the casts.
void WritePpm(const Picture& p, const std::string& path) {
    std::string bytes = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    for (std::uint32_t c : p.pixels) {
        bytes += static_cast<char>(c >> 16);
        bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Looks for the marker FF C2, which starts a progressive frame. The bound is written as i + 1 <
// size so that an empty file ends the loop at once instead of wrapping below zero.
bool Progressive(const Bytes& file) {
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC2)
            return true;
    return false;
}

TEST(JpegFile, ReadsAsDjpegDoes) {
    struct Case {
        const char* file;
        int dibBits;
        int interlaced;
    };
    const Case cases[] = {
        {"photo", 24, 0},
        {"photo-prog", 24, 1},
        {"photo-grey", 8, 0},
        // Cut in mid-scan: what libjpeg made of the rows it had, as djpeg shows it.
        {"photo-cut", 24, 0},
    };
    ViewerContext& ctx = Context();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kRasters + "/" + c.file + ".jpg";
        // Neither expected value is -1, so a match below proves that the reader set the field.
        ctx.Interlaced = -1;
        HGLOBAL dib = lumen::ReadJPEG1(nullptr, path.c_str());
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(PictureOf(dib), hrbl::testing::ReadPnm(kRasters + "/" + c.file + "-djpeg.pnm"));
        BITMAPINFOHEADER h;
        // The header is copied out so that it can still be checked after the unlock. This lock is
        // held until the end of the block, and the lock and unlock in the grey case nest inside
        // it.
        std::memcpy(&h, GlobalLock(dib), 40);
        if (c.dibBits == 8) {
            ASSERT_EQ(h.biClrUsed, 256u);
            const auto* table = reinterpret_cast<const RGBQUAD*>(static_cast<const std::uint8_t*>(GlobalLock(dib)) + 40);
            // A grey picture needs an identity ramp, in which index i shows as grey level i. The
            // table starts straight after the 40-byte header.
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(table[i].rgbRed == i && table[i].rgbGreen == i && table[i].rgbBlue == i) << i;
            GlobalUnlock(dib);
        }
        GlobalUnlock(dib);
        EXPECT_EQ(h.biBitCount, c.dibBits);
        EXPECT_EQ(ctx.Interlaced, c.interlaced);
        EXPECT_EQ(ctx.ImageBitsPerPixel, c.dibBits);
        EXPECT_EQ(ctx.MediaInfo.Width, 96);
        EXPECT_EQ(ctx.MediaInfo.Height, 64);
        EXPECT_EQ(ctx.MediaInfo.Colors, c.dibBits == 8 ? 256 : 16777216);
        EXPECT_STREQ(ctx.MediaInfo.Description, "Compressed");
        // The handle comes back through the return value alone; the context must not hold on to
        // it, because it is freed next.
        EXPECT_EQ(ctx.WorkDib, nullptr);
        GlobalFree(dib);

        std::FILE* f = std::fopen(path.c_str(), "rb");
        ::MediaInfo info{};
        // Cleared so that the value left by ReadJPEG1 cannot satisfy the check on ReadJpegInfo.
        ctx.ImageBitsPerPixel = 0;
        EXPECT_EQ(lumen::ReadJpegInfo(f, &info), 1);
        std::fclose(f);
        EXPECT_EQ(info.Width, 96);
        EXPECT_EQ(info.Height, 64);
        EXPECT_EQ(ctx.ImageBitsPerPixel, c.dibBits);
    }
}

TEST(JpegFile, WritesWhatCjpegWritesAtTheSameSettings) {
    ViewerContext& ctx = Context();
    const std::string source = hrbl::testing::TestPath("photo.ppm");
    ASSERT_EQ(hrbl::testing::RunCommand("bmptopnm " + hrbl::testing::Quote(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/photo.bmp") +
                                        " > " + hrbl::testing::Quote(source) + " 2>/dev/null"), 0);
    HGLOBAL photo = hrbl::testing::LoadBmp(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/photo.bmp");
    for (int progressive : {0, 1}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        // The writer takes its settings from the context, not from arguments, so these three must
        // match the switches given to cjpeg below.
        ctx.JpegQuality = 90;
        ctx.JpegOptimize = 0;
        ctx.Interlaced = progressive;
        const std::string ours = hrbl::testing::TestPath("ours.jpg"), theirs = hrbl::testing::TestPath("theirs.jpg");
        ASSERT_EQ(lumen::WriteJpegFile(ours.c_str(), photo), 0);
        ASSERT_EQ(hrbl::testing::RunCommand(std::string("cjpeg -quality 90 ") + (progressive ? "-progressive " : "") +
                                            hrbl::testing::Quote(source) + " > " + hrbl::testing::Quote(theirs)), 0);
        // Both files go through the same decoder and are compared as pixels, so a difference comes
        // from the encoding, while the files' bytes may differ.
        const Picture decoded = Djpeg(ours);
        EXPECT_EQ(decoded.width, 96);
        EXPECT_EQ(decoded, Djpeg(theirs));
        // Equal pixels do not show which mode was written, so the file itself is searched for the
        // progressive marker.
        EXPECT_EQ(Progressive(hrbl::testing::ReadBytes(ours)), progressive == 1);
    }
    GlobalFree(photo);
    // The loop ends with progressive output switched on, while the cjpeg runs below are baseline.
    ctx.Interlaced = 0;
    // Palette pictures are written through their colour tables.
    for (int bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        HGLOBAL dib = hrbl::testing::LoadBmp(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/d" + std::to_string(bits) + ".bmp");
        const std::string out = hrbl::testing::TestPath("small.jpg");
        ctx.JpegQuality = 100;
        ASSERT_EQ(lumen::WriteJpegFile(out.c_str(), dib), 0);
        // The same pixels as a PPM through cjpeg at the same quality.
        const Picture source = PictureOf(dib);
        const std::string ppm = hrbl::testing::TestPath("small.ppm"), theirs = hrbl::testing::TestPath("theirs.jpg");
        WritePpm(source, ppm);
        ASSERT_EQ(hrbl::testing::RunCommand("cjpeg -quality 100 " + hrbl::testing::Quote(ppm) + " > " +
                                            hrbl::testing::Quote(theirs)), 0);
        const Picture back = Djpeg(out);
        EXPECT_EQ(back.width, source.width);
        EXPECT_EQ(back, Djpeg(theirs));
        // Opening /dev/full succeeds and writing to it fails for lack of space, so this reaches
        // the write error and not the open error. The writer reports failure as 1 and success as
        // 0.
        EXPECT_EQ(lumen::WriteJpegFile("/dev/full", dib), 1);
        GlobalFree(dib);
    }
    EXPECT_EQ(lumen::WriteJpegFile(hrbl::testing::TestPath("x.jpg").c_str(), nullptr), 1);
}

TEST(JpegFile, DamagedAndOversizedFilesNeverCrashTheReader) {
    Context();
    Bytes huge = hrbl::testing::ReadBytes(kRasters + "/photo.jpg");
    // The baseline frame header's height and width (after FF C0, length, precision).
    for (std::size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // From the marker at i, the length is at i + 2, the precision at i + 4, the height at
            // i + 5 and the width at i + 7. All ones gives 65535 x 65535 pixels, about 12.9
            // billion bytes at three per pixel, which no longer fits 32 bits.
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
            break;
        }
    EXPECT_EQ(lumen::ReadJPEG1(nullptr, Saved(huge, "huge.jpg").c_str()), nullptr);
    const std::string path = hrbl::testing::TestPath("damaged.jpg");
    for (const char* name : {"photo.jpg", "photo-prog.jpg", "photo-grey.jpg"})
        hrbl::testing::ForEachMutation(hrbl::testing::ReadBytes(kRasters + "/" + name), [&](const hrbl::testing::Mutation& m) {
            // Each mutation overwrites the same file, which is why path can be worked out once
            // before the loops.
            Saved(m.bytes, "damaged.jpg");
            // Either outcome is accepted, since a changed byte may leave the file readable. A
            // picture that does come back belongs to the test and must be freed on each pass.
            if (HGLOBAL dib = lumen::ReadJPEG1(nullptr, path.c_str()))
                GlobalFree(dib);
            if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
                ::MediaInfo info{};
                lumen::ReadJpegInfo(f, &info);
                std::fclose(f);
            }
        }, 100);
}

} // namespace
