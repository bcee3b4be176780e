// The caret: one per GUI thread, owned by the window that created it. It is
// drawn over the window's own painting by inverting a solid block, blinks
// at the desktop's cursor flash time, and is visible while its hide count
// is 0 (it starts hidden, as the system's does).
//
// Threads: GUI thread only.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/ui.h"

namespace win {

// bitmap must be null (a solid caret); width and height in pixels.
HRBL_UI_API BOOL CreateCaret(HWND window, HBITMAP bitmap, int width, int height);
HRBL_UI_API BOOL DestroyCaret();
HRBL_UI_API BOOL SetCaretPos(int x, int y);
HRBL_UI_API BOOL GetCaretPos(POINT* point);
// Each HideCaret needs a ShowCaret; FALSE when the window has no caret.
HRBL_UI_API BOOL ShowCaret(HWND window);
HRBL_UI_API BOOL HideCaret(HWND window);
// The caret's window, or null; whether it shows now (for tests).
HRBL_UI_API HWND GetCaretWindow();
HRBL_UI_API BOOL IsCaretShown();

} // namespace win
