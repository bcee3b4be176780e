// The tree list's items: handles, placement, rows, deletion with its
// notifications, expanding, get and set, navigation, sorting, the insert
// mark, colours and the stored values the messages keep within bounds.
#include <algorithm>

#include "ftpclient/treelist/tests/treelistfixture.h"

namespace {

using namespace win;
using hrbl::testing::TreeListTest;

// A handle is a table index in the form of a pointer. It may be compared as a number but must not
// be dereferenced.
std::uintptr_t Number(HTREEITEM item) {
    return reinterpret_cast<std::uintptr_t>(item);
}

// Shows the raw result of a message and allows parameters such as a null item to be passed as they
// are.
LRESULT Msg(CTreeListCtrl& tree, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessage(tree.m_hWnd, message, wParam, lParam);
}

TEST_F(TreeListTest, HandlesAreSmallIndexesNotReusedBeforeTheCounterWraps) {
    Make(TVS_HASBUTTONS);
    HTREEITEM a = Add("a");
    HTREEITEM b = Add("b");
    EXPECT_EQ(Number(a), 1u);
    EXPECT_EQ(Number(b), 2u);
    ASSERT_TRUE(tree.DeleteItem(a));
    EXPECT_EQ(tree.GetItemText(a), "");
    EXPECT_EQ(tree.SetItemText(a, 0, "x"), FALSE) << "a freed handle is refused";
    HTREEITEM c = Add("c");
    EXPECT_EQ(Number(c), 3u) << "the freed index waits for the wrap";
    // Fill the table until the counter wraps: the first free index then is 1.
    std::vector<HTREEITEM> made;
    // Each turn takes the next index until 1, freed above, is given out again. b and c still hold
    // 2 and 3, so those may not appear even after the wrap. A failed insert gives 0, which enters
    // the body and is caught by the first assertion.
    for (HTREEITEM h = Add("n"); Number(h) != 1; h = Add("n")) {
        ASSERT_NE(h, nullptr);
        // An upper limit, so that a counter that never wraps fails the test instead of running on.
        ASSERT_LT(made.size(), 10000u);
        made.push_back(h);
        ASSERT_NE(Number(h), 2u);
        ASSERT_NE(Number(h), 3u);
        // From the 201st item on, the one made 150 places from the end goes, first the one at
        // position 51. As one is added and one removed each turn, 200 of them stay alive while the
        // index keeps climbing.
        if (made.size() > 200)
            tree.DeleteItem(made[made.size() - 150]); // leave holes so the wrap comes
    }
    EXPECT_EQ(tree.GetItemText(b), "b");
    EXPECT_EQ(tree.GetItemText(c), "c");
}

// Step by step below top: banana; apple before it; Cherry sorted after banana, so the case of
// letters does not count; apricot right behind banana; date at the end. zest ends up beside top
// although top was given as its parent, and it precedes other because it was added earlier.
TEST_F(TreeListTest, InsertPlacesBySiblingFirstSortAndRootAlwaysLastAtTop) {
    Make(TVS_HASBUTTONS | TVS_LINESATROOT);
    HTREEITEM top = Add("top");
    HTREEITEM b = Add("banana", top);
    Add("apple", top, TVI_FIRST);
    Add("Cherry", top, TVI_SORT);
    Add("apricot", top, b);           // after a sibling
    Add("zest", top, TVI_ROOT);       // TVI_ROOT as insert-after: last at top level
    HTREEITEM other = Add("other");
    Add("date", top, other);          // not a sibling: last
    tree.Expand(top, TVE_EXPAND);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"top", "apple", "banana", "apricot", "Cherry", "date", "zest",
                                                "other"}));
    EXPECT_EQ(tree.GetCount(), 8u);
    // 999 is no live handle, and an unknown parent makes the insert fail instead of falling back
    // to the top level.
    EXPECT_EQ(tree.InsertItem("bad", reinterpret_cast<HTREEITEM>(999)), nullptr);
}

TEST_F(TreeListTest, RowsFollowExpandingAndCollapsedBranchesHaveNoRow) {
    Make(TVS_HASBUTTONS);
    HTREEITEM a = Add("a");
    HTREEITEM a1 = Add("a1", a);
    HTREEITEM a11 = Add("a11", a1);
    Add("b");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tree.GetRowOfItem(a1), -1);
    ASSERT_TRUE(tree.Expand(a, TVE_EXPAND));
    ASSERT_TRUE(tree.Expand(a1, TVE_EXPAND));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "a1", "a11", "b"}));
    EXPECT_EQ(tree.GetRowOfItem(a11), 2);
    // One pair of notifications is sent for each branch opened, a and a1.
    EXPECT_EQ(parent.Count(TVN_ITEMEXPANDINGA), 2);
    EXPECT_EQ(parent.Count(TVN_ITEMEXPANDEDA), 2);

    ASSERT_TRUE(tree.Expand(a, TVE_TOGGLE));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b"}));
    // a11 loses its row because its grandparent is closed; its own parent a1 was not touched.
    EXPECT_EQ(tree.GetRowOfItem(a11), -1);
    EXPECT_EQ(tree.GetItemState(a, TVIS_EXPANDED), 0u);

    // A veto leaves everything as it was.
    parent.answer = [](NMHDR* h) -> LRESULT { return h->code == TVN_ITEMEXPANDINGA ? 1 : 0; };
    EXPECT_FALSE(tree.Expand(a, TVE_EXPAND));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b"}));
    parent.answer = nullptr;

    // Collapse-reset drops the children.
    tree.Expand(a, TVE_EXPAND);
    // Both descendants are deleted, not just hidden: of the four items a and b remain. The
    // expanded-once mark goes too, so a is again like a branch that was never opened.
    ASSERT_TRUE(tree.Expand(a, TVE_COLLAPSE | TVE_COLLAPSERESET));
    EXPECT_EQ(tree.GetChildItem(a), nullptr);
    EXPECT_EQ(tree.GetCount(), 2u);
    EXPECT_EQ(tree.GetItemState(a, TVIS_EXPANDEDONCE), 0u);
}

// The whole subtree is reported, the last child first and the item itself at the end. A parent
// that frees its data for each item can thus still rely on the item above while it handles a
// child.
TEST_F(TreeListTest, DeletingSendsOneNotificationPerItemChildrenFirst) {
    Make(TVS_HASBUTTONS);
    HTREEITEM a = Add("a");
    HTREEITEM a1 = Add("a1", a);
    HTREEITEM a2 = Add("a2", a);
    HTREEITEM b = Add("b");
    ASSERT_TRUE(tree.DeleteItem(a));
    std::vector<HTREEITEM> order;
    for (const auto& n : parent.log)
        if (n.code == TVN_DELETEITEMA)
            order.push_back(n.oldItem);
    EXPECT_EQ(order, (std::vector<HTREEITEM>{a2, a1, a}));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(tree.DeleteItem(a)) << "a stale handle";

    EXPECT_TRUE(Msg(tree, TVM_DELETEITEM, 0, 0)) << "0 deletes every item";
    EXPECT_EQ(tree.GetCount(), 0u);
    // On an empty tree the result is 0, for a null item as for TVI_ROOT, so the answer tells
    // whether anything was deleted.
    EXPECT_EQ(Msg(tree, TVM_DELETEITEM, 0, 0), 0) << "nothing left to delete";
    EXPECT_EQ(Msg(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)), 0);
    (void)b;
}

// The outer call deletes a1 and, while it notifies, the handler deletes a and with it a1 itself.
// When control comes back, the outer call has to notice that its item no longer exists and answer
// FALSE. Only b is left of the four items.
TEST_F(TreeListTest, AParentThatDeletesFromTheDeleteNotificationEndsTheOperationCleanly) {
    Make(TVS_HASBUTTONS);
    HTREEITEM a = Add("a");
    HTREEITEM a1 = Add("a1", a);
    Add("a2", a);
    HTREEITEM b = Add("b");
    // Deleting a1 from its own notification, and the parent a from its
    // child's: no freed record is touched (the sanitizer would say so).
    parent.answer = [&](NMHDR* h) -> LRESULT {
        auto* nm = reinterpret_cast<NMTREEVIEWA*>(h);
        if (h->code == TVN_DELETEITEMA && nm->itemOld.hItem == a1)
            tree.DeleteItem(a);
        return 0;
    };
    EXPECT_EQ(tree.DeleteItem(a1), FALSE) << "the item went in the handler";
    parent.answer = nullptr;
    EXPECT_EQ(tree.GetCount(), 1u);
    EXPECT_EQ(tree.GetRootItem(), b);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"b"}));
}

TEST_F(TreeListTest, SetItemAnswersZeroOrMinusOneAndCellsKeepTheirOwnTexts) {
    Make(TVS_HASBUTTONS);
    ASSERT_EQ(tree.InsertColumn(0, "Name", LVCFMT_LEFT, 100), 0);
    ASSERT_EQ(tree.InsertColumn(1, "Size", LVCFMT_RIGHT, 60), 1);
    HTREEITEM a = Add("a");
    // SetItem answers 0 for success and -1 for an unknown column or item, so its result must not
    // be tested as a BOOL.
    EXPECT_EQ(tree.SetItem(a, 1, TVIF_TEXT | TVIF_IMAGE, "12 KB", 3, 0, 0, 0, 0), 0);
    EXPECT_EQ(tree.SetItem(a, 2, TVIF_TEXT, "x", 0, 0, 0, 0, 0), -1) << "no column 2";
    EXPECT_EQ(tree.SetItem(reinterpret_cast<HTREEITEM>(77), 0, TVIF_TEXT, "x", 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(tree.GetItemText(a, 1), "12 KB");
    EXPECT_EQ(tree.GetItemText(a, 0), "a");
    TVITEMA cell{};
    // TLIF_SUBITEM turns cChildren into a column number on input, so this reads the image of
    // column 1 and not that of the item.
    cell.mask = TVIF_IMAGE | TLIF_SUBITEM;
    cell.hItem = a;
    cell.cChildren = 1;
    ASSERT_TRUE(tree.GetItem(&cell));
    EXPECT_EQ(cell.iImage, 3);

    // Data, images and state of column 0.
    EXPECT_TRUE(tree.SetItemData(a, 0x12345678));
    EXPECT_EQ(tree.GetItemData(a), 0x12345678);
    EXPECT_TRUE(tree.SetItemState(a, TVIS_BOLD, TVIS_BOLD));
    // A new item without children already carries TVIS_EXPANDEDONCE, so it appears beside the bold
    // bit when all the state bits are asked for.
    EXPECT_EQ(tree.GetItemState(a, 0xFFFF), TVIS_BOLD | TVIS_EXPANDEDONCE);
    // Setting the selected bit takes the way of a real selection: it moves the caret and sends the
    // changing and changed notifications once each.
    EXPECT_TRUE(tree.SetItemState(a, TVIS_SELECTED, TVIS_SELECTED));
    EXPECT_EQ(tree.GetSelectedItem(), a) << "selecting by state makes the caret";
    EXPECT_EQ(parent.Count(TVN_SELCHANGINGA), 1);
    EXPECT_EQ(parent.Count(TVN_SELCHANGEDA), 1);
}

TEST_F(TreeListTest, CheckBoxesStartUncheckedAndToggleByStateImage) {
    Make(TVS_HASBUTTONS | TVS_CHECKBOXES);
    HTREEITEM a = Add("a");
    // The state image index sits in bits 12 to 15, so 0x1000 is image 1, the unchecked box. The
    // list has three images because index 0 means no state image and is not used for a box.
    EXPECT_EQ(tree.GetItemState(a, TVIS_STATEIMAGEMASK), 0x1000u);
    EXPECT_FALSE(tree.GetCheck(a));
    EXPECT_TRUE(tree.SetCheck(a, TRUE));
    EXPECT_TRUE(tree.GetCheck(a));
    HIMAGELIST checks = tree.GetImageList(TVSIL_STATE);
    ASSERT_NE(checks, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(checks), 3);
}

TEST_F(TreeListTest, StoredValuesAreKeptWithinTheirBounds) {
    Make(TVS_HASBUTTONS);
    struct Case {
        int asked;
        DWORD exStyle;
        int kept;
    };
    // Without TLS_EX_ODDHEIGHT an odd height is rounded down, 7 to 6. The limits are 1 and 256,
    // and the lower one wins over the rounding: 0 gives 1, although that is odd.
    for (const Case& c : {Case{7, 0, 6}, Case{7, TLS_EX_ODDHEIGHT, 7}, Case{0, 0, 1}, Case{300, 0, 256},
                          Case{20, 0, 20}}) {
        // The style comes before the height, since it decides how the height asked for is rounded.
        tree.SetExtendedStyle(c.exStyle);
        tree.SetItemHeight(c.asked);
        EXPECT_EQ(tree.GetItemHeight(), c.kept) << c.asked;
    }
    tree.SetExtendedStyle(0);
    // A height of -1 brings back the automatic one: the font's height plus 2, but at least 10.
    tree.SetItemHeight(-1);
    int automatic = tree.GetItemHeight();
    EXPECT_EQ(automatic, std::max(10, QFontMetrics(QApplication::font()).height() + 2));

    // The indent is held between 5 and 64: 2 becomes 5, 100 becomes 64, and 19 is kept as it is.
    for (auto [asked, kept] : {std::pair{2, 5}, std::pair{100, 64}, std::pair{19, 19}}) {
        tree.SetIndent(static_cast<UINT>(asked));
        EXPECT_EQ(tree.GetIndent(), static_cast<UINT>(kept));
    }

    EXPECT_EQ(Msg(tree, TVM_SETBKCOLOR, 11, 0x123456), -1);
    COLORREF before = tree.GetColor(1);
    EXPECT_EQ(tree.SetColor(1, 0x00AABBCC), before);
    EXPECT_EQ(tree.GetColor(1), 0x00AABBCCu);
    // CLR_DEFAULT removes the colour set before, so the built-in one shows again; it is not stored
    // as a colour itself.
    tree.SetColor(1, CLR_DEFAULT);
    EXPECT_EQ(tree.GetColor(1), before);

    EXPECT_EQ(tree.SetExtendedStyle(TLS_EX_GRIDLINES | TLS_EX_MULTISELECT), TLS_EX_GRIDLINES | TLS_EX_MULTISELECT)
        << "the resulting style, not the previous one";
    // The height is still the automatic one here, so it follows the change of style: 18 would
    // become 19.
    EXPECT_EQ(tree.GetItemHeight(), automatic + 1) << "grid lines make rows one pixel taller";
}

TEST_F(TreeListTest, NavigationWalksSelectionsIntoCollapsedBranchesAndVisibleRowsWithinThePage) {
    Make(TVS_HASBUTTONS, 300, 100);
    tree.SetExtendedStyle(TLS_EX_MULTISELECT);
    EXPECT_EQ(tree.GetNextSelected(TVI_ROOT), nullptr);
    HTREEITEM a = Add("a");
    HTREEITEM a1 = Add("a1", a);
    HTREEITEM b = Add("b");
    tree.SetItemState(a1, TVIS_SELECTED, TVIS_SELECTED);
    tree.SetItemState(b, TVIS_SELECTED, TVIS_SELECTED);
    EXPECT_EQ(tree.GetNextSelected(TVI_ROOT), a1) << "inside the collapsed branch";
    EXPECT_EQ(tree.GetNextSelected(a1), b);
    EXPECT_EQ(tree.GetNextSelected(b), nullptr);
    EXPECT_EQ(tree.GetNextSelectedChild(a), a1);

    // Now there are 23 items but 22 rows, as a1 is in a closed branch. The last row is therefore
    // number 21, which is the count less 2.
    for (int i = 0; i < 20; ++i)
        Add("more");
    int full = static_cast<int>(tree.GetVisibleCount());
    ASSERT_GT(full, 1);
    HTREEITEM lastFull = tree.GetItemOfRow(full - 1);
    // The next visible item is looked for within the page only: the last row that fits has none,
    // although more rows follow below it.
    EXPECT_EQ(tree.GetNextVisibleItem(lastFull), nullptr);
    EXPECT_EQ(tree.GetNextVisibleItem(tree.GetItemOfRow(full - 2)), lastFull);
    EXPECT_EQ(tree.GetPrevVisibleItem(tree.GetItemOfRow(0)), nullptr);
    EXPECT_EQ(tree.GetNextItem(nullptr, TVGN_LASTVISIBLE), tree.GetItemOfRow(static_cast<int>(tree.GetCount()) - 2));

    // The view scrolls just far enough for row 15 to become the last full row. If 5 rows fit, the
    // first visible one is 11.
    tree.EnsureVisible(tree.GetItemOfRow(15));
    EXPECT_EQ(tree.GetItemOfRow(0), a) << "row 0 whatever the scroll position";
    EXPECT_EQ(tree.GetRowOfItem(tree.GetFirstVisibleItem()), 15 - full + 1);
}

// Sorts ascending by item data. The values compared here are small, so the difference fits an int.
int CompareData(LPARAM a, LPARAM b, LPARAM) {
    return static_cast<int>(a - b);
}

// As 7a + 3b leaves the same remainder by 3 as a alone, the second operand has no influence. 0
// against 3 and 3 against 0 both give -1, so each claims to come first, which no valid order
// allows.
int Inconsistent(LPARAM a, LPARAM b, LPARAM) {
    return static_cast<int>((a * 7 + b * 3) % 3) - 1;
}

TEST_F(TreeListTest, SortingByTextByCallbackAndWithABadComparison) {
    Make(TVS_HASBUTTONS);
    HTREEITEM p = Add("p");
    for (const char* t : {"delta", "Alpha", "charlie", "Bravo"})
        Add(t, p);
    tree.Expand(p, TVE_EXPAND);
    ASSERT_TRUE(tree.SortChildren(p));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"p", "Alpha", "Bravo", "charlie", "delta"}));

    // The children, now in order of text, get 10, 9, 8 and 7. Sorting ascending by these numbers
    // must then turn the order round.
    int n = 0;
    for (HTREEITEM c = tree.GetChildItem(p); c; c = tree.GetNextSiblingItem(c))
        tree.SetItemData(c, 10 - n++);
    TVSORTCB sort{p, CompareData, 0};
    ASSERT_TRUE(tree.SortChildrenCB(&sort));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"p", "delta", "charlie", "Bravo", "Alpha"}));

    for (int i = 0; i < 200; ++i)
        tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "x", 0, 0, 0, 0, i, p, TVI_LAST);
    TVSORTCB bad{p, Inconsistent, 0};
    // With such a comparison the order is of no interest. What counts is that the sort ends and
    // keeps every item: p, its four first children and the 200 added make 205.
    EXPECT_TRUE(tree.SortChildrenCB(&bad));
    EXPECT_EQ(tree.GetCount(), 205u);
    EXPECT_EQ(static_cast<int>(Rows().size()), 205);

    // One child: nothing is asked of anybody.
    HTREEITEM single = Add("single");
    Add("only", single);
    parent.log.clear();
    EXPECT_TRUE(tree.SortChildren(single));
    EXPECT_TRUE(parent.log.empty());
    EXPECT_FALSE(tree.SortChildren(reinterpret_cast<HTREEITEM>(9999)));
}

TEST_F(TreeListTest, CallbackTextsAreAskedOfTheParentAndInsertingIsRefusedMeanwhile) {
    Make(TVS_HASBUTTONS);
    // Starts as something other than null, so a null at the end proves that the handler ran and
    // its insert was refused.
    HTREEITEM refused = reinterpret_cast<HTREEITEM>(1);
    parent.answer = [&](NMHDR* h) -> LRESULT {
        if (h->code == TVN_GETDISPINFOA) {
            auto* info = reinterpret_cast<NMTVDISPINFOA*>(h);
            std::snprintf(info->item.pszText, static_cast<std::size_t>(info->item.cchTextMax), "cb%d",
                          static_cast<int>(info->item.lParam));
            refused = tree.InsertItem("inside");
        }
        return 0;
    };
    tree.InsertItem(TVIF_TEXT | TVIF_PARAM, LPSTR_TEXTCALLBACKA, 0, 0, 0, 0, 5, TVI_ROOT, TVI_LAST);
    // TVI_SORT needs the text of the item already there, so the parent is asked for it and answers
    // "cb5" from its data 5. "cb3" sorts before that and takes row 0.
    tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "cb3", 0, 0, 0, 0, 3, TVI_ROOT, TVI_SORT);
    parent.answer = nullptr;
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(tree.GetCount(), 2u);
    EXPECT_EQ(tree.GetItemText(tree.GetItemOfRow(0)), "cb3");
    EXPECT_EQ(tree.GetItemText(tree.GetItemOfRow(1)), "") << "a callback text is not stored";
}

// The new item has to be compared with the callback child, and the parent answers that question by
// deleting p. The insert must look at its parent item again after asking, and fail without leaving
// an item behind.
TEST_F(TreeListTest, ASortedInsertWhoseParentGoesWhileTextsAreAskedForFails) {
    Make(TVS_HASBUTTONS);
    HTREEITEM p = Add("p");
    tree.InsertItem(TVIF_TEXT, LPSTR_TEXTCALLBACKA, 0, 0, 0, 0, 0, p, TVI_LAST);
    parent.answer = [&](NMHDR* h) -> LRESULT {
        if (h->code == TVN_GETDISPINFOA)
            tree.DeleteItem(p);
        return 0;
    };
    EXPECT_EQ(tree.InsertItem("new", p, TVI_SORT), nullptr);
    parent.answer = nullptr;
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_TRUE(Rows().empty());
}

// The mark is an item of its own: it raises the count to 3 and takes row 1, ahead of b. Code that
// counts or walks rows meets it until a null item removes it.
TEST_F(TreeListTest, TheInsertMarkIsARealPlaceholderRow) {
    Make(TVS_HASBUTTONS);
    Add("a");
    HTREEITEM b = Add("b");
    HTREEITEM mark = tree.SetInsertMark(b, TRUE);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(tree.GetCount(), 3u);
    EXPECT_EQ(tree.GetItemOfRow(1), mark);
    EXPECT_EQ(tree.GetCellBkColor(mark, 0), tree.GetColor(TLC_INSERTMARK));
    EXPECT_TRUE(tree.SetInsertMark(nullptr, FALSE));
    EXPECT_EQ(tree.GetCount(), 2u);
}

TEST_F(TreeListTest, AutoWidthColumnsTakeUpAChangeOfTheClientWidth) {
    Make(TVS_HASBUTTONS, 400, 200);
    tree.InsertColumn(0, "Fixed", -1, 100);
    tree.InsertColumn(1, "Auto");
    tree.InsertColumn(2, "Auto 2");
    tree.Widget()->resize(500, 200);
    hrbl::testing::PumpGui([] { return false; }, 30);
    EXPECT_EQ(tree.GetColumnWidth(0), 100);
    // Only the sum is checked: the 500 of the new width less the fixed 100.
    EXPECT_EQ(tree.GetColumnWidth(1) + tree.GetColumnWidth(2), 400);
    // The fixed column alone fills the 100, so both automatic columns drop to their minimum and
    // the total is wider than the client area.
    tree.Widget()->resize(100, 200);
    hrbl::testing::PumpGui([] { return false; }, 30);
    EXPECT_EQ(tree.GetColumnWidth(1), 16) << "never below 16 pixels";
    EXPECT_EQ(tree.GetColumnWidth(2), 16);
}

TEST_F(TreeListTest, ColumnsShareTheFreeWidthAndTheTenthIsRefused) {
    Make(TVS_HASBUTTONS, 400, 200);
    ASSERT_EQ(tree.InsertColumn(0, "Fixed", -1, 100), 0);
    ASSERT_EQ(tree.InsertColumn(1, "Auto"), 1);
    EXPECT_EQ(tree.GetColumnWidth(1), 300);
    ASSERT_EQ(tree.InsertColumn(2, "Auto 2"), 2);
    EXPECT_EQ(tree.GetColumnWidth(1), 150);
    EXPECT_EQ(tree.GetColumnWidth(2), 150);
    for (int c = 3; c < 9; ++c)
        ASSERT_EQ(tree.InsertColumn(c, "c", -1, 10), c);
    EXPECT_EQ(tree.InsertColumn(9, "tenth", -1, 10), -1);
    EXPECT_EQ(tree.GetColumnCount(), 9);

    EXPECT_NE(tree.GetHeader(), nullptr);
    char title[16] = {};
    // The control writes the title into this buffer, within the given size. The same structure
    // serves for the second GetColumn, so its mask has to come back usable.
    LVCOLUMNA info{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, 0, 0, title, sizeof title, 0, 0, 0};
    ASSERT_TRUE(tree.GetColumn(1, &info));
    EXPECT_STREQ(title, "Auto");
    EXPECT_EQ(info.cx, 120) << "400 less the fixed 100 and six times 10, shared by two";
    // LVCF_WIDTH is left out, so cx is not taken as a new width.
    LVCOLUMNA rename{LVCF_TEXT | LVCF_FMT, LVCFMT_RIGHT, 0, const_cast<char*>("Size"), 0, 0, 0, 0};
    ASSERT_TRUE(tree.SetColumn(1, &rename));
    ASSERT_TRUE(tree.GetColumn(1, &info));
    EXPECT_STREQ(title, "Size");
    EXPECT_EQ(info.fmt, LVCFMT_RIGHT);
    EXPECT_EQ(info.mask, LVCF_TEXT | LVCF_WIDTH | LVCF_FMT) << "the parts read";

    HTREEITEM a = Add("a");
    tree.SetItemText(a, 8, "last");
    tree.SetCellTextColor(a, 8, 0x0000FF);
    EXPECT_EQ(tree.GetCellTextColor(a, 8), 0x0000FFu);
    EXPECT_EQ(tree.GetCellTextColor(a, 7), CLR_DEFAULT) << "no own colour";
    // With column 4 gone, column 8 becomes 7 and its text is found there.
    EXPECT_TRUE(tree.DeleteColumn(4));
    EXPECT_EQ(tree.GetItemText(a, 7), "last") << "later columns move down with their cells";
    // Taking the last column each time leaves the indexes of the others alone. Column 0 goes last,
    // and the header goes with it while the items stay.
    while (tree.GetColumnCount() > 1)
        ASSERT_TRUE(tree.DeleteColumn(tree.GetColumnCount() - 1));
    ASSERT_TRUE(tree.DeleteColumn(0));
    EXPECT_EQ(tree.GetHeader(), nullptr);
    EXPECT_EQ(SendMessage(tree.m_hWnd, TLM_GETCOLUMNWIDTH, 0, 0), 0) << "no header any more";
    RECT r{};
    ASSERT_TRUE(tree.GetItemRect(a, &r, FALSE));
    EXPECT_EQ(r.top, 0) << "rows start at the top without a header";
}

} // namespace
