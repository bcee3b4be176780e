// Remote folders below the accounts: their items, the listings the engine
// sends, the cache on the folder items and the listing a selection asks for.
#include "ftpclient/accountstree.h"

#include <cstdlib>

#include "core/app.h"
#include "ftpclient/ftpbrowserbar.h"
#include "ftpclient/remotelist.h"
#include "ftpclient/services.h"
#include "filemanager/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "shared/ftpmessages.h"

namespace {

// Keeps the remote folders below each account in step with what the server lists. Selecting a
// folder shows its cached listing if it has one; otherwise a list command goes to the account's
// idle connection, or a new connection is started for it. The answer arrives later in OnListing,
// which stores the entries on the folder's item, adds and removes child items to match, and passes
// the entries on for display. The folder's item owns its entries and frees them only after the
// remote list has let go. While m_bMovingCaret is set, selection changes fetch nothing.
constexpr const char* kServerRootText = "<root>";

bool ListingHoldsName(const FileEntry* list, const std::string& name) {
    for (; list; list = list->Next) {
        if (list->Name == name)
            return true;
    }
    return false;
}

// Sent, not posted: the listing shown right after puts its totals into the
// same status pane and must not be covered.
void TellListingState(bool cached) {
    win::SendMessage(g_hMainWnd, WM_FTP_LISTING_STATE, cached ? 1 : 0, 0);
}

// The next "|"-terminated entry of a list at pos; false at its end.
bool NextSyncEntry(const std::string& list, std::size_t& pos, std::string& entry) {
    std::size_t bar = list.find('|', pos);
    // Text after the last bar is not an entry: "a|b|" gives a and b, "a|b" only a.
    if (bar == std::string::npos)
        return false;
    entry = list.substr(pos, bar - pos);
    pos = bar + 1;
    return true;
}

} // namespace

std::string GetSyncLocalFolder(const SiteInfo& site, const std::string& remotePath) {
    std::size_t remotePos = 0, localPos = 0;
    std::string remote, local;
    // The two lists are parallel: the second remote entry belongs to the second local one. The
    // search ends with the shorter list, so a remote folder without a partner gives an empty
    // result.
    while (NextSyncEntry(site.SyncRemoteFolders, remotePos, remote) &&
           NextSyncEntry(site.SyncLocalFolders, localPos, local)) {
        if (remote == remotePath)
            return local;
    }
    return {};
}

// Climbs from the item towards the account, putting each name in front. For linux below pub the
// path grows from "linux/" to "pub/linux/" and comes back as "/pub/linux/"; the root item alone
// gives "/". An account item or a null one gives an empty string.
std::string RERUTreeView::GetRemoteFolderPath(win::HTREEITEM item) {
    std::string path;
    for (; item && GetItemKind(item) == kFtpFolderKind; item = GetParentItem(item)) {
        if (GetItemKind(GetParentItem(item)) == kFtpAccountKind)
            return "/" + path; // the "<root>" item
        path = GetItemText(item) + "/" + path;
    }
    return {};
}

std::string RERUTreeView::GetSelectedRemotePath() {
    return GetRemoteFolderPath(GetHighlightedItem());
}

// Walks the path part by part, creates the items it lacks and returns the last one. From an
// account, "/pub/linux/" has an empty first part, which leads to the root item, then to pub and
// linux. From a folder, a bare name finds or adds one child.
win::HTREEITEM RERUTreeView::AddRemoteFolderPath(const std::string& path, win::HTREEITEM item) {
    std::size_t start = 0;
    while (item && start < path.size()) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? path.size() : slash + 1;
        if (part.empty()) {
            // A path from the top: the account's "<root>" item.
            if (GetItemKind(item) != kFtpAccountKind)
                continue;
            if (!GetChildItem(item)) {
                win::HTREEITEM root = InsertTreeItem(item, kServerRootText, kFtpFolderKind, nullptr, win::TVI_LAST);
                SetItemHasChildren(item, win::TRUE);
                EnsureVisible(root);
            }
            item = GetChildItem(item);
            continue;
        }
        if (part == "." || part == "..")
            continue;
        win::HTREEITEM child = FindChildByText(item, part, false);
        if (!child)
            child = InsertTreeItem(item, part, kFtpFolderKind, nullptr, win::TVI_LAST);
        Expand(item, win::TVE_EXPAND);
        item = child;
    }
    return item;
}

void RERUTreeView::DropListing(win::HTREEITEM folder) {
    FtpTreeItemData* data = Data(folder);
    if (!data || !data->listing)
        return;
    // The remote list borrows the entries it shows: it lets go first.
    ForgetShownAccount(folder);
    LetListGo(data->listing);
    FreeFileList(data->listing);
    data->listing = nullptr;
}

void RERUTreeView::DropCachedListings(win::HTREEITEM item) {
    win::HTREEITEM active = GetActiveItem();
    // A lambda cannot name itself, so it is handed to itself for the recursion. The active item
    // keeps its listing, but its children are still visited.
    auto drop = [&](auto& self, win::HTREEITEM at) -> void {
        if (at != active)
            DropListing(at);
        for (win::HTREEITEM child = GetChildItem(at); child; child = GetNextSiblingItem(child))
            self(self, child);
    };
    if (item)
        drop(drop, item);
}

// Takes over the record: the bar receives it, or it is deleted here when there is no bar, so
// callers must not touch it afterwards. The entries stay with the folder's item.
void RERUTreeView::ShowFolderListing(win::HTREEITEM folder, FileEntry* list, ListingRecord* record) {
    SetCurrentAccount(folder);
    // The FTP bar hands the entries to the remote list with the record.
    if (CBriskFTPTreeView* bar = TheFtpBrowserBar())
        bar->ShowListing(folder, list, record);
    else
        delete record;
    const std::string display = GetItemDisplayPath(GetAccountItem(folder));
    FtpClient().SetQuickConnectText(GetItemDisplayPath(folder));
    if (CBriskFTPTreeView* bar = TheFtpBrowserBar(); bar && !display.empty())
        bar->AddRecentAddress(display);
}

void RERUTreeView::LetListGo(const FileEntry* listing) {
    RERUView* list = TheRemoteList();
    if (list && listing && list->GetCurrentListing() == listing)
        list->ClearList();
}

void RERUTreeView::FollowSyncFolder(win::HTREEITEM account, const std::string& path) {
    SiteInfo* site = GetSiteRecord(account);
    std::string local = site ? GetSyncLocalFolder(*site, path) : std::string();
    if (!local.empty())
        FileManager().SelectFolder(local, win::FALSE);
}

// ---- selection

win::BOOL RERUTreeView::OnSelChanging(win::HTREEITEM, win::HTREEITEM newItem, win::UINT) {
    // TRUE refuses the change. Only a folder without a cached listing needs the connection, so
    // other items can be selected while it is busy.
    if (m_bShuttingDown || m_bMovingCaret || GetItemKind(newItem) != kFtpFolderKind || Data(newItem)->listing)
        return win::FALSE;
    RERUThread* engine = GetFTPThread(newItem, 0);
    if (engine && engine->IsBusy()) {
        win::AfxMessageBox("It is still waiting for completion of previous command. ", win::MB_ICONINFORMATION);
        return win::TRUE;
    }
    return win::FALSE;
}

void RERUTreeView::OnSelChanged(win::HTREEITEM oldItem, win::HTREEITEM newItem, win::UINT) {
    if (m_bShuttingDown)
        return;
    m_hOldSelection = oldItem;
    if (m_bMovingCaret)
        return; // the tree follows what it shows; nothing to fetch
    // The caret is the one highlight while it stands elsewhere.
    if (m_hCurrentItem && m_hCurrentItem != newItem && IsItem(m_hCurrentItem))
        SetItemState(m_hCurrentItem, 0, win::TVIS_SELECTED);
    if (GetItemKind(newItem) != kFtpFolderKind || !oldItem)
        return; // the first selection after start lists nothing
    const std::string path = GetRemoteFolderPath(newItem);
    FtpTreeItemData* data = Data(newItem);
    if (data->listing) {
        TellListingState(true);
        auto* record = new ListingRecord;
        record->Path = path;
        record->TreeItem = newItem;
        ShowFolderListing(newItem, data->listing, record);
        FollowSyncFolder(newItem, path);
        return;
    }
    // With caching off, which is the default, the folder just left gives up its listing, and going
    // back asks the server again. The old item may be gone by now, hence the check.
    if (!TheApp().GetProfileInt("Directory", "Cache", 0) && IsItem(oldItem))
        DropListing(oldItem);
    ListRemoteFolder(newItem, path);
}

void RERUTreeView::ListRemoteFolder(win::HTREEITEM folder, const std::string& path) {
    win::HTREEITEM account = GetAccountItem(folder);
    SiteInfo* site = GetSiteRecord(account);
    if (!site)
        return;
    FtpCommand* command = NewSessionCommand(*site, kFtpCmdConnect);
    if (RERUThread* engine = GetFTPThread(account, 0)) {
        // The prepared connect command is turned into a list command for the open connection. It
        // is freed here after posting, while on the connect path below StartConnection receives
        // it.
        if (IsLoggedOnAndIdle(engine)) {
            command->Code = kFtpCmdListFolder;
            command->Arg1 = path;
            engine->PostCommand(*command);
        } else {
            win::AfxMessageBox("Access denied.  The connection is busy. Please retry later.", win::MB_ICONEXCLAMATION);
        }
        FreeFtpCommand(command);
        return;
    }
    command->Site->Host = HostWithFolder(*site, path);
    StartConnection(account, command, 0);
}

// ---- the engine's listings

win::LRESULT RERUTreeView::OnListing(win::WPARAM wParam, win::LPARAM lParam) {
    auto* list = reinterpret_cast<FileEntry*>(wParam);
    auto* record = reinterpret_cast<ListingRecord*>(lParam);
    win::HTREEITEM account = record ? record->TreeItem : nullptr;
    // Both pointers belong to this handler. The account may have been removed while the server
    // answered, so each early return frees the entries and the record.
    if (!record || !IsItem(account) || GetItemKind(account) != kFtpAccountKind) {
        FreeFileList(list);
        delete record;
        return 0;
    }
    // Copied because the record is given away before the path's last use.
    m_strCurrentPath = record->Path;
    TellListingState(false);
    win::HTREEITEM folder = AddRemoteFolderPath(m_strCurrentPath, account);
    FtpTreeItemData* data = Data(folder);
    if (!data || data->kind != kFtpFolderKind) {
        FreeFileList(list);
        delete record;
        return 0;
    }
    LetListGo(data->listing);
    FreeFileList(data->listing);
    data->listing = list;

    // A folder renamed on the server keeps its item under the new name.
    if (m_hRenamedItem && IsItem(m_hRenamedItem) && GetParentItem(m_hRenamedItem) == folder) {
        // The new text must be set before the items are matched with the listing; otherwise the
        // renamed item would be deleted below, with its sub-folders, and a bare one added.
        if (ListingHoldsName(list, m_strRenamedTo) && !ListingHoldsName(list, m_strRenamedFrom))
            SetItemText(m_hRenamedItem, m_strRenamedTo);
        m_hRenamedItem = nullptr;
    }

    // Rows that go may hold the caret: the tree moves it, the user did not.
    m_bMovingCaret = true;
    bool holdsFolder = false;
    for (const FileEntry* entry = list; entry; entry = entry->Next) {
        if (entry->IsFolder) {
            holdsFolder = true;
            AddRemoteFolderPath(entry->Name, folder);
        }
    }
    for (win::HTREEITEM child = GetChildItem(folder); child;) {
        // Read before the deletion, since a deleted item has no next sibling.
        win::HTREEITEM next = GetNextSiblingItem(child);
        if (!ListingHoldsName(list, GetItemText(child)))
            DeleteItem(child);
        child = next;
    }
    m_bMovingCaret = false;
    SetItemHasChildren(folder, holdsFolder ? win::TRUE : win::FALSE);
    if (holdsFolder)
        Expand(folder, win::TVE_EXPAND);
    record->TreeItem = folder;
    ShowFolderListing(folder, list, record);
    FollowSyncFolder(account, m_strCurrentPath);
    return 0;
}

// Asks for a fresh listing of the path if the account still exists and its connection is idle;
// otherwise the request is dropped. The path is a malloc'd string owned by this handler and is
// freed either way.
win::LRESULT RERUTreeView::OnFolderChanged(win::WPARAM wParam, win::LPARAM lParam) {
    auto* path = reinterpret_cast<char*>(lParam);
    auto account = reinterpret_cast<win::HTREEITEM>(wParam);
    RERUThread* engine = IsItem(account) ? GetFTPThread(account, 0) : nullptr;
    if (path && IsLoggedOnAndIdle(engine)) {
        FtpCommand command;
        InitFtpCommand(&command);
        command.Code = kFtpCmdListFolder;
        command.Arg1 = path;
        command.SessionKind = kBrowseSession;
        command.Notify = GetSafeHwnd();
        engine->PostCommand(command);
    }
    std::free(path);
    return 0;
}
