// The data connection: connecting or accepting, TLS and proxy layers, MODE Z,
// listing and file data, speed limits, the rate window, time-outs and the
// one status message that ends its work.
#include "ftpengine/transfersocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>
#include <zlib.h>

#include "ftpengine/certificateinfo.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/listingparser.h"
#include "ftpengine/socketlayers.h"
#include "ftpengine/speedlimit.h"
#include "platform/base/messages.h"
#include "shared/ftpmessages.h"

namespace {

// TLS information notice: the layer's close has completed.
constexpr int kSslInfoShutdownComplete = 1;
// Trust answer of a certificate question: for this session.
constexpr int kTrustSession = 1;
// Early-event bit: the connection was made (connect or accept) before the go.
constexpr int kEarlyConnected = win::FD_CONNECT;

// Both ends count, and low must not exceed high; the caller has already refused such a range. The
// generator is seeded once per thread, so that later draws go on in the same sequence instead of
// seeding again.
int DrawPort(int low, int high) {
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(low, high)(generator);
}

// The system's text of a Windows Sockets error, on one line.
std::string SocketErrorText(int error) {
    // The Windows code is turned back into an errno by trying 1 to 255 and taking the first one
    // that maps to it; its strerror text is the result. The loop ends as soon as a text is found.
    std::string text;
    for (int number = 1; number < 256 && text.empty(); ++number)
        if (win::WSAErrorFromErrno(number) == error)
            text = std::strerror(number);
    // A code that no errno maps to still gives a usable message, for instance "Error 12345".
    if (text.empty())
        text = "Error " + std::to_string(error);
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
               text.end());
    // The length is cut after the line ends are gone, so the 999 characters are all text that will
    // be shown.
    if (text.size() > 999)
        text.resize(999);
    return text;
}

} // namespace

// ---- life cycle

CTransferSocket::CTransferSocket(CControlSocket* owner, int status)
    : m_pOwner(owner), m_nStatus(status), m_nEngineThread(win::GetCurrentThreadId()) {
    // The parser keeps working with m_nUtf8Seen through the address passed here, so the field gets
    // its starting value before the parser is made.
    if (status & kTransferListing) {
        m_nUtf8Seen = owner->m_bUseUtf8 ? 1 : 0;
        m_pListingParser = std::make_unique<FtpListingParser>(owner->m_nServerType, owner->m_bSiteUtf8 ? 1 : 0,
                                                              &m_nUtf8Seen);
    }
}

// The socket is closed before its layers are deleted, because until then it may still pass events
// and data through them. The call names the class since virtual dispatch in a destructor would
// stop at this class anyway.
CTransferSocket::~CTransferSocket() {
    CTransferSocket::Close();
    delete m_pProxyLayer;
    delete m_pSslLayer;
    m_pOwner->ReleaseSpeedLimit();
    // m_bModeZ is true only when InitModeZ succeeded, so zlib's end function runs just on a stream
    // that was set up. The direction test must be the same as in InitModeZ: deflateEnd belongs to
    // deflateInit2, inflateEnd to inflateInit2.
    if (m_bModeZ) {
        if ((m_nStatus & kTransferUpload) == kTransferUpload)
            deflateEnd(m_pZStream.get());
        else
            inflateEnd(m_pZStream.get());
    }
}

// Replaces the proxy layer with a new one and attaches it. Create calls this once per port tried,
// so the layer of the last attempt is deleted first; on the first call the pointer may be null,
// which delete accepts.
bool CTransferSocket::MakeProxyLayer() {
    delete m_pProxyLayer;
    m_pProxyLayer = NewProxySocketLayer();
    if (!m_pProxyLayer) {
        m_pOwner->LogMessage("Can't connect to proxy server", 1);
        return false;
    }
    const CControlSocket& o = *m_pOwner;
    // User and password are handed over only for these two proxy types and only when
    // authentication is on. Other cases use the form without credentials, even if a user name is
    // set.
    if (o.m_bSocksAuth && (o.m_nSocksType == kSocks5 || o.m_nSocksType == kSocksHttpConnect))
        m_pProxyLayer->ConfigureProxy(o.m_nSocksType, o.m_strSocksHost, o.m_nSocksPort, o.m_strSocksUser,
                                      o.m_strSocksPassword);
    else
        m_pProxyLayer->ConfigureProxy(o.m_nSocksType, o.m_strSocksHost, o.m_nSocksPort);
    AttachLayer(m_pProxyLayer);
    return true;
}

// Prepares the layers, then makes the socket on any free port or on one from the given range. The
// proxy layer is attached before the socket is created; the TLS layer is only made here and gets
// attached in BeginRunning.
win::BOOL CTransferSocket::Create(bool useTls, bool usePortRange, int portLow, int portHigh) {
    if (useTls && !m_pSslLayer) {
        // Attached only once the transfer runs, so that the command goes first.
        m_pSslLayer = NewSslSocketLayer();
        if (!m_pSslLayer) {
            m_pOwner->LogMessage("Can't load SSL libraries.", 1);
            return win::FALSE;
        }
    }
    const bool proxied = m_pOwner->m_nSocksType != kSocksNone;
    if (proxied && !MakeProxyLayer())
        return win::FALSE;
    // Anything other than IPv6, including a family that is not known yet, becomes IPv4.
    const int family = m_pOwner->GetFamily() == AF_INET6 ? AF_INET6 : AF_INET;
    if (!usePortRange)
        return CAsyncSocketEx::Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, family);
    // The range needs at least two ports: 5000 to 5000 is refused just as 5001 to 5000 is.
    if (portLow >= portHigh) {
        m_pOwner->LogMessage("Fail to create socket in the specified port range", 1);
        return win::FALSE;
    }
    // The search starts at a random port and goes round the range once. With 5000 to 5002 and a
    // first draw of 5001 it tries 5001, 5002 and 5000; the next step is 5001 again, which equals
    // first and ends the search.
    const int first = DrawPort(portLow, portHigh);
    int port = first;
    for (;;) {
        if (CAsyncSocketEx::Create(static_cast<win::UINT>(port), SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, family))
            return win::TRUE;
        CAsyncSocketEx::Close(); // forgets the layers: the proxy's is made again for the next port
        port = port >= portHigh ? portLow : port + 1;
        if (port == first) {
            m_pOwner->LogMessage("Fail to create socket in the specified port range", 1);
            return win::FALSE;
        }
        if (proxied && !MakeProxyLayer())
            return win::FALSE;
    }
}

// Sets up zlib for the direction of this transfer. The zeroed structure matters: null allocator
// fields make zlib use its own, and avail_in of 0 tells CompressedUpload that it must read from
// the file first. Window bits of 15 select the zlib format with a 32 KB window.
bool CTransferSocket::InitModeZ(int level) {
    m_pZStream = std::make_unique<z_stream_s>();
    std::memset(m_pZStream.get(), 0, sizeof(z_stream_s));
    int result;
    if ((m_nStatus & kTransferUpload) == kTransferUpload)
        result = deflateInit2(m_pZStream.get(), level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    else
        result = inflateInit2(m_pZStream.get(), 15);
    // After a failure the flag stays false, so the destructor leaves the stream alone and the data
    // paths take it as uncompressed.
    m_bModeZ = result == Z_OK;
    return m_bModeZ;
}

// m_bListening stays set until OnAccept has a connection or a failure. Meanwhile ReceiveOnce and
// OnSend do nothing once the transfer may begin, so no data is moved on a socket that only
// listens.
win::BOOL CTransferSocket::ListenForServer() {
    m_bListening = true;
    if (!m_pProxyLayer)
        return Listen();
    // The proxy is told whom to expect: the server the control connection reaches.
    win::SOCKADDR_IN server{};
    int length = sizeof server;
    in_addr peer{};
    // When the peer can't be read or is not IPv4, the address stays all zero and the proxy is
    // given that.
    if (m_pOwner->GetPeerName(reinterpret_cast<win::SOCKADDR*>(&server), &length) && server.sin_family == AF_INET)
        peer = server.sin_addr;
    return m_pProxyLayer->Listen(peer);
}

// The size is what is still to be moved, without the part a resumed file already has. With size
// 500 and resumedAt 1000, progress runs from 1000 to 1500. The file is not closed by this class's
// destructor, and it must stay open until the end has been reported.
void CTransferSocket::SetFile(std::FILE* file, std::int64_t size, std::int64_t resumedAt) {
    m_pFile = file;
    m_nTotalSize = size;
    m_nBytesLeft = size;
    m_nResumedAt = std::max<std::int64_t>(resumedAt, 0);
}

// Gives the go once the command has been dealt with. The state changes before the stored events
// are replayed, otherwise the handlers would just store them again. The bits are copied and
// cleared first, and the order is connect, read, write, close, so that the close comes after the
// other work.
void CTransferSocket::StartTransfer() {
    if (m_nTransferState == kTransferCreated)
        m_nTransferState = kTransferMayBegin;
    m_bStarted = true;
    m_tLastActivity = std::time(nullptr);
    const int early = m_nEarlyEvents;
    m_nEarlyEvents = 0;
    // A connection made before the go starts now, so that TLS (which waits
    // for the command) begins even when no data event is due.
    if (early & kEarlyConnected)
        OnConnect(0);
    if (early & win::FD_READ)
        OnReceive(0);
    if (early & win::FD_WRITE)
        OnSend(0);
    if (early & win::FD_CLOSE)
        OnClose(0);
}

void CTransferSocket::Close() {
    // With this flag off CheckTimeout no longer counts idle time, so a closed transfer can't time
    // out.
    m_bStarted = false;
    CAsyncSocketEx::Close();
}

// Posts the single status message; m_bReported turns each later call into nothing. On success it
// first writes what is still held back, and a write error there calls Fail, which comes back into
// this method with a failure flag, skips the flushing and posts the failure. The outer call must
// then return without posting a second message.
void CTransferSocket::Report(int flags) {
    if (m_bReported)
        return;
    if (!(flags & (kTransferFailed | kTransferTimedOut))) {
        // Inflated data goes before the pending CR, because writing it in ASCII mode can itself
        // leave a CR at its end or use up an older one.
        if (m_nInflated && !WriteInflated())
            return; // reported as a failure
        // A CR at the very end was no line end.
        if (m_bPendingCr) {
            m_bPendingCr = false;
            if (!WriteAll("\r", 1))
                return; // reported as a failure
        }
        // The dialog sees the end, whatever the interval.
        if (m_nTransferState == kTransferRunning && !(m_nStatus & kTransferListing)) {
            const auto done =
                static_cast<std::uint64_t>(m_nResumedAt + std::max<std::int64_t>(m_nTotalSize - m_nBytesLeft, 0));
            const auto total = static_cast<std::uint64_t>(m_nResumedAt + std::max<std::int64_t>(m_nTotalSize, 0));
            if ((m_nStatus & kTransferUpload) == kTransferUpload)
                m_pOwner->ReportProgress(new std::uint64_t(done), new std::uint64_t(total));
            else
                m_pOwner->ReportProgress(new std::uint64_t(done), std::uint32_t{0});
        }
    }
    // The message goes to the thread that constructed this object, with the transfer kind and the
    // outcome flags combined in one value.
    m_bReported = true;
    win::PostThreadMessage(m_nEngineThread, WM_FTP_TRANSFER_STATUS, static_cast<win::WPARAM>(m_nStatus | flags), 0);
}

// The socket is closed before the message is posted, so the receiver of the status finds the
// connection already gone.
void CTransferSocket::Fail(int flags) {
    Close();
    Report(flags);
}

// The buffer is only ever raised: a system value already at or above kTransferSendBuffer stays. If
// the size can't be read, nothing is changed.
void CTransferSocket::RaiseSendBuffer() {
    int size = 0;
    int length = sizeof size;
    if (GetSockOpt(SO_SNDBUF, &size, &length) && size < kTransferSendBuffer) {
        size = kTransferSendBuffer;
        SetSockOpt(SO_SNDBUF, &size, sizeof size);
    }
}

// ---- connecting

bool CTransferSocket::BeginRunning() {
    // The callers come here only from kTransferMayBegin, so setting the state first keeps clocks,
    // mark and TLS from being started twice.
    m_nTransferState = kTransferRunning;
    m_tStart = m_tLastActivity = std::time(nullptr);
    m_tRateStart = m_tStart;
    // The mark lets the socket report data only when a certain amount is waiting, which saves
    // wake-ups for small compressed pieces. It is left out with TLS, whose handshake messages may
    // be smaller than the mark. CheckTimeout has to pick up what stays below it.
    if (m_bModeZ && (m_nStatus & kTransferDownload) == kTransferDownload && !m_pSslLayer) {
        int lowWater = kModeZReadLowWater;
        m_bLowWater = SetSockOpt(SO_RCVLOWAT, &lowWater, sizeof lowWater) != win::FALSE;
        m_nLowWater = lowWater;
        m_tMarkSince = std::chrono::steady_clock::now();
    }
    if (!m_pSslLayer)
        return true;
    AttachLayer(m_pSslLayer);
    // The control connection's session is resumed: servers may insist.
    const int result = m_pSslLayer->StartTls(true, m_pOwner->m_pSslLayer);
    if (result == kStartTlsOk)
        return true;
    // Results other than these two are failures as well; they just have no text of their own here.
    if (result == kStartTlsNoLibrary)
        m_pOwner->LogMessage("Can't load SSL libraries.", 1);
    else if (result == kStartTlsInitFailed)
        m_pOwner->LogMessage("Can't initialize SSL library", 1);
    Fail();
    return false;
}

// Reached by the socket's own event, by StartTransfer's replay, and from the receive and send
// paths when data comes first. Before the go the connection is only remembered, after it the
// transfer begins, and on a running transfer the state test makes a further call harmless.
void CTransferSocket::OnConnect(int nErrorCode) {
    if (m_bReported)
        return;
    if (nErrorCode) {
        m_pOwner->LogMessage("Data channel can't be opened. " + SocketErrorText(nErrorCode), 1);
        Fail();
        return;
    }
    RaiseSendBuffer();
    if (m_nTransferState == kTransferCreated)
        m_nEarlyEvents |= kEarlyConnected;
    else if (m_nTransferState == kTransferMayBegin)
        BeginRunning();
}

// Takes the server's connection after ListenForServer. Without a proxy the accepted socket
// replaces the listening one inside this object; with a proxy the existing tunnel becomes the
// connection. After that both go on as OnConnect does.
void CTransferSocket::OnAccept(int nErrorCode) {
    if (m_bReported || !m_bListening)
        return;
    if (nErrorCode) {
        // Only a proxy reports a failed listen this way; its notice said why.
        m_bListening = false;
        Fail();
        return;
    }
    if (!m_pProxyLayer) {
        CAsyncSocketEx incoming;
        if (!Accept(incoming))
            return;
        // Only the server we talk to may deliver the data.
        std::string server, peer;
        win::UINT serverPort = 0, peerPort = 0;
        // Only the addresses are compared, as text; the ports may differ, because a data
        // connection does not come from the control port. An address that can't be read counts as
        // a mismatch.
        if (!m_pOwner->GetPeerAddressText(server, serverPort) || !incoming.GetPeerAddressText(peer, peerPort) ||
            peer != server) {
            m_pOwner->LogMessage("Refused a data connection from " + peer, 1);
            return; // incoming closes as it goes; the wait goes on
        }
        m_bListening = false;
        // Detach takes the handle out of the local object, whose destructor would otherwise close
        // the connection. The base class's Close is used on the listener so that m_bStarted keeps
        // its value. If Attach fails nobody owns the handle, so it is closed by hand.
        win::SOCKET handle = incoming.Detach();
        CAsyncSocketEx::Close();
        if (!Attach(handle, win::FD_ALL_EVENTS)) {
            win::closesocket(handle);
            Fail();
            return;
        }
    } else {
        // Through a proxy the tunnel itself carries the data; accepting makes it the connection.
        CAsyncSocketEx unused;
        if (!Accept(unused)) {
            // Would-block only means that the tunnel is not ready: m_bListening stays set and a
            // later event tries again.
            if (GetLastSocketError() != win::WSAEWOULDBLOCK)
                Fail();
            return;
        }
        m_bListening = false;
    }
    RaiseSendBuffer();
    if (m_nTransferState == kTransferCreated)
        m_nEarlyEvents |= kEarlyConnected;
    else if (m_nTransferState == kTransferMayBegin)
        BeginRunning();
}

// ---- receiving

bool CTransferSocket::IsHarmlessError(int error) const {
    // None of these ends the transfer: not connected yet, nothing to read for now, or a TLS
    // connection already shutting down. The callers simply return and wait for the next event.
    return error == win::WSAENOTCONN || error == win::WSAEWOULDBLOCK ||
           (m_pSslLayer && error == win::WSAESHUTDOWN);
}

void CTransferSocket::OnReceive(int nErrorCode) {
    ReceiveOnce(nErrorCode);
}

// Handles one read event and returns true only if bytes came and the work has not ended. OnClose
// relies on this to loop until nothing is left, which is also why a closed state is let through
// here.
bool CTransferSocket::ReceiveOnce(int nErrorCode) {
    if (m_nState != SOCKET_CONNECTED && m_nState != SOCKET_ATTACHED && m_nState != SOCKET_CLOSED)
        return false;
    if (m_nTransferState == kTransferCreated) {
        m_nEarlyEvents |= win::FD_READ;
        return false;
    }
    if (m_bReported || m_bListening)
        return false;
    int received = 0;
    if (m_nStatus & kTransferListing) {
        // A listing's pieces are small: read on while full ones come.
        for (std::int64_t moved = 0; moved < kTransferBytesPerEvent && !m_bReported;) {
            // A piece smaller than the buffer means that the socket is drained for now. The same
            // test catches the 0 that ListingReceive returns on an error or at the end.
            const int got = ListingReceive(nErrorCode);
            received += got;
            moved += got;
            if (got < kListingBufferSize)
                break;
        }
    } else if ((m_nStatus & kTransferDownload) == kTransferDownload)
        received = DownloadReceive(nErrorCode);
    return received > 0 && !m_bReported;
}

// Reads one piece and gives it to the parser, inflated first in MODE Z. Returns the bytes taken
// from the socket, not the inflated size, and 0 when nothing came or the listing ended.
int CTransferSocket::ListingReceive(int nErrorCode) {
    if (m_nTransferState == kTransferMayBegin) {
        // The base reports a close with data still waiting as WSAESHUTDOWN: no error.
        OnConnect(nErrorCode == win::WSAESHUTDOWN ? 0 : nErrorCode);
        if (m_bReported)
            return 0;
    }
    auto buffer = std::make_unique<char[]>(kListingBufferSize);
    const int received = Receive(buffer.get(), kListingBufferSize);
    if (received > 0) {
        m_tLastActivity = std::time(nullptr);
        if (m_bModeZ) {
            z_stream_s& z = *m_pZStream;
            z.next_in = reinterpret_cast<Bytef*>(buffer.get());
            z.avail_in = static_cast<uInt>(received);
            for (;;) {
                // Each round needs a new buffer because the parser takes ownership of the filled
                // one. If a piece inflates to two and a half buffers, three are handed over; the
                // fourth round makes no progress, returns Z_BUF_ERROR and ends the loop normally.
                auto out = std::make_unique<char[]>(kListingBufferSize);
                z.next_out = reinterpret_cast<Bytef*>(out.get());
                z.avail_out = kListingBufferSize;
                const int result = inflate(&z, Z_SYNC_FLUSH);
                const std::size_t filled = kListingBufferSize - z.avail_out;
                if (result == Z_OK || result == Z_STREAM_END) {
                    if (filled)
                        m_pListingParser->AddData(std::move(out), filled);
                    if (result == Z_OK)
                        continue;
                    break;
                }
                if (result == Z_BUF_ERROR)
                    break;
                Fail();
                return received;
            }
        } else {
            // The buffer is moved away here and must not be touched below; only its length is
            // still used.
            m_pListingParser->AddData(std::move(buffer), static_cast<std::size_t>(received));
        }
        m_nTotalSize += received;
        return received;
    }
    // Zero bytes is the peer's orderly close, which is how a listing ends successfully.
    if (received == 0) {
        Close();
        Report(0);
        return 0;
    }
    if (!IsHarmlessError(GetLastSocketError()))
        Fail();
    return 0;
}

// Moves one event's worth of file data from the socket to the file and returns the bytes read from
// the socket. When it returns early after Fail, the end has already been reported and the caller
// sees that in m_bReported.
int CTransferSocket::DownloadReceive(int nErrorCode) {
    if (m_nTransferState == kTransferMayBegin) {
        OnConnect(nErrorCode == win::WSAESHUTDOWN ? 0 : nErrorCode);
        if (m_bReported)
            return 0;
    }
    if (!m_pBuffer)
        m_pBuffer = std::make_unique<char[]>(kTransferBufferSize);
    // Reads on while full pieces come, up to a bound: the rest waits for the
    // next event, so that the thread keeps serving its queue.
    int total = 0;
    for (std::int64_t moved = 0; moved < kTransferBytesPerEvent;) {
        std::int64_t size = kTransferBufferSize;
        win::BOOL waited = win::FALSE;
        // Once the socket is closed no allowance is asked for, so the rest is read in full pieces.
        // Otherwise the piece may be as small as the limit allows.
        if (m_nState != SOCKET_CLOSED) {
            size = m_pOwner->GetTransferAllowance(kSpeedDownload, &waited, kTransferBufferSize);
            if (size <= 0) {
                // This second's share is spent: try again when the next one has refilled it.
                PostSocketEvent(win::FD_READ);
                return total;
            }
        }
        const int received = Receive(m_pBuffer.get(), static_cast<int>(size));
        if (received == 0) {
            Close();
            Report(0);
            return total;
        }
        if (received < 0) {
            if (!IsHarmlessError(GetLastSocketError()))
                Fail();
            return total;
        }
        // Rate, mark and speed limit count the bytes as they came over the connection, before
        // inflating or line-end conversion; m_nBytesLeft is counted later, in WriteFile.
        CountRate(received);
        m_nMarkBytes += received;
        m_pOwner->ConsumeTransferAllowance(kSpeedDownload, received);
        m_tLastActivity = std::time(nullptr);
        if (!(m_bModeZ ? Inflate(received) : WriteFile(m_pBuffer.get(), static_cast<std::size_t>(received))))
            return total;
        total += received;
        moved += received;
        if (!ProgressCheck())
            return total;
        // Drained for now, or held to a speed limit: the limit's wait (which
        // blocks the thread) comes at the next event, one per event.
        if (received < size || waited || size < kTransferBufferSize)
            break;
    }
    return total;
}

// Inflates what m_pBuffer holds and appends it in m_pBuffer2 behind the m_nInflated bytes kept
// from earlier calls. What remains there at the end of the data is written by Report. Returns
// false only after the transfer has failed.
bool CTransferSocket::Inflate(int received) {
    if (!m_pBuffer2)
        m_pBuffer2 = std::make_unique<char[]>(kInflateBufferSize);
    z_stream_s& z = *m_pZStream;
    z.next_in = reinterpret_cast<Bytef*>(m_pBuffer.get());
    z.avail_in = static_cast<uInt>(received);
    // The output is written when its buffer is full (or the stream ends):
    // a compressed stream comes in small pieces when the server is slow.
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(m_pBuffer2.get() + m_nInflated);
        z.avail_out = static_cast<uInt>(kInflateBufferSize - m_nInflated);
        const int result = inflate(&z, Z_SYNC_FLUSH);
        m_nInflated = kInflateBufferSize - static_cast<int>(z.avail_out);
        // Z_BUF_ERROR is no failure: it only says that this call had nothing to work on, as when
        // the last round filled the output exactly.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            Fail();
            return false;
        }
        if ((m_nInflated == kInflateBufferSize || result == Z_STREAM_END) && !WriteInflated())
            return false;
        // Used-up input is not enough to stop, since with a full output zlib may hold more. Say 50
        // bytes are free and the piece inflates to 120: the first round fills the 50 and the
        // buffer is written, the second yields 70 and leaves room, so the loop ends with
        // m_nInflated at 70.
        if (result != Z_OK || (z.avail_in == 0 && z.avail_out != 0))
            return true;
    }
}

bool CTransferSocket::WriteInflated() {
    const auto length = static_cast<std::size_t>(m_nInflated);
    // The count is cleared before writing, so the same bytes can't be written again if the write
    // fails and the end is reported from within it.
    m_nInflated = 0;
    return length == 0 || WriteFile(m_pBuffer2.get(), length);
}

// Writes one piece and, in ASCII mode, converts its line ends inside the caller's buffer, so the
// contents are changed afterwards. m_nBytesLeft falls by the length before conversion and may go
// below zero when the size was not known: size 0 and 300 bytes received still give 300 done.
bool CTransferSocket::WriteFile(char* data, std::size_t length) {
    m_nBytesLeft -= static_cast<std::int64_t>(length);
    if (!m_bAscii)
        return WriteAll(data, length);
    // CR LF becomes LF; a lone CR stays. A CR at the end of a piece waits
    // for the first byte of the next.
    std::size_t out = 0;
    std::size_t in = 0;
    // If "a" CR is followed by LF "b", the first call writes "a" and the second LF "b". If "xb"
    // follows instead, the held CR is written first and then "xb". An empty piece leaves the CR
    // waiting.
    if (m_bPendingCr && length) {
        m_bPendingCr = false;
        if (data[0] != '\n') {
            if (!WriteAll("\r", 1))
                return false;
        }
    }
    for (; in < length; ++in) {
        const char c = data[in];
        if (c == '\r') {
            if (in + 1 == length) {
                m_bPendingCr = true;
                break;
            }
            // The CR is skipped and the LF copied in the next round. As out never gets ahead of
            // in, bytes not read yet are not overwritten: CR LF "b" becomes LF "b" in the same
            // place.
            if (data[in + 1] == '\n')
                continue;
        }
        data[out++] = c;
    }
    return WriteAll(data, out);
}

// Writes everything or fails the transfer. A write may take only part, so the loop goes on with
// the rest, and an interrupted call is repeated. A missing file is treated as the error EBADF and
// takes the same way out.
bool CTransferSocket::WriteAll(const char* data, std::size_t length) {
    int error = m_pFile ? 0 : EBADF;
    if (m_pFile && !m_bFileFlushed) {
        // What stdio still holds goes first; from here on the descriptor
        // takes the pieces whole.
        if (std::fflush(m_pFile) != 0)
            error = errno ? errno : EIO;
        m_bFileFlushed = true;
    }
    const int fd = m_pFile ? fileno(m_pFile) : -1;
    while (!error && length) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    if (!error)
        return true;
    m_pOwner->LogMessage(std::strerror(error), 1);
    Fail();
    return false;
}

// ---- sending

void CTransferSocket::OnSend(int) {
    // A closed state is let through, as in ReceiveOnce. Before the go the event is only stored for
    // StartTransfer.
    if (m_nState != SOCKET_CONNECTED && m_nState != SOCKET_ATTACHED && m_nState != SOCKET_CLOSED)
        return;
    if (m_nTransferState == kTransferCreated) {
        m_nEarlyEvents |= win::FD_WRITE;
        return;
    }
    if (m_bReported || m_bListening || (m_nStatus & kTransferUpload) != kTransferUpload)
        return;
    // A write event may arrive before the connect event has been handled; this starts the
    // transfer, including TLS, before any byte is sent.
    if (m_nTransferState == kTransferMayBegin) {
        OnConnect(0);
        if (m_bReported)
            return;
    }
    if (m_bModeZ)
        CompressedUpload();
    else
        PlainUpload();
}

// Sorts a failed Send into waiting and failing. When the socket is merely full, the pause is used
// to show progress and to notice a cancel.
bool CTransferSocket::SendFailed(int error) {
    if (error == win::WSAEWOULDBLOCK) {
        ProgressCheck();
        return false; // the next FD_WRITE goes on
    }
    if (error == win::WSAENOTCONN || (m_pSslLayer && error == win::WSAESHUTDOWN))
        return false;
    // For real errors a shutdown of the sending side is tried first. Only if that would block is
    // the failure put off; a shutdown that succeeds or breaks leads to Fail.
    if (!ShutDown(win::SD_SEND) && GetLastSocketError() == win::WSAEWOULDBLOCK)
        return false;
    Fail();
    return false;
}

void CTransferSocket::FileReadFailed() {
    // errno still belongs to the failed read, so it must be used before any other call can change
    // it; EIO stands in when it is zero.
    m_pOwner->LogMessage(std::strerror(errno ? errno : EIO), 1);
    if (!ShutDown(win::SD_SEND) && GetLastSocketError() == win::WSAEWOULDBLOCK)
        return;
    Fail();
}

// Called when all file data has been handed to the socket. Shutting down the sending side tells
// the server that the file is complete. Without TLS the work ends at once, with TLS it waits as
// described below.
void CTransferSocket::FinishUpload() {
    if (!ShutDown(win::SD_SEND) && GetLastSocketError() == win::WSAEWOULDBLOCK)
        return; // the close event ends it
    if (m_pSslLayer) {
        AwaitPeerClose();
        return;
    }
    Close();
    Report(0);
}

// A TLS server still sends on an upload's connection (session tickets, its
// close_notify); closing with those unread would reset the connection and
// make the server drop the end of the file it has not read yet. Its close,
// or the final reply, ends the upload.
void CTransferSocket::AwaitPeerClose() {
    m_bAwaitingPeerClose = true;
}

// Does nothing unless the upload has sent all its data and is waiting for the server's close, so a
// final reply that comes early can't cut off an upload still in progress.
void CTransferSocket::EndAfterFinalReply() {
    if (!m_bAwaitingPeerClose || m_bReported)
        return;
    Close();
    Report(0);
}

// What the next piece of an upload may hold; sets whether a speed limit
// held it. Nothing (0) when the limit has nothing left for now.
std::int64_t CTransferSocket::NextUploadPiece() {
    std::int64_t allowance = kUploadPieceSize;
    win::BOOL waited = win::FALSE;
    if (m_nState != SOCKET_CLOSED)
        allowance = m_pOwner->GetTransferAllowance(kSpeedUpload, &waited, kUploadPieceSize);
    // Held to a speed limit: one piece per event, as for downloads.
    m_bLimitedPiece = waited || allowance < kUploadPieceSize;
    return std::max<std::int64_t>(allowance, 0);
}

// For uncompressed uploads only: there, bytes sent equal bytes of the file. CompressedUpload
// lowers m_nBytesLeft when it reads the file instead.
void CTransferSocket::CountUploaded(int sent) {
    CountRate(sent);
    m_pOwner->ConsumeTransferAllowance(kSpeedUpload, sent);
    m_nBytesLeft -= sent;
    m_tLastActivity = std::time(nullptr);
}

// Sends the file piece by piece. m_nBuffered and m_nBufferedAt describe the unsent rest of the
// current piece and survive between events, so a full socket only interrupts the loop. A new piece
// is read when the last one is completely gone.
void CTransferSocket::PlainUpload() {
    if (!m_pBuffer)
        m_pBuffer = std::make_unique<char[]>(kTransferBufferSize);
    for (std::int64_t moved = 0;;) {
        if (moved >= kTransferBytesPerEvent) {
            // The socket still takes more: go on after what else is queued.
            PostSocketEvent(win::FD_WRITE);
            return;
        }
        if (m_nBuffered == 0) {
            if (!m_pFile || m_bFileDone) {
                FinishUpload();
                return;
            }
            const std::int64_t allowance = NextUploadPiece();
            if (allowance == 0) {
                PostSocketEvent(win::FD_WRITE);
                return;
            }
            const int asked = static_cast<int>(allowance);
            const int got = ReadFileData(m_pBuffer.get(), asked);
            if (got < 0) {
                FileReadFailed();
                return;
            }
            if (got == 0) {
                m_bFileDone = true;
                FinishUpload();
                return;
            }
            m_nBuffered = got;
            m_nBufferedAt = 0;
            // ReadFileData fills the whole request unless the data runs out, so a short piece is
            // the last one. The file is marked done only after that piece has been sent
            // completely.
            m_bShortRead = got < asked;
        }
        const int sent = Send(m_pBuffer.get() + m_nBufferedAt, m_nBuffered);
        if (sent < 0) {
            SendFailed(GetLastSocketError());
            return;
        }
        CountUploaded(sent);
        moved += sent;
        if (sent == m_nBuffered) {
            m_nBuffered = 0;
            if (m_bShortRead)
                m_bFileDone = true;
            if (m_bLimitedPiece && !m_bFileDone) {
                // Progress comes first: after a cancel the socket is closed, and no further event
                // may be posted for it.
                if (ProgressCheck())
                    PostSocketEvent(win::FD_WRITE);
                return;
            }
        } else {
            // The rest goes from where the socket stopped taking.
            m_nBufferedAt += sent;
            m_nBuffered -= sent;
        }
        if (!ProgressCheck())
            return;
    }
}

// Reads, deflates and sends in one loop. As in Inflate, m_pBuffer holds the compressed side and
// m_pBuffer2 the plain one. m_nOutFill marks how far the output is filled and m_nOutSent how much
// of it went out; both survive between events, as does the input zlib has not used yet.
void CTransferSocket::CompressedUpload() {
    if (!m_pBuffer)
        m_pBuffer = std::make_unique<char[]>(kTransferBufferSize);
    if (!m_pBuffer2)
        m_pBuffer2 = std::make_unique<char[]>(kTransferBufferSize);
    z_stream_s& z = *m_pZStream;
    for (;;) {
        // New data is read only when zlib has used all of the old, because next_in points into
        // m_pBuffer2 and a read would overwrite it.
        if (z.avail_in == 0 && !m_bFileDone) {
            const int got = m_pFile ? ReadFileData(m_pBuffer2.get(), kTransferBufferSize) : 0;
            if (got < 0) {
                FileReadFailed();
                return;
            }
            m_nBytesLeft -= got;
            if (got < kTransferBufferSize)
                m_bFileDone = true;
            z.next_in = reinterpret_cast<Bytef*>(m_pBuffer2.get());
            z.avail_in = static_cast<uInt>(got);
        }
        // The output starts over only when it is full and completely sent; until then new data is
        // appended behind the old.
        if (m_nOutFill == kTransferBufferSize && m_nOutSent == m_nOutFill)
            m_nOutFill = m_nOutSent = 0;
        if (m_nOutFill < kTransferBufferSize && !m_bStreamEnd) {
            z.next_out = reinterpret_cast<Bytef*>(m_pBuffer.get() + m_nOutFill);
            z.avail_out = static_cast<uInt>(kTransferBufferSize - m_nOutFill);
            // Once the last piece is loaded, Z_FINISH is given on each round until zlib reports
            // Z_STREAM_END. Z_OK in between means that it needs more output space. After the end
            // m_bStreamEnd keeps deflate from being called again.
            const int result = deflate(&z, m_bFileDone ? Z_FINISH : Z_NO_FLUSH);
            m_nOutFill = kTransferBufferSize - static_cast<int>(z.avail_out);
            if (result == Z_STREAM_END) {
                m_bStreamEnd = true;
            } else if (result != Z_OK && m_bFileDone) {
                m_pOwner->LogMessage("ZLib error", 1);
                Fail();
                return;
            }
        }
        // Zero is normal in the middle of a file: zlib may take in whole pieces before it gives
        // any output, and the loop then just reads on.
        const int ready = m_nOutFill - m_nOutSent;
        if (ready == 0 && m_bFileDone) {
            if (m_bStreamEnd && z.avail_in == 0)
                FinishUpload();
            return;
        }
        if (ready > 0) {
            std::int64_t amount = std::min(ready, kTransferBufferSize);
            if (m_nState != SOCKET_CLOSED) {
                win::BOOL waited = win::FALSE;
                amount = std::min(amount, m_pOwner->GetTransferAllowance(kSpeedUpload, &waited, kTransferBufferSize));
            }
            // The limit has nothing left for now. The data stays in the buffer and the posted
            // event tries again.
            if (amount <= 0) {
                PostSocketEvent(win::FD_WRITE);
                return;
            }
            const int sent = Send(m_pBuffer.get() + m_nOutSent, static_cast<int>(amount));
            if (sent < 0) {
                SendFailed(GetLastSocketError());
                return;
            }
            CountRate(sent);
            m_pOwner->ConsumeTransferAllowance(kSpeedUpload, sent);
            m_tLastActivity = std::time(nullptr);
            m_nOutSent += sent;
            // All four conditions are needed: file read, input used, stream ended and output sent.
            // Otherwise the server would get a compressed stream without its end.
            if (z.avail_in == 0 && m_bFileDone && m_bStreamEnd && m_nOutSent == m_nOutFill) {
                FinishUpload();
                return;
            }
        }
        if (!ProgressCheck())
            return;
        // A long compressed upload leaves the loop whenever the thread has
        // something else to do.
        win::MSG waiting;
        // PM_NOREMOVE leaves the message in the queue; the posted event brings the upload back
        // after it.
        if (win::PeekMessage(&waiting, nullptr, 0, 0, win::PM_NOREMOVE)) {
            PostSocketEvent(win::FD_WRITE);
            return;
        }
    }
}

// Returns the bytes placed in buffer, 0 at the end of the file and -1 when reading failed before
// anything was produced. In ASCII mode a lone LF becomes CR LF, while an existing CR LF stays as
// it is.
int CTransferSocket::ReadFileData(char* buffer, int length) {
    if (!m_pFile || length <= 0)
        return 0;
    if (!m_bAscii) {
        const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(length), m_pFile);
        if (got == 0 && std::ferror(m_pFile))
            return -1;
        return static_cast<int>(got);
    }
    if (!m_pReadBuffer)
        m_pReadBuffer = std::make_unique<char[]>(kTransferBufferSize);
    // With LF "b" and an output of 1 byte, the first call gives CR and the next one LF.
    // m_chLastByte lives on between calls, so a CR LF split over two reads does not get a second
    // CR.
    int out = 0;
    while (out < length) {
        if (m_nReadPos == m_nReadFill) {
            const std::size_t want = static_cast<std::size_t>(std::min(length, kTransferBufferSize));
            const std::size_t got = std::fread(m_pReadBuffer.get(), 1, want, m_pFile);
            m_nReadPos = 0;
            m_nReadFill = static_cast<int>(got);
            if (got == 0) {
                if (std::ferror(m_pFile) && out == 0)
                    return -1;
                break;
            }
        }
        const char c = m_pReadBuffer[static_cast<std::size_t>(m_nReadPos)];
        if (c == '\n' && m_chLastByte != '\r') {
            // When the CR fills the output, the LF (still unread) follows next time.
            buffer[out++] = '\r';
            // The read position stays on the LF. With the CR noted as the last byte, the next
            // round copies the LF as an ordinary byte.
            m_chLastByte = '\r';
            continue;
        }
        buffer[out++] = c;
        m_chLastByte = c;
        ++m_nReadPos;
    }
    return out;
}

// ---- progress, rate, time-out

bool CTransferSocket::ProgressCheck(bool force) {
    // False from this method means that the transfer was cancelled and has already failed, so
    // callers must leave at once. Listings and transfers that are not running have nothing to show
    // and go on.
    if (m_nTransferState != kTransferRunning || (m_nStatus & kTransferListing))
        return true;
    // Between reports only the cancel is read: it is this thread's own flag.
    const auto now = std::chrono::steady_clock::now();
    // Inside the interval only the flag is looked at, which keeps frequent calls cheap.
    // CheckTimeout passes force to report even then.
    if (!force && m_bProgressShown && now - m_tLastProgress < std::chrono::milliseconds(kProgressIntervalMs)) {
        if (!m_pOwner->m_bAbort)
            return true;
        Fail();
        return false;
    }
    m_bProgressShown = true;
    m_tLastProgress = now;
    // A resumed file counts from what it held before.
    const auto done =
        static_cast<std::uint64_t>(m_nResumedAt + std::max<std::int64_t>(m_nTotalSize - m_nBytesLeft, 0));
    const auto total = static_cast<std::uint64_t>(m_nResumedAt + std::max<std::int64_t>(m_nTotalSize, 0));
    win::BOOL goOn;
    if ((m_nStatus & kTransferUpload) == kTransferUpload)
        goOn = m_pOwner->ReportProgress(new std::uint64_t(done), new std::uint64_t(total));
    else
        goOn = m_pOwner->ReportProgress(new std::uint64_t(done), std::uint32_t{0});
    if (goOn)
        return true;
    Fail();
    return false;
}

// Counts bytes in 60 slots of one second each, starting at m_tRateStart. When the present second
// lies beyond the last slot, the window slides so that it becomes slot 59. A clock set back gives
// slot 0 instead of a negative index.
void CTransferSocket::CountRate(std::int64_t bytes) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::int64_t s = std::max<std::int64_t>(now - m_tRateStart, 0);
    if (s > 59) {
        const std::int64_t slide = s - 59;
        // After a gap this long no old slot would remain, so everything is cleared and the window
        // starts now. With start 100 and now 220, s is 120 and slide 61.
        if (slide >= 60) {
            std::fill(std::begin(m_RateCounts), std::end(m_RateCounts), 0u);
            std::fill(std::begin(m_RateComplete), std::end(m_RateComplete), false);
            m_tRateStart = now;
        } else {
            // With start 100 and now 165, s is 65 and slide 6: slots 6 to 59 move to 0 to 53, the
            // last six are cleared, the start becomes 106 and s 59.
            const auto n = static_cast<std::size_t>(slide);
            std::move(m_RateCounts + n, m_RateCounts + 60, m_RateCounts);
            std::fill(m_RateCounts + 60 - n, m_RateCounts + 60, 0u);
            std::move(m_RateComplete + n, m_RateComplete + 60, m_RateComplete);
            std::fill(m_RateComplete + 60 - n, m_RateComplete + 60, false);
            m_tRateStart += slide;
        }
        s = std::max<std::int64_t>(now - m_tRateStart, 0);
    }
    const auto at = static_cast<std::size_t>(s);
    m_RateCounts[at] += static_cast<std::uint32_t>(bytes);
    // The present second and the one before it are not marked: at slot 5, slots 0 to 3 become
    // complete. Writing i + 2 avoids at - 2, which would wrap round for slots 0 and 1 as the type
    // is unsigned.
    for (std::size_t i = 0; i + 2 <= at; ++i)
        m_RateComplete[i] = true;
}

// Meant to be called regularly. Returns 2 when the call itself ended the transfer, by cancel or
// time-out, and 1 when there is nothing to do.
int CTransferSocket::CheckTimeout(int seconds) {
    if (!ProgressCheck(true))
        return 2;
    if (!m_bStarted)
        return 1;
    if (m_bLowWater && !m_bReported) {
        // Bytes below the mark wake nobody: growing, they are activity; a
        // tick without growth has them read now.
        win::u_long waiting = 0;
        // If 300 bytes wait and 200 were seen last time, the transfer counts as active. If 300
        // wait twice in a row, a read event is posted so that the end of a stream is not left
        // lying below the mark.
        if (IOCtl(FIONREAD, &waiting) && waiting) {
            if (waiting != m_nWaitingSeen)
                m_tLastActivity = std::time(nullptr);
            else
                PostSocketEvent(win::FD_READ);
        }
        m_nWaitingSeen = waiting;
        FollowRateWithMark();
    }
    if (std::time(nullptr) - m_tLastActivity < seconds)
        return 1;
    m_pOwner->LogMessage("Timeout detected!", 1);
    Fail(kTransferTimedOut);
    return 2;
}

// Sets the low-water mark to about a quarter of a second of data at the present rate. Spans under
// a second are not judged; their bytes stay in the count for the next call.
void CTransferSocket::FollowRateWithMark() {
    const auto now = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_tMarkSince).count();
    if (ms < 1000)
        return;
    // Bytes times 1000 by ms is the rate per second, and a quarter of that is bytes times 250 by
    // ms: 4,000,000 bytes in 2000 ms give 500,000.
    const std::int64_t quarter = m_nMarkBytes * 250 / ms;
    m_nMarkBytes = 0;
    m_tMarkSince = now;
    // Powers of two, so that a steady rate does not set the mark again and again.
    int wanted = kModeZReadLowWater;
    // The mark doubles while the next step still fits: with a smallest mark M and a quarter of 5M
    // it goes to 2M and 4M and stops, unless the maximum comes first. The product is taken in 64
    // bits so that it can't overflow.
    while (wanted < kModeZReadLowWaterMax && wanted * std::int64_t{2} <= quarter)
        wanted *= 2;
    // The new value is remembered only if the socket took it, so a refused one is tried again at
    // the next call.
    if (wanted != m_nLowWater && SetSockOpt(SO_RCVLOWAT, &wanted, sizeof wanted))
        m_nLowWater = wanted;
}

// ---- the end

void CTransferSocket::OnClose(int) {
    // A short transfer can be over before the go; the close is stored and replayed last by
    // StartTransfer.
    if (m_nTransferState == kTransferCreated) {
        m_nEarlyEvents |= win::FD_CLOSE;
        return;
    }
    // Whatever is still waiting is read, past the speed limit.
    while (ReceiveOnce(0)) {
    }
    // The reading above often meets the end itself and reports it; then this Report does nothing.
    Close();
    Report(0);
}

// Passes each notice to the handler of the layer it came from. The text of every notice is freed
// here, whether or not a handler took it, so handlers must not keep the pointer.
void CTransferSocket::OnLayerNotices(std::list<LayerNotice>& notices) {
    for (LayerNotice& notice : notices) {
        if (notice.nType == LAYER_NOTICE_LAYER) {
            if (m_pProxyLayer && notice.pLayer == m_pProxyLayer)
                OnProxyNotice(notice);
            else if (m_pSslLayer && notice.pLayer == m_pSslLayer)
                OnSslNotice(notice);
        }
        std::free(notice.str);
        notice.str = nullptr;
    }
    notices.clear();
}

// Failures are only put into words here; the transfer is not ended by the notice. Notices without
// a text return before the log line, so text is not null there.
void CTransferSocket::OnProxyNotice(const LayerNotice& notice) {
    const char* text = nullptr;
    switch (notice.nParam1) {
    case kProxyNoticeCantConnect: text = "Can't connect to proxy server"; break;
    case kProxyNoticeRequestFailed: text = "Proxy request failed, can't connect through proxy server"; break;
    case kProxyNoticeAuthTypeUnknown:
        text = "Required authtype reported by proxy server is unknown or not supported";
        break;
    case kProxyNoticeAuthFailed: text = "Authentication failed"; break;
    case kProxyNoticeAuthRequired: text = "Proxy requires authentication"; break;
    case kProxyNoticeCantResolveHost: text = "Can't resolve host of proxy server"; break;
    case kProxyNoticeListening: {
        // The proxy listens for the server: that address goes into PORT.
        if (const auto* where = reinterpret_cast<const ProxyListenAddress*>(notice.nParam2))
            m_pOwner->OnDataListening(*where);
        return;
    }
    default: return;
    }
    m_pOwner->LogMessage(text, 1);
}

void CTransferSocket::OnSslNotice(const LayerNotice& notice) {
    switch (notice.nParam1) {
    case kSslNoticeInfo:
        if (notice.nParam2 == kSslInfoEstablished) {
            // The read is asked for explicitly instead of waiting for the socket to announce data.
            m_pOwner->LogMessage("SSL connection established", 0);
            PostSocketEvent(FD_FORCEREAD);
        } else if (notice.nParam2 == kSslInfoShutdownComplete) {
            // This is only the close of our own side. An upload still has to wait for the
            // server's, while for other transfers the work is complete.
            if ((m_nStatus & kTransferUpload) == kTransferUpload && !m_bReported) {
                AwaitPeerClose();
                return;
            }
            Close();
            Report(0);
        }
        return;
    case kSslNoticeFailure:
        if (notice.nParam2 == kSslFailureEstablish)
            m_pOwner->LogMessage("Can't establish SSL connection", 1);
        else if (notice.nParam2 == kSslFailureLoadLibrary)
            m_pOwner->LogMessage("Can't load SSL libraries.", 1);
        else if (notice.nParam2 == kSslFailureInitLibrary)
            m_pOwner->LogMessage("Can't initialize SSL library", 1);
        // Each failure notice ends the transfer, including those whose cause has no text above.
        Fail();
        return;
    case kSslNoticeVerifyCert: {
        // The data connection trusts exactly the certificate the control
        // connection was allowed to trust.
        CertificateInfo data{};
        CertificateInfo control{};
        // A certificate that can't be read can't be compared, so the transfer fails without an
        // answer to the layer.
        if (!m_pSslLayer->ReadPeerCertificate(data)) {
            Fail();
            return;
        }
        // If the control connection has no TLS layer or its certificate can't be read, the answer
        // is no. The request counter goes back with the answer to tie it to this question.
        const bool same = m_pOwner->m_pSslLayer && m_pOwner->m_pSslLayer->ReadPeerCertificate(control) &&
                          std::memcmp(data.Fingerprint, control.Fingerprint, sizeof data.Fingerprint) == 0;
        m_pSslLayer->AnswerCertificateRequest(data.RequestCounter, kSslNoticeVerifyCert, same ? kTrustSession : 0);
        return;
    }
    default: return;
    }
}
