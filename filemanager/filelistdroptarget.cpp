// The local file list's drop target.
#include "filemanager/filelistdroptarget.h"

#include <QAbstractScrollArea>
#include <QWidget>

#include "core/app.h"
#include "filemanager/dataobject.h"
#include "filemanager/dragstate.h"
#include "filemanager/filelistview.h"
#include "filemanager/fileopjobs.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/localdroprules.h"
#include "filemanager/shellcontextmenu.h"
#include "filemanager/shellfolder.h"
#include "platform/base/clipboard.h"
#include "platform/base/fileoperation.h"
#include "platform/base/filedropmime.h"
#include "platform/base/keystate.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"

using namespace win;

namespace {

// Takes drags over the local file list and turns a drop into a file job, a program start, a paste
// or a download. OnDragEnter stores the first dragged path and the mouse button, then hands on to
// OnDragOver, which asks EvaluateDropTarget what the place under the pointer accepts and scrolls
// when the pointer stays near an edge. OnDrop looks the row up again and picks a route by data
// format and kind of row. The highlighted row and the right-button flag are globals set afresh on
// entry, and OnDrop relies on the flag from that entry.
constexpr DWORD kEdges = 2 | 4 | 8 | 16;

// The result is empty when there is no data object, no CF_HDROP block or no name in it, so callers
// need just one test. GetGlobalData hands the block to the caller, hence the GlobalFree once the
// names are copied out.
std::vector<std::string> DroppedPaths(COleDataObject* data) {
    HGLOBAL block = data ? data->GetGlobalData(CF_HDROP) : nullptr;
    if (!block)
        return {};
    std::vector<std::string> paths = ReadDropFilesBlock(block);
    GlobalFree(block);
    return paths;
}

} // namespace

// Both the start tick and the elapsed time in OnDragOver are read here, so they come from the same
// clock.
std::uint64_t CFileListDropTarget::Now() const {
    return DragClockNow(m_pNow);
}

// Zone 0 with no direction makes the next OnDragOver see an edge as newly reached, so a new drag
// waits out the full delay before it scrolls.
void CFileListDropTarget::ResetScroll() {
    m_nZone = 0;
    m_nStartTick = 0;
    m_nHScroll = m_nVScroll = kDragScrollNone;
}

void CFileListDropTarget::ClearHighlight() {
    // The index may outlive its row if the list shrank during the drag, so it is checked against
    // the current count before the row is touched.
    if (g_dropHighlightItem >= 0 && g_dropHighlightItem < m_list.GetItemCount()) {
        m_list.SetItemState(g_dropHighlightItem, 0, LVIS_DROPHILITED);
        m_list.RedrawItems(g_dropHighlightItem, g_dropHighlightItem);
    }
    g_dropHighlightItem = -1;
}

DWORD CFileListDropTarget::ZoneOf(POINT point) const {
    // The point is measured against the viewport where there is one, since a scroll area's own
    // rectangle also holds its scroll bars.
    QWidget* widget = m_list.GetWidget();
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    QWidget* client = area ? area->viewport() : widget;
    if (!client || !client->rect().contains(point.x, point.y))
        return 0;
    // In a 300 by 300 client area, (5, 295) gives 1 + 2 + 16 = 19, a corner that scrolls both
    // ways, and (150, 150) gives 1. Opposite edges are not set together: left and top win where
    // the margins overlap.
    DWORD zone = 1;
    if (point.x <= kEdgeMargin)
        zone |= 2;
    else if (point.x >= client->width() - kEdgeMargin)
        zone |= 4;
    if (point.y <= kEdgeMargin)
        zone |= 8;
    else if (point.y >= client->height() - kEdgeMargin)
        zone |= 16;
    return zone;
}

int CFileListDropTarget::EvaluateDropTarget(POINT point) {
    UINT flags = 0;
    int row = m_list.HitTest(point, &flags);
    // A point beside an item counts as background and is judged by the shown folder instead of a
    // row.
    if (!(flags & LVHT_ONITEM))
        row = -1;
    const WORD folderFlags = m_list.GetFolderFlags();
    if (row < 0) {
        ClearHighlight();
        // The recycle bin takes drops even without a path, so it is excepted here and answered
        // just below.
        if (m_list.GetFolderPath().empty() && !(folderFlags & kFolderRecycleBin))
            return kDropCodeNone;
        if (folderFlags & kFolderRecycleBin)
            return kDropCodeMove;
        if (folderFlags & (kFolderNoDrop | kFolderComputer))
            return kDropCodeNone;
        return DropCodeByVolume(m_list.GetFolderPath(), m_strSourcePath);
    }
    // The old highlight goes before the new row is judged, so moving onto a row that takes nothing
    // leaves no row marked.
    if (row != g_dropHighlightItem)
        ClearHighlight();
    const FileListItem* item = m_list.GetRowItem(row);
    if (!item)
        return kDropCodeNone;
    const std::string path = m_list.GetRowPath(row);
    const bool folder = IsFolderItem(item->parent, item->relative) != FALSE;
    if (!folder && !IsProgramPath(path))
        return kDropCodeNone;
    // Drag-over comes repeatedly for the same row; state and redraw are touched just when the row
    // changes.
    if (row != g_dropHighlightItem) {
        m_list.SetItemState(row, LVIS_DROPHILITED, LVIS_DROPHILITED);
        m_list.RedrawItems(row, row);
        g_dropHighlightItem = row;
    }
    // A program receives the files as arguments, so the volumes play no part.
    if (!folder)
        return kDropCodeCopy;
    if (folderFlags & kFolderRecycleBin)
        return kDropCodeMove;
    if (folderFlags & (kFolderNoDrop | kFolderComputer) || path.empty())
        return kDropCodeNone;
    return DropCodeByVolume(path, m_strSourcePath);
}

DROPEFFECT CFileListDropTarget::OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, POINT point) {
    // An index left by an earlier drag must not pass for the current row, or EvaluateDropTarget
    // would skip highlighting it.
    g_dropHighlightItem = -1;
    const std::vector<std::string> paths = DroppedPaths(data);
    // One path stands for the whole drag when volumes are compared; it stays empty for a drag
    // without CF_HDROP.
    m_strSourcePath = paths.empty() ? std::string() : paths.front();
    g_rightButtonDrag = (keyState & MK_RBUTTON) != 0;
    ResetScroll();
    m_lastPoint = POINT{-1, -1};
    return OnDragOver(wnd, data, keyState, point);
}

DROPEFFECT CFileListDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD keyState, POINT point) {
    const DROPEFFECT effect = DropEffectOfCode(EvaluateDropTarget(point), keyState);
    const DWORD zone = ZoneOf(point);
    // An unmoved pointer needs no more work unless it rests at an edge: there the calls must go
    // on, since they let the delay run out and keep the scrolling going.
    if (point.x == m_lastPoint.x && point.y == m_lastPoint.y && !(m_nZone & kEdges))
        return effect;
    const DWORD old = m_nZone;
    m_nZone = zone;
    if (zone == 0) {
        m_nHScroll = m_nVScroll = kDragScrollNone;
        m_nStartTick = 0;
        m_lastPoint = point;
        return effect;
    }
    const DWORD horizontal = 2 | 4, vertical = 8 | 16;
    // Both axes share one clock, which restarts when either gains or switches an edge: sliding
    // from the left edge into a corner restarts the wait for both. Leaving one edge of a corner
    // keeps the time already run.
    if ((zone & horizontal) != (old & horizontal)) {
        m_nHScroll = kDragScrollNone;
        if (zone & horizontal) {
            m_nStartTick = Now();
            m_nHScroll = (zone & 2) ? kDragScrollBack : kDragScrollForward;
        }
    }
    if ((zone & vertical) != (old & vertical)) {
        m_nVScroll = kDragScrollNone;
        if (zone & vertical) {
            m_nStartTick = Now();
            m_nVScroll = (zone & 8) ? kDragScrollBack : kDragScrollForward;
        }
    }
    if (m_nHScroll == kDragScrollNone && m_nVScroll == kDragScrollNone)
        m_nStartTick = 0;
    // With a start at 1000, a call at 1200 does nothing and one at 1201 scrolls. The start tick is
    // not renewed, so each later call in the same zone scrolls another line.
    if (m_nStartTick && Now() - m_nStartTick > kScrollDelayMs) {
        if (m_nHScroll != kDragScrollNone)
            DragScrollLine(m_list.GetWidget(), true, m_nHScroll);
        if (m_nVScroll != kDragScrollNone)
            DragScrollLine(m_list.GetWidget(), false, m_nVScroll);
    }
    m_lastPoint = point;
    return (zone & kEdges) ? effect | DROPEFFECT_SCROLL : effect;
}

void CFileListDropTarget::OnDragLeave(CWnd*) {
    ClearHighlight();
    g_rightButtonDrag = false;
    ResetScroll();
}

// The caller keeps ownership of drop. A missing tree, a row without a path or an empty name list
// ends the drop before anything starts.
DROPEFFECT CFileListDropTarget::DropFilesOnFolder(int row, POINT screen, HGLOBAL drop, DROPEFFECT effect,
                                                  bool rightButton) {
    CFolderTreeView* tree = TheFolderTree();
    const std::string target = m_list.GetRowPath(row);
    const std::vector<std::string> names = ReadDropFilesBlock(drop);
    if (!tree || target.empty() || names.empty())
        return DROPEFFECT_NONE;
    if (rightButton) {
        const DROPEFFECT done = tree->ShowRightDragMenu(drop, screen, target, 0);
        // A link chosen in the menu is reported as none, so OnDrop returns FALSE for it.
        return done == DROPEFFECT_LINK ? DROPEFFECT_NONE : done;
    }
    // The scroll bit must go before the comparison, or a link dropped at an edge would not equal
    // DROPEFFECT_LINK.
    effect &= ~DROPEFFECT_SCROLL;
    if (effect == DROPEFFECT_LINK)
        return CreateShortcutsHere(names, target) ? DROPEFFECT_LINK : DROPEFFECT_NONE;
    // The first file's volume decides for all the dropped files.
    const UINT operation = DropOperationOf(effect, IsSameVolume(target, names.front()), 1);
    if (!tree->StartDropJob(kFileOpPlain, names, target, operation))
        return DROPEFFECT_NONE;
    return operation == FO_MOVE ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
}

DROPEFFECT CFileListDropTarget::DropOnFile(int row, COleDataObject* data, DROPEFFECT effect) {
    const std::string program = m_list.GetRowPath(row);
    const std::vector<std::string> dropped = DroppedPaths(data);
    if (IsProgramPath(program) && !dropped.empty()) {
        if (!StartProgramDetached(ProgramDropArguments(program, dropped))) {
            AfxMessageBox("Access denied.  The specified file is being used by Windows.", MB_ICONSTOP);
            return DROPEFFECT_NONE;
        }
        return effect;
    }
    // The list's own items: the selection is copied and the row's own
    // "paste" takes it, as its shell menu would.
    const UINT shellItems = RegisterClipboardFormat(kHrblDataFormatName);
    HGLOBAL block = data && data->IsDataAvailable(CLIPFORMAT(shellItems)) ? data->GetGlobalData(CLIPFORMAT(shellItems))
                                                                         : nullptr;
    if (!block)
        return DROPEFFECT_NONE;
    std::vector<LPITEMIDLIST> lists = ReadItemIDListBlock(block);
    GlobalFree(block);
    bool bound = false;
    // The groups point into lists, so those are freed after this loop. Cutting the last ID from a
    // clone gives the parent folder, and one usable parent is enough for the paste.
    for (const std::vector<LPCITEMIDLIST>& group : GroupItemListsByParent(lists)) {
        LPITEMIDLIST parent = ILClone(group.front());
        ILRemoveLastID(parent);
        bound = bound || CShellFolder(parent).IsUsable();
        ILFree(parent);
    }
    for (LPITEMIDLIST list : lists)
        ILFree(list);
    // One paste, whatever the number of folders: each would take the same
    // selection again.
    if (bound) {
        m_list.OnEditCopy();
        m_list.InvokeRowCommand(row, nullptr, kShellCmdPaste);
    }
    return DROPEFFECT_NONE;
}

BOOL CFileListDropTarget::OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, POINT point) {
    CFolderTreeView* tree = TheFolderTree();
    const QPoint global = m_list.GetWidget()->mapToGlobal(QPoint(point.x, point.y));
    const POINT screen{global.x(), global.y()};
    const bool right = g_rightButtonDrag;
    UINT flags = 0;
    int row = m_list.HitTest(point, &flags);
    if (!(flags & LVHT_ONITEM))
        row = -1;
    const FileListItem* item = row >= 0 ? m_list.GetRowItem(row) : nullptr;
    const bool folderRow = item && IsFolderItem(item->parent, item->relative);
    DROPEFFECT done = DROPEFFECT_NONE;
    // The tree's format wins when both are offered; 0 means neither, and the other formats are
    // then tried.
    const UINT ftp = data->IsDataAvailable(CLIPFORMAT(CF_FTPTREEDRAG))   ? CF_FTPTREEDRAG
                     : data->IsDataAvailable(CLIPFORMAT(CF_FTPLISTDRAG)) ? CF_FTPLISTDRAG
                                                                         : 0;
    const UINT shellItems = RegisterClipboardFormat(kHrblDataFormatName);
    if (ftp) {
        // The shown folder's tree item; a folder row's own path goes in the
        // context record, which the download takes as its target.
        HTREEITEM target = tree ? tree->GetCurrentItem() : nullptr;
        if (tree && folderRow) {
            const std::string path = m_list.GetRowPath(row);
            if (HTREEITEM sub = tree->FindItemByLocalPath(path))
                target = sub;
        }
        // A file row refuses FTP items; the background and folder rows take them.
        if (target && (row < 0 || folderRow)) {
            HGLOBAL block = data->GetGlobalData(CLIPFORMAT(ftp));
            done = tree->DropFtpItems(target, screen, block, effect, right, ftp == CF_FTPTREEDRAG);
            GlobalFree(block);
        }
    } else if (folderRow) {
        // Shell items are copied or moved; a link goes by the file list.
        const bool link = (effect & ~DROPEFFECT_SCROLL) == DROPEFFECT_LINK;
        // Right drags need the menu and links need shortcuts; both go through DropFilesOnFolder,
        // so neither may take this branch.
        if (!right && !link && data->IsDataAvailable(CLIPFORMAT(shellItems))) {
            HGLOBAL block = data->GetGlobalData(CLIPFORMAT(shellItems));
            const bool move = (effect & ~DROPEFFECT_SCROLL) == DROPEFFECT_MOVE;
            if (CFolderTreeView::DropShellItems(item->absolute, block, move))
                done = move ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
            GlobalFree(block);
        } else if (HGLOBAL drop = data->GetGlobalData(CF_HDROP)) {
            done = DropFilesOnFolder(row, screen, drop, effect, right);
            GlobalFree(drop);
        }
    } else if (row >= 0) {
        done = DropOnFile(row, data, effect);
    } else if (tree && tree->GetCurrentItem()) {
        if (HGLOBAL drop = data->GetGlobalData(CF_HDROP)) {
            done = tree->DropFiles(tree->GetCurrentItem(), screen, drop, effect, right);
            GlobalFree(drop);
        }
    }
    // Clearing comes last, so the target row stays marked until the drop has been handled.
    ClearHighlight();
    ResetScroll();
    return done != DROPEFFECT_NONE;
}
