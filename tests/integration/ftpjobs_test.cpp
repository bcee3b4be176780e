// Delete jobs and folder walks of a real engine session against the real
// FTP servers: a selection of files and a folder tree, and a folder deleted
// with everything in it, are really gone from the served folder while their
// neighbours stay; a walked tree is entered folder by folder.
#include <algorithm>
#include <fstream>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"

namespace hrbl::testing {
namespace {

// Hands the path to the account the servers log on as. An unknown user leaves the owner as it is,
// and a failed chown is ignored here: it would show later, when the server's user could not delete
// the path.
void GiveToServerUser(const std::string& path) {
    if (const passwd* user = ::getpwnam(kFtpUser)) {
        [[maybe_unused]] int failed = ::chown(path.c_str(), user->pw_uid, user->pw_gid);
    }
}

// Folders end in '/'; every part is made below the served folder.
void Put(const std::vector<std::string>& paths) {
    const std::string home = FtpHome();
    // Order matters: mkdir makes one level and ofstream makes no folders, so a folder must stand
    // before its contents, as "tree/" does before "tree/a.txt".
    for (const std::string& relative : paths) {
        const std::string path = home + "/" + relative;
        // back() needs a non-empty name.
        if (relative.back() == '/') {
            ::mkdir(path.c_str(), 0755);
        } else {
            std::ofstream(path, std::ios::binary) << "bytes of " << relative << "\n";
            ::chmod(path.c_str(), 0644);
        }
        // With mode 0755 only the owner may remove entries from a folder, so folders need the
        // right owner as much as files do.
        GiveToServerUser(path);
    }
}

// Takes files and folders alike. Any stat error counts as absent, also a missing parent folder.
bool Exists(const std::string& relative) {
    struct stat info {};
    return ::stat((FtpHome() + "/" + relative).c_str(), &info) == 0;
}

class ServerJobs : public ::testing::TestWithParam<ServerCase> {
protected:
    // Returns only once the opening listing has been shown and the engine is free, so the test's
    // own commands start from a quiet session. A failed ASSERT leaves just this helper, which is
    // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Connect(TestPeer& peer) {
        SiteInfo site = LoopbackSite(peer.Port(), kFtpUser, kFtpPassword);
        site.Passive = 1;
        ASSERT_TRUE(m_session.Start(site));
        ASSERT_TRUE(m_session.WaitLineStartingWith(WM_FTP_LOG_STATUS, "Connected: ")) << peer.Log();
        ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW)) << peer.Log();
        ASSERT_TRUE(m_session.WaitIdle());
    }

    bool HasCommand(const std::string& line) {
        const std::vector<std::string> commands = m_session.Commands();
        return std::find(commands.begin(), commands.end(), line) != commands.end();
    }

    std::size_t CountStatus(const std::string& line) {
        const std::vector<std::string> lines = m_session.Lines(WM_FTP_LOG_STATUS);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // Declared before the session, which is built on it and must be destroyed first.
    MainWindowStandIn m_window;
    EngineSession m_session{m_window};
};

TEST_P(ServerJobs, DeletedFilesAndTreesAreGoneAndTheirNeighboursStay) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    Put({"x.txt", "y.txt", "keep/", "keep/k.txt", "tree/", "tree/a.txt", "tree/sub/", "tree/sub/b.txt",
         "tree/sub/deeper/", "tree/sub/deeper/c.txt", "tree/empty/", "other/", "other/o.txt", "other/in/",
         "other/in/p.txt"});
    ASSERT_NO_FATAL_FAILURE(Connect(peer));

    FtpCommand command;
    InitFtpCommand(&command);
    // One job with a plain file and a folder: x.txt and tree are siblings in the list, and only
    // IsFolder tells them apart. Their names are relative to Arg1, so tree is reported as "/tree".
    command.Code = kFtpCmdDeleteFiles;
    command.Arg1 = "/";
    command.Folders = new FolderEntry;
    auto* file = new FileEntry;
    file->Name = "x.txt";
    file->Next = new FileEntry;
    file->Next->Name = "tree";
    file->Next->IsFolder = 1;
    command.Folders->Files = file;
    // The result is kept and checked after the list is freed, because a failing ASSERT_TRUE would
    // return at once and leak it.
    const bool posted = m_session.Post(command);
    FreeFolderList(command.Folders);
    ASSERT_TRUE(posted);
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Delete is completed.")) << peer.Log();
    ASSERT_TRUE(m_session.WaitIdle());
    EXPECT_FALSE(Exists("x.txt"));
    EXPECT_FALSE(Exists("tree"));
    EXPECT_TRUE(Exists("y.txt"));
    EXPECT_TRUE(Exists("keep/k.txt"));
    EXPECT_TRUE(Exists("other/in/p.txt"));
    // The deepest file and the top folder each have a line of their own, so the job reports every
    // level and not just the selected entry.
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, "Successfully delete: /tree/sub/deeper/c.txt"));
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_STATUS, "Successfully delete: /tree"));

    ASSERT_TRUE(m_session.Post(kFtpCmdRemoveFolder, "/other"));
    // The first job's line is still in the log, so a second one is awaited by count.
    ASSERT_TRUE(m_window.WaitUntil([&] { return CountStatus("Delete is completed.") == 2; })) << peer.Log();
    ASSERT_TRUE(m_session.WaitIdle());
    EXPECT_FALSE(Exists("other"));
    EXPECT_TRUE(Exists("keep/k.txt"));
    // Counted again after the engine is idle: a late third line would show here.
    EXPECT_EQ(CountStatus("Delete is completed."), 2u);
    // rfind with position 0 gives 0 just when the line starts with the text, so no line may report
    // a failed delete.
    for (const std::string& line : m_session.Lines(WM_FTP_LOG_STATUS))
        EXPECT_NE(line.rfind("Fail to delete ", 0), 0u) << line;
}

TEST_P(ServerJobs, AWalkedTreeIsEnteredFolderByFolder) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    Put({"walk/", "walk/f.txt", "walk/d1/", "walk/d1/g.txt", "walk/d1/d2/", "walk/d1/d2/h.txt"});
    ASSERT_NO_FATAL_FAILURE(Connect(peer));

    FtpCommand command;
    InitFtpCommand(&command);
    command.Code = kFtpCmdTransfer;
    command.Folders = new FolderEntry;
    // A transfer job with a single root entry: it is marked as needing a listing and as recursive,
    // and the engine finds the subfolders itself.
    command.Folders->Subfolder = command.Folders->Direction = 1;
    command.Folders->NeedsListing = command.Folders->Recursive = 1;
    command.Folders->SourcePath = command.Folders->RootPath = "/walk";
    const bool posted = m_session.Post(command);
    FreeFolderList(command.Folders);
    ASSERT_TRUE(posted);
    // One look per listed folder, then the whole list.
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_FILES_CHANGED, 4)) << peer.Log();
    // Four messages: walk, d1 and d2 give one each, and the fourth stands for the whole list, told
    // apart by a zero wParam and a non-zero lParam.
    const auto changes = m_window.Received(WM_FTP_FILES_CHANGED);
    EXPECT_EQ(changes.back().wParam, 0u);
    EXPECT_NE(changes.back().lParam, 0);
    for (const char* line : {"CWD /walk/", "CWD /walk/d1/", "CWD /walk/d1/d2/"})
        EXPECT_TRUE(HasCommand(line)) << line;
    EXPECT_FALSE(HasCommand("TYPE I"));
    EXPECT_TRUE(Exists("walk/d1/d2/h.txt"));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerJobs,
                         ::testing::Values(ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib},
                                           ServerCase{"Vsftpd", PeerKind::Vsftpd},
                                           ServerCase{"Proftpd", PeerKind::Proftpd},
                                           ServerCase{"PureFtpd", PeerKind::PureFtpd}),
                         ServerCaseName);

} // namespace
} // namespace hrbl::testing
