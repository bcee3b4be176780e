// File-operation jobs: worker threads, completion and the wait.
#include "filemanager/fileopjobs.h"

#include <cstring>

#include "platform/base/messages.h"
#include "platform/base/sync.h"
#include "platform/base/winthread.h"

namespace {

// Runs file operations on worker threads and keeps count of them on the user-interface thread. The
// Start functions copy the caller's paths into a FileOpJob, which belongs to the worker until it
// posts WM_FILEOP_DONE, and after that to OnFileOpDone, which deletes it. Completions lower the
// running count only when messages are served, so the waits pump messages instead of just
// blocking. RunFileOperationWaiting goes another way: its worker reports through an event and a
// struct on the caller's stack.
std::string NameOf(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Trailing slashes are dropped first and the root is treated apart, so "/a/" and "b" give "/a/b",
// while "/" and "b" give "/b" and not "//b".
std::string Joined(std::string folder, const std::string& name) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A copy of a block of the given size (0: up to the terminator), always
// ended by the terminators its readers expect, whatever the caller gave.
std::vector<char> CopyBlock(const char* data, std::size_t size, bool list) {
    std::vector<char> copy;
    if (data) {
        if (size == 0) {
            const char* at = data;
            // Steps over one string at a time until it meets an empty one. For "a", NUL, "b", NUL,
            // NUL it stops at the last NUL, so size is 4 and the two terminators added below end
            // the list.
            if (list) {
                while (*at)
                    at += std::strlen(at) + 1;
            } else {
                at += std::strlen(at);
            }
            size = std::size_t(at - data);
        }
        copy.assign(data, data + size);
    }
    copy.push_back('\0');
    copy.push_back('\0');
    return copy;
}

struct WaitedOperation {
    win::SHFILEOPSTRUCT* operation;
    win::HANDLE done;
    int result = 0;
};

win::UINT WaitedOperationProc(void* parameter) {
    auto* waited = static_cast<WaitedOperation*>(parameter);
    waited->result = win::SHFileOperation(waited->operation);
    // Signalled last, after the result is written: the waiting thread may leave the frame that
    // holds this struct as soon as it wakes.
    win::SetEvent(waited->done);
    return 0;
}

// Waits for the event (while the count, when given, is not 0), serving
// messages. A WM_QUIT that comes meanwhile is kept for the outer loop, and
// the messages after it are still served, since completions come by message.
void WaitServing(win::HANDLE event, const int* running) {
    bool quit = false;
    int code = 0;
    while (!running || *running != 0) {
        win::DWORD r = win::MsgWaitForMultipleObjects(1, &event, win::FALSE, win::INFINITE, win::QS_ALLINPUT);
        if (r != win::WAIT_OBJECT_0 + 1)
            break;
        if (!quit) {
            // PumpPendingMessages posts a WM_QUIT again when it meets one. From then on the loop
            // below takes the messages out itself, keeping the exit code, because the pump would
            // stop at that WM_QUIT again.
            quit = !PumpPendingMessages();
            continue;
        }
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
            if (msg.message == win::WM_QUIT) {
                code = static_cast<int>(msg.wParam);
                continue;
            }
            win::TranslateMessage(&msg);
            win::DispatchMessage(&msg);
        }
    }
    if (quit)
        win::PostQuitMessage(code);
}

} // namespace

win::FILEOP_FLAGS FileOpJobFlags(const FileOpJob& job) {
    win::FILEOP_FLAGS flags = win::FOF_ALLOWUNDO;
    if (job.kind == kFileOpCopyMove && job.operation == win::FO_COPY && !job.sourceList.empty() &&
        !job.target.empty()) {
        // An item copied into its own folder becomes a copy under a new
        // name. Local names differ by case, so the paths compare exactly.
        const std::string first(job.sourceList.data());
        const std::string target(job.target.data());
        // Only the first source is compared. With "/a/b.txt" and the target "/a" the joined path
        // is "/a/b.txt" again, so the flag is set; with the target "/c" it is not.
        if (!first.empty() && !target.empty() && Joined(target, NameOf(first)) == first)
            flags |= win::FOF_RENAMEONCOLLISION;
    }
    // flagsOff is applied last, so it wins over both the kind's flags and extraFlags.
    return win::FILEOP_FLAGS((flags | job.extraFlags) & ~job.flagsOff);
}

win::UINT FileOpThreadProc(void* parameter) {
    auto* job = static_cast<FileOpJob*>(parameter);
    win::SHFILEOPSTRUCT op;
    op.hwnd = job->window;
    op.wFunc = job->operation;
    op.pFrom = job->sourceList.data();
    op.pTo = job->target.data();
    op.fFlags = FileOpJobFlags(*job);
    job->result = win::SHFileOperation(&op);
    job->aborted = op.fAnyOperationsAborted;
    // Success means everything was done: a failure or a cancel says so.
    const win::BOOL success = job->result == 0 ? win::TRUE : win::FALSE;
    // From here the job belongs to the receiver, which may delete it at once, so the result and
    // the abort flag are stored before this and nothing touches the job after it.
    win::PostMessage(job->window, WM_FILEOP_DONE, win::WPARAM(success), reinterpret_cast<win::LPARAM>(job));
    return 0;
}

void FreeFileOpJob(win::WPARAM, win::LPARAM lParam) {
    delete reinterpret_cast<FileOpJob*>(lParam);
}

CFileOpJobs::CFileOpJobs() {
    // Manual reset, so it stays signalled until Start resets it. It begins unsignalled although
    // nothing runs, which is why WaitForFileOperations passes the count as well.
    m_hOperationEvent = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
}

CFileOpJobs::~CFileOpJobs() {
    if (m_hOperationEvent)
        win::CloseHandle(m_hOperationEvent);
}

// Takes the job over in every case: when it returns FALSE the job is already deleted. The count
// goes up before the thread starts and down again if it cannot start, so a failure leaves the
// count as it was.
win::BOOL CFileOpJobs::Start(FileOpJob* job) {
    // Without a window the completion would have no one to free the job.
    if (!job->window) {
        delete job;
        return win::FALSE;
    }
    ++m_nRunning;
    win::ResetEvent(m_hOperationEvent);
    if (!win::AfxBeginThread(FileOpThreadProc, job)) {
        delete job;
        if (--m_nRunning == 0)
            win::SetEvent(m_hOperationEvent);
        return win::FALSE;
    }
    return win::TRUE;
}

win::BOOL CFileOpJobs::StartCopyMoveJob(win::HWND window, const char* sources, std::size_t sourceSize,
                                        const char* target, std::size_t targetSize, win::UINT operation) {
    auto* job = new FileOpJob;
    job->window = window;
    job->kind = kFileOpCopyMove;
    job->sourceList = CopyBlock(sources, sourceSize, true);
    job->target = CopyBlock(target, targetSize, false);
    job->operation = operation;
    return Start(job);
}

win::BOOL CFileOpJobs::StartFileOpJob(win::HWND window, const char* sources, std::size_t sourceSize,
                                      const char* target, std::size_t targetSize, win::UINT operation) {
    auto* job = new FileOpJob;
    job->window = window;
    job->kind = kFileOpPlain;
    job->sourceList = CopyBlock(sources, sourceSize, true);
    job->target = CopyBlock(target, targetSize, false);
    job->operation = operation;
    return Start(job);
}

win::BOOL CFileOpJobs::StartJob(win::HWND window, win::DWORD kind, const std::vector<std::string>& sources,
                                const std::string& target, win::UINT operation, win::FILEOP_FLAGS extraFlags,
                                win::FILEOP_FLAGS flagsOff) {
    const std::string list = win::MakeFileNameList(sources);
    if (list.size() < 2)
        return win::FALSE;
    auto* job = new FileOpJob;
    job->window = window;
    job->kind = kind;
    job->sourceList.assign(list.begin(), list.end());
    job->target = CopyBlock(target.c_str(), target.size(), false);
    job->operation = operation;
    job->extraFlags = extraFlags;
    job->flagsOff = flagsOff;
    return Start(job);
}

win::LRESULT CFileOpJobs::OnFileOpDone(win::WPARAM wParam, win::LPARAM lParam, int* result) {
    auto* job = reinterpret_cast<FileOpJob*>(lParam);
    if (result)
        *result = job ? job->result : 0;
    delete job;
    m_bLastSucceeded = wParam ? win::TRUE : win::FALSE;
    // Only the completion that brings the count to 0 sets the event: with two jobs running, the
    // first lowers it to 1 and a wait goes on. The test for more than 0 keeps the count from going
    // negative.
    if (m_nRunning > 0 && --m_nRunning == 0)
        win::SetEvent(m_hOperationEvent);
    return 1;
}

void CFileOpJobs::WaitForFileOperations() {
    WaitServing(m_hOperationEvent, &m_nRunning);
}

int RunFileOperationWaiting(win::SHFILEOPSTRUCT& operation) {
    WaitedOperation waited{&operation, win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr)};
    if (!waited.done)
        return ENOMEM;
    if (!win::AfxBeginThread(WaitedOperationProc, &waited)) {
        win::CloseHandle(waited.done);
        return win::SHFileOperation(&operation);
    }
    // The worker writes into this frame: the wait ends only with it.
    WaitServing(waited.done, nullptr);
    win::CloseHandle(waited.done);
    return waited.result;
}

win::BOOL PumpPendingMessages() {
    win::CWinThread* thread = win::AfxGetThread();
    win::MSG msg;
    // This only looks and leaves the message in the queue, since the thread's own PumpMessage has
    // to fetch it; without a thread object the second PeekMessage takes it out.
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE)) {
        if (thread) {
            if (!thread->PumpMessage()) {
                win::PostQuitMessage(0);
                return win::FALSE;
            }
            continue;
        }
        if (!win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            break;
        if (msg.message == win::WM_QUIT) {
            win::PostQuitMessage(static_cast<int>(msg.wParam));
            return win::FALSE;
        }
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
    }
    for (win::LONG count = 0; thread && thread->OnIdle(count); ++count) {
    }
    return win::TRUE;
}

win::BOOL StartDeleteJob(CFileOpJobs& jobs, win::HWND window, const std::vector<std::string>& paths,
                         win::BOOL permanent) {
    // Kind 2 starts with FOF_ALLOWUNDO and FOF_NOCONFIRMATION is added; a permanent delete takes
    // FOF_ALLOWUNDO off again, which leaves FOF_NOCONFIRMATION alone.
    return jobs.StartJob(window, kFileOpPlain, paths, std::string(), win::FO_DELETE, win::FOF_NOCONFIRMATION,
                         permanent ? win::FOF_ALLOWUNDO : 0);
}
