// Whether a script is due now: the engine's test for every schedule type,
// a pure function of the script, its slot's last run, the time given and
// the pass's flags, so that tests drive the clock from outside. Times are
// taken apart in local time; a time whose local year is 1980 or earlier is
// not set.
#pragma once

#include <ctime>

#include "scheduler/svscript.h"

// What a pass knows besides the script; the shutdown flags are written by
// the test as each script of the pass is tested.
struct DueContext {
    bool firstAutoPass = false;   // the first pass after a start with -s or -v
    bool shutdownPending = false; // a session end held back for shutdown scripts
    bool shutdownScriptSeen = false;
    bool hourlyAtShutdown = false;
    bool minutesAtShutdown = false;
};

bool IsScheduleTimeSet(ScheduleTime t);
// The due test of the script's type, then its end date.
bool IsScriptDue(const CSvScript& script, ScheduleTime slotLastRun, std::time_t now, DueContext& context);
