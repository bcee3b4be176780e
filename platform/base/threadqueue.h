// Internal to the base library: one thread's message queue, its wake-up and
// its loop, and the process-wide table of queues and windows.
//
// Model: every queue's contents (posted, sent, timers, quit) and the window
// table are guarded by the one lock in MessageState, which is never held
// while a window procedure, freer, timer procedure or watch callback runs.
// The wake-up is an eventfd inside the thread's epoll set; any thread may
// wake a queue. Descriptor watches, wait frames and the Qt bridge belong to
// the owning thread and are touched only there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <QPointer>

#include "platform/base/fdwatch.h"
#include "platform/base/messages.h"

class QObject;

namespace win {
class CWinThread;
}

namespace win::detail {

using Clock = std::chrono::steady_clock;

class ThreadQueue;

// A message sent from another thread, waiting for its reply.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    PayloadFreer freer = nullptr;
    LRESULT result = 0;
    std::atomic<bool> done{false};
    std::shared_ptr<ThreadQueue> sender;
};

struct QueuedMessage {
    std::uint64_t seq;
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    PayloadFreer freer;
    DWORD time;
    DWORD sender = 0; // the posting thread's id
    // Set for a send in posted order: it is never taken as a posted message;
    // once everything before it is gone it moves to the sent messages.
    std::shared_ptr<SentMessage> ordered = nullptr;
};

struct TimerEntry {
    HWND hwnd;
    UINT_PTR id;
    UINT interval;
    TIMERPROC proc;
    Clock::time_point due;
    bool ready = false;
    Clock::time_point readySince{};
};

struct FdWatch {
    UINT_PTR id;
    int fd;
    unsigned events;
    bool inEpoll;
    FdWatchCallback callback;
};

struct WindowSlot {
    std::uintptr_t handle = 0; // the live handle; 0 while free
    std::uint32_t generation = 0;
    WindowTarget* target = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    WindowKind kind = WindowKind::MessageOnly;
};

struct MessageState {
    std::mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> threads;
    // Maps of ended threads, so that a late post is still freed.
    std::unordered_map<DWORD, const MessageMap*> endedThreadMaps;
    std::vector<WindowSlot> windowSlots;
    std::vector<std::uint32_t> freeSlots;
    std::vector<const MessageMap*> maps{nullptr}; // map id -> map; 0 is "none"
    std::unordered_map<const MessageMap*, std::uint32_t> mapIds;
    std::vector<std::string> registeredNames; // folded to lower case
    std::uint64_t nextSeq = 1;
};

// The process' state; never destroyed, so late thread ends still find it.
MessageState& State();
// The live slot of a handle, or null. Lock held.
WindowSlot* FindSlot(MessageState& state, HWND hwnd);
// The map named by a handle we issued, live or stale. Lock held.
const MessageMap* MapOfHandle(MessageState& state, HWND hwnd);
// Frees what a message carries, when it has a freer.
inline void FreePayload(PayloadFreer freer, WPARAM wParam, LPARAM lParam) {
    if (freer)
        freer(wParam, lParam);
}
DWORD NewThreadId();
DWORD CurrentThreadIdValue();
// A WM_TIMER whose lParam is the TimerProc of a live timer of this thread.
TIMERPROC LiveTimerProc(const MSG& msg);

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
public:
    explicit ThreadQueue(DWORD threadId);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // The calling thread's queue, made and registered on first use.
    static ThreadQueue& Current();
    static ThreadQueue* CurrentIfAny();
    // A queue registered now for a thread that is about to start.
    static std::shared_ptr<ThreadQueue> CreateFor(DWORD threadId, const MessageMap* threadMap, CWinThread* thread);
    // Makes a queue made by CreateFor the calling thread's.
    static void Adopt(std::shared_ptr<ThreadQueue> queue);
    // Ends the calling thread's queue now (the end of its thread).
    static void CloseCurrent();
    // Drops a queue made by CreateFor whose thread never started.
    void Abandon();

    DWORD ThreadId() const { return m_threadId; }
    void Wake();

    // ---- guarded by State().lock
    std::deque<QueuedMessage> m_posted;
    std::deque<std::shared_ptr<SentMessage>> m_sent;
    std::vector<TimerEntry> m_timers;
    bool m_quit = false;
    int m_quitCode = 0;
    UINT m_newBits = 0;
    bool m_closed = false;
    const MessageMap* m_threadMap = nullptr;
    CWinThread* m_thread = nullptr;

    void UpdateTimersLocked(Clock::time_point now);
    // Moves sends in posted order that have reached the front of the posted
    // messages to the sent ones (and wakes the thread to serve them).
    void PromoteOrderedLocked();
    UINT StatusBitsLocked() const;
    Clock::time_point NextTimerDueLocked() const;

    // ---- owning thread only
    // Collects descriptor readiness (and drains the wake-up) and runs the
    // callbacks; waits up to timeoutMs (-1: no limit) for anything to happen.
    void CollectReadiness(int timeoutMs);
    void DrainWake();
    // Serves every message sent to this thread from elsewhere.
    void ServeSent();
    // The next message the filter admits, in queue order; *freer gets the
    // freer recorded with a posted message. Without quitToo a pending
    // WM_QUIT stays for a later call.
    bool Take(MSG* msg, HWND filter, UINT first, UINT last, bool remove, PayloadFreer* freer = nullptr,
              bool quitToo = true);
    // Something a pump would dispatch: posted, sent or a due timer, and
    // WM_QUIT when no wait or loop of ours is left to take it.
    bool HasWorkForPump();
    // True when the queue holds input of the QS_* kinds in mask.
    bool HasInput(UINT mask);
    // Blocks until the queue may have changed or the deadline passes; on
    // the Qt thread Qt's events are processed meanwhile.
    void WaitForInput(Clock::time_point deadline);
    // Blocks on the wake-up alone (no callbacks, no Qt events).
    void BlockOnWake(Clock::time_point deadline);
    // Waits until a message sent from here to another thread is answered,
    // serving messages sent to this thread meanwhile.
    void WaitForReply(SentMessage& sent);

    UINT_PTR AddWatch(int fd, unsigned events, FdWatchCallback callback);
    bool SetWatchEvents(UINT_PTR id, unsigned events);
    bool RemoveWatch(UINT_PTR id);
    bool HasWatches() const { return !m_watches.empty(); }

    // ---- the Qt thread
    // Serves the queue from Qt's loop when the thread owns the Qt
    // application object; called on every entry that may block or arm.
    void BindToQt();
    bool QtDriven() const { return !m_bridge.isNull(); }
    // Our own wait is the innermost loop running on this thread.
    bool InnermostWaitIsOurs() const;
    // Dispatches what is queued now (from Qt's loop, outside our waits).
    void Pump();
    // A message loop of ours runs on this thread (perhaps dispatching just
    // now) or is about to: a WM_QUIT is its to read, not Qt's.
    void EnterLoop() { ++m_loopsOfOurs; }
    void LeaveLoop() { --m_loopsOfOurs; }
    struct LoopMark {
        ThreadQueue& queue = Current();
        LoopMark() { queue.EnterLoop(); }
        ~LoopMark() { queue.LeaveLoop(); }
        LoopMark(const LoopMark&) = delete;
        LoopMark& operator=(const LoopMark&) = delete;
    };
    // Time Qt must wake us by: the nearest timer or wait deadline.
    Clock::time_point QtDeadline();
    // Called when the thread's timers changed.
    void TimersChanged();

private:
    struct WaitFrame {
        int loopLevel;
        Clock::time_point deadline;
    };

    void Close();
    bool ApplyWatch(FdWatch& watch, unsigned events);

    const DWORD m_threadId;
    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_wakePending{false};
    std::unordered_map<UINT_PTR, std::shared_ptr<FdWatch>> m_watches;
    std::unordered_map<int, UINT_PTR> m_watchOfFd;
    std::vector<WaitFrame> m_frames;
    int m_loopsOfOurs = 0;
    QPointer<QObject> m_bridge;
};

} // namespace win::detail
