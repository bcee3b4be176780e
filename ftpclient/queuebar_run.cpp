// Running queue tasks: the jobs built from task rows for the run commands,
// resuming and stopping, and the end of a task run by a quiet instance
// (merge into the queue file, notice to the interactive instance, which
// re-reads the task's records).
#include "ftpclient/queuebar.h"

#include "core/textutil.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <strings.h>

#include "core/app.h"
#include "filemanager/services.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/queuebarrows.h"
#include "ftpclient/queuefile.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/pathtext.h"
#include "platform/base/modal.h"
#include "platform/base/xqueue.h"
#include "shared/ftpmessages.h"

namespace {

// Turns queue rows into transfer jobs and takes the result of a run back into the rows. A job is a
// chain of folder records with their files, each keyed to a list row, and it travels inside a
// command that also carries the task's options. Interactive runs hand the command to the accounts
// tree; a quiet run loads the job into the process-wide job command. The task's lock has to be
// held before its command is queued. When a quiet run ends, its rows are merged into the queue
// file before the lock goes, and the interactive instance then rebuilds the task from that file.
constexpr const char* kNothingToResumeText =
    "No transfer can be resumed.  Please use Queue Transfer to start transferring files and folders.";
constexpr const char* kUpdateFailedText = "Failed to update queue!";
constexpr const char* kSendFailedText = "Failed to send queue information.";
constexpr const char* kChannelName = "HRBL";
constexpr win::DWORD kChannelWriteWait = 100;
// WasStopped needs this to tell a user's stop from an ordinary failure, because both leave a
// single-file task in kQueueFailed.
constexpr std::int32_t kUserCancelResult = 901;

// Clears only the outcome of the last run. Kind, options, records and the lock fields stay, so it
// can be called with or without the lock held.
void ResetItem(QueueItem& item) {
    item.State = kQueueWaiting;
    item.Result = 0;
    item.StartedAt = {};
    item.FinishedAt = {};
}

// Applied to the row's own record just before it is cloned, so that the job's copy is taken from a
// record without old progress.
void ResetRecord(FolderEntry& record) {
    record.State = 0;
    record.Phase = 0;
}

// A stopped single-file task ends as its job's row does (failed, cancelled
// by the user) after its file's report of the stop: it is still stopped.
bool WasStopped(const QueueItem& item) {
    // A single-file task with kQueueFailed and result 901 counts as stopped; the same task with
    // another result does not. A file row under a folder counts only with kQueueStopped.
    return item.State == kQueueStopped ||
           (item.RowKind == kQueueRowSingleFile && item.State == kQueueFailed && item.Result == kUserCancelResult);
}

// A stopped folder does not count by its own state: HasResumableRows looks at its children
// instead. Started, running and finished rows do not match.
bool IsResumableState(std::int32_t state, bool file) {
    return state == kQueueWaiting || state == kQueueFailed || (file && state == kQueueStopped);
}

// Appends a chain at the end of another.
void AppendChain(FolderEntry*& head, FolderEntry* more) {
    // The walk follows links, not nodes, so an empty chain needs no special case: the assignment
    // then sets the caller's head. A null addition leaves the chain as it was, which BuildJob
    // relies on when a subfolder yields no job.
    FolderEntry** tail = &head;
    while (*tail)
        tail = &(*tail)->Next;
    *tail = more;
}

// Keeps the order in which the rows were visited. The record takes over the file.
void AppendFile(FolderEntry& record, FileEntry* file) {
    FileEntry** tail = &record.Files;
    while (*tail)
        tail = &(*tail)->Next;
    *tail = file;
    // Set only while it is null, so it stays on the first file as later ones join the list.
    if (!record.CurrentFile)
        record.CurrentFile = file;
}

bool SameTreePath(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A folder that happens to bear the download's name is not taken for a partial file, and a failing
// stat counts as absent.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

// ---- resetting rows

void CBriskSearchListView::ClearItemColumns(win::HTREEITEM row) {
    // Only the cells and the icon change here. The queue item has its own reset, which callers do
    // separately or through ResetRow.
    SetCell(row, kQueueColStart, std::string());
    SetCell(row, kQueueColFinish, std::string());
    SetCell(row, kQueueColStatus, std::string());
    // A file row and a single-file task keep showing the file's size while
    // they run again and after a stop; other rows have none.
    const QueueItem* item = GetQueueItem(row);
    // The record alone is not enough: the row kind must also be one that shows a file.
    const bool file = item && item->File && (item->RowKind == kQueueRowFile || item->RowKind == kQueueRowSingleFile);
    SetCell(row, kQueueColSize,
            file ? FormatNumberWithCommas64(static_cast<win::ULONGLONG>(item->File->Size)) : std::string());
    // State values double as icon indexes, as they do where OnQueueTaskNotify passes an item's
    // State to SetRowImage.
    SetRowImage(row, kQueueWaiting);
}

// Resets the item, its folder record and the cells of this one row; child rows are left to the
// caller. A row without an item still gets its cells cleared.
void CBriskSearchListView::ResetRow(win::HTREEITEM row) {
    if (QueueItem* item = GetQueueItem(row)) {
        ResetItem(*item);
        if (item->Folder)
            ResetRecord(*item->Folder);
    }
    ClearItemColumns(row);
}

bool CBriskSearchListView::IsRowSelected(win::HTREEITEM row) {
    return (m_queueList.GetItemState(row, win::TVIS_SELECTED) & win::TVIS_SELECTED) != 0;
}

// The answer matters only with offerCancel: IDCANCEL ends the caller's whole loop over tasks, and
// OK moves on to the next one.
int CBriskSearchListView::ShowBusy(win::HTREEITEM task, bool offerCancel) {
    const std::string text = "The \"" + m_queueList.GetItemText(task) + "\"is busy.  Please try later.";
    return win::AfxMessageBox(text.c_str(), (offerCancel ? win::MB_OKCANCEL : win::MB_OK) | win::MB_ICONEXCLAMATION);
}

// ---- jobs of rows

FolderEntry* CBriskSearchListView::BuildTransferJob(win::HTREEITEM row) {
    // Takes all listed files and subfolders below the row. The caller owns the result, which is
    // null when the row has no folder record.
    return BuildJob(row, false);
}

// A row without children has nothing selectable below it and gives no job.
FolderEntry* CBriskSearchListView::BuildSelectedTransferJob(win::HTREEITEM row) {
    if (!m_queueList.GetChildItem(row))
        return nullptr;
    return BuildJob(row, true);
}

// Works in two passes: file rows go into this row's own record, then subfolders are chained behind
// it. For a task T with file t1, a listed folder A holding a1 and a whole folder B, the chain is
// T(t1), A(a1), B. Listed subfolders recurse through the two public builders. The caller owns the
// chain until it goes into a command.
FolderEntry* CBriskSearchListView::BuildJob(win::HTREEITEM row, bool selectedOnly) {
    QueueItem* item = GetQueueItem(row);
    if (!item || !item->Folder)
        return nullptr;
    // Reset first, since the clone is taken from the record that this clears.
    ResetRow(row);
    FolderEntry* job = CloneFolderEntry(item->Folder);
    // The row handle travels with the copy, so that what happens to the record can be shown on its
    // row.
    job->QueueRow = row;
    if (selectedOnly) {
        // With listing and recursion left on, the record would stand for the whole folder and not
        // just for the selected files added below.
        job->NeedsListing = 0;
        job->Recursive = 0;
    }
    for (win::HTREEITEM child = m_queueList.GetChildItem(row); child; child = m_queueList.GetNextSiblingItem(child)) {
        QueueItem* sub = GetQueueItem(child);
        // A child without an item gives up the whole job, so the partial chain is freed here. The
        // second pass visits the same rows and therefore cannot meet such a child.
        if (!sub) {
            FreeFolderList(job);
            return nullptr;
        }
        // Folder rows are left to the second pass.
        if (sub->RowKind != kQueueRowFile || !sub->File || (selectedOnly && !IsRowSelected(child)))
            continue;
        ResetItem(*sub);
        ClearItemColumns(child);
        FileEntry* file = CloneFileList(sub->File, false);
        // Work4 is the file's counterpart of QueueRow: the row that this file belongs to.
        file->Work4 = child;
        AppendFile(*job, file);
    }
    for (win::HTREEITEM child = m_queueList.GetChildItem(row); child; child = m_queueList.GetNextSiblingItem(child)) {
        QueueItem* sub = GetQueueItem(child);
        if (!sub || sub->RowKind != kQueueRowFolder || !sub->Folder)
            continue;
        // A whole folder keeps NeedsListing in its copy and is sent as one record. If only parts
        // of the task are wanted and this folder is not selected, it falls to the branch below,
        // where its selected children are gathered.
        const bool whole = sub->Folder->NeedsListing != 0;
        if (whole && (!selectedOnly || IsRowSelected(child))) {
            ResetRow(child);
            FolderEntry* copy = CloneFolderEntry(sub->Folder);
            copy->QueueRow = child;
            AppendChain(job, copy);
        } else if (m_queueList.GetChildItem(child)) {
            // Either builder may return null, which adds nothing. A subfolder with children but no
            // selected file still adds its own record, without files.
            AppendChain(job, selectedOnly ? BuildSelectedTransferJob(child) : BuildTransferJob(child));
        }
    }
    return job;
}

// The job of a whole task as one record: the task row is its key, a
// single-file task carries its file keyed to the row too; the old sub-rows go.
FolderEntry* CBriskSearchListView::TaskRecordJob(win::HTREEITEM task, QueueItem& item) {
    // Stays null for an item without a folder record, yet the cells and child rows below are
    // cleared all the same.
    FolderEntry* job = nullptr;
    if (item.Folder) {
        ResetRecord(*item.Folder);
        job = CloneFolderEntry(item.Folder);
        job->QueueRow = task;
        // A single-file task has no child row for its file, so the file is attached here and
        // reports to the task row.
        if (item.RowKind == kQueueRowSingleFile && item.File) {
            FileEntry* file = CloneFileList(item.File, false);
            file->Work4 = task;
            AppendFile(*job, file);
        }
    }
    ClearItemColumns(task);
    // The keys set above name only the task row, so no handle in the job points to a row deleted
    // here. The task row and its item remain.
    DeleteChildRows(task);
    return job;
}

// Copies the item's options into a new command and puts the job in it. From here on the job is
// released with the command and must not be freed separately.
FtpCommand* CBriskSearchListView::NewQueueCommand(const QueueItem& item, const std::string& name, FolderEntry* job,
                                                  bool mirror) {
    FtpCommand* command = NewTransferCommand(item.Site, name);
    command->SessionKind = kTransferSession;
    command->OptionSource = mirror ? 2 : 1;
    if (mirror) {
        // The flags are positional: remove, add new, replace, overwrite prompt, remove prompt.
        // QueueItemToRecord stores them in the same order.
        command->OptionFlags = {item.MirrorRemove, item.MirrorAddNew, item.MirrorReplace, item.MirrorOverwritePrompt,
                                item.MirrorRemovePrompt};
        // Adding new files is the normal case, so it counts when switched off. With only
        // MirrorAddNew set the result is 0; with all of them clear it is 1. MirrorRemovePrompt has
        // no part in it.
        command->HasOptions = item.MirrorRemove || item.MirrorOverwritePrompt || item.MirrorReplace || !item.MirrorAddNew;
    }
    command->OptionExtra = item.UseFilter;
    command->UploadOverwrite = item.UploadOverwrite;
    command->DownloadOverwrite = item.DownloadOverwrite;
    command->UploadPrompt = item.UploadPrompt;
    command->DownloadPrompt = item.DownloadPrompt;
    // Both start at the head of the chain: Folders keeps the head while CurrentFolder marks the
    // record being worked on.
    command->Folders = command->CurrentFolder = job;
    command->Code = kFtpCmdTransfer;
    return command;
}

// The accounts tree's pending queue takes the command; without a tree the
// task is let go again.
void CBriskSearchListView::QueueCommand(QueueItem& task, FtpCommand* command) {
    if (RERUTreeView* tree = Tree()) {
        // The lock stays held past this call, since the transfer has yet to run. The command now
        // belongs to the tree.
        tree->AddPendingCommand(task.AccountItem, command);
        return;
    }
    UnlockQueueItem(&task);
    FreeFtpCommand(command);
}

// ---- the run commands

void CBriskSearchListView::RunSelectedTasks() {
    // Several selected rows of one task must start it once. Remembering just the last task is
    // enough as long as the selected rows of a task come one after another.
    win::HTREEITEM previous = nullptr;
    for (win::HTREEITEM selected = m_queueList.GetNextSelected(win::TVI_ROOT); selected;
         selected = m_queueList.GetNextSelected(selected)) {
        const win::HTREEITEM task = GetTopLevelItem(selected);
        if (task == previous)
            continue;
        previous = task;
        QueueItem* item = GetQueueItem(task);
        if (!item)
            continue;
        ResetItem(*item);
        const std::string name = m_queueList.GetItemText(task);
        const bool taskSelected = IsRowSelected(task);
        // A mirror task runs as a mirror only when its own row is selected. With only sub-rows
        // selected it goes on below as an ordinary transfer of those rows.
        if (item->TaskKind == kQueueTaskMirror && taskSelected) {
            // Locked before the job is built, because TaskRecordJob deletes the child rows and a
            // busy task has to keep them.
            if (!LockQueueItem(item)) {
                if (ShowBusy(task, true) == win::IDCANCEL)
                    return;
                continue;
            }
            FolderEntry* job = TaskRecordJob(task, *item);
            QueueCommand(*item, NewQueueCommand(*item, name, job, true));
            continue;
        }
        FolderEntry* job = nullptr;
        // A single file, a task without a folder record and a selected whole folder go as one
        // record. A selected task of listed rows sends all of them, and an unselected task sends
        // just its selected rows.
        if (item->RowKind == kQueueRowSingleFile || !item->Folder || (item->Folder->NeedsListing && taskSelected))
            job = TaskRecordJob(task, *item);
        else if (taskSelected && m_queueList.GetChildItem(task))
            job = BuildTransferJob(task);
        else if (!taskSelected)
            job = BuildSelectedTransferJob(task);
        if (!LockQueueItem(item)) {
            // No command owns the job yet, so it has to be freed here.
            FreeFolderList(job);
            if (ShowBusy(task, true) == win::IDCANCEL)
                return;
            continue;
        }
        QueueCommand(*item, NewQueueCommand(*item, name, job, false));
    }
}

void CBriskSearchListView::StartLoadedItems() {
    win::HTREEITEM next = nullptr;
    for (win::HTREEITEM task = m_queueList.GetRootItem(); task; task = next) {
        // Read ahead, before the body changes the tree below this row.
        next = m_queueList.GetNextSiblingItem(task);
        QueueItem* item = GetQueueItem(task);
        if (!item || item->RowKind == kQueueRowFile)
            continue;
        // In quiet mode the lock waits without limit, so a task held by another instance delays
        // the start instead of being skipped.
        if (!LockQueueItem(item)) {
            if (ShowBusy(task, true) == win::IDCANCEL)
                return;
            continue;
        }
        ResetItem(*item);
        const bool mirror = item->TaskKind == kQueueTaskMirror;
        // A task of listed files has them only in its rows: those rows are
        // its job, as when the task row is selected.
        const bool listed = !mirror && item->RowKind == kQueueRowFolder && item->Folder &&
                            !item->Folder->NeedsListing && m_queueList.GetChildItem(task);
        FolderEntry* job = listed ? BuildTransferJob(task) : TaskRecordJob(task, *item);
        const std::string name = m_queueList.GetItemText(task);
        if (!g_bQuietMode) {
            QueueCommand(*item, NewQueueCommand(*item, name, job, mirror));
            continue;
        }
        // The quiet start runs the job command; the lock stays until the
        // task's end is merged.
        FtpCommand* quiet = g_pJobCommand;
        if (!quiet) {
            // There is no command to take the job over, so it is freed here.
            FreeFolderList(job);
            continue;
        }
        // The command owns its chain, so the one it holds is freed before the new job takes its
        // place.
        FreeFolderList(quiet->Folders);
        quiet->Notify = g_hMainWnd;
        // The job command already exists, so the options are set on it field by field where the
        // interactive path uses NewQueueCommand. An option added to one of the two has to be added
        // to the other.
        quiet->Folders = quiet->CurrentFolder = job;
        quiet->OptionSource = mirror ? 2 : 1;
        if (mirror) {
            quiet->OptionFlags = {item->MirrorRemove, item->MirrorAddNew, item->MirrorReplace,
                                  item->MirrorOverwritePrompt, item->MirrorRemovePrompt};
            quiet->HasOptions =
                item->MirrorRemove || item->MirrorOverwritePrompt || item->MirrorReplace || !item->MirrorAddNew;
        }
        quiet->OptionExtra = item->UseFilter;
        quiet->UploadOverwrite = item->UploadOverwrite;
        quiet->DownloadOverwrite = item->DownloadOverwrite;
        quiet->UploadPrompt = item->UploadPrompt;
        quiet->DownloadPrompt = item->DownloadPrompt;
        quiet->Caption = name;
    }
}

// ---- resuming

bool CBriskSearchListView::HasResumableRows(win::HTREEITEM row) {
    // Looks at the rows below, not at the row itself, and stops at the first hit. A finished
    // folder with one failed file in it gives true through the recursion.
    for (win::HTREEITEM child = m_queueList.GetChildItem(row); child; child = m_queueList.GetNextSiblingItem(child)) {
        QueueItem* item = GetQueueItem(child);
        if (!item)
            continue;
        if (item->File && IsResumableState(item->State, true))
            return true;
        // The folder's own state is tried first. A stopped folder fails that test and is decided
        // by its children.
        if (item->RowKind == kQueueRowFolder && (IsResumableState(item->State, false) || HasResumableRows(child)))
            return true;
    }
    return false;
}

win::HTREEITEM CBriskSearchListView::FirstResumableSelection() {
    // Judges each selected row by its own state only. Whether a folder really holds something to
    // resume is checked later, in ResumeItem.
    for (win::HTREEITEM row = m_queueList.GetNextSelected(win::TVI_ROOT); row; row = m_queueList.GetNextSelected(row)) {
        QueueItem* item = GetQueueItem(row);
        if (!item)
            continue;
        const bool withFile = item->RowKind == kQueueRowSingleFile || item->RowKind == kQueueRowFile;
        if (withFile ? IsResumableState(item->State, true) : IsResumableState(item->State, false))
            return row;
    }
    return nullptr;
}

// A stopped download goes on from the bytes on disk: the engine appends to
// the file that its earlier attempt left.
void CBriskSearchListView::MarkResume(FileEntry& file, const FolderEntry& folder) {
    // Set for either direction. The lookup of a local file that follows is for downloads alone,
    // which are Direction 1.
    file.Work6 = 1;
    if (folder.Direction != 1)
        return;
    const std::string local = JoinPath(folder.TargetPath, file.Name);
    // The engine's temporary download name first.
    for (const std::string& candidate : {local + ".harborline", local}) {
        // For a.iso the name a.iso.harborline is tried before a.iso, so the temporary file wins
        // when both exist. With neither on disk OtherName is left alone and only the mark remains.
        if (Exists(candidate)) {
            file.OtherName = candidate;
            return;
        }
    }
}

void CBriskSearchListView::CollectResumableFiles(win::HTREEITEM row, FolderEntry& record) {
    // Adds resumable files to the given record and chains each subfolder behind it. The record
    // must already carry its direction and target path, which MarkResume reads.
    for (win::HTREEITEM child = m_queueList.GetChildItem(row); child; child = m_queueList.GetNextSiblingItem(child)) {
        QueueItem* item = GetQueueItem(child);
        if (!item)
            continue;
        if (item->File && IsResumableState(item->State, true)) {
            // Has to be read before ResetItem, which overwrites the state and result it is judged
            // by.
            const bool stopped = WasStopped(*item);
            ResetItem(*item);
            ClearItemColumns(child);
            FileEntry* file = CloneFileList(item->File, false);
            file->Work4 = child;
            if (stopped)
                MarkResume(*file, record);
            AppendFile(record, file);
        } else if (item->RowKind == kQueueRowFolder && item->Folder && HasResumableRows(child)) {
            ResetItem(*item);
            // Reset before cloning, as elsewhere, so that the copy does not start with the phase
            // of the earlier run.
            ResetRecord(*item->Folder);
            FolderEntry* copy = CloneFolderEntry(item->Folder);
            copy->QueueRow = child;
            ClearItemColumns(child);
            // The copy goes to the end of the chain and is then filled itself, so its subfolders
            // follow it directly. With folders A (holding A1) and B under T the order is T, A, A1,
            // B.
            AppendChain(record.Next, copy);
            CollectResumableFiles(child, *copy);
        }
    }
}

void CBriskSearchListView::ResumeItem() {
    // Only the first resumable row of the selection is resumed; the others are ignored.
    const win::HTREEITEM row = FirstResumableSelection();
    QueueItem* item = row ? GetQueueItem(row) : nullptr;
    if (!item)
        return;
    const win::HTREEITEM task = GetTopLevelItem(row);
    QueueItem* taskItem = GetQueueItem(task);
    const std::string name = m_queueList.GetItemText(task);
    if (item->RowKind == kQueueRowFolder) {
        FolderEntry* job = nullptr;
        if (item->Folder && HasResumableRows(row)) {
            ResetRecord(*item->Folder);
            job = CloneFolderEntry(item->Folder);
            job->QueueRow = row;
            // The job is limited to the files gathered below, so the engine must not list the
            // folder again.
            job->NeedsListing = 0;
            job->Recursive = 0;
            ClearItemColumns(row);
            CollectResumableFiles(row, *job);
        }
        // HasResumableRows accepts a subfolder by its own state, but CollectResumableFiles takes
        // it only with resumable rows inside. A failed, empty subfolder therefore passes the first
        // test and still leaves this job without content.
        if (!job || (!job->Files && !job->Next)) {
            FreeFolderList(job);
            win::AfxMessageBox(kNothingToResumeText, win::MB_ICONSTOP);
            return;
        }
        // The lock belongs to the task, even when the resumed row lies deeper in the tree.
        if (!taskItem || !LockQueueItem(taskItem)) {
            FreeFolderList(job);
            ShowBusy(task, false);
            return;
        }
        ResetItem(*item);
        FtpCommand* command = NewQueueCommand(*item, name, job, false);
        // Replaces what NewQueueCommand set for a plain transfer. The item's mirror flags go
        // along, but HasOptions stays 0.
        command->OptionSource = item->TaskKind;
        command->OptionFlags = {item->MirrorRemove, item->MirrorAddNew, item->MirrorReplace,
                                item->MirrorOverwritePrompt, item->MirrorRemovePrompt};
        command->HasOptions = 0;
        QueueCommand(*taskItem, command);
        return;
    }
    // A file: of a single-file task (its own record) or under a folder row.
    const win::HTREEITEM folderRow = item->RowKind == kQueueRowFile ? m_queueList.GetParentItem(row) : row;
    QueueItem* folderItem = GetQueueItem(folderRow);
    if (!folderItem || !folderItem->Folder || !item->File)
        return;
    // Taken before anything is reset, so a busy task keeps the state and columns it shows.
    if (!taskItem || !LockQueueItem(taskItem)) {
        ShowBusy(task, false);
        return;
    }
    // Read ahead of ResetItem, as in CollectResumableFiles.
    const bool stopped = WasStopped(*item);
    ResetItem(*item);
    ResetRecord(*folderItem->Folder);
    FolderEntry* job = CloneFolderEntry(folderItem->Folder);
    // The job's end releases the task through its record's row: without a
    // row the task would stay locked.
    job->QueueRow = row;
    FileEntry* file = CloneFileList(item->File, false);
    file->Work4 = row;
    if (stopped)
        MarkResume(*file, *job);
    AppendFile(*job, file);
    ClearItemColumns(row);
    FtpCommand* command = NewQueueCommand(*item, name, job, false);
    QueueCommand(*taskItem, command);
}

// ---- stopping

win::HTREEITEM CBriskSearchListView::RowToStop() {
    // A task counts from the moment it is started, not only once it is transferring.
    auto running = [&](win::HTREEITEM row) {
        QueueItem* item = GetQueueItem(row);
        return item && (item->State == kQueueStarted || item->State == kQueueRunning);
    };
    // A running row in the selection has priority. Without one, the first running top-level task
    // is stopped, so the command also works with nothing selected.
    for (win::HTREEITEM row = m_queueList.GetNextSelected(win::TVI_ROOT); row; row = m_queueList.GetNextSelected(row))
        if (running(row))
            return row;
    for (win::HTREEITEM row = m_queueList.GetRootItem(); row; row = m_queueList.GetNextSiblingItem(row))
        if (running(row))
            return row;
    return nullptr;
}

bool CBriskSearchListView::IsAnyTaskRunning() {
    // Looks only at the task rows themselves, not at rows below them.
    for (win::HTREEITEM row = m_queueList.GetRootItem(); row; row = m_queueList.GetNextSiblingItem(row)) {
        QueueItem* item = GetQueueItem(row);
        if (item && (item->State == kQueueStarted || item->State == kQueueRunning))
            return true;
    }
    return false;
}

void CBriskSearchListView::OnStop() {
    const win::HTREEITEM row = RowToStop();
    QueueItem* item = row ? GetQueueItem(row) : nullptr;
    RERUTreeView* tree = Tree();
    if (!item || !tree)
        return;
    // The connection is looked up by account and by the row's text, which is the name a task's
    // command was given when it was queued.
    RERUThread* engine = tree->FindConnectionByName(item->AccountItem, m_queueList.GetItemText(row));
    // An id of zero means there is no live thread to tell. The message is only posted, so the
    // transfer is still running when this returns.
    if (win::DWORD id = RERUThread::LiveThreadId(engine))
        win::PostThreadMessage(id, WM_FTP_STOP, 0, 0);
}

// ---- the end of a quiet run

win::LRESULT CBriskSearchListView::OnQueueTaskDone(win::WPARAM, win::LPARAM) {
    // Only the first top-level row is looked at: it is the task whose end is reported.
    const win::HTREEITEM first = m_queueList.GetSafeHwnd() ? m_queueList.GetRootItem() : nullptr;
    QueueItem* task = GetQueueItem(first);
    if (!task)
        return 1;
    QueueBarRows rows(*this, Tree());
    // The merge comes before the unlock. Otherwise another instance could take the task while the
    // file still holds its old records.
    const bool merged = MergeQueueRows(rows, DefaultQueueFilePath());
    // Released whether or not the merge worked, so that a failed save does not keep the task busy.
    UnlockQueueItem(task);
    if (!merged) {
        TheApp().WriteLog(std::string(kQueueSaveFailedText) + "\r\n", std::string());
        return 0;
    }
    // Task 42 gives "hrbl42 " followed by the row's path. OnQueueTaskNotify expects its text to
    // begin at the number.
    const std::string text = "hrbl" + std::to_string(task->TaskId) + " " + GetItemTreePath(first);
    // The channel object lives as long as the process: the reader may not
    // have taken the message when this instance ends.
    static auto* channel = new win::CXQueue;
    // The tests run in order, so nothing is opened for a text that is too long. A notice that
    // cannot be sent is only logged, because the results are already in the queue file.
    if (text.size() >= kQueueNoticeMax || channel->Open(kChannelName) != 0 ||
        channel->Write(text.c_str(), kChannelWriteWait) != 0)
        TheApp().WriteLog(std::string(kSendFailedText) + "\r\n", std::string());
    return 1;
}

win::LRESULT CBriskSearchListView::OnQueueTaskNotify(win::WPARAM wParam, win::LPARAM) {
    // The handler owns the buffer. It is copied and freed before the first return, so no exit
    // leaks it, and a null pointer simply gives an empty text.
    char* heap = reinterpret_cast<char*>(wParam);
    const std::string text = heap ? heap : "";
    std::free(heap);
    auto fail = [] {
        win::AfxMessageBox(kUpdateFailedText, win::MB_OK);
        return win::LRESULT{0};
    };
    if (!m_queueList.GetSafeHwnd() || !m_queueList.GetRootItem())
        return fail();
    // Split at the first blank, since the path may hold more of them: "42 My files" gives task 42
    // and the path "My files".
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return 1;
    char* end = nullptr;
    const std::int64_t taskId = std::strtoll(text.c_str(), &end, 10);
    const std::string path = text.substr(blank + 1);
    // A file that cannot be read fails here. One with no records passes, but then ends in the
    // failure after the loop because no task row was found.
    const std::optional<std::vector<QueueRecordBytes>> stored = ReadQueueFile(DefaultQueueFilePath());
    if (!stored)
        return fail();
    QueueBarRows rows(*this, Tree());
    win::HTREEITEM taskRow = nullptr;
    QueueItem* taskItem = nullptr;
    // Runs in two stages: skip to the record that matches both id and path, then add the records
    // that directly follow it with the same id. This needs a task's records to be adjacent, as
    // SpliceQueueTask leaves them.
    for (const QueueRecordBytes& bytes : *stored) {
        const std::optional<QueueFileRecord> record = DecodeQueueRecord(bytes);
        if (!record)
            continue;
        if (!taskRow) {
            if (record->TaskId != taskId || !SameTreePath(record->TreePath, path))
                continue;
            win::HTREEITEM row = FindRowByStoredPath(m_queueList.GetRootItem(), record->TreePath, taskId);
            QueueItem* item = GetQueueItem(row);
            if (!item)
                return fail();
            // RecordToQueueItem overwrites both pointers without freeing them, so the old records
            // have to go first.
            FreeFileList(item->File);
            FreeFolderList(item->Folder);
            // Cleared at once because a refused record leaves the item untouched, and it would
            // otherwise keep pointers to freed memory.
            item->File = nullptr;
            item->Folder = nullptr;
            if (!RecordToQueueItem(*item, *record))
                return fail();
            // The records are new objects and need their row keys set again.
            if (item->Folder)
                item->Folder->QueueRow = row;
            if (item->File)
                item->File->Work4 = row;
            switch (item->RowKind) {
            case kQueueRowFolder:
                SetRowImage(row, item->State);
                FillTaskRow(row, item->TaskKind == kQueueTaskMirror);
                break;
            case kQueueRowSingleFile:
                SetRowImage(row, item->State);
                FillSingleFileRow(row);
                break;
            case kQueueRowFile: {
                // The columns of a file row depend on the folder record of its parent, so it
                // cannot be filled without one.
                QueueItem* parent = GetQueueItem(m_queueList.GetParentItem(row));
                if (!parent || !parent->Folder)
                    return fail();
                SetRowImage(row, item->State);
                FillFileRow(row, *parent->Folder);
                break;
            }
            default: return fail();
            }
            taskRow = GetTopLevelItem(row);
            taskItem = GetQueueItem(taskRow);
            // The records that follow insert the task's rows anew, and keeping the old ones would
            // show them twice.
            DeleteChildRows(taskRow);
            continue;
        }
        // The first record with another id ends the task's run of records.
        if (record->TaskId != taskId)
            break;
        // The account of the task row is passed on, so that new sub-rows share it.
        AddRecordToQueue(rows, taskRow, *record, taskItem ? taskItem->Site : nullptr);
    }
    if (!taskRow)
        return fail();
    return 1;
}
