// The work queue's pool: see workqueue.h.
#include "filemanager/workqueue.h"

#include <algorithm>
#include <new>

struct CWorkQueue::ThreadStart {
    CWorkQueue* queue;
    void* value;
};

int WorkQueueThreadsFor(int count) {
    return std::min(std::max(count, 0) + 1, CWorkQueue::kMaxThreads);
}

CWorkQueue::~CWorkQueue() {
    Destroy();
}

win::BOOL CWorkQueue::Create(int threadCount, void** threadValues) {
    if (m_pJobs || threadCount <= 0 || threadCount > int(win::MAXIMUM_WAIT_OBJECTS))
        return win::FALSE;
    m_pJobs = new (std::nothrow) std::deque<WorkItemBase*>;
    if (!m_pJobs)
        return win::FALSE;
    m_hJobs = win::CreateSemaphore(nullptr, 0, 0x7FFFFFFF, nullptr);
    m_hStop = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
    win::InitializeCriticalSection(&m_lock);
    m_pThreads = (m_hJobs && m_hStop) ? new (std::nothrow) win::CWinThread*[std::size_t(threadCount)]() : nullptr;
    if (!m_pThreads) {
        FreeObjects();
        return win::FALSE;
    }
    for (int i = 0; i < threadCount; ++i) {
        auto* start = new ThreadStart{this, threadValues ? threadValues[i] : nullptr};
        auto* thread = new win::CWinThread(&CWorkQueue::ThreadProc, start);
        thread->m_bAutoDelete = win::FALSE;
        if (!thread->CreateThread()) {
            delete thread;
            delete start;
            Destroy();
            return win::FALSE;
        }
        m_pThreads[i] = thread;
        m_nThreadCount = i + 1;
    }
    return win::TRUE;
}

win::UINT CWorkQueue::ThreadProc(win::LPVOID parameter) {
    auto* start = static_cast<ThreadStart*>(parameter);
    CWorkQueue* queue = start->queue;
    void* value = start->value;
    delete start;
    const win::HANDLE objects[2] = {queue->m_hStop, queue->m_hJobs};
    for (;;) {
        const win::DWORD woken = win::WaitForMultipleObjects(2, objects, win::FALSE, win::INFINITE);
        if (woken != win::WAIT_OBJECT_0 + 1)
            return 0; // the stop event, or a failed wait
        if (WorkItemBase* job = queue->TakeJob())
            job->DoWork(value);
    }
}

WorkItemBase* CWorkQueue::TakeJob() {
    win::EnterCriticalSection(&m_lock);
    WorkItemBase* job = nullptr;
    if (!m_pJobs->empty()) {
        job = m_pJobs->front();
        m_pJobs->pop_front();
    }
    win::LeaveCriticalSection(&m_lock);
    return job;
}

win::BOOL CWorkQueue::Add(WorkItemBase* job) {
    if (!m_pJobs || !job)
        return win::FALSE;
    win::EnterCriticalSection(&m_lock);
    m_pJobs->push_back(job);
    const win::BOOL released = win::ReleaseSemaphore(m_hJobs, 1, nullptr);
    if (!released)
        m_pJobs->pop_back();
    win::LeaveCriticalSection(&m_lock);
    return released;
}

void CWorkQueue::Destroy() {
    if (!m_pJobs || !win::SetEvent(m_hStop))
        return;
    if (m_nThreadCount > 0) {
        win::HANDLE handles[win::MAXIMUM_WAIT_OBJECTS]{};
        int n = 0;
        for (int i = 0; i < m_nThreadCount && n < int(std::size(handles)); ++i)
            handles[n++] = *m_pThreads[i];
        win::WaitForMultipleObjects(win::DWORD(n), handles, win::TRUE, win::INFINITE);
    }
    for (WorkItemBase* job : *m_pJobs)
        job->Discard();
    m_pJobs->clear();
    FreeObjects();
}

void CWorkQueue::FreeObjects() {
    for (int i = 0; i < m_nThreadCount; ++i)
        delete m_pThreads[i];
    delete[] m_pThreads;
    m_pThreads = nullptr;
    m_nThreadCount = 0;
    if (m_hJobs)
        win::CloseHandle(m_hJobs);
    if (m_hStop)
        win::CloseHandle(m_hStop);
    m_hJobs = m_hStop = nullptr;
    if (m_pJobs)
        win::DeleteCriticalSection(&m_lock);
    delete m_pJobs;
    m_pJobs = nullptr;
}
