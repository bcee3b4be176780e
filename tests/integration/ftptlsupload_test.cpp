// The data connection against real servers where its byte handling shows:
// a whole tree with an empty file and awkward names up over explicit TLS
// with protected data connections (vsftpd and proftpd requiring the
// control connection's session to be resumed), which must arrive
// identical, the empty file's handshake finished before its close; and
// ASCII downloads, whose CR LF line ends become this system's LF while a
// lone CR stays, against binary downloads that keep every byte.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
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

std::string Names(const std::map<std::string, std::string>& tree) {
    std::string names;
    for (const auto& [name, bytes] : tree)
        names += "[" + name + "] " + std::to_string(bytes.size()) + "\n";
    return names;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

int CountLines(const DriverRun& run, const std::string& line) {
    std::istringstream lines(run.out);
    int count = 0;
    for (std::string each; std::getline(lines, each);)
        count += each == line;
    return count;
}

// ---- a tree up over TLS

struct TlsServer {
    const char* name;
    PeerKind kind;
};

void PrintTo(const TlsServer& c, std::ostream* os) {
    *os << c.name;
}

class TlsTreeUpload : public ::testing::TestWithParam<TlsServer> {};

TEST_P(TlsTreeUpload, ATreeWithAnEmptyFileAndAwkwardNamesArrivesIdentical) {
    PeerOptions options;
    options.tls = PeerTls::Explicit;
    // pure-ftpd cannot refuse unprotected data alone; PROT P is checked below.
    options.requireProtectedData = GetParam().kind != PeerKind::PureFtpd;
    // vsftpd's and proftpd's default: the data connection resumes the session.
    options.requireSessionReuse = GetParam().kind != PeerKind::PureFtpd;
    TestPeer peer(GetParam().kind, options);
    HRBL_REQUIRE_PEER(peer.Start());

    const std::string source = TestPath("tree", true);
    WriteFile(source + "/empty.dat", "");
    WriteFile(source + "/gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac.txt", "UTF-8 name\n");
    WriteFile(source + "/two words.bin", RandomBytes(70000, 1));
    // pure-ftpd skips the blanks that begin an argument and stores a blank
    // that ends a name as "_": such names cannot reach it as they are.
    if (GetParam().kind != PeerKind::PureFtpd) {
        WriteFile(source + "/ leading blank.txt", "blank first\n");
        WriteFile(source + "/trailing blank.txt ", "blank last\n");
    }
    WriteFile(source + "/-dash.bin", RandomBytes(600000, 2));
    WriteFile(source + "/sub dir/also empty", "");
    WriteFile(source + "/sub dir/inner.bin", RandomBytes(300, 3));
    const std::map<std::string, std::string> original = Tree(source);
    ASSERT_EQ(original.size(), GetParam().kind != PeerKind::PureFtpd ? 9u : 7u);

    const DriverRun up = RunDriver(peer.Port(), {"--tls", "explicit", "--trust-cert", "-r", "put", source, "/up"});
    ASSERT_EQ(up.status, 0) << Show(up) << peer.Log();
    // One protected data connection at least for each file.
    EXPECT_GE(CountLines(up, "status: SSL connection established"), 5) << Show(up) << peer.Log();
    EXPECT_EQ(CountLines(up, "command: PROT P"), 1) << Show(up);
    const std::map<std::string, std::string> served = Tree(FtpHome() + "/up");
    EXPECT_TRUE(served == original) << "served\n" << Names(served) << "local\n" << Names(original) << Show(up);
    // proftpd logs the same for the control connection's end of every TLS session.
    if (GetParam().kind != PeerKind::Proftpd) {
        EXPECT_EQ(peer.Log().find("unexpected eof"), std::string::npos) << peer.Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsTreeUpload,
                         ::testing::Values(TlsServer{"Vsftpd", PeerKind::Vsftpd},
                                           TlsServer{"PureFtpd", PeerKind::PureFtpd},
                                           TlsServer{"Proftpd", PeerKind::Proftpd}),
                         [](const ::testing::TestParamInfo<TlsServer>& info) { return std::string(info.param.name); });

// ---- line ends on download

struct LineEndCase {
    const char* name;
    const char* mode;
    std::string expected;
};

void PrintTo(const LineEndCase& c, std::ostream* os) {
    *os << c.name;
}

// vsftpd sends a stored file as it is in either type, so what arrives is
// exactly the file below.
const std::string kStored = "dos line\r\nlone cr\runix line\n\r\nend";
// Enough CR LF lines that the reads end inside some of them.
std::string ManyLines(const char* end) {
    std::string text;
    for (int i = 0; i < 300000; ++i)
        text += "line " + std::to_string(i) + end;
    return text;
}

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, AsciiTurnsCrLfIntoLfAndBinaryKeepsEveryByte) {
    const LineEndCase& c = GetParam();
    TestPeer peer(PeerKind::Vsftpd);
    HRBL_REQUIRE_PEER(peer.Start());
    WriteFile(FtpHome() + "/mixed.txt", kStored);
    GiveToServer(FtpHome() + "/mixed.txt", 0755, 0644);
    WriteFile(FtpHome() + "/long.txt", ManyLines("\r\n"));
    GiveToServer(FtpHome() + "/long.txt", 0755, 0644);

    const std::string target = TestPath("down", true);
    const DriverRun mixed = RunDriver(peer.Port(), {"--mode", c.mode, "get", "/mixed.txt", target});
    ASSERT_EQ(mixed.status, 0) << Show(mixed) << peer.Log();
    EXPECT_EQ(ReadFile(target + "/mixed.txt"), c.expected) << Show(mixed);
    const DriverRun many = RunDriver(peer.Port(), {"--mode", c.mode, "get", "/long.txt", target});
    ASSERT_EQ(many.status, 0) << Show(many) << peer.Log();
    const bool ascii = std::string(c.mode) == "ascii";
    const std::string got = ReadFile(target + "/long.txt");
    const std::string expected = ManyLines(ascii ? "\n" : "\r\n");
    const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    EXPECT_TRUE(got == expected) << "the long file differs from byte " << (differ.first - got.begin()) << " on: "
                                 << got.size() << " bytes, expected " << expected.size() << "\n" << Show(many);
    EXPECT_GE(CountLines(mixed, ascii ? "command: TYPE A" : "command: TYPE I"), 1) << Show(mixed);
}

INSTANTIATE_TEST_SUITE_P(Modes, LineEnds,
                         ::testing::Values(LineEndCase{"Ascii", "ascii", "dos line\nlone cr\runix line\n\nend"},
                                           LineEndCase{"Binary", "binary", kStored}),
                         [](const ::testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hrbl::testing
