// CMyListView: the list view under every list of files and log lines. In
// details view a tooltip shows the whole text of the cell under the mouse
// (a cell is one tool, its id packing row and column); an empty list shows
// "There are no items in this view." below the header.
//
// Threads: GUI thread only.
#pragma once

#include "platform/ui/listview.h"

inline constexpr const char* kEmptyListText = "There are no items in this view.";

class CMyListView : public win::CListView {
public:
    // The tool id of a cell: ((row * 512) + column + 1) with the top bit set.
    static win::UINT_PTR CellToolId(int row, int column);
    // The row and column of a cell's tool id; false for 0 or an id without
    // the top bit.
    static bool CellOfToolId(win::UINT_PTR id, int* row, int* column);

    // The cell under point (client coordinates), walking the visible rows
    // and the header's columns by index: the row, with the column and the
    // cell's rectangle; -1 when the point is in no cell.
    int CellHitTest(win::POINT point, int* column, win::RECT* cell) const;

protected:
    // Tooltips on, the empty-list text set.
    int OnCreate() override;
    std::intptr_t OnToolHitTest(win::POINT point, win::TOOLINFO* info) const override;
    win::BOOL OnToolTipNeedText(win::NMTTDISPINFO& info) override;
};
