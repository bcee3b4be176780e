// Private message numbers of the FTP engine, its progress dialog and the
// queue bar, counted from WM_USER (0x400).
//
// Ownership: a pointer carried in a message belongs to the receiver from the
// moment it is posted or sent; a receiver that drops the message still
// frees it. Texts are malloc'ed copies (strdup) freed with free(); records
// are freed with the routine named beside them (ftpengine/ftprecords.h).
// "look only" pointers stay with the sender.
//
// Message maps are per target: thread messages go to an engine thread
// (RERUThread) or a progress thread (CProgressThread), window messages to
// the main window, a session's notify window (the FTP tree or the main
// window), the remote list, the queue bar or the progress dialog. Three
// numbers mean one thing as thread messages and another as window messages;
// each has one name per meaning. WM_TIMER (system) also reaches the engine
// thread from its thread timer.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// ---- Thread messages (to RERUThread / CProgressThread)

// To both threads: end the thread. 0, 0.
inline constexpr win::UINT WM_FTP_THREAD_QUIT = 0x469;
// From the FTP tree to RERUThread: disconnect. 0, 0.
inline constexpr win::UINT WM_FTP_DISCONNECT = 0x480;
// From the starter (FTP tree, queue, quiet job runner) to CProgressThread,
// forwarded unchanged to its new RERUThread. wParam heap FtpCommand
// (FreeFtpCommand by the engine thread after taking its own copy), 0.
inline constexpr win::UINT WM_FTP_START_SESSION = 0x482;
// From the FTP tree to CProgressThread, forwarded to its RERUThread. 0, 0.
inline constexpr win::UINT WM_FTP_CANCEL = 0x483;
// From CControlSocket::EndSession to RERUThread. 0, 0.
inline constexpr win::UINT WM_FTP_SESSION_DONE = 0x484;
// From the transfer queue to RERUThread. 0, 0.
inline constexpr win::UINT WM_FTP_STOP = 0x487;
// From the control connection once a reply is dealt with. 0, 0.
inline constexpr win::UINT WM_FTP_RUN_PENDING = 0x488;
// From the control connection. wParam heap PendingTransfer
// (FreePendingTransfer by the receiver) or 0; lParam 1 with one, else 0
// (not read).
inline constexpr win::UINT WM_FTP_CONNECTION_LOST = 0x489;
// From the data connection, passed to the control connection. wParam status
// flags, lParam unused.
inline constexpr win::UINT WM_FTP_TRANSFER_STATUS = 0x48B;
// From RERUThread to itself. 0, lParam heap FtpCommand (FreeFtpCommand by
// the receiver).
inline constexpr win::UINT WM_FTP_COMMAND = 0x48C;
// From the control connection's receive handler. 0, 0.
inline constexpr win::UINT WM_FTP_REPLY_READY = 0x490;
// From AnswerAsyncRequest. wParam the answer, lParam the CAsyncRequestData
// (deleted by the receiver, also when it is not the latest request).
inline constexpr win::UINT WM_FTP_REQUEST_ANSWER = 0x492;
// From the folder listing operation to RERUThread, which sends it on as the
// window message below. wParam heap FileEntry list (FreeFileList), lParam
// heap ListingRecord (delete); both owned by the final receiver, freed by
// RERUThread when it does not pass them on.
inline constexpr win::UINT WM_FTP_LISTING_THREAD = 0x494;

// ---- Window messages from the engine threads

// Posted to the main window after a download for opening. wParam heap
// FetchedFileInfo (shared/fetchedfile.h, owned by the receiver), 0.
inline constexpr win::UINT WM_FTP_OPEN_DOWNLOADED = 0x476;
// Posted to the main window. wParam a FolderEntry whose files were just
// filled (look only) or 0; lParam a FolderEntry list given up
// (FreeFolderList by the receiver) or 0.
inline constexpr win::UINT WM_FTP_FILES_CHANGED = 0x47B;
// Sent to the main window. wParam heap copy of the password (free), lParam
// the account's TreeItem.
inline constexpr win::UINT WM_FTP_SAVE_PASSWORD = 0x47C;
// As WM_FTP_SAVE_PASSWORD for the FTP-proxy password.
inline constexpr win::UINT WM_FTP_SAVE_PROXY_PASSWORD = 0x47D;
// Posted to the notify window by a browse session once logged on. wParam
// the account's TreeItem, 0.
inline constexpr win::UINT WM_FTP_CONNECTED = 0x482;
// To the notify window: posted by OnQuit (lParam 1 browse, 0 transfer) or
// sent by OnConnectionLost (lParam kSessionClosedForRetry). wParam the
// account's TreeItem.
inline constexpr win::UINT WM_FTP_SESSION_CLOSED = 0x484;
inline constexpr win::LPARAM kSessionClosedForRetry = 0x10001;
// To the progress thread's notify window: sent after a cancel (wParam the
// CProgressThread, lParam its tree item), else posted (0, 0).
inline constexpr win::UINT WM_FTP_THREAD_ENDED = 0x485;
// Sent to the main window, passed to the queue bar. wParam kQueueAddFolders,
// kQueueUpdateFields or kQueueRemoveRow; lParam heap QueueStatusUpdate
// (delete by the receiver; with kQueueAddFolders its NewFolders go to the
// queue).
inline constexpr win::UINT WM_FTP_QUEUE_UPDATE = 0x48D;
// Sent to the notify window at session end. wParam 1 success, 0 failure; 0.
inline constexpr win::UINT WM_FTP_TASK_DONE = 0x48E;
// Posted to the notify window at session end. wParam 1 success, 0 failure; 0.
inline constexpr win::UINT WM_FTP_TASK_RESULT = 0x48F;
// Posted to the main window, handed to EngineRequestDispatch. wParam request
// type 1-4, lParam the CAsyncRequestData (ownership passes).
inline constexpr win::UINT WM_FTP_ASYNC_REQUEST = 0x491;
// Sent by RERUThread::OnListing to the notify window (the FTP tree), which
// takes both. Parameters as WM_FTP_LISTING_THREAD.
inline constexpr win::UINT WM_FTP_LISTING_WINDOW = 0x494;
// Sent to the main window after a command that changed the remote folder.
// wParam the account's TreeItem, lParam heap copy of the path (free).
inline constexpr win::UINT WM_FTP_FOLDER_CHANGED = 0x498;

// The name both listing meanings share; each target's message map picks its
// meaning.
inline constexpr win::UINT WM_FTP_LISTING = 0x494;

static_assert(WM_FTP_START_SESSION == WM_FTP_CONNECTED);
static_assert(WM_FTP_SESSION_DONE == WM_FTP_SESSION_CLOSED);
static_assert(WM_FTP_LISTING_THREAD == WM_FTP_LISTING_WINDOW && WM_FTP_LISTING == WM_FTP_LISTING_THREAD);

// ---- Session log messages, sent to the main window

// Browse sessions use these numbers, transfer sessions the same plus
// kFtpTransferLogOffset (by the session's kind).
inline constexpr win::UINT kFtpTransferLogOffset = 8;
// wParam heap copy of the log name (browse: LogName; transfer: Caption),
// lParam heap copy of the line; both freed with free().
inline constexpr win::UINT WM_FTP_LOG_STATUS = 0x49F;
inline constexpr win::UINT WM_FTP_LOG_ERROR = 0x4A0;
// wParam heap copy of ";" + log name, lParam heap copy of a reply line.
inline constexpr win::UINT WM_FTP_LOG_REPLY = 0x4A1;
// As WM_FTP_LOG_REPLY with a command line sent (PASS masked).
inline constexpr win::UINT WM_FTP_LOG_COMMAND = 0x4A2;
// wParam the CControlSocket (look only; always sent, never posted), 0.
inline constexpr win::UINT WM_FTP_LOG_LOGGED_ON = 0x4A3;
inline constexpr win::UINT WM_FTP_LOG_CONNECTING = 0x4A5;
inline constexpr win::UINT WM_FTP_LOG_CONNECT_FAILED = 0x4A6;

inline constexpr win::UINT WM_FTP_LOG_STATUS_TRANSFER = WM_FTP_LOG_STATUS + kFtpTransferLogOffset;
inline constexpr win::UINT WM_FTP_LOG_ERROR_TRANSFER = WM_FTP_LOG_ERROR + kFtpTransferLogOffset;
inline constexpr win::UINT WM_FTP_LOG_REPLY_TRANSFER = WM_FTP_LOG_REPLY + kFtpTransferLogOffset;
inline constexpr win::UINT WM_FTP_LOG_COMMAND_TRANSFER = WM_FTP_LOG_COMMAND + kFtpTransferLogOffset;
inline constexpr win::UINT WM_FTP_LOG_LOGGED_ON_TRANSFER = WM_FTP_LOG_LOGGED_ON + kFtpTransferLogOffset;
inline constexpr win::UINT WM_FTP_LOG_CONNECTING_TRANSFER = WM_FTP_LOG_CONNECTING + kFtpTransferLogOffset;
inline constexpr win::UINT WM_FTP_LOG_CONNECT_FAILED_TRANSFER = WM_FTP_LOG_CONNECT_FAILED + kFtpTransferLogOffset;
static_assert(WM_FTP_LOG_STATUS_TRANSFER == 0x4A7 && WM_FTP_LOG_CONNECT_FAILED_TRANSFER == 0x4AE);

// ---- Window messages of the FTP views and the queue bar

// Sent by the FTP browser bar to the remote list. wParam the FileEntry list
// (borrowed from the tree's listing cache), lParam heap ListingRecord
// (delete by the remote list).
inline constexpr win::UINT WM_FTP_SHOW_LISTING = 0x495;
// To the main window: status pane shows "Cached" (wParam non-zero) or
// "Fresh" (0). Carries nothing to free.
inline constexpr win::UINT WM_FTP_LISTING_STATE = 0x496;
// Sent by the main window to the queue bar. wParam heap text (free): the
// task id in decimal, a blank and the queue path; lParam 0.
inline constexpr win::UINT WM_QUEUE_TASK_NOTIFY = 0x486;

// ---- Progress dialog (CProgressDlg), owned by the progress thread. Once
// the dialog is finished SETPOS, SETTOTALRANGE, SETFILERANGE and SETTEXT
// return 0 and change nothing.

// wParam percentage of the current file (0-100), lParam file number from 1.
inline constexpr win::UINT WM_PROGRESS_SETPOS = 0x4BC;
// wParam low, lParam high (in files).
inline constexpr win::UINT WM_PROGRESS_SETTOTALRANGE = 0x4BD;
// wParam low, lParam high.
inline constexpr win::UINT WM_PROGRESS_SETFILERANGE = 0x4BE;
// wParam pointer to a text the sender keeps alive until handled (look
// only), lParam file number or 0.
inline constexpr win::UINT WM_PROGRESS_SETTEXT = 0x4BF;
// 0, 0; returns Cancelled.
inline constexpr win::UINT WM_PROGRESS_ISCANCELLED = 0x4C0;
// 0, 0; destroys the dialog window.
inline constexpr win::UINT WM_PROGRESS_DESTROY = 0x4C1;
// 0, 0; marks the dialog finished and disables Cancel.
inline constexpr win::UINT WM_PROGRESS_FINISH = 0x4C2;
// 0, 0; returns Stopped.
inline constexpr win::UINT WM_PROGRESS_ISSTOPPED = 0x4C3;
// 0, 0; steps the current-file bar.
inline constexpr win::UINT WM_PROGRESS_STEP = 0x4C4;

// ---- Checks: within each family of targets every number has one meaning;
// the thread and window families share exactly the three numbers above.

namespace ftpmessages_check {

inline constexpr win::UINT kThreadMessages[] = {
    WM_FTP_THREAD_QUIT, WM_FTP_DISCONNECT,      WM_FTP_START_SESSION,   WM_FTP_CANCEL,
    WM_FTP_SESSION_DONE, WM_FTP_STOP,           WM_FTP_RUN_PENDING,     WM_FTP_CONNECTION_LOST,
    WM_FTP_TRANSFER_STATUS, WM_FTP_COMMAND,     WM_FTP_REPLY_READY,     WM_FTP_REQUEST_ANSWER,
    WM_FTP_LISTING_THREAD,
};

// The notify window may be the main window, so all window messages count
// as one family.
inline constexpr win::UINT kWindowMessages[] = {
    WM_FTP_OPEN_DOWNLOADED, WM_FTP_FILES_CHANGED, WM_FTP_SAVE_PASSWORD, WM_FTP_SAVE_PROXY_PASSWORD,
    WM_FTP_CONNECTED, WM_FTP_SESSION_CLOSED, WM_FTP_THREAD_ENDED, WM_FTP_QUEUE_UPDATE,
    WM_FTP_TASK_DONE, WM_FTP_TASK_RESULT, WM_FTP_ASYNC_REQUEST, WM_FTP_LISTING_WINDOW,
    WM_FTP_FOLDER_CHANGED, WM_FTP_LOG_STATUS, WM_FTP_LOG_ERROR, WM_FTP_LOG_REPLY,
    WM_FTP_LOG_COMMAND, WM_FTP_LOG_LOGGED_ON, WM_FTP_LOG_CONNECTING, WM_FTP_LOG_CONNECT_FAILED,
    WM_FTP_LOG_STATUS_TRANSFER, WM_FTP_LOG_ERROR_TRANSFER, WM_FTP_LOG_REPLY_TRANSFER,
    WM_FTP_LOG_COMMAND_TRANSFER, WM_FTP_LOG_LOGGED_ON_TRANSFER, WM_FTP_LOG_CONNECTING_TRANSFER,
    WM_FTP_LOG_CONNECT_FAILED_TRANSFER, WM_FTP_SHOW_LISTING, WM_FTP_LISTING_STATE, WM_QUEUE_TASK_NOTIFY,
    WM_PROGRESS_SETPOS, WM_PROGRESS_SETTOTALRANGE, WM_PROGRESS_SETFILERANGE, WM_PROGRESS_SETTEXT,
    WM_PROGRESS_ISCANCELLED, WM_PROGRESS_DESTROY, WM_PROGRESS_FINISH, WM_PROGRESS_ISSTOPPED,
    WM_PROGRESS_STEP,
};

template <std::size_t N>
constexpr bool AllDistinct(const win::UINT (&values)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (values[i] == values[j])
                return false;
    return true;
}

template <std::size_t N, std::size_t M>
constexpr std::size_t CountShared(const win::UINT (&a)[N], const win::UINT (&b)[M]) {
    std::size_t shared = 0;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < M; ++j)
            if (a[i] == b[j])
                ++shared;
    return shared;
}

template <std::size_t N>
constexpr bool AllPrivate(const win::UINT (&values)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] < 0x400) // WM_USER
            return false;
    return true;
}

static_assert(AllDistinct(kThreadMessages));
static_assert(AllDistinct(kWindowMessages));
static_assert(AllPrivate(kThreadMessages) && AllPrivate(kWindowMessages));
static_assert(CountShared(kThreadMessages, kWindowMessages) == 3); // 0x482, 0x484, 0x494

} // namespace ftpmessages_check
