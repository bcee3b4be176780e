// The accounts tree's transfer commands: a remote folder downloaded now or
// queued, into the default download folder or a chosen one; a chosen local
// folder uploaded into a remote folder; and the account's default local
// folder and synchronized folder pairs.
#include "ftpclient/accountstree.h"

#include "core/app.h"
#include "core/mainframe.h"
#include "core/mainframe_commands.h"
#include "filemanager/browsefolderdlg.h"
#include "filemanager/shellfunctions.h"
#include "filemanager/viewoptions.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/pathtext.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "shared/remotename.h"

namespace {

constexpr const char* kNoDownloadRight = "There is no download permission.";
constexpr const char* kNoUploadRight = "There is no upload permission.";

// Tries the tree's path first. If that fails or is empty, the text is cleared of leftovers and the
// second lookup decides; its success is not checked, so the result may be empty.
std::string LocalTreeFolder() {
    std::string path;
    if (GetLocalTreePath(path) && !path.empty())
        return path;
    path.clear();
    GetLocalTreePathNoRoot(path);
    return path;
}

} // namespace

void LogRefusedRemoteName(const SiteInfo* site, const std::string& name) {
    FtpClientServices& client = FtpClient();
    // Works without a site too: the line then carries an empty session name.
    client.AddStatusLine1(client.GetBrowseSessionView(), site ? site->FullName : std::string(),
                          "Refused remote name (not one local file name), skipped: " + name);
}

void ShowQueueTab() {
    if (g_pMainFrame)
        g_pMainFrame->ShowTransferStatus();
    else
        FtpClient().ShowTab(kTabQueue);
}

// Type 0 takes the folder shown in the local tree, type 2 the fixed one from the options. Any
// other type gives an empty text, which makes the callers ask.
std::string RERUTreeView::GetDefaultDownloadFolder() {
    switch (g_optDownloadType) {
    case 0: return LocalTreeFolder();
    case 2: return g_optDownloadFolder;
    default: return {};
    }
}

// A given start folder wins over the one remembered from last time. Only a real choice is
// remembered; cancelling returns an empty text and keeps the old entry.
std::string RERUTreeView::AskDownloadFolder(const std::string& start) {
    const std::string from = start.empty() ? TheApp().GetProfileString("APP", "Download dir", "") : start;
    // The browser's text is a shared buffer: copied at once.
    const std::string folder = BrowseForFolder("Select a Folder to Download to", std::string(), from, 1, GetSafeHwnd());
    if (!folder.empty())
        TheApp().WriteProfileString("APP", "Download dir", folder.c_str());
    return folder;
}

void RERUTreeView::QueueDownload(const std::string& remote, const std::string& local, SiteInfo* site, bool now) {
    CBriskSearchListView* queue = TheQueueBar();
    if (!queue || !site)
        return;
    // The queue is brought to the front only for jobs that wait there; an immediate transfer
    // leaves the view as it is.
    if (!now)
        ShowQueueTab();
    queue->QueueFolderDownload(remote, local, site, now ? win::TRUE : win::FALSE);
}

// Takes over the records: without a queue or a site they are freed here, otherwise they go to the
// queue. The caller must not free them in either case.
void RERUTreeView::QueueTransferRecords(FolderEntry* records, SiteInfo* site, bool now) {
    CBriskSearchListView* queue = TheQueueBar();
    if (!queue || !site) {
        FreeFolderList(records);
        return;
    }
    if (!now)
        ShowQueueTab();
    queue->AddTransferEntries(records, site, now ? win::TRUE : win::FALSE, win::TVI_ROOT);
}

void RERUTreeView::OnDownloadCommand(win::UINT id) {
    win::HTREEITEM item = GetActiveItem();
    SiteInfo* site = GetSiteRecord(item);
    const std::string remote = GetSelectedRemotePath();
    if (!site || remote.empty())
        return;
    if (!IsDownloadAllowed(item)) {
        win::AfxMessageBox(kNoDownloadRight, win::MB_ICONSTOP);
        return;
    }
    // The folder's own name becomes the local sub-folder; "<root>" gives none.
    const std::string name = IsServerRoot(item) ? std::string() : GetItemText(item);
    // The name comes from the server and is to become a local folder, so one that is not a single
    // local file name is logged and refused before any path is built from it.
    if (!name.empty() && !IsSafeRemoteName(name)) {
        LogRefusedRemoteName(site, name);
        return;
    }
    std::string local;
    switch (id) {
    case kCmdDownload:
    case kCmdQueueDownload:
        local = GetDefaultDownloadFolder();
        // The option gave no fixed folder, so the user is asked; the empty start makes the dialog
        // open at the remembered one.
        if (local.empty())
            local = AskDownloadFolder(local);
        // The connection is tested after the dialog, since its state may change while that is
        // open.
        if (local.empty() || !IsBrowseConnectionUsable(item))
            return;
        QueueDownload(remote, JoinPathParts(local, name, kLocalPathSeparator), site, id == kCmdDownload);
        return;
    case kCmdDownloadTo:
        // Selected without a listing: one would hold the browsing
        // connection just when the download is to start on it.
        m_bMovingCaret = true;
        SelectItem(item);
        m_bMovingCaret = false;
        local = AskDownloadFolder(GetDefaultDownloadFolder());
        if (local.empty() || !IsBrowseConnectionUsable(item))
            return;
        QueueDownload(remote, JoinPathParts(local, name, kLocalPathSeparator), site, true);
        return;
    case kCmdQueueDownloadTo:
        // Queued into the chosen folder itself; the queue connects for it.
        local = AskDownloadFolder(GetDefaultDownloadFolder());
        // No test of the connection here, in contrast to the other cases, and the folder's own
        // name is not appended.
        if (!local.empty())
            QueueDownload(remote, local, site, false);
        return;
    default: return;
    }
}

// The target is the remote parent: the chosen local folder is uploaded into it under its own last
// name.
void RERUTreeView::OnUploadFolderCommand(win::UINT id, const std::string& target) {
    win::HTREEITEM item = GetActiveItem();
    SiteInfo* site = GetSiteRecord(item);
    if (!site || target.empty())
        return;
    if (!IsUploadAllowed(item)) {
        win::AfxMessageBox(kNoUploadRight, win::MB_ICONSTOP);
        return;
    }
    const std::string start = TheApp().GetProfileString("APP", "Upload dir", "");
    std::string folder = BrowseForFolder("Select a folder to upload", std::string(), start, 0, GetSafeHwnd());
    if (folder.empty())
        return;
    TheApp().WriteProfileString("APP", "Upload dir", folder.c_str());
    // Trailing separators would leave an empty last name. "/data/site//" becomes "/data/site", the
    // cut is at 5 and the name is "site". One character is kept, so "/" survives.
    while (folder.size() > 1 && (folder.back() == kLocalPathSeparator || folder.back() == '\\'))
        folder.pop_back();
    const std::size_t cut = folder.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? folder : folder.substr(cut + 1);
    CBriskSearchListView* queue = TheQueueBar();
    if (!queue)
        return;
    const bool now = id == kCmdUploadFolder;
    if (!now)
        ShowQueueTab();
    queue->QueueFolderUpload(folder, JoinPathParts(target, last, '/'), site, now ? win::TRUE : win::FALSE);
}

void RERUTreeView::OnUploadFilesCommand(win::UINT id, win::HTREEITEM item) {
    if (!GetSiteRecord(item) || RefuseWithoutUploadRight(item))
        return;
    std::string single;
    int count = 0;
    win::HGLOBAL chosen = ChooseLocalFiles(single, count);
    if (!chosen)
        return;
    // The paths are copied into strings of their own, so the block can be freed right after and
    // all exits below are free of it.
    const std::vector<std::string> paths = win::ReadDropFilesBlock(chosen);
    win::GlobalFree(chosen);
    if (paths.empty())
        return;
    if (id == kCmdUploadFiles) {
        UploadDrop(item, paths);
        return;
    }
    if (id == kCmdZipAndUpload) {
        ZipAndUpload(item, paths);
        return;
    }
    // What is left is the queued upload: the tab is shown and the list is added without starting
    // now.
    ShowQueueTab();
    UploadList(item, paths, win::FALSE);
}

void RERUTreeView::OnSetDefaultLocalFolder() {
    win::HTREEITEM item = GetActiveItem();
    SiteInfo* site = GetSiteRecord(item);
    const std::uint16_t kind = GetItemKind(item);
    // Both an account and a remote folder will do, as the local folder is stored once per account.
    if (!site || (kind != kFtpAccountKind && kind != kFtpFolderKind) || !CheckProtectionPassword())
        return;
    site->LocalFolder = LocalTreeFolder();
}

void RERUTreeView::OnSetSyncFolders() {
    win::HTREEITEM item = GetActiveItem();
    SiteInfo* site = GetSiteRecord(item);
    if (!site || GetItemKind(item) != kFtpFolderKind || !CheckProtectionPassword())
        return;
    const std::string remote = GetRemoteFolderPath(item);
    if (remote.empty())
        return;
    // Appended even when listed already: the first pair found wins.
    site->SyncRemoteFolders += remote + "|";
    site->SyncLocalFolders += LocalTreeFolder() + "|";
}
