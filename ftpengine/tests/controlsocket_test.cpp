// The control connection against the scripted server, through a real
// engine session: reply lines and multi-line replies however they are
// split, masked passwords, the reply time-out, keep-alive, an endless reply
// line or multi-line reply, long replies cut in the log, the ways a session
// ends, the local port range and the host text.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/scriptedftp.h"

using hrbl::testing::EngineSession;
using hrbl::testing::LoopbackSite;
using hrbl::testing::MainWindowStandIn;
using hrbl::testing::ScriptedFtpServer;

namespace {

// The password has to be a string that turns up in no other expected text, because the log test
// searches every message for it.
constexpr const char* kUser = "me";
constexpr const char* kPassword = "pw-secret";

// USER, PASS and the capability sequence after a greeting the test sent.
void ScriptLogon(ScriptedFtpServer& server) {
    // Lines given to Reply() carry no line end, while those given to Send() bring their own CRLF.
    // The entries have to be queued in the order the engine sends its commands.
    server.Expect(std::string("USER ") + kUser).Reply("331 Password required");
    server.Expect(std::string("PASS ") + kPassword).Reply("230 Logged in");
    server.Expect("SYST").Reply("215 UNIX Type: L8");
    server.Expect("REST 0").Reply("350 Restarting at 0");
    server.Expect("FEAT").Reply("211-Features:\r\n SIZE\r\n REST STREAM\r\n211 End");
}

// A browse session's first listing, stopped before the data connection so
// that the session is idle.
void ScriptIdleBrowse(ScriptedFtpServer& server) {
    // The 504 to TYPE A makes the listing give up, which logs one "Fail FTP Command" line. The
    // keep-alive test counts on exactly that one.
    server.Expect("PWD").Reply("257 \"/home\" is the current directory");
    server.Expect("TYPE A").Reply("504 Not now");
}

// Each test gets its own window, server and session. A test queues the whole server script first,
// then starts the server, then the session, and finally waits for log lines in the window.
class ControlConnection : public ::testing::Test {
protected:
    // Some tests call this before m_server.Start(), so the server must already know its port by
    // then.
    SiteInfo Site() { return LoopbackSite(m_server.Port(), kUser, kPassword); }

    std::string HostText() { return "127.0.0.1:" + std::to_string(m_server.Port()); }

    // Every text any message carried, and every program-log line.
    std::vector<std::string> AllTexts() {
        std::vector<std::string> texts;
        for (const auto& received : m_window.Received()) {
            texts.push_back(received.text1);
            texts.push_back(received.text2);
        }
        for (const auto& line : m_window.ProgramLog())
            texts.push_back(line.text);
        return texts;
    }

    // Called last by tests whose script runs to its end. Those that finish in Silence() leave it
    // out. The checks are EXPECT and not ASSERT, so a script that got stuck still goes on to list
    // its failures.
    void ExpectScriptPassed() {
        // The engine sends to the stand-in: serve it while the script runs.
        EXPECT_TRUE(m_window.WaitUntil([&] { return m_server.Finished(); }, 30000));
        EXPECT_TRUE(m_server.WaitFinished());
        std::vector<std::string> failures = m_server.Failures();
        for (const std::string& failure : failures)
            ADD_FAILURE() << failure;
        // The program log is printed only when the script failed. No line end is added, since the
        // logged lines bring their own "\r\n".
        if (!failures.empty())
            for (const auto& line : m_window.ProgramLog())
                std::cerr << "  log: " << line.text;
    }

    // The order of these members matters: the session is built on the window, so it must be
    // declared after it. Destruction runs in reverse, which ends the session before the server and
    // the window go away.
    MainWindowStandIn m_window;
    ScriptedFtpServer m_server;
    EngineSession m_session{m_window};
};

// The name becomes the suffix of the test name, so it must be unique and made of letters and
// digits. The script is a plain function pointer, so the lambdas below cannot capture anything.
struct GreetingCase {
    const char* name;
    void (*script)(ScriptedFtpServer&);
};

// GoogleTest finds this by argument-dependent lookup and prints the case name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const GreetingCase& c, std::ostream* os) {
    *os << c.name;
}

class Greeting : public ControlConnection, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(Greeting, AMultiLineGreetingIsOneReplyHoweverItArrives) {
    GetParam().script(m_server);
    ScriptLogon(m_server);
    ScriptIdleBrowse(m_server);
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    // The log holds the reply as one text: the "220-" and "220 " prefixes are gone and the lines
    // are joined by a single line feed.
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_REPLY, "Welcome\nsecond line\nready"));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Connected: " + HostText()));
    ExpectScriptPassed();
}

INSTANTIATE_TEST_SUITE_P(
    Splits, Greeting,
    ::testing::Values(
        GreetingCase{"OneBlock",
                     [](ScriptedFtpServer& s) { s.Send("220-Welcome\r\n220-second line\r\n220 ready\r\n"); }},
        GreetingCase{"Bytewise",
                     [](ScriptedFtpServer& s) { s.ReplyBytewise("220-Welcome\r\n220-second line\r\n220 ready"); }},
        GreetingCase{"SplitInLines",
                     [](ScriptedFtpServer& s) {
                         // One break falls inside the text of the first line and one inside the
                         // closing line, so neither "220-Wel" nor "220 re" may be taken for a
                         // complete line.
                         s.Send("220-Wel").Send("come\r\n220-second line\r\n220 re").Send("ady\r\n");
                     }}),
    [](const ::testing::TestParamInfo<GreetingCase>& info) { return std::string(info.param.name); });

TEST_F(ControlConnection, ContinuationLinesAndAForeignCodeInsideAMultiLineReply) {
    // The first USER meets a reply with indented and bare continuation lines;
    // the account then logs on without a password.
    m_server.Reply("220 ready");
    // A 230 straight after USER means no PASS is expected. Only "230 done", with the same code and
    // a space, closes the reply. The log text loses the indentation but keeps the line without a
    // code.
    m_server.Expect(std::string("USER ") + kUser).Send("230-first\r\n  indented\r\nlogged in\r\n230 done\r\n");
    // If the engine kept waiting for a closing "215 " line here, REST 0 would never be sent and
    // the script would stall.
    m_server.Expect("SYST").Send("215-UNIX\r\n502 not this\r\n");
    m_server.Expect("REST 0").Reply("350 ok");
    m_server.Expect("FEAT").Reply("500 unknown");
    ScriptIdleBrowse(m_server);
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Connected: " + HostText()));
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_REPLY, "first\nindented\nlogged in\ndone"));
    // "502 not this" ends the open 215 reply on its own.
    EXPECT_TRUE(m_session.HasLine(WM_FTP_LOG_REPLY, "not this"));
    ExpectScriptPassed();
}

TEST_F(ControlConnection, PasswordsAndAccountsNeverReachALog) {
    SiteInfo site = Site();
    // The 332 after PASS asks for an account, so this value is needed to get through the logon,
    // and it gives the log a second secret to hide.
    site.Account = "acct-secret";
    m_server.Reply("220 ready");
    m_server.Expect(std::string("USER ") + kUser).Reply("331 Password required");
    m_server.Expect(std::string("PASS ") + kPassword).Reply("332 Account required");
    m_server.Expect("ACCT acct-secret").Reply("230 Logged in");
    m_server.Expect("SYST").Reply("215 UNIX");
    m_server.Expect("REST 0").Reply("350 ok");
    m_server.Expect("FEAT").Reply("500 unknown");
    ScriptIdleBrowse(m_server);
    m_server.Start();
    ASSERT_TRUE(m_session.Start(site));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Connected: " + HostText()));
    std::vector<std::string> commands = m_session.Commands();
    // The mask has eight stars while the password has 9 characters and the account 11, so it does
    // not give their length away. These checks also show that the commands were logged at all,
    // without which the search below would prove nothing.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS ********"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ACCT ********"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), std::string("USER ") + kUser), commands.end());
    for (const std::string& text : AllTexts()) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
        EXPECT_EQ(text.find("acct-secret"), std::string::npos) << text;
    }
    ExpectScriptPassed();
}

TEST_F(ControlConnection, ASilentServerRunsIntoTheReplyTimeout) {
    SiteInfo site = Site();
    // The greeting is answered, so the time-out strikes while waiting for the reply to USER. The
    // small value keeps the test short.
    site.Timeout = 1;
    m_server.Reply("220 ready");
    m_server.Expect(std::string("USER ") + kUser).Silence();
    m_server.Start();
    ASSERT_TRUE(m_session.Start(site));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Timeout detected!"));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Fail to connect!"));
}

TEST_F(ControlConnection, AnEndlessReplyLineFailsTheConnection) {
    // There is no line feed anywhere, so the line passes its limit without ever being complete.
    // Silence() follows instead of Close(), so that the failure comes from the limit and not from
    // a lost connection.
    m_server.Send(std::string(kMaxReplyLine + 4096, 'x'));
    m_server.Silence();
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Server reply line too long"));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Fail to connect!"));
}

TEST_F(ControlConnection, AnEndlessMultiLineReplyFailsTheConnection) {
    // Every line ends, the reply does not.
    const std::string line = "220-" + std::string(1000, 'g') + "\r\n";
    std::string greeting;
    // Twice the limit leaves a wide margin, so the limit is passed even if the codes and line ends
    // are not counted.
    while (greeting.size() < 2 * kMaxReplySize)
        greeting += line;
    m_server.Send(greeting);
    m_server.Silence();
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Server reply too long"));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Fail to connect!"));
    // The 64 extra characters leave room for the mark that tells how much was cut off.
    for (const std::string& text : AllTexts())
        EXPECT_LT(text.size(), kMaxLoggedReply + 64);
}

TEST_F(ControlConnection, ALongReplyIsTakenWholeAndLoggedCutWithAMark) {
    std::string greeting = "220-Welcome\r\n";
    // On the wire the greeting is 13 + 200 * 506 + 11 = 101224 bytes. It has to stay under
    // kMaxReplySize, or the connection would fail as in the test above.
    for (int i = 0; i < 200; ++i)
        greeting += "220-" + std::string(500, 'w') + "\r\n";
    m_server.Send(greeting + "220 ready\r\n");
    ScriptLogon(m_server);
    ScriptIdleBrowse(m_server);
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Connected: " + HostText()));
    const std::vector<std::string> replies = m_session.Lines(WM_FTP_LOG_REPLY);
    // rfind with position 0 can match only at the start, so this is a prefix test. It still finds
    // the reply after its end was cut.
    const auto welcome = std::find_if(replies.begin(), replies.end(),
                                      [](const std::string& r) { return r.rfind("Welcome\n", 0) == 0; });
    ASSERT_NE(welcome, replies.end());
    // "Welcome", 200 lines of 500 characters and "ready", each line after a line feed.
    const std::size_t whole = 7 + 200 * 501 + 1 + 5;
    // Comparing everything from kMaxLoggedReply on checks both the place of the cut and the number
    // in the mark. With a limit of 1000, for example, the mark would say 99213.
    EXPECT_EQ(welcome->substr(kMaxLoggedReply),
              " [... " + std::to_string(whole - kMaxLoggedReply) + " more bytes]");
    ExpectScriptPassed();
}

TEST_F(ControlConnection, AnIdleBrowseSessionSendsKeepAliveCommandsWhoseRepliesRunNoHandler) {
    EngineOptions options;
    // Equal ends leave no spread in the interval, and 1 makes the keep-alives come quickly. The
    // options are set before the session starts.
    options.IntervalLow = options.IntervalHigh = 1;
    m_window.SetOptions(options);
    m_server.Reply("220 ready");
    ScriptLogon(m_server);
    ScriptIdleBrowse(m_server);
    // The script accepts any of the three verbs, as the test does not fix which one is sent. An
    // error reply comes first, because a handler would report it as a failure; the second command
    // then shows that the session carried on.
    m_server.ExpectVerb("PWD|REST|TYPE").Reply("530 Not now");
    m_server.ExpectVerb("PWD|REST|TYPE").Reply("200 ok");
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    ExpectScriptPassed();
    // Only the listing gave up; the keep-alive replies reached no handler.
    std::vector<std::string> status = m_session.Lines(WM_FTP_LOG_STATUS);
    // The one line comes from the 504 to TYPE A. Had the 530 reached a handler, the count would be
    // 2.
    EXPECT_EQ(std::count_if(status.begin(), status.end(),
                            [](const std::string& l) { return l.rfind("Fail FTP Command", 0) == 0; }),
              1);
    EXPECT_TRUE(m_session.WaitIdle());
}

TEST_F(ControlConnection, A421MidSessionEndsIt) {
    m_server.Reply("220 ready");
    ScriptLogon(m_server);
    ScriptIdleBrowse(m_server);
    // No Expect() precedes this reply, so it arrives without a command to answer. Silence()
    // afterwards means that the session has to end because of the 421 and not because the server
    // closed.
    m_server.Reply("421 Service closing");
    m_server.Silence();
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Disconnect: " + HostText()));
    EXPECT_TRUE(m_session.WaitEnded());
}

TEST_F(ControlConnection, AServerCloseIsReported) {
    m_server.Reply("220 ready");
    ScriptLogon(m_server);
    ScriptIdleBrowse(m_server);
    // Closing without a 421 gives a different error text from the one in the test above.
    m_server.Close();
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Disconnected from server"));
    EXPECT_TRUE(m_session.WaitEnded());
}

TEST_F(ControlConnection, TheHostTextNamesTheStartFolderAndThePort) {
    SiteInfo site = Site();
    // The escaped backslash is a single character that parts the host from the start folder. The
    // folder "dir/sub" is then sent as "/dir/sub/", with a slash added at both ends.
    site.Host = "127.0.0.1\\dir/sub";
    m_server.Reply("220 ready");
    ScriptLogon(m_server);
    m_server.Expect("CWD /dir/sub/").Reply("550 No such folder");
    m_server.Start();
    ASSERT_TRUE(m_session.Start(site));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Fail FTP Command: No such folder"));
    // The expected text has the address and port but not the folder.
    EXPECT_TRUE(
        m_session.HasLine(WM_FTP_LOG_STATUS, "Connected with " + HostText() + ". Waiting for welcome message..."));
    ExpectScriptPassed();
}

TEST_F(ControlConnection, ATransferSessionWithoutCaptionLogsOnlyToTheProgramLog) {
    m_server.Reply("220 ready");
    ScriptLogon(m_server);
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site(), kTransferSession, ""));
    // Logged on with nothing to do: the session ends.
    ASSERT_TRUE(m_session.WaitEnded());
    ExpectScriptPassed();
    // A transfer session's log messages are the browse numbers shifted by kFtpTransferLogOffset,
    // so the shifted ones are counted.
    for (win::UINT message : {WM_FTP_LOG_STATUS, WM_FTP_LOG_ERROR, WM_FTP_LOG_REPLY, WM_FTP_LOG_COMMAND})
        EXPECT_EQ(m_window.Count(message + kFtpTransferLogOffset), 0u);
    std::vector<std::string> program;
    for (const auto& line : m_window.ProgramLog())
        program.push_back(line.text);
    EXPECT_NE(std::find(program.begin(), program.end(), "Connected: " + HostText() + "\r\n"), program.end());
}

TEST_F(ControlConnection, AnEmptyLocalPortRangeFailsAtOnce) {
    EngineOptions options;
    options.LimitRange = 1;
    // The upper end does not belong to the range, so 50000 to 50000 holds no port at all. The
    // server needs no script, since no connection is made.
    options.PortLow = options.PortHigh = 50000;
    m_window.SetOptions(options);
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Fail to create socket in the specified port range"));
    EXPECT_TRUE(m_window.WaitFor(WM_FTP_LOG_CONNECT_FAILED));
    EXPECT_TRUE(m_session.WaitEnded());
}

TEST_F(ControlConnection, ALocalPortRangeConnectsFromOneOfItsPorts) {
    EngineOptions options;
    options.LimitRange = 1;
    // Fresh ports: one left in TIME_WAIT by an earlier run cannot connect again.
    options.PortLow = hrbl::testing::FreeLoopbackPort();
    // With the upper end left out, this offers two ports: for a PortLow of 40000 they are 40000
    // and 40001.
    options.PortHigh = options.PortLow + 2;
    m_window.SetOptions(options);
    m_server.Reply("220 ready");
    ScriptLogon(m_server);
    ScriptIdleBrowse(m_server);
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Connected: " + HostText()));
    ExpectScriptPassed();
}

} // namespace
