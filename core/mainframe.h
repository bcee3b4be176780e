// CMainFrame: the main window of harborftp, a multiple-document frame with
// the rebar and main toolbar, the status bar with two panes, and three
// docking bars: "Folders" (local browser), "FTP Folders" (FTP browser) and
// "FTP Windows" (queue and session logs). The bars hold the views of the
// file manager and the FTP client, reached through their services; a bar
// whose view does not exist yet holds an empty view. The frame also owns
// the tray icon, the saved placement and bar layout, the title, the relays
// of the engine's messages (mainframerelays.cpp) and the close
// (mainframeclose.cpp).
//
// A quiet instance registers the class "HarborlineS", makes only the FTP
// bar and the queue bar and is never shown.
//
// Threads: everything on the GUI thread, except FlashUntilActive (a
// document's change watcher calls it) which only reads atomic flags and
// posts its window work.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <QIcon>

#include "core/toolbars.h"
#include "core/trayicon.h"
#include "platform/ui/framewnd.h"
#include "platform/ui/sizingcontrolbar.h"
#include "shared/fetchedfile.h"

class QMenu;
class QPixmap;
namespace win {
class CMDIChildWnd;
}

// Window messages of the main frame.
inline constexpr win::UINT WM_FIRST_SHOW = 0x467;
inline constexpr win::UINT WM_TRAY_NOTIFY = win::WM_USER;
inline constexpr win::UINT_PTR IDT_JOB_END = 41108;
// Posted to itself by OnCopyData: connect to the start address. 0, 0.
inline constexpr win::UINT WM_CONNECT_COMMAND_LINE = 0x466;

// Bars and panes.
inline constexpr win::UINT kLocalBarId = 0xE821;
inline constexpr win::UINT kMainToolbarId = 43033;
inline constexpr win::UINT kStatusPaneId = 10122;

// Commands the frame handles itself.
inline constexpr win::UINT ID_TRAY_RESTORE = 41026;
inline constexpr win::UINT ID_TRAY_EXIT = 41027;
inline constexpr win::UINT ID_APP_EXIT = 41028;
inline constexpr win::UINT ID_TRAY_MAXIMIZE = 41046;
inline constexpr win::UINT ID_TOGGLE_TRAY = 10782;
inline constexpr win::UINT ID_CLOSE_WINDOW = 57665;
inline constexpr win::UINT ID_APP_ABOUT = 57664;
inline constexpr win::UINT ID_CLOSE_PREVIEW = 0xE300;


// Where the frame hands work to parts that come with later subsystems: the
// document dispatcher (opening by file type) and the job mails. Unset
// parts are skipped.
struct MainFrameLinks {
    std::function<void(const std::string& path, const std::string& displayPath, int openKind, int fileType,
                       const std::string& displayText)>
        openDocumentByType;
    std::function<void(bool success)> sendJobMail;
};
MainFrameLinks& TheMainFrameLinks();

class CMainFrame : public win::CMDIFrameWnd {
public:
    CMainFrame();
    ~CMainFrame() override;

    // PreCreateWindow, then the window: FALSE when a bar cannot be made.
    win::BOOL LoadFrame();
    // The class name for this run mode, remembered in g_pszMainWindowClass.
    win::BOOL PreCreateWindow(std::string& className);

    // Marks the frame as the program's main window: its end ends the loop.
    void SetProgramMainWindow(bool main) { m_bProgramMainWindow = main; }

    // What the bars, the client and the watchers call.
    void ShowMainWindow(win::BOOL show);
    void OnTrayRestore();
    void OnToggleTrayIcon();
    void CloseOldestChild();
    win::CSizingControlBar* GetQueueBar() { return &m_wndQueueBar; }
    win::HWND GetBrowseSessionView() const;
    win::HWND GetTransferSessionView() const;
    void ShowQueueBar();
    win::CSizingControlBar* ShowTransferStatus();
    void ApplyToolbarLabelMode();
    void ResetBarMinimumSizes();
    void KeepBarCreationSizes();
    win::BOOL VerifyBarState(const char* profileName);
    // Watcher threads: flashes the caption every 500 ms until the frame is
    // active or gets the focus.
    void FlashUntilActive();

    // Other instances and programs (mainframe_copydata.cpp).
    win::LRESULT OnCopyData(win::WPARAM sender, win::LPARAM record);
    win::LRESULT OnConnectCommandLine(win::WPARAM, win::LPARAM);
    // Command 43936: start or stop using the scheduler.
    void OnStartUsingScheduler();

    // Closing (mainframeclose.cpp).
    void OnClose();
    win::BOOL IsBusyForClose();
    void StopWorkForClose();
    void OnEndSession(win::BOOL ending);
    win::BOOL DestroyWindow() override;

    // State the other parts and the tests read.
    int m_bTrayEnabled = 0;
    int m_bShown = 0;
    int m_bExitRequested = 0;
    int m_bHiddenByMinimize = 0;
    std::atomic<int> m_bFlashStop{0};
    std::atomic<int> m_bActive{0};
    int m_nToolbarType = 0;
    win::CStatusBar m_wndStatusBar;
    CMyBar m_wndReBar;
    CTransToolBar1 m_wndToolBar;
    win::CSizingControlBar m_wndQueueBar;
    win::CSizingControlBar m_wndLocalBar;
    win::CSizingControlBar m_wndFtpBar;
    CTrayIcon m_trayIcon;
    QMenu* m_pTrayMenu = nullptr;
    // Pane 0 before a menu widened it; width -1 = nothing saved.
    win::UINT m_nSavedPaneId = 0;
    win::UINT m_nSavedPaneStyle = 0;
    int m_nSavedPaneWidth = -1;
    int m_bMenuActive = 0;

    const win::MessageMap* GetMessageMap() const override;
    win::BOOL OnCommand(win::UINT id) override;
    win::BOOL OnUpdateCommand(win::CCmdUI& ui) override;

    // Commands and menus (mainframe_commands.cpp).
    win::BOOL HasCommandHandler(win::UINT id) override;
    void OnInitMenu() override;
    void OnInitMenuPopup(QMenu* popup, int index, win::BOOL systemMenu) override;
    void OnMenuSelect(win::UINT id, win::UINT flags, QMenu* menu) override;
    // The toolbars of an active image window follow the update handlers
    // too, and the Image menu shows while an image view is active.
    void OnIdleUpdateCmdUI() override;
    void ShowImageMenu();
    // The active view of the active document window; null without one.
    win::HWND GetActiveDocumentView() const;
    // The window with the keyboard focus (tests may set the probe).
    win::HWND FocusedWindow() const;
    std::function<win::HWND()> m_focusProbe;
    // The document frame that is active; null without one.
    win::CMDIChildWnd* GetActiveDocumentFrame() const;
    void OnMaximizeEditor();
    // Bars the editor-maximize mode hid; the active window was maximized.
    int m_bSavedFtpBarVisible = 0;
    int m_bSavedLocalBarVisible = 0;
    int m_bSavedQueueBarVisible = 0;
    int m_bSavedZoom = 0;
    // Palette and printer-setting messages (mainframe_commands.cpp).
    static const win::MessageMap* FrameMessageMap();
    win::LRESULT OnQueryNewPalette(win::WPARAM, win::LPARAM);
    win::LRESULT OnPaletteChanged(win::WPARAM changer, win::LPARAM);
    win::LRESULT OnDevModeChange(win::WPARAM, win::LPARAM device);

protected:
    int OnCreate() override;
    void PostNcDestroy() override;

private:
    bool CreateDockingBar(win::CSizingControlBar& bar, win::UINT captionId, win::UINT id, int minHeight);
    void PlaceViews();
    void CreateMainToolbarBand(int width, win::UINT bandStyle, int insertAt);
    void BuildMenus();
    bool TrayInUse() const;

    win::LRESULT OnFirstShow(win::WPARAM showCmd, win::LPARAM);
    win::LRESULT OnSize(win::WPARAM type, win::LPARAM size);
    win::LRESULT OnCloseMessage(win::WPARAM, win::LPARAM);
    win::LRESULT OnTimer(win::WPARAM id, win::LPARAM);
    win::LRESULT OnDestroyMessage(win::WPARAM, win::LPARAM);
    win::LRESULT OnTrayNotify(win::WPARAM, win::LPARAM mouse);
    win::LRESULT OnSetFocus(win::WPARAM, win::LPARAM);
    win::LRESULT OnActivate(win::WPARAM active, win::LPARAM);
    win::LRESULT OnQueryEndSession(win::WPARAM, win::LPARAM);
    win::LRESULT OnEndSessionMessage(win::WPARAM ending, win::LPARAM);

    // Relays of the engine's messages (mainframerelays.cpp).
    win::LRESULT OnFtpOpenDownloaded(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnFtpFilesChanged(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnSavePassword(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnSaveProxyPassword(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnConnectionThreadEnded(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnQueueUpdate(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnTaskDone(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnTaskResult(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnFtpAsyncRequest(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnFtpListingState(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnFtpFolderChanged(win::WPARAM wParam, win::LPARAM lParam);
    template <win::UINT Message>
    win::LRESULT OnSessionLogMessage(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT SessionLog(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    static const win::MessageMap* RelayMap();
    static const win::MessageMap* CopyDataMap();

    bool m_bProgramMainWindow = false;
};

// Process-wide values of the main window.
extern std::string g_pszMainWindowClass;
extern win::HWND g_hStatusBar;
extern std::string g_szStatusText;
extern std::vector<QIcon>* g_himlSmallIcons;
extern int g_bShuttingDown;
extern int g_bSessionEnding;
extern win::HWND g_pShutdownWait;
extern int g_bEditorMaximized;
extern CMainFrame* g_pMainFrame;
// The rebar bands' backgrounds "Back" and "Back1", loaded by the first
// main toolbar band, deleted with the frame.
extern QPixmap* g_hbmBandBack;
extern QPixmap* g_hbmBandBack1;

// The placement as "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d" under section/key: flags,
// show command, minimized x y, maximized x y, normal left top right bottom.
win::BOOL ReadWindowPlacement(win::WINDOWPLACEMENT* placement, const char* section, const char* key);
win::BOOL WriteWindowPlacement(const win::WINDOWPLACEMENT* placement, const char* section, const char* key);
// "Harborline", or "Harborline - [name]".
void SetMainFrameTitle(const std::string& documentName);
// Deletes every temporary copy, newest first; the list stays.
void DeleteTempCopies();
