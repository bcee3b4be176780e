// Window DCs draw into the window's back buffer, which its paint events show.
#include <gtest/gtest.h>

#include <QWidget>

#include "platform/gdi/gdi.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"

namespace {

using namespace win;

// Checks that what is drawn through a window's device context lands in a buffer shared by the
// widget's own painting and a later BeginPaint. The first case draws before any paint, grabs the
// widget, grows it and draws again in the new area. The second covers the per-window data slot and
// the conversion between client and screen points.
TEST(WindowDc, DrawingOutsidePaintIsShownAndKeptAcrossGrowth) {
    hrbl::testing::EnsureGuiApp();
    CWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel));
    QWidget* widget = wnd.GetWidget();
    widget->resize(60, 40);
    HWND hwnd = wnd.m_hWnd;
    HDC dc = GetDC(hwnd);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 60);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Rectangle(dc, 10, 10, 20, 20);
    EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
    // The DC has already been given back, so a second release of the same handle must report 0.
    EXPECT_EQ(ReleaseDC(hwnd, dc), 0);
    QImage shown = widget->grab().toImage();
    EXPECT_EQ(shown.pixel(15, 15) & 0xFFFFFF, 0u);
    EXPECT_EQ(shown.pixel(25, 15) & 0xFFFFFF, 0xFFFFFFu);
    widget->resize(120, 80);
    hrbl::testing::PumpGui([] { return false; }, 50);
    PAINTSTRUCT ps;
    HDC paint = BeginPaint(hwnd, &ps);
    EXPECT_EQ(ps.rcPaint.right, 120);
    SetPixel(paint, 100, 70, RGB(255, 0, 0));
    EndPaint(hwnd, &ps);
    QImage buffer = WindowBackBuffer(hwnd);
    // The square drawn while the window was 60 by 40 must survive the growth to 120 by 80; (100,
    // 70) exists only in the grown area.
    EXPECT_EQ(buffer.pixel(15, 15) & 0xFFFFFF, 0u);
    EXPECT_EQ(buffer.pixel(100, 70) & 0xFFFFFF, 0xFF0000u);
    EXPECT_TRUE(InvalidateRect(hwnd, nullptr, TRUE));
}

TEST(WindowDc, UserDataSlotAndCoordinates) {
    hrbl::testing::EnsureGuiApp();
    CWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel));
    HWND hwnd = wnd.m_hWnd;
    int record = 0;
    // The setter returns the slot's previous value, which is 0 in a new window.
    EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record)), 0);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&record));
    EXPECT_EQ(GetWindowLongPtrA(nullptr, GWLP_USERDATA), 0);
    wnd.GetWidget()->move(30, 40);
    POINT p{5, 6};
    ASSERT_TRUE(ClientToScreen(hwnd, &p));
    // The screen offset depends on where the window was placed, so only the round trip is
    // compared.
    ASSERT_TRUE(ScreenToClient(hwnd, &p));
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 6);
    EXPECT_EQ(GetDC(nullptr), nullptr);
}

} // namespace
