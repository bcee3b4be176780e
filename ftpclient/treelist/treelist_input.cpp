// The tree list towards the user: the caret and the selected set, the
// focus mark, clicks, keys, check boxes, the start of a drag, hot tracking
// and branches opened and closed as the caret moves (TVS_SINGLEEXPAND).
//
// Every notification may change the tree, so each step after one checks
// by serial that its items are still the ones it started with.
#include <algorithm>
#include <vector>

#include <QGuiApplication>

#include "ftpclient/treelist/treelist.h"

namespace win {
namespace {

// Turns mouse and key input into changes of the caret, the selected set, check boxes and open
// branches. MouseButton and MoveCaretByKey both move the caret through Select, which asks with
// TVN_SELCHANGING, changes the state, reports TVN_SELCHANGED and may open branches by
// SingleExpand; other items flip one at a time in ToggleSelection. Index 0 stands for no item, and
// m_nSelected has to match the number of items with TVIS_SELECTED. A press noted by MouseButton
// becomes a drag in MouseMove or is dropped by ButtonUp.
constexpr UINT kSelectMask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TLIF_SUBITEM; // 0x801C
constexpr UINT kMouseMask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TLIF_MOUSECOLUMN; // 0x401C
constexpr UINT kExpandMask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;                     // 0x1C

// A click there selects: the item's image or label, a cell's image or
// text, and right of them with TVS_FULLROWSELECT.
bool OnSelectablePart(UINT flags, DWORD style) {
    if (flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TLHT_ONCELLIMAGE | TLHT_ONCELLTEXT))
        return true;
    return (style & TVS_FULLROWSELECT) && (flags & (TVHT_ONITEMRIGHT | TLHT_RIGHTOFCELL));
}

} // namespace

// ---- selection

int TreeList::Select(UINT index, int column, UINT flags) {
    // Index 0 takes the caret away. The answer is 0 when the change was refused or the item was
    // lost on the way, 1 when it is done and 2 when SingleExpand ran as well. Column 0 is accepted
    // even in a tree without columns.
    if (column < 0 || (column != 0 && column >= m_nColumns) || (index && !Live(index)))
        return 0;
    if (index == m_nCaret && column == m_nCaretColumn)
        return 1;
    UINT action = flags & ~kReplace;
    std::uint32_t serial = index ? m_items[index].serial : 0;
    bool deselectOld = true;
    if (m_dwExStyle & TLS_EX_MULTISELECT) {
        if (flags & kReplace) {
            m_nAnchor = index;
            // The caret is left out here: its own state changes further down, once the handler has
            // agreed. Live is asked at each index because ToggleSelection notifies and items may
            // go.
            if (m_nSelected >= 2)
                for (UINT i = m_nCapacity - 1; i > 0 && m_nSelected > 0; --i)
                    if (Live(i) && (m_items[i].state & TVIS_SELECTED) && i != m_nCaret)
                        ToggleSelection(i, action);
            if (index && !StillThere(index, serial))
                return 0;
        } else {
            // Without kReplace the old caret stays selected and the new one joins the set.
            deselectOld = false;
            if (m_nCaret)
                InvalidateRow(m_nCaret);
        }
    }
    // Read only now, since the handlers above may have moved the caret.
    UINT oldCaret = m_nCaret;
    int oldColumn = m_nCaretColumn;
    std::uint32_t oldSerial = oldCaret ? m_items[oldCaret].serial : 0;
    if (NotifyTree(TVN_SELCHANGINGA, action, oldCaret, oldColumn, index, column, kSelectMask) != 0)
        return 0;
    if (index && !StillThere(index, serial))
        return 0;
    if (m_nCaret && Live(m_nCaret)) {
        InvalidateRow(m_nCaret, m_nCaretColumn);
        if (deselectOld && (m_items[m_nCaret].state & TVIS_SELECTED)) {
            m_items[m_nCaret].state &= ~TVIS_SELECTED;
            --m_nSelected;
        }
    }
    m_nCaret = 0;
    m_nCaretColumn = 0;
    if (index) {
        if (column >= 1)
            MakeCell(index, column);
        if (!(m_items[index].state & TVIS_SELECTED)) {
            m_items[index].state |= TVIS_SELECTED;
            ++m_nSelected;
        }
        m_nCaret = index;
        m_nCaretColumn = column;
        InvalidateRow(index, column);
    }
    NotifyTree(TVN_SELCHANGEDA, action, oldCaret, oldColumn, index, column, kSelectMask);
    if (index && !StillThere(index, serial))
        return 0;
    int result = 1;
    if ((m_dwStyle & TVS_SINGLEEXPAND) && index) {
        SingleExpand(oldCaret, oldSerial, index);
        result = 2;
    }
    // Uses m_nCaret and not index, because a handler may have moved the caret again.
    if ((m_dwStyle & TVS_SHOWSELALWAYS) && m_nCaret)
        EnsureVisible(m_nCaret, m_nCaretColumn, false);
    return result;
}

int TreeList::ToggleSelection(UINT index, UINT action) {
    // The caret's selected state belongs to Select, so the caret is refused here. The answer is
    // also 0 when the item did flip but was gone after the last notification.
    if (!Live(index) || index == m_nCaret)
        return 0;
    std::uint32_t serial = m_items[index].serial;
    NMTREEVIEWA nm{};
    nm.action = action;
    FillNotifyItem(&nm.itemNew, index, 0, kSelectMask, 0);
    nm.itemNew.state ^= TVIS_SELECTED; // the state it is about to take
    if (Notify(&nm.hdr, TVN_SELCHANGINGA) != 0 || !StillThere(index, serial) || index == m_nCaret)
        return 0;
    // Flipped before the changed notification, so that its handler sees
    // the selection as it now is.
    m_items[index].state ^= TVIS_SELECTED;
    if (m_items[index].state & TVIS_SELECTED)
        ++m_nSelected;
    else
        --m_nSelected;
    InvalidateRow(index);
    nm = {};
    nm.action = action;
    FillNotifyItem(&nm.itemNew, index, 0, kSelectMask, 0);
    Notify(&nm.hdr, TVN_SELCHANGEDA);
    return StillThere(index, serial) ? 1 : 0;
}

// Selected items under one whose children cannot be seen go with it.
void TreeList::DeselectHiddenDescendants(UINT index, UINT action) {
    if (!Live(index) || (m_items[index].row && (m_items[index].state & TVIS_EXPANDED)))
        return;
    // Found by climbing until an ancestor has a next sibling. If B is the last child of A and D
    // follows A, the subtree of B ends at D; 0 means it runs to the end of the tree.
    UINT end = 0; // the first item after the subtree
    for (UINT i = index; i && !end; i = m_items[i].parent)
        end = m_items[i].next;
    // Gathered first, because each toggle notifies and a handler may change the links this walk
    // follows.
    std::vector<std::pair<UINT, std::uint32_t>> selected;
    for (UINT i = m_items[index].firstChild; i && i != end; i = NextInTree(i))
        if (m_items[i].state & TVIS_SELECTED)
            selected.emplace_back(i, m_items[i].serial);
    for (auto [item, serial] : selected)
        if (StillThere(item, serial) && (m_items[item].state & TVIS_SELECTED))
            ToggleSelection(item, action);
}

void TreeList::ClearFocusMark() {
    if (m_nFocusMark && Live(m_nFocusMark))
        InvalidateRow(m_nFocusMark, m_nFocusColumn);
    m_nFocusMark = 0;
    m_nFocusColumn = 0;
}

// Collapses the old caret's branch up to the common ancestor and opens the
// new caret's, always walking up from the deeper side.
void TreeList::SingleExpand(UINT oldItem, std::uint32_t oldSerial, UINT newItem) {
    UINT old = StillThere(oldItem, oldSerial) ? oldItem : 0;
    NMTREEVIEWA nm{};
    FillNotifyItem(&nm.itemOld, old, 0, kExpandMask, 0);
    FillNotifyItem(&nm.itemNew, newItem, 0, kExpandMask, 0);
    LRESULT answer = Notify(&nm.hdr, TVN_SINGLEEXPAND);
    // A 1 in the answer leaves the old branch as it is, a 2 leaves the new one as it is.
    bool keepOld = (answer & 1) != 0, keepNew = (answer & 2) != 0;
    if (!Live(newItem) || (old && !StillThere(old, oldSerial)))
        return;
    struct Change {
        UINT item;
        std::uint32_t serial;
        bool collapse;
    };
    std::vector<Change> changes;
    // Take an old caret B under A under R, and a new caret C under R. B and A are marked for
    // closing, C for opening; the two sides then meet at R, which is left alone.
    for (UINT a = old, b = newItem; (a || b) && a != b;) {
        if (a && (!b || m_items[a].level >= m_items[b].level)) {
            changes.push_back({a, m_items[a].serial, true});
            a = m_items[a].parent;
        } else {
            changes.push_back({b, m_items[b].serial, false});
            b = m_items[b].parent;
        }
    }
    // The old side closes from the bottom; the new side opens from the top,
    // so that the new caret is shown all the while.
    std::stable_partition(changes.begin(), changes.end(), [](const Change& c) { return c.collapse; });
    auto firstOpen = std::find_if(changes.begin(), changes.end(), [](const Change& c) { return !c.collapse; });
    std::reverse(firstOpen, changes.end());
    for (const Change& change : changes) {
        if (!StillThere(change.item, change.serial) || (change.collapse ? keepOld : keepNew))
            continue;
        bool expanded = (m_items[change.item].state & TVIS_EXPANDED) != 0;
        // An item that shows a button may be opened even when it has no children.
        bool opens = HasChildren(change.item) || ShowsButton(change.item);
        if (change.collapse ? expanded : (!expanded && opens))
            Toggle(change.item, 0);
    }
}

// ---- check boxes and buttons

void TreeList::ToggleCheck(UINT index) {
    TVITEMA tv{};
    tv.mask = TVIF_STATE;
    tv.hItem = TreeListHandle(index);
    tv.stateMask = TVIS_STATEIMAGEMASK;
    // State images count in steps of 0x1000: image 1 becomes 2, and image 2 or none becomes 1.
    tv.state = (m_items[index].state & 0x1000) ? 0x2000 : 0x1000;
    SetItem(&tv);
}

// A partly expanded branch is not closed by the first click, which only ends the partial state;
// the next click goes on to Toggle.
void TreeList::ButtonClick(UINT index) {
    UINT& state = m_items[index].state;
    if ((state & TVIS_EXPANDED) && (state & TVIS_EXPANDPARTIAL)) {
        state &= ~TVIS_EXPANDPARTIAL;
        InvalidateRow(index);
        return;
    }
    Toggle(index, 0);
}

// ---- the mouse

void TreeList::TakeFocus() {
    if (!m_bFocus && m_pWidget && !m_pWidget->hasFocus())
        m_pWidget->setFocus(Qt::OtherFocusReason);
}

// The notification goes out in any case; if the item under the mouse is gone, itemNew stays zero.
void TreeList::NotifyMouse(int code, UINT index, std::uint32_t serial, int column, POINT point) {
    NMTREEVIEWA nm{};
    if (index && StillThere(index, serial))
        FillNotifyItem(&nm.itemNew, index, column, kMouseMask, 0);
    nm.ptDrag = point;
    Notify(&nm.hdr, code);
}

void TreeList::MouseButton(UINT message, WPARAM keys, POINT point) {
    if (!m_bEnabled)
        return;
    TakeFocus();
    bool left = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK;
    // Tested after TakeFocus, so that index and serial describe the tree as it is once the focus
    // has changed.
    TVHITTESTINFO info{point, 0, nullptr};
    UINT index = IndexOf(HitTest(&info));
    UINT flags = info.flags;
    int hitColumn = static_cast<int>((flags >> TLHT_COLUMNSHIFT) & 0xFF);
    std::uint32_t serial = index ? m_items[index].serial : 0;
    if (index && (flags & TVHT_ONITEMBUTTON)) {
        if (left)
            ButtonClick(index);
    } else if (index && (flags & TVHT_ONITEMSTATEICON)) {
        if (left && (m_dwStyle & TVS_CHECKBOXES))
            ToggleCheck(index); // a double-click is a second toggle
    } else if (index && OnSelectablePart(flags, m_dwStyle)) {
        int column = (m_dwExStyle & TLS_EX_CELLSELECT) ? hitColumn : 0;
        // The press is only noted here; the drag starts with the first MouseMove while the same
        // button is held. 1 stands for the left button, 2 for the right.
        if (!(m_dwStyle & TVS_DISABLEDRAGDROP)) {
            m_nPressed = left ? 1 : 2;
            m_nPressedItem = index;
            m_nPressedSerial = serial;
            m_nPressedColumn = column;
        }
        bool ctrl = (keys & MK_CONTROL) != 0;
        if (ctrl && (m_dwExStyle & TLS_EX_MULTISELECT) && (m_items[index].state & TVIS_SELECTED)) {
            if (left) {
                // Out of the selection; the caret goes, the focus mark shows where.
                Select(0, 0, TVC_BYMOUSE);
                // The caret had to be taken away first, because ToggleSelection refuses it. Select
                // without kReplace left the item selected, so it is this toggle that deselects it.
                if (StillThere(index, serial) && ToggleSelection(index, TVC_BYMOUSE))
                    DeselectHiddenDescendants(index, TVC_BYMOUSE);
                if (StillThere(index, serial)) {
                    ClearFocusMark();
                    m_nFocusMark = index;
                    m_nFocusColumn = column;
                    InvalidateRow(index, column);
                }
            }
        } else {
            ClearFocusMark();
            if (Select(index, column, TVC_BYMOUSE | (ctrl ? 0 : kReplace)) && m_nCaret)
                EnsureVisible(m_nCaret, m_nCaretColumn, false);
            // A double-click opens and closes what has something to show.
            if (message == WM_LBUTTONDBLCLK && StillThere(index, serial) &&
                (HasChildren(index) || ShowsButton(index))) {
                if (hitColumn == 0)
                    ButtonClick(index);
                else
                    Toggle(index, 0);
            }
        }
    }
    int code = message == WM_LBUTTONDOWN     ? NM_CLICK
               : message == WM_LBUTTONDBLCLK ? NM_DBLCLK
               : message == WM_RBUTTONDOWN   ? NM_RCLICK
                                             : NM_RDBLCLK;
    // Comes last and for each press while the control is enabled, also one beside the items. The
    // serial from the hit test tells whether the item is still there.
    NotifyMouse(code, index, serial, hitColumn, point);
}

void TreeList::ButtonUp(UINT message) {
    // Clears only the bit of the released button: with 2 noted, letting go of the left button
    // keeps the press.
    m_nPressed &= message == WM_LBUTTONUP ? ~1u : ~2u;
}

void TreeList::MouseMove(WPARAM keys, POINT point) {
    // The noted press and the button state that comes with the move must agree, so a press whose
    // release did not arrive starts no drag.
    bool left = (m_nPressed & 1) && (keys & MK_LBUTTON);
    bool right = (m_nPressed & 2) && (keys & MK_RBUTTON);
    if (left || right) {
        // One press gives at most one drag.
        UINT index = m_nPressedItem;
        int column = m_nPressedColumn;
        std::uint32_t serial = m_nPressedSerial;
        // Forgotten before the notification, so that a move handled while it runs cannot start the
        // drag again.
        m_nPressed = 0;
        m_nPressedItem = 0;
        if (StillThere(index, serial)) {
            NMTREEVIEWA nm{};
            FillNotifyItem(&nm.itemNew, index, column, kMouseMask, 0);
            nm.ptDrag = point;
            Notify(&nm.hdr, left ? TVN_BEGINDRAGA : TVN_BEGINRDRAGA);
        }
    }
    if ((m_dwStyle & TVS_TRACKSELECT) && m_bEnabled) {
        TakeFocus();
        TVHITTESTINFO info{point, 0, nullptr};
        UINT index = IndexOf(HitTest(&info));
        UINT over = TVHT_ONITEMSTATEICON | TVHT_ONITEMICON | TVHT_ONITEMLABEL | TLHT_ONCELLIMAGE | TLHT_ONCELLTEXT;
        if (index && (info.flags & over))
            SetDropMark(index, static_cast<int>((info.flags >> TLHT_COLUMNSHIFT) & 0xFF));
    }
    if (!(m_dwStyle & TVS_NOTOOLTIPS) && m_bEnabled)
        UpdateTip(point);
}

// ---- keys

bool TreeList::KeyHeld(Qt::KeyboardModifier modifier) const {
    // During a key event its own modifiers count; outside one, the keyboard is asked as it is now.
    Qt::KeyboardModifiers held = m_bInKeyEvent ? m_keyModifiers : QGuiApplication::queryKeyboardModifiers();
    return (held & modifier) != 0;
}

LRESULT TreeList::KeyDown(WPARAM key, LPARAM flags) {
    if (!m_bEnabled)
        return 0;
    TakeFocus();
    if (KeyHeld(Qt::ControlModifier))
        ScrollByKey(key);
    else
        MoveCaretByKey(key);
    // Sent after the key has done its work, so a handler sees the new caret or position; its
    // answer is only passed back.
    NMTVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(key);
    nm.flags = static_cast<UINT>(flags);
    return Notify(&nm.hdr, TVN_KEYDOWN);
}

// With Ctrl the caret stays and only the view moves.
void TreeList::ScrollByKey(WPARAM key) {
    // One row of the old page stays in view: 10 full rows give steps of 9, and a very low window
    // still moves by 1.
    int page = std::max(m_nFullRowsPerPage - 1, 1);
    int top = m_nTopRow, x = m_nXPos;
    switch (key) {
    case VK_SPACE:
        if ((m_dwStyle & TVS_CHECKBOXES) && m_nCaret)
            ToggleCheck(m_nCaret);
        return;
    case VK_PRIOR: top -= page; break;
    case VK_NEXT: top += page; break;
    case VK_END: top = static_cast<int>(m_rows.size()) - m_nFullRowsPerPage; break;
    case VK_HOME: top = 0; break;
    case VK_UP: --top; break;
    case VK_DOWN: ++top; break;
    case VK_LEFT: x -= 16; break;
    case VK_RIGHT: x += 16; break;
    default: return;
    }
    ScrolledTo(top, x);
}

void TreeList::MoveCaretByKey(WPARAM key) {
    if (m_rows.empty())
        return;
    // The row field counts from 1 and is 0 for an item that is not among the rows; m_rows counts
    // from 0, hence the - 1 below. A caret out of sight counts as none.
    bool hadCaret = m_nCaret && m_items[m_nCaret].row;
    long row = 0;
    int column = 0;
    if (hadCaret) {
        row = static_cast<long>(m_items[m_nCaret].row) - 1;
        column = m_nCaretColumn;
    } else if (m_nFocusMark && Live(m_nFocusMark)) {
        // A hidden focus mark gives way to its nearest shown ancestor, or to the first row.
        UINT shown = m_nFocusMark;
        while (shown && !m_items[shown].row)
            shown = m_items[shown].parent;
        row = shown ? static_cast<long>(m_items[shown].row) - 1 : 0;
        column = m_nFocusColumn;
        ClearFocusMark();
    }
    UINT item = m_rows[static_cast<std::size_t>(row)];
    UINT parent = m_items[item].parent;
    long parentRow = parent && m_items[parent].row ? static_cast<long>(m_items[parent].row) - 1 : -1;
    bool expanded = (m_items[item].state & TVIS_EXPANDED) != 0;
    bool cells = (m_dwExStyle & TLS_EX_CELLSELECT) && m_nColumns >= 2;
    long page = std::max(m_nFullRowsPerPage - 1, 1);
    long newRow = row;
    int newColumn = column;
    switch (key) {
    case VK_BACK: newRow = std::max(parentRow, 0L); break;
    case VK_HOME: newRow = 0; break;
    case VK_END: newRow = static_cast<long>(m_rows.size()) - 1; break;
    case VK_PRIOR: newRow -= page; break;
    case VK_NEXT: newRow += page; break;
    case VK_UP: --newRow; break;
    case VK_DOWN: ++newRow; break;
    case VK_LEFT:
        // Without cell selection, Left closes an open branch that shows a button, while a closed
        // one or a leaf moves to its parent and stays put at the top level.
        if (cells)
            --newColumn;
        else if (!expanded || !HasChildren(item))
            newRow = parentRow >= 0 ? parentRow : row;
        else if (ShowsButton(item))
            Toggle(item, 0);
        break;
    case VK_RIGHT:
        // An open branch has its first child in the very next row, so one row down enters it.
        if (cells)
            ++newColumn;
        else if (expanded && HasChildren(item))
            ++newRow;
        else if (!expanded && ShowsButton(item))
            Toggle(item, 0);
        break;
    case VK_SPACE:
        if ((m_dwStyle & TVS_CHECKBOXES) && column == 0 && m_nCaret)
            ToggleCheck(m_nCaret);
        break;
    default: break;
    }
    if (m_rows.empty())
        return; // a handler emptied the tree
    // Clamped against the rows as they are after a Toggle, which may have shortened the list.
    newRow = std::clamp(newRow, 0L, static_cast<long>(m_rows.size()) - 1);
    newColumn = (m_dwExStyle & TLS_EX_CELLSELECT) ? std::clamp(newColumn, 0, std::max(m_nColumns, 1) - 1) : 0;
    // Without a caret even an unchanged row goes on: Home in a fresh tree selects row 0.
    if (newRow == row && newColumn == column && hadCaret)
        return;
    bool shift = KeyHeld(Qt::ShiftModifier);
    // Taken before Select, during which a handler may set a new anchor.
    UINT anchor = m_nAnchor;
    UINT target = m_rows[static_cast<std::size_t>(newRow)];
    if (!Select(target, newColumn, TVC_BYKEYBOARD | (shift ? 0 : kReplace)) || !m_nCaret)
        return;
    EnsureVisible(m_nCaret, m_nCaretColumn, false);
    if (shift && hadCaret && newRow != row && (m_dwExStyle & TLS_EX_MULTISELECT))
        SelectRange(row, newRow, anchor);
}

// Shift with a move from row `from` to row `to`: the rows passed over flip,
// and the row left flips too when the move heads back towards the anchor;
// the anchor's own row never flips.
void TreeList::SelectRange(long from, long to, UINT anchor) {
    long anchorRow = Live(anchor) && m_items[anchor].row ? static_cast<long>(m_items[anchor].row) - 1 : -1;
    // With the anchor at row 2, Shift from 2 to 5 flips 4 and 3, Select having taken 5 already.
    // Shift from 5 back to 4 flips only 5, which so leaves the set.
    std::vector<long> rows; // from the higher row down
    if (to > from) {
        for (long r = to - 1; r > from; --r)
            rows.push_back(r);
        if (anchorRow >= from)
            rows.push_back(from);
    } else {
        if (anchorRow <= from)
            rows.push_back(from);
        for (long r = from - 1; r > to; --r)
            rows.push_back(r);
    }
    // Row numbers may shift with the first notification, so the items are noted with their serials
    // before one of them flips.
    std::vector<std::pair<UINT, std::uint32_t>> items;
    for (long r : rows)
        if (r >= 0 && r < static_cast<long>(m_rows.size()) && r != anchorRow) {
            UINT item = m_rows[static_cast<std::size_t>(r)];
            items.emplace_back(item, m_items[item].serial);
        }
    for (auto [item, serial] : items) {
        if (!StillThere(item, serial) || !ToggleSelection(item, TVC_BYKEYBOARD))
            continue;
        // Only a deselected item takes hidden ones along; selecting a closed branch does not
        // select what is inside.
        if (!(m_items[item].state & TVIS_SELECTED))
            DeselectHiddenDescendants(item, TVC_BYKEYBOARD);
    }
}

} // namespace win
