// Real FTP servers and proxies for the integration tests, started as child
// processes on 127.0.0.1 on a free port, configured inside the current test's
// root folder, and stopped by process id (SIGTERM to the peer's own process
// group, SIGKILL after a bounded wait) when the object goes.
//
// Model: a TestPeer is owned by one test and used from the test's thread.
// Every peer runs in a process group of its own, so the sessions a server
// forks end with it. Start() never blocks without bound: it waits for the
// port to accept connections or for the process to exit.
//
// Servers log in the user kFtpUser/kFtpPassword, created as a system user
// (no shell, no home of its own) the first time a peer needs it, and serve
// FtpHome() — one folder per test, the servers' chroot. TLS servers use a
// self-signed certificate made per test with openssl.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

namespace hrbl::testing {

inline constexpr const char* kFtpUser = "ftptest";
inline constexpr const char* kFtpPassword = "secret123";
// Basic credentials of the HTTP proxy with authentication. The SOCKS proxy
// with authentication checks the system user kFtpUser/kFtpPassword.
inline constexpr const char* kHttpProxyUser = "puser";
inline constexpr const char* kHttpProxyPassword = "ppass";
// The proxy user and password of the logon proxy.
inline constexpr const char* kFtpProxyUser = "fwuser";
inline constexpr const char* kFtpProxyPassword = "fwpass";

enum class PeerKind {
    Pyftpdlib,    // pyftpdlib 1.5: plain or explicit TLS
    Vsftpd,       // vsftpd 3.0: plain, explicit or implicit TLS (no MLSD, no MODE Z)
    Proftpd,      // proftpd 1.3.8: plain, explicit or implicit TLS; MODE Z always on
    PureFtpd,     // pure-ftpd 1.0.50: plain or explicit TLS
    ProftpdProxy, // proftpd's mod_proxy as forward proxy: USER user@host:port
    FtpProxy,     // ftp-proxy (proxy-suite): magic USER user@host:port, or a fixed destination
    Dante,        // danted: SOCKS 4 and 5 without authentication, or SOCKS 5 with user/password
    Tinyproxy,    // HTTP CONNECT, with or without Basic authentication
    Squid,        // HTTP CONNECT, with or without Basic authentication
    Socks4a,      // ours (Python): SOCKS 4 and 4A, connect and BIND, no authentication
    LogonProxy,   // ours (Python): an FTP proxy for one logon type, relaying control and passive data
};

enum class PeerTls { None, Explicit, Implicit };

struct PeerOptions {
    // FTP servers: None offers no TLS; Explicit offers AUTH TLS and still
    // allows plain logons and plain data; Implicit speaks TLS from the start.
    PeerTls tls = PeerTls::None;
    // vsftpd and proftpd: refuse TLS data connections that do not resume the
    // control connection's session (both servers' own default).
    bool requireSessionReuse = false;
    // TLS servers: refuse data connections that are not protected (PROT P).
    bool requireProtectedData = false;
    // Dante: user/password (SOCKS 5 only). Tinyproxy: Basic authentication.
    bool auth = false;
    // FtpProxy: the server it connects to when the user names none (0: only
    // the magic user@host:port form). LogonProxy: the server of the
    // transparent logon (type 4), which names none.
    int destinationPort = 0;
    // LogonProxy: the FTP-proxy logon type (1-8) whose sequence it takes,
    // with kFtpProxyUser/kFtpProxyPassword; it reaches 127.0.0.1 only.
    int logonType = 0;
    // TLS servers: another certificate and key than the test's self-signed
    // one (PEM files; both empty: TestCertificate()).
    std::string certFile = {};
    std::string keyFile = {};
    // vsftpd: bytes per second of each transfer (0: no limit), so that a
    // test can act while a file is on its way.
    int maxRate = 0;
    // pyftpdlib: a fault in every data step after the session's first
    // (the start folder's listing): "pasv-port-256", "pasv-garbage",
    // "pasv-refused" (PASV and EPSV), "data-refused" (a passive port nobody
    // listens on), "port-refused" (PORT and EPRT), "mark-550" and
    // "mark-450" (LIST, RETR and STOR answered so instead of a mark).
    std::string fault = {};
};

// The result of TestPeer::Start, for HRBL_REQUIRE_PEER.
struct PeerStart {
    enum Outcome { Started, Unavailable, Misuse };
    Outcome outcome = Unavailable;
    std::string message;
};

class TestPeer {
public:
    TestPeer(PeerKind kind, PeerOptions options = {});
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    // Writes the configuration and starts the peer; returns once it accepts
    // connections. Use through HRBL_REQUIRE_PEER.
    PeerStart Start();
    // Stops the peer and reaps it; the destructor does the same.
    void Stop();

    bool Running() const { return m_pid > 0; }
    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    const char* Name() const;
    // The peer's own folder (configuration, pid file, logs).
    const std::string& Folder() const { return m_folder; }
    // The peer's output and log files, the last part of each.
    std::string Log() const;
    // Socks4a: the requests it took, one line each ("4A CONNECT host port",
    // "4 BIND 127.0.0.1 port", ...). LogonProxy: the logon lines it took
    // ("LOGON USER fwuser", "LOGON PASS ****", ...), its refusals
    // ("REFUSED why") and the data connections it relayed ("DATA port").
    std::vector<std::string> Requests() const;

private:
    PeerStart Prepare();
    std::vector<std::string> Configure();
    PeerStart Launch(const std::vector<std::string>& argv);

    PeerKind m_kind;
    PeerOptions m_options;
    std::string m_folder;
    std::vector<std::string> m_logs;
    int m_port = 0;
    pid_t m_pid = -1;
};

// The folder the servers serve for the current test (made on first use,
// owned by kFtpUser when that user exists).
std::string FtpHome();
// Gives what a test put in the served folder to the servers' user: root
// (a folder or a file) and all below it, a link itself and not what it
// leads to. The second form sets each folder's and file's mode first.
void GiveToServer(const std::string& root);
void GiveToServer(const std::string& root, mode_t folderMode, mode_t fileMode);
// The current test's self-signed certificate and key (made on first use).
// One server kind as a test parameter, named in the test's name.
struct ServerCase {
    const char* name;
    PeerKind kind;
};

inline void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

inline std::string ServerCaseName(const ::testing::TestParamInfo<ServerCase>& info) {
    return info.param.name;
}

struct TlsFiles {
    std::string cert, key, combined;
};
TlsFiles TestCertificate();
// Where scripts/deps unpacks the servers that are not installed as packages.
const char* PeersFolder();
// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// True when a TCP connection to 127.0.0.1:port is accepted.
bool AcceptsConnections(int port);

} // namespace hrbl::testing

// Starts a peer or ends the test: a peer that cannot start fails the test
// under CI (CI=true) and skips it elsewhere, with the reason and its log.
#define HRBL_REQUIRE_PEER(start)                                                                  \
    do {                                                                                          \
        const ::hrbl::testing::PeerStart hrblPeerStart_ = (start);                                \
        if (hrblPeerStart_.outcome == ::hrbl::testing::PeerStart::Misuse)                         \
            FAIL() << hrblPeerStart_.message;                                                     \
        if (hrblPeerStart_.outcome != ::hrbl::testing::PeerStart::Started) {                      \
            if (::hrbl::testing::UnderCi())                                                       \
                FAIL() << hrblPeerStart_.message;                                                 \
            GTEST_SKIP() << hrblPeerStart_.message;                                               \
        }                                                                                         \
    } while (false)
