// The main window: its default layout (kept as a screenshot), what survives
// a restart, the title, placement values, the tray and the status panes.
#include <filesystem>

#include <QDockWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include "core/mainframe.h"
#include "core/tests/mainframetestsupport.h"
#include "tests/support/testenv.h"

namespace {

// Looks a dock up by its visible title and returns the first match, or nullptr when no dock has
// that title, so callers check the result before using it.
QDockWidget* DockTitled(CMainFrame& frame, const char* title) {
    for (QDockWidget* dock : frame.MainWindow()->findChildren<QDockWidget*>())
        if (dock->windowTitle() == title)
            return dock;
    return nullptr;
}

TEST_F(MainFrameTest, DefaultLayoutShowsMenusToolbarStatusBarAndThreeBars) {
    auto frame = ShownFrame();
    QMainWindow* window = frame->MainWindow();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(frame->GetClassName(), "Harborline");
    // The global has to hold this frame's own handle, not one left over from a frame of an earlier
    // test.
    EXPECT_EQ(g_hMainWnd, frame->m_hWnd);

    // The texts are split by visibility so that a menu that wrongly appears or disappears fails
    // one of the two list checks. The lists are joined again below for the letter check.
    QStringList menus, hidden;
    for (QAction* action : window->menuBar()->actions())
        (action->isVisible() ? menus : hidden) << action->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Edit", "&View", "F&TP", "&Queue", "Lo&cal", "Too&ls", "&Window", "&Help"}));
    // Shown while an image window is active; its letter is its own too.
    EXPECT_EQ(hidden, QStringList({"&Image"}));
    menus << hidden;
    // Alt and a letter opens exactly one menu.
    QStringList letters;
    for (const QString& menu : menus) {
        const qsizetype amp = menu.indexOf('&');
        ASSERT_GE(amp, 0) << menu.toStdString();
        // The letter follows the ampersand: "F&TP" has it at index 1 and gives "t", "Lo&cal" at
        // index 2 and gives "c". Lower case is used because Alt shortcuts ignore case.
        const QString letter = menu.mid(amp + 1, 1).toLower();
        EXPECT_FALSE(letters.contains(letter)) << menu.toStdString() << " shares its letter";
        letters << letter;
    }
    EXPECT_EQ(frame->m_wndToolBar.GetButtonCount(), 10);
    EXPECT_EQ(frame->m_wndToolBar.GetButtonText(1), "Connect");
    EXPECT_TRUE(frame->m_wndToolBar.IsWindowVisible());
    EXPECT_TRUE(window->statusBar()->isVisible());
    EXPECT_EQ(frame->m_wndStatusBar.GetCount(), 2);

    QDockWidget* folders = DockTitled(*frame, "Folders");
    QDockWidget* ftp = DockTitled(*frame, "FTP Folders");
    QDockWidget* queue = DockTitled(*frame, "FTP Windows");
    // An assertion rather than an expectation, because the lines below dereference all three
    // pointers.
    ASSERT_TRUE(folders && ftp && queue);
    for (QDockWidget* dock : {folders, ftp, queue})
        EXPECT_TRUE(dock->isVisible()) << dock->windowTitle().toStdString();
    EXPECT_EQ(window->dockWidgetArea(folders), Qt::TopDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(ftp), Qt::TopDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(queue), Qt::LeftDockWidgetArea);
    // Both docks share the top area, so comparing x proves their order from left to right.
    EXPECT_LT(folders->x(), ftp->x());
    // Until the views exist the bars hold empty views.
    EXPECT_EQ(frame->m_wndFtpBar.Content()->objectName(), "placeholder");

    // grab() renders the window into a pixmap. Saving it to the test's own folder must succeed,
    // while the copy into the artifacts folder may fail without failing the test.
    QPixmap shot = window->grab();
    ASSERT_FALSE(shot.isNull());
    std::string path = hrbl::testing::TestPath("mainwindow.png");
    ASSERT_TRUE(shot.save(QString::fromStdString(path)));
    // The error_code overloads keep a folder that can't be made or written from throwing.
    std::error_code ec;
    std::filesystem::create_directories(HRBL_TEST_ARTIFACTS, ec);
    if (!ec)
        std::filesystem::copy_file(path, std::string(HRBL_TEST_ARTIFACTS) + "/mainwindow.png",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    // The bars drew something other than one flat colour.
    QImage image = shot.toImage();
    QRgb first = image.pixel(0, 0);
    bool varied = false;
    // Samples every seventh pixel both ways and stops at the first one that differs from the
    // corner. An image of 1200 by 900 needs at most 172 times 129 reads.
    for (int y = 0; y < image.height() && !varied; y += 7)
        for (int x = 0; x < image.width() && !varied; x += 7)
            varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied);

    // The first start saved the default layout.
    EXPECT_EQ(TheApp().GetProfileInt("Default", "start", 0), 1u);
    std::vector<win::BarStateEntry> entries;
    EXPECT_TRUE(frame->ReadBarState("Defaultbar", entries));
    EXPECT_TRUE(frame->VerifyBarState("DockBars"));
    EXPECT_EQ(frame->m_wndQueueBar.m_szMinHorz.cy, 32); // reset after the first show
}

// Closes one frame and opens a second. The inner scope destroys the first frame completely, so the
// second can learn the placement, bar state and toolbar type only from what was saved.
TEST_F(MainFrameTest, PlacementLayoutAndToolbarTypeSurviveARestart) {
    {
        auto frame = ShownFrame();
        // After the length come the flags, the show command, the minimized position, the maximized
        // position and the normal rectangle as left, top, right and bottom edges.
        win::WINDOWPLACEMENT placement{sizeof placement, 0, win::SW_SHOWNORMAL, {-1, -1}, {-1, -1}, {10, 20, 1210, 920}};
        ASSERT_TRUE(win::SetWindowPlacement(frame->m_hWnd, &placement));
        frame->ShowControlBar(&frame->m_wndQueueBar, win::FALSE, win::FALSE);
        frame->m_nToolbarType = 2;
        Settle();
        frame->m_bExitRequested = 1;
        frame->OnClose();
        // The frame object outlives its window: m_hWnd can still be read, and IsWindow reports
        // that the handle is dead.
        EXPECT_FALSE(win::IsWindow(frame->m_hWnd));
    }
    // The ten saved numbers are the structure's fields in order, without its length: flags 0, show
    // command 1, the two positions, then the four edges.
    EXPECT_EQ(Profile("Frame", "Window Placement"), "0,1,-1,-1,-1,-1,10,20,1210,920");
    // The default of 7 tells a missing entry from a stored 0, which stands for the hidden bar.
    EXPECT_EQ(TheApp().GetProfileInt("Default", "Output Bar", 7), 0u);

    auto second = ShownFrame();
    EXPECT_EQ(second->m_nToolbarType, 2);
    EXPECT_FALSE(second->MainWindow()->isMaximized());
    QRect g = second->MainWindow()->geometry();
    // The saved rectangle holds edges while QRect takes a size: 1210 - 10 = 1200 wide and 920 - 20
    // = 900 high.
    EXPECT_EQ(g, QRect(10, 20, 1200, 900));
    EXPECT_FALSE(second->m_wndQueueBar.IsVisible());
    EXPECT_TRUE(second->m_wndFtpBar.IsVisible());
}

// The bars' starting widths must not push the window wider than its saved size. On a screen 800
// wide the window gets 600 and a saved right edge of 610, while two bars of half a screen would
// ask for 800.
TEST_F(MainFrameTest, APlacementNarrowerThanTheTwoTopBarsKeepsItsWidth) {
    // The top bars start at half the screen each; the saved width is less.
    const int width = win::GetSystemMetricsScreenWidth() * 3 / 4;
    const std::string saved = "0,1,-1,-1,-1,-1,10,20," + std::to_string(10 + width) + ",420";
    TheApp().WriteProfileString("Frame", "Window Placement", saved.c_str());
    auto frame = ShownFrame();
    // Pending events run before the geometry is read, so a late layout pass that widened the
    // window would be caught.
    Settle();
    EXPECT_EQ(frame->MainWindow()->geometry(), QRect(10, 20, width, 400));
}

// The saved value is valid and asks for a normal window of 800 by 600. Only the show command
// passed at start can therefore be the reason for the maximized window.
TEST_F(MainFrameTest, ShowCommandMaximizedIgnoresTheSavedPlacement) {
    TheApp().WriteProfileString("Frame", "Window Placement", "4,1,-1,-1,-8,-8,10,20,810,620");
    auto frame = ShownFrame(win::SW_SHOWMAXIMIZED);
    EXPECT_TRUE(frame->MainWindow()->isMaximized());
}

// Works on the profile functions without a frame or the fixture, so it prepares the application,
// registry key and profile name itself before the first value is written.
TEST(WindowPlacementValue, ExactlyTenNumbers) {
    hrbl::testing::EnsureGuiApp();
    TheApp().SetRegistryKey("Orvane");
    TheApp().m_pszProfileName = "Harborline";
    struct Case {
        const char* text;
        bool ok;
    };
    // The refused values have too few numbers, none, eleven instead of ten, a stray character
    // after the last number, and a first field that is no number.
    const Case cases[] = {
        {"4,1,-1,-1,-8,-8,10,20,810,620", true},
        {"1,2,3,4", false},
        {"", false},
        {"1,1,1,1,1,1,1,1,1,1,1", false},
        {"1,1,1,1,1,1,1,1,1,1x", false},
        {"a,1,1,1,1,1,1,1,1,1", false},
    };
    for (const Case& c : cases) {
        TheApp().WriteProfileString("Frame", "Window Placement", c.text);
        win::WINDOWPLACEMENT p{};
        EXPECT_EQ(ReadWindowPlacement(&p, "Frame", "Window Placement") != 0, c.ok) << c.text;
        if (c.ok) {
            // The length isn't part of the text, so the reader fills it in: three fields of 4
            // bytes, two points of 8 and a rectangle of 16 make 44.
            EXPECT_EQ(p.length, 44u);
            EXPECT_EQ(p.flags, 4u);
            EXPECT_EQ(p.showCmd, 1u);
            EXPECT_EQ(p.ptMaxPosition.x, -8);
            EXPECT_EQ(p.rcNormalPosition.left, 10);
            EXPECT_EQ(p.rcNormalPosition.bottom, 620);
            // Writing the structure back must give exactly the text that was read, so no field is
            // lost or reordered on the way.
            ASSERT_TRUE(WriteWindowPlacement(&p, "Frame", "Again"));
            EXPECT_EQ(TheApp().GetProfileString("Frame", "Again", ""), c.text);
        }
    }
}

// A value the reader refuses must not be applied in part: the frame falls back to a maximized
// window.
TEST_F(MainFrameTest, MalformedPlacementOpensMaximized) {
    TheApp().WriteProfileString("Frame", "Window Placement", "1,2,3,4");
    auto frame = ShownFrame();
    EXPECT_TRUE(frame->MainWindow()->isMaximized());
}

// The frame is made but not shown, which is enough for a title. An empty name gives the bare
// program name without brackets.
TEST_F(MainFrameTest, TitleFollowsTheDocumentName) {
    auto frame = MakeFrame();
    const std::pair<std::string, std::string> cases[] = {
        {"", "Harborline"},
        {"Report.txt", "Harborline - [Report.txt]"},
    };
    for (const auto& [name, title] : cases) {
        SetMainFrameTitle(name);
        EXPECT_EQ(frame->GetWindowText(), title);
    }
}

TEST_F(MainFrameTest, StatusPanesShareTheWidth) {
    auto frame = ShownFrame();
    // The size message is sent by hand, so the result doesn't depend on the real window: a width
    // of 800 over two panes gives 400 each.
    win::SendMessage(frame->m_hWnd, win::WM_SIZE, win::SIZE_RESTORED, win::MAKELPARAM(800, 600));
    for (int pane = 0; pane < 2; ++pane) {
        win::UINT id, style;
        int width;
        frame->m_wndStatusBar.GetPaneInfo(pane, id, style, width);
        EXPECT_EQ(width, 400);
        EXPECT_EQ(style, 0u);
        EXPECT_EQ(id, pane == 0 ? 0u : 10122u);
    }
}

TEST_F(MainFrameTest, MinimizeToTrayAndRestore) {
    // Set before the frame exists, so that the test doesn't depend on whether the desktop offers a
    // notification area.
    win::SetNotificationAreaOverride(1);
    auto frame = ShownFrame();
    win::WINDOWPLACEMENT normal{sizeof normal, 0, win::SW_SHOWNORMAL, {-1, -1}, {-1, -1}, {30, 40, 1230, 940}};
    win::SetWindowPlacement(frame->m_hWnd, &normal);
    // The command is posted, not sent, so it takes effect only once Settle() has run the queue.
    win::PostMessage(frame->m_hWnd, win::WM_COMMAND, ID_TOGGLE_TRAY, 0);
    Settle();
    ASSERT_EQ(frame->m_bTrayEnabled, 1);
    ASSERT_TRUE(frame->m_trayIcon.IsShown());

    // With the tray icon shown, a minimize turns into a hide. That may happen after the call
    // returns, hence the wait for visibility before the flags are read.
    frame->ShowWindow(win::SW_MINIMIZE);
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return !frame->MainWindow()->isVisible(); }));
    EXPECT_EQ(frame->m_bShown, 0);
    EXPECT_EQ(frame->m_bHiddenByMinimize, 1);

    // A double click on the icon brings the window back in its normal placement.
    ASSERT_TRUE(win::SimulateNotificationClick(frame->m_hWnd, 900, win::WM_LBUTTONDBLCLK));
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return frame->MainWindow()->isVisible(); }));
    EXPECT_EQ(frame->m_bShown, 1);
    EXPECT_FALSE(frame->MainWindow()->isMinimized());
    // The placement set before the minimize comes back: 1230 - 30 = 1200 wide and 940 - 40 = 900
    // high.
    EXPECT_EQ(frame->MainWindow()->geometry(), QRect(30, 40, 1200, 900));

    // With the tray on, closing hides; Exit ends.
    frame->OnClose();
    EXPECT_TRUE(win::IsWindow(frame->m_hWnd));
    EXPECT_FALSE(frame->MainWindow()->isVisible());
    win::SendMessage(frame->m_hWnd, win::WM_COMMAND, ID_APP_EXIT, 0);
    EXPECT_FALSE(win::IsWindow(frame->m_hWnd));
    // The icon must go with the window, or it would stay behind with nothing to answer its clicks.
    EXPECT_EQ(win::NotificationIconCount(), 0);
}

// The tray option and the icon are separate states: the option can be on while no icon is shown.
// Hiding depends on the icon, since without it the user would have no way back to the window.
TEST_F(MainFrameTest, WithoutANotificationAreaMinimizeStaysAMinimize) {
    win::SetNotificationAreaOverride(0);
    auto frame = ShownFrame();
    frame->OnToggleTrayIcon();
    EXPECT_EQ(frame->m_bTrayEnabled, 1);
    EXPECT_FALSE(frame->m_trayIcon.IsShown());
    frame->ShowWindow(win::SW_MINIMIZE);
    Settle();
    // Qt counts a minimized window as visible, so this tells a real minimize from a hide.
    EXPECT_TRUE(frame->MainWindow()->isVisible());
    EXPECT_EQ(frame->m_bHiddenByMinimize, 0);
    // Nothing could bring a hidden window back: closing closes.
    frame->OnClose();
    EXPECT_FALSE(win::IsWindow(frame->m_hWnd));
}

TEST_F(MainFrameTest, TrayMenuTextFollowsTheWindow) {
    auto frame = ShownFrame();
    win::CCmdUI ui;
    ui.m_nID = ID_TRAY_RESTORE;
    ASSERT_TRUE(frame->OnUpdateCommand(ui));
    EXPECT_EQ(ui.m_strText, "Hide Window");
    // Only the flag is changed and the window stays on screen, which shows that the menu text is
    // taken from m_bShown.
    frame->m_bShown = 0;
    ASSERT_TRUE(frame->OnUpdateCommand(ui));
    EXPECT_EQ(ui.m_strText, "Show Window");
}

} // namespace

namespace {

TEST_F(MainFrameTest, TheMainToolbarBandShowsItsBackground) {
    auto frame = ShownFrame();
    ASSERT_NE(g_hbmBandBack, nullptr);
    ASSERT_FALSE(g_hbmBandBack->isNull());
    QWidget* band = frame->m_wndToolBar.GetWidget();
    QImage shot = band->grab().toImage();
    // Keeps the two sampled rows apart: at the least height allowed, 9, they are rows 2 and 6.
    ASSERT_GT(shot.height(), 8);
    // The shade runs from top to bottom at the band's far end, past the buttons.
    int x = shot.width() - 3;
    EXPECT_NE(shot.pixel(x, 2), shot.pixel(x, shot.height() - 3));
}

} // namespace

namespace {

// A band too narrow for its buttons shows the chevron, whose drop-down
// lists the buttons that do not fit.
TEST_F(MainFrameTest, ANarrowWindowShowsTheToolbarChevron) {
    auto frame = ShownFrame();
    // The window is restored first, so that the new size applies to a normal window and not to a
    // maximized one.
    frame->ShowWindow(win::SW_SHOWNORMAL);
    frame->MoveWindow(0, 0, 360, 400);
    Settle();
    QToolBar* bar = frame->m_wndToolBar.Bar();
    // This is the object name Qt itself gives the toolbar's extension button. It is an internal
    // name, so a Qt that renames it would fail at the assertion below.
    QWidget* chevron = bar->findChild<QWidget*>("qt_toolbar_ext_button");
    ASSERT_NE(chevron, nullptr);
    EXPECT_TRUE(chevron->isVisible());
}

} // namespace
