// CWnd: Qt events of the widget become window messages through an event
// filter; calls on the window change the widget. A registry of the real
// windows maps handles to their objects for the handle forms.
#include "platform/ui/wnd.h"

#include <algorithm>
#include <atomic>
#include <map>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include "platform/ui/endpoint.h"
#include "platform/ui/guithread.h"

namespace win {
namespace {

// GUI thread only: the real windows by handle, in creation order.
std::vector<CWnd*>& Windows() {
    // Allocated once and not deleted, so a CWnd with static lifetime can still take itself out of
    // the list while the program exits.
    static auto* windows = new std::vector<CWnd*>;
    return *windows;
}

// Raised on the GUI thread by FlashWindow's posted work and read by FlashCount on its caller's
// thread, hence atomic.
std::atomic<int> g_flashCount{0};

// A restored top-level window whose normal size is larger than its
// screen's work area is made to fit inside it: a normal size taken while
// the window could not be smaller (or on a larger screen) would leave part
// of it off the screen. A window that fits keeps its place.
void FitIntoWorkArea(QWidget* w) {
    QScreen* screen = w->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect inner = w->geometry();
    const QRect frame = w->frameGeometry();
    // Also ends the repetition: the resize and move below cause events that RestoreWatch hands
    // back to this function, and they stop here once the frame fits.
    if (area.contains(frame))
        return;
    // Caption and borders. Qt's resize takes the inner size but move places the frame, so the
    // difference has to be carried through both calculations.
    const int extraWidth = std::max(0, frame.width() - inner.width());
    const int extraHeight = std::max(0, frame.height() - inner.height());
    // Example: with an area 1920 wide, an inner width of 2000 and a frame of 2016, the extra is 16
    // and the new width is min(2000, 1904) = 1904.
    const int width = std::max(1, std::min(inner.width(), area.width() - extraWidth));
    const int height = std::max(1, std::min(inner.height(), area.height() - extraHeight));
    // QRect::right() is left + width - 1, hence the + 1. In the example above the upper bound is
    // 1919 + 1 - 1904 - 16 = 0, so the frame starts at the area's left edge. The inner max keeps
    // the upper bound from falling below the lower one, which std::clamp requires.
    const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - width - extraWidth));
    const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height - extraHeight));
    w->resize(width, height);
    w->move(x, y); // the frame's place
}

// Watches the window for a short while after a restore: the window manager
// gives the normal size back in its own time.
class RestoreWatch : public QObject {
public:
    // The window is the parent, so the watch is deleted along with it and m_window does not
    // outlive its target.
    explicit RestoreWatch(QWidget* w) : QObject(w), m_window(w) {
        w->installEventFilter(this);
        // Ends the watch after two seconds; from then on the user can move the window partly off
        // the screen without it being pulled back.
        QTimer::singleShot(2000, this, [this] { deleteLater(); });
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // While the window is maximized or minimized its geometry is not the normal size, so only
        // events in the normal state are acted on.
        if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
            !m_window->isMaximized() && !m_window->isMinimized())
            FitIntoWorkArea(m_window);
        // The event is only observed; the widget and its EventBridge still receive it.
        return false;
    }

private:
    QWidget* m_window;
};

bool LargerThanItsScreen(QWidget* w, const QRect& size) {
    QScreen* screen = w->screen();
    return screen && (size.width() > screen->availableGeometry().width() ||
                      size.height() > screen->availableGeometry().height());
}

void RestoreOnScreen(QWidget* w) {
    // State and size are read before showNormal, which clears both states. For a maximized or
    // minimized window the size that counts is the one it will return to, not the present one.
    const bool restoring = w->isMaximized() || w->isMinimized();
    const bool larger = w->isWindow() && LargerThanItsScreen(w, restoring ? w->normalGeometry() : w->geometry());
    w->showNormal();
    if (!larger)
        return;
    // Only a window that leaves another state gets a watch, because its size may arrive later; one
    // already in the normal state is fitted just once, below.
    if (restoring)
        new RestoreWatch(w);
    FitIntoWorkArea(w);
}

WPARAM SizeType(const QWidget* w) {
    // Minimized is tested first because Qt can hold both states at once, as when a maximized
    // window is minimized.
    if (w->isMinimized())
        return SIZE_MINIMIZED;
    if (w->isMaximized())
        return SIZE_MAXIMIZED;
    return SIZE_RESTORED;
}

} // namespace

// The event filter that Attach puts on the widget. It is an object of its own so that it can
// outlive its CWnd for a moment when a handler destroys the window during an event.
class CWnd::EventBridge : public QObject {
public:
    explicit EventBridge(CWnd* wnd) : m_wnd(wnd) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // m_wnd is null once Detach has called Forget; an event that still arrives then passes
        // through untouched.
        if (!m_wnd || watched != m_wnd->m_pWidget || !m_wnd->m_hWnd)
            return false;
        HWND hwnd = m_wnd->m_hWnd;
        QWidget* w = m_wnd->m_pWidget;
        // The window may be destroyed by the handler: m_wnd is still there
        // (the bridge goes with it), the widget is deleted later.
        ++m_wnd->m_nInEvent;
        // If a handler destroys the window in here, Detach sees m_nInEvent above zero and uses
        // deleteLater for the bridge and for an owned widget, so this object is still there when
        // Deliver returns.
        bool eaten = Deliver(hwnd, w, event);
        // After such a destruction the CWnd may have deleted itself in PostNcDestroy, so the
        // counter is touched only while m_wnd is set.
        if (m_wnd)
            --m_wnd->m_nInEvent;
        return eaten;
    }

    void Forget() { m_wnd = nullptr; }

private:
    bool Deliver(HWND hwnd, QWidget* w, QEvent* event) {
        switch (event->type()) {
        case QEvent::Close:
            // The window decides: its WM_CLOSE handler destroys it or not.
            event->ignore();
            SendMessage(hwnd, WM_CLOSE, 0, 0);
            // Eaten, so Qt's own close handling does not hide the widget behind the handler's
            // back.
            return true;
        case QEvent::Resize: {
            auto* resize = static_cast<QResizeEvent*>(event);
            // Width goes in the low word and height in the high word: 800 x 600 gives 600 << 16 |
            // 800 = 0x02580320.
            SendMessage(hwnd, WM_SIZE, SizeType(w), MAKELPARAM(resize->size().width(), resize->size().height()));
            return false;
        }
        case QEvent::WindowStateChange:
            // Posted: showMinimized shows the window again right after this
            // event, so a handler that hides it must run afterwards.
            if (w->isMinimized())
                PostMessage(hwnd, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(w->width(), w->height()));
            return false;
        case QEvent::FocusIn:
            SendMessage(hwnd, WM_SETFOCUS, 0, 0);
            return false;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            SendMessage(hwnd, WM_ACTIVATE, event->type() == QEvent::WindowActivate ? 1 : 0, 0);
            return false;
        default:
            return false;
        }
    }

    CWnd* m_wnd;
};

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // The explicit CWnd:: states what happens anyway: in a destructor the overrides of derived
    // classes are no longer reached.
    if (m_hWnd && IsWindow(m_hWnd))
        CWnd::DestroyWindow();
    // Does nothing more if WM_NCDESTROY has already run it: the registry entry, bridge and widget
    // pointer are gone by then.
    Detach();
}

BOOL CWnd::Attach(QWidget* widget, WindowKind kind, const char* className) {
    // An object can be attached to one widget only, and not again while it still has a handle.
    if (!widget || m_pWidget || m_hWnd)
        return FALSE;
    // Up to here nothing is stored, so on failure the widget remains the caller's to delete.
    if (!CreateMessageWindow(this, kind))
        return FALSE;
    m_pWidget = widget;
    // Decided once: giving the widget a parent later does not change who deletes it.
    m_bOwnsWidget = widget->parentWidget() == nullptr;
    m_pBridge = new EventBridge(this);
    widget->installEventFilter(m_pBridge);
    Windows().push_back(this);
    if (className && *className) {
        m_strClassName = className;
        widget->setObjectName(QString::fromUtf8(className));
        if (kind == WindowKind::TopLevel)
            OpenWindowEndpoint(m_hWnd, m_strClassName);
    }
    return TRUE;
}

void CWnd::Detach() {
    auto& windows = Windows();
    // Leaves the registry first, so that a lookup by handle made during the teardown below no
    // longer finds this window.
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    if (m_pWidget && m_pBridge)
        m_pWidget->removeEventFilter(m_pBridge);
    bool inEvent = m_nInEvent > 0;
    if (m_pBridge) {
        // The bridge may be on the call stack right now; clearing its pointer tells eventFilter
        // not to touch this CWnd afterwards.
        m_pBridge->Forget();
        if (inEvent)
            m_pBridge->deleteLater();
        else
            delete m_pBridge;
    }
    m_pBridge = nullptr;
    // Null if Qt has already deleted the widget. The member is cleared before hide, so code run by
    // hiding sees a window without a widget.
    QWidget* widget = m_pWidget.data();
    m_pWidget = nullptr;
    // A child widget is left alive here, because its Qt parent deletes it.
    if (widget && m_bOwnsWidget) {
        widget->hide();
        if (inEvent)
            widget->deleteLater(); // still inside one of its own events
        else
            delete widget;
    }
    m_bOwnsWidget = false;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    for (CWnd* wnd : Windows())
        if (wnd->m_hWnd == hwnd)
            return wnd;
    return nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // Handlers come first: one that handles WM_CLOSE can keep the window open, and the default
    // steps below run only for messages that no handler took.
    if (OnMappedMessage(message, wParam, lParam, &result))
        return result;
    if (message == WM_CLOSE) {
        DestroyWindow();
        return 0;
    }
    if (message == WM_NCDESTROY) {
        // Detach must come first, since PostNcDestroy may delete this object; no member is used
        // after it.
        Detach();
        PostNcDestroy();
        return 0;
    }
    return DefWindowProc(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd)
        return FALSE;
    // The endpoint is closed by handle, so this is done while the handle still exists. The widget
    // is released later, when WM_NCDESTROY reaches WindowProc.
    CloseWindowEndpoint(m_hWnd);
    HWND hwnd = m_hWnd;
    // Without win:: the name would find this member function, which hides the handle form.
    return win::DestroyWindow(hwnd);
}

BOOL CWnd::ShowWindow(int showCmd) {
    if (!m_pWidget)
        return FALSE;
    // The result is the earlier visibility, not success: showing a hidden window returns FALSE.
    BOOL wasVisible = m_pWidget->isVisible() ? TRUE : FALSE;
    switch (showCmd) {
    case SW_HIDE: m_pWidget->hide(); break;
    case SW_SHOWNORMAL:
    case SW_RESTORE: RestoreOnScreen(m_pWidget); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: m_pWidget->showMinimized(); break;
    case SW_SHOWMAXIMIZED: m_pWidget->showMaximized(); break;
    default: m_pWidget->show(); break;
    }
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
    return m_pWidget && m_pWidget->isVisible() ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const {
    return m_pWidget && m_pWidget->isMinimized() ? TRUE : FALSE;
}

BOOL CWnd::IsZoomed() const {
    return m_pWidget && m_pWidget->isMaximized() ? TRUE : FALSE;
}

void CWnd::SetWindowText(const std::string& text) {
    if (!m_pWidget)
        return;
    // A child widget has no caption, so its text is kept as the accessible name; GetWindowText
    // makes the same choice when reading it back.
    if (m_pWidget->isWindow())
        m_pWidget->setWindowTitle(QString::fromUtf8(text));
    else
        m_pWidget->setAccessibleName(QString::fromUtf8(text));
}

std::string CWnd::GetWindowText() const {
    if (!m_pWidget)
        return {};
    QString text = m_pWidget->isWindow() ? m_pWidget->windowTitle() : m_pWidget->accessibleName();
    return text.toStdString();
}

void CWnd::GetWindowRect(RECT* rect) const {
    if (!rect)
        return;
    *rect = {};
    if (!m_pWidget)
        return;
    // A top-level window is measured with its frame, a child by its own area mapped to the screen.
    // Right and bottom are exclusive: left 100 and width 50 give 150, where QRect::right() would
    // give 149.
    QRect r = m_pWidget->isWindow() ? m_pWidget->frameGeometry()
                                    : QRect(m_pWidget->mapToGlobal(QPoint(0, 0)), m_pWidget->size());
    *rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void CWnd::GetClientRect(RECT* rect) const {
    if (!rect)
        return;
    *rect = {};
    if (m_pWidget)
        *rect = {0, 0, m_pWidget->width(), m_pWidget->height()};
}

void CWnd::MoveWindow(int x, int y, int width, int height) {
    // Qt places the inner area here, without the frame, and a child relative to its parent;
    // GetWindowRect reports screen coordinates and, for a top-level window, the frame.
    if (m_pWidget)
        m_pWidget->setGeometry(x, y, width, height);
}

void CWnd::SetForegroundWindow() {
    if (!m_pWidget)
        return;
    // Only a top-level window can be raised above others and activated, so a child passes the
    // request to the window that holds it.
    QWidget* top = m_pWidget->window();
    top->raise();
    top->activateWindow();
}

BOOL ShowWindow(HWND hwnd, int showCmd) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    return wnd ? wnd->ShowWindow(showCmd) : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    return wnd ? wnd->IsWindowVisible() : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    return wnd ? wnd->IsIconic() : FALSE;
}

BOOL SetWindowText(HWND hwnd, const char* text) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    if (!wnd)
        return FALSE;
    wnd->SetWindowText(text ? text : "");
    return TRUE;
}

std::string GetWindowText(HWND hwnd) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    return wnd ? wnd->GetWindowText() : std::string();
}

BOOL SetForegroundWindow(HWND hwnd) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    if (!wnd)
        return FALSE;
    wnd->SetForegroundWindow();
    return TRUE;
}

namespace {

HWND OwningWindow(QWidget* widget) {
    // Walks outwards, so the nearest registered window wins: with the focus in a cell editor of a
    // CXListCtrl the result is the list's handle, not the dialog's. A null widget gives null.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        for (CWnd* wnd : Windows())
            if (wnd->GetWidget() == w)
                return wnd->m_hWnd;
    }
    return nullptr;
}

} // namespace

HWND GetFocus() {
    return OwningWindow(QApplication::focusWidget());
}

HWND GetActiveWindow() {
    return OwningWindow(QApplication::activeWindow());
}

BOOL FlashWindow(HWND hwnd, BOOL invert) {
    // The handle is checked again on the GUI thread: the window may be gone.
    PostToGuiThread([hwnd, invert] {
        CWnd* wnd = CWnd::FromHandle(hwnd);
        if (!wnd || !wnd->GetWidget())
            return;
        if (invert)
            QApplication::alert(wnd->GetWidget()->window(), 500);
        // Counted for invert FALSE too, but not for a window that has gone.
        g_flashCount.fetch_add(1);
    });
    // Says that the work was posted, not that the window was found.
    return TRUE;
}

int FlashCount() {
    return g_flashCount.load();
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    if (!wnd || !wnd->GetWidget() || !placement)
        return FALSE;
    QWidget* w = wnd->GetWidget();
    *placement = {};
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->showCmd = w->isMinimized() ? SW_SHOWMINIMIZED : w->isMaximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    placement->ptMinPosition = {-1, -1};
    placement->ptMaxPosition = {-1, -1};
    // While maximized or minimized, the rectangle to save is the one the window returns to; if Qt
    // has no valid one, the present geometry stands in.
    QRect r = w->isMaximized() || w->isMinimized() ? w->normalGeometry() : w->geometry();
    if (!r.isValid())
        r = w->geometry();
    placement->rcNormalPosition = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    if (!wnd || !wnd->GetWidget() || !placement)
        return FALSE;
    QWidget* w = wnd->GetWidget();
    const RECT& r = placement->rcNormalPosition;
    // An empty or reversed rectangle leaves the position alone, but the show command below is
    // still carried out.
    if (r.right > r.left && r.bottom > r.top) {
        // Leaves the maximized or minimized state first, so that the rectangle is applied to a
        // normal window.
        if (w->isMaximized() || w->isMinimized())
            w->showNormal();
        w->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    // The placement's own rectangle stands, whatever the screen.
    const int showCmd = static_cast<int>(placement->showCmd);
    // Shown directly, because CWnd::ShowWindow would go through RestoreOnScreen and shrink a large
    // window to the work area.
    if (showCmd == SW_SHOWNORMAL || showCmd == SW_RESTORE)
        w->showNormal();
    else
        wnd->ShowWindow(showCmd);
    return TRUE;
}

std::vector<HWND> FindWindows(const char* className) {
    std::vector<HWND> found;
    for (CWnd* wnd : Windows()) {
        // A null class name finds nothing here, whereas FindWindow takes it as any class.
        if (className && wnd->GetClassName() == className)
            found.push_back(wnd->m_hWnd);
    }
    return found;
}

HWND FindWindow(const char* className, const char* windowName) {
    for (CWnd* wnd : Windows()) {
        if (className && wnd->GetClassName() != className)
            continue;
        // Without a class name to match, windows that were attached without one are passed over,
        // so child controls are not returned by their text alone.
        if (!className && wnd->GetClassName().empty())
            continue;
        if (windowName && wnd->GetWindowText() != windowName)
            continue;
        return wnd->m_hWnd;
    }
    return nullptr;
}

int GetSystemMetricsScreenWidth() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // The whole primary screen in Qt's device-independent pixels, including space taken by panels;
    // 0 when there is no screen.
    return screen ? screen->geometry().width() : 0;
}

int GetSystemMetricsScreenHeight() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

} // namespace win
