// Mouse capture through an application-wide event filter: Qt's own grab
// follows the pressed widget, the capture follows the window that asked.
#include "platform/ui/capture.h"

#include <cstdlib>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include "platform/ui/wnd.h"

namespace win {
namespace {

constexpr UINT kLeftButtonUp = 0x0202;
constexpr UINT kRightButtonUp = 0x0205;

// Rebuilds the key state from the event, so a release no longer counts the button that went up:
// Qt's buttons() leaves it out. A move with the left button and Shift held gives 0x0001 | 0x0004 =
// 0x0005.
WPARAM KeyFlags(const QMouseEvent& event) {
    WPARAM keys = 0;
    if (event.buttons() & Qt::LeftButton)
        keys |= 0x0001;
    if (event.buttons() & Qt::RightButton)
        keys |= 0x0002;
    if (event.modifiers() & Qt::ShiftModifier)
        keys |= 0x0004;
    if (event.modifiers() & Qt::ControlModifier)
        keys |= 0x0008;
    return keys;
}

class CaptureFilter : public QObject {
public:
    HWND m_hWnd = nullptr;

    // Sits on the application and so sees events for other objects too; the widget test lets the
    // capture act on the delivery to a widget alone. Presses pass through untouched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (!m_hWnd || !watched->isWidgetType() || (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease))
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        CWnd* wnd = CWnd::FromHandle(m_hWnd);
        QWidget* target = wnd ? wnd->GetWidget() : nullptr;
        if (!target)
            return false;
        // Starts from the global position because the event's local one belongs to the watched
        // widget. The result can be negative or beyond the client area while the pointer is
        // outside.
        const QPoint at = target->mapFromGlobal(mouse->globalPosition().toPoint());
        UINT message = WM_MOUSEMOVE;
        if (type == QEvent::MouseButtonRelease)
            message = mouse->button() == Qt::RightButton ? kRightButtonUp : kLeftButtonUp;
        SendMessage(m_hWnd, message, KeyFlags(*mouse), MAKELPARAM(at.x(), at.y()));
        return true;
    }
};

// Null until an application object exists. The application owns the filter, and the QPointer
// clears itself when that owner dies, so a later application gets a new filter.
CaptureFilter* Filter() {
    static QPointer<CaptureFilter> filter;
    if (!filter && qApp) {
        filter = new CaptureFilter;
        filter->setParent(qApp);
        qApp->installEventFilter(filter);
    }
    return filter;
}

// Watches the pointer while DragDetect waits; moves before the decision are
// the wait's, as the system takes them out of the queue.
class DragWatch : public QObject {
public:
    DragWatch(QPoint start, QEventLoop& loop) : m_start(start), m_loop(loop) {}
    bool m_bDragged = false;

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            const int distance = QApplication::startDragDistance();
            // The limit itself is still a click: with a distance of 10 and a start at x = 100, 110
            // keeps waiting and 111 is a drag. Either axis is enough.
            if (std::abs(at.x() - m_start.x()) > distance || std::abs(at.y() - m_start.y()) > distance) {
                m_bDragged = true;
                m_loop.quit();
            }
            // Qt runs the filter installed last first, so a capture filter that already exists
            // gets no moves during the wait.
            return true;
        }
        // The release ends the wait but still goes on to its widget.
        case QEvent::MouseButtonRelease: m_loop.quit(); return false;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                m_loop.quit();
                return true;
            }
            return false;
        default: return false;
        }
    }

private:
    QPoint m_start;
    QEventLoop& m_loop;
};

} // namespace

BOOL DragDetect(HWND window, POINT point) {
    CWnd* wnd = CWnd::FromHandle(window);
    if (!qApp || !wnd || !wnd->GetWidget())
        return FALSE;
    QEventLoop loop;
    DragWatch watch(QPoint(point.x, point.y), loop);
    qApp->installEventFilter(&watch);
    QPointer<QWidget> widget = wnd->GetWidget();
    // A widget destroyed during the wait would otherwise leave the loop running; ending it this
    // way yields FALSE unless a drag was already seen.
    QObject::connect(widget, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    qApp->removeEventFilter(&watch);
    return watch.m_bDragged ? TRUE : FALSE;
}

// A null window ends the capture, since the filter then lets events through.
HWND SetCapture(HWND window) {
    CaptureFilter* filter = Filter();
    if (!filter)
        return nullptr;
    HWND previous = filter->m_hWnd;
    filter->m_hWnd = window;
    return previous;
}

BOOL ReleaseCapture() {
    CaptureFilter* filter = Filter();
    if (!filter)
        return FALSE;
    filter->m_hWnd = nullptr;
    return TRUE;
}

HWND GetCapture() {
    CaptureFilter* filter = Filter();
    return filter ? filter->m_hWnd : nullptr;
}

} // namespace win
