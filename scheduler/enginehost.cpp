// The engine's host (see the header).
#include "scheduler/enginehost.h"

#include "core/schedulerstart.h"
#include "platform/base/messages.h"
#include "scheduler/schedulecommands.h"
#include "scheduler/schedulermode.h"

// Runs schedule passes from a window timer: ResumeScheduler arms it for 1 s, and each OnTimer
// stops it, runs a pass, removes finished scripts and arms it again for 5 s, until PauseScheduler
// clears m_running.
CEngineHost::CEngineHost(CSvDoc& doc, CScheduleCommands& commands, win::HWND timerWindow)
    : m_doc(doc), m_commands(commands), m_window(timerWindow), m_engine(doc, m_questions) {
    m_context.firstAutoPass = SchedulerMode().autoStart;
}

CEngineHost::~CEngineHost() {
    PauseScheduler();
}

void CEngineHost::ResumeScheduler() {
    if (!SchedulerMode().engine || m_running || ReadAutoScheduler() == 0)
        return;
    if (m_doc.IsModified())
        m_doc.SaveSchedule();
    m_engine.Init();
    m_running = true;
    win::SetTimer(m_window, kEngineTimer, 1000, nullptr);
}

void CEngineHost::PauseScheduler() {
    if (!m_running)
        return;
    win::KillTimer(m_window, kEngineTimer);
    m_running = false;
}

void CEngineHost::OnTimer() {
    if (!m_running)
        return;
    win::KillTimer(m_window, kEngineTimer);
    m_engine.RunPass(std::time(nullptr), m_context);
    m_engine.RemoveFinishedScripts(m_commands);
    // If a pause came during the pass, m_running is false and the timer must stay off.
    if (m_running)
        win::SetTimer(m_window, kEngineTimer, 5000, nullptr);
}
