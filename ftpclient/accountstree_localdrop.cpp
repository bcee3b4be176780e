// Remote items dropped on a local folder: a folder of the accounts tree
// downloads into a sub-folder of its name, the remote list downloads its
// selection; either at once or queued, as the drop asked.
#include "filemanager/ftpdropdownload.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/remotelist.h"
#include "ftpengine/pathtext.h"
#include "platform/base/modal.h"
#include "shared/remotename.h"

namespace {
constexpr const char* kNoDownloadRight = "There is no download permission.";
}

bool RERUTreeView::DownloadDroppedFolder(win::HTREEITEM item, const std::string& localFolder, bool queue) {
    if (!item || !IsItem(item) || localFolder.empty())
        return false;
    SiteInfo* site = GetSiteRecord(item);
    const std::uint16_t kind = GetItemKind(item);
    if (!site || (kind != kFtpFolderKind && kind != kFtpAccountKind))
        return false;
    if (!IsDownloadAllowed(item)) {
        win::AfxMessageBox(kNoDownloadRight, win::MB_ICONSTOP);
        return false;
    }
    const std::string remote = GetRemoteFolderPath(item);
    if (remote.empty())
        return false;
    const std::string name = IsServerRoot(item) || kind == kFtpAccountKind ? std::string() : GetItemText(item);
    if (!name.empty() && !IsSafeRemoteName(name)) {
        LogRefusedRemoteName(site, name);
        return false;
    }
    const std::string local = name.empty() ? localFolder : JoinPathParts(localFolder, name, kLocalPathSeparator);
    // At once only on a browsing connection that is logged on and has
    // nothing running; a queued download connects on its own.
    if (!queue && !IsLoggedOnAndIdle(GetFTPThread(item, 0)))
        return false;
    QueueDownload(remote, local, site, !queue);
    return true;
}

bool DownloadFtpItemsDroppedLocally(const FtpDropDownload& drop) {
    if (drop.treeDrag) {
        RERUTreeView* tree = TheFtpTree();
        return tree && tree->DownloadDroppedFolder(reinterpret_cast<win::HTREEITEM>(drop.source), drop.localFolder,
                                                   drop.queue);
    }
    RERUView* list = TheRemoteList();
    if (!list || reinterpret_cast<win::LONG_PTR>(list->GetSafeHwnd()) != drop.source || drop.localFolder.empty())
        return false;
    list->QueueSelectionDownload(drop.localFolder, !drop.queue);
    return true;
}
