// The program's tool cursors and the cursor a window shows. The three
// cursor resources of the image editor are 32 x 32 monochrome pictures
// drawn here as the resources give them: 137 a cross-hair (select an
// area), 136 a pipette (pick a colour) and 135 a magnifier with a plus
// (zoom). A window's cursor is what its WM_SETCURSOR answer put on it.
//
// Threads: GUI thread only.
#pragma once

#include <QCursor>

#include "platform/gdi/icon.h"
#include "platform/ui/wnd.h"

namespace win {

// WM_SETCURSOR: wParam the window under the pointer, low word of lParam
// the hit-test code; an answer of TRUE means the cursor was set.
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr LPARAM HTCLIENT = 1;

constexpr UINT IDC_ZOOM_TOOL = 135;
constexpr UINT IDC_PICK_COLOR_TOOL = 136;
constexpr UINT IDC_SELECT_AREA_TOOL = 137;

// A cursor resource of the program (module nullptr); null for an id it
// does not hold. The caller destroys it (DestroyCursor).
HRBL_UI_API HCURSOR LoadCursor(HINSTANCE module, UINT id);
// The window shows the cursor over its area from now on; null puts the
// default arrow back. FALSE for a window without a widget.
HRBL_UI_API BOOL SetWindowCursor(HWND window, HCURSOR cursor);
// A cursor as Qt shows it: transparent where its mask lets the screen
// through, black where it would invert it.
HRBL_UI_API QCursor CursorOf(HCURSOR cursor);

} // namespace win
