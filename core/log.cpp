// CLog: each line written whole inside the process-wide log lock.
#include "core/log.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::time_t kSyncSeconds = 1;

// Writes all bytes, resuming after signals and short writes.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

std::recursive_mutex& CLog::ProcessLock() {
    // Leaked on purpose: engine threads may still log while static objects
    // are destroyed at exit, and a writer being replaced must never find the
    // lock gone.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

std::string CLog::TimeStamp(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    char buffer[32];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%m/%d/%y %H:%M:%S  ", &local);
    return std::string(buffer, length);
}

CLog::CLog(std::string path, std::int32_t sizeLimitKb, std::int32_t flag)
    : m_strPath(std::move(path)), m_nFlag(flag) {
    std::int64_t limit = std::int64_t{sizeLimitKb == 0 ? 100000 : sizeLimitKb} * 1024;
    m_nSizeLimit = static_cast<std::int32_t>(limit > INT32_MAX ? INT32_MAX : limit < INT32_MIN ? INT32_MIN : limit);
    ProcessLock();
}

CLog::~CLog() {
    std::lock_guard<std::recursive_mutex> guard(ProcessLock());
    CloseFile();
}

void CLog::CloseFile() {
    if (m_hFile < 0)
        return;
    if (m_bUnsynced)
        ::fdatasync(m_hFile);
    ::close(m_hFile);
    m_hFile = -1;
    m_bUnsynced = false;
}

bool CLog::StillThePath() const {
    struct stat named {}, open {};
    return ::stat(m_strPath.c_str(), &named) == 0 && ::fstat(m_hFile, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

void CLog::OpenFile() {
    // Created when absent, never truncated, no lock on it: other processes
    // may read and write it at the same time. O_APPEND keeps each line at the
    // end even when another process appends meanwhile.
    m_hFile = ::open(m_strPath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void CLog::Write(std::string text) {
    if (text.empty())
        return;
    std::lock_guard<std::recursive_mutex> guard(ProcessLock());
    if (!m_bWritingOn)
        return;
    // Renamed or deleted meanwhile: the line goes to a file of the path.
    if (m_hFile >= 0 && !StillThePath())
        CloseFile();
    if (m_hFile < 0)
        OpenFile();
    if (m_hFile < 0)
        return;
    const std::time_t now = std::time(nullptr);
    std::string line = TimeStamp(now);
    line += text;
    line += "\r\n";
    // A failed write (disk full) loses the line; the next line tries again.
    if (!WriteAll(m_hFile, line.data(), line.size())) {
        CloseFile();
        return;
    }
    m_bUnsynced = true;
    if (now - m_tLastSync >= kSyncSeconds || now < m_tLastSync) {
        ::fdatasync(m_hFile);
        m_tLastSync = now;
        m_bUnsynced = false;
    }
}
