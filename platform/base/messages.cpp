// The window table, posting and sending, the loop's message calls, timers
// and registered messages.
//
// Handle layout (64 bits): slot + 1 in bits 0-23, the slot's generation in
// bits 24-47, the message-map id in bits 48-62. Freed slots are reused last
// in, first out; the generation tells the old handle from the new one.
#include "platform/base/messages.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <cctype>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/base/lasterror.h"
#include "platform/base/threadqueue.h"

namespace win {
namespace detail {
namespace {

// Carries messages between threads and windows that are kept in one table behind a single lock. A
// post or a send to another thread looks the window up, puts an entry into its thread's queue,
// unlocks and wakes that thread, whose message loop takes the entry and calls the target; a send
// within one thread calls the target directly. Window procedures, timer callbacks and payload
// freers run without the lock, because they may call back into these functions and the mutex is
// not recursive. Except for broadcasts, a message that finds no receiver has its payload freed
// here.
constexpr std::uintptr_t kSlotMask = 0xFFFFFF;
constexpr std::uint32_t kGenerationMask = 0xFFFFFF;
// Handles store slot + 1, so this many slots just fill the 24 bits without a carry into the
// generation.
constexpr std::uint32_t kMaxSlots = 0xFFFFFF;
constexpr std::uint32_t kMaxMaps = 0x7FFF;
constexpr UINT kRegisteredCount = 0x10000 - WM_REGISTERED_FIRST;

// One counter for all threads, so timers without a window get different ids across threads. It
// starts at 1 because SetTimer returns 0 on failure.
std::atomic<UINT_PTR> g_nextThreadTimer{1};

// Index 0, generation 1 and map 2 give 0x0002000001000001. The + 1 keeps the slot field from being
// 0, which FindSlot rejects.
std::uintptr_t EncodeHandle(std::uint32_t index, std::uint32_t generation, std::uint32_t mapId) {
    return (std::uintptr_t{index} + 1) | (std::uintptr_t{generation} << 24) | (std::uintptr_t{mapId} << 48);
}

// Lock held.
std::uint32_t MapIdLocked(MessageState& state, const MessageMap* map) {
    if (!map)
        return 0;
    auto it = state.mapIds.find(map);
    if (it != state.mapIds.end())
        return it->second;
    // Ids up to 0x7FFF fit the handle's 15 bits. A map is entered once, at the first window that
    // uses it.
    if (state.maps.size() > kMaxMaps)
        return 0; // its stale handles then free nothing
    auto id = static_cast<std::uint32_t>(state.maps.size());
    state.maps.push_back(map);
    state.mapIds.emplace(map, id);
    return id;
}

// What a released window leaves behind, freed once the lock is let go.
struct Leftovers {
    std::vector<QueuedMessage> posted;
    std::vector<std::shared_ptr<SentMessage>> sent;

    void Release() {
        // An ordered entry is a send waiting among the posts: its payload is freed once, here, and
        // then its sender is answered, who would otherwise go on waiting.
        for (const QueuedMessage& message : posted) {
            FreePayload(message.freer, message.wParam, message.lParam);
            if (message.ordered)
                Complete(*message.ordered);
        }
        for (const std::shared_ptr<SentMessage>& message : sent) {
            FreePayload(message->freer, message->wParam, message->lParam);
            Complete(*message);
        }
    }

    // The sender gets 0: the message was not handled.
    static void Complete(SentMessage& message) {
        // Moved out first so that the message is not touched after done is set. The result is
        // written before the release store, so a sender that sees done also sees the 0.
        std::shared_ptr<ThreadQueue> sender = std::move(message.sender);
        message.result = 0;
        message.done.store(true, std::memory_order_release);
        if (sender)
            sender->Wake();
    }
};

// Lock held: the slot becomes free and the handle stale.
void ReleaseSlotLocked(MessageState& state, std::uint32_t index, Leftovers& leftovers) {
    WindowSlot& slot = state.windowSlots[index];
    HWND hwnd = reinterpret_cast<HWND>(slot.handle);
    // The window's posts, waiting sends and timers leave its thread's queue. The first two move to
    // leftovers, and the caller must call Release on them after unlocking.
    if (ThreadQueue* queue = slot.queue.get()) {
        auto& posted = queue->m_posted;
        for (auto it = posted.begin(); it != posted.end();) {
            if (it->hwnd == hwnd) {
                leftovers.posted.push_back(*it);
                it = posted.erase(it);
            } else {
                ++it;
            }
        }
        auto& sent = queue->m_sent;
        for (auto it = sent.begin(); it != sent.end();) {
            if ((*it)->hwnd == hwnd) {
                leftovers.sent.push_back(std::move(*it));
                it = sent.erase(it);
            } else {
                ++it;
            }
        }
        queue->PromoteOrderedLocked();
        auto& timers = queue->m_timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [hwnd](const TimerEntry& timer) { return timer.hwnd == hwnd; }),
                     timers.end());
    }
    // The generation stays: CreateMessageWindow raises it for the next window, and MapOfHandle
    // checks old handles against it.
    slot.handle = 0;
    slot.target = nullptr;
    slot.queue.reset();
    state.freeSlots.push_back(index);
}

// Lock held. `freer` is recorded with the entry.
void PushLocked(MessageState& state, ThreadQueue& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                PayloadFreer freer) {
    // seq is unique across all queues, which lets RemoveQueuedMessages find an entry again. The
    // caller wakes the queue after unlocking.
    queue.m_posted.push_back(
        QueuedMessage{state.nextSeq++, hwnd, message, wParam, lParam, freer, GetTickCount(), CurrentThreadIdValue()});
    queue.m_newBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

void BindOnAppStart() {
    // The application object is still being built: bind once its loop runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { ThreadQueue::Current().BindToQt(); }, Qt::QueuedConnection);
}

} // namespace

// Lock held; the pointer is void once it is let go, as a new window can grow the vector. Comparing
// the whole value also checks the generation, so the handle of the slot's previous window finds
// nothing.
WindowSlot* FindSlot(MessageState& state, HWND hwnd) {
    auto value = reinterpret_cast<std::uintptr_t>(hwnd);
    std::uintptr_t index = value & kSlotMask;
    if (index == 0 || index > state.windowSlots.size())
        return nullptr;
    WindowSlot& slot = state.windowSlots[index - 1];
    return slot.handle == value ? &slot : nullptr;
}

// Unlike FindSlot this also works for windows already gone: the map id is read from the handle
// itself, so a payload meant for a dead window can still be freed. Lock held; callers must expect
// null.
const MessageMap* MapOfHandle(MessageState& state, HWND hwnd) {
    auto value = reinterpret_cast<std::uintptr_t>(hwnd);
    std::uintptr_t index = value & kSlotMask;
    std::uintptr_t mapId = (value >> 48) & kMaxMaps;
    auto generation = static_cast<std::uint32_t>((value >> 24) & kGenerationMask);
    // Only handles we issued: the slot exists and has had that generation.
    if (index == 0 || index > state.windowSlots.size() || generation == 0 || mapId >= state.maps.size())
        return nullptr;
    // A slot at generation 3 has issued 1 to 3, so a handle saying 4 did not come from here.
    if (generation > state.windowSlots[index - 1].generation)
        return nullptr;
    return state.maps[mapId];
}

// A WM_TIMER can outlive its timer, so the callback in lParam is returned only while this thread
// still has a timer with the same window, id and callback. Takes the lock itself: do not call it
// with the lock held.
TIMERPROC LiveTimerProc(const MSG& msg) {
    if (msg.message != WM_TIMER || !msg.lParam)
        return nullptr;
    ThreadQueue* queue = ThreadQueue::CurrentIfAny();
    if (!queue)
        return nullptr;
    auto proc = reinterpret_cast<TIMERPROC>(msg.lParam);
    std::lock_guard<std::mutex> lock(State().lock);
    for (const TimerEntry& timer : queue->m_timers) {
        if (timer.hwnd == msg.hwnd && timer.id == msg.wParam && timer.proc == proc)
            return proc;
    }
    return nullptr;
}

Q_COREAPP_STARTUP_FUNCTION(BindOnAppStart)

} // namespace detail

using namespace detail;

// Sends no WM_DESTROY or WM_NCDESTROY: the derived part is already gone and its handlers can no
// longer run. After DestroyWindow m_hWnd is null and there is nothing left to do.
WindowTarget::~WindowTarget() {
    Leftovers leftovers;
    {
        MessageState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        if (!m_hWnd)
            return;
        WindowSlot* slot = FindSlot(state, m_hWnd);
        if (slot && slot->target == this)
            ReleaseSlotLocked(state, static_cast<std::uint32_t>(slot - state.windowSlots.data()), leftovers);
        m_hWnd = nullptr;
    }
    leftovers.Release();
}

LRESULT WindowTarget::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (OnMappedMessage(message, wParam, lParam, &result))
        return result;
    return DefWindowProc(m_hWnd, message, wParam, lParam);
}

// Gives the target a handle owned by the calling thread, whose queue will receive its messages. A
// target holds one handle at a time. The map is fetched before locking, so that no call on the
// target runs under the lock.
HWND CreateMessageWindow(WindowTarget* target, WindowKind kind) {
    if (!target || target->m_hWnd) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        return nullptr;
    }
    ThreadQueue& queue = ThreadQueue::Current();
    queue.BindToQt();
    const MessageMap* map = target->GetMessageMap();
    MessageState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    std::uint32_t index;
    if (!state.freeSlots.empty()) {
        index = state.freeSlots.back();
        state.freeSlots.pop_back();
    } else if (state.windowSlots.size() < kMaxSlots) {
        index = static_cast<std::uint32_t>(state.windowSlots.size());
        state.windowSlots.emplace_back();
    } else {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    WindowSlot& slot = state.windowSlots[index];
    // The first window in a slot gets generation 1. After 0xFFFFFF comes 1 again and not 0, which
    // MapOfHandle takes as never issued.
    slot.generation = (slot.generation + 1) & kGenerationMask;
    if (slot.generation == 0)
        slot.generation = 1;
    slot.handle = EncodeHandle(index, slot.generation, MapIdLocked(state, map));
    slot.target = target;
    slot.queue = queue.shared_from_this();
    slot.kind = kind;
    target->m_hWnd = reinterpret_cast<HWND>(slot.handle);
    return target->m_hWnd;
}

// Three steps: WM_DESTROY while the handle still works, release of the slot under the lock, then
// WM_NCDESTROY with the handle stale and m_hWnd null. Only the owning thread may do this.
BOOL DestroyWindow(HWND hwnd) {
    MessageState& state = State();
    WindowTarget* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        WindowSlot* slot = FindSlot(state, hwnd);
        if (!slot) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (slot->queue.get() != ThreadQueue::CurrentIfAny()) {
            SetLastError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
            return FALSE;
        }
        target = slot->target;
    }
    target->WindowProc(WM_DESTROY, 0, 0);
    Leftovers leftovers;
    bool released = false;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        // WM_DESTROY may have destroyed it already.
        if (WindowSlot* slot = FindSlot(state, hwnd)) {
            ReleaseSlotLocked(state, static_cast<std::uint32_t>(slot - state.windowSlots.data()), leftovers);
            target->m_hWnd = nullptr;
            released = true;
        }
    }
    leftovers.Release();
    // If the WM_DESTROY handler destroyed the window or deleted the target, released stays false
    // and target is not touched again.
    if (released)
        target->WindowProc(WM_NCDESTROY, 0, 0); // the target may delete itself here
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    MessageState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    return FindSlot(state, hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    MessageState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    WindowSlot* slot = FindSlot(state, hwnd);
    if (!slot) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = GetCurrentProcessId();
    return slot->queue->ThreadId();
}

WindowTarget* GetWindowTarget(HWND hwnd) {
    MessageState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    WindowSlot* slot = FindSlot(state, hwnd);
    return slot ? slot->target : nullptr;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

// Takes over the payload: the entry carries its freer, and when the window is gone or its queue
// closed the payload is freed before FALSE comes back, so callers must not free it again. A null
// hwnd posts to the calling thread.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd)
        return PostThreadMessage(ThreadQueue::Current().ThreadId(), message, wParam, lParam);
    MessageState& state = State();
    std::vector<std::shared_ptr<ThreadQueue>> woken;
    PayloadFreer freer = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (hwnd == HWND_BROADCAST) {
            // Many receivers: a broadcast never carries an owned payload.
            for (WindowSlot& slot : state.windowSlots) {
                if (slot.handle && slot.kind == WindowKind::TopLevel && !slot.queue->m_closed) {
                    PushLocked(state, *slot.queue, reinterpret_cast<HWND>(slot.handle), message, wParam, lParam,
                               nullptr);
                    woken.push_back(slot.queue);
                }
            }
        } else {
            const MessageMap* map = MapOfHandle(state, hwnd);
            freer = map ? map->FindFreer(message) : nullptr;
            WindowSlot* slot = FindSlot(state, hwnd);
            if (slot && !slot->queue->m_closed) {
                PushLocked(state, *slot->queue, hwnd, message, wParam, lParam, freer);
                woken.push_back(slot->queue);
            }
        }
    }
    for (const auto& queue : woken)
        queue->Wake();
    if (hwnd == HWND_BROADCAST || !woken.empty())
        return TRUE;
    FreePayload(freer, wParam, lParam);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    MessageState& state = State();
    std::shared_ptr<ThreadQueue> queue;
    PayloadFreer freer = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        auto it = state.threads.find(threadId);
        if (it != state.threads.end() && !it->second->m_closed) {
            queue = it->second;
            freer = queue->m_threadMap ? queue->m_threadMap->FindFreer(message) : nullptr;
            PushLocked(state, *queue, nullptr, message, wParam, lParam, freer);
        } else {
            // The thread has ended, but its message map is kept under its id so that the payload
            // can still be freed.
            auto ended = state.endedThreadMaps.find(threadId);
            if (ended != state.endedThreadMaps.end())
                freer = ended->second->FindFreer(message);
        }
    }
    if (queue) {
        queue->Wake();
        return TRUE;
    }
    FreePayload(freer, wParam, lParam);
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
}

namespace {

// Ends in one of three ways: a window of this thread is called directly, a window of another
// thread gets a SentMessage and this thread waits for the reply, or no window is found, the
// payload is freed and 0 returned. A result of 0 therefore does not show whether anyone handled
// the message. ownedPayload is false for broadcasts, where several receivers see the same values.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool ownedPayload, bool inOrder = false) {
    ThreadQueue& self = ThreadQueue::Current();
    MessageState& state = State();
    WindowTarget* direct = nullptr;
    std::shared_ptr<SentMessage> sent;
    std::shared_ptr<ThreadQueue> receiver;
    PayloadFreer freer = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (ownedPayload) {
            const MessageMap* map = MapOfHandle(state, hwnd);
            freer = map ? map->FindFreer(message) : nullptr;
        }
        WindowSlot* slot = FindSlot(state, hwnd);
        if (slot && slot->queue.get() == &self) {
            direct = slot->target;
        } else if (slot && !slot->queue->m_closed) {
            sent = std::make_shared<SentMessage>();
            sent->hwnd = hwnd;
            sent->message = message;
            sent->wParam = wParam;
            sent->lParam = lParam;
            sent->freer = freer;
            sent->sender = self.shared_from_this();
            receiver = slot->queue;
            // A send never overtakes what its own thread posted there before.
            const DWORD me = self.ThreadId();
            if (!inOrder)
                inOrder = std::any_of(receiver->m_posted.begin(), receiver->m_posted.end(),
                                      [me](const QueuedMessage& queued) { return queued.sender == me; });
            // If this thread posted A and now sends B, B joins m_posted behind A, with ordered
            // pointing to the SentMessage its sender waits on. With nothing to stay behind, the
            // send goes to m_sent.
            if (inOrder && !receiver->m_posted.empty()) {
                QueuedMessage queued{state.nextSeq++, hwnd, message, wParam, lParam, freer, GetTickCount(), me};
                queued.ordered = sent;
                receiver->m_posted.push_back(std::move(queued));
                receiver->m_newBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
            } else {
                receiver->m_sent.push_back(sent);
                receiver->m_newBits |= QS_SENDMESSAGE;
            }
        }
    }
    if (direct)
        return direct->WindowProc(message, wParam, lParam);
    if (!sent) {
        FreePayload(freer, wParam, lParam);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    receiver->Wake();
    // Let go before waiting, so that a waiting sender does not keep the receiver's queue alive.
    receiver.reset();
    self.WaitForReply(*sent);
    return sent->result;
}

} // namespace

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd != HWND_BROADCAST)
        return Send(hwnd, message, wParam, lParam, true);
    // Handles are collected first and served without the lock, since each send may run a window
    // procedure or block. For a window destroyed in between Send just returns 0, and the others
    // still get theirs.
    std::vector<HWND> targets;
    {
        MessageState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        for (const WindowSlot& slot : state.windowSlots) {
            if (slot.handle && slot.kind == WindowKind::TopLevel)
                targets.push_back(reinterpret_cast<HWND>(slot.handle));
        }
    }
    for (HWND target : targets)
        Send(target, message, wParam, lParam, false);
    return 0;
}

// Waits its turn behind the posts of all threads, not just the caller's own. A window of the
// calling thread is still called at once, ahead of its queue.
LRESULT SendMessageInOrder(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST)
        return 0;
    return Send(hwnd, message, wParam, lParam, true, true);
}

namespace {

bool ValidFilter(HWND hwnd) {
    // Null accepts any window; all bits set is Win32's filter for messages without a window.
    // IsWindow takes the lock, so callers must not hold it.
    return !hwnd || hwnd == reinterpret_cast<HWND>(~std::uintptr_t{0}) || IsWindow(hwnd);
}

// Readiness first, then sent messages: what the callbacks post joins the
// queue before it is examined.
void PrepareTake(ThreadQueue& queue) {
    if (queue.HasWatches())
        queue.CollectReadiness(0);
    else
        queue.DrainWake();
    queue.ServeSent();
}

} // namespace

// The -1 for a bad argument counts as true in a plain while loop, so callers have to test for it.
// 0 means that WM_QUIT was taken.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    if (!msg || !ValidFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    ThreadQueue& queue = ThreadQueue::Current();
    queue.BindToQt();
    for (;;) {
        PrepareTake(queue);
        if (queue.Take(msg, hwnd, first, last, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        queue.WaitForInput(Clock::time_point::max());
    }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
    if (!msg || !ValidFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ThreadQueue& queue = ThreadQueue::Current();
    queue.BindToQt();
    PrepareTake(queue);
    // Unlike GetMessage this gives TRUE for WM_QUIT as well, so the caller has to look at
    // msg->message.
    return queue.Take(msg, hwnd, first, last, (flags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg)
        return 0;
    if (TIMERPROC proc = LiveTimerProc(*msg)) {
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    MessageState& state = State();
    ThreadQueue* self = ThreadQueue::CurrentIfAny();
    WindowTarget* target = nullptr;
    PayloadFreer freer = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (msg->hwnd) {
            WindowSlot* slot = FindSlot(state, msg->hwnd);
            if (slot && slot->queue.get() == self) {
                target = slot->target;
            } else {
                // The window is gone or belongs to another thread, so no handler here can take the
                // payload; it is freed through the map named in the handle.
                const MessageMap* map = MapOfHandle(state, msg->hwnd);
                freer = map ? map->FindFreer(msg->message) : nullptr;
            }
        } else if (self && self->m_threadMap) {
            // A thread message that reached no handler.
            freer = self->m_threadMap->FindFreer(msg->message);
        }
    }
    if (target)
        return target->WindowProc(msg->message, msg->wParam, msg->lParam);
    FreePayload(freer, msg->wParam, msg->lParam);
    return 0;
}

void PostQuitMessage(int exitCode) {
    ThreadQueue& queue = ThreadQueue::Current();
    {
        std::lock_guard<std::mutex> lock(State().lock);
        // Quit is a flag and not a queue entry, so a second call before it is taken only
        // overwrites the exit code.
        queue.m_quit = true;
        queue.m_quitCode = exitCode;
        queue.m_newBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    }
    queue.Wake();
}

DWORD GetQueueStatus(UINT flags) {
    ThreadQueue& queue = ThreadQueue::Current();
    std::lock_guard<std::mutex> lock(State().lock);
    queue.UpdateTimersLocked(Clock::now());
    // The high word tells what is waiting, the low word which of it is new since the last call
    // with these flags. After one post the first call shows its bit in both words, a second call
    // in the high word alone.
    UINT now = queue.StatusBitsLocked() & flags;
    UINT added = queue.m_newBits & now;
    queue.m_newBits &= ~flags;
    return (static_cast<DWORD>(now) << 16) | added;
}

// Works in two passes because match is the caller's code and must run without the lock. The first
// copies candidates with their seq, the second removes the chosen ones that are still queued, so
// an entry that match itself took out is not returned again. Payloads are not freed; they pass to
// the caller.
std::vector<MSG> RemoveQueuedMessages(HWND hwnd, UINT first, UINT last, const std::function<bool(const MSG&)>& match) {
    ThreadQueue& queue = ThreadQueue::Current();
    std::vector<std::pair<std::uint64_t, MSG>> candidates;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        for (const QueuedMessage& entry : queue.m_posted) {
            // Ordered entries stay, as their sender waits for a reply that a plain removal would
            // not give. A null hwnd selects thread messages only, not those of every window.
            if (!entry.ordered && entry.hwnd == hwnd && entry.message >= first && entry.message <= last)
                candidates.emplace_back(entry.seq,
                                        MSG{entry.hwnd, entry.message, entry.wParam, entry.lParam, entry.time, {0, 0}});
        }
    }
    std::vector<std::uint64_t> chosen;
    std::vector<MSG> taken;
    for (const auto& [seq, msg] : candidates) {
        if (!match || match(msg))
            chosen.push_back(seq);
    }
    {
        std::lock_guard<std::mutex> lock(State().lock);
        auto& posted = queue.m_posted;
        for (auto it = posted.begin(); it != posted.end();) {
            if (std::find(chosen.begin(), chosen.end(), it->seq) != chosen.end()) {
                taken.push_back(MSG{it->hwnd, it->message, it->wParam, it->lParam, it->time, {0, 0}});
                it = posted.erase(it);
            } else {
                ++it;
            }
        }
        queue.PromoteOrderedLocked();
    }
    return taken;
}

// The pair of hwnd and id names a timer of the calling thread; a second call with the same pair
// replaces its period and callback and starts it afresh.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    ThreadQueue& queue = ThreadQueue::Current();
    queue.BindToQt();
    elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    MessageState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (hwnd) {
            WindowSlot* slot = FindSlot(state, hwnd);
            if (!slot || slot->queue.get() != &queue) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
        } else {
            // Without a window the id counts only if this thread already has such a timer;
            // otherwise a new one is drawn. Passing 7 with no timer 7 may return 1.
            bool mine = id && std::any_of(queue.m_timers.begin(), queue.m_timers.end(), [id](const TimerEntry& timer) {
                            return !timer.hwnd && timer.id == id;
                        });
            if (!mine)
                id = g_nextThreadTimer.fetch_add(1);
        }
        auto due = Clock::now() + std::chrono::milliseconds(elapse);
        auto it = std::find_if(queue.m_timers.begin(), queue.m_timers.end(),
                               [&](const TimerEntry& timer) { return timer.hwnd == hwnd && timer.id == id; });
        if (it == queue.m_timers.end())
            queue.m_timers.push_back(TimerEntry{hwnd, id, elapse, proc, due});
        else
            *it = TimerEntry{hwnd, id, elapse, proc, due};
    }
    queue.TimersChanged();
    // A window's timer may have id 0, but 0 means failure here, so 1 is returned; KillTimer still
    // has to be given the 0.
    return id ? id : 1;
}

// Looks only among the calling thread's timers. If its WM_TIMER was already taken from the queue,
// LiveTimerProc keeps the callback from running.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    ThreadQueue* queue = ThreadQueue::CurrentIfAny();
    if (!queue)
        return FALSE;
    std::lock_guard<std::mutex> lock(State().lock);
    auto& timers = queue->m_timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const TimerEntry& timer) { return timer.hwnd == hwnd && timer.id == id; });
    if (it == timers.end())
        return FALSE;
    timers.erase(it);
    return TRUE;
}

// An id is WM_REGISTERED_FIRST plus the name's place in the list, so names may be appended but
// never removed or moved: the third name gets WM_REGISTERED_FIRST + 2. Case is folded, so "Foo"
// and "FOO" share an id.
UINT RegisterWindowMessage(const char* name) {
    if (!name || !*name) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        return 0;
    }
    std::string folded(name);
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    MessageState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    auto& names = state.registeredNames;
    auto it = std::find(names.begin(), names.end(), folded);
    if (it != names.end())
        return WM_REGISTERED_FIRST + static_cast<UINT>(it - names.begin());
    if (names.size() >= kRegisteredCount) {
        SetLastError(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        return 0;
    }
    names.push_back(std::move(folded));
    return WM_REGISTERED_FIRST + static_cast<UINT>(names.size() - 1);
}

DWORD GetCurrentThreadId() {
    return CurrentThreadIdValue();
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

// Waits on a descriptor while still answering sends from other threads, whose callers would hang
// during one long poll. Returns the poll events, 0 on time-out, POLLERR when poll fails.
short WaitForDescriptorServingSent(int fd, short events, DWORD timeoutMs) {
    detail::ThreadQueue* queue = detail::ThreadQueue::CurrentIfAny();
    const DWORD start = GetTickCount();
    for (;;) {
        if (queue)
            queue->ServeSent();
        // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is
        // 0x20, or 32 ms.
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return 0;
        // Short slices: a send to this thread rings its wake-up, which the
        // poll does not watch.
        int slice = static_cast<int>(std::min<DWORD>(timeoutMs - elapsed, queue ? 5 : timeoutMs - elapsed));
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, slice);
        // An interrupting signal is no failure: the loop goes on with the time that is left.
        if (r < 0 && errno != EINTR)
            return POLLERR;
        if (r > 0)
            return p.revents;
    }
}

DWORD GetTickCount() {
    // The monotonic clock is not moved by changes of the system time. Cut to 32 bits it wraps
    // after about 49.7 days, so only differences mean something; 5 s and 250000000 ns give 5250.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

} // namespace win
