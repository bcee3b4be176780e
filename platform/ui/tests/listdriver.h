// Plays the user on a list control: real mouse and key events sent to its
// widget, so they take the same way through Qt as the user's. Points are in
// the control's client coordinates.
#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "platform/ui/listctrl.h"

namespace hrbl::testing {

// Null both when the control has no widget and when its widget is not a scroll area, so one test
// covers callers.
inline QAbstractScrollArea* ListWidgetOf(const win::CListCtrl& list) {
    return qobject_cast<QAbstractScrollArea*>(list.GetWidget());
}

// Searches the widget's children at any depth. It is null for a list without a widget and for one
// without a header.
inline QHeaderView* HeaderOf(const win::CListCtrl& list) {
    QWidget* widget = list.GetWidget();
    return widget ? widget->findChild<QHeaderView*>() : nullptr;
}

// The middle of a row's part (LVIR_LABEL, LVIR_ICON, ...).
inline win::POINT PointOnItem(const win::CListCtrl& list, int index, win::UINT code = win::LVIR_LABEL) {
    win::RECT r{};
    // A row or part without a rectangle gives a point outside the client area instead of the
    // middle of an empty rectangle at 0, 0.
    if (!list.GetItemRect(index, &r, code))
        return {-1, -1};
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Sends one event to the viewport, where Qt delivers mouse input for a scroll area, and does
// nothing for a list without such a widget.
inline void SendListMouse(const win::CListCtrl& list, QEvent::Type type, win::POINT point,
                          Qt::MouseButton button = Qt::LeftButton,
                          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QAbstractScrollArea* widget = ListWidgetOf(list);
    if (!widget)
        return;
    QWidget* viewport = widget->viewport();
    // The viewport can start below or right of the widget's corner. With a 20 pixel header above
    // it, client y 30 becomes viewport y 10.
    QPointF local = viewport->mapFrom(widget, QPoint(point.x, point.y));
    QPointF global = viewport->mapToGlobal(local);
    // Qt reports the buttons still down after the event, so a release holds none while a press or
    // double click holds its own.
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, global, button, held, modifiers);
    QApplication::sendEvent(viewport, &event);
}

inline void ClickList(const win::CListCtrl& list, win::POINT point, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      Qt::MouseButton button = Qt::LeftButton) {
    SendListMouse(list, QEvent::MouseButtonPress, point, button, modifiers);
    SendListMouse(list, QEvent::MouseButtonRelease, point, button, modifiers);
}

// Follows Qt's order of press, release, double click, release: the double click event takes the
// place of the second press.
inline void DoubleClickList(const win::CListCtrl& list, win::POINT point) {
    ClickList(list, point);
    SendListMouse(list, QEvent::MouseButtonDblClick, point);
    SendListMouse(list, QEvent::MouseButtonRelease, point);
}

// Takes any widget, so keys can also go to the editor that ListEditor finds.
inline void PressListKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &release);
}

inline void PressListKey(const win::CListCtrl& list, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    PressListKey(list.GetWidget(), key, modifiers);
}

// The open label editor, or null.
inline QLineEdit* ListEditor(const win::CListCtrl& list) {
    QAbstractScrollArea* widget = ListWidgetOf(list);
    if (!widget)
        return nullptr;
    // Editors that are hidden but not yet deleted are still children of the viewport, so only a
    // visible one counts as open.
    for (QLineEdit* editor : widget->viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible())
            return editor;
    return nullptr;
}

} // namespace hrbl::testing
