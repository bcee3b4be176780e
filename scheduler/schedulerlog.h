// The scheduler's log: "hrblsche.log" (user modes) or "hrblsches.log"
// (system modes), shared with the main program, which shows and clears it
// under the same named mutex. An entry is a blank line, the local time in
// the user's locale ("Monday, December 15, 2003 02:15:38") and a line of
// the mode's prefix and the text; every line ends in "\r\n".
//
// Model: each append is one open, write and close under the log's mutex;
// the mutex is never held between appends. The log is trimmed once, at
// start-up. A lost entry (mutex or file unavailable) is not reported.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Above this size the log is deleted at the next start.
inline constexpr std::uint64_t kSchedulerLogLimit = 1024000;

// The time line of an entry: "\r\n%A, %B %d, %Y %H:%M:%S\r\n" in local time.
std::string FormatSchedulerLogTime(std::time_t when);
// 0 when the mutex could not be made; 1 otherwise (also when the wait
// failed or the file could not be opened, and nothing was written).
int AppendSchedulerLog(const std::string& path, const char* mutexName, const std::string& text);
// Deletes the log when it is larger than the limit; true when it did.
bool TrimSchedulerLog(const std::string& path, const char* mutexName);

// The process mode's log, prefix and mutex.
std::string GetSchedulerLogPath();
void WriteSchedulerLog(const std::string& text);
