// The engine-driver tool run as a program against the real FTP servers:
// whole folder trees up and down byte-identical (by SHA-256) in binary mode,
// passive and active, MODE Z downloads on proftpd, ASCII trees with the
// line ends the transfer converts, target folders that do not exist made;
// mirror jobs both ways with their deletes on the server and on the local
// disk and their queue lines; deletes, moves, renames and new folders; the
// answers to an existing target; the certificate question; and a server
// whose listing and folder names are hostile writing nothing outside the
// target folder.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/support/driverrun.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace hrbl::testing {
namespace {

namespace fs = std::filesystem;

// Gives the digest as lowercase hex, two characters per byte, so a SHA-256 comes out 64 characters
// long: the byte 0x3f, for example, becomes "3f". Empty input has a hash of its own, so an empty
// file never looks like the "/" that TreeHashes stores for a folder.
std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Every file below root by its relative path, with its hash; folders as "/".
std::map<std::string, std::string> TreeHashes(const std::string& root) {
    std::map<std::string, std::string> hashes;
    std::error_code error;
    // A root that does not exist sets the error and ends the loop at once, so a missing tree gives
    // an empty map. Comparing it with a filled map then fails as an ordinary mismatch, without an
    // exception from the iterator.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // Keys are relative to the root, so that trees in different places, such as the local
        // source and the folder served, compare equal when their contents do.
        const std::string relative = fs::relative(it->path(), root).string();
        // A path with this text in it gets a value that is neither a hash nor "/", so a leftover
        // breaks the comparison with a tree that has none and shows by name in the failure
        // message.
        if (relative.find(".harborline") != std::string::npos)
            hashes[relative] = "temporary file left";
        else
            hashes[relative] = it->is_directory() ? "/" : Sha256(ReadFile(it->path().string()));
    }
    return hashes;
}

// Bytes of every value with runs that compress.
std::string MixedBytes(std::size_t size, unsigned seed) {
    // The seed fixes the sequence, so the same size and seed give the same bytes again. Tests
    // count on this when they call the function a second time to get the expected contents.
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < size) {
        // The size reached so far picks the kind of block: bytes 0 to 2999 are random, 3000 to
        // 5999 are 'q', 6000 on are random again. A size of 5000 thus gives 3000 random bytes and
        // a run of 2000, cut short by the min; a size up to 3000 has no run at all.
        if ((bytes.size() / 3000) % 2)
            bytes.append(std::min<std::size_t>(3000, size - bytes.size()), 'q');
        else
            bytes.push_back(static_cast<char>(random() & 0xff));
    }
    return bytes;
}

// The last line gets the line end too, so two texts made with different ends differ in every line
// and in nothing else.
std::string TextLines(int lines, const char* end) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "line " + std::to_string(i) + " of the text file" + end;
    return text;
}

// A small tree: a file at the top, two levels of folders, an empty folder.
void MakeBinaryTree(const std::string& root) {
    // Makes five files in three folders ("one", "one/two" and "with blank"), which are the eight
    // entries the binary test expects. The size of 300000 is looked up again in that test's queue
    // rows, so the two must change together.
    WriteFile(root + "/top.bin", MixedBytes(300000, 1));
    WriteFile(root + "/one/a.dat", MixedBytes(70000, 2));
    // The smallest cases, one byte here and none in the next file, have to arrive as files of
    // their own like the larger ones.
    WriteFile(root + "/one/two/b.dat", MixedBytes(1, 3));
    WriteFile(root + "/one/two/empty.dat", "");
    WriteFile(root + "/with blank/c d.dat", MixedBytes(5000, 4));
}

// The line end is the only thing that varies, so a second tree made with the other end serves as
// the expected result of a conversion.
void MakeTextTree(const std::string& root, const char* end) {
    WriteFile(root + "/readme.txt", TextLines(2000, end));
    WriteFile(root + "/sub/notes.txt", TextLines(30, end));
}

// Keeps the order of the output and cuts off the seven characters of the prefix: "queue: add x" is
// returned as "add x". Lines that have the prefix somewhere other than at their start are left
// out.
std::vector<std::string> QueueLines(const DriverRun& run) {
    std::vector<std::string> found;
    std::istringstream lines(run.out);
    for (std::string each; std::getline(lines, each);)
        if (each.rfind("queue: ", 0) == 0)
            found.push_back(each.substr(7));
    return found;
}

// ---- whole trees against every server

struct TreeCase {
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters and digits.
    const char* name;
    PeerKind kind;
    // When false, Flags adds "--active" to the run.
    bool passive;
    bool modeZ; // downloads only: proftpd's compressed uploads are unreliable
};

// GoogleTest finds this by the argument's type, which is why it stands in the same namespace as
// TreeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverTrees : public ::testing::TestWithParam<TreeCase> {
protected:
    std::vector<std::string> Flags(std::vector<std::string> args) const {
        // The option goes to the front, ahead of the command word and its paths. The list is taken
        // by value, so the insertion changes only this copy.
        if (!GetParam().passive)
            args.insert(args.begin(), "--active");
        return args;
    }
};

TEST_P(DriverTrees, BinaryTreesGoUpAndDownByteIdenticalIntoFoldersThatAreMade) {
    const TreeCase& c = GetParam();
    TestPeer peer(c.kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string source = TestPath("source", true);
    MakeBinaryTree(source);
    const std::map<std::string, std::string> original = TreeHashes(source);
    // Checked before any transfer: the later comparisons are only worth something if the original
    // map is full, since two empty maps would be equal as well.
    ASSERT_EQ(original.size(), 8u);

    // Neither "new" nor "deeper" exists on the server yet, so the upload has to make both levels.
    std::string served = FtpHome() + "/new/deeper";
    if (c.modeZ) {
        // Served as it is: only the download goes through MODE Z.
        fs::create_directories(served);
        // Copying onto a folder that exists puts the contents of source straight into it, without
        // a "source" level in between. The target must be made first, because the copy itself
        // would not make the missing parent "new".
        fs::copy(source, served, fs::copy_options::recursive);
        GiveToServer(FtpHome() + "/new", 0755, 0644);
    } else {
        const DriverRun up = RunDriver(peer.Port(), Flags({"-r", "put", source, "/new/deeper"}));
        // Stops the test here on failure, as the download below fetches what this run has stored.
        ASSERT_EQ(up.status, 0) << Show(up) << peer.Log();
        EXPECT_TRUE(HasLine(up, "status: File transfer is done.")) << Show(up);
        EXPECT_TRUE(HasLine(up, "command: MKD new")) << Show(up);
        // Equal keys also show that the contents of source land directly in /new/deeper and not in
        // a folder named after it.
        EXPECT_EQ(TreeHashes(served), original) << Show(up);
    }

    const std::string target = TestPath("down") + "/made/here";
    // Both branches spell out the vector type because a bare braced list cannot be an operand of
    // the conditional operator.
    const DriverRun down = RunDriver(peer.Port(), Flags(c.modeZ ? std::vector<std::string>{"--mode-z", "-r", "get",
                                                                                          "/new/deeper", target}
                                                                : std::vector<std::string>{"-r", "get", "/new/deeper",
                                                                                          target}));
    ASSERT_EQ(down.status, 0) << Show(down) << peer.Log();
    EXPECT_EQ(TreeHashes(target), original) << Show(down);
    // Compared with the flag and not just expected to be true, so a plain case fails if the tool
    // turns compression on unasked.
    EXPECT_EQ(HasLine(down, "command: MODE Z"), c.modeZ) << Show(down);
    // In the active cases this line only shows that the file was fetched by its bare name; that
    // the connection was active is checked by the next line.
    EXPECT_TRUE(HasLine(down, c.passive ? "command: PASV" : "command: RETR top.bin")) << Show(down);
    // Either active command will do, since which one is sent may depend on the address. In a
    // passive case both have to be absent.
    EXPECT_EQ(HasLineStarting(down, "command: PORT") || HasLineStarting(down, "command: EPRT"), !c.passive);
    // Every file row ended done with its size.
    const std::vector<std::string> rows = QueueLines(down);
    // Five is the number of files in the tree, the empty one included; the three folders must not
    // produce a row that matches.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& l) {
                                return l.find("level=1 state=4 result=0 mask=0x0e") != std::string::npos;
                            }),
              5)
        << Show(down);
    // Ties one of those rows to top.bin, the one file of 300000 bytes, so the size reported is
    // checked and not only the state.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& l) {
        return l.find("level=1 state=4 result=0 mask=0x0e bytes=300000") != std::string::npos;
    })) << Show(down);
}

TEST_P(DriverTrees, AsciiTreesConvertLineEndsBothWays) {
    const TreeCase& c = GetParam();
    // Skips before the peer is set up, so no server is started for a case that has nothing to run.
    if (c.modeZ)
        GTEST_SKIP() << "the binary case covers MODE Z";
    TestPeer peer(c.kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string source = TestPath("text", true);
    MakeTextTree(source, "\n");
    const DriverRun up = RunDriver(peer.Port(), Flags({"--mode", "ascii", "-r", "put", source, "/text"}));
    ASSERT_EQ(up.status, 0) << Show(up) << peer.Log();
    // The upload sends CR LF; the server stores its own line ends (vsftpd,
    // without ascii_upload_enable, stores the bytes as they came).
    const std::string crlf = TestPath("crlf", true);
    // This tree is never sent. It only supplies the hashes expected when the converted bytes are
    // stored unchanged.
    MakeTextTree(crlf, "\r\n");
    EXPECT_EQ(TreeHashes(FtpHome() + "/text"), TreeHashes(c.kind == PeerKind::Vsftpd ? crlf : source)) << Show(up);

    const std::string target = TestPath("textdown");
    const DriverRun down = RunDriver(peer.Port(), Flags({"--mode", "ascii", "-r", "get", "/text", target}));
    ASSERT_EQ(down.status, 0) << Show(down) << peer.Log();
    EXPECT_TRUE(HasLine(down, "command: TYPE A")) << Show(down);
    // A download gets this system's line ends back, whatever the server sent.
    EXPECT_EQ(TreeHashes(target), TreeHashes(source)) << Show(down);
}

// Each server runs passive and active; the one case with modeZ set is on proftpd. A new server
// needs its own pair of rows here.
INSTANTIATE_TEST_SUITE_P(
    Servers, DriverTrees,
    ::testing::Values(TreeCase{"PyftpdlibPassive", PeerKind::Pyftpdlib, true, false},
                      TreeCase{"PyftpdlibActive", PeerKind::Pyftpdlib, false, false},
                      TreeCase{"VsftpdPassive", PeerKind::Vsftpd, true, false},
                      TreeCase{"VsftpdActive", PeerKind::Vsftpd, false, false},
                      TreeCase{"ProftpdPassive", PeerKind::Proftpd, true, false},
                      TreeCase{"ProftpdActive", PeerKind::Proftpd, false, false},
                      TreeCase{"ProftpdModeZ", PeerKind::Proftpd, true, true},
                      TreeCase{"PureFtpdPassive", PeerKind::PureFtpd, true, false},
                      TreeCase{"PureFtpdActive", PeerKind::PureFtpd, false, false}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// ---- mirror jobs, deletes, moves

class DriverJobs : public ::testing::TestWithParam<ServerCase> {};

TEST_P(DriverJobs, MirrorUploadSendsWhatTheServerLacksAndDeletesWhatTheLocalSideLacks) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string local = TestPath("mirror", true);
    WriteFile(local + "/same.txt", "same on both sides\n");
    WriteFile(local + "/new.bin", MixedBytes(20000, 9));
    WriteFile(local + "/sub/inner.bin", MixedBytes(3000, 10));
    // The server side holds one file in common with the local side, one stale file and one stale
    // folder with a file in it, so the run has to send, delete a file and delete a folder with its
    // contents.
    const std::string remote = FtpHome() + "/m";
    WriteFile(remote + "/same.txt", "same on both sides\n");
    WriteFile(remote + "/stale.txt", "only on the server\n");
    WriteFile(remote + "/gone/old.txt", "a whole folder only on the server\n");
    GiveToServer(remote, 0755, 0644);

    const DriverRun run = RunDriver(peer.Port(), {"--mirror-delete", "mirror-put", local, "/m"});
    ASSERT_EQ(run.status, 0) << Show(run) << peer.Log();
    EXPECT_TRUE(HasLine(run, "status: Mirroring is done.")) << Show(run);
    EXPECT_EQ(ReadFile(remote + "/new.bin"), ReadFile(local + "/new.bin"));
    EXPECT_EQ(ReadFile(remote + "/sub/inner.bin"), ReadFile(local + "/sub/inner.bin"));
    EXPECT_FALSE(fs::exists(remote + "/stale.txt")) << Show(run);
    EXPECT_FALSE(fs::exists(remote + "/gone")) << Show(run);
    EXPECT_TRUE(fs::exists(remote + "/same.txt"));
    // The name may be reported bare or with its full path, so either form is accepted.
    EXPECT_TRUE(HasLine(run, "status: Successfully delete: stale.txt") ||
                HasLine(run, "status: Successfully delete: /m/stale.txt"))
        << Show(run);
    // The scan hands its to-do list to the queue (and every listed folder
    // of it is handed on again); the last job's list row ends done.
    const std::vector<std::string> rows = QueueLines(run);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& l) { return l.rfind("add ", 0) == 0; }))
        << Show(run);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& l) {
        return l.find("level=0 state=4 result=0 mask=0x0a") != std::string::npos;
    })) << Show(run);
}

TEST_P(DriverJobs, MirrorDownloadFetchesNewFilesAndDeletesLocalOnesTheServerLacks) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string remote = FtpHome() + "/src";
    WriteFile(remote + "/a.bin", MixedBytes(40000, 11));
    WriteFile(remote + "/deep/b.bin", MixedBytes(900, 12));
    GiveToServer(remote, 0755, 0644);
    const std::string local = TestPath("copy", true);
    WriteFile(local + "/stale.txt", "only here\n");
    WriteFile(local + "/stalefolder/x.txt", "only here too\n");
    // Lies beside the target folder, not in it. The run deletes local files, and this one shows
    // that the deletes stay below the target.
    const std::string outside = TestPath("outside.txt");
    WriteFile(outside, "a neighbour of the target folder\n");

    const DriverRun run = RunDriver(peer.Port(), {"--mirror-delete", "mirror-get", "/src", local});
    ASSERT_EQ(run.status, 0) << Show(run) << peer.Log();
    EXPECT_EQ(ReadFile(local + "/a.bin"), ReadFile(remote + "/a.bin"));
    EXPECT_EQ(ReadFile(local + "/deep/b.bin"), ReadFile(remote + "/deep/b.bin"));
    // Guards against a subfolder being fetched into itself, which the comparison of deep/b.bin
    // alone would not notice.
    EXPECT_FALSE(fs::exists(local + "/deep/deep")) << Show(run);
    EXPECT_FALSE(fs::exists(local + "/stale.txt")) << Show(run);
    EXPECT_FALSE(fs::exists(local + "/stalefolder")) << Show(run);
    EXPECT_TRUE(HasLine(run, "status: Successfully delete: " + local + "/stale.txt")) << Show(run);
    EXPECT_TRUE(fs::exists(outside));

    // Run again, replacing only older files: nothing is left to do, which
    // is no failure of the tool.
    const DriverRun again = RunDriver(peer.Port(), {"--no-new", "--replace", "mirror-get", "/src", local});
    EXPECT_EQ(again.status, 0) << Show(again);
    EXPECT_TRUE(HasLine(again, "error: Nothing in the mirror to-do-list")) << Show(again);
    const std::vector<std::string> rows = QueueLines(again);
    // The list row ends in another state than a finished job's, with a result code of its own, so
    // the queue can tell an empty mirror from one that did work.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& l) {
        return l.find("level=0 state=7 result=908 mask=0x3a") != std::string::npos;
    })) << Show(again);
}

TEST_P(DriverJobs, FoldersAreMadeRenamedMovedIntoAndDeleted) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string home = FtpHome();
    WriteFile(home + "/f1.txt", "first\n");
    WriteFile(home + "/f2.txt", "second\n");
    WriteFile(home + "/keep.txt", "stays\n");
    WriteFile(home + "/tree/a/b.txt", "in a tree\n");
    GiveToServer(home, 0755, 0644);

    // The steps build on one another: the folder made here is renamed, then receives the two
    // files, then is deleted with them. That is why each exit status is asserted before going on.
    DriverRun run = RunDriver(peer.Port(), {"mkdir", "/made"});
    ASSERT_EQ(run.status, 0) << Show(run) << peer.Log();
    EXPECT_TRUE(fs::is_directory(home + "/made"));
    run = RunDriver(peer.Port(), {"rename", "/made", "/renamed"});
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_TRUE(fs::is_directory(home + "/renamed"));
    EXPECT_FALSE(fs::exists(home + "/made"));
    // The last argument is the target folder; those before it are the files to move.
    run = RunDriver(peer.Port(), {"move", "/f1.txt", "/f2.txt", "/renamed"});
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_EQ(ReadFile(home + "/renamed/f1.txt"), "first\n");
    EXPECT_EQ(ReadFile(home + "/renamed/f2.txt"), "second\n");
    EXPECT_FALSE(fs::exists(home + "/f1.txt"));

    // Both folders still have contents, one of them a nested folder, so the delete has to work
    // down through the tree. keep.txt, next to them, must survive.
    run = RunDriver(peer.Port(), {"delete", "/renamed/", "/tree/"});
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_TRUE(HasLine(run, "status: Delete is completed.")) << Show(run);
    EXPECT_FALSE(fs::exists(home + "/renamed"));
    EXPECT_FALSE(fs::exists(home + "/tree"));
    EXPECT_TRUE(fs::exists(home + "/keep.txt"));

    // Failures fail the tool: a move of a file that is not there, a rename
    // onto nothing.
    run = RunDriver(peer.Port(), {"rename", "/nothing-here", "/still-nothing"});
    // Exit status 1 stands for an operation that failed, as against 2 for a wrong command line,
    // which the DriverTool tests check.
    EXPECT_EQ(run.status, 1) << Show(run);
    EXPECT_TRUE(HasLine(run, "status: Fail FTP Command: RENAME")) << Show(run);
    run = RunDriver(peer.Port(), {"move", "/nothing-here", "/"});
    EXPECT_EQ(run.status, 1) << Show(run);
}

TEST_P(DriverJobs, ADownloadMoveDeletesTheRemoteFileAndExistingTargetsFollowTheAnswers) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string home = FtpHome();
    const std::string bytes = MixedBytes(120000, 21);
    WriteFile(home + "/big.bin", bytes);
    WriteFile(home + "/moved.bin", "moved away\n");
    GiveToServer(home, 0755, 0644);
    const std::string local = TestPath("local", true);

    DriverRun run = RunDriver(peer.Port(), {"--move", "get", "/moved.bin", local});
    ASSERT_EQ(run.status, 0) << Show(run) << peer.Log();
    EXPECT_EQ(ReadFile(local + "/moved.bin"), "moved away\n");
    EXPECT_FALSE(fs::exists(home + "/moved.bin")) << Show(run);

    // The first part of the file is there: without an answer it is skipped,
    // with --resume the rest comes from its end, with --overwrite the file
    // is replaced.
    WriteFile(local + "/big.bin", bytes.substr(0, 50000));
    // A skipped file counts as success, so the status alone proves nothing here; the question line
    // and the unchanged size of 50000 show that the file was left alone.
    run = RunDriver(peer.Port(), {"get", "/big.bin", local});
    EXPECT_EQ(run.status, 0) << Show(run);
    EXPECT_TRUE(HasLine(run, "status: Skip download in update or resume mode: big.bin")) << Show(run);
    EXPECT_TRUE(HasLine(run, "question: target exists: " + local + "/big.bin -> skip")) << Show(run);
    EXPECT_EQ(ReadFile(local + "/big.bin").size(), 50000u);

    run = RunDriver(peer.Port(), {"--resume", "get", "/big.bin", local});
    ASSERT_EQ(run.status, 0) << Show(run);
    // The offset is the length of the local part: 50000 of 120000 bytes are there, so the server
    // is asked to send the remaining 70000.
    EXPECT_TRUE(HasLine(run, "command: REST 50000")) << Show(run);
    // Compares inside EXPECT_TRUE so that a failure prints the short message and not 120000 bytes
    // of binary data.
    EXPECT_TRUE(ReadFile(local + "/big.bin") == bytes) << "resumed bytes differ";

    // Longer than the remote file on purpose: 200000 bytes against 120000. If the old file were
    // written over without being cut, 80000 'x' would remain at the end and the comparison would
    // fail.
    WriteFile(local + "/big.bin", std::string(200000, 'x'));
    run = RunDriver(peer.Port(), {"--overwrite", "get", "/big.bin", local});
    ASSERT_EQ(run.status, 0) << Show(run);
    // The prefix catches a restart at the old local length, "REST 200000", which would mean the
    // existing file was taken for a part to resume.
    EXPECT_FALSE(HasLineStarting(run, "command: REST 2")) << Show(run);
    EXPECT_TRUE(ReadFile(local + "/big.bin") == bytes) << "overwritten bytes differ";
}

// An ASCII upload checks for the remote file in binary (servers refuse SIZE
// in ASCII mode), so an existing file is asked about: without an answer it
// is skipped, with --overwrite replaced. Files of one type share one TYPE.
TEST_P(DriverJobs, AnAsciiUploadOverAnExistingFileAsksAndTypeIsSentOncePerType) {
    TestPeer peer(GetParam().kind);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string home = FtpHome();
    WriteFile(home + "/up/notes.txt", "old remote text\n");
    GiveToServer(home);
    const std::string local = TestPath("local", true);
    WriteFile(local + "/notes.txt", TextLines(40, "\n"));

    DriverRun run = RunDriver(peer.Port(), {"--mode", "ascii", "put", local + "/notes.txt", "/up"});
    EXPECT_EQ(run.status, 0) << Show(run);
    EXPECT_TRUE(HasLineStarting(run, "question: target exists: " + local + "/notes.txt -> skip")) << Show(run);
    EXPECT_EQ(ReadFile(home + "/up/notes.txt"), "old remote text\n") << Show(run);

    run = RunDriver(peer.Port(), {"--mode", "ascii", "--overwrite", "put", local + "/notes.txt", "/up"});
    ASSERT_EQ(run.status, 0) << Show(run);
    // Only a change is checked, because the bytes stored depend on how the server treats line ends
    // in ASCII mode.
    EXPECT_NE(ReadFile(home + "/up/notes.txt"), "old remote text\n") << Show(run);
    EXPECT_TRUE(HasLine(run, "command: TYPE A")) << Show(run);

    // Three binary files in one job: one TYPE I for all of them.
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        WriteFile(local + "/tree/" + name, MixedBytes(3000, 7));
    run = RunDriver(peer.Port(), {"-r", "put", local + "/tree", "/bin"});
    ASSERT_EQ(run.status, 0) << Show(run);
    std::size_t binaryTypes = 0;
    std::istringstream lines(run.out);
    // Each comparison adds 0 or 1. The whole line has to match, so other TYPE commands are not
    // counted.
    for (std::string each; std::getline(lines, each);)
        binaryTypes += each == "command: TYPE I";
    EXPECT_EQ(binaryTypes, 1u) << Show(run);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_TRUE(ReadFile(home + "/bin/" + name) == MixedBytes(3000, 7)) << name;
}

INSTANTIATE_TEST_SUITE_P(Servers, DriverJobs,
                         ::testing::Values(ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib},
                                           ServerCase{"Vsftpd", PeerKind::Vsftpd},
                                           ServerCase{"Proftpd", PeerKind::Proftpd},
                                           ServerCase{"PureFtpd", PeerKind::PureFtpd}),
                         ServerCaseName);

// ---- the tool itself

TEST(DriverTool, UsageErrorsAndARefusedLogonFail) {
    // No server is started for these two runs; port 1 only fills the parameter. An unknown command
    // and a "get" without its target both have to end with status 2.
    DriverRun run = RunDriver(1, {"fly", "away"});
    EXPECT_EQ(run.status, 2) << Show(run);
    EXPECT_NE(run.out.find("usage: engine-driver"), std::string::npos);
    run = RunDriver(1, {"get", "/only-one-argument"});
    EXPECT_EQ(run.status, 2) << Show(run);

    TestPeer peer(PeerKind::Vsftpd);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string output = TestPath("refused.out");
    // Built by hand and not through RunDriver, so that this one command gets a password the server
    // will refuse. Both output streams go into the file, so the checks below see everything the
    // tool printed.
    const int status = RunCommand("HRBL_FTP_PASSWORD=wrong " + Quote(HRBL_ENGINE_DRIVER) + " --retries 0 --port " +
                                  std::to_string(peer.Port()) + " --user " + kFtpUser + " list / > " +
                                  Quote(output) + " 2>&1");
    EXPECT_EQ(status, 1) << ReadFile(output);
    EXPECT_NE(ReadFile(output).find("command: PASS ********"), std::string::npos) << ReadFile(output);
    // Searches the whole output for the word used as the password, so a message containing that
    // word for another reason would fail the test too.
    EXPECT_EQ(ReadFile(output).find("wrong"), std::string::npos) << "the password was printed";
}

TEST(DriverTool, TheCertificateQuestionIsAnsweredFromTheFlag) {
    PeerOptions options;
    options.tls = PeerTls::Explicit;
    TestPeer peer(PeerKind::Vsftpd, options);
    HRBL_REQUIRE_PEER(peer.Start());
    WriteFile(FtpHome() + "/secret.bin", MixedBytes(50000, 31));
    GiveToServer(FtpHome(), 0755, 0644);
    const std::string local = TestPath("tls", true);

    // Without --trust-cert the certificate question is answered with a rejection, which must end
    // the run with status 1.
    DriverRun run = RunDriver(peer.Port(), {"--tls", "explicit", "--retries", "0", "list", "/"});
    EXPECT_EQ(run.status, 1) << Show(run);
    // The test certificate is self-signed, for "localhost": both reasons are named.
    EXPECT_TRUE(HasLine(run, "question: certificate not trusted (Self signed certificate. The certificate was not "
                             "issued for this host.) -> reject"))
        << Show(run);

    // The same server and certificate, now accepted by the flag. The lines checked below show that
    // the logon was switched to TLS and that protection was asked for on the data connections as
    // well.
    run = RunDriver(peer.Port(), {"--tls", "explicit", "--trust-cert", "get", "/secret.bin", local});
    ASSERT_EQ(run.status, 0) << Show(run) << peer.Log();
    EXPECT_TRUE(HasLine(run, "command: AUTH TLS")) << Show(run);
    EXPECT_TRUE(HasLine(run, "command: PROT P")) << Show(run);
    EXPECT_TRUE(ReadFile(local + "/secret.bin") == ReadFile(FtpHome() + "/secret.bin"));
}

// ---- a hostile server

// pyftpdlib whose listings add names that climb out of the listed folder or
// are absolute, and whose PWD can name a path that climbs above the root.
pid_t StartHostileServer(const std::string& root, int port, bool hostilePwd) {
    // With "python3 -c" the arguments start at sys.argv[1]: the served folder, the port, and "1"
    // or "0" for the hostile PWD. Every listing gives the real entries first and then the made-up
    // ones, in both modes. With "1", a current folder of "/tree" is reported as "/../../../tree".
    // The doubled backslashes are undone once by C++ and once by Python, so one name reaches the
    // client as "..\back.txt".
    static const char* const kScript =
        "import logging, sys\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler\n"
        "from pyftpdlib.filesystems import AbstractedFS\n"
        "from pyftpdlib.servers import FTPServer\n"
        "logging.disable(logging.CRITICAL)\n"
        "class Hostile(AbstractedFS):\n"
        "    def format_list(self, basedir, listing, ignore_err=True):\n"
        "        for line in AbstractedFS.format_list(self, basedir, listing, ignore_err):\n"
        "            yield line\n"
        "        for name in ('../escape.txt', '/etc/absolute.txt', '..', '.', 'sub/../../up.txt', '..\\\\back.txt'):\n"
        "            yield ('-rw-r--r--   1 owner    group          12 Jan 01  2020 ' + name + '\\r\\n').encode()\n"
        "        yield b'drwxr-xr-x   2 owner    group        4096 Jan 01  2020 ../climb\\r\\n'\n"
        "class Handler(FTPHandler):\n"
        "    def ftp_PWD(self, line):\n"
        "        if sys.argv[3] == '1':\n"
        "            self.respond('257 \"/../../..%s\" is the current directory.' % self.fs.cwd)\n"
        "        else:\n"
        "            FTPHandler.ftp_PWD(self, line)\n"
        "a = DummyAuthorizer(); a.add_user('ftptest', 'secret123', sys.argv[1], perm='elradfmwMT')\n"
        "Handler.authorizer = a\n"
        "Handler.abstracted_fs = Hostile\n"
        "FTPServer(('127.0.0.1', int(sys.argv[2])), Handler).serve_forever()\n";
    // Made before the fork, so the child has no string to build and goes almost straight to exec.
    // There it gets its own process group, which keeps signals sent to the test's group, such as
    // Ctrl-C in a terminal, away from it. If exec fails the child leaves with _exit, so it never
    // goes on to run tests.
    const std::string portText = std::to_string(port);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execl("/usr/bin/python3", "python3", "-c", kScript, root.c_str(), portText.c_str(), hostilePwd ? "1" : "0",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits up to about ten seconds, 400 rounds of 25 ms, for the server to accept connections. A
    // failed fork skips the loop and returns its negative pid.
    for (int i = 0; i < 400 && pid > 0; ++i) {
        if (AcceptsConnections(port))
            return pid;
        int status = 0;
        // The child has already ended, for example because Python or pyftpdlib is missing. This
        // call has also reaped it, so -1 is returned to keep TearDown from signalling a pid that
        // is no longer ours.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return -1;
        ::usleep(25000);
    }
    // After the wait runs out the child is still alive, so its pid is returned for TearDown to
    // stop it. A positive pid therefore does not mean the server is ready, and the caller has to
    // test the port again.
    return pid;
}

// The parameter says whether PWD answers with a climbing path as well; the hostile listing names
// are there for both values.
class HostileServer : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override {
        // The check matters: kill with a pid of -1 would signal every process this user may
        // signal. The wait afterwards reaps the server, so none is left over for the next case.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    pid_t m_pid = -1;
};

TEST_P(HostileServer, WritesNothingOutsideTheTargetFolder) {
    const std::string served = TestPath("served", true);
    WriteFile(served + "/tree/ok.txt", "a fair file\n");
    WriteFile(served + "/tree/sub/inner.txt", "another\n");
    const int port = FreeLoopbackPort();
    // Stored in the member before anything can fail or skip, so that TearDown stops the server on
    // every way out of the test.
    m_pid = StartHostileServer(served, port, GetParam());
    if (m_pid <= 0 || !AcceptsConnections(port)) {
        // A missing pyftpdlib is a failure under CI, where a silent skip would hide that the test
        // no longer runs; elsewhere it only skips.
        if (UnderCi())
            FAIL() << "pyftpdlib did not start";
        GTEST_SKIP() << "pyftpdlib did not start";
    }
    // The target lies two levels down, so that climbing has somewhere to go.
    const std::string above = TestPath("work", true);
    const std::string target = above + "/level/target";
    // Covers the whole test root, the served files included, so that whatever was there before the
    // run is not taken for something the tool wrote.
    const std::map<std::string, std::string> before = TreeHashes(TestRoot());

    const DriverRun run = RunDriver(port, {"-r", "get", "/tree", target});
    // Whatever the tool reports, nothing lands outside the target folder.
    std::map<std::string, std::string> after = TreeHashes(TestRoot());
    for (const auto& [path, hash] : after) {
        // "work/level" itself is allowed because the tool has to make it on the way to the target.
        // Followed blindly, "../escape.txt" would give "work/level/escape.txt", which is neither
        // below the target nor that folder, and so is reported.
        const bool inside = path.rfind("work/level/target", 0) == 0 || path == "work/level";
        // Files named "driver-..." at the top of the test root are taken as output of the driver
        // run and not as downloads.
        const bool output = path.rfind("driver-", 0) == 0;
        if (!inside && !output && !before.count(path))
            ADD_FAILURE() << "written outside the target folder: " << path << "\n" << Show(run);
    }
    EXPECT_FALSE(fs::exists("/etc/absolute.txt"));
    // With the hostile PWD the tool may fail or succeed; there only the checks above apply.
    if (!GetParam()) {
        // A fair server path: the fair files still come, the others are
        // dropped from the listing.
        EXPECT_EQ(run.status, 0) << Show(run);
        EXPECT_EQ(ReadFile(target + "/ok.txt"), "a fair file\n") << Show(run);
        EXPECT_EQ(ReadFile(target + "/sub/inner.txt"), "another\n") << Show(run);
        // The bad name must not be cut down to its last part and stored inside the target either.
        EXPECT_FALSE(fs::exists(target + "/escape.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HostileServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "HostileFolderPath" : "HostileListing");
                         });

} // namespace
} // namespace hrbl::testing
