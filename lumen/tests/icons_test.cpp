// Icon and cursor files: the fixtures of tests/fixtures/make-icons.sh
// (ImageMagick and icoutils), harbour.exe's icon groups, and animated
// cursors made here (their RIFF chunks explained where made).
#include <array>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <QWidget>

#include "lumen/binding.h"
#include "lumen/icondialogs.h"
#include "lumen/icons.h"
#include "lumen/packeddib.h"
#include "lumen/tests/printsupport.h"
#include "lumen/tests/recordpane.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/icon.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "tests/support/mutation.h"

namespace {

using namespace lumentest;
using hrbl::testing::Quote;
using hrbl::testing::TestPath;
using Bytes = std::vector<std::uint8_t>;

std::string Icon(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/icons/" + name;
}
std::string Program(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/programs/" + name;
}

// A file that can't be opened gives an empty vector, not an error.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteBytes(const std::string& name, const Bytes& bytes) {
    const std::string path = TestPath(name);
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before a reader gets its path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Stores the value low byte first over bytes that must already exist; it doesn't grow the vector.
void Put16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
// Adds a RIFF chunk header, four letters and a 32-bit size. Append(b, "anih", 36) adds the letters
// and then 24 00 00 00 in hex. The caller must add as many bytes as value promises.
void Append(Bytes& b, const char* tag, std::uint32_t value) {
    b.insert(b.end(), tag, tag + 4);
    const std::size_t at = b.size();
    b.resize(at + 4);
    Put32(b, at, value);
}

// A cursor file of one 32 x 32 image in 32 bits of one colour: the 6-byte
// header (0, type 2, one image), a 16-byte entry (32, 32, 0, 0, the hot
// spot 1, 1, the size, offset 22), a BITMAPINFOHEADER of doubled height,
// the colour rows and an all-clear (opaque) AND mask.
Bytes SolidCursor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // 40 bytes of header, 4096 of colour and 128 of mask, as a mask row of 32 bits takes 4 bytes.
    // That makes 4264 for the image and 4286 for the file.
    const std::uint32_t imageSize = 40 + 32 * 32 * 4 + 32 * 4;
    Bytes f(22 + imageSize, 0);
    Put16(f, 2, 2);
    Put16(f, 4, 1);
    f[6] = 32;
    f[7] = 32;
    Put16(f, 10, 1);
    Put16(f, 12, 1);
    Put32(f, 14, imageSize);
    Put32(f, 18, 22);
    Put32(f, 22, 40);
    Put32(f, 26, 32);
    // An icon image counts its colour and mask rows together, so 32 visible rows are stored as a
    // height of 64.
    Put32(f, 30, 64);
    Put16(f, 34, 1);
    Put16(f, 36, 32);
    // The colour starts at 62, after the 22 bytes of directory and the 40 of header, in the order
    // blue, green, red. The fourth byte of each pixel stays 0.
    for (std::size_t p = 0; p < 32 * 32; ++p) {
        f[62 + 4 * p] = b;
        f[63 + 4 * p] = g;
        f[64 + 4 * p] = r;
    }
    return f;
}

// RIFF "ACON": "anih" (36 bytes: its size, frames, steps, width, height,
// bits, planes, rate, flags 1 = frames are icon files), an optional "seq "
// of step indexes, and LIST "fram" of one "icon" chunk per frame.
Bytes AnimatedCursor(const std::vector<Bytes>& frames, const std::vector<std::uint32_t>& sequence = {}) {
    Bytes body;
    body.insert(body.end(), {'A', 'C', 'O', 'N'});
    Append(body, "anih", 36);
    // Kept as an offset and not as a pointer, because the vector may move when it grows.
    const std::size_t anih = body.size();
    body.resize(anih + 36, 0);
    Put32(body, anih, 36);
    Put32(body, anih + 4, static_cast<std::uint32_t>(frames.size()));
    // The number of steps follows the sequence when there is one: three frames shown in the order
    // 2, 0, 1, 7 make four steps.
    Put32(body, anih + 8, static_cast<std::uint32_t>(sequence.empty() ? frames.size() : sequence.size()));
    // Frames last 10 units of a sixtieth of a second. The width, height, bits and planes between
    // stay 0, since the frames are whole icon files with headers of their own.
    Put32(body, anih + 28, 10);
    Put32(body, anih + 32, 1);
    if (!sequence.empty()) {
        Append(body, "seq ", static_cast<std::uint32_t>(4 * sequence.size()));
        for (std::uint32_t s : sequence) {
            body.resize(body.size() + 4);
            Put32(body, body.size() - 4, s);
        }
    }
    // The list type counts towards the size of the LIST chunk, so it goes in before that size is
    // taken.
    Bytes list{'f', 'r', 'a', 'm'};
    for (const Bytes& frame : frames) {
        Append(list, "icon", static_cast<std::uint32_t>(frame.size()));
        list.insert(list.end(), frame.begin(), frame.end());
        // RIFF chunks start at even offsets. The padding byte isn't part of the frame's own size
        // but does count in that of the list around it.
        if (frame.size() & 1)
            list.push_back(0);
    }
    Append(body, "LIST", static_cast<std::uint32_t>(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    Bytes riff;
    // The size leaves out the eight bytes of this header but includes the "ACON" at the start of
    // the body.
    Append(riff, "RIFF", static_cast<std::uint32_t>(body.size()));
    riff.insert(riff.end(), body.begin(), body.end());
    return riff;
}

// A white window whose viewer context is installed for the library. With two alive, the later
// one's context is in use, and destroying either leaves the library with none, so drawing that
// needs a context must come before that.
struct Pane : RecordPane {
    explicit Pane(int width, int height = 200) : RecordPane(width, height) {
        lumen::State().context = &context;
        win::HDC dc = win::GetDC(window.m_hWnd);
        // Painting everything white first lets the tests tell drawn pixels from untouched ones.
        win::PatBlt(dc, 0, 0, 1000, 1000, win::WHITENESS);
        win::ReleaseDC(window.m_hWnd, dc);
    }
    ~Pane() { lumen::State().context = nullptr; }
    // The mask drops the alpha byte, so results compare directly with 0xRRGGBB values.
    QRgb At(int x, int y) const { return win::WindowBackBuffer(window.m_hWnd).pixel(x, y) & 0xFFFFFF; }
    ViewerContext context{};
};

TEST(IconFiles, ReadOneAndThreeImagesAndRefuseCursors) {
    std::optional<lumen::IconList> one = lumen::ReadIconFile(Icon("one.ico").c_str());
    ASSERT_TRUE(one);
    ASSERT_EQ(one->images.size(), 1u);
    EXPECT_EQ(one->images[0].width, 32);
    EXPECT_EQ(one->images[0].height, 32);
    std::optional<lumen::IconList> three = lumen::ReadIconFile(Icon("three.ico").c_str());
    ASSERT_TRUE(three);
    ASSERT_EQ(three->images.size(), 3u);
    std::vector<int> bits;
    for (const auto& image : three->images)
        bits.push_back(image.colourBits);
    // The images keep the order of the file, which the tests that pick one by its line number rely
    // on.
    EXPECT_EQ(bits, std::vector<int>({4, 8, 32}));
    EXPECT_FALSE(lumen::ReadIconFile(Icon("pointer.cur").c_str()));
    EXPECT_FALSE(lumen::ReadIconFile(TestPath("missing.ico").c_str()));
}

TEST(IconFiles, EntriesAndImagesOutsideTheFileAreRefused) {
    // The offsets below count on a file with one entry: 6 bytes of header, the 16-byte entry with
    // its size at +8 and offset at +12, then the image at 22, with its width at +4 and height at
    // +8.
    const Bytes good = ReadBytes(Icon("one.ico"));
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"size past the end", 6 + 8, static_cast<std::uint32_t>(good.size())},
        {"offset past the end", 6 + 12, static_cast<std::uint32_t>(good.size() + 10)},
        {"offset and size overflow", 6 + 12, 0xFFFFFFF0u},
        {"image height past its bytes", 22 + 8, 32 * 2 * 8},
        {"rows wider than its bytes", 22 + 4, 64},
        {"more images than entries", 4, 40},
    };
    // Each case spoils a single field of a good copy, so a refusal can be traced to that field. A
    // size equal to the whole file, for example, ends 22 bytes too far for an image starting at
    // 22, and an offset of 0xFFFFFFF0 wraps in 32 bits once a size of 16 or more is added.
    for (const Case& c : cases) {
        Bytes bad = good;
        // The image count has only 16 bits. Writing 32 would also overwrite the width and height
        // of the first entry and test something else.
        if (c.at == 4)
            Put16(bad, c.at, c.value);
        else
            Put32(bad, c.at, c.value);
        EXPECT_FALSE(lumen::ReadIconFile(WriteBytes("bad.ico", bad).c_str())) << c.what;
    }
}

TEST(IconFiles, WrittenFilesKeepTheImagesAndIcotoolReadsThem) {
    for (const char* name : {"one.ico", "three.ico", "big.ico"}) {
        std::optional<lumen::IconList> list = lumen::ReadIconFile(Icon(name).c_str());
        ASSERT_TRUE(list) << name;
        const std::string path = TestPath(std::string("written-") + name);
        ASSERT_EQ(lumen::WriteIconFile(*list, path.c_str()), 1);
        // An outside tool must list the written file just as it lists the original, so the reader
        // and the writer can't share a mistake unnoticed.
        EXPECT_EQ(Capture("icotool -l " + Quote(path) + " 2>&1"), Capture("icotool -l " + Quote(Icon(name)) + " 2>&1"))
            << name;
        const Bytes b = ReadBytes(path);
        for (std::size_t i = 0; i < list->images.size(); ++i) {
            const std::uint8_t* entry = &b[6 + 16 * i];
            const lumen::IconImageEntry& image = list->images[i];
            // Width and height are the low bytes (256 is 0); the colour
            // count is 2^bits below 8 bits and 0 from there.
            EXPECT_EQ(entry[0], image.width & 0xFF) << name;
            EXPECT_EQ(entry[1], image.height & 0xFF) << name;
            EXPECT_EQ(entry[2], image.colourBits < 8 ? 1 << image.colourBits : 0) << name;
            const std::uint32_t offset = entry[12] | entry[13] << 8 | entry[14] << 16 | entry[15] << 24;
            // Bytes 20 to 23 of the image header are biSizeImage, which the writer stores as 0.
            EXPECT_EQ(b[offset + 20] | b[offset + 21] << 8 | b[offset + 22] << 16 | b[offset + 23] << 24, 0) << name;
        }
        std::optional<lumen::IconList> back = lumen::ReadIconFile(path.c_str());
        ASSERT_TRUE(back);
        ASSERT_EQ(back->images.size(), list->images.size());
        for (std::size_t i = 0; i < list->images.size(); ++i) {
            // The comparison starts at byte 24, just after biSizeImage, because the writer's zero
            // there may differ from the source. The rest of the header, the colours and the mask
            // must match exactly.
            EXPECT_EQ(Bytes(back->images[i].data.begin() + 24, back->images[i].data.end()),
                      Bytes(list->images[i].data.begin() + 24, list->images[i].data.end()));
        }
    }
    // A width of 256 doesn't fit in the byte and is stored as 0.
    EXPECT_EQ(ReadBytes(TestPath("written-big.ico"))[6], 0);
    // Failing to open the output must raise exactly one message box, which this object expects and
    // records.
    ExpectBoxes boxes(1);
    lumen::IconList empty;
    EXPECT_EQ(lumen::WriteIconFile(empty, "/nonexistent/folder/x.ico"), 0);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>({"Error opening file!"}));
}

TEST(IconFiles, ToDibChoosesAmongSeveralImagesWithExtractImage) {
    Pane pane(200);
    win::modal_testing::Reset();
    win::HGLOBAL dib = lumen::IconFileToDib(Icon("one.ico").c_str());
    ASSERT_NE(dib, nullptr);
    // With a single image there is nothing to choose, so no dialog may appear.
    EXPECT_TRUE(win::modal_testing::Seen().empty());
    auto* header = static_cast<win::BITMAPINFOHEADER*>(win::GlobalLock(dib));
    EXPECT_EQ(header->biWidth, 32);
    EXPECT_EQ(header->biHeight, 32);
    win::GlobalUnlock(dib);
    lumen::FreeDib(dib);
    // Three images: the chooser lists three lines; line 2 is the 32-bit one.
    win::modal_testing::Script(win::ModalKind::Dialog, "Extract Image", win::ModalAnswer{win::IDOK, {"2"}});
    dib = lumen::IconFileToDib(Icon("three.ico").c_str());
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(lumen::DibBitCount(dib), 32);
    lumen::FreeDib(dib);
    // Cancelling the chooser gives no DIB.
    win::modal_testing::Script(win::ModalKind::Dialog, "Extract Image", win::ModalAnswer{win::IDCANCEL, {}});
    EXPECT_EQ(lumen::IconFileToDib(Icon("three.ico").c_str()), nullptr);
    // Extract without a line selected keeps the chooser open with a message.
    win::modal_testing::Script(win::ModalKind::Dialog, "Extract Image", win::ModalAnswer{win::IDOK, {"-1"}});
    win::modal_testing::Script(win::ModalKind::MessageBox, "", win::ModalAnswer{win::IDOK, {}});
    EXPECT_EQ(lumen::IconFileToDib(Icon("three.ico").c_str()), nullptr);
    // The message may come anywhere among the dialogs recorded, so they are all searched for its
    // text.
    bool told = false;
    for (const win::ModalRequest& r : win::modal_testing::Seen())
        told = told || r.text == "Nothing selected or entered!";
    EXPECT_TRUE(told);
    win::modal_testing::Reset();
    std::optional<lumen::IconList> three = lumen::ReadIconFile(Icon("three.ico").c_str());
    // Opened directly and without a modal loop, so that the first selection and the pictures can
    // be looked at.
    lumen::CExtractImageDlg dialog(*three);
    ASSERT_TRUE(dialog.CreateModeless());
    auto* list = dialog.GetDlgItem(lumen::CIconChooser::kIdList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(dialog.Selected(), 0);
    EXPECT_EQ(dialog.Picture(0).size(), QSize(48, 48));
}

TEST(ProgramIcons, GroupsComeFromTheResourceWalkerAndExtractIconChooses) {
    Pane pane(200);
    const std::string exe = Program("harbour.exe");
    // A group with a name is listed by it and one with a number as # and the number. The positions
    // in this list are the line numbers the scripted answers below refer to.
    EXPECT_EQ(lumen::ProgramIconGroupNames(exe.c_str()), std::vector<std::string>({"ANCHOR", "#1"}));
    lumen::CExtractIconDlg dialog(exe, lumen::ProgramIconGroupNames(exe.c_str()));
    ASSERT_TRUE(dialog.CreateModeless());
    EXPECT_EQ(dialog.Selected(), 0);
    // The best image for the display: the 32 x 32 one.
    EXPECT_EQ(dialog.Picture(1).size(), QSize(32, 32));
    win::modal_testing::Reset();
    win::modal_testing::Script(win::ModalKind::Dialog, "Extract Icon", win::ModalAnswer{win::IDOK, {"1"}});
    std::optional<lumen::IconList> group = lumen::ProgramIconGroup(exe.c_str());
    ASSERT_TRUE(group);
    ASSERT_EQ(group->images.size(), 2u);
    EXPECT_EQ(group->secondPath, exe);
    // To a DIB: the group written as a temporary icon file, then chosen.
    win::modal_testing::Script(win::ModalKind::Dialog, "Extract Icon", win::ModalAnswer{win::IDOK, {"0"}});
    win::modal_testing::Script(win::ModalKind::Dialog, "Extract Image", win::ModalAnswer{win::IDOK, {"1"}});
    win::HGLOBAL dib = lumen::ProgramIconToDib(exe.c_str());
    ASSERT_NE(dib, nullptr);
    auto* header = static_cast<win::BITMAPINFOHEADER*>(win::GlobalLock(dib));
    EXPECT_EQ(header->biWidth, 16);
    win::GlobalUnlock(dib);
    lumen::FreeDib(dib);
    // The path of the temporary icon file must not remain in the viewer's context.
    EXPECT_EQ(pane.context.FilePath[0], '\0');
    win::modal_testing::Reset();
    // A program without icon groups gives none and shows no chooser.
    EXPECT_FALSE(lumen::ProgramIconGroup(Program("quay.dll").c_str()));
    EXPECT_TRUE(win::modal_testing::Seen().empty());
}

TEST(LookupIconIdFromDirectoryEx, Prefers32By32ThenTheDeepestColour) {
    // Group directory: reserved, type 1, count; entries of 14 bytes:
    // width, height, colours, reserved, planes, bits, size, identifier.
    auto directory = [](std::vector<std::array<int, 4>> entries) {
        // Six bytes of header, then 14 for each entry, with the planes at +4, the bits at +6 and
        // the identifier at +12. The image size at +8 stays 0, as the lookup needs no image.
        Bytes d(6 + 14 * entries.size(), 0);
        Put16(d, 2, 1);
        Put16(d, 4, static_cast<unsigned>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            d[6 + 14 * i] = static_cast<std::uint8_t>(entries[i][0]);
            d[7 + 14 * i] = static_cast<std::uint8_t>(entries[i][1]);
            Put16(d, 10 + 14 * i, 1);
            Put16(d, 12 + 14 * i, static_cast<unsigned>(entries[i][2]));
            Put16(d, 18 + 14 * i, static_cast<unsigned>(entries[i][3]));
        }
        return d;
    };
    // Among two 32 x 32 images the 8-bit one beats the 4-bit one, and a 32-bit image of 48 x 48
    // doesn't win over either. Without that size, 24 x 24 is nearest. With 48 and 16 equally far
    // from 32, the 64-bit entry loses to the 1-bit one. An empty directory gives 0.
    struct Case {
        std::vector<std::array<int, 4>> entries; // width, height, bits, id
        unsigned id;
    } cases[] = {
        {{{16, 16, 32, 1}, {32, 32, 4, 2}, {32, 32, 8, 3}, {48, 48, 32, 4}}, 3},
        {{{16, 16, 4, 1}, {48, 48, 8, 4}, {24, 24, 24, 5}}, 5},
        {{{32, 32, 4, 7}}, 7},
        {{{48, 48, 64, 9}, {16, 16, 1, 8}}, 8},
        {{}, 0},
    };
    for (const Case& c : cases) {
        Bytes d = directory(c.entries);
        // No size is asked for (0, 0), and the choice still goes by 32 x 32.
        EXPECT_EQ(win::LookupIconIdFromDirectoryEx(d.data(), win::TRUE, 0, 0, 0), c.id);
    }
}

TEST(MyDrawIcon, LaysOutTheImagesInRowsAndRefusesCursorFiles) {
    Pane pane(100);
    win::RECT client{};
    win::GetClientRect(pane.window.m_hWnd, &client);
    // The positions below hold only at this width, because the images wrap to a new row at the
    // window's edge.
    ASSERT_EQ(client.right, 100);
    // three.ico: navy with a gold disc, a red-blue gradient, green-yellow.
    const std::string path = WriteBytes("three-48.ico", ReadBytes(Icon("three.ico")));
    ASSERT_EQ(lumen::MyDrawIcon(pane.window.m_hWnd, path.c_str()), 1);
    // The first image is 48 pixels wide and 5 are left free, which puts the second at 53.
    auto isWhite = [&](int x, int y) { return pane.At(x, y) == 0xFFFFFF; };
    EXPECT_EQ(pane.At(1, 1), 0x000080u);    // first at (0, 0)
    EXPECT_TRUE(isWhite(49, 1));           // the 5-pixel gap
    EXPECT_FALSE(isWhite(54, 1));          // second at (53, 0)
    EXPECT_FALSE(isWhite(40, 140));        // third at (0, 128)
    EXPECT_TRUE(isWhite(1, 60));
    EXPECT_TRUE(isWhite(60, 129));
    Pane cursor(100);
    EXPECT_EQ(lumen::MyDrawIcon(cursor.window.m_hWnd, Icon("pointer.cur").c_str()), 0);
    // DisplayCur draws this pixel black for the same file in the next test, so white here means
    // that nothing was drawn.
    EXPECT_TRUE(cursor.At(6, 4) == 0xFFFFFF);
}

TEST(DisplayCur, DrawsStillCursorsAndStepsAnimatedOnes) {
    Pane still(100);
    EXPECT_EQ(lumen::DisplayCur(still.window.m_hWnd, Icon("pointer.cur").c_str()), 1);
    EXPECT_EQ(still.At(6, 4), 0u);
    EXPECT_EQ(still.At(30, 30), 0xFFFFFFu);
    // An icon file is accepted as a still cursor, although MyDrawIcon refuses a cursor file.
    EXPECT_EQ(lumen::DisplayCur(still.window.m_hWnd, Icon("one.ico").c_str()), 1);
    EXPECT_EQ(lumen::DisplayCur(still.window.m_hWnd, Program("quay.dll").c_str()), 0);

    // Red, green and blue, so the colour of one pixel tells which frame was drawn.
    const std::vector<Bytes> frames = {SolidCursor(255, 0, 0), SolidCursor(0, 255, 0), SolidCursor(0, 0, 255)};
    struct Case {
        std::vector<std::uint32_t> sequence;
        std::vector<QRgb> shown;
    } cases[] = {
        {{}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000}},
        {{2, 0, 1, 7}, {0x0000FF, 0xFF0000, 0x00FF00, 0x0000FF}}, // an index past the frames is left out
    };
    for (const Case& c : cases) {
        // A new pane for each case starts the frame counter at 0 again.
        Pane pane(100);
        pane.record.FileType = 3;
        const std::string ani = WriteBytes("spin.ani", AnimatedCursor(frames, c.sequence));
        for (std::size_t call = 0; call < c.shown.size(); ++call) {
            // The counter goes up by one with each call and doesn't return to 0 after the last
            // step. At the fourth call it is 3, yet the first of the three usable steps is drawn
            // again: for 2, 0, 1, 7 that is frame 2, blue.
            EXPECT_EQ(pane.record.CurrentFrame, static_cast<int>(call));
            ASSERT_EQ(lumen::DisplayCur(pane.window.m_hWnd, ani.c_str()), 1);
            EXPECT_EQ(pane.At(10, 10), c.shown[call]) << "call " << call;
            // Lies outside the 32 x 32 image and must stay white, so the cursor is neither
            // stretched nor repeated.
            EXPECT_EQ(pane.At(40, 40), 0xFFFFFFu);
        }
    }
}

TEST(IconExports, TheLibraryFillsOrdinals16_60And61) {
    std::string error;
    ASSERT_TRUE(lumen::Library::Load(&error)) << error;
    for (unsigned ordinal : {16u, 60u, 61u})
        EXPECT_NE(lumen::Library::Raw(ordinal), nullptr) << ordinal;
    Pane pane(100);
    // The function fetched by its ordinal is called as well, and it refuses a cursor file as
    // MyDrawIcon does. A slot filled with the wrong function could pass the check for null.
    auto draw = lumen::Library::Get<60>();
    EXPECT_EQ(draw(pane.window.m_hWnd, Icon("pointer.cur").c_str()), 0);
}

TEST(IconReaders, SurviveTruncationsAndBitFlips) {
    Pane pane(64, 64);
    // Two frames and a sequence in reverse order, so the damage can also fall on the sequence
    // chunk and on both kinds of frame.
    const Bytes ani = AnimatedCursor({SolidCursor(1, 2, 3), ReadBytes(Icon("pointer.cur"))}, {1, 0});
    const std::string path = TestPath("mutated-icon.bin");
    for (const Bytes& good : {ReadBytes(Icon("one.ico")), ReadBytes(Icon("three.ico")), ReadBytes(Icon("pointer.cur")), ani}) {
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(m.bytes.data()), static_cast<std::streamsize>(m.bytes.size()));
            // Damaged input that is still accepted goes on through handle creation and the writer,
            // so values the reader let through are put to use there as well. No result is
            // compared.
            if (std::optional<lumen::IconList> list = lumen::ReadIconFile(path.c_str())) {
                for (const auto& image : list->images)
                    if (win::HICON icon = lumen::IconHandleOf(image))
                        win::DestroyIcon(icon);
                lumen::WriteIconFile(*list, TestPath("mutated-out.ico").c_str());
            }
            lumen::MyDrawIcon(pane.window.m_hWnd, path.c_str());
            pane.record.FileType = 3;
            lumen::DisplayCur(pane.window.m_hWnd, path.c_str());
            if (win::HCURSOR cursor = win::LoadCursorFromFileA(path.c_str()))
                win::DestroyCursor(cursor);
        }, 150);
    }
    // Each handle made here is destroyed above, so any left over would have been leaked inside the
    // library while it read or drew damaged files.
    EXPECT_EQ(win::gdi::LiveIconCount(), 0u);
}

} // namespace
