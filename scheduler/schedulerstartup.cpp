// The scheduler program's start-up steps (see the header).
#include "scheduler/schedulerstartup.h"

#include <clocale>

#include "core/app.h"
#include "core/schedulerstart.h"
#include "platform/base/localtime.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"
#include "scheduler/schedulerlog.h"
#include "scheduler/serviceunit.h"
#include "shared/schedulerfiles.h"

namespace {

// Held for the life of the process once taken.
win::HANDLE g_instance = nullptr;

} // namespace

// Sets the process-wide state that the later steps read, and the order matters. The locale comes
// first because strftime takes the day and month names of log entries from it. The mode is stored
// before the trim because SchedulerMode() decides which log and which mutex are used.
SchedulerRunMode BeginSchedulerStartup(const std::vector<std::string>& args) {
    std::setlocale(LC_ALL, "");
    const SchedulerRunMode mode = ParseSchedulerMode(args);
    SetSchedulerMode(mode);
    // The per-user machine key the main program writes "Auto Scheduler" to.
    if (g_szUserName.empty())
        g_szUserName = win::GetUserName();
    TrimSchedulerLog(GetSchedulerLogPath(), ScheduleLogMutex(SchedulerMode().system));
    return mode;
}

bool TakeSchedulerInstance() {
    const SchedulerModeInfo& mode = SchedulerMode();
    if (!mode.oneInstance)
        return true;
    // User and Auto share a window class, so they share "HRBLSchedulerInstance" and exclude each
    // other; Service gets "HRBLSchedulerSInstance" and can run beside them.
    const std::string name = std::string(mode.windowClass) + "Instance";
    win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, name.c_str());
    if (mutex) {
        // A wait of 0 asks without blocking. An abandoned mutex also counts as taken: its last
        // owner ended without releasing it, and that must not stop the next start.
        const win::DWORD wait = win::WaitForSingleObject(mutex, 0);
        if (wait == win::WAIT_OBJECT_0 || wait == win::WAIT_ABANDONED_0) {
            // The handle is kept open on purpose, since closing it would give up the instance;
            // only a mutex that was not won is closed below.
            g_instance = mutex;
            return true;
        }
        win::CloseHandle(mutex);
    }
    WriteSchedulerLog(kSchedulerInstanceExists);
    return false;
}

void LogSchedulerStart() {
    const SchedulerModeInfo& mode = SchedulerMode();
    if (!mode.oneInstance)
        return;
    const char* start = mode.mode == SchedulerRunMode::Service ? "Start Service Scheduler in "
                        : mode.mode == SchedulerRunMode::Auto  ? "Start Auto Scheduler in "
                                                               : "Start Scheduler in ";
    WriteSchedulerLog(start + win::GetUserName());
}

bool RunServiceProgram(bool install) {
    const std::string program = GetSchedulerServicePath();
    const int rc = RunServiceTool({program, install ? "-i" : "-u"});
    if (rc == 0)
        return true;
    // A negative rc means that RunServiceTool got no exit status; otherwise the number is logged,
    // for example ": exit 3)".
    WriteSchedulerLog(std::string(install ? "Service install failed" : "Service removal failed") + " (" + program +
                      (rc < 0 ? ": did not run)" : ": exit " + std::to_string(rc) + ")"));
    return false;
}

void ApplyAutoScheduler() {
    if (!SchedulerMode().oneInstance || ReadAutoScheduler() == 0)
        return;
    // A missing unit reads as an empty program, so this one comparison covers both a missing unit
    // and one naming another program. The session start entry is written whatever the install
    // gives.
    if (ServiceUnitProgram(ServiceUnitPath()) != GetSchedulerPath())
        RunServiceProgram(true);
    SetSchedulerAutoStart(win::TRUE);
}
