// Windows made by class name: CreateWindowExA with the system's "LISTBOX"
// or "RICHEDIT" class (richedit.h) or with a class a library registered (RegisterClassA with its
// window procedure). The window is a CWnd over a widget; a child's widget
// goes into its parent's widget, a window without a parent (or with
// WS_POPUP) is top-level. The system owns these windows: DestroyWindow, or
// the end of the parent's widget, destroys the window and frees it.
//
// A registered class's procedure gets WM_CREATE with the CREATESTRUCTA
// (lpCreateParams the creator's parameter; -1 from it refuses the window),
// WM_PAINT when the window is first shown, resized, or invalidated through
// UpdateWindow, WM_CLOSE when the user closes it, and WM_DESTROY.
// A procedure destroys its window itself on WM_CLOSE. Drawing goes through the
// window's back buffer (windowdc.h), so what a WM_PAINT drew stays.
//
// Threads: GUI thread only.
#pragma once

#include "platform/gdi/gditypes.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowstyles.h"

namespace win {

using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
using ATOM = WORD;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HICON hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

struct CREATESTRUCTA {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    const char* lpszName;
    const char* lpszClass;
    DWORD dwExStyle;
};

// Window styles.
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_INITDIALOG = 0x0110;

HRBL_UI_API ATOM RegisterClassA(const WNDCLASSA* windowClass);
HRBL_UI_API BOOL UnregisterClassA(const char* className, HINSTANCE instance);
// Null when the class is unknown, the parent is not a window, or WM_CREATE
// refused.
HRBL_UI_API HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x,
                                 int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                 void* param);
// The class name the window was made with; empty for other windows.
HRBL_UI_API const char* WindowClassName(HWND hwnd);
// The child of `parent` made with control id `id`, or null.
HRBL_UI_API HWND GetDlgItem(HWND parent, int id);
HRBL_UI_API int GetDlgCtrlID(HWND hwnd);
HRBL_UI_API BOOL EnableWindow(HWND hwnd, BOOL enable);
HRBL_UI_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Sends WM_PAINT to a registered class's window now.
HRBL_UI_API BOOL UpdateWindow(HWND hwnd);
HRBL_UI_API int GetSystemMetrics(int index);
HRBL_UI_API HWND GetParent(HWND hwnd);

constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;

} // namespace win
