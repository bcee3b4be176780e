// The class library's control bars over Qt widgets: the base CControlBar
// (an id, a bar style, a frame it docks in), the status bar (panes by id,
// each a label of its own width), the toolbar over QToolBar (buttons by
// command, image lists for normal, hot and disabled images, labels below,
// beside or without, drop-down buttons) and the rebar, a row of bands each
// holding a toolbar; bands that do not fit are reached through the rebar's
// chevron.
//
// Threads: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include <QIcon>
#include <QPixmap>

#include "platform/ui/framewnd.h"

class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;
class QAction;

namespace win {

class HRBL_UI_API CControlBar : public CWnd {
public:
    ~CControlBar() override;
    UINT GetDlgCtrlID() const { return m_nBarId; }
    DWORD GetBarStyle() const { return m_dwBarStyle; }
    virtual void SetBarStyle(DWORD style) { m_dwBarStyle = style; }
    CFrameWnd* GetDockingFrame() const { return m_pDockSite; }
    BOOL IsVisible() const { return IsWindowVisible(); }
    // Which sides the bar may dock at (CBRS_ALIGN_*).
    void EnableDocking(DWORD sides) { m_dwDockStyle = sides; }
    DWORD GetDockStyle() const { return m_dwDockStyle; }
    virtual bool IsFloating() const { return false; }
    // The frame goes first: the bar no longer unregisters from it.
    void ForgetDockSite() { m_pDockSite = nullptr; }

protected:
    // Registers the bar with the frame and gives it a handle.
    BOOL AttachBar(CFrameWnd* frame, QWidget* widget, UINT id, DWORD style);

    CFrameWnd* m_pDockSite = nullptr;
    UINT m_nBarId = 0;
    DWORD m_dwBarStyle = 0;
    DWORD m_dwDockStyle = 0;
};

constexpr UINT SBPS_NORMAL = 0x0000;
constexpr UINT SBPS_NOBORDERS = 0x0100;
constexpr UINT SBPS_STRETCH = 0x08000000;
constexpr UINT ID_SEPARATOR = 0;

class HRBL_UI_API CStatusBar : public CControlBar {
public:
    BOOL Create(CFrameWnd* frame, DWORD style = CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
    BOOL SetIndicators(const UINT* ids, int count);
    int GetCount() const { return static_cast<int>(m_panes.size()); }
    int CommandToIndex(UINT id) const;
    void GetPaneInfo(int index, UINT& id, UINT& style, int& width) const;
    void SetPaneInfo(int index, UINT id, UINT style, int width);
    BOOL SetPaneText(int index, const std::string& text);
    std::string GetPaneText(int index) const;
    QStatusBar* Bar() const;
    // The pane's label, for bars that draw into a pane; null for a bad index.
    QLabel* PaneLabel(int index) const;

private:
    struct Pane {
        UINT id;
        UINT style;
        int width;
        QLabel* label;
    };
    void ApplyPane(Pane& pane);
    std::vector<Pane> m_panes;
};

constexpr BYTE TBSTATE_ENABLED = 0x04;
constexpr BYTE TBSTATE_HIDDEN = 0x08;
constexpr BYTE BTNS_BUTTON = 0x00;
constexpr BYTE BTNS_SEP = 0x01;
constexpr BYTE BTNS_DROPDOWN = 0x08;
constexpr BYTE BTNS_AUTOSIZE = 0x10;
constexpr DWORD TBSTYLE_LIST = 0x1000;
constexpr DWORD TBSTYLE_FLAT = 0x0800;
constexpr DWORD TBSTYLE_TRANSPARENT = 0x8000;
constexpr DWORD TBSTYLE_EX_DRAWDDARROWS = 0x1;

struct TBBUTTON {
    int iBitmap = 0;
    UINT idCommand = 0;
    BYTE fsState = TBSTATE_ENABLED;
    BYTE fsStyle = BTNS_BUTTON;
    int iString = 0; // index into the text pool; 0 none
};

// How toolbar buttons show their texts.
enum class ToolbarLabels { Below, Right, None };

class HRBL_UI_API CToolBar : public CControlBar {
public:
    BOOL CreateEx(CFrameWnd* frame, DWORD controlStyle, DWORD style, UINT id);
    // A toolbar inside another window (a docking bar's content): its
    // buttons post WM_COMMAND to commandTarget instead of a frame.
    BOOL CreateChild(QWidget* parent, HWND commandTarget, DWORD controlStyle, UINT id);
    QToolBar* Bar() const;
    void SetImageLists(std::vector<QIcon> normal, std::vector<QIcon> hot, std::vector<QIcon> disabled);
    void SetBitmapSize(int width, int height);
    // Texts by index; index 0 is usually empty.
    void SetTextPool(std::vector<std::string> texts) { m_texts = std::move(texts); }
    void SetLabels(ToolbarLabels labels);
    BOOL AddButtons(const std::vector<TBBUTTON>& buttons);
    // Auto-size buttons take only the minimum: they grow with their label.
    void SetButtonWidth(int minimum, int maximum);
    void SetExtendedStyle(DWORD style) { m_dwExStyle = style; }
    DWORD GetExtendedStyle() const { return m_dwExStyle; }
    DWORD GetControlStyle() const { return m_dwControlStyle; }
    int GetButtonCount() const { return static_cast<int>(m_buttons.size()); }
    TBBUTTON GetButton(int index) const { return m_buttons.at(std::size_t(index)); }
    std::string GetButtonText(int index) const;
    void GetItemRect(int index, RECT* rect) const;
    SIZE GetMaxSize() const;
    // Enables or checks the buttons by the frame's update handlers.
    void UpdateButtons(CFrameWnd* target);

protected:
    // The arrow of a drop-down button: fill the menu with the items to show
    // (each posts its command to the frame); an empty menu shows nothing.
    virtual void OnDropDown(UINT command, QMenu* menu);

private:
    QIcon IconFor(int image) const;
    std::vector<TBBUTTON> m_buttons;
    std::vector<QAction*> m_actions;
    std::vector<std::string> m_texts;
    std::vector<QIcon> m_normal, m_hot, m_disabled;
    DWORD m_dwExStyle = 0;
    DWORD m_dwControlStyle = 0;
    int m_nMinWidth = 0;
    int m_nMaxWidth = 0;
    HWND m_hCommandTarget = nullptr;
};

constexpr UINT RBBS_BREAK = 0x1;
constexpr UINT RBBS_HIDDEN = 0x8;
constexpr UINT RBBS_USECHEVRON = 0x200;
constexpr DWORD RBS_BANDBORDERS = 0x400;

struct REBARBANDINFO {
    CWnd* child = nullptr;
    UINT style = 0;
    int cx = 0;
    int cxIdeal = 0;
    int cxMinChild = 0;
    int cyMinChild = 0;
    UINT wID = 0;
    std::string text;
    QPixmap hbmBack; // tiled behind the band's child; null for none
};

class HRBL_UI_API CReBar : public CControlBar {
public:
    BOOL Create(CFrameWnd* frame, DWORD controlStyle, DWORD style, UINT id = AFX_IDW_REBAR);
    // A rebar inside another window, laid out by that window.
    BOOL CreateChild(QWidget* parent, DWORD controlStyle, UINT id);
    QToolBar* Bar() const;
    // index -1 appends.
    BOOL InsertBand(int index, const REBARBANDINFO& band);
    BOOL DeleteBand(int index);
    int GetBandCount() const { return static_cast<int>(m_bands.size()); }
    REBARBANDINFO GetBandInfo(int index) const;
    void SetBandInfo(int index, const REBARBANDINFO& band);
    BOOL MoveBand(int from, int to);
    int IdToIndex(UINT id) const;

private:
    void Rebuild();
    std::vector<REBARBANDINFO> m_bands;
    std::vector<QAction*> m_actions;
};

} // namespace win
