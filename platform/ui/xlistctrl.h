// CXListCtrl: the grid of editable cells (a CWnd over a QTableWidget). Each
// cell is plain text, an edit (optionally decimal or masked), a check box or
// a combo box of a fixed list; a column heading may carry a check box that
// sets or clears the column in every row. What the user changes reaches the
// owner window as the kit's registered messages, sent on the GUI thread
// after the cell holds its new value:
//   WM_XLISTCTRL_CHECKBOX_CLICKED  wParam row (-1: the heading's box), lParam column
//   WM_XLISTCTRL_EDIT_END          wParam row, lParam column
//   WM_XLISTCTRL_COMBO_SELECTION   wParam row, lParam column
//   WM_XLISTCTRL_BUTTON_CLICKED    wParam row, lParam column (double-click on a text cell)
// A masked cell keeps its text and shows "xxxx" while the text is not empty;
// its editor starts empty and echoes dots, so the text is never on screen.
//
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class QTableWidget;

namespace win {

HRBL_UI_API UINT WM_XLISTCTRL_CHECKBOX_CLICKED();
HRBL_UI_API UINT WM_XLISTCTRL_EDIT_END();
HRBL_UI_API UINT WM_XLISTCTRL_COMBO_SELECTION();
HRBL_UI_API UINT WM_XLISTCTRL_BUTTON_CLICKED();

class HRBL_UI_API CXListCtrl : public CWnd {
public:
    enum class CellKind { Text, Edit, Decimal, Masked, Check, Combo };

    CXListCtrl();
    ~CXListCtrl() override;

    // Makes the grid as a child of parent; notifications go to owner.
    BOOL Create(QWidget* parent, int id, HWND owner);
    QTableWidget* Table() const;

    void SetEmptyText(const std::string& text);
    const std::string& GetEmptyText() const { return m_strEmpty; }
    int InsertColumn(int column, const std::string& heading, int width);
    int GetColumnCount() const;
    std::string GetColumnHeading(int column) const;
    // A heading check box over a column of check cells.
    void SetHeaderCheckbox(int column, bool enabled);
    bool HasHeaderCheckbox(int column) const;
    bool GetHeaderCheck(int column) const;
    // The user's click on a heading's box: every row's cell, then the message.
    void ClickHeaderCheckbox(int column);

    int InsertItem(int row, const std::string& text);
    int GetItemCount() const;
    void DeleteItem(int row);
    void DeleteAllItems();

    // Cell kinds; a row's cells are plain text until set.
    void SetEdit(int row, int column, const std::string& text, CellKind kind = CellKind::Edit);
    void SetCheckbox(int row, int column, bool checked);
    void SetComboBox(int row, int column, const std::vector<std::string>& list, int selected);
    CellKind GetCellKind(int row, int column) const;
    void SetItemText(int row, int column, const std::string& text);
    // A masked cell's text (not the "xxxx" it shows).
    std::string GetItemText(int row, int column) const;
    // What the cell shows.
    std::string GetDisplayText(int row, int column) const;
    bool GetCheckbox(int row, int column) const;
    int GetComboSelection(int row, int column) const;

    int GetCurSel() const;
    void SetCurSel(int row);

    // The widths of the columns in order, as one text ("100,120,...").
    std::string GetColumnLayout() const;
    void SetColumnLayout(const std::string& layout);

    // As a user's edit or choice ends: the cell takes the value and the owner
    // is told (the delegates call these too).
    void EndEdit(int row, int column, const std::string& text);
    void EndCombo(int row, int column, int index);
    void ClickCheckbox(int row, int column);

    // Row selection and double-clicks, for the owner's own handlers.
    std::function<void(int row)> onSelChanged;
    std::function<void(int row, int column)> onDblClk;

private:
    void Notify(UINT message, int row, int column);
    void UpdateHeaderText(int column);

    HWND m_hOwner = nullptr;
    std::string m_strEmpty;
    std::vector<bool> m_headerBox;
    std::vector<bool> m_headerCheck;
    bool m_bFilling = false;
};

} // namespace win
