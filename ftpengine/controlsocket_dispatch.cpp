// The operation framework of the control connection: each complete reply
// goes to the handler of the current operation; failures, time-outs and
// cancels end the operation; the engine's timer drives time-outs and
// keep-alive.
#include <ctime>

#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/listingparser.h"
#include "ftpengine/progressdlg.h"
#include "ftpengine/transfersocket.h"
#include "shared/ftpmessages.h"

namespace {

// A file row gets a state and a result; the list's row also gets an end time, because the job
// stops with it.
constexpr std::uint32_t kFileRowMask = kQueueMaskState | kQueueMaskResult;
constexpr std::uint32_t kListRowMask = kQueueMaskEndTime | kQueueMaskState | kQueueMaskResult;

} // namespace

void CControlSocket::OnReplyReady() {
    // SendType sets this flag and posts the same message when the wanted type is already in force.
    // No server reply will come, so a 200 is made up here and the waiting step runs as if TYPE had
    // been answered.
    if (m_bTypeKept) {
        m_bTypeKept = false;
        // This message is spent on the made-up reply, so a real one already in the queue needs a
        // message of its own.
        if (m_Replies.Waiting())
            win::PostThreadMessage(win::GetCurrentThreadId(), WM_FTP_REPLY_READY, 0, 0);
        // Only for the step that asked; a reset in between ends it.
        if (m_nOperation == m_nTypeKeptOp && m_nOpState == m_nTypeKeptStep) {
            if (m_pCurFolder) {
                m_pCurFolder->State = 200;
                m_pCurFolder->Work6 = m_nOperation;
                m_pCurFolder->Work5 = m_nOpState;
            }
            DispatchReply(std::string(), 200);
        }
        return;
    }
    if (!m_Replies.Waiting())
        return;
    // One reply per message: replies that came in one block each get theirs,
    // so none waits for the server's next bytes.
    if (m_Replies.Waiting() > 1)
        win::PostThreadMessage(win::GetCurrentThreadId(), WM_FTP_REPLY_READY, 0, 0);
    // The outstanding command counts as answered from here on. The write event then lets commands
    // that queued up behind it go out.
    if (m_bAwaitingReply) {
        m_bAwaitingReply = false;
        if (!m_SendQueue.empty())
            PostSocketEvent(win::FD_WRITE);
    }
    // Taken before GetReply, so that the folder record and the 421 test below speak of the
    // operation the reply arrived under. DispatchReply reads the member afresh.
    const int operation = m_nOperation;
    std::string text;
    int code = GetReply(text);
    if (m_cTypeOnWire) {
        // A 2xx reply confirms the type on the wire. 'A' answered by 200 makes 'A' the set type,
        // and a later SendType("A") sends nothing; 'A' answered by 500, or a '?' whatever the
        // answer, leaves 0, so the next TYPE goes out again.
        m_cTypeSet = m_cTypeOnWire != '?' && code >= 200 && code < 300 ? m_cTypeOnWire : 0;
        m_cTypeOnWire = 0;
    }
    // The reply is dropped only after the type bookkeeping above, which has to see it even when no
    // handler does.
    if (m_bSkipNextReply) {
        m_bSkipNextReply = false;
        return;
    }
    if (m_bKeepAlivePending) {
        // A keep-alive reply runs no handler; a command held back meanwhile may go.
        m_bKeepAlivePending = 0;
        win::PostThreadMessage(win::GetCurrentThreadId(), WM_FTP_RUN_PENDING, 0, 0);
        return;
    }
    // The folder keeps the code, the operation and its step, because the completion step runs
    // later from ProcessNextItem and has no reply of its own to look at.
    if (m_pCurFolder) {
        m_pCurFolder->State = code;
        m_pCurFolder->Work6 = operation;
        m_pCurFolder->Work5 = m_nOpState;
    }
    // 421 is the server's notice that it closes the control connection. Transfers are left out
    // here: their own handlers get the code, so that the file can still be dealt with as a
    // transfer.
    if (code == 421 && operation != kOpDownload && operation != kOpUpload) {
        if (m_pCurFolder) {
            win::FILETIME now = LocalFileTimeNow();
            // The file's Work4 holds its queue row handle.
            if (m_pCurFolder->CurrentFile)
                SendQueueStatus(1, kQueueStateFailed, kResultReset, 0, {}, {},
                                reinterpret_cast<win::HTREEITEM>(m_pCurFolder->CurrentFile->Work4), kFileRowMask);
            if (m_pFolderList)
                SendQueueStatus(0, kQueueStateFailed, kResultReset, 0, {}, now, m_pFolderList->QueueRow,
                                kListRowMask);
            LogMessage("Control connection close", 1);
        }
        EndSession();
        return;
    }
    DispatchReply(text, code);
}

// Reached from three places: a real reply, the made-up 200 for a kept TYPE, and a saved final
// reply replayed by OnTransferStatus. Code 0 is held back from most handlers; the listing, TYPE
// and transfer handlers get it and must cope with it.
void CControlSocket::DispatchReply(const std::string& text, int code) {
    switch (m_nOperation) {
    case kOpLogon:
        if (code)
            Logon(code);
        break;
    case kOpList:
        OnListReply(text, code);
        break;
    case kOpRename:
        if (code)
            OnRenameReply(code);
        break;
    case kOpMoveFiles:
        if (code)
            OnMoveFileReply(code);
        break;
    case kOpDelete:
        if (code)
            OnDeleteReply(code);
        break;
    case kOpMkd:
        if (code)
            OnMkdReply(code);
        break;
    case kOpSyst:
        if (code)
            OnSystReply(text, code);
        break;
    case kOpFeat:
        if (code)
            OnFeatReply(text, code);
        break;
    case kOpChangeSourceFolder:
    case kOpChangeTargetFolder:
        if (code)
            OnChangeFolderReply(text, code);
        break;
    case kOpJobList:
    case kOpWalkList:
    case kOpDeleteList:
        OnJobListReply(text, code);
        break;
    case kOpMakeTargetFolder:
        // A reply other than 257 leaves Phase 7 behind. ProcessNextItem is called in both cases,
        // since OnMkdDone is what finishes this operation.
        if (code && m_nOpState == 0) {
            if (code != 257 && m_pCurFolder)
                m_pCurFolder->Phase = 7;
            ProcessNextItem();
        }
        break;
    case kOpMirrorListUpload:
        OnMirrorListReply(text, code, 0);
        break;
    case kOpMirrorListDownload:
        OnMirrorListReply(text, code, 1);
        break;
    case kOpRaw:
        if (code)
            OnQuoteReply(code);
        break;
    case kOpMoveFolder:
        if (code)
            OnRenameFolderReply(code);
        break;
    case kOpModeType:
        OnTypeReply(text, code);
        break;
    case kOpDownload:
        OnDownloadReply(text, code);
        break;
    case kOpUpload:
        OnUploadReply(text, code);
        break;
    default:
        // Idle and stopped connections drop replies; the transfers add
        // their handlers here.
        break;
    }
}

// Takes the end of a data connection and joins it with the final reply on the control connection.
// The two can come in either order; m_nCompletionBits holds 1 for the reply and 2 for the data.
void CControlSocket::OnTransferStatus(int flags) {
    if (m_nTransferStatus == 0)
        return;
    // A status whose data connection is gone (the step ended meanwhile) is old news.
    if (!m_pTransferSocket)
        return;
    if (GetSocketHandle() == win::INVALID_SOCKET) {
        // The session has ended under it.
        DeleteTransferSocket();
        return;
    }
    m_tLastReceive = std::time(nullptr);
    const bool failed = (flags & (kTransferFailed | kTransferTimedOut)) != 0;
    // If the reply came first, bit 1 is set, the data adds 2, and at 3 the saved reply goes
    // through its handler again. If the data came first the value is 2, nothing is replayed, and
    // the handler finishes when the reply arrives.
    auto replaySavedReply = [this] {
        if (m_nCompletionBits != 3)
            return;
        // A copy, because the handler takes the text by reference and m_strSavedReply could be
        // overwritten while it runs.
        const std::string text = m_strSavedReply;
        DispatchReply(text, m_nSavedReplyCode);
    };

    if (m_nTransferStatus & kTransferFile) {
        DeleteTransferSocket();
        if (!failed) {
            m_nCompletionBits |= 2;
            replaySavedReply();
            return;
        }
        // The running operation decides the phase; the direction flags count only when another
        // operation is current. Each flag test compares with the whole constant, so a partial
        // match of its bits is not enough. Without a match the job is left where it is.
        if (m_pCurFolder) {
            if (m_nOperation == kOpUpload)
                m_pCurFolder->Phase = 9;
            else if (m_nOperation == kOpDownload)
                m_pCurFolder->Phase = 3;
            else if ((flags & kTransferUpload) == kTransferUpload)
                m_pCurFolder->Phase = 8;
            else if ((flags & kTransferDownload) == kTransferDownload)
                m_pCurFolder->Phase = 2;
            else
                return;
        }
        ProcessNextItem();
        return;
    }

    if (m_nTransferStatus & kTransferListing) {
        if (failed) {
            DeleteTransferSocket();
            // A timed-out listing ends the whole operation, while other failures below let a job
            // carry on with its next item.
            if (flags & kTransferTimedOut) {
                ResetOperation(kResetFailure);
                return;
            }
            switch (m_nOperation) {
            case kOpList:
                ResetOperation(kResetFailure);
                break;
            case kOpJobList:
            case kOpMirrorListUpload:
            case kOpMirrorListDownload:
            case kOpDeleteList:
                // Phase 4 is set before ProcessNextItem, whose completion step for the listing
                // runs before the phase is cleared.
                if (m_pCurFolder)
                    m_pCurFolder->Phase = 4;
                ProcessNextItem();
                break;
            case kOpUpload:
                // The upload's existence listing (without SIZE): not knowing
                // whether the target is there, the file fails as its other
                // data steps do (and is retried while retries last), once
                // the LIST's own final reply is in.
                if (m_nCompletionBits & 1) {
                    if (m_pCurFolder)
                        m_pCurFolder->Phase = 8;
                    ProcessNextItem();
                } else {
                    m_nOpState = kUploadStepListingFailed;
                }
                break;
            default:
                break;
            }
            return;
        }
        // The parser is reached through the transfer socket, so parsing, the count of dropped
        // names and the UTF-8 question all come before DeleteTransferSocket.
        FtpListingParser* parser = m_pTransferSocket->ListingParser();
        FreeFileList(m_pListing);
        int count = 0;
        m_pListing = parser->ParseListing(&count, 0, 0);
        if (const std::size_t dropped = parser->DroppedNames())
            LogMessage("Left out " + std::to_string(dropped) +
                           " listed names that cannot be local file names (empty, or with '/', '\\' or NUL)",
                       0);
        if (!m_pTransferSocket->ListingStayedUtf8())
            m_bUseUtf8 = false;
        // The bit must be set before the replay, which does nothing unless both halves are in.
        m_nCompletionBits |= 2;
        DeleteTransferSocket();
        replaySavedReply();
    }
}

// Ends the current operation after a failure, time-out or cancel. The tests go from the most to
// the least specific: a session that is quitting, a logon, a mirror listing, a download for
// opening, a file in transfer, then anything else. Only the file in transfer goes back to the job
// driver; the other cases close the connection or end the session.
void CControlSocket::ResetOperation(int flags) {
    m_bTimeoutActive = 0;
    if (m_pOwnerThread) {
        m_pOwnerThread->SetConnected(0);
        m_pOwnerThread->SetBusy(0);
    }
    if (m_nQuitReason) {
        EndSession();
        return;
    }
    const bool cancelled = flags == kResetUserCancel;
    int result = cancelled ? kResultUserCancel : kResultReset;
    win::FILETIME now = LocalFileTimeNow();
    auto reportRows = [&] {
        if (m_pCurFolder && m_pCurFolder->CurrentFile)
            SendQueueStatus(1, kQueueStateFailed, result, 0, {}, {},
                            reinterpret_cast<win::HTREEITEM>(m_pCurFolder->CurrentFile->Work4), kFileRowMask);
        if (m_pFolderList)
            SendQueueStatus(0, kQueueStateFailed, result, 0, {}, now, m_pFolderList->QueueRow, kListRowMask);
    };
    // The message is posted, not sent, so it is handled after this method has returned and Close
    // has run.
    auto connectionLost = [&] {
        win::PostThreadMessage(win::GetCurrentThreadId(), WM_FTP_CONNECTION_LOST, 0, 0);
        if (m_pProgressDlg)
            PostProgressText(m_pProgressDlg->GetSafeHwnd(), "Wait and try to resume", 0);
    };

    if (m_nOperation == kOpLogon) {
        if (!cancelled)
            result = kResultLogonFailed;
        reportRows();
        // Sent apart from the failed state above, with the release bit as its sole mask.
        if (m_pFolderList && m_pFolderList->QueueRow)
            SendQueueStatus(0, 0, 0, 0, {}, {}, m_pFolderList->QueueRow, kQueueMaskReleaseMutex);
        if (cancelled) {
            // No reconnect after a cancel, but the session must still end.
            LogMessage("User cancels the operation ", 1);
            win::PostThreadMessage(win::GetCurrentThreadId(), WM_FTP_SESSION_DONE, 0, 0);
        } else {
            LogMessage("Fail to connect!", 1);
            connectionLost();
        }
        Close();
        return;
    }
    if (m_nOperation == kOpMirrorListUpload || m_nOperation == kOpMirrorListDownload) {
        if (m_pFolderList)
            SendQueueStatus(0, kQueueStateFailed, result, 0, {}, now, m_pFolderList->QueueRow, kListRowMask);
        // m_pCurFolder points into this list, so both pointers are cleared together.
        FreeFolderList(m_pFolderList);
        m_pFolderList = nullptr;
        m_pCurFolder = nullptr;
        connectionLost();
        Close();
        return;
    }
    // StartDownloadForOpen stores its open kind in Work3. Such a job ends with the session and
    // reports no rows here.
    if (m_pCurFolder && m_pCurFolder->Work3) {
        EndSession();
        return;
    }
    // A file in transfer is retried or failed by the job driver.
    FileEntry* file = m_pCurFolder ? m_pCurFolder->CurrentFile : nullptr;
    if (file && (m_nOperation == kOpDownload || m_nOperation == kOpUpload)) {
        // A non-empty OtherName stands for a file left by an earlier attempt, and it picks the
        // phase: a download gets 3 with it and 2 without, an upload 9 or 8.
        const bool earlier = !file->OtherName.empty();
        if (m_nOperation == kOpDownload)
            m_pCurFolder->Phase = earlier ? 3 : 2;
        else
            m_pCurFolder->Phase = earlier ? 9 : 8;
        // Makes the completion step see a closed connection. After a cancel State keeps its value,
        // so the stop is not taken for a lost connection.
        if (!cancelled)
            m_pCurFolder->State = 421;
        ProcessNextItem();
        return;
    }
    reportRows();
    EndSession();
}

void CControlSocket::OnTimerWork() {
    // Browse sessions are not polled for an abort here.
    if (m_nSessionKind != kBrowseSession && IsAborted()) {
        ResetOperation(kResetUserCancel);
        return;
    }
    CheckTimeout();
    TickSpeedLimit();
    // A keep-alive goes out only on a connected, idle connection with no earlier one unanswered,
    // so its reply cannot be mistaken for that of a job's command.
    if (!m_bKeepAlive || m_bKeepAlivePending || !m_pOwnerThread)
        return;
    if (!m_pOwnerThread->IsConnected() || m_pOwnerThread->IsBusy())
        return;
    // Counted from the last send in seconds: with an interval of 30 and a send at 100, the
    // keep-alive is due at 130.
    if (std::time(nullptr) - m_tLastSend >= KeepAliveInterval())
        SendKeepAlive();
}
