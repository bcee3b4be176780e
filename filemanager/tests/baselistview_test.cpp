// The list-view bases: column sets and layout per mode, the shared sort
// state with its header arrows, column commands and their update, cell
// tooltips, printing to PDF read back with pdftotext, the printed date,
// the sort arrow images and the drag source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QFontMetrics>
#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include "core/options.h"
#include "filemanager/baselistview.h"
#include "filemanager/dropsource.h"
#include "platform/base/localtime.h"
#include "platform/base/modal.h"
#include "platform/ui/docview.h"
#include "platform/ui/tests/uitestsupport.h"

namespace {

using namespace win;

// A row of the test lists: its texts by column.
struct TestRow {
    // The index is the column number, in the order Fill writes the texts and CompareTestRows reads
    // them: 0 is the name, 2 the size and 6 the group.
    std::array<std::string, 7> texts;
};

// Compares by the column's text, in the shared direction of the column.
int CompareTestRows(LPARAM a, LPARAM b, LPARAM column) {
    // The two items arrive as the addresses that Fill stored as item data, so this works only for
    // rows filled that way.
    const auto* x = reinterpret_cast<const TestRow*>(a);
    const auto* y = reinterpret_cast<const TestRow*>(b);
    // Sizes are compared as text too: "10" to "50" sort like numbers, but "1200" would come before
    // "20". Tests that sort by size therefore need sizes of equal length.
    int order = x->texts[static_cast<std::size_t>(column)].compare(y->texts[static_cast<std::size_t>(column)]);
    // The order is reduced to -1, 0 or 1 and then multiplied by the column's shared direction, so
    // -1 * -1 gives 1 for a descending column. A direction of 0 makes all rows equal.
    return (order < 0 ? -1 : order > 0 ? 1 : 0) * g_sortDirections[column];
}

// A list view that owns its rows and opens protected parts of the base to the tests. The items
// point into m_rows, so the rows must live as long as the window does.
class TestListView : public CBaseListView {
public:
    explicit TestListView(int mode = kListModeLocal) { SetMode(mode); }
    // The window goes here, while m_rows and the override of GetCompareRoutine still exist; member
    // destruction comes after this body.
    ~TestListView() override { DestroyWindow(); }

    BOOL Make(DWORD view = LVS_REPORT, int width = 700, int height = 300) {
        if (!CreateView(view | LVS_SHOWSELALWAYS, nullptr, 3))
            return FALSE;
        GetWidget()->resize(width, height);
        ShowWindow(SW_SHOW);
        // Called by hand, since no frame drives the view in these tests. Tests that preset
        // m_nColumnWidths or m_nColumnOrder do so before Make, so that the first layout finds
        // their values.
        OnInitialUpdate();
        return TRUE;
    }
    void Fill(int count) {
        // Sized in full before an address is taken: the items keep pointers into this vector, and
        // a later growth would move the rows away from under them. Fill a view once.
        m_rows.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            TestRow& row = m_rows[static_cast<std::size_t>(i)];
            char name[32];
            std::snprintf(name, sizeof name, "file%03d.txt", i);
            // Sizes fall while names rise: with a count of 5, file000.txt gets 50 and file004.txt
            // gets 10, so sorting by size reverses the names. The day runs from 1 to 9 and then
            // starts again, and the owner repeats after three rows.
            row.texts = {name, "Text", std::to_string((count - i) * 10), "2026-01-0" + std::to_string(i % 9 + 1),
                         "-rw-r--r--", "owner" + std::to_string(i % 3), "group"};
            int index = InsertItem(i, name, 0);
            SetItemData(index, reinterpret_cast<LPARAM>(&row));
            for (int c = 1; c < 7; ++c)
                SetItemText(index, c, row.texts[static_cast<std::size_t>(c)].c_str());
        }
    }
    // Joins the names in the order shown, so that one string comparison checks the whole sort.
    std::string Names() const {
        std::string names;
        for (int i = 0; i < GetItemCount(); ++i)
            names += (i ? " " : "") + GetItemText(i, 0);
        return names;
    }
    std::intptr_t ToolHitTest(POINT point, TOOLINFO* info) const { return OnToolHitTest(point, info); }
    BOOL NeedText(NMTTDISPINFO& info) { return OnToolTipNeedText(info); }
    int LinesPerPage() const { return m_nLinesPerPage; }

protected:
    PFNLVCOMPARE GetCompareRoutine() const override { return CompareTestRows; }

private:
    std::vector<TestRow> m_rows;
};

class BaseListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        modal_testing::Reset();
        // The sort column and directions are globals. Without the reset, the clicks of one test
        // would decide the starting state of the next.
        g_optViewSort = 0;
        std::fill(std::begin(g_sortDirections), std::end(g_sortDirections), 0);
        // Made once and kept for later tests, as the global list is shared by the views.
        if (!g_sortArrowImages)
            g_sortArrowImages = CreateSortArrowImages();
    }
    void TearDown() override { modal_testing::Reset(); }

    static QHeaderView* Header(const CListCtrl& list) { return list.GetWidget()->findChild<QHeaderView*>(); }
    static void HeaderMouse(QHeaderView* header, QEvent::Type type, QPoint at) {
        // Mouse input of a Qt scroll area goes to its viewport, so the position is in viewport
        // coordinates. On release the set of held buttons must be empty, because Qt reports the
        // state after the event.
        QMouseEvent event(type, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &event);
    }
    static void ClickHeader(const CListCtrl& list, int column) {
        QHeaderView* header = Header(list);
        // The middle of the section keeps the click off the resize handles at its edges, where a
        // press would start a resize instead of a sort.
        QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, 5);
        HeaderMouse(header, QEvent::MouseButtonPress, at);
        HeaderMouse(header, QEvent::MouseButtonRelease, at);
    }
    // Drags the right edge of a column 30 pixels to the right.
    static void DragEdge(const CListCtrl& list, int column) {
        QHeaderView* header = Header(list);
        // The last pixel inside the section, where the header offers its resize handle. A section
        // at 135 that is 75 wide gives 135 + 75 - 1 = 209.
        int edge = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
        HeaderMouse(header, QEvent::MouseButtonPress, QPoint(edge, 5));
        HeaderMouse(header, QEvent::MouseMove, QPoint(edge + 30, 5));
        HeaderMouse(header, QEvent::MouseButtonRelease, QPoint(edge + 30, 5));
    }
    // The header item's arrow: -1 none, else its image (0 up, 1 down).
    static int Arrow(CListCtrl& list, int column) {
        HDITEM item;
        item.mask = HDI_FORMAT | HDI_IMAGE;
        // The -2 keeps a column the header does not have apart from a column that merely shows no
        // arrow.
        if (!list.GetHeaderCtrl()->GetItem(column, &item))
            return -2;
        // Both flags are needed: an image index alone does not mean that the arrow is drawn, nor
        // that it stands to the right of the text.
        if ((item.fmt & (HDF_IMAGE | HDF_BITMAP_ON_RIGHT)) != (HDF_IMAGE | HDF_BITMAP_ON_RIGHT))
            return -1;
        return item.iImage;
    }
    // Returns what the command wrote to standard output. The exit status is dropped and a failed
    // start gives an empty string, so callers must judge success by the text.
    static std::string Run(const std::string& command) {
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return output;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        ::pclose(pipe);
        return output;
    }
    // Prints the view to a PDF through the scripted print dialog; the
    // text of each page.
    static std::vector<std::string> PrintPages(TestListView& view, QPrinter& printer, const std::string& name) {
        std::string path = (std::filesystem::temp_directory_path() / name).string();
        // A file left by an earlier run must not be read as the result of this one.
        std::filesystem::remove(path);
        // The answer has to be scripted before PrintOn opens the dialog: OK, with the path as the
        // output file.
        modal_testing::Script(ModalKind::PrintDialog, "Print", {IDOK, {path}});
        EXPECT_TRUE(view.PrintOn(printer));
        // The page count comes from the "Pages:" line of pdfinfo. If the tool or the file is
        // missing there is no such line, the count stays 0 and the result is empty, which the
        // callers' size checks catch.
        std::string info = Run("pdfinfo '" + path + "' 2>/dev/null");
        int pages = 0;
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Pages:", 0) == 0)
                pages = std::atoi(line.substr(6).c_str());
        std::vector<std::string> texts;
        // One call per page, so texts[0] holds page 1. The -layout option keeps the cells of a row
        // on one text line, which the row checks depend on.
        for (int page = 1; page <= pages; ++page)
            texts.push_back(Run("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
                                path + "' - 2>/dev/null"));
        std::filesystem::remove(path);
        return texts;
    }
};

TEST_F(BaseListViewTest, DefaultWidthsFitTheTextsInTheDesktopsFont) {
    // These are lower bounds, not exact widths: a wide desktop font may make a default larger, but
    // never smaller than its entry here.
    const int table[] = {135, 75, 125, 125, 65, 65, 65, 0};
    for (int i = 0; i < kListColumnSlots; ++i)
        EXPECT_GE(CBaseListView::DefaultColumnWidth(i), table[i]) << i;
    // A permissions text and its cell padding fit the Attributes column.
    QFontMetrics metrics(QApplication::font());
    // The 12 pixels stand for the cell padding around the widest kind of permissions text.
    EXPECT_LE(metrics.horizontalAdvance("drwxr-xr-x") + 12, CBaseListView::DefaultColumnWidth(4));
    EXPECT_EQ(CBaseListView::DefaultColumnWidth(7), 0);
    // Index 8 lies past the eight table entries and must give 0 as well.
    EXPECT_EQ(CBaseListView::DefaultColumnWidth(8), 0);
}

TEST_F(BaseListViewTest, ModesInsertTheirColumnsAndGuardTheHiddenOnes) {
    // One row for each mode: how many columns it inserts and which of them start hidden.
    struct Case {
        int mode;
        int count;
        std::vector<int> widths; // after the initial update (0: hidden, else the default)
        int trackLimit;          // the first column that may not be resized
    };
    for (const Case& c : {Case{kListModeComputer, 5, {135, 75, 125, 125, 0}, 4},
                          Case{kListModeLocal, 5, {135, 75, 125, 125, 65}, 5},
                          Case{kListModeFtp, 7, {135, 75, 125, 125, 65, 65, 65}, 7}}) {
        SCOPED_TRACE(c.mode);
        TestListView view(c.mode);
        ASSERT_TRUE(view.Make());
        ASSERT_EQ(view.GetColumnCount(), c.count);
        ASSERT_EQ(view.GetHeaderCtrl()->GetItemCount(), c.count);
        const char* headers[] = {"Name", "Type", "Size", "Modified", "Attributes", "Owner", "Group"};
        const int formats[] = {LVCFMT_LEFT, LVCFMT_LEFT, LVCFMT_RIGHT, LVCFMT_LEFT, LVCFMT_RIGHT, LVCFMT_RIGHT,
                               LVCFMT_RIGHT};
        for (int i = 0; i < c.count; ++i) {
            LVCOLUMN column;
            column.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
            ASSERT_TRUE(view.GetColumn(i, &column));
            EXPECT_EQ(column.strText, headers[i]);
            EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, formats[i]);
            // A nonzero entry only says that the column is shown. Its expected width is taken from
            // DefaultColumnWidth, because the real number depends on the font.
            int width = c.widths[static_cast<std::size_t>(i)] ? CBaseListView::DefaultColumnWidth(i) : 0;
            EXPECT_EQ(column.cx, width) << i;
        }
        // Modes without Owner and Group columns leave the widths of those slots at 0.
        if (c.mode != kListModeFtp) {
            EXPECT_EQ(view.m_nColumnWidths[5], 0);
            EXPECT_EQ(view.m_nColumnWidths[6], 0);
        }
        // Columns from the limit on keep their width when the user drags
        // their edge; the one before it grows.
        for (int column : {c.trackLimit - 1, c.trackLimit}) {
            if (column >= c.count || view.GetColumnWidth(column) == 0)
                continue;
            int before = view.GetColumnWidth(column);
            DragEdge(view, column);
            if (column >= c.trackLimit)
                EXPECT_EQ(view.GetColumnWidth(column), before) << column;
            else
                EXPECT_GT(view.GetColumnWidth(column), before) << column;
        }
        // The list mode has no layout to apply: the arrays stay as they are.
        TestListView icons(c.mode);
        // The default for column 1 is at least 75, so a layout written into the array by mistake
        // would show up against this 10.
        icons.m_nColumnWidths[1] = 10;
        ASSERT_TRUE(icons.Make(LVS_ICON));
        EXPECT_EQ(icons.m_nColumnWidths[1], 10);
    }
}

TEST_F(BaseListViewTest, LayoutIsAppliedFromTheArraysAndSavedBackWhenTheWindowGoes) {
    TestListView view(kListModeFtp);
    // The values differ from the defaults, and the 0 for column 3 checks that a hidden column is
    // restored as hidden.
    int widths[kListColumnSlots] = {200, 50, 90, 0, 70, 40, 30, 0};
    int order[kListColumnSlots] = {6, 0, 1, 2, 3, 4, 5, 7};
    std::copy(widths, widths + 8, view.m_nColumnWidths);
    std::copy(order, order + 8, view.m_nColumnOrder);
    ASSERT_TRUE(view.Make());
    int shown[7] = {};
    view.GetColumnOrderArray(shown, 7);
    // Only seven entries are compared, as the FTP mode has seven columns and the eighth slot
    // belongs to none.
    EXPECT_EQ(std::vector<int>(shown, shown + 7), std::vector<int>(order, order + 7));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(view.GetColumnWidth(i), widths[i]) << i;

    // The user's changes reach the arrays when the window goes.
    view.SetColumnWidth(2, 111);
    // Going back to the natural order differs from the order loaded above, so finding it in the
    // array later proves that it was saved.
    int moved[7] = {0, 1, 2, 3, 4, 5, 6};
    view.SetColumnOrderArray(7, moved);
    // Destroying the window is what saves the layout. The view object outlives its window, so its
    // arrays can still be read below.
    view.DestroyWindow();
    EXPECT_EQ(view.m_nColumnWidths[2], 111);
    EXPECT_EQ(std::vector<int>(view.m_nColumnOrder, view.m_nColumnOrder + 7), std::vector<int>(moved, moved + 7));

    // A damaged order array leaves the header's own order; Default resets all.
    TestListView damaged;
    // The first five entries, 0 0 9 1 2, are no order of five columns: 0 comes twice and 9 is out
    // of range. The header is expected to stay at 0 to 4.
    int bad[kListColumnSlots] = {0, 0, 9, 1, 2, 3, 4, 5};
    std::copy(bad, bad + 8, damaged.m_nColumnOrder);
    ASSERT_TRUE(damaged.Make());
    damaged.GetColumnOrderArray(shown, 5);
    EXPECT_EQ(std::vector<int>(shown, shown + 5), (std::vector<int>{0, 1, 2, 3, 4}));
    // Moves the width away from its default first, so that the command has something to restore.
    // Both the header and the array must follow it.
    damaged.SetColumnWidth(1, 7);
    SendMessage(damaged.m_hWnd, WM_COMMAND, ID_COLUMN_DEFAULT, 0);
    EXPECT_EQ(damaged.GetColumnWidth(1), CBaseListView::DefaultColumnWidth(1));
    EXPECT_EQ(damaged.m_nColumnWidths[1], CBaseListView::DefaultColumnWidth(1));

    // The drives' list never reads the hidden Attributes width back.
    TestListView drives(kListModeComputer);
    // The column is shown with width 0 whatever the array holds. If saving copied that 0 back, the
    // 33 would be lost.
    drives.m_nColumnWidths[4] = 33;
    ASSERT_TRUE(drives.Make());
    drives.SaveColumnLayout();
    EXPECT_EQ(drives.m_nColumnWidths[4], 33);
    EXPECT_EQ(drives.GetColumnWidth(4), 0);
}

TEST_F(BaseListViewTest, HeaderClicksSortWithTheArrowAndTheStateIsShared) {
    TestListView view;
    ASSERT_TRUE(view.Make());
    view.Fill(5);
    ClickHeader(view, 2); // Size: "50 40 30 20 10" in row order
    // The sizes all have two digits, so text order equals number order: ascending, 10 comes first,
    // and that is file004.txt.
    EXPECT_EQ(view.Names(), "file004.txt file003.txt file002.txt file001.txt file000.txt");
    EXPECT_EQ(Arrow(view, 2), 0);
    // The result of a click is kept in three places that must agree: the view's own sort column,
    // the shared sort column and the shared direction of that column.
    EXPECT_EQ(view.GetSortColumn(), 2);
    EXPECT_EQ(g_optViewSort, 2);
    EXPECT_EQ(g_sortDirections[2], 1);

    ClickHeader(view, 2); // the same column again: descending
    EXPECT_EQ(Arrow(view, 2), 1);
    EXPECT_EQ(g_sortDirections[2], -1);
    EXPECT_EQ(view.Names(), "file000.txt file001.txt file002.txt file003.txt file004.txt");
    ClickHeader(view, 2); // and back to the first direction
    EXPECT_EQ(Arrow(view, 2), 0);
    // The fourth click leaves the direction at -1, after 1, -1 and 1. The return to this column
    // further down can then show that a stored descending direction survives.
    ClickHeader(view, 2);

    ClickHeader(view, 0); // another column: the arrow moves
    EXPECT_EQ(Arrow(view, 2), -1);
    EXPECT_EQ(Arrow(view, 0), 0);
    // Coming back from another column does not flip the direction; only a click on the current
    // sort column does.
    ClickHeader(view, 2); // keeps the direction last stored for it
    EXPECT_EQ(Arrow(view, 2), 1);
    EXPECT_EQ(g_sortDirections[2], -1);

    // A new list starts with the column the user last sorted by.
    TestListView next;
    // Read before Make, so the column is already taken over when the view is constructed, without
    // a window.
    EXPECT_EQ(next.GetSortColumn(), 2);
    ASSERT_TRUE(next.Make());
    EXPECT_EQ(next.GetSortDirection(2), 1); // every layout starts ascending
    // The arrange commands sort too; Reverse turns the current column.
    SendMessage(view.m_hWnd, WM_COMMAND, ID_SORT_BY_DATE, 0);
    EXPECT_EQ(view.GetSortColumn(), 3);
    // The dates run from 2026-01-01 for row 0 to 2026-01-05 for row 4, so ascending order starts
    // with file000.txt and the reversed order with file004.txt.
    EXPECT_EQ(view.GetItemText(0, 0), "file000.txt");
    SendMessage(view.m_hWnd, WM_COMMAND, ID_SORT_REVERSE, 0);
    EXPECT_EQ(view.GetItemText(0, 0), "file004.txt");
    EXPECT_EQ(Arrow(view, 3), 1);
    EXPECT_EQ(Arrow(view, 2), -1);
    // The local list has no Owner column: no arrow, and the shared
    // directions stay those of its five columns.
    SendMessage(view.m_hWnd, WM_COMMAND, ID_SORT_BY_OWNER, 0);
    // The sort column moves to 5 although the header has no item 5. Arrow therefore answers -2 for
    // it, and the arrow on column 3 has to go.
    EXPECT_EQ(view.GetSortColumn(), 5);
    EXPECT_EQ(Arrow(view, 5), -2);
    EXPECT_EQ(Arrow(view, 3), -1);
}

TEST_F(BaseListViewTest, ColumnCommandsAndTheirUpdate) {
    TestListView view;
    ASSERT_TRUE(view.Make());
    // Gives the state as two digits, enabled and then checked: "10" is an enabled command without
    // a check mark and "01" a checked one that cannot be chosen. It also requires the view to
    // handle the id.
    auto update = [&](UINT id) {
        CCmdUI ui;
        ui.m_nID = id;
        EXPECT_TRUE(view.OnUpdateCommand(ui)) << id;
        return std::to_string(ui.m_bEnabled) + std::to_string(ui.m_nCheck);
    };
    // Hides Type before the table below is checked, which expects its column command unchecked and
    // sorting by it disabled.
    SendMessage(view.m_hWnd, WM_COMMAND, ID_COLUMN_TYPE, 0);
    EXPECT_EQ(view.GetColumnWidth(1), 0);
    EXPECT_EQ(view.m_nColumnWidths[1], 0);
    struct Case {
        UINT id;
        std::string enabledChecked;
    };
    // Name is checked but disabled, since it may not be hidden. Owner is disabled because the
    // local mode lacks that column, sorting is disabled for hidden or absent columns, and
    // inverting the selection is disabled while the list is empty.
    for (const Case& c : {Case{ID_COLUMN_NAME, "01"}, Case{ID_COLUMN_TYPE, "10"}, Case{ID_COLUMN_SIZE, "11"},
                          Case{ID_COLUMN_OWNER, "00"}, Case{ID_SORT_BY_NAME, "10"}, Case{ID_SORT_BY_TYPE, "00"},
                          Case{ID_SORT_BY_SIZE, "10"}, Case{ID_SORT_BY_GROUP, "00"}, Case{ID_SORT_REVERSE, "10"},
                          Case{ID_PRINT_FILE_LIST, "10"}, Case{ID_PRINT_FILE_LIST_PREVIEW, "10"},
                          Case{ID_INVERT_SELECTION, "00"}})
        EXPECT_EQ(update(c.id), c.enabledChecked) << c.id;
    CCmdUI other;
    // An id the view does not know must be reported as not handled.
    other.m_nID = 1234;
    EXPECT_FALSE(view.OnUpdateCommand(other));

    // The hidden column comes back 100 pixels wide.
    SendMessage(view.m_hWnd, WM_COMMAND, ID_COLUMN_TYPE, 0);
    EXPECT_EQ(view.GetColumnWidth(1), 100);
    EXPECT_EQ(update(ID_COLUMN_TYPE), "11");
    // Sent directly although the update disables it: the command itself must also leave the Name
    // column shown.
    SendMessage(view.m_hWnd, WM_COMMAND, ID_COLUMN_NAME, 0);
    EXPECT_EQ(view.GetColumnWidth(0), CBaseListView::DefaultColumnWidth(0));

    // Invert Selection flips every row; enabled once there are rows.
    view.Fill(4);
    EXPECT_EQ(update(ID_INVERT_SELECTION), "10");
    // With only row 1 of four selected, inverting must leave rows 0, 2 and 3, written as "023"
    // below.
    view.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    SendMessage(view.m_hWnd, WM_COMMAND, ID_INVERT_SELECTION, 0);
    std::string selected;
    // The search starts after the given index, so -1 begins at the first row, and a negative
    // result ends the loop.
    for (int i = view.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = view.GetNextItem(i, LVNI_SELECTED))
        selected += std::to_string(i);
    EXPECT_EQ(selected, "023");
    view.ClearSelection();
    EXPECT_EQ(view.GetSelectedCount(), 0u);
}

TEST_F(BaseListViewTest, CellToolsPackRowAndColumnAndShowTheWholeText) {
    // An id is row * 512 + column + 1 with the top bit set. Row 3 and column 2 give 1536 + 2 + 1 =
    // 1539; going back, 1538 / 512 is 3 with a remainder of 2.
    EXPECT_EQ(CMyListView::CellToolId(3, 2), 0x80000000u | (3 * 512 + 2 + 1));
    struct Case {
        UINT_PTR id;
        bool valid;
        int row;
        int column;
    };
    // Ids without the top bit are refused even when the rest would decode. The last case needs the
    // 1 taken off before dividing: 4000 * 512 + 511 + 1 equals 4001 * 512, which would otherwise
    // fall into the next row.
    for (const Case& c : {Case{0x80000000u | (3 * 512 + 3), true, 3, 2}, Case{0x80000000u | 1, true, 0, 0},
                          Case{0, false, 0, 0}, Case{3 * 512 + 3, false, 0, 0},
                          Case{CMyListView::CellToolId(4000, 511), true, 4000, 511}}) {
        int row = -1, column = -1;
        EXPECT_EQ(CMyListView::CellOfToolId(c.id, &row, &column), c.valid) << c.id;
        if (c.valid) {
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(column, c.column);
        }
    }

    TestListView view;
    ASSERT_TRUE(view.Make());
    view.Fill(3);
    // A name longer than the tooltip's buffer is cut before a whole character.
    std::string longName = std::string(78, 'x') + "\xC3\xA9" + "tail";
    // The accented letter takes two bytes after 78 x's, so a cut at 79 bytes would split it. The
    // tooltip text must end after the 78.
    view.SetItemText(1, 0, longName.c_str());
    RECT cell{};
    ASSERT_TRUE(view.GetSubItemRect(1, 2, LVIR_BOUNDS, &cell));
    TOOLINFO tool;
    std::intptr_t id = view.ToolHitTest({(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2}, &tool);
    EXPECT_EQ(static_cast<UINT_PTR>(id), CMyListView::CellToolId(1, 2));
    // The hit test supplies no text, only the request to be asked for it; OnToolTipNeedText then
    // fills it in from the id.
    EXPECT_EQ(tool.lpszText, LPSTR_TEXTCALLBACK);
    EXPECT_EQ(tool.rect.left, cell.left);
    NMTTDISPINFO text;
    text.idFrom = static_cast<UINT_PTR>(id);
    ASSERT_TRUE(view.NeedText(text));
    // Row 1 of three has the size (3 - 1) * 10 = 20.
    EXPECT_STREQ(text.szText, "20");
    text.idFrom = CMyListView::CellToolId(1, 0);
    ASSERT_TRUE(view.NeedText(text));
    EXPECT_EQ(std::string(text.szText), std::string(78, 'x'));
    // 5 lacks the top bit and so is no cell id.
    text.idFrom = 5;
    EXPECT_FALSE(view.NeedText(text));
    // The tooltip the user sees over the cell.
    auto* area = qobject_cast<QAbstractScrollArea*>(view.GetWidget());
    ASSERT_NE(area, nullptr);
    QWidget* viewport = area->viewport();
    // The cell rectangle is in the list widget's coordinates, while the help event goes to the
    // viewport, which can be offset by the header.
    QPoint over = viewport->mapFrom(view.GetWidget(), QPoint((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2));
    QHelpEvent help(QEvent::ToolTip, over, viewport->mapToGlobal(over));
    // sendEvent delivers the event before it returns, so the tooltip text can be read on the next
    // line.
    QApplication::sendEvent(viewport, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), "20");
    QToolTip::hideText();
    // Below the last row, and outside details view, there is no tool.
    RECT client{};
    view.GetClientRect(&client);
    // Three rows do not reach the bottom of a view 300 pixels high, so this point lies on none of
    // them.
    EXPECT_EQ(view.ToolHitTest({10, client.bottom - 3}, &tool), -1);
    view.ModifyStyle(LVS_TYPEMASK, LVS_LIST);
    // The same point hit a cell before; only the changed view style makes it miss now.
    EXPECT_EQ(view.ToolHitTest({(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2}, &tool), -1);
}

// Where pdftotext finds a word on page 1 (points), and whether the page
// rendered at 144 dpi has ink in a part of that box: pdftotext reads
// clipped-away text too, so only the pixels show what a reader sees.
struct PrintedWord {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool found = false;
};

PrintedWord FindPrintedWord(const std::string& bbox, const std::string& word) {
    PrintedWord out;
    // Including the ">" before the word matches whole words only: "Name" is not found at the end
    // of a longer word. The first match on the page counts.
    const std::string end = ">" + word + "</word>";
    const std::size_t at = bbox.find(end);
    if (at == std::string::npos)
        return out;
    // The coordinates stand in the opening tag, so the search goes backwards from the match to the
    // nearest "<word".
    const std::size_t start = bbox.rfind("<word", at);
    std::sscanf(bbox.c_str() + start, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &out.xMin,
                &out.yMin, &out.xMax, &out.yMax);
    out.found = true;
    return out;
}

struct GrayPage {
    int width = 0, height = 0;
    // One byte per pixel, row after row from the top, so pixel (x, y) is at y * width + x.
    std::string pixels;
    // Any dark pixel in the box (points, 2 pixels a point).
    bool InkIn(double x0, double x1, double y0, double y1) const {
        // A point is 1/72 inch, so 144 dpi gives two pixels per point, and 10.3 points become
        // pixel 20. The limits keep a box that crosses the page edge inside the buffer. The cast
        // to unsigned matters where char is signed: white, 255, would read as -1 and count as ink.
        for (int y = std::max(0, static_cast<int>(y0 * 2)); y < std::min(height, static_cast<int>(y1 * 2)); ++y)
            for (int x = std::max(0, static_cast<int>(x0 * 2)); x < std::min(width, static_cast<int>(x1 * 2)); ++x)
                if (static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]) < 128)
                    return true;
        return false;
    }
};

// Reads a binary PGM image: a text header with magic, width, height and greatest value, then the
// raw pixels. If the file cannot be opened, width stays 0 and the caller's check fails.
GrayPage ReadPgm(const std::string& path) {
    GrayPage page;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> page.width >> page.height >> maxValue;
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
    // general could swallow pixels that happen to have such values.
    in.get();
    // The cast comes before the multiplication, so the product is computed in size_t rather than
    // int.
    page.pixels.resize(static_cast<std::size_t>(page.width) * page.height);
    in.read(page.pixels.data(), static_cast<std::streamsize>(page.pixels.size()));
    return page;
}

TEST_F(BaseListViewTest, PrintedCellsShowTheirTextsWholeAndThePageDateIsTheRowsFormat) {
    TestListView view;
    ASSERT_TRUE(view.Make());
    view.Fill(2);
    // The last column, right-aligned, narrower than its header and its text.
    view.SetColumnWidth(4, 30);
    // Written without spaces, so that pdftotext reports it as a single word with one box.
    const std::string message = "past_its_edge_END";
    view.SetItemText(0, 4, message.c_str());
    QPrinter printer(QPrinter::HighResolution);
    const std::string path = (std::filesystem::temp_directory_path() / "hrbl-list-cells.pdf").string();
    // A failed ASSERT returns before the clean-up at the end, so an old file may still be here.
    std::filesystem::remove(path);
    modal_testing::Script(ModalKind::PrintDialog, "Print", {IDOK, {path}});
    ASSERT_TRUE(view.PrintOn(printer));
    const std::string bbox = Run("pdftotext -bbox -f 1 -l 1 '" + path + "' - 2>/dev/null");
    // Run drops the exit status, so the echoed "ok" is the proof of success. With -singlefile the
    // image is named path + ".pgm", without a page number.
    ASSERT_EQ(Run("pdftoppm -r 144 -gray -f 1 -l 1 -singlefile '" + path + "' '" + path + "' && echo ok"), "ok\n");
    const GrayPage page = ReadPgm(path + ".pgm");
    ASSERT_GT(page.width, 0);
    win::SYSTEMTIME now{};
    win::GetLocalTime(&now);
    const std::string today = win::FormatLocalDate(&now, win::DATE_SHORTDATE | win::LOCALE_NOUSEROVERRIDE_FLAG);
    for (const std::string& word : {std::string("Attributes"), std::string("Name"), message, today}) {
        const PrintedWord box = FindPrintedWord(bbox, word);
        ASSERT_TRUE(box.found) << word << " in\n" << bbox;
        // A clipped word keeps its full box but has no ink at the cut end. For a box from 100 to
        // 180 points, the strips from 100 to 108 and from 172 to 180 must both contain ink.
        const double tenth = (box.xMax - box.xMin) / 10;
        EXPECT_TRUE(page.InkIn(box.xMin, box.xMin + tenth, box.yMin, box.yMax)) << word << ": its start is cut";
        EXPECT_TRUE(page.InkIn(box.xMax - tenth, box.xMax, box.yMin, box.yMax)) << word << ": its end is cut";
    }
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".pgm");
}

TEST_F(BaseListViewTest, PrintsEveryRowWithTitleHeaderAndPageNumbers) {
    TestListView view;
    ASSERT_TRUE(view.Make());
    view.Fill(120);
    view.SetPrintTitle("/pub/incoming");
    QPrinter printer(QPrinter::HighResolution);
    std::vector<std::string> pages = PrintPages(view, printer, "hrbl-list-print.pdf");
    win::SYSTEMTIME now{};
    win::GetLocalTime(&now);
    const std::string today = win::FormatLocalDate(&now, win::DATE_SHORTDATE | win::LOCALE_NOUSEROVERRIDE_FLAG);
    // The value is read after printing, because the page setup of the print job determines it.
    int lines = view.LinesPerPage();
    // Besides checking for a sensible page, this stops the test before it could divide by zero
    // below.
    ASSERT_GT(lines, 10);
    // Rounds up, so that a partly filled last page counts: with 50 lines per page, (120 + 49) / 50
    // gives 3.
    ASSERT_EQ(static_cast<int>(pages.size()), (120 + lines - 1) / lines);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::string& text = pages[p];
        EXPECT_NE(text.find("/pub/incoming"), std::string::npos) << p;
        EXPECT_NE(text.find(today), std::string::npos) << p;
        for (const char* header : {"Name", "Type", "Size", "Modified", "Attributes"})
            EXPECT_NE(text.find(header), std::string::npos) << header;
        EXPECT_NE(text.find("Page " + std::to_string(p + 1)), std::string::npos) << p;
    }
    // Every row on the page the arithmetic gives, with its cells.
    for (int row = 0; row < 120; ++row) {
        char name[32];
        std::snprintf(name, sizeof name, "file%03d.txt", row);
        // Rows fill the pages in order: with 50 lines per page, row 49 is the last on pages[0] and
        // row 50 the first on pages[1].
        const std::string& text = pages[static_cast<std::size_t>(row / lines)];
        std::size_t at = text.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        // Cuts the text from the name to the end of its line, so that the size and permissions
        // must stand beside this name and not just somewhere on the page.
        std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(std::to_string((120 - row) * 10)), std::string::npos) << line;
        EXPECT_NE(line.find("-rw-r--r--"), std::string::npos) << line;
    }
}

TEST_F(BaseListViewTest, ATinyPrintAreaStillPrintsOneRowPerPage) {
    TestListView view;
    ASSERT_TRUE(view.Make());
    view.Fill(4);
    QPrinter printer(QPrinter::HighResolution);
    // Only 25 mm high, too little for the title, the header, the footer and several rows. The
    // count must still come out as 1, as 0 rows per page would never get through the list.
    printer.setPageSize(QPageSize(QSizeF(60, 25), QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    std::vector<std::string> pages = PrintPages(view, printer, "hrbl-list-tiny.pdf");
    EXPECT_EQ(view.LinesPerPage(), 1);
    ASSERT_EQ(pages.size(), 4u);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        char name[32];
        // With one row per page, page p must hold row p: the third page, for example, shows
        // file002.
        std::snprintf(name, sizeof name, "file%03zu", p);
        EXPECT_NE(pages[p].find(name), std::string::npos) << pages[p];
    }
}

TEST_F(BaseListViewTest, ALongPrintTitleGivesWayToTheDocumentsOrItsEnd) {
    std::string longTitle = "/" + std::string(60, 'a') + "/last-folder"; // 73 characters
    // 68 characters are the longest title printed unchanged.
    std::string exact = std::string(68, 'b');
    // Declared before the views, so it outlives each view that is attached to it.
    CDocument document;
    document.SetTitle("Document Title");
    struct Case {
        std::string title;
        CDocument* document;
        std::string printed;
    };
    // A title of 68 characters stays. One of 73 gives way to the document's title, or without a
    // document to "..." and its last 65 characters, which again makes 68 and drops the first 8.
    for (const Case& c : {Case{exact, nullptr, exact}, Case{longTitle, &document, "Document Title"},
                          Case{longTitle, nullptr, "..." + longTitle.substr(longTitle.size() - 65)}}) {
        TestListView view;
        ASSERT_TRUE(view.Make());
        view.Fill(1);
        view.SetPrintTitle(c.title);
        view.SetDocument(c.document);
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageOrientation(QPageLayout::Landscape);
        std::vector<std::string> pages = PrintPages(view, printer, "hrbl-list-title.pdf");
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_NE(pages[0].find(c.printed), std::string::npos) << pages[0];
    }
}

TEST_F(BaseListViewTest, PrintedDateFollowsTheOrderAndSeparator) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    // Months count from 0, so 11 is December. Day 7, month 12 and year 26 all differ, so swapped
    // fields cannot go unnoticed.
    when.tm_mon = 11;
    when.tm_mday = 7;
    // At noon, a daylight-saving shift of an hour cannot move the time to another day.
    when.tm_hour = 12;
    std::time_t time = std::mktime(&when);
    struct Case {
        int order;
        char separator;
        const char* text;
    };
    // Order 0 puts the month first, 1 the day and 2 the year, each with two digits.
    for (const Case& c : {Case{0, '/', "12/07/26"}, Case{1, '.', "07.12.26"}, Case{2, '-', "26-12-07"}})
        EXPECT_EQ(FormatDateByLocale(time, c.order, c.separator), c.text) << c.order;
    // With the default arguments only the length is certain, as the order and separator depend on
    // the locale: three pairs of digits and two separators make 8.
    EXPECT_EQ(FormatDateByLocale().size(), 8u);
}

TEST_F(BaseListViewTest, SortArrowsPointUpAndDown) {
    HIMAGELIST arrows = CreateSortArrowImages();
    ASSERT_EQ(ImageList_GetImageCount(arrows), 2);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(arrows, &cx, &cy);
    EXPECT_EQ(cx, 16);
    // The width of the drawn part near the top and near the bottom.
    auto widthAt = [](const QImage& image, int y) {
        // Counts the pixels of one row that are not fully transparent.
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
        return n;
    };
    auto span = [&](const QImage& image, bool top) {
        // Looks from the top or the bottom for the first row with something drawn and returns its
        // width, so empty margins do not matter. A blank image gives 0.
        for (int i = 0; i < image.height(); ++i) {
            int y = top ? i : image.height() - 1 - i;
            if (int w = widthAt(image, y))
                return w;
        }
        return 0;
    };
    QImage up = ImageList_GetImage(arrows, 0), down = ImageList_GetImage(arrows, 1);
    EXPECT_EQ(qAlpha(up.pixel(0, 0)), 0); // magenta became transparent
    // The tip is narrower than the base: the up arrow is narrow at the top, the down arrow at the
    // bottom.
    EXPECT_LT(span(up, true), span(up, false));
    EXPECT_GT(span(down, true), span(down, false));
    ImageList_Destroy(arrows);
}

TEST(DropSource, EndsTheDragOnEscapeOrWhenTheButtonsAreUp) {
    // Counts its own references and starts with one, so it must be given up through Release and
    // not with delete.
    auto* source = new CDropSource;
    struct Case {
        BOOL escape;
        DWORD keys;
        HRESULT result;
    };
    // Escape cancels whatever keys are held. Otherwise the drag goes on while bit 0x1 or 0x2, a
    // mouse button, is set. Bits 0x4 and 0x8 are Shift and Ctrl, which alone do not keep it going,
    // so 0x4 | 0x8 means a drop.
    for (const Case& c : {Case{TRUE, 0x1, DRAGDROP_S_CANCEL}, Case{TRUE, 0, DRAGDROP_S_CANCEL},
                          Case{FALSE, 0, DRAGDROP_S_DROP}, Case{FALSE, 0x4 | 0x8, DRAGDROP_S_DROP},
                          Case{FALSE, 0x1, S_OK}, Case{FALSE, 0x2, S_OK}, Case{FALSE, 0x3 | 0x8, S_OK}})
        EXPECT_EQ(source->QueryContinueDrag(c.escape, c.keys), c.result) << c.escape << " " << c.keys;
    EXPECT_EQ(source->GiveFeedback(1), DRAGDROP_S_USEDEFAULTCURSORS);

    void* object = nullptr;
    EXPECT_EQ(source->QueryInterface(IID_IDropSource, &object), S_OK);
    EXPECT_EQ(object, static_cast<IDropSource*>(source));
    EXPECT_EQ(source->QueryInterface(IID_IUnknown, &object), S_OK);
    // Differs from the supported id in a single field, so a comparison of only part of the id
    // would be caught.
    IID other = IID_IDropSource;
    other.Data1 = 0x122;
    EXPECT_EQ(source->QueryInterface(other, &object), E_NOINTERFACE);
    // The earlier query left a valid pointer here, so this shows that a refusal clears it.
    EXPECT_EQ(object, nullptr);
    // Two references from the queries, one from the start: the last
    // release deletes it (the leak check would see it otherwise).
    EXPECT_EQ(source->Release(), 2u);
    EXPECT_EQ(source->Release(), 1u);
    EXPECT_EQ(source->Release(), 0u);
}

} // namespace
