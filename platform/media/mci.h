// The media control interface the preview panes drive: mciSendCommand with
// the commands, flags, parameter blocks and notifications they use. Devices
// come from drivers registered by type name; "waveaudio" is built in (wave
// files, PCM and MS ADPCM, played through `aplay` when it runs, else in
// silence on the same clock). The AVI reader registers "avivideo" here.
// A play with MCI_NOTIFY posts MM_MCINOTIFY (wParam the MCI_NOTIFY_* code,
// lParam the device) to the callback window when it ends or is cut short.
//
// Threads: commands on the GUI thread; players run on threads of their own
// and only post notifications.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace win {

using MCIDEVICEID = UINT;
using MCIERROR = DWORD;
using DWORD_PTR = std::uintptr_t;

constexpr UINT MM_MCINOTIFY = 0x03B9;
constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 0x0001;
constexpr WPARAM MCI_NOTIFY_SUPERSEDED = 0x0002;
constexpr WPARAM MCI_NOTIFY_ABORTED = 0x0004;
constexpr WPARAM MCI_NOTIFY_FAILURE = 0x0008;

constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_PLAY = 0x0806;
constexpr UINT MCI_SEEK = 0x0807;
constexpr UINT MCI_STOP = 0x0808;
constexpr UINT MCI_PAUSE = 0x0809;
constexpr UINT MCI_SET = 0x080D;
constexpr UINT MCI_STATUS = 0x0814;
constexpr UINT MCI_RESUME = 0x0855;
constexpr UINT MCI_SETAUDIO = 0x0873;
constexpr UINT MCI_WINDOW = 0x0841;
constexpr UINT MCI_PUT = 0x0842;
constexpr UINT MCI_WHERE = 0x0843;
constexpr UINT MCI_UPDATE = 0x0854;

constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_FROM = 0x00000004;
constexpr DWORD MCI_TO = 0x00000008;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;
constexpr DWORD MCI_STATUS_ITEM = 0x00000100;
constexpr DWORD MCI_SEEK_TO_START = 0x00000100;
constexpr DWORD MCI_SEEK_TO_END = 0x00000200;
constexpr DWORD MCI_SET_TIME_FORMAT = 0x00000400;
constexpr DWORD MCI_SET_ON = 0x00002000;
constexpr DWORD MCI_SET_OFF = 0x00004000;
// The video device's flags.
constexpr DWORD MCI_DGV_WINDOW_HWND = 0x00010000;
constexpr DWORD MCI_DGV_WHERE_SOURCE = 0x00020000;
constexpr DWORD MCI_DGV_WHERE_DESTINATION = 0x00040000;
constexpr DWORD MCI_DGV_PUT_DESTINATION = 0x00040000;
constexpr DWORD MCI_DGV_UPDATE_HDC = 0x00020000;
constexpr DWORD MCI_MCIAVI_PLAY_WINDOW = 0x01000000;

constexpr DWORD MCI_STATUS_LENGTH = 0x00000001;
constexpr DWORD MCI_STATUS_POSITION = 0x00000002;
constexpr DWORD MCI_STATUS_MODE = 0x00000004;
constexpr DWORD MCI_WAVE_STATUS_FORMATTAG = 0x00004001;
constexpr DWORD MCI_WAVE_STATUS_CHANNELS = 0x00004002;
constexpr DWORD MCI_WAVE_STATUS_SAMPLESPERSEC = 0x00004003;
constexpr DWORD MCI_WAVE_STATUS_BITSPERSAMPLE = 0x00004006;
constexpr DWORD MCI_DGV_STATUS_FRAME_RATE = 0x0000400E; // frames per second x 1000

constexpr DWORD MCI_FORMAT_MILLISECONDS = 0;
constexpr DWORD MCI_FORMAT_FRAMES = 3;
constexpr DWORD MCI_FORMAT_SAMPLES = 9;

constexpr DWORD MCI_MODE_STOP = 525;
constexpr DWORD MCI_MODE_PLAY = 526;
constexpr DWORD MCI_MODE_PAUSE = 529;

constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = 257;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr MCIERROR MCIERR_BAD_TIME_FORMAT = 293;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = 263;
constexpr MCIERROR MCIERR_FILE_NOT_FOUND = 275;
constexpr MCIERROR MCIERR_INVALID_FILE = 296;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = 273;
constexpr MCIERROR MCIERR_OUTOFRANGE = 282;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = 274;

struct MCI_GENERIC_PARMS {
    DWORD_PTR dwCallback;
};
struct MCI_OPEN_PARMS {
    DWORD_PTR dwCallback;
    MCIDEVICEID wDeviceID;
    const char* lpstrDeviceType;
    const char* lpstrElementName;
    const char* lpstrAlias;
};
struct MCI_PLAY_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwFrom;
    DWORD dwTo;
};
struct MCI_SEEK_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwTo;
};
struct MCI_STATUS_PARMS {
    DWORD_PTR dwCallback;
    DWORD_PTR dwReturn;
    DWORD dwItem;
    DWORD dwTrack;
};
struct MCI_SET_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwTimeFormat;
    DWORD dwAudio;
};
struct MCI_DGV_SETAUDIO_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwItem;
    DWORD dwValue;
    DWORD dwOver;
    const char* lpstrAlgorithm;
    const char* lpstrQuality;
};

// MCI_WHERE and MCI_PUT rectangles: left, top, width, height.
struct MCI_DGV_RECT_PARMS {
    DWORD_PTR dwCallback;
    RECT rc;
};
struct MCI_DGV_WINDOW_PARMS {
    DWORD_PTR dwCallback;
    HWND hWnd;
    UINT nCmdShow;
    const char* lpstrText;
};
struct MCI_DGV_UPDATE_PARMS {
    DWORD_PTR dwCallback;
    RECT rc;
    HDC hDC;
};

// 0 on success, else an MCIERR_* code.
MCIERROR mciSendCommand(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters);
// The open device of that type (the first one), 0 when none is open.
MCIDEVICEID mciGetDeviceID(const char* deviceType);

// A device's commands after MCI_OPEN; MCI_CLOSE destroys it.
class MciDevice {
public:
    virtual ~MciDevice() = default;
    virtual MCIERROR Command(MCIDEVICEID self, UINT message, DWORD_PTR flags, DWORD_PTR parameters) = 0;
};
using MciDriver = std::function<std::unique_ptr<MciDevice>(const char* element, MCIERROR* error)>;
// Registers (or, with an empty driver, removes) the driver of a device type
// (names compare without regard to case).
void RegisterMciDriver(const std::string& deviceType, MciDriver driver);

// The program the wave device plays through, as an argument vector that
// reads raw signed 16-bit little-endian samples on its standard input; the
// rate and channels are appended as aplay's options. Empty: play silently.
void SetWavePlayer(std::vector<std::string> argv);
std::vector<std::string> WavePlayer();

namespace media {
struct WaveFile;
}
// The wave device's playback of a wave already read (the sequencer plays
// what its renderer made through it).
std::unique_ptr<MciDevice> CreateWaveDevice(media::WaveFile wave);

} // namespace win
