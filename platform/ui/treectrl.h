// The tree control: a real window (CWnd over a QTreeWidget) whose rows are
// reached by HTREEITEM handles. A handle names one row for the row's life
// and is never reused by a later row while the control lives, so a stale
// handle is refused (null/FALSE/empty), never taken for another row.
//
// Each row has a text, a 32-bit-or-pointer item value (LPARAM), a normal and
// a selected image index into the control's image list, state bits and the
// "has children" flag (the expand button shows while it is set, even before
// the children exist). The tree's notifications reach the virtual On*
// handlers below (a view derives from the control), on the GUI thread:
// deleting a row (its children first) calls OnDeleteItem once per row, with
// its value, before the handle dies; the user's double-click, selection
// change, expanding and label edits call their handlers.
//
// Destroying the window (DestroyWindow, or the destructor while the window
// exists) deletes every row with its notification. A derived class that
// handles OnDeleteItem calls DestroyWindow in its own destructor: by the
// time this class's destructor runs, the derived handler is gone.
//
// Threads: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include <QIcon>

#include "platform/ui/wnd.h"

namespace win {

inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF));
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE));

// Item states.
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_DROPHILITED = 0x0008;
constexpr UINT TVIS_BOLD = 0x0010;
constexpr UINT TVIS_EXPANDED = 0x0020;

// Expand actions.
constexpr UINT TVE_COLLAPSE = 0x0001;
constexpr UINT TVE_EXPAND = 0x0002;
constexpr UINT TVE_TOGGLE = 0x0003;

// Hit-test flags.
constexpr UINT TVHT_NOWHERE = 0x0001;
constexpr UINT TVHT_ONITEMICON = 0x0002;
constexpr UINT TVHT_ONITEMLABEL = 0x0004;
constexpr UINT TVHT_ONITEMINDENT = 0x0008;
constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
constexpr UINT TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL;

// Styles (Create); the view's defaults add them in its PreCreateWindow.
constexpr DWORD TVS_HASBUTTONS = 0x0001;
constexpr DWORD TVS_HASLINES = 0x0002;
constexpr DWORD TVS_LINESATROOT = 0x0004;
constexpr DWORD TVS_EDITLABELS = 0x0008;
constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;

// How a selection change came about (OnSelChanged).
constexpr UINT TVC_UNKNOWN = 0x0000;
constexpr UINT TVC_BYMOUSE = 0x0001;
constexpr UINT TVC_BYKEYBOARD = 0x0002;

class HRBL_UI_API CTreeCtrl : public CWnd {
public:
    CTreeCtrl();
    ~CTreeCtrl() override;

    // Makes the widget (a child of parent's widget when given) with the
    // TVS_* styles, and the window handle.
    BOOL Create(DWORD style, CWnd* parent, UINT id);
    // WM_DESTROY deletes the rows after the message map's handler.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The image list: index = image number; an index beyond it shows none.
    void SetImageList(const std::vector<QIcon>& images);

    // parent TVI_ROOT (or null) = the top level; after TVI_FIRST, TVI_LAST
    // or a child of parent. Null when parent or after is not a row of it.
    HTREEITEM InsertItem(const std::string& text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();

    HTREEITEM GetRootItem() const; // first top-level row
    HTREEITEM GetParentItem(HTREEITEM item) const; // null for a top-level row
    HTREEITEM GetChildItem(HTREEITEM item) const;  // first child; item null = first top-level row
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
    BOOL ItemHasChildren(HTREEITEM item) const; // the children flag or real children
    // The children flag: the expand button without (or before) children.
    BOOL SetItemHasChildren(HTREEITEM item, BOOL hasChildren);
    UINT GetCount() const;
    BOOL IsItem(HTREEITEM item) const;

    std::string GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, const std::string& text);
    LPARAM GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, LPARAM data);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    // The TVIS_* bits of mask; TVIS_SELECTED here is a highlight drawn by the
    // control's owner, independent of the caret row.
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);

    // The caret row (the user's selection); selecting calls OnSelChanged.
    HTREEITEM GetSelectedItem() const;
    BOOL SelectItem(HTREEITEM item);
    // The drop target's highlight (null clears it).
    HTREEITEM GetDropHilightItem() const;
    BOOL SelectDropTarget(HTREEITEM item);

    BOOL Expand(HTREEITEM item, UINT action);
    BOOL EnsureVisible(HTREEITEM item);
    // point in client coordinates; flags receives TVHT_*.
    HTREEITEM HitTest(POINT point, UINT* flags = nullptr) const;
    BOOL GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const;

    // Opens the in-place editor on the row (when TVS_EDITLABELS allows and
    // OnBeginLabelEdit agrees); EndEditLabelNow ends it, cancel or not.
    BOOL EditLabel(HTREEITEM item);
    BOOL EndEditLabelNow(BOOL cancel);
    BOOL IsEditingLabel() const;

protected:
    // Notifications (the owner's TVN_* / NM_* handlers).
    virtual void OnDeleteItem(HTREEITEM /*item*/, LPARAM /*data*/) {}
    // NM_DBLCLK: the row under the cursor and its TVHT_* flags.
    virtual void OnItemDblClk(HTREEITEM /*item*/, UINT /*hitFlags*/) {}
    // NM_RCLICK: point in screen coordinates.
    virtual void OnItemRClick(HTREEITEM /*item*/, POINT /*screenPoint*/) {}
    // TVN_SELCHANGING: TRUE refuses the change (the caret stays).
    virtual BOOL OnSelChanging(HTREEITEM /*oldItem*/, HTREEITEM /*newItem*/, UINT /*action*/) { return FALSE; }
    virtual void OnSelChanged(HTREEITEM /*oldItem*/, HTREEITEM /*newItem*/, UINT /*action*/) {}
    // TVN_ITEMEXPANDING: FALSE lets it expand (or collapse).
    virtual BOOL OnItemExpanding(HTREEITEM /*item*/, UINT /*action*/) { return FALSE; }
    // TVN_BEGINDRAG / TVN_BEGINRDRAG: the pressed row, the client point of
    // the press; the pointer moved the drag distance with the button held.
    virtual void OnBeginDrag(HTREEITEM /*item*/, POINT /*point*/, BOOL /*rightButton*/) {}
    // TVN_BEGINLABELEDIT: TRUE refuses the edit.
    virtual BOOL OnBeginLabelEdit(HTREEITEM /*item*/) { return FALSE; }
    // TVN_ENDLABELEDIT: text is null when cancelled; TRUE keeps the new text
    // as the row's text.
    virtual BOOL OnEndLabelEdit(HTREEITEM /*item*/, const std::string* /*text*/) { return FALSE; }

private:
    class Impl;
    friend class Impl;
    Impl* m_pImpl = nullptr;
};

} // namespace win
