// The proxy layer against the scripted SOCKS 4/4A/5 and HTTP CONNECT proxy:
// the requests each protocol sends, the tunnel that opens (the owner hears
// FD_CONNECT first and then moves data both ways), every failure as a notice
// followed by the failed event, listening through SOCKS BIND, and the
// Base64 text of the HTTP credentials.
//
// The owner socket lives on a loop thread and reads whatever arrives; the
// target the tunnel reaches is a plain socket of the test thread.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncproxysocketlayer.h"
#include "ftpengine/base64coding.h"
#include "ftpengine/tests/layertestsupport.h"
#include "tests/support/scriptedftp.h"

using hrbl::testing::LoopThread;
using hrbl::testing::ProxyScript;
using hrbl::testing::RunOn;
using hrbl::testing::ScriptedProxy;

namespace {

using hrbl::testing::LayerEvent;
using hrbl::testing::LayerNoticeCopy;
using Owner = hrbl::testing::LayerOwner;
using Peer = hrbl::testing::PlainPeer;

// What the owner heard of the proxy's listener (kProxyNoticeListening).
struct Listener {
    // The notice handler fills the record on the loop thread while the test asks for it from
    // outside, so both Heard functions take this lock before touching the two fields.
    std::mutex lock;
    bool heard = false;
    // Means something only once heard is true. The address is in network byte order, which is why
    // the tests pass it through ntohl before comparing.
    ProxyListenAddress where{};
};

// A loop thread with an owner and its proxy layer (made and deleted there).
class Proxied {
public:
    Proxied() {
        RunOn(loop, [this] {
            owner = std::make_unique<Owner>();
            layer = std::make_unique<ProxySocketLayer>();
            // The socket has to exist before the layer is attached, and the layer has to be
            // attached before a test calls Connect or Listen, or the call would go past the proxy.
            ASSERT_TRUE(owner->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, AF_INET));
            ASSERT_TRUE(owner->AttachLayer(layer.get()));
        });
    }
    ~Proxied() {
        RunOn(loop, [this] {
            // The owner was given the layer as a raw pointer, so it goes first, while the layer
            // still exists. Both go on the loop thread, where they were made.
            owner.reset();
            layer.reset();
        });
    }
    void Run(std::function<void()> job) { RunOn(loop, std::move(job)); }

    // Declared first, so it is built before the two pointers and destroyed after them; the
    // constructor and the destructor both run jobs on it.
    LoopThread loop;
    std::unique_ptr<Owner> owner;
    std::unique_ptr<ProxySocketLayer> layer;
};

// The record of the listening notice is the layer's, valid only while the
// owner handles the notice.
void Heard(Listener& listener, const LayerNotice& notice) {
    // The same handler also hears failure notices. The code is tested first because nParam2 is
    // read as a listening record only under that code, and the cast makes sure that a proxy layer
    // sent it.
    if (notice.nParam1 != kProxyNoticeListening || !dynamic_cast<ProxySocketLayer*>(notice.pLayer))
        return;
    std::lock_guard<std::mutex> hold(listener.lock);
    // The whole record is copied under the lock before heard is raised, so a reader that sees
    // heard as true also sees the complete address and port.
    listener.where = *reinterpret_cast<const ProxyListenAddress*>(notice.nParam2);
    listener.heard = true;
}

// Serves as a condition for Wait. It copies the record out on each call, even the zeroed one from
// before the notice, so the caller may use where only after a true result.
bool Heard(Listener& listener, ProxyListenAddress& where) {
    std::lock_guard<std::mutex> hold(listener.lock);
    where = listener.where;
    return listener.heard;
}

// Turns raw bytes into printable digits, so that a failed comparison of method lists can be read:
// the bytes 2 and 0 become "0200".
std::string Hex(const std::string& bytes) {
    std::string text;
    char part[4];
    // Unsigned matters for bytes from 0x80 up: a negative char would be widened to ffffffff, and
    // snprintf would cut that to "fff" instead of writing "ff".
    for (unsigned char c : bytes) {
        std::snprintf(part, sizeof part, "%02x", c);
        text += part;
    }
    return text;
}

const std::string kLongUser(30, 'u');
// With the 30-byte user and the colon between them this makes 30 + 1 + 42 = 73 bytes, or 100
// Base64 characters, more than one wrapped line of 72. The colon inside the password must survive
// too, as only the first colon ends the user.
const std::string kLongPassword = std::string(40, 'p') + ":x";

} // namespace

// ---- tunnels

TEST(ProxyLayer, OpensATunnelWithEachProtocol) {
    enum class Target { DottedHost, Name, Address };
    struct Case {
        const char* what;
        int type;
        Target target;
        std::string user, password; // the layer's, and the proxy's demand
        // When set, the proxy's reply gives the bound address as a name, whose length varies. The
        // layer has to consume all of it, or its tail would turn up in the tunnel.
        std::string replyDomain;
        const char* protocol;
        const char* host; // as the proxy received it
        // The method bytes the SOCKS 5 greeting must offer, where 0 is no authentication and 2 is
        // user and password. The cases build it with an explicit length because of the zero byte;
        // an empty text skips the check.
        std::string methods;
    };
    const Case cases[] = {
        {"SOCKS 4, dotted", kProxyTypeSocks4, Target::DottedHost, "", "", "", "socks4", "127.0.0.1", ""},
        {"SOCKS 4, name resolved here", kProxyTypeSocks4, Target::Name, "", "", "", "socks4", "127.0.0.1", ""},
        {"SOCKS 4A, dotted sent as a name", kProxyTypeSocks4A, Target::DottedHost, "", "", "", "socks4a",
         "127.0.0.1", ""},
        {"SOCKS 4A, name", kProxyTypeSocks4A, Target::Name, "", "", "", "socks4a", "localhost", ""},
        {"SOCKS 5, name", kProxyTypeSocks5, Target::Name, "", "", "", "socks5", "localhost", std::string(1, '\0')},
        {"SOCKS 5, address", kProxyTypeSocks5, Target::Address, "", "", "", "socks5", "127.0.0.1",
         std::string(1, '\0')},
        {"SOCKS 5, one-letter user and password", kProxyTypeSocks5, Target::DottedHost, "u", "p", "", "socks5",
         "127.0.0.1", std::string("\2\0", 2)},
        {"SOCKS 5, the bound address a name", kProxyTypeSocks5, Target::DottedHost, "", "", "proxy.local",
         "socks5", "127.0.0.1", std::string(1, '\0')},
        {"HTTP", kProxyTypeHttp, Target::DottedHost, "", "", "", "http", "127.0.0.1", ""},
        {"HTTP, long Basic credentials on one line", kProxyTypeHttp, Target::Name, kLongUser, kLongPassword, "",
         "http", "localhost", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyScript script;
        script.user = c.user;
        script.password = c.password;
        script.socks5ReplyDomain = c.replyDomain;
        // A new proxy, target and owner for each case, so that Requests holds this case's request
        // alone and the first event is this case's event.
        ScriptedProxy proxy(script);
        Peer target = Peer::Listening();
        Proxied s;
        s.Run([&] {
            // Without a user the layer is configured without credentials at all. The SOCKS 5 cases
            // see the difference on the wire: one method offered instead of two.
            if (c.user.empty())
                s.layer->ConfigureProxy(c.type, "127.0.0.1", proxy.Port());
            else
                s.layer->ConfigureProxy(c.type, "127.0.0.1", proxy.Port(), c.user, c.password);
            EXPECT_EQ(s.layer->GetProxyType(), c.type);
            win::BOOL done;
            if (c.target == Target::Address) {
                win::SOCKADDR_IN address{};
                address.sin_family = AF_INET;
                // Port gives the number in host order, while a socket address holds port and
                // address in network order.
                address.sin_port = htons(static_cast<std::uint16_t>(target.Port()));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                done = s.owner->Connect(reinterpret_cast<win::SOCKADDR*>(&address), sizeof address);
            } else {
                done = s.owner->Connect(c.target == Target::Name ? "localhost" : "127.0.0.1", target.Port());
            }
            // The connect is only under way at this point, so FALSE with WSAEWOULDBLOCK is the
            // normal result. The error is read in the same job, before another socket call on this
            // thread can replace it.
            EXPECT_FALSE(done);
            EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEWOULDBLOCK);
        });
        // The connection accepted here is the proxy's, made on behalf of the owner. It stays in
        // scope to the end of the case, which keeps the tunnel open for the data checks.
        Peer tunnel = target.Accept();
        ASSERT_TRUE(s.owner->WaitFor('C'));
        ASSERT_TRUE(s.owner->WaitFor('S'));
        // The list is taken after both events have come, so index 0 tells their order: had 'S'
        // come before the connect, it would stand there instead of 'C'.
        std::vector<LayerEvent> events = s.owner->Events();
        EXPECT_EQ(events[0].kind, 'C');
        EXPECT_EQ(events[0].error, 0);

        std::vector<hrbl::testing::ProxyRequest> requests = proxy.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].protocol, c.protocol);
        // 1 is the SOCKS code for CONNECT, and the scripted proxy reports the same number for an
        // HTTP CONNECT. The BIND test below expects 2.
        EXPECT_EQ(requests[0].command, 1);
        EXPECT_EQ(requests[0].host, c.host);
        EXPECT_EQ(requests[0].port, static_cast<int>(target.Port()));
        EXPECT_EQ(requests[0].user, c.user);
        EXPECT_EQ(requests[0].password, c.password);
        EXPECT_TRUE(requests[0].userId.empty());
        if (!c.methods.empty()) {
            EXPECT_EQ(Hex(requests[0].methods), Hex(c.methods));
        }
        if (c.type == kProxyTypeHttp) {
            std::string authority = std::string(c.target == Target::Name ? "localhost" : "127.0.0.1") + ":" +
                                    std::to_string(target.Port());
            // rfind with position 0 can match only at the very start, so this is a test for a
            // prefix. Header lines after Host, such as the credentials, are left open.
            EXPECT_EQ(requests[0].request.rfind("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority, 0),
                      0u)
                << requests[0].request;
        }

        // The tunnel carries the owner's bytes, and nothing of the handshake.
        tunnel.SendAll("from the target");
        ASSERT_TRUE(s.owner->WaitReceived("from the target"));
        s.Run([&] { EXPECT_EQ(s.owner->Send("from the owner", 14), 14); });
        EXPECT_EQ(tunnel.Read(14), "from the owner");
        if (c.target == Target::Address) {
            s.Run([&] {
                std::string address;
                win::UINT port = 0;
                ASSERT_TRUE(s.owner->GetPeerAddressText(address, port));
                EXPECT_EQ(address, "127.0.0.1");
                EXPECT_EQ(port, target.Port());
            });
        }
    }
}

// ---- failures

TEST(ProxyLayer, AFailureIsANoticeThenTheFailedConnect) {
    // The status line is a good 200, so only the length can fail this answer: the padding alone is
    // 9000 bytes, past the limit of 8192, before the blank line that would end the header.
    const std::string overlong = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n";
    struct Case {
        const char* what;
        int type;
        ProxyScript script;
        std::string user, password; // the layer's
        int notice;
        // Empty for the SOCKS failures. For HTTP it is the proxy's status line, or the layer's own
        // words when the answer has no usable status line or grows too long.
        std::string text;
        int error;
    };
    ProxyScript wrongPassword;
    wrongPassword.user = "u";
    wrongPassword.password = "right";
    ProxyScript noMethod;
    // 0xFF is the SOCKS 5 answer for "none of the offered methods".
    noMethod.socks5Method = 0xFF;
    ProxyScript demandsPassword;
    // The proxy picks user and password although the layer, having no user, did not offer it. That
    // gives a different notice from a password that was sent and refused.
    demandsPassword.socks5Method = 2;
    ProxyScript refused5;
    // Reply codes differ by version: 5 is "connection refused" in SOCKS 5, while 91 is "rejected
    // or failed" in SOCKS 4, where 90 means granted.
    refused5.connectStatus = 5;
    ProxyScript refused4;
    refused4.connectStatus = 91;
    ProxyScript needsCredentials;
    needsCredentials.user = "puser";
    needsCredentials.password = "ppass";
    ProxyScript unauthorized;
    unauthorized.httpStatus = "HTTP/1.1 401 Unauthorized";
    ProxyScript forbidden;
    forbidden.httpStatus = "HTTP/1.1 403 Forbidden";
    ProxyScript notHttp;
    notHttp.rawReply = "SSH-2.0-OpenSSH_9.2\r\n";
    ProxyScript tooLong;
    tooLong.rawReply = overlong;
    ProxyScript hangsUp;
    // A single byte of the two-byte answer to the greeting, after which the proxy closes. The
    // layer must take the close as a failure and not go on waiting for the second byte.
    hangsUp.rawReply = std::string(1, '\5');
    // The notice tells the causes apart while the error is WSAECONNABORTED throughout. Among the
    // HTTP answers 401 and 407 count as failed authentication, but 403 as a failed request.
    const Case cases[] = {
        {"SOCKS 5, wrong password", kProxyTypeSocks5, wrongPassword, "u", "wrong", kProxyNoticeAuthFailed, "",
         win::WSAECONNABORTED},
        {"SOCKS 5, no acceptable method", kProxyTypeSocks5, noMethod, "", "", kProxyNoticeAuthTypeUnknown, "",
         win::WSAECONNABORTED},
        {"SOCKS 5, password demanded, none configured", kProxyTypeSocks5, demandsPassword, "", "",
         kProxyNoticeAuthRequired, "", win::WSAECONNABORTED},
        {"SOCKS 5, connect refused", kProxyTypeSocks5, refused5, "", "", kProxyNoticeRequestFailed, "",
         win::WSAECONNABORTED},
        {"SOCKS 4, rejected", kProxyTypeSocks4, refused4, "", "", kProxyNoticeRequestFailed, "",
         win::WSAECONNABORTED},
        {"SOCKS 5, the proxy hangs up", kProxyTypeSocks5, hangsUp, "", "", kProxyNoticeRequestFailed, "",
         win::WSAECONNABORTED},
        {"HTTP 407", kProxyTypeHttp, needsCredentials, "", "", kProxyNoticeAuthFailed,
         "HTTP/1.1 407 Proxy Authentication Required", win::WSAECONNABORTED},
        {"HTTP 401", kProxyTypeHttp, unauthorized, "puser", "wrong", kProxyNoticeAuthFailed,
         "HTTP/1.1 401 Unauthorized", win::WSAECONNABORTED},
        {"HTTP 403", kProxyTypeHttp, forbidden, "", "", kProxyNoticeRequestFailed, "HTTP/1.1 403 Forbidden",
         win::WSAECONNABORTED},
        {"not HTTP", kProxyTypeHttp, notHttp, "", "", kProxyNoticeRequestFailed, "No valid HTTP reponse",
         win::WSAECONNABORTED},
        {"HTTP header over 8 KiB", kProxyTypeHttp, tooLong, "", "", kProxyNoticeRequestFailed,
         "The proxy's answer is too long", win::WSAECONNABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedProxy proxy(c.script);
        // The target does listen, so a failed case owes its failure to the scripted answer and not
        // to a dead address.
        Peer target = Peer::Listening();
        Proxied s;
        s.Run([&] {
            if (c.user.empty())
                s.layer->ConfigureProxy(c.type, "127.0.0.1", proxy.Port());
            else
                s.layer->ConfigureProxy(c.type, "127.0.0.1", proxy.Port(), c.user, c.password);
            // The result is ignored on purpose: the outcome of these cases comes later, with the
            // 'C' event.
            s.owner->Connect("127.0.0.1", target.Port());
        });
        ASSERT_TRUE(s.owner->WaitFor('C'));
        std::vector<LayerEvent> events = s.owner->Events();
        EXPECT_EQ(events[0].error, c.error);
        std::vector<LayerNoticeCopy> notices = s.owner->Notices();
        // The notices are read once the failed event is in, so this count shows both that the
        // notice came no later than the event and that there was just one.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].code, c.notice);
        EXPECT_EQ(notices[0].text, c.text);
        s.Run([&] {
            char byte;
            // After the failure the owner must get an error, not leftover bytes of the proxy's
            // answer.
            EXPECT_EQ(s.owner->Receive(&byte, 1), win::SOCKET_ERROR);
        });
    }
}

TEST(ProxyLayer, AProxyThatCannotBeReachedFailsTheConnect) {
    // Holding the port bound keeps other programs from taking it, so the connect is sure to be
    // refused for as long as the test runs.
    Peer deaf = Peer::Listening(false); // bound, refuses connections
    Proxied s;
    s.Run([&] {
        s.layer->ConfigureProxy(kProxyTypeSocks5, "127.0.0.1", deaf.Port());
        s.owner->Connect("127.0.0.1", 21);
    });
    ASSERT_TRUE(s.owner->WaitFor('C'));
    // A proxy that was not reached passes the system's own error on, unlike the failures after the
    // connection, which end in WSAECONNABORTED.
    EXPECT_EQ(s.owner->Events()[0].error, win::WSAECONNREFUSED);
    std::vector<LayerNoticeCopy> notices = s.owner->Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, kProxyNoticeCantConnect);
}

// What cannot go into a request fails the connect at once, before anything is sent.
TEST(ProxyLayer, RefusesWhatARequestCannotCarry) {
    struct Case {
        const char* what;
        int type;
        std::string user, password, host;
        int notice;
    };
    // SOCKS 5 sends these lengths in one byte, so 255 is the most and 256 the shortest text to be
    // refused. SOCKS 4 needs an address, and the .invalid domain is reserved so that its names do
    // not resolve.
    const Case cases[] = {
        {"SOCKS 5 user over 255 bytes", kProxyTypeSocks5, std::string(256, 'u'), "p", "127.0.0.1",
         kProxyNoticeRequestFailed},
        {"SOCKS 5 password over 255 bytes", kProxyTypeSocks5, "u", std::string(256, 'p'), "127.0.0.1",
         kProxyNoticeRequestFailed},
        {"SOCKS 5 host name over 255 bytes", kProxyTypeSocks5, "", "", std::string(256, 'h'),
         kProxyNoticeRequestFailed},
        {"SOCKS 4 name that does not resolve", kProxyTypeSocks4, "", "", "nonexistent.invalid",
         kProxyNoticeCantResolveHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedProxy proxy;
        Proxied s;
        s.Run([&] {
            if (c.user.empty())
                s.layer->ConfigureProxy(c.type, "127.0.0.1", proxy.Port());
            else
                s.layer->ConfigureProxy(c.type, "127.0.0.1", proxy.Port(), c.user, c.password);
            EXPECT_FALSE(s.owner->Connect(c.host.c_str(), 21));
            // WSAEINVAL rather than WSAEWOULDBLOCK tells the caller that nothing is under way and
            // that no later event should be expected to finish this connect.
            EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEINVAL);
        });
        // Waiting works whether the notice is delivered inside Connect or only after it has
        // returned.
        ASSERT_TRUE(s.owner->Wait([](Owner& o) { return !o.Notices().empty(); }));
        EXPECT_EQ(s.owner->Notices()[0].code, c.notice);
    }
}

// ---- listening through SOCKS BIND

TEST(ProxyLayer, ListensThroughTheProxyAndTheTunnelIsTheConnection) {
    for (int type : {kProxyTypeSocks4, kProxyTypeSocks5}) {
        SCOPED_TRACE(type == kProxyTypeSocks4 ? "SOCKS 4" : "SOCKS 5");
        ScriptedProxy proxy;
        win::SOCKADDR_IN accepted{};
        win::BOOL acceptResult = win::FALSE;
        Listener listener;
        Proxied s; // after what its handlers use
        s.Run([&] {
            s.owner->onNotice = [&](Owner&, const LayerNotice& notice) { Heard(listener, notice); };
            s.owner->onEvent = [&](Owner& owner, char kind, int) {
                if (kind != 'A')
                    return;
                // Accept wants a socket to fill, but with BIND the connection to the proxy itself
                // becomes the data connection. The owner therefore goes on with the transfer and
                // this object stays unused.
                CAsyncSocketEx unused;
                int length = sizeof accepted;
                acceptResult = owner.Accept(unused, reinterpret_cast<win::SOCKADDR*>(&accepted), &length);
            };
            s.layer->ConfigureProxy(type, "127.0.0.1", proxy.Port());
            // The address of the server that is expected to call. BIND sends it to the proxy, and
            // the request is checked for it at the end.
            in_addr server{};
            server.s_addr = htonl(INADDR_LOOPBACK);
            // TRUE says only that the request has been started. The address to connect to comes
            // later, with the listening notice.
            EXPECT_TRUE(s.layer->Listen(server));
        });
        ProxyListenAddress where{};
        ASSERT_TRUE(s.owner->Wait([&](Owner&) { return Heard(listener, where); }));
        EXPECT_EQ(ntohl(where.address), INADDR_LOOPBACK);
        ASSERT_NE(where.port, 0);

        // Plays the remote server that calls the port the proxy opened. This call is what makes
        // the proxy send its second reply, and that reply becomes the owner's accept event.
        Peer server = Peer::ConnectedTo(where.address, where.port);
        ASSERT_TRUE(s.owner->WaitFor('A'));
        EXPECT_EQ(s.owner->Events()[0].kind, 'A');
        EXPECT_EQ(s.owner->Events()[0].error, 0);
        // The handler sets acceptResult and accepted on the loop thread. A job on that thread runs
        // after the handler has returned, so the values are complete here and in the check that
        // follows.
        s.Run([&] {
            EXPECT_TRUE(acceptResult);
            EXPECT_EQ(s.owner->GetState(), SOCKET_CONNECTED);
        });
        EXPECT_EQ(ntohl(accepted.sin_addr.s_addr), INADDR_LOOPBACK);

        server.SendAll("listing");
        ASSERT_TRUE(s.owner->WaitReceived("listing"));
        s.Run([&] { EXPECT_EQ(s.owner->Send("upload", 6), 6); });
        EXPECT_EQ(server.Read(6), "upload");

        std::vector<hrbl::testing::ProxyRequest> requests = proxy.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, 2);
        EXPECT_EQ(requests[0].host, "127.0.0.1");
    }
}

TEST(ProxyLayer, ARefusedBindFailsTheAccept) {
    // SOCKS answers a BIND twice: first with the address it listens on, then when the remote side
    // has connected. Either reply may refuse, and both must end in a failed accept.
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "first reply" : "second reply");
        ProxyScript script;
        (first ? script.bindStatus : script.bindSecondStatus) = 1;
        ScriptedProxy proxy(script);
        Listener listener;
        Proxied s;
        s.Run([&] {
            s.owner->onNotice = [&](Owner&, const LayerNotice& notice) { Heard(listener, notice); };
            s.layer->ConfigureProxy(kProxyTypeSocks5, "127.0.0.1", proxy.Port());
            in_addr server{};
            server.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_TRUE(s.layer->Listen(server));
        });
        // Filled only for the second reply, and kept outside the block so that the connection
        // stays open until the checks are done.
        std::unique_ptr<Peer> server;
        // When the first reply refuses, no listening notice comes, so waiting for one would fail
        // the test.
        if (!first) {
            ProxyListenAddress where{};
            ASSERT_TRUE(s.owner->Wait([&](Owner&) { return Heard(listener, where); }));
            server = std::make_unique<Peer>(Peer::ConnectedTo(where.address, where.port));
        }
        ASSERT_TRUE(s.owner->WaitFor('A'));
        EXPECT_EQ(s.owner->Events()[0].error, win::WSAECONNABORTED);
        std::vector<LayerNoticeCopy> notices = s.owner->Notices();
        ASSERT_FALSE(notices.empty());
        // The last notice is the one to look at: when the second reply refuses, the listening
        // notice came before it.
        EXPECT_EQ(notices.back().code, kProxyNoticeRequestFailed);
    }
}

// ---- Base64

TEST(Base64Coding, EncodesAsPublished) {
    struct Case {
        std::string input;
        bool wrap;
        std::string output;
    };
    // Zero bits encode as 'A', so 54 zero bytes make 18 groups of three and exactly one full line
    // of 72 characters.
    const std::string line72(72, 'A');
    // The short texts go through the padding lengths. The bytes ff fe 00 split into 63, 63, 56 and
    // 0, which gives "//4A" and shows that high bytes and zero bytes pass unharmed. At 55 bytes a
    // second line begins; 54 and 108 end on a full line with no break after it.
    const Case cases[] = {
        {"", true, ""},
        {"f", true, "Zg=="},
        {"fo", true, "Zm8="},
        {"foo", true, "Zm9v"},
        {"foob", true, "Zm9vYg=="},
        {"fooba", true, "Zm9vYmE="},
        {"foobar", true, "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), true, "//4A"},
        {std::string(54, '\0'), true, line72},
        {std::string(55, '\0'), true, line72 + "\r\nAA=="},
        {std::string(55, '\0'), false, line72 + "AA=="},
        {std::string(108, '\0'), true, line72 + "\r\n" + line72},
    };
    // One coder serves all cases, so nothing of one text may carry over into the next.
    CBase64Coding coder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // The size depends on wrapping: 55 bytes need 72 + 2 + 4 characters and the terminator,
        // 79, but 77 without the line break.
        std::vector<char> buffer(CBase64Coding::EncodedSize(c.input.size(), c.wrap));
        ASSERT_EQ(coder.Encode(c.input.data(), c.input.size(), buffer.data(), buffer.size(), c.wrap), 1);
        // Building the string from a bare pointer relies on the terminating zero that Encode
        // writes.
        EXPECT_EQ(std::string(buffer.data()), c.output);
        EXPECT_EQ(buffer.size(), c.output.size() + 1);
    }
}

TEST(Base64Coding, RefusesABufferTooSmall) {
    CBase64Coding coder;
    // "foo" needs four characters and a terminator, so this buffer is short by exactly one byte.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(coder.Encode("foo", 3, buffer, sizeof buffer), 0);
    // The first byte is unchanged, so the size was judged before anything was written.
    EXPECT_EQ(buffer[0], 'x');
}
