// The per-task lock of the transfer queue: a named mutex per task, named by
// the task id in decimal, which every instance of the program takes before
// it runs, edits or deletes the task. An interactive instance waits 5 s for
// it, a quiet instance without limit.
//
// Threads: the GUI thread (the mutex belongs to the thread that waited).
#pragma once

#include "platform/base/types.h"

struct QueueItem;

// 1 when the item is now held (or its mutex cannot be made: nothing to
// wait for), 0 when this instance holds it already or the wait timed out.
int LockQueueItem(QueueItem* item);
// Releases a held item; nothing for one that is not held.
void UnlockQueueItem(QueueItem* item);
