// Real windows: Qt events arrive as window messages, placements round-trip,
// and window work asked from other threads runs on the GUI thread.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "platform/base/modal.h"
#include "platform/ui/guithread.h"
#include "platform/ui/modalpresenter.h"
#include "platform/ui/wnd.h"
#include "platform/ui/tests/uitestsupport.h"

namespace {

using namespace win;

// Drives real Qt widgets through the window layer and checks what comes out as messages,
// placements and cross-thread work. RecordingWnd notes the size and close messages it gets, and
// its allowClose switch decides whether a close request ends the window. The other cases use plain
// windows: they change the widget or call the window functions, let the event loop run through
// PumpGui, then compare state. The thread cases start a worker and show that its request takes
// effect only while the GUI thread pumps.
class RecordingWnd : public CWnd {
public:
    // The map is a function static: built on the first call and shared by all instances, which
    // works because it holds member pointers and no object.
    const MessageMap* GetMessageMap() const override {
        static const MessageMapOf<RecordingWnd> map({
            {WM_SIZE, &RecordingWnd::OnSize},
            {WM_CLOSE, &RecordingWnd::OnClose},
        });
        return &map;
    }
    LRESULT OnSize(WPARAM type, LPARAM size) {
        lastType = type;
        // WM_SIZE carries the width in the low word of lParam and the height in the high word;
        // only the width is kept.
        lastWidth = LOWORD(static_cast<std::uintptr_t>(size));
        ++sizes;
        return 0;
    }
    LRESULT OnClose(WPARAM, LPARAM) {
        ++closes;
        // Handling the message without destroying the window is what refuses the close, so with
        // allowClose false the window stays.
        if (allowClose)
            DestroyWindow();
        return 0;
    }
    // SIZE_RESTORED is 0, so the field starts at another value; otherwise the check would pass
    // with no message received.
    WPARAM lastType = 99;
    int lastWidth = 0;
    int sizes = 0;
    int closes = 0;
    bool allowClose = false;
};

TEST(Wnd, QtEventsArriveAsMessagesAndCloseIsTheWindowsChoice) {
    hrbl::testing::EnsureGuiApp();
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel, "HrblTestWindow"));
    wnd.GetWidget()->resize(320, 200);
    wnd.ShowWindow(SW_SHOW);
    // Waits for the width and not for a first size message, as more than one size may be reported
    // before 320 arrives.
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return wnd.lastWidth == 320; }));
    EXPECT_EQ(wnd.lastType, SIZE_RESTORED);

    wnd.GetWidget()->close(); // refused: the handler keeps the window
    EXPECT_EQ(wnd.closes, 1);
    EXPECT_TRUE(IsWindow(wnd.m_hWnd));
    EXPECT_EQ(FindWindow("HrblTestWindow", nullptr), wnd.m_hWnd);

    wnd.allowClose = true;
    // Copied before the close, because the old handle value is needed to ask about the window once
    // it is destroyed.
    HWND hwnd = wnd.m_hWnd;
    wnd.GetWidget()->close();
    EXPECT_EQ(wnd.closes, 2);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(FindWindow("HrblTestWindow", nullptr), nullptr);
}

TEST(Wnd, PlacementRoundTrips) {
    hrbl::testing::EnsureGuiApp();
    CWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel));
    wnd.ShowWindow(SW_SHOW);
    struct Case {
        UINT showCmd;
        RECT normal;
    };
    // The normal rectangles are 800 by 600 and 400 by 300. The maximized case shows that the
    // normal rectangle is kept apart from the size the window has on the screen.
    const Case cases[] = {
        {SW_SHOWNORMAL, {10, 20, 810, 620}},
        {SW_SHOWMAXIMIZED, {30, 40, 430, 340}},
    };
    for (const Case& c : cases) {
        WINDOWPLACEMENT in{sizeof(WINDOWPLACEMENT), 0, c.showCmd, {-1, -1}, {-1, -1}, c.normal};
        ASSERT_TRUE(SetWindowPlacement(wnd.m_hWnd, &in));
        // The condition is never met, so this runs the event loop until the bound passes and lets
        // pending window changes settle.
        hrbl::testing::PumpGui([] { return false; }, 50);
        WINDOWPLACEMENT out{};
        ASSERT_TRUE(GetWindowPlacement(wnd.m_hWnd, &out));
        // Three 4-byte fields, two points of 8 bytes and a rectangle of 16 make 12 + 16 + 16 = 44.
        EXPECT_EQ(out.length, 44u);
        EXPECT_EQ(out.showCmd, c.showCmd);
        EXPECT_EQ(out.rcNormalPosition.left, c.normal.left);
        EXPECT_EQ(out.rcNormalPosition.top, c.normal.top);
        EXPECT_EQ(out.rcNormalPosition.right, c.normal.right);
        EXPECT_EQ(out.rcNormalPosition.bottom, c.normal.bottom);
    }
}

// Restoring a window whose normal size is larger than the screen (taken
// while it could not be smaller) fits it into the work area; the restore of
// a second instance's hand-over left the lower part of the screen bare.
TEST(Wnd, ARestoredWindowLargerThanTheScreenIsMadeToFit) {
    hrbl::testing::EnsureGuiApp();
    CWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel));
    QWidget* w = wnd.GetWidget();
    const QRect area = w->screen()->availableGeometry();
    struct Case {
        const char* name;
        QRect normal;
        bool maximizedFirst;
        int showCmd;
    };
    // The first case is too wide only, by 6, the second too tall only, by 80, and the third
    // exceeds the area by 100 both ways.
    const Case cases[] = {
        {"maximized, wider", QRect(area.x() + 1, area.y() + 19, area.width() + 6, area.height() / 2), true, SW_SHOWNORMAL},
        {"maximized, taller", QRect(area.x() + 40, area.y() + 30, area.width() / 2, area.height() + 80), true, SW_RESTORE},
        {"normal, larger", QRect(area.x() - 50, area.y(), area.width() + 100, area.height() + 100), false, SW_SHOWNORMAL},
    };
    for (const Case& c : cases) {
        w->showNormal();
        w->setMinimumSize(c.normal.size()); // as the bars' start sizes hold it
        w->setGeometry(c.normal);
        if (c.maximizedFirst)
            w->showMaximized();
        hrbl::testing::PumpGui([] { return false; }, 50);
        // The minimum is lifted before the restore; while it stands, Qt would not let the window
        // shrink enough to fit.
        w->setMinimumSize(0, 0);
        wnd.ShowWindow(c.showCmd);
        hrbl::testing::PumpGui([] { return false; }, 50);
        EXPECT_FALSE(w->isMaximized()) << c.name;
        EXPECT_TRUE(area.contains(w->frameGeometry())) << c.name;
        // A window shrunk to almost nothing would also lie inside the area, so the width needs a
        // lower bound.
        EXPECT_GT(w->width(), area.width() / 3) << c.name;
    }
    // A window that fits keeps its place and size.
    const QRect fits(area.x() + 10, area.y() + 20, area.width() / 2, area.height() / 2);
    w->setGeometry(fits);
    w->showMaximized();
    hrbl::testing::PumpGui([] { return false; }, 50);
    wnd.ShowWindow(SW_SHOWNORMAL);
    hrbl::testing::PumpGui([] { return false; }, 50);
    EXPECT_EQ(w->geometry(), fits);
}

TEST(Wnd, CaptionFlashFromAnotherThreadRunsOnTheGuiThread) {
    hrbl::testing::EnsureGuiApp();
    CWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel));
    // The counter may already stand above zero from earlier flashes, so the checks are relative to
    // this value.
    int before = FlashCount();
    HWND hwnd = wnd.m_hWnd;
    std::thread watcher([hwnd] {
        FlashWindow(hwnd, TRUE);
        FlashWindow(hwnd, FALSE);
    });
    // The GUI thread is blocked here and pumps nothing, so the join can only return if FlashWindow
    // queues its work without waiting for it.
    watcher.join();
    EXPECT_EQ(FlashCount(), before); // nothing ran on the watcher
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return FlashCount() == before + 2; }));

    // A flash for a window that is gone by the time it runs does nothing.
    std::thread late([hwnd] { FlashWindow(hwnd, TRUE); });
    late.join();
    // No events were pumped since the request was made, so it is still pending when the window
    // goes.
    wnd.DestroyWindow();
    hrbl::testing::PumpGui([] { return false; }, 50);
    EXPECT_EQ(FlashCount(), before + 2);
}

TEST(Wnd, MessageBoxOfAnotherThreadIsShownOnTheGuiThread) {
    hrbl::testing::EnsureGuiApp();
    modal_testing::SetStrict(false);
    InstallWidgetModalPresenter();
    std::atomic<bool> shownOnGui{false};
    // Answers the box once it is up: its loop runs on the GUI thread.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shownOnGui = box->thread() == QApplication::instance()->thread() && IsGuiThread();
            box->button(QMessageBox::No)->click();
        }
    });
    poll.start(10);
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    std::thread engine([&] {
        answer = MessageBox(nullptr, "Stop the transfer?", "Harborline", MB_YESNO);
        done = true;
    });
    // The worker stays inside MessageBox until the box is answered, and the box needs this
    // thread's event loop. Joining before done is set would leave both threads waiting for each
    // other.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return done.load(); }));
    engine.join();
    EXPECT_TRUE(shownOnGui.load());
    EXPECT_EQ(answer.load(), IDNO);
    // Taken out again so that later tests do not run with this presenter.
    SetModalPresenter(nullptr);
}

} // namespace
