// Per-thread queues: creation and end, the wake-up, the loop's waits,
// descriptor watches and the serving of sent messages.
#include "platform/base/threadqueue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include "platform/base/queuebridge.h"
#include "platform/base/winthread.h"

namespace win::detail {
namespace {

// Closes the thread's queue when the thread ends.
struct QueueHolder {
    // Null until Current or Adopt sets it, and null again after CloseCurrent, in which case the
    // destructor has nothing left to do.
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (queue)
            ThreadQueue::CloseCurrent();
    }
};

thread_local QueueHolder t_queue;
// 0 means no id given yet, which is why NewThreadId never hands out 0.
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_nextThreadId{1};
// Starts at 1 because 0 marks the wake-up descriptor in the epoll data and is also what AddWatch
// returns on failure.
std::atomic<UINT_PTR> g_nextWatchId{1};

// Turns a deadline into a timeout for epoll_wait or poll: -1 for no limit, 0 once it has passed.
// With 1.5 ms left, 1500 + 999 = 2499 microseconds gives 2 ms. Very distant deadlines are cut to
// the largest int, so a wait can end early and callers must look again.
int MillisecondsUntil(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max())
        return -1;
    auto now = Clock::now();
    if (deadline <= now)
        return 0;
    // Round up, so that a wait never ends just before its deadline.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now + std::chrono::microseconds(999));
    return static_cast<int>(std::min<long long>(ms.count(), 0x7FFFFFFF));
}

// Publishes the reply to the waiting thread. The result is written before the release store, so a
// thread that sees done with an acquire load also sees the result. The sender is moved out first,
// so nothing in the message is touched after done is set, and the local pointer keeps the sender's
// queue alive through Wake.
void CompleteSent(SentMessage& sent, LRESULT result) {
    std::shared_ptr<ThreadQueue> sender = std::move(sent.sender);
    sent.result = result;
    sent.done.store(true, std::memory_order_release);
    if (sender)
        sender->Wake();
}

} // namespace

MessageState& State() {
    static MessageState* state = new MessageState;
    return *state;
}

DWORD NewThreadId() {
    DWORD id = g_nextThreadId.fetch_add(1);
    // The counter has wrapped round; take the next value, since 0 stands for "no id".
    if (id == 0)
        id = g_nextThreadId.fetch_add(1);
    return id;
}

DWORD CurrentThreadIdValue() {
    if (!t_threadId)
        t_threadId = NewThreadId();
    return t_threadId;
}

// Sets up the epoll set with the eventfd already in it, so one epoll_wait covers both watched
// descriptors and wake-ups from other threads.
ThreadQueue::ThreadQueue(DWORD threadId) : m_threadId(threadId) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    // Watch ids start at 1, so CollectReadiness can tell the wake-up from a watch by this 0.
    event.data.u64 = 0;
    if (m_epoll < 0 || m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0) {
        // Without its wake-up a thread could never be reached again.
        std::perror("message queue");
        std::abort();
    }
}

ThreadQueue::~ThreadQueue() {
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

// The queue is entered in the thread table under the lock, and that entry shares ownership until
// Close removes it. A call after CloseCurrent makes a new queue under the same thread id.
ThreadQueue& ThreadQueue::Current() {
    if (!t_queue.queue) {
        auto queue = std::make_shared<ThreadQueue>(CurrentThreadIdValue());
        {
            std::lock_guard<std::mutex> lock(State().lock);
            State().threads[queue->m_threadId] = queue;
        }
        t_queue.queue = std::move(queue);
    }
    return *t_queue.queue;
}

ThreadQueue* ThreadQueue::CurrentIfAny() {
    return t_queue.queue.get();
}

// Registering before the thread runs lets others find the queue by its id at once. The new thread
// then takes it over with Adopt; if it never starts, Abandon must remove the table entry.
std::shared_ptr<ThreadQueue> ThreadQueue::CreateFor(DWORD threadId, const MessageMap* threadMap, CWinThread* thread) {
    auto queue = std::make_shared<ThreadQueue>(threadId);
    queue->m_threadMap = threadMap;
    queue->m_thread = thread;
    std::lock_guard<std::mutex> lock(State().lock);
    State().threads[threadId] = queue;
    return queue;
}

// Has to run before the thread first calls Current, because the assignment replaces whatever
// t_queue holds without closing it. The id is read before the pointer is moved away.
void ThreadQueue::Adopt(std::shared_ptr<ThreadQueue> queue) {
    t_threadId = queue->m_threadId;
    t_queue.queue = std::move(queue);
}

void ThreadQueue::CloseCurrent() {
    // Emptied before Close runs, so CurrentIfAny already returns null while payloads are freed;
    // the local pointer keeps the queue alive until the end.
    std::shared_ptr<ThreadQueue> queue = std::move(t_queue.queue);
    if (queue)
        queue->Close();
}

void ThreadQueue::Abandon() {
    Close();
}

// Works in two stages. Under the lock it marks the queue closed, unlinks it from the thread and
// window tables and swaps the messages out; after releasing the lock it frees payloads and answers
// senders, since freers must not run with the lock held. A second call returns at once.
void ThreadQueue::Close() {
    std::deque<QueuedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    {
        MessageState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        if (m_closed)
            return;
        m_closed = true;
        auto it = state.threads.find(m_threadId);
        // Erases the entry only if it still refers to this queue, not to another one registered
        // under the same id.
        if (it != state.threads.end() && it->second.get() == this)
            state.threads.erase(it);
        if (m_threadMap)
            state.endedThreadMaps[m_threadId] = m_threadMap;
        posted.swap(m_posted);
        sent.swap(m_sent);
        m_timers.clear();
        m_quit = false;
        m_thread = nullptr;
        // The thread's windows end with it (no WM_DESTROY: nobody is left to
        // run it); their queued messages are among `posted`.
        for (std::uint32_t index = 0; index < state.windowSlots.size(); ++index) {
            WindowSlot& slot = state.windowSlots[index];
            if (!slot.handle || slot.queue.get() != this)
                continue;
            // Under the lock: a target deleted on another thread checks it there.
            slot.target->m_hWnd = nullptr;
            // A handle of 0 marks the slot as free, and its index goes to freeSlots for reuse.
            slot.handle = 0;
            slot.target = nullptr;
            slot.queue.reset();
            state.freeSlots.push_back(index);
        }
    }
    for (const QueuedMessage& message : posted) {
        FreePayload(message.freer, message.wParam, message.lParam);
        // A thread may be blocked in WaitForReply on this send, so it is answered with 0; without
        // that it would wait for ever.
        if (message.ordered)
            CompleteSent(*message.ordered, 0);
    }
    for (const std::shared_ptr<SentMessage>& message : sent) {
        FreePayload(message->freer, message->wParam, message->lParam);
        CompleteSent(*message, 0);
    }
    m_watches.clear();
    m_watchOfFd.clear();
    // m_bridge is a QPointer, so it reads null if the bridge has already been destroyed elsewhere.
    if (QObject* bridge = m_bridge.data())
        delete bridge;
}

void ThreadQueue::Wake() {
    // A thread that posts to itself looks at its queue before it waits
    // again; only Qt's loop needs the descriptor to come back to us.
    if (CurrentIfAny() == this && !QtDriven())
        return;
    // Only the first Wake since the last drain writes to the eventfd; the rest see the flag and
    // skip the system call. Work must therefore be queued before Wake is called, and the owner
    // must look at its queue after DrainWake.
    if (!m_wakePending.exchange(true)) {
        std::uint64_t one = 1;
        ssize_t written = ::write(m_wake, &one, sizeof one);
        (void)written; // a full counter is still readable, which is all we need
    }
}

void ThreadQueue::DrainWake() {
    // Read, then clear: cleared first, a Wake in between would have its
    // write eaten with the flag left set, and no later Wake would write.
    std::uint64_t value = 0;
    ssize_t got = ::read(m_wake, &value, sizeof value);
    (void)got; // EAGAIN: nothing was pending
    m_wakePending.store(false);
}

void ThreadQueue::UpdateTimersLocked(Clock::time_point now) {
    for (TimerEntry& timer : m_timers) {
        // A ready timer is left alone until Take consumes it, so readySince keeps the time it
        // first fell due.
        if (timer.ready || timer.due > now)
            continue;
        // One tick stands for every period missed: ticks never pile up.
        timer.ready = true;
        timer.readySince = timer.due;
        // Counted from now, not from the missed due time. A 100 ms timer due at 1000 and noticed
        // at 1350 gives one tick and is next due at 1450.
        timer.due = now + std::chrono::milliseconds(timer.interval);
        m_newBits |= QS_TIMER;
    }
}

void ThreadQueue::PromoteOrderedLocked() {
    bool promoted = false;
    // Stops at the first ordinary posted message. With A, S1, S2, B queued and S1 and S2 ordered
    // sends, removing A moves both sends across, while anything behind B waits for B.
    while (!m_posted.empty() && m_posted.front().ordered) {
        m_sent.push_back(std::move(m_posted.front().ordered));
        m_posted.pop_front();
        promoted = true;
    }
    if (promoted) {
        m_newBits |= QS_SENDMESSAGE;
        Wake();
    }
}

// Computed afresh from the queue's contents. Due timers count only once UpdateTimersLocked has
// marked them, so callers run that first.
UINT ThreadQueue::StatusBitsLocked() const {
    UINT bits = 0;
    if (!m_posted.empty() || m_quit)
        bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!m_sent.empty())
        bits |= QS_SENDMESSAGE;
    for (const TimerEntry& timer : m_timers) {
        if (timer.ready) {
            bits |= QS_TIMER;
            break;
        }
    }
    return bits;
}

Clock::time_point ThreadQueue::NextTimerDueLocked() const {
    Clock::time_point next = Clock::time_point::max();
    for (const TimerEntry& timer : m_timers) {
        // A ready timer is skipped because its due time already belongs to the following period;
        // the tick that is waiting shows up as QS_TIMER instead.
        if (!timer.ready)
            next = std::min(next, timer.due);
    }
    return next;
}

void ThreadQueue::CollectReadiness(int timeoutMs) {
    epoll_event events[64];
    int count = ::epoll_wait(m_epoll, events, 64, timeoutMs);
    // Covers a timeout as well as an error such as an interrupted wait; either way callers simply
    // look at the queue again.
    if (count <= 0)
        return;
    // Ids are gathered first and looked up again one by one, because a callback may add, change or
    // remove watches while the batch is being worked through.
    std::vector<std::pair<UINT_PTR, std::uint32_t>> ready;
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == 0)
            DrainWake();
        else
        {
            std::uint32_t flags = events[i].events;
            ready.emplace_back(static_cast<UINT_PTR>(events[i].data.u64), flags);
        }
    }
    for (auto [id, flags] : ready) {
        auto it = m_watches.find(id);
        if (it == m_watches.end())
            continue; // removed by an earlier callback
        // Shared ownership keeps the callback alive while it runs, even if it removes its own
        // watch.
        std::shared_ptr<FdWatch> watch = it->second;
        unsigned got = 0;
        // Tested against the present interest, which an earlier callback in this batch may have
        // changed since epoll reported the event.
        if ((flags & EPOLLIN) && (watch->events & FDW_READ))
            got |= FDW_READ;
        if ((flags & EPOLLOUT) && (watch->events & FDW_WRITE))
            got |= FDW_WRITE;
        // epoll reports errors and hang-ups without being asked, so they are passed on for any
        // interest except an empty one.
        if ((flags & (EPOLLERR | EPOLLHUP)) && watch->events)
            got |= FDW_ERROR;
        if (got)
            watch->callback(watch->fd, got);
    }
}

// Takes one message at a time and releases the lock before the window procedure runs, so that
// procedure can send, post or serve messages itself. The loop ends only when the queue is found
// empty, so messages that arrive meanwhile are served too.
void ThreadQueue::ServeSent() {
    MessageState& state = State();
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        WindowTarget* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(state.lock);
            if (m_sent.empty())
                return;
            sent = std::move(m_sent.front());
            m_sent.pop_front();
            // The window is looked up at serving time because it may have gone since the send.
            // Then the payload is freed and the sender gets 0.
            WindowSlot* slot = FindSlot(state, sent->hwnd);
            if (slot && slot->queue.get() == this)
                target = slot->target;
        }
        LRESULT result = 0;
        if (target)
            result = target->WindowProc(sent->message, sent->wParam, sent->lParam);
        else
            FreePayload(sent->freer, sent->wParam, sent->lParam);
        CompleteSent(*sent, result);
    }
}

// Searches posted messages first, then the pending quit, then ready timers, so WM_QUIT and
// WM_TIMER appear only when no posted message passes the filter. With remove false the message
// stays where it is and a later call can return it again.
bool ThreadQueue::Take(MSG* msg, HWND filter, UINT first, UINT last, bool remove, PayloadFreer* freer,
                       bool quitToo) {
    // The all-ones handle is a filter for messages that belong to no window; a null filter admits
    // every window.
    const HWND threadOnly = reinterpret_cast<HWND>(~std::uintptr_t{0});
    auto admits = [&](HWND hwnd, UINT message) {
        // A range of 0 to 0 means no range at all.
        if ((first || last) && (message < first || message > last))
            return false;
        if (!filter)
            return true;
        if (filter == threadOnly)
            return hwnd == nullptr;
        return hwnd == filter;
    };
    MessageState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    m_newBits = 0;
    UpdateTimersLocked(Clock::now());
    for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
        // An ordered send is stepped over but keeps its place, so a filtered call can take a
        // message from behind it.
        if (it->ordered || !admits(it->hwnd, it->message))
            continue;
        *msg = MSG{it->hwnd, it->message, it->wParam, it->lParam, it->time, POINT{0, 0}};
        if (freer)
            *freer = it->freer;
        if (remove) {
            m_posted.erase(it);
            // The removal may have brought an ordered send to the front; it now has to move to
            // m_sent, as the search above never returns it.
            PromoteOrderedLocked();
        }
        return true;
    }
    if (freer)
        *freer = nullptr;
    if (quitToo && m_quit && (!filter || filter == threadOnly) && (!(first || last) || (WM_QUIT >= first && WM_QUIT <= last))) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(m_quitCode), 0, GetTickCount(), POINT{0, 0}};
        if (remove)
            m_quit = false;
        return true;
    }
    // Of the due timers, the one that has waited longest.
    TimerEntry* best = nullptr;
    for (TimerEntry& timer : m_timers) {
        // The strict comparison lets the earlier entry win when two timers became due at the same
        // moment.
        if (timer.ready && admits(timer.hwnd, WM_TIMER) && (!best || timer.readySince < best->readySince))
            best = &timer;
    }
    if (!best)
        return false;
    *msg = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), GetTickCount(), POINT{0, 0}};
    // Only the tick is consumed. The timer stays in the list, its next due time having been set
    // when it became ready.
    if (remove)
        best->ready = false;
    return true;
}

bool ThreadQueue::HasWorkForPump() {
    std::lock_guard<std::mutex> lock(State().lock);
    UpdateTimersLocked(Clock::now());
    UINT bits = StatusBitsLocked();
    // Only a pending WM_QUIT can be left here, and Pump does not take it while a wait or loop of
    // ours exists. Reporting it would announce work that Pump then leaves undone.
    if ((!m_frames.empty() || m_loopsOfOurs > 0) && m_posted.empty() && m_sent.empty() && !(bits & QS_TIMER))
        return false;
    return bits != 0;
}

bool ThreadQueue::HasInput(UINT mask) {
    std::lock_guard<std::mutex> lock(State().lock);
    UpdateTimersLocked(Clock::now());
    return (StatusBitsLocked() & mask) != 0;
}

// Returning does not promise a message: a timer, a callback, a Qt event or an interrupted wait can
// end it too. Callers check the queue before calling and again afterwards; the check before
// matters because Wake skips posts a thread makes to itself outside Qt.
void ThreadQueue::WaitForInput(Clock::time_point deadline) {
    if (QtDriven()) {
        // The frame has to be in place before RearmDeadline, because QtDeadline reads the wait's
        // deadline from it.
        m_frames.push_back(WaitFrame{QThread::currentThread()->loopLevel(), deadline});
        QueueBridge::From(m_bridge)->RearmDeadline();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_frames.pop_back();
        return;
    }
    Clock::time_point until = deadline;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        // A timer that falls due before the caller's deadline must also end the wait.
        until = std::min(until, NextTimerDueLocked());
    }
    CollectReadiness(MillisecondsUntil(until));
}

void ThreadQueue::BlockOnWake(Clock::time_point deadline) {
    pollfd wake{m_wake, POLLIN, 0};
    ::poll(&wake, 1, MillisecondsUntil(deadline));
}

// Each round drains the wake-up before testing done. Drained after the test, a reply arriving in
// between would lose its wake-up and the unlimited wait below would never end.
void ThreadQueue::WaitForReply(SentMessage& sent) {
    for (;;) {
        DrainWake();
        if (sent.done.load(std::memory_order_acquire))
            return;
        ServeSent();
        // Tested again because a window procedure run by ServeSent may itself send and wait, and
        // that inner wait can drain the wake-up meant for this reply.
        if (sent.done.load(std::memory_order_acquire))
            return;
        BlockOnWake(Clock::time_point::max());
    }
}

// Allows one watch per descriptor and returns 0 for a bad descriptor, an empty callback, a
// duplicate or an epoll failure. An interest of 0 is accepted and gives an idle watch that
// SetWatchEvents can turn on later.
UINT_PTR ThreadQueue::AddWatch(int fd, unsigned events, FdWatchCallback callback) {
    if (fd < 0 || !callback || m_watchOfFd.count(fd))
        return 0;
    auto watch = std::make_shared<FdWatch>(FdWatch{g_nextWatchId.fetch_add(1), fd, 0, false, std::move(callback)});
    if (!ApplyWatch(*watch, events))
        return 0;
    // Recorded only after ApplyWatch succeeded, so a failed call leaves neither map changed.
    m_watches[watch->id] = watch;
    m_watchOfFd[fd] = watch->id;
    return watch->id;
}

bool ThreadQueue::SetWatchEvents(UINT_PTR id, unsigned events) {
    auto it = m_watches.find(id);
    return it != m_watches.end() && ApplyWatch(*it->second, events);
}

bool ThreadQueue::RemoveWatch(UINT_PTR id) {
    auto it = m_watches.find(id);
    if (it == m_watches.end())
        return false;
    if (it->second->inEpoll)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second->fd, nullptr); // EBADF when already closed
    // Must come before the erase below, which ends the iterator this line reads the descriptor
    // through.
    m_watchOfFd.erase(it->second->fd);
    m_watches.erase(it);
    return true;
}

bool ThreadQueue::ApplyWatch(FdWatch& watch, unsigned events) {
    // Drops FDW_ERROR, which is delivered without being requested; asking for it alone therefore
    // counts as an empty interest.
    events &= FDW_READ | FDW_WRITE;
    std::uint32_t wanted = ((events & FDW_READ) ? EPOLLIN : 0u) | ((events & FDW_WRITE) ? EPOLLOUT : 0u);
    if (!wanted) {
        // Out of the set entirely: epoll reports hang-ups even to an empty
        // interest, which would wake the loop for nothing.
        if (watch.inEpoll && ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, watch.fd, nullptr) != 0 && errno != EBADF)
            return false;
        watch.inEpoll = false;
        watch.events = 0;
        return true;
    }
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = watch.id;
    // epoll refuses to add a descriptor it already holds or to modify one it does not, so inEpoll
    // must match the kernel's set. The fields change only after the call has succeeded.
    if (::epoll_ctl(m_epoll, watch.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, watch.fd, &event) != 0)
        return false;
    watch.inEpoll = true;
    watch.events = events;
    return true;
}

void ThreadQueue::BindToQt() {
    if (!m_bridge.isNull())
        return;
    QCoreApplication* app = QCoreApplication::instance();
    // Qt drives the queue only on the application object's own thread, and only once that thread
    // has an event dispatcher. Otherwise nothing changes and a later call can try again.
    if (!app || app->thread() != QThread::currentThread() || !QThread::currentThread()->eventDispatcher())
        return;
    m_bridge = new QueueBridge(shared_from_this(), m_epoll, app);
}

// Compares the loop level saved by WaitForInput with the present one. If a handler starts a nested
// QEventLoop during a wait at level 1, the level becomes 2 and this is false until that loop ends.
bool ThreadQueue::InnermostWaitIsOurs() const {
    return !m_frames.empty() && m_frames.back().loopLevel == QThread::currentThread()->loopLevel();
}

Clock::time_point ThreadQueue::QtDeadline() {
    Clock::time_point next = Clock::time_point::max();
    if (InnermostWaitIsOurs())
        next = m_frames.back().deadline;
    std::lock_guard<std::mutex> lock(State().lock);
    return std::min(next, NextTimerDueLocked());
}

void ThreadQueue::TimersChanged() {
    if (QtDriven())
        QueueBridge::From(m_bridge)->RearmDeadline();
}

void ThreadQueue::Pump() {
    std::size_t budget = 0;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        // Only what is there now, so that a handler that posts to itself
        // cannot keep Qt's own events waiting.
        budget = m_posted.size() + m_timers.size() + 1;
    }
    while (budget--) {
        // A send in posted order that the last message uncovered comes next.
        ServeSent();
        MSG msg{};
        PayloadFreer freer = nullptr;
        // With a wait or a loop of ours below, WM_QUIT stays for it: taken
        // here it would end no loop and be lost.
        if (!Take(&msg, nullptr, 0, 0, true, &freer, m_frames.empty() && m_loopsOfOurs == 0))
            break;
        if (msg.message == WM_QUIT && !msg.hwnd) {
            // Nobody of ours will read it: it ends Qt's loops.
            QCoreApplication::exit(static_cast<int>(msg.wParam));
            break;
        }
        CWinThread* thread = nullptr;
        {
            std::lock_guard<std::mutex> lock(State().lock);
            // Read under the lock because Close clears it there; the pointer is null for a queue
            // made by Current.
            thread = m_thread;
        }
        if (thread && thread->PreTranslateMessage(&msg))
            continue;
        // A message without a window has no procedure to go to, so it is dispatched only when it
        // carries the callback of a live timer.
        if (!msg.hwnd && !LiveTimerProc(msg)) {
            FreePayload(freer, msg.wParam, msg.lParam); // a thread message nobody handles
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

} // namespace win::detail
