// Where the scheduler finds its schedule: the file opened at start-up (the
// current one, else an older release's "main.osl") and the file every save
// writes. The user modes use "main3.osl", the system modes "main3s.osl",
// both in the data folder (shared/schedulerfiles.h).
//
// Model: free functions of the process's run mode; they create missing
// folders on the way (0700) and read the registry only for the older
// release's folders (machine key "Software\Orvane\Scheduler").
#pragma once

#include <string>

#include "platform/base/types.h"

inline constexpr const char* kOldSchedulerKey = "Software\\Orvane\\Scheduler";

// The program file's folder, ending in '/'.
std::string GetModuleFolder();
// The value when it exists and is a REG_SZ, else empty text.
std::string ReadRegistryString(win::HKEY root, const std::string& key, const std::string& name);
// 0 nothing there, 2 a folder, 1 anything else.
int SchedulerFileExists(const std::string& path);
// The user's data folder (not created here).
std::string GetUserDataFolder();
// The log folder of the run mode (created when missing).
std::string GetLogFolder();

std::string GetScheduleOpenPath(bool system);
std::string GetScheduleSavePath(bool system);
