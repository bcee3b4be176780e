/*
 * Makes windows from a class name and answers questions about them by handle. RegisterClassA fills
 * a table of classes keyed by upper-case name, and must run before CreateWindowExA is asked for
 * such a class; the built-in names need no registration. CreateWindowExA puts a CWnd object over a
 * Qt widget and records it in a second table, which the lookups by id, parent and class name read.
 * An entry leaves that table when its window is torn down, and the list, rich-edit and
 * registered-class objects then delete themselves.
 */
#include "platform/ui/windowclass.h"

#include <map>
#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QListWidget>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QWidget>

#include "platform/base/messages.h"
#include "platform/ui/listbox.h"
#include "platform/ui/richedit.h"
#include "platform/ui/scrollbarcontrol.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"

namespace win {
namespace {

// The record is a shallow copy, so its string pointers still refer to the caller's memory; name
// owns its text and keeps the spelling used at registration.
struct ClassInfo {
    WNDCLASSA record;
    std::string name;
};

// Folds ASCII letters only, whatever the locale, so "ListBox" and "LISTBOX" give one key. Null
// becomes an empty string.
std::string Upper(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::map<std::string, ClassInfo>& Classes() {
    static std::map<std::string, ClassInfo> classes;
    return classes;
}

// Windows made here, by handle: their class, id and whether we free them.
struct Made {
    std::string className;
    int id = 0;
    CWnd* wnd = nullptr;
    HWND parent = nullptr; // the child's parent as the creator named it
};
// GetDlgItem and GetParent follow the wnd pointer of an entry without a null check, so an entry
// must be erased before its object is freed.
std::map<HWND, Made>& MadeWindows() {
    static std::map<HWND, Made> made;
    return made;
}

// The widget of a registered class: closing asks the procedure, and the
// procedure paints when the window shows, grows or is redrawn.
class ClassWidget : public QWidget {
public:
    ClassWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}
    HWND hwnd = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override {
        // Qt must leave the widget open here: the procedure decides, on WM_CLOSE, whether the
        // window goes.
        event->ignore();
        if (hwnd)
            SendMessage(hwnd, WM_CLOSE, 0, 0);
    }
    void showEvent(QShowEvent*) override { PostPaint(); }
    void resizeEvent(QResizeEvent*) override { PostPaint(); }

private:
    // Queues the paint instead of sending it from inside the Qt event. The flag merges requests: a
    // show and two resizes before the event loop runs again give one WM_PAINT.
    void PostPaint() {
        if (hwnd && !m_bPending) {
            m_bPending = true;
            HWND h = hwnd;
            bool* pending = &m_bPending;
            QPointer<QWidget> self(this);
            QMetaObject::invokeMethod(this, [h, pending, self] {
                if (!self)
                    return;
                *pending = false;
                // The flag is already clear, so a resize done by the procedure while painting
                // queues another paint. Nothing touches the widget after this call, since the
                // procedure may destroy it.
                UpdateWindow(h);
            }, Qt::QueuedConnection);
        }
    }
    bool m_bPending = false;
};

// Hands messages to the registered procedure, whose result is final: apart from WM_NCDESTROY the
// base class sees none of them.
class ClassWnd : public CWnd {
public:
    explicit ClassWnd(WNDPROC proc) : m_proc(proc) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The procedure goes first, while the handle is still set. The base then tears the window
        // down, which ends in this object's deletion, so the result waits in a local and no member
        // is read afterwards.
        if (message == WM_NCDESTROY) {
            LRESULT r = m_proc(m_hWnd, message, wParam, lParam);
            CWnd::WindowProc(message, wParam, lParam);
            return r;
        }
        return m_proc(m_hWnd, message, wParam, lParam);
    }

    HWND made = nullptr; // the handle, which the base forgets before PostNcDestroy

protected:
    void PostNcDestroy() override;

private:
    WNDPROC m_proc;
};

class SystemListBox : public CListBox {
public:
    HWND made = nullptr;

protected:
    void PostNcDestroy() override;
};

class SystemRichEdit : public CRichEditCtrl {
public:
    HWND made = nullptr;

protected:
    void PostNcDestroy() override;
};

void Forget(HWND hwnd) {
    MadeWindows().erase(hwnd);
}

void ClassWnd::PostNcDestroy() {
    // The pointer is null when the widget went first. Otherwise a widget with a parent is deleted
    // from the event loop, because one of its own event handlers, such as closeEvent, may still be
    // running.
    QWidget* widget = m_pWidget.data();
    Forget(made);
    if (widget && widget->parentWidget())
        widget->deleteLater();
    delete this;
}

void SystemListBox::PostNcDestroy() {
    // The base has let go of its widget by now; the list is still ours.
    QWidget* widget = m_pWidget ? m_pWidget.data() : static_cast<QWidget*>(ListWidget());
    Forget(made);
    // Its item painter reads this object, gone before the widget is.
    if (auto* view = qobject_cast<QAbstractItemView*>(widget))
        view->setItemDelegate(new QStyledItemDelegate(view));
    if (widget && widget->parentWidget()) {
        // The widget lives on until the event loop deletes it, so it is hidden to vanish at once.
        widget->hide();
        widget->deleteLater();
    }
    delete this;
}

void SystemRichEdit::PostNcDestroy() {
    QWidget* widget = m_pWidget.data();
    Forget(made);
    if (widget && widget->parentWidget())
        widget->deleteLater();
    delete this;
}

QWidget* WidgetOfHandle(HWND hwnd) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    return wnd ? wnd->GetWidget() : nullptr;
}

// A child that lives in a parent's widget goes when that widget goes.
void FollowParent(CWnd* wnd, QWidget* widget) {
    // The handle is captured, not the object: if the window was destroyed first, the object is
    // already deleted, and IsWindow turns the late signal into a no-op.
    HWND hwnd = wnd->GetSafeHwnd();
    QObject::connect(widget, &QObject::destroyed, [hwnd] {
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    });
}

} // namespace

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc)
        return 0;
    std::string key = Upper(windowClass->lpszClassName);
    // CreateWindowExA tests the built-in names first, so a class registered under one could not be
    // reached. A second registration of a name is refused and leaves the first in place.
    if (key == "LISTBOX" || key == "RICHEDIT" || key == "SCROLLBAR" || Classes().count(key))
        return 0;
    Classes()[key] = ClassInfo{*windowClass, windowClass->lpszClassName};
    // The first class gives 0xC000 + 1 = 0xC001. Lookups here go by name, not by this value.
    return static_cast<ATOM>(0xC000 + Classes().size());
}

// Windows already made keep working, since they hold their own copies of the procedure and the
// class name.
BOOL UnregisterClassA(const char* className, HINSTANCE) {
    return Classes().erase(Upper(className)) ? TRUE : FALSE;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    std::string key = Upper(className);
    QWidget* parentWidget = parent ? WidgetOfHandle(parent) : nullptr;
    if (parent && !parentWidget)
        return nullptr;
    // WS_CHILD without a parent still makes a top-level window.
    const bool child = (style & WS_CHILD) && parentWidget;
    // A default x overrides y as well, and a default width overrides height: width CW_USEDEFAULT
    // with height 50 gives 400 by 300.
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (width == CW_USEDEFAULT)
        width = 400, height = 300;
    // For a child the menu argument carries the control id as an integer; other windows get id 0.
    const int id = child ? static_cast<int>(reinterpret_cast<std::intptr_t>(menu)) : 0;
    if (key == "LISTBOX") {
        auto* list = new SystemListBox;
        RECT r{x, y, x + width, y + height};
        if (!list->Create(style, r, child ? parentWidget : nullptr, static_cast<UINT>(id))) {
            delete list;
            return nullptr;
        }
        HWND hwnd = list->GetSafeHwnd();
        // PostNcDestroy erases the table entry by this copy, so it must be set as soon as the
        // handle exists.
        list->made = hwnd;
        MadeWindows()[hwnd] = Made{"LISTBOX", id, list, child ? parent : nullptr};
        if (child)
            FollowParent(list, list->GetWidget());
        (void)exStyle;
        return hwnd;
    }
    if (key == "SCROLLBAR") {
        if (!child)
            return nullptr;
        HWND hwnd = CreateScrollBarControl(style, RECT{x, y, x + width, y + height}, parentWidget, parent, id);
        CWnd* bar = hwnd ? CWnd::FromHandle(hwnd) : nullptr;
        if (!bar)
            return nullptr;
        MadeWindows()[hwnd] = Made{"SCROLLBAR", id, bar, parent};
        // The scroll bar's object has no PostNcDestroy in this file, so its entry is dropped when
        // its widget is destroyed.
        QObject::connect(bar->GetWidget(), &QObject::destroyed, [hwnd] { Forget(hwnd); });
        return hwnd;
    }
    if (key == "RICHEDIT") {
        auto* edit = new SystemRichEdit;
        RECT r{x, y, x + width, y + height};
        if (!edit->Create(style, r, child ? parentWidget : nullptr, static_cast<UINT>(id))) {
            delete edit;
            return nullptr;
        }
        HWND hwnd = edit->GetSafeHwnd();
        edit->made = hwnd;
        MadeWindows()[hwnd] = Made{"RICHEDIT", id, edit, child ? parent : nullptr};
        if (child)
            FollowParent(edit, edit->GetWidget());
        return hwnd;
    }
    auto it = Classes().find(key);
    if (it == Classes().end())
        return nullptr;
    Qt::WindowFlags flags = child ? Qt::Widget : Qt::Window;
    if (!child && parentWidget)
        flags |= Qt::Dialog;
    auto* widget = new ClassWidget(child ? parentWidget : nullptr, flags);
    if (!child && parentWidget) {
        // An owned popup stays above its owner, as the owner's child window.
        widget->setParent(parentWidget->window(), flags);
    }
    widget->setGeometry(x, y, std::max(width, 1), std::max(height, 1));
    if (windowName)
        widget->setWindowTitle(QString::fromUtf8(windowName));
    auto* wnd = new ClassWnd(it->second.record.lpfnWndProc);
    if (!wnd->Attach(widget, child ? WindowKind::MessageOnly : WindowKind::TopLevel, nullptr)) {
        delete wnd;
        delete widget;
        return nullptr;
    }
    HWND hwnd = wnd->GetSafeHwnd();
    wnd->made = hwnd;
    widget->hwnd = hwnd;
    // Recorded before WM_CREATE is sent, so the procedure can already ask for its class name, id
    // or parent.
    MadeWindows()[hwnd] = Made{it->second.name, id, wnd, child ? parent : nullptr};
    // The back buffer exists before the first paint, so WM_PAINT draws into it.
    ReleaseDC(hwnd, GetDC(hwnd));
    // The fields are in the structure's order, with height before width and y before x. The
    // structure is a local, so the procedure must copy what it needs during WM_CREATE.
    CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                     className, exStyle};
    if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The procedure may have destroyed its window during WM_CREATE without returning -1; wnd and
    // widget must not be used then.
    if (!IsWindow(hwnd))
        return nullptr;
    if (child)
        FollowParent(wnd, widget);
    if (style & WS_VISIBLE)
        widget->show();
    return hwnd;
}

// Returns the registered spelling, not the creator's. The pointer is into the table entry and dies
// with the window.
const char* WindowClassName(HWND hwnd) {
    auto it = MadeWindows().find(hwnd);
    return it == MadeWindows().end() ? "" : it->second.className.c_str();
}

// Matches direct children only. If several share the id, the first in handle order wins.
HWND GetDlgItem(HWND parent, int id) {
    QWidget* p = WidgetOfHandle(parent);
    if (!p)
        return nullptr;
    for (auto& [hwnd, made] : MadeWindows())
        if (made.id == id && made.wnd->GetWidget() && made.wnd->GetWidget()->parentWidget() == p)
            return hwnd;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    auto it = MadeWindows().find(hwnd);
    return it == MadeWindows().end() ? 0 : it->second.id;
}

// Prefers the parent named at creation. An owned popup has none recorded, so the walk up its
// widgets finds the top-level window it was attached to, if that was made here.
HWND GetParent(HWND hwnd) {
    if (auto it = MadeWindows().find(hwnd); it != MadeWindows().end() && it->second.parent &&
                                            IsWindow(it->second.parent))
        return it->second.parent;
    QWidget* w = WidgetOfHandle(hwnd);
    if (!w || !w->parentWidget())
        return nullptr;
    // The nearest ancestor widget that is a window of ours.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        for (auto& [h, made] : MadeWindows())
            if (made.wnd->GetWidget() == p)
                return h;
    }
    return nullptr;
}

// Returns whether the window was disabled before, not success. Qt also counts a widget as disabled
// when its parent is.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    QWidget* w = WidgetOfHandle(hwnd);
    if (!w)
        return FALSE;
    BOOL wasDisabled = w->isEnabled() ? FALSE : TRUE;
    w->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    QWidget* w = WidgetOfHandle(hwnd);
    if (!w)
        return FALSE;
    w->setGeometry(x, y, width, height);
    return TRUE;
}

// Sends WM_PAINT synchronously. List boxes and rich edits are left out and give FALSE.
BOOL UpdateWindow(HWND hwnd) {
    auto it = MadeWindows().find(hwnd);
    if (it == MadeWindows().end() || it->second.className == "LISTBOX" || it->second.className == "RICHEDIT")
        return FALSE;
    SendMessage(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    default:
        return 0;
    }
}

} // namespace win
