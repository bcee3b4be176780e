// Critical sections, events, the handle table and the waits.
#include "platform/base/sync.h"

#include <algorithm>
#include <chrono>

#include "platform/base/kernelobject.h"
#include "platform/base/lasterror.h"
#include "platform/base/messages.h"
#include "platform/base/namedobjects.h"
#include "platform/base/threadqueue.h"

namespace win {
namespace detail {
namespace {

// Turns handles into shared kernel objects and blocks threads until those objects can be taken.
// NewHandle fills a table slot, LookupLocked checks a handle against that slot's generation, and
// CloseHandle empties the slot for reuse. Wait holds its objects by shared pointer, registers the
// thread's queue with each, then alternates between trying to take them and sleeping. SetEvent,
// ReleaseSemaphore and ThreadObject::Finish change an object's state and ring its waiters, which
// makes Wait look again. Table, states and waiter lists share the one SyncLock, which is not
// recursive.
struct HandleSlot {
    std::uint32_t generation = 0;
    std::shared_ptr<KernelObject> object;
};

// Entries are reused but not removed, so a slot's generation outlives the objects that pass
// through it.
struct HandleTable {
    std::vector<HandleSlot> entries;
    std::vector<std::uint32_t> freeSlots;
};

// Allocated once and not destroyed, so threads or static destructors that run at process exit
// still find a table.
HandleTable& Handles() {
    static HandleTable* table = new HandleTable;
    return *table;
}

} // namespace

// Lock held.
KernelObject* LookupLocked(HANDLE handle) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    // The low half is the slot index plus one and the high half the generation: 0x0000000200000003
    // is slot 2 in its second use. A null handle has index 0 and is refused here.
    std::uintptr_t index = value & 0xFFFFFFFFu;
    HandleTable& table = Handles();
    if (index == 0 || index > table.entries.size())
        return nullptr;
    HandleSlot& slot = table.entries[index - 1];
    // A closed slot has no object, and a reused one has a newer generation, so an old handle fails
    // in both cases.
    if (!slot.object || slot.generation != (value >> 32))
        return nullptr;
    return slot.object.get();
}

namespace {

// Marks "nothing taken, keep waiting"; it must differ from each result a wait can return,
// including WAIT_FAILED.
constexpr DWORD kNotYet = 0xFFFFFFFE;
// How often a wait looks again at objects another process may change.
constexpr std::chrono::milliseconds kPollInterval{10};

// Lock held.
DWORD TryTake(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll) {
    // Without this, "all" of no objects would count as fulfilled and a wait on the queue alone
    // would end at once.
    if (objects.empty())
        return kNotYet;
    if (waitAll) {
        // Look at all of them before taking one: a partial take could not be undone. The lock is
        // held across both passes, so no state changes in between.
        for (const auto& object : objects) {
            if (!object->IsSignalled())
                return kNotYet;
        }
        bool abandoned = false;
        for (const auto& object : objects)
            abandoned |= object->Take();
        return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    }
    // Only the first signalled object is taken; later ones keep their state. An abandoned object
    // at index 2 gives 0x80 + 2 = 0x82.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignalled()) {
            bool abandoned = objects[i]->Take();
            return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
        }
    }
    return kNotYet;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool withQueue, DWORD wakeMask) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count == 0 && !withQueue) || (count && !handles)) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        return WAIT_FAILED;
    }
    // These references keep the objects alive when another thread closes the handles during the
    // wait.
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<KernelObject> object = ObjectOfHandle(handles[i]);
        if (!object) {
            SetLastError(static_cast<DWORD>(ERROR_INVALID_HANDLE));
            return WAIT_FAILED;
        }
        // Compares objects, not handle values. An auto-reset event listed twice would pass the
        // signalled check for both entries and then be taken twice.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    const bool polling = std::any_of(objects.begin(), objects.end(),
                                     [](const auto& object) { return object->NeedsPolling(); });
    ThreadQueue& self = ThreadQueue::Current();
    if (withQueue)
        self.BindToQt();
    // Fixed once before the loop, so wakes that bring nothing do not lengthen the wait.
    Clock::time_point deadline = milliseconds == INFINITE
                                     ? Clock::time_point::max()
                                     : Clock::now() + std::chrono::milliseconds(milliseconds);
    {
        // Register before the first look; a signal that arrives between a look and the sleep then
        // still rings this queue.
        std::lock_guard<std::mutex> lock(SyncLock());
        for (const auto& object : objects)
            object->AddWaiter(&self);
    }
    DWORD result = kNotYet;
    for (;;) {
        // Drain first, then look: a wake after the look ends the block below.
        if (withQueue && self.HasWatches())
            self.CollectReadiness(0);
        else
            self.DrainWake();
        {
            // Looking and taking are one step under the lock. If two threads wake for one
            // auto-reset event, the second finds it taken and sleeps again.
            std::lock_guard<std::mutex> lock(SyncLock());
            result = TryTake(objects, waitAll);
        }
        if (result != kNotYet)
            break;
        // Objects were tried first, so a signalled object wins over waiting input. With two
        // handles, input returns WAIT_OBJECT_0 + 2.
        if (withQueue && self.HasInput(wakeMask)) {
            result = WAIT_OBJECT_0 + count;
            break;
        }
        // Tested after the look, so a timeout of 0 still makes one attempt.
        if (Clock::now() >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        Clock::time_point until = deadline;
        // Changes by another process may not ring the queue, so sleep 10 ms at most, and never
        // past the deadline.
        if (polling)
            until = std::min(deadline, Clock::now() + kPollInterval);
        if (withQueue)
            self.WaitForInput(until);
        else
            self.BlockOnWake(until);
    }
    {
        // Every way out of the loop passes here. The objects keep raw queue pointers, which must
        // not stay behind once the wait is over.
        std::lock_guard<std::mutex> lock(SyncLock());
        for (const auto& object : objects) {
            object->RemoveWaiter(&self);
            object->WaitEnded();
        }
    }
    return result;
}

} // namespace

// A thread that holds this must not call NewHandle, ObjectOfHandle or ExitCode, which lock it
// themselves; use LookupLocked instead.
std::mutex& SyncLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

KernelObject::~KernelObject() = default;

void KernelObject::AddWaiter(ThreadQueue* queue) {
    m_waiters.push_back(queue);
}

// Removes one entry only. An object listed twice in an "any" wait was added twice and is removed
// by two calls.
void KernelObject::RemoveWaiter(ThreadQueue* queue) {
    auto it = std::find(m_waiters.begin(), m_waiters.end(), queue);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

// Lock held by the caller. All waiters are woken even if only one can take the object; the rest
// look and sleep again.
void KernelObject::WakeWaiters() {
    for (ThreadQueue* queue : m_waiters)
        queue->Wake();
}

// Code and flag change under one lock, so ExitCode cannot see the thread ended with its code not
// yet stored.
void ThreadObject::Finish(DWORD exitCode) {
    std::lock_guard<std::mutex> lock(SyncLock());
    m_exitCode = exitCode;
    m_ended = true;
    WakeWaiters();
}

DWORD ThreadObject::ExitCode() const {
    std::lock_guard<std::mutex> lock(SyncLock());
    return m_ended ? m_exitCode : STILL_ACTIVE;
}

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> lock(SyncLock());
    HandleTable& table = Handles();
    std::uint32_t index;
    if (!table.freeSlots.empty()) {
        index = table.freeSlots.back();
        table.freeSlots.pop_back();
    } else {
        index = static_cast<std::uint32_t>(table.entries.size());
        table.entries.emplace_back();
    }
    HandleSlot& slot = table.entries[index];
    // Generation 0 is skipped on wrap-around, so no handle is ever issued with it.
    if (++slot.generation == 0)
        slot.generation = 1;
    slot.object = std::move(object);
    // Slot 0 in its first use becomes 0x0000000100000001. This layout needs 64-bit pointers.
    return reinterpret_cast<HANDLE>((std::uintptr_t{slot.generation} << 32) | (std::uintptr_t{index} + 1));
}

// Copies the shared pointer while the lock is held, so a CloseHandle on another thread cannot free
// the object under the caller.
std::shared_ptr<KernelObject> ObjectOfHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(SyncLock());
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (!LookupLocked(handle))
        return nullptr;
    return Handles().entries[(value & 0xFFFFFFFFu) - 1].object;
}

} // namespace detail

// The mutex is built and destroyed with the struct, which leaves nothing to do here or in
// DeleteCriticalSection.
void InitializeCriticalSection(CRITICAL_SECTION*) {}

void DeleteCriticalSection(CRITICAL_SECTION*) {}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    section->m_mutex.lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
    return section->m_mutex.try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    section->m_mutex.unlock();
}

BOOL CCriticalSection::Lock() {
    EnterCriticalSection(&m_sect);
    return TRUE;
}

BOOL CCriticalSection::Unlock() {
    LeaveCriticalSection(&m_sect);
    return TRUE;
}

CSingleLock::CSingleLock(CCriticalSection* section, BOOL initialLock) : m_pSection(section) {
    if (initialLock)
        Lock();
}

CSingleLock::~CSingleLock() {
    Unlock();
}

// The flag makes a repeated Lock a no-op, so one Unlock releases the section however often Lock
// was called on this object.
BOOL CSingleLock::Lock() {
    if (!m_bAcquired) {
        m_pSection->Lock();
        m_bAcquired = TRUE;
    }
    return TRUE;
}

BOOL CSingleLock::Unlock() {
    if (m_bAcquired) {
        m_pSection->Unlock();
        m_bAcquired = FALSE;
    }
    return TRUE;
}

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char* name) {
    if (name && *name)
        return CreateNamedEvent(manualReset, initialState, name);
    return detail::NewHandle(std::make_shared<detail::EventObject>(manualReset != FALSE, initialState != FALSE));
}

namespace {
// The cast yields null for a stale handle and for an object of another type, so both end in
// ERROR_INVALID_HANDLE.
BOOL ChangeEvent(HANDLE event, bool signalled) {
    std::lock_guard<std::mutex> lock(detail::SyncLock());
    auto* object = dynamic_cast<detail::EventObject*>(detail::LookupLocked(event));
    if (!object) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_HANDLE));
        return FALSE;
    }
    object->Set(signalled);
    if (signalled)
        object->WakeWaiters();
    return TRUE;
}
} // namespace

HANDLE CreateSemaphore(void*, LONG initialCount, LONG maximumCount, const char*) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        return nullptr;
    }
    return detail::NewHandle(std::make_shared<detail::SemaphoreObject>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previousCount) {
    std::lock_guard<std::mutex> lock(detail::SyncLock());
    auto* object = dynamic_cast<detail::SemaphoreObject*>(detail::LookupLocked(semaphore));
    if (!object) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_HANDLE));
        return FALSE;
    }
    if (!object->Release(count, previousCount)) {
        SetLastError(static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
        return FALSE;
    }
    object->WakeWaiters();
    return TRUE;
}

BOOL SetEvent(HANDLE event) {
    return ChangeEvent(event, true);
}

BOOL ResetEvent(HANDLE event) {
    return ChangeEvent(event, false);
}

BOOL CloseHandle(HANDLE object) {
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the object's destructor runs with the lock released.
    std::shared_ptr<detail::KernelObject> released;
    std::lock_guard<std::mutex> lock(detail::SyncLock());
    if (!detail::LookupLocked(object)) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_HANDLE));
        return FALSE;
    }
    std::uint32_t index = static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu) - 1);
    detail::HandleTable& table = detail::Handles();
    released = std::move(table.entries[index].object);
    table.freeSlots.push_back(index);
    return TRUE;
}

// The shared pointer must stay in scope, as threadObject only borrows from it.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    std::shared_ptr<detail::KernelObject> object = detail::ObjectOfHandle(thread);
    auto* threadObject = dynamic_cast<detail::ThreadObject*>(object.get());
    if (!threadObject || !exitCode) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_HANDLE));
        return FALSE;
    }
    *exitCode = threadObject->ExitCode();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return detail::Wait(1, &object, false, milliseconds, false, 0);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
    return detail::Wait(count, objects, waitAll != FALSE, milliseconds, false, 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    return detail::Wait(count, objects, waitAll != FALSE, milliseconds, true, wakeMask);
}

} // namespace win
