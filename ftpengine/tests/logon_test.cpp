// The logon of the control connection against the scripted FTP server
// through a real engine session: the command sequences of the FTP-proxy
// logon types, the password question and its answers, quiet jobs, ACCT,
// AUTH TLS with a pass-through TLS layer of the test's own, the notices of
// the TLS and proxy layers, and the capability sequence after the logon
// (SYST, REST 0, FEAT, PBSZ/PROT) up to the session's first work.
//
// The connection is the real one; a subclass only copies its capability
// members after each reply so that the test thread can read them.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/certificateinfo.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/socketlayers.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/scriptedftp.h"

using hrbl::testing::EngineSession;
using hrbl::testing::LoopbackSite;
using hrbl::testing::MainWindowStandIn;
using hrbl::testing::ScriptedFtpServer;

namespace {

// The scripted exchanges spell these values out again, as in "PASS s3cret", so a change here must
// be made there too. ExpectNoSecrets looks for them as substrings of the logged commands, so none
// of them may occur in a user name, host or command the tests expect to see logged.
const char* const kPassword = "s3cret";
const char* const kProxyPassword = "pr0xy";
const char* const kAccount = "acc0unt";
// An arbitrary non-null handle that is only compared, not dereferenced, in these tests. It has to
// come back in the lParam of a save message.
const win::HTREEITEM kTreeItem = reinterpret_cast<win::HTREEITEM>(0x5150);

// ---- what the connection learnt, copied on its engine thread

struct Capabilities {
    // The member order is part of the contract: ProbeSocket::OnReplyReady and the table in
    // FeatDecidesCapabilities fill this struct by position. A member inserted in the middle would
    // shift the later values without a compile error, since all are bool.
    bool size = false, mdtm = false, rest = false, modeZ = false;
    bool serverUtf8 = false, useUtf8 = false, dataProtected = false, loggedOn = false;
};

// Guards g_caps, which the engine thread writes after each reply and the test thread reads.
std::mutex g_capsLock;
Capabilities g_caps;

// Returns a copy taken under the lock, so the caller can look at it while the engine runs on. It
// shows the state after the last reply handled, which is why the tests read it once the session
// has ended.
Capabilities LastCapabilities() {
    std::lock_guard<std::mutex> hold(g_capsLock);
    return g_caps;
}

class ProbeSocket : public CControlSocket {
public:
    // The base class handles the reply first, so the copy includes what that very reply changed.
    // The lock is taken only afterwards and is not held during the real reply handling. A change
    // made outside reply handling shows up here with the next reply.
    void OnReplyReady() override {
        CControlSocket::OnReplyReady();
        std::lock_guard<std::mutex> hold(g_capsLock);
        g_caps = {m_bSizeAllowed != 0, m_bMdtmAllowed != 0, m_bRestAllowed != 0, m_bServerModeZ,
                  m_bServerUtf8,       m_bUseUtf8,          m_bDataProtected,    m_bLoggedOn != 0};
    }
};

// ---- a TLS layer that only pretends: data passes in the clear

enum class TlsMode { Establish, Verify };

// The members are atomic because the test thread sets and reads them while the layer uses them on
// the engine side. The fixture resets them once per test, so a test that loops over cases has to
// reset the counters it checks.
struct TlsScript {
    std::atomic<int> startResult{kStartTlsOk};
    std::atomic<TlsMode> mode{TlsMode::Establish};
    std::atomic<int> starts{0};
    std::atomic<int> answers{0};
    // -1 means that no answer has arrived, which keeps it apart from a trust of 0, a real refusal.
    std::atomic<int> answerCounter{-1}, answerKind{-1}, answerTrust{-1};
};
TlsScript g_tls;

class TestTlsLayer : public CAsyncSslSocketLayer {
public:
    // Handed out in RequestCounter with the certificate and expected back in
    // AnswerCertificateRequest, which shows that the answer was matched to its question.
    static constexpr int kCounter = 7;

    void SetCaFile(const std::string&) override {}
    // Counts the call before looking at the scripted result, so starts includes failed starts too.
    // On a scripted failure no notice is queued, and the return value alone tells the connection.
    int StartTls(bool, CAsyncSslSocketLayer*) override {
        ++g_tls.starts;
        if (g_tls.startResult != kStartTlsOk)
            return g_tls.startResult;
        // In Verify mode the pretended handshake stays open after this return. It is completed or
        // failed only by the notice that AnswerCertificateRequest queues.
        if (g_tls.mode == TlsMode::Verify)
            QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeVerifyCert, 0, nullptr);
        else
            QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeInfo, kSslInfoEstablished, nullptr);
        return kStartTlsOk;
    }
    bool ReadPeerCertificate(CertificateInfo& info) override {
        // Zeroing the whole record first leaves everything but the common name and the counter
        // empty, so no stray bytes reach the request.
        std::memset(&info, 0, sizeof info);
        std::strcpy(info.Subject.CommonName, "test.example");
        info.RequestCounter = kCounter;
        return true;
    }
    // Records the answer before queueing the notice that lets the connection go on, so the values
    // are in place by the time the logon moves. Trust 1 finishes the handshake as Establish mode
    // does; trust 0 reports a rejected certificate.
    void AnswerCertificateRequest(int counter, int kind, int trust) override {
        g_tls.answerCounter = counter;
        g_tls.answerKind = kind;
        g_tls.answerTrust = trust;
        ++g_tls.answers;
        if (trust)
            QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeInfo, kSslInfoEstablished, nullptr);
        else
            QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeFailure, kSslFailureCertRejected, nullptr);
    }
};

// ---- a proxy layer that connects straight through and reports one notice

struct ProxyScript {
    std::atomic<int> notice{0};
    // Guards text, which is a string and cannot be atomic like notice.
    std::mutex lock;
    std::string text; // the proxy's own text, or empty for none
};
ProxyScript g_proxy;

class TestProxyLayer : public CAsyncProxySocketLayer {
public:
    // Only the type is kept, for GetProxyType. Address and credentials are dropped because Connect
    // goes straight to the target.
    void ConfigureProxy(int type, const std::string&, int) override { m_type = type; }
    void ConfigureProxy(int type, const std::string&, int, const std::string&, const std::string&) override {
        m_type = type;
    }
    int GetProxyType() const override { return m_type; }
    // Queues its notices before it begins to connect, and then connects whatever the notice said.
    // A test can therefore report a proxy error and still see a complete logon behind it.
    win::BOOL Connect(const char* host, win::UINT port) override {
        std::string text;
        {
            // Held just for the copy, so the lock is free again before notices are queued and the
            // connection begins.
            std::lock_guard<std::mutex> hold(g_proxy.lock);
            text = g_proxy.text;
        }
        // An empty script text becomes a null pointer, the form for a notice that has no text from
        // the proxy.
        QueueLayerNotice(LAYER_NOTICE_LAYER, g_proxy.notice, 0, text.empty() ? nullptr : text.c_str());
        // A state notice with a text of its own: it must be freed unread.
        QueueLayerNotice(LAYER_NOTICE_STATE, SOCKET_CONNECTING, 0, "state");
        return CAsyncSocketExLayer::Connect(host, port);
    }

private:
    int m_type = 0;
};

// ---- helpers

struct Exchange {
    std::string command; // what the server must receive
    std::string reply;   // what it answers
};

// Adds the steps to the end of the server's script, so several calls build one conversation in
// order. An empty command or reply skips that half, which allows a step that only waits or only
// speaks.
void Script(ScriptedFtpServer& server, const std::vector<Exchange>& steps) {
    for (const Exchange& step : steps) {
        if (!step.command.empty())
            server.Expect(step.command);
        if (!step.reply.empty())
            server.Reply(step.reply);
    }
}

// The capability sequence after a plain logon.
void ScriptCapabilities(ScriptedFtpServer& server, const std::string& feat = "211 End") {
    // The default FEAT reply is a bare "211 End" that lists nothing. A caller may pass a
    // multi-line reply with its own "\r\n" breaks; it still counts as the single answer to FEAT.
    server.Expect("SYST").Reply("215 UNIX Type: L8").Expect("REST 0").Reply("350 Restarting at 0.");
    server.Expect("FEAT").Reply(feat);
}

// The form in which the log lines name the loopback server. The port is included because it is not
// 21; compare the cases below, where port 21 gives "ftp.example" and port 2121 gives
// "ftp.example:2121".
std::string HostText(const ScriptedFtpServer& server) {
    return "127.0.0.1:" + std::to_string(server.Port());
}

// No password or account text reaches the session log.
void ExpectNoSecrets(const EngineSession& session) {
    for (const std::string& line : session.Commands()) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(kProxyPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(kAccount), std::string::npos) << line;
        // "typed" is the start of the password that the tests enter when asked, so this covers
        // entered passwords as well as stored ones.
        EXPECT_EQ(line.find("typed"), std::string::npos) << line;
    }
}

// The scripts, the copied capabilities, the job result and the two factories are globals, so each
// test starts from the values set here and leaves no factories of its own behind.
class Logon : public ::testing::Test {
protected:
    void SetUp() override {
        g_nJobResult = kJobResultNone;
        g_tls.startResult = kStartTlsOk;
        g_tls.mode = TlsMode::Establish;
        // The chained assignment works on atomics because the assignment yields the plain value,
        // not a reference to the atomic.
        g_tls.starts = g_tls.answers = 0;
        g_tls.answerCounter = g_tls.answerKind = g_tls.answerTrust = -1;
        g_proxy.notice = 0;
        {
            std::lock_guard<std::mutex> hold(g_proxy.lock);
            g_proxy.text.clear();
        }
        {
            std::lock_guard<std::mutex> hold(g_capsLock);
            g_caps = {};
        }
        // The factories have to be in place before a session starts, since the session's
        // connection and its layers come from them. They supply the probe and the two pretended
        // layers in place of the real ones.
        SetControlSocketFactory([] { return new ProbeSocket; });
        SetSocketLayerFactory({[]() -> CAsyncSslSocketLayer* { return new TestTlsLayer; },
                               []() -> CAsyncProxySocketLayer* { return new TestProxyLayer; }});
    }
    void TearDown() override {
        // Removes the fixture's factories, so that later tests in the same program do not get the
        // probe or the pretended layers.
        SetSocketLayerFactory({});
        SetControlSocketFactory({});
        g_nJobResult = kJobResultNone;
    }

    // The account is filled in for every site, yet "ACCT" is expected only in the cases where the
    // server answers 332. An empty password is how the tests provoke the password question.
    static SiteInfo Direct(const ScriptedFtpServer& server, const std::string& password = kPassword) {
        SiteInfo site = LoopbackSite(server.Port(), "user", password);
        site.Account = kAccount;
        site.TreeItem = kTreeItem;
        return site;
    }
    // The scripted server plays the FTP proxy; the real server is named in the commands.
    static SiteInfo ThroughProxy(const ScriptedFtpServer& server, int type, int port = 21,
                                 const std::string& proxyPassword = kProxyPassword) {
        // Starts from the direct site and then moves the loopback address from the host to the
        // proxy. "ftp.example" thus appears only as text in commands and log lines, while the
        // connection goes to the scripted server.
        SiteInfo site = Direct(server);
        site.Host = "ftp.example";
        site.Port = port;
        site.ProxyHost = "127.0.0.1";
        site.ProxyPort = server.Port();
        site.ProxyLogonType = type;
        site.ProxyUser = "puser";
        site.ProxyPassword = proxyPassword;
        return site;
    }
};

// ---- the logon types

struct LogonCase {
    const char* name;
    int type;
    int port;                   // of the real server
    // For a failed logon the last reply here is the one that must end it, because the script then
    // expects the connection to close.
    std::vector<Exchange> steps; // after the greeting
    bool loggedOn;              // else the logon fails at the last step
    std::string host;           // as the end lines name it; empty: the loopback server
};

TEST_F(Logon, EachLogonTypeSendsItsCommands) {
    const std::vector<LogonCase> cases = {
        {"direct", 0, 21, {{"USER user", "331 Password"}, {"PASS s3cret", "230 In"}}, true, ""},
        {"SITE hostname",
         1,
         21,
         {{"USER puser", "331 Password"},
          {"PASS pr0xy", "230 Proxy ok"},
          {"SITE ftp.example", "331 Connected, user?"},
          {"USER user", "331 Password"},
          {"PASS s3cret", "230 In"}},
         true,
         "ftp.example"},
        {"SITE hostname, proxy user without password",
         1,
         21,
         {{"USER puser", "230 Proxy ok"},
          {"SITE ftp.example", "331 Connected"},
          {"USER user", "331 Password"},
          {"PASS s3cret", "230 In"}},
         true,
         "ftp.example"},
        {"SITE hostname on port 2121, refused",
         1,
         2121,
         {{"USER puser", "331 Password"}, {"PASS pr0xy", "230 Proxy ok"}, {"SITE ftp.example:2121", "500 No"}},
         false,
         "ftp.example:2121"},
        {"USER after logon",
         2,
         21,
         {{"USER puser", "331 Password"},
          {"PASS pr0xy", "230 Proxy ok"},
          {"USER user@ftp.example", "331 Password"},
          {"PASS s3cret", "230 In"}},
         true,
         "ftp.example"},
        {"Proxy OPEN",
         3,
         21,
         {{"Open ftp.example", "220 Connected"}, {"USER user", "331 Password"}, {"PASS s3cret", "230 In"}},
         true,
         "ftp.example"},
        {"Transparent",
         4,
         21,
         {{"USER puser", "331 Password"},
          {"PASS pr0xy", "230 Proxy ok"},
          {"USER user", "331 Password"},
          {"PASS s3cret", "230 In"}},
         true,
         "ftp.example"},
        {"USER with no logon",
         5,
         2121,
         {{"USER user@ftp.example:2121", "331 Password"}, {"PASS s3cret", "230 In"}},
         true,
         "ftp.example:2121"},
        {"USER fireID@remoteHost",
         6,
         21,
         {{"USER puser@ftp.example", "331 Password"},
          {"PASS pr0xy", "230 Proxy ok"},
          {"USER user", "331 Password"},
          {"PASS s3cret", "230 In"}},
         true,
         "ftp.example"},
        {"USER remoteID@remoteHost fireID",
         7,
         21,
         {{"USER user@ftp.example puser", "331 Password"}, {"PASS s3cret", "230 In"}},
         true,
         "ftp.example"},
        {"USER remoteID@remoteHost fireID, logged on without password",
         7,
         21,
         {{"USER user@ftp.example puser", "230 In"}},
         false,
         "ftp.example"},
        {"USER remoteID@fireID@remoteHost",
         8,
         21,
         {{"USER user@puser@ftp.example", "331 Password"}, {"PASS s3cret@pr0xy", "230 In"}},
         true,
         "ftp.example"},
        {"ACCT after PASS", 0, 21,
         {{"USER user", "331 Password"}, {"PASS s3cret", "332 Account"}, {"ACCT acc0unt", "230 In"}}, true, ""},
        {"ACCT refused", 0, 21,
         {{"USER user", "331 Password"}, {"PASS s3cret", "332 Account"}, {"ACCT acc0unt", "530 No"}}, false, ""},
        {"USER refused", 0, 21, {{"USER user", "530 No"}}, false, ""},
    };
    for (const LogonCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The window, server and session are new for each case, so lines, commands and requests of
        // one case cannot satisfy the checks of another.
        MainWindowStandIn window;
        ScriptedFtpServer server;
        server.Reply("220 Ready");
        Script(server, c.steps);
        // Only a successful logon goes on to SYST, REST and FEAT. For a failing case the next
        // event the server accepts is the close.
        if (c.loggedOn)
            ScriptCapabilities(server);
        server.ExpectClose();
        server.Start();
        SiteInfo site = c.type == 0 ? Direct(server) : ThroughProxy(server, c.type, c.port);
        EngineSession session(window);
        ASSERT_TRUE(session.Start(site, kTransferSession));
        // The session ends without being stopped by the test. The log is read after that, when no
        // more lines can be expected from it.
        ASSERT_TRUE(session.WaitEnded());
        // Waits for the server's side as well, because the server may notice the close later than
        // the session ends. Failures is read only after this.
        EXPECT_TRUE(server.WaitFinished());
        // Comparing with an empty list rather than testing for emptiness makes a failed run print
        // what the server objected to.
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});

        const std::string host = c.host.empty() ? HostText(server) : c.host;
        if (c.loggedOn) {
            EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + host));
            EXPECT_TRUE(LastCapabilities().loggedOn);
        } else {
            EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "Fail Connect: " + host));
            EXPECT_FALSE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + host));
        }
        // Expected after success and failure alike, and logged as an error in both cases.
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "Disconnect: " + host));
        for (const std::string& line : session.Commands()) {
            // rfind with position 0 is a prefix test. The mask has eight stars for each password,
            // so "s3cret" with 6 characters and "s3cret@pr0xy" with 12 look the same and the log
            // does not give away the length.
            if (line.rfind("PASS", 0) == 0 || line.rfind("ACCT", 0) == 0) {
                EXPECT_TRUE(line == "PASS ********" || line == "ACCT ********") << line;
            }
        }
        ExpectNoSecrets(session);
        // Every password is stored in these cases, so no question may reach the window, not even
        // when USER, SITE or ACCT is refused.
        EXPECT_EQ(window.Count(WM_FTP_ASYNC_REQUEST), 0u);
    }
}

// ---- the password question

struct QuestionCase {
    const char* name;
    bool proxy;    // the FTP-proxy password is missing (type 4), else the account's
    int answer;    // 0 cancel, 1 entered
    bool save;
};

// Leaves out one stored password and checks that the 331 reply raises a request to the window
// instead of a PASS. The server's script is cut at the question: the part after it is added only
// when the case answers, so a PASS sent after a cancel shows up as a failure.
TEST_F(Logon, MissingPasswordIsAskedFor) {
    const QuestionCase cases[] = {
        {"cancelled", false, 0, false},
        {"entered", false, 1, false},
        {"entered and saved", false, 1, true},
        {"proxy password entered and saved", true, 1, true},
    };
    for (const QuestionCase& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowStandIn window;
        ScriptedFtpServer server;
        server.Reply("220 Ready");
        if (c.proxy) {
            Script(server, {{"USER puser", "331 Password"}});
            // After the typed proxy password the account's stored password is used, so this path
            // asks only once.
            if (c.answer)
                Script(server, {{"PASS typed", "230 Proxy ok"},
                                {"USER user", "331 Password"},
                                {"PASS s3cret", "230 In"}});
        } else {
            Script(server, {{"USER user", "331 Password"}});
            if (c.answer)
                Script(server, {{"PASS typed", "230 In"}});
        }
        if (c.answer)
            ScriptCapabilities(server);
        server.ExpectClose();
        server.Start();
        SiteInfo site = c.proxy ? ThroughProxy(server, kProxyLogonTransparent, 21, "") : Direct(server, "");
        EngineSession session(window);
        ASSERT_TRUE(session.Start(site, kTransferSession));

        // The cast checks the kind of request as well as its arrival. The request is given back
        // through Answer below and is not touched afterwards, so everything to be read from it is
        // read first.
        auto* request = dynamic_cast<CNeedPassRequestData*>(session.WaitRequest());
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->Type, kRequestPassword);
        EXPECT_EQ(request->Which, c.proxy ? 1 : 0);
        EXPECT_EQ(request->UserName, c.proxy ? "puser" : "user");
        EXPECT_EQ(request->Engine, session.Engine());
        EXPECT_EQ(window.Received(WM_FTP_ASYNC_REQUEST).front().wParam, static_cast<win::WPARAM>(kRequestPassword));
        // Filled in even when the case cancels. The answer code alone must decide, so "typed" must
        // not be sent then.
        request->Password = "typed";
        request->SavePassword = c.save ? 1 : 0;
        session.Answer(request, c.answer);

        // A cancelled logon closes the connection; the session stays for the user.
        if (c.answer == 0) {
            // Waits for the line instead of the end of the session, since the session does not end
            // by itself here. The trailing space belongs to the text.
            EXPECT_TRUE(session.WaitLine(WM_FTP_LOG_ERROR, "User cancels the operation "));
        } else {
            ASSERT_TRUE(session.WaitEnded());
            EXPECT_TRUE(LastCapabilities().loggedOn);
        }
        EXPECT_TRUE(server.WaitFinished());
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});

        // Account and proxy passwords are saved through separate messages. Checking that the other
        // one stays at zero catches a password stored in the wrong place.
        const win::UINT saved = c.proxy ? WM_FTP_SAVE_PROXY_PASSWORD : WM_FTP_SAVE_PASSWORD;
        const win::UINT other = c.proxy ? WM_FTP_SAVE_PASSWORD : WM_FTP_SAVE_PROXY_PASSWORD;
        EXPECT_EQ(window.Count(other), 0u);
        std::vector<hrbl::testing::ReceivedMessage> saves = window.Received(saved);
        ASSERT_EQ(saves.size(), c.save ? 1u : 0u);
        if (c.save) {
            EXPECT_EQ(saves[0].text1, "typed");
            // The tree item tells the window which site the password belongs to.
            EXPECT_EQ(reinterpret_cast<win::HTREEITEM>(saves[0].lParam), kTreeItem);
        }
        // Here the search for "typed" matters: the entered password must be masked in the log like
        // a stored one.
        ExpectNoSecrets(session);
    }
}

// Text with a line break never reaches the server: an account holding one
// does not connect, and an entered password holding one is neither sent
// nor saved.
TEST_F(Logon, LineBreaksNeverReachTheServer) {
    for (const char* field : {"user", "password", "account"}) {
        SCOPED_TRACE(field);
        MainWindowStandIn window;
        ScriptedFtpServer server; // never started: nothing may connect
        SiteInfo site = Direct(server);
        // Binds to the member itself, so the line break added below changes the site and not a
        // copy.
        std::string& text = std::string(field) == "user" ? site.User : std::string(field) == "password" ? site.Password
                                                                                                      : site.Account;
        // Sent as it stands, "USER user\r\nDELE x" would be two commands to an FTP server, the
        // second one a deletion.
        text += "\r\nDELE x";
        EngineSession session(window);
        // The engine may refuse and end before Start sees it running; the
        // line tells that it ran.
        session.Start(site, kTransferSession);
        EXPECT_TRUE(session.WaitLine(WM_FTP_LOG_ERROR, "Fail Connect: the account holds a line break"));
    }

    // The second half covers text that arrives later, through the password question. The
    // connection is then already open, so the check has to take place when the command is sent.
    MainWindowStandIn window;
    ScriptedFtpServer server;
    server.Reply("220 Ready").Expect("USER user").Reply("331 Password").ExpectClose();
    server.Start();
    EngineSession session(window);
    ASSERT_TRUE(session.Start(Direct(server, ""), kTransferSession));
    auto* request = dynamic_cast<CNeedPassRequestData*>(session.WaitRequest());
    ASSERT_NE(request, nullptr);
    request->Password = "typed\r\nDELE x";
    // Asks for saving on purpose, to show that a password refused before sending is not stored
    // either.
    request->SavePassword = 1;
    session.Answer(request, 1);
    ASSERT_TRUE(session.WaitEnded());
    // The line names only the command word, so the refused text does not reach the log.
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "Refused to send a command with a line break: PASS"));
    EXPECT_TRUE(server.WaitFinished());
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"USER user"});
    EXPECT_EQ(window.Count(WM_FTP_SAVE_PASSWORD), 0u);
}

// A refused password is asked for again, for every refusal; the server
// forgot the user with its 530, so the logon starts again from USER.
TEST_F(Logon, RefusedPasswordIsAskedForAgain) {
    MainWindowStandIn window;
    ScriptedFtpServer server;
    server.Reply("220 Ready");
    // The stored password is tried without a question, then the entered one; each 530 raises a new
    // question. The second USER is expected before "PASS second" because the logon restarts.
    Script(server, {{"USER user", "331 Password"},
                    {"PASS s3cret", "530 Login incorrect"},
                    {"USER user", "331 Password"},
                    {"PASS second", "530 Login incorrect"}});
    server.ExpectClose();
    server.Start();
    EngineSession session(window);
    ASSERT_TRUE(session.Start(Direct(server), kTransferSession));

    auto* first = dynamic_cast<CNeedPassRequestData*>(session.WaitRequest());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Which, 0);
    first->Password = "second";
    session.Answer(first, 1);
    // The base type is enough because this request is only cancelled. Cancelling is what ends the
    // loop of questions, as the server refuses both passwords.
    CAsyncRequestData* second = session.WaitRequest();
    ASSERT_NE(second, nullptr);
    session.Answer(second, 0);

    EXPECT_TRUE(session.WaitLine(WM_FTP_LOG_ERROR, "User cancels the operation "));
    EXPECT_TRUE(server.WaitFinished());
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    // One question for each of the two refusals, and none before the stored password was tried.
    EXPECT_EQ(window.Count(WM_FTP_ASYNC_REQUEST), 2u);
}

// A quiet job has nobody to ask: the stored (empty) password goes, and a
// refusal ends the logon instead of repeating the same password.
TEST_F(Logon, QuietJobSendsStoredPasswordAndFailsOnRefusal) {
    MainWindowStandIn window;
    window.SetQuietJob(true, false, "Job");
    ScriptedFtpServer server;
    server.Reply("220 Ready");
    // With an empty password the command is the bare word "PASS". The single PASS in the script
    // also proves that the refusal is not followed by another try.
    Script(server, {{"USER user", "331 Password"}, {"PASS", "530 Login incorrect"}});
    server.ExpectClose();
    server.Start();
    EngineSession session(window);
    ASSERT_TRUE(session.Start(Direct(server, ""), kTransferSession));
    ASSERT_TRUE(session.WaitEnded());
    EXPECT_TRUE(server.WaitFinished());
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "Fail Connect: " + HostText(server)));
    EXPECT_EQ(window.Count(WM_FTP_ASYNC_REQUEST), 0u);
}

// The server speaks while the user is being asked: the logon ends, and the
// late answer sends nothing.
TEST_F(Logon, ReplyDuringQuestionEndsLogon) {
    MainWindowStandIn window;
    ScriptedFtpServer server;
    // Paced, so that the extra reply arrives after the question went out.
    server.Reply("220 Ready").Expect("USER user").Reply("331 Password").ReplyBytewise("200 Still there?");
    server.ExpectClose();
    server.Start();
    EngineSession session(window);
    ASSERT_TRUE(session.Start(Direct(server, ""), kTransferSession));
    // Owned by the test until it is posted, so a failed check in between still frees it.
    std::unique_ptr<CAsyncRequestData> request(session.WaitRequest());
    ASSERT_NE(request, nullptr);
    // Waiting for this line first makes sure that the logon has already failed when the answer is
    // posted.
    ASSERT_TRUE(session.WaitLine(WM_FTP_LOG_ERROR, "Fail to connect!"));
    static_cast<CNeedPassRequestData*>(request.get())->Password = "late";
    // The engine may have ended by now: a post to its ended thread frees the
    // request itself, so it is posted here and never deleted twice.
    win::PostThreadMessage(session.EngineThreadId(), WM_FTP_REQUEST_ANSWER, 1,
                           reinterpret_cast<win::LPARAM>(request.release()));
    ASSERT_TRUE(session.WaitEnded());
    EXPECT_TRUE(server.WaitFinished());
    // "PASS late" would show up here if the late answer were still acted on.
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"USER user"});
}

// ---- AUTH TLS

TEST_F(Logon, RefusedAuthTlsEndsBeforeUser) {
    MainWindowStandIn window;
    ScriptedFtpServer server;
    server.Reply("220 Ready").Expect("AUTH TLS").Reply("534 Not now").ExpectClose();
    server.Start();
    SiteInfo site = Direct(server);
    site.Protocol = kProtocolAuthTls;
    EngineSession session(window);
    ASSERT_TRUE(session.Start(site, kTransferSession));
    ASSERT_TRUE(session.WaitEnded());
    EXPECT_TRUE(server.WaitFinished());
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"AUTH TLS"});
    EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "Fail to connect!"));
    // The layer is started only after the server has agreed to AUTH TLS, so a refusal must leave
    // the count at zero.
    EXPECT_EQ(g_tls.starts, 0);
}

TEST_F(Logon, TlsStartFailureEndsLogon) {
    const struct {
        int result;
        const char* line;
    } cases[] = {{kStartTlsNoLibrary, "Can't load SSL libraries."}, {kStartTlsInitFailed, "Can't initialize SSL library"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Set before the session starts, as the layer reads it during the logon. SetUp restores it
        // for the next test.
        g_tls.startResult = c.result;
        MainWindowStandIn window;
        ScriptedFtpServer server;
        server.Reply("220 Ready").Expect("AUTH TLS").Reply("234 Go ahead").ExpectClose();
        server.Start();
        SiteInfo site = Direct(server);
        site.Protocol = kProtocolAuthTls;
        EngineSession session(window);
        ASSERT_TRUE(session.Start(site, kTransferSession));
        ASSERT_TRUE(session.WaitEnded());
        EXPECT_TRUE(server.WaitFinished());
        // The server has already agreed with 234 when the start fails. The list shows that the
        // logon does not fall back to sending USER over the unprotected connection.
        EXPECT_EQ(server.Commands(), std::vector<std::string>{"AUTH TLS"});
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, c.line));
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "Fail to connect!"));
    }
}

// After the handshake the logon goes on with USER; the data channel is
// protected only when PROT P is accepted.
TEST_F(Logon, AuthTlsHandshakeThenLogonAndProt) {
    const struct {
        const char* protReply;
        bool protectedData;
    } cases[] = {{"200 Protection set", true}, {"536 Not supported", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protReply);
        // The fixture resets the count once per test, but this loop checks for exactly one start
        // in each case.
        g_tls.starts = 0;
        MainWindowStandIn window;
        ScriptedFtpServer server;
        server.Reply("220 Ready").Expect("AUTH TLS").Reply("234 Go ahead");
        // The layer passes data through unchanged, so the scripted server can go on reading plain
        // commands after the handshake.
        Script(server, {{"USER user", "331 Password"}, {"PASS s3cret", "230 In"}});
        ScriptCapabilities(server);
        // These two follow FEAT and are expected only with TLS. The other tests script no PBSZ or
        // PROT, so sending them there would fail the script.
        Script(server, {{"PBSZ 0", "200 PBSZ=0"}, {"PROT P", c.protReply}});
        server.ExpectClose();
        server.Start();
        SiteInfo site = Direct(server);
        site.Protocol = kProtocolAuthTls;
        EngineSession session(window);
        ASSERT_TRUE(session.Start(site, kTransferSession));
        ASSERT_TRUE(session.WaitEnded());
        EXPECT_TRUE(server.WaitFinished());
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        EXPECT_EQ(g_tls.starts, 1);
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "SSL connection established. Waiting for welcome message..."));
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + HostText(server)));
        EXPECT_EQ(LastCapabilities().dataProtected, c.protectedData);
        // A refusal is said in the session log: the data then goes unprotected.
        EXPECT_EQ(session.HasLine(WM_FTP_LOG_STATUS, "Server refused PROT P: data connections are not protected"),
                  !c.protectedData);
    }
}

// The certificate question goes to the user; the answer goes back into the
// TLS layer, which then completes the handshake or rejects the server.
TEST_F(Logon, CertificateQuestionIsAnsweredIntoTheLayer) {
    // Both answers take the same path up to the question; the server's script then differs. With
    // trust the logon continues, without it the connection must close right after the 234, before
    // any USER.
    for (int trust : {1, 0}) {
        SCOPED_TRACE(trust);
        g_tls.mode = TlsMode::Verify;
        // Reset for each pass, because each one checks for exactly one answer.
        g_tls.answers = 0;
        MainWindowStandIn window;
        ScriptedFtpServer server;
        server.Reply("220 Ready").Expect("AUTH TLS").Reply("234 Go ahead");
        if (trust) {
            Script(server, {{"USER user", "230 In"}});
            ScriptCapabilities(server);
            Script(server, {{"PBSZ 0", "200 PBSZ=0"}, {"PROT P", "200 Ok"}});
        }
        server.ExpectClose();
        server.Start();
        SiteInfo site = Direct(server);
        site.Protocol = kProtocolAuthTls;
        EngineSession session(window);
        ASSERT_TRUE(session.Start(site, kTransferSession));

        // The request is raised by the verify notice of TestTlsLayer. Its certificate comes from
        // ReadPeerCertificate, so the name checked below shows that the data travelled from the
        // layer to the window.
        auto* request = dynamic_cast<CVerifyCertRequestData*>(session.WaitRequest());
        ASSERT_NE(request, nullptr);
        ASSERT_NE(request->Certificate, nullptr);
        EXPECT_STREQ(request->Certificate->Subject.CommonName, "test.example");
        EXPECT_EQ(request->Engine, session.Engine());
        session.Answer(request, trust);

        if (trust) {
            ASSERT_TRUE(session.WaitEnded());
        } else {
            EXPECT_TRUE(session.WaitLine(WM_FTP_LOG_ERROR, "User cancels the operation "));
        }
        EXPECT_TRUE(server.WaitFinished());
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        EXPECT_EQ(g_tls.answers, 1);
        // Ties the answer to the question: the 7 put into the certificate record has to return
        // unchanged.
        EXPECT_EQ(g_tls.answerCounter, TestTlsLayer::kCounter);
        EXPECT_EQ(g_tls.answerKind, 2);
        EXPECT_EQ(g_tls.answerTrust, trust);
        if (trust) {
            EXPECT_TRUE(LastCapabilities().loggedOn);
        } else {
            EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "Peer certificate rejected"));
            EXPECT_TRUE(session.HasLine(WM_FTP_LOG_ERROR, "User cancels the operation "));
        }
    }
}

// ---- proxy layer notices

TEST_F(Logon, ProxyNoticesAreLogged) {
    // Two notices share one log line. The proxy's own text, if there is one, follows as a line of
    // its own, so "403 Forbidden" gives two lines and a null text gives one. The listening notice
    // logs nothing, not even the text that comes with it.
    const struct {
        int notice;
        const char* text; // the proxy's own
        std::vector<std::string> lines;
    } cases[] = {
        {kProxyNoticeCantConnect, nullptr, {"Proxy request failed, can't connect through proxy server"}},
        {kProxyNoticeRequestFailed, "403 Forbidden",
         {"Proxy request failed, can't connect through proxy server", "403 Forbidden"}},
        {kProxyNoticeRequestFailed, nullptr, {"Proxy request failed, can't connect through proxy server"}},
        {kProxyNoticeAuthTypeUnknown, nullptr, {"Required authtype reported by proxy server is unknown or not supported"}},
        {kProxyNoticeAuthFailed, nullptr, {"Authentication failed"}},
        {kProxyNoticeAuthRequired, nullptr, {"Proxy requires authentication"}},
        {kProxyNoticeCantResolveHost, nullptr, {"Can't resolve host of proxy server"}},
        {kProxyNoticeListening, "ignored", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        // Notice and text have to be set before the session starts, because the layer reads them
        // when it connects.
        g_proxy.notice = c.notice;
        {
            std::lock_guard<std::mutex> hold(g_proxy.lock);
            g_proxy.text = c.text ? c.text : "";
        }
        MainWindowStandIn window;
        ScriptedFtpServer server;
        server.Reply("220 Ready");
        Script(server, {{"USER user", "230 In"}});
        ScriptCapabilities(server);
        server.ExpectClose();
        server.Start();
        SiteInfo site = Direct(server);
        // Setting a SOCKS type brings the proxy layer into the connection. Nothing has to listen
        // on port 1080, because TestProxyLayer ignores the proxy address and connects directly.
        site.SocksType = kSocks4;
        site.SocksHost = "127.0.0.1";
        site.SocksPort = 1080;
        EngineSession session(window);
        ASSERT_TRUE(session.Start(site, kTransferSession));
        ASSERT_TRUE(session.WaitEnded());
        EXPECT_TRUE(server.WaitFinished());
        std::vector<std::string> expected = c.lines;
        expected.push_back("Disconnect: " + HostText(server));
        // Compares the complete list of error lines, in order. A stray line, such as the text of
        // the state notice, would fail the test just as a missing one would.
        EXPECT_EQ(session.Lines(WM_FTP_LOG_ERROR), expected);
    }
}

// ---- capabilities

TEST_F(Logon, FeatDecidesCapabilities) {
    // SYST and REST 0 get the same replies in every case, so the differences come from FEAT and
    // the site's UTF-8 setting. Without FEAT, size and rest stay on and no line is logged. A list
    // without REST STREAM turns rest off although REST 0 was answered with 350. UTF-8 is used only
    // if the server lists it and the site wants it: the third case has serverUtf8 true and useUtf8
    // false.
    const struct {
        const char* name;
        std::string feat;
        int siteUtf8;
        Capabilities caps; // size, mdtm, rest, modeZ, serverUtf8, useUtf8
        std::vector<std::string> lines;
    } cases[] = {
        {"the usual list",
         "211-Features:\r\n MDTM\r\n SIZE\r\n REST STREAM\r\n UTF8\r\n211 End",
         1,
         {true, true, true, false, true, true, false, true},
         {"Resume transfer allowed", "Set file time allowed"}},
        {"no FEAT", "500 Unknown command", 1, {true, false, true, false, false, false, false, true}, {}},
        {"compression only, account without UTF-8",
         "211-Features:\r\n MODE Z\r\n UTF8\r\n211 End",
         0,
         {false, false, false, true, true, false, false, true},
         {"Resume transfer not allowed", "Set file time not allowed"}},
        {"lower case", "211-Features:\r\n size\r\n mdtm\r\n rest stream\r\n211 End", 0,
         {true, true, true, false, false, false, false, true}, {"Resume transfer allowed", "Set file time allowed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowStandIn window;
        ScriptedFtpServer server;
        server.Reply("220 Ready");
        Script(server, {{"USER user", "331 Password"}, {"PASS s3cret", "230 In"}});
        ScriptCapabilities(server, c.feat);
        server.ExpectClose();
        server.Start();
        SiteInfo site = Direct(server);
        site.Utf8 = c.siteUtf8;
        EngineSession session(window);
        ASSERT_TRUE(session.Start(site, kTransferSession));
        ASSERT_TRUE(session.WaitEnded());
        EXPECT_TRUE(server.WaitFinished());
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});

        Capabilities got = LastCapabilities();
        EXPECT_EQ(got.size, c.caps.size);
        EXPECT_EQ(got.mdtm, c.caps.mdtm);
        EXPECT_EQ(got.rest, c.caps.rest);
        EXPECT_EQ(got.modeZ, c.caps.modeZ);
        EXPECT_EQ(got.serverUtf8, c.caps.serverUtf8);
        EXPECT_EQ(got.useUtf8, c.caps.useUtf8);
        EXPECT_FALSE(got.dataProtected);
        std::vector<std::string> lines;
        // The search text with its leading space matches both "transfer allowed" and "transfer not
        // allowed", so either outcome is collected, while unrelated status lines are left out.
        for (const std::string& line : session.Lines(WM_FTP_LOG_STATUS))
            if (line.find(" allowed") != std::string::npos)
                lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(window.ConnectSounds(), 1);
        // A transfer session reports its logon with a message of its own; the browse test below
        // expects WM_FTP_LOG_LOGGED_ON instead.
        EXPECT_EQ(window.Count(WM_FTP_LOG_LOGGED_ON_TRANSFER), 1u);
    }
}

// A browse session tells the main window it is logged on and lists its
// start folder first, or asks where it is.
TEST_F(Logon, BrowseSessionStartsWithItsFolder) {
    const struct {
        const char* suffix;
        const char* first;
    } cases[] = {{"/pub/in", "CWD /pub/in/"}, {"", "PWD"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        MainWindowStandIn window;
        ScriptedFtpServer server;
        server.Reply("220 Ready");
        Script(server, {{"USER user", "230 In"}});
        ScriptCapabilities(server);
        // The refusal gives the test a known last reply to wait for, after which the script has
        // nothing more to say.
        Script(server, {{c.first, "550 No such folder"}});
        server.Start();
        SiteInfo site = Direct(server);
        site.Host += c.suffix;
        EngineSession session(window);
        ASSERT_TRUE(session.Start(site, kBrowseSession));
        // The reply is logged without its code, so the line is the text after "550 ". The test
        // waits for it because a browse session does not end on its own.
        ASSERT_TRUE(session.WaitLine(WM_FTP_LOG_REPLY, "No such folder"));
        EXPECT_TRUE(server.WaitFinished());
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        std::vector<hrbl::testing::ReceivedMessage> loggedOn = window.Received(WM_FTP_LOG_LOGGED_ON);
        ASSERT_EQ(loggedOn.size(), 1u);
        // The message must carry a non-zero wParam for the window to work with.
        EXPECT_NE(loggedOn[0].wParam, 0u);
        EXPECT_EQ(window.ConnectSounds(), 1);
        // No close was scripted for the server, so the test ends the session itself before the
        // case's objects go away.
        session.Stop();
    }
}

} // namespace
