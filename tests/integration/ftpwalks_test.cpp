// Walks that change the server or the local disk, against real servers with
// the engine-driver tool: a recursive delete and a mirror that deletes what
// its source lacks remove a link to a folder as the link and never empty
// the folder it leads to; a mirror download makes the source's empty
// folders; a recursive upload of a local tree with a link back to a folder
// above goes round the loop no more than once.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/driverrun.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace hrbl::testing {
namespace {

namespace fs = std::filesystem;

class Walks : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override {
        m_peer = std::make_unique<TestPeer>(GetParam().kind);
        m_home = FtpHome();
        // A folder beside the trees that links lead to: it must stay whole.
        WriteFile(m_home + "/outside/keep.txt", "kept\n");
        WriteFile(m_home + "/outside/deep/more.txt", "kept too\n");
    }

    std::map<std::string, std::string> Outside() { return Tree(m_home + "/outside"); }

    std::unique_ptr<TestPeer> m_peer;
    std::string m_home;
};

TEST_P(Walks, ARecursiveDeleteRemovesALinkToAFolderButNotWhatItLeadsTo) {
    WriteFile(m_home + "/tree/a.txt", "a\n");
    WriteFile(m_home + "/tree/sub/b.txt", "b\n");
    fs::create_symlink("../../outside", m_home + "/tree/sub/away");
    fs::create_symlink("../outside", m_home + "/tree/near");
    GiveToServer(m_home);
    const std::map<std::string, std::string> outside = Outside();
    ASSERT_EQ(outside.size(), 3u);
    HRBL_REQUIRE_PEER(m_peer->Start());

    const DriverRun run = RunDriver(m_peer->Port(), {"delete", "/tree/"});
    EXPECT_EQ(run.status, 0) << run.out << m_peer->Log();
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_home + "/tree"))) << run.out;
    EXPECT_EQ(Outside(), outside) << run.out;
    EXPECT_TRUE(HasLine(run, "command: DELE away")) << run.out;
    EXPECT_FALSE(HasLineStarting(run, "command: CWD /tree/sub/away")) << run.out;
    EXPECT_FALSE(HasLineStarting(run, "command: CWD /tree/near")) << run.out;
}

TEST_P(Walks, AMirrorUploadThatDeletesLeavesWhatALinkOnTheServerLeadsTo) {
    // The server's copy has a link the source lacks (deleted as a link) and
    // a link where the source has a folder (filled, but nothing deleted).
    const std::string source = TestPath("source");
    WriteFile(source + "/a.txt", "a\n");
    WriteFile(source + "/d/new.txt", "new\n");
    WriteFile(m_home + "/m/a.txt", "a\n");
    WriteFile(m_home + "/m/stale.txt", "stale\n");
    fs::create_symlink("../outside", m_home + "/m/gone");
    fs::create_symlink("../outside/deep", m_home + "/m/d");
    GiveToServer(m_home);
    std::map<std::string, std::string> outside = Outside();
    HRBL_REQUIRE_PEER(m_peer->Start());

    const DriverRun run = RunDriver(m_peer->Port(), {"--mirror-delete", "mirror-put", source, "/m"});
    EXPECT_EQ(run.status, 0) << run.out << m_peer->Log();
    outside["deep/new.txt"] = "new\n";
    EXPECT_EQ(Outside(), outside) << run.out;
    const std::map<std::string, std::string> expected{{"a.txt", "a\n"}, {"d", "-> ../outside/deep"}};
    EXPECT_EQ(Tree(m_home + "/m"), expected) << run.out;
    // Named as the server names the folder after the CWD (vsftpd: by its target).
    EXPECT_TRUE(HasLine(run, "status: Nothing deleted in /m/d: a link on the target side leads there") ||
                HasLine(run, "status: Nothing deleted in /outside/deep: a link on the target side leads there"))
        << run.out;
}

TEST_P(Walks, AMirrorDownloadMakesEmptyFoldersAndDeletesNothingALocalLinkLeadsTo) {
    WriteFile(m_home + "/m/f.txt", "f\n");
    WriteFile(m_home + "/m/d/r.txt", "r\n");
    fs::create_directories(m_home + "/m/empty");
    fs::create_directories(m_home + "/m/outer/inner-empty");
    GiveToServer(m_home);
    // The local copy: a link where the server has the folder d, and one the
    // server lacks; both lead to a folder outside the copy.
    const std::string aside = TestPath("aside");
    WriteFile(aside + "/mine.txt", "mine\n");
    const std::string target = TestPath("copy");
    fs::create_directories(target);
    fs::create_symlink(aside, target + "/d");
    fs::create_symlink(aside, target + "/gone");
    HRBL_REQUIRE_PEER(m_peer->Start());

    const DriverRun run = RunDriver(m_peer->Port(), {"--mirror-delete", "mirror-get", "/m", target});
    EXPECT_EQ(run.status, 0) << run.out << m_peer->Log();
    const std::map<std::string, std::string> local{{"f.txt", "f\n"},          {"d", "-> " + aside},
                                                   {"empty", "/"},            {"outer", "/"},
                                                   {"outer/inner-empty", "/"}};
    EXPECT_EQ(Tree(target), local) << run.out;
    const std::map<std::string, std::string> kept{{"mine.txt", "mine\n"}, {"r.txt", "r\n"}};
    EXPECT_EQ(Tree(aside), kept) << run.out;
}

TEST_P(Walks, ARecursiveUploadGoesRoundALocalLinkLoopNoMoreThanOnce) {
    const std::string local = TestPath("up");
    WriteFile(local + "/a.txt", "a\n");
    WriteFile(local + "/sub/b.txt", "b\n");
    fs::create_symlink("..", local + "/sub/back");
    fs::create_symlink(local, local + "/sub/top");
    fs::create_directories(m_home + "/up");
    GiveToServer(m_home);
    HRBL_REQUIRE_PEER(m_peer->Start());

    const DriverRun run = RunDriver(m_peer->Port(), {"-r", "put", local, "/up"});
    EXPECT_EQ(run.status, 0) << run.out << m_peer->Log();
    const std::map<std::string, std::string> expected{{"a.txt", "a\n"}, {"sub", "/"}, {"sub/b.txt", "b\n"}};
    EXPECT_EQ(Tree(m_home + "/up"), expected) << run.out;
    for (const char* name : {"back", "top"})
        EXPECT_TRUE(HasLine(run, "status: Skipped folder " + local + "/sub/" + name + ": it is " + local +
                                     ", a folder this walk came through"))
            << name << "\n"
            << run.out;
}

INSTANTIATE_TEST_SUITE_P(Servers, Walks,
                         ::testing::Values(ServerCase{"Vsftpd", PeerKind::Vsftpd},
                                           ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib},
                                           ServerCase{"Proftpd", PeerKind::Proftpd},
                                           ServerCase{"PureFtpd", PeerKind::PureFtpd}),
                         ServerCaseName);

} // namespace
} // namespace hrbl::testing
