// The animated GIF preview with the test as its timer host: it answers each
// timer the library sets by calling again, as a pane would, and records the
// delays asked for. Fixtures from tests/fixtures/make-anigif.sh (gifsicle);
// colours are read from the window, so gifsicle's table order does not matter.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QWidget>

#include "lumen/anigif.h"
#include "lumen/lumen32.h"
#include "lumen/tests/printsupport.h"
#include "platform/base/memory.h"
#include "platform/gdi/dc.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;

constexpr UINT kTimer = 77;
constexpr QRgb kWhite = 0xFFFFFF, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

std::string Fixture(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/anigif/" + name;
}

struct Host : lumen::AniGifTimers {
    std::vector<UINT> delays;
    bool pending = false;
    void Set(HWND, UINT id, UINT ms) override {
        EXPECT_EQ(id, kTimer);
        delays.push_back(ms);
        pending = true;
    }
    void Kill(HWND, UINT) override { pending = false; }
};

struct Animation {
    Animation() {
        lumentest::EnsureGui();
        lumen::State().context = &context;
        paletteBlock = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1032);
        context.PaletteWork = GlobalLock(paletteBlock);
        window.Attach(new QWidget, WindowKind::TopLevel);
        window.GetWidget()->resize(40, 40);
        window.GetWidget()->show();
        SetWindowLongPtrA(window.m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
        HDC dc = GetDC(window.m_hWnd);
        PatBlt(dc, 0, 0, 40, 40, BLACKNESS);
        ReleaseDC(window.m_hWnd, dc);
        lumen::SetAniGifTimers(&host);
    }
    ~Animation() {
        lumen::DestroyGIF(window.m_hWnd);
        lumen::SetAniGifTimers(nullptr);
        GlobalUnlock(paletteBlock);
        GlobalFree(paletteBlock);
        lumen::State().context = nullptr;
    }
    // The restarting call; the host keeps the first frame as the canvas.
    bool Start(const std::string& path) {
        this->path = path;
        HGLOBAL first = lumen::PreviewAniGIF(window.m_hWnd, path.c_str(), 1, kTimer);
        record.ChildWindow.Set(PaneHandle::Kind::Dib, first);
        frames = first ? 1 : 0;
        return first != nullptr;
    }
    // One timer message answered; false when no timer was pending.
    bool Tick() {
        if (!host.pending || !record.Playing)
            return false;
        EXPECT_EQ(lumen::PreviewAniGIF(window.m_hWnd, path.c_str(), 0, kTimer), nullptr);
        ++frames;
        return true;
    }
    int PlayToEnd(int limit = 100) {
        while (frames < limit && Tick()) {
        }
        return frames;
    }
    QRgb At(int x, int y) const { return WindowBackBuffer(window.m_hWnd).pixel(x, y) & 0xFFFFFF; }

    ViewerContext context{};
    HGLOBAL paletteBlock = nullptr;
    PreviewData record{};
    CWnd window;
    Host host;
    std::string path;
    int frames = 0;
};

TEST(AniGif, FramesDelaysAndLoops) {
    struct Case {
        const char* file;
        int frames;
        std::vector<UINT> delays;
    } cases[] = {
        {"single.gif", 1, {}},
        // 0 and 70 ms from the extensions; the frame without one keeps 70.
        {"delays.gif", 4, {0, 70, 70}},
        // Loop count 2: three plays of three frames, then the last frame stays.
        {"loop2.gif", 9, std::vector<UINT>(8, 10)},
        // Loop count 0: once.
        {"loop0.gif", 3, {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Animation a;
        ASSERT_TRUE(a.Start(Fixture(c.file)));
        EXPECT_EQ(a.PlayToEnd(), c.frames);
        EXPECT_EQ(a.host.delays, c.delays);
        EXPECT_EQ(a.record.Playing, 0);
        EXPECT_FALSE(a.host.pending);
    }
}

TEST(AniGif, LastFrameStaysAndStateIsFreed) {
    Animation a;
    ASSERT_TRUE(a.Start(Fixture("loop2.gif")));
    EXPECT_EQ(a.At(3, 3), kRed);
    a.PlayToEnd();
    // The last frame is white; the restart filled the client white too,
    // over the black the window had.
    EXPECT_EQ(a.At(7, 7), kWhite);
    EXPECT_EQ(a.At(30, 30), kWhite);
    EXPECT_NE(a.record.SearchBox.kind, PaneHandle::Kind::None);
    // A stopped animation draws nothing more.
    EXPECT_FALSE(a.Tick());
    lumen::DestroyGIF(a.window.m_hWnd);
    EXPECT_EQ(a.record.SearchBox.kind, PaneHandle::Kind::None);
    EXPECT_EQ(a.record.ChildWindow.kind, PaneHandle::Kind::None);
    // Without state a later call draws nothing.
    EXPECT_EQ(lumen::PreviewAniGIF(a.window.m_hWnd, a.path.c_str(), 0, kTimer), nullptr);
    EXPECT_EQ(a.record.Playing, 0);
}

TEST(AniGif, DisposalAndTransparency) {
    // The background index's colour of dispose2.gif, from its table.
    const std::string bytes = hrbl::testing::ReadFile(Fixture("dispose2.gif"));
    ASSERT_GT(bytes.size(), 13u + 6u);
    const int index = static_cast<unsigned char>(bytes[11]);
    const auto* entry = reinterpret_cast<const unsigned char*>(bytes.data() + 13 + 3 * index);
    const QRgb background = QRgb(entry[0]) << 16 | entry[1] << 8 | entry[2];
    ASSERT_EQ(background, kWhite);

    struct Step {
        int x, y;
        QRgb colour;
    };
    struct Case {
        const char* file;
        std::vector<std::vector<Step>> afterFrame; // expected pixels after frames 1, 2, ...
    } cases[] = {
        // Disposal 2 before a smaller frame: the first frame's rectangle shows the background.
        {"dispose2.gif", {{{6, 6, kRed}}, {{1, 1, kBlue}, {6, 6, background}, {5, 1, background}}}},
        // Disposal 3: the green 4 x 4 is taken back before the blue 2 x 2.
        {"dispose3.gif", {{{1, 1, kRed}}, {{1, 1, kGreen}, {6, 6, kRed}}, {{1, 1, kRed}, {7, 7, kBlue}, {5, 5, kRed}}}},
        // The restarting call has no canvas, so the transparent red is drawn
        // as red; the second frame's transparent pixel shows the canvas.
        {"transparent.gif", {{{1, 1, kRed}, {6, 0, kGreen}}, {{1, 1, kBlue}, {6, 0, kGreen}, {6, 1, kBlue}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Animation a;
        ASSERT_TRUE(a.Start(Fixture(c.file)));
        for (std::size_t frame = 0; frame < c.afterFrame.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame + 1));
            if (frame > 0) {
                ASSERT_TRUE(a.Tick());
            }
            for (const Step& s : c.afterFrame[frame])
                EXPECT_EQ(a.At(s.x, s.y), s.colour) << s.x << "," << s.y;
        }
    }
}

TEST(AniGif, ExtraBytesAfterTheImageStopAfterThatFrame) {
    // single.gif ends with the terminator and the trailer: put a stray byte
    // where the terminator is, so the next block starts on garbage.
    std::string bytes = hrbl::testing::ReadFile(Fixture("single.gif"));
    ASSERT_EQ(bytes.substr(bytes.size() - 2), std::string("\0;", 2));
    bytes[bytes.size() - 2] = 0x55;
    const std::string path = hrbl::testing::TestPath("stray.gif");
    hrbl::testing::WriteFile(path, bytes);
    Animation a;
    ASSERT_TRUE(a.Start(path));
    EXPECT_EQ(a.At(3, 3), kRed);
    EXPECT_EQ(a.record.Playing, 1);
    EXPECT_EQ(a.PlayToEnd(), 2);
    EXPECT_EQ(a.record.Playing, 0);
    EXPECT_EQ(a.At(3, 3), kRed);
}

TEST(AniGif, DamagedFilesPlayOrStopCleanly) {
    for (const char* name : {"loop2.gif", "dispose3.gif", "transparent.gif", "delays.gif"}) {
        const std::string good = hrbl::testing::ReadFile(Fixture(name));
        const std::string path = hrbl::testing::TestPath(std::string("damaged-") + name);
        hrbl::testing::ForEachMutation(std::vector<std::uint8_t>(good.begin(), good.end()),
                                       [&](const hrbl::testing::Mutation& m) {
                                           SCOPED_TRACE(m.what);
                                           hrbl::testing::WriteFile(path, std::string(m.bytes.begin(), m.bytes.end()));
                                           Animation a;
                                           a.Start(path);
                                           // Loops are bounded by the count in the file (at most 65,535 plays).
                                           a.PlayToEnd(200);
                                       },
                                       100);
    }
}

} // namespace
