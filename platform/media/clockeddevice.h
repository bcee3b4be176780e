// The transport the MCI devices share: play, pause, resume, stop and seek
// over a length in the device's own units (video frames, sound samples),
// the position kept by the clock, and the play's end told by MM_MCINOTIFY
// from a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/media/mci.h"

namespace win {

class ClockedMciDevice : public MciDevice {
public:
    // `unitFormat`: the time format counted in units (MCI_FORMAT_FRAMES,
    // MCI_FORMAT_SAMPLES); units a second are rate / scale.
    ClockedMciDevice(DWORD unitFormat, DWORD rate, DWORD scale, std::uint64_t length)
        : m_unitFormat(unitFormat), m_rate(rate), m_scale(scale), m_length(length) {}
    // A derived device halts in its own destructor, before its data goes.
    ~ClockedMciDevice() override = default;

    MCIERROR Command(MCIDEVICEID self, UINT message, DWORD_PTR flags, DWORD_PTR parameters) final;

protected:
    using Clock = std::chrono::steady_clock;

    // The commands the transport does not take.
    virtual MCIERROR DeviceCommand(UINT message, DWORD_PTR flags, DWORD_PTR parameters) = 0;
    // Status items other than length, position and mode.
    virtual MCIERROR DeviceStatus(MCI_STATUS_PARMS* p) = 0;
    // Runs on the play's thread, from `from` to `to`, until the clock
    // reaches the end or StopAsked(); by default it only waits.
    virtual void Run(std::uint64_t from, std::uint64_t to);
    // Before a play's thread starts (on the caller's thread).
    virtual void BeforePlay() {}

    // Waits for the clock to reach `until` or for a stop, holding m_lock;
    // true when stopped.
    bool WaitStopped(std::unique_lock<std::mutex>& hold, Clock::time_point until);
    // Tells the play's waiting window that it ran out.
    void PlayFinished();

    // Ends a play; `code` is the notification a waiting play gets (0: it
    // keeps waiting, as across a pause). The position reached.
    std::uint64_t Halt(WPARAM code);
    std::uint64_t Position() const;
    bool Playing() const { return m_thread.joinable(); }
    Clock::time_point Started() const { return m_started; }
    std::uint64_t Length() const { return m_length; }
    // Units a second times 1000.
    std::uint64_t MilliRate() const { return std::uint64_t(m_rate) * 1000 / m_scale; }

    std::mutex m_lock;
    bool m_stop = false; // under m_lock

private:
    MCIERROR Play(DWORD_PTR flags, MCI_PLAY_PARMS* p);
    MCIERROR Seek(DWORD_PTR flags, MCI_SEEK_PARMS* p);
    MCIERROR Status(DWORD_PTR flags, MCI_STATUS_PARMS* p);
    void Start(std::uint64_t from, std::uint64_t to, HWND notify);
    std::uint64_t ToUnits(DWORD value) const;
    DWORD FromUnits(std::uint64_t units) const;

    const DWORD m_unitFormat;
    const DWORD m_rate, m_scale;
    const std::uint64_t m_length;
    MCIDEVICEID m_self = 0;
    MCIDEVICEID m_playSelf = 0; // the id the running play's end is told with
    DWORD m_timeFormat = MCI_FORMAT_MILLISECONDS;
    std::uint64_t m_position = 0, m_startUnit = 0, m_end = 0;
    HWND m_notify = nullptr;
    HWND m_playNotify = nullptr; // the running play's window, read on its thread
    bool m_paused = false;
    std::atomic<bool> m_finished{false};
    Clock::time_point m_started;
    std::thread m_thread;
    std::condition_variable m_wake;
};

} // namespace win
