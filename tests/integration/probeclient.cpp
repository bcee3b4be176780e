// The smoke tests' client. Blocking sockets with send and receive time-outs;
// OpenSSL is linked directly here (the engine under test loads its own).
#include "tests/integration/probeclient.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace hrbl::testing {

namespace {

constexpr int kWaitSeconds = 10;

void LimitWaits(int fd) {
    timeval limit{kWaitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string Base64(const std::string& text) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            value |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size())
            value |= static_cast<unsigned char>(text[i + 2]);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += i + 1 < text.size() ? alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < text.size() ? alphabet[value & 63] : '=';
    }
    return out;
}

} // namespace

ProbeConnection::~ProbeConnection() {
    Close();
}

bool ProbeConnection::Connect(int port) {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    LimitWaits(m_fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    return true;
}

void ProbeConnection::Adopt(int fd) {
    Close();
    m_fd = fd;
    LimitWaits(m_fd);
}

bool ProbeConnection::StartTls(const ProbeConnection* resumeFrom) {
    if (m_fd < 0 || m_ssl)
        return false;
    if (resumeFrom && resumeFrom->m_context) {
        m_context = resumeFrom->m_context;
        SSL_CTX_up_ref(m_context);
    } else {
        m_context = SSL_CTX_new(TLS_client_method());
    }
    if (!m_context)
        return false;
    SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    m_ssl = SSL_new(m_context);
    if (!m_ssl)
        return false;
    SSL_set_fd(m_ssl, m_fd);
    SSL_set_tlsext_host_name(m_ssl, "localhost");
    if (resumeFrom && resumeFrom->m_ssl) {
        if (SSL_SESSION* session = SSL_get1_session(resumeFrom->m_ssl)) {
            SSL_set_session(m_ssl, session);
            SSL_SESSION_free(session);
        }
    }
    return SSL_connect(m_ssl) == 1;
}

void ProbeConnection::Close() {
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_context) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
    m_ended = false;
}

bool ProbeConnection::SendBytes(const std::string& bytes) {
    if (m_fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        long sent = m_ssl ? SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                          : ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

bool ProbeConnection::SendLine(const std::string& line) {
    return SendBytes(line + "\r\n");
}

bool ProbeConnection::Fill() {
    if (m_fd < 0 || m_ended)
        return false;
    char buffer[16384];
    long got = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : ::recv(m_fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
        m_ended = true; // closed, failed or timed out: nothing more is read
        return false;
    }
    m_buffer.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::string ProbeConnection::ReadReply() {
    std::string reply;
    std::string code;
    for (;;) {
        std::size_t end;
        while ((end = m_buffer.find('\n')) == std::string::npos)
            if (!Fill())
                return {};
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        reply += (reply.empty() ? "" : "\n") + line;
        if (code.empty()) {
            if (line.size() < 4 || line[3] != '-')
                return reply;
            code = line.substr(0, 3) + " ";
        } else if (line.compare(0, 4, code) == 0) {
            return reply;
        }
    }
}

std::string ProbeConnection::ReadBytes(std::size_t count) {
    while (m_buffer.size() < count && Fill()) {
    }
    std::string bytes = m_buffer.substr(0, count);
    m_buffer.erase(0, bytes.size());
    return bytes;
}

std::string ProbeConnection::ReadThrough(const std::string& end) {
    std::size_t at;
    while ((at = m_buffer.find(end)) == std::string::npos)
        if (!Fill())
            return {};
    std::string text = m_buffer.substr(0, at + end.size());
    m_buffer.erase(0, text.size());
    return text;
}

std::string ProbeConnection::ReadAll() {
    while (Fill()) {
    }
    std::string all;
    all.swap(m_buffer);
    return all;
}

SocksAnswer SocksRequest(ProbeConnection& c, SocksVersion version, int command, const std::string& host, int port,
                         const std::string& user, const std::string& password) {
    const std::string portBytes = {static_cast<char>((port >> 8) & 0xFF), static_cast<char>(port & 0xFF)};
    in_addr address{};
    const bool dotted = ::inet_pton(AF_INET, host.c_str(), &address) == 1;
    const std::string addressBytes(reinterpret_cast<const char*>(&address), 4);
    if (version != SocksVersion::V5) {
        std::string request = {4, static_cast<char>(command)};
        request += portBytes;
        if (version == SocksVersion::V4a)
            request += std::string{0, 0, 0, 1} + '\0' + host + '\0';
        else
            request += addressBytes + '\0';
        if (!c.SendBytes(request))
            return {"the request could not be sent"};
        return SocksReply(c, version);
    }
    const bool withAuth = !user.empty();
    if (!c.SendBytes(withAuth ? std::string{5, 2, 2, 0} : std::string{5, 1, 0}))
        return {"the greeting could not be sent"};
    std::string method = c.ReadBytes(2);
    if (method.size() != 2 || method[0] != 5)
        return {"no method reply"};
    if (static_cast<unsigned char>(method[1]) == 2) {
        std::string login = {1, static_cast<char>(user.size())};
        login += user;
        login += static_cast<char>(password.size());
        login += password;
        std::string status;
        if (!c.SendBytes(login) || (status = c.ReadBytes(2)).size() != 2)
            return {"no authentication reply"};
        if (status[1] != 0)
            return {"authentication status " + std::to_string(static_cast<unsigned char>(status[1]))};
    } else if (method[1] != 0) {
        return {"method " + std::to_string(static_cast<unsigned char>(method[1]))};
    }
    std::string request = {5, static_cast<char>(command), 0};
    if (dotted)
        request += '\1' + addressBytes;
    else
        request += std::string{3, static_cast<char>(host.size())} + host;
    request += portBytes;
    if (!c.SendBytes(request))
        return {"the request could not be sent"};
    return SocksReply(c, version);
}

SocksAnswer SocksReply(ProbeConnection& c, SocksVersion version) {
    SocksAnswer answer;
    if (version != SocksVersion::V5) {
        std::string reply = c.ReadBytes(8);
        answer.replyBytes = reply.size();
        if (reply.size() != 8)
            return {"short reply", 0, reply.size()};
        answer.boundPort = (static_cast<unsigned char>(reply[2]) << 8) | static_cast<unsigned char>(reply[3]);
        if (static_cast<unsigned char>(reply[1]) != 90)
            answer.refusal = "status " + std::to_string(static_cast<unsigned char>(reply[1]));
        return answer;
    }
    std::string head = c.ReadBytes(4);
    if (head.size() != 4)
        return {"short reply", 0, head.size()};
    std::size_t length = 0;
    std::string rest;
    switch (head[3]) {
    case 1: length = 4; break;
    case 4: length = 16; break;
    case 3:
        rest = c.ReadBytes(1);
        length = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]);
        break;
    default: return {"address type " + std::to_string(head[3]), 0, 4};
    }
    rest += c.ReadBytes(length + 2);
    answer.replyBytes = 4 + rest.size();
    if (rest.size() < 2)
        return {"short reply", 0, answer.replyBytes};
    answer.boundPort = (static_cast<unsigned char>(rest[rest.size() - 2]) << 8) |
                       static_cast<unsigned char>(rest[rest.size() - 1]);
    if (head[1] != 0)
        answer.refusal = "reply " + std::to_string(static_cast<unsigned char>(head[1]));
    return answer;
}

std::string HttpConnect(ProbeConnection& c, const std::string& host, int port, const std::string& user,
                        const std::string& password) {
    std::string target = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!user.empty())
        request += "Proxy-Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
    request += "\r\n";
    if (!c.SendBytes(request))
        return {};
    std::string headers = c.ReadThrough("\r\n\r\n");
    return headers.substr(0, headers.find("\r\n"));
}

int PassivePort(const std::string& reply) {
    std::size_t open = reply.find('(');
    unsigned a[6];
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6)
        return 0;
    return static_cast<int>(a[4] * 256 + a[5]);
}

} // namespace hrbl::testing
