// The remote list's operations: downloading the selection (now or queued),
// deleting, renaming in place, moving and changing permissions on the
// server, listing the shown folder again, the account's default folder and
// the marks of the FTP tag list. Every command reaches the server by the
// list's command rule; transfers go to the queue bar.
#include "ftpclient/remotelist.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/mainframe_commands.h"
#include "filemanager/browsefolderdlg.h"
#include "filemanager/dragstate.h"
#include "filemanager/ftpviewdrag.h"
#include "filemanager/getnamedlg.h"
#include "filemanager/shellfunctions.h"
#include "filemanager/taglists.h"
#include "ftpclient/accountstree.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/pathtext.h"
#include "ftpengine/ui/reruchmod.h"
#include "platform/base/modal.h"
#include "shared/remotename.h"

namespace {

constexpr const char* kNoDownloadRight = "There is no download permission.";
constexpr const char* kNoCommandRight = "There is no permission for FTP command.";

// The copy holds just the four fields set here. Next is left out, so the new entry is not tied to
// the list's own chain and the caller links it into a new one. ClearFileEntry has to run first,
// since it would wipe the fields set after it.
FileEntry* CopyOfRow(const FileEntry& entry) {
    auto* copy = new FileEntry;
    ClearFileEntry(copy);
    copy->Name = entry.Name;
    copy->Size = entry.Size;
    copy->Time = entry.Time;
    copy->IsFolder = entry.IsFolder;
    return copy;
}

// Both pairs of paths start out equal: source and root on the server, target and local path on
// this side. The record has no files and no listing flags yet; BuildDownloadFolders adds whichever
// fits.
FolderEntry* NewDownloadRecord(const std::string& remote, const std::string& local) {
    auto* record = new FolderEntry;
    ClearFolderEntry(record);
    record->Direction = 1;
    record->SourcePath = record->RootPath = remote;
    record->TargetPath = record->LocalPath = local;
    return record;
}

} // namespace

// The search starts before row 0 and each hit is the start of the next search, until a negative
// index ends it. The result is a snapshot of row numbers, empty when nothing is selected.
std::vector<int> RERUView::SelectedRows() const {
    std::vector<int> rows;
    for (int row = GetNextItem(-1, win::LVNI_SELECTED); row >= 0; row = GetNextItem(row, win::LVNI_SELECTED))
        rows.push_back(row);
    return rows;
}

// Server paths are joined with '/', whatever the local system uses; the local side of a download
// takes kLocalPathSeparator instead.
std::string RERUView::FolderPathOf(const std::string& name) const {
    return JoinPathParts(m_strCurrentPath, name, '/');
}

// True means refused, and the user has then been told. A missing tree or no shown item counts as
// refused too. Callers test for an empty selection first, so a command without rows ends without a
// message.
bool RERUView::RefuseWithoutCommandRight() {
    RERUTreeView* tree = TheFtpTree();
    if (tree && m_hShownItem && tree->IsCommandAllowed(m_hShownItem))
        return false;
    win::AfxMessageBox(kNoCommandRight, win::MB_ICONERROR);
    return true;
}

// ---- downloads

FolderEntry* RERUView::BuildDownloadFolders(const std::string& localFolder) {
    // Builds a chain of records: one for all selected files together, then one per selected
    // folder. Selecting a.txt, b.txt and the folder docs gives two records, the first holding
    // a.txt and b.txt, the second for docs.
    RERUTreeView* tree = TheFtpTree();
    const SiteInfo* site = tree && m_hShownItem ? tree->GetSiteRecord(m_hShownItem) : nullptr;
    FileEntry* files = nullptr;
    // The tail points at the link to fill next, first the head and then the last entry's Next, so
    // entries are appended in row order without a special case for the first.
    FileEntry** fileTail = &files;
    std::vector<const FileEntry*> folders;
    for (int row : SelectedRows()) {
        const FileEntry* entry = GetRowEntry(row);
        if (!entry)
            continue;
        // The name becomes a local file or folder name below localFolder.
        if (!IsSafeRemoteName(entry->Name)) {
            // A refused name is logged and left out; the rest of the selection still downloads.
            LogRefusedRemoteName(site, entry->Name);
            continue;
        }
        if (entry->IsFolder) {
            // Folders are set aside so that the record with the loose files comes first in the
            // chain, wherever the folders stand among the rows.
            folders.push_back(entry);
            continue;
        }
        FileEntry* copy = CopyOfRow(*entry);
        copy->IsFolder = 0;
        *fileTail = copy;
        fileTail = &copy->Next;
    }
    FolderEntry* first = nullptr;
    FolderEntry** tail = &first;
    // A selection of folders alone gets no files record, so an empty one is never put in the
    // chain.
    if (files) {
        FolderEntry* record = NewDownloadRecord(m_strCurrentPath, localFolder);
        record->Files = record->CurrentFile = files;
        *tail = record;
        tail = &record->Next;
    }
    for (const FileEntry* folder : folders) {
        FolderEntry* record = NewDownloadRecord(FolderPathOf(folder->Name),
                                                JoinPathParts(localFolder, folder->Name, kLocalPathSeparator));
        // The folder's contents are not known here, so its record carries no files, only the marks
        // that it must be listed and followed into its subfolders.
        record->NeedsListing = 1;
        record->Recursive = 1;
        *tail = record;
        tail = &record->Next;
    }
    // Null when no row was usable, for example when every selected name was refused. The caller
    // has to test for that before queueing.
    return first;
}

// Without a tree, a shown item or a selection this returns silently; a missing download right is
// reported. The right is checked before any record is allocated, so a refusal leaves nothing to
// free.
void RERUView::QueueSelectionDownload(const std::string& localFolder, bool startNow) {
    RERUTreeView* tree = TheFtpTree();
    if (!tree || !m_hShownItem || GetSelectedCount() == 0)
        return;
    if (!tree->IsDownloadAllowed(m_hShownItem)) {
        win::AfxMessageBox(kNoDownloadRight, win::MB_ICONERROR);
        return;
    }
    SiteInfo* site = tree->GetSiteRecord(m_hShownItem);
    FolderEntry* records = BuildDownloadFolders(localFolder);
    if (!records)
        return;
    // The whole chain is handed over here and must not be used afterwards. startNow is what
    // separates the download commands from their queue versions.
    tree->QueueTransferRecords(records, site, startNow);
}

// The dialog opens at the local tree's folder, or at the last folder chosen here when the tree
// gives none.
void RERUView::AskFolderAndDownload(bool startNow) {
    std::string start;
    if (!GetLocalTreePathNoRoot(start) || start.empty())
        start = TheApp().GetProfileString("APP", "Download dir", "");
    const std::string folder =
        BrowseForFolder("Select a Folder to Download to", std::string(), start, 1, GetSafeHwnd());
    // An empty path means no folder was chosen; the remembered folder then stays as it was.
    if (folder.empty())
        return;
    const std::string chosen = folder; // the browser's buffer is shared
    // The choice is remembered before the download is queued, so it is kept even when
    // QueueSelectionDownload refuses for want of the right.
    TheApp().WriteProfileString("APP", "Download dir", chosen.c_str());
    QueueSelectionDownload(chosen, startNow);
}

// The default folder is used only when the shown item has a site record and the folder is not
// empty. In the other cases the user is asked, so the command still works for an account without a
// default.
void RERUView::DownloadToDefaultFolder(bool startNow) {
    RERUTreeView* tree = TheFtpTree();
    if (tree && m_hShownItem && tree->GetSiteRecord(m_hShownItem)) {
        const std::string folder = tree->GetDefaultDownloadFolder();
        if (!folder.empty()) {
            QueueSelectionDownload(folder, startNow);
            return;
        }
    }
    AskFolderAndDownload(startNow);
}

// ---- server commands

void RERUView::DeleteSelection() {
    // The rows are sent as one command: a folder record whose Files chain lists the selected
    // entries by bare name, with the shown folder in Arg1 as the place they belong to.
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || RefuseWithoutCommandRight())
        return;
    std::string question;
    // A single row is named in the question, and a folder is announced with its contents. Several
    // rows are given by their number only, without saying whether folders are among them.
    if (rows.size() == 1) {
        const FileEntry* entry = GetRowEntry(rows[0]);
        const std::string name = entry ? entry->Name : GetItemText(rows[0], 0);
        question = entry && entry->IsFolder
                       ? "Are you sure you want to remove the folder " + name + " and all its contents?"
                       : "Are you sure you want to delete " + name + "?";
    } else {
        question = "Are you sure you want to delete these " + std::to_string(rows.size()) + " items?";
    }
    if (win::AfxMessageBox(question.c_str(), win::MB_YESNO | win::MB_ICONQUESTION) != win::IDYES)
        return;
    auto* folder = new FolderEntry;
    ClearFolderEntry(folder);
    folder->Work1 = 1;
    FileEntry** tail = &folder->Files;
    for (int row : rows) {
        if (const FileEntry* entry = GetRowEntry(row)) {
            *tail = CopyOfRow(*entry);
            tail = &(*tail)->Next;
        }
    }
    // The current file starts at the head of the chain, so it can be set only after the loop has
    // filled Files.
    folder->CurrentFile = folder->Files;
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->Arg1 = m_strCurrentPath;
    // The record is the command's only folder, hence first and current at once. After SendCommand
    // neither is touched here again.
    command->Folders = command->CurrentFolder = folder;
    SendCommand(command, kFtpCmdDeleteFiles);
}

// In the list control's convention TRUE cancels the edit, so the test is turned round: a usable
// connection answers FALSE and lets the edit begin.
win::BOOL RERUView::OnBeginLabelEdit(int) {
    return IsConnectionUsable() ? win::FALSE : win::TRUE;
}

// A null text means the edit was cancelled. FALSE is returned on every path, also after the
// command was sent, so the control never takes over the typed text itself.
win::BOOL RERUView::OnEndLabelEdit(int index, const std::string* text) {
    if (!text || text->empty() || m_bBusy)
        return win::FALSE;
    const FileEntry* entry = GetRowEntry(index);
    const std::string oldName = entry ? entry->Name : GetItemText(index, 0);
    // The comparison is case-sensitive: changing readme to README does send a rename. It stands
    // before the right check, so leaving the name as it was brings up no message.
    if (*text == oldName || RefuseWithoutCommandRight())
        return win::FALSE;
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->Arg1 = oldName;
    command->Arg2 = *text;
    // The row keeps its old text until the next listing shows the new name.
    SendCommand(command, kFtpCmdRename);
    return win::FALSE;
}

void RERUView::MoveSelection() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || RefuseWithoutCommandRight())
        return;
    RERUTreeView* tree = TheFtpTree();
    CGetNameDlg dialog(GetSafeHwnd());
    // The folder selected in the tree is proposed as the target, and "/" when there is none.
    dialog.m_strText = tree ? tree->GetSelectedRemotePath() : std::string();
    if (dialog.m_strText.empty())
        dialog.m_strText = "/";
    // A target emptied by the user ends the move just as Cancel does, so Arg2 is never empty.
    if (dialog.DoModal() != win::IDOK || dialog.m_strText.empty())
        return;
    auto* names = new std::vector<std::string>;
    for (int row : rows) {
        const FileEntry* entry = GetRowEntry(row);
        // Bare names go into the list here, whereas MoveDroppedEntries sends full paths. A row
        // without an entry gives the text of its name cell.
        names->push_back(entry ? entry->Name : GetItemText(row, 0));
    }
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->NameList = names;
    command->Arg2 = dialog.m_strText;
    SendCommand(command, kFtpCmdMoveFiles);
}

// The drop has already settled the target, so there is no dialog. The names are those of the
// current selection, not something carried by the drag.
void RERUView::MoveDroppedEntries(const std::string& targetFolder) {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || RefuseWithoutCommandRight())
        return;
    auto* names = new std::vector<std::string>;
    for (int row : rows) {
        const FileEntry* entry = GetRowEntry(row);
        names->push_back(FolderPathOf(entry ? entry->Name : GetItemText(row, 0)));
    }
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->NameList = names;
    command->Arg2 = targetFolder;
    SendCommand(command, kFtpCmdMoveFiles);
}

void RERUView::OnBeginDrag(int, win::POINT, win::BOOL rightButton) {
    if (GetSelectedCount() == 0)
        return;
    // Both flags must be set before the drag starts, because code that runs during the drag can
    // read them. m_bDragging is true just for the length of the call below.
    g_rightButtonDrag = rightButton != win::FALSE;
    m_bDragging = true;
    // The drag carries this list's window handle, not the entries; the selection stays in the list
    // and is read from there on the drop.
    StartFtpViewDrag(win::CF_FTPLISTDRAG, reinterpret_cast<win::LONG_PTR>(GetSafeHwnd()));
    m_bDragging = false;
}

// Works on the first selected row only, even when more are selected.
void RERUView::ChmodFirstSelected() {
    const int row = FirstSelected();
    if (row < 0 || RefuseWithoutCommandRight())
        return;
    REruChmod dialog(GetSafeHwnd());
    const FileEntry* entry = GetRowEntry(row);
    // OK without a look keeps the file's mode as listed.
    if (entry)
        dialog.StartFromMode(entry->Permissions);
    if (dialog.DoModal() != win::IDOK)
        return;
    // The entry is looked up again instead of reusing the pointer: the modal dialog runs a message
    // loop, and a listing shown meanwhile could have replaced the entries.
    entry = GetRowEntry(row);
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->Arg1 = entry ? entry->Name : GetItemText(row, 0);
    command->Arg2 = dialog.Permission;
    SendCommand(command, kFtpCmdChmod);
}

void RERUView::RefreshList() {
    RERUTreeView* tree = TheFtpTree();
    if (!tree || !m_hShownItem)
        return;
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->Arg1 = m_strCurrentPath;
    // With a session the shown folder is listed by an explicit command; without one the command
    // code is 0 and Arg1 still carries the path. Exactly one of the two calls runs, so the command
    // is sent once.
    if (tree->GetFTPThread(m_hShownItem, 0)) {
        SendCommand(command, kFtpCmdListFolder);
        return;
    }
    // A new session lists its start folder, the shown one: no follow-up.
    SendCommand(command, 0);
}

void RERUView::SetDefaultFtpFolder() {
    const int row = FirstSelected();
    const FileEntry* entry = row >= 0 ? GetRowEntry(row) : nullptr;
    RERUTreeView* tree = TheFtpTree();
    // The password check stands last, so the user is not troubled with it when the first selected
    // row is no folder or has no entry.
    if (!tree || !entry || !entry->IsFolder || m_strCurrentPath.empty() || !CheckProtectionPassword())
        return;
    tree->SetDefaultFtpFolder(m_hShownItem, FolderPathOf(entry->Name));
}

// ---- marks

void RERUView::MarkSelection(bool mark) {
    // A mark lives in two places, the entry's flag that the row shows and the FTP tag list, and
    // both are changed together here. The tag path is built from the item's display path and the
    // entry's name.
    RERUTreeView* tree = TheFtpTree();
    if (!tree || !m_hShownItem)
        return;
    const std::string folder = tree->GetItemDisplayPath(m_hShownItem);
    for (int row : SelectedRows()) {
        // The row's own record is needed here because GetRowEntry hands out a read-only entry.
        auto* record = reinterpret_cast<Row*>(GetItemData(row));
        if (!record || !record->entry)
            continue;
        record->entry->Marked = mark ? 1 : 0;
        const std::string path = FtpTagPath(folder, record->entry->Name);
        if (mark)
            AddFtpTag(path);
        else
            RemoveFtpTag(path);
        RedrawItems(row, row);
    }
}

// One unmarked row is enough to mark the whole selection; only a fully marked one is unmarked.
// With two of three rows marked, the first call marks the third and the next call clears all
// three.
void RERUView::ToggleMark() {
    for (int row : SelectedRows()) {
        const FileEntry* entry = GetRowEntry(row);
        if (entry && !entry->Marked) {
            MarkSelection(true);
            return;
        }
    }
    MarkSelection(false);
}

// Clears the flags of all rows, selected or not, and repaints just those that change. Unlike
// MarkSelection it does not touch the tag list.
void RERUView::ClearAllMarks() {
    for (int row = 0; row < GetItemCount(); ++row) {
        auto* record = reinterpret_cast<Row*>(GetItemData(row));
        if (record && record->entry && record->entry->Marked) {
            record->entry->Marked = 0;
            RedrawItems(row, row);
        }
    }
}

void RERUView::SelectMarked() {
    std::vector<int> marked;
    for (int row = 0; row < GetItemCount(); ++row) {
        const FileEntry* entry = GetRowEntry(row);
        if (entry && entry->Marked)
            marked.push_back(row);
    }
    // Index -1 addresses all rows, so the old selection is dropped before the marked rows are
    // selected. With no marked row the selection simply ends up empty.
    SetItemState(-1, 0, win::LVIS_SELECTED);
    if (marked.empty())
        return;
    // Override cursors stack, so each set needs its restore; a return added between the two would
    // leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (QWidget* widget = GetWidget())
        widget->setFocus();
    for (int row : marked)
        SetItemState(row, win::LVIS_SELECTED, win::LVIS_SELECTED);
    QApplication::restoreOverrideCursor();
    ShowSelectionStatus();
}

// ---- routing

win::BOOL RERUView::OnOperationCommand(win::UINT id) {
    // TRUE means the command was handled here, even if it had nothing to do; FALSE lets the caller
    // look elsewhere. Commands that concern the account and not the rows are passed to the tree.
    switch (id) {
    case kCmdDownload: DownloadToDefaultFolder(true); break;
    case kCmdQueueDownload: DownloadToDefaultFolder(false); break;
    case kCmdSelectDownloadTo: AskFolderAndDownload(true); break;
    case kCmdSelectQueueDownloadTo: AskFolderAndDownload(false); break;
    case kCmdDelete: DeleteSelection(); break;
    case kCmdRename:
        // This only opens the edit field. OnBeginLabelEdit can still cancel it, and the rename
        // itself is sent from OnEndLabelEdit.
        if (const int row = FirstSelected(); row >= 0)
            EditLabel(row);
        break;
    case kCmdMoveTo: MoveSelection(); break;
    case kCmdChmod: ChmodFirstSelected(); break;
    case kCmdRefresh: RefreshList(); break;
    case kCmdSetDefaultFtpFolder: SetDefaultFtpFolder(); break;
    case kCmdMark: MarkSelection(true); break;
    case kCmdUnmark: MarkSelection(false); break;
    case kCmdSelectMarked: SelectMarked(); break;
    case kCmdToggleMark: ToggleMark(); break;
    case kCmdDisconnect:
        if (RERUTreeView* tree = TheFtpTree(); tree && m_hShownItem)
            tree->Disconnect(m_hShownItem);
        break;
    case kCmdUploadFolder:
    case kCmdQueueUploadFolder:
        if (const int row = FirstSelected(); row >= 0) {
            // Below the first selected row, taken as a folder.
            if (RERUTreeView* tree = TheFtpTree())
                tree->OnUploadFolderCommand(id, FolderPathOf(GetItemText(row, 0)));
            break;
        }
        // Nothing is selected, so the test for a selected row below fails as well and the command
        // ends at the tree.
        [[fallthrough]];
    case kCmdUploadFiles:
    case kCmdQueueUploadFiles:
        if (const int row = FirstSelected(); row >= 0) {
            // Into the first selected row when it is a folder, else into the shown folder.
            RERUTreeView* tree = TheFtpTree();
            const FileEntry* entry = GetRowEntry(row);
            if (!tree || !m_hShownItem)
                break;
            win::HTREEITEM target = m_hShownItem;
            if (entry && entry->IsFolder)
                target = tree->AddRemoteFolderPath(entry->Name, m_hShownItem);
            // No target means the folder's tree item could not be had; the files are then not sent
            // to the shown folder instead.
            if (target)
                tree->OnUploadFilesCommand(id, target);
            break;
        }
        // Without a selected row the tree decides the target from its own selection.
        [[fallthrough]];
    case kCmdConnect:
    case kCmdCaching:
    case kCmdQuote:
    case kCmdHelp:
    case kCmdNewRemoteFolder:
        if (RERUTreeView* tree = TheFtpTree())
            return tree->OnTreeCommand(id);
        return win::FALSE;
    default: return win::FALSE;
    }
    return win::TRUE;
}

win::BOOL RERUView::OnUpdateOperationCommand(win::UINT id, win::BOOL& enabled) {
    // The return value says whether the id belongs to this list, and enabled carries the state.
    // The two must not be mixed up: a disabled command still returns TRUE.
    const bool selection = GetSelectedCount() > 0;
    switch (id) {
    case kCmdDownload:
    case kCmdQueueDownload:
    case kCmdSelectDownloadTo:
    case kCmdDelete:
    case kCmdMoveTo:
    case kCmdChmod: enabled = selection && IsConnectionUsable(); break;
    // These need rows but no usable connection: marking is local, and this download is only put in
    // the queue.
    case kCmdSelectQueueDownloadTo:
    case kCmdMark:
    case kCmdUnmark:
    case kCmdToggleMark: enabled = selection; break;
    case kCmdRename:
    case kCmdSelectMarked: enabled = win::TRUE; break;
    case kCmdRefresh: enabled = GetItemCount() > 0 && IsConnectionUsable(); break;
    case kCmdSetDefaultFtpFolder: {
        if (m_bBusy)
            return win::TRUE; // left as it was
        const int row = FirstSelected();
        const FileEntry* entry = row >= 0 ? GetRowEntry(row) : nullptr;
        enabled = entry && entry->IsFolder;
        break;
    }
    case kCmdConnect: enabled = win::TRUE; break;
    case kCmdDisconnect: {
        RERUTreeView* tree = TheFtpTree();
        RERUThread* engine = tree && m_hShownItem ? tree->GetFTPThread(m_hShownItem, 0) : nullptr;
        // Disconnecting is offered only for an engine that is connected and idle. Passing 0 and
        // testing for null covers an item without a session.
        enabled = engine && engine->IsConnected() && !engine->IsBusy();
        break;
    }
    case kCmdUploadFolder:
    case kCmdQueueUploadFolder:
    case kCmdUploadFiles:
    case kCmdQueueUploadFiles:
        if (selection) {
            // Queueing an upload works without a connection, while an immediate upload needs a
            // usable one. Without a selection the tree answers, matching the route in
            // OnOperationCommand.
            enabled = id == kCmdQueueUploadFolder || id == kCmdQueueUploadFiles || IsConnectionUsable();
            break;
        }
        [[fallthrough]];
    case kCmdCaching:
    case kCmdQuote:
    case kCmdHelp:
    case kCmdNewRemoteFolder:
        if (RERUTreeView* tree = TheFtpTree())
            return tree->OnUpdateTreeCommand(id, enabled);
        enabled = win::FALSE;
        break;
    default: return win::FALSE;
    }
    return win::TRUE;
}
