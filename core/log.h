// CLog: appends time-stamped lines to one text file. Other programs and the
// log maintenance may read, rename or delete the file between lines: the
// file stays open, but before each line the path is checked to still name
// it, and it is opened anew when not. Lines are synced to disk at most once
// a second and when the writer goes, not one by one (a sync per line made
// every status line cost a disk round trip).
//
// Threads: Write is called from the user-interface thread and every engine
// thread. One re-entrant lock serves every CLog of the process; it lives as
// long as the process (never destroyed), so the owner can replace its writer
// under it while other threads write.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

class CLog {
public:
    // sizeLimitKb 0 stands for 100000 KB. The limit and the flag are kept for
    // the owner; Write consults neither.
    CLog(std::string path, std::int32_t sizeLimitKb, std::int32_t flag);
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Appends "mm/dd/yy hh:mm:ss  " + text + "\r\n"; an empty text does
    // nothing. A file that cannot be opened drops the line silently.
    void Write(std::string text);

    const std::string& GetPath() const { return m_strPath; }
    std::int32_t GetSizeLimit() const { return m_nSizeLimit; }
    std::int32_t GetFlag() const { return m_nFlag; }

    // The process-wide log lock. Whoever replaces or reads the program's
    // writer pointer from several threads holds it.
    static std::recursive_mutex& ProcessLock();
    // The stamp that starts a line written at the given time (local time).
    static std::string TimeStamp(std::time_t time);

private:
    void OpenFile();
    // True when the open descriptor is still the file the path names.
    bool StillThePath() const;
    void CloseFile();

    std::string m_strPath;
    std::int32_t m_bWritingOn = 1;
    std::int32_t m_nSizeLimit = 0;
    // Open descriptor, or -1; only touched inside the lock.
    int m_hFile = -1;
    std::time_t m_tLastSync = 0;
    bool m_bUnsynced = false;
    std::int32_t m_nFlag = 0;
};
