// A sound's information comes from a first open of the device that is
// closed again; the play runs on a second open kept in PreviewData.MciDevice.
// A video opens once and starts playing on the media timer's first tick.
#include "viewers/mediaplayback.h"

#include <algorithm>
#include <cstdio>

#include "core/app.h"
#include "platform/media/avivideo.h"
#include "platform/media/mci.h"
#include "platform/media/sequencer.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

using namespace win;

namespace {

// Type 105 is played through the sequencer; any other type that reaches this is treated as wave
// audio.
const char* DeviceType(std::uint16_t type) {
    return type == 105 ? "sequencer" : "waveaudio";
}

// Splits the two playback paths: type 100 opens as "avivideo" and type 102 as "QTWVideo" in
// OpenVideo, and everything else goes to OpenSound.
bool IsVideo(const PreviewData& record) {
    return record.FileType == 100 || record.FileType == 102;
}

// OpenSound packs two facts into Width: the low 16 bits hold the channel count and bit 0x10000
// says that the length is in samples. Stereo counted in samples is 0x10002.
bool CountedInSamples(const MediaInfo& info) {
    return (info.Width & 0x10000) != 0;
}

// The format must take exactly two ints, minutes and then seconds. Part seconds are dropped and
// minutes are not carried into hours: 125000 ms gives 2 and 5, and 3725000 ms gives 62 and 5.
std::string MinutesSeconds(std::uint32_t milliseconds, const char* format) {
    const std::uint32_t seconds = milliseconds / 1000;
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    return text;
}

// Asks the device for one value and waits for the answer. A failure also returns 0, so callers for
// whom 0 is a real answer, such as a position at the start, must pass ok to tell the two apart.
DWORD_PTR StatusItem(MCIDEVICEID device, DWORD item, bool* ok = nullptr) {
    MCI_STATUS_PARMS status{0, 0, item, 0};
    const bool done =
        mciSendCommand(device, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&status)) == 0;
    if (ok)
        *ok = done;
    return done ? status.dwReturn : 0;
}

// Picks the unit for reading and seeking. For sounds it repeats the choice that OpenSound stored
// in SampleFormat, so that positions can be compared with FrameCount.
DWORD TimeFormat(const PreviewData& record) {
    return record.IsAvi ? MCI_FORMAT_FRAMES : record.SampleFormat ? MCI_FORMAT_SAMPLES : MCI_FORMAT_MILLISECONDS;
}

// Returns 0 when the open fails, which the callers take as no device. The caller owns the opened
// device and must send MCI_CLOSE for it.
MCIDEVICEID OpenDevice(const char* path, const char* type) {
    MCI_OPEN_PARMS open{0, 0, type, path, nullptr};
    const DWORD flags = MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE;
    return mciSendCommand(0, MCI_OPEN, flags, reinterpret_cast<DWORD_PTR>(&open)) == 0 ? open.wDeviceID : 0;
}

} // namespace

// Reads the fields as OpenSound fills them: Colors is the length, Planes the bits and Height the
// samples per second. Width 2, Colors 125000, Planes 16 and Height 44100 give "02:05; stereo/16
// bits; 44.10 kHz". Any channel count other than 1 is shown as stereo.
std::string SoundInfoText(const MediaInfo& info, bool wave) {
    char text[96];
    if (CountedInSamples(info))
        std::snprintf(text, sizeof text, "%lu samples", static_cast<unsigned long>(std::uint32_t(info.Colors)));
    else
        std::snprintf(text, sizeof text, "%s", MinutesSeconds(std::uint32_t(info.Colors), "%02d:%02d").c_str());
    std::string out = text;
    if (wave) {
        const int channels = info.Width & 0xFFFF;
        std::snprintf(text, sizeof text, channels == 1 ? "; mono/%u bits; %.2f kHz" : "; stereo/%u bits; %.2f kHz",
                      static_cast<unsigned>(info.Planes), info.Height / 1000.0);
        out += text;
    }
    return out;
}

// Runs before each open made through MciPlayback::Open, so both registrations have to bear being
// repeated.
void RegisterMediaDevices() {
    RegisterAviVideoDevice();
    RegisterSequencerDevice();
}

void ReopenMediaVideoDevice() {
    RegisterMediaDevices();
    if (mciGetDeviceID("avivideo")) {
        MCI_OPEN_PARMS open{};
        mciSendCommand(0, MCI_OPEN, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&open));
    }
}

void CloseMediaVideoDevice() {
    // The lookup gives 0 when no such device is open, and then there is nothing to close.
    if (const MCIDEVICEID device = mciGetDeviceID("avivideo"))
        mciSendCommand(device, MCI_CLOSE, MCI_WAIT, 0);
}

// Samples and video frames are shown as plain counts, other sounds as times. With neither flag
// set, 5000 of 125000 reads "00.05 : 02.05".
std::string SoundPositionText(const PreviewData& record) {
    char text[64];
    if (record.SampleFormat || record.VideoOpen) {
        std::snprintf(text, sizeof text, "%lu : %lu", static_cast<unsigned long>(std::uint32_t(record.CurrentFrame)),
                      static_cast<unsigned long>(std::uint32_t(record.FrameCount)));
        return text;
    }
    std::snprintf(text, sizeof text, "%s : %s",
                  MinutesSeconds(static_cast<std::uint32_t>(record.CurrentFrame), "%02d.%02d").c_str(),
                  MinutesSeconds(static_cast<std::uint32_t>(record.FrameCount), "%02d.%02d").c_str());
    return text;
}

// With sound off nothing is opened: a running automatic view is restarted, otherwise the caller is
// told to show the sound-off notice. Both cases return true, so true does not prove that a device
// is open.
bool MciPlayback::Dispatch(PreviewData& record, bool& showSoundOff) {
    showSoundOff = false;
    if (!m_host.SoundOff())
        return Open(record);
    if (m_host.AutoViewRunning())
        m_host.RestartAutoView();
    else
        showSoundOff = true;
    return true;
}

bool MciPlayback::Open(PreviewData& record) {
    RegisterMediaDevices();
    return IsVideo(record) ? OpenVideo(record) : OpenSound(record);
}

// Opens the device, ties it to the pane and reads the length, but leaves Playing at 0. The media
// timer set at the end brings OnTimer, which sees an open device that is not playing and calls
// Play.
bool MciPlayback::OpenVideo(PreviewData& record) {
    record.IsAvi = record.FileType == 100 ? 1 : 0;
    MCIDEVICEID device = OpenDevice(record.FilePath, record.IsAvi ? "avivideo" : "QTWVideo");
    if (!device) {
        record.MediaOpen = 0;
        return false;
    }
    record.MciDevice = static_cast<std::int32_t>(device);
    record.MediaOpen = 1;
    // VideoWidth and VideoHeight are needed only when the video keeps its own size, since
    // PutDestination otherwise uses the client area. If the device cannot tell its size, the
    // drawing size stands in.
    if (m_host.ResizeAviWindow()) {
        MCI_DGV_RECT_PARMS where{};
        if (mciSendCommand(device, MCI_WHERE, MCI_DGV_WHERE_SOURCE | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&where)) ==
            0) {
            record.VideoWidth = where.rc.right;
            record.VideoHeight = where.rc.bottom;
        } else {
            record.VideoWidth = record.DrawWidth;
            record.VideoHeight = record.DrawHeight;
        }
    }
    MCI_DGV_WINDOW_PARMS window{0, m_host.Pane(), 0, nullptr};
    mciSendCommand(device, MCI_WINDOW, MCI_DGV_WINDOW_HWND | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&window));
    MCI_DGV_SETAUDIO_PARMS audio{};
    mciSendCommand(device, MCI_SETAUDIO, (m_host.SoundOff() ? MCI_SET_OFF : MCI_SET_ON) | MCI_WAIT,
                   reinterpret_cast<DWORD_PTR>(&audio));
    // The unit is set before the length is asked for, so that the answer comes in frames.
    MCI_SET_PARMS set{0, MCI_FORMAT_FRAMES, 0};
    mciSendCommand(device, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&set));
    bool ok = false;
    const DWORD_PTR length = StatusItem(device, MCI_STATUS_LENGTH, &ok);
    // A missing or zero length leaves FrameCount and Scale as they were and avoids a division by
    // zero. Otherwise Scale maps frames to the slider's 0 to 100: 250 frames give 0.4, so frame
    // 125 stands at 50.
    if (ok && length) {
        record.FrameCount = static_cast<std::int32_t>(length) + (record.IsAvi ? 0 : 1);
        if (ViewerContext* ctx = g_pViewerContext)
            ctx->MediaInfo.Colors = record.FrameCount;
        record.Scale = 100.0f / static_cast<float>(record.FrameCount);
    }
    PutDestination(record);
    record.VideoOpen = 1;
    record.Paused = 0;
    m_host.SetTimer(kMediaTimerId, static_cast<UINT>(m_host.Speed() * 100));
    return true;
}

// Places the picture either at its own size from the pane's top left corner or over the whole
// client area. VideoWidth and VideoHeight must be set before the first form is used, as OpenVideo
// does.
void MciPlayback::PutDestination(PreviewData& record) {
    MCI_DGV_RECT_PARMS put{};
    if (m_host.ResizeAviWindow()) {
        put.rc = RECT{0, 0, record.VideoWidth, record.VideoHeight};
    } else {
        GetClientRect(m_host.Pane(), &put.rc);
    }
    mciSendCommand(static_cast<MCIDEVICEID>(record.MciDevice), MCI_PUT, MCI_DGV_PUT_DESTINATION | MCI_WAIT,
                   reinterpret_cast<DWORD_PTR>(&put));
}

// The destination changes before the redraw, so that the current frame is drawn into the new
// rectangle.
void MciPlayback::Size(PreviewData& record) {
    if (record.MediaOpen && IsVideo(record)) {
        PutDestination(record);
        Paint(record);
    }
}

// Does nothing for sounds or a closed device, which lets Pause, Stop and OnSlider call it without
// checking the kind. The update waits for completion, so the device context can be released
// straight after it.
void MciPlayback::Paint(PreviewData& record) {
    if (!record.MediaOpen || !IsVideo(record))
        return;
    HDC dc = GetDC(m_host.Pane());
    if (!dc)
        return;
    MCI_DGV_UPDATE_PARMS update{0, RECT{}, dc};
    mciSendCommand(static_cast<MCIDEVICEID>(record.MciDevice), MCI_UPDATE, MCI_DGV_UPDATE_HDC | MCI_WAIT,
                   reinterpret_cast<DWORD_PTR>(&update));
    ReleaseDC(m_host.Pane(), dc);
}

// Ticks that arrive while the video is not playing draw nothing; Pause and the slider paint for
// themselves.
void MciPlayback::OnFrameTimer(PreviewData& record) {
    if (record.Playing)
        Paint(record);
}

// Uses two opens in turn: the first reads format, length and wave details and is closed, the
// second plays. The details go to the viewer context when there is one, else to a local record, so
// playback works without a context. They are zeroed first, and stay so if the first open fails.
bool MciPlayback::OpenSound(PreviewData& record) {
    ViewerContext* ctx = g_pViewerContext;
    MediaInfo scratch{};
    MediaInfo& info = ctx ? ctx->MediaInfo : scratch;
    info.Width = info.Height = info.Colors = 0;
    info.Planes = 0;
    const bool wave = record.FileType == 104;
    const char* type = DeviceType(record.FileType);
    MCIDEVICEID device = OpenDevice(record.FilePath, type);
    if (!device)
        return false;
    // StatusItem gives 0 on failure, so a device that does not know this item is counted in
    // milliseconds.
    const bool samples = StatusItem(device, MCI_WAVE_STATUS_FORMATTAG) == 2;
    MCI_SET_PARMS set{0, samples ? MCI_FORMAT_SAMPLES : MCI_FORMAT_MILLISECONDS, 0};
    // The length below is read in whatever unit is set here. If the unit is refused, the device is
    // closed before leaving, as nothing has stored its id yet.
    if (mciSendCommand(device, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&set)) != 0) {
        mciSendCommand(device, MCI_CLOSE, MCI_WAIT, 0);
        return false;
    }
    info.Colors = static_cast<std::int32_t>(StatusItem(device, MCI_STATUS_LENGTH));
    int channels = 1;
    if (wave) {
        // For sounds counted in samples the width is fixed at 16 bits and the device is not asked.
        info.Planes = static_cast<std::int16_t>(samples ? 16 : StatusItem(device, MCI_WAVE_STATUS_BITSPERSAMPLE));
        info.Height = static_cast<std::int32_t>(StatusItem(device, MCI_WAVE_STATUS_SAMPLESPERSEC));
        channels = static_cast<int>(StatusItem(device, MCI_WAVE_STATUS_CHANNELS));
    }
    info.Width = (samples ? 0x10000 : 0) + channels;
    mciSendCommand(device, MCI_CLOSE, MCI_WAIT, 0);

    record.MediaInfo = info;
    record.SampleFormat = samples ? 1 : 0;
    m_host.SetStatusText(0, SoundInfoText(record.MediaInfo, wave));
    record.FrameCount = info.Colors;
    // An empty sound gets a Scale of 1, which avoids a division by zero here and again in
    // OnSlider, where the slider position is divided by Scale.
    record.Scale = info.Colors ? 100.0f / static_cast<float>(info.Colors) : 1.0f;

    device = OpenDevice(record.FilePath, type);
    if (!device)
        return false;
    record.MciDevice = static_cast<std::int32_t>(device);
    record.MediaOpen = 1;
    // When playing fails the open is undone completely, so the record does not keep the id of a
    // closed device and the next Play starts with a fresh open.
    if (!PlayFromHere(record)) {
        mciSendCommand(device, MCI_CLOSE, MCI_WAIT, 0);
        record.MciDevice = 0;
        record.MediaOpen = 0;
        return false;
    }
    return true;
}

// Starts at the device's present position, since no start is given. The command does not wait:
// MCI_NOTIFY sends the end of play to the pane's window, and OnEndOfPlay deals with its code. The
// flags and timers are set only once the device has accepted the command.
bool MciPlayback::PlayFromHere(PreviewData& record) {
    const auto device = static_cast<MCIDEVICEID>(record.MciDevice);
    const bool video = IsVideo(record);
    MCI_PLAY_PARMS play{reinterpret_cast<DWORD_PTR>(m_host.Pane()), 0, 0};
    if (mciSendCommand(device, MCI_PLAY, MCI_NOTIFY | (video ? MCI_MCIAVI_PLAY_WINDOW : 0),
                       reinterpret_cast<DWORD_PTR>(&play)) != 0)
        return false;
    record.Playing = 1;
    record.Paused = 0;
    m_host.SetTimer(kMediaTimerId, video ? static_cast<UINT>(m_host.Speed() * 100) : 100);
    if (video) {
        // One draw per frame of the video, at most 100 a second.
        const DWORD_PTR milliRate = StatusItem(device, MCI_DGV_STATUS_FRAME_RATE);
        // The rate is in thousandths of a frame per second: 25000 gives 1000000 / 25000 = 40 ms. A
        // rate of 200000 would give 5 ms and is held at 10; an unknown rate gives 66 ms.
        const UINT period = milliRate ? static_cast<UINT>(std::clamp<DWORD_PTR>(1000000 / milliRate, 10, 1000)) : 66;
        m_host.SetTimer(kVideoFrameTimerId, period);
        Paint(record);
    }
    return true;
}

// Has three cases: a closed record is opened, a paused one resumes where it stands, and any other
// starts through PlayFromHere. OnTimer calls it too, for the first start of a video.
void MciPlayback::Play(PreviewData& record) {
    if (!record.MediaOpen) {
        Open(record);
        return;
    }
    if (record.Paused) {
        const auto device = static_cast<MCIDEVICEID>(record.MciDevice);
        mciSendCommand(device, MCI_RESUME, MCI_WAIT, 0);
        record.Paused = 0;
        record.Playing = 1;
        m_host.SetTimer(kMediaTimerId, static_cast<UINT>(m_host.Speed() * 100));
        if (IsVideo(record)) {
            const DWORD_PTR milliRate = StatusItem(device, MCI_DGV_STATUS_FRAME_RATE);
            m_host.SetTimer(kVideoFrameTimerId,
                            milliRate ? static_cast<UINT>(std::clamp<DWORD_PTR>(1000000 / milliRate, 10, 1000)) : 66);
        }
        return;
    }
    PlayFromHere(record);
}

// Sets the unit before each reading, so the number does not depend on what was set earlier. If the
// device does not answer, the last known position stays.
void MciPlayback::ReadPosition(PreviewData& record) {
    const auto device = static_cast<MCIDEVICEID>(record.MciDevice);
    MCI_SET_PARMS set{0, TimeFormat(record), 0};
    mciSendCommand(device, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&set));
    bool ok = false;
    const DWORD_PTR position = StatusItem(device, MCI_STATUS_POSITION, &ok);
    if (ok)
        record.CurrentFrame = static_cast<std::int32_t>(position);
}

// Writes the position text and moves the slider to Scale times the position. TargetFrame is
// brought along, so an earlier slider choice does not linger.
void MciPlayback::ShowPosition(PreviewData& record) {
    m_host.SetStatusText(1, SoundPositionText(record));
    record.TargetFrame = record.CurrentFrame;
    m_host.SetSliderPosition(static_cast<int>(record.Scale * static_cast<float>(record.CurrentFrame)));
}

void MciPlayback::Pause(PreviewData& record) {
    if (!record.Playing)
        return;
    record.Playing = 0;
    record.Paused = 1;
    mciSendCommand(static_cast<MCIDEVICEID>(record.MciDevice), MCI_PAUSE, MCI_WAIT, 0);
    // The media timer has to stop here: OnTimer calls Play whenever the device is open and not
    // playing, so one more tick would resume it.
    m_host.KillTimer(kMediaTimerId);
    m_host.KillTimer(kVideoFrameTimerId);
    ReadPosition(record);
    ShowPosition(record);
    Paint(record);
}

// Pauses, rewinds and shows position 0 while the device is still open, and only then closes it.
// MediaOpen is cleared last because Paint returns at once without it. Calling this on a closed
// record does nothing.
void MciPlayback::Stop(PreviewData& record) {
    if (!record.MediaOpen)
        return;
    const auto device = static_cast<MCIDEVICEID>(record.MciDevice);
    if (record.Playing)
        Pause(record);
    mciSendCommand(device, MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, 0);
    record.Paused = 0;
    record.CurrentFrame = 0;
    record.CurrentSheet = 0;
    ShowPosition(record);
    Paint(record);
    if (!IsVideo(record))
        mciSendCommand(device, MCI_STOP, MCI_WAIT, 0);
    mciSendCommand(device, MCI_CLOSE, MCI_WAIT, 0);
    m_host.KillTimer(kMediaTimerId);
    m_host.KillTimer(kVideoFrameTimerId);
    record.MediaOpen = 0;
    record.Playing = 0;
    record.Paused = 0;
    record.MciDevice = 0;
}

// Starts an open device that is not yet playing, then shows its position. If the start fails, the
// timer goes on and the next tick tries again. MediaOpen is tested afterwards because Play could
// leave the record closed.
void MciPlayback::OnTimer(PreviewData& record) {
    if (record.MediaOpen && !record.Playing)
        Play(record);
    if (!record.MediaOpen)
        return;
    ReadPosition(record);
    ShowPosition(record);
}

void MciPlayback::OnEndOfPlay(PreviewData& record, WPARAM code) {
    // These codes mean that the play was broken off or replaced by another command, not that it
    // reached its end, so the timers must be left alone.
    if (code == MCI_NOTIFY_ABORTED || code == MCI_NOTIFY_SUPERSEDED)
        return;
    m_host.KillTimer(kMediaTimerId);
    m_host.KillTimer(kVideoFrameTimerId);
    if (record.MediaOpen) {
        // The position is shown before the rewind, so the pane keeps showing where the play ended.
        ReadPosition(record);
        ShowPosition(record);
        if (record.Playing) {
            Pause(record);
            mciSendCommand(static_cast<MCIDEVICEID>(record.MciDevice), MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, 0);
            // Pause has just set this flag. Clearing it makes the next Play start anew from the
            // rewound position instead of sending a resume.
            record.Paused = 0;
            Paint(record);
        }
    }
    if (m_host.AutoViewRunning())
        m_host.RestartAutoView();
}

// Works out a new slider place in the range 0 to 100: lines move by 1 and pages by 10, held at the
// ends, so a page down from 95 gives 100. Thumb positions are taken as they come. For other codes
// it returns false and leaves *position untouched.
bool SliderPositionAfter(UINT code, int current, int thumbPosition, int* position) {
    constexpr int kMinimum = 0, kMaximum = 100;
    const int step = std::max(1, (kMaximum - kMinimum) / 10);
    switch (code) {
    case SB_LINEUP: *position = std::max(kMinimum, current - 1); return true;
    case SB_LINEDOWN: *position = std::min(kMaximum, current + 1); return true;
    case SB_PAGEUP: *position = std::max(kMinimum, current - step); return true;
    case SB_PAGEDOWN: *position = std::min(kMaximum, current + step); return true;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: *position = thumbPosition; return true;
    case SB_TOP: *position = kMinimum; return true;
    case SB_BOTTOM: *position = kMaximum; return true;
    default: return false;
    }
}

// Moves apply only while nothing is playing. With a closed device the slider and TargetFrame
// change, but CurrentFrame stays.
void MciPlayback::OnSlider(PreviewData& record, UINT code, int thumbPosition) {
    if (record.Playing)
        return;
    int position = 0;
    if (!SliderPositionAfter(code, m_host.SliderPosition(), thumbPosition, &position))
        return;
    m_host.SetSliderPosition(position);
    // The inverse of ShowPosition: at a Scale of 0.4, slider place 50 means frame 125.
    record.TargetFrame = static_cast<std::int32_t>(static_cast<float>(position) / record.Scale);
    if (record.MediaOpen) {
        const auto device = static_cast<MCIDEVICEID>(record.MciDevice);
        // The device counts in the pane's unit.
        MCI_SET_PARMS set{0, TimeFormat(record), 0};
        mciSendCommand(device, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&set));
        // The target is held between 0 and FrameCount, so that the device is not sent beyond the
        // length it reported.
        MCI_SEEK_PARMS seek{0, static_cast<DWORD>(std::max(0, std::min(record.TargetFrame, record.FrameCount)))};
        mciSendCommand(device, MCI_SEEK, MCI_TO | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&seek));
        // Without this the next Play would send a resume; now it issues a new play command from
        // the position just sought.
        record.Paused = 0;
        record.CurrentFrame = static_cast<std::int32_t>(seek.dwTo);
        Paint(record);
    }
    m_host.SetStatusText(1, SoundPositionText(record));
}

// Flips the host's setting first and tells the device only if there is one. With none open the
// setting still counts, because Dispatch and OpenVideo read it later.
void MciPlayback::OnSoundCommand(PreviewData& record) {
    const bool off = !m_host.SoundOff();
    m_host.SetSoundOff(off);
    if (record.MciDevice) {
        MCI_DGV_SETAUDIO_PARMS audio{};
        mciSendCommand(static_cast<MCIDEVICEID>(record.MciDevice), MCI_SETAUDIO, off ? MCI_SET_OFF : MCI_SET_ON,
                       reinterpret_cast<DWORD_PTR>(&audio));
    }
}

// Rests on Stop, which returns at once when no device is open, so closing twice has no further
// effect.
void MciPlayback::Close(PreviewData& record) {
    Stop(record);
}
