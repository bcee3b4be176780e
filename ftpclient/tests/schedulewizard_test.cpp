// The schedule wizard played as a user plays it, against hrblsche-double
// (a stand-in scheduler program over the same transport, which logs every
// record): a new mirror task's task file as Python's INI reader sees it,
// the records the scheduler gets, removing the schedule again, editing a
// scheduled task, scheduling a queued transfer as it stands, task ids of
// tasks made back to back, and the refusals of an account without rights.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/mirrorpage.h"
#include "ftpclient/notificationpage.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/queuebarrows.h"
#include "ftpclient/queuefile.h"
#include "ftpclient/schedulepage.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/folders.h"
#include "platform/base/process.h"
#include "platform/ui/tests/sheetdriver.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/schedulecopydata.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

namespace fs = std::filesystem;
using hrbl::testing::ReadFile;
using hrbl::testing::ScopedSheetDriver;
using hrbl::testing::TestPath;

// Plays the schedule wizard from accounts tree to queue, task file and scheduler, and compares
// what each of them ends up with. A ScopedSheetDriver set up beforehand gets the sheet while
// RunScheduleWizard or a queue command runs, and its callback fills in the pages and presses the
// buttons. The fixture holds one account, an empty queue bar and a state folder where the
// scheduler double leaves its log and its schedules. Log decodes that file, and the record helpers
// build on it. The password here is the account's; the task file is searched for it.
constexpr const char* kPassword = "s3cret-Pass";

// What the double was sent, records decoded.
struct Received {
    std::string kind; // "record", "text", "start"
    // Filled for the "record" kind; the other kinds leave it at its defaults.
    ScheduleCopyData record;
};

// Gives null when another type of page is active, so the callers' assertions also catch a wizard
// that went to the wrong page.
template <class Page>
Page* Active(win::CTreePropSheet& sheet) {
    return dynamic_cast<Page*>(sheet.GetActivePage());
}

std::int64_t TomorrowAt(int hour) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // May run past the end of the month; mktime carries it over, so day 32 of a 31-day month
    // becomes day 1 of the next.
    local.tm_mday += 1;
    local.tm_hour = hour;
    local.tm_min = local.tm_sec = 0;
    // Lets mktime work out daylight saving for tomorrow. Keeping today's flag could shift the hour
    // by one when the clocks change overnight.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

class ScheduleWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        // The double's received.log and schedules are read from here. The path travels in the
        // environment, so it is set before a wizard can start the program.
        m_state = TestPath("scheduler-state", true);
        ::setenv("HRBL_TEST_SCHEDULER_STATE", m_state.c_str(), 1);
        ::setenv("HRBL_SCHEDULER_PATH", HRBL_SCHEDULER_DOUBLE, 1);
        ASSERT_TRUE(m_tree.CreateTree(nullptr));
        m_tree.InsertRootItem();
        SiteInfo shop;
        InitSiteInfo(&shop);
        shop.ItemName = shop.FullName = shop.LogName = "Shop";
        shop.Host = shop.Address = "127.0.0.1";
        shop.User = "buyer";
        shop.Password = kPassword;
        shop.SavePassword = 1;
        m_account = m_tree.AddTreePath("Shop", nullptr, &shop, win::TRUE);
        ASSERT_NE(m_account, nullptr);
        // Points to the tree's own record, not to the local copy above, so a test that changes the
        // rights through it changes what the wizard sees.
        m_site = m_tree.GetSiteRecord(m_account);
        ASSERT_TRUE(m_bar.CreateBar(nullptr));
        m_bar.SetAccountsTree(&m_tree);
        // Writes the bar's rows to the queue file when a save is asked for, so that a test can
        // read the task back from disk.
        SetQueueSaveHook([](CBriskSearchListView& bar) {
            QueueBarRows rows(bar, TheFtpTree());
            SaveQueue(rows, std::string());
        });
        m_local = TestPath("mirror-here", true);
    }
    void TearDown() override {
        // The hook outlives the fixture unless it is cleared. That is done before the bar is
        // destroyed, so no save can run on a bar that is going away.
        SetQueueSaveHook(nullptr);
        ::setenv("HRBL_SCHEDULER_PATH", "/nonexistent/hrblsche", 1); // never the real one beside the tests
        m_bar.DestroyWindow();
    }

    // Reads the log afresh on each call. A line holds a process id, a kind and a class, and for
    // records also a size and the bytes in hex. A log that does not exist gives an empty list.
    std::vector<Received> Log() {
        std::vector<Received> out;
        std::ifstream in(m_state + "/received.log");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string pid, kind, cls;
            s >> pid >> kind >> cls;
            Received r{kind, {}};
            if (kind == "record") {
                std::size_t size = 0;
                std::string hex;
                s >> size >> hex;
                std::vector<std::uint8_t> bytes;
                // Two hex digits make a byte, "1f" giving 31. The bound i + 1 < size() leaves out
                // an odd last digit instead of reading half a byte.
                for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                // A record that cannot be decoded fails the test but is still added, so the count
                // and order of entries stay true to the log.
                EXPECT_TRUE(DecodeScheduleCopyData(bytes.data(), bytes.size(), r.record));
            }
            out.push_back(r);
        }
        return out;
    }
    // Without a record in the log this is a default one, so look at the commands as well when a
    // field is unexpectedly empty.
    ScheduleCopyData LastRecord() {
        ScheduleCopyData last;
        for (const Received& r : Log())
            if (r.kind == "record")
                last = r.record;
        return last;
    }
    // Keeps the order of arrival. The tests compare the whole list, so a repeated or additional
    // record fails them too.
    std::vector<std::uint32_t> RecordCommands() {
        std::vector<std::uint32_t> commands;
        for (const Received& r : Log())
            if (r.kind == "record")
                commands.push_back(r.record.Command);
        return commands;
    }
    // Lets a later check see just the records sent after this point.
    void ClearLog() { std::remove((m_state + "/received.log").c_str()); }
    bool SchedulerHolds(const std::string& name) {
        // The tab and the newline make the name match a whole field at the end of a line: "mirror"
        // would not be found in a line ending in "nightly mirror".
        return ReadFile(m_state + "/schedules").find("\t" + name + "\n") != std::string::npos;
    }

    // Python's configparser reads the file: "section.key=value" lines, keys
    // as written, or "error" when it refuses the file.
    std::string ReadWithConfigParser(const std::string& path) {
        // Interpolation is off so that a percent sign in a value is read as plain text. A file the
        // parser refuses still ends with exit code 0 and the text "error", so it is the caller's
        // comparison that fails, not the command check.
        const std::string script = TestPath("read_ini.py");
        hrbl::testing::WriteFile(script,
                                 "import configparser, sys\n"
                                 "p = configparser.ConfigParser(interpolation=None)\n"
                                 "p.optionxform = str\n"
                                 "try:\n"
                                 "    p.read(sys.argv[1], encoding='utf-8')\n"
                                 "except configparser.Error:\n"
                                 "    print('error'); sys.exit(0)\n"
                                 "for s in p.sections():\n"
                                 "    for k, v in p.items(s):\n"
                                 "        print(s + '.' + k + '=' + v)\n");
        const std::string out = TestPath("ini.out");
        // The paths are quoted for the shell because they can hold spaces, as "pub task.dat" does.
        EXPECT_EQ(hrbl::testing::RunCommand("python3 " + hrbl::testing::Quote(script) + " " +
                                            hrbl::testing::Quote(path) + " > " + hrbl::testing::Quote(out)),
                  0);
        return ReadFile(out);
    }

    QueueItem* FirstTask() { return m_bar.GetQueueItem(m_bar.QueueList().GetRootItem()); }
    // Clears the other top-level rows as well as selecting this one, so that a "selected" command
    // acts on a single task.
    void SelectOnly(win::HTREEITEM row) {
        for (win::HTREEITEM r = m_bar.QueueList().GetRootItem(); r; r = m_bar.QueueList().GetNextSiblingItem(r))
            m_bar.QueueList().SetItemState(r, r == row ? win::TVIS_SELECTED : 0, win::TVIS_SELECTED);
    }

    // The Mirror page filled as a user does, background on; Next leads to
    // the schedule page.
    void FillMirror(win::CTreePropSheet& sheet, bool notify) {
        CMirrorPage* mirror = Active<CMirrorPage>(sheet);
        // Being a fatal assertion, this leaves the helper but not the driver callback that called
        // it.
        ASSERT_NE(mirror, nullptr);
        mirror->TypeDlgItemText(3253, "/site");
        mirror->TypeDlgItemText(1306, m_local);
        // The last run's choices are the defaults of this one.
        if (!mirror->IsDlgButtonChecked(30019))
            mirror->ClickDlgItem(30019);
        // Clicks only if the box differs from what is wanted; a blind click would turn it off when
        // the last run left it on. This box decides whether the mail page follows the schedule
        // page.
        if (notify != (mirror->IsDlgButtonChecked(30018) != win::FALSE))
            mirror->ClickDlgItem(30018);
        ASSERT_EQ(sheet.GetWizardButtons(), win::PSWIZB_NEXT);
        ASSERT_TRUE(sheet.PressNext());
    }
    // A daily schedule every 2 days from tomorrow 03:00.
    void FillSchedule(win::CTreePropSheet& sheet) {
        CSchedulePage* schedule = Active<CSchedulePage>(sheet);
        ASSERT_NE(schedule, nullptr);
        schedule->TypeDlgItemText(1005, "nightly mirror");
        schedule->ChooseDlgItemIndex(1001, 1);
        schedule->TypeDlgItemText(1006, "2");
        // Two pickers, two parts: the day is taken from the first and the time from the second.
        // The noon here must not turn up in the submitted start.
        schedule->m_startDatePicker.SetTime(TomorrowAt(12));
        schedule->m_startTimePicker.SetTime(TomorrowAt(3));
    }

    // A scheduled mirror task made through the wizard.
    void MakeScheduledMirror() {
        // Must be in place before the wizard runs, since the callback is called from within
        // RunScheduleWizard.
        ScopedSheetDriver driver([&](win::CTreePropSheet& sheet) {
            FillMirror(sheet, false);
            FillSchedule(sheet);
            ASSERT_TRUE(sheet.PressFinish());
        });
        ASSERT_TRUE(m_tree.RunScheduleWizard(m_site, nullptr, win::TRUE, win::FALSE));
        ASSERT_NE(FirstTask(), nullptr);
    }

    // Declared before the bar, which is given its address in SetUp. Destruction runs in reverse,
    // so the bar goes first.
    RERUTreeView m_tree;
    CBriskSearchListView m_bar;
    win::HTREEITEM m_account = nullptr;
    SiteInfo* m_site = nullptr;
    std::string m_state;
    std::string m_local;
};

TEST_F(ScheduleWizardTest, AMirrorTaskSetUpThroughTheWizardIsWrittenSubmittedAndRemoved) {
    ScopedSheetDriver driver([&](win::CTreePropSheet& sheet) {
        // The sheet has its three pages from the start; the check boxes decide which of them Next
        // leads to.
        ASSERT_EQ(sheet.GetPageCount(), 3);
        FillMirror(sheet, true);
        FillSchedule(sheet);
        ASSERT_EQ(sheet.GetWizardButtons(), win::PSWIZB_BACK | win::PSWIZB_NEXT);
        ASSERT_TRUE(sheet.PressNext());
        CNotificationPage* mail = Active<CNotificationPage>(sheet);
        ASSERT_NE(mail, nullptr);
        // Both mails need someone to go to.
        EXPECT_FALSE(sheet.PressFinish());
        // The same id as the server folder on the mirror page, but here it is the recipient of the
        // success mail.
        mail->TypeDlgItemText(3253, "ops@example.test");
        // Success recipients are checked first, so filling them in moves the refusal on to the
        // fail recipients. The two messages are compared in that order below.
        EXPECT_FALSE(sheet.PressFinish());
        mail->TypeDlgItemText(30008, "harbor@example.test");
        mail->TypeDlgItemText(3254, "oncall@example.test");
        ASSERT_TRUE(sheet.PressFinish());
    });
    ASSERT_TRUE(m_tree.RunScheduleWizard(m_site, nullptr, win::TRUE, win::FALSE));
    EXPECT_EQ(driver.messages, (std::vector<std::string>{"Please enter some recipients for the success messages",
                                                         "Please enter some recipients for the fail messages"}));

    // The queue's new row: a scheduled download mirror of /site.
    const win::HTREEITEM row = m_bar.QueueList().GetRootItem();
    QueueItem* item = FirstTask();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Scheduled);
    EXPECT_EQ(item->TaskKind, kQueueTaskMirror);
    EXPECT_STREQ(item->TaskName, "nightly mirror");
    ASSERT_NE(item->Folder, nullptr);
    EXPECT_EQ(item->Folder->Direction, 1);
    EXPECT_EQ(item->Folder->SourcePath, "/site");
    EXPECT_EQ(item->Folder->TargetPath, m_local);
    EXPECT_EQ(item->DownloadOverwrite, 2); // replace older files
    const NotificationMail success = ReadMailBlock(item->SuccessMail, sizeof item->SuccessMail);
    EXPECT_EQ(success.to, "ops@example.test");
    EXPECT_EQ(success.from, "harbor@example.test");
    // Nobody typed this text: it is the default, stored with its placeholders still in place.
    EXPECT_EQ(success.message, "Successful transfer from %Source% to %Target%");

    // The task file: owner only, the three keys as another INI reader sees them.
    const std::string taskFile = item->TaskFile;
    ASSERT_FALSE(taskFile.empty());
    EXPECT_EQ(fs::path(taskFile).parent_path(), fs::path(GetScheduleFolder()));
    struct stat st {};
    ASSERT_EQ(::stat(taskFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Compares the parser's whole output, so an extra key, such as a host or a user, would fail
    // the test as well.
    EXPECT_EQ(ReadWithConfigParser(taskFile), "Site Info.Fullname=Shop\nQueue.ID=" + std::to_string(item->TaskId) +
                                                  "\nUser.Name=" + g_szUserName + "\n");
    // Searches the raw text too, since the parser would not print a password that sat in a
    // comment.
    EXPECT_EQ(ReadFile(taskFile).find(kPassword), std::string::npos) << "the account's password went into the file";

    // The scheduler got a check and then the new schedule.
    EXPECT_EQ(RecordCommands(), (std::vector<std::uint32_t>{SCHEDULE_CMD_CHECK, SCHEDULE_CMD_ADD}));
    const ScheduleCopyData add = LastRecord();
    EXPECT_EQ(add.Description, "nightly mirror");
    EXPECT_EQ(add.Type, SCHEDULE_DAILY);
    EXPECT_EQ(add.Trigger.Data1, 2u);
    EXPECT_EQ(add.StartDate, DosDateOf(TomorrowAt(0)));
    // The date is in the high 16 bits and the time in the low 16, where the hour starts at bit 11:
    // 03:00 is 3 << 11 = 0x1800, with minutes and seconds 0.
    EXPECT_EQ(add.StartDateTime, std::uint32_t(DosDateOf(TomorrowAt(0))) << 16 | (3u << 11));
    EXPECT_EQ(add.End, 0u);
    // The task file is passed in double quotes, which keep a path with spaces together as one
    // argument.
    EXPECT_EQ(add.Parameters, "/Q \"" + taskFile + "\"");
    EXPECT_TRUE(SchedulerHolds("nightly mirror"));

    // The queue file keeps the task under its id.
    const auto records = ReadQueueFile(DefaultQueueFilePath());
    ASSERT_TRUE(records.has_value());
    ASSERT_FALSE(records->empty());

    // "Remove Schedule Selected": gone from the scheduler, unmarked in the queue.
    ClearLog();
    SelectOnly(row);
    ASSERT_TRUE(m_bar.OnQueueCommand(43891));
    EXPECT_EQ(RecordCommands(), (std::vector<std::uint32_t>{SCHEDULE_CMD_CHECK, SCHEDULE_CMD_DELETE}));
    EXPECT_FALSE(SchedulerHolds("nightly mirror"));
    EXPECT_FALSE(item->Scheduled);
}

TEST_F(ScheduleWizardTest, ATaskNoSchedulerGotDoesNotLookScheduled) {
    ::setenv("HRBL_SCHEDULER_PATH", "/nonexistent/hrblsche", 1);
    ScopedSheetDriver driver([&](win::CTreePropSheet& sheet) {
        FillMirror(sheet, false);
        FillSchedule(sheet);
        ASSERT_TRUE(sheet.PressFinish());
    });
    // Still succeeds: the task is made and stays in the queue, just not marked as scheduled.
    ASSERT_TRUE(m_tree.RunScheduleWizard(m_site, nullptr, win::TRUE, win::FALSE));
    // Said once, naming the program that could not be started.
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0], "Failed Starting Scheduler\n\n\"/nonexistent/hrblsche\" could not be started.");
    QueueItem* item = FirstTask();
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->Scheduled);
    win::TVITEMA cell{};
    cell.mask = win::TVIF_IMAGE | win::TLIF_SUBITEM;
    cell.hItem = m_bar.QueueList().GetRootItem();
    // With the subitem flag set, cChildren is an input that names the column to read.
    cell.cChildren = kQueueColAccount;
    m_bar.QueueList().GetItem(&cell);
    EXPECT_EQ(cell.iImage, kQueueImageEmpty);
}

TEST_F(ScheduleWizardTest, PropertiesWithoutBackgroundUnscheduleAndKeepTheTaskFile) {
    MakeScheduledMirror();
    QueueItem* item = FirstTask();
    // Copied now because the item's own path is emptied when the schedule goes, while the file has
    // to be looked for afterwards.
    const std::string taskFile = item->TaskFile;
    ASSERT_TRUE(SchedulerHolds("nightly mirror"));
    ClearLog();

    ScopedSheetDriver driver([&](win::CTreePropSheet& sheet) {
        CMirrorPage* mirror = Active<CMirrorPage>(sheet);
        ASSERT_NE(mirror, nullptr);
        EXPECT_FALSE(mirror->IsDlgItemEnabled(1306)) << "the folders of a queued task stay";
        EXPECT_EQ(mirror->GetDlgItemText(3253), "/site");
        ASSERT_TRUE(mirror->IsDlgButtonChecked(30019));
        // Turning background off leaves nothing for the schedule page to ask, so Finish works
        // straight from the mirror page.
        mirror->ClickDlgItem(30019);
        ASSERT_TRUE(sheet.PressFinish());
    });
    SelectOnly(m_bar.QueueList().GetRootItem());
    ASSERT_TRUE(m_bar.OnQueueCommand(43885));
    // Shows that the callback really ran; if no sheet had opened, its checks would have been
    // skipped silently.
    EXPECT_EQ(driver.sheetsRun, 1);
    EXPECT_EQ(RecordCommands(), (std::vector<std::uint32_t>{SCHEDULE_CMD_CHECK, SCHEDULE_CMD_DELETE}));
    EXPECT_FALSE(SchedulerHolds("nightly mirror"));
    EXPECT_FALSE(item->Scheduled);
    EXPECT_STREQ(item->TaskName, "");
    EXPECT_STREQ(item->TaskFile, "");
    EXPECT_TRUE(fs::exists(taskFile));
    EXPECT_FALSE(item->Held) << "the task's lock was let go";
}

TEST_F(ScheduleWizardTest, ScheduleSelectedSchedulesAQueuedTransferAsItStands) {
    ASSERT_TRUE(m_bar.QueueFolderDownload("/pub", TestPath("in", true), m_site, win::FALSE));
    QueueItem* item = FirstTask();
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->Scheduled);
    // Mails stored earlier: the success one without Cc.
    ASSERT_TRUE(FillMailBlock(item->SuccessMail, sizeof item->SuccessMail,
                              {"ops@example.test", "me@example.test", "", "done", "ok"}));
    // Takes the full array with its length given, so bytes after the first terminator are compared
    // too.
    const std::string before(item->SuccessMail, sizeof item->SuccessMail);
    // The stored mail has no Cc. If scheduling filled the mails again from the profile, this
    // address would get into the block and the comparison with the copy would fail.
    TheApp().WriteProfileString("Notification", "Cc", "boss@example.test");
    // A task file of its own from earlier, readable by all: made afresh.
    const std::string taskFile = GetScheduleFolder() + "/pub task.dat";
    ASSERT_TRUE(win::CreateFolderPath(GetScheduleFolder(), 0700));
    // Old content that must be gone afterwards: the later comparison allows the three new keys and
    // nothing else, and the mode has to go from 0644 to 0600.
    hrbl::testing::WriteFile(taskFile, "[Site Info]\nIP=10.1.1.1\nPassword=old\n");
    ::chmod(taskFile.c_str(), 0644);
    std::snprintf(item->TaskFile, sizeof item->TaskFile, "%s", taskFile.c_str());

    ScopedSheetDriver driver([&](win::CTreePropSheet& sheet) {
        ASSERT_EQ(sheet.GetPageCount(), 1);
        CSchedulePage* schedule = Active<CSchedulePage>(sheet);
        ASSERT_NE(schedule, nullptr);
        EXPECT_EQ(sheet.GetWizardButtons(), win::PSWIZB_FINISH);
        // rfind with position 0 looks at the start only, so this asks whether the name begins with
        // "hrbl(".
        EXPECT_EQ(schedule->GetDlgItemText(1005).rfind("hrbl(", 0), 0u) << "the default task name";
        schedule->TypeDlgItemText(1005, "pub weekly");
        schedule->ChooseDlgItemIndex(1001, 2);
        // The day boxes start with Sunday at 1016, so Tuesday is 1016 + 2.
        schedule->ClickDlgItem(1018); // Tuesday
        ASSERT_TRUE(sheet.PressFinish());
    });
    SelectOnly(m_bar.QueueList().GetRootItem());
    ASSERT_TRUE(m_bar.OnQueueCommand(43889));
    EXPECT_TRUE(item->Scheduled);
    EXPECT_EQ(item->Type, SCHEDULE_WEEKLY);
    EXPECT_EQ(std::string(item->SuccessMail, sizeof item->SuccessMail), before) << "the mails stay";
    EXPECT_EQ(item->TaskFile, taskFile);
    struct stat st {};
    ASSERT_EQ(::stat(taskFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadWithConfigParser(item->TaskFile), "Site Info.Fullname=Shop\nQueue.ID=" +
                                                        std::to_string(item->TaskId) + "\nUser.Name=" +
                                                        g_szUserName + "\n");
    EXPECT_TRUE(SchedulerHolds("pub weekly"));
    EXPECT_EQ(LastRecord().Command, SCHEDULE_CMD_ADD);

    // The full wizard on it shows the stored mails, the missing Cc from the profile.
    ScopedSheetDriver properties([&](win::CTreePropSheet& sheet) {
        ASSERT_EQ(sheet.GetPageCount(), 3);
        // The mail page is at index 1, although in the first test Next reaches it after the
        // schedule page.
        auto* mail = dynamic_cast<CNotificationPage*>(sheet.GetPage(1));
        ASSERT_NE(mail, nullptr);
        EXPECT_EQ(mail->GetDlgItemText(3253), "me@example.test");
        // The profile's Cc fills the empty field on the page, and Cancel then closes the sheet.
        EXPECT_EQ(mail->GetDlgItemText(30005), "boss@example.test");
        EXPECT_EQ(mail->GetDlgItemText(30006), "done");
        sheet.PressCancel();
    });
    ASSERT_TRUE(m_bar.OnQueueCommand(43885));
    EXPECT_EQ(properties.sheetsRun, 1);
    EXPECT_TRUE(item->Scheduled) << "Cancel changes nothing";
}

TEST_F(ScheduleWizardTest, TasksMadeBackToBackGetTheirOwnIdsAndTaskFiles) {
    // A queued task holds the current second and the next few already.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Three queued tasks take the ids now, now + 1 and now + 2, so a new id read straight from the
    // clock would collide with one of them.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_bar.QueueFolderDownload("/pub" + std::to_string(i), TestPath("in", true), m_site, win::FALSE));
        win::HTREEITEM row = m_bar.QueueList().GetRootItem();
        // Walks to the last top-level row, where the task just queued is expected, to give it its
        // id.
        while (m_bar.QueueList().GetNextSiblingItem(row))
            row = m_bar.QueueList().GetNextSiblingItem(row);
        m_bar.GetQueueItem(row)->TaskId = now + i;
    }
    MakeScheduledMirror();
    MakeScheduledMirror();
    MakeScheduledMirror();
    std::vector<std::int64_t> ids;
    std::vector<std::string> files;
    for (win::HTREEITEM row = m_bar.QueueList().GetRootItem(); row; row = m_bar.QueueList().GetNextSiblingItem(row)) {
        ids.push_back(m_bar.GetQueueItem(row)->TaskId);
        files.push_back(m_bar.GetQueueItem(row)->TaskFile);
    }
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), 6u) << "a task id is shared";
    // Drops the three queued transfers at the front; the remaining three came from the wizard and
    // each needs a task file of its own.
    ids.erase(ids.begin(), ids.begin() + 3);
    files.erase(files.begin(), files.begin() + 3);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), 3u) << "a task file is shared";
    // Ties each file to its row: distinct names would not be enough if two files carried the same
    // id.
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_NE(ReadFile(files[i]).find("ID=" + std::to_string(ids[i])), std::string::npos) << files[i];
}

TEST_F(ScheduleWizardTest, AMirrorOfAnAccountWithoutDownloadRightsCannotBeFinished) {
    // Changes the tree's record, so the wizard opened below works with these rights.
    m_site->Rights = kRightNoDownload;
    ScopedSheetDriver driver([&](win::CTreePropSheet& sheet) {
        CMirrorPage* mirror = Active<CMirrorPage>(sheet);
        ASSERT_NE(mirror, nullptr);
        mirror->TypeDlgItemText(3253, "/site");
        mirror->TypeDlgItemText(1306, m_local);
        EXPECT_FALSE(sheet.PressFinish()) << "server to client";
        // Switches the mirror to the other direction, which is refused with the same message.
        mirror->ClickDlgItem(981);
        EXPECT_FALSE(sheet.PressFinish()) << "client to server";
    });
    EXPECT_FALSE(m_tree.RunScheduleWizard(m_site, nullptr, win::TRUE, win::FALSE));
    EXPECT_EQ(driver.messages,
              (std::vector<std::string>{"There is no download permission.", "There is no download permission."}));
    // A wizard that was never finished must not leave a row in the queue.
    EXPECT_EQ(m_bar.QueueList().GetRootItem(), nullptr);
}

} // namespace
