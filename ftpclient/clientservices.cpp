// The FTP client's services: the accounts tree and the queue bar answer
// for themselves; the parts not built yet keep the defaults.
#include "ftpclient/clientservices.h"

#include <cstdlib>
#include <memory>

#include "core/inifile.h"
#include "core/programlog.h"
#include "filemanager/ftpdropdownload.h"
#include "filemanager/taglists.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/ftpbrowserbar.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/queuebarrows.h"
#include "ftpclient/servicedefaults.h"
#include "ftpclient/taskfile.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"

namespace {

// Joins the core's service interface to the two bars. Most overrides only forward: with the bar or
// tree in place the call goes there, without it they do nothing, return a neutral value or hand
// over to FtpClientDefaults. The core may therefore call them before the bars are created and
// after they are destroyed. m_pBar owns the accounts tree and m_pTree merely points into it, so
// the two are set and cleared together; m_pQueueBar has its own creation but is torn down along
// with the accounts bar.
class FtpClientWithTree final : public FtpClientDefaults {
public:
    SiteInfo* ReadTaskFile(const std::string& path) override { return ::ReadTaskFile(path, m_pTree); }
    // If the file does not load, name keeps the value the caller gave it.
    void ReadTaskUserName(const std::string& path, std::string& name) override {
        CIniFile ini;
        if (ini.Load(path) > 0)
            ::ReadTaskUserName(ini, name);
    }
    int RunQueueTaskFile(const std::string& path) override {
        CIniFile ini;
        // The logical AND reduces the result to 1 or 0, and the task is not run unless the file
        // loaded.
        return ini.Load(path) > 0 && ::RunQueueTaskFile(ini, path);
    }

    win::BOOL QuickPublish(const std::string& accountPath, const std::string& remoteFolder,
                           const std::string& localPath) override {
        return m_pTree ? m_pTree->QuickPublish(accountPath, remoteFolder, localPath) : win::FALSE;
    }

    win::BOOL CreateFtpBar(win::HWND) override {
        // A repeated call reports success and keeps the existing bar.
        if (m_pBar)
            return win::TRUE;
        // The bar stays in a local owner until CreateBar succeeds. On failure it is destroyed on
        // return and both members remain null, so a later call can try again.
        auto bar = std::make_unique<CBriskFTPTreeView>();
        if (!bar->CreateBar())
            return win::FALSE;
        m_pBar = std::move(bar);
        m_pTree = m_pBar->Tree();
        SetFtpDropDownloader(&DownloadFtpItemsDroppedLocally);
        // Queued rows and scheduled task files follow a renamed account.
        m_pTree->onAccountRenamed = [](SiteInfo& site, const std::string& oldFullName) {
            // The queue bar is looked up at the time of the rename, not captured, because it is
            // created separately and may not exist yet or may be gone.
            if (CBriskSearchListView* queue = TheQueueBar())
                queue->OnAccountRenamed(site, oldFullName);
        };
        return win::TRUE;
    }
    // The queue's rows name the tree's accounts: the queue goes first.
    void DestroyFtpBar() override {
        // The drop hook is taken away first, so no drop is handed to the downloader while the bars
        // are being torn down.
        SetFtpDropDownloader(nullptr);
        m_pQueueBar.reset();
        m_pBar.reset();
        // The tree went with the bar. Clearing the pointer sends later calls into their branches
        // for a missing tree.
        m_pTree = nullptr;
    }
    void ApplyListPaneOption() override {
        if (m_pBar)
            m_pBar->ApplyAccountsPaneOption();
    }
    void LoadRecentAddresses() override {
        if (m_pBar)
            m_pBar->LoadRecentAddresses();
    }
    void ClearAddressHistory() override {
        if (!m_pBar)
            return;
        m_pBar->AddressBox().ClearHistory(true);
        m_pBar->AddressBox().SetWindowText(std::string());
    }

    win::HWND GetFtpTreeWindow() override { return m_pTree ? m_pTree->GetSafeHwnd() : nullptr; }
    win::HWND GetFtpBarWindow() override { return m_pBar ? m_pBar->GetSafeHwnd() : nullptr; }

    win::HWND GetRemoteListWindow() override { return m_pBar ? m_pBar->ListWindow() : nullptr; }
    void RemoteSelectAll() override {
        if (m_pBar)
            m_pBar->ListSelectAll();
    }
    // The FTP mark list was emptied: no row of the remote list shows one.
    void UnmarkSelected() override {
        if (m_pBar)
            m_pBar->ListClearAllMarks();
    }
    int GetRemoteSelectedCount() override { return m_pBar ? m_pBar->ListSelectedCount() : 0; }
    win::BOOL OnRemoteListCommand(win::UINT id) override { return m_pBar && m_pBar->OnListCommand(id); }
    win::BOOL OnUpdateRemoteListCommand(win::UINT id, win::BOOL& enabled) override {
        // The bar is asked first; the defaults decide when there is no bar or it does not handle
        // the id.
        if (m_pBar && m_pBar->OnUpdateListCommand(id, enabled))
            return win::TRUE;
        return FtpClientDefaults::OnUpdateRemoteListCommand(id, enabled);
    }
    void UploadLocalFiles(const std::vector<std::string>& paths, win::BOOL queue) override {
        if (!m_pTree || paths.empty())
            return;
        // Null stands for the current position in the tree. If that lies in no account, there is
        // no target folder and the upload goes through the choice of an account below.
        if (m_pTree->GetAccountItem(nullptr)) {
            // Into the account's folder on screen (its current item), not
            // the account's root; the upload routines act on the tree's
            // highlighted item, as for a drop on the list.
            win::HTREEITEM target = m_pTree->GetActiveItem();
            m_pTree->SelectDropTarget(target);
            if (queue)
                m_pTree->UploadList(target, paths, win::FALSE);
            else
                m_pTree->UploadDrop(target, paths);
            // The highlight was only needed to tell the upload routines their target, so it is
            // taken off again once they return.
            m_pTree->SelectDropTarget(nullptr);
            return;
        }
        m_pTree->UploadDropToChosenAccount(paths, queue);
    }
    // The FTP marks are kept with the local ones, by the file manager.
    std::string GetFtpTagFilePath() override { return FtpTagFilePath(); }

    win::BOOL OnFtpTreeCommand(win::UINT id) override {
        if (!m_pTree)
            return win::FALSE;
        // The two disconnect commands are carried out here, since they walk the tree's threads
        // through DisconnectAll; the other ids go on to the tree.
        switch (id) {
        case kCmdCloseAccountConnections: DisconnectAll(m_pTree->GetAccountItem(nullptr)); return win::TRUE;
        case kCmdCloseAllConnections: DisconnectAll(nullptr); return win::TRUE;
        default: return m_pTree->OnTreeCommand(id);
        }
    }

    win::BOOL OnUpdateFtpTreeCommand(win::UINT id, win::BOOL& enabled) override {
        if (!m_pTree)
            return FtpClientDefaults::OnUpdateFtpTreeCommand(id, enabled);
        switch (id) {
        case kCmdCloseAccountConnections: {
            win::HTREEITEM account = m_pTree->GetAccountItem(nullptr);
            // Requires an account as well as a connection in use. DisconnectAll reads a null
            // account as all accounts, so the command must not be offered without one.
            enabled = account && m_pTree->IsAccountInUse(account);
            return win::TRUE;
        }
        // Matches the check in DisconnectAll, which does nothing while the tree is shutting down.
        case kCmdCloseAllConnections: enabled = !m_pTree->IsShuttingDown(); return win::TRUE;
        default:
            if (m_pTree->OnUpdateTreeCommand(id, enabled))
                return win::TRUE;
            return FtpClientDefaults::OnUpdateFtpTreeCommand(id, enabled);
        }
    }

    win::HTREEITEM AddAccount(win::HTREEITEM parent, const SiteInfo& site) override {
        return m_pTree ? m_pTree->AddAccount(site, parent) : nullptr;
    }
    void BackupSiteFile(const std::string& path, win::BOOL keepProtection) override {
        if (m_pTree)
            m_pTree->BackupSiteFile(path, keepProtection);
    }
    // TRUE while connection threads remain to be waited for.
    win::BOOL CloseAllConnections() override {
        if (!m_pTree)
            return win::FALSE;
        // The threads are asked about after the close request, so the result covers those still
        // winding down. A caller that gets TRUE can go on to WaitForConnectionThreads, which
        // reports TRUE without a tree because there is nothing to wait for.
        m_pTree->CloseAllConnections();
        return m_pTree->HoldsConnectionThreads(nullptr);
    }
    win::HTREEITEM GetAccountItem(win::HTREEITEM item) override {
        return m_pTree ? m_pTree->GetAccountItem(item) : nullptr;
    }
    SiteInfo* GetSiteRecord(win::HTREEITEM item) override { return m_pTree ? m_pTree->GetSiteRecord(item) : nullptr; }
    RERUThread* GetFTPThread(win::HTREEITEM item, int connection) override {
        return m_pTree ? m_pTree->GetFTPThread(item, connection) : nullptr;
    }
    std::string GetItemDisplayPath(win::HTREEITEM item) override {
        return m_pTree ? m_pTree->GetItemDisplayPath(item) : std::string();
    }
    win::BOOL HasPendingCommands(win::HTREEITEM group) override {
        return m_pTree && m_pTree->HasPendingCommands(group);
    }
    win::BOOL IsAnyAccountConnected() override { return m_pTree && m_pTree->HasEngineThread(nullptr); }
    win::BOOL IsAnyAccountInUse(win::HTREEITEM group) override {
        return m_pTree && m_pTree->IsAnyAccountInUse(group);
    }
    win::BOOL IsAnyConnectionBusy(win::HTREEITEM group) override {
        return m_pTree && m_pTree->IsAnyConnectionBusy(group);
    }
    void LoadSiteFileFrom(const std::string& path) override {
        if (m_pTree)
            m_pTree->LoadSiteFileFrom(path);
    }
    std::string MakeUniqueAccountName(const std::string& name, const std::string& host,
                                      win::HTREEITEM parent) override {
        // Without a tree there are no accounts to clash with, so the name comes back unchanged.
        return m_pTree ? m_pTree->MakeUniqueAccountName(name, host, parent) : name;
    }
    void OnBrowseSessionLine(bool reply, const std::string& text1, const std::string& text2) override {
        if (m_pTree)
            m_pTree->OnSessionLogLine(reply, text1, text2);
    }
    // The engine's word that a server folder changed (a rename, a new
    // folder): the tree lists it again and takes the path.
    win::LRESULT OnListFolder(win::WPARAM wParam, win::LPARAM lParam) override {
        if (!m_pTree) {
            // lParam carries a path from the C heap that belongs to the receiver. With no tree to
            // take it over, it has to be freed here or it would leak.
            std::free(reinterpret_cast<void*>(lParam));
            return 0;
        }
        return m_pTree->OnFolderChanged(wParam, lParam);
    }
    void SaveState() override {
        if (m_pTree)
            m_pTree->SaveState();
    }
    // The caller keeps its command; the session gets a copy.
    void StartConnection(win::HTREEITEM account, const FtpCommand& command, int connection) override {
        // The tree receives its own clone, so the caller may change or release its command as soon
        // as this returns.
        if (m_pTree)
            m_pTree->StartConnection(account, CloneFtpCommand(&command, true, true), connection);
    }
    win::BOOL WaitForConnectionThreads() override {
        return m_pTree ? m_pTree->WaitForConnectionThreads() : win::TRUE;
    }

    win::BOOL CreateQueueBar(win::HWND frame) override {
        if (m_pQueueBar)
            return win::TRUE;
        // Same pattern as CreateFtpBar: the member is filled only after CreateBar succeeded, so a
        // failed attempt leaves no half-made bar behind.
        auto bar = std::make_unique<CBriskSearchListView>();
        if (!bar->CreateBar(frame))
            return win::FALSE;
        m_pQueueBar = std::move(bar);
        // The hook captures nothing: it works on the bar it is handed and fetches the tree on each
        // save, so it holds no pointer that could go stale when the accounts bar is destroyed. The
        // empty path selects the default queue file.
        SetQueueSaveHook([](CBriskSearchListView& saved) {
            QueueBarRows rows(saved, TheFtpTree());
            ::SaveQueue(rows, std::string());
        });
        return win::TRUE;
    }
    // Task id 0 without path and site: the queue file as a whole.
    win::BOOL LoadQueue(std::int64_t taskId, const std::string* queuePath, SiteInfo* site) override {
        if (!m_pQueueBar)
            return win::FALSE;
        // The adapter is built for this one call and passed twice, because the loader takes two
        // separate arguments that the same object serves.
        QueueBarRows rows(*m_pQueueBar, TheFtpTree());
        // All three arguments must be absent for a full load. A single one, for example a path
        // with task id 0, is enough to select the task form below, where a missing path becomes an
        // empty string.
        if (!taskId && !queuePath && !site)
            return ::LoadQueue(rows, rows, std::string());
        QueueTaskToLoad task{taskId, queuePath ? *queuePath : std::string(), site};
        return ::LoadQueue(rows, rows, std::string(), &task);
    }
    // nullptr: the queue file in the data folder.
    void SaveQueue(const std::string* path) override {
        if (!m_pQueueBar)
            return;
        // The rows adapter lives only for this save and takes the tree as it is now.
        QueueBarRows rows(*m_pQueueBar, TheFtpTree());
        ::SaveQueue(rows, path ? *path : std::string());
    }
    win::HWND GetQueueBarWindow() override { return m_pQueueBar ? m_pQueueBar->GetSafeHwnd() : nullptr; }
    win::HWND GetBrowseSessionView() override {
        return m_pQueueBar ? m_pQueueBar->BrowseSessionView().GetSafeHwnd() : nullptr;
    }
    win::HWND GetTransferSessionView() override {
        return m_pQueueBar ? m_pQueueBar->TransferSessionView().GetSafeHwnd() : nullptr;
    }
    void SaveSessionLogs() override {
        if (m_pQueueBar)
            m_pQueueBar->SaveSessionLogs();
    }
    std::string GetBrowseSessionLogPath() override { return g_strBrowseLogPath; }
    std::string GetTransferSessionLogPath() override { return g_strTransferLogPath; }
    void AddConnectedLine(win::HWND view, const std::string& host, int port, const std::string& user,
                          const std::string& account) override {
        // A handle that belongs to no status view, or a queue bar that does not exist, gives null,
        // and the line is dropped silently. The other line methods below work the same way.
        if (CStatusView* status = StatusView(view))
            status->AddConnectedLine(host, port, user, account);
    }
    void AddConnectingLine(win::HWND view, const std::string& host, int port, const std::string& user,
                           const std::string& account) override {
        if (CStatusView* status = StatusView(view))
            status->AddConnectingLine(host, port, user, account);
    }
    void AddConnectFailLine(win::HWND view, const std::string& account) override {
        if (CStatusView* status = StatusView(view))
            status->AddConnectFailLine(account);
    }
    void AddStatusLine(win::HWND view, const std::string& text1, const std::string& text2) override {
        if (CStatusView* status = StatusView(view))
            status->AddStatusLine(text1, text2);
    }
    void AddStatusLine1(win::HWND view, const std::string& text1, const std::string& text2) override {
        if (CStatusView* status = StatusView(view))
            status->AddStatusLine1(text1, text2);
    }
    void AddReceiveLines(win::HWND view, const std::string& text1, const std::string& text2) override {
        if (CStatusView* status = StatusView(view))
            status->AddReceiveLines(text1, text2);
    }
    void AddSendLine(win::HWND view, const std::string& text1, const std::string& text2) override {
        if (CStatusView* status = StatusView(view))
            status->AddSendLine(text1, text2);
    }
    win::BOOL OnQueueCommand(win::UINT id) override {
        return m_pQueueBar ? m_pQueueBar->OnQueueCommand(id) : win::FALSE;
    }
    win::BOOL OnUpdateQueueCommand(win::UINT id, win::BOOL& enabled) override {
        // The defaults get the id both when there is no queue bar and when the bar does not handle
        // it, so enabled is then left to them.
        if (!m_pQueueBar || !m_pQueueBar->OnUpdateQueueCommand(id, enabled))
            return FtpClientDefaults::OnUpdateQueueCommand(id, enabled);
        return win::TRUE;
    }
    win::LRESULT OnQueueTaskDone(win::WPARAM wParam, win::LPARAM lParam) override {
        return m_pQueueBar ? m_pQueueBar->OnQueueTaskDone(wParam, lParam) : 0;
    }
    win::LRESULT OnQueueTaskNotify(win::WPARAM wParam, win::LPARAM lParam) override {
        // Without a bar the message goes to the defaults with both parameters unchanged, unlike
        // OnQueueTaskDone, which just answers 0.
        if (!m_pQueueBar)
            return FtpClientDefaults::OnQueueTaskNotify(wParam, lParam);
        return m_pQueueBar->OnQueueTaskNotify(wParam, lParam);
    }
    void OnRemoveAllSchedules() override {
        if (m_pQueueBar)
            m_pQueueBar->RemoveAllSchedules();
    }
    void DeleteAllItems() override {
        if (m_pQueueBar)
            m_pQueueBar->DeleteAllItems();
    }
    QueueItem* GetFirstQueueItem() override { return m_pQueueBar ? m_pQueueBar->GetFirstQueueItem() : nullptr; }
    win::LRESULT OnTransferStatus(win::WPARAM wParam, QueueStatusUpdate* update) override {
        // The defaults take the update when no bar is there to receive it.
        if (!m_pQueueBar)
            return FtpClientDefaults::OnTransferStatus(wParam, update);
        return m_pQueueBar->OnTransferStatus(wParam, update);
    }
    void ShowTab(int tab) override {
        if (m_pQueueBar)
            m_pQueueBar->ShowTab(tab);
    }

private:
    // Turns a window handle from the engine side into the view object behind it; callers must
    // check for null.
    CStatusView* StatusView(win::HWND view) { return m_pQueueBar ? m_pQueueBar->StatusViewOf(view) : nullptr; }

    // WM_FTP_DISCONNECT to every engine thread of the account (null: of every account).
    void DisconnectAll(win::HTREEITEM account) {
        // A lambda cannot name itself, so it receives itself as the first argument in order to
        // recurse into nested groups.
        auto visit = [&](auto& self, win::HTREEITEM group) -> void {
            for (win::HTREEITEM child = m_pTree->GetChildItem(group); child; child = m_pTree->GetNextSiblingItem(child)) {
                // Groups are entered even when a single account is wanted, because that account
                // may lie at any depth.
                if (m_pTree->GetItemKind(child) == kFtpGroupKind) {
                    self(self, child);
                    continue;
                }
                // Leaves out items that are not accounts and, when one account was asked for, the
                // others.
                if (m_pTree->GetItemKind(child) != kFtpAccountKind || (account && child != account))
                    continue;
                SiteInfo* site = m_pTree->GetSiteRecord(child);
                // Goes through the connection slots from 0 to ThreadCount - 1, so a count of 3
                // visits 0, 1 and 2. An account without a record is passed over by the loop
                // condition.
                for (int n = 0; site && n < site->ThreadCount; ++n) {
                    // An id of 0 means the slot has no live thread, and nothing is posted for it.
                    if (win::DWORD id = RERUThread::LiveThreadId(m_pTree->GetFTPThread(child, n)))
                        win::PostThreadMessage(id, WM_FTP_DISCONNECT, 0, 0);
                }
            }
        };
        // The walk needs a root to start from, and during shutdown the threads are already being
        // ended by the tree.
        if (m_pTree->GetRootFtpItem() && !m_pTree->IsShuttingDown())
            visit(visit, m_pTree->GetRootFtpItem());
    }

    std::unique_ptr<CBriskFTPTreeView> m_pBar;
    RERUTreeView* m_pTree = nullptr; // the bar's
    // Declared after m_pBar, so it would also be destroyed before it, the same order DestroyFtpBar
    // keeps.
    std::unique_ptr<CBriskSearchListView> m_pQueueBar;
};

} // namespace

// The static is initialised once, so a repeated call installs the same object again and the bars
// it holds are kept.
void InstallFtpClient() {
    // Never destroyed: the core may ask it until the process ends; the tree
    // goes with the main window (DestroyFtpBar).
    static auto* client = new FtpClientWithTree;
    SetFtpClientServices(client);
}
