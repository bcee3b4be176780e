// CSplitterWnd: panes in rows or columns over QSplitter, with the bar
// width and the border the flat splitter of the browser bars asks for.
//
// Threads: GUI thread only.
#pragma once

#include "platform/ui/wnd.h"

class QSplitter;

namespace win {

class HRBL_UI_API CSplitterWnd : public CWnd {
public:
    // One row of columns, or (columns 1) one column of rows.
    BOOL CreateStatic(QWidget* parent, int rows, int columns);
    QSplitter* Splitter() const;
    // The pane's widget; the splitter takes it.
    BOOL SetPane(int row, int column, QWidget* pane);
    QWidget* GetPane(int row, int column) const;
    void SetColumnInfo(int column, int ideal, int minimum);
    void SetRowInfo(int row, int ideal, int minimum);
    void SetSplitterBarWidth(int width);
    int GetRowCount() const { return m_nRows; }
    int GetColumnCount() const { return m_nColumns; }

private:
    int Index(int row, int column) const { return m_nColumns > 1 ? column : row; }
    void SetInfo(int index, int ideal, int minimum);
    int m_nRows = 0;
    int m_nColumns = 0;
};

} // namespace win
