// What the quick-view and spreadsheet panes share of their commands: the
// context menu run at a screen point, Print through the file manager's
// "Print Files" dialog, and New Hex Window.
//
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/base/types.h"
#include "shared/previewdata.h"

class QWidget;

struct PaneMenuItem {
    win::UINT id;
    const char* text;
};

// Shows the menu (object name "menu-<menuId>") with each item enabled as
// `enabled` says; the chosen command goes to the main frame (Copy) or to
// `pane` as WM_COMMAND. Nothing when the menu is dismissed.
void RunPaneMenu(QWidget* parent, win::HWND pane, win::UINT menuId, const std::vector<PaneMenuItem>& items,
                 const std::function<bool(win::UINT)>& enabled, win::POINT screen);

// The "Print Files" dialog for the pane's file with print kind `kind` (3:
// the sheet `record.CurrentSheet` only); the record goes into `frame`'s
// user-data slot for the printers. The dialog, or null.
win::HWND PrintPaneFile(win::HWND frame, PreviewData& record, int kind);

// The pane's file (its second path when it has one) in a new hex window.
void OpenPaneInHexWindow(const PreviewData& record);

inline constexpr win::UINT kPaneCopyCommand = 57634;
