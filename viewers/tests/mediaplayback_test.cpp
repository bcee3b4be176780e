// Sound playback on the real wave device (playing in silence), with the
// pane's frame played by a host double: the frame's status bar, position
// slider and options do not exist apart from the pane, so the double keeps
// what the playback sets and answers what it asks.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "platform/base/messages.h"
#include "platform/media/mci.h"
#include "platform/ui/scrollbars.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "viewers/mediaplayback.h"

namespace {

using namespace win;

std::string Sound(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/sounds/" + name;
}

class Host : public MediaPaneHost, public WindowTarget {
public:
    Host() { CreateMessageWindow(this); }
    ~Host() override { DestroyWindow(m_hWnd); }
    HWND Pane() override { return m_hWnd; }
    void SetStatusText(int part, const std::string& text) override { status[part] = text; }
    void SetTimer(UINT id, UINT ms) override { timers[id] = static_cast<int>(ms); }
    void KillTimer(UINT id) override { timers.erase(id); }
    int SliderPosition() override { return slider; }
    void SetSliderPosition(int position) override { slider = position; }
    bool SoundOff() override { return soundOff; }
    void SetSoundOff(bool off) override { soundOff = off; }
    int Speed() override { return 8; }
    bool AutoViewRunning() override { return autoView; }
    void RestartAutoView() override { ++autoViewRestarts; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == MM_MCINOTIFY && playback && record) {
            codes.push_back(wParam);
            notes += wParam == MCI_NOTIFY_SUCCESSFUL;
            playback->OnEndOfPlay(*record, wParam);
        }
        return WindowTarget::WindowProc(message, wParam, lParam);
    }
    // Serves the queue until a play ended at its end.
    bool WaitForEnd(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        const int before = notes;
        while (notes == before && std::chrono::steady_clock::now() < until) {
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return notes > before;
    }

    std::map<int, std::string> status;
    std::map<UINT, int> timers;
    int slider = 0;
    bool soundOff = false;
    bool autoView = false;
    int autoViewRestarts = 0;
    int notes = 0;
    std::vector<WPARAM> codes;
    MciPlayback* playback = nullptr;
    PreviewData* record = nullptr;
};

struct Fixture {
    Fixture() : playback(host) {
        SetWavePlayer({});
        g_pViewerContext = &context;
        host.playback = &playback;
        host.record = &record;
        record.Scale = 1.0f;
    }
    ~Fixture() {
        playback.Close(record);
        g_pViewerContext = nullptr;
        SetWavePlayer({"aplay", "-q", "-t", "raw", "-f", "S16_LE"});
    }
    void Use(const std::string& name, std::uint16_t type = 104) {
        std::snprintf(record.FilePath, sizeof record.FilePath, "%s", Sound(name).c_str());
        record.FileType = type;
    }
    ViewerContext context{};
    PreviewData record{};
    Host host;
    MciPlayback playback;
};

TEST(SoundPlayback, InformationTexts) {
    struct Case {
        const char* file;
        const char* info;
        bool samples;
    } cases[] = {
        {"tone-8m.wav", "00:04; mono/8 bits; 22.05 kHz", false},
        {"tone-16s.wav", "00:00; stereo/16 bits; 11.03 kHz", false},
        // ADPCM counts in samples and shows 16 bits.
        {"adpcm-m.wav", "6000 samples; mono/16 bits; 11.03 kHz", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Fixture f;
        f.Use(c.file);
        ASSERT_TRUE(f.playback.Open(f.record));
        EXPECT_EQ(f.host.status[0], c.info);
        EXPECT_EQ(f.record.SampleFormat, c.samples ? 1 : 0);
        EXPECT_EQ(f.context.MediaInfo.Width, WaveMediaWidth(f.context.MediaInfo.Width & 0xFFFF, c.samples));
        EXPECT_EQ(f.record.MediaInfo.Colors, f.context.MediaInfo.Colors);
        EXPECT_EQ(f.record.FrameCount, f.record.MediaInfo.Colors);
        EXPECT_EQ(f.record.Playing, 1);
        EXPECT_EQ(f.host.timers[kMediaTimerId], 100);
    }
    // MIDI has no device here: the open fails.
    Fixture f;
    f.Use("tone-8m.wav", 105);
    EXPECT_FALSE(f.playback.Open(f.record));
    EXPECT_EQ(f.record.MediaOpen, 0);
}

TEST(SoundPlayback, SoundOffOpensNothing) {
    for (bool autoView : {false, true}) {
        Fixture f;
        f.Use("tone-16m.wav");
        f.host.soundOff = true;
        f.host.autoView = autoView;
        bool showSoundOff = false;
        EXPECT_TRUE(f.playback.Dispatch(f.record, showSoundOff));
        EXPECT_EQ(showSoundOff, !autoView);
        EXPECT_EQ(f.host.autoViewRestarts, autoView ? 1 : 0);
        EXPECT_EQ(f.record.MediaOpen, 0);
        EXPECT_EQ(mciGetDeviceID("waveaudio"), 0u);
    }
}

TEST(SoundPlayback, PlayPauseSliderStop) {
    Fixture f;
    f.Use("tone-16m.wav"); // 250 ms
    f.host.autoView = true;
    ASSERT_TRUE(f.playback.Open(f.record));
    EXPECT_FLOAT_EQ(f.record.Scale, 100.0f / 250);
    // The slider is inert while playing.
    f.playback.OnSlider(f.record, SB_PAGEDOWN, 0);
    EXPECT_EQ(f.host.slider, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    f.playback.Pause(f.record);
    EXPECT_EQ(f.record.Playing, 0);
    EXPECT_EQ(f.record.Paused, 1);
    EXPECT_EQ(f.host.timers.count(kMediaTimerId), 0u);
    EXPECT_GT(f.record.CurrentFrame, 0);
    EXPECT_LT(f.record.CurrentFrame, 250);
    EXPECT_EQ(f.host.slider, static_cast<int>(f.record.Scale * f.record.CurrentFrame));
    // Paused: a page is a tenth of the slider, and the device seeks to it.
    f.host.slider = 20;
    f.playback.OnSlider(f.record, SB_PAGEDOWN, 0);
    EXPECT_EQ(f.host.slider, 30);
    EXPECT_EQ(f.record.TargetFrame, 75);
    EXPECT_EQ(f.record.CurrentFrame, 75);
    EXPECT_EQ(f.record.Paused, 0);
    EXPECT_EQ(f.host.status[1], "00.00 : 00.00");
    f.playback.OnSlider(f.record, SB_BOTTOM, 0);
    EXPECT_EQ(f.host.slider, 100);
    f.playback.OnSlider(f.record, SB_THUMBPOSITION, 40);
    EXPECT_EQ(f.host.slider, 40);
    EXPECT_EQ(f.record.CurrentFrame, 100);
    // Play goes on from there to the end; the end rewinds and keeps the device open.
    f.playback.Play(f.record);
    EXPECT_EQ(f.record.Playing, 1);
    ASSERT_TRUE(f.host.WaitForEnd(5000));
    EXPECT_EQ(f.record.Playing, 0);
    EXPECT_EQ(f.record.Paused, 0);
    EXPECT_EQ(f.record.MediaOpen, 1);
    // The seek cut the paused play short; its late notice neither stopped the
    // new play nor counted as an end.
    EXPECT_EQ(f.host.codes, (std::vector<WPARAM>{MCI_NOTIFY_ABORTED, MCI_NOTIFY_SUCCESSFUL}));
    EXPECT_EQ(f.host.autoViewRestarts, 1);
    EXPECT_EQ(f.host.timers.count(kMediaTimerId), 0u);
    f.playback.OnTimer(f.record); // a tick after the end plays again from the start
    EXPECT_EQ(f.record.Playing, 1);
    EXPECT_LT(f.record.CurrentFrame, 250);
    f.playback.Stop(f.record);
    EXPECT_EQ(f.record.MediaOpen, 0);
    EXPECT_EQ(f.record.Playing, 0);
    EXPECT_EQ(f.record.CurrentFrame, 0);
    EXPECT_EQ(mciGetDeviceID("waveaudio"), 0u);
    // Play after Stop opens the sound again.
    f.playback.Play(f.record);
    EXPECT_EQ(f.record.MediaOpen, 1);
    EXPECT_EQ(f.record.Playing, 1);
}

TEST(SoundPlayback, AdpcmPositionsInSamplesAndTheSoundCommand) {
    Fixture f;
    f.Use("adpcm-m.wav");
    ASSERT_TRUE(f.playback.Open(f.record));
    f.playback.Pause(f.record);
    const std::string shown = f.host.status[1];
    EXPECT_NE(shown.find(" : 6000"), std::string::npos) << shown;
    EXPECT_EQ(shown, std::to_string(f.record.CurrentFrame) + " : 6000");
    f.playback.OnSoundCommand(f.record);
    EXPECT_TRUE(f.host.soundOff);
    f.playback.OnSoundCommand(f.record);
    EXPECT_FALSE(f.host.soundOff);
}

} // namespace
