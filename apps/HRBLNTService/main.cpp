// HRBLNTService: installs and removes the service that runs the system
// scheduler ("hrblsche -v") as a systemd user unit (scheduler/serviceunit.h).
//   -i  writes the unit, reloads the user's service manager, enables and
//       starts the unit, then turns lingering on when it was off (noting so)
//   -u  disables and stops the unit, removes it, reloads, and turns
//       lingering off only when "-i" turned it on
// Runs as the user and needs no more rights than the user has. Exit status 0 on success, 1 on failure,
// 2 for a wrong switch; failures are appended to "hrblntservice.log".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/base/folders.h"
#include "platform/base/localtime.h"
#include "scheduler/serviceunit.h"

namespace {

void Log(const std::string& text) {
    std::fprintf(stderr, "HRBLNTService: %s\n", text.c_str());
    win::CreateFolderPath(win::DataFolder(), 0700);
    int fd = ::open(ServiceLogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string line = stamp + text + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string SchedulerProgram() {
    const char* overridden = std::getenv("HRBL_SCHEDULER_PATH");
    if (overridden && overridden[0] == '/')
        return overridden;
    return win::ModuleFolder() + "hrblsche";
}

bool Run(const std::vector<std::string>& argv) {
    const int rc = RunServiceTool(argv);
    if (rc == 0)
        return true;
    std::string command;
    for (const std::string& a : argv)
        command += (command.empty() ? "" : " ") + a;
    Log(command + (rc < 0 ? ": did not run" : ": exit " + std::to_string(rc)));
    return false;
}

bool LingerOn() {
    std::string out;
    const std::string user = win::GetUserName();
    if (RunServiceTool({LoginctlPath(), "show-user", user, "--property=Linger"}, &out) != 0)
        return false;
    return out.find("Linger=yes") != std::string::npos;
}

bool WeTurnedLingerOn() {
    std::ifstream in(ServiceStatePath());
    std::string line;
    while (std::getline(in, line))
        if (line == "Linger=1")
            return true;
    return false;
}

bool NoteLinger(bool ours) {
    if (!ours) {
        std::remove(ServiceStatePath().c_str());
        return true;
    }
    win::CreateFolderPath(win::ConfigFolder(), 0700);
    const std::string text = "[Service]\nLinger=1\n";
    return win::WriteFileAtomic(ServiceStatePath(), text.data(), text.size(), 0600);
}

int Install() {
    std::string unit;
    const std::string program = SchedulerProgram();
    if (!ServiceUnitText(program, unit)) {
        Log("the scheduler's path cannot go into a unit: " + program);
        return 1;
    }
    if (!win::CreateFolderPath(ServiceUnitFolder(), 0700) ||
        !win::WriteFileAtomic(ServiceUnitPath(), unit.data(), unit.size(), 0600)) {
        Log("cannot write " + ServiceUnitPath());
        return 1;
    }
    const std::string systemctl = SystemctlPath();
    if (!Run({systemctl, "--user", "daemon-reload"}) || !Run({systemctl, "--user", "enable", "--now", kServiceUnitName}))
        return 1;
    // Lingering keeps the service running without a session; turned on
    // only when off, and noted so that removal undoes only that.
    if (!LingerOn() && !WeTurnedLingerOn()) {
        if (!Run({LoginctlPath(), "enable-linger", win::GetUserName()}))
            return 1;
        if (!NoteLinger(true))
            Log("cannot note the lingering in " + ServiceStatePath());
    }
    return 0;
}

int Remove() {
    const std::string systemctl = SystemctlPath();
    bool ok = Run({systemctl, "--user", "disable", "--now", kServiceUnitName});
    if (std::remove(ServiceUnitPath().c_str()) != 0 && errno != ENOENT) {
        Log("cannot remove " + ServiceUnitPath());
        ok = false;
    }
    ok = Run({systemctl, "--user", "daemon-reload"}) && ok;
    if (WeTurnedLingerOn()) {
        if (Run({LoginctlPath(), "disable-linger", win::GetUserName()}))
            NoteLinger(false);
        else
            ok = false;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "-i" || command == "/i")
        return Install();
    if (command == "-u" || command == "/u")
        return Remove();
    std::fprintf(stderr, "usage: HRBLNTService -i | -u\n");
    return 2;
}
