// Descriptor watches of the calling thread; the loop that serves them is the
// thread's queue (threadqueue.cpp).
#include "platform/base/fdwatch.h"

#include "platform/base/threadqueue.h"

namespace win {

UINT_PTR WatchFd(int fd, unsigned events, FdWatchCallback callback) {
    detail::ThreadQueue& queue = detail::ThreadQueue::Current();
    queue.BindToQt();
    return queue.AddWatch(fd, events, std::move(callback));
}

BOOL SetFdWatchEvents(UINT_PTR watch, unsigned events) {
    detail::ThreadQueue* queue = detail::ThreadQueue::CurrentIfAny();
    return queue && queue->SetWatchEvents(watch, events) ? TRUE : FALSE;
}

BOOL UnwatchFd(UINT_PTR watch) {
    detail::ThreadQueue* queue = detail::ThreadQueue::CurrentIfAny();
    return queue && queue->RemoveWatch(watch) ? TRUE : FALSE;
}

} // namespace win
