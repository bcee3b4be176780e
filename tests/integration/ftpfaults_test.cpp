// Jobs that meet a failure of one file, run through the engine-driver tool
// against the real servers: a recursive download with one file that cannot
// be written locally and a recursive upload with one file the server
// refuses both bring every other file and report the one that failed,
// without retries; an ASCII download from a server that refuses SIZE in
// ASCII mode arrives; a mirror job that deletes what its source lacks
// updates a file of another size on the target instead of deleting it.
#include <algorithm>
#include <chrono>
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

// ---- no command beyond what the job needs

TEST(UploadCommands, TheOldFileIsDeletedOnlyWhereThereIsOne) {
    TestPeer peer(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(peer.Start());
    WriteFile(FtpHome() + "/pub/old.bin", Bytes(100, 7));
    GiveToServer(FtpHome(), 0755, 0644);
    const std::string local = TestPath("local", true);
    WriteFile(local + "/new.bin", Bytes(4000, 8));
    WriteFile(local + "/old.bin", Bytes(3000, 9));

    const DriverRun fresh = RunDriver(peer.Port(), {"put", local + "/new.bin", "/pub"});
    EXPECT_EQ(fresh.status, 0) << Show(fresh) << peer.Log();
    EXPECT_EQ(ReadFile(FtpHome() + "/pub/new.bin"), ReadFile(local + "/new.bin"));
    EXPECT_TRUE(LinesStarting(fresh, "command: DELE").empty()) << Show(fresh);

    DriverOptions overwrite;
    overwrite.flags = {"--overwrite"};
    const DriverRun replaced = hrbl::testing::RunDriver(peer.Port(), {"put", local + "/old.bin", "/pub"}, overwrite);
    EXPECT_EQ(replaced.status, 0) << Show(replaced) << peer.Log();
    EXPECT_EQ(ReadFile(FtpHome() + "/pub/old.bin"), ReadFile(local + "/old.bin"));
}

// ---- a data step that fails ends its job

// A fault of the server's data steps (PeerOptions::fault) and a job that
// meets it; every one ends with "result: failure" well before the reply
// time-out, but for a passive port that cannot be reached under an upload's
// existence listing: the server keeps the LIST open until the time-out.
struct StepFailure {
    const char* name;
    const char* fault;
    const char* action; // "list", "get" or "put"
    bool active;
    bool endsAtTimeOut;
};

void PrintTo(const StepFailure& c, std::ostream* os) {
    *os << c.name;
}

class StepFailures : public ::testing::TestWithParam<StepFailure> {};

TEST_P(StepFailures, EndTheJobWithItsFailure) {
    const StepFailure& c = GetParam();
    PeerOptions options;
    options.fault = c.fault;
    TestPeer peer(PeerKind::Pyftpdlib, options);
    HRBL_REQUIRE_PEER(peer.Start());
    WriteFile(FtpHome() + "/pub/file.bin", Bytes(5000, 5));
    GiveToServer(FtpHome(), 0755, 0644);
    const std::string local = TestPath("local", true);
    WriteFile(local + "/up.bin", Bytes(3000, 6));

    constexpr int kTimeOut = 15;
    DriverOptions driver;
    driver.flags = {"--timeout", std::to_string(kTimeOut), "--retries", "0"};
    if (c.active)
        driver.flags.push_back("--active");
    std::vector<std::string> args;
    if (std::string(c.action) == "list")
        args = {"list", "/pub"};
    else if (std::string(c.action) == "get")
        args = {"get", "/pub/file.bin", local};
    else
        args = {"put", local + "/up.bin", "/pub"};
    const auto start = std::chrono::steady_clock::now();
    const DriverRun run = hrbl::testing::RunDriver(peer.Port(), args, driver);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(run.status, 1) << Show(run) << peer.Log();
    EXPECT_TRUE(HasLine(run, "result: failure")) << Show(run);
    EXPECT_TRUE(HasLine(run, "session: logged on")) << Show(run);
    EXPECT_LT(seconds, c.endsAtTimeOut ? 2 * kTimeOut : kTimeOut) << Show(run);
    EXPECT_FALSE(fs::exists(FtpHome() + "/pub/up.bin") && ReadFile(FtpHome() + "/pub/up.bin") == ReadFile(local + "/up.bin"))
        << "the upload went through";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StepFailures,
    ::testing::Values(StepFailure{"ListPassivePort256", "pasv-port-256", "list", false, false},
                      StepFailure{"GetPassivePort256", "pasv-port-256", "get", false, false},
                      StepFailure{"PutPassivePort256", "pasv-port-256", "put", false, false},
                      StepFailure{"ListPassiveGarbage", "pasv-garbage", "list", false, false},
                      StepFailure{"GetPassiveGarbage", "pasv-garbage", "get", false, false},
                      StepFailure{"ListPassiveRefused", "pasv-refused", "list", false, false},
                      StepFailure{"PutPassiveRefused", "pasv-refused", "put", false, false},
                      StepFailure{"ListDataRefused", "data-refused", "list", false, false},
                      StepFailure{"GetDataRefused", "data-refused", "get", false, false},
                      StepFailure{"PutDataRefused", "data-refused", "put", false, true},
                      StepFailure{"ListPortRefused", "port-refused", "list", true, false},
                      StepFailure{"GetPortRefused", "port-refused", "get", true, false},
                      StepFailure{"PutPortRefused", "port-refused", "put", true, false},
                      StepFailure{"ListMark550", "mark-550", "list", false, false},
                      StepFailure{"GetMark550", "mark-550", "get", false, false},
                      StepFailure{"PutMark550", "mark-550", "put", false, false},
                      StepFailure{"ListMark450", "mark-450", "list", false, false},
                      StepFailure{"GetMark450", "mark-450", "get", false, false},
                      StepFailure{"PutMark450", "mark-450", "put", false, false}),
    [](const ::testing::TestParamInfo<StepFailure>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hrbl::testing
