// Where the scheduler program and its service program lie, and the lasting
// switch that has the scheduler start with the user's session: the
// "Auto Scheduler" value, the Run value and the desktop's autostart entry.
// Widget-free: both the main program and the scheduler itself use it.
//
// Model: no state between calls; the lasting state is the registry and the
// autostart file.
#pragma once

#include <string>

#include "platform/base/types.h"

// The scheduler program beside ours ("hrblsche"); HRBL_SCHEDULER_PATH
// names another (an installation's or a test's).
std::string GetSchedulerPath();
// The service program beside ours ("HRBLNTService").
std::string GetSchedulerServicePath();

// The logon entry: the Run value "Harborline" ("<path>" -s) and the
// desktop's autostart entry that stands for it.
void SetSchedulerAutoStart(win::BOOL on);
std::string SchedulerAutostartPath();
// "Auto Scheduler" of the per-user machine key (1 when missing).
win::DWORD ReadAutoScheduler();
