// CSplitterWnd over QSplitter: a placeholder holds each pane's place until
// the pane is set, so panes keep their row and column.
#include "platform/ui/splitter.h"

#include <QList>
#include <QSplitter>

namespace win {

// Arranges panes in a single row or column with a QSplitter. CreateStatic fills every place with
// an empty widget, and SetPane swaps real panes in. SetInfo puts the minimum on the widget now in
// that place, so set a pane before its column or row info, or the minimum goes away with the
// placeholder.
BOOL CSplitterWnd::CreateStatic(QWidget* parent, int rows, int columns) {
    if (rows < 1 || columns < 1 || (rows > 1 && columns > 1))
        return FALSE;
    auto* splitter = new QSplitter(columns > 1 ? Qt::Horizontal : Qt::Vertical, parent);
    m_nRows = rows;
    m_nColumns = columns;
    for (int i = 0; i < rows * columns; ++i)
        splitter->addWidget(new QWidget(splitter));
    // Keeps the user from dragging a pane down to nothing.
    splitter->setChildrenCollapsible(false);
    if (!Attach(splitter)) {
        delete splitter;
        return FALSE;
    }
    return TRUE;
}

QSplitter* CSplitterWnd::Splitter() const {
    return static_cast<QSplitter*>(GetWidget());
}

BOOL CSplitterWnd::SetPane(int row, int column, QWidget* pane) {
    QSplitter* splitter = Splitter();
    if (!splitter || !pane || row < 0 || row >= m_nRows || column < 0 || column >= m_nColumns)
        return FALSE;
    // The new pane takes over the old one's place, and the old widget, placeholder or earlier
    // pane, is deleted later.
    QWidget* old = splitter->replaceWidget(Index(row, column), pane);
    if (old && old != pane)
        old->deleteLater();
    return TRUE;
}

QWidget* CSplitterWnd::GetPane(int row, int column) const {
    QSplitter* splitter = Splitter();
    // Before SetPane this returns the placeholder, not null.
    return splitter ? splitter->widget(Index(row, column)) : nullptr;
}

void CSplitterWnd::SetInfo(int index, int ideal, int minimum) {
    QSplitter* splitter = Splitter();
    if (!splitter || index < 0 || index >= splitter->count())
        return;
    // The minimum applies along the split only; the other direction stays free.
    if (QWidget* pane = splitter->widget(index))
        pane->setMinimumSize(splitter->orientation() == Qt::Horizontal ? QSize(minimum, 0) : QSize(0, minimum));
    QList<int> sizes = splitter->sizes();
    if (index < sizes.size()) {
        // The splitter's total size does not change: 150 set in sizes of 100 and 300 is fitted to
        // the space there is, so the pane may not get exactly its ideal.
        sizes[index] = ideal;
        splitter->setSizes(sizes);
    }
}

void CSplitterWnd::SetColumnInfo(int column, int ideal, int minimum) {
    if (m_nColumns > 1)
        SetInfo(column, ideal, minimum);
}

void CSplitterWnd::SetRowInfo(int row, int ideal, int minimum) {
    // A single pane counts as a row, so a 1 by 1 splitter takes row info and ignores column info.
    if (m_nColumns == 1)
        SetInfo(row, ideal, minimum);
}

void CSplitterWnd::SetSplitterBarWidth(int width) {
    if (QSplitter* splitter = Splitter())
        splitter->setHandleWidth(width);
}

} // namespace win
