// FLI and FLC frames against ffmpeg's flic decoder (the script-built
// animations in tests/fixtures/flic), records and chunks built by hand where
// a rule turns on one field, and damaged files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/flifile.h"
#include "lumen/lumen32.h"
#include "lumen/tests/filetests.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "shared/mediainfo.h"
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

const std::string kFlic = std::string(HRBL_FIXTURES_DIR) + "/flic";

// The frame as colours, or an empty picture when none was read.
Picture Frame(const std::string& path, int number) {
    ViewerContext& ctx = Context();
    // The context is shared by all tests of the binary, so a failed read must also clear
    // CurrentDib; otherwise the picture of an earlier call would pass for this one.
    if (!lumen::ReadFliFrame(path.c_str(), number)) {
        EXPECT_EQ(ctx.CurrentDib, nullptr);
        return {};
    }
    return PictureOf(ctx.CurrentDib);
}

// Low byte first: 0x0302 is stored as 2, 3. Higher bits are dropped, which lets 0x8000 | 9 and
// 0xFFFF be passed as plain int.
void Put16(Bytes& b, int v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, int(v & 0xFFFF));
    Put16(b, int(v >> 16));
}
// The stored size includes the six header bytes, so a chunk of 6 data bytes says 12.
Bytes Chunk(int type, const Bytes& data) {
    Bytes c;
    Put32(c, std::uint32_t(6 + data.size()));
    Put16(c, type);
    c.insert(c.end(), data.begin(), data.end());
    return c;
}
// The size covers the 16-byte header too. Only the first 8 bytes of the header are filled in;
// resize supplies zeros for the rest, and must run before the chunks are appended.
Bytes Record(const std::vector<Bytes>& chunks, int magic = 0xF1FA) {
    Bytes body;
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes r;
    Put32(r, std::uint32_t(16 + body.size()));
    Put16(r, magic);
    Put16(r, int(chunks.size()));
    r.resize(16, 0);
    r.insert(r.end(), body.begin(), body.end());
    return r;
}
// Only the low bytes of the frame count, width and height are written, so each has to stay below
// 256. Every record adds to the frame count, whatever its magic, and the file size at offset 0
// stays 0.
Bytes Animation(int width, int height, const std::vector<Bytes>& records, int magic = 0xAF12) {
    Bytes f(128, 0);
    f[4] = std::uint8_t(magic);
    f[5] = std::uint8_t(magic >> 8);
    f[6] = std::uint8_t(records.size());
    f[8] = std::uint8_t(width);
    f[10] = std::uint8_t(height);
    for (const Bytes& r : records)
        f.insert(f.end(), r.begin(), r.end());
    return f;
}
// A 256-level colour chunk of packets (skip, first colour, count), colour i = grey i.
Bytes Colours(const std::vector<std::pair<int, int>>& packets, int type = 4) {
    Bytes d;
    Put16(d, int(packets.size()));
    for (auto [skip, count] : packets) {
        d.push_back(std::uint8_t(skip));
        d.push_back(std::uint8_t(count));
        // A stored count of 0 stands for 256 entries. Values start at 1 in every packet, so entry
        // i of a packet is grey i + 1; a picture that showed the bare indices would not match the
        // expectations below.
        for (int i = 0; i < (count ? count : 256); ++i)
            d.insert(d.end(), {std::uint8_t(i + 1), std::uint8_t(i + 1), std::uint8_t(i + 1)});
    }
    return Chunk(type, d);
}

TEST(FliFile, FramesAreFfmpegsAndTheInfoIsTheHeaders) {
    ViewerContext& ctx = Context();
    struct Case {
        const char* file;
        int first, last, width, height;
    };
    for (const Case& c : {Case{"anim.fli", 1, 6, 20, 9}, Case{"anim.flc", 2, 6, 20, 8}}) {
        SCOPED_TRACE(c.file);
        const std::string path = kFlic + "/" + c.file;
        std::string stem = c.file;
        // Replaces the dot, so "anim.fli" becomes "anim-fli" and frame 1 is compared with
        // anim-fli-f1.ppm. This works only for base names of four letters.
        stem[4] = '-';
        for (int n = c.first; n <= c.last; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(Frame(path, n), hrbl::testing::ReadPnm(kFlic + "/" + stem + "-f" + std::to_string(n) + ".ppm"));
        }
        EXPECT_EQ(ctx.FrameWidth, c.width);
        EXPECT_EQ(ctx.FrameHeight, c.height);
        EXPECT_NE(ctx.CurrentPalette, nullptr);
        // One past the last frame must give no picture, not the last one again.
        EXPECT_EQ(Frame(path, c.last + 1), Picture{});
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ::MediaInfo info{};
        ASSERT_EQ(lumen::ReadFliInfo(f, &info), 1);
        std::fclose(f);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        // For an animation the Colors field carries the number of frames, 6 in both files.
        EXPECT_EQ(info.Colors, c.last);
        EXPECT_EQ(info.Planes, 1);
        EXPECT_STREQ(info.Description, "RLE Compressed");
    }
    // Frame 0 is the first; the prefix record of the FLC is a frame of its own.
    EXPECT_EQ(Frame(kFlic + "/anim.fli", 0), Frame(kFlic + "/anim.fli", 1));
    const Picture prefix = Frame(kFlic + "/anim.flc", 1);
    EXPECT_EQ(prefix.width, 20);
    // All 160 pixels of the prefix frame have the same colour.
    EXPECT_EQ(prefix.pixels, std::vector<std::uint32_t>(20 * 8, prefix.pixels[0]));
    // 100 bytes are fewer than the 128 of a file header, so the info reader has to return 0.
    std::FILE* f = std::fopen(Saved(Bytes(100, 0), "short.fli").c_str(), "rb");
    ::MediaInfo info{};
    EXPECT_EQ(lumen::ReadFliInfo(f, &info), 0);
    std::fclose(f);
}

TEST(FliFile, ChunksBuiltByHand) {
    Context();
    // Copy chunk of a 3 x 2 picture: indices 1..6.
    const Bytes pixels = Chunk(16, {1, 2, 3, 4, 5, 6});
    auto grey = [](int i) { return std::uint32_t(i) * 0x010101; };
    struct Case {
        const char* what;
        Bytes file;
        int frame;
        Picture expected;
    };
    Bytes lastPixel;
    Put16(lastPixel, 2); // two lines
    // The two top bits 10 mark a word whose low byte is the last pixel of the line, needed at
    // width 3 because packets write pairs. The pair (7, 8) fills x 0 and 1, and 9 goes to x 2,
    // shown as greys 8, 9 and 10.
    Put16(lastPixel, 0x8000 | 9); // last pixel of line 0
    Put16(lastPixel, 1);          // one packet
    lastPixel.insert(lastPixel.end(), {0, 1, 7, 8}); // skip 0, one pair (7, 8)
    Put16(lastPixel, 0xFFFF);     // skip one line
    Put16(lastPixel, 2);          // two packets on line 2...
    // 0xFF is -1: one pair, repeated once. It follows as 0x0302, that is 2 at x 1 and 3 at x 2,
    // while x 0 keeps index 0 and shows as grey 1.
    lastPixel.insert(lastPixel.end(), {0, 0, 1, 0xFF}); // ...a 0/0 packet (no pixels), then one pair at x 1
    Put16(lastPixel, 0x0302);
    Bytes outside;
    Put16(outside, 1); // byte delta from line 1, 3 lines: lines 2 and 3 are outside
    Put16(outside, 3);
    outside.insert(outside.end(), {2, 1, 3, 9, 9, 9, 0, 0xFB, 4, 1, 0, 1, 5, 1, 0, 1, 5});
    // Expected greys are the index plus 1. A count of 0 makes the skip of 7 irrelevant, and index
    // 1 is still grey 2. Ten colours from entry 250 reach only 250 to 255, so indices 1 to 6 stay
    // black. With type 11, index 1 holds 2 and shows as 2 * 4 = 8, while index 6 has no entry in a
    // packet of six and stays black.
    const Case cases[] = {
        {"a last-pixel word at an odd width, a skipped line and an empty packet",
         Animation(3, 3, {Record({Colours({{0, 0}}), Chunk(7, lastPixel)})}), 1,
         Picture{3, 3, {grey(8), grey(9), grey(10), grey(1), grey(1), grey(1), grey(1), grey(3), grey(4)}}},
        {"a colour count of 0 replaces all 256 entries from entry 0",
         Animation(3, 2, {Record({Colours({{7, 0}}), pixels})}), 1,
         Picture{3, 2, {grey(2), grey(3), grey(4), grey(5), grey(6), grey(7)}}},
        {"colour packets stop at entry 256",
         Animation(3, 2, {Record({Colours({{250, 10}}), pixels})}), 1,
         Picture{3, 2, {0, 0, 0, 0, 0, 0}}},
        {"64-level colours are multiplied by 4, later colour chunks are not applied",
         Animation(3, 2, {Record({Colours({{0, 6}}, 11), pixels}), Record({Colours({{0, 6}})})}), 2,
         Picture{3, 2, {grey(8), grey(12), grey(16), grey(20), grey(24), 0}}},
        {"an empty frame keeps the picture, black clears it",
         Animation(3, 2, {Record({Colours({{0, 0}}), pixels}), Record({}), Record({Chunk(13, {})})}), 2,
         Picture{3, 2, {grey(2), grey(3), grey(4), grey(5), grey(6), grey(7)}}},
        {"black", Animation(3, 2, {Record({Colours({{0, 0}}), pixels}), Record({Chunk(13, {})})}), 2,
         Picture{3, 2, {grey(1), grey(1), grey(1), grey(1), grey(1), grey(1)}}},
        {"byte delta lines and runs past the picture are dropped",
         Animation(3, 2, {Record({Colours({{0, 0}}), pixels}), Record({Chunk(12, outside)})}), 2,
         Picture{3, 2, {grey(2), grey(3), grey(4), grey(5), grey(10), grey(10)}}},
        {"a byte run longer than the line", Animation(3, 1, {Record({Colours({{0, 0}}), Chunk(15, {1, 100, 9})})}), 1,
         Picture{3, 1, {grey(10), grey(10), grey(10)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Frame(Saved(c.file, "hand.flc"), c.frame), c.expected);
    }
    // Records and chunks whose sizes lie, and a record of another kind.
    Bytes huge = Animation(3, 2, {Record({Colours({{0, 0}}), pixels})});
    huge[128 + 3] = 0x7F; // a record of 2 GB in a file of 1 kB
    Bytes bigChunk = Animation(3, 2, {Record({Colours({{0, 0}}), pixels})});
    // This is the top byte of the first chunk's size, behind the file header of 128 and the record
    // header of 16 bytes. The copy chunk after it is no longer reached either.
    bigChunk[128 + 16 + 3] = 0x40; // a colour chunk of 1 GB: ends the record's chunks
    const std::pair<const char*, Bytes> bad[] = {
        {"a record bigger than the file", huge},
        {"an unknown record before the frame", Animation(3, 2, {Record({}, 0x1234), Record({pixels})})},
        {"no frames", Animation(3, 2, {})},
        {"width 0", Animation(0, 2, {Record({pixels})})},
        {"65535 x 65535", [&] {
             // Animation can write only the low bytes of the dimensions, so all four bytes are set
             // here.
             Bytes f = Animation(3, 2, {Record({pixels})});
             f[8] = f[9] = f[10] = f[11] = 0xFF;
             return f;
         }()},
    };
    for (const auto& [what, file] : bad) {
        SCOPED_TRACE(what);
        EXPECT_EQ(Frame(Saved(file, "bad.flc"), 1), Picture{});
    }
    // Unlike the files above, this one still counts as a frame: the record itself is sound, so the
    // result is a black 3 x 2 picture and not an empty one.
    EXPECT_EQ(Frame(Saved(bigChunk, "big.flc"), 1), (Picture{3, 2, {0, 0, 0, 0, 0, 0}}));
    // The answer has to be queued before the call, because the box opens during it. That no script
    // is pending afterwards proves that the message was shown.
    win::modal_testing::Script(win::ModalKind::MessageBox, "Error opening file!", {});
    EXPECT_EQ(Frame(hrbl::testing::TestPath("none.flc"), 1), Picture{});
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

TEST(FliFile, DamagedFilesNeverCrashTheReader) {
    ViewerContext& ctx = Context();
    const std::string path = hrbl::testing::TestPath("damaged.flc");
    for (const char* name : {"anim.fli", "anim.flc"})
        hrbl::testing::ForEachMutation(hrbl::testing::ReadBytes(kFlic + "/" + name), [&](const hrbl::testing::Mutation& m) {
            Saved(m.bytes, "damaged.flc");
            // Frame 6 is the last of both animations, so the reader has to work through the frames
            // before it, damage included.
            if (lumen::ReadFliFrame(path.c_str(), 6)) {
                const BITMAPINFOHEADER* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(ctx.CurrentDib));
                // A damaged header can claim a huge picture, so only those under 65536 pixels are
                // converted. The product is taken in 64 bits, since 65535 * 65535 does not fit in
                // a 32-bit int.
                const bool small = std::int64_t(h->biWidth) * h->biHeight < (1 << 16);
                GlobalUnlock(ctx.CurrentDib);
                if (small)
                    PictureOf(ctx.CurrentDib);
            }
        }, 200);
}

} // namespace
