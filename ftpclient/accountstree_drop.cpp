// The accounts tree as a drop target and the upload routines that drops,
// the tree's upload commands and the editors' Quick Publish share: lists of
// local paths become the queue bar's transfer entries, with 64-bit sizes.
#include <sys/stat.h>

#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "filemanager/dragstate.h"
#include "filemanager/ftpviewdrag.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/accountstree_droptarget.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/zipdlg.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/pathtext.h"
#include "core/app.h"
#include "platform/base/dataobject.h"
#include "platform/base/filedropmime.h"
#include "platform/base/modal.h"
#include "platform/ui/framewnd.h"

namespace {

constexpr const char* kNoUploadRight = "There is no upload permission.";
constexpr const char* kNoCommandRightText = "There is no permission for FTP command.";

// The right-drop menus' items.
constexpr win::UINT kDropUpload = 1;
constexpr win::UINT kDropQueue = 2;
constexpr win::UINT kDropMove = 3;
constexpr win::UINT kDropCancel = 4;
constexpr win::UINT kDropZip = 5;

// stat follows symbolic links, so a link to a folder counts as a folder. A missing or unreachable
// path gives false here and in IsFile.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Devices, sockets and pipes are neither file nor folder, so a path can fail both tests.
bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The last part of a local path, a trailing separator ignored.
std::string LastPart(std::string path) {
    // Stops at one character so that "/" survives. "/home/a/docs/" gives "docs", a name without a
    // slash comes back whole, and "/" gives an empty string.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void RERUTreeView::OnBeginDrag(win::HTREEITEM item, win::POINT, win::BOOL rightButton) {
    // Groups, accounts and the tree's root name nothing a drop could use.
    if (GetItemKind(item) != kFtpFolderKind)
        return;
    // Set before the drag starts, so the flag is already right while the drag runs.
    g_rightButtonDrag = rightButton != win::FALSE;
    // The payload is the item handle itself as a number, which OnFtpDrop casts back. It means
    // something only inside this process and while the item exists.
    StartFtpViewDrag(win::CF_FTPTREEDRAG, reinterpret_cast<win::LONG_PTR>(item));
}

// Repeated calls are harmless: once a target is held, the answer is TRUE. The target is stored
// only after registration succeeds, so a failed attempt leaves the member empty and can be
// retried.
win::BOOL RERUTreeView::RegisterDropTarget() {
    if (m_pDropTarget)
        return win::TRUE;
    auto target = std::make_shared<CAccountsTreeDropTarget>(*this);
    if (!target->Register(this))
        return win::FALSE;
    m_pDropTarget = target;
    return win::TRUE;
}

std::string RERUTreeView::UploadTargetPath(win::HTREEITEM item) {
    std::string path = GetRemoteFolderPath(item);
    return path.empty() ? std::string("/") : path;
}

// True means refused, with the message already shown, so callers just leave. They look up the site
// record first, and an item without one is turned away silently.
bool RERUTreeView::RefuseWithoutUploadRight(win::HTREEITEM item) {
    if (IsUploadAllowed(item))
        return false;
    win::AfxMessageBox(kNoUploadRight, win::MB_ICONSTOP);
    return true;
}

// The first folder in the list decides the route. Files alone go to UploadFiles, a lone folder to
// UploadFolder, and a folder among several paths sends the whole list to UploadList once. With
// {a.txt, docs}, the loop skips a.txt, then queues both at docs and returns.
void RERUTreeView::UploadDrop(win::HTREEITEM item, const std::vector<std::string>& paths) {
    if (!GetSiteRecord(item) || RefuseWithoutUploadRight(item))
        return;
    for (const std::string& path : paths) {
        if (!IsFolder(path))
            continue;
        if (paths.size() > 1) {
            // UploadList does not test the connection, since it also serves queueing for later.
            // The immediate upload therefore tests it here, while UploadFolder and UploadFiles do
            // so themselves.
            if (IsBrowseConnectionUsable(item))
                UploadList(item, paths, win::TRUE);
        } else {
            UploadFolder(path, UploadTargetPath(item));
        }
        return;
    }
    UploadFiles(item, paths);
}

void RERUTreeView::UploadFiles(win::HTREEITEM item, const std::vector<std::string>& paths) {
    SiteInfo* site = GetSiteRecord(item);
    CBriskSearchListView* queue = TheQueueBar();
    if (!site || !queue || !IsBrowseConnectionUsable(item))
        return;
    // Paths that are not regular files, including ones that have vanished since the drop, are left
    // out silently.
    std::vector<std::string> files;
    for (const std::string& path : paths)
        if (IsFile(path))
            files.push_back(path);
    if (!files.empty())
        queue->QueueDroppedFiles(UploadTargetPath(item), files, site, win::TRUE);
}

// Passes the paths on unfiltered, folders included. With now FALSE the entries are only queued, so
// no usable connection is required.
win::BOOL RERUTreeView::UploadList(win::HTREEITEM item, const std::vector<std::string>& paths, win::BOOL now) {
    SiteInfo* site = GetSiteRecord(item);
    CBriskSearchListView* queue = TheQueueBar();
    if (!site || !queue || RefuseWithoutUploadRight(item) || paths.empty())
        return win::FALSE;
    return queue->QueueDroppedFiles(UploadTargetPath(item), paths, site, now);
}

void RERUTreeView::UploadFolder(const std::string& localFolder, const std::string& remoteFolder) {
    win::HTREEITEM item = GetActiveItem();
    SiteInfo* site = GetSiteRecord(item);
    CBriskSearchListView* queue = TheQueueBar();
    if (!site || !queue || !IsBrowseConnectionUsable(item))
        return;
    queue->QueueFolderUpload(localFolder, JoinPathParts(remoteFolder, LastPart(localFolder), '/'), site, win::TRUE);
}

void RERUTreeView::QueueUploadFile(win::HTREEITEM item, const std::string& file) {
    SiteInfo* site = GetSiteRecord(item);
    CBriskSearchListView* queue = TheQueueBar();
    if (!site || !queue || !IsBrowseConnectionUsable(item) || !IsFile(file))
        return;
    queue->QueueDroppedFiles(UploadTargetPath(item), {file}, site, win::TRUE);
}

// The item may be null; the site and permission checks are skipped then, and the dialog gets the
// null item.
void RERUTreeView::ZipAndUpload(win::HTREEITEM item, const std::vector<std::string>& paths) {
    if (item && (!GetSiteRecord(item) || RefuseWithoutUploadRight(item)))
        return;
    std::string list;
    std::vector<std::string> existing;
    for (std::string path : paths) {
        // A quote would end the path early in the archive's file list.
        if (path.find('"') != std::string::npos || !(IsFolder(path) || IsFile(path)))
            continue;
        // Without this, "docs/" would be named "docs/.zip", and the search for the parent folder
        // below would find docs itself.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        existing.push_back(path);
        list += "\"" + (IsFolder(path) ? JoinPathParts(path, "*.*", '/') : path) + "\" ";
    }
    if (existing.empty())
        return;
    std::string name;
    if (existing.size() == 1) {
        // The extension is kept, so x.txt becomes x.txt.zip.
        name = existing.front() + ".zip";
    } else {
        // Several paths are named after the parent of the first one: /home/a/docs with
        // /home/a/x.txt gives /home/a/Files From 'a'.zip.
        const std::size_t slash = existing.front().rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : existing.front().substr(0, slash);
        // The file system's root has no name to take.
        if (!folder.empty())
            name = folder + "/Files From '" + LastPart(folder) + "'.zip";
    }
    CZipDlg::Open(this, name, list, item);
}

// Builds a one-file transfer by hand and runs it on the account's browse connection, without the
// queue bar. TRUE means the command was handed over, not that the upload has finished.
win::BOOL RERUTreeView::QuickPublish(const std::string& accountPath, const std::string& remoteFolder,
                                     const std::string& file) {
    std::string remote;
    win::HTREEITEM account = FindAccountByPath(accountPath, remote);
    SiteInfo* site = GetSiteRecord(account);
    if (!site)
        return win::FALSE;
    if (RefuseWithoutUploadRight(account))
        return win::FALSE;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return win::FALSE;
    if (!GetFTPThread(account, 0) && m_strCurrentPath.empty())
        return win::FALSE;
    // Every check that can fail comes before this first allocation, so the early returns have
    // nothing to free.
    auto* entry = new FileEntry;
    ClearFileEntry(entry);
    entry->Name = file;
    entry->Size = static_cast<std::int64_t>(info.st_size);
    entry->Time = static_cast<std::int64_t>(info.st_mtime);
    auto* folder = new FolderEntry;
    ClearFolderEntry(folder);
    folder->Direction = 0;
    const std::size_t slash = file.rfind('/');
    // For /home/a/x.html the source is /home/a, while the entry's Name keeps the full path. Both
    // TargetPath and LocalPath take the remote folder, whatever the latter's name suggests.
    folder->SourcePath = folder->RootPath = slash == std::string::npos ? std::string() : file.substr(0, slash);
    folder->TargetPath = folder->LocalPath = remoteFolder.empty() ? std::string("/") : remoteFolder;
    // The list head and the current position are the same object, since there is just one file;
    // the command's folder list below is set up likewise.
    folder->Files = folder->CurrentFile = entry;
    FtpCommand* command = NewSessionCommand(*site, kFtpCmdTransfer);
    command->Folders = command->CurrentFolder = folder;
    RunOnBrowseConnection(account, command);
    return win::TRUE;
}

// For a drop that has no account yet. The paths are packed into a pending command on the chosen
// account, and RunPendingDrop unpacks them later.
void RERUTreeView::UploadDropToChosenAccount(const std::vector<std::string>& paths, win::BOOL queue) {
    if (paths.empty())
        return;
    win::HTREEITEM account = ChooseAccountAndConnect();
    if (!account)
        return;
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->TreeAction = queue ? kPendingQueueDrop : kPendingUploadNow;
    command->DropData = win::MakeDropFilesBlock(paths);
    AddPendingCommand(account, command);
}

// The account must have a pending command, since the front one is read unchecked. True means the
// upload-now branch ran; false means either that it must wait or that the paths were only offered
// to the queue.
bool RERUTreeView::RunPendingDrop(win::HTREEITEM account) {
    FtpCommand* first = Data(account)->pending->front();
    const bool now = first->TreeAction == kPendingUploadNow;
    // The command is only looked at so far, so it stays first in line until the connection is
    // logged on and idle.
    if (now && !IsLoggedOnAndIdle(GetFTPThread(account, 0)))
        return false;
    FtpCommand* command = TakeFirstPending(account);
    // The paths are read out before the command that holds the block is freed.
    const std::vector<std::string> paths = win::ReadDropFilesBlock(command->DropData);
    FreeFtpCommand(command);
    if (now) {
        // A lone folder goes to the active item's account: this one.
        SelectDropTarget(account);
        UploadDrop(account, paths);
        SelectDropTarget(nullptr);
    } else {
        UploadList(account, paths, win::FALSE);
    }
    return now;
}

// Returns the chosen id, or 0 when the menu is dismissed or there is no main frame. The answers
// therefore start at 1.
win::UINT RERUTreeView::TrackDropMenu(const std::vector<win::MenuItem>& items, win::POINT screen) {
    auto* frame = dynamic_cast<win::CFrameWnd*>(win::CWnd::FromHandle(g_hMainWnd));
    if (!frame)
        return 0;
    // Its items are answers, not the frame's commands: no command update
    // may gray them for want of a handler.
    QPointer<QMenu> menu = new QMenu(frame->MainWindow());
    frame->FillPopup(menu, items);
    const win::UINT chosen = frame->TrackPopupMenu(menu, win::TPM_RETURNCMD | win::TPM_RIGHTBUTTON, screen);
    if (menu)
        menu->deleteLater();
    return chosen;
}

// A left-button drop uploads at once; a right-button drop asks first. Cancel and a dismissed menu
// match none of the branches, so nothing happens.
void RERUTreeView::OnFileDrop(win::HTREEITEM item, const std::vector<std::string>& paths, bool rightButton,
                              win::POINT screen) {
    if (paths.empty())
        return;
    if (!rightButton) {
        UploadDrop(item, paths);
        return;
    }
    std::vector<win::MenuItem> items{{kDropUpload, "&Upload", {}}, {kDropQueue, "Add to Upload &Queue", {}}};
    // One zip dialog at a time: the item is not offered while one is open.
    if (!TheZipDialog())
        items.push_back({kDropZip, "&Zip and Upload...", {}});
    items.push_back({0, std::string(), {}});
    items.push_back({kDropCancel, "&Cancel", {}});
    const win::UINT chosen = TrackDropMenu(items, screen);
    if (chosen == kDropUpload)
        UploadDrop(item, paths);
    else if (chosen == kDropQueue)
        UploadList(item, paths, win::FALSE);
    else if (chosen == kDropZip)
        ZipAndUpload(item, paths);
}

void RERUTreeView::OnFtpDrop(win::HTREEITEM item, win::UINT format, win::LONG_PTR source, bool rightButton,
                             win::POINT screen) {
    if (!IsCommandAllowed(item)) {
        win::AfxMessageBox(kNoCommandRightText, win::MB_ICONSTOP);
        return;
    }
    // Only drags of our own views name things we can look up.
    if (g_dragSourceKind != 1)
        return;
    // Only a right-button drag asks, and any answer but Move ends it. A left-button drag goes
    // straight on.
    if (rightButton && TrackDropMenu({{kDropMove, "&Move", {}}, {kDropCancel, "&Cancel", {}}}, screen) != kDropMove)
        return;
    const std::string target = UploadTargetPath(item);
    if (format == win::CF_FTPTREEDRAG) {
        auto dragged = reinterpret_cast<win::HTREEITEM>(source);
        // The dragged item must still be a remote folder of the same account, and neither the
        // server's root nor the drop item itself.
        if (!dragged || GetItemKind(dragged) != kFtpFolderKind || !IsSameAccount(dragged, item) ||
            IsServerRoot(dragged) || dragged == item)
            return;
        const std::string from = GetRemoteFolderPath(dragged);
        SendTreeJob(item, kFtpCmdMoveFolder, from, JoinPathParts(target, GetItemText(dragged), '/'));
    } else if (format == win::CF_FTPLISTDRAG && onListDrop) {
        // The source value is passed on uninterpreted, and a list drag does nothing when no
        // handler is set.
        onListDrop(source, item, target);
    }
}
