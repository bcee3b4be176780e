// RERUThread: commands, the session's end, reconnects and the 100 ms timer.
#include "ftpengine/ftpthread.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/asyncsslsocketlayer.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/messagepayloads.h"
#include "ftpengine/progressdlg.h"
#include "ftpengine/progressthread.h"
#include "platform/base/localtime.h"
#include "platform/base/modal.h"
#include "shared/ftpmessages.h"

namespace {

// Runs one FTP session on a thread with its own message loop. A start message becomes a connect
// command, OnCommand hands commands to the control socket one at a time, and the last one is kept
// for follow-ups and reconnects. A lost connection just sets flags; the timer later reconnects and
// then resumes the job. Fields that other threads read are guarded by m_Lock, and a registry of
// existing threads lets outsiders test a pointer before using it. OnQuit is the common end of a
// session, after which queued thread messages are dropped and their payloads freed.
constexpr win::UINT kTimerInterval = 100;
constexpr int kResultCancelled = 901;
constexpr int kResultConnectFailed = 909;
// Includes the start time: a transfer that never got a connection has none yet, so DoConnect
// reports the same moment as start and end.
constexpr std::uint32_t kMaskConnectFailed =
    kQueueMaskStartTime | kQueueMaskEndTime | kQueueMaskState | kQueueMaskResult | kQueueMaskReleaseMutex;
// Leaves the start time out, so the empty one passed by ReportCancelledRow is not copied into the
// update.
constexpr std::uint32_t kMaskCancelled = kQueueMaskEndTime | kQueueMaskState | kQueueMaskResult | kQueueMaskReleaseMutex;
constexpr int kOperationIdle = 2; // the connection state once logged on and idle

// Held for single reads and writes only.
class Hold : public win::CSingleLock {
public:
    // The TRUE argument takes the lock at construction; it is released when the Hold leaves its
    // scope, which is why many uses sit in a block of their own.
    explicit Hold(win::CCriticalSection& section) : CSingleLock(&section, win::TRUE) {}
};

struct LiveThreads {
    std::mutex lock;
    std::set<RERUThread*> threads;
};

// Never destroyed: engine threads may still end while the process exits.
LiveThreads& Live() {
    static LiveThreads* live = new LiveThreads;
    return *live;
}

// The start message carries its command in wParam, while WM_FTP_COMMAND carries it in lParam,
// hence two freers for the same record.
void FreeCommandInWParam(win::WPARAM wParam, win::LPARAM) {
    FreeFtpCommand(reinterpret_cast<FtpCommand*>(wParam));
}

void FreeCommandInLParam(win::WPARAM, win::LPARAM lParam) {
    FreeFtpCommand(reinterpret_cast<FtpCommand*>(lParam));
}

void FreePending(win::WPARAM wParam, win::LPARAM) {
    FreePendingTransfer(reinterpret_cast<PendingTransfer*>(wParam));
}

} // namespace

// Sends both texts as heap copies in wParam and lParam. They are not freed here, so ownership
// travels with the message. The null window check comes first, before anything is allocated.
void PostTexts(win::HWND hwnd, win::UINT message, const std::string& first, const std::string& second) {
    if (!hwnd)
        return;
    // On the window's own thread a direct call costs no wait and keeps the
    // line where its caller expects it.
    const auto wParam = reinterpret_cast<win::WPARAM>(::strdup(first.c_str()));
    const auto lParam = reinterpret_cast<win::LPARAM>(::strdup(second.c_str()));
    if (win::GetWindowThreadProcessId(hwnd, nullptr) == win::GetCurrentThreadId())
        win::SendMessage(hwnd, message, wParam, lParam);
    else
        win::PostMessage(hwnd, message, wParam, lParam);
}

win::FILETIME LocalFileTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    constexpr std::int64_t kSecondsFrom1601 = 11644473600;
    // Seconds since 1970, shifted to local time and to the 1601 base, then counted in units of 100
    // ns. Second 0 at offset 0 gives 116444736000000000; an offset of one hour adds 36000000000.
    // The product fits a signed 64-bit value.
    auto ticks = static_cast<std::uint64_t>((static_cast<std::int64_t>(now) + local.tm_gmtoff + kSecondsFrom1601) *
                                            10000000);
    return win::FILETIME{static_cast<win::DWORD>(ticks & 0xFFFFFFFFu), static_cast<win::DWORD>(ticks >> 32)};
}

// Copies just the fields named in mask into a new update, the rest staying zero, and hands that
// record to the main window. SendMessage makes the calling thread wait until the window has
// processed it. Without a row or a main window it returns 0 before allocating.
win::LRESULT SendQueueStatus(int fileLevel, int state, int result, std::int64_t bytes, win::FILETIME startTime,
                             win::FILETIME endTime, win::HTREEITEM queueRow, std::uint32_t mask) {
    if (!queueRow)
        return 0;
    win::HWND main = GetEngineHost().MainWindow();
    if (!main)
        return 0;
    auto* update = new QueueStatusUpdate;
    update->FileLevel = fileLevel;
    update->Mask = mask;
    if (mask & kQueueMaskStartTime)
        update->StartTime = startTime;
    if (mask & kQueueMaskEndTime)
        update->EndTime = endTime;
    if (mask & kQueueMaskState)
        update->State = state;
    if (mask & kQueueMaskResult)
        update->Result = result;
    if (mask & kQueueMaskBytes)
        update->Bytes = bytes;
    update->QueueRow = queueRow;
    return win::SendMessage(main, WM_FTP_QUEUE_UPDATE, kQueueUpdateFields, reinterpret_cast<win::LPARAM>(update));
}

// True while the thread object exists and has a socket, so a session waiting to reconnect counts
// as not alive.
win::BOOL IsFTPThreadAlive(RERUThread* thread) {
    if (!thread)
        return win::FALSE;
    LiveThreads& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    if (!live.threads.count(thread))
        return win::FALSE;
    // The registry lock stays held here, so the destructor cannot get past its erase while thread
    // is in use. The order is registry lock first, then m_Lock; code that took them the other way
    // round could deadlock.
    Hold socketHold(thread->m_Lock);
    return thread->m_pSocket ? win::TRUE : win::FALSE;
}

win::DWORD RERUThread::LiveThreadId(RERUThread* thread) {
    LiveThreads& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    // The pointer is looked up by value and is dereferenced only when found, so a caller may pass
    // one whose object is already gone. The answer is then 0.
    return live.threads.count(thread) ? thread->m_nThreadID : 0;
}

win::HANDLE RERUThread::LiveThreadHandle(RERUThread* thread) {
    LiveThreads& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    return live.threads.count(thread) ? thread->m_hThread : nullptr;
}

RERUThread::RERUThread() {
    LiveThreads& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    live.threads.insert(this);
}

RERUThread::~RERUThread() {
    {
        LiveThreads& live = Live();
        std::lock_guard<std::mutex> hold(live.lock);
        // Leaving the registry comes before any member is released. A lookup in progress holds the
        // lock and delays this; a later one no longer finds the thread.
        live.threads.erase(this);
    }
    DeleteSocket();
    FreePendingTransfer(m_pPending);
    delete m_pSiteCopy;
    FreeFtpCommand(m_pCurrentCommand);
    FreeFtpCommand(m_pWaitingCommand);
    // The TLS state is per thread, so it is released only if the destructor runs on this very
    // thread.
    if (win::AfxGetThread() == this)
        ReleaseTlsThreadState();
}

const win::MessageMap* RERUThread::GetMessageMap() const {
    using M = win::MessageMapOf<RERUThread>;
    // The third item of an entry frees the message's payload when PreTranslateMessage drops it. A
    // new message that carries an owned pointer needs one, or its payload leaks once the session
    // is quitting.
    static const M map{
        {WM_FTP_START_SESSION, &RERUThread::OnStartSession, &FreeCommandInWParam},
        {WM_FTP_COMMAND, &RERUThread::OnCommand, &FreeCommandInLParam},
        {WM_FTP_RUN_PENDING, &RERUThread::OnRunPending},
        {WM_FTP_CANCEL, &RERUThread::OnCancel},
        {WM_FTP_STOP, &RERUThread::OnStop},
        {WM_FTP_DISCONNECT, &RERUThread::OnDisconnect},
        {WM_FTP_SESSION_DONE, &RERUThread::OnSessionDone},
        {WM_FTP_CONNECTION_LOST, &RERUThread::OnConnectionLost, &FreePending},
        {WM_FTP_THREAD_QUIT, &RERUThread::OnQuit},
        {WM_FTP_LISTING_THREAD, &RERUThread::OnListing, &payloads::FreeListing},
        {WM_FTP_REQUEST_ANSWER, &RERUThread::OnRequestAnswer, &payloads::FreeRequest},
        {WM_FTP_REPLY_READY, &RERUThread::OnReplyReady},
        {WM_FTP_TRANSFER_STATUS, &RERUThread::OnTransferStatus},
        {win::WM_TIMER, &RERUThread::OnTimer},
    };
    return &map;
}

// The socket layer keeps its per-thread state itself; nothing else to set up.
win::BOOL RERUThread::InitInstance() {
    m_nTimerId = SetThreadTimer(kTimerInterval);
    return win::TRUE;
}

int RERUThread::ExitInstance() {
    KillThreadTimer(m_nTimerId);
    return CWinTimerThread::ExitInstance();
}

win::BOOL RERUThread::PreTranslateMessage(win::MSG* msg) {
    // Only messages posted to the thread itself are dropped; those for a window still pass.
    // Returning TRUE keeps the message from being dispatched to its handler.
    if (m_bQuitting && !msg->hwnd) {
        // The session is over: what still arrives is dropped, and freed.
        if (win::PayloadFreer freer = GetMessageMap()->FindFreer(msg->message))
            freer(msg->wParam, msg->lParam);
        return win::TRUE;
    }
    return CWinTimerThread::PreTranslateMessage(msg);
}

// ---- public entries

win::BOOL RERUThread::PostCommand(const FtpCommand& command) {
    if (!command.Force && IsBusy())
        return win::FALSE;
    CProgressThread* progress;
    {
        Hold hold(m_Lock);
        if (m_bCancelled)
            return win::FALSE;
        progress = m_pProgressThread;
    }
    // Set before the message is posted, so IsBusy answers true at once and not only when the
    // thread gets to the command.
    SetBusy(1);
    FtpCommand* copy = CloneFtpCommand(&command, true, true);
    copy->Force = 0;
    copy->Engine = this;
    copy->Progress = progress;
    win::PostThreadMessage(m_nThreadID, WM_FTP_COMMAND, 0, reinterpret_cast<win::LPARAM>(copy));
    // OnTimer starts the follow-up once the connection is idle. With Code 1 and FollowUp 4 the
    // session connects first and then transfers.
    if (command.FollowUp) {
        Hold hold(m_Lock);
        m_bFollowUpPending = 1;
    }
    return win::TRUE;
}

win::BOOL RERUThread::IsConnected() {
    Hold hold(m_Lock);
    return m_bConnected;
}

win::BOOL RERUThread::IsBusy() {
    Hold hold(m_Lock);
    return m_bBusy;
}

// Tells whether a follow-up or a resume is still due, which may be the case although the
// connection is idle at the moment.
win::BOOL RERUThread::HasPendingWork() {
    Hold hold(m_Lock);
    return (m_bFollowUpPending || m_bResumePending) ? win::TRUE : win::FALSE;
}

int RERUThread::GetTransferMode() {
    Hold hold(m_Lock);
    // Without a connection the answer is 0, the same value as kTransferBinary.
    return m_pSocket ? m_pSocket->GetTransferMode() : 0;
}

std::string RERUThread::GetCurrentPath() {
    Hold hold(m_Lock);
    return m_pSocket ? m_pSocket->GetCurrentPath() : std::string();
}

std::string RERUThread::GetJobName() {
    Hold hold(m_Lock);
    return m_strCaption;
}

void RERUThread::SetBusy(int busy) {
    Hold hold(m_Lock);
    m_bBusy = busy;
}

void RERUThread::SetConnected(int connected) {
    Hold hold(m_Lock);
    m_bConnected = connected;
}

std::uint64_t RERUThread::NextRequestId() {
    // Raising the number makes earlier questions stale, since OnRequestAnswer accepts only an
    // answer that carries the latest id.
    return ++m_nRequestId;
}

// Writes the line to the log and shows it in the main window: a browse session under its log name,
// a transfer session under its caption through a shifted message number. A transfer session
// without a caption gets the log line alone. After a cancel nothing is logged.
void RERUThread::LogMessage(const std::string& text, int isError) {
    {
        Hold hold(m_Lock);
        if (m_bCancelled)
            return;
    }
    EngineHost& host = GetEngineHost();
    std::string logName = m_pSiteCopy ? m_pSiteCopy->LogName : std::string();
    host.WriteLog(text + "\r\n", logName);
    win::UINT message = isError ? WM_FTP_LOG_ERROR : WM_FTP_LOG_STATUS;
    if (m_nSessionKind == kBrowseSession)
        PostTexts(host.MainWindow(), message, logName, text);
    else if (!m_strCaption.empty())
        PostTexts(host.MainWindow(), message + kFtpTransferLogOffset, m_strCaption, text);
}

void RERUThread::LogRetryWait() {
    std::uint32_t limit = m_pSiteCopy ? m_pSiteCopy->RetryLimit : 0;
    // With a limit of 60 the first loss reports 60 retries left and the sixtieth reports 1; beyond
    // that no line is written. The subtraction is done in 64 bits because limit is unsigned.
    if (m_nRetryCount <= limit)
        LogMessage("Waiting to retry... (" + std::to_string(static_cast<std::int64_t>(limit) - m_nRetryCount + 1) +
                       " retries left)",
                   0);
}

// ---- helpers

CProgressThread* RERUThread::ProgressThread() {
    Hold hold(m_Lock);
    return m_pProgressThread;
}

CProgressDlg* RERUThread::Dialog() {
    CProgressThread* progress = ProgressThread();
    return progress ? progress->GetDialog() : nullptr;
}

// A missing, destroyed or hidden dialog counts as not cancelled. The window is checked before the
// query because SendMessage waits for the dialog's answer.
bool RERUThread::DialogCancelled(CProgressDlg* dialog) {
    return dialog && win::IsWindow(dialog->GetSafeHwnd()) && dialog->IsWindowVisible() &&
           win::SendMessage(dialog->GetSafeHwnd(), WM_PROGRESS_ISCANCELLED, 0, 0) != 0;
}

// Replaces the pointer without deleting the old socket, so the caller must have none in place;
// DoConnect checks that first.
void RERUThread::SetSocket(CControlSocket* socket) {
    Hold hold(m_Lock);
    m_pSocket = socket;
}

// Readers on other threads hold m_Lock while they use the connection, so it
// is unhooked under the lock and deleted after.
void RERUThread::DeleteSocket() {
    CControlSocket* socket;
    {
        Hold hold(m_Lock);
        socket = m_pSocket;
        m_pSocket = nullptr;
    }
    delete socket;
}

void RERUThread::CloseForRetry() {
    if (!m_pSocket)
        return;
    // A browse window is told before the socket goes, and with a code that marks the closing as a
    // pause before a retry. Without a socket there is no notice either.
    if (m_nSessionKind == kBrowseSession && m_hNotify)
        win::SendMessage(m_hNotify, WM_FTP_SESSION_CLOSED,
                         reinterpret_cast<win::WPARAM>(m_pSiteCopy ? m_pSiteCopy->TreeItem : nullptr),
                         kSessionClosedForRetry);
    DeleteSocket();
}

// Passes ownership of the command to the message. Unlike PostCommand it makes no copy, skips the
// busy and cancel checks and does not raise the follow-up flag.
void RERUThread::PostToSelf(FtpCommand* command) {
    win::PostThreadMessage(m_nThreadID, WM_FTP_COMMAND, 0, reinterpret_cast<win::LPARAM>(command));
}

void RERUThread::ReportCancelledRow() {
    FolderEntry* first = m_pCurrentCommand ? m_pCurrentCommand->Folders : nullptr;
    // Only the first folder is looked at, and a command without a queue row reports nothing.
    if (first && first->QueueRow)
        SendQueueStatus(0, kQueueStateFailed, kResultCancelled, 0, win::FILETIME{}, LocalFileTimeNow(),
                        first->QueueRow, kMaskCancelled);
}

// ---- session start and commands

win::LRESULT RERUThread::OnStartSession(win::WPARAM wParam, win::LPARAM) {
    auto* command = reinterpret_cast<FtpCommand*>(wParam);
    if (!command)
        return 0;
    // The first command of a session becomes a connect whatever its code was; its FollowUp is kept
    // and runs after the logon.
    command->Code = kFtpCmdConnect;
    {
        Hold hold(m_Lock);
        m_pProgressThread = command->Progress;
    }
    // The progress thread is running: it has just forwarded this message.
    m_nProgressThreadId = command->Progress ? command->Progress->m_nThreadID : 0;
    m_nSessionKind = command->SessionKind;
    command->Engine = this;
    if (m_nSessionKind == kTransferSession && command->Site)
        PostTexts(GetEngineHost().MainWindow(), WM_FTP_LOG_STATUS, command->Site->LogName,
                  "Create a new Transfer Session");
    // PostCommand queues its own copy, so the original is freed below whether or not it was
    // accepted.
    PostCommand(*command);
    FreeFtpCommand(command);
    return 0;
}

win::LRESULT RERUThread::OnCommand(win::WPARAM, win::LPARAM lParam) {
    auto* command = reinterpret_cast<FtpCommand*>(lParam);
    if (m_pSocket && !m_pSocket->IsReadyForCommand()) {
        // Held back until the connection posts WM_FTP_RUN_PENDING; a newer
        // command replaces the one waiting.
        FreeFtpCommand(m_pWaitingCommand);
        m_pWaitingCommand = command;
        return 0;
    }
    if (!command)
        return 0;
    // Codes from 32 upwards use the socket directly, so a rename (128) without a connection is
    // discarded and the busy flag cleared to let the next command in. The lower codes deal with a
    // missing socket in their own routines.
    if (command->Code >= kFtpCmdDeleteFiles && !m_pSocket) {
        FreeFtpCommand(command);
        SetBusy(0);
        return 0;
    }
    // Turns false for commands that leave no operation running; busy is then cleared right after
    // the switch.
    bool started = true;
    switch (command->Code) {
    case kFtpCmdConnect:
        DoConnect(*command);
        break;
    case kFtpCmdListFolder:
        DoChangeFolder(*command);
        break;
    case kFtpCmdTransfer:
        DoTransfer(*command);
        break;
    case kFtpCmdDownloadForOpen:
        DoDownloadForOpen(*command);
        break;
    case kFtpCmdDeleteFiles:
        // The connection gets a copy of the files, because the command stays with this thread and
        // frees its own list later.
        m_pSocket->StartDeleteFiles(CloneFileList(command->Folders ? command->Folders->Files : nullptr, true),
                                    command->Arg1);
        break;
    case kFtpCmdRemoveFolder:
        m_pSocket->StartDeleteRemoteFolder(command->Arg1);
        break;
    case kFtpCmdRename:
        m_pSocket->StartRename(command->Arg1, command->Arg2);
        break;
    case kFtpCmdMakeFolder:
        m_pSocket->StartMkd(command->Arg2);
        break;
    case kFtpCmdChmod:
        m_pSocket->SendSiteChmod(command->Arg2, command->Arg1);
        break;
    case kFtpCmdRaw:
        m_pSocket->SendQuote(command->Arg1);
        break;
    case kFtpCmdHelp:
        m_pSocket->SendHelp();
        break;
    case kFtpCmdMoveFolder:
        m_pSocket->StartMoveFolder(command->Arg1, command->Arg2);
        break;
    case kFtpCmdMoveFiles:
        m_pSocket->StartMoveFiles(command->NameList, command->Arg2);
        // Without this, freeing the command would delete a list that was handed over.
        command->NameList = nullptr; // the connection's now
        break;
    case kFtpCmdSetTransferMode:
        if (m_pSocket)
            m_pSocket->SetTransferMode(command->Value16);
        started = false;
        break;
    default:
        started = false;
        break;
    }
    // Done after the switch, as the handlers still work on the new command. It becomes the current
    // one, from which follow-ups, reconnects and the cancelled queue row are built. Where
    // TakeCommand ran, the old pointer is already null.
    FreeFtpCommand(m_pCurrentCommand);
    m_pCurrentCommand = command;
    if (!started)
        SetBusy(0);
    return 0;
}

// Takes over the session settings of a new job and discards the previous and the waiting command.
// The command passed in must be neither of those two; OnCommand satisfies this by storing it only
// after the switch.
void RERUThread::TakeCommand(const FtpCommand& command) {
    {
        Hold hold(m_Lock);
        m_nOptionSource = command.OptionSource;
        m_bReportResult = command.ReportResult;
        m_hNotify = command.Notify;
        m_strCaption = command.Caption;
        // A stop belongs to the job it interrupted. Left set, it would make OnTimer end the
        // session at this job's first pending step.
        m_bStopped = 0;
    }
    if (CProgressDlg* dialog = Dialog())
        dialog->ResetCancel();
    FreeFtpCommand(m_pWaitingCommand);
    m_pWaitingCommand = nullptr;
    FreeFtpCommand(m_pCurrentCommand);
    m_pCurrentCommand = nullptr;
}

// Returns a socket whose connect is under way, or null. It needs m_pSiteCopy, which DoConnect sets
// beforehand. The name filter and the command are given to the socket before Connect starts.
CControlSocket* RERUThread::CreateControlSocket(FtpCommand& command, int sessionKind) {
    CControlSocket* socket = NewControlSocket();
    if (!socket)
        return nullptr;
    const SiteInfo& site = *m_pSiteCopy;
    if (!site.Pattern.empty() || !site.Accept.empty() || !site.Reject.empty())
        socket->SetNameFilter(site.Pattern, site.Accept, site.Reject);
    command.SessionKind = sessionKind;
    socket->SetCommand(command);
    socket->Connect(site);
    // Operation 0 after Connect means that nothing was started. The socket has not been published
    // through SetSocket yet, so it can be deleted here directly.
    if (socket->GetOperation() == 0) {
        delete socket;
        return nullptr;
    }
    return socket;
}

void RERUThread::DoConnect(FtpCommand& command) {
    // With a connection in place a connect command does nothing. OnTimer relies on this when it
    // posts the current command again after a reconnect.
    if (m_pSocket)
        return;
    delete m_pSiteCopy;
    // The session outlives the command, so it keeps its own copy of the account. An empty one
    // stands in for a missing Site, as CreateControlSocket dereferences the pointer.
    m_pSiteCopy = command.Site ? new SiteInfo(*command.Site) : new SiteInfo;
    TakeCommand(command);
    CControlSocket* socket = CreateControlSocket(command, m_nSessionKind);
    SetSocket(socket);
    if (socket) {
        if (m_nSessionKind == kBrowseSession && command.Notify)
            win::PostMessage(command.Notify, WM_FTP_CONNECTED, reinterpret_cast<win::WPARAM>(m_pSiteCopy->TreeItem),
                             0);
        return;
    }
    if (command.Folders && command.Folders->QueueRow) {
        win::FILETIME now = LocalFileTimeNow();
        SendQueueStatus(0, kQueueStateFailed, kResultConnectFailed, 0, now, now, command.Folders->QueueRow,
                        kMaskConnectFailed);
    }
    LogMessage("Failed to connect", 1);
    // A connect that could not even be started ends the session at once; the retry count applies
    // to connections reported as lost.
    OnQuit();
}

void RERUThread::DoChangeFolder(const FtpCommand& command) {
    if (!m_pSocket)
        return;
    TakeCommand(command);
    m_pSocket->StartList(command.Arg1);
}

void RERUThread::DoTransfer(const FtpCommand& command) {
    if (!m_pSocket)
        return;
    TakeCommand(command);
    // Jobs from a task file (1) or the queue (2) bring their own options; other sources use the
    // program's.
    if (m_nOptionSource == 1 || m_nOptionSource == 2)
        m_pSocket->SetOwnJobOptions(command);
    else
        m_pSocket->SetProgramJobOptions(command);
    FolderEntry* current = nullptr;
    // The socket works on its own copy while the command keeps the original list for a later
    // reconnect. current becomes the copy of CurrentFolder, or the first folder if that was null.
    FolderEntry* folders = CloneFolderListAt(command.Folders, command.CurrentFolder, &current, true, true);
    m_pSocket->StartTransfer(current, folders);
}

void RERUThread::DoDownloadForOpen(const FtpCommand& command) {
    if (!m_pSocket)
        return;
    TakeCommand(command);
    m_pSocket->SetProgramJobOptions(command);
    // A name list means several files, passed as a copy; otherwise Arg1 and Arg2 describe a single
    // download.
    if (command.Names)
        m_pSocket->StartDownloadForOpen(CloneNameList(command.Names, true, true), command.Arg2, command.OpenKind,
                                        command.Value16);
    else
        m_pSocket->StartDownloadOneForOpen(command.Arg1, command.Arg2);
}

win::LRESULT RERUThread::OnRunPending(win::WPARAM, win::LPARAM) {
    if (m_pSocket && m_pWaitingCommand) {
        PostToSelf(m_pWaitingCommand);
        // The message owns the command now. If the pointer stayed, TakeCommand would free the
        // command while it is being carried out.
        m_pWaitingCommand = nullptr;
    }
    return 0;
}

win::LRESULT RERUThread::OnListing(win::WPARAM wParam, win::LPARAM lParam) {
    bool cancelled;
    {
        Hold hold(m_Lock);
        cancelled = m_bCancelled != 0;
    }
    // Nobody will receive the listing, so it is freed here. Otherwise the same two values go on to
    // the window, which takes over the payload.
    if (cancelled || !m_hNotify) {
        payloads::FreeListing(wParam, lParam);
        return 0;
    }
    win::SendMessage(m_hNotify, WM_FTP_LISTING_WINDOW, wParam, lParam);
    return 0;
}

win::LRESULT RERUThread::OnRequestAnswer(win::WPARAM answer, win::LPARAM lParam) {
    auto* request = reinterpret_cast<CAsyncRequestData*>(lParam);
    // Only the latest question is still waited for.
    if (request && request->Id == m_nRequestId.load() && m_pSocket)
        m_pSocket->OnRequestAnswer(static_cast<int>(answer), request);
    // Runs for stale and accepted answers alike, so the connection must take what it needs from
    // the request before OnRequestAnswer returns.
    delete request;
    return 0;
}

win::LRESULT RERUThread::OnReplyReady(win::WPARAM, win::LPARAM) {
    // A message posted earlier can arrive when the socket has already been deleted, for instance
    // during the wait before a retry.
    if (m_pSocket)
        m_pSocket->OnReplyReady();
    return 0;
}

win::LRESULT RERUThread::OnTransferStatus(win::WPARAM status, win::LPARAM) {
    if (m_pSocket)
        m_pSocket->OnTransferStatus(static_cast<int>(status));
    return 0;
}

// ---- stop, cancel, disconnect, quit

win::LRESULT RERUThread::OnStop(win::WPARAM, win::LPARAM) {
    if (m_pSocket) {
        // Quit(0) stops the work without ending this thread here; the cancel path passes 1
        // instead.
        m_pSocket->Quit(0);
    } else {
        CProgressDlg* dialog = Dialog();
        // Without a connection the stop is shown in the progress dialog by sending its cancel
        // command, unless it is already cancelled.
        if (dialog && win::IsWindow(dialog->GetSafeHwnd()) && dialog->IsWindowVisible() &&
            win::SendMessage(dialog->GetSafeHwnd(), WM_PROGRESS_ISCANCELLED, 0, 0) == 0)
            win::SendMessage(dialog->GetSafeHwnd(), kWmCommand, kIdProgressCancel, 0);
    }
    Hold hold(m_Lock);
    // If a reconnect, resume or follow-up is pending, the next timer tick sees this flag and ends
    // the session.
    m_bStopped = 1;
    return 0;
}

win::LRESULT RERUThread::OnCancel(win::WPARAM, win::LPARAM) {
    int busy;
    {
        Hold hold(m_Lock);
        // Set before anything is shut down: from here on log lines are suppressed, PostCommand
        // refuses and a reported connection loss is ignored.
        m_bCancelled = 1;
        busy = m_bBusy;
    }
    // With no connection or no work in progress there is nothing to wait for. Otherwise the socket
    // is asked to quit, and EndSession follows if Quit(1) returns false.
    if (!m_pSocket || !busy)
        OnQuit();
    else if (!m_pSocket->Quit(1))
        m_pSocket->EndSession();
    return 0;
}

win::LRESULT RERUThread::OnDisconnect(win::WPARAM, win::LPARAM) {
    if (m_pSocket) {
        m_pSocket->EndSession();
        return 0;
    }
    FolderEntry* first = m_pCurrentCommand ? m_pCurrentCommand->Folders : nullptr;
    if (first && first->QueueRow) {
        // The log line and the queue row come before OnCancel, because LogMessage is silent once
        // m_bCancelled is set.
        LogMessage("User cancels, stops, or pauses transfer", 1);
        ReportCancelledRow();
    } else {
        LogMessage("Disconnect: " + (m_pSiteCopy ? m_pSiteCopy->Host : std::string()), 1);
    }
    OnCancel();
    return 0;
}

win::LRESULT RERUThread::OnQuit(win::WPARAM, win::LPARAM) {
    // Several paths lead here, among them a cancel, a failed connect and the posted quit message;
    // a second call must not repeat the shutdown.
    if (m_bQuitting)
        return 0;
    m_bQuitting = true;
    // The connection goes while the progress thread and its dialog are still
    // ours: once SetFTPThread lets go, a cancel may end that thread at once.
    DeleteSocket();
    if (CProgressThread* progress = ProgressThread())
        progress->SetFTPThread(nullptr);
    {
        Hold hold(m_Lock);
        // From now on Dialog() returns null, so nothing in this thread reaches for a dialog that
        // may be gone.
        m_pProgressThread = nullptr;
    }
    if (m_hNotify)
        win::PostMessage(m_hNotify, WM_FTP_SESSION_CLOSED,
                         reinterpret_cast<win::WPARAM>(m_pSiteCopy ? m_pSiteCopy->TreeItem : nullptr),
                         m_nSessionKind == kBrowseSession ? 1 : 0);
    // Uses the id saved at session start, since the progress thread object may no longer exist
    // after SetFTPThread(nullptr).
    if (m_nProgressThreadId)
        win::PostThreadMessage(m_nProgressThreadId, WM_FTP_THREAD_QUIT, 0, 0);
    // Ends the message loop. Thread messages that still come through before that are caught by
    // PreTranslateMessage.
    win::PostQuitMessage(0);
    return 0;
}

win::LRESULT RERUThread::OnSessionDone(win::WPARAM, win::LPARAM) {
    // Read once, so that the test and the wording below refer to the same result even if another
    // thread changes it.
    int result = g_nJobResult.load();
    if (m_bReportResult && (result == kJobResultSuccess || result == kJobResultFailure)) {
        EngineHost& host = GetEngineHost();
        bool success = result == kJobResultSuccess;
        bool shellUpload = host.ShellUploadJob();
        if (!shellUpload && m_hNotify) // a queue task: its items go back to the queue
            win::SendMessage(m_hNotify, WM_FTP_TASK_DONE, success ? 1 : 0, 0);
        std::string date = win::FormatLocalDate(nullptr, win::DATE_SHORTDATE | win::LOCALE_NOUSEROVERRIDE_FLAG);
        std::string time = win::FormatLocalTime(nullptr, win::TIME_NOSECONDS | win::LOCALE_NOUSEROVERRIDE_FLAG);
        std::string text;
        if (shellUpload) {
            std::string item = m_pSiteCopy ? m_pSiteCopy->ItemName : std::string();
            text = "Upload to " + item + (success ? " completed" : " failed") + ", at " + time + " on " + date + ".";
            // The box is modal: the log line and the quit message below wait until the user has
            // closed it.
            win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONINFORMATION);
        } else {
            if (m_hNotify)
                win::PostMessage(m_hNotify, WM_FTP_TASK_RESULT, success ? 1 : 0, 0);
            text = host.JobName() + (success ? " completes" : " fails") + ", at " + time + " on " + date + ".";
        }
        host.WriteLog(text + "\r\n", std::string());
    }
    // Posted rather than called, so the current handler can finish and messages already queued are
    // handled before the connection is deleted.
    win::PostThreadMessage(m_nThreadID, WM_FTP_THREAD_QUIT, 0, 0);
    return 0;
}

// ---- connection loss and the timer

win::LRESULT RERUThread::OnConnectionLost(win::WPARAM wParam, win::LPARAM) {
    auto* pending = reinterpret_cast<PendingTransfer*>(wParam);
    {
        Hold hold(m_Lock);
        // The message handed the record over, so it must be freed even when the loss no longer
        // matters.
        if (m_bCancelled) {
            FreePendingTransfer(pending);
            return 0;
        }
    }
    if (pending) {
        // The transfer resumes where it broke off; this loss is not counted.
        CloseForRetry();
        // An older unfinished transfer that was not resumed yet is replaced by the newer one.
        FreePendingTransfer(m_pPending);
        m_pPending = pending;
        LogMessage("Waiting to retry transfer...", 0);
        m_tRetryStart = std::time(nullptr);
        Hold hold(m_Lock);
        m_bReconnectPending = 1;
        return 0;
    }
    // With no command there is nothing to reconnect for, so the session ends.
    if (!m_pCurrentCommand) {
        OnSessionDone();
        return 0;
    }
    ++m_nRetryCount;
    // With a RetryLimit of 60, losses 1 to 60 lead to another attempt and the 61st ends the
    // session. A limit of 0 ends it at the first loss.
    if (m_nRetryCount > (m_pSiteCopy ? m_pSiteCopy->RetryLimit : 0)) {
        LogRetryWait();
        OnSessionDone();
        return 0;
    }
    // The socket has to go before the timer can reconnect: while one exists, OnTimer returns
    // before it reaches the reconnect part.
    CloseForRetry();
    LogRetryWait();
    m_tRetryStart = std::time(nullptr);
    Hold hold(m_Lock);
    m_bReconnectPending = 1;
    return 0;
}

// Drives what follows a command or a loss. Without a socket it waits out the delay and posts a
// connect; with one it resumes the broken job or starts the follow-up, each only when the
// connection is idle. A cancel in the dialog or a stop is checked first.
win::LRESULT RERUThread::OnTimer(win::WPARAM id, win::LPARAM) {
    if (id != m_nTimerId || m_nTimerId == 0)
        return 0;
    int reconnect, resume, followUp, stopped;
    {
        Hold hold(m_Lock);
        reconnect = m_bReconnectPending;
        resume = m_bResumePending;
        followUp = m_bFollowUpPending;
        stopped = m_bStopped;
    }
    if ((reconnect || resume || followUp) && ProgressThread()) {
        if (DialogCancelled(Dialog()) || stopped) {
            {
                Hold hold(m_Lock);
                // Cleared together, so the next tick does not report the same cancel again.
                m_bReconnectPending = m_bResumePending = m_bFollowUpPending = 0;
            }
            LogMessage("User cancels, stops, or pauses transfer", 1);
            ReportCancelledRow();
            OnSessionDone();
            return 0;
        }
    }
    if (m_pSocket)
        m_pSocket->OnTimerWork();
    {
        // The flags are read a second time, because they may have changed during the checks and
        // the socket's own work above.
        Hold hold(m_Lock);
        if (m_bCancelled)
            return 0;
        reconnect = m_bReconnectPending;
        resume = m_bResumePending;
        followUp = m_bFollowUpPending;
    }
    if (m_pSocket) {
        if (resume) {
            // The flag stays set, so the resume is tried again on each tick until the logon is
            // through.
            if (m_pSocket->GetOperation() != kOperationIdle)
                return 0;
            {
                Hold hold(m_Lock);
                m_bResumePending = 0;
            }
            if (m_pPending) {
                // The socket gets the saved state back before the folder list is taken out of the
                // record below.
                m_pSocket->RestoreJob(*m_pPending);
                if (m_pCurrentCommand) {
                    // A shallow clone is enough, as the folders come from the pending record and
                    // not from the old command.
                    FtpCommand* copy = CloneFtpCommandShallow(m_pCurrentCommand);
                    copy->Code = kFtpCmdTransfer;
                    copy->FollowUp = 0;
                    copy->Folders = m_pPending->Folders; // the unfinished list passes to the command
                    copy->CurrentFolder = m_pPending->CurrentFolder;
                    // The list belongs to the posted command now; without these two lines
                    // FreePendingTransfer would free it as well.
                    m_pPending->Folders = nullptr;
                    m_pPending->CurrentFolder = nullptr;
                    PostToSelf(copy);
                }
                FreePendingTransfer(m_pPending);
                m_pPending = nullptr;
            } else if (m_pCurrentCommand) {
                // Runs the current command again when no transfer state was saved. For the connect
                // built below (Code 1, FollowUp 4), DoConnect returns at once since the socket
                // exists, and a later idle tick posts code 4.
                FtpCommand* copy = CloneFtpCommand(m_pCurrentCommand, true, true);
                bool again = copy->FollowUp != 0;
                PostToSelf(copy);
                if (again) {
                    Hold hold(m_Lock);
                    // PostToSelf does not raise this flag, so the follow-up would otherwise never
                    // start.
                    m_bFollowUpPending = 1;
                }
            }
        } else if (followUp && m_pSocket->GetOperation() == kOperationIdle) {
            {
                Hold hold(m_Lock);
                m_bFollowUpPending = 0;
            }
            if (m_pCurrentCommand) {
                FtpCommand* copy = CloneFtpCommand(m_pCurrentCommand, true, true);
                // The copy turns the follow-up into the main code: 1 with FollowUp 4 becomes 4
                // with FollowUp 0, so it is not repeated.
                copy->Code = m_pCurrentCommand->FollowUp;
                copy->FollowUp = 0;
                PostToSelf(copy);
            }
        }
        return 0;
    }
    std::int64_t delay = m_pSiteCopy ? m_pSiteCopy->RetryDelay : 0;
    // Whole seconds are compared. With a RetryDelay of 10 and a start at second 1000, the ticks up
    // to second 1009 do nothing and the first one in second 1010 reconnects.
    if (reconnect && static_cast<std::int64_t>(std::time(nullptr)) - m_tRetryStart >= delay) {
        {
            Hold hold(m_Lock);
            m_bReconnectPending = 0;
        }
        if (m_pCurrentCommand) {
            // When a transfer is pending, its record holds the folders still to do, so the connect
            // command goes without them. Otherwise it carries full copies, from which the transfer
            // is started again.
            FtpCommand* copy = m_pPending ? CloneFtpCommandShallow(m_pCurrentCommand)
                                          : CloneFtpCommand(m_pCurrentCommand, true, true);
            copy->Code = kFtpCmdConnect;
            copy->FollowUp = kFtpCmdTransfer;
            PostToSelf(copy);
            Hold hold(m_Lock);
            // Makes the ticks after the reconnect take the resume branch above as soon as the new
            // socket is idle.
            m_bResumePending = 1;
        }
    }
    return 0;
}
