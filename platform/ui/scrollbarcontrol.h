// The system's "scrollbar" child control: a QScrollBar window made by
// CreateWindowExA (SBS_VERT for a vertical bar), set and read with
// SetScrollInfo / GetScrollInfo and SB_CTL. The user's scrolling reaches
// the parent as WM_HSCROLL / WM_VSCROLL (code in the low word, thumb
// position in the high word, the bar's handle in lParam).
//
// Threads: GUI thread only.
#pragma once

#include "platform/gdi/gditypes.h"
#include "platform/ui/ui.h"

class QWidget;

namespace win {

constexpr int SB_CTL = 2;
constexpr DWORD SBS_HORZ = 0x0000;
constexpr DWORD SBS_VERT = 0x0001;

// Used by CreateWindowExA for the class; null when the control cannot be made.
HRBL_UI_API HWND CreateScrollBarControl(DWORD style, const RECT& rect, QWidget* parent, HWND parentWindow, int id);
HRBL_UI_API bool IsScrollBarControl(HWND hwnd);
HRBL_UI_API int SetScrollBarControlInfo(HWND bar, const struct SCROLLINFO* info);
HRBL_UI_API BOOL GetScrollBarControlInfo(HWND bar, struct SCROLLINFO* info);

} // namespace win
