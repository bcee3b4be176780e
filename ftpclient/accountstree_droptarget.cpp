// The accounts tree's drop target: drop test, edge scrolling, hover expand
// and the drop's dispatch by format.
#include "ftpclient/accountstree_droptarget.h"

#include <QCursor>
#include <QWidget>

#include "filemanager/dragstate.h"
#include "ftpclient/accountstree.h"
#include "platform/base/debugoutput.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"

using namespace win;

// Each drag-over first runs the drop test, which moves the tree's highlight and picks the effect,
// then turns the point into zone bits and compares them with those of the previous call. The
// difference starts or stops horizontal scrolling, vertical scrolling and the pending expand,
// which share one start tick. Enter, leave and drop reset that state, so no drag inherits a
// running delay. The button is noted on entry because the drop itself receives no key state.
std::uint64_t CAccountsTreeDropTarget::Now() const {
    return DragClockNow(m_pNow);
}

void CAccountsTreeDropTarget::ResetScroll() {
    m_nZone = 0;
    m_nStartTick = 0;
    m_nHScroll = m_nVScroll = kDragScrollNone;
    m_bExpand = false;
    m_lastPoint = POINT{-1, -1};
}

// Bits add up in a corner: in a large widget the point (5, 3) gives 1 + 2 + 8 = 11. A width of 200
// puts x 189 to 199 on the right edge. Zero means outside, or no widget.
DWORD CAccountsTreeDropTarget::ZoneOf(POINT point) const {
    QWidget* widget = m_tree.GetWidget();
    if (!widget || !widget->rect().contains(point.x, point.y))
        return 0;
    const int w = widget->width(), h = widget->height();
    DWORD zone = kZoneInside;
    if (point.x < kEdgeMargin)
        zone |= kZoneLeft;
    if (point.x >= w - kEdgeMargin)
        zone |= kZoneRight;
    if (point.y < kEdgeMargin)
        zone |= kZoneTop;
    if (point.y >= h - kEdgeMargin)
        zone |= kZoneBottom;
    // The expand bit is given only away from the edges, so a point never asks for a scroll and an
    // expand together.
    if (zone == kZoneInside) {
        UINT flags = 0;
        HTREEITEM item = m_tree.HitTest(point, &flags);
        if (item && (flags & TVHT_ONITEM) && m_tree.ItemHasChildren(item) &&
            !(m_tree.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED))
            zone |= kZoneExpand;
    }
    return zone;
}

DROPEFFECT CAccountsTreeDropTarget::DropTest(DWORD keyState, POINT point) {
    UINT flags = 0;
    HTREEITEM item = m_tree.HitTest(point, &flags);
    if (!item || !(flags & TVHT_ONITEM)) {
        m_tree.SelectDropTarget(nullptr);
        return DROPEFFECT_NONE;
    }
    m_tree.SelectDropTarget(item);
    // The item's kind sets the default and the keys override it: over a remote folder a plain drag
    // copies, Shift moves, and Ctrl with Shift links.
    DROPEFFECT effect = m_tree.GetItemKind(item) == kFtpFolderKind ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    const bool ctrl = keyState & MK_CONTROL, shift = keyState & MK_SHIFT;
    if (ctrl && shift)
        effect = DROPEFFECT_LINK;
    else if (ctrl)
        effect = DROPEFFECT_COPY;
    else if (shift)
        effect = DROPEFFECT_MOVE;
    return effect;
}

// Leaves the zone at 0, so the first drag-over sees an edge or collapsed item under the pointer as
// newly entered and starts its delay then.
DROPEFFECT CAccountsTreeDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD keyState, POINT point) {
    ResetScroll();
    g_rightButtonDrag = (keyState & MK_RBUTTON) != 0;
    const DROPEFFECT effect = DropTest(keyState, point);
    m_lastPoint = point;
    return effect;
}

DROPEFFECT CAccountsTreeDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD keyState, POINT point) {
    DROPEFFECT effect = DropTest(keyState, point);
    const DWORD zone = ZoneOf(point);
    const DWORD active = kZoneLeft | kZoneRight | kZoneTop | kZoneBottom | kZoneExpand;
    const bool moved = point.x != m_lastPoint.x || point.y != m_lastPoint.y;
    // A resting pointer still has work to do at an edge or over a collapsed item, since the delay
    // is checked only by these calls; elsewhere the drop test is enough.
    if (!moved && !(zone & active))
        return effect;

    if (zone != m_nZone) {
        // Going from the left edge (3) into the top left corner (11) enters 8 and leaves nothing,
        // so vertical scrolling joins the horizontal one.
        const DWORD entered = zone & ~m_nZone;
        const DWORD leftZones = m_nZone & ~zone;
        if (entered & kZoneExpand)
            m_bExpand = true;
        if (leftZones & kZoneExpand)
            m_bExpand = false;
        if (entered & kZoneLeft)
            m_nHScroll = kDragScrollBack;
        else if (entered & kZoneRight)
            m_nHScroll = kDragScrollForward;
        else if (leftZones & (kZoneLeft | kZoneRight))
            m_nHScroll = kDragScrollNone;
        if (entered & kZoneTop)
            m_nVScroll = kDragScrollBack;
        else if (entered & kZoneBottom)
            m_nVScroll = kDragScrollForward;
        else if (leftZones & (kZoneTop | kZoneBottom))
            m_nVScroll = kDragScrollNone;
        // The tick is shared, so entering a further zone restarts the wait of a scroll already
        // running.
        if (entered & active)
            m_nStartTick = Now();
        m_nZone = zone;
    }
    const bool pending = m_bExpand || m_nHScroll != kDragScrollNone || m_nVScroll != kDragScrollNone;
    if (!pending) {
        m_nStartTick = 0;
    } else {
        // With a start at tick 1000, scrolling begins with the first call at 1200 or later, the
        // expand with the first at 3000 or later.
        const std::uint64_t waited = Now() - m_nStartTick;
        if (waited >= kScrollDelayMs) {
            if (m_nHScroll != kDragScrollNone)
                DragScrollLine(m_tree.GetWidget(), true, m_nHScroll);
            if (m_nVScroll != kDragScrollNone)
                DragScrollLine(m_tree.GetWidget(), false, m_nVScroll);
        }
        if (m_bExpand && waited >= kExpandDelayMs) {
            UINT flags = 0;
            if (HTREEITEM item = m_tree.HitTest(point, &flags))
                m_tree.Expand(item, TVE_EXPAND);
            m_bExpand = false;
        }
    }
    m_lastPoint = point;
    if (zone & active)
        effect |= DROPEFFECT_SCROLL;
    return effect;
}

void CAccountsTreeDropTarget::OnDragLeave(CWnd*) {
    m_tree.SelectDropTarget(nullptr);
    ResetScroll();
}

BOOL CAccountsTreeDropTarget::OnDrop(CWnd*, COleDataObject* data, DROPEFFECT, POINT point) {
    UINT format = 0;
    for (UINT f : {CF_HDROP, CF_FTPTREEDRAG, CF_FTPLISTDRAG})
        if (data->IsDataAvailable(CLIPFORMAT(f))) {
            format = f;
            break;
        }
    UINT flags = 0;
    HTREEITEM item = format ? m_tree.HitTest(point, &flags) : nullptr;
    if (!item || !(flags & TVHT_ONITEM)) {
        m_tree.SelectDropTarget(nullptr);
        ResetScroll();
        return FALSE;
    }
    // The block belongs to this method: each branch reads what it needs out of it and frees it
    // before the tree's handler runs.
    HGLOBAL block = data->GetGlobalData(CLIPFORMAT(format));
    const QPoint global = m_tree.GetWidget()->mapToGlobal(QPoint(point.x, point.y));
    const POINT screen{global.x(), global.y()};
    const bool right = g_rightButtonDrag;
    // The item stays highlighted while the drop is handled (a menu may
    // show): the upload routines act on the highlighted item.
    m_tree.SelectDropTarget(item);
    ResetScroll();
    OutputDebugString("Drop\r\n");
    if (format == CF_HDROP) {
        const std::vector<std::string> paths = ReadDropFilesBlock(block);
        GlobalFree(block);
        m_tree.OnFileDrop(item, paths, right, screen);
    } else {
        LONG_PTR source = 0;
        const bool one = ReadDragSourceBlock(block, source);
        GlobalFree(block);
        if (one)
            m_tree.OnFtpDrop(item, format, source, right, screen);
    }
    m_tree.SelectDropTarget(nullptr);
    return TRUE;
}
