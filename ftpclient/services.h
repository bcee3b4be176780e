// What the application core and the FTP engine use of the FTP client and
// the transfer queue: the FTP browser bar (tree, address box, remote list),
// the queue bar with its session views, the client's dialogs and the task
// files of quiet runs. The core calls the free functions below or
// FtpClient().<operation>; everything forwards to the installed
// FtpClientServices. Until the FTP client is built the installed one does
// nothing and answers 0/FALSE/empty/Cancel, and drops the texts that
// messages hand it; only the certificate and password questions
// (RunVerifyCertDlg, RunUserDlg: ftpclient/ftpdialogs.h) and the
// trusted-certificates file (IsCertificateTrusted: ftpclient/trustedcerts.h)
// are real. Windows are reached by handle; records that the engine
// defines are only named here. User-interface thread only, except
// IsCertificateTrusted and GetTransferErrorText (any thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/queueitem.h"
#include "platform/base/types.h"

struct SiteInfo;
struct FtpCommand;
struct QueueStatusUpdate;
struct CertificateInfo;
struct FileEntry;
class RERUThread;
class CRecentList;

// CUserDlg: user and the "Save" box set before, password and box read after.
struct UserDlgFields {
    std::string user;
    std::string password;
    win::BOOL save = win::FALSE;
};

class FtpClientServices {
public:
    virtual ~FtpClientServices();

    // Quiet runs: task files.
    // Loads a task file and prepares the job (g_pJobSite, g_pJobCommand,
    // g_strJobName, g_bShellUploadJob); a heap SiteInfo, or nullptr.
    virtual SiteInfo* ReadTaskFile(const std::string& path) = 0;
    // [User] "Name" into name when present and not empty; else name stays.
    virtual void ReadTaskUserName(const std::string& path, std::string& name) = 0;
    virtual int RunQueueTaskFile(const std::string& path) = 0;

    // FTP browser bar (CBriskFTPTreeView).
    virtual win::BOOL CreateFtpBar(win::HWND frame) = 0;
    // The main window is being destroyed: the bar's views go first, while
    // their widgets still exist.
    virtual void DestroyFtpBar() = 0;
    virtual void ApplyListPaneOption() = 0;
    virtual void LoadRecentAddresses() = 0;
    // Empties the address box's history and its text.
    virtual void ClearAddressHistory() = 0;

    // FTP tree (RERUTreeView). Commands are the main frame's ids (43644
    // loads the account database); FALSE when the tree does not handle it.
    virtual win::HWND GetFtpTreeWindow() = 0;
    // The window the main window's docking bar holds: the whole browser
    // bar once there is one, else the tree alone.
    virtual win::HWND GetFtpBarWindow() { return GetFtpTreeWindow(); }
    virtual win::BOOL OnFtpTreeCommand(win::UINT id) = 0;
    virtual win::BOOL OnUpdateFtpTreeCommand(win::UINT id, win::BOOL& enabled) = 0;
    virtual std::string GetQuickConnectText() = 0;
    virtual void SetQuickConnectText(const std::string& text) = 0;
    virtual win::HTREEITEM AddAccount(win::HTREEITEM parent, const SiteInfo& site) = 0;
    virtual void BackupSiteFile(const std::string& path, win::BOOL keepProtection) = 0;
    virtual win::BOOL CloseAllConnections() = 0;
    // item nullptr = the current item.
    virtual win::HTREEITEM GetAccountItem(win::HTREEITEM item) = 0;
    virtual SiteInfo* GetSiteRecord(win::HTREEITEM item) = 0;
    virtual RERUThread* GetFTPThread(win::HTREEITEM item, int connection) = 0;
    virtual std::string GetItemDisplayPath(win::HTREEITEM item) = 0;
    // group nullptr = the root.
    virtual win::BOOL HasPendingCommands(win::HTREEITEM group) = 0;
    virtual win::BOOL IsAnyAccountConnected() = 0;
    virtual win::BOOL IsAnyAccountInUse(win::HTREEITEM group) = 0;
    virtual win::BOOL IsAnyConnectionBusy(win::HTREEITEM group) = 0;
    virtual void LoadSiteFileFrom(const std::string& path) = 0;
    virtual std::string MakeUniqueAccountName(const std::string& name, const std::string& host,
                                              win::HTREEITEM parent) = 0;
    // WM_FTP_FOLDER_CHANGED: lParam is a heap path text (malloc'ed), freed in every case.
    virtual win::LRESULT OnListFolder(win::WPARAM wParam, win::LPARAM lParam) = 0;
    virtual void SaveState() = 0;
    virtual void StartConnection(win::HTREEITEM account, const FtpCommand& command, int connection) = 0;
    // FALSE when some connection thread outlived the bounded wait.
    virtual win::BOOL WaitForConnectionThreads() = 0;

    // Remote file list (RERUView).
    virtual win::HWND GetRemoteListWindow() = 0;
    virtual void RemoteSelectAll() = 0;
    virtual int GetRemoteSelectedCount() = 0;
    virtual void UnmarkSelected() = 0;
    virtual win::BOOL OnRemoteListCommand(win::UINT id) = 0;
    virtual win::BOOL OnUpdateRemoteListCommand(win::UINT id, win::BOOL& enabled) = 0;
    // The local list's Upload (queue FALSE) and Add to Upload Queue: into
    // the current account's folder, else to an account the user picks.
    virtual void UploadLocalFiles(const std::vector<std::string>& /*paths*/, win::BOOL /*queue*/) {}

    // Queue bar (CBriskSearchListView) and its session views.
    virtual win::BOOL CreateQueueBar(win::HWND frame) = 0;
    virtual win::HWND GetQueueBarWindow() = 0;
    virtual win::HWND GetBrowseSessionView() = 0;
    virtual win::HWND GetTransferSessionView() = 0;
    virtual win::BOOL OnQueueCommand(win::UINT id) = 0;
    virtual win::BOOL OnUpdateQueueCommand(win::UINT id, win::BOOL& enabled) = 0;
    virtual void DeleteAllItems() = 0;
    virtual QueueItem* GetFirstQueueItem() = 0;
    // Task id 0, no path and no site load the queue file.
    virtual win::BOOL LoadQueue(std::int64_t taskId, const std::string* queuePath, SiteInfo* site) = 0;
    virtual win::LRESULT OnQueueTaskDone(win::WPARAM wParam, win::LPARAM lParam) = 0;
    // WM_QUEUE_TASK_NOTIFY: wParam is a heap text (malloc'ed), freed in every case.
    virtual win::LRESULT OnQueueTaskNotify(win::WPARAM wParam, win::LPARAM lParam) = 0;
    virtual void OnRemoveAllSchedules() = 0;
    virtual win::LRESULT OnTransferStatus(win::WPARAM wParam, QueueStatusUpdate* update) = 0;
    // nullptr saves to the queue file in the data folder.
    virtual void SaveQueue(const std::string* path) = 0;
    virtual void SaveSessionLogs() = 0;
    virtual void ShowTab(int tab) = 0;
    // Current ".bog" / ".tog" session log files; empty when none.
    virtual std::string GetBrowseSessionLogPath() = 0;
    virtual std::string GetTransferSessionLogPath() = 0;

    // Rows of a session view (CStatusView); the texts are the caller's.
    virtual void AddConnectedLine(win::HWND view, const std::string& host, int port, const std::string& user,
                                  const std::string& account) = 0;
    virtual void AddConnectingLine(win::HWND view, const std::string& host, int port, const std::string& user,
                                   const std::string& account) = 0;
    virtual void AddConnectFailLine(win::HWND view, const std::string& account) = 0;
    virtual void AddStatusLine(win::HWND view, const std::string& text1, const std::string& text2) = 0;
    virtual void AddStatusLine1(win::HWND view, const std::string& text1, const std::string& text2) = 0;
    virtual void AddReceiveLines(win::HWND view, const std::string& text1, const std::string& text2) = 0;
    virtual void AddSendLine(win::HWND view, const std::string& text1, const std::string& text2) = 0;
    // Every command sent and reply received on the browsing session, shown
    // or not: the accounts tree watches for the reply to a QUOTE.
    virtual void OnBrowseSessionLine(bool reply, const std::string& text1, const std::string& text2) = 0;

    // Dialogs; each returns its end code (see the ids below).
    // CConfirmReplaceDlg: the id of the button that closed it (IDCANCEL for Esc).
    virtual int RunConfirmReplaceDlg(win::HWND parent, const std::string& localPath, const FileEntry* remoteFile,
                                     win::BOOL offerResume, win::BOOL upload) = 0;
    virtual int RunDelConfirmDlg(const std::string& itemName, win::HWND parent) = 0;
    virtual int RunUserDlg(win::HWND parent, int flag, UserDlgFields& fields) = 0;
    // alwaysTrust: the state of "Always trust this certificate" afterwards.
    virtual int RunVerifyCertDlg(win::HWND parent, const CertificateInfo& info, win::BOOL& alwaysTrust) = 0;

    // Trusted-certificates file "HRBLTrustedCerts.dat" (20-byte SHA-1 records).
    virtual bool IsCertificateTrusted(const std::array<std::uint8_t, 20>& fingerprint) = 0;
    // Full path of "myftptag.ini" in the program's data folder.
    virtual std::string GetFtpTagFilePath() = 0;

    // Clears the views' transient state flags at start-up.
    virtual void ResetViewStateFlags() = 0;

    // RERUTreeView::QuickPublish: uploads a saved local file to the remote
    // folder of the account (by its tree path) it was downloaded from.
    // FALSE when nothing was sent.
    virtual win::BOOL QuickPublish(const std::string& accountPath, const std::string& remoteFolder,
                                   const std::string& localPath) = 0;
};

// Process-wide accessor; never null. nullptr restores the built-in one.
FtpClientServices& FtpClient();
void SetFtpClientServices(FtpClientServices* services);

// Bars, timers and commands.
inline constexpr win::UINT kFtpBarId = 0xE825;
inline constexpr win::UINT kQueueBarId = 0xE823;
inline constexpr int kBarDefaultWidth = 200;
inline constexpr win::UINT kRestartConnectionThreadsTimer = 65176;
inline constexpr win::UINT kQueueRefreshCommand = 43974;
inline constexpr win::UINT kLoadTreeCommand = 43644;
// Queue bar tabs.
inline constexpr int kTabBrowseSession = 0;
inline constexpr int kTabTransferSession = 1;
inline constexpr int kTabQueue = 2;
inline constexpr int kTabTransferLog = 3;

inline constexpr win::UINT kQueueBarCommands[] = {43884, 43863, 43890, 43111, 43887, 43888, 43885,
                                                  43889, 43891, 43928, 43868, 43869, 43656, 43867,
                                                  43904, 43905, 43909, 43931};
inline constexpr win::UINT kFtpTreeCommands[] = {43886, 43105, 43927, 43851, 43857, 43879, 43871, 43591,
                                                 43120, 43705, 43819, 30001, 43862, 40998, 43104, 43896,
                                                 43662, 43107, 43112, 43650, 43674, 43106, 43109};

// End codes of the delete confirmation.
inline constexpr int kDelConfirmYes = 6;
inline constexpr int kDelConfirmYesToAll = 5;
inline constexpr int kDelConfirmNo = 7;
inline constexpr int kDelConfirmNoToAll = 11;
inline constexpr int kDelConfirmCancel = 2;
// End codes of the certificate question.
inline constexpr int kVerifyCertAccept = 1;
inline constexpr int kVerifyCertReject = 2;

// Process-wide values of the FTP client.
// Edit field of the FTP address box; set when the bar makes the box.
extern win::HWND g_hFtpAddressEdit;
// Non-zero while a label edit is open in the FTP tree, the remote list or a local view.
extern int g_bLabelEditActive;
// The account manager's three recent find lists ("Recent Find List",
// "Recent Find Accept List", "Recent Find Reject List"); null until made.
extern CRecentList* g_pRecentFindList;
extern CRecentList* g_pRecentFindAcceptList;
extern CRecentList* g_pRecentFindRejectList;

// Forwarders with the names the core uses.
SiteInfo* ReadTaskFile(const std::string& path);
void ReadTaskUserName(const std::string& path, std::string& name);
int RunQueueTaskFile(const std::string& path);
bool IsCertificateTrusted(const std::array<std::uint8_t, 20>& fingerprint);
std::string GetFtpTagFilePath();
void ResetViewStateFlags();

// The queue's text for a row's result code (engine result codes 900-910 and
// completion kinds included); "Unknown Error" for any other code.
std::string GetTransferErrorText(int result);
