// One file of a transfer job through a real engine session against the
// scripted server: a download written under a temporary name that then
// replaces the old target, resume chosen in the overwrite question, REST
// refused, an upload under a temporary name renamed at the end, the walk
// up and down that makes an upload's missing target folders, and files
// that fail on their own without ending the job.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/scriptedftp.h"
#include "tests/support/testenv.h"

using hrbl::testing::EngineSession;
using hrbl::testing::LoopbackSite;
using hrbl::testing::MainWindowStandIn;
using hrbl::testing::ScriptedFtpServer;

namespace {

// Used both in the USER and PASS lines the script expects and in the site StartSession fills, so
// the two sides of the logon cannot drift apart.
constexpr const char* kUser = "me";
constexpr const char* kPassword = "pw";

// Lays out the server's half of a logon, in the order the engine sends it. It has to come first in
// every script, before StartSession. With size false, FEAT leaves SIZE out, and the check before
// an upload then goes by LIST with the full path instead of SIZE.
void ScriptLogon(ScriptedFtpServer& server, bool size = true) {
    server.Reply("220 ready");
    server.Expect(std::string("USER ") + kUser).Reply("331 Password required");
    server.Expect(std::string("PASS ") + kPassword).Reply("230 Logged in");
    server.Expect("SYST").Reply("215 UNIX Type: L8");
    // The only REST of a session that resumes nothing. UnsizedLeftOver counts REST commands and
    // expects exactly this one.
    server.Expect("REST 0").Reply("350 Restarting at 0");
    // A multi-line reply opens with "211-" and ends at the line that starts with "211 "; the
    // feature lines between them begin with a blank.
    server.Expect("FEAT").Reply(size ? "211-Features:\r\n SIZE\r\n REST STREAM\r\n211 End"
                                     : "211-Features:\r\n REST STREAM\r\n211 End");
    // The browse session lists its start folder; the job comes after.
    server.Expect("PWD").Reply("257 \"/home\" is the current directory");
    server.Expect("TYPE A").Reply("200 Type A");
    // The data connection opens and closes without a byte: an empty start folder, which is still a
    // complete listing once the 226 is in.
    server.ExpectPasv().Expect("LIST").Reply("150 Here it comes").DataConnect().DataClose().Reply("226 Done");
}

// CWD into the job's remote folder, as the job driver does it.
void ScriptEnter(ScriptedFtpServer& server, const std::string& folder) {
    // The job's own CWD carries a trailing slash, while the CWDs that look for missing folders do
    // not. A test can therefore tell the two apart in the list of received commands.
    server.Expect("CWD " + folder + "/").Reply("250 ok");
    server.Expect("PWD").Reply("257 \"" + folder + "\" is the current directory");
}

// Reads in binary, so CR, LF and NUL come back as they stand. A file that cannot be opened gives
// an empty string, the same as an empty file; comparing with non-empty data therefore also proves
// that the file is there.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the engine gets to look at it. Existing contents are cut off first.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// True for a folder as well as for a file, since only the success of stat counts.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A test lays out the whole script first, then calls StartSession, PostJob, a wait for the log
// line that ends the job, and ExpectScriptPassed. PostJob copies m_site, which StartSession fills,
// so the two cannot change places.
class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests write their files straight into this folder without making it first.
        m_local = hrbl::testing::TestPath("job", true);
    }

    // One folder with one file, downloaded from or uploaded to remote.
    // otherName: the temporary name an earlier attempt left.
    bool PostJob(bool download, const std::string& remote, const std::string& name, std::int64_t size,
                 std::int64_t time = 1000000000, const std::string& otherName = {},
                 const std::string& secondName = {}) {
        FtpCommand command;
        InitFtpCommand(&command);
        command.Code = kFtpCmdTransfer;
        // Folder and file entries are allocated singly because FreeFolderList below frees them as
        // a linked list.
        auto* folder = new FolderEntry;
        folder->Direction = download ? 1 : 0;
        // The two ends swap with the direction. PostJob(true, "/pub", ...) gives source and root
        // "/pub" with the local job folder as target; an upload gives the reverse. LocalPath is
        // the local side either way.
        folder->SourcePath = folder->RootPath = download ? remote : m_local;
        folder->TargetPath = download ? m_local : remote;
        folder->LocalPath = m_local;
        auto* file = new FileEntry;
        file->Name = name;
        file->Size = size;
        file->Time = time;
        // Downloads pass the full local path of the temporary file here, uploads only its bare
        // name on the server. Empty means that no earlier attempt left anything.
        file->OtherName = otherName;
        if (!secondName.empty()) {
            // The second entry takes over size, time and OtherName and differs only in its name.
            // Both files of a two-file job must therefore have the same length. Its Next is set to
            // null so that the list ends there.
            file->Next = new FileEntry(*file);
            file->Next->Next = nullptr;
            file->Next->Name = secondName;
        }
        // The current file and folder start at the heads of their lists, so the job begins with
        // the first file.
        folder->Files = folder->CurrentFile = file;
        command.Folders = command.CurrentFolder = folder;
        command.Site = new SiteInfo(m_site); // a reconnect logs on with it
        const bool posted = m_session.Post(command);
        // Whatever Post returned, the lists and the site built here are freed here. The result is
        // kept in posted until that is done, and the pointers are cleared so that the command does
        // not keep freed memory.
        FreeFolderList(command.Folders);
        delete command.Site;
        command.Folders = command.CurrentFolder = nullptr;
        command.Site = nullptr;
        return posted;
    }

    // True once the logon is through, the first listing has reached the window and the session is
    // idle; only then may a job be posted. With the default of no retries, the first connection
    // error of a transfer is final.
    bool StartSession(std::uint32_t retries = 0, int timeout = 5) {
        m_server.Start();
        // The server has to be started before this line, because the site is built from the port
        // it listens on.
        m_site = LoopbackSite(m_server.Port(), kUser, kPassword);
        m_site.RetryLimit = retries;
        m_site.Timeout = timeout;
        // The chain stops at the first failure, so a session that did not start is not waited for.
        return m_session.Start(m_site) &&
               m_window.WaitFor(WM_FTP_LISTING_WINDOW) && m_session.WaitIdle();
    }

    // Prints the commands received, the script's complaints and the engine's log, but only for a
    // failed test. The members are still alive here, which they would not be in a later
    // destructor.
    void TearDown() override {
        if (!HasFailure())
            return;
        for (const std::string& line : m_server.Commands())
            std::cerr << "  server got: " << line << "\n";
        for (const std::string& line : m_server.Failures())
            std::cerr << "  script: " << line << "\n";
        for (win::UINT message : {WM_FTP_LOG_STATUS, WM_FTP_LOG_ERROR})
            for (const std::string& line : m_session.Lines(message))
                std::cerr << "  log: " << line << "\n";
    }

    // The log line a test waits for and the last step of the script come from different sides, so
    // this waits for the script to finish instead of just looking. Each complaint becomes a test
    // failure of its own, so one run shows all of them.
    void ExpectScriptPassed() {
        EXPECT_TRUE(m_window.WaitUntil([&] { return m_server.Finished(); }, 30000));
        EXPECT_TRUE(m_server.WaitFinished());
        for (const std::string& failure : m_server.Failures())
            ADD_FAILURE() << failure;
    }

    std::string m_local;
    SiteInfo m_site;
    MainWindowStandIn m_window;
    ScriptedFtpServer m_server;
    // Takes m_window, so it must be declared after it. Members go in reverse order, which ends the
    // session before the server and the window.
    EngineSession m_session{m_window};
};

// With both options at 0 no question comes and nothing is resumed, although a.bin exists: the
// script has no REST. The bytes go to a.bin.harborline, and that file replaces a.bin after the
// 226.
TEST_F(Transfer, ADownloadUnderItsTemporaryNameReplacesTheOldTargetWithoutExecuteBits) {
    const std::string target = m_local + "/a.bin";
    WriteFile(target, "old contents that are longer");
    EngineOptions options;
    options.DownloadOverwrite = 0;
    options.DownloadPrompt = 0;
    m_window.SetOptions(options);
    // The length 11 is given because a plain literal would end at the NUL after "new". The NUL and
    // the CR LF show up any treatment as text, and the 70,000 bytes behind them make it more than
    // a short read.
    const std::string data = std::string("new\0bytes\r\n", 11) + std::string(70000, 'x');
    ScriptLogon(m_server);
    ScriptEnter(m_server, "/pub");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.ExpectPasv().Expect("RETR a.bin").Reply("150 Opening").DataConnect();
    m_server.DataSend(data).DataClose().Reply("226 Done");
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(true, "/pub", "a.bin", static_cast<std::int64_t>(data.size())));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully download: " + target));
    ExpectScriptPassed();
    EXPECT_EQ(ReadFile(target), data);
    // The temporary name has to be gone, which tells a rename from a copy that left the first file
    // behind.
    EXPECT_FALSE(Exists(target + ".harborline"));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // 0111 covers the execute bits of owner, group and others; not one of them may be set on a
    // downloaded file.
    EXPECT_EQ(info.st_mode & 0111, 0u);
    EXPECT_EQ(info.st_mtime, 1000000000); // the server's time
}

// Six bytes are on disk and the job says eleven. The answer "Resume" turns the six into REST 6,
// and the server sends the remaining five: "hello " plus "world".
TEST_F(Transfer, ResumeInTheQuestionAppendsToTheExistingFileUnderItsFinalName) {
    const std::string target = m_local + "/log.bin";
    WriteFile(target, "hello ");
    EngineOptions options;
    options.DownloadPrompt = 1;
    m_window.SetOptions(options);
    ScriptLogon(m_server);
    ScriptEnter(m_server, "/pub");
    m_server.Expect("TYPE I").Reply("200 Type I");
    // REST holds only for the command right after it, so the passive connection is arranged before
    // it and RETR follows at once.
    m_server.ExpectPasv().Expect("REST 6").Reply("350 Restarting at 6");
    m_server.Expect("RETR log.bin").Reply("150 Opening").DataConnect();
    m_server.DataSend("world").DataClose().Reply("226 Done");
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(true, "/pub", "log.bin", 11));
    CAsyncRequestData* request = m_session.WaitRequest();
    ASSERT_NE(request, nullptr);
    // The type is checked before the cast below, because a static_cast to the wrong request class
    // would read members that are not there.
    ASSERT_EQ(request->Type, kRequestFileExists);
    auto* question = static_cast<COverwriteRequestData*>(request);
    EXPECT_EQ(question->LocalPath, target);
    // 0 marks the question as one about a download. The fields are read before Answer hands the
    // request back; it is not touched after that.
    EXPECT_EQ(question->Upload, 0);
    m_session.Answer(request, 8); // "Resume"
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully download: " + target));
    ExpectScriptPassed();
    EXPECT_EQ(ReadFile(target), "hello world");
    EXPECT_FALSE(Exists(target + ".harborline"));
    EXPECT_TRUE(m_window.TakeRequests().empty()); // exactly one question
}

// Three bytes are on disk, so the answer "Resume" leads to REST 3, which the server refuses. The
// file must then be written anew. Appending the full answer to the old bytes would give
// "abcabcdef" instead of "abcdef".
TEST_F(Transfer, RefusedRestDownloadsTheFileAgainFromTheStart) {
    const std::string target = m_local + "/r.bin";
    WriteFile(target, "abc");
    EngineOptions options;
    options.DownloadPrompt = 1;
    m_window.SetOptions(options);
    ScriptLogon(m_server);
    ScriptEnter(m_server, "/pub");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.ExpectPasv().Expect("REST 3").Reply("502 REST not implemented");
    // The refused REST used up the first passive connection, so the second try needs a new PASV.
    // There is no REST before this RETR.
    m_server.ExpectPasv().Expect("RETR r.bin").Reply("150 Opening").DataConnect();
    m_server.DataSend("abcdef").DataClose().Reply("226 Done");
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(true, "/pub", "r.bin", 6));
    CAsyncRequestData* request = m_session.WaitRequest();
    ASSERT_NE(request, nullptr);
    m_session.Answer(request, 8);
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully download: " + target));
    ExpectScriptPassed();
    EXPECT_EQ(ReadFile(target), "abcdef");
}

TEST_F(Transfer, AnUploadGoesUnderItsTemporaryNameAndIsRenamedAtTheEnd) {
    const std::string data = "line one\nline two\n" + std::string(50000, 'y');
    WriteFile(m_local + "/up.dat", data);
    ScriptLogon(m_server);
    m_server.Expect("CWD /in/").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/in\" is the current directory");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.Expect("SIZE up.dat").Reply("550 No such file");
    m_server.ExpectPasv().Expect("STOR up.dat.harborline").Reply("150 Go ahead").DataConnect();
    m_server.DataReceive().Reply("226 Stored");
    m_server.Expect("RNFR up.dat.harborline").Reply("350 Ready");
    m_server.Expect("RNTO up.dat").Reply("250 Renamed");
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(false, "/in", "up.dat", static_cast<std::int64_t>(data.size())));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully upload: " + m_local + "/up.dat"));
    ExpectScriptPassed();
    EXPECT_EQ(m_server.DataReceived(), data);
}

// The walk up tries /a/b/c/, then /a/b, then /a, and stops at the first folder that lets it in.
// From there each level down takes MKD, CWD and PWD until /a/b/c is reached, and the upload goes
// on as usual.
TEST_F(Transfer, AMissingUploadTargetIsMadeFolderByFolder) {
    WriteFile(m_local + "/f.txt", "x");
    ScriptLogon(m_server);
    m_server.Expect("CWD /a/b/c/").Reply("550 No such folder");
    m_server.Expect("CWD /a/b").Reply("550 No such folder");
    m_server.Expect("CWD /a").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/a\"");
    // MKD names only the last part, relative to the folder just entered. The CWD into the parent
    // must have succeeded before it, or the folder would be made somewhere else.
    m_server.Expect("MKD b").Reply("257 \"/a/b\" created");
    m_server.Expect("CWD /a/b").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/a/b\"");
    // /a/b was made and entered in the round before, so this round makes c inside it.
    m_server.Expect("MKD c").Reply("257 \"/a/b/c\" created");
    m_server.Expect("CWD /a/b/c").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/a/b/c\"");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.Expect("SIZE f.txt").Reply("550 No such file");
    m_server.ExpectPasv().Expect("STOR f.txt.harborline").Reply("150 Go ahead").DataConnect();
    m_server.DataReceive().Reply("226 Stored");
    m_server.Expect("RNFR f.txt.harborline").Reply("350 Ready");
    m_server.Expect("RNTO f.txt").Reply("250 Renamed");
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(false, "/a/b/c", "f.txt", 1));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully upload: " + m_local + "/f.txt"));
    ExpectScriptPassed();
    EXPECT_EQ(m_server.DataReceived(), "x");
}

// Here no named folder exists. The parent of /x is "/" itself and not an empty path, so the walk
// up ends with CWD / and the way down starts with MKD x.
TEST_F(Transfer, AnUploadTargetMissingUpToTheTopIsMadeFromTheRoot) {
    WriteFile(m_local + "/f.txt", "x");
    ScriptLogon(m_server);
    m_server.Expect("CWD /x/y/").Reply("550 No such folder");
    m_server.Expect("CWD /x").Reply("550 No such folder");
    m_server.Expect("CWD /").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/\"");
    m_server.Expect("MKD x").Reply("257 \"/x\" created");
    m_server.Expect("CWD /x").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/x\"");
    m_server.Expect("MKD y").Reply("257 \"/x/y\" created");
    m_server.Expect("CWD /x/y").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/x/y\"");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.Expect("SIZE f.txt").Reply("550 No such file");
    m_server.ExpectPasv().Expect("STOR f.txt.harborline").Reply("150 Go ahead").DataConnect();
    m_server.DataReceive().Reply("226 Stored");
    m_server.Expect("RNFR f.txt.harborline").Reply("350 Ready");
    m_server.Expect("RNTO f.txt").Reply("250 Renamed");
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(false, "/x/y", "f.txt", 1));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully upload: " + m_local + "/f.txt"));
    ExpectScriptPassed();
}

TEST_F(Transfer, AnUploadTargetThatCannotBeMadeFailsItsFolderOnceAndTheJobEnds) {
    WriteFile(m_local + "/f.txt", "x");
    ScriptLogon(m_server);
    m_server.Expect("CWD /x/").Reply("550 No such folder");
    m_server.Expect("CWD /").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/\"");
    m_server.Expect("MKD x").Reply("550 Permission denied");
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(false, "/x", "f.txt", 1));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "File transfer is done."));
    ExpectScriptPassed();
    // The log names the full path, although the command sent was only "MKD x".
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, "Fail MKD: /x"));
    // Nothing was sent, and the log says so as an error.
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_ERROR, "Not every file was transferred."));
    // Tried once: no second CWD into the folder that could not be made.
    const std::vector<std::string> commands = m_server.Commands();
    // The trailing slash keeps this count to the job's own CWD; the walk's "CWD /" does not match.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "CWD /x/"), 1);
}

// FEAT offers no SIZE, so the check for u.dat is a LIST. Its data connection is refused, and that
// must count as a failed step to be retried, not as an empty listing that says the file is absent.
TEST_F(Transfer, AFailedExistenceListingFailsTheUploadStepWhichIsRetried) {
    WriteFile(m_local + "/u.dat", "abc");
    ScriptLogon(m_server, false);
    m_server.Expect("CWD /in/").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/in\"");
    m_server.Expect("TYPE I").Reply("200 Type I");
    // A data port nobody listens on: the listing's connection is refused.
    const int closed = hrbl::testing::FreeLoopbackPort();
    // PASV gives the port as two numbers, high byte first: port 50000 is sent as 195,80, since 195
    // * 256 + 80 = 50000.
    m_server.Expect("PASV").Reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(closed / 256) + "," +
                                  std::to_string(closed % 256) + ")");
    // The server's own answer comes well after the refused connection.
    m_server.Expect("LIST /in/u.dat").ReplyBytewise("425 Can't open data connection" + std::string(600, '.'));
    // The retry, without waiting for the reply time-out; the server keeps
    // TYPE I for it and for the data step.
    m_server.ExpectPasv().Expect("LIST /in/u.dat").Reply("150 Here it comes").DataConnect().DataClose();
    // This listing is complete and empty, so u.dat does not exist and the upload may go on to
    // STOR.
    m_server.Reply("226 Done");
    m_server.ExpectPasv().Expect("STOR u.dat.harborline").Reply("150 Go ahead").DataConnect();
    m_server.DataReceive().Reply("226 Stored");
    m_server.Expect("RNFR u.dat.harborline").Reply("350 Ready");
    m_server.Expect("RNTO u.dat").Reply("250 Renamed");
    // One retry is allowed, and the reply time-out of 120 s is far longer than the 30 s wait
    // below. A retry that came only after the time-out would fail the test.
    ASSERT_TRUE(StartSession(1, 120));
    ASSERT_TRUE(PostJob(false, "/in", "u.dat", 3));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully upload: " + m_local + "/u.dat", 30000));
    ExpectScriptPassed();
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, "Wait and retry upload"));
    EXPECT_EQ(m_server.DataReceived(), "abc");
}

// The file is saved in the folder given by Arg2, and when it is complete the window gets a message
// with both paths. The command carries a name list in place of PostJob's folder list, so the test
// builds and frees it itself.
TEST_F(Transfer, ADownloadForOpeningIsHandedToTheMainWindow) {
    const std::string data = "to be opened\n";
    ScriptLogon(m_server);
    ScriptEnter(m_server, "/pub");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.ExpectPasv().Expect("RETR doc.txt").Reply("150 Opening").DataConnect();
    m_server.DataSend(data).DataClose().Reply("226 Done");
    ASSERT_TRUE(StartSession());
    FtpCommand command;
    InitFtpCommand(&command);
    command.Code = kFtpCmdDownloadForOpen;
    command.Arg2 = m_local;
    command.OpenKind = 2;
    command.Value16 = 557;
    // One node stands for one remote folder with its files. Both allocations belong to the test
    // until FreeNameList.
    command.Names = new NameListNode;
    command.Names->Path = "/pub";
    command.Names->Files = new FileEntry;
    command.Names->Files->Name = "doc.txt";
    command.Names->Files->Size = static_cast<std::int64_t>(data.size());
    command.Names->Files->Time = 1000000000;
    const bool posted = m_session.Post(command);
    FreeNameList(command.Names);
    command.Names = nullptr;
    // Checked only after the list is freed, since a failing ASSERT leaves the test at once and
    // would skip the clean-up.
    ASSERT_TRUE(posted);
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_OPEN_DOWNLOADED));
    ExpectScriptPassed();
    const auto opened = m_window.Received(WM_FTP_OPEN_DOWNLOADED);
    // Fatal on purpose: the lines below index the first element. One finished file must give
    // exactly one message.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].text1, m_local + "/doc.txt");
    EXPECT_EQ(opened[0].text2, "/pub/doc.txt");
    // The kind comes back as 4 although 2 went in with the command, while the file type code 557
    // comes back unchanged.
    EXPECT_EQ(opened[0].openKind, 4);
    EXPECT_EQ(opened[0].fileTypeCode, 557);
    EXPECT_EQ(ReadFile(m_local + "/doc.txt"), data);
}

TEST_F(Transfer, ADownloadAbortedByTheServerIsRetriedWholeOnTheSameConnection) {
    const std::string target = m_local + "/c.bin";
    const std::string data(40000, 'c');
    ScriptLogon(m_server);
    ScriptEnter(m_server, "/pub");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.ExpectPasv().Expect("RETR c.bin").Reply("150 Opening").DataConnect();
    m_server.DataSend(data.substr(0, 1000)).DataClose().Reply("426 Connection closed; transfer aborted");
    m_server.ExpectPasv().Expect("RETR c.bin").Reply("150 Opening").DataConnect();
    m_server.DataSend(data).DataClose().Reply("226 Done");
    ASSERT_TRUE(StartSession(2));
    ASSERT_TRUE(PostJob(true, "/pub", "c.bin", static_cast<std::int64_t>(data.size())));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully download: " + target));
    ExpectScriptPassed();
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, "Retrying download..."));
    EXPECT_EQ(ReadFile(target), data);
}

// With a retry limit of 0, the 452 to STOR is final. The engine then closes the control connection
// itself, which ExpectClose waits for, and logs the loss as an error.
TEST_F(Transfer, AnUploadOutOfRetriesEndsTheSessionWithTheConnectionError) {
    WriteFile(m_local + "/u.dat", "abc");
    ScriptLogon(m_server);
    m_server.Expect("CWD /in/").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/in\"");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.Expect("SIZE u.dat").Reply("550 No such file");
    m_server.ExpectPasv().Expect("STOR u.dat.harborline").Reply("452 No space left");
    m_server.ExpectClose();
    ASSERT_TRUE(StartSession(0));
    ASSERT_TRUE(PostJob(false, "/in", "u.dat", 3));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Control connection close"));
    ExpectScriptPassed();
    // The line that a retried upload logs must be missing here, or the limit of 0 was not kept.
    EXPECT_FALSE(m_session.HasLine(WM_FTP_LOG_STATUS, "Wait and retry upload"));
}

// The temporary file holds 6 of 11 bytes and is named to the job, so the engine resumes it without
// asking. The 421 comes before any data, so the second session must find the same 6 bytes and send
// REST 6 again.
TEST_F(Transfer, A421EndsTheSessionAndTheReconnectResumesTheTemporaryFile) {
    const std::string target = m_local + "/t.bin";
    // What an earlier, cut attempt left.
    WriteFile(target + ".harborline", "hello ");
    ScriptLogon(m_server);
    ScriptEnter(m_server, "/pub");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.ExpectPasv().Expect("REST 6").Reply("350 Restarting at 6");
    m_server.Expect("RETR t.bin").Reply("421 Service not available, closing control connection");
    // The client's close ends the first session's part of the script; what is laid out after
    // NextSession belongs to the reconnect, which goes through the whole logon again, listing
    // included.
    m_server.ExpectClose().NextSession();
    ScriptLogon(m_server);
    ScriptEnter(m_server, "/pub");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.ExpectPasv().Expect("REST 6").Reply("350 Restarting at 6");
    m_server.Expect("RETR t.bin").Reply("150 Opening").DataConnect();
    m_server.DataSend("world").DataClose().Reply("226 Done");
    ASSERT_TRUE(StartSession(3));
    // The last argument is the full path of the temporary file. The site copied into the command
    // supplies the logon data for the second session.
    ASSERT_TRUE(PostJob(true, "/pub", "t.bin", 11, 1000000000, target + ".harborline"));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully download: " + target, 30000));
    ExpectScriptPassed();
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, "Auto retrying transfer..."));
    EXPECT_EQ(ReadFile(target), "hello world");
    EXPECT_FALSE(Exists(target + ".harborline"));
}

// The temporary file already has the 11 bytes the job names. The script therefore ends with the
// entry into /pub: no TYPE I, no PASV, no RETR. The rename happens locally and replaces "older".
TEST_F(Transfer, ATemporaryFileTheEarlierAttemptCompletedTakesTheFinalName) {
    const std::string target = m_local + "/done.bin";
    WriteFile(target, "older");
    WriteFile(target + ".harborline", "all 11 byte");
    ScriptLogon(m_server);
    ScriptEnter(m_server, "/pub");
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(true, "/pub", "done.bin", 11, 1000000000, target + ".harborline"));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Skip download in update or resume mode: done.bin"));
    ExpectScriptPassed();
    EXPECT_EQ(ReadFile(target), "all 11 byte");
    EXPECT_FALSE(Exists(target + ".harborline"));
}

// The first of two files fails on its own: it is failed at once, with
// the reason, and the second goes; a retry would meet the script's next step.
struct FileFailureCase {
    const char* name;
    bool download;
    void (*script)(ScriptedFtpServer&); // the first file's steps, up to its failure
    // Appended to "Fail download: ..." or "Fail upload: ..." to form the expected line; empty when
    // the name ends that text.
    const char* reason;                 // what the failure line ends with
    bool blockTemporary = false;        // a folder stands where the first file's temporary file goes
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const FileFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Transfer already is a test class, so only the parameter interface is added to it.
class FileFailure : public Transfer, public ::testing::WithParamInterface<FileFailureCase> {};

TEST_P(FileFailure, FailsThatFileAloneAndTheJobGoesOn) {
    const FileFailureCase& c = GetParam();
    if (c.blockTemporary) {
        // A folder under that name cannot be opened for writing, so creating the temporary file
        // must fail.
        ASSERT_EQ(::mkdir((m_local + "/a.bin.harborline").c_str(), 0755), 0);
    }
    if (!c.download) {
        WriteFile(m_local + "/a.bin", "aaa");
        WriteFile(m_local + "/b.bin", "bbb");
    }
    ScriptLogon(m_server);
    ScriptEnter(m_server, "/pub");
    // The server keeps TYPE I: no file after the first sends it again.
    m_server.Expect("TYPE I").Reply("200 Type I");
    c.script(m_server);
    if (c.download) {
        m_server.ExpectPasv().Expect("RETR b.bin").Reply("150 Opening").DataConnect();
        m_server.DataSend("bbb").DataClose().Reply("226 Done");
    } else {
        m_server.Expect("SIZE b.bin").Reply("550 No such file");
        m_server.ExpectPasv().Expect("STOR b.bin.harborline").Reply("150 Go ahead").DataConnect();
        m_server.DataReceive().Reply("226 Stored");
        m_server.Expect("RNFR b.bin.harborline").Reply("350 Ready");
        m_server.Expect("RNTO b.bin").Reply("250 Renamed");
    }
    // Three retries are allowed, which shows that a.bin is given up because of the kind of failure
    // and not because the retries ran out.
    ASSERT_TRUE(StartSession(3));
    ASSERT_TRUE(PostJob(c.download, "/pub", "a.bin", 3, 1000000000, {}, "b.bin"));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "File transfer is done."));
    ExpectScriptPassed();
    // The failure line names the source of the transfer: the path on the server for a download,
    // the local path for an upload.
    const std::string failed = c.download ? "Fail download: /pub/a.bin" : "Fail upload: " + m_local + "/a.bin";
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_ERROR, failed + c.reason));
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, c.download ? "Successfully download: " + m_local + "/b.bin"
                                                                 : "Successfully upload: " + m_local + "/b.bin"));
    // For uploads the data received is that of b.bin alone, so nothing of a.bin's "aaa" went over
    // a data connection.
    EXPECT_EQ(c.download ? ReadFile(m_local + "/b.bin") : m_server.DataReceived(), "bbb");
}

// The local failure expects a PASV but no RETR: the file is opened before RETR is sent. The two
// malformed PASV replies end even earlier, with no data connection at all. Case names become part
// of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileFailure,
    ::testing::Values(
        FileFailureCase{"RetrRefused", true,
                        [](ScriptedFtpServer& s) { s.ExpectPasv().Expect("RETR a.bin").Reply("550 Permission denied"); },
                        " (550 Permission denied)"},
        FileFailureCase{"LocalFileCannotBeMade", true, [](ScriptedFtpServer& s) { s.ExpectPasv(); },
                        " (Fail to open file)", true},
        FileFailureCase{"PassivePortAbove255", true,
                        [](ScriptedFtpServer& s) {
                            // Each of the six numbers is one byte, so 300 cannot be part of a
                            // port.
                            s.Expect("PASV").Reply("227 Entering Passive Mode (127,0,0,1,300,1)");
                        },
                        ""},
        FileFailureCase{"PassiveEmpty", true,
                        [](ScriptedFtpServer& s) { s.Expect("PASV").Reply("227 Entering Passive Mode ()"); }, ""},
        FileFailureCase{"StorRefused553", false,
                        [](ScriptedFtpServer& s) {
                            // The 550 to SIZE only says that the name is free; the refusal under
                            // test is the one to STOR that follows.
                            s.Expect("SIZE a.bin").Reply("550 No such file");
                            s.ExpectPasv().Expect("STOR a.bin.harborline").Reply("553 Could not create file.");
                        },
                        " (553 Could not create file.)"},
        FileFailureCase{"StorRefused550", false,
                        [](ScriptedFtpServer& s) {
                            s.Expect("SIZE a.bin").Reply("550 No such file");
                            s.ExpectPasv().Expect("STOR a.bin.harborline").Reply("550 Permission denied");
                        },
                        " (550 Permission denied)"}),
    [](const ::testing::TestParamInfo<FileFailureCase>& info) { return std::string(info.param.name); });

// A second attempt finds the temporary file of the first on the server.
struct LeftOverCase {
    const char* name;
    // Goes into the 213 reply as text; the local file has 10 bytes to compare it with.
    const char* remoteSize;
    // The steps between the SIZE reply and the rename, which is the same for both cases.
    void (*script)(ScriptedFtpServer&);
    const char* logLine;
    const char* sent; // the bytes the data connection carries
};

void PrintTo(const LeftOverCase& c, std::ostream* os) {
    *os << c.name;
}

class LeftOverUpload : public Transfer, public ::testing::WithParamInterface<LeftOverCase> {};

// Because the job names a temporary file, the first question to the server is the size of
// big.dat.harborline and not that of big.dat. A smaller size means continue, an equal one means
// that only the rename is left.
TEST_P(LeftOverUpload, ContinuesOrOnlyRenamesTheTemporaryFile) {
    const LeftOverCase& c = GetParam();
    WriteFile(m_local + "/big.dat", "0123456789");
    ScriptLogon(m_server);
    m_server.Expect("CWD /in/").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/in\"");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.Expect("SIZE big.dat.harborline").Reply(std::string("213 ") + c.remoteSize);
    c.script(m_server);
    m_server.Expect("RNFR big.dat.harborline").Reply("350 Ready");
    m_server.Expect("RNTO big.dat").Reply("250 Renamed");
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(false, "/in", "big.dat", 10, 1000000000, "big.dat.harborline"));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Successfully upload: " + m_local + "/big.dat"));
    ExpectScriptPassed();
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, c.logLine));
    // Empty in the complete case, where no data connection is opened.
    EXPECT_EQ(m_server.DataReceived(), c.sent);
}

// With 4 bytes on the server, the upload starts at offset 4 of "0123456789" and sends "456789".
// With 10 of 10 there is nothing to send, and RNFR follows the SIZE reply directly.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOverUpload,
    ::testing::Values(
        LeftOverCase{"Smaller", "4",
                     [](ScriptedFtpServer& s) {
                         s.ExpectPasv().Expect("REST 4").Reply("350 Restarting at 4");
                         s.Expect("APPE big.dat.harborline").Reply("150 Go ahead").DataConnect();
                         s.DataReceive().Reply("226 Stored");
                         // After a resumed upload the final name is cleared before the rename. The
                         // 550 only means that there was nothing to delete, and the rename goes
                         // on.
                         s.Expect("DELE big.dat").Reply("550 No such file");
                     },
                     "File existed.  Auto resume.", "456789"},
        LeftOverCase{"Complete", "10", [](ScriptedFtpServer&) {},
                     "There is an identical file with temporary name.  Start to rename the file.  ", ""}),
    [](const ::testing::TestParamInfo<LeftOverCase>& info) { return std::string(info.param.name); });

// The existence check by LIST (no SIZE) finds the earlier attempt's
// temporary name listed without a size: EPLF without an "s" fact (-2), a
// DOS "<DIR>" (-1). Neither is an offset to resume from.
struct UnsizedCase {
    const char* name;
    const char* listing;
    void (*script)(ScriptedFtpServer&);
    // Only the start of the line is compared, since a success line goes on with the local path.
    const char* doneLine;
    const char* sent;
};

void PrintTo(const UnsizedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsizedLeftOver : public Transfer, public ::testing::WithParamInterface<UnsizedCase> {};

// The logon offers no SIZE, so the temporary name is looked up by LIST with its full path. The
// listing shows the name but no size, and neither -2 nor -1 may end up in a REST or lead to an
// APPE.
TEST_P(UnsizedLeftOver, NeverResumesFromASizeTheListingDidNotGive) {
    const UnsizedCase& c = GetParam();
    WriteFile(m_local + "/big.dat", "0123456789");
    ScriptLogon(m_server, false);
    m_server.Expect("CWD /in/").Reply("250 ok");
    m_server.Expect("PWD").Reply("257 \"/in\"");
    m_server.Expect("TYPE I").Reply("200 Type I");
    m_server.ExpectPasv().Expect("LIST /in/big.dat.harborline").Reply("150 Here it comes").DataConnect();
    m_server.DataSend(c.listing).DataClose().Reply("226 Done");
    c.script(m_server);
    ASSERT_TRUE(StartSession());
    ASSERT_TRUE(PostJob(false, "/in", "big.dat", 10, 1000000000, "big.dat.harborline"));
    ASSERT_TRUE(m_session.WaitLineStartingWith(WM_FTP_LOG_STATUS, c.doneLine));
    ExpectScriptPassed();
    // The logon's "REST 0" is the only REST; nothing is appended.
    const std::vector<std::string> commands = m_server.Commands();
    // rfind with position 0 matches only at the start of the command, so this counts the commands
    // that begin with "REST ".
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& command) { return command.rfind("REST ", 0) == 0; }),
              1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "APPE big.dat.harborline"), 0);
    EXPECT_EQ(m_server.DataReceived(), c.sent);
}

// An unknown size makes the upload start over: STOR writes all ten bytes to the temporary name,
// then big.dat is cleared and the rename follows. With a folder in that place the script stops
// after the listing, and the job ends without sending anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsizedLeftOver,
    ::testing::Values(
        UnsizedCase{"EplfWithoutSize", "+m1000000000,up644,\tbig.dat.harborline\r\n",
                    [](ScriptedFtpServer& s) {
                        // The existence check's TYPE I still holds for the file.
                        s.ExpectPasv().Expect("STOR big.dat.harborline").Reply("150 Go ahead").DataConnect();
                        s.DataReceive().Reply("226 Stored");
                        s.Expect("DELE big.dat").Reply("550 No such file");
                        s.Expect("RNFR big.dat.harborline").Reply("350 Ready");
                        s.Expect("RNTO big.dat").Reply("250 Renamed");
                    },
                    "Successfully upload: ", "0123456789"},
        // A folder took the temporary name: nothing is renamed over big.dat.
        UnsizedCase{"DosFolder", "09-16-02  06:54PM       <DIR>          big.dat.harborline\r\n",
                    [](ScriptedFtpServer&) {}, "File transfer is done.", ""}),
    [](const ::testing::TestParamInfo<UnsizedCase>& info) { return std::string(info.param.name); });

} // namespace
