// The spreadsheet pane against the sheet readers' stand-in: the double of
// lumen/tests answers the search's text, and a grid of cells on top of it
// plays the reader's part of the record (column widths and row heights with
// hidden ones, the last shown cells, the bars' ranges, the cell search from
// the record's start cell). The pane reaches it through the library's own
// in-process routines, as the exports would.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>

#include "core/app.h"
#include "filemanager/services.h"
#include "lumen/lumen32.h"
#include "lumen/sheetreaders.h"
#include "lumen/sheetservices.h"
#include "lumen/tests/sheetdouble.h"
#include "lumen/textsearch.h"
#include "platform/base/keystate.h"
#include "platform/base/modal.h"
#include "platform/ui/controlbars.h"
#include "platform/ui/framewnd.h"
#include "platform/ui/messagebeep.h"
#include "platform/ui/scrollbarcontrol.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "shared/viewercontext.h"
#include "tests/fakes/fakes.h"
#include "viewers/tests/printfileshook.h"
#include "viewers/findtextdlg.h"
#include "viewers/sspreview.h"

namespace {

using namespace win;

// Safe to call from each test: the first call makes the application object and later ones return
// at once. A platform already chosen in the environment is kept.
void EnsureGui() {
    if (QApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static because Qt refers to argc and argv for the whole life of the application object.
    static int argc = 1;
    static char name[] = "panes_tests";
    static char* argv[] = {name, nullptr};
    InitGuiThread(argc, argv);
}

// kShown is the number of visible cells that fit along either axis, whatever the pane's real size.
constexpr int kColumns = 8, kRows = 30, kShown = 5;

// 8 x 30 cells, columns 2 and 3 hidden, rows 26 to 29 hidden; five visible
// rows and columns fit the pane.
class Grid : public hrbl::testing::SheetDouble {
public:
    // The base class is initialised first, so Join reads the cells before they are moved into the
    // member. The grid then installs itself as the library's sheet services, and whoever installs
    // others later replaces it.
    explicit Grid(std::vector<std::string> cells) : SheetDouble(Join(cells)), m_cells(std::move(cells)) {
        lumen::SetSheetServices(this);
    }
    int sheetsDrawn = 0;
    int lastSheet = -1;

    // Called for each drawing of the pane. The first call lays out the sheet, and every call works
    // out the last shown cells for the current scroll position. Returns 1 when drawn, 0 without a
    // record and -1 for a protected workbook.
    int PreviewFile(lumen::SheetFormat, HWND window, const char* path) override {
        PreviewData* r = RecordOf(window);
        if (!r)
            return 0;
        if (std::strstr(path, "protected"))
            return -1;
        // The width array doubles as the mark that the layout is done. Without this check each
        // redraw would allocate again and set the bars back to position 0.
        if (!r->ColumnWidths) {
            // As the readers lay them out: entry 0 the origin, entry i + 1
            // the cumulative edge after column or row i, 0 when hidden.
            r->ColumnWidths = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * (kColumns + 1)));
            r->RowHeights = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * (kRows + 1)));
            r->ColumnWidths[0] = r->RowHeights[0] = 0;
            // With columns 2 and 3 hidden the entries after the origin are 64, 128, 0, 0, 192,
            // 256, 320 and 384. A hidden column does not advance the edge, so the next visible one
            // starts where the last ended.
            for (int c = 0, edge = 0; c < kColumns; ++c)
                r->ColumnWidths[c + 1] = c == 2 || c == 3 ? 0 : (edge += 64);
            // Rows 0 to 25 get the edges 18 to 468, and the four hidden ones at the end get 0.
            for (int i = 0, edge = 0; i < kRows; ++i)
                r->RowHeights[i + 1] = i >= 26 ? 0 : (edge += 18);
            r->ColumnCount = kColumns;
            r->RowCount = kRows;
            // This is the index of the last sheet, not the number of sheets: 2 means sheets 0, 1
            // and 2, and the status bar shows a total of 3.
            r->SheetCount = 2;
            // The bars count visible cells only: six columns give positions 0 to 5, and 26 rows
            // give 0 to 25.
            SetRange(r->HScrollBar, kColumns - 2);
            SetRange(r->VScrollBar, kRows - 4);
        }
        r->LastVisibleColumn = LastShown(r->ColumnWidths, kColumns, r->ScrollX);
        r->LastVisibleRow = LastShown(r->RowHeights, kRows, r->ScrollY);
        ++sheetsDrawn;
        // Kept apart from the record so that a test can tell a sheet that was really drawn from
        // one that was merely selected.
        lastSheet = r->CurrentSheet;
        return 1;
    }
    // Walks the cells row by row from the record's start cell, which is itself included, to the
    // end of the sheet. It does not wrap; starting again from the top is left to the pane.
    int FindPosition(lumen::SheetFormat, HWND window, const char*) override {
        PreviewData* r = RecordOf(window);
        const char* text = lumen::State().context->SearchText;
        // Cells are numbered along the rows, so column 5 of row 12 is 12 * 8 + 5 = 101, and 101 %
        // 8 and 101 / 8 give both back. A start column of 8, one past the last, becomes column 0
        // of the next row by itself.
        for (int i = r->SearchRow * kColumns + r->SearchColumn; i < kColumns * kRows; ++i) {
            // Cells beyond the end of the list count as empty, so a grid made without any finds
            // nothing.
            const bool holds = i < static_cast<int>(m_cells.size()) && !m_cells[i].empty() &&
                               m_cells[i].find(text) != std::string::npos;
            if (holds) {
                r->FoundColumn = static_cast<std::int16_t>(i % kColumns);
                r->FoundRow = static_cast<std::int16_t>(i / kColumns);
                return 1;
            }
        }
        return 0;
    }

private:
    // The pane keeps its record in the window's user data; a window without one gives null.
    static PreviewData* RecordOf(HWND window) {
        return reinterpret_cast<PreviewData*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    }
    // The tab after each cell keeps search text from matching across two neighbours.
    static std::string Join(const std::vector<std::string>& cells) {
        std::string all;
        for (const std::string& c : cells)
            all += c + "\t";
        return all;
    }
    // No page size is set, so the thumb can reach the last position itself.
    static void SetRange(HWND bar, int visible) {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_POS, 0, visible - 1, 0, 0, 0};
        SetScrollInfo(bar, SB_CTL, &info, TRUE);
    }
    // Counts up to five visible cells from the first one on. From column 0 these are 0, 1, 4, 5
    // and 6, so the result is 6; from column 7 only 7 is left. If nothing from there on is
    // visible, the first cell itself is returned.
    static int LastShown(const std::int32_t* sizes, int count, int first) {
        int last = first, seen = 0;
        // Entry 0 is the origin, so cell i is judged by entry i + 1, and 0 there means hidden.
        for (int i = first; i < count && seen < kShown; ++i)
            if (sizes[i + 1]) {
                last = i;
                ++seen;
            }
        return last;
    }
    std::vector<std::string> m_cells;
};

// The library's routines in this process, where the double is installed.
class InProcess : public SheetPaneLibrary {
public:
    int Preview(std::uint16_t type, HWND pane, const char* path) override {
        // A type outside 400 to 403 is turned away before the grid sees it, and this 0 is what
        // makes opening such a file fail.
        return type >= 400 && type <= 403 ? lumen::Sheets().PreviewFile(Format(type), pane, path) : 0;
    }
    int Position(std::uint16_t type, HWND pane, const char* path) override {
        return lumen::Sheets().FindPosition(Format(type), pane, path);
    }
    void FindText(HWND pane, const char* path) override { lumen::FindTextinFile(pane, path); }
    void SetFrameOffset(HWND pane, HDC dc) override { lumen::Sheets().SetFrameOffset(pane, dc); }

private:
    // 401 and 402 have readers of their own; the other types that Preview lets through, 400 and
    // 403, share the third.
    static lumen::SheetFormat Format(std::uint16_t type) {
        return type == 401 ? lumen::SheetFormat::Excel : type == 402 ? lumen::SheetFormat::Quattro
                                                                      : lumen::SheetFormat::Lotus123;
    }
};

// A pane in a shown host window of 400 x 300, with the grid behind it. The globals point into this
// object, so a second fixture takes them over from the first, and destroying either one clears
// them.
struct Fixture {
    explicit Fixture(std::vector<std::string> cells = {}) : grid(std::move(cells)) {
        EnsureGui();
        g_pViewerContext = &context;
        // The pane and the library each have their own pointer to the context. Both must lead to
        // the same record, or search text set by one would not reach the other.
        lumen::State().context = &context;
        SetSheetPaneLibrary(&library);
        host.Attach(new QWidget, WindowKind::TopLevel);
        host.GetWidget()->resize(400, 300);
        host.GetWidget()->show();
        EXPECT_TRUE(pane.Create(host.m_hWnd));
        // The size is set before any file is opened, because the drawing area is measured against
        // it.
        pane.GetWidget()->resize(400, 300);
        pane.GetWidget()->show();
    }
    ~Fixture() {
        // The globals are cleared before the members go, so the pane's destructor runs without a
        // context. Tests that need it for closing call Close themselves.
        SetSheetPaneLibrary(nullptr);
        g_pViewerContext = nullptr;
        lumen::State().context = nullptr;
    }
    PreviewData& R() { return *pane.Record(); }
    // Reads the position from the bar itself, not from the record, so that the tests can check
    // that the two agree.
    int BarPos(HWND bar) {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
        GetScrollInfo(bar, SB_CTL, &info);
        return info.nPos;
    }
    // The order of the members matters: they are destroyed from the last to the first, so the pane
    // goes before its host, and both before the library, the grid and the context.
    ViewerContext context{};
    Grid grid;
    InProcess library;
    CWnd host;
    CSSPreview pane;
};

TEST(SpreadsheetPane, OpensWithItsScrollBarChildren) {
    Fixture f;
    ASSERT_TRUE(f.pane.OpenFile("/data/tides.xls", "tides.xls", 0, 401));
    EXPECT_EQ(f.R().SheetViewState, 5);
    ASSERT_NE(f.R().HScrollBar, nullptr);
    ASSERT_NE(f.R().VScrollBar, nullptr);
    EXPECT_EQ(GetDlgItem(f.pane.m_hWnd, CSSPreview::kHScrollId), f.R().HScrollBar);
    EXPECT_EQ(GetDlgItem(f.pane.m_hWnd, CSSPreview::kVScrollId), f.R().VScrollBar);
    EXPECT_STRCASEEQ(WindowClassName(f.R().VScrollBar), "scrollbar");
    // Opening draws the sheet once; creating the bars must not cause a second drawing.
    EXPECT_EQ(f.grid.sheetsDrawn, 1);
    // The drawing area ends at the bars.
    EXPECT_LT(f.R().DrawWidth, 400);
    EXPECT_LT(f.R().DrawHeight, 300);
    EXPECT_EQ(f.context.PreviewWidth, f.R().DrawWidth);
    // A second open of the same pane fails and changes nothing.
    EXPECT_FALSE(f.pane.OpenFile("/data/other.xls", "other.xls", 0, 401));
    EXPECT_STREQ(f.R().FilePath, "/data/tides.xls");
}

TEST(SpreadsheetPane, ProtectedWorkbookShowsItsMessageAndOpens) {
    Fixture f;
    ASSERT_TRUE(f.pane.OpenFile("/data/protected.xls", "protected.xls", 0, 401));
    // The file type is cleared although the open succeeded, so the pane no longer counts as
    // showing a sheet.
    EXPECT_EQ(f.R().FileType, 0);
    const QImage shown = WindowBackBuffer(f.pane.m_hWnd);
    // Black text on white on the bottom line, nothing above it.
    bool textAtBottom = false, textAbove = false;
    // Sorts each black pixel by height: the last 20 rows hold the message, and anything black
    // above them would be part of a sheet or a misplaced text.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < 300; ++x)
            if ((shown.pixel(x, y) & 0xFFFFFF) == 0)
                (y >= shown.height() - 20 ? textAtBottom : textAbove) = true;
    EXPECT_TRUE(textAtBottom);
    EXPECT_FALSE(textAbove);
    // A type the pane does not serve fails.
    Fixture g;
    EXPECT_FALSE(g.pane.OpenFile("/data/notes.txt", "notes.txt", 0, 560));
}

TEST(SpreadsheetPane, ScrollingMovesOverVisibleCellsOnly) {
    // For a thumb step the high word of code carries the target position, as Windows packs it: 23
    // << 16 asks for position 23.
    struct Step {
        UINT message;
        UINT code;
        int first; // ScrollX or ScrollY afterwards
        int bar;   // the bar's position afterwards
    };
    // A page moves as many visible cells as lie between the first and last shown, so the last row
    // shown becomes the first. Rows 0 to 4 lead to 4, then 4 to 8 lead to 8. From 23 only 23, 24
    // and 25 remain, so the page goes two rows to 25 and stays there.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"columns 2 and 3 are skipped by lines and pages",
         {{WM_HSCROLL, SB_LINEDOWN, 1, 1},
          {WM_HSCROLL, SB_LINEDOWN, 4, 2},
          {WM_HSCROLL, SB_LINEUP, 1, 1},
          {WM_HSCROLL, SB_LINEUP, 0, 0},
          {WM_HSCROLL, SB_LINEUP, 0, 0},
          // Last shown from 0 is column 6 (0, 1, 4, 5, 6): six steps, stopped at the end.
          {WM_HSCROLL, SB_PAGEDOWN, 7, 5},
          // From the end only column 7 shows: back one step.
          {WM_HSCROLL, SB_PAGEUP, 6, 4}}},
        {"page down stops at the last visible row",
         {{WM_VSCROLL, SB_PAGEDOWN, 4, 4},
          {WM_VSCROLL, SB_PAGEDOWN, 8, 8},
          {WM_VSCROLL, SB_THUMBPOSITION | 23u << 16, 23, 23},
          {WM_VSCROLL, SB_PAGEDOWN, 25, 25},
          {WM_VSCROLL, SB_PAGEDOWN, 25, 25},
          {WM_VSCROLL, SB_LINEDOWN, 25, 25},
          {WM_VSCROLL, SB_LINEUP, 24, 24},
          {WM_VSCROLL, SB_THUMBPOSITION | 2u << 16, 2, 2},
          {WM_VSCROLL, SB_ENDSCROLL, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a pane of its own, so its steps start from cell 0.
        Fixture f;
        ASSERT_TRUE(f.pane.OpenFile("/data/tides.wk1", "tides.wk1", 0, 400));
        for (const Step& s : c.steps) {
            // The message is handled before SendMessage returns, so the record can be read
            // straight away.
            SendMessage(f.pane.m_hWnd, s.message, s.code, 0);
            const bool h = s.message == WM_HSCROLL;
            EXPECT_EQ(h ? f.R().ScrollX : f.R().ScrollY, s.first) << "code " << (s.code & 0xFFFF);
            // The cell and the bar part ways once hidden cells are passed: column 4 is position 2,
            // since 2 and 3 do not count.
            EXPECT_EQ(f.BarPos(h ? f.R().HScrollBar : f.R().VScrollBar), s.bar) << "code " << (s.code & 0xFFFF);
        }
    }
}

TEST(SpreadsheetPane, WheelScrollsRowsUnlessShiftOrCtrl) {
    Fixture f;
    ASSERT_TRUE(f.pane.OpenFile("/data/tides.wk1", "tides.wk1", 0, 400));
    // With either key held the wheel is not for the rows, so the first row must stay where it is.
    f.pane.OnMouseWheel(MK_SHIFT, -120);
    f.pane.OnMouseWheel(MK_CONTROL, -120);
    EXPECT_EQ(f.R().ScrollY, 0);
    // Three lines a notch, at most a page (a tenth of the bar's 26 positions).
    const int lines = std::min(QApplication::wheelScrollLines(), 2);
    // A tenth of 26 positions is 2, so a setting of three lines still moves only two rows.
    f.pane.OnMouseWheel(0, -120);
    EXPECT_EQ(f.R().ScrollY, lines);
    f.pane.OnMouseWheel(0, 120);
    EXPECT_EQ(f.R().ScrollY, 0);
}

TEST(SpreadsheetPane, SheetsWrapBothWaysAndZoomIsUnbounded) {
    Fixture f;
    CFrameWnd frame;
    ASSERT_TRUE(frame.Create(nullptr, "Sheets"));
    CStatusBar status;
    ASSERT_TRUE(status.Create(&frame));
    const UINT ids[] = {ID_SEPARATOR, 1, 2};
    ASSERT_TRUE(status.SetIndicators(ids, 3));
    // A second pane in the same host that is given a status bar, which the fixture's own pane does
    // not have.
    CSSPreview pane;
    ASSERT_TRUE(pane.Create(f.host.m_hWnd, status.GetSafeHwnd()));
    ASSERT_TRUE(pane.OpenFile("/data/book.wb1", "book.wb1", 0, 402));
    EXPECT_EQ(status.GetPaneText(0), "book.wb1");
    // The total is the last sheet's index plus one, and the trailing space belongs to the text.
    EXPECT_EQ(status.GetPaneText(1), "Total sheet(s): 3 ");
    // The status bar counts sheets from 1, while CurrentSheet counts from 0.
    EXPECT_EQ(status.GetPaneText(2), "Sheet: 1");
    SendMessage(pane.m_hWnd, WM_COMMAND, CSSPreview::ID_NEXT_SHEET, 0);
    EXPECT_EQ(status.GetPaneText(2), "Sheet: 2");
    pane.Close();
    ASSERT_TRUE(f.pane.OpenFile("/data/book.wb1", "book.wb1", 0, 402));

    EXPECT_EQ(f.context.SheetReaderState, -1);
    BOOL enabled = FALSE;
    EXPECT_TRUE(f.pane.OnUpdateCommand(CSSPreview::ID_NEXT_SHEET, enabled));
    EXPECT_TRUE(enabled);
    // Forward from sheet 0 goes to 1, 2 and back to 0; backward from 0 goes to 2 and then 1.
    const struct {
        UINT command;
        int sheet;
    } steps[] = {{CSSPreview::ID_NEXT_SHEET, 1}, {CSSPreview::ID_NEXT_SHEET, 2}, {CSSPreview::ID_NEXT_SHEET, 0},
                 {CSSPreview::ID_PREVIOUS_SHEET, 2}, {CSSPreview::ID_PREVIOUS_SHEET, 1}};
    for (const auto& s : steps) {
        SendMessage(f.pane.m_hWnd, WM_COMMAND, s.command, 0);
        EXPECT_EQ(f.R().CurrentSheet, s.sheet);
        // The record alone could change without a redraw, so the sheet that the grid drew last is
        // checked too.
        EXPECT_EQ(f.grid.lastSheet, s.sheet);
    }
    for (int i = 0; i < 3; ++i)
        SendMessage(f.pane.m_hWnd, WM_COMMAND, CSSPreview::ID_DECREASE_FONT, 0);
    // Zoom starts at 1, and three steps down pass through 0 and -1 to -2 with no lower stop.
    EXPECT_EQ(f.R().Zoom, -2);
    SendMessage(f.pane.m_hWnd, WM_COMMAND, CSSPreview::ID_INCREASE_FONT, 0);
    EXPECT_EQ(f.R().Zoom, -1);
}

TEST(SpreadsheetPane, FindGoesOneColumnOnAndWrapsOnce) {
    std::vector<std::string> cells(kColumns * kRows);
    cells[0 * kColumns + 0] = "Tide high";
    cells[0 * kColumns + 4] = "Tide low";
    cells[12 * kColumns + 5] = "Tide table";
    cells[3 * kColumns + 1] = "Berth";
    Fixture f(cells);
    ASSERT_TRUE(f.pane.OpenFile("/data/tides.xls", "tides.xls", 0, 401));
    // Together with the old text below, this leaves the state of an earlier search, which the new
    // one must replace.
    f.R().SearchRow = -1;
    std::snprintf(f.context.SearchText, sizeof f.context.SearchText, "%s", "Berth");
    // The answer has to be queued before OnFind, because the dialog runs modally inside that call.
    // It holds the text and then the three options.
    modal_testing::Script(ModalKind::Dialog, CFindTextDlg::kCaption, ModalAnswer{IDOK, {"Tide", "0", "0", "0"}});
    f.pane.OnFind();
    EXPECT_STREQ(f.context.SearchText, "Tide");
    EXPECT_EQ(f.R().SearchColumn, 0);
    EXPECT_EQ(f.R().SearchRow, 0);
    // Each search starts one column after the last find, so the first skips "Tide high" at column
    // 0 and finds column 4. Next comes row 12, then the wrap to the top cell, then column 4 again.
    // Row 12 lies below the five rows shown and is scrolled to the top; the finds in row 0 scroll
    // back.
    struct Hit {
        int column, row, scrollY;
    } hits[] = {{4, 0, 0}, {5, 12, 12}, {0, 0, 0}, {4, 0, 0}};
    for (const Hit& h : hits) {
        f.pane.Search();
        EXPECT_EQ(f.R().FoundColumn, h.column);
        EXPECT_EQ(f.R().FoundRow, h.row);
        EXPECT_EQ(f.R().ScrollY, h.scrollY);
        // No row before 26 is hidden, so here the bar's position equals the row.
        EXPECT_EQ(f.BarPos(f.R().VScrollBar), h.scrollY);
    }
    // Text the sheet does not hold: a warning beep and the message.
    std::snprintf(f.context.SearchText, sizeof f.context.SearchText, "%s", "Anchor");
    modal_testing::Script(ModalKind::MessageBox, kSearchNotFoundText, ModalAnswer{IDOK, {}});
    // The counter runs on across tests, so only the difference is compared.
    const int beeps = MessageBeepCount();
    f.pane.Search();
    EXPECT_EQ(MessageBeepCount(), beeps + 1);
    EXPECT_EQ(LastMessageBeep(), static_cast<UINT>(MB_ICONEXCLAMATION));
    // Nothing left in the queue proves that the message box was really shown.
    EXPECT_EQ(modal_testing::PendingScripts(), 0u);
}

// The library's own readers on a real workbook: the layout, the bars'
// ranges, scrolling, zoom and Find Next through the cells.
TEST(SpreadsheetPane, ARealWorkbookScrollsZoomsAndFinds) {
    Fixture f;
    // The fixture has just installed its grid, so the real readers must be installed after it to
    // take its place.
    lumen::InstallSheetReaders();
    // The fixture's context starts out zeroed, so the resolution is filled in before the file is
    // opened and laid out.
    f.context.LogPixelsY = 96;
    const std::string path = std::string(HRBL_FIXTURES_DIR) + "/sheets/wide.xls";
    ASSERT_TRUE(f.pane.OpenFile(path, "wide.xls", 0, 401));
    PreviewData& r = f.R();
    EXPECT_EQ(r.SheetLayoutDone, 1);
    EXPECT_EQ(r.ColumnCount, 30);
    EXPECT_EQ(r.RowCount, 120);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
    GetScrollInfo(r.VScrollBar, SB_CTL, &info);
    // None of the 120 rows is hidden, so the positions run from 0 to 119.
    EXPECT_EQ(info.nMax, 119);
    const int lastColumn = r.LastVisibleColumn;
    EXPECT_GT(lastColumn, 0);
    SendMessage(f.pane.m_hWnd, WM_HSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(r.ScrollX, 1);
    // ScrollX alone would change without a redraw; this field shows that the reader has drawn from
    // the new column.
    EXPECT_EQ(r.DrawnScrollX, 1);
    EXPECT_EQ(r.LastVisibleColumn, lastColumn + 1);
    f.pane.OnCommand(CSSPreview::ID_INCREASE_FONT);
    EXPECT_EQ(r.Zoom, 2);
    EXPECT_LT(r.Scale, 1.0f);
    f.pane.OnCommand(CSSPreview::ID_DECREASE_FONT);
    r.SearchRow = -1;
    std::snprintf(f.context.SearchText, sizeof f.context.SearchText, "%s", "45003");
    f.pane.Search();
    EXPECT_EQ(r.FoundRow, 44);
    EXPECT_EQ(r.FoundColumn, 2);
    EXPECT_LE(r.ScrollY, 44);
    // With the line before, this says that the found row lies among the rows shown, without fixing
    // how far the pane scrolls.
    EXPECT_GE(r.LastVisibleRow, 44);
    EXPECT_GT(r.TrackRect.right, r.TrackRect.left);
    // Closed by hand while the context is still set, since the fixture clears it before the pane
    // is destroyed.
    f.pane.Close();
}

// Print hands the shown sheet to a Print Files dialog of kind 3, owned by
// the pane's window.
TEST(SpreadsheetPane, PrintHandsTheShownSheetToPrintFiles) {
    Fixture f;
    lumen::InstallSheetReaders();
    f.context.LogPixelsY = 96;
    // Set to 1 beforehand so that the check for 0 below proves that Print chose the single sheet.
    f.context.PrintAllSheets = 1;
    panetest::PrintFilesHook hook;
    SetFileManagerServices(&hook);
    ASSERT_TRUE(f.pane.OpenFile(std::string(HRBL_FIXTURES_DIR) + "/sheets/styled.xls", "styled.xls", 0, 401));
    f.pane.OnCommand(CSSPreview::ID_NEXT_SHEET);
    ASSERT_EQ(f.R().CurrentSheet, 1);
    f.pane.OnCommand(CSSPreview::ID_PRINT);
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(hook.kind, 3);
    EXPECT_EQ(hook.parent, f.pane.m_hWnd);
    // The print setting counts sheets from 1, so the shown sheet 1 becomes 2.
    EXPECT_EQ(f.context.PrintSheet, 2);
    EXPECT_EQ(f.context.PrintAllSheets, 0);
    f.pane.Close();
    // The hook is a local object, so the global pointer is taken back before it goes out of scope.
    SetFileManagerServices(nullptr);
}

TEST(SpreadsheetPane, FindTextDialogKeepsItsChoices) {
    EnsureGui();
    ViewerContext context{};
    g_pViewerContext = &context;
    std::snprintf(context.SearchText, sizeof context.SearchText, "%s", "Quay");
    context.ApproxMatch = 1;
    modal_testing::Script(ModalKind::Dialog, CFindTextDlg::kCaption, ModalAnswer{IDCANCEL, {"Pier", "1", "1", "0"}});
    CFindTextDlg cancelled(nullptr);
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    // Cancel must leave the context as it was, although the dialog's fields had already been
    // filled with other values.
    EXPECT_STREQ(context.SearchText, "Quay");
    EXPECT_EQ(context.ApproxMatch, 1);
    modal_testing::Script(ModalKind::Dialog, CFindTextDlg::kCaption, ModalAnswer{IDOK, {"Pier", "1", "1", "0"}});
    CFindTextDlg found(nullptr);
    EXPECT_EQ(found.DoModal(), IDOK);
    EXPECT_STREQ(context.SearchText, "Pier");
    // The three answers after the text are taken in the order match case, whole word, approximate
    // match; OK writes all of them back, including the one that was switched off.
    EXPECT_EQ(context.MatchCase, 1);
    EXPECT_EQ(context.WholeWord, 1);
    EXPECT_EQ(context.ApproxMatch, 0);
    g_pViewerContext = nullptr;
}

} // namespace
