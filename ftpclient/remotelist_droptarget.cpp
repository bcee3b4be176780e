// The remote list's drop target: the drop row, edge scrolling and the
// drop's hand-over to the accounts tree.
#include "ftpclient/remotelist_droptarget.h"

#include <QWidget>

#include "filemanager/dragstate.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/remotelist.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/pathtext.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"

using namespace win;

// The moment an edge is entered and the later delay check both read the clock through here, so
// their difference is a true elapsed time.
std::uint64_t CRemoteListDropTarget::Now() const {
    return DragClockNow(m_pNow);
}

// Returns 0 only for a point outside the window or when there is no widget. Opposite edges exclude
// each other, left and top winning in a very small window, while a corner carries one horizontal
// and one vertical bit. QRect::right() is the last pixel inside: at width 200 it is 199, so both
// margins are equally wide.
DWORD CRemoteListDropTarget::ZoneOf(POINT point) const {
    // The list's window is its client area, the header included.
    QWidget* widget = m_list.GetWidget();
    if (!widget || !widget->rect().contains(point.x, point.y))
        return 0;
    const QRect rect = widget->rect();
    DWORD zone = kZoneInside;
    if (point.x <= rect.left() + kEdgeMargin)
        zone |= kZoneLeft;
    else if (point.x >= rect.right() - kEdgeMargin)
        zone |= kZoneRight;
    if (point.y <= rect.top() + kEdgeMargin)
        zone |= kZoneTop;
    else if (point.y >= rect.bottom() - kEdgeMargin)
        zone |= kZoneBottom;
    return zone;
}

// The mask limits the change to the drop highlight, so a selected row stays selected. -1 stands
// for no highlighted row.
void CRemoteListDropTarget::ClearHighlight() {
    if (m_nDropRow >= 0)
        m_list.SetItemState(m_nDropRow, 0, LVIS_DROPHILITED);
    m_nDropRow = -1;
}

void CRemoteListDropTarget::Highlight(POINT point) {
    const int row = m_list.HitTest(point);
    // The drag reports the same row many times; leaving here avoids redrawing it each time.
    if (row == m_nDropRow)
        return;
    ClearHighlight();
    m_nDropRow = row;
    if (row >= 0)
        m_list.SetItemState(row, LVIS_DROPHILITED, LVIS_DROPHILITED);
}

void CRemoteListDropTarget::ResetScroll() {
    m_nZone = 0;
    m_nZoneTick = 0;
    m_nHScroll = m_nVScroll = kDragScrollNone;
}

DROPEFFECT CRemoteListDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD keyState, POINT point) {
    ClearHighlight();
    Highlight(point);
    ResetScroll();
    m_lastPoint = point;
    // Noted now because OnDrop receives no key state, and by then the button has been released.
    g_rightButtonDrag = (keyState & MK_RBUTTON) != 0;
    return DROPEFFECT_COPY;
}

DROPEFFECT CRemoteListDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, POINT point) {
    DROPEFFECT effect = DROPEFFECT_COPY;
    Highlight(point);
    const DWORD zone = ZoneOf(point);
    const DWORD scrolls = kZoneLeft | kZoneRight | kZoneTop | kZoneBottom;
    // A still pointer is skipped only if the last stored zone had no edge. On an edge the repeated
    // calls must run on, since they alone drive the scrolling.
    if (point.x == m_lastPoint.x && point.y == m_lastPoint.y && !(m_nZone & scrolls))
        return effect;
    const DWORD before = m_nZone;
    m_nZone = zone;
    if (!zone) {
        m_nHScroll = m_nVScroll = kDragScrollNone;
        m_nZoneTick = 0;
        m_lastPoint = point;
        return effect;
    }
    // Only newly entered edges restart the delay; sliding along an edge keeps it running. Going
    // from the left edge into the top left corner adds just the top bit: the delay starts again
    // for both axes, and the horizontal direction stays as it was.
    const DWORD entered = zone & ~before;
    if (entered & (kZoneLeft | kZoneRight)) {
        m_nZoneTick = Now();
        m_nHScroll = (zone & kZoneLeft) ? kDragScrollBack : kDragScrollForward;
    } else if (!(zone & (kZoneLeft | kZoneRight))) {
        m_nHScroll = kDragScrollNone;
    }
    if (entered & (kZoneTop | kZoneBottom)) {
        m_nZoneTick = Now();
        m_nVScroll = (zone & kZoneTop) ? kDragScrollBack : kDragScrollForward;
    } else if (!(zone & (kZoneTop | kZoneBottom))) {
        m_nVScroll = kDragScrollNone;
    }
    if (m_nHScroll == kDragScrollNone && m_nVScroll == kDragScrollNone)
        m_nZoneTick = 0;
    if (zone & scrolls)
        effect |= DROPEFFECT_SCROLL;
    // The tick is not renewed after a scroll, so once the delay has passed each further call
    // scrolls one step until the pointer leaves the edges. A tick of 0 means no delay is running.
    if (m_nZoneTick && Now() - m_nZoneTick > kScrollDelayMs) {
        if (m_nHScroll != kDragScrollNone)
            DragScrollLine(m_list.GetWidget(), true, m_nHScroll);
        if (m_nVScroll != kDragScrollNone)
            DragScrollLine(m_list.GetWidget(), false, m_nVScroll);
    }
    m_lastPoint = point;
    return effect;
}

void CRemoteListDropTarget::OnDragLeave(CWnd*) {
    ClearHighlight();
    ResetScroll();
    g_rightButtonDrag = false;
}

BOOL CRemoteListDropTarget::OnDrop(CWnd*, COleDataObject* data, DROPEFFECT, POINT point) {
    RERUTreeView* tree = TheFtpTree();
    HTREEITEM item = m_list.GetShownFolderItem();
    const int row = m_list.HitTest(point);
    const FileEntry* entry = row >= 0 ? m_list.GetRowEntry(row) : nullptr;
    // A drop on a folder row goes into that folder, any other drop into the shown folder. If the
    // tree has no item for the subfolder, item becomes null and the drop is refused below.
    if (tree && item && entry && entry->IsFolder)
        item = tree->FindItemByDisplayPath(JoinPathParts(tree->GetItemFullPath(item), entry->Name, '\\'));
    const bool right = g_rightButtonDrag;
    ClearHighlight();
    ResetScroll();
    if (!tree || !item || !m_list.IsConnectionUsable())
        return FALSE;
    QWidget* widget = m_list.GetWidget();
    const QPoint global = widget->mapToGlobal(QPoint(point.x, point.y));
    const POINT screen{global.x(), global.y()};
    BOOL handled = FALSE;
    // Files from outside take precedence: once this block exists the FTP formats are not tried,
    // even if its path list is empty.
    if (HGLOBAL block = data->GetGlobalData(CF_HDROP)) {
        const std::vector<std::string> paths = ReadDropFilesBlock(block);
        GlobalFree(block);
        if (!paths.empty()) {
            // The tree's upload routines act on its highlighted item.
            tree->SelectDropTarget(item);
            tree->OnFileDrop(item, paths, right, screen);
            // The tree is looked up again because the upload call may have ended with it gone or
            // replaced.
            if (TheFtpTree() == tree)
                tree->SelectDropTarget(nullptr);
            handled = TRUE;
        }
        return handled;
    }
    for (UINT format : {CF_FTPTREEDRAG, CF_FTPLISTDRAG}) {
        HGLOBAL block = data->GetGlobalData(CLIPFORMAT(format));
        if (!block)
            continue;
        LONG_PTR source = 0;
        const bool one = ReadDragSourceBlock(block, source);
        GlobalFree(block);
        // Rows dropped on one of themselves or back on their own folder
        // would move nowhere.
        const bool ownRows = format == CF_FTPLISTDRAG && source == reinterpret_cast<LONG_PTR>(m_list.GetSafeHwnd()) &&
                             (row < 0 || (m_list.GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED) || !entry ||
                              !entry->IsFolder);
        if (one && !ownRows) {
            tree->OnFtpDrop(item, format, source, right, screen);
            handled = TRUE;
        }
        // The first format that delivers a block decides the drop, even when it was refused.
        break;
    }
    return handled;
}
