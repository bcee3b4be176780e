// Notification-area icons over QSystemTrayIcon: the shell call that adds,
// changes and removes an icon of a window, with its tip, and reports mouse
// actions on it to the window as the icon's callback message (wParam the
// icon id, lParam WM_RBUTTONDOWN for the context click, WM_LBUTTONDBLCLK
// for a double click). Where the desktop has no notification area the call
// answers FALSE, as a shell that refuses does.
//
// Threads: GUI thread only.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/ui.h"

class QIcon;

namespace win {

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

struct NOTIFYICONDATA {
    DWORD cbSize = sizeof(NOTIFYICONDATA);
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr; // an icon of LoadAppIcon
    char szTip[128] = {};
};

HRBL_UI_API BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data);
// Whether the desktop shows notification-area icons now.
HRBL_UI_API bool IsNotificationAreaAvailable();
// For tests: pretend the desktop has (or has no) notification area.
HRBL_UI_API void SetNotificationAreaOverride(int available); // -1 asks the desktop
// Icons as handles: a process-wide table of QIcons by resource id.
HRBL_UI_API HICON RegisterAppIcon(UINT id, const QIcon& icon);
HRBL_UI_API HICON LoadAppIcon(UINT id);
HRBL_UI_API QIcon IconOfHandle(HICON icon);
// The icons now in the notification area (for tests).
HRBL_UI_API int NotificationIconCount();
// Delivers a mouse action to an icon as the desktop would (for tests).
HRBL_UI_API BOOL SimulateNotificationClick(HWND hwnd, UINT id, UINT mouseMessage);

} // namespace win
