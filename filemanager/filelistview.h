// The local file list (CFileListView): the right-hand pane of the local
// browser bar. It shows one folder of the shell namespace, chosen in the
// folder tree: every item is a record (FileListItem) holding the item's
// folder and ID lists, its details read from the item bytes (64-bit
// sizes), its icon and its mark. Texts and icons are asked for by the
// control only for the rows it shows. The rows are sorted by the folder's
// own CompareIDs, in five view modes (0 large icons, 1 details, 2 small
// icons, 3 list, 4 thumbnails).
//
// A watcher thread (CFolderWatch) follows the shown folder; its reports
// reach the list as WM_LIST_FOLDERCHANGED, and the refresh merges what is
// on disk into the rows, so unchanged rows keep their records, marks and
// selection. The refresh-allowed flag lets an in-place rename or a delete
// swallow the one change it makes itself.
//
// Ownership: the list owns its records (freed with their rows) and the
// shown folders' references. Threads: GUI thread, except the watcher
// callback, which only reads and sets the flag and posts.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "filemanager/baselistview.h"
#include "filemanager/folderfileops.h"
#include "filemanager/shellfunctions.h"
#include "filemanager/thumbnails.h"
#include "filemanager/workqueue.h"
#include "platform/base/folderwatch.h"

class CBriskTreeView;
class CFileListDropTarget;
namespace win {
class COleDropTarget;
}

// Messages of the list.
inline constexpr win::UINT WM_LIST_SELECTITEM = 0x475;   // 0, lParam: a const char* path
inline constexpr win::UINT WM_LIST_VIEWMODE = 0x49A;     // wParam: the mode, to the bar
inline constexpr win::UINT WM_LIST_FOLDERCHANGED = 0x49D; // 0, 0; posted by the watcher

// Folder flags of a tree item (FolderTreeItem) the list takes over.
inline constexpr win::WORD kFolderDesktopRoot = 0x0002;
inline constexpr win::WORD kFolderNoDrop = 0x0004;
inline constexpr win::WORD kFolderFileSystemAncestor = 0x0008;
inline constexpr win::WORD kFolderComputer = 0x0020;
inline constexpr win::WORD kFolderRecycleBin = 0x0080;
inline constexpr win::WORD kFolderHasSubfolders = 0x0100;

// View modes.
inline constexpr int kViewLargeIcons = 0;
inline constexpr int kViewDetails = 1;
inline constexpr int kViewSmallIcons = 2;
inline constexpr int kViewList = 3;
inline constexpr int kViewThumbnails = 4;

// Commands of the list's view modes.
inline constexpr win::UINT kCmdViewLargeIcons = 40965;
inline constexpr win::UINT kCmdViewSmallIcons = 40966;
inline constexpr win::UINT kCmdViewList = 40967;
inline constexpr win::UINT kCmdViewDetails = 40968;
inline constexpr win::UINT kCmdViewThumbnails = 43836;
inline constexpr win::UINT kCmdViewCycle = 42800;

// The list's own commands (the folder tree's ids where both have one).
inline constexpr win::UINT kCmdPreviewEdit = 43523;
inline constexpr win::UINT kCmdPreviewKey = 997;
inline constexpr win::UINT kCmdFileOpen = 43690;
inline constexpr win::UINT kCmdOpenAsText = 43792;
inline constexpr win::UINT kCmdOpenAsRtf = 43790;
inline constexpr win::UINT kCmdOpenAsImage = 43791;
inline constexpr win::UINT kCmdUseActiveMovie = 43381;
inline constexpr win::UINT kCmdUseActiveX = 40962;
inline constexpr win::UINT kCmdNewHexWindow = 43383;
inline constexpr win::UINT kCmdOpenAsHtml = 43846;
inline constexpr win::UINT kCmdOpenAsResource = 43834;
inline constexpr win::UINT kCmdOpenAsLast = 46464;
inline constexpr win::UINT kCmdAutoview = 41779;
inline constexpr win::UINT kCmdStopAutoview = 41061;
inline constexpr win::UINT kCmdListContextMenu = 41353;
inline constexpr win::UINT kCmdCreateShortcut = 41354;
inline constexpr win::UINT kCmdSendMail = 57612;
inline constexpr win::UINT kCmdCopyToFolder = 43597;
inline constexpr win::UINT kCmdMoveToFolder = 43598;
inline constexpr win::UINT kCmdSaveFileList = 43525;
inline constexpr win::UINT kCmdMark = 43938;
inline constexpr win::UINT kCmdUnmark = 43940;
inline constexpr win::UINT kCmdSelectMarked = 43939;
inline constexpr win::UINT kCmdClearSelection = 43897;
inline constexpr win::UINT kCmdZipAndUploadList = 43871;
inline constexpr win::UINT kCmdMapNetworkDrive = 43543;
inline constexpr win::UINT kCmdDisconnectNetworkDrive = 43544;
inline constexpr win::UINT kCmdSelectAll = 57642;

// Timers of the list.
inline constexpr win::UINT_PTR kAutoviewTimer = 65173;
inline constexpr win::UINT_PTR kKeyPreviewTimer = 65177;

// The autoview's state, shared with the preview panes: running, and
// whether its timer is armed.
extern int g_nAutoviewRunning;
extern int g_nAutoviewTimerArmed;

// The mode after mode in the List Views button's cycle 0, 2, 3, 1, 4; any
// other value starts the cycle again.
int NextViewMode(int mode);
// A stored "list type": 0 to 4 as they are, anything else details.
int ValidViewMode(long stored);

// One row.
struct FileListItem : ShellListItem {
    win::LPITEMIDLIST parentList = nullptr; // copy of the folder's absolute list
    int thumbnailWidth = 0;
    int thumbnailHeight = 0;
    win::HBITMAP thumbnail = nullptr;
    bool marked = false;
    bool thumbnailRequested = false;
    // Asked once: the small and large icon and the shell attributes.
    int smallIcon = -1;
    int largeIcon = -1;
    win::ULONG shellAttributes = 0;
    bool attributesRead = false;
};

// The Size, Modified and Attributes texts of a row in details view.
std::string LocalSizeText(win::ULONGLONG bytes);
std::string LocalTimeText(const win::FILETIME& local);
std::string LocalAttributesText(win::DWORD attributes);
// A name as one line: control characters (a newline in a name) show as
// U+21B5 and U+FFFD, so a row never grows nor hides part of the name.
std::string VisibleName(std::string name);

class CFileListView : public CBaseListView {
public:
    explicit CFileListView(CBriskTreeView* bar = nullptr);
    ~CFileListView() override;

    // The list window in parent's widget (the bar's splitter).
    win::BOOL CreateList(QWidget* parent);
    win::BOOL DestroyWindow() override;
    const win::MessageMap* GetMessageMap() const override;

    // Fills the list with the folder of the tree item's record: folder is
    // the item's parent folder (null for the desktop root), relative and
    // absolute its lists, flags its folder flags. TRUE when enumerated.
    win::BOOL ShowFolder(const std::string& text, win::IShellFolder* folder, win::LPCITEMIDLIST relative,
                         win::LPCITEMIDLIST absolute, win::WORD flags);
    // Empties the list and forgets the folder (the tree's item went away).
    void ClearFolder();
    void RefreshContents();
    void StopWork();
    void ShowTotals();
    int ShowSelectionStatus();
    void SetViewMode(int mode);
    int GetViewMode() const { return m_nViewMode; }
    int GetPreviousListMode() const { return m_nPreviousListMode; }
    int FindFirstVisibleRow() const;
    // Places every row on the thumbnail grid of the bar's cell size.
    void LayoutThumbnails();
    // The thumbnail view's blank image list of the cell size, made again
    // for the bar's current cell; it becomes the normal image list.
    void RebuildThumbnailImages();
    // Tests: the pool of the shown folder, and whether its totals came.
    const CWorkQueue& WorkQueue() const { return m_workQueue; }
    bool TotalsPending() const { return m_bTotalsPending; }
    // The view-mode and mark commands; FALSE: not the list's.
    win::BOOL OnListCommand(win::UINT id);
    win::BOOL OnUpdateListCommand(win::UINT id, win::BOOL& enabled, int& check);
    // Marks every selected row when one of them is unmarked, else unmarks.
    void ToggleMarks();
    // Marks (TRUE) or unmarks the selected rows, in the local tag list too.
    void MarkSelection(win::BOOL mark);
    // Every row unmarked (the mark list was emptied elsewhere).
    void ClearMarks();
    void SelectMarked();

    // Opening and previewing (filelistcommands.cpp).
    // The first selected row as the type code says (0: by its name).
    void OpenItemAs(int code);
    // The shell context menu's command on the selection (row: the one the
    // menu is for; point null: no menu); the menu's result.
    int InvokeSelectionCommand(int row, const win::POINT* point, int code);
    // The same for one row alone, selected or not (the one-row path).
    int InvokeRowCommand(int row, const win::POINT* point, int code);
    void OpenRow(int row);
    void PreviewRow(int row, win::BOOL forced);
    void ShowPreview(const std::string& path, const std::string& text);
    void SelectRow(int row);
    void StartAutoview();
    void StopAutoview();
    void AutoviewStep();
    win::BOOL IsAutoviewRunning() const { return g_nAutoviewRunning != 0; }
    int GetAutoviewPosition() const { return m_nAutoviewPosition; }

    // The selection's commands.
    void OnEditCopy();
    void OnEditCut();
    void OnEditPaste();
    // Asks, then deletes the selection to the trash (or for good) as a job.
    void DeleteSelection(win::BOOL permanent);
    void CreateShortcuts();
    void CopyOrMoveToFolder(win::BOOL move);
    // Writes the list as text; FALSE when nothing was written.
    win::BOOL SaveFileList();
    win::BOOL WriteFileList(const std::string& path) const;
    void UploadSelection(win::BOOL queue);
    // The file-system paths of the selected rows, in row order.
    std::vector<std::string> GetSelectedPaths() const;
    int GetFirstSelectedRow() const;
    int GetLastClickedRow() const { return m_nLastClicked; }
    // The jobs of the list's copies, moves and deletes.
    CFolderFileOps& FileOps() { return m_fileOps; }
    // Selects the row of a path (WM_LIST_SELECTITEM's work): 0 for an
    // empty list, else 1.
    int SelectItemByPath(const std::string& path);

    const FileListItem* GetRowItem(int row) const;
    std::string GetRowPath(int row) const;
    const std::string& GetFolderPath() const { return m_strFolderPath; }
    int IsDesktopShown() const { return m_bDesktop; }
    win::WORD GetFolderFlags() const { return m_nFolderFlags; }
    win::ULONGLONG GetTotalSize() const { return m_totalSize; }
    win::DWORD GetFileCount() const { return m_nFileCount; }
    bool IsBusy() const { return m_bBusy != 0; }
    // What the empty list says (why a folder shows nothing).
    const std::string& GetEmptyNotice() const { return m_strEmptyNotice; }
    // The flag the watcher reads; cleared by renames and deletes here.
    std::atomic<bool> m_bRefreshAllowed{true};
    // Reports the watcher made (tests wait on it).
    std::atomic<int> m_nWatchReports{0};
    int m_nThumbnailStyle = 0;
    // A click on a column's header (tests play it).
    void OnColumnClickForTest(int column) { OnColumnClick(column); }
    // Tests: the thread that watches the folder.
    const win::CFolderWatch& Watcher() const { return m_watch; }

    // The drop target registered on the list (filelistview_drag.cpp).
    win::COleDropTarget* GetDropTarget() const;

    // The sort callback: two records and the list column.
    static int CALLBACK_CompareItems(win::LPARAM a, win::LPARAM b, win::LPARAM column);

protected:
    void OnGetDispInfo(win::NMLVDISPINFO& info) override;
    void OnDeleteItem(int index, win::LPARAM data) override;
    void OnColumnClick(int column) override;
    win::PFNLVCOMPARE GetCompareRoutine() const override { return &CFileListView::CALLBACK_CompareItems; }
    win::BOOL OnCommand(win::UINT id) override;
    int OnCreate() override;
    void OnDblClk(const win::NMITEMACTIVATE& info) override;
    void OnContextMenu(win::POINT screenPoint) override;
    void OnClick(const win::NMITEMACTIVATE& info) override;
    win::BOOL OnBeginLabelEdit(int index) override;
    void OnKeyDown(const win::NMLVKEYDOWN& info) override;
    win::BOOL OnEndLabelEdit(int index, const std::string* text) override;
    // A drag of the selection (filelistview_drag.cpp).
    void OnBeginDrag(int index, win::POINT point, win::BOOL rightButton) override;

private:
    win::LRESULT OnFolderChanged(win::WPARAM, win::LPARAM);
    win::LRESULT OnSelectItemMessage(win::WPARAM, win::LPARAM path);
    win::LRESULT OnSizeTotalReady(win::WPARAM, win::LPARAM result);
    win::LRESULT OnThumbnailReady(win::WPARAM row, win::LPARAM result);
    // Thumbnail painting (thumbnailpaint.cpp).
    win::BOOL OnPaintBackground(QPainter& painter, const QRect& area) override;
    win::BOOL OnCustomDrawItem(QPainter& painter, int index) override;
    // The row's icon on a white square, when no picture could be made.
    win::HBITMAP MakeIconThumbnail(const FileListItem* item, int* width, int* height);
    void QueueThumbnail(int row, FileListItem* item);
    void StartWork(const std::vector<FileListItem*>& items);
    // A change of the totals while the size-total job counts waits for it.
    void AdjustTotals(long long bytes, int count);
    win::LRESULT OnFileOpDone(win::WPARAM success, win::LPARAM job);
    win::LRESULT OnTimerMessage(win::WPARAM id, win::LPARAM);
    void ShowBackgroundMenu(win::POINT screenPoint);
    void ShowColumnMenu(win::POINT screenPoint);
    bool RowIsFile(int row, std::string& path, std::string& name);
    void StartWatcher();
    void StopWatcher();
    // Enumerates the shown folder into items; FALSE when it cannot be.
    bool Enumerate(std::vector<FileListItem*>& items);
    FileListItem* MakeItem(win::LPITEMIDLIST relative);
    void FreeItem(FileListItem* item);
    int InsertRow(FileListItem* item);
    void EmptyList();
    void ReadAttributes(FileListItem* item);
    void SaveSettings();
    void SetEmptyNotice(const std::string& text);
    static win::CStatusBar* StatusBar();

    CBriskTreeView* m_pBar = nullptr;
    int m_bBusy = 0;
    int m_nLastClicked = -1;
    int m_bDesktop = 0;
    win::ULONGLONG m_totalSize = 0;
    win::DWORD m_nFileCount = 0;
    win::UINT m_nListNumber = 1;
    int m_nViewMode = kViewDetails;
    int m_nPreviousListMode = kViewDetails;
    win::WORD m_nFolderFlags = 0;
    // The shown folder: bound once per fill, one reference held.
    win::IShellFolder* m_pFolder = nullptr;
    win::LPITEMIDLIST m_pFolderList = nullptr; // its absolute list
    std::string m_strFolderPath;
    win::CFolderWatch m_watch;
    bool m_bWatching = false;
    std::string m_strEmptyNotice;
    std::unique_ptr<CFileListDropTarget> m_pDropTarget;
    int m_nAutoviewPosition = 0;
    CFolderFileOps m_fileOps;
    CWorkQueue m_workQueue;
    // The jobs' run flag, one per shown folder: a job the pool left running
    // keeps its own folder's flag (dropped, so its result is too).
    std::shared_ptr<std::atomic<int>> m_pRun = std::make_shared<std::atomic<int>>(1);
    // Counts the folders shown: a job's result of another one is dropped.
    unsigned m_nGeneration = 0;
    bool m_bTotalsPending = false;
    long long m_nPendingBytes = 0;
    int m_nPendingCount = 0;
    win::HIMAGELIST m_hThumbnailImages = nullptr;
};

// The list of the local browser bar; null until the bar made it.
CFileListView* TheFileList();
