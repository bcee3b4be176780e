// Videos and FLI/FLC animations in the quick-view pane of the main window:
// the frames the pane shows compared with ffmpeg's frame export (sampled at
// the centre of each source pixel, as the pane stretches the frame over its
// client area), play to the end with the auto-view going on afterwards, and
// damaged animations stepped and sought through the player.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMdiSubWindow>
#include <QSlider>
#include <QStatusBar>
#include <QWidget>

#include "core/docframes.h"
#include "core/options.h"
#include "core/tests/mainframetestsupport.h"
#include "filemanager/services.h"
#include "lumen/binding.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/ui/scrollbars.h"
#include "shared/viewercontext.h"
#include "tests/fakes/fakes.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "viewers/activemovie.h"
#include "platform/media/sequencer.h"
#include "viewers/installviewers.h"
#include "viewers/mediaplayback.h"
#include "viewers/preview.h"
#include "viewers/tests/quickviewtest.h"

namespace {

using hrbl::testing::Picture;

using hrbl::testing::Fixture;

class AutoViewHook : public fakes::FakeFileManager {
public:
    bool AutoViewRunning() override { return running; }
    void RestartAutoView() override { ++restarts; }
    bool running = false;
    int restarts = 0;
};

class MediaPaneTest : public QuickViewFrameTest {
protected:
    void BeforeFrame() override { SetFileManagerServices(&m_files); }
    void BeforeClosing() override { CloseAll(); }
    void AfterClosing() override { SetFileManagerServices(nullptr); }
    // Opened without serving the queue, so that nothing has played yet.
    CPreview* Open(const std::string& path, std::uint16_t type) {
        return QuickViewFrameTest::Open(path, type, false);
    }
    // The pane's picture at the centre of each pixel of a frame stretched over it.
    static Picture Sampled(CPreview* pane, int width, int height) {
        const QImage image = pane->GetWidget()->grab().toImage();
        Picture p{width, height, {}};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                p.pixels.push_back(image.pixel((2 * x + 1) * image.width() / (2 * width),
                                               (2 * y + 1) * image.height() / (2 * height)) &
                                   0xFFFFFF);
        return p;
    }

    AutoViewHook m_files;
};

TEST_F(MediaPaneTest, AVideoPlaysItsFramesInThePane) {
    m_files.running = true;
    CPreview* pane = Open(Fixture("media/raw24.avi"), 100);
    ASSERT_NE(pane, nullptr);
    const PreviewData& r = *pane->Record();
    EXPECT_EQ(Status(1), "AVI Movie Clip");
    EXPECT_TRUE(r.VideoOpen && r.MediaOpen && r.IsAvi);
    EXPECT_FALSE(r.Playing);
    EXPECT_EQ(r.FrameCount, 100);
    EXPECT_FLOAT_EQ(r.Scale, 1.0f);
    Settle();

    // The slider seeks while the video stands still: frame 10 fills the pane.
    pane->OnCommand(CPreview::ID_PAUSE);
    QSlider* slider = m_sub->findChild<QSlider*>("bar-43032");
    ASSERT_NE(slider, nullptr);
    slider->setValue(10);
    EXPECT_EQ(r.CurrentFrame, 10);
    EXPECT_EQ(Status(1), "10 : 100");
    EXPECT_EQ(Sampled(pane, 24, 16), hrbl::testing::ReadPnm(Fixture("media/raw24-10.ppm")));
    Shot("video");
    slider->setValue(99);
    EXPECT_EQ(Sampled(pane, 24, 16), hrbl::testing::ReadPnm(Fixture("media/raw24-99.ppm")));

    // Played from frame 90, the frames move on the pane's timer; at the end the
    // video rewinds and the auto-view goes on.
    slider->setValue(90);
    const Picture at90 = Sampled(pane, 24, 16);
    pane->OnCommand(CPreview::ID_PLAY);
    ASSERT_TRUE(r.Playing);
    hrbl::testing::PumpGui([] { return false; }, 150);
    EXPECT_NE(Sampled(pane, 24, 16), at90);
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return !r.Playing; }, 3000));
    EXPECT_EQ(m_files.restarts, 1);
    EXPECT_TRUE(r.MediaOpen);
    slider->setValue(10);
    EXPECT_EQ(r.CurrentFrame, 10);

    // Stop closes the device; Play opens it again.
    pane->OnCommand(CPreview::ID_STOP);
    EXPECT_FALSE(r.MediaOpen);
    pane->OnCommand(CPreview::ID_PLAY);
    EXPECT_TRUE(r.MediaOpen);
}

TEST_F(MediaPaneTest, FlcAndFliStepThroughDrawDib) {
    struct Case {
        const char* file;
        int firstShown; // the FLC's first record is a prefix record
        int frames;
    } cases[] = {{"anim.flc", 2, 6}, {"anim.fli", 1, 6}};
    m_files.running = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        m_files.restarts = 0;
        CPreview* pane = Open(Fixture(std::string("flic/") + c.file), 101);
        ASSERT_NE(pane, nullptr);
        const PreviewData& r = *pane->Record();
        // The status bar's second pane counts the frames from the open on.
        EXPECT_EQ(Status(1), "0 : " + std::to_string(c.frames));
        EXPECT_EQ(r.FrameCount, c.frames);
        EXPECT_EQ(r.NextFrameOffset, 128);
        // Each step of the media timer draws one record.
        pane->OnCommand(CPreview::ID_PAUSE);
        const std::string stem = std::string(c.file).replace(4, 1, "-");
        for (int k = 1; k <= c.frames; ++k) {
            SCOPED_TRACE("step " + std::to_string(k));
            pane->OnTimer(kMediaTimerId);
            pane->OnCommand(CPreview::ID_PAUSE);
            if (k == c.frames)
                break; // the last step also rewinds
            EXPECT_EQ(r.CurrentFrame, k);
            EXPECT_EQ(r.PaneState, 8);
            EXPECT_EQ(Status(1), std::to_string(k) + " : " + std::to_string(c.frames));
            if (k < c.firstShown)
                continue;
            const Picture theirs = hrbl::testing::ReadPnm(Fixture("flic/" + stem + "-f" + std::to_string(k) + ".ppm"));
            EXPECT_EQ(Sampled(pane, theirs.width, theirs.height), theirs);
            if (k == 3)
                Shot(std::string("animation-") + (c.file + 5));
        }
        // The end rewinds, stops the player and lets the auto-view go on.
        EXPECT_EQ(r.CurrentFrame, 0);
        EXPECT_EQ(r.NextFrameOffset, 128);
        EXPECT_FALSE(r.MediaOpen);
        EXPECT_EQ(m_files.restarts, 1);

        // The slider decodes up to its frame and draws it once.
        QSlider* slider = m_sub->findChild<QSlider*>("bar-43032");
        ASSERT_NE(slider, nullptr);
        const int target = 4;
        slider->setValue(static_cast<int>(target * r.Scale + 0.5f));
        EXPECT_EQ(r.CurrentFrame, target);
        const Picture theirs = hrbl::testing::ReadPnm(Fixture("flic/" + stem + "-f" + std::to_string(target) + ".ppm"));
        EXPECT_EQ(Sampled(pane, theirs.width, theirs.height), theirs);
        // Played on, it runs to the end by itself.
        pane->OnCommand(CPreview::ID_PLAY);
        EXPECT_TRUE(hrbl::testing::PumpGui([&] { return !r.Playing && r.CurrentFrame == 0; }, 3000));
        CloseAll();
    }
}

TEST_F(MediaPaneTest, TheMediaControlPlaysOnTheSameDevices) {
    const std::string video = hrbl::testing::TestPath("short.avi");
    ASSERT_EQ(hrbl::testing::RunCommand("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=24x16:rate=25 -frames:v 8 "
                                        "-c:v rawvideo -pix_fmt bgr24 " +
                                        hrbl::testing::Quote(video)),
              0);
    const std::string sound = hrbl::testing::TestPath("short.wav");
    ASSERT_EQ(hrbl::testing::RunCommand("sox -q -n -r 8000 -c 1 -b 16 " + hrbl::testing::Quote(sound) +
                                        " synth 0.3 sine 440"),
              0);
    const std::string text = hrbl::testing::TestPath("notes.mp3");
    std::ofstream(text) << "not a sound";
    m_files.running = true;
    const struct {
        std::string path;
        const char* device;
    } cases[] = {{video, "avivideo"}, {sound, "waveaudio"}, {text, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        m_files.restarts = 0;
        CPreview* pane = Open(c.path, 500);
        ASSERT_NE(pane, nullptr);
        const PreviewData& r = *pane->Record();
        EXPECT_EQ(r.FileType, 500);
        CActiveMovie* control = ActiveMovieOf(r);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetWidget()->objectName(), QString("ActiveMovie%1").arg(kActiveMovieControlId));
        EXPECT_EQ(control->DeviceType(), c.device);
        if (!*c.device) {
            // A file no device plays leaves the control standing still.
            Settle();
            EXPECT_EQ(control->CurrentState(), CActiveMovie::Stopped);
            EXPECT_EQ(m_files.restarts, 0);
            CloseAll();
            continue;
        }
        // The open's completion runs the file; its end lets the auto-view go on.
        ASSERT_TRUE(hrbl::testing::PumpGui([&] { return control->CurrentState() == CActiveMovie::Running; }, 1000));
        if (std::string(c.device) == "avivideo") {
            // Frames on the control's timer, over the whole control once it has its size: the
            // right end of testsrc's colour strip is never the white of an undrawn buffer.
            QImage shown;
            EXPECT_TRUE(hrbl::testing::PumpGui([&] {
                shown = control->GetWidget()->grab().toImage();
                return (shown.pixel(shown.width() - 3, shown.height() * 84 / 100) & 0xFFFFFF) != 0xFFFFFF;
            }, 1000)) << "frame not over the control";
            EXPECT_EQ(shown.size(), pane->GetWidget()->size());
            EXPECT_NE(shown.pixel(shown.width() / 2, shown.height() / 4) & 0xFFFFFF, 0u) << "no frame drawn";
            Shot("media-control");
        }
        ASSERT_TRUE(hrbl::testing::PumpGui([&] { return control->CurrentState() == CActiveMovie::Stopped; }, 3000));
        EXPECT_EQ(m_files.restarts, 1);
        // Command 149 makes no second control while one is there.
        pane->OnCommand(kCreateActiveMovieCommand);
        EXPECT_EQ(ActiveMovieOf(r), control);
        CloseAll();
    }
}

TEST_F(MediaPaneTest, MidiPlaysThroughItsRendererElseFailsToOpen) {
    const std::string midi = hrbl::testing::TestPath("tune.mid");
    std::ofstream(midi, std::ios::binary) << "MThd";
    // Stands in for timidity: a second and a quarter of tone.
    win::SetMidiRenderer({"sh", "-c", "sox -q -n -r 8000 -c 1 -b 16 -t wav \"$1\" synth 1.25 sine 440", "sh"});
    CPreview* pane = Open(midi, 105);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->Record()->Playing);
    EXPECT_EQ(Status(0), "00:01");
    EXPECT_EQ(Status(1), "MIDI Sequence");
    CloseAll();

    const struct {
        std::string path;
        std::uint16_t type;
    } failing[] = {{midi, 105}, {Fixture("media/raw24.avi"), 102}};
    win::SetMidiRenderer({"/nonexistent/timidity", "-Ow", "-o"});
    for (const auto& f : failing) {
        SCOPED_TRACE(f.type);
        pane = Open(f.path, f.type);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->PaneMessage(), kPreviewErrorText);
        EXPECT_FALSE(pane->Record()->MediaOpen);
        CloseAll();
    }
    win::SetMidiRenderer({"timidity", "-q", "-Ow", "-o"});
}

TEST_F(MediaPaneTest, DamagedAnimationsPlayOrStopCleanly) {
    for (const char* name : {"anim.flc", "anim.fli"}) {
        SCOPED_TRACE(name);
        std::ifstream in(Fixture(std::string("flic/") + name), std::ios::binary);
        const std::vector<std::uint8_t> good((std::istreambuf_iterator<char>(in)), {});
        const std::string path = hrbl::testing::TestPath(std::string("damaged-") + name);
        int opened = 0;
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(m.bytes.data()), std::streamsize(m.bytes.size()));
            CPreview pane;
            ASSERT_TRUE(pane.CreateChild(nullptr));
            pane.GetWidget()->resize(64, 48);
            if (!pane.OpenFile(path, name, 0, 101) || !pane.Record()->MediaOpen)
                return;
            ++opened;
            pane.OnCommand(CPreview::ID_PAUSE);
            for (int step = 0; step < 8; ++step)
                pane.OnTimer(kMediaTimerId);
            pane.OnCommand(CPreview::ID_PAUSE);
            for (int to : {50, 10, 100})
                win::SendMessage(pane.m_hWnd, win::WM_HSCROLL, static_cast<win::WPARAM>(win::SB_THUMBPOSITION | to << 16), 0);
            pane.Close();
        }, 60);
        EXPECT_GT(opened, 0);
    }
}

} // namespace
