// The scheduler link against hrblsche-double, a stand-in program that
// answers over the same transport: the exact records each submission
// sends, the set-mode instances started hidden with their switch, "/Close"
// after each, a running scheduler used directly, and the scheduler switch.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/options.h"
#include "core/schedulerlink.h"
#include "shared/queueitem.h"
#include "platform/base/folders.h"
#include "platform/base/localtime.h"
#include "platform/base/modal.h"
#include "platform/base/process.h"
#include "platform/base/registry.h"
#include "platform/base/sync.h"
#include "platform/ui/endpoint.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/schedulecopydata.h"

namespace {

using win::modal_testing::Script;

// One line of the double's log, as in "<pid> record HRBLScheduler2 <size> <hex>". The kinds the
// tests meet are "start", "record" and "text"; what follows the class depends on the kind.
struct Event {
    std::string pid, kind, cls, rest;
};

// The scheduler is a separate process, so tests judge it by files in m_state: the double appends
// what it receives to received.log and looks up known schedules in the other file. Environment
// variables tell the link which program to start and the double where that folder is.
class SchedulerLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        TheApp(); // the program's texts
        m_state = win::TempFolder() + "/scheduler-state";
        ASSERT_TRUE(win::CreateFolderPath(m_state, 0700));
        ::setenv("HRBL_TEST_SCHEDULER_STATE", m_state.c_str(), 1);
        ::setenv("HRBL_SCHEDULER_PATH", HRBL_SCHEDULER_DOUBLE, 1);
    }
    void TearDown() override {
        ::setenv("HRBL_SCHEDULER_PATH", "/nonexistent/hrblsche", 1); // never the real one beside the tests
        // Waits for processes a test started itself, so that none is still running when the next
        // test begins. The wait ends after 20 seconds at the latest.
        for (win::DWORD pid : m_started)
            win::WaitForProcess(pid, 20000);
    }

    // Reads the log from its beginning on every call, so positions count from the start of the
    // test, not from the last call. Without a log file the list is empty.
    std::vector<Event> Events() {
        std::vector<Event> events;
        std::ifstream in(m_state + "/received.log");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            Event e;
            s >> e.pid >> e.kind >> e.cls;
            std::getline(s, e.rest);
            // getline leaves the separating blank in front of the rest. One blank is removed and
            // no more, so texts with spaces of their own stay as they were sent.
            if (!e.rest.empty() && e.rest[0] == ' ')
                e.rest.erase(0, 1);
            events.push_back(e);
        }
        return events;
    }

    // The kinds and texts of the log, with records as "record <command>".
    std::vector<std::string> Summary() {
        std::vector<std::string> out;
        for (const Event& e : Events()) {
            if (e.kind == "record")
                out.push_back(e.cls + " record " + std::to_string(Record(e).Command));
            else
                out.push_back(e.cls + " " + e.kind + " " + e.rest);
        }
        return out;
    }

    // The rest of a record line is its size and then its bytes as hex digits. A wrong size or a
    // failed decode marks the test as failed but still returns a record, so the caller goes on.
    static ScheduleCopyData Record(const Event& e) {
        std::istringstream s(e.rest);
        std::size_t size = 0;
        std::string hex;
        s >> size >> hex;
        std::vector<std::uint8_t> bytes;
        // Two digits make one byte, so "0A" becomes 10. The i + 1 bound keeps an odd last digit
        // from being read as a pair.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        ScheduleCopyData r;
        EXPECT_EQ(size, kScheduleCopyDataSize);
        EXPECT_TRUE(DecodeScheduleCopyData(bytes.data(), bytes.size(), r));
        return r;
    }

    // Gives the bytes without decoding them, so a comparison also covers parts of the record that
    // a decoded structure might not show.
    static std::vector<std::uint8_t> RecordBytes(const Event& e) {
        std::istringstream s(e.rest);
        std::size_t size = 0;
        std::string hex;
        s >> size >> hex;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }

    // Makes the double know a schedule before the test asks for it. The tests use 'U' where the
    // system flag is false and 'S' where it is true. The creator has to be the one the link sends,
    // and appending allows several entries.
    void AddStored(char kind, const std::string& name) {
        std::ofstream out(m_state + "/schedules", std::ios::app);
        out << kind << '\t' << GetScheduleCreator() << '\t' << name << '\n';
    }

    // Fixed values that the tests find again in the record sent. Fields not set here are zero from
    // the initialization.
    static QueueItem Task(const char* name, win::DWORD type) {
        QueueItem task{};
        std::snprintf(task.TaskName, sizeof task.TaskName, "%s", name);
        task.StartTime = 0x6C1D;
        task.StartDate = 0x5A2B;
        task.HasEnd = 1;
        task.EndDate = 0x5B01;
        task.Type = type;
        // Trigger holds two little-endian numbers, so setting bytes 0 and 4 sets their low bytes.
        // 0x41 has bits 0 and 6 set, the first and last day of the week.
        task.Trigger[0] = 2;    // Data1: every 2 weeks
        task.Trigger[4] = 0x41; // Data2: Sunday and Saturday
        // The blank in the path is on purpose: it shows whether the link puts quotes around the
        // file name in the parameters.
        std::snprintf(task.TaskFile, sizeof task.TaskFile, "%s", "/data/Schedule/nightly job.ini");
        return task;
    }

    std::string m_state;
    std::vector<win::DWORD> m_started;
};

TEST_F(SchedulerLinkTest, ANewScheduleStartsTwoHiddenSetModeInstancesAndSendsTheExactRecords) {
    QueueItem task = Task("nightly", SCHEDULE_WEEKLY);
    SubmitSchedule(task, false);

    // Command 3 asks whether the name exists and command 0 adds it. The double knows no such
    // schedule, so no question is asked in between.
    std::vector<std::string> expected = {
        "HRBLScheduler2 start show=0 args=1", "HRBLScheduler2 record 3", "HRBLScheduler2 text /Close",
        "HRBLScheduler2 start show=0 args=1", "HRBLScheduler2 record 0", "HRBLScheduler2 text /Close",
    };
    EXPECT_EQ(Summary(), expected);
    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_NE(events[0].pid, events[3].pid); // one instance per record

    // The check record: command and names only, every other byte zero.
    ScheduleCopyData check;
    check.Command = SCHEDULE_CMD_CHECK;
    // Put together here and not taken from GetScheduleCreator, so a change in that function would
    // show up as a different record.
    check.Creator = "Harborline" + win::GetUserName();
    check.Description = "nightly";
    ScheduleCopyDataBytes checkBytes = EncodeScheduleCopyData(check);
    EXPECT_EQ(RecordBytes(events[1]), std::vector<std::uint8_t>(checkBytes.begin(), checkBytes.end()));

    // The add record, byte for byte.
    ScheduleCopyData add;
    add.Command = SCHEDULE_CMD_ADD;
    add.Creator = check.Creator;
    add.Description = "nightly";
    // The date in the upper half and the time in the lower: 0x5A2B shifted left by 16 bits, plus
    // 0x6C1D.
    add.StartDateTime = 0x5A2B6C1Du;
    add.StartDate = 0x5A2B;
    add.End = 1;
    add.EndDate = 0x5B01;
    add.Type = SCHEDULE_WEEKLY;
    add.Trigger.Data1 = 2;
    add.Trigger.Data2 = 0x41;
    add.TaskDescription = "FTP File Transfer";
    // The scheduled command is the running program itself, which in this test is the test program.
    add.TaskCommand = win::ModulePath();
    add.Parameters = "/Q \"/data/Schedule/nightly job.ini\"";
    add.Folder = GetProgramFolder();
    add.WindowStyle = 3;
    add.Delete = 0;
    ScheduleCopyDataBytes addBytes = EncodeScheduleCopyData(add);
    EXPECT_EQ(RecordBytes(events[4]), std::vector<std::uint8_t>(addBytes.begin(), addBytes.end()));
    // The double has kept the added schedule. This check starts a further instance, so it comes
    // after the events were read and counted.
    EXPECT_TRUE(ScheduleExists("nightly", false));
}

TEST_F(SchedulerLinkTest, AnExistingRunOnceScheduleIsReplacedByDeleteAndAdd) {
    AddStored('U', "once");
    // The answer is queued before the call that asks. The zero pending scripts at the end prove
    // that the question really came up.
    Script(win::ModalKind::MessageBox, "overwrite", {win::IDYES, {}});
    SubmitSchedule(Task("once", SCHEDULE_ONCE), false);
    // Check, delete, add: commands 3, 2 and 0, each through an instance of its own. The submitted
    // type decides this; the weekly task in the next test is edited with command 1 instead.
    std::vector<std::string> expected = {
        "HRBLScheduler2 start show=0 args=1", "HRBLScheduler2 record 3", "HRBLScheduler2 text /Close",
        "HRBLScheduler2 start show=0 args=1", "HRBLScheduler2 record 2", "HRBLScheduler2 text /Close",
        "HRBLScheduler2 start show=0 args=1", "HRBLScheduler2 record 0", "HRBLScheduler2 text /Close",
    };
    EXPECT_EQ(Summary(), expected);
    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 9u);
    // Third group of three events: its start is at 6, its record at 7 and its "/Close" at 8.
    ScheduleCopyData add = Record(events[7]);
    EXPECT_EQ(add.Delete, 1u); // run once: removed after its run
    EXPECT_EQ(add.Type, SCHEDULE_ONCE);
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

TEST_F(SchedulerLinkTest, ARunningSchedulerGetsTheRecordsAndTheSwitchOffSendsItQuit) {
    AddStored('U', "weekly");
    win::DWORD pid = win::StartProcess({HRBL_SCHEDULER_DOUBLE}, std::string(), win::SW_HIDE);
    ASSERT_NE(pid, 0u);
    // Noted before the next assertion, so TearDown still waits for the process if the test stops
    // early.
    m_started.push_back(pid);
    // The scheduler has to be up before anything is submitted, so that the link finds it and
    // doesn't start a set-mode instance.
    ASSERT_EQ(win::WaitForInputIdle(pid, 60000), win::WAIT_OBJECT_0);

    // An existing schedule of another kind is edited; "No" sends nothing more.
    Script(win::ModalKind::MessageBox, "overwrite", {win::IDNO, {}});
    SubmitSchedule(Task("weekly", SCHEDULE_WEEKLY), false);
    Script(win::ModalKind::MessageBox, "overwrite", {win::IDYES, {}});
    SubmitSchedule(Task("weekly", SCHEDULE_WEEKLY), false);
    // One start for the whole test and no "/Close", since the scheduler has to keep running. The
    // first submission ends after its check because of "No"; the second sends its check and then
    // the edit, command 1.
    std::vector<std::string> expected = {
        "HRBLScheduler start show=0 args=0", "HRBLScheduler record 3", "HRBLScheduler record 3",
        "HRBLScheduler record 1",
    };
    EXPECT_EQ(Summary(), expected);
    EXPECT_EQ(Record(Events()[3]).Delete, 0u);

    // Switching off with no tray icon of its own: it receives "/Quit" and ends.
    g_optTrayIconScheduler = 0;
    // StartUsingScheduler is a switch, so the value has to be 1 beforehand for the call to turn it
    // off.
    EXPECT_EQ(ReadAutoScheduler(), 1u);
    StartUsingScheduler(nullptr);
    // Restored before the next checks, because the option is a global that later tests share.
    g_optTrayIconScheduler = 1;
    // Waiting for the end first also means the double has written its last log line by the time
    // Summary reads it.
    EXPECT_EQ(win::WaitForProcess(pid, 20000), win::WAIT_OBJECT_0);
    EXPECT_EQ(Summary().back(), "HRBLScheduler text /Quit");
}

TEST_F(SchedulerLinkTest, TheSystemSchedulerAlwaysGetsASetModeInstance) {
    AddStored('S', "sys");
    EXPECT_TRUE(ScheduleExists("sys", true));
    EXPECT_EQ(DeleteSchedule("sys", true), 1);
    EXPECT_FALSE(ScheduleExists("sys", true));
    std::vector<std::string> summary = Summary();
    // Three calls with a start, a record and a "/Close" each. Index 4 is therefore the record of
    // the second call, the delete.
    ASSERT_EQ(summary.size(), 9u);
    EXPECT_EQ(summary[0], "HRBLSchedulerS2 start show=0 args=1");
    EXPECT_EQ(summary[4], "HRBLSchedulerS2 record 2");
}

TEST_F(SchedulerLinkTest, NoSchedulerProgramIsReportedAndNothingIsDelivered) {
    ::setenv("HRBL_SCHEDULER_PATH", "/nonexistent/hrblsche", 1);
    // The message names the program that could not be started.
    Script(win::ModalKind::MessageBox, "\"/nonexistent/hrblsche\" could not be started.", {win::IDOK, {}});
    // A scheduler that can't be started counts as "does not exist", so the caller can't tell the
    // two apart from this result alone.
    EXPECT_FALSE(ScheduleExists("x", false));
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    const std::vector<win::ModalRequest> seen = win::modal_testing::Seen();
    ASSERT_FALSE(seen.empty());
    // rfind with position 0 matches at the start of the text or nowhere, so this is a prefix test.
    EXPECT_EQ(seen.back().text.rfind("Failed Starting Scheduler", 0), 0u) << seen.back().text;
    // SubmitSchedule stops after the failed check without a further message
    // and tells its caller the task is not scheduled.
    Script(win::ModalKind::MessageBox, "Failed Starting Scheduler", {win::IDOK, {}});
    EXPECT_FALSE(SubmitSchedule(Task("x", SCHEDULE_DAILY), false));
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

TEST_F(SchedulerLinkTest, TheLogonEntryAndAutoSchedulerValue) {
    // With this mask an ordinary create would give 0644, so the 0600 below shows that the entry's
    // mode is set on purpose.
    const mode_t oldMask = ::umask(022);
    SetSchedulerAutoStart(win::TRUE);
    ::umask(oldMask);
    struct stat made{};
    ASSERT_EQ(::stat(SchedulerAutostartPath().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u) << "the logon entry is the owner's only";
    // The registry value and the Exec line of the autostart file have to hold the same command,
    // with the path in quotes so that blanks in it do no harm.
    EXPECT_EQ(RegReadExpandString(win::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                  "Harborline"),
              "\"" + GetSchedulerPath() + "\" -s");
    std::ifstream entry(SchedulerAutostartPath());
    std::stringstream text;
    text << entry.rdbuf();
    EXPECT_NE(text.str().find("Exec=\"" + GetSchedulerPath() + "\" -s\n"), std::string::npos);
    SetSchedulerAutoStart(win::FALSE);
    EXPECT_FALSE(IsSchedulerAutoStartSet());
    struct stat st{};
    // Switching off removes the file itself; an emptied entry left behind would fail here.
    EXPECT_NE(::stat(SchedulerAutostartPath().c_str(), &st), 0);

    // "Auto Scheduler" is only written into an existing per-user machine key.
    EXPECT_EQ(StartUsingSchedulerText(), "&Stop Using Scheduler");
    StartUsingScheduler(nullptr); // no key: stays on
    EXPECT_EQ(ReadAutoScheduler(), 1u);
    win::HKEY key = nullptr;
    // The key alone is enough. No value is put into it, yet the next switch can now store its 0.
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, GetMachineKeyName().c_str(), 0, nullptr, 0,
                                  win::KEY_WRITE, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
    StartUsingScheduler(nullptr);
    EXPECT_EQ(ReadAutoScheduler(), 0u);
    EXPECT_EQ(StartUsingSchedulerText(), "&Start Using Scheduler");
}

TEST_F(SchedulerLinkTest, ShowingTheSchedulerStartsItsWindowAndDoesNotWaitForIt) {
    win::DWORD start = win::GetTickCount();
    EXPECT_EQ(ShowScheduler(false), 1);
    // The difference of two unsigned tick counts stays right even if the counter wraps between the
    // two readings.
    EXPECT_LT(win::GetTickCount() - start, 5000u); // back at once, the schedule window still open
    std::vector<win::WindowEndpoint> found;
    // ShowScheduler returns before the window has to exist, so the test keeps the event loop going
    // until the window turns up, for at most a minute.
    ASSERT_TRUE(hrbl::testing::PumpGui(
        [&] {
            found = win::FindWindowEndpoints("HRBLSchedulerEdit");
            return !found.empty();
        },
        60000));
    std::vector<std::string> summary = Summary();
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(summary[0], "HRBLSchedulerEdit start show=5 args=1"); // "/a", shown
    // This process was started by the link and is not in m_started, so the test has to end it and
    // wait for it here.
    EXPECT_TRUE(SendSchedulerText(found[0], "/Quit"));
    EXPECT_EQ(win::WaitForProcess(found[0].processId, 60000), win::WAIT_OBJECT_0);
}

// The same link against the real scheduler: set-mode instances keep what
// they are sent in the user's schedule, and a running scheduler answers.
TEST_F(SchedulerLinkTest, TheRealSchedulerKeepsWhatTheLinkSends) {
    ::setenv("HRBL_SCHEDULER_PATH", HRBL_SCHEDULER_PROGRAM, 1);
    // No scheduler is running yet, so the add goes to an instance that ends again. The check that
    // follows succeeds because the schedule was saved to the file read below.
    SubmitSchedule(Task("nightly", SCHEDULE_WEEKLY), false);
    EXPECT_TRUE(ScheduleExists("nightly", false));
    const std::string schedule = win::DataFolder() + "/main3.osl";
    std::ifstream file(schedule);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Description=nightly\r\nCreator=" + GetScheduleCreator() + "\r\n"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("Parameters=/Q \"/data/Schedule/nightly job.ini\"\r\n"), std::string::npos);
    // An invalid schedule (hourly every 0 hours) is refused: nothing added.
    QueueItem invalid = Task("every zero hours", SCHEDULE_HOURLY);
    // Replaces the 2 that Task puts there, which makes the hourly interval zero.
    invalid.Trigger[0] = 0;
    SubmitSchedule(invalid, false);
    EXPECT_FALSE(ScheduleExists("every zero hours", false));
    EXPECT_EQ(DeleteSchedule("nightly", false), 1);
    EXPECT_FALSE(ScheduleExists("nightly", false));

    // A running user scheduler gets the records itself; its engine stays
    // off ("Auto Scheduler" 0), so the task (this test program) never runs.
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, GetMachineKeyName().c_str(), 0, nullptr, 0,
                                  win::KEY_WRITE, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    // Four zero bytes in a binary value, which ReadAutoScheduler returns as 0.
    const win::BYTE off[4] = {0, 0, 0, 0};
    win::RegSetValueEx(key, "Auto Scheduler", 0, win::REG_BINARY, off, sizeof off);
    win::RegCloseKey(key);
    // Has to hold before the scheduler is started, because the value is what keeps its engine from
    // running the task.
    ASSERT_EQ(ReadAutoScheduler(), 0u);
    win::DWORD pid = win::StartProcess({HRBL_SCHEDULER_PROGRAM, "-x"}, std::string(), win::SW_HIDE);
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(win::WaitForInputIdle(pid, 60000), win::WAIT_OBJECT_0);
    // With the value at 0, submitting asks whether to turn the scheduler on again. "No" leaves it
    // off, yet the schedule is still added, as the next check shows.
    Script(win::ModalKind::MessageBox, "use Scheduler again", {win::IDNO, {}});
    SubmitSchedule(Task("weekly", SCHEDULE_WEEKLY), false);
    EXPECT_TRUE(ScheduleExists("weekly", false));
    win::WindowEndpoint running;
    ASSERT_TRUE(FindSchedulerWindow(false, &running));
    // The window the link finds belongs to the process started above, not to an instance started
    // on the side.
    EXPECT_EQ(running.processId, pid);
    EXPECT_TRUE(SendSchedulerText(running, "/Quit"));
    EXPECT_EQ(win::WaitForProcess(pid, 20000), win::WAIT_OBJECT_0);
}

} // namespace
