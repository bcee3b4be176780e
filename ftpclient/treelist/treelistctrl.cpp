// CTreeListCtrl: makes the widget and the control record, routes the
// control's messages to the record, and wraps the messages in typed calls.
#include "ftpclient/treelist/treelistctrl.h"

#include <vector>

#include "ftpclient/treelist/treelist.h"

namespace win {

// Turns typed calls into window messages and hands incoming messages to the TreeList record that
// does the work. A typical member packs its arguments into WPARAM and LPARAM, calls Send and casts
// the result back; GetStyle and ModifyStyle also read the record directly. WindowProc offers a
// message to the message map first, then to the record, then to CWnd. The record exists from a
// successful Create until WM_DESTROY, and the widget pointer is cleared along with it.
CTreeListCtrl::CTreeListCtrl() = default;

CTreeListCtrl::~CTreeListCtrl() {
    // The record's items go with their notifications while this class's
    // window procedure still runs.
    if (m_hWnd && IsWindow(m_hWnd))
        DestroyWindow();
}

BOOL CTreeListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // One object makes one control: a record, a widget or a handle already present refuses the
    // call before anything is changed.
    if (m_pList || GetWidget() || m_hWnd)
        return FALSE;
    QWidget* parentWidget = parent ? parent->GetWidget() : nullptr;
    // A parent without a widget is refused, since the new widget would otherwise become a
    // top-level window instead of a child.
    if (parent && !parentWidget)
        return FALSE;
    auto* widget = new TreeListWidget(parentWidget);
    widget->setObjectName(QString("%1-%2").arg(kClassName).arg(id));
    widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // The members below are set only after Attach succeeds, so a failed call leaves m_pList and
    // m_pTreeWidget null and no stray widget under the parent.
    if (!Attach(widget)) {
        delete widget;
        return FALSE;
    }
    m_strClassName = kClassName;
    m_pTreeWidget = widget;
    // Built last because it needs the handle that Attach provides. Messages that arrive before
    // this find m_pList null and go to CWnd.
    m_pList = std::make_unique<TreeList>(m_hWnd, style, parent ? parent->m_hWnd : nullptr, id, widget);
    return TRUE;
}

LRESULT CTreeListCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // Coming first lets a derived class's map entry take a message away from the record; a message
    // it does not handle carries on below.
    if (OnMappedMessage(message, wParam, lParam, &result))
        return result;
    // Destroy runs while m_pList is still set, so calls back into the control during the teardown
    // still reach the record. After the reset the next test fails, and WM_DESTROY itself goes on
    // to CWnd.
    if (message == WM_DESTROY && m_pList) {
        m_pList->Destroy();
        m_pList.reset();
        m_pTreeWidget = nullptr;
    }
    if (m_pList && m_pList->Message(message, wParam, lParam, &result))
        return result;
    return CWnd::WindowProc(message, wParam, lParam);
}

// ---- items

HTREEITEM CTreeListCtrl::InsertItem(const TVINSERTSTRUCTA* insert) {
    return reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(insert)));
}

HTREEITEM CTreeListCtrl::InsertItem(const char* text, HTREEITEM parent, HTREEITEM after) {
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

HTREEITEM CTreeListCtrl::InsertItem(UINT mask, const char* text, int image, int selectedImage, UINT state,
                                    UINT stateMask, LPARAM data, HTREEITEM parent, HTREEITEM after) {
    TVINSERTSTRUCTA insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    // The mask says which of the fields below count, so callers pass 0 for the rest, as the short
    // text form above does.
    insert.item.mask = mask;
    insert.item.pszText = const_cast<char*>(text);
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.state = state;
    insert.item.stateMask = stateMask;
    insert.item.lParam = data;
    return InsertItem(&insert);
}

BOOL CTreeListCtrl::DeleteItem(HTREEITEM item) {
    // A null handle gives FALSE without a message. TVI_ROOT is not null, so passing it here sends
    // the same message as DeleteAllItems.
    return item ? static_cast<BOOL>(Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item))) : FALSE;
}

BOOL CTreeListCtrl::DeleteAllItems() {
    return static_cast<BOOL>(Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
}

UINT CTreeListCtrl::GetCount() {
    return static_cast<UINT>(Send(TVM_GETCOUNT, 0, 0));
}

BOOL CTreeListCtrl::Expand(HTREEITEM item, UINT code) {
    return static_cast<BOOL>(Send(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeListCtrl::GetItem(TVITEMA* item) {
    return static_cast<BOOL>(Send(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

LRESULT CTreeListCtrl::SetItem(TVITEMA* item) {
    return Send(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item));
}

LRESULT CTreeListCtrl::SetItem(HTREEITEM item, int column, UINT mask, const char* text, int image,
                               int selectedImage, UINT state, UINT stateMask, LPARAM data) {
    TVITEMA tv{};
    tv.mask = mask | TLIF_SUBITEM;
    tv.hItem = item;
    // With TLIF_SUBITEM set this field is the column, not a child count, so a child count cannot
    // be set through this overload.
    tv.cChildren = column;
    tv.pszText = const_cast<char*>(text);
    tv.cchTextMax = text ? 256 : 0;
    tv.iImage = image;
    tv.iSelectedImage = selectedImage;
    tv.state = state;
    tv.stateMask = stateMask;
    tv.lParam = data;
    return SetItem(&tv);
}

std::string CTreeListCtrl::GetItemText(HTREEITEM item, int column) {
    // Room for 65,535 bytes of text and the terminator. The vector starts zeroed, so the string
    // built from it is empty if nothing is written. A failed GetItem also gives an empty string,
    // which the caller cannot tell from an empty text.
    std::vector<char> buffer(0x10000);
    TVITEMA tv{};
    tv.mask = TVIF_TEXT | TLIF_SUBITEM;
    tv.hItem = item;
    tv.cChildren = column;
    tv.pszText = buffer.data();
    tv.cchTextMax = static_cast<int>(buffer.size());
    return GetItem(&tv) ? std::string(buffer.data()) : std::string();
}

BOOL CTreeListCtrl::SetItemText(HTREEITEM item, int column, const char* text) {
    // SetItem answers 0 for success, so the comparison turns that into TRUE; the other setters
    // built on it do the same.
    return SetItem(item, column, TVIF_TEXT, text, 0, 0, 0, 0, 0) == 0;
}

LPARAM CTreeListCtrl::GetItemData(HTREEITEM item) {
    TVITEMA tv{};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    // A result of 0 can mean either a refused item or stored data of 0.
    return GetItem(&tv) ? tv.lParam : 0;
}

BOOL CTreeListCtrl::SetItemData(HTREEITEM item, LPARAM data) {
    return SetItem(item, 0, TVIF_PARAM, nullptr, 0, 0, 0, 0, data) == 0;
}

BOOL CTreeListCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) {
    TVITEMA tv{};
    tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    // On failure both references keep the values the caller had in them.
    if (!GetItem(&tv))
        return FALSE;
    image = tv.iImage;
    selectedImage = tv.iSelectedImage;
    return TRUE;
}

BOOL CTreeListCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
    return SetItem(item, 0, TVIF_IMAGE | TVIF_SELECTEDIMAGE, nullptr, image, selectedImage, 0, 0, 0) == 0;
}

UINT CTreeListCtrl::GetItemState(HTREEITEM item, UINT mask) {
    // The mask is applied again to the reply, so bits the caller did not ask for never come back.
    return static_cast<UINT>(Send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), mask)) & mask;
}

BOOL CTreeListCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
    return SetItem(item, 0, TVIF_STATE, nullptr, 0, 0, state, mask, 0) == 0;
}

BOOL CTreeListCtrl::GetCheck(HTREEITEM item) {
    // The state image number sits in bits 12 to 15: 0x2000 >> 12 is 2, checked. Both 0x1000
    // (unchecked) and 0 (no state image) give FALSE.
    return (GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) == 2 ? TRUE : FALSE;
}

BOOL CTreeListCtrl::SetCheck(HTREEITEM item, BOOL checked) {
    // The mask limits the change to the state image bits, so selection and expansion bits stay as
    // they are.
    return SetItemState(item, checked ? 0x2000 : 0x1000, TVIS_STATEIMAGEMASK);
}

BOOL CTreeListCtrl::ItemHasChildren(HTREEITEM item) {
    TVITEMA tv{};
    tv.mask = TVIF_CHILDREN;
    tv.hItem = item;
    // No TLIF_SUBITEM in the mask here, so cChildren is the child value rather than a column; any
    // nonzero value counts, negative ones included.
    return GetItem(&tv) && tv.cChildren != 0 ? TRUE : FALSE;
}

// ---- navigation

HTREEITEM CTreeListCtrl::GetNextItem(HTREEITEM item, UINT code) {
    return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

int CTreeListCtrl::GetRowOfItem(HTREEITEM item) {
    return static_cast<int>(Send(TLM_GETROWOFITEM, 0, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM CTreeListCtrl::GetItemOfRow(int row) {
    return reinterpret_cast<HTREEITEM>(Send(TLM_GETITEMOFROW, 0, row));
}

BOOL CTreeListCtrl::Select(HTREEITEM item, UINT code) {
    return static_cast<BOOL>(Send(TVM_SELECTITEM, code, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeListCtrl::SelectCell(HTREEITEM item, int column) {
    return static_cast<BOOL>(Send(TLM_SELECTCELL, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeListCtrl::SetDropCell(HTREEITEM item, int column) {
    return static_cast<BOOL>(Send(TLM_SETDROPCELL, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeListCtrl::SortChildren(HTREEITEM parent, BOOL recurse) {
    return static_cast<BOOL>(Send(TVM_SORTCHILDREN, recurse ? 1 : 0, reinterpret_cast<LPARAM>(parent)));
}

BOOL CTreeListCtrl::SortChildrenCB(const TVSORTCB* sort, BOOL recurse) {
    // The parent whose children are sorted is not an argument here: it travels in sort->hParent,
    // beside the callback and its data.
    return static_cast<BOOL>(Send(TVM_SORTCHILDRENCB, recurse ? 1 : 0, reinterpret_cast<LPARAM>(sort)));
}

HTREEITEM CTreeListCtrl::SetInsertMark(HTREEITEM item, BOOL before) {
    return reinterpret_cast<HTREEITEM>(Send(TVM_SETINSERTMARK, before ? 1 : 0, reinterpret_cast<LPARAM>(item)));
}

// ---- geometry

HTREEITEM CTreeListCtrl::HitTest(TVHITTESTINFO* info) {
    return reinterpret_cast<HTREEITEM>(Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
}

HTREEITEM CTreeListCtrl::HitTest(POINT point, UINT* flags) {
    TVHITTESTINFO info{};
    info.pt = point;
    HTREEITEM item = HitTest(&info);
    // flags may be null when only the item matters.
    if (flags)
        *flags = info.flags;
    return item;
}

BOOL CTreeListCtrl::GetItemRect(HTREEITEM item, RECT* rect, BOOL labelOnly) {
    if (!rect)
        return FALSE;
    // The rectangle is input as well as output: it carries the item handle to the control, so its
    // earlier contents are lost even when the message fails.
    PutItemInRect(rect, item);
    return static_cast<BOOL>(Send(TVM_GETITEMRECT, labelOnly ? 1 : 0, reinterpret_cast<LPARAM>(rect)));
}

BOOL CTreeListCtrl::GetItemRect(HTREEITEM item, int column, RECT* rect, BOOL labelOnly) {
    // Column 0 uses the plain form of the message, without the 0x80 bit and the column byte.
    if (column == 0)
        return GetItemRect(item, rect, labelOnly);
    if (!rect)
        return FALSE;
    PutItemInRect(rect, item);
    // Bit 0 is the label flag, 0x80 marks a column request and the top byte is the column: column
    // 3 with labelOnly gives 0x03000081. Only eight bits of the column survive, so 256 would
    // become 0.
    WPARAM how = 0x80 | (labelOnly ? 1 : 0) | (static_cast<WPARAM>(column & 0xFF) << 24);
    return static_cast<BOOL>(Send(TVM_GETITEMRECT, how, reinterpret_cast<LPARAM>(rect)));
}

BOOL CTreeListCtrl::EnsureVisible(HTREEITEM item, int column) {
    return static_cast<BOOL>(Send(TVM_ENSUREVISIBLE, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(item)));
}

UINT CTreeListCtrl::GetVisibleCount() {
    return static_cast<UINT>(Send(TVM_GETVISIBLECOUNT, 0, 0));
}

int CTreeListCtrl::SetItemHeight(int height) {
    // A negative height keeps its sign: -1 arrives as a WPARAM of all one-bits, which casts back
    // to -1.
    return static_cast<int>(Send(TVM_SETITEMHEIGHT, static_cast<WPARAM>(static_cast<std::intptr_t>(height)), 0));
}

int CTreeListCtrl::GetItemHeight() {
    return static_cast<int>(Send(TVM_GETITEMHEIGHT, 0, 0));
}

UINT CTreeListCtrl::SetIndent(UINT indent) {
    return static_cast<UINT>(Send(TVM_SETINDENT, indent, 0));
}

UINT CTreeListCtrl::GetIndent() {
    return static_cast<UINT>(Send(TVM_GETINDENT, 0, 0));
}

// ---- look

HIMAGELIST CTreeListCtrl::SetImageList(HIMAGELIST list, int kind) {
    return reinterpret_cast<HIMAGELIST>(
        Send(TVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
}

HIMAGELIST CTreeListCtrl::GetImageList(int kind) {
    return reinterpret_cast<HIMAGELIST>(Send(TVM_GETIMAGELIST, static_cast<WPARAM>(kind), 0));
}

COLORREF CTreeListCtrl::SetColor(int index, COLORREF colour) {
    // CLR_DEFAULT is passed as -1, a value that no plain RGB colour can equal; the other colour
    // setters follow the same convention.
    LPARAM value = colour == CLR_DEFAULT ? -1 : static_cast<LPARAM>(colour);
    return static_cast<COLORREF>(Send(TVM_SETBKCOLOR, static_cast<WPARAM>(index), value));
}

COLORREF CTreeListCtrl::GetColor(int index) {
    return static_cast<COLORREF>(Send(TVM_GETBKCOLOR, static_cast<WPARAM>(index), 0));
}

COLORREF CTreeListCtrl::SetTextColor(COLORREF colour) {
    LPARAM value = colour == CLR_DEFAULT ? -1 : static_cast<LPARAM>(colour);
    return static_cast<COLORREF>(Send(TVM_SETTEXTCOLOR, 0, value));
}

COLORREF CTreeListCtrl::GetTextColor() {
    return static_cast<COLORREF>(Send(TVM_GETTEXTCOLOR, 0, 0));
}

COLORREF CTreeListCtrl::GetCellTextColor(HTREEITEM item, int column) {
    return static_cast<COLORREF>(Send(TLM_GETCELLTEXTCOLOR, reinterpret_cast<WPARAM>(item), column));
}

COLORREF CTreeListCtrl::SetCellTextColor(HTREEITEM item, int column, COLORREF colour) {
    // The colour takes up lParam, so item and column share wParam: the item in the low 24 bits,
    // the column in the next 8. Item 5, column 3 becomes 0x03000005. This works because handles
    // are small indexes; one above 0xFFFFFF would lose its upper bits. The getters have lParam
    // free and send the column there instead.
    WPARAM target = (reinterpret_cast<WPARAM>(item) & 0xFFFFFF) | (static_cast<WPARAM>(column & 0xFF) << 24);
    LPARAM value = colour == CLR_DEFAULT ? -1 : static_cast<LPARAM>(colour);
    return static_cast<COLORREF>(Send(TLM_SETCELLTEXTCOLOR, target, value));
}

COLORREF CTreeListCtrl::GetCellBkColor(HTREEITEM item, int column) {
    return static_cast<COLORREF>(Send(TLM_GETCELLBKCOLOR, reinterpret_cast<WPARAM>(item), column));
}

COLORREF CTreeListCtrl::SetCellBkColor(HTREEITEM item, int column, COLORREF colour) {
    // Same packing as in SetCellTextColor; a change to the layout has to be made in both.
    WPARAM target = (reinterpret_cast<WPARAM>(item) & 0xFFFFFF) | (static_cast<WPARAM>(column & 0xFF) << 24);
    LPARAM value = colour == CLR_DEFAULT ? -1 : static_cast<LPARAM>(colour);
    return static_cast<COLORREF>(Send(TLM_SETCELLBKCOLOR, target, value));
}

DWORD CTreeListCtrl::SetExtendedStyle(DWORD bits) {
    return static_cast<DWORD>(Send(TVM_SETEXTENDEDSTYLE, 0, static_cast<LPARAM>(bits)));
}

DWORD CTreeListCtrl::GetExtendedStyle() {
    return static_cast<DWORD>(Send(TVM_GETEXTENDEDSTYLE, 0, 0));
}

HIMAGELIST CTreeListCtrl::CreateDragImage(HTREEITEM item, int column) {
    return reinterpret_cast<HIMAGELIST>(
        Send(TVM_CREATEDRAGIMAGE, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(item)));
}

HWND CTreeListCtrl::GetToolTips() {
    return reinterpret_cast<HWND>(Send(TVM_GETTOOLTIPS, 0, 0));
}

HWND CTreeListCtrl::SetToolTips(HWND tip) {
    // The record hides a tip on show, then swaps the handles and returns the previous one. Neither
    // window is destroyed by the swap.
    return reinterpret_cast<HWND>(Send(TVM_SETTOOLTIPS, reinterpret_cast<WPARAM>(tip), 0));
}

DWORD CTreeListCtrl::GetStyle() {
    // Read from the record without a message; 0 before Create and after WM_DESTROY.
    return m_pList ? m_pList->Style() : 0;
}

BOOL CTreeListCtrl::ModifyStyle(DWORD remove, DWORD add) {
    if (!m_pList)
        return FALSE;
    // The old style comes first, then the new one. Bits are removed before others are added, so a
    // bit in both arguments ends up set: 0x5 with remove 0x4 and add 0x6 gives 0x7.
    STYLESTRUCT change{m_pList->Style(), (m_pList->Style() & ~remove) | add};
    // The style is not written here: the record learns of it from this message. The structure is
    // on the stack and valid only during the call.
    Send(WM_STYLECHANGED, static_cast<WPARAM>(static_cast<std::intptr_t>(GWL_STYLE)),
         reinterpret_cast<LPARAM>(&change));
    return TRUE;
}

// ---- columns

int CTreeListCtrl::InsertColumn(int position, const char* title, int format, int width) {
    // The mask collects only the parts that were given, so a part left out differs from one that
    // is zero: width 0 sets LVCF_WIDTH, width -1 does not. A title with format -1 and width 120
    // sends LVCF_TEXT | LVCF_WIDTH.
    LVCOLUMNA column{};
    if (title) {
        column.mask |= LVCF_TEXT;
        column.pszText = const_cast<char*>(title);
        column.cchTextMax = 256;
    }
    if (format >= 0) {
        column.mask |= LVCF_FMT;
        column.fmt = format;
    }
    if (width >= 0) {
        column.mask |= LVCF_WIDTH;
        column.cx = width;
    }
    return static_cast<int>(Send(TLM_INSERTCOLUMN, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&column)));
}

BOOL CTreeListCtrl::DeleteColumn(int column) {
    return static_cast<BOOL>(Send(TLM_DELETECOLUMN, static_cast<WPARAM>(column), 0));
}

int CTreeListCtrl::GetColumnWidth(int column) {
    return static_cast<int>(Send(TLM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

BOOL CTreeListCtrl::SetColumnWidth(int column, int width) {
    return static_cast<BOOL>(Send(TLM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width));
}

int CTreeListCtrl::GetColumnCount() {
    return static_cast<int>(Send(TLM_GETCOLUMNCOUNT, 0, 0));
}

HWND CTreeListCtrl::GetHeader() {
    return reinterpret_cast<HWND>(Send(TLM_GETHEADER, 0, 0));
}

BOOL CTreeListCtrl::GetColumn(int column, LVCOLUMNA* info) {
    // The caller sets info->mask beforehand and, to read the title, points pszText at its own
    // buffer with the size in cchTextMax.
    return static_cast<BOOL>(Send(TLM_GETCOLUMN, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
}

BOOL CTreeListCtrl::SetColumn(int column, const LVCOLUMNA* info) {
    return static_cast<BOOL>(Send(TLM_SETCOLUMN, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
}

} // namespace win
