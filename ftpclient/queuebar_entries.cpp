// Transfer requests becoming queue rows, the jobs those rows hand to the
// accounts tree, and the engine's reports applied to the rows.
#include "ftpclient/queuebar.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "core/app.h"
#include "core/options.h"
#include "core/schedulerlink.h"
#include "core/textutil.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/queuefile.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/pathtext.h"
#include "ftpengine/progressthread.h"
#include "platform/base/modal.h"
#include "shared/ftpmessages.h"

namespace {

// A zeroed item of a new task (or of a file row): the transfer options of
// the program, a task id of now.
QueueItem* NewTaskItem(std::int64_t taskId) {
    auto* item = new QueueItem;
    // Clearing has to come before the assignments below, because it would wipe whatever was set
    // earlier.
    ClearQueueItem(item);
    item->TaskId = taskId;
    item->TaskKind = kQueueTaskTransfer;
    item->UploadOverwrite = g_optUploadOverwrite;
    item->DownloadOverwrite = g_optDownloadOverwrite;
    item->UploadPrompt = g_optUploadPrompt;
    item->DownloadPrompt = g_optDownloadPrompt;
    return item;
}

// Whole seconds of the system clock. File rows and sub-folder rows do not ask for an id of their
// own: they take over the one of their task.
std::int64_t NewTaskId() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

int CountFiles(const FileEntry* file) {
    int count = 0;
    for (; file; file = file->Next)
        ++count;
    return count;
}

void ShowBusyText(const std::string& task) {
    const std::string text = "The \"" + task + "\"is busy.  Please try later.";
    win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
}

// The copy ends up in a command, which is freed apart from the tree's record. Emptying the thread
// list keeps the copy from pointing at the connections of the original.
SiteInfo* CopySiteWithoutThreads(const SiteInfo& site) {
    auto* copy = new SiteInfo(site);
    copy->Threads = nullptr;
    copy->ThreadCount = 0;
    return copy;
}

// The parent folder of a sub-folder's source path as the rows name it:
// without the last part and without the leading root parts.
std::string RowPathOfParent(const std::string& source, int direction) {
    // Direction 1 is a download, so the source is a remote path; for the other direction it is a
    // local one, which loses two leading parts instead of one.
    const char separator = direction == 1 ? kRemotePathSeparator : kLocalPathSeparator;
    // When there is no separator, rfind gives npos and the minimum keeps the whole string;
    // dropHead then empties it. With '/' as separator, the remote "/pub/docs/a" is cut to
    // "/pub/docs" and ends as "pub/docs", while the local "/home/ann/docs/a" ends as "ann/docs".
    std::string path = source.substr(0, std::min(source.rfind(separator), source.size()));
    auto dropHead = [&] {
        const std::size_t first = path.find(separator);
        path = first == std::string::npos ? std::string() : path.substr(first + 1);
    };
    dropHead();
    if (direction != 1)
        dropHead();
    return path;
}

QueueSaveHook g_saveQueue = nullptr;

} // namespace

// One hook at a time: a new one replaces the old, and null switches saving off, since AddTaskItem
// tests it before each call.
void SetQueueSaveHook(QueueSaveHook hook) {
    g_saveQueue = hook;
}

// The bar's own tree wins over the program-wide one. The result can still be null, so callers test
// it before use.
RERUTreeView* CBriskSearchListView::Tree() const {
    return m_pTree ? m_pTree : TheFtpTree();
}

// ---- adding rows

void CBriskSearchListView::AddFileRows(win::HTREEITEM folderRow, FolderEntry& folder, SiteInfo* site,
                                       std::int64_t taskId) {
    // Walks the folder's own file list and adds one child row for each file that has no row yet,
    // so it can be called again on a list that has grown.
    for (FileEntry* file = folder.Files; file; file = file->Next) {
        // A file handed back by a running task keeps the row it has.
        if (file->Work4)
            continue;
        QueueItem* item = NewTaskItem(taskId);
        win::HTREEITEM row =
            InsertRow(MakeTaskNameFromPath(file->Name, folder.Direction, false), folderRow, kQueueWaiting, item);
        // Work4 carries the row handle. It ties the file to its row and is also the mark that
        // makes a later pass skip the file.
        file->Work4 = row;
        item->AccountItem = site ? site->TreeItem : nullptr;
        item->Site = site;
        // The row gets its own copy, because the caller's list goes on to a job or is freed once
        // the rows are made.
        item->File = CloneFileList(file, false);
        item->RowKind = kQueueRowFile;
        ShowType(row, folder.Direction, false);
        SetCell(row, kQueueColSize, FormatNumberWithCommas64(static_cast<win::ULONGLONG>(file->Size)));
        ShowFilePaths(row, folder, *file);
    }
}

// Picks one of two row shapes. The last record of a chain, when it holds exactly one file, becomes
// a single-file row; other records become a folder row. With two records of one file each, the
// first gives a folder row with one file row under it, the second a single-file row.
win::HTREEITEM CBriskSearchListView::AddTaskRecord(FolderEntry& record, SiteInfo* site, bool last, bool manyRecords) {
    const int files = CountFiles(record.Files);
    const bool single = last && files == 1;
    QueueItem* item = NewTaskItem(NewTaskId());
    const std::string text =
        single ? MakeTaskNameFromPath(record.Files->Name, record.Direction, true) : MakeTaskName(record, true);
    win::HTREEITEM row = InsertRow(text, win::TVI_ROOT, kQueueWaiting, item);
    // The record remembers its row, so that when it comes back in a later report
    // AddSubFolderRecord adds files to that row instead of making a second one.
    record.QueueRow = row;
    item->AccountItem = site ? site->TreeItem : nullptr;
    item->Site = site;
    ShowAccount(row, *item);
    ShowType(row, record.Direction, false);
    if (single) {
        // Reports about the file itself find the task row too.
        record.Files->Work4 = row;
        item->File = CloneFileList(record.Files, false);
        item->RowKind = kQueueRowSingleFile;
        SetCell(row, kQueueColSize, FormatNumberWithCommas64(static_cast<win::ULONGLONG>(record.Files->Size)));
        ShowFilePaths(row, record, *record.Files);
    } else {
        item->RowKind = kQueueRowFolder;
        ShowFolderPaths(row, record);
        // A lone record that reaches this point with fewer than two files has none, so its folder
        // row stays without children.
        if (manyRecords || files >= 2)
            AddFileRows(row, record, site, item->TaskId);
    }
    // The item keeps a clone, as the record itself stays in the chain, which AddTransferEntries
    // hands to a job or frees.
    item->Folder = CloneFolderEntry(&record);
    m_queueList.Expand(row, win::TVE_EXPAND);
    return row;
}

// Places one record reported by a running task. It either adds files to the row the folder already
// has, or makes a new folder row as deep in the task's tree as its source path allows.
void CBriskSearchListView::AddSubFolderRecord(FolderEntry& record, SiteInfo* site, win::HTREEITEM parent,
                                              win::HTREEITEM taskRow, const QueueItem& parentItem) {
    // A record with Subfolder set is passed over entirely: it gets neither a row nor file rows.
    if (record.Subfolder)
        return;
    // The folder is already shown, so just its files are added; AddFileRows skips those that have
    // a row.
    if (record.QueueRow) {
        AddFileRows(record.QueueRow, record, site, parentItem.TaskId);
        m_queueList.Expand(record.QueueRow, win::TVE_EXPAND);
        return;
    }
    // NewTaskItem is not used here because it would read the program's present options. Copying
    // from the parent item keeps the overwrite and prompt choices the task was queued with, even
    // if the options have changed since.
    auto* item = new QueueItem;
    ClearQueueItem(item);
    item->TaskId = parentItem.TaskId;
    item->TaskKind = parentItem.TaskKind;
    item->UploadOverwrite = parentItem.UploadOverwrite;
    item->DownloadOverwrite = parentItem.DownloadOverwrite;
    item->UploadPrompt = parentItem.UploadPrompt;
    item->DownloadPrompt = parentItem.DownloadPrompt;
    // Both fields start from zero, and State is also what the new row shows as its status below.
    record.State = record.Phase = 0;
    win::HTREEITEM under = parent;
    // The row of the folder's own parent is looked up below the task row. If the path is empty, as
    // for the remote "/docs", or no row matches, the new row goes directly under the reported
    // parent.
    const std::string rest = RowPathOfParent(record.SourcePath, record.Direction);
    if (!rest.empty()) {
        if (win::HTREEITEM found =
                FindRowByPath(m_queueList.GetChildItem(taskRow), rest, parentItem.TaskId, record.Direction))
            under = found;
    }
    win::HTREEITEM row = InsertRow(MakeTaskName(record, false), under, record.State, item);
    record.QueueRow = row;
    item->AccountItem = site ? site->TreeItem : nullptr;
    item->Site = site;
    item->Folder = CloneFolderEntry(&record);
    item->RowKind = kQueueRowFolder;
    ShowType(row, record.Direction, false);
    ShowFolderPaths(row, record);
    m_queueList.Expand(row, win::TVE_EXPAND);
}

// Takes ownership of chain and running on every path: they are freed here or put into a command,
// so the caller must not touch them afterwards. A null or root parent means new tasks; any other
// parent means sub-folders found by a task and needs a row with an item.
win::BOOL CBriskSearchListView::AddTransferEntries(FolderEntry* chain, SiteInfo* site, win::BOOL startNow,
                                                   win::HTREEITEM parent, RERUThread* engine, FolderEntry* running) {
    const bool newTasks = !parent || parent == win::TVI_ROOT;
    QueueItem* parentItem = newTasks ? nullptr : GetQueueItem(parent);
    if ((!newTasks && !parentItem) || !m_queueList.GetSafeHwnd()) {
        FreeHandedFolders(running, chain);
        return win::FALSE;
    }
    win::HTREEITEM firstTask = nullptr;
    win::HTREEITEM taskRow = newTasks ? nullptr : GetTopLevelItem(parent);
    std::string name = newTasks ? std::string() : m_queueList.GetItemText(taskRow);
    // Taken from the whole chain before the loop, because the last record sees no successor and
    // could not tell that others came before it.
    const bool manyRecords = chain && chain->Next;
    for (FolderEntry* record = chain; record; record = record->Next) {
        if (!newTasks) {
            AddSubFolderRecord(*record, site, parent, taskRow, *parentItem);
            continue;
        }
        win::HTREEITEM row = AddTaskRecord(*record, site, record->Next == nullptr, manyRecords);
        if (!firstTask)
            firstTask = row;
        name = m_queueList.GetItemText(row);
    }
    // The rows hold clones of the records, so the chain can be freed when nothing is to be
    // started.
    if (!startNow || !chain) {
        FreeHandedFolders(running, chain);
        return win::TRUE;
    }
    // The whole chain runs as one job, even if it made several task rows. The job locks the row of
    // the first record, while its caption is the text of the last row added, as name is
    // overwritten on each turn of the loop.
    if (newTasks)
        return StartNewTask(firstTask, chain, site, name);
    // Without a running record the chain serves both as the job's folder list and as the place
    // where it goes on.
    return ContinueRunningTask(running ? running : chain, chain, site, engine, *parentItem, name);
}

// Turns the first node's path and files into one download record. A null node returns FALSE before
// anything is allocated; otherwise the node is used up, whatever the result.
win::BOOL CBriskSearchListView::QueueNameListDownload(NameListNode* node, const std::string& localFolder,
                                                      SiteInfo* site, win::BOOL startNow) {
    if (!node)
        return win::FALSE;
    auto* record = new FolderEntry;
    ClearFolderEntry(record);
    record->Direction = 1;
    record->SourcePath = record->RootPath = node->Path;
    record->TargetPath = record->LocalPath = localFolder;
    record->Files = record->CurrentFile = node->Files;
    // The record owns the files from here on, so the node has to let go of them before it is
    // freed.
    node->Files = nullptr;
    FreeNameList(node);
    return AddTransferEntries(record, site, startNow, win::TVI_ROOT);
}

// Queues a folder whose content is not known yet: the record has paths and a direction but no
// files, and AddWholeFolderTask marks it for listing.
win::BOOL CBriskSearchListView::QueueFolderDownload(const std::string& remoteFolder, const std::string& localFolder,
                                                    SiteInfo* site, win::BOOL startNow) {
    auto* record = new FolderEntry;
    ClearFolderEntry(record);
    record->Direction = 1;
    record->SourcePath = record->RootPath = remoteFolder;
    record->TargetPath = record->LocalPath = localFolder;
    return AddWholeFolderTask(record, site, startNow);
}

win::BOOL CBriskSearchListView::QueueFolderUpload(const std::string& localFolder, const std::string& remoteFolder,
                                                  SiteInfo* site, win::BOOL startNow) {
    auto* record = new FolderEntry;
    ClearFolderEntry(record);
    // Direction 0 is an upload, so source and root are the local side and the remote folder is the
    // target, the reverse of QueueFolderDownload.
    record->Direction = 0;
    record->SourcePath = record->RootPath = localFolder;
    record->TargetPath = record->LocalPath = remoteFolder;
    return AddWholeFolderTask(record, site, startNow);
}

// Takes ownership of the record. Unlike AddTaskRecord, it leaves the record itself with the row
// and gives the job a copy.
win::BOOL CBriskSearchListView::AddWholeFolderTask(FolderEntry* record, SiteInfo* site, win::BOOL startNow) {
    if (!m_queueList.GetSafeHwnd()) {
        FreeFolderList(record);
        return win::FALSE;
    }
    // Both flags are set before the record is cloned for the job, since the record holds no files
    // that could be transferred as it stands.
    record->NeedsListing = 1;
    record->Recursive = 1;
    QueueItem* item = NewTaskItem(NewTaskId());
    const std::string text = MakeTaskName(*record, true);
    win::HTREEITEM row = InsertRow(text, win::TVI_ROOT, kQueueWaiting, item);
    record->QueueRow = row;
    item->AccountItem = site ? site->TreeItem : nullptr;
    item->Site = site;
    item->Folder = record; // the row keeps the record itself
    item->RowKind = kQueueRowFolder;
    ShowAccount(row, *item);
    ShowType(row, record->Direction, false);
    ShowFolderPaths(row, *record);
    if (!startNow)
        return win::TRUE;
    // StartNewTask disposes of its chain, even when the lock is refused. Passing the record itself
    // would leave the row with a freed folder.
    return StartNewTask(row, CloneFolderList(record, true, true), site, text);
}

// Goes over the paths twice: regular files are gathered into one upload task, then each folder
// becomes a task of its own. The return value speaks for the file task alone, so dropping nothing
// but folders gives TRUE.
win::BOOL CBriskSearchListView::QueueDroppedFiles(const std::string& remoteFolder,
                                                  const std::vector<std::string>& paths, SiteInfo* site,
                                                  win::BOOL startNow) {
    FileEntry* files = nullptr;
    // The tail pointer always addresses the link to fill next, which keeps the files in the order
    // they were dropped and needs no special case for the first.
    FileEntry** tail = &files;
    for (const std::string& path : paths) {
        struct stat info {};
        // Paths that cannot be read, and anything that is not a regular file, are left out without
        // a message; folders get their turn in the second loop.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        auto* file = new FileEntry;
        ClearFileEntry(file);
        file->Name = path; // the full path: the files may come from several folders
        file->Size = static_cast<std::int64_t>(info.st_size);
        file->Time = static_cast<std::int64_t>(info.st_mtime);
        *tail = file;
        tail = &file->Next;
    }
    win::BOOL result = win::TRUE;
    if (files) {
        auto* record = new FolderEntry;
        ClearFolderEntry(record);
        record->Direction = 0;
        // The folder of the first file stands for the whole record: "/home/ann/a.txt" gives
        // "/home/ann", and a name without a separator gives an empty path. Files from elsewhere
        // still carry their full path in Name.
        const std::size_t slash = files->Name.rfind(kLocalPathSeparator);
        record->SourcePath = record->RootPath = slash == std::string::npos ? std::string() : files->Name.substr(0, slash);
        record->TargetPath = record->LocalPath = remoteFolder;
        record->Files = record->CurrentFile = files;
        result = AddTransferEntries(record, site, startNow, win::TVI_ROOT);
    }
    // Folders are queued but not started, whatever startNow says.
    for (const std::string& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            QueueFolderUpload(path, remoteFolder, site, win::FALSE);
    }
    return result;
}

// The item passes to this method in every case. If it has no folder, or the list has no window, it
// is freed; otherwise its new row keeps it, even when the method later returns FALSE because the
// task is locked.
win::BOOL CBriskSearchListView::AddTaskItem(QueueItem* item, SiteInfo* site, win::BOOL startNow, std::int64_t taskId) {
    if (!item || !item->Folder || !m_queueList.GetSafeHwnd()) {
        if (item)
            FreeFolderList(item->Folder);
        delete item;
        return win::FALSE;
    }
    // A reference into the item, not a copy: the changes below reach the record that the row
    // keeps.
    FolderEntry& record = *item->Folder;
    const std::string text = MakeTaskName(record, true);
    win::HTREEITEM row = InsertRow(text, win::TVI_ROOT, record.State, item);
    record.QueueRow = row;
    record.NeedsListing = 1;
    item->TaskKind = kQueueTaskMirror;
    // An item that already has an id keeps it; taskId fills in just for zero.
    if (!item->TaskId)
        item->TaskId = taskId;
    item->RowKind = kQueueRowFolder;
    item->AccountItem = site ? site->TreeItem : nullptr;
    item->Site = site;
    ShowAccount(row, *item);
    ShowType(row, record.Direction, true);
    ShowFolderPaths(row, record);
    if (!startNow) {
        // The queue is saved with the new row before the scheduler is told. A refused submission
        // clears the flag and saves again, so that the row and the saved queue agree.
        if (g_saveQueue)
            g_saveQueue(*this);
        if (!SubmitSchedule(*item, item->SystemSession != 0)) {
            // The scheduler never got it: the row must not look scheduled.
            item->Scheduled = win::FALSE;
            ShowAccount(row, *item);
            if (g_saveQueue)
                g_saveQueue(*this);
        }
        return win::TRUE;
    }
    // The lock is taken before the command is built. If it is refused, the row stays in the queue
    // and FALSE tells that nothing was started.
    if (!LockQueueItem(item)) {
        ShowBusyText(text);
        return win::FALSE;
    }
    FtpCommand* command = NewTransferCommand(site, text);
    command->SessionKind = kTransferSession;
    command->OptionSource = 2;
    // The order of these five matters: ContinueRunningTask sets the overwrite prompt and the
    // remove prompt by their indexes, 3 and 4.
    command->OptionFlags = {item->MirrorRemove, item->MirrorAddNew, item->MirrorReplace, item->MirrorOverwritePrompt,
                            item->MirrorRemovePrompt};
    // Adding new files is the plain case. MirrorAddNew 1 with the other three at 0 gives 0;
    // clearing MirrorAddNew, or setting one of the others, gives 1.
    command->HasOptions = item->MirrorRemove || item->MirrorOverwritePrompt || item->MirrorReplace || !item->MirrorAddNew;
    command->OptionExtra = item->UseFilter;
    command->UploadOverwrite = item->UploadOverwrite;
    command->DownloadOverwrite = item->DownloadOverwrite;
    command->UploadPrompt = item->UploadPrompt;
    command->DownloadPrompt = item->DownloadPrompt;
    command->Folders = command->CurrentFolder = CloneFolderList(&record, false, false);
    command->Code = kFtpCmdTransfer;
    // The tree takes over the command, so it is not freed on this path. Without a tree nothing
    // would run the job, so the lock and the command are given up below and the row just waits.
    if (RERUTreeView* tree = Tree()) {
        tree->AddPendingCommand(item->AccountItem, command);
        return win::TRUE;
    }
    UnlockQueueItem(item);
    FreeFtpCommand(command);
    return win::TRUE;
}

// ---- jobs

FtpCommand* CBriskSearchListView::NewTransferCommand(SiteInfo* site, const std::string& name) {
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    RERUTreeView* tree = Tree();
    command->Notify = tree ? tree->GetSafeHwnd() : nullptr;
    command->Origin = win::AfxGetThread();
    // The command has a site of its own, so StartNewTask can change its host without altering the
    // account's record. It stays null when there is no site.
    command->Site = site ? CopySiteWithoutThreads(*site) : nullptr;
    command->OptionSource = 1;
    command->Caption = name;
    return command;
}

// Takes ownership of chain. FALSE means that the task was locked already; TRUE also covers the
// cases where the job could not start and the row was left waiting.
win::BOOL CBriskSearchListView::StartNewTask(win::HTREEITEM taskRow, FolderEntry* chain, SiteInfo* site,
                                             const std::string& name) {
    QueueItem* item = GetQueueItem(taskRow);
    // Locked before anything else, so that a task already in use is not sent a second time. Each
    // later path that starts nothing has to unlock it again.
    if (item && !LockQueueItem(item)) {
        ShowBusyText(m_queueList.GetItemText(taskRow));
        FreeFolderList(chain);
        return win::FALSE;
    }
    FtpCommand* command = NewTransferCommand(site, name);
    command->Folders = command->CurrentFolder = chain;
    command->SessionKind = kBrowseSession;
    command->Code = kFtpCmdTransfer;
    RERUTreeView* tree = Tree();
    win::HTREEITEM account = site ? site->TreeItem : nullptr;
    RERUThread* engine = tree && account ? tree->GetFTPThread(account, 0) : nullptr;
    // An existing connection is used when idle and connected. Otherwise the job is dropped and not
    // sent elsewhere, with a message just for the busy case.
    if (engine) {
        if (!engine->IsBusy() && engine->IsConnected()) {
            // The engine releases the lock when the job ends.
            engine->PostCommand(*command);
        } else {
            UnlockQueueItem(item);
            if (engine->IsBusy())
                win::AfxMessageBox("Access denied.  The connection is busy. Please retry later.",
                                   win::MB_ICONEXCLAMATION);
        }
        // PostCommand does not take over the command, so it is freed here whether or not it was
        // posted.
        FreeFtpCommand(command);
        return win::TRUE;
    }
    // With no connection, a new one is opened just for the account now shown in the tree, as the
    // logon needs its current folder. Otherwise the task is unlocked and stays queued.
    const bool shownAccount = tree && tree->GetAccountItem(tree->GetCurrentItem()) == account;
    if (!shownAccount || tree->GetCurrentPath().empty()) {
        UnlockQueueItem(item);
        FreeFtpCommand(command);
        return win::TRUE;
    }
    // Reconnect in the folder last shown, the transfer following the logon.
    command->Site->Host = HostWithFolder(*site, tree->GetCurrentPath());
    command->Code = kFtpCmdConnect;
    command->FollowUp = kFtpCmdTransfer;
    tree->StartConnection(account, command, 0);
    return win::TRUE;
}

// Sends the job for folders that a task under way has reported. It takes no lock, unlike
// StartNewTask, and puts both folder pointers into the command, which from then on answers for
// them.
win::BOOL CBriskSearchListView::ContinueRunningTask(FolderEntry* running, FolderEntry* current, SiteInfo* site,
                                                    RERUThread* engine, const QueueItem& parentItem,
                                                    const std::string& name) {
    FtpCommand* command = NewTransferCommand(site, name);
    command->Folders = running;
    command->CurrentFolder = current;
    command->Force = 1;
    // In quiet mode the job goes to the progress thread's connection and reports to the main
    // window, not to the tree.
    if (g_bQuietMode) {
        command->Notify = g_hMainWnd;
        command->SessionKind = kTransferSession;
        command->ReportResult = 1;
        RERUThread* job = g_pJobProgressThread ? g_pJobProgressThread->GetFTPThread() : nullptr;
        if (job && job->IsConnected()) {
            command->Code = kFtpCmdTransfer;
            job->PostCommand(*command);
            FreeFtpCommand(command);
            return win::TRUE;
        }
        command->Code = kFtpCmdConnect;
        command->FollowUp = kFtpCmdTransfer;
        // The message carries the bare pointer, so a successful post hands the command to the
        // receiving thread. It is freed here just when there is no such thread or the post fails.
        if (!g_pJobProgressThread ||
            !win::PostThreadMessage(g_pJobProgressThread->m_nThreadID, WM_FTP_START_SESSION,
                                    reinterpret_cast<win::WPARAM>(command), 0))
            FreeFtpCommand(command);
        return win::TRUE;
    }
    command->SessionKind = kBrowseSession;
    // Indexes 3 and 4 match the order in which AddTaskItem fills the flags; the other three keep
    // the values of a fresh command.
    command->OptionFlags[3] = parentItem.MirrorOverwritePrompt;
    command->OptionFlags[4] = parentItem.MirrorRemovePrompt;
    RERUTreeView* tree = Tree();
    win::HTREEITEM account = site ? site->TreeItem : nullptr;
    // The engine pointer came with a report and may be null or out of date. The tree must
    // recognise it as a connection of this account before IsConnected is called on it, so the
    // order of these tests matters.
    if (tree && tree->IsAccountConnection(account, engine) && engine->IsConnected()) {
        command->Code = kFtpCmdTransfer;
        engine->PostCommand(*command);
        FreeFtpCommand(command);
        return win::TRUE;
    }
    command->Code = kFtpCmdConnect;
    command->FollowUp = kFtpCmdTransfer;
    if (tree)
        tree->StartConnection(account, command, 0);
    else
        FreeFtpCommand(command);
    return win::TRUE;
}

// ---- the engine's reports

void CBriskSearchListView::ApplyFields(win::HTREEITEM row, QueueItem& item, const QueueStatusUpdate& update) {
    const std::uint32_t mask = update.Mask;
    if (mask & kQueueMaskStartTime) {
        item.StartedAt = update.StartTime;
        ShowTime(row, kQueueColStart, item.StartedAt);
    }
    if (mask & kQueueMaskEndTime) {
        item.FinishedAt = update.EndTime;
        ShowTime(row, kQueueColFinish, item.FinishedAt);
    }
    // The lock sits on the task's top row, where StartNewTask and AddTaskItem take it, so a report
    // about a file or sub-folder has to climb there first.
    if ((mask & kQueueMaskReleaseMutex) && !g_bQuietMode)
        UnlockQueueItem(GetQueueItem(GetTopLevelItem(row)));
    if (mask & kQueueMaskState) {
        item.State = update.State;
        // A quiet run of a task scheduled once ends its schedule.
        if (g_bQuietMode && !update.FileLevel && !m_queueList.GetParentItem(row) && item.Scheduled &&
            item.Type == 0) {
            // The row of a single-file task also receives the reports about its file. The
            // FileLevel test keeps those from ending the schedule before the task itself reports.
            item.Scheduled = win::FALSE;
            SetCellImage(row, kQueueColAccount, kQueueImageEmpty);
        }
        SetRowImage(row, item.State);
    }
    if (mask & kQueueMaskResult) {
        item.Result = update.Result;
        SetCell(row, kQueueColStatus, GetTransferErrorText(item.Result));
    }
    // Byte counts change a file's size just when the report is about a file and the row has one;
    // folder rows have no File to update.
    if ((mask & kQueueMaskBytes) && update.FileLevel && item.File) {
        item.File->Size = update.Bytes;
        SetCell(row, kQueueColSize, FormatNumberWithCommas64(static_cast<win::ULONGLONG>(update.Bytes)));
    }
}

// Acts on task rows alone, and just when the option to remove finished tasks is on; finished files
// and sub-folders stay until their task goes.
void CBriskSearchListView::RemoveDoneTask(win::HTREEITEM row, QueueItem& item) {
    if (!g_optFtpRemoveQueue || m_queueList.GetParentItem(row))
        return;
    // A task without a schedule goes entirely, and so does one of Type 0 in a quiet run, which
    // will not come again.
    if (!item.Scheduled || (g_bQuietMode && item.Type == 0)) {
        // Nothing could release the lock of a row that is gone.
        UnlockQueueItem(&item);
        m_queueList.DeleteItem(row);
        return;
    }
    // A task that stays scheduled keeps its row for the next run and loses just the rows below it.
    DeleteChildRows(row);
}

// Owns the update and deletes it at the end, whatever the kind. The result is 1 in every case,
// including a null update.
win::LRESULT CBriskSearchListView::OnTransferStatus(win::WPARAM kind, QueueStatusUpdate* update) {
    if (!update)
        return 1;
    const win::HTREEITEM row = update->QueueRow;
    // The row may have been removed while the engine was working, in which case there is no item:
    // field changes are dropped and reported folders are freed.
    QueueItem* item = GetQueueItem(row);
    if (kind == kQueueAddFolders) {
        FolderEntry* folders = update->NewFolders;
        FolderEntry* running = update->ParentFolder;
        // Both lists change owner below, so the update lets go of them before it is deleted.
        update->NewFolders = update->ParentFolder = nullptr;
        if (item)
            AddTransferEntries(folders, item->Site, win::TRUE, row, update->Engine, running);
        else
            FreeHandedFolders(running, folders);
    } else if (item && kind == kQueueUpdateFields) {
        ApplyFields(row, *item, *update);
    } else if (item && kind == kQueueRemoveRow) {
        RemoveDoneTask(row, *item);
    }
    delete update;
    return 1;
}
