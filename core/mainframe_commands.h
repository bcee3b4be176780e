// The main window's menus, accelerators and command routing: commands
// handed on to the FTP tree, the queue bar and the local folder tree,
// commands routed by the window with the keyboard focus, and the frame's
// own commands (bars, editor-maximize mode, document windows, transmission
// mode, account-file backup and load, the options sheet, help), with the
// protection-password check and the file-type (open-as) menu.
//
// Threads: GUI thread only.
#pragma once

#include "core/fileclass.h" // the open-as command numbers

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/framewnd.h"

// Other subsystems the commands reach; unset ones do nothing.
struct MainFrameCommandLinks {
    // ShowScheduler (0 user, 1 system) and the start/stop of the scheduler.
    std::function<void(int system)> showScheduler;
    std::function<void()> startUsingScheduler;
    // Runs the Default Options sheet modally (the pages are added by it).
    std::function<void(win::HWND parent)> runOptionsSheet;
    // Tells the printer-notify windows that the printer settings changed.
    std::function<void(bool refresh)> notifyPrinterChanged;
};
MainFrameCommandLinks& TheCommandLinks();

// Menu resources: the menu bar 800, the Edit popups of the rich-text (313),
// hex (315) and text (316) views, the tray menu 900, and accelerators 800.
std::vector<win::MenuItem> MainMenuResource();
std::vector<win::MenuItem> EditMenuResource(win::UINT id);
std::vector<win::Accelerator> MainAccelerators();
// The image editor's menus: the view's context menu (237), the zoom menu
// (324) and the area menu (329), each its first popup's items; and the
// Edit popup while an image view is active (Undo, Redo, Copy).
std::vector<win::MenuItem> ImageMenuResource(win::UINT id);
std::vector<win::MenuItem> ImageEditMenu();

// The protection password, when the options ask for it; FALSE refuses.
win::BOOL CheckProtectionPassword();
extern int g_bPasswordAsked;
extern int g_nEditMenuKind;
// The document window active when "&Previous" last ran.
extern win::HWND g_pMdiRemembered;

// The file-type menu: seven popups named by g_szButtonNames, items from the
// file-type group tables, ids 45904 + 80 * group + index.
win::BOOL BuildOpenAsMenu(std::vector<win::MenuItem>& menu);

// Opens ViewerContext.FilePath (a shortcut resolved) by its type.
namespace win {
class CDocument;
}
win::CDocument* OpenContextFile(win::BOOL skipCheck, int option);

// The menu bar's popup of the image editor's commands, and the toggle of
// its track-info bar.
inline constexpr const char* kImageMenuTitle = "&Image";
inline constexpr win::UINT kTrackInfoCommand = 32942;

// The first command of the Window menu's list of document windows.
inline constexpr win::UINT kFirstMdiChild = 0xFF00;
