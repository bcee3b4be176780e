// CMainFrame: creation, layout, placement, title, show and hide, tray and
// the frame's small system-message handlers.
#include "core/mainframe.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QDockWidget>
#include <QLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>

#include "core/aboutdlg.h"
#include "core/app.h"
#include "core/options.h"
#include "core/uiresources.h"
#include "filemanager/services.h"
#include "ftpclient/services.h"
#include "platform/base/winapp.h"
#include "platform/ui/docview.h"
#include "platform/ui/shellnotify.h"

// Runs the program's main window from creation to deletion. LoadFrame creates the window, OnCreate
// fills it with bars, menus and tray data, and OnFirstShow later restores the layout and placement
// and loads histories, trees and the queue. The bars start with large minimum sizes that shape the
// first layout and are reduced once it stands. Flags for shown, hidden by minimizing, active and
// tray enabled link the size, tray and activation handlers. The globals below give other code
// access to the frame, its status bar and shared pictures.
std::string g_pszMainWindowClass;
win::HWND g_hStatusBar = nullptr;
std::string g_szStatusText;
std::vector<QIcon>* g_himlSmallIcons = nullptr;
// Set at the start of OnCreate and cleared by the destructor, but only if it still points to the
// frame being destroyed.
CMainFrame* g_pMainFrame = nullptr;
// Both band pictures are loaded on demand by CreateMainToolbarBand and owned by these pointers
// until the frame's destructor deletes them.
QPixmap* g_hbmBandBack = nullptr;
QPixmap* g_hbmBandBack1 = nullptr;

namespace {

constexpr win::UINT kTrayIconId = 900;

// "Default" (string 111).
std::string DefaultSection() {
    return DefaultSectionName();
}

win::CWinApp& App() {
    return TheApp();
}

} // namespace

MainFrameLinks& TheMainFrameLinks() {
    // Constructed on the first call and shared by all callers, so the returned reference stays
    // valid between calls.
    static MainFrameLinks links;
    return links;
}

CMainFrame::CMainFrame() : m_trayIcon(kTrayIconId) {
    RegisterUiResources();
}

CMainFrame::~CMainFrame() {
    delete g_hbmBandBack;
    delete g_hbmBandBack1;
    // Cleared so that a frame created later loads the pictures again instead of using deleted
    // ones.
    g_hbmBandBack = g_hbmBandBack1 = nullptr;
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
}

const win::MessageMap* CMainFrame::GetMessageMap() const {
    using F = CMainFrame;
    // The map is static and therefore built once, on the first call; RelayMap() is evaluated only
    // then.
    static const win::MessageMapOf<CMainFrame> map(
        {
            {WM_FIRST_SHOW, &F::OnFirstShow},
            {win::WM_SIZE, &F::OnSize},
            {win::WM_CLOSE, &F::OnCloseMessage},
            {win::WM_TIMER, &F::OnTimer},
            {win::WM_DESTROY, &F::OnDestroyMessage},
            {WM_TRAY_NOTIFY, &F::OnTrayNotify},
            {win::WM_SETFOCUS, &F::OnSetFocus},
            {win::WM_ACTIVATE, &F::OnActivate},
            {win::WM_QUERYENDSESSION, &F::OnQueryEndSession},
            {win::WM_ENDSESSION, &F::OnEndSessionMessage},
        },
        RelayMap());
    return &map;
}

win::BOOL CMainFrame::PreCreateWindow(std::string& className) {
    // The name is chosen on the first call and kept, so a later change of g_bQuietMode does not
    // alter it.
    if (g_pszMainWindowClass.empty())
        g_pszMainWindowClass = g_bQuietMode ? "HarborlineS" : "Harborline";
    className = g_pszMainWindowClass;
    return win::TRUE;
}

win::BOOL CMainFrame::LoadFrame() {
    std::string className;
    if (!PreCreateWindow(className))
        return win::FALSE;
    if (!Create(className.c_str(), UiText(57344).c_str()))
        return win::FALSE;
    MainWindow()->setWindowIcon(win::IconOfHandle(win::LoadAppIcon(800)));
    return win::TRUE;
}

bool CMainFrame::CreateDockingBar(win::CSizingControlBar& bar, win::UINT captionId, win::UINT id, int minHeight) {
    if (!bar.Create(UiText(captionId).c_str(), this, id, win::CBRS_TOP))
        return false;
    // Half the screen width, for example 960 on a screen 1920 wide. These minimums are temporary:
    // they give the bar its creation size, and ResetBarMinimumSizes replaces them at the end of
    // OnFirstShow.
    int half = win::GetSystemMetricsScreenWidth() / 2;
    bar.m_szMinHorz = bar.m_szMinVert = bar.m_szMinFloat = {half, minHeight};
    bar.SetBarStyle(bar.GetBarStyle() | win::CBRS_TOOLTIPS | win::CBRS_FLYBY | win::CBRS_SIZE_DYNAMIC);
    bar.ApplyMinimumSizes();
    return true;
}

// The views of the bars, as far as their subsystems have them.
void CMainFrame::PlaceViews() {
    auto place = [](win::CSizingControlBar& bar, win::HWND view) {
        // A view that does not exist, or has no widget, is skipped, and the bar keeps what it
        // shows.
        win::CWnd* wnd = win::CWnd::FromHandle(view);
        if (wnd && wnd->GetWidget())
            bar.SetContent(wnd->GetWidget());
    };
    place(m_wndFtpBar, FtpClient().GetFtpBarWindow());
    place(m_wndQueueBar, FtpClient().GetQueueBarWindow());
    // Quiet mode never creates the local bar, so there is nothing to place a view in.
    if (m_wndLocalBar.GetSafeHwnd())
        place(m_wndLocalBar, FileManager().GetLocalBarWindow());
}

// Returns 0 on success and -1 as soon as a required bar cannot be created. Quiet mode takes a
// short path with just the FTP and queue bars: no status bar, toolbar, menus, docking or tray
// menu.
int CMainFrame::OnCreate() {
    g_pMainFrame = this;
    if (g_bQuietMode) {
        if (!m_wndFtpBar.Create(UiText(40974).c_str(), this, kFtpBarId) ||
            !m_wndQueueBar.Create(UiText(65500).c_str(), this, kQueueBarId))
            return -1;
        // A view the FTP client cannot make yet leaves the bar's empty view.
        FtpClient().CreateFtpBar(m_hWnd);
        FtpClient().CreateQueueBar(m_hWnd);
        PlaceViews();
        // The job runner depends on this handle: RunJob makes it the command's notify window, and
        // a job that fails to start closes the program through it.
        g_hMainWnd = m_hWnd;
        return 0;
    }

    const std::string d = DefaultSection();
    m_nToolbarType = static_cast<int>(App().GetProfileInt(d.c_str(), "toolbar type", 0));
    g_hMainWnd = m_hWnd;
    g_mainButtons = static_cast<int>(App().GetProfileInt(d.c_str(), "buttons", 1));
    g_mainAddressBar = static_cast<int>(App().GetProfileInt(d.c_str(), "addressbar", 1));
    g_optViewForegroundColor = App().GetProfileInt(d.c_str(), "foreground color", 0);
    g_optViewBackgroundColor = App().GetProfileInt(d.c_str(), "background color", 0xFFFFFF);
    g_optViewEditorStatus = static_cast<int>(App().GetProfileInt(d.c_str(), "editor status", 1));
    g_optViewRuler = static_cast<int>(App().GetProfileInt(d.c_str(), "ruler", 0));
    g_optViewFormat = static_cast<int>(App().GetProfileInt(d.c_str(), "format", 0));
    // Must be read before CreateMainToolbarBand runs below, which chooses the button style from
    // it.
    g_optAPPTextLabelToolbar = static_cast<int>(App().GetProfileInt("APP", "Text Label Toolbar", 1));

    if (!m_wndStatusBar.Create(this, win::CBRS_BOTTOM, win::AFX_IDW_STATUS_BAR))
        return -1;
    // The order fixes the pane indexes used elsewhere: 0 is the separator pane and 1 the status
    // pane, as in OnSize.
    const win::UINT panes[] = {win::ID_SEPARATOR, kStatusPaneId};
    if (!m_wndStatusBar.SetIndicators(panes, 2))
        return -1;
    m_wndStatusBar.SetPaneText(1, UiText(kStatusPaneId));
    g_hStatusBar = m_wndStatusBar.m_hWnd;

    if (!m_wndReBar.Create(this, win::RBS_BANDBORDERS, win::CBRS_TOP, win::AFX_IDW_REBAR))
        return -1;
    win::RECT client;
    GetClientRect(&client);
    CreateMainToolbarBand(client.right - client.left, 0, -1);

    if (!g_himlSmallIcons) // process-wide: one list for the views of every frame
        g_himlSmallIcons = new std::vector<QIcon>(LoadUiImageList(353, 16));

    // A view its subsystem cannot make yet leaves the bar's empty view.
    if (!CreateDockingBar(m_wndLocalBar, 65497, kLocalBarId, 332))
        return -1;
    FileManager().CreateLocalBar(m_hWnd);
    if (!CreateDockingBar(m_wndFtpBar, 40974, kFtpBarId, 332))
        return -1;
    FtpClient().CreateFtpBar(m_hWnd);
    if (!CreateDockingBar(m_wndQueueBar, 65500, kQueueBarId, 132))
        return -1;
    FtpClient().CreateQueueBar(m_hWnd);
    PlaceViews();

    EnableDocking(win::CBRS_ALIGN_ANY);
    m_wndFtpBar.EnableDocking(win::CBRS_ALIGN_ANY);
    // The FTP bar is docked first because the local bar is then placed to the left of it.
    DockControlBar(&m_wndFtpBar, win::AFX_IDW_DOCKBAR_TOP);
    m_wndLocalBar.EnableDocking(win::CBRS_ALIGN_ANY);
    DockControlBarLeftOf(&m_wndLocalBar, &m_wndFtpBar);
    m_wndQueueBar.EnableDocking(win::CBRS_ALIGN_ANY);
    DockControlBar(&m_wndQueueBar, win::AFX_IDW_DOCKBAR_LEFT);

    // The minimum sizes hold the views now in the bars, where they are docked.
    for (win::CSizingControlBar* bar : {&m_wndLocalBar, &m_wndFtpBar, &m_wndQueueBar})
        bar->ApplyMinimumSizes();

    win::CSizingControlBar::GlobalLoadState(this, "DockBars");
    BuildMenus();

    // From here on mouse events on the icon reach OnTrayNotify as WM_TRAY_NOTIFY.
    m_trayIcon.SetNotificationWnd(m_hWnd, WM_TRAY_NOTIFY);
    m_pTrayMenu = BuildPopup({{ID_TRAY_RESTORE, "&Restore Harborline", {}},
                              {ID_TRAY_MAXIMIZE, "&Maximize", {}},
                              {0, "", {}},
                              {ID_TRAY_EXIT, "E&xit", {}}},
                             MainWindow());
    return 0;
}

// Used for the first creation and again by ApplyToolbarLabelMode, which passes the old band's
// width, style and index so that the new band takes its place.
void CMainFrame::CreateMainToolbarBand(int width, win::UINT bandStyle, int insertAt) {
    if (!g_hbmBandBack)
        g_hbmBandBack = new QPixmap(LoadUiBitmap("Back"));
    if (!g_hbmBandBack1)
        g_hbmBandBack1 = new QPixmap(LoadUiBitmap("Back1"));
    ToolBarTemplate& tmpl = MainToolBarTemplate();
    // The template is a shared object that keeps its style between calls, so the list style is
    // cleared before it is set; otherwise switching the text labels off would have no effect.
    tmpl.controlStyle &= ~win::TBSTYLE_LIST;
    if (g_optAPPTextLabelToolbar == 1)
        tmpl.controlStyle |= win::TBSTYLE_LIST;
    // An existing toolbar window is kept, and the template's style is not applied to it. A changed
    // style therefore needs the old window destroyed first.
    if (!m_wndToolBar.GetSafeHwnd())
        m_wndToolBar.CreateFromTemplate(this, &tmpl);
    m_wndToolBar.SetExtendedStyle(win::TBSTYLE_EX_DRAWDDARROWS);
    win::RECT first;
    // The first button sets the smallest size of the band, so at least that button stays visible.
    m_wndToolBar.GetItemRect(0, &first);
    win::SIZE max = m_wndToolBar.GetMaxSize();
    win::REBARBANDINFO band;
    band.child = &m_wndToolBar;
    band.cxMinChild = first.right - first.left;
    band.cyMinChild = first.bottom - first.top;
    band.cx = width;
    band.cxIdeal = max.cx;
    band.style = bandStyle;
    band.wID = kMainToolbarId;
    band.hbmBack = *g_hbmBandBack;
    m_wndReBar.InsertBand(insertAt, band);
    m_wndToolBar.SetBarStyle((m_wndToolBar.GetBarStyle() & 0x40DFCB) | 0x2034);
    // A band that was hidden comes back with a new toolbar window, which has to be hidden along
    // with it.
    if (bandStyle & win::RBBS_HIDDEN)
        m_wndToolBar.ShowWindow(win::SW_HIDE);
}

void CMainFrame::ApplyToolbarLabelMode() {
    for (int i = 0; i < m_wndReBar.GetBandCount(); ++i) {
        // A copy taken before the band is deleted, since its width and style are needed to build
        // the replacement.
        win::REBARBANDINFO band = m_wndReBar.GetBandInfo(i);
        if (band.child != &m_wndToolBar)
            continue;
        // The band goes before the toolbar window it refers to, and the window must be gone before
        // CreateMainToolbarBand will make one in the new style.
        m_wndReBar.DeleteBand(i);
        m_wndToolBar.DestroyWindow();
        CreateMainToolbarBand(band.cx, band.style, i);
        break;
    }
    RecalcLayout();
}

// Accepts a saved layout only if the docked bars it names exist in this frame. A single unknown
// bar rejects the whole layout, and OnFirstShow then treats it as if none had been saved.
win::BOOL CMainFrame::VerifyBarState(const char* profileName) {
    std::vector<win::BarStateEntry> entries;
    if (!ReadBarState(profileName, entries))
        return win::FALSE;
    for (const win::BarStateEntry& entry : entries) {
        for (win::UINT id : entry.dockedIds) {
            // Zero entries name no bar and are skipped. Only the low 16 bits are the bar's id:
            // 0x1E801 is looked up as 0xE801.
            if (id && !HasControlBar(id % 0x10000))
                return win::FALSE;
        }
        if (!entry.floating && !HasControlBar(entry.barId % 0x10000))
            return win::FALSE;
    }
    return win::TRUE;
}

// Replaces the large creation minimums with small ones, so that the user can shrink the bars
// freely. The layout must be settled before this runs.
void CMainFrame::ResetBarMinimumSizes() {
    for (win::CSizingControlBar* bar : {&m_wndLocalBar, &m_wndFtpBar, &m_wndQueueBar}) {
        bar->m_szMinHorz = {33, 32};
        bar->m_szMinVert = {33, 32};
        bar->m_szMinFloat = {37, 32};
        bar->ApplyMinimumSizes();
    }
}

// Fixes the bars at their creation sizes in the window's layout, so that
// they keep them when the minimums that held them become small ones.
void CMainFrame::KeepBarCreationSizes() {
    QMainWindow* window = MainWindow();
    QDockWidget *local = m_wndLocalBar.Dock(), *ftp = m_wndFtpBar.Dock(), *queue = m_wndQueueBar.Dock();
    // The sizes are set for all three docks or for none, so a missing dock leaves the layout
    // untouched.
    if (!window || !local || !ftp || !queue)
        return;
    // On a screen 1920 wide this asks for 960 each for the local and FTP bars, next for their
    // height of 332, and finally for the width of the queue bar.
    window->resizeDocks({local, ftp}, {m_wndLocalBar.m_szMinHorz.cx, m_wndFtpBar.m_szMinHorz.cx}, Qt::Horizontal);
    window->resizeDocks({local, ftp}, {m_wndLocalBar.m_szMinHorz.cy, m_wndFtpBar.m_szMinHorz.cy}, Qt::Vertical);
    window->resizeDocks({queue}, {m_wndQueueBar.m_szMinVert.cx}, Qt::Horizontal);
}

win::LRESULT CMainFrame::OnFirstShow(win::WPARAM showCmd, win::LPARAM) {
    // Checked before loading, so a layout that names missing bars is never applied. The result is
    // used again below to decide whether the creation sizes have to be fixed.
    const bool savedLayout = VerifyBarState("DockBars");
    if (savedLayout)
        LoadBarState("DockBars");
    m_wndReBar.ShowWindow(win::SW_SHOW);
    int cmd = static_cast<int>(showCmd);
    win::WINDOWPLACEMENT placement{};
    bool placed = false;
    // An explicit request to start maximized or minimized wins over the saved placement. Otherwise
    // the saved placement is used, and without one the window opens maximized.
    if (cmd == win::SW_SHOWMAXIMIZED || cmd == win::SW_SHOWMINNOACTIVE) {
        ShowWindow(cmd);
    } else {
        placed = ReadWindowPlacement(&placement, "Frame", "Window Placement") != 0;
        if (placed)
            win::SetWindowPlacement(m_hWnd, &placement);
        else
            ShowWindow(win::SW_SHOWMAXIMIZED);
    }
    m_bShown = 1;
    // Only for a layout that was not restored; a restored one already has its own bar sizes.
    if (!savedLayout)
        KeepBarCreationSizes();
    const std::string d = DefaultSection();
    int started = static_cast<int>(App().GetProfileInt(d.c_str(), "start", 0));

    FileManager().LoadFolderHistory();
    FtpClient().LoadRecentAddresses();
    FileManager().OnFolderTreeCommand(kLoadTreeCommand);
    FtpClient().OnFtpTreeCommand(kLoadTreeCommand);
    FileManager().RefreshHistoryIcons();
    FtpClient().LoadQueue(0, nullptr, nullptr);

    // Runs once per profile, while "start" is still 0. It stores the current arrangement both as
    // the default and as the working layout, before the minimum sizes shrink below.
    if (started == 0) {
        for (const char* name : {"Defaultbar", "DockBars"}) {
            win::CSizingControlBar::GlobalSaveState(this, name);
            SaveBarState(name);
        }
        App().WriteProfileInt(d.c_str(), "start", 1);
    }
    ResetBarMinimumSizes();
    // The toolkit held the window at least as wide as the two top bars'
    // creation minimums (half the screen each); the placement applies now.
    if (placed) {
        // Makes the layout take in the reduced minimums at once; without it the second placement
        // could still be held to the old width.
        if (QLayout* layout = MainWindow() ? MainWindow()->layout() : nullptr)
            layout->activate();
        win::SetWindowPlacement(m_hWnd, &placement);
    }
    return 1;
}

win::LRESULT CMainFrame::OnSize(win::WPARAM type, win::LPARAM size) {
    // The window goes to the tray only if the option is on and the icon is really shown. The flag
    // set here tells ShowMainWindow that it must undo a minimize as well as a hide.
    if (type == win::SIZE_MINIMIZED && m_bTrayEnabled && TrayInUse()) {
        m_bHiddenByMinimize = 1;
        ShowMainWindow(win::FALSE);
        return 0;
    }
    if (m_wndStatusBar.GetSafeHwnd()) {
        // The low word of the size is the client width, split evenly over the two panes: 1000
        // gives 500 each, and 1001 also gives 500 each.
        int half = win::LOWORD(static_cast<std::uintptr_t>(size)) / 2;
        m_wndStatusBar.SetPaneInfo(0, win::ID_SEPARATOR, 0, half);
        m_wndStatusBar.SetPaneInfo(1, kStatusPaneId, 0, half);
    }
    return 0;
}

// Hiding to the tray is only safe while the icon is there to bring the
// window back; without a notification area the window minimizes as usual.
bool CMainFrame::TrayInUse() const {
    return m_trayIcon.IsShown();
}

void CMainFrame::ShowMainWindow(win::BOOL show) {
    m_bShown = show ? 1 : 0;
    // After hiding by minimizing, showing alone would leave the window minimized. The placement is
    // therefore read back and applied with the normal show state, which keeps its stored position.
    if (show && m_bHiddenByMinimize) {
        m_bHiddenByMinimize = 0;
        win::WINDOWPLACEMENT placement{};
        if (win::GetWindowPlacement(m_hWnd, &placement)) {
            placement.flags = 0;
            placement.showCmd = win::SW_SHOWNORMAL;
            win::SetWindowPlacement(m_hWnd, &placement);
        }
        return;
    }
    ShowWindow(show ? win::SW_SHOW : win::SW_HIDE);
}

void CMainFrame::OnTrayRestore() {
    // This is a toggle, not just a restore: a double click on the icon while the window is shown
    // hides it.
    m_bShown = m_bShown ? 0 : 1;
    if (m_bShown)
        m_trayIcon.SetIconFromResource(kTrayIconId);
    ShowMainWindow(m_bShown);
}

void CMainFrame::OnToggleTrayIcon() {
    m_bTrayEnabled = m_bTrayEnabled ? 0 : 1;
    if (m_bTrayEnabled) {
        m_trayIcon.SetIconFromResource(kTrayIconId);
    } else {
        m_trayIcon.SetIconFromResource(0);
        // A window hidden in the tray could not be brought back once its icon is gone, so it is
        // shown now.
        ShowWindow(win::SW_SHOW);
    }
}

win::LRESULT CMainFrame::OnTrayNotify(win::WPARAM, win::LPARAM mouse) {
    if (mouse == win::WM_RBUTTONDOWN) {
        // The window must be in the foreground for the menu to close when the user clicks
        // elsewhere. The empty message posted after the menu completes the same arrangement.
        SetForegroundWindow();
        TrackPopupMenu(m_pTrayMenu, ID_TRAY_RESTORE);
        win::PostMessage(m_hWnd, win::WM_NULL, 0, 0);
    } else if (mouse == win::WM_LBUTTONDBLCLK) {
        OnTrayRestore();
    }
    return 1;
}

win::LRESULT CMainFrame::OnSetFocus(win::WPARAM, win::LPARAM) {
    // Ends a running FlashUntilActive at its next check.
    m_bFlashStop = 1;
    return 0;
}

win::LRESULT CMainFrame::OnActivate(win::WPARAM active, win::LPARAM) {
    m_bActive = active ? 1 : 0;
    if (active)
        m_bFlashStop = 1;
    // Activation passes the keyboard focus on to the document window in use, so typing continues
    // there and not in the frame.
    if (active && MDIClient()) {
        if (QMdiSubWindow* child = MDIClient()->activeSubWindow(); child && child->widget())
            child->widget()->setFocus();
    }
    return 0;
}

// Blocks its caller, inverting the caption every 500 ms until OnSetFocus or OnActivate changes a
// flag. It must therefore not run on the thread that dispatches those messages, or the loop would
// never see the change.
void CMainFrame::FlashUntilActive() {
    m_bFlashStop = 0;
    win::BOOL invert = win::FALSE;
    win::HWND hwnd = m_hWnd;
    while (!m_bFlashStop && !m_bActive) {
        win::FlashWindow(hwnd, invert);
        invert = !invert;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Leaves the caption in its normal state, whichever phase the loop stopped in.
    win::FlashWindow(hwnd, win::FALSE);
}

// The window list names windows by caption, which two windows of files
// with the same name share; the area's creation order names the oldest
// window itself.
void CMainFrame::CloseOldestChild() {
    QMdiArea* area = MDIClient();
    if (!area)
        return;
    QList<QMdiSubWindow*> children = area->subWindowList(QMdiArea::CreationOrder);
    if (children.isEmpty())
        return;
    // A subwindow without a child frame object of its own is closed through the toolkit.
    if (win::CMDIChildWnd* frame = win::ChildFrameOf(children.first()))
        frame->DestroyWindow();
    else
        children.first()->close();
}

win::HWND CMainFrame::GetBrowseSessionView() const {
    return FtpClient().GetBrowseSessionView();
}

win::HWND CMainFrame::GetTransferSessionView() const {
    return FtpClient().GetTransferSessionView();
}

void CMainFrame::ShowQueueBar() {
    // The minimum height is raised to 132 only while the bar is shown and laid out, so that it
    // opens at a usable height. Lowering it to 32 has to wait until after RecalcLayout, and then
    // the user can make the bar smaller again.
    m_wndQueueBar.m_szMinHorz = m_wndQueueBar.m_szMinVert = {33, 132};
    m_wndQueueBar.m_szMinFloat = {37, 132};
    m_wndQueueBar.ApplyMinimumSizes();
    ShowControlBar(&m_wndQueueBar, win::TRUE, win::FALSE);
    RecalcLayout();
    m_wndQueueBar.m_szMinHorz = m_wndQueueBar.m_szMinVert = {33, 32};
    m_wndQueueBar.m_szMinFloat = {37, 32};
    m_wndQueueBar.ApplyMinimumSizes();
}

win::CSizingControlBar* CMainFrame::ShowTransferStatus() {
    // A bar that is already visible is not shown again, which leaves the height the user gave it
    // alone.
    if (!m_wndQueueBar.IsVisible())
        ShowQueueBar();
    FtpClient().ShowTab(kTabQueue);
    return &m_wndQueueBar;
}

win::LRESULT CMainFrame::OnQueryEndSession(win::WPARAM, win::LPARAM) {
    // A nonzero answer lets the session end; the actual end is handled by OnEndSessionMessage.
    return 1;
}

win::LRESULT CMainFrame::OnEndSessionMessage(win::WPARAM ending, win::LPARAM) {
    // The message also arrives when the end of the session was called off, with a zero parameter,
    // so that outcome is passed on too.
    OnEndSession(ending ? win::TRUE : win::FALSE);
    return 0;
}

// The bars' views belong to their subsystems; they go while their widgets,
// children of this window's, still exist.
win::LRESULT CMainFrame::OnDestroyMessage(win::WPARAM, win::LPARAM) {
    FtpClient().DestroyFtpBar();
    FileManager().DestroyLocalBar();
    return 0;
}

void CMainFrame::PostNcDestroy() {
    // The handle is cleared only if it no longer names a window, so another main window's handle
    // survives.
    if (g_hMainWnd && !win::IsWindow(g_hMainWnd))
        g_hMainWnd = nullptr;
    if (m_bProgramMainWindow) {
        // The program's main window is made with new and ends the loop.
        win::PostQuitMessage(0);
        // Must stay the last step, since no member may be used afterwards. A frame without
        // m_bProgramMainWindow set is left for its owner to delete.
        delete this;
    }
}

win::BOOL ReadWindowPlacement(win::WINDOWPLACEMENT* placement, const char* section, const char* key) {
    if (!placement)
        return win::FALSE;
    std::string text = TheApp().GetProfileString(section, key, "");
    if (text.empty())
        return win::FALSE;
    unsigned flags = 0, show = 0;
    int v[8];
    char rest = 0;
    // The final %c detects trailing text: ten numbers alone give 10, one more character gives 11,
    // and nine numbers give 9. Only 10 is accepted, and the caller's placement is not written
    // before that check.
    int got = std::sscanf(text.c_str(), "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d%c", &flags, &show, &v[0], &v[1], &v[2], &v[3],
                          &v[4], &v[5], &v[6], &v[7], &rest);
    if (got != 10)
        return win::FALSE;
    placement->length = sizeof(win::WINDOWPLACEMENT);
    placement->flags = flags;
    placement->showCmd = show;
    placement->ptMinPosition = {v[0], v[1]};
    placement->ptMaxPosition = {v[2], v[3]};
    placement->rcNormalPosition = {v[4], v[5], v[6], v[7]};
    return win::TRUE;
}

win::BOOL WriteWindowPlacement(const win::WINDOWPLACEMENT* placement, const char* section, const char* key) {
    if (!placement)
        return win::FALSE;
    // Large enough for the extremes: two unsigned numbers of 10 characters, eight signed ones of
    // 11, nine commas and the NUL make 118.
    char text[160];
    // The order of the fields must match ReadWindowPlacement, which assigns them by position.
    std::snprintf(text, sizeof text, "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", placement->flags, placement->showCmd,
                  placement->ptMinPosition.x, placement->ptMinPosition.y, placement->ptMaxPosition.x,
                  placement->ptMaxPosition.y, placement->rcNormalPosition.left, placement->rcNormalPosition.top,
                  placement->rcNormalPosition.right, placement->rcNormalPosition.bottom);
    return TheApp().WriteProfileString(section, key, text);
}

void SetMainFrameTitle(const std::string& documentName) {
    std::string title = UiText(57344);
    // A document "a.txt" adds " - [a.txt]" to the program's title; an empty name leaves the title
    // by itself.
    if (!documentName.empty())
        title += " - [" + documentName + "]";
    win::SetWindowText(g_hMainWnd, title.c_str());
}
