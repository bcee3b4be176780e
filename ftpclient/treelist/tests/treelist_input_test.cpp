// The tree list driven as the user drives it: real Qt mouse and key events
// on its widget, checked against the selection, the marks, the parent's
// notifications and their vetoes; the in-place editor; widths at the header.
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "ftpclient/treelist/tests/treelistfixture.h"

namespace {

using namespace win;
using hrbl::testing::PumpGui;

// Item handles become widget coordinates here, and Qt events go out through
// QApplication::sendEvent, which returns only after the widget has handled them, so a test may
// check the result on its next line. MakeActive has to come first, since the other helpers need
// the tree's widget or window. A point taken from On holds only until rows, widths or the scroll
// position change.
class TreeListInputTest : public hrbl::testing::TreeListTest {
protected:
    // The extended style is applied after creation because Make takes only style and size.
    // Activating the window matters to the tests that ask hasFocus(), which Qt answers with true
    // only inside the active window. The predicate is constantly false, so it never ends the
    // pumping early.
    void MakeActive(DWORD style, DWORD exStyle = 0, int width = 300, int height = 200) {
        Make(style, width, height);
        tree.SetExtendedStyle(exStyle);
        parent.GetWidget()->activateWindow();
        PumpGui([] { return false; }, 20);
    }
    // Rows are painted first: hit tests use the measured label widths.
    POINT On(HTREEITEM item, UINT part, int column = 0) {
        // grab() renders at once, without waiting for the event loop to deliver a paint event.
        tree.Widget()->grab();
        RECT row{};
        // FALSE asks for the whole row and not just the label, so the scan below can also reach
        // the state icon and the cells of later columns.
        if (!tree.GetItemRect(item, &row, FALSE))
            return {-1, -1};
        LONG y = (row.top + row.bottom) / 2;
        // The scan runs from the left at half the row's height and stops at the first match, so
        // the result is the leftmost pixel of the wanted part. If nothing matches, the result is
        // {-1, -1}, which callers detect by a negative x.
        for (LONG x = 0; x < row.right; ++x) {
            UINT flags = 0;
            // One flags value carries two things: the part bits, tested with the mask, and the
            // column number, shifted up by TLHT_COLUMNSHIFT. Both must match, or a hit in another
            // column's text would pass.
            if (tree.HitTest({x, y}, &flags) == item && (flags & part) &&
                static_cast<int>(flags >> TLHT_COLUMNSHIFT) == column)
                return {x, y};
        }
        return {-1, -1};
    }
    // button is the one that caused the event and held is the state after it, as Qt defines them:
    // a press names its button in both, a release leaves held empty, and a move has NoButton as
    // its cause. The viewport is the target because a scroll area takes its mouse input there.
    void Mouse(QEvent::Type type, POINT p, Qt::MouseButton button, Qt::KeyboardModifiers mods,
               Qt::MouseButtons held) {
        QWidget* viewport = tree.Widget()->viewport();
        QPointF local(p.x, p.y);
        QMouseEvent event(type, local, viewport->mapToGlobal(local), button, held, mods);
        QApplication::sendEvent(viewport, &event);
    }
    // Column 0 is aimed at through its label, any later column through its cell text. The
    // assertion is fatal only for this helper: on failure it returns without clicking, and the
    // calling test goes on.
    void Click(HTREEITEM item, Qt::KeyboardModifiers mods = Qt::NoModifier, int column = 0,
               Qt::MouseButton button = Qt::LeftButton) {
        POINT p = On(item, column ? TLHT_ONCELLTEXT : TVHT_ONITEMLABEL, column);
        ASSERT_GE(p.x, 0);
        ClickAt(p, mods, button);
    }
    void ClickAt(POINT p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton) {
        Mouse(QEvent::MouseButtonPress, p, button, mods, button);
        Mouse(QEvent::MouseButtonRelease, p, button, mods, Qt::NoButton);
    }
    // Qt replaces the second press of a double click by MouseButtonDblClick, so the widget sees
    // press, release, double click, release. Anything that acts on both presses therefore acts
    // twice.
    void DoubleClickAt(POINT p) {
        ClickAt(p);
        Mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::NoModifier, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoModifier, Qt::NoButton);
    }
    // Keys go to the tree widget itself and not to its viewport, unless another target such as the
    // in-place editor is given. The events carry no text, so they act as keys and type no
    // characters.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, QWidget* to = nullptr) {
        QWidget* target = to ? to : static_cast<QWidget*>(tree.Widget());
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(target, &release);
    }
    // Starting at TVI_ROOT finds the first selected item, and each result is the start of the next
    // search until null comes back. The expected lists in the tests are therefore in tree order
    // and not in the order of clicking.
    std::vector<HTREEITEM> Selected() {
        std::vector<HTREEITEM> items;
        for (HTREEITEM i = tree.GetNextSelected(TVI_ROOT); i; i = tree.GetNextSelected(i))
            items.push_back(i);
        return items;
    }
    HTREEITEM Focus() { return tree.GetNextItem(nullptr, TLGN_FOCUS); }
    // For TLGN_CARETCOLUMN the returned handle is really a column number, so it must not be used
    // as an item.
    int CaretColumn() { return static_cast<int>(reinterpret_cast<std::uintptr_t>(tree.GetNextItem(nullptr, TLGN_CARETCOLUMN))); }
    // The control is asked anew on each call. A result that is not null does not mean an edit is
    // under way: after an edit the line edit is hidden and kept, so tests look at isVisible() as
    // well. Null means there is no edit window yet.
    QLineEdit* Editor() {
        HWND edit = reinterpret_cast<HWND>(SendMessage(tree.m_hWnd, TVM_GETEDITCONTROL, 0, 0));
        CWnd* wnd = CWnd::FromHandle(edit);
        return wnd ? qobject_cast<QLineEdit*>(wnd->GetWidget()) : nullptr;
    }
    // The message is sent directly so that the column can travel in wParam. A null result means
    // that no edit was started, whether for lack of the style or because of the parent's veto.
    HWND EditLabel(HTREEITEM item, int column = 0) {
        return reinterpret_cast<HWND>(
            SendMessage(tree.m_hWnd, TVM_EDITLABELA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(item)));
    }
};

using Items = std::vector<HTREEITEM>;

// Caret, selection and focus mark are three separate states here. Removing the last selected item
// by Ctrl clears the first two and leaves the third, and that is where the next arrow key starts:
// from b, Down reaches c.
TEST_F(TreeListInputTest, CtrlClicksAddAndRemoveAndAPlainClickReplacesTheSelection) {
    MakeActive(TVS_HASBUTTONS, TLS_EX_MULTISELECT);
    HTREEITEM a = Add("alpha"), b = Add("beta"), c = Add("gamma"), d = Add("delta");
    Click(a);
    Click(c, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (Items{a, c}));
    EXPECT_EQ(tree.GetSelectedItem(), c) << "an added item becomes the caret";
    Click(b);
    EXPECT_EQ(Selected(), (Items{b}));

    Click(b, Qt::ControlModifier); // the only selected item
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(tree.GetSelectedItem(), nullptr) << "no caret";
    EXPECT_EQ(Focus(), b) << "the focus mark stays on it";
    Key(Qt::Key_Down);
    EXPECT_EQ(tree.GetSelectedItem(), c) << "keys start from the focus mark";
    EXPECT_EQ(Selected(), (Items{c}));
    EXPECT_EQ(Focus(), c) << "the mark went with the move";
    (void)d;
}

// The plain click on row 1 sets the anchor, and Shift with an arrow moves only the other end. Two
// steps down give rows 1 to 3, one up gives 1 to 2, and two more pass the anchor and give 0 to 1.
// The anchor row belongs to the range on both sides.
TEST_F(TreeListInputTest, ShiftWithArrowsGrowsAndShrinksTheRangeFromTheAnchor) {
    MakeActive(TVS_HASBUTTONS, TLS_EX_MULTISELECT);
    HTREEITEM r[5];
    for (int i = 0; i < 5; ++i)
        r[i] = Add(("row " + std::to_string(i)).c_str());
    Click(r[1]);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (Items{r[1], r[2], r[3]}));
    Key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (Items{r[1], r[2]}));
    Key(Qt::Key_Up, Qt::ShiftModifier);
    Key(Qt::Key_Up, Qt::ShiftModifier); // past the anchor, upwards
    EXPECT_EQ(Selected(), (Items{r[0], r[1]}));
    EXPECT_EQ(tree.GetSelectedItem(), r[0]);
    Key(Qt::Key_End);
    EXPECT_EQ(Selected(), (Items{r[4]})) << "without Shift the selection is replaced";
}

TEST_F(TreeListInputTest, WithoutMultiSelectCtrlClickSelectsAndTheCaretColumnFollowsCellSelect) {
    MakeActive(TVS_HASBUTTONS | TVS_FULLROWSELECT);
    tree.InsertColumn(0, "Name", -1, 100);
    tree.InsertColumn(1, "Size", -1, 80);
    HTREEITEM a = Add("alpha"), b = Add("beta");
    // Click in column 1 searches for TLHT_ONCELLTEXT, so both rows are given a text there.
    tree.SetItemText(a, 1, "12");
    tree.SetItemText(b, 1, "34");
    Click(a);
    Click(b, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (Items{b})) << "Ctrl adds nothing without multi-selection";
    Click(a, Qt::NoModifier, 1);
    EXPECT_EQ(tree.GetSelectedItem(), a);
    EXPECT_EQ(CaretColumn(), 0) << "cells are not selected without cell selection";

    tree.SetExtendedStyle(TLS_EX_CELLSELECT);
    Click(b, Qt::NoModifier, 1);
    EXPECT_EQ(tree.GetSelectedItem(), b);
    EXPECT_EQ(CaretColumn(), 1);
    Key(Qt::Key_Left);
    EXPECT_EQ(CaretColumn(), 0) << "Left moves one column with cell selection";
    // In column 0 there is nowhere further left to go: the column stays 0, and the key does not
    // move the caret to another item either.
    Key(Qt::Key_Left);
    EXPECT_EQ(CaretColumn(), 0);
    EXPECT_EQ(tree.GetSelectedItem(), b);
}

TEST_F(TreeListInputTest, NotificationsCarryTheActionAndAVetoKeepsTheSelection) {
    MakeActive(TVS_HASBUTTONS);
    HTREEITEM a = Add("alpha"), b = Add("beta");
    Click(a);
    std::vector<std::pair<int, UINT>> seen; // code, action
    // Kept as a copy, because it is examined after the handler has returned and the notification's
    // own structure may be gone by then.
    NMTREEVIEWA click{};
    bool veto = false;
    // parent belongs to the fixture and outlives the locals this handler captures by reference. It
    // is reset to nullptr at the end of the test, so that notifications sent during teardown do
    // not reach dead variables.
    parent.answer = [&](NMHDR* h) -> LRESULT {
        auto* tv = reinterpret_cast<NMTREEVIEWA*>(h);
        if (h->code == TVN_SELCHANGINGA || h->code == TVN_SELCHANGEDA)
            seen.emplace_back(h->code, tv->action);
        if (h->code == NM_CLICK)
            click = *tv;
        // The condition groups as (code matches && veto) ? 1 : 0, so only the question before a
        // change can be refused; the other codes get 0.
        return h->code == TVN_SELCHANGINGA && veto ? 1 : 0;
    };
    Key(Qt::Key_Down);
    EXPECT_EQ(tree.GetSelectedItem(), b);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(TVN_SELCHANGINGA, TVC_BYKEYBOARD));
    EXPECT_EQ(seen[1], std::make_pair(TVN_SELCHANGEDA, TVC_BYKEYBOARD));

    seen.clear();
    veto = true;
    // The point is kept because it is needed again: to compare with ptDrag, and as the x of the
    // click below the rows.
    POINT p = On(a, TVHT_ONITEMLABEL);
    ClickAt(p);
    EXPECT_EQ(tree.GetSelectedItem(), b) << "vetoed";
    EXPECT_EQ(Selected(), (Items{b}));
    // After the refused TVN_SELCHANGINGA no TVN_SELCHANGEDA may follow, hence one entry where the
    // key press above left two.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(TVN_SELCHANGINGA, TVC_BYMOUSE));
    EXPECT_EQ(click.itemNew.hItem, a) << "the click is reported after all";
    EXPECT_EQ(click.itemNew.mask, 0x401Cu);
    EXPECT_EQ(click.ptDrag.x, p.x);

    veto = false;
    // Two rows exist, so five row heights down there is no item. NM_CLICK is still sent: click
    // held a from the click before, and only a new notification can have set its item to null.
    ClickAt({p.x, 5 * tree.GetItemHeight()}); // below the rows
    EXPECT_EQ(tree.GetSelectedItem(), b) << "a click on no item keeps the selection";
    EXPECT_EQ(click.itemNew.hItem, nullptr);
    parent.answer = nullptr;
}

TEST_F(TreeListInputTest, ArrowsOpenCloseAndWalkTheTreeAndEveryKeyReachesTheParent) {
    MakeActive(TVS_HASBUTTONS | TVS_LINESATROOT);
    HTREEITEM top = Add("top"), child = Add("child", top), leaf = Add("leaf");
    Click(leaf);
    parent.log.clear();
    Key(Qt::Key_Right);
    EXPECT_EQ(tree.GetSelectedItem(), leaf) << "nothing to open";
    // A single log entry shows that Right on an item without children sends the key notification
    // and tries neither to expand nor to change the selection.
    ASSERT_EQ(parent.log.size(), 1u);
    EXPECT_EQ(parent.log[0].code, TVN_KEYDOWN);

    Key(Qt::Key_Home);
    EXPECT_EQ(tree.GetSelectedItem(), top);
    Key(Qt::Key_Right);
    EXPECT_TRUE(tree.GetItemState(top, TVIS_EXPANDED)) << "Right opens a closed branch";
    Key(Qt::Key_Right);
    EXPECT_EQ(tree.GetSelectedItem(), child) << "and then goes to its first child";
    Key(Qt::Key_Backspace);
    EXPECT_EQ(tree.GetSelectedItem(), top);
    Key(Qt::Key_Left);
    EXPECT_FALSE(tree.GetItemState(top, TVIS_EXPANDED)) << "Left closes an open branch";
    Key(Qt::Key_End);
    EXPECT_EQ(tree.GetSelectedItem(), leaf);
    // There are now 43 items but 42 rows, since child lies in the closed branch top. Once scrolled
    // to the end, the first visible row is 42 less the number that fit: with 10 visible it would
    // be row 32.
    for (int i = 0; i < 40; ++i)
        Add("more");
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(tree.GetSelectedItem(), leaf) << "with Ctrl only the view moves";
    EXPECT_EQ(tree.GetRowOfItem(tree.GetFirstVisibleItem()), 42 - static_cast<int>(tree.GetVisibleCount()));
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(tree.GetFirstVisibleItem(), top);

    parent.answer = [](NMHDR* h) -> LRESULT { return h->code == TVN_KEYDOWN ? 77 : 0; };
    // The message is sent directly because a Qt key event would give no result to compare.
    EXPECT_EQ(SendMessage(tree.m_hWnd, WM_KEYDOWN, 'Q', 1), 77) << "the parent's answer is the result";
    parent.answer = nullptr;
    SendMessage(tree.m_hWnd, WM_ENABLE, FALSE, 0);
    // Cleared after disabling, so that only what the Home key causes could show up. The caret is
    // still on leaf, and a working Home would have moved it to top.
    parent.log.clear();
    Key(Qt::Key_Home);
    EXPECT_TRUE(parent.log.empty()) << "a disabled control does nothing";
    EXPECT_EQ(tree.GetSelectedItem(), leaf);
}

// The state is followed through each toggle: the click checks the box, the double click unchecks
// and checks it again, Space unchecks it, and Ctrl+Space checks it once more.
TEST_F(TreeListInputTest, CheckBoxesToggleByClickDoubleClickAndSpace) {
    MakeActive(TVS_HASBUTTONS | TVS_CHECKBOXES);
    HTREEITEM a = Add("alpha");
    POINT box = On(a, TVHT_ONITEMSTATEICON);
    ASSERT_GE(box.x, 0);
    ClickAt(box);
    EXPECT_TRUE(tree.GetCheck(a));
    EXPECT_EQ(tree.GetSelectedItem(), nullptr) << "the box does not select";
    DoubleClickAt(box);
    EXPECT_TRUE(tree.GetCheck(a)) << "twice more: as it was";
    // Space needs a caret, and clicks on the box have not set one, so the label is clicked first.
    Click(a);
    Key(Qt::Key_Space);
    EXPECT_FALSE(tree.GetCheck(a));
    Key(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(tree.GetCheck(a));
}

TEST_F(TreeListInputTest, ADragStartsOncePerPressAndNotWhenDisabled) {
    MakeActive(TVS_HASBUTTONS);
    HTREEITEM a = Add("alpha");
    POINT p = On(a, TVHT_ONITEMLABEL);
    Mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::NoModifier, Qt::LeftButton);
    Mouse(QEvent::MouseMove, {p.x + 4, p.y}, Qt::NoButton, Qt::NoModifier, Qt::LeftButton);
    // A second move within the same press must not send another TVN_BEGINDRAGA; the count of 1
    // below covers both moves.
    Mouse(QEvent::MouseMove, {p.x + 8, p.y}, Qt::NoButton, Qt::NoModifier, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(parent.Count(TVN_BEGINDRAGA), 1);
    ASSERT_FALSE(parent.log.empty());

    Mouse(QEvent::MouseButtonPress, p, Qt::RightButton, Qt::NoModifier, Qt::RightButton);
    Mouse(QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::NoModifier, Qt::NoButton);
    // This move still says that the right button is held, although its release has been delivered.
    // The control has to go by the release it saw and not by the buttons in the event.
    Mouse(QEvent::MouseMove, {p.x + 4, p.y}, Qt::NoButton, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(parent.Count(TVN_BEGINRDRAGA), 0) << "released first";
    EXPECT_EQ(parent.Count(NM_RCLICK), 1);

    tree.ModifyStyle(0, TVS_TRACKSELECT);
    Mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(tree.GetDropHilightItem(), a) << "hot tracking marks the label under the mouse";
    Mouse(QEvent::MouseMove, {p.x, 6 * tree.GetItemHeight()}, Qt::NoButton, Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(tree.GetDropHilightItem(), a) << "off the labels the mark stays";

    // The log is not cleared in this test, so the count of 1 at the end is still the first drag,
    // and the press and move that follow must add nothing.
    tree.ModifyStyle(0, TVS_DISABLEDRAGDROP);
    Mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::NoModifier, Qt::LeftButton);
    Mouse(QEvent::MouseMove, {p.x + 4, p.y}, Qt::NoButton, Qt::NoModifier, Qt::LeftButton);
    EXPECT_EQ(parent.Count(TVN_BEGINDRAGA), 1);
}

TEST_F(TreeListInputTest, SingleExpandOpensTheNewBranchAndClosesTheOld) {
    MakeActive(TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SINGLEEXPAND);
    HTREEITEM one = Add("one"), two = Add("two");
    HTREEITEM inner = Add("inner", one);
    // This item and "under two" give inner and two something to open; an item without children
    // would leave the expanded state with nothing to show.
    Add("deep", inner);
    Add("under two", two);
    ASSERT_TRUE(tree.SelectItem(inner) == TRUE);
    EXPECT_TRUE(tree.GetItemState(one, TVIS_EXPANDED)) << "the way to the new caret opens";
    EXPECT_TRUE(tree.GetItemState(inner, TVIS_EXPANDED)) << "the new caret included";
    // Selecting inner opens two levels, one and inner itself, yet the parent is asked once for the
    // change of caret and not once per opened item.
    EXPECT_EQ(parent.Count(TVN_SINGLEEXPAND), 1);
    Click(two);
    EXPECT_TRUE(tree.GetItemState(two, TVIS_EXPANDED));
    EXPECT_FALSE(tree.GetItemState(one, TVIS_EXPANDED)) << "the old branch closes";
    EXPECT_FALSE(tree.GetItemState(inner, TVIS_EXPANDED));

    // The answer 3 holds back both halves of the change: the branch being left is not closed and
    // the one being entered is not opened. The selection itself still moves.
    parent.answer = [](NMHDR* h) -> LRESULT { return h->code == TVN_SINGLEEXPAND ? 3 : 0; };
    ASSERT_TRUE(tree.SelectItem(one) == TRUE);
    EXPECT_TRUE(tree.GetItemState(two, TVIS_EXPANDED)) << "kept open by the parent";
    EXPECT_FALSE(tree.GetItemState(one, TVIS_EXPANDED)) << "kept as it was by the parent";
    parent.answer = nullptr;
}

TEST_F(TreeListInputTest, EditingAcceptsWithEnterAndTheParentMayRejectTheText) {
    MakeActive(TVS_HASBUTTONS);
    HTREEITEM a = Add("alpha"), b = Add("beta");
    EXPECT_EQ(EditLabel(a), nullptr) << "only with TVS_EDITLABELS";
    EXPECT_EQ(Editor(), nullptr);
    tree.ModifyStyle(0, TVS_EDITLABELS);

    std::string began, ended;
    bool endedWithText = false;
    LRESULT endAnswer = 0;
    // Every notification is cast, but pszText is read only for the two label codes, where the
    // structure really is an NMTVDISPINFOA. A cancelled edit ends with a null text, which must be
    // tested before a std::string is made from it.
    parent.answer = [&](NMHDR* h) -> LRESULT {
        auto* info = reinterpret_cast<NMTVDISPINFOA*>(h);
        if (h->code == TVN_BEGINLABELEDITA)
            began = info->item.pszText;
        if (h->code == TVN_ENDLABELEDITA) {
            endedWithText = info->item.pszText != nullptr;
            ended = endedWithText ? info->item.pszText : "";
        }
        return h->code == TVN_ENDLABELEDITA ? endAnswer : 0;
    };
    HWND edit = EditLabel(b);
    ASSERT_NE(edit, nullptr);
    // With DLGC_WANTALLKEYS a dialog leaves Return and Escape to the edit window, where they end
    // the edit, instead of using them for its own buttons.
    EXPECT_EQ(SendMessage(edit, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
    EXPECT_EQ(SendMessage(tree.m_hWnd, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
    EXPECT_EQ(tree.GetSelectedItem(), b) << "an edited item is selected first";
    EXPECT_EQ(began, "beta");
    // This pointer is used for all three edits, which is sound because the control keeps one edit
    // window, as the comparison with edit further down confirms.
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->selectedText(), "beta");
    editor->setText("renamed");
    Key(Qt::Key_Return, Qt::NoModifier, editor);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(endedWithText);
    EXPECT_EQ(ended, "renamed");
    EXPECT_EQ(tree.GetItemText(b), "renamed") << "an answer of 0 accepts";

    endAnswer = 1;
    ASSERT_EQ(EditLabel(a), edit) << "the same edit window each time";
    editor->setText("refused");
    Key(Qt::Key_Return, Qt::NoModifier, editor);
    EXPECT_EQ(tree.GetItemText(a), "alpha") << "a nonzero answer rejects";

    // Back to accepting, so that the unchanged text after Escape is due to the cancelling and not
    // to a refusal by the parent.
    endAnswer = 0;
    ASSERT_NE(EditLabel(a), nullptr);
    editor->setText("escaped");
    Key(Qt::Key_Escape, Qt::NoModifier, editor);
    EXPECT_FALSE(endedWithText) << "a cancelled edit sends no text";
    EXPECT_EQ(tree.GetItemText(a), "alpha");
    parent.answer = nullptr;
}

TEST_F(TreeListInputTest, AVetoedBeginEndsAtOnceAndCellsAndCallbacksAreEditedToo) {
    MakeActive(TVS_HASBUTTONS | TVS_EDITLABELS);
    tree.InsertColumn(0, "Name", -1, 100);
    tree.InsertColumn(1, "Size", -1, 80);
    HTREEITEM a = Add("alpha");
    HTREEITEM cb = tree.InsertItem(TVIF_TEXT, LPSTR_TEXTCALLBACKA, 0, 0, 0, 0, 0, TVI_ROOT, TVI_LAST);
    std::vector<int> codes;
    std::string stored;
    int endColumn = -1;
    LRESULT beginAnswer = 1;
    parent.answer = [&](NMHDR* h) -> LRESULT {
        auto* info = reinterpret_cast<NMTVDISPINFOA*>(h);
        // The parent writes into the buffer that the control supplies, within cchTextMax.
        // Returning here also keeps these requests out of codes, since painting can cause them at
        // any moment.
        if (h->code == TVN_GETDISPINFOA) {
            std::snprintf(info->item.pszText, static_cast<std::size_t>(info->item.cchTextMax), "from parent");
            return 0;
        }
        codes.push_back(h->code);
        // For a label edit cChildren carries the column, not a number of children.
        if (h->code == TVN_ENDLABELEDITA)
            endColumn = info->item.cChildren;
        if (h->code == TVN_SETDISPINFOA)
            stored = info->item.pszText;
        return h->code == TVN_BEGINLABELEDITA ? beginAnswer : 0;
    };
    codes.clear();
    EXPECT_EQ(EditLabel(a), nullptr);
    // Starting an edit also selects the item, so codes holds selection notifications too.
    // Filtering leaves the sequence that belongs to editing.
    auto edits = [&] {
        std::vector<int> out;
        for (int c : codes)
            if (c == TVN_BEGINLABELEDITA || c == TVN_ENDLABELEDITA || c == TVN_SETDISPINFOA)
                out.push_back(c);
        return out;
    };
    EXPECT_EQ(edits(), (std::vector<int>{TVN_BEGINLABELEDITA, TVN_ENDLABELEDITA})) << "vetoed: ended at once";

    beginAnswer = 0;
    tree.SetItemText(a, 1, "12");
    ASSERT_NE(EditLabel(a, 1), nullptr);
    Editor()->setText("34");
    Key(Qt::Key_Return, Qt::NoModifier, Editor());
    EXPECT_EQ(endColumn, 1);
    EXPECT_EQ(tree.GetItemText(a, 1), "34") << "the cell's text is replaced";
    EXPECT_EQ(tree.GetItemText(a, 0), "alpha");

    codes.clear();
    // The item stores no text of its own: the editor is filled by asking the parent, and after
    // Return the new text goes out in TVN_SETDISPINFOA.
    ASSERT_NE(EditLabel(cb), nullptr);
    EXPECT_EQ(Editor()->text(), "from parent");
    Editor()->setText("to parent");
    Key(Qt::Key_Return, Qt::NoModifier, Editor());
    EXPECT_EQ(edits().back(), TVN_SETDISPINFOA) << "a callback text goes back to the parent";
    EXPECT_EQ(stored, "to parent");

    ASSERT_NE(EditLabel(a, 1), nullptr);
    // Cleared once the edit is running, so its TVN_BEGINLABELEDITA is not counted. Deleting the
    // column must then send the end notification and nothing else.
    codes.clear();
    ASSERT_TRUE(tree.DeleteColumn(1));
    EXPECT_EQ(edits(), (std::vector<int>{TVN_ENDLABELEDITA})) << "deleting the column cancels its edit";
    EXPECT_FALSE(Editor()->isVisible());
    parent.answer = nullptr;
}

TEST_F(TreeListInputTest, ADividerDoubleClickFitsTheWidestPaintedContent) {
    MakeActive(TVS_HASBUTTONS);
    tree.InsertColumn(0, "Name", -1, 100);
    tree.InsertColumn(1, "Size", -1, 80);
    auto* header = tree.Widget()->viewport()->findChild<QHeaderView*>("treelist-header");
    ASSERT_NE(header, nullptr);
    // Emitting the header's signal stands in for a double click on the divider and needs no exact
    // mouse position.
    emit header->sectionHandleDoubleClicked(1);
    EXPECT_EQ(tree.GetColumnWidth(1), 80) << "no rows: the width stays";

    HTREEITEM a = Add("alpha"), b = Add("beta");
    tree.SetItemText(a, 1, "a long cell text");
    tree.SetItemText(b, 1, "short");
    emit header->sectionHandleDoubleClicked(1);
    // The 8 is only the margin: the widest measured text is 0, because neither row has been
    // painted since the texts were set.
    EXPECT_EQ(tree.GetColumnWidth(1), 8) << "texts never painted count as 0";

    tree.SetColumnWidth(1, 190);
    tree.Widget()->grab();
    emit header->sectionHandleDoubleClicked(1);
    // The expected widths are measured with the application font. To the widest text comes the
    // same margin of 8 as above; for column 0 that text is "alpha".
    QFontMetrics metrics(QApplication::font());
    EXPECT_EQ(tree.GetColumnWidth(1), metrics.horizontalAdvance("a long cell text") + 8);
    emit header->sectionHandleDoubleClicked(0);
    EXPECT_EQ(tree.GetColumnWidth(0), metrics.horizontalAdvance("alpha") + 8) << "levels are not counted";
}

// At 400 wide the two automatic columns get 150 each beside the fixed 100. After column 1 is set
// to 50, growing by 100 adds 50 to each, giving 100 and 200. Shrinking by 260 would take 130 from
// each, but column 1 can give only 84 before it reaches 16, so column 2 gives the other 176 and
// keeps 24.
TEST_F(TreeListInputTest, AWidthChangeIsSharedStepByStepAmongAutoWidthColumns) {
    MakeActive(TVS_HASBUTTONS, 0, 400, 200);
    tree.InsertColumn(0, "Fixed", -1, 100);
    tree.InsertColumn(1, "Auto");
    tree.InsertColumn(2, "Auto 2");
    ASSERT_EQ(tree.GetColumnWidth(1), 150);
    tree.SetColumnWidth(1, 50); // as a user would at the header
    tree.Widget()->resize(500, 200);
    PumpGui([] { return false; }, 30);
    EXPECT_EQ(tree.GetColumnWidth(1), 100) << "each takes its part of the change, not a new share";
    EXPECT_EQ(tree.GetColumnWidth(2), 200);
    tree.Widget()->resize(240, 200);
    PumpGui([] { return false; }, 30);
    EXPECT_EQ(tree.GetColumnWidth(1), 16) << "held at the minimum";
    EXPECT_EQ(tree.GetColumnWidth(2), 24) << "and the next takes the rest of the 260";
    tree.Widget()->resize(200, 200);
    PumpGui([] { return false; }, 30);
    EXPECT_EQ(tree.GetColumnWidth(1), 16) << "a column at the minimum is passed over";
    EXPECT_EQ(tree.GetColumnWidth(2), 16);
}

TEST_F(TreeListInputTest, LosingTheFocusAcceptsAnEditAndAHeaderDragEndsWithTheFocus) {
    MakeActive(TVS_HASBUTTONS | TVS_EDITLABELS);
    tree.InsertColumn(0, "Name", -1, 100);
    tree.InsertColumn(1, "Size", -1, 80);
    HTREEITEM a = Add("alpha"), b = Add("beta");
    // The parent widget owns this line edit and deletes it. It lies below the tree, which is 200
    // high, and gives the focus another place to go.
    auto* elsewhere = new QLineEdit(parent.GetWidget());
    elsewhere->setGeometry(0, 220, 100, 20);
    elsewhere->show();

    ASSERT_NE(EditLabel(a), nullptr);
    ASSERT_TRUE(Editor()->hasFocus());
    Editor()->setText("kept");
    // The press moves the focus from the editor to the tree, which ends the edit and stores
    // "kept"; the same click then selects b.
    Click(b); // the tree takes the focus back
    EXPECT_FALSE(Editor()->isVisible());
    EXPECT_EQ(tree.GetItemText(a), "kept");
    EXPECT_EQ(tree.GetSelectedItem(), b);
    EXPECT_TRUE(tree.Widget()->hasFocus());

    // The focus is taken away first, or the check after the drag would pass without the drag
    // having done anything.
    elsewhere->setFocus();
    ASSERT_FALSE(tree.Widget()->hasFocus());
    auto* header = tree.Widget()->viewport()->findChild<QHeaderView*>("treelist-header");
    ASSERT_NE(header, nullptr);
    QWidget* port = header->viewport();
    // The last pixel of section 0, at x 99 for a width of 100, is close enough to the divider to
    // take hold of it. Dragging by 30 then gives 130.
    QPointF divider(header->sectionPosition(0) + header->sectionSize(0) - 1, header->height() / 2);
    // Mouse() cannot serve here, as it sends to the tree's viewport, while the header receives its
    // mouse events on a viewport of its own.
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, port->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QApplication::sendEvent(port, &event);
    };
    send(QEvent::MouseButtonPress, divider, Qt::LeftButton);
    send(QEvent::MouseMove, divider + QPointF(30, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, divider + QPointF(30, 0), Qt::NoButton);
    EXPECT_EQ(tree.GetColumnWidth(0), 130);
    EXPECT_TRUE(tree.Widget()->hasFocus()) << "the end of a drag gives the tree the focus";
}

} // namespace
