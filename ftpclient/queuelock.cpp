// The per-task named mutex of queue items.
#include "ftpclient/queuelock.h"

#include <string>

#include "core/app.h"
#include "ftpclient/queueitem.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"

namespace {

constexpr win::DWORD kInteractiveLockWaitMs = 5000;

} // namespace

int LockQueueItem(QueueItem* item) {
    if (!item)
        return 0;
    // A mutex lets the thread that owns it wait again with success, so without this test a second
    // lock by the same thread would go through.
    if (item->Held)
        return 0;
    win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, std::to_string(item->TaskId).c_str());
    if (!mutex)
        return 1;
    const win::DWORD wait = win::WaitForSingleObject(mutex, g_bQuietMode ? win::INFINITE : kInteractiveLockWaitMs);
    // An abandoned mutex, left by a thread that ended without releasing it, still passes to this
    // thread, so it counts as taken.
    if (wait == win::WAIT_OBJECT_0 || wait == win::WAIT_ABANDONED_0) {
        item->Held = win::TRUE;
        item->Mutex = mutex;
        return 1;
    }
    win::CloseHandle(mutex);
    // A failed wait returns 1 with Held left clear, so the later unlock does nothing.
    return wait == win::WAIT_TIMEOUT ? 0 : 1;
}

void UnlockQueueItem(QueueItem* item) {
    if (!item || !item->Held)
        return;
    win::ReleaseMutex(item->Mutex);
    win::CloseHandle(item->Mutex);
    item->Mutex = nullptr;
    item->Held = win::FALSE;
}
