// Devices by identifier in one table of the GUI thread. The wave device
// keeps its position in sample frames; while it plays, the position is the
// start position plus the time since the start, so a silent play and one
// through aplay keep the same clock. The player thread writes the samples
// a little ahead of the clock and posts the notification at the end.
#include "platform/media/mci.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <map>
#include <mutex>
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/base/messages.h"
#include "platform/media/clockeddevice.h"
#include "platform/media/wavefile.h"

extern char** environ;

namespace win {
namespace {

// Null becomes an empty string. The cast to unsigned char matters because tolower is undefined for
// negative values other than EOF.
std::string Lower(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The type is kept in lower case, as mciGetDeviceID compares it with a lowered name.
struct OpenDevice {
    std::string type;
    std::unique_ptr<MciDevice> device;
};

std::map<MCIDEVICEID, OpenDevice>& Devices() {
    static std::map<MCIDEVICEID, OpenDevice> devices;
    return devices;
}

// Declared ahead because the definition, which creates a WaveDevice, has to follow that class.
std::map<std::string, MciDriver>& Drivers();

// Guards g_player, which the play threads read through WavePlayer while another thread may be
// setting it.
std::mutex g_playerLock;
// Names no file, so aplay reads raw samples from its standard input. The rate and channel options
// are appended for each play.
std::vector<std::string> g_player = {"aplay", "-q", "-t", "raw", "-f", "S16_LE"};

using Clock = std::chrono::steady_clock;

// The aplay child fed through a non-blocking pipe, so that a player that
// stops reading never holds up the clock or the device's commands; gone
// when it cannot start.
class PlayerProcess {
public:
    // On any failure m_fd stays -1 and Running() is false; the caller then plays silently by the
    // clock.
    PlayerProcess(const std::vector<std::string>& command, unsigned rate, unsigned channels) {
        if (command.empty())
            return;
        std::vector<std::string> args = command;
        args.push_back("-r");
        args.push_back(std::to_string(rate));
        args.push_back("-c");
        args.push_back(std::to_string(channels));
        std::vector<char*> argv;
        // These pointers reach into the strings of args, which must not change or go before the
        // spawn.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        // Close-on-exec keeps the write end out of the child. If the child held a copy, closing
        // ours would not give it end of file. The dup2 onto descriptor 0 clears the flag for the
        // end it reads.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devnull >= 0) {
            posix_spawn_file_actions_adddup2(&actions, devnull, 1);
            posix_spawn_file_actions_adddup2(&actions, devnull, 2);
        }
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            m_pid = pid;
            // Only the write end becomes non-blocking; the child's reads still wait for data as
            // usual.
            m_fd = fds[1];
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        } else {
            ::close(fds[1]);
        }
        // Our copy of the read end is closed next, whether or not the spawn worked. While it was
        // open, writing to a player that has gone would not fail.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        if (devnull >= 0)
            ::close(devnull);
    }
    ~PlayerProcess() { End(false); }
    bool Running() const { return m_fd >= 0; }
    // count is in 16-bit samples over all channels, not in frames. The samples are copied, so the
    // caller may reuse its buffer at once.
    void Queue(const std::int16_t* samples, std::size_t count) {
        const auto* p = reinterpret_cast<const char*>(samples);
        m_pending.insert(m_pending.end(), p, p + count * 2);
        Flush();
    }
    // Writes what the pipe takes now; a player that has gone is dropped.
    void Flush() {
        while (m_fd >= 0 && m_sent < m_pending.size()) {
            const ssize_t n = ::write(m_fd, m_pending.data() + m_sent, m_pending.size() - m_sent);
            if (n > 0) {
                m_sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The pipe is full: the rest stays pending for the next Flush. Any other error falls
            // through to the close, which also ends the loop.
            if (n < 0 && errno == EAGAIN)
                break;
            ::close(m_fd);
            m_fd = -1;
        }
        // The buffer is emptied only when all of it is sent; until then m_sent marks the first
        // unsent byte, which saves moving the rest after each write.
        if (m_sent == m_pending.size()) {
            m_pending.clear();
            m_sent = 0;
        }
    }
    // A play that ran out gives the player a moment for what it still
    // holds; a cut-short one, or a player that does not finish, is ended.
    void End(bool letFinish) {
        // One deadline covers both the draining and the wait for exit, 1.5 seconds together.
        const auto until = Clock::now() + std::chrono::milliseconds(letFinish ? 1500 : 0);
        while (letFinish && m_fd >= 0 && !m_pending.empty() && Clock::now() < until) {
            Flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Closing the pipe is what tells the player that no more samples come, so it must follow
        // the draining and precede the wait.
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_pid <= 0)
            return;
        int status = 0;
        while (letFinish && Clock::now() < until) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGTERM);
        // Up to 50 waits of 10 ms, half a second, for the player to obey SIGTERM before it is
        // killed.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGKILL);
        // SIGKILL cannot be ignored, so this wait may block. It also collects the child, which
        // would otherwise remain as a zombie.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::vector<char> m_pending;
    std::size_t m_sent = 0;
};

// Counts in sample frames at a scale of 1. The clock alone decides position and end; the player
// process is only fed along it, so losing the player costs the sound but not the play.
class WaveDevice : public ClockedMciDevice {
public:
    // The base class is built first, so the rate and length are read from wave before it is moved
    // into m_wave.
    explicit WaveDevice(media::WaveFile wave)
        : ClockedMciDevice(MCI_FORMAT_SAMPLES, wave.samplesPerSecond, 1, wave.Frames()), m_wave(std::move(wave)) {}
    // Joins the play's thread while m_wave and m_samples, which it reads, still exist.
    ~WaveDevice() override { Halt(MCI_NOTIFY_ABORTED); }

private:
    MCIERROR DeviceCommand(UINT message, DWORD_PTR flags, DWORD_PTR) override {
        if (message != MCI_SETAUDIO)
            return MCIERR_UNRECOGNIZED_COMMAND;
        // With neither flag the muting stays as it is; with both, off wins.
        if (flags & (MCI_SET_ON | MCI_SET_OFF))
            m_muted = (flags & MCI_SET_OFF) != 0;
        return 0;
    }

    MCIERROR DeviceStatus(MCI_STATUS_PARMS* p) override {
        switch (p->dwItem) {
        case MCI_WAVE_STATUS_FORMATTAG: p->dwReturn = m_wave.formatTag; return 0;
        case MCI_WAVE_STATUS_CHANNELS: p->dwReturn = m_wave.channels; return 0;
        case MCI_WAVE_STATUS_SAMPLESPERSEC: p->dwReturn = m_wave.samplesPerSecond; return 0;
        case MCI_WAVE_STATUS_BITSPERSAMPLE: p->dwReturn = m_wave.bitsPerSample; return 0;
        default: return MCIERR_UNSUPPORTED_FUNCTION;
        }
    }

    void BeforePlay() override {
        // Decoded at the first play and kept for later ones. It happens before the thread starts,
        // so Run can read m_samples without the lock.
        if (m_samples.empty() && Length())
            m_samples = m_wave.Decode();
    }

    // Loops about every 20 ms: tops the player up to a fifth of a second ahead of the clock, then
    // waits for a stop. The lock is held except while queueing and waiting.
    void Run(std::uint64_t from, std::uint64_t to) override {
        // A player that has gone must not end the process with SIGPIPE.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Blocks the signal for this thread alone; a write to a closed pipe then returns an error,
        // on which Flush drops the player.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const unsigned channels = m_wave.channels, rate = m_wave.samplesPerSecond;
        PlayerProcess player(WavePlayer(), rate, channels);
        const std::uint64_t ahead = rate / 5; // frames written before the clock
        std::uint64_t written = from;
        std::vector<std::int16_t> silence;
        // Whole frames actually decoded, which bounds the reads below even if the header's length
        // promises more.
        const std::uint64_t available = m_samples.size() / channels;
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - Started()).count();
            const std::uint64_t now = from + std::uint64_t(elapsed) * rate / 1000000;
            if (player.Running() && written < to && written < now + ahead) {
                // At 44100 a second ahead is 8820 frames. With the clock at 882 and 8820 frames
                // written from 0, until is 9702 and 882 more are queued.
                const std::uint64_t until = std::min({to, now + ahead, available});
                if (until > written) {
                    const std::size_t count = static_cast<std::size_t>((until - written) * channels);
                    const std::int16_t* data = &m_samples[static_cast<std::size_t>(written * channels)];
                    // Silence of equal length is sent instead of skipping, so that the sound stays
                    // in step with the clock when it is unmuted. What was queued earlier is still
                    // heard.
                    if (m_muted) {
                        silence.assign(count, 0);
                        data = silence.data();
                    }
                    hold.unlock();
                    player.Queue(data, count);
                    hold.lock();
                }
                // until falls below written when the play starts past the decoded samples; max
                // keeps written from going back. Once the samples are used up, written jumps to
                // the end and queueing stops.
                written = std::max(written, until);
                if (until >= available)
                    written = to;
            }
            // Offers again what a full pipe refused on earlier rounds, even when nothing new is
            // due.
            if (player.Running())
                player.Flush();
            if (now >= to)
                break;
            if (WaitStopped(hold, Clock::now() + std::chrono::milliseconds(20)))
                break;
        }
        // Read while the lock is still held, as m_stop belongs to it.
        const bool cut = m_stop;
        hold.unlock();
        // The end is told at the clock's end, whatever the player still holds.
        if (!cut)
            PlayFinished();
        // Comes after the notification because letting the player finish can take over a second,
        // which would delay the message.
        player.End(!cut);
    }

    media::WaveFile m_wave;
    std::vector<std::int16_t> m_samples;
    std::atomic<bool> m_muted{false};
};

// Built at the first call, so a driver can be registered at any time, even during static
// initialisation.
std::map<std::string, MciDriver>& Drivers() {
    static std::map<std::string, MciDriver> drivers = {
        {"waveaudio", [](const char* element, MCIERROR* error) -> std::unique_ptr<MciDevice> {
             if (!element || !*element) {
                 *error = MCIERR_MISSING_PARAMETER;
                 return nullptr;
             }
             // Checked apart from the parsing, so that a missing or unreadable file is told from
             // one that is no usable wave file.
             if (::access(element, R_OK) != 0) {
                 *error = MCIERR_FILE_NOT_FOUND;
                 return nullptr;
             }
             std::optional<media::WaveFile> wave = media::ReadWaveFile(element);
             if (!wave) {
                 *error = MCIERR_INVALID_FILE;
                 return nullptr;
             }
             return std::make_unique<WaveDevice>(std::move(*wave));
         }},
    };
    return drivers;
}

} // namespace

std::unique_ptr<MciDevice> CreateWaveDevice(media::WaveFile wave) {
    return std::make_unique<WaveDevice>(std::move(wave));
}

MCIERROR mciSendCommand(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters) {
    if (message == MCI_OPEN) {
        auto* p = reinterpret_cast<MCI_OPEN_PARMS*>(parameters);
        if (!p)
            return MCIERR_MISSING_PARAMETER;
        // Only the wait flag and no type: a reopen of the default device, which nothing needs here.
        if (!(flags & MCI_OPEN_TYPE))
            return MCIERR_INVALID_DEVICE_NAME;
        const std::string type = Lower(p->lpstrDeviceType);
        auto driver = Drivers().find(type);
        if (driver == Drivers().end() || !driver->second)
            return MCIERR_INVALID_DEVICE_NAME;
        // Preset so that a driver which returns null without setting an error still makes the open
        // fail with a code.
        MCIERROR error = MCIERR_INVALID_FILE;
        std::unique_ptr<MciDevice> made =
            driver->second((flags & MCI_OPEN_ELEMENT) ? p->lpstrElementName : nullptr, &error);
        if (!made)
            return error;
        // The lowest free id from 1 up: with 1 and 3 open the next is 2. Ids are reused after a
        // close, and 0 is kept for "none", as mciGetDeviceID returns it.
        MCIDEVICEID id = 1;
        while (Devices().count(id))
            ++id;
        Devices()[id] = OpenDevice{type, std::move(made)};
        p->wDeviceID = id;
        return 0;
    }
    auto it = Devices().find(device);
    if (it == Devices().end())
        return MCIERR_INVALID_DEVICE_ID;
    if (message == MCI_CLOSE) {
        // The device is moved out and its entry erased first; it is destroyed on leaving this
        // block, when its id is already invalid.
        std::unique_ptr<MciDevice> gone = std::move(it->second.device);
        Devices().erase(it);
        return 0;
    }
    return it->second.device->Command(device, message, flags, parameters);
}

MCIDEVICEID mciGetDeviceID(const char* deviceType) {
    const std::string type = Lower(deviceType);
    // The map runs in id order, so of several open devices of one type the lowest id is given.
    for (const auto& [id, open] : Devices())
        if (open.type == type)
            return id;
    return 0;
}

// An empty driver removes the type, another replaces what was there, including the built-in
// waveaudio. Devices already open are not touched.
void RegisterMciDriver(const std::string& deviceType, MciDriver driver) {
    const std::string type = Lower(deviceType.c_str());
    if (driver)
        Drivers()[type] = std::move(driver);
    else
        Drivers().erase(type);
}

void SetWavePlayer(std::vector<std::string> argv) {
    std::lock_guard<std::mutex> hold(g_playerLock);
    g_player = std::move(argv);
}

// Returns a copy made under the lock, so a play keeps the command it started with and
// SetWavePlayer affects only later ones.
std::vector<std::string> WavePlayer() {
    std::lock_guard<std::mutex> hold(g_playerLock);
    return g_player;
}

} // namespace win
