// The pool of worker threads behind the local list's thumbnails and size
// totals: a job list under a lock, a semaphore counting the jobs and a
// manual-reset stop event that releases every thread at once.
//
// Ownership: a queued job belongs to the pool until a thread takes it
// (DoWork deletes it) or Destroy discards it. The list, the lock and the
// handles live in a block the threads share with the pool, so a thread
// that is still inside a job when the pool stops keeps them alive: Destroy
// waits a short while for the threads, then leaves a job that does not end
// to finish in the background (its result is the job's to drop; the
// thread ends with it). Threads: Create, Add and Destroy on the owner's
// thread; DoWork on the workers.
#pragma once

#include <memory>

#include "platform/base/sync.h"
#include "platform/base/winthread.h"

class WorkItemBase {
public:
    virtual ~WorkItemBase() = default;
    // Runs the job and deletes it.
    virtual void DoWork(void* threadValue) = 0;
    // Deletes the job without running it.
    virtual void Discard() = 0;
};

class CWorkQueue {
public:
    // The most threads a pool gets, whatever the number of jobs.
    static constexpr int kMaxThreads = 10;
    // How long Destroy waits for the running jobs before it leaves them.
    static constexpr win::DWORD kStopWaitMilliseconds = 200;

    CWorkQueue() = default;
    virtual ~CWorkQueue();
    CWorkQueue(const CWorkQueue&) = delete;
    CWorkQueue& operator=(const CWorkQueue&) = delete;

    // threadValues, when given, holds one value per thread for DoWork.
    win::BOOL Create(int threadCount, void** threadValues = nullptr);
    // Appends the job; FALSE (the job stays the caller's) when the pool is
    // not created or the semaphore refuses.
    win::BOOL Add(WorkItemBase* job);
    // Discards the queued jobs and waits at most kStopWaitMilliseconds for
    // the running ones; true when every thread had ended.
    bool Destroy();
    bool IsCreated() const { return m_pShared != nullptr; }
    int ThreadCount() const { return m_nThreadCount; }

private:
    struct Shared;
    struct ThreadStart;
    static win::UINT ThreadProc(win::LPVOID parameter);

    std::shared_ptr<Shared> m_pShared;
    int m_nThreadCount = 0;
};

// The pool size for a folder of count items: min(count + 1, 10).
int WorkQueueThreadsFor(int count);
