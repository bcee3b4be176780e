// In-process kernel objects and waits: critical sections, events, thread
// handles, waits on one or several objects, and a wait that also returns for
// the calling thread's queue.
//
// Model: a HANDLE is an id in one process-wide table (slot and generation),
// so a closed or stale handle fails with WAIT_FAILED instead of reaching
// freed memory; an object lives while a handle or a waiting thread holds it.
// Object states change under one process-wide lock, which makes "wait for
// all" atomic; waiting threads sleep on their queue's wake-up, which a
// signalled object rings. Plain waits serve no messages; only
// MsgWaitForMultipleObjects watches the queue (and, on the Qt thread, keeps
// Qt's events flowing while it waits).
#pragma once

#include <mutex>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD STILL_ACTIVE = 259;

// A recursive lock owned by one thread at a time.
struct CRITICAL_SECTION {
    std::recursive_mutex m_mutex;
};

HRBL_BASE_API void InitializeCriticalSection(CRITICAL_SECTION* section);
HRBL_BASE_API void DeleteCriticalSection(CRITICAL_SECTION* section);
HRBL_BASE_API void EnterCriticalSection(CRITICAL_SECTION* section);
HRBL_BASE_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
HRBL_BASE_API void LeaveCriticalSection(CRITICAL_SECTION* section);

// The class library's wrapper of a critical section.
class HRBL_BASE_API CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    BOOL Lock();
    BOOL Unlock();
    operator CRITICAL_SECTION*() { return &m_sect; }

    CRITICAL_SECTION m_sect;
};

// The class library's scoped lock, for critical sections: locks at
// construction when asked and unlocks what it still holds at the end.
class HRBL_BASE_API CSingleLock {
public:
    explicit CSingleLock(CCriticalSection* section, BOOL initialLock = FALSE);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    BOOL Lock();
    BOOL Unlock();
    BOOL IsLocked() const { return m_bAcquired; }

private:
    CCriticalSection* m_pSection;
    BOOL m_bAcquired = FALSE;
};

// A name makes a named event (namedobjects.h).
HRBL_BASE_API HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
HRBL_BASE_API BOOL SetEvent(HANDLE event);
HRBL_BASE_API BOOL ResetEvent(HANDLE event);
HRBL_BASE_API BOOL CloseHandle(HANDLE object);

// A counting semaphore: a wait takes one count; ReleaseSemaphore adds
// count and fails (changing nothing) past the maximum.
HRBL_BASE_API HANDLE CreateSemaphore(void* security, LONG initialCount, LONG maximumCount, const char* name);
HRBL_BASE_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previousCount);

// A thread handle: STILL_ACTIVE while the thread runs, then its exit code.
HRBL_BASE_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// WAIT_OBJECT_0 + index (the lowest signalled index for "any"; 0 for
// "all"), WAIT_TIMEOUT, or WAIT_FAILED (bad or repeated handles, count 0 or
// above MAXIMUM_WAIT_OBJECTS). Auto-reset events are reset by the wait that
// takes them; "all" takes every object at once or none.
HRBL_BASE_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
HRBL_BASE_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);
// As WaitForMultipleObjects (count may be 0), and WAIT_OBJECT_0 + count
// while the queue holds input of the QS_* kinds in wakeMask. Readiness of
// descriptor watches is collected meanwhile, so network events count as
// posted input.
HRBL_BASE_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll,
                                              DWORD milliseconds, DWORD wakeMask);

} // namespace win
