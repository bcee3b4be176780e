// The scheduler's answers to the main program's records: in process on a
// document, and over the endpoint to real scheduler processes, where a
// "-c" instance applies one record, saves and ends on "/Close", and a
// running "-s" scheduler reloads what it wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/ui/endpoint.h"
#include "scheduler/schedulecommands.h"
#include "scheduler/schedulerfolders.h"
#include "scheduler/schedulermode.h"
#include "schedulertestsupport.h"
#include "shared/schedulerfiles.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using namespace schedtest;
using hrbl::testing::ReadFile;

namespace {

// Tests start from a valid schedule record, encode it to bytes and judge the handler by its
// answer, by the document and by the saved file. In process, the bytes go straight to a
// CScheduleCommands built on the fixture's document, so a script added by one call is there for
// the next. The endpoint test sends the same kind of bytes to a "-c" process and then asks a
// separate "-s" process whether it knows the script. There the order matters: the "-s" process has
// to finish its first load before the change is sent.
constexpr std::uint16_t Dos(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
constexpr std::uint16_t DosTime(int hour, int minute) {
    // The low five bits, which hold the seconds, stay 0. An hour of 24 gives 49152, which still
    // fits 16 bits, so the "hour 24" case reaches the handler as it was written instead of
    // wrapping here.
    return static_cast<std::uint16_t>(hour << 11 | minute << 5);
}

// The base record is a daily schedule that can be added as it stands. A test changes one thing in
// it, so a different answer comes from that change. The creator is the same in each record made
// here, which leaves the description to tell scripts apart.
ScheduleCopyData Record(std::uint32_t command, const std::string& description, std::uint32_t type = SCHEDULE_DAILY) {
    ScheduleCopyData r;
    r.Command = command;
    r.Creator = "Harborlinealice";
    r.Description = description;
    r.StartDate = Dos(2026, 3, 5);
    // The date fills the upper 16 bits and the time the lower 16. 5 March 2026 packs to 46 << 9 |
    // 3 << 5 | 5 = 23653, and 08:30 to 8 << 11 | 30 << 5 = 17344.
    r.StartDateTime = std::uint32_t(r.StartDate) << 16 | DosTime(8, 30);
    r.Type = type;
    r.Trigger.Data1 = 1;
    r.TaskDescription = "Transfer";
    r.TaskCommand = "/usr/bin/harborftp";
    r.Parameters = "/Q \"/tmp/my task.ini\"";
    r.Folder = "/usr/bin/";
    r.WindowStyle = 3;
    return r;
}

// Passes the full encoded size, because the handler answers 0 to a record even one byte shorter or
// longer.
win::LRESULT Send(CScheduleCommands& c, const ScheduleCopyData& r) {
    ScheduleCopyDataBytes bytes = EncodeScheduleCopyData(r);
    return c.OnScheduleCopyData(false, nullptr, bytes.data(), bytes.size());
}

class ScheduleCommands : public ::testing::Test {
protected:
    // The mode decides the log prefix, and the first test looks for "Set User Scheduler - ". It
    // outlives the fixture object, so TearDown puts User back for the tests that follow.
    void SetUp() override { SetSchedulerMode(SchedulerRunMode::SetUser); }
    void TearDown() override { SetSchedulerMode(SchedulerRunMode::User); }
    CSvDoc m_doc;
    // Has to stay below m_doc: members are built in the order they are declared, and this one
    // takes the document in its constructor.
    CScheduleCommands m_commands{m_doc};
};

} // namespace

TEST_F(ScheduleCommands, AddEditDeleteAndCheckByCreatorAndDescription) {
    // A packed date carries no time zone, so the seconds expected below hold only while the zone
    // is fixed.
    hrbl::testing::ScopedZone zone("UTC");
    ASSERT_EQ(Send(m_commands, Record(SCHEDULE_CMD_ADD, "nightly")), 1);
    EXPECT_EQ(Send(m_commands, Record(SCHEDULE_CMD_ADD, "nightly")), 0);
    EXPECT_EQ(Send(m_commands, Record(SCHEDULE_CMD_ADD, "Nightly")), 1); // another case, another script
    ASSERT_EQ(m_doc.GetScriptCount(), 2);
    const CSvScript& s = *m_doc.GetScript(0);
    EXPECT_EQ(s.m_tStartTime, 1772699400u); // 2026-03-05 08:30 UTC
    // Midnight of the start day. The start time above is 30600 seconds later, which is the 8 hours
    // 30 minutes of the record.
    EXPECT_EQ(s.m_tStartDate, 1772668800u);
    EXPECT_EQ(s.m_tLastRun, ScheduleTimeNotSet());
    ASSERT_EQ(s.m_tasks.size(), 1u);
    EXPECT_EQ(s.m_tasks[0]->m_strParameters, "/Q \"/tmp/my task.ini\"");
    EXPECT_EQ(s.m_tasks[0]->m_nWindowStyle, 3);

    // An edit changes the schedule and keeps the tasks.
    m_doc.GetScript(0)->InsertTask(std::make_unique<CSvTask>());
    ScheduleCopyData edit = Record(SCHEDULE_CMD_EDIT, "nightly", SCHEDULE_WEEKLY);
    // A weekly record with Data2 at 0 names no day and would be refused, so the edit needs a value
    // here.
    edit.Trigger.Data2 = 2;
    // A command unlike the stored one, so that the check on the first task below would show an
    // edit that replaced tasks.
    edit.TaskCommand = "/bin/other";
    ASSERT_EQ(Send(m_commands, edit), 1);
    EXPECT_EQ(m_doc.GetScript(0)->m_nType, 2);
    EXPECT_EQ(m_doc.GetScript(0)->m_tasks.size(), 2u);
    EXPECT_EQ(m_doc.GetScript(0)->m_tasks[0]->m_strCommand, "/usr/bin/harborftp");
    EXPECT_EQ(Send(m_commands, Record(SCHEDULE_CMD_EDIT, "absent")), 0);

    // A reminder's edit sets its last run and leaves its start alone.
    ScheduleCopyData reminder = Record(SCHEDULE_CMD_EDIT, "Nightly", SCHEDULE_REMINDER);
    // A start far from the stored one: if the edit took it over, m_tStartTime would no longer be
    // the 2026 value from the add.
    reminder.StartDate = Dos(2030, 1, 1);
    reminder.StartDateTime = std::uint32_t(reminder.StartDate) << 16;
    reminder.LastRunDate = Dos(2026, 4, 1);
    ASSERT_EQ(Send(m_commands, reminder), 1);
    // Midnight UTC on 1 April 2026, 27 days after the start date: 1772668800 + 27 * 86400 =
    // 1775001600.
    EXPECT_EQ(m_doc.GetScript(1)->m_tLastRun, 1775001600u);
    EXPECT_EQ(m_doc.GetScript(1)->m_tStartTime, 1772699400u);

    // The same two questions are asked before and after the script goes, giving 1, 1, 0, 0.
    // "Nightly" stays in the document throughout.
    EXPECT_EQ(Send(m_commands, Record(SCHEDULE_CMD_CHECK, "nightly")), 1);
    EXPECT_EQ(Send(m_commands, Record(SCHEDULE_CMD_DELETE, "nightly")), 1);
    EXPECT_EQ(Send(m_commands, Record(SCHEDULE_CMD_CHECK, "nightly")), 0);
    EXPECT_EQ(Send(m_commands, Record(SCHEDULE_CMD_DELETE, "nightly")), 0);

    // Every change reached the file.
    CSvDoc reread;
    // A second document reads the file, so the result rests on what was saved and not on what
    // m_doc holds in memory.
    ASSERT_EQ(reread.AccessScheduleFile(GetScheduleSavePath(false), SCHEDULE_FILE_LOAD), 1);
    ASSERT_EQ(reread.GetScriptCount(), 1);
    EXPECT_EQ(reread.GetScript(0)->m_strDescription, "Nightly");
    const std::string log = LogText(false);
    for (const char* line : {"Add schedule", "Edit schedule", "Delete schedule", "Check schedule"})
        EXPECT_NE(log.find(std::string("Set User Scheduler - ") + line), std::string::npos) << line;
}

TEST_F(ScheduleCommands, InvalidShortOrUnsavedRecordsAnswerZeroAndChangeNothing) {
    ASSERT_EQ(Send(m_commands, Record(SCHEDULE_CMD_ADD, "kept")), 1);
    // The bytes after the one good add. They are compared again after the refused records, so a
    // rewrite that altered anything would show.
    const std::string file = ReadFile(GetScheduleSavePath(false));
    struct Case {
        const char* what;
        std::function<void(ScheduleCopyData&)> change;
    };
    // Each entry spoils one rule of the base record. The braces fill Data1 to Data5 in order: {0,
    // 0, 0, 32, 1} is day 32 in Data4 with a month set in Data5, and {53, 1, ...} is 53 weeks with
    // a day set. The other values are kept valid so that the refusal has one cause.
    const Case cases[] = {
        {"type 9", [](ScheduleCopyData& r) { r.Type = 9; }},
        {"daily every 0 days", [](ScheduleCopyData& r) { r.Trigger.Data1 = 0; }},
        {"hourly 0", [](ScheduleCopyData& r) { r.Type = SCHEDULE_HOURLY; r.Trigger.Data1 = 0; }},
        {"hourly 25", [](ScheduleCopyData& r) { r.Type = SCHEDULE_HOURLY; r.Trigger.Data1 = 25; }},
        {"minutes 0", [](ScheduleCopyData& r) { r.Type = SCHEDULE_MINUTES; r.Trigger.Data1 = 0; }},
        {"weekly without a day", [](ScheduleCopyData& r) { r.Type = SCHEDULE_WEEKLY; r.Trigger.Data2 = 0; }},
        {"weekly 53 weeks", [](ScheduleCopyData& r) { r.Type = SCHEDULE_WEEKLY; r.Trigger = {53, 1, 0, 0, 0, {}}; }},
        {"monthly day 32", [](ScheduleCopyData& r) { r.Type = SCHEDULE_MONTHLY; r.Trigger = {0, 0, 0, 32, 1, {}}; }},
        {"monthly no month", [](ScheduleCopyData& r) { r.Type = SCHEDULE_MONTHLY; r.Trigger = {0, 0, 0, 3, 0, {}}; }},
        {"monthly fifth week", [](ScheduleCopyData& r) { r.Type = SCHEDULE_MONTHLY; r.Trigger = {1, 5, 1, 0, 1, {}}; }},
        {"February 30", [](ScheduleCopyData& r) { r.StartDate = Dos(2026, 2, 30); }},
        {"hour 24", [](ScheduleCopyData& r) { r.StartDateTime = std::uint32_t(r.StartDate) << 16 | DosTime(24, 0); }},
        {"month 13 end", [](ScheduleCopyData& r) { r.End = 1; r.EndDate = Dos(2026, 13, 1); }},
    };
    for (const Case& c : cases) {
        // The description is new for each case, so a 0 can't come from a duplicate.
        ScheduleCopyData r = Record(SCHEDULE_CMD_ADD, std::string("new ") + c.what);
        c.change(r);
        EXPECT_EQ(Send(m_commands, r), 0) << c.what;
        ScheduleCopyData edit = r;
        edit.Command = SCHEDULE_CMD_EDIT;
        // The edit has to name a script that exists. An unknown name answers 0 as well and would
        // hide whether the bad value was noticed.
        edit.Description = "kept";
        EXPECT_EQ(Send(m_commands, edit), 0) << c.what;
    }
    // A text that fills its field without an end, short and long records.
    ScheduleCopyDataBytes bytes = EncodeScheduleCopyData(Record(SCHEDULE_CMD_ADD, "x"));
    // Overwrites the whole field, its terminating zero included, so a reader that looked for the
    // end of the text would run on into the next field.
    std::memset(bytes.data() + schedule_offsets::Description, 'a', kScheduleTextSize);
    EXPECT_EQ(m_commands.OnScheduleCopyData(false, nullptr, bytes.data(), bytes.size()), 0);
    // A check for "kept" would answer 1 at its proper size, so the zeros below come from the
    // length alone.
    bytes = EncodeScheduleCopyData(Record(SCHEDULE_CMD_CHECK, "kept"));
    EXPECT_EQ(m_commands.OnScheduleCopyData(false, nullptr, bytes.data(), bytes.size() - 1), 0);
    std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
    longer.push_back(0);
    EXPECT_EQ(m_commands.OnScheduleCopyData(false, nullptr, longer.data(), longer.size()), 0);
    EXPECT_EQ(m_commands.OnScheduleCopyData(false, nullptr, bytes.data(), 3), 0);
    // Five characters and the terminating zero: a text command handed to the record handler is
    // answered 0 too.
    EXPECT_EQ(m_commands.OnScheduleCopyData(false, nullptr, "/Quit", 6), 0);
    EXPECT_EQ(ReadFile(GetScheduleSavePath(false)), file);
    EXPECT_EQ(m_doc.GetScriptCount(), 1);

    // Damaged records never fault, and none is taken for done unchecked.
    hrbl::testing::ForEachMutation(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                   [&](const hrbl::testing::Mutation& m) {
                                       // Only the decoding step runs here, into a fresh record
                                       // each time. The document isn't passed in, so a mutation
                                       // that happens to be valid adds nothing to it.
                                       ScheduleCopyData r;
                                       CheckScheduleRecord(m.bytes.data(), m.bytes.size(), r);
                                   });

    // A schedule that cannot be saved: 0, and the document keeps what the file has.
    const std::string path = GetScheduleSavePath(false);
    // A folder in the place of the file makes the save fail after the record itself has passed its
    // checks. The new script must then be taken out of the document again, which the search for it
    // shows.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_EQ(Send(m_commands, Record(SCHEDULE_CMD_ADD, "unsaved")), 0);
    EXPECT_EQ(m_doc.FindScriptIndex("Harborlinealice", "unsaved"), -1);
}

TEST(ScheduleCommandsOverTheEndpoint, ASetInstanceAppliesARecordSavesAndARunningSchedulerReloads) {
    InstallServiceFakes();
    {
        // The file has to exist before the "-s" process starts, so that its first load has a
        // schedule to read.
        CSvDoc doc;
        doc.InsertScript(SampleScript(0, 1));
        ASSERT_EQ(doc.AccessScheduleFile(ScheduleFilePath(false), SCHEDULE_FILE_SAVE), 1);
    }
    Process automatic({SchedulerProgram(), "-s"});
    // Waiting for the first load keeps it apart from the change made later. Without it the
    // scheduler might read the new script at start-up, and the reload would go untested.
    ASSERT_TRUE(WaitFor([&] { return LogCount(false, "User Scheduler - Load Schedule") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !FakeCalls().empty(); }));

    Process set({SchedulerProgram(), "-c"});
    win::WindowEndpoint helper;
    ASSERT_TRUE(WaitFor([&] {
        // Endpoints are matched by process id, since the name alone could also find another
        // instance. helper keeps process id 0 until the match, and that is what ends the wait.
        for (const win::WindowEndpoint& e : win::FindWindowEndpoints("HRBLScheduler2"))
            if (static_cast<pid_t>(e.processId) == set.Pid())
                helper = e;
        return helper.processId != 0;
    }));
    ScheduleCopyDataBytes bytes = EncodeScheduleCopyData(Record(SCHEDULE_CMD_ADD, "from the main program"));
    win::COPYDATASTRUCT record;
    // The structure only points at the bytes, so they have to stay alive until the last send that
    // uses them.
    record.cbData = static_cast<win::DWORD>(bytes.size());
    record.lpData = bytes.data();
    EXPECT_EQ(win::SendCopyData(helper, &record), 1);
    EXPECT_EQ(win::SendCopyData(helper, &record), 0); // now a duplicate
    win::SendCopyDataText(helper, "/close");           // commands are compared with case
    EXPECT_TRUE(set.Running());
    win::SendCopyDataText(helper, "/Close");
    EXPECT_EQ(set.Wait(), 0);
    // One save line for two records and a close: neither the refused duplicate nor "/Close" adds
    // another.
    EXPECT_EQ(LogCount(false, "Set User Scheduler - Save Schedule"), 1);

    EXPECT_TRUE(WaitFor([&] { return LogCount(false, "User Scheduler - Trigger file event") >= 1; })) << LogText(false);
    EXPECT_TRUE(WaitFor([&] { return LogCount(false, "User Scheduler - Load Schedule") >= 2; }));
    win::WindowEndpoint running;
    ASSERT_TRUE(win::FindWindowEndpoint("HRBLScheduler", &running));
    ScheduleCopyDataBytes check = EncodeScheduleCopyData(Record(SCHEDULE_CMD_CHECK, "from the main program"));
    // cbData is left as it was, because encoded records have one fixed size.
    record.lpData = check.data();
    // Asks the "-s" process itself. It was never sent the add, so a 1 means that its document took
    // the script from the file.
    EXPECT_EQ(win::SendCopyData(running, &record), 1);
    QuitSchedulers("HRBLScheduler");
    EXPECT_EQ(automatic.Wait(), 0);
}
