// The pane draws nothing itself: every repaint asks the library to draw the
// current sheet from the record's sheet fields, and scrolling only moves the
// first shown column or row over the visible ones (a width or height of 0
// is a hidden column or row) before the next repaint.
#include "viewers/sspreview.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QStatusBar>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>

#include "core/app.h"
#include "core/appfolders.h"
#include "lumen/binding.h"
#include "platform/base/keystate.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/syscolors.h"
#include "platform/ui/controlbars.h"
#include "platform/ui/messagebeep.h"
#include "platform/ui/scrollbarcontrol.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "shared/viewercontext.h"
#include "viewers/findtextdlg.h"
#include "viewers/panecommands.h"
#include "viewers/panemessage.h"
#include "viewers/panerecord.h"
#include "viewers/panestatus.h"
#include "viewers/webbrowser.h"

namespace {

using namespace win;

// The built-in library forwards to lumen's numbered entries. Calls go through g_library without a
// null check, so it must point either here or at an installed library.
SheetPaneLibrary g_exports;
SheetPaneLibrary* g_library = &g_exports;

ViewerContext* ViewerContextRecord() {
    return g_pViewerContext;
}

bool IsSheet(std::uint16_t type) {
    return type >= 400 && type <= 403;
}

// The widget's wheel turns and context-menu requests reach the pane as its
// handlers' calls.
class WheelFilter : public QObject {
public:
    WheelFilter(CSSPreview* pane, QObject* parent) : QObject(parent), m_pane(pane) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ContextMenu) {
            auto* request = static_cast<QContextMenuEvent*>(event);
            QPoint at = request->globalPos();
            // From the keyboard: the client area's corner plus 5 pixels.
            if (request->reason() == QContextMenuEvent::Keyboard)
                if (auto* widget = qobject_cast<QWidget*>(watched))
                    at = widget->mapToGlobal(QPoint(5, 5));
            m_pane->OnContextMenu(POINT{at.x(), at.y()});
            return true;
        }
        if (event->type() != QEvent::Wheel)
            return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        UINT keys = 0;
        if (wheel->modifiers() & Qt::ShiftModifier)
            keys |= MK_SHIFT;
        if (wheel->modifiers() & Qt::ControlModifier)
            keys |= MK_CONTROL;
        // A turn with only a horizontal part is passed on through its x angle. Shift and Ctrl
        // travel in keys, which makes OnMouseWheel ignore the turn.
        m_pane->OnMouseWheel(keys, wheel->angleDelta().y() ? wheel->angleDelta().y() : wheel->angleDelta().x());
        return true;
    }

private:
    CSSPreview* m_pane;
};

} // namespace

// Returns 0 when lumen does not load or the type has no entry, which OpenFile answers with FALSE;
// other results are passed on from the entry.
int SheetPaneLibrary::Preview(std::uint16_t type, HWND pane, const char* path) {
    if (!lumen::Library::Load())
        return 0;
    switch (type) {
    case 400:
    case 403: return lumen::Library::Get<3>()(pane, path);
    case 401: return lumen::Library::Get<1>()(pane, path);
    case 402: return lumen::Library::Get<5>()(pane, path);
    default: return 0;
    }
}

// Each type uses the entry one above its Preview entry (3 and 4, 1 and 2, 5 and 6), so keep the
// two switches in step.
int SheetPaneLibrary::Position(std::uint16_t type, HWND pane, const char* path) {
    if (!lumen::Library::Load())
        return 0;
    switch (type) {
    case 400:
    case 403: return lumen::Library::Get<4>()(pane, path);
    case 401: return lumen::Library::Get<2>()(pane, path);
    case 402: return lumen::Library::Get<6>()(pane, path);
    default: return 0;
    }
}

// When lumen does not load, FindHit keeps the 0 that Search gave it and the search ends as not
// found.
void SheetPaneLibrary::FindText(HWND pane, const char* path) {
    if (lumen::Library::Load())
        lumen::Library::Get<53>()(pane, path);
}

void SheetPaneLibrary::SetFrameOffset(HWND pane, HDC dc) {
    if (lumen::Library::Load())
        lumen::Library::Get<31>()(pane, dc);
}

// Null puts the built-in library back. The pointer is not owned, so an installed library must live
// as long as panes use it.
void SetSheetPaneLibrary(SheetPaneLibrary* library) {
    g_library = library ? library : &g_exports;
}

CSSPreview::CSSPreview() = default;

// Close works through the record, so it has to come before the detach.
CSSPreview::~CSSPreview() {
    if (m_pRecord)
        Close();
    DetachPaneRecord(GetSafeHwnd(), &m_hRecord, &m_pRecord);
}

BOOL CSSPreview::Create(HWND parent, HWND statusBar) {
    m_hStatusBar = statusBar;
    CWnd* owner = CWnd::FromHandle(parent);
    auto* widget = new QWidget(owner ? owner->GetWidget() : nullptr);
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    // A click gives the pane the focus, so that the frame's commands (Print,
    // Copy) reach it as the active view.
    widget->setFocusPolicy(Qt::StrongFocus);
    // The widget is also the filter's parent and deletes it, as installEventFilter takes no
    // ownership.
    widget->installEventFilter(new WheelFilter(this, widget));
    return Attach(widget, owner ? WindowKind::MessageOnly : WindowKind::TopLevel);
}

int CSSPreview::BarThickness() const {
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// A pane holds one record: a second call fails until the first is detached, as ID_REOPEN does.
// TRUE means the pane has something to show, be it the file or the message for result -1. An empty
// path fails after the record is attached.
BOOL CSSPreview::OpenFile(const std::string& path, const std::string& caption, int mode, std::uint16_t type) {
    if (m_pRecord || !GetSafeHwnd())
        return FALSE;
    m_pRecord = AttachPaneRecord(m_hWnd, &m_hRecord);
    if (!m_pRecord)
        return FALSE;
    PreviewData& r = *m_pRecord;
    ViewerContext* ctx = ViewerContextRecord();
    r.SheetViewState = 6;
    r.Zoom = 1;
    r.Scale = 1.0f;
    r.StatusBar = m_hStatusBar;
    if (ctx) {
        r.FileType = ctx->FileType;
    }
    // Kept apart from the record's FileType, which result -1 sets to 0; ID_REOPEN needs the type
    // that was asked for.
    m_nOpenType = type;
    if (path.empty())
        return FALSE;

    r.FileType = type;
    r.OpenMode = static_cast<std::int16_t>(mode);
    std::snprintf(r.FilePath, sizeof r.FilePath, "%s", path.c_str());
    std::snprintf(r.ThirdPath, sizeof r.ThirdPath, "%s", caption.c_str());
    SetWindowText(caption);
    if (mode == 2)
        std::snprintf(r.SecondPath, sizeof r.SecondPath, "%s", path.c_str());

    if (type == 501) {
        if (CreateWebBrowserPane(m_hWnd, r))
            return TRUE;
        r.FileType = 501;
    }

    r.SheetViewState = 5;
    // The bars come first: LayoutDrawingArea takes off the thickness only of bars that exist, and
    // Preview follows once the area is set.
    CreateScrollBars();
    if (ctx)
        ctx->FilePath[0] = 0;
    LayoutDrawingArea();
    r.CurrentSheet = 0;
    r.SheetCount = 0;
    r.SheetLayoutDone = 0;
    if (ctx && r.FileType == 402)
        ctx->SheetReaderState = -1;
    const int result = g_library->Preview(r.FileType, m_hWnd, r.FilePath);
    // The message stands in for the sheet and counts as opened. With FileType 0 the built-in
    // Preview does nothing on later repaints, so the file is not tried again.
    if (result == -1) {
        r.FileType = 0;
        r.ChildWindow.Clear();
        ShowMessage(kSheetProtectedText);
        return TRUE;
    }
    if (result == 1) {
        ShowStatusTexts();
        return TRUE;
    }
    return FALSE;
}

// In a 300 by 200 client with 16-pixel bars the horizontal one is 284 wide at y 184 and the
// vertical one 184 high at x 284. Lengths stay at least 1 when the client is smaller than a bar.
void CSSPreview::CreateScrollBars() {
    PreviewData& r = *m_pRecord;
    RECT client{0, 0, 0, 0};
    ::win::GetClientRect(m_hWnd, &client);
    const int bar = BarThickness();
    // The corner square between the two bars.
    if (HDC dc = GetDC(m_hWnd)) {
        HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        const RECT corner{client.right - bar, client.bottom - bar, client.right, client.bottom};
        FillRect(dc, &corner, face);
        DeleteObject(face);
        ReleaseDC(m_hWnd, dc);
    }
    r.HScrollBar = CreateWindowExA(0, "scrollbar", nullptr, WS_CHILD | WS_VISIBLE | SBS_HORZ, 0, client.bottom - bar,
                                   std::max<int>(client.right - bar, 1), bar, m_hWnd,
                                   reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kHScrollId)), nullptr, nullptr);
    r.VScrollBar = CreateWindowExA(0, "scrollbar", nullptr, WS_CHILD | WS_VISIBLE | SBS_VERT, client.right - bar, 0,
                                   bar, std::max<int>(client.bottom - bar, 1), m_hWnd,
                                   reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kVScrollId)), nullptr, nullptr);
}

// Uses the same geometry as CreateScrollBars, so a change to one belongs in both.
void CSSPreview::PlaceScrollBars() {
    PreviewData& r = *m_pRecord;
    RECT client{0, 0, 0, 0};
    ::win::GetClientRect(m_hWnd, &client);
    const int bar = BarThickness();
    if (r.VScrollBar)
        ::win::MoveWindow(r.VScrollBar, client.right - bar, 0, bar, std::max<int>(client.bottom - bar, 1), TRUE);
    if (r.HScrollBar)
        ::win::MoveWindow(r.HScrollBar, 0, client.bottom - bar, std::max<int>(client.right - bar, 1), bar, TRUE);
}

// A client 300 wide with a 16-pixel vertical bar gives DrawWidth 284. The shared context gets the
// same area, so run this after any change of bars or client size and before Preview.
void CSSPreview::LayoutDrawingArea() {
    PreviewData& r = *m_pRecord;
    RECT client{0, 0, 0, 0};
    ::win::GetClientRect(m_hWnd, &client);
    const int bar = BarThickness();
    r.DrawOriginX = 0;
    r.DrawOriginY = 0;
    r.DrawWidth = client.right - (r.VScrollBar ? bar : 0);
    r.DrawHeight = client.bottom - (r.HScrollBar ? bar : 0);
    if (ViewerContext* ctx = ViewerContextRecord()) {
        ctx->PreviewWidth = r.DrawWidth;
        ctx->PreviewHeight = r.DrawHeight;
        ctx->PreviewOriginX = 0;
        ctx->PreviewOriginY = 0;
    }
}

// Writes to the CStatusBar behind the record's handle or, when there is none, to the frame's
// status bar. An index past the last pane is ignored.
void CSSPreview::SetStatusPane(int index, const std::string& text) {
    auto* bar = dynamic_cast<CStatusBar*>(CWnd::FromHandle(m_pRecord->StatusBar));
    if (!bar) {
        SetFrameStatusText(m_pFrameStatus, index, text);
        return;
    }
    if (index >= bar->GetCount())
        return;
    bar->SetPaneText(index, text);
    // Id and style are read only to be written back unchanged with the new width, that of the
    // text.
    UINT id = 0, style = 0;
    int width = 0;
    bar->GetPaneInfo(index, id, style, width);
    const QFontMetrics metrics(bar->Bar() ? bar->Bar()->font() : QApplication::font());
    bar->SetPaneInfo(index, id, style, metrics.horizontalAdvance(QString::fromStdString(text)));
}

// Both numbers count from 0, and SheetCount is the last sheet's index: SheetCount 2 and
// CurrentSheet 0 show as 3 sheets, sheet 1. A path without a slash is shown whole.
void CSSPreview::ShowStatusTexts() {
    const char* path = m_pRecord->FilePath;
    const char* slash = std::strrchr(path, '/');
    SetStatusPane(0, slash ? slash + 1 : path);
    char text[64];
    std::snprintf(text, sizeof text, "Total sheet(s): %d ", m_pRecord->SheetCount + 1);
    SetStatusPane(1, text);
    std::snprintf(text, sizeof text, "Sheet: %d", m_pRecord->CurrentSheet + 1);
    SetStatusPane(2, text);
}

void CSSPreview::ShowMessage(const char* text) {
    DrawPaneMessage(m_hWnd, text);
}

// OnScroll keeps the first shown column and row at 0 or above, so -1 matches no position a sheet
// can be drawn at.
void CSSPreview::MarkLayoutStale() {
    m_pRecord->DrawnScrollX = -1;
    m_pRecord->DrawnScrollY = -1;
}

void CSSPreview::Redraw() {
    g_library->Preview(m_pRecord->FileType, m_hWnd, m_pRecord->FilePath);
}

void CSSPreview::OnPaint() {
    if (!m_pRecord)
        return;
    if (m_pRecord->FileType == 501) {
        PaintWebBrowserPane(*m_pRecord);
        return;
    }
    LayoutDrawingArea();
    MarkLayoutStale();
    Redraw();
}

void CSSPreview::OnSize(int width, int height) {
    if (!m_pRecord)
        return;
    if (m_pRecord->FileType == 501) {
        SizeWebBrowserPane(*m_pRecord, width, height);
        return;
    }
    PlaceScrollBars();
    MarkLayoutStale();
}

// code is the message's whole wParam: scroll code in the low 16 bits, thumb position in the high
// ones. The bar counts visible columns or rows, while first is an index that includes hidden ones;
// walk leads from one to the other. Without size tables the call does nothing.
void CSSPreview::OnScroll(UINT message, UINT code) {
    PreviewData& r = *m_pRecord;
    if (!r.ColumnWidths || !r.RowHeights)
        return;
    const bool horizontal = message == WM_HSCROLL;
    HWND bar = horizontal ? r.HScrollBar : r.VScrollBar;
    const std::int32_t* sizes = horizontal ? r.ColumnWidths : r.RowHeights;
    const int count = horizontal ? r.ColumnCount : r.RowCount;
    std::int32_t& first = horizontal ? r.ScrollX : r.ScrollY;
    const int lastShown = horizontal ? r.LastVisibleColumn : r.LastVisibleRow;
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(bar, SB_CTL, &info);
    // Entry i + 1 is column or row i (entry 0 is the origin); 0 is hidden.
    auto visible = [&](int i) { return i >= 0 && i < count && sizes[i + 1] != 0; };
    // Over `steps` visible indexes from `first`, never past the ends.
    auto walk = [&](int steps, bool forward, int& passed) {
        // From 3 with 4 and 5 hidden, one step forward gives 6. With nothing visible ahead it
        // stays where it is; backward it goes to 0, so hidden entries at the start are taken in
        // too.
        int at = first;
        passed = 0;
        while (passed < steps) {
            int next = forward ? at + 1 : at - 1;
            while (next >= 0 && next < count && !visible(next))
                next += forward ? 1 : -1;
            if (next < 0 || next >= count) {
                if (!forward)
                    at = 0;
                break;
            }
            at = next;
            ++passed;
        }
        return at;
    };
    // A page brings the last shown entry to the front: with 10 to 30 shown and none hidden it is
    // 20 steps and ends at 30.
    const int page = std::max(1, lastShown - first);
    int moved = 0;
    switch (code & 0xFFFF) {
    case SB_LINEUP: first = walk(1, false, moved); moved = -moved; break;
    case SB_LINEDOWN: first = walk(1, true, moved); break;
    case SB_PAGEUP: first = walk(page, false, moved); moved = -moved; break;
    case SB_PAGEDOWN: first = walk(page, true, moved); break;
    // With the bar at 5 and the thumb at 12 the view goes 7 visible entries forward. The bar takes
    // the full difference, so it ends where the thumb was put, within its range.
    case SB_THUMBPOSITION: {
        const int target = static_cast<int>(code >> 16);
        const int difference = target - info.nPos;
        int passed = 0;
        first = walk(std::abs(difference), difference > 0, passed);
        moved = difference;
        break;
    }
    default: return;
    }
    info.fMask = SIF_POS;
    // std::clamp needs an upper bound not below the lower one, which the inner max ensures.
    info.nPos = std::clamp(info.nPos + moved, info.nMin, std::max(info.nMin, info.nMax));
    SetScrollInfo(bar, SB_CTL, &info, TRUE);
    Redraw();
}

// Turns each displacement into a thumb message to the pane itself, so that OnScroll alone changes
// the first shown index and redraws. At either end of the range the position stays equal and
// nothing is sent.
void CSSPreview::OnScrollBy(int dx, int dy) {
    PreviewData& r = *m_pRecord;
    struct Axis {
        HWND bar;
        int displacement;
        UINT message;
    } axes[] = {{r.HScrollBar, dx, WM_HSCROLL}, {r.VScrollBar, dy, WM_VSCROLL}};
    for (const Axis& a : axes) {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        if (!a.bar || !a.displacement || !GetScrollInfo(a.bar, SB_CTL, &info))
            continue;
        const int position = std::clamp(info.nPos + a.displacement, 0, std::max(0, info.nMax));
        if (position != info.nPos)
            SendMessage(m_hWnd, a.message, static_cast<WPARAM>(SB_THUMBPOSITION | (position & 0xFFFF) << 16),
                        reinterpret_cast<LPARAM>(a.bar));
    }
}

void CSSPreview::OnMouseWheel(UINT keys, int delta) {
    if (!m_pRecord || (keys & (MK_SHIFT | MK_CONTROL)))
        return;
    PreviewData& r = *m_pRecord;
    // The steps are measured once, at the first turn: a bar with nMax 99 gives pages of 10.
    if (!m_bWheelSizes) {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        if (r.HScrollBar && GetScrollInfo(r.HScrollBar, SB_CTL, &info)) {
            m_nLineX = 1;
            m_nPageX = (info.nMax + 1) / 10;
        }
        if (r.VScrollBar && GetScrollInfo(r.VScrollBar, SB_CTL, &info)) {
            m_nLineY = 1;
            m_nPageY = (info.nMax + 1) / 10;
        }
        m_bWheelSizes = true;
    }
    // The horizontal bar gets the wheel only when there is no vertical one.
    const bool vertical = r.VScrollBar != nullptr;
    if (!vertical && !r.HScrollBar)
        return;
    const int line = vertical ? m_nLineY : m_nLineX;
    const int page = vertical ? m_nPageY : m_nPageX;
    const int lines = QApplication::wheelScrollLines();
    int displacement;
    if (lines < 0) {
        displacement = delta > 0 ? -page : page; // page-wise wheel scrolling
    } else {
        // A turn of 120 at 3 lines gives -3, towards the first row.
        displacement = -delta * lines / 120 * line;
        // With nMax below 9 the page is 0, and clamping to it would stop the wheel altogether.
        if (page > 0)
            displacement = std::clamp(displacement, -page, page);
    }
    OnScrollBy(vertical ? 0 : displacement, vertical ? displacement : 0);
}

// Wraps round: with SheetCount 2, sheet 2 is followed by 0. SheetLayoutDone is cleared before the
// redraw, as OpenFile does before its Preview call.
void CSSPreview::OnNextSheet() {
    PreviewData& r = *m_pRecord;
    r.CurrentSheet = r.CurrentSheet >= r.SheetCount ? 0 : r.CurrentSheet + 1;
    char text[32];
    std::snprintf(text, sizeof text, "Sheet: %d", r.CurrentSheet + 1);
    SetStatusPane(2, text);
    r.SheetLayoutDone = 0;
    Redraw();
}

void CSSPreview::OnPreviousSheet() {
    PreviewData& r = *m_pRecord;
    r.CurrentSheet = r.CurrentSheet <= 0 ? r.SheetCount : r.CurrentSheet - 1;
    char text[32];
    std::snprintf(text, sizeof text, "Sheet: %d", r.CurrentSheet + 1);
    SetStatusPane(2, text);
    r.SheetLayoutDone = 0;
    Redraw();
}

// Only the sign of step counts, and 0 enlarges. State 5 is set by OpenFile after the browser
// branch, so a browser pane does not zoom.
void CSSPreview::OnZoom(int step) {
    if (!m_pRecord || m_pRecord->SheetViewState != 5)
        return;
    m_pRecord->Zoom += step < 0 ? -1 : 1;
    MarkLayoutStale();
    Redraw();
}

void CSSPreview::OnFind() {
    if (!m_pRecord || m_pRecord->FileType == 501)
        return;
    CFindTextDlg dialog(m_hWnd);
    if (dialog.DoModal() == IDOK)
        Search();
}

// Works in two stages: FindText answers through FindHit whether there is a match, then Position
// looks for its cell, which is read from FoundRow and FoundColumn. The view is scrolled only when
// that cell lies outside the shown range.
void CSSPreview::Search() {
    PreviewData& r = *m_pRecord;
    if (!r.ColumnWidths || !r.RowHeights)
        return;
    auto notFound = [this] {
        MessageBeep(MB_ICONEXCLAMATION);
        MessageBox(m_hWnd, kSearchNotFoundText, "", MB_OK | MB_ICONEXCLAMATION);
    };
    // Cleared first, so that a hit left by the previous search is not taken for a new one.
    r.FindHit = 0;
    g_library->FindText(m_hWnd, r.UseSecondPath ? r.SecondPath : r.FilePath);
    if (!r.FindHit) {
        notFound();
        return;
    }
    // Inverting the same strips a second time brings the old pixels back. The side strips leave
    // out 3 pixels at top and bottom so that no corner is inverted twice: a height of 40 gives
    // sides of 34.
    if (r.TrackRect.right > r.TrackRect.left && r.TrackRect.bottom > r.TrackRect.top) {
        if (HDC dc = GetDC(m_hWnd)) {
            IntersectClipRect(dc, r.DrawOriginX, r.DrawOriginY, r.DrawOriginX + r.DrawWidth,
                              r.DrawOriginY + r.DrawHeight);
            g_library->SetFrameOffset(m_hWnd, dc);
            const RECT& t = r.TrackRect;
            const int w = t.right - t.left, h = t.bottom - t.top;
            PatBlt(dc, t.left, t.top, w, 3, DSTINVERT);
            PatBlt(dc, t.left, t.bottom - 3, w, 3, DSTINVERT);
            PatBlt(dc, t.left, t.top + 3, 3, h - 6, DSTINVERT);
            PatBlt(dc, t.right - 3, t.top + 3, 3, h - 6, DSTINVERT);
            ReleaseDC(m_hWnd, dc);
        }
    }
    // Row -1 means start at the first cell; otherwise go on one column past the last hit, so that
    // the same cell is not found at once again.
    if (r.SearchRow == -1)
        r.SearchColumn = r.SearchRow = 0;
    else
        ++r.SearchColumn;
    const bool fromFirst = r.SearchColumn == 0 && r.SearchRow == 0;
    int found = IsSheet(r.FileType) ? g_library->Position(r.FileType, m_hWnd, r.FilePath) : 0;
    // Nothing up to the end: try once more from the first cell, unless the search began there.
    if (!found && !fromFirst && IsSheet(r.FileType)) {
        r.SearchColumn = r.SearchRow = 0;
        found = g_library->Position(r.FileType, m_hWnd, r.FilePath);
    }
    if (!found) {
        notFound();
        return;
    }
    if (r.FoundRow < r.ScrollY || r.FoundRow > r.LastVisibleRow) {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
        GetScrollInfo(r.VScrollBar, SB_CTL, &info);
        // A thumb move counts visible rows; the bar stands on the first shown row.
        const int visibleBefore = [&] {
            int n = 0;
            // For row 6 with rows 2 and 3 hidden the count is 4, the bar's position for that row.
            for (int i = 0; i < r.FoundRow && i < r.RowCount; ++i)
                n += r.RowHeights[i + 1] != 0;
            return n;
        }();
        OnScroll(WM_VSCROLL, SB_THUMBPOSITION | static_cast<UINT>(visibleBefore & 0xFFFF) << 16);
    } else if (r.FoundColumn < r.ScrollX || r.FoundColumn > r.LastVisibleColumn) {
        const int visibleBefore = [&] {
            int n = 0;
            for (int i = 0; i < r.FoundColumn && i < r.ColumnCount; ++i)
                n += r.ColumnWidths[i + 1] != 0;
            return n;
        }();
        OnScroll(WM_HSCROLL, SB_THUMBPOSITION | static_cast<UINT>(visibleBefore & 0xFFFF) << 16);
    }
    r.SearchColumn = r.FoundColumn;
    r.SearchRow = r.FoundRow;
    Redraw();
}

// TRUE means the id is known, even when it comes out disabled; for other ids enabled is left as it
// was.
BOOL CSSPreview::OnUpdateCommand(UINT id, BOOL& enabled) {
    const PreviewData* r = m_pRecord;
    switch (id) {
    case ID_NEXT_SHEET:
    // SheetCount is the last index, so 0 means a single sheet and nothing to switch to.
    case ID_PREVIOUS_SHEET: enabled = r && r->SheetCount != 0; return TRUE;
    case ID_DECREASE_FONT:
    case ID_INCREASE_FONT: enabled = r && r->SheetViewState == 5; return TRUE;
    case ID_EDIT_FIND: enabled = r && r->FileType != 501; return TRUE;
    case ID_RELOAD: enabled = r != nullptr; return TRUE;
    case ID_PRINT:
    case ID_COPY: enabled = r && IsSheet(r->FileType); return TRUE;
    case ID_NEW_HEX:
    case ID_OPEN_ASSOCIATED: enabled = r != nullptr; return TRUE;
    default: return FALSE;
    }
}

void CSSPreview::OnContextMenu(POINT screen) {
    if (!m_pRecord)
        return;
    static const std::vector<PaneMenuItem> kItems{{ID_NEW_HEX, "New Hex Window"},
                                                  {ID_OPEN_ASSOCIATED, "Open Associated Application"},
                                                  {ID_COPY, "Copy"},
                                                  {ID_NEXT_SHEET, "Next Sheet"},
                                                  {ID_PREVIOUS_SHEET, "Previous Sheet"}};
    RunPaneMenu(GetWidget(), m_hWnd, kContextMenuId, kItems,
                [this](UINT id) {
                    // Starts as enabled because OnUpdateCommand does not write it for an unknown
                    // id.
                    BOOL enabled = TRUE;
                    OnUpdateCommand(id, enabled);
                    return enabled != FALSE;
                },
                screen);
}

// TRUE ends the message in WindowProc, FALSE hands it on to the base class.
BOOL CSSPreview::OnCommand(UINT id) {
    if (!m_pRecord)
        return FALSE;
    switch (id) {
    case ID_NEXT_SHEET: OnNextSheet(); return TRUE;
    case ID_PREVIOUS_SHEET: OnPreviousSheet(); return TRUE;
    case ID_DECREASE_FONT: OnZoom(-1); return TRUE;
    case ID_INCREASE_FONT: OnZoom(+1); return TRUE;
    case ID_EDIT_FIND: OnFind(); return TRUE;
    case ID_PRINT:
        if (IsSheet(m_pRecord->FileType))
            m_hPrintDialog = PrintPaneFile(m_hWnd, *m_pRecord, 3);
        return TRUE;
    case ID_COPY:
        if (lumen::Library::Load())
            lumen::Library::Get<24>()(m_hWnd);
        return TRUE;
    case ID_NEW_HEX: OpenPaneInHexWindow(*m_pRecord); return TRUE;
    case ID_OPEN_ASSOCIATED: ShellOpenFile(m_pRecord->FilePath); return TRUE;
    case ID_RELOAD:
        // The reopening is posted, so it runs after this command has returned. The record stays
        // attached until then because ID_REOPEN takes the path, caption and mode from it.
        Close();
        m_bReloadPending = true;
        PostMessage(m_hWnd, WM_COMMAND, ID_REOPEN, 0);
        return TRUE;
    case ID_REOPEN: {
        if (!m_bReloadPending)
            return TRUE;
        m_bReloadPending = false;
        // Copied before the detach, as the texts live in the record. The detach must come before
        // OpenFile, which refuses a pane that has a record.
        const std::string path = m_pRecord->FilePath, caption = m_pRecord->ThirdPath;
        const int mode = m_pRecord->OpenMode;
        DetachPaneRecord(m_hWnd, &m_hRecord, &m_pRecord);
        OpenFile(path, caption, mode, m_nOpenType);
        return TRUE;
    }
    default: return FALSE;
    }
}

LRESULT CSSPreview::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE: {
        const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        // The bars move to the new edges first; the paint after it then measures the area and
        // draws.
        OnSize(LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam)));
        // A resized pane is painted again, on its new drawing area.
        OnPaint();
        return result;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (m_pRecord)
            OnScroll(message, static_cast<UINT>(wParam));
        return 0;
    case WM_COMMAND:
        if (OnCommand(LOWORD(wParam)))
            return 0;
        break;
    default: break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// Frees what the record's fields hold but leaves the record attached, which it needs. The fields
// are cleared because the destructor may call this again before ID_REOPEN runs, and because
// OnScroll and Search take null tables as nothing to work on.
void CSSPreview::Close() {
    PreviewData& r = *m_pRecord;
    ReleaseSecondPath(r);
    if (r.FileType == 501)
        CloseWebBrowserPane(r);
    // The field holds a global memory handle as a number.
    if (r.TypeData.value) {
        GlobalFree(reinterpret_cast<HGLOBAL>(r.TypeData.value));
        r.TypeData.Clear();
    }
    // The sheet readers allocate the size tables on the process heap.
    std::free(r.ColumnWidths);
    std::free(r.RowHeights);
    r.ColumnWidths = nullptr;
    r.RowHeights = nullptr;
}
