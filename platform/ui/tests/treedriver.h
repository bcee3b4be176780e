// Plays the user on a tree control: real mouse and key events sent to its
// widget, so they take the same way through Qt as the user's. Points are in
// the control's client coordinates.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeWidget>

#include "platform/ui/treectrl.h"

namespace hrbl::testing {

inline QTreeWidget* TreeWidgetOf(const win::CTreeCtrl& tree) {
    return qobject_cast<QTreeWidget*>(tree.GetWidget());
}

// A point of the row where HitTest answers the part (TVHT_ONITEMLABEL,
// TVHT_ONITEMICON, TVHT_ONITEMBUTTON, ...); {-1, -1} when the row shows none.
inline win::POINT PointOnRow(const win::CTreeCtrl& tree, win::HTREEITEM item, win::UINT part) {
    win::RECT row{};
    if (!tree.GetItemRect(item, &row, win::FALSE))
        return {-1, -1};
    win::LONG y = (row.top + row.bottom) / 2;
    for (win::LONG x = row.left; x < row.right; ++x) {
        win::UINT flags = 0;
        if (tree.HitTest({x, y}, &flags) == item && flags == part)
            return {x, y};
    }
    return {-1, -1};
}

inline void SendMouse(const win::CTreeCtrl& tree, QEvent::Type type, win::POINT point,
                      Qt::MouseButton button = Qt::LeftButton) {
    QTreeWidget* widget = TreeWidgetOf(tree);
    if (!widget)
        return;
    QWidget* viewport = widget->viewport();
    QPointF local = viewport->mapFrom(widget, QPoint(point.x, point.y));
    QPointF global = viewport->mapToGlobal(local);
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

inline void ClickAt(const win::CTreeCtrl& tree, win::POINT point, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(tree, QEvent::MouseButtonPress, point, button);
    SendMouse(tree, QEvent::MouseButtonRelease, point, button);
}

inline void DoubleClickAt(const win::CTreeCtrl& tree, win::POINT point) {
    ClickAt(tree, point);
    SendMouse(tree, QEvent::MouseButtonDblClick, point);
    SendMouse(tree, QEvent::MouseButtonRelease, point);
}

inline void PressKey(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

inline void PressKey(const win::CTreeCtrl& tree, int key) {
    PressKey(TreeWidgetOf(tree), key);
}

// The in-place label editor while one is open (closed ones are hidden
// until Qt deletes them).
inline QLineEdit* LabelEditor(const win::CTreeCtrl& tree) {
    QTreeWidget* widget = TreeWidgetOf(tree);
    if (!widget)
        return nullptr;
    for (QLineEdit* editor : widget->viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible())
            return editor;
    return nullptr;
}

} // namespace hrbl::testing
