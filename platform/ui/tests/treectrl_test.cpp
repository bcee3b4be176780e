// The tree control: handles that die with their rows, insert positions,
// delete notifications (children first, once each, also when the window
// goes), the caret and its notifications, the highlight states, expanding
// and the children flag, hit tests and double-clicks, and label editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QPixmap>

#include "platform/ui/tests/treedriver.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/treectrl.h"

namespace {

using namespace win;
using hrbl::testing::ClickAt;
using hrbl::testing::DoubleClickAt;
using hrbl::testing::LabelEditor;
using hrbl::testing::PointOnRow;
using hrbl::testing::PressKey;
using hrbl::testing::SendMouse;
using hrbl::testing::TreeWidgetOf;

// TVS_EDITLABELS is left out on purpose of the tests: a tree made with this style alone refuses
// EditLabel, and the label test ORs the bit in for the tree it edits.
constexpr DWORD kStyle = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;

// Records every notification as a line of text; the log may outlive the tree.
class RecordingTree : public CTreeCtrl {
public:
    // A default argument is evaluated at each call, so a tree made without a log gets a new one of
    // its own. A test that passes a log keeps a share of it and can still read it after the tree
    // is destroyed.
    explicit RecordingTree(std::shared_ptr<std::vector<std::string>> log =
                               std::make_shared<std::vector<std::string>>())
        : m_log(std::move(log)) {}
    // The window has to go here, while this class's overrides and m_log still exist. Left to the
    // base destructor, the virtual calls would no longer reach OnDeleteItem below, and the last
    // deletes would be missing from the log.
    ~RecordingTree() override { DestroyWindow(); }

    BOOL Make(DWORD style = kStyle) {
        if (!Create(style, nullptr, 1))
            return FALSE;
        // Tests lean on this size: they take y = 390 as a point inside the window but below the
        // few rows they add.
        GetWidget()->resize(300, 400);
        ShowWindow(SW_SHOW);
        return TRUE;
    }
    std::vector<std::string>& Log() { return *m_log; }
    // A null handle becomes "-", so a log line such as "sel - a 0" reads as a caret that came from
    // no row, and "under -" marks a top-level row.
    std::string Name(HTREEITEM item) const { return item ? GetItemText(item) : "-"; }

    std::function<void(HTREEITEM)> onDelete;
    // TRUE refuses the change, as in OnItemExpanding itself; with no function set, expanding and
    // collapsing are allowed.
    std::function<BOOL(HTREEITEM, UINT)> onExpanding;
    HTREEITEM refuseCaret = nullptr; // a change to this row is refused
    // The two edit switches have opposite senses: TRUE here refuses to open the editor, while TRUE
    // in keepText accepts the typed text.
    BOOL refuseEdit = FALSE;
    BOOL keepText = TRUE;
    // Stays at {-1, -1} until OnBeginDrag stores a point; the drag test resets it before each case
    // so that an old point can't pass for a new one.
    POINT dragPoint{-1, -1};

protected:
    void OnDeleteItem(HTREEITEM item, LPARAM data) override {
        // The row's text, data and parent are all read during the notification, so the expected
        // lines also prove that a dying row is still readable and that its parent is still there.
        m_log->push_back("delete " + Name(item) + " " + std::to_string(data) + " under " + Name(GetParentItem(item)));
        // The line is written before the handler runs. When the handler deletes more rows, their
        // lines therefore follow this one, and the log shows the true order of the notifications.
        if (onDelete)
            onDelete(item);
    }
    void OnItemDblClk(HTREEITEM item, UINT flags) override {
        m_log->push_back("dblclk " + Name(item) + " " + std::to_string(flags));
    }
    void OnItemRClick(HTREEITEM item, POINT) override { m_log->push_back("rclick " + Name(item)); }
    void OnBeginDrag(HTREEITEM item, POINT point, BOOL right) override {
        m_log->push_back(std::string(right ? "rdrag " : "drag ") + Name(item));
        dragPoint = point;
    }
    BOOL OnSelChanging(HTREEITEM oldItem, HTREEITEM newItem, UINT) override {
        // Clearing the caret passes a null newItem, which can't match a set refuseCaret and so
        // goes through. Allowed changes leave no line here; they show up in OnSelChanged.
        if (!refuseCaret || newItem != refuseCaret)
            return FALSE;
        m_log->push_back("refused " + Name(oldItem) + " " + Name(newItem));
        return TRUE;
    }
    void OnSelChanged(HTREEITEM oldItem, HTREEITEM newItem, UINT action) override {
        // The cause is logged as its number. The caret test expects 0 for a change by call or by a
        // deletion, 1 for the mouse and 2 for the keyboard.
        m_log->push_back("sel " + Name(oldItem) + " " + Name(newItem) + " " + std::to_string(action));
    }
    BOOL OnItemExpanding(HTREEITEM item, UINT action) override {
        // Logged before the handler answers, so refused attempts are counted too. The number is
        // the action: 2 for TVE_EXPAND, 1 for TVE_COLLAPSE; a toggle arrives as whichever of the
        // two it comes to.
        m_log->push_back("expanding " + Name(item) + " " + std::to_string(action));
        return onExpanding ? onExpanding(item, action) : FALSE;
    }
    BOOL OnBeginLabelEdit(HTREEITEM item) override {
        m_log->push_back("begin " + Name(item));
        return refuseEdit;
    }
    BOOL OnEndLabelEdit(HTREEITEM item, const std::string* text) override {
        // A null text means the edit was cancelled. The row still has its old text at this point,
        // so typing "new" over "old" gives "end old new"; the new text is taken over only after
        // keepText is returned.
        m_log->push_back("end " + Name(item) + " " + (text ? *text : "(null)"));
        return keepText;
    }

private:
    std::shared_ptr<std::vector<std::string>> m_log;
};

// GoogleTest builds a new fixture for each test, so each one starts with an empty tree and an
// empty log. Rows go in through Add, Children reads the order back through the control's own
// handles, and QtItem looks at what Qt really paints.
class TreeCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree member is constructed before SetUp, but its widget is made only in Make. That
        // keeps the order Qt demands: the application object first, then the first widget.
        hrbl::testing::EnsureGuiApp();
        ASSERT_TRUE(tree.Make());
    }
    HTREEITEM Add(const std::string& text, HTREEITEM parent = TVI_ROOT, LPARAM data = 0) {
        // Image 0 is for the normal row and image 1 for the caret row, which lets the caret test
        // see the icon change. The data goes in with a second call and later shows up in the
        // "delete" lines.
        HTREEITEM item = tree.InsertItem(text, 0, 1, parent);
        tree.SetItemData(item, data);
        return item;
    }
    // The children's texts in order, as the sibling walk gives them.
    std::string Children(HTREEITEM parent) const {
        // A null parent lists the top level, which the insert test relies on. Texts are joined by
        // single spaces, so a row called "in a" looks the same as two rows "in" and "a".
        std::string texts;
        for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
            texts += (texts.empty() ? "" : " ") + tree.GetItemText(c);
        return texts;
    }
    QTreeWidgetItem* QtItem(HTREEITEM item) const {
        // There is no direct way from a handle to the Qt item, so it is found by place: the middle
        // of the label, moved from client to viewport coordinates, is looked up with itemAt. This
        // works only for rows in view; a row without a rectangle gives null, and callers that
        // dereference the result must have the row visible.
        RECT r{};
        if (!tree.GetItemRect(item, &r, TRUE))
            return nullptr;
        QTreeWidget* widget = TreeWidgetOf(tree);
        return widget->itemAt(widget->viewport()->mapFrom(widget, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)));
    }

    RecordingTree tree;
};

TEST_F(TreeCtrlTest, HandlesDieWithTheirRowsAndAreNeverReused) {
    HTREEITEM parent = Add("parent");
    HTREEITEM child = Add("child", parent);
    // Holds each handle the test has been given, dead ones included. A handle that comes back
    // makes insert return false in .second, whether its first row is alive or gone.
    std::set<HTREEITEM> used{parent, child};
    ASSERT_TRUE(tree.DeleteItem(parent));

    // Only the parent was deleted by call; the child must have died with it. A stale handle is
    // tried in each role it can have, including as the parent and as the sibling to insert after,
    // and must be refused rather than treated as the root or the end.
    for (HTREEITEM stale : {parent, child}) {
        EXPECT_FALSE(tree.IsItem(stale));
        EXPECT_EQ(tree.GetItemText(stale), "");
        EXPECT_FALSE(tree.SetItemText(stale, "x"));
        EXPECT_FALSE(tree.SetItemData(stale, 1));
        EXPECT_FALSE(tree.SelectItem(stale));
        EXPECT_FALSE(tree.DeleteItem(stale));
        EXPECT_FALSE(tree.Expand(stale, TVE_EXPAND));
        EXPECT_EQ(tree.InsertItem("x", 0, 0, stale), nullptr);
        EXPECT_EQ(tree.InsertItem("x", 0, 0, TVI_ROOT, stale), nullptr);
    }
    for (int i = 0; i < 50; ++i) {
        HTREEITEM item = Add("row");
        EXPECT_TRUE(used.insert(item).second) << "handle reused";
        // Odd rounds delete their row, so 25 of the 50 rows go and 25 stay. New handles must
        // differ both from those still in use and from those just freed.
        if (i % 2)
            tree.DeleteItem(item);
    }

    // A sibling of another parent is no place to insert after.
    HTREEITEM a = Add("a");
    HTREEITEM inA = Add("in a", a);
    EXPECT_EQ(tree.InsertItem("x", 0, 0, TVI_ROOT, inA), nullptr);
    // The refused insert must not have landed under the other parent either.
    EXPECT_EQ(Children(a), "in a");
}

TEST_F(TreeCtrlTest, RowsOfAnotherTreeAreRefused) {
    RecordingTree other;
    ASSERT_TRUE(other.Make());
    // Made side by side, so that a per-tree numbering would give both trees
    // the same handles.
    std::vector<HTREEITEM> ours, theirs;
    for (int i = 0; i < 3; ++i) {
        ours.push_back(Add("ours"));
        theirs.push_back(other.InsertItem("theirs", 0, 0));
    }
    // The foreign handles are alive in their own tree, which makes this stricter than the
    // stale-handle test: the control must know whose row it is, not just whether the handle exists
    // somewhere.
    for (HTREEITEM foreign : theirs) {
        EXPECT_FALSE(tree.IsItem(foreign));
        EXPECT_EQ(tree.GetItemText(foreign), "");
        EXPECT_EQ(tree.InsertItem("x", 0, 0, foreign), nullptr);
        EXPECT_FALSE(tree.DeleteItem(foreign));
    }
    // Neither tree may have changed: a refused insert adds no row here, and a refused delete takes
    // none from the other tree.
    EXPECT_EQ(tree.GetCount(), 3u);
    EXPECT_EQ(other.GetCount(), 3u);
}

TEST_F(TreeCtrlTest, InsertsAtTheGivenPlace) {
    struct Step {
        const char* text;
        const char* after; // "first", "last" or a sibling's text
    };
    // Each case runs its steps in turn. For the last one, a and b are appended, m goes to the
    // front, giving "m a b", and n goes after m, giving "m n a b".
    struct Case {
        std::vector<Step> steps;
        const char* order;
    } cases[] = {
        {{{"a", "last"}, {"b", "last"}, {"c", "last"}}, "a b c"},
        {{{"a", "first"}, {"b", "first"}, {"c", "first"}}, "c b a"},
        {{{"a", "last"}, {"c", "last"}, {"b", "a"}}, "a b c"},
        {{{"a", "last"}, {"b", "a"}, {"c", "b"}, {"z", "c"}}, "a b c z"},
        {{{"a", "last"}, {"b", "last"}, {"m", "first"}, {"n", "m"}}, "m n a b"},
    };
    for (const Case& c : cases) {
        for (bool nested : {false, true}) {
            // Also removes the group of the round before, so the handles in the map belong to one
            // round only.
            tree.DeleteAllItems();
            HTREEITEM group = nested ? Add("group") : nullptr; // null: the top level
            std::map<std::string, HTREEITEM> made;
            for (const Step& step : c.steps) {
                std::string after = step.after;
                // A step may only name a sibling made by an earlier step. A name not yet in the
                // map would be added with a null handle, and the step would no longer test what it
                // says.
                HTREEITEM where = after == "first" ? TVI_FIRST : after == "last" ? TVI_LAST : made[after];
                made[step.text] = tree.InsertItem(step.text, 0, 0, group, where);
                ASSERT_NE(made[step.text], nullptr) << step.text;
                EXPECT_EQ(tree.GetParentItem(made[step.text]), group);
            }
            EXPECT_EQ(Children(group), c.order);
            HTREEITEM last = nullptr;
            for (HTREEITEM i = tree.GetChildItem(group); i; i = tree.GetNextSiblingItem(i))
                last = i;
            std::string backwards;
            // Walks back from the last row and puts each text in front: "c", then "b c", then "a b
            // c". The result equals the forward order only if the previous and next links mirror
            // each other.
            for (HTREEITEM i = last; i; i = tree.GetPrevSiblingItem(i))
                backwards = tree.GetItemText(i) + (backwards.empty() ? "" : " ") + backwards;
            EXPECT_EQ(backwards, c.order);
        }
    }
}

TEST_F(TreeCtrlTest, DeletingNotifiesEachRowOnceChildrenFirst) {
    HTREEITEM root = Add("root", TVI_ROOT, 1);
    HTREEITEM a = Add("a", root, 2);
    Add("a1", a, 3);
    HTREEITEM a2 = Add("a2", a, 4);
    Add("a2x", a2, 5);
    Add("b", root, 6);
    Add("other", TVI_ROOT, 7);

    ASSERT_TRUE(tree.DeleteItem(a));
    // The data numbers tell which row a line is about. Below a, the walk takes a1, then goes down
    // into a2 to take a2x before a2 itself, and ends with a. Four of the seven rows go, which
    // leaves root, b and other.
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"delete a1 3 under a", "delete a2x 5 under a2",
                                                    "delete a2 4 under a", "delete a 2 under root"}));
    EXPECT_EQ(tree.GetCount(), 3u);
    EXPECT_EQ(Children(root), "b");

    tree.Log().clear();
    ASSERT_TRUE(tree.DeleteAllItems());
    // The same rule holds over several top-level rows: root's remaining child first, then root,
    // and only then other.
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"delete b 6 under root", "delete root 1 under -",
                                                    "delete other 7 under -"}));
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_EQ(tree.GetRootItem(), nullptr);
}

TEST_F(TreeCtrlTest, HandlersThatChangeTheTreeWhileRowsGoAreSafe) {
    HTREEITEM root = Add("root");
    HTREEITEM a = Add("a", root);
    HTREEITEM a1 = Add("a1", a);
    HTREEITEM b = Add("b", root);
    Add("b1", b);
    // While a goes, its child's handler deletes the sibling group b and the
    // grandparent, tries to add a row below the dying a, and reads the tree.
    tree.onDelete = [&](HTREEITEM item) {
        // Reading the tree in the middle of a deletion must neither crash nor upset it; the
        // results don't matter, so they are dropped.
        tree.GetCount();
        Children(root);
        // Only the first notification changes the tree. The nested deletes call this handler again
        // for b1 and b, and the check keeps them from starting the same work over.
        if (item == a1) {
            EXPECT_TRUE(tree.DeleteItem(b));
            EXPECT_EQ(tree.InsertItem("late", 0, 0, a), nullptr);
            // Root is an ancestor of the row now going. The call succeeds, but root's own
            // notification comes after a's, since children go first; that is why a can still be
            // read on the next line.
            EXPECT_TRUE(tree.DeleteItem(root));
            EXPECT_EQ(tree.GetItemText(a), "a");
        }
    };
    ASSERT_TRUE(tree.DeleteItem(a));
    // The nested delete of b runs to its end inside a1's notification, so b1 and b come before a.
    // Root was asked for before a was finished but is reported last, and no row appears twice.
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"delete a1 0 under a", "delete b1 0 under b", "delete b 0 under root",
                                                    "delete a 0 under root", "delete root 0 under -"}));
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_FALSE(tree.IsItem(root));
    // The handler holds references to this test's locals, while the tree, a fixture member, lives
    // on after the test body. Left in place, it would run on dead locals when the row added below
    // goes with the window.
    tree.onDelete = nullptr;
    EXPECT_NE(Add("again"), nullptr);
}

TEST_F(TreeCtrlTest, DestroyingTheWindowDeletesEveryRow) {
    auto log = std::make_shared<std::vector<std::string>>();
    // The destructor, DestroyWindow by handle, and a parent window taking
    // the child tree's widget with it.
    enum class End { Destructor, HandleDestroy, ParentGoes };
    for (End end : {End::Destructor, End::HandleDestroy, End::ParentGoes}) {
        log->clear();
        CWnd parent;
        ASSERT_TRUE(parent.Attach(new QWidget, WindowKind::TopLevel));
        auto doomed = std::make_unique<RecordingTree>(log);
        ASSERT_TRUE(doomed->Create(kStyle, end == End::ParentGoes ? &parent : nullptr, 2));
        HTREEITEM top = doomed->InsertItem("top", 0, 0);
        doomed->InsertItem("child", 0, 0, top);
        doomed->SelectItem(top);
        // Selecting the row has logged a "sel" line; clearing here leaves just what the end of the
        // window causes. With a caret row set, the test also shows that no caret change is
        // reported while the rows go.
        log->clear();
        switch (end) {
        // The log is shared with the test, so its lines can still be read when the tree object is
        // gone.
        case End::Destructor: doomed.reset(); break;
        case End::HandleDestroy: EXPECT_TRUE(win::DestroyWindow(doomed->m_hWnd)); break;
        case End::ParentGoes: parent.DestroyWindow(); break;
        }
        EXPECT_EQ(*log, (std::vector<std::string>{"delete child 0 under top", "delete top 0 under -"}));
        // In the other two cases the C++ object outlives its window. It must then act as an empty
        // tree that takes no rows, rather than reach for a widget that is gone.
        if (doomed) {
            EXPECT_EQ(doomed->GetCount(), 0u);
            EXPECT_EQ(doomed->InsertItem("after", 0, 0), nullptr);
        }
    }
}

TEST_F(TreeCtrlTest, CaretChangesAreReportedWithTheirCause) {
    // The pixmaps' contents don't matter. Each icon has its own cache key, which copies share, so
    // comparing keys tells which of the two a row is showing.
    QIcon normal(QPixmap(16, 16)), selected(QPixmap(16, 16));
    tree.SetImageList({normal, selected});
    HTREEITEM a = Add("a");
    HTREEITEM b = Add("b");
    HTREEITEM c = Add("c");
    ASSERT_TRUE(tree.SelectItem(a));
    EXPECT_EQ(tree.GetSelectedItem(), a);
    EXPECT_EQ(QtItem(a)->icon(0).cacheKey(), selected.cacheKey());
    EXPECT_EQ(QtItem(b)->icon(0).cacheKey(), normal.cacheKey());

    ClickAt(tree, PointOnRow(tree, b, TVHT_ONITEMLABEL));
    EXPECT_EQ(tree.GetSelectedItem(), b);
    EXPECT_EQ(QtItem(a)->icon(0).cacheKey(), normal.cacheKey());
    TreeWidgetOf(tree)->setFocus();
    PressKey(tree, Qt::Key_Down);
    EXPECT_EQ(tree.GetSelectedItem(), c);
    // One line for each change, with causes 0, 1 and 2 for the call, the click and the Down key.
    // Each line's old row is the new row of the line before.
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"sel - a 0", "sel a b 1", "sel b c 2"}));

    // A refused change leaves the caret where it was, by call or by click.
    tree.Log().clear();
    tree.refuseCaret = a;
    EXPECT_FALSE(tree.SelectItem(a));
    ClickAt(tree, PointOnRow(tree, a, TVHT_ONITEMLABEL));
    EXPECT_EQ(tree.GetSelectedItem(), c);
    // Both attempts were asked about, and neither led to a "sel" line: a refused change must not
    // be reported as made.
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"refused c a", "refused c a"}));
    tree.refuseCaret = nullptr;

    // A right click reports the row and leaves the caret alone.
    tree.Log().clear();
    ClickAt(tree, PointOnRow(tree, a, TVHT_ONITEMLABEL), Qt::RightButton);
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"rclick a"}));
    EXPECT_EQ(tree.GetSelectedItem(), c);

    // Deleting the caret row moves the caret once, after the row is gone.
    tree.Log().clear();
    tree.DeleteItem(c);
    // With c gone the caret falls to b, the row above. The old row is "-" because c is already
    // dead when the change is reported, so a handler never gets a handle it can't use.
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"delete c 0 under -", "sel - b 0"}));
    EXPECT_EQ(tree.GetSelectedItem(), b);
    tree.Log().clear();
    // Null is a valid choice and clears the caret, in contrast to a stale handle, which is
    // refused.
    ASSERT_TRUE(tree.SelectItem(nullptr));
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"sel b - 0"}));
}

TEST_F(TreeCtrlTest, HighlightStatesAreApartFromTheCaret) {
    HTREEITEM a = Add("a");
    HTREEITEM b = Add("b");
    tree.SelectItem(a);
    // Taken from the widget's own palette, so the comparison holds under whatever style and
    // colours the test runs with.
    QBrush highlight = TreeWidgetOf(tree)->palette().brush(QPalette::Active, QPalette::Highlight);

    // The second value gives the bits and the third says which of them may change. GetItemState is
    // masked in the same way, so bits not asked for never show up in its answer.
    ASSERT_TRUE(tree.SetItemState(b, TVIS_SELECTED | TVIS_BOLD, TVIS_SELECTED | TVIS_BOLD));
    EXPECT_EQ(tree.GetSelectedItem(), a);
    EXPECT_EQ(tree.GetItemState(b, TVIS_SELECTED | TVIS_BOLD | TVIS_EXPANDED), TVIS_SELECTED | TVIS_BOLD);
    EXPECT_EQ(tree.GetItemState(b, TVIS_BOLD), TVIS_BOLD);
    EXPECT_EQ(QtItem(b)->background(0), highlight);
    EXPECT_TRUE(QtItem(b)->font(0).bold());
    // A zero state under the TVIS_SELECTED mask clears the highlight alone; bold was not in the
    // mask and stays.
    ASSERT_TRUE(tree.SetItemState(b, 0, TVIS_SELECTED));
    EXPECT_EQ(tree.GetItemState(b, TVIS_SELECTED | TVIS_BOLD), TVIS_BOLD);
    EXPECT_EQ(QtItem(b)->background(0).style(), Qt::NoBrush);

    ASSERT_TRUE(tree.SelectDropTarget(b));
    EXPECT_EQ(tree.GetDropHilightItem(), b);
    EXPECT_EQ(tree.GetItemState(b, TVIS_DROPHILITED), TVIS_DROPHILITED);
    // There is one drop target at a time: naming a takes the mark from b without a separate call.
    ASSERT_TRUE(tree.SelectDropTarget(a));
    EXPECT_EQ(tree.GetItemState(b, TVIS_DROPHILITED), 0u);
    EXPECT_EQ(QtItem(a)->background(0), highlight);
    // Row a is both the drop target and the caret row. Deleting it must drop the first, so that no
    // dead handle is kept, and move the caret to b, which the last log line shows.
    tree.DeleteItem(a);
    EXPECT_EQ(tree.GetDropHilightItem(), nullptr);
    EXPECT_EQ(tree.Log().back(), "sel - b 0");
}

TEST_F(TreeCtrlTest, ChildrenFlagShowsTheButtonAndExpandingAsksFirst) {
    HTREEITEM folder = Add("folder");
    HTREEITEM plain = Add("plain");
    EXPECT_FALSE(tree.ItemHasChildren(folder));
    EXPECT_FALSE(tree.Expand(plain, TVE_EXPAND)); // nothing to show
    ASSERT_TRUE(tree.SetItemHasChildren(folder, TRUE));
    EXPECT_TRUE(tree.ItemHasChildren(folder));
    EXPECT_EQ(QtItem(folder)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    // With neither children nor the flag, plain has no button, so no point along its row answers
    // as one and PointOnRow gives {-1, -1}.
    EXPECT_EQ(PointOnRow(tree, plain, TVHT_ONITEMBUTTON).x, -1);
    // Expanding plain failed without asking the handler, since there was nothing to show, and
    // setting the flag is no notification either.
    EXPECT_EQ(tree.Log(), std::vector<std::string>{});

    tree.onExpanding = [](HTREEITEM, UINT) { return TRUE; };
    EXPECT_FALSE(tree.Expand(folder, TVE_EXPAND));
    EXPECT_EQ(tree.GetItemState(folder, TVIS_EXPANDED), 0u);
    // The user's click on the button is refused the same way.
    ClickAt(tree, PointOnRow(tree, folder, TVHT_ONITEMBUTTON));
    EXPECT_EQ(tree.GetItemState(folder, TVIS_EXPANDED), 0u);
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"expanding folder 2", "expanding folder 2"}));

    // Allowed: the handler fills the row as it opens.
    tree.Log().clear();
    // Rows are often filled only when first opened. The handler runs before the row opens, so a
    // child added here counts at once; the GetChildItem check keeps a second opening from adding
    // another.
    tree.onExpanding = [&](HTREEITEM item, UINT action) {
        if (action == TVE_EXPAND && !tree.GetChildItem(item))
            tree.InsertItem("inside", 0, 0, item);
        return FALSE;
    };
    ClickAt(tree, PointOnRow(tree, folder, TVHT_ONITEMBUTTON));
    EXPECT_EQ(tree.GetItemState(folder, TVIS_EXPANDED), TVIS_EXPANDED);
    EXPECT_EQ(Children(folder), "inside");
    // On an open row the toggle is a collapse, so the handler gets action 1, adds nothing and lets
    // it close.
    EXPECT_TRUE(tree.Expand(folder, TVE_TOGGLE));
    EXPECT_EQ(tree.GetItemState(folder, TVIS_EXPANDED), 0u);
    EXPECT_EQ(tree.Log(), (std::vector<std::string>{"expanding folder 2", "expanding folder 1"}));

    // The state bit expands without asking.
    tree.Log().clear();
    ASSERT_TRUE(tree.SetItemState(folder, TVIS_EXPANDED, TVIS_EXPANDED));
    EXPECT_EQ(tree.GetItemState(folder, TVIS_EXPANDED), TVIS_EXPANDED);
    EXPECT_TRUE(tree.Log().empty());
    ASSERT_TRUE(tree.SetItemHasChildren(folder, FALSE));
    EXPECT_TRUE(tree.ItemHasChildren(folder)); // it has a real child
}

TEST_F(TreeCtrlTest, HitTestsNameThePartAndDoubleClicksReportIt) {
    QIcon icon(QPixmap(16, 16));
    // Without images the rows would have no icon part for the TVHT_ONITEMICON case to hit.
    tree.SetImageList({icon, icon});
    HTREEITEM root = Add("root");
    HTREEITEM group = Add("group", root);
    HTREEITEM leaf = Add("leaf", group);
    tree.Expand(root, TVE_EXPAND);
    tree.Expand(group, TVE_EXPAND);
    tree.Log().clear();

    QTreeWidget* widget = TreeWidgetOf(tree);
    // visualItemRect answers in viewport coordinates and starts to the right of the row's
    // indentation. Mapped to the widget, its left edge is where the icon starts, and the button's
    // cell lies just to the left of it.
    auto clientLeft = [&](HTREEITEM item) {
        return widget->viewport()->mapTo(widget, widget->visualItemRect(QtItem(item)).topLeft()).x();
    };
    RECT label{};
    ASSERT_TRUE(tree.GetItemRect(group, &label, TRUE));
    LONG y = (label.top + label.bottom) / 2;
    LONG cell = clientLeft(group);
    // The points are worked out from the real layout, not fixed. With an indentation of 20 and
    // cell at 40, the button is tried at 30 and the indent at 18. The leaf's point lies in the
    // same kind of cell one row further down, but a row without children has no button, so it
    // counts as indent.
    struct Case {
        POINT point;
        HTREEITEM item;
        UINT flags;
    } cases[] = {
        {{(label.left + label.right) / 2, y}, group, TVHT_ONITEMLABEL},
        {{label.left - 3, y}, group, TVHT_ONITEMICON},
        {{cell - widget->indentation() / 2, y}, group, TVHT_ONITEMBUTTON},
        {{cell - widget->indentation() - 2, y}, group, TVHT_ONITEMINDENT},
        {{label.right + 20, y}, group, TVHT_ONITEMRIGHT},
        {{clientLeft(leaf) - widget->indentation() / 2, y + (label.bottom - label.top)}, leaf, TVHT_ONITEMINDENT},
        {{(label.left + label.right) / 2, 390}, nullptr, TVHT_NOWHERE},
        {{-5, y}, nullptr, TVHT_NOWHERE},
    };
    for (const Case& c : cases) {
        UINT flags = 0;
        EXPECT_EQ(tree.HitTest(c.point, &flags), c.item) << c.point.x << "," << c.point.y;
        EXPECT_EQ(flags, c.flags) << c.point.x << "," << c.point.y;
    }
    // The label's rectangle lies within the row's.
    RECT row{};
    ASSERT_TRUE(tree.GetItemRect(group, &row, FALSE));
    EXPECT_LE(row.left, label.left);
    EXPECT_GE(row.right, label.right);
    EXPECT_EQ(row.top, label.top);

    for (const Case& c : cases) {
        // A point left of the window serves for HitTest only; no mouse event of the user's would
        // reach the tree there.
        if (c.point.x < 0)
            continue;
        tree.Log().clear();
        DoubleClickAt(tree, c.point);
        std::vector<std::string> clicks;
        // A double-click also moves the caret and may open or close the row. Those lines are left
        // out, so the check is that exactly one double-click was reported, with the same row and
        // flags as HitTest gave.
        std::copy_if(tree.Log().begin(), tree.Log().end(), std::back_inserter(clicks),
                     [](const std::string& line) { return line.rfind("dblclk ", 0) == 0; });
        EXPECT_EQ(clicks, std::vector<std::string>{"dblclk " + tree.Name(c.item) + " " + std::to_string(c.flags)});
        // Without this the group could stay closed, and the leaf's row would not be there for its
        // own case.
        tree.Expand(group, TVE_EXPAND); // a double-click toggles it
    }
    // Rows below a collapsed row have no rectangle.
    tree.Expand(group, TVE_COLLAPSE);
    EXPECT_FALSE(tree.GetItemRect(leaf, &row, FALSE));
}

TEST_F(TreeCtrlTest, DragsStartOnceFromAPressedRowPastTheDragDistance) {
    HTREEITEM first = Add("first");
    HTREEITEM second = Add("second");
    const POINT on = PointOnRow(tree, first, TVHT_ONITEMLABEL);
    // PointOnRow answers {-1, -1} when it finds no label; going on with that would press outside
    // the rows and make the cases meaningless.
    ASSERT_GE(on.x, 0);
    const int far = QApplication::startDragDistance() + 4;
    auto drags = [&] {
        std::vector<std::string> lines;
        std::copy_if(tree.Log().begin(), tree.Log().end(), std::back_inserter(lines), [](const std::string& line) {
            return line.rfind("drag ", 0) == 0 || line.rfind("rdrag ", 0) == 0;
        });
        return lines;
    };
    // The short case stays under the limit even with the extra pixel down at the end: with a drag
    // distance of 10 it moves 8 across and 1 down, 9 in all.
    struct Case {
        const char* what;
        POINT press;
        Qt::MouseButton button;
        int distance;
        std::vector<std::string> expected;
    } cases[] = {
        {"left, far enough", on, Qt::LeftButton, far, {"drag first"}},
        {"right, far enough", on, Qt::RightButton, far, {"rdrag first"}},
        {"not far enough", on, Qt::LeftButton, QApplication::startDragDistance() - 2, {}},
        {"below the rows", POINT{on.x, 390}, Qt::LeftButton, far, {}},
    };
    for (const Case& c : cases) {
        tree.Log().clear();
        tree.dragPoint = POINT{-1, -1};
        SendMouse(tree, QEvent::MouseButtonPress, c.press, c.button);
        // The pointer goes there in three steps, as a real one would. With a far of 14 they end at
        // 4, 9 and 14 pixels; the move after the loop is past the limit too, so a tree that
        // reported each such move would log two drags.
        for (int step = 1; step <= 3; ++step)
            SendMouse(tree, QEvent::MouseMove, POINT{c.press.x + c.distance * step / 3, c.press.y}, c.button);
        SendMouse(tree, QEvent::MouseMove, POINT{c.press.x + c.distance, c.press.y + 1}, c.button);
        SendMouse(tree, QEvent::MouseButtonRelease, POINT{c.press.x + c.distance, c.press.y + 1}, c.button);
        EXPECT_EQ(drags(), c.expected) << c.what;
        if (!c.expected.empty()) {
            // The point handed over is where the button went down, not where the pointer was when
            // the distance was passed.
            EXPECT_EQ(tree.dragPoint.x, c.press.x) << c.what << ": the press point";
        }
    }
    // A press whose row went before the pointer moved starts nothing.
    tree.Log().clear();
    const POINT onSecond = PointOnRow(tree, second, TVHT_ONITEMLABEL);
    SendMouse(tree, QEvent::MouseButtonPress, onSecond);
    // The tree has noted the pressed row by now. It must forget it with the deletion, or the move
    // below would report a drag of a dead handle.
    tree.DeleteItem(second);
    SendMouse(tree, QEvent::MouseMove, POINT{onSecond.x + far, onSecond.y});
    SendMouse(tree, QEvent::MouseButtonRelease, POINT{onSecond.x + far, onSecond.y});
    EXPECT_TRUE(drags().empty());
}

TEST_F(TreeCtrlTest, LabelEditsEndWithTheTextOrNothing) {
    RecordingTree plain;
    ASSERT_TRUE(plain.Make());
    HTREEITEM fixed = plain.InsertItem("fixed", 0, 0);
    EXPECT_FALSE(plain.EditLabel(fixed));
    // Without the edit style the call fails before the handler is asked.
    EXPECT_TRUE(plain.Log().empty());

    RecordingTree editing;
    ASSERT_TRUE(editing.Make(kStyle | TVS_EDITLABELS));
    HTREEITEM item = editing.InsertItem("old", 0, 0);
    editing.refuseEdit = TRUE;
    EXPECT_FALSE(editing.EditLabel(item));
    EXPECT_FALSE(editing.IsEditingLabel());
    // A refused edit has a "begin" but no "end", since nothing was opened.
    EXPECT_EQ(editing.Log(), std::vector<std::string>{"begin old"});
    editing.refuseEdit = FALSE;

    enum class How { Enter, Escape, EndNow, CancelNow };
    // keep is what the handler answers at the end, end the line it logs, and text what the row
    // holds afterwards. In the second case the handler sees "new" but turns it down, so the row
    // keeps "old".
    struct Case {
        How how;
        BOOL keep;
        const char* end;
        const char* text;
    } cases[] = {
        {How::Enter, TRUE, "end old new", "new"},
        {How::Enter, FALSE, "end old new", "old"},
        {How::EndNow, TRUE, "end old new", "new"},
        {How::Escape, TRUE, "end old (null)", "old"},
        {How::CancelNow, TRUE, "end old (null)", "old"},
    };
    // A click on the caret row's label opens it once the double-click time
    // is over, asking once.
    editing.SelectItem(item);
    editing.Log().clear();
    ClickAt(editing, PointOnRow(editing, item, TVHT_ONITEMLABEL));
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return editing.IsEditingLabel() == TRUE; }, 3000));
    // TRUE cancels, so the handler gets a null text. The log below has a single "begin", which
    // shows that the wait did not open the edit twice.
    EXPECT_TRUE(editing.EndEditLabelNow(TRUE));
    EXPECT_EQ(editing.Log(), (std::vector<std::string>{"begin old", "end old (null)"}));

    for (const Case& c : cases) {
        // An accepted case leaves "new" in the row, so each case has to start by putting "old"
        // back.
        editing.SetItemText(item, "old");
        editing.Log().clear();
        editing.keepText = c.keep;
        ASSERT_TRUE(editing.EditLabel(item));
        EXPECT_TRUE(editing.IsEditingLabel());
        QLineEdit* editor = LabelEditor(editing);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), "old");
        editor->setText("new");
        switch (c.how) {
        case How::Enter: PressKey(editor, Qt::Key_Return); break;
        case How::Escape: PressKey(editor, Qt::Key_Escape); break;
        case How::EndNow: EXPECT_TRUE(editing.EndEditLabelNow(FALSE)); break;
        case How::CancelNow: EXPECT_TRUE(editing.EndEditLabelNow(TRUE)); break;
        }
        // Enter ends the edit from Qt's queue.
        hrbl::testing::PumpGui([&] { return !editing.IsEditingLabel(); }, 2000);
        EXPECT_FALSE(editing.IsEditingLabel());
        EXPECT_EQ(editing.Log(), (std::vector<std::string>{"begin old", c.end}));
        EXPECT_EQ(editing.GetItemText(item), c.text);
        // A second end finds no edit open and says so, without another "end" line; the log was
        // compared above, so only the answer is checked here.
        EXPECT_FALSE(editing.EndEditLabelNow(FALSE));
    }

    editing.SetItemText(item, "old");
    // The edit key opens it on the caret row; deleting the row ends it first.
    editing.Log().clear();
    PressKey(editing, Qt::Key_F2);
    EXPECT_TRUE(editing.IsEditingLabel());
    // The edit is cancelled before the row goes, so the handler gets its "end" while the row can
    // still be read, and the editor is not left open on a dead row.
    editing.DeleteItem(item);
    EXPECT_FALSE(editing.IsEditingLabel());
    EXPECT_EQ(editing.Log(), (std::vector<std::string>{"begin old", "end old (null)", "delete old 0 under -"}));
}

} // namespace
