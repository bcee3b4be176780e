// CSizingControlBar: a resizable docking bar with a caption over
// QDockWidget. It docks at any enabled side of its frame, beside other bars
// or floating, holds one content widget, and keeps minimum sizes for the
// horizontal, vertical and floating states. GlobalSaveState and
// GlobalLoadState keep every bar's sizes under a profile name (sections
// "<name>-SCBar-<id>"), beside the frame's own layout (framewnd.h).
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "platform/ui/controlbars.h"

class QDockWidget;

namespace win {

class HRBL_UI_API CSizingControlBar : public CControlBar {
public:
    BOOL Create(const char* title, CFrameWnd* frame, UINT id, DWORD style = CBRS_TOP);
    QDockWidget* Dock() const;
    // The bar's content; the bar takes the widget (null: an empty view).
    void SetContent(QWidget* content);
    QWidget* Content() const;
    bool IsFloating() const override;
    // Applies m_szMinHorz / m_szMinVert / m_szMinFloat to the widget.
    void ApplyMinimumSizes();
    SIZE CurrentSize() const;

    static void GlobalSaveState(CFrameWnd* frame, const char* profileName);
    static void GlobalLoadState(CFrameWnd* frame, const char* profileName);

    SIZE m_szMinHorz{33, 32};
    SIZE m_szMinVert{33, 32};
    SIZE m_szMinFloat{37, 32};
    SIZE m_szHorz{200, 200};
    SIZE m_szVert{200, 200};
    SIZE m_szFloat{200, 200};
};

} // namespace win
