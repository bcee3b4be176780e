// Recursive downloads from real servers with the engine-driver tool: a tree
// whose names begin or end with blanks, whose folders are empty or hold only
// empty folders, and whose links point at a file (fetched as a file) or at a
// folder (walked) comes down whole under the names the server listed.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/peers.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below root by its relative path (as named, not resolved): a
// file's bytes, "/" for a folder (links are followed, as a download
// follows them).
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        tree[it->path().lexically_relative(root).string()] =
            it->is_directory() ? "/" : ReadFile(it->path().string());
    return tree;
}

// Files and folders in the served folder belong to the servers' user.
void GiveToServer(const std::string& root) {
    const passwd* user = ::getpwnam(kFtpUser);
    std::error_code error;
    auto give = [&](const std::string& path) {
        if (user) {
            [[maybe_unused]] int failed = ::lchown(path.c_str(), user->pw_uid, user->pw_gid);
        }
    };
    give(root);
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        give(it->path().string());
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct DriverRun {
    int status = -1;
    std::string out;
};

DriverRun RunDriver(int port, const std::vector<std::string>& args) {
    static int run = 0;
    const std::string output = TestPath("recursion-" + std::to_string(++run) + ".out");
    std::string line = std::string("HRBL_FTP_PASSWORD=") + kFtpPassword + " " + Quote(HRBL_ENGINE_DRIVER) +
                       " --port " + std::to_string(port) + " --user " + kFtpUser + " --timeout 20 --retry-delay 1";
    for (const std::string& arg : args)
        line += " " + Quote(arg);
    DriverRun result;
    result.status = RunCommand(line + " > " + Quote(output) + " 2>&1");
    result.out = ReadFile(output);
    return result;
}

bool HasLine(const DriverRun& run, const std::string& line) {
    std::istringstream lines(run.out);
    for (std::string each; std::getline(lines, each);)
        if (each == line)
            return true;
    return false;
}

bool HasLineStarting(const DriverRun& run, const std::string& prefix) {
    std::istringstream lines(run.out);
    for (std::string each; std::getline(lines, each);)
        if (each.rfind(prefix, 0) == 0)
            return true;
    return false;
}

struct ServerCase {
    const char* name;
    PeerKind kind;
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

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
    std::map<std::string, std::string> expected = Tree(served);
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
    EXPECT_EQ(Tree(target), expected) << run.out;
    EXPECT_TRUE(HasLine(run, "command: RETR  lead.txt")) << run.out;
    EXPECT_TRUE(HasLine(run, "command: RETR trail.txt  ")) << run.out;
    EXPECT_TRUE(HasLine(run, "status: Not a folder, fetched as a file: /tree/filelink")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Servers, RecursiveDownload,
                         ::testing::Values(ServerCase{"Vsftpd", PeerKind::Vsftpd},
                                           ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib},
                                           ServerCase{"Proftpd", PeerKind::Proftpd},
                                           ServerCase{"PureFtpd", PeerKind::PureFtpd}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hrbl::testing
