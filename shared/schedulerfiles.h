// The scheduler's files and the named mutexes that guard them, named once
// for both programs: the scheduler hrblsche writes them, the main program
// shows and clears the logs. Every file here is the user's own (0600 in a
// 0700 folder): the system schedule and log too, since the service runs as
// the user.
//
// Layout: the data folder holds "main3.osl", "main3s.osl" and
// "hrblsches.log"; "Log" below it holds "hrblsche.log".
#pragma once

#include <string>

#include "platform/base/types.h"

inline constexpr const char* kUserScheduleLogMutex = "HRBLScheduleLogFile";
inline constexpr const char* kSystemScheduleLogMutex = "HRBLScheduleLogFileS";
// Both schedule files share this one.
inline constexpr const char* kScheduleFileMutex = "HRBLScheduleFile";

inline constexpr char kUserScheduleFileName[] = "main3.osl";
inline constexpr char kSystemScheduleFileName[] = "main3s.osl";
// The older release's schedule, read only as a fallback at start-up.
inline constexpr char kOldScheduleFileName[] = "main.osl";
inline constexpr char kUserScheduleLogName[] = "hrblsche.log";
inline constexpr char kSystemScheduleLogName[] = "hrblsches.log";
inline constexpr char kScheduleLogFolderName[] = "Log";

// win::DataFolder(); made 0700 when missing.
std::string SchedulerDataFolder();
// "Log" below the data folder; made 0700 when missing.
std::string SchedulerLogFolder();
std::string UserScheduleLogPath();
std::string SystemScheduleLogPath();
inline std::string ScheduleLogPath(bool system) { return system ? SystemScheduleLogPath() : UserScheduleLogPath(); }
inline const char* ScheduleLogMutex(bool system) { return system ? kSystemScheduleLogMutex : kUserScheduleLogMutex; }
// The file every save writes: "main3.osl" or "main3s.osl" in the data folder.
std::string ScheduleFilePath(bool system);

// Holds a named mutex for one file operation: waits without limit; a
// mutex its last owner died with counts as held.
class ScheduleLockHold {
public:
    explicit ScheduleLockHold(const char* name);
    ~ScheduleLockHold();
    ScheduleLockHold(const ScheduleLockHold&) = delete;
    ScheduleLockHold& operator=(const ScheduleLockHold&) = delete;
    // False when the mutex could not be made (Made) or the wait failed.
    bool Made() const { return m_mutex != nullptr; }
    bool Held() const { return m_held; }

private:
    win::HANDLE m_mutex;
    bool m_held = false;
};
