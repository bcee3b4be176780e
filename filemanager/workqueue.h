// The pool of worker threads behind the local list's thumbnails and size
// totals: a job list under a lock, a semaphore counting the jobs and a
// manual-reset stop event that releases every thread at once.
//
// Ownership: a queued job belongs to the pool until a thread takes it
// (DoWork deletes it) or Destroy discards it. Threads: Create, Add and
// Destroy on the owner's thread; DoWork on the workers.
#pragma once

#include <deque>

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

    CWorkQueue() = default;
    virtual ~CWorkQueue();
    CWorkQueue(const CWorkQueue&) = delete;
    CWorkQueue& operator=(const CWorkQueue&) = delete;

    // threadValues, when given, holds one value per thread for DoWork.
    win::BOOL Create(int threadCount, void** threadValues = nullptr);
    // Appends the job; FALSE (the job stays the caller's) when the pool is
    // not created or the semaphore refuses.
    win::BOOL Add(WorkItemBase* job);
    // Waits for the running jobs and discards the queued ones.
    void Destroy();
    bool IsCreated() const { return m_pJobs != nullptr; }
    int ThreadCount() const { return m_nThreadCount; }

private:
    struct ThreadStart;
    static win::UINT ThreadProc(win::LPVOID parameter);
    WorkItemBase* TakeJob();
    void FreeObjects();

    win::CWinThread** m_pThreads = nullptr;
    int m_nThreadCount = 0;
    win::HANDLE m_hStop = nullptr;
    win::HANDLE m_hJobs = nullptr;
    win::CRITICAL_SECTION m_lock;
    std::deque<WorkItemBase*>* m_pJobs = nullptr;
};

// The pool size for a folder of count items: min(count + 1, 10).
int WorkQueueThreadsFor(int count);
