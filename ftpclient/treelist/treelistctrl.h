// CTreeListCtrl: the tree list control, a multi-column tree of the window
// class "TreeList". Rows form a tree; each row has a text, images, state
// bits and data in column 0 and a cell (text, image, state, colours) in
// each further column, under a header. Item handles are small indexes into
// the control's item table: a freed index is not handed out again until
// the table has been walked round, and a handle whose item is gone is
// refused by every message.
//
// The control answers the tree-view messages (TVM_*) and its own (TLM_*,
// treelistdefs.h) through its window procedure: SendMessage to the handle,
// or the typed members below, which send them. Notifications go to the
// parent window given at Create as WM_NOTIFY sent on the GUI thread
// (wParam the control id, lParam an NMHDR-headed record on the control's
// stack, valid during the call); the parent's message map answers them and
// may call the control back from its handler.
//
// A class derived from CTreeListCtrl (the queue list) may put its own
// entries in a message map; the control's messages it does not map reach
// the control. Threads: GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "ftpclient/treelist/treelistdefs.h"
#include "platform/ui/wnd.h"

namespace win {

class TreeList;
class TreeListWidget;

class CTreeListCtrl : public CWnd {
public:
    static constexpr const char* kClassName = "TreeList";

    CTreeListCtrl();
    ~CTreeListCtrl() override;

    // A child window of parent (its widget's child) with the TVS_* style and
    // the id; rect in the parent's client coordinates. FALSE when it exists.
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // ---- items
    HTREEITEM InsertItem(const TVINSERTSTRUCTA* insert);
    HTREEITEM InsertItem(const char* text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(UINT mask, const char* text, int image, int selectedImage, UINT state, UINT stateMask,
                         LPARAM data, HTREEITEM parent, HTREEITEM after);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    UINT GetCount();
    BOOL Expand(HTREEITEM item, UINT code);

    BOOL GetItem(TVITEMA* item);
    // TVM_SETITEMA: 0 when applied, -1 for a bad item or column.
    LRESULT SetItem(TVITEMA* item);
    // The column form: mask gets TLIF_SUBITEM and the column goes in cChildren.
    LRESULT SetItem(HTREEITEM item, int column, UINT mask, const char* text, int image, int selectedImage,
                    UINT state, UINT stateMask, LPARAM data);
    std::string GetItemText(HTREEITEM item, int column = 0);
    BOOL SetItemText(HTREEITEM item, int column, const char* text);
    LPARAM GetItemData(HTREEITEM item);
    BOOL SetItemData(HTREEITEM item, LPARAM data);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage);
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    UINT GetItemState(HTREEITEM item, UINT mask);
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    // Check boxes: state image 2 checked, 1 unchecked.
    BOOL GetCheck(HTREEITEM item);
    BOOL SetCheck(HTREEITEM item, BOOL checked);
    BOOL ItemHasChildren(HTREEITEM item);

    // ---- navigation
    HTREEITEM GetNextItem(HTREEITEM item, UINT code);
    HTREEITEM GetRootItem() { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM item) { return GetNextItem(item, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM item) { return GetNextItem(item, TVGN_NEXT); }
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) { return GetNextItem(item, TVGN_PREVIOUS); }
    HTREEITEM GetParentItem(HTREEITEM item) { return GetNextItem(item, TVGN_PARENT); }
    HTREEITEM GetFirstVisibleItem() { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
    HTREEITEM GetNextVisibleItem(HTREEITEM item) { return GetNextItem(item, TVGN_NEXTVISIBLE); }
    HTREEITEM GetPrevVisibleItem(HTREEITEM item) { return GetNextItem(item, TVGN_PREVIOUSVISIBLE); }
    HTREEITEM GetSelectedItem() { return GetNextItem(nullptr, TVGN_CARET); }
    HTREEITEM GetDropHilightItem() { return GetNextItem(nullptr, TVGN_DROPHILITE); }
    HTREEITEM GetNextSelected(HTREEITEM item) { return GetNextItem(item, TLGN_NEXTSELECTED); }
    HTREEITEM GetNextSelectedChild(HTREEITEM item) { return GetNextItem(item, TLGN_NEXTSELECTEDCHILD); }
    int GetRowOfItem(HTREEITEM item);
    HTREEITEM GetItemOfRow(int row);

    BOOL SelectItem(HTREEITEM item) { return Select(item, TVGN_CARET); }
    BOOL SelectDropTarget(HTREEITEM item) { return Select(item, TVGN_DROPHILITE); }
    BOOL SelectSetFirstVisible(HTREEITEM item) { return Select(item, TVGN_FIRSTVISIBLE); }
    BOOL Select(HTREEITEM item, UINT code);
    BOOL SelectCell(HTREEITEM item, int column);
    BOOL SetDropCell(HTREEITEM item, int column);

    BOOL SortChildren(HTREEITEM parent, BOOL recurse = FALSE);
    BOOL SortChildrenCB(const TVSORTCB* sort, BOOL recurse = FALSE);
    HTREEITEM SetInsertMark(HTREEITEM item, BOOL before);

    // ---- geometry
    HTREEITEM HitTest(TVHITTESTINFO* info);
    HTREEITEM HitTest(POINT point, UINT* flags);
    BOOL GetItemRect(HTREEITEM item, RECT* rect, BOOL labelOnly);
    BOOL GetItemRect(HTREEITEM item, int column, RECT* rect, BOOL labelOnly);
    BOOL EnsureVisible(HTREEITEM item, int column = 0);
    UINT GetVisibleCount();
    int SetItemHeight(int height);
    int GetItemHeight();
    UINT SetIndent(UINT indent);
    UINT GetIndent();

    // ---- look
    HIMAGELIST SetImageList(HIMAGELIST list, int kind);
    HIMAGELIST GetImageList(int kind);
    COLORREF SetColor(int index, COLORREF colour);
    COLORREF GetColor(int index);
    COLORREF SetBkColor(COLORREF colour) { return SetColor(TLC_BACKGROUND, colour); }
    COLORREF SetTextColor(COLORREF colour);
    COLORREF GetTextColor();
    COLORREF GetCellTextColor(HTREEITEM item, int column);
    COLORREF SetCellTextColor(HTREEITEM item, int column, COLORREF colour);
    COLORREF GetCellBkColor(HTREEITEM item, int column);
    COLORREF SetCellBkColor(HTREEITEM item, int column, COLORREF colour);
    DWORD SetExtendedStyle(DWORD bits);
    DWORD GetExtendedStyle();

    // TVM_CREATEDRAGIMAGE: the caller owns the list (ImageList_Destroy).
    HIMAGELIST CreateDragImage(HTREEITEM item, int column = 0);
    HWND GetToolTips();
    HWND SetToolTips(HWND tip);
    DWORD GetStyle();
    // Changes the TVS_* style and tells the control (WM_STYLECHANGED).
    BOOL ModifyStyle(DWORD remove, DWORD add);

    // ---- columns
    // title null: none; format or width negative: not given (an auto-width
    // column). The new column's position or -1.
    int InsertColumn(int position, const char* title, int format = -1, int width = -1);
    BOOL DeleteColumn(int column);
    int GetColumnWidth(int column);
    BOOL SetColumnWidth(int column, int width);
    int GetColumnCount();
    // The header's window, or null without columns.
    HWND GetHeader();
    // LVCOLUMNA parts by mask (LVCF_FMT, LVCF_WIDTH, LVCF_TEXT, LVCF_IMAGE).
    BOOL GetColumn(int column, LVCOLUMNA* info);
    BOOL SetColumn(int column, const LVCOLUMNA* info);

    // The widget for tests and for placing the control.
    TreeListWidget* Widget() const { return m_pTreeWidget; }

private:
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) { return SendMessage(m_hWnd, message, wParam, lParam); }

    std::unique_ptr<TreeList> m_pList;
    TreeListWidget* m_pTreeWidget = nullptr;
};

} // namespace win
