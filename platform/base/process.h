// Starting other programs: an argument vector passed as it is (no shell,
// no splitting, every argument separate), an optional working folder, a
// session of its own (the child outlives us and our terminal), descriptors
// beyond 0-2 closed. The show command a program is started with (SW_HIDE
// for a hidden start) reaches it as the environment value
// HRBL_SHOW_COMMAND, which the application object reads as its
// m_nCmdShow. Each started process is reaped by a small waiter thread, so
// none stays a zombie and its exit code can be asked for.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

constexpr char kShowCommandVariable[] = "HRBL_SHOW_COMMAND";

// argv[0] is the program: a path, or a name looked up on PATH. Returns the
// process id, 0 when it could not be started (last error set).
HRBL_BASE_API DWORD StartProcess(const std::vector<std::string>& argv, const std::string& folder, int showCmd);
// STILL_ACTIVE (259) while it runs, then its exit code (128 + signal when a
// signal ended it). FALSE for a process we did not start.
HRBL_BASE_API BOOL GetExitCodeProcess(DWORD processId, DWORD* exitCode);
// Asks a child we started to close: SIGTERM to its process group, only
// while it has not been reaped (its id cannot name another process then);
// never forced. FALSE when it has ended or is not ours.
HRBL_BASE_API BOOL AskProcessToClose(DWORD processId);
// WAIT_OBJECT_0 once it has ended, WAIT_TIMEOUT, or WAIT_FAILED.
HRBL_BASE_API DWORD WaitForProcess(DWORD processId, DWORD timeoutMs);
// The show command this program was started with (SW_SHOWNORMAL when none
// was given).
HRBL_BASE_API int StartShowCommand();
// Collects a child started elsewhere (a launcher that may outlive the call)
// on a thread of its own, so it never stays a zombie. Nothing for pid <= 0.
HRBL_BASE_API void ReapInBackground(pid_t pid);

} // namespace win
