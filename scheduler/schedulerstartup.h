// The scheduler program's start-up, in its order, apart from its window:
// the mode from the first argument, the log trimmed, the one instance of
// each kind, the start entry, and the session start and service that
// "Auto Scheduler" asks for.
//
// Model: runs once on the main thread before the window exists. The one
// instance of a kind is an exclusive per-user named mutex held for the
// life of the process, taken before the window can be found by others.
#pragma once

#include <string>
#include <vector>

#include "scheduler/schedulermode.h"

inline constexpr char kSchedulerInstanceExists[] = "The instance exists in this session, stop new instance.";

// Locale, mode, user name and the trimmed log.
SchedulerRunMode BeginSchedulerStartup(const std::vector<std::string>& args);
// True when this process may go on: always in the modes that may run beside
// others; else only when it took the kind's instance lock (the loser logs
// the line above).
bool TakeSchedulerInstance();
// The start entry of the modes that run alone.
void LogSchedulerStart();
// "Auto Scheduler" (1 when missing): the service installed when its unit is
// missing or names another program, and the session start entry written.
void ApplyAutoScheduler();
// The service program run with "-i" or "-u"; failures are logged. True
// when it ended with success.
bool RunServiceProgram(bool install);
