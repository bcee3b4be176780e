// Sounds through "aplay" (see soundplayer.h). The player is started without
// a shell, its arguments end the options with "--" so a file name that
// starts with '-' stays a file name, and it gets nothing of ours but the
// sound: standard output and errors go to /dev/null, other descriptors are
// closed. Built-in sounds reach it over a socket rather than a pipe, so a
// player that stops reading cannot end us with SIGPIPE.
#include "filemanager/soundplayer.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app.h"

extern char** environ;

namespace {

// Enough for a connect and an end sound in a row; more would only keep the
// speaker busy long after the transfers that asked for them.
constexpr std::size_t kMaxQueued = 2;

// Writes little-endian fields into a buffer sized beforehand.
struct WaveWriter {
    std::vector<std::uint8_t>& out;
    std::size_t at = 0;
    void Le(std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out[at++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void Tag(const char (&tag)[5]) {
        for (int i = 0; i < 4; ++i)
            out[at++] = static_cast<std::uint8_t>(tag[i]);
    }
};

// Short tones, each faded in and out so that it does not click.
std::vector<std::uint8_t> Chime(std::initializer_list<double> notes) {
    constexpr std::uint32_t kRate = 22050;
    constexpr double kNoteSeconds = 0.11;
    constexpr double kPi = 3.14159265358979323846;
    const auto perNote = static_cast<std::uint32_t>(kRate * kNoteSeconds);
    const std::uint32_t samples = perNote * static_cast<std::uint32_t>(notes.size());
    const std::uint32_t dataBytes = samples * 2;

    std::vector<std::uint8_t> wave(44 + dataBytes);
    WaveWriter w{wave};
    w.Tag("RIFF");
    w.Le(36 + dataBytes, 4);
    w.Tag("WAVE");
    w.Tag("fmt ");
    w.Le(16, 4);
    w.Le(1, 2); // PCM
    w.Le(1, 2); // mono
    w.Le(kRate, 4);
    w.Le(kRate * 2, 4);
    w.Le(2, 2);
    w.Le(16, 2);
    w.Tag("data");
    w.Le(dataBytes, 4);
    for (double frequency : notes) {
        for (std::uint32_t i = 0; i < perNote; ++i) {
            const double t = double(i) / kRate;
            const double envelope = std::sin(kPi * double(i) / perNote);
            const double value = 0.35 * envelope * std::sin(2 * kPi * frequency * t);
            w.Le(static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 32767)), 2);
        }
    }
    return wave;
}

bool SendAll(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> BuiltInWave(int resource) {
    switch (resource) {
    case kConnectSoundResource: return Chime({659.3, 987.8});
    case kEndSoundResource: return Chime({987.8, 784.0, 659.3});
    default: return {};
    }
}

CSoundPlayer::CSoundPlayer() = default;

CSoundPlayer::~CSoundPlayer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
        // Our own child, by its id: the sound would outlast the program.
        if (m_player > 0)
            ::kill(m_player, SIGTERM);
    }
    m_changed.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

CSoundPlayer& CSoundPlayer::Instance() {
    static CSoundPlayer player;
    return player;
}

void CSoundPlayer::PlayFile(const std::string& path) {
    if (!path.empty())
        Queue({path, {}});
}

bool CSoundPlayer::PlayResource(int resource) {
    std::vector<std::uint8_t> wave = BuiltInWave(resource);
    if (wave.empty())
        return false;
    Queue({std::string(), std::move(wave)});
    return true;
}

void CSoundPlayer::Queue(Sound sound) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_queue.size() >= kMaxQueued)
            return;
        m_queue.push_back(std::move(sound));
        if (!m_worker.joinable())
            m_worker = std::thread([this] { Run(); });
    }
    m_changed.notify_all();
}

bool CSoundPlayer::WaitUntilIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_queue.empty() && !m_playing; });
}

void CSoundPlayer::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        Sound sound = std::move(m_queue.front());
        m_queue.pop_front();
        m_playing = true;
        lock.unlock();
        Play(sound);
        lock.lock();
        m_playing = false;
        m_changed.notify_all();
    }
}

void CSoundPlayer::Play(const Sound& sound) {
    const bool fromData = sound.path.empty();
    int pair[2] = {-1, -1};
    if (fromData && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fromData)
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The player starts with default signals, whatever this thread holds.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = {"aplay", "-q"};
    if (!fromData) {
        args.emplace_back("--");
        args.push_back(sound.path);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stopping && posix_spawnp(&pid, "aplay", &actions, &attributes, argv.data(), environ) == 0)
            m_player = pid;
        else
            pid = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (fromData) {
        ::close(pair[1]);
        if (pid > 0)
            SendAll(pair[0], sound.data);
        ::close(pair[0]); // the end of the sound for the player
    }
    if (pid <= 0)
        return; // no player on this system: silent
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_player = 0;
}

void PlayOptionSound(int on, const std::string& file, int resource) {
    if (!on || g_bQuietMode)
        return;
    if (!file.empty())
        CSoundPlayer::Instance().PlayFile(file);
    else
        CSoundPlayer::Instance().PlayResource(resource);
}
