// The scheduler program itself, run as the main program runs it: its
// modes (window class, log, prefix, start entry), one scheduler of each
// kind, the schedule watch of a scheduler started on its own, its end on a
// stop signal, and the system modes keeping off the user's files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <ctime>

#include <filesystem>
#include <thread>

#include "platform/base/folders.h"
#include "platform/base/localtime.h"
#include "scheduler/schedulermode.h"
#include "scheduler/schedulerstartup.h"
#include "scheduler/svdoc.h"
#include "schedulertestsupport.h"
#include "shared/schedulerfiles.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using namespace schedtest;
namespace fs = std::filesystem;

namespace {

// Starts real scheduler processes and watches them from outside, through their window endpoints,
// their logs and their exit codes. A test usually starts one, waits until its endpoint or a log
// line shows that it is up, asks it to quit by window class and then collects the exit code. Since
// the processes run on their own, conditions are polled with WaitFor; a log is read directly once
// the process that writes it has ended. The fixture installs the service fakes first, because a
// scheduler started with "-s" also installs the service.
class Hrblsche : public ::testing::Test {
protected:
    void SetUp() override { InstallServiceFakes(); }
    void TearDown() override {
        // A failed assertion leaves the test body before its own quit call, so all the window
        // classes used by these tests are asked again here.
        for (const char* c : {"HRBLScheduler", "HRBLSchedulerS", "HRBLScheduler1", "HRBLSchedulerS1", "HRBLScheduler2",
                              "HRBLSchedulerS2"})
            QuitSchedulers(c);
    }
    static Process Start(std::vector<std::string> args) {
        // The program's path goes in front, as the first word of the command line.
        args.insert(args.begin(), SchedulerProgram());
        return Process(args);
    }
    static bool HasEndpoint(const char* windowClass, pid_t pid) {
        // Comparing process ids tells the scheduler just started from another one with the same
        // window class.
        for (unsigned p : EndpointProcesses(windowClass))
            if (static_cast<pid_t>(p) == pid)
                return true;
        return false;
    }
};

// The user's schedule with n scripts, written as another scheduler would.
void WriteSchedule(bool system, int scripts) {
    CSvDoc doc;
    for (int i = 0; i < scripts; ++i)
        doc.InsertScript(SampleScript(i, 1));
    // A failed ASSERT returns from this helper only; the calling test goes on and fails at its
    // later waits.
    ASSERT_EQ(doc.AccessScheduleFile(ScheduleFilePath(system), SCHEDULE_FILE_SAVE), 1);
}

} // namespace

TEST_F(Hrblsche, EachSwitchOpensItsWindowAndLogsUnderItsPrefix) {
    struct Case {
        std::vector<std::string> args;
        const char* windowClass;
        bool system;
        std::string entry;
    };
    const std::string user = win::GetUserName();
    // The rows also show that a switch may begin with "-" or "/", that its case doesn't matter,
    // that further arguments are ignored and that an unknown switch starts the plain scheduler.
    const Case cases[] = {
        {{"-V"}, "HRBLSchedulerS", true, "System Scheduler - Start Service Scheduler in " + user + "\r\n"},
        {{"-v", "extra"}, "HRBLSchedulerS", true, "System Scheduler - Start Service Scheduler in " + user + "\r\n"},
        {{"/s"}, "HRBLScheduler", false, "User Scheduler - Start Auto Scheduler in " + user + "\r\n"},
        {{"-x"}, "HRBLScheduler", false, "User Scheduler - Start Scheduler in " + user + "\r\n"},
        {{"-a"}, "HRBLScheduler1", false, "Show User Scheduler - Load Schedule\r\n"},
        {{"/B"}, "HRBLSchedulerS1", true, "Show System Scheduler - Load Schedule\r\n"},
        {{"-c"}, "HRBLScheduler2", false, "Set User Scheduler - Load Schedule\r\n"},
        {{"-d"}, "HRBLSchedulerS2", true, "Set System Scheduler - Load Schedule\r\n"},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.front();
        // Removes lines of earlier rows, so a count of 1 can come only from this start.
        fs::remove(ScheduleLogPath(c.system));
        Process p = Start(c.args);
        ASSERT_TRUE(WaitFor([&] { return HasEndpoint(c.windowClass, p.Pid()); })) << what;
        EXPECT_TRUE(WaitFor([&] { return LogCount(c.system, c.entry) == 1; })) << what << LogText(c.system);
        EXPECT_EQ(LogText(!c.system).find(what), std::string::npos);
        // The scheduler must be gone before the next row, because several rows share a window
        // class and a second scheduler of the same kind would stop at once.
        QuitSchedulers(c.windowClass);
        EXPECT_EQ(p.Wait(), 0) << what;
        EXPECT_EQ(LogCount(c.system, "Scheduler Close\r\n"), 1) << what;
    }
}

TEST_F(Hrblsche, OneSchedulerOfEachKindRunsAndTheOthersEndAtOnce) {
    Process first = Start({"-s"});
    ASSERT_TRUE(WaitFor([&] { return HasEndpoint("HRBLScheduler", first.Pid()); }));
    // The surplus scheduler ends with 0: finding another one running is not an error.
    EXPECT_EQ(schedtest::Run({SchedulerProgram(), "-s"}), 0);
    EXPECT_EQ(LogCount(false, "User Scheduler - The instance exists in this session, stop new instance.\r\n"), 1);
    // The other kind and the set modes run beside it.
    Process system = Start({"-v"});
    Process set = Start({"-c"});
    EXPECT_TRUE(WaitFor([&] { return HasEndpoint("HRBLSchedulerS", system.Pid()); }));
    EXPECT_TRUE(WaitFor([&] { return HasEndpoint("HRBLScheduler2", set.Pid()); }));
    EXPECT_TRUE(first.Running());
    QuitSchedulers("HRBLScheduler");
    EXPECT_EQ(first.Wait(), 0);

    // Two started at once leave one.
    Process a = Start({"-s"});
    Process b = Start({"-s"});
    // Which of the two gives way is left open; the wait ends as soon as either has.
    ASSERT_TRUE(WaitFor([&] { return !a.Running() || !b.Running(); }));
    EXPECT_TRUE(WaitFor([&] { return EndpointProcesses("HRBLScheduler").size() == 1; }));
    // The two values must differ, so exactly one is still running.
    EXPECT_NE(a.Running(), b.Running());
    // One line comes from the refused start further up and one from this pair, both in the same
    // log.
    EXPECT_EQ(LogCount(false, "The instance exists in this session, stop new instance."), 2);
}

TEST_F(Hrblsche, ALogAboveItsLimitIsDeletedAtStartAndOneAtItStays) {
    // The limit itself and one byte more, so the test pins on which side of the comparison 1024000
    // falls.
    for (std::size_t size : {std::size_t(1024000), std::size_t(1024001)}) {
        hrbl::testing::WriteFile(ScheduleLogPath(false), std::string(size, 'x'));
        Process p = Start({"-c"});
        ASSERT_TRUE(WaitFor([&] { return HasEndpoint("HRBLScheduler2", p.Pid()); }));
        QuitSchedulers("HRBLScheduler2");
        EXPECT_EQ(p.Wait(), 0);
        const std::size_t now = LogText(false).size();
        // Above the limit the old content is gone and a few new lines remain. At the limit the
        // file must have grown beyond its old size, which shows it was kept and written to.
        if (size > 1024000)
            EXPECT_LT(now, std::size_t(1000)) << "trimmed";
        else
            EXPECT_GT(now, size) << "kept and appended to";
    }
}

TEST_F(Hrblsche, TheSystemModesNeverTouchTheUserFiles) {
    for (const char* mode : {"-v", "-b", "-d"}) {
        Process p = Start({mode});
        ASSERT_TRUE(WaitFor([&] { return LogCount(true, "Load Schedule") > 0; })) << mode;
        // Asks all three system classes, so the loop needs no table of which mode opens which
        // window.
        for (const char* c : {"HRBLSchedulerS", "HRBLSchedulerS1", "HRBLSchedulerS2"})
            QuitSchedulers(c);
        EXPECT_EQ(p.Wait(), 0) << mode;
        // Otherwise the next mode's wait would be met at once by this mode's line.
        fs::remove(ScheduleLogPath(true));
    }
    EXPECT_FALSE(fs::exists(win::DataFolder() + "/main3.osl"));
    EXPECT_FALSE(fs::exists(win::DataFolder() + "/Log"));
}

TEST_F(Hrblsche, AnAutoStartedSchedulerReloadsWhenAnotherProcessWritesItsSchedule) {
    // The schedule exists before the start, so the first load reads it and the later write is a
    // change to a known file.
    WriteSchedule(false, 1);
    Process automatic = Start({"-s"});
    // The second write must come after the first load; written earlier, it could be taken in by
    // that load and trigger nothing.
    ASSERT_TRUE(WaitFor([&] { return LogCount(false, "User Scheduler - Load Schedule") == 1; }));
    // Its start-up writes into the data folder too (service log, session
    // entry); none of that is a change of the schedule.
    ASSERT_TRUE(WaitFor([&] { return !FakeCalls().empty(); }));
    WriteSchedule(false, 2);
    EXPECT_TRUE(WaitFor([&] { return LogCount(false, "User Scheduler - Trigger file event") == 1; })) << LogText(false);
    EXPECT_TRUE(WaitFor([&] { return LogCount(false, "User Scheduler - Load Schedule") == 2; }));
    const std::string log = LogText(false);
    // The last load stands after the trigger in the log, so the reload followed the event.
    EXPECT_LT(log.rfind("Trigger file event"), log.rfind("Load Schedule"));
    // The service manager's stop: closed as by "/Quit".
    ::kill(automatic.Pid(), SIGTERM);
    // SIGTERM ends in an orderly close with code 0 and the usual closing line, not in death by
    // signal.
    EXPECT_EQ(automatic.Wait(), 0);
    EXPECT_EQ(LogCount(false, "User Scheduler - Scheduler Close"), 1);

    // One started by hand does not watch.
    fs::remove(ScheduleLogPath(false));
    Process interactive = Start({});
    ASSERT_TRUE(WaitFor([&] { return LogCount(false, "Load Schedule") == 1; }));
    WriteSchedule(false, 3);
    QuitSchedulers("HRBLScheduler");
    EXPECT_EQ(interactive.Wait(), 0);
    // The process has ended by now, so no late event can still be logged.
    EXPECT_EQ(LogCount(false, "Trigger file event"), 0);
}

TEST_F(Hrblsche, ADueScriptRunsItsTaskAndRecordsTheRun) {
    const std::string marker = hrbl::testing::TestPath("ran.txt");
    const std::string program = hrbl::testing::TestPath("bin/task");
    // The task prints each argument followed by a bar, which makes the borders between arguments
    // visible in the marker.
    hrbl::testing::WriteFile(program, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker + "'\n");
    ::chmod(program.c_str(), 0700);
    // Taken before the scheduler starts, so a run it records can't be earlier than this.
    std::time_t now = std::time(nullptr);
    std::tm midnight{};
    ::localtime_r(&now, &midnight);
    // Midnight today serves as start date and start time, so the daily script is due at whatever
    // hour the test runs.
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    const ScheduleTime today = static_cast<ScheduleTime>(std::mktime(&midnight));
    {
        CSvDoc doc;
        auto script = std::make_unique<CSvScript>();
        script->m_strDescription = "nightly";
        // The log line expected further down shows the user name without this prefix.
        script->m_strCreator = "Harborline" + win::GetUserName();
        script->m_nType = SCHEDULE_DAILY;
        script->m_trigger.Data1 = 1;
        script->m_tStartDate = script->m_tStartTime = today;
        auto task = std::make_unique<CSvTask>();
        task->m_strCommand = program;
        // The quotes keep the blank inside one argument, so the marker must read "/Q|/tmp/my
        // job.ini|" with two bars and not three.
        task->m_strParameters = "/Q \"/tmp/my job.ini\"";
        task->m_bWait = 1;
        script->InsertTask(std::move(task));
        doc.InsertScript(std::move(script));
        ASSERT_EQ(doc.AccessScheduleFile(ScheduleFilePath(false), SCHEDULE_FILE_SAVE), 1);
    }
    Process scheduler = Start({"-s"});
    ASSERT_TRUE(WaitFor([&] { return hrbl::testing::ReadFile(marker) == "/Q|/tmp/my job.ini|"; }))
        << LogText(false);
    EXPECT_EQ(LogCount(false, "User Scheduler - File Transfer of " + win::GetUserName() + "nightly"), 1);
    // The run's time is in the file, and the scheduler's own write was no change to reload.
    CSvDoc reread;
    ASSERT_TRUE(WaitFor([&] {
        // Empties the document before each attempt, so script 0 comes from the load that follows.
        reread.DeleteAllScripts();
        // The load is tested first, because GetScript(0) needs a script to be there.
        return reread.AccessScheduleFile(ScheduleFilePath(false), SCHEDULE_FILE_LOAD) == 1 &&
               reread.GetScript(0)->m_tLastRun >= static_cast<ScheduleTime>(now);
    }));
    // Checked after the run's time was seen in the file, that is, after the scheduler's own write.
    EXPECT_EQ(LogCount(false, "Trigger file event"), 0);
    QuitSchedulers("HRBLScheduler");
    EXPECT_EQ(scheduler.Wait(), 0);
}
