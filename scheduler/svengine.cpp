// The scheduling engine's passes (see the header).
#include "scheduler/svengine.h"

#include <strings.h>

#include "platform/base/localtime.h"
#include "scheduler/schedulecommands.h"
#include "scheduler/schedulerlog.h"
#include "scheduler/schedulermode.h"
#include "scheduler/tasklauncher.h"

namespace {

// Runs the schedule pass by pass, with one slot per script in the document's order. RunPass closes
// overdue tasks, refreshes the status texts, ends runs with nothing left to wait for, then carries
// on a run or starts a due one. StartRun asks its questions, records the time and hands over to
// ContinueRun, which launches tasks until one must be waited for; later passes poll that task's
// exit code. Init must come before the first pass and again when scripts change place.
bool Failed(win::DWORD code) {
    return code >= 1 && code <= 65500;
}

} // namespace

// "Harborline" has ten letters, so "Harborlineoperator" gives "operator"; a creator without that
// word comes back whole.
std::string CreatorUserPart(const std::string& creator) {
    return creator.find("Harborline") != std::string::npos && creator.size() >= 10 ? creator.substr(10) : creator;
}

int UnattendedQuestions::Prompt(const std::string& text) {
    WriteSchedulerLog("Run without asking: " + text);
    return 1;
}

// The 0 makes StartRun return before it records a run, so the last-run time stays as it was.
int UnattendedQuestions::Notify(const std::string& text, ScheduleTime) {
    WriteSchedulerLog("Reminder not shown: " + text);
    return 0;
}

// All run state starts afresh, done flags included. Slots and scripts are matched by position
// alone, so a deletion calls for this again.
void CSvEngine::Init() {
    m_slots.assign(static_cast<std::size_t>(m_doc.GetScriptCount()), ScriptSlot{});
    for (int i = 0; i < m_doc.GetScriptCount(); ++i) {
        m_slots[static_cast<std::size_t>(i)].lastRun = m_doc.GetScript(i)->m_tLastRun;
        ResetTasks(i);
    }
}

// Fresh states keep a terminated flag or process id of the last run out of the next one.
void CSvEngine::ResetTasks(int i) {
    ScriptSlot& slot = m_slots[static_cast<std::size_t>(i)];
    slot.tasks.assign(m_doc.GetScript(i)->m_tasks.size(), TaskRunState{});
}

void CSvEngine::CloseOverdueTasks(int i, std::time_t now) {
    const CSvScript& s = *m_doc.GetScript(i);
    ScriptSlot& slot = m_slots[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < slot.tasks.size() && j < s.m_tasks.size(); ++j) {
        TaskRunState& t = slot.tasks[j];
        const CSvTask& task = *s.m_tasks[j];
        if (!task.m_bEndTask || !t.running)
            continue;
        // Whole minutes, rounded down: with a limit of 1 hour 30 minutes, 5399 seconds give 89 and
        // the task stays, 5400 give 90 and it is closed.
        const long minutes = static_cast<long>((now - t.startTime) / 60);
        if (minutes >= task.m_nEndTaskHrs * 60L + task.m_nEndTaskMins) {
            CloseTaskWindow(t.process);
            // With running cleared, the next pass does not ask the same task to close again.
            t.running = false;
            t.terminated = true;
        }
    }
}

bool CSvEngine::RunPass(std::time_t now, DueContext& context) {
    context.shutdownScriptSeen = context.hourlyAtShutdown = context.minutesAtShutdown = false;
    bool anyLeft = false;
    for (int i = 0; i < static_cast<int>(m_slots.size()) && i < m_doc.GetScriptCount(); ++i) {
        ScriptSlot& slot = m_slots[static_cast<std::size_t>(i)];
        const CSvScript& s = *m_doc.GetScript(i);
        CloseOverdueTasks(i, now);
        UpdateTaskStatus(i);
        // A run in progress without a current task has started everything and waits for nothing;
        // it is ended here one pass after its last launch. A script stopped by a failure with the
        // cancel option is already done and skips this block, so it is not marked for removal.
        if (!slot.done && slot.runInProgress && slot.currentTask == -1) {
            slot.runInProgress = false;
            switch (static_cast<std::uint32_t>(s.m_nType)) {
            case SCHEDULE_ONCE:
                slot.done = true;
                // One task with m_bDelete set is enough to have the whole script removed.
                for (const auto& task : s.m_tasks)
                    slot.removeAfter = slot.removeAfter || task->m_bDelete;
                break;
            case SCHEDULE_AT_STARTUP:
            case SCHEDULE_AT_SHUTDOWN: slot.done = true; break;
            case SCHEDULE_HOURLY:
            case SCHEDULE_MINUTES:
                if (context.shutdownPending && s.m_trigger.Data3)
                    slot.done = true;
                break;
            default: break;
            }
        }
        if (!slot.done) {
            if (slot.runInProgress) {
                ContinueRun(i, now);
            } else if (IsScriptDue(s, slot.lastRun, now, context)) {
                StartRun(i, now);
            }
        }
        anyLeft = anyLeft || !slot.done;
    }
    context.firstAutoPass = false;
    return anyLeft;
}

void CSvEngine::StartRun(int i, std::time_t now) {
    CSvScript& s = *m_doc.GetScript(i);
    ScriptSlot& slot = m_slots[static_cast<std::size_t>(i)];
    const std::string user = CreatorUserPart(s.m_strCreator);
    const bool service = SchedulerMode().mode == SchedulerRunMode::Service;
    // With m_bRunLogon set, only the creator's own session runs the script, upper and lower case
    // being equal; the service skips this test.
    if (!service && s.m_bRunLogon && ::strcasecmp(user.c_str(), win::GetUserName().c_str()) != 0)
        return;
    if (s.m_bPrompt) {
        const std::string text = (user + s.m_strDescription).substr(0, 499);
        // Stamped before the question, so a refusal leaves its time here too.
        s.m_tPromptCheck = static_cast<ScheduleTime>(now);
        if (!m_questions.Prompt(text)) {
            WriteSchedulerLog("Cancel Backup " + text + " by User");
            return;
        }
    }
    if (s.m_bNotify) {
        std::string description = s.m_strDescription;
        if (!description.empty() && description.back() == '1')
            description.pop_back();
        // m_tLastRun still holds the previous run at this point; it is overwritten just below.
        if (!m_questions.Notify((user + description).substr(0, 259), s.m_tLastRun))
            return;
    }
    slot.runInProgress = true;
    slot.lastRun = s.m_tLastRun = static_cast<ScheduleTime>(now);
    ResetTasks(i);
    // The result is not looked at: a schedule file that cannot be written does not stop the run.
    m_doc.UpdateLastRun(i, static_cast<std::uint32_t>(now));
    ContinueRun(i, now);
}

void CSvEngine::ContinueRun(int i, std::time_t now) {
    const CSvScript& s = *m_doc.GetScript(i);
    ScriptSlot& slot = m_slots[static_cast<std::size_t>(i)];
    if (slot.currentTask != -1) {
        TaskRunState& t = slot.tasks[static_cast<std::size_t>(slot.currentTask)];
        const win::DWORD code = GetTaskExitCode(t.process);
        // Also one asked to close that is still there: the run goes on once it ends.
        if (code == kTaskStillActive)
            return;
        t.running = false;
        // Without the cancel option a failed task is treated like a finished one and the next task
        // starts.
        if (Failed(code) && t.cancel) {
            slot.done = true;
            UpdateTaskStatus(i);
            return;
        }
    }
    const bool service = SchedulerMode().mode == SchedulerRunMode::Service;
    const int count = static_cast<int>(std::min(slot.tasks.size(), s.m_tasks.size()));
    for (int j = 0; j < count; ++j) {
        TaskRunState& t = slot.tasks[static_cast<std::size_t>(j)];
        // Tasks up to the waited one have had their turn. With three tasks and currentTask 1, the
        // loop skips 0 and 1 and starts 2; with currentTask 2 nothing is left, and -1 lets RunPass
        // end the run.
        if (j <= slot.currentTask) {
            if (j == count - 1)
                slot.currentTask = -1;
            continue;
        }
        if (t.running)
            continue;
        const CSvTask& task = *s.m_tasks[static_cast<std::size_t>(j)];
        WriteSchedulerLog("File Transfer of " + CreatorUserPart(s.m_strCreator) + s.m_strDescription);
        const std::string parameters = task.m_strParameters + (service ? " /S" : "");
        win::DWORD error = 0, pid = 0;
        const bool started = LaunchTask(task.m_strCommand, parameters, task.m_strFolder, &error, &pid);
        // There is no process to poll, so the status is written here and later tasks are not
        // started.
        if (!started && task.m_bCancel) {
            t.status = "Failed - " + FormatSystemMessage(error) + " (" + std::to_string(error) + ")";
            t.mark = '1';
            slot.done = true;
            break;
        }
        // A start that failed without the cancel option reads as a failure.
        t.process = started ? pid : 0;
        t.cancel = task.m_bCancel != 0;
        t.running = true;
        t.startTime = now;
        // A waited task stops the loop until a later pass; tasks without m_bWait are launched one
        // after another in the same pass.
        if (task.m_bWait) {
            slot.currentTask = j;
            t.waiting = true;
            break;
        }
        slot.currentTask = -1;
        t.waiting = false;
    }
    UpdateTaskStatus(i);
}

void CSvEngine::UpdateTaskStatus(int i) {
    ScriptSlot& slot = m_slots[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < slot.tasks.size(); ++j) {
        TaskRunState& t = slot.tasks[j];
        // The flag lasts until ResetTasks, so this text stays whatever exit code the task ends
        // with.
        if (t.terminated) {
            t.status = "Terminated because maximum run time elapsed";
            t.mark = ' ';
        } else if (t.running) {
            const win::DWORD code = GetTaskExitCode(t.process);
            if (code == kTaskStillActive) {
                if (t.waiting) {
                    t.status = "Running";
                    t.mark = ' ';
                } else {
                    // A task nobody waits for counts as launched once it is seen alive, and is not
                    // followed further.
                    t.status = "Launched (0)";
                    t.running = false;
                    t.mark = '0';
                }
            } else if (Failed(code)) {
                std::string text = "Failed - " + FormatSystemMessage(code) + " (" + std::to_string(code) + ")";
                // System messages can contain line breaks; spaces in their place keep the status
                // on one line.
                for (char& c : text)
                    if (static_cast<unsigned char>(c) < 32)
                        c = ' ';
                t.status = text;
                // RunPass calls this before ContinueRun, so setting done here keeps the next task
                // from starting in the same pass.
                if (t.cancel)
                    slot.done = true;
                t.running = false;
                t.mark = '1';
            } else {
                // Reached with code 0 and with codes above 65500; the text shows 0 for both.
                t.status = t.waiting ? "Completed (0)" : "Launched (0)";
                t.running = false;
                t.mark = '0';
            }
        } else if (slot.currentTask >= 0 && static_cast<int>(j) > slot.currentTask && slot.runInProgress) {
            t.status = "Waiting";
            t.mark = ' ';
        }
    }
}

void CSvEngine::RemoveFinishedScripts(CScheduleCommands& commands) {
    // The names are copied before anything is deleted, because a deletion would shift the
    // positions that tie slots to scripts.
    std::vector<ScheduleCopyData> finished;
    for (std::size_t i = 0; i < m_slots.size() && static_cast<int>(i) < m_doc.GetScriptCount(); ++i) {
        if (!m_slots[i].removeAfter)
            continue;
        ScheduleCopyData r;
        r.Command = SCHEDULE_CMD_DELETE;
        r.Creator = m_doc.GetScript(static_cast<int>(i))->m_strCreator;
        r.Description = m_doc.GetScript(static_cast<int>(i))->m_strDescription;
        finished.push_back(r);
    }
    bool deleted = false;
    // The call stands left of the ||, so it is made for each entry even after one has succeeded.
    for (const ScheduleCopyData& r : finished)
        deleted = commands.DeleteScriptFromData(r) || deleted;
    if (deleted)
        Init();
}

// Also true when the schedule has no shutdown scripts at all.
bool CSvEngine::ShutdownScriptsDone() const {
    for (std::size_t i = 0; i < m_slots.size() && static_cast<int>(i) < m_doc.GetScriptCount(); ++i)
        if (m_doc.GetScript(static_cast<int>(i))->m_nType == static_cast<std::int32_t>(SCHEDULE_AT_SHUTDOWN) &&
            !m_slots[i].done)
            return false;
    return true;
}
