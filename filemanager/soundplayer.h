// The program's sounds: a sound file or one of the built-in sounds, played
// by the desktop's "aplay" on a worker thread of its own, so that neither
// the user-interface thread nor an engine thread ever waits for a sound.
// Sounds play one after the other; a burst (many transfers ending at once)
// keeps only the first few. Without "aplay" (or without a sound device)
// nothing is heard and nothing is reported.
//
// Threads: Play* may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// Built-in sounds by their resource numbers.
inline constexpr int kEndSoundResource = 362;
inline constexpr int kConnectSoundResource = 364;

class CSoundPlayer {
public:
    CSoundPlayer();
    ~CSoundPlayer();
    CSoundPlayer(const CSoundPlayer&) = delete;
    CSoundPlayer& operator=(const CSoundPlayer&) = delete;

    static CSoundPlayer& Instance();

    void PlayFile(const std::string& path);
    // False (and silent) for a resource the program does not have.
    bool PlayResource(int resource);
    // True once nothing is queued or playing; false when the time ran out.
    bool WaitUntilIdle(int timeoutMs);

private:
    struct Sound {
        std::string path;               // a file, or empty for data
        std::vector<std::uint8_t> data; // a whole WAVE file fed on standard input
    };
    void Queue(Sound sound);
    void Run();
    void Play(const Sound& sound);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Sound> m_queue;
    bool m_playing = false;
    bool m_stopping = false;
    pid_t m_player = 0;
    std::thread m_worker;
};

// A built-in sound as a whole WAVE file; empty for an unknown resource.
std::vector<std::uint8_t> BuiltInWave(int resource);

// The connect and end sounds: nothing while `on` is 0 or a quiet job runs;
// else the file when one is named, the built-in resource when not.
void PlayOptionSound(int on, const std::string& file, int resource);
