// Frames and their bars: status panes by id, toolbar labels, rebar bands,
// docking bars whose layout survives into a second frame, tray icons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "platform/base/winapp.h"
#include "platform/ui/controlbars.h"
#include "platform/ui/framewnd.h"
#include "platform/ui/shellnotify.h"
#include "platform/ui/sizingcontrolbar.h"
#include "platform/ui/splitter.h"
#include "platform/ui/tests/uitestsupport.h"

namespace {

using namespace win;

// Made on the first call and never deleted, so the one application object lasts until the process
// ends. Its registry key and profile name belong to these tests.
CWinApp& ProfileApp() {
    static CWinApp* app = [] {
        auto* a = new CWinApp("FrameTest");
        a->SetRegistryKey("HarborlineTests");
        a->m_pszProfileName = "FrameTest";
        return a;
    }();
    return *app;
}

// Records commands instead of acting on them. The end of a menu loop is recognized by
// kMenuClosedItem together with a null menu, so ordinary item selections are not counted.
class Frame : public CFrameWnd {
public:
    BOOL OnCommand(UINT id) override {
        commands.push_back(id);
        return TRUE;
    }
    void OnMenuSelect(UINT id, UINT, QMenu* menu) override {
        if (id == kMenuClosedItem && !menu)
            ++menuEnds;
    }
    std::vector<UINT> commands;
    int menuEnds = 0;
};

// A popup tracked until it closes: with TPM_RETURNCMD the chosen command
// comes back and nothing is posted; every track ends its menu loop, as the
// status pane's prompt waits for.
TEST(TrackPopupMenu, ReturnsTheChosenCommandOrPostsItAndEndsTheMenu) {
    hrbl::testing::EnsureGuiApp();
    Frame frame;
    ASSERT_TRUE(frame.Create(nullptr, "popups"));
    struct Case {
        UINT flags;
        const char* choose; // null: closed without a choice
        UINT result;
        std::vector<UINT> posted;
    };
    // With TPM_RETURNCMD the result is the chosen id, 12 for "&Two", or 0 when the menu closes
    // without a choice, and nothing is posted. Without the flag the result is just TRUE and id 11
    // arrives as a command.
    const Case cases[] = {
        {TPM_RETURNCMD | TPM_RIGHTBUTTON, "&Two", 12, {}},
        {TPM_RETURNCMD, nullptr, 0, {}},
        {0, "&One", TRUE, {11}},
    };
    for (const Case& c : cases) {
        frame.commands.clear();
        frame.menuEnds = 0;
        QMenu* menu = frame.BuildPopup({{11, "&One", {}}, {12, "&Two", {}}}, frame.MainWindow());
        // TrackPopupMenu does not return until the menu closes, so the choice has to be scheduled
        // beforehand and runs inside the menu's own loop. The captured locals are still alive
        // then, because the loop is inside this round.
        QTimer::singleShot(50, [&] {
            auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!open)
                return;
            if (!c.choose) {
                open->close();
                return;
            }
            // The item is made active first, as Return triggers whichever action is active. The
            // texts are compared with their marks, as BuildPopup was given them.
            for (QAction* action : open->actions())
                if (action->text() == c.choose)
                    open->setActiveAction(action);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(open, &press);
        });
        EXPECT_EQ(frame.TrackPopupMenu(menu, c.flags, POINT{20, 20}), c.result) << c.flags;
        // The condition is never true, so this pumps for the whole time. A posted command gets its
        // chance to arrive, and in the TPM_RETURNCMD cases one that should not exist would show
        // up.
        hrbl::testing::PumpGui([] { return false; }, 50);
        EXPECT_EQ(frame.commands, c.posted) << c.flags;
        EXPECT_EQ(frame.menuEnds, 1) << c.flags;
        delete menu;
    }
    frame.DestroyWindow();
}

TEST(StatusBar, PanesAreFoundByIdAndKeepTheirInfo) {
    hrbl::testing::EnsureGuiApp();
    Frame frame;
    ASSERT_TRUE(frame.Create(nullptr, "t"));
    CStatusBar status;
    ASSERT_TRUE(status.Create(&frame));
    const UINT ids[] = {ID_SEPARATOR, 10122};
    ASSERT_TRUE(status.SetIndicators(ids, 2));
    EXPECT_EQ(status.CommandToIndex(10122), 1);
    EXPECT_EQ(status.CommandToIndex(4), -1);
    status.SetPaneInfo(1, 10122, SBPS_NORMAL, 400);
    // style starts at 1 so that reading SBPS_NORMAL back proves that GetPaneInfo wrote it.
    UINT id = 0, style = 1;
    int width = 0;
    status.GetPaneInfo(1, id, style, width);
    EXPECT_EQ(id, 10122u);
    EXPECT_EQ(style, SBPS_NORMAL);
    EXPECT_EQ(width, 400);
    EXPECT_TRUE(status.SetPaneText(1, "Cached"));
    EXPECT_EQ(status.GetPaneText(1), "Cached");
    // Two panes have indexes 0 and 1, so 2 is just past the end and is refused.
    EXPECT_FALSE(status.SetPaneText(2, "x"));
    // Nothing here registers the bar by hand: Create made it known to the frame under the standard
    // status bar id.
    EXPECT_EQ(frame.GetControlBar(AFX_IDW_STATUS_BAR), &status);
}

// Fixed panes get their width while there is room, the stretching pane the
// rest; the main window splits its bar into two halves this way.
TEST(StatusBar, FixedPanesGetTheirWidthBesideTheStretchingPane) {
    hrbl::testing::EnsureGuiApp();
    struct Case {
        UINT style0;
        int width0, width1;
        int expected0, expected1;
    };
    // In a frame 800 wide, the first case leaves the stretching pane 800 - 60 = 740, whatever its
    // own width of 1 says. In the second, two fixed panes of 400 fill the bar exactly.
    for (const Case& c : {Case{SBPS_STRETCH | SBPS_NOBORDERS, 1, 60, 740, 60}, Case{0, 400, 400, 400, 400}}) {
        SCOPED_TRACE(c.width1);
        Frame frame;
        ASSERT_TRUE(frame.Create(nullptr, "t"));
        CStatusBar status;
        ASSERT_TRUE(status.Create(&frame));
        const UINT ids[] = {ID_SEPARATOR, 10122};
        ASSERT_TRUE(status.SetIndicators(ids, 2));
        // Margins and spacing would take pixels away from the panes, and the widths expected above
        // add up to the full 800.
        status.Bar()->setContentsMargins(0, 0, 0, 0);
        status.Bar()->layout()->setContentsMargins(0, 0, 0, 0);
        status.Bar()->layout()->setSpacing(0);
        status.SetPaneInfo(0, ID_SEPARATOR, c.style0, c.width0);
        status.SetPaneInfo(1, 10122, SBPS_NORMAL, c.width1);
        status.SetPaneText(0, "12 object(s) ");
        status.SetPaneText(1, "4.00 GB");
        frame.MainWindow()->resize(800, 600);
        frame.ShowWindow(SW_SHOW);
        // Widths are settled only when the layout runs after the frame is shown, so the test waits
        // for a real one before it measures.
        ASSERT_TRUE(hrbl::testing::PumpGui([&] { return status.PaneLabel(1)->width() > 0; }))
            << "the second pane is squeezed away";
        EXPECT_NEAR(status.PaneLabel(0)->width(), c.expected0, 12);
        EXPECT_NEAR(status.PaneLabel(1)->width(), c.expected1, 12);
    }
}

TEST(ToolBar, ButtonsPostTheirCommandAndShowLabelsAsAsked) {
    hrbl::testing::EnsureGuiApp();
    Frame frame;
    ASSERT_TRUE(frame.Create(nullptr, "t"));
    CToolBar bar;
    ASSERT_TRUE(bar.CreateEx(&frame, TBSTYLE_FLAT | TBSTYLE_LIST, CBRS_TOP, 43033));
    // The last field of each button below is an index into this pool, so the buttons get "Connect"
    // and "Stop", and entry 0 stays empty.
    bar.SetTextPool({"", "Connect", "Stop"});
    ASSERT_TRUE(bar.AddButtons({{0, 43104, TBSTATE_ENABLED, BTNS_BUTTON, 1}, {1, 43656, TBSTATE_ENABLED, BTNS_BUTTON, 2}}));
    // TBSTYLE_LIST is what puts the text beside the icon. SetLabels then overrides that choice on
    // the living bar.
    EXPECT_EQ(bar.Bar()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(bar.GetButtonText(1), "Stop");
    bar.SetLabels(ToolbarLabels::None);
    EXPECT_EQ(bar.Bar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    bar.SetButtonWidth(30, 30);
    frame.ShowWindow(SW_SHOW);
    frame.MainWindow()->addToolBar(bar.Bar());
    // The click only posts its command, so the frame sees it after the loop has run. The second
    // action must bring the second button's id.
    bar.Bar()->actions().at(1)->trigger();
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return frame.commands.size() == 1; }));
    EXPECT_EQ(frame.commands.at(0), 43656u);
    EXPECT_EQ(bar.Bar()->widgetForAction(bar.Bar()->actions().at(0))->width(), 30);
}

TEST(ReBar, BandsMoveAndGoByIndex) {
    hrbl::testing::EnsureGuiApp();
    Frame frame;
    ASSERT_TRUE(frame.Create(nullptr, "t"));
    CReBar rebar;
    ASSERT_TRUE(rebar.Create(&frame, RBS_BANDBORDERS, CBRS_TOP));
    CToolBar a, b, c;
    for (auto [bar, id] : {std::pair{&a, 1u}, {&b, 2u}, {&c, 3u}}) {
        ASSERT_TRUE(bar->CreateEx(&frame, TBSTYLE_FLAT, CBRS_TOP, id));
        REBARBANDINFO band;
        band.child = bar;
        band.wID = id;
        // The widths are 100, 200 and 300, so a band can still be told by its width after it has
        // moved.
        band.cx = 100 * static_cast<int>(id);
        ASSERT_TRUE(rebar.InsertBand(-1, band));
    }
    // The order 1, 2, 3 becomes 3, 1, 2: the moved band goes in at the front and the others shift
    // up, which puts id 2 at index 2.
    ASSERT_TRUE(rebar.MoveBand(2, 0));
    EXPECT_EQ(rebar.GetBandInfo(0).wID, 3u);
    EXPECT_EQ(rebar.GetBandInfo(1).wID, 1u);
    EXPECT_EQ(rebar.IdToIndex(2), 2);
    // Takes out id 1 and leaves 3, 2, so index 1 now holds the band of width 200. An index past
    // the end, as in the last move, is refused.
    ASSERT_TRUE(rebar.DeleteBand(1));
    EXPECT_EQ(rebar.GetBandCount(), 2);
    EXPECT_EQ(rebar.GetBandInfo(1).cx, 200);
    EXPECT_FALSE(rebar.MoveBand(0, 5));
}

// Builds the same starting layout each time, so whatever differs in a second frame comes from the
// loaded state. The frame is declared before the bars and so outlives them, as members are
// destroyed in reverse order.
struct DockedFrame {
    explicit DockedFrame() {
        frame.Create(nullptr, "docks");
        frame.EnableDocking(CBRS_ALIGN_ANY);
        left.Create("Left", &frame, 0xE821);
        right.Create("Right", &frame, 0xE825);
        queue.Create("Queue", &frame, 0xE823);
        for (CSizingControlBar* bar : {&left, &right, &queue})
            bar->EnableDocking(CBRS_ALIGN_ANY);
        frame.DockControlBar(&right, AFX_IDW_DOCKBAR_TOP);
        // Needs its neighbour docked already, so the right bar goes to the top first and the left
        // one is then placed beside it.
        frame.DockControlBarLeftOf(&left, &right);
        frame.DockControlBar(&queue, AFX_IDW_DOCKBAR_LEFT);
        frame.MainWindow()->resize(800, 600);
        frame.ShowWindow(SW_SHOW);
    }
    Frame frame;
    CSizingControlBar left, right, queue;
};

TEST(SizingControlBar, LayoutSurvivesIntoASecondFrame) {
    hrbl::testing::EnsureGuiApp();
    // Called for its effect alone: the application object with its profile has to exist before bar
    // states are saved.
    ProfileApp();
    {
        // Lives in its own block, so this frame and its bars are gone before the second set is
        // built with the same ids.
        DockedFrame first;
        QMainWindow* w = first.frame.MainWindow();
        EXPECT_EQ(w->dockWidgetArea(first.left.Dock()), Qt::TopDockWidgetArea);
        EXPECT_EQ(w->dockWidgetArea(first.queue.Dock()), Qt::LeftDockWidgetArea);
        hrbl::testing::PumpGui([] { return false; }, 50);
        EXPECT_LT(first.left.Dock()->x(), first.right.Dock()->x()); // left of its neighbour
        // Hidden on purpose: a new DockedFrame shows this bar, so finding it hidden later can only
        // come from the saved state.
        first.frame.ShowControlBar(&first.queue, FALSE, FALSE);
        first.frame.SaveBarState("DockBars");
        CSizingControlBar::GlobalSaveState(&first.frame, "DockBars");
    }
    DockedFrame second;
    // Reading the entries applies nothing, which is why the queue bar is still visible below until
    // LoadBarState runs.
    std::vector<BarStateEntry> entries;
    ASSERT_TRUE(second.frame.ReadBarState("DockBars", entries));
    // Both top bars must be listed under the top dock bar, but either order of their ids is
    // accepted.
    bool topHoldsBoth = false;
    for (const BarStateEntry& e : entries)
        if (e.barId == AFX_IDW_DOCKBAR_TOP)
            topHoldsBoth = e.dockedIds == std::vector<UINT>{0xE821, 0xE825} ||
                           e.dockedIds == std::vector<UINT>{0xE825, 0xE821};
    EXPECT_TRUE(topHoldsBoth);
    EXPECT_TRUE(second.queue.IsVisible());
    // Loading mirrors saving: the frame's bar state first, then the sizing bars' own state under
    // the same name.
    ASSERT_TRUE(second.frame.LoadBarState("DockBars"));
    CSizingControlBar::GlobalLoadState(&second.frame, "DockBars");
    EXPECT_FALSE(second.queue.IsVisible());
    EXPECT_TRUE(second.left.IsVisible());
    EXPECT_FALSE(second.frame.LoadBarState("NoSuchLayout"));
}

TEST(SizingControlBar, HoldsAPlaceholderUntilItsViewComes) {
    hrbl::testing::EnsureGuiApp();
    Frame frame;
    ASSERT_TRUE(frame.Create(nullptr, "t"));
    CSizingControlBar bar;
    ASSERT_TRUE(bar.Create("FTP Folders", &frame, 0xE825));
    EXPECT_EQ(bar.Dock()->windowTitle(), "FTP Folders");
    ASSERT_NE(bar.Content(), nullptr);
    EXPECT_EQ(bar.Content()->objectName(), "placeholder");
    // The size is set as a plain field, and ApplyMinimumSizes carries it over to the content
    // widget.
    bar.m_szMinHorz = {400, 332};
    bar.ApplyMinimumSizes();
    EXPECT_EQ(bar.Content()->minimumSize(), QSize(400, 332));
}

TEST(Splitter, PanesKeepTheirColumns) {
    hrbl::testing::EnsureGuiApp();
    CSplitterWnd splitter;
    ASSERT_TRUE(splitter.CreateStatic(nullptr, 1, 2));
    auto* right = new QWidget;
    // The second column is filled while the first has had no pane set. The pane must still be
    // found under the column it was given and not slide to the front.
    ASSERT_TRUE(splitter.SetPane(0, 1, right));
    EXPECT_EQ(splitter.GetPane(0, 1), right);
    // Two columns have indexes 0 and 1, so 2 is refused. The rejected widget was created as a
    // child of the splitter's widget and is freed with it.
    EXPECT_FALSE(splitter.SetPane(0, 2, new QWidget(splitter.GetWidget())));
    splitter.SetSplitterBarWidth(5);
    // Panes form one row or one column, so a grid of two by two is refused.
    EXPECT_FALSE(splitter.CreateStatic(nullptr, 2, 2));
    // Created without a parent, so the test has to delete the widget. The panes are its children
    // and go with it.
    delete splitter.GetWidget();
}

// The map sends WM_USER, the callback message the test registers for its icon, to OnTray. The
// second parameter carries the mouse message, which is the part worth keeping.
class TrayWnd : public CWnd {
public:
    const MessageMap* GetMessageMap() const override {
        static const MessageMapOf<TrayWnd> map({{WM_USER, &TrayWnd::OnTray}});
        return &map;
    }
    LRESULT OnTray(WPARAM, LPARAM mouse) {
        clicks.push_back(static_cast<UINT>(mouse));
        return 1;
    }
    std::vector<UINT> clicks;
};

TEST(ShellNotify, IconsComeAndGoAndReportClicks) {
    hrbl::testing::EnsureGuiApp();
    TrayWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel));
    NOTIFYICONDATA data;
    data.hWnd = wnd.m_hWnd;
    data.uID = 900;
    // The flags say which fields count: the callback message and the tip here, with no icon set.
    // The window and uID together identify the icon in the later calls.
    data.uFlags = NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = WM_USER;
    std::snprintf(data.szTip, sizeof data.szTip, "Harborline");

    SetNotificationAreaOverride(0); // a desktop without a notification area
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data));
    SetNotificationAreaOverride(1);
    // The test compares with the count from before, so it does not depend on how many icons exist
    // already.
    int before = NotificationIconCount();
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    // The same window and id cannot be added twice, while changing the existing icon works.
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data));
    EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &data));
    ASSERT_TRUE(SimulateNotificationClick(wnd.m_hWnd, 900, WM_LBUTTONDBLCLK));
    // The click reaches the window through the event loop, so it is waited for and not read at
    // once.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return wnd.clicks.size() == 1; }));
    EXPECT_EQ(wnd.clicks.at(0), WM_LBUTTONDBLCLK);
    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_EQ(NotificationIconCount(), before);
    // The icon is already gone, so a second delete reports failure.
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &data));
    SetNotificationAreaOverride(-1);
}

} // namespace
