// hrblsche: the scheduler program. One program in seven modes, chosen by
// its first argument (scheduler/schedulermode.h). Start-up: mode, log trim,
// one instance of each kind, the start entry, the hidden main window of the
// mode's class, the schedule opened, then the service and session start
// that "Auto Scheduler" asks for; then the message loop until "/Quit" (or
// "/Close" in the set modes, or a stop signal).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/fdwatch.h"
#include "platform/base/messages.h"
#include "platform/ui/ui.h"
#include "scheduler/enginehost.h"
#include "scheduler/schedulecommands.h"
#include "scheduler/schedulerfolders.h"
#include "scheduler/schedulerlog.h"
#include "scheduler/schedulerstartup.h"
#include "scheduler/svdoc.h"
#include "schedulerframe.h"

namespace {

// The document with the engine stopped around a reload.
class CSchedulerDocument final : public CSvDoc {
public:
    void SetEngineHost(CEngineHost* host) { m_pEngine = host; }

protected:
    bool StopEngineForReload() override {
        const bool ran = m_pEngine && m_pEngine->IsRunning();
        if (m_pEngine)
            m_pEngine->PauseScheduler();
        return ran;
    }
    void RestartEngine() override {
        if (m_pEngine)
            m_pEngine->ResumeScheduler();
    }

private:
    CEngineHost* m_pEngine = nullptr;
};

int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

// The service manager ends the service with SIGTERM: closed as by "/Quit".
void CloseOnStopSignals(CSchedulerFrame& frame) {
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    win::WatchFd(g_stopPipe[0], win::FDW_READ, [&frame](int, unsigned) { frame.Close(); });
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    BeginSchedulerStartup(args);
    if (!TakeSchedulerInstance())
        return 0;
    LogSchedulerStart();
    int qtArgc = 1;
    win::InitGuiThread(qtArgc, argv);

    const SchedulerModeInfo& mode = SchedulerMode();
    CSchedulerDocument doc;
    CSchedulerFrame frame(doc);
    CScheduleCommands commands(doc);
    SetSchedulerServices(&commands);
    if (!frame.Create(mode.windowClass)) {
        WriteSchedulerLog(std::string("Scheduler window ") + mode.windowClass + " could not be opened");
        return 1;
    }
    CloseOnStopSignals(frame);
    doc.SetNotifyWindow(frame.GetSafeHwnd());
    CEngineHost engine(doc, commands, frame.GetSafeHwnd());
    doc.SetEngineHost(&engine);
    frame.SetEngineHost(&engine);
    commands.SetEngineHooks([&] { engine.PauseScheduler(); }, [&] { engine.ResumeScheduler(); });
    if (doc.OnOpenDocument(GetScheduleOpenPath(mode.system)))
        engine.ResumeScheduler();
    ApplyAutoScheduler();

    win::MSG msg;
    while (win::GetMessage(&msg, nullptr, 0, 0) > 0) {
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
    }
    SetSchedulerServices(nullptr);
    engine.PauseScheduler();
    return 0;
}
