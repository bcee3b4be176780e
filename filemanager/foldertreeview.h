// The folder tree (CFolderTreeView): the left pane of the local browser
// bar, the shell namespace's folders from "Desktop" down (Computer with its
// volumes, Home, Network, the Recycle Bin, the desktop's folders). Levels
// are read when first expanded; a selection makes the bar fill the list.
// One sub-tree watcher per fixed, network or RAM volume (at most 32) follows
// folder names; a report (or lost events) merges the shown levels again.
// It runs the folder commands: new folder, rename, delete, copy, cut,
// paste, properties, shortcuts, up one level, expand and collapse, upload,
// the user command. An item's context menu and the commands it runs by code
// (paste, properties, link) are the shell context menu's, for the item's
// folder (the desktop's background for the root).
//
// Folders are addressed by text paths: the items' texts from "Desktop"
// down joined by "\".
//
// Ownership: each item's record (FolderTreeItem) belongs to the tree and is
// freed with its item. Threads: GUI thread, except the watcher callbacks,
// which only read and set the refresh-allowed flag and post.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "filemanager/filelistview.h"
#include "filemanager/folderfileops.h"
#include "filemanager/shellfunctions.h"
#include "platform/base/dataobject.h"
#include "platform/base/folderwatch.h"
#include "platform/ui/treectrl.h"

class CBriskTreeView;
class CFolderTreeDropTarget;
namespace win {
class COleDropTarget;
}
class QTimer;

inline constexpr win::UINT WM_TREE_FOLDERCHANGED = 0x49E; // 0, 0; posted by the watchers
inline constexpr win::UINT_PTR IDT_TREE_SELECT = 65180;
inline constexpr int kMaxTreeWatchers = 32;

// Commands of the tree.
inline constexpr win::UINT kCmdNewFolder = 43377;
inline constexpr win::UINT kCmdRename = 43024;
inline constexpr win::UINT kCmdDelete = 41350;
inline constexpr win::UINT kCmdDeletePermanent = 41349;
inline constexpr win::UINT kCmdUpOneLevel = 41778;
inline constexpr win::UINT kCmdExpand = 43526;
inline constexpr win::UINT kCmdExpandAll = 43529;
inline constexpr win::UINT kCmdCollapse = 43527;
inline constexpr win::UINT kCmdReloadTree = 43644;
inline constexpr win::UINT kCmdUpload = 43894;
inline constexpr win::UINT kCmdAddToUploadQueue = 43917;
inline constexpr win::UINT kCmdUserCommand = 43524;
inline constexpr win::UINT kCmdRefresh = 40998;
inline constexpr win::UINT kCmdEditCopy = 57634;
inline constexpr win::UINT kCmdEditCut = 57635;
inline constexpr win::UINT kCmdEditPaste = 57637;
inline constexpr win::UINT kCmdProperties = 43617;
// The context-menu key: the selected item's menu (kCmdCreateShortcut, the
// list's 41354, makes a link to the target).
inline constexpr win::UINT kCmdItemContextMenu = 41353;

struct FolderTreeItem : ShellTreeItem {
    win::WORD flags = 0;
    win::ULONG attributes = 0;
    bool populated = false;
};

class CFolderTreeView : public win::CTreeCtrl {
public:
    explicit CFolderTreeView(CBriskTreeView* bar = nullptr);
    ~CFolderTreeView() override;

    win::BOOL CreateTree(QWidget* parent);
    win::BOOL DestroyWindow() override;
    const win::MessageMap* GetMessageMap() const override;

    // The root and its first level; selects the saved folder (or the
    // start folder given) when there is one, else the root.
    void ReloadTree(const std::string& startPath = std::string());
    void SaveExpandedState();
    void RefreshTree(win::BOOL forceExpand);

    // Paths and selection.
    std::string GetSelectedPath() const;
    std::string GetCurrentPath() const; // the text path of the current item
    std::string GetTargetFolderPath() const;
    win::HTREEITEM GetTargetItem() const;
    win::HTREEITEM GetCurrentItem() const { return m_hCurrent; }
    win::HTREEITEM FindItemByPath(const std::string& textPath, bool stopAtNotReady);
    win::HTREEITEM FindItemByItemIDList(win::HTREEITEM start, win::LPCITEMIDLIST absolute) const;
    // Expands its way down to the folder of a file-system path.
    win::HTREEITEM FindItemByLocalPath(const std::string& path);
    win::HTREEITEM SelectFolder(const std::string& address, bool selectInList);
    win::HTREEITEM SelectLocalPath(const std::string& path, bool selectInList);
    const FolderTreeItem* GetRecord(win::HTREEITEM item) const;
    std::string GetItemTextPath(win::HTREEITEM item) const;
    // Makes sure the item's children are read.
    void ExpandItem(win::HTREEITEM item);

    // Commands (FALSE: not the tree's) and their update.
    win::BOOL OnTreeCommand(win::UINT id);
    win::BOOL OnUpdateTreeCommand(win::UINT id, win::BOOL& enabled);
    // The item's shell context menu at the screen point (code 0), or the
    // command of that code run on it; the item is the tree's target
    // meanwhile. Explore selects the item, Rename edits its label. Result as
    // CShellContextMenu::TrackAndInvoke; nothing for a folder without a path
    // other than the root, or while another of its menus is open.
    int InvokeItemCommand(win::HTREEITEM item, const win::POINT* screen, int code);
    // Drops (foldertreeview_drop.cpp), each giving the effect done (none,
    // copy, move, link). DropFiles: a CF_HDROP on the item; point in screen
    // coordinates. DropFtpItems: the block of an FTP view's drag.
    win::DROPEFFECT DropFiles(win::HTREEITEM item, win::POINT screen, win::HGLOBAL drop, win::DROPEFFECT effect,
                              bool rightButton);
    win::DROPEFFECT DropFtpItems(win::HTREEITEM item, win::POINT screen, win::HGLOBAL block, win::DROPEFFECT effect,
                                 bool rightButton, bool isTreeDrag);
    // "HRBLDataFormat" item lists copied or moved into the folder; TRUE when
    // the last run went.
    static win::BOOL DropShellItems(win::LPCITEMIDLIST targetAbsolute, win::HGLOBAL block, bool move);
    // The right-drag menus: kind 0 (handler entries, Move, Copy, Shortcuts),
    // 1 (the trash: Move only), 2 (another program's drag: Move, Sync Copy,
    // Shortcuts).
    win::DROPEFFECT ShowRightDragMenu(win::HGLOBAL drop, win::POINT screen, const std::string& target, int menuKind);
    // A file-operation job of a drop (kind 1 or 2), reported to the tree.
    win::BOOL StartDropJob(win::DWORD kind, const std::vector<std::string>& sources, const std::string& target,
                           win::UINT operation);
    win::COleDropTarget* GetDropTarget() const;
    int GetRunningFileOperations() const { return m_ops.RunningCount(); }
    void WaitForFileOperations() { m_ops.WaitForFileOperations(); }
    // The user command's caption (the application menu's item 43524).
    std::string m_strUserCommandCaption;

    std::atomic<bool> m_bRefreshAllowed{true};
    std::atomic<int> m_nWatchReports{0};
    int WatcherCount() const { return int(m_watchers.size()); }
    // Folders the sub-tree watchers take at most, all together (tests make
    // it small); never more than an eighth of the user's inotify watches.
    static std::size_t s_nWatchBudget;

protected:
    void OnDeleteItem(win::HTREEITEM item, win::LPARAM data) override;
    win::BOOL OnSelChanging(win::HTREEITEM oldItem, win::HTREEITEM newItem, win::UINT action) override;
    void OnSelChanged(win::HTREEITEM oldItem, win::HTREEITEM newItem, win::UINT action) override;
    win::BOOL OnItemExpanding(win::HTREEITEM item, win::UINT action) override;
    win::BOOL OnBeginLabelEdit(win::HTREEITEM item) override;
    win::BOOL OnEndLabelEdit(win::HTREEITEM item, const std::string* text) override;
    void OnItemRClick(win::HTREEITEM item, win::POINT screenPoint) override;
    void OnBeginDrag(win::HTREEITEM item, win::POINT point, win::BOOL rightButton) override;

private:
    win::LRESULT OnFolderChanged(win::WPARAM, win::LPARAM);
    win::LRESULT OnFileOpDone(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnCommandMessage(win::WPARAM id, win::LPARAM);
    void StartWatchers();
    void AddWatcher(const std::string& root);
    void StopWatchers();
    void WatchFolderOf(const FolderTreeItem* record);
    win::HTREEITEM InsertRootItem();
    // The children a folder shows, made but not inserted, in order.
    std::vector<FolderTreeItem*> ReadChildren(win::HTREEITEM parent, const std::string& nameFilter);
    void PopulateChildren(win::HTREEITEM parent, const std::string& nameFilter = std::string());
    void RefreshBranch(win::HTREEITEM item);
    void RefreshChildren(win::HTREEITEM item);
    win::HTREEITEM InsertChild(win::HTREEITEM parent, FolderTreeItem* record, win::HTREEITEM after);
    void FreeRecord(FolderTreeItem* record);
    void NotifySelection(win::HTREEITEM item);
    int IconIndex(int index);
    void SyncImages();
    win::IShellFolder* BindFolder(const FolderTreeItem* record) const;

    void OnNewFolder();
    void OnDeleteFolder(bool permanent);
    void OnUpOneLevel();
    void OnUserCommand();
    void ExpandAll(win::HTREEITEM item);
    void OnProperties();

    CBriskTreeView* m_pBar = nullptr;
    win::HTREEITEM m_hCurrent = nullptr;
    win::HTREEITEM m_hPrevious = nullptr;
    int m_bSuspended = 0;
    win::HTREEITEM m_hPendingSelect = nullptr;
    QPointer<QTimer> m_pSelectTimer;
    std::vector<std::unique_ptr<win::CFolderWatch>> m_watchers;
    std::vector<std::string> m_watchRoots;
    std::size_t m_nWatchShare = 0;
    std::vector<QIcon> m_images;
    CFolderFileOps m_ops;
    std::unique_ptr<CFolderTreeDropTarget> m_pDropTarget;
    bool m_bMenuShown = false;
};

// The tree of the local browser bar; null until the bar made it.
CFolderTreeView* TheFolderTree();
