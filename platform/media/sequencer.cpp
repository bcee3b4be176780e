// The sound open asks the device twice (information, then the play), so the
// last rendering is kept for the same unchanged file.
#include "platform/media/sequencer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/media/mci.h"
#include "platform/media/wavefile.h"

// Turns a MIDI file into a wave by running an outside program, then plays it through the wave
// device. OpenSequencer checks the file, reuses g_last when it still matches, and otherwise calls
// Render, which has Run execute the command from MidiRenderer and reads back a temporary wave. A
// failure in Render or Run comes back as an empty wave, which the open reports as
// MCIERR_INVALID_FILE.
extern char** environ;

namespace win {
namespace {

std::mutex g_rendererLock;
std::vector<std::string> g_renderer = {"timidity", "-q", "-Ow", "-o"};

// A renderer that hangs on a damaged file is ended after this.
constexpr auto kRenderLimit = std::chrono::seconds(30);

// Path, time and size together identify the file. A Rendered without a wave counts as a miss, so a
// failed rendering is tried again at the next open.
struct Rendered {
    std::string path;
    struct timespec changed {};
    off_t size = -1;
    std::optional<media::WaveFile> wave;
};
Rendered g_last;

bool Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return false;
    const auto until = std::chrono::steady_clock::now() + kRenderLimit;
    int status = 0;
    // Polls every 10 ms instead of blocking, so that the deadline can be checked. After SIGKILL
    // the blocking wait reaps the child, which would otherwise stay a zombie.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<media::WaveFile> Render(const std::string& midi) {
    std::vector<std::string> command = MidiRenderer();
    if (command.empty())
        return std::nullopt;
    const char* folder = std::getenv("TMPDIR");
    std::string out = std::string(folder && *folder ? folder : "/tmp") + "/hrblmidiXXXXXX";
    // mkstemp creates the file and writes its final name into out. Only the name is needed from
    // here on, and it is unlinked whether or not the rendering worked.
    const int fd = ::mkstemp(out.data());
    if (fd < 0)
        return std::nullopt;
    ::close(fd);
    command.push_back(out);
    // A name that starts with '-' must not read as an option.
    command.push_back(midi[0] == '-' ? "./" + midi : midi);
    std::optional<media::WaveFile> wave;
    if (Run(std::move(command)))
        wave = media::ReadWaveFile(out);
    ::unlink(out.c_str());
    return wave;
}

std::unique_ptr<MciDevice> OpenSequencer(const char* element, MCIERROR* error) {
    if (!element || !*element) {
        *error = MCIERR_MISSING_PARAMETER;
        return nullptr;
    }
    struct stat st {};
    if (::stat(element, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = MCIERR_FILE_NOT_FOUND;
        return nullptr;
    }
    if (g_last.path != element || g_last.size != st.st_size || g_last.changed.tv_sec != st.st_mtim.tv_sec ||
        g_last.changed.tv_nsec != st.st_mtim.tv_nsec || !g_last.wave) {
        g_last = Rendered{element, st.st_mtim, st.st_size, Render(element)};
    }
    if (!g_last.wave) {
        *error = MCIERR_INVALID_FILE;
        return nullptr;
    }
    // The device gets a copy, so g_last keeps its wave for the next open.
    return CreateWaveDevice(*g_last.wave);
}

} // namespace

void RegisterSequencerDevice() {
    static const bool once = [] {
        RegisterMciDriver("sequencer", OpenSequencer);
        return true;
    }();
    (void)once;
}

void SetMidiRenderer(std::vector<std::string> argv) {
    std::lock_guard<std::mutex> hold(g_rendererLock);
    g_renderer = std::move(argv);
    // A wave from the previous renderer must not be served for an unchanged file.
    g_last = Rendered{};
}

std::vector<std::string> MidiRenderer() {
    std::lock_guard<std::mutex> hold(g_rendererLock);
    return g_renderer;
}

} // namespace win
