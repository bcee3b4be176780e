// A small blocking client for the peer smoke tests: one TCP connection to
// 127.0.0.1, optionally TLS (OpenSSL, no certificate check: the peers'
// certificates are self-signed), reading whole FTP replies, and the client
// side of the SOCKS and HTTP CONNECT handshakes. Every read and write gives
// up after a bounded wait, so a silent peer cannot hang a test.
//
// Model: used from the test thread only; owns its socket and TLS session.
#pragma once

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace hrbl::testing {

class ProbeConnection {
public:
    ProbeConnection() = default;
    ~ProbeConnection();
    ProbeConnection(const ProbeConnection&) = delete;
    ProbeConnection& operator=(const ProbeConnection&) = delete;

    bool Connect(int port);
    // Adopts an accepted socket (active-mode data connections).
    void Adopt(int fd);
    // A TLS client handshake; a data connection passes its control
    // connection to resume that session, as servers may require.
    bool StartTls(const ProbeConnection* resumeFrom = nullptr);
    void Close();

    bool SendLine(const std::string& line); // adds CR LF
    bool SendBytes(const std::string& bytes);
    // One whole FTP reply; the lines of a multi-line reply joined by "\n".
    // Empty when the connection ended or nothing came in time.
    std::string ReadReply();
    // Exactly `count` bytes, or fewer when the connection ends.
    std::string ReadBytes(std::size_t count);
    // Up to and including `end` (HTTP headers); empty when it never came.
    std::string ReadThrough(const std::string& end);
    // Everything until the peer closes.
    std::string ReadAll();

private:
    bool Fill();

    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_buffer;
    bool m_ended = false;
};

enum class SocksVersion { V4, V4a, V5 };

struct SocksAnswer {
    std::string refusal;     // empty when granted, else what refused
    int boundPort = 0;       // the port of the reply (BIND: where the proxy listens)
    std::size_t replyBytes = 0;
};

// A SOCKS CONNECT (command 1) or BIND (2) request and its first reply.
SocksAnswer SocksRequest(ProbeConnection& connection, SocksVersion version, int command, const std::string& host,
                         int port, const std::string& user = {}, const std::string& password = {});
// The second reply of a BIND.
SocksAnswer SocksReply(ProbeConnection& connection, SocksVersion version);
// An HTTP CONNECT request; the status line of the answer (headers read).
std::string HttpConnect(ProbeConnection& connection, const std::string& host, int port, const std::string& user = {},
                        const std::string& password = {});
// The port of a 227 reply "(h1,h2,h3,h4,p1,p2)"; 0 when unreadable.
int PassivePort(const std::string& reply);

} // namespace hrbl::testing
