// Smoke tests of the real peers: each starts on loopback in the test's own
// folder, answers as its configuration says, and is gone once stopped. The
// SOCKS and HTTP tables run the same rows against the scripted proxy, so
// both kinds of peer are seen to agree.
#include <cerrno>
#include <csignal>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/integration/probeclient.h"
#include "tests/support/peers.h"
#include "tests/support/scriptedftp.h"

namespace hrbl::testing {
namespace {

using ::testing::HasSubstr;

const std::string kHello = "hello from the test's home folder\n";

void PutHello() {
    std::ofstream(FtpHome() + "/hello.txt", std::ios::binary) << kHello;
}

// Sends `command` (none for a greeting) and checks the reply's code.
::testing::AssertionResult Answers(ProbeConnection& c, const std::string& command, const std::string& code,
                                   std::string* reply = nullptr) {
    if (!command.empty() && !c.SendLine(command))
        return ::testing::AssertionFailure() << command << ": the connection is gone";
    std::string got = c.ReadReply();
    if (reply)
        *reply = got;
    if (got.compare(0, code.size(), code) != 0)
        return ::testing::AssertionFailure() << (command.empty() ? "the greeting" : command) << " got \"" << got
                                             << "\", not " << code;
    return ::testing::AssertionSuccess();
}

// Logged on: the session sits in the chroot, and hello.txt comes back whole
// over a passive data connection (TLS-protected when `tls` is given, resuming
// its session).
void DownloadHello(ProbeConnection& c, const ProbeConnection* tls = nullptr) {
    std::string reply;
    ASSERT_TRUE(Answers(c, "PWD", "257", &reply));
    EXPECT_THAT(reply, HasSubstr("\"/\""));
    ASSERT_TRUE(Answers(c, "TYPE I", "200"));
    if (tls) {
        ASSERT_TRUE(Answers(c, "PBSZ 0", "200"));
        ASSERT_TRUE(Answers(c, "PROT P", "200"));
    }
    ASSERT_TRUE(Answers(c, "PASV", "227", &reply));
    ProbeConnection data;
    ASSERT_TRUE(data.Connect(PassivePort(reply))) << reply;
    // The command goes first: pyftpdlib resets a data connection whose
    // handshake starts before it.
    ASSERT_TRUE(c.SendLine("RETR hello.txt"));
    reply = c.ReadReply();
    ASSERT_TRUE(reply.starts_with("150") || reply.starts_with("125")) << reply;
    if (tls) {
        ASSERT_TRUE(data.StartTls(tls));
    }
    EXPECT_EQ(data.ReadAll(), kHello);
    // proftpd answers only once the client has closed its end.
    data.Close();
    EXPECT_TRUE(Answers(c, "", "226"));
    EXPECT_TRUE(Answers(c, "QUIT", "221"));
}

void ExpectStops(TestPeer& peer) {
    const pid_t pid = peer.Pid();
    const int port = peer.Port();
    peer.Stop();
    EXPECT_FALSE(peer.Running());
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(AcceptsConnections(port));
}

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// ------------------------------------------------------------- FTP servers

struct ServerCase {
    const char* name;
    PeerKind kind;
    PeerTls tls;
    bool requireSessionReuse;
    const char* feature; // in FEAT, shows the configuration is the one asked for
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpServerPeer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(FtpServerPeer, LogsOnServesTheTestHomeAndStops) {
    const ServerCase& param = GetParam();
    PutHello();
    TestPeer server(param.kind, {.tls = param.tls, .requireSessionReuse = param.requireSessionReuse});
    HRBL_REQUIRE_PEER(server.Start());

    ProbeConnection c;
    ASSERT_TRUE(c.Connect(server.Port()));
    if (param.tls == PeerTls::Implicit) {
        ASSERT_TRUE(c.StartTls()) << server.Log();
    }
    ASSERT_TRUE(Answers(c, "", "220")) << server.Log();
    if (param.tls == PeerTls::Explicit) {
        ASSERT_TRUE(Answers(c, "AUTH TLS", "234"));
        ASSERT_TRUE(c.StartTls()) << server.Log();
    }
    std::string features;
    ASSERT_TRUE(Answers(c, "FEAT", "211", &features));
    EXPECT_THAT(features, HasSubstr(param.feature));
    ASSERT_TRUE(Answers(c, std::string("USER ") + kFtpUser, "331"));
    ASSERT_TRUE(Answers(c, std::string("PASS ") + kFtpPassword, "230")) << server.Log();
    DownloadHello(c, param.tls == PeerTls::None ? nullptr : &c);
    ExpectStops(server);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FtpServerPeer,
    ::testing::Values(ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib, PeerTls::None, false, "MLST"},
                      ServerCase{"PyftpdlibTls", PeerKind::Pyftpdlib, PeerTls::Explicit, false, "AUTH TLS"},
                      ServerCase{"Vsftpd", PeerKind::Vsftpd, PeerTls::None, false, "EPSV"},
                      ServerCase{"VsftpdTls", PeerKind::Vsftpd, PeerTls::Explicit, false, "AUTH TLS"},
                      ServerCase{"VsftpdTlsSessionReuse", PeerKind::Vsftpd, PeerTls::Explicit, true, "AUTH TLS"},
                      ServerCase{"VsftpdImplicit", PeerKind::Vsftpd, PeerTls::Implicit, false, "PROT"},
                      ServerCase{"ProftpdTls", PeerKind::Proftpd, PeerTls::Explicit, false, "MODE Z"},
                      ServerCase{"ProftpdImplicit", PeerKind::Proftpd, PeerTls::Implicit, false, "MODE Z"},
                      ServerCase{"PureFtpd", PeerKind::PureFtpd, PeerTls::None, false, "MLSD"},
                      ServerCase{"PureFtpdTls", PeerKind::PureFtpd, PeerTls::Explicit, false, "AUTH TLS"}),
    CaseName<ServerCase>);

// ------------------------------------------------------------- FTP proxies

struct FtpProxyCase {
    const char* name;
    PeerKind kind;
};

void PrintTo(const FtpProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpProxyPeer : public ::testing::TestWithParam<FtpProxyCase> {};

TEST_P(FtpProxyPeer, LogsOnToTheServerTheUserNames) {
    PutHello();
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    TestPeer proxy(GetParam().kind);
    HRBL_REQUIRE_PEER(proxy.Start());

    ProbeConnection c;
    ASSERT_TRUE(c.Connect(proxy.Port()));
    ASSERT_TRUE(Answers(c, "", "220")) << proxy.Log();
    ASSERT_TRUE(Answers(c, std::string("USER ") + kFtpUser + "@127.0.0.1:" + std::to_string(server.Port()), "331"))
        << proxy.Log();
    ASSERT_TRUE(Answers(c, std::string("PASS ") + kFtpPassword, "230")) << proxy.Log();
    DownloadHello(c);
    ExpectStops(proxy);
}

INSTANTIATE_TEST_SUITE_P(Peers, FtpProxyPeer,
                         ::testing::Values(FtpProxyCase{"FtpProxy", PeerKind::FtpProxy},
                                           FtpProxyCase{"ProftpdProxy", PeerKind::ProftpdProxy}),
                         CaseName<FtpProxyCase>);

// ------------------------------------------- SOCKS and HTTP CONNECT proxies

// The far end of every tunnel: greets, and says goodbye to QUIT.
void ScriptTunnelTarget(ScriptedFtpServer& target) {
    target.Reply("220 through the tunnel").Expect("QUIT").Reply("221 bye");
    target.Start();
}

void ExpectTunnel(ProbeConnection& c, ScriptedFtpServer& target) {
    EXPECT_EQ(c.ReadReply(), "220 through the tunnel");
    EXPECT_TRUE(Answers(c, "QUIT", "221"));
    EXPECT_TRUE(target.WaitFinished()) << ::testing::PrintToString(target.Failures());
}

struct SocksCase {
    const char* name;
    bool dante;         // else the scripted proxy
    bool proxyAuth;     // the proxy demands kFtpUser/kFtpPassword
    SocksVersion version;
    const char* user;
    const char* password;
    const char* refusal; // empty: the tunnel opens
};

void PrintTo(const SocksCase& c, std::ostream* os) {
    *os << c.name;
}

class SocksPeer : public ::testing::TestWithParam<SocksCase> {};

TEST_P(SocksPeer, TunnelsToLoopbackOrRefusesAsConfigured) {
    const SocksCase& param = GetParam();
    ScriptedFtpServer target;
    ScriptTunnelTarget(target);
    TestPeer dante(PeerKind::Dante, {.auth = param.proxyAuth});
    std::unique_ptr<ScriptedProxy> scripted;
    int port = 0;
    if (param.dante) {
        HRBL_REQUIRE_PEER(dante.Start());
        port = dante.Port();
    } else {
        ProxyScript script;
        if (param.proxyAuth)
            script.user = kFtpUser, script.password = kFtpPassword;
        scripted = std::make_unique<ScriptedProxy>(script);
        port = scripted->Port();
    }
    const std::string host = param.version == SocksVersion::V4a ? "localhost" : "127.0.0.1";

    ProbeConnection c;
    ASSERT_TRUE(c.Connect(port));
    SocksAnswer answer = SocksRequest(c, param.version, 1, host, target.Port(), param.user, param.password);
    EXPECT_EQ(answer.refusal, param.refusal) << (param.dante ? dante.Log() : "");
    if (answer.refusal.empty()) {
        ExpectTunnel(c, target);
    }
    if (scripted) {
        std::vector<ProxyRequest> requests = scripted->Requests();
        ASSERT_EQ(requests.size(), 1u);
        const char* protocols[] = {"socks4", "socks4a", "socks5"};
        EXPECT_EQ(requests[0].protocol, protocols[static_cast<int>(param.version)]);
        EXPECT_EQ(requests[0].user, param.user);
        EXPECT_EQ(requests[0].granted, answer.refusal.empty());
        if (answer.refusal.empty()) {
            EXPECT_EQ(requests[0].host, host);
        }
    }
    if (param.dante)
        ExpectStops(dante);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SocksPeer,
    ::testing::Values(SocksCase{"DanteSocks4", true, false, SocksVersion::V4, "", "", ""},
                      SocksCase{"DanteSocks5", true, false, SocksVersion::V5, "", "", ""},
                      SocksCase{"DanteSocks5Login", true, true, SocksVersion::V5, kFtpUser, kFtpPassword, ""},
                      SocksCase{"DanteSocks5WrongPassword", true, true, SocksVersion::V5, kFtpUser, "wrong",
                                "authentication status 1"},
                      SocksCase{"DanteSocks5NoLogin", true, true, SocksVersion::V5, "", "", "method 255"},
                      SocksCase{"DanteSocks4WhereLoginIsNeeded", true, true, SocksVersion::V4, "", "", "status 91"},
                      SocksCase{"ScriptedSocks4", false, false, SocksVersion::V4, "", "", ""},
                      SocksCase{"ScriptedSocks4a", false, false, SocksVersion::V4a, "", "", ""},
                      SocksCase{"ScriptedSocks5", false, false, SocksVersion::V5, "", "", ""},
                      SocksCase{"ScriptedSocks5Login", false, true, SocksVersion::V5, kFtpUser, kFtpPassword, ""},
                      SocksCase{"ScriptedSocks5WrongPassword", false, true, SocksVersion::V5, kFtpUser, "wrong",
                                "authentication status 1"},
                      SocksCase{"ScriptedSocks5NoLogin", false, true, SocksVersion::V5, "", "", "method 255"}),
    CaseName<SocksCase>);

struct HttpCase {
    const char* name;
    bool tinyproxy; // else the scripted proxy
    bool proxyAuth; // the proxy demands kHttpProxyUser/kHttpProxyPassword
    const char* user;
    const char* password;
    const char* status;
};

void PrintTo(const HttpCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpProxyPeer : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HttpProxyPeer, ConnectTunnelsOrAsksForCredentials) {
    const HttpCase& param = GetParam();
    ScriptedFtpServer target;
    ScriptTunnelTarget(target);
    TestPeer tinyproxy(PeerKind::Tinyproxy, {.auth = param.proxyAuth});
    std::unique_ptr<ScriptedProxy> scripted;
    int port = 0;
    if (param.tinyproxy) {
        HRBL_REQUIRE_PEER(tinyproxy.Start());
        port = tinyproxy.Port();
    } else {
        ProxyScript script;
        if (param.proxyAuth)
            script.user = kHttpProxyUser, script.password = kHttpProxyPassword;
        scripted = std::make_unique<ScriptedProxy>(script);
        port = scripted->Port();
    }

    ProbeConnection c;
    ASSERT_TRUE(c.Connect(port));
    std::string statusLine = HttpConnect(c, "127.0.0.1", target.Port(), param.user, param.password);
    ASSERT_TRUE(statusLine.starts_with("HTTP/1.")) << statusLine;
    EXPECT_EQ(statusLine.substr(9, 3), param.status) << statusLine;
    if (statusLine.substr(9, 3) == "200")
        ExpectTunnel(c, target);
    if (scripted) {
        std::vector<ProxyRequest> requests = scripted->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].host, "127.0.0.1");
        EXPECT_EQ(requests[0].port, target.Port());
        EXPECT_EQ(requests[0].user, param.user);
        EXPECT_EQ(requests[0].password, param.password);
    }
    if (param.tinyproxy)
        ExpectStops(tinyproxy);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HttpProxyPeer,
    ::testing::Values(HttpCase{"Tinyproxy", true, false, "", "", "200"},
                      HttpCase{"TinyproxyLogin", true, true, kHttpProxyUser, kHttpProxyPassword, "200"},
                      HttpCase{"TinyproxyNoLogin", true, true, "", "", "407"},
                      // tinyproxy's own answer to a wrong password: 401, not 407
                      HttpCase{"TinyproxyWrongPassword", true, true, kHttpProxyUser, "wrong", "401"},
                      HttpCase{"Scripted", false, false, "", "", "200"},
                      HttpCase{"ScriptedLogin", false, true, kHttpProxyUser, kHttpProxyPassword, "200"},
                      HttpCase{"ScriptedNoLogin", false, true, "", "", "407"}),
    CaseName<HttpCase>);

} // namespace
} // namespace hrbl::testing
