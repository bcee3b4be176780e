// The schedule file watcher: the file-change watcher of the program,
// reporting to the scheduler's main window. A change is posted as
// WM_SCHEDULE_FILE_CHANGED (wParam the change flags, lParam a malloc'ed copy
// of the path that the receiver frees; a message that is dropped is freed
// by the window's map, with FreeFileEventPayload).
//
// Threads: reports are posted from the watcher thread; the owner starts,
// stops and edits the watch on its own thread.
#pragma once

#include <atomic>

#include "core/fileevent.h"

inline constexpr win::UINT WM_SCHEDULE_FILE_CHANGED = 0x7EB;

class CScheduleFileWatcher final : public CFileEvent {
public:
    CScheduleFileWatcher() = default;
    ~CScheduleFileWatcher() override;

    // The window that gets the reports; while none is set, changes are not
    // reported.
    void SetScheduleWindow(win::HWND window) { m_notify = window; }
    void OnFileEvent(win::DWORD flags, const char* path) override;

private:
    std::atomic<win::HWND> m_notify{nullptr};
};
