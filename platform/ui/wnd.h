// Real windows: a CWnd is a message target (a handle in the process' window
// table, with its class's message map) that stands for a QWidget. Qt's
// events on the widget come in as the window messages the handlers expect
// (WM_SIZE, WM_CLOSE, WM_SETFOCUS, WM_ACTIVATE); the calls below change the
// widget.
//
// Threads: a CWnd is made, used and destroyed on the GUI thread; its handle
// may be posted to from anywhere. FlashWindow may be called from any thread
// (the work is posted to the GUI thread).
//
// Ownership: a child widget belongs to its Qt parent; a top-level widget
// belongs to its CWnd, which deletes it when the window is destroyed.
#pragma once

#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/base/messages.h"
#include "platform/ui/ui.h"

namespace win {

constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_DEVMODECHANGE = 0x001B;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_QUERYNEWPALETTE = 0x030F;
constexpr UINT WM_PALETTECHANGED = 0x0311;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int low, int high) {
    return static_cast<LPARAM>((static_cast<DWORD>(high & 0xFFFF) << 16) | static_cast<DWORD>(low & 0xFFFF));
}

// A window's placement as it is saved: 44 bytes, the fields in this order.
struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);

class HRBL_UI_API CWnd : public WindowTarget {
public:
    CWnd();
    // Destroys the window when it still exists.
    ~CWnd() override;

    // Takes the widget and gives it a handle on the calling (GUI) thread.
    // Top-level windows are reached by broadcasts and, with a class name,
    // by other programs (endpoint.h).
    BOOL Attach(QWidget* widget, WindowKind kind = WindowKind::MessageOnly, const char* className = nullptr);
    QWidget* GetWidget() const { return m_pWidget.data(); }
    static CWnd* FromHandle(HWND hwnd);
    // The registered class name of a top-level window; empty otherwise.
    const std::string& GetClassName() const { return m_strClassName; }

    // Runs the message map; WM_CLOSE without a handler destroys the window.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual BOOL DestroyWindow();

    BOOL ShowWindow(int showCmd);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    BOOL IsZoomed() const;
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void GetWindowRect(RECT* rect) const;
    void GetClientRect(RECT* rect) const;
    void MoveWindow(int x, int y, int width, int height);
    void SetForegroundWindow();

protected:
    // After WM_NCDESTROY; the object may delete itself here.
    virtual void PostNcDestroy() {}

    QPointer<QWidget> m_pWidget;
    std::string m_strClassName;

private:
    class EventBridge;
    friend class EventBridge;
    void Detach();

    EventBridge* m_pBridge = nullptr;
    bool m_bOwnsWidget = false;
    int m_nInEvent = 0; // Qt events of the widget being delivered now
};

// Handle forms of the calls above; FALSE or empty for a handle that is not
// a real window.
HRBL_UI_API BOOL ShowWindow(HWND hwnd, int showCmd);
HRBL_UI_API BOOL IsWindowVisible(HWND hwnd);
HRBL_UI_API BOOL IsIconic(HWND hwnd);
HRBL_UI_API BOOL SetWindowText(HWND hwnd, const char* text);
HRBL_UI_API std::string GetWindowText(HWND hwnd);
HRBL_UI_API BOOL SetForegroundWindow(HWND hwnd);
// The real window that has the keyboard focus (or holds the widget that
// has it), or null. GUI thread.
HRBL_UI_API HWND GetFocus();
HRBL_UI_API HWND GetActiveWindow();
// Any thread: asks the GUI thread to draw attention to the window's caption
// (invert TRUE) or to leave it as it is (FALSE).
HRBL_UI_API BOOL FlashWindow(HWND hwnd, BOOL invert);
// How many caption flashes the GUI thread has carried out (for tests).
HRBL_UI_API int FlashCount();

// Placement: show command from the window's state, normal rectangle in
// screen coordinates; setting it moves the window and shows it with the
// record's show command when the window is visible.
HRBL_UI_API BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
HRBL_UI_API BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);

// Local top-level windows of a class (and, when given, a caption): the first
// one, or null. Windows of other programs are reached through endpoint.h.
HRBL_UI_API HWND FindWindow(const char* className, const char* windowName);
HRBL_UI_API std::vector<HWND> FindWindows(const char* className);

HRBL_UI_API int GetSystemMetricsScreenWidth();
HRBL_UI_API int GetSystemMetricsScreenHeight();

} // namespace win
