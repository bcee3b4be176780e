// The folder tree as drag source of one folder and as drop target: files
// copied, moved or linked into a folder (jobs, the right-drag menus),
// deleted onto the trash, shell items copied or moved, and remote items
// handed to the FTP client for a download into the folder.
#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "core/app.h"
#include "core/appfolders.h"
#include "filemanager/dataobject.h"
#include "filemanager/dragstate.h"
#include "filemanager/dropsource.h"
#include "filemanager/fileopjobs.h"
#include "filemanager/ftpdropdownload.h"
#include "filemanager/foldertreedroptarget.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/localdroprules.h"
#include "filemanager/pathfunctions.h"
#include "filemanager/shellfolder.h"
#include "platform/base/fileoperation.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/ui/framewnd.h"
#include "platform/ui/oledragdrop.h"
#include "shared/viewercontext.h"

namespace {

// These ids also sort the result of the right-drag menu: a choice above kCancelDrop (1002) is
// taken as an entry of a drag-drop handler, so the ids of fixed entries have to stay at or below
// it.
constexpr win::UINT kMoveHere = 999;
constexpr win::UINT kCopyHere = 1000;
constexpr win::UINT kShortcutsHere = 1001;
constexpr win::UINT kCancelDrop = 1002;
constexpr win::UINT kFtpDownload = 43691;
constexpr win::UINT kFtpQueueDownload = 43108;
constexpr win::UINT kFtpCancel = 43870;

// The drop menus belong to the view, not to the frame: their items are
// never grayed by the frame's command update.
win::UINT TrackMenu(QWidget* owner, const std::vector<win::MenuItem>& items, win::POINT screen) {
    QMenu menu(owner);
    for (const win::MenuItem& item : items) {
        if (item.id == 0)
            menu.addSeparator();
        else
            menu.addAction(QString::fromStdString(item.text))->setData(item.id);
    }
    // exec runs its own event loop and returns null when the menu is dismissed, which becomes 0.
    // As id 0 marks a separator, 0 can't be mistaken for a choice.
    QAction* chosen = menu.exec(QPoint(screen.x, screen.y));
    return chosen ? chosen->data().toUInt() : 0;
}

// Copies the path into a fixed buffer of the shared viewer context, cut to kViewerContextPathMax -
// 1 bytes and closed with two zero bytes. The second one can land at index kViewerContextPathMax,
// so the buffer needs one byte more than that constant. Without a viewer context nothing is
// written.
void SetContextPath(char* field, const std::string& path) {
    if (!g_pViewerContext)
        return;
    const std::size_t n = std::min(path.size(), kViewerContextPathMax - 1);
    std::memcpy(field, path.data(), n);
    field[n] = '\0';
    field[n + 1] = '\0';
}

} // namespace

win::COleDropTarget* CFolderTreeView::GetDropTarget() const {
    return m_pDropTarget.get();
}

void CFolderTreeView::OnBeginDrag(win::HTREEITEM item, win::POINT, win::BOOL rightButton) {
    const FolderTreeItem* record = GetRecord(item);
    if (!record || !record->absolute || !record->parent)
        return;
    // Only folders of the file system: Computer or the Trash have no files
    // to carry.
    std::string path;
    if (!win::SHGetPathFromIDList(record->absolute, path) || path.empty())
        return;
    win::LPCITEMIDLIST lists[] = {record->absolute};
    CDataObject* data = CDataObject::Create(lists, 1);
    if (!data)
        return;
    auto* source = new CDropSource;
    if (g_pViewerContext)
        SetContextPath(g_pViewerContext->DocumentPath, path);
    // Both globals are set before the drag loop starts because the drop methods read the source
    // kind while it runs. Kind 0 makes a right-button drop on a folder of this same tree use menu
    // kind 2, the one with the synchronous copy.
    g_rightButtonDrag = rightButton != win::FALSE;
    g_dragSourceKind = 0;
    // The press made the item current; the list follows after the drag, so
    // nothing moves under the pointer while it lasts.
    const bool selectPending = m_pSelectTimer && m_pSelectTimer->isActive();
    if (selectPending)
        m_pSelectTimer->stop();
    win::DWORD effect = win::DROPEFFECT_NONE;
    // Blocks until the drop or the cancel, so a drop back onto this tree is handled inside this
    // call. The resulting effect isn't used here.
    win::DoDragDrop(data, source, win::DROPEFFECT_COPY | win::DROPEFFECT_MOVE | win::DROPEFFECT_LINK | win::DROPEFFECT_SCROLL,
                    &effect);
    g_dragSourceKind = 0;
    source->Release();
    data->Release();
    // The pointer is tested again because the drag ran an event loop, during which the timer may
    // have been destroyed. Starting it again gives the postponed selection its full delay.
    if (selectPending && m_pSelectTimer)
        m_pSelectTimer->start();
}

// TRUE tells that the job was started, not how it ended; the tree's window handle goes along for
// the report.
win::BOOL CFolderTreeView::StartDropJob(win::DWORD kind, const std::vector<std::string>& sources,
                                        const std::string& target, win::UINT operation) {
    return m_ops.StartJob(GetSafeHwnd(), kind, sources, target, operation);
}

win::BOOL CFolderTreeView::DropShellItems(win::LPCITEMIDLIST targetAbsolute, win::HGLOBAL block, bool move) {
    std::vector<win::LPITEMIDLIST> lists = ReadItemIDListBlock(block);
    if (lists.empty())
        return win::FALSE;
    CShellFolder target(targetAbsolute);
    win::BOOL done = win::FALSE;
    if (target.IsUsable()) {
        // Each run is copied with one call from one source folder, so its items must share a
        // parent. Items x and y of folder A and z of folder B, for example, need two runs and two
        // calls.
        for (const std::vector<win::LPCITEMIDLIST>& run : GroupItemListsByParent(lists)) {
            // The parent is made from a clone, since removing the last id changes the list in
            // place and the run still needs its first item whole.
            win::LPITEMIDLIST parent = win::ILClone(run.front());
            win::ILRemoveLastID(parent);
            CShellFolder source(parent);
            std::vector<win::LPCITEMIDLIST> items(run.begin(), run.end());
            const win::HRESULT result =
                source.IsUsable() ? target.CopyItemsFrom(&source, items.data(), win::UINT(items.size()), move)
                                  : win::E_FAIL;
            done = result == win::S_OK ? win::TRUE : win::FALSE;
            win::ILFree(parent);
        }
    }
    // The lists read from the block are owned here and freed only after the last run has been
    // used.
    for (win::LPITEMIDLIST list : lists)
        win::ILFree(list);
    return done;
}

win::DROPEFFECT CFolderTreeView::ShowRightDragMenu(win::HGLOBAL drop, win::POINT screen, const std::string& target,
                                                   int menuKind) {
    const std::vector<std::string> names = win::ReadDropFilesBlock(drop);
    if (names.empty())
        return win::DROPEFFECT_NONE;
    // Handlers left from an earlier menu are dropped before new ones are collected, and released
    // again at the end, after the chosen one has been invoked.
    ReleaseDragDropHandlers();
    std::vector<win::MenuItem> items;
    if (menuKind == 0) {
        std::vector<MenuItemCaption> handlers;
        AddDragDropHandlerItems(handlers, target, names);
        for (const MenuItemCaption& h : handlers)
            items.push_back({h.id, h.caption, {}});
    }
    items.push_back({kMoveHere, "&Move Here", {}});
    if (menuKind == 0)
        items.push_back({kCopyHere, "&Copy Here", {}});
    else if (menuKind == 2)
        items.push_back({kCopyHere, "Make Sync &Copy", {}});
    if (menuKind != 1)
        items.push_back({kShortcutsHere, "Create &Shortcut(s) Here", {}});
    items.push_back({0, std::string(), {}});
    items.push_back({kCancelDrop, "Cancel", {}});
    const win::UINT chosen = TrackMenu(GetWidget(), items, screen);
    win::DROPEFFECT done = win::DROPEFFECT_NONE;
    if (chosen == kMoveHere || chosen == kCopyHere) {
        if (menuKind == 2 && chosen == kCopyHere) {
            // The synchronous copy: done before the menu's caller goes on.
            win::LPITEMIDLIST list = PathToItemIDList(target.c_str());
            CShellFolder into(list);
            if (into.IsUsable() && into.DropFiles(drop, win::FALSE) == win::S_OK)
                done = win::DROPEFFECT_COPY;
            win::ILFree(list);
        } else {
            // Move Here depends on the menu: in the trash's (kind 1) it starts a delete, with an
            // empty target from DropFiles, otherwise a move. The delete is reported as no effect,
            // as is a job that didn't start.
            const win::UINT operation = chosen == kCopyHere ? win::FO_COPY : menuKind == 1 ? win::FO_DELETE : win::FO_MOVE;
            if (StartDropJob(kFileOpCopyMove, names, target, operation))
                done = operation == win::FO_COPY ? win::DROPEFFECT_COPY
                       : operation == win::FO_MOVE ? win::DROPEFFECT_MOVE
                                                   : win::DROPEFFECT_NONE;
        }
    } else if (chosen == kShortcutsHere) {
        done = CreateShortcutsHere(names, target) ? win::DROPEFFECT_LINK : win::DROPEFFECT_NONE;
    } else if (chosen > kCancelDrop) {
        // A handler does its own work, so the effect stays none whatever it did.
        InvokeDragDropHandlerItem(chosen, GetSafeHwnd());
    }
    ReleaseDragDropHandlers();
    return done;
}

win::DROPEFFECT CFolderTreeView::DropFiles(win::HTREEITEM item, win::POINT screen, win::HGLOBAL drop,
                                           win::DROPEFFECT effect, bool rightButton) {
    const FolderTreeItem* record = GetRecord(item);
    if (!record || !drop)
        return win::DROPEFFECT_NONE;
    const std::vector<std::string> names = win::ReadDropFilesBlock(drop);
    if (names.empty())
        return win::DROPEFFECT_NONE;
    // The scroll bit can come along with the real effect, and the comparisons below test for
    // equality: move plus scroll would not match move.
    effect &= ~win::DROPEFFECT_SCROLL;
    const bool trash = (record->flags & kFolderRecycleBin) != 0;
    std::string target;
    if (!trash) {
        if (!win::SHGetPathFromIDList(record->absolute, target))
            return win::DROPEFFECT_NONE;
        std::string resolved;
        // A drop onto a link to a folder goes to the place it points to. If the link can't be
        // resolved, or resolves to nothing, the item's own path stays the target.
        if (IsLinkItem(record->parent, record->relative) && ResolveShortcutSilent(target, resolved) == 0 &&
            !resolved.empty())
            target = resolved;
        if (g_pViewerContext)
            SetContextPath(g_pViewerContext->FilePath, target);
    }
    int menuKind = 0;
    if (trash) {
        // Whatever the keys, a drop onto the trash goes to the trash.
        if (!rightButton && effect == win::DROPEFFECT_MOVE) {
            DeleteDroppedFiles(drop);
            RefreshTree(win::FALSE);
            return win::DROPEFFECT_NONE;
        }
        menuKind = 1;
    } else {
        menuKind = g_dragSourceKind == 0 ? 2 : 0;
    }
    if (rightButton)
        return ShowRightDragMenu(drop, screen, target, menuKind);
    // Reached with the left button for effects other than a plain move: a copy or link drop onto
    // the trash also becomes a delete job.
    if (trash)
        return StartDropJob(kFileOpPlain, names, target, win::FO_DELETE) ? win::DROPEFFECT_MOVE
                                                                         : win::DROPEFFECT_NONE;
    // Source kind 2 gives shortcuts whatever effect was asked for.
    if (g_dragSourceKind == 2 || effect == win::DROPEFFECT_LINK)
        return CreateShortcutsHere(names, target) ? win::DROPEFFECT_LINK : win::DROPEFFECT_NONE;
    // Only the first name is compared with the target's volume, and the one operation found
    // applies to all the names.
    const win::UINT operation = DropOperationOf(effect, IsSameVolume(target, names.front()), g_dragSourceKind);
    if (!StartDropJob(kFileOpPlain, names, target, operation))
        return win::DROPEFFECT_NONE;
    return operation == win::FO_MOVE ? win::DROPEFFECT_MOVE : win::DROPEFFECT_COPY;
}

win::DROPEFFECT CFolderTreeView::DropFtpItems(win::HTREEITEM item, win::POINT screen, win::HGLOBAL block,
                                              win::DROPEFFECT, bool rightButton, bool isTreeDrag) {
    // Only drags of our own views name things the client can look up.
    if (g_dragSourceKind != 1 || !block)
        return win::DROPEFFECT_NONE;
    const FolderTreeItem* record = GetRecord(item);
    std::string target;
    // The order matters: the record is tested before its fields are read, and the drive check
    // needs the path filled in just before.
    if (!record || (record->flags & kFolderRecycleBin) || !win::SHGetPathFromIDList(record->absolute, target) ||
        !IsDriveReady(target))
        return win::DROPEFFECT_NONE;
    FtpDropDownload drop;
    drop.treeDrag = isTreeDrag;
    drop.localFolder = target;
    if (!win::ReadDragSourceBlock(block, drop.source))
        return win::DROPEFFECT_NONE;
    if (rightButton) {
        // Dismissing the menu gives 0, which ends the drop just like Cancel.
        const win::UINT chosen = TrackMenu(GetWidget(), {{kFtpDownload, "&Download", {}},
                                            {kFtpQueueDownload, "&Add to Download Queue", {}},
                                            {0, std::string(), {}},
                                            {kFtpCancel, "&Cancel", {}}},
                                           screen);
        if (chosen != kFtpDownload && chosen != kFtpQueueDownload)
            return win::DROPEFFECT_NONE;
        drop.queue = chosen == kFtpQueueDownload;
    }
    // Written only once the download is certain to be asked for, so a cancelled menu leaves the
    // shared path as it was.
    if (g_pViewerContext)
        SetContextPath(g_pViewerContext->FilePath, target);
    // The offered effect is ignored: a started download counts as a copy, never as a move.
    return DownloadFtpDrop(drop) ? win::DROPEFFECT_COPY : win::DROPEFFECT_NONE;
}
