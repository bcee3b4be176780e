// CSvEngine: the scheduling engine's passes over the document's scripts.
// Each pass tests every script that is not running (duetest.h), starts the
// runs that are due and carries the running ones on: tasks start in order
// through the task launcher, a waited task holds its script until it ends,
// exit codes give the status texts and marks, an overdue task is asked to
// close, and a failure of a task with the cancel option stops its script.
//
// Model: runs on the user-interface thread; the clock and the pass's flags
// come from outside (the host's timer, tests). One slot per script and one
// task state per task, as many as the schedule has. The questions before a
// run (prompt, notify) go through ScheduleQuestions and are answered before
// the pass goes on; no other message is served meanwhile.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "scheduler/duetest.h"
#include "scheduler/svdoc.h"

class CScheduleCommands;

struct TaskRunState {
    win::DWORD process = 0;
    std::time_t startTime = 0;
    bool running = false;
    bool terminated = false;
    bool cancel = false;
    bool waiting = false;
    std::string status;
    char mark = ' ';
};

struct ScriptSlot {
    int currentTask = -1;
    bool runInProgress = false;
    bool done = false;
    bool removeAfter = false;
    ScheduleTime lastRun = 0;
    std::vector<TaskRunState> tasks;
};

// What is asked before a run; the answers allow it (non-zero) or not.
class ScheduleQuestions {
public:
    virtual ~ScheduleQuestions() = default;
    virtual int Prompt(const std::string& text) = 0;
    virtual int Notify(const std::string& text, ScheduleTime lastRun) = 0;
};

// Under the service nobody sees a question: the countdown runs the script,
// the reminder does not; both are logged.
class UnattendedQuestions final : public ScheduleQuestions {
public:
    int Prompt(const std::string& text) override;
    int Notify(const std::string& text, ScheduleTime lastRun) override;
};

class CSvEngine {
public:
    CSvEngine(CSvDoc& doc, ScheduleQuestions& questions) : m_doc(doc), m_questions(questions) {}

    void Init();
    void ResetTasks(int script);
    // One pass at the given time; TRUE while any slot is not done.
    bool RunPass(std::time_t now, DueContext& context);
    // Deletes the finished run-once scripts through the commands (saved).
    void RemoveFinishedScripts(CScheduleCommands& commands);
    bool ShutdownScriptsDone() const;

    const std::vector<ScriptSlot>& Slots() const { return m_slots; }

private:
    void StartRun(int i, std::time_t now);
    void ContinueRun(int i, std::time_t now);
    void UpdateTaskStatus(int i);
    void CloseOverdueTasks(int i, std::time_t now);

    CSvDoc& m_doc;
    ScheduleQuestions& m_questions;
    std::vector<ScriptSlot> m_slots;
};

// The creator without its leading "Harborline".
std::string CreatorUserPart(const std::string& creator);
