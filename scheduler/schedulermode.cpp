// The run-mode table of the scheduler program.
#include "scheduler/schedulermode.h"

#include <algorithm>
#include <cctype>

#include "scheduler/services.h"

namespace {

// Turns the first command-line argument into a run mode and a run mode into its row of fixed
// traits. ParseSchedulerMode only answers; SetSchedulerMode stores the mode in g_mode, and
// SchedulerMode looks the row up again at each call. The rows are constant, so references to them
// stay good for the life of the process. The User row has to stay first, because an unmatched mode
// falls back to it.
const SchedulerModeInfo kModes[] = {
    {SchedulerRunMode::User, "", false, "User Scheduler - ", kSchedulerWindowClass, true, true, false, false, true},
    {SchedulerRunMode::Auto, "-s", false, "User Scheduler - ", kSchedulerWindowClass, true, true, true, false, true},
    {SchedulerRunMode::Service, "-v", true, "System Scheduler - ", kSystemSchedulerWindowClass, true, true, true,
     false, false},
    {SchedulerRunMode::ShowUser, "-a", false, "Show User Scheduler - ", kSchedulerEditWindowClass, false, false,
     false, true, false},
    {SchedulerRunMode::ShowSystem, "-b", true, "Show System Scheduler - ", kSystemSchedulerEditWindowClass, false,
     false, false, true, false},
    {SchedulerRunMode::SetUser, "-c", false, "Set User Scheduler - ", kSchedulerHelperWindowClass, false, false,
     false, false, false},
    {SchedulerRunMode::SetSystem, "-d", true, "Set System Scheduler - ", kSystemSchedulerHelperWindowClass, false,
     false, false, false, false},
};

SchedulerRunMode g_mode = SchedulerRunMode::User;

} // namespace

SchedulerRunMode ParseSchedulerMode(const std::vector<std::string>& args) {
    if (args.empty())
        return SchedulerRunMode::User;
    std::string first = args.front();
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The length must be exactly two: "-V" is lowered to "-v" and gives Service, "/s" gives Auto,
    // while "-service" falls through to User.
    if (first.size() == 2 && (first[0] == '-' || first[0] == '/')) {
        // The User row has empty switches, so its first character is tested before the second one
        // is read.
        for (const SchedulerModeInfo& info : kModes)
            if (info.switches[0] && info.switches[1] == first[1])
                return info.mode;
    }
    return SchedulerRunMode::User;
}

const SchedulerModeInfo& SchedulerModeInfoOf(SchedulerRunMode mode) {
    for (const SchedulerModeInfo& info : kModes)
        if (info.mode == mode)
            return info;
    return kModes[0];
}

const SchedulerModeInfo& SchedulerMode() {
    return SchedulerModeInfoOf(g_mode);
}

void SetSchedulerMode(SchedulerRunMode mode) {
    g_mode = mode;
}
