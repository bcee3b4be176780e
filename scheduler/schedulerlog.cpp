// The scheduler log writer (see the header).
#include "scheduler/schedulerlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "scheduler/schedulermode.h"
#include "shared/schedulerfiles.h"

// Formats log times and appends to or deletes the log file, with the named mutex held for the
// length of each file operation. WriteSchedulerLog takes the path, mutex and prefix from the
// process mode, then makes two appends, the time line and the text line, and the lock is released
// in between. The mode must therefore be set before the first entry, or the entry goes to the User
// mode's log.
std::string FormatSchedulerLogTime(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char buffer[256];
    // strftime answers 0 when the result does not fit the buffer, and the time line is then an
    // empty string.
    std::size_t n = std::strftime(buffer, sizeof buffer, "\r\n%A, %B %d, %Y %H:%M:%S\r\n", &local);
    return std::string(buffer, n);
}

int AppendSchedulerLog(const std::string& path, const char* mutexName, const std::string& text) {
    ScheduleLockHold hold(mutexName);
    if (!hold.Made())
        return 0;
    if (!hold.Held())
        return 1;
    // The user's own file, whatever the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return 1;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text, so p and left move on by what was taken.
        ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return 1;
}

bool TrimSchedulerLog(const std::string& path, const char* mutexName) {
    ScheduleLockHold hold(mutexName);
    if (!hold.Held())
        return false;
    struct stat st {};
    // The size is read under the same lock as the removal, so no append made under that lock can
    // fall between them. A file of exactly 1024000 bytes is kept.
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= kSchedulerLogLimit)
        return false;
    return std::remove(path.c_str()) == 0;
}

std::string GetSchedulerLogPath() {
    // No cut to a fixed length: a cut path would name another file.
    return ScheduleLogPath(SchedulerMode().system);
}

void WriteSchedulerLog(const std::string& text) {
    const SchedulerModeInfo& mode = SchedulerMode();
    const std::string path = GetSchedulerLogPath();
    const char* mutex = ScheduleLogMutex(mode.system);
    AppendSchedulerLog(path, mutex, FormatSchedulerLogTime(std::time(nullptr)));
    AppendSchedulerLog(path, mutex, std::string(mode.logPrefix) + text + "\r\n");
}
