// AVI files made by ffmpeg (and RLE8 ones by a generator) read frame by
// frame against ffmpeg's own frame export, and damaged files.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/memory.h"
#include "platform/media/avifile.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"

namespace {

using namespace win;
using Bytes = std::vector<std::uint8_t>;
using hrbl::testing::Picture;

// Decodes single frames through the AVIFile calls and compares them with pictures exported
// beforehand. Frame does the whole open, decode and release sequence and returns an empty Picture
// when a step fails, so the tests read width 0 as "no frame". Exact formats are compared pixel by
// pixel, the others through MeanDifference. The last test feeds altered copies of two files
// through the same path and only needs every call to return.
std::string Media(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/media/" + name;
}

Picture Frame(const std::string& path, LONG position, LONG* length = nullptr) {
    PAVIFILE file = nullptr;
    Picture p;
    if (AVIFileOpenA(&file, path.c_str(), OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK)
        return p;
    PAVISTREAM stream = nullptr;
    if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == AVIERR_OK) {
        // Filled in before any decoding, so a caller gets the length even when the position asked
        // for has no frame.
        if (length)
            *length = AVIStreamLength(stream);
        if (PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr)) {
            // Earlier frames first, as a player steps: the RLE8 decoder
            // must give the same from any start.
            if (position > 1)
                AVIStreamGetFrame(frames, position - 2);
            if (auto* h = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, position))) {
                // The frame is one packed block: header, palette of 4-byte entries, pixels. An
                // 8-bit frame of 24 x 16 with 256 colours takes 40 + 1024 + 384 = 1448 bytes.
                const std::size_t size = h->biSize + h->biClrUsed * 4 + h->biSizeImage;
                // Copied while the frame decoder is still open, because the returned pointer
                // belongs to it.
                HGLOBAL block = hrbl::testing::BlockOf(reinterpret_cast<const std::uint8_t*>(h), size);
                p = hrbl::testing::PictureOf(block);
                GlobalFree(block);
            }
            AVIStreamGetFrameClose(frames);
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return p;
}

// The mean difference per channel: chroma upsampling differs between
// decoders at sharp colour edges, a wrong row order or channel by far more.
double MeanDifference(const Picture& a, const Picture& b) {
    long total = 0;
    for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        for (int shift : {0, 8, 16})
            total += std::abs(int((a.pixels[i] >> shift) & 255) - int((b.pixels[i] >> shift) & 255));
    // Three channels per pixel: a single channel off by 12 in a two-pixel picture gives 12 / 6 =
    // 2. An empty picture gives 0 instead of dividing by zero.
    return a.pixels.empty() ? 0.0 : double(total) / double(3 * a.pixels.size());
}

TEST(AviFile, FramesOfEveryFormatAsFfmpegDecodesThem) {
    struct Case {
        const char* file;
        LONG frame;
        const char* expected;
        int tolerance;
    } cases[] = {
        {"raw24.avi", 99, "raw24-99.ppm", 0}, {"raw24.avi", 10, "raw24-10.ppm", 0},
        {"pal8.avi", 0, "pal8-0.ppm", 0},     {"pal8.avi", 3, "pal8-3.ppm", 0},
        {"rgb16.avi", 2, "rgb16-2.ppm", 4},   {"rle8.avi", 0, "rle8-0.ppm", 0},
        {"rle8.avi", 1, "rle8-1.ppm", 0},     {"rle8.avi", 3, "rle8-3.ppm", 0},
        // Motion-JPEG: the frame's JPEG as djpeg decodes it.
        {"mjpeg.avi", 99, "mjpeg-99.ppm", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.frame));
        const Picture ours = Frame(Media(c.file), c.frame);
        const Picture theirs = hrbl::testing::ReadPnm(Media(c.expected));
        // The sizes must be settled first: MeanDifference stops at the shorter picture and gives 0
        // for an empty one, so a failed decode would pass the tolerance check.
        ASSERT_EQ(ours.width, theirs.width);
        ASSERT_EQ(ours.height, theirs.height);
        if (c.tolerance == 0)
            EXPECT_EQ(ours, theirs);
        else
            EXPECT_LE(MeanDifference(ours, theirs), c.tolerance);
    }
}

TEST(AviFile, LengthSizeAndPositionsOutside) {
    LONG length = 0;
    // Positions count from 0, so 100 is the first one past the end of a 100-frame stream.
    EXPECT_EQ(Frame(Media("raw24.avi"), 100, &length).width, 0);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(Frame(Media("raw24.avi"), -1).width, 0);
    RECT source{};
    LONG frames = 0;
    ASSERT_TRUE(QueryAviVideo(Media("mjpeg.avi").c_str(), &source, &frames));
    EXPECT_EQ(source.right, 32);
    EXPECT_EQ(source.bottom, 16);
    EXPECT_EQ(frames, 100);
    EXPECT_FALSE(QueryAviVideo(Media("people.dbf").c_str(), &source, &frames));
    EXPECT_FALSE(QueryAviVideo(hrbl::testing::TestPath("missing.avi").c_str(), &source, &frames));
}

TEST(AviFile, DamagedFilesNeverCrash) {
    for (const char* name : {"rle8.avi", "pal8.avi"}) {
        std::ifstream in(Media(name), std::ios::binary);
        const Bytes good((std::istreambuf_iterator<char>(in)), {});
        const std::string path = hrbl::testing::TestPath("damaged.avi");
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            // The temporary stream closes at the end of this statement, so the bytes are on disk
            // before Frame opens the path. Truncating keeps the tail of a longer earlier copy out
            // of a shorter one.
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(m.bytes.data()), std::streamsize(m.bytes.size()));
            for (LONG at : {0, 1, 3})
                Frame(path, at);
        }, 150);
    }
}

} // namespace
