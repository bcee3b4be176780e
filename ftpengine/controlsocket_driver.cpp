// The job driver of the control connection: walks the job's folder list
// item by item (change into a folder, list it, scan a local folder,
// transfer or delete the next file, next folder, end of the job), runs the
// completion step of the operation that has just ended, and reports queue
// rows and progress. Also the starters of transfer, delete and
// download-for-open jobs, the folder change replies and the delete replies
// and answers.
//
// Threads: the engine thread that owns the connection only. The folder list
// is the connection's (m_pFolderList) until the job ends or is handed to the
// queue or the main window; m_pCurFolder points into it.
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/commandhelpers.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/folderwalk.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/pathtext.h"
#include "ftpengine/progressdlg.h"
#include "shared/ftpmessages.h"
#include "shared/remotename.h"

namespace {

constexpr std::uint32_t kStartMask = kQueueMaskStartTime | kQueueMaskState;
constexpr std::uint32_t kDoneMask = kQueueMaskEndTime | kQueueMaskState;
constexpr std::uint32_t kFileRowMask = kQueueMaskState | kQueueMaskResult;
constexpr std::uint32_t kListRowMask = kQueueMaskEndTime | kQueueMaskState | kQueueMaskResult;

// Phase values tell the completion step how the operation ended; 0 stands for no trouble.
// ResetForNextStep clears them once that step has run.
constexpr int kPhaseFolderMissing = 6;
constexpr int kPhaseSkipped = 11;
constexpr int kPhaseDeleteFailed = 12;

// OnDeleteAnswer takes a value outside this list as a cancel.
constexpr int kAnswerYes = 6;
constexpr int kAnswerYesToAll = 5;
constexpr int kAnswerNo = 7;
constexpr int kAnswerNoToAll = 11;
constexpr int kAnswerCancel = 2;

// No current file gives a null row, so callers can report a folder without files through the same
// call.
win::HTREEITEM RowOf(const FileEntry* file) {
    return file ? file->Work4 : nullptr;
}

// In quiet mode nobody is asked before a delete, no end sound is played, and EndJob leaves a job
// result and ends the session.
bool IsQuiet() {
    return GetEngineHost().QuietMode();
}

int CountFiles(const FolderEntry* folder) {
    int count = 0;
    for (const FileEntry* f = folder ? folder->Files : nullptr; f; f = f->Next)
        ++count;
    return count;
}

// Takes the path out of a PWD reply: from 257 "/pub/x" is current directory it returns /pub/x.
// Text with fewer than two quotes gives an empty string.
std::string QuotedPathText(const std::string& text) {
    const std::size_t open = text.find('"');
    const std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos)
        return std::string();
    return text.substr(open + 1, close - open - 1);
}

} // namespace

// ---- starters

void CControlSocket::StartTransfer(FolderEntry* current, FolderEntry* folders) {
    // Takes over both lists. With no folder to start at, the list is freed here.
    if (!current) {
        FreeFolderList(folders);
        return;
    }
    m_pCurFolder = current;
    // A null m_pFolderList tells ProcessNextItem that the job is new, and it then reports the
    // start and sets up the job's flags. When current lies further down the list, the list is set
    // here and that start is left out.
    m_pFolderList = current == folders ? nullptr : folders;
    m_nProgressFile = 0;
    const char* text = "Starting to transfer files";
    if (m_nOptionSource == 2)
        text = m_bMirrorScan ? "Mirror - Scanning files" : "Mirror - Transferring files";
    m_nFolderFiles = CountFiles(current);
    ShowProgress(11, 0);
    // Tested after ShowProgress, since there may be no dialog even then.
    if (m_pProgressDlg)
        m_pProgressDlg->ResetProgress(0, m_nFolderFiles, 0, 100, text);
    ProcessNextItem();
}

// Takes over the entries and sorts them into folder records: plain files go into the head, and
// each selected folder gets a record of its own behind it. The files are therefore deleted first.
void CControlSocket::StartDeleteFiles(FileEntry* files, const std::string& folder) {
    m_nProgressFile = 0;
    if (!files)
        return;
    // A selected link goes itself; what it leads to is not the user's pick.
    DeleteLinksAsFiles(files);
    auto* head = new FolderEntry;
    // Work1 marks a folder record whose files are to be deleted, not transferred.
    head->Work1 = 1;
    head->SourcePath = head->RootPath = head->TargetPath = head->LocalPath = folder;
    // Points at the link to fill next, which keeps the files in their order and needs no special
    // case for the first one.
    FileEntry** tail = &head->Files;
    FolderEntry* last = head;
    int count = 0;
    for (FileEntry* entry = files; entry;) {
        // Saved first, because the entry is cut out of its chain and may be freed below.
        FileEntry* next = entry->Next;
        entry->Next = nullptr;
        if (entry->IsFolder) {
            auto* sub = new FolderEntry;
            // Direction 1 makes the driver change into SourcePath; NeedsListing together with
            // Work1 then selects the listing for deletion.
            sub->Direction = 1;
            sub->Work1 = 1;
            sub->Recursive = 1;
            sub->NeedsListing = 1;
            // Named from the listed folder, so that the folders of the selection
            // do not depend on where the walk of the one before ended.
            sub->SourcePath = sub->RootPath = !entry->Name.empty() && entry->Name.front() == kRemotePathSeparator
                                                  ? entry->Name
                                                  : JoinPathParts(folder, entry->Name, kRemotePathSeparator);
            last->Next = sub;
            last = sub;
            // Next is already null, so this frees the one entry and not the rest of the selection.
            FreeFileList(entry);
        } else {
            *tail = entry;
            tail = &entry->Next;
            ++count;
        }
        entry = next;
    }
    // Stays null when only folders were selected; FileDecisions then moves straight on to the
    // first of them.
    head->CurrentFile = head->Files;
    m_pCurFolder = head;
    m_pFolderList = nullptr;
    ShowProgress(12, 0);
    if (m_pProgressDlg)
        m_pProgressDlg->ResetProgress(0, count, 0, 100, "Starting to delete files");
    ProcessNextItem();
}

// One folder record is enough: the driver changes into it, lists it for deletion, and
// StartDeleteFolder takes over once the listing is in. No progress window is opened here.
void CControlSocket::StartDeleteRemoteFolder(const std::string& folder) {
    auto* entry = new FolderEntry;
    entry->Direction = 1;
    entry->Work1 = 1;
    entry->Recursive = 1;
    entry->NeedsListing = 1;
    entry->SourcePath = entry->RootPath = entry->TargetPath = entry->LocalPath = folder;
    m_pCurFolder = entry;
    m_pFolderList = nullptr;
    m_nProgressFile = 0;
    ProcessNextItem();
}

// Builds one folder record per name node, all with the same local target, and runs them as a
// single download job.
void CControlSocket::StartDownloadForOpen(NameListNode* names, const std::string& localFolder, int openKind,
                                          std::uint16_t fileType) {
    FolderEntry* first = nullptr;
    FolderEntry* last = nullptr;
    int count = 0;
    for (NameListNode* node = names; node; node = node->Next) {
        auto* folder = new FolderEntry;
        folder->Direction = 1;
        folder->SourcePath = node->Path;
        folder->TargetPath = folder->LocalPath = localFolder;
        folder->Files = folder->CurrentFile = node->Files;
        // The files now belong to the folder record; the node must let go of them before the nodes
        // are freed.
        node->Files = nullptr;
        // A non-zero kind changes how the job ends: ResetOperation ends the session at once, and
        // EndJob leaves out its closing transfer messages.
        folder->Work3 = openKind;
        // The cast keeps the 16 bits but not the sign: 65535 becomes -1.
        folder->Work4 = static_cast<std::int16_t>(fileType);
        count += CountFiles(folder);
        (last ? last->Next : first) = folder;
        last = folder;
    }
    FreeNameListNodes(names);
    if (!first)
        return;
    m_pCurFolder = first;
    m_pFolderList = nullptr;
    m_nProgressFile = 0;
    ShowProgress(9, 0);
    if (m_pProgressDlg)
        m_pProgressDlg->ResetProgress(0, count, 0, 100, "Starting to download files");
    ProcessNextItem();
}

// The remote path goes in as a folder still to be listed, so the job begins with CWD and a
// listing. Unlike StartDownloadForOpen it sets no open kind.
void CControlSocket::StartDownloadOneForOpen(const std::string& remotePath, const std::string& localPath) {
    auto* folder = new FolderEntry;
    folder->Direction = 1;
    folder->NeedsListing = 1;
    folder->Recursive = 1;
    folder->SourcePath = folder->RootPath = remotePath;
    folder->TargetPath = folder->LocalPath = localPath;
    m_pCurFolder = folder;
    m_pFolderList = nullptr;
    m_nProgressFile = 0;
    ShowProgress(9, 0);
    ProcessNextItem();
}

// ---- the driver

void CControlSocket::ProcessNextItem() {
    // Each pass finishes the operation that has ended, clears its state, and decides first about
    // the folder, then about the file. The loop goes on while steps need no waiting; it returns
    // once a command or question is out or the job is over, and the reply or answer calls this
    // method again.
    for (;;) {
        FolderEntry* folder = m_pCurFolder;
        // NextFolder has run past the last folder, or there was no job.
        if (!folder) {
            EndJob();
            return;
        }
        const bool mirrorScan = m_nOptionSource == 2 && m_bMirrorScan;
        // First pass of a new job: the folder at hand becomes the head of the list.
        if (!m_pFolderList) {
            m_pFolderList = folder;
            // Taken from the first folder alone. A mirror job may hold folders to delete and still
            // ends as a mirror job.
            m_bDeleteJob = folder->Work1 != 0 && m_nOptionSource != 2;
            m_bJobFailed = false;
            folder->State = folder->Phase = 0;
            // Comparing the folders of a mirror job is not yet a start the queue should show.
            if (!mirrorScan) {
                const win::FILETIME now = LocalFileTimeNow();
                SendQueueStatus(0, 1, 0, 0, now, {}, folder->QueueRow, kStartMask);
                SendQueueStatus(1, 1, 0, 0, now, {}, RowOf(folder->CurrentFile), kStartMask);
                LogMessage(folder->Work1          ? "Starting to delete files"
                           : m_nOptionSource == 2 ? "Starting to mirror folders"
                                                  : "Starting to transfer file",
                           0);
            }
        }
        // Tested before the completion step, so an aborted item is reported as cancelled and is
        // not finished or retried.
        if (IsAborted()) {
            LogMessage("User cancels, stops, or pauses transfer", 1);
            SendQueueStatus(1, 6, kResultUserCancel, 0, {}, {}, RowOf(folder->CurrentFile), kFileRowMask);
            SendQueueStatus(0, kQueueStateFailed, kResultUserCancel, 0, {}, LocalFileTimeNow(),
                            m_pFolderList->QueueRow, kListRowMask);
            if (m_nQuitReason)
                EndSession();
            else
                OperationDone();
            return;
        }
        // Kept in a local because ResetForNextStep sets kOpStopped, while FolderDecisions still
        // has to know what has just ended.
        const int ended = m_nOperation;
        // A step that returns 0 keeps control, and the pass stops before its state is wiped.
        if (!RunCompletionStep(ended))
            return;
        // Must follow the completion step, which works from the Phase, State and listing that are
        // cleared here.
        ResetForNextStep();
        switch (FolderDecisions(ended)) {
        case kDecisionReturn:
            return;
        case kDecisionLoop:
            continue;
        default:
            break;
        }
        // True means the file was settled on the spot, so the list is looked at again; false means
        // a reply or an answer has to come first.
        if (!FileDecisions())
            return;
    }
}

// Returns whether the driver may go on. The steps that split a listing work on data already
// received and so let it continue; the others report through their own result.
bool CControlSocket::RunCompletionStep(int operation) {
    switch (operation) {
    case kOpUpload:
        return OnUploadDone() != 0;
    case kOpDownload:
        return OnDownloadDone() != 0;
    case kOpMakeTargetFolder:
        return OnMkdDone() != 0;
    // Runs after an accepted CWD as well as a refused one. OnChangeFolderReply has left Phase 0
    // for success, 6 for a 550 and 1 for other trouble.
    case kOpChangeTargetFolder:
        return MakeTargetFolder() != 0;
    case kOpChangeSourceFolder:
        return OnChangeFolderDone() != 0;
    case kOpDelete:
        return LogDeleteResult() != 0;
    case kOpJobList:
        SplitListedFolder();
        return true;
    case kOpWalkList:
        SplitListedFolderForView();
        return true;
    case kOpMirrorListUpload:
        SplitListedMirrorFolder(0);
        return true;
    case kOpMirrorListDownload:
        SplitListedMirrorFolder(1);
        return true;
    case kOpDeleteList:
        StartDeleteFolder();
        return true;
    // Nothing to finish, as with kOpStopped, which FetchLinkAsFile sets on purpose to get here.
    default:
        return true;
    }
}

// Puts the connection back to a neutral state between two operations. What a completion step needs
// must have been used by now.
void CControlSocket::ResetForNextStep() {
    SetOperation(kOpStopped);
    DeleteTransferSocket();
    // Both clocks restart, so time spent in the last step does not count against the next one.
    m_tLastReceive = m_tLastSend = std::time(nullptr);
    // The completion step may have moved past the last folder.
    if (m_pCurFolder)
        m_pCurFolder->Phase = m_pCurFolder->State = 0;
    m_nTlsState = kTlsNone;
    FreeFileList(m_pListing);
    m_pListing = nullptr;
    m_nTransferStatus = 0;
    m_nCompletionBits = 0;
    // Switched off again where no server reply is awaited: during local deletes and open
    // questions.
    m_bTimeoutActive = 1;
}

// The failure is noted twice because the head's State is cleared by ResetForNextStep while the
// head is the current folder. m_bJobFailed outlasts that, and EndJob looks at both.
void CControlSocket::MarkJobFailed() {
    if (m_pFolderList)
        m_pFolderList->State = kQueueStateFailed;
    m_bJobFailed = true;
}

// Gives the folder list to the main window, which adds its folders to the queue. The operation
// stops here.
void CControlSocket::HandFolderToQueue(FolderEntry* folders, FolderEntry* parent, win::HTREEITEM row) {
    auto* update = new QueueStatusUpdate;
    update->NewFolders = folders;
    update->ParentFolder = parent;
    update->QueueRow = row;
    update->Engine = m_pOwnerThread;
    // Cleared before the message goes out: SendMessage returns only after the window has handled
    // it, and meanwhile this connection must not point into a list it has given away.
    m_pCurFolder = nullptr;
    m_pFolderList = nullptr;
    if (win::HWND main = GetEngineHost().MainWindow())
        win::SendMessage(main, WM_FTP_QUEUE_UPDATE, kQueueAddFolders, reinterpret_cast<win::LPARAM>(update));
    else {
        // The folders handed over lie in the parent's list, or are that list, so freeing the
        // parent covers both.
        FreeFolderList(parent);
        delete update;
    }
    StopOperation();
}

// Needs a current folder. State and Phase of the new one are cleared so that old values are not
// read as the outcome of its first step.
void CControlSocket::NextFolder() {
    m_pCurFolder = m_pCurFolder->Next;
    if (m_pCurFolder)
        m_pCurFolder->State = m_pCurFolder->Phase = 0;
}

// Brings the current folder to the point where its files can be handled: the right directory on
// the server, then a listing if one is due. It takes one step per call, and a later pass repeats
// the tests and falls through to the next step.
int CControlSocket::FolderDecisions(int ended) {
    FolderEntry* folder = m_pCurFolder;
    // The loop then finds no folder and ends the job.
    if (!folder)
        return kDecisionLoop;
    const bool mirrorScan = m_nOptionSource == 2 && m_bMirrorScan;
    if (mirrorScan && (folder->Work1 || folder->Work2)) {
        NextFolder();
        return kDecisionLoop;
    }
    // The files are dropped, so FileDecisions finds none, clears Work2 and moves on without
    // reporting the folder as done.
    if (folder->Work2) {
        FreeFileList(folder->Files);
        folder->Files = folder->CurrentFile = nullptr;
        return kDecisionFiles;
    }
    const bool listed = ended == kOpJobList || ended == kOpWalkList || ended == kOpMirrorListUpload ||
                        ended == kOpMirrorListDownload || ended == kOpDeleteList;
    // While a mirror job compares its folders, the whole list goes to the
    // queue at the end of the comparison, never a folder at a time.
    if (listed && folder->QueueRow && !mirrorScan) {
        HandFolderToQueue(folder, m_pFolderList, folder->QueueRow);
        return kDecisionReturn;
    }
    // A mirror's folder of local entries to delete names a local folder.
    const bool localDeletes = folder->Work1 && folder->Direction == 1 && !folder->NeedsListing;
    // The comparison is by exact text. A server may answer PWD with another spelling than the one
    // sent, so the completion step has to bring the two paths into line or the same CWD would be
    // sent again.
    if (folder->Direction == 1 && !localDeletes && folder->SourcePath != m_strCurrentPath) {
        SetOperation(kOpChangeSourceFolder);
        SendCommand("CWD", AppendSeparator(folder->SourcePath, kRemotePathSeparator));
        return kDecisionReturn;
    }
    // In an upload the server folder is the target, so TargetPath is compared and a failed change
    // leads to MakeTargetFolder.
    if (folder->Direction == 0 && folder->TargetPath != m_strCurrentPath) {
        SetOperation(kOpChangeTargetFolder);
        SendCommand("CWD", AppendSeparator(folder->TargetPath, kRemotePathSeparator));
        return kDecisionReturn;
    }
    if (folder->NeedsListing) {
        // The order of the tests matters: a walk for viewing wins over the mirror comparison, that
        // over a delete, and that over a plain download. An upload outside these matches none,
        // keeps 0 and is scanned on the local disk.
        int next = 0;
        if (folder->Subfolder)
            next = kOpWalkList;
        else if (mirrorScan)
            next = folder->Direction == 1 ? kOpMirrorListDownload : kOpMirrorListUpload;
        else if (folder->Work1)
            next = kOpDeleteList;
        else if (folder->Direction == 1)
            next = kOpJobList;
        if (next) {
            // The mode change runs as an operation of its own. NeedsListing stays set, so the next
            // pass comes back here and then starts the listing.
            if (NeedModeZToggle()) {
                SetOperation(kOpModeType);
                SendCommand(m_bModeZOn ? "MODE S" : "MODE Z", std::string());
            } else {
                // The listing operation begins with TYPE A, so the reply to TYPE is the first one
                // its handler gets.
                SetOperation(next);
                SendCommand("TYPE", "A");
            }
            return kDecisionReturn;
        }
        // The scan can add subfolders right behind this folder. A changed Next shows that, even
        // when the folder holds no files itself.
        const FolderEntry* nextBefore = folder->Next;
        ScanLocalFolder();
        if ((folder->Files || folder->Next != nextBefore) && folder->QueueRow) {
            HandFolderToQueue(folder, m_pFolderList, folder->QueueRow);
            return kDecisionReturn;
        }
        return kDecisionFiles;
    }
    // The walk for viewing transfers nothing. Past its last folder the whole list goes to the main
    // window.
    if (folder->Subfolder) {
        NextFolder();
        if (m_pCurFolder)
            return kDecisionLoop;
        FolderEntry* list = m_pFolderList;
        // The list has a single owner: the window once the post has succeeded, otherwise this
        // method, which frees it.
        m_pFolderList = nullptr;
        win::HWND main = GetEngineHost().MainWindow();
        if (!main || !win::PostMessage(main, WM_FTP_FILES_CHANGED, 0, reinterpret_cast<win::LPARAM>(list)))
            FreeFolderList(list);
        OperationDone();
        return kDecisionReturn;
    }
    if (mirrorScan) {
        // Listed or scanned already; during the comparison that is all a folder needs.
        NextFolder();
        return kDecisionLoop;
    }
    return kDecisionFiles;
}

// Handles the current file of a folder that is ready. Returns true when the driver should look
// again at once, false when a command, a question or a check has to finish first.
bool CControlSocket::FileDecisions() {
    FolderEntry* folder = m_pCurFolder;
    if (!folder)
        return true;
    if (!folder->CurrentFile) {
        // A folder whose files were dropped gets no done row. The head of the list gets none here
        // either: its row stands for the whole job, and EndJob reports it with the result.
        if (folder->Work2)
            folder->Work2 = 0;
        else if (folder != m_pFolderList)
            SendQueueStatus(0, 4, 0, 0, {}, LocalFileTimeNow(), folder->QueueRow, kDoneMask);
        NextFolder();
        FolderEntry* next = m_pCurFolder;
        if (!next)
            return true;
        const win::FILETIME now = LocalFileTimeNow();
        SendQueueStatus(0, 1, 0, 0, now, {}, next->QueueRow, kStartMask);
        SendQueueStatus(1, 1, 0, 0, now, {}, RowOf(next->CurrentFile), kStartMask);
        // ShowProgress may change the dialog pointer, hence the second test inside.
        if (m_pProgressDlg) {
            m_nProgressFile = 0;
            m_nFolderFiles = CountFiles(next);
            ShowProgress(next->Work1 ? 12 : 11, 0);
            if (m_pProgressDlg)
                m_pProgressDlg->ResetProgress(0, m_nFolderFiles, 0, 100,
                                              next->Work1 ? "Starting to delete files" : "Starting to transfer files");
        }
        return true;
    }
    FileEntry* file = folder->CurrentFile;
    if (folder->Work1 && folder->Direction == 0) {
        // Server entries: the current folder is the one they are in.
        if (m_bConfirmDelete && !IsQuiet()) {
            AskDelete(file->Name, 1);
            return false;
        }
        SendDelete(*file);
        return false;
    }
    if (folder->Work1) {
        // Local entries of a mirror job: no server reply is awaited meanwhile.
        m_bTimeoutActive = 0;
        if (m_bConfirmDelete && !IsQuiet()) {
            AskDelete(JoinPathParts(folder->TargetPath, file->Name, kLocalPathSeparator), 0);
            return false;
        }
        // Deletes the rest of the folder in one go and leaves CurrentFile null, so the next pass
        // moves to the next folder.
        DeleteLocalFiles();
        m_bTimeoutActive = 1;
        return true;
    }
    if (folder->Direction == 1)
        return StartDownloadItem();
    return StartUploadItem();
}

// The bare name is enough because the driver has already changed into the entry's folder.
// OnDeleteReply takes over from here.
void CControlSocket::SendDelete(const FileEntry& file) {
    SetProgressFile();
    SetOperation(kOpDelete);
    SendCommand(file.IsFolder ? "RMD" : "DELE", file.Name);
}

bool CControlSocket::DeleteLocalEntry(FolderEntry* folder) {
    FileEntry* file = folder->CurrentFile;
    const std::string path = JoinPathParts(folder->TargetPath, file->Name, kLocalPathSeparator);
    // Moved on before anything can fail, so that a refused or undeletable entry cannot keep
    // DeleteLocalFiles in its loop.
    folder->CurrentFile = file->Next;
    // The second test also keeps the target folder itself from being deleted.
    if (!LocalPathInside(folder->TargetPath, path) || path == folder->TargetPath) {
        LogMessage("Refused to delete outside the target folder: " + path, 1);
        return false;
    }
    SetProgressFile(path);
    const bool done = GetEngineHost().DeleteLocalEntry(path, file->IsFolder != 0);
    LogMessage((done ? "Successfully delete: " : "Fail to delete ") + path, 0);
    return done;
}

void CControlSocket::DeleteLocalFiles() {
    // Ends because each call moves CurrentFile one entry on, whatever its result.
    while (m_pCurFolder && m_pCurFolder->CurrentFile)
        DeleteLocalEntry(m_pCurFolder);
}

// Puts the question to the main window and returns without waiting; OnDeleteAnswer carries on. The
// request holds plain pointers into the job's list, which still belongs to the connection.
void CControlSocket::AskDelete(const std::string& name, int serverEntry) {
    auto* request = new CDeleteRequestData;
    request->Id = m_pOwnerThread ? m_pOwnerThread->NextRequestId() : 0;
    request->Engine = m_pOwnerThread;
    request->ParentWindow = ParentWindow();
    request->ItemName = name;
    request->Entry = m_pCurFolder->CurrentFile;
    request->Folder = m_pCurFolder;
    request->Folders = m_pFolderList;
    request->ServerEntry = serverEntry;
    m_bTimeoutActive = 0;
    // Set before the post, as OnDeleteAnswer drops an answer that does not find this state.
    m_nTlsState = kTlsAwaitingAnswer;
    win::HWND main = GetEngineHost().MainWindow();
    // Once posted, the request belongs to the receiver; it is deleted here only when the post did
    // not happen.
    if (!main ||
        !win::PostMessage(main, WM_FTP_ASYNC_REQUEST, kRequestConfirmDelete, reinterpret_cast<win::LPARAM>(request))) {
        // Nobody can answer: the same as a cancel.
        delete request;
        m_nTlsState = kTlsNone;
        m_bTimeoutActive = 1;
        LogMessage("User cancels, stops, or pauses transfer", 1);
        OperationDone();
    }
}

void CControlSocket::OnDeleteAnswer(int answer, CDeleteRequestData& request) {
    // An answer to a question that is no longer open, or whose job is gone, is ignored.
    if (m_nTlsState != kTlsAwaitingAnswer || !m_pCurFolder)
        return;
    m_nTlsState = kTlsNone;
    m_bTimeoutActive = 1;
    // The time the user took to answer must not count as silence of the server.
    m_tLastReceive = std::time(nullptr);
    FolderEntry* folder = m_pCurFolder;
    if (!folder->CurrentFile)
        return ProcessNextItem();
    const bool server = request.ServerEntry != 0;
    switch (answer) {
    case kAnswerYesToAll:
        // Clearing the flag ends the questions for the rest of the job; the entry at hand is then
        // treated as after a plain yes.
        m_bConfirmDelete = 0;
        [[fallthrough]];
    case kAnswerYes:
        if (server) {
            SendDelete(*folder->CurrentFile);
            return;
        }
        m_bTimeoutActive = 0;
        DeleteLocalEntry(folder);
        // With three local entries, a plain yes deletes the first and asks about the second. A yes
        // to all at the second deletes it, skips this branch, and DeleteLocalFiles takes the
        // third.
        if (folder->CurrentFile && m_bConfirmDelete) {
            AskDelete(JoinPathParts(folder->TargetPath, folder->CurrentFile->Name, kLocalPathSeparator), 0);
            return;
        }
        DeleteLocalFiles();
        m_bTimeoutActive = 1;
        ProcessNextItem();
        return;
    case kAnswerNo:
        // Logged while CurrentFile still points at the skipped entry.
        LogMessage("User skips deleting: " + folder->CurrentFile->Name, 0);
        folder->CurrentFile = folder->CurrentFile->Next;
        ProcessNextItem();
        return;
    case kAnswerNoToAll:
        // The entries are logged before the next call drops them from the job.
        LogSkippedDeletes(folder);
        DropDeletedFolders(folder);
        m_bConfirmDelete = 0;
        m_OptionFlags[0] = 0;
        ProcessNextItem();
        return;
    case kAnswerCancel:
    default: {
        m_bUserCancelled = 1;
        const win::FILETIME now = LocalFileTimeNow();
        // Unlike the other file row reports, this one carries an end time, hence the list mask.
        SendQueueStatus(1, kQueueStateFailed, kResultUserCancel, 0, {}, now, RowOf(folder->CurrentFile), kListRowMask);
        LogMessage("User cancels, stops, or pauses transfer", 1);
        if (m_pFolderList)
            SendQueueStatus(0, kQueueStateFailed, kResultUserCancel, 0, {}, now, m_pFolderList->QueueRow,
                            kListRowMask);
        OperationDone();
        return;
    }
    }
}

void CControlSocket::OnDeleteReply(int code) {
    if (m_nOpState != 0)
        return;
    // 250 is the reply for a completed delete. Another code is left as a phase for
    // LogDeleteResult, and the job goes on either way.
    if (code != 250 && m_pCurFolder)
        m_pCurFolder->Phase = kPhaseDeleteFailed;
    ProcessNextItem();
}

// Gives up one file but not the job. The result is true in every case, so StartDownloadItem can
// pass it on as "look at the next file".
bool CControlSocket::FailLocalItem(FolderEntry* folder, const std::string& path) {
    // A remote name that would lead out of the target folder writes nothing.
    LogMessage("Refused local path outside the target folder: " + path, 1);
    // The row is looked up through CurrentFile, so the report comes before the move to the next
    // file.
    SendQueueStatus(1, kQueueStateFailed, kResultCantWrite, 0, {}, {}, RowOf(folder->CurrentFile), kFileRowMask);
    MarkJobFailed();
    folder->CurrentFile = folder->CurrentFile->Next;
    folder->CurrentName.clear();
    return true;
}

// Settles where the file goes, applies the overwrite rules, and starts the transfer with the TYPE
// command. The paths are checked before anything is created on disk.
bool CControlSocket::StartDownloadItem() {
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder->CurrentFile;
    std::string root;
    const std::string localFolder = DownloadFolderOf(*folder, root);
    const std::string target = JoinPathParts(localFolder, file->Name, kLocalPathSeparator);
    // The name comes from the server, so three things must hold: the name is acceptable by itself,
    // the folder lies inside the root, and the target lies inside the folder without being that
    // folder.
    if (!IsSafeRemoteName(file->Name) || !LocalPathInside(root, localFolder) ||
        !LocalPathInside(localFolder, target) || target == localFolder)
        return FailLocalItem(folder, target);
    std::error_code error;
    // The error_code overload reports a failure through its argument and does not throw out of the
    // driver.
    if (!localFolder.empty())
        std::filesystem::create_directories(localFolder, error);
    folder->CurrentName = target;
    // The overwrite rules and the question are for a target that exists (or
    // an earlier attempt's file); a new file just goes down.
    struct stat existing {};
    // lstat does not follow links, so a link whose target is missing still counts as an existing
    // file.
    const bool exists = ::lstat(target.c_str(), &existing) == 0;
    // 0 skips the file, 2 stops the pass with nothing sent, and another value starts the download.
    // A file that is new on both counts gets 1 without the check.
    switch (exists || !file->OtherName.empty() ? CheckDownloadTarget(0) : 1) {
    case 0: {
        // A folder standing where the file should go is a failure; other skips are shown with
        // state 5.
        const int state = folder->State == kResultIsFolder ? kQueueStateFailed : 5;
        SendQueueStatus(1, state, folder->State, 0, {}, {}, RowOf(file), kFileRowMask);
        if (m_pFolderList)
            m_pFolderList->State = kQueueStateFailed;
        LogMessage("Skip download in update or resume mode: " + file->Name, 0);
        folder->CurrentFile = file->Next;
        return true;
    }
    case 2:
        return false;
    default:
        break;
    }
    SendQueueStatus(1, 1, 0, 0, LocalFileTimeNow(), {}, RowOf(file), kStartMask);
    SendTransferType(kOpDownload, *file);
    return false;
}

bool CControlSocket::StartUploadItem() {
    FolderEntry* folder = m_pCurFolder;
    FileEntry* file = folder->CurrentFile;
    // A Time of 0 means the size and time were not filled in yet, so they are read now. An
    // absolute name is used as it is; otherwise "b.txt" in "/home/a" becomes "/home/a/b.txt".
    if (file->Time == 0) {
        const std::string path = !file->Name.empty() && file->Name.front() == kLocalPathSeparator
                                     ? file->Name
                                     : JoinPathParts(folder->SourcePath, file->Name, kLocalPathSeparator);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
            // Poses as an upload that has ended: returning true makes the next pass run
            // OnUploadDone, which finds the phase and the reason set here.
            SetOperation(kOpUpload);
            folder->Phase = kPhaseSkipped;
            folder->State = kResultCantRead;
            return true;
        }
        file->Size = static_cast<std::int64_t>(info.st_size);
        file->Time = static_cast<std::int64_t>(info.st_mtime);
    }
    SendTransferType(kOpUpload, *file);
    return false;
}

// Starts a transfer with at most one command: a pending mode change goes first by itself, and the
// file, still current, comes back here on a later pass.
void CControlSocket::SendTransferType(int operation, FileEntry& file) {
    // In automatic mode the extension decides afresh for each file; Work3 is 1 for text.
    if (m_nTransferMode == kTransferAuto && !m_strAsciiExtensions.empty())
        file.Work3 = MatchAsciiExtension(m_strAsciiExtensions.c_str(), file.Name.c_str()) ? 1 : 0;
    if (NeedModeZToggle()) {
        SetOperation(kOpModeType);
        SendCommand(m_bModeZOn ? "MODE S" : "MODE Z", std::string());
        return;
    }
    // Set before SendType, which notes the current operation and step so that OnReplyReady can
    // tell whether the made-up reply is still wanted.
    SetOperation(operation);
    if (operation == kOpUpload) {
        SendType(UploadCheckType(file));
        return;
    }
    const bool ascii = m_nTransferMode == kTransferAscii || (m_nTransferMode == kTransferAuto && file.Work3 == 1);
    SendType(ascii ? "A" : "I");
}

// Saves a round trip when the type is already in force: with 'I' set, SendType("I") sends nothing
// and the step still gets a 200.
void CControlSocket::SendType(const char* type) {
    // Only with nothing on the wire: a reply still to come may change it.
    if (m_cTypeSet == type[0] && !m_bAwaitingReply && m_SendQueue.empty()) {
        m_bTypeKept = true;
        m_nTypeKeptOp = m_nOperation;
        m_nTypeKeptStep = m_nOpState;
        // Through the queue, not a direct call: the step may end the file
        // and start the next one, which must not nest a file per call.
        win::PostThreadMessage(win::GetCurrentThreadId(), WM_FTP_REPLY_READY, 0, 0);
        return;
    }
    SendCommand("TYPE", type);
}

// The answer to SIZE depends on the type in force, so where SIZE is allowed the upload starts in
// binary even for a text file.
const char* CControlSocket::UploadCheckType(const FileEntry& file) const {
    if (m_bSizeAllowed)
        return "I";
    return IsAsciiTransfer(&file) ? "A" : "I";
}

// Called when no folder is left. A mirror job gets here after its comparison, when the remaining
// work goes to the queue, and again after the transfers, when it ends like other jobs.
void CControlSocket::EndJob() {
    FolderEntry* list = m_pFolderList;
    if (m_nOptionSource == 2 && m_bMirrorScan && list) {
        // Saved first, because DropFinishedFolders can leave no list to read the row from.
        const win::HTREEITEM row = list->QueueRow;
        DropFinishedFolders(list);
        // Cleared before the hand-over, so that the folders are next treated as work to do and not
        // compared again.
        m_bMirrorScan = 0;
        if (!m_pFolderList) {
            SendQueueStatus(0, kQueueStateFailed, kResultNothingToDo, 0, {}, LocalFileTimeNow(), row,
                            kListRowMask | kQueueMaskReleaseMutex);
            LogMessage("Nothing in the mirror to-do-list", 1);
            if (IsQuiet())
                EndSession();
            else
                OperationDone();
            return;
        }
        FolderEntry* todo = m_pFolderList;
        HandFolderToQueue(todo, todo, todo->QueueRow);
        return;
    }
    if (!IsQuiet())
        GetEngineHost().PlayEndSound();
    // Files that failed on their own let the job go on, not succeed.
    const bool failed = m_bJobFailed || (list && list->State == kQueueStateFailed);
    // The whole job's row is closed here, and the queue folder is reported only after a full
    // success.
    if (list && list->QueueRow) {
        SendQueueStatus(0, failed ? kQueueStateFailed : 4, 0, 0, {}, LocalFileTimeNow(), list->QueueRow, kDoneMask);
        if (!failed)
            ReportQueueFolder(list->QueueRow);
    }
    if (m_bDeleteJob)
        LogMessage("Delete is completed.", 0);
    else if (m_nOptionSource == 2)
        LogMessage("Mirroring is done.", 0);
    else if (!(list && list->Work3)) {
        // A file or a target folder that failed is said as an error, not
        // left to the status lines before the end.
        if (failed)
            LogMessage("Not every file was transferred.", 1);
        LogMessage("File transfer is done.", 0);
    }
    // With nobody at the screen the outcome is left in g_nJobResult, and the session ends in place
    // of waiting for another command.
    if (IsQuiet()) {
        g_nJobResult = failed ? kJobResultFailure : kJobResultSuccess;
        EndSession();
    } else if (m_nQuitReason) {
        EndSession();
    } else {
        OperationDone();
    }
}

// ---- folder changes of a job (operations 14 and 18)

void CControlSocket::OnChangeFolderReply(const std::string& text, int code) {
    if (code == 0 || !m_pCurFolder)
        return;
    FolderEntry* folder = m_pCurFolder;
    // The change takes two replies: step 0 is CWD, step 1 is PWD. Asking PWD gives the server's
    // own name for the folder, which can differ from the path sent when a link was followed.
    if (m_nOpState == 0) {
        if (code == 250) {
            m_nOpState = 1;
            SendCommand("PWD", std::string());
            return;
        }
        // A refusal, not a passing trouble: a link to a file cannot be entered.
        if (code >= 500 && FetchLinkAsFile(folder))
            return;
        // 550 is kept apart as a missing folder, which the completion step can treat differently
        // from other refusals such as 530.
        folder->Phase = code == 550 ? kPhaseFolderMissing : 1;
        ProcessNextItem();
        return;
    }
    if (code == 250 || code == 257) {
        // The path must be set first, because SkipRevisitedFolder compares the folder with
        // m_strCurrentPath.
        SetCurrentPath(QuotedPathText(text));
        folder->Phase = 0;
        SkipRevisitedFolder(folder);
    } else {
        folder->Phase = 1;
    }
    ProcessNextItem();
}

// Only a download walk fetches: a delete, a mirror's comparison or a walk
// for looking has no file to fetch.
bool CControlSocket::FetchLinkAsFile(FolderEntry* folder) {
    // Turns the refused folder into its parent with a single file in it. The result is true once
    // the driver has been started again, and the caller must then stop.
    const bool mirrorScan = m_nOptionSource == 2 && m_bMirrorScan;
    if (!IsWalkedLink(*folder) || !folder->NeedsListing || folder->Direction != 1 || folder->Work1 ||
        folder->Subfolder || mirrorScan)
        return false;
    // The path needs a last part: "/pub/a" gives file "a" in "/pub", "/a" gives "a" in "/", and
    // "/pub/" is refused.
    const std::size_t last = folder->SourcePath.rfind(kRemotePathSeparator);
    if (last == std::string::npos || last + 1 == folder->SourcePath.size())
        return false;
    auto* file = new FileEntry;
    file->Name = folder->SourcePath.substr(last + 1);
    file->IsLink = 1;
    LogMessage("Not a folder, fetched as a file: " + folder->SourcePath, 0);
    // Size and time stay 0, so the download asks the server for the target's.
    folder->SourcePath = last == 0 ? std::string(1, kRemotePathSeparator) : folder->SourcePath.substr(0, last);
    // With the listing flag and the link mark gone, a refused CWD to the parent cannot bring the
    // folder back into this method.
    folder->NeedsListing = 0;
    ClearWalkedLink(*folder);
    FreeFileList(folder->Files);
    folder->Files = folder->CurrentFile = file;
    // No change of folder has been made: nothing for its completion step.
    SetOperation(kOpStopped);
    ProcessNextItem();
    return true;
}

// Stops a walk from going round in circles through a link that leads back to a folder above it.
// The folder the walk began with has depth 0 and is left alone.
bool CControlSocket::SkipRevisitedFolder(FolderEntry* folder) {
    if (WalkDepth(*folder) == 0 || !folder->NeedsListing || folder->Direction != 1 ||
        !IsWalkAncestor(folder->SourcePath, folder->RootPath, m_strCurrentPath))
        return false;
    LogMessage("Skipped folder " + folder->SourcePath + ": the server calls it " + m_strCurrentPath +
                   ", a folder this walk came through",
               0);
    // Nothing left to do there; its completion step takes the server's name.
    MarkFolderFinished(folder);
    return true;
}
