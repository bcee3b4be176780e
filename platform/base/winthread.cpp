// Thread objects: start, the message loop, the end of a thread.
#include "platform/base/winthread.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/base/kernelobject.h"
#include "platform/base/lasterror.h"
#include "platform/base/threadqueue.h"
#include "platform/base/sync.h"
#include "platform/base/threadqueue.h"

namespace win {
namespace {

// Gives each thread object its own kernel thread and message queue, and takes both down again in a
// fixed order. CreateThread registers the queue and handle, then passes them in a ThreadStart to
// the new thread, where Entry adopts them and runs either the worker function or InitInstance and
// Run. Run alternates idle work with PumpMessage, which offers each message to PreTranslateMessage
// before the normal dispatch. The per-thread pointer declared here is set by Entry or
// AttachToCurrentThread and is what AfxGetThread returns.
thread_local CWinThread* t_thread = nullptr;

int SystemThreadId() {
    return static_cast<int>(::syscall(SYS_gettid));
}

// Nice values run opposite to priorities: a positive delta yields processor time, a negative one
// claims it. Values outside the listed constants count as normal.
int NiceDelta(int priority) {
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
        return 19;
    case THREAD_PRIORITY_LOWEST:
        return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
        return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
        return -5;
    case THREAD_PRIORITY_HIGHEST:
        return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
        return -19;
    default:
        return 0;
    }
}

// Linux keeps a nice value per thread. Raising a thread above the process
// needs a privilege (or RLIMIT_NICE) that a desktop user rarely has; then the
// thread simply keeps the process' priority.
void ApplyPriority(int systemThread, int priority) {
    // Zero means the thread has not stored its id yet. It must not reach setpriority, which takes
    // 0 as the caller and would change the wrong thread.
    if (!systemThread)
        return;
    int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // The delta is relative to the process: with base 5, THREAD_PRIORITY_HIGHEST gives -5; with
    // base -15, THREAD_PRIORITY_TIME_CRITICAL gives -34, clamped to -20.
    int nice = std::clamp(base + NiceDelta(priority), -20, 19);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(systemThread), nice);
}

} // namespace

// What the new thread needs to begin, handed over through pthread_create.
struct ThreadStart {
    CWinThread* thread;
    std::shared_ptr<detail::ThreadQueue> queue;
    std::shared_ptr<detail::ThreadObject> handle;

    static void* Entry(void* raw) {
        // Entry owns the start block from here on, so CreateThread must not touch it once
        // pthread_create has succeeded.
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
        CWinThread* thread = start->thread;
        detail::ThreadQueue::Adopt(std::move(start->queue));
        t_thread = thread;
        int self = SystemThreadId();
        // Stored before the priority is read: a SetThreadPriority call after this finds the id and
        // applies its value itself, while an earlier one has already left its value in
        // m_nPriority.
        thread->m_systemThread.store(self);
        ApplyPriority(self, thread->m_nPriority.load());
        int code;
        // A worker function replaces the whole InitInstance, Run and ExitInstance sequence; its
        // return value becomes the exit code.
        if (thread->m_pfnThreadProc)
            code = static_cast<int>(thread->m_pfnThreadProc(thread->m_pThreadParams));
        else if (!thread->InitInstance())
            code = thread->ExitInstance();
        else
            code = thread->Run();
        // This reference keeps the ThreadObject alive for Finish, although the object's destructor
        // closes m_hThread.
        std::shared_ptr<detail::ThreadObject> handle = std::move(start->handle);
        // The object goes first (its destructor may still use the queue),
        // then the queue, and the handle tells waiters last.
        thread->Delete();
        // Needed for an object that is not auto-deleted: Delete leaves it alive, so its destructor
        // has not cleared the pointer.
        t_thread = nullptr;
        detail::ThreadQueue::CloseCurrent();
        handle->Finish(static_cast<DWORD>(code));
        return nullptr;
    }
};

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID parameter) : m_pfnThreadProc(proc), m_pThreadParams(parameter) {}

CWinThread::~CWinThread() {
    if (t_thread == this)
        t_thread = nullptr;
    // The queue must not keep pointing at a destroyed object. Its m_thread is changed under the
    // State lock, as in AttachToCurrentThread.
    if (detail::ThreadQueue* queue = detail::ThreadQueue::CurrentIfAny()) {
        std::lock_guard<std::mutex> lock(detail::State().lock);
        if (queue->m_thread == this)
            queue->m_thread = nullptr;
    }
    if (m_hThread)
        CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD createFlags, UINT stackSize, void*) {
    // m_hThread stays set after a successful start, so one object starts at most one thread.
    if (m_hThread || (createFlags & CREATE_SUSPENDED)) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        return FALSE;
    }
    DWORD id = detail::NewThreadId();
    std::shared_ptr<detail::ThreadQueue> queue = detail::ThreadQueue::CreateFor(id, GetMessageMap(), this);
    auto handleObject = std::make_shared<detail::ThreadObject>();
    HANDLE handle = detail::NewHandle(handleObject);
    // Set before the start: the thread may end (and delete this) at once.
    m_hThread = handle;
    m_nThreadID = id;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Zero keeps the system's default size. Smaller requests are raised to PTHREAD_STACK_MIN,
    // since pthread_attr_setstacksize rejects anything below it.
    if (stackSize)
        ::pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
    auto* start = new ThreadStart{this, queue, handleObject};
    // Drops the creator's reference before the start, so this function cannot hold the queue
    // beyond the new thread's end.
    queue.reset();
    pthread_t system;
    int failed = ::pthread_create(&system, &attributes, &ThreadStart::Entry, start);
    ::pthread_attr_destroy(&attributes);
    // Entry never ran, so the start block still belongs to this function. The queue is reached
    // through it because the local reference is gone, and clearing the members lets CreateThread
    // be tried again.
    if (failed) {
        start->queue->Abandon();
        delete start;
        CloseHandle(handle);
        m_hThread = nullptr;
        m_nThreadID = 0;
        SetLastError(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        return FALSE;
    }
    return TRUE;
}

int CWinThread::GetThreadPriority() {
    return m_nPriority.load();
}

BOOL CWinThread::SetThreadPriority(int priority) {
    m_nPriority.store(priority);
    // Before the thread runs the id is 0 and this does nothing; Entry then applies the stored
    // value.
    ApplyPriority(m_systemThread.load(), priority);
    return TRUE;
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    return win::PostThreadMessage(m_nThreadID, message, wParam, lParam);
}

BOOL CWinThread::InitInstance() {
    // Without an override the thread skips Run and ends with ExitInstance's result, which is 0
    // while m_msgCur is still zeroed.
    return FALSE;
}

int CWinThread::Run() {
    // A WM_QUIT posted while a handler runs Qt's events is this loop's.
    detail::ThreadQueue::LoopMark mark;
    bool idle = true;
    LONG idleCount = 0;
    for (;;) {
        // OnIdle runs only while no message waits, with counts 0, 1, 2 and so on. If it returns
        // FALSE at count 2, idle work stops and PumpMessage below blocks for the next message.
        while (idle && !PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++))
                idle = false;
        }
        do {
            if (!PumpMessage())
                return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                idle = true;
                idleCount = 0;
            }
        } while (PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    // Messages for a window return FALSE here and go on to TranslateMessage and DispatchMessage.
    return !msg->hwnd && DispatchThreadMessageEx(msg);
}

BOOL CWinThread::PumpMessage() {
    // Both WM_QUIT (0) and an error (-1) end the loop. WM_QUIT stays in m_msgCur, where
    // ExitInstance finds the exit code.
    if (GetMessage(&m_msgCur, nullptr, 0, 0) <= 0)
        return FALSE;
    if (!PreTranslateMessage(&m_msgCur)) {
        TranslateMessage(&m_msgCur);
        DispatchMessage(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::OnIdle(LONG) {
    return FALSE;
}

BOOL CWinThread::IsIdleMessage(MSG* msg) {
    // A paint message does not restart idle work; otherwise idle work that causes repainting would
    // keep triggering itself.
    return msg->message != WM_PAINT;
}

int CWinThread::ExitInstance() {
    return static_cast<int>(m_msgCur.wParam);
}

void CWinThread::Delete() {
    if (m_bAutoDelete)
        delete this;
}

BOOL CWinThread::DispatchThreadMessageEx(MSG* msg) {
    // A timer's own TimerProc runs from DispatchMessage, not from the map.
    if (detail::LiveTimerProc(*msg))
        return FALSE;
    // A posted message has no sender waiting for a result, so the handler's value is dropped.
    LRESULT ignored = 0;
    return OnMappedMessage(msg->message, msg->wParam, msg->lParam, &ignored) ? TRUE : FALSE;
}

void CWinThread::AttachToCurrentThread() {
    detail::ThreadQueue& queue = detail::ThreadQueue::Current();
    {
        std::lock_guard<std::mutex> lock(detail::State().lock);
        // Object and map change under one lock, so code holding it sees both or neither. m_hThread
        // is left alone, because this thread was not started through CreateThread.
        queue.m_thread = this;
        queue.m_threadMap = GetMessageMap();
    }
    m_nThreadID = queue.ThreadId();
    t_thread = this;
}

CWinThread* AfxBeginThread(CWinThread* thread, int priority, UINT stackSize, DWORD createFlags, void* security) {
    if (!thread)
        return nullptr;
    thread->SetThreadPriority(priority); // applied by the thread as it starts
    if (!thread->CreateThread(createFlags, stackSize, security)) {
        // Delete respects m_bAutoDelete, so after a failed start an object without it still
        // belongs to the caller.
        thread->Delete();
        return nullptr;
    }
    return thread;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter, int priority, UINT stackSize, DWORD createFlags,
                           void* security) {
    if (!proc)
        return nullptr;
    return AfxBeginThread(new CWinThread(proc, parameter), priority, stackSize, createFlags, security);
}

CWinThread* AfxGetThread() {
    return t_thread;
}

} // namespace win
