// The folder tree: the root and its lazy levels, selection, text paths,
// saved state, watchers and the merging refresh, in-place rename.
#include "filemanager/foldertreeview.h"

#include <algorithm>
#include <fstream>

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QTreeWidget>

#include "core/app.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/fileopjobs.h"
#include "filemanager/foldertreedroptarget.h"
#include "filemanager/pathfunctions.h"
#include "filemanager/shellcontextmenu.h"
#include "platform/base/messages.h"
#include "platform/base/mounttable.h"
#include "platform/gdi/imagelist.h"
#include "platform/gdi/sysimagelist.h"
#include "shared/viewercontext.h"

namespace {

// Shows the shell's folders as a tree whose levels are read when first needed. Each item's data
// points to a record holding its ID lists and parent folder; the record is made while reading a
// level and freed when the item is deleted. Selection changes go through one notification that
// updates the current item and tells the bar. Paths are resolved by walking down from the root,
// reading levels on the way. Folder watchers post a message that leads to a merging refresh, which
// keeps the items that still exist.
CFolderTreeView* g_pFolderTree = nullptr;

constexpr win::UINT kTreeWindowId = 0xE902;
constexpr const char* kRootText = "Desktop";
// GetAttributesOf uses its argument both ways: it takes the bits being asked about and returns
// those that hold. A bit tested in ReadChildren must therefore be listed here.
constexpr win::ULONG kAskedAttributes =
    win::SFGAO_HASSUBFOLDER | win::SFGAO_FILESYSTEM | win::SFGAO_FOLDER | win::SFGAO_FILESYSANCESTOR |
    win::SFGAO_BROWSABLE | win::SFGAO_HIDDEN | win::SFGAO_CANCOPY | win::SFGAO_CANMOVE | win::SFGAO_CANLINK |
    win::SFGAO_CANRENAME | win::SFGAO_CANDELETE | win::SFGAO_HASPROPSHEET | win::SFGAO_DROPTARGET;

// Compares through QString so that case folding also covers letters outside ASCII.
bool SameText(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Gives one part more than there are backslashes: "Desktop\Home\docs" yields three parts, and an
// empty path yields one empty part.
std::vector<std::string> SplitTextPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '\\') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

} // namespace

// The upper limit on folder watches for the whole tree; StartWatchers lowers it if the system's
// own limit is small.
std::size_t CFolderTreeView::s_nWatchBudget = 16384;

CFolderTreeView* TheFolderTree() {
    return g_pFolderTree;
}

CFolderTreeView::CFolderTreeView(CBriskTreeView* bar) : m_pBar(bar) {}

// The window goes first, while the timer, drop target and watchers it shuts down are still alive.
// The global pointer is cleared only if it still names this tree.
CFolderTreeView::~CFolderTreeView() {
    if (GetSafeHwnd())
        DestroyWindow();
    if (g_pFolderTree == this)
        g_pFolderTree = nullptr;
}

// The window must exist before the rest: the timer is a child of its widget, the drop target
// registers on it, and the watchers post to its handle. Nothing else is set up if creation fails.
win::BOOL CFolderTreeView::CreateTree(QWidget* parent) {
    const win::DWORD style = win::TVS_HASBUTTONS | win::TVS_HASLINES | win::TVS_LINESATROOT | win::TVS_EDITLABELS |
                             win::TVS_SHOWSELALWAYS;
    if (!Create(style, nullptr, kTreeWindowId))
        return win::FALSE;
    if (parent && GetWidget())
        GetWidget()->setParent(parent);
    g_pFolderTree = this;
    SyncImages();
    auto* timer = new QTimer(GetWidget());
    timer->setSingleShot(true);
    timer->setInterval(500);
    // The widget is the connection's context, so the callback cannot run after the widget is gone.
    // The item is checked again because it may have been deleted while the timer ran.
    QObject::connect(timer, &QTimer::timeout, GetWidget(), [this] {
        if (m_hPendingSelect && IsItem(m_hPendingSelect))
            NotifySelection(m_hPendingSelect);
        m_hPendingSelect = nullptr;
        if (GetWidget())
            GetWidget()->setFocus();
    });
    m_pSelectTimer = timer;
    m_pDropTarget = std::make_unique<CFolderTreeDropTarget>(*this);
    m_pDropTarget->Register(this);
    StartWatchers();
    return win::TRUE;
}

// Outside callers are cut off first: drops, the timer and the watchers. Suspending before the
// items are deleted keeps OnDeleteItem from clearing the bar's list and makes the selection
// handlers ignore changes during the teardown.
win::BOOL CFolderTreeView::DestroyWindow() {
    if (m_pDropTarget)
        m_pDropTarget->Revoke();
    if (m_pSelectTimer)
        m_pSelectTimer->stop();
    StopWatchers();
    m_bSuspended = 1;
    if (GetSafeHwnd())
        DeleteAllItems();
    m_hCurrent = m_hPrevious = m_hPendingSelect = nullptr;
    return CTreeCtrl::DestroyWindow();
}

const win::MessageMap* CFolderTreeView::GetMessageMap() const {
    using F = CFolderTreeView;
    static const win::MessageMapOf<CFolderTreeView> map(
        {
            {WM_TREE_FOLDERCHANGED, &F::OnFolderChanged},
            {WM_FILEOP_DONE, &F::OnFileOpDone, FreeFileOpJob},
            {win::WM_COMMAND, &F::OnCommandMessage},
        },
        CTreeCtrl::GetMessageMap());
    return &map;
}

win::LRESULT CFolderTreeView::OnCommandMessage(win::WPARAM id, win::LPARAM) {
    // The command id sits in the low 16 bits; the rest of the parameter is dropped.
    OnTreeCommand(win::UINT(id & 0xFFFF));
    return 0;
}

// The job is completed first, then the tree and the file list are read again, so both show what
// the operation left on disk.
win::LRESULT CFolderTreeView::OnFileOpDone(win::WPARAM wParam, win::LPARAM lParam) {
    const win::LRESULT result = m_ops.OnFileOpDone(wParam, lParam);
    RefreshTree(win::FALSE);
    if (CFileListView* list = TheFileList())
        list->RefreshContents();
    return result;
}

// ---- images

void CFolderTreeView::SyncImages() {
    // Only images beyond the cached count are added, so indexes already used by items stay valid.
    // With 40 cached and 43 in the system list, 40, 41 and 42 are appended.
    win::HIMAGELIST system = win::GetSystemImageList(win::FALSE);
    const int count = system ? win::ImageList_GetImageCount(system) : 0;
    if (count <= int(m_images.size()))
        return;
    for (int i = int(m_images.size()); i < count; ++i)
        m_images.push_back(QIcon(QPixmap::fromImage(win::ImageList_GetImage(system, i))));
    SetImageList(m_images);
}

// Looking up an icon may have made the system list grow, so an index past the cache copies the new
// images before the item uses it.
int CFolderTreeView::IconIndex(int index) {
    if (index >= int(m_images.size()))
        SyncImages();
    return index;
}

// ---- records and levels

void CFolderTreeView::FreeRecord(FolderTreeItem* record) {
    if (!record)
        return;
    // Gives back the reference ReadChildren took for this record. The root's record has no parent
    // to release.
    if (record->parent)
        record->parent->Release();
    win::ILFree(record->relative);
    win::ILFree(record->absolute);
    delete record;
}

// Clears every stored handle that names the item before its record goes, so no later call reaches
// a deleted item. If the current folder vanishes, the bar's list is emptied too, except while the
// tree is suspended.
void CFolderTreeView::OnDeleteItem(win::HTREEITEM item, win::LPARAM data) {
    if (item == m_hCurrent) {
        m_hCurrent = nullptr;
        if (!m_bSuspended && m_pBar)
            m_pBar->ClearList();
    }
    if (item == m_hPrevious)
        m_hPrevious = nullptr;
    if (item == m_hPendingSelect)
        m_hPendingSelect = nullptr;
    FreeRecord(reinterpret_cast<FolderTreeItem*>(data));
}

const FolderTreeItem* CFolderTreeView::GetRecord(win::HTREEITEM item) const {
    return item ? reinterpret_cast<const FolderTreeItem*>(GetItemData(item)) : nullptr;
}

// Returns a folder reference that the caller must release, or null on failure. A record without a
// parent is the desktop; other records are bound through their parent with the relative ID list.
win::IShellFolder* CFolderTreeView::BindFolder(const FolderTreeItem* record) const {
    if (!record)
        return nullptr;
    win::IShellFolder* folder = nullptr;
    if (!record->parent) {
        if (win::FAILED(win::SHGetDesktopFolder(&folder)))
            return nullptr;
        return folder;
    }
    if (win::FAILED(record->parent->BindToObject(record->relative, &folder)))
        return nullptr;
    return folder;
}

// Leaves the parent unset, which is how BindFolder and ReadChildren recognise the root. Flags and
// attributes are set by hand, as there is no parent folder to ask.
win::HTREEITEM CFolderTreeView::InsertRootItem() {
    auto* record = new FolderTreeItem;
    win::SHGetSpecialFolderLocation(nullptr, win::CSIDL_DESKTOP, &record->absolute);
    record->flags = kFolderDesktopRoot | kFolderFileSystemAncestor | kFolderHasSubfolders;
    record->attributes = win::SFGAO_FILESYSTEM | win::SFGAO_FILESYSANCESTOR;
    int image = 0, selected = 0;
    SetItemIcons(record->absolute, &image, &selected);
    // Index 0 is taken as no icon found and replaced by the desktop image.
    if (image == 0)
        image = selected = win::kSysImageDesktop;
    win::HTREEITEM root = InsertItem(kRootText, IconIndex(image), IconIndex(selected));
    SetItemData(root, reinterpret_cast<win::LPARAM>(record));
    // Shows the expand button before any child has been read.
    SetItemHasChildren(root, win::TRUE);
    return root;
}

// Returns new records that the caller owns and must pass to InsertChild or FreeRecord. An empty
// filter keeps every suitable folder; otherwise only names equal to it, ignoring case, remain. If
// the folder cannot be bound or enumerated, the list is empty.
std::vector<FolderTreeItem*> CFolderTreeView::ReadChildren(win::HTREEITEM parentItem, const std::string& nameFilter) {
    std::vector<FolderTreeItem*> children;
    const FolderTreeItem* parentRecord = GetRecord(parentItem);
    win::IShellFolder* folder = BindFolder(parentRecord);
    if (!folder)
        return children;
    win::IEnumIDList* list = nullptr;
    if (win::FAILED(folder->EnumObjects(GetSafeHwnd(), win::SHCONTF_FOLDERS | win::SHCONTF_INCLUDEHIDDEN, &list)) ||
        !list) {
        folder->Release();
        return children;
    }
    for (;;) {
        win::LPITEMIDLIST relative = nullptr;
        win::ULONG fetched = 0;
        if (list->Next(1, &relative, &fetched) != win::S_OK || fetched != 1)
            break;
        // Set again for each item, because the call overwrites the mask with its answer.
        win::ULONG attributes = kAskedAttributes;
        win::LPCITEMIDLIST asked = relative;
        if (win::FAILED(folder->GetAttributesOf(1, &asked, &attributes)))
            attributes = 0;
        std::string text;
        GetItemDisplayName(folder, relative, win::SHGDN_INFOLDER, text);
        win::WORD flags = 0;
        bool keep = false;
        // The order of these tests decides the result. An item that is both a file system ancestor
        // and browsable is kept, while one that is browsable and file system but no ancestor is
        // dropped. The recycle bin is matched by name only after the attribute tests fail.
        if (attributes & win::SFGAO_FILESYSANCESTOR) {
            keep = true;
            flags = kFolderFileSystemAncestor;
            if (!g_strMyComputerName.empty() && text == g_strMyComputerName)
                flags |= kFolderComputer;
        } else if (attributes & win::SFGAO_BROWSABLE) {
            keep = false;
        } else if (attributes & win::SFGAO_FILESYSTEM) {
            keep = true;
        } else if (!g_strRecycleBinName.empty() && text == g_strRecycleBinName) {
            keep = true;
            flags = kFolderRecycleBin;
        }
        if (keep && !nameFilter.empty() && !SameText(text, nameFilter))
            keep = false;
        if (!keep) {
            // No record takes over this ID list, so it is freed here.
            win::ILFree(relative);
            continue;
        }
        auto* record = new FolderTreeItem;
        record->parent = folder;
        // Each record holds its own reference on the folder, so the folder outlives this method
        // for as long as a child record needs it.
        folder->AddRef();
        record->relative = relative;
        record->absolute = win::ILCombine(parentRecord->absolute, relative);
        record->attributes = attributes;
        record->flags = flags;
        if (attributes & win::SFGAO_HASSUBFOLDER)
            record->flags |= kFolderHasSubfolders;
        children.push_back(record);
    }
    list->Release();
    // The desktop keeps its own order (Computer, Home, Network, Recycle Bin first).
    if (parentRecord->parent) {
        // The comparison calls into the folder, so the sort has to come before the final release.
        // RefreshChildren relies on this order to place new items.
        std::stable_sort(children.begin(), children.end(), [folder](const FolderTreeItem* a, const FolderTreeItem* b) {
            return CompareItemIDs(folder, a->relative, b->relative) < 0;
        });
    }
    folder->Release();
    return children;
}

// Takes ownership of the record in either outcome: the item's data holds it on success, and it is
// freed when the insertion fails. Callers must not use the record after a null result.
win::HTREEITEM CFolderTreeView::InsertChild(win::HTREEITEM parent, FolderTreeItem* record, win::HTREEITEM after) {
    std::string text;
    GetItemDisplayName(record->parent, record->relative, win::SHGDN_INFOLDER, text);
    text = VisibleName(std::move(text));
    int image = 0, selected = 0;
    SetItemIcons(record->absolute, &image, &selected);
    win::HTREEITEM item = InsertItem(text, IconIndex(image), IconIndex(selected), parent, after);
    if (!item) {
        FreeRecord(record);
        return nullptr;
    }
    SetItemData(item, reinterpret_cast<win::LPARAM>(record));
    // The button comes from the subfolder attribute alone, so the child's own level stays unread
    // until it is needed.
    SetItemHasChildren(item, (record->flags & kFolderHasSubfolders) ? win::TRUE : win::FALSE);
    return item;
}

// Hands the folder to the watcher of the deepest mount point that contains it. With roots "/" and
// "/home", the path "/home/a" goes to "/home", since 5 characters beat 1. Folders without a path
// are skipped.
void CFolderTreeView::WatchFolderOf(const FolderTreeItem* record) {
    std::string path;
    if (!record || !win::SHGetPathFromIDList(record->absolute, path) || path.empty())
        return;
    std::size_t best = m_watchRoots.size();
    for (std::size_t i = 0; i < m_watchRoots.size(); ++i) {
        const std::string& root = m_watchRoots[i];
        // The added slash keeps a root from claiming a sibling with the same beginning: "/home"
        // holds "/home/a" but not "/homes".
        const bool holds = root == "/" || path == root || path.compare(0, root.size() + 1, root + "/") == 0;
        if (holds && (best == m_watchRoots.size() || root.size() > m_watchRoots[best].size()))
            best = i;
    }
    // Watchers and roots share their indexes. When no root matched, best still equals the count
    // and nothing is added.
    if (best < m_watchers.size())
        m_watchers[best]->AddFolder(path);
}

// Appends without looking for items already there, so callers empty the level first.
void CFolderTreeView::PopulateChildren(win::HTREEITEM parent, const std::string& nameFilter) {
    auto* record = reinterpret_cast<FolderTreeItem*>(GetItemData(parent));
    if (!record)
        return;
    std::vector<FolderTreeItem*> children = ReadChildren(parent, nameFilter);
    for (FolderTreeItem* child : children)
        InsertChild(parent, child, win::TVI_LAST);
    // A filtered read leaves the level marked as partial, so the next ExpandItem reads it in full.
    record->populated = nameFilter.empty();
    // The subfolder attribute was only a promise; if no child turned up, the flag and the button
    // are taken back.
    if (!GetChildItem(parent)) {
        record->flags &= ~kFolderHasSubfolders;
        SetItemHasChildren(parent, win::FALSE);
    }
    WatchFolderOf(record);
}

// Makes sure the item's level is read, without opening it on screen. A level already read is kept,
// except on removable or optical drives, where the disc may have changed and the children are
// deleted and read afresh. Handles to items below may therefore be invalid after this call.
void CFolderTreeView::ExpandItem(win::HTREEITEM item) {
    auto* record = reinterpret_cast<FolderTreeItem*>(GetItemData(item));
    if (!record)
        return;
    std::string path;
    win::SHGetPathFromIDList(record->absolute, path);
    if (record->populated) {
        if (path.empty() || !IsRemovableOrCdromPath(path.c_str()))
            return;
        while (win::HTREEITEM child = GetChildItem(item))
            DeleteItem(child);
        record->populated = false;
    }
    // The level stays unpopulated when the drive is not ready, so a later call tries again. If the
    // folder is the current one, the bar's list is cleared as well.
    if (!path.empty() && !IsDriveReady(path)) {
        if (item == m_hCurrent && m_pBar)
            m_pBar->ClearList();
        return;
    }
    // A partly read level (a path walk took one child) is read whole now.
    while (win::HTREEITEM child = GetChildItem(item))
        DeleteItem(child);
    PopulateChildren(item);
}

// TRUE forbids the expansion and FALSE allows it. Children are read just in time when opening; a
// collapse leaves them in place.
win::BOOL CFolderTreeView::OnItemExpanding(win::HTREEITEM item, win::UINT action) {
    if (m_bSuspended)
        return win::FALSE;
    if (!GetRecord(item))
        return win::TRUE;
    if (action & win::TVE_EXPAND)
        ExpandItem(item);
    return win::FALSE;
}

// ---- selection

win::BOOL CFolderTreeView::OnSelChanging(win::HTREEITEM, win::HTREEITEM newItem, win::UINT) {
    if (m_bSuspended)
        return win::FALSE;
    std::string path;
    // A drive that is not ready asks Retry or Cancel and keeps the old folder.
    if (const FolderTreeItem* record = GetRecord(newItem); record && win::SHGetPathFromIDList(record->absolute, path))
        if (!CheckDriveReady(path))
            return win::TRUE;
    return win::FALSE;
}

void CFolderTreeView::OnSelChanged(win::HTREEITEM, win::HTREEITEM newItem, win::UINT action) {
    if (m_bSuspended || !newItem)
        return;
    // Each key press restarts the 500 ms timer. Presses at 0, 200 and 400 ms lead to one
    // notification at about 900 ms, for the last item. Other kinds of selection are reported at
    // once.
    if (action == win::TVC_BYKEYBOARD && m_pSelectTimer) {
        // Browsing with the arrow keys reads the list once the keys rest.
        m_hPendingSelect = newItem;
        m_pSelectTimer->start();
        return;
    }
    NotifySelection(newItem);
}

// The handles change before the bar is called, so code it runs already sees the new current item.
// Repeating the call for the same item makes previous equal to current.
void CFolderTreeView::NotifySelection(win::HTREEITEM item) {
    m_hPrevious = m_hCurrent;
    m_hCurrent = item;
    if (m_pBar)
        m_pBar->OnFolderSelected(item);
}

// The drop highlight takes priority over the selection, so a command during a drag applies to the
// highlighted folder.
win::HTREEITEM CFolderTreeView::GetTargetItem() const {
    if (win::HTREEITEM drop = GetDropHilightItem())
        return drop;
    return GetSelectedItem();
}

// Falls back to the current item when nothing is selected. The root is answered with the desktop
// directory rather than through its ID list; an item without a record gives an empty path.
std::string CFolderTreeView::GetSelectedPath() const {
    win::HTREEITEM item = GetSelectedItem();
    if (!item)
        item = m_hCurrent;
    const FolderTreeItem* record = GetRecord(item);
    std::string path;
    if (!record)
        return path;
    if (record->flags & kFolderDesktopRoot) {
        GetDesktopDirectory(path);
        return path;
    }
    win::SHGetPathFromIDList(record->absolute, path);
    return path;
}

std::string CFolderTreeView::GetItemTextPath(win::HTREEITEM item) const {
    std::string path;
    GetTreeItemTextPath(const_cast<CFolderTreeView*>(this), item, path);
    return path;
}

std::string CFolderTreeView::GetCurrentPath() const {
    return m_hCurrent ? GetItemTextPath(m_hCurrent) : std::string();
}

std::string CFolderTreeView::GetTargetFolderPath() const {
    const FolderTreeItem* target = GetRecord(GetTargetItem());
    if (!target || !(target->attributes & win::SFGAO_FILESYSTEM))
        return std::string();
    const FolderTreeItem* record = GetRecord(m_hCurrent ? m_hCurrent : GetSelectedItem());
    std::string path;
    if (record)
        win::SHGetPathFromIDList(record->absolute, path);
    return path;
}

// Searches the start item, its later siblings and everything below them, depth first. Only items
// already in the tree are looked at; no level is read, so null may just mean the folder has not
// been reached yet.
win::HTREEITEM CFolderTreeView::FindItemByItemIDList(win::HTREEITEM start, win::LPCITEMIDLIST absolute) const {
    for (win::HTREEITEM item = start; item; item = GetNextSiblingItem(item)) {
        const FolderTreeItem* record = GetRecord(item);
        if (record && IsEqualItemIDList(record->absolute, absolute))
            return item;
        if (win::HTREEITEM child = GetChildItem(item))
            if (win::HTREEITEM found = FindItemByItemIDList(child, absolute))
                return found;
    }
    return nullptr;
}

// Walks a backslash path from the root and returns the deepest item it can match. For
// "Desktop\Home\gone" with no such last folder, the result is Home, so a caller that needs the
// exact folder must check. Null means the tree has no root.
win::HTREEITEM CFolderTreeView::FindItemByPath(const std::string& textPath, bool stopAtNotReady) {
    win::HTREEITEM root = GetRootItem();
    if (!root)
        return nullptr;
    std::string path = textPath;
    if (path.size() > 1 && path.back() == '\\')
        path.pop_back();
    if (path == kRootText) {
        Expand(root, win::TVE_EXPAND);
        return root;
    }
    std::vector<std::string> parts = SplitTextPath(path);
    win::HTREEITEM found = root;
    // Starts at 1 because part 0 stands for the root, whose name is not compared.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        ExpandItem(found);
        win::HTREEITEM match = nullptr;
        for (win::HTREEITEM child = GetChildItem(found); child; child = GetNextSiblingItem(child))
            if (SameText(GetItemText(child), parts[i]) && (!match || GetItemText(child) == parts[i]))
                match = child; // the exact name wins over one that differs in case
        if (!match)
            break;
        // Ends the walk at the folder above a drive that is not ready.
        if (stopAtNotReady) {
            std::string own;
            if (const FolderTreeItem* r = GetRecord(match); r && win::SHGetPathFromIDList(r->absolute, own) &&
                                                           !IsDriveReady(own))
                break;
        }
        found = match;
    }
    return found;
}

// Resolves a file system path through its ID list, comparing IDs rather than shown names. Like
// FindItemByPath it returns the deepest item matched, and null only if the path has no ID list or
// the tree has no root.
win::HTREEITEM CFolderTreeView::FindItemByLocalPath(const std::string& path) {
    win::LPITEMIDLIST absolute = PathToItemIDList(path.c_str());
    if (!absolute)
        return nullptr;
    win::HTREEITEM found = GetRootItem();
    // Walk the list's items from the root, one level at a time.
    for (win::LPCITEMIDLIST at = absolute; found && !win::ILIsEmpty(at); at = win::ILGetNext(at)) {
        ExpandItem(found);
        win::LPITEMIDLIST step = win::ILCloneFirst(at);
        win::HTREEITEM match = nullptr;
        // A level read before the folder was made is read again once.
        for (int pass = 0; pass < 2 && !match; ++pass) {
            if (pass == 1) {
                const FolderTreeItem* own = GetRecord(found);
                // If the level is still not populated, ExpandItem could not read it just now, and
                // another refresh would not help.
                if (!own || !own->populated)
                    break;
                RefreshChildren(found);
            }
            for (win::HTREEITEM child = GetChildItem(found); child && !match; child = GetNextSiblingItem(child)) {
                const FolderTreeItem* record = GetRecord(child);
                // Records keep the full ID list, so its last ID is compared with the single step
                // cloned from the path.
                if (record && IsEqualItemIDList(win::ILFindLastID(record->absolute), step))
                    match = child;
            }
        }
        win::ILFree(step);
        if (!match)
            break;
        found = match;
    }
    win::ILFree(absolute);
    return found;
}

win::HTREEITEM CFolderTreeView::SelectFolder(const std::string& address, bool selectInList) {
    // Anything from the first '|' on is cut off: "Desktop\Home|x" becomes "Desktop\Home". Without
    // that character the whole address is used.
    const std::string textPath = address.substr(0, address.find('|'));
    win::HTREEITEM item = FindItemByPath(textPath, false);
    if (item && item != m_hCurrent) {
        SelectItem(item);
        // SelectItem may bring no change notice, for example when the item was already selected;
        // the notification is then sent directly.
        if (item != m_hCurrent)
            NotifySelection(item);
        EnsureVisible(item);
    }
    // The entry the caller named in the shared context's path field.
    if (item && selectInList && g_pViewerContext && g_pViewerContext->FilePath[0] && TheFileList())
        TheFileList()->SelectItemByPath(g_pViewerContext->FilePath);
    return item;
}

win::HTREEITEM CFolderTreeView::SelectLocalPath(const std::string& path, bool selectInList) {
    std::string folder = path;
    std::string name;
    // Type 1 is a file. Its full path is kept for the list, while the tree goes to the folder
    // above it.
    if (GetPathType(path) == 1) {
        // A file: its folder is shown and the file selected in the list.
        name = path;
        StripLastPathComponent(folder);
        // A file directly under the root leaves nothing after stripping, so the root is put back.
        if (folder.empty())
            folder = "/";
    }
    win::HTREEITEM item = FindItemByLocalPath(folder);
    if (!item)
        return nullptr;
    if (item != m_hCurrent) {
        SelectItem(item);
        if (item != m_hCurrent)
            NotifySelection(item);
    } else if (IsRemovableOrCdromPath(folder.c_str())) {
        NotifySelection(item);
    }
    EnsureVisible(item);
    if (selectInList && !name.empty() && TheFileList())
        TheFileList()->SelectItemByPath(name);
    return item;
}

// ---- start-up and saved state

void CFolderTreeView::ReloadTree(const std::string& startPath) {
    m_bSuspended = 1;
    if (m_pBar)
        m_pBar->ClearList();
    m_hCurrent = m_hPrevious = m_hPendingSelect = nullptr;
    DeleteAllItems();
    win::HTREEITEM root = InsertRootItem();
    m_bSuspended = 0;
    win::HTREEITEM chosen = nullptr;
    if (!startPath.empty() && GetPathType(startPath) != 0) {
        chosen = SelectLocalPath(startPath, true);
    } else {
        CBriskBApp& app = TheApp();
        const std::string d = DefaultSectionName();
        const int count = static_cast<int>(app.GetProfileInt(d.c_str(), "dir num", 1));
        std::vector<std::string> saved;
        // A count of 0 or 1 reads the single "dir" entry, and SaveExpandedState writes 0. A count
        // of 3 reads "dir0", "dir1" and "dir2".
        if (count <= 1) {
            saved.push_back(app.GetProfileString(d.c_str(), "dir", ""));
        } else {
            saved.push_back(app.GetProfileString(d.c_str(), "dir0", ""));
            for (int i = 1; i < count; ++i)
                saved.push_back(app.GetProfileString(d.c_str(), ("dir" + std::to_string(i)).c_str(), ""));
        }
        for (const std::string& textPath : saved) {
            if (textPath.empty())
                continue;
            // The walk yields the nearest existing folder, so a saved folder that has since been
            // removed opens its closest remaining parent. With several entries each is selected in
            // turn and the last one stays.
            if (win::HTREEITEM item = FindItemByPath(textPath, true)) {
                chosen = item;
                SelectItem(item);
                if (m_hCurrent != item)
                    NotifySelection(item);
                EnsureVisible(item);
            }
        }
    }
    // Reached when no saved path was usable or the start path could not be resolved.
    if (!chosen) {
        Expand(root, win::TVE_EXPAND);
        SelectItem(root);
        if (m_hCurrent != root)
            NotifySelection(root);
    }
}

// Stores one text path, in the form FindItemByPath reads. Writing 0 as the count makes ReloadTree
// take the single entry instead of numbered ones.
void CFolderTreeView::SaveExpandedState() {
    CBriskBApp& app = TheApp();
    const std::string d = DefaultSectionName();
    app.WriteProfileString(d.c_str(), "dir", GetCurrentPath().c_str());
    app.WriteProfileInt(d.c_str(), "dir expanded",
                        m_hCurrent && (GetItemState(m_hCurrent, win::TVIS_EXPANDED) & win::TVIS_EXPANDED) ? 1 : 0);
    app.WriteProfileInt(d.c_str(), "dir num", 0);
}

// ---- watchers and the merging refresh

void CFolderTreeView::StartWatchers() {
    // Does nothing while watchers are running; StopWatchers must come first to pick up a changed
    // mount table.
    if (!m_watchers.empty())
        return;
    std::vector<std::string> roots;
    for (const win::MountEntry& mount : win::ReadMountTable()) {
        // Only fixed, remote and memory volumes are watched; other kinds, such as removable
        // drives, are left out.
        if (mount.driveKind == win::DRIVE_FIXED || mount.driveKind == win::DRIVE_REMOTE ||
            mount.driveKind == win::DRIVE_RAMDISK)
            roots.push_back(mount.mountPoint);
    }
    if (roots.size() > std::size_t(kMaxTreeWatchers))
        roots.resize(std::size_t(kMaxTreeWatchers));
    // The kernel's watches are the user's, shared with every other program:
    // the tree takes at most an eighth of them, split between its volumes.
    std::size_t total = s_nWatchBudget;
    std::ifstream limit("/proc/sys/fs/inotify/max_user_watches");
    std::size_t userWatches = 0;
    // If the file cannot be read, the built-in budget stays.
    if (limit >> userWatches && userWatches / 8 < total)
        total = userWatches / 8;
    // With a system limit of 65536 the total is 8192, and four volumes get 2048 each. The floor of
    // 64 keeps a share usable with many volumes, though the sum may then pass the total. The test
    // for no roots avoids dividing by zero.
    m_nWatchShare = roots.empty() ? 0 : std::max<std::size_t>(64, total / roots.size());
    for (const std::string& root : roots)
        AddWatcher(root);
}

void CFolderTreeView::AddWatcher(const std::string& root) {
    if (int(m_watchers.size()) >= kMaxTreeWatchers)
        return;
    auto watch = std::make_unique<win::CFolderWatch>();
    // The handle is captured by value, so the callback can post without asking the tree for its
    // window.
    const win::HWND self = GetSafeHwnd();
    const bool started = watch->Start(
        win::CFolderWatch::Kind::SubTree,
        [this, self](unsigned) {
            ++m_nWatchReports;
            // When refreshes are held back, the first report is swallowed and lifts the hold;
            // later ones post again. This is how the report caused by the tree's own rename is
            // absorbed.
            if (!m_bRefreshAllowed.exchange(true))
                return;
            win::PostMessage(self, WM_TREE_FOLDERCHANGED, 0, 0);
        },
        root, m_nWatchShare ? m_nWatchShare : s_nWatchBudget);
    if (!started)
        return;
    // Both lists grow together and only after a successful start, since WatchFolderOf uses an
    // index from one in the other.
    m_watchers.push_back(std::move(watch));
    m_watchRoots.push_back(root);
}

// Each watcher is stopped before it is destroyed, because its callback uses this tree. The roots
// are cleared along with them to keep the indexes matched.
void CFolderTreeView::StopWatchers() {
    for (auto& watch : m_watchers)
        watch->Stop();
    m_watchers.clear();
    m_watchRoots.clear();
}

win::LRESULT CFolderTreeView::OnFolderChanged(win::WPARAM, win::LPARAM) {
    // The flag is tested again because a message posted earlier may arrive after a rename has
    // begun to hold refreshes back.
    if (m_bRefreshAllowed.load())
        RefreshTree(win::FALSE);
    return 0;
}

// Holds reports back during the walk and allows them again at the end, which also ends a hold left
// by a rename.
void CFolderTreeView::RefreshTree(win::BOOL) {
    m_bRefreshAllowed = false;
    if (win::HTREEITEM root = GetRootItem())
        RefreshBranch(root);
    m_bRefreshAllowed = true;
}

// Rereads only the levels that were read in full, so a refresh does not load folders nobody
// opened. The level is merged before its children are visited, so the loop runs over the items
// that remain.
void CFolderTreeView::RefreshBranch(win::HTREEITEM item) {
    auto* record = reinterpret_cast<FolderTreeItem*>(GetItemData(item));
    if (!record)
        return;
    if (record->populated)
        RefreshChildren(item);
    for (win::HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child))
        RefreshBranch(child);
}

// Merges a fresh read into the existing items instead of rebuilding them, so matched folders keep
// their handles, children and expanded state. With a and c shown and a, b, c on disk, a is
// matched, b is inserted after it, and c is matched.
void CFolderTreeView::RefreshChildren(win::HTREEITEM item) {
    auto* record = reinterpret_cast<FolderTreeItem*>(GetItemData(item));
    std::vector<FolderTreeItem*> fresh = ReadChildren(item, std::string());
    struct Existing {
        win::HTREEITEM item;
        bool matched;
    };
    std::vector<Existing> existing;
    for (win::HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child))
        existing.push_back({child, false});
    win::HTREEITEM previous = nullptr;
    for (FolderTreeItem* child : fresh) {
        Existing* same = nullptr;
        for (Existing& e : existing) {
            const FolderTreeItem* old = GetRecord(e.item);
            // An item already matched is passed over, so two equal entries cannot claim the same
            // tree item.
            if (!e.matched && old && IsEqualItemIDList(old->relative, child->relative)) {
                same = &e;
                break;
            }
        }
        if (same) {
            same->matched = true;
            auto* old = reinterpret_cast<FolderTreeItem*>(GetItemData(same->item));
            const bool had = (old->flags & kFolderHasSubfolders) != 0;
            const bool has = (child->flags & kFolderHasSubfolders) != 0;
            old->flags = win::WORD((child->flags & ~kFolderHasSubfolders) | (has ? kFolderHasSubfolders : 0));
            old->attributes = child->attributes;
            // The button goes only if the child's own level was never read. For a level already
            // read, RefreshBranch settles the button from the children it really finds.
            if (had != has && !has && !old->populated)
                SetItemHasChildren(same->item, win::FALSE);
            else if (has)
                SetItemHasChildren(same->item, win::TRUE);
            // The old record stays with the item, so the fresh one, with its ID lists and folder
            // reference, is not needed any more.
            FreeRecord(child);
            previous = same->item;
            continue;
        }
        // New: in its place among the siblings, which are in order.
        previous = InsertChild(item, child, previous ? previous : win::TVI_FIRST);
    }
    // Whatever the fresh read did not claim is gone from disk. Deleting an item frees its record
    // and clears the current item if it was that one.
    for (Existing& e : existing)
        if (!e.matched)
            DeleteItem(e.item);
    const bool any = GetChildItem(item) != nullptr;
    record->flags = win::WORD(any ? record->flags | kFolderHasSubfolders : record->flags & ~kFolderHasSubfolders);
    SetItemHasChildren(item, any ? win::TRUE : win::FALSE);
}

// ---- rename in place

win::BOOL CFolderTreeView::OnBeginLabelEdit(win::HTREEITEM item) {
    const FolderTreeItem* record = GetRecord(item);
    // TRUE cancels the edit, so items without the rename attribute, or without a record, cannot be
    // edited.
    return record && (record->attributes & win::SFGAO_CANRENAME) ? win::FALSE : win::TRUE;
}

// Returns FALSE in every case, so the control does not take the typed text itself; the label
// changes only through SetItemText after the rename has worked. A null text means the edit was
// cancelled.
win::BOOL CFolderTreeView::OnEndLabelEdit(win::HTREEITEM item, const std::string* text) {
    auto* record = reinterpret_cast<FolderTreeItem*>(GetItemData(item));
    if (!text || text->empty() || !record)
        return win::FALSE;
    std::string from;
    if (!win::SHGetPathFromIDList(record->absolute, from))
        return win::FALSE;
    std::string to = from;
    StripLastPathComponent(to);
    to = JoinPath(to, *text);
    // Held back before the disk changes, so the report of this rename finds the flag down. A
    // failure raises it again; after success it stays down until a report or a refresh raises it.
    m_bRefreshAllowed = false;
    // A slash would turn the new name into a path to another folder, so it is refused before the
    // rename is tried.
    if (text->find('/') != std::string::npos || RenameFileShell(from, to) != 1) {
        m_bRefreshAllowed = true;
        return win::FALSE;
    }
    SetItemText(item, *text);
    // The record's IDs must follow the new name before the bar is notified, because paths are
    // derived from them.
    RefreshItemIDs(record, text->c_str());
    if (item == m_hCurrent)
        NotifySelection(item);
    return win::FALSE;
}

void CFolderTreeView::OnItemRClick(win::HTREEITEM item, win::POINT screenPoint) {
    // A click beside the items opens the menu for the current folder.
    InvokeItemCommand(item ? item : m_hCurrent, &screenPoint, kShellCmdMenu);
}
