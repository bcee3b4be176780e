// File-operation jobs of the local views: each copy, move or delete the
// local list or the folder tree starts runs on a worker thread of its own
// (FileOpThreadProc over win::SHFileOperation), and reports to the view
// that started it with WM_FILEOP_DONE (wParam the success flag, lParam the
// job, which the view's handler gives back to OnFileOpDone).
//
// CFileOpJobs is the view's side: the running count and the operation
// event (manual reset, signalled when no job runs), starting jobs, the
// completion and the wait before the main window closes. A view embeds one
// and routes WM_FILEOP_DONE to it; its message map declares FreeFileOpJob
// as the freer of WM_FILEOP_DONE, so a job that ends after its view is gone
// is still freed.
//
// Threads: CFileOpJobs on the user-interface thread only (start,
// completion, wait); the worker touches only its job and posts one message.
// The questions of the operation are asked on the user-interface thread
// (InstallFileOperationQuestions, fileopquestions.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "filemanager/services.h"
#include "platform/base/fileoperation.h"
#include "platform/base/types.h"

// One operation. The first field is the window that receives
// WM_FILEOP_DONE (FileOpDoneHeader).
struct FileOpJob {
    win::HWND window = nullptr;
    win::DWORD kind = 0;          // 1 copy or move with rename on collision, 2 plain
    std::vector<char> sourceList; // NUL-separated paths, extra NUL at the end
    std::vector<char> target;     // the target folder, NUL-ended
    win::UINT operation = 0;      // FO_MOVE, FO_COPY or FO_DELETE
    win::FILEOP_FLAGS extraFlags = 0; // added to what the kind gives
    win::FILEOP_FLAGS flagsOff = 0;   // taken from it (FOF_ALLOWUNDO: delete for good)
    // Filled by the worker before it posts.
    int result = 0;           // SHFileOperation's answer
    win::BOOL aborted = 0;    // cancelled or an overwrite refused
};
static_assert(offsetof(FileOpJob, window) == 0, "WM_FILEOP_DONE's relay reads the window first");

inline constexpr win::DWORD kFileOpCopyMove = 1;
inline constexpr win::DWORD kFileOpPlain = 2;

// The worker: runs the job's operation and posts WM_FILEOP_DONE.
win::UINT FileOpThreadProc(void* job);
// The flags a job runs with (kind 2 FOF_ALLOWUNDO; kind 1 adds
// FOF_RENAMEONCOLLISION to a copy of an item into its own folder).
win::FILEOP_FLAGS FileOpJobFlags(const FileOpJob& job);
// The freer of WM_FILEOP_DONE for the views' message maps.
void FreeFileOpJob(win::WPARAM wParam, win::LPARAM lParam);

class CFileOpJobs {
public:
    CFileOpJobs();
    ~CFileOpJobs();
    CFileOpJobs(const CFileOpJobs&) = delete;
    CFileOpJobs& operator=(const CFileOpJobs&) = delete;

    // A job of kind 1 (the drop menu's Move Here and Copy Here, paste) or
    // kind 2 (a left-button drop, the delete commands). The source block
    // and the target are copied; sizes in bytes, the terminators
    // included (0: measured up to the double NUL, respectively the NUL).
    // FALSE without a window or when no thread could be started (nothing
    // is counted then).
    win::BOOL StartCopyMoveJob(win::HWND window, const char* sources, std::size_t sourceSize, const char* target,
                               std::size_t targetSize, win::UINT operation);
    win::BOOL StartFileOpJob(win::HWND window, const char* sources, std::size_t sourceSize, const char* target,
                             std::size_t targetSize, win::UINT operation);
    // The same from paths, with flags added to and taken from those of the
    // kind (a delete without FOF_ALLOWUNDO is for good).
    win::BOOL StartJob(win::HWND window, win::DWORD kind, const std::vector<std::string>& sources,
                       const std::string& target, win::UINT operation, win::FILEOP_FLAGS extraFlags = 0,
                       win::FILEOP_FLAGS flagsOff = 0);

    // The view's WM_FILEOP_DONE handler: frees the job, counts it, sets the
    // event at 0. Returns 1. The job's result, when asked for, is copied
    // out first.
    win::LRESULT OnFileOpDone(win::WPARAM wParam, win::LPARAM lParam, int* result = nullptr);
    // Returns when no job runs, serving messages meanwhile.
    void WaitForFileOperations();

    int RunningCount() const { return m_nRunning; }
    win::HANDLE OperationEvent() const { return m_hOperationEvent; }
    // The success flag of the last job that completed.
    win::BOOL LastSucceeded() const { return m_bLastSucceeded; }

private:
    win::BOOL Start(FileOpJob* job);

    int m_nRunning = 0;
    win::HANDLE m_hOperationEvent = nullptr;
    win::BOOL m_bLastSucceeded = win::TRUE;
};

// Runs an operation on a worker thread while the calling thread (the
// user-interface thread) waits serving messages; SHFileOperation's answer.
int RunFileOperationWaiting(win::SHFILEOPSTRUCT& operation);

// Dispatches the waiting messages and runs idle processing; 0 when WM_QUIT
// came (it is posted again), else 1.
win::BOOL PumpPendingMessages();

// Delete commands of the views: the paths to the trash (permanent FALSE) or
// for good, as a job of kind 2, without a further question (the view asked
// its own). FALSE when nothing was started.
win::BOOL StartDeleteJob(CFileOpJobs& jobs, win::HWND window, const std::vector<std::string>& paths,
                         win::BOOL permanent);
