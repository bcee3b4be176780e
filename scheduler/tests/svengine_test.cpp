// The engine's passes on a clock the test gives, with real children:
// waited and unwaited tasks, exit codes and their texts, a failure that
// stops its script, an overdue task asked to close, " /S" under the
// service, and a finished run-once script leaving the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/base/process.h"
#include "platform/base/sync.h"
#include "scheduler/tasklauncher.h"
#include "scheduler/schedulecommands.h"
#include "scheduler/schedulerfolders.h"
#include "scheduler/schedulermode.h"
#include "scheduler/svengine.h"
#include "schedulertestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using hrbl::testing::ReadFile;
using hrbl::testing::TestPath;

namespace {

// Takes the place of the user: every question is answered at once with the preset answer and its
// text is kept. An answer of 1 lets the run go on, 0 cancels it.
class Answers final : public ScheduleQuestions {
public:
    int Prompt(const std::string& text) override {
        // The prefix tells prompts from reminders, so one list shows both kinds in the order they
        // were asked.
        asked.push_back("prompt " + text);
        return answer;
    }
    int Notify(const std::string& text, ScheduleTime) override {
        asked.push_back("notify " + text);
        return answer;
    }
    int answer = 1;
    std::vector<std::string> asked;
};

// Writes an executable shell script and returns its path, ready to be a task's command. The body
// brings its own line ends.
std::string Script(const std::string& name, const std::string& body) {
    const std::string path = TestPath("bin/" + name);
    hrbl::testing::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
}

// With cancel set, a failure of this task keeps the script's later tasks from starting.
std::unique_ptr<CSvTask> Task(const std::string& command, bool wait, bool cancel = false, const std::string& parameters = "") {
    auto t = std::make_unique<CSvTask>();
    t->m_strCommand = command;
    t->m_strParameters = parameters;
    t->m_bWait = wait;
    t->m_bCancel = cancel;
    return t;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override { SetSchedulerMode(SchedulerRunMode::Auto); }
    // Puts the mode back to User even after a test that switched to Service halfway, so the next
    // test does not inherit it.
    void TearDown() override { SetSchedulerMode(SchedulerRunMode::User); }

    // Adds a daily script that is already due, its start lying an hour before m_now. The document
    // takes ownership; the returned reference lets a test add tasks or change fields afterwards,
    // as long as the script stays in the document.
    CSvScript& AddDaily(const std::string& description) {
        auto s = std::make_unique<CSvScript>();
        s->m_strDescription = description;
        // Only "bob" of this creator appears in the texts the tests expect, placed directly before
        // the description, as in "bobnightly".
        s->m_strCreator = "Harborlinebob";
        s->m_nType = SCHEDULE_DAILY;
        s->m_trigger.Data1 = 1;
        s->m_tStartDate = s->m_tStartTime = static_cast<ScheduleTime>(m_now - 3600);
        CSvScript& ref = *s;
        m_doc.InsertScript(std::move(s));
        return ref;
    }
    // Passes until the condition holds, the clock standing still.
    bool PassUntil(const std::function<bool()>& condition) {
        // The pass comes before each check, as the slots change only while the engine runs.
        // Children need real time although m_now stands still, so the loop repeats until the bound
        // of WaitFor.
        return schedtest::WaitFor([&] {
            m_engine.RunPass(m_now, m_context);
            return condition();
        });
    }

    // Read once per test; later moments are given as m_now plus seconds, so no test has to wait
    // for real minutes.
    std::time_t m_now = std::time(nullptr);
    CSvDoc m_doc;
    Answers m_answers;
    // Built from the document and the answers, so it has to be declared after both.
    CSvEngine m_engine{m_doc, m_answers};
    DueContext m_context;
};

} // namespace

TEST_F(Engine, TasksRunInOrderAndAFailureWithCancelStopsTheScript) {
    const std::string order = TestPath("order.txt");
    CSvScript& s = AddDaily("nightly");
    // Each script appends its name to one file, so the file shows both the order and which tasks
    // ran at all.
    s.InsertTask(Task(Script("first", "echo first >> '" + order + "'\nexit 0\n"), true));
    s.InsertTask(Task(Script("second", "echo second >> '" + order + "'\nexit 2\n"), true, true));
    s.InsertTask(Task(Script("third", "echo third >> '" + order + "'\n"), false));
    // Init comes after the script and its tasks are complete; the slots looked at below stand for
    // the document's scripts in order.
    m_engine.Init();
    ASSERT_TRUE(PassUntil([&] { return m_engine.Slots()[0].done; }));
    EXPECT_EQ(ReadFile(order), "first\nsecond\n");
    const auto& tasks = m_engine.Slots()[0].tasks;
    EXPECT_EQ(tasks[0].status, "Completed (0)");
    // The mark is '0' for a task that succeeded, '1' for one that failed and a blank for one that
    // never started.
    EXPECT_EQ(tasks[0].mark, '0');
    // Exit codes read as system error codes, as the status has always shown them.
    EXPECT_EQ(tasks[1].status, "Failed - The system cannot find the file specified. (2)");
    EXPECT_EQ(tasks[1].mark, '1');
    EXPECT_EQ(tasks[2].mark, ' ');
    EXPECT_NE(schedtest::LogText(false).find("User Scheduler - File Transfer of bobnightly"), std::string::npos);
    // The run's time went to the file's "LastRun" of that script.
    EXPECT_EQ(s.m_tLastRun, static_cast<ScheduleTime>(m_now));
}

TEST_F(Engine, AnOverdueTaskIsAskedToCloseAndMarkedTerminated) {
    CSvScript& s = AddDaily("long");
    // With exec the shell becomes the sleep itself, so the launched id is that of the process the
    // signal has to end.
    auto t = Task(Script("sleeper", "exec sleep 60\n"), true);
    t->m_bEndTask = 1;
    // Hours stay unset, so the limit is one minute: 59 seconds after the start the task still
    // counts as running, at 60 it is overdue.
    t->m_nEndTaskMins = 1;
    s.InsertTask(std::move(t));
    m_engine.Init();
    m_engine.RunPass(m_now, m_context);
    ASSERT_TRUE(m_engine.Slots()[0].tasks[0].running);
    // Taken while the task runs, so the checks at the end do not depend on what the slot holds
    // after the task was given up.
    const win::DWORD pid = m_engine.Slots()[0].tasks[0].process;
    m_engine.RunPass(m_now + 59, m_context);
    EXPECT_EQ(m_engine.Slots()[0].tasks[0].status, "Running");
    m_engine.RunPass(m_now + 60, m_context);
    EXPECT_EQ(m_engine.Slots()[0].tasks[0].status, "Terminated because maximum run time elapsed");
    // The engine only asks the child to close, so its real end is waited for apart from the slot's
    // status. SIGTERM then shows as 143.
    EXPECT_EQ(win::WaitForProcess(pid, 20000), win::WAIT_OBJECT_0);
    EXPECT_EQ(GetTaskExitCode(pid), 128u + 15u);
}

TEST_F(Engine, QuestionsServiceParametersAndRunOnceRemoval) {
    const std::string args = TestPath("args.txt");
    // Prints each argument in brackets, which shows where one ends: the quoted path with its blank
    // has to arrive as a single argument.
    const std::string record = Script("record", "printf '[%s]' \"$@\" > '" + args + "'\n");
    CSvScript& asked = AddDaily("asked1");
    asked.m_bPrompt = 1;
    asked.m_bNotify = 1;
    asked.InsertTask(Task(record, true, false, "/Q \"/tmp/job one.ini\""));
    // The refused prompt ends the matter: the reminder is not asked although it is switched on,
    // and no run begins.
    m_answers.answer = 0;
    m_engine.Init();
    m_engine.RunPass(m_now, m_context);
    EXPECT_EQ(m_answers.asked, std::vector<std::string>{"prompt bobasked1"});
    EXPECT_NE(schedtest::LogText(false).find("Cancel Backup bobasked1 by User"), std::string::npos);
    EXPECT_FALSE(m_engine.Slots()[0].runInProgress);

    // Under the service: " /S" after the parameters; the reminder text
    // drops a trailing 1.
    SetSchedulerMode(SchedulerRunMode::Service);
    m_answers.answer = 1;
    m_answers.asked.clear();
    // Puts the prompt's check time back to its unset value, so the question can come up again at
    // the same clock time.
    asked.m_tPromptCheck = ScheduleTimeNotSet();
    // The same script now runs through: prompt, reminder, then the task with its extra argument.
    ASSERT_TRUE(PassUntil([&] { return m_engine.Slots()[0].tasks[0].mark == '0'; }));
    EXPECT_EQ(m_answers.asked, (std::vector<std::string>{"prompt bobasked1", "notify bobasked"}));
    EXPECT_EQ(ReadFile(args), "[/Q][/tmp/job one.ini][/S]");

    // A run-once script with the delete option leaves the schedule after its run.
    SetSchedulerMode(SchedulerRunMode::Auto);
    CSvScript& once = AddDaily("once");
    once.m_nType = SCHEDULE_ONCE;
    auto t = Task("/bin/true", true);
    t->m_bDelete = 1;
    once.InsertTask(std::move(t));
    // The file has to hold both scripts first; otherwise finding one in it at the end would not
    // prove a removal.
    ASSERT_TRUE(m_doc.SaveSchedule());
    // Called again because a script was added; the new one is then slot 1.
    m_engine.Init();
    ASSERT_TRUE(PassUntil([&] { return m_engine.Slots()[1].removeAfter; }));
    CScheduleCommands commands(m_doc);
    // The passes only flag the script. Removal is a separate step through the commands, after the
    // pass, and covers the list and the file.
    m_engine.RemoveFinishedScripts(commands);
    EXPECT_EQ(m_doc.GetScriptCount(), 1);
    // A second document reads the file afresh, so the check does not rest on the list in memory.
    CSvDoc reread;
    ASSERT_EQ(reread.AccessScheduleFile(GetScheduleSavePath(false), SCHEDULE_FILE_LOAD), 1);
    EXPECT_EQ(reread.GetScriptCount(), 1);
}
