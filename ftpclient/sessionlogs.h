// The logs the queue bar shows besides its queue: the program log followed
// line by line in the "Transfer Log" tab, and the scheduler's two schedule
// logs, read whole and deleted under their named mutexes.
//
// Threads: GUI thread; the schedule-log functions may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QPointer>
#include <QTreeWidget>

#include "core/fileevent.h"
#include "shared/schedulerfiles.h"

// The transfer-log tab: the program log's lines, followed as the file grows
// (a file that shrank is read again, one that went empties the list).
class CTransferLogFollower final : public CFileEvent {
public:
    CTransferLogFollower() = default;
    ~CTransferLogFollower() override;

    void SetList(QTreeWidget* list) { m_pList = list; }
    // The window whose WM_FILE_EVENT brings the reports to the list's
    // thread; without one the file is not watched (the owner reports).
    void FollowThrough(win::HWND window) {
        SetNotifyWindow(window);
        m_follow = window != nullptr;
    }
    // Appends the file's lines and starts following it.
    void Load(const std::string& path);
    // "&Clear All": the file deleted, the list emptied, new lines shown
    // only after the next load.
    void ClearAll(const std::string& path);
    void OnFileEvent(win::DWORD flags, const char* path) override;
    std::uint64_t KnownSize() const { return m_size; }

private:
    void AppendFrom(const std::string& path, std::uint64_t offset);

    QPointer<QTreeWidget> m_pList;
    std::string m_path;
    std::uint64_t m_size = 0;
    bool m_follow = false;
};

// The whole file read under the log's mutex; false when the mutex was not
// held or the file is missing, unreadable or empty.
bool ReadScheduleLog(const std::string& path, const char* mutexName, std::string& text);
// True only when the mutex was held and the file is gone afterwards.
bool DeleteScheduleLog(const std::string& path, const char* mutexName);
// Sets the target writable (a missing target is fine) and copies the source
// over it; true when copied.
bool CopyFileOverwrite(const std::string& source, const std::string& target);
// The schedule logs' paths and mutexes: shared/schedulerfiles.h, the same
// names the scheduler writes under.
