// Frame windows: CFrameWnd over QMainWindow (menu bar, status bar, rebar
// and docking bars around a central area) and CMDIFrameWnd, whose central
// area is a QMdiArea holding the document windows. Commands from menus,
// toolbars and the tray menu reach the frame as WM_COMMAND (posted, wParam
// the command id); update handlers run before a menu opens.
//
// Bar layout: SaveBarState/LoadBarState keep the frame's layout of its
// control bars (which bars, where, visible, floating, sizes) under a
// profile name of the application's profile, in the sections
// "<name>-Summary" and "<name>-Bar<n>".
//
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class QMainWindow;
class QMdiArea;
class QMenu;

namespace win {

class CControlBar;

// The class library's docking-bar ids and sides.
constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
constexpr UINT AFX_IDW_REBAR = 0xE804;
constexpr UINT AFX_IDW_DOCKBAR_TOP = 0xE81B;
constexpr UINT AFX_IDW_DOCKBAR_LEFT = 0xE81C;
constexpr UINT AFX_IDW_DOCKBAR_RIGHT = 0xE81D;
constexpr UINT AFX_IDW_DOCKBAR_BOTTOM = 0xE81E;
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
constexpr DWORD CBRS_BORDER_TOP = 0x0200;
constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
constexpr DWORD CBRS_TOOLTIPS = 0x0010;
constexpr DWORD CBRS_FLYBY = 0x0020;
constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0040;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP;

// What an update handler may change of a command's menu item or button.
struct CCmdUI {
    UINT m_nID = 0;
    bool m_bEnabled = true;
    int m_nCheck = 0;
    bool m_bTextSet = false;
    std::string m_strText;
    void Enable(BOOL on = TRUE) { m_bEnabled = on != FALSE; }
    void SetCheck(int check = 1) { m_nCheck = check; }
    void SetText(const std::string& text) {
        m_strText = text;
        m_bTextSet = true;
    }
};

// One entry of a saved bar layout.
struct BarStateEntry {
    UINT barId = 0;
    bool floating = false;
    bool visible = true;
    std::vector<UINT> dockedIds; // a dock bar's entry: the bars docked in it
};

// A menu item of a menu built in code; id 0 is a separator, children make a
// popup. Text after a tab is the item's accelerator as shown.
struct MenuItem {
    UINT id = 0;
    std::string text;
    std::vector<MenuItem> children;
};

// One key of an accelerator table: a key text Qt reads ("Ctrl+Shift+M", "F5").
struct Accelerator {
    std::string key;
    UINT id = 0;
};

// Flags of OnMenuSelect.
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT kMenuClosedItem = 0xFFFF;
// Commands at and above this are the system's; update never grays them.
constexpr UINT kFirstSystemCommand = 0xF000;
// Flags of the modal TrackPopupMenu.
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_RETURNCMD = 0x0100;

class HRBL_UI_API CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    // Makes the window (hidden), registers its handle and, with a class
    // name, its endpoint, then calls OnCreate; -1 from OnCreate destroys it.
    virtual BOOL Create(const char* className, const char* title);
    QMainWindow* MainWindow() const;

    void EnableDocking(DWORD sides);
    // dockBarId AFX_IDW_DOCKBAR_*; 0 docks at the bar's first allowed side.
    void DockControlBar(CControlBar* bar, UINT dockBarId = 0);
    // Docks the bar on the neighbour's side, just before it in its row.
    void DockControlBarLeftOf(CControlBar* bar, CControlBar* neighbour);
    void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay);
    void RecalcLayout();
    // Bars by id; dock bars count as existing once docking is enabled on their side.
    CControlBar* GetControlBar(UINT id) const;
    bool HasControlBar(UINT id) const;
    const std::vector<CControlBar*>& ControlBars() const { return m_controlBars; }

    void SaveBarState(const char* profileName) const;
    // False (nothing changed) when the profile holds no layout.
    BOOL LoadBarState(const char* profileName);
    // The saved entries; false when there are none.
    bool ReadBarState(const char* profileName, std::vector<BarStateEntry>& entries) const;

    // Menus built in code; their items post WM_COMMAND to this frame.
    void SetMenu(const std::vector<MenuItem>& menus);
    const std::vector<MenuItem>& GetMenuModel() const { return m_menuModel; }
    QMenu* BuildPopup(const std::vector<MenuItem>& items, QWidget* parent);
    // Empties the popup and fills it with the items.
    void FillPopup(QMenu* menu, const std::vector<MenuItem>& items);
    // The menu bar's popups with that title, last to first, get the items
    // (and the new title); returns how many were replaced.
    int ReplaceMenuBarPopup(const std::string& title, const std::string& newTitle, const std::vector<MenuItem>& items);
    // The menu bar's popup with that title; null when there is none.
    QMenu* FindMenuBarPopup(const std::string& title) const;
    // Shows a popup at the cursor; the chosen item's command is posted.
    void TrackPopupMenu(QMenu* menu, UINT defaultId);
    // Shows a popup at a screen point and returns when it closes. With
    // TPM_RETURNCMD the chosen command is returned (0 for none) and not
    // posted; otherwise it is posted and the result tells whether one was.
    UINT TrackPopupMenu(QMenu* menu, UINT flags, POINT screen);
    // Keys that post their command when its update handler lets them.
    void SetAccelerators(const std::vector<Accelerator>& keys);
    // What a key of the table does: update, then the command when enabled.
    BOOL TranslateAccelerator(UINT id);

    // Commands: WM_COMMAND comes here when the map has no entry for it.
    virtual BOOL OnCommand(UINT id);
    // Before a menu opens: FALSE leaves the item as it is.
    virtual BOOL OnUpdateCommand(CCmdUI& ui);
    // Whether a command has a handler here; items without one are grayed
    // by the menu update (below the system commands).
    virtual BOOL HasCommandHandler(UINT id);

    // The menu loop: OnInitMenu when the menu bar opens its first popup,
    // OnInitMenuPopup before each popup shows (the default updates its
    // items), OnMenuSelect when an item is highlighted and, with
    // kMenuClosedItem and no menu, when the loop ends.
    virtual void OnInitMenu();
    virtual void OnInitMenuPopup(QMenu* popup, int index, BOOL systemMenu);
    virtual void OnMenuSelect(UINT id, UINT flags, QMenu* menu);
    // Updates every item of the popup (popups first, by their items);
    // TRUE when every item ended grayed.
    BOOL UpdateMenuItems(QMenu* popup);
    bool m_bAutoMenuEnable = true;
    bool InMenuLoop() const { return m_bInMenuLoop; }

    // Idle update of the toolbars: their buttons follow the update
    // handlers. Runs on a short timer while the window is visible.
    virtual void OnIdleUpdateCmdUI();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    virtual int OnCreate() { return 0; }
    virtual QMainWindow* MakeWindow();
    void AddControlBar(CControlBar* bar);
    void RemoveControlBar(CControlBar* bar);
    friend class CControlBar;

    DWORD m_dwDockSides = 0;

private:
    void HookPopup(QMenu* menu, bool topLevel);
    void MenuClosedCheck();
    std::vector<CControlBar*> m_controlBars;
    std::vector<MenuItem> m_menuModel;
    std::vector<QObject*> m_accelerators;
    QObject* m_pIdleTimer = nullptr;
    bool m_bInMenuLoop = false;
    int m_nReturningCommand = 0; // popups tracked with TPM_RETURNCMD
};

class HRBL_UI_API CMDIFrameWnd : public CFrameWnd {
public:
    QMdiArea* MDIClient() const { return m_pMdiClient; }
    // The active document window's widget, or null.
    QWidget* MDIGetActive() const;

protected:
    QMainWindow* MakeWindow() override;

private:
    QMdiArea* m_pMdiClient = nullptr;
};

} // namespace win
