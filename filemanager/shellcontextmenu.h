// CShellContextMenu: the context menu of local items for the file list and
// the folder tree, and the commands it runs, picked by the user from the
// menu or asked for by code (copy, paste, delete, properties, open, the
// default item). The desktop has no shell menu to borrow, so each folder's
// menu is made here from its items: Explore and Open, Open With (the
// desktop entries for the item's MIME type, the user's default first),
// Send To (our "SendTo" folder in the data folder), Cut, Copy, Paste,
// Create Link (a symbolic link), Delete (to the trash), Rename and
// Properties (our own dialog). A selection over several folders gets one
// menu per folder, merged to the entries all of them share.
//
// Programs are started from argument vectors (desktopentries.h): a file's
// name reaches the program as one argument whatever it holds.
//
// The object lives on the stack of a view's handler: set once, shown or
// invoked once, destroyed. Copies, pastes and deletes run as jobs of the
// CFolderFileOps the caller gives (its window receives WM_FILEOP_DONE).
//
// Threads: user-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/shellfolder.h"
#include "platform/base/types.h"

class CFolderFileOps;

// Command codes of TrackAndInvoke.
inline constexpr int kShellCmdMenu = 0;
inline constexpr int kShellCmdProperties = 1;
inline constexpr int kShellCmdDelete = 2;
inline constexpr int kShellCmdCut = 5;
inline constexpr int kShellCmdCopy = 6;
inline constexpr int kShellCmdPaste = 7;
inline constexpr int kShellCmdOpen = 9;
inline constexpr int kShellCmdDefault = 10;
inline constexpr int kShellCmdLink = 11;
inline constexpr int kShellCmdUndo = 20;
// The verb a code looks for; empty for 0, 10 and unknown codes.
const char* ShellVerbOfCode(int code);

// Results of TrackAndInvoke.
inline constexpr int kShellNothingRun = 0;
inline constexpr int kShellCommandRan = 1;
inline constexpr int kShellExplore = 2;
inline constexpr int kShellRename = 3;

// First ids of the menus' own items.
inline constexpr win::UINT kSendToFirstId = 999;
inline constexpr win::UINT kOpenWithFirstId = 1999;
inline constexpr win::UINT kShellLastId = 10000;

inline constexpr const char* kOpenWithText = "Open Wit&h";
inline constexpr const char* kSendToText = "Se&nd To";
inline constexpr const char* kChooseProgramText = "Choose Program...";

// One entry of a menu as built (and as a test's chooser sees it).
struct ShellMenuItem {
    enum Kind { Command, Separator, SubMenu, SendTo, OpenWith, ChooseProgram };
    Kind kind = Command;
    win::UINT id = 0;
    std::string text;
    std::string verb;   // Command: the canonical verb
    std::string target; // SendTo: the entry's path; OpenWith: the desktop id
    bool enabled = true;
    bool isDefault = false;
    std::vector<ShellMenuItem> items; // SubMenu
};
using ShellMenu = std::vector<ShellMenuItem>;

// The id of the first command item (sub-menus included) with that text
// without its '&'; 0 when none.
win::UINT FindShellMenuId(const ShellMenu& menu, const std::string& text);

// The trash question of the delete commands: TRUE when the user said Yes.
win::BOOL ConfirmTrashDelete(win::HWND owner, const std::vector<std::string>& paths);
// The same for a delete for good.
win::BOOL ConfirmPermanentDelete(win::HWND owner, const std::vector<std::string>& paths);

class CShellContextMenu {
public:
    CShellContextMenu();
    virtual ~CShellContextMenu();
    CShellContextMenu(const CShellContextMenu&) = delete;
    CShellContextMenu& operator=(const CShellContextMenu&) = delete;

    // One item, by its folder and its list relative to it.
    void SetObject(win::IShellFolder* folder, win::LPCITEMIDLIST item);
    // The background of a folder (its path).
    void SetFolder(const std::string& folderPath);
    // Full paths (the local list's selection); sorted, then grouped by folder.
    void SetObjects(const std::vector<std::string>& paths);
    // Where copies, pastes and deletes run; without one those commands run nothing.
    void SetFileOps(CFolderFileOps* ops) { m_pOps = ops; }

    // Shows the menu at the screen point (code 0) or picks a command by
    // code, and runs it: kShellNothingRun, kShellCommandRan, kShellExplore
    // (when allowed; the caller explores) or kShellRename (the caller
    // renames in place). async: the program started is not waited for
    // (programs never are; kept for the callers' choice).
    int TrackAndInvoke(win::HWND owner, int x, int y, int code, win::BOOL exploreAllowed, win::BOOL async,
                       win::BOOL canRename);

    // What the menu of the items set holds (code 0's menu, before it shows).
    ShellMenu BuildMenu(win::BOOL canRename);
    const std::vector<std::string>& Paths() const { return m_paths; }

    // Tests pick from the menu in place of the user: the id, 0 to cancel.
    using Chooser = std::function<win::UINT(const ShellMenu&)>;
    static void SetChooserForTest(Chooser chooser);

private:
    struct Group {
        std::string folder;
        std::vector<std::string> items; // empty: the folder's background
    };
    void Reset();
    ShellMenu GroupMenu(const Group& group, bool canRename) const;
    void AddSendTo(ShellMenu& menu) const;
    void AddOpenWith(ShellMenu& menu, const std::string& path) const;
    win::UINT Choose(win::HWND owner, int x, int y, const ShellMenu& menu) const;
    int RunItem(win::HWND owner, const ShellMenuItem& item, const std::vector<Group>& groups,
                win::BOOL exploreAllowed, win::BOOL async);
    int RunVerb(win::HWND owner, const std::string& verb, const Group& group, win::BOOL exploreAllowed);
    void RunSendTo(win::HWND owner, const std::string& entryPath);
    std::vector<std::string> AllItems() const;

    std::vector<Group> m_groups;
    std::vector<std::string> m_paths; // sorted
    CFolderFileOps* m_pOps = nullptr;
};
