// Readiness watches on file descriptors, served by the calling thread's
// message loop (the socket dispatcher turns them into network events).
//
// Model: a watch belongs to the thread that made it; only that thread
// changes or removes it, and its callback runs only there. Watches are
// level-triggered: while a descriptor is ready for an event the watch asks
// for, the callback runs on every pass of the loop, so a callback that does
// not consume the readiness must narrow the watch (SetFdWatchEvents) until it
// wants the event again.
//
// Order: readiness is collected at the start of every GetMessage and
// PeekMessage call, and whenever the thread wakes in GetMessage or
// MsgWaitForMultipleObjects (or, on the Qt thread, from Qt's loop), before
// the queue is examined. The callbacks run there, one after another; what a
// callback posts goes to the tail of the queue. So a message posted for an
// event comes after every message posted before the readiness was
// collected, and before every message posted after the callback ran.
// Nothing is collected inside SendMessage's wait or WaitForSingleObject.
// Since callbacks run inside GetMessage and PeekMessage, they should only
// post and adjust watches, leaving the work to the messages they post.
#pragma once

#include <functional>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

constexpr unsigned FDW_READ = 0x1;
constexpr unsigned FDW_WRITE = 0x2;
// Error or hang-up: reported whenever the watch asks for any event.
constexpr unsigned FDW_ERROR = 0x4;

// fd and the ready events (FDW_*).
using FdWatchCallback = std::function<void(int fd, unsigned ready)>;

// Watches fd for FDW_READ and/or FDW_WRITE (0 keeps the watch but idle).
// Returns the watch id, or 0 when fd is invalid or already watched by this
// thread. Remove the watch before closing the descriptor.
HRBL_BASE_API UINT_PTR WatchFd(int fd, unsigned events, FdWatchCallback callback);
HRBL_BASE_API BOOL SetFdWatchEvents(UINT_PTR watch, unsigned events);
// A callback may remove its own or another watch; a removed watch is never
// called again, also later in the same pass.
HRBL_BASE_API BOOL UnwatchFd(UINT_PTR watch);

} // namespace win
