// Internal to the base library: waitable kernel objects and their handle
// table (events here, thread handles for CWinThread; named objects build on
// the same base).
//
// Model: object state is read and changed only under SyncLock(); a waiting
// thread registers its queue with each object it waits on, and a change
// that may satisfy a wait wakes every registered queue (under the lock, so
// a waiter never unregisters from under a wake).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/types.h"

namespace win::detail {

class ThreadQueue;

std::mutex& SyncLock();

class KernelObject {
public:
    virtual ~KernelObject();
    // Lock held: whether a wait by this thread would be satisfied now, and
    // taking it (an auto-reset event resets).
    virtual bool IsSignalled() const = 0;
    // Lock held. True when what was taken had been abandoned by its owner
    // (a mutex whose owner ended without releasing it).
    virtual bool Take() { return false; }
    // Objects whose state another process changes are looked at again at
    // short intervals while a wait is under way: nothing rings our queue.
    virtual bool NeedsPolling() const { return false; }
    // Lock held: the wait that looked at the object is over.
    virtual void WaitEnded() {}

    // Lock held.
    void AddWaiter(ThreadQueue* queue);
    void RemoveWaiter(ThreadQueue* queue);
    void WakeWaiters();

private:
    std::vector<ThreadQueue*> m_waiters;
};

// Signalled once its thread has ended; keeps the exit code.
class ThreadObject final : public KernelObject {
public:
    bool IsSignalled() const override { return m_ended; }
    // Lock not held.
    void Finish(DWORD exitCode);
    DWORD ExitCode() const; // lock not held

private:
    bool m_ended = false;
    DWORD m_exitCode = 0;
};

// An event, auto- or manual-reset; named events add their presence to it.
class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}
    bool IsSignalled() const override { return m_signalled; }
    bool Take() override {
        if (!m_manualReset)
            m_signalled = false;
        return false;
    }
    void Set(bool signalled) { m_signalled = signalled; }

private:
    bool m_manualReset;
    bool m_signalled;
};

class SemaphoreObject final : public KernelObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}
    bool IsSignalled() const override { return m_count > 0; }
    bool Take() override {
        --m_count;
        return false;
    }
    // Lock held: false past the maximum.
    bool Release(LONG count, LONG* previous) {
        if (count <= 0 || count > m_maximum - m_count)
            return false;
        if (previous)
            *previous = m_count;
        m_count += count;
        return true;
    }

private:
    LONG m_count;
    LONG m_maximum;
};

HANDLE NewHandle(std::shared_ptr<KernelObject> object);
// Null for a handle that is closed or was never ours. Lock not held.
std::shared_ptr<KernelObject> ObjectOfHandle(HANDLE handle);
// The same, with the lock held.
KernelObject* LookupLocked(HANDLE handle);


} // namespace win::detail
