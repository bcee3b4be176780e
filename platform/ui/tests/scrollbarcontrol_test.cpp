// The "scrollbar" child control: made by class name, set and read with
// SB_CTL, the user's actions sent to the parent with the bar's handle, and
// gone with its parent.
#include <vector>

#include <gtest/gtest.h>
#include <QScrollBar>
#include <QWidget>

#include "platform/ui/scrollbarcontrol.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/wnd.h"

namespace {

using namespace win;

class Parent : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_VSCROLL || message == WM_HSCROLL)
            seen.push_back({message, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
        return CWnd::WindowProc(message, wParam, lParam);
    }
    struct Seen {
        UINT message;
        UINT code;
        int position;
        HWND bar;
    };
    std::vector<Seen> seen;
};

TEST(ScrollBarControl, TellsItsParentAndKeepsTheOwnersPosition) {
    hrbl::testing::EnsureGuiApp();
    Parent parent;
    parent.Attach(new QWidget, WindowKind::TopLevel);
    parent.GetWidget()->resize(200, 200);
    HWND bar = CreateWindowExA(0, "ScrollBar", nullptr, WS_CHILD | WS_VISIBLE | SBS_VERT, 180, 0, 20, 180,
                               parent.m_hWnd, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(43043)), nullptr,
                               nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetDlgItem(parent.m_hWnd, 43043), bar);
    EXPECT_EQ(GetDlgCtrlID(bar), 43043);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_POS, 0, 20, 0, 25, 0};
    // A position past the range is kept inside it.
    EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &info, TRUE), 20);
    info = SCROLLINFO{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 4, 0};
    EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &info, TRUE), 4);
    auto* slider = qobject_cast<QScrollBar*>(CWnd::FromHandle(bar)->GetWidget());
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->orientation(), Qt::Vertical);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    ASSERT_EQ(parent.seen.size(), 2u);
    EXPECT_EQ(parent.seen[0].message, WM_VSCROLL);
    EXPECT_EQ(parent.seen[0].code, SB_PAGEDOWN);
    EXPECT_EQ(parent.seen[0].bar, bar);
    EXPECT_EQ(parent.seen[1].code, SB_LINEUP);
    // The owner did not move the bar: it still shows 4.
    SCROLLINFO now{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &now));
    EXPECT_EQ(now.nPos, 4);
    EXPECT_EQ(slider->value(), 4);
    // The bars of a window are not the control's.
    EXPECT_FALSE(GetScrollInfo(parent.m_hWnd, SB_CTL, &now));
    parent.DestroyWindow();
    EXPECT_FALSE(IsScrollBarControl(bar));
    EXPECT_FALSE(GetScrollInfo(bar, SB_CTL, &now));
}

} // namespace
