/*
 * Draws straight to the pane's window, outside a paint cycle, so the caller must draw the text
 * again after a repaint.
 */
#include "viewers/panemessage.h"

#include <cstring>

#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"

using namespace win;

void DrawPaneMessage(HWND pane, const char* text) {
    HDC dc = GetDC(pane);
    if (!dc)
        return;
    RECT client{0, 0, 0, 0};
    ::win::GetClientRect(pane, &client);
    PatBlt(dc, 0, 0, client.right, client.bottom, WHITENESS);
    SIZE extent{0, 0};
    const int length = static_cast<int>(std::strlen(text));
    GetTextExtentPoint32A(dc, text, length, &extent);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    // The line's box sits at the bottom: a client 200 high and text 16 high give top 184. Its full
    // width is filled white behind the text.
    const RECT line{0, client.bottom - extent.cy, client.right, client.bottom};
    ExtTextOutA(dc, 0, line.top, ETO_CLIPPED | ETO_OPAQUE, &line, text, static_cast<UINT>(length), nullptr);
    ReleaseDC(pane, dc);
}
