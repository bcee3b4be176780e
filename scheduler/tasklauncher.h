// Starting the program of a scheduled task: the command as the program
// exactly as stored, the parameters split into arguments by the rules the
// main program's own quoting follows (blanks separate; double quotes group;
// backslashes are literal except before a quote: 2n of them give n and a
// quote that opens or closes, 2n + 1 give n and a literal quote; "" inside
// quotes is a literal quote). No shell, no trying shorter prefixes: a path
// with blanks or quotes stays one argument.
//
// Model: no state of its own; the engine keeps the process id. Each child
// has its own session and is reaped by the platform's waiter.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

inline constexpr std::size_t kTaskTextLimit = 999;
inline constexpr win::DWORD kTaskStillActive = 259;

std::vector<std::string> SplitTaskParameters(const std::string& parameters);
// TRUE when the program started (its process id in processId); otherwise
// the system error code in error. A command line or folder longer than the
// limit is refused as a failed start.
win::BOOL LaunchTask(const std::string& command, const std::string& parameters, const std::string& folder,
                     win::DWORD* error, win::DWORD* processId);
// The exit code; 259 while it runs; 6 (the handle is invalid) for a
// process that is not ours.
win::DWORD GetTaskExitCode(win::DWORD processId);
// Asks a task that runs too long to close (never forced); FALSE when it has
// ended already.
win::BOOL CloseTaskWindow(win::DWORD processId);
// The text of a system error code.
std::string FormatSystemMessage(win::DWORD code);
