// The main program's side of the link to the scheduler program hrblsche:
// ScheduleCopyData records and text commands sent by WM_COPYDATA to the
// scheduler's window (through the window endpoints of other programs),
// finding or starting the scheduler, the switch that starts or stops using
// it (registry values, logon entry, service) and showing its own window.
//
// Model: no state between calls; the lasting state is the registry. Every
// program the link starts gets its arguments one by one, never through a
// shell. Threads: the main window's (GUI) thread; the sends wait for the
// scheduler's answer (30 s at most) while serving what engine threads send.
#pragma once

#include <string>
#include <vector>

#include "core/schedulerstart.h"
#include "platform/base/memory.h"
#include "platform/base/types.h"
#include "platform/ui/endpoint.h"

struct QueueItem;


// The running scheduler's window ("HRBLScheduler" or "HRBLSchedulerS").
win::BOOL FindSchedulerWindow(bool system, win::WindowEndpoint* window);
// A set-mode instance's window ("HRBLScheduler2" or "HRBLSchedulerS2");
// the one of processId when that one has it.
win::BOOL FindSchedulerHelperWindow(bool system, win::WindowEndpoint* window, win::DWORD processId = 0);

// Takes the movable block (a 1,652-byte record), sends size bytes of it and
// frees it. 1 when delivered (answer set), 0 when no scheduler could be
// reached (after "Failed Starting Scheduler" or "Failed Finding Scheduler").
int SendScheduleCommand(win::HGLOBAL block, std::size_t size, win::LRESULT* answer, win::HWND sender, bool system);
// A text command with its NUL; FALSE when the window could not be reached.
win::BOOL SendSchedulerText(const win::WindowEndpoint& window, const std::string& text);

// Opens the scheduler's schedule window; always 1. It does not wait for
// that window to close.
int ShowScheduler(bool system);
// "Harborline" followed by the user name.
std::string GetScheduleCreator();
// Hands a scheduled task to the scheduler; false only when no scheduler
// could be reached (the task is then not scheduled, whatever its row says).
bool SubmitSchedule(const QueueItem& task, bool system);
int DeleteSchedule(const std::string& taskName, bool system);
win::BOOL ScheduleExists(const std::string& taskName, bool system);

// Starts the program with its arguments, hidden, in the folder; does not
// wait. TRUE when it started.
win::BOOL RunHidden(const std::vector<std::string>& argv, const std::string& folder);
void SetSchedulerService(win::BOOL install);
// The main frame's command 43936: start or stop using the scheduler.
void StartUsingScheduler(win::HWND frame);
// The update text of that command (48177 while in use, else 48176).
std::string StartUsingSchedulerText();
