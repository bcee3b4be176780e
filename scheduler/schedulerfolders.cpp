// The scheduler's folders and schedule paths (see the header).
#include "scheduler/schedulerfolders.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/localpath.h"
#include "platform/base/folders.h"
#include "platform/base/registry.h"
#include "scheduler/schedulermode.h"
#include "shared/schedulerfiles.h"

// Answers where the schedule and log files are, from the run mode, the registry and the disk.
// Saving has one path for each mode, while GetScheduleOpenPath searches: the current file first,
// then, for the user modes only, older places found through ReadRegistryString and the documents
// folder. SchedulerFileExists tells that search whether a candidate is a file.
std::string GetModuleFolder() {
    return win::ModuleFolder();
}

std::string ReadRegistryString(win::HKEY root, const std::string& key, const std::string& name) {
    win::HKEY handle = nullptr;
    if (win::RegOpenKeyEx(root, key.c_str(), 0, win::KEY_READ, &handle) != win::ERROR_SUCCESS)
        return std::string();
    win::DWORD type = 0;
    win::DWORD size = 0;
    std::string value;
    if (win::RegQueryValueEx(handle, name.c_str(), nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS &&
        type == win::REG_SZ && size > 0) {
        std::string data(size, '\0');
        if (win::RegQueryValueEx(handle, name.c_str(), nullptr, &type, reinterpret_cast<win::BYTE*>(data.data()),
                                 &size) == win::ERROR_SUCCESS &&
            type == win::REG_SZ) {
            data.resize(std::min<std::size_t>(size, data.size()));
            // The copy ends at the first zero, so a text stored as 4 bytes with its terminator
            // gives 3 characters; std::string supplies a zero of its own when the stored data has
            // none.
            value.assign(data.c_str());
        }
    }
    win::RegCloseKey(handle);
    return value;
}

int SchedulerFileExists(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return 0;
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

std::string GetUserDataFolder() {
    return win::DataFolder();
}

std::string GetLogFolder() {
    return SchedulerMode().system ? SchedulerDataFolder() : SchedulerLogFolder();
}

std::string GetScheduleSavePath(bool system) {
    return ScheduleFilePath(system);
}

// The first match wins, and a folder of the right name does not count, hence the tests for 1. The
// system path and a path from a Data Path value are returned untested, so the file may be missing
// there. Empty text means that no place held a schedule.
std::string GetScheduleOpenPath(bool system) {
    if (system)
        return ScheduleFilePath(true);
    std::string candidate = ScheduleFilePath(false);
    if (SchedulerFileExists(candidate) == 1)
        return candidate;
    const std::string installed = ReadRegistryString(win::HKEY_LOCAL_MACHINE, kOldSchedulerKey, "Installed Path");
    if (!installed.empty()) {
        candidate = PathJoin(installed, kOldScheduleFileName);
        if (SchedulerFileExists(candidate) == 1)
            return candidate;
    }
    const std::string data = ReadRegistryString(win::HKEY_LOCAL_MACHINE, kOldSchedulerKey, "Data Path");
    if (!data.empty())
        return PathJoin(data, kOldScheduleFileName);
    std::string folder = win::DocumentsFolder();
    if (!folder.empty()) {
        folder = PathJoin(folder, "Orvane Scheduler");
        win::CreateFolderPath(folder, 0700);
    } else {
        folder = GetModuleFolder();
    }
    candidate = PathJoin(folder, kOldScheduleFileName);
    if (SchedulerFileExists(candidate) == 1)
        return candidate;
    return std::string();
}
