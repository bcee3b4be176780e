// Loading files as the current image by type code, with the questions
// scripted at the modal gate; image facts without decoding; the binary-file
// test.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/imagedialogs.h"
#include "lumen/imageload.h"
#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "lumen/tests/imagecontext.h"
#include "lumen/tests/printsupport.h"
#include "lumen/videoframes.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/objects.h"
#include "platform/ui/wnd.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testenv.h"

namespace {

using win::ModalAnswer;
using win::ModalKind;
namespace gate = win::modal_testing;
using hrbl::testing::Picture;
using hrbl::testing::TestPath;

using hrbl::testing::Fixture;

struct Loader : lumentest::ImageContextTest {
    // The type code reaches the library through the context and not as an argument, so it has to
    // be set before the call. The file's name and content may disagree with it, which several
    // cases use on purpose.
    int Load(std::uint16_t code, const std::string& path) {
        context.FileType = code;
        return lumen::CreateImageFromFile(path.c_str());
    }
    Picture Current() const { return hrbl::testing::PictureOf(context.CurrentDib); }
};

// Runs one load per type code and checks three things apart: the result, which of the two image
// handles is set, and the size. A width of 0 in the table means that the size is not checked.
// Result 1 with Nothing is a code that was handled but gave no image.
TEST_F(Loader, EachCodeLeavesItsKindOfImage) {
    enum Kind { Dib, Bitmap, Nothing };
    struct Case {
        std::uint16_t code;
        const char* file;
        int result;
        Kind kind;
        int width, height;
    } cases[] = {
        {201, "images/d8.bmp", 1, Dib, 13, 7},       {202, "rasters/d4.gif", 1, Dib, 13, 7},
        {203, "rasters/d24.jpg", 1, Dib, 13, 7},     {205, "rasters/d8.pcx", 1, Dib, 13, 7},
        {207, "rasters/rgb.tga", 1, Dib, 0, 0},      {208, "rasters/d24-ii.tif", 1, Dib, 0, 0},
        {209, "rasters/rgb.png", 1, Dib, 0, 0},      {1, "icons/one.ico", 1, Dib, 32, 32},
        {2, "icons/pointer.cur", 1, Bitmap, 32, 32}, {101, "flic/anim.fli", 1, Dib, 0, 0},
        // PICT, animated cursors and documents are not loaded.
        {206, "images/d8.bmp", 0, Nothing, 0, 0},    {3, "icons/pointer.cur", 0, Nothing, 0, 0},
        {302, "images/d8.bmp", 0, Nothing, 0, 0},
        // A GIF that does not read: handled, no image.
        {202, "images/d8.bmp", 1, Nothing, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.file);
        // The image before is always freed.
        context.CurrentDib = lumen::CreateBlankDib(4, 4, 8);
        // Code 101 is the one row that asks a question, so its answer is queued before the load.
        // An answer queued for the other rows would stay unused.
        if (c.code == 101)
            gate::Script(ModalKind::Dialog, "Enter Frame", ModalAnswer{win::IDOK, {"2"}});
        EXPECT_EQ(Load(c.code, Fixture(c.file)), c.result);
        // Both handles are compared on each row, so an image of the wrong kind fails as well as a
        // missing one. The blank 4 by 4 DIB set above must also be gone where Nothing is expected.
        EXPECT_EQ(context.CurrentDib != nullptr, c.kind == Dib);
        EXPECT_EQ(context.CurrentBitmap != nullptr, c.kind == Bitmap);
        if (c.kind == Dib && c.width) {
            const Picture p = Current();
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
        }
        // The cursor arrives as a GDI bitmap and not as a DIB, so its size is read through
        // GetObjectA.
        if (c.kind == Bitmap) {
            win::BITMAP bm{};
            win::GetObjectA(context.CurrentBitmap, sizeof bm, &bm);
            EXPECT_EQ(bm.bmWidth, c.width);
            EXPECT_NE(context.CurrentPalette, nullptr); // the halftone palette
        }
        if (c.result) {
            EXPECT_STREQ(context.FilePath, Fixture(c.file).c_str());
        }
    }
    // One request over the whole table: the frame number for code 101. The other rows must load or
    // refuse without asking.
    EXPECT_TRUE(gate::Seen().size() == 1u);
    EXPECT_EQ(Load(201, ""), 0);
    // A program's icon: its group chosen, then one of its images.
    gate::Script(ModalKind::Dialog, "Extract Icon", ModalAnswer{win::IDOK, {"0"}});
    // Both answers are queued before the load, because the two dialogs open one after the other
    // inside a single call.
    gate::Script(ModalKind::Dialog, "Extract Image", ModalAnswer{win::IDOK, {"0"}});
    EXPECT_EQ(Load(5, Fixture("programs/harbour.exe")), 1);
    ASSERT_NE(context.CurrentDib, nullptr);
    EXPECT_GT(Current().width, 0);
}

// A drawing has no pixel size of its own here: the size typed into the dialog becomes the size of
// the bitmap. The answer 120 by 80 must show up both in the bitmap and in the context's frame
// size.
TEST_F(Loader, DrawingsAskForTheAreaAndRenderAtIt) {
    const std::string wmf = Fixture("metafiles/inkscape-harbour.wmf");
    const std::string emf = Fixture("metafiles/inkscape-harbour.emf");
    gate::Script(ModalKind::Dialog, "Define Area Size", ModalAnswer{win::IDOK, {"120", "80"}});
    EXPECT_EQ(Load(21, wmf), 1);
    ASSERT_NE(context.CurrentBitmap, nullptr);
    win::BITMAP bm{};
    win::GetObjectA(context.CurrentBitmap, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 120);
    EXPECT_EQ(bm.bmHeight, 80);
    EXPECT_EQ(context.FrameWidth, 120);
    EXPECT_EQ(context.FrameHeight, 80);
    // Cancel: handled, no image; the area stays.
    gate::Script(ModalKind::Dialog, "Define Area Size", ModalAnswer{win::IDCANCEL, {}});
    EXPECT_EQ(Load(22, emf), 1);
    // The bitmap of the WMF loaded before must be gone too, so a cancelled load does not leave the
    // earlier picture as the current one.
    EXPECT_EQ(context.CurrentBitmap, nullptr);
    EXPECT_EQ(context.PreviewWidth, 120);
    // CGM and WPG drawings render at the area; a file their renderer
    // cannot read leaves no image.
    struct Case {
        std::uint16_t code;
        std::string path;
        bool drawn;
    };
    // The last two rows give a WMF to the CGM and WPG codes. The area is still asked and the
    // result is still 1, so only the bitmap handle tells a drawn file from one that failed.
    for (const Case& c : {Case{23, Fixture("drawings/pic-shapes.cgm"), true},
                          Case{24, Fixture("drawings/harbour-v1.wpg"), true}, Case{23, wmf, false},
                          Case{24, wmf, false}}) {
        SCOPED_TRACE(c.path);
        gate::Script(ModalKind::Dialog, "Define Area Size", ModalAnswer{win::IDOK, {"50", "40"}});
        EXPECT_EQ(Load(c.code, c.path), 1);
        EXPECT_EQ(context.CurrentDib, nullptr);
        ASSERT_EQ(context.CurrentBitmap != nullptr, c.drawn);
        if (c.drawn) {
            win::BITMAP drawn{};
            win::GetObjectA(context.CurrentBitmap, sizeof drawn, &drawn);
            EXPECT_EQ(drawn.bmWidth, 50);
            EXPECT_EQ(drawn.bmHeight, 40);
            // The bitmap is freed and its handle cleared together; with the handle left set,
            // TearDown would delete it a second time.
            win::DeleteObject(context.CurrentBitmap);
            context.CurrentBitmap = nullptr;
        }
    }
}

// A width of 0 makes the dialog start from the screen size, and the height of 300 is then replaced
// as well. The empty answer list types nothing, so OK accepts the values the dialog opened with.
TEST_F(Loader, DefineAreaSizeStartsAtTheScreenAndTakesOneTo32767) {
    context.PreviewWidth = 0;
    context.PreviewHeight = 300;
    gate::Script(ModalKind::Dialog, "Define Area Size", ModalAnswer{win::IDOK, {}});
    EXPECT_EQ(lumen::CDefineAreaSizeDlg().Run(), 1);
    EXPECT_EQ(context.PreviewWidth, win::GetSystemMetricsScreenWidth());
    EXPECT_EQ(context.PreviewHeight, win::GetSystemMetricsScreenHeight());
    // Both ends of the range are tried, then values outside it and a word. 70000 cut to 16 bits
    // would be 4464, which is in range, so that row needs the limit to be tested on the full
    // number.
    struct Case {
        const char* width;
        const char* height;
        int result;
    } cases[] = {{"1", "1", 1},       {"32767", "32767", 1}, {"70000", "10", 0}, {"10", "0", 0},
                 {"-5", "10", 0},     {"abc", "10", 0},      {"640", "480", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + "x" + c.height);
        // 77 is in none of the rows, so finding it afterwards shows that a refused entry stored
        // nothing.
        context.PreviewWidth = 77;
        context.PreviewHeight = 77;
        gate::Script(ModalKind::Dialog, "Define Area Size", ModalAnswer{win::IDOK, {c.width, c.height}});
        EXPECT_EQ(lumen::CDefineAreaSizeDlg().Run(), c.result);
        if (c.result) {
            EXPECT_EQ(context.PreviewWidth, std::atoi(c.width));
            EXPECT_EQ(context.FrameHeight, std::atoi(c.height));
        } else {
            EXPECT_EQ(context.PreviewWidth, 77); // refused: nothing stored
        }
        // Checked for accepted and refused entries alike: the dialog must not leave itself
        // registered after it has closed.
        EXPECT_EQ(context.ActiveDialog, nullptr);
    }
}

// The limit is inclusive: with a maximum of 10, the entry 10 is stored and returns 1, while 11
// brings up a message and returns 0. Cancelling also returns 0, so the result alone does not tell
// the two apart.
TEST_F(Loader, EnterFrameAcceptsTheMaximumAndRefusesMore) {
    gate::Script(ModalKind::Dialog, "Enter Frame", ModalAnswer{win::IDOK, {"10"}});
    EXPECT_EQ(lumen::CEnterFrameDlg(10, false).Run(), 1);
    EXPECT_EQ(context.FrameNumber, 10);
    gate::Reset();
    gate::Script(ModalKind::Dialog, "Enter Frame", ModalAnswer{win::IDOK, {"11"}});
    // The refusal opens a message box from inside the dialog's run, so two answers are queued for
    // one call.
    gate::Script(ModalKind::MessageBox, "Maximum", ModalAnswer{win::IDOK, {}});
    EXPECT_EQ(lumen::CEnterFrameDlg(10, false).Run(), 0);
    EXPECT_EQ(context.FrameNumber, 10); // the maximum it opened with
    bool told = false;
    for (const win::ModalRequest& r : gate::Seen())
        if (r.kind == ModalKind::MessageBox) {
            told = true;
            EXPECT_EQ(r.text, "Maximum number is 10!");
            EXPECT_EQ(r.caption, "Lumen.dll");
            // The mask 0xF0 keeps only the icon bits of the message box flags, so the button style
            // does not matter here.
            EXPECT_EQ(r.flags & 0xF0, win::MB_ICONERROR);
        }
    // Without this flag the loop would pass when no message box had been shown at all.
    EXPECT_TRUE(told);
    gate::Script(ModalKind::Dialog, "Enter Frame", ModalAnswer{win::IDCANCEL, {}});
    EXPECT_EQ(lumen::CEnterFrameDlg(10, false).Run(), 0);
}

// Frames count from zero, so the last of 100 is number 99. Frame 500 and frame 100 must both give
// the picture of frame 99, and frame 10 must give its own, which shows that the number is really
// used.
TEST_F(Loader, VideoFramesPastTheEndGiveTheLast) {
    const std::string avi = Fixture("media/raw24.avi");
    const Picture last = hrbl::testing::ReadPnm(Fixture("media/raw24-99.ppm"));
    ASSERT_NE(lumen::GrabVideoFrame(avi.c_str(), 500, 100), nullptr);
    EXPECT_EQ(Current(), last);
    // Loading asks for the frame up to the count: 100 is allowed, and is
    // the last frame again.
    gate::Script(ModalKind::Dialog, "Enter Frame", ModalAnswer{win::IDOK, {"100"}});
    EXPECT_EQ(Load(100, avi), 1);
    EXPECT_EQ(Current(), last);
    gate::Script(ModalKind::Dialog, "Enter Frame", ModalAnswer{win::IDOK, {"10"}});
    EXPECT_EQ(Load(100, avi), 1);
    EXPECT_EQ(Current(), hrbl::testing::ReadPnm(Fixture("media/raw24-10.ppm")));
    // A file that is no video: nothing asked, no image.
    gate::Reset();
    // The AVI loaded before left a current image, so the null check below also shows that it was
    // dropped. The gate was reset so that an empty list means this load asked nothing.
    EXPECT_EQ(Load(100, Fixture("images/d8.bmp")), 1);
    EXPECT_EQ(context.CurrentDib, nullptr);
    EXPECT_TRUE(gate::Seen().empty());
}

// The image pack is made at test time by ImageMagick; the exclamation mark forces 768 by 512
// whatever the shape of the source.
TEST_F(Loader, PhotoCdAtTheSizeSelected) {
    const std::string pack = TestPath("photo.pcd");
    ASSERT_EQ(hrbl::testing::RunCommand("convert " + hrbl::testing::Quote(Fixture("images/photo.bmp")) +
                                        " -resize '768x512!' " + hrbl::testing::Quote(pack)), 0);
    gate::Script(ModalKind::Dialog, "Select Size", ModalAnswer{win::IDOK, {"1"}});
    EXPECT_EQ(Load(204, pack), 1);
    // The answer 1 is stored as resolution 2, and the picture is then 384 wide, half of the 768
    // the file was made at.
    EXPECT_EQ(context.PcdResolution, 2);
    EXPECT_EQ(Current().width, 384);
    gate::Script(ModalKind::Dialog, "Select Size", ModalAnswer{win::IDCANCEL, {}});
    // Cancel counts as handled, as with the drawings, and the 384-wide picture from the load
    // before must not remain.
    EXPECT_EQ(Load(204, pack), 1);
    EXPECT_EQ(context.CurrentDib, nullptr);
}

// In this table -1 means that a value is not checked. The type code decides what is read: the same
// BMP gives its size under 201 and fails under 0, 100 and 250.
TEST_F(Loader, ImageInformationPerCode) {
    struct Case {
        std::uint16_t code;
        std::string file;
        int result, width, height, colours;
    } cases[] = {
        {201, Fixture("images/d8.bmp"), 1, 13, 7, 256},
        {202, Fixture("rasters/d4.gif"), 1, 13, 7, 16},
        {203, Fixture("rasters/d24.jpg"), 1, 13, 7, -1},
        {205, Fixture("rasters/d8.pcx"), 1, 13, 7, 256},
        {1, Fixture("icons/one.ico"), 1, 32, 32, 2}, // 1 bit, as icotool -l lists it
        {100, Fixture("media/raw24.avi"), 1, 24, 16, 100},
        {100, Fixture("images/d8.bmp"), 0, -1, -1, -1},
        // Photo CD: nothing is read, not even a file that is missing.
        {204, TestPath("missing.pcd"), 1, 0, 0, 16777216},
        {201, TestPath("missing.bmp"), 0, -1, -1, -1},
        {0, Fixture("images/d8.bmp"), 0, -1, -1, -1},
        {102, Fixture("media/raw24.avi"), 0, -1, -1, -1},
        {250, Fixture("images/d8.bmp"), 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.file);
        MediaInfo info{};
        // The fields start at -1 so that the zeros expected for code 204 can only come from the
        // call itself.
        info.Width = info.Height = info.Colors = -1;
        context.FileType = c.code;
        EXPECT_EQ(lumen::GetImageInfo(c.file.c_str(), &info), c.result);
        // Checked on each row, so the length is set even when the call returns 0.
        EXPECT_EQ(info.Length, 0xFFFFFFFFu);
        if (c.width >= 0) {
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
        }
        if (c.colours >= 0) {
            EXPECT_EQ(info.Colors, c.colours);
        }
        // 24 bits agree with the colour count of the same row, since 2 to the power 24 is
        // 16777216.
        if (c.code == 204) {
            EXPECT_EQ(context.ImageBitsPerPixel, 24);
        }
        if (c.code == 250) {
            EXPECT_EQ(context.FileType, 0); // no plug-in: the file is unknown from now on
        }
    }
    MediaInfo info{};
    // The last row left the type at 0, which fails by itself. A valid code is set again so that
    // the empty path is the only reason for the refusal.
    context.FileType = 201;
    EXPECT_EQ(lumen::GetImageInfo("", &info), 0);
}

// A zero first byte decides at once. Otherwise zero and high bytes are weighed against the rest,
// and a tie counts as binary: 99 against 100 is text, 100 against 100 is not. Four high bytes
// after two letters are binary, and an empty file is text.
TEST(BinaryFile, CountsHighAndZeroBytesAgainstTheOthers) {
    struct Case {
        const char* what;
        std::string bytes;
        bool binary;
    } cases[] = {
        {"first byte 0", std::string(1, '\0') + "text", true},
        {"100 letters, 99 zeros", std::string(100, 'a') + std::string(99, '\0'), false},
        {"100 letters, 100 zeros", std::string(100, 'a') + std::string(100, '\0'), true},
        {"high bytes", std::string("ab") + "\xC3\xA9\xC3\xA9", true},
        {"plain text", "hello\r\nworld\r\n", false},
        {"empty", "", false},
        // Only the first 512 bytes count.
        {"zeros after 512", std::string(512, 'x') + std::string(2000, '\0'), false},
    };
    for (const Case& c : cases) {
        const std::string path = TestPath("probe.bin");
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before it is opened again below. Truncating matters because all rows share one
        // path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(lumen::IsBinaryFile(path.c_str()), c.binary) << c.what;
    }
    // A file that cannot be opened is reported as not binary, the same answer as for an empty one.
    EXPECT_FALSE(lumen::IsBinaryFile(TestPath("missing").c_str()));
}

} // namespace
