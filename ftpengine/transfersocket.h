// The FTP data connection (CTransferSocket): one object per listing,
// download or upload. It connects to the server (passive) or waits for the
// server's connection (active), optionally through the session's SOCKS/HTTP
// proxy and with TLS, optionally with MODE Z compression, moves the bytes
// between the network and the listing parser or the local file, keeps to
// the session's speed limits, reports progress, watches for inactivity and
// ends by posting its status word once as WM_FTP_TRANSFER_STATUS.
//
// Model: made, driven and deleted on its control connection's engine
// thread, which owns it (CControlSocket::m_pTransferSocket). It owns its
// listing parser, its layers and its buffers; the local file is the
// operation's (the control connection closes it when it deletes this
// object). Events that come before the control connection lets the
// transfer begin (StartTransfer) are noted and replayed then.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "ftpengine/asyncsocketex.h"

class CControlSocket;
class CAsyncSslSocketLayer;
class CAsyncProxySocketLayer;
class FtpListingParser;
struct z_stream_s;

// Status word bits (wParam of WM_FTP_TRANSFER_STATUS).
inline constexpr int kTransferListing = 0x04;
inline constexpr int kTransferFile = 0x08;
inline constexpr int kTransferDownload = 0x18; // file data received into the local file
inline constexpr int kTransferUpload = 0x28;   // file data read from the local file and sent
inline constexpr int kTransferFailed = 0x40;
inline constexpr int kTransferTimedOut = 0x80;

// Transfer states.
inline constexpr int kTransferCreated = 0; // the control connection has not said go yet
inline constexpr int kTransferMayBegin = 1;
inline constexpr int kTransferRunning = 2;

// File data moves in large pieces: every piece costs an event, a system
// call or two and a pass through the layers, whatever its size.
inline constexpr int kTransferBufferSize = 256 * 1024;
// A plain upload sends this much a call: measured on loopback, 64 KiB
// sends move a gigabyte about a quarter faster than 32, 128 or 256 KiB ones.
inline constexpr int kUploadPieceSize = 64 * 1024;
// A listing's pieces stay with the parser until it parses: kept small.
inline constexpr int kListingBufferSize = 16384;
// A MODE Z download inflates into this much before it writes: text inflates
// to several times its size, and fewer, longer inflate calls cost less.
inline constexpr int kInflateBufferSize = 1024 * 1024;
// The least send buffer a data socket gets.
inline constexpr int kTransferSendBuffer = 32768;
// What one network event may move before the thread looks at its queue again.
inline constexpr std::int64_t kTransferBytesPerEvent = 8 * 1024 * 1024;
// A MODE Z download is woken only when a mark's worth waits (or the stream
// ends): compressing servers send small pieces, and each costs a wake-up
// and an inflate call. The mark follows the rate, about a quarter of a
// second's bytes between these bounds, so that a slow stream still shows
// its progress.
inline constexpr int kModeZReadLowWater = 64 * 1024;
inline constexpr int kModeZReadLowWaterMax = 2 * 1024 * 1024;
// Progress goes to the dialog at most this often (and once at the end).
inline constexpr int kProgressIntervalMs = 100;

class CTransferSocket : public CAsyncSocketEx {
public:
    // status: kTransferListing, kTransferDownload or kTransferUpload. A
    // listing makes its parser with the control connection's settings.
    CTransferSocket(CControlSocket* owner, int status);
    ~CTransferSocket() override;

    // Makes the layers and the handle. usePortRange: the local port is drawn
    // from [low, high]; false (after logging) when the range is empty or no
    // port of it is free.
    virtual win::BOOL Create(bool useTls, bool usePortRange, int portLow, int portHigh);

    // zlib for MODE Z: deflate at level for uploads, inflate otherwise.
    bool InitModeZ(int level);
    // The control connection's go: replays what came early.
    void StartTransfer();
    // 1 while all is well, 2 when the transfer timed out (it has logged,
    // closed and reported).
    int CheckTimeout(int seconds);

    void Close() override;
    void OnAccept(int nErrorCode) override;
    void OnClose(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnLayerNotices(std::list<LayerNotice>& notices) override;

    // ---- Set by the operation.
    // Active mode: waits for the server's connection (through the proxy,
    // which then listens for the server alone, when there is one).
    win::BOOL ListenForServer();
    // Events other than accept are ignored while listening.
    // An upload over TLS whose end waits for the server's close: the final
    // reply ends it instead.
    bool AwaitingPeerClose() const { return m_bAwaitingPeerClose; }
    void EndAfterFinalReply();
    void SetListening(bool listening) { m_bListening = listening; }
    // ASCII line ends: on upload a bare LF goes out as CR LF, on download
    // CR LF becomes LF.
    void SetAscii(bool ascii) { m_bAscii = ascii; }
    // The local file (not owned) with the size of the transfer: the bytes to
    // move count down from it.
    // size: the bytes this transfer moves; resumedAt: what the file held
    // before, so the progress counts the whole file.
    void SetFile(std::FILE* file, std::int64_t size, std::int64_t resumedAt = 0);

    // ---- Read by the control connection.
    FtpListingParser* ListingParser() const { return m_pListingParser.get(); }
    std::FILE* File() const { return m_pFile; }
    // Listing: bytes received so far; file: the transfer's size.
    std::int64_t TotalSize() const { return m_nTotalSize; }
    std::int64_t BytesLeft() const { return m_nBytesLeft; }
    int Status() const { return m_nStatus; }
    int TransferState() const { return m_nTransferState; }
    bool IsStarted() const { return m_bStarted; }
    bool IsReported() const { return m_bReported; }
    // The names stayed UTF-8 throughout the listing.
    bool ListingStayedUtf8() const { return m_nUtf8Seen != 0; }

protected:
    // Up to length bytes of the local file, with line ends converted for an
    // ASCII upload; -1 on a read error.
    int ReadFileData(char* buffer, int length);

private:
    bool MakeProxyLayer();
    // The first connect or accept after StartTransfer: state 2, times, TLS.
    bool BeginRunning();
    // Both answer the bytes read from the network.
    int ListingReceive(int nErrorCode);
    int DownloadReceive(int nErrorCode);
    // True when bytes were read (so a caller may read on).
    bool ReceiveOnce(int nErrorCode);
    // MODE Z download: inflates what m_pBuffer received into the file.
    bool Inflate(int received);
    // Writes the inflated bytes m_pBuffer2 holds.
    bool WriteInflated();
    void PlainUpload();
    std::int64_t NextUploadPiece();
    void CountUploaded(int sent);
    void CompressedUpload();
    void FinishUpload();
    void AwaitPeerClose();
    // A send failed: false when the transfer has ended.
    bool SendFailed(int error);
    void FileReadFailed();
    // data is ours to change: ASCII line ends are converted in place.
    bool WriteFile(char* data, std::size_t length);
    bool WriteAll(const char* data, std::size_t length);
    // Reports progress when the interval is over (or when forced) and reads
    // the cancel; false (closed, failure reported) when the user cancelled.
    bool ProgressCheck(bool force = false);
    void CountRate(std::int64_t bytes);
    // Sets the read mark from the rate of the last second or more.
    void FollowRateWithMark();
    // Read errors that only mean "no data now".
    bool IsHarmlessError(int error) const;
    void Fail(int flags = kTransferFailed);
    void Report(int flags);
    void RaiseSendBuffer();
    void OnProxyNotice(const LayerNotice& notice);
    void OnSslNotice(const LayerNotice& notice);

    std::unique_ptr<FtpListingParser> m_pListingParser;
    bool m_bListening = false;
    bool m_bAwaitingPeerClose = false;
    std::FILE* m_pFile = nullptr;
    bool m_bAscii = false;
    std::int64_t m_nTotalSize = 0;
    std::int64_t m_nBytesLeft = 0;
    std::int64_t m_nResumedAt = 0;
    CControlSocket* m_pOwner;
    CAsyncProxySocketLayer* m_pProxyLayer = nullptr;
    CAsyncSslSocketLayer* m_pSslLayer = nullptr;
    bool m_bReported = false;

    // ASCII upload conversion.
    char m_chLastByte = 0;
    // ASCII download: a CR ended the last piece; the next one decides.
    bool m_bPendingCr = false;
    // File data goes to the descriptor once stdio's buffer is flushed.
    bool m_bFileFlushed = false;
    std::unique_ptr<char[]> m_pReadBuffer;
    int m_nReadFill = 0;
    int m_nReadPos = 0;

    // Plain upload: bytes of m_pBuffer not yet sent (from m_nBufferedAt),
    // and whether the last file read delivered less than asked (the file is
    // done once they are).
    int m_nBuffered = 0;
    int m_nBufferedAt = 0;
    bool m_bShortRead = false;
    bool m_bLimitedPiece = false; // the buffer's piece was held to a speed limit
    std::unique_ptr<char[]> m_pBuffer;  // send/receive buffer; MODE Z upload: compressed output
    std::unique_ptr<char[]> m_pBuffer2; // MODE Z: inflated data, or the upload's file input
    // MODE Z upload: output bytes deflate has written and those sent; the
    // file has been read to its end; deflate has reported the stream end.
    int m_nOutFill = 0;
    int m_nInflated = 0; // MODE Z download: inflated bytes of m_pBuffer2 not yet written
    int m_nOutSent = 0;
    bool m_bFileDone = false;
    bool m_bStreamEnd = false;

    bool m_bStarted = false;
    std::chrono::steady_clock::time_point m_tLastProgress{};
    bool m_bProgressShown = false;
    std::time_t m_tLastActivity = 0;
    // With a read low-water mark: the bytes waiting at the last time-out check.
    bool m_bLowWater = false;
    win::u_long m_nWaitingSeen = 0;
    // The mark now, and the bytes read since the rate was last taken.
    int m_nLowWater = 0;
    std::int64_t m_nMarkBytes = 0;
    std::chrono::steady_clock::time_point m_tMarkSince{};
    std::time_t m_tStart = 0;
    int m_nTransferState = kTransferCreated;
    int m_nStatus;
    int m_nEarlyEvents = 0; // FD_READ, FD_WRITE, FD_CONNECT (connected or accepted), FD_CLOSE

    // Bytes per second over the last minute; complete marks the seconds
    // that are over.
    std::uint32_t m_RateCounts[60] = {};
    bool m_RateComplete[60] = {};
    std::int64_t m_tRateStart = 0;

    std::unique_ptr<z_stream_s> m_pZStream;
    bool m_bModeZ = false;

    std::int32_t m_nUtf8Seen = 0; // the parser's UTF-8 flag
    win::DWORD m_nEngineThread;   // the thread the status goes to
};
