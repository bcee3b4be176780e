// Quiet runs of the real program: harborftp started with "/Q" and a task
// file that carries its own site runs the job against a real server, logs
// the report and the result, and ends by itself. A scheduled queue task
// runs its rows from the queue file, merges them back and tells the
// interactive instance, which takes the rows over.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <map>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/mirrorpage.h"
#include "ftpclient/notificationpage.h"
#include "ftpclient/schedulepage.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/queuebarrows.h"
#include "ftpclient/queuefile.h"
#include "ftpclient/sitefile.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/process.h"
#include "platform/base/sync.h"
#include "platform/base/xqueue.h"
#include "platform/ui/endpoint.h"
#include "platform/ui/tests/sheetdriver.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace hrbl::testing {
namespace {

namespace fs = std::filesystem;

// Longer than any job here needs; the run is killed after it.
constexpr int kRunLimitSeconds = 90;

// Takes the low eight bits of each draw. The same size and seed give the same bytes again.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

// Runs the program as a separate process, so a test and the program meet only through files, the
// environment and the exit status. Each test starts with an account database on disk that knows
// one account, "Shop".
class QuietRun : public ::testing::Test {
protected:
    // The application's key and profile name are set before the site file path is asked for, so
    // the path is worked out under them.
    void SetUp() override {
        EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        // A quiet run needs an account database, even when its site is in
        // the task file; the program finds it in the same data folder.
        RERUTreeView maker;
        ASSERT_TRUE(maker.CreateTree(nullptr));
        maker.InsertRootItem();
        // This record has only a name and an address. That is enough for the tasks that bring
        // their own site; tests that connect through the account write a fuller "Shop" to the same
        // path.
        SiteInfo shop;
        InitSiteInfo(&shop);
        shop.ItemName = "Shop";
        shop.Host = shop.Address = "127.0.0.1";
        maker.AddTreePath("Shop", nullptr, &shop, win::TRUE);
        maker.BackupSiteFile(GetDefaultSiteFilePath(), win::FALSE);
        ASSERT_TRUE(fs::exists(GetDefaultSiteFilePath()));
    }

    // Gives the section that lets a task file stand without an account. It ends in a line break,
    // so callers append their next section directly. The password goes in as plain text, which is
    // why a test checks that it stays out of the log.
    std::string SiteKeys(int port) {
        return "[Site Info]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\nUser Name=" + kFtpUser +
               "\r\nSkip Encrypt=1\r\nPassword=" + kFtpPassword + "\r\nPassive=1\r\n";
    }

    // Runs the program on the task file; its exit status (124: killed at the limit).
    int Run(const std::string& task, const std::string& outputName = "harborftp.out") {
        // Runs that overlap pass different output names, because the shell's redirect empties its
        // file at the start.
        const std::string output = TestPath(outputName);
        // fontconfig's caches live until the process ends (as in the test programs).
        const std::string suppressions = TestPath("lsan.supp");
        WriteFile(suppressions, "leak:libfontconfig.so\n");
        // Qt's offscreen platform lets the program run without a display. timeout sends its first
        // signal after 90 seconds and a kill 5 seconds later if the process is still there. The
        // paths are quoted since the line goes through a shell.
        const std::string line = "QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=" + Quote(suppressions) +
                                 " timeout -k 5 " + std::to_string(kRunLimitSeconds) + " " + Quote(HRBL_HARBORFTP) +
                                 " /Q " + Quote(task) + " > " + Quote(output) + " 2>&1";
        const int status = RunCommand(line);
        // Output is added up and not replaced, so Show() can print what all runs of a test wrote.
        m_output += ReadFile(output);
        return status;
    }

    std::string ProgramLog() { return ReadFile(GetProgramLogFolder() + "/ftp.log"); }
    std::string Show() { return "program output:\n" + m_output + "\nprogram log:\n" + ProgramLog(); }

    std::string m_output;
};

// Two files lie in the same remote folder and the task names one of them, which shows that the
// row's file name limits the download.
TEST_F(QuietRun, ATaskWithItsOwnSiteDownloadsAFileAndEnds) {
    TestPeer peer(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string bytes = RandomBytes(300000, 5);
    WriteFile(FtpHome() + "/pub/data.bin", bytes);
    WriteFile(FtpHome() + "/pub/other.bin", "not asked for");
    GiveToServer(FtpHome(), 0777, 0644);
    const std::string local = TestPath("in", true);
    const std::string task = TestPath("fetch.ini");
    // Row [1] describes a single file: Directory=0, with a name and a size that match the 300,000
    // bytes written above.
    WriteFile(task, SiteKeys(peer.Port()) + "[Task]\r\nName=fetch\r\n[1]\r\nDownload=1\r\nDirectory=0\r\n"
                                            "From Path=/pub\r\nTo Path=" + local +
                        "\r\nFilename=data.bin\r\nSize=300000\r\n");

    ASSERT_EQ(Run(task), 0) << Show() << peer.Log();
    // Compared inside EXPECT_TRUE, so a failure prints the program's output and log instead of
    // 300,000 random bytes.
    EXPECT_TRUE(ReadFile(local + "/data.bin") == bytes) << Show();
    EXPECT_FALSE(fs::exists(local + "/other.bin"));
    const std::string log = ProgramLog();
    EXPECT_NE(log.find("fetch - Report for fetch, at "), std::string::npos) << Show();
    EXPECT_NE(log.find("fetch - fetch completes, at "), std::string::npos) << Show();
    EXPECT_EQ(log.find(kFtpPassword), std::string::npos) << "the password was logged";
}

// The remote folder exists but is empty, so both files count as new, and the job has to create
// "sub" on the server itself.
TEST_F(QuietRun, AMirrorTaskUploadsAFolderTree) {
    TestPeer peer(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(peer.Start());
    fs::create_directories(FtpHome() + "/site");
    GiveToServer(FtpHome(), 0777, 0644);
    const std::string local = TestPath("site", true);
    const std::string top = RandomBytes(70000, 6), below = RandomBytes(1234, 7);
    WriteFile(local + "/top.bin", top);
    WriteFile(local + "/sub/below.bin", below);
    const std::string task = TestPath("mirror.ini");
    // Download=0 turns the direction round: From Path is now the local folder and To Path the
    // remote one. Include subdir=1 is what brings in sub/below.bin.
    WriteFile(task, SiteKeys(peer.Port()) + "[Task]\r\nName=Mirror\r\n[Mirror]\r\nNew=1\r\nReplace=1\r\n"
                                            "[1]\r\nDownload=0\r\nInclude subdir=1\r\nFrom Path=" + local +
                        "\r\nTo Path=/site\r\n");

    ASSERT_EQ(Run(task), 0) << Show() << peer.Log();
    EXPECT_TRUE(ReadFile(FtpHome() + "/site/top.bin") == top) << Show() << peer.Log();
    EXPECT_TRUE(ReadFile(FtpHome() + "/site/sub/below.bin") == below) << Show() << peer.Log();
    EXPECT_NE(ProgramLog().find("Mirror 127.0.0.1 completes, at "), std::string::npos) << Show();
}

// No server is started, since the job fails before it could connect. The exit status is still 0,
// so a script error of this kind shows in the log and not in the status.
TEST_F(QuietRun, AScheduledQueueTaskFailsAfterItsReportLine) {
    // The account is found; the queue file holds no such task.
    const std::string task = TestPath("queued.ini");
    WriteFile(task, "[Site Info]\r\nFullname=Shop\r\n[Queue]\r\nID=1700000000\r\n[User]\r\nName=someone\r\n");
    ASSERT_EQ(Run(task), 0) << Show();
    const std::string log = ProgramLog();
    const std::size_t report = log.find("Shop - Report for Shop, at ");
    // Fatal because the position is used next: the second search starts from the report line,
    // which proves that the failure was logged after it.
    ASSERT_NE(report, std::string::npos) << Show();
    EXPECT_NE(log.find("Shop - Fail Connect: Script Error \r\n", report), std::string::npos) << Show();
}

// Builds a download record by hand, as the queue would hold it: Direction 1, the remote folder as
// source, the local one as target. The files keep the order of the names, and CurrentFile starts
// at the first.
FolderEntry* DownloadRecord(const std::string& remote, const std::string& local,
                            const std::vector<std::string>& names) {
    auto* record = new FolderEntry;
    ClearFolderEntry(record);
    record->Direction = 1;
    record->SourcePath = record->RootPath = remote;
    record->TargetPath = record->LocalPath = local;
    FileEntry** tail = &record->Files;
    for (const std::string& name : names) {
        auto* file = new FileEntry;
        ClearFileEntry(file);
        file->Name = name;
        // Fixed, so the files a test puts on the server must be 40,000 bytes long as well.
        file->Size = 40000;
        *tail = file;
        tail = &file->Next;
    }
    record->CurrentFile = record->Files;
    return record;
}

// The task's id and task file into every row of the task (the wizard's part).
void MakeScheduled(CBriskSearchListView& bar, win::HTREEITEM task, std::int64_t id, const std::string& file) {
    // A lambda cannot call itself by name, so it is passed to itself as the first argument. It
    // marks a row and then goes down into the children, so file rows carry the task's id too.
    auto visit = [&](auto& self, win::HTREEITEM row) -> void {
        QueueItem* item = bar.GetQueueItem(row);
        item->TaskId = id;
        // snprintf cuts a path that is too long for the fixed array and still ends it with a zero
        // byte.
        std::snprintf(item->TaskFile, sizeof item->TaskFile, "%s", file.c_str());
        for (win::HTREEITEM child = bar.QueueList().GetChildItem(row); child;
             child = bar.QueueList().GetNextSiblingItem(child))
            self(self, child);
    };
    visit(visit, task);
    QueueItem* item = bar.GetQueueItem(task);
    // Only the top row becomes the scheduled one and gets a name, such as "nightly 1700000041";
    // the rows below it have just the id and the task file.
    item->Scheduled = win::TRUE;
    std::snprintf(item->TaskName, sizeof item->TaskName, "nightly %lld", static_cast<long long>(id));
}

// The stored states by tree path.
std::map<std::string, int> StoredStates() {
    // A queue file that cannot be read gives an empty map and a record that does not decode is
    // left out, so callers check the number of rows before they trust the states.
    std::map<std::string, int> states;
    const auto records = ReadQueueFile(DefaultQueueFilePath());
    if (!records)
        return states;
    for (const QueueRecordBytes& bytes : *records)
        if (auto record = DecodeQueueRecord(bytes))
            states[record->TreePath] = record->State;
    return states;
}

// Two scheduled tasks run by two quiet instances at once while the
// interactive instance holds the queue: both land in the queue file, the
// third task stays as it was, and the interactive instance's own save at its
// end keeps what the quiet runs did.
TEST_F(QuietRun, ScheduledQueueTasksRunQuietlyMergeBackAndReachTheInteractiveInstance) {
    TestPeer peer(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(peer.Start());
    for (const char* name : {"a1.bin", "a2.bin", "b1.bin", "b2.bin"})
        WriteFile(FtpHome() + "/pub/" + name, RandomBytes(40000, static_cast<unsigned>(name[0] + name[1])));
    GiveToServer(FtpHome(), 0777, 0644);
    const std::string localA = TestPath("inA", true), localB = TestPath("inB", true);

    RERUTreeView tree;
    ASSERT_TRUE(tree.CreateTree(nullptr));
    tree.InsertRootItem();
    SiteInfo shop;
    InitSiteInfo(&shop);
    // The task files find the account by "Fullname=Shop", so FullName has to be set here besides
    // ItemName. Unlike the fixture's record, this one also has the port and the login that the
    // quiet runs need.
    shop.ItemName = shop.FullName = "Shop";
    shop.Host = shop.Address = "127.0.0.1";
    shop.Port = peer.Port();
    shop.User = kFtpUser;
    shop.Password = kFtpPassword;
    shop.SavePassword = 1;
    shop.Passive = 1;
    win::HTREEITEM account = tree.AddTreePath("Shop", nullptr, &shop, win::TRUE);
    ASSERT_NE(account, nullptr);
    tree.BackupSiteFile(GetDefaultSiteFilePath(), win::FALSE);
    SiteInfo* site = tree.GetSiteRecord(account);

    const std::string taskA = TestPath("a.ini"), taskB = TestPath("b.ini");
    {
        // The bar lives only in this block. Once it has been saved and destroyed, the queue exists
        // in the file alone, and that is where each program instance started below must get it.
        CBriskSearchListView bar;
        ASSERT_TRUE(bar.CreateBar(nullptr));
        ASSERT_TRUE(bar.AddTransferEntries(DownloadRecord("/pub", localA, {"a1.bin", "a2.bin"}), site, win::FALSE,
                                           win::TVI_ROOT));
        // The task that is not to run sits between the two scheduled ones, so a merge that went by
        // position instead of by id would be likely to hit it. No such remote folder is created
        // here.
        ASSERT_TRUE(bar.QueueFolderDownload("/elsewhere", TestPath("inC", true), site, win::FALSE));
        ASSERT_TRUE(bar.AddTransferEntries(DownloadRecord("/pub", localB, {"b1.bin", "b2.bin"}), site, win::FALSE,
                                           win::TVI_ROOT));
        win::HTREEITEM first = bar.QueueList().GetRootItem();
        win::HTREEITEM third = bar.QueueList().GetNextSiblingItem(bar.QueueList().GetNextSiblingItem(first));
        MakeScheduled(bar, first, 1700000041, taskA);
        // The middle task gets an id of its own but no schedule flag and no task file.
        bar.GetQueueItem(bar.QueueList().GetNextSiblingItem(first))->TaskId = 1700000042;
        MakeScheduled(bar, third, 1700000043, taskB);
        QueueBarRows rows(bar, &tree);
        ASSERT_TRUE(SaveQueue(rows, std::string()));
        bar.DestroyWindow();
    }
    const std::map<std::string, int> before = StoredStates();
    ASSERT_EQ(before.size(), 7u); // two tasks of three rows, one whole-folder task
    // Both scheduled tasks come from "/pub", so the second one's tree path is told apart as "pub
    // (1)". The backslash separates the levels of the tree.
    EXPECT_EQ(before.at("pub (1)\\b2.bin"), kQueueWaiting);
    // The id is what ties a task file to its rows: 1700000041 is the first task and 1700000043 the
    // third. Both files name the same account.
    WriteFile(taskA, "[Site Info]\r\nFullname=Shop\r\n[Queue]\r\nID=1700000041\r\n[User]\r\nName=someone\r\n");
    WriteFile(taskB, "[Site Info]\r\nFullname=Shop\r\n[Queue]\r\nID=1700000043\r\n[User]\r\nName=someone\r\n");

    // The interactive instance, with the queue loaded.
    const std::string suppressions = TestPath("lsan.supp");
    // Run() sets this variable on its own command line, but the interactive instance is started
    // directly and inherits it from this process.
    WriteFile(suppressions, "leak:libfontconfig.so\n");
    ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
    const win::DWORD interactive = win::StartProcess({HRBL_HARBORFTP}, std::string(), win::SW_SHOWNORMAL);
    ASSERT_NE(interactive, 0u);
    win::WindowEndpoint window;
    ASSERT_TRUE(PumpGui(
        [&] {
            // Windows are matched by process id as well as by title, so an instance that does not
            // belong to this test is not picked up.
            for (const win::WindowEndpoint& e : win::FindWindowEndpoints("Harborline"))
                if (e.processId == interactive) {
                    window = e;
                    return true;
                }
            return false;
        },
        60000));
    // Its channel is up once its first show is over.
    ASSERT_TRUE(PumpGui([] { return fs::exists(win::CXQueue::ChannelPath("HRBL")); }, 60000));

    // Run() blocks until its program ends, so running two at once takes a thread for each. The
    // statuses are read only after both joins, and -1 stays if a run never set its own.
    int statusA = -1, statusB = -1;
    std::thread runA([&] { statusA = Run(taskA, "a.out"); });
    std::thread runB([&] { statusB = Run(taskB, "b.out"); });
    runA.join();
    runB.join();
    ASSERT_EQ(statusA, 0) << Show();
    ASSERT_EQ(statusB, 0) << Show();
    for (const char* name : {"a1.bin", "a2.bin"})
        EXPECT_EQ(ReadFile(localA + "/" + name), ReadFile(FtpHome() + "/pub/" + name)) << name << Show();
    for (const char* name : {"b1.bin", "b2.bin"})
        EXPECT_EQ(ReadFile(localB + "/" + name), ReadFile(FtpHome() + "/pub/" + name)) << name << Show();

    // Called twice, once for each writer of the queue file, and the trace tells which call failed.
    // A fatal check in here leaves only the lambda, so the test itself goes on.
    auto expectRun = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::map<std::string, int> after = StoredStates();
        ASSERT_EQ(after.size(), 7u);
        for (const char* path : {"pub", "pub\\a1.bin", "pub\\a2.bin", "pub (1)", "pub (1)\\b1.bin",
                                 "pub (1)\\b2.bin"})
            EXPECT_EQ(after.at(path), kQueueDone) << path << Show();
        // The task that was not scheduled must still be waiting, so neither a merge nor the later
        // save may touch other tasks' rows.
        EXPECT_EQ(after.at("elsewhere"), kQueueWaiting);
    };
    expectRun("merged by the quiet runs");

    // The notices reach the interactive instance through its channel reader;
    // its save at the end then writes the rows it re-read.
    PumpGui([] { return false; }, 2000);
    // Delivery is reported apart from the call itself. Without it the program would not have been
    // told to quit, and the wait below would only run out.
    win::BOOL delivered = win::FALSE;
    win::SendCopyDataText(window, "/Quit", &delivered);
    ASSERT_TRUE(delivered);
    // The interactive instance saves the queue as it ends, so the file is read again only when the
    // process is gone.
    ASSERT_EQ(win::WaitForProcess(interactive, 60000), win::WAIT_OBJECT_0);
    // The instance loaded the queue while every row was still waiting. Had it not taken over the
    // results, its save would have put those old states back and this check would fail.
    expectRun("saved by the interactive instance");
}

// A mirror task set up through the schedule wizard: its task file, run by a
// quiet instance as the scheduler would, downloads the server's folder and
// mails its success to the address the wizard was given.
TEST_F(QuietRun, AMirrorTaskScheduledThroughTheWizardRunsQuietlyAndMailsItsResult) {
    TestPeer peer(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string top = RandomBytes(50000, 11), below = RandomBytes(3000, 12);
    WriteFile(FtpHome() + "/site/top.bin", top);
    WriteFile(FtpHome() + "/site/sub/below.bin", below);
    GiveToServer(FtpHome(), 0777, 0644);
    const std::string local = TestPath("mirror", true);
    // The wizard hands its task to a scheduler program, so the test double and its state folder
    // are put into the environment before the wizard runs.
    const std::string state = TestPath("scheduler-state", true);
    ::setenv("HRBL_TEST_SCHEDULER_STATE", state.c_str(), 1);
    ::setenv("HRBL_SCHEDULER_PATH", HRBL_SCHEDULER_DOUBLE, 1);
    const std::string mailDir = TestPath("mail", true);
    // A small shell script takes the place of sendmail. It writes its arguments and its input to
    // files named after its own path, so they land in mailDir as sendmail.args and
    // sendmail.message.
    WriteFile(mailDir + "/sendmail", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat > \"$0.message\"\n");
    ::chmod((mailDir + "/sendmail").c_str(), 0700);
    ::setenv("HRBL_SENDMAIL", (mailDir + "/sendmail").c_str(), 1);

    RERUTreeView tree;
    ASSERT_TRUE(tree.CreateTree(nullptr));
    tree.InsertRootItem();
    SiteInfo shop;
    InitSiteInfo(&shop);
    shop.ItemName = shop.FullName = shop.LogName = "Shop";
    shop.Host = shop.Address = "127.0.0.1";
    shop.Port = peer.Port();
    shop.User = kFtpUser;
    shop.Password = kFtpPassword;
    shop.SavePassword = 1;
    shop.Passive = 1;
    win::HTREEITEM account = tree.AddTreePath("Shop", nullptr, &shop, win::TRUE);
    ASSERT_NE(account, nullptr);
    tree.BackupSiteFile(GetDefaultSiteFilePath(), win::FALSE);

    // Declared outside the block because the quiet run needs the path after the bar and its rows
    // are gone.
    std::string taskFile;
    {
        CBriskSearchListView bar;
        ASSERT_TRUE(bar.CreateBar(nullptr));
        bar.SetAccountsTree(&tree);
        // The hook writes the queue file whenever the client asks for a save, so the quiet run
        // later finds the task that the wizard queued. It is cleared again before the bar is
        // destroyed.
        SetQueueSaveHook([](CBriskSearchListView& saved) {
            QueueBarRows rows(saved, TheFtpTree());
            SaveQueue(rows, std::string());
        });
        // The driver has to exist before the wizard opens: RunScheduleWizard() returns only when
        // the sheet is finished, so the pages are filled in from this callback.
        ScopedSheetDriver driver([&](win::CTreePropSheet& sheet) {
            // Each cast also checks the order of the pages: mirror, then schedule, then
            // notification. If a page refuses its input and PressNext() fails, the callback stops
            // there.
            auto* mirror = dynamic_cast<CMirrorPage*>(sheet.GetActivePage());
            ASSERT_NE(mirror, nullptr);
            mirror->TypeDlgItemText(3253, "/site");
            mirror->TypeDlgItemText(1306, local);
            mirror->ClickDlgItem(30019);
            mirror->ClickDlgItem(30018);
            ASSERT_TRUE(sheet.PressNext());
            auto* schedule = dynamic_cast<CSchedulePage*>(sheet.GetActivePage());
            ASSERT_NE(schedule, nullptr);
            schedule->TypeDlgItemText(1005, "site mirror");
            ASSERT_TRUE(sheet.PressNext());
            auto* mail = dynamic_cast<CNotificationPage*>(sheet.GetActivePage());
            ASSERT_NE(mail, nullptr);
            mail->TypeDlgItemText(3253, "ops@example.test");
            mail->TypeDlgItemText(30008, "harbor@example.test");
            mail->TypeDlgItemText(30006, "mirror done");
            mail->TypeDlgItemText(3254, "ops@example.test");
            ASSERT_TRUE(sheet.PressFinish());
        });
        ASSERT_TRUE(tree.RunScheduleWizard(tree.GetSiteRecord(account), nullptr, win::TRUE, win::FALSE));
        // The wizard's task is the only one in this new bar, so it is the root row. Its task file
        // path is copied while the item still exists.
        QueueItem* item = bar.GetQueueItem(bar.QueueList().GetRootItem());
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->Scheduled);
        taskFile = item->TaskFile;
        SetQueueSaveHook(nullptr);
        bar.DestroyWindow();
    }
    ::setenv("HRBL_SCHEDULER_PATH", "/nonexistent/hrblsche", 1); // never the real one beside the tests
    ASSERT_TRUE(fs::exists(taskFile));

    // Runs the file just as the wizard wrote it; nothing in it is changed by the test. The program
    // inherits the sendmail setting, which is therefore removed only after the run.
    ASSERT_EQ(Run(taskFile), 0) << Show() << peer.Log();
    ::unsetenv("HRBL_SENDMAIL");
    EXPECT_TRUE(ReadFile(local + "/top.bin") == top) << Show() << peer.Log();
    EXPECT_TRUE(ReadFile(local + "/sub/below.bin") == below) << Show() << peer.Log();
    // The message is what the program piped into the script. The address, the text typed into the
    // wizard and the result line are checked one by one, so a failure tells which part is missing.
    const std::string message = ReadFile(mailDir + "/sendmail.message");
    EXPECT_NE(message.find("ops@example.test"), std::string::npos) << message << Show();
    EXPECT_NE(message.find("mirror done"), std::string::npos) << message;
    EXPECT_NE(message.find("Successful transfer from 127.0.0.1/site to " + local), std::string::npos) << message;
}

} // namespace
} // namespace hrbl::testing
