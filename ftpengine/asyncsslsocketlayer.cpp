// The TLS layer over OpenSSL 3, bound at run time. OpenSSL's headers give
// the types and constants only; every call goes through the table below.
#include "ftpengine/asyncsslsocketlayer.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "ftpengine/certificateinfo.h"

namespace {

// Functions bound from each library, by their current names.
#define HRBL_CRYPTO_FUNCTIONS(X)                                                                         \
    X(BIO_ctrl_pending) X(BIO_ctrl_get_write_guarantee) X(BIO_nread0) X(BIO_nread) X(BIO_nwrite0)        \
    X(BIO_nwrite) X(BIO_new_bio_pair)                                                                    \
    X(BIO_free) X(OBJ_obj2nid) X(OBJ_nid2sn) X(X509_NAME_ENTRY_get_object) X(X509_NAME_ENTRY_get_data)   \
    X(X509_NAME_get_entry) X(X509_NAME_entry_count) X(X509_get_subject_name) X(X509_get_issuer_name)       \
    X(X509_get0_notBefore) X(X509_get0_notAfter) X(ASN1_TIME_to_tm) X(X509_digest) X(EVP_sha1) X(X509_free) \
    X(X509_get0_pubkey) X(EVP_PKEY_get_base_id) X(EVP_PKEY_get_bits) X(X509_STORE_CTX_get_ex_data)         \
    X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_get_error_depth) X(X509_STORE_CTX_set_error)              \
    X(ERR_get_error) X(ERR_error_string_n) X(ERR_clear_error) X(ASN1_STRING_to_UTF8) X(CRYPTO_free)        \
    X(X509_VERIFY_PARAM_set1_host) X(X509_VERIFY_PARAM_set1_ip_asc) X(OPENSSL_thread_stop)

// Each name here becomes a typed pointer in TlsApi and a lookup in LoadLibraries, so a new
// function needs only an entry in this list. The name must be a real exported function: where
// OpenSSL offers only a macro, the function behind it is listed, such as SSL_ctrl for setting a
// mode.
#define HRBL_SSL_FUNCTIONS(X)                                                                             \
    X(OPENSSL_init_ssl) X(TLS_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_set_verify)                 \
    X(SSL_CTX_load_verify_locations) X(SSL_CTX_ctrl) X(SSL_CTX_sess_set_new_cb) X(SSL_new) X(SSL_free)     \
    X(SSL_set_bio) X(SSL_set_connect_state) X(SSL_set_accept_state) X(SSL_set_info_callback)               \
    X(SSL_set_options) X(SSL_ctrl) X(SSL_set_session) X(SSL_SESSION_dup) X(SSL_SESSION_free) X(SSL_do_handshake) X(SSL_read) X(SSL_peek)  \
    X(SSL_write) X(SSL_pending) X(SSL_get_error) X(SSL_shutdown) X(SSL_get_shutdown)                       \
    X(SSL_state_string_long) X(SSL_alert_type_string_long) X(SSL_alert_desc_string_long)                   \
    X(SSL_get1_peer_certificate) X(SSL_get_version) X(SSL_get_current_cipher) X(SSL_CIPHER_get_name)       \
    X(SSL_CIPHER_get_version) X(SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL_get0_param)

// The pointer types come from the OpenSSL headers, so a call through the table is checked by the
// compiler like a direct one. The pointers are null until LoadLibraries has filled the table.
struct TlsApi {
#define HRBL_TLS_POINTER(name) decltype(&::name) name = nullptr;
    HRBL_CRYPTO_FUNCTIONS(HRBL_TLS_POINTER)
    HRBL_SSL_FUNCTIONS(HRBL_TLS_POINTER)
#undef HRBL_TLS_POINTER
};

constexpr const char* kCryptoLibrary = "libcrypto.so.3";
constexpr const char* kSslLibrary = "libssl.so.3";
// Room for many full records each way: the socket moves large pieces and
// the session writes and reads records of the largest size.
constexpr std::size_t kBioBufferSize = 1024 * 1024;
// What one event or call moves to or from the socket at most, so that the
// thread keeps serving its queue.
constexpr std::size_t kMaxSocketMove = 4 * 1024 * 1024;
// Plaintext of one record and what a record adds at most (header, explicit
// nonce, tag or MAC and padding).
constexpr std::size_t kRecordPlaintext = 16384;
constexpr std::size_t kRecordOverhead = 256;
// Depth 0 is the peer's own certificate, so a chain is refused from depth 11 on.
constexpr int kMaxChainDepth = 10;
// VerifyCallback compares OpenSSL's codes with this constant directly, so the two values must stay
// equal.
static_assert(kSslVerifyHostMismatch == X509_V_ERR_HOSTNAME_MISMATCH);

// State common to all TLS layers on all threads, guarded by lock. loads counts the layers holding
// the library, contexts counts the layers using each context, and layers leads a callback from its
// session back to the layer.
struct TlsShared {
    std::mutex lock;
    int loads = 0;
    void* crypto = nullptr;
    void* ssl = nullptr;
    TlsApi api;
    std::map<SSL_CTX*, int> contexts;
    std::map<const SSL*, OpenSslSocketLayer*> layers;
    std::string cryptoName = kCryptoLibrary;
    std::string sslName = kSslLibrary;
    std::string loadedCryptoName;
    std::string loadedSslName;
    std::string caFileOverride;
};

TlsShared& Tls() {
    static TlsShared* shared = new TlsShared; // callbacks of ending threads may still look
    return *shared;
}

// Once loaded the libraries stay: their own globals point into the heap,
// and unloading them in the middle of a run strands what they hold.
const TlsApi& Api() {
    // Read without the lock. The table is replaced only while no layer holds the library, so a
    // layer must have a successful LoadLibraries behind it before it calls through this.
    return Tls().api;
}

template <typename Pointer>
bool Bind(void* library, const char* name, Pointer& pointer) {
    pointer = reinterpret_cast<Pointer>(::dlsym(library, name));
    return pointer != nullptr;
}

// libssl depends on libcrypto and is therefore closed first. Either handle may be null after a
// partial load.
void CloseLibraries(void* crypto, void* ssl) {
    if (ssl)
        ::dlclose(ssl);
    if (crypto)
        ::dlclose(crypto);
}

} // namespace

void ReleaseTlsThreadState() {
    void (*stop)() = nullptr;
    {
        TlsShared& tls = Tls();
        std::lock_guard<std::mutex> hold(tls.lock);
        // The pointer is copied under the lock and called after it is released, so the lock is not
        // held during a call into the library. If nothing was ever loaded, there is nothing to
        // release.
        if (tls.ssl)
            stop = tls.api.OPENSSL_thread_stop;
    }
    if (stop)
        stop();
}

namespace {

int LoadLibraries() {
    TlsShared& tls = Tls();
    std::lock_guard<std::mutex> hold(tls.lock);
    // While a layer holds the library, the loaded table is used even if the names have changed
    // since. With no holder it is used again only if both names are the same.
    if (tls.loads > 0 ||
        (tls.ssl && tls.loadedCryptoName == tls.cryptoName && tls.loadedSslName == tls.sslName)) {
        ++tls.loads;
        return kStartTlsOk;
    }
    // Everything is bound into a local table first, so a failure part of the way leaves the shared
    // table as it was.
    TlsApi api;
    void* crypto = ::dlopen(tls.cryptoName.c_str(), RTLD_NOW);
    void* ssl = nullptr;
    bool bound = crypto != nullptr;
// The first missing function turns bound to false and the remaining lookups are skipped. One
// missing name is enough to reject the library.
#define HRBL_BIND_CRYPTO(name) bound = bound && Bind(crypto, #name, api.name);
    HRBL_CRYPTO_FUNCTIONS(HRBL_BIND_CRYPTO)
#undef HRBL_BIND_CRYPTO
    bound = bound && (ssl = ::dlopen(tls.sslName.c_str(), RTLD_NOW)) != nullptr;
#define HRBL_BIND_SSL(name) bound = bound && Bind(ssl, #name, api.name);
    HRBL_SSL_FUNCTIONS(HRBL_BIND_SSL)
#undef HRBL_BIND_SSL
    if (!bound) {
        CloseLibraries(crypto, ssl);
        return kStartTlsNoLibrary;
    }
    // Loading the strings is what gives readable texts for the errors that QueueErrorTexts
    // reports.
    if (api.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        CloseLibraries(crypto, ssl);
        return kStartTlsInitFailed;
    }
    // Libraries loaded before under other names stay loaded too.
    tls.crypto = crypto;
    // A non-null ssl handle marks the table as usable, both for ReleaseTlsThreadState and for the
    // test at the top.
    tls.ssl = ssl;
    tls.api = api;
    tls.loadedCryptoName = tls.cryptoName;
    tls.loadedSslName = tls.sslName;
    tls.loads = 1;
    return kStartTlsOk;
}

// The caller must already hold the lock. The mutex is not recursive, so FindLayer cannot be used
// in its place there.
OpenSslSocketLayer* FindLayerLocked(const SSL* ssl) {
    auto it = Tls().layers.find(ssl);
    return it == Tls().layers.end() ? nullptr : it->second;
}

// The lock is released before the layer is used. That works because the callbacks run inside a
// library call made by the layer itself, which therefore still exists.
OpenSslSocketLayer* FindLayer(const SSL* ssl) {
    std::lock_guard<std::mutex> hold(Tls().lock);
    return FindLayerLocked(ssl);
}

// The buffer is large enough for an IPv6 address and so for both forms. StartTls needs the answer
// because certificates list addresses and names separately.
bool IsAddress(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Null arguments become empty texts, and a format may use fewer than four of them. The result is
// cut at 1023 characters.
std::string Format(const char* format, const char* a, const char* b, const char* c = "", const char* d = "") {
    char text[1024];
    std::snprintf(text, sizeof text, format, a ? a : "", b ? b : "", c ? c : "", d ? d : "");
    return text;
}

// Copies text into a fixed field, cut to fit at a character boundary.
void CopyField(char* field, std::size_t size, const std::string& text) {
    std::size_t length = std::min(text.size(), size - 1);
    // If the first byte left out is a UTF-8 continuation byte, the cut falls inside a character
    // and moves back to its start. For "Müller" in a field of 3, two bytes would fit, but the
    // second is only half of the "ü", so just "M" is kept. size must be at least 1.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// The field must already hold a terminated text; ReadPeerCertificate sees to that by zeroing the
// structure. A full field stays as it is.
void AppendField(char* field, std::size_t size, const std::string& text) {
    std::size_t used = std::strlen(field);
    if (used + 1 < size)
        CopyField(field + used, size - used, text);
}

} // namespace

namespace asyncssl_testing {

// An empty name brings back the default. New names take effect at the next load that finds no
// layer holding the library.
void SetLibraryNames(const std::string& crypto, const std::string& ssl) {
    std::lock_guard<std::mutex> hold(Tls().lock);
    Tls().cryptoName = crypto.empty() ? kCryptoLibrary : crypto;
    Tls().sslName = ssl.empty() ? kSslLibrary : ssl;
}

void SetCaFileOverride(const std::string& path) {
    std::lock_guard<std::mutex> hold(Tls().lock);
    Tls().caFileOverride = path;
}

} // namespace asyncssl_testing

OpenSslSocketLayer::OpenSslSocketLayer() = default;

OpenSslSocketLayer::~OpenSslSocketLayer() {
    // The session must be freed before the hold is given up, because after that another thread may
    // replace the function table.
    if (m_bHoldsLibrary) {
        ResetTlsSession();
        ReleaseLibrary();
    }
}

// Only the count falls; nothing is unloaded. The caller must hold the library, or the count would
// no longer match the holders.
void OpenSslSocketLayer::ReleaseLibrary() {
    TlsShared& tls = Tls();
    std::lock_guard<std::mutex> hold(tls.lock);
    m_bHoldsLibrary = false;
    --tls.loads;
}

void OpenSslSocketLayer::SetCaFile(const std::string& path) {
    std::lock_guard<std::mutex> hold(Tls().lock);
    // An override set for testing wins over the given path. The file is read when StartTls makes a
    // new context, so a later change does not affect a running session.
    m_strCaFile = Tls().caFileOverride.empty() ? path : Tls().caFileOverride;
}

void OpenSslSocketLayer::SetVerifyHost(const std::string& host) {
    m_strVerifyHost = host;
}

// ---- starting and ending

int OpenSslSocketLayer::StartTls(bool client, CAsyncSslSocketLayer* sharedLayer) {
    // A second call while TLS is on changes nothing and reports success. Otherwise the steps are:
    // get the library, get a context, make the session and its buffers, then write the first
    // handshake bytes. A failure after the context exists goes through ResetTlsSession, which
    // frees whatever was made so far.
    if (m_bUseSsl)
        return kStartTlsOk;
    // Sharing reaches into the other layer's context and session, so it has to be of this class
    // too. A null sharedLayer simply means no sharing.
    auto* shared = dynamic_cast<OpenSslSocketLayer*>(sharedLayer);
    if (sharedLayer && !shared)
        return kStartTlsInitFailed;
    if (!m_bHoldsLibrary) {
        int loaded = LoadLibraries();
        if (loaded != kStartTlsOk)
            return loaded;
        // The hold stays even if a later step fails, and is given up only in the destructor.
        m_bHoldsLibrary = true;
    }
    const TlsApi& api = Api();
    TlsShared& tls = Tls();
    if (shared) {
        // The context must still be counted, and this layer must not have one already. Raising the
        // count under the lock keeps the context alive even if the other layer closes first.
        std::lock_guard<std::mutex> hold(tls.lock);
        auto it = shared->m_pContext ? tls.contexts.find(shared->m_pContext) : tls.contexts.end();
        if (m_pContext || it == tls.contexts.end() || it->second < 1)
            return kStartTlsInitFailed;
        ++it->second;
        m_pContext = shared->m_pContext;
    } else {
        SSL_CTX* context = api.SSL_CTX_new(api.TLS_method());
        if (!context)
            return kStartTlsInitFailed;
        if (client) {
            // Only the client side checks its peer's certificate. The callback lets the handshake
            // run on and records the first problem for the user to decide.
            api.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &OpenSslSocketLayer::VerifyCallback);
            // Without the bundle every chain fails to verify and the user is asked.
            if (!m_strCaFile.empty())
                api.SSL_CTX_load_verify_locations(context, m_strCaFile.c_str(), nullptr);
            api.ERR_clear_error();
        }
        // Client caching has to be on, or OpenSSL would not call the new-session callback. Nothing
        // is stored inside the context, since the layer keeps the session itself.
        api.SSL_CTX_ctrl(context, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE,
                         nullptr);
        api.SSL_CTX_sess_set_new_cb(context, &OpenSslSocketLayer::NewSessionCallback);
        std::lock_guard<std::mutex> hold(tls.lock);
        tls.contexts[context] = 1;
        m_pContext = context;
    }
    m_pSsl = api.SSL_new(m_pContext);
    if (!m_pSsl) {
        ResetTlsSession();
        return kStartTlsInitFailed;
    }
    {
        std::lock_guard<std::mutex> hold(tls.lock);
        // The layer must be findable before the first library call that can trigger a callback,
        // since the callbacks get only the session pointer.
        tls.layers[m_pSsl] = this;
    }
    api.SSL_set_info_callback(m_pSsl, &OpenSslSocketLayer::InfoCallback);
    // The two ends form a pipe in memory. The session reads and writes the internal end, while
    // ReadSocket and FlushNetwork move the encrypted bytes between the network end and the socket.
    if (api.BIO_new_bio_pair(&m_pInternalBio, kBioBufferSize, &m_pNetworkBio, kBioBufferSize) != 1) {
        ResetTlsSession();
        return kStartTlsInitFailed;
    }
    api.SSL_set_bio(m_pSsl, m_pInternalBio, m_pInternalBio); // the session owns that end now
    api.SSL_set_options(m_pSsl, SSL_OP_ALL);
    // A write that waits for room is offered again from the retry copy.
    api.SSL_ctrl(m_pSsl, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    if (shared && shared->m_pSession) {
        // A copy: the library lets a TLS 1.3 session resume once only, and
        // every data connection resumes the control connection's.
        if (SSL_SESSION* copy = api.SSL_SESSION_dup(shared->m_pSession)) {
            // The session takes its own reference, so the one from the copy is released right
            // after.
            api.SSL_set_session(m_pSsl, copy);
            api.SSL_SESSION_free(copy);
        }
    }
    // The layer's own host name comes first, then that of the shared layer, so a data connection
    // is checked against the same host as its control connection. With neither, no host check is
    // set.
    std::string host = !m_strVerifyHost.empty() ? m_strVerifyHost : shared ? shared->m_strVerifyHost : std::string();
    if (client && !host.empty()) {
        X509_VERIFY_PARAM* param = api.SSL_get0_param(m_pSsl);
        int set = IsAddress(host) ? api.X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                  : api.X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        if (set != 1) {
            ResetTlsSession();
            return kStartTlsInitFailed;
        }
    }
    m_bClient = client;
    if (client)
        api.SSL_set_connect_state(m_pSsl);
    else
        api.SSL_set_accept_state(m_pSsl);
    // Must be set before the handshake starts, because InfoCallback ignores a layer that does not
    // use TLS yet.
    m_bUseSsl = true;
    DriveHandshake(); // the first flight waits in the network BIO
    // On a socket that is already connected no connect event will come to start the traffic, so
    // the events are posted here, first for this layer and then for the one above. Otherwise
    // OnConnect sends the first bytes.
    const int state = GetLayerState();
    if (state == SOCKET_CONNECTED || state == SOCKET_ATTACHED) {
        PostLayerEvent(win::FD_READ, 0, win::FALSE);
        PostLayerEvent(win::FD_WRITE, 0, win::FALSE);
        PostLayerEvent(win::FD_READ, 0, win::TRUE);
        PostLayerEvent(win::FD_WRITE, 0, win::TRUE);
    }
    return kStartTlsOk;
}

// Returns the layer to plain traffic and frees the session's objects. The shutdown state and the
// mark for a received close are left alone; Close clears those.
void OpenSslSocketLayer::ResetTlsSession() {
    m_retrySend.clear();
    // Every reset makes a new number, so an answer to a certificate question from the session
    // before no longer matches in AnswerCertificateRequest.
    ++m_nRequestCounter;
    m_bFailureSent = false;
    m_bWaitingForAnswer = false;
    m_nNetworkError = 0;
    m_bUseSsl = false;
    m_nVerificationResult = 0;
    m_nVerificationDepth = 0;
    m_bHostMismatch = false;
    m_bHandshakeComplete = false;
    m_bMayPostOwnRead = m_bMayPostOwnWrite = m_bMayPostOwnerRead = m_bMayPostOwnerWrite = true;
    m_bClosePosted = false;
    m_bCloseNotifySent = false;
    m_bCloseAfterShutDown = false;
    m_bSocketShutDown = false;
    if (!m_bHoldsLibrary)
        return;
    const TlsApi& api = Api();
    TlsShared& tls = Tls();
    if (m_pSsl) {
        {
            std::lock_guard<std::mutex> hold(tls.lock);
            // The entry goes before the session is freed, so a callback during SSL_free finds no
            // layer and the map never holds a dead pointer.
            tls.layers.erase(m_pSsl);
        }
        api.SSL_free(m_pSsl); // and the pair's internal end it was given
        m_pSsl = nullptr;
    }
    m_pInternalBio = nullptr;
    if (m_pNetworkBio) {
        // SSL_free does not reach the network end of the pair, which stayed with the layer.
        api.BIO_free(m_pNetworkBio);
        m_pNetworkBio = nullptr;
    }
    if (m_pSession) {
        api.SSL_SESSION_free(m_pSession);
        m_pSession = nullptr;
    }
    if (m_pContext) {
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(tls.lock);
            auto it = tls.contexts.find(m_pContext);
            // The count and the map entry change under the lock, so exactly one layer sees itself
            // as the last and frees the context, after the lock is released.
            if (it != tls.contexts.end() && --it->second <= 0) {
                tls.contexts.erase(it);
                last = true;
            }
        }
        if (last)
            api.SSL_CTX_free(m_pContext);
        m_pContext = nullptr;
    }
}

// The TLS session is dropped without sending a close to the peer. An orderly end has to go through
// ShutDown first.
void OpenSslSocketLayer::Close() {
    m_nShutDown = 0;
    m_bCloseReceived = false;
    ResetTlsSession();
    CAsyncSocketExLayer::Close();
}

win::BOOL OpenSslSocketLayer::Connect(const win::SOCKADDR* lpSockAddr, int nSockAddrLen) {
    win::BOOL result = CAsyncSocketExLayer::Connect(lpSockAddr, nSockAddrLen);
    // The error is saved because the reset may change it. A connect under way is no failure and
    // keeps the session; after a real failure StartTls must be called again before the next try.
    int error = win::WSAGetLastError();
    if (!result && error != win::WSAEWOULDBLOCK) {
        ResetTlsSession();
        win::WSASetLastError(error);
    }
    return result;
}

win::BOOL OpenSslSocketLayer::Connect(const char* lpszHostAddress, win::UINT nHostPort) {
    win::BOOL result = CAsyncSocketExLayer::Connect(lpszHostAddress, nHostPort);
    int error = win::WSAGetLastError();
    if (!result && error != win::WSAEWOULDBLOCK) {
        ResetTlsSession();
        win::WSASetLastError(error);
    }
    return result;
}

// ---- the library's callbacks

int OpenSslSocketLayer::VerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
    const TlsApi& api = Api();
    // The verification store knows its session through an index set by OpenSSL, and the session
    // leads to the layer through the shared map.
    auto* ssl = static_cast<SSL*>(api.X509_STORE_CTX_get_ex_data(store, api.SSL_get_ex_data_X509_STORE_CTX_idx()));
    OpenSslSocketLayer* layer = ssl ? FindLayer(ssl) : nullptr;
    if (!layer)
        return 0; // a session nobody owns: its handshake fails
    const int depth = api.X509_STORE_CTX_get_error_depth(store);
    if (depth > kMaxChainDepth) {
        api.X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
        preverifyOk = 0;
    }
    if (!preverifyOk) {
        int error = api.X509_STORE_CTX_get_error(store);
        if (error == X509_V_ERR_IP_ADDRESS_MISMATCH)
            error = kSslVerifyHostMismatch;
        // The host check comes after the chain's: a chain that failed first
        // must not hide that the certificate is another host's.
        if (error == kSslVerifyHostMismatch)
            layer->m_bHostMismatch = true;
        // Only the first problem and its depth are kept for the user. Later ones leave the result
        // unchanged, apart from the host mark above.
        if (!layer->m_nVerificationResult) {
            // A non-zero result is what makes HandshakeSucceeded stop and ask, so a failure
            // reported without a code still needs one.
            layer->m_nVerificationResult = error ? error : X509_V_ERR_UNSPECIFIED;
            layer->m_nVerificationDepth = depth;
        }
    }
    // The decision waits for the end of the handshake.
    return 1;
}

void OpenSslSocketLayer::InfoCallback(const SSL* ssl, int where, int ret) {
    OpenSslSocketLayer* layer = FindLayer(ssl);
    if (!layer || !layer->m_bUseSsl)
        return;
    const TlsApi& api = Api();
    const char* role = (where & SSL_ST_CONNECT) ? "SSL_connect" : (where & SSL_ST_ACCEPT) ? "SSL_accept" : "undefined";
    if (where & SSL_CB_LOOP) {
        layer->QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeInfoText, 0,
                                Format("%s: %s", role, api.SSL_state_string_long(ssl)).c_str());
    } else if (where & SSL_CB_ALERT) {
        // A close notify is the normal end of a session, so it is not reported as an error. Other
        // alerts are, with the direction they went.
        const char* description = api.SSL_alert_desc_string_long(ret);
        if (std::strcmp(description, "close notify") != 0)
            layer->QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeErrorText, 0,
                                    Format("SSL3 alert %s: %s: %s", (where & SSL_CB_READ) ? "read" : "write",
                                           api.SSL_alert_type_string_long(ret), description)
                                        .c_str());
    } else if ((where & SSL_CB_EXIT) && ret == 0) {
        layer->QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeErrorText, 0,
                                Format("%s: failed in %s", role, api.SSL_state_string_long(ssl)).c_str());
    }
}

int OpenSslSocketLayer::NewSessionCallback(SSL* ssl, SSL_SESSION* session) {
    OpenSslSocketLayer* layer = FindLayer(ssl);
    // Returning 0 leaves the reference with the library, which then frees it as usual.
    if (!layer)
        return 0;
    layer->KeepSession(session);
    return 1; // the reference is ours now
}

// Takes over one reference and drops the one held before. A TLS 1.3 server may send several
// sessions, so the newest is the one later layers resume.
void OpenSslSocketLayer::KeepSession(SSL_SESSION* session) {
    if (m_pSession)
        Api().SSL_SESSION_free(m_pSession);
    m_pSession = session;
}

// ---- the handshake

void OpenSslSocketLayer::DriveHandshake() {
    // Called again whenever data has arrived, so it must do nothing once the handshake is done,
    // failed or waiting for the user's answer.
    if (!m_pSsl || m_bHandshakeComplete || m_bWaitingForAnswer || m_nNetworkError)
        return;
    const TlsApi& api = Api();
    // SSL_get_error also looks at the thread's error queue. An old entry left there would turn a
    // harmless wait for data into a failure.
    api.ERR_clear_error();
    int result = api.SSL_do_handshake(m_pSsl);
    if (result == 1) {
        HandshakeSucceeded();
        return;
    }
    int error = api.SSL_get_error(m_pSsl, result);
    // The session needs more from the peer or more room. What it has written so far lies in the
    // network end and goes out with the next FlushNetwork.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return;
    QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeErrorText, 0,
                     Format("%s: error in %s", m_bClient ? "SSL_connect" : "SSL_accept",
                            api.SSL_state_string_long(m_pSsl))
                         .c_str());
    QueueErrorTexts();
    // From here on the stored error stops further traffic in both directions, and Send and Receive
    // return it.
    m_nNetworkError = win::WSAECONNABORTED;
    ReportFailure(kSslFailureEstablish);
}

void OpenSslSocketLayer::HandshakeSucceeded() {
    // A resumed session was verified when it was made.
    if (m_nVerificationResult) {
        // The handshake is complete for the library, but m_bHandshakeComplete stays false, so no
        // data moves until AnswerCertificateRequest decides.
        m_bWaitingForAnswer = true;
        QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeVerifyCert, m_nVerificationResult, nullptr);
        return;
    }
    Established();
}

void OpenSslSocketLayer::Established() {
    // Set first, because both SendCloseNotify and PumpEvents act only on a complete handshake.
    m_bHandshakeComplete = true;
    QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeInfoText, 0, Description().c_str());
    QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeInfo, kSslInfoEstablished, nullptr);
    // A shutdown asked for during the handshake (an empty upload) closes now.
    if (m_nShutDown == 1 && !m_bCloseNotifySent)
        SendCloseNotify();
    PumpEvents();
}

std::string OpenSslSocketLayer::Description() const {
    const TlsApi& api = Api();
    std::string key;
    if (X509* certificate = api.SSL_get1_peer_certificate(m_pSsl)) {
        // The key belongs to the certificate and is not freed on its own. Other key types than RSA
        // and DSA leave the text empty.
        if (EVP_PKEY* publicKey = api.X509_get0_pubkey(certificate)) {
            const int type = api.EVP_PKEY_get_base_id(publicKey);
            if (type == EVP_PKEY_RSA)
                key = std::to_string(api.EVP_PKEY_get_bits(publicKey)) + " bit RSA";
            else if (type == EVP_PKEY_DSA)
                key = std::to_string(api.EVP_PKEY_get_bits(publicKey)) + " bit DSA";
        }
        api.X509_free(certificate);
    }
    const SSL_CIPHER* cipher = api.SSL_get_current_cipher(m_pSsl);
    return Format("Using %s, cipher %s: %s, %s", api.SSL_get_version(m_pSsl),
                  cipher ? api.SSL_CIPHER_get_version(cipher) : "", cipher ? api.SSL_CIPHER_get_name(cipher) : "",
                  key.c_str());
}

// Lets the library work through received records without taking anything from the owner. Peeking
// at one byte decrypts the next data record, so SSL_pending becomes greater than 0, and it also
// brings a peer's close to light.
void OpenSslSocketLayer::ProcessRecords() {
    if (!m_pSsl || !m_bHandshakeComplete || m_bWaitingForAnswer || m_nNetworkError)
        return;
    const TlsApi& api = Api();
    // With plaintext waiting or the peer's close seen there is nothing to find out, and peeking
    // further would tell no more.
    if (api.SSL_pending(m_pSsl) > 0 || PeerSentClose())
        return;
    char byte;
    api.ERR_clear_error();
    int got = api.SSL_peek(m_pSsl, &byte, 1);
    if (got > 0)
        return;
    int error = api.SSL_get_error(m_pSsl, got);
    // A peer's close is no error here; callers see it through PeerSentClose. Anything else that is
    // not a wait ends the connection.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_ZERO_RETURN)
        Broken();
}

// Decides after each step which events are needed next. The four m_bMayPost flags each allow one
// post until a handler or a call by the owner sets them again, which keeps the queue from filling
// with repeats.
void OpenSslSocketLayer::PumpEvents() {
    if (!m_bUseSsl || !m_pSsl)
        return;
    ProcessRecords();
    const TlsApi& api = Api();
    // Encrypted bytes still waiting go first. The owner is invited to write only once they are
    // gone and no retry or shutdown is under way, so it cannot fill the buffers faster than the
    // socket empties them.
    if (api.BIO_ctrl_pending(m_pNetworkBio) > 0) {
        if (m_bMayPostOwnWrite && PostLayerEvent(win::FD_WRITE, 0, win::FALSE))
            m_bMayPostOwnWrite = false;
    } else if (m_bHandshakeComplete && m_retrySend.empty() &&
               api.BIO_ctrl_get_write_guarantee(m_pInternalBio) > 0 && m_bMayPostOwnerWrite && !m_nShutDown) {
        m_bMayPostOwnerWrite = false;
        PostLayerEvent(win::FD_WRITE, 0, win::TRUE);
    }
    const bool plaintext = m_bHandshakeComplete && api.SSL_pending(m_pSsl) > 0;
    // Plaintext that is ready goes to the owner before more is read from the socket, which limits
    // how much piles up in memory.
    if (plaintext) {
        if (m_bMayPostOwnerRead && !m_bWaitingForAnswer) {
            m_bMayPostOwnerRead = false;
            PostLayerEvent(win::FD_READ, 0, win::TRUE);
        }
    } else if (api.BIO_ctrl_get_write_guarantee(m_pNetworkBio) > 0 && m_bMayPostOwnRead) {
        if (PostLayerEvent(win::FD_READ, 0, win::FALSE))
            m_bMayPostOwnRead = false;
    }
    // A close from the socket waits until the owner has read the decrypted data, or the end of a
    // transfer would be lost.
    if (m_bCloseReceived && m_bHandshakeComplete && !plaintext)
        PostCloseToOwner(EndError(0));
}

// ---- traffic

void OpenSslSocketLayer::OnReceive(int nErrorCode) {
    if (!m_bUseSsl) {
        CAsyncSocketExLayer::OnReceive(nErrorCode);
        return;
    }
    // While the user decides, the data stays in the socket. The flag lets PumpEvents ask for a
    // read once the answer is there.
    if (m_bWaitingForAnswer) {
        m_bMayPostOwnRead = true;
        return;
    }
    if (m_nNetworkError)
        return;
    const TlsApi& api = Api();
    // Without room in the pair ReadSocket would return 0, which would look like the end of the
    // connection below. So this case is handled before it.
    if (api.BIO_ctrl_get_write_guarantee(m_pNetworkBio) == 0) {
        m_bMayPostOwnRead = true;
        PumpEvents();
        return;
    }
    int got = ReadSocket();
    if (got > 0) {
        DriveHandshake();
        ProcessRecords();
    } else if (got == 0) {
        // A read of 0 on a connected socket means the peer has ended the stream, even if no close
        // event has been seen yet.
        if (GetLayerState() == SOCKET_CONNECTED) {
            SocketClosed(nErrorCode);
            return;
        }
    } else {
        int error = win::WSAGetLastError();
        // Nothing to read, or not connected yet, is no failure: the work goes on with the next
        // event. Other errors end the connection, and the stored error tells the owner why.
        if (error != win::WSAEWOULDBLOCK && error != win::WSAENOTCONN) {
            m_nNetworkError = error;
            PostCloseToOwner(0);
            return;
        }
    }
    // The handshake or the record processing above may have failed, and then nothing more may be
    // sent.
    if (m_nNetworkError)
        return;
    RetrySend();
    AfterTraffic();
}

void OpenSslSocketLayer::OnSend(int nErrorCode) {
    if (!m_bUseSsl) {
        CAsyncSocketExLayer::OnSend(nErrorCode);
        return;
    }
    if (m_nNetworkError)
        return;
    // FlushNetwork sets the flag again when the socket took all it was offered or the limit was
    // reached. If the socket is full it stays false, so PumpEvents does not keep posting writes
    // that cannot succeed.
    m_bMayPostOwnWrite = false;
    if (!FlushNetwork())
        return;
    RetrySend();
    AfterTraffic();
}

int OpenSslSocketLayer::ReadSocket() {
    const TlsApi& api = Api();
    int total = 0;
    // Straight into the pair's buffer, which may offer its room in two parts.
    while (static_cast<std::size_t>(total) < kMaxSocketMove) {
        char* room = nullptr;
        const int space = api.BIO_nwrite0(m_pNetworkBio, &room);
        if (space <= 0)
            break;
        const int got = CAsyncSocketExLayer::Receive(room, space);
        // The base class is called by name, because the virtual Receive would come back to this
        // layer's decryption. An error after some data is not lost: the next call meets it again.
        if (got <= 0)
            return total > 0 ? total : got;
        // Only the bytes really received are committed. The rest of the offered room stays free.
        api.BIO_nwrite(m_pNetworkBio, &room, got);
        total += got;
        if (got < space)
            break; // the socket has nothing more now
    }
    return total;
}

// Returns false only when the connection has ended. A full socket or the limit per call gives true
// with bytes still waiting, so callers must check the room again.
bool OpenSslSocketLayer::FlushNetwork() {
    const TlsApi& api = Api();
    std::size_t moved = 0;
    for (;;) {
        // Sent from the pair's buffer; what the socket does not take stays there.
        char* waiting = nullptr;
        const int length = api.BIO_nread0(m_pNetworkBio, &waiting);
        if (length <= 0 || moved >= kMaxSocketMove) {
            m_bMayPostOwnWrite = true; // what is left goes after the queue (PumpEvents)
            return true;
        }
        const int sent = CAsyncSocketExLayer::Send(waiting, length);
        if (sent > 0) {
            // Bytes leave the buffer only after the socket has taken them, so a partial send
            // continues at the right place.
            api.BIO_nread(m_pNetworkBio, &waiting, sent);
            moved += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent == 0) {
            if (GetLayerState() == SOCKET_CONNECTED)
                PostCloseToOwner(0);
            return false;
        }
        const int error = win::WSAGetLastError();
        if (error == win::WSAEWOULDBLOCK || error == win::WSAENOTCONN)
            return true; // the socket's FD_WRITE goes on
        m_nNetworkError = error;
        PostCloseToOwner(0);
        return false;
    }
}

void OpenSslSocketLayer::RetrySend() {
    if (m_retrySend.empty() || m_nNetworkError)
        return;
    const TlsApi& api = Api();
    api.ERR_clear_error();
    // OpenSSL demands the same data again for a write it could not finish. The mode set in
    // StartTls allows it to come from another address, which is why the copy can be used.
    int written = api.SSL_write(m_pSsl, m_retrySend.data(), static_cast<int>(m_retrySend.size()));
    if (written > 0) {
        m_retrySend.clear();
        // A shutdown asked for while this write waited can go ahead now. Sent earlier, the close
        // would have cut off this data.
        if (m_nShutDown && !m_bCloseNotifySent)
            SendCloseNotify();
        return;
    }
    int error = api.SSL_get_error(m_pSsl, written);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ)
        return;
    m_retrySend.clear();
    QueueErrorTexts();
    m_nNetworkError = win::WSAECONNABORTED;
    win::WSASetLastError(win::WSAECONNABORTED);
    PostCloseToOwner(0);
}

void OpenSslSocketLayer::AfterTraffic() {
    const TlsApi& api = Api();
    // The peer's close is answered only after the owner has read everything before it. If the
    // answer fails, the close has already been posted and there is nothing left to pump.
    if (!m_nShutDown && !m_bCloseReceived && m_bHandshakeComplete && PeerSentClose() &&
        api.SSL_pending(m_pSsl) == 0) {
        if (AnswerPeerClose() < 0)
            return;
    }
    ReportShutDown();
    PumpEvents();
}

void OpenSslSocketLayer::OnClose(int nErrorCode) {
    if (!m_bUseSsl) {
        CAsyncSocketExLayer::OnClose(nErrorCode);
        return;
    }
    SocketClosed(nErrorCode);
}

// Serves both a close event and a read of 0. What has been received is still processed, and if
// plaintext comes of it the close is held back until the owner has read it.
void OpenSslSocketLayer::SocketClosed(int nErrorCode) {
    m_bCloseReceived = true;
    ProcessRecords();
    if (m_bHandshakeComplete && m_pSsl && !m_nNetworkError && Api().SSL_pending(m_pSsl) > 0) {
        PumpEvents(); // the owner reads first; the close follows
        return;
    }
    PostCloseToOwner(EndError(nErrorCode));
}

void OpenSslSocketLayer::OnConnect(int nErrorCode) {
    // The first flight goes out as soon as the connection stands.
    if (m_bUseSsl && !nErrorCode)
        PostLayerEvent(win::FD_WRITE, 0, win::FALSE);
    CAsyncSocketExLayer::OnConnect(nErrorCode);
}

// A stream that ends without the peer's TLS close may have been cut off. With error 0 and no close
// seen it becomes WSAECONNABORTED, so a shortened file is not taken for a whole one. After a
// shutdown of our own this no longer matters.
int OpenSslSocketLayer::EndError(int nErrorCode) const {
    if (nErrorCode || !m_bUseSsl || m_nShutDown || PeerSentClose())
        return nErrorCode;
    return win::WSAECONNABORTED;
}

// Several paths can notice the same end. Only the first posts it, and its error is the one the
// owner gets.
void OpenSslSocketLayer::PostCloseToOwner(int nErrorCode) {
    if (m_bClosePosted)
        return;
    m_bClosePosted = true;
    PostLayerEvent(win::FD_CLOSE, nErrorCode, win::TRUE);
}

bool OpenSslSocketLayer::PeerSentClose() const {
    return m_pSsl && (Api().SSL_get_shutdown(m_pSsl) & SSL_RECEIVED_SHUTDOWN);
}

// One failure notice per session is enough; ResetTlsSession allows the next.
void OpenSslSocketLayer::ReportFailure(int reason) {
    if (m_bFailureSent)
        return;
    m_bFailureSent = true;
    QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeFailure, reason, nullptr);
}

void OpenSslSocketLayer::QueueErrorTexts() {
    const TlsApi& api = Api();
    // The queue is read from the oldest entry until it is empty, so nothing is left to confuse a
    // later SSL_get_error on this thread.
    while (unsigned long error = api.ERR_get_error()) {
        char text[512];
        api.ERR_error_string_n(error, text, sizeof text);
        QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeErrorText, 0, text);
    }
}

void OpenSslSocketLayer::Broken() {
    QueueErrorTexts();
    m_nNetworkError = win::WSAECONNABORTED;
    PostCloseToOwner(win::WSAECONNABORTED);
}

// ---- shutdown

void OpenSslSocketLayer::SendCloseNotify() {
    // Set before the call, so the close is sent only once however many paths ask for it.
    m_bCloseNotifySent = true;
    if (!m_bHandshakeComplete)
        return; // nothing to close yet
    const TlsApi& api = Api();
    api.ERR_clear_error();
    // The second call looks for the peer's close; it need not be there.
    if (api.SSL_shutdown(m_pSsl) == 0)
        api.SSL_shutdown(m_pSsl);
    api.ERR_clear_error();
}

// True only when the peer has everything we had to say: no write waiting, our close produced, and
// no encrypted byte left in the network end. Half-closing the socket any earlier would cut off the
// close itself.
bool OpenSslSocketLayer::ShutdownDone() {
    if (!m_nShutDown || !m_bUseSsl || !m_retrySend.empty() || !m_bCloseNotifySent)
        return false;
    const TlsApi& api = Api();
    if (m_bHandshakeComplete && !m_bWaitingForAnswer) {
        // Whatever comes after our close is not for the owner.
        char discard[1000];
        api.ERR_clear_error();
        while (api.SSL_read(m_pSsl, discard, sizeof discard) > 0) {
        }
        api.ERR_clear_error();
    }
    return api.BIO_ctrl_pending(m_pNetworkBio) == 0;
}

// Moves the shutdown from 1, asked for, to 2, finished, so the notice goes out once. It runs after
// each piece of traffic because the last bytes may leave long after ShutDown was called.
void OpenSslSocketLayer::ReportShutDown() {
    if (m_nShutDown != 1 || !ShutdownDone())
        return;
    m_nShutDown = 2;
    // ShutDown may already have closed the sending side of the socket; the flag keeps that from
    // happening twice.
    if (!m_bSocketShutDown) {
        m_bSocketShutDown = true;
        CAsyncSocketExLayer::ShutDown(win::SD_SEND);
    }
    QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeInfo, kSslInfoShutDown, nullptr);
    if (m_bCloseAfterShutDown)
        PostCloseToOwner(0);
}

int OpenSslSocketLayer::AnswerPeerClose() {
    // Set before ShutDown, so that if the close cannot finish now, ReportShutDown posts the close
    // to the owner when it does. The result is 1 for done, 0 for under way and -1 for failed.
    m_bCloseAfterShutDown = true;
    if (ShutDown(win::SD_SEND)) {
        ReportShutDown();
        PostCloseToOwner(0);
        return 1;
    }
    if (win::WSAGetLastError() == win::WSAEWOULDBLOCK)
        return 0;
    m_nNetworkError = win::WSAECONNABORTED;
    win::WSASetLastError(win::WSAECONNABORTED);
    PostCloseToOwner(win::WSAECONNABORTED);
    return -1;
}

win::BOOL OpenSslSocketLayer::ShutDown(int nHow) {
    if (!m_bUseSsl) {
        m_nShutDown = 1;
        return CAsyncSocketExLayer::ShutDown(nHow);
    }
    if (m_nNetworkError) {
        win::WSASetLastError(m_nNetworkError);
        return win::FALSE;
    }
    // Remembered even when the call must return WSAEWOULDBLOCK, so Established or RetrySend can
    // send the close later without being asked again.
    if (!m_nShutDown)
        m_nShutDown = 1;
    // The server would see a cut-off handshake: the close waits for its end.
    if (!m_retrySend.empty() || !m_bHandshakeComplete) {
        win::WSASetLastError(win::WSAEWOULDBLOCK);
        return win::FALSE;
    }
    if (!m_bCloseNotifySent)
        SendCloseNotify();
    if (ShutdownDone()) {
        if (m_bSocketShutDown)
            return win::TRUE;
        m_bSocketShutDown = true;
        return CAsyncSocketExLayer::ShutDown(win::SD_SEND);
    }
    // The close is still in the buffer. Pumping posts a write to get it out, and the owner learns
    // of the end from the shutdown notice.
    PumpEvents();
    win::WSASetLastError(win::WSAEWOULDBLOCK);
    return win::FALSE;
}

// ---- the owner's data

int OpenSslSocketLayer::Send(const void* lpBuf, int nBufLen, int nFlags) {
    if (!m_bUseSsl)
        return CAsyncSocketExLayer::Send(lpBuf, nBufLen, nFlags);
    if (!lpBuf)
        return 0;
    // Each refusal sets the flag again, so PumpEvents can post a write event when there is room.
    // Without it the owner would wait for an event that never comes.
    auto wouldBlock = [this] {
        m_bMayPostOwnerWrite = true;
        win::WSASetLastError(win::WSAEWOULDBLOCK);
        return win::SOCKET_ERROR;
    };
    // A record already accepted from the owner has to be finished before new data, or the library
    // would refuse the write and the order would be lost.
    if (m_bWaitingForAnswer || !m_retrySend.empty())
        return wouldBlock();
    if (m_nNetworkError) {
        win::WSASetLastError(m_nNetworkError);
        return win::SOCKET_ERROR;
    }
    if (m_nShutDown || m_bCloseReceived) {
        // After the peer's close nothing more can arrive: stop the sender.
        if (m_bCloseReceived)
            PostCloseToOwner(EndError(0));
        win::WSASetLastError(win::WSAESHUTDOWN);
        return win::SOCKET_ERROR;
    }
    if (!m_bHandshakeComplete)
        return wouldBlock();
    if (nBufLen <= 0)
        return 0;
    const TlsApi& api = Api();
    const char* bytes = static_cast<const char*>(lpBuf);
    int total = 0;
    while (total < nBufLen) {
        // Only as much as surely fits as records, so that a write waits for
        // room (and needs its retry copy) only by exception.
        std::size_t room = api.BIO_ctrl_get_write_guarantee(m_pInternalBio);
        // A full record needs 16384 + 256 = 16640 bytes. With less room than that the buffer is
        // emptied towards the socket first and the room measured again.
        if (room < kRecordPlaintext + kRecordOverhead) {
            if (!FlushNetwork())
                break;
            room = api.BIO_ctrl_get_write_guarantee(m_pInternalBio);
        }
        const std::size_t records = room / (kRecordPlaintext + kRecordOverhead);
        // With 40000 bytes of room, two records fit and 32768 bytes are offered. With 5000 none
        // fits whole, so 4744 are offered as a short record. With 256 or less nothing is written
        // and the owner has to wait.
        const std::size_t fits = records ? records * kRecordPlaintext : room > kRecordOverhead ? room - kRecordOverhead : 0;
        if (fits == 0)
            break;
        const int length = static_cast<int>(std::min(fits, static_cast<std::size_t>(nBufLen - total)));
        api.ERR_clear_error();
        int written = api.SSL_write(m_pSsl, bytes + total, length);
        if (written > 0) {
            total += written;
            // Out to the socket now: the next records need the room.
            if (!FlushNetwork())
                break;
            continue;
        }
        int error = api.SSL_get_error(m_pSsl, written);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            // Taken: the session finishes the record once the socket has room.
            m_retrySend.assign(bytes + total, bytes + total + length);
            PumpEvents();
            // The copied part counts as sent, so the owner must not offer it again. Until
            // RetrySend has finished it, further calls get WSAEWOULDBLOCK.
            return total + length;
        }
        QueueErrorTexts();
        // What was sent before the error is reported first, since the owner must know how far it
        // got.
        if (total > 0)
            break;
        win::WSASetLastError(win::WSAECONNABORTED);
        return win::SOCKET_ERROR;
    }
    // The owner may be invited again, but PumpEvents does so only once the encrypted bytes have
    // gone out.
    m_bMayPostOwnerWrite = true;
    PumpEvents();
    if (total > 0)
        return total;
    // FlushNetwork may have met a socket error before anything was written. That error is
    // returned, and not a request to wait.
    if (m_nNetworkError) {
        win::WSASetLastError(m_nNetworkError);
        return win::SOCKET_ERROR;
    }
    win::WSASetLastError(win::WSAEWOULDBLOCK);
    return win::SOCKET_ERROR;
}

int OpenSslSocketLayer::Receive(void* lpBuf, int nBufLen, int nFlags) {
    if (!m_bUseSsl)
        return CAsyncSocketExLayer::Receive(lpBuf, nBufLen, nFlags);
    const TlsApi& api = Api();
    auto wouldBlock = [this] {
        // The owner has taken what there was, so the next plaintext may be announced again.
        m_bMayPostOwnerRead = true;
        win::WSASetLastError(win::WSAEWOULDBLOCK);
        return win::SOCKET_ERROR;
    };
    if (m_bWaitingForAnswer)
        return wouldBlock();
    if (m_nNetworkError) {
        // What was decrypted before the error is still the owner's.
        if (m_bHandshakeComplete && !m_nShutDown && nBufLen > 0 && api.SSL_pending(m_pSsl) > 0) {
            int got = api.SSL_read(m_pSsl, lpBuf, nBufLen);
            if (got > 0) {
                m_bMayPostOwnerRead = true;
                PumpEvents();
                return got;
            }
        }
        win::WSASetLastError(m_nNetworkError);
        return win::SOCKET_ERROR;
    }
    if (m_nShutDown) {
        win::WSASetLastError(win::WSAESHUTDOWN);
        return win::SOCKET_ERROR;
    }
    if (nBufLen <= 0)
        return 0;
    // The end of the stream once everything before it has been read.
    auto ended = [&] {
        if (m_bCloseReceived) {
            // If the peer ended without its TLS close, the owner gets an error in place of the 0
            // that would mean a complete stream.
            int error = EndError(0);
            PostCloseToOwner(error);
            if (error) {
                win::WSASetLastError(error);
                return win::SOCKET_ERROR;
            }
            return 0;
        }
        if (GetLayerState() == SOCKET_CLOSED)
            return 0;
        // In any other state, such as still connecting, no read event can be promised, so the
        // caller gets an error and not a request to wait.
        if (GetLayerState() != SOCKET_CONNECTED) {
            win::WSASetLastError(win::WSAENOTCONN);
            return win::SOCKET_ERROR;
        }
        return wouldBlock();
    };
    if (!m_bHandshakeComplete)
        return ended();
    // Record after record into the owner's buffer, taking what the socket
    // has meanwhile, so that a large buffer fills in one call.
    char* into = static_cast<char*>(lpBuf);
    int total = 0;
    int got = 0;
    while (total < nBufLen) {
        api.ERR_clear_error();
        // One call returns at most one record, which is 16384 bytes, so a larger buffer takes
        // several rounds.
        got = api.SSL_read(m_pSsl, into + total, nBufLen - total);
        if (got > 0) {
            total += got;
            continue;
        }
        // The order matters: ReadSocket comes last, so the socket is read only if the session
        // wants more, the stream has not ended and the pair has room. If it brings nothing, the
        // loop ends.
        if (api.SSL_get_error(m_pSsl, got) != SSL_ERROR_WANT_READ || PeerSentClose() || m_bCloseReceived ||
            api.BIO_ctrl_get_write_guarantee(m_pNetworkBio) == 0 || ReadSocket() <= 0)
            break;
    }
    // Data goes to the owner before any error or end that stopped the loop. The next call meets
    // that again with an empty result.
    if (total > 0) {
        m_bMayPostOwnerRead = true;
        PumpEvents();
        return total;
    }
    int error = api.SSL_get_error(m_pSsl, got);
    // The peer has closed its side and all its data is read. If the socket has ended too, no
    // answer can matter, and the owner simply gets the end of the stream.
    if (error == SSL_ERROR_ZERO_RETURN || ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
                                           PeerSentClose())) {
        if (m_bCloseReceived) {
            PostCloseToOwner(0);
            return 0;
        }
        // Otherwise our own close is sent first. While it is still on its way the owner is told to
        // wait, and ReportShutDown posts the close later.
        switch (AnswerPeerClose()) {
        case 1:
            return 0;
        case 0:
            win::WSASetLastError(win::WSAEWOULDBLOCK);
            return win::SOCKET_ERROR;
        default:
            win::WSASetLastError(win::WSAECONNABORTED);
            return win::SOCKET_ERROR;
        }
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        m_bMayPostOwnerRead = true;
        PumpEvents();
        return ended();
    }
    Broken();
    win::WSASetLastError(win::WSAECONNABORTED);
    return win::SOCKET_ERROR;
}

// ---- the certificate

void OpenSslSocketLayer::AnswerCertificateRequest(int requestCounter, int kind, int trust) {
    // An answer counts only for the question now open. If the question carried number 3 and the
    // connection was reset since, the number is 4 and the late answer is ignored.
    if (!m_bWaitingForAnswer || requestCounter != m_nRequestCounter || kind != kSslNoticeVerifyCert)
        return;
    // Cleared before Established, because PumpEvents holds back reads for the owner while an
    // answer is awaited.
    m_bWaitingForAnswer = false;
    if (trust) {
        Established();
        return;
    }
    m_nNetworkError = win::WSAECONNABORTED;
    win::WSASetLastError(win::WSAECONNABORTED);
    // The reason is queued before the close is posted. The stored error makes later calls of Send
    // and Receive fail.
    ReportFailure(kSslFailureCertRejected);
    PostCloseToOwner(0);
}

// The result is true only if both dates and the fingerprint could be read. The other fields are
// filled even when it is false, except when there is no session or certificate.
bool OpenSslSocketLayer::ReadPeerCertificate(CertificateInfo& info) {
    // Zeroing ends every text field in advance, which AppendField relies on, and leaves empty
    // those the certificate does not have.
    std::memset(&info, 0, sizeof info);
    if (!m_pSsl)
        return false;
    const TlsApi& api = Api();
    X509* certificate = api.SSL_get1_peer_certificate(m_pSsl);
    if (!certificate)
        return false;
    ReadName(api.X509_get_subject_name(certificate), info.Subject);
    ReadName(api.X509_get_issuer_name(certificate), info.Issuer);
    bool dates = ReadTime(api.X509_get0_notBefore(certificate), info.ValidFrom) &&
                 ReadTime(api.X509_get0_notAfter(certificate), info.ValidUntil);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest must have exactly the size of the field: a SHA-1 value has 20 bytes.
    if (api.X509_digest(certificate, api.EVP_sha1(), digest, &length) == 1 && length == sizeof info.Fingerprint)
        std::memcpy(info.Fingerprint, digest, sizeof info.Fingerprint);
    else
        dates = false;
    info.VerifyError = m_nVerificationResult;
    info.VerifyDepth = m_nVerificationDepth;
    info.HostMismatch = m_bHostMismatch ? 1 : 0;
    // The caller has to hand this number back with its answer in AnswerCertificateRequest.
    info.RequestCounter = m_nRequestCounter;
    // The names and dates read above belong to the certificate, so it is released only after they
    // have been copied.
    api.X509_free(certificate);
    return dates;
}

void OpenSslSocketLayer::ReadName(X509_NAME* name, CertificateName& out) {
    const TlsApi& api = Api();
    const int count = name ? api.X509_NAME_entry_count(name) : 0;
    for (int i = 0; i < count; ++i) {
        X509_NAME_ENTRY* entry = api.X509_NAME_get_entry(name, i);
        if (!entry)
            continue;
        const int nid = api.OBJ_obj2nid(api.X509_NAME_ENTRY_get_object(entry));
        unsigned char* utf8 = nullptr;
        // Certificates store text in several encodings; this turns each into UTF-8 in newly
        // allocated memory. A negative length means nothing was converted, and the entry is
        // skipped.
        int length = api.ASN1_STRING_to_UTF8(&utf8, api.X509_NAME_ENTRY_get_data(entry));
        if (length < 0)
            continue;
        std::string value(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        // OPENSSL_free is only a macro around this function, so it cannot be looked up by name.
        // The file and line are the arguments that macro would add.
        api.CRYPTO_free(utf8, __FILE__, __LINE__);
        switch (nid) {
        // If a name has the same attribute more than once, the last one stays in these fields.
        // Only Other collects several.
        case NID_organizationName: CopyField(out.Organization, sizeof out.Organization, value); break;
        case NID_organizationalUnitName: CopyField(out.Unit, sizeof out.Unit, value); break;
        case NID_commonName: CopyField(out.CommonName, sizeof out.CommonName, value); break;
        case NID_pkcs9_emailAddress: CopyField(out.Mail, sizeof out.Mail, value); break;
        case NID_countryName: CopyField(out.Country, sizeof out.Country, value); break;
        case NID_stateOrProvinceName: CopyField(out.StateOrProvince, sizeof out.StateOrProvince, value); break;
        case NID_localityName: CopyField(out.Locality, sizeof out.Locality, value); break;
        default: {
            const char* shortName = nid != NID_undef ? api.OBJ_nid2sn(nid) : nullptr;
            // A title "Dr" is added as "title=Dr;". An attribute the library does not know has the
            // number 0 and appears as "0=" with its value.
            std::string label = shortName ? shortName : std::to_string(nid);
            AppendField(out.Other, sizeof out.Other, label + "=" + value + ";");
            break;
        }
        }
    }
}

// Both time forms (UTCTime and, from 2050 on, GeneralizedTime).
bool OpenSslSocketLayer::ReadTime(const ASN1_TIME* time, CertificateTime& out) {
    std::tm parts{};
    if (!time || Api().ASN1_TIME_to_tm(time, &parts) != 1)
        return false;
    // The library counts years from 1900 and months from 0, so 126 and 0 become 2026 and 1. The
    // time is in UTC, as certificates store it.
    out.Year = parts.tm_year + 1900;
    out.Month = parts.tm_mon + 1;
    out.Day = parts.tm_mday;
    out.Hour = parts.tm_hour;
    out.Minute = parts.tm_min;
    out.Second = parts.tm_sec;
    return true;
}
