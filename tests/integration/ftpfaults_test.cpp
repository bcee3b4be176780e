// Jobs that meet a failure of one file, run through the engine-driver tool
// against the real servers: a recursive download with one file that cannot
// be written locally and a recursive upload with one file the server
// refuses both bring every other file and report the one that failed,
// without retries; an ASCII download from a server that refuses SIZE in
// ASCII mode arrives; a mirror job that deletes what its source lacks
// updates a file of another size on the target instead of deleting it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

std::string Bytes(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

// Three retries a second apart: a file failure that is retried shows.
DriverRun RunDriver(int port, const std::vector<std::string>& args) {
    DriverOptions options;
    options.flags = {"--retries", "3"};
    return hrbl::testing::RunDriver(port, args, options);
}

// Queue lines of file rows that failed.
std::size_t FailedFileRows(const DriverRun& run) {
    std::size_t count = 0;
    for (const std::string& line : LinesStarting(run, "queue: "))
        count += line.find("level=1 state=7 ") != std::string::npos;
    return count;
}

// ---- one file of a recursive job fails

class FileFailures : public ::testing::TestWithParam<ServerCase> {};

TEST_P(FileFailures, ADownloadGoesOnPastAFileThatCannotBeWrittenLocally) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string remote = FtpHome() + "/tree";
    WriteFile(remote + "/a.bin", Bytes(30000, 1));
    WriteFile(remote + "/blocked/x.bin", Bytes(500, 2));
    WriteFile(remote + "/sub/c.bin", Bytes(7000, 3));
    WriteFile(remote + "/z.bin", Bytes(20, 4));
    GiveToServer(remote, 0755, 0644);
    // A file stands where the folder "blocked" would go: x.bin has nowhere to be written.
    const std::string local = TestPath("down", true);
    WriteFile(local + "/blocked", "a file, not a folder\n");

    const DriverRun run = RunDriver(peer.Port(), {"-r", "get", "/tree", local});
    EXPECT_EQ(run.status, 1) << Show(run) << peer.Log();
    EXPECT_EQ(ReadFile(local + "/a.bin"), ReadFile(remote + "/a.bin")) << Show(run);
    EXPECT_EQ(ReadFile(local + "/sub/c.bin"), ReadFile(remote + "/sub/c.bin")) << Show(run);
    EXPECT_EQ(ReadFile(local + "/z.bin"), ReadFile(remote + "/z.bin")) << Show(run);
    EXPECT_EQ(ReadFile(local + "/blocked"), "a file, not a folder\n");
    EXPECT_EQ(FailedFileRows(run), 1u) << Show(run);
    EXPECT_TRUE(HasLine(run, "error: Fail download: /tree/blocked/x.bin (Fail to open file)")) << Show(run);
    EXPECT_TRUE(LinesStarting(run, "status: Retrying download").empty()) << Show(run);
}

TEST_P(FileFailures, AnUploadGoesOnPastAFileTheServerRefuses) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string local = TestPath("up", true);
    WriteFile(local + "/a.bin", Bytes(30000, 5));
    WriteFile(local + "/locked/x.bin", Bytes(500, 6));
    WriteFile(local + "/sub/c.bin", Bytes(7000, 7));
    WriteFile(local + "/z.bin", Bytes(20, 8));
    const std::string remote = FtpHome() + "/in";
    fs::create_directories(remote + "/locked");
    GiveToServer(remote, 0755, 0644);
    // The servers' user may enter "locked" but write nothing into it.
    ASSERT_EQ(::chown((remote + "/locked").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((remote + "/locked").c_str(), 0555), 0);

    const DriverRun run = RunDriver(peer.Port(), {"-r", "put", local, "/in"});
    EXPECT_EQ(run.status, 1) << Show(run) << peer.Log();
    EXPECT_EQ(ReadFile(remote + "/a.bin"), ReadFile(local + "/a.bin")) << Show(run);
    EXPECT_EQ(ReadFile(remote + "/sub/c.bin"), ReadFile(local + "/sub/c.bin")) << Show(run);
    EXPECT_EQ(ReadFile(remote + "/z.bin"), ReadFile(local + "/z.bin")) << Show(run);
    EXPECT_FALSE(fs::exists(remote + "/locked/x.bin"));
    EXPECT_EQ(FailedFileRows(run), 1u) << Show(run);
    // The line gives the server's own reason (553 or 550).
    const std::vector<std::string> failed = LinesStarting(run, "error: Fail upload: " + local + "/locked/x.bin (5");
    EXPECT_EQ(failed.size(), 1u) << Show(run);
    EXPECT_TRUE(LinesStarting(run, "status: Wait and retry upload").empty()) << Show(run);
}

// pyftpdlib runs as root here and may write anywhere, so it refuses nothing.
INSTANTIATE_TEST_SUITE_P(Servers, FileFailures,
                         ::testing::Values(ServerCase{"Vsftpd", PeerKind::Vsftpd},
                                           ServerCase{"Proftpd", PeerKind::Proftpd},
                                           ServerCase{"PureFtpd", PeerKind::PureFtpd}),
                         ServerCaseName);

// ---- SIZE refused in ASCII mode

class AsciiSize : public ::testing::TestWithParam<ServerCase> {};

TEST_P(AsciiSize, AnAsciiDownloadGoesOnWhenSizeIsRefused) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i) + " of the notes\n";
    WriteFile(FtpHome() + "/notes.txt", text);
    GiveToServer(FtpHome(), 0755, 0644);
    const std::string local = TestPath("ascii", true);

    const DriverRun run = RunDriver(peer.Port(), {"--mode", "ascii", "get", "/notes.txt", local});
    EXPECT_EQ(run.status, 0) << Show(run) << peer.Log();
    EXPECT_FALSE(LinesStarting(run, "command: SIZE notes.txt").empty()) << Show(run);
    EXPECT_TRUE(HasLine(run, "status: Successfully download: " + local + "/notes.txt")) << Show(run);
    // The server's CR LF lines come down with this system's line ends.
    EXPECT_TRUE(ReadFile(local + "/notes.txt") == text);
}

INSTANTIATE_TEST_SUITE_P(Servers, AsciiSize,
                         ::testing::Values(ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib},
                                           ServerCase{"Proftpd", PeerKind::Proftpd}),
                         ServerCaseName);

// ---- mirror deletes

class MirrorDeletes : public ::testing::TestWithParam<ServerCase> {};

TEST_P(MirrorDeletes, AFileOfAnotherSizeIsUpdatedAndOnlyWhatTheSourceLacksGoes) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string newer = "the source's longer version of the file\n";
    const std::string older = "target's old one\n";

    // Up: the server is the target.
    const std::string localSource = TestPath("source", true);
    WriteFile(localSource + "/changed.txt", newer);
    WriteFile(localSource + "/sub/deep.txt", newer);
    const std::string remoteTarget = FtpHome() + "/target";
    WriteFile(remoteTarget + "/changed.txt", older);
    WriteFile(remoteTarget + "/sub/deep.txt", older);
    WriteFile(remoteTarget + "/stale.txt", older);
    GiveToServer(remoteTarget, 0755, 0644);
    const DriverRun up = RunDriver(peer.Port(), {"--overwrite", "--mirror-delete", "mirror-put", localSource, "/target"});
    EXPECT_EQ(up.status, 0) << Show(up) << peer.Log();
    EXPECT_EQ(ReadFile(remoteTarget + "/changed.txt"), newer) << Show(up);
    EXPECT_EQ(ReadFile(remoteTarget + "/sub/deep.txt"), newer) << Show(up);
    EXPECT_FALSE(fs::exists(remoteTarget + "/stale.txt")) << Show(up);

    // Down: the local folder is the target.
    const std::string remoteSource = FtpHome() + "/source";
    WriteFile(remoteSource + "/changed.txt", newer);
    WriteFile(remoteSource + "/sub/deep.txt", newer);
    GiveToServer(remoteSource, 0755, 0644);
    const std::string localTarget = TestPath("target", true);
    WriteFile(localTarget + "/changed.txt", older);
    WriteFile(localTarget + "/sub/deep.txt", older);
    WriteFile(localTarget + "/stale.txt", older);
    const DriverRun down = RunDriver(peer.Port(), {"--overwrite", "--mirror-delete", "mirror-get", "/source", localTarget});
    EXPECT_EQ(down.status, 0) << Show(down) << peer.Log();
    EXPECT_EQ(ReadFile(localTarget + "/changed.txt"), newer) << Show(down);
    EXPECT_EQ(ReadFile(localTarget + "/sub/deep.txt"), newer) << Show(down);
    EXPECT_FALSE(fs::exists(localTarget + "/stale.txt")) << Show(down);
}

INSTANTIATE_TEST_SUITE_P(Servers, MirrorDeletes,
                         ::testing::Values(ServerCase{"Vsftpd", PeerKind::Vsftpd},
                                           ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib}),
                         ServerCaseName);

} // namespace
} // namespace hrbl::testing
