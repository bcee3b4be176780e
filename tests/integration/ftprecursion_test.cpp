// Recursive downloads from real servers with the engine-driver tool: a tree
// whose names begin or end with blanks, whose folders are empty or hold only
// empty folders, and whose links point at a file (fetched as a file) or at a
// folder (walked) comes down whole under the names the server listed.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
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

class RecursiveDownload : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RecursiveDownload, TheTreeComesDownWholeUnderItsListedNames) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string served = FtpHome() + "/tree";
    WriteFile(served + "/ lead.txt", "leading blank\n");
    WriteFile(served + "/trail.txt  ", "two trailing blanks\n");
    WriteFile(served + "/inner  two.txt", "inner blanks\n");
    WriteFile(served + "/data.bin", std::string("data\0bytes", 10));
    WriteFile(served + "/sub/x.txt", "in the linked folder\n");
    fs::create_directories(served + "/empty");
    fs::create_directories(served + "/outer/inner-empty");
    fs::create_symlink("data.bin", served + "/filelink");
    fs::create_symlink("sub", served + "/dirlink");
    GiveToServer(served);
    std::map<std::string, std::string> expected = Tree(served, TreeLinks::Follow);
    ASSERT_EQ(expected.size(), 12u);

    const std::string target = TestPath("down") + "/tree";
    const DriverRun run = RunDriver(peer.Port(), {"-r", "get", "/tree", target});
    ASSERT_EQ(run.status, 0) << run.out << peer.Log();
    // A server that names the linked folder by its target after the CWD
    // (vsftpd) has its files come down under that name, as the folders of a
    // walk are named by the server; one that keeps the name asked for, under
    // the link's.
    EXPECT_TRUE(HasLine(run, "command: CWD /tree/dirlink/")) << run.out;
    if (!HasLineStarting(run, "reply: \"/tree/dirlink\"")) {
        expected.erase("dirlink");
        expected.erase("dirlink/x.txt");
    }
    EXPECT_EQ(Tree(target, TreeLinks::Follow), expected) << run.out;
    EXPECT_TRUE(HasLine(run, "command: RETR  lead.txt")) << run.out;
    EXPECT_TRUE(HasLine(run, "command: RETR trail.txt  ")) << run.out;
    EXPECT_TRUE(HasLine(run, "status: Not a folder, fetched as a file: /tree/filelink")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Servers, RecursiveDownload,
                         ::testing::Values(ServerCase{"Vsftpd", PeerKind::Vsftpd},
                                           ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib},
                                           ServerCase{"Proftpd", PeerKind::Proftpd},
                                           ServerCase{"PureFtpd", PeerKind::PureFtpd}),
                         ServerCaseName);

} // namespace
} // namespace hrbl::testing
