// The control connection: set-up and connect, reply lines, commands, the
// session log, the reply time-out and keep-alive, and the ways a session
// ends. Reply dispatch and resets live in controlsocket_dispatch.cpp.
#include "ftpengine/controlsocket.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "ftpengine/certificateinfo.h"
#include "ftpengine/commandhelpers.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/listingparser.h"
#include "ftpengine/progressdlg.h"
#include "ftpengine/progressthread.h"
#include "ftpengine/socketlayers.h"
#include "ftpengine/speedlimit.h"
#include "ftpengine/transfersocket.h"
#include "platform/base/folders.h"
#include "platform/base/resources.h"
#include "shared/ftpmessages.h"

// Runs the control connection of an FTP session on its engine thread. SetCommand and Connect copy
// the site's data into members, build the layers and open the socket; after that socket events
// drive the work. OnReceive feeds the reply reader and posts a message to its own thread, GetReply
// takes the lines out, and SendCommand queues commands that go out one at a time. Failures go to
// ResetOperation, finished work to OperationDone, and the end to EndSession, which tells the
// engine by a posted message and then closes. The current path and transfer mode have second
// copies that other threads can read.
std::atomic<int> g_nJobResult{kJobResultNone};

namespace {

constexpr int kReceiveChunk = 16384;

// The lock guards factory, which one thread may replace while another copies it in
// NewControlSocket.
struct FactorySlot {
    std::mutex lock;
    ControlSocketFactory factory;
};

FactorySlot& Slot() {
    static FactorySlot* slot = new FactorySlot; // engine threads may still ask at exit
    return *slot;
}

// One generator per thread: std::mt19937 is not safe to share, and this way it needs no lock.
std::mt19937& Random() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

// Both ends are included. low must not exceed high, or the distribution is undefined: Create
// checks this first and KeepAliveInterval orders its two bounds.
int RandomBetween(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(Random());
}

std::string UpperWord(const std::string& word) {
    std::string upper = word;
    // The cast to unsigned char matters: std::toupper is undefined for negative values, which the
    // bytes of UTF-8 text are where char is signed.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool IsQuiet() {
    return GetEngineHost().QuietMode();
}

win::HWND MainWindow() {
    return GetEngineHost().MainWindow();
}

} // namespace

// The length 3 is needed because the set holds a NUL, at which a plain literal would end. A
// command line ends at CR LF, so a text holding either could become two commands.
bool IsSafeCommandText(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// ---- set-up

CControlSocket::CControlSocket() {
    // Taken as a copy, so a later change of the options does not reach this connection by itself.
    // SetCommand then puts the site's own values over some of these.
    EngineOptions o = GetEngineHost().Options();
    m_bKeepAlive = IsQuiet() ? 0 : o.KeepAlive;
    m_nKeepAliveHigh = o.IntervalHigh;
    m_nKeepAliveLow = o.IntervalLow;
    m_bModeZWanted = o.Compression != 0;
    m_nModeZLevel = o.CompressionLevel;
    m_nDownloadSpeed = o.DownloadSpeed;
    m_nUploadSpeed = o.UploadSpeed;
    m_strPortIp = o.PortIp;
    m_bLimitPortRange = o.LimitRange;
    m_nPortLow = o.PortLow;
    m_nPortHigh = o.PortHigh;
    m_bDownloadServerTime = o.DownloadServerTime;
    m_bUploadLocalTime = o.UploadLocalTime;
    m_nTimeout = o.Timeout;
    m_nRetryDelay = o.Wait;
    m_nRetryCount = o.Retry;
    m_nConnectRetry = o.ConnectRetry;
    m_nConnectTimeout = o.ConnectTimeout;
    m_strAsciiExtensions = o.Extension;
    m_nTransferMode = o.Transmission;
    m_nTransferModeShared = m_nTransferMode;
    m_bUploadTemp = o.UploadTemp;
    m_bDownloadTemp = o.DownloadTemp;
    m_strRenamePattern = o.DownloadRename;
    m_bIpv6 = o.Ipv6 != 0;
}

// The data connection goes first, while this object is still whole. m_pCurFolder is not freed,
// since it points into a list. Close is named with its class because a destructor cannot reach an
// override in a derived class anyway.
CControlSocket::~CControlSocket() {
    DeleteTransferSocket();
    delete m_pRenameList;
    FreeFolderList(m_pFolderList);
    FreeFolderList(m_pRetryList);
    FreeFileList(m_pListing);
    CControlSocket::Close();
}

void CControlSocket::SetNameFilter(const std::string& pattern, const std::string& include,
                                   const std::string& exclude) {
    m_strFilterPattern = pattern;
    // Each item ends at the next ';', else ',', else blank of the text left.
    auto split = [](const std::string& list) {
        std::vector<std::string> items;
        std::size_t start = 0;
        while (start < list.size()) {
            // The separator is chosen anew for the text left, so a stronger one hides a weaker:
            // "a,b;c" gives "a,b" and "c", while "a;b,c" gives "a", "b" and "c". Empty items, as
            // in "a;;b", are dropped.
            std::size_t end = list.find(';', start);
            if (end == std::string::npos)
                end = list.find(',', start);
            if (end == std::string::npos)
                end = list.find(' ', start);
            if (end == std::string::npos)
                end = list.size();
            if (end > start)
                items.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return items;
    };
    m_FilterInclude = split(include);
    m_FilterExclude = split(exclude);
}

// Comes before Connect, as the log lines written there already need m_strLogName. Without a site
// the values from the constructor stay, and so they do for an empty extension list or a time-out
// of 0.
void CControlSocket::SetCommand(const FtpCommand& command) {
    if (const SiteInfo* site = command.Site) {
        if (!site->AsciiExtensions.empty())
            m_strAsciiExtensions = site->AsciiExtensions;
        SetTransferMode(site->TransferMode);
        if (site->Timeout > 0) // 0 would time every reply out at once
            m_nTimeout = site->Timeout;
        m_nRetryDelay = site->RetryDelay;
        m_nRetryCount = static_cast<int>(site->RetryLimit);
        m_strLogName = site->FullName;
        m_hAccountItem = site->TreeItem;
        m_bSiteUtf8 = site->Utf8 != 0;
    }
    m_strTransferLogName = command.Caption;
    m_nSessionKind = command.SessionKind;
    // Only remembered here: ShowProgress makes it the active dialog, and OperationDone takes it
    // away again.
    m_pSessionDlg = command.Progress ? command.Progress->GetDialog() : nullptr;
    m_pOwnerThread = command.Engine;
    m_bAbort = 0;
    m_bUserCancelled = 0;
}

// TRUE means only that the attempt is under way; how it ended comes later through OnConnect. After
// FALSE nothing is pending and the caller has to deal with the failure.
win::BOOL CControlSocket::Connect(const SiteInfo& site) {
    std::string host = site.Host;
    for (char& c : host)
        if (c == '\\')
            c = '/';
    // Texts that end up in command lines must not carry line ends of their own.
    for (const std::string* text : {static_cast<const std::string*>(&host), &site.User, &site.Password, &site.Account, &site.ProxyUser,
                                    &site.ProxyPassword}) {
        if (!IsSafeCommandText(*text)) {
            LogMessage("Fail Connect: the account holds a line break", 1);
            return win::FALSE;
        }
    }
    m_strUser = site.User;
    m_strPassword = site.Password;
    m_strAccount = site.Account;
    m_strProxyHost = site.ProxyHost;
    m_strProxyUser = site.ProxyUser;
    m_strProxyPassword = site.ProxyPassword;
    m_nProxyPort = site.ProxyPort;
    m_nLogonType = site.ProxyLogonType;
    m_strSocksHost = site.SocksHost;
    m_strSocksUser = site.SocksUser;
    m_strSocksPassword = site.SocksPassword;
    m_nSocksPort = site.SocksPort;
    m_nSocksType = site.SocksType;
    m_bSocksAuth = site.SocksUseAuth;
    m_nProtocol = site.Protocol;
    m_bPassive = site.Passive;
    m_nTransferStatus = 1;

    // "host/dir/sub" names the start folder "/dir/sub"; "//" ends the split.
    std::string folder;
    // Works from the right, putting each part in front of the last: "host/a/b" first gives "/b",
    // then "/a/b", and leaves "host". A slash at the very start also ends the loop, so the host is
    // never cut down to nothing.
    for (;;) {
        std::size_t slash = host.rfind('/');
        if (slash == std::string::npos || slash == 0 || host[slash - 1] == '/')
            break;
        folder = host.substr(slash) + folder;
        host.erase(slash);
    }
    SetCurrentPath(folder);

    // Leaves before WM_FTP_LOG_CONNECTING is sent, so no WM_FTP_LOG_CONNECT_FAILED is owed. Type 0
    // connects straight to the site; the others connect to the proxy host.
    if (m_nLogonType < 0 || m_nLogonType > 8)
        return win::FALSE;
    m_nPort = site.Port > 0 ? site.Port : kDefaultFtpPort;
    if (m_nLogonType == 0) {
        m_strConnectHost = host;
        m_nConnectPort = m_nPort;
    } else {
        m_strConnectHost = m_strProxyHost;
        m_nConnectPort = m_nProxyPort > 0 ? m_nProxyPort : kDefaultFtpPort;
    }
    // The port is added for display only: m_strConnectHost has been taken above and must stay a
    // bare name. Port 2121 shows as "host:2121".
    if (m_nPort != kDefaultFtpPort && m_nProtocol != kProtocolImplicitTls)
        host += ":" + std::to_string(m_nPort);
    m_strHostText = host;

    SendSocketMessage(WM_FTP_LOG_CONNECTING);
    // The order counts: InitLayers needs m_strConnectHost for the certificate check, and Create
    // may have to close the socket and build the layers again.
    bool started = InitLayers() && Create() && SelectEvents(win::FD_ALL_EVENTS);
    if (started && m_nProtocol == kProtocolImplicitTls) {
        // Implicit TLS has to be on before the connection is made, because its first bytes already
        // belong to the handshake. With kProtocolAuthTls the layer stays passive here and is
        // switched on later.
        int result = m_pSslLayer->StartTls(true);
        if (result == kStartTlsNoLibrary)
            LogMessage("Can't load SSL libraries.", 1);
        else if (result == kStartTlsInitFailed)
            LogMessage("Can't initialize SSL library", 1);
        started = result == kStartTlsOk;
    }
    if (started) {
        StartLogon();
        // The socket does not block, so a connect that has only begun reports WSAEWOULDBLOCK; that
        // counts as success. Both clocks start here, so that CheckTimeout does not measure from an
        // older time.
        if (CAsyncSocketEx::Connect(m_strConnectHost.c_str(), static_cast<win::UINT>(m_nConnectPort)) ||
            GetLastSocketError() == win::WSAEWOULDBLOCK) {
            m_nLogonAttempts = 0;
            m_tLastSend = m_tLastReceive = std::time(nullptr);
            return win::TRUE;
        }
    }
    SendSocketMessage(WM_FTP_LOG_CONNECT_FAILED);
    return win::FALSE;
}

// Both layers belong to this object and are freed in Close. That holds after a failure too: a TLS
// layer made before the proxy layer failed stays in its member until then.
bool CControlSocket::InitLayers() {
    if (m_nProtocol == kProtocolImplicitTls || m_nProtocol == kProtocolAuthTls) {
        m_pSslLayer = NewSslSocketLayer();
        if (!m_pSslLayer) {
            LogMessage("Can't load SSL libraries.", 1);
            return false;
        }
        AttachLayer(m_pSslLayer);
        m_pSslLayer->SetCaFile(win::SharedDataFolder() + "/cacert.pem");
        // The certificate must name the host we connect to.
        m_pSslLayer->SetVerifyHost(m_strConnectHost);
    }
    if (m_nSocksType != kSocksNone) {
        m_pProxyLayer = NewProxySocketLayer();
        if (!m_pProxyLayer) {
            LogMessage("Can't connect to proxy server", 1);
            return false;
        }
        if (m_bSocksAuth && (m_nSocksType == kSocks5 || m_nSocksType == kSocksHttpConnect))
            m_pProxyLayer->ConfigureProxy(m_nSocksType, m_strSocksHost, m_nSocksPort, m_strSocksUser,
                                          m_strSocksPassword);
        else
            m_pProxyLayer->ConfigureProxy(m_nSocksType, m_strSocksHost, m_nSocksPort);
        AttachLayer(m_pProxyLayer);
    }
    return true;
}

win::BOOL CControlSocket::Create() {
    int family = m_bIpv6 ? AF_UNSPEC : AF_INET;
    // Without a range, port 0 lets the system choose a free one.
    if (!m_bLimitPortRange)
        return CAsyncSocketEx::Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, family);
    if (m_nPortLow >= m_nPortHigh) {
        LogMessage("Fail to create socket in the specified port range", 1);
        return win::FALSE;
    }
    const int first = RandomBetween(m_nPortLow, m_nPortHigh);
    int port = first;
    for (;;) {
        if (CAsyncSocketEx::Create(static_cast<win::UINT>(port), SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, family))
            return win::TRUE;
        Close(); // takes the layers with it: set them up again for the next port
        // Walks the range once from a random start and wraps at the top: with 5000 to 5002 and a
        // start at 5001 it tries 5001, 5002 and 5000, and stops when 5001 comes round again.
        port = port >= m_nPortHigh ? m_nPortLow : port + 1;
        if (port == first) {
            LogMessage("Fail to create socket in the specified port range", 1);
            return win::FALSE;
        }
        if (!InitLayers())
            return win::FALSE;
    }
}

// The socket is closed before its layers are deleted, as it still works through them until then.
// The members are cleared, so a second call does no harm. The registry knows this connection by
// its address, so the entry must go before the object does.
void CControlSocket::Close() {
    CAsyncSocketEx::Close();
    delete m_pProxyLayer;
    m_pProxyLayer = nullptr;
    delete m_pSslLayer;
    m_pSslLayer = nullptr;
    SpeedLimitRegistry::Process().Release(this);
}

int CControlSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
    return CAsyncSocketEx::Receive(lpBuf, nBufLen, nFlags);
}

int CControlSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
    return CAsyncSocketEx::Send(lpBuf, nBufLen, nFlags);
}

// ---- the engine's view

int CControlSocket::GetOperation() const {
    return m_nOperation;
}

// While a keep-alive is pending, the next reply belongs to it, and a new command would have to
// wait behind it.
win::BOOL CControlSocket::IsReadyForCommand() {
    return m_bKeepAlivePending ? win::FALSE : win::TRUE;
}

// The first field is for the engine thread, the second is the atomic copy that GetTransferMode
// reads. Both must change together, so set the mode only through here.
void CControlSocket::SetTransferMode(int mode) {
    m_nTransferMode = mode;
    m_nTransferModeShared = mode;
}

int CControlSocket::GetTransferMode() const {
    return m_nTransferModeShared.load();
}

std::string CControlSocket::GetCurrentPath() const {
    std::lock_guard<std::mutex> hold(m_sharedLock);
    return m_strSharedPath;
}

// The engine thread uses m_strCurrentPath without a lock; only the second copy is guarded, for
// callers of GetCurrentPath on other threads. Writing m_strCurrentPath directly would leave them
// with the old path.
void CControlSocket::SetCurrentPath(const std::string& path) {
    m_strCurrentPath = path;
    std::lock_guard<std::mutex> hold(m_sharedLock);
    m_strSharedPath = path;
}

// ---- connecting and replies

void CControlSocket::OnConnect(int nErrorCode) {
    if (nErrorCode == 0) {
        if (m_pOwnerThread && !m_pOwnerThread->IsConnected())
            m_pOwnerThread->SetConnected(1);
        LogMessage(m_pSslLayer ? "Connected with " + m_strHostText + ", negotiating SSL connection..."
                               : "Connected with " + m_strHostText + ". Waiting for welcome message...",
                   0);
        return;
    }
    if (nErrorCode == win::WSAHOST_NOT_FOUND)
        LogMessage("Can't resolve host name", 1);
    ResetOperation(kResetFailure);
}

void CControlSocket::OnReceive(int) {
    m_tLastReceive = std::time(nullptr);
    std::vector<char> buffer(kReceiveChunk);
    int received = Receive(buffer.data(), kReceiveChunk);
    // A wake-up without data is no error. Any other result of 0 or less means the connection has
    // ended or failed.
    if (received == win::SOCKET_ERROR && GetLastSocketError() == win::WSAEWOULDBLOCK)
        return;
    if (received <= 0) {
        LogMessage("Disconnected from server", 1);
        ResetOperation(kResetFailure);
        return;
    }
    switch (m_Replies.Add(buffer.data(), static_cast<std::size_t>(received))) {
    case FtpReplyReader::Added::LineTooLong:
        LogMessage("Server reply line too long", 1);
        ResetOperation(kResetFailure);
        return;
    case FtpReplyReader::Added::ReplyTooLong:
        LogMessage("Server reply too long", 1);
        ResetOperation(kResetFailure);
        return;
    case FtpReplyReader::Added::Ok: break;
    }
    // Posted, not called, so that the reply is handled from the thread's message loop after this
    // callback has returned. Handling it here could close the socket and delete its layers while
    // they are still on the call stack.
    win::PostThreadMessage(win::GetCurrentThreadId(), WM_FTP_REPLY_READY, 0, 0);
}

// Returns the code and the text after it: "230 Logged in" gives 230 and "Logged in", and a first
// line such as "230-" counts the same way. 0 means there is no line or the line carries no code.
// m_strLastReply keeps the whole text; only the logged one is cut.
int CControlSocket::GetReply(std::string& text) {
    std::string line;
    if (!m_Replies.Next(line))
        return 0;
    // Names here are UTF-8 already: a line that is not ends the conversion
    // for the rest of the session and passes as it came.
    if (m_bUseUtf8 && !IsValidUtf8(line.data(), line.size()))
        m_bUseUtf8 = false;
    if (line.size() < 4 || (line[3] != ' ' && line[3] != '-'))
        return 0;
    int code = std::atoi(line.substr(0, 3).c_str());
    text = line.substr(4);
    m_strLastReply = text;
    SendLogMessage(WM_FTP_LOG_REPLY, line.substr(0, 3), CutForLog(text, kMaxLoggedReply));
    return code;
}

// ---- commands

win::BOOL CControlSocket::SendCommand(const std::string& command, const std::string& argument) {
    std::string line = argument.empty() ? command : command + " " + argument;
    if (!IsSafeCommandText(line)) {
        // A line break would let the text smuggle further commands to the server.
        std::string word = line.substr(0, line.find_first_of(std::string(" \r\n\0", 4)));
        LogMessage("Refused to send a command with a line break: " + word, 1);
        ResetOperation(kResetFailure);
        return win::FALSE;
    }
    std::string word = command;
    std::string logged = line;
    // Taken from the whole line, not from command, because callers may pass both in one text, as
    // SendKeepAlive does with "TYPE A". So "PASS" is recognised, and its argument masked, either
    // way.
    std::string first = UpperWord(line.substr(0, line.find(' ')));
    if (first == "PASS" || first == "ACCT") {
        word = first;
        logged = first + " ********";
    }
    m_strLogCmdName = word + ";" + m_strLogName;
    m_strLogCmdTransferName = word + ";" + m_strTransferLogName;
    m_strLogCmdText = logged;
    m_tLastSend = std::time(nullptr);

    QueuedCommand queued;
    if (first == "TYPE") {
        // Starts after "TYPE ", five characters. "TYPE I" notes 'I'; a longer form such as "TYPE A
        // N" notes '?', a type that is not known.
        const std::string type = line.size() > 5 ? UpperWord(line.substr(5)) : std::string();
        queued.type = type == "A" ? 'A' : type == "I" ? 'I' : '?';
    } else if (first == "MODE" || first == "REIN" || first == "USER" || first == "AUTH" || first == "CCC") {
        queued.type = '?'; // the type after these is the server's business
    }
    queued.bytes = line + "\r\n";
    queued.logKey = word;
    queued.logText = logged;
    m_SendQueue.push_back(std::move(queued));
    if (m_bAwaitingReply || m_SendQueue.size() > 1)
        return win::TRUE; // goes out after the reply that is awaited
    return SendQueuedCommand() ? win::TRUE : win::FALSE;
}

// Sends as much of the front command as the socket takes; the queue must not be empty. A socket
// that takes nothing now is no failure: the command stays in front and OnSend tries again.
bool CControlSocket::SendQueuedCommand() {
    QueuedCommand& front = m_SendQueue.front();
    int sent = Send(front.bytes.data(), static_cast<int>(front.bytes.size()));
    if (sent == win::SOCKET_ERROR && GetLastSocketError() == win::WSAEWOULDBLOCK)
        return true;
    if (sent <= 0) {
        LogMessage("Fail to send command!", 1);
        ResetOperation(kResetFailure);
        return false;
    }
    // Set with the first byte, not the last, so that no other command can start while this one is
    // partly out.
    m_bAwaitingReply = true;
    m_tLastSend = std::time(nullptr);
    // Runs once for each command, however many parts it goes out in, so it is logged once and in
    // the order of sending. The known type is dropped at the same moment, since the server may
    // change it before its reply is read.
    if (!front.started) {
        front.started = true;
        m_cTypeOnWire = front.type;
        if (front.type)
            m_cTypeSet = 0; // unknown until its reply
        SendLogMessage(WM_FTP_LOG_COMMAND, front.logKey, front.logText);
    }
    // What is left waits for OnSend: of 10 bytes with 4 sent, the last 6 stay in front.
    front.bytes.erase(0, static_cast<std::size_t>(sent));
    if (front.bytes.empty())
        m_SendQueue.pop_front();
    return true;
}

void CControlSocket::OnSend(int) {
    if (m_SendQueue.empty())
        return;
    // A command that went out in part goes on; the next waits for its reply.
    if (m_bAwaitingReply && !m_SendQueue.front().started)
        return;
    SendQueuedCommand();
}

// ---- logging

bool CControlSocket::SessionLog(std::string& logName) const {
    if (m_nSessionKind == kBrowseSession) {
        logName = m_strLogName;
        return true;
    }
    if (m_strTransferLogName.empty())
        return false;
    logName = m_strTransferLogName;
    return true;
}

void CControlSocket::SendLogMessage(win::UINT browseMessage, const std::string& key, const std::string& text) {
    std::string logName;
    if (!SessionLog(logName))
        return;
    // Each browse message has a twin for transfer sessions at a fixed distance, so a new log
    // message needs both numbers.
    win::UINT message = m_nSessionKind == kBrowseSession ? browseMessage : browseMessage + kFtpTransferLogOffset;
    PostTexts(MainWindow(), message, key.empty() ? logName : key + ";" + logName, text);
}

// Waits until the window has handled the message, which keeps this object alive and unchanged
// while its pointer is in use there. Do not call it with m_sharedLock held: a handler that asks
// for the current path would wait for ever.
void CControlSocket::SendSocketMessage(win::UINT browseMessage) {
    std::string logName;
    win::HWND main = MainWindow();
    if (!main || !SessionLog(logName))
        return;
    win::UINT message = m_nSessionKind == kBrowseSession ? browseMessage : browseMessage + kFtpTransferLogOffset;
    // The window reads this connection while we wait; in order, so that it
    // comes after the lines posted before it.
    win::SendMessageInOrder(main, message, reinterpret_cast<win::WPARAM>(this), 0);
}

void CControlSocket::LogMessage(const std::string& text, int isError) {
    GetEngineHost().WriteLog(text + "\r\n", m_strLogName);
    SendLogMessage(isError ? WM_FTP_LOG_ERROR : WM_FTP_LOG_STATUS, std::string(), text);
}

void CControlSocket::LogMessageId(win::UINT id, int isError) {
    std::string text;
    win::LoadString(win::GetModuleHandle(nullptr), id, text);
    LogMessage(text, isError);
}

// ---- time-out and keep-alive

void CControlSocket::CheckTimeout() {
    if (!m_bTimeoutActive)
        return;
    // An idle session expects no reply, so silence is normal, unless a keep-alive is still
    // unanswered.
    if ((m_nOperation == kOpIdle || m_nOperation == kOpStopped) && !m_bKeepAlivePending)
        return;
    if (m_pTransferSocket) {
        // A data connection that moves data keeps the reply time-out away;
        // one that timed out has reported it, and its status ends the step.
        // One not yet started does not: the server may never answer.
        const bool started = m_pTransferSocket->IsStarted();
        const int answer = m_pTransferSocket->CheckTimeout(m_nTimeout);
        if (answer == 2)
            return;
        if (started) {
            m_tLastReceive = std::time(nullptr);
            return;
        }
    }
    // The limit itself counts as expired: with a time-out of 60 and the last data at second 1000,
    // this fires from second 1060 on.
    if (std::time(nullptr) - m_tLastReceive >= m_nTimeout) {
        LogMessage("Timeout detected!", 1);
        ResetOperation(kResetFailure);
    }
}

int CControlSocket::KeepAliveInterval() const {
    // One interval for the whole process, drawn by the first connection that
    // asks, and drawn again only when the options' range changes.
    static std::mutex lock;
    static int drawnLow = -1, drawnHigh = -1, interval = 0;
    // The two options may be given in either order; RandomBetween needs the lower one first.
    const int low = std::min(m_nKeepAliveLow, m_nKeepAliveHigh);
    const int high = std::max(m_nKeepAliveLow, m_nKeepAliveHigh);
    // Held while the range is compared and the interval drawn, so two engine threads cannot draw
    // twice or read a half-changed set.
    std::lock_guard<std::mutex> hold(lock);
    if (low != drawnLow || high != drawnHigh) {
        drawnLow = low;
        drawnHigh = high;
        interval = RandomBetween(low, high);
    }
    return interval;
}

win::BOOL CControlSocket::SendKeepAlive() {
    static const char* const kCommands[] = {"PWD", "REST 0", "TYPE A", "TYPE I"};
    // Set before sending, because a send that fails resets the operation on the spot. It also lets
    // CheckTimeout watch for the reply of an otherwise idle session.
    m_bKeepAlivePending = 1;
    // The bounds 0 and 3 are both included and match the four entries above; change them together.
    // A TYPE sent here really changes the server's type, which SendQueuedCommand takes note of.
    return SendCommand(kCommands[RandomBetween(0, 3)], std::string());
}

// ---- the end of operations and sessions

void CControlSocket::OnClose(int) {
    LogMessage("Disconnected from server", 1);
    if (!m_pTransferSocket) {
        // A certificate the user turned down ends as a cancel, not as a failure of the connection.
        ResetOperation(m_bCertRejected ? kResetUserCancel : kResetFailure);
        return;
    }
    // The data connection ends with the control connection.
    m_pTransferSocket->OnClose(0);
    DeleteTransferSocket();
    ResetOperation(kResetFailure);
    LogMessage("Timeout detected!", 1);
}

// Ends in one of three ways: asked to quit, it drops what was left to retry; with a retry list, it
// hands the job to the engine for a new connection; otherwise it is simply done. The caller must
// not go on using the socket, which is closed at the end.
void CControlSocket::EndSession() {
    m_bTimeoutActive = 0;
    if (m_pOwnerThread)
        m_pOwnerThread->SetConnected(0);
    if (m_pFolderList && m_pFolderList->QueueRow)
        SendQueueStatus(0, 0, 0, 0, {}, {}, m_pFolderList->QueueRow, kQueueMaskReleaseMutex);
    const win::DWORD engine = win::GetCurrentThreadId();
    if (m_nQuitReason) {
        FreeFolderList(m_pRetryList);
        m_pRetryList = nullptr;
        LogMessage("Disconnect: " + m_strHostText, 1);
        win::PostThreadMessage(engine, WM_FTP_SESSION_DONE, 0, 0);
    } else if (m_pRetryList) {
        // The list changes owner here, so m_pRetryList is cleared at once; otherwise
        // ClearOperation or the destructor would free it a second time. RestoreJob reads these
        // numbered fields back by position, so a new one has to be added in both places.
        auto* pending = new PendingTransfer;
        pending->Folders = m_pRetryList;
        pending->CurrentFolder = m_pRetryList;
        m_pRetryList = nullptr;
        pending->State1 = m_nOptionSource;
        pending->State2 = m_nUploadOverwrite;
        pending->State3 = m_nDownloadOverwrite;
        pending->State4 = m_nUploadPrompt;
        pending->State5 = m_nDownloadPrompt;
        pending->State6 = m_nOptionExtra;
        pending->State7 = m_bSizeAllowed;
        pending->State8 = m_bRestAllowed;
        pending->State9 = m_bOverwriteAll;
        pending->State10 = m_bSkipAll;
        pending->State11 = m_bRenameAll;
        pending->State12 = m_OptionFlags[0];
        pending->State13 = m_bConfirmDelete;
        pending->State14 = m_nRetriesUsed;
        pending->StateText1 = m_strTransferLogName;
        pending->StateText2 = m_strPassword;
        pending->StateText3 = m_strProxyPassword;
        pending->StateText4 = m_strSocksPassword;
        LogMessage("Disconnect: " + m_strHostText, 1);
        if (m_pProgressDlg)
            PostProgressText(m_pProgressDlg->GetSafeHwnd(), "Wait and try to auto resume", 0);
        // A refused post frees the record through the engine's message map.
        win::PostThreadMessage(engine, WM_FTP_CONNECTION_LOST, reinterpret_cast<win::WPARAM>(pending), 1);
    } else {
        // The result is for a run without a user: a current folder still set means that work was
        // left, so the job failed. A stopped operation leaves the result as it was.
        if (IsQuiet() && m_nOperation != kOpStopped)
            g_nJobResult = m_pCurFolder ? kJobResultFailure : kJobResultSuccess;
        LogMessage("Disconnect: " + m_strHostText, 1);
        win::PostThreadMessage(engine, WM_FTP_SESSION_DONE, 0, 0);
    }
    // Comes last and still finds a live object: the messages above are only posted, and this
    // thread handles them after it has returned to its loop.
    Close();
}

// Brings a finished operation back to idle, or ends the session when it was asked to quit or is a
// transfer session without further work. Only a session that goes on is marked as not busy.
void CControlSocket::OperationDone() {
    SetOperation(kOpIdle);
    if (m_pProgressDlg) {
        m_pProgressDlg->ShowWindow(kSwHide);
        m_pProgressDlg = nullptr;
    }
    // A session asked to quit while this operation ran ends with it; idle, it
    // would wait for a cancel that has already come.
    if (m_nQuitReason ||
        (m_nSessionKind == kTransferSession && !(m_pOwnerThread && m_pOwnerThread->HasPendingWork()))) {
        EndSession();
        return;
    }
    if (m_pOwnerThread)
        m_pOwnerThread->SetBusy(0);
    if (m_pFolderList && m_pFolderList->QueueRow)
        SendQueueStatus(0, 0, 0, 0, {}, {}, m_pFolderList->QueueRow, kQueueMaskReleaseMutex);
    if (m_bFilesDeleted) {
        // Cleared first, so that the window is told once for all the deletions of one operation.
        m_bFilesDeleted = 0;
        win::HWND main = MainWindow();
        if (m_nSessionKind == kBrowseSession && main)
            win::SendMessage(main, WM_FTP_FOLDER_CHANGED, reinterpret_cast<win::WPARAM>(m_hAccountItem),
                             reinterpret_cast<win::LPARAM>(::strdup(m_strCurrentPath.c_str())));
    }
    // Has to be last: it frees the folder list whose QueueRow is used above.
    ClearOperation();
}

void CControlSocket::DeleteTransferSocket() {
    CTransferSocket* socket = m_pTransferSocket;
    if (!socket)
        return;
    // Cleared before Close, so that anything called back from there finds no data connection and
    // cannot delete it twice.
    m_pTransferSocket = nullptr;
    socket->Close();
    if (std::FILE* file = socket->File()) {
        // The socket lets go of the file before it is closed, so it never holds a pointer to a
        // closed one.
        socket->SetFile(nullptr, 0);
        std::fclose(file);
    }
    delete socket;
}

// ---- speed limits: this connection's entries in the process's registry

std::int64_t CControlSocket::GetSpeedLimit(int dir) const {
    return SpeedLimitBytes(dir == kSpeedDownload ? m_nDownloadSpeed : m_nUploadSpeed);
}

std::int64_t CControlSocket::GetTransferAllowance(int dir, win::BOOL* waited, int wanted) {
    return SpeedLimitRegistry::Process().GetTransferAllowance(this, dir, GetSpeedLimit(dir), waited, wanted);
}

win::BOOL CControlSocket::ConsumeTransferAllowance(int dir, std::int64_t bytes) {
    return SpeedLimitRegistry::Process().ConsumeTransferAllowance(this, dir, bytes) ? win::TRUE : win::FALSE;
}

win::BOOL CControlSocket::ReleaseSpeedLimit() {
    return SpeedLimitRegistry::Process().Release(this) ? win::TRUE : win::FALSE;
}

void CControlSocket::TickSpeedLimit() {
    if (!m_pTransferSocket || !(m_nTransferStatus & (kTransferListing | kTransferFile)))
        return;
    // Calls the handlers as if the network had signalled, because a transfer that paused for its
    // allowance gets no event of its own. OnSend can end the transfer and delete the socket, hence
    // the second check.
    m_pTransferSocket->OnSend(0);
    if (m_pTransferSocket)
        m_pTransferSocket->OnReceive(0);
}

// Frees what one operation owned and resets its state, but leaves the login, the operation number
// and m_nQuitReason alone. StopOperation relies on this to stay at kOpStopped.
void CControlSocket::ClearOperation() {
    DeleteTransferSocket();
    FreeFolderList(m_pFolderList);
    m_pFolderList = nullptr;
    // Points into the folder list just freed, so it is cleared and not freed.
    m_pCurFolder = nullptr;
    FreeFolderList(m_pRetryList);
    m_pRetryList = nullptr;
    FreeFileList(m_pListing);
    m_pListing = nullptr;
    m_nTlsState = kTlsNone;
    m_nOpState = 0;
    m_bOverwriteAll = m_bSkipAll = m_bRenameAll = 0;
    m_bUserCancelled = 0;
    m_bAbort = 0;
    m_bModeZOn = false;
    m_nModeZLevelSet = 0;
    m_nTransferStatus = 0;
    m_nCompletionBits = 0;
    // UTF-8 stays as FEAT set it: the server's names do not change encoding
    // between operations.
}

// The step restarts at 0 with each operation, so set m_nOpState after this call, not before.
void CControlSocket::SetOperation(int id) {
    m_nOperation = id;
    m_nOpState = 0;
}

void CControlSocket::StopOperation() {
    SetOperation(kOpStopped);
    ClearOperation();
}

// FALSE comes back only for a logged-on session with nothing running, which the caller then has to
// end. A running operation is only marked with m_bAbort; when it finishes, OperationDone sees
// m_nQuitReason and ends the session. A session not yet logged on is ended here.
win::BOOL CControlSocket::Quit(int reason) {
    // A reason of 0, as IsAborted passes, keeps one given earlier.
    if (reason)
        m_nQuitReason = reason;
    if (m_nOperation == kOpNone)
        return win::TRUE;
    if (m_bLoggedOn) {
        // Stopped between items nothing is under way that could see the
        // abort: the caller ends the session as for an idle one.
        if (m_nOperation == kOpIdle || m_nOperation == kOpStopped)
            return win::FALSE;
        m_bAbort = 1;
        return win::TRUE;
    }
    SendCommand("QUIT", std::string());
    EndSession();
    return win::TRUE;
}

void CControlSocket::AnswerCertificate(int answer, CertificateInfo* info) {
    // An answer that comes after the logon has ended, or after the layer has gone, is dropped.
    if (m_nOperation != kOpLogon || !m_pSslLayer || !info)
        return;
    m_bTimeoutActive = 1;
    m_pSslLayer->AnswerCertificateRequest(info->RequestCounter, 2, answer);
    // The reply time-out counts from the answer, so the time the user took to decide is not held
    // against the server.
    m_tLastReceive = std::time(nullptr);
}

win::BOOL CControlSocket::IsAborted() {
    if (m_bAbort)
        return win::TRUE;
    // The dialog's flag is atomic: no round trip to its thread.
    if (m_pProgressDlg && m_pProgressDlg->IsCancelled()) {
        Quit(0);
        // Remembered here whatever Quit did, so later calls return TRUE without asking the dialog
        // again.
        m_bAbort = 1;
        return win::TRUE;
    }
    return win::FALSE;
}

// ---- progress dialog

win::HWND CControlSocket::ParentWindow() const {
    return m_pProgressDlg ? m_pProgressDlg->GetSafeHwnd() : MainWindow();
}

void CControlSocket::ShowProgress(int mode, win::BOOL hide) {
    // Set even when the dialog is to stay hidden, so that progress is still reported and IsAborted
    // still sees a cancel.
    m_pProgressDlg = m_pSessionDlg;
    if (m_pProgressDlg)
        m_pProgressDlg->ShowProgress(hide ? 0 : 1, mode);
}

void CControlSocket::SetProgressFile() {
    if (!m_pProgressDlg)
        return;
    const FileEntry* file = m_pCurFolder ? m_pCurFolder->CurrentFile : nullptr;
    // Without a current file the total is 0, and Percent then falls back on the total its caller
    // gives.
    m_nProgressTotal = file ? static_cast<std::uint64_t>(file->Size) : 0;
    // Goes out with the position messages that follow, so each one names the file it belongs to.
    ++m_nProgressFile;
    std::snprintf(m_szProgressText, sizeof m_szProgressText, "%s", file ? file->Name.c_str() : "");
    win::HWND dialog = m_pProgressDlg->GetSafeHwnd();
    win::PostMessage(dialog, WM_PROGRESS_SETPOS, 0, m_nProgressFile);
    PostProgressText(dialog, m_szProgressText, m_nProgressFile);
}

// Takes the name from the caller but the size from the current file, and starts at position 100
// instead of 0.
void CControlSocket::SetProgressFile(const std::string& name) {
    if (!m_pProgressDlg)
        return;
    const FileEntry* file = m_pCurFolder ? m_pCurFolder->CurrentFile : nullptr;
    m_nProgressTotal = file ? static_cast<std::uint64_t>(file->Size) : 0;
    ++m_nProgressFile;
    std::snprintf(m_szProgressText, sizeof m_szProgressText, "%s", name.c_str());
    win::HWND dialog = m_pProgressDlg->GetSafeHwnd();
    win::PostMessage(dialog, WM_PROGRESS_SETPOS, 100, m_nProgressFile);
    PostProgressText(dialog, m_szProgressText, 0);
}

void CControlSocket::StepProgress() {
    if (m_pProgressDlg)
        win::PostMessage(m_pProgressDlg->GetSafeHwnd(), WM_PROGRESS_STEP, 0, 0);
}

namespace {

// The file's own size comes before the caller's total: 50 bytes of a 200-byte file give 25. With
// both 0, as for an empty file, the answer is 100, which also avoids a division by zero.
win::WPARAM Percent(std::uint64_t done, std::uint64_t fileTotal, std::uint64_t total) {
    std::uint64_t base = fileTotal ? fileTotal : total;
    if (base == 0)
        return 100;
    std::uint64_t percent = done >= base ? 100 : done * 100 / base; // no overflow below the base
    return static_cast<win::WPARAM>(percent > 100 ? 100 : percent);
}

} // namespace

// Takes over done and frees it; null counts as 0. FALSE tells the transfer to stop, and the cancel
// is looked for even when no dialog is shown.
win::BOOL CControlSocket::ReportProgress(std::uint64_t* done, std::uint32_t total) {
    std::uint64_t value = done ? *done : 0;
    delete done;
    if (m_pProgressDlg)
        win::PostMessage(m_pProgressDlg->GetSafeHwnd(), WM_PROGRESS_SETPOS, Percent(value, m_nProgressTotal, total),
                         m_nProgressFile);
    return IsAborted() ? win::FALSE : win::TRUE;
}

// As above, but total is a pointer too and is freed here as well, so neither may be used after the
// call.
win::BOOL CControlSocket::ReportProgress(std::uint64_t* done, std::uint64_t* total) {
    std::uint64_t value = done ? *done : 0;
    std::uint64_t whole = total ? *total : 0;
    delete done;
    delete total;
    if (m_pProgressDlg)
        win::PostMessage(m_pProgressDlg->GetSafeHwnd(), WM_PROGRESS_SETPOS, Percent(value, m_nProgressTotal, whole),
                         m_nProgressFile);
    return IsAborted() ? win::FALSE : win::TRUE;
}

// ---- job options

// A job set up anew starts uncancelled and without a folder list of its own.
void CControlSocket::StartWithoutJobState() {
    m_bAbort = 0;
    m_bUserCancelled = 0;
    m_pFolderList = nullptr;
}

void CControlSocket::SetOwnJobOptions(const FtpCommand& command) {
    m_nOptionSource = command.OptionSource;
    m_nUploadOverwrite = command.UploadOverwrite;
    m_nDownloadOverwrite = command.DownloadOverwrite;
    m_nUploadPrompt = command.UploadPrompt;
    m_nDownloadPrompt = command.DownloadPrompt;
    m_nOptionExtra = command.OptionExtra;
    // The command carries five flags: the first four go into the array, the fifth is the one for
    // confirming deletions.
    for (int i = 0; i < 4; ++i)
        m_OptionFlags[i] = command.OptionFlags[static_cast<std::size_t>(i)];
    m_bConfirmDelete = command.OptionFlags[4];
    m_bMirrorScan = command.HasOptions;
    m_strTransferLogName = command.Caption;
    m_bKeepAlive = 0;
    StartWithoutJobState();
}

void CControlSocket::SetProgramJobOptions(const FtpCommand& command) {
    // Read again here, so the overwrite and prompt settings are those of now, not those of when
    // the connection was made.
    EngineOptions o = GetEngineHost().Options();
    m_nOptionSource = command.OptionSource;
    m_nUploadOverwrite = o.UploadOverwrite;
    m_nDownloadOverwrite = o.DownloadOverwrite;
    m_nUploadPrompt = o.UploadPrompt;
    m_nDownloadPrompt = o.DownloadPrompt;
    m_nOptionExtra = 0;
    m_bMirrorScan = 0;
    m_strTransferLogName = command.Caption;
    StartWithoutJobState();
}

// The counterpart of EndSession, for the connection that takes a lost job up again. The record
// stays the caller's, and its folder list is not taken over here: the call at the end leaves
// m_pFolderList null.
void CControlSocket::RestoreJob(const PendingTransfer& pending) {
    m_nOptionSource = pending.State1;
    m_nUploadOverwrite = pending.State2;
    m_nDownloadOverwrite = pending.State3;
    m_nUploadPrompt = pending.State4;
    m_nDownloadPrompt = pending.State5;
    m_nOptionExtra = pending.State6;
    m_bSizeAllowed = pending.State7;
    m_bRestAllowed = pending.State8;
    m_bOverwriteAll = pending.State9;
    m_bSkipAll = pending.State10;
    m_bRenameAll = pending.State11;
    m_OptionFlags[0] = pending.State12;
    m_bConfirmDelete = pending.State13;
    m_nRetriesUsed = pending.State14;
    m_strTransferLogName = pending.StateText1;
    m_strPassword = pending.StateText2;
    m_strProxyPassword = pending.StateText3;
    m_strSocksPassword = pending.StateText4;
    StartWithoutJobState();
}

// The starters of transfer, delete and download-for-open jobs are in
// controlsocket_driver.cpp.

// ---- factory

void SetControlSocketFactory(ControlSocketFactory factory) {
    FactorySlot& slot = Slot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.factory = std::move(factory);
}

CControlSocket* NewControlSocket() {
    ControlSocketFactory factory;
    {
        FactorySlot& slot = Slot();
        std::lock_guard<std::mutex> hold(slot.lock);
        // Copied under the lock but called outside it, so a factory may itself call
        // SetControlSocketFactory without a deadlock. The caller owns the new socket.
        factory = slot.factory;
    }
    return factory ? factory() : new CControlSocket;
}
