// A thread with a message loop and timers that belong to no window. The
// timer ticks on the thread that set it; its procedure finds the owner in
// the process-wide ThreadTimerMap and posts WM_TIMER (wParam the id, lParam
// the tick time) to that thread, whose message map routes it to its timer
// handler.
//
// Threads: SetThreadTimer and KillThreadTimer run on the owning thread;
// ThreadTimerMap is shared by every such thread under one process-wide lock,
// never held while a message is posted.
#pragma once

#include "platform/base/messages.h"
#include "platform/base/winthread.h"

class CWinTimerThread : public win::CWinThread {
public:
    CWinTimerThread();
    // Kills every timer the map still lists for this thread when
    // m_bKillTimersOnExit is set.
    ~CWinTimerThread() override;

    // A timer of the calling thread; its id (0 when none could be made).
    win::UINT_PTR SetThreadTimer(win::UINT interval);
    void KillThreadTimer(win::UINT_PTR id);
    static void ThreadTimerProc(win::HWND hwnd, win::UINT message, win::UINT_PTR id, win::DWORD time);
    // The thread the map lists for a timer id, or null.
    static CWinTimerThread* FindTimerOwner(win::UINT_PTR id);

    bool m_bKillTimersOnExit = true;
};
