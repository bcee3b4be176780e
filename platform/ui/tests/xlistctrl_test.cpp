// The grid: cells of each kind keep and show what they should (masked
// texts never on screen), real clicks on check cells and on a heading's box
// reach every row and tell the owner, edits and combo choices end with the
// kit's messages, and the column layout goes out and back as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableWidget>

#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/xlistctrl.h"

namespace {

using namespace win;
using Kind = CXListCtrl::CellKind;

// The owner: every kit message as "name row column".
class Owner : public WindowTarget {
public:
    // The message window gives this object a handle, which the fixture passes to the grid as the
    // place to send its messages.
    Owner() { CreateMessageWindow(this); }
    ~Owner() override { win::DestroyWindow(m_hWnd); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        const char* name = message == WM_XLISTCTRL_CHECKBOX_CLICKED()  ? "check"
                           : message == WM_XLISTCTRL_EDIT_END()        ? "edit"
                           : message == WM_XLISTCTRL_COMBO_SELECTION() ? "combo"
                           : message == WM_XLISTCTRL_BUTTON_CLICKED()  ? "button"
                                                                       : nullptr;
        if (!name)
            return WindowTarget::WindowProc(message, wParam, lParam);
        // wParam is unsigned, so it is cast to int first: a heading click then logs as "check -1
        // 1" and not with a huge row number.
        log.push_back(std::string(name) + " " + std::to_string(static_cast<int>(wParam)) + " " +
                      std::to_string(lParam));
        return 0;
    }
    std::vector<std::string> log;
};

class Grid : public ::testing::Test {
protected:
    // Builds three rows and five columns that cover each cell kind. Only row 1 starts checked and
    // only row 2 has an empty password, which gives the tests a mixed column and an empty masked
    // cell.
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ASSERT_TRUE(m_grid.Create(nullptr, 22915, m_owner.m_hWnd));
        m_grid.GetWidget()->resize(700, 300);
        m_grid.SetEmptyText("There are no items in this view.");
        // Inserting at the current column count appends, so the headings get columns 0 to 4 in
        // this order.
        for (const char* heading : {"Name", "No Upload", "Password", "Port", "Protocol"})
            m_grid.InsertColumn(m_grid.GetColumnCount(), heading, 100);
        m_grid.SetHeaderCheckbox(1, true);
        for (int row = 0; row < 3; ++row) {
            m_grid.InsertItem(row, "site" + std::to_string(row));
            m_grid.SetCheckbox(row, 1, row == 1);
            m_grid.SetEdit(row, 2, row == 2 ? "" : "secret", Kind::Masked);
            m_grid.SetEdit(row, 3, "21", Kind::Decimal);
            m_grid.SetComboBox(row, 4, {"FTP", "Implicit SSL/TLS (FTPS)", "Explicit SSL/TLS (FTPES)"}, 0);
        }
        m_grid.ShowWindow(SW_SHOW);
        hrbl::testing::PumpGui([] { return false; }, 30);
    }
    void TearDown() override { m_grid.DestroyWindow(); }

    // Sends a press and a release straight to the widget. sendEvent returns after the event is
    // handled, so a test can look at the result at once. The release names the left button as its
    // cause but holds no button any more.
    void Click(QWidget* target, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
    // The point is in viewport coordinates, so clicks made with it must go to the table's viewport
    // and not to the table.
    QPoint CellCentre(int row, int column) {
        return m_grid.Table()->visualRect(m_grid.Table()->model()->index(row, column)).center();
    }

    // Declared before the grid and so destroyed after it, since the grid holds this object's
    // handle.
    Owner m_owner;
    CXListCtrl m_grid;
};

TEST_F(Grid, MaskedCellsShowXxxxAndKeepTheirText) {
    // The mask has four letters for a six-letter password, so it does not show the length. An
    // empty password shows nothing at all.
    EXPECT_EQ(m_grid.GetDisplayText(0, 2), "xxxx");
    EXPECT_EQ(m_grid.GetItemText(0, 2), "secret");
    EXPECT_EQ(m_grid.GetDisplayText(2, 2), "");
    // No tooltip gives the password away either.
    EXPECT_TRUE(m_grid.Table()->item(0, 2)->toolTip().isEmpty());
    // Its editor echoes dots.
    QTableWidget* table = m_grid.Table();
    table->setCurrentCell(0, 2);
    table->editItem(table->item(0, 2));
    // Qt makes a cell editor a child of the viewport, which is why it is looked for there.
    auto* editor = table->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
}

TEST_F(Grid, ClicksOnCheckCellsAndTheHeadingBox) {
    Click(m_grid.Table()->viewport(), CellCentre(0, 1));
    EXPECT_TRUE(m_grid.GetCheckbox(0, 1));
    EXPECT_EQ(m_owner.log, (std::vector<std::string>{"check 0 1"}));

    // The heading's box sets the column for every row, then clears it.
    QHeaderView* header = m_grid.Table()->horizontalHeader();
    // A point 10 pixels into column 1's heading and halfway down, where its check box is expected.
    const QPoint box(header->sectionViewportPosition(1) + 10, header->height() / 2);
    // Rows 0 and 1 are checked by now and row 2 is not. The click must set all three, not flip
    // each one.
    Click(header->viewport(), box);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(m_grid.GetCheckbox(row, 1)) << row;
    Click(header->viewport(), box);
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(m_grid.GetCheckbox(row, 1)) << row;
    // A heading click is told once for the whole column, with -1 as the row, and not once per row.
    EXPECT_EQ(m_owner.log, (std::vector<std::string>{"check 0 1", "check -1 1", "check -1 1"}));
    // A click on a text cell toggles nothing.
    Click(m_grid.Table()->viewport(), CellCentre(1, 0));
    EXPECT_EQ(m_owner.log.size(), 3u);
}

TEST_F(Grid, EditsAndCombosEndWithTheirMessages) {
    struct Case {
        int column;
        std::string typed;
        std::string kept;
    };
    const Case cases[] = {
        {3, "2121", "2121"},   // decimal
        {3, "", "2121"},       // an emptied decimal keeps its number
        {3, "99abc", "99"},    // read as the C library reads numbers
        {2, "other", "other"}, // masked
        {2, "", ""},           // an emptied password is cleared
    };
    // The cases run in order on the same row, so each starts from what the one before kept: the
    // emptied decimal can only fall back to 2121 because that was just entered.
    for (const Case& c : cases) {
        m_grid.EndEdit(1, c.column, c.typed);
        EXPECT_EQ(m_grid.GetItemText(1, c.column), c.kept) << c.column << " '" << c.typed << "'";
    }
    EXPECT_EQ(m_grid.GetDisplayText(1, 2), "");
    m_grid.EndCombo(1, 4, 1);
    EXPECT_EQ(m_grid.GetComboSelection(1, 4), 1);
    EXPECT_EQ(m_grid.GetItemText(1, 4), "Implicit SSL/TLS (FTPS)");
    m_grid.EndCombo(1, 4, 7); // not in the list: nothing changes, nothing told
    EXPECT_EQ(m_grid.GetComboSelection(1, 4), 1);
    // All five edits are told, even the one that left the number as it was. The combo choice
    // outside the list adds no entry.
    EXPECT_EQ(m_owner.log, (std::vector<std::string>{"edit 1 3", "edit 1 3", "edit 1 3", "edit 1 2", "edit 1 2",
                                                     "combo 1 4"}));
}

TEST_F(Grid, TypingIntoACellThroughItsEditor) {
    QTableWidget* table = m_grid.Table();
    table->setCurrentCell(2, 3);
    table->editItem(table->item(2, 3));
    auto* editor = table->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("990");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    // Qt's delegate may put the commit after Return on the event loop, so the test pumps until the
    // owner has heard of it.
    hrbl::testing::PumpGui([&] { return !m_owner.log.empty(); }, 2000);
    EXPECT_EQ(m_grid.GetItemText(2, 3), "990");
    EXPECT_EQ(m_owner.log, (std::vector<std::string>{"edit 2 3"}));
}

TEST_F(Grid, ColumnLayoutRoundTripsAndIgnoresJunk) {
    m_grid.Table()->setColumnWidth(2, 140);
    const std::string layout = m_grid.GetColumnLayout();
    EXPECT_EQ(layout, "100,100,140,100,100");
    // Only the first entry is a usable width. The negative one, the word and the two missing
    // entries leave their columns alone, so 100,100,140,100,100 becomes 50,100,140,100,100.
    m_grid.SetColumnLayout("50,-3,abc");
    EXPECT_EQ(m_grid.GetColumnLayout(), "50,100,140,100,100");
    m_grid.SetColumnLayout(layout);
    EXPECT_EQ(m_grid.GetColumnLayout(), layout);
}

TEST_F(Grid, SelectionAndDoubleClickOfTheFirstColumn) {
    std::vector<int> selected;
    std::vector<int> doubled;
    m_grid.onSelChanged = [&](int row) { selected.push_back(row); };
    m_grid.onDblClk = [&](int row, int) { doubled.push_back(row); };
    m_grid.SetCurSel(2);
    EXPECT_EQ(m_grid.GetCurSel(), 2);
    QWidget* viewport = m_grid.Table()->viewport();
    const QPoint at = CellCentre(1, 0);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    // A real double click starts with a full click, so that is sent first; it moves the selection
    // from row 2 to row 1.
    Click(viewport, at);
    QApplication::sendEvent(viewport, &dbl);
    // A selection made by code is reported like one made by a click, and the double click on the
    // row already selected adds no further entry.
    EXPECT_EQ(selected, (std::vector<int>{2, 1}));
    EXPECT_EQ(doubled, (std::vector<int>{1}));
    // Emptying the grid removes rows only; the text for an empty view must still be there.
    m_grid.DeleteAllItems();
    EXPECT_EQ(m_grid.GetItemCount(), 0);
    EXPECT_EQ(m_grid.GetEmptyText(), "There are no items in this view.");
}

} // namespace
