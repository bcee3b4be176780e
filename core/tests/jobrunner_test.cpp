// The quiet start with the FTP client's task files played by its fake: a
// task without an account, a queue that cannot load (with its failure
// mail), the report line, and a shell upload's target prompt.
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "core/log.h"
#include "core/tests/mainframetestsupport.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/folders.h"
#include "platform/base/modal.h"

namespace {

using win::modal_testing::Script;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the quiet start on top of the main frame fixture, with the job described by globals. The
// base SetUp runs first and the base TearDown last, so its fakes are there for the whole life of
// the job state.
class QuietStartTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        g_bQuietMode = 1;
        m_savedLog = g_optFtpLog;
        g_optFtpLog = 1;
        TheApp().InitLogFile("");
        m_oldStart = g_szStartArgument;
        m_dir = win::TempFolder() + "/quiet";
        ASSERT_TRUE(win::CreateFolderPath(m_dir, 0700));
        g_szStartArgument = m_dir + "/task.ini";
        // The job name appears in the report line, which a test below searches for.
        g_strJobName = "nightly";
    }
    void TearDown() override {
        TheApp().m_pLog.reset();
        g_optFtpLog = m_savedLog;
        g_szStartArgument = m_oldStart;
        g_strJobName.clear();
        g_bShellUploadJob = 0;
        // Frees whatever job a test left behind. A test must therefore put only heap objects into
        // these two globals, and code that frees them earlier must leave them null, or they would
        // be freed twice.
        delete g_pJobSite;
        g_pJobSite = nullptr;
        if (g_pJobCommand)
            FreeFtpCommand(g_pJobCommand);
        g_pJobCommand = nullptr;
        ::unsetenv("HRBL_SENDMAIL");
        MainFrameTest::TearDown();
    }
    std::string ProgramLog() { return TheApp().m_pLog ? ReadAll(TheApp().m_pLog->GetPath()) : std::string(); }

    int m_savedLog = 0;
    std::string m_oldStart;
    std::string m_dir;
};

TEST_F(QuietStartTest, ATaskWithoutAnAccountIsLoggedAndTheInstanceCloses) {
    auto frame = MakeFrame();
    // The handle is copied before the start, because the run destroys the window and the test asks
    // about it afterwards.
    win::HWND hwnd = frame->m_hWnd;
    // Starts at 1 so that the change to 0 can be seen.
    g_optFtpStatus = 1;
    TheApp().QuietStart();
    EXPECT_EQ(g_optFtpStatus, 0); // a job shows nothing
    EXPECT_EQ(g_optFtpSilent, 1);
    EXPECT_TRUE(m_ftp->Called("ReadTaskFile"));
    // The fake returns no site for the task file, so the start stops before it gets to the queue.
    EXPECT_FALSE(m_ftp->Called("RunQueueTaskFile"));
    EXPECT_NE(ProgramLog().find("Fail Connect: Script Error \r\n"), std::string::npos) << ProgramLog();
    EXPECT_FALSE(win::IsWindow(hwnd));
}

TEST_F(QuietStartTest, AShellUploadThatCannotStartAlsoSaysSo) {
    auto frame = MakeFrame();
    g_bShellUploadJob = 1;
    // The shell upload flag adds a message box to the log line. Its answer has to be waiting
    // before QuietStart, and no pending script afterwards proves that the box was shown.
    Script(win::ModalKind::MessageBox, "Fail Connect", {win::IDOK, {}});
    TheApp().QuietStart();
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

TEST_F(QuietStartTest, AQueueThatCannotLoadSendsTheFailureMailAfterTheReportLine) {
    // A fake sendmail that keeps the message.
    std::string sendmail = m_dir + "/sendmail";
    // "$0" is the script's own path, so the mail lands beside it as "sendmail.message".
    std::ofstream(sendmail) << "#!/bin/sh\ncat > \"$0.message\"\n";
    ::chmod(sendmail.c_str(), 0700);
    ::setenv("HRBL_SENDMAIL", sendmail.c_str(), 1);
    std::ofstream(g_szStartArgument) << "[Fail Notification]\nTo=ops@example.org\nSubject=Job failed\n";
    auto frame = MakeFrame();
    win::HWND hwnd = frame->m_hWnd;
    // The site is allocated here but handed over: the run frees it. The fake's pointer is cleared
    // after the run so that it does not keep a dead address.
    m_ftp->readTaskFileResult = new SiteInfo;
    // A site with a queue result of 0 gets past the account check and fails at the loading step.
    m_ftp->runQueueTaskFileResult = 0;
    TheApp().QuietStart();
    m_ftp->readTaskFileResult = nullptr;
    EXPECT_EQ(g_pJobSite, nullptr); // freed
    std::string log = ProgramLog();
    std::size_t report = log.find("Report for nightly, at ");
    std::size_t fail = log.find("Fail Connect: Script Error ");
    ASSERT_NE(report, std::string::npos) << log;
    EXPECT_NE(fail, std::string::npos);
    EXPECT_LT(report, fail);
    EXPECT_NE(ReadAll(sendmail + ".message").find("Subject: Job failed"), std::string::npos);
    EXPECT_FALSE(win::IsWindow(hwnd));
}

TEST_F(QuietStartTest, AShellUploadAsksForItsTargetAndACancelDropsTheJob) {
    struct Row {
        int files;
        int folders;
        const char* prompt;
    };
    // The rows cover the prompt's forms: a folder alone gives its path, a single file its name,
    // and several entries give counts, where a count of zero folders is left out.
    for (Row row : {Row{0, 1, "Upload /home/u/site/ to:"}, Row{1, 0, "Upload a.txt to:"},
                    Row{3, 2, "Upload 3 files and 2 folders to:"}, Row{2, 0, "Upload 2 files to:"}}) {
        auto frame = MakeFrame();
        win::HWND hwnd = frame->m_hWnd;
        g_bShellUploadJob = 1;
        // Site and command are built anew for each row, since a cancelled run ends with both
        // globals null.
        g_pJobSite = new SiteInfo;
        g_pJobCommand = new FtpCommand;
        InitFtpCommand(g_pJobCommand);
        auto* folder = new FolderEntry;
        folder->SourcePath = "/home/u/site/";
        folder->TargetPath = "/www";
        g_pJobCommand->Folders = folder;
        // The tail always points at the link to fill next, so entries keep their order and "a.txt"
        // stays first.
        FileEntry** tail = &folder->Files;
        // A lone folder leaves the list empty; the prompt then names the folder's SourcePath.
        if (row.files || row.folders > 1) {
            for (int i = 0; i < row.files + row.folders; ++i) {
                auto* e = new FileEntry;
                e->Name = i == 0 ? "a.txt" : "f" + std::to_string(i);
                // Files come first, then folders: with 3 and 2, entries 0 to 2 are files, 3 and 4
                // folders.
                e->IsFolder = i >= row.files;
                *tail = e;
                tail = &e->Next;
            }
        }
        // The result 2 plays the cancel.
        Script(win::ModalKind::Dialog, "Get Folder Name", {2, {}});
        EXPECT_FALSE(TheApp().RunJob());
        const fakes::Call* call = m_files->Last("RunGetNameDlg");
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->args[1], "Harborline");
        EXPECT_EQ(call->args[2], row.prompt);
        // The folder's TargetPath is offered as the preset target.
        EXPECT_EQ(call->args[3], "/www");
        EXPECT_EQ(g_pJobCommand, nullptr);
        EXPECT_EQ(g_pJobSite, nullptr);
        // The cancel comes before any transfer thread is started.
        EXPECT_EQ(g_pJobProgressThread, nullptr);
        EXPECT_FALSE(win::IsWindow(hwnd));
        EXPECT_TRUE(ProgramLog().find("Fail Connect") == std::string::npos); // no line, no mail
    }
}

} // namespace
