// The scheduler's program paths and its start-with-the-session switch.
#include "core/schedulerstart.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/appfolders.h"
#include "platform/base/folders.h"
#include "platform/base/registry.h"

namespace {

// Works out where the scheduler's programs and its autostart entry lie, and switches its start at
// logon on or off. SetSchedulerAutoStart keeps two records in step, a per-user Run value and a
// desktop entry file, and removes both under the names it wrote. ReadAutoScheduler is independent
// of them: it reads the machine key's in-use value, which counts as on when absent.
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

} // namespace

std::string GetSchedulerPath() {
    const char* overridden = std::getenv("HRBL_SCHEDULER_PATH");
    if (overridden && overridden[0] == '/')
        return overridden;
    // No separator is added, so GetProgramFolder has to end in a slash.
    return GetProgramFolder() + "hrblsche";
}

std::string GetSchedulerServicePath() {
    return GetProgramFolder() + "HRBLNTService";
}

std::string SchedulerAutostartPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored. With HOME=/home/u the entry becomes
    // /home/u/.config/autostart/harborline-scheduler.desktop.
    std::string base = config && config[0] == '/' ? config : JoinFolderPath(std::getenv("HOME") ? std::getenv("HOME") : "/", ".config");
    return JoinFolderPath(JoinFolderPath(base, "autostart"), "harborline-scheduler.desktop");
}

void SetSchedulerAutoStart(win::BOOL on) {
    const std::string path = GetSchedulerPath();
    const std::string autostart = SchedulerAutostartPath();
    if (on) {
        win::HKEY key = nullptr;
        if (win::RegCreateKeyEx(win::HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, win::KEY_WRITE, nullptr, &key,
                                nullptr) == win::ERROR_SUCCESS) {
            // Opened only to make sure the key exists; RegWriteString takes the key by name.
            win::RegCloseKey(key);
            RegWriteString(win::HKEY_CURRENT_USER, kRunKey, "Harborline", "\"" + path + "\" -s");
        }
        // The desktop starts at logon what its autostart folder names.
        std::string folder = autostart.substr(0, autostart.rfind('/'));
        if (win::CreateFolderPath(folder, 0700)) {
            std::string entry = "[Desktop Entry]\nType=Application\nName=Harborline Scheduler\nExec=" +
                                DesktopExecProgram(path) + " -s\nNoDisplay=true\n";
            // Only the user's own session reads it: made for the owner
            // alone, like the program's other files, whatever the umask.
            std::string temp = autostart + ".new";
            int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // The fchmod matters when an older .new file is left over, since open applies its mode
            // only to a file it creates. A short write counts as failure.
            bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                           ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size()) &&
                           ::fsync(fd) == 0;
            if (fd >= 0)
                ::close(fd);
            // The rename replaces the entry in one step, so a logon never reads half a file; on
            // failure the previous entry stays.
            if (!written || std::rename(temp.c_str(), autostart.c_str()) != 0)
                std::remove(temp.c_str());
        }
    } else {
        RegDeleteValueNamed(win::HKEY_CURRENT_USER, kRunKey, "Harborline");
        std::remove(autostart.c_str());
    }
}

win::DWORD ReadAutoScheduler() {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, GetMachineKeyName().c_str(), 0, win::KEY_READ, &key) !=
        win::ERROR_SUCCESS)
        return 1;
    win::BYTE data[8]{};
    win::DWORD size = sizeof data;
    win::DWORD type = 0;
    win::LONG rc = win::RegQueryValueEx(key, "Auto Scheduler", nullptr, &type, data, &size);
    win::RegCloseKey(key);
    // A missing value, one too long for the buffer or one under four bytes reads as 1, in use.
    if (rc != win::ERROR_SUCCESS || size < 4)
        return 1;
    return win::DWORD(data[0]) | win::DWORD(data[1]) << 8 | win::DWORD(data[2]) << 16 | win::DWORD(data[3]) << 24;
}
