// The work queue's pool: see workqueue.h.
#include "filemanager/workqueue.h"

#include <algorithm>
#include <atomic>
#include <deque>

struct CWorkQueue::Shared {
    win::HANDLE stop = nullptr;  // manual reset: releases every thread
    win::HANDLE jobs = nullptr;  // counts the queued jobs
    win::HANDLE ended = nullptr; // manual reset: set when the last thread ends
    win::CRITICAL_SECTION lock;
    std::deque<WorkItemBase*> queued;
    std::atomic<int> threads{0};

    Shared() { win::InitializeCriticalSection(&lock); }
    ~Shared() {
        for (win::HANDLE h : {stop, jobs, ended})
            if (h)
                win::CloseHandle(h);
        win::DeleteCriticalSection(&lock);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    WorkItemBase* Take() {
        win::EnterCriticalSection(&lock);
        WorkItemBase* job = nullptr;
        if (!queued.empty()) {
            job = queued.front();
            queued.pop_front();
        }
        win::LeaveCriticalSection(&lock);
        return job;
    }
    // The jobs no thread took: discarded outside the lock.
    void DiscardQueued() {
        win::EnterCriticalSection(&lock);
        std::deque<WorkItemBase*> left;
        left.swap(queued);
        win::LeaveCriticalSection(&lock);
        for (WorkItemBase* job : left)
            job->Discard();
    }
};

struct CWorkQueue::ThreadStart {
    std::shared_ptr<Shared> shared;
    void* value;
};

int WorkQueueThreadsFor(int count) {
    return std::min(std::max(count, 0) + 1, CWorkQueue::kMaxThreads);
}

CWorkQueue::~CWorkQueue() {
    Destroy();
}

win::BOOL CWorkQueue::Create(int threadCount, void** threadValues) {
    if (m_pShared || threadCount <= 0 || threadCount > int(win::MAXIMUM_WAIT_OBJECTS))
        return win::FALSE;
    auto shared = std::make_shared<Shared>();
    shared->jobs = win::CreateSemaphore(nullptr, 0, 0x7FFFFFFF, nullptr);
    shared->stop = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
    shared->ended = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
    if (!shared->jobs || !shared->stop || !shared->ended)
        return win::FALSE;
    m_pShared = shared;
    for (int i = 0; i < threadCount; ++i) {
        auto* start = new ThreadStart{shared, threadValues ? threadValues[i] : nullptr};
        // Counted before it starts, so that the count cannot reach 0 early.
        ++shared->threads;
        // Deletes itself when its function returns.
        auto* thread = new win::CWinThread(&CWorkQueue::ThreadProc, start);
        if (!thread->CreateThread()) {
            delete thread;
            delete start;
            if (--shared->threads == 0)
                win::SetEvent(shared->ended);
            Destroy();
            return win::FALSE;
        }
        m_nThreadCount = i + 1;
    }
    return win::TRUE;
}

win::UINT CWorkQueue::ThreadProc(win::LPVOID parameter) {
    auto* start = static_cast<ThreadStart*>(parameter);
    std::shared_ptr<Shared> shared = std::move(start->shared);
    void* value = start->value;
    delete start;
    const win::HANDLE objects[2] = {shared->stop, shared->jobs};
    for (;;) {
        const win::DWORD woken = win::WaitForMultipleObjects(2, objects, win::FALSE, win::INFINITE);
        if (woken != win::WAIT_OBJECT_0 + 1)
            break; // the stop event, or a failed wait
        if (WorkItemBase* job = shared->Take())
            job->DoWork(value);
    }
    if (--shared->threads == 0)
        win::SetEvent(shared->ended);
    return 0;
}

win::BOOL CWorkQueue::Add(WorkItemBase* job) {
    if (!m_pShared || !job)
        return win::FALSE;
    Shared& s = *m_pShared;
    win::EnterCriticalSection(&s.lock);
    s.queued.push_back(job);
    const win::BOOL released = win::ReleaseSemaphore(s.jobs, 1, nullptr);
    if (!released)
        s.queued.pop_back();
    win::LeaveCriticalSection(&s.lock);
    return released;
}

bool CWorkQueue::Destroy() {
    if (!m_pShared)
        return true;
    std::shared_ptr<Shared> shared = std::move(m_pShared);
    m_nThreadCount = 0;
    win::SetEvent(shared->stop);
    shared->DiscardQueued();
    // A job that does not end in time is left to end on its thread, which
    // holds the shared block until then.
    const bool ended = shared->threads.load() == 0 ||
                       win::WaitForSingleObject(shared->ended, kStopWaitMilliseconds) == win::WAIT_OBJECT_0;
    // A thread woken by the semaphore after the discard finds nothing.
    shared->DiscardQueued();
    return ended;
}
