// Window scroll bars: a window made with WS_HSCROLL / WS_VSCROLL sits in a
// holder beside its two bars, so its own client area excludes them. The
// bars follow SetScrollInfo (range, page, position; hidden when the range
// fits the page unless SIF_DISABLENOSCROLL keeps them shown and disabled)
// and the user's scrolling reaches the window as WM_HSCROLL / WM_VSCROLL
// with the SB_* code in the low word and the thumb position in the high word.
//
// Threads: GUI thread only.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowstyles.h"

class QWidget;

namespace win {

constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;

constexpr UINT SB_LINEUP = 0;
constexpr UINT SB_LINEDOWN = 1;
constexpr UINT SB_PAGEUP = 2;
constexpr UINT SB_PAGEDOWN = 3;
constexpr UINT SB_THUMBPOSITION = 4;
constexpr UINT SB_THUMBTRACK = 5;
constexpr UINT SB_TOP = 6;
constexpr UINT SB_BOTTOM = 7;
constexpr UINT SB_ENDSCROLL = 8;

constexpr UINT SIF_RANGE = 0x01;
constexpr UINT SIF_PAGE = 0x02;
constexpr UINT SIF_POS = 0x04;
constexpr UINT SIF_DISABLENOSCROLL = 0x08;
constexpr UINT SIF_TRACKPOS = 0x10;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};

// Puts the window's widget into a new holder (a child of parent) with the
// bars the style names; the holder is what a layout or frame shows. Null
// when the handle is not a real window.
HRBL_UI_API QWidget* CreateScrollBarHolder(HWND window, DWORD style, QWidget* parent);
// The position after the change; 0 for a window without that bar.
HRBL_UI_API int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
HRBL_UI_API BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
// Whether the bar is shown (for tests and layout).
HRBL_UI_API BOOL IsScrollBarShown(HWND window, int bar);
HRBL_UI_API BOOL IsScrollBarEnabled(HWND window, int bar);

} // namespace win
