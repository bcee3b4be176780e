// The FTP accounts tree: every account of the account database under the
// root "FTP Neighborhood", grouped in nested groups, each account with its
// fixed table of connection threads. It is the one place where interactive
// sessions start: it connects accounts, chooses the connection for each
// job, queues jobs that wait for a free connection and receives the
// engine's state messages.
//
// Connection 0 of an account is its browsing connection (listings,
// commands, immediate transfers); jobs waiting in an account's pending
// queue run on connection 0 for an account with one connection, otherwise
// each on the first free one of connections 1 to n - 1, as sessions of
// their own. Each group starts at most one waiting job per 100 ms tick.
//
// Threads: a window of the GUI thread; every member runs there. Engine and
// progress threads reach it only through window messages, and the tree
// reads engine state only through the engine's locked getters.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/treectrl.h"

namespace win {
struct MenuItem;
class COleDropTarget;
}
struct SiteInfo;
struct FtpCommand;
struct FileEntry;
struct FolderEntry;
struct SiteFileGroup;
struct QueueItem;
class CMirrorPage;
struct ListingRecord;
class CProgressThread;
class RERUThread;

// Item kinds (bits): every item has kFtpItem.
inline constexpr std::uint16_t kFtpItem = 0x1000;
inline constexpr std::uint16_t kFtpGroupBit = 0x2000;
inline constexpr std::uint16_t kFtpAccountBit = 0x4000;
inline constexpr std::uint16_t kFtpFolderBit = 0x8000;
inline constexpr std::uint16_t kFtpRootKind = kFtpItem;
inline constexpr std::uint16_t kFtpGroupKind = kFtpItem | kFtpGroupBit;
inline constexpr std::uint16_t kFtpAccountKind = kFtpItem | kFtpAccountBit;
inline constexpr std::uint16_t kFtpFolderKind = kFtpItem | kFtpFolderBit;

// Image numbers of the tree's image list.
inline constexpr int kImageFolder = 13;
inline constexpr int kImageRoot = 15;
inline constexpr int kImageAccountIdle = 16;
inline constexpr int kImageAccountStarted = 17;
inline constexpr int kImageFolderOpen = 18;
inline constexpr int kImageGroup = 19;

// The theme's names of the images: remote folder, open remote folder,
// root, account idle, account started, group.
inline constexpr const char* kTreeImageNames[6] = {"folder-remote",     "folder-open",
                                                   "network-workgroup", "network-server",
                                                   "network-transmit-receive", "folder"};
// The tree's image list, by image number.
std::vector<QIcon> AccountsTreeImages();

// What an account's pending command is for (FtpCommand::TreeAction).
inline constexpr std::int32_t kPendingCommand = 0;
inline constexpr std::int32_t kPendingUploadNow = 1;
inline constexpr std::int32_t kPendingQueueDrop = 2;
inline constexpr std::int32_t kPendingReconnect = 3;

// Timers of the tree window.
inline constexpr win::UINT_PTR kPendingTimer = 0;
inline constexpr win::UINT_PTR kThreadsEndedTimer = 41108;
// kRestartConnectionThreadsTimer (65176) is in ftpclient/services.h.

// The tree's commands (the main window's ids).
inline constexpr win::UINT kCmdLoadTree = 43644;
inline constexpr win::UINT kCmdConnect = 43104;
inline constexpr win::UINT kCmdDisconnect = 43105;
inline constexpr win::UINT kCmdCloseAccountConnections = 43926;
inline constexpr win::UINT kCmdCloseAllConnections = 43927;
inline constexpr win::UINT kCmdNewFolder = 43377;
inline constexpr win::UINT kCmdNewRemoteFolder = 43654;
inline constexpr win::UINT kCmdRename = 43024;
inline constexpr win::UINT kCmdDelete = 41350;
inline constexpr win::UINT kCmdRemoveNow = 41349;
inline constexpr win::UINT kCmdMoveTo = 43705;
inline constexpr win::UINT kCmdChmod = 30001;
inline constexpr win::UINT kCmdQuote = 43819;
inline constexpr win::UINT kCmdHelp = 43862;
inline constexpr win::UINT kCmdRefresh = 43651;
// The main window's View > Refresh (F5): the same listing again.
inline constexpr win::UINT kCmdViewRefresh = 40998;
inline constexpr win::UINT kCmdCaching = 43120;
inline constexpr win::UINT kCmdSetDefaultFtpFolder = 43850;
inline constexpr win::UINT kCmdUpOneLevel = 41778;
inline constexpr win::UINT kCmdExpand = 43526;
inline constexpr win::UINT kCmdCollapse = 43527;
inline constexpr win::UINT kCmdExpandAll = 43529;
inline constexpr win::UINT kCmdAccountManager = 43886;
inline constexpr win::UINT kCmdNewAccount = 43662;
inline constexpr win::UINT kCmdMirrorWizard = 43591;
inline constexpr win::UINT kCmdSetDefaultLocalFolder = 43851;
inline constexpr win::UINT kCmdSetBothFolders = 43857;
inline constexpr win::UINT kCmdSetSyncFolders = 43879;
inline constexpr win::UINT kCmdDownload = 43895;
inline constexpr win::UINT kCmdQueueDownload = 43916;
inline constexpr win::UINT kCmdDownloadTo = 43107;
inline constexpr win::UINT kCmdQueueDownloadTo = 43112;
inline constexpr win::UINT kCmdUploadFiles = 43106;
inline constexpr win::UINT kCmdQueueUploadFiles = 43109;
inline constexpr win::UINT kCmdUploadFolder = 43650;
inline constexpr win::UINT kCmdQueueUploadFolder = 43674;
inline constexpr win::UINT kCmdZipAndUpload = 43871;

// The context menus: an account's, a remote folder's, the root's and a group's.
inline constexpr win::UINT kTreeMenuAccount = 10172;
inline constexpr win::UINT kTreeMenuGroup = 10173;
inline constexpr win::UINT kTreeMenuFolder = 10176;
std::vector<win::MenuItem> TreeContextMenu(win::UINT id);
// The menu of an item kind; 0 for no item.
win::UINT TreeContextMenuFor(std::uint16_t kind);

// Posted by the tree to itself when the connection threads are to restart.
inline constexpr win::UINT WM_FTPTREE_RESTART_THREADS = 0x04C0;

// The root's text; also the first segment of display paths that name it.
inline constexpr const char* kFtpRootText = "FTP Neighborhood";

// One per tree item.
struct FtpTreeItemData {
    std::uint16_t kind = 0;
    SiteInfo* site = nullptr;                     // accounts only; owned with its thread table
    FileEntry* listing = nullptr;                 // remote folders: cached listing, owned
    std::deque<FtpCommand*>* pending = nullptr;   // accounts: waiting jobs, owned
};

class RERUTreeView : public win::CTreeCtrl {
public:
    RERUTreeView();
    ~RERUTreeView() override;

    // Makes the window (child of parent's widget when given) and its image
    // list, then OnInitialUpdate.
    win::BOOL CreateTree(win::CWnd* parent);
    win::BOOL DestroyWindow() override;
    const win::MessageMap* GetMessageMap() const override;

    // ---- lookups (item null = the active item)
    win::HTREEITEM GetActiveItem();
    // The drop-highlighted or caret row, without the current-item fallback.
    win::HTREEITEM GetHighlightedItem();
    win::HTREEITEM GetAccountItem(win::HTREEITEM item);
    // The account above a real item, also while the connections close.
    win::HTREEITEM GetAccountItemUnguarded(win::HTREEITEM item) const;
    SiteInfo* GetSiteRecord(win::HTREEITEM item);
    std::uint16_t GetItemKind(win::HTREEITEM item) const;
    CProgressThread* GetConnection(win::HTREEITEM item, int n);
    RERUThread* GetFTPThread(win::HTREEITEM item, int n);
    win::BOOL IsConnected(win::HTREEITEM item);
    win::BOOL IsAccountConnection(win::HTREEITEM item, RERUThread* thread);
    RERUThread* FindConnectionByName(win::HTREEITEM item, const std::string& name);
    win::BOOL IsAccountInUse(win::HTREEITEM item);
    win::BOOL IsSameAccount(win::HTREEITEM a, win::HTREEITEM b);
    win::BOOL IsUploadAllowed(win::HTREEITEM item);
    win::BOOL IsDownloadAllowed(win::HTREEITEM item);
    win::BOOL IsCommandAllowed(win::HTREEITEM item);
    // Walks below a group (null = the root), sub-groups included.
    win::BOOL HasPendingCommands(win::HTREEITEM group);
    win::BOOL HasEngineThread(win::HTREEITEM group);
    win::BOOL IsAnyAccountInUse(win::HTREEITEM group);
    win::BOOL IsAnyConnectionBusy(win::HTREEITEM group);
    // Any slot of any account still holds a connection thread.
    win::BOOL HoldsConnectionThreads(win::HTREEITEM group);
    std::string GetItemDisplayPath(win::HTREEITEM item);
    std::string GetItemFullPath(win::HTREEITEM item);
    win::HTREEITEM FindItemByDisplayPath(const std::string& path);
    win::HTREEITEM FindAccountByPath(const std::string& path, std::string& remote);
    win::HTREEITEM GetInsertAfterItem(win::HTREEITEM parent, const std::string& name, win::BOOL isAccount);
    // Sibling names compare without regard to case: a lookup by display
    // path ignores case and must never find another account.
    std::string MakeUniqueAccountName(const std::string& name, const std::string& host, win::HTREEITEM parent);
    // Another child of parent than item already has the name (any case).
    bool IsSiblingNameTaken(win::HTREEITEM parent, const std::string& name, win::HTREEITEM item) const;
    // Copies of every account below group (null = the root), in tree order,
    // each with its tree item; the index of select's copy, else of the one
    // whose display path is the last connected account; -1 when none.
    int FillAccountList(win::HTREEITEM group, win::HTREEITEM select, std::vector<SiteInfo>& copies);
    // A group's or account's new name: refused (FALSE) when empty or taken
    // by a sibling; the full names of the accounts at and below it, their
    // queued rows and scheduled task files and the last connected account
    // follow at once.
    win::BOOL RenameItem(win::HTREEITEM item, const std::string& name);
    // Called after a rename with each account whose full name changed.
    std::function<void(SiteInfo& site, const std::string& oldFullName)> onAccountRenamed;
    win::HTREEITEM GetRootFtpItem() const { return m_hRoot; }
    win::HTREEITEM GetCurrentItem() const { return m_hCurrentItem; }
    const std::string& GetCurrentPath() const { return m_strCurrentPath; }
    const std::string& GetLastAccount() const { return m_strLastAccount; }
    void SetLastAccount(const std::string& path) { m_strLastAccount = path; }
    const std::string& GetDefaultAccountPath() const { return m_strDefaultAccount; }
    win::BOOL IsShuttingDown() const { return m_bShuttingDown; }

    // ---- building
    win::HTREEITEM InsertRootItem();
    // "/"-separated groups below parent; the last segment is the account
    // when site is given (a copy is kept). Returns the last item.
    win::HTREEITEM AddTreePath(const std::string& path, win::HTREEITEM parent, const SiteInfo* site,
                               win::BOOL isAccount);
    win::HTREEITEM AddGroup(win::HTREEITEM parent, const std::string& name);
    win::HTREEITEM AddAccount(const SiteInfo& site, win::HTREEITEM parent);
    void SetCurrentAccount(win::HTREEITEM item);
    void ForgetShownAccount(win::HTREEITEM item);
    // Start-up (command 43644): root, database, reconnect.
    void OnLoadTree();
    // The database's default account (last with the default bit, else the
    // first loaded when "FTP Show" is on).
    void NoteLoadedAccount(win::HTREEITEM account);

    // ---- connections
    void StartConnectionThreads(win::HTREEITEM group);
    // Ownership of command passes.
    void StartConnection(win::HTREEITEM item, FtpCommand* command, int n);
    void Disconnect(win::HTREEITEM item);
    void CloseAllConnections();
    // Ownership of command passes (freed for an item without an account).
    void AddPendingCommand(win::HTREEITEM item, FtpCommand* command);
    // false when the account is not valid or the user kept its running connection.
    bool ConnectAccount(win::HTREEITEM item);
    // The "Connect" command: the active item's account, else the default
    // one, else the one the user picks.
    void OnConnect();
    // The account manager on item (an account to select, or with isNew the
    // group for a new account); on OK the database is saved and a chosen
    // account connected. The account connected, or null.
    win::HTREEITEM RunAccountManager(bool isNew, win::HTREEITEM item);
    // "Accounts and Sites": the account picked and connected, or null.
    win::HTREEITEM ChooseAccountAndConnect();
    // Hands a job to the browsing connection by the rule of the tree;
    // ownership of command passes.
    void RunOnBrowseConnection(win::HTREEITEM item, FtpCommand* command);
    win::HTREEITEM OpenRemotePath(const std::string& path);
    void RunPendingCommands(win::HTREEITEM group);
    // Waits, dispatching messages, until no account holds a connection
    // thread (the main window's close), or until the bound has passed: a
    // session that never answers its cancel must not keep the program from
    // ending. TRUE when every thread ended.
    win::BOOL WaitForConnectionThreads();
    void SetConnectionThreadsEndBound(win::DWORD milliseconds) { m_dwThreadsEndBound = milliseconds; }
    // Quits every connection thread, waits for their ends and starts the
    // tables anew with the current number per account.
    void RestartConnectionThreads();
    void SaveState();

    // ---- remote folders and their cached listings
    // The server path of a folder item ("/" for "<root>", every path ends
    // with "/"); empty for other items.
    std::string GetRemoteFolderPath(win::HTREEITEM item);
    std::string GetSelectedRemotePath();
    // Folder items for a server path below an account or folder; the deepest.
    win::HTREEITEM AddRemoteFolderPath(const std::string& path, win::HTREEITEM item);
    // Makes the folder current and hands its listing on; record is taken.
    void ShowFolderListing(win::HTREEITEM folder, FileEntry* list, ListingRecord* record);
    // Frees the cached listings of the item and below, but the active item's.
    void DropCachedListings(win::HTREEITEM item);

    // Account database (the file layer is in ftpclient/sitefile.h).
    void LoadSiteFile(const std::string& path);
    void LoadDefaultSiteFile();
    void SaveSiteFile(const std::string& path, win::BOOL useCode);
    void SaveSiteFileToDefault();
    void BackupSiteFile(const std::string& path, win::BOOL useCode);
    void LoadSiteFileFrom(const std::string& path);

    // ---- commands (FALSE: not the tree's)
    win::BOOL OnTreeCommand(win::UINT id);
    win::BOOL OnUpdateTreeCommand(win::UINT id, win::BOOL& enabled);
    void OnNewGroup();
    void OnNewRemoteFolder();
    void RenameRemoteFolder(win::HTREEITEM folder, const std::string& name);
    void OnMoveTo();
    void OnChmod();
    void OnQuote();
    // A line of the browsing sessions' logs (a command sent, a reply
    // received: "word;session" or "code;session" and the text); a QUOTE
    // that is refused is told to the user.
    void OnSessionLogLine(bool reply, const std::string& key, const std::string& text);
    void OnHelpCommand();
    void OnRefresh();
    void OnCaching();
    void OnDelete();
    void DeleteAccount(win::HTREEITEM item);
    // Removes a group or account at once, its connection threads quit.
    void RemoveAccountItem(win::HTREEITEM item);
    // Shift+Delete: a group or account goes at once, with everything below.
    void OnRemoveNow();
    void OnSetDefaultFtpFolder();
    // The account of item starts its next session in path.
    void SetDefaultFtpFolder(win::HTREEITEM item, const std::string& path);

    // ---- transfers and folders of the account (accountstree_commands_transfer.cpp)
    // By "Download"/"Type": the local folder tree's folder, none, or
    // "Download"/"Folder"; empty when the user is to be asked.
    std::string GetDefaultDownloadFolder();
    // "Select a Folder to Download to" from start (else "APP"/"Download dir");
    // empty on Cancel, the choice remembered.
    std::string AskDownloadFolder(const std::string& start);
    // A whole remote folder handed to the queue bar; queued ones show it.
    void QueueDownload(const std::string& remote, const std::string& local, SiteInfo* site, bool now);
    // A tree folder dropped on a local folder (accountstree_localdrop.cpp):
    // downloaded into a sub-folder of its name, at once while the browsing
    // connection is logged on and idle, or queued; false when nothing went.
    bool DownloadDroppedFolder(win::HTREEITEM item, const std::string& localFolder, bool queue);
    // Transfer records (taken) handed to the queue bar as new tasks.
    void QueueTransferRecords(FolderEntry* records, SiteInfo* site, bool now);
    void OnDownloadCommand(win::UINT id);
    void OnUploadFolderCommand(win::UINT id, const std::string& target);
    // 43106 and 43109: chosen local files uploaded into item's remote folder, now or queued.
    void OnUploadFilesCommand(win::UINT id, win::HTREEITEM item);
    void OnSetDefaultLocalFolder();
    void OnSetSyncFolders();
    void OnUpOneLevel();
    // Connection 0 takes a job now, or can reconnect for it.
    bool IsBrowseConnectionUsable(win::HTREEITEM item);
    // The context menu at a screen point: of the item there, else of the
    // caret's; the main window runs the chosen command on that item.
    void ShowContextMenu(win::POINT screen);

    // ---- drag and drop and uploads (accountstree_drop.cpp)
    // The tree takes drops of local files and of the FTP views' drags.
    win::BOOL RegisterDropTarget();
    win::COleDropTarget* GetDropTarget() const { return m_pDropTarget.get(); }
    // Dropped or chosen local paths uploaded now into item's remote folder.
    void UploadDrop(win::HTREEITEM item, const std::vector<std::string>& paths);
    // The plain files of the list uploaded now (missing paths skipped).
    void UploadFiles(win::HTREEITEM item, const std::vector<std::string>& paths);
    // Every path to the queue bar, started now or queued.
    win::BOOL UploadList(win::HTREEITEM item, const std::vector<std::string>& paths, win::BOOL now);
    // A local folder uploaded now into a new folder of its name below remoteFolder.
    void UploadFolder(const std::string& localFolder, const std::string& remoteFolder);
    // One file (an archive made for the account) uploaded now.
    void QueueUploadFile(win::HTREEITEM item, const std::string& file);
    // The zip-and-upload dialog for the paths that exist, the archive to
    // go to item's folder (null: an account asked for afterwards).
    void ZipAndUpload(win::HTREEITEM item, const std::vector<std::string>& paths);
    // An editor's saved file back to the account's folder it came from.
    win::BOOL QuickPublish(const std::string& accountPath, const std::string& remoteFolder, const std::string& file);
    // A drop on item of local files, or of a drag of the tree (format
    // CF_FTPTREEDRAG, the dragged item) or of a remote list (CF_FTPLISTDRAG).
    void OnFileDrop(win::HTREEITEM item, const std::vector<std::string>& paths, bool rightButton, win::POINT screen);
    void OnFtpDrop(win::HTREEITEM item, win::UINT format, win::LONG_PTR source, bool rightButton, win::POINT screen);
    // Asks for an account and hands it the list as a pending upload (queue
    // FALSE: now, once the account is connected); nothing without a choice.
    void UploadDropToChosenAccount(const std::vector<std::string>& paths, win::BOOL queue);
    // Moves the remote list's selected entries of the same account into a
    // folder; set by the remote list.
    std::function<bool(win::LONG_PTR listWindow, win::HTREEITEM target, const std::string& remoteFolder)> onListDrop;

    // ---- the schedule wizard
    // A new mirror task of site (item null), or the queued item edited in
    // place (its site used); scheduleOnly shows the schedule page alone.
    // TRUE when the user finished the wizard.
    win::BOOL RunScheduleWizard(SiteInfo* site, QueueItem* item, win::BOOL mirror, win::BOOL scheduleOnly);
    // The mirror page's caption and folders from the account.
    void FillMirrorDefaults(const SiteInfo& site, CMirrorPage& page);

    // ---- messages
    win::LRESULT OnConnected(win::WPARAM item, win::LPARAM);
    win::LRESULT OnSessionClosed(win::WPARAM item, win::LPARAM flags);
    win::LRESULT OnThreadEnded(win::WPARAM thread, win::LPARAM item);
    win::LRESULT OnTaskResult(win::WPARAM wParam, win::LPARAM lParam);
    // Commands sent or posted to the tree's window (43644 from the main window).
    win::LRESULT OnCommandMessage(win::WPARAM id, win::LPARAM);
    win::LRESULT OnRestartThreadsMessage(win::WPARAM, win::LPARAM);
    win::LRESULT OnTimer(win::WPARAM id, win::LPARAM);
    win::LRESULT OnListing(win::WPARAM list, win::LPARAM record);
    win::LRESULT OnFolderChanged(win::WPARAM account, win::LPARAM path);

protected:
    void OnDeleteItem(win::HTREEITEM item, win::LPARAM data) override;
    void OnItemDblClk(win::HTREEITEM item, win::UINT hitFlags) override;
    void OnItemRClick(win::HTREEITEM item, win::POINT screenPoint) override;
    win::BOOL OnSelChanging(win::HTREEITEM oldItem, win::HTREEITEM newItem, win::UINT action) override;
    void OnSelChanged(win::HTREEITEM oldItem, win::HTREEITEM newItem, win::UINT action) override;
    win::BOOL OnBeginLabelEdit(win::HTREEITEM item) override;
    win::BOOL OnEndLabelEdit(win::HTREEITEM item, const std::string* text) override;
    // A remote folder dragged out (CF_FTPTREEDRAG naming the item).
    void OnBeginDrag(win::HTREEITEM item, win::POINT point, win::BOOL rightButton) override;

private:
    FtpTreeItemData* Data(win::HTREEITEM item) const;
    win::HTREEITEM InsertTreeItem(win::HTREEITEM parent, const std::string& text, std::uint16_t kind,
                                  SiteInfo* site, win::HTREEITEM after);
    void AttachAccount(win::HTREEITEM item, SiteInfo* site);
    win::HTREEITEM InsertAccount(win::HTREEITEM parent, const std::string& name, const SiteInfo& site,
                                 bool startThreads);
    // The group of the active item (the root when there is none).
    win::HTREEITEM ActiveGroup();
    void CollectGroups(win::HTREEITEM group, const std::string& path, std::vector<SiteFileGroup>& groups);
    void StartAccountThreads(win::HTREEITEM account);
    void QuitConnectionThreads();
    bool WaitForThreadsEnded(win::DWORD bound);
    win::HTREEITEM FindChildByText(win::HTREEITEM parent, const std::string& text, bool ignoreCase) const;
    // Runs the first pending job of one account; true when it started one
    // that ends the group's walk for this tick.
    bool RunFirstPending(win::HTREEITEM account);
    void DropPendingCommands(win::HTREEITEM account);
    FtpCommand* TakeFirstPending(win::HTREEITEM account);
    void FreeItemData(win::HTREEITEM item, FtpTreeItemData* data);
    void DropListing(win::HTREEITEM folder);
    // The remote list borrows the entries it shows: it lets go of them
    // before the tree frees them.
    void LetListGo(const FileEntry* listing);
    // Lists a folder on the browsing connection, or connects there.
    void ListRemoteFolder(win::HTREEITEM folder, const std::string& path);
    void FollowSyncFolder(win::HTREEITEM account, const std::string& path);
    bool RefuseWithoutCommandRight(win::HTREEITEM item);
    void SendTreeJob(win::HTREEITEM item, int code, const std::string& first, const std::string& second);
    void QuitAccountThreads(win::HTREEITEM account);
    void ExpandBelow(win::HTREEITEM item);
    bool IsServerRoot(win::HTREEITEM item) const;
    // A browse session's command for a copy of the account, told to the tree.
    FtpCommand* NewSessionCommand(const SiteInfo& site, int code);
    bool AnyAccount(win::HTREEITEM group, bool (RERUTreeView::*test)(win::HTREEITEM));
    bool AccountHasPending(win::HTREEITEM account);
    bool AccountHasEngineThread(win::HTREEITEM account);
    bool AccountInUse(win::HTREEITEM account);
    bool AccountBusy(win::HTREEITEM account);
    bool AccountHoldsThreads(win::HTREEITEM account);

    // The remote path of an upload target: the folder's, "/" for an account.
    std::string UploadTargetPath(win::HTREEITEM item);
    bool RefuseWithoutUploadRight(win::HTREEITEM item);
    // A pending drop of local paths, run once the browsing connection is idle
    // (queued drops at once); true when it ended the group's walk.
    bool RunPendingDrop(win::HTREEITEM account);
    // A pop-up of (id, text) at a screen point; the id chosen, 0 for none.
    win::UINT TrackDropMenu(const std::vector<win::MenuItem>& items, win::POINT screen);

    std::shared_ptr<win::COleDropTarget> m_pDropTarget;
    win::HTREEITEM m_hRoot = nullptr;
    win::HTREEITEM m_hCurrentItem = nullptr;
    win::HTREEITEM m_hOldSelection = nullptr;
    std::string m_strCurrentPath;
    std::string m_strLastAccount;
    std::string m_strDefaultAccount;
    win::BOOL m_bShuttingDown = win::FALSE;
    win::HANDLE m_hThreadsEnded = nullptr;
    win::DWORD m_dwThreadsEndBound = 30000;
    // Set while the tree moves the caret itself: no listing is asked for.
    bool m_bMovingCaret = false;
    // A folder renamed on the server: its item takes the new name once a
    // listing of the folder above shows it.
    win::HTREEITEM m_hRenamedItem = nullptr;
    std::string m_strRenamedFrom;
    std::string m_strRenamedTo;
    // A QUOTE that waits for the session to stand in the selected folder,
    // and the one whose reply is awaited.
    FtpCommand* m_pQuoteAfterChange = nullptr;
    win::HTREEITEM m_hQuoteAccount = nullptr;
    std::string m_strQuoteFolder;
    std::string m_strQuoteSession; // the account's full name, as the engine's lines carry it
    bool m_bQuoteAwaited = false;
    std::string m_strQuoteLine;
    bool m_bQuoteSent = false;
    void RunWaitingQuote();
};

// A browsing connection that takes commands now.
bool IsLoggedOnAndIdle(RERUThread* engine);
// The host of a session that starts in a folder: the address and the folder.
std::string HostWithFolder(const SiteInfo& site, const std::string& folder);

// The local folder paired with a remote path by the account's two
// "|"-terminated synchronization lists; empty when none.
std::string GetSyncLocalFolder(const SiteInfo& site, const std::string& remotePath);

// A remote name that cannot be one local path component, told in the
// browsing session's log; the name is then skipped.
void LogRefusedRemoteName(const SiteInfo* site, const std::string& name);
// The queue bar shown on its "FTP Queue" tab.
void ShowQueueTab();

// The tree of the FTP browser bar; null until the bar made it.
RERUTreeView* TheFtpTree();
struct FtpDropDownload;
// The local views' downloader of dropped remote items: a tree folder
// through the tree, the remote list's selection through the list.
bool DownloadFtpItemsDroppedLocally(const FtpDropDownload& drop);
