/*
 * Serves preview windows from two shared records: the context held by State() and the PreviewData
 * in the window's user-data slot. LayoutPreviewArea measures the child windows and stores the free
 * area in the context and, when there is a top bar, in the PreviewData too; DrawPreviewMessage
 * runs it first and then paints inside that area. The progress count lives in the PreviewData, so
 * InitPreviewProgress has to run before StepPreviewProgress. The error box and the path splitting
 * need no preview window.
 */
#include "lumen/frame.h"

#include <cstring>

#include "lumen/lumen32.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

PreviewData* RecordOf(HWND preview) {
    return preview ? reinterpret_cast<PreviewData*>(GetWindowLongPtrA(preview, GWLP_USERDATA)) : nullptr;
}

// A child's rectangle in the preview's client coordinates, corner by corner.
RECT ClientRectOf(HWND preview, HWND child) {
    RECT r{0, 0, 0, 0};
    GetWindowRect(child, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(preview, &a);
    ScreenToClient(preview, &b);
    return RECT{a.x, a.y, b.x, b.y};
}

// Back one character: over UTF-8 continuation bytes to the byte that starts it.
const char* PreviousChar(const char* start, const char* at) {
    if (at <= start)
        return start;
    --at;
    // Continuation bytes have the form 10xxxxxx. Stepping back over C3 A9 lands on A9, which masks
    // to 0x80, and goes on to C3.
    while (at > start && (static_cast<unsigned char>(*at) & 0xC0) == 0x80)
        --at;
    return at;
}

} // namespace

int ShowErrorMessage(UINT id) {
    char text[200];
    LoadStringA(State().module, id, text, sizeof text);
    const char* caption = State().context ? State().context->ErrorCaption : "";
    return MessageBox(GetFocus(), text, caption, MB_OK | MB_ICONERROR);
}

void SplitPathName(char* folder, char* name, const char* path) {
    if (!path)
        path = "";
    const char* end = path + std::strlen(path);
    const char* at = end;
    while (at > path) {
        const char* previous = PreviousChar(path, at);
        if (*previous == '/') {
            // The count includes the terminator: in "/a/bc" the separator is at 2 and the end at
            // 5, so 3 bytes move. The name goes first because, when folder is the same buffer as
            // path, the folder's terminator lands on the name's first character.
            if (name)
                std::memmove(name, previous + 1, static_cast<std::size_t>(end - previous));
            if (folder) {
                std::size_t n = static_cast<std::size_t>(previous + 1 - path);
                std::memmove(folder, path, n);
                folder[n] = '\0';
            }
            return;
        }
        at = previous;
    }
    if (name)
        std::memmove(name, path, static_cast<std::size_t>(end - path) + 1);
    if (folder)
        folder[0] = '\0';
}

void DrawTrackRect(HWND preview, HDC dc) {
    PreviewData* record = RecordOf(preview);
    if (!record || !dc)
        return;
    const RECT& r = record->TrackRect;
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    // R2_NOT inverts the screen whatever the pen's colour, so a second call with an unchanged
    // TrackRect erases the outline.
    int mode = SetROP2(dc, R2_NOT);
    // One figure, so that its corners are inverted once.
    const POINT outline[] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}, {r.left, r.top}};
    Polyline(dc, outline, 5);
    SetROP2(dc, mode);
    SelectObject(dc, old);
    DeleteObject(pen);
}

void LayoutPreviewArea(HWND preview) {
    ViewerContext* ctx = State().context;
    PreviewData* record = RecordOf(preview);
    RECT client{0, 0, 0, 0};
    GetClientRect(preview, &client);
    if (!ctx)
        return;
    ctx->PreviewWidth = client.right;
    ctx->PreviewHeight = client.bottom;
    ctx->PreviewOriginX = 0;
    ctx->PreviewOriginY = 0;
    // Without a top bar the whole client area counts as free, and the record's Draw fields keep
    // their earlier values.
    if (!record || !record->TopBar)
        return;
    RECT band = ClientRectOf(preview, record->TopBar);
    // The area starts on the band's last pixel row. With a client height of 400, a band from 0 to
    // 30 and a bottom bar 20 high, the origin is 29 and the height 350.
    ctx->PreviewOriginY = band.bottom - 1;
    int bandHeight = band.bottom - band.top;
    if (record->VScrollBar)
        ctx->PreviewWidth = ClientRectOf(preview, record->VScrollBar).left;
    // Just one bottom child is deducted, the first that exists in this order.
    HWND bottom = record->ProgressBar ? record->ProgressBar : record->StatusBar ? record->StatusBar : record->HScrollBar;
    int height = client.bottom - bandHeight;
    if (bottom) {
        RECT b = ClientRectOf(preview, bottom);
        height -= b.bottom - b.top;
    }
    ctx->PreviewHeight = height;
    record->DrawWidth = ctx->PreviewWidth;
    record->DrawHeight = ctx->PreviewHeight;
    record->DrawOriginX = ctx->PreviewOriginX;
    record->DrawOriginY = ctx->PreviewOriginY;
}

void DrawPreviewMessage(HWND preview, UINT id) {
    if (!preview)
        return;
    HDC dc = GetDC(preview);
    if (!dc)
        return;
    LayoutPreviewArea(preview);
    ViewerContext* ctx = State().context;
    char text[200];
    int length = LoadStringA(State().module, id, text, sizeof text);
    SIZE extent{0, 0};
    GetTextExtentPointA(dc, text, length, &extent);
    if (ctx) {
        int x0 = ctx->PreviewOriginX, y0 = ctx->PreviewOriginY, w = ctx->PreviewWidth, h = ctx->PreviewHeight;
        PatBlt(dc, x0, y0, w, h, WHITENESS);
        // A strip one pixel taller than the text, along the bottom of the area just cleared.
        RECT line{0, y0 + h - extent.cy - 1, x0 + w, y0 + h};
        ExtTextOutA(dc, line.left, line.top, ETO_OPAQUE | ETO_CLIPPED, &line, text, static_cast<UINT>(length), nullptr);
    }
    ReleaseDC(preview, dc);
}

int InitPreviewProgress(HWND preview, int total) {
    PreviewData* record = RecordOf(preview);
    if (!record || !record->ProgressBar)
        return 0;
    // The range's upper end and ProgressTotal are both 16 bits wide, so a total must not exceed
    // 65535.
    SendMessage(record->ProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, total));
    LRESULT step = SendMessage(record->ProgressBar, PBM_SETSTEP, 1, 0);
    record->ProgressDone = 0;
    record->ProgressTotal = static_cast<std::uint16_t>(total);
    return static_cast<int>(step);
}

void StepPreviewProgress(HWND preview) {
    PreviewData* record = RecordOf(preview);
    // Stopping at the total matters because a progress bar stepped past its maximum starts again
    // from the minimum.
    if (!record || !record->ProgressBar || record->ProgressDone >= record->ProgressTotal)
        return;
    SendMessage(record->ProgressBar, PBM_STEPIT, 0, 0);
    ++record->ProgressDone;
}

} // namespace lumen
