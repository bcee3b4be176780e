// The position is a clock like the wave device's: while playing, the start
// frame plus the time since the start at the stream's rate. The frame shown
// is the one the clock is in; frames the decoder refuses draw nothing.
#include "platform/media/avivideo.h"

#include <algorithm>

#include "platform/base/messages.h"
#include "platform/gdi/dc.h"
#include "platform/media/avifile.h"
#include "platform/media/clockeddevice.h"
#include "platform/media/mci.h"

namespace win {
namespace {

// Counts in video frames: the stream's dwRate, dwScale and dwLength go to the base class, which
// keeps the clock. The object owns the three AVI handles from construction on. It draws only on
// MCI_UPDATE, when Draw turns the clock's position into a frame.
class AviVideoDevice : public ClockedMciDevice {
public:
    AviVideoDevice(PAVIFILE file, PAVISTREAM stream, PGETFRAME frames, const AVISTREAMINFOA& info)
        : ClockedMciDevice(MCI_FORMAT_FRAMES, info.dwRate, info.dwScale, info.dwLength), m_file(file),
          m_stream(stream), m_frames(frames), m_source(info.rcFrame) {
        // m_destination holds a width and a height in right and bottom, not edges; Draw passes
        // them on as such.
        m_destination = RECT{0, 0, m_source.right, m_source.bottom};
    }
    ~AviVideoDevice() override {
        // Must come first: it joins the play's thread while this object is still whole. The
        // handles then close in the reverse of their opening order.
        Halt(MCI_NOTIFY_ABORTED);
        AVIStreamGetFrameClose(m_frames);
        AVIStreamRelease(m_stream);
        AVIFileRelease(m_file);
    }

private:
    MCIERROR DeviceCommand(UINT message, DWORD_PTR flags, DWORD_PTR parameters) override {
        switch (message) {
        case MCI_SETAUDIO: return 0;
        case MCI_WHERE: {
            auto* p = reinterpret_cast<MCI_DGV_RECT_PARMS*>(parameters);
            if (!p)
                return MCIERR_MISSING_PARAMETER;
            p->rc = (flags & MCI_DGV_WHERE_DESTINATION) ? m_destination : RECT{0, 0, m_source.right, m_source.bottom};
            return 0;
        }
        case MCI_PUT: {
            auto* p = reinterpret_cast<MCI_DGV_RECT_PARMS*>(parameters);
            // Without the destination flag the command succeeds and changes nothing.
            if (!(flags & MCI_DGV_PUT_DESTINATION))
                return 0;
            // Only a negative width or height is refused. Left and top may be negative, which
            // places the picture partly outside the DC's origin.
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

    MCIERROR DeviceStatus(MCI_STATUS_PARMS* p) override {
        if (p->dwItem != MCI_DGV_STATUS_FRAME_RATE)
            return MCIERR_UNSUPPORTED_FUNCTION;
        // In thousandths of a frame a second, rounded down: 30000 / 1001 is answered as 29970.
        p->dwReturn = MilliRate();
        return 0;
    }

    bool Draw(HDC dc) {
        // An empty stream has to leave here, since Length() - 1 below is unsigned and would wrap
        // to a huge frame number.
        if (Length() == 0)
            return false;
        // A play that ran out stands at Length(), one past the last frame, so the index is capped:
        // with 100 frames, position 100 draws frame 99.
        const LONG frame = static_cast<LONG>(std::min<std::uint64_t>(Position(), Length() - 1));
        // The DIB belongs to m_frames and holds until the next AVIStreamGetFrame, so it is used at
        // once and neither kept nor freed.
        const auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(m_frames, frame));
        if (!header)
            return false;
        // The rows follow the header and a table of four bytes a colour: a 40-byte header with
        // biClrUsed 256 puts them at byte 1064.
        const auto* bits = reinterpret_cast<const std::uint8_t*>(header) + header->biSize + header->biClrUsed * 4;
        return StretchDIBits(dc, m_destination.left, m_destination.top, m_destination.right, m_destination.bottom, 0,
                             0, header->biWidth, header->biHeight, bits, reinterpret_cast<const BITMAPINFO*>(header),
                             DIB_RGB_COLORS, SRCCOPY) != 0;
    }

    PAVIFILE m_file;
    PAVISTREAM m_stream;
    PGETFRAME m_frames;
    RECT m_source;
    RECT m_destination{};
    HWND m_window = nullptr;
};

// Opens file, stream and frame access in that order and hands all three to the device. On failure
// it returns null with *error set, having released what was opened.
std::unique_ptr<MciDevice> OpenAviVideo(const char* element, MCIERROR* error) {
    *error = MCIERR_INVALID_FILE;
    if (!element || !*element) {
        *error = MCIERR_MISSING_PARAMETER;
        return nullptr;
    }
    PAVIFILE file = nullptr;
    const AVIRESULT opened = AVIFileOpenA(&file, element, OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    if (opened != AVIERR_OK) {
        // Only a file that cannot be opened is told as not found; other failures keep the
        // MCIERR_INVALID_FILE set at the top.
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
        // frames is null on each way into this branch, so only the stream and the file are left to
        // release.
        AVIStreamRelease(stream);
        AVIFileRelease(file);
        return nullptr;
    }
    return std::make_unique<AviVideoDevice>(file, stream, frames, info);
}

} // namespace

void RegisterAviVideoDevice() {
    // The static's initialiser runs once even with several callers. RegisterMciDriver replaces an
    // entry of the same name, so a repeat would undo a driver registered in between.
    static const bool once = [] {
        RegisterMciDriver("avivideo", OpenAviVideo);
        return true;
    }();
    (void)once;
}

} // namespace win
