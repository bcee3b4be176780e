// Delete jobs, their confirmations, folder walks and the guard on local
// paths made from remote names, through a real engine session against the
// scripted server: the commands that go out, the log lines, the questions
// and the files that are (not) written.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/scriptedftp.h"
#include "tests/support/testenv.h"

using hrbl::testing::EngineSession;
using hrbl::testing::LoopbackSite;
using hrbl::testing::MainWindowStandIn;
using hrbl::testing::ScriptedFtpServer;

namespace {

// Runs delete, transfer and mirror jobs end to end and checks them from both sides: the commands
// the server received and what the engine told the main window. A session test first queues the
// server's whole dialogue, then calls StartSession, posts an FtpCommand, waits for the line or
// message that ends the job, and settles the script with ExpectScriptPassed. Checks that a command
// was not sent come last, once the dialogue is over. The fixture's window, server and session are
// shared by its helpers, so a change in how a session logs on is made in ScriptLogon. The path
// guard is tested at the end without a session.
constexpr const char* kUser = "me";
constexpr const char* kPassword = "pw";

// The leading d is what makes this Unix line a folder. The CRLF is part of the result, so lines
// can be joined with + into one listing.
std::string Dir(const std::string& name) {
    return "drwxr-xr-x   2 owner group     4096 Sep 16 18:54 " + name + "\r\n";
}
std::string File(const std::string& name) {
    return "-rw-r--r--   1 owner group       12 Sep 16 18:54 " + name + "\r\n";
}

// Builds the linked list in the given order. The tail pointer holds the address of the link to
// fill next, first head and then the Next of the newest entry, so the first entry needs no special
// case. No names give a null list. The caller owns the entries and hands them over by hanging them
// on a FolderEntry.
FileEntry* Entries(const std::vector<std::pair<std::string, bool>>& names) {
    FileEntry* head = nullptr;
    FileEntry** tail = &head;
    for (const auto& [name, folder] : names) {
        auto* entry = new FileEntry;
        entry->Name = name;
        entry->IsFolder = folder ? 1 : 0;
        *tail = entry;
        tail = &entry->Next;
    }
    return head;
}

// A command the test builds and frees; the engine takes a copy.
struct Command {
    // Puts the record in its initial state, so a test sets just the fields its job needs.
    Command() { InitFtpCommand(&cmd); }
    ~Command() {
        // Folders and files hung on the command are released here at the end of the test, so a
        // test must not free them itself. Until then it may still read the folder it posted.
        FreeFolderList(cmd.Folders);
        cmd.Folders = nullptr;
    }
    FtpCommand cmd;
};

class JobDriver : public ::testing::Test {
protected:
    // Scripts the dialogue from the greeting to the first PWD, which puts the session in /home. A
    // quiet session goes no further. Otherwise the engine also lists its folder before taking
    // commands, and that listing is scripted as empty.
    void ScriptLogon(bool quiet = false) {
        m_server.Reply("220 ready");
        m_server.Expect(std::string("USER ") + kUser).Reply("331 Password required");
        m_server.Expect(std::string("PASS ") + kPassword).Reply("230 Logged in");
        m_server.Expect("SYST").Reply("215 UNIX Type: L8");
        m_server.Expect("REST 0").Reply("350 Restarting at 0");
        m_server.Expect("FEAT").Reply("211-Features:\r\n SIZE\r\n211 End");
        m_server.Expect("PWD").Reply("257 \"/home\" is the current directory");
        if (quiet)
            return;
        m_server.Expect("TYPE A").Reply("200 Type set to A");
        ScriptList("");
    }

    // An empty listing still opens and closes the data connection and gets its 226; just the
    // sending of data is left out.
    void ScriptList(const std::string& listing) {
        m_server.ExpectPasv().Expect("LIST").Reply("150 Here it comes").DataConnect();
        if (!listing.empty())
            m_server.DataSend(listing);
        m_server.DataClose().Reply("226 Done");
    }

    // The engine sends CWD with a slash at the end, while the PWD reply names the folder without
    // one: "/home/sub" is expected as "CWD /home/sub/". The root already is a slash, so it stays
    // "CWD /".
    void ScriptChange(const std::string& folder) {
        m_server.Expect("CWD " + (folder == "/" ? folder : folder + "/")).Reply("250 ok");
        m_server.Expect("PWD").Reply("257 \"" + folder + "\" is the current directory");
    }

    void ScriptJobList(const std::string& folder, const std::string& listing) {
        ScriptChange(folder);
        m_server.Expect("TYPE A").Reply("200 Type set to A");
        ScriptList(listing);
    }

    // Call this after the whole script is queued. The assertions leave just this helper when they
    // fail, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void StartSession() {
        m_server.Start();
        SiteInfo site = LoopbackSite(m_server.Port(), kUser, kPassword);
        // ScriptList expects PASV, so the site has to ask for passive data connections.
        site.Passive = 1;
        ASSERT_TRUE(m_session.Start(site));
        // The session takes commands once it has logged on and looked at its folder.
        ASSERT_TRUE(m_session.WaitLineStartingWith(WM_FTP_LOG_STATUS, "Connected: "));
        // A quiet session lists nothing at the start, so waiting here for a listing would run into
        // the time limit.
        if (!m_window.QuietMode()) {
            ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW));
        }
        ASSERT_TRUE(m_session.WaitIdle());
    }

    // The log line that ends a job can be seen before the server has worked through its last step,
    // hence the wait of up to 30 seconds. Script failures are reported without ending the test, so
    // the checks after this call still run.
    void ExpectScriptPassed() {
        EXPECT_TRUE(m_window.WaitUntil([&] { return m_server.Finished(); }, 30000));
        for (const std::string& failure : m_server.Failures())
            ADD_FAILURE() << failure;
        if (!m_server.Failures().empty())
            DumpLog();
    }

    // Prints the commands as the server saw them beside those the session logged, so that a script
    // that went out of step can be compared line by line.
    void DumpLog() {
        std::cerr << "  received " << m_window.Received().size() << " messages, server saw "
                  << m_server.Commands().size() << " commands\n";
        for (const std::string& line : m_server.Commands())
            std::cerr << "  server: " << line << "\n";
        for (const std::string& line : m_session.Commands())
            std::cerr << "  command: " << line << "\n";
        for (const std::string& line : m_session.Lines(WM_FTP_LOG_STATUS))
            std::cerr << "  status: " << line << "\n";
        for (const std::string& line : m_session.Lines(WM_FTP_LOG_ERROR))
            std::cerr << "  error: " << line << "\n";
    }

    bool WaitLine(win::UINT message, const std::string& line) {
        if (m_session.WaitLine(message, line))
            return true;
        DumpLog();
        return false;
    }

    // Compares whole lines. A check that a command is absent must spell it exactly as the engine
    // would send it, such as the closing slash of a CWD, or it passes without testing anything.
    bool HasCommand(const std::string& line) {
        const std::vector<std::string> commands = m_session.Commands();
        return std::find(commands.begin(), commands.end(), line) != commands.end();
    }

    // A delete folder of server entries in /home, asking before each delete.
    static FolderEntry* ConfirmedDeleteFolder() {
        auto* folder = new FolderEntry;
        folder->Work1 = 1;
        folder->SourcePath = folder->TargetPath = folder->RootPath = folder->LocalPath = "/home";
        // Files owns the list; CurrentFile is a second pointer to its first entry, where the job
        // begins, and must not be freed separately.
        folder->Files = folder->CurrentFile = Entries({{"a", false}, {"b", false}, {"c", false}});
        return folder;
    }

    // The session is built on the window and so is declared after it. Members are destroyed in
    // reverse order, which ends the session before the server and the window go.
    MainWindowStandIn m_window;
    ScriptedFtpServer m_server;
    EngineSession m_session{m_window};
};

// The plain files of the selection go first, although b.txt stands after the folder in the list.
// Then the tree is emptied from the inside out, because RMD is sent for a folder once its contents
// are gone.
TEST_F(JobDriver, DeletingFilesAndAFolderTreeEmptiesTheTreeFirst) {
    ScriptLogon();
    m_server.Expect("DELE a.txt").Reply("250 deleted");
    // A refused delete does not end the job: the script goes on with the folder afterwards.
    m_server.Expect("DELE b.txt").Reply("550 permission denied");
    ScriptJobList("/home/sub", File("x.txt") + Dir("inner"));
    m_server.Expect("DELE x.txt").Reply("250 deleted");
    ScriptJobList("/home/sub/inner", "");
    // A folder is removed by its bare name from its parent, so the engine steps back to /home/sub
    // before "RMD inner" and to /home before "RMD sub".
    ScriptChange("/home/sub");
    m_server.Expect("RMD inner").Reply("250 removed");
    ScriptChange("/home");
    m_server.Expect("RMD sub").Reply("250 removed");
    ASSERT_NO_FATAL_FAILURE(StartSession());

    Command command;
    command.cmd.Code = kFtpCmdDeleteFiles;
    // The folder that holds the selected entries; their full names in the log are made from it, as
    // in /home/a.txt.
    command.cmd.Arg1 = "/home";
    command.cmd.Folders = new FolderEntry;
    command.cmd.Folders->Files = Entries({{"a.txt", false}, {"sub", true}, {"b.txt", false}});
    ASSERT_TRUE(m_session.Post(command.cmd));
    ASSERT_TRUE(WaitLine(WM_FTP_LOG_STATUS, "Delete is completed."));
    ExpectScriptPassed();

    for (const char* line : {"Successfully delete: /home/a.txt", "Fail to delete /home/b.txt",
                             "Successfully delete: /home/sub/x.txt", "Successfully delete: /home/sub/inner",
                             "Successfully delete: /home/sub"})
        EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, line)) << line;
    // The 550 for b.txt shows up as a status line, "Fail to delete", and not in the error log.
    EXPECT_TRUE(m_session.Lines(WM_FTP_LOG_ERROR).empty());
    // The browser is told that its folder changed.
    EXPECT_TRUE(m_window.WaitFor(WM_FTP_FOLDER_CHANGED));
}

TEST_F(JobDriver, LinksInADeleteAreDeletedThemselvesAndNeverWalked) {
    // A selected link and a link listed in a selected folder, both to
    // folders elsewhere: DELE takes each link, no CWD goes through one.
    ScriptLogon();
    m_server.Expect("DELE picked").Reply("250 deleted");
    // The leading l marks the link, and its name ends before the arrow, so the command expected
    // below is "DELE away".
    ScriptJobList("/home/sub", File("x.txt") +
                                   "lrwxrwxrwx   1 owner group        9 Sep 16 18:54 away -> /elsewhere\r\n");
    m_server.Expect("DELE x.txt").Reply("250 deleted");
    m_server.Expect("DELE away").Reply("250 deleted");
    ScriptChange("/home");
    m_server.Expect("RMD sub").Reply("250 removed");
    ASSERT_NO_FATAL_FAILURE(StartSession());

    Command command;
    command.cmd.Code = kFtpCmdDeleteFiles;
    command.cmd.Arg1 = "/home";
    command.cmd.Folders = new FolderEntry;
    command.cmd.Folders->Files = Entries({{"picked", true}, {"sub", true}});
    // The first entry is "picked", which is also flagged as a folder. The link flag has to win, or
    // the engine would walk into the link's target.
    command.cmd.Folders->Files->IsLink = 1;
    ASSERT_TRUE(m_session.Post(command.cmd));
    ASSERT_TRUE(WaitLine(WM_FTP_LOG_STATUS, "Delete is completed."));
    ExpectScriptPassed();
    for (const char* line : {"Successfully delete: /home/picked", "Successfully delete: /home/sub/away",
                             "Successfully delete: /home/sub"})
        EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, line)) << line;
    EXPECT_FALSE(HasCommand("CWD /home/picked/"));
    EXPECT_FALSE(HasCommand("CWD /home/sub/away/"));
}

// The root has no parent to step back to and cannot be removed, so the script ends after the last
// DELE, with no CWD and no RMD.
TEST_F(JobDriver, DeletingTheRootRemovesItsContentsOnly) {
    ScriptLogon();
    ScriptJobList("/", File("f"));
    m_server.Expect("DELE f").Reply("250 deleted");
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_TRUE(m_session.Post(kFtpCmdRemoveFolder, "/"));
    ASSERT_TRUE(WaitLine(WM_FTP_LOG_STATUS, "Delete is completed."));
    ExpectScriptPassed();
    EXPECT_FALSE(HasCommand("RMD /"));
}

// One run over the files a, b and c: the answers given in turn, the names expected in DELE
// commands, and those logged as skipped. After a cancel both name lists are empty, since entries
// that were not reached are not reported as skipped.
struct ConfirmCase {
    const char* name;
    std::vector<int> answers; // 6 Yes, 5 Yes To All, 7 No, 11 No To All, 2 Cancel
    std::vector<std::string> deleted;
    std::vector<std::string> skipped;
    bool cancelled;
    bool quiet;
};

// GoogleTest finds this by its name and prints the case's name in messages instead of the bytes of
// the struct.
void PrintTo(const ConfirmCase& c, std::ostream* os) {
    *os << c.name;
}

class DeleteConfirmation : public JobDriver, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(DeleteConfirmation, AnswersDecideWhatIsDeleted) {
    const ConfirmCase& c = GetParam();
    // Set before the session starts, because the logon script leaves out the opening listing for a
    // quiet job and StartSession asks the window for the same mode.
    if (c.quiet)
        m_window.SetQuietJob(true, false, "job");
    ScriptLogon(c.quiet);
    for (const std::string& name : c.deleted)
        m_server.Expect("DELE " + name).Reply("250 deleted");
    ASSERT_NO_FATAL_FAILURE(StartSession());

    Command command;
    // This delete travels as a transfer command whose folder is marked for deleting, unlike the
    // tests above, which post a delete command of their own.
    command.cmd.Code = kFtpCmdTransfer;
    command.cmd.OptionSource = 1;
    command.cmd.OptionFlags[4] = 1;
    command.cmd.Folders = ConfirmedDeleteFolder();
    ASSERT_TRUE(m_session.Post(command.cmd));
    // The requests come one after another, the next one following the answer to the last, so they
    // are awaited and answered in turn. A null request means that the engine did not ask in time.
    for (int answer : c.answers) {
        CAsyncRequestData* request = m_session.WaitRequest();
        if (!request)
            DumpLog();
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(request->Type, kRequestConfirmDelete);
        EXPECT_EQ(static_cast<CDeleteRequestData*>(request)->ServerEntry, 1);
        m_session.Answer(request, answer);
    }
    if (c.cancelled)
        ASSERT_TRUE(WaitLine(WM_FTP_LOG_ERROR, "User cancels, stops, or pauses transfer"));
    else
        ASSERT_TRUE(WaitLine(WM_FTP_LOG_STATUS, "Delete is completed."));
    ExpectScriptPassed();
    // The end sound belongs to a job that ran to its end and was not quiet. The condition covers
    // both exceptions, as || binds tighter than ?:.
    EXPECT_EQ(m_window.EndSounds(), c.cancelled || c.quiet ? 0 : 1);
    // Proves that the "to all" answers hold: {5} deletes three files after one question, and {6,
    // 11} skips c without asking about it.
    EXPECT_EQ(m_window.Count(WM_FTP_ASYNC_REQUEST), c.answers.size());
    for (const std::string& name : c.skipped)
        EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, "User skips deleting: " + name)) << name;
    // Checks both directions, that a listed name was deleted and that an unlisted one was not.
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(HasCommand(std::string("DELE ") + name),
                  std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end())
            << name;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeleteConfirmation,
    ::testing::Values(ConfirmCase{"YesToAllAsksOnce", {5}, {"a", "b", "c"}, {}, false, false},
                      ConfirmCase{"NoSkipsOneEntry", {7, 6, 6}, {"b", "c"}, {"a"}, false, false},
                      ConfirmCase{"NoToAllSkipsTheRest", {6, 11}, {"a"}, {"b", "c"}, false, false},
                      ConfirmCase{"CancelStopsTheJob", {2}, {}, {}, true, false},
                      ConfirmCase{"QuietJobsNeverAsk", {}, {"a", "b", "c"}, {}, false, true}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

// The folder has no file list of its own, so the engine makes one by listing /home/tree and then
// the d found in it. The list goes to the main window and nothing is downloaded.
TEST_F(JobDriver, AWalkedTreeIsListedFolderByFolderAndHandedToTheMainWindow) {
    ScriptLogon();
    ScriptJobList("/home/tree", File("a.txt") + Dir("d"));
    ScriptJobList("/home/tree/d", File("b.txt"));
    ASSERT_NO_FATAL_FAILURE(StartSession());

    Command command;
    command.cmd.Code = kFtpCmdTransfer;
    auto* folder = new FolderEntry;
    folder->Subfolder = folder->Direction = folder->NeedsListing = folder->Recursive = 1;
    folder->SourcePath = folder->RootPath = "/home/tree";
    command.cmd.Folders = folder;
    ASSERT_TRUE(m_session.Post(command.cmd));
    // Waits for the third message, since two listed folders give two looks and the finished list
    // follows.
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_FILES_CHANGED, 3));
    ExpectScriptPassed();
    const auto changes = m_window.Received(WM_FTP_FILES_CHANGED);
    ASSERT_EQ(changes.size(), 3u);
    // One look at each listed folder, then the whole list for the receiver to keep.
    EXPECT_NE(changes[0].wParam, 0u);
    EXPECT_EQ(changes[0].lParam, 0);
    EXPECT_NE(changes[1].wParam, 0u);
    EXPECT_EQ(changes[2].wParam, 0u);
    EXPECT_NE(changes[2].lParam, 0);
    EXPECT_FALSE(HasCommand("TYPE I"));
}

// The two ways a remote name can point out of the target folder: through file names given with the
// job, or through the path in the server's PWD reply.
struct HostileCase {
    const char* name;
    std::vector<std::string> taskFiles; // a list given with the job, or none (the folder is listed)
    const char* pwdReply;               // what the server calls the listed folder
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileNames : public JobDriver, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileNames, WriteNothingOutsideTheTargetFolder) {
    const HostileCase& c = GetParam();
    // The target lies two levels down, so a name that climbs out still lands inside the test's own
    // area. Both "../escape.txt" and "a/../../escape.txt" would resolve to target/escape.txt, one
    // of the places checked at the end.
    const std::string target = hrbl::testing::TestPath("target/inner", true);
    ScriptLogon();
    // Written out instead of using ScriptJobList, because the PWD reply must differ from the
    // folder named in the CWD.
    if (c.taskFiles.empty()) {
        m_server.Expect("CWD /home/sub/").Reply("250 ok");
        m_server.Expect("PWD").Reply(std::string("257 \"") + c.pwdReply + "\" is the current directory");
        m_server.Expect("TYPE A").Reply("200 Type set to A");
        ScriptList(File("escape.txt"));
    }
    ASSERT_NO_FATAL_FAILURE(StartSession());

    Command command;
    command.cmd.Code = kFtpCmdTransfer;
    auto* folder = new FolderEntry;
    folder->Direction = 1;
    folder->Recursive = 1;
    folder->RootPath = "/home";
    folder->TargetPath = folder->LocalPath = target;
    if (c.taskFiles.empty()) {
        folder->NeedsListing = 1;
        folder->SourcePath = "/home/sub";
    } else {
        folder->SourcePath = "/home";
        std::vector<std::pair<std::string, bool>> names;
        for (const std::string& name : c.taskFiles)
            names.emplace_back(name, false);
        folder->Files = folder->CurrentFile = Entries(names);
    }
    command.cmd.Folders = folder;
    ASSERT_TRUE(m_session.Post(command.cmd));
    // Refused names do not fail the job; it still ends with its usual line.
    ASSERT_TRUE(WaitLine(WM_FTP_LOG_STATUS, "File transfer is done."));
    ExpectScriptPassed();

    EXPECT_FALSE(HasCommand("TYPE I"));
    EXPECT_FALSE(HasCommand("RETR escape.txt"));
    std::size_t refused = 0;
    // A match at position 0 means that the line starts with this text; the refused path after it
    // is left out of the comparison.
    for (const std::string& line : m_session.Lines(WM_FTP_LOG_ERROR))
        refused += line.rfind("Refused local path outside the target folder: ", 0) == 0 ? 1 : 0;
    // One refusal for each name in the task list, or one for the single file the server listed.
    EXPECT_EQ(refused, c.taskFiles.empty() ? 1u : c.taskFiles.size());
    struct stat info {};
    // A result other than 0 means that there is no such file. The struct keyword above is needed
    // because the function stat hides the type of the same name.
    EXPECT_NE(::stat(hrbl::testing::TestPath("target/escape.txt").c_str(), &info), 0);
    EXPECT_NE(::stat(hrbl::testing::TestPath("escape.txt").c_str(), &info), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNames,
    ::testing::Values(HostileCase{"ParentInATaskList", {"../escape.txt", "a/../../escape.txt"}, nullptr},
                      HostileCase{"ParentInTheServersPath", {}, "/home/sub/../../.."}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

struct MirrorCase {
    const char* name;
    bool localFile;          // the local folder holds "a.txt" (12 bytes)
    const char* listing;     // what the server lists
    int newFlag;             // mirror option "New": local files the server lacks are sent
    bool somethingToDo;
};

void PrintTo(const MirrorCase& c, std::ostream* os) {
    *os << c.name;
}

class MirrorScan : public JobDriver, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(MirrorScan, TheComparisonMakesTheToDoListOrReportsNothingToDo) {
    const MirrorCase& c = GetParam();
    const std::string local = hrbl::testing::TestPath("mirror", true);
    if (c.localFile) {
        FILE* file = std::fopen((local + "/a.txt").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("twelve bytes", file);
        std::fclose(file);
    }
    // The logon leaves the session in /home, which is also the mirror's target, so the second
    // listing needs no CWD before it.
    ScriptLogon();
    m_server.Expect("TYPE A").Reply("200 Type set to A");
    ScriptList(c.listing);
    ASSERT_NO_FATAL_FAILURE(StartSession());

    Command command;
    command.cmd.Code = kFtpCmdTransfer;
    command.cmd.OptionSource = 2;
    command.cmd.HasOptions = 1;
    command.cmd.OptionFlags[1] = c.newFlag;
    auto* folder = new FolderEntry;
    folder->NeedsListing = folder->Recursive = 1;
    // The local folder is the source and the server's folder the target, so this mirror would
    // upload.
    folder->SourcePath = folder->RootPath = folder->LocalPath = local;
    folder->TargetPath = "/home";
    // An arbitrary mark that this test compares and does not follow as a pointer. It shows that
    // the report below belongs to this folder.
    folder->QueueRow = reinterpret_cast<win::HTREEITEM>(0x5150);
    command.cmd.Folders = folder;
    ASSERT_TRUE(m_session.Post(command.cmd));
    if (c.somethingToDo) {
        // Other queue updates may arrive first, so the received ones are searched again until one
        // adds folders.
        ASSERT_TRUE(m_window.WaitUntil([&] {
            for (const auto& update : m_window.Received(WM_FTP_QUEUE_UPDATE))
                if (update.wParam == kQueueAddFolders)
                    return true;
            return false;
        }));
    } else {
        ASSERT_TRUE(WaitLine(WM_FTP_LOG_ERROR, "Nothing in the mirror to-do-list"));
        bool reported = false;
        // Row, state and result must agree within one update; matches spread over several updates
        // do not count.
        for (const auto& update : m_window.Received(WM_FTP_QUEUE_UPDATE))
            reported |= update.update.QueueRow == folder->QueueRow && update.update.State == 7 &&
                        update.update.Result == 908;
        EXPECT_TRUE(reported);
    }
    ExpectScriptPassed();
    // Scanning sends nothing but the listing.
    EXPECT_FALSE(HasCommand("TYPE I"));
    EXPECT_FALSE(HasCommand("STOR a.txt"));
}

// The last two cases differ just in the "New" flag: the same a.txt, missing on the server, is work
// with 1 and is left alone with 0.
INSTANTIATE_TEST_SUITE_P(
    Comparisons, MirrorScan,
    ::testing::Values(MirrorCase{"BothSidesEmpty", false, "", 0, false},
                      MirrorCase{"ANewLocalFileIsToBeSent", true, "", 1, true},
                      MirrorCase{"ANewLocalFileIsLeftWithoutNew", true, "", 0, false}),
    [](const ::testing::TestParamInfo<MirrorCase>& info) { return std::string(info.param.name); });

struct InsideCase {
    const char* root;
    const char* path;
    bool inside;
};

// Paths are compared after resolving and by whole components. "/t/a/../../u" becomes "/u" and is
// outside, while "/t/a/b/../../a/c" becomes "/t/a/c" and is inside "/t/a". "/tx/a" shares just its
// first letters with "/t", "..hidden" is an ordinary name, and a relative path does not lie in an
// absolute root.
TEST(LocalPathInside, JudgesThePathAfterResolvingDotsAndSeparators) {
    const InsideCase cases[] = {
        {"/t", "/t/a", true},           {"/t", "/t", true},
        {"/t/", "/t//a/./b", true},     {"/t", "/t/a/../b", true},
        {"/t", "/t/../u", false},       {"/t", "/t/a/../../u", false},
        {"/t", "/tx/a", false},         {"/t", "/u", false},
        {"/t", "t/a", false},           {"t", "t/a", true},
        {"/t", "/t/..", false},         {"/", "/anything/at/all", true},
        {"/t", "/t/..hidden", true},    {"/t/a", "/t/a/b/../../a/c", true},
    };
    for (const InsideCase& c : cases)
        EXPECT_EQ(CControlSocket::LocalPathInside(c.root, c.path), c.inside) << c.root << " " << c.path;
}

} // namespace
