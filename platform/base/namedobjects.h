// Named mutexes and events, shared by the user's programs (the main
// program, its quiet instances, the scheduler, the menu extension).
//
// Model: one object per name per process. A named mutex is a recursive
// mutex owned by one thread, and across processes an exclusive flock on a
// per-user lock file under the runtime folder, which holds the owner's pid
// while it is owned and is emptied on release: a waiter that finds a pid
// there took the mutex from an owner that died with it (WAIT_ABANDONED).
// An owner thread that ends without releasing abandons it the same way.
// Waits on named mutexes look again every few milliseconds, since another
// process's release rings nothing here.
// A named event exists while any process has it open (each holds a shared
// flock on the event's file), which is what CreateEvent's
// ERROR_ALREADY_EXISTS reports; setting and waiting on a named event work
// within the process.
#pragma once

#include <string>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;

// A handle to the process's object of that name (made when missing).
// GetLastError() is ERROR_ALREADY_EXISTS when the name was open already,
// here or in another process; initialOwner then is ignored, as on the
// original system. Otherwise initialOwner makes the calling thread the
// owner.
HRBL_BASE_API HANDLE CreateMutex(void* security, BOOL initialOwner, const char* name);
// Null (ERROR_FILE_NOT_FOUND) when no object of that name is open here or in
// another process.
HRBL_BASE_API HANDLE OpenMutex(DWORD access, BOOL inherit, const char* name);
// FALSE (ERROR_NOT_OWNER) unless the calling thread owns the mutex.
HRBL_BASE_API BOOL ReleaseMutex(HANDLE mutex);

// Named events are made here; CreateEvent hands names on to it.
HRBL_BASE_API HANDLE CreateNamedEvent(BOOL manualReset, BOOL initialState, const char* name);

// The lock file behind a name (for tests and diagnostics).
HRBL_BASE_API std::string NamedObjectPath(const char* name, const char* kind);

} // namespace win
