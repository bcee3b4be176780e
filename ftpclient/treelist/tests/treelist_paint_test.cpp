// The tree list's look and geometry: the control is rendered offscreen and
// its pixels checked where the layout puts buttons, lines, labels, check
// boxes, grid lines and row colours; hit tests and item rectangles are
// checked against the same layout.
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <functional>

#include "ftpclient/treelist/tests/treelistfixture.h"
#include "platform/gdi/syscolors.h"

namespace {

using namespace win;
using hrbl::testing::TreeListTest;

// Pixel positions in these tests are viewport positions: the fixture switches both scroll bars off
// and the control gives its widget no frame, so the grabbed image starts at the client area's
// corner.
class TreeListPaintTest : public TreeListTest {
protected:
    // grab() paints synchronously through the widget's paint event, so the image shows the state
    // at the call with no event loop needed. RGB32 drops alpha, which lets colours be compared for
    // equality.
    QImage Render() { return tree.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // QRgb keeps blue in its low byte and COLORREF keeps red there, so the channels are repacked
    // before comparing.
    static COLORREF At(const QImage& image, int x, int y) {
        QRgb p = image.pixel(x, y);
        return RGB(qRed(p), qGreen(p), qBlue(p));
    }
    // Measures with the application font, so expected label edges hold only while the control
    // draws in its default font. A test that sets another font needs its own measure.
    int TextWidth(const char* text) { return QFontMetrics(QApplication::font()).horizontalAdvance(text); }
    // Any pixel of the colour inside the rectangle.
    static bool Has(const QImage& image, QRect r, COLORREF c) {
        // QRect's bottom() and right() are inclusive, hence the <=. The rectangle has to lie
        // inside the image, because QImage::pixel has no valid answer outside it.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (At(image, x, y) == c)
                    return true;
        return false;
    }
};

// One indent step is 19 pixels. With lines at root a top level label starts at 19 and a child's at
// 38, and the text itself begins two pixels further in.
TEST_F(TreeListPaintTest, ButtonsLinesAndLabelsSitWhereTheIndentPutsThem) {
    Make(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
    HTREEITEM top = Add("top");
    Add("child", top);
    Add("second");
    const int h = tree.GetItemHeight();
    // The 9-pixel frame around x 7 covers x 3 to 11, and the same four pixels either way
    // vertically. All button samples below are offsets from this centre.
    const int cx = 7, cy = h / 2; // the button's centre in the first step
    const COLORREF back = tree.GetColor(TLC_BACKGROUND);
    const COLORREF sign = tree.GetColor(TLC_BUTTONSIGN);
    const COLORREF dots = GetSysColor(COLOR_BTNSHADOW);

    QImage image = Render();
    EXPECT_EQ(At(image, cx - 4, cy - 4), tree.GetColor(TLC_BUTTONFRAME)) << "the 9x9 frame";
    EXPECT_EQ(At(image, cx - 3, cy - 3), back) << "its inside";
    EXPECT_EQ(At(image, cx - 2, cy), sign) << "the bar";
    EXPECT_EQ(At(image, cx, cy - 2), sign) << "collapsed: a plus";
    // The middle of the frame's top edge, so the frame is checked along a side as well as at a
    // corner.
    EXPECT_EQ(At(image, 7, cy - 4), tree.GetColor(TLC_BUTTONFRAME));
    EXPECT_EQ(At(image, cx - 2, h + cy), back) << "no button without children";
    EXPECT_TRUE(Has(image, QRect(19 + 2, 0, TextWidth("top"), h), tree.GetColor(TLC_TEXT))) << "label after one step";
    // Starts two pixels beyond the end of the text, so any text colour found here would mean the
    // label is drawn too wide or in the wrong place.
    EXPECT_FALSE(Has(image, QRect(19 + 2 + TextWidth("top") + 2, 0, 60, h), tree.GetColor(TLC_TEXT)));

    // Expanding puts the child in row 1 and moves "second" to row 2, so the sample rows from here
    // on differ from the first image.
    ASSERT_TRUE(tree.Expand(top, TVE_EXPAND));
    image = Render();
    EXPECT_EQ(At(image, cx, cy - 2), back) << "expanded: a minus";
    EXPECT_EQ(At(image, cx - 2, cy), sign);
    // The child (second step): its horizontal line at the row middle, one
    // dot every other pixel; the top item's line runs on down past it.
    int mid = h + h / 2;
    // Dots fall where x + y is even. With mid = 27, 26 + 27 is odd, so x0 becomes 27; with mid =
    // 24 it stays 26. From x0, even offsets hit a dot and odd ones a gap.
    int x0 = 19 + 7 + ((19 + 7 + mid) & 1);
    EXPECT_EQ(At(image, x0 + 2, mid), dots);
    EXPECT_EQ(At(image, x0 + 3, mid), back);
    // The strip is one pixel wide and a full row high because only every other pixel of the line
    // is set; a single sample could fall in a gap.
    EXPECT_TRUE(Has(image, QRect(7, h, 1, h), dots)) << "the top level's line passes the child to 'second'";
    EXPECT_TRUE(Has(image, QRect(2 * 19 + 2, h, TextWidth("child"), h), tree.GetColor(TLC_TEXT)));
}

TEST_F(TreeListPaintTest, RowColoursForAlternateRowsGridLinesAndFullRowMarks) {
    Make(TVS_HASBUTTONS);
    for (const char* t : {"a", "b", "c"})
        Add(t);
    // A colour of its own for odd rows, so that a match cannot come from the even row or
    // background colour.
    tree.SetColor(TLC_ODDROW, RGB(250, 230, 200));
    tree.SetExtendedStyle(TLS_EX_ALTROWS | TLS_EX_GRIDLINES | TLS_EX_FULLROWMARK | TLS_EX_MULTISELECT);
    const int h = tree.GetItemHeight();
    // Row 2 is the third row and so counts as even, which is why its mark is compared with
    // TLC_MARKEVEN below.
    tree.SetItemState(tree.GetItemOfRow(2), TVIS_SELECTED, TVIS_SELECTED);
    QImage image = Render();
    // x 250 is far to the right of the one-letter labels in a 300-pixel window, so the samples see
    // row background and no text.
    EXPECT_EQ(At(image, 250, h / 2), tree.GetColor(TLC_EVENROW)) << "the first row is row 0, even";
    EXPECT_EQ(At(image, 250, h + h / 2), RGB(250, 230, 200)) << "the second row is odd";
    // The grid line takes the last pixel row of the item's own height, so row 1 still starts at h.
    EXPECT_EQ(At(image, 250, h - 1), tree.GetColor(TLC_GRID)) << "grid line at the row's bottom";
    EXPECT_EQ(At(image, 250, 2 * h + h / 2), tree.GetColor(TLC_MARKEVEN)) << "a marked even row";
    EXPECT_EQ(At(image, 250, 3 * h + 4), tree.GetColor(TLC_BACKGROUND)) << "the empty area below";
    COLORREF odd = RGB(250, 230, 200), highlight = GetSysColor(COLOR_HIGHLIGHT);
    // The mark is seven eighths row colour and one eighth highlight, per channel. The mask drops
    // bits shifted in from the neighbouring channel. Red 250 gives 31 * 7 = 217 plus at most 31,
    // so no channel can pass 248 and carry into the next.
    EXPECT_EQ(tree.GetColor(TLC_MARKODD), ((odd >> 3) & 0x1F1F1F) * 7 + ((highlight >> 3) & 0x1F1F1F));

    // Disabling replaces the row colours altogether: the same point that showed TLC_EVENROW must
    // now show the system's scroll bar colour.
    SendMessage(tree.m_hWnd, WM_ENABLE, FALSE, 0);
    image = Render();
    EXPECT_EQ(At(image, 250, h / 2), GetSysColor(COLOR_SCROLLBAR)) << "disabled tones";
}

TEST_F(TreeListPaintTest, CheckBoxesAreTheStateImagesAfterTheIndent) {
    Make(TVS_HASBUTTONS | TVS_CHECKBOXES);
    HTREEITEM a = Add("a");
    HTREEITEM b = Add("b");
    // Only the second item is checked, so one image shows both states: row 0 empty, row 1 ticked.
    tree.SetCheck(b, TRUE);
    const int h = tree.GetItemHeight();
    EXPECT_GE(h, 18) << "a 16-pixel state image and two";
    QImage image = Render();
    // The 16-pixel image is centred in the row: at the minimum height of 18 it starts one pixel
    // down.
    int top = (h - 16) / 2;
    // Image 1 at x 0 (no indent step at top level without lines at root):
    // its box spans 1..13 of the 16-pixel cell, 2..14 down.
    EXPECT_EQ(At(image, 1, top + 2), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(At(image, 6, top + 8), GetSysColor(COLOR_WINDOW)) << "unchecked: empty inside";
    // The rectangle lies inside the box outline, so only the tick can supply the window text
    // colour.
    EXPECT_TRUE(Has(image, QRect(4, h + top + 4, 8, 8), GetSysColor(COLOR_WINDOWTEXT))) << "checked: the tick";
    // x 8 is the middle of the state image's 16-pixel cell, which comes before the label and must
    // be reported as the icon, not as label or indent.
    TVHITTESTINFO hit{{8, h / 2}, 0, nullptr};
    EXPECT_EQ(tree.HitTest(&hit), a);
    EXPECT_EQ(hit.flags, TVHT_ONITEMSTATEICON);
}

TEST_F(TreeListPaintTest, HitTestsFollowTheLayout) {
    Make(TVS_HASBUTTONS | TVS_LINESATROOT);
    HTREEITEM top = Add("top");
    HTREEITEM child = Add("child", top);
    Render(); // label widths are measured while painting
    const int h = tree.GetItemHeight();
    const int w = TextWidth("top");
    struct Case {
        POINT pt;
        UINT flags;
        HTREEITEM item;
    };
    // The window is 300 by 200, so x 300 and y 200 are the first points outside. The branch is
    // collapsed, so h + 1 is inside the window but below the only row. The button answers at x 1
    // too, left of its drawn frame, while x 15 is plain indent. The label area runs from 19 to 19
    // + w + 4.
    const Case cases[] = {
        {{-1, 5}, TVHT_TOLEFT, nullptr},
        {{300, 5}, TVHT_TORIGHT, nullptr},
        {{5, 200}, TVHT_BELOW, nullptr},
        {{5, h + 1}, TVHT_NOWHERE, nullptr},
        {{7, h / 2}, TVHT_ONITEMBUTTON, top},
        {{1, h / 2}, TVHT_ONITEMBUTTON, top},
        {{15, h / 2}, TVHT_ONITEMINDENT, top},
        {{21, h / 2}, TVHT_ONITEMLABEL, top},
        {{19 + w + 4, h / 2}, TVHT_ONITEMLABEL, top},
        {{19 + w + 5, h / 2}, TVHT_ONITEMRIGHT, top},
    };
    // Flags are compared for equality, so an extra bit set beside the expected one fails the case.
    for (const Case& c : cases) {
        TVHITTESTINFO info{c.pt, 0, nullptr};
        EXPECT_EQ(tree.HitTest(&info), c.item) << c.pt.x << "," << c.pt.y;
        EXPECT_EQ(info.flags, c.flags) << c.pt.x << "," << c.pt.y;
    }
    RECT r{};
    EXPECT_FALSE(tree.GetItemRect(child, &r, FALSE));
    // The OR of the four edges is zero only when each edge is zero.
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0) << "a collapsed branch gives an all-zero rectangle";
    ASSERT_TRUE(tree.GetItemRect(top, &r, TRUE));
    EXPECT_EQ(r.left, 19);
    // Without columns the label's rectangle runs to the client edge at 300, not to the end of the
    // text.
    EXPECT_EQ(r.right, 300);
    EXPECT_EQ(r.bottom - r.top, h);
}

TEST_F(TreeListPaintTest, ColumnsSitBelowTheHeaderAndClipTheirCells) {
    Make(TVS_HASBUTTONS);
    ASSERT_EQ(tree.InsertColumn(0, "Name", -1, 100), 0);
    ASSERT_EQ(tree.InsertColumn(1, "Size", -1, 80), 1);
    ASSERT_EQ(tree.InsertColumn(2, "Rest"), 2);
    HTREEITEM a = Add("a");
    // Thirty wide letters cannot fit the 80-pixel column, so the text has to be clipped.
    tree.SetItemText(a, 1, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    QImage image = Render();
    RECT row{};
    ASSERT_TRUE(tree.GetItemRect(a, &row, FALSE));
    // Header and rows share the viewport's coordinates, so the top of the first row is also the
    // header's height.
    const int header = row.top;
    EXPECT_GT(header, 0);
    // Tall enough for its captions (the scroll bar's height cut them).
    auto* headerView = qobject_cast<QHeaderView*>(CWnd::FromHandle(tree.GetHeader())->GetWidget());
    ASSERT_NE(headerView, nullptr);
    EXPECT_GE(header, headerView->sizeHint().height());
    EXPECT_EQ(headerView->height(), header);
    const int h = tree.GetItemHeight();
    RECT cell{};
    ASSERT_TRUE(tree.GetItemRect(a, 1, &cell, FALSE));
    EXPECT_EQ(cell.left, 99) << "a column starts at the header item's right edge less one";
    // Edges are the running sum of widths less one: 100 - 1 = 99 on the left and 100 + 80 - 1 =
    // 179 on the right.
    EXPECT_EQ(cell.right, 179);
    EXPECT_TRUE(Has(image, QRect(cell.left + 2, header, 40, h), tree.GetColor(TLC_TEXT)));
    // The cell to the right has no text of its own, so text colour found there could only have
    // spilled over from column 1.
    EXPECT_FALSE(Has(image, QRect(cell.right + 1, header, 60, h), tree.GetColor(TLC_TEXT)))
        << "the long cell text stays in its column";

    // For cells the flags carry the column number in the top byte, so column 2 adds 2u << 24.
    struct Case {
        int x;
        UINT flags;
    };
    // These x values are 102, 178, 182 and 189. The empty cell of column 2 still counts as text
    // just inside its left edge; further in, the hit is to the right of the cell's text.
    for (const Case& c : {Case{cell.left + 3, TLHT_ONCELLTEXT | (1u << 24)},
                          Case{cell.right - 1, TLHT_ONCELLTEXT | (1u << 24)},
                          Case{cell.right + 3, TLHT_ONCELLTEXT | (2u << 24)},
                          Case{cell.right + 10, TLHT_RIGHTOFCELL | (2u << 24)}}) {
        TVHITTESTINFO info{{c.x, header + 2}, 0, nullptr};
        EXPECT_EQ(tree.HitTest(&info), a) << c.x;
        EXPECT_EQ(info.flags, c.flags) << c.x;
    }
    // The header's last pixel row belongs to no item and is reported as above the rows.
    TVHITTESTINFO above{{10, header - 1}, 0, nullptr};
    EXPECT_EQ(tree.HitTest(&above), nullptr);
    EXPECT_EQ(above.flags, TVHT_ABOVE);
}

// The parent is row 0 and its thirty children are rows 1 to 30, 31 rows in all once it is
// expanded.
TEST_F(TreeListPaintTest, ScrollingKeepsTheTopRowInBoundsAndEnsureVisibleExpandsAncestors) {
    Make(TVS_HASBUTTONS, 300, 100);
    HTREEITEM parentItem = Add("p");
    HTREEITEM deep = nullptr;
    for (int i = 0; i < 30; ++i)
        deep = Add("row", parentItem);
    // Counts whole rows only; a row cut off at the bottom is left out.
    const int full = static_cast<int>(tree.GetVisibleCount());
    ASSERT_TRUE(tree.EnsureVisible(deep));
    EXPECT_TRUE(tree.GetItemState(parentItem, TVIS_EXPANDED));
    // With five full rows, the top row is 26 and rows 26 to 30 fill the page.
    EXPECT_EQ(tree.GetRowOfItem(tree.GetFirstVisibleItem()), 30 - full + 1) << "the last full row";
    // The wanted row travels in the high word. 500 is far beyond the last row, so the control has
    // to limit it.
    SendMessage(tree.m_hWnd, WM_VSCROLL, SB_THUMBPOSITION | (500u << 16), 0);
    // One further than EnsureVisible went: with five full rows the last top row is 27, which
    // leaves one row's space empty at the end.
    EXPECT_EQ(tree.GetRowOfItem(tree.GetFirstVisibleItem()), 31 - full + 1) << "row count - full rows + 1";
    // 240 is two notches of 120, and positive turns scroll up. The low word, the key state, stays
    // zero because the control ignores the wheel while a key or button is held.
    SendMessage(tree.m_hWnd, WM_MOUSEWHEEL, static_cast<WPARAM>(240u << 16), 0);
    EXPECT_EQ(tree.GetRowOfItem(tree.GetFirstVisibleItem()), 31 - full + 1 - 4) << "two rows per notch";
    // The call returns FALSE although the scroll takes place, so the top item has to be checked
    // separately.
    ASSERT_TRUE(tree.SelectSetFirstVisible(parentItem) == FALSE);
    EXPECT_EQ(tree.GetFirstVisibleItem(), parentItem);
    RECT r{};
    EXPECT_FALSE(tree.GetItemRect(deep, &r, FALSE)) << "scrolled off the page";
}

// The queue's columns (fixed widths, wider than the pane) scrolled to the
// right, then the pane or a column changes: the header and the rows keep
// the same offset, and it is the scroll bar's, within its range.
TEST_F(TreeListPaintTest, HeaderAndRowsFollowThePaneWhenItChangesWhileScrolled) {
    // Created directly, not through Make, because Make turns the scroll bars off and this test
    // needs them to appear as required. The parent is wide enough for the pane to outgrow the
    // columns.
    ASSERT_TRUE(tree.Create(TVS_HASBUTTONS | TVS_LINESATROOT, {0, 0, 640, 200}, &parent, 7));
    parent.GetWidget()->resize(1200, 400);
    parent.GetWidget()->show();
    // The widths add up to 845, which is wider than panes of 640 and 500 and narrower than 1000
    // and 1100.
    const int widths[] = {100, 100, 60, 60, 135, 135, 60, 60, 135};
    for (int c = 0; c < 9; ++c)
        ASSERT_EQ(tree.InsertColumn(c, "Column", -1, widths[c]), c);
    for (int i = 0; i < 30; ++i) {
        HTREEITEM row = Add("row");
        for (int c = 1; c < 9; ++c)
            tree.SetItemText(row, c, "cell");
    }
    auto* header = qobject_cast<QHeaderView*>(CWnd::FromHandle(tree.GetHeader())->GetWidget());
    ASSERT_NE(header, nullptr);
    QScrollBar* bar = tree.Widget()->horizontalScrollBar();
    struct Step {
        const char* what;
        std::function<void()> act;
        bool scrolled; // still scrolled away from the start
    };
    // The steps run in order, each from the state the one before left. Thumb position 400 asks for
    // more than the range allows and so lands at the far right. Narrowing the last column leaves
    // 730, still over 500; narrowing columns 1 to 8 leaves 340, which fits.
    const Step steps[] = {
        {"scrolled to the far right", [&] { SendMessage(tree.m_hWnd, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 400), 0); },
         true},
        {"pane wider than the columns", [&] { tree.Widget()->resize(1000, 200); }, false},
        {"pane narrow again, scrolled right", [&] {
             tree.Widget()->resize(500, 200);
             // Lets the new size and scroll range take effect before the scroll is asked for.
             hrbl::testing::PumpGui([] { return false; }, 30);
             SendMessage(tree.m_hWnd, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 400), 0);
         }, true},
        {"last column narrowed", [&] { header->resizeSection(8, 20); }, true},
        {"columns narrower than the pane", [&] {
             for (int c = 1; c < 9; ++c)
                 header->resizeSection(c, 30);
         }, false},
        {"hidden while widened", [&] {
             for (int c = 1; c < 9; ++c)
                 header->resizeSection(c, widths[c]);
             SendMessage(tree.m_hWnd, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 400), 0);
             tree.Widget()->hide();
             // Qt holds back the resize event of a hidden widget until it is shown, so the control
             // learns of the new width only then.
             tree.Widget()->resize(1100, 200);
             tree.Widget()->show();
         }, false},
    };
    for (const Step& step : steps) {
        step.act();
        hrbl::testing::PumpGui([] { return false; }, 30);
        // Scrolling moves the header widget left by the offset, so its x is the negative of the
        // scroll position.
        const int offset = -header->x();
        EXPECT_EQ(offset, bar->isVisible() ? bar->value() : 0) << step.what;
        EXPECT_EQ(offset > 0, step.scrolled) << step.what;
        // The limit matches the bar's range, content less page plus one; max() covers columns that
        // fit the pane.
        EXPECT_LE(offset, std::max(0, header->length() - tree.Widget()->viewport()->width() + 1)) << step.what;
        // The header must reach the pane's right edge, within a pixel, even when its sections end
        // earlier.
        EXPECT_GE(header->x() + header->width(), tree.Widget()->viewport()->width() - 1) << step.what;
        HTREEITEM first = tree.GetItemOfRow(0);
        // Starts at 1 because the one-pixel shift comes from the edge shared with the column to
        // the left, which column 0 lacks.
        for (int c = 1; c < 9; ++c) {
            RECT cell{};
            ASSERT_TRUE(tree.GetItemRect(first, c, &cell, FALSE)) << step.what;
            EXPECT_EQ(cell.left + 1, header->x() + header->sectionViewportPosition(c)) << step.what << " column " << c;
        }
    }
}

} // namespace

namespace {

using namespace win;

class TreeListExtrasTest : public hrbl::testing::TreeListTest {
protected:
    // Sends the move straight to the viewport, so the real cursor plays no part. The widget turns
    // it into WM_MOUSEMOVE before sendEvent returns, and the result can be checked at once.
    void MoveMouse(int x, int y) {
        QWidget* viewport = tree.Widget()->viewport();
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), viewport->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
};

TEST_F(TreeListExtrasTest, DragImagesHoldTheTextAndAMissingCellShowsQuestionMarks) {
    Make(TVS_HASBUTTONS);
    tree.InsertColumn(0, "Name", -1, 100);
    tree.InsertColumn(1, "Size", -1, 80);
    HTREEITEM a = Add("label");
    HIMAGELIST image = tree.CreateDragImage(a, 0);
    ASSERT_NE(image, nullptr);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(image, &cx, &cy));
    QFontMetrics metrics(QApplication::font());
    // The image is exactly as large as the text in the application font, with no margin.
    EXPECT_EQ(cx, metrics.horizontalAdvance("label"));
    EXPECT_EQ(cy, metrics.height());
    QImage drawn = ImageList_GetImage(image, 0);
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0) << "the key colour is transparent";
    // The caller owns the drag image and has to destroy it.
    ImageList_Destroy(image);

    // Column 1 exists but was never given text for this item, which is a different case from
    // column 5 below, which does not exist and gives no image.
    HIMAGELIST missing = tree.CreateDragImage(a, 1);
    ASSERT_NE(missing, nullptr);
    ASSERT_TRUE(ImageList_GetIconSize(missing, &cx, &cy));
    // A text height of 15 gives 4 * 15 = 60; the cap of 240 takes effect only for heights above
    // 60.
    EXPECT_EQ(cx, std::min(240, 4 * metrics.height())) << "\"????\" and four text heights";
    ImageList_Destroy(missing);
    EXPECT_EQ(tree.CreateDragImage(a, 5), nullptr);
}

TEST_F(TreeListExtrasTest, TheTipShowsClippedLabelsOnlyAndGoesOffLabels) {
    Make(TVS_HASBUTTONS, 120, 100);
    const char* longText = "a label far too long for a window this narrow";
    HTREEITEM wide = Add(longText);
    Add("fits");
    tree.Widget()->grab(); // label widths come from painting
    const int h = tree.GetItemHeight();
    HWND tip = tree.GetToolTips();
    ASSERT_NE(tip, nullptr);

    MoveMouse(10, h + h / 2); // a label that fits
    EXPECT_FALSE(IsWindowVisible(tip));
    MoveMouse(10, h / 2);
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(GetWindowText(tip), longText);
    MoveMouse(10, h + h / 2); // onto a label that fits: the tip stays
    EXPECT_TRUE(IsWindowVisible(tip));
    // Only two rows exist, so 3 * h is past the last of them and off any label.
    MoveMouse(10, 3 * h); // below the rows
    EXPECT_FALSE(IsWindowVisible(tip));

    SendMessage(tree.m_hWnd, WM_ENABLE, FALSE, 0);
    MoveMouse(10, h / 2);
    EXPECT_FALSE(IsWindowVisible(tip)) << "no tips while disabled";
    // Enabled again, so that the style alone can account for the tip staying hidden in the next
    // check.
    SendMessage(tree.m_hWnd, WM_ENABLE, TRUE, 0);
    tree.ModifyStyle(0, TVS_NOTOOLTIPS);
    MoveMouse(10, h / 2);
    EXPECT_FALSE(IsWindowVisible(tip));
    (void)wide;
}

TEST_F(TreeListExtrasTest, StyleChangesRebuildCheckBoxesAndRowHeights) {
    Make(TVS_HASBUTTONS);
    // As with the common tree view, -1 asks for the default height, which gives a baseline before
    // check boxes are added.
    tree.SetItemHeight(-1);
    int plain = tree.GetItemHeight();
    EXPECT_EQ(tree.GetImageList(TVSIL_STATE), nullptr);
    tree.ModifyStyle(0, TVS_CHECKBOXES);
    EXPECT_NE(tree.GetImageList(TVSIL_STATE), nullptr);
    // Check boxes only ever raise the height: a default of 15 becomes 18, while 22 stays.
    EXPECT_EQ(tree.GetItemHeight(), std::max(plain, 18));
    // Only an odd height can show the effect of the style; with an even one there is nothing to
    // check.
    if (tree.GetItemHeight() % 2 == 1) {
        tree.ModifyStyle(0, TLS_EVENHEIGHT);
        EXPECT_EQ(tree.GetItemHeight() % 2, 0);
    }
}

TEST_F(TreeListExtrasTest, HeaderClicksReachTheParentFromTheTreeList) {
    Make(TVS_HASBUTTONS);
    tree.InsertColumn(0, "Name", -1, 100);
    tree.InsertColumn(1, "Size", -1, 80);
    auto* header = tree.Widget()->viewport()->findChild<QHeaderView*>("treelist-header");
    ASSERT_NE(header, nullptr);
    int section = -1;
    parent.answer = [&](NMHDR* h) -> LRESULT {
        // hwndFrom must be the tree list and not its header, as the parent knows only the control
        // it created.
        if (h->code == HDN_ITEMCLICKA && h->hwndFrom == tree.m_hWnd)
            section = reinterpret_cast<NMHEADERA*>(h)->iItem;
        return 0;
    };
    // Emits the signal itself, so the test does not depend on where the section lies or on mouse
    // handling.
    emit header->sectionClicked(1);
    EXPECT_EQ(section, 1);
    // The hook refers to a local variable, while tree and parent outlive the test body. It is
    // cleared so that notifications sent during teardown cannot reach it.
    parent.answer = nullptr;
}

} // namespace
