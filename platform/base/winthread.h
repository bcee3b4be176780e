// The class library's thread object: a thread with its own message queue and
// loop (InitInstance, Run, ExitInstance), or a worker running one function.
//
// Model: CreateThread registers the thread's id, queue and message map before
// the thread starts, so thread messages posted right after it are kept in
// order. The loop runs thread messages (null hwnd) through the object's
// message map. When the thread ends, an m_bAutoDelete object deletes itself
// on that thread, then its queue ends (what it still holds is freed), and
// only then is the thread handle signalled with the exit code. An
// auto-deleted object closes its handle as it goes: a wait already under way
// still ends with the thread, a later wait on that handle fails (WAIT_FAILED).
// Delete an object that is not auto-deleted only after its thread ended.
#pragma once

#include <atomic>

#include "platform/base/cmdtarget.h"
#include "platform/base/export.h"
#include "platform/base/messages.h"
#include "platform/base/types.h"

namespace win {

using LPVOID = void*;
using AFX_THREADPROC = UINT (*)(LPVOID parameter);

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

constexpr DWORD CREATE_SUSPENDED = 0x00000004;

class HRBL_BASE_API CWinThread : public CCmdTarget {
public:
    CWinThread();
    // A worker thread: runs proc(parameter) instead of the loop.
    CWinThread(AFX_THREADPROC proc, LPVOID parameter);
    ~CWinThread() override;

    // FALSE when the thread cannot start (or was started already); a
    // suspended start is not offered (CREATE_SUSPENDED fails).
    BOOL CreateThread(DWORD createFlags = 0, UINT stackSize = 0, void* security = nullptr);
    int GetThreadPriority();
    // Best effort: the scheduling priority follows where the system lets an
    // unprivileged process; the thread runs either way.
    BOOL SetThreadPriority(int priority);
    BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);
    operator HANDLE() const { return m_hThread; }

    virtual BOOL InitInstance();
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL PumpMessage();
    virtual BOOL OnIdle(LONG count);
    virtual BOOL IsIdleMessage(MSG* msg);
    // The loop's result: the WM_QUIT exit code.
    virtual int ExitInstance();
    // Deletes the object when m_bAutoDelete is set.
    virtual void Delete();

    // Runs a thread message through the message map; TRUE when it was
    // handled (or dropped and freed by a map entry).
    BOOL DispatchThreadMessageEx(MSG* msg);

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
    MSG m_msgCur{};

protected:
    // Makes this object the calling thread's own (for the thread that runs
    // the application object): thread messages served from Qt's loop then
    // go through its PreTranslateMessage.
    void AttachToCurrentThread();

private:
    friend struct ThreadStart;
    std::atomic<int> m_nPriority{THREAD_PRIORITY_NORMAL};
    std::atomic<int> m_systemThread{0}; // kernel thread id once running, for the priority
};

// Starts a thread object (ownership passes: on failure it is deleted as
// Delete would) at the given priority; the thread or null.
HRBL_BASE_API CWinThread* AfxBeginThread(CWinThread* thread, int priority = THREAD_PRIORITY_NORMAL,
                                         UINT stackSize = 0, DWORD createFlags = 0, void* security = nullptr);
// Starts a worker thread (auto-deleted) running proc(parameter).
HRBL_BASE_API CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter,
                                         int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                                         DWORD createFlags = 0, void* security = nullptr);
// The calling thread's object, or null.
HRBL_BASE_API CWinThread* AfxGetThread();

} // namespace win
