// The transfer queue bar: the content of the main window's "FTP Windows"
// bar. Four tabs (browse session, transfer session, the "FTP Queue" tree
// list, the transfer log); the queue tab turns transfer requests (chains of
// FolderEntry records) into task rows, hands their jobs to the accounts
// tree and shows the engine's reports (WM_FTP_QUEUE_UPDATE, relayed by the
// main window) on the rows.
//
// Ownership: every queue row carries one QueueItem as its data, owned by
// the row from insertion until the row is deleted (TVN_DELETEITEM frees it
// with its folder record and file). The folder record and the FileEntry of
// a row carry the row's handle as their queue-row key, which is how the
// engine's reports find the row; a report for a row that is gone changes
// nothing. Sites belong to the accounts tree.
//
// Threads: GUI thread only; engine threads reach the bar through the main
// window's relay of their sent messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>

#include "shared/queueitem.h"
#include "ftpclient/sessionlogs.h"
#include "ftpclient/statusview.h"
#include "ftpclient/treelist/treelistctrl.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/wnd.h"

struct FolderEntry;
struct FileEntry;
struct NameListNode;
struct QueueStatusUpdate;
struct FtpCommand;
class RERUThread;
class RERUTreeView;
class QTabWidget;
class QTreeWidget;
class QLabel;

// Control ids of the bar's windows.
inline constexpr win::UINT kQueueTabsId = 43028;
inline constexpr win::UINT kBrowseSessionViewId = 43047;
inline constexpr win::UINT kTransferSessionViewId = 10845;
inline constexpr win::UINT kQueueListId = 41794;
inline constexpr win::UINT kTransferLogListId = 10833;

// Columns of the queue list.
enum QueueColumn : int {
    kQueueColName = 0,
    kQueueColAccount,
    kQueueColType,
    kQueueColSize,
    kQueueColLocal,
    kQueueColRemote,
    kQueueColStart,
    kQueueColFinish,
    kQueueColStatus,
    kQueueColumnCount
};

// Images of the queue list beyond the eight state images (0 to 7).
inline constexpr int kQueueImageDownload = 8;
inline constexpr int kQueueImageUpload = 9;
inline constexpr int kQueueImageScheduled = 10;
inline constexpr int kQueueImageMirrorDownload = 11;
inline constexpr int kQueueImageMirrorUpload = 12;
inline constexpr int kQueueImageEmpty = 20;
inline constexpr int kQueueImageCount = 21;

// Shown after the stored name of an account the tree does not have.
inline constexpr const char* kUnknownAccountSuffix = " (unknown account)";

// The extended style of the queue list: multi-selection, grid lines,
// full-row marking.
inline constexpr win::DWORD kQueueListExStyle = 0x91000;

class CBriskSearchListView : public win::CWnd {
public:
    CBriskSearchListView();
    ~CBriskSearchListView() override;
    const win::MessageMap* GetMessageMap() const override;

    // Makes the bar's window with its tabs and the queue list (columns,
    // images, widths from "Default"/"qtab %u"); tab 0 is shown.
    win::BOOL CreateBar(win::HWND frame);
    // Writes the column widths back, deletes every row (freeing the items)
    // and destroys the windows.
    win::BOOL DestroyWindow() override;

    // 0 browse session, 1 transfer session, 2 queue, 3 transfer log.
    void ShowTab(int tab);
    int CurrentTab() const;
    // The bar's title for the current tab ("FTP Queue", ...).
    std::string TabTitle() const;
    win::CTreeListCtrl& QueueList() { return m_queueList; }
    // The tree that takes the queue's jobs; null means TheFtpTree().
    void SetAccountsTree(RERUTreeView* tree) { m_pTree = tree; }

    // ---- adding tasks; the chain is taken in every case
    // parent TVI_ROOT makes new tasks; another row adds the sub-folders a
    // running task found (engine and running are the reporting engine
    // thread and its whole running chain, which this call takes too).
    win::BOOL AddTransferEntries(FolderEntry* chain, SiteInfo* site, win::BOOL startNow, win::HTREEITEM parent,
                                 RERUThread* engine = nullptr, FolderEntry* running = nullptr);
    // Takes the node and its files.
    win::BOOL QueueNameListDownload(NameListNode* node, const std::string& localFolder, SiteInfo* site,
                                    win::BOOL startNow);
    win::BOOL QueueFolderDownload(const std::string& remoteFolder, const std::string& localFolder, SiteInfo* site,
                                  win::BOOL startNow);
    win::BOOL QueueFolderUpload(const std::string& localFolder, const std::string& remoteFolder, SiteInfo* site,
                                win::BOOL startNow);
    // Local files and folders dropped onto a remote folder: one upload task
    // of the files (the only one that may start now), then one whole-folder
    // upload task per folder.
    win::BOOL QueueDroppedFiles(const std::string& remoteFolder, const std::vector<std::string>& paths,
                                SiteInfo* site, win::BOOL startNow);

    // A mirror task filled by the schedule wizard (its folder record set);
    // the row takes the item. Not started now: the queue is saved and the
    // schedule handed to the scheduler.
    win::BOOL AddTaskItem(QueueItem* item, SiteInfo* site, win::BOOL startNow, std::int64_t taskId);

    // ---- rows and items
    QueueItem* GetQueueItem(win::HTREEITEM row);
    QueueItem* GetFirstQueueItem();
    win::HTREEITEM GetTopLevelItem(win::HTREEITEM row);
    // Row texts from the top-level row down, joined by backslashes.
    std::string GetItemTreePath(win::HTREEITEM row);
    win::BOOL FindTaskByName(const std::string& name);
    win::HTREEITEM FindRowByPath(win::HTREEITEM first, const std::string& path, std::int64_t taskId, int direction);
    win::HTREEITEM FindRowByStoredPath(win::HTREEITEM first, const std::string& path, std::int64_t taskId);
    std::string MakeTaskName(const FolderEntry& folder, bool unique);
    std::string MakeTaskNameFromPath(const std::string& path, int direction, bool unique);
    // Columns from the row's item (rows made from stored records or moved).
    void FillTaskRow(win::HTREEITEM row, bool mirror);
    void FillFileRow(win::HTREEITEM row, const FolderEntry& parentFolder);
    void FillSingleFileRow(win::HTREEITEM row);
    // Deletes every task row (each lock taken first); a task another
    // instance holds asks whether to go on.
    void DeleteAllItems();
    // A renamed account: its rows show the new full name, and the task files
    // of its scheduled rows name it so.
    void OnAccountRenamed(const SiteInfo& site, const std::string& oldFullName);
    // The stand-in record of a stored account name the tree does not know
    // (one per name, kept while the bar lives); rows show it as unknown.
    SiteInfo* UnknownAccountSite(const std::string& fullName);
    bool IsUnknownAccountSite(const SiteInfo* site) const;

    void DeleteSelectedItems();
    // Task rows with a folder record, done and not held elsewhere.
    void DeleteFinishedItems();
    // Every task of the account, its scheduler task removed first.
    void DeleteAccountItems(win::HTREEITEM account);
    // TRUE when some task of the account cannot be locked.
    win::BOOL IsAccountBusy(win::HTREEITEM account);
    void SelectAll();
    void RemoveSelectedSchedules();
    void RemoveAllSchedules();

    // ---- running tasks
    // Each task with a selected row once, in tree order, to the account's
    // pending queue.
    void RunSelectedTasks();
    // Every task; in a quiet instance the job goes into the quiet command.
    void StartLoadedItems();
    // The first resumable selected row: its stopped, failed and waiting files.
    void ResumeItem();
    // Stops the engine whose running job carries the row's name.
    void OnStop();
    // The job chains of a task row: all its rows, or only the selected ones.
    FolderEntry* BuildTransferJob(win::HTREEITEM row);
    FolderEntry* BuildSelectedTransferJob(win::HTREEITEM row);
    // WM_FTP_TASK_DONE of a quiet run: the rows merged into the queue file
    // and the interactive instance told.
    win::LRESULT OnQueueTaskDone(win::WPARAM success, win::LPARAM);
    // WM_QUEUE_TASK_NOTIFY: wParam a heap text (task id, blank, tree path),
    // freed here; the task's rows re-read from the queue file.
    win::LRESULT OnQueueTaskNotify(win::WPARAM text, win::LPARAM);

    // The queue's command ids; FALSE for an id that is not the queue's.
    win::BOOL OnQueueCommand(win::UINT id);
    win::BOOL OnUpdateQueueCommand(win::UINT id, win::BOOL& enabled);

    // ---- the engine's reports
    // WM_FTP_QUEUE_UPDATE: applies the update and frees it; always 1.
    win::LRESULT OnTransferStatus(win::WPARAM kind, QueueStatusUpdate* update);

    win::LRESULT OnNotify(win::WPARAM id, win::LPARAM header);

    // ---- reordering tasks by dragging (the bar holds the mouse capture)
    void OnBeginDrag(const win::NMTREEVIEWA& view);
    win::LRESULT OnMouseMove(win::WPARAM keys, win::LPARAM point);
    win::LRESULT OnLButtonUp(win::WPARAM keys, win::LPARAM point);
    // WM_CANCELMODE: the drag ends without a move.
    win::LRESULT OnCancelMode(win::WPARAM, win::LPARAM);
    win::HTREEITEM DraggedRow() const { return m_hDragRow; }
    // A new row under parent after `after` with the row's text, images,
    // state and item (a copy when copying), its columns filled from the
    // item; the children follow; without copying the old row goes. Null
    // when the row is `after` or parent lies inside the row's subtree.
    win::HTREEITEM MoveItemTree(win::HTREEITEM row, win::HTREEITEM parent, win::HTREEITEM after, bool copy,
                                QueueItem* (*copyItem)(const QueueItem&));

    // ---- the session views and the transfer log
    CStatusView& BrowseSessionView() { return m_browseView; }
    CStatusView& TransferSessionView() { return m_transferView; }
    // The view behind a session view's window; null for another window.
    CStatusView* StatusViewOf(win::HWND view);
    QTreeWidget* TransferLogList() const { return m_pTransferLog; }
    CTransferLogFollower& TransferLog() { return m_logFollower; }
    // Appends the rows not yet written to the ".bog" and ".tog" files of
    // the options that are on (at the main window's close).
    void SaveSessionLogs();
    // The session-log, schedule-log and transfer-log commands.
    win::BOOL OnLogCommand(win::UINT id);
    win::BOOL OnUpdateLogCommand(win::UINT id, win::BOOL& enabled);
    // The transfer-log list's right-click menu (Clear All, Refresh, Save As).
    void ShowTransferLogMenu();
    // WM_FILE_EVENT of the program log.
    win::LRESULT OnFileEventMessage(win::WPARAM flags, win::LPARAM path);

private:
    friend class QueueBarRows;
    RERUTreeView* Tree() const;
    bool CreateQueueList(QWidget* page);
    bool CreateLogViews();
    void RefreshTab();
    win::HTREEITEM InsertRow(const std::string& text, win::HTREEITEM parent, int image, QueueItem* item);
    void SetCell(win::HTREEITEM row, int column, const std::string& text);
    void SetCellImage(win::HTREEITEM row, int column, int image);
    void SetRowImage(win::HTREEITEM row, int image);
    void ShowTime(win::HTREEITEM row, int column, const win::FILETIME& time);
    void ShowType(win::HTREEITEM row, int direction, bool mirror);
    void ShowFolderPaths(win::HTREEITEM row, const FolderEntry& folder);
    void ShowFilePaths(win::HTREEITEM row, const FolderEntry& folder, const FileEntry& file);
    void ShowAccount(win::HTREEITEM row, const QueueItem& item);
    void ShowTimesAndStatus(win::HTREEITEM row, const QueueItem& item);
    // One row per file of the folder's list under the folder row.
    void AddFileRows(win::HTREEITEM folderRow, FolderEntry& folder, SiteInfo* site, std::int64_t taskId);
    win::HTREEITEM AddTaskRecord(FolderEntry& record, SiteInfo* site, bool last, bool manyRecords);
    void AddSubFolderRecord(FolderEntry& record, SiteInfo* site, win::HTREEITEM parent, win::HTREEITEM taskRow,
                            const QueueItem& parentItem);
    win::BOOL AddWholeFolderTask(FolderEntry* record, SiteInfo* site, win::BOOL startNow);
    // The start rule of a new task: connection 0 takes the job, or it stays
    // queued. Takes the chain.
    win::BOOL StartNewTask(win::HTREEITEM taskRow, FolderEntry* chain, SiteInfo* site, const std::string& name);
    // A running task goes on with the sub-folders it found. Takes running.
    win::BOOL ContinueRunningTask(FolderEntry* running, FolderEntry* current, SiteInfo* site, RERUThread* engine,
                                  const QueueItem& parentItem, const std::string& name);
    FtpCommand* NewTransferCommand(SiteInfo* site, const std::string& name);
    void ApplyFields(win::HTREEITEM row, QueueItem& item, const QueueStatusUpdate& update);
    void RemoveDoneTask(win::HTREEITEM row, QueueItem& item);
    void DeleteChildRows(win::HTREEITEM row);
    win::HTREEITEM FindRow(win::HTREEITEM first, const std::string& path, std::int64_t taskId, char separator);

    void ClearItemColumns(win::HTREEITEM row);
    // The row's item and folder record reset, its cells cleared.
    void ResetRow(win::HTREEITEM row);
    bool IsRowSelected(win::HTREEITEM row);
    bool IsInSubtree(win::HTREEITEM row, win::HTREEITEM top);
    // The busy message; the button pressed.
    int ShowBusy(win::HTREEITEM task, bool offerCancel);
    FolderEntry* BuildJob(win::HTREEITEM row, bool selectedOnly);
    FolderEntry* TaskRecordJob(win::HTREEITEM task, QueueItem& item);
    FtpCommand* NewQueueCommand(const QueueItem& item, const std::string& name, FolderEntry* job, bool mirror);
    void QueueCommand(QueueItem& task, FtpCommand* command);
    bool HasResumableRows(win::HTREEITEM row);
    win::HTREEITEM FirstResumableSelection();
    void MarkResume(FileEntry& file, const FolderEntry& folder);
    void CollectResumableFiles(win::HTREEITEM row, FolderEntry& record);
    win::HTREEITEM RowToStop();
    bool IsAnyTaskRunning();
    void ClearSchedule(win::HTREEITEM task);
    // "Properties..." (the whole wizard, the task locked) and "Schedule
    // Selected..." (its schedule page only) on the first selected task.
    void EditSchedule(bool scheduleOnly);
    void FocusList();
    void ShowContextMenu();
    // Unsaved rows written first when its option is on; an empty file shows nothing.
    void ViewSessionLog(CStatusView& view, const std::string& path, bool logOn);
    void ViewScheduleLog(bool system);
    void OnClearTransferLog();
    void OnRefreshTransferLog();
    void OnSaveTransferLogAs();
    void DropDraggedTask();
    void EndDrag();
    bool IsInSubtreeOf(win::HTREEITEM row, win::HTREEITEM top);

    win::CTreeListCtrl m_queueList;
    CStatusView m_browseView{1};
    CStatusView m_transferView{0};
    QPointer<QTreeWidget> m_pTransferLog; // in its tab
    CTransferLogFollower m_logFollower;
    QTabWidget* m_pTabs = nullptr;      // in the bar's widget
    QWidget* m_pViews[4] = {};          // the tabs' windows
    win::HIMAGELIST m_hImages = nullptr;
    int m_columnWidths[kQueueColumnCount] = {};
    RERUTreeView* m_pTree = nullptr;
    std::vector<std::unique_ptr<SiteInfo>> m_unknownAccounts;
    win::HTREEITEM m_hDragRow = nullptr;
    QPointer<QLabel> m_pDragImage; // follows the pointer while dragging
    QPoint m_dragHotSpot;
};

// The instance-channel notice of a finished quiet task, with its NUL.
inline constexpr std::size_t kQueueNoticeMax = 500;

// A FILETIME of local time as the user's short date, a blank and the time;
// empty for a zero time.
std::string FormatQueueTime(const win::FILETIME& time);

// Saves the queue to its default file; the queue file's code installs it
// (until then a task added for the scheduler is not saved).
using QueueSaveHook = void (*)(CBriskSearchListView& bar);
void SetQueueSaveHook(QueueSaveHook hook);

// The bar of the main window; null until CreateQueueBar made it.
CBriskSearchListView* TheQueueBar();
