// The scripted FTP server and proxy, driven by a plain client: the script
// runs step by step, odd replies arrive as written, data connections open
// both ways, and whatever strays from the script is reported.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/integration/probeclient.h"
#include "tests/support/scriptedftp.h"

namespace hrbl::testing {
namespace {

using ::testing::ElementsAre;

// A listener on 127.0.0.1 for active-mode data connections.
struct ActiveListener {
    int fd = -1;
    int port = 0;
    ActiveListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialising leaves sin_port at 0, so the kernel picks a free port at bind and the
        // test never depends on a fixed one.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // In and out: getsockname needs the buffer size here beforehand and overwrites it with the
        // size it filled in.
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // By now address holds the port the kernel picked, in network byte order. Since listen has
        // already run, a peer may connect as soon as it learns this number.
        port = ntohs(address.sin_port);
    }
    ~ActiveListener() { ::close(fd); }
    int Accept() {
        // Polling first bounds the wait: if nobody connects within ten seconds the result is -1,
        // where a bare accept would hang the test. The caller takes over the descriptor returned.
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 10000) == 1 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
};

// Takes the port out of an EPSV reply. In "229 ok (|||50123|)" the offset of 4 skips "(|||", and
// atoi stops at the closing bar, giving 50123. A reply without the marker gives 0.
int ExtendedPassivePort(const std::string& reply) {
    std::size_t open = reply.find("(|||");
    return open == std::string::npos ? 0 : std::atoi(reply.c_str() + open + 4);
}

TEST(ScriptedFtpServer, RunsASessionWithOddRepliesDataBothWaysAnd421) {
    const std::string listing = "-rw-r--r-- 1 owner group 5 Jan 01 2024 a.bin\r\n";
    ScriptedFtpServer server;
    // The steps run in the order written, so the client below has to follow them exactly. In the
    // greeting only "220" followed by a space ends the reply; the indented line and the one
    // without a code belong to its text.
    server.ReplyBytewise("220-Welcome\r\n an indented line\r\nno code at all\r\n220 ready")
        .Expect("USER ftptest").Reply("331 Password required")
        .Expect("PASS secret123").Reply("332 Need account")
        .Expect("ACCT acct1").Reply("230 Logged on")
        .ExpectPasv().Expect("LIST")
        .DataConnect() // accepted before the 150 goes out
        .Reply("150 Listing follows").DataSend(listing).DataClose().Reply("226 Done")
        .ExpectPort().Reply("200 PORT ok").Expect("RETR a.bin")
        .DataConnect().DataConnect() // the server connects twice; data goes on the second
        .Reply("150 Sending").DataSend("abcde").DataClose().Reply("226 Sent")
        .ExpectEpsv().Expect("STOR up.bin").Reply("150 Go ahead").DataReceive().Reply("226 Stored")
        .Expect("NOOP").Reply("421 Service not available, closing control connection").Close()
        .NextSession().Reply("220 again").Expect("QUIT").Reply("221 Goodbye");
    server.Start();

    ProbeConnection c;
    ASSERT_TRUE(c.Connect(server.Port()));
    // ReadReply hands back a multi-line reply as one string, with "\n" between the lines and no
    // line end after the last.
    EXPECT_EQ(c.ReadReply(), "220-Welcome\n an indented line\nno code at all\n220 ready");
    // The first element is spelled std::pair so that the list's type can be deduced; the bare
    // braces after it convert to that type.
    for (auto [command, code] : {std::pair{"USER ftptest", "331"}, {"PASS secret123", "332"}, {"ACCT acct1", "230"}}) {
        ASSERT_TRUE(c.SendLine(command));
        EXPECT_EQ(c.ReadReply().substr(0, 3), code) << command;
    }

    ASSERT_TRUE(c.SendLine("PASV"));
    std::string reply = c.ReadReply();
    ProbeConnection passive;
    // The data connection must be up before LIST is read for its answer: the script waits at
    // DataConnect before sending the 150, so a client that read the 150 first would wait for ever
    // on a server waiting for it.
    ASSERT_TRUE(passive.Connect(PassivePort(reply))) << reply;
    ASSERT_TRUE(c.SendLine("LIST"));
    EXPECT_EQ(c.ReadReply(), "150 Listing follows");
    // ReadAll ends when the server closes the data connection, which the script does before it
    // sends the 226.
    EXPECT_EQ(passive.ReadAll(), listing);
    EXPECT_EQ(c.ReadReply(), "226 Done");

    ActiveListener active;
    // PORT carries the port as two decimal bytes, high byte first. Port 50123 is sent as 195,203,
    // since 195 * 256 + 203 = 50123.
    ASSERT_TRUE(c.SendLine("PORT 127,0,0,1," + std::to_string(active.port / 256) + "," +
                           std::to_string(active.port % 256)));
    EXPECT_EQ(c.ReadReply(), "200 PORT ok");
    ASSERT_TRUE(c.SendLine("RETR a.bin"));
    ProbeConnection first, second;
    // Connections are accepted in the order they were made, so first and second match the two
    // DataConnect steps. Both come before the 150 in the script.
    first.Adopt(active.Accept());
    second.Adopt(active.Accept());
    EXPECT_EQ(c.ReadReply(), "150 Sending");
    EXPECT_EQ(second.ReadAll(), "abcde");
    // Nothing arrived on the earlier connection, which shows that DataSend used only the later
    // one.
    EXPECT_EQ(first.ReadAll(), "");
    EXPECT_EQ(c.ReadReply(), "226 Sent");

    ASSERT_TRUE(c.SendLine("EPSV"));
    reply = c.ReadReply();
    ProbeConnection upload;
    ASSERT_TRUE(upload.Connect(ExtendedPassivePort(reply))) << reply;
    ASSERT_TRUE(c.SendLine("STOR up.bin"));
    EXPECT_EQ(c.ReadReply(), "150 Go ahead");
    ASSERT_TRUE(upload.SendBytes("uploaded bytes"));
    // In an upload the end of the file is marked by closing the data connection. Without this the
    // server would go on receiving and the 226 would never come.
    upload.Close();
    EXPECT_EQ(c.ReadReply(), "226 Stored");

    ASSERT_TRUE(c.SendLine("NOOP"));
    EXPECT_EQ(c.ReadReply().substr(0, 4), "421 ");
    EXPECT_EQ(c.ReadReply(), ""); // the server closed
    // The same client object connects again, and this connection is served by the steps after
    // NextSession.
    ASSERT_TRUE(c.Connect(server.Port()));
    EXPECT_EQ(c.ReadReply(), "220 again");
    ASSERT_TRUE(c.SendLine("QUIT"));
    EXPECT_EQ(c.ReadReply(), "221 Goodbye");

    // Waiting for the script to end comes before looking at what the server gathered. On failure
    // the message lists what strayed.
    EXPECT_TRUE(server.WaitFinished()) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.DataReceived(), "uploaded bytes");
    // The list runs on across both sessions: QUIT was sent on the second connection and still
    // follows NOOP.
    EXPECT_THAT(server.Commands(),
                ElementsAre("USER ftptest", "PASS secret123", "ACCT acct1", "PASV", "LIST",
                            "PORT 127,0,0,1," + std::to_string(active.port / 256) + "," +
                                std::to_string(active.port % 256),
                            "RETR a.bin", "EPSV", "STOR up.bin", "NOOP", "QUIT"));
}

TEST(ScriptedFtpServer, SilenceRecordsCommandsAndAnswersNone) {
    ScriptedFtpServer server;
    server.Reply("220 hello").Expect("USER a").Silence();
    server.Start();
    ProbeConnection c;
    ASSERT_TRUE(c.Connect(server.Port()));
    EXPECT_EQ(c.ReadReply(), "220 hello");
    // This matches the Expect step, and the PASS after it falls under Silence. Neither gets a
    // reply, so the test must not try to read one here.
    ASSERT_TRUE(c.SendLine("USER a"));
    ASSERT_TRUE(c.SendLine("PASS b"));
    c.Close();
    // Closing the client is enough to finish a script that ends in Silence, and the extra PASS
    // does not count as a failure.
    EXPECT_TRUE(server.WaitFinished()) << ::testing::PrintToString(server.Failures());
    EXPECT_THAT(server.Commands(), ElementsAre("USER a", "PASS b"));
}

TEST(ScriptedFtpServer, ReportsCommandsOffTheScript) {
    // A wrong command ends the script and the connection at once.
    ScriptedFtpServer strict;
    strict.Reply("220 hi").Expect("USER a").Reply("331 ok");
    strict.Start();
    ProbeConnection c;
    ASSERT_TRUE(c.Connect(strict.Port()));
    EXPECT_EQ(c.ReadReply(), "220 hi");
    ASSERT_TRUE(c.SendLine("USER b"));
    // The empty string means the connection ended without any reply: neither the 331 of the script
    // nor an error code was sent.
    EXPECT_EQ(c.ReadReply(), "");
    EXPECT_FALSE(strict.WaitFinished());
    EXPECT_THAT(strict.Failures(), ElementsAre("expected \"USER a\", got \"USER b\""));

    // After the last step only QUIT is expected.
    ScriptedFtpServer ended;
    ended.Reply("220 hi");
    ended.Start();
    // The strict server has dropped c, so the same object can be used for the next server.
    ASSERT_TRUE(c.Connect(ended.Port()));
    EXPECT_EQ(c.ReadReply(), "220 hi");
    ASSERT_TRUE(c.SendLine("NOOP"));
    // Unlike a wrong command in mid-script, a stray one after the last step is answered with a 500
    // and the connection stays open, so QUIT still works.
    EXPECT_EQ(c.ReadReply().substr(0, 4), "500 ");
    ASSERT_TRUE(c.SendLine("QUIT"));
    EXPECT_EQ(c.ReadReply(), "221 Goodbye");
    EXPECT_THAT(ended.Failures(), ElementsAre("unscripted command \"NOOP\""));
}

// The far end of a tunnel.
void ScriptTarget(ScriptedFtpServer& target) {
    // The target is started here too, so a caller can pass its port to the proxy straight away.
    target.Reply("220 through the tunnel").Expect("QUIT").Reply("221 bye");
    target.Start();
}

// One row of the BIND test. The two last fields go together: -1 with an empty refusal, or a code
// with the text that reports it, such as 91 with "status 91".
struct BindCase {
    const char* name;
    SocksVersion version;
    int bindStatus; // -1: granted
    const char* refusal;
};

// GoogleTest finds this overload by argument type and shows the name in its output instead of the
// raw bytes of the struct.
void PrintTo(const BindCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptedProxyBind : public ::testing::TestWithParam<BindCase> {};

TEST_P(ScriptedProxyBind, ListensForTheServerOrRefusesWithItsCode) {
    const BindCase& param = GetParam();
    ProxyScript script;
    script.bindStatus = param.bindStatus;
    ScriptedProxy proxy(script);
    ProbeConnection c;
    ASSERT_TRUE(c.Connect(proxy.Port()));
    // Command 2 is BIND in both SOCKS versions; command 1, used further down, is CONNECT.
    SocksAnswer first = SocksRequest(c, param.version, 2, "127.0.0.1", 21);
    EXPECT_EQ(first.refusal, param.refusal);
    if (!first.refusal.empty())
        return;
    // The server side of an active-mode transfer connects to the proxy's port.
    ProbeConnection server;
    // BIND is answered twice: the first answer names the port the proxy listens on, the second
    // comes once somebody has connected there. Asking for the second before this line would block.
    ASSERT_TRUE(server.Connect(first.boundPort));
    SocksAnswer second = SocksReply(c, param.version);
    EXPECT_EQ(second.refusal, "");
    ASSERT_TRUE(server.SendBytes("listing through BIND"));
    server.Close();
    // After the second answer the control connection itself carries the data, and closing the
    // server side lets ReadAll end.
    EXPECT_EQ(c.ReadAll(), "listing through BIND");
    // This must be an ASSERT, because the lines after it index the first element.
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].command, 2);
    EXPECT_TRUE(proxy.Requests()[0].granted);
}

INSTANTIATE_TEST_SUITE_P(Scripted, ScriptedProxyBind,
                         ::testing::Values(BindCase{"Socks4", SocksVersion::V4, -1, ""},
                                           BindCase{"Socks5", SocksVersion::V5, -1, ""},
                                           BindCase{"Socks4Refused", SocksVersion::V4, 91, "status 91"},
                                           BindCase{"Socks5Refused", SocksVersion::V5, 7, "reply 7"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedProxy, Socks5ReplyWithADomainNameIsReadToItsEnd) {
    ScriptedFtpServer target;
    ScriptTarget(target);
    ProxyScript script;
    script.socks5ReplyDomain = "proxy.local"; // 11 characters: an 18-byte reply
    ScriptedProxy proxy(script);
    ProbeConnection c;
    ASSERT_TRUE(c.Connect(proxy.Port()));
    SocksAnswer answer = SocksRequest(c, SocksVersion::V5, 1, "127.0.0.1", target.Port());
    EXPECT_EQ(answer.refusal, "");
    // 4 bytes of header, 1 for the name's length, 11 for the name and 2 for the port make 18. A
    // reply with an IPv4 address has 10.
    EXPECT_EQ(answer.replyBytes, 18u);
    // A client that took only 10 bytes of the reply would find the other 8 in front of this
    // greeting.
    EXPECT_EQ(c.ReadReply(), "220 through the tunnel");
    ASSERT_TRUE(c.SendLine("QUIT"));
    EXPECT_EQ(c.ReadReply(), "221 bye");
}

TEST(ScriptedProxy, AnswersWhatTheScriptSays) {
    struct Row {
        ProxyScript script;
        SocksVersion version;
        const char* refusal;
    };
    // nonLoopback keeps its defaults, and its negative connectStatus means that the script itself
    // asks for no refusal.
    ProxyScript socks4, socks5, nonLoopback;
    socks4.connectStatus = 92;
    socks5.connectStatus = 5;
    const Row socksRows[] = {{socks4, SocksVersion::V4, "status 92"},
                             {socks5, SocksVersion::V5, "reply 5"},
                             // Never connects outside loopback: refused by rule.
                             {nonLoopback, SocksVersion::V5, "reply 2"}};
    for (const Row& row : socksRows) {
        ScriptedProxy proxy(row.script);
        ProbeConnection c;
        ASSERT_TRUE(c.Connect(proxy.Port()));
        // Only the row without a scripted status gets an outside address, one reserved for
        // documentation. The rows with 92 and 5 stay on loopback, so their refusal can come only
        // from the script.
        const char* host = row.script.connectStatus < 0 ? "192.0.2.1" : "127.0.0.1";
        EXPECT_EQ(SocksRequest(c, row.version, 1, host, 21).refusal, row.refusal);
    }

    ProxyScript status, raw;
    status.httpStatus = "HTTP/1.0 407 Go away";
    raw.rawReply = "SSH-2.0-nothing like HTTP\r\n\r\n";
    for (const auto& [script, line] : {std::pair{status, "HTTP/1.0 407 Go away"}, {raw, "SSH-2.0-nothing like HTTP"}}) {
        ScriptedProxy proxy(script);
        ProbeConnection c;
        ASSERT_TRUE(c.Connect(proxy.Port()));
        // HttpConnect gives back the first line without its line end, whether or not it looks like
        // HTTP.
        EXPECT_EQ(HttpConnect(c, "127.0.0.1", 21), line);
    }
}

} // namespace
} // namespace hrbl::testing
