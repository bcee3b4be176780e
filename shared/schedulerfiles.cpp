// Names and folders of the scheduler's files (see the header).
#include "shared/schedulerfiles.h"

#include "platform/base/folders.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"

namespace {

// "/a" and "/a/" both give "/a/name"; an empty folder gives the bare name, which is then relative
// to the current directory.
std::string Join(const std::string& folder, const char* name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

std::string SchedulerDataFolder() {
    std::string folder = win::DataFolder();
    win::CreateFolderPath(folder, 0700);
    return folder;
}

std::string SchedulerLogFolder() {
    // SchedulerDataFolder runs first, so the parent is created before the log folder inside it.
    std::string folder = Join(SchedulerDataFolder(), kScheduleLogFolderName);
    win::CreateFolderPath(folder, 0700);
    return folder;
}

// Asking for the path creates the folders on the way, but not the log itself.
std::string UserScheduleLogPath() {
    return Join(SchedulerLogFolder(), kUserScheduleLogName);
}

std::string SystemScheduleLogPath() {
    return Join(SchedulerDataFolder(), kSystemScheduleLogName);
}

std::string ScheduleFilePath(bool system) {
    return Join(SchedulerDataFolder(), system ? kSystemScheduleFileName : kUserScheduleFileName);
}

// The mutex is created unowned and then taken by the wait, so a new one and an existing one follow
// the same path.
ScheduleLockHold::ScheduleLockHold(const char* name) : m_mutex(win::CreateMutex(nullptr, win::FALSE, name)) {
    if (!m_mutex)
        return;
    const win::DWORD wait = win::WaitForSingleObject(m_mutex, win::INFINITE);
    m_held = wait == win::WAIT_OBJECT_0 || wait == win::WAIT_ABANDONED_0;
}

ScheduleLockHold::~ScheduleLockHold() {
    // Released only if the wait succeeded, and before the handle is closed.
    if (m_held)
        win::ReleaseMutex(m_mutex);
    if (m_mutex)
        win::CloseHandle(m_mutex);
}
