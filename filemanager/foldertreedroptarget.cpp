// The folder tree's drop target: effects, edge scrolling, hover expand and
// the drop's dispatch by format.
#include "filemanager/foldertreedroptarget.h"

#include <QWidget>

#include "filemanager/dataobject.h"
#include "filemanager/dragstate.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/localdroprules.h"
#include "filemanager/pathfunctions.h"
#include "platform/base/clipboard.h"
#include "platform/base/filedropmime.h"
#include "platform/base/keystate.h"
#include "platform/base/memory.h"

using namespace win;

namespace {

// Answers the drag callbacks for the folder tree. Entering records the first dragged path and the
// mouse button. Each move then turns the item under the point into a drop code, and that code with
// the key state into an effect. Moves also sort the point into zones, whose changes arm or disarm
// scrolling and expanding against one shared start tick. A drop picks one data format, passes its
// block to the tree and frees it afterwards. Leaving or dropping clears the highlight and the zone
// state.
std::string FirstDroppedPath(COleDataObject* data) {
    HGLOBAL block = data ? data->GetGlobalData(CF_HDROP) : nullptr;
    if (!block)
        return {};
    const std::vector<std::string> paths = ReadDropFilesBlock(block);
    GlobalFree(block);
    // An empty result leaves the volume rule without a source path; it also comes back when the
    // data has no file list.
    return paths.empty() ? std::string() : paths.front();
}

} // namespace

std::uint64_t CFolderTreeDropTarget::Now() const {
    return DragClockNow(m_pNow);
}

void CFolderTreeDropTarget::Reset() {
    m_nZone = 0;
    m_nStartTick = 0;
    m_nHScroll = m_nVScroll = kDragScrollNone;
    m_bExpand = false;
    m_lastPoint = POINT{-1, -1};
}

// Returns 0 outside the widget, otherwise a sum of bits. In a tree 200 wide and 300 high, x = 5
// and y = 150 give 1 + 2 = 3. The right edge begins at x = 189, so both side strips are 11 pixels
// wide. A corner sets one horizontal and one vertical bit.
DWORD CFolderTreeDropTarget::ZoneOf(POINT point) const {
    QWidget* widget = m_tree.GetWidget();
    if (!widget || !widget->rect().contains(point.x, point.y))
        return 0;
    DWORD zone = kZoneInside;
    if (point.x < kEdgeMargin)
        zone |= kZoneLeft;
    else if (point.x >= widget->width() - kEdgeMargin)
        zone |= kZoneRight;
    if (point.y < kEdgeMargin)
        zone |= kZoneTop;
    else if (point.y >= widget->height() - kEdgeMargin)
        zone |= kZoneBottom;
    UINT flags = 0;
    HTREEITEM item = m_tree.HitTest(point, &flags);
    // The expanded state is tested so that an open folder does not start the expand wait.
    if (item && (flags & TVHT_ONITEM) && m_tree.ItemHasChildren(item) &&
        !(m_tree.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED))
        zone |= kZoneExpand;
    return zone;
}

// Moves the highlight as a side effect, even when the answer is no drop. The ready flag starts
// false and is set only after the item has passed the flag checks and yielded a path, so virtual
// folders and no-drop folders report not ready.
int CFolderTreeDropTarget::DropCodeAt(POINT point, bool* ready) {
    if (ready)
        *ready = false;
    UINT flags = 0;
    HTREEITEM item = m_tree.HitTest(point, &flags);
    if (!item || !(flags & TVHT_ONITEM)) {
        m_tree.SelectDropTarget(nullptr);
        return kDropCodeNone;
    }
    m_tree.SelectDropTarget(item);
    const FolderTreeItem* record = m_tree.GetRecord(item);
    if (!record)
        return kDropCodeNone;
    // The trash is tested before the no-drop flag, so a folder carrying both still accepts a move.
    // Drag source kind 2 is refused here, while on ordinary folders it gets a link.
    if (record->flags & kFolderRecycleBin)
        return g_dragSourceKind == 2 ? kDropCodeNone : kDropCodeMove;
    if (record->flags & kFolderNoDrop)
        return kDropCodeNone;
    if (g_dragSourceKind == 2)
        return kDropCodeLink;
    std::string path;
    if (!SHGetPathFromIDList(record->absolute, path))
        return kDropCodeNone;
    if (ready)
        *ready = IsDriveReady(path) != FALSE;
    return DropCodeByVolume(path, m_strSourcePath);
}

DROPEFFECT CFolderTreeDropTarget::OnDragEnter(CWnd*, COleDataObject* data, DWORD keyState, POINT point) {
    // The zone becomes 0, so the first drag-over inside the tree sees a zone change even if the
    // pointer has not moved since entering.
    Reset();
    g_dropHighlightItem = -1;
    m_strSourcePath = FirstDroppedPath(data);
    g_rightButtonDrag = (keyState & MK_RBUTTON) != 0;
    const DROPEFFECT effect = DropEffectOfCode(DropCodeAt(point, nullptr), keyState);
    m_lastPoint = point;
    return effect;
}

DROPEFFECT CFolderTreeDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD keyState, POINT point) {
    DROPEFFECT effect = DropEffectOfCode(DropCodeAt(point, nullptr), keyState);
    const DWORD zone = ZoneOf(point);
    const DWORD active = kZoneLeft | kZoneRight | kZoneTop | kZoneBottom | kZoneExpand;
    const bool moved = point.x != m_lastPoint.x || point.y != m_lastPoint.y;
    // A still pointer may leave early only outside the active zones. Over an edge or a collapsed
    // folder the code must go on, because the delays run out while the pointer rests.
    if (!moved && zone == m_nZone && !(zone & active))
        return effect;
    if (zone != m_nZone) {
        // Only the bits that changed matter. Going from zone 3 to zone 9 gives entered = 8 and
        // left = 2: vertical scrolling starts and horizontal scrolling stops.
        const DWORD entered = zone & ~m_nZone, left = m_nZone & ~zone;
        if (entered & kZoneExpand)
            m_bExpand = true;
        else if (left & kZoneExpand)
            m_bExpand = false;
        if (entered & kZoneLeft)
            m_nHScroll = kDragScrollBack;
        else if (entered & kZoneRight)
            m_nHScroll = kDragScrollForward;
        else if (left & (kZoneLeft | kZoneRight))
            m_nHScroll = kDragScrollNone;
        if (entered & kZoneTop)
            m_nVScroll = kDragScrollBack;
        else if (entered & kZoneBottom)
            m_nVScroll = kDragScrollForward;
        else if (left & (kZoneTop | kZoneBottom))
            m_nVScroll = kDragScrollNone;
        // Scrolling and expanding share this tick, so entering a further active zone restarts the
        // wait for both. Leaving a zone does not restart it.
        if (entered & active)
            m_nStartTick = Now();
        m_nZone = zone;
    }
    if (!m_bExpand && m_nHScroll == kDragScrollNone && m_nVScroll == kDragScrollNone) {
        m_nStartTick = 0;
    } else {
        const std::uint64_t waited = Now() - m_nStartTick;
        // The tick is not renewed after a scroll, so once the delay has passed each further
        // drag-over in the zone scrolls another line.
        if (waited > kScrollDelayMs) {
            if (m_nHScroll != kDragScrollNone)
                DragScrollLine(m_tree.GetWidget(), true, m_nHScroll);
            if (m_nVScroll != kDragScrollNone)
                DragScrollLine(m_tree.GetWidget(), false, m_nVScroll);
        }
        if (m_bExpand && waited > kExpandDelayMs) {
            bool ready = false;
            // Called again only for its ready flag; the effect was already worked out at the top.
            DropCodeAt(point, &ready);
            UINT flags = 0;
            HTREEITEM item = m_tree.HitTest(point, &flags);
            if (item && ready) {
                // The level is read first, so that the item has its children when it is opened.
                m_tree.ExpandItem(item);
                m_tree.Expand(item, TVE_EXPAND);
            }
            // Cleared even when the volume was not ready. Another attempt needs the expand zone to
            // be left and entered again.
            m_bExpand = false;
        }
    }
    m_lastPoint = point;
    // This bit travels with the effect, which is why the drop masks it out before comparing with
    // move or link.
    if (zone & active)
        effect |= DROPEFFECT_SCROLL;
    return effect;
}

void CFolderTreeDropTarget::OnDragLeave(CWnd*) {
    m_tree.SelectDropTarget(nullptr);
    g_dropHighlightItem = -1;
    g_rightButtonDrag = false;
    Reset();
}

BOOL CFolderTreeDropTarget::OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, POINT point) {
    UINT flags = 0;
    HTREEITEM item = m_tree.HitTest(point, &flags);
    // A hit beside the item, such as on the empty part of its row, counts as no target, and the
    // drop then reports failure.
    if (!(flags & TVHT_ONITEM))
        item = nullptr;
    const QPoint global = m_tree.GetWidget()->mapToGlobal(QPoint(point.x, point.y));
    const POINT screen{global.x(), global.y()};
    const bool right = g_rightButtonDrag;
    DROPEFFECT done = DROPEFFECT_NONE;
    if (item) {
        m_tree.SelectDropTarget(item);
        // The FTP tree's format wins over the FTP list's when both are offered, and either wins
        // over shell items and file lists.
        const UINT ftp = data->IsDataAvailable(CLIPFORMAT(CF_FTPTREEDRAG))   ? CF_FTPTREEDRAG
                         : data->IsDataAvailable(CLIPFORMAT(CF_FTPLISTDRAG)) ? CF_FTPLISTDRAG
                                                                             : 0;
        const UINT shellItems = RegisterClipboardFormat(kHrblDataFormatName);
        // Shell items are copied or moved; a link goes by the file list.
        const bool link = (effect & ~DROPEFFECT_SCROLL) == DROPEFFECT_LINK;
        if (ftp) {
            HGLOBAL block = data->GetGlobalData(CLIPFORMAT(ftp));
            done = m_tree.DropFtpItems(item, screen, block, effect, right, ftp == CF_FTPTREEDRAG);
            // The block from GetGlobalData belongs to this method, so each branch frees its own
            // after the tree has used it.
            GlobalFree(block);
        } else if (!right && !link && data->IsDataAvailable(CLIPFORMAT(shellItems))) {
            const FolderTreeItem* record = m_tree.GetRecord(item);
            HGLOBAL block = data->GetGlobalData(CLIPFORMAT(shellItems));
            const bool move = (effect & ~DROPEFFECT_SCROLL) == DROPEFFECT_MOVE;
            // If the shell items cannot be dropped on an ordinary folder, the result stays none;
            // the file list is not tried afterwards.
            if (record && !(record->flags & kFolderRecycleBin) &&
                CFolderTreeView::DropShellItems(record->absolute, block, move))
                done = move ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
            else if (record && (record->flags & kFolderRecycleBin)) {
                // The trash takes files only as a list of paths.
                if (HGLOBAL drop = data->GetGlobalData(CF_HDROP)) {
                    done = m_tree.DropFiles(item, screen, drop, effect, right);
                    GlobalFree(drop);
                }
            }
            GlobalFree(block);
        } else if (HGLOBAL drop = data->GetGlobalData(CF_HDROP)) {
            done = m_tree.DropFiles(item, screen, drop, effect, right);
            GlobalFree(drop);
        }
    }
    m_tree.SelectDropTarget(nullptr);
    g_dropHighlightItem = -1;
    Reset();
    return done != DROPEFFECT_NONE;
}
