/*
 * Walks the queue bar's top-level rows, looked up afresh on each call, and hands back plain values
 * without changing the queue.
 */
#include "tests/integration/queueprobe.h"

#include "ftpclient/queuebar.h"
#include "ftpengine/ftprecords.h"
#include "shared/queueitem.h"

namespace hrbl::testing {

int QueueTaskCount() {
    CBriskSearchListView* queue = TheQueueBar();
    int count = 0;
    for (win::HTREEITEM row = queue ? queue->QueueList().GetRootItem() : nullptr; row;
         row = queue->QueueList().GetNextSiblingItem(row))
        ++count;
    return count;
}

// An empty queue or a missing bar also counts as done, so a caller should first make sure that
// something was queued, for instance with QueueTaskCount().
bool QueueTasksDone() {
    CBriskSearchListView* queue = TheQueueBar();
    for (win::HTREEITEM row = queue ? queue->QueueList().GetRootItem() : nullptr; row;
         row = queue->QueueList().GetNextSiblingItem(row)) {
        QueueItem* item = queue->GetQueueItem(row);
        if (!item || item->State != kQueueDone || item->Held)
            return false;
    }
    return true;
}

// The outputs are written only on success. The last row is reported in whatever state it is,
// finished or not.
bool LastQueueTask(int& state, std::string& targetPath) {
    CBriskSearchListView* queue = TheQueueBar();
    QueueItem* last = nullptr;
    for (win::HTREEITEM row = queue ? queue->QueueList().GetRootItem() : nullptr; row;
         row = queue->QueueList().GetNextSiblingItem(row))
        last = queue->GetQueueItem(row);
    if (!last || !last->Folder)
        return false;
    state = last->State;
    targetPath = last->Folder->TargetPath;
    return true;
}

} // namespace hrbl::testing
