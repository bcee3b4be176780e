// The progress thread of one FTP connection: the connection slot that the
// FTP tree, the transfer queue or the quiet job runner keeps. Per session it
// makes the progress dialog and starts the engine thread (RERUThread), and
// it ends on cancel or when a quiet job has its result.
//
// Threads: a user-interface thread of the class library with its own loop
// (the dialog's window itself lives on the GUI thread, ftpengine/ui). Other
// threads reach it by thread message and through GetFTPThread and
// SetFTPThread, which take m_Lock; the object deletes itself when its
// thread ends. The engine is reached by thread id, so a post to an engine
// that has already ended is refused instead of touching a deleted object.
#pragma once

#include "platform/base/sync.h"
#include "platform/base/winthread.h"

class CProgressDlg;
class RERUThread;
struct SiteInfo;

class CProgressThread : public win::CWinThread {
public:
    CProgressThread();
    ~CProgressThread() override;

    win::BOOL InitInstance() override;
    int ExitInstance() override;
    const win::MessageMap* GetMessageMap() const override;

    RERUThread* GetFTPThread();
    void SetFTPThread(RERUThread* thread);
    // The last engine this thread started, even one that has ended since
    // (thread then null); FALSE before the first. The id and handle stay
    // safe to use: a post or wait on an ended thread fails.
    win::BOOL GetLastFTPThread(RERUThread** thread, win::DWORD* id, win::HANDLE* handle);
    // The session's dialog. The engine thread reads it while its session
    // runs; it is destroyed only after that engine has let go (OnQuit).
    CProgressDlg* GetDialog() const { return m_pDialog; }

    // Thread messages.
    win::LRESULT OnStartSession(win::WPARAM command, win::LPARAM lParam);
    win::LRESULT OnQuit(win::WPARAM = 0, win::LPARAM = 0);
    win::LRESULT OnCancel(win::WPARAM = 0, win::LPARAM = 0);

    CProgressDlg* m_pDialog = nullptr;
    RERUThread* m_pEngine = nullptr;        // m_Lock
    win::HWND m_hNotify = nullptr;          // the window that started the connection
    SiteInfo* m_pSiteCopy = nullptr;
    win::HTREEITEM m_hTreeItem = nullptr;   // set by the FTP tree for its connection slots
    int m_bCancelled = 0;                   // m_Lock
    win::CCriticalSection m_Lock;
    win::DWORD m_nEngineThreadId = 0;       // m_Lock; the engine's id while m_pEngine is set
    win::DWORD m_nLastEngineId = 0;         // m_Lock
    win::HANDLE m_hLastEngine = nullptr;    // m_Lock
};
