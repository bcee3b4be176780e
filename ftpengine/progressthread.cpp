// CProgressThread: session start, cancel and the end of a connection slot.
#include "ftpengine/progressthread.h"

#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/progressdlg.h"
#include "shared/ftpmessages.h"

namespace {

// Held for single reads and writes only.
class Hold : public win::CSingleLock {
public:
    // The TRUE locks the section in the constructor, so each Hold covers the rest of its block and
    // lets go at the closing brace.
    explicit Hold(win::CCriticalSection& section) : CSingleLock(&section, win::TRUE) {}
};

// Turns the WPARAM back into the command it carries. The start message's map entry names this
// function because that message owns memory; the other two carry none.
void FreeCommandInWParam(win::WPARAM wParam, win::LPARAM) {
    FreeFtpCommand(reinterpret_cast<FtpCommand*>(wParam));
}

} // namespace

CProgressThread::CProgressThread() = default;

// OnQuit sets both pointers to null after deleting, so this frees something just when a session
// was set up and OnQuit did not run after it.
CProgressThread::~CProgressThread() {
    delete m_pDialog; // destroys its window on the way
    delete m_pSiteCopy;
}

win::BOOL CProgressThread::InitInstance() {
    return win::TRUE;
}

int CProgressThread::ExitInstance() {
    return win::CWinThread::ExitInstance();
}

const win::MessageMap* CProgressThread::GetMessageMap() const {
    using M = win::MessageMapOf<CProgressThread>;
    static const M map{
        {WM_FTP_START_SESSION, &CProgressThread::OnStartSession, &FreeCommandInWParam},
        {WM_FTP_THREAD_QUIT, &CProgressThread::OnQuit},
        {WM_FTP_CANCEL, &CProgressThread::OnCancel},
    };
    return &map;
}

// The lock covers the read alone. The engine may end right after, so the returned pointer is no
// proof that the object still exists.
RERUThread* CProgressThread::GetFTPThread() {
    Hold hold(m_Lock);
    return m_pEngine;
}

void CProgressThread::SetFTPThread(RERUThread* thread) {
    // Id and handle are looked up before m_Lock is taken, so the lock is not held across calls
    // into RERUThread.
    win::DWORD id = thread ? RERUThread::LiveThreadId(thread) : 0;
    win::HANDLE handle = thread ? RERUThread::LiveThreadHandle(thread) : nullptr;
    Hold hold(m_Lock);
    m_pEngine = thread;
    m_nEngineThreadId = id;
    // Passing null clears the current engine but skips this block, which leaves the ended engine's
    // id and handle for GetLastFTPThread.
    if (id) {
        m_nLastEngineId = id;
        m_hLastEngine = handle;
    }
}

win::BOOL CProgressThread::GetLastFTPThread(RERUThread** thread, win::DWORD* id, win::HANDLE* handle) {
    Hold hold(m_Lock);
    *thread = m_pEngine;
    *id = m_nLastEngineId;
    *handle = m_hLastEngine;
    return m_nLastEngineId != 0;
}

win::LRESULT CProgressThread::OnStartSession(win::WPARAM wParam, win::LPARAM lParam) {
    auto* command = reinterpret_cast<FtpCommand*>(wParam);
    if (!command)
        return 0;
    // Whatever the slot needs later is copied now, because the command is given away at the end of
    // this method.
    m_hNotify = command->Notify;
    delete m_pSiteCopy;
    m_pSiteCopy = command->Site ? new SiteInfo(*command->Site) : nullptr;
    command->Progress = this;
    auto* dialog = new CProgressDlg;
    dialog->Create(GetEngineHost().MainWindow(), kProgressDownload);
    // Set before the engine thread is started, so that GetDialog already has the dialog when the
    // engine asks for it.
    m_pDialog = dialog;

    auto* engine = static_cast<RERUThread*>(win::AfxBeginThread(new RERUThread, win::THREAD_PRIORITY_ABOVE_NORMAL));
    SetFTPThread(engine);
    win::DWORD id = 0;
    {
        Hold hold(m_Lock);
        // The id stays 0 when no thread was started or m_pEngine no longer names this one; the
        // command is then freed here.
        if (engine && m_pEngine == engine)
            id = m_nEngineThreadId;
    }
    // The command goes on unchanged; the engine thread frees it. Without an
    // engine nobody else will.
    if (id)
        win::PostThreadMessage(id, WM_FTP_START_SESSION, wParam, lParam);
    else
        FreeFtpCommand(command);
    return 0;
}

// Ends a session, then decides about the thread: a cancelled slot quits, a tree slot stays, and
// any other slot quits once the job result is success or failure.
win::LRESULT CProgressThread::OnQuit(win::WPARAM, win::LPARAM) {
    if (m_pDialog) {
        m_pDialog->DestroyWindow();
        delete m_pDialog;
        m_pDialog = nullptr;
    }
    delete m_pSiteCopy;
    m_pSiteCopy = nullptr;
    int cancelled;
    {
        // Copied out so that m_Lock is free during the SendMessage below, which waits for another
        // window's code.
        Hold hold(m_Lock);
        cancelled = m_bCancelled;
    }
    if (cancelled) {
        // Sent, not posted: the window gets this object's address and must be done with it before
        // the quit message lets the thread end and the object delete itself.
        if (m_hNotify)
            win::SendMessage(m_hNotify, WM_FTP_THREAD_ENDED, reinterpret_cast<win::WPARAM>(this),
                             reinterpret_cast<win::LPARAM>(m_hTreeItem));
        win::PostQuitMessage(0);
        return 0;
    }
    if (m_hTreeItem)
        return 0; // the FTP tree's slot waits for its next session
    int result = g_nJobResult.load();
    if (result == kJobResultSuccess || result == kJobResultFailure) {
        // No pointer travels here, so a post is enough and the thread need not wait.
        if (m_hNotify)
            win::PostMessage(m_hNotify, WM_FTP_THREAD_ENDED, 0, 0);
        win::PostQuitMessage(0);
    }
    return 0;
}

win::LRESULT CProgressThread::OnCancel(win::WPARAM, win::LPARAM) {
    win::DWORD engine = 0;
    {
        Hold hold(m_Lock);
        // Set before the engine is told, so that the OnQuit that follows takes the cancelled
        // branch.
        m_bCancelled = 1;
        if (m_pEngine)
            engine = m_nEngineThreadId;
    }
    // An engine that has already ended (its start failed) cannot answer the
    // cancel: end the slot now instead of waiting for it forever.
    if (engine && win::PostThreadMessage(engine, WM_FTP_CANCEL, 0, 0))
        return 0;
    OnQuit();
    return 0;
}
