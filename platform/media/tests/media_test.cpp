// The media layer: wave decoding against sox's own decoding of the fixtures
// of tests/fixtures/make-sounds.sh, the wave device's status, time formats,
// clock and notifications, what it pipes to its player (a real child
// program that keeps the bytes), damaged files, and DrawDib on a memory DC.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/messages.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/media/drawdib.h"
#include "platform/media/mci.h"
#include "platform/media/wavefile.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;

std::string Sound(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/sounds/" + name;
}

// Copies the bytes as they lie, so the .s16 fixtures must be in the host's byte order. An odd last
// byte is left out by the division.
std::vector<std::int16_t> Samples(const std::string& path) {
    const std::string bytes = hrbl::testing::ReadFile(path);
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Plays silently unless a test says otherwise.
struct Silent {
    // An empty command means no player at all. The destructor puts the aplay command back even
    // when an ASSERT leaves the test early, so the next test does not inherit the silence.
    Silent() { SetWavePlayer({}); }
    ~Silent() { SetWavePlayer({"aplay", "-q", "-t", "raw", "-f", "S16_LE"}); }
};

TEST(WaveFiles, DecodeAsSoxDoes) {
    struct Case {
        const char* name;
        std::uint16_t tag, channels, bits;
        std::uint32_t rate;
    } cases[] = {
        {"tone-8s", 1, 2, 8, 8000},     {"tone-16m", 1, 1, 16, 8000}, {"tone-16s", 1, 2, 16, 11025},
        {"adpcm-m", 2, 1, 4, 11025},    {"adpcm-s", 2, 2, 4, 11025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<media::WaveFile> wave = media::ReadWaveFile(Sound(std::string(c.name) + ".wav"));
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->formatTag, c.tag);
        EXPECT_EQ(wave->channels, c.channels);
        EXPECT_EQ(wave->bitsPerSample, c.bits);
        EXPECT_EQ(wave->samplesPerSecond, c.rate);
        const std::vector<std::int16_t> expected = Samples(Sound(std::string(c.name) + ".s16"));
        const std::vector<std::int16_t> decoded = wave->Decode();
        // The size has its own check, so a failure tells a wrong length from wrong samples.
        EXPECT_EQ(decoded.size(), expected.size());
        EXPECT_TRUE(decoded == expected);
        // Frames works from the header and the byte count without decoding, so it must agree with
        // what Decode produced, or lengths and positions would not fit the sound.
        EXPECT_EQ(wave->Frames() * wave->channels, expected.size());
    }
    std::optional<media::WaveFile> four = media::ReadWaveFile(Sound("tone-8m.wav"));
    ASSERT_TRUE(four);
    // 88200 frames at 22050 a second make 88200 * 1000 / 22050 = 4000 ms.
    EXPECT_EQ(four->Frames(), 88200u);
    EXPECT_EQ(four->Milliseconds(), 4000u);
}

TEST(WaveFiles, DamagedFilesDecodeInsideTheirBytes) {
    for (const char* name : {"adpcm-s.wav", "tone-16s.wav"}) {
        const std::string good = hrbl::testing::ReadFile(Sound(name));
        hrbl::testing::ForEachMutation(std::vector<std::uint8_t>(good.begin(), good.end()),
                                       [](const hrbl::testing::Mutation& m) {
                                           std::optional<media::WaveFile> wave = media::ParseWave(m.bytes);
                                           if (wave) {
                                               // A file that still parses must decode to no more
                                               // than Frames promises, with 16 samples to spare.
                                               // Less is fine: a bad predictor index ends Decode
                                               // early while Frames still counts the block.
                                               EXPECT_LE(wave->Decode().size(), wave->Frames() * wave->channels + 16)
                                                   << m.what;
                                           }
                                       },
                                       200);
    }
    // Not wave files at all.
    EXPECT_FALSE(media::ParseWave({}));
    // Long enough for the 12 header bytes, so here the missing RIFF tag is the reason for the
    // refusal; the empty vector above fails on its length.
    EXPECT_FALSE(media::ParseWave(std::vector<std::uint8_t>(44, 0)));
}

// A window that collects MM_MCINOTIFY messages: first holds the result code, second the device id.
// WaitForNote and Drain serve the queue on the calling thread, which is what brings the notes in.
class Listener : public WindowTarget {
public:
    // The notes vector exists before the window does and outlives it, because the destructor's
    // body runs before the members are destroyed.
    Listener() { CreateMessageWindow(this); }
    ~Listener() override { DestroyWindow(m_hWnd); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == MM_MCINOTIFY)
            notes.push_back({wParam, lParam});
        return WindowTarget::WindowProc(message, wParam, lParam);
    }
    // Serves the queue until a notification came or the time is up.
    bool WaitForNote(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Counted at entry: notes dispatched earlier do not satisfy the wait, while one still
        // sitting in the queue does.
        const std::size_t before = notes.size();
        while (notes.size() == before && std::chrono::steady_clock::now() < until) {
            MSG msg;
            // The whole queue is served before the count is looked at again, so one wait can take
            // in several notes. A test that expects exactly one has to check notes.size()
            // afterwards.
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return notes.size() > before;
    }
    // Dispatches what is queued now and does not wait, so it suits notes that a finished command
    // must already have posted.
    void Drain() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    }
    std::vector<std::pair<WPARAM, LPARAM>> notes;
};

// A refused command is recorded as a failure but does not stop the test; dwReturn starts at 0 for
// that case.
DWORD_PTR Status(MCIDEVICEID id, DWORD item) {
    MCI_STATUS_PARMS p{0, 0, item, 0};
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&p)), 0u);
    return p.dwReturn;
}

// Turns an error of MCI_OPEN into 0, which the tests take to mean no device. The type and the path
// are lent to the call as C strings.
MCIDEVICEID Open(const std::string& path, const char* type = "waveaudio") {
    MCI_OPEN_PARMS open{0, 0, type, path.c_str(), nullptr};
    if (mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE, reinterpret_cast<DWORD_PTR>(&open)))
        return 0;
    return open.wDeviceID;
}

// The unit set here applies to the lengths, positions and seek targets that follow on this device.
void TimeFormat(MCIDEVICEID id, DWORD format) {
    MCI_SET_PARMS set{0, format, 0};
    EXPECT_EQ(mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&set)), 0u);
}

TEST(WaveDevice, StatusItemsAndTimeFormats) {
    Silent silent;
    // The milliseconds follow from samples and rate, rounded down: 5512 * 1000 / 11025 = 499.95
    // gives 499, and 6000 * 1000 / 11025 = 544.2 gives 544.
    struct Case {
        const char* name;
        DWORD tag, channels, rate, bits, milliseconds, samples;
    } cases[] = {
        {"tone-8m.wav", 1, 1, 22050, 8, 4000, 88200},
        {"tone-16s.wav", 1, 2, 11025, 16, 499, 5512},
        {"adpcm-m.wav", 2, 1, 11025, 4, 544, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MCIDEVICEID id = Open(Sound(c.name));
        ASSERT_NE(id, 0u);
        // Opened as waveaudio and asked for as WaveAudio: the lookup must ignore case.
        EXPECT_EQ(mciGetDeviceID("WaveAudio"), id);
        EXPECT_EQ(Status(id, MCI_WAVE_STATUS_FORMATTAG), c.tag);
        EXPECT_EQ(Status(id, MCI_WAVE_STATUS_CHANNELS), c.channels);
        EXPECT_EQ(Status(id, MCI_WAVE_STATUS_SAMPLESPERSEC), c.rate);
        EXPECT_EQ(Status(id, MCI_WAVE_STATUS_BITSPERSAMPLE), c.bits);
        // A fresh device answers in milliseconds. After TimeFormat the same item answers in
        // samples, so the first case gives 4000 here and 88200 below.
        EXPECT_EQ(Status(id, MCI_STATUS_LENGTH), c.milliseconds);
        TimeFormat(id, MCI_FORMAT_SAMPLES);
        EXPECT_EQ(Status(id, MCI_STATUS_LENGTH), c.samples);
        MCI_SEEK_PARMS seek{0, static_cast<DWORD>(c.samples / 2)};
        EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&seek)), 0u);
        EXPECT_EQ(Status(id, MCI_STATUS_POSITION), c.samples / 2);
        // Targets are in samples by now: with a length of 88200, a seek to 88201 must be refused.
        seek.dwTo = c.samples + 1;
        EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&seek)), MCIERR_OUTOFRANGE);
        // The wave device has no frames as a unit. TimeFormat cannot be used for this, as it
        // expects success.
        MCI_SET_PARMS frames{0, MCI_FORMAT_FRAMES, 0};
        EXPECT_EQ(mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT, reinterpret_cast<DWORD_PTR>(&frames)),
                  MCIERR_BAD_TIME_FORMAT);
        EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0), 0u);
        // The parameter block is null, so the closed id has to be refused before the block is
        // read.
        EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, 0), MCIERR_INVALID_DEVICE_ID);
    }
    // What the device cannot open.
    const std::string text = hrbl::testing::TestPath("notes.wav");
    // Starts with RIFF, but bytes 8 to 11 read "s is" where ParseWave wants WAVE.
    hrbl::testing::WriteFile(text, "RIFF this is no wave");
    EXPECT_EQ(Open(text), 0u);
    EXPECT_EQ(Open(hrbl::testing::TestPath("missing.wav")), 0u);
    EXPECT_EQ(Open(Sound("tone-16m.wav"), "sequencer"), 0u);
    // The failed opens must not leave a device behind under the name.
    EXPECT_EQ(mciGetDeviceID("waveaudio"), 0u);
}

TEST(WaveDevice, PlaysToTheEndAndNotifiesOnce) {
    Silent silent;
    Listener listener;
    const MCIDEVICEID id = Open(Sound("tone-16m.wav"));
    ASSERT_NE(id, 0u);
    MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(listener.m_hWnd), 0, 0};
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    // Without MCI_WAIT the play command returns while the tone, 250 ms long, is still running.
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_PLAY);
    // Pause keeps the play waiting; resume goes on from where it stood.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_EQ(mciSendCommand(id, MCI_PAUSE, MCI_WAIT, 0), 0u);
    const DWORD_PTR paused = Status(id, MCI_STATUS_POSITION);
    // The pause comes after about 60 ms of play, so the position must lie strictly between the
    // start and the end at 250.
    EXPECT_GT(paused, 0u);
    EXPECT_LT(paused, 250u);
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_PAUSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Another 60 ms of real time have passed, and the paused clock must not have counted them.
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), paused);
    ASSERT_EQ(mciSendCommand(id, MCI_RESUME, MCI_WAIT, 0), 0u);
    ASSERT_TRUE(listener.WaitForNote(5000));
    // One note for the whole play: pausing and resuming must not report anything of their own.
    ASSERT_EQ(listener.notes.size(), 1u);
    EXPECT_EQ(listener.notes[0].first, MCI_NOTIFY_SUCCESSFUL);
    EXPECT_EQ(listener.notes[0].second, static_cast<LPARAM>(id));
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), 250u);
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
    // A play cut short by a seek reports it was aborted.
    play.dwFrom = 0;
    // The first play left the position at 250, the end of the tone; MCI_FROM starts this one at
    // dwFrom, 0.
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    ASSERT_EQ(mciSendCommand(id, MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, 0), 0u);
    listener.Drain();
    // Drain does not wait, so the abort must have been posted by the time the seek returned.
    ASSERT_EQ(listener.notes.size(), 2u);
    EXPECT_EQ(listener.notes[1].first, MCI_NOTIFY_ABORTED);
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), 0u);
    EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0), 0u);
    listener.Drain();
    // The play was already over when the device closed, so the close has nothing to report.
    EXPECT_EQ(listener.notes.size(), 2u);
}

TEST(WaveDevice, PipesTheDecodedSamplesToItsPlayer) {
    // A child that keeps what it is given, in place of aplay.
    const std::string kept = hrbl::testing::TestPath("played.raw");
    // The shell's > empties the file at each start, so each case is compared with the bytes of its
    // own play.
    SetWavePlayer({"/bin/sh", "-c", "cat > " + hrbl::testing::Quote(kept)});
    Listener listener;
    struct Case {
        const char* name;
        DWORD audio;
    } cases[] = {{"adpcm-s", MCI_SET_ON}, {"tone-8s", MCI_SET_OFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MCIDEVICEID id = Open(Sound(std::string(c.name) + ".wav"));
        ASSERT_NE(id, 0u);
        MCI_DGV_SETAUDIO_PARMS audio{};
        // On or off travels in the flags; the parameter block stays zeroed.
        ASSERT_EQ(mciSendCommand(id, MCI_SETAUDIO, c.audio | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&audio)), 0u);
        MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(listener.m_hWnd), 0, 0};
        ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        ASSERT_TRUE(listener.WaitForNote(5000));
        // One listener gathers the notes of all the plays in this test, so the newest is the one
        // to look at.
        EXPECT_EQ(listener.notes.back().first, MCI_NOTIFY_SUCCESSFUL);
        EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0), 0u);
        // The kept file is read after the close, which must therefore leave the player's output
        // complete.
        std::vector<std::int16_t> expected = Samples(Sound(std::string(c.name) + ".s16"));
        if (c.audio == MCI_SET_OFF)
            expected.assign(expected.size(), 0); // silenced: the same length of silence
        EXPECT_TRUE(Samples(kept) == expected);
    }
    // A player that never reads: the end comes on the clock, and closing
    // ends the player instead of waiting for it.
    SetWavePlayer({"/bin/sh", "-c", "exec sleep 30"});
    {
        // The sound lasts 499 ms, the child 30 s. With exec the sleep is the child itself, so
        // ending the child does not leave a sleep running behind a shell.
        const MCIDEVICEID stuck = Open(Sound("tone-16s.wav"));
        MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(listener.m_hWnd), 0, 0};
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(mciSendCommand(stuck, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        ASSERT_TRUE(listener.WaitForNote(10000));
        EXPECT_EQ(listener.notes.back().first, MCI_NOTIFY_SUCCESSFUL);
        EXPECT_EQ(mciSendCommand(stuck, MCI_CLOSE, MCI_WAIT, 0), 0u);
        // A close that waited for the child would take about 30 s and miss this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
    // A player that cannot start: the play keeps its clock in silence.
    SetWavePlayer({"/nonexistent/player"});
    const MCIDEVICEID id = Open(Sound("tone-16m.wav"));
    MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(listener.m_hWnd), 0, 0};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    ASSERT_TRUE(listener.WaitForNote(5000));
    // The tone lasts 250 ms and 10 ms are allowed for timing. A play that ended as soon as its
    // player failed would come in far below that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(240));
    EXPECT_EQ(listener.notes.back().first, MCI_NOTIFY_SUCCESSFUL);
    mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0);
    SetWavePlayer({"aplay", "-q", "-t", "raw", "-f", "S16_LE"});
}

TEST(DrawDib, DrawsAndRealisesThroughStretchDIBits) {
    // A 2 x 2 8-bit DIB: red, green / blue, white (bottom-up rows).
    struct {
        // Header, colour table and pixels lie one after another as in a packed DIB: 40 bytes, 16
        // bytes, then the rows. DrawDibDraw gets no pixel pointer below and finds the pixels by
        // this layout. RGBQUAD is blue first, and each row of two pixels is padded to four bytes.
        BITMAPINFOHEADER h;
        RGBQUAD table[4];
        std::uint8_t bits[2][4];
    } dib{{40, 2, 2, 1, 8, BI_RGB, 8, 0, 0, 4, 0},
          {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}},
          {{2, 3, 0, 0}, {0, 1, 0, 0}}};
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP target = CreateBitmap(8, 8, 1, 32, nullptr);
    // A new memory DC holds a 1 x 1 monochrome bitmap, so the target must be selected before
    // anything is drawn.
    SelectObject(dc, target);
    HDRAWDIB handle = DrawDibOpen();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(DrawDibBegin(handle, dc, -1, -1, &dib.h, 2, 2, 0));
    // The table becomes a palette; a true-colour DC maps none of its entries.
    EXPECT_EQ(DrawDibRealize(handle, dc, FALSE), 0u);
    // Stretched to 8 x 8 from the format's own pixels.
    ASSERT_TRUE(DrawDibDraw(handle, dc, 0, 0, 8, 8, &dib.h, nullptr, 0, 0, -1, -1, 0));
    // Each source pixel covers 4 x 4 target pixels. The points 1 and 6 lie inside these squares,
    // away from the seam at 4, and the red of the second stored row must come out on top.
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 6, 1), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 1, 6), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 6, 6), RGB(255, 255, 255));
    EXPECT_TRUE(DrawDibEnd(handle));
    EXPECT_TRUE(DrawDibClose(handle));
    // A closed handle must be refused by a second close and by a draw alike.
    EXPECT_FALSE(DrawDibClose(handle));
    EXPECT_FALSE(DrawDibDraw(handle, dc, 0, 0, 8, 8, &dib.h, nullptr, 0, 0, -1, -1, 0));
    // The DC goes first because the bitmap is still selected into it, and GDI does not delete a
    // selected bitmap.
    DeleteDC(dc);
    DeleteObject(target);
}

} // namespace
