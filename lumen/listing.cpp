/*
 * Fills a list box, or a plain vector, with lines of text and makes the box scroll far enough
 * sideways to show the longest. A caller clears the box with BeginListing, adds lines through a
 * ListingWriter and passes the writer's ListMaxLineLength to EndListing. That length is the only
 * link between the two steps, so one writer should serve a whole listing. Redrawing stays off
 * until EndListing runs.
 */
#include "lumen/listing.h"

#include <cstdarg>
#include <cstdio>

#include "lumen/lumen32.h"
#include "platform/base/messages.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/listbox.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {

// Length is counted in bytes and a tab counts as one, although it may take up more room on screen.
void ListingWriter::Add(const std::string& line) {
    if (static_cast<int>(line.size()) > ListMaxLineLength)
        ListMaxLineLength = static_cast<int>(line.size());
    if (m_pLines)
        m_pLines->push_back(line);
    if (m_hList)
        SendMessage(m_hList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

// Text beyond 1023 characters is cut off, not refused.
void ListingWriter::Addf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Add(buffer);
}

HWND CreateViewerListBox(HWND preview) {
    auto* record = reinterpret_cast<PreviewData*>(GetWindowLongPtrA(preview, GWLP_USERDATA));
    RECT client{0, 0, 0, 0};
    GetClientRect(preview, &client);
    HINSTANCE instance = State().context ? State().context->HostInstance : nullptr;
    HWND list = CreateWindowExA(0, "LISTBOX", "",
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY |
                                    LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT,
                                0, 0, client.right, client.bottom, preview,
                                reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kViewerListBoxId)), instance,
                                nullptr);
    if (!list)
        return nullptr;
    // A single tab stop value repeats across the line, here every 36 dialog units.
    int stops[1] = {36};
    SendMessage(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(stops));
    SendMessage(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FIXED_FONT)), 0);
    if (record) {
        record->ChildWindow.Set(PaneHandle::Kind::Window, list);
        record->PaneState = 6;
    }
    return list;
}

// Without a device context the metrics stay zero and so does the extent. With an average width of
// 8, 80 characters give 640 pixels.
void SetListBoxExtent(HWND listBox, int characters) {
    HDC dc = GetDC(listBox);
    TEXTMETRICA tm{};
    HGDIOBJ old = dc ? SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT)) : nullptr;
    if (dc)
        GetTextMetricsA(dc, &tm);
    if (dc) {
        SelectObject(dc, old);
        ReleaseDC(listBox, dc);
    }
    SendMessage(listBox, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(characters * tm.tmAveCharWidth), 0);
}

void BeginListing(HWND listBox, bool font) {
    SendMessage(listBox, WM_SETREDRAW, FALSE, 0);
    SendMessage(listBox, LB_RESETCONTENT, 0, 0);
    if (font)
        SendMessage(listBox, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FIXED_FONT)), 0);
}

void EndListing(HWND listBox, int characters) {
    SetListBoxExtent(listBox, characters);
    // Turning redrawing back on does not paint what was added meanwhile, hence the invalidation.
    SendMessage(listBox, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(listBox, nullptr, TRUE);
}

} // namespace lumen
