// The queue list's side of the queue file: rows into records and back,
// loading, saving, the quiet run's merge, and the "Save &Queue..." and
// "&Load Queue..." commands. The rows are the queue bar's (QueueRows).
#include <cstring>

#include <strings.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "ftpclient/queuefile.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"

namespace {

constexpr const char* kQueueDialogTitle = "Get List";
constexpr const char* kQueueDialogFilter = "Data (*.DAT)|*.dat|All files (*.*)|*.*|";
// The profile section where both commands keep the last chosen file ("List") and its folder
// ("Dir"), so saving and loading start from the same place.
constexpr const char* kQueueProfileSection = "Queue";

std::string PathOrDefault(const std::string& path) {
    return path.empty() ? DefaultQueueFilePath() : path;
}

// Only for an item that no row has taken: once InsertRow succeeds the row owns it, and freeing it
// here too would free it twice.
void FreeItem(QueueItem* item) {
    FreeFileList(item->File);
    FreeFolderList(item->Folder);
    delete item;
}

// Appends the row's own record before those of its children, recursing through
// SerializeQueueItems. Loading relies on this order, because AddRecordToQueue looks for a parent
// among the rows already inserted.
bool SerializeRow(QueueRows& rows, win::HTREEITEM row, std::vector<QueueRecordBytes>& out,
                  std::string* tooLong) {
    const QueueItem* item = rows.GetQueueItem(row);
    if (!item)
        return false;
    QueueFileRecord record;
    if (item->Site)
        record.AccountName = item->Site->FullName;
    record.TreePath = rows.GetItemTreePath(row);
    QueueItemToRecord(record, *item);
    // The reference points into the vector and is good only until the next append, so the record
    // is encoded before the children are visited. A failed encoding leaves this entry in place, so
    // the callers drop the whole vector on false.
    QueueRecordBytes& bytes = out.emplace_back();
    if (!EncodeQueueRecord(record, bytes, tooLong))
        return false;
    const win::HTREEITEM child = rows.GetFirstChild(row);
    return !child || SerializeQueueItems(rows, child, out, tooLong);
}

// The rights of the site refuse the task's direction: logs why.
bool RightsRefuse(const SiteInfo& site, const QueueFileRecord& record) {
    // Direction 1 is a download and any other value counts as an upload. The rights bits tested
    // are denials: a set bit refuses.
    const bool download = record.Direction == 1;
    const std::uint32_t refused = download ? kRightNoDownload : kRightNoUpload;
    if (!(site.Rights & refused))
        return false;
    const std::string what = download ? "download" : "upload";
    TheApp().WriteLog("There is no " + what + " permission for \"" + record.TaskName + "\".\r\n", std::string());
    return true;
}

// A quiet run's task: its first record is the first with the id and the
// task file; its run goes on while the id stays.
bool LoadTask(QueueRows& rows, const std::vector<QueueRecordBytes>& stored, const QueueTaskToLoad& task) {
    bool found = false;
    // Stored ids 7, 7, 9, 7 with task 7 load the first two records and stop at the 9; the last 7
    // is not part of the run. A record that cannot be decoded is skipped without ending the run.
    for (const QueueRecordBytes& bytes : stored) {
        const std::optional<QueueFileRecord> record = DecodeQueueRecord(bytes);
        if (!record)
            continue;
        if (!found) {
            // The task file is compared only while looking for the start of the run; after that
            // the id alone decides.
            if (record->TaskId != task.taskId || ::strcasecmp(record->TaskFile.c_str(), task.taskFile.c_str()) != 0)
                continue;
            // Only a record with a folder record has a direction to check.
            if (!record->SourcePath.empty() && RightsRefuse(*task.site, *record))
                return false;
            g_strJobName = record->TaskName;
            found = true;
        } else if (record->TaskId != task.taskId) {
            break;
        }
        // The first row is asked for again each time because the list starts empty: it is null
        // until the first top-level record has made a row.
        AddRecordToQueue(rows, rows.GetFirstRow(), *record, task.site);
    }
    return found;
}

void LoadAll(QueueRows& rows, QueueAccounts& accounts, const std::vector<QueueRecordBytes>& stored) {
    for (const QueueRecordBytes& bytes : stored) {
        const std::optional<QueueFileRecord> record = DecodeQueueRecord(bytes);
        if (!record)
            continue;
        const win::HTREEITEM account = accounts.FindItemByDisplayPath(record->AccountName);
        SiteInfo* site = account ? accounts.GetSiteRecord(account) : nullptr;
        if (!site)
            site = accounts.UnknownAccount(record->AccountName);
        if (!site)
            continue;
        AddRecordToQueue(rows, rows.GetFirstRow(), *record, site);
    }
}

// The common dialog of both commands; the chosen path, or empty.
std::string ChooseQueueFile(win::HWND owner, bool save) {
    win::FileDialogSpec spec;
    spec.save = save ? win::TRUE : win::FALSE;
    spec.owner = owner;
    spec.title = kQueueDialogTitle;
    spec.filter = kQueueDialogFilter;
    spec.defaultExtension = "dat";
    // Until a file has been chosen once, the name field starts with the pattern "*.dat".
    spec.fileName = TheApp().GetProfileString(kQueueProfileSection, "List", "*.dat");
    spec.initialFolder = TheApp().GetProfileString(kQueueProfileSection, "Dir", GetListsFolder().c_str());
    spec.flags = win::OFN_HIDEREADONLY | win::OFN_EXPLORER | win::OFN_NODEREFERENCELINKS |
                 (save ? win::OFN_OVERWRITEPROMPT : win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST);
    // A cancelled dialog returns before the profile is written, so the remembered file and folder
    // stay.
    if (!win::RunFileDialog(spec))
        return {};
    TheApp().WriteProfileString(kQueueProfileSection, "List", spec.fileName.c_str());
    // "/data/lists/a.dat" is remembered whole as "List", with "/data/lists" as "Dir".
    const std::size_t slash = spec.fileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : spec.fileName.substr(0, slash);
    TheApp().WriteProfileString(kQueueProfileSection, "Dir", folder.c_str());
    return spec.fileName;
}

} // namespace

bool SerializeQueueItems(QueueRows& rows, win::HTREEITEM first, std::vector<QueueRecordBytes>& out,
                         std::string* tooLong) {
    // Siblings are walked in a loop and only children recurse, so the call depth follows the depth
    // of the tree, not the number of rows.
    for (win::HTREEITEM row = first; row; row = rows.GetNextSibling(row)) {
        if (!SerializeRow(rows, row, out, tooLong))
            return false;
    }
    return true;
}

// The new item belongs to this function until a row takes it; every path that ends without a row
// frees it.
win::HTREEITEM AddRecordToQueue(QueueRows& rows, win::HTREEITEM first, const QueueFileRecord& record,
                                SiteInfo* site) {
    auto* item = new QueueItem{};
    item->AccountItem = site ? site->TreeItem : nullptr;
    item->Site = site;
    if (!RecordToQueueItem(*item, record)) {
        FreeItem(item);
        return nullptr;
    }
    win::HTREEITEM parent = nullptr;
    std::string name = record.TreePath;
    // "Job\sub\a.txt" is cut at its last backslash: the parent is searched as "Job\sub" and the
    // row is named "a.txt". A path without a backslash is a top-level row. A record whose parent
    // is not in the list is dropped.
    if (const std::size_t cut = record.TreePath.find_last_of('\\'); cut != std::string::npos) {
        parent = first ? rows.FindRowByStoredPath(first, record.TreePath.substr(0, cut), record.TaskId) : nullptr;
        if (!parent) {
            FreeItem(item);
            return nullptr;
        }
        name = record.TreePath.substr(cut + 1);
    }
    win::HTREEITEM row = nullptr;
    // The row kind must agree with the records the item really has; a combination that fits no
    // branch leaves row null, and the item is freed below. The item's state doubles as the row's
    // image index.
    if (item->RowKind == kQueueRowFolder && item->Folder) {
        row = rows.InsertRow(parent, name, item->State, item);
        item->Folder->QueueRow = row;
        // Only a top-level row can be shown as a mirror task; a subfolder row passes false even
        // when its task kind is mirror.
        rows.FillTaskRow(row, !parent && item->TaskKind == kQueueTaskMirror);
    } else if (item->RowKind == kQueueRowSingleFile && item->Folder && item->File) {
        row = rows.InsertRow(parent, name, item->State, item);
        item->File->Work4 = row;
        item->Folder->QueueRow = row;
        rows.FillSingleFileRow(row);
    } else if (item->RowKind == kQueueRowFile && item->File && parent) {
        // The parent's folder record is checked before inserting, because FillFileRow takes it by
        // reference and a row already inserted would own the item.
        const QueueItem* parentItem = rows.GetQueueItem(parent);
        if (parentItem && parentItem->Folder) {
            row = rows.InsertRow(parent, name, item->State, item);
            item->File->Work4 = row;
            rows.FillFileRow(row, *parentItem->Folder);
        }
    }
    if (!row)
        FreeItem(item);
    return row;
}

bool LoadQueue(QueueRows& rows, QueueAccounts& accounts, const std::string& path, const QueueTaskToLoad* task) {
    const std::optional<std::vector<QueueRecordBytes>> stored = ReadQueueFile(PathOrDefault(path));
    if (!stored)
        return false;
    // Rows are deleted only after the file has been read, so a failed read keeps the list. A
    // readable file with no records does empty it.
    rows.DeleteAllRows();
    if (stored->empty())
        return false;
    if (task && task->site)
        return LoadTask(rows, *stored, *task);
    LoadAll(rows, accounts, *stored);
    // False is also the answer after a full load; true is kept for a task that was found.
    return false;
}

bool SaveQueue(QueueRows& rows, const std::string& path) {
    const std::string file = PathOrDefault(path);
    if (rows.GetRowCount() == 0) {
        DeleteQueueFile(file);
        return true;
    }
    std::vector<QueueRecordBytes> records;
    // Reserving for the rows of all levels avoids moving the 9,320-byte records as the vector
    // grows; 100 rows take 932,000 bytes.
    records.reserve(rows.GetRowCount());
    // All rows are serialized before the file is touched, so a text that does not fit leaves the
    // stored queue as it was.
    if (!SerializeQueueItems(rows, rows.GetFirstRow(), records) || !WriteQueueFile(file, records)) {
        win::AfxMessageBox(kQueueSaveFailedText, win::MB_OK | win::MB_ICONSTOP);
        return false;
    }
    return true;
}

bool MergeQueueRows(QueueRows& rows, const std::string& path) {
    const win::HTREEITEM first = rows.GetFirstRow();
    const QueueItem* task = first ? rows.GetQueueItem(first) : nullptr;
    if (!task)
        return false;
    std::vector<QueueRecordBytes> records;
    if (!SerializeQueueItems(rows, first, records))
        return false;
    // The length is bounded by the array's size, so a task file that fills its field without a
    // terminator is not read past the end.
    return MergeQueueFile(PathOrDefault(path), records, task->TaskId,
                          std::string(task->TaskFile, ::strnlen(task->TaskFile, sizeof task->TaskFile)));
}

bool IsAnyItemHeld(QueueRows& rows) {
    // Only top-level rows are visited, since the lock is held by the task row's item.
    for (win::HTREEITEM row = rows.GetFirstRow(); row; row = rows.GetNextSibling(row)) {
        const QueueItem* item = rows.GetQueueItem(row);
        if (item && item->Held)
            return true;
    }
    return false;
}

void OnSaveQueue(QueueRows& rows, win::HWND owner) {
    const std::string path = ChooseQueueFile(owner, true);
    if (!path.empty())
        SaveQueue(rows, path);
}

void OnLoadQueue(QueueRows& rows, QueueAccounts& accounts, win::HWND owner) {
    // Loading deletes every row and frees its item, which must not happen to a task that is still
    // held.
    if (IsAnyItemHeld(rows)) {
        win::AfxMessageBox(kQueueBusyText, win::MB_OK | win::MB_ICONEXCLAMATION);
        return;
    }
    if (win::AfxMessageBox(kQueueSaveBeforeLoadText, win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES)
        OnSaveQueue(rows, owner);
    // After a save this dialog starts from the file just chosen, because ChooseQueueFile has
    // stored it in the profile.
    const std::string path = ChooseQueueFile(owner, false);
    if (!path.empty())
        LoadQueue(rows, accounts, path);
}
