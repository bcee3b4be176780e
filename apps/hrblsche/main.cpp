// hrblsche: the scheduler program. One program in seven modes, chosen by
// its first argument (scheduler/schedulermode.h). Start-up: mode, log trim,
// one instance of each kind, the start entry, the hidden main window of the
// mode's class, the schedule opened, then the service and session start
// that "Auto Scheduler" asks for; then the message loop until "/Quit" (or
// "/Close" in the set modes).
#include <string>
#include <vector>

#include "platform/base/messages.h"
#include "platform/ui/ui.h"
#include "scheduler/schedulerfolders.h"
#include "scheduler/schedulerlog.h"
#include "scheduler/schedulerstartup.h"
#include "scheduler/svdoc.h"
#include "schedulerframe.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    BeginSchedulerStartup(args);
    if (!TakeSchedulerInstance())
        return 0;
    LogSchedulerStart();
    int qtArgc = 1;
    win::InitGuiThread(qtArgc, argv);

    const SchedulerModeInfo& mode = SchedulerMode();
    CSvDoc doc;
    CSchedulerFrame frame(doc);
    if (!frame.Create(mode.windowClass)) {
        WriteSchedulerLog(std::string("Scheduler window ") + mode.windowClass + " could not be opened");
        return 1;
    }
    doc.SetNotifyWindow(frame.GetSafeHwnd());
    doc.OnOpenDocument(GetScheduleOpenPath(mode.system));
    ApplyAutoScheduler();

    win::MSG msg;
    while (win::GetMessage(&msg, nullptr, 0, 0) > 0) {
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
    }
    return 0;
}
