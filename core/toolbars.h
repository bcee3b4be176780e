// The program's bars: the plain rebar of the main window (CMyBar), a
// toolbar that takes its button states from the frame (CMyToolBar), the
// main window's large-icon toolbar built from a static template
// (CTransToolBar1), a rebar whose toolbar bands remember their layout
// (CChevBar; the chevron of a band too narrow for its buttons is the
// rebar's own), a status bar with an icon in pane 2 (CMyStatusBar) and a
// dialog bar with a set-up hook (CInitDialogBar).
//
// Threads: GUI thread only.
#pragma once

#include <array>
#include <string>

#include "platform/ui/controlbars.h"

class CMyBar : public win::CReBar {};

class CMyToolBar : public win::CToolBar {
public:
    // The idle update: while visible, buttons follow the frame's update handlers.
    void OnIdleUpdate() { UpdateButtons(GetDockingFrame()); }
};

struct ToolBarButtonTemplate {
    std::int32_t imageIndex;
    std::uint32_t commandId;
    std::uint8_t state;
    std::uint8_t style;
    std::uint32_t labelId;
    std::uint8_t showLabel;
    std::int32_t labelIndex; // written when the bar is built
};

struct ToolBarTemplate {
    std::uint32_t controlStyle;
    std::uint32_t barId;
    std::uint32_t disabledBitmap;
    std::uint32_t imageBitmap;
    std::int32_t buttonCount;
    std::int32_t labelRecordCount;
    std::int32_t imageWidth;
    std::int32_t imageHeight;
    std::int32_t indent;
    ToolBarButtonTemplate* buttons;
};

// The main toolbar's template (ten buttons); the main frame sets or clears
// its list-style bit before each build.
ToolBarTemplate& MainToolBarTemplate();

class CTransToolBar1 : public win::CToolBar {
public:
    // Builds the bar from the template with the label mode of
    // "APP"/"Text Label Toolbar" (0 below, 1 right, 2 none).
    bool CreateFromTemplate(win::CFrameWnd* parent, ToolBarTemplate* tmpl);
    const ToolBarTemplate* Template() const { return m_pTemplate; }
    int ButtonWidth() const { return m_nButtonWidth; }

protected:
    // The view button (42800) drops down the view menu.
    void OnDropDown(win::UINT command, QMenu* menu) override;

private:
    ToolBarTemplate* m_pTemplate = nullptr;
    int m_nButtonWidth = 0;
};

class CChevBar : public win::CReBar {
public:
    // A toolbar with an id other than -1 gets the chevron style and the
    // band sizes of its buttons.
    bool AddBar(win::CWnd* child, win::UINT id, const std::string& text, win::UINT style);
    // "RebarStateInfo" of the section: one "wID=%04X,cx=%d,fStyle=%08X" line per band.
    void SaveState(const char* section);
    void LoadState(const char* section);
};

class CMyStatusBar : public win::CStatusBar {
public:
    // The icon shown in pane 2 (not owned); null for none.
    void SetIcon(win::HICON icon);
    win::HICON GetIcon() const { return m_hIcon; }

private:
    win::HICON m_hIcon = nullptr;
};

class CInitDialogBar : public win::CControlBar {
public:
    // By template id: the template's name is "#<id>".
    virtual bool Create(win::CFrameWnd* parent, win::UINT templateId, win::DWORD style, win::UINT id);
    // Makes the bar, then OnInitDialogBar; true only when both succeed.
    virtual bool Create(win::CFrameWnd* parent, const std::string& templateName, win::DWORD style, win::UINT id);
    const std::string& TemplateName() const { return m_strTemplate; }

protected:
    // Derived bars call the base first, then set up their controls.
    virtual bool OnInitDialogBar() { return true; }

private:
    std::string m_strTemplate;
};
