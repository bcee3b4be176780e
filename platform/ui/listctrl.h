// The list-view control: a real window (CWnd over a widget we paint
// ourselves) whose rows are reached by index. The rows live in the control
// (text per column or "ask me" callbacks, image, item value, state bits);
// nothing is copied into per-row widgets, so 100,000 rows cost what their
// texts cost, and painting touches the visible rows only.
//
// Modes (LVS_TYPEMASK of the style): report (columns under a header), large
// icons, small icons, list. The header shows the column texts, their
// alignment and an image of the header's own image list on either side
// (HDF_IMAGE, HDF_BITMAP_ON_RIGHT), the user may drag columns into another
// order (LVS_EX_HEADERDRAGDROP) and resize them.
//
// The notifications reach the virtual On* handlers below (a view derives
// from the control), on the GUI thread. Texts set as LPSTR_TEXTCALLBACK, an
// image I_IMAGECALLBACK and the state bits of the callback mask are asked
// through OnGetDispInfo each time they are shown or read.
//
// Redrawing off (SetRedraw(FALSE)) defers layout and painting, so a fill of
// many rows pays for one layout when redrawing is switched on again.
// Inserting at the front or the end is cheap at any size.
//
// Destroying the window (DestroyWindow, or the destructor while the window
// exists) deletes every row, each with OnDeleteItem. A derived class that
// handles OnDeleteItem calls DestroyWindow in its own destructor.
//
// Threads: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/imagelist.h"
#include "platform/ui/wnd.h"

class QPainter;
class QRect;

namespace win {

// Styles (Create; GetStyle/ModifyStyle).
constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_SHAREIMAGELISTS = 0x0040;
constexpr DWORD LVS_AUTOARRANGE = 0x0100;
constexpr DWORD LVS_EDITLABELS = 0x0200;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;

// Extended styles.
constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x0010;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;

// LVITEM masks.
constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIF_DI_SETITEM = 0x1000; // OnGetDispInfo: keep the answer in the row

// Item states.
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVIS_CUT = 0x0004;
constexpr UINT LVIS_DROPHILITED = 0x0008;
constexpr UINT LVIS_OVERLAYMASK = 0x0F00; // INDEXTOOVERLAYMASK (imagelist.h)
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }

// Callback values: the text or image is asked for through OnGetDispInfo.
inline const char* const LPSTR_TEXTCALLBACK = reinterpret_cast<const char*>(static_cast<std::intptr_t>(-1));
constexpr int I_IMAGECALLBACK = -1;

// GetNextItem flags.
constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_FOCUSED = 0x0001;
constexpr UINT LVNI_SELECTED = 0x0002;
constexpr UINT LVNI_CUT = 0x0004;
constexpr UINT LVNI_DROPHILITED = 0x0008;
constexpr UINT LVNI_ABOVE = 0x0100;
constexpr UINT LVNI_BELOW = 0x0200;
constexpr UINT LVNI_TOLEFT = 0x0400;
constexpr UINT LVNI_TORIGHT = 0x0800;

// Hit-test flags.
constexpr UINT LVHT_NOWHERE = 0x0001;
constexpr UINT LVHT_ONITEMICON = 0x0002;
constexpr UINT LVHT_ONITEMLABEL = 0x0004;
constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;

// GetItemRect codes.
constexpr UINT LVIR_BOUNDS = 0;
constexpr UINT LVIR_ICON = 1;
constexpr UINT LVIR_LABEL = 2;
constexpr UINT LVIR_SELECTBOUNDS = 3;

// Image lists.
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr int LVSIL_STATE = 2;

// Columns.
constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
constexpr UINT LVCF_IMAGE = 0x0010;
constexpr UINT LVCF_ORDER = 0x0020;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;
constexpr int LVCFMT_JUSTIFYMASK = 0x0003;
constexpr int LVCFMT_IMAGE = 0x0800;
constexpr int LVCFMT_BITMAP_ON_RIGHT = 0x1000;

// Header items.
constexpr UINT HDI_WIDTH = 0x0001;
constexpr UINT HDI_TEXT = 0x0002;
constexpr UINT HDI_FORMAT = 0x0004;
constexpr UINT HDI_IMAGE = 0x0020;
constexpr UINT HDI_ORDER = 0x0080;
constexpr int HDF_LEFT = 0x0000;
constexpr int HDF_RIGHT = 0x0001;
constexpr int HDF_CENTER = 0x0002;
constexpr int HDF_JUSTIFYMASK = 0x0003;
constexpr int HDF_IMAGE = 0x0800;
constexpr int HDF_BITMAP_ON_RIGHT = 0x1000;
constexpr int HDF_BITMAP = 0x2000;
constexpr int HDF_STRING = 0x4000;

// Modifier keys held during a click or key (our field of the notifications).
constexpr UINT LVKF_ALT = 0x0001;
constexpr UINT LVKF_CONTROL = 0x0002;
constexpr UINT LVKF_SHIFT = 0x0004;

// Compare callback of SortItems: the two rows' item values and the caller's
// parameter; negative, 0 or positive.
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

struct LVITEM {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    // In: the text, or LPSTR_TEXTCALLBACK. GetItem fills strText instead.
    const char* pszText = nullptr;
    std::string strText;
    int iImage = 0;
    LPARAM lParam = 0;
};

// LVN_GETDISPINFO: item.mask says what is asked (LVIF_TEXT for
// item.iSubItem, LVIF_IMAGE, LVIF_STATE for item.stateMask); the handler
// answers in text, item.iImage and item.state. An image answer may add
// LVIF_STATE with overlay, cut or state-image bits in stateMask and state.
// With LVIF_DI_SETITEM added to item.mask the answer is kept as the row's
// own value.
struct NMLVDISPINFO {
    LVITEM item;
    std::string text;
};

struct LVCOLUMN {
    UINT mask = 0;
    int fmt = LVCFMT_LEFT;
    int cx = 0;
    const char* pszText = nullptr; // in; GetColumn fills strText
    std::string strText;
    int iSubItem = 0;
    int iImage = 0;
    int iOrder = 0;
};

struct HDITEM {
    UINT mask = 0;
    int cxy = 0;
    const char* pszText = nullptr; // in; GetItem fills strText
    std::string strText;
    int fmt = 0;
    int iImage = 0;
    int iOrder = 0;
};

struct LVHITTESTINFO {
    POINT pt{0, 0};
    UINT flags = 0;
    int iItem = -1;
    int iSubItem = 0;
};

// NM_CLICK, NM_DBLCLK, NM_RCLICK: the row and column under the point
// (client coordinates), -1 when none.
struct NMITEMACTIVATE {
    int iItem = -1;
    int iSubItem = 0;
    POINT ptAction{0, 0};
    UINT uKeyFlags = 0; // LVKF_*
};

// LVN_KEYDOWN: the Windows virtual-key code of the key.
struct NMLVKEYDOWN {
    WORD wVKey = 0;
    UINT flags = 0;
    UINT uKeyFlags = 0; // LVKF_*
};

// Tooltips of the control's cells: OnToolHitTest describes the tool under
// a point; a tool whose text is LPSTR_TEXTCALLBACK is asked for it through
// OnToolTipNeedText (TTN_NEEDTEXT, at most 79 characters kept).
struct TOOLINFO {
    HWND hwnd = nullptr;
    UINT_PTR uId = 0;
    RECT rect{0, 0, 0, 0};
    const char* lpszText = nullptr;
};
struct NMTTDISPINFO {
    UINT_PTR idFrom = 0;
    char szText[80] = {};
};

class CListCtrl;

// The control's header: a part of the list window, reached through
// GetHeaderCtrl; items are the columns by column index.
class HRBL_UI_API CHeaderCtrl {
public:
    int GetItemCount() const;
    BOOL GetItem(int index, HDITEM* item) const;
    BOOL SetItem(int index, const HDITEM* item);
    // The image list of the header's item images (not owned); returns the previous one.
    HIMAGELIST SetImageList(HIMAGELIST images);
    HIMAGELIST GetImageList() const;
    // In the list's client coordinates; FALSE for a bad index.
    BOOL GetItemRect(int index, RECT* rect) const;
    // The header's own rectangle in screen coordinates (empty when hidden).
    void GetWindowRect(RECT* rect) const;
    BOOL GetOrderArray(int* order, int count) const;
    BOOL SetOrderArray(int count, const int* order);

private:
    friend class CListCtrl;
    explicit CHeaderCtrl(CListCtrl* list) : m_pList(list) {}
    CListCtrl* m_pList;
};

class HRBL_UI_API CListCtrl : public CWnd {
public:
    CListCtrl();
    ~CListCtrl() override;

    // Makes the widget (a child of parent's widget when given) with the
    // LVS_* styles, and the window handle.
    BOOL Create(DWORD style, CWnd* parent, UINT id);
    // WM_DESTROY deletes the rows after the message map's handler.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    DWORD GetStyle() const;
    // Changes the style bits; a new LVS_TYPEMASK value switches the mode.
    BOOL ModifyStyle(DWORD remove, DWORD add);
    DWORD GetExtendedStyle() const;
    DWORD SetExtendedStyle(DWORD exStyle); // returns the previous one

    // Not owned; returns the previous list of that kind.
    HIMAGELIST SetImageList(HIMAGELIST images, int kind);
    HIMAGELIST GetImageList(int kind) const;

    // Columns.
    int InsertColumn(int column, const LVCOLUMN* info);
    int InsertColumn(int column, const char* heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int column);
    BOOL GetColumn(int column, LVCOLUMN* info) const;
    BOOL SetColumn(int column, const LVCOLUMN* info);
    int GetColumnWidth(int column) const;
    BOOL SetColumnWidth(int column, int width);
    // Column indexes in display order.
    BOOL GetColumnOrderArray(int* order, int count) const;
    BOOL SetColumnOrderArray(int count, const int* order);
    CHeaderCtrl* GetHeaderCtrl();

    // Rows. Insert returns the new row's index, -1 on failure.
    int InsertItem(const LVITEM* item);
    int InsertItem(int index, const char* text, int image = I_IMAGECALLBACK);
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    // Pre-sizes the row store for a fill of count rows.
    void SetItemCount(int count);

    BOOL GetItem(LVITEM* item) const;
    BOOL SetItem(const LVITEM* item);
    std::string GetItemText(int index, int subItem) const;
    BOOL SetItemText(int index, int subItem, const char* text);
    LPARAM GetItemData(int index) const;
    BOOL SetItemData(int index, LPARAM data);
    // index -1: every row.
    BOOL SetItemState(int index, UINT state, UINT mask);
    UINT GetItemState(int index, UINT mask) const;
    // State bits asked through OnGetDispInfo instead of stored
    // (LVIS_OVERLAYMASK, LVIS_CUT, ...).
    void SetCallbackMask(UINT mask);
    UINT GetCallbackMask() const;

    // From start (excluded; -1: from the first), the next row with all the
    // LVNI_ state flags; LVNI_ABOVE/BELOW/TOLEFT/TORIGHT: the neighbour
    // in that direction on the screen. -1 when none.
    int GetNextItem(int start, UINT flags) const;
    UINT GetSelectedCount() const;

    // Geometry, in client coordinates.
    BOOL EnsureVisible(int index, BOOL partialOK);
    BOOL GetItemRect(int index, RECT* rect, UINT code) const;
    BOOL GetSubItemRect(int index, int subItem, UINT code, RECT* rect) const;
    int HitTest(POINT point, UINT* flags = nullptr) const;
    int HitTest(LVHITTESTINFO* info) const;
    int SubItemHitTest(LVHITTESTINFO* info) const;
    int GetTopIndex() const;
    // LVM_SCROLL: by pixels (report mode: by rows, dy rounded to them).
    BOOL Scroll(int dx, int dy);
    // Rows fully visible in report and list mode; all rows in the icon modes.
    int GetCountPerPage() const;
    // Icon modes without auto-arrange: a row's place (its top left).
    BOOL SetItemPosition(int index, POINT point);
    BOOL GetItemPosition(int index, POINT* point) const;

    // Stable sort of the rows; states and values move with them.
    BOOL SortItems(PFNLVCOMPARE compare, LPARAM data);
    // WM_SETREDRAW.
    void SetRedraw(BOOL redraw);
    BOOL RedrawItems(int first, int last);

    // Opens the in-place editor on the row's label (when LVS_EDITLABELS
    // allows and OnBeginLabelEdit agrees).
    BOOL EditLabel(int index);
    BOOL CancelEditLabel();
    BOOL IsEditingLabel() const;

    // The text painted while the list holds no rows, 10 pixels below the
    // header, centred and word-wrapped; empty: nothing.
    void SetEmptyText(const std::string& text);
    // Tooltips from OnToolHitTest (off at first).
    void EnableToolTips(BOOL enable);

protected:
    // Notifications (the owner's LVN_* / NM_* handlers).
    virtual void OnGetDispInfo(NMLVDISPINFO& /*info*/) {}
    virtual void OnDeleteItem(int /*index*/, LPARAM /*data*/) {}
    // LVN_ITEMCHANGED: the bits of changed that differ now.
    virtual void OnItemChanged(int /*index*/, UINT /*newState*/, UINT /*oldState*/, UINT /*changed*/) {}
    virtual void OnColumnClick(int /*column*/) {}
    virtual void OnClick(const NMITEMACTIVATE& /*info*/) {}
    virtual void OnDblClk(const NMITEMACTIVATE& /*info*/) {}
    virtual void OnRClick(const NMITEMACTIVATE& /*info*/) {}
    virtual void OnKeyDown(const NMLVKEYDOWN& /*info*/) {}
    // WM_CONTEXTMENU: point in screen coordinates (-1, -1 from the keyboard).
    virtual void OnContextMenu(POINT /*screenPoint*/) {}
    // LVN_BEGINDRAG / LVN_BEGINRDRAG: the row and the client point.
    virtual void OnBeginDrag(int /*index*/, POINT /*point*/, BOOL /*rightButton*/) {}
    // LVN_BEGINLABELEDIT: TRUE refuses the edit.
    virtual BOOL OnBeginLabelEdit(int /*index*/) { return FALSE; }
    // LVN_ENDLABELEDIT: text is null when cancelled; TRUE keeps the new
    // text as the row's text.
    virtual BOOL OnEndLabelEdit(int /*index*/, const std::string* /*text*/) { return FALSE; }
    // HDN_BEGINTRACK: TRUE refuses resizing that header item.
    virtual BOOL OnHeaderBeginTrack(int /*item*/) { return FALSE; }
    // The tool under point (client coordinates): its id, -1 for none.
    virtual std::intptr_t OnToolHitTest(POINT /*point*/, TOOLINFO* /*info*/) const { return -1; }
    // TTN_NEEDTEXT for a callback tool; TRUE when answered.
    virtual BOOL OnToolTipNeedText(NMTTDISPINFO& /*info*/) { return FALSE; }
    // Custom drawing (NM_CUSTOMDRAW) in the icon modes: the background of
    // the painted area, then each row; TRUE when the owner painted it
    // (CDRF_SKIPDEFAULT), FALSE for the control's own painting.
    virtual BOOL OnPaintBackground(QPainter& /*painter*/, const QRect& /*area*/) { return FALSE; }
    virtual BOOL OnCustomDrawItem(QPainter& /*painter*/, int /*index*/) { return FALSE; }

private:
    class Impl;
    friend class Impl;
    friend class CHeaderCtrl;
    Impl* m_pImpl = nullptr;
    CHeaderCtrl m_header;
};

} // namespace win
