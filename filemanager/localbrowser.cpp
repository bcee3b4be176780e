// The local browser bar as the file manager's services see it.
#include "filemanager/localbrowser.h"

#include <QObject>
#include <QWidget>

#include "filemanager/brisktreeview.h"
#include "filemanager/filelistview.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/viewoptions.h"
#include "platform/base/messages.h"
#include "platform/base/winapp.h"

namespace {

// The bar lives as long as the main window; the docking bar holds its widget.
CBriskTreeView* g_pBar = nullptr;
// Stays set for the rest of the process, even when the bar is destroyed and made again.
bool g_bStartPathUsed = false;

// A file or folder named on the command line, used once.
std::string StartPath() {
    if (g_bStartPathUsed)
        return std::string();
    // Set before the search, so a command line without a path uses up the one chance too.
    g_bStartPathUsed = true;
    win::CWinApp* app = win::AfxGetApp();
    if (!app)
        return std::string();
    // Skips the program's own name and takes the first argument that starts with a slash: from
    // "app -x /home/a" it returns "/home/a". Options and relative paths are passed over.
    for (std::size_t i = 1; i < app->m_argv.size(); ++i) {
        const std::string& arg = app->m_argv[i];
        if (!arg.empty() && arg[0] == '/')
            return arg;
    }
    return std::string();
}

} // namespace

win::BOOL CreateLocalBrowserBar(win::HWND) {
    // A second call keeps the bar there is and reports success.
    if (g_pBar)
        return win::TRUE;
    auto* bar = new CBriskTreeView;
    if (!bar->CreateBar()) {
        delete bar;
        return win::FALSE;
    }
    // Published only after CreateBar succeeded, so the other functions do not meet a half-made
    // bar.
    g_pBar = bar;
    // A widget that goes first (its docking bar destroyed) leaves no bar behind.
    QObject::connect(bar->GetWidget(), &QObject::destroyed, [bar] {
        // The captured pointer is only compared, not followed: by now the bar may be deleted, or
        // another one may have taken its place.
        if (g_pBar == bar)
            g_pBar = nullptr;
    });
    return win::TRUE;
}

void DestroyLocalBrowserBar() {
    CBriskTreeView* bar = g_pBar;
    // Cleared before the delete, so calls that arrive during the teardown find no bar, and the
    // widget's destroyed handler has nothing left to clear.
    g_pBar = nullptr;
    delete bar;
}

win::HWND GetLocalBrowserBarWindow() {
    return g_pBar ? g_pBar->GetSafeHwnd() : nullptr;
}

win::HWND GetLocalFileListWindow() {
    return g_pBar && g_pBar->List() ? g_pBar->List()->GetSafeHwnd() : nullptr;
}

win::HWND GetLocalFolderTreeWindow() {
    return g_pBar && g_pBar->Tree() ? g_pBar->Tree()->GetSafeHwnd() : nullptr;
}

win::BOOL OnLocalFileListCommand(win::UINT id) {
    return g_pBar && g_pBar->List() ? g_pBar->List()->OnListCommand(id) : win::FALSE;
}

win::BOOL OnUpdateLocalFileListCommand(win::UINT id, win::BOOL& enabled) {
    // The list's update call also reports a check state; it is dropped here, as this interface
    // passes on only whether the command is enabled.
    int check = -1;
    return g_pBar && g_pBar->List() ? g_pBar->List()->OnUpdateListCommand(id, enabled, check) : win::FALSE;
}

win::BOOL OnLocalFolderTreeCommand(win::UINT id) {
    if (!g_pBar || !g_pBar->Tree())
        return win::FALSE;
    // Reload is handled here because it needs the start path: the first reload gets the path from
    // the command line, later ones an empty string.
    if (id == kCmdReloadTree) {
        g_pBar->Tree()->ReloadTree(StartPath());
        return win::TRUE;
    }
    return g_pBar->Tree()->OnTreeCommand(id);
}

win::BOOL OnUpdateLocalFolderTreeCommand(win::UINT id, win::BOOL& enabled) {
    return g_pBar && g_pBar->Tree() ? g_pBar->Tree()->OnUpdateTreeCommand(id, enabled) : win::FALSE;
}

void RefreshLocalFileList() {
    if (g_pBar && g_pBar->List())
        g_pBar->List()->RefreshContents();
}

void ClearLocalFileListMarks() {
    if (g_pBar && g_pBar->List())
        g_pBar->List()->ClearMarks();
}

void SaveLocalTreeState() {
    if (g_pBar && g_pBar->Tree())
        g_pBar->Tree()->SaveExpandedState();
}

void SelectLocalFolder(const std::string& path, win::BOOL) {
    if (!g_pBar || !g_pBar->Tree())
        return;
    // A leading slash marks a file-system path; anything else, the empty string included, goes to
    // the tree as a folder of its own naming. The refresh argument has no effect.
    if (!path.empty() && path[0] == '/')
        g_pBar->Tree()->SelectLocalPath(path, true);
    else
        g_pBar->Tree()->SelectFolder(path, true);
}

int GetLocalTreeFileOperations() {
    int running = g_pBar && g_pBar->Tree() ? g_pBar->Tree()->GetRunningFileOperations() : 0;
    // Tree and list count their operations separately, so the answer is the sum of both.
    if (g_pBar && g_pBar->List())
        running += g_pBar->List()->FileOps().RunningCount();
    return running;
}

void WaitForLocalTreeFileOperations() {
    // Waits for the tree's operations first, then for the list's; either part may be absent.
    if (g_pBar && g_pBar->Tree())
        g_pBar->Tree()->WaitForFileOperations();
    if (g_pBar && g_pBar->List())
        g_pBar->List()->FileOps().WaitForFileOperations();
}

void RestartLocalAutoview() {
    // The next file comes a speed period after the media's end, as after any other file.
    if (g_pBar && g_pBar->List() && g_pBar->List()->IsAutoviewRunning()) {
        // The speed option counts tenths of a second and SetTimer takes milliseconds: a speed of
        // 30 gives 3000.
        win::SetTimer(g_pBar->List()->GetSafeHwnd(), kAutoviewTimer, static_cast<win::UINT>(g_optViewSpeed) * 100,
                      nullptr);
        g_nAutoviewTimerArmed = 1;
    }
}

void LoadLocalFolderHistory() {
    if (g_pBar)
        g_pBar->LoadFolderHistory();
}

void RefreshLocalHistoryIcons() {
    if (g_pBar)
        g_pBar->RefreshHistoryIcons();
}

void ClearLocalFolderHistory() {
    if (g_pBar)
        g_pBar->AddressBox().ClearHistory(true);
}
