/*
 * Carries the shared transport commands out and passes other messages to the derived device. Start
 * notes the start unit, the end and the time, then launches a thread; while that thread is
 * joinable, Position works from the elapsed time and m_position is not read. Halt stops and joins
 * the thread and gives the unit reached, which pause and stop store in m_position. A thread
 * therefore has to be halted before Start runs again or the device is destroyed, and one whose
 * play ran out stays joinable until then.
 */
#include "platform/media/clockeddevice.h"

#include <algorithm>

#include "platform/base/messages.h"

namespace win {

MCIERROR ClockedMciDevice::Command(MCIDEVICEID self, UINT message, DWORD_PTR flags, DWORD_PTR parameters) {
    m_self = self;
    switch (message) {
    case MCI_PLAY: return Play(flags, reinterpret_cast<MCI_PLAY_PARMS*>(parameters));
    case MCI_PAUSE:
        // Code 0 leaves m_notify in place, so that MCI_RESUME can hand the same window and the
        // same end to a new thread.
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
            if (p->dwTimeFormat != MCI_FORMAT_MILLISECONDS && p->dwTimeFormat != m_unitFormat)
                return MCIERR_BAD_TIME_FORMAT;
            // Changes only how values are converted at the interface; positions are stored in
            // units throughout.
            m_timeFormat = p->dwTimeFormat;
        }
        return 0;
    }
    case MCI_STATUS: return Status(flags, reinterpret_cast<MCI_STATUS_PARMS*>(parameters));
    default: return DeviceCommand(message, flags, parameters);
    }
}

std::uint64_t ClockedMciDevice::ToUnits(DWORD value) const {
    // Widened to 64 bits before multiplying and rounded down: 2000 ms at 30000 / 1001 is 59 units.
    return m_timeFormat == m_unitFormat ? value : std::uint64_t(value) * m_rate / (1000ull * m_scale);
}

DWORD ClockedMciDevice::FromUnits(std::uint64_t units) const {
    // Rounds down as well, so a round trip can lose a little: 59 units at 30000 / 1001 give 1968
    // ms, not 2000.
    return static_cast<DWORD>(m_timeFormat == m_unitFormat ? units : units * 1000ull * m_scale / m_rate);
}

std::uint64_t ClockedMciDevice::Position() const {
    if (!Playing())
        return m_position;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_started).count();
    // At 25 units a second, half a second after starting at unit 100 gives 112. The cap keeps the
    // position at the end once the clock has passed it.
    return std::min<std::uint64_t>(m_end, m_startUnit + std::uint64_t(elapsed) * m_rate / (1000000ull * m_scale));
}

MCIERROR ClockedMciDevice::Status(DWORD_PTR flags, MCI_STATUS_PARMS* p) {
    if (!(flags & MCI_STATUS_ITEM) || !p)
        return MCIERR_MISSING_PARAMETER;
    switch (p->dwItem) {
    case MCI_STATUS_LENGTH: p->dwReturn = FromUnits(m_length); return 0;
    case MCI_STATUS_POSITION: p->dwReturn = FromUnits(Position()); return 0;
    case MCI_STATUS_MODE:
        // A play that ran out still has a joinable thread, so m_finished is needed to report it as
        // stopped.
        p->dwReturn = Playing() && !m_finished ? MCI_MODE_PLAY : m_paused ? MCI_MODE_PAUSE : MCI_MODE_STOP;
        return 0;
    default: return DeviceStatus(p);
    }
}

MCIERROR ClockedMciDevice::Seek(DWORD_PTR flags, MCI_SEEK_PARMS* p) {
    // With neither flag the target stays 0, the start. A target out of range returns before Halt,
    // so a running play goes on undisturbed.
    std::uint64_t to = 0;
    if (flags & MCI_SEEK_TO_END) {
        to = m_length;
    } else if (flags & MCI_TO) {
        if (!p)
            return MCIERR_MISSING_PARAMETER;
        to = ToUnits(p->dwTo);
        if (to > m_length)
            return MCIERR_OUTOFRANGE;
    }
    Halt(MCI_NOTIFY_ABORTED);
    m_paused = false;
    m_position = to;
    return 0;
}

MCIERROR ClockedMciDevice::Play(DWORD_PTR flags, MCI_PLAY_PARMS* p) {
    if ((flags & (MCI_FROM | MCI_TO | MCI_NOTIFY)) && !p)
        return MCIERR_MISSING_PARAMETER;
    // Read before Halt, so a play without MCI_FROM carries on from where the running one is.
    std::uint64_t from = Position(), to = m_length;
    if (flags & MCI_FROM)
        from = ToUnits(p->dwFrom);
    if (flags & MCI_TO)
        to = ToUnits(p->dwTo);
    // Equal ends are allowed and make a play that finishes at once. All checks come before Halt,
    // so a refused play does not cut off the current one.
    if (from > m_length || to > m_length || from > to)
        return MCIERR_OUTOFRANGE;
    // A new play supersedes the one still waiting for its end.
    Halt(MCI_NOTIFY_SUPERSEDED);
    m_paused = false;
    Start(from, to, (flags & MCI_NOTIFY) ? reinterpret_cast<HWND>(p->dwCallback) : nullptr);
    return 0;
}

// Needs the former thread joined: assigning to a joinable std::thread ends the process. The fields
// are set before the thread is made, which lets Run read them without the lock. m_playNotify and
// m_playSelf are copies for that thread, because commands may change m_notify and m_self
// meanwhile.
void ClockedMciDevice::Start(std::uint64_t from, std::uint64_t to, HWND notify) {
    BeforePlay();
    m_startUnit = from;
    m_end = to;
    m_notify = notify;
    m_playNotify = notify;
    m_playSelf = m_self;
    m_stop = false;
    m_finished = false;
    m_started = Clock::now();
    m_thread = std::thread([this, from, to] { Run(from, to); });
}

void ClockedMciDevice::Run(std::uint64_t from, std::uint64_t to) {
    // 50 units at 25 / 1 make 2,000,000 microseconds after the start.
    const auto until = m_started + std::chrono::microseconds((to - from) * 1000000ull * m_scale / m_rate);
    std::unique_lock<std::mutex> hold(m_lock);
    if (!WaitStopped(hold, until))
        PlayFinished();
}

bool ClockedMciDevice::WaitStopped(std::unique_lock<std::mutex>& hold, Clock::time_point until) {
    // The predicate covers a stop asked before the wait begins and wake-ups without cause. The
    // lock is free while waiting, so Halt can set m_stop.
    return m_wake.wait_until(hold, until, [this] { return m_stop; });
}

void ClockedMciDevice::PlayFinished() {
    // Set before the post, so a window that asks for the mode on receiving the message finds the
    // play stopped.
    m_finished = true;
    if (m_playNotify)
        PostMessage(m_playNotify, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, static_cast<LPARAM>(m_playSelf));
}

std::uint64_t ClockedMciDevice::Halt(WPARAM code) {
    // Taken before the join, after which Position would return the old m_position. The play may
    // still run out between here and the join; m_finished then decides for m_end.
    const std::uint64_t reached = Position();
    const bool wasPlaying = Playing();
    if (wasPlaying) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Set under the lock, or the thread could test m_stop, miss the change and sleep
            // through the wake-up.
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // A finished play has already told its window, so it gets no second message.
    if (code && m_notify && !m_finished)
        PostMessage(m_notify, MM_MCINOTIFY, code, static_cast<LPARAM>(m_self));
    if (code)
        m_notify = nullptr;
    // A play that ran out stands at its end; a halted one where it was.
    return wasPlaying && m_finished ? m_end : reached;
}

} // namespace win
