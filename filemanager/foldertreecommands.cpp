// The folder tree's commands and their update: new folder, rename,
// delete, up one level, expand and collapse, reload, the clipboard,
// properties, shortcuts, the item's context menu and the user command.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <QApplication>
#include <QWidget>

#include "core/app.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/foldertreeview.h"
#include "ftpclient/services.h"
#include "filemanager/pathfunctions.h"
#include "filemanager/shellcontextmenu.h"
#include "filemanager/usercommand.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/process.h"

namespace {

// Decides which folder tree commands are available and carries them out. OnTreeCommand first asks
// OnUpdateTreeCommand, so a command runs under the same conditions that enable it. Delete, copy
// and cut go straight to m_ops, while paste, shortcut, properties and the context menu go through
// InvokeItemCommand, whose shell menu is given the same m_ops. Commands that change folders
// refresh the tree, so item handles and records must not be relied on across a menu or a refresh.
bool Has(const FolderTreeItem* record, win::ULONG bit) {
    return record && (record->attributes & bit);
}

} // namespace

// The result tells whether the id belongs to the tree, and enabled whether it can run now. For an
// unknown id enabled is left untouched. Without a target item, the commands that need one come out
// disabled, since Has answers false for a null record.
win::BOOL CFolderTreeView::OnUpdateTreeCommand(win::UINT id, win::BOOL& enabled) {
    const FolderTreeItem* target = GetRecord(GetTargetItem());
    const bool root = target && (target->flags & kFolderDesktopRoot);
    switch (id) {
    // The selected path is asked for as well because OnNewFolder makes the folder there; an item
    // without a path on disk cannot take one.
    case kCmdNewFolder: enabled = target && !(target->flags & kFolderNoDrop) && !GetSelectedPath().empty(); break;
    case kCmdRename: enabled = Has(target, win::SFGAO_CANRENAME); break;
    case kCmdDelete:
    case kCmdDeletePermanent:
    case kCmdEditCut: enabled = Has(target, win::SFGAO_CANDELETE) && !root; break;
    case kCmdEditCopy: enabled = Has(target, win::SFGAO_CANCOPY); break;
    case kCmdEditPaste:
        enabled = Has(target, win::SFGAO_FILESYSTEM) && CFolderFileOps::ClipboardHasFiles();
        break;
    case kCmdProperties: enabled = target != nullptr; break;
    case kCmdCreateShortcut: enabled = target && !root; break;
    case kCmdItemContextMenu: enabled = GetSelectedItem() != nullptr; break;
    case kCmdUpload:
    case kCmdAddToUploadQueue: enabled = Has(target, win::SFGAO_FILESYSTEM); break;
    case kCmdUpOneLevel:
    case kCmdExpand:
    case kCmdExpandAll:
    case kCmdCollapse:
    case kCmdReloadTree:
    case kCmdRefresh:
    case kCmdUserCommand: enabled = win::TRUE; break;
    default: return win::FALSE;
    }
    return win::TRUE;
}

win::BOOL CFolderTreeView::OnTreeCommand(win::UINT id) {
    win::BOOL enabled = win::FALSE;
    if (!OnUpdateTreeCommand(id, enabled))
        return win::FALSE;
    // A disabled command counts as handled, so the caller gets TRUE although nothing ran.
    if (!enabled && id != kCmdUpOneLevel)
        return win::TRUE;
    switch (id) {
    case kCmdNewFolder: OnNewFolder(); break;
    case kCmdRename:
        if (win::HTREEITEM item = GetTargetItem())
            EditLabel(item);
        break;
    case kCmdDelete: OnDeleteFolder(false); break;
    case kCmdDeletePermanent: OnDeleteFolder(true); break;
    case kCmdUpOneLevel: OnUpOneLevel(); break;
    case kCmdExpand:
        if (win::HTREEITEM item = GetSelectedItem())
            Expand(item, win::TVE_EXPAND);
        break;
    case kCmdExpandAll:
        if (win::HTREEITEM item = GetSelectedItem())
            ExpandAll(item);
        break;
    case kCmdCollapse:
        if (win::HTREEITEM item = GetSelectedItem())
            Expand(item, win::TVE_COLLAPSE);
        break;
    case kCmdReloadTree: ReloadTree(); break;
    case kCmdRefresh: RefreshTree(win::FALSE); break;
    case kCmdEditCopy:
    case kCmdEditCut: {
        std::string path;
        // The path test is part of the condition: an item that has no path on disk leaves the
        // clipboard as it is.
        if (const FolderTreeItem* target = GetRecord(GetTargetItem()); target &&
                                                                        win::SHGetPathFromIDList(target->absolute, path))
            m_ops.CopyToClipboard(path, id == kCmdEditCut ? win::TRUE : win::FALSE);
        break;
    }
    case kCmdEditPaste: InvokeItemCommand(GetTargetItem(), nullptr, kShellCmdPaste); break;
    case kCmdProperties: OnProperties(); break;
    case kCmdCreateShortcut: InvokeItemCommand(GetTargetItem(), nullptr, kShellCmdLink); break;
    case kCmdItemContextMenu: {
        win::HTREEITEM item = GetSelectedItem();
        win::RECT rect{};
        QWidget* widget = GetWidget();
        if (!item || !widget || !GetItemRect(item, &rect, win::TRUE))
            break;
        // The item's rectangle is in the widget's coordinates, but the menu wants screen ones. A
        // rectangle starting at 40, 60 gives the widget point 50, 70, which is then mapped to the
        // screen.
        const QPoint at = widget->mapToGlobal(QPoint(rect.left + 10, rect.top + 10));
        const win::POINT screen{at.x(), at.y()};
        InvokeItemCommand(item, &screen, kShellCmdMenu);
        break;
    }
    case kCmdUserCommand: OnUserCommand(); break;
    case kCmdUpload:
    case kCmdAddToUploadQueue: {
        // The folder goes to the accounts tree: into the current account's
        // folder on screen, or to an account the user picks.
        std::string path;
        if (const FolderTreeItem* target = GetRecord(GetTargetItem());
            target && win::SHGetPathFromIDList(target->absolute, path) && !path.empty())
            FtpClient().UploadLocalFiles({path}, id == kCmdAddToUploadQueue ? win::TRUE : win::FALSE);
        break;
    }
    default: break;
    }
    return win::TRUE;
}

// Returns what the shell menu reports, or kShellNothingRun when there is no record, no folder on
// disk or a menu already open. OnProperties relies on that value to fall back to its own display.
int CFolderTreeView::InvokeItemCommand(win::HTREEITEM item, const win::POINT* screen, int code) {
    const FolderTreeItem* record = GetRecord(item);
    if (!record || m_bMenuShown)
        return kShellNothingRun;
    CShellContextMenu menu;
    menu.SetFileOps(&m_ops);
    if (record->flags & kFolderDesktopRoot) {
        // The root has no folder above it: its menu is the desktop's background.
        std::string desktop;
        if (!GetDesktopDirectory(desktop))
            return kShellNothingRun;
        menu.SetFolder(desktop);
    } else {
        std::string path;
        // The computer, the network and the trash are no folders on disk.
        if (!win::SHGetPathFromIDList(record->absolute, path))
            return kShellNothingRun;
        menu.SetObject(record->parent, record->relative);
    }
    // The item may go while the menu is open (a watcher's refresh): it is
    // found again by its list afterwards.
    win::LPITEMIDLIST absolute = win::ILClone(record->absolute);
    // Marks the item the command applies to without changing the selection. The mark is removed
    // after the menu, ahead of the early return for a vanished item.
    SelectDropTarget(item);
    // Paste, shortcut and properties run without a point and pass 0, 0.
    const win::POINT at = screen ? *screen : win::POINT{0, 0};
    // TrackAndInvoke can process messages while its menu is open; the flag turns away a second
    // command arriving in that time.
    m_bMenuShown = true;
    const int result = menu.TrackAndInvoke(GetSafeHwnd(), at.x, at.y, code, win::TRUE, win::FALSE, win::TRUE);
    m_bMenuShown = false;
    win::HTREEITEM again = FindItemByItemIDList(GetRootItem(), absolute);
    win::ILFree(absolute);
    SelectDropTarget(nullptr);
    if (!again)
        return result;
    // Exploring and renaming are reported back as results because they act on this tree, and they
    // use the item found again, not the one passed in.
    if (result == kShellExplore) {
        SelectItem(again);
        EnsureVisible(again);
    } else if (result == kShellRename) {
        EditLabel(again);
    }
    return result;
}

void CFolderTreeView::OnProperties() {
    // The folder the list shows, as the list's own Properties asks.
    win::HTREEITEM item = m_hCurrent ? m_hCurrent : GetTargetItem();
    // Items such as the computer have no path, so no shell command runs for them and the bar shows
    // the properties instead.
    if (InvokeItemCommand(item, nullptr, kShellCmdProperties) == kShellNothingRun && m_pBar)
        m_pBar->ShowFolderProperties(item);
}

void CFolderTreeView::ExpandAll(win::HTREEITEM item) {
    // Expanding comes before the children are asked for, so children added by the expansion are
    // visited too. The walk is depth first, with one nested call for each level.
    Expand(item, win::TVE_EXPAND);
    for (win::HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child))
        ExpandAll(child);
}

void CFolderTreeView::OnNewFolder() {
    const std::string folder = GetSelectedPath();
    if (folder.empty())
        return;
    std::string made;
    // Lets mkdir itself test the name, so no other program can take it between a check and the
    // creation. If "New Folder" exists, "New Folder (2)" is tried next, then (3). Any error other
    // than EEXIST would meet each further name too, so it ends the search with a message.
    for (unsigned n = 1;; ++n) {
        std::string name = "New Folder";
        if (n > 1) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, " (%u)", n);
            name += suffix;
        }
        const std::string path = JoinPath(folder, name);
        if (::mkdir(path.c_str(), 0777) == 0) {
            made = path;
            break;
        }
        if (errno != EEXIST) {
            const std::string text = "The folder \"" + name + "\" cannot be made in " + folder + ": " +
                                     std::strerror(errno) + ".";
            win::MessageBox(GetSafeHwnd(), text.c_str(), "New Folder", win::MB_OK | win::MB_ICONEXCLAMATION);
            return;
        }
    }
    RefreshTree(win::FALSE);
    CFileListView* list = TheFileList();
    if (!list || !list->GetSafeHwnd())
        return;
    // The new folder has a row only after this refresh. It is looked up by full path; if the list
    // shows another folder, no row matches and no name is edited.
    list->RefreshContents();
    for (int row = 0; row < list->GetItemCount(); ++row) {
        if (list->GetRowPath(row) == made) {
            list->SelectItemByPath(made);
            if (QWidget* widget = list->GetWidget())
                widget->setFocus();
            list->EditLabel(row);
            break;
        }
    }
}

void CFolderTreeView::OnDeleteFolder(bool permanent) {
    win::HTREEITEM item = GetSelectedItem() ? GetSelectedItem() : m_hCurrent;
    const FolderTreeItem* record = GetRecord(item);
    std::string path;
    if (!record || (record->flags & kFolderDesktopRoot) || !win::SHGetPathFromIDList(record->absolute, path))
        return;
    char text[8192];
    // A very long path is cut to the buffer in the question only; the delete below receives it
    // whole.
    std::snprintf(text, sizeof text,
                  permanent ? "Are you sure you want to remove the folder %s and all its contents?"
                            : "Are you sure you want to send the folder %s and all its contents to the Recycle Bin?",
                  path.c_str());
    if (win::MessageBox(GetSafeHwnd(), text, "Confirm Folder Delete", win::MB_YESNO | win::MB_ICONEXCLAMATION) !=
        win::IDYES)
        return;
    // Success here means that the operation was started, not that the folder is already gone,
    // since the jobs run on worker threads.
    if (!m_ops.Delete(GetSafeHwnd(), path, permanent ? win::TRUE : win::FALSE)) {
        const std::string failed = "The folder " + path + " could not be deleted.";
        win::MessageBox(GetSafeHwnd(), failed.c_str(), "Delete", win::MB_OK | win::MB_ICONEXCLAMATION);
    }
    RefreshTree(win::FALSE);
}

void CFolderTreeView::OnUpOneLevel() {
    win::HTREEITEM item = GetSelectedItem() ? GetSelectedItem() : m_hCurrent;
    const FolderTreeItem* record = GetRecord(item);
    if (!record || (record->flags & kFolderDesktopRoot)) {
        QApplication::beep();
        return;
    }
    win::HTREEITEM parent = GetParentItem(item);
    // An item that has no parent and yet is not the desktop root leaves nowhere to go up to, so
    // the tree is built anew.
    if (!parent) {
        ReloadTree();
        return;
    }
    SelectItem(parent);
    // If selecting the parent has already made it current, a second notification is avoided;
    // otherwise it is sent by hand so that the move still takes effect.
    if (m_hCurrent != parent)
        NotifySelection(parent);
    EnsureVisible(parent);
}

void CFolderTreeView::OnUserCommand() {
    const bool barShown = m_pBar && m_pBar->IsShown();
    std::string folder;
    // The folder stays empty while the bar is hidden. When the list shows the desktop, the
    // desktop's directory is used in place of the tree's selected path.
    if (barShown) {
        const CFileListView* list = TheFileList();
        if (list && list->IsDesktopShown())
            GetDesktopDirectory(folder);
        else
            folder = GetSelectedPath();
    }
    const std::vector<std::string> args = BuildUserCommandArgs(m_strUserCommandCaption, folder, barShown);
    // An empty argument list means there is no command to start, and it ends quietly; past this
    // point args[0] exists for the message below.
    if (args.empty())
        return;
    if (!win::StartProcess(args, std::string(), win::SW_SHOW)) {
        const std::string text = "The command \"" + args[0] + "\" could not be started.";
        win::MessageBox(GetSafeHwnd(), text.c_str(), "User Command", win::MB_OK | win::MB_ICONEXCLAMATION);
    }
}
