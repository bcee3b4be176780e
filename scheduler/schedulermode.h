// The scheduler program's run mode, chosen once at start-up by its first
// argument: which schedule and log it works on, its window class, its log
// prefix, whether it runs alone and whether its engine may run.
//
// Model: one mode per process, set by start-up before anything else reads
// it and never changed after.
#pragma once

#include <string>
#include <vector>

enum class SchedulerRunMode {
    User,       // no switch or another: the user scheduler
    Auto,       // -s: the user scheduler started with the session
    Service,    // -v: the system scheduler under the service
    ShowUser,   // -a: the window that edits the user schedules
    ShowSystem, // -b: the same for the system schedules
    SetUser,    // -c: hidden, applies one command to the user schedules
    SetSystem,  // -d: the same for the system schedules
};

struct SchedulerModeInfo {
    SchedulerRunMode mode;
    const char* switches;     // "-s" and "/s"; empty for the plain start
    bool system;              // the system schedule and log
    const char* logPrefix;
    const char* windowClass;
    bool oneInstance;
    bool engine;              // the engine may run
    bool autoStart;           // started on its own (-s, -v): start-up scripts, watching
    bool shown;               // the main window starts shown
    bool tray;                // the tray icon is wanted
};

// Only the first argument counts, compared in lower case.
SchedulerRunMode ParseSchedulerMode(const std::vector<std::string>& args);
const SchedulerModeInfo& SchedulerModeInfoOf(SchedulerRunMode mode);

// The process's mode (User until start-up sets it).
const SchedulerModeInfo& SchedulerMode();
void SetSchedulerMode(SchedulerRunMode mode);
