// The engine's transport layers in real sessions: logons through dante
// (SOCKS 4 and 5, with and without user/password) and tinyproxy (HTTP
// CONNECT, with and without Basic credentials) to a real FTP server, and
// FTP over TLS, explicit and implicit, against vsftpd, proftpd and
// pyftpdlib, whose certificates the test CA does not vouch for: the
// certificate question comes to the main window and its answer decides.
// Data connections that resume the control connection's TLS session, as
// vsftpd and proftpd demand, are shown with the layers alone.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncproxysocketlayer.h"
#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/asyncsslsocketlayer.h"
#include "ftpengine/certificateinfo.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/tests/layertestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"

namespace hrbl::testing {
namespace {

using hrbl::testing::LayerOwner;
using hrbl::testing::PlainPeer;

// Gathers what the session sent, received and logged for the failure messages. Streamed after an
// assertion, it is built only when that assertion fails.
std::string Transcript(const EngineSession& session) {
    return "commands " + ::testing::PrintToString(session.Commands()) + "\nreplies " +
           ::testing::PrintToString(session.Lines(WM_FTP_LOG_REPLY)) + "\nstatus " +
           ::testing::PrintToString(session.Lines(WM_FTP_LOG_STATUS)) + "\nerrors " +
           ::testing::PrintToString(session.Lines(WM_FTP_LOG_ERROR)) + "\n";
}

// The form in which the engine logs a server's address, except for implicit TLS, where the tests
// expect the host without its port.
std::string HostText(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// The job result is a global that outlives a session, so it is reset after each test to keep one
// outcome from reaching the next.
class Layers : public ::testing::Test {
protected:
    void TearDown() override { g_nJobResult = kJobResultNone; }
};

// ---- through proxies

struct ProxyCase {
    const char* what;
    PeerKind proxy;
    bool proxyAuth;  // the proxy demands credentials
    int type;        // kSocks*
    std::string user, password; // the account's proxy credentials; empty: none
    // False when the proxy is expected to turn the connection down before the FTP server is
    // reached.
    bool loggedOn;
    std::string error; // the proxy's refusal, as logged
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of its bytes.
void PrintTo(const ProxyCase& c, std::ostream* out) {
    *out << c.what;
}

// Layers already derives from Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class ThroughProxy : public Layers, public ::testing::WithParamInterface<ProxyCase> {};

// The FTP server stays the same and asks for the same logon in each case, so the proxy and the
// credentials given to it decide the outcome.
TEST_P(ThroughProxy, LogsOnOrFailsWithTheProxysReason) {
    const ProxyCase& c = GetParam();
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    PeerOptions options;
    options.auth = c.proxyAuth;
    TestPeer proxy(c.proxy, options);
    HRBL_REQUIRE_PEER(proxy.Start());

    MainWindowStandIn window;
    EngineSession session(window);
    SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    site.SocksType = c.type;
    site.SocksHost = "127.0.0.1";
    site.SocksPort = proxy.Port();
    // Derived from the user name: the wrong-password cases still offer credentials, while the
    // cases without a user offer none and meet the proxy's demand for them.
    site.SocksUseAuth = !c.user.empty();
    site.SocksUser = c.user;
    site.SocksPassword = c.password;
    // No command is posted after the start: this kind of session logs on, finds nothing to do and
    // ends by itself, which WaitEnded relies on.
    ASSERT_TRUE(session.Start(site, kTransferSession));
    ASSERT_TRUE(session.WaitEnded()) << Transcript(session) << proxy.Log();

    const std::string connected = "Connected: " + HostText(server.Port());
    if (c.loggedOn) {
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, connected)) << Transcript(session) << proxy.Log();
    } else {
        EXPECT_FALSE(session.HasLine(WM_FTP_LOG_STATUS, connected));
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, c.error)) << Transcript(session) << proxy.Log();
        // A refused tunnel never carries FTP, so not even USER may have been sent.
        EXPECT_TRUE(session.Commands().empty()) << Transcript(session);
    }
}

// No name generator is given, so the tests are numbered; the descriptions contain spaces and
// commas, which GoogleTest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ThroughProxy,
    ::testing::Values(
        ProxyCase{"dante SOCKS 4", PeerKind::Dante, false, kSocks4, "", "", true, ""},
        ProxyCase{"dante SOCKS 5", PeerKind::Dante, false, kSocks5, "", "", true, ""},
        ProxyCase{"dante SOCKS 5 with user and password", PeerKind::Dante, true, kSocks5, kFtpUser, kFtpPassword,
                  true, ""},
        ProxyCase{"dante SOCKS 5, wrong password", PeerKind::Dante, true, kSocks5, kFtpUser, "wrong", false,
                  "Authentication failed"},
        ProxyCase{"dante SOCKS 5, no credentials", PeerKind::Dante, true, kSocks5, "", "", false,
                  "Required authtype reported by proxy server is unknown or not supported"},
        ProxyCase{"tinyproxy", PeerKind::Tinyproxy, false, kSocksHttpConnect, "", "", true, ""},
        ProxyCase{"tinyproxy with Basic credentials", PeerKind::Tinyproxy, true, kSocksHttpConnect, kHttpProxyUser,
                  kHttpProxyPassword, true, ""},
        // tinyproxy answers a wrong password with 401, missing credentials with 407.
        ProxyCase{"tinyproxy, wrong password", PeerKind::Tinyproxy, true, kSocksHttpConnect, kHttpProxyUser,
                  "wrong", false, "Authentication failed"},
        ProxyCase{"tinyproxy, no credentials", PeerKind::Tinyproxy, true, kSocksHttpConnect, "", "", false,
                  "Authentication failed"},
        // squid answers both with 407.
        ProxyCase{"squid", PeerKind::Squid, false, kSocksHttpConnect, "", "", true, ""},
        ProxyCase{"squid with Basic credentials", PeerKind::Squid, true, kSocksHttpConnect, kHttpProxyUser,
                  kHttpProxyPassword, true, ""},
        ProxyCase{"squid, wrong password", PeerKind::Squid, true, kSocksHttpConnect, kHttpProxyUser, "wrong", false,
                  "Authentication failed"},
        ProxyCase{"squid, no credentials", PeerKind::Squid, true, kSocksHttpConnect, "", "", false,
                  "Authentication failed"}));

// Active mode through SOCKS: dante listens for the server (BIND) and the
// tunnel becomes the data connection.
TEST_F(Layers, DanteListensForThePeerAndTheTunnelCarriesTheData) {
    // Each SOCKS version gets a fresh proxy, loop thread and socket, so nothing of the first round
    // is left in the second.
    for (int type : {kSocks4, kSocks5}) {
        SCOPED_TRACE(type == kSocks4 ? "SOCKS 4" : "SOCKS 5");
        TestPeer dante(PeerKind::Dante);
        HRBL_REQUIRE_PEER(dante.Start());
        // Guards where and heard, which the loop thread writes in the notice handler and the
        // test's thread reads while waiting.
        std::mutex lock;
        ProxyListenAddress where{};
        bool heard = false;
        // Needs no lock: it is written in the event handler on the loop thread and read through
        // RunOn on that same thread.
        win::BOOL accepted = win::FALSE;
        // Declared before the socket, the layer and the release guard. Locals are destroyed in
        // reverse order, so the thread is still running when the guard needs it.
        LoopThread loop;
        std::unique_ptr<LayerOwner> owner;
        std::unique_ptr<ProxySocketLayer> layer;
        // Socket and layer go on their own thread, also when the test fails early.
        struct Release {
            LoopThread& loop;
            std::unique_ptr<LayerOwner>& owner;
            std::unique_ptr<ProxySocketLayer>& layer;
            ~Release() {
                RunOn(loop, [this] {
                    // The socket goes before the layer, because it was attached by a raw pointer
                    // and must not outlive what it points to.
                    owner.reset();
                    layer.reset();
                });
            }
        } release{loop, owner, layer};
        RunOn(loop, [&] {
            owner = std::make_unique<LayerOwner>();
            layer = std::make_unique<ProxySocketLayer>();
            ASSERT_TRUE(owner->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, AF_INET));
            ASSERT_TRUE(owner->AttachLayer(layer.get()));
            // Both handlers are set before Listen, so neither the listening notice nor the accept
            // event can come before there is someone to take it.
            owner->onNotice = [&](LayerOwner&, const LayerNotice& notice) {
                if (notice.nParam1 != kProxyNoticeListening)
                    return;
                // The address is copied while the handler runs, and heard is set under the same
                // lock, so a waiter that sees heard also sees the full address.
                std::lock_guard<std::mutex> hold(lock);
                where = *reinterpret_cast<const ProxyListenAddress*>(notice.nParam2);
                heard = true;
            };
            owner->onEvent = [&](LayerOwner& self, char kind, int error) {
                if (kind == 'A' && !error) {
                    // Accept wants a socket to fill, but here the tunnel to the proxy itself
                    // becomes the data connection. The test goes on sending and receiving through
                    // the owner and leaves this one alone.
                    CAsyncSocketEx unused;
                    accepted = self.Accept(unused);
                }
            };
            layer->ConfigureProxy(type, "127.0.0.1", dante.Port());
            // BIND names the peer that is expected to connect. The address is in network byte
            // order, hence htonl.
            in_addr server{};
            server.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_TRUE(layer->Listen(server));
        });
        // The proxy has to report its listening address first; until then there is nowhere for the
        // server side to connect to.
        ASSERT_TRUE(owner->Wait([&](LayerOwner&) {
            std::lock_guard<std::mutex> hold(lock);
            return heard;
        })) << dante.Log();
        // Plays the FTP server in active mode: it connects to the port the proxy opened, not to
        // the client.
        PlainPeer server = PlainPeer::ConnectedTo(where.address, where.port);
        ASSERT_TRUE(owner->WaitFor('A')) << dante.Log();
        // The accept has to be the first event recorded, and without an error.
        EXPECT_EQ(owner->Events().front().error, 0);
        server.SendAll("listing through the proxy");
        EXPECT_TRUE(owner->WaitReceived("listing through the proxy"));
        // Runs on the loop thread, which owns the socket and wrote accepted. The text queued here
        // checks the upload direction after the download above.
        RunOn(loop, [&] {
            EXPECT_TRUE(accepted);
            owner->Queue("upload");
        });
        // Six bytes, the length of "upload".
        EXPECT_EQ(server.Read(6), "upload");
    }
}

// ---- FTP over TLS

struct TlsCase {
    const char* what;
    PeerKind server;
    PeerTls tls;
    bool requireSessionReuse; // the server's own default
};

void PrintTo(const TlsCase& c, std::ostream* out) {
    *out << c.what;
}

class OverTls : public Layers, public ::testing::WithParamInterface<TlsCase> {
protected:
    // Explicit TLS starts in the clear and upgrades with AUTH TLS, implicit TLS begins with the
    // handshake; the account's protocol chooses between them.
    SiteInfo Site(const TestPeer& server) const {
        SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
        site.Protocol = GetParam().tls == PeerTls::Implicit ? kProtocolImplicitTls : kProtocolAuthTls;
        return site;
    }
    std::string Host(const TestPeer& server) const {
        return GetParam().tls == PeerTls::Implicit ? "127.0.0.1" : HostText(server.Port());
    }
};

TEST_P(OverTls, LogsOnOnceTheCertificateIsTrusted) {
    PeerOptions options;
    options.tls = GetParam().tls;
    options.requireSessionReuse = GetParam().requireSessionReuse;
    TestPeer server(GetParam().server, options);
    HRBL_REQUIRE_PEER(server.Start());
    MainWindowStandIn window;
    EngineSession session(window);
    ASSERT_TRUE(session.Start(Site(server), kTransferSession));

    // The cast keeps a null request null, so the check below catches both a question that never
    // came and a request of another kind.
    auto* request = dynamic_cast<CVerifyCertRequestData*>(session.WaitRequest());
    ASSERT_NE(request, nullptr) << Transcript(session) << server.Log();
    ASSERT_NE(request->Certificate, nullptr);
    // The test certificate is self-signed, for "localhost".
    EXPECT_STREQ(request->Certificate->Subject.CommonName, "localhost");
    // Subject and issuer are the same name, as in any self-signed certificate.
    EXPECT_STREQ(request->Certificate->Issuer.CommonName, "localhost");
    // Non-zero because no trusted authority vouches for the certificate; that is why the user is
    // asked at all.
    EXPECT_NE(request->Certificate->VerifyError, 0);
    // A loose check that the dates were read: the end may not lie in an earlier year than the
    // start.
    EXPECT_GE(request->Certificate->ValidUntil.Year, request->Certificate->ValidFrom.Year);
    // The answer 1 accepts the certificate and lets the waiting session go on to its logon.
    session.Answer(request, 1);
    ASSERT_TRUE(session.WaitEnded()) << Transcript(session) << server.Log();

    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "SSL connection established. Waiting for welcome message..."))
        << Transcript(session);
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + Host(server))) << Transcript(session)
                                                                                    << server.Log();
    std::vector<std::string> commands = session.Commands();
    ASSERT_FALSE(commands.empty());
    // Explicit TLS: nothing of the logon travels before the upgrade.
    if (GetParam().tls == PeerTls::Explicit) {
        EXPECT_EQ(commands.front(), "AUTH TLS");
    }
    // Both are needed for encrypted data connections: PROT P asks for them, and PBSZ has to come
    // before it. Their presence is checked here, not their order.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PBSZ 0"), commands.end()) << Transcript(session);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PROT P"), commands.end());
}

TEST_P(OverTls, ARefusedCertificateEndsTheSessionBeforeTheLogon) {
    PeerOptions options;
    options.tls = GetParam().tls;
    options.requireSessionReuse = GetParam().requireSessionReuse;
    TestPeer server(GetParam().server, options);
    HRBL_REQUIRE_PEER(server.Start());
    MainWindowStandIn window;
    EngineSession session(window);
    ASSERT_TRUE(session.Start(Site(server), kTransferSession));
    // The base type is enough, since this test answers the question without reading the
    // certificate.
    CAsyncRequestData* request = session.WaitRequest();
    ASSERT_NE(request, nullptr) << Transcript(session) << server.Log();
    // The answer 0 refuses the certificate.
    session.Answer(request, 0);
    ASSERT_TRUE(session.WaitEnded()) << Transcript(session);
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "Peer certificate rejected")) << Transcript(session);
    EXPECT_FALSE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + Host(server)));
    // The command list need not be empty, because an explicit session has already sent AUTH TLS;
    // what may not be there is a user name.
    for (const std::string& command : session.Commands())
        EXPECT_NE(command.rfind("USER", 0), 0u) << command;
}

INSTANTIATE_TEST_SUITE_P(Servers, OverTls,
                         ::testing::Values(TlsCase{"vsftpd explicit", PeerKind::Vsftpd, PeerTls::Explicit, true},
                                           TlsCase{"vsftpd implicit", PeerKind::Vsftpd, PeerTls::Implicit, true},
                                           TlsCase{"proftpd explicit", PeerKind::Proftpd, PeerTls::Explicit, true},
                                           TlsCase{"proftpd implicit", PeerKind::Proftpd, PeerTls::Implicit, true},
                                           TlsCase{"pyftpdlib explicit", PeerKind::Pyftpdlib, PeerTls::Explicit,
                                                   false}));

// The control connection's full chain: TLS above the proxy.
TEST_F(Layers, TlsRunsThroughTheProxyTunnel) {
    struct Case {
        const char* what;
        PeerKind proxy;
        int type;
        PeerTls tls;
    };
    // Two pairings cover both proxy protocols and both ways of starting TLS without running every
    // combination.
    const Case cases[] = {
        {"implicit TLS through dante", PeerKind::Dante, kSocks5, PeerTls::Implicit},
        {"AUTH TLS through tinyproxy", PeerKind::Tinyproxy, kSocksHttpConnect, PeerTls::Explicit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeerOptions options;
        options.tls = c.tls;
        TestPeer server(PeerKind::Vsftpd, options);
        HRBL_REQUIRE_PEER(server.Start());
        TestPeer proxy(c.proxy);
        HRBL_REQUIRE_PEER(proxy.Start());
        MainWindowStandIn window;
        EngineSession session(window);
        SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
        // The proxy settings and the protocol are independent parts of the account; together they
        // make the engine stack TLS on top of the tunnel.
        site.Protocol = c.tls == PeerTls::Implicit ? kProtocolImplicitTls : kProtocolAuthTls;
        site.SocksType = c.type;
        site.SocksHost = "127.0.0.1";
        site.SocksPort = proxy.Port();
        ASSERT_TRUE(session.Start(site, kTransferSession));
        // The question can arrive only after the tunnel stands and the handshake has brought the
        // server's certificate through it.
        CAsyncRequestData* request = session.WaitRequest();
        ASSERT_NE(request, nullptr) << Transcript(session) << proxy.Log();
        session.Answer(request, 1);
        ASSERT_TRUE(session.WaitEnded()) << Transcript(session);
        // The logged host is the FTP server's, not the proxy's, again without a port for implicit
        // TLS.
        const std::string host = c.tls == PeerTls::Implicit ? "127.0.0.1" : HostText(server.Port());
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + host)) << Transcript(session) << proxy.Log();
    }
}

// ---- data connections resume the control connection's session

// A control connection and its data connections on one loop thread, as an
// engine thread has them, speaking FTP by hand.
class HandFtp {
public:
    HandFtp() {
        // Sockets are created, used and destroyed on the loop thread; the test's thread reaches
        // them through RunOn and the waiting calls.
        RunOn(m_loop, [this] {
            m_control = std::make_unique<LayerOwner>();
            m_controlTls = std::make_unique<OpenSslSocketLayer>();
            ASSERT_TRUE(m_control->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, AF_INET));
            // The TLS layer is attached from the start but stays idle until StartTls, so the
            // greeting and AUTH TLS pass in the clear.
            ASSERT_TRUE(m_control->AttachLayer(m_controlTls.get()));
            // The test certificate is trusted as the user would trust it.
            m_control->onNotice = [this](LayerOwner&, const LayerNotice& notice) {
                // Other notices, and those of other layers, are left alone; only the certificate
                // question is answered.
                if (notice.pLayer != m_controlTls.get() || notice.nParam1 != kSslNoticeVerifyCert)
                    return;
                // The answer carries the counter read with the certificate, which ties it to the
                // pending question.
                CertificateInfo info{};
                if (m_controlTls->ReadPeerCertificate(info))
                    m_controlTls->AnswerCertificateRequest(info.RequestCounter, kSslNoticeVerifyCert, 1);
            };
        });
    }
    ~HandFtp() {
        RunOn(m_loop, [this] {
            // Each socket goes before the layer attached to it, and the data connection before the
            // control connection whose TLS session it was given.
            m_data.reset();
            m_dataTls.reset();
            m_control.reset();
            m_controlTls.reset();
        });
    }

    void Connect(int port) {
        RunOn(m_loop, [&] { m_control->Connect("127.0.0.1", static_cast<win::UINT>(port)); });
    }
    void StartTls() {
        // Only the start runs on the loop thread. The wait for the handshake is outside RunOn,
        // because waiting there would block the thread that has to carry it out.
        RunOn(m_loop, [&] { EXPECT_EQ(m_controlTls->StartTls(true), kStartTlsOk); });
        EXPECT_TRUE(m_control->WaitNotice(kSslNoticeInfo, kSslInfoEstablished));
    }
    void Send(const std::string& line) {
        RunOn(m_loop, [&] { m_control->Queue(line + "\r\n"); });
    }
    // The next complete reply's last line ("" when none came).
    std::string Reply() {
        std::string line;
        // The text received is kept whole and m_read marks how far it has been used. With
        // "220-Hi", CR LF, "220 Ready", CR LF, the first line moves m_read to 8 and is passed over
        // for its '-'; the second moves it to 19 and is returned for the space after its code. A
        // line without its CR LF yet is left for the next look.
        m_control->Wait([&](LayerOwner& owner) {
            std::string text = owner.Received();
            for (std::size_t end; (end = text.find("\r\n", m_read)) != std::string::npos;) {
                line = text.substr(m_read, end - m_read);
                m_read = end + 2;
                if (line.size() >= 4 && line[3] == ' ')
                    return true;
            }
            // Drops a continuation line already read, so that a wait that runs out gives "" and
            // not half a reply.
            line.clear();
            return false;
        });
        return line;
    }
    // Takes one reply for one command. Replies are matched by order alone, so each must be read
    // before the next command is sent.
    std::string Command(const std::string& line) {
        Send(line);
        return Reply();
    }

    // A protected data connection to the passive port; its listing is read to the end.
    std::string List(int port) {
        // The connection is started before LIST is sent, since a passive server is already
        // listening and needs it to deliver the listing.
        RunOn(m_loop, [&] {
            m_data = std::make_unique<LayerOwner>();
            m_dataTls = std::make_unique<OpenSslSocketLayer>();
            ASSERT_TRUE(m_data->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, AF_INET));
            ASSERT_TRUE(m_data->AttachLayer(m_dataTls.get()));
            // Passing the control layer lets the handshake resume that connection's TLS session.
            // It is set up before Connect, so TLS begins as soon as the connection stands.
            EXPECT_EQ(m_dataTls->StartTls(true, m_controlTls.get()), kStartTlsOk);
            m_data->Connect("127.0.0.1", static_cast<win::UINT>(port));
        });
        // The first of two replies. Without the 150 mark no listing follows, and this reply is the
        // result, which then fails the caller's check for 226.
        std::string started = Command("LIST");
        if (started.rfind("150", 0) != 0)
            return started;
        // The server marks the end of the listing by closing the data connection, so the close is
        // what is awaited.
        EXPECT_TRUE(m_data->WaitFor('X'));
        // Read before the reset below, which destroys the recorded notices along with the socket.
        bool established = m_data->HasNotice(kSslNoticeInfo, kSslInfoEstablished);
        RunOn(m_loop, [&] {
            m_data.reset(); // closes; proftpd answers once the client has closed
            m_dataTls.reset();
        });
        std::string done = Reply();
        // The prefix spoils the reply on purpose: its first three characters are then "no " and
        // not "226", so a listing sent without TLS cannot pass.
        return established ? done : "no TLS on the data connection: " + done;
    }

private:
    LoopThread m_loop;
    std::unique_ptr<LayerOwner> m_control, m_data;
    std::unique_ptr<OpenSslSocketLayer> m_controlTls, m_dataTls;
    std::size_t m_read = 0; // the thread of the test's own
};

// Reads the port from a PASV reply: "(127,0,0,1,156,64)" gives 156 * 256 + 64 = 40000. The address
// is parsed but not used, as List connects to the loopback address. A reply without six numbers in
// parentheses gives 0, which callers treat as failure.
int PassivePort(const std::string& reply) {
    int h1, h2, h3, h4, p1, p2;
    std::size_t open = reply.find('(');
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return 0;
    return p1 * 256 + p2;
}

struct ReuseCase {
    const char* what;
    PeerKind server;
};

void PrintTo(const ReuseCase& c, std::ostream* out) {
    *out << c.what;
}

class SessionReuse : public Layers, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(SessionReuse, EveryDataConnectionResumesTheControlSession) {
    PeerOptions options;
    options.tls = PeerTls::Explicit;
    // The server itself is the judge: it refuses a data connection that does not resume the
    // control session, so a 226 proves the resumption.
    options.requireSessionReuse = true;
    TestPeer server(GetParam().server, options);
    HRBL_REQUIRE_PEER(server.Start());
    // Declared after the server, so the client's connections are closed before the server goes.
    HandFtp ftp;
    ftp.Connect(server.Port());
    ASSERT_EQ(ftp.Reply().substr(0, 3), "220") << server.Log();
    ASSERT_EQ(ftp.Command("AUTH TLS").substr(0, 3), "234");
    // The switch comes only after the 234 reply has been read; from here on the server expects
    // TLS, and the user name and password travel encrypted.
    ftp.StartTls();
    ASSERT_EQ(ftp.Command(std::string("USER ") + kFtpUser).substr(0, 3), "331");
    ASSERT_EQ(ftp.Command(std::string("PASS ") + kFtpPassword).substr(0, 3), "230");
    // PBSZ has to precede PROT, and PROT P has to be accepted before the first LIST for its data
    // connection to be encrypted.
    ASSERT_EQ(ftp.Command("PBSZ 0").substr(0, 3), "200");
    ASSERT_EQ(ftp.Command("PROT P").substr(0, 3), "200");
    // Several rounds, because the session must still be resumable after an earlier data connection
    // has used it and closed. Each round asks for a new port.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int port = PassivePort(ftp.Command("PASV"));
        ASSERT_NE(port, 0);
        std::string done = ftp.List(port);
        EXPECT_EQ(done.substr(0, 3), "226") << done << "\n" << server.Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionReuse,
                         ::testing::Values(ReuseCase{"vsftpd", PeerKind::Vsftpd}, ReuseCase{"proftpd", PeerKind::Proftpd}));

// Without the TLS libraries a TLS account fails with its reason, and plain
// FTP goes on working. The engine opens "libcrypto.so.3" and "libssl.so.3"
// by those names at the first TLS connection (dlopen: the loader's search
// path, or the copy the process has loaded already, as this test program
// has); the test hook names a library that does not exist instead.
TEST_F(Layers, TlsAccountsFailWithoutTheLibrariesAndPlainOnesWork) {
    // Puts the library names back on every way out, also when an ASSERT returns early, since the
    // hook would otherwise stay set for later tests in this process.
    struct Restore {
        ~Restore() { asyncssl_testing::SetLibraryNames("", ""); }
    } restore;
    // Only the second library is missing, so loading has to fail even though the first name is a
    // real one.
    asyncssl_testing::SetLibraryNames("libcrypto.so.3", "libhrbl-missing-ssl.so.3");
    PeerOptions options;
    options.tls = PeerTls::Implicit;
    TestPeer implicitServer(PeerKind::Vsftpd, options);
    HRBL_REQUIRE_PEER(implicitServer.Start());
    // The same options are changed for the second server only after the first has been started
    // with its own.
    options.tls = PeerTls::Explicit;
    TestPeer explicitServer(PeerKind::Vsftpd, options);
    HRBL_REQUIRE_PEER(explicitServer.Start());
    TestPeer plain(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(plain.Start());
    MainWindowStandIn window;
    for (TestPeer* secured : {&implicitServer, &explicitServer}) {
        const bool implicit = secured == &implicitServer;
        SCOPED_TRACE(implicit ? "implicit TLS" : "explicit TLS");
        // A new session for each account on one shared window; it ends with the loop's pass,
        // before the next one starts.
        EngineSession session(window);
        SiteInfo site = LoopbackSite(secured->Port(), kFtpUser, kFtpPassword);
        site.Protocol = implicit ? kProtocolImplicitTls : kProtocolAuthTls;
        ASSERT_TRUE(session.Start(site, kTransferSession));
        // No certificate question is awaited, because without the libraries no handshake can take
        // place and the session ends on its own.
        ASSERT_TRUE(session.WaitEnded()) << Transcript(session);
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "Can't load SSL libraries.")) << Transcript(session);
        EXPECT_FALSE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + (implicit ? std::string("127.0.0.1")
                                                                                  : HostText(secured->Port()))));
        // Nothing of the logon went out in the clear.
        for (const std::string& command : session.Commands())
            EXPECT_NE(command.rfind("USER", 0), 0u) << command;
    }
    // Runs while the missing library is still in force, so it shows that plain FTP does not depend
    // on TLS, even after two failed attempts in the same process.
    EngineSession session(window);
    ASSERT_TRUE(session.Start(LoopbackSite(plain.Port(), kFtpUser, kFtpPassword), kTransferSession));
    ASSERT_TRUE(session.WaitEnded()) << Transcript(session);
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + HostText(plain.Port()))) << Transcript(session);
}

} // namespace
} // namespace hrbl::testing
