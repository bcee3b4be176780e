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

// A menu item of a menu built in code; id 0 is a separator, children make a popup.
struct MenuItem {
    UINT id = 0;
    std::string text;
    std::vector<MenuItem> children;
};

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
    QMenu* BuildPopup(const std::vector<MenuItem>& items, QWidget* parent);
    // Shows a popup at the cursor; the chosen item's command is posted.
    void TrackPopupMenu(QMenu* menu, UINT defaultId);

    // Commands: WM_COMMAND comes here when the map has no entry for it.
    virtual BOOL OnCommand(UINT id);
    // Before a menu opens: FALSE leaves the item as it is.
    virtual BOOL OnUpdateCommand(CCmdUI& ui);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    virtual int OnCreate() { return 0; }
    virtual QMainWindow* MakeWindow();
    void AddControlBar(CControlBar* bar);
    void RemoveControlBar(CControlBar* bar);
    friend class CControlBar;

    DWORD m_dwDockSides = 0;

private:
    std::vector<CControlBar*> m_controlBars;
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
