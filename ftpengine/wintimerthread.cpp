// ThreadTimerMap and the thread timers.
#include "ftpengine/wintimerthread.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

// Records which thread object made each windowless timer, so that a tick, which brings only an id,
// can be sent on to its owner. SetThreadTimer adds an entry, ThreadTimerProc looks it up, and
// KillThreadTimer or the destructor takes it out.
struct TimerMap {
    std::mutex lock;
    std::map<win::UINT_PTR, CWinTimerThread*> owners;
};

// Never destroyed: threads may still end while the process exits.
TimerMap& ThreadTimerMap() {
    static TimerMap* map = new TimerMap;
    return *map;
}

} // namespace

CWinTimerThread::CWinTimerThread() = default;

CWinTimerThread::~CWinTimerThread() {
    if (!m_bKillTimersOnExit)
        return;
    // The ids are gathered under the lock and killed after it is released, so the system is not
    // called with the map locked.
    std::vector<win::UINT_PTR> mine;
    {
        TimerMap& map = ThreadTimerMap();
        std::lock_guard<std::mutex> hold(map.lock);
        for (auto it = map.owners.begin(); it != map.owners.end();) {
            if (it->second == this) {
                mine.push_back(it->first);
                it = map.owners.erase(it);
            } else {
                ++it;
            }
        }
    }
    // On another thread than the owner this finds nothing: the timers died
    // with their thread.
    for (win::UINT_PTR id : mine)
        win::KillTimer(nullptr, id);
}

win::UINT_PTR CWinTimerThread::SetThreadTimer(win::UINT interval) {
    // Without a window the system chooses the id itself, so the entry can be made only after this
    // call.
    win::UINT_PTR id = win::SetTimer(nullptr, 0, interval, &CWinTimerThread::ThreadTimerProc);
    if (!id)
        return 0;
    TimerMap& map = ThreadTimerMap();
    std::lock_guard<std::mutex> hold(map.lock);
    map.owners[id] = this;
    return id;
}

void CWinTimerThread::KillThreadTimer(win::UINT_PTR id) {
    win::KillTimer(nullptr, id);
    TimerMap& map = ThreadTimerMap();
    std::lock_guard<std::mutex> hold(map.lock);
    auto it = map.owners.find(id);
    // An entry that lists another thread object stays in place.
    if (it != map.owners.end() && it->second == this)
        map.owners.erase(it);
}

void CWinTimerThread::ThreadTimerProc(win::HWND, win::UINT, win::UINT_PTR id, win::DWORD time) {
    win::DWORD owner = 0;
    {
        TimerMap& map = ThreadTimerMap();
        std::lock_guard<std::mutex> hold(map.lock);
        auto it = map.owners.find(id);
        // A tick for an id no longer listed is dropped.
        if (it == map.owners.end())
            return;
        // Read under the lock that the destructor takes to erase entries, and copied so that the
        // post can happen outside it.
        owner = it->second->m_nThreadID;
    }
    win::PostThreadMessage(owner, win::WM_TIMER, id, time);
}

CWinTimerThread* CWinTimerThread::FindTimerOwner(win::UINT_PTR id) {
    TimerMap& map = ThreadTimerMap();
    std::lock_guard<std::mutex> hold(map.lock);
    auto it = map.owners.find(id);
    return it == map.owners.end() ? nullptr : it->second;
}
