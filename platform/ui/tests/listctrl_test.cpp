// The list control: row order under inserts and deletes at any place,
// callback texts, images and states, selection and focus, columns and the
// header's order and images, the four modes' geometry and hit tests, mouse
// and key selection, label editing, painting of overlays, cut rows and the
// empty text, and a fill of 100,000 rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QImage>
#include <QKeyEvent>
#include <QPainter>

#include "platform/gdi/imagelist.h"
#include "platform/ui/listctrl.h"
#include "platform/ui/tests/listdriver.h"
#include "platform/ui/tests/uitestsupport.h"

namespace {

using namespace win;
using hrbl::testing::ClickList;
using hrbl::testing::DoubleClickList;
using hrbl::testing::HeaderOf;
using hrbl::testing::ListEditor;
using hrbl::testing::ListWidgetOf;
using hrbl::testing::PointOnItem;
using hrbl::testing::PressListKey;

// The default style of Make. LVS_EDITLABELS lets EditLabel open an editor, and LVS_SHOWSELALWAYS
// keeps a selected row marked while the focus is elsewhere; the label and painting tests need
// these two bits.
constexpr DWORD kReport = LVS_REPORT | LVS_SHOWSELALWAYS | LVS_EDITLABELS;

// Records the notifications as lines of text and answers the callbacks
// with texts made from the row's value.
class RecordingList : public CListCtrl {
public:
    // Destroys the window while the object is still a RecordingList. In the base class's
    // destructor a virtual call would no longer reach the overrides here, and the log would
    // already be gone. The call also runs after a test has destroyed the window itself, so a
    // second DestroyWindow has to be harmless.
    ~RecordingList() override { DestroyWindow(); }

    // The size is set before the window is shown, so the first layout already has the width and
    // height the test asked for. Page counts and hit tests depend on them.
    BOOL Make(DWORD style = kReport, int width = 500, int height = 300) {
        if (!Create(style, nullptr, 7))
            return FALSE;
        GetWidget()->resize(width, height);
        ShowWindow(SW_SHOW);
        return TRUE;
    }
    std::vector<std::string> log;
    // Counts calls, not fields: one call that asks for text and image together adds one.
    int dispInfoCalls = 0;
    // Returned from OnBeginLabelEdit, where TRUE means that no editor opens.
    BOOL refuseEdit = FALSE;
    // Returned from OnEndLabelEdit: with FALSE the typed text is dropped and the row keeps its old
    // one.
    BOOL keepText = TRUE;
    BOOL keepAnswer = FALSE;    // answers with LVIF_DI_SETITEM
    UINT callbackState = 0;     // answered for the callback mask
    UINT imageOverlay = 0;      // sent along with an image answer
    // Gets the column whose border is pulled; TRUE refuses the tracking. Left empty, it allows
    // tracking on every column.
    std::function<BOOL(int)> refuseTrack;

protected:
    // Answers in place: the mask says what is wanted, and the answer is written into the same
    // struct. The text joins the row's value and the column, so value 5 in column 2 gives "v5.2",
    // and a test can tell from the text which cell was asked for and with what data.
    void OnGetDispInfo(NMLVDISPINFO& info) override {
        ++dispInfoCalls;
        if (info.item.mask & LVIF_TEXT)
            info.text = "v" + std::to_string(info.item.lParam) + "." + std::to_string(info.item.iSubItem);
        // Keeps the image within 0 to 2: value 5 gives image 2, value 3 gives image 0.
        if (info.item.mask & LVIF_IMAGE)
            info.item.iImage = static_cast<int>(info.item.lParam % 3);
        if (info.item.mask & LVIF_STATE)
            info.item.state = callbackState & info.item.stateMask;
        // An overlay is a state, so the mask has to gain LVIF_STATE for the list to take it from
        // an answer to an image request. The bits are added with |= to keep a state answered just
        // above.
        if ((info.item.mask & LVIF_IMAGE) && imageOverlay) {
            info.item.mask |= LVIF_STATE;
            info.item.stateMask |= LVIS_OVERLAYMASK;
            info.item.state |= INDEXTOOVERLAYMASK(imageOverlay);
        }
        if (keepAnswer)
            info.item.mask |= LVIF_DI_SETITEM;
    }
    // Logs the row's index as the list gives it at the moment of the call, with the row's data, so
    // a test can check both the order and the numbering during deletes.
    void OnDeleteItem(int index, LPARAM data) override {
        log.push_back("delete " + std::to_string(index) + " " + std::to_string(data));
    }
    void OnColumnClick(int column) override { log.push_back("column " + std::to_string(column)); }
    void OnClick(const NMITEMACTIVATE& info) override { log.push_back("click " + std::to_string(info.iItem)); }
    void OnDblClk(const NMITEMACTIVATE& info) override { log.push_back("dblclk " + std::to_string(info.iItem)); }
    void OnRClick(const NMITEMACTIVATE& info) override { log.push_back("rclick " + std::to_string(info.iItem)); }
    void OnBeginDrag(int index, POINT, BOOL right) override {
        log.push_back(std::string(right ? "rdrag " : "drag ") + std::to_string(index));
    }
    // Writes the virtual key code and the modifier flags as numbers: Shift+Delete is logged as
    // "key 46 4".
    void OnKeyDown(const NMLVKEYDOWN& info) override {
        log.push_back("key " + std::to_string(info.wVKey) + " " + std::to_string(info.uKeyFlags));
    }
    BOOL OnBeginLabelEdit(int index) override {
        log.push_back("begin " + std::to_string(index));
        return refuseEdit;
    }
    // A null text means the edit was cancelled. It is logged as "(null)" so that it differs from
    // an edit that ended with an empty label.
    BOOL OnEndLabelEdit(int index, const std::string* text) override {
        log.push_back("end " + std::to_string(index) + " " + (text ? *text : "(null)"));
        return keepText;
    }
    // The check comes first because calling an empty std::function throws.
    BOOL OnHeaderBeginTrack(int item) override { return refuseTrack ? refuseTrack(item) : FALSE; }
    void OnContextMenu(POINT at) override {
        log.push_back("menu " + std::to_string(at.x) + " " + std::to_string(at.y));
    }
};

// Owns the image lists made by Squares. A RecordingList is a local of the test body, so it is gone
// before TearDown destroys the images it draws with.
class ListCtrlTest : public ::testing::Test {
protected:
    // Widgets can't be made before the Qt application exists, so this has to run ahead of the
    // first Make.
    void SetUp() override { hrbl::testing::EnsureGuiApp(); }
    void TearDown() override {
        for (HIMAGELIST images : made)
            ImageList_Destroy(images);
    }
    // A list of solid squares, one colour per image.
    HIMAGELIST Squares(int size, std::vector<QColor> colours) {
        // Images get their index from the order of the colours: {red, blue} makes red 0 and blue
        // 1. Tests rely on these numbers.
        HIMAGELIST images = ImageList_Create(size, size, ILC_MASK, 4, 4);
        for (const QColor& colour : colours) {
            QImage image(size, size, QImage::Format_ARGB32);
            image.fill(colour);
            ImageList_Add(images, image);
        }
        // From here on TearDown destroys the list; a caller must not do so too.
        made.push_back(images);
        return images;
    }
    // Makes columns 120 pixels wide, named "col0", "col1" and so on. Column 1 is the right-aligned
    // one, which the header test checks. Three columns take 360 of the default 500 pixels and
    // leave free background at the right.
    void Columns(RecordingList& list, int count = 3) {
        for (int c = 0; c < count; ++c)
            list.InsertColumn(c, ("col" + std::to_string(c)).c_str(), c == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT, 120);
    }
    // Joins the first column's texts with blanks, so the order of a short list can be compared as
    // one string.
    static std::string Names(const CListCtrl& list) {
        std::string names;
        for (int i = 0; i < list.GetItemCount(); ++i)
            names += (i ? " " : "") + list.GetItemText(i, 0);
        return names;
    }
    // Runs the event loop first, with a condition that stays false, so the full wait is spent on
    // pending layout and paint events. Without it the picture could show the state before the last
    // change.
    static QImage Grab(const CListCtrl& list) {
        hrbl::testing::PumpGui([] { return false; }, 30);
        return list.GetWidget()->grab().toImage();
    }
    // Counts pixels whose red, green and blue each differ by less than 40 from the colour, which
    // lets slightly blended edges through. The area is clipped to the image, as QImage::pixel must
    // not be called outside it; an area wholly outside counts 0.
    static int CountColour(const QImage& image, const QRect& area, QColor colour) {
        int n = 0;
        for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
            for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
                if (std::abs(qRed(image.pixel(x, y)) - colour.red()) < 40 &&
                    std::abs(qGreen(image.pixel(x, y)) - colour.green()) < 40 &&
                    std::abs(qBlue(image.pixel(x, y)) - colour.blue()) < 40)
                    ++n;
        return n;
    }
    // RECT's right and bottom lie one past the last pixel, while the QRect made of two points
    // includes both corners. Hence the -1: left 0 and right 120 become pixels 0 to 119, a width of
    // 120.
    static QRect ToQRect(const RECT& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

    std::vector<HIMAGELIST> made;
};

TEST_F(ListCtrlTest, RowsKeepTheirOrderUnderInsertsAndDeletesAnywhere) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    Columns(list);
    // The same random walk of inserts and deletes on a plain vector.
    std::vector<std::string> model;
    // A fixed seed repeats the same walk on each run, so a failing step can be found again.
    std::mt19937 random(18);
    for (int step = 0; step < 3000; ++step) {
        int size = static_cast<int>(model.size());
        std::uniform_int_distribution<int> place(0, size);
        // Of every five steps one aims at the front and one at the end, the two border cases; the
        // others take a random place from 0 to size, where size itself means append.
        int where = (step % 5 == 0) ? 0 : (step % 5 == 1) ? size : place(random);
        // Every seventh step, from step 3 on, deletes instead. Step 10, for example, aims at the
        // front (10 % 5 is 0) and deletes row 0 (10 % 7 is 3). Of the 3000 steps 429 delete and
        // 2571 insert, which leaves 2142 rows.
        if (step % 7 == 3 && size > 0) {
            where = std::min(where, size - 1);
            ASSERT_TRUE(list.DeleteItem(where));
            model.erase(model.begin() + where);
            continue;
        }
        std::string name = "r" + std::to_string(step);
        ASSERT_EQ(list.InsertItem(where, name.c_str(), 0), where);
        model.insert(model.begin() + where, name);
    }
    // Must stop the test on a mismatch, since the loop below uses the list's row numbers as
    // indexes into the model.
    ASSERT_EQ(list.GetItemCount(), static_cast<int>(model.size()));
    for (int i = 0; i < list.GetItemCount(); ++i)
        ASSERT_EQ(list.GetItemText(i, 0), model[static_cast<std::size_t>(i)]) << i;
    // Beyond the end appends; a bad index is refused.
    int count = list.GetItemCount();
    EXPECT_EQ(list.InsertItem(1 << 30, "last", 0), count);
    EXPECT_FALSE(list.DeleteItem(list.GetItemCount()));
    EXPECT_FALSE(list.DeleteItem(-1));
    EXPECT_EQ(list.GetItemText(list.GetItemCount(), 0), "");
}

TEST_F(ListCtrlTest, DeleteNotifiesOncePerRowAlsoWhenTheWindowGoes) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    // Gives the rows the data 10 to 13, so the log shows which row went and not just its position.
    for (int i = 0; i < 4; ++i) {
        int row = list.InsertItem(i, ("n" + std::to_string(i)).c_str(), 0);
        list.SetItemData(row, 10 + i);
    }
    list.DeleteItem(1);
    EXPECT_EQ(list.log, (std::vector<std::string>{"delete 1 11"}));
    list.log.clear();
    list.DeleteAllItems();
    // The rows left hold 10, 12 and 13. The indexes run 0, 1, 2 and not 0, 0, 0: each row is
    // reported at its place from before the clearing.
    EXPECT_EQ(list.log, (std::vector<std::string>{"delete 0 10", "delete 1 12", "delete 2 13"}));
    list.log.clear();
    list.InsertItem(0, "x", 0);
    list.SetItemData(0, 99);
    // Destroyed by hand rather than by the destructor, so that the log can still be read
    // afterwards.
    list.DestroyWindow();
    EXPECT_EQ(list.log, (std::vector<std::string>{"delete 0 99"}));
}

TEST_F(ListCtrlTest, CallbackTextsImagesAndStatesAreAskedAndMayBeKept) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    Columns(list);
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.pszText = LPSTR_TEXTCALLBACK;
    item.iImage = I_IMAGECALLBACK;
    item.lParam = 5;
    ASSERT_EQ(list.InsertItem(&item), 0);
    // Makes column 2 a callback text as well, while column 1 gets a stored one, so the row mixes
    // both kinds.
    list.SetItemText(0, 2, LPSTR_TEXTCALLBACK);
    list.SetItemText(0, 1, "stored");

    EXPECT_EQ(list.GetItemText(0, 0), "v5.0");
    EXPECT_EQ(list.GetItemText(0, 1), "stored");
    EXPECT_EQ(list.GetItemText(0, 2), "v5.2");
    LVITEM asked;
    asked.mask = LVIF_IMAGE | LVIF_PARAM;
    asked.iItem = 0;
    ASSERT_TRUE(list.GetItem(&asked));
    // The handler answers with the value modulo 3, and 5 % 3 is 2.
    EXPECT_EQ(asked.iImage, 2);
    EXPECT_EQ(asked.lParam, 5);

    // State bits of the callback mask come from the handler, not the row.
    list.SetCallbackMask(LVIS_OVERLAYMASK | LVIS_CUT);
    list.callbackState = INDEXTOOVERLAYMASK(4) | LVIS_CUT;
    // LVIS_SELECTED is outside the callback mask, so this bit is stored in the row. The read below
    // has to join it with the two bits that come from the handler.
    list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list.GetItemState(0, LVIS_OVERLAYMASK | LVIS_CUT | LVIS_SELECTED),
              INDEXTOOVERLAYMASK(4) | LVIS_CUT | LVIS_SELECTED);
    // With the handler answering 0 both bits read as clear, which shows that the earlier answer
    // left nothing behind in the row.
    list.callbackState = 0;
    EXPECT_EQ(list.GetItemState(0, LVIS_OVERLAYMASK | LVIS_CUT), 0u);

    // An answer kept with LVIF_DI_SETITEM is not asked for again.
    list.keepAnswer = TRUE;
    // Clears the mask so that state requests no longer reach the handler, and the next text read
    // alone stores its answer.
    list.SetCallbackMask(0);
    EXPECT_EQ(list.GetItemText(0, 0), "v5.0");
    int calls = list.dispInfoCalls;
    // Changes the data behind the text: a new request would now give "v6.0". Reading "v5.0" with
    // an unchanged call count proves the stored text is used.
    list.SetItemData(0, 6);
    EXPECT_EQ(list.GetItemText(0, 0), "v5.0");
    EXPECT_EQ(list.dispInfoCalls, calls);
    // Column 2 was last read while keepAnswer was FALSE, so it is still a callback and is built
    // from the new data 6.
    EXPECT_EQ(list.GetItemText(0, 2), "v6.2"); // this one was not kept yet
}

TEST_F(ListCtrlTest, SelectionFocusAndGetNextItem) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    for (int i = 0; i < 6; ++i)
        list.InsertItem(i, ("n" + std::to_string(i)).c_str(), 0);
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetItemState(4, LVIS_SELECTED, LVIS_SELECTED);
    list.SetItemState(3, LVIS_FOCUSED, LVIS_FOCUSED); // takes the focus from 1
    // Rows 1 and 4 are selected; row 3 has the focus alone, and focus does not count as selection.
    EXPECT_EQ(list.GetSelectedCount(), 2u);
    EXPECT_EQ(list.GetItemState(1, LVIS_FOCUSED), 0u);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 3);
    // The search starts after the given row, so the focused row does not find itself. Starting
    // from -1 includes row 0.
    EXPECT_EQ(list.GetNextItem(3, LVNI_FOCUSED), -1);
    std::vector<int> selected;
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
        selected.push_back(i);
    EXPECT_EQ(selected, (std::vector<int>{1, 4}));
    // Combined flags must all hold for one row. Row 3 has the focus but no selection, and rows 1
    // and 4 the reverse.
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED | LVNI_FOCUSED), -1);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_ALL), 0);
    EXPECT_EQ(list.GetNextItem(2, LVNI_ALL), 3);

    // Deleting a selected row keeps the count true; all rows at once.
    list.DeleteItem(1);
    EXPECT_EQ(list.GetSelectedCount(), 1u);
    // Index -1 addresses all rows, here the five that are left. Row 4's old selection moved to row
    // 3 and must not be counted twice.
    list.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list.GetSelectedCount(), 5u);
    list.SetItemState(-1, 0, LVIS_SELECTED);
    EXPECT_EQ(list.GetSelectedCount(), 0u);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), -1);

    // One selected row at most with LVS_SINGLESEL.
    RecordingList single;
    ASSERT_TRUE(single.Make(kReport | LVS_SINGLESEL));
    for (int i = 0; i < 3; ++i)
        single.InsertItem(i, "s", 0);
    single.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    // Selecting row 2 has to clear row 0, though the call names just row 2.
    single.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(single.GetSelectedCount(), 1u);
    EXPECT_EQ(single.GetNextItem(-1, LVNI_SELECTED), 2);
}

// Sorts by the value's last digit; equal keys keep their order.
int CompareLastDigit(LPARAM a, LPARAM b, LPARAM direction) {
    // The sign gives the order: 31 and 12 with direction 1 give 1 - 2 = -1, so 31 comes first.
    // Direction -1 turns the sign round, but equal digits still give 0 and keep their order both
    // ways.
    return static_cast<int>(((a % 10) - (b % 10)) * direction);
}

TEST_F(ListCtrlTest, SortItemsIsStableAndStatesMoveWithTheirRows) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    std::vector<LPARAM> values{31, 12, 43, 22, 11, 53};
    for (std::size_t i = 0; i < values.size(); ++i) {
        int row = list.InsertItem(static_cast<int>(i), std::to_string(values[i]).c_str(), 0);
        // SortItems hands the comparison the rows' data and not their texts, so the value has to
        // be stored here as well.
        list.SetItemData(row, values[i]);
    }
    list.SetItemState(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED); // "22"
    ASSERT_TRUE(list.SortItems(CompareLastDigit, 1));
    // The last digits 1, 2, 3, 2, 1, 3 sort into 31 11, then 12 22, then 43 53. In each pair the
    // row inserted first stays first.
    EXPECT_EQ(Names(list), "31 11 12 22 43 53");
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 3);
    EXPECT_EQ(list.GetItemText(list.GetNextItem(-1, LVNI_SELECTED), 0), "22");
    ASSERT_TRUE(list.SortItems(CompareLastDigit, -1));
    // Sorted from the order above and not from the original one: the groups swap ends while each
    // pair keeps its order.
    EXPECT_EQ(Names(list), "43 53 12 22 31 11");
    EXPECT_EQ(list.GetItemText(list.GetNextItem(-1, LVNI_FOCUSED), 0), "22");
}

TEST_F(ListCtrlTest, ColumnsWidthsOrderAndHeaderItems) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    Columns(list, 4);
    EXPECT_EQ(list.GetHeaderCtrl()->GetItemCount(), 4);
    // Width 0 is a valid width that hides the column; it must not be taken as a missing value.
    EXPECT_TRUE(list.SetColumnWidth(2, 0));
    EXPECT_EQ(list.GetColumnWidth(2), 0);
    EXPECT_EQ(list.GetColumnWidth(1), 120);

    // Entry i names the column shown at place i: column 3 comes first from the left, then 0, 2 and
    // 1.
    int order[4] = {3, 0, 2, 1};
    ASSERT_TRUE(list.SetColumnOrderArray(4, order));
    int back[4] = {};
    ASSERT_TRUE(list.GetColumnOrderArray(back, 4));
    EXPECT_EQ(std::vector<int>(back, back + 4), std::vector<int>(order, order + 4));
    // Not a permutation of the columns: refused, the order stays.
    int twice[4] = {0, 0, 1, 2};
    int outside[4] = {0, 1, 2, 7};
    EXPECT_FALSE(list.SetColumnOrderArray(4, twice));
    EXPECT_FALSE(list.SetColumnOrderArray(4, outside));
    // Three entries for four columns are refused: the array has to name every column once.
    EXPECT_FALSE(list.SetColumnOrderArray(3, order));
    // Read back through the header this time, which must agree with the list after the refused
    // calls too.
    ASSERT_TRUE(list.GetHeaderCtrl()->GetOrderArray(back, 4));
    EXPECT_EQ(std::vector<int>(back, back + 4), std::vector<int>(order, order + 4));

    HDITEM item;
    item.mask = HDI_FORMAT;
    ASSERT_TRUE(list.GetHeaderCtrl()->GetItem(1, &item));
    EXPECT_EQ(item.fmt & HDF_JUSTIFYMASK, HDF_RIGHT);
    // Adds to the format that was just read, so the right alignment stays. The text is not in the
    // mask of this SetItem, and "col1" must survive it.
    item.fmt |= HDF_IMAGE | HDF_BITMAP_ON_RIGHT;
    item.mask = HDI_FORMAT | HDI_IMAGE;
    item.iImage = 1;
    ASSERT_TRUE(list.GetHeaderCtrl()->SetItem(1, &item));
    HDITEM read;
    read.mask = HDI_FORMAT | HDI_IMAGE | HDI_TEXT;
    ASSERT_TRUE(list.GetHeaderCtrl()->GetItem(1, &read));
    // 0x1800 is HDF_IMAGE (0x0800) together with HDF_BITMAP_ON_RIGHT (0x1000).
    EXPECT_EQ(read.fmt & (HDF_IMAGE | HDF_BITMAP_ON_RIGHT), 0x1800);
    EXPECT_EQ(read.iImage, 1);
    EXPECT_EQ(read.strText, "col1");
    // With four columns the last valid index is 3.
    EXPECT_FALSE(list.GetHeaderCtrl()->GetItem(4, &read));

    // Deleting a column keeps the others and their texts.
    ASSERT_TRUE(list.DeleteColumn(0));
    LVCOLUMN column;
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    ASSERT_TRUE(list.GetColumn(0, &column));
    EXPECT_EQ(column.strText, "col1");
    EXPECT_EQ(list.GetHeaderCtrl()->GetItemCount(), 3);
}

TEST_F(ListCtrlTest, HeaderShowsItsImageOnTheSideTheFormatSays) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    Columns(list, 2);
    list.GetHeaderCtrl()->SetImageList(Squares(12, {Qt::red, Qt::blue}));
    for (bool right : {true, false}) {
        HDITEM item;
        item.mask = HDI_FORMAT | HDI_IMAGE;
        item.fmt = HDF_LEFT | HDF_IMAGE | (right ? HDF_BITMAP_ON_RIGHT : 0);
        // Image 1 is the blue one. Image 0 is red, so a wrong index would leave no blue pixels to
        // count.
        item.iImage = 1;
        ASSERT_TRUE(list.GetHeaderCtrl()->SetItem(0, &item));
        QImage image = Grab(list);
        RECT r{};
        ASSERT_TRUE(list.GetHeaderCtrl()->GetItemRect(0, &r));
        QRect section = ToQRect(r);
        QRect rightHalf(section.center().x(), section.top(), section.width() / 2, section.height());
        QRect leftHalf(section.left(), section.top(), section.width() / 2, section.height());
        // The square has 12 x 12 = 144 pixels; asking for more than 100 leaves room for blended
        // edges. The opposite half must have none at all.
        EXPECT_GT(CountColour(image, right ? rightHalf : leftHalf, Qt::blue), 100) << right;
        EXPECT_EQ(CountColour(image, right ? leftHalf : rightHalf, Qt::blue), 0) << right;
        // The other column has no image.
        ASSERT_TRUE(list.GetHeaderCtrl()->GetItemRect(1, &r));
        EXPECT_EQ(CountColour(image, ToQRect(r), Qt::blue), 0);
    }
}

// Every mode: rows apart, each found at its label and icon, a page count,
// scrolled into view and neighbours on the screen.
TEST_F(ListCtrlTest, ModesLayOutRowsThatHitTestsFind) {
    struct Case {
        DWORD mode;
        UINT nextOfZero; // direction in which row 1 follows row 0
    };
    for (Case c : {Case{LVS_REPORT, LVNI_BELOW}, Case{LVS_LIST, LVNI_BELOW}, Case{LVS_SMALLICON, LVNI_TORIGHT},
                   Case{LVS_ICON, LVNI_TORIGHT}}) {
        SCOPED_TRACE(c.mode);
        RecordingList list;
        ASSERT_TRUE(list.Make(c.mode | LVS_AUTOARRANGE, 420, 260));
        Columns(list);
        // Both lists are set in each mode, the small and the normal one, so whichever the mode
        // draws with is there and the icon rectangle has a size.
        list.SetImageList(Squares(16, {Qt::red}), LVSIL_SMALL);
        list.SetImageList(Squares(32, {Qt::red}), LVSIL_NORMAL);
        // 300 rows are far more than the window shows in any of the modes, so the last one has to
        // be scrolled to.
        for (int i = 0; i < 300; ++i)
            list.InsertItem(i, ("file " + std::to_string(i) + ".txt").c_str(), 0);
        int perPage = list.GetCountPerPage();
        EXPECT_GT(perPage, 3);
        // The last of these rows lies halfway down the page but no further than row 5. With a page
        // of 4 it is row 2, so all are in view without scrolling.
        for (int i : {0, 1, 2, std::min(perPage / 2, 5)}) {
            for (UINT code : {LVIR_LABEL, LVIR_ICON}) {
                UINT flags = 0;
                EXPECT_EQ(list.HitTest(PointOnItem(list, i, code), &flags), i) << i;
                // The flags must name the part that was hit, as the icon and the label of one row
                // are told apart by them.
                EXPECT_EQ(flags, code == LVIR_LABEL ? LVHT_ONITEMLABEL : LVHT_ONITEMICON) << i;
            }
        }
        RECT a{}, b{};
        ASSERT_TRUE(list.GetItemRect(0, &a, LVIR_BOUNDS));
        ASSERT_TRUE(list.GetItemRect(1, &b, LVIR_BOUNDS));
        EXPECT_FALSE(ToQRect(a).intersects(ToQRect(b)));
        EXPECT_EQ(list.GetNextItem(0, c.nextOfZero), 1);

        // The last row scrolled into view lies inside the client area.
        ASSERT_TRUE(list.EnsureVisible(299, FALSE));
        RECT client{}, last{};
        list.GetClientRect(&client);
        ASSERT_TRUE(list.GetItemRect(299, &last, LVIR_BOUNDS));
        // Compares the centre and not the whole rectangle, since a row may be wider than the
        // client area.
        EXPECT_TRUE(ToQRect(client).contains(ToQRect(last).center())) << last.left << "," << last.top;
        EXPECT_EQ(list.HitTest(PointOnItem(list, 299), nullptr), 299);
        EXPECT_GT(list.GetTopIndex(), 0);
    }
}

TEST_F(ListCtrlTest, ReportModeHitTestsColumnsInDisplayOrder) {
    RecordingList list;
    ASSERT_TRUE(list.Make(kReport, 500, 300));
    Columns(list);
    list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    list.InsertItem(0, "a", 0);
    // Column 2 is shown first, then 0, then 1. The hit test must still answer with the column's
    // own number and not with its place on the screen.
    int order[3] = {2, 0, 1};
    list.SetColumnOrderArray(3, order);
    for (int column : {0, 1, 2}) {
        // Sub-item 0's bounds are the whole row's: its label is its cell.
        RECT cell{};
        ASSERT_TRUE(list.GetSubItemRect(0, column, column == 0 ? LVIR_LABEL : LVIR_BOUNDS, &cell));
        LVHITTESTINFO info;
        info.pt = {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
        EXPECT_EQ(list.SubItemHitTest(&info), 0);
        EXPECT_EQ(info.iSubItem, column);
    }
    // Without full-row select, a click beside the label is on no row.
    list.SetExtendedStyle(0);
    RECT cell{};
    ASSERT_TRUE(list.GetSubItemRect(0, 1, LVIR_BOUNDS, &cell));
    EXPECT_EQ(list.HitTest({(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2}, nullptr), -1);
}

TEST_F(ListCtrlTest, MouseSelectsLikeAListAndNotifies) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    Columns(list);
    for (int i = 0; i < 8; ++i)
        list.InsertItem(i, ("n" + std::to_string(i)).c_str(), 0);
    // Writes the selected rows' digits, then the focused row after an "f": "245 f3" means rows 2,
    // 4 and 5 selected and the focus on 3. The digits run together, which works as the rows stop
    // at 7.
    auto selected = [&] {
        std::string s;
        for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
            s += std::to_string(i);
        return s + " f" + std::to_string(list.GetNextItem(-1, LVNI_FOCUSED));
    };
    // A plain click also sets the anchor from which the Shift click below selects, here rows 2 to
    // 5.
    ClickList(list, PointOnItem(list, 2));
    EXPECT_EQ(selected(), "2 f2");
    ClickList(list, PointOnItem(list, 5), Qt::ShiftModifier);
    EXPECT_EQ(selected(), "2345 f5");
    // Ctrl turns row 3 off, moves the focus there and makes it the new anchor.
    ClickList(list, PointOnItem(list, 3), Qt::ControlModifier);
    EXPECT_EQ(selected(), "245 f3");
    // Ctrl+Shift adds the range from the anchor, 3 to 7, to the rows 2, 4 and 5 that were selected
    // before. Shift alone would have dropped row 2.
    ClickList(list, PointOnItem(list, 7), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(selected(), "234567 f7");
    // A plain click on a selected row selects it alone once released.
    ClickList(list, PointOnItem(list, 4));
    EXPECT_EQ(selected(), "4 f4");
    // Right click on an unselected row selects it; on the background clears.
    ClickList(list, PointOnItem(list, 6), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(selected(), "6 f6");
    RECT client{};
    list.GetClientRect(&client);
    // The corner is right of the columns and below the eight rows. The selection goes, but the
    // focus stays on row 6.
    ClickList(list, {client.right - 5, client.bottom - 5});
    EXPECT_EQ(selected(), " f6");
    list.log.clear();
    DoubleClickList(list, PointOnItem(list, 1));
    // The second press of a double click is reported as "dblclk" and its release adds no second
    // "click".
    EXPECT_EQ(list.log, (std::vector<std::string>{"click 1", "dblclk 1"}));
    list.log.clear();
    ClickList(list, PointOnItem(list, 3), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(list.log, (std::vector<std::string>{"rclick 3"}));

    // Moving far enough with a button down starts a drag of the selection,
    // and the release is no click.
    list.SetItemState(4, LVIS_SELECTED, LVIS_SELECTED);
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        list.log.clear();
        POINT from = PointOnItem(list, 3);
        hrbl::testing::SendListMouse(list, QEvent::MouseButtonPress, from, button);
        // 30 pixels each way is well beyond the distance at which Qt starts a drag by default.
        hrbl::testing::SendListMouse(list, QEvent::MouseMove, {from.x + 30, from.y + 30}, button);
        hrbl::testing::SendListMouse(list, QEvent::MouseButtonRelease, {from.x + 30, from.y + 30}, button);
        EXPECT_EQ(list.log, (std::vector<std::string>{button == Qt::LeftButton ? "drag 3" : "rdrag 3"}));
        EXPECT_EQ(selected(), "34 f3");
    }
}

TEST_F(ListCtrlTest, KeysMoveTheFocusAndSelectAndReachTheHandler) {
    RecordingList list;
    ASSERT_TRUE(list.Make(kReport, 400, 200));
    Columns(list);
    for (int i = 0; i < 100; ++i)
        list.InsertItem(i, ("n" + std::to_string(i)).c_str(), 0);
    list.SetItemState(10, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    int page = list.GetCountPerPage();
    // One key press and the state expected after it: the focused row, the first selected row and
    // the number of selected rows.
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        int focus;
        int firstSelected;
        UINT count;
    };
    // The steps build on each other, starting from row 10. Shift+Down twice selects 11 to 13;
    // Ctrl+Up moves the focus alone, and Ctrl+Space then takes row 12 out, leaving 11 and 13.
    // Shift+Home selects from the anchor 99 back to 0, all 100 rows. PageDown from row 0 goes to
    // the last row of the page, page - 1.
    for (Step s : {Step{Qt::Key_Down, Qt::NoModifier, 11, 11, 1}, Step{Qt::Key_Down, Qt::ShiftModifier, 12, 11, 2},
                   Step{Qt::Key_Down, Qt::ShiftModifier, 13, 11, 3}, Step{Qt::Key_Up, Qt::ControlModifier, 12, 11, 3},
                   Step{Qt::Key_Space, Qt::ControlModifier, 12, 11, 2}, Step{Qt::Key_End, Qt::NoModifier, 99, 99, 1},
                   Step{Qt::Key_Home, Qt::ShiftModifier, 0, 0, 100},
                   Step{Qt::Key_PageDown, Qt::NoModifier, page - 1, page - 1, 1}, Step{Qt::Key_Up, Qt::NoModifier,
                                                                                          page - 2, page - 2, 1}}) {
        PressListKey(list, s.key, s.modifiers);
        EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), s.focus) << s.key;
        EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), s.firstSelected) << s.key;
        EXPECT_EQ(list.GetSelectedCount(), s.count) << s.key;
    }
    // The focused row is in view after moving there.
    PressListKey(list, Qt::Key_End);
    // With row 99 at the bottom, a page of rows is in view and the top one is 100 - page.
    EXPECT_EQ(list.GetTopIndex(), 100 - page);
    // Scrolling by pixels moves whole rows; a part of one counts as one.
    RECT row{};
    // Row 0 is scrolled out of view here, but just its height is used, so its position does not
    // matter.
    list.GetItemRect(0, &row, LVIR_BOUNDS);
    // A negative distance scrolls towards the start. Three row heights and one pixel round up to
    // four rows.
    ASSERT_TRUE(list.Scroll(0, -(row.bottom - row.top) * 3 - 1));
    EXPECT_EQ(list.GetTopIndex(), 100 - page - 4);
    list.log.clear();
    PressListKey(list, Qt::Key_Return);
    PressListKey(list, Qt::Key_Delete, Qt::ShiftModifier);
    PressListKey(list, Qt::Key_F5);
    // Qt's keys arrive as Windows virtual key codes: 13 is Return, 46 Delete and 116 F5. The flag
    // 4 stands for Shift.
    EXPECT_EQ(list.log, (std::vector<std::string>{"key 13 0", "key 46 4", "key 116 0"}));
}

TEST_F(ListCtrlTest, TypingSelectsTheRowThatStartsWithIt) {
    struct Case {
        std::vector<std::pair<int, QString>> keys; // typed quickly one after another
        int focus;
    };
    // "B" finds "beta" too, as case is ignored. Repeating one letter steps through the rows that
    // start with it: "bb" gives bravo, "bbb" gives bob. Different letters form a prefix: "bo"
    // gives bob, and "bob t" passes it for "bob two". Without a match, nothing gets the focus.
    for (const Case& c : {Case{{{Qt::Key_B, "b"}}, 1}, Case{{{Qt::Key_B, "B"}}, 1},
                          Case{{{Qt::Key_B, "b"}, {Qt::Key_B, "b"}}, 2},
                          Case{{{Qt::Key_B, "b"}, {Qt::Key_B, "b"}, {Qt::Key_B, "b"}}, 4},
                          Case{{{Qt::Key_B, "b"}, {Qt::Key_O, "o"}}, 4}, Case{{{Qt::Key_C, "c"}, {Qt::Key_H, "h"}}, 3},
                          Case{{{Qt::Key_B, "b"}, {Qt::Key_O, "o"}, {Qt::Key_B, "b"}, {Qt::Key_Space, " "},
                                {Qt::Key_T, "t"}},
                               5},
                          Case{{{Qt::Key_X, "x"}}, -1}}) {
        // A new list for every case, so that letters typed before and the focus they set do not
        // carry over.
        RecordingList list;
        ASSERT_TRUE(list.Make());
        Columns(list);
        int row = 0;
        for (const char* name : {"alpha", "beta", "bravo", "charlie", "bob", "bob two"})
            list.InsertItem(row++, name, 0);
        for (const auto& [key, text] : c.keys) {
            // A capital letter is sent with Shift, as a keyboard would. The blank equals its own
            // upper case and has to be left out of that test, or it would be sent as Shift+Space.
            QKeyEvent press(QEvent::KeyPress, key, text == text.toUpper() && text != " " ? Qt::ShiftModifier
                                                                                        : Qt::NoModifier, text);
            // sendEvent delivers at once, without a turn of the event loop, so the letters follow
            // each other quickly enough to count as one word.
            QApplication::sendEvent(list.GetWidget(), &press);
        }
        EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), c.focus) << c.keys.size();
        EXPECT_EQ(list.GetSelectedCount(), c.focus < 0 ? 0u : 1u);
    }
}

TEST_F(ListCtrlTest, LabelEditingAsksBeforeAndAfter) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    Columns(list);
    for (int i = 0; i < 3; ++i)
        list.InsertItem(i, ("n" + std::to_string(i)).c_str(), 0);
    // One edit: whether it is refused at the start, the key that closes it, whether the new text
    // is kept, and the label and log expected at the end.
    struct Case {
        BOOL refuse;
        int key; // closes the editor
        BOOL keep;
        std::string text;
        std::vector<std::string> log;
    };
    // Return with keep stores "renamed". Return without keep reports "other", but the label stays
    // "n1". Escape reports a null text, and keep has no effect then. In the refused case no editor
    // opens, so its key 0 is not used.
    for (const Case& c : {Case{FALSE, Qt::Key_Return, TRUE, "renamed", {"begin 1", "end 1 renamed"}},
                          Case{FALSE, Qt::Key_Return, FALSE, "n1", {"begin 1", "end 1 other"}},
                          Case{FALSE, Qt::Key_Escape, TRUE, "n1", {"begin 1", "end 1 (null)"}},
                          Case{TRUE, 0, TRUE, "n1", {"begin 1"}}}) {
        // Puts the label back, since the first case really renames the row.
        list.SetItemText(1, 0, "n1");
        list.log.clear();
        list.refuseEdit = c.refuse;
        list.keepText = c.keep;
        EXPECT_EQ(list.EditLabel(1), !c.refuse);
        QLineEdit* editor = ListEditor(list);
        // Stops the test if an editor is there after a refusal or missing after a consent.
        ASSERT_EQ(editor != nullptr, !c.refuse);
        if (editor) {
            EXPECT_EQ(editor->text().toStdString(), "n1");
            EXPECT_TRUE(list.IsEditingLabel());
            editor->setText(c.keep ? "renamed" : "other");
            PressListKey(editor, c.key);
        }
        EXPECT_FALSE(list.IsEditingLabel());
        EXPECT_EQ(list.GetItemText(1, 0), c.text);
        EXPECT_EQ(list.log, c.log);
    }
    // A second click on the lone selected row's label opens the editor.
    list.refuseEdit = FALSE;
    ClickList(list, PointOnItem(list, 2));
    ClickList(list, PointOnItem(list, 2));
    // The editor may open some time after the second click, so the event loop has to run until it
    // is there or the wait is over.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return ListEditor(list) != nullptr; }, 3000));
    // Closes this editor so that the cases below start with a fresh one in which nothing was
    // typed.
    list.CancelEditLabel();
    // A right click into the label just opened (nothing typed yet) is the
    // row's: the edit ends and the list's menu opens; once typed into, the
    // edit box keeps its own menu.
    for (bool typed : {false, true}) {
        ASSERT_TRUE(list.EditLabel(2));
        QLineEdit* editor = ListEditor(list);
        ASSERT_NE(editor, nullptr);
        // insert changes the text the way typing does, and so marks the editor as typed into.
        if (typed)
            editor->insert("x");
        list.log.clear();
        const QPoint global = editor->mapToGlobal(QPoint(4, 4));
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(4, 4), global);
        const bool taken = QApplication::sendEvent(editor, &menu);
        if (!typed) {
            EXPECT_TRUE(taken);
            EXPECT_FALSE(list.IsEditingLabel());
            // The order counts: the edit ends, as cancelled, before the menu opens, so a menu
            // command finds no open editor.
            EXPECT_EQ(list.log, (std::vector<std::string>{"end 2 (null)", "menu " + std::to_string(global.x()) + " " +
                                                                               std::to_string(global.y())}));
        } else {
            EXPECT_TRUE(list.IsEditingLabel());
            EXPECT_TRUE(list.log.empty());
            // The edit box's own menu may still be open as a popup; it is closed here so that it
            // does not take the input meant for what follows.
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            list.CancelEditLabel();
        }
    }
    // Without LVS_EDITLABELS there is no editing.
    RecordingList fixed;
    ASSERT_TRUE(fixed.Make(LVS_REPORT));
    fixed.InsertItem(0, "x", 0);
    EXPECT_FALSE(fixed.EditLabel(0));
    // Not even "begin" is logged: the style is checked before the handler is asked.
    EXPECT_TRUE(fixed.log.empty());
}

TEST_F(ListCtrlTest, HeaderClicksAndRightClicksReachTheListAndTrackingCanBeRefused) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    Columns(list);
    QHeaderView* header = HeaderOf(list);
    ASSERT_NE(header, nullptr);
    // Sends to the header's viewport, the widget that receives the mouse in a Qt item view. On a
    // release the set of buttons still held is empty, while the button that changed is still the
    // left one.
    auto send = [&](QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &event);
    };
    // The middle of the section keeps clear of the borders, where a press would start resizing
    // instead of a column click.
    int middle = header->sectionViewportPosition(1) + header->sectionSize(1) / 2;
    send(QEvent::MouseButtonPress, QPoint(middle, 5));
    send(QEvent::MouseButtonRelease, QPoint(middle, 5));
    EXPECT_EQ(list.log, (std::vector<std::string>{"column 1"}));

    // A right-click on the header asks the list for its menu there.
    list.log.clear();
    const QPoint inside(middle, 5);
    const QPoint global = header->viewport()->mapToGlobal(inside);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, inside, global);
    QApplication::sendEvent(header->viewport(), &menu);
    // The handler gets the position in screen coordinates, not in those of the header.
    EXPECT_EQ(list.log, (std::vector<std::string>{"menu " + std::to_string(global.x()) + " " +
                                                  std::to_string(global.y())}));

    for (bool refuse : {true, false}) {
        // The lambda refers to the loop's refuse, which lives for one pass, so each pass sets a
        // new one before sending events. Only column 1 is refused.
        list.refuseTrack = [&](int item) { return item == 1 && refuse ? TRUE : FALSE; };
        // One pixel inside the right border of column 1, where a press takes hold of that column's
        // width.
        int edge = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
        int before = list.GetColumnWidth(1);
        send(QEvent::MouseButtonPress, QPoint(edge, 5));
        send(QEvent::MouseMove, QPoint(edge + 40, 5));
        send(QEvent::MouseButtonRelease, QPoint(edge + 40, 5));
        if (refuse)
            EXPECT_EQ(list.GetColumnWidth(1), before);
        else
            EXPECT_GT(list.GetColumnWidth(1), before);
    }
}

TEST_F(ListCtrlTest, IconsShowOverlayAndCutStatesAndTheEmptyTextShows) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    Columns(list);
    HIMAGELIST small = Squares(16, {Qt::red, QColor(0, 0, 255)});
    // The overlay image covers the right half only.
    QImage half(16, 16, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    // The painter is a temporary and ends with this statement, so the drawing is finished before
    // the image is added below.
    QPainter(&half).fillRect(8, 0, 8, 16, Qt::green);
    int overlayImage = ImageList_Add(small, half);
    // Registers the image as overlay number 2. Overlay numbers are separate from image indexes,
    // and INDEXTOOVERLAYMASK(2) in a row's state refers to this number.
    ASSERT_TRUE(ImageList_SetOverlayImage(small, overlayImage, 2));
    EXPECT_EQ(ImageList_GetOverlayImage(small, 2), overlayImage);
    // Image 99 is not in the list, and overlay 16 would not fit the four state bits, which hold 1
    // to 15.
    EXPECT_FALSE(ImageList_SetOverlayImage(small, 99, 1));
    EXPECT_FALSE(ImageList_SetOverlayImage(small, 0, 16));
    list.SetImageList(small, LVSIL_SMALL);
    for (int i = 0; i < 3; ++i)
        list.InsertItem(i, "row", 0);
    list.SetItemState(1, INDEXTOOVERLAYMASK(2), LVIS_OVERLAYMASK);
    list.SetItemState(2, LVIS_CUT, LVIS_CUT);
    // An image asked for may come with its overlay.
    LVITEM asked;
    asked.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    asked.iItem = 3;
    asked.pszText = "asked";
    asked.iImage = I_IMAGECALLBACK;
    // Value 3 makes the handler answer with image 0, the red one, so row 3 should look like row 1
    // once the overlay is added.
    asked.lParam = 3;
    list.InsertItem(&asked);
    list.imageOverlay = 2;
    QImage image = Grab(list);
    RECT icon{};
    // Asks for the row's current rectangle, so it fits the grabbed image as long as the list has
    // not scrolled since.
    auto iconArea = [&](int row) {
        list.GetItemRect(row, &icon, LVIR_ICON);
        return ToQRect(icon);
    };
    // The whole icon has 16 x 16 = 256 pixels. The overlay covers 8 x 16 = 128 of them, which is
    // why rows 1 and 3 are checked for more than 100 of each colour.
    EXPECT_GT(CountColour(image, iconArea(0), Qt::red), 200);
    EXPECT_EQ(CountColour(image, iconArea(0), Qt::green), 0);
    EXPECT_GT(CountColour(image, iconArea(1), Qt::green), 100);
    EXPECT_GT(CountColour(image, iconArea(1), Qt::red), 100);
    // A cut row's icon is drawn faded over the white window.
    EXPECT_EQ(CountColour(image, iconArea(2), Qt::red), 0);
    // Red at half strength over white gives about (255, 128, 128). Its green and blue are too far
    // from pure red to be counted in the check above.
    EXPECT_GT(CountColour(image, iconArea(2), QColor(255, 128, 128)), 200);
    EXPECT_GT(CountColour(image, iconArea(3), Qt::green), 100);
    EXPECT_GT(CountColour(image, iconArea(3), Qt::red), 100);

    // The drop target's row shows highlighted while another window has the
    // focus; a selected row then shows in the inactive colour only.
    list.SetItemState(0, LVIS_DROPHILITED, LVIS_DROPHILITED);
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_DROPHILITED), 0);
    list.GetWidget()->clearFocus();
    image = Grab(list);
    QColor highlight = list.GetWidget()->palette().color(QPalette::Highlight);
    RECT label{};
    list.GetItemRect(0, &label, LVIR_LABEL);
    EXPECT_GT(CountColour(image, ToQRect(label), highlight), 50);
    list.GetItemRect(1, &label, LVIR_LABEL);
    // Row 1 is selected, but without the focus it must not use the active highlight colour, or it
    // could be mistaken for the drop target.
    EXPECT_EQ(CountColour(image, ToQRect(label), highlight), 0);

    // Empty: the text, 10 pixels below the header; nothing painted without one.
    list.DeleteAllItems();
    list.SetEmptyText("There are no items in this view.");
    image = Grab(list);
    RECT header{};
    list.GetHeaderCtrl()->GetItemRect(0, &header);
    QColor text = list.GetWidget()->palette().color(QPalette::Text);
    // Starts 10 pixels below the header and is 20 high. The text's pixels are looked for here, and
    // the 9 rows of pixels above must stay free of them.
    QRect band(0, header.bottom + 10, image.width(), 20);
    EXPECT_GT(CountColour(image, band, text), 10);
    EXPECT_EQ(CountColour(image, QRect(0, header.bottom + 1, image.width(), 9), text), 0);
    list.SetEmptyText("");
    image = Grab(list);
    EXPECT_EQ(CountColour(image, band, text), 0);
}

TEST_F(ListCtrlTest, HoldsAHundredThousandRowsInsertedAtTheFront) {
    RecordingList list;
    ASSERT_TRUE(list.Make());
    Columns(list, 7);
    constexpr int kRows = 100000;
    // Announces the number of rows ahead of the fill; the count asserted below comes from the
    // inserts.
    list.SetItemCount(kRows);
    // Holds back repainting during the 100,000 inserts and 600,000 cell texts; it has to be turned
    // on again before the grab below.
    list.SetRedraw(FALSE);
    for (int i = 0; i < kRows; ++i) {
        std::string name = "entry" + std::to_string(i);
        LVITEM item;
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        // Each row goes in front of all others, the worst place for a plain array, which would
        // have to move every row each time. The result is in reverse: entry99999 first, entry0
        // last.
        item.iItem = 0;
        // The string lives for one pass of the loop, so the list has to keep its own copy; the
        // reads below depend on that.
        item.pszText = name.c_str();
        item.iImage = I_IMAGECALLBACK;
        item.lParam = i;
        ASSERT_EQ(list.InsertItem(&item), 0);
        for (int sub = 1; sub < 7; ++sub)
            list.SetItemText(0, sub, "x");
    }
    list.SetRedraw(TRUE);
    ASSERT_EQ(list.GetItemCount(), kRows);
    EXPECT_EQ(list.GetItemText(0, 0), "entry99999");
    EXPECT_EQ(list.GetItemText(kRows - 1, 0), "entry0");
    EXPECT_EQ(list.GetItemData(kRows - 1), 0);
    // Orders by the data, which rises with the entry's number, so the sort has to turn the whole
    // list round.
    ASSERT_TRUE(list.SortItems([](LPARAM a, LPARAM b, LPARAM) { return a < b ? -1 : a > b ? 1 : 0; }, 0));
    EXPECT_EQ(list.GetItemText(0, 0), "entry0");
    EXPECT_EQ(list.GetItemText(kRows - 1, 0), "entry99999");
    // Painting asks for the shown rows' images only.
    list.dispInfoCalls = 0;
    Grab(list);
    EXPECT_GT(list.dispInfoCalls, 0);
    // The limit lies far above the rows one page shows and far below 100,000, so asking for every
    // row's image would fail here.
    EXPECT_LT(list.dispInfoCalls, 1000);
    EXPECT_TRUE(list.EnsureVisible(kRows - 1, FALSE));
    EXPECT_EQ(list.GetTopIndex(), kRows - list.GetCountPerPage());
}

} // namespace
