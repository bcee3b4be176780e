// The TLS layer: TLS over the socket below it with OpenSSL 3, which is
// loaded at run time ("libcrypto.so.3", then "libssl.so.3") and bound by
// name. Until StartTls the layer passes everything through, so it can be
// attached at connect time and switched on later (AUTH TLS, implicit TLS,
// protected data connections).
//
// Model:
// - The encryption runs in memory over a BIO pair: the layer moves
//   encrypted bytes between the pair's network end and the layer below, and
//   the owner's plaintext through the session with Send and Receive. Four
//   re-arm flags keep at most one wake-up pending per direction, towards
//   the layer itself and towards the owner.
// - Handshake progress, failures, the certificate question and the session
//   description reach the owner as notices (socketlayers.h). The chain is
//   verified during the handshake (with the host check when a host is set)
//   but the decision waits until it is done: a failed verification asks the
//   owner (kSslNoticeVerifyCert) and no data moves until it answers.
// - A data connection's layer started with a shared layer uses that layer's
//   context and resumes a copy of its latest TLS session (under TLS 1.3 the
//   sessions arrive after the handshake; the library resumes a session
//   once only, so each data connection gets its own copy).
// - A layer lives on its socket's thread. The library handles and their load
//   count, the context map and the map from sessions to layers (the
//   library's callbacks only know the session) are process-wide, under one
//   lock that is never held across a call that can call back.
#pragma once

#include <string>
#include <vector>

#include "ftpengine/socketlayers.h"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;
struct bio_st;
struct x509_store_ctx_st;
struct X509_name_st;
struct asn1_string_st;
struct CertificateName;
struct CertificateTime;

class OpenSslSocketLayer : public CAsyncSslSocketLayer {
public:
    OpenSslSocketLayer();
    ~OpenSslSocketLayer() override;

    void SetCaFile(const std::string& path) override;
    void SetVerifyHost(const std::string& host) override;
    int StartTls(bool client, CAsyncSslSocketLayer* shared = nullptr) override;
    bool ReadPeerCertificate(CertificateInfo& info) override;
    void AnswerCertificateRequest(int requestCounter, int kind, int trust) override;

    void Close() override;
    win::BOOL Connect(const win::SOCKADDR* lpSockAddr, int nSockAddrLen) override;
    win::BOOL Connect(const char* lpszHostAddress, win::UINT nHostPort) override;
    int Receive(void* lpBuf, int nBufLen, int nFlags = 0) override;
    int Send(const void* lpBuf, int nBufLen, int nFlags = 0) override;
    win::BOOL ShutDown(int nHow = win::SD_SEND) override;

    void OnClose(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;

private:
    static int VerifyCallback(int preverifyOk, x509_store_ctx_st* store);
    static void InfoCallback(const ssl_st* ssl, int where, int ret);
    static int NewSessionCallback(ssl_st* ssl, ssl_session_st* session);

    void ResetTlsSession();
    void ReleaseLibrary();
    // One step of the handshake after new bytes (or at the start).
    void DriveHandshake();
    void HandshakeSucceeded();
    void Established();
    std::string Description() const;
    // Lets the session decrypt what waits, so that plaintext and the peer's
    // close show.
    void ProcessRecords();
    void PumpEvents();
    // Moves the network BIO's bytes to the socket; false after a failure.
    bool FlushNetwork();
    // Moves what the socket has into the network BIO: the bytes, or the
    // socket's 0 or error when none came.
    int ReadSocket();
    void RetrySend();
    // After traffic: answers the peer's close, reports a finished shutdown.
    void AfterTraffic();
    // Our close notify in answer to the peer's: 1 done, 0 under way, -1 failed.
    int AnswerPeerClose();
    void SendCloseNotify();
    bool ShutdownDone();
    void ReportShutDown();
    // The socket below has closed (or read 0).
    void SocketClosed(int nErrorCode);
    // The error an end of the stream carries: an end without the peer's
    // close notify (a cut-off stream) is an error.
    int EndError(int nErrorCode) const;
    void PostCloseToOwner(int nErrorCode);
    bool PeerSentClose() const;
    void ReportFailure(int reason);
    void QueueErrorTexts();
    // Fatal TLS error while data moved: network error, close to the owner.
    void Broken();
    void KeepSession(ssl_session_st* session);
    static void ReadName(X509_name_st* name, CertificateName& out);
    static bool ReadTime(const asn1_string_st* time, CertificateTime& out);

    bool m_bUseSsl = false;
    bool m_bClient = true;
    bool m_bFailureSent = false;
    bool m_bHoldsLibrary = false;
    int m_nShutDown = 0; // 0 none, 1 requested, 2 completion reported
    int m_nNetworkError = 0;
    int m_nRequestCounter = 0;
    bool m_bWaitingForAnswer = false;
    bool m_bHandshakeComplete = false;
    std::string m_strCaFile;
    std::string m_strVerifyHost;
    int m_nVerificationResult = 0;
    int m_nVerificationDepth = 0;
    bool m_bHostMismatch = false; // the host check failed, whatever failed first
    ssl_ctx_st* m_pContext = nullptr;
    ssl_st* m_pSsl = nullptr;
    bio_st* m_pNetworkBio = nullptr;
    bio_st* m_pInternalBio = nullptr;
    std::vector<char> m_retrySend;   // plaintext the session must be offered again
    bool m_bMayPostOwnRead = true;
    bool m_bMayPostOwnWrite = true;
    bool m_bMayPostOwnerRead = true;
    bool m_bMayPostOwnerWrite = true;
    bool m_bCloseReceived = false;
    bool m_bClosePosted = false;
    bool m_bCloseNotifySent = false;
    bool m_bCloseAfterShutDown = false; // the shutdown answers the peer's close
    bool m_bSocketShutDown = false;
    ssl_session_st* m_pSession = nullptr; // the latest session, for the layers that share this one
};

// Frees what the TLS libraries keep for the calling thread (its random
// generators, its error queue); nothing when they were never loaded. An
// engine thread calls it last: its waiters go on before the system thread
// has ended, and so before the libraries' own clean-up at its end runs.
void ReleaseTlsThreadState();

// Test hook: the libraries the next load opens (used while no layer holds
// them). Empty names restore "libcrypto.so.3" and "libssl.so.3".
namespace asyncssl_testing {
void SetLibraryNames(const std::string& crypto, const std::string& ssl);
// Trust anchors for every layer told its CA file from now on (the test's
// CA); empty restores the file each layer is given.
void SetCaFileOverride(const std::string& path);
} // namespace asyncssl_testing
