// The schedule file: what a save writes (checked by Python's configparser),
// what a load makes of the files others write, the reading rules, the last
// run update, and damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/inifile.h"
#include "scheduler/schedulerfolders.h"
#include "scheduler/schedulerlog.h"
#include "scheduler/schedulermode.h"
#include "scheduler/svdoc.h"
#include "schedulertestsupport.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using hrbl::testing::ReadFile;
using hrbl::testing::TestPath;
using hrbl::testing::WriteFile;
using namespace schedtest;

namespace {

// Tests fill a document with sample scripts or write a schedule file by hand, then pass it through
// AccessScheduleFile, whose second argument chooses between load, save and last run update.
// Results are judged by its answer of 1 or 0, by the loaded scripts and by the bytes on disk.
// Python's configparser serves as a second reader and writer, so the format isn't only checked
// against itself. The remaining tests cover stale sections, failed saves, a large file and damaged
// input.
class ScheduleFile : public ::testing::Test {
protected:
    void SetUp() override { SetSchedulerMode(SchedulerRunMode::User); }
    void TearDown() override { SetSchedulerMode(SchedulerRunMode::User); }

    // Sample number i lands at index i in an empty document, so GetScript(i) can be compared with
    // the same index after a reload.
    static void Fill(CSvDoc& doc, int scripts, int tasks) {
        for (int i = 0; i < scripts; ++i)
            doc.InsertScript(SampleScript(i, tasks));
    }
    static std::string Save(CSvDoc& doc, const std::string& name) {
        const std::string path = TestPath(name);
        // Uses EXPECT because the fatal ASSERT macros can only stand in functions that return
        // void. After a failed save the path still comes back, and the caller's own read then
        // fails.
        EXPECT_EQ(doc.AccessScheduleFile(path, SCHEDULE_FILE_SAVE), 1);
        return path;
    }
};

// Compares field by field, so that a failure names the value that differs.
void ExpectSameScript(const CSvScript& a, const CSvScript& b) {
    EXPECT_EQ(a.m_strDescription, b.m_strDescription);
    EXPECT_EQ(a.m_strCreator, b.m_strCreator);
    EXPECT_EQ(a.m_bPrompt, b.m_bPrompt);
    EXPECT_EQ(a.m_bNotify, b.m_bNotify);
    EXPECT_EQ(a.m_bRunLogon, b.m_bRunLogon);
    EXPECT_EQ(a.m_tStartTime, b.m_tStartTime);
    EXPECT_EQ(a.m_tStartDate, b.m_tStartDate);
    EXPECT_EQ(a.m_bEnd, b.m_bEnd);
    EXPECT_EQ(a.m_tEndDate, b.m_tEndDate);
    EXPECT_EQ(a.m_tLastRun, b.m_tLastRun);
    EXPECT_EQ(a.m_tCheck, b.m_tCheck);
    EXPECT_EQ(a.m_tPromptCheck, b.m_tPromptCheck);
    EXPECT_EQ(a.m_nType, b.m_nType);
    EXPECT_EQ(a.m_trigger.Data1, b.m_trigger.Data1);
    EXPECT_EQ(a.m_trigger.Data2, b.m_trigger.Data2);
    EXPECT_EQ(a.m_trigger.Data5, b.m_trigger.Data5);
    // Stops before the loop when the lengths differ, as the loop indexes both lists by the first
    // one's size. It leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.m_tasks.size(), b.m_tasks.size());
    // The count is a field of its own beside the task list, so it is compared separately.
    EXPECT_EQ(a.m_nTaskCount, b.m_nTaskCount);
    for (std::size_t j = 0; j < a.m_tasks.size(); ++j)
        EXPECT_TRUE(*a.m_tasks[j] == *b.m_tasks[j]) << "task " << j;
}

} // namespace

TEST_F(ScheduleFile, SavedSchedulesReloadEqualSaveAgainByteEqualAndConfigparserReadsTheSameKeys) {
    CSvDoc doc;
    Fill(doc, 3, 2);
    const std::string first = Save(doc, "first.osl");
    const std::string text = ReadFile(first);
    // rfind with position 0 can only match at the very start, which makes this a test of the
    // prefix. It pins the section order, the CRLF line ends and the blank line between sections.
    EXPECT_EQ(text.rfind("[Scheduler Info]\r\nVersion=3500\r\nCount=3\r\n\r\n[Script0]\r\nDescription=Backup 0\r\n", 0), 0u)
        << text.substr(0, 80);
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CSvDoc loaded;
    ASSERT_EQ(loaded.AccessScheduleFile(first, SCHEDULE_FILE_LOAD), 1);
    ASSERT_EQ(loaded.GetScriptCount(), 3);
    for (int i = 0; i < 3; ++i)
        ExpectSameScript(*doc.GetScript(i), *loaded.GetScript(i));
    // The reloaded document is saved to a new file. Equal bytes show that neither the load nor the
    // save drops or reformats a value, including any that ExpectSameScript doesn't look at.
    EXPECT_EQ(ReadFile(Save(loaded, "second.osl")), text);

    IniView view;
    ASSERT_TRUE(ReadWithConfigparser(first, view));
    // One header, three scripts and two tasks for each script make 10 sections.
    ASSERT_EQ(view.size(), 1u + 3u + 3u * 2u);
    // configparser turns keys into lower case but leaves section names alone, hence "version"
    // under "Scheduler Info".
    EXPECT_EQ(view["Scheduler Info"]["version"], "3500");
    EXPECT_EQ(view["Scheduler Info"]["count"], "3");
    const CSvScript& s1 = *doc.GetScript(1);
    auto& sec = view["Script1"];
    // An exact number of keys, so adding a key to the saved script, or dropping one, has to be
    // matched here.
    EXPECT_EQ(sec.size(), 19u);
    EXPECT_EQ(sec["description"], s1.m_strDescription);
    EXPECT_EQ(sec["creator"], s1.m_strCreator);
    EXPECT_EQ(sec["lastrun"], std::to_string(s1.m_tLastRun));
    // The largest unsigned 32-bit value. It has to be written as such: a signed conversion would
    // put -1 in the file.
    EXPECT_EQ(sec["data2"], "4294967295");
    EXPECT_EQ(sec["taskcount"], "2");
    EXPECT_EQ(sec["run logon"], std::to_string(s1.m_bRunLogon));
    auto& task = view["Script1-Task0"];
    EXPECT_EQ(task.size(), 12u);
    EXPECT_EQ(task["parameters"], s1.m_tasks[0]->m_strParameters);
    EXPECT_EQ(task["status"], "Done");
    EXPECT_EQ(task["endtaskmins"], "30");
}

TEST_F(ScheduleFile, SchedulesConfigparserWritesLoadAsWritten) {
    const std::string path = TestPath("py.osl");
    // Setting optionxform to str keeps the case of the keys, which configparser would otherwise
    // lower. It writes "key = value" with spaces round the sign and plain newlines, unlike a save
    // from here, so the load has to cope with both. The section "script1" and its keys are in
    // lower case on purpose, to show that names are matched without regard to case.
    const char* program = R"(import configparser, sys
p = configparser.ConfigParser(interpolation=None)
p.optionxform = str
p['Scheduler Info'] = {'Version': '2000', 'Count': '2'}
p['Script0'] = {'Description': 'Nightly', 'Creator': 'Harborlinebob', 'StartTime': '3600', 'Type': '1',
                'Data1': '7', 'TaskCount': '1', 'Prompt': '1', 'Check': '', 'LastRun': '12'}
p['Script0-Task0'] = {'Description': 'Upload', 'Command': '/usr/bin/harborftp', 'Parameters': '/Q "a b.ini"',
                      'Folder': '/srv', 'Wait': '1', 'EndTaskMins': '15', 'Status': 'ok'}
p['script1'] = {'description': 'lower case keys', 'taskcount': '0', 'notify': '1'}
with open(sys.argv[1], 'w') as f:
    p.write(f)
)";
    ASSERT_EQ(RunPython(program, {path}), 0);
    CSvDoc doc;
    ASSERT_EQ(doc.AccessScheduleFile(path, SCHEDULE_FILE_LOAD), 1);
    // Two scripts only if "[script1]" is found as the second one.
    ASSERT_EQ(doc.GetScriptCount(), 2);
    const CSvScript& s = *doc.GetScript(0);
    EXPECT_EQ(s.m_strDescription, "Nightly");
    EXPECT_EQ(s.m_strCreator, "Harborlinebob");
    EXPECT_EQ(s.m_tStartTime, 3600u);
    EXPECT_EQ(s.m_nType, 1);
    EXPECT_EQ(s.m_trigger.Data1, 7u);
    EXPECT_EQ(s.m_bPrompt, 1);
    EXPECT_EQ(s.m_tLastRun, 12u);
    EXPECT_EQ(s.m_tCheck, ScheduleTimeNotSet()); // given empty: kept
    EXPECT_EQ(s.m_tPromptCheck, 0u);             // absent: 0
    ASSERT_EQ(s.m_tasks.size(), 1u);
    EXPECT_EQ(s.m_tasks[0]->m_strParameters, "/Q \"a b.ini\"");
    EXPECT_EQ(s.m_tasks[0]->m_strFolder, "/srv");
    EXPECT_EQ(s.m_tasks[0]->m_bWait, 1);
    EXPECT_EQ(s.m_tasks[0]->m_nEndTaskMins, 15);
    EXPECT_EQ(s.m_tasks[0]->m_strStatus, "ok");
    EXPECT_EQ(doc.GetScript(1)->m_strDescription, "lower case keys");
    EXPECT_EQ(doc.GetScript(1)->m_bNotify, 1);

    // Saved again: "3500", and configparser still reads it.
    ASSERT_EQ(doc.AccessScheduleFile(path, SCHEDULE_FILE_SAVE), 1);
    IniView view;
    ASSERT_TRUE(ReadWithConfigparser(path, view));
    EXPECT_EQ(view["Scheduler Info"]["version"], "3500");
    // The value that was kept for the empty key is now written out in digits, so the key is no
    // longer empty for the next load.
    EXPECT_EQ(view["Script0"]["check"], std::to_string(ScheduleTimeNotSet()));
}

TEST_F(ScheduleFile, VersionsAndTheReadingRules) {
    struct Case {
        const char* what;
        const char* text;
        int result;
        int scripts;
    };
    // The result is 1 only for versions 2000 and 3500, and the script count is the smaller of
    // Count and what the sections allow. Count=4000000000 with Script0 and Script1 gives 2, while
    // Count=3 with Script0 and Script2 gives 3, the missing Script1 being read as an empty script.
    // The number 4000000000 is also beyond a signed 32-bit integer, so it must not turn negative
    // before it is cut.
    const Case cases[] = {
        {"version 2000", "[Scheduler Info]\nVersion=2000\nCount=1\n[Script0]\nDescription=a\n", 1, 1},
        {"version 3500", "[Scheduler Info]\nVersion=3500\nCount=1\n[Script0]\nDescription=a\n", 1, 1},
        {"another version", "[Scheduler Info]\nVersion=3000\nCount=1\n[Script0]\nDescription=a\n", 0, 0},
        {"no version", "[Scheduler Info]\nCount=1\n[Script0]\nDescription=a\n", 0, 0},
        {"empty file", "", 0, 0},
        {"no section", "Version=3500\n", 0, 0},
        {"count below the sections: the rest stale", "[Scheduler Info]\nVersion=3500\nCount=1\n[Script0]\n[Script1]\n", 1, 1},
        {"count above the sections: cut", "[Scheduler Info]\nVersion=3500\nCount=4000000000\n[Script0]\n[Script1]\n", 1, 2},
        {"a gap: read as empty", "[Scheduler Info]\nVersion=3500\nCount=3\n[Script0]\n[Script2]\nDescription=c\n", 1, 3},
        {"digits then junk", "[Scheduler Info]\nVersion=3500\nCount=1x\n[Script0]\n", 1, 1},
    };
    for (const Case& c : cases) {
        const std::string path = TestPath("case.osl");
        WriteFile(path, c.text);
        // A new document for each case, so that a refused file shows 0 scripts and not those of
        // the case before.
        CSvDoc doc;
        EXPECT_EQ(doc.AccessScheduleFile(path, SCHEDULE_FILE_LOAD), c.result) << c.what;
        EXPECT_EQ(doc.GetScriptCount(), c.scripts) << c.what;
    }
    // A missing file loads nothing.
    CSvDoc doc;
    EXPECT_EQ(doc.AccessScheduleFile(TestPath("missing.osl"), SCHEDULE_FILE_LOAD), 0);

    // Numbers: leading digits; Check and PromptCheck keep their initial
    // value only when given empty; Prompt empty reads 0; TaskCount is cut
    // to the task sections there, a missing one in between still counts.
    const std::string path = TestPath("rules.osl");
    // The two task sections are numbered 0 and 2, so the highest number plus one allows three
    // tasks and TaskCount=9 is cut to 3. Type=-3 has no leading digit and reads as 0, while
    // StartTime=12abc reads as 12.
    WriteFile(path, "[Scheduler Info]\nVersion=3500\nCount=1\n"
                    "[Script0]\nStartTime=12abc\nType=-3\nCheck=\nPromptCheck=9\nPrompt=\nTaskCount=9\n"
                    "[Script0-Task0]\nDescription=first\n[Script0-Task2]\nDescription=third\n");
    ASSERT_EQ(doc.AccessScheduleFile(path, SCHEDULE_FILE_LOAD), 1);
    const CSvScript& s = *doc.GetScript(0);
    EXPECT_EQ(s.m_tStartTime, 12u);
    EXPECT_EQ(s.m_nType, 0);
    EXPECT_EQ(s.m_tCheck, ScheduleTimeNotSet());
    EXPECT_EQ(s.m_tPromptCheck, 9u);
    // LastRun is missing from the file. It reads as 0, not as the "not set" value that an empty
    // Check keeps.
    EXPECT_EQ(s.m_tLastRun, 0u);
    EXPECT_EQ(s.m_bPrompt, 0);
    ASSERT_EQ(s.m_tasks.size(), 3u);
    EXPECT_EQ(s.m_tasks[1]->m_strDescription, "");
    EXPECT_EQ(s.m_tasks[2]->m_strDescription, "third");
    // Calling back() on an empty list is undefined, so the test has to stop here if there are no
    // notes.
    ASSERT_FALSE(doc.LoadNotes().empty());
    EXPECT_EQ(doc.LoadNotes().back(), "Script0 TaskCount 9 cut to 3, the task sections present");
}

TEST_F(ScheduleFile, SavingFewerScriptsLeavesTheFormerSectionsUnreadAndOthersKept) {
    const std::string path = TestPath("stale.osl");
    // A comment and a section that the scheduler doesn't use, to show that a save works on the
    // file already there instead of writing a new one.
    WriteFile(path, "; kept\r\n[Other]\r\nKey=1\r\n");
    CSvDoc doc;
    Fill(doc, 2, 1);
    ASSERT_EQ(doc.AccessScheduleFile(path, SCHEDULE_FILE_SAVE), 1);
    // Leaves one script, so the second save writes Count=1 but doesn't remove the old Script1
    // sections.
    doc.DeleteScript(1);
    ASSERT_EQ(doc.AccessScheduleFile(path, SCHEDULE_FILE_SAVE), 1);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("; kept\r\n[Other]\r\nKey=1\r\n", 0), 0u);
    EXPECT_NE(text.find("[Script1-Task0]"), std::string::npos);
    CSvDoc reloaded;
    ASSERT_EQ(reloaded.AccessScheduleFile(path, SCHEDULE_FILE_LOAD), 1);
    // The old Script1 is still in the file, and only Count keeps it from coming back.
    EXPECT_EQ(reloaded.GetScriptCount(), 1);
}

TEST_F(ScheduleFile, LastRunChangesOnlyAKeyThatIsThere) {
    const std::string path = TestPath("last.osl");
    const std::string original = "[Scheduler Info]\r\nVersion=3500\r\nCount=2\r\n\r\n[Script0]\r\nLastRun=5\r\n\r\n"
                                 "[Script1]\r\nDescription=no last run\r\n";
    WriteFile(path, original);
    CSvDoc doc;
    // The last two arguments are the script's index and the new time. Script1 has no LastRun key,
    // so nothing is added, yet the answer is still 1. The document is empty here: the update works
    // on the file alone.
    EXPECT_EQ(doc.AccessScheduleFile(path, SCHEDULE_FILE_LAST_RUN, 1, 77), 1);
    EXPECT_EQ(ReadFile(path), original);
    // The largest unsigned 32-bit time, which must come out as digits and not as -1.
    EXPECT_EQ(doc.AccessScheduleFile(path, SCHEDULE_FILE_LAST_RUN, 0, 4294967295u), 1);
    EXPECT_NE(ReadFile(path).find("[Script0]\r\nLastRun=4294967295\r\n"), std::string::npos);
    EXPECT_EQ(doc.AccessScheduleFile(TestPath("none.osl"), SCHEDULE_FILE_LAST_RUN, 0, 1), 0);
}

TEST_F(ScheduleFile, FailuresAnswerZeroAndAnUnreadableFileIsNeverReplaced) {
    CSvDoc doc;
    Fill(doc, 1, 1);
    // A save into a folder that is not there, or of a text the file cannot hold.
    EXPECT_EQ(doc.AccessScheduleFile(TestPath("no/such/folder/x.osl"), SCHEDULE_FILE_SAVE), 0);
    // A value ends with its line, so the second line would be read back as something else. The
    // save refuses the text instead of splitting it.
    doc.GetScript(0)->m_strDescription = "two\nlines";
    EXPECT_EQ(doc.AccessScheduleFile(TestPath("x.osl"), SCHEDULE_FILE_SAVE), 0);
    // The folder exists in this case, so a file could have been left behind. The refusal must come
    // before anything is put at the path.
    EXPECT_FALSE(std::filesystem::exists(TestPath("x.osl")));

    // The user's schedule is a folder (cannot be read): the open fails,
    // says so in the log, and a later save leaves it alone.
    const std::string schedule = GetScheduleSavePath(false);
    // A folder at the schedule's path makes reading fail in a way that differs from a missing
    // file, which would merely be an empty start.
    std::filesystem::create_directories(schedule);
    CSvDoc user;
    EXPECT_FALSE(user.OnOpenDocument(schedule));
    // The save has to remember the failed open. If it went ahead, the document's empty list would
    // take the place of schedules that were never read.
    EXPECT_FALSE(user.SaveSchedule());
    EXPECT_TRUE(std::filesystem::is_directory(schedule));
    const std::string log = ReadFile(GetSchedulerLogPath());
    EXPECT_NE(log.find("cannot be read; it is kept as it is"), std::string::npos);
    EXPECT_NE(log.find("Schedule not saved"), std::string::npos);
}

TEST_F(ScheduleFile, TwoThousandScriptsLoadAndSaveWhole) {
    CSvDoc doc;
    // Each script has one task, so the file holds 4001 sections with the header.
    Fill(doc, 2000, 1);
    const std::string path = Save(doc, "big.osl");
    CSvDoc loaded;
    ASSERT_EQ(loaded.AccessScheduleFile(path, SCHEDULE_FILE_LOAD), 1);
    ASSERT_EQ(loaded.GetScriptCount(), 2000);
    // Comparing the last script is enough to show that the numbering holds to the end: index 1999
    // has to be found under its own section with its own task.
    ExpectSameScript(*doc.GetScript(1999), *loaded.GetScript(1999));
    // No notes means that no count was cut.
    EXPECT_TRUE(loaded.LoadNotes().empty());
}

TEST_F(ScheduleFile, DamagedFilesLoadWhatIsValidWithoutFaults) {
    CSvDoc doc;
    Fill(doc, 2, 1);
    // Leaves one script without tasks beside one that has a task, so the damage falls on both
    // shapes.
    doc.GetScript(0)->m_tasks.clear();
    const std::string good = ReadFile(Save(doc, "good.osl"));
    const std::string path = TestPath("damaged.osl");
    int loaded = 0;
    hrbl::testing::ForEachMutation(std::vector<std::uint8_t>(good.begin(), good.end()),
                                   [&](const hrbl::testing::Mutation& m) {
                                       // The load takes a path, so each damaged copy is written
                                       // over the last one before it is read.
                                       WriteFile(path, std::string(m.bytes.begin(), m.bytes.end()));
                                       CSvDoc d;
                                       if (d.AccessScheduleFile(path, SCHEDULE_FILE_LOAD))
                                           ++loaded;
                                       // Two scripts is the ceiling for a single change. A Count
                                       // damaged upwards is cut to the sections present, and a
                                       // section number damaged upwards is held back by Count=2.
                                       EXPECT_LE(d.GetScriptCount(), 2) << m.what;
                                   }, 150);
    // At least one damaged copy has to load. If they were all refused, the limit above would have
    // been checked on empty documents only.
    EXPECT_GT(loaded, 0);
}
