// Task files of quiet runs: a site built from keys (passwords plain and
// scrambled, defaults), a mirror task, transfer sections grouped into
// folder entries with their targets, sections refused by the site's rights,
// accounts named by their full name in a tree loaded from the account
// database, the user name, and the names of task files.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/inifile.h"
#include "core/log.h"
#include "core/options.h"
#include "core/scrambler.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/sitefile.h"
#include "ftpclient/taskfile.h"
#include "ftpengine/ftprecords.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

// Gives a password in the form a task file holds it. The length passed includes the terminating
// null character.
std::string Scrambled(const std::string& password) {
    std::string text;
    ScramblePasswordB(password.c_str(), password.size() + 1, text);
    return text;
}

// Reading a task leaves its result in program-wide variables: the site, the command, the job name
// and two flags. The fixture therefore sets the options and the log before each test and clears
// job, log and options after it, so that no test sees another's job.
class TaskFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        // Comes before the options set below and in the tests, since it would undo them.
        ResetProgramOptions();
        g_bQuietMode = 1;
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        // Switched on before the log is opened; ProgramLog reads the file that InitLogFile sets
        // up.
        g_optFtpLog = 1;
        app.InitLogFile("");
        m_tree = std::make_unique<RERUTreeView>();
        ASSERT_TRUE(m_tree->CreateTree(nullptr));
    }
    void TearDown() override {
        ClearJob();
        m_tree.reset();
        TheApp().m_pLog.reset();
        g_bQuietMode = 0;
        ResetProgramOptions();
    }

    // Frees the job left by ReadTaskFile and resets its flags. The pointers are set to null after
    // freeing, because tests call this between reads and TearDown calls it again, also when no job
    // was loaded.
    static void ClearJob() {
        delete g_pJobSite;
        g_pJobSite = nullptr;
        FreeFtpCommand(g_pJobCommand);
        g_pJobCommand = nullptr;
        g_strJobName.clear();
        g_bShellUploadJob = 0;
        g_bJobNoQueue = 0;
    }

    // The account database with these accounts (group paths with "/").
    void WriteDatabase(const std::vector<std::pair<std::string, SiteInfo>>& accounts) {
        // Builds the accounts in a tree of its own and saves that to the default site file. m_tree
        // stays untouched, so what a test finds there was loaded by ReadTaskFile.
        RERUTreeView maker;
        ASSERT_TRUE(maker.CreateTree(nullptr));
        maker.InsertRootItem();
        for (const auto& [path, site] : accounts)
            maker.AddTreePath(path, nullptr, &site, win::TRUE);
        maker.BackupSiteFile(GetDefaultSiteFilePath(), win::FALSE);
    }
    // A database with no accounts is still needed by tasks that describe their site with keys, as
    // ReadTaskFile gives nothing when the file is absent.
    void WriteEmptyDatabase() { WriteDatabase({}); }

    // An account that lacks nothing a task needs. Rights of 0 forbid nothing; the bits passed in
    // take permissions away. The remote folder matters as the target of uploads that name none.
    static SiteInfo Account(const std::string& name, std::uint32_t rights = 0) {
        SiteInfo site;
        InitSiteInfo(&site);
        site.ItemName = name;
        site.Host = site.Address = "ftp.example.com";
        site.User = "user";
        site.Password = "pw";
        site.SavePassword = 1;
        site.RemoteFolder = "/home/user";
        site.Rights = rights;
        return site;
    }

    // Writes a task file and returns its path. The name is the same each time, so a second call
    // replaces the first file and a path kept from before then leads to the new text.
    std::string Task(const std::string& text) {
        std::string path = hrbl::testing::TestPath("task.ini");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The sections as a loaded file.
    static std::unique_ptr<CIniFile> Ini(const std::string& path) {
        auto ini = std::make_unique<CIniFile>();
        // The check can't be a fatal one, since those work only in functions that return nothing.
        EXPECT_GT(ini->Load(path), 0);
        return ini;
    }

    std::string ProgramLog() { return TheApp().m_pLog ? hrbl::testing::ReadFile(TheApp().m_pLog->GetPath()) : std::string(); }

    std::unique_ptr<RERUTreeView> m_tree;
};

// Gives every key a value that differs from its default where it can, so that a key left unread
// shows up. Values the file doesn't hold must come from the program's options instead.
TEST_F(TaskFileTest, ASiteFromKeysTakesEveryKeyAndTheProgramsTransferOptions) {
    WriteEmptyDatabase();
    // The file has no keys for these three; they reappear below as the site's RetryDelay,
    // RetryLimit and Timeout.
    g_optTransferWait = 7;
    g_optTransferRetry = 3;
    g_optTransferTimeout = 45;
    std::string path = Task("[Site Info]\r\nIP=ftp.keys.test\r\nUser Name=bob\r\nPassword=" + Scrambled("s3cret") +
                            "\r\nAccount=acct\r\nPassive=1\r\nFirewall IP=proxy.test\r\nFirewall User Name=fw\r\n"
                            "Firewall Password=" + Scrambled("fwpw") +
                            "\r\nFirewall Port=3128\r\nFirewall Logon=6\r\nAnonymous=0\r\n"
                            "[Filter]\r\nPattern=*.txt\r\nAccept=txt\r\nReject=bak\r\n"
                            "[Trans]\r\nTransMode=2\r\nExtension=txt;log\r\n"
                            "[Upload]\r\nTemp=1\r\nOverwrite=3\r\n"
                            "[Download]\r\nTemp=1\r\nRename=%f-%n\r\nServer Time=1\r\nOverwrite=1\r\n"
                            "[1]\r\nDownload=1\r\nDirectory=1\r\nFrom Path=/pub\r\nTo Path=/tmp/in\r\n");
    // Set to 1 so that the 0 checked further down can come only from reading the file, whose
    // "Upload" section leaves this option out.
    g_optUploadLocalTime = 1;
    SiteInfo* site = ReadTaskFile(path, m_tree.get());
    ASSERT_NE(site, nullptr);
    // The returned pointer is the global one, not a second object, so the test must not delete it;
    // ClearJob does.
    EXPECT_EQ(site, g_pJobSite);
    EXPECT_EQ(site->Host, "ftp.keys.test");
    EXPECT_EQ(site->User, "bob");
    EXPECT_EQ(site->Password, "s3cret");
    EXPECT_EQ(site->Account, "acct");
    EXPECT_EQ(site->Port, 0); // no "Port": the engine's default applies
    EXPECT_EQ(site->Passive, 1);
    EXPECT_EQ(site->ProxyHost, "proxy.test");
    EXPECT_EQ(site->ProxyUser, "fw");
    EXPECT_EQ(site->ProxyPassword, "fwpw");
    EXPECT_EQ(site->ProxyPort, 3128);
    EXPECT_EQ(site->ProxyLogonType, 6);
    // The proxy keys give no SOCKS port, so the default stays even though a firewall port was
    // read.
    EXPECT_EQ(site->SocksPort, kDefaultSocksPort);
    EXPECT_EQ(site->Pattern, "*.txt");
    EXPECT_EQ(site->Accept, "txt");
    EXPECT_EQ(site->Reject, "bak");
    EXPECT_EQ(site->TransferMode, kTransferAuto);
    EXPECT_EQ(site->AsciiExtensions, "txt;log");
    EXPECT_EQ(site->RetryDelay, 7);
    EXPECT_EQ(site->RetryLimit, 3u);
    EXPECT_EQ(site->Timeout, 45);

    ASSERT_NE(g_pJobCommand, nullptr);
    EXPECT_EQ(g_pJobCommand->ReportResult, 1);
    EXPECT_EQ(g_pJobCommand->OptionSource, 1);
    EXPECT_EQ(g_pJobCommand->OptionExtra, 1);
    EXPECT_EQ(g_pJobCommand->UploadOverwrite, 3);
    EXPECT_EQ(g_pJobCommand->DownloadOverwrite, 1);
    EXPECT_EQ(g_pJobCommand->UploadPrompt, 0);
    EXPECT_EQ(g_pJobCommand->DownloadPrompt, 0);
    ASSERT_NE(g_pJobCommand->Folders, nullptr);
    EXPECT_EQ(g_pJobCommand->CurrentFolder, g_pJobCommand->Folders);
    // A directory keeps its own name below the target: "/tmp/in" and the last part of "/pub" give
    // "/tmp/in/pub".
    EXPECT_EQ(g_pJobCommand->Folders->TargetPath, "/tmp/in/pub");
    // The file has transfer sections but no "Queue" section, so the job runs without the queue.
    EXPECT_EQ(g_bJobNoQueue, 1);
    EXPECT_EQ(g_bShellUploadJob, 0);
    EXPECT_EQ(g_strJobName, "ftp.keys.test"); // no task name: the address
    EXPECT_EQ(g_optUploadTemp, 1);
    EXPECT_EQ(g_optUploadLocalTime, 0);
    EXPECT_EQ(g_optDownloadTemp, 1);
    EXPECT_EQ(g_optDownloadRename, "%f-%n");
    EXPECT_EQ(g_optDownloadServerTime, 1);
    // For a task without a queue there is nothing to load, and that counts as success; a queue
    // task gets FALSE in the account test below.
    EXPECT_EQ(RunQueueTaskFile(*Ini(path), path), win::TRUE);
    // No password of the file reaches the log.
    EXPECT_EQ(ProgramLog().find("s3cret"), std::string::npos);
}

// With this key the passwords are used unchanged, blanks included. The file also ends its lines
// with a bare line feed, which must read like the CRLF of the test before.
TEST_F(TaskFileTest, SkipEncryptTakesPasswordsAsTheyStand) {
    WriteEmptyDatabase();
    std::string path = Task("[Site Info]\nIP=h\nSkip Encrypt=1\nPassword=plain pw\nFirewall Password=fw pw\nPort=2121\n"
                            "[Task]\nName=nightly\n[1]\nDownload=1\nFrom Path=/pub\nFilename=a.txt\n");
    ASSERT_NE(ReadTaskFile(path, m_tree.get()), nullptr);
    EXPECT_EQ(g_pJobSite->Password, "plain pw");
    EXPECT_EQ(g_pJobSite->ProxyPassword, "fw pw");
    EXPECT_EQ(g_pJobSite->Port, 2121);
    // A name in the "Task" section wins over the address, which is "h" here.
    EXPECT_EQ(g_strJobName, "nightly");
}

// The task name "MIRROR" switches to another kind of job: section "1" gives the two sides and the
// "Mirror" section the options. The loop runs it as a download and as an upload.
TEST_F(TaskFileTest, AMirrorTaskIsOneFolderWithTheMirrorOptions) {
    WriteEmptyDatabase();
    struct Row {
        const char* download;
        int direction;
    };
    for (Row row : {Row{"1", 1}, Row{"0", 0}}) {
        SCOPED_TRACE(row.download);
        std::string path = Task(std::string("[Site Info]\nIP=ftp.m.test\n[Task]\nName=MIRROR\n"
                                            "[Mirror]\nNew=1\nReplace=1\n[Upload]\nTemp=1\n"
                                            "[Download]\nTemp=1\nServer Time=1\n[1]\nDownload=") +
                                row.download + "\nInclude subdir=1\nFrom Path=/from\nTo Path=/to\n");
        ASSERT_NE(ReadTaskFile(path, m_tree.get()), nullptr);
        const FtpCommand& command = *g_pJobCommand;
        // The host is added to the fixed name, so that mirror jobs of different sites can be told
        // apart.
        EXPECT_EQ(g_strJobName, "MIRROR ftp.m.test");
        EXPECT_EQ(command.OptionSource, 1);
        EXPECT_EQ(command.OptionFlags[1], 1);
        EXPECT_EQ(command.OptionFlags[2], 1);
        // The file has no "Overwrite" key; a mirror sets both directions to 2 by itself.
        EXPECT_EQ(command.UploadOverwrite, 2);
        EXPECT_EQ(command.DownloadOverwrite, 2);
        const FolderEntry* folder = command.Folders;
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->Next, nullptr);
        EXPECT_EQ(folder->Direction, row.direction);
        EXPECT_EQ(folder->Recursive, 1);
        EXPECT_EQ(folder->NeedsListing, 1);
        // The sending side is the source.
        EXPECT_EQ(folder->SourcePath, "/from");
        EXPECT_EQ(folder->RootPath, "/from");
        // The two folders are matched as they stand. An ordinary directory section would have
        // given "/to/from".
        EXPECT_EQ(folder->TargetPath, "/to");
        EXPECT_EQ(folder->LocalPath, "/to");
        // The file says 1 in both passes. The direction, 1 for a download and 0 for an upload,
        // serves as the expected value too.
        EXPECT_EQ(g_optDownloadServerTime, row.direction); // only a download takes its options
        // Both resets are needed before the next pass: the server time option set by the download
        // would otherwise still be 1 when the upload expects 0.
        ClearJob();
        ResetProgramOptions();
    }
}

// Nine sections can be reached in the file's numbering up to the gap, but they make seven entries,
// because sections 5 and 6 name single files of one folder and share an entry.
TEST_F(TaskFileTest, TransferSectionsBecomeFolderEntriesWithTheirTargets) {
    SiteInfo site = Account("A");
    std::string local = hrbl::testing::TestPath("up", true);
    // Five bytes on disk, against the 99 that the task file claims.
    std::ofstream(local + "/one.txt") << "12345";
    std::string path = Task("[1]\nDirectory=1\nDownload=0\nFrom Path=/data/Site/\nTo Path=/pub\n"
                            "[2]\nDirectory=1\nDownload=0\nFrom Path=/data/Site\n"
                            "[3]\nDirectory=1\nDownload=1\nFrom Path=/pub/x/\nTo Path=/in\n"
                            "[4]\nDirectory=1\nDownload=1\nFrom Path=/pub/..\nTo Path=/in\n"
                            "[5]\nDownload=0\nFrom Path=" + local + "\nFilename=" + local + "/one.txt\nSize=99\n"
                            "[6]\nDownload=0\nFrom Path=" + local + "\nFilename=" + local + "/gone.txt\nSize=99\n"
                            "[7]\nDirectory=1\nDownload=0\nFrom Path=/data/B\nTo Path=/pub\n"
                            "[8]\nDownload=1\nFrom Path=/pub\nTo Path=/in\nFilename=r.bin\nSize=5000000000\n"
                            "[10]\nDirectory=1\nDownload=1\nFrom Path=/never\n");
    FolderEntry* chain = ReadTaskTransfers(*Ini(path), site);
    // Takes over the chain at once, so it is freed even when an assertion below leaves the test
    // early.
    std::unique_ptr<FolderEntry, void (*)(FolderEntry*)> owned(chain, FreeFolderList);
    struct Expected {
        int direction, recursive, needsListing;
        const char* source;
        const char* target;
        int files;
    };
    // In order: direction (1 is a download), whether subfolders are included, whether a listing
    // must be fetched first, source, target and number of files. Single files to upload need no
    // listing, while a single file to download does.
    const Expected expected[] = {
        {0, 1, 1, "/data/Site/", "/pub/Site", 0},
        {0, 1, 1, "/data/Site", "/home/user", 0}, // no target: the site's folder, no name added
        {1, 1, 1, "/pub/x/", "/in/x", 0},
        {1, 1, 1, "/pub/..", "/in", 0}, // ".." is no name to add
        {0, 0, 0, local.c_str(), "/home/user", 2},
        {0, 1, 1, "/data/B", "/pub/B", 0},
        {1, 0, 1, "/pub", "/in", 1},
    };
    const FolderEntry* folder = chain;
    for (const Expected& e : expected) {
        // Stops the test when the chain is too short, before the entry is used.
        ASSERT_NE(folder, nullptr) << e.source;
        SCOPED_TRACE(e.source);
        EXPECT_EQ(folder->Direction, e.direction);
        EXPECT_EQ(folder->Recursive, e.recursive);
        EXPECT_EQ(folder->NeedsListing, e.needsListing);
        // The source keeps a trailing slash as written; the slash is ignored only when its last
        // name is added to the target, as in "/data/Site/" giving "/pub/Site".
        EXPECT_EQ(folder->SourcePath, e.source);
        EXPECT_EQ(folder->RootPath, e.source);
        EXPECT_EQ(folder->TargetPath, e.target);
        EXPECT_EQ(folder->LocalPath, e.target);
        int files = 0;
        for (const FileEntry* f = folder->Files; f; f = f->Next)
            ++files;
        EXPECT_EQ(files, e.files);
        // The position starts at the first file, and is null together with Files for a whole
        // directory.
        EXPECT_EQ(folder->CurrentFile, folder->Files);
        folder = folder->Next;
    }
    EXPECT_EQ(folder, nullptr); // section 9 is missing: 10 is never read
    // Upload sizes are the files' own; a download keeps the file's number.
    const FolderEntry* group = chain->Next->Next->Next->Next;
    // The fifth entry, the one made from sections 5 and 6, with its files in the order of the
    // sections.
    EXPECT_EQ(group->Files->Name, local + "/one.txt");
    EXPECT_EQ(group->Files->Size, 5);
    // The file doesn't exist, so its size is 0; the 99 of the section isn't used as a fallback.
    EXPECT_EQ(group->Files->Next->Size, 0);
    // 5000000000 is above 4294967295, the largest 32-bit value, so this also shows that the number
    // is read and kept in 64 bits.
    EXPECT_EQ(group->Next->Next->Files->Size, 5000000000LL);
}

// Each section is judged by itself: a refused one writes a line with its source folder to the log,
// and reading goes on with the next. With both rights taken away the chain is empty.
TEST_F(TaskFileTest, SectionsTheSiteMayNotRunAreLoggedAndSkipped) {
    std::string path = Task("[1]\nDownload=1\nFrom Path=/pub\nFilename=a\n"
                            "[2]\nDownload=0\nDirectory=1\nFrom Path=/data\n");
    struct Row {
        std::uint32_t rights;
        int folders;
        const char* line;
    };
    const Row rows[] = {
        {kRightNoDownload, 1, "There is no download permission for \"/pub\".\r\n"},
        {kRightNoUpload, 1, "There is no upload permission for \"/data\".\r\n"},
        {kRightNoDownload | kRightNoUpload, 0, "There is no upload permission for \"/data\".\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // The function is called directly here, so the chain belongs to the test and not to the
        // global job; it is freed in each round.
        FolderEntry* chain = ReadTaskTransfers(*Ini(path), Account("A", row.rights));
        int folders = 0;
        for (const FolderEntry* f = chain; f; f = f->Next)
            ++folders;
        FreeFolderList(chain);
        EXPECT_EQ(folders, row.folders);
        EXPECT_NE(ProgramLog().find(row.line), std::string::npos) << ProgramLog();
    }
}

// The database is built with "/" between group and account, while the task names the same account
// with "\", the separator of full names.
TEST_F(TaskFileTest, AnAccountIsFoundByItsFullNameInTheLoadedTree) {
    WriteDatabase({{"Work/Shop", Account("Shop")}, {"Home", Account("Home", kRightNoDownload)}});
    std::string local = hrbl::testing::TestPath("up", true);
    std::string path = Task("[Site Info]\nFullname=Work\\Shop\nIP=ignored.test\n"
                            "[1]\nDownload=0\nDirectory=0\nFrom Path=" + local + "\nFilename=" + local + "/f\n");
    SiteInfo* site = ReadTaskFile(path, m_tree.get());
    ASSERT_NE(site, nullptr);
    // The "IP" key is ignored once a full name is given; the host comes from the account.
    EXPECT_EQ(site->Host, "ftp.example.com");
    EXPECT_EQ(site->FullName, "Work\\Shop");
    EXPECT_EQ(site->Password, "pw");
    EXPECT_EQ(g_strJobName, "Work\\Shop");
    EXPECT_EQ(g_bJobNoQueue, 1);
    // Section "1" is an upload here, and the flag is 1; for the download in the test of keys it
    // was 0.
    EXPECT_EQ(g_bShellUploadJob, 1);
    ASSERT_NE(g_pJobCommand, nullptr);
    EXPECT_EQ(g_pJobCommand->OptionSource, 1);
    EXPECT_EQ(g_pJobCommand->ReportResult, 1);
    ASSERT_NE(g_pJobCommand->Folders, nullptr);
    // The section has no "To Path", so the account's remote folder is used.
    EXPECT_EQ(g_pJobCommand->Folders->TargetPath, "/home/user");
    ClearJob();

    struct Row {
        const char* text;
        bool found;
    };
    // A queue task needs no section "1", since its transfers are kept elsewhere. An ordinary one
    // fails when none of its sections is left, even though the account was found.
    const Row rows[] = {
        {"[Site Info]\nFullname=Work\\Shop\n[Queue]\nID=1700000000\n", true}, // a queue task
        {"[Site Info]\nFullname=Work\\Nobody\n[Queue]\nID=1\n", false},
        {"[Site Info]\nFullname=Work\n[Queue]\nID=1\n", false}, // a group has no site
        {"[Site Info]\nFullname=Home\n[1]\nDownload=1\nFrom Path=/p\nFilename=a\n", false}, // all refused
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A fresh tree for each row, because the read before has already loaded the database into
        // the old one.
        m_tree = std::make_unique<RERUTreeView>();
        ASSERT_TRUE(m_tree->CreateTree(nullptr));
        std::string task = Task(row.text);
        SiteInfo* found = ReadTaskFile(task, m_tree.get());
        EXPECT_EQ(found != nullptr, row.found);
        // Covers both outcomes: on failure the two are null, so no half-built site stays behind in
        // the global.
        EXPECT_EQ(g_pJobSite, found);
        EXPECT_EQ(g_pJobCommand != nullptr, row.found);
        if (found) {
            EXPECT_EQ(g_bJobNoQueue, 0);
            EXPECT_EQ(g_bShellUploadJob, 0);
            // The command exists but has no folders, as the entries of a queue task aren't read
            // from this file.
            EXPECT_EQ(g_pJobCommand->Folders, nullptr);
            EXPECT_EQ(RunQueueTaskFile(*Ini(task), task), win::FALSE); // no queue bar to load it
        }
        ClearJob();
    }
}

TEST_F(TaskFileTest, NothingIsReadWithoutAnAccountDatabaseOrAFile) {
    // A complete task, so the missing database is the one reason why the first read fails.
    std::string path = Task("[Site Info]\nIP=ftp.keys.test\n[1]\nDownload=1\nFrom Path=/p\nFilename=a\n");
    EXPECT_EQ(ReadTaskFile(path, m_tree.get()), nullptr); // no database
    EXPECT_EQ(g_pJobCommand, nullptr);
    // From here on the database exists, and each further failure comes from the task file itself.
    WriteEmptyDatabase();
    EXPECT_EQ(ReadTaskFile(hrbl::testing::TestPath("missing.ini"), m_tree.get()), nullptr);
    EXPECT_EQ(ReadTaskFile(Task("[Site Info]\nUser Name=u\n[1]\nDownload=1\nFrom Path=/p\nFilename=a\n"),
                           m_tree.get()),
              nullptr); // no "IP"
    // Sections are read from "1" upwards until a number is missing, so a file that starts at "2"
    // has no transfers at all.
    EXPECT_EQ(ReadTaskFile(Task("[Site Info]\nIP=h\n[2]\nDownload=1\nFrom Path=/p\nFilename=a\n"), m_tree.get()),
              nullptr); // no section "1"
    // None of the four failed reads may leave part of a job in the globals.
    EXPECT_EQ(g_pJobSite, nullptr);
    EXPECT_EQ(g_pJobCommand, nullptr);
}

// An empty name, "..", a name with either kind of separator and one of 260 characters are refused.
// Had they been used as part of a path, they could lead to another folder or make it too long.
TEST_F(TaskFileTest, TheUserNameIsTakenOnlyWhenItCanNameTheUser) {
    struct Row {
        std::string value;
        const char* expected;
    };
    const Row rows[] = {
        {"alice", "alice"},
        {"", "kept"},
        {"..", "kept"},
        {"a\\b", "kept"},
        {"a/b", "kept"},
        {std::string(260, 'x'), "kept"},
    };
    for (const Row& row : rows) {
        // Filled in beforehand because a refused value must leave the caller's string as it was,
        // not empty it.
        std::string name = "kept";
        ReadTaskUserName(*Ini(Task("[User]\nName=" + row.value + "\n")), name);
        EXPECT_EQ(name, row.expected) << row.value;
    }
}

TEST_F(TaskFileTest, TheAccountLineAndTheNamesOfTasks) {
    CIniFile ini;
    // The file is only named, not loaded, so the value read back below can come only from
    // WriteTaskSiteName.
    ini.SetPath(hrbl::testing::TestPath("written.ini"));
    SiteInfo site = Account("Shop");
    site.FullName = "Work\\Shop";
    WriteTaskSiteName(ini, site);
    EXPECT_EQ(std::string(ini.GetValue("Site Info", "Fullname").c_str()), "Work\\Shop");

    std::string name = MakeDefaultTaskName();
    // The name holds the current time, so its shape is compared and not its text: 5 characters for
    // "hrbl(", 19 for date and time and 1 for the bracket make 25.
    EXPECT_EQ(name.size(), std::string("hrbl(2026-01-02_03-04-05)").size()) << name;
    EXPECT_EQ(name.rfind("hrbl(", 0), 0u);

    std::string first = MakeTaskFileName();
    EXPECT_EQ(first.rfind(GetScheduleFolder() + "/os (", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 5), ").dat");
    // MakeTaskFileName only proposes a path and leaves it to the caller to create the file.
    // Creating it here makes the name taken, so the next call has to find another, even within the
    // same second.
    std::ofstream(first) << "[Queue]\n";
    EXPECT_NE(MakeTaskFileName(), first); // a name that exists is never given again
}

} // namespace
