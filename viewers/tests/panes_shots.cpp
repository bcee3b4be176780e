// The web-browser pane and the spreadsheet pane side by side in one window,
// for trying them under a real X server: the sheet pane runs on a stand-in
// that draws the first shown row and column and a grid, so scrolling shows.
// Usage: panes-shots <page.htm> <output folder> [stay]
#include <cstdio>
#include <string>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "core/app.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/scrollbarcontrol.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/viewercontext.h"
#include "viewers/sspreview.h"
#include "viewers/webbrowser.h"

namespace {

using namespace win;

// The table arrays hold one entry more than these counts, because entry 0 is the origin and item n
// sits at n + 1.
constexpr int kColumns = 12, kRows = 60;

class StandInSheets : public SheetPaneLibrary {
public:
    // Finds the pane's record through the window's user data, fills in the sheet's dimensions on
    // the first call, then repaints from ScrollX and ScrollY and writes the last visible column
    // and row back. The type and path arguments are ignored, so any file gives the same cells.
    int Preview(std::uint16_t, HWND pane, const char*) override {
        auto* r = reinterpret_cast<PreviewData*>(GetWindowLongPtrA(pane, GWLP_USERDATA));
        // A null ColumnWidths marks a record not yet set up; later calls skip this block, so a
        // repaint neither allocates again nor resets the bar ranges.
        if (!r->ColumnWidths) {
            r->ColumnWidths = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * (kColumns + 1)));
            r->RowHeights = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * (kRows + 1)));
            // Column D (index 3) gets width 0, which makes it a hidden column for the drawing loop
            // to skip.
            for (int c = 0; c < kColumns; ++c)
                r->ColumnWidths[c + 1] = c == 3 ? 0 : 70; // entry 0 the origin
            for (int i = 0; i < kRows; ++i)
                r->RowHeights[i + 1] = 20;
            r->ColumnWidths[0] = r->RowHeights[0] = 0;
            r->ColumnCount = kColumns;
            r->RowCount = kRows;
            SCROLLINFO h{sizeof(SCROLLINFO), SIF_RANGE, 0, kColumns - 2, 0, 0, 0};
            SetScrollInfo(r->HScrollBar, SB_CTL, &h, TRUE);
            SCROLLINFO v{sizeof(SCROLLINFO), SIF_RANGE, 0, kRows - 1, 0, 0, 0};
            SetScrollInfo(r->VScrollBar, SB_CTL, &v, TRUE);
        }
        HDC dc = GetDC(pane);
        PatBlt(dc, 0, 0, r->DrawWidth, r->DrawHeight, WHITENESS);
        int y = 0, row = r->ScrollY;
        for (; row < kRows && y < r->DrawHeight; ++row, y += 20) {
            int x = 0;
            for (int c = r->ScrollX; c < kColumns && x < r->DrawWidth; ++c) {
                // x moves on only for drawn columns, so a hidden one leaves no gap: with ScrollX
                // 2, C is drawn at x 0 and E at x 70.
                if (!r->ColumnWidths[c + 1])
                    continue;
                char text[16];
                std::snprintf(text, sizeof text, "%c%d", 'A' + c, row + 1);
                TextOutA(dc, x + 4, y + 3, text, static_cast<int>(std::strlen(text)));
                PatBlt(dc, x + 69, y, 1, 20, BLACKNESS);
                r->LastVisibleColumn = c;
                x += 70;
            }
            PatBlt(dc, 0, y + 19, r->DrawWidth, 1, BLACKNESS);
        }
        // The loop ends one past the last drawn row, and a partly cut row counts as visible:
        // ScrollY 5 and DrawHeight 90 draw rows 5 to 9, so this stores 9.
        r->LastVisibleRow = row - 1;
        ReleaseDC(pane, dc);
        return 1;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    InitGuiThread(argc, argv);
    ViewerContext context{};
    g_pViewerContext = &context;
    StandInSheets sheets;
    // Set before the sheet is opened, and cleared again before main returns, since the pointer
    // refers to a local object.
    SetSheetPaneLibrary(&sheets);

    CWnd window;
    window.Attach(new QWidget, WindowKind::TopLevel);
    window.GetWidget()->setWindowTitle("Preview panes");
    window.GetWidget()->resize(820, 360);
    window.GetWidget()->show();

    CWnd webHost;
    webHost.Attach(new QWidget(window.GetWidget()));
    webHost.GetWidget()->setGeometry(0, 0, 400, 360);
    webHost.GetWidget()->show();
    PreviewData web{};
    web.Zoom = 1;
    // A path longer than the field is cut to fit and still ends in a null.
    std::snprintf(web.FilePath, sizeof web.FilePath, "%s", argv[1]);
    CreateWebBrowserPane(webHost.m_hWnd, web);
    ZoomWebBrowserPane(web, +1);
    ZoomWebBrowserPane(web, +1);

    CSSPreview sheet;
    sheet.Create(window.m_hWnd);
    sheet.GetWidget()->setGeometry(410, 0, 410, 360);
    sheet.GetWidget()->show();
    sheet.OpenFile("/tmp/harbour-dues.wk1", "harbour-dues.wk1", 0, 400);
    for (int i = 0; i < 2; ++i)
        SendMessage(sheet.m_hWnd, WM_VSCROLL, SB_PAGEDOWN, 0);
    // SB_LINEDOWN has the same value as SB_LINERIGHT, so each message asks for one column to the
    // right.
    SendMessage(sheet.m_hWnd, WM_HSCROLL, SB_LINEDOWN, 0);
    SendMessage(sheet.m_hWnd, WM_HSCROLL, SB_LINEDOWN, 0);

    const std::string out = argv[2];
    const bool stay = argc > 3;
    // The timer can fire only once exec() runs, which gives both panes 800 ms of event handling
    // before the grab. The lambda refers to main's locals, which outlive the event loop. With a
    // third argument the picture is still saved, but the window stays open.
    QTimer::singleShot(800, [&] {
        window.GetWidget()->grab().save(QString::fromStdString(out + "/panes.png"));
        if (!stay)
            QApplication::quit();
    });
    const int result = QApplication::exec();
    CloseWebBrowserPane(web);
    SetSheetPaneLibrary(nullptr);
    g_pViewerContext = nullptr;
    return result;
}
