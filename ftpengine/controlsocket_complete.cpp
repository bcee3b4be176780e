// The completion steps a transfer job stops at: an existing local target
// before a download, the end of a download or upload (done, skipped,
// retried on this connection, kept for a reconnect, failed), the change
// into a remote folder, and the step-by-step making of an upload's remote
// target folder.
//
// Threads: the engine thread only. The retry wait sleeps on it, so the
// session handles nothing else meanwhile. Queue rows are sent to the main
// window synchronously; the overwrite question is posted and answered
// through the engine thread.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/commandhelpers.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/pathtext.h"
#include "ftpengine/progressdlg.h"
#include "ftpengine/transfersocket.h"
#include "platform/base/messages.h"
#include "shared/fetchedfile.h"
#include "shared/ftpmessages.h"

namespace {

constexpr std::uint32_t kStartMask = kQueueMaskStartTime | kQueueMaskState;            // 9
constexpr std::uint32_t kDoneMask = kQueueMaskEndTime | kQueueMaskBytes | kQueueMaskState; // 14
constexpr std::uint32_t kFileRowMask = kQueueMaskState | kQueueMaskResult;              // 0x18
constexpr std::uint32_t kListRowMask = kQueueMaskEndTime | kQueueMaskState | kQueueMaskResult; // 0x1A

win::HTREEITEM Row(const FileEntry* file) {
    return file ? reinterpret_cast<win::HTREEITEM>(file->Work4) : nullptr;
}

bool LocalSize(const std::string& path, std::int64_t& size, std::int64_t* mtime = nullptr) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    size = static_cast<std::int64_t>(info.st_size);
    if (mtime)
        *mtime = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Another attempt helps only when the connection failed: the server going
// away (421; a reset or time-out is marked so too), a transient refusal
// (4xx) or a data connection that broke. A permanent refusal (5xx) or a
// local file that cannot be written or read (the engine's 900 codes) fails
// again however often it is tried.
bool IsRetriedFailure(int phase, int state) {
    if (state == 421 || (state >= 400 && state < 500))
        return true;
    if (state >= 500)
        return false;
    return phase == 3 || phase == 9;
}

} // namespace

// What tells a download's retry from an upload's.
struct CControlSocket::TransferRetry {
    bool retriedLater = false;         // out of retries: row state 6 (the queue tries again) instead of 7
    bool resumeAfterReconnect = false; // after a 421 the reconnect resumes the file
    int result = 0;                    // result code of the failure reports
    std::string outOfRetriesLine;      // error line when no retry is left
    const char* retryLine = "";
    bool clearState = false;           // the folder's State starts again too
    int operation = 0;                 // the operation that starts again
    const char* restartType = "I";     // its first command: TYPE with this
};

std::string CControlSocket::MakeFreeLocalName(const std::string& path) const {
    if (!Exists(path))
        return path;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    const std::string pattern = m_strRenamePattern.empty() ? std::string("%f (%n)") : m_strRenamePattern;
    for (int n = 1; n < 100000; ++n) {
        std::string made;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 'f' || pattern[i + 1] == 'n')) {
                made += pattern[i + 1] == 'f' ? stem : std::to_string(n);
                ++i;
            } else {
                made += pattern[i];
            }
        }
        const std::string candidate = folder + made + extension;
        if (!Exists(candidate))
            return candidate;
    }
    return path;
}

int CControlSocket::CheckDownloadTarget(int kind) {
    m_bUserCancelled = 0;
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!file)
        return 1;
    if (!file->OtherName.empty()) {
        // A local file of an earlier attempt.
        file->Work6 = 0;
        if (IsAsciiTransfer(file) || !m_bRestAllowed)
            return 1;
        std::int64_t size = 0;
        if (!LocalSize(file->OtherName, size))
            return 1;
        if (size > 0 && size < file->Size) {
            file->Work6 = 1;
            file->Work5 = size;
            return 1;
        }
        if (size == file->Size) {
            // The earlier attempt got it all; a temporary file still takes
            // its final name, which rename() replaces atomically.
            if (file->OtherName != folder->CurrentName && !folder->CurrentName.empty())
                std::rename(file->OtherName.c_str(), folder->CurrentName.c_str());
            folder->State = kResultSkipped;
            return 0;
        }
        return 1;
    }
    auto rename = [&] { folder->CurrentName = MakeFreeLocalName(folder->CurrentName); };
    if (folder->Work3) {
        if (kind == 2 || kind == 3)
            rename();
        return 1;
    }
    if (GetEngineHost().QuietMode())
        m_nDownloadPrompt = 0;
    if (m_bSkipAll) {
        folder->State = kResultSkipped;
        return 0;
    }
    if (m_bOverwriteAll) {
        if (m_bRenameAll)
            rename();
        return 1;
    }
    if (m_bRenameAll) {
        rename();
        return 1;
    }
    if (kind == 2 || kind == 3) {
        if (m_nDownloadOverwrite == 3) {
            rename();
            return 1;
        }
        folder->State = kResultIsFolder;
        return 0;
    }
    switch (m_nDownloadOverwrite) {
    case 1:
        folder->State = kResultSkipped;
        return 0;
    case 3:
        rename();
        return 1;
    case 2: {
        std::int64_t size = 0, mtime = 0;
        if (LocalSize(folder->CurrentName, size, &mtime) && file->Time != 0 && file->Time <= mtime &&
            (file->Size == 0 || file->Size == size)) {
            folder->State = kResultSkipped;
            return 0;
        }
        break;
    }
    default:
        break;
    }
    if (!m_nDownloadPrompt)
        return 1;
    auto* request = new COverwriteRequestData;
    request->Id = m_pOwnerThread ? m_pOwnerThread->NextRequestId() : 0;
    request->Engine = m_pOwnerThread;
    request->ParentWindow = ParentWindow();
    request->LocalPath = folder->CurrentName;
    request->RemoteFile = file;
    request->Folder = folder;
    request->Folders = m_pFolderList;
    request->Upload = 0;
    m_bTimeoutActive = 0;
    m_nTlsState = kTlsAwaitingAnswer;
    win::HWND main = GetEngineHost().MainWindow();
    if (!main || !win::PostMessage(main, WM_FTP_ASYNC_REQUEST, kRequestFileExists,
                                   reinterpret_cast<win::LPARAM>(request))) {
        // Nobody can answer: the existing file is kept.
        delete request;
        m_nTlsState = kTlsNone;
        m_bTimeoutActive = 1;
        folder->State = kResultSkipped;
        return 0;
    }
    return 2;
}

void CControlSocket::PostOpenDownloaded(const FolderEntry& folder, const FileEntry* file) {
    // Opening is the main window's: it knows the opener of every type code
    // (the system's own for 503) and classifies a file that came with 0.
    auto* info = new FetchedFileInfo;
    info->LocalFile = ::strdup(folder.CurrentName.c_str());
    // The remote file itself, so that the document names where it came from.
    const std::string remote = file ? JoinPathParts(folder.SourcePath, file->Name, '/') : folder.SourcePath;
    info->RemotePath = ::strdup(remote.c_str());
    info->OpenKind = kOpenKindDownloaded;
    info->FileTypeCode = static_cast<std::uint16_t>(folder.Work4);
    info->AccountItem = m_hAccountItem;
    win::HWND main = GetEngineHost().MainWindow();
    if (!main) {
        FreeFetchedFileInfo(info);
        return;
    }
    // A refused post frees the record through the main window's map.
    win::PostMessage(main, WM_FTP_OPEN_DOWNLOADED, reinterpret_cast<win::WPARAM>(info), 0);
}

int CControlSocket::OnDownloadDone() {
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!folder)
        return 1;
    const int phase = folder->Phase;
    const win::FILETIME now = LocalFileTimeNow();
    auto next = [&] {
        if (folder->CurrentFile)
            folder->CurrentFile = folder->CurrentFile->Next;
        if (folder->CurrentFile && Row(folder->CurrentFile))
            SendQueueStatus(1, 1, 0, 0, now, {}, Row(folder->CurrentFile), kStartMask);
        folder->CurrentName.clear();
        return 1;
    };
    if (phase == 5) {
        SetOperation(kOpStopped);
        m_bRestAllowed = 0;
        if (file)
            file->Work6 = 0; // again, from the start
        char line[1024];
        std::snprintf(line, sizeof line, "Fail to resume transfer %s, tray again without resume.",
                      folder->CurrentName.c_str());
        LogMessage(line, 0);
        SendQueueStatus(1, 2, 0, 0, {}, {}, Row(file), kQueueMaskState);
        return 1;
    }
    if (folder->Work3) {
        if (phase != 0) {
            LogMessage("Failed to download \"" + folder->SourcePath + "\" for preview ", 1);
        } else {
            LogMessage("Successfully download: " + folder->CurrentName, 0);
            PostOpenDownloaded(*folder, file);
        }
        return next();
    }
    if (phase == 0) {
        SendQueueStatus(1, 4, 0, file ? file->Size : 0, {}, now, Row(file), kDoneMask);
        LogMessage("Successfully download: " + folder->CurrentName, 0);
        return next();
    }
    if (phase == 11) {
        const std::string name = file ? file->Name : std::string();
        LogMessage((folder->State == kResultRenameFailed ? "Fail Rename: " : "Fail download: ") + name, 1);
        SendQueueStatus(1, kQueueStateFailed, folder->State ? folder->State : phase, 0, {}, {}, Row(file),
                        kFileRowMask);
        MarkJobFailed();
        return next();
    }
    if (!IsRetriedFailure(phase, folder->State)) {
        const int result = folder->State >= kResultIsFolder ? folder->State : 2;
        const std::string remote = JoinPathParts(folder->SourcePath, file ? file->Name : std::string(), '/');
        return FailTransferFile(*folder, file, "Fail download: " + remote + FailureReason(*folder), result);
    }
    TransferRetry how;
    how.retriedLater = phase == 3;
    how.resumeAfterReconnect = phase == 3;
    how.result = phase;
    how.outOfRetriesLine = GetEngineHost().TransferErrorText(phase);
    how.retryLine = "Retrying download...";
    how.operation = kOpDownload;
    how.restartType = file && IsAsciiTransfer(file) ? "A" : "I";
    return RetryTransfer(*folder, file, how);
}

int CControlSocket::OnUploadDone() {
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder ? folder->CurrentFile : nullptr;
    if (!folder)
        return 1;
    const int phase = folder->Phase;
    const win::FILETIME now = LocalFileTimeNow();
    std::string localPath;
    if (file)
        localPath = !file->Name.empty() && file->Name[0] == '/'
                        ? file->Name
                        : JoinPathParts(folder->SourcePath, file->Name, kLocalPathSeparator);
    auto next = [&] {
        if (folder->CurrentFile)
            folder->CurrentFile = folder->CurrentFile->Next;
        if (folder->CurrentFile && Row(folder->CurrentFile))
            SendQueueStatus(1, 1, 0, 0, now, {}, Row(folder->CurrentFile), kStartMask);
        folder->CurrentName.clear();
        return 1;
    };
    if (phase == 10) {
        SetOperation(kOpStopped);
        m_bRestAllowed = 0;
        if (file)
            file->Work6 = 0;
        return 1;
    }
    if (phase == 0) {
        SendQueueStatus(1, 4, 0, file ? file->Size : 0, {}, now, Row(file), kDoneMask);
        LogMessage("Successfully upload: " + localPath, 0);
        return next();
    }
    if (phase == 11) {
        SendQueueStatus(1, 5, folder->State, 0, {}, {}, Row(file), kFileRowMask);
        LogMessage("Skip upload in update or resume mode: " + localPath, 0);
        return next();
    }
    if (!IsRetriedFailure(phase, folder->State)) {
        const int result = folder->State >= kResultIsFolder ? folder->State : 8;
        return FailTransferFile(*folder, file, "Fail upload: " + localPath + FailureReason(*folder), result);
    }
    TransferRetry how;
    how.retriedLater = phase == 3 || phase == 9;
    how.resumeAfterReconnect = phase == 9;
    how.result = kResultReset;
    how.outOfRetriesLine = "Control connection close";
    how.retryLine = "Wait and retry upload";
    how.clearState = true;
    how.operation = kOpUpload;
    how.restartType = file ? UploadCheckType(*file) : "I";
    return RetryTransfer(*folder, file, how);
}

int CControlSocket::RetryTransfer(FolderEntry& folder, FileEntry* file, const TransferRetry& how) {
    const win::FILETIME now = LocalFileTimeNow();
    ++m_nRetriesUsed;
    if (m_nRetriesUsed > m_nRetryCount) {
        SendQueueStatus(1, how.retriedLater ? 6 : kQueueStateFailed, how.result, 0, {}, {}, Row(file),
                        kFileRowMask);
        if (m_pFolderList)
            SendQueueStatus(0, kQueueStateFailed, how.result, 0, {}, now, m_pFolderList->QueueRow, kListRowMask);
        LogMessage(how.outOfRetriesLine, 1);
        EndSession();
        return 0;
    }
    if (folder.State == 421) {
        // The server is going away: the rest of the job waits for the reconnect.
        AutoRetry(&folder, how.resumeAfterReconnect ? 1 : 0);
        EndSession();
        return 0;
    }
    SendQueueStatus(1, 2, 0, 0, {}, {}, Row(file), kQueueMaskState);
    LogMessage(how.retryLine, 0);
    if (m_pProgressDlg)
        --m_nProgressFile;
    DeleteTransferSocket();
    folder.Phase = 0;
    if (how.clearState)
        folder.State = 0;
    std::this_thread::sleep_for(std::chrono::seconds(m_nRetryDelay > 0 ? m_nRetryDelay : 0));
    SetOperation(how.operation);
    m_nOpState = 0;
    SendType(how.restartType);
    return 0;
}

std::string CControlSocket::FailureReason(const FolderEntry& folder) const {
    if (folder.State >= kResultIsFolder)
        return " (" + GetEngineHost().TransferErrorText(folder.State) + ")";
    if (folder.State >= 400 && !m_strLastReply.empty())
        return " (" + std::to_string(folder.State) + " " + CutForLog(m_strLastReply, kMaxLoggedReply) + ")";
    return std::string();
}

int CControlSocket::FailTransferFile(FolderEntry& folder, FileEntry* file, const std::string& line, int result) {
    const win::FILETIME now = LocalFileTimeNow();
    SendQueueStatus(1, kQueueStateFailed, result, 0, {}, {}, Row(file), kFileRowMask);
    MarkJobFailed();
    LogMessage(line, 1);
    if (folder.CurrentFile)
        folder.CurrentFile = folder.CurrentFile->Next;
    if (folder.CurrentFile && Row(folder.CurrentFile))
        SendQueueStatus(1, 1, 0, 0, now, {}, Row(folder.CurrentFile), kStartMask);
    folder.CurrentName.clear();
    return 1;
}

FolderEntry* CControlSocket::AutoRetry(FolderEntry* folder, win::BOOL resume) {
    if (!folder)
        return nullptr;
    FileEntry* file = folder->CurrentFile;
    SendQueueStatus(1, 2, 0, 0, {}, {}, Row(file), kQueueMaskState);
    if (resume && file)
        file->Work6 = 1;
    LogMessage("Auto retrying transfer...", 0);
    FreeFolderList(m_pRetryList);
    m_pRetryList = CloneFolderListAt(folder, folder, nullptr, true, true);
    return m_pRetryList;
}

int CControlSocket::OnChangeFolderDone() {
    FolderEntry* folder = m_pCurFolder;
    if (!folder)
        return 1;
    if (folder->Phase != 0) {
        LogMessage("Fail CWD: " + folder->SourcePath, 0);
        MarkFolderFinished(folder);
        folder->Work2 = 1; // as for a target folder that could not be made
        if (folder->QueueRow)
            SendQueueStatus(0, kQueueStateFailed, kResultFolderFailed, 0, {}, {}, folder->QueueRow, kFileRowMask);
        MarkJobFailed();
        ReportQueueStateAll(7, kResultFolderFailed, 0);
        return 1;
    }
    if (m_strCurrentPath != folder->SourcePath) {
        if (folder->SourcePath == folder->RootPath)
            folder->RootPath = m_strCurrentPath;
        folder->SourcePath = m_strCurrentPath;
    }
    return 1;
}

namespace {

// The failure reports of a target folder that could not be entered or made.
void FailTargetFolder(CControlSocket& socket, FolderEntry* folder) {
    CControlSocket::MarkFolderFinished(folder);
    // The driver moves past the folder without a done report (it would try
    // to change into it again and again otherwise).
    folder->Work2 = 1;
    if (folder->QueueRow)
        SendQueueStatus(0, kQueueStateFailed, kResultFolderFailed, 0, {}, {}, folder->QueueRow, kFileRowMask);
    socket.MarkJobFailed();
    socket.ReportQueueStateAll(7, kResultFolderFailed, 0);
}

} // namespace

int CControlSocket::MakeTargetFolder() {
    FolderEntry* folder = m_pCurFolder;
    if (!folder)
        return 1;
    const int phase = folder->Phase;
    if (phase == 6 && m_MkdNames.empty() && m_strMkdPath.empty()) {
        // The first CWD into the target failed: the walk up starts there.
        m_strMkdPath = folder->TargetPath;
        while (m_strMkdPath.size() > 1 && m_strMkdPath.back() == '/')
            m_strMkdPath.pop_back();
    }
    if (phase == 6) {
        const std::size_t slash = m_strMkdPath.rfind('/');
        if (slash != std::string::npos && m_strMkdPath != "/") {
            m_MkdNames.push_back(m_strMkdPath.substr(slash + 1));
            m_strMkdPath.erase(slash);
            // Missing up to the top: the folders are made from the root.
            if (m_strMkdPath.empty())
                m_strMkdPath = "/";
            folder->Phase = 0;
            SetOperation(kOpChangeTargetFolder);
            SendCommand("CWD", m_strMkdPath);
            return 0;
        }
        m_strMkdPath.clear();
        m_MkdNames.clear();
        LogMessage("Fail CWD: " + folder->SourcePath, 0);
        FailTargetFolder(*this, folder);
        return 1;
    }
    if (phase != 0) {
        m_strMkdPath.clear();
        m_MkdNames.clear();
        LogMessage("Fail CWD: " + folder->TargetPath, 0);
        FailTargetFolder(*this, folder);
        return 1;
    }
    if (m_MkdNames.empty()) {
        m_strMkdPath.clear();
        if (folder->TargetPath != m_strCurrentPath && !m_strCurrentPath.empty())
            folder->TargetPath = m_strCurrentPath;
        return 1;
    }
    const std::string name = m_MkdNames.back();
    m_MkdNames.pop_back();
    SetOperation(kOpMakeTargetFolder);
    SendCommand("MKD", name);
    m_strMkdPath = JoinPathParts(m_strMkdPath, name, '/');
    return 0;
}

int CControlSocket::OnMkdDone() {
    FolderEntry* folder = m_pCurFolder;
    if (!folder)
        return 1;
    if (folder->Phase != 0) {
        LogMessage("Fail MKD: " + m_strMkdPath, 0);
        m_strMkdPath.clear();
        m_MkdNames.clear();
        FailTargetFolder(*this, folder);
        return 1;
    }
    folder->Phase = 0;
    SetOperation(kOpChangeTargetFolder);
    SendCommand("CWD", m_strMkdPath);
    return 0;
}
