// The caret as a paint hook on its window's widget: after the widget has
// painted, the block is inverted on top, so the character under it stays
// readable.
#include "platform/ui/caret.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "platform/ui/wnd.h"

namespace win {
namespace {

class Caret : public QObject {
public:
    HWND m_hWnd = nullptr;
    QPointer<QWidget> m_widget;
    QRect m_rect;
    int m_nHide = 1;
    bool m_bBlinkOn = true;
    bool m_bPainting = false;
    QTimer m_timer;

    Caret() {
        const int flash = QApplication::cursorFlashTime();
        // The flash time covers one on and one off phase, so the toggle runs at half of it: 1000
        // ms gives a tick each 500 ms.
        m_timer.setInterval(flash > 0 ? flash / 2 : 530);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_bBlinkOn = !m_bBlinkOn;
            Update();
        });
    }

    void Update() {
        if (m_widget)
            m_widget->update(m_rect);
    }

    // Ignores the blink phase: a caret in its dark half still counts as shown.
    bool Shown() const { return m_widget && m_nHide == 0; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The sendEvent below brings the same paint event back through this filter; without
        // m_bPainting it would recurse without end.
        if (watched != m_widget || event->type() != QEvent::Paint || m_bPainting)
            return false;
        // The widget paints first (this filter is passed over), then the block.
        m_bPainting = true;
        QCoreApplication::sendEvent(m_widget, event);
        m_bPainting = false;
        if (Shown() && m_bBlinkOn) {
            QPainter painter(m_widget);
            // XOR with white flips each colour bit under the block.
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.fillRect(m_rect, Qt::white);
        }
        // The widget has already painted, so the event must not reach it again.
        return true;
    }
};

Caret& TheCaret() {
    static Caret* caret = new Caret;
    return *caret;
}

} // namespace

BOOL CreateCaret(HWND window, HBITMAP, int width, int height) {
    CWnd* wnd = CWnd::FromHandle(window);
    if (!wnd || !wnd->GetWidget())
        return FALSE;
    // Must come before the fields change, because it repaints and unhooks the old widget through
    // them. A failed call above leaves the old caret in place.
    DestroyCaret();
    Caret& c = TheCaret();
    c.m_hWnd = window;
    c.m_widget = wnd->GetWidget();
    c.m_rect = QRect(0, 0, width > 0 ? width : 1, height > 0 ? height : 1);
    c.m_nHide = 1;
    c.m_widget->installEventFilter(&c);
    return TRUE;
}

BOOL DestroyCaret() {
    Caret& c = TheCaret();
    // m_hWnd marks whether a caret exists; m_widget cannot, as it turns null by itself when the
    // widget dies.
    if (!c.m_hWnd)
        return FALSE;
    // Only schedules a repaint; the filter is gone by the time it runs, so the block vanishes.
    c.Update();
    if (c.m_widget)
        c.m_widget->removeEventFilter(&c);
    c.m_timer.stop();
    c.m_hWnd = nullptr;
    c.m_widget = nullptr;
    return TRUE;
}

BOOL SetCaretPos(int x, int y) {
    Caret& c = TheCaret();
    if (!c.m_hWnd)
        return FALSE;
    // Two repaints are needed: this one clears the old place, the one after moveTo draws the new.
    // The blink is switched on so that a moving caret stays visible.
    c.Update();
    c.m_rect.moveTo(x, y);
    c.m_bBlinkOn = true;
    c.Update();
    return TRUE;
}

BOOL GetCaretPos(POINT* point) {
    Caret& c = TheCaret();
    if (!c.m_hWnd || !point)
        return FALSE;
    point->x = c.m_rect.x();
    point->y = c.m_rect.y();
    return TRUE;
}

BOOL ShowCaret(HWND window) {
    Caret& c = TheCaret();
    // A null window stands for the caret's own. The count stops at 0, so surplus calls return
    // FALSE and cannot cancel a later HideCaret.
    if (!c.m_hWnd || (window && window != c.m_hWnd) || c.m_nHide == 0)
        return FALSE;
    // After two HideCaret calls on a shown caret the count is 2: the first ShowCaret makes it 1,
    // the second 0, and only then does the blinking restart.
    if (--c.m_nHide == 0) {
        c.m_bBlinkOn = true;
        c.m_timer.start();
        c.Update();
    }
    return TRUE;
}

BOOL HideCaret(HWND window) {
    Caret& c = TheCaret();
    if (!c.m_hWnd || (window && window != c.m_hWnd))
        return FALSE;
    // Only the step from 0 to 1 changes the screen; further calls just deepen the count.
    if (c.m_nHide++ == 0) {
        c.m_timer.stop();
        c.Update();
    }
    return TRUE;
}

HWND GetCaretWindow() {
    return TheCaret().m_hWnd;
}

BOOL IsCaretShown() {
    return TheCaret().Shown() ? TRUE : FALSE;
}

} // namespace win
