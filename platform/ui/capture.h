// Mouse capture: while a window holds it, every mouse move and button
// release of the application reaches that window's procedure as
// WM_MOUSEMOVE / WM_LBUTTONUP / WM_RBUTTONUP in its client coordinates,
// wherever the pointer is and whichever widget Qt would give them to.
//
// DragDetect waits, serving the event loop, until the pointer leaves a
// small square around the point (a drag) or a button is released (a click).
//
// Threads: GUI thread only.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/ui.h"

namespace win {

// The previous holder, or null.
HRBL_UI_API HWND SetCapture(HWND window);
HRBL_UI_API BOOL ReleaseCapture();
HRBL_UI_API HWND GetCapture();
// point in screen coordinates; TRUE when the pointer moved beyond the
// desktop's drag distance before a release or Esc.
HRBL_UI_API BOOL DragDetect(HWND window, POINT point);

} // namespace win
