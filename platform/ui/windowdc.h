// Window device contexts and the small window calls the drawing code needs.
// GetDC and BeginPaint draw into a back buffer kept per window (white, the
// client area's size, grown with it), and the window shows the buffer in its
// paint events, so drawing outside a paint event stays on screen. The user-data
// slot holds one pointer-sized value per window.
//
// Threads: GUI thread (window DCs draw on the GUI thread only).
#pragma once

#include <QImage>

#include "platform/gdi/gditypes.h"
#include "platform/ui/ui.h"

namespace win {

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

using LONG_PTR = std::intptr_t;

constexpr int GWLP_USERDATA = -21;
constexpr int GWL_USERDATA = GWLP_USERDATA;

// Null for a handle that is not a real window.
HRBL_UI_API HDC GetDC(HWND hwnd);
HRBL_UI_API int ReleaseDC(HWND hwnd, HDC dc);
HRBL_UI_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
HRBL_UI_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// Asks for a repaint of the rectangle (the whole client area for null).
HRBL_UI_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
HRBL_UI_API BOOL ScreenToClient(HWND hwnd, POINT* point);
HRBL_UI_API BOOL ClientToScreen(HWND hwnd, POINT* point);
HRBL_UI_API BOOL GetClientRect(HWND hwnd, RECT* rect);
// The window's rectangle in screen coordinates.
HRBL_UI_API BOOL GetWindowRect(HWND hwnd, RECT* rect);
// GWLP_USERDATA, and GWLP_WNDPROC of a rich-edit control; the previous value.
HRBL_UI_API LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
HRBL_UI_API LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
// What the window's DCs have drawn (a copy), null before the first GetDC.
HRBL_UI_API QImage WindowBackBuffer(HWND hwnd);

// Lets printer DCs reach the system's printers by name through QPrinter.
HRBL_UI_API void InstallPrinterFactory();

} // namespace win
