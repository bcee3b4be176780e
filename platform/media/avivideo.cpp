// The position is a clock like the wave device's: while playing, the start
// frame plus the time since the start at the stream's rate. The frame shown
// is the one the clock is in; frames the decoder refuses draw nothing.
#include "platform/media/avivideo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/messages.h"
#include "platform/gdi/dc.h"
#include "platform/media/avifile.h"
#include "platform/media/mci.h"

namespace win {
namespace {

using Clock = std::chrono::steady_clock;

class AviVideoDevice : public MciDevice {
public:
    AviVideoDevice(PAVIFILE file, PAVISTREAM stream, PGETFRAME frames, const AVISTREAMINFOA& info)
        : m_file(file), m_stream(stream), m_frames(frames), m_rate(info.dwRate), m_scale(info.dwScale),
          m_length(info.dwLength), m_source(info.rcFrame) {
        m_destination = RECT{0, 0, m_source.right, m_source.bottom};
    }
    ~AviVideoDevice() override {
        Halt(MCI_NOTIFY_ABORTED);
        AVIStreamGetFrameClose(m_frames);
        AVIStreamRelease(m_stream);
        AVIFileRelease(m_file);
    }

    MCIERROR Command(MCIDEVICEID self, UINT message, DWORD_PTR flags, DWORD_PTR parameters) override {
        m_self = self;
        switch (message) {
        case MCI_PLAY: return Play(flags, reinterpret_cast<MCI_PLAY_PARMS*>(parameters));
        case MCI_PAUSE:
            m_position = Halt(0);
            m_paused = true;
            return 0;
        case MCI_RESUME:
            if (!m_paused)
                return 0;
            m_paused = false;
            Start(m_position, m_end, m_notify);
            return 0;
        case MCI_STOP:
            m_position = Halt(MCI_NOTIFY_ABORTED);
            m_paused = false;
            return 0;
        case MCI_SEEK: return Seek(flags, reinterpret_cast<MCI_SEEK_PARMS*>(parameters));
        case MCI_SET: {
            auto* p = reinterpret_cast<MCI_SET_PARMS*>(parameters);
            if (flags & MCI_SET_TIME_FORMAT) {
                if (!p)
                    return MCIERR_MISSING_PARAMETER;
                if (p->dwTimeFormat != MCI_FORMAT_MILLISECONDS && p->dwTimeFormat != MCI_FORMAT_FRAMES)
                    return MCIERR_BAD_TIME_FORMAT;
                m_timeFormat = p->dwTimeFormat;
            }
            return 0;
        }
        case MCI_SETAUDIO: return 0;
        case MCI_STATUS: return Status(flags, reinterpret_cast<MCI_STATUS_PARMS*>(parameters));
        case MCI_WHERE: {
            auto* p = reinterpret_cast<MCI_DGV_RECT_PARMS*>(parameters);
            if (!p)
                return MCIERR_MISSING_PARAMETER;
            p->rc = (flags & MCI_DGV_WHERE_DESTINATION) ? m_destination : RECT{0, 0, m_source.right, m_source.bottom};
            return 0;
        }
        case MCI_PUT: {
            auto* p = reinterpret_cast<MCI_DGV_RECT_PARMS*>(parameters);
            if (!(flags & MCI_DGV_PUT_DESTINATION))
                return 0;
            if (!p || p->rc.right < 0 || p->rc.bottom < 0)
                return MCIERR_OUTOFRANGE;
            m_destination = p->rc;
            return 0;
        }
        case MCI_WINDOW: {
            auto* p = reinterpret_cast<MCI_DGV_WINDOW_PARMS*>(parameters);
            if ((flags & MCI_DGV_WINDOW_HWND) && p)
                m_window = p->hWnd;
            return 0;
        }
        case MCI_UPDATE: {
            auto* p = reinterpret_cast<MCI_DGV_UPDATE_PARMS*>(parameters);
            if (!(flags & MCI_DGV_UPDATE_HDC) || !p || !p->hDC)
                return MCIERR_MISSING_PARAMETER;
            return Draw(p->hDC) ? 0 : MCIERR_INVALID_FILE;
        }
        default: return MCIERR_UNRECOGNIZED_COMMAND;
        }
    }

private:
    bool Playing() const { return m_thread.joinable(); }

    // Frames a second times 1000.
    std::uint64_t MilliRate() const { return std::uint64_t(m_rate) * 1000 / m_scale; }
    std::uint64_t ToFrames(DWORD value) const {
        return m_timeFormat == MCI_FORMAT_FRAMES ? value : std::uint64_t(value) * m_rate / (1000ull * m_scale);
    }
    DWORD FromFrames(std::uint64_t frames) const {
        return static_cast<DWORD>(m_timeFormat == MCI_FORMAT_FRAMES ? frames : frames * 1000ull * m_scale / m_rate);
    }
    std::uint64_t Position() const {
        if (!Playing())
            return m_position;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_started).count();
        return std::min<std::uint64_t>(m_end, m_startFrame + std::uint64_t(elapsed) * m_rate / (1000000ull * m_scale));
    }

    MCIERROR Status(DWORD_PTR flags, MCI_STATUS_PARMS* p) {
        if (!(flags & MCI_STATUS_ITEM) || !p)
            return MCIERR_MISSING_PARAMETER;
        switch (p->dwItem) {
        case MCI_STATUS_LENGTH: p->dwReturn = FromFrames(m_length); return 0;
        case MCI_STATUS_POSITION: p->dwReturn = FromFrames(Position()); return 0;
        case MCI_STATUS_MODE:
            p->dwReturn = Playing() && !m_finished ? MCI_MODE_PLAY : m_paused ? MCI_MODE_PAUSE : MCI_MODE_STOP;
            return 0;
        case MCI_DGV_STATUS_FRAME_RATE: p->dwReturn = MilliRate(); return 0;
        default: return MCIERR_UNSUPPORTED_FUNCTION;
        }
    }

    MCIERROR Seek(DWORD_PTR flags, MCI_SEEK_PARMS* p) {
        std::uint64_t to = 0;
        if (flags & MCI_SEEK_TO_END) {
            to = m_length;
        } else if (flags & MCI_TO) {
            if (!p)
                return MCIERR_MISSING_PARAMETER;
            to = ToFrames(p->dwTo);
            if (to > m_length)
                return MCIERR_OUTOFRANGE;
        }
        Halt(MCI_NOTIFY_ABORTED);
        m_paused = false;
        m_position = to;
        return 0;
    }

    MCIERROR Play(DWORD_PTR flags, MCI_PLAY_PARMS* p) {
        if ((flags & (MCI_FROM | MCI_TO | MCI_NOTIFY)) && !p)
            return MCIERR_MISSING_PARAMETER;
        std::uint64_t from = Position(), to = m_length;
        if (flags & MCI_FROM)
            from = ToFrames(p->dwFrom);
        if (flags & MCI_TO)
            to = ToFrames(p->dwTo);
        if (from > m_length || to > m_length || from > to)
            return MCIERR_OUTOFRANGE;
        Halt(MCI_NOTIFY_SUPERSEDED);
        m_paused = false;
        Start(from, to, (flags & MCI_NOTIFY) ? reinterpret_cast<HWND>(p->dwCallback) : nullptr);
        return 0;
    }

    void Start(std::uint64_t from, std::uint64_t to, HWND notify) {
        m_startFrame = from;
        m_end = to;
        m_notify = notify;
        m_stop = false;
        m_finished = false;
        m_started = Clock::now();
        const auto until = m_started + std::chrono::microseconds((to - from) * 1000000ull * m_scale / m_rate);
        m_thread = std::thread([this, until, notify, self = m_self] {
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_wake.wait_until(hold, until, [this] { return m_stop; }))
                return;
            m_finished = true;
            if (notify)
                PostMessage(notify, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, static_cast<LPARAM>(self));
        });
    }

    // Ends a play; `code` is what a waiting notification gets (0: it keeps
    // waiting, as across a pause). The position reached.
    std::uint64_t Halt(WPARAM code) {
        const std::uint64_t reached = Position();
        if (Playing()) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_stop = true;
            }
            m_wake.notify_all();
            m_thread.join();
        }
        if (code && m_notify && !m_finished)
            PostMessage(m_notify, MM_MCINOTIFY, code, static_cast<LPARAM>(m_self));
        if (code)
            m_notify = nullptr;
        return m_finished ? m_end : reached;
    }

    bool Draw(HDC dc) {
        if (m_length == 0)
            return false;
        const LONG frame = static_cast<LONG>(std::min<std::uint64_t>(Position(), m_length - 1));
        const auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(m_frames, frame));
        if (!header)
            return false;
        const auto* bits = reinterpret_cast<const std::uint8_t*>(header) + header->biSize + header->biClrUsed * 4;
        return StretchDIBits(dc, m_destination.left, m_destination.top, m_destination.right, m_destination.bottom, 0,
                             0, header->biWidth, header->biHeight, bits, reinterpret_cast<const BITMAPINFO*>(header),
                             DIB_RGB_COLORS, SRCCOPY) != 0;
    }

    PAVIFILE m_file;
    PAVISTREAM m_stream;
    PGETFRAME m_frames;
    DWORD m_rate, m_scale;
    std::uint64_t m_length;
    RECT m_source;
    RECT m_destination{};
    HWND m_window = nullptr;
    MCIDEVICEID m_self = 0;
    DWORD m_timeFormat = MCI_FORMAT_MILLISECONDS;
    std::uint64_t m_position = 0, m_startFrame = 0, m_end = 0;
    HWND m_notify = nullptr;
    bool m_paused = false;
    std::atomic<bool> m_finished{false};
    Clock::time_point m_started;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

std::unique_ptr<MciDevice> OpenAviVideo(const char* element, MCIERROR* error) {
    *error = MCIERR_INVALID_FILE;
    if (!element || !*element) {
        *error = MCIERR_MISSING_PARAMETER;
        return nullptr;
    }
    PAVIFILE file = nullptr;
    const AVIRESULT opened = AVIFileOpenA(&file, element, OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    if (opened != AVIERR_OK) {
        if (opened == AVIERR_FILEOPEN)
            *error = MCIERR_FILE_NOT_FOUND;
        return nullptr;
    }
    PAVISTREAM stream = nullptr;
    AVISTREAMINFOA info{};
    PGETFRAME frames = nullptr;
    // A stream whose codec is not decoded here does not open: it would
    // play as an empty window.
    if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK ||
        AVIStreamInfoA(stream, &info, sizeof info) != AVIERR_OK ||
        !(frames = AVIStreamGetFrameOpen(stream, nullptr))) {
        AVIStreamRelease(stream);
        AVIFileRelease(file);
        return nullptr;
    }
    return std::make_unique<AviVideoDevice>(file, stream, frames, info);
}

} // namespace

void RegisterAviVideoDevice() {
    static const bool once = [] {
        RegisterMciDriver("avivideo", OpenAviVideo);
        return true;
    }();
    (void)once;
}

} // namespace win
