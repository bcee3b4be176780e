// The program log: which files it uses (the main log and the browse- and
// transfer-session logs beside it), their clearing and dated renaming at
// start-up, and the lines given to the application's CLog writer. The
// CBriskBApp members InitLogFile, WriteLog, LogPeriodElapsed and
// StampLogPeriod are defined in programlog.cpp.
//
// Threads: InitLogFile runs on the user-interface thread; WriteLog on any
// thread. The writer is replaced and used only inside CLog::ProcessLock(),
// so a re-init while engine threads log is safe.
#pragma once

#include <ctime>
#include <string>

#include "platform/base/types.h"

// The log file in use and the session logs (empty while their option is off).
extern std::string g_strLogPath;
extern std::string g_strBrowseLogPath;
extern std::string g_strTransferLogPath;

// Appends "<locale date> <locale time> " + string id + "\r\n" to a file;
// nothing when the path is empty or the file cannot be opened.
void AppendLogLine(const std::string& path, win::UINT id);

// Inserts " (yyyy-mm-dd)" of the local date before the file name's
// extension: "/x/ftp.log" becomes "/x/ftp (2026-03-05).log".
void AppendDateToName(std::string& path, std::time_t time);

// The session log beside a log file: the name without its extension plus
// the given one (".bog", ".tog").
std::string SessionLogPath(const std::string& logPath, const char* extension);
