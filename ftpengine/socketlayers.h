// The two transport layers the engine's connections put between themselves
// and the socket: TLS (CAsyncSslSocketLayer) and the SOCKS/HTTP proxy
// (CAsyncProxySocketLayer). The connections use them only through these
// classes and make them through the factory below, so a connection works
// the same whichever layer implementation is installed; tests install
// layers of their own.
//
// Model: a layer belongs to the connection that made it (which deletes it)
// and lives on that connection's engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ftpengine/asyncsocketexlayer.h"

struct CertificateInfo;

// TLS notices (LayerNotice kind 1, nParam1), with their nParam2 values.
inline constexpr int kSslNoticeInfo = 0;         // nParam2 kSslInfoEstablished
inline constexpr int kSslNoticeFailure = 1;      // nParam2 kSslFailure*
inline constexpr int kSslNoticeVerifyCert = 2;   // the owner must answer
inline constexpr int kSslInfoEstablished = 0;
inline constexpr int kSslFailureUnknown = 0;
inline constexpr int kSslFailureEstablish = 1;
inline constexpr int kSslFailureLoadLibrary = 2;
inline constexpr int kSslFailureInitLibrary = 4;
inline constexpr int kSslFailureVerifyCert = 8;
inline constexpr int kSslFailureCertRejected = 16;
inline constexpr int kSslNoticeErrorText = 3;    // str: a TLS error or alert, for the log
inline constexpr int kSslNoticeInfoText = 4;     // str: handshake progress or the session description
inline constexpr int kSslInfoShutDown = 1;       // kSslNoticeInfo: our TLS close went out
// CertificateInfo VerifyError of a certificate issued for another host than
// the one connected to (OpenSSL's number for a host name mismatch; an
// address mismatch reads the same).
inline constexpr int kSslVerifyHostMismatch = 62;

// StartTls results.
inline constexpr int kStartTlsOk = 0;
inline constexpr int kStartTlsNoLibrary = 2;
inline constexpr int kStartTlsInitFailed = 4;

class CAsyncSslSocketLayer : public CAsyncSocketExLayer {
public:
    // The CA bundle client verification uses.
    virtual void SetCaFile(const std::string& path) = 0;
    // kStartTls*; a second call while TLS runs does nothing and answers 0.
    // shared: the layer whose TLS session a data connection resumes.
    virtual int StartTls(bool client, CAsyncSslSocketLayer* shared = nullptr) = 0;
    // True when the peer certificate was read and both dates parsed.
    virtual bool ReadPeerCertificate(CertificateInfo& info) = 0;
    // The owner's answer to kSslNoticeVerifyCert: only kind 2 with the
    // current counter counts. trust: 0 reject, 1 this session, 2 always.
    virtual void AnswerCertificateRequest(int requestCounter, int kind, int trust) = 0;
    // The host name or address the certificate must be issued for (the
    // account's host); empty: no host check. Set before StartTls; a layer
    // started with a shared layer takes that layer's host when it has none.
    virtual void SetVerifyHost(const std::string& host) { (void)host; }
};

// Proxy types, as SiteInfo SocksType.
inline constexpr int kProxyTypeNone = 0;
inline constexpr int kProxyTypeSocks4 = 1;
inline constexpr int kProxyTypeSocks4A = 2;
inline constexpr int kProxyTypeSocks5 = 3;
inline constexpr int kProxyTypeHttp = 4;

// Proxy notices (kind 1, nParam1).
inline constexpr int kProxyNoticeCantConnect = 1;
inline constexpr int kProxyNoticeRequestFailed = 2;
inline constexpr int kProxyNoticeAuthTypeUnknown = 4;
inline constexpr int kProxyNoticeAuthFailed = 5;
inline constexpr int kProxyNoticeAuthRequired = 6;
inline constexpr int kProxyNoticeCantResolveHost = 7;
inline constexpr int kProxyNoticeListening = 8;

// What nParam2 of kProxyNoticeListening points to: where the proxy listens
// for the peer (both in network byte order). The layer owns it; it stays
// valid until the owner has handled the notice.
struct ProxyListenAddress {
    std::uint32_t address;
    std::uint16_t port;
};

class CAsyncProxySocketLayer : public CAsyncSocketExLayer {
public:
    virtual void ConfigureProxy(int type, const std::string& host, int port) = 0;
    virtual void ConfigureProxy(int type, const std::string& host, int port, const std::string& user,
                                const std::string& password) = 0;
    virtual int GetProxyType() const = 0;
    // A listen through the proxy (SOCKS BIND) for a connection from peer
    // (the server); kProxyNoticeListening tells where, FD_ACCEPT follows
    // when the peer has connected, and the tunnel is then the connection.
    // Listen(backlog) through the chain does the same for any peer.
    using CAsyncSocketExLayer::Listen;
    virtual win::BOOL Listen(const in_addr& peer) {
        (void)peer;
        win::WSASetLastError(win::WSAEOPNOTSUPP);
        return win::FALSE;
    }
};

// What makes the layers. An empty function restores the installed default;
// a factory that answers null means that this kind of layer is not
// available (the connection then fails with its own message). Any thread.
struct SocketLayerFactory {
    std::function<CAsyncSslSocketLayer*()> ssl;
    std::function<CAsyncProxySocketLayer*()> proxy;
};
void SetSocketLayerFactory(SocketLayerFactory factory);
CAsyncSslSocketLayer* NewSslSocketLayer();
CAsyncProxySocketLayer* NewProxySocketLayer();
