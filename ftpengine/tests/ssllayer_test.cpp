// The TLS layer against openssl s_server on loopback, with certificates
// made by the openssl command for each test (a test CA and its leaves):
// a chain that verifies, chains that do not and the owner's answer, the
// certificate as the layer reads it (both date forms), a data connection
// resuming its shared layer's session, large data both ways, the TLS close
// in either direction and a stream cut off without one, a peer that does
// not speak TLS, and libraries that cannot be loaded.
//
// The owner and its layer live on a loop thread; the test thread starts the
// servers and reads what the owner recorded.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncsslsocketlayer.h"
#include "ftpengine/certificateinfo.h"
#include "ftpengine/tests/layertestsupport.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"
#include "tests/support/testpki.h"

// POSIX leaves this declaration to the program. Spawn passes it on so that the openssl child runs
// with the test's own environment.
extern char** environ;

using hrbl::testing::LayerEvent;
using hrbl::testing::LayerNoticeCopy;
using hrbl::testing::LoopThread;
using hrbl::testing::RunOn;
using Owner = hrbl::testing::LayerOwner;
using hrbl::testing::TestPki;

namespace {

// OpenSSL's verification results the tests expect.
constexpr int kSelfSigned = 18;     // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
constexpr int kUnknownIssuer = 20;  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
constexpr int kExpired = 10;        // X509_V_ERR_CERT_HAS_EXPIRED

// A file that cannot be opened gives an empty string, not an error. Spawn relies on this while it
// polls a log the child may not have written to yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- openssl s_server

class TlsServer {
public:
    // mode: "-www" (answers GET / with a page naming the session, then closes
    // with its close notify) or "-rev" (sends each line back reversed).
    TlsServer(const std::string& certificate, const std::string& key, std::vector<std::string> options) {
        // Numbering the logs gives each server its own file, so a failure message or the wait for
        // readiness does not read an earlier server's output.
        static int count = 0;
        m_log = hrbl::testing::TestPath("s_server." + std::to_string(++count) + ".log");
        // The free port is only looked up, not held, so another process can take it before
        // s_server binds it. Each attempt picks a new port, and after five failures m_pid is still
        // -1, which Running() reports.
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
            m_port = hrbl::testing::FreeLoopbackPort();
            std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port),
                                             "-cert",   certificate, "-key",   key};
            // The options come from the caller and follow the fixed arguments, for example "-www"
            // and "-tls1_2" to pin the protocol version.
            args.insert(args.end(), options.begin(), options.end());
            Spawn(args);
        }
    }
    // Stops the child and collects it, so no server outlives its test. After Kill the pid is
    // already -1 and nothing is signalled.
    ~TlsServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            Reap();
        }
    }
    // The object owns a process: a copy would signal and reap the same pid a second time.
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // Tells what Spawn, Kill or Reap last recorded. It does not look at the process, so a server
    // that died by itself later still counts as running.
    bool Running() const { return m_pid > 0; }
    int Port() const { return m_port; }
    std::string Log() const { return ReadFile(m_log); }
    // Gone at once, without a word on its connections.
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Reap();
        }
    }

private:
    // Starts one s_server and returns when it is ready or has failed. On success m_pid holds the
    // child; on each failure path it is -1, which makes the constructor try again.
    void Spawn(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until posix_spawnp
        // has returned. The cast is there only because the call takes non-const pointers.
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // The argument list has no count; a null pointer marks its end.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // The child reads end of file at once instead of sharing the test's standard input.
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The actions run in the order they were added, so descriptor 1 must already be the log
        // when it is copied to 2. Both then share one file offset and do not overwrite each
        // other's lines.
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        pid_t pid = -1;
        int spawned = posix_spawnp(&pid, "openssl", &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        // posix_spawnp returns the error number itself and there is no child to reap, so m_pid
        // keeps its -1.
        if (spawned != 0)
            return;
        m_pid = pid;
        // Ready once it says so; gone when the port was taken meanwhile.
        for (int waited = 0; waited < 1000; ++waited) {
            // s_server prints this word once it listens, so a connect after this point finds an
            // open port. The log is polled every 10 ms, for about 10 seconds at most.
            if (Log().find("ACCEPT") != std::string::npos)
                return;
            int status = 0;
            // With WNOHANG the call returns the pid only when the child has exited, and 0 while it
            // runs. This also reaps it, so the pid must be forgotten: the system may give it to
            // another process.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            ::usleep(10000);
        }
        // Neither ready nor gone after all the polls: end the child, which sets m_pid back to -1
        // and allows another attempt.
        Kill();
    }
    // Waits for a child that has been signalled, about 5 seconds at most, then kills it and waits
    // without a limit. It needs a valid m_pid and leaves -1 behind.
    void Reap() {
        for (int waited = 0; waited < 500; ++waited) {
            int status = 0;
            // Not 0 covers both the reaped child and an error such as no such child; in either
            // case there is nothing left to wait for.
            if (::waitpid(m_pid, &status, WNOHANG) != 0) {
                m_pid = -1;
                return;
            }
            ::usleep(10000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    std::string m_log;
    int m_port = 0;
    // Above 0 exactly while there is a child still to be reaped. Signals are sent only after that
    // check, because kill with -1 would go to every process the user may signal.
    pid_t m_pid = -1;
};

// ---- the owner with its TLS layer

class Secured {
public:
    // Builds the owner and its layer on the loop thread and attaches the layer before any connect.
    // The shared layer is kept as a plain pointer and handed to StartTls later, so it must still
    // exist then.
    explicit Secured(OpenSslSocketLayer* shared = nullptr) : m_shared(shared) {
        Run([this] {
            owner = std::make_unique<Owner>();
            layer = std::make_unique<OpenSslSocketLayer>();
            ASSERT_TRUE(owner->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, AF_INET));
            ASSERT_TRUE(owner->AttachLayer(layer.get()));
        });
    }
    // The owner goes first because it was given the layer as a plain pointer; the other order
    // would leave it attached to a destroyed layer. Both go on the loop thread, where they were
    // made.
    ~Secured() {
        Run([this] {
            owner.reset();
            layer.reset();
        });
    }
    // Callers capture locals by reference and read them on the next line, so this depends on RunOn
    // returning only after the job has finished. An ASSERT inside a job leaves only the job, not
    // the test.
    void Run(std::function<void()> job) { RunOn(loop, std::move(job)); }

    // TLS starts before the connect (implicit TLS) or once it stands (AUTH TLS).
    void Connect(int port, bool startFirst = true) {
        Run([this, port, startFirst] {
            if (startFirst) {
                EXPECT_EQ(layer->StartTls(true, m_shared), kStartTlsOk);
            } else {
                // The handler is set before the connect so that its event cannot be missed. TLS
                // starts only on a connect event without an error; after a failed connect, it
                // never starts.
                owner->onEvent = [this](Owner&, char kind, int error) {
                    if (kind == 'C' && !error) {
                        EXPECT_EQ(layer->StartTls(true, m_shared), kStartTlsOk);
                    }
                };
            }
            // The socket does not block, so a connect still under way returns false with
            // WSAEWOULDBLOCK. That counts as success here, and the outcome arrives as an event.
            win::BOOL done = owner->Connect("127.0.0.1", static_cast<win::UINT>(port));
            EXPECT_TRUE(done || CAsyncSocketEx::GetLastSocketError() == win::WSAEWOULDBLOCK);
        });
    }
    bool WaitEstablished() { return owner->WaitNotice(kSslNoticeInfo, kSslInfoEstablished); }
    // s_server -www: the page about this session, to its end.
    std::string Page() {
        // The blank line ends the request. The server closes after its answer, so waiting for the
        // close event gives the full page, but the connection cannot be used again afterwards.
        Run([this] { owner->Queue("GET / HTTP/1.0\r\n\r\n"); });
        EXPECT_TRUE(owner->WaitFor('X'));
        return owner->Received();
    }
    // Keeps the order of Notices(), so front() is the first text of that kind.
    std::vector<std::string> Texts(int code) {
        std::vector<std::string> texts;
        for (const LayerNoticeCopy& notice : owner->Notices())
            if (notice.code == code)
                texts.push_back(notice.text);
        return texts;
    }
    // Without a close event the result carries error -1, so a test that expects 0 fails instead of
    // passing on a connection that never closed.
    LayerEvent Close() {
        for (const LayerEvent& event : owner->Events())
            if (event.kind == 'X')
                return event;
        return {'-', -1};
    }

    // Declared before the owner and the layer, so it is destroyed after them. The destructor body
    // still needs the loop to run its clean-up job.
    LoopThread loop;
    std::unique_ptr<Owner> owner;
    std::unique_ptr<OpenSslSocketLayer> layer;

private:
    OpenSslSocketLayer* m_shared;
};

// The size check must come first: with a shorter text the unsigned subtraction would wrap and
// compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// These are macros because a failed ASSERT returns from the function it stands in. Inside a helper
// function it would leave the helper and the test would go on.
#define REQUIRE_PKI(pki) \
    ASSERT_TRUE((pki).Ok()) << ReadFile(hrbl::testing::TestPath("pki/openssl.log"))
#define REQUIRE_SERVER(server) ASSERT_TRUE((server).Running()) << (server).Log()

TEST(SslLayer, AVerifiedChainIsEstablishedWithoutAQuestion) {
    TestPki pki;
    REQUIRE_PKI(pki);
    std::string certificate = pki.Issue("good", "IP:127.0.0.1");
    ASSERT_FALSE(certificate.empty());
    // The same expectations hold for both starts. Each pass has its own server and connection, so
    // no session carries over.
    for (bool startFirst : {true, false}) {
        SCOPED_TRACE(startFirst ? "TLS from the start" : "TLS after the connect");
        TlsServer server(certificate, pki.Key(), {"-www"});
        REQUIRE_SERVER(server);
        Secured s;
        // The CA and the host must be set before Connect, which may start TLS straight away.
        s.Run([&] {
            s.layer->SetCaFile(pki.Ca());
            s.layer->SetVerifyHost("127.0.0.1");
        });
        s.Connect(server.Port(), startFirst);
        ASSERT_TRUE(s.WaitEstablished()) << server.Log();
        EXPECT_FALSE(s.owner->HasNotice(kSslNoticeVerifyCert, kSelfSigned));
        // HasNotice looks for one code with one value. This loop rules out a certificate question
        // or a failure with any value.
        for (const LayerNoticeCopy& notice : s.owner->Notices()) {
            EXPECT_NE(notice.code, kSslNoticeVerifyCert);
            EXPECT_NE(notice.code, kSslNoticeFailure);
        }
        std::vector<std::string> info = s.Texts(kSslNoticeInfoText);
        ASSERT_FALSE(info.empty());
        // Under TLS 1.3 the session ticket may be reported after the
        // session's description: look for the description, not the last line.
        auto described = std::find_if(info.begin(), info.end(), [](const std::string& text) {
            return text.rfind("Using TLSv1.3, cipher TLSv1.3: TLS_", 0) == 0;
        });
        ASSERT_NE(described, info.end()) << ::testing::PrintToString(info);
        EXPECT_TRUE(EndsWith(*described, ", 2048 bit RSA")) << *described;
        // The first text comes from the handshake's progress, before the session is described.
        EXPECT_EQ(info.front().rfind("SSL_connect: ", 0), 0u) << info.front();

        // The server ends the session with its close notify: a clean end.
        std::string page = s.Page();
        // The s_server page says "New" for a full handshake and "Reused" for a resumed session.
        // Its last line below shows that everything sent before the close reached the owner.
        EXPECT_NE(page.find("New, TLSv1.3"), std::string::npos) << page;
        EXPECT_TRUE(EndsWith(page, "</HTML>\r\n\r\n")) << page;
        EXPECT_EQ(s.Close().error, 0);
    }
}

// Each case runs one failed check through the same steps: the question arrives, sending is held
// back, the certificate can be read, and a yes lets the handshake finish.
TEST(SslLayer, AChainThatDoesNotVerifyWaitsForTheOwnersAnswer) {
    TestPki pki;
    REQUIRE_PKI(pki);
    struct Case {
        const char* what;
        std::string certificate;
        bool trustCa;
        std::string host;
        int error;
        bool hostMismatch;
        std::string problems; // what the log and the question say
    };
    const std::string otherHost = "The certificate was not issued for this host.";
    // The error is both the value of the question's notice and info.VerifyError. In the last case
    // that is 18 for the chain, while the host mismatch shows only in its own flag and as a second
    // sentence in the text.
    const Case cases[] = {
        {"self-signed", pki.SelfSigned("self"), true, "127.0.0.1", kSelfSigned, false, "Self signed certificate."},
        {"issuer unknown", pki.Issue("unknown", "IP:127.0.0.1"), false, "127.0.0.1", kUnknownIssuer, false,
         "Unable to get local issuer certificate."},
        {"expired", pki.Issue("expired", "IP:127.0.0.1", "200101000000Z", "210101000000Z"), true, "127.0.0.1",
         kExpired, false, "Certificate has expired."},
        {"issued for another address", pki.Issue("elsewhere", "IP:127.0.0.2"), true, "127.0.0.1",
         kSslVerifyHostMismatch, true, otherHost},
        {"issued for another name", pki.Issue("othername", "DNS:other.example"), true, "localhost",
         kSslVerifyHostMismatch, true, otherHost},
        // The chain fails first; the host check must still be heard.
        {"self-signed for another name", pki.SelfSigned("selfother", "DNS:other.example"), true, "localhost",
         kSelfSigned, true, "Self signed certificate. " + otherHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.certificate.empty());
        TlsServer server(c.certificate, pki.Key(), {"-www"});
        REQUIRE_SERVER(server);
        Secured s;
        CertificateInfo info{};
        bool read = false;
        s.Run([&] {
            if (c.trustCa)
                s.layer->SetCaFile(pki.Ca());
            s.layer->SetVerifyHost(c.host);
        });
        s.Connect(server.Port());
        // Waiting for the exact error also checks that the question gives the right reason, not
        // just that there was one.
        ASSERT_TRUE(s.owner->WaitNotice(kSslNoticeVerifyCert, c.error)) << server.Log();
        s.Run([&] {
            // Nothing moves for the owner until it has answered.
            EXPECT_EQ(s.owner->Send("x", 1), win::SOCKET_ERROR);
            // WSAEWOULDBLOCK tells the owner to try later. A hard error here would make it give up
            // while the question is still open.
            EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEWOULDBLOCK);
            read = s.layer->ReadPeerCertificate(info);
        });
        ASSERT_TRUE(read);
        EXPECT_EQ(info.VerifyError, c.error);
        EXPECT_EQ(info.VerifyDepth, 0);
        EXPECT_EQ(info.HostMismatch != 0, c.hostMismatch);
        EXPECT_EQ(CertificateProblems(info), c.problems);
        // The session must not be announced before the answer, or the owner could start using an
        // unverified connection.
        EXPECT_FALSE(s.owner->HasNotice(kSslNoticeInfo, kSslInfoEstablished));

        // The counter comes from the certificate just read and ties the answer to this question.
        // The final 1 accepts, 0 would refuse.
        s.Run([&] { s.layer->AnswerCertificateRequest(info.RequestCounter, kSslNoticeVerifyCert, 1); });
        ASSERT_TRUE(s.WaitEstablished());
        EXPECT_NE(s.Page().find("New, TLSv1.3"), std::string::npos);
    }
}

TEST(SslLayer, ARefusedCertificateEndsTheConnection) {
    TestPki pki;
    REQUIRE_PKI(pki);
    // No CA file and no host are set, so the only problem is the self-signed certificate, error
    // 18.
    TlsServer server(pki.SelfSigned("self"), pki.Key(), {"-www"});
    REQUIRE_SERVER(server);
    Secured s;
    s.Connect(server.Port());
    ASSERT_TRUE(s.owner->WaitNotice(kSslNoticeVerifyCert, kSelfSigned));
    CertificateInfo info{};
    s.Run([&] {
        ASSERT_TRUE(s.layer->ReadPeerCertificate(info));
        // An answer to an older question, or of another kind, changes nothing.
        s.layer->AnswerCertificateRequest(info.RequestCounter - 1, kSslNoticeVerifyCert, 1);
        s.layer->AnswerCertificateRequest(info.RequestCounter, 1, 1);
        // Still WSAEWOULDBLOCK after both stray answers: had one been taken as a yes or a no, the
        // send would go through or fail differently.
        EXPECT_EQ(s.owner->Send("x", 1), win::SOCKET_ERROR);
        EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEWOULDBLOCK);
        s.layer->AnswerCertificateRequest(info.RequestCounter, kSslNoticeVerifyCert, 0);
    });
    ASSERT_TRUE(s.owner->WaitFor('X'));
    // The refusal is reported by the failure notice; the close event itself carries no socket
    // error.
    EXPECT_EQ(s.Close().error, 0);
    EXPECT_TRUE(s.owner->HasNotice(kSslNoticeFailure, kSslFailureCertRejected));
    EXPECT_FALSE(s.owner->HasNotice(kSslNoticeInfo, kSslInfoEstablished));
    s.Run([&] {
        // After the refusal the error changes from WSAEWOULDBLOCK to WSAECONNABORTED, so the owner
        // does not wait for a chance to send that will not come.
        EXPECT_EQ(s.owner->Send("x", 1), win::SOCKET_ERROR);
        EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAECONNABORTED);
    });
}

TEST(SslLayer, ReadsThePeerCertificateInBothDateForms) {
    TestPki pki;
    REQUIRE_PKI(pki);
    struct Case {
        const char* what;
        std::string from, until;
        CertificateTime validFrom, validUntil;
    };
    // Both periods include the present, so the chains verify and the handshake does not stop for a
    // question. The unusual years are only at the edges: 500101 must read as 1950, 491231 as 2049.
    const Case cases[] = {
        // Two-digit years: 50 and later are 1950 on, below 50 are 2000 on.
        {"UTCTime", "500101000000Z", "491231235959Z", {1950, 1, 1, 0, 0, 0}, {2049, 12, 31, 23, 59, 59}},
        {"GeneralizedTime from 2050", "20200101000000Z", "20600630123456Z", {2020, 1, 1, 0, 0, 0},
         {2060, 6, 30, 12, 34, 56}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string certificate = pki.Issue(std::string("dates-") + c.what, "IP:127.0.0.1", c.from, c.until);
        ASSERT_FALSE(certificate.empty());
        TlsServer server(certificate, pki.Key(), {"-www"});
        REQUIRE_SERVER(server);
        Secured s;
        s.Run([&] { s.layer->SetCaFile(pki.Ca()); });
        s.Connect(server.Port());
        ASSERT_TRUE(s.WaitEstablished()) << server.Log();
        CertificateInfo info{};
        bool read = false;
        s.Run([&] { read = s.layer->ReadPeerCertificate(info); });
        ASSERT_TRUE(read);
        EXPECT_STREQ(info.Subject.Organization, "Harborline Test");
        EXPECT_STREQ(info.Subject.Unit, "Engine");
        EXPECT_STREQ(info.Subject.CommonName, "127.0.0.1");
        EXPECT_STREQ(info.Subject.Mail, "tls@example.org");
        EXPECT_STREQ(info.Subject.Country, "DE");
        EXPECT_STREQ(info.Subject.StateOrProvince, "Hessen");
        EXPECT_STREQ(info.Subject.Locality, "Frankfurt");
        // An attribute without a field of its own is collected here as name=value with a
        // semicolon. The issuer has none, so its Other is empty.
        EXPECT_STREQ(info.Subject.Other, "serialNumber=42;");
        EXPECT_STREQ(info.Issuer.Organization, "Harborline");
        EXPECT_STREQ(info.Issuer.CommonName, "Harborline Test CA");
        EXPECT_STREQ(info.Issuer.Other, "");
        auto same = [](const CertificateTime& a, const CertificateTime& b) {
            return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
                   a.Minute == b.Minute && a.Second == b.Second;
        };
        EXPECT_TRUE(same(info.ValidFrom, c.validFrom)) << info.ValidFrom.Year;
        EXPECT_TRUE(same(info.ValidUntil, c.validUntil)) << info.ValidUntil.Year;
        // Comparing vectors also compares their lengths, so the expected fingerprint must be
        // exactly 20 bytes.
        EXPECT_EQ(std::vector<std::uint8_t>(info.Fingerprint, info.Fingerprint + 20), pki.Fingerprint(certificate));
        EXPECT_EQ(info.VerifyError, 0);
    }
}

// vsftpd and proftpd take a data connection only when it resumes the control
// connection's session; under TLS 1.3 that session comes after the handshake.
TEST(SslLayer, ADataConnectionResumesItsSharedLayersSession) {
    TestPki pki;
    REQUIRE_PKI(pki);
    std::string certificate = pki.Issue("good", "IP:127.0.0.1");
    ASSERT_FALSE(certificate.empty());
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        // The page names the protocol differently from the option, so -tls1_2 is looked for as
        // "TLSv1.2".
        const std::string protocol = std::string(version) == "-tls1_2" ? "TLSv1.2" : "TLSv1.3";
        TlsServer server(certificate, pki.Key(), {"-www", version});
        REQUIRE_SERVER(server);
        // Declared outside the inner loop because both data connections point to its layer, which
        // must outlive them.
        Secured control;
        control.Run([&] {
            control.layer->SetCaFile(pki.Ca());
            control.layer->SetVerifyHost("127.0.0.1");
        });
        control.Connect(server.Port());
        ASSERT_TRUE(control.WaitEstablished()) << server.Log();
        // Reading the page to its end also takes in a TLS 1.3 session ticket, which is sent after
        // the handshake. Without it the data connections could have nothing to resume.
        EXPECT_NE(control.Page().find("New, " + protocol), std::string::npos);
        // The second pass shows that resuming once does not use up the shared session.
        for (int data = 0; data < 2; ++data) {
            SCOPED_TRACE(data);
            Secured transfer(control.layer.get());
            transfer.Connect(server.Port());
            ASSERT_TRUE(transfer.WaitEstablished()) << server.Log();
            std::string page = transfer.Page();
            EXPECT_NE(page.find("Reused, " + protocol), std::string::npos) << page;
        }
    }
}

TEST(SslLayer, MovesLargeDataBothWaysAndClosesWithItsCloseNotify) {
    TestPki pki;
    REQUIRE_PKI(pki);
    TlsServer server(pki.Issue("good", "IP:127.0.0.1"), pki.Key(), {"-rev"});
    REQUIRE_SERVER(server);
    Secured s;
    s.Run([&] { s.layer->SetCaFile(pki.Ca()); });
    s.Connect(server.Port());
    ASSERT_TRUE(s.WaitEstablished()) << server.Log();
    std::string lines, reversed;
    for (int i = 0; i < 400; ++i) {
        std::string line(1000, static_cast<char>('a' + i % 26));
        line += std::to_string(i);
        lines += line + "\n";
        reversed += std::string(line.rbegin(), line.rend()) + "\n";
    }
    s.Run([&] { s.owner->Queue(lines); });
    ASSERT_TRUE(s.owner->WaitReceivedSize(reversed.size())) << s.owner->Received().size();
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 400 KB each.
    EXPECT_TRUE(s.owner->Received() == reversed);

    s.Run([&] {
        // The close may finish at once or still be under way, which is WSAEWOULDBLOCK. In both
        // cases the owner can no longer receive, and the next call must say WSAESHUTDOWN.
        win::BOOL done = s.owner->ShutDown();
        EXPECT_TRUE(done || CAsyncSocketEx::GetLastSocketError() == win::WSAEWOULDBLOCK);
        char byte;
        EXPECT_EQ(s.owner->Receive(&byte, 1), win::SOCKET_ERROR);
        EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAESHUTDOWN);
    });
    EXPECT_TRUE(s.owner->WaitNotice(kSslNoticeInfo, kSslInfoShutDown));
    // The server answers our close and hangs up.
    ASSERT_TRUE(s.owner->WaitFor('X')) << server.Log();
    EXPECT_EQ(s.Close().error, 0);
}

TEST(SslLayer, AStreamCutOffWithoutACloseNotifyEndsInAnError) {
    TestPki pki;
    REQUIRE_PKI(pki);
    TlsServer server(pki.Issue("good", "IP:127.0.0.1"), pki.Key(), {"-rev"});
    REQUIRE_SERVER(server);
    Secured s;
    s.Run([&] { s.layer->SetCaFile(pki.Ca()); });
    s.Connect(server.Port());
    ASSERT_TRUE(s.WaitEstablished()) << server.Log();
    s.Run([&] { s.owner->Queue("ping\n"); });
    // The round trip proves the session works both ways and leaves nothing in flight, so the kill
    // below is the only cause of the close.
    ASSERT_TRUE(s.owner->WaitReceived("gnip\n"));
    server.Kill();
    ASSERT_TRUE(s.owner->WaitFor('X'));
    // With a close notify the error is 0. The difference lets an owner tell a finished stream from
    // one cut short, such as half a file.
    EXPECT_EQ(s.Close().error, win::WSAECONNABORTED);
}

TEST(SslLayer, APeerThatDoesNotSpeakTlsFailsTheHandshake) {
    hrbl::testing::PlainPeer listener = hrbl::testing::PlainPeer::Listening();
    Secured s;
    // TLS starts first, so the layer expects a handshake record and gets an FTP greeting. The
    // connect can complete before Accept because the listener's backlog takes it.
    s.Connect(static_cast<int>(listener.Port()));
    hrbl::testing::PlainPeer plain = listener.Accept();
    plain.SendAll("220 Plain FTP here\r\n");
    ASSERT_TRUE(s.owner->WaitNotice(kSslNoticeFailure, kSslFailureEstablish));
    std::vector<std::string> errors = s.Texts(kSslNoticeErrorText);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().rfind("SSL_connect: error in ", 0), 0u) << errors.front();
    EXPECT_FALSE(s.owner->HasNotice(kSslNoticeInfo, kSslInfoEstablished));
    s.Run([&] {
        // A failed handshake must not fall back to plain text: the command is refused with a hard
        // error.
        EXPECT_EQ(s.owner->Send("USER x\r\n", 8), win::SOCKET_ERROR);
        EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAECONNABORTED);
    });
}

TEST(SslLayer, LibrariesThatCannotBeLoadedFailTheStart) {
    struct Case {
        const char* crypto;
        const char* ssl;
    };
    // Each case has one name that cannot be found, so a missing library is noticed whichever of
    // the two it is.
    const Case cases[] = {
        {"libcrypto.so.3", "libhrbl-missing-ssl.so.3"},
        {"libhrbl-missing-crypto.so.3", "libssl.so.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ssl);
        asyncssl_testing::SetLibraryNames(c.crypto, c.ssl);
        {
            Secured s;
            // No server is needed: StartTls reports the missing library itself, before any
            // connect.
            s.Run([&] { EXPECT_EQ(s.layer->StartTls(true), kStartTlsNoLibrary); });
        }
        asyncssl_testing::SetLibraryNames("", "");
        // A fresh start in the same process must succeed, so a failed load must not be remembered.
        // The first Secured is already gone, as the inner block ended before the names changed.
        Secured s;
        s.Run([&] { EXPECT_EQ(s.layer->StartTls(true), kStartTlsOk); });
    }
}
