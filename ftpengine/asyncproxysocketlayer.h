// The proxy layer: makes a socket reach its target through a SOCKS 4, 4A, 5
// or HTTP CONNECT proxy. The owner configures it, attaches it and connects
// (or listens, SOCKS BIND) as if there were no proxy; the layer connects to
// the proxy, runs the handshake, and only when the tunnel is open does the
// owner hear FD_CONNECT (or FD_ACCEPT), followed by FD_READ and FD_WRITE.
// A failure is a kind-1 notice naming it (kProxyNotice*), then the same
// event with an error.
//
// Model: belongs to its owner and lives on the owner's thread like every
// layer. Replies are read exactly to their length, so no byte of the tunnel
// is taken by the handshake. With proxy type 0 it passes everything.
#pragma once

#include <cstdint>
#include <string>

#include "ftpengine/socketlayers.h"

class ProxySocketLayer : public CAsyncProxySocketLayer {
public:
    ProxySocketLayer();
    ~ProxySocketLayer() override;

    void ConfigureProxy(int type, const std::string& host, int port) override;
    void ConfigureProxy(int type, const std::string& host, int port, const std::string& user,
                        const std::string& password) override;
    int GetProxyType() const override { return m_nProxyType; }

    win::BOOL Connect(const win::SOCKADDR* lpSockAddr, int nSockAddrLen) override;
    win::BOOL Connect(const char* lpszHostAddress, win::UINT nHostPort) override;
    win::BOOL Listen(const in_addr& peer) override;
    win::BOOL Listen(int nConnectionBacklog) override;
    // Through a proxy the tunnel itself is the accepted connection: the
    // owner becomes connected and rConnectedSocket stays as it is.
    win::BOOL Accept(CAsyncSocketEx& rConnectedSocket, win::SOCKADDR* lpSockAddr = nullptr,
                     int* lpSockAddrLen = nullptr) override;
    void Close() override;
    int Receive(void* lpBuf, int nBufLen, int nFlags = 0) override;
    int Send(const void* lpBuf, int nBufLen, int nFlags = 0) override;
    // Through a proxy: the target, once the tunnel is open.
    win::BOOL GetPeerName(win::SOCKADDR* lpSockAddr, int* lpSockAddrLen) override;
    win::BOOL GetPeerAddressText(std::string& rAddress, win::UINT& rPort) override;

    void OnConnect(int nErrorCode) override;
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

private:
    enum Operation { kOpNone = 0, kOpConnect = 1, kOpListen = 2 };

    bool Proxied() const { return m_nProxyType != kProxyTypeNone; }
    bool Handshaking() const { return Proxied() && m_nOperation != kOpNone; }
    // Texts the SOCKS 5 messages carry with a length byte; false (with a
    // notice and WSAEINVAL) when one is too long.
    bool LengthsFit(const std::string& host);
    // The connection to the proxy itself.
    bool StartProxyConnect();
    void SendFirstRequest();
    void SendSocks5Request();
    bool SendWhole(const std::string& bytes, int& error);
    // 1 when the reply holds `want` bytes, 0 while more must come, -1 after
    // a failure (already reported).
    int ReadReply(std::size_t want);
    void OnSocks4Reply();
    void OnSocks5Reply();
    void OnHttpReply();
    // The proxy listens: the notice with where.
    void AnnounceListening(const unsigned char* address, const unsigned char* port);
    // The peer that reached the proxy's listener, from a bind reply.
    void TakeBindPeer(const unsigned char* address, const unsigned char* port);
    std::uint32_t ProxyAddress();
    void Opened();
    void Fail(int notice, int error, const char* text = nullptr);
    void ResetHandshake();
    void ForgetConfiguration();

    std::string m_reply;         // the current reply, read so far
    std::string m_strHttpResponse;
    int m_nStep = 0;
    int m_nOperation = kOpNone;
    std::uint16_t m_nTargetPort = 0;    // network order
    std::uint32_t m_nTargetAddress = 0; // network order; 0: given by name
    int m_nProxyType = kProxyTypeNone;
    std::string m_strProxyHost;
    int m_nProxyPort = 0;
    std::string m_strUser, m_strPassword;
    bool m_bUseAuth = false;
    std::string m_strTargetHost;
    ProxyListenAddress m_listenAddress{};
};
