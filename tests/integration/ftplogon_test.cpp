// The logon of the control connection against real FTP servers and FTP
// proxies started on loopback: user and password, a refused password asked
// for again (or failing a quiet job), what SYST and FEAT tell the
// connection, the keep-alive of an idle session, and the FTP-proxy logon
// types that the packaged proxies speak.
//
// The connection is the real one; a subclass only copies what it learnt
// after each reply so that the test thread can read it.
#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"

namespace hrbl::testing {
namespace {

// A plain copy of the connection's flags, so the test thread never reads the socket object itself.
// OnReplyReady fills it by position, so the order of the fields here is part of the contract.
struct Learnt {
    bool size = false, mdtm = false, rest = false, modeZ = false, utf8 = false, loggedOn = false;
    int operation = 0;
};

// Guards g_learnt, which the connection writes and the test thread reads. There is one snapshot
// for the whole process: the connection that handled a reply last overwrites it, so its readers
// count on one session at a time.
std::mutex g_learntLock;
Learnt g_learnt;

// Returns a copy made under the lock, so the fields all stem from the same reply.
Learnt LastLearnt() {
    std::lock_guard<std::mutex> hold(g_learntLock);
    return g_learnt;
}

class ProbeSocket : public CControlSocket {
public:
    // The base handles the reply first, so the copy holds what that reply taught; copied before,
    // it would lag one reply behind. The lock is taken only afterwards and is not held while the
    // engine works.
    void OnReplyReady() override {
        CControlSocket::OnReplyReady();
        std::lock_guard<std::mutex> hold(g_learntLock);
        // Positional: two swapped bools would still compile and make the tests check the wrong
        // flag. The comparisons with 0 give real bools, which brace initialisation takes without a
        // narrowing conversion.
        g_learnt = {m_bSizeAllowed != 0, m_bMdtmAllowed != 0, m_bRestAllowed != 0, m_bServerModeZ,
                    m_bUseUtf8,          m_bLoggedOn != 0,    m_nOperation};
    }
};

// What the session log shows, for failure messages.
std::string Transcript(const EngineSession& session) {
    return "commands " + ::testing::PrintToString(session.Commands()) + "\nreplies " +
           ::testing::PrintToString(session.Lines(WM_FTP_LOG_REPLY)) + "\nerrors " +
           ::testing::PrintToString(session.Lines(WM_FTP_LOG_ERROR)) + "\n";
}

class LogonFixture {
protected:
    // Clears what the previous test left behind before a new probe can write. A stale loggedOn
    // would otherwise satisfy a wait or an expectation before this test's own connection had
    // logged on.
    LogonFixture() {
        {
            std::lock_guard<std::mutex> hold(g_learntLock);
            g_learnt = {};
        }
        SetControlSocketFactory([] { return new ProbeSocket; });
    }
    // Factory and job result are global and would leak into the next test. The locals of the test
    // body, session included, are already gone when this runs.
    ~LogonFixture() {
        SetControlSocketFactory({});
        g_nJobResult = kJobResultNone;
    }

    static std::string HostText(int port) { return "127.0.0.1:" + std::to_string(port); }
};

// ---- the servers

struct ServerCase {
    PeerKind kind;
    bool modeZ; // FEAT lists MODE Z
};

void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << static_cast<int>(c.kind);
}

class RealServerLogon : public LogonFixture, public ::testing::TestWithParam<ServerCase> {};

// A transfer session ends by itself once logged on, so after WaitEnded the log and the snapshot
// are final and can be read without further waiting.
TEST_P(RealServerLogon, LogsOnAndReadsCapabilities) {
    TestPeer server(GetParam().kind);
    HRBL_REQUIRE_PEER(server.Start());
    MainWindowStandIn window;
    EngineSession session(window);
    SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    site.Utf8 = 1;
    ASSERT_TRUE(session.Start(site, kTransferSession));
    ASSERT_TRUE(session.WaitEnded()) << Transcript(session) << server.Log();

    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + HostText(server.Port())))
        << Transcript(session) << server.Log();
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Resume transfer allowed"));
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Set file time allowed"));
    std::vector<std::string> replies = session.Lines(WM_FTP_LOG_REPLY);
    // Matches only the start of the line, since servers may add their own text after it.
    EXPECT_TRUE(std::any_of(replies.begin(), replies.end(),
                            [](const std::string& r) { return r.rfind("UNIX Type: L8", 0) == 0; }));
    std::vector<std::string> commands = session.Commands();
    // The log must show the mask in place of the password. The count of 1 also proves that the
    // logon did not send PASS twice; the loop below looks for the password in every other command
    // too.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASS ********"), 1);
    for (const std::string& line : commands)
        EXPECT_EQ(line.find(kFtpPassword), std::string::npos) << line;

    Learnt learnt = LastLearnt();
    EXPECT_TRUE(learnt.loggedOn);
    EXPECT_TRUE(learnt.size);
    EXPECT_TRUE(learnt.mdtm);
    EXPECT_TRUE(learnt.rest);
    EXPECT_TRUE(learnt.utf8);
    EXPECT_EQ(learnt.modeZ, GetParam().modeZ);
    EXPECT_EQ(window.ConnectSounds(), 1);
}

// The user is asked again after the server refused the password; the right
// one then logs on. A quiet job has nobody to ask and fails. Servers hold a
// refusal back for a while (pure-ftpd for several seconds).
TEST_P(RealServerLogon, RefusedPassword) {
    constexpr win::DWORD kRefusalPatience = 30000;
    // Each pass has its own server, window and session. The snapshot is cleared only once per
    // test, but just the first, interactive pass reads it.
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "interactive");
        TestPeer server(GetParam().kind);
        HRBL_REQUIRE_PEER(server.Start());
        MainWindowStandIn window;
        window.SetQuietJob(quiet, false, "Job");
        EngineSession session(window);
        SiteInfo site = LoopbackSite(server.Port(), kFtpUser, "wrong");
        // Timeout is in seconds, the waits below in milliseconds: 30000 / 1000 = 30. The session
        // is thus as patient as the test while the server holds its refusal back.
        site.Timeout = kRefusalPatience / 1000;
        ASSERT_TRUE(session.Start(site, kTransferSession));
        const std::string host = HostText(server.Port());
        if (quiet) {
            // Wait for the failure first: a count of zero requests means something only after the
            // refusal has been dealt with.
            ASSERT_TRUE(session.WaitLine(WM_FTP_LOG_ERROR, "Fail Connect: " + host, kRefusalPatience))
                << Transcript(session) << server.Log();
            EXPECT_EQ(window.Count(WM_FTP_ASYNC_REQUEST), 0u);
        } else {
            // dynamic_cast gives null for a null pointer as well as for another type of request,
            // so the one assertion covers both before the request is used.
            auto* request = dynamic_cast<CNeedPassRequestData*>(session.WaitRequest(kRefusalPatience));
            ASSERT_NE(request, nullptr) << Transcript(session) << server.Log();
            EXPECT_EQ(request->UserName, kFtpUser);
            // The password has to be in the request before Answer hands it back.
            request->Password = kFtpPassword;
            session.Answer(request, 1);
            ASSERT_TRUE(session.WaitEnded()) << server.Log();
            EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + host)) << server.Log();
            EXPECT_TRUE(LastLearnt().loggedOn);
        }
    }
}

// An idle browse session sends one of its keep-alive commands, and the
// reply runs no operation.
TEST_P(RealServerLogon, IdleSessionIsKeptAlive) {
    TestPeer server(GetParam().kind);
    HRBL_REQUIRE_PEER(server.Start());
    MainWindowStandIn window;
    EngineOptions options;
    // Equal bounds leave the interval no spread, and 1 keeps the wait for a keep-alive short.
    options.IntervalLow = options.IntervalHigh = 1;
    window.SetOptions(options);
    EngineSession session(window);
    ASSERT_TRUE(session.Start(LoopbackSite(server.Port(), kFtpUser, kFtpPassword), kBrowseSession));
    // Being logged on is not enough: commands of an operation still running would be taken for the
    // keep-alive below.
    ASSERT_TRUE(window.WaitUntil([] {
        Learnt learnt = LastLearnt();
        return learnt.loggedOn && learnt.operation == kOpIdle;
    })) << server.Log();

    // The old size is the index of the next command: with 5 commands logged, the keep-alive is at
    // [5]. If one was sent just before this line, the following one serves as well.
    const std::size_t before = session.Commands().size();
    const std::vector<std::string> keepAlive = {"PWD", "REST 0", "TYPE A", "TYPE I"};
    ASSERT_TRUE(window.WaitUntil([&] { return session.Commands().size() > before; }));
    const std::string sent = session.Commands()[before];
    EXPECT_NE(std::find(keepAlive.begin(), keepAlive.end(), sent), keepAlive.end()) << sent;
    // If the reply to this command is already logged, the wait ends with the reply to the next
    // keep-alive instead.
    const std::size_t replies = session.Lines(WM_FTP_LOG_REPLY).size();
    ASSERT_TRUE(window.WaitUntil([&] { return session.Lines(WM_FTP_LOG_REPLY).size() > replies; }));
    EXPECT_EQ(LastLearnt().operation, kOpIdle);
    EXPECT_EQ(session.Lines(WM_FTP_LOG_ERROR), std::vector<std::string>{});
}

// The names become part of the test names, which gtest wants unique and made of letters, digits
// and underscores. A new server needs its own case, as two that fall to the default would clash.
std::string ServerName(const ::testing::TestParamInfo<ServerCase>& info) {
    switch (info.param.kind) {
    case PeerKind::Pyftpdlib: return "pyftpdlib";
    case PeerKind::Vsftpd: return "vsftpd";
    case PeerKind::Proftpd: return "proftpd";
    case PeerKind::PureFtpd: return "pureftpd";
    default: return "other";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerLogon,
                         ::testing::Values(ServerCase{PeerKind::Pyftpdlib, false}, ServerCase{PeerKind::Vsftpd, false},
                                           ServerCase{PeerKind::Proftpd, true}, ServerCase{PeerKind::PureFtpd, false}),
                         ServerName);

class AnonymousLogon : public LogonFixture, public ::testing::Test {};

TEST_F(AnonymousLogon, AServerThatAllowsItTakesAnonymous) {
    TestPeer server(PeerKind::Pyftpdlib); // the one test server that admits anonymous users
    HRBL_REQUIRE_PEER(server.Start());
    MainWindowStandIn window;
    EngineSession session(window);
    ASSERT_TRUE(session.Start(LoopbackSite(server.Port(), "anonymous", "guest@example.org"), kTransferSession));
    ASSERT_TRUE(session.WaitEnded()) << Transcript(session) << server.Log();
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + HostText(server.Port())))
        << Transcript(session) << server.Log();
    EXPECT_TRUE(LastLearnt().loggedOn);
}

// ---- the FTP proxies

struct ProxyCase {
    const char* name;
    PeerKind proxy;
    bool fixedDestination; // the proxy knows the server; the account speaks to it as to a server
    // Read only when fixedDestination is false.
    int logonType;
};

void PrintTo(const ProxyCase& c, std::ostream* out) {
    *out << c.name;
}

class RealProxyLogon : public LogonFixture, public ::testing::TestWithParam<ProxyCase> {};

// The server starts first because the proxy may need its port. With a fixed destination the engine
// sees an ordinary server at the proxy's port; otherwise the site names the server, and the proxy
// is set separately.
TEST_P(RealProxyLogon, LogsOnThroughTheProxy) {
    const ProxyCase& c = GetParam();
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    PeerOptions options;
    if (c.fixedDestination)
        options.destinationPort = server.Port();
    TestPeer proxy(c.proxy, options);
    HRBL_REQUIRE_PEER(proxy.Start());

    SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    if (c.fixedDestination) {
        site.Port = proxy.Port();
    } else {
        site.ProxyHost = "127.0.0.1";
        site.ProxyPort = proxy.Port();
        site.ProxyLogonType = c.logonType;
    }
    MainWindowStandIn window;
    EngineSession session(window);
    ASSERT_TRUE(session.Start(site, kTransferSession));
    ASSERT_TRUE(session.WaitEnded()) << proxy.Log() << server.Log();

    const std::string host = HostText(site.Port);
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + host)) << proxy.Log() << server.Log();
    EXPECT_TRUE(LastLearnt().loggedOn);
    // The server is named in the user only when the proxy does not know it.
    const std::string user = c.fixedDestination ? std::string("USER ") + kFtpUser
                                                : std::string("USER ") + kFtpUser + "@" + host;
    std::vector<std::string> commands = session.Commands();
    // Compares whole commands, so a user sent without the host does not count where the host is
    // expected, nor the reverse.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), user), 1) << ::testing::PrintToString(commands);
}

INSTANTIATE_TEST_SUITE_P(Proxies, RealProxyLogon,
                         ::testing::Values(ProxyCase{"ftpproxy_user_at_host", PeerKind::FtpProxy, false,
                                                     kProxyLogonUserNoLogon},
                                           ProxyCase{"ftpproxy_fixed_destination", PeerKind::FtpProxy, true,
                                                     kProxyLogonNone},
                                           ProxyCase{"proftpd_proxy_user_at_host", PeerKind::ProftpdProxy, false,
                                                     kProxyLogonUserNoLogon}),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) { return info.param.name; });

} // namespace
} // namespace hrbl::testing
