// The schedule file watcher (see the header).
#include "scheduler/schedulewatcher.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/messages.h"

// Passes file changes from the watcher thread to the main window as posted messages; the
// destructor stops the watch while m_notify still exists.
CScheduleFileWatcher::~CScheduleFileWatcher() {
    StopWatching();
}

void CScheduleFileWatcher::OnFileEvent(win::DWORD flags, const char* path) {
    win::HWND window = m_notify.load();
    if (!window || !flags || !path)
        return;
    // The message is handled after this call returns, so it carries its own copy of the path.
    char* copy = ::strdup(path);
    if (copy)
        win::PostMessage(window, WM_SCHEDULE_FILE_CHANGED, flags, reinterpret_cast<win::LPARAM>(copy));
}
