// The SOCKS 4/4A/5 and HTTP CONNECT handshakes of the proxy layer.
#include "ftpengine/asyncproxysocketlayer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "ftpengine/base64coding.h"

namespace {

// The proxy's answer to CONNECT is read up to this size.
constexpr std::size_t kMaxHttpHeader = 8192;

// inet_pton wants all four parts, so a short form such as "127.1" is not taken as an address and
// goes to the name lookup.
bool IsDotted(const char* text, in_addr* address) {
    return ::inet_pton(AF_INET, text, address) == 1;
}

// The value is already in network order, so copying its memory gives the wire bytes on either kind
// of machine: port 21 becomes 0, 21.
std::string PortBytes(std::uint16_t networkPort) {
    const auto* bytes = reinterpret_cast<const char*>(&networkPort);
    return std::string(bytes, 2);
}

std::string AddressBytes(std::uint32_t networkAddress) {
    const auto* bytes = reinterpret_cast<const char*>(&networkAddress);
    return std::string(bytes, 4);
}

std::string DottedText(std::uint32_t networkAddress) {
    const auto* b = reinterpret_cast<const unsigned char*>(&networkAddress);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

// Makes the byte unsigned, so that a length of 200 does not turn negative where char is signed.
// The index is not checked: ReadReply must have delivered that many bytes first.
std::uint8_t Byte(const std::string& bytes, std::size_t index) {
    return static_cast<std::uint8_t>(bytes[index]);
}

} // namespace

ProxySocketLayer::ProxySocketLayer() = default;

ProxySocketLayer::~ProxySocketLayer() = default;

void ProxySocketLayer::ConfigureProxy(int type, const std::string& host, int port) {
    m_nProxyType = type;
    m_strProxyHost = host;
    m_nProxyPort = port;
    m_strUser.clear();
    m_strPassword.clear();
    m_bUseAuth = false;
}

void ProxySocketLayer::ConfigureProxy(int type, const std::string& host, int port, const std::string& user,
                                      const std::string& password) {
    // The shorter overload clears the credentials and switches authentication off, so it has to
    // run before they are set.
    ConfigureProxy(type, host, port);
    m_strUser = user;
    m_strPassword = password;
    m_bUseAuth = true;
}

void ProxySocketLayer::ForgetConfiguration() {
    m_nProxyType = kProxyTypeNone;
    m_strProxyHost.clear();
    m_nProxyPort = 0;
    m_strUser.clear();
    m_strPassword.clear();
    m_bUseAuth = false;
    m_strTargetHost.clear();
}

// Puts the handshake back to idle. It wipes m_nOperation, which is why Opened and Fail copy that
// value before they call this.
void ProxySocketLayer::ResetHandshake() {
    m_reply.clear();
    m_reply.shrink_to_fit();
    m_strHttpResponse.clear();
    m_strHttpResponse.shrink_to_fit();
    m_nStep = 0;
    m_nOperation = kOpNone;
}

// ---- starting

bool ProxySocketLayer::LengthsFit(const std::string& host) {
    // SOCKS 5 sends each of these lengths in a single byte, so 256 would go out as 0 and garble
    // the message. The check runs before the proxy is contacted. Callers that have an address
    // instead of a name pass an empty host, which leaves just the credentials to test.
    if (m_nProxyType != kProxyTypeSocks5)
        return true;
    const char* text = nullptr;
    if (m_bUseAuth && (m_strUser.size() > 255 || m_strPassword.size() > 255))
        text = "SOCKS 5 user name or password longer than 255 bytes";
    else if (host.size() > 255)
        text = "SOCKS 5 host name longer than 255 bytes";
    if (!text)
        return true;
    QueueLayerNotice(LAYER_NOTICE_LAYER, kProxyNoticeRequestFailed, 0, text);
    win::WSASetLastError(win::WSAEINVAL);
    return false;
}

bool ProxySocketLayer::StartProxyConnect() {
    // On a non-blocking socket, failure with WSAEWOULDBLOCK means the connection is under way, so
    // it counts as started. Here the proxy is dialled; the real target is named later in the
    // handshake.
    if (CAsyncSocketExLayer::Connect(m_strProxyHost.c_str(), static_cast<win::UINT>(m_nProxyPort)) ||
        win::WSAGetLastError() == win::WSAEWOULDBLOCK)
        return true;
    QueueLayerNotice(LAYER_NOTICE_LAYER, kProxyNoticeCantConnect, 0, nullptr);
    return false;
}

// Starts a connection to a named target. SOCKS 4 resolves the name here and goes on through the
// address overload; the other proxy types keep the name and let the proxy look it up.
win::BOOL ProxySocketLayer::Connect(const char* lpszHostAddress, win::UINT nHostPort) {
    if (!Proxied())
        return CAsyncSocketExLayer::Connect(lpszHostAddress, nHostPort);
    if (!lpszHostAddress) {
        win::WSASetLastError(win::WSAEINVAL);
        return win::FALSE;
    }
    if (m_nProxyType == kProxyTypeSocks4) {
        // SOCKS 4 carries addresses only: a name is looked up here.
        win::SOCKADDR_IN target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(nHostPort));
        if (!IsDotted(lpszHostAddress, &target.sin_addr)) {
            win::ADDRINFOA hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            win::ADDRINFOA* list = nullptr;
            if (win::getaddrinfo(lpszHostAddress, nullptr, &hints, &list) != 0 || !list) {
                if (list)
                    win::freeaddrinfo(list);
                QueueLayerNotice(LAYER_NOTICE_LAYER, kProxyNoticeCantResolveHost, 0, nullptr);
                win::WSASetLastError(win::WSAEINVAL);
                return win::FALSE;
            }
            target.sin_addr = reinterpret_cast<win::SOCKADDR_IN*>(list->ai_addr)->sin_addr;
            win::freeaddrinfo(list);
        }
        // The address overload clears m_strTargetHost, so the name is stored after it returns, and
        // only if the connection was started. The SOCKS 4 request still sends the address, because
        // SendFirstRequest tests the type first.
        std::string host = lpszHostAddress;
        win::BOOL result = Connect(reinterpret_cast<win::SOCKADDR*>(&target), sizeof target);
        if (result || win::WSAGetLastError() == win::WSAEWOULDBLOCK)
            m_strTargetHost = host;
        return result;
    }
    std::string host = lpszHostAddress;
    if (!LengthsFit(host) || !StartProxyConnect())
        return win::FALSE;
    // Address 0 together with a name makes SendSocks5Request send the name. The target fields are
    // set only after the start succeeded, so a refused call leaves them as they were.
    m_nTargetAddress = 0;
    m_nTargetPort = htons(static_cast<std::uint16_t>(nHostPort));
    m_strTargetHost = host;
    m_nOperation = kOpConnect;
    m_nStep = 0;
    // A successful start is reported as FALSE with WSAEWOULDBLOCK, as a non-blocking connect does.
    // The real outcome reaches the owner as the FD_CONNECT event that Opened or Fail posts.
    win::WSASetLastError(win::WSAEWOULDBLOCK);
    return win::FALSE;
}

win::BOOL ProxySocketLayer::Connect(const win::SOCKADDR* lpSockAddr, int nSockAddrLen) {
    if (!Proxied())
        return CAsyncSocketExLayer::Connect(lpSockAddr, nSockAddrLen);
    // Only IPv4 targets pass. The length is tested before the family is read and the structure
    // copied; a null pointer gets the same error.
    if (!lpSockAddr || nSockAddrLen < static_cast<int>(sizeof(win::SOCKADDR_IN)) ||
        lpSockAddr->sa_family != AF_INET) {
        win::WSASetLastError(win::WSAEAFNOSUPPORT);
        return win::FALSE;
    }
    win::SOCKADDR_IN target;
    std::memcpy(&target, lpSockAddr, sizeof target);
    // There is no name to measure here, so only the SOCKS 5 credentials can fail the test.
    if (!LengthsFit(std::string()) || !StartProxyConnect())
        return win::FALSE;
    m_nTargetAddress = target.sin_addr.s_addr;
    m_nTargetPort = target.sin_port;
    m_strTargetHost.clear();
    m_nOperation = kOpConnect;
    m_nStep = 0;
    win::WSASetLastError(win::WSAEWOULDBLOCK);
    return win::FALSE;
}

// Asks the proxy to listen on this side's behalf, which takes an outgoing connection to the proxy
// first. TRUE means only that this has begun: the listening address comes later with
// AnnounceListening, and FD_ACCEPT follows when the proxy reports a peer. The expected peer's
// address goes into the request.
win::BOOL ProxySocketLayer::Listen(const in_addr& peer) {
    if (!Proxied())
        return CAsyncSocketExLayer::Listen(5);
    if (m_nProxyType == kProxyTypeHttp) {
        // CONNECT has no listening counterpart.
        win::WSASetLastError(win::WSAEOPNOTSUPP);
        return win::FALSE;
    }
    if (!LengthsFit(std::string()) || !StartProxyConnect())
        return win::FALSE;
    m_nTargetPort = 0;
    m_nTargetAddress = peer.s_addr;
    m_strTargetHost.clear();
    m_nOperation = kOpListen;
    m_nStep = 0;
    // The owner waits for FD_ACCEPT as a listening socket does.
    if (!m_pPrevLayer && m_pOwnerSocket)
        m_pOwnerSocket->SetState(SOCKET_LISTENING);
    return win::TRUE;
}

win::BOOL ProxySocketLayer::Listen(int nConnectionBacklog) {
    if (!Proxied())
        return CAsyncSocketExLayer::Listen(nConnectionBacklog);
    in_addr any{};
    return Listen(any);
}

// ---- the handshake

bool ProxySocketLayer::SendWhole(const std::string& bytes, int& error) {
    // Uses the base class's Send, since this class's own refuses to write during the handshake.
    // Nothing keeps an unsent rest, so a partial send counts as failure. WSAEWOULDBLOCK is changed
    // to WSAECONNABORTED, because the caller gives up and must not report an error that means "try
    // again".
    int sent = CAsyncSocketExLayer::Send(bytes.data(), static_cast<int>(bytes.size()));
    if (sent == static_cast<int>(bytes.size()))
        return true;
    error = sent == win::SOCKET_ERROR ? win::WSAGetLastError() : win::WSAECONNABORTED;
    if (error == win::WSAEWOULDBLOCK)
        error = win::WSAECONNABORTED;
    return false;
}

// The connection to the proxy is up, which starts the exchange: SendFirstRequest sends the opening
// message, OnReceive passes the answers to the handler for the proxy type, and Opened or Fail ends
// it. m_nStep tells which answer is awaited, and m_nOperation stays set until the end. The owner
// hears of success only from Opened.
void ProxySocketLayer::OnConnect(int nErrorCode) {
    if (!Proxied()) {
        CAsyncSocketExLayer::OnConnect(nErrorCode);
        return;
    }
    if (m_nOperation == kOpNone)
        return;
    if (nErrorCode) {
        Fail(kProxyNoticeCantConnect, nErrorCode);
        return;
    }
    // Step 0 means nothing has been sent. A repeated connect event must not send the opening
    // message a second time.
    if (m_nStep != 0)
        return;
    // A connect by name made the owner's handle just now and called it connecting.
    if (m_nOperation == kOpListen && !m_pPrevLayer && m_pOwnerSocket)
        m_pOwnerSocket->SetState(SOCKET_LISTENING);
    SendFirstRequest();
}

void ProxySocketLayer::SendFirstRequest() {
    m_reply.clear();
    m_strHttpResponse.clear();
    // SOCKS command codes: 1 connects to the target, 2 binds and waits for a peer.
    const char command = m_nOperation == kOpListen ? 2 : 1;
    std::string request;
    switch (m_nProxyType) {
    case kProxyTypeSocks4:
    case kProxyTypeSocks4A:
        // The braces build the string from single bytes with a known length, so zero bytes inside
        // these messages survive.
        request = {4, command};
        request += PortBytes(m_nTargetPort);
        // Plain SOCKS 4 has no field for a name, and 4A falls back to the same form when only an
        // address is known.
        if (m_nProxyType == kProxyTypeSocks4 || m_strTargetHost.empty()) {
            request += AddressBytes(m_nTargetAddress);
            request += '\0'; // no user id
        } else {
            // The proxy looks the name up: address 0.0.0.1, no user id, the name.
            request += std::string{0, 0, 0, 1, 0};
            request += m_strTargetHost;
            request += '\0';
        }
        break;
    case kProxyTypeSocks5:
        // Offers the login methods: version 5, then a count, then the methods. With credentials it
        // offers two, 2 (user name and password) and 0 (none); otherwise just 0. The proxy picks
        // one, and OnSocks5Reply acts on it.
        request = m_bUseAuth ? std::string{5, 2, 2, 0} : std::string{5, 1, 0};
        break;
    case kProxyTypeHttp: {
        std::string target = m_strTargetHost.empty() ? DottedText(m_nTargetAddress) : m_strTargetHost;
        // A colon marks an IPv6 literal, which needs brackets to keep its own colons apart from
        // the port: "::1" with port 21 becomes "[::1]:21".
        if (target.find(':') != std::string::npos)
            target = "[" + target + "]";
        target += ":" + std::to_string(ntohs(m_nTargetPort));
        request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (m_bUseAuth) {
            std::string credentials = m_strUser + ":" + m_strPassword;
            // One line: a header cannot be broken.
            std::string encoded(CBase64Coding::EncodedSize(credentials.size(), false), '\0');
            CBase64Coding coder;
            coder.Encode(credentials.data(), credentials.size(), encoded.data(), encoded.size(), false);
            encoded.resize(encoded.size() - 1);
            request += "Authorization: Basic " + encoded + "\r\nProxy-Authorization: Basic " + encoded + "\r\n";
        }
        request += "\r\n";
        break;
    }
    default:
        m_nStep = 1;
        return;
    }
    int error = 0;
    if (!SendWhole(request, error)) {
        Fail(kProxyNoticeRequestFailed, error);
        return;
    }
    // Set only after the whole request went out. OnReceive ignores events at step 0, so an answer
    // is not read before there is a question.
    m_nStep = 1;
}

void ProxySocketLayer::SendSocks5Request() {
    std::string request = {5, static_cast<char>(m_nOperation == kOpListen ? 2 : 1), 0};
    if (m_nTargetAddress || m_strTargetHost.empty()) {
        request += '\1';
        request += AddressBytes(m_nTargetAddress);
    } else {
        request += '\3';
        request += static_cast<char>(m_strTargetHost.size());
        request += m_strTargetHost;
    }
    request += PortBytes(m_nTargetPort);
    int error = 0;
    // Drops the previous answer; otherwise ReadReply would count its bytes as part of the next
    // one.
    m_reply.clear();
    if (!SendWhole(request, error)) {
        Fail(kProxyNoticeRequestFailed, error);
        return;
    }
    m_nStep = 3;
}

// Collects the answer until it holds want bytes in total, counting those from earlier calls.
// Returns 1 when complete, 0 when more must arrive (what came so far is kept for the next
// FD_READ), and -1 after Fail has already reset the handshake, so a caller must just return.
int ProxySocketLayer::ReadReply(std::size_t want) {
    while (m_reply.size() < want) {
        char buffer[512];
        // Asks for no more than is missing. Bytes behind the answer belong to the tunnel and have
        // to stay in the socket for the owner.
        std::size_t ask = want - m_reply.size();
        if (ask > sizeof buffer)
            ask = sizeof buffer;
        int got = CAsyncSocketExLayer::Receive(buffer, static_cast<int>(ask));
        if (got > 0) {
            m_reply.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // Receiving 0 bytes means the proxy closed the connection. That sets no error code, so one
        // is supplied.
        int error = got == 0 ? win::WSAECONNABORTED : win::WSAGetLastError();
        if (error == win::WSAEWOULDBLOCK)
            return 0;
        Fail(kProxyNoticeRequestFailed, error);
        return -1;
    }
    return 1;
}

void ProxySocketLayer::OnReceive(int nErrorCode) {
    if (!Proxied()) {
        CAsyncSocketExLayer::OnReceive(nErrorCode);
        return;
    }
    if (m_nOperation == kOpNone) {
        // Data for the owner, in order behind what the handshake posted.
        PostLayerEvent(win::FD_READ, nErrorCode, win::TRUE);
        return;
    }
    if (nErrorCode) {
        Fail(kProxyNoticeRequestFailed, nErrorCode);
        return;
    }
    // No request has gone out yet, so there is no answer to interpret.
    if (m_nStep == 0)
        return;
    switch (m_nProxyType) {
    case kProxyTypeSocks4:
    case kProxyTypeSocks4A:
        OnSocks4Reply();
        return;
    case kProxyTypeSocks5:
        OnSocks5Reply();
        return;
    case kProxyTypeHttp:
        OnHttpReply();
        return;
    default:
        return;
    }
}

void ProxySocketLayer::OnSend(int nErrorCode) {
    // The owner may write once the tunnel is open (posted then).
    if (!Handshaking())
        CAsyncSocketExLayer::OnSend(nErrorCode);
}

// During the handshake a close is a failure even when it arrives with code 0. That 0 is replaced,
// since Fail would otherwise post an event that reads as success.
void ProxySocketLayer::OnClose(int nErrorCode) {
    if (!Handshaking()) {
        CAsyncSocketExLayer::OnClose(nErrorCode);
        return;
    }
    // The proxy hung up before the tunnel was open.
    Fail(kProxyNoticeRequestFailed, nErrorCode ? nErrorCode : win::WSAECONNABORTED);
}

// A SOCKS 4 answer has 8 bytes: 0, the result (90 means granted), two of port and four of address.
// Connect gets one answer. Bind gets two: the first tells where the proxy listens, the second who
// has connected.
void ProxySocketLayer::OnSocks4Reply() {
    if (ReadReply(8) <= 0)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_reply.data());
    if (bytes[0] != 0 || bytes[1] != 90) {
        Fail(kProxyNoticeRequestFailed, win::WSAECONNABORTED);
        return;
    }
    if (m_nOperation == kOpConnect) {
        Opened();
        return;
    }
    if (m_nStep == 1) {
        m_nStep = 2;
        AnnounceListening(bytes + 4, bytes + 2);
        // Cleared only after the announcement, because the pointers passed to it lead into
        // m_reply. Left full, it would be taken for the second answer.
        m_reply.clear();
        return;
    }
    TakeBindPeer(bytes + 4, bytes + 2);
    Opened();
}

void ProxySocketLayer::OnSocks5Reply() {
    // Step 1 awaits the chosen login method, 2 the verdict on the credentials, 3 the answer to the
    // request, and 4 the second answer of a bind. Without a login, step 2 is skipped.
    switch (m_nStep) {
    case 1: {
        if (ReadReply(2) <= 0)
            return;
        const std::uint8_t version = Byte(m_reply, 0), method = Byte(m_reply, 1);
        if (version != 5) {
            Fail(kProxyNoticeRequestFailed, win::WSAECONNABORTED);
        } else if (method == 0) {
            SendSocks5Request();
        } else if (method == 2) {
            // The proxy chose a password login that was not offered, so there are no credentials
            // to send.
            if (!m_bUseAuth) {
                Fail(kProxyNoticeAuthRequired, win::WSAECONNABORTED);
                return;
            }
            // The login message is version 1, then each text behind its length byte: "user" and
            // "pass" give 1, 4, "user", 4, "pass".
            std::string negotiation = {1, static_cast<char>(m_strUser.size())};
            negotiation += m_strUser;
            negotiation += static_cast<char>(m_strPassword.size());
            negotiation += m_strPassword;
            int error = 0;
            m_reply.clear();
            if (!SendWhole(negotiation, error)) {
                Fail(kProxyNoticeRequestFailed, error);
                return;
            }
            m_nStep = 2;
        } else {
            Fail(kProxyNoticeAuthTypeUnknown, win::WSAECONNABORTED);
        }
        return;
    }
    case 2:
        if (ReadReply(2) <= 0)
            return;
        if (Byte(m_reply, 1) != 0) {
            Fail(kProxyNoticeAuthFailed, win::WSAECONNABORTED);
            return;
        }
        SendSocks5Request();
        return;
    case 3:
    case 4: {
        // Five bytes are the least that settle the full length: they include the address type and,
        // for a name, its length byte. If the rest is late, the next event comes through here
        // again and passes at once, as those bytes are kept.
        if (ReadReply(5) <= 0)
            return;
        if (Byte(m_reply, 0) != 5 || Byte(m_reply, 1) != 0) {
            Fail(kProxyNoticeRequestFailed, win::WSAECONNABORTED);
            return;
        }
        // The bound address: IPv4, a name with its length byte, or IPv6.
        const std::uint8_t type = Byte(m_reply, 3);
        // Four leading bytes, the address and two of port: 4+4+2 is 10 for IPv4, and 4+16+2 is 22
        // for IPv6. A name adds its length byte, so one of 11 characters makes 18.
        const std::size_t length = type == 1 ? 10 : type == 4 ? 22 : Byte(m_reply, 4) + 7u;
        if (ReadReply(length) <= 0)
            return;
        // Taken after the second read, since appending to m_reply can move its storage.
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_reply.data());
        const unsigned char* port = bytes + length - 2;
        // Only an IPv4 address fits the four-byte fields. For the other types null is passed on:
        // AnnounceListening then uses the proxy's address, and TakeBindPeer leaves the target
        // unchanged.
        const unsigned char* address = type == 1 ? bytes + 4 : nullptr;
        if (m_nOperation == kOpConnect) {
            Opened();
        } else if (m_nStep == 3) {
            m_nStep = 4;
            AnnounceListening(address, port);
            m_reply.clear();
        } else {
            TakeBindPeer(address, port);
            Opened();
        }
        return;
    }
    default:
        return;
    }
}

void ProxySocketLayer::OnHttpReply() {
    static const std::string kPrefix = "HTTP/";
    for (;;) {
        char buffer[8];
        // The first read takes up to 8 bytes, the length of "HTTP/1.1", which is too short to
        // reach past the header. After that it goes byte by byte, so that reading stops exactly at
        // the blank line and the first tunnel data stays in the socket.
        const int ask = m_strHttpResponse.empty() ? 8 : 1;
        int got = CAsyncSocketExLayer::Receive(buffer, ask);
        if (got <= 0) {
            int error = got == 0 ? win::WSAECONNABORTED : win::WSAGetLastError();
            if (error != win::WSAEWOULDBLOCK)
                Fail(kProxyNoticeRequestFailed, error);
            return;
        }
        m_strHttpResponse.append(buffer, static_cast<std::size_t>(got));
        const std::string& text = m_strHttpResponse;
        // Compares only as much as has arrived: "HT" is held against "HT" and passes, while an
        // answer that starts differently fails at once, without waiting for a line end.
        if (text.compare(0, std::min(text.size(), kPrefix.size()), kPrefix, 0,
                         std::min(text.size(), kPrefix.size())) != 0) {
            Fail(kProxyNoticeRequestFailed, win::WSAECONNABORTED, "No valid HTTP reponse");
            return;
        }
        const std::size_t lineEnd = text.find("\r\n");
        if (lineEnd != std::string::npos) {
            const std::size_t blank = text.find(' ');
            // Any status that starts with 2 is accepted, so "HTTP/1.1 200 OK" reads on to the end
            // of the header. A first line without a blank is refused. The character after the
            // blank exists, because the line end lies behind it.
            if (blank == std::string::npos || lineEnd < blank || text[blank + 1] != '2') {
                std::string status = text.substr(0, lineEnd);
                // 401 (tinyproxy, wrong password) and 407 both refuse the credentials.
                const bool authentication = blank != std::string::npos && lineEnd > blank &&
                                            (text.compare(blank + 1, 3, "407") == 0 ||
                                             text.compare(blank + 1, 3, "401") == 0);
                Fail(authentication ? kProxyNoticeAuthFailed : kProxyNoticeRequestFailed, win::WSAECONNABORTED,
                     status.c_str());
                return;
            }
        }
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0) {
            Opened();
            return;
        }
        // Stops a proxy that keeps sending header lines without ever ending them.
        if (text.size() >= kMaxHttpHeader) {
            Fail(kProxyNoticeRequestFailed, win::WSAECONNABORTED, "The proxy's answer is too long");
            return;
        }
    }
}

// Asks the base class, because this class's GetPeerName reports the target and refuses while the
// handshake runs. Gives 0 when the peer is unknown or not IPv4.
std::uint32_t ProxySocketLayer::ProxyAddress() {
    win::SOCKADDR_IN peer{};
    int length = sizeof peer;
    if (!CAsyncSocketExLayer::GetPeerName(reinterpret_cast<win::SOCKADDR*>(&peer), &length) ||
        peer.sin_family != AF_INET)
        return 0;
    return peer.sin_addr.s_addr;
}

void ProxySocketLayer::AnnounceListening(const unsigned char* address, const unsigned char* port) {
    // The port stays in network order. The notice carries a pointer to this member, not a copy, so
    // the values must stay in place until it has been handled.
    std::memcpy(&m_listenAddress.port, port, 2);
    m_listenAddress.address = 0;
    if (address)
        std::memcpy(&m_listenAddress.address, address, 4);
    // 0.0.0.0 (or a name) stands for the proxy's own address.
    if (!m_listenAddress.address)
        m_listenAddress.address = ProxyAddress();
    QueueLayerNotice(LAYER_NOTICE_LAYER, kProxyNoticeListening, reinterpret_cast<win::LPARAM>(&m_listenAddress),
                     nullptr);
}

void ProxySocketLayer::TakeBindPeer(const unsigned char* address, const unsigned char* port) {
    std::uint32_t peer = 0;
    std::uint16_t peerPort = 0;
    if (address)
        std::memcpy(&peer, address, 4);
    std::memcpy(&peerPort, port, 2);
    // Replaces the target only when the proxy named both address and port. Otherwise the address
    // given to Listen stays with port 0, and GetPeerName answers WSAENOTCONN.
    if (peer && peerPort) {
        m_nTargetAddress = peer;
        m_nTargetPort = peerPort;
    }
}

// Ends the handshake and hands the connection to the owner. The reset comes first, so that Receive
// and Send are open to the owner when the events arrive.
void ProxySocketLayer::Opened() {
    const int operation = m_nOperation;
    ResetHandshake();
    PostLayerEvent(operation == kOpListen ? win::FD_ACCEPT : win::FD_CONNECT, 0, win::TRUE);
    // Read and write follow the connect or accept event, in the order an owner expects. They are
    // posted here because the socket's own signals may have come, and been used up, during the
    // handshake.
    PostLayerEvent(win::FD_READ, 0, win::TRUE);
    PostLayerEvent(win::FD_WRITE, 0, win::TRUE);
}

// The common end of a failed handshake: queues the notice, marks the layer aborted and posts the
// event the owner is waiting for, with the error in it. Callers must return right after it, as the
// step and the collected answer are gone.
void ProxySocketLayer::Fail(int notice, int error, const char* text) {
    QueueLayerNotice(LAYER_NOTICE_LAYER, notice, 0, text);
    const int operation = m_nOperation;
    ResetHandshake();
    SetLayerState(SOCKET_ABORTED);
    m_nCriticalError = error;
    PostLayerEvent(operation == kOpListen ? win::FD_ACCEPT : win::FD_CONNECT, error, win::TRUE);
}

// ---- the tunnel

win::BOOL ProxySocketLayer::Accept(CAsyncSocketEx& rConnectedSocket, win::SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    if (!Proxied())
        return CAsyncSocketExLayer::Accept(rConnectedSocket, lpSockAddr, lpSockAddrLen);
    // No peer yet: the bind is still under way, or the layer is not connected.
    if (m_nOperation != kOpNone || GetLayerState() != SOCKET_CONNECTED) {
        win::WSASetLastError(win::WSAEWOULDBLOCK);
        return win::FALSE;
    }
    // No new socket is made and rConnectedSocket is left alone, because the connection to the
    // proxy itself now carries the peer's data. The caller goes on with this socket.
    if (lpSockAddr && lpSockAddrLen)
        GetPeerName(lpSockAddr, lpSockAddrLen);
    if (!m_pPrevLayer && m_pOwnerSocket)
        m_pOwnerSocket->SetState(SOCKET_CONNECTED);
    return win::TRUE;
}

int ProxySocketLayer::Receive(void* lpBuf, int nBufLen, int nFlags) {
    // Until the tunnel is open the incoming bytes are the proxy's answers, and an owner reading
    // them would break the handshake.
    if (Handshaking()) {
        win::WSASetLastError(win::WSAEWOULDBLOCK);
        return win::SOCKET_ERROR;
    }
    return CAsyncSocketExLayer::Receive(lpBuf, nBufLen, nFlags);
}

int ProxySocketLayer::Send(const void* lpBuf, int nBufLen, int nFlags) {
    // Owner data sent now would land in the middle of the proxy dialogue. The FD_WRITE from Opened
    // tells when to try again.
    if (Handshaking()) {
        win::WSASetLastError(win::WSAEWOULDBLOCK);
        return win::SOCKET_ERROR;
    }
    return CAsyncSocketExLayer::Send(lpBuf, nBufLen, nFlags);
}

win::BOOL ProxySocketLayer::GetPeerName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen) {
    if (!Proxied())
        return CAsyncSocketExLayer::GetPeerName(lpSockAddr, lpSockAddrLen);
    if (GetLayerState() == SOCKET_NONE) {
        win::WSASetLastError(win::WSAENOTSOCK);
        return win::FALSE;
    }
    // The far end is known only as an address. After a connect by name through SOCKS 4A, SOCKS 5
    // or HTTP the address is still 0, so this fails although the tunnel works; SOCKS 4 has
    // resolved the name and can answer.
    if (GetLayerState() != SOCKET_CONNECTED || m_nOperation != kOpNone || !m_nTargetAddress || !m_nTargetPort) {
        win::WSASetLastError(win::WSAENOTCONN);
        return win::FALSE;
    }
    if (!lpSockAddr || !lpSockAddrLen || *lpSockAddrLen < static_cast<int>(sizeof(win::SOCKADDR_IN))) {
        win::WSASetLastError(win::WSAEFAULT);
        return win::FALSE;
    }
    win::SOCKADDR_IN target{};
    target.sin_family = AF_INET;
    target.sin_port = m_nTargetPort;
    target.sin_addr.s_addr = m_nTargetAddress;
    std::memcpy(lpSockAddr, &target, sizeof target);
    *lpSockAddrLen = sizeof target;
    return win::TRUE;
}

win::BOOL ProxySocketLayer::GetPeerAddressText(std::string& rAddress, win::UINT& rPort) {
    if (!Proxied())
        return CAsyncSocketExLayer::GetPeerAddressText(rAddress, rPort);
    win::SOCKADDR_IN target{};
    int length = sizeof target;
    // Calls this class's GetPeerName, so the text describes the target and not the proxy, and the
    // same conditions apply. On failure both outputs keep their old values.
    if (!GetPeerName(reinterpret_cast<win::SOCKADDR*>(&target), &length))
        return win::FALSE;
    rAddress = DottedText(target.sin_addr.s_addr);
    rPort = ntohs(target.sin_port);
    return win::TRUE;
}

// Drops the proxy settings and credentials along with the connection, so ConfigureProxy has to be
// called again before the next connection through a proxy.
void ProxySocketLayer::Close() {
    ForgetConfiguration();
    ResetHandshake();
    m_nTargetAddress = 0;
    m_nTargetPort = 0;
    CAsyncSocketExLayer::Close();
}
