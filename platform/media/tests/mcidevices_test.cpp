// The "avivideo" device on ffmpeg-made AVI files (frames drawn into a memory
// DC compared with ffmpeg's frame export), its time formats, clock and
// notifications; the "sequencer" device with a renderer standing in for
// timidity and without one; and damaged wave and AVI files driven through
// every command of their devices.
#include <chrono>
#include <fstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/messages.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/media/avivideo.h"
#include "platform/media/mci.h"
#include "platform/media/sequencer.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;
using hrbl::testing::Picture;

using hrbl::testing::Fixture;

// Drives the video, sequencer and wave devices through mciSendCommand, as a preview pane would.
// Small helpers wrap the commands: Open yields a device id, TimeFormat, SeekTo and Update act on
// it, and Status reads values back. Drawing is checked by letting Update paint into a Canvas and
// reading its pixels, notifications by passing a Listener's window as the callback. Every test
// creates Devices first, so the drivers are registered before the first open and the player and
// renderer settings are put back last.
std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A message window that records the wParam of each MM_MCINOTIFY in the order of arrival. A posted
// notice reaches notes only when this thread dispatches messages, so a test has to call
// WaitForNote or Drain before looking at notes.
class Listener : public WindowTarget {
public:
    Listener() { CreateMessageWindow(this); }
    ~Listener() override { DestroyWindow(m_hWnd); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == MM_MCINOTIFY)
            notes.push_back(wParam);
        return WindowTarget::WindowProc(message, wParam, lParam);
    }
    // Waits for a notice beyond those already in notes, so an earlier one does not satisfy it. One
    // that is posted but not yet dispatched does count. Returns false when ms run out.
    bool WaitForNote(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        const std::size_t before = notes.size();
        while (notes.size() == before && std::chrono::steady_clock::now() < until) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return notes.size() > before;
    }
    // Empties the whole queue of this thread, not just the messages of this window.
    void Drain() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    }
    std::vector<WPARAM> notes;
};

// The device id comes back in the parameter block and is passed on only on success; 0 stands for a
// failed open. An empty path goes in as an empty string, not as a null pointer, which the
// missing-parameter case relies on.
MCIDEVICEID Open(const std::string& path, const char* type, MCIERROR* error = nullptr) {
    MCI_OPEN_PARMS open{0, 0, type, path.c_str(), nullptr};
    const MCIERROR e =
        mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE, reinterpret_cast<DWORD_PTR>(&open));
    if (error)
        *error = e;
    return e ? 0 : open.wDeviceID;
}

// A failed query is recorded but does not end the test, and the item's value is returned either
// way. Lengths and positions are in the device's current time format.
DWORD_PTR Status(MCIDEVICEID id, DWORD item) {
    MCI_STATUS_PARMS p{0, 0, item, 0};
    EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&p)), 0u);
    return p.dwReturn;
}

MCIERROR TimeFormat(MCIDEVICEID id, DWORD format) {
    MCI_SET_PARMS set{0, format, 0};
    return mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&set));
}

// The target is read in the time format set last: 10 means the tenth frame step or 10 ms.
MCIERROR SeekTo(MCIDEVICEID id, DWORD to) {
    MCI_SEEK_PARMS seek{0, to};
    return mciSendCommand(id, MCI_SEEK, MCI_TO | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&seek));
}

// A memory DC of the video's size; the frame drawn 1:1 read back.
class Canvas {
public:
    Canvas(int width, int height) : m_width(width), m_height(height) {
        m_dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateBitmap(width, height, 1, 32, nullptr);
        SelectObject(m_dc, m_bitmap);
    }
    // The DC goes first, because a bitmap should not be deleted while it is still selected into
    // one.
    ~Canvas() {
        DeleteDC(m_dc);
        DeleteObject(m_bitmap);
    }
    HDC dc() const { return m_dc; }
    Picture Read() const {
        Picture p{m_width, m_height, {}};
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                // A COLORREF keeps red in its low byte, while the pictures compared here keep it
                // in the high one: pure red is 0x0000FF as a COLORREF and becomes 0xFF0000.
                const COLORREF c = GetPixel(m_dc, x, y);
                p.pixels.push_back(std::uint32_t(GetRValue(c)) << 16 | std::uint32_t(GetGValue(c)) << 8 | GetBValue(c));
            }
        return p;
    }

private:
    int m_width, m_height;
    HDC m_dc;
    HBITMAP m_bitmap;
};

MCIERROR Update(MCIDEVICEID id, HDC dc) {
    MCI_DGV_UPDATE_PARMS update{0, RECT{}, dc};
    return mciSendCommand(id, MCI_UPDATE, MCI_DGV_UPDATE_HDC | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&update));
}

struct Devices {
    Devices() {
        RegisterAviVideoDevice();
        RegisterSequencerDevice();
        SetWavePlayer({});
    }
    ~Devices() {
        SetWavePlayer({"aplay", "-q", "-t", "raw", "-f", "S16_LE"});
        SetMidiRenderer({"timidity", "-q", "-Ow", "-o"});
    }
};

TEST(AviVideoDevice, DrawsTheFramesFfmpegExports) {
    Devices devices;
    const struct {
        const char* file;
        DWORD frame;
        const char* expected;
        int width, height;
    } cases[] = {
        {"raw24.avi", 10, "raw24-10.ppm", 24, 16}, {"raw24.avi", 99, "raw24-99.ppm", 24, 16},
        {"pal8.avi", 3, "pal8-3.ppm", 24, 16},     {"rle8.avi", 1, "rle8-1.ppm", 0, 0},
        {"rle8.avi", 3, "rle8-3.ppm", 0, 0},       {"mjpeg.avi", 99, "mjpeg-99.ppm", 32, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.frame));
        const Picture theirs = hrbl::testing::ReadPnm(Fixture(std::string("media/") + c.expected));
        const MCIDEVICEID id = Open(Fixture(std::string("media/") + c.file), "avivideo");
        ASSERT_NE(id, 0u);
        MCI_DGV_RECT_PARMS where{};
        ASSERT_EQ(mciSendCommand(id, MCI_WHERE, MCI_DGV_WHERE_SOURCE | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&where)),
                  0u);
        // The source rectangle holds width and height in right and bottom. With the canvas made to
        // the same size the frame is drawn unscaled, so the comparison below can be exact.
        EXPECT_EQ(where.rc.right, theirs.width);
        EXPECT_EQ(where.rc.bottom, theirs.height);
        // Has to come before the seek, whose target is a frame number.
        ASSERT_EQ(TimeFormat(id, MCI_FORMAT_FRAMES), 0u);
        ASSERT_EQ(SeekTo(id, c.frame), 0u);
        Canvas canvas(theirs.width, theirs.height);
        ASSERT_EQ(Update(id, canvas.dc()), 0u);
        EXPECT_EQ(canvas.Read(), theirs);
        mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0);
    }
}

TEST(AviVideoDevice, DestinationTimeFormatsAndStatus) {
    Devices devices;
    const MCIDEVICEID id = Open(Fixture("media/raw24.avi"), "avivideo");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(mciGetDeviceID("AVIVideo"), id);
    // 100 frames at 25 a second.
    EXPECT_EQ(Status(id, MCI_DGV_STATUS_FRAME_RATE), 25000u);
    // 100 frames / 25 per second = 4 s, so 4000 shows that a fresh device counts in milliseconds.
    EXPECT_EQ(Status(id, MCI_STATUS_LENGTH), 4000u);
    ASSERT_EQ(TimeFormat(id, MCI_FORMAT_FRAMES), 0u);
    EXPECT_EQ(Status(id, MCI_STATUS_LENGTH), 100u);
    EXPECT_EQ(TimeFormat(id, MCI_FORMAT_SAMPLES), MCIERR_BAD_TIME_FORMAT);
    // 101 lies past the 100 frames but would be well inside 4000 ms, so the error also shows that
    // the refused format left frames in force.
    EXPECT_EQ(SeekTo(id, 101), MCIERR_OUTOFRANGE);
    // A seek in milliseconds reads back in frames.
    ASSERT_EQ(TimeFormat(id, MCI_FORMAT_MILLISECONDS), 0u);
    // 400 ms x 25 / 1000 = frame 10.
    ASSERT_EQ(SeekTo(id, 400), 0u);
    ASSERT_EQ(TimeFormat(id, MCI_FORMAT_FRAMES), 0u);
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), 10u);
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_STOP);

    // Stretched to a destination twice the size: each source pixel becomes 2 x 2.
    MCI_DGV_RECT_PARMS put{0, RECT{0, 0, 48, 32}};
    // The rectangle is left, top, width, height, so 48 and 32 are the size, not the far corner.
    ASSERT_EQ(mciSendCommand(id, MCI_PUT, MCI_DGV_PUT_DESTINATION | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&put)), 0u);
    Canvas canvas(48, 32);
    ASSERT_EQ(Update(id, canvas.dc()), 0u);
    // The position is still 10 from the seek above, hence the export of frame 10. One pixel of
    // every 2 x 2 block is compared, the lower right: source (3, 2) is looked up at (7, 5).
    const Picture big = canvas.Read();
    const Picture theirs = hrbl::testing::ReadPnm(Fixture("media/raw24-10.ppm"));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(big.at(2 * x + 1, 2 * y + 1), theirs.at(x, y)) << x << "," << y;
    EXPECT_EQ(Update(id, nullptr), MCIERR_MISSING_PARAMETER);
    mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0);
    // The name lookup finds open devices only, so 0 shows that the close removed this one.
    EXPECT_EQ(mciGetDeviceID("avivideo"), 0u);
}

TEST(AviVideoDevice, PlaysOnItsClockAndNotifies) {
    Devices devices;
    Listener listener;
    const MCIDEVICEID id = Open(Fixture("media/raw24.avi"), "avivideo");
    ASSERT_NE(id, 0u);
    ASSERT_EQ(TimeFormat(id, MCI_FORMAT_FRAMES), 0u);
    // The last five frames take a fifth of a second.
    const auto started = std::chrono::steady_clock::now();
    // Starts at frame 95. MCI_TO is not among the flags, so the 0 in dwTo is no end point and the
    // play runs to the end of the file.
    MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(listener.m_hWnd), 95, 0};
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM | MCI_MCIAVI_PLAY_WINDOW,
                             reinterpret_cast<DWORD_PTR>(&play)),
              0u);
    // The play was sent without MCI_WAIT and returns at once, so the device is still playing here.
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_PLAY);
    ASSERT_TRUE(listener.WaitForNote(3000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // 5 frames at 25 a second are 200 ms; 10 ms are left for rounding. The only upper limit is the
    // wait above, so a busy machine does not fail the test.
    EXPECT_GE(took.count(), 190);
    EXPECT_EQ(listener.notes.back(), MCI_NOTIFY_SUCCESSFUL);
    // At the end the position equals the length, one past the last frame, 99.
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), 100u);
    // Once it ran out, a seek and a stop stay where the seek went.
    ASSERT_EQ(SeekTo(id, 10), 0u);
    ASSERT_EQ(mciSendCommand(id, MCI_STOP, MCI_WAIT, 0), 0u);
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), 10u);

    // Cut short: a new play supersedes, a pause keeps the notice waiting, a stop aborts.
    play.dwFrom = 0;
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    // Replaces the play just started, whose notice then arrives as superseded. The notice of this
    // second play stays pending through the pause below.
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    ASSERT_TRUE(listener.WaitForNote(1000));
    EXPECT_EQ(listener.notes.back(), MCI_NOTIFY_SUPERSEDED);
    // 100 ms are 2.5 frames. The bounds below accept 1 to 49, as the sleep may last much longer
    // than asked; 50 frames would be two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(mciSendCommand(id, MCI_PAUSE, MCI_WAIT, 0), 0u);
    const DWORD_PTR paused = Status(id, MCI_STATUS_POSITION);
    EXPECT_GE(paused, 1u);
    EXPECT_LT(paused, 50u);
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_PAUSE);
    // 80 ms would be two more frames if the clock still ran, so an unchanged position shows that
    // it stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // Dispatches whatever was posted, so that a notice sent by the pause would be counted. The 2
    // are the successful and the superseded one.
    listener.Drain();
    EXPECT_EQ(listener.notes.size(), 2u);
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), paused);
    // The second play is still the one running, so the stop ends it and its notice finally
    // arrives, as aborted.
    ASSERT_EQ(mciSendCommand(id, MCI_RESUME, MCI_WAIT, 0), 0u);
    ASSERT_EQ(mciSendCommand(id, MCI_STOP, MCI_WAIT, 0), 0u);
    ASSERT_TRUE(listener.WaitForNote(1000));
    EXPECT_EQ(listener.notes.back(), MCI_NOTIFY_ABORTED);
    mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0);
}

TEST(AviVideoDevice, OpenFailures) {
    Devices devices;
    const struct {
        std::string path;
        MCIERROR error;
    } cases[] = {
        {hrbl::testing::TestPath("missing.avi"), MCIERR_FILE_NOT_FOUND},
        {Fixture("sounds/tone-8m.wav"), MCIERR_INVALID_FILE},
        {Fixture("media/people.dbf"), MCIERR_INVALID_FILE},
        {"", MCIERR_MISSING_PARAMETER},
    };
    // A path that does not exist, a file that is no AVI and an empty name must each give their own
    // error, and in each case no device id.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        MCIERROR error = 0;
        EXPECT_EQ(Open(c.path, "avivideo", &error), 0u);
        EXPECT_EQ(error, c.error);
    }
    // QuickTime has no device here.
    MCIERROR error = 0;
    // The file itself is good; the open fails because no driver is registered under this type
    // name.
    EXPECT_EQ(Open(Fixture("media/raw24.avi"), "QTWVideo", &error), 0u);
    EXPECT_EQ(error, MCIERR_INVALID_DEVICE_NAME);
}

TEST(SequencerDevice, RendersThroughItsRendererOrFailsToOpen) {
    Devices devices;
    const std::string midi = hrbl::testing::TestPath("-tune.mid");
    std::ofstream(midi, std::ios::binary) << "MThd";
    // Receives the MIDI name as the renderer saw it. With sh -c, the word after the script becomes
    // $0, so the final "sh" fills that place and the two appended arguments arrive as $1, the wave
    // to write, and $2, the MIDI file.
    const std::string seen = hrbl::testing::TestPath("renderer-args");
    // The stand-in writes half a second of tone with sox and keeps the name it got.
    SetMidiRenderer({"sh", "-c", "printf %s \"$2\" > '" + seen + "' && sox -q -n -r 8000 -c 1 -b 16 -t wav \"$1\" synth 0.5 sine 440",
                     "sh"});
    // Opened by a relative name that starts with '-', which must reach the
    // renderer as a path, not as an option.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(midi.substr(0, midi.rfind('/')).c_str()), 0);
    const MCIDEVICEID id = Open("-tune.mid", "sequencer");
    // Back to the old directory before the id is checked, so a failed open does not leave later
    // tests in the wrong place. The device no longer needs the directory, as it plays the wave
    // from memory.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(hrbl::testing::ReadFile(seen), "./-tune.mid");
    // Half a second of tone, 4000 samples at 8000 a second, reported in milliseconds.
    EXPECT_EQ(Status(id, MCI_STATUS_LENGTH), 500u);
    Listener listener;
    MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(listener.m_hWnd), 0, 0};
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    ASSERT_TRUE(listener.WaitForNote(3000));
    EXPECT_EQ(listener.notes.back(), MCI_NOTIFY_SUCCESSFUL);
    mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0);

    // Three ways to end without a wave: the program cannot be run, it exits with a code other than
    // 0, or it exits with 0 but leaves something that does not read as a wave. The MIDI file
    // exists each time, so all of them give MCIERR_INVALID_FILE and not MCIERR_FILE_NOT_FOUND.
    const struct {
        const char* what;
        std::vector<std::string> renderer;
    } failing[] = {
        {"no renderer installed", {"/nonexistent/timidity", "-Ow", "-o"}},
        {"renderer fails", {"sh", "-c", "exit 3", "sh"}},
        {"renderer writes no wave", {"sh", "-c", "echo nothing > \"$1\"", "sh"}},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.what);
        // Also clears the cached rendering, so the open has to go through this renderer.
        SetMidiRenderer(f.renderer);
        MCIERROR error = 0;
        EXPECT_EQ(Open(midi, "sequencer", &error), 0u);
        EXPECT_EQ(error, MCIERR_INVALID_FILE);
    }
}

// Damaged files open and fail, or play, seek, draw and close cleanly.
TEST(MciDevices, DamagedWaveAndAviFilesPlayOrStopCleanly) {
    Devices devices;
    Listener listener;
    const struct {
        const char* fixture;
        const char* type;
        int flips;
    } inputs[] = {
        {"sounds/adpcm-m.wav", "waveaudio", 150},
        {"sounds/tone-16s.wav", "waveaudio", 100},
        {"media/rle8.avi", "avivideo", 150},
        {"media/mjpeg.avi", "avivideo", 60},
    };
    Canvas canvas(32, 16);
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.fixture);
        const std::string name = input.fixture;
        // Takes the part after the slash, so "sounds/adpcm-m.wav" becomes "damaged-adpcm-m.wav"
        // and the extension is kept.
        const std::string path = hrbl::testing::TestPath("damaged-" + name.substr(name.find('/') + 1));
        int opened = 0;
        hrbl::testing::ForEachMutation(Bytes(Fixture(input.fixture)), [&](const hrbl::testing::Mutation& m) {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(m.bytes.data()), std::streamsize(m.bytes.size()));
            // A refused copy is a fair outcome and just ends this round. Only copies that open go
            // through the commands below.
            const MCIDEVICEID id = Open(path, input.type);
            if (!id)
                return;
            ++opened;
            // Sent directly and not through Status, which would record a refusal as a test
            // failure. dwReturn starts at 0, so there is a defined value to halve for the seek
            // even if the query is refused.
            MCI_STATUS_PARMS length{0, 0, MCI_STATUS_LENGTH, 0};
            mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&length));
            MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(listener.m_hWnd), 0, 0};
            mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play));
            Update(id, canvas.dc());
            SeekTo(id, static_cast<DWORD>(length.dwReturn / 2));
            Update(id, canvas.dc());
            // Closed straight after this play starts, so the device is torn down while it may
            // still be playing. The results of these commands are ignored, since a damaged file
            // may make any of them fail.
            mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play));
            mciSendCommand(id, MCI_CLOSE, MCI_WAIT, 0);
        }, input.flips);
        // Clears the notices the plays of this input posted, so they do not pile up in the queue
        // from one input to the next.
        listener.Drain();
        // Most damaged copies still open: the bytes were read, not refused outright.
        EXPECT_GT(opened, 0);
    }
}

} // namespace
