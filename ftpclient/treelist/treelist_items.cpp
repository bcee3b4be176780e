// The tree list's items: the handle table, linking, the row table, insert,
// delete, expand, get and set, navigation, the drop mark, sorting and the
// insert mark.
#include <algorithm>
#include <cstring>
#include <utility>

#include <QString>

#include "ftpclient/treelist/treelist.h"

namespace win {
namespace {

constexpr UINT kItemOnlyCellBits = 0xE2; // cell states always taken from the item

// The four values are markers rather than items. Link tests for them so that a marker can't be
// taken for a sibling to link after.
bool IsSpecial(HTREEITEM item) {
    return item == TVI_ROOT || item == TVI_FIRST || item == TVI_LAST || item == TVI_SORT;
}

// Texts hold at most 65,535 bytes, cut on a character boundary.
std::string Capped(const char* text) {
    // A null text gives an empty string, so callers can pass on whatever pointer the message held.
    std::string s = text ? text : "";
    if (s.size() <= 0xFFFF)
        return s;
    // s[end] is the first byte to be dropped. If it is a UTF-8 continuation byte, the cut falls
    // inside a character and moves back to its lead byte. A three-byte character starting at
    // 65,534 has a continuation byte at 65,535, so end becomes 65,534 and the whole character
    // goes.
    std::size_t end = 0xFFFF;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    s.resize(end);
    return s;
}

// Both texts become QStrings first, so case is folded by character and not by UTF-8 byte. The
// result is negative, zero or positive, as the sort code expects.
int CompareNoCase(const std::string& a, const std::string& b) {
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive);
}

} // namespace

// ---- tables

UINT TreeList::IndexOf(HTREEITEM item) const {
    // A handle is the item's index in pointer form. Null and values beyond the table, the TVI_
    // markers among them, give 0, which stands for no item. A nonzero result only means the slot
    // exists, so callers still have to ask Live.
    auto n = reinterpret_cast<std::uintptr_t>(item);
    return n > 0 && n < m_nCapacity ? static_cast<UINT>(n) : 0;
}

// Slot 0 never holds an item, which is why 0 can mean "none" in links and marks. The pointer leads
// into m_items and goes stale when Grow replaces the table.
TreeListItem* TreeList::Live(UINT index) {
    return index > 0 && index < m_nCapacity && m_items[index].live ? &m_items[index] : nullptr;
}

const TreeListItem* TreeList::Live(UINT index) const {
    return const_cast<TreeList*>(this)->Live(index);
}

// An index alone can't identify an item across a call to the parent, because its slot may have
// been freed and used again. The serial changes on both occasions, so a caller that saved it
// beforehand can tell.
bool TreeList::StillThere(UINT index, std::uint32_t serial) const {
    const TreeListItem* item = Live(index);
    return item && item->serial == serial;
}

// Column 0 is stored in the item itself, so column 1 is found in m_cells[0]. A null result is
// normal: cells exist only once MakeCell has been called for them.
TreeListCell* TreeList::Cell(UINT item, int column) {
    if (column < 1 || column >= m_nColumns || item >= m_nCapacity)
        return nullptr;
    return m_cells[static_cast<std::size_t>(column - 1)][item].get();
}

// Unlike Cell, this checks no ranges: the caller must pass a live item and a column from 1 to
// m_nColumns - 1.
TreeListCell& TreeList::MakeCell(UINT item, int column) {
    auto& slot = m_cells[static_cast<std::size_t>(column - 1)][item];
    if (!slot) {
        slot = std::make_unique<TreeListCell>();
        slot->state = m_items[item].state & 0x11;
    }
    return *slot;
}

bool TreeList::Grow() {
    // The table grows by half plus 64, so the sizes run 0, 64, 160, 304. The constant lets an
    // empty table grow too.
    UINT capacity = m_nCapacity + m_nCapacity / 2 + 64;
    try {
        // Everything that can run out of memory is done before the first element is moved. A
        // failed allocation therefore leaves the old tables and m_nCapacity as they were, and
        // InsertItem can simply refuse.
        std::vector<TreeListItem> items(capacity);
        std::vector<std::vector<std::unique_ptr<TreeListCell>>> cells(m_cells.size());
        for (std::size_t c = 0; c < m_cells.size(); ++c)
            cells[c].resize(capacity);
        m_rows.reserve(capacity);
        std::move(m_items.begin(), m_items.end(), items.begin());
        for (std::size_t c = 0; c < m_cells.size(); ++c)
            std::move(m_cells[c].begin(), m_cells[c].end(), cells[c].begin());
        m_items = std::move(items);
        m_cells = std::move(cells);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_nCapacity = capacity;
    return true;
}

// ---- tree

bool TreeList::HasChildren(UINT index) const {
    return m_items[index].firstChild != 0;
}

// The button need not match the real children: it follows them only with childrenByReal set.
// Otherwise it shows what the application last said, through InsertItem, SetItem or the answer
// stored by Fetch.
bool TreeList::ShowsButton(UINT index) {
    TreeListItem& item = m_items[index];
    if (item.childrenByReal)
        return item.firstChild != 0;
    return item.hasButton;
}

// Parent 0 is the top level, whose ends are kept in m_nFirstTop and m_nLastTop in place of a
// parent's firstChild and lastChild. Rows are not touched, so the caller has to rebuild them.
void TreeList::Link(UINT index, UINT parent, HTREEITEM after) {
    TreeListItem& item = m_items[index];
    UINT& first = parent ? m_items[parent].firstChild : m_nFirstTop;
    UINT& last = parent ? m_items[parent].lastChild : m_nLastTop;
    item.parent = parent;
    item.level = parent ? m_items[parent].level + 1 : 0;
    // Appending is the default. It covers TVI_LAST as well as a handle that is dead or belongs to
    // another parent.
    UINT prev = last; // after this one; 0 = first
    if (after == TVI_FIRST)
        prev = 0;
    else if (UINT a = IndexOf(after); a && Live(a) && m_items[a].parent == parent && !IsSpecial(after)) {
        prev = a;
    }
    item.prev = prev;
    // With siblings 3 and 7, linking 5 after 3 gives prev 3 and next 7, and both neighbours are
    // then pointed at 5. An item with no neighbour on one side becomes that end of the family.
    item.next = prev ? m_items[prev].next : first;
    if (item.prev)
        m_items[item.prev].next = index;
    else
        first = index;
    if (item.next)
        m_items[item.next].prev = index;
    else
        last = index;
}

// Only the sibling chain is closed here. The item keeps its parent and its own child links, and
// the row table may still list it.
void TreeList::Unlink(UINT index) {
    TreeListItem& item = m_items[index];
    UINT& first = item.parent ? m_items[item.parent].firstChild : m_nFirstTop;
    UINT& last = item.parent ? m_items[item.parent].lastChild : m_nLastTop;
    if (item.prev)
        m_items[item.prev].next = item.next;
    else
        first = item.next;
    if (item.next)
        m_items[item.next].prev = item.prev;
    else
        last = item.prev;
    item.prev = item.next = 0;
}

// Walks the tree in display order but ignores whether items are expanded: first child, then next
// sibling, then the next sibling of the nearest ancestor that has one. Returns 0 after the last
// item.
UINT TreeList::NextInTree(UINT index) const {
    if (m_items[index].firstChild)
        return m_items[index].firstChild;
    for (UINT i = index; i; i = m_items[i].parent)
        if (m_items[i].next)
            return m_items[i].next;
    return 0;
}

// m_rows lists the shown items from top to bottom, and an item's row is its position there plus
// one, with 0 for not shown. Rows above `from` are kept; if `from` is 0 or not shown itself, the
// whole table is built again.
void TreeList::RebuildRows(UINT from) {
    std::size_t keep = 0;
    UINT start = m_nFirstTop;
    if (from && Live(from) && m_items[from].row) {
        // An item with row 5 sits at position 4, so the four rows above it are kept and the walk
        // starts again at the item.
        keep = m_items[from].row - 1;
        start = from;
    }
    std::size_t oldCount = m_rows.size();
    // Old numbers are wiped before the walk, so an item the walk no longer reaches ends with row
    // 0. Entries may name slots that have been freed since, for which the reset does no harm.
    for (std::size_t r = keep; r < m_rows.size(); ++r)
        if (m_rows[r] < m_nCapacity)
            m_items[m_rows[r]].row = 0;
    m_rows.resize(keep);
    for (UINT i = start; i;) {
        m_rows.push_back(i);
        m_items[i].row = static_cast<UINT>(m_rows.size());
        // Children get rows only below an expanded parent. For the rest the walk moves to the next
        // sibling, climbing through the parents until one has a sibling left, and ends when none
        // has.
        if ((m_items[i].state & TVIS_EXPANDED) && m_items[i].firstChild) {
            i = m_items[i].firstChild;
            continue;
        }
        UINT up = i;
        i = 0;
        for (; up; up = m_items[up].parent)
            if (m_items[up].next) {
                i = m_items[up].next;
                break;
            }
    }
    InvalidateFromRow(static_cast<UINT>(keep));
    // A change that only reorders rows, such as a sort, leaves the scroll range alone.
    if (m_rows.size() != oldCount) {
        ClampTopRow();
        UpdateScrollBars();
    }
}

// Goes through all descendants, expanded or not, and recurses once for each level of the tree.
void TreeList::ClearSubtreeRows(UINT index) {
    for (UINT c = m_items[index].firstChild; c; c = m_items[c].next) {
        m_items[c].row = 0;
        ClearSubtreeRows(c);
    }
}

// The limit is negative when the rows don't fill the page: 5 rows on a page of 10 give -4, which
// the outer max turns into 0.
void TreeList::ClampTopRow() {
    int rows = static_cast<int>(m_rows.size());
    int top = std::max(0, std::min(m_nTopRow, rows - m_nFullRowsPerPage + 1));
    if (top != m_nTopRow) {
        m_nTopRow = top;
        UpdateScrollBars();
        InvalidateAll();
    }
}

// ---- inserting

HTREEITEM TreeList::InsertItem(const TVINSERTSTRUCTA& insert) {
    // SortFamily relinks just the items it collected at the start, so a sibling added by a handler
    // during the sort would be lost from the chain. Inserting would also let Grow move the tables
    // under the walk.
    if (m_bInSort)
        return nullptr;
    UINT parent = 0;
    if (insert.hParent && insert.hParent != TVI_ROOT) {
        parent = IndexOf(insert.hParent);
        if (!Live(parent))
            return nullptr;
    }
    // Slot 0 is unused, so 64 slots hold 63 items. Growing once 63 are in use leaves at least one
    // free slot, without which the search below would never end.
    if (m_nCount + 1 >= m_nCapacity && !Grow())
        return nullptr;
    UINT index = m_nLastHandle;
    // The search goes on from the handle given last and wraps to 1, so a freed handle is not
    // reused at once and an old copy of it is less likely to hit a new item.
    do {
        index = index + 1 >= m_nCapacity ? 1 : index + 1;
    } while (m_items[index].live);
    m_nLastHandle = index;

    // The serial has to outlive the reset of the slot. Going on from the old value makes
    // StillThere fail for code that remembers the slot's former item.
    std::uint32_t serial = m_items[index].serial + 1;
    m_items[index] = TreeListItem{};
    TreeListItem& item = m_items[index];
    item.live = true;
    item.serial = serial;
    const TVITEMA& in = insert.item;
    // Bits outside stateMask are dropped. Giving TVIF_STATE at all, even with an empty mask, also
    // prevents the check box default below, which SetInsertMark makes use of.
    if (in.mask & TVIF_STATE)
        item.state = in.state & in.stateMask;
    else if (m_dwStyle & TVS_CHECKBOXES)
        item.state = 0x1000;
    if (in.mask & TVIF_PARAM)
        item.data = in.lParam;
    if (in.mask & TVIF_IMAGE) {
        item.imageCallback = in.iImage == I_IMAGECALLBACK;
        item.image = in.iImage;
    }
    if (in.mask & TVIF_SELECTEDIMAGE) {
        item.selectedImageCallback = in.iSelectedImage == I_IMAGECALLBACK;
        item.selectedImage = in.iSelectedImage;
    }
    // 1 asks for a button, 0 for none, and I_CHILDRENCALLBACK has the parent asked each time. With
    // other values the button follows the real children.
    if (in.mask & TVIF_CHILDREN) {
        item.childrenCallback = in.cChildren == I_CHILDRENCALLBACK;
        item.childrenByReal = in.cChildren != 0 && in.cChildren != 1 && !item.childrenCallback;
        item.hasButton = in.cChildren == 1;
    }
    if (m_dwStyle & TVS_SINGLEEXPAND)
        item.state &= ~TVIS_EXPANDED;
    item.state |= TVIS_EXPANDEDONCE;
    bool selected = (item.state & TVIS_SELECTED) != 0;
    item.state &= ~TVIS_SELECTED; // the selection operation sets it
    if (in.mask & TVIF_TEXT) {
        item.textCallback = in.pszText == LPSTR_TEXTCALLBACKA;
        if (!item.textCallback)
            item.text = Capped(in.pszText);
    }
    for (auto& column : m_cells)
        column[index].reset();

    HTREEITEM after = insert.hInsertAfter;
    // TVI_ROOT as the insert position overrides hParent and appends the item at the top level.
    if (after == TVI_ROOT)
        parent = 0, after = TVI_LAST;
    if (after == TVI_SORT) {
        // The new slot is live but not linked yet, because SortedPlace must read its text to
        // compare it. That can call the parent window, so the parent item's serial is saved first.
        std::uint32_t parentSerial = parent ? m_items[parent].serial : 0;
        UINT prev = 0;
        if (!SortedPlace(index, parent, &prev) || (parent && !StillThere(parent, parentSerial))) {
            // The parent went while texts were asked for: the slot is given back.
            m_items[index] = TreeListItem{};
            m_items[index].serial = serial + 1;
            return nullptr;
        }
        after = prev ? TreeListHandle(prev) : TVI_FIRST;
    }
    Link(index, parent, after);
    ++m_nCount;

    // No rows change below a collapsed parent, but its button may have to appear.
    if (parent && (m_items[parent].state & TVIS_EXPANDED) == 0) {
        InvalidateRow(parent);
    } else {
        // Rows before the previous sibling (or the parent) stay as they are.
        UINT prev = m_items[index].prev;
        // The new item has no row yet, so the rebuild starts at the nearest earlier item that can
        // have one. If that item isn't shown, the new one isn't either and nothing needs to be
        // rebuilt.
        UINT from = prev ? prev : parent;
        if (from && m_items[from].row)
            RebuildRows(from);
        else if (!from)
            RebuildRows(0);
    }
    // Selecting waits until the item is linked and its row is known.
    if (selected)
        Select(index, 0, 0);
    return TreeListHandle(index);
}

// The sibling a sorted insert goes after (0: first). Callback texts are
// asked of the parent while inserting is refused; a sibling deleted
// meanwhile restarts the walk. False when the parent or the item went.
bool TreeList::SortedPlace(UINT index, UINT parent, UINT* after) {
    std::uint32_t serial = m_items[index].serial;
    std::uint32_t parentSerial = parent ? m_items[parent].serial : 0;
    m_bInSort = true;
    bool placed = false;
    while (!placed) {
        *after = 0;
        placed = true;
        // The walk stops at the first sibling with a greater text, so the new item lands after
        // those that compare equal. With b and d present, a new b goes between them.
        for (UINT s = parent ? m_items[parent].firstChild : m_nFirstTop; s; s = m_items[s].next) {
            std::uint32_t siblingSerial = m_items[s].serial;
            bool greater = CompareTextGreater(s, index);
            if (!StillThere(index, serial) || (parent && !StillThere(parent, parentSerial))) {
                m_bInSort = false;
                return false;
            }
            // A freed sibling has lost its next link, so the walk can't go on from it and begins
            // again at the head of the family.
            if (!StillThere(s, siblingSerial)) {
                placed = false;
                break;
            }
            if (greater)
                break;
            *after = s;
        }
    }
    m_bInSort = false;
    return true;
}

// Reads both texts through Fetch, so callback texts are compared too. False also means that one of
// the items has gone, so the caller has to check with StillThere before relying on it.
bool TreeList::CompareTextGreater(UINT a, UINT b) {
    Shown sa, sb;
    std::uint32_t serialA = m_items[a].serial, serialB = m_items[b].serial;
    if (!Fetch(a, 0, &sa) || !Fetch(b, 0, &sb))
        return false;
    if (!StillThere(a, serialA) || !StillThere(b, serialB))
        return false;
    return CompareNoCase(sa.text, sb.text) > 0;
}

// ---- deleting

void TreeList::FreeItem(UINT index) {
    // Every member that names this index is cleared, or the next item to get the slot would
    // inherit the caret, drop mark or edit. m_rows is left alone and may name the slot until
    // RebuildRows runs.
    TreeListItem& item = m_items[index];
    if (m_nInsertMark == index)
        m_nInsertMark = 0;
    UINT parent = item.parent;
    Unlink(index);
    for (auto& column : m_cells)
        column[index].reset();
    if (item.state & TVIS_SELECTED)
        --m_nSelected;
    if (m_nCaret == index)
        m_nCaret = 0, m_nCaretColumn = 0;
    if (m_nDropMark == index)
        m_nDropMark = 0, m_nDropColumn = 0;
    if (m_nFocusMark == index)
        m_nFocusMark = 0;
    if (m_nAnchor == index)
        m_nAnchor = 0;
    if (m_nPressedItem == index)
        m_nPressed = 0, m_nPressedItem = 0;
    if (m_nEditItem == index)
        DropEdit(); // its item is gone: nothing to report
    // The raised serial is put back after the reset, so holders of the old one notice the deletion
    // even while the slot is empty.
    std::uint32_t serial = item.serial + 1;
    item = TreeListItem{};
    item.serial = serial;
    --m_nCount;
    if (parent && Live(parent))
        InvalidateRow(parent);
}

// The item and its subtree; 1 when the item itself went here, 0 when a
// handler took it first.
UINT TreeList::DeleteOne(UINT index, bool asked) {
    // Children go before their parent, last one first, each with its own TVN_DELETEITEM. The dying
    // flag tells a nested delete from a handler that this item is already being taken down.
    std::uint32_t serial = m_items[index].serial;
    m_items[index].dying = true;
    while (Live(index) && m_items[index].serial == serial && m_items[index].lastChild) {
        // lastChild is read afresh on each pass, because a handler may have removed or added
        // children in the meantime.
        UINT child = m_items[index].lastChild;
        if (m_items[child].dying)
            FreeItem(child); // its own deletion is waiting in a handler
        else
            DeleteOne(child, false);
    }
    if (!StillThere(index, serial))
        return 0;

    NMTREEVIEWA nm{};
    nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
    nm.itemOld.hItem = TreeListHandle(index);
    nm.itemOld.lParam = m_items[index].data;
    Notify(&nm.hdr, TVN_DELETEITEMA);
    if (!StillThere(index, serial))
        return 0;

    TreeListItem& item = m_items[index];
    bool shown = item.row != 0;
    // This must be read before FreeItem clears the links. 0 means the item was the first at the
    // top level, and then all rows are rebuilt.
    UINT from = item.prev ? item.prev : item.parent;
    FreeItem(index);
    // The recursive calls pass false, so removing a large subtree rebuilds the rows once and not
    // once per item.
    if (asked) {
        if (shown)
            RebuildRows(from);
        ClampTopRow();
    }
    return 1;
}

void TreeList::DeleteAll() {
    // The end of the list is read again on each turn, since handlers can change it. Rows are
    // rebuilt a single time, after the loop.
    while (m_nLastTop) {
        UINT last = m_nLastTop;
        if (m_items[last].dying)
            FreeItem(last);
        else
            DeleteOne(last, false);
    }
    RebuildRows(0);
    m_nTopRow = 0;
    ClampTopRow();
    InvalidateAll();
}

LRESULT TreeList::DeleteItemMessage(HTREEITEM item) {
    // Null and TVI_ROOT both mean the whole tree. The result is 0 if there was nothing to delete.
    if (!item || item == TVI_ROOT) {
        if (m_nCount == 0)
            return 0;
        DeleteAll();
        return 1;
    }
    UINT index = IndexOf(item);
    if (!Live(index))
        return 0;
    if (m_items[index].dying) {
        // Deleted again from its own deletion's handler: it goes now.
        FreeItem(index);
        return 1;
    }
    return DeleteOne(index, true);
}

// ---- expanding

int TreeList::Toggle(UINT index, UINT extraState) {
    std::uint32_t serial = m_items[index].serial;
    bool expanded = (m_items[index].state & TVIS_EXPANDED) != 0;
    // The parent is told the state the item is about to have. For an expanded item with 0x60,
    // collapsing reports 0.
    UINT newState = m_items[index].state ^ TVIS_EXPANDED;
    if (expanded)
        newState &= ~TVIS_EXPANDEDONCE;
    NMTREEVIEWA nm{};
    nm.action = expanded ? TVE_COLLAPSE : TVE_EXPAND;
    FillNotifyItem(&nm.itemNew, index, 0, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM, 0);
    nm.itemNew.state = newState;
    // A nonzero answer forbids the change, and then nothing has been altered yet.
    if (Notify(&nm.hdr, TVN_ITEMEXPANDINGA) != 0)
        return 0;
    if (!StillThere(index, serial))
        return 0;
    // The reference is taken only now because handlers commonly insert children while an item
    // expands. That can grow m_items, and an earlier reference would then point into the old
    // table.
    TreeListItem& item = m_items[index];
    item.state ^= TVIS_EXPANDED;
    item.state &= ~TVIS_EXPANDPARTIAL;
    item.state |= extraState;
    if (item.row) {
        if (expanded)
            ClearSubtreeRows(index);
        RebuildRows(index);
        InvalidateRow(index);
    }
    nm = {};
    nm.action = expanded ? TVE_COLLAPSE : TVE_EXPAND;
    FillNotifyItem(&nm.itemNew, index, 0, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM, 0);
    Notify(&nm.hdr, TVN_ITEMEXPANDEDA);
    // A caret inside a collapsed branch moves up to its nearest ancestor that still has a row, and
    // replaces the selection there.
    if (m_nCaret && Live(m_nCaret) && !m_items[m_nCaret].row) {
        UINT up = m_items[m_nCaret].parent;
        while (up && !m_items[up].row)
            up = m_items[up].parent;
        if (up)
            Select(up, m_nCaretColumn, kReplace);
    }
    // The calls above can delete the item, so Expand hears of success only if it is still there.
    return StillThere(index, serial) ? 1 : 0;
}

BOOL TreeList::Expand(HTREEITEM handle, UINT code) {
    UINT index = IndexOf(handle);
    if (!Live(index))
        return FALSE;
    // The low two bits hold the action and the higher ones are flags: 0x8001 is TVE_COLLAPSE with
    // TVE_COLLAPSERESET.
    UINT action = code & 3;
    // This refers into m_items and must not be used once Toggle has run, as its handlers may grow
    // the table.
    UINT& state = m_items[index].state;
    bool expanded = (state & TVIS_EXPANDED) != 0;
    if (action == TVE_COLLAPSE) {
        std::uint32_t serial = m_items[index].serial;
        if (expanded) {
            if (!Toggle(index, 0))
                return FALSE;
        } else {
            state &= ~TVIS_EXPANDPARTIAL;
            InvalidateRow(index);
        }
        // The reset also applies to an item that was collapsed already. Its children are deleted
        // one at a time, and the item is checked before each since a handler may delete it.
        if ((code & TVE_COLLAPSERESET) && StillThere(index, serial)) {
            m_items[index].state &= ~TVIS_EXPANDEDONCE;
            while (StillThere(index, serial) && m_items[index].lastChild)
                DeleteOne(m_items[index].lastChild, true);
        }
        return TRUE;
    }
    if (action == TVE_EXPAND) {
        UINT partial = (code & TVE_EXPANDPARTIAL) ? TVIS_EXPANDPARTIAL : 0;
        if (!expanded)
            return Toggle(index, partial) ? TRUE : FALSE;
        // An item already expanded only gains or loses the partial mark; no notification is sent.
        state = (state & ~TVIS_EXPANDPARTIAL) | partial;
        InvalidateRow(index);
        return TRUE;
    }
    if (action == TVE_TOGGLE) {
        // A partly expanded item becomes fully expanded on the first toggle and collapses on the
        // next.
        if ((state & TVIS_EXPANDED) && (state & TVIS_EXPANDPARTIAL)) {
            state &= ~TVIS_EXPANDPARTIAL;
            InvalidateRow(index);
            return TRUE;
        }
        return Toggle(index, 0) ? TRUE : FALSE;
    }
    return FALSE;
}

// ---- get and set

LRESULT TreeList::GetItem(TVITEMA* out) {
    // Apart from TLIF_SUBITEM the mask is not consulted: the other fields are filled in whether
    // asked for or not. With TLIF_SUBITEM, cChildren carries the column on the way in.
    if (!out)
        return 0;
    UINT index = IndexOf(out->hItem);
    if (!Live(index))
        return 0;
    int column = (out->mask & TLIF_SUBITEM) ? out->cChildren : 0;
    // The max keeps column 0 valid while the list has no columns yet.
    if (column < 0 || column >= std::max(m_nColumns, 1))
        return 0;
    const TreeListItem& item = m_items[index];
    auto copyText = [out](const std::string& text) {
        if (!out->pszText || out->cchTextMax <= 0)
            return;
        // One byte is kept for the terminator: a buffer of 10 takes at most 9 bytes of text.
        std::size_t n = std::min(text.size(), static_cast<std::size_t>(out->cchTextMax - 1));
        std::memcpy(out->pszText, text.data(), n);
        out->pszText[n] = 0;
    };
    out->lParam = item.data;
    if (column == 0) {
        out->iImage = item.image;
        out->iSelectedImage = item.selectedImage;
        // Reports real children, not the button, so an item shown with a button can still give 0.
        // Callback texts are likewise returned empty and the parent isn't asked.
        out->cChildren = item.childrenCallback ? I_CHILDRENCALLBACK : (item.firstChild ? 1 : 0);
        copyText(item.textCallback ? std::string() : item.text);
        out->state = item.state;
        return 1;
    }
    // Even a read creates the cell if it doesn't exist yet, so its state has somewhere to start
    // from.
    TreeListCell& cell = MakeCell(index, column);
    out->iImage = cell.image;
    copyText(cell.textCallback ? std::string() : cell.text);
    // Selection comes from the item, and the expansion bits are removed because they mean nothing
    // for a cell. Item 0x62 with cell 0x10 gives 0x72, then 0x12.
    out->state = ((cell.state & ~kItemOnlyCellBits) | (item.state & kItemOnlyCellBits)) &
                 ~(TVIS_EXPANDED | TVIS_EXPANDEDONCE);
    return 1;
}

LRESULT TreeList::SetItem(const TVITEMA* in) {
    if (!in)
        return -1;
    UINT index = IndexOf(in->hItem);
    if (!Live(index))
        return -1;
    int column = (in->mask & TLIF_SUBITEM) ? in->cChildren : 0;
    if (column < 0 || column >= std::max(m_nColumns, 1))
        return -1;
    std::uint32_t serial = m_items[index].serial;
    UINT mask = in->mask;
    // The item has one data value, so it is set whichever column is named.
    if (mask & TVIF_PARAM)
        m_items[index].data = in->lParam;

    UINT stateMask = (mask & TVIF_STATE) ? in->stateMask : 0;
    if (column >= 1) {
        TreeListCell& cell = MakeCell(index, column);
        if (mask & TVIF_IMAGE) {
            cell.imageCallback = in->iImage == I_IMAGECALLBACK;
            cell.image = in->iImage;
        }
        if (mask & TVIF_TEXT) {
            cell.textCallback = in->pszText == LPSTR_TEXTCALLBACKA;
            cell.text = cell.textCallback ? std::string() : Capped(in->pszText);
            cell.textWidth = 0;
        }
        // Bits that belong to the item can't be stored in a cell. A change of selection is still
        // carried out further down, on the item.
        UINT own = stateMask & ~kItemOnlyCellBits;
        cell.state = (cell.state & ~own) | (in->state & own);
        if (own & TVIS_BOLD)
            cell.textWidth = 0;
        InvalidateRow(index, column);
    } else {
        TreeListItem& item = m_items[index];
        if (mask & TVIF_IMAGE) {
            item.imageCallback = in->iImage == I_IMAGECALLBACK;
            item.image = in->iImage;
        }
        if (mask & TVIF_SELECTEDIMAGE) {
            item.selectedImageCallback = in->iSelectedImage == I_IMAGECALLBACK;
            item.selectedImage = in->iSelectedImage;
        }
        if (mask & TVIF_CHILDREN) {
            item.childrenCallback = in->cChildren == I_CHILDRENCALLBACK;
            if (!item.childrenCallback) {
                if (in->cChildren == 1)
                    item.childrenByReal = false, item.hasButton = true;
                else if (in->cChildren == 0)
                    item.hasButton = false;
                else
                    item.childrenByReal = true;
                if (in->cChildren == 0 && !item.childrenByReal)
                    item.hasButton = false;
            }
        }
        if (mask & TVIF_TEXT) {
            item.textCallback = in->pszText == LPSTR_TEXTCALLBACKA;
            item.text = item.textCallback ? std::string() : Capped(in->pszText);
            item.textWidth = 0;
        }
        if (m_dwStyle & TVS_SINGLEEXPAND)
            stateMask &= ~TVIS_EXPANDED;
        // Selection and expansion are held back because writing the bits directly would bypass
        // m_nSelected and the row table. A mask of 0x32 leaves 0x10 to be written here.
        UINT plain = stateMask & ~(TVIS_SELECTED | TVIS_EXPANDED);
        UINT before = item.state;
        item.state = (item.state & ~plain) | (in->state & plain);
        if ((before ^ item.state) & (TVIS_BOLD | TVIS_DROPHILITED))
            item.textWidth = 0;
        if ((before ^ item.state) & TVIS_BOLD)
            for (auto& cells : m_cells)
                if (cells[index] && (cells[index]->state & TVIS_BOLD) != (item.state & TVIS_BOLD))
                    cells[index]->textWidth = 0;
        InvalidateRow(index);
    }

    // Selection and expansion go through their own operations.
    if (stateMask & TVIS_SELECTED) {
        bool want = (in->state & TVIS_SELECTED) != 0;
        bool has = (m_items[index].state & TVIS_SELECTED) != 0;
        int selectColumn = (m_dwExStyle & TLS_EX_CELLSELECT) ? column : 0;
        // Adds to a multi-selection: only TVM_SELECTITEM replaces it.
        if (want && (!has || m_nCaret != index))
            Select(index, selectColumn, 0);
        else if (!want && has && m_nCaret == index)
            Select(0, 0, 0);
        else if (!want && has) {
            // An item other than the caret loses only its bit and its place in the count; the
            // caret stays where it is.
            m_items[index].state &= ~TVIS_SELECTED;
            --m_nSelected;
            InvalidateRow(index);
        }
        if (!StillThere(index, serial))
            return -1;
    }
    if ((stateMask & TVIS_EXPANDED) && column == 0 && !(m_dwStyle & TVS_SINGLEEXPAND)) {
        bool want = (in->state & TVIS_EXPANDED) != 0;
        bool has = (m_items[index].state & TVIS_EXPANDED) != 0;
        if (want != has) {
            // Without children there are no rows to show or hide, so the bit flips quietly.
            // InsertItem reads it later and gives new children rows at once if it is set.
            if (HasChildren(index))
                Toggle(index, 0);
            else
                m_items[index].state ^= TVIS_EXPANDED;
        }
        if (!StillThere(index, serial))
            return -1;
    }
    return 0;
}

// ---- navigation

HTREEITEM TreeList::GetNextItem(HTREEITEM handle, WPARAM code) {
    UINT index = IndexOf(handle);
    const TreeListItem* item = Live(index);
    // Takes a row counted from 0 and gives 0 for one outside the table, so the cases below needn't
    // check the ends.
    auto rowItem = [this](long row) -> UINT {
        return row >= 0 && row < static_cast<long>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)] : 0;
    };
    UINT result = 0;
    switch (code) {
    case TVGN_ROOT: result = m_nFirstTop; break;
    case TVGN_NEXT: result = item ? item->next : 0; break;
    case TVGN_PREVIOUS: result = item ? item->prev : 0; break;
    case TVGN_PARENT: result = item ? item->parent : 0; break;
    case TVGN_CHILD: result = handle == TVI_ROOT || !handle ? m_nFirstTop : (item ? item->firstChild : 0); break;
    case TVGN_FIRSTVISIBLE: result = rowItem(m_nTopRow); break;
    case TVGN_NEXTVISIBLE:
        if (item && item->row) {
            // The step stays within the rows that are fully visible. With top row 10 and 5 full
            // rows, row 13 leads to 14, but row 14 leads nowhere.
            long row = static_cast<long>(item->row) - 1;
            long lastFull = m_nTopRow + m_nFullRowsPerPage - 1;
            if (row >= m_nTopRow && row + 1 <= lastFull)
                result = rowItem(row + 1);
        }
        break;
    case TVGN_PREVIOUSVISIBLE:
        if (item && item->row) {
            // Here a partly visible bottom row counts as a starting point, while the top row
            // itself has no predecessor.
            long row = static_cast<long>(item->row) - 1;
            if (row > m_nTopRow && row < m_nTopRow + m_nRowsPerPage)
                result = rowItem(row - 1);
        }
        break;
    case TVGN_DROPHILITE: result = m_nDropMark; break;
    case TVGN_CARET: result = m_nCaret; break;
    // This is the last row of the whole list, even when it is scrolled out of view.
    case TVGN_LASTVISIBLE: result = m_rows.empty() ? 0 : m_rows.back(); break;
    // Column numbers travel in the handle result, so the caller must read this as a number and not
    // as an item.
    case TLGN_DROPCOLUMN: return TreeListHandle(static_cast<UINT>(m_nDropColumn));
    case TLGN_CARETCOLUMN: return TreeListHandle(static_cast<UINT>(m_nCaretColumn));
    // The search begins after the given item, or with the first item for TVI_ROOT. It also finds
    // selected items inside collapsed branches.
    case TLGN_NEXTSELECTED: {
        UINT i = handle == TVI_ROOT ? m_nFirstTop : (item ? NextInTree(index) : 0);
        for (; i; i = NextInTree(i))
            if (m_items[i].state & TVIS_SELECTED)
                break;
        result = i;
        break;
    }
    case TLGN_FOCUS: result = m_nFocusMark ? m_nFocusMark : m_nCaret; break;
    case TLGN_FOCUSCOLUMN:
        return TreeListHandle(static_cast<UINT>(m_nFocusMark ? m_nFocusColumn : m_nCaretColumn));
    case TLGN_NEXTSELECTEDCHILD: {
        if (handle == TVI_ROOT)
            return GetNextItem(TVI_ROOT, TLGN_NEXTSELECTED);
        if (!item || !item->firstChild)
            break;
        // The climb starts at the item itself, so its own next sibling comes first and then those
        // of its ancestors. 0 means the subtree runs to the end of the tree.
        UINT end = 0; // the first item after the subtree
        for (UINT i = index; i && !end; i = m_items[i].parent)
            end = m_items[i].next;
        for (UINT i = item->firstChild; i && i != end; i = NextInTree(i))
            if (m_items[i].state & TVIS_SELECTED) {
                result = i;
                break;
            }
        break;
    }
    default: break;
    }
    return TreeListHandle(result);
}

// Rows are counted from 0 for callers but from 1 inside the item, so an item with row 1 gives 0. A
// hidden or unknown item gives -1.
LRESULT TreeList::GetRowOfItem(HTREEITEM handle) const {
    const TreeListItem* item = Live(IndexOf(handle));
    return item && item->row ? static_cast<LRESULT>(item->row) - 1 : -1;
}

HTREEITEM TreeList::GetItemOfRow(LPARAM row) const {
    return row >= 0 && row < static_cast<LPARAM>(m_rows.size()) ? TreeListHandle(m_rows[static_cast<std::size_t>(row)])
                                                                : nullptr;
}

// ---- selection

BOOL TreeList::SelectItem(WPARAM code, HTREEITEM handle) {
    // A null handle passes on as index 0, which takes the caret or drop mark away. A handle that
    // is given but not live is refused.
    UINT index = IndexOf(handle);
    if (handle && !Live(index))
        return FALSE;
    switch (code) {
    case TVGN_CARET: return Select(index, 0, kReplace) ? TRUE : FALSE;
    case TVGN_DROPHILITE: return SetDropMark(index, 0);
    case TVGN_FIRSTVISIBLE:
        if (index)
            EnsureVisible(index, -1, true);
        return FALSE;
    default: return FALSE;
    }
}

BOOL TreeList::SetDropMark(UINT index, int column) {
    if (!(m_dwExStyle & TLS_EX_CELLSELECT))
        column = 0;
    auto clear = [this] {
        if (m_nDropMark && Live(m_nDropMark))
            InvalidateRow(m_nDropMark, m_nDropColumn);
        m_nDropMark = 0;
        m_nDropColumn = 0;
    };
    // A bad target still removes the present mark, so it doesn't linger on an item the pointer has
    // left.
    if ((column != 0 && column >= m_nColumns) || (index && !Live(index))) {
        clear();
        return FALSE;
    }
    if (index == m_nDropMark && column == m_nDropColumn)
        return TRUE;
    clear();
    if (!index)
        return TRUE;
    // A column whose cell was never made can't carry the mark. The old mark is already gone by
    // then.
    if (column >= 1 && !Cell(index, column))
        return FALSE;
    m_nDropMark = index;
    m_nDropColumn = column;
    m_items[index].textWidth = 0;
    InvalidateRow(index, column);
    return TRUE;
}

// ---- cell colours

LRESULT TreeList::CellColour(WPARAM item, LPARAM column, bool background) const {
    UINT index = IndexOf(reinterpret_cast<HTREEITEM>(item));
    const TreeListItem* it = Live(index);
    if (!it || column < 0 || (column != 0 && column >= m_nColumns))
        return -1;
    if (column == 0) {
        bool has = background ? it->hasBkColour : it->hasTextColour;
        return has ? static_cast<LRESULT>(background ? it->bkColour : it->textColour) : -1;
    }
    // Uses Cell and not MakeCell, so asking for a colour creates nothing. The cast is needed only
    // because Cell has no const form.
    const TreeListCell* cell = const_cast<TreeList*>(this)->Cell(index, static_cast<int>(column));
    if (!cell)
        return -1;
    bool has = background ? cell->hasBkColour : cell->hasTextColour;
    return has ? static_cast<LRESULT>(background ? cell->bkColour : cell->textColour) : -1;
}

LRESULT TreeList::SetCellColour(WPARAM target, LPARAM colour, bool background) {
    // The target packs the column into the top 8 bits and the item into the low 24: 0x02000005 is
    // item 5, column 2.
    UINT index = static_cast<UINT>(target & 0xFFFFFF);
    int column = static_cast<int>((target >> 24) & 0xFF);
    if (!Live(index) || (column != 0 && column >= m_nColumns))
        return -1;
    bool* has;
    COLORREF* value;
    if (column == 0) {
        has = background ? &m_items[index].hasBkColour : &m_items[index].hasTextColour;
        value = background ? &m_items[index].bkColour : &m_items[index].textColour;
    } else {
        TreeListCell& cell = MakeCell(index, column);
        has = background ? &cell.hasBkColour : &cell.hasTextColour;
        value = background ? &cell.bkColour : &cell.textColour;
    }
    // The old colour is returned, or -1 if none was set. In the same way, a colour of -1 removes
    // the one in place.
    LRESULT previous = *has ? static_cast<LRESULT>(*value) : -1;
    bool drop = colour == -1;
    COLORREF next = static_cast<COLORREF>(colour);
    if (*has != !drop || (!drop && *value != next)) {
        *has = !drop;
        *value = drop ? 0 : next;
        InvalidateRow(index, column);
    }
    return previous;
}

// ---- sorting

void TreeList::SortFamily(UINT parent, const TVSORTCB* callback) {
    // The family and its serials are copied first, because the fetches and comparisons below call
    // foreign code that may delete items and so change the chain.
    std::vector<UINT> family;
    for (UINT c = parent ? m_items[parent].firstChild : m_nFirstTop; c; c = m_items[c].next)
        family.push_back(c);
    if (family.size() < 2)
        return;
    std::vector<std::uint32_t> serials;
    for (UINT c : family)
        serials.push_back(m_items[c].serial);

    m_bInSort = true;
    // Each text is fetched once here, so a callback text isn't asked for again at every
    // comparison. With a compare function no texts are needed, just the saved data values.
    std::vector<Shown> texts(callback ? 0 : family.size());
    std::vector<LPARAM> data;
    for (std::size_t i = 0; i < family.size(); ++i) {
        if (!callback)
            Fetch(family[i], 0, &texts[i]);
        data.push_back(m_items[family[i]].data);
    }
    // Positions in the family are sorted, not the items. The links stay intact until all
    // comparisons are done.
    std::vector<std::size_t> order(family.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto compare = [&](std::size_t a, std::size_t b) {
        if (callback)
            return callback->lpfnCompare(data[a], data[b], callback->lParam);
        return CompareNoCase(texts[a].text, texts[b].text);
    };
    // Quicksort on an explicit stack, middle pivot; safe with any comparison.
    std::vector<std::pair<long, long>> pending{{0, static_cast<long>(order.size()) - 1}};
    while (!pending.empty()) {
        auto [lo, hi] = pending.back();
        pending.pop_back();
        if (hi <= lo)
            continue;
        // The pivot is kept as a value, so it stays the same item while the swaps move it. For
        // texts c, a, b the pivot a gives a, c, b; the pass over the last two then gives a, b, c.
        std::size_t pivot = order[static_cast<std::size_t>((lo + hi) / 2)];
        long i = lo, j = hi;
        while (i <= j) {
            // The tests against hi and lo hold both indexes inside the range even if the compare
            // function contradicts itself.
            while (i < hi && compare(order[static_cast<std::size_t>(i)], pivot) < 0)
                ++i;
            while (j > lo && compare(order[static_cast<std::size_t>(j)], pivot) > 0)
                --j;
            if (i <= j)
                std::swap(order[static_cast<std::size_t>(i++)], order[static_cast<std::size_t>(j--)]);
        }
        if (lo < j)
            pending.emplace_back(lo, j);
        if (i < hi)
            pending.emplace_back(i, hi);
    }
    m_bInSort = false;
    if (parent && !Live(parent))
        return;
    // Items the comparison deleted drop out; the rest are relinked in order.
    UINT& first = parent ? m_items[parent].firstChild : m_nFirstTop;
    // References into m_items can be taken from here on, since no foreign code runs before the end
    // of the method.
    UINT& last = parent ? m_items[parent].lastChild : m_nLastTop;
    first = last = 0;
    UINT prev = 0;
    for (std::size_t k : order) {
        UINT c = family[k];
        if (!StillThere(c, serials[k]) || m_items[c].parent != parent)
            continue;
        m_items[c].prev = prev;
        m_items[c].next = 0;
        if (prev)
            m_items[prev].next = c;
        else
            first = c;
        prev = c;
    }
    last = prev;
}

BOOL TreeList::SortChildren(HTREEITEM handle, bool recurse, const TVSORTCB* callback) {
    UINT parent = 0;
    if (handle && handle != TVI_ROOT) {
        parent = IndexOf(handle);
        if (!Live(parent))
            return FALSE;
    }
    std::uint32_t serial = parent ? m_items[parent].serial : 0;
    if (recurse) {
        // Families are collected before any is sorted, because sorting rewrites the next links
        // that NextInTree follows.
        std::vector<UINT> families;
        UINT end = 0;
        for (UINT i = parent; i && !end; i = m_items[i].parent)
            end = m_items[i].next;
        for (UINT i = parent ? m_items[parent].firstChild : m_nFirstTop; i && i != end; i = NextInTree(i))
            if (m_items[i].firstChild)
                families.push_back(i);
        // A comparison in one family may delete the head of another, so each is checked just
        // before its turn.
        for (UINT f : families)
            if (Live(f))
                SortFamily(f, callback);
    }
    if (parent && !StillThere(parent, serial))
        return FALSE;
    // The given item's own children are sorted in either case; the loop above covers only the
    // families below them.
    SortFamily(parent, callback);
    if (parent && !StillThere(parent, serial))
        return FALSE;
    // Sorting changes links only, so the row table has to follow. A parent without a row can't
    // serve as the starting point, and then everything is rebuilt.
    RebuildRows(parent && m_items[parent].row ? parent : 0);
    InvalidateAll();
    if ((m_dwStyle & TVS_SHOWSELALWAYS) && m_nCaret)
        EnsureVisible(m_nCaret, m_nCaretColumn, false);
    return TRUE;
}

// ---- insert mark

HTREEITEM TreeList::SetInsertMark(HTREEITEM handle, bool before) {
    // The mark is a real item in the tree, so the old one is taken out by DeleteOne, with its
    // notification and rebuilt rows.
    LRESULT removed = 0;
    if (m_nInsertMark && Live(m_nInsertMark))
        removed = DeleteOne(m_nInsertMark, true);
    m_nInsertMark = 0;
    // The lookup comes after the deletion, so the handle of the old mark itself is no longer found
    // and gives null. A null handle just removes the mark and returns whether one was deleted.
    UINT index = IndexOf(handle);
    if (!handle || !Live(index))
        return handle ? nullptr : TreeListHandle(static_cast<UINT>(removed));
    TVINSERTSTRUCTA insert{};
    UINT parent = m_items[index].parent;
    insert.hParent = parent ? TreeListHandle(parent) : TVI_ROOT;
    if (before)
        insert.hInsertAfter = m_items[index].prev ? TreeListHandle(m_items[index].prev) : TVI_FIRST;
    else
        insert.hInsertAfter = handle;
    // TVIF_STATE with empty state bits gives the mark state 0. Without it, a list with check boxes
    // would give the mark their default state.
    insert.item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
    insert.item.iImage = insert.item.iSelectedImage = I_IMAGENONE;
    HTREEITEM mark = InsertItem(insert);
    UINT markIndex = IndexOf(mark);
    if (!Live(markIndex))
        return nullptr;
    m_nInsertMark = markIndex;
    m_items[markIndex].hasBkColour = true;
    m_items[markIndex].bkColour = m_colours[TLC_INSERTMARK];
    // The colour has to be set on each cell, as the item's own covers column 0 only.
    for (int c = 1; c < m_nColumns; ++c) {
        TreeListCell& cell = MakeCell(markIndex, c);
        cell.hasBkColour = true;
        cell.bkColour = m_colours[TLC_INSERTMARK];
    }
    return mark;
}

// ---- the parent

LRESULT TreeList::Notify(NMHDR* header, int code) {
    // The message is sent synchronously, so the parent can insert, delete or select in this same
    // list before the call returns. Callers that use an item afterwards must save its serial and
    // check StillThere.
    header->hwndFrom = m_hWnd;
    header->idFrom = m_nId;
    header->code = code;
    // Without a parent window the answer is 0, which Toggle takes as leave to go on.
    if (!m_hParent || !IsWindow(m_hParent))
        return 0;
    return SendMessage(m_hParent, WM_NOTIFY, m_nId, reinterpret_cast<LPARAM>(header));
}

void TreeList::FillNotifyItem(TVITEMA* out, UINT index, int column, UINT mask, UINT addState) {
    *out = {};
    out->mask = mask;
    // Index 0 is allowed and leaves a zeroed item with only the mask set, as when a selection
    // change has no old or no new item.
    if (!Live(index))
        return;
    out->hItem = TreeListHandle(index);
    out->state = m_items[index].state | addState;
    if (column >= 1) {
        if (const TreeListCell* cell = Cell(index, column))
            out->state = (cell->state & ~kItemOnlyCellBits) | (m_items[index].state & kItemOnlyCellBits) | addState;
    }
    out->stateMask = 0xFFFFFFFF;
    out->lParam = m_items[index].data;
    // cChildren carries the column here, not a child count.
    out->cChildren = column;
}

LRESULT TreeList::NotifyTree(int code, UINT action, UINT oldItem, int oldColumn, UINT newItem, int newColumn,
                             UINT mask) {
    NMTREEVIEWA nm{};
    nm.action = action;
    FillNotifyItem(&nm.itemOld, oldItem, oldColumn, mask, 0);
    // The new item is reported as selected whether or not its bit has been set yet.
    FillNotifyItem(&nm.itemNew, newItem, newColumn, mask, TVIS_SELECTED);
    return Notify(&nm.hdr, code);
}

// Gives the text and images to show, asking the parent for those marked as callbacks. False means
// the item went during the call, and then `shown` must not be relied on.
bool TreeList::Fetch(UINT index, int column, Shown* shown) {
    TreeListItem& item = m_items[index];
    // A column whose cell doesn't exist has an empty text and no image.
    TreeListCell* cell = column >= 1 ? Cell(index, column) : nullptr;
    bool textCb = cell ? cell->textCallback : (column == 0 && item.textCallback);
    bool imageCb = cell ? cell->imageCallback : (column == 0 && item.imageCallback);
    bool selCb = column == 0 && item.selectedImageCallback;
    bool childCb = column == 0 && item.childrenCallback;
    shown->text = cell ? cell->text : (column == 0 ? item.text : std::string());
    shown->image = cell ? cell->image : (column == 0 ? item.image : I_IMAGENONE);
    shown->selectedImage = column == 0 ? item.selectedImage : shown->image;
    bool selected = (item.state & TVIS_SELECTED) != 0;
    // Just one image is requested: the selected one for a selected item, the normal one otherwise.
    UINT parts = (textCb ? TVIF_TEXT : 0) | (imageCb && !selected ? TVIF_IMAGE : 0) |
                 (selCb && selected ? TVIF_SELECTEDIMAGE : 0) | (childCb ? TVIF_CHILDREN : 0);
    if (!parts)
        return true;
    std::uint32_t serial = item.serial;
    // Two buffers take turns, so a fetch made from inside the parent's handler doesn't write over
    // the text of the one still waiting.
    char* buffer = m_textBuffers[m_nNextBuffer];
    m_nNextBuffer ^= 1;
    buffer[0] = 0;
    NMTVDISPINFOA nm{};
    nm.item.mask = parts | TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | (column >= 1 ? TLIF_SUBITEM : 0);
    nm.item.hItem = TreeListHandle(index);
    nm.item.state = item.state;
    nm.item.lParam = item.data;
    nm.item.pszText = buffer;
    nm.item.cchTextMax = kTextBufferSize - 1;
    nm.item.cChildren = column;
    nm.item.iImage = shown->image;
    nm.item.iSelectedImage = shown->selectedImage;
    Notify(&nm.hdr, TVN_GETDISPINFOA);
    if (!StillThere(index, serial))
        return false;
    if (parts & TVIF_TEXT) {
        // The parent may fill the buffer or point pszText at its own string. Null or the callback
        // marker counts as empty, and only our own buffer is terminated here.
        const char* text = nm.item.pszText && nm.item.pszText != LPSTR_TEXTCALLBACKA ? nm.item.pszText : "";
        if (text == buffer)
            buffer[kTextBufferSize - 1] = 0;
        shown->text = text;
    }
    if (parts & TVIF_IMAGE)
        shown->image = nm.item.iImage;
    if (parts & TVIF_SELECTEDIMAGE)
        shown->selectedImage = nm.item.iSelectedImage;
    if (parts & TVIF_CHILDREN) {
        // The item is looked up again because the handler may have grown the table. The answer is
        // stored in the item, where ShowsButton reads it.
        TreeListItem& again = m_items[index];
        again.childrenByReal = nm.item.cChildren != 0 && nm.item.cChildren != 1;
        again.hasButton = nm.item.cChildren == 1;
    }
    return true;
}

} // namespace win
