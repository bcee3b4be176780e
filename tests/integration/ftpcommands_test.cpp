// The short operations of a real engine session against the real FTP
// servers: a folder made with MKD appears in the served folder, a rename
// really renames, SITE chmod really changes the mode, HELP and raw commands
// go out as typed and are logged with their outcome.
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

class ServerCommands : public ::testing::TestWithParam<ServerCase> {
protected:
    // A file of the served folder that the server's user may rename and chmod.
    static void PutFile(const std::string& name) {
        const std::string path = FtpHome() + "/" + name;
        std::ofstream(path, std::ios::binary) << "some bytes\n";
        ::chmod(path.c_str(), 0644);
        if (const passwd* user = ::getpwnam(kFtpUser)) {
            [[maybe_unused]] int failed = ::chown(path.c_str(), user->pw_uid, user->pw_gid);
        }
    }

    static bool Contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Posts a command and waits until the engine is free again.
    void Run(int code, const std::string& arg1, const std::string& arg2 = {}) {
        ASSERT_TRUE(m_session.Post(code, arg1, arg2));
        ASSERT_TRUE(m_session.WaitIdle());
    }

    std::vector<std::string> FailLines() {
        std::vector<std::string> lines;
        for (const std::string& line : m_session.Lines(WM_FTP_LOG_ERROR))
            if (line.rfind("Fail FTP Command: ", 0) == 0)
                lines.push_back(line);
        for (const std::string& line : m_session.Lines(WM_FTP_LOG_STATUS))
            if (line.rfind("Fail FTP Command: RENAME", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    MainWindowStandIn m_window;
    EngineSession m_session{m_window};
};

TEST_P(ServerCommands, MkdRenameChmodHelpAndRawCommands) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string home = FtpHome();
    PutFile("old.txt");

    ASSERT_TRUE(m_session.Start(LoopbackSite(peer.Port(), kFtpUser, kFtpPassword)));
    ASSERT_TRUE(m_session.WaitLineStartingWith(WM_FTP_LOG_STATUS, "Connected: ")) << peer.Log();
    ASSERT_TRUE(m_session.WaitIdle());

    Run(kFtpCmdMakeFolder, "", "made");
    struct stat info {};
    EXPECT_EQ(::stat((home + "/made").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    Run(kFtpCmdRename, "old.txt", "renamed.txt");
    EXPECT_NE(::access((home + "/old.txt").c_str(), F_OK), 0);
    EXPECT_EQ(::access((home + "/renamed.txt").c_str(), F_OK), 0);

    Run(kFtpCmdChmod, "renamed.txt", "600");
    ASSERT_EQ(::stat((home + "/renamed.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    Run(kFtpCmdHelp, "");
    Run(kFtpCmdRaw, "NOOP");
    Run(kFtpCmdRaw, "XYZZY");

    const std::vector<std::string> commands = m_session.Commands();
    for (const char* line :
         {"MKD made", "RNFR old.txt", "RNTO renamed.txt", "SITE chmod 600 renamed.txt", "HELP", "NOOP", "XYZZY"})
        EXPECT_TRUE(Contains(commands, line)) << line;
    // Only the unknown command failed.
    EXPECT_EQ(FailLines(), std::vector<std::string>{"Fail FTP Command: QUOTE"}) << peer.Log();
    // MKD and the rename each reported the folder that changed.
    std::size_t changes = 0;
    for (const auto& received : m_window.Received(WM_FTP_FOLDER_CHANGED)) {
        EXPECT_EQ(received.text1, "/");
        ++changes;
    }
    EXPECT_EQ(changes, 2u);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerCommands,
                         ::testing::Values(ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib},
                                           ServerCase{"Vsftpd", PeerKind::Vsftpd},
                                           ServerCase{"Proftpd", PeerKind::Proftpd},
                                           ServerCase{"PureFtpd", PeerKind::PureFtpd}),
                         ServerCaseName);

} // namespace
} // namespace hrbl::testing
