// Whole sessions through the engine's transport layers: logon, the start
// folder's listing and a download through every proxy kind (dante's SOCKS 4
// and 5 with and without user/password, a SOCKS 4A server of ours, tinyproxy
// and squid with and without Basic credentials), passive and — through
// SOCKS — active, where the proxy listens for the server (BIND) for
// listings, downloads and uploads alike; and FTP over TLS, explicit and
// implicit, against servers that refuse unprotected data connections and
// (vsftpd, proftpd) data connections that do not resume the control
// connection's session: listings and files both ways, byte-identical.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes of every value, with runs that compress and runs that do not.
std::string MixedBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        if ((bytes.size() / 4096) % 2)
            bytes.append(std::min<std::size_t>(4096, size - bytes.size()), 'z');
        else
            bytes.push_back(static_cast<char>(random() & 0xff));
    }
    return bytes;
}

// A file in the served folder, owned by the servers' user.
void Serve(const std::string& name, const std::string& bytes) {
    const std::string path = FtpHome() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), 0644);
    if (const passwd* user = ::getpwnam(kFtpUser)) {
        [[maybe_unused]] int failed = ::chown(path.c_str(), user->pw_uid, user->pw_gid);
    }
}

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override { m_local = TestPath("local", true); }

    // The session has logged on and listed its start folder by itself.
    bool Listed() { return m_window.WaitFor(WM_FTP_LISTING_WINDOW) && m_session.WaitIdle(); }

    std::vector<std::string> ListedNames() const {
        std::vector<ReceivedMessage> listings = m_window.Received(WM_FTP_LISTING_WINDOW);
        return listings.empty() ? std::vector<std::string>{} : listings.front().names;
    }

    // One job of one file between the served folder's top and the local folder.
    bool RunJob(bool download, const std::string& name, std::int64_t size) {
        FtpCommand command;
        InitFtpCommand(&command);
        command.Code = kFtpCmdTransfer;
        auto* folder = new FolderEntry;
        folder->Direction = download ? 1 : 0;
        folder->SourcePath = folder->RootPath = download ? "/" : m_local;
        folder->TargetPath = download ? m_local : "/";
        folder->LocalPath = m_local;
        auto* file = new FileEntry;
        file->Name = name;
        file->Size = size;
        folder->Files = folder->CurrentFile = file;
        command.Folders = command.CurrentFolder = folder;
        const bool posted = m_session.Post(command);
        FreeFolderList(command.Folders);
        command.Folders = command.CurrentFolder = nullptr;
        const std::string done = (download ? "Successfully download: " : "Successfully upload: ") + m_local + "/" + name;
        return posted && m_session.WaitLine(WM_FTP_LOG_STATUS, done, 60000) && m_session.WaitIdle(60000);
    }

    bool Sent(const std::string& prefix) const {
        const std::vector<std::string> commands = m_session.Commands();
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    std::string Transcript() const {
        return "commands " + ::testing::PrintToString(m_session.Commands()) + "\nreplies " +
               ::testing::PrintToString(m_session.Lines(WM_FTP_LOG_REPLY)) + "\nstatus " +
               ::testing::PrintToString(m_session.Lines(WM_FTP_LOG_STATUS)) + "\nerrors " +
               ::testing::PrintToString(m_session.Lines(WM_FTP_LOG_ERROR)) + "\n";
    }

    std::string m_local;
    MainWindowStandIn m_window;
    EngineSession m_session{m_window};
};

// ---- through each proxy kind

struct ProxyCase {
    const char* name;
    PeerKind proxy;
    bool auth; // the proxy demands credentials, and the account has them
    int type;  // kSocks*
    bool passive;
};

void PrintTo(const ProxyCase& c, std::ostream* out) {
    *out << c.name;
}

class ThroughEachProxy : public SessionFixture, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ThroughEachProxy, LogsOnListsAndMovesFiles) {
    const ProxyCase& c = GetParam();
    const std::string down = MixedBytes(400000, 3);
    Serve("down.bin", down);
    TestPeer server(PeerKind::Vsftpd);
    HRBL_REQUIRE_PEER(server.Start());
    PeerOptions proxyOptions;
    proxyOptions.auth = c.auth;
    TestPeer proxy(c.proxy, proxyOptions);
    HRBL_REQUIRE_PEER(proxy.Start());

    SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    site.Passive = c.passive ? 1 : 0;
    site.Timeout = 20;
    site.SocksType = c.type;
    site.SocksHost = "127.0.0.1";
    site.SocksPort = proxy.Port();
    if (c.auth) {
        site.SocksUseAuth = 1;
        site.SocksUser = c.proxy == PeerKind::Dante ? kFtpUser : kHttpProxyUser;
        site.SocksPassword = c.proxy == PeerKind::Dante ? kFtpPassword : kHttpProxyPassword;
    }
    // SOCKS 4A hands the proxy the server's name to look up.
    if (c.type == kSocks4A)
        site.Host = "localhost";
    ASSERT_TRUE(m_session.Start(site));
    ASSERT_TRUE(Listed()) << Transcript() << proxy.Log() << server.Log();
    const std::vector<std::string> names = ListedNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "down.bin"), names.end()) << Transcript();

    ASSERT_TRUE(RunJob(true, "down.bin", 0)) << Transcript() << proxy.Log() << server.Log();
    EXPECT_TRUE(ReadFile(m_local + "/down.bin") == down) << "the downloaded bytes differ";
    EXPECT_TRUE(Sent(c.passive ? "PASV" : "PORT")) << Transcript();

    if (!c.passive) {
        // Uploads take the proxy's listening address too.
        const std::string up = MixedBytes(300000, 4);
        std::ofstream(m_local + "/up.bin", std::ios::binary) << up;
        ASSERT_TRUE(RunJob(false, "up.bin", static_cast<std::int64_t>(up.size())))
            << Transcript() << proxy.Log() << server.Log();
        EXPECT_TRUE(ReadFile(FtpHome() + "/up.bin") == up) << "the uploaded bytes differ";
    }
    if (c.proxy == PeerKind::Socks4a) {
        const std::vector<std::string> requests = proxy.Requests();
        ASSERT_FALSE(requests.empty()) << proxy.Log();
        EXPECT_EQ(requests.front(), "4A CONNECT localhost " + std::to_string(server.Port()));
        // Passive: the listing's and the download's data connections go
        // through the proxy too; active: it listens for them (BIND).
        const std::string data = c.passive ? "4A CONNECT localhost " : "4 BIND ";
        EXPECT_EQ(std::count_if(requests.begin() + 1, requests.end(),
                                [&](const std::string& line) { return line.rfind(data, 0) == 0; }),
                  c.passive ? 2 : 3)
            << ::testing::PrintToString(requests);
    }
    EXPECT_TRUE(m_session.Lines(WM_FTP_LOG_ERROR).empty()) << Transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ThroughEachProxy,
    ::testing::Values(ProxyCase{"DanteSocks4Passive", PeerKind::Dante, false, kSocks4, true},
                      ProxyCase{"DanteSocks4Active", PeerKind::Dante, false, kSocks4, false},
                      ProxyCase{"DanteSocks5Passive", PeerKind::Dante, false, kSocks5, true},
                      ProxyCase{"DanteSocks5Active", PeerKind::Dante, false, kSocks5, false},
                      ProxyCase{"DanteSocks5PasswordPassive", PeerKind::Dante, true, kSocks5, true},
                      ProxyCase{"DanteSocks5PasswordActive", PeerKind::Dante, true, kSocks5, false},
                      ProxyCase{"Socks4aPassive", PeerKind::Socks4a, false, kSocks4A, true},
                      ProxyCase{"Socks4aActive", PeerKind::Socks4a, false, kSocks4A, false},
                      ProxyCase{"TinyproxyPassive", PeerKind::Tinyproxy, false, kSocksHttpConnect, true},
                      ProxyCase{"TinyproxyBasicPassive", PeerKind::Tinyproxy, true, kSocksHttpConnect, true},
                      ProxyCase{"SquidPassive", PeerKind::Squid, false, kSocksHttpConnect, true},
                      ProxyCase{"SquidBasicPassive", PeerKind::Squid, true, kSocksHttpConnect, true}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// ---- FTP over TLS

struct TlsCase {
    const char* name;
    PeerKind server;
    PeerTls tls;
    bool passive;
};

void PrintTo(const TlsCase& c, std::ostream* out) {
    *out << c.name;
}

class OverTlsTransfer : public SessionFixture, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(OverTlsTransfer, ListsAndMovesFilesOnProtectedDataConnections) {
    const TlsCase& c = GetParam();
    const std::string down = MixedBytes(600000, 5);
    Serve("down.bin", down);
    PeerOptions options;
    options.tls = c.tls;
    // Both servers' own default; pyftpdlib has no such rule.
    options.requireSessionReuse = c.server != PeerKind::Pyftpdlib;
    // An unprotected data connection would fail the test.
    options.requireProtectedData = true;
    TestPeer server(c.server, options);
    HRBL_REQUIRE_PEER(server.Start());

    SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    site.Protocol = c.tls == PeerTls::Implicit ? kProtocolImplicitTls : kProtocolAuthTls;
    site.Passive = c.passive ? 1 : 0;
    site.Timeout = 20;
    ASSERT_TRUE(m_session.Start(site));
    // The test's certificate is self-signed: the user trusts it once.
    CAsyncRequestData* request = m_session.WaitRequest();
    ASSERT_NE(request, nullptr) << Transcript() << server.Log();
    m_session.Answer(request, 1);
    ASSERT_TRUE(Listed()) << Transcript() << server.Log();
    const std::vector<std::string> names = ListedNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "down.bin"), names.end()) << Transcript();

    ASSERT_TRUE(RunJob(true, "down.bin", 0)) << Transcript() << server.Log();
    EXPECT_TRUE(ReadFile(m_local + "/down.bin") == down) << "the downloaded bytes differ";
    const std::string up = MixedBytes(500000, 6);
    std::ofstream(m_local + "/up.bin", std::ios::binary) << up;
    ASSERT_TRUE(RunJob(false, "up.bin", static_cast<std::int64_t>(up.size()))) << Transcript() << server.Log();
    EXPECT_TRUE(ReadFile(FtpHome() + "/up.bin") == up) << "the uploaded bytes differ";

    EXPECT_EQ(Sent("AUTH TLS"), c.tls == PeerTls::Explicit);
    EXPECT_TRUE(Sent("PBSZ 0") && Sent("PROT P")) << Transcript();
    EXPECT_TRUE(Sent(c.passive ? "PASV" : "PORT")) << Transcript();
    // The listing's, the download's and the upload's data connections.
    const std::vector<std::string> status = m_session.Lines(WM_FTP_LOG_STATUS);
    EXPECT_EQ(std::count(status.begin(), status.end(), "SSL connection established"), 3) << Transcript();
    EXPECT_TRUE(m_session.Lines(WM_FTP_LOG_ERROR).empty()) << Transcript();
    // Nothing more to decide: the certificate was trusted for the session.
    EXPECT_TRUE(m_window.TakeRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OverTlsTransfer,
    ::testing::Values(TlsCase{"VsftpdExplicit", PeerKind::Vsftpd, PeerTls::Explicit, true},
                      TlsCase{"VsftpdImplicit", PeerKind::Vsftpd, PeerTls::Implicit, true},
                      TlsCase{"VsftpdExplicitActive", PeerKind::Vsftpd, PeerTls::Explicit, false},
                      TlsCase{"ProftpdExplicit", PeerKind::Proftpd, PeerTls::Explicit, true},
                      TlsCase{"ProftpdImplicit", PeerKind::Proftpd, PeerTls::Implicit, true},
                      TlsCase{"ProftpdImplicitActive", PeerKind::Proftpd, PeerTls::Implicit, false},
                      TlsCase{"PyftpdlibExplicit", PeerKind::Pyftpdlib, PeerTls::Explicit, true},
                      TlsCase{"PyftpdlibExplicitActive", PeerKind::Pyftpdlib, PeerTls::Explicit, false}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hrbl::testing
