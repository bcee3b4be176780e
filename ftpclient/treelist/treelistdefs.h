// The tree list's message numbers, records and bits: the common tree-view
// set (records laid out as the tree-view interface has them) and the tree
// list's own extensions (TLM_*, TLS_EX_*, TLGN_*, TLIF_SUBITEM).
//
// Item handles are small table indexes cast to HTREEITEM; TVI_ROOT,
// TVI_FIRST, TVI_LAST and TVI_SORT keep their special values.
#pragma once

#include <cstring>

#include "platform/base/keystate.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/treectrl.h"

namespace win {

inline const HTREEITEM TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFD));

// Window messages the control answers besides the tree-view set.
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;

// Mouse messages' key flags (wParam) are in platform/base/keystate.h.

// Virtual keys the control acts on.
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_CONTROL = 0x11;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
constexpr WPARAM VK_DELETE = 0x2E;
constexpr WPARAM VK_F2 = 0x71;

constexpr UINT SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1, SB_PAGEUP = 2, SB_PAGELEFT = 2,
               SB_PAGEDOWN = 3, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5;
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;

constexpr WPARAM MAKEWPARAM(int low, int high) {
    return (static_cast<WPARAM>(high & 0xFFFF) << 16) | static_cast<WPARAM>(low & 0xFFFF);
}

// The in-place editor: a child "EDIT" window with this control id, whose
// Enter and Escape reach the control as WM_COMMAND with these codes.
constexpr UINT kTreeListEditId = 3;
constexpr WORD kTreeListEditEnter = 0x1578;
constexpr WORD kTreeListEditEscape = 0x1579;
constexpr WORD EN_KILLFOCUS = 0x0200;
// The header's control id (its WM_NOTIFY to the control).
constexpr UINT kTreeListHeaderId = 1;

constexpr COLORREF CLR_DEFAULT = 0xFFFFFFFF; // (COLORREF)-1: back to the default colour

// Tree-view messages.
constexpr UINT TVM_INSERTITEMA = 0x1100;
constexpr UINT TVM_DELETEITEM = 0x1101;
constexpr UINT TVM_EXPAND = 0x1102;
constexpr UINT TVM_GETITEMRECT = 0x1104;
constexpr UINT TVM_GETCOUNT = 0x1105;
constexpr UINT TVM_GETINDENT = 0x1106;
constexpr UINT TVM_SETINDENT = 0x1107;
constexpr UINT TVM_GETIMAGELIST = 0x1108;
constexpr UINT TVM_SETIMAGELIST = 0x1109;
constexpr UINT TVM_GETNEXTITEM = 0x110A;
constexpr UINT TVM_SELECTITEM = 0x110B;
constexpr UINT TVM_GETITEMA = 0x110C;
constexpr UINT TVM_SETITEMA = 0x110D;
constexpr UINT TVM_EDITLABELA = 0x110E;
constexpr UINT TVM_GETEDITCONTROL = 0x110F;
constexpr UINT TVM_GETVISIBLECOUNT = 0x1110;
constexpr UINT TVM_HITTEST = 0x1111;
constexpr UINT TVM_CREATEDRAGIMAGE = 0x1112;
constexpr UINT TVM_SORTCHILDREN = 0x1113;
constexpr UINT TVM_ENSUREVISIBLE = 0x1114;
constexpr UINT TVM_SORTCHILDRENCB = 0x1115;
constexpr UINT TVM_SETTOOLTIPS = 0x1118;
constexpr UINT TVM_GETTOOLTIPS = 0x1119;
constexpr UINT TVM_SETINSERTMARK = 0x111A;
constexpr UINT TVM_SETITEMHEIGHT = 0x111B;
constexpr UINT TVM_GETITEMHEIGHT = 0x111C;
constexpr UINT TVM_SETBKCOLOR = 0x111D;
constexpr UINT TVM_SETTEXTCOLOR = 0x111E;
constexpr UINT TVM_GETBKCOLOR = 0x111F;
constexpr UINT TVM_GETTEXTCOLOR = 0x1120;
constexpr UINT TVM_SETINSERTMARKCOLOR = 0x1125;
constexpr UINT TVM_GETINSERTMARKCOLOR = 0x1126;
constexpr UINT TVM_GETITEMSTATE = 0x1127;
constexpr UINT TVM_SETLINECOLOR = 0x1128;
constexpr UINT TVM_GETLINECOLOR = 0x1129;
constexpr UINT TVM_SETEXTENDEDSTYLE = 0x112C;
constexpr UINT TVM_GETEXTENDEDSTYLE = 0x112D;

// The tree list's own messages.
constexpr UINT TLM_GETCOLUMNWIDTH = 0x1140;
constexpr UINT TLM_SETCOLUMNWIDTH = 0x1141;
constexpr UINT TLM_GETCOLUMN = 0x1142;
constexpr UINT TLM_SETCOLUMN = 0x1143;
constexpr UINT TLM_GETROWOFITEM = 0x1144;
constexpr UINT TLM_GETITEMOFROW = 0x1145;
constexpr UINT TLM_GETCELLTEXTCOLOR = 0x1146;
constexpr UINT TLM_SETCELLTEXTCOLOR = 0x1147;
constexpr UINT TLM_GETCELLBKCOLOR = 0x1148;
constexpr UINT TLM_SETCELLBKCOLOR = 0x1149;
constexpr UINT TLM_SETDROPCELL = 0x114A;
constexpr UINT TLM_SELECTCELL = 0x114B;
constexpr UINT TLM_INSERTCOLUMN = 0x114C;
constexpr UINT TLM_DELETECOLUMN = 0x114D;
constexpr UINT TLM_GETCOLUMNCOUNT = 0x114E;
constexpr UINT TLM_GETHEADER = 0x114F;

// TVITEM masks.
constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIF_CHILDREN = 0x0040;
constexpr UINT TLIF_SUBITEM = 0x8000;
constexpr UINT TLIF_MOUSECOLUMN = 0x4000; // mouse notifications: the column is in cChildren

// Item states beyond the single-column control's.
constexpr UINT TVIS_FOCUSED = 0x0001;
constexpr UINT TVIS_CUT = 0x0004;
constexpr UINT TVIS_EXPANDEDONCE = 0x0040;
constexpr UINT TVIS_EXPANDPARTIAL = 0x0080;
constexpr UINT TVIS_OVERLAYMASK = 0x0F00;
constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;

constexpr int I_IMAGECALLBACK = -1;
constexpr int I_IMAGENONE = -2;
constexpr int I_CHILDRENCALLBACK = -1;
inline char* const LPSTR_TEXTCALLBACKA = reinterpret_cast<char*>(static_cast<std::intptr_t>(-1));

// Expand flags beyond the single-column control's.
constexpr UINT TVE_EXPANDPARTIAL = 0x4000;
constexpr UINT TVE_COLLAPSERESET = 0x8000;

// Image lists.
constexpr WPARAM TVSIL_NORMAL = 0;
constexpr WPARAM TVSIL_STATE = 2;

// TVM_GETNEXTITEM codes.
constexpr WPARAM TVGN_ROOT = 0;
constexpr WPARAM TVGN_NEXT = 1;
constexpr WPARAM TVGN_PREVIOUS = 2;
constexpr WPARAM TVGN_PARENT = 3;
constexpr WPARAM TVGN_CHILD = 4;
constexpr WPARAM TVGN_FIRSTVISIBLE = 5;
constexpr WPARAM TVGN_NEXTVISIBLE = 6;
constexpr WPARAM TVGN_PREVIOUSVISIBLE = 7;
constexpr WPARAM TVGN_DROPHILITE = 8;
constexpr WPARAM TVGN_CARET = 9;
constexpr WPARAM TVGN_LASTVISIBLE = 10;
constexpr WPARAM TLGN_DROPCOLUMN = 12;
constexpr WPARAM TLGN_CARETCOLUMN = 13;
constexpr WPARAM TLGN_NEXTSELECTED = 14;
constexpr WPARAM TLGN_FOCUS = 15;
constexpr WPARAM TLGN_FOCUSCOLUMN = 16;
constexpr WPARAM TLGN_NEXTSELECTEDCHILD = 17;

// Hit-test flags beyond the single-column control's.
constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;
constexpr UINT TVHT_ABOVE = 0x0100;
constexpr UINT TVHT_BELOW = 0x0200;
constexpr UINT TVHT_TORIGHT = 0x0400;
constexpr UINT TVHT_TOLEFT = 0x0800;
constexpr UINT TLHT_RIGHTOFCELL = 0x100000;
constexpr UINT TLHT_ONCELLIMAGE = 0x200000;
constexpr UINT TLHT_ONCELLTEXT = 0x400000;
constexpr UINT TLHT_RIGHTOFCOLUMNS = 0x800000;
constexpr UINT TLHT_COLUMNSHIFT = 24;

// Styles beyond the single-column control's.
constexpr DWORD TVS_DISABLEDRAGDROP = 0x0010;
constexpr DWORD TVS_RTLREADING = 0x0040;
constexpr DWORD TVS_NOTOOLTIPS = 0x0080;
constexpr DWORD TVS_CHECKBOXES = 0x0100;
constexpr DWORD TVS_TRACKSELECT = 0x0200;
constexpr DWORD TVS_SINGLEEXPAND = 0x0400;
constexpr DWORD TVS_FULLROWSELECT = 0x1000;
constexpr DWORD TVS_NOSCROLL = 0x2000;
constexpr DWORD TLS_EVENHEIGHT = 0x4000; // automatic row heights rounded up to even

constexpr DWORD TLS_EX_MULTISELECT = 0x1000;
constexpr DWORD TLS_EX_NOHSCROLL = 0x2000;
constexpr DWORD TLS_EX_ODDHEIGHT = 0x4000;
constexpr DWORD TLS_EX_GRIDLINES = 0x10000;
constexpr DWORD TLS_EX_ALTROWS = 0x20000;
constexpr DWORD TLS_EX_CELLSELECT = 0x40000;
constexpr DWORD TLS_EX_FULLROWMARK = 0x80000;

// Colour indexes of TVM_SETBKCOLOR / TVM_GETBKCOLOR.
enum TreeListColour : int {
    TLC_BACKGROUND = 0,
    TLC_ODDROW,
    TLC_EVENROW,
    TLC_GRID,
    TLC_TEXT,
    TLC_BUTTONSIGN,
    TLC_BUTTONFRAME,
    TLC_DROPTEXT,
    TLC_MARKODD,
    TLC_MARKEVEN,
    TLC_INSERTMARK,
    TLC_COUNT
};

// Notification codes.
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int NM_RCLICK = -5;
constexpr int NM_RDBLCLK = -6;
constexpr int NM_SETFOCUS = -7;
constexpr int NM_KILLFOCUS = -8;
constexpr int TVN_SELCHANGINGA = -401;
constexpr int TVN_SELCHANGEDA = -402;
constexpr int TVN_GETDISPINFOA = -403;
constexpr int TVN_SETDISPINFOA = -404;
constexpr int TVN_ITEMEXPANDINGA = -405;
constexpr int TVN_ITEMEXPANDEDA = -406;
constexpr int TVN_BEGINDRAGA = -407;
constexpr int TVN_BEGINRDRAGA = -408;
constexpr int TVN_DELETEITEMA = -409;
constexpr int TVN_BEGINLABELEDITA = -410;
constexpr int TVN_ENDLABELEDITA = -411;
constexpr int TVN_KEYDOWN = -412;
constexpr int TVN_SINGLEEXPAND = -415;

// Header columns (LVCOLUMNA masks).
constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_IMAGE = 0x0010;
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;

struct TVITEMA {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    char* pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren; // with TLIF_SUBITEM: the column
    LPARAM lParam;
};

struct TVINSERTSTRUCTA {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    TVITEMA item;
};

struct TVHITTESTINFO {
    POINT pt;
    UINT flags; // TVHT_* and TLHT_*, the column in bits 24-31
    HTREEITEM hItem;
};

using PFNTVCOMPARE = int (*)(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);

struct TVSORTCB {
    HTREEITEM hParent;
    PFNTVCOMPARE lpfnCompare;
    LPARAM lParam;
};

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    int code;
};

struct NMTREEVIEWA {
    NMHDR hdr;
    UINT action;
    TVITEMA itemOld;
    TVITEMA itemNew;
    POINT ptDrag;
};

struct NMTVDISPINFOA {
    NMHDR hdr;
    TVITEMA item;
};

struct NMTVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
};

struct LVCOLUMNA {
    UINT mask;
    int fmt;
    int cx;
    char* pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
};

// WM_STYLECHANGED: wParam GWL_STYLE, lParam the old and new styles.
constexpr int GWL_STYLE = -16;
struct STYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
};

// Header clicks passed on to the parent, with the tree list as sender.
constexpr int HDN_ITEMCLICKA = -302;
constexpr int HDN_ITEMDBLCLICKA = -303;
// The header's own notifications to the control: a divider double-clicked,
// a divider being dragged and let go.
constexpr int HDN_DIVIDERDBLCLICKA = -305;
constexpr int HDN_ENDTRACKA = -307;
constexpr int HDN_TRACKA = -308;
constexpr UINT HDI_WIDTH = 0x0001;
struct HDITEMA {
    UINT mask;
    int cxy;
    char* pszText;
    void* hbm;
    int cchTextMax;
    int fmt;
    LPARAM lParam;
    int iImage;
    int iOrder;
};
struct NMHEADERA {
    NMHDR hdr;
    int iItem;
    int iButton; // 0 left
    void* pitem; // HDITEMA* with the tracked width; null for clicks
};

// The tooltip's timer: a tip whose label the mouse has left goes within it.
constexpr UINT_PTR kTreeListTipTimer = 0x3912;
constexpr UINT kTreeListTipMs = 1500;

inline HTREEITEM TreeListHandle(UINT index) {
    return reinterpret_cast<HTREEITEM>(static_cast<std::uintptr_t>(index));
}

// TVM_GETITEMRECT takes the item's handle in the first bytes of the
// rectangle it fills; copied, not cast, as a RECT is no HTREEITEM.
inline void PutItemInRect(RECT* rect, HTREEITEM item) {
    static_assert(sizeof(HTREEITEM) <= sizeof(RECT));
    std::memcpy(rect, &item, sizeof item);
}
inline HTREEITEM ItemInRect(const RECT* rect) {
    HTREEITEM item;
    std::memcpy(&item, rect, sizeof item);
    return item;
}

} // namespace win
