// The engine thread of one FTP connection (RERUThread): it owns the control
// connection and carries out FtpCommands one after another; a 100 ms thread
// timer drives its reconnects, resumes and follow-up commands.
//
// Threads: everything runs on the engine thread except the public entries
// marked "any thread", which take m_Lock for single reads and writes only;
// no call into the control connection, no message send and no other lock
// happens while m_Lock is held (except the Socket read behind
// GetTransferMode and GetCurrentPath, which must keep the connection alive
// while it is read). The object deletes itself when its thread ends.
// Messages that reach the thread after its session has quit are dropped and
// their payloads freed. The progress thread and its dialog are touched only
// until OnQuit lets go of them; posts to the progress thread go by id.
//
// A process-wide registry of live engine threads (under its own lock)
// answers IsFTPThreadAlive and the thread id of a possibly ended thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "ftpengine/wintimerthread.h"
#include "platform/base/sync.h"

class CControlSocket;
class CProgressDlg;
class CProgressThread;
struct FtpCommand;
struct PendingTransfer;
struct SiteInfo;

class RERUThread : public CWinTimerThread {
public:
    RERUThread();
    // Deletes the connection and frees Pending, SiteCopy and both commands.
    ~RERUThread() override;

    win::BOOL InitInstance() override;
    int ExitInstance() override;
    win::BOOL PreTranslateMessage(win::MSG* msg) override;
    const win::MessageMap* GetMessageMap() const override;

    // Any thread.
    // 1 when accepted (the engine works on its own copy; the caller keeps
    // and frees its command), 0 when busy (unless forced) or cancelled.
    win::BOOL PostCommand(const FtpCommand& command);
    win::BOOL IsConnected();
    win::BOOL IsBusy();
    win::BOOL HasPendingWork();
    int GetTransferMode();
    std::string GetCurrentPath();
    // The caption of the job it runs (the queue task's name); the tree finds
    // a queue row's connection by it.
    std::string GetJobName();
    std::uint64_t GetRequestId() const { return m_nRequestId.load(); }

    // The control connection, on this thread.
    void SetBusy(int busy);
    void SetConnected(int connected);
    std::uint64_t NextRequestId();
    void LogMessage(const std::string& text, int isError);
    void LogRetryWait();

    // Thread messages.
    win::LRESULT OnStartSession(win::WPARAM command, win::LPARAM = 0);
    win::LRESULT OnCommand(win::WPARAM, win::LPARAM command);
    win::LRESULT OnRunPending(win::WPARAM = 0, win::LPARAM = 0);
    win::LRESULT OnCancel(win::WPARAM = 0, win::LPARAM = 0);
    win::LRESULT OnStop(win::WPARAM = 0, win::LPARAM = 0);
    win::LRESULT OnDisconnect(win::WPARAM = 0, win::LPARAM = 0);
    win::LRESULT OnSessionDone(win::WPARAM = 0, win::LPARAM = 0);
    win::LRESULT OnConnectionLost(win::WPARAM pending, win::LPARAM = 0);
    win::LRESULT OnQuit(win::WPARAM = 0, win::LPARAM = 0);
    win::LRESULT OnListing(win::WPARAM list, win::LPARAM record);
    win::LRESULT OnRequestAnswer(win::WPARAM answer, win::LPARAM request);
    win::LRESULT OnReplyReady(win::WPARAM = 0, win::LPARAM = 0);
    win::LRESULT OnTransferStatus(win::WPARAM status, win::LPARAM = 0);
    win::LRESULT OnTimer(win::WPARAM id, win::LPARAM time);

    void TakeCommand(const FtpCommand& command);
    void DoConnect(FtpCommand& command);
    void DoChangeFolder(const FtpCommand& command);
    void DoTransfer(const FtpCommand& command);
    void DoDownloadForOpen(const FtpCommand& command);
    // A connected control connection, or null when the connect failed at once.
    CControlSocket* CreateControlSocket(FtpCommand& command, int sessionKind);

    // The thread id of a registered (not yet destroyed) engine thread, else 0.
    static win::DWORD LiveThreadId(RERUThread* thread);
    // Its thread handle while the object lives, else null.
    static win::HANDLE LiveThreadHandle(RERUThread* thread);

    std::atomic<std::uint64_t> m_nRequestId{0};
    CControlSocket* m_pSocket = nullptr; // written under m_Lock
    std::uint32_t m_nRetryCount = 0;
    SiteInfo* m_pSiteCopy = nullptr;
    int m_nSessionKind = 0;
    int m_nOptionSource = 0;
    win::HWND m_hNotify = nullptr;
    int m_bReportResult = 0;
    int m_bBusy = 0;             // m_Lock
    int m_bCancelled = 0;        // m_Lock
    int m_bResumePending = 0;    // m_Lock
    int m_bReconnectPending = 0; // m_Lock
    int m_bFollowUpPending = 0;  // m_Lock
    int m_bStopped = 0;          // m_Lock
    std::string m_strCaption;
    int m_bConnected = 0;        // m_Lock
    std::int64_t m_tRetryStart = 0;
    PendingTransfer* m_pPending = nullptr;
    FtpCommand* m_pCurrentCommand = nullptr;
    FtpCommand* m_pWaitingCommand = nullptr;
    win::CCriticalSection m_Lock;
    win::UINT_PTR m_nTimerId = 0;
    CProgressThread* m_pProgressThread = nullptr; // m_Lock

private:
    CProgressThread* ProgressThread();
    // The session's dialog while the progress thread is ours, else null.
    CProgressDlg* Dialog();
    bool DialogCancelled(CProgressDlg* dialog);
    void SetSocket(CControlSocket* socket);
    void DeleteSocket();
    // Before a reconnect: a browse session tells its window, and the
    // connection goes.
    void CloseForRetry();
    void PostToSelf(FtpCommand* command);
    void ReportCancelledRow();

    bool m_bQuitting = false;          // OnQuit ran: the loop is ending
    win::DWORD m_nProgressThreadId = 0; // posts reach the progress thread by id
};

// True for a registered (not destroyed) engine thread that has a control
// connection; false for null. Any thread.
win::BOOL IsFTPThreadAlive(RERUThread* thread);

// Sends one queue-row update (wParam kQueueUpdateFields) to the main window:
// the fields named by mask, always QueueRow. 0 without a row. Any engine thread.
win::LRESULT SendQueueStatus(int fileLevel, int state, int result, std::int64_t bytes, win::FILETIME startTime,
                             win::FILETIME endTime, win::HTREEITEM queueRow, std::uint32_t mask);
// Posts a message whose two parameters are heap copies of the texts (the
// receiver frees them, also when the window is gone); nothing without a
// window. Session-log lines go this way: the engine never waits for the
// window that shows them.
void PostTexts(win::HWND hwnd, win::UINT message, const std::string& first, const std::string& second);
// The local wall-clock time now, as a FILETIME.
win::FILETIME LocalFileTimeNow();
